#pragma once

// A WinHTTP function table of stand-ins, for the WinHTTP transport: each
// function records its call with every argument the transport passed, and
// answers as the script says, so that the arguments, the handle order and a
// failure of any step with any code can be checked without a server, and
// without Wine's WinHTTP deciding what happens.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/win32/winhttp_library.hpp"

namespace zefora::testing_support {

// What the stand-ins answer. The handles are given out as "session",
// "connection" and "request" in the records.
struct WinHttpScript {
  // The function (by its WinHTTP name) that fails, setting `code` as the last
  // error; empty when none does.
  std::string failing{};
  DWORD code = 0;
  std::optional<DWORD> status = 200;  // nothing: the status query fails
  std::optional<DWORD> length{};      // nothing: the length query fails
  std::vector<std::string> blocks{};  // the body, one block per read
  // After the blocks: a read that fails with this code instead of the end.
  std::optional<DWORD> read_failure{};
};

// The stand-ins' table and records; one at a time in a process (the
// functions have no context argument to find theirs by). Every close sets
// the last error to ERROR_INVALID_HANDLE, so a code read after a close is
// told apart from the one the failing call set.
class FakeWinHttp {
 public:
  explicit FakeWinHttp(WinHttpScript script);
  ~FakeWinHttp();
  FakeWinHttp(const FakeWinHttp&) = delete;
  FakeWinHttp& operator=(const FakeWinHttp&) = delete;

  // A table of the stand-ins, with no module behind it.
  std::shared_ptr<const WinHttpLibrary> library() const;

  // One line per call, in order: the function's name, the handle it got,
  // then each argument (texts as UTF-8, null pointers as "null", flags in
  // hexadecimal) and the handle it gave out.
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  friend struct FakeWinHttpFunctions;

  WinHttpScript script_;
  std::vector<std::string> calls_;
  std::size_t next_block_ = 0;
};

}  // namespace zefora::testing_support
