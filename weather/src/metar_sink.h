// The METAR body as record text (private to the weather module).
#pragma once

#include <cstddef>
#include <string>

#include "body_sink.h"

namespace fr::weather {

// The body as record text: cut at the first zero byte, then read as UTF-8
// when it is well-formed UTF-8 and as Windows-1252 otherwise, so the record
// always holds UTF-8.
std::string BodyText(const char* bytes, std::size_t count);

}  // namespace fr::weather
