#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "http/https_transport.hpp"

namespace zefora {

// Exit codes of every command.
inline constexpr int kReleaseOk = 0;       // the setup would accept this
inline constexpr int kReleaseRefused = 1;  // the setup would stop; its text was printed
inline constexpr int kReleaseUsage = 2;    // bad arguments, or a file that cannot be read

// What the commands need beyond their arguments.
struct ReleaseToolContext {
  HttpsTransport& transport;              // the transfer that preflight uses
  std::string_view default_manifest_url;  // preflight's address when none is given
  bool redraw_progress = false;           // stderr is a terminal: redraw one progress line
};

// `check MANIFEST`: reads the file as the body of a status-200 manifest
// response. Prints "version: …", "url: …" and "signature: …", or exactly the
// setup's failure text and a line end.
int release_check(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// `verify --public-key KEY --manifest MANIFEST --setup FILE`: what the setup
// does once the download is in memory (empty-file check, field decoding,
// verification against the key file's text). Prints "OK" or the setup's text.
int release_verify(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// `make --version V --url URL --minisig SIG [--output PATH] [--setup FILE
// --public-key KEY]`: writes the manifest to PATH or `out` after reading it
// back as the setup would; anything the setup would refuse is refused on
// `err` and nothing is written.
int release_make(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// `preflight --public-key KEY [URL]`: fetches the manifest and the setup file
// through `context.transport` as the setup does, then decodes and verifies.
// One line per step on `out`; the download's progress line on `err`.
int release_preflight(std::span<const std::string> args, const ReleaseToolContext& context,
                      std::ostream& out, std::ostream& err);

// The whole command line after the program name: the command, then its
// arguments.
int run_release_tool(std::span<const std::string> args, const ReleaseToolContext& context,
                     std::ostream& out, std::ostream& err);

}  // namespace zefora
