#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace zefora {

// Exit codes of every command.
inline constexpr int kReleaseOk = 0;       // the setup would accept this
inline constexpr int kReleaseRefused = 1;  // the setup would stop, or users would get it wrong
inline constexpr int kReleaseUsage = 2;    // bad arguments, or a file that cannot be read

// What the commands need beyond their arguments.
struct ReleaseToolContext {
  std::string_view default_manifest_url;     // preflight's address when none is given; empty: none
  std::string_view built_in_public_key;      // make's key when none is given; empty: none
  bool redraw_progress = false;              // stderr is a terminal: redraw one progress line
  std::string_view tool_version = "";        // what --version prints
  std::string_view tool_commit = "unknown";  // the commit --version names
};

// Every command prints its results on `out` and every refusal and
// diagnostic on `err`. A refusal the setup would make is its own text first,
// then, where there is more to say, one English line with the reason.

// `check MANIFEST`: reads the file as the body of a status-200 manifest
// response, at most as long as the setup keeps one. Prints "version: …",
// "url: …" and "signature: …".
int release_check(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// `verify --public-key KEY --manifest MANIFEST --setup FILE`: what the setup
// does once the download is in memory (size limit, empty-file check, field
// decoding, verification against the key file's text). Prints "OK".
int release_verify(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// `make --version V --url URL --minisig SIG --setup FILE [--public-key KEY]
// [--allow-version-mismatch] [--output PATH|-] [--force]`: writes the
// manifest after checking what users would get and reading it back as the
// setup would, then what it wrote (on `out`, or on `err` when the manifest
// itself goes to `out`). Anything refused writes nothing.
int release_make(std::span<const std::string> args, const ReleaseToolContext& context,
                 std::ostream& out, std::ostream& err);

// `preflight --public-key KEY [--ca-file FILE] [--manifest FILE | URL]`:
// fetches the manifest (or reads it from FILE) and the setup file as the
// setup does, then decodes and verifies. One line per step that passed on
// `out`; status and progress lines on `err`, as the failed step with the
// setup's text and the reason: the HTTP status with its meaning, the failed
// transfer step's Windows code with its meaning and the transfer library's
// reason, or what is wrong with the manifest or the signature. Without URL
// and --manifest, the built-in update address; a build without one asks
// for either.
int release_preflight(std::span<const std::string> args, const ReleaseToolContext& context,
                      std::ostream& out, std::ostream& err);

// `inspect EXE [--update-url URL] [--public-key KEY]`: the update address and
// the key id of the built-in key that a release executable holds; refused
// when they differ from the ones given, when the setup would stop at once
// with them ("the setup would stop at once: {its text}") and when the
// address breaks the address rules.
int release_inspect(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The whole command line after the program name: the command, then its
// arguments; "--version" ("zefora-release {version}", then "commit:
// {commit}"), and "COMMAND --help".
int run_release_tool(std::span<const std::string> args, const ReleaseToolContext& context,
                     std::ostream& out, std::ostream& err);

}  // namespace zefora
