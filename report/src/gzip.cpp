#include "report/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace fr::report {

namespace {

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

}  // namespace

std::optional<std::string> GzipCompress(std::string_view data) {
  try {
    ZStream zs(ZStream::Mode::Deflate);
    if (!zs.ready()) return std::nullopt;
    z_stream* s = zs.get();
    std::string out;
    out.resize(deflateBound(s, static_cast<uLong>(data.size())) + 64);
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

GunzipResult GunzipOne(std::string_view gz, std::size_t maxSize) {
  try {
    ZStream zs(ZStream::Mode::Inflate);
    if (!zs.ready()) return {GunzipOutcome::NoMemory, {}, {}};
    z_stream* s = zs.get();
    std::string out;
    // JSON compresses about sixfold; start a little above that and double.
    constexpr std::size_t kFirstGuessLimit = std::size_t{64} << 20;
    out.resize(std::min(std::min(gz.size(), kFirstGuessLimit / 8) * 8 + 64, maxSize));
    std::size_t produced = 0;
    std::size_t consumed = 0;
    for (;;) {
      const std::size_t in_chunk = std::min<std::size_t>(gz.size() - consumed, UINT_MAX);
      s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + consumed));
      s->avail_in = static_cast<uInt>(in_chunk);
      if (produced == out.size()) {
        if (out.size() >= maxSize) return {GunzipOutcome::TooLarge, {}, {}};
        out.resize(std::min(out.size() * 2, maxSize));
      }
      const std::size_t out_chunk = std::min<std::size_t>(out.size() - produced, UINT_MAX);
      s->next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      s->avail_out = static_cast<uInt>(out_chunk);
      const int rc = inflate(s, Z_NO_FLUSH);
      consumed += in_chunk - s->avail_in;
      produced += out_chunk - s->avail_out;
      if (rc == Z_STREAM_END) {
        out.resize(produced);
        if (consumed != gz.size()) return {GunzipOutcome::TrailingBytes, {}, {}};
        return {GunzipOutcome::Complete, std::move(out), {}};
      }
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
        return {GunzipOutcome::Corrupt, {}, s->msg != nullptr ? s->msg : "invalid stream"};
      }
      if (rc == Z_MEM_ERROR) return {GunzipOutcome::NoMemory, {}, {}};
      // Z_OK or Z_BUF_ERROR: more room or more input needed.
      if (consumed == gz.size() && s->avail_out != 0) return {GunzipOutcome::Incomplete, {}, {}};
    }
  } catch (const std::bad_alloc&) {
    return {GunzipOutcome::NoMemory, {}, {}};
  }
}

}  // namespace fr::report
