// The journal store: what the writer leaves on disk reads back exactly; a
// file cut anywhere keeps every whole entry and flags the rest; a changed,
// moved, foreign or reordered byte is never taken for an entry; the folder
// housekeeping touches only its own names. The same cases run on Linux and,
// cross-built, under Wine, in a folder named beyond ASCII.
#include "report/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "report/atomic_file.h"
#include "report/journal_file.h"
#include "report/journal_internal.h"
#include "report/report_file.h"
#include "seam_test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "report/wide_text.h"
#else
#include <sys/stat.h>
#endif

namespace fr::report {
namespace {

namespace fs = std::filesystem;
using internal::DecodeJournal;
using internal::kJournalHeaderSize;
using internal::ProgramJournalKeys;
using testing::PathText;
using testing::ReadFile;
using testing::TempFolder;
using testing::Utf8Path;

const std::string kSep(1, kPathSeparator);
const std::string kPilotFolder = "\xc3\x89lodie" + kSep + "Vols \xe2\x9c\x88";  // Élodie, Vols ✈
constexpr int64_t kStart = 1704445623;  // 2024-01-05 09:07:03

std::vector<JournalEntry> Prefix(const std::vector<JournalEntry>& all, std::size_t n) {
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Where each entry's frame starts, and the file's end: the length field
// (4 bytes, little-endian) gives the ciphertext between the 12-byte frame
// head and the 32-byte tag.
std::vector<std::size_t> FrameStarts(const std::string& bytes) {
  std::vector<std::size_t> starts;
  std::size_t at = kJournalHeaderSize;
  while (at + 4 <= bytes.size()) {
    starts.push_back(at);
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[at + i]);
    at += 12 + length + 32;
  }
  starts.push_back(at);
  return starts;
}

std::string FrameOf(const std::string& bytes, std::size_t index) {
  const auto starts = FrameStarts(bytes);
  return bytes.substr(starts[index], starts[index + 1] - starts[index]);
}

// A frame with another sequence number written into its head.
std::string Renumbered(std::string frame, uint64_t sequence) {
  for (int i = 0; i < 8; ++i) frame[4 + i] = static_cast<char>((sequence >> (8 * i)) & 0xff);
  return frame;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = PathText(tmp_.path()) + kSep + kPilotFolder;
    auto keys = ProgramJournalKeys();
    ASSERT_TRUE(keys);
    keys_ = std::move(*keys);
  }

  // Writes a journal of `entries` through the writer and returns its bytes.
  std::string Write(const std::vector<JournalEntry>& entries, int64_t created = kStart,
                    std::string* path = nullptr) {
    std::string error;
    auto writer = JournalWriter::Create(folder_, created, &error);
    EXPECT_TRUE(writer) << error;
    if (!writer) return {};
    for (const JournalEntry& e : entries) {
      EXPECT_TRUE(writer->Append(e.type, e.hostTime, e.payload)) << writer->LastError();
    }
    EXPECT_TRUE(writer->Sync()) << writer->LastError();
    const std::string written = writer->Path();
    if (path != nullptr) *path = written;
    writer.reset();  // closed, as a killed writer's file is
    return ReadFile(Utf8Path(written));
  }

  JournalContents Decode(std::string_view bytes) const { return DecodeJournal(keys_, bytes); }

  TempFolder tmp_;
  std::string folder_;
  internal::JournalKeys keys_;
};

// A small journal: entries whose ciphertexts take one, two and three blocks.
const std::vector<JournalEntry> kSmall = {{1, kStart, "start"},
                                          {7, kStart + 1, "sixteen bytes!!!"},
                                          {2, kStart + 2, std::string(23, 'x')}};

TEST_F(JournalTest, WhatIsAppendedReadsBackUnderAUnicodeFolder) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::vector<JournalEntry> entries = {
      {0, 0, ""},                            // empty payload: one block of padding
      {255, -1, std::string(7, '\0')},       // type byte's top value, negative time
      {3, INT64_MAX, std::string(16, 'a')},  // payload plus type and time: 25 bytes
      {4, INT64_MIN, binary},
      {5, kStart, std::string(kJournalMaxPayload, 'M')},  // the largest payload
      {6, kStart + 9, "after the largest"},
  };
  std::string error;
  auto writer = JournalWriter::Create(folder_, kStart, &error);
  ASSERT_TRUE(writer) << error;
  EXPECT_EQ(writer->SyncCount(), 0u);
  for (const JournalEntry& e : entries) {
    ASSERT_TRUE(writer->Append(e.type, e.hostTime, e.payload)) << writer->LastError();
  }
  EXPECT_FALSE(writer->Append(9, kStart, std::string(kJournalMaxPayload + 1, 'M')));
  // Appends reach the file before any Sync.
  const JournalContents before = ReadJournal(writer->Path());
  ASSERT_EQ(before.code, JournalReadCode::kOk) << before.message;
  EXPECT_EQ(before.entries.size(), entries.size());

  ASSERT_TRUE(writer->Sync());
  ASSERT_TRUE(writer->Sync());  // nothing new: no flush
  EXPECT_EQ(writer->SyncCount(), 1u);
  ASSERT_TRUE(writer->Append(8, kStart + 10, "one more"));
  ASSERT_TRUE(writer->Sync());
  EXPECT_EQ(writer->SyncCount(), 2u);

  const std::string path = writer->Path();
  const std::string journalFolder = folder_ + kSep + ".journal";
  EXPECT_EQ(path.rfind(journalFolder + kSep + "20240105090703-", 0), 0u) << path;
  // Held by its writer: nobody else finds it.
  EXPECT_TRUE(JournalInUse(path));
  EXPECT_TRUE(FindJournals(folder_).empty());
  writer.reset();  // closes the file
  EXPECT_FALSE(JournalInUse(path));
  EXPECT_EQ(FindJournals(folder_), std::vector<std::string>{path});

  const JournalContents read = ReadJournal(path);
  ASSERT_EQ(read.code, JournalReadCode::kOk) << read.message;
  EXPECT_FALSE(read.tornTail);
  auto expected = entries;
  expected.push_back({8, kStart + 10, "one more"});
  EXPECT_TRUE(read.entries == expected);

  // Nothing of the payloads is readable in the file.
  const std::string bytes = ReadFile(Utf8Path(path));
  EXPECT_EQ(bytes.find("after the largest"), std::string::npos);
  EXPECT_EQ(bytes.find("MMMMMMMMMMMMMMMM"), std::string::npos);

#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(WidenUtf8(journalFolder).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
#else
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

// A journal of two entries under the program's key, with the journal id
// 00 01 .. 0f, built from docs/journal.md by an independent script (Python's
// hmac and hashlib, openssl enc for the cipher): both platforms must write
// and read exactly these bytes.
TEST_F(JournalTest, TheFormatMatchesTheDocumentedVector) {
  const std::string expected = testing::FromHex(
      "8946524a0d0a1a0a01000000000102030405060708090a0b0c0d0e0fb7c69765"
      "00000000fa5dd2ae21bbef8d463634b124ace60608055b0559322048513c2d55"
      "5c757a6b10000000000000000000000054482b40c2c208116ed635ace84195b3"
      "693e221a9bc2ffeb98c2c17ed57171decaa1cccb654d68c8583381fa0456fa85"
      "20000000010000000000000032c27205d482e7802e23c9fef397053b4b92cbca"
      "30ee8df1cd2726fb219251bd4b9b878650754263a89d95bdfbeb42a90f7d4495"
      "3794b2c733832cac443636c8");
  std::string id;
  for (int i = 0; i < 16; ++i) id.push_back(static_cast<char>(i));
  const std::vector<JournalEntry> entries = {kSmall[0], kSmall[1]};
  std::string bytes = *internal::EncodeJournalHeader(keys_, id, kStart);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bytes += *internal::EncodeJournalEntry(keys_, id, i, entries[i].type, entries[i].hostTime,
                                           entries[i].payload);
  }
  EXPECT_EQ(bytes, expected);
  const JournalContents read = Decode(expected);
  ASSERT_EQ(read.code, JournalReadCode::kOk) << read.message;
  EXPECT_EQ(read.entries, entries);
  EXPECT_FALSE(read.tornTail);
}

TEST_F(JournalTest, ACutAtAnyByteKeepsTheWholeEntriesBeforeIt) {
  const std::string bytes = Write(kSmall);
  const auto starts = FrameStarts(bytes);
  ASSERT_EQ(starts.size(), kSmall.size() + 1);
  ASSERT_EQ(starts.back(), bytes.size());
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const JournalContents read = Decode(std::string_view(bytes).substr(0, cut));
    ASSERT_EQ(read.code, JournalReadCode::kOk) << read.message;
    const auto whole = static_cast<std::size_t>(std::count_if(
        starts.begin() + 1, starts.end(), [&](std::size_t end) { return end <= cut; }));
    EXPECT_TRUE(read.entries == Prefix(kSmall, whole));
    const bool boundary = std::find(starts.begin(), starts.end(), cut) != starts.end();
    EXPECT_EQ(read.tornTail, !boundary);
  }
}

// A changed byte in an entry ends the readable prefix there, as a bad sector
// or a lost page would: the entries before it read back, nothing after it.
// A changed header refuses the whole journal.
TEST_F(JournalTest, AChangedByteEndsTheReadablePrefix) {
  const std::string bytes = Write(kSmall);
  const auto starts = FrameStarts(bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (const unsigned char mask : {0x01, 0x80, 0xff}) {
      SCOPED_TRACE("byte " + std::to_string(i) + " xor " + std::to_string(mask));
      std::string changed = bytes;
      changed[i] = static_cast<char>(changed[i] ^ mask);
      const JournalContents read = Decode(changed);
      if (i >= kJournalHeaderSize) {
        const auto damaged = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.end(), i) - starts.begin() - 1);
        ASSERT_EQ(read.code, JournalReadCode::kOk) << read.message;
        EXPECT_TRUE(read.tornTail);
        EXPECT_EQ(read.droppedBytes, bytes.size() - starts[damaged]);
        EXPECT_TRUE(read.entries == Prefix(kSmall, damaged));
      } else if (i >= 8 && i < 12) {
        // The version: a format this program does not know.
        EXPECT_EQ(read.code, JournalReadCode::kUnreadable) << read.message;
      } else {
        EXPECT_EQ(read.code, JournalReadCode::kTampered);
        EXPECT_TRUE(read.entries.empty());
        EXPECT_FALSE(read.message.empty());
      }
    }
  }
}

// An entry out of its place (moved, repeated, missing, from another journal)
// never authenticates there: the readable prefix ends before it.
TEST_F(JournalTest, EntriesMovedWithinOrBetweenJournalsEndThePrefix) {
  const std::string a = Write(kSmall, kStart);
  const std::string b = Write(kSmall, kStart + 60);  // same entries, another journal id
  const std::string header = a.substr(0, kJournalHeaderSize);
  const std::string a0 = FrameOf(a, 0), a1 = FrameOf(a, 1), a2 = FrameOf(a, 2);
  const std::string b1 = FrameOf(b, 1), b2 = FrameOf(b, 2);
  ASSERT_NE(a1, b1);

  struct Case {
    const char* name;
    std::string bytes;
    JournalReadCode code;
    std::size_t kept;  // entries read when kOk
    bool torn;
  };
  const Case cases[] = {
      {"the unchanged journal", a, JournalReadCode::kOk, 3, false},
      {"entry 1 swapped with entry 2", header + a0 + a2 + a1, JournalReadCode::kOk, 1, true},
      {"entry 1 written twice", header + a0 + a1 + a1 + a2, JournalReadCode::kOk, 2, true},
      {"entry 1 missing", header + a0 + a2, JournalReadCode::kOk, 1, true},
      {"entry 0 missing", header + a1 + a2, JournalReadCode::kOk, 0, true},
      {"another journal's entry 1 in place of entry 1", header + a0 + b1 + a2, JournalReadCode::kOk,
       1, true},
      {"another journal's entry 1 inserted", header + a0 + b1 + a1 + a2, JournalReadCode::kOk, 1,
       true},
      // Last, and not of this journal: never accepted, and like a torn write
      // it ends the journal.
      {"another journal's entry 2 at the end", header + a0 + a1 + b2, JournalReadCode::kOk, 2,
       true},
      // Under another journal's id no entry authenticates: none is read.
      {"another journal's header", b.substr(0, kJournalHeaderSize) + a0 + a1 + a2,
       JournalReadCode::kOk, 0, true},
      {"a copy of entry 0 at the end", a + a0, JournalReadCode::kOk, 3, true},
      // Renumbered to match their new places: the tags cover the numbers.
      {"entries 1 and 2 swapped and renumbered",
       header + a0 + Renumbered(a2, 1) + Renumbered(a1, 2), JournalReadCode::kOk, 1, true},
      // Cut at an entry boundary: the journal as it was one append earlier.
      {"the last entry removed", header + a0 + a1, JournalReadCode::kOk, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalContents read = Decode(c.bytes);
    EXPECT_EQ(read.code, c.code) << read.message;
    EXPECT_TRUE(read.entries == Prefix(kSmall, c.kept));
    EXPECT_EQ(read.tornTail, c.torn);
  }
}

// Crafted files: a header that is not this program's refuses the journal;
// entries that are not give a short prefix.
TEST_F(JournalTest, CraftedFilesAreRefusedOrCutShort) {
  const std::string good = Write(kSmall);
  std::string header(good.substr(0, kJournalHeaderSize));
  const std::string id = header.substr(12, 16);

  // Entries numbered 0, 1, 3 under the right key: a gap.
  std::string gap = header;
  for (const uint64_t sequence : {0, 1, 3}) {
    const auto frame = internal::EncodeJournalEntry(keys_, id, sequence, 1, kStart + sequence, "x");
    ASSERT_TRUE(frame);
    gap += *frame;
  }
  // A journal made with another key, read with the program's.
  const auto otherKeys = internal::DeriveJournalKeys(std::string(32, '\x42'));
  ASSERT_TRUE(otherKeys);
  std::string foreign = *internal::EncodeJournalHeader(*otherKeys, id, kStart);
  foreign += *internal::EncodeJournalEntry(*otherKeys, id, 0, 1, kStart, "x");
  // Its header put on the program's entries, and the program's header put on
  // its entries.
  const std::string foreignHeaderOnOurs =
      foreign.substr(0, kJournalHeaderSize) + good.substr(kJournalHeaderSize);
  const std::string ourHeaderOnForeign = header + foreign.substr(kJournalHeaderSize);
  // Entry-like frames (plausible length and number, no valid tag) behind a
  // damaged entry, many of them: never looked at.
  std::string flood = good.substr(0, FrameStarts(good)[1]) + "junk";
  for (int i = 0; i < 200; ++i) {
    std::string frame("\x10\0\0\0\x01\0\0\0\0\0\0\0", 12);
    frame += std::string(16 + 32, static_cast<char>(i));
    flood += frame;
  }

  struct Case {
    const char* name;
    std::string bytes;
    JournalReadCode code;
    std::size_t kept;  // entries read when kOk (all torn)
  };
  const Case cases[] = {
      {"a sequence gap", gap, JournalReadCode::kOk, 2},
      {"another key", foreign, JournalReadCode::kTampered, 0},
      {"another key's header", foreignHeaderOnOurs, JournalReadCode::kTampered, 0},
      {"entries of another key", ourHeaderOnForeign, JournalReadCode::kOk, 0},
      {"a flood of entry-like frames", flood, JournalReadCode::kOk, 1},
      {"not a journal", std::string("{\"start_rec\":{}}") + std::string(100, ' '),
       JournalReadCode::kTampered, 0},
      {"a report file's start", std::string("\x1f\x8b\x08", 3), JournalReadCode::kTampered, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalContents read = Decode(c.bytes);
    EXPECT_EQ(read.code, c.code) << read.message;
    if (c.code == JournalReadCode::kOk) {
      EXPECT_EQ(read.entries.size(), c.kept);
      EXPECT_TRUE(read.tornTail);
    } else {
      EXPECT_TRUE(read.entries.empty());
      EXPECT_FALSE(read.message.empty());
    }
  }
}

TEST_F(JournalTest, TheFileSizeIsCapped) {
  // The writer stops before the cap; everything it wrote reads back.
  std::string path;
  {
    std::string error;
    auto writer = JournalWriter::Create(folder_, kStart, &error);
    ASSERT_TRUE(writer) << error;
    path = writer->Path();
    const std::string payload(kJournalMaxPayload, 'p');
    std::size_t appended = 0;
    while (writer->Append(1, kStart, payload)) ++appended;
    EXPECT_NE(writer->LastError().find("full"), std::string::npos) << writer->LastError();
    const uintmax_t size = fs::file_size(Utf8Path(path));
    EXPECT_LE(size, kJournalMaxFileSize);
    // One more whole entry would not have fitted.
    const uintmax_t frame = (size - kJournalHeaderSize) / appended;
    EXPECT_GT(size + frame, kJournalMaxFileSize);
    EXPECT_TRUE(writer->Append(2, kStart, "small ones still fit"));
    ASSERT_TRUE(writer->Sync());
    const JournalContents read = ReadJournal(path);
    ASSERT_EQ(read.code, JournalReadCode::kOk) << read.message;
    EXPECT_EQ(read.entries.size(), appended + 1);
  }
  // The reader refuses a larger file before reading it.
  fs::resize_file(Utf8Path(path), kJournalMaxFileSize + 1);
  const JournalContents read = ReadJournal(path);
  EXPECT_EQ(read.code, JournalReadCode::kUnreadable);
  EXPECT_TRUE(read.entries.empty());
  EXPECT_NE(read.message.find("larger"), std::string::npos) << read.message;
}

TEST_F(JournalTest, MissingOrUnopenableFilesAreUnreadable) {
  const std::string missing = folder_ + kSep + ".journal" + kSep + "missing.jnl";
  EXPECT_EQ(ReadJournal(missing).code, JournalReadCode::kUnreadable);
  ASSERT_EQ(CreateFolders(folder_ + kSep + "a folder.jnl"), "");
  EXPECT_EQ(ReadJournal(folder_ + kSep + "a folder.jnl").code, JournalReadCode::kUnreadable);
#ifndef _WIN32
  // A FIFO with no writer: refused at once, not waited on.
  const std::string fifo = folder_ + kSep + "fifo.jnl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadJournal(fifo).code, JournalReadCode::kUnreadable);
#endif
}

TEST_F(JournalTest, JournalsAreFoundOldestFirstAndSetAsideForGood) {
  EXPECT_TRUE(FindJournals(folder_).empty());  // no journal folder yet
  std::string late, early, middle;
  Write(kSmall, kStart + 7200, &late);
  Write(kSmall, kStart, &early);
  Write(kSmall, kStart + 3600, &middle);
  const std::string journalFolder = folder_ + kSep + ".journal" + kSep;
  testing::WriteFile(Utf8Path(journalFolder + "notes.txt"), "not a journal");
  EXPECT_EQ(FindJournals(folder_), (std::vector<std::string>{early, middle, late}));
  // A trailing separator names the same folder.
  EXPECT_EQ(FindJournals(folder_ + kSep).size(), 3u);

  std::string aside;
  ASSERT_TRUE(SetJournalAside(early, &aside));
  EXPECT_EQ(FindJournals(folder_), (std::vector<std::string>{middle, late}));
  EXPECT_EQ(aside.rfind(journalFolder, 0), 0u) << aside;
  EXPECT_EQ(ReadJournal(aside).entries.size(), kSmall.size());  // kept whole
  EXPECT_FALSE(fs::exists(Utf8Path(early)));

  // A name already taken is never replaced.
  const std::string middleBase = middle.substr(0, middle.size() - 4);
  testing::WriteFile(Utf8Path(middleBase + ".aside"), "set aside before");
  std::string second;
  ASSERT_TRUE(SetJournalAside(middle, &second));
  EXPECT_NE(second, middleBase + ".aside");
  EXPECT_EQ(ReadFile(Utf8Path(middleBase + ".aside")), "set aside before");
  EXPECT_EQ(ReadJournal(second).entries.size(), kSmall.size());
  EXPECT_EQ(FindJournals(folder_), std::vector<std::string>{late});

  EXPECT_FALSE(SetJournalAside(middle, nullptr));  // gone already
  EXPECT_TRUE(RemoveJournal(late));
  EXPECT_FALSE(fs::exists(Utf8Path(late)));
  EXPECT_TRUE(RemoveJournal(late));  // already gone
  EXPECT_TRUE(FindJournals(folder_).empty());
}

// A journal held by its writer (this process or another) is neither listed
// nor set aside; its own writer may still remove it before it closes it, on
// Windows as on Linux. Closed, it is an ordinary unfinished journal.
TEST_F(JournalTest, AJournalHeldByItsWriterIsLeftAlone) {
  std::string error;
  auto held = JournalWriter::Create(folder_, kStart, &error);
  ASSERT_TRUE(held) << error;
  auto removed = JournalWriter::Create(folder_, kStart + 1, &error);
  ASSERT_TRUE(removed) << error;
  ASSERT_TRUE(held->Append(1, kStart, "before"));
  ASSERT_TRUE(removed->Append(1, kStart, "before"));

  EXPECT_TRUE(FindJournals(folder_).empty());
  EXPECT_FALSE(SetJournalAside(held->Path(), nullptr));
  EXPECT_TRUE(fs::exists(Utf8Path(held->Path())));
  EXPECT_TRUE(RemoveJournal(removed->Path()));
  EXPECT_TRUE(held->Append(2, kStart + 1, "after"));
  EXPECT_TRUE(held->Sync());
  EXPECT_TRUE(removed->Append(2, kStart + 1, "after"));
  const std::string heldPath = held->Path();
  const std::string removedPath = removed->Path();
  held.reset();
  removed.reset();
  EXPECT_FALSE(fs::exists(Utf8Path(removedPath)));
  ASSERT_EQ(FindJournals(folder_), std::vector<std::string>{heldPath});
  std::string asidePath;
  ASSERT_TRUE(SetJournalAside(heldPath, &asidePath));
  const JournalContents read = ReadJournal(asidePath);
  ASSERT_EQ(read.code, JournalReadCode::kOk) << read.message;
  EXPECT_EQ(read.entries.size(), 2u);
}

// Journals set aside go after 30 days or beyond the newest 20 (by their
// names' time), and so does a creation cut short; journals and other files
// stay.
TEST_F(JournalTest, JournalsSetAsideArePrunedByAgeAndCount) {
  const std::string journalFolder = folder_ + kSep + ".journal" + kSep;
  ASSERT_EQ(CreateFolders(journalFolder), "");
  std::string live;
  Write(kSmall, kStart, &live);
  std::set<std::string> expected = {PathText(Utf8Path(live))};
  // 25 set aside over the last 25 days, one 40 days ago, one unnamed by time.
  for (int day = 0; day < 25; ++day) {
    const std::string name = journalFolder + ReportFileName(kStart - day * 86400).substr(0, 14) +
                             "-00000000000000" + (day < 10 ? "0" : "") + std::to_string(day) +
                             ".aside";
    testing::WriteFile(Utf8Path(name), "x");
    if (day < 20) expected.insert(PathText(Utf8Path(name)));
  }
  testing::WriteFile(Utf8Path(journalFolder + "20231101000000-0000000000000000.aside"), "old");
  testing::WriteFile(Utf8Path(journalFolder + "notes.txt"), "kept");
  expected.insert(PathText(Utf8Path(journalFolder + "notes.txt")));
  // A creation cut short before its rename.
  testing::WriteFile(Utf8Path(journalFolder + ".20240105090000-0000000000000000.jnl.new"), "");

  EXPECT_EQ(PruneAsideJournals(folder_, kStart, 30 * 86400, 20), 1 + 5 + 1);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(Utf8Path(journalFolder)))
    left.insert(PathText(entry.path()));
  EXPECT_EQ(left, expected);
}

TEST_F(JournalTest, CreateFailsWhereNoFolderCanBe) {
  ASSERT_EQ(CreateFolders(folder_), "");
  testing::WriteFile(Utf8Path(folder_ + kSep + "file"), "x");
  for (const std::string& reportFolder :
       {folder_ + kSep + "file", folder_ + kSep + "file" + kSep + "below"}) {
    std::string error;
    EXPECT_FALSE(JournalWriter::Create(reportFolder, kStart, &error));
    EXPECT_NE(error.find(reportFolder), std::string::npos) << error;
  }
  // .journal itself taken by a file.
  const std::string other = folder_ + kSep + "other";
  ASSERT_EQ(CreateFolders(other), "");
  testing::WriteFile(Utf8Path(other + kSep + ".journal"), "x");
  std::string error;
  EXPECT_FALSE(JournalWriter::Create(other, kStart, nullptr));
  EXPECT_FALSE(JournalWriter::Create(other, kStart, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(JournalTest, OrphanCleanupRemovesOnlyTheReportWritersTemporaryFiles) {
  ASSERT_EQ(CreateFolders(folder_), "");
  const std::string ownPid = std::to_string(CurrentProcessId());
  const std::set<std::string> orphans = {
      ".20240105090703.rpt.4242.0.tmp",
      ".20240105090703.rpt.1.17.tmp",
  };
  const std::set<std::string> kept = {
      "20240105090703.rpt",
      ".20240105090703.rpt." + ownPid + ".3.tmp",  // a write of this process, maybe running
      ".notes.txt.4242.0.tmp",                     // not a report's
      ".20240105090703.rpt.4242.tmp",              // no counter
      ".20240105090703.rpt.42x.0.tmp",             // not a process id
      ".rpt.4242.0.tmp",                           // no report name
      "20240105090703.rpt.4242.0.tmp",             // no leading dot
      ".20240105090703.rpt.4242.0.tmp.keep",
  };
  for (const auto& name : orphans) testing::WriteFile(Utf8Path(folder_ + kSep + name), "x");
  for (const auto& name : kept) testing::WriteFile(Utf8Path(folder_ + kSep + name), "x");
  ASSERT_EQ(CreateFolders(folder_ + kSep + ".20240105090703.rpt.4242.9.tmp"), "");  // a folder
  Write(kSmall);  // and the journal folder

  EXPECT_EQ(RemoveOrphanTempFiles(folder_), 2);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(Utf8Path(folder_))) {
    left.insert(PathText(entry.path().filename()));
  }
  std::set<std::string> expected = kept;
  expected.insert(".20240105090703.rpt.4242.9.tmp");
  expected.insert(".journal");
  EXPECT_EQ(left, expected);
  EXPECT_EQ(RemoveOrphanTempFiles(folder_), 0);
}

}  // namespace
}  // namespace fr::report
