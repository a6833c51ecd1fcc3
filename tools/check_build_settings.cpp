// Configure-time check of the build settings with the program's own readers:
// the update address must parse as the transfer parses it and have the path
// /surum/latest.json; the key file must read as the setup reads its key.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "http/https_address.hpp"
#include "signature/minisign_text.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: check_build_settings URL KEYFILE\n");
    return 2;
  }
  const std::string url = argv[1];
  const auto address = zefora::parse_https_address(url);
  if (!address) {
    std::fprintf(stderr, "ZEFORA_UPDATE_URL \"%s\" is not a usable address: %s\n", url.c_str(),
                 address.error().text.c_str());
    return 1;
  }
  if (address->host.empty()) {
    std::fprintf(stderr, "ZEFORA_UPDATE_URL \"%s\" names no host\n", url.c_str());
    return 1;
  }
  if (address->path != "/surum/latest.json") {
    std::fprintf(stderr, "ZEFORA_UPDATE_URL \"%s\" must have the path /surum/latest.json\n",
                 url.c_str());
    return 1;
  }
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "ZEFORA_PUBLIC_KEY: cannot read %s\n", argv[2]);
    return 1;
  }
  const std::string key((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (const auto read = zefora::read_public_key(key); !read) {
    std::fprintf(stderr, "ZEFORA_PUBLIC_KEY %s is not a minisign public key: %s\n", argv[2],
                 std::string(zefora::verifier_error_text(read.error())).c_str());
    return 1;
  }
  return 0;
}
