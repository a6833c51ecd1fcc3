#pragma once

#include <windows.h>

#include <memory>

#include "common/process_end.hpp"
#include "ui/user_interface.hpp"

namespace zefora {

inline constexpr wchar_t kCommonControlsFile[] = L"comctl32.dll";

// The window of class "ZeforaKurulumPencere" with its status label and
// progress bar, and the two message boxes (no owner, caption
// "ZEFORA Kurulumu"). The progress window owns its main window; destroying
// it destroys the window and both controls with it. A close request asks
// `process`, which must outlive the interface, to end the process with 0.
// Each progress window loads `common_controls_file` from System32 for its bar
// and keeps it loaded until the window is gone; when it cannot be loaded, or
// lacks InitCommonControlsEx, the window goes on without a bar.
std::unique_ptr<UserInterface> make_win32_user_interface(
    ProcessEnd& process, const wchar_t* common_controls_file = kCommonControlsFile);

// Removes and dispatches every message waiting for this thread, then returns
// without waiting. A close request delivered here ends the process.
void drain_message_queue();

// The window procedure of the class: paints static controls without a
// background of their own, asks the window's ProcessEnd to end the process
// with 0 on a close request (the window stays when that call comes back) and
// passes everything else to DefWindowProcW.
LRESULT CALLBACK progress_window_procedure(HWND window, UINT message, WPARAM w_param,
                                           LPARAM l_param);

}  // namespace zefora
