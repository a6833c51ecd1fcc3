#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace zefora {

// The window with its status line and progress bar. Only the sequence owns
// it. Every set_status drains the platform's queue of user events; a close
// request found there asks the ProcessEnd that the platform's user interface
// was made with to end the process with exit code 0, before set_status
// returns (the text and position have been applied by then).
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;

  // Shows `text` and `position` (anything above 100 as 100), then drains.
  virtual void set_status(std::string_view text, std::uint32_t position) = 0;
};

// The position a window shows for `position`: anything above 100 as 100.
constexpr std::uint32_t shown_position(std::uint32_t position) {
  return position < 100 ? position : 100;
}

inline constexpr std::string_view kCaption = "ZEFORA Kurulumu";
inline constexpr std::string_view kPreparingText = "Hazırlanıyor…";

// The window and the two notices. Nothing here reports a failure: a user
// interface that cannot be shown never stops the setup.
class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // A visible window reading "Hazırlanıyor…" with the bar at 0; drains once,
  // so a close request may end the process here already.
  virtual std::unique_ptr<ProgressWindow> open_progress_window() = 0;

  // Destroys the window, then drains once.
  virtual void close_progress_window(std::unique_ptr<ProgressWindow> window) = 0;

  // Blocks until the user has dismissed the notice.
  virtual void show_error_notice(std::string_view text) = 0;
  virtual void show_info_notice(std::string_view text) = 0;
};

}  // namespace zefora
