#pragma once

#include <expected>
#include <string>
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

inline std::unexpected<FailureText> fail(std::string text) {
  return std::unexpected(FailureText{std::move(text)});
}

}  // namespace zefora
