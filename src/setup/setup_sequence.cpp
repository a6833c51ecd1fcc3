#include "setup/setup_sequence.hpp"

#include <memory>
#include <string>
#include <utility>

#include "common/text_template.hpp"
#include "http/https_get.hpp"
#include "setup/release_manifest.hpp"
#include "setup/setup_checks.hpp"
#include "ui/progress_line.hpp"

namespace zefora {

namespace {

// Steps 2 to 7 of a run. Gives the information text after a started setup,
// or the first failure text. Every buffer (responses, manifest, signature)
// lives in this function, so all of it is released before the window closes.
Outcome<std::string> run_steps(const SetupPlatform& platform, const BuildSettings& settings,
                               ProgressWindow& window) {
  window.set_status(kSearchingText, 0);
  auto manifest_response = https_get(platform.transport, settings.update_address, {});
  if (!manifest_response)
    return std::unexpected(std::move(manifest_response.error()));

  auto release = read_release_manifest(*manifest_response);
  if (!release)
    return std::unexpected(std::move(release.error()));
  const std::string& version = release->version;

  window.set_status(download_status_text(version), 0);
  const ProgressObserver show_progress = [&](std::uint64_t received, std::uint64_t total) {
    window.set_status(download_progress_text(version, received, total),
                      download_position(received, total));
  };
  auto download = https_get(platform.transport, release->setup_url, show_progress);
  if (!download)
    return std::unexpected(std::move(download.error()));
  if (auto judged = judge_setup_download(download->status_code, download->body.size()); !judged)
    return std::unexpected(std::move(judged.error()));

  window.set_status(kVerifyingText, 100);
  if (auto verified = check_setup_signature(download->body, release->signature_field,
                                            settings.embedded_public_key);
      !verified)
    return std::unexpected(std::move(verified.error()));

  window.set_status(kStartingText, 100);
  auto staged = stage_setup_file(platform.files, download->body, version);
  if (!staged)
    return std::unexpected(std::move(staged.error()));

  const LaunchOutcome launched = launch_setup(platform.launcher, *staged);
  // The file was held as verified until the start; the started setup may
  // now do with it what it likes.
  staged->hold.reset();
  if (launched.kind != LaunchOutcome::Kind::kStarted)
    return fail(launch_failure_text(launched));

  return fill_template("ZEFORA {} kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.",
                       {version});
}

}  // namespace

int run_setup_sequence(const SetupPlatform& platform, const BuildSettings& settings) {
  std::unique_ptr<ProgressWindow> window = platform.ui.open_progress_window();
  Outcome<std::string> outcome = run_steps(platform, settings, *window);
  platform.ui.close_progress_window(std::move(window));

  if (outcome) {
    platform.ui.show_info_notice(*outcome);
    return 0;
  }
  platform.ui.show_error_notice(outcome.error().text);
  platform.process.end_process(1);
  return 1;
}

}  // namespace zefora
