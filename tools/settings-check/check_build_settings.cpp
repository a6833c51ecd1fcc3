// Configure-time check of the build settings with the program's own readers:
// the update address must meet the release tool's address rules, parse as
// the transfer parses it and have the path /surum/latest.json; the key file
// must hold one minisign public key, as the setup reads it, and nothing else.
// On success the key's canonical text goes to standard output: the comment
// line minisign writes for that key id, then the key line, each ended by one
// LF. That text, not the file, is built in, so the same key gives the same
// program whatever comment or line ends its file has.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "common/minisign_keys.hpp"
#include "setup/release_rules.hpp"
#include "signature/minisign_text.hpp"

namespace {

constexpr std::string_view kCommentPrefix = "untrusted comment: ";

int refuse_key(const char* path, const std::string& reason) {
  std::fprintf(stderr, "ZEFORA_PUBLIC_KEY %s %s\n", path, reason.c_str());
  return 1;
}

// The comment line minisign writes for the key's id.
std::string minisign_comment(const zefora::MinisignPublicKey& key) {
  return std::string(kCommentPrefix) + "minisign public key " +
         zefora::minisign_key_id_text(key.key_id);
}

int check_key(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return refuse_key(path, "cannot be read");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The key's two lines, and two more to tell a second key from a stray line.
  const auto lines = zefora::minisign_lines(text, 4);
  if (zefora::is_minisign_secret_key(text))
    return refuse_key(path,
                      "is a minisign secret key: pass its public key, which minisign -G "
                      "writes beside it (minisign.pub)");
  const auto key = zefora::read_public_key(text);
  if (!key)
    return refuse_key(path, "is not a minisign public key: " +
                                std::string(zefora::verifier_error_text(key.error())));
  if (!lines[0].starts_with(kCommentPrefix))
    return refuse_key(path, "is not a minisign public key: its first line does not begin with \"" +
                                std::string(kCommentPrefix) + "\"");
  if (lines.size() > 2) {
    if (lines.size() == 4 &&
        zefora::read_public_key(std::string(lines[2]) + "\n" + std::string(lines[3])))
      return refuse_key(path,
                        "holds more than one key: pass the file of the one key that "
                        "releases are signed with");
    return refuse_key(path,
                      "has more than the two lines of a minisign public key: after the "
                      "key line, one line end may end the file, nothing else");
  }
  std::printf("%s\n%.*s\n", minisign_comment(*key).c_str(), static_cast<int>(lines[1].size()),
              lines[1].data());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: check_build_settings URL KEYFILE\n");
    return 2;
  }
  if (const auto problem = zefora::update_address_problem("ZEFORA_UPDATE_URL", argv[1])) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 1;
  }
  return check_key(argv[2]);
}
