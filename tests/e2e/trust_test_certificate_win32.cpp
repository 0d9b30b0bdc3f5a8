// trust-test-certificate.exe FILE: makes the current Windows user trust the
// tests' self-signed loopback certificate (FILE, PEM or DER) by adding it to
// the user's "ROOT" certificate store, so that the program's certificate
// checks, which stay on, accept the loopback METAR service. Earlier test
// certificates of the same subject are removed first, so repeated runs in
// one Wine prefix leave one. Test-only: run it in a test Wine prefix, never
// on a pilot's machine.
//
// Checks that a certificate chain built for it now ends in a trusted root,
// prints "trusted: SUBJECT" and exits 0, or prints the failing call and its
// error code and exits 1 (2 for a usage error).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "trust-test-certificate: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

// The DER bytes of a PEM or DER certificate file.
std::vector<BYTE> ReadCertificate(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("-----BEGIN") == std::string::npos) return {text.begin(), text.end()};
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                            CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                            CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust-test-certificate FILE\n");
    return 2;
  }
  const std::vector<BYTE> der = ReadCertificate(argv[1]);
  if (der.empty()) {
    std::fprintf(stderr, "trust-test-certificate: no certificate in %s\n", argv[1]);
    return 1;
  }
  PCCERT_CONTEXT added =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (added == nullptr) return Fail("CertCreateCertificateContext");

  // The user's own "Root" registry store (not the system collection, which
  // also holds the machine's roots): first the earlier certificates of the
  // same subject go (each run makes a new key), then the new one is added.
  // A registry store writes its changes when it is closed, so each step
  // closes it.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return Fail("CertOpenStore");
  std::vector<PCCERT_CONTEXT> earlier;
  for (PCCERT_CONTEXT found = nullptr;;) {
    found = CertEnumCertificatesInStore(store, found);
    if (found == nullptr) break;
    if (CertCompareCertificateName(X509_ASN_ENCODING, &found->pCertInfo->Subject,
                                   &added->pCertInfo->Subject)) {
      earlier.push_back(CertDuplicateCertificateContext(found));
    }
  }
  for (PCCERT_CONTEXT old : earlier) {
    if (!CertDeleteCertificateFromStore(old)) return Fail("CertDeleteCertificateFromStore");
  }
  if (!CertCloseStore(store, 0)) return Fail("CertCloseStore");

  store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                        L"Root");
  if (store == nullptr) return Fail("CertOpenStore");
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW,
                                        nullptr)) {
    return Fail("CertAddEncodedCertificateToStore");
  }
  if (!CertCloseStore(store, 0)) return Fail("CertCloseStore");

  // What a TLS client's check will find: a chain that ends in a trusted root.
  CERT_CHAIN_PARA chainPara = {};
  chainPara.cbSize = sizeof chainPara;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, added, nullptr, nullptr, &chainPara, 0, nullptr, &chain)) {
    return Fail("CertGetCertificateChain");
  }
  const DWORD trust = chain->TrustStatus.dwErrorStatus;
  CertFreeCertificateChain(chain);
  if ((trust & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
    std::fprintf(
        stderr, "trust-test-certificate: added, but its chain is still untrusted (0x%lx)\n", trust);
    return 1;
  }
  char subject[256] = {};
  CertNameToStrA(X509_ASN_ENCODING, &added->pCertInfo->Subject, CERT_X500_NAME_STR, subject,
                 sizeof subject);
  std::printf("trusted: %s\n", subject);
  CertFreeCertificateContext(added);
  return 0;
}
