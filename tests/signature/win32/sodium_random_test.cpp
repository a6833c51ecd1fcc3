#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>

namespace zefora {
namespace {

// The Windows build of libsodium takes its random bytes from the C runtime's
// rand_s instead of advapi32; anything of libsodium that needs randomness
// must still get it.
TEST(SodiumRandom, FillsBuffersWithFreshBytes) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 37> first{};
  std::array<std::uint8_t, 37> second{};
  randombytes_buf(first.data(), first.size());
  randombytes_buf(second.data(), second.size());
  // 37 bytes (not a multiple of the 4 that each rand_s call gives) that are
  // all zero, or equal twice, would mean no randomness: odds of 2^-296.
  EXPECT_NE(first, (std::array<std::uint8_t, 37>{}));
  EXPECT_NE(first, second);

  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  ASSERT_EQ(crypto_sign_keypair(public_key, secret_key), 0);
  const unsigned char message[] = "ZEFORA";
  unsigned char signature[crypto_sign_BYTES];
  ASSERT_EQ(crypto_sign_detached(signature, nullptr, message, sizeof message, secret_key), 0);
  EXPECT_EQ(crypto_sign_verify_detached(signature, message, sizeof message, public_key), 0);
}

}  // namespace
}  // namespace zefora
