/*
 * Checks line and number input from a simulated keyboard. Keys are queued first, then get_line or
 * get_number runs inside sim_run and takes them until a carriage return; the tests then compare
 * the stored text, the result, the screen and the cursor. All keys must be queued before the run,
 * because reading from an empty queue ends it with a failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/keyboard.hpp"
#include "platform/sim/sim.hpp"

namespace {

// A key word has the scan code in its high byte and the character in its low byte: 0Dh is CR, 08h
// is backspace.
const uint16_t ENTER = 0x1C0D;
const uint16_t BACKSPACE = 0x0E08;

struct LineCase {
    const char* name;
    std::string keys; // "\r" is Enter, "\b" Backspace
    // Counts the terminating NUL: a limit of 6 keeps five characters.
    uint8_t limit;
    std::string stored;
    // The characters kept plus one for the NUL, so an empty line gives 1; 0 is returned only for a
    // limit of 0.
    uint8_t result;
    std::string screen; // the first screen line afterwards
    int cursor;         // the cursor column afterwards
};

class GetLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(GetLine, StoresEchoesAndEdits) {
    const LineCase& c = GetParam();
    sim_reset();
    sim_type(c.keys);
    char buffer[16];
    // The filler makes a stray store visible: the byte at index `limit` must still be '#'
    // afterwards.
    memset(buffer, '#', sizeof buffer);
    uint8_t result = 0;

    SimRun run = sim_run([&] { result = get_line(buffer, c.limit); });

    // Checked first, because a run that stopped early leaves the result at 0, and the index result
    // - 1 below would be invalid.
    ASSERT_EQ("", run.failure);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(0u, sim_keys_left());
    // With a limit of 0 the result is 0 and there is no NUL to look for; result - 1 would point
    // before the buffer.
    if (c.limit > 0) {
        EXPECT_EQ(c.stored, std::string(buffer, result - 1));
        EXPECT_EQ('\0', buffer[result - 1]);
    }
    EXPECT_EQ('#', buffer[c.limit]) << "nothing is stored past the buffer";
    EXPECT_EQ(c.screen, sim_screen_line(0));
    EXPECT_EQ(c.cursor, sim_cursor_column());
    EXPECT_EQ(0, sim_cursor_row()) << "no line break when the input ends";
}

// In edit_at_the_limit "abcde" fills the line, 'f' is dropped without an echo, backspace removes
// 'e' and X takes its place: "abcdX", result 6. The control code strings are built with an
// explicit length because they contain a NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetLine,
    ::testing::Values(LineCase{"enter_alone", "\r", 6, "", 1, "", 0},
                      LineCase{"backspace_erases", "12\b3\r", 6, "13", 3, "13", 2},
                      LineCase{"backspace_on_empty_line", "\b\b\r", 6, "", 1, "", 0},
                      LineCase{"sixth_key_ignored", "abcdefg\r", 6, "abcde", 6, "abcde", 5},
                      LineCase{"edit_at_the_limit", "abcdef\bX\r", 6, "abcdX", 6, "abcdX", 5},
                      LineCase{"limit_one_keeps_nothing", "ab\r", 1, "", 1, "", 0},
                      // Sound behaviour where the limit leaves no room even for the NUL.
                      LineCase{"limit_zero_stores_nothing", "ab\b\r", 0, "", 0, "", 0},
                      LineCase{"control_codes_stored", std::string("\x1B\x01\x00", 3) + "\r", 6,
                               std::string("\x1B\x01\x00", 3), 4, std::string("\x1B\x01\x00", 3),
                               3}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(GetLineScreen, BackspaceWritesBackspaceBlankBackspace) {
    sim_reset();
    sim_type("12\b");
    sim_push_key(ENTER);
    char buffer[6];
    sim_run([&] { get_line(buffer, sizeof buffer); });
    // The erased "2" is overwritten by the blank, and the cursor is back on its column.
    EXPECT_EQ("1", sim_screen_line(0));
    EXPECT_EQ(1, sim_cursor_column());
}

TEST(GetLineScreen, UsesTheCharacterCodeOfTheKeyWord) {
    sim_reset();
    sim_push_key(0x1E61); // a
    sim_push_key(0x4800); // up arrow: character 0
    sim_push_key(BACKSPACE);
    sim_push_key(0x300D); // a key other than Enter that yields CR also ends the line
    char buffer[6];
    uint8_t result = 0;
    sim_run([&] { result = get_line(buffer, sizeof buffer); });
    // The up arrow is stored as a character 0 and then erased by the backspace, which leaves 'a'
    // and the NUL: 2.
    EXPECT_EQ(2, result);
    EXPECT_STREQ("a", buffer);
}

TEST(GetLineKeys, EmptyQueueStopsTheRunInsteadOfHanging) {
    sim_reset();
    sim_type("ab");
    char buffer[6];
    SimRun run = sim_run([&] { get_line(buffer, sizeof buffer); });
    // With no Enter queued, get_line asks for a third key; the run is then stopped with a message
    // instead of counting as a normal termination.
    EXPECT_FALSE(run.terminated);
    EXPECT_EQ("read from an empty keyboard queue", run.failure);
}

struct NumberCase {
    std::string keys;
    uint16_t value;
};

class GetNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(GetNumber, ValueOfTheLine) {
    sim_reset();
    sim_type(GetParam().keys);
    // Starts at 1 so that the rows expecting 0 prove that a value was returned.
    uint16_t value = 1;
    SimRun run = sim_run([&] { value = get_number(); });
    ASSERT_EQ("", run.failure);
    EXPECT_EQ(GetParam().value, value);
}

// Each character adds its code minus 30h to ten times the value so far, modulo 65536, without a
// check for digits. For "1a" that is 1 * 10 + (61h - 30h) = 10 + 49 = 59. A sixth character is
// dropped by the line input before the conversion sees it.
INSTANTIATE_TEST_SUITE_P(Cases, GetNumber,
                         ::testing::Values(NumberCase{"\r", 0}, NumberCase{"123\r", 123},
                                           NumberCase{"65535\r", 65535},
                                           NumberCase{"1a\r", 59},          // 'a' counts 49
                                           NumberCase{" \r", 240},          // 20h - 30h as a byte
                                           NumberCase{"  \r", 2640},        // 240 * 10 + 240
                                           NumberCase{"65536\r", 0},        // wraps at 2^16
                                           NumberCase{"99999\r", 34463},    // 99999 - 65536
                                           NumberCase{"123456\r", 12345})); // five characters

} // namespace
