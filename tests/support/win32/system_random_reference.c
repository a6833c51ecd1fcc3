/* A library that calls RtlGenRandom by its export name, as libsodium does when
 * it is compiled without the rename to the setup's own source: the symbol
 * check of the Windows libsodium must refuse it. */
#include <windows.h>

BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

BOOLEAN zefora_refers_to_system_random(PVOID buffer, ULONG length) {
  return SystemFunction036(buffer, length);
}
