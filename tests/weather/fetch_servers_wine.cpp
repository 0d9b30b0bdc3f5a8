// The servers of the FetchText cases under Wine: a Linux process
// (loopback_http_server) started by scripts/wine-tests.sh, which names them
// in FR_HTTP_PLAIN, FR_HTTP_TLS, FR_HTTP_UNTRUSTED, FR_HTTP_REFUSED and the
// Windows path of the trusted server's certificate (PEM) in FR_HTTP_CA_FILE.
// The fetch keeps its certificate checks: for the length of the run the
// certificate is added to the current user's "Root" store of the Wine
// prefix (Wine asks nothing; Windows would ask the user) and taken out again
// at the end.
#include <windows.h>
#include <wincrypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fetch_servers.h"

namespace fr::weather::test {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class TrustedTestCertificate : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string path = Environment("FR_HTTP_CA_FILE");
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
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(store_, nullptr) << GetLastError();
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added_))
        << GetLastError();
  }

  void TearDown() override {
    // CertDeleteCertificateFromStore frees the context, also on failure.
    if (added_ != nullptr) EXPECT_TRUE(CertDeleteCertificateFromStore(added_)) << GetLastError();
    added_ = nullptr;
    if (store_ != nullptr) CertCloseStore(store_, 0);
    store_ = nullptr;
  }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

// Registered before main runs; gtest owns it.
[[maybe_unused]] ::testing::Environment* const kTrusted =
    ::testing::AddGlobalTestEnvironment(new TrustedTestCertificate);

}  // namespace

const FetchServers* TestServers() {
  static const FetchServers servers{Environment("FR_HTTP_PLAIN"), Environment("FR_HTTP_TLS"),
                                    Environment("FR_HTTP_UNTRUSTED"),
                                    Environment("FR_HTTP_REFUSED"), {}};
  if (servers.plain.empty() || servers.tls.empty() || servers.untrusted.empty() ||
      servers.refused.empty() || Environment("FR_HTTP_CA_FILE").empty()) {
    ADD_FAILURE() << "the loopback servers are not named: run this program through "
                     "scripts/wine-tests.sh";
    return nullptr;
  }
  return &servers;
}

}  // namespace fr::weather::test
