// The fixed key and IV of every report file.
#pragma once

#include <array>
#include <string_view>

#include "report/cipher.h"

namespace fr::report {

// The assembled key and IV for one write or read; wiped on destruction.
// Neither value is stored whole in the program: each is the XOR of two
// tables, assembled byte by byte at every use. docs/report-format.md states
// the resulting values.
class ReportKey {
 public:
  ReportKey();
  ~ReportKey();
  ReportKey(const ReportKey&) = delete;
  ReportKey& operator=(const ReportKey&) = delete;

  std::string_view key() const { return {key_.data(), key_.size()}; }
  std::string_view iv() const { return {iv_.data(), iv_.size()}; }

 private:
  std::array<char, kAes256KeySize> key_{};
  std::array<char, kAesBlockSize> iv_{};
};

}  // namespace fr::report
