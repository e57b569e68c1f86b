#pragma once

#include <string>
#include <string_view>

// The device and the upload format speak the Turkish Windows code page 1254, one byte a
// character. Text lives as UTF-8 (SQLite, Qt) or UTF-16 (wide fields) everywhere else.
namespace text {

// The byte that stands for a character the code page cannot hold.
inline constexpr char kReplacement = '?';

// One byte per UTF-16 code unit; a surrogate pair is one character and becomes one "?".
std::string utf16ToCp1254(std::u16string_view wide);
// One byte per character; invalid UTF-8 sequences become "?" as well.
std::string utf8ToCp1254(std::string_view utf8);

// Every byte maps to one character; the seven bytes the code page leaves unassigned map to
// the control characters of the same number, as Windows does, so that they come back unchanged.
std::u16string cp1254ToUtf16(std::string_view bytes);
std::string cp1254ToUtf8(std::string_view bytes);

// Plain UTF conversions, lenient: an invalid sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view wide);

} // namespace text
