// Reading a report back: decryption, padding, GZip and UTF-8 checks, and the
// name of each kind of damage.
#include <new>

#include "report/cipher.h"
#include "report/gzip.h"
#include "report/report_file.h"
#include "report/report_file_internal.h"
#include "report/text.h"
#include "report_key.h"

namespace fr::report {

namespace {

bool StartsWithGzipHeader(std::string_view bytes) {
  // ID1 ID2 and CM = deflate (RFC 1952, 2.3.1).
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b && static_cast<unsigned char>(bytes[2]) == 8;
}

DecodeResult DecodeFailure(DecodeError code, std::string message) {
  return DecodeResult{code, std::move(message), {}};
}

}  // namespace

namespace internal {

DecodeResult DecodeReportWith(std::string_view fileBytes, const ReportDecryptor& decrypt,
                              std::size_t maxTextBytes) {
  try {
    if (fileBytes.empty()) return DecodeFailure(DecodeError::Empty, "empty file: no bytes");
    if (fileBytes.size() % kAesBlockSize != 0) {
      return DecodeFailure(DecodeError::NotBlockMultiple,
                           "length " + std::to_string(fileBytes.size()) +
                               " is not a multiple of 16: the file was cut short or damaged");
    }
    constexpr std::string_view kWrongKey =
        "wrong key: the file does not decrypt to a GZip stream (another key or IV, or not a "
        "report)";

    // One decryption of the whole file, padding left in place: the padding
    // check below and the test that tells a foreign key from a damaged end
    // both work on these bytes.
    std::optional<std::string> plain = decrypt(fileBytes, CipherPadding::None);
    if (!plain) return DecodeFailure(DecodeError::WrongKey, std::string(kWrongKey));
    const std::size_t padding = Pkcs7PaddingLength(*plain);
    if (padding == 0) {
      // With the right key the first block still decrypts to the GZip header.
      if (!StartsWithGzipHeader(*plain)) {
        return DecodeFailure(DecodeError::WrongKey, std::string(kWrongKey));
      }
      if (GunzipOne(*plain, maxTextBytes).outcome == GunzipOutcome::Incomplete) {
        return DecodeFailure(DecodeError::Truncated,
                             "truncated file: the GZip stream stops before its end (the file "
                             "was cut short at a block boundary)");
      }
      return DecodeFailure(DecodeError::BadPadding,
                           "bad padding: the last block's PKCS#7 padding is invalid (the end "
                           "of the file is damaged)");
    }
    plain->resize(plain->size() - padding);
    if (!StartsWithGzipHeader(*plain)) {
      return DecodeFailure(DecodeError::WrongKey, std::string(kWrongKey));
    }
    GunzipResult inflated = GunzipOne(*plain, maxTextBytes);
    switch (inflated.outcome) {
      case GunzipOutcome::Complete:
        break;
      case GunzipOutcome::Incomplete:
        return DecodeFailure(DecodeError::Truncated,
                             "truncated file: the GZip stream stops before its end");
      case GunzipOutcome::Corrupt:
        return DecodeFailure(DecodeError::Gunzip, "bad GZip stream: " + inflated.detail);
      case GunzipOutcome::TrailingBytes:
        return DecodeFailure(DecodeError::Gunzip, "bad GZip stream: bytes after its end");
      case GunzipOutcome::TooLarge:
        return DecodeFailure(DecodeError::TooLarge, "the decompressed text is larger than " +
                                                        std::to_string(maxTextBytes) + " bytes");
      case GunzipOutcome::NoMemory:
        return DecodeFailure(DecodeError::Gunzip, "bad GZip stream: out of memory");
    }
    if (!IsValidUtf8(inflated.text)) {
      return DecodeFailure(DecodeError::NotUtf8,
                           "not UTF-8: the decompressed text is not "
                           "well-formed UTF-8");
    }
    return DecodeResult{DecodeError::None, {}, std::move(inflated.text)};
  } catch (const std::bad_alloc&) {
    return DecodeFailure(DecodeError::Gunzip, "out of memory while decoding");
  }
}

DecodeResult DecodeReportWithKey(std::string_view fileBytes, std::string_view key,
                                 std::string_view iv) {
  return DecodeReportWith(fileBytes, [key, iv](std::string_view cipher, CipherPadding padding) {
    return DecryptAes256Cbc(key, iv, cipher, padding);
  });
}

}  // namespace internal

DecodeResult DecodeReport(std::string_view fileBytes, std::size_t maxTextBytes) {
  const ReportKey secret;
  return internal::DecodeReportWith(
      fileBytes,
      [&secret](std::string_view cipher, CipherPadding padding) {
        return DecryptAes256Cbc(secret.key(), secret.iv(), cipher, padding);
      },
      maxTextBytes);
}

std::string_view ToString(DecodeError code) {
  switch (code) {
    case DecodeError::None:
      return "none";
    case DecodeError::Empty:
      return "empty file";
    case DecodeError::NotBlockMultiple:
      return "length not a multiple of 16";
    case DecodeError::WrongKey:
      return "wrong key";
    case DecodeError::BadPadding:
      return "bad padding";
    case DecodeError::Truncated:
      return "truncated file";
    case DecodeError::Gunzip:
      return "bad GZip stream";
    case DecodeError::NotUtf8:
      return "not UTF-8";
    case DecodeError::TooLarge:
      return "text too large";
  }
  return "unknown";
}

}  // namespace fr::report
