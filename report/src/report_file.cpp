// The report step: file name, JSON text, GZip, cipher and the atomic write.
#include "report/report_file.h"

#include <chrono>
#include <new>
#include <optional>
#include <string>

#include "report/atomic_file.h"
#include "report/cipher.h"
#include "report/gzip.h"
#include "report/json.h"
#include "report_key.h"

namespace fr::report {

namespace {

WriteResult Failure(WriteError code, std::string message, const std::string& path) {
  return WriteResult{code, std::move(message), path};
}

}  // namespace

std::string ReportFileName(int64_t tickTime) {
  using namespace std::chrono;
  // Calendar arithmetic in std::chrono is exact for any 64-bit second count
  // this program can meet and needs neither the C library's time zone nor
  // the locale.
  const sys_seconds t{seconds{tickTime}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  const auto two = [](long value) {
    std::string s = std::to_string(value);
    return value < 10 ? "0" + s : s;
  };
  return std::to_string(static_cast<int>(ymd.year())) + two(static_cast<unsigned>(ymd.month())) +
         two(static_cast<unsigned>(ymd.day())) + two(hms.hours().count()) +
         two(hms.minutes().count()) + two(hms.seconds().count()) + ".rpt";
}

WriteResult AES_Encrypt(const std::string& path, std::string_view data) {
  try {
    std::optional<std::string> compressed = GzipCompress(data);
    if (!compressed) {
      return Failure(WriteError::Compress, "cannot compress the report for " + path, path);
    }
    std::optional<std::string> cipher;
    {
      const ReportKey secret;
      cipher = EncryptAes256Cbc(secret.key(), secret.iv(), *compressed, CipherPadding::Pkcs7);
    }
    if (!cipher) {
      return Failure(WriteError::Encrypt, "cannot encrypt the report for " + path, path);
    }
    compressed.reset();
    return WriteFileAtomically(path, *cipher);
  } catch (const std::bad_alloc&) {
    return Failure(WriteError::Write, "out of memory while writing " + path, path);
  }
}

WriteResult WriteReport(const JSON::Json_record& record, const std::string& folder,
                        int64_t tickTime) {
  std::string path;
  try {
    path = folder;
    if (!path.empty() && !IsPathSeparator(path.back())) path += kPathSeparator;
    path += ReportFileName(tickTime);

    // Trailing separators are dropped for the folder creation only; some
    // standard libraries report an error for "a/b/" that already exists.
    std::string trimmed = folder;
    while (trimmed.size() > 1 && IsPathSeparator(trimmed.back())) trimmed.pop_back();
    if (!trimmed.empty()) {
      if (const std::string reason = CreateFolders(trimmed); !reason.empty()) {
        return Failure(WriteError::CreateFolder,
                       "cannot create the report folder " + folder + ": " + reason, path);
      }
    }

    std::string json;
    try {
      json = ToJson(record);
    } catch (const std::bad_alloc&) {
      return Failure(WriteError::Serialise, "out of memory while serialising the record", path);
    }
    // ToJson produces UTF-8 without a byte-order mark; the bytes go as they are.
    return AES_Encrypt(path, json);
  } catch (const std::bad_alloc&) {
    return Failure(WriteError::Write, "out of memory while writing the report", path);
  }
}

std::string_view ToString(WriteError code) {
  switch (code) {
    case WriteError::None:
      return "none";
    case WriteError::CreateFolder:
      return "create folder";
    case WriteError::OpenTemp:
      return "open temporary file";
    case WriteError::Write:
      return "write";
    case WriteError::Flush:
      return "flush";
    case WriteError::Close:
      return "close";
    case WriteError::Rename:
      return "rename";
    case WriteError::Compress:
      return "compress";
    case WriteError::Encrypt:
      return "encrypt";
    case WriteError::Serialise:
      return "serialise";
  }
  return "unknown";
}

}  // namespace fr::report
