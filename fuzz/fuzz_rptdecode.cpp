// rptdecode on arbitrary files: the decoder (report::DecodeReport), the
// nlohmann parse the tool does and its --summary printing. The first input
// byte picks what the rest is:
//   0: the file itself (decryption, padding, the GZip header check);
//   1: the GZip stream inside a correctly encrypted file (inflation, CRC,
//      length, bytes after the stream, UTF-8 check);
//   2: the JSON text inside a correctly compressed and encrypted file
//      (it must come back byte for byte exactly when it is UTF-8; then the
//      tool's parse and summary run on it).
// Checks: no crash or stray access; a failure carries a one-line message and
// no text; a success carries well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "report/report_file.h"
#include "report/report_file_internal.h"
#include "report/text.h"

// The tool's own code, with its entry point renamed, so that its summary
// printer runs here exactly as in the program.
#define main rptdecode_main
#include "../tools/rptdecode/main.cpp"
#undef main

namespace {

class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kIv = "fedcba9876543210";

void CheckResult(const fr::report::DecodeResult& r) {
  if (r.code == fr::report::DecodeError::None) {
    FUZZ_CHECK(r.message.empty());
    FUZZ_CHECK(fr::report::IsValidUtf8(r.json));
  } else {
    FUZZ_CHECK(r.json.empty());
    FUZZ_CHECK(!r.message.empty());
    FUZZ_CHECK(r.message.find('\n') == std::string::npos);
  }
}

void ParseAndSummarise(const std::string& json) {
  nlohmann::json parsed;
  std::string problem;
  if (!ParseJson(json, &parsed, &problem)) {
    FUZZ_CHECK(!problem.empty());
    return;  // exit code 10 in the tool
  }
  NullBuffer nothing;
  std::ostream out(&nothing);
  PrintSummary(out, parsed);
  (void)parsed.dump(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const fr::report::DecodeResult r = fr::report::DecodeReport(rest);
      CheckResult(r);
      if (r.code == fr::report::DecodeError::None) ParseAndSummarise(r.json);
      break;
    }
    case 1: {
      const auto file = fr::report::internal::Aes256CbcEncrypt(kKey, kIv, rest, true);
      FUZZ_CHECK(file.has_value());
      const fr::report::DecodeResult r =
          fr::report::internal::DecodeReportWithKey(*file, kKey, kIv);
      CheckResult(r);
      if (r.code == fr::report::DecodeError::None) ParseAndSummarise(r.json);
      break;
    }
    default: {
      const auto gzip = fr::report::internal::GzipCompress(rest);
      FUZZ_CHECK(gzip.has_value());
      const auto file = fr::report::internal::Aes256CbcEncrypt(kKey, kIv, *gzip, true);
      FUZZ_CHECK(file.has_value());
      const fr::report::DecodeResult r =
          fr::report::internal::DecodeReportWithKey(*file, kKey, kIv);
      CheckResult(r);
      if (fr::report::IsValidUtf8(rest)) {
        FUZZ_CHECK(r.code == fr::report::DecodeError::None);
        FUZZ_CHECK(r.json == rest);
        ParseAndSummarise(r.json);
      } else {
        FUZZ_CHECK(r.code == fr::report::DecodeError::NotUtf8);
      }
      break;
    }
  }
  return 0;
}
