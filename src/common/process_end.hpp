#pragma once

namespace zefora {

// Ends the process with `exit_code`: after a failure notice, and when the user
// asks to close the window. On a real platform it does not return; a test's
// stand-in may, and the caller then goes on as if the request had not come.
class ProcessEnd {
 public:
  virtual ~ProcessEnd() = default;
  virtual void end_process(int exit_code) = 0;
};

}  // namespace zefora
