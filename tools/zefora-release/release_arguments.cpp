/*
 * Sorts a command's arguments in one pass from left to right into named options and positional
 * values, and gives up at the first one that breaks a rule. Commands then look up single options
 * by name, and a separate step gathers the required ones that are absent into one message.
 */
#include "zefora-release/release_arguments.hpp"

#include <algorithm>
#include <cstddef>

namespace zefora {

std::optional<std::string> Arguments::option(std::string_view name) const {
  const auto found = options.find(name);
  if (found == options.end())
    return std::nullopt;
  return found->second;
}

std::expected<Arguments, std::string> parse_arguments(
    std::span<const std::string> args, std::initializer_list<std::string_view> known,
    std::initializer_list<std::string_view> flags) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.positional.insert(parsed.positional.end(),
                               args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A lone "-" or an empty argument is positional, not an option.
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    // Only the first '=' splits: "--url=a=b" gives the name "--url" and the value "a=b".
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (!name.starts_with("--") || std::find(known.begin(), known.end(), name) == known.end())
      return std::unexpected("unknown option " + name);
    std::string value;
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      if (equals != std::string::npos)
        return std::unexpected("option " + name + " takes no value");
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "--output -" works.
      value = args[++i];
    } else {
      return std::unexpected("option " + name + " needs a value");
    }
    // emplace never overwrites, so a repeated name is noticed here.
    if (!parsed.options.emplace(name, std::move(value)).second)
      return std::unexpected("option " + name + " is given twice");
  }
  return parsed;
}

std::optional<std::string> missing_option(const Arguments& arguments,
                                          const std::vector<std::string_view>& required) {
  std::string missing;
  for (const std::string_view name : required)
    if (!arguments.option(name))
      missing += (missing.empty() ? "missing " : ", ") + std::string(name);
  if (missing.empty())
    return std::nullopt;
  return missing;
}

}  // namespace zefora
