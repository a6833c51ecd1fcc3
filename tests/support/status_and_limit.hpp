#pragma once

// One table for both transports: each file's status against the length a
// server announces, below, at and above the file's limit, and a body sent
// past the limit. tests/support/https_server.py serves the routes; the
// transport tests fetch every row through the real transfer and the step
// that judges the file.

#include <string>
#include <vector>

#include "http/https_transport.hpp"

namespace zefora::test {

struct StatusAndLimitRow {
  std::string path;
  bool setup;  // judged as the setup file, else as the manifest
  // The step's failure text, or "accepted, {n} bytes" for a setup file whose
  // download checks pass (the signature step that follows is not this
  // table's).
  std::string judged;
};

const std::vector<StatusAndLimitRow>& status_and_limit_rows();

// The rows' routes as members of the server's "routes" object, with no comma
// before or after.
std::string status_and_limit_routes();

// What the row's step makes of a transfer of `url` through `transport`:
// fetch_release_manifest's failure text for a manifest; for a setup file
// https_get with the setup's limit, then the download checks of
// check_setup_download.
std::string judged_transfer(HttpsTransport& transport, const std::string& url, bool setup);

}  // namespace zefora::test
