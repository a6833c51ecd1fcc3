#include "setup/windows_paths.hpp"

namespace zefora {

std::string parent_folder(const std::string& path) {
  std::size_t end = path.find_last_not_of("\\/");
  if (end == std::string::npos)
    return {};
  const std::size_t separator = path.find_last_of("\\/", end);
  if (separator == std::string::npos)
    return {};
  end = path.find_last_not_of("\\/", separator);
  if (end == std::string::npos)
    return {};
  return path.substr(0, end + 1);
}

std::string_view last_name(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::size_t below_root(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\')
    return 3;
  if (!path.starts_with("\\\\"))
    return std::string_view::npos;
  const std::size_t server_end = path.find('\\', 2);
  if (server_end == std::string_view::npos)
    return std::string_view::npos;
  const std::size_t share_end = path.find('\\', server_end + 1);
  return share_end == std::string_view::npos ? std::string_view::npos : share_end + 1;
}

std::u16string without_final_path_prefix(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\UNC\\"))
    return u"\\\\" + std::u16string(path.substr(8));
  if (path.starts_with(u"\\\\?\\"))
    return std::u16string(path.substr(4));
  return std::u16string(path);
}

bool path_fits_buffer(std::uint32_t length, std::size_t buffer_units) {
  return length < buffer_units;
}

}  // namespace zefora
