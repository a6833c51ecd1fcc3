#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zefora {

// Fills the "{}" placeholders of `pattern` from left to right with `values`.
// Placeholders without a value stay as they are; surplus values are dropped.
std::string fill_template(std::string_view pattern, std::initializer_list<std::string_view> values);

// Decimal text of a number, locale-free.
std::string decimal(std::uint64_t value);
std::string decimal(std::int64_t value);

}  // namespace zefora
