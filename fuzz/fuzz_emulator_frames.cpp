// The emulator's request frames: the input is the byte stream of one
// connection. Frames are taken as the server takes them (length field, body)
// until one is refused or the stream ends; each body sits in an exact-size
// heap allocation. The parser must agree with an independent reading of the
// frame rules (length 19 to 277, name length = length - 18, name bytes
// printable ASCII without blank or '/') and its name must lie in the body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "modserver/posix_server.h"

namespace {

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool ExpectedValid(const uint8_t* body, uint32_t length) {
  if (length < 19 || length > 277) return false;
  const uint32_t nameLength = body[16] | (static_cast<uint32_t>(body[17]) << 8);
  if (nameLength + 18 != length) return false;
  for (uint32_t i = 0; i < nameLength; ++i) {
    const uint8_t c = body[18 + i];
    if (c <= ' ' || c >= 0x7F || c == '/') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= 4) {
    auto lengthField = std::make_unique<uint8_t[]>(4);
    std::memcpy(lengthField.get(), data + at, 4);
    const uint32_t announced = Load32(lengthField.get());
    const uint32_t length = fr::modserver::RequestBodyLength(lengthField.get());
    FUZZ_CHECK(length == ((announced >= 19 && announced <= 277) ? announced : 0));
    if (length == 0) break;
    at += 4;
    if (size - at < length) break;  // the stream ends inside the frame
    auto body = std::make_unique<uint8_t[]>(length);
    std::memcpy(body.get(), data + at, length);
    at += length;
    fr::modserver::RequestFrame frame;
    const bool parsed = fr::modserver::ParseRequestBody(body.get(), length, &frame);
    FUZZ_CHECK(parsed == ExpectedValid(body.get(), length));
    if (!parsed) break;  // the connection closes
    FUZZ_CHECK(frame.sequence == Load32(body.get()));
    FUZZ_CHECK(frame.message == Load32(body.get() + 4));
    FUZZ_CHECK(reinterpret_cast<const uint8_t*>(frame.name.data()) == body.get() + 18);
    FUZZ_CHECK(frame.name.size() + 18 == length);
  }
  return 0;
}
