// Trusts a test CA inside the Wine prefix the tests run in: adds the DER
// certificate file given as the only argument to the prefix's machine-wide
// root store. It writes only to that store (the prefix's registry), never to
// the certificate store of the machine running Wine.
//
//   trust_test_ca.exe ca.der      exit 0 and "trusted" on stdout, 1 on failure

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_test_ca.exe CERTIFICATE.der\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) {
    std::fputs("trust_test_ca: cannot read the certificate file\n", stderr);
    return 1;
  }
  if (der.empty()) {
    std::fputs("trust_test_ca: the certificate file is empty or missing\n", stderr);
    return 1;
  }

  // The machine store, not the user's: adding to the user's root store asks
  // for a confirmation on Windows, and the prefix's machine store is writable
  // by the prefix's only user.
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "trust_test_ca: CertOpenStore failed with %lu\n", GetLastError());
    return 1;
  }
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                      static_cast<DWORD>(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "trust_test_ca: CertAddEncodedCertificateToStore failed with %lu\n",
                 error);
    return 1;
  }
  std::puts("trusted");
  return 0;
}
