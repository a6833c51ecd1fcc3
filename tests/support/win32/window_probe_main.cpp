// Looks at the setup's windows from another process in the same Wine prefix
// (or Windows session) and reports what a user would see, as key=value lines
// on stdout. Texts are UTF-8 with "\" written as "\\" and a line break as "\n",
// so that every value stays on its line.
//
//   window_probe.exe window [--timeout-ms N] [--bar-above P] [--label-prefix TEXT]
//       Waits for the progress window (class "ZeforaKurulumPencere"), and, if
//       asked, until its bar stands above P and its label starts with TEXT.
//       Prints title, style, outer geometry, the centred position expected
//       for the screen, the label's text and the bar's range and position.
//   window_probe.exe close [--timeout-ms N]
//       Sends the close request of the window's close button (SC_CLOSE).
//   window_probe.exe notice [--timeout-ms N] [--press-ok]
//       Waits for a message box (#32770), prints its caption, text and icon,
//       whether the progress window still exists, and presses OK if asked.
//   window_probe.exe modules [--timeout-ms N] [--bar-above P] [--label-prefix TEXT] [--notice]
//       Waits as "window" does (or, with --notice, for the notice), then
//       prints the path of every module loaded in the process that owns it,
//       one "module=" line each, as that process's own module list holds it.
//
// Exit code 0 when the window or notice was found (and the wait condition met),
// 1 when the time ran out, 2 on a usage error.

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kClassName[] = L"ZeforaKurulumPencere";

std::string utf8(const std::wstring& wide) {
  if (wide.empty())
    return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  return out;
}

void print(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, escaped(value).c_str());
}

void print(const char* key, long long value) {
  std::printf("%s=%lld\n", key, value);
}

std::wstring window_text(HWND window) {
  // WM_GETTEXT works across processes, GetWindowTextW only for our own. A
  // window whose thread does not answer within the time gives no text
  // rather than stopping the probe.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
    return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                           reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000, &copied))
    return {};
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// Calls `found` every 50 ms until it gives true or the time runs out.
template <typename Condition>
bool poll(DWORD timeout_ms, Condition found) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (found())
      return true;
    if (GetTickCount64() >= deadline)
      return false;
    Sleep(50);
  }
}

struct Options {
  DWORD timeout_ms = 20000;
  long long bar_above = -1;
  std::wstring label_prefix;
  bool press_ok = false;
  bool notice = false;
};

HWND progress_window() {
  return FindWindowW(kClassName, nullptr);
}

int probe_window(const Options& options) {
  HWND window = nullptr, label = nullptr, bar = nullptr;
  const bool found = poll(options.timeout_ms, [&] {
    window = progress_window();
    if (window == nullptr)
      return false;
    label = FindWindowExW(window, nullptr, L"Static", nullptr);
    bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
    if (label == nullptr || bar == nullptr)
      return false;
    const long long position = SendMessageW(bar, PBM_GETPOS, 0, 0);
    if (position <= options.bar_above)
      return false;
    return window_text(label).starts_with(options.label_prefix);
  });
  print("found", found ? 1 : 0);
  if (window == nullptr)
    return 1;

  RECT outer{};
  GetWindowRect(window, &outer);
  const int screen_width = GetSystemMetrics(SM_CXSCREEN);
  const int screen_height = GetSystemMetrics(SM_CYSCREEN);
  print("title", utf8(window_text(window)));
  char style[16];
  std::snprintf(style, sizeof style, "0x%08lX",
                static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)));
  print("style", style);
  print("exstyle_has_topmost", (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0 ? 1 : 0);
  print("x", outer.left);
  print("y", outer.top);
  print("width", outer.right - outer.left);
  print("height", outer.bottom - outer.top);
  print("screen_width", screen_width);
  print("screen_height", screen_height);
  print("expected_x", (screen_width - 460) / 2);
  print("expected_y", (screen_height - 170) / 2);
  if (label != nullptr) {
    RECT box{};
    GetWindowRect(label, &box);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&box), 2);
    print("label", utf8(window_text(label)));
    print("label_rect", std::to_string(box.left) + "," + std::to_string(box.top) + "," +
                            std::to_string(box.right - box.left) + "," +
                            std::to_string(box.bottom - box.top));
  }
  if (bar != nullptr) {
    RECT box{};
    GetWindowRect(bar, &box);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&box), 2);
    print("bar", SendMessageW(bar, PBM_GETPOS, 0, 0));
    print("bar_low", SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
    print("bar_high", SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    print("bar_rect", std::to_string(box.left) + "," + std::to_string(box.top) + "," +
                          std::to_string(box.right - box.left) + "," +
                          std::to_string(box.bottom - box.top));
  }
  return found ? 0 : 1;
}

int probe_close(const Options& options) {
  HWND window = nullptr;
  const bool found =
      poll(options.timeout_ms, [&] { return (window = progress_window()) != nullptr; });
  print("found", found ? 1 : 0);
  if (!found)
    return 1;
  // What the close button does: the system command, which DefWindowProcW
  // turns into WM_CLOSE inside the setup's own message handling.
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  print("close_requested", 1);
  return 0;
}

HWND find_notice() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND window, LPARAM result) -> BOOL {
        if (IsWindowVisible(window) && class_of(window) == L"#32770") {
          *reinterpret_cast<HWND*>(result) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The kind of the icon drawn in `icon_control`, told by its colours on the
// screen: the system's icon handles differ from process to process under
// Wine, so the handle cannot be compared with one loaded here. The error icon
// is mostly red, the information icon mostly blue.
std::string icon_kind(HWND icon_control) {
  RECT box{};
  GetWindowRect(icon_control, &box);
  HDC screen = GetDC(nullptr);
  int red = 0, blue = 0, yellow = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      const COLORREF pixel = GetPixel(screen, x, y);
      const int r = GetRValue(pixel), g = GetGValue(pixel), b = GetBValue(pixel);
      if (r > 150 && g < 110 && b < 110)
        ++red;
      if (b > 120 && r < 110 && b > g)
        ++blue;
      if (r > 180 && g > 150 && b < 90)
        ++yellow;
    }
  }
  ReleaseDC(nullptr, screen);
  const int least = 20;  // pixels; an icon of 32 x 32 has hundreds of them
  if (red >= least && red > blue && red > yellow)
    return "error";
  if (blue >= least && blue > red && blue > yellow)
    return "information";
  if (yellow >= least)
    return "warning";
  return "unknown";
}

int probe_notice(const Options& options) {
  HWND notice = nullptr;
  const bool found = poll(options.timeout_ms, [&] { return (notice = find_notice()) != nullptr; });
  print("found", found ? 1 : 0);
  if (!found)
    return 1;

  DWORD owner_process = 0;
  GetWindowThreadProcessId(notice, &owner_process);
  print("process", static_cast<long long>(owner_process));
  print("caption", utf8(window_text(notice)));
  print("progress_window_present", progress_window() != nullptr ? 1 : 0);
  print("has_owner", GetWindow(notice, GW_OWNER) != nullptr ? 1 : 0);
  print("topmost", (GetWindowLongW(notice, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0 ? 1 : 0);
  std::string text, icon = "none";
  int buttons = 0;
  // A notice found right after it opened may not be painted yet, and its
  // icon is told by its pixels: look again until the icon shows (bounded).
  poll(3000, [&] {
    text.clear();
    icon = "none";
    buttons = 0;
    for (HWND child = GetWindow(notice, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      const std::wstring kind = class_of(child);
      if (_wcsicmp(kind.c_str(), L"Button") == 0) {
        ++buttons;
      } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
          icon = icon_kind(child);
        } else {
          const std::wstring shown = window_text(child);
          if (!shown.empty())
            text = utf8(shown);
        }
      }
    }
    return icon != "unknown";
  });
  print("text", text);
  print("icon", icon);
  print("buttons", buttons);
  HWND ok = GetDlgItem(notice, IDOK);
  print("ok_button", ok != nullptr ? utf8(window_text(ok)) : std::string());
  if (options.press_ok) {
    PostMessageW(notice, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    print("pressed", 1);
  }
  return 0;
}

// The modules of `process_id`, from its own loader list (read through
// EnumProcessModules, as any other process may); prints each path.
bool print_modules(DWORD process_id) {
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
  if (process == nullptr) {
    std::fprintf(stderr, "window_probe: cannot open process %lu: %lu\n",
                 static_cast<unsigned long>(process_id), GetLastError());
    return false;
  }
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  bool listed = false;
  // A list that grows between the two calls is asked for again (bounded).
  for (int attempt = 0; attempt < 5; ++attempt) {
    const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModules(process, modules.data(), size, &needed))
      break;
    if (needed <= size) {
      modules.resize(needed / sizeof(HMODULE));
      listed = true;
      break;
    }
    modules.resize(needed / sizeof(HMODULE) + 16);
  }
  if (!listed) {
    std::fprintf(stderr, "window_probe: cannot list the modules of process %lu: %lu\n",
                 static_cast<unsigned long>(process_id), GetLastError());
  }
  for (HMODULE module : listed ? modules : std::vector<HMODULE>{}) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameExW(process, module, path, MAX_PATH);
    print("module", utf8(std::wstring(path, length)));
  }
  CloseHandle(process);
  return listed;
}

int probe_modules(const Options& options) {
  HWND window = nullptr;
  int found = 1;
  if (options.notice) {
    found = poll(
                options.timeout_ms, [&] { return (window = find_notice()) != nullptr; })
                ? 0
                : 1;
  } else {
    found = probe_window(options);
    window = progress_window();
  }
  DWORD process_id = 0;
  if (found != 0 || window == nullptr || GetWindowThreadProcessId(window, &process_id) == 0)
    return 1;
  print("process", static_cast<long long>(process_id));
  return print_modules(process_id) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Plain "\n" line ends for the driver, whatever the C runtime's text mode.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) {
    std::fputs("usage: window_probe.exe window|close|notice|modules [options]\n", stderr);
    return 2;
  }
  Options options;
  for (int i = 2; i < argc; ++i) {
    const std::wstring option = argv[i];
    const bool has_value = i + 1 < argc;
    if (option == L"--timeout-ms" && has_value) {
      options.timeout_ms = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
    } else if (option == L"--bar-above" && has_value) {
      options.bar_above = std::wcstoll(argv[++i], nullptr, 10);
    } else if (option == L"--label-prefix" && has_value) {
      options.label_prefix = argv[++i];
    } else if (option == L"--press-ok") {
      options.press_ok = true;
    } else if (option == L"--notice") {
      options.notice = true;
    } else {
      std::fprintf(stderr, "window_probe: unknown option %ls\n", option.c_str());
      return 2;
    }
  }
  const std::wstring command = argv[1];
  int result = 2;
  if (command == L"window")
    result = probe_window(options);
  else if (command == L"close")
    result = probe_close(options);
  else if (command == L"notice")
    result = probe_notice(options);
  else if (command == L"modules")
    result = probe_modules(options);
  else
    std::fprintf(stderr, "window_probe: unknown command %ls\n", command.c_str());
  std::fflush(stdout);
  return result;
}
