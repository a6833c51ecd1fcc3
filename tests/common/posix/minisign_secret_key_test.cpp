// Secret key files as the real minisign tool writes them, told from the
// other files a release engineer may pass for a public key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/minisign_keys.hpp"
#include "signature/minisign_text.hpp"
#include "support/file_bytes.hpp"
#include "support/minisign_tool.hpp"
#include "support/printable_bytes.hpp"
#include "zefora-release/manifest_text.hpp"

namespace zefora {
namespace {

// `text` with its second line decoded, changed by `change` and encoded again.
std::string with_key_line(const std::string& text, void (*change)(std::vector<std::uint8_t>&)) {
  const auto lines = minisign_lines(text, 2);
  auto bytes = decode_strict_base64(lines.at(1));
  if (!bytes)
    throw std::runtime_error("the key line is not base64");
  change(*bytes);
  return std::string(lines[0]) + "\n" + encode_base64(*bytes) + "\n";
}

TEST(MinisignKeys, SecretKeyFilesAreToldByTheirKeyLine) {
  auto workspace = test::MinisignWorkspace::create();
  ASSERT_TRUE(workspace) << workspace.error();
  const auto key = workspace->make_key_pair("release");
  ASSERT_TRUE(key) << key.error();
  const std::string secret = test::read_file(key->secret_key_file);
  const std::string file = "ZEFORA 1.4.2";
  const auto signed_file =
      workspace->write_file("setup.exe", std::vector<std::uint8_t>(file.begin(), file.end()));
  ASSERT_TRUE(signed_file) << signed_file.error();
  const auto signature = workspace->sign_file(*key, *signed_file, "ZEFORA 1.4.2");
  ASSERT_TRUE(signature) << signature.error();
  const std::string key_line = secret.substr(secret.find('\n') + 1);

  const struct {
    const char* name;
    std::string text;
    bool secret;
  } cases[] = {
      {"as minisign -G -W wrote it", secret, true},
      {"another comment, CR LF line ends",
       "untrusted comment: release\r\n" + key_line.substr(0, key_line.size() - 1) + "\r\n", true},
      {"no last line end", secret.substr(0, secret.size() - 1), true},
      // A password-protected key differs only in its key derivation algorithm.
      {"encrypted (scrypt)",
       with_key_line(secret,
                     [](std::vector<std::uint8_t>& bytes) {
                       bytes[2] = 'S';
                       bytes[3] = 'c';
                     }),
       true},
      {"another signature algorithm",
       with_key_line(secret, [](std::vector<std::uint8_t>& bytes) { bytes[1] = 'D'; }), false},
      {"one byte short",
       with_key_line(secret, [](std::vector<std::uint8_t>& bytes) { bytes.pop_back(); }), false},
      {"the comment of a secret key over a public key line",
       secret.substr(0, secret.find('\n') + 1) +
           test::read_file(key->public_key_file).substr(key->public_key_text.find('\n') + 1),
       false},
      {"the public key", key->public_key_text, false},
      {"the signature", *signature, false},
      {"the comment line alone", secret.substr(0, secret.find('\n') + 1), false},
      {"empty", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_minisign_secret_key(c.text), c.secret)
        << c.name << ": " << testing::printable_bytes(c.text);
}

}  // namespace
}  // namespace zefora
