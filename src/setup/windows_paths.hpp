#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The pure path rules of Windows staging, kept apart from the Windows calls
// so that they are tested on every platform. Paths are UTF-8 (the folder
// rules) or UTF-16 as Windows gives them (the final path).

namespace zefora {

// The folder above `path`, without the separators between the two, or empty
// at the top (a drive, a share or a bare name): "C:\a\b\\" gives "C:\a".
std::string parent_folder(const std::string& path);

// The last name of `path`, after its last '\' or '/' (all of it when it has
// none; empty when it ends in a separator).
std::string_view last_name(std::string_view path);

// Where the folders below the root of `path` begin: 3 after "X:\", or after
// "\\server\share\"; npos for any other form.
std::size_t below_root(std::string_view path);

// A final path as GetFinalPathNameByHandleW gives it, without the "\\?\"
// that Windows puts first, and with "\\?\UNC\" as the "\\" of a share, so
// that the shell takes it as it is. Any other path is returned unchanged.
std::u16string without_final_path_prefix(std::u16string_view path);

// Whether a path of `length` units, as GetFinalPathNameByHandleW or
// GetTempPathW report it, has fit into a buffer of `buffer_units` units:
// when it fits they give its length without the closing 0 unit, when it
// does not the size it needs with that unit.
bool path_fits_buffer(std::uint32_t length, std::size_t buffer_units);

}  // namespace zefora
