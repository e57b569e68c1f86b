/*
 * Checks the Windows-1254 conversions. One table runs through both the UTF-8 and UTF-16 paths, so
 * the two must agree, and anything that does not map, including broken UTF-8, becomes a single
 * '?'. Every nonzero byte must also survive a round trip through Unicode.
 */
#include "text/Cp1254.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::string utf8;
    std::string bytes; // Windows-1254
};

// A case's name goes into the failure message, since one loop runs them all.
const Case kCases[] = {
    {"ascii", "Hotbird 13E", "Hotbird 13E"},
    {"turkish lower", "çğıöşü", "\xE7\xF0\xFD\xF6\xFE\xFC"},
    {"turkish upper", "ÇĞİÖŞÜ", "\xC7\xD0\xDD\xD6\xDE\xDC"},
    {"latin-1 kept", "°éñ", "\xB0\xE9\xF1"},
    {"0x80 block", "€‰Œœ", "\x80\x89\x8C\x9C"},
    {"outside the page", "Ж", "?"},
    {"latin-1 place taken by a turkish letter", "Ð", "?"},
    {"astral character is one byte", "a😀b", "a?b"},
    {"invalid utf-8",
     "a\xFF"
     "b",
     "a?b"},
    {"truncated sequence", "a\xC3", "a?"},
    {"empty", "", ""},
};

TEST(Cp1254, Utf8ToCodePage) {
    for (const Case& c : kCases)
        EXPECT_EQ(text::utf8ToCp1254(c.utf8), c.bytes) << c.name;
}

TEST(Cp1254, Utf16ToCodePageMatchesUtf8Path) {
    for (const Case& c : kCases)
        EXPECT_EQ(text::utf16ToCp1254(text::utf8ToUtf16(c.utf8)), c.bytes) << c.name;
}

TEST(Cp1254, LoneSurrogateIsReplaced) {
    EXPECT_EQ(text::utf16ToCp1254(std::u16string{u'a', char16_t(0xD800), u'b'}), "a?b");
}

TEST(Cp1254, EveryByteComesBackUnchanged) {
    std::string all;
    // Starts at 1, so the zero byte is not part of the round trip.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(text::utf16ToCp1254(text::cp1254ToUtf16(all)), all);
    EXPECT_EQ(text::utf8ToCp1254(text::cp1254ToUtf8(all)), all);
}

TEST(Cp1254, ToUnicodeForDisplay) {
    EXPECT_EQ(text::cp1254ToUtf8("T\xFCrksat \xDD\xFE"), "Türksat İş");
    EXPECT_EQ(text::cp1254ToUtf16("\xD0"), u"Ğ");
}

TEST(Utf, RoundTripThroughUtf16) {
    const std::string s = "Türksat 4A 😀";
    EXPECT_EQ(text::utf16ToUtf8(text::utf8ToUtf16(s)), s);
    // Eleven characters take one unit each and the emoji takes two, so the size is 11 + 2 = 13.
    EXPECT_EQ(text::utf8ToUtf16(s).size(), 13u); // the emoji is a pair
}

} // namespace
