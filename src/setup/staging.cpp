#include "setup/staging.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "common/text_rules.hpp"
#include "common/text_template.hpp"
#include "common/utf8.hpp"

namespace zefora {

namespace {

constexpr std::string_view kFolderFailure = "Geçici klasör açılamadı: {}";
constexpr std::string_view kWriteFailure = "Dosya yazılamadı: {}";
constexpr std::string_view kNothingWritten = "failed to write whole buffer";

// The overload below only fills in a detail; it must not hide the general one.
using zefora::fail;

std::unexpected<FailureText> fail(std::string_view pattern, std::string_view detail) {
  return fail(fill_template(pattern, {detail}));
}

bool forbidden_in_file_name(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20)
    return true;
  // '%' as well: the shell may read %NAME% in the name it is given as a variable.
  return std::string_view("\\/:*?\"<>|%").find(c) != std::string_view::npos;
}

// Writes every byte, each call at most `largest_write()`, repeating a call
// that was interrupted before it wrote anything.
Outcome<void> write_all(StagedFile& file, std::span<const std::uint8_t> bytes) {
  const std::size_t largest = std::max<std::size_t>(file.largest_write(), 1);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t count = std::min(largest, bytes.size() - offset);
    const WriteResult result = file.write(bytes.subspan(offset, count));
    switch (result.kind) {
      case WriteResult::Kind::kInterrupted:
        continue;
      case WriteResult::Kind::kFailed:
        return fail(kWriteFailure, result.error.text);
      case WriteResult::Kind::kWritten:
        if (result.written == 0)
          return fail(kWriteFailure, kNothingWritten);
        // A platform that claims more than it was given cannot move us past the end.
        offset += std::min(result.written, count);
        break;
    }
  }
  return {};
}

// Reads the held file block by block and compares it with the verified bytes;
// a file that is shorter, longer or different is refused. Only one block is
// in memory at a time.
Outcome<void> check_held_bytes(SetupFileHold& hold, std::span<const std::uint8_t> verified) {
  std::array<std::uint8_t, 65536> block;
  std::size_t offset = 0;
  for (;;) {
    const ReadResult result = hold.read(block);
    switch (result.kind) {
      case ReadResult::Kind::kInterrupted:
        continue;
      case ReadResult::Kind::kFailed:
        return fail(kWriteFailure, result.error.text);
      case ReadResult::Kind::kRead:
        break;
    }
    if (result.count == 0)
      return offset == verified.size() ? Outcome<void>{}
                                       : fail(std::string(kStagedFileChangedText));
    if (result.count > block.size() || result.count > verified.size() - offset ||
        std::memcmp(block.data(), verified.data() + offset, result.count) != 0)
      return fail(std::string(kStagedFileChangedText));
    offset += result.count;
  }
}

}  // namespace

std::string system_error_text(std::string_view message, std::int64_t code) {
  const std::size_t end = message.find_last_not_of("\t\n\f\r ");
  const std::string_view trimmed =
      end == std::string_view::npos ? std::string_view() : message.substr(0, end + 1);
  return fill_template("{} (os error {})", {trimmed, decimal(code)});
}

std::string setup_file_name(std::string_view version) {
  // Bytes of multi-byte UTF-8 characters are all >= 0x80, so replacing single
  // bytes replaces exactly the forbidden characters and keeps every other one;
  // a direction control is replaced whole, by one '_'.
  std::string safe_version;
  safe_version.reserve(version.size());
  for (std::size_t i = 0; i < version.size();) {
    const Utf8Character character = read_utf8_character(version, i);
    if (character.well_formed && is_direction_control(character.code_point)) {
      safe_version.push_back('_');
      i += character.length;
      continue;
    }
    safe_version.push_back(forbidden_in_file_name(version[i]) ? '_' : version[i]);
    ++i;
  }
  return fill_template("ZEFORA_{}_setup.exe", {safe_version});
}

std::string join_path(std::string_view first, std::string_view second, char separator) {
  std::string path(first);
  if (path.empty() || (path.back() != '\\' && path.back() != '/'))
    path.push_back(separator);
  path.append(second);
  return path;
}

namespace {

// The staging itself; stage_setup_file adds what memory running out gives.
Outcome<StagedSetup> stage(StagingFileSystem& files, std::span<const std::uint8_t> setup_bytes,
                           std::string_view version) {
  auto temporary = files.temporary_directory();
  if (!temporary)
    return fail(kFolderFailure, temporary.error().text);

  const std::string folder_path = join_path(*temporary, kStagingFolderName, files.separator());
  auto folder = files.open_folder(folder_path);
  if (!folder)
    return fail(kFolderFailure, folder.error().text);

  const std::string name = setup_file_name(version);
  std::string full_path = join_path((*folder)->path(), name, files.separator());
  (*folder)->remove_file(name);

  auto file = (*folder)->open_for_writing(name);
  if (!file)
    return fail(kWriteFailure, file.error().text);

  if (auto written = write_all(**file, setup_bytes); !written)
    return std::unexpected(written.error());
  if (auto flushed = (*file)->flush(); !flushed)
    return fail(kWriteFailure, flushed.error().text);

  HoldResult held = (*file)->hold();
  file->reset();
  switch (held.kind) {
    case HoldResult::Kind::kFailed:
      return fail(kWriteFailure, held.error.text);
    case HoldResult::Kind::kReplaced:
      return fail(std::string(kStagedFileChangedText));
    case HoldResult::Kind::kHeld:
      break;
  }
  // The path handed to the launcher is the one written, character for
  // character: whatever the platform did to the name shows here.
  if (held.path != full_path)
    return fail(std::string(kStagedFileChangedText));
  if (auto same = check_held_bytes(*held.hold, setup_bytes); !same)
    return std::unexpected(same.error());

  return StagedSetup{std::move(full_path), std::move(held.hold)};
}

}  // namespace

Outcome<StagedSetup> stage_setup_file(StagingFileSystem& files,
                                      std::span<const std::uint8_t> setup_bytes,
                                      std::string_view version) {
  try {
    return stage(files, setup_bytes, version);
  } catch (const std::bad_alloc&) {
    // Every handle the staging held is closed by now.
    return fail(kWriteFailure, kOutOfMemoryDescription);
  }
}

}  // namespace zefora
