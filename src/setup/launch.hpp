#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure_text.hpp"
#include "setup/staging.hpp"

namespace zefora {

// Starts the staged setup with a request for administrator rights and does not
// wait for it. What is started is the file that `setup` holds; its hold lives
// until the call has returned. The result code follows the shell's
// convention: above 32 on success, 5 when access was denied, another value
// otherwise.
class SetupLauncher {
 public:
  virtual ~SetupLauncher() = default;
  virtual std::int64_t launch(const StagedSetup& setup) = 0;
};

struct LaunchOutcome {
  enum class Kind { kStarted, kRefused, kFailed } kind = Kind::kStarted;
  std::int64_t code = 0;  // the launch result code, for kFailed

  friend bool operator==(const LaunchOutcome&, const LaunchOutcome&) = default;
};

// r > 32 → Started, r = 5 → Refused, anything else → Failed(r).
LaunchOutcome launch_outcome(std::int64_t result_code);

// Starts the staged file through `launcher` and maps the result. Memory
// running out in the launcher is Failed with the shell's own out-of-memory
// result, 8 (SE_ERR_OOM).
LaunchOutcome launch_setup(SetupLauncher& launcher, const StagedSetup& setup);

// The failure text for Refused and Failed; empty for Started.
std::string launch_failure_text(const LaunchOutcome& outcome);

}  // namespace zefora
