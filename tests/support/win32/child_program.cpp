/*
 * Wraps a Windows process from start to cleanup: the constructor launches it and keeps its
 * handles, wait() queries it, and the destructor ends and releases it.
 */
#include "support/win32/child_program.hpp"

#include <stdexcept>

#include "support/win32/scratch_folder.hpp"

namespace zefora::testing_support {

namespace {

// Quoted for CommandLineToArgvW; the arguments of these tests hold no quotes.
std::wstring command_line(const std::string& program, const std::vector<std::string>& arguments) {
  // The quotes keep a path with spaces in one piece, since CreateProcessW gets no separate
  // application name and takes the program from this line.
  std::wstring line = L"\"" + wide_path(program) + L"\"";
  for (const std::string& argument : arguments)
    line += L" \"" + wide_path(argument) + L"\"";
  return line;
}

}  // namespace

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& arguments) {
  // CreateProcessW may write into its command line, so it needs a mutable buffer.
  std::wstring line = command_line(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process_)) {
    throw std::runtime_error("CreateProcessW failed for " + program + ": " +
                             std::to_string(GetLastError()));
  }
}

ChildProgram::~ChildProgram() {
  if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.hProcess, 255);
    // TerminateProcess only starts the ending, so the destructor waits up to ten seconds for it to
    // finish.
    WaitForSingleObject(process_.hProcess, 10000);
  }
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

std::optional<DWORD> ChildProgram::wait(DWORD milliseconds) {
  // The handle stays open, so wait() can be called again after a timeout or an exit.
  if (WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_.hProcess, &code))
    return std::nullopt;
  return code;
}

}  // namespace zefora::testing_support
