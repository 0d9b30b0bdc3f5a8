// The report file: name, content layout, key, atomic write and failures,
// cross-checked with the real openssl and gzip programs, and the rptdecode
// tool's error classes.
#include "report/report_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/json.h"
#include "report/record.h"
#include "report/report_file_internal.h"

namespace fs = std::filesystem;
using fr::report::DecodeError;
using fr::report::WriteError;
namespace internal = fr::report::internal;

namespace {

// The key and IV as docs/report-format.md states them; the tests below prove
// that the program really uses these.
constexpr const char* kKeyHex = "fa8e3bd06382cc8d80ccf33d5c9df5d7cb2df52be2e8609aa73f83d9259a43ca";
// Both hex strings pass through FromHex, giving 32 key bytes and 16 IV bytes.
constexpr const char* kIvHex = "7c9fc29321d065aa1e8ff5f5055e0562";

// The tick whose UTC file name is 20240105090703.rpt, as the first name case below asserts.
constexpr int64_t kTick20240105090703 = 1704445623;

// Converts two hex digits per step. An odd trailing digit is dropped because the loop needs i + 1
// < size, and a non-hex pair makes std::stoi throw.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Reads the file as raw bytes. A missing file gives an empty string, because the failed stream
// yields no characters.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so shorter bytes fully replace a longer old file.
void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Only file names are collected, into a set, so comparisons ignore directory order.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Exit code of a shell command, -1 when it did not exit normally.
int RunShell(const std::string& command) {
  // std::system returns -1 when no shell could be started. Otherwise the wait status is decoded,
  // and a signal-killed command also maps to -1.
  const int status = std::system(command.c_str());
  return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep a path containing spaces as one shell word.
std::string Quote(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A record like a short real flight, with the texts that need care: a
// non-ASCII title, a METAR with a line break, a quotation mark.
JSON::Json_record SampleRecord(int tracks = 5) {
  JSON::Json_record record = JSON::NewFlightRecord();
  record.start_rec->Clk_simu_Z = "5 Jan. 2024 0930Z";
  record.start_rec->Acft = "Airbus A320 \"Neo\" – Météo France";
  record.start_rec->Duzorav = "V1.3";
  record.take_off->Metar.emplace();
  record.take_off->Metar->push_back(
      JSON::Json_metar{"LFPG 050930Z 27010KT 9999 FEW030 08/03 Q1013\n"});
  record.take_off->QNH = 1013;
  // The event counter starts at 0 and the track counter at 1, matching the placeholders
  // NewFlightRecord leaves, as the record tests show.
  int32_t events = 0;
  record_event(record, events, 1704446000, "Engine 1 started");
  record_event(record, events, 1704446000, "Parking brake released");
  int32_t track_count = 1;
  for (int i = 0; i < tracks; ++i) {
    JSON::Json_track& t = AppendTrack(record, track_count);
    // TS steps by 2, so five samples run from 1704446100 to 1704446108, the range the summary test
    // expects.
    t.TS = 1704446100 + 2 * i;
    t.Lat = 49.0097 + i * 0.0011;
    t.Lon = -1.3675 + i * 0.0013;
    t.AltMSL = 392 + 40 * i;
    t.ias = 150 + i;
    t.baro = 1013;
  }
  record.end_rec->FL100SpdMax = 262;
  return record;
}

class ReportFileTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in the string's own buffer and creates a folder only the owner can
  // use, so each test gets a fresh, unique dir_.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "rptfile.XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    // Owner permissions are added back before removal so remove_all can enter every subfolder. The
    // error_code overloads keep teardown from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // A valid report file of `record` written by the program; its path.
  fs::path WriteSample(const JSON::Json_record& record, const std::string& sub = "out") {
    // The fixed tick makes every sample file 20240105090703.rpt. EXPECT is used because ASSERT
    // cannot return from a function that returns a value.
    const fr::report::WriteResult r =
        fr::report::WriteReport(record, (dir_ / sub).string(), kTick20240105090703);
    EXPECT_TRUE(r.ok()) << r.message;
    return r.path;
  }

  fs::path dir_;
};

// ---- encryption core ------------------------------------------------------------

TEST(ReportCipher, Aes256CbcKnownAnswerFromSp800_38A) {
  // NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt and F.2.6 CBC-AES256.Decrypt.
  const std::string key =
      FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  // The four plaintext blocks total 64 bytes, a multiple of 16, so unpadded mode can encrypt them
  // as they are.
  const std::string iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const std::string plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher = FromHex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

  EXPECT_EQ(internal::Aes256CbcEncrypt(key, iv, plain, false), cipher);
  EXPECT_EQ(internal::Aes256CbcDecrypt(key, iv, cipher, false), plain);

  // With PKCS#7 the same four blocks come first, then one whole padding block.
  const std::optional<std::string> padded = internal::Aes256CbcEncrypt(key, iv, plain, true);
  ASSERT_TRUE(padded);
  // 64 bytes that are already block-aligned still get a full 16-byte padding block, giving 80
  // bytes.
  ASSERT_EQ(padded->size(), 80u);
  EXPECT_EQ(padded->substr(0, 64), cipher);
  EXPECT_EQ(internal::Aes256CbcDecrypt(key, iv, *padded, true), plain);
  // Decrypting without padding removal exposes the padding block itself: sixteen bytes each equal
  // to 16.
  const std::optional<std::string> raw = internal::Aes256CbcDecrypt(key, iv, *padded, false);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->substr(64), std::string(16, '\x10'));

  // Wrong sizes are refused, not truncated or read past.
  EXPECT_FALSE(internal::Aes256CbcEncrypt(key.substr(0, 16), iv, plain, true));
  EXPECT_FALSE(internal::Aes256CbcEncrypt(key, iv.substr(0, 8), plain, true));
  EXPECT_FALSE(internal::Aes256CbcEncrypt(key, iv, plain.substr(0, 20), false));
}

// ---- file name ----------------------------------------------------------------------

TEST(ReportFileName, UtcFieldsWithTwoDigits) {
  struct Case {
    int64_t tick;
    const char* name;
  };
  // Each tick is formatted as UTC year, month, day, hour, minute and second with zero-padded
  // two-digit fields; negative ticks fall before 1970.
  const Case cases[] = {
      {kTick20240105090703, "20240105090703.rpt"},  // single-digit month, day, hour, minute, s
      {1728129600, "20241005120000.rpt"},           // two-digit month, zero minute and second
      {981173106, "20010203040506.rpt"},
      {0, "19700101000000.rpt"},
      {1704067199, "20231231235959.rpt"},
      {1709201472, "20240229101112.rpt"},  // leap day
      {2147483648, "20380119031408.rpt"},  // past 32-bit time
      {-1, "19691231235959.rpt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(fr::report::ReportFileName(c.tick), c.name);
  }
}

// The name is computed while TZ is changed, and TZ is restored before the expectation, so a
// failure cannot leave other tests running in another zone.
TEST(ReportFileName, IgnoresTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: another calendar day
  tzset();
  const std::string name = fr::report::ReportFileName(kTick20240105090703);
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(name, "20240105090703.rpt");
}

// ---- content ------------------------------------------------------------------------

TEST_F(ReportFileTest, RoundTripThroughDecodeReport) {
  const JSON::Json_record record = SampleRecord();
  const fs::path path = WriteSample(record);
  EXPECT_EQ(path, dir_ / "out" / "20240105090703.rpt");

  const std::string bytes = ReadFile(path);
  const fr::report::DecodeResult decoded = fr::report::DecodeReport(bytes);
  ASSERT_EQ(decoded.code, DecodeError::None) << decoded.message;
  // The decoded text must equal ToJson of the record byte for byte, not merely parse to the same
  // value.
  EXPECT_EQ(decoded.json, fr::report::ToJson(record));
  // Only the report in the folder: no temporary file left behind.
  EXPECT_EQ(Entries(dir_ / "out"), std::set<std::string>{"20240105090703.rpt"});
}

// About 200 KB of repeated "null," must compress to under one percent, which the size check below
// asserts.
TEST_F(ReportFileTest, RoundTripOfTextThatCompressesAThousandfold) {
  // The reader must grow its buffer far beyond its first guess.
  std::string json = "{\"event\":[";
  for (int i = 0; i < 40000; ++i) json += "null,";
  json += "null]}";
  const fs::path path = dir_ / "big.rpt";
  // AES_Encrypt takes raw text and a full path, bypassing the record and the file name, so any
  // string can be the payload.
  ASSERT_TRUE(fr::report::AES_Encrypt(path.string(), json).ok());
  const std::string bytes = ReadFile(path);
  EXPECT_LT(bytes.size() * 100, json.size());
  const fr::report::DecodeResult decoded = fr::report::DecodeReport(bytes);
  ASSERT_EQ(decoded.code, DecodeError::None) << decoded.message;
  EXPECT_EQ(decoded.json, json);
}

TEST_F(ReportFileTest, StandardOpensslAndGzipReadTheReport) {
  const JSON::Json_record record = SampleRecord(50);
  const fs::path path = WriteSample(record);
  const fs::path gz = dir_ / "plain.gz";
  const fs::path text = dir_ / "plain.json";

  // With -K and -iv, openssl uses the hex key and IV directly with no password derivation and
  // strips PKCS#7 padding. Success means the file is plain AES-256-CBC over a standard GZip
  // stream.
  ASSERT_EQ(RunShell(std::string("openssl enc -d -aes-256-cbc -K ") + kKeyHex + " -iv " + kIvHex +
                     " -in " + Quote(path) + " -out " + Quote(gz)),
            0);
  ASSERT_EQ(RunShell("gzip -dc < " + Quote(gz) + " > " + Quote(text)), 0);
  EXPECT_EQ(ReadFile(text), fr::report::ToJson(record));

  // The file is ciphertext only: no GZip magic or JSON at the start.
  const std::string bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_NE(bytes.substr(0, 2), "\x1f\x8b");
  EXPECT_NE(bytes[0], '{');
}

TEST_F(ReportFileTest, AnotherKeyCannotReadTheReport) {
  const fs::path path = WriteSample(SampleRecord());
  const std::string bytes = ReadFile(path);

  std::string other_key = FromHex(kKeyHex);
  // Flips the lowest bit of the last key byte; a single-bit change must already be detected as a
  // wrong key.
  other_key[31] = static_cast<char>(other_key[31] ^ 0x01);
  const fr::report::DecodeResult decoded =
      internal::DecodeReportWithKey(bytes, other_key, FromHex(kIvHex));
  EXPECT_EQ(decoded.code, DecodeError::WrongKey) << decoded.message;
  EXPECT_TRUE(decoded.json.empty());

  // The pipeline's exit status is that of gzip, the last command, so this asserts gzip cannot
  // inflate whatever openssl produces with another key.
  EXPECT_NE(RunShell("openssl enc -d -aes-256-cbc -K "
                     "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff -iv " +
                     std::string(kIvHex) + " -in " + Quote(path) + " 2>/dev/null | gzip -dc " +
                     ">/dev/null 2>&1"),
            0);
}

// File length is 16 * (gzip length / 16 + 1). For example, a 37-byte stream gives 48 bytes with 11
// padding bytes, and a 48-byte stream gives 64 bytes with 16.
TEST_F(ReportFileTest, LengthIsSixteenTimesGzipBlocksPlusOne) {
  // Texts of growing length; the GZip stream of at least one of them is an
  // exact multiple of 16 bytes and must get a whole block of padding.
  bool saw_whole_padding_block = false;
  std::string data;
  for (int n = 0; n < 64; ++n) {
    // The letter pattern changes with n, so the GZip length varies. The final expectation fails if
    // no length is a multiple of 16.
    data += static_cast<char>('a' + (n * 7) % 26);
    // The prefix check below needs GzipCompress to produce the same bytes as the compression
    // inside AES_Encrypt for the same text.
    const std::optional<std::string> gz = internal::GzipCompress(data);
    ASSERT_TRUE(gz);
    const fs::path path = dir_ / "len.rpt";
    const fr::report::WriteResult r = fr::report::AES_Encrypt(path.string(), data);
    ASSERT_TRUE(r.ok()) << r.message;
    const std::string file = ReadFile(path);
    SCOPED_TRACE("gzip length " + std::to_string(gz->size()));
    ASSERT_EQ(file.size(), 16 * (gz->size() / 16 + 1));

    const std::optional<std::string> raw =
        internal::Aes256CbcDecrypt(FromHex(kKeyHex), FromHex(kIvHex), file, false);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->substr(0, gz->size()), *gz);
    const std::size_t pad = file.size() - gz->size();
    // PKCS#7 padding: every padding byte holds the padding count.
    EXPECT_EQ(raw->substr(gz->size()), std::string(pad, static_cast<char>(pad)));
    if (gz->size() % 16 == 0) {
      EXPECT_EQ(pad, 16u);
      saw_whole_padding_block = true;
    }
  }
  EXPECT_TRUE(saw_whole_padding_block) << "no input gave a GZip length that is a multiple of 16";
}

TEST(ReportGzip, OneStandardStreamOfTheWholeInput) {
  const std::string text(100000, 'x');
  const std::optional<std::string> gz = internal::GzipCompress(text);
  ASSERT_TRUE(gz);
  // An RFC 1952 stream has at least a 10-byte header and an 8-byte trailer.
  ASSERT_GE(gz->size(), 18u);
  EXPECT_EQ(gz->substr(0, 3), "\x1f\x8b\x08");  // RFC 1952 magic and deflate
  // The trailer's ISIZE is the input length, little-endian.
  const auto* tail = reinterpret_cast<const unsigned char*>(gz->data() + gz->size() - 4);
  EXPECT_EQ(tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<uint32_t>(tail[3]) << 24,
            text.size());
  EXPECT_LT(gz->size(), 1000u);  // level 6 really compresses
}

// ---- folder and file handling ------------------------------------------------------

TEST_F(ReportFileTest, CreatesMissingParentsAndAcceptsATrailingSeparator) {
  const JSON::Json_record record = SampleRecord();
  struct Case {
    std::string folder;
    fs::path expected;
  };
  // The third case reuses folder a, created as a parent in the first case, so it checks writing
  // into an existing folder; the order of cases matters.
  const Case cases[] = {
      {(dir_ / "a" / "b" / "c").string(), dir_ / "a" / "b" / "c" / "20240105090703.rpt"},
      {(dir_ / "d" / "e").string() + "/", dir_ / "d" / "e" / "20240105090703.rpt"},
      {(dir_ / "a").string() + "/", dir_ / "a" / "20240105090703.rpt"},  // already exists
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fr::report::WriteResult r =
        fr::report::WriteReport(record, c.folder, kTick20240105090703);
    ASSERT_TRUE(r.ok()) << r.message;
    // A trailing separator must not produce a doubled slash in the returned path.
    EXPECT_EQ(r.path.find("//"), std::string::npos) << r.path;
    EXPECT_EQ(fs::path(r.path), c.expected);
    EXPECT_EQ(fr::report::DecodeReport(ReadFile(c.expected)).json, fr::report::ToJson(record));
  }
}

TEST_F(ReportFileTest, FailuresAreReportedAndLeaveNothingBehind) {
  // Failures root cannot bypass: a folder below a regular file, a folder the
  // kernel refuses files in, and a directory where the report should go.
  WriteFile(dir_ / "plainfile", "keep me");
  // A directory with contents sits exactly where the report would be renamed to, so the final
  // rename fails.
  fs::create_directories(dir_ / "taken" / "20240105090703.rpt" / "inside");

  struct Case {
    std::string name;
    std::string folder;
    WriteError code;
    fs::path check_empty;  // a folder that must hold nothing new afterwards
    std::set<std::string> expected_entries;
  };
  // In the /proc case check_empty stays empty, so no folder listing is compared.
  const Case cases[] = {
      {"folder below a file",
       (dir_ / "plainfile" / "reports").string(),
       WriteError::CreateFolder,
       dir_,
       {"plainfile", "taken"}},
      {"no files in /proc", "/proc", WriteError::OpenTemp, {}, {}},
      {"report name is a directory",
       (dir_ / "taken").string(),
       WriteError::Rename,
       dir_ / "taken",
       {"20240105090703.rpt"}},
  };
  const JSON::Json_record record = SampleRecord();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fr::report::WriteResult r =
        fr::report::WriteReport(record, c.folder, kTick20240105090703);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.code, c.code) << r.message;
    // Even on failure the message names the folder and the result carries the intended report
    // path.
    EXPECT_NE(r.message.find(c.folder), std::string::npos) << r.message;
    EXPECT_NE(r.path.find("20240105090703.rpt"), std::string::npos) << r.path;
    if (!c.check_empty.empty()) {
      EXPECT_EQ(Entries(c.check_empty), c.expected_entries);
    }
  }
  EXPECT_EQ(ReadFile(dir_ / "plainfile"), "keep me");
  EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "20240105090703.rpt" / "inside"));
}

TEST_F(ReportFileTest, AnExistingReportIsReplacedWhole) {
  fs::create_directories(dir_ / "out");
  const fs::path path = dir_ / "out" / "20240105090703.rpt";
  // An older, longer file under the same name: nothing of it may remain.
  WriteFile(path, std::string(200000, 'Z'));

  // With one track the new file is far shorter than 200000 bytes, so writing in place without
  // truncation would leave Z bytes after it.
  const JSON::Json_record small = SampleRecord(1);
  WriteSample(small);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.find(std::string(64, 'Z')), std::string::npos);
  const fr::report::DecodeResult decoded = fr::report::DecodeReport(bytes);
  ASSERT_EQ(decoded.code, DecodeError::None) << decoded.message;
  EXPECT_EQ(decoded.json, fr::report::ToJson(small));
  EXPECT_EQ(Entries(dir_ / "out"), std::set<std::string>{"20240105090703.rpt"});
}

TEST_F(ReportFileTest, ConcurrentWritersOfOneNameNeverMix) {
  // Two writers of the same name at once (two reports in one second): the
  // file ends up as one of the two, whole, and no temporary file remains.
  const JSON::Json_record a = SampleRecord(3000);
  const JSON::Json_record b = SampleRecord(10);
  const std::string folder = (dir_ / "out").string();
  fs::create_directories(folder);
  // Each round overwrites the previous round's file under the same name.
  for (int round = 0; round < 5; ++round) {
    fr::report::WriteResult ra, rb;
    std::thread ta([&] { ra = fr::report::WriteReport(a, folder, kTick20240105090703); });
    std::thread tb([&] { rb = fr::report::WriteReport(b, folder, kTick20240105090703); });
    ta.join();
    tb.join();
    ASSERT_TRUE(ra.ok()) << ra.message;
    ASSERT_TRUE(rb.ok()) << rb.message;
    const fr::report::DecodeResult decoded =
        fr::report::DecodeReport(ReadFile(dir_ / "out" / "20240105090703.rpt"));
    ASSERT_EQ(decoded.code, DecodeError::None) << decoded.message;
    EXPECT_TRUE(decoded.json == fr::report::ToJson(a) || decoded.json == fr::report::ToJson(b));
    EXPECT_EQ(Entries(folder), std::set<std::string>{"20240105090703.rpt"});
  }
}

TEST_F(ReportFileTest, AWriteFailingHalfWayLeavesNoPartialFile) {
  const fs::path folder = dir_ / "out";
  fs::create_directories(folder);
  const fs::path path = folder / "20240105090703.rpt";
  // Random bytes do not compress: the file would be about 64 KiB.
  std::string data(65536, '\0');
  // A fixed seed makes the incompressible data the same on every run.
  std::mt19937 random(12345);
  for (char& c : data) c = static_cast<char>(random());

  // Forking keeps the file-size limit in the child only, so the parent can still write the file
  // later.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Files may not grow past 4 KiB: the first write stops part-way, the next
    // fails with EFBIG instead of raising SIGXFSZ.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    // Exit codes 100 to 102 mark which check failed in the child, since gtest failures there would
    // not reach the parent.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    const fr::report::WriteResult r = fr::report::AES_Encrypt(path.string(), data);
    if (r.ok()) _exit(101);
    // The failure message must name the temporary file, whose name contains .tmp.
    if (r.message.find(".tmp") == std::string::npos) _exit(102);
    // The error code travels back as the exit status; the parent expects WriteError::Write.
    _exit(static_cast<int>(r.code));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(WriteError::Write));
  // After the failed write the folder must hold neither a temporary file nor a report.
  EXPECT_TRUE(Entries(folder).empty());

  // Without the limit the same write succeeds.
  const fr::report::WriteResult r = fr::report::AES_Encrypt(path.string(), data);
  ASSERT_TRUE(r.ok()) << r.message;
  const fr::report::DecodeResult decoded = fr::report::DecodeReport(ReadFile(path));
  // DecodeReport gets through decryption and inflation and stops only at the UTF-8 check.
  EXPECT_EQ(decoded.code, DecodeError::NotUtf8);  // random bytes, but decrypted and inflated whole
  EXPECT_EQ(Entries(folder), std::set<std::string>{"20240105090703.rpt"});
}

// ---- reading damaged or foreign files -------------------------------------------------

// Encrypts `plain` with the program's key; PKCS#7 when `pad`, else as given.
std::string Encrypt(std::string_view plain, bool pad = true) {
  // value() throws if encryption refuses the sizes, so a bad setup fails the test at once.
  return internal::Aes256CbcEncrypt(FromHex(kKeyHex), FromHex(kIvHex), plain, pad).value();
}

std::string Gzip(std::string_view text) {
  return internal::GzipCompress(text).value();
}

struct DamageCase {
  std::string name;
  std::string bytes;
  // None for cases DecodeReport accepts; only rptdecode's JSON parse rejects them.
  DecodeError code;  // what DecodeReport says
  int exit_code;     // what rptdecode exits with
  std::string says;  // what rptdecode's error line names
};

std::vector<DamageCase> DamageCases(const std::string& valid, const std::string& json) {
  const std::string gz = Gzip(json);

  std::string other_key = FromHex(kKeyHex);
  // Flips the top bit of the first key byte, so the foreign file is otherwise identical in method.
  other_key[0] = static_cast<char>(other_key[0] ^ 0x80);
  const std::string foreign =
      internal::Aes256CbcEncrypt(other_key, FromHex(kIvHex), gz, true).value();

  // The GZip stream with a padding block whose last byte is not a count.
  std::string bad_pad = gz + std::string(16 - gz.size() % 16, '\x05');
  bad_pad.back() = '\x11';

  std::string bad_crc = gz;
  // The trailer is CRC32 followed by ISIZE, so size - 8 is the first CRC byte. Flipping it breaks
  // the checksum while the deflate data still inflates.
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0xff);

  // Each kind of damage maps to one DecodeError and one rptdecode exit code from 3 to 10. Cutting
  // 32 bytes keeps the length a multiple of 16, so only later checks can notice the loss.
  return {
      {"empty", "", DecodeError::Empty, 3, "empty file"},
      {"length not a multiple of 16", valid.substr(0, valid.size() - 5),
       DecodeError::NotBlockMultiple, 4, "not a multiple of 16"},
      {"another key", foreign, DecodeError::WrongKey, 5, "wrong key"},
      {"bad padding", Encrypt(bad_pad, false), DecodeError::BadPadding, 6, "bad padding"},
      {"cut at a block boundary", valid.substr(0, valid.size() - 32), DecodeError::Truncated, 7,
       "truncated"},
      {"GZip stream cut inside", Encrypt(gz.substr(0, gz.size() - 10)), DecodeError::Truncated, 7,
       "truncated"},
      {"CRC mismatch", Encrypt(bad_crc), DecodeError::Gunzip, 8, "bad GZip stream"},
      {"bytes after the GZip stream", Encrypt(gz + "garbage"), DecodeError::Gunzip, 8,
       "bad GZip stream"},
      {"not UTF-8", Encrypt(Gzip("{\"Acft\":\"Caf\xe9\"}")), DecodeError::NotUtf8, 9, "not UTF-8"},
      {"not JSON", Encrypt(Gzip("{\"start_rec\":")), DecodeError::None, 10, "invalid JSON"},
      // nlohmann refuses a number beyond a double with another exception
      // than its syntax errors; it is still invalid JSON, not a usage error.
      {"number beyond a double", Encrypt(Gzip("{\"tracks\":[{\"Lat\":1e999}]}")), DecodeError::None,
       10, "invalid JSON"},
  };
}

TEST_F(ReportFileTest, DecodeReportNamesEachKindOfDamage) {
  const JSON::Json_record record = SampleRecord(200);
  const std::string valid = ReadFile(WriteSample(record));
  for (const DamageCase& c : DamageCases(valid, fr::report::ToJson(record))) {
    SCOPED_TRACE(c.name);
    const fr::report::DecodeResult decoded = fr::report::DecodeReport(c.bytes);
    EXPECT_EQ(decoded.code, c.code) << decoded.message;
    // Only rejected inputs must carry an empty json and a message naming the damage.
    if (c.code != DecodeError::None) {
      EXPECT_TRUE(decoded.json.empty());
      EXPECT_NE(decoded.message.find(c.says), std::string::npos) << decoded.message;
    }
  }
}

// ---- rptdecode ---------------------------------------------------------------------------

class RptdecodeTest : public ReportFileTest {
 protected:
  struct Outcome {
    int exit_code;
    std::string out;
    std::string err;
  };
  // RPTDECODE_PATH is the tool's path, supplied to the build. Stdout and stderr go to fixed files
  // in dir_, which each call overwrites and reads back.
  Outcome Decode(const std::string& args) {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    const int code = RunShell(std::string("'") + RPTDECODE_PATH + "' " + args + " >" + Quote(out) +
                              " 2>" + Quote(err));
    return {code, ReadFile(out), ReadFile(err)};
  }
};

TEST_F(RptdecodeTest, PrintsTheStoredTextOrIndentsIt) {
  const JSON::Json_record record = SampleRecord();
  const fs::path path = WriteSample(record);
  const std::string json = fr::report::ToJson(record);

  const Outcome plain = Decode(Quote(path));
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  // Plain output is the stored text unchanged plus one newline.
  EXPECT_EQ(plain.out, json + "\n");
  EXPECT_EQ(plain.err, "");

  const Outcome pretty = Decode("--pretty " + Quote(path));
  EXPECT_EQ(pretty.exit_code, 0) << pretty.err;
  EXPECT_NE(pretty.out, plain.out);
  // --pretty indents the top-level keys by two spaces.
  EXPECT_NE(pretty.out.find("\n  \"start_rec\": {"), std::string::npos) << pretty.out;
  // Parsed, the pretty output must equal the stored text, so only the layout differs.
  EXPECT_EQ(nlohmann::json::parse(pretty.out), nlohmann::json::parse(json));
}

TEST_F(RptdecodeTest, SummaryNamesTheBlocksTrackAndEvents) {
  JSON::Json_record record = SampleRecord(5);
  // A negative vario checks that the summary prints the sign.
  record.touch_down->Vario = -212;
  const fs::path path = WriteSample(record);

  const Outcome o = Decode("--summary " + Quote(path));
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // Fragments, not whole lines, are matched, so other fields on the same lines do not matter.
  const char* expected[] = {
      "Start: 5 Jan. 2024 0930Z, aircraft Airbus A320 \"Neo\" – Météo France, recorder V1.3\n",
      "  METAR: LFPG 050930Z 27010KT 9999 FEW030 08/03 Q1013 ...\n",
      "QNH 1013 hPa",
      "Touch-down: TS 0, radio alt 0 ft, vario -212 ft/min",
      "highest 262 kt\n",
      "Track: 5 sample(s), from TS 1704446100 to TS 1704446108\n",
      "Events:\n  1704446000  Engine 1 started\n  1704446000  Parking brake released\n",
  };
  for (const char* line : expected) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n--- in ---\n" << o.out;
  }
  // A landing block that was never filled has no METAR and reads as such.
  EXPECT_NE(o.out.find("Landing: IAS 0 kt"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  METAR: -\n"), std::string::npos) << o.out;
}

TEST_F(RptdecodeTest, EachProblemHasItsLineAndExitCode) {
  const JSON::Json_record record = SampleRecord(200);
  const std::string valid = ReadFile(WriteSample(record));
  std::vector<DamageCase> cases = DamageCases(valid, fr::report::ToJson(record));
  // Each case gets its own file, so finding the path in stderr ties the message to that case.
  int index = 0;
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / ("case" + std::to_string(index++) + ".rpt");
    WriteFile(file, c.bytes);
    const Outcome o = Decode(Quote(file));
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_EQ(o.out, "");
    // Every failure prints exactly one line, to stderr only.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(file.string()), std::string::npos) << o.err;
  }

  struct Usage {
    std::string args;
    int exit_code;
  };
  // No arguments and an unknown option are usage errors (1); a missing file exits with 2.
  const Usage usages[] = {
      {"", 1},
      {"--frobnicate " + Quote(dir_ / "x.rpt"), 1},
      {Quote(dir_ / "missing.rpt"), 2},
  };
  for (const Usage& u : usages) {
    SCOPED_TRACE(u.args);
    const Outcome o = Decode(u.args);
    EXPECT_EQ(o.exit_code, u.exit_code) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  const Outcome help = Decode("--help");
  EXPECT_EQ(help.exit_code, 0);
  // --help lists the exit codes, including 10 for invalid JSON.
  EXPECT_NE(help.out.find("10  the text is not valid JSON"), std::string::npos);
}

}  // namespace
