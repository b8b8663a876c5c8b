// The simulated PC itself: other job routines' tests rely on its screen and disk rules.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/sim/sim.hpp"

namespace {

// Reading each byte as unsigned char hands codes from 80h up over as 128 to 255, never as negative
// values.
void type_text(const std::string& text) {
    for (unsigned char c : text) {
        bios_teletype_output(c);
    }
}

TEST(SimScreen, WrapsAfterColumn80AndScrollsAtTheBottom) {
    sim_reset();
    // The first 80 characters fill row 0 and the 81st lands on row 1, where the cursor then stays.
    type_text(std::string(81, 'a'));
    EXPECT_EQ(std::string(80, 'a'), sim_screen_line(0));
    EXPECT_EQ("a", sim_screen_line(1));
    // From row 1, 23 line feeds reach row 24, the bottom one; the 24th scrolls everything up by
    // one, so the "a" of row 1 ends on row 0.
    for (int i = 0; i < 24; ++i) {
        type_text("\r\nline");
    }
    EXPECT_EQ("a", sim_screen_line(0)) << "the first row scrolled away";
    EXPECT_EQ("line", sim_screen_line(24));
    EXPECT_EQ(24, sim_cursor_row());
}

TEST(SimScreen, BackspaceStopsAtColumnZeroAndBellWritesNothing) {
    sim_reset();
    // The hex escape ends at 07 because x is no hex digit, so the string is two backspaces, a bell
    // and the letter x.
    type_text("\b\b\x07x");
    EXPECT_EQ("x", sim_screen_line(0));
    EXPECT_EQ(1, sim_cursor_column());
}

TEST(SimScreen, ConsoleStandardOutputSharesTheScreen) {
    sim_reset();
    // The dollar sign ends the string and is not shown, so "cd" never appears; the teletype call
    // carries on at the cursor the string left.
    dos_display_string("ab$cd");
    bios_teletype_output('!');
    EXPECT_EQ("ab!", sim_screen_line(0));
    EXPECT_EQ("", sim_stdout());
}

TEST(SimDisk, FaultFromThenOnStrikesEveryLaterCall) {
    sim_reset();
    sim_put_file("A", "1");
    bool carry = false;
    dos_open_file("A", 0, &carry);
    ASSERT_FALSE(carry);
    // The 2 counts from this call, not from the reset: the next open still succeeds and the one
    // after it is the first to fail. The total from sim_calls does include the open made before,
    // hence 1 + 1 + 3 = 5 calls and 3 faults.
    sim_fail(SIM_OPEN, 2, DOS_TOO_MANY_OPEN_FILES, SIM_FROM_THEN_ON);
    dos_open_file("A", 0, &carry);
    EXPECT_FALSE(carry);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(DOS_TOO_MANY_OPEN_FILES, dos_open_file("A", 0, &carry));
        EXPECT_TRUE(carry);
    }
    EXPECT_EQ(3u, sim_faults_hit());
    EXPECT_EQ(5u, sim_calls(SIM_OPEN));
}

TEST(SimDisk, CallbackRunsOnceJustBeforeTheNthCall) {
    sim_reset();
    sim_put_file("A", "abc");
    int runs = 0;
    sim_run([&] {
        bool carry = false;
        uint16_t handle = dos_open_file("A", 2, &carry);
        // This too counts reads from here on. The handle stays open while the contents are
        // replaced and keeps its position, 1 after the first read, so the second read gets the y
        // of "xyz".
        sim_before_call(SIM_READ, 2, [&] {
            ++runs;
            sim_put_file("A", "xyz");
        });
        char byte = 0;
        dos_read_file(handle, &byte, 1, &carry);
        EXPECT_EQ('a', byte) << "the first read comes before the callback";
        EXPECT_EQ(0, runs);
        dos_read_file(handle, &byte, 1, &carry);
        EXPECT_EQ('y', byte) << "the second read sees what the callback did";
        dos_read_file(handle, &byte, 1, &carry);
        EXPECT_EQ(1, runs);
    });
}

TEST(SimDisk, HandlesRunOutAndUnknownHandlesAreRefused) {
    sim_reset();
    sim_put_file("A", "1");
    bool carry = false;
    int opened = 0;
    // No handle is closed, so the loop ends at the first refusal. With carry set, the result is an
    // error code and not a handle.
    while (true) {
        uint16_t result = dos_open_file("A", 2, &carry);
        if (carry) {
            EXPECT_EQ(DOS_TOO_MANY_OPEN_FILES, result);
            break;
        }
        ++opened;
    }
    EXPECT_EQ(15, opened);
    EXPECT_EQ(DOS_INVALID_HANDLE, dos_close_file(99, &carry));
    EXPECT_TRUE(carry);
}

TEST(SimDisk, PutFileMakesItsDirectoriesAndNamesFoldAsOnDos) {
    sim_reset();
    sim_put_file("Sub\\Deep\\f.txt", "x");
    // Carry starts out true so that the open has to clear it.
    bool carry = true;
    uint16_t handle = dos_open_file("SUB/DEEP/F.TXT", 0, &carry);
    EXPECT_FALSE(carry);
    dos_close_file(handle, &carry);
    EXPECT_EQ(DOS_ACCESS_DENIED, dos_open_file("sub/deep", 0, &carry)) << "a directory";
    // A missing directory on the way gives path not found; a missing name in a directory that
    // exists gives file not found.
    EXPECT_EQ(DOS_PATH_NOT_FOUND, dos_open_file("SUB/OTHER/F.TXT", 0, &carry));
    EXPECT_EQ(DOS_FILE_NOT_FOUND, dos_open_file("SUB/G.TXT", 0, &carry));
    EXPECT_EQ("x", sim_file("sub/deep/F.TXT"));
}

// DOS packs a date as (year - 1980) << 9 | month << 5 | day, a time as
// hour << 11 | minute << 5 | second / 2.
TEST(SimDisk, PutAndEveryWriteOrCutStampTheFileWithTheClockAndAReadDoesNot) {
    sim_reset();
    sim_put_file("A", "abc");
    // 12 << 11 is 0x6000; for the date, 10 << 9 | 8 << 5 | 1 is 0x1501.
    EXPECT_EQ(0x6000u, sim_file_times("A").words[0]) << "12:00:00, the reset's clock";
    EXPECT_EQ(0x1501u, sim_file_times("A").words[1]) << "1990-08-01";

    sim_set_clock(SimClock{2024, 2, 29, 4, 23, 59, 59, 99});
    bool carry = false;
    uint16_t handle = dos_open_file("A", 2, &carry);
    char byte;
    dos_read_file(handle, &byte, 1, &carry);
    EXPECT_EQ(0x6000u, sim_file_times("A").words[0]) << "a read leaves the times";
    // Writing zero bytes cuts the file at the pointer, which the read left at 1, and this counts
    // as a change. Seconds are stored halved, 59 as 29, so the time reads back as 23:59:58.
    dos_write_file(handle, "", 0, &carry);
    EXPECT_EQ(0xBF7Du, sim_file_times("A").words[0]) << "23:59:58, the cut's";
    EXPECT_EQ(0x585Du, sim_file_times("A").words[1]) << "2024-02-29";
    for (int i = 2; i < 8; ++i) {
        EXPECT_EQ(0u, sim_file_times("A").words[i]) << "word " << i;
    }
}

TEST(SimDisk, ALinkIsAnotherNameOfTheSameFile) {
    sim_reset();
    sim_put_file("A", "abc");
    sim_put_file("B", "b");
    EXPECT_FALSE(sim_link_file("MISSING", "C"));
    EXPECT_FALSE(sim_link_file("A", "b")) << "a name that is taken";
    ASSERT_TRUE(sim_link_file("a", "Dir\\C"));

    bool carry = false;
    uint16_t handle = dos_open_file("DIR/C", 2, &carry);
    ASSERT_FALSE(carry);
    // Two bytes written at the start of "abc" leave the c in place, and the change shows under the
    // other name.
    dos_write_file(handle, "xy", 2, &carry);
    dos_close_file(handle, &carry);
    EXPECT_EQ("xyc", sim_file("A"));
    // Putting a file under a linked name replaces the shared contents and does not split the
    // names.
    sim_put_file("A", "new");
    EXPECT_EQ("new", sim_file("dir/c"));
    EXPECT_EQ("b", sim_file("B"));
}

TEST(SimDisk, TerminateClosesOpenHandles) {
    sim_reset();
    sim_put_file("A", "1");
    // The routine ends with its handle still open; sim_run returns here with the exit code, and
    // the handle count must be back at zero.
    SimRun run = sim_run([] {
        bool carry;
        dos_open_file("A", 2, &carry);
        dos_terminate(7);
    });
    EXPECT_TRUE(run.terminated);
    EXPECT_EQ(7, run.return_code);
    EXPECT_EQ(0, sim_open_handles());
}

} // namespace
