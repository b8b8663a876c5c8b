// The Win32 backend's conversions between the UTF-16 that Windows names are and the UTF-8 that
// they travel as, checked on this host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32.hpp"

namespace {

struct TextCase {
    const char* name;
    std::vector<uint16_t> utf16;
    std::string utf8;
    bool opens; // whether the UTF-8 goes back to the same UTF-16
};

class NameText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NameText, TravelsAsUtf8) {
    std::vector<uint16_t> wide = GetParam().utf16;
    wide.push_back(0);
    char utf8[64];
    size_t size = win32_utf8_from_utf16(wide.data(), utf8, sizeof utf8);
    EXPECT_EQ(GetParam().utf8, std::string(utf8, size));

    uint16_t back[32];
    bool opens = win32_utf16_from_utf8(utf8, back, 32);
    ASSERT_EQ(GetParam().opens, opens);
    if (opens) {
        EXPECT_EQ(wide, std::vector<uint16_t>(back, back + GetParam().utf16.size() + 1));
    }
}

// An unpaired surrogate keeps its own three bytes, which no valid UTF-8 holds: the name can be
// shown, and never opens another file.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameText,
    ::testing::Values(TextCase{"ascii", {'a', '.', 't', 'x', 't'}, "a.txt", true},
                      TextCase{"german",
                               {0xDC, 'b'},
                               "\xC3\x9C"
                               "b",
                               true},
                      TextCase{"japanese", {0x65E5, 0x672C}, "\xE6\x97\xA5\xE6\x9C\xAC", true},
                      TextCase{"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},
                      TextCase{"lone_high",
                               {'a', 0xD800, 'b'},
                               "a\xED\xA0\x80"
                               "b",
                               false},
                      TextCase{"lone_low_at_end", {'a', 0xDC00}, "a\xED\xB0\x80", false},
                      TextCase{
                          "pair_reversed", {0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80", false}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(NameText, Utf8ThatIsNoNameIsRefused) {
    uint16_t out[8];
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\x80", "\xC3"}) {
        EXPECT_FALSE(win32_utf16_from_utf8(bad, out, 8)) << bad;
        EXPECT_EQ(0u, win32_utf8_sequence(bad)) << bad;
    }
}

TEST(NameText, StopsWhereTheBufferIsFull) {
    const uint16_t wide[] = {'a', 0x65E5, 'b', 0};
    char utf8[4];
    EXPECT_EQ(1u, win32_utf8_from_utf16(wide, utf8, sizeof utf8));
    EXPECT_STREQ("a", utf8);
    uint16_t out[3];
    EXPECT_FALSE(win32_utf16_from_utf8("abc", out, 3));
    EXPECT_TRUE(win32_utf16_from_utf8("ab", out, 3));
}

} // namespace
