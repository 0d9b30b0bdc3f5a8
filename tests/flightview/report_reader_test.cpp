// rptdecode against crafted reports: caps on the file, the text, the
// nesting and the number of values; peak memory; the streamed --pretty
// writer; escaped control characters in --summary; running out of memory.
// The crafted reports are written with the program's own writer
// (report::AES_Encrypt), so they decrypt and decompress like real ones.
#include "flightview/report_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/cipher.h"
#include "report/json.h"
#include "report/record.h"
#include "report/report_file.h"

// Allocations above this size fail with std::bad_alloc while it is set; the
// address sanitizer would end the program instead of throwing, so the test
// binary supplies its own operator new.
static std::atomic<std::size_t> g_fail_above{0};

// malloc and free pair up here; the compiler cannot see that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  const std::size_t limit = g_fail_above.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

namespace fs = std::filesystem;
namespace rd = fr::flightview;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// n levels of arrays, one inside the other.
std::string Nested(std::size_t n) {
  return std::string(n, '[') + std::string(n, ']');
}

// An array of n empty objects: three bytes of text per value, the costliest
// text for a parsed tree.
std::string EmptyObjects(std::size_t n) {
  std::string text = "[";
  text.reserve(3 * n + 2);
  for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "{}" : ",{}";
  return text + "]";
}

JSON::Json_record SampleRecord() {
  JSON::Json_record record = JSON::NewFlightRecord();
  record.start_rec->Clk_simu_Z = "5 Jan. 2024 0930Z";
  record.start_rec->Acft = "Airbus A320 – Météo";
  record.take_off->Metar.emplace();
  record.take_off->Metar->push_back(JSON::Json_metar{"LFPG 050930Z 27010KT\nsecond line"});
  int32_t events = 0;
  record_event(record, events, 1704446000, "Engine 1 started");
  int32_t tracks = 1;
  for (int i = 0; i < 3; ++i) {
    JSON::Json_track& t = AppendTrack(record, tracks);
    t.TS = 1704446100 + 2 * i;
    t.Lat = 49.0097 + i * 0.0011;
  }
  return record;
}

class RptdecodeCaps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "rptdecode.XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A report whose JSON text is `text`, written by the program's writer.
  fs::path Report(const std::string& name, std::string_view text) {
    const fs::path path = dir_ / name;
    const fr::report::WriteResult r = fr::report::AES_Encrypt(path.string(), text);
    EXPECT_TRUE(r.ok()) << r.message;
    return path;
  }

  struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
    long peak_kib = 0;  // the tool's own peak resident set
  };

  // Runs the tool itself (no shell, so its peak memory is its own).
  Outcome Run(const std::vector<std::string>& args) {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(RPTDECODE_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Freed memory is handed back at once, so that the resident set shows
    // what the tool holds rather than the sanitizer's quarantine.
    std::vector<std::string> env_text{"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=1"};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    const int rc = posix_spawn(&pid, RPTDECODE_PATH, &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return o;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return o;
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    o.peak_kib = usage.ru_maxrss;
    return o;
  }

  fs::path dir_;
};

TEST_F(RptdecodeCaps, EachCapHasItsLineAndExitCode) {
  // Over 8 MiB: refused from its size, before anything is decoded.
  const fs::path big = dir_ / "big.rpt";
  std::ofstream(big, std::ios::binary) << std::string(rd::kMaxFileBytes + 16, '\0');

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {"a directory", {dir_.string()}, rd::kUnreadable, "is a directory"},
      {"a file over the cap", {big.string()}, rd::kFileTooLarge, "larger than any report"},
      // 64 MiB + 1 of blanks compress to a 64 KiB file.
      {"a text over the cap",
       {Report("bomb.rpt", std::string(rd::kMaxTextBytes + 1, ' ')).string()},
       rd::kTextTooLarge,
       "decompressed text is larger than any report (the limit is 67108864 bytes)"},
      {"200,000 levels of arrays",
       {Report("deep.rpt", Nested(200000)).string()},
       rd::kTooDeep,
       "nested more than 64 levels"},
      {"200,000 levels of arrays, indented",
       {"--pretty", (dir_ / "deep.rpt").string()},
       rd::kTooDeep,
       "nested more than 64 levels"},
      {"one more value than allowed",
       {"--summary", Report("many.rpt", EmptyObjects(rd::kMaxValues)).string()},
       rd::kTooManyValues,
       "more than 4000000 JSON values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Run(c.args);
    const std::string err = o.err.substr(0, 1000);
    EXPECT_EQ(o.exit_code, c.exit_code) << err;
    EXPECT_TRUE(o.out.empty()) << o.out.size() << " bytes on standard output";
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << err;
  }

  // Right at the caps the text is still read.
  const std::string deepest = Nested(rd::kMaxDepth);
  const Outcome o = Run({"--pretty", Report("deepest.rpt", deepest).string()});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(nlohmann::json::parse(o.out), nlohmann::json::parse(deepest));
}

std::string HexBytes(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// A 0.6 MB file whose GZip stream inflates to 600 MiB of blanks: the
// decoder stops inflating at the 64 MiB cap instead of holding the whole text
// (it used to reach its own 512 MiB limit first, a peak of about 620 MB).
TEST_F(RptdecodeCaps, AReportThatInflatesFarPastTheCapIsStoppedAtTheCap) {
  // The stream is deflated in 1 MiB pieces, so the test never holds the text.
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string blanks(std::size_t{1} << 20, ' ');
  std::string gz;
  std::vector<unsigned char> out(std::size_t{1} << 16);
  for (int piece = 0; piece <= 600; ++piece) {
    const bool last = piece == 600;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blanks.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(blanks.size());
    int rc = Z_OK;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      gz.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  const std::optional<std::string> file = fr::report::EncryptAes256Cbc(
      HexBytes("fa8e3bd06382cc8d80ccf33d5c9df5d7cb2df52be2e8609aa73f83d9259a43ca"),
      HexBytes("7c9fc29321d065aa1e8ff5f5055e0562"), gz, fr::report::CipherPadding::Pkcs7);
  ASSERT_TRUE(file.has_value());
  const fs::path path = dir_ / "far.rpt";
  std::ofstream(path, std::ios::binary) << *file;

  const Outcome o = Run({path.string()});
  EXPECT_EQ(o.exit_code, rd::kTextTooLarge) << o.err;
  EXPECT_NE(o.err.find("larger than any report"), std::string::npos) << o.err;
  // Four times the cap leaves room for the sanitizers' own overhead.
  EXPECT_LT(o.peak_kib, static_cast<long>(4 * rd::kMaxTextBytes / 1024))
      << "peak " << o.peak_kib << " KiB for a " << file->size() << "-byte file";
}

TEST_F(RptdecodeCaps, PeakMemoryStaysASmallMultipleOfTheText) {
  // 3,999,999 empty objects: 12 MB of text within every cap, which a parsed
  // tree would turn into about 400 MB.
  // Built in a child process: a spawned program starts with the spawning
  // process's peak as its own (Linux carries it across exec), so this one's
  // must stay small.
  const fs::path path = dir_ / "objects.rpt";
  const std::size_t values = rd::kMaxValues - 1;
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    const fr::report::WriteResult r = fr::report::AES_Encrypt(path.string(), EmptyObjects(values));
    _exit(r.ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const long text_kib = static_cast<long>((3 * values + 1) / 1024);
  for (const char* mode : {"", "--pretty", "--summary"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args;
    if (*mode != '\0') args.emplace_back(mode);
    args.push_back(path.string());
    const Outcome o = Run(args);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    ASSERT_FALSE(o.out.empty());
    // The text, the decoder's buffers and the sanitizer's own share.
    EXPECT_LT(o.peak_kib, 6 * text_kib + 64 * 1024) << "text " << text_kib << " KiB";
  }
}

TEST(RptdecodePretty, ReindentsTokenByTokenLikeAnOrderedDump) {
  const std::string texts[] = {
      "{}",
      "[]",
      "0",
      "\"text\"",
      " { \"b\" : [ 1 , { } , [ ] , \"x,:{[\\\"]}\" ] , \"a\" :\n{\"c\":null,\"d\":true} } ",
      "[[[[1.5e3,-0,\"\\u00e9\\n\"]]],{\"\":{\"\":[]}}]",
      fr::report::ToJson(SampleRecord()),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::ostringstream out;
    rd::WritePretty(text, out);
    // nlohmann's ordered tree keeps the stored member order; its numbers are
    // rewritten, so they are compared as values.
    const auto expected = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(nlohmann::ordered_json::parse(out.str()), expected);
    if (text.find("1.5e3") == std::string::npos) {
      EXPECT_EQ(out.str(), expected.dump(2) + "\n");
    }
  }
}

TEST_F(RptdecodeCaps, SummaryEscapesControlCharacters) {
  JSON::Json_record record = SampleRecord();
  record.start_rec->Acft = "A320\x1b]0;owned\x07\x1b[2J";
  record.take_off->Metar->front()->RawText =
      "LFPG \xc2\x9b"
      "31m\x7f";
  int32_t events = 1;
  record_event(record, events, 1704446001, "flaps\x1b[8m hidden");
  const fs::path path = Report("controls.rpt", fr::report::ToJson(record));

  const Outcome o = Run({"--summary", path.string()});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  for (const char bad : {'\x1b', '\x07', '\x7f'}) {
    EXPECT_EQ(o.out.find(bad), std::string::npos) << static_cast<int>(bad) << " in\n" << o.out;
  }
  EXPECT_EQ(o.out.find("\xc2\x9b"), std::string::npos) << o.out;
  const char* expected[] = {
      "aircraft A320\\x1b]0;owned\\x07\\x1b[2J, recorder",
      "  METAR: LFPG \\u009b31m\\x7f\n",
      "  1704446001  flaps\\x1b[8m hidden\n",
      "Start: 5 Jan. 2024 0930Z",
  };
  for (const char* line : expected) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n--- in ---\n" << o.out;
  }
  // Texts without control characters are untouched, the UTF-8 ones too.
  EXPECT_EQ(rd::EscapeControls("Météo – 27010KT"), "Météo – 27010KT");
}

TEST_F(RptdecodeCaps, RunningOutOfMemoryIsAProblemNotACrash) {
  // One report per place that takes memory in proportion to its input: the
  // file read (2 MiB of incompressible text) and the decoder's buffer
  // (4 MiB of text in a small file).
  std::string noise = "\"";
  std::uint32_t x = 12345;
  while (noise.size() < (std::size_t{2} << 20)) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>('a' + (x >> 16) % 26);
  }
  noise += '"';
  const fs::path noisy = Report("noise.rpt", noise);
  ASSERT_GT(fs::file_size(noisy), std::uintmax_t{1} << 20);
  const fs::path blank = Report("blank.rpt", "[" + std::string(std::size_t{4} << 20, ' ') + "]");

  for (const fs::path& path : {noisy, blank}) {
    SCOPED_TRACE(path.filename().string());
    g_fail_above = std::size_t{1} << 20;
    const rd::ReportText text = rd::ReadReportText(path.string());
    const rd::ReportTree tree = rd::ReadReportJson(path.string());
    g_fail_above = 0;
    EXPECT_EQ(text.problem.code, rd::kOutOfMemory) << text.problem.message;
    EXPECT_EQ(tree.problem.code, rd::kOutOfMemory) << tree.problem.message;
    EXPECT_TRUE(text.json.empty());
    // With memory to spare both read.
    EXPECT_TRUE(rd::ReadReportText(path.string()).problem.ok());
  }
}

TEST_F(RptdecodeCaps, ReadReportJsonGivesTheTreeWithinTheCaps) {
  const JSON::Json_record record = SampleRecord();
  const std::string json = fr::report::ToJson(record);
  const rd::ReportTree tree = rd::ReadReportJson(Report("sample.rpt", json).string());
  ASSERT_TRUE(tree.problem.ok()) << tree.problem.message;
  EXPECT_EQ(tree.json, nlohmann::json::parse(json));

  const rd::ReportTree deep =
      rd::ReadReportJson(Report("deep.rpt", Nested(rd::kMaxDepth + 1)).string());
  EXPECT_EQ(deep.problem.code, rd::kTooDeep);
  EXPECT_TRUE(deep.json.is_null());
}

}  // namespace
