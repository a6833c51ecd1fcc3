#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zefora {

// The arguments of one command: its options by name, the others in order.
struct Arguments {
  std::map<std::string, std::string, std::less<>> options;
  std::vector<std::string> positional;

  // The value of option `name`; nothing when it was not given.
  std::optional<std::string> option(std::string_view name) const;
};

// "--name value" or "--name=value" for the names in `known`, "--name" alone
// for those of them in `flags` (their value is empty); "--" ends the
// options. Gives the reason when the arguments cannot be taken: "unknown
// option {name}", "option {name} needs a value", "option {name} takes no
// value", "option {name} is given twice".
std::expected<Arguments, std::string> parse_arguments(
    std::span<const std::string> args, std::initializer_list<std::string_view> known,
    std::initializer_list<std::string_view> flags = {});

// "missing {name}, {name}..." for every one of `required` that `arguments`
// lacks, in that order; nothing when all are given.
std::optional<std::string> missing_option(const Arguments& arguments,
                                          const std::vector<std::string_view>& required);

}  // namespace zefora
