#include "setup/staging.hpp"

#include <algorithm>

#include "common/text_template.hpp"

namespace zefora {

namespace {

constexpr std::string_view kFolderFailure = "Geçici klasör açılamadı: {}";
constexpr std::string_view kWriteFailure = "Dosya yazılamadı: {}";
constexpr std::string_view kNothingWritten = "failed to write whole buffer";

std::unexpected<FailureText> fail_with(std::string_view pattern, std::string_view detail) {
  return fail(fill_template(pattern, {detail}));
}

bool forbidden_in_file_name(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20)
    return true;
  return std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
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
        return fail_with(kWriteFailure, result.error.text);
      case WriteResult::Kind::kWritten:
        if (result.written == 0)
          return fail_with(kWriteFailure, kNothingWritten);
        // A platform that claims more than it was given cannot move us past the end.
        offset += std::min(result.written, count);
        break;
    }
  }
  return {};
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
  // bytes replaces exactly the forbidden characters and keeps every other one.
  std::string safe_version(version);
  std::replace_if(safe_version.begin(), safe_version.end(), forbidden_in_file_name, '_');
  return fill_template("ZEFORA_{}_setup.exe", {safe_version});
}

std::string join_path(std::string_view first, std::string_view second, char separator) {
  std::string path(first);
  if (path.empty() || (path.back() != '\\' && path.back() != '/'))
    path.push_back(separator);
  path.append(second);
  return path;
}

Outcome<std::string> stage_setup_file(StagingFileSystem& files,
                                      std::span<const std::uint8_t> setup_bytes,
                                      std::string_view version) {
  auto temporary = files.temporary_directory();
  if (!temporary)
    return fail_with(kFolderFailure, temporary.error().text);

  const std::string folder = join_path(*temporary, kStagingFolderName, files.separator());
  if (auto created = files.create_folders(folder); !created) {
    return fail_with(kFolderFailure, created.error().text);
  }

  std::string full_path = join_path(folder, setup_file_name(version), files.separator());
  files.remove_file(full_path);

  auto file = files.open_for_writing(full_path);
  if (!file)
    return fail_with(kWriteFailure, file.error().text);

  if (auto written = write_all(**file, setup_bytes); !written)
    return std::unexpected(written.error());
  if (auto flushed = (*file)->flush(); !flushed)
    return fail_with(kWriteFailure, flushed.error().text);

  file->reset();
  return full_path;
}

}  // namespace zefora
