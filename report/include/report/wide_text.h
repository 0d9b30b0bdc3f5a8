// UTF-8 inside, UTF-16 at the edge of the Windows API: the one pair of
// conversions every Win32 call site uses (paths, window texts, URLs).
// Built on Windows only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fr::report {

// UTF-8 to UTF-16 for a W call. Ill-formed sequences become U+FFFD; never
// throws on bad input (std::bad_alloc only).
[[nodiscard]] std::wstring WidenUtf8(std::string_view utf8);

// UTF-16 from a W call to UTF-8. Unpaired surrogates become U+FFFD.
[[nodiscard]] std::string NarrowUtf16(std::wstring_view utf16);

// The system's text for a Win32 error code (GetLastError), in UTF-8, without
// the trailing full stop and line break; "error N" when there is none.
[[nodiscard]] std::string SystemErrorText(uint32_t error);

}  // namespace fr::report
