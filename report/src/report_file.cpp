#include "report/report_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "report/json.h"
#include "report/report_file_internal.h"
#include "report/text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fr::report {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kBlockSize = 16;

// The key and the IV are never stored whole in the program: each is the XOR
// of two tables, assembled byte by byte at every use and wiped afterwards.
// docs/report-format.md states the resulting values.
constexpr std::array<unsigned char, kKeySize> kKeyA = {
    0x41, 0x1b, 0x1e, 0xb8, 0x77, 0xfd, 0x2c, 0x2b, 0xcb, 0x3c, 0x90, 0x9d, 0x88, 0x3c, 0xc3, 0x71,
    0xa2, 0x0b, 0xd5, 0xf0, 0x0f, 0x3a, 0x4d, 0xbe, 0x02, 0xf6, 0x92, 0x42, 0x93, 0x66, 0xd9, 0xdd};
constexpr std::array<unsigned char, kKeySize> kKeyB = {
    0xbb, 0x95, 0x25, 0x68, 0x14, 0x7f, 0xe0, 0xa6, 0x4b, 0xf0, 0x63, 0xa0, 0xd4, 0xa1, 0x36, 0xa6,
    0x69, 0x26, 0x20, 0xdb, 0xed, 0xd2, 0x2d, 0x24, 0xa5, 0xc9, 0x11, 0x9b, 0xb6, 0xfc, 0x9a, 0x17};
constexpr std::array<unsigned char, kIvSize> kIvA = {
    0x65, 0xc3, 0x56, 0xd2, 0x72, 0xfa, 0xba, 0x9d, 0xa2, 0xb7, 0x94, 0xbc, 0x70, 0x16, 0x60, 0x0f};
constexpr std::array<unsigned char, kIvSize> kIvB = {
    0x19, 0x5c, 0x94, 0x41, 0x53, 0x2a, 0xdf, 0x37, 0xbc, 0x38, 0x61, 0x49, 0x75, 0x48, 0x65, 0x6d};

// The assembled key and IV for one write or read; wiped on destruction.
class CipherSecret {
 public:
  CipherSecret() {
    // Read through volatile so the compiler cannot fold the two tables into
    // the plain key at build time.
    const volatile unsigned char* key_a = kKeyA.data();
    const volatile unsigned char* key_b = kKeyB.data();
    const volatile unsigned char* iv_a = kIvA.data();
    const volatile unsigned char* iv_b = kIvB.data();
    for (std::size_t i = 0; i < kKeySize; ++i) key_[i] = static_cast<char>(key_a[i] ^ key_b[i]);
    for (std::size_t i = 0; i < kIvSize; ++i) iv_[i] = static_cast<char>(iv_a[i] ^ iv_b[i]);
  }
  ~CipherSecret() {
    OPENSSL_cleanse(key_.data(), key_.size());
    OPENSSL_cleanse(iv_.data(), iv_.size());
  }
  CipherSecret(const CipherSecret&) = delete;
  CipherSecret& operator=(const CipherSecret&) = delete;

  std::string_view key() const { return {key_.data(), key_.size()}; }
  std::string_view iv() const { return {iv_.data(), iv_.size()}; }

 private:
  std::array<char, kKeySize> key_{};
  std::array<char, kIvSize> iv_{};
};

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// A z_stream set up for GZip deflate or inflate; ended on destruction.
class ZStream {
 public:
  enum class Mode { Deflate, Inflate };

  explicit ZStream(Mode mode) : mode_(mode) {
    // windowBits 15 + 16: a GZip wrapper (RFC 1952) instead of zlib's own.
    constexpr int kGzipWindowBits = 31;
    constexpr int kMemLevel = 8;
    constexpr int kLevel = 6;
    const int rc = mode == Mode::Deflate
                       ? deflateInit2(&stream_, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                                      Z_DEFAULT_STRATEGY)
                       : inflateInit2(&stream_, kGzipWindowBits);
    ready_ = rc == Z_OK;
  }
  ~ZStream() {
    if (!ready_) return;
    if (mode_ == Mode::Deflate) {
      deflateEnd(&stream_);
    } else {
      inflateEnd(&stream_);
    }
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  bool ready() const { return ready_; }
  z_stream* get() { return &stream_; }

 private:
  Mode mode_;
  bool ready_ = false;
  z_stream stream_{};
};

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// ---- file handling ----------------------------------------------------------

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}
#else
constexpr char kSeparator = '/';
bool IsSeparator(char c) {
  return c == '/';
}
#endif

// An open file descriptor; closed on destruction when Close() was not called.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) CloseFd(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now and returns 0, or the errno of a failed close.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return CloseFd(fd) == 0 ? 0 : errno;
  }

 private:
  static int CloseFd(int fd) {
#ifdef _WIN32
    return _close(fd);
#else
    return ::close(fd);
#endif
  }
  int fd_;
};

// Removes the temporary file on every way out except a successful rename.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (armed_) {
      std::error_code ignored;
      fs::remove(fs::path(path_), ignored);
    }
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Disarm() { armed_ = false; }

 private:
  std::string path_;
  bool armed_ = true;
};

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// Creates a new, empty file that no one else has open; -1 and errno on failure.
int CreateExclusive(const std::string& path) {
#ifdef _WIN32
  int fd = -1;
  const errno_t rc = _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                              _SH_DENYRW, _S_IREAD | _S_IWRITE);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return fd;
#else
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
#endif
}

// Writes all bytes; 0 or the errno of the failed write.
int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
#ifdef _WIN32
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    const int n = _write(fd, p, chunk);
#else
    const std::size_t chunk = left > (std::size_t{1} << 30) ? (std::size_t{1} << 30) : left;
    const ssize_t n = ::write(fd, p, chunk);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int FlushToDisk(int fd) {
#ifdef _WIN32
  // _commit calls FlushFileBuffers on the handle.
  return _commit(fd) == 0 ? 0 : errno;
#else
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
#endif
}

// Replaces `to` with `from` in one step; empty text on success, else the reason.
std::string RenameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return std::system_category().message(static_cast<int>(GetLastError()));
#else
  std::error_code ec;
  fs::rename(fs::path(from), fs::path(to), ec);
  return ec ? ec.message() : std::string{};
#endif
}

// Makes the rename itself durable. Best effort: the report is already in
// place under its name, so a failure here is not a failed write.
void SyncFolder([[maybe_unused]] const std::string& folder) {
#ifndef _WIN32
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd dir(fd);
  (void)::fsync(dir.get());
#endif
}

// The folder part of `path` (everything before the last separator), "" when
// there is none.
std::string FolderOf(const std::string& path) {
  std::size_t pos = path.size();
  while (pos > 0 && !IsSeparator(path[pos - 1])) --pos;
  return path.substr(0, pos);
}

WriteResult Failure(WriteError code, std::string message, const std::string& path) {
  return WriteResult{code, std::move(message), path};
}

WriteResult WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string folder = FolderOf(path);
  const std::string name = path.substr(folder.size());

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // A clash can only come from a stale file of an earlier run with the same
  // process id; a few fresh names are enough.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp = folder + "." + name + "." + std::to_string(ProcessId()) + "." +
           std::to_string(counter.fetch_add(1)) + ".tmp";
    fd = CreateExclusive(temp);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    return Failure(WriteError::OpenTemp,
                   "cannot create the temporary file " + temp + ": " + ErrnoText(errno), path);
  }
  TempFileGuard guard(temp);
  UniqueFd file(fd);

  if (const int err = WriteAll(file.get(), bytes); err != 0) {
    return Failure(WriteError::Write, "cannot write " + temp + ": " + ErrnoText(err), path);
  }
  if (const int err = FlushToDisk(file.get()); err != 0) {
    return Failure(WriteError::Flush, "cannot flush " + temp + " to disk: " + ErrnoText(err), path);
  }
  if (const int err = file.Close(); err != 0) {
    return Failure(WriteError::Close, "cannot close " + temp + ": " + ErrnoText(err), path);
  }
  if (std::string reason = RenameOver(temp, path); !reason.empty()) {
    return Failure(WriteError::Rename, "cannot rename " + temp + " to " + path + ": " + reason,
                   path);
  }
  guard.Disarm();
  SyncFolder(folder);
  return WriteResult{WriteError::None, {}, path};
}

// ---- GZip ---------------------------------------------------------------------

enum class InflateOutcome { Complete, Incomplete, Corrupt, TrailingBytes, TooLarge, NoMemory };

struct InflateResult {
  InflateOutcome outcome;
  std::string text;
  std::string detail;  // zlib's message for a corrupt stream
};

// The decompressed text can never be larger than this; a file claiming more
// is treated as corrupt rather than exhausting memory (a 24-hour flight is a
// few megabytes).
constexpr std::size_t kMaxJsonSize = std::size_t{512} << 20;

InflateResult GunzipOne(std::string_view gz) {
  ZStream zs(ZStream::Mode::Inflate);
  if (!zs.ready()) return {InflateOutcome::NoMemory, {}, {}};
  z_stream* s = zs.get();
  std::string out;
  // JSON compresses about sixfold; start a little above that and double.
  constexpr std::size_t kFirstGuessLimit = std::size_t{64} << 20;
  out.resize(std::min(gz.size(), kFirstGuessLimit / 8) * 8 + 64);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t in_chunk = std::min<std::size_t>(gz.size() - consumed, UINT_MAX);
    s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + consumed));
    s->avail_in = static_cast<uInt>(in_chunk);
    if (produced == out.size()) {
      if (out.size() >= kMaxJsonSize) return {InflateOutcome::TooLarge, {}, {}};
      out.resize(std::min(out.size() * 2, kMaxJsonSize));
    }
    const std::size_t out_chunk = std::min<std::size_t>(out.size() - produced, UINT_MAX);
    s->next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    s->avail_out = static_cast<uInt>(out_chunk);
    const int rc = inflate(s, Z_NO_FLUSH);
    consumed += in_chunk - s->avail_in;
    produced += out_chunk - s->avail_out;
    if (rc == Z_STREAM_END) {
      out.resize(produced);
      if (consumed != gz.size()) return {InflateOutcome::TrailingBytes, {}, {}};
      return {InflateOutcome::Complete, std::move(out), {}};
    }
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
      return {InflateOutcome::Corrupt, {}, s->msg != nullptr ? s->msg : "invalid stream"};
    }
    if (rc == Z_MEM_ERROR) return {InflateOutcome::NoMemory, {}, {}};
    // Z_OK or Z_BUF_ERROR: more room or more input needed.
    if (consumed == gz.size() && s->avail_out != 0) return {InflateOutcome::Incomplete, {}, {}};
  }
}

bool StartsWithGzipHeader(std::string_view bytes) {
  // ID1 ID2 and CM = deflate (RFC 1952, 2.3.1).
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b && static_cast<unsigned char>(bytes[2]) == 8;
}

DecodeResult DecodeFailure(DecodeError code, std::string message) {
  return DecodeResult{code, std::move(message), {}};
}

}  // namespace

// ---- internal building blocks -------------------------------------------------

namespace internal {

std::optional<std::string> GzipCompress(std::string_view data) {
  try {
    ZStream zs(ZStream::Mode::Deflate);
    if (!zs.ready()) return std::nullopt;
    z_stream* s = zs.get();
    std::string out;
    out.resize(deflateBound(s, static_cast<uLong>(data.size())) + 64);
    s->next_out = reinterpret_cast<Bytef*>(out.data());
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
      // The whole input goes in at once; only inputs beyond 4 GiB, which
      // zlib's 32-bit counters cannot take, are fed in pieces.
      const std::size_t in_chunk = std::min<std::size_t>(data.size() - consumed, UINT_MAX);
      const bool last = consumed + in_chunk == data.size();
      s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
      s->avail_in = static_cast<uInt>(in_chunk);
      if (produced == out.size()) out.resize(out.size() * 2);
      const std::size_t out_chunk = std::min<std::size_t>(out.size() - produced, UINT_MAX);
      s->next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      s->avail_out = static_cast<uInt>(out_chunk);
      const int rc = deflate(s, last ? Z_FINISH : Z_NO_FLUSH);
      consumed += in_chunk - s->avail_in;
      produced += out_chunk - s->avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
    }
    out.resize(produced);
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace {

std::optional<std::string> RunCipher(bool encrypt, std::string_view key, std::string_view iv,
                                     std::string_view input, bool pkcs7) {
  if (key.size() != kKeySize || iv.size() != kIvSize) return std::nullopt;
  if (!pkcs7 && input.size() % kBlockSize != 0) return std::nullopt;
  try {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1) {
      return std::nullopt;
    }
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0) != 1) return std::nullopt;
    std::string out;
    out.resize(input.size() + kBlockSize);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    std::size_t produced = 0;
    std::size_t consumed = 0;
    // EVP takes int lengths; pieces of 1 GiB keep huge inputs correct.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    while (consumed < input.size()) {
      const std::size_t piece = std::min(kPiece, input.size() - consumed);
      int n = 0;
      if (EVP_CipherUpdate(ctx.get(), dst + produced, &n,
                           reinterpret_cast<const unsigned char*>(input.data() + consumed),
                           static_cast<int>(piece)) != 1) {
        return std::nullopt;
      }
      consumed += piece;
      produced += static_cast<std::size_t>(n);
    }
    int n = 0;
    if (EVP_CipherFinal_ex(ctx.get(), dst + produced, &n) != 1) return std::nullopt;
    produced += static_cast<std::size_t>(n);
    out.resize(produced);
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> Aes256CbcEncrypt(std::string_view key, std::string_view iv,
                                            std::string_view plain, bool pkcs7) {
  return RunCipher(true, key, iv, plain, pkcs7);
}

std::optional<std::string> Aes256CbcDecrypt(std::string_view key, std::string_view iv,
                                            std::string_view cipher, bool pkcs7) {
  return RunCipher(false, key, iv, cipher, pkcs7);
}

DecodeResult DecodeReportWithKey(std::string_view fileBytes, std::string_view key,
                                 std::string_view iv) {
  try {
    if (fileBytes.empty()) return DecodeFailure(DecodeError::Empty, "empty file: no bytes");
    if (fileBytes.size() % kBlockSize != 0) {
      return DecodeFailure(DecodeError::NotBlockMultiple,
                           "length " + std::to_string(fileBytes.size()) +
                               " is not a multiple of 16: the file was cut short or damaged");
    }
    constexpr std::string_view kWrongKey =
        "wrong key: the file does not decrypt to a GZip stream (another key or IV, or not a "
        "report)";

    std::optional<std::string> plain = Aes256CbcDecrypt(key, iv, fileBytes, true);
    if (!plain) {
      // Tell a foreign key from a damaged end: with the right key the first
      // block still decrypts to the GZip header.
      const std::optional<std::string> raw = Aes256CbcDecrypt(key, iv, fileBytes, false);
      if (!raw || !StartsWithGzipHeader(*raw)) {
        return DecodeFailure(DecodeError::WrongKey, std::string(kWrongKey));
      }
      if (GunzipOne(*raw).outcome == InflateOutcome::Incomplete) {
        return DecodeFailure(DecodeError::Truncated,
                             "truncated file: the GZip stream stops before its end (the file "
                             "was cut short at a block boundary)");
      }
      return DecodeFailure(DecodeError::BadPadding,
                           "bad padding: the last block's PKCS#7 padding is invalid (the end "
                           "of the file is damaged)");
    }
    if (!StartsWithGzipHeader(*plain)) {
      return DecodeFailure(DecodeError::WrongKey, std::string(kWrongKey));
    }
    InflateResult inflated = GunzipOne(*plain);
    switch (inflated.outcome) {
      case InflateOutcome::Complete:
        break;
      case InflateOutcome::Incomplete:
        return DecodeFailure(DecodeError::Truncated,
                             "truncated file: the GZip stream stops before its end");
      case InflateOutcome::Corrupt:
        return DecodeFailure(DecodeError::Gunzip, "bad GZip stream: " + inflated.detail);
      case InflateOutcome::TrailingBytes:
        return DecodeFailure(DecodeError::Gunzip, "bad GZip stream: bytes after its end");
      case InflateOutcome::TooLarge:
        return DecodeFailure(DecodeError::Gunzip, "bad GZip stream: the text would exceed 512 MiB");
      case InflateOutcome::NoMemory:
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

}  // namespace internal

// ---- public API -----------------------------------------------------------------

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
    std::optional<std::string> compressed = internal::GzipCompress(data);
    if (!compressed) {
      return Failure(WriteError::Compress, "cannot compress the report for " + path, path);
    }
    std::optional<std::string> cipher;
    {
      const CipherSecret secret;
      cipher = internal::Aes256CbcEncrypt(secret.key(), secret.iv(), *compressed, true);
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
    if (!path.empty() && !IsSeparator(path.back())) path += kSeparator;
    path += ReportFileName(tickTime);

    // Trailing separators are dropped for the folder creation only; some
    // standard libraries report an error for "a/b/" that already exists.
    std::string trimmed = folder;
    while (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.pop_back();
    if (!trimmed.empty()) {
      std::error_code ec;
      fs::create_directories(fs::path(trimmed), ec);
      if (ec || !fs::is_directory(fs::path(trimmed), ec)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return Failure(WriteError::CreateFolder,
                       "cannot create the report folder " + folder + ": " + ec.message(), path);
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
  } catch (const fs::filesystem_error& e) {
    return Failure(WriteError::CreateFolder, e.what(), path);
  }
}

DecodeResult DecodeReport(std::string_view fileBytes) {
  const CipherSecret secret;
  return internal::DecodeReportWithKey(fileBytes, secret.key(), secret.iv());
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
  }
  return "unknown";
}

}  // namespace fr::report
