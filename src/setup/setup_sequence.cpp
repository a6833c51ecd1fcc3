#include "setup/setup_sequence.hpp"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "common/text_template.hpp"
#include "http/https_get.hpp"
#include "setup/release_manifest.hpp"
#include "setup/setup_checks.hpp"
#include "ui/progress_line.hpp"

namespace zefora {

namespace {

// Runs a call of the user interface. One that runs out of memory (a status
// text too large to show) is left undone: the user interface never stops the
// setup.
template <typename Call>
void call_user_interface(const Call& call) {
  try {
    call();
  } catch (const std::bad_alloc&) {
  }
}

// Steps 2 to 7 of a run. Gives the version text after a started setup, or the
// first failure text. Every buffer (the download, the manifest, the
// signature) lives in this function or below it, so all of it is released
// before the window closes. `window` is null when it could not be made.
Outcome<std::string> run_steps(const SetupPlatform& platform, const BuildSettings& settings,
                               ProgressWindow* window) {
  const auto set_status = [window](const auto& text, std::uint32_t position) {
    if (window != nullptr)
      call_user_interface([&] { window->set_status(text(), position); });
  };

  set_status([] { return kSearchingText; }, 0);
  auto release = fetch_release_manifest(platform.transport, settings.update_address);
  if (!release)
    return std::unexpected(std::move(release.error()));
  const std::string& version = release->version;

  set_status([&] { return download_status_text(version); }, 0);
  const ProgressObserver show_progress = [&](std::uint64_t received, std::uint64_t total) {
    set_status([&] { return download_progress_text(version, received, total); },
               download_position(received, total));
  };
  // The digest follows the body block by block, so that the bytes are not
  // gone through again after the last one has come.
  SetupDigest digest;
  const BlockObserver add_to_digest = [&digest](std::span<const std::uint8_t> appended) {
    digest.add(appended);
  };
  // Nothing changes the bytes from here on: they are the ones the digest is of.
  const auto download = https_get(platform.transport, release->setup_url, show_progress,
                                  kSetupBodyLimit, add_to_digest);
  if (!download)
    return std::unexpected(download.error());
  if (auto checked = check_setup_download(
          download->status_code, download->body.size(), digest, release->signature_field,
          settings.embedded_public_key, [&] { set_status([] { return kVerifyingText; }, 100); },
          download->body_beyond_limit);
      !checked)
    return std::unexpected(std::move(checked.error()));

  set_status([] { return kStartingText; }, 100);
  auto staged = stage_setup_file(platform.files, download->body, version);
  if (!staged)
    return std::unexpected(std::move(staged.error()));

  const LaunchOutcome launched = launch_setup(platform.launcher, *staged);
  // The file was held as verified until the start; the started setup may
  // now do with it what it likes.
  staged->hold.reset();
  if (launched.kind != LaunchOutcome::Kind::kStarted)
    return fail(launch_failure_text(launched));

  return std::move(release->version);
}

}  // namespace

int run_setup_sequence(const SetupPlatform& platform, const BuildSettings& settings) {
  std::unique_ptr<ProgressWindow> window;
  call_user_interface([&] { window = platform.ui.open_progress_window(); });
  Outcome<std::string> outcome = run_steps(platform, settings, window.get());
  if (window != nullptr)
    call_user_interface([&] { platform.ui.close_progress_window(std::move(window)); });

  if (outcome) {
    call_user_interface([&] {
      platform.ui.show_info_notice(fill_template(
          "ZEFORA {} kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.",
          {*outcome}));
    });
    return 0;
  }
  call_user_interface([&] { platform.ui.show_error_notice(outcome.error().text); });
  platform.process.end_process(1);
  return 1;
}

}  // namespace zefora
