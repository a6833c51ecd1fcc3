#pragma once

namespace zefora {

// Makes the standard streams safe to write to, first thing in the program:
// opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so that
// no file or socket opened later takes its number and receives what is meant
// for the terminal; and ignores SIGPIPE, so that a write to a pipe whose
// reader has gone fails (EPIPE) instead of ending the process. A started
// program gets the default disposition back from the launcher. Gives false
// when a closed descriptor could not be filled (or SIGPIPE not ignored): the
// program must then not go on, since anything it opened could take that
// descriptor.
bool prepare_standard_streams();

}  // namespace zefora
