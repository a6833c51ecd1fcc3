/*
 * Turns the number a launcher returns into one of three outcomes, and an outcome into the message
 * for the user. launch_setup passes the launcher's result straight to launch_outcome; wording a
 * failure is a separate call, made with the outcome it returned.
 */
#include "setup/launch.hpp"

#include <new>

#include "common/text_template.hpp"

namespace zefora {

LaunchOutcome launch_outcome(std::int64_t result_code) {
  if (result_code > 32)
    return LaunchOutcome{LaunchOutcome::Kind::kStarted, 0};
  if (result_code == 5)
    return LaunchOutcome{LaunchOutcome::Kind::kRefused, 0};
  // Zero, negative numbers and 6 to 32 end up here with their code kept, so -5 is a failure
  // showing -5, not a refusal.
  return LaunchOutcome{LaunchOutcome::Kind::kFailed, result_code};
}

LaunchOutcome launch_setup(SetupLauncher& launcher, const StagedSetup& setup) {
  constexpr std::int64_t kOutOfMemory = 8;
  try {
    return launch_outcome(launcher.launch(setup));
  } catch (const std::bad_alloc&) {
    return LaunchOutcome{LaunchOutcome::Kind::kFailed, kOutOfMemory};
  }
}

std::string launch_failure_text(const LaunchOutcome& outcome) {
  switch (outcome.kind) {
    case LaunchOutcome::Kind::kStarted:
      return {};
    case LaunchOutcome::Kind::kRefused:
      return "Kurulum için yönetici izni verilmedi.\n\nZEFORA, Program Files klasörüne kurulduğu "
             "için yönetici izni gerekiyor. Lütfen tekrar deneyin ve çıkan pencerede Evet'i seçin.";
    case LaunchOutcome::Kind::kFailed:
      return fill_template("Kurulum başlatılamadı (hata kodu {}).", {decimal(outcome.code)});
  }
  // Reached only when kind holds a value outside the three enumerators.
  return {};
}

}  // namespace zefora
