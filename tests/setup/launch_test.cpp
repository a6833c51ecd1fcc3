/*
 * Checks how the number returned by a setup launcher becomes an outcome and then a Turkish message
 * for the user. A table covers the conversion alone, a fake launcher shows that the path is passed
 * on once, and a throwing launcher shows that running out of memory ends as an ordinary failure.
 */
#include "setup/launch.hpp"

#include <gtest/gtest.h>

#include <new>

#include "support/fake_platform.hpp"

namespace zefora {
namespace {

using Kind = LaunchOutcome::Kind;

// Numbers above 32 mean started, so 32 and 33 mark the border. 5 is a refusal with its own text.
// Started and refused outcomes carry 0 instead of the number; other failures keep theirs, negative
// ones included.
TEST(Launch, ResultCodeGivesOutcomeAndText) {
  const struct {
    std::int64_t code;
    LaunchOutcome outcome;
    const char* text;
  } cases[] = {
      {33, {Kind::kStarted, 0}, ""},
      {42, {Kind::kStarted, 0}, ""},
      {5,
       {Kind::kRefused, 0},
       "Kurulum için yönetici izni verilmedi.\n\nZEFORA, Program Files klasörüne kurulduğu için "
       "yönetici izni gerekiyor. Lütfen tekrar deneyin ve çıkan pencerede Evet'i seçin."},
      {32, {Kind::kFailed, 32}, "Kurulum başlatılamadı (hata kodu 32)."},
      {2, {Kind::kFailed, 2}, "Kurulum başlatılamadı (hata kodu 2)."},
      {0, {Kind::kFailed, 0}, "Kurulum başlatılamadı (hata kodu 0)."},
      {-7, {Kind::kFailed, -7}, "Kurulum başlatılamadı (hata kodu -7)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const LaunchOutcome outcome = launch_outcome(c.code);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(launch_failure_text(outcome), c.text);
  }
}

TEST(Launch, StartsTheGivenPathOnce) {
  fakes::EventLog log;
  fakes::FakeLauncher launcher(log);
  launcher.result = 26;
  const StagedSetup staged{"/tmp/zefora-kurulum/ZEFORA_1_setup.exe", nullptr};
  EXPECT_EQ(launch_setup(launcher, staged), (LaunchOutcome{Kind::kFailed, 26}));
  EXPECT_EQ(log.events, std::vector<std::string>{"launch /tmp/zefora-kurulum/ZEFORA_1_setup.exe"});
}

TEST(Launch, MemoryRunningOutInTheLauncherIsTheShellsOwnCode) {
  // launch_setup must turn the exception into code 8 and not let it through.
  struct ExhaustedLauncher : SetupLauncher {
    std::int64_t launch(const StagedSetup&) override { throw std::bad_alloc(); }
  } launcher;
  const StagedSetup staged{"/tmp/zefora-kurulum/ZEFORA_1_setup.exe", nullptr};
  const LaunchOutcome outcome = launch_setup(launcher, staged);
  EXPECT_EQ(outcome, (LaunchOutcome{Kind::kFailed, 8}));
  EXPECT_EQ(launch_failure_text(outcome), "Kurulum başlatılamadı (hata kodu 8).");
}

}  // namespace
}  // namespace zefora
