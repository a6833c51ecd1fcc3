/*
 * Finds the settings record inside a program's bytes and copies its two texts out. The first bytes
 * choose the PE or the ELF walk, which searches the section table for the name kSettingsSection,
 * and the record is then read from that section's data alone. Offsets and sizes come from the file
 * itself, so they are followed through Reader, whose empty result becomes an error here. The spans
 * handed between the steps point into the caller's bytes; the returned strings own their text.
 */
#include "zefora-release/executable_settings.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "setup/build_settings.hpp"
#include "zefora-release/release_files.hpp"

namespace zefora {

namespace {

constexpr std::string_view kNotAProgram = "not a Windows or Linux program";
constexpr std::string_view kBrokenSections = "a broken section table";
constexpr std::string_view kNoSettings = "no settings section (built before the settings had one?)";
constexpr std::string_view kBrokenRecord = "a broken settings record";

// Little-endian numbers at an offset, nothing past the end of the file.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::uint64_t> number(std::uint64_t at, std::size_t size) const {
    // Compares by subtraction, because at + size could wrap round for a huge offset and seem to
    // fit. In 10 bytes, offset 8 leaves 2, so a size of 4 gives nothing.
    if (at > bytes_.size() || bytes_.size() - at < size)
      return std::nullopt;
    std::uint64_t value = 0;
    // The first byte gives the lowest bits: 50 45 00 00 becomes 0x00004550. A size above 8 would
    // shift past the 64 bits.
    for (std::size_t i = 0; i < size; ++i)
      value |= std::uint64_t{bytes_[at + i]} << (8 * i);
    return value;
  }

  std::optional<std::span<const std::uint8_t>> piece(std::uint64_t at, std::uint64_t size) const {
    if (at > bytes_.size() || bytes_.size() - at < size)
      return std::nullopt;
    return bytes_.subspan(at, size);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

std::expected<std::span<const std::uint8_t>, std::string_view> pe_section(const Reader& file) {
  const auto header = file.number(0x3C, 4);
  if (!header)
    return std::unexpected(kBrokenSections);
  const auto signature = file.number(*header, 4);
  const auto count = file.number(*header + 6, 2);
  const auto optional_size = file.number(*header + 20, 2);
  // An empty optional compares unequal to the number, so a signature beyond the end of the file is
  // refused here too.
  if (signature != 0x00004550 || !count || !optional_size)
    return std::unexpected(kBrokenSections);
  // The table follows the 4-byte signature, the 20-byte file header and the optional header, whose
  // size varies: a header at 128 with an optional size of 240 puts it at 392.
  const std::uint64_t table = *header + 24 + *optional_size;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t entry = table + 40 * i;
    const auto name = file.piece(entry, 8);
    const auto virtual_size = file.number(entry + 8, 4);
    const auto raw_size = file.number(entry + 16, 4);
    const auto raw_offset = file.number(entry + 20, 4);
    if (!name || !virtual_size || !raw_size || !raw_offset)
      return std::unexpected(kBrokenSections);
    std::string_view section_name = as_text(*name);
    // A name that fills all 8 bytes has no terminator; find then gives npos and substr keeps the
    // whole field.
    section_name = section_name.substr(0, section_name.find('\0'));
    if (section_name != kSettingsSection)
      continue;
    // The raw data is padded to the file alignment; the virtual size is the
    // section's own.
    const auto data = file.piece(*raw_offset, std::min(*virtual_size, *raw_size));
    if (!data)
      return std::unexpected(kBrokenSections);
    return *data;
  }
  return std::unexpected(kNoSettings);
}

std::expected<std::span<const std::uint8_t>, std::string_view> elf_section(const Reader& file) {
  const auto table = file.number(0x28, 8);
  const auto entry_size = file.number(0x3A, 2);
  const auto count = file.number(0x3C, 2);
  const auto names_index = file.number(0x3E, 2);
  // An ELF64 section header takes 64 bytes; larger entries pass, since the file's own entry size
  // is the stride below. A count of 0 is refused as well, because no index is below it.
  if (!table || !entry_size || !count || !names_index || *entry_size < 64 || *names_index >= *count)
    return std::unexpected(kBrokenSections);
  const auto section = [&](std::uint64_t index) -> std::optional<std::span<const std::uint8_t>> {
    const std::uint64_t entry = *table + *entry_size * index;
    const auto offset = file.number(entry + 24, 8);
    const auto size = file.number(entry + 32, 8);
    if (!offset || !size)
      return std::nullopt;
    return file.piece(*offset, *size);
  };
  const auto names = section(*names_index);
  if (!names)
    return std::unexpected(kBrokenSections);
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto name_at = file.number(*table + *entry_size * i, 4);
    if (!name_at || *name_at >= names->size())
      return std::unexpected(kBrokenSections);
    std::string_view name = as_text(names->subspan(*name_at));
    name = name.substr(0, name.find('\0'));
    if (name != kSettingsSection)
      continue;
    const auto data = section(i);
    if (!data)
      return std::unexpected(kBrokenSections);
    return *data;
  }
  return std::unexpected(kNoSettings);
}

}  // namespace

std::expected<ExecutableSettings, std::string> read_executable_settings(
    std::span<const std::uint8_t> file) {
  const Reader reader(file);
  const std::string_view start = as_text(file.first(std::min<std::size_t>(file.size(), 6)));
  // Keeps this error when neither format matches below.
  std::expected<std::span<const std::uint8_t>, std::string_view> data =
      std::unexpected(kNotAProgram);
  if (start.starts_with("MZ"))
    data = pe_section(reader);
  else if (start.size() == 6 && start.starts_with("\x7f"
                                                  "ELF\x02\x01"))
    data = elf_section(reader);
  if (!data)
    return std::unexpected(std::string(data.error()));

  const Reader record(*data);
  const auto magic = record.piece(0, kSettingsMagic.size());
  const auto address_size = record.number(kSettingsMagic.size(), 4);
  const auto key_size = record.number(kSettingsMagic.size() + 4, 4);
  if (!magic || as_text(*magic) != kSettingsMagic || !address_size || !key_size)
    return std::unexpected(std::string(kBrokenRecord));
  // After the magic come two 4-byte lengths, then the address and the key without a gap: a 30-byte
  // address puts the key 38 bytes past the magic. Bytes after the key are ignored.
  const std::uint64_t address_at = kSettingsMagic.size() + 8;
  const auto address = record.piece(address_at, *address_size);
  const auto key = record.piece(address_at + *address_size, *key_size);
  if (!address || !key)
    return std::unexpected(std::string(kBrokenRecord));
  return ExecutableSettings{std::string(as_text(*address)), std::string(as_text(*key))};
}

}  // namespace zefora
