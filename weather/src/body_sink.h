// The response sink of a fetch: every body byte received so far, up to a cap
// (private to the weather module).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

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

// libcurl write function (the WinHTTP fetch feeds its pieces through it
// too); userp is the MemoryStruct. Returns the number of bytes consumed (all
// of them), or 0 when the block cannot grow or the piece would exceed the
// cap, which makes libcurl end the transfer with its write error. On a
// refusal the block and the count stay as they were.
std::size_t write_callback(char* contents, std::size_t size, std::size_t nmemb, void* userp);

}  // namespace fr::weather
