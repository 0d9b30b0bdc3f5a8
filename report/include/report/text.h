// Byte-to-text helpers shared by the modules that put outside bytes into the
// flight record (aircraft title, METAR body). The record holds UTF-8 only.
#pragma once

#include <string>
#include <string_view>

namespace fr::report {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
[[nodiscard]] bool IsValidUtf8(std::string_view bytes);

// Windows-1252 bytes to UTF-8. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of the
// same value, as Windows itself maps them.
[[nodiscard]] std::string Windows1252ToUtf8(std::string_view bytes);

// Text a simulator module hands over without saying its encoding (the
// aircraft title): newer simulators give UTF-8, older ones the ANSI code
// page. Taken as UTF-8 when the bytes are well-formed UTF-8 and hold at
// least one multi-byte sequence; otherwise decoded as Windows-1252. Plain
// ASCII comes out unchanged either way. Windows-1252 text whose accented
// letters happen to form UTF-8 sequences ("Ã©", read as "Ã©") is
// taken as UTF-8: no real title is written that way.
// With `filledField` (the text ran to the end of its fixed-size field, so
// the module may have cut it), a multi-byte sequence left incomplete at the
// very end is dropped before the check, so that a long UTF-8 title cut
// mid-character still reads as UTF-8.
[[nodiscard]] std::string ModuleTextToUtf8(std::string_view bytes, bool filledField = false);

}  // namespace fr::report
