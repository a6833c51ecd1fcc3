// libsodium ends the program with abort() when it is misused, and also when
// the system gives it no random bytes (key generation in the signing helpers
// asks for them): a test then stops with exit code 3 and nothing but its
// name in the log. The stop names itself first.
#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void tell_sodium_misuse() {
  std::fputs("libsodium stopped the program (sodium_misuse: a misuse, or no random bytes from "
             "the system)\n",
             stderr);
  std::fflush(stderr);
  std::abort();
}

[[maybe_unused]] const int kSodiumMisuseTold = sodium_set_misuse_handler(tell_sodium_misuse);

}  // namespace
