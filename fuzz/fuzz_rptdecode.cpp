// rptdecode on arbitrary files: the decoder (report::DecodeReport), the
// reader's JSON check, its --pretty and --summary writers, and the flight
// page and the exports on the parsed tree (flightview). The first input
// byte picks what the rest is:
//   0: the file itself (decryption, padding, the GZip header check);
//   1: the GZip stream inside a correctly encrypted file (inflation, CRC,
//      length, bytes after the stream, UTF-8 check);
//   2: the JSON text inside a correctly compressed and encrypted file
//      (it must come back byte for byte exactly when it is UTF-8; then the
//      tool's parse and summary run on it).
// Checks: no crash or stray access; a failure carries a one-line message and
// no text; a success carries well-formed UTF-8; text that passes the check
// parses, and its --pretty form parses to the same values in the same order.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "flightview/exports.h"
#include "flightview/flight_data.h"
#include "flightview/flight_page.h"
#include "flightview/report_reader.h"
#include "fuzz_check.h"
#include "report/report_file.h"
#include "report/report_file_internal.h"
#include "report/text.h"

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
  namespace rd = fr::flightview;
  const rd::Problem checked = rd::CheckJsonText(json);
  if (!checked.ok()) {
    FUZZ_CHECK(!checked.message.empty());
    FUZZ_CHECK(checked.code == rd::kInvalidJson || checked.code == rd::kTooDeep ||
               checked.code == rd::kTooManyValues);
    return;  // the tool's exit code
  }
  NullBuffer nothing;
  std::ostream out(&nothing);
  FUZZ_CHECK(rd::WriteSummary(json, out).ok());
  std::ostringstream pretty;
  rd::WritePretty(json, pretty);
  const auto parsed = nlohmann::ordered_json::parse(json, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded());
  FUZZ_CHECK(nlohmann::ordered_json::parse(pretty.str(), nullptr, false) == parsed);

  // Whatever the tree holds, the page and the exports are whole documents.
  const rd::Flight flight = rd::ReadFlight(nlohmann::json::parse(json));
  FUZZ_CHECK(rd::HtmlPage(flight).find("</html>") != std::string::npos);
  FUZZ_CHECK(rd::GpxText(flight).find("</gpx>") != std::string::npos);
  FUZZ_CHECK(rd::KmlText(flight).find("</kml>") != std::string::npos);
  const std::string csv = rd::CsvText(flight);
  FUZZ_CHECK(csv.size() >= 2 && csv.compare(csv.size() - 2, 2, "\r\n") == 0);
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
