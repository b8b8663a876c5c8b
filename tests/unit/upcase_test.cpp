/*
 * Runs before and after pairs through upcase_string, which changes a NUL-terminated buffer in
 * place, and checks that it stops at the NUL.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/upcase.hpp"

namespace {

struct UpcaseCase {
    std::string before;
    std::string after;
};

class Upcase : public ::testing::TestWithParam<UpcaseCase> {};

TEST_P(Upcase, OnlyLowerCaseAsciiLettersChange) {
    char text[32] = {};
    // Leaves room for the NUL and the marker behind it: at most 29 characters, so the marker sits
    // at index 30 or lower.
    ASSERT_LT(GetParam().before.size(), sizeof text - 2);
    GetParam().before.copy(text, sizeof text);
    text[GetParam().before.size() + 1] = 'q'; // past the NUL: must stay as it is
    upcase_string(text);
    EXPECT_EQ(GetParam().after, std::string(text));
    EXPECT_EQ('q', text[GetParam().before.size() + 1]);
}

// 0x60 and 0x7B are the direct neighbours of a and z, so a range check that is off by one shows
// up.
INSTANTIATE_TEST_SUITE_P(Cases, Upcase,
                         ::testing::Values(UpcaseCase{"", ""},
                                           UpcaseCase{"\x61\x7B\x60\x7A", "\x41\x7B\x60\x5A"},
                                           UpcaseCase{"Hello, World 90!", "HELLO, WORLD 90!"},
                                           // Accented letters of the PC character set.
                                           UpcaseCase{"\x81\x82\xE1\xFF", "\x81\x82\xE1\xFF"}));

} // namespace
