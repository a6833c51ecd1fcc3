#pragma once

#include <string>
#include <string_view>

namespace zefora::testing {

// `bytes` with every byte outside printable ASCII (and the backslash) written
// as \xHH, so that a failing table row shows exactly what it fed in. Long
// inputs are cut to their first `limit` bytes with the length appended.
std::string printable_bytes(std::string_view bytes, std::size_t limit = 200);

}  // namespace zefora::testing
