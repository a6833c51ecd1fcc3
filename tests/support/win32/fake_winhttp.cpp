/*
 * Replaces the WinHTTP functions with static ones that log their arguments and answer from a
 * script. library() hands out a table of pointers to them, and each call finds the current
 * FakeWinHttp through the global active pointer, which the constructor sets and the destructor
 * clears. Most steps ask fails() whether they are the scripted failure, then return a fixed handle
 * or TRUE. Reads walk through the scripted blocks in order, so one fake serves its body once.
 */
#include "support/win32/fake_winhttp.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zefora::testing_support {

namespace {

// Not guarded by a lock, so the fake and calls through its table belong on one thread at a time.
FakeWinHttp* active = nullptr;

// Distinct values that no real handle has.
HINTERNET const kSession = reinterpret_cast<HINTERNET>(std::uintptr_t{0x5E55});
HINTERNET const kConnection = reinterpret_cast<HINTERNET>(std::uintptr_t{0xC0AA});
HINTERNET const kRequest = reinterpret_cast<HINTERNET>(std::uintptr_t{0x4E0E});

// Turns a handle into a stable word, so a record shows at once when a function was given the wrong
// handle.
std::string handle_name(HINTERNET handle) {
  if (handle == kSession)
    return "session";
  if (handle == kConnection)
    return "connection";
  if (handle == kRequest)
    return "request";
  return handle == nullptr ? "null" : "unknown";
}

std::string text(const wchar_t* wide) {
  if (wide == nullptr)
    return "null";
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // With a length of -1 the size includes the terminator: "ab" gives 3, and the resize below cuts
  // it to 2. A failed conversion gives 0; the minimum of 1 then keeps that resize from
  // underflowing and yields an empty text.
  std::string out(static_cast<std::size_t>(std::max(size, 1)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::string pointer(const void* value) {
  return value == nullptr ? "null" : "set";
}

std::string hex(std::uintmax_t value) {
  // Room for "0x", the 16 digits of a 64-bit value and the terminator.
  char out[24];
  std::snprintf(out, sizeof out, "0x%jX", value);
  return out;
}

}  // namespace

// The stand-ins, with the exact types of the functions they replace.
struct FakeWinHttpFunctions {
  static FakeWinHttp& fake() {
    if (active == nullptr)
      std::abort();  // a table used after its FakeWinHttp is gone
    return *active;
  }

  static void record(std::string line) { fake().calls_.push_back(std::move(line)); }

  // Whether `function` is scripted to fail; if so, sets its code.
  static bool fails(const char* function) {
    // The name must match exactly. An empty name matches no function, so nothing fails.
    if (fake().script_.failing != function)
      return false;
    SetLastError(fake().script_.code);
    return true;
  }

  static HINTERNET WINAPI open(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass,
                               DWORD flags) {
    // A failing call is recorded like a successful one, with "null" as the handle it gave out. The
    // other steps follow the same pattern.
    const bool failed = fails("WinHttpOpen");
    record("WinHttpOpen agent=" + text(agent) + " access=" + std::to_string(access) +
           " proxy=" + text(proxy) + " bypass=" + text(bypass) + " flags=" + hex(flags) + " -> " +
           (failed ? "null" : "session"));
    return failed ? nullptr : kSession;
  }

  static BOOL WINAPI set_timeouts(HINTERNET handle, int resolve, int connect, int send,
                                  int receive) {
    const bool failed = fails("WinHttpSetTimeouts");
    record("WinHttpSetTimeouts " + handle_name(handle) + " resolve=" + std::to_string(resolve) +
           " connect=" + std::to_string(connect) + " send=" + std::to_string(send) +
           " receive=" + std::to_string(receive));
    return failed ? FALSE : TRUE;
  }

  static HINTERNET WINAPI connect(HINTERNET handle, LPCWSTR server, INTERNET_PORT port,
                                  DWORD reserved) {
    const bool failed = fails("WinHttpConnect");
    record("WinHttpConnect " + handle_name(handle) + " server=" + text(server) +
           " port=" + std::to_string(port) + " reserved=" + std::to_string(reserved) + " -> " +
           (failed ? "null" : "connection"));
    return failed ? nullptr : kConnection;
  }

  static HINTERNET WINAPI open_request(HINTERNET handle, LPCWSTR verb, LPCWSTR object,
                                       LPCWSTR version, LPCWSTR referrer, LPCWSTR* accept_types,
                                       DWORD flags) {
    const bool failed = fails("WinHttpOpenRequest");
    record("WinHttpOpenRequest " + handle_name(handle) + " verb=" + text(verb) +
           " object=" + text(object) + " version=" + text(version) + " referrer=" + text(referrer) +
           " accept=" + pointer(accept_types) + " flags=" + hex(flags) + " -> " +
           (failed ? "null" : "request"));
    return failed ? nullptr : kRequest;
  }

  static BOOL WINAPI send_request(HINTERNET handle, LPCWSTR headers, DWORD headers_length,
                                  LPVOID optional, DWORD optional_length, DWORD total_length,
                                  DWORD_PTR context) {
    const bool failed = fails("WinHttpSendRequest");
    record("WinHttpSendRequest " + handle_name(handle) + " headers=" + text(headers) + "," +
           std::to_string(headers_length) + " data=" + pointer(optional) + "," +
           std::to_string(optional_length) + " total=" + std::to_string(total_length) +
           " context=" + std::to_string(context));
    return failed ? FALSE : TRUE;
  }

  static BOOL WINAPI receive_response(HINTERNET handle, LPVOID reserved) {
    const bool failed = fails("WinHttpReceiveResponse");
    record("WinHttpReceiveResponse " + handle_name(handle) + " reserved=" + pointer(reserved));
    return failed ? FALSE : TRUE;
  }

  static BOOL WINAPI query_headers(HINTERNET handle, DWORD level, LPCWSTR name, LPVOID buffer,
                                   LPDWORD buffer_length, LPDWORD index) {
    // Recorded before anything is answered, because the answers below overwrite *buffer_length and
    // the record must show the value the caller passed in.
    record("WinHttpQueryHeaders " + handle_name(handle) + " level=" + hex(level) +
           " name=" + text(name) + " buffer_length=" +
           (buffer_length == nullptr ? std::string("null") : std::to_string(*buffer_length)) +
           " index=" + pointer(index));
    if (fails("WinHttpQueryHeaders"))
      return FALSE;
    // The length is asked for as text, as WinHTTP gives any header: its
    // decimal digits in UTF-16, or the room it needs when the buffer is short.
    if (level == WINHTTP_QUERY_CONTENT_LENGTH) {
      // Without a scripted length this acts like a response that has no such header.
      if (!fake().script_.length || buffer_length == nullptr) {
        SetLastError(ERROR_WINHTTP_HEADER_NOT_FOUND);
        return FALSE;
      }
      const std::string digits = std::to_string(*fake().script_.length);
      const std::wstring wide_digits(digits.begin(), digits.end());
      const DWORD needed = static_cast<DWORD>(wide_digits.size() * sizeof(wchar_t));
      // The room needed includes the terminator, but the length reported on success does not. For
      // a length of 1234, needed is 8 bytes: a buffer under 10 bytes fails with 10 reported, and a
      // large enough one succeeds with 8.
      if (buffer == nullptr || *buffer_length < needed + sizeof(wchar_t)) {
        *buffer_length = needed + sizeof(wchar_t);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(buffer, wide_digits.c_str(), needed + sizeof(wchar_t));
      *buffer_length = needed;
      return TRUE;
    }
    std::optional<DWORD> value;
    // Only the status code asked for as a number has a value; another query, or the status without
    // the number flag, ends as a header not found.
    if (level == (WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER))
      value = fake().script_.status;
    if (!value || buffer == nullptr || buffer_length == nullptr || *buffer_length < sizeof(DWORD)) {
      SetLastError(ERROR_WINHTTP_HEADER_NOT_FOUND);
      return FALSE;
    }
    // Copied as bytes, since the caller's buffer is untyped and need not be aligned for a DWORD.
    std::memcpy(buffer, &*value, sizeof(DWORD));
    *buffer_length = sizeof(DWORD);
    return TRUE;
  }

  static BOOL WINAPI read_data(HINTERNET handle, LPVOID buffer, DWORD wanted, LPDWORD count) {
    FakeWinHttp& self = fake();
    record("WinHttpReadData " + handle_name(handle));
    // These throw instead of returning FALSE, so that a misuse by the caller is not taken for a
    // scripted network failure.
    if (count == nullptr || buffer == nullptr)
      throw std::logic_error("WinHttpReadData without a buffer or count");
    // An empty block reports 0 bytes, which a WinHTTP caller takes as the end of the body, even if
    // more blocks follow.
    if (self.next_block_ < self.script_.blocks.size()) {
      const std::string& block = self.script_.blocks[self.next_block_++];
      // A block is not split over several reads, so a script has to keep its blocks within the
      // read size the transport uses.
      if (block.size() > wanted)
        throw std::logic_error("a scripted block is larger than the read asked for");
      std::memcpy(buffer, block.data(), block.size());
      *count = static_cast<DWORD>(block.size());
      return TRUE;
    }
    // Reached once the blocks are used up, and again on each later read: the same failure or the
    // same end is repeated. This is how a read is made to fail, as the script's failing name is
    // not consulted here.
    if (self.script_.read_failure) {
      SetLastError(*self.script_.read_failure);
      return FALSE;
    }
    *count = 0;
    return TRUE;
  }

  // Closing succeeds whatever handle it gets, so a double or misplaced close shows only in the
  // records.
  static BOOL WINAPI close_handle(HINTERNET handle) {
    record("WinHttpCloseHandle " + handle_name(handle));
    SetLastError(ERROR_INVALID_HANDLE);
    return TRUE;
  }
};

FakeWinHttp::FakeWinHttp(WinHttpScript script) : script_(std::move(script)) {
  // Throwing here leaves active on the first fake, because the destructor does not run for an
  // object whose constructor threw.
  if (active != nullptr)
    throw std::logic_error("one FakeWinHttp at a time");
  active = this;
}

FakeWinHttp::~FakeWinHttp() {
  active = nullptr;
}

// The table holds plain function pointers and does not keep this object alive. A call through it
// after the fake is destroyed aborts in fake(), so whatever uses the table has to finish its
// calls, closes included, before then.
std::shared_ptr<const WinHttpLibrary> FakeWinHttp::library() const {
  auto library = std::make_shared<WinHttpLibrary>();
  library->open = &FakeWinHttpFunctions::open;
  library->set_timeouts = &FakeWinHttpFunctions::set_timeouts;
  library->connect = &FakeWinHttpFunctions::connect;
  library->open_request = &FakeWinHttpFunctions::open_request;
  library->send_request = &FakeWinHttpFunctions::send_request;
  library->receive_response = &FakeWinHttpFunctions::receive_response;
  library->query_headers = &FakeWinHttpFunctions::query_headers;
  library->read_data = &FakeWinHttpFunctions::read_data;
  library->close_handle = &FakeWinHttpFunctions::close_handle;
  return library;
}

}  // namespace zefora::testing_support
