// The progress window in this process, against Wine's (or Windows') real
// user32 and comctl32. Needs a display (the test command gives it one):
// without one no window can be made and every test fails.
#include "ui/win32/progress_window.hpp"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/wide_text.hpp"
#include "setup/win32/win32_process_end.hpp"
#include "support/fake_platform.hpp"

namespace zefora {
namespace {

constexpr wchar_t kClassName[] = L"ZeforaKurulumPencere";

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

RECT client_rect_in_parent(HWND child, HWND parent) {
  RECT box{};
  GetWindowRect(child, &box);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&box), 2);
  return box;
}

struct Handles {
  HWND main = nullptr;
  HWND label = nullptr;
  HWND bar = nullptr;
};

// The top-level window of `class_name` of this process: ctest runs other
// test processes at the same time, on the same display, with windows of the
// same class.
HWND own_window_of_class(const wchar_t* class_name) {
  struct Search {
    const wchar_t* class_name;
    HWND found = nullptr;
  } search{class_name};
  EnumWindows(
      [](HWND window, LPARAM result) -> BOOL {
        auto& wanted = *reinterpret_cast<Search*>(result);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (process != GetCurrentProcessId() || std::wstring(name) != wanted.class_name)
          return TRUE;
        wanted.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND own_progress_window() {
  return own_window_of_class(kClassName);
}

Handles find_handles() {
  Handles h;
  h.main = own_progress_window();
  if (h.main != nullptr) {
    h.label = FindWindowExW(h.main, nullptr, L"Static", nullptr);
    h.bar = FindWindowExW(h.main, nullptr, PROGRESS_CLASSW, nullptr);
  }
  return h;
}

class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = ui_->open_progress_window();
    handles_ = find_handles();
    ASSERT_NE(handles_.main, nullptr) << "no window could be made: is there a display?";
    ASSERT_NE(handles_.label, nullptr);
    ASSERT_NE(handles_.bar, nullptr);
  }

  void TearDown() override {
    if (window_)
      ui_->close_progress_window(std::move(window_));
  }

  // Comes back when asked, so that a test goes on and can look at the window.
  fakes::EventLog process_log_;
  fakes::ReturningProcessEnd process_{process_log_};
  std::unique_ptr<UserInterface> ui_ = make_win32_user_interface(process_);
  std::unique_ptr<ProgressWindow> window_;
  Handles handles_;
};

TEST_F(ProgressWindowTest, OpensCentredWithLabelAndBar) {
  EXPECT_EQ(text_of(handles_.main), L"ZEFORA Kurulumu");
  // Windows adds WS_CLIPSIBLINGS to every top-level window by itself.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(handles_.main, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS},
            0x10C80000u);
  EXPECT_EQ(GetWindowLongW(handles_.main, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  RECT outer{};
  GetWindowRect(handles_.main, &outer);
  EXPECT_EQ(outer.right - outer.left, 460);
  EXPECT_EQ(outer.bottom - outer.top, 170);
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 460) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 170) / 2);

  EXPECT_EQ(text_of(handles_.label), L"Hazırlanıyor…");
  const RECT label = client_rect_in_parent(handles_.label, handles_.main);
  EXPECT_EQ((std::array<LONG, 4>{label.left, label.top, label.right, label.bottom}),
            (std::array<LONG, 4>{20, 25, 425, 69}));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(handles_.label, GWL_STYLE)) & 0xFFFF0000u,
            0x50000000u);
  EXPECT_EQ(reinterpret_cast<HGDIOBJ>(SendMessageW(handles_.label, WM_GETFONT, 0, 0)),
            GetStockObject(DEFAULT_GUI_FONT));

  const RECT bar = client_rect_in_parent(handles_.bar, handles_.main);
  EXPECT_EQ((std::array<LONG, 4>{bar.left, bar.top, bar.right, bar.bottom}),
            (std::array<LONG, 4>{20, 80, 425, 102}));
  EXPECT_EQ(SendMessageW(handles_.bar, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageW(handles_.bar, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(SendMessageW(handles_.bar, PBM_GETPOS, 0, 0), 0);

  WNDCLASSW registered{};
  ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), kClassName, &registered));
  EXPECT_EQ(registered.style, 0u);
  EXPECT_EQ(registered.lpfnWndProc, &progress_window_procedure);
  EXPECT_EQ(registered.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(16)));
  EXPECT_NE(registered.hIcon, nullptr);
  EXPECT_NE(registered.hCursor, nullptr);
}

TEST_F(ProgressWindowTest, ShowsTextAndClampedPosition) {
  struct Case {
    std::string text;
    std::uint32_t position;
    std::wstring label;
    LRESULT bar;
  };
  const Case cases[] = {
      {"Son sürüm aranıyor…", 0, L"Son sürüm aranıyor…", 0},
      {"ZEFORA 1.4.2 indiriliyor…  5.0 / 10.0 MB", 49, L"ZEFORA 1.4.2 indiriliyor…  5.0 / 10.0 MB",
       49},
      {"İmza doğrulanıyor…", 100, L"İmza doğrulanıyor…", 100},
      {"fazla", 101, L"fazla", 100},
      {"fazla", 150, L"fazla", 100},
      {"en fazla", 4294967295u, L"en fazla", 100},
      {"", 42, L"", 42},
      // Windows would read the text only up to a 0 unit: the whole text is shown.
      {std::string("önce\0sonra\0", 12), 7, L"önce\uFFFDsonra\uFFFD", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.position);
    window_->set_status(c.text, c.position);
    EXPECT_EQ(text_of(handles_.label), c.label);
    EXPECT_EQ(SendMessageW(handles_.bar, PBM_GETPOS, 0, 0), c.bar);
  }
}

TEST_F(ProgressWindowTest, DrainRemovesAQuitMessageAndGoesOn) {
  PostQuitMessage(0);
  window_->set_status("devam", 3);
  MSG left{};
  EXPECT_FALSE(PeekMessageW(&left, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  EXPECT_TRUE(IsWindow(handles_.main));
  EXPECT_EQ(text_of(handles_.label), L"devam");
}

TEST_F(ProgressWindowTest, CloseLeavesNoWindow) {
  ui_->close_progress_window(std::move(window_));
  EXPECT_FALSE(IsWindow(handles_.main));
  EXPECT_EQ(own_progress_window(), nullptr);
}

// The close button's request, waiting in the queue, ends the process with 0
// inside the next status update; nothing after it runs.
TEST(ProgressWindowCloseTest, CloseRequestEndsTheProcessWithZero) {
  Win32ProcessEnd process;
  {
    auto ui = make_win32_user_interface(process);
    auto window = ui->open_progress_window();
    const bool made = own_progress_window() != nullptr;
    ui->close_progress_window(std::move(window));
    ASSERT_TRUE(made) << "no window could be made: is there a display?";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto ui = make_win32_user_interface(process);
        auto window = ui->open_progress_window();
        PostMessageW(own_progress_window(), WM_SYSCOMMAND, SC_CLOSE, 0);
        window->set_status("ZEFORA 1.4.2 indiriliyor…  0.1 / 10.0 MB", 1);
        std::exit(7);
      },
      testing::ExitedWithCode(0), "");
  // The request goes to the process end the interface was made with: one
  // that comes back is asked once for 0, and the window stays. Run as a
  // death test too, so that a process ended by anyone else fails it.
  EXPECT_EXIT(
      {
        fakes::EventLog asked;
        fakes::ReturningProcessEnd recording(asked);
        auto ui = make_win32_user_interface(recording);
        auto window = ui->open_progress_window();
        const HWND main = own_progress_window();
        PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        const bool none_before = asked.events.empty();
        window->set_status("ZEFORA 1.4.2 indiriliyor…  0.1 / 10.0 MB", 1);
        const bool asked_once = asked.events == std::vector<std::string>{"exit 0"};
        const bool shown = text_of(FindWindowExW(main, nullptr, L"Static", nullptr)) ==
                           L"ZEFORA 1.4.2 indiriliyor…  0.1 / 10.0 MB";
        window->set_status("devam", 2);
        const bool stayed = IsWindow(main) && asked.events == std::vector<std::string>{"exit 0"};
        std::fprintf(stderr, "before %d once %d shown %d stayed %d\n", none_before, asked_once,
                     shown, stayed);
        std::exit(none_before && asked_once && shown && stayed ? 3 : 4);
      },
      testing::ExitedWithCode(3), "");
}

bool common_controls_loaded() {
  return GetModuleHandleW(L"comctl32.dll") != nullptr;
}

// comctl32.dll is not imported: each window loads it for its bar and lets it
// go when the window is gone.
TEST(ProgressWindowLibraryTest, CommonControlsAreLoadedWhileTheWindowLives) {
  ASSERT_FALSE(common_controls_loaded()) << "something imports comctl32.dll";
  fakes::EventLog log;
  fakes::ReturningProcessEnd process(log);
  auto ui = make_win32_user_interface(process);
  auto window = ui->open_progress_window();
  const Handles handles = find_handles();
  ASSERT_NE(handles.main, nullptr) << "no window could be made: is there a display?";
  EXPECT_NE(handles.bar, nullptr);
  EXPECT_TRUE(common_controls_loaded());
  ui->close_progress_window(std::move(window));
  EXPECT_FALSE(common_controls_loaded());
}

// Without comctl32 (not in System32, or without InitCommonControlsEx) the
// window goes on: the label shows every status as before. Whether a bar
// appears all the same is the platform's affair (Wine's user32 loads comctl32
// by itself for a class of its own; Windows makes no bar).
TEST(ProgressWindowLibraryTest, WithoutCommonControlsTheWindowGoesOn) {
  for (const wchar_t* file : {L"zefora-olmayan-kutuphane.dll", L"kernel32.dll"}) {
    SCOPED_TRACE(testing::Message() << file);
    fakes::EventLog log;
    fakes::ReturningProcessEnd process(log);
    auto ui = make_win32_user_interface(process, file);
    auto window = ui->open_progress_window();
    const Handles handles = find_handles();
    ASSERT_NE(handles.main, nullptr) << "no window could be made: is there a display?";
    ASSERT_NE(handles.label, nullptr);
    EXPECT_EQ(text_of(handles.label), L"Hazırlanıyor…");

    for (const std::uint32_t position : {0u, 50u, 150u}) {
      window->set_status("ZEFORA 1.4.2 indiriliyor…  5.0 / 10.0 MB", position);
      EXPECT_EQ(text_of(handles.label), L"ZEFORA 1.4.2 indiriliyor…  5.0 / 10.0 MB");
    }
    ui->close_progress_window(std::move(window));
    EXPECT_FALSE(IsWindow(handles.main));
  }
}

struct ShownNotice {
  std::wstring caption;
  std::wstring text;
};

// Calls `show`, which opens a message box and returns when it is dismissed,
// and meanwhile, from another thread, reads the box's caption and message
// text once it is visible and dismisses it with OK. Nothing when no box of
// this process became visible within 20 s.
std::optional<ShownNotice> read_notice(const std::function<void()>& show) {
  std::optional<ShownNotice> seen;
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!returned && std::chrono::steady_clock::now() < deadline) {
      const HWND box = own_window_of_class(L"#32770");
      // Visible once its texts are set: the box is shown after it is filled.
      if (box != nullptr && IsWindowVisible(box)) {
        // The message text's control has the id 0xFFFF in every message box.
        seen = ShownNotice{text_of(box), text_of(GetDlgItem(box, 0xFFFF))};
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Out of time: a box that never became visible is dismissed all the same,
    // so that the call comes back and the test fails instead of hanging.
    if (const HWND box = own_window_of_class(L"#32770"); box != nullptr)
      PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  show();
  returned = true;
  reader.join();
  return seen;
}

// A version "1.4.2\u202e" would reorder the texts around it ("...\u202e
// kurulumu başlatıldı." reads backwards from the override on): the label and
// both notices show every direction control as U+FFFD, as they show U+0000.
// The label shows each in a status of its own; each notice carries them all
// (under Wine every message box takes 2 s to go away).
TEST(ProgressWindowTextTest, DirectionControlsAreShownAsReplacementCharacters) {
  const char* const kControls[] = {"\u061c", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c",
                                   "\u202d", "\u202e", "\u2066", "\u2067", "\u2068", "\u2069"};
  fakes::EventLog log;
  fakes::ReturningProcessEnd process(log);
  auto ui = make_win32_user_interface(process);
  std::string versions;
  std::wstring shown_versions;
  {
    auto window = ui->open_progress_window();
    const Handles handles = find_handles();
    ASSERT_NE(handles.label, nullptr) << "no window could be made: is there a display?";
    for (const char* control : kControls) {
      SCOPED_TRACE(testing::Message()
                   << "U+" << std::hex << static_cast<unsigned>(to_wide_text(control)[0]));
      window->set_status(std::string("ZEFORA 1.4.2") + control + " indiriliyor…", 12);
      EXPECT_EQ(text_of(handles.label), L"ZEFORA 1.4.2\uFFFD indiriliyor…");
      versions += std::string(" 1.4.2") + control;
      shown_versions += L" 1.4.2\uFFFD";
    }
    ui->close_progress_window(std::move(window));
  }
  const struct {
    const char* kind;
    std::function<void(std::string_view)> show;
    std::string text;
    std::wstring shown;
  } notices[] = {
      {"information", [&](std::string_view text) { ui->show_info_notice(text); },
       "ZEFORA" + versions + " kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin.",
       L"ZEFORA" + shown_versions +
           L" kurulumu başlatıldı.\n\nKurulum penceresindeki adımları izleyin."},
      {"error", [&](std::string_view text) { ui->show_error_notice(text); },
       "Kurulum başlatılamadı:" + versions, L"Kurulum başlatılamadı:" + shown_versions},
  };
  for (const auto& notice : notices) {
    SCOPED_TRACE(notice.kind);
    const auto shown = read_notice([&] { notice.show(notice.text); });
    ASSERT_TRUE(shown) << "no notice became visible within 20 s";
    EXPECT_EQ(shown->caption, L"ZEFORA Kurulumu");
    EXPECT_EQ(shown->text, notice.shown);
  }
}

}  // namespace
}  // namespace zefora
