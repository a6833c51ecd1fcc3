/*
 * Holds BLAKE2b-512 and Ed25519 verification to published results. Two known digests pin the
 * one-pass hash, which then serves as the reference for the hash fed in pieces. For Ed25519 the
 * Wycheproof JSON is read at run time: read_eddsa_file keeps its strings as hex, from_hex turns
 * them into bytes, and ed25519_verify must agree with the result stated for each vector. A last
 * test covers keys and signatures of the wrong size, which ed25519_verify itself has to refuse.
 */
#include "signature/crypto_primitives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zefora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives nothing for an odd length or a non-hex character; empty text gives an engaged, empty
// vector, so an empty message still counts as decoded. The isxdigit checks are needed because
// std::stoul alone would take "+7" as 7 and stop quietly after the 1 of "1g".
std::optional<Bytes> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0)
    return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair(hex.substr(i, 2));
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : bytes) {
    // High nibble first: 0xBA gives 'b' (11), then 'a' (10).
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

Bytes ascii(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(Blake2b512, MatchesTheKnownDigests) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const std::vector<Case> rows = {
      {"",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
       "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {"abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("input \"" + row.input + "\"");
    EXPECT_EQ(to_hex(blake2b_512(ascii(row.input))), row.digest);
  }
}

// The digest taken piece by piece is the one-pass digest of the whole, for
// pieces that end inside, on and across BLAKE2b's 128-byte blocks; a digest
// taken midway leaves the state to go on.
TEST(Blake2b512, PieceByPieceIsTheDigestOfTheWhole) {
  // 300000 bytes are 2343 full blocks and 96 bytes, so the last block is a partial one.
  Bytes whole(300'000);
  // The product alone repeats every 256 bytes; i >> 9 makes neighbouring 512-byte stretches
  // differ, so a block hashed out of its place shows.
  for (std::size_t i = 0; i < whole.size(); ++i)
    whole[i] = static_cast<std::uint8_t>((i * 167) ^ (i >> 9));
  const auto expected = to_hex(blake2b_512(whole));
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{129}, std::size_t{16384},
        std::size_t{65536}, std::size_t{299'999}, whole.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Blake2b512 hash;
    for (std::size_t at = 0; at < whole.size(); at += piece) {
      // subspan must not run past the end: pieces of 65536 leave 300000 - 4 * 65536 = 37856 bytes
      // for the last turn, pieces of 299999 leave one.
      const std::size_t size = std::min(piece, whole.size() - at);
      hash.add(std::span(whole).subspan(at, size));
      if (at == 0) {
        // An assertion is an if/else of its own: the braces keep its else apart.
        EXPECT_EQ(to_hex(hash.digest()), to_hex(blake2b_512(std::span(whole).first(size))));
      }
    }
    EXPECT_EQ(to_hex(hash.digest()), expected);
  }
  // With nothing added, the state must already be that of the empty message.
  EXPECT_EQ(to_hex(Blake2b512().digest()), to_hex(blake2b_512({})));
}

// One Wycheproof EddsaVerify test with the key of its group.
struct EddsaVector {
  int id = 0;
  std::string public_key;
  std::string message;
  std::string signature;
  std::string result;
};

struct EddsaFile {
  int number_of_tests = 0;
  std::vector<EddsaVector> vectors;
};

// A walk over the fixed layout of the Wycheproof file: every string is read
// whole (escapes kept), a string followed by ':' is a member name, and only
// the members this test needs are kept. Each "tcId" starts a vector that
// takes the most recent group key.
EddsaFile read_eddsa_file(std::string_view json) {
  EddsaFile file;
  // Outlives the value it introduced, so strings inside an array still count under the array's
  // member name.
  std::string name;
  // Copied into a vector when its "tcId" is met, so the key has to stand before the tests of its
  // group.
  std::string group_key;
  std::size_t i = 0;
  // Starts with i on the opening quote and leaves it just past the closing one. An unclosed string
  // runs to the end of the text, which also ends the outer loop.
  const auto read_string = [&] {
    std::string value;
    for (++i; i < json.size() && json[i] != '"'; ++i) {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      if (json[i] == '\\' && i + 1 < json.size())
        value += json[i++];
      value += json[i];
    }
    ++i;
    return value;
  };
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      std::string value = read_string();
      // Looks ahead on a copy of i, so that after a plain value the walk goes on right behind its
      // quote.
      std::size_t next = i;
      while (next < json.size() && std::isspace(static_cast<unsigned char>(json[next])))
        ++next;
      if (next < json.size() && json[next] == ':') {
        name = std::move(value);
        i = next + 1;
        continue;
      }
      if (name == "pk")
        group_key = value;
      else if (!file.vectors.empty() && name == "msg")
        file.vectors.back().message = value;
      else if (!file.vectors.empty() && name == "sig")
        file.vectors.back().signature = value;
      else if (!file.vectors.empty() && name == "result")
        file.vectors.back().result = value;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Digits inside strings do not get here, since read_string consumes them. std::stoi throws
      // if the number does not fit an int.
      std::size_t end = i;
      while (end < json.size() && std::isdigit(static_cast<unsigned char>(json[end])))
        ++end;
      const int number = std::stoi(std::string(json.substr(i, end - i)));
      if (name == "tcId")
        file.vectors.push_back({number, group_key, "", "", ""});
      else if (name == "numberOfTests")
        file.number_of_tests = number;
      i = end;
    } else {
      ++i;
    }
  }
  return file;
}

TEST(Ed25519Verify, AcceptsExactlyTheValidWycheproofVectors) {
  const std::string path = std::string(ZEFORA_TEST_DATA) + "/wycheproof/ed25519_test.json";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << path;
  const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const EddsaFile file = read_eddsa_file(json);
  // An empty walk would match a count of zero, so the count must be positive before it can show
  // that the walk found as many vectors as the file announces.
  ASSERT_GT(file.number_of_tests, 0);
  ASSERT_EQ(file.vectors.size(), static_cast<std::size_t>(file.number_of_tests));

  int agreed = 0;
  int accepted = 0;
  int refused = 0;
  for (const auto& vector : file.vectors) {
    SCOPED_TRACE("tcId " + std::to_string(vector.id) + ", sig " + vector.signature);
    const auto key = from_hex(vector.public_key);
    const auto message = from_hex(vector.message);
    const auto signature = from_hex(vector.signature);
    // Stops at hex that does not decode, because the optionals are dereferenced below.
    ASSERT_TRUE(key && message && signature);
    ASSERT_TRUE(vector.result == "valid" || vector.result == "invalid") << vector.result;
    const bool valid = ed25519_verify(*signature, *message, *key);
    EXPECT_EQ(valid, vector.result == "valid");
    // The counts feed only the summary line; the expectation above decides the test.
    if (valid == (vector.result == "valid"))
      ++agreed;
    (valid ? accepted : refused) += 1;
  }
  std::cout << "Wycheproof Ed25519: " << agreed << " of " << file.vectors.size()
            << " vectors agree (" << accepted << " accepted, " << refused << " refused)\n";
}

TEST(Ed25519Verify, RefusesWrongSizesBeforeVerifying) {
  // A valid vector (Wycheproof tcId 1, empty message), then the same bytes
  // cut or padded: only the exact sizes are ever handed to the verifier.
  const Bytes key = *from_hex("7d4d0e7f6153a69b6242b522abbee685fda4420f8834b108c3bdae369ef549fa");
  const Bytes signature = *from_hex(
      "d4fbdb52bfa726b44d1786a8c0d171c3e62ca83c9e5bbe63de0bb2483f8fd6cc"
      "1429ab72cafc41ab56af02ff8fcc43b99bfe4c7ae940f60f38ebaa9d311c4007");
  // Shows that the untouched bytes pass, so the refusals below come from the size alone.
  ASSERT_TRUE(ed25519_verify(signature, {}, key));

  Bytes longer_signature = signature;
  longer_signature.push_back(0);
  Bytes longer_key = key;
  longer_key.push_back(0);
  // Signatures of 65, 63 and 0 bytes, then keys of 33 and 31, against the exact 64 and 32.
  EXPECT_FALSE(ed25519_verify(longer_signature, {}, key));
  EXPECT_FALSE(ed25519_verify(std::span(signature).first(63), {}, key));
  EXPECT_FALSE(ed25519_verify({}, {}, key));
  EXPECT_FALSE(ed25519_verify(signature, {}, longer_key));
  EXPECT_FALSE(ed25519_verify(signature, {}, std::span(key).first(31)));
}

}  // namespace
}  // namespace zefora
