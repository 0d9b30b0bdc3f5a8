// The building blocks of the journal file, exposed for tests and the fuzzer
// (journals made with another key, crafted sequences, spliced entries). Not
// for the application: it uses journal.h only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/journal.h"

namespace fr::report::internal {

inline constexpr std::size_t kJournalIdSize = 16;
// Magic (8), version (4), journal id (16), creation time (8), tag (32).
inline constexpr std::size_t kJournalHeaderSize = 68;
// Ciphertext length (4) and sequence number (8) before the ciphertext.
inline constexpr std::size_t kJournalFrameHeadSize = 12;
inline constexpr std::size_t kJournalTagSize = 32;

// The three keys of a journal, derived from a report key; wiped on
// destruction.
struct JournalKeys {
  std::string cipherKey;  // AES-256-CBC: the report key itself
  std::string macKey;     // HMAC-SHA-256 of every header and entry
  std::string ivKey;      // HMAC-SHA-256 key that gives each entry's IV
  JournalKeys() = default;
  JournalKeys(JournalKeys&&) = default;
  JournalKeys& operator=(JournalKeys&&) = default;
  ~JournalKeys();
};

// Empty when `reportKey` is not 32 bytes or the library fails.
std::optional<JournalKeys> DeriveJournalKeys(std::string_view reportKey);
// The keys of the program's own report key.
std::optional<JournalKeys> ProgramJournalKeys();

// The header of a new journal. Empty when `journalId` is not 16 bytes or the
// library fails.
std::optional<std::string> EncodeJournalHeader(const JournalKeys& keys, std::string_view journalId,
                                               int64_t created);

// One entry's frame as the writer appends it. Empty when the payload is
// larger than kJournalMaxPayload or the library fails.
std::optional<std::string> EncodeJournalEntry(const JournalKeys& keys, std::string_view journalId,
                                              uint64_t sequence, uint8_t type, int64_t hostTime,
                                              std::string_view payload);

// ReadJournal on bytes already in memory, with the given keys.
JournalContents DecodeJournal(const JournalKeys& keys, std::string_view bytes);

}  // namespace fr::report::internal
