// The journal reader (report::internal::DecodeJournal, the whole of
// ReadJournal after the file is read) on arbitrary bytes. The first input
// byte picks what the rest is:
//   even: the journal file itself;
//   odd:  entries (type, payload length, payload; the last two bytes a
//         position and a mask), written as a correct journal, which is then
//         read whole, cut at the position, and with the byte at the
//         position changed by the mask.
// Checks: no crash or stray access; a refusal carries a one-line message and
// no entry; a journal read whole gives back every entry; a cut one keeps the
// entries wholly before the cut and flags a torn tail exactly when the cut
// is inside an entry; a changed one never yields an entry that was not
// written, at its place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "report/journal.h"
#include "report/journal_internal.h"

namespace {

using fr::report::JournalContents;
using fr::report::JournalEntry;
using fr::report::JournalReadCode;
namespace internal = fr::report::internal;

const internal::JournalKeys& Keys() {
  static const internal::JournalKeys keys = *internal::ProgramJournalKeys();
  return keys;
}

void CheckShape(const JournalContents& r) {
  if (r.code == JournalReadCode::kOk) {
    FUZZ_CHECK(r.message.empty());
    for (const JournalEntry& e : r.entries) {
      FUZZ_CHECK(e.payload.size() <= fr::report::kJournalMaxPayload);
    }
  } else {
    FUZZ_CHECK(r.entries.empty());
    FUZZ_CHECK(!r.message.empty());
    FUZZ_CHECK(r.message.find('\n') == std::string::npos);
  }
}

bool IsPrefix(const std::vector<JournalEntry>& part, const std::vector<JournalEntry>& whole) {
  if (part.size() > whole.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (!(part[i] == whole[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    CheckShape(internal::DecodeJournal(Keys(), input));
    return 0;
  }
  if (input.size() < 2) return 0;
  const std::string_view body = input.substr(0, input.size() - 2);
  const auto position = static_cast<unsigned char>(input[input.size() - 2]);
  const auto mask = static_cast<unsigned char>(input[input.size() - 1]);

  const std::string id(internal::kJournalIdSize, '\x5a');
  std::string file = *internal::EncodeJournalHeader(Keys(), id, 1704445623);
  std::vector<JournalEntry> written;
  std::vector<std::size_t> ends = {file.size()};
  for (std::size_t at = 0; at + 2 <= body.size();) {
    JournalEntry e;
    e.type = static_cast<uint8_t>(body[at]);
    const std::size_t length =
        std::min<std::size_t>(static_cast<unsigned char>(body[at + 1]), body.size() - at - 2);
    e.payload = std::string(body.substr(at + 2, length));
    e.hostTime = static_cast<int64_t>(written.size()) * 977 - 5;
    at += 2 + length;
    file +=
        *internal::EncodeJournalEntry(Keys(), id, written.size(), e.type, e.hostTime, e.payload);
    written.push_back(std::move(e));
    ends.push_back(file.size());
  }

  const JournalContents whole = internal::DecodeJournal(Keys(), file);
  FUZZ_CHECK(whole.code == JournalReadCode::kOk && !whole.tornTail);
  FUZZ_CHECK(whole.entries == written);

  // Position scaled to the file: every byte can be reached.
  const std::size_t cut = position * file.size() / 255;
  const JournalContents shortened =
      internal::DecodeJournal(Keys(), std::string_view(file).substr(0, cut));
  CheckShape(shortened);
  FUZZ_CHECK(shortened.code == JournalReadCode::kOk);
  std::size_t kept = 0;
  while (kept + 1 < ends.size() && ends[kept + 1] <= cut) ++kept;
  FUZZ_CHECK(shortened.entries.size() == kept && IsPrefix(shortened.entries, written));
  bool boundary = false;
  for (const std::size_t end : ends) boundary = boundary || end == cut;
  FUZZ_CHECK(shortened.tornTail == !boundary);

  if (mask != 0 && cut < file.size()) {
    std::string changed = file;
    changed[cut] = static_cast<char>(changed[cut] ^ mask);
    const JournalContents read = internal::DecodeJournal(Keys(), changed);
    CheckShape(read);
    if (read.code == JournalReadCode::kOk) {
      FUZZ_CHECK(read.tornTail);
      FUZZ_CHECK(read.entries.size() < written.size() || written.empty());
      FUZZ_CHECK(IsPrefix(read.entries, written));
    }
  }
  return 0;
}
