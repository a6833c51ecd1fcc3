// ctest on Linux reads the test list and the results from this program's
// stdout. In the C runtime's default text mode every line would end in
// "\r\n", and every listed test name with a "\r" that no filter matches.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

[[maybe_unused]] const int kBinaryStdout = _setmode(_fileno(stdout), _O_BINARY);

}  // namespace
