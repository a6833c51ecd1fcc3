#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zefora::test {

// The folder with the test certificates (see make_test_certificates.sh):
// the folder named by the environment variable ZEFORA_TEST_CERTIFICATES when
// it is set, otherwise a temporary folder made once per test process and
// removed when the process ends. Throws std::runtime_error when the
// certificates cannot be made.
const std::filesystem::path& test_certificates();

// The file of a path inside the test folders, read whole; empty when missing.
std::string read_text_file(const std::filesystem::path& file);

struct HttpsServerOptions {
  std::string bind = "127.0.0.1";
  bool plain = false;       // plain HTTP instead of TLS
  bool untrusted = false;   // serve other-server.pem, signed by a CA nobody trusts
  bool other_host = false;  // serve other-host.pem: the trusted CA, another host name
  int deadline_seconds = 900;
};

// A running tests/support/https_server.py in a temporary folder of its own,
// serving `routes_json` (the {"routes": {...}} document). The constructor
// waits (at most 20 s) until the server listens and throws std::runtime_error
// with the server's output when it does not. The destructor kills and reaps
// the server and removes the folder, also when the test failed.
class HttpsServer {
 public:
  explicit HttpsServer(std::string_view routes_json, HttpsServerOptions options = {});
  ~HttpsServer();

  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }

  // "https://127.0.0.1:{port}{path}" (or http:// for a plain server; the
  // bind address in brackets when it is IPv6).
  std::string url(std::string_view path) const;

  // Replaces the routes; the server reads them again on its next request.
  void set_routes(std::string_view routes_json);

  // The requests seen so far, one JSON text per request, in order.
  std::vector<std::string> requests() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void stop() noexcept;

  HttpsServerOptions options_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zefora::test

#endif
