#include "ui/win32/progress_window.hpp"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "common/wide_text.hpp"
#include "common/win32/system_library.hpp"
#include "common/win32/win32_handles.hpp"
#include "ui/window_geometry.hpp"

namespace zefora {

namespace {

constexpr std::string_view kClassName = "ZeforaKurulumPencere";
constexpr DWORD kMainStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU;  // 0x10C80000
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE;                // 0x50000000

void register_window_class(HINSTANCE instance) {
  const WideText class_name = to_wide_text(kClassName);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = progress_window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  window_class.lpszClassName = wide(class_name);
  // A second registration in the same process fails harmlessly: the class
  // from the first one is the same.
  RegisterClassW(&window_class);
}

// comctl32.dll from System32 with its progress bar class registered, or an
// empty module when it cannot be had: like any failure of the user interface,
// that only costs the window its bar. InitCommonControlsEx is the one
// function the window takes from it.
UniqueModule load_common_controls(const wchar_t* file_name) {
  auto module = load_system_library(file_name);
  if (!module)
    return UniqueModule();
  decltype(&::InitCommonControlsEx) init_common_controls_ex = nullptr;
  if (!find_function(module->get(), "InitCommonControlsEx", init_common_controls_ex))
    return UniqueModule();

  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  init_common_controls_ex(&controls);
  return std::move(*module);
}

class Win32ProgressWindow final : public ProgressWindow {
 public:
  Win32ProgressWindow(ProcessEnd& process, const wchar_t* common_controls_file)
      : common_controls_(load_common_controls(common_controls_file)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    register_window_class(instance);

    const int x = centred_position(GetSystemMetrics(SM_CXSCREEN), kWindowWidth);
    const int y = centred_position(GetSystemMetrics(SM_CYSCREEN), kWindowHeight);

    {
      const WideText class_name = to_wide_text(kClassName);
      const WideText title = to_wide_text(kCaption);
      main_window_.reset(CreateWindowExW(0, wide(class_name), wide(title), kMainStyle, x, y,
                                         kWindowWidth, kWindowHeight, nullptr, nullptr, instance,
                                         nullptr));
    }
    // The window procedure finds the process end here; no message of this
    // window reaches it before the first drain below.
    SetWindowLongPtrW(main_window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&process));
    {
      const WideText class_name = to_wide_text("STATIC");
      const WideText text = to_wide_text(kPreparingText);
      status_label_ = CreateWindowExW(0, wide(class_name), wide(text), kChildStyle, 20, 25, 405, 44,
                                      main_window_.get(), nullptr, instance, nullptr);
    }
    {
      const WideText class_name = to_wide_text("msctls_progress32");
      progress_bar_ = CreateWindowExW(0, wide(class_name), nullptr, kChildStyle, 20, 80, 405, 22,
                                      main_window_.get(), nullptr, instance, nullptr);
    }

    SendMessageW(progress_bar_, PBM_SETRANGE32, 0, 100);
    SendMessageW(status_label_, WM_SETFONT,
                 reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 1);
    drain_message_queue();
  }

  void set_status(std::string_view text, std::uint32_t position) override {
    {
      const WideText label_text = to_shown_wide_text(text);
      SetWindowTextW(status_label_, wide(label_text));
    }
    SendMessageW(progress_bar_, PBM_SETPOS, shown_position(position), 0);
    InvalidateRect(status_label_, nullptr, TRUE);
    drain_message_queue();
  }

 private:
  // Declared first, so destroyed last: the bar's class lives in it.
  UniqueModule common_controls_;
  // The children carry no ownership: they go with the main window.
  UniqueWindow main_window_;
  HWND status_label_ = nullptr;
  HWND progress_bar_ = nullptr;
};

void show_notice(std::string_view text, UINT style) {
  const WideText body = to_shown_wide_text(text);
  const WideText caption = to_wide_text(kCaption);
  MessageBoxW(nullptr, wide(body), wide(caption), style);
}

class Win32UserInterface final : public UserInterface {
 public:
  Win32UserInterface(ProcessEnd& process, const wchar_t* common_controls_file)
      : process_(process), common_controls_file_(common_controls_file) {}

  std::unique_ptr<ProgressWindow> open_progress_window() override {
    return std::make_unique<Win32ProgressWindow>(process_, common_controls_file_);
  }

  void close_progress_window(std::unique_ptr<ProgressWindow> window) override {
    window.reset();
    drain_message_queue();
  }

  void show_error_notice(std::string_view text) override {
    show_notice(text, MB_OK | MB_ICONERROR);
  }

  void show_info_notice(std::string_view text) override {
    show_notice(text, MB_OK | MB_ICONINFORMATION);
  }

 private:
  ProcessEnd& process_;
  const wchar_t* common_controls_file_;
};

}  // namespace

void drain_message_queue() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK progress_window_procedure(HWND window, UINT message, WPARAM w_param,
                                           LPARAM l_param) {
  switch (message) {
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(w_param), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_CLOSE:
      // Not passed on: DefWindowProcW would destroy the window.
      if (auto* process = reinterpret_cast<ProcessEnd*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        process->end_process(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w_param, l_param);
  }
}

std::unique_ptr<UserInterface> make_win32_user_interface(ProcessEnd& process,
                                                         const wchar_t* common_controls_file) {
  return std::make_unique<Win32UserInterface>(process, common_controls_file);
}

}  // namespace zefora
