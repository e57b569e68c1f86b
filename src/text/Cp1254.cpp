/*
 * Converts text between the single-byte Windows-1254 code page and UTF-8 or UTF-16, one Unicode
 * code point at a time. Each public converter runs a loop that pairs a decoder (decodeUtf8,
 * decodeUtf16 or byteToChar) with an encoder (charToByte, appendUtf8 or appendUtf16), and the
 * decoder advances the position. Bytes below 0x80 and most of 0xA0..0xFF equal their code point.
 * Bytes 0x80..0x9F go through kHigh80, and six bytes of the upper half hold Turkish letters.
 * Malformed input never stops a conversion: it becomes U+FFFD, and anything the code page cannot
 * hold becomes kReplacement.
 */
#include "text/Cp1254.h"

#include <array>
#include <cstdint>

namespace text {
namespace {

// 0x80..0x9F; unassigned bytes keep their own number.
constexpr std::array<char16_t, 32> kHigh80 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178,
};

// All 256 byte values yield a character, so decoding from the code page cannot fail.
char16_t byteToChar(unsigned char b) {
    if (b < 0x80)
        return b;
    // The table is indexed by the offset from 0x80: byte 0x80 reads entry 0 and byte 0x9F reads
    // entry 31.
    if (b < 0xA0)
        return kHigh80[b - 0x80];
    switch (b) {
    case 0xD0:
        return 0x011E; // Ğ
    case 0xDD:
        return 0x0130; // İ
    case 0xDE:
        return 0x015E; // Ş
    case 0xF0:
        return 0x011F; // ğ
    case 0xFD:
        return 0x0131; // ı
    case 0xFE:
        return 0x015F; // ş
    default:
        return b; // the rest of 0xA0..0xFF is Latin-1
    }
}

// The inverse of byteToChar; kReplacement for what the code page cannot hold.
char charToByte(char32_t c) {
    if (c < 0x80)
        return static_cast<char>(c);
    // Code points 0x80..0x9F are not handled here because those bytes stand for other characters;
    // they go to the table search below, which finds the unassigned ones stored as themselves.
    if (c >= 0xA0 && c <= 0xFF) {
        switch (c) { // Latin-1 places that Turkish letters took over
        case 0xD0:
        case 0xDD:
        case 0xDE:
        case 0xF0:
        case 0xFD:
        case 0xFE:
            // These six Latin-1 letters have no byte of their own, so they cannot round-trip.
            return kReplacement;
        default:
            return static_cast<char>(c);
        }
    }
    // Example: U+011F arrives here and gets byte 0xF0, the same byte that byteToChar maps back to
    // U+011F.
    switch (c) {
    case 0x011E:
        return static_cast<char>(0xD0);
    case 0x0130:
        return static_cast<char>(0xDD);
    case 0x015E:
        return static_cast<char>(0xDE);
    case 0x011F:
        return static_cast<char>(0xF0);
    case 0x0131:
        return static_cast<char>(0xFD);
    case 0x015F:
        return static_cast<char>(0xFE);
    default:
        break;
    }
    // A linear search over the 32 entries, where the index found is the byte's offset from 0x80;
    // anything not found, such as U+FFFD from the decoders, ends as kReplacement.
    for (std::size_t i = 0; i < kHigh80.size(); ++i)
        if (kHigh80[i] == c)
            return static_cast<char>(0x80 + i);
    return kReplacement;
}

// Both decoders return this for malformed input; appendUtf8 and appendUtf16 write it out as
// U+FFFD.
constexpr char32_t kInvalid = 0xFFFD;

// Decodes one UTF-8 sequence at pos and advances past it.
char32_t decodeUtf8(std::string_view s, std::size_t& pos) {
    // Needs pos < s.size(), which the callers' loops ensure. The lead byte is consumed even when
    // it is invalid, so each bad lead costs one replacement and the loop always advances.
    const auto lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80)
        return lead;
    int extra = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        // A stray continuation byte (10xxxxxx) or a lead of 0xF8 or above is invalid on its own.
        return kInvalid;
    }
    for (int i = 0; i < extra; ++i) {
        // On a missing or wrong continuation byte, pos stays on that byte, so it is decoded again
        // as the next sequence instead of being swallowed.
        if (pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80)
            return kInvalid;
        // Example: bytes C4 9F start cp at 0xC4 & 0x1F = 0x04, then (0x04 << 6) | (0x9F & 0x3F) =
        // 0x11F.
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // This rejects overlong forms, values past U+10FFFF and encoded surrogates; C0 80 decodes to
    // 0, which is below kMin[1] = 0x80, so it is invalid.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kInvalid;
    return cp;
}

// Decodes one UTF-16 character at pos (a pair counts as one) and advances past it.
char32_t decodeUtf16(std::u16string_view s, std::size_t& pos) {
    const char16_t u = s[pos++];
    // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF)
        return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (s[pos++] - 0xDC00);
    // A lone surrogate of either kind consumes only its own unit.
    if (u >= 0xD800 && u <= 0xDFFF)
        return kInvalid;
    return u;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Example: 0x1F600 − 0x10000 = 0xF600, which splits into 0xD800 + 0x3D and 0xDC00 + 0x200.
void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

} // namespace

std::string utf16ToCp1254(std::u16string_view wide) {
    std::string out;
    // Each decode consumes at least one unit and writes exactly one byte, so the input size is an
    // upper bound.
    out.reserve(wide.size());
    for (std::size_t pos = 0; pos < wide.size();)
        out += charToByte(decodeUtf16(wide, pos));
    return out;
}

std::string utf8ToCp1254(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();)
        out += charToByte(decodeUtf8(utf8, pos));
    return out;
}

std::u16string cp1254ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char b : bytes)
        out += byteToChar(static_cast<unsigned char>(b));
    return out;
}

std::string cp1254ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char b : bytes)
        appendUtf8(out, byteToChar(static_cast<unsigned char>(b)));
    return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();)
        appendUtf16(out, decodeUtf8(utf8, pos));
    return out;
}

std::string utf16ToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t pos = 0; pos < wide.size();)
        appendUtf8(out, decodeUtf16(wide, pos));
    return out;
}

} // namespace text
