#include "report/cipher.h"

namespace fr::report {

std::size_t Pkcs7PaddingLength(std::string_view plain) {
  if (plain.empty()) return 0;
  const auto n = static_cast<unsigned char>(plain.back());
  if (n == 0 || n > kAesBlockSize || n > plain.size()) return 0;
  for (std::size_t i = plain.size() - n; i < plain.size(); ++i) {
    if (static_cast<unsigned char>(plain[i]) != n) return 0;
  }
  return n;
}

}  // namespace fr::report
