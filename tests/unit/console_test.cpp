/*
 * Drives the console output routines against the simulated screen and reads back what they left
 * there. Each test calls sim_reset before it writes, so that text and cursor position from earlier
 * output cannot leak in, then compares the first screen line, the cursor column or the whole text.
 * The two number routines run over tables of cases, the others in single tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/console.hpp"
#include "platform/sim/sim.hpp"
#include "shell/harness.hpp"

namespace {

// `digits` counts from the low end: 0xAB with 1 gives "B", and with 0 nothing is written.
struct HexCase {
    uint16_t value;
    uint8_t digits;
    const char* screen;
};

class PutHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(PutHex, WritesLowestDigits) {
    sim_reset();
    put_hex(GetParam().value, GetParam().digits);
    EXPECT_EQ(GetParam().screen, sim_screen_line(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, PutHex,
                         ::testing::Values(HexCase{0x1A, 4, "001A"}, HexCase{0xAB, 1, "B"},
                                           HexCase{0xAB, 0, ""}, HexCase{0xBEEF, 4, "BEEF"},
                                           HexCase{0x0F0F, 2, "0F"},
                                           // Past the four digits a 16-bit value has: zeros.
                                           HexCase{0xFFFF, 6, "00FFFF"},
                                           HexCase{0x1234, 8, "00001234"}));

struct DecimalCase {
    uint16_t value;
    const char* screen;
    uint8_t digits;
};

class PutDecimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(PutDecimal, WritesWithoutLeadingZeros) {
    sim_reset();
    // The return value is the count of digits written, so zero gives 1, not 0.
    EXPECT_EQ(GetParam().digits, put_decimal(GetParam().value));
    EXPECT_EQ(GetParam().screen, sim_screen_line(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, PutDecimal,
                         ::testing::Values(DecimalCase{0, "0", 1}, DecimalCase{7, "7", 1},
                                           DecimalCase{100, "100", 3},
                                           DecimalCase{10000, "10000", 5},
                                           DecimalCase{65535, "65535", 5}));

TEST(PutString, WritesUpToTheNul) {
    sim_reset();
    put_string("");
    EXPECT_EQ(0, sim_cursor_column());
    // The literal goes on after its NUL; "cd" must not reach the screen.
    put_string("ab\0cd");
    EXPECT_EQ("ab", sim_screen_line(0));
    EXPECT_EQ(2, sim_cursor_column());
}

TEST(PutString, ControlCharactersActAsTeletype) {
    sim_reset();
    // The backspace steps back onto the c and X replaces it, which gives "abX"; the bell further
    // down leaves no character.
    put_string("abc\bX");
    put_newline();
    put_string("\x07next");
    EXPECT_EQ("abX\nnext\n", sim_screen_text());
}

TEST(PutHexByte, TwoUpperCaseDigits) {
    for (int value : {0x00, 0x02, 0x1A, 0xFF}) {
        sim_reset();
        put_hex_byte(static_cast<uint8_t>(value));
        char expected[3];
        snprintf(expected, sizeof expected, "%02X", value);
        EXPECT_EQ(expected, sim_screen_line(0));
    }
}

TEST(PutHexDigit, TakesTheLowNibbleOnly) {
    sim_reset();
    // 0xF3 must give "3": the high nibble is dropped.
    put_hex_digit(0xF3);
    put_hex_digit(0x0C);
    EXPECT_EQ("3C", sim_screen_line(0));
}

} // namespace
