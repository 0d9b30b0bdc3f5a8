// The response sink of the METAR transfer (private to the weather module).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

namespace fr::weather {

struct FreeDeleter {
  void operator()(char* block) const { std::free(block); }
};

// Every body byte received so far. Once a byte has arrived, memory holds
// size + 1 bytes and the last one is zero. Starts as a one-byte block and a
// count of 0.
struct MemoryStruct {
  std::unique_ptr<char, FreeDeleter> memory{static_cast<char*>(std::malloc(1))};
  std::size_t size = 0;
  // Largest size accepted; a piece that would go past it is refused.
  std::size_t cap = 0;
};

// libcurl write function; userp is the MemoryStruct. Returns the number of
// bytes consumed (all of them), or 0 when the block cannot grow or the piece
// would exceed the cap, which makes libcurl end the transfer with its write
// error. On a refusal the block and the count stay as they were.
std::size_t write_callback(char* contents, std::size_t size, std::size_t nmemb, void* userp);

// The body as record text: cut at the first zero byte, then read as UTF-8
// when it is well-formed UTF-8 and as Windows-1252 otherwise, so the record
// always holds UTF-8.
std::string BodyText(const char* bytes, std::size_t count);

}  // namespace fr::weather
