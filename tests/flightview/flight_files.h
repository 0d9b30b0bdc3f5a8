// Report files for the flightview tests: made-up flights written as the
// recorder writes them, JSON texts encrypted as a report, and files that are
// not reports at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "flights/sample_flight.h"
#include "report/report_file.h"

namespace fr::flightview::testfiles {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The report of SampleFlight(seed) in `folder`; its path.
inline fs::path WriteSampleReport(const fs::path& folder, uint32_t seed, int samples = 240,
                                  testsupport::SampleFlightFacts* facts = nullptr) {
  const report::WriteResult written = report::WriteReport(
      testsupport::SampleFlight(seed, samples, facts), folder.string(), 1715688000 + seed * 3600);
  return written.ok() ? fs::path(written.path) : fs::path();
}

// `json` (any text) encrypted and compressed as a report at `path`.
inline bool WriteJsonReport(const fs::path& path, const std::string& json) {
  return report::AES_Encrypt(path.string(), json).ok();
}

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A fresh folder under the temporary folder, removed by the destructor.
class TempFolder {
 public:
  // A new folder of its own: a random name, made only if it did not exist
  // (never another run's folder, emptied or shared).
  explicit TempFolder(const std::string& name) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const uint64_t tag = (static_cast<uint64_t>(random()) << 32) ^ random();
      path_ = fs::temp_directory_path() / (name + "_" + std::to_string(tag));
      std::error_code ec;
      if (fs::create_directory(path_, ec)) return;
    }
    throw std::runtime_error("cannot make a temporary folder for " + name);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Odd reports every writer must take: the JSON text of each.
struct OddReport {
  const char* name;
  std::string json;
  std::size_t placedSamples;  // samples with a time and a position
  std::size_t timedSamples;   // samples with a time
  // Samples in the KML track, which needs a calendar time for each (a whole
  // second from 1970 to 9999); -1: the same as placedSamples.
  std::size_t kmlSamples = std::size_t(-1);
  std::size_t kml() const { return kmlSamples == std::size_t(-1) ? placedSamples : kmlSamples; }
};

inline std::vector<OddReport> OddReports() {
  const std::string markup = R"(<b onclick=\"x()\">&amp; 'quoted', \"double\"</b>]]>)";
  return {
      {"no track", R"({"start_rec":{"Acft":"C172"},"tracks":[null],"event":[null]})", 0, 0},
      {"no tracks member", R"({"start_rec":{"Acft":"C172"}})", 0, 0},
      {"one sample",
       R"({"tracks":[{"TS":1715688000,"Lat":45.7,"Lon":5.08,"AltMSL":820,"Altimeter":810,"ias":0}],)"
       R"("touch_down":{"TS":1715688000,"RadioAlt":0,"Vario":-120,"ias":60}})",
       1, 1},
      {"a sample at 0/0",
       R"({"tracks":[{"TS":1715688000,"Lat":0,"Lon":0,"AltMSL":0,"Altimeter":0,"ias":0},)"
       R"({"TS":1715688002,"Lat":0.001,"Lon":-0.001,"AltMSL":10,"Altimeter":10,"ias":40}],)"
       R"("event":[{"TS":1715688001,"event":"Null island"}]})",
       2, 2},
      {"texts with markup",
       R"({"start_rec":{"Acft":")" + markup + R"(","Clk_simu_Z":")" + markup +
           R"("},)"
           R"("tracks":[{"TS":1715688000,"Lat":45.7,"Lon":5.08,"AltMSL":820,"Altimeter":810,"ias":0},)"
           R"({"TS":1715688002,"Lat":45.71,"Lon":5.09,"AltMSL":900,"Altimeter":890,"ias":80}],)"
           R"("event":[{"TS":1715688002,"event":")" +
           markup + R"("},{"TS":1715688002,"event":"=cmd|' /C calc'!A0"}]})",
       2, 2},
      {"positions missing and out of range, times missing, the 180th meridian",
       R"({"tracks":[{"TS":1715688000,"Lat":95,"Lon":5},{"Lat":1,"Lon":2},)"
       R"({"TS":1715688004,"Lat":10,"Lon":179.99999999},{"TS":1715688006,"Lat":10,"Lon":-180},)"
       R"({"TS":1715688008,"Lat":null,"Lon":3,"AltMSL":"high"}]})",
       2, 4},
      {"numbers far out of range",
       R"({"tracks":[{"TS":1715688000,"Lat":-90,"Lon":-180,"AltMSL":1e300,"Altimeter":-1e308,"ias":1.7e308},)"
       R"({"TS":1715688001,"Lat":90,"Lon":179.9,"AltMSL":-1e300,"ias":-5e-324}],)"
       R"("touch_down":{"TS":1715688001,"Vario":-1e308,"ias":1e308,"RadioAlt":0}})",
       2, 2},
      {"times outside the calendar",
       R"({"tracks":[{"TS":-5,"Lat":1,"Lon":1},{"TS":1e15,"Lat":2,"Lon":2},{"TS":1.5,"Lat":3,"Lon":3}]})",
       3, 3, 0},
      {"not an object", R"([1,2,3])", 0, 0},
  };
}

}  // namespace fr::flightview::testfiles
