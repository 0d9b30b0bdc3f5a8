// The servers of the FetchText cases under Wine: a Linux process
// (loopback_http_server) started by scripts/wine-tests.sh, which names them
// in FR_HTTP_PLAIN, FR_HTTP_TLS, FR_HTTP_UNTRUSTED, FR_HTTP_REFUSED and the
// Windows path of the trusted server's certificate (PEM) in FR_HTTP_CA_FILE.
// The fetch keeps its certificate checks: for the length of the run the
// certificate is added to the current user's "Root" store of the Wine
// prefix (Wine asks nothing; Windows would ask the user) and taken out again
// at the end.
// windows.h first: wincrypt.h needs its types.
#include <windows.h>
//
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fetch_servers.h"

namespace fr::weather::test {

namespace {

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The user's own "Root" registry store: changes through the system store
// (a collection that also holds the machine's roots) do not all reach the
// registry under Wine.
HCERTSTORE OpenUserRoot() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                       L"Root");
}

class TrustedTestCertificate : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string path = FromEnvironment("FR_HTTP_CA_FILE");
    if (path.empty()) return;  // TestServers() reports it
    std::ifstream file(path, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(pem.empty()) << "cannot read " << path;
    DWORD size = 0;
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                     nullptr));
    certificate_ = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    ASSERT_NE(certificate_, nullptr) << GetLastError();
    const HCERTSTORE store = OpenUserRoot();
    ASSERT_NE(store, nullptr) << GetLastError();
    const BOOL added = CertAddCertificateContextToStore(store, certificate_,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    // Closing writes the store back: Wine keeps registry stores in memory
    // until then, and the chain check opens the store afresh.
    CertCloseStore(store, 0);
    ASSERT_TRUE(added) << error;
  }

  void TearDown() override {
    if (certificate_ == nullptr) return;
    const HCERTSTORE store = OpenUserRoot();
    if (store != nullptr) {
      // CertDeleteCertificateFromStore frees the context it is given.
      PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                        CERT_FIND_EXISTING, certificate_, nullptr);
      EXPECT_NE(found, nullptr) << "the test certificate left the store";
      if (found != nullptr) {
        EXPECT_TRUE(CertDeleteCertificateFromStore(found)) << GetLastError();
      }
      CertCloseStore(store, 0);
    }
    CertFreeCertificateContext(certificate_);
    certificate_ = nullptr;
  }

 private:
  PCCERT_CONTEXT certificate_ = nullptr;
};

// Registered before main runs; gtest owns it.
[[maybe_unused]] ::testing::Environment* const kTrusted =
    ::testing::AddGlobalTestEnvironment(new TrustedTestCertificate);

}  // namespace

bool RunsUnderWine() {
  // Wine's ntdll exports wine_get_version; Windows' does not.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// "https://127.0.0.1:<port>" -> "https://localhost:<port>": Wine's host name
// check matches the DNS names of a certificate only, not its IP addresses.
std::string ByName(std::string url) {
  const std::string numeric = "127.0.0.1";
  if (const auto at = url.find(numeric); at != std::string::npos) {
    url.replace(at, numeric.size(), "localhost");
  }
  return url;
}

const FetchServers* TestServers() {
  static const FetchServers servers{FromEnvironment("FR_HTTP_PLAIN"),
                                    ByName(FromEnvironment("FR_HTTP_TLS")),
                                    ByName(FromEnvironment("FR_HTTP_UNTRUSTED")),
                                    FromEnvironment("FR_HTTP_REFUSED"),
                                    {}};
  if (servers.plain.empty() || servers.tls.empty() || servers.untrusted.empty() ||
      servers.refused.empty() || FromEnvironment("FR_HTTP_CA_FILE").empty()) {
    ADD_FAILURE() << "the loopback servers are not named: run this program through "
                     "scripts/wine-tests.sh";
    return nullptr;
  }
  return &servers;
}

}  // namespace fr::weather::test
