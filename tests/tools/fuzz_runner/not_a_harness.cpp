// A program built where a harness belongs that is no libFuzzer harness: it
// ends at once with exit code 0, without running a single input.
int main() {
  return 0;
}
