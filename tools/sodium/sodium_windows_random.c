/* libsodium asks the system for random bytes through RtlGenRandom, which
 * lives in advapi32. The setup imports only the system DLLs it needs itself,
 * so the Windows build of libsodium is compiled with RtlGenRandom renamed to
 * this function, which takes the bytes from the C runtime's rand_s: the same
 * system generator, reached through msvcrt. If the C runtime lacks rand_s
 * there are no random bytes at all (libsodium then stops the program), never
 * weak ones. */
#include <string.h>
#include <windows.h>

typedef int(__cdecl* RandS)(unsigned int*);

BOOLEAN NTAPI zefora_sodium_system_random(PVOID buffer, ULONG length) {
  static RandS rand_s_function;
  if (rand_s_function == NULL) {
    HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    FARPROC found = runtime != NULL ? GetProcAddress(runtime, "rand_s") : NULL;
    if (found == NULL)
      return FALSE;
    rand_s_function = (RandS)(void (*)(void))found;
  }
  unsigned char* out = (unsigned char*)buffer;
  while (length > 0) {
    unsigned int value;
    if (rand_s_function(&value) != 0)
      return FALSE;
    const ULONG count = length < sizeof value ? length : (ULONG)sizeof value;
    memcpy(out, &value, count);
    out += count;
    length -= count;
  }
  return TRUE;
}
