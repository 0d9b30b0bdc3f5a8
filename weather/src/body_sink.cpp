#include "body_sink.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fr::weather {

std::size_t write_callback(char* contents, std::size_t size, std::size_t nmemb, void* userp) {
  auto* sink = static_cast<MemoryStruct*>(userp);
  if (size != 0 && nmemb > SIZE_MAX / size) return 0;
  const std::size_t n = size * nmemb;
  // Refusing here (the block and the count unchanged) makes libcurl end the
  // transfer with its write error: a body without limit must not exhaust
  // the recorder's memory.
  if (sink->size > sink->cap || n > sink->cap - sink->size) return 0;
  char* grown = static_cast<char*>(std::realloc(sink->memory.get(), sink->size + n + 1));
  if (grown == nullptr) {
    std::fputs("not enough memory (realloc returned NULL)\n", stdout);
    return 0;
  }
  static_cast<void>(sink->memory.release());  // realloc took the old block
  sink->memory.reset(grown);
  if (n != 0) std::memcpy(grown + sink->size, contents, n);
  sink->size += n;
  grown[sink->size] = '\0';
  return n;
}

}  // namespace fr::weather
