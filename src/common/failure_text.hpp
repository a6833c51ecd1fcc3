#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zefora {

// The complete user-visible text of a failure: UTF-8, Turkish, placeholders
// already filled. The step that fails words it; nobody rewords it afterwards.
struct FailureText {
  std::string text;

  friend bool operator==(const FailureText&, const FailureText&) = default;
};

// What every fallible step gives back: its result, or the failure text.
template <typename T>
using Outcome = std::expected<T, FailureText>;

// The description that takes the place of a system's message in a step's
// text when memory ran out.
inline constexpr std::string_view kOutOfMemoryDescription = "out of memory";

inline std::unexpected<FailureText> fail(std::string text) {
  return std::unexpected(FailureText{std::move(text)});
}

}  // namespace zefora
