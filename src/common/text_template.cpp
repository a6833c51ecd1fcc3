/*
 * Fills patterns in one left-to-right pass and formats integers through a shared std::to_chars
 * helper.
 */
#include "common/text_template.hpp"

#include <charconv>

namespace zefora {

std::string fill_template(std::string_view pattern,
                          std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = values.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    // Inserted values are not rescanned, so "{}" inside one stays literal; compare clamps at the
    // end, so a final lone "{" is copied.
    if (next != values.end() && pattern.compare(i, 2, "{}") == 0) {
      out.append(*next++);
      i += 2;
    } else {
      out.push_back(pattern[i++]);
    }
  }
  return out;
}

namespace {
template <typename N>
std::string to_decimal(N value) {
  // Both 64-bit extremes need 20 characters.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}
}  // namespace

std::string decimal(std::uint64_t value) {
  return to_decimal(value);
}
std::string decimal(std::int64_t value) {
  return to_decimal(value);
}

}  // namespace zefora
