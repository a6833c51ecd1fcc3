// The shared UTF-8 pieces on arbitrary bytes, against the reference check:
// the validator agrees with it and with reading character by character, every
// character read is written back to the same bytes, the UTF-16 round trip
// gives the text back with one U+FFFD per ill-formed stretch, and the bytes
// taken as UTF-16 units convert exactly when no surrogate stands alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "common/wide_text.hpp"
#include "fuzz_properties.hpp"

namespace {

using zefora::fuzz::require;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether `units` holds a surrogate that is not part of a pair.
bool has_lone_surrogate(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xDC00 && unit <= 0xDFFF)
      return true;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
        return true;
      ++i;
    }
  }
  return false;
}

void check_bytes(std::string_view text) {
  const bool valid = zefora::is_valid_utf8(text);
  require(valid == zefora::fuzz::is_valid_utf8(text), "the validator differs from the reference",
          text);

  std::string rewritten;
  std::string replaced;
  bool all_well_formed = true;
  for (std::size_t at = 0; at < text.size();) {
    const zefora::Utf8Character character = zefora::read_utf8_character(text, at);
    require(character.length >= 1 && character.length <= 4 && at + character.length <= text.size(),
            "a character's length is out of bounds", text);
    const std::string_view taken = text.substr(at, character.length);
    if (character.well_formed) {
      const std::size_t before = rewritten.size();
      zefora::append_utf8(rewritten, character.code_point);
      require(std::string_view(rewritten).substr(before) == taken,
              "a character read is not written back to its bytes", text);
      require(zefora::fuzz::is_valid_utf8(taken), "an ill-formed character was read as one", text);
      replaced.append(taken);
    } else {
      all_well_formed = false;
      require(character.length < 4, "an ill-formed stretch of four bytes", text);
      replaced.append(kReplacement);
    }
    at += character.length;
  }
  require(valid == all_well_formed, "the validator differs from reading each character", text);

  const zefora::WideText wide = zefora::to_wide_text(text);
  require(!wide.empty() && wide.back() == 0, "the wide text has no closing 0 unit", text);
  const auto back = zefora::to_utf8_text(std::u16string_view(wide.data(), wide.size() - 1));
  require(back.has_value() && *back == replaced,
          "the UTF-16 round trip does not give the text with its stretches replaced", text);
}

void check_units(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                          static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  }
  const auto text = zefora::to_utf8_text(units);
  require(text.has_value() != has_lone_surrogate(units),
          "conversion and lone surrogates do not match", bytes);
  if (!text)
    return;
  require(zefora::is_valid_utf8(*text), "converted units are not UTF-8", bytes);
  const zefora::WideText wide = zefora::to_wide_text(*text);
  require(std::u16string_view(wide.data(), wide.size() - 1) == units,
          "the units do not come back from their UTF-8", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_bytes(bytes);
  check_units(bytes);
  return 0;
}
