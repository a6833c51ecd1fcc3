/*
 * Fills one shared table with the loaded modules and the function pointers taken from them, and
 * hands it out only when complete. A failed load stops the work at once with its Windows code. The
 * local owners then release whatever was already loaded.
 */
#include "http/win32/winhttp_library.hpp"

#include "common/win32/system_library.hpp"

namespace zefora {

std::expected<std::shared_ptr<const WinHttpLibrary>, WindowsCode> load_winhttp_library(
    const wchar_t* file_name) {
  auto library = std::make_shared<WinHttpLibrary>();
  for (std::size_t i = 0; i < std::size(kWinHttpDependencies); ++i) {
    auto dependency = load_system_library(kWinHttpDependencies[i]);
    if (!dependency)
      return std::unexpected(static_cast<WindowsCode>(dependency.error()));
    library->dependencies[i] = std::move(*dependency);
  }
  // Declared after `library`, so on an early return this owner is destroyed first and winhttp.dll
  // is released before its dependencies.
  auto module = load_system_library(file_name);
  if (!module)
    return std::unexpected(static_cast<WindowsCode>(module.error()));

  const HMODULE loaded = module->get();
  const std::expected<void, DWORD> found[] = {
      find_function(loaded, "WinHttpOpen", library->open),
      find_function(loaded, "WinHttpSetTimeouts", library->set_timeouts),
      find_function(loaded, "WinHttpConnect", library->connect),
      find_function(loaded, "WinHttpOpenRequest", library->open_request),
      find_function(loaded, "WinHttpSendRequest", library->send_request),
      find_function(loaded, "WinHttpReceiveResponse", library->receive_response),
      find_function(loaded, "WinHttpQueryHeaders", library->query_headers),
      find_function(loaded, "WinHttpReadData", library->read_data),
      find_function(loaded, "WinHttpCloseHandle", library->close_handle),
  };
  // All nine lookups have already run; the first failure in table order gives the code, so a
  // missing WinHttpConnect is reported ahead of a missing WinHttpReadData.
  for (const auto& function : found)
    if (!function)
      return std::unexpected(static_cast<WindowsCode>(function.error()));
  library->module = std::move(*module);
  return library;
}

}  // namespace zefora
