// A Windows GUI program that imports nothing at all: no runtime, no start
// files, an entry of its own. It is never run; the executable check must
// refuse it, because an empty import list leaves it nothing to check.
extern "C" void no_imports_entry() {
  for (;;) {
  }
}
