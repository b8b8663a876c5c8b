/*
 * Runs the command tail parser and remove_eof_marker together, as one job on a simulated DOS, and
 * checks the result code, the text on the screen and the bytes left in the file. A table covers
 * the outcomes and a failure at each step; further tests cover repeated runs, a file changed
 * during the run and the calls made. The tail, the files and the faults must be in place before
 * run_job, which does the parsing itself. Runs without a sim_reset between them share the screen
 * and the files.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "job/eof_marker.hpp"
#include "platform/dos_errors.hpp"
#include "platform/sim/sim.hpp"
#include "shell/command_tail.hpp"

namespace {

const std::string Z = "\x1A";
const int NO_FAULT = -1;

// The defaults describe a writable file and a run without a fault, so a case lists the later
// members only as far as it needs them. `result` is separate from `message` because one message
// can stand for several codes.
struct JobCase {
    const char* name;
    std::string tail;
    bool file_exists;
    std::string before;
    std::string after;   // the file's bytes when the run is over
    const char* message; // the one line on the screen
    uint8_t result;
    int fault_op = NO_FAULT; // a SimOp
    unsigned nth = 1;
    uint16_t code = 0;
    bool read_only = false;
    bool accept_before_start = false;
};

uint8_t run_job() {
    // No case expects 0xEE, so a run that ends before the assignment cannot pass for one that
    // returned a result.
    uint8_t result = 0xEE;
    SimRun run = sim_run([&] {
        // Parsing comes first, since the job takes the file name from the parsed tail.
        parse_command_tail();
        result = remove_eof_marker();
    });
    EXPECT_EQ("", run.failure);
    // The job must hand its result back to the caller and not end the program itself.
    EXPECT_FALSE(run.terminated);
    return result;
}

class MarkerRemoval : public ::testing::TestWithParam<JobCase> {};

TEST_P(MarkerRemoval, OutcomeMessageAndBytes) {
    const JobCase& c = GetParam();
    sim_reset();
    sim_set_command_tail(c.tail);
    if (c.file_exists) {
        sim_put_file("F.DAT", c.before, c.read_only);
    }
    // Decides what an empty file leads to: its last byte would lie before the start, a position
    // that is either refused or accepted.
    sim_accept_seek_before_start(c.accept_before_start);
    if (c.fault_op != NO_FAULT) {
        sim_fail(static_cast<SimOp>(c.fault_op), c.nth, c.code);
    }

    EXPECT_EQ(c.result, run_job());

    // Compares the whole screen, so a second message or stray output fails the case too.
    EXPECT_EQ(std::string(c.message) + "\n", sim_screen_text());
    EXPECT_EQ(1, sim_cursor_row()) << "the message ends with CR LF";
    EXPECT_EQ(0, sim_cursor_column());
    if (c.file_exists) {
        EXPECT_EQ(c.after, sim_file("F.DAT"));
    }
    // A fault that was never reached would leave the case testing an ordinary run, so the hit is
    // checked too.
    EXPECT_EQ(c.fault_op == NO_FAULT ? 0u : 1u, sim_faults_hit());
}

const std::string DATA = "line one\r\nline two\r\n";

// The first move goes to the last byte, the read fetches it, the second move goes back to it and
// the write cuts the file there; the call numbers rely on this order. Each failure that opens no
// file shows "File not found", whether the code is for a missing file, denied access or too many
// open files. For an empty file a refused seek gives "Invalid location" with the seek error, while
// an accepted one leads to a read that delivers nothing: "Cannot read file" with result 0, as DOS
// reported no error.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, MarkerRemoval,
    ::testing::Values(
        JobCase{"no_word", "", false, "", "", "Filename not specified", 0},
        JobCase{"blank_tail", "   ", false, "", "", "Filename not specified", 0},
        JobCase{"missing_file", " F.DAT", false, "", "", "File not found", DOS_FILE_NOT_FOUND},
        JobCase{"read_only_file", " F.DAT", true, DATA + Z, DATA + Z, "File not found",
                DOS_ACCESS_DENIED, NO_FAULT, 1, 0, true},
        JobCase{"marker_at_end", " F.DAT", true, DATA + Z, DATA, "EOF removed sucessfully", 0},
        JobCase{"only_a_marker", " F.DAT", true, Z, "", "EOF removed sucessfully", 0},
        JobCase{"words_after_name_ignored", " F.DAT other words", true, DATA + Z, DATA,
                "EOF removed sucessfully", 0},
        JobCase{"only_last_of_two_markers", " F.DAT", true, DATA + Z + Z, DATA + Z,
                "EOF removed sucessfully", 0},
        JobCase{"marker_not_last", " F.DAT", true, Z + DATA, Z + DATA, "No EOF marker found", 0},
        JobCase{"marker_before_newline", " F.DAT", true, "text" + Z + "\n", "text" + Z + "\n",
                "No EOF marker found", 0},
        JobCase{"empty_file_seek_refused", " F.DAT", true, "", "", "Invalid location",
                DOS_SEEK_ERROR},
        JobCase{"empty_file_seek_accepted", " F.DAT", true, "", "", "Cannot read file", 0, NO_FAULT,
                1, 0, false, true},
        // Each examined step failing, with the file left as it was.
        JobCase{"open_fails", " F.DAT", true, DATA + Z, DATA + Z, "File not found",
                DOS_TOO_MANY_OPEN_FILES, SIM_OPEN, 1, DOS_TOO_MANY_OPEN_FILES},
        JobCase{"first_seek_fails", " F.DAT", true, DATA + Z, DATA + Z, "Invalid location",
                DOS_SEEK_ERROR, SIM_MOVE, 1, DOS_SEEK_ERROR},
        JobCase{"read_fails", " F.DAT", true, DATA + Z, DATA + Z, "Cannot read file",
                DOS_READ_FAULT, SIM_READ, 1, DOS_READ_FAULT},
        JobCase{"second_seek_fails", " F.DAT", true, DATA + Z, DATA + Z, "Invalid location",
                DOS_GENERAL_FAILURE, SIM_MOVE, 2, DOS_GENERAL_FAILURE},
        JobCase{"truncation_fails", " F.DAT", true, DATA + Z, DATA + Z, "Cannot truncate file",
                DOS_WRITE_FAULT, SIM_WRITE, 1, DOS_WRITE_FAULT},
        JobCase{"truncation_disk_full", " F.DAT", true, DATA + Z, DATA + Z, "Cannot truncate file",
                DOS_DISK_FULL, SIM_WRITE, 1, DOS_DISK_FULL},
        // The marker is gone; the close's failure is still the result.
        JobCase{"close_fails_after_cut", " F.DAT", true, DATA + Z, DATA, "EOF removed sucessfully",
                DOS_WRITE_FAULT, SIM_CLOSE, 1, DOS_WRITE_FAULT}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return info.param.name; });

TEST(MarkerRemovalRuns, TwoTrailingMarkersTakeTwoRunsThenNone) {
    sim_reset();
    sim_put_file("TWO.TXT", "ab" + Z + Z);
    // The tail stays set for all three runs, as nothing resets the simulator between them.
    sim_set_command_tail(" TWO.TXT");
    const char* messages[] = {"EOF removed sucessfully", "EOF removed sucessfully",
                              "No EOF marker found"};
    const char* contents[] = {"ab\x1A", "ab", "ab"};
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(0, run_job());
        EXPECT_EQ(messages[run], sim_screen_line(run));
        EXPECT_EQ(contents[run], sim_file("TWO.TXT"));
    }
}

// Another program changes the file between the read and the second positioning: the last
// byte is then not the one that was read, and the file is left as the other program made it.
struct ChangeCase {
    const char* name;
    std::string changed_to;
};

// Names the case in GoogleTest's messages instead of printing the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class FileChangedBeforeTheCut : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FileChangedBeforeTheCut, IsAnInvalidLocationAndLeftAlone) {
    const ChangeCase& c = GetParam();
    sim_reset();
    sim_set_command_tail(" F.DAT");
    sim_put_file("F.DAT", DATA + Z);
    // The hook fires after the marker has been read and before the job goes back to it. The file
    // then goes from 21 bytes to 22, 20 or 1, so in each case its last byte is no longer at offset
    // 20.
    sim_before_call(SIM_MOVE, 2, [&] { sim_put_file("F.DAT", c.changed_to); });

    EXPECT_EQ(DOS_SEEK_ERROR, run_job());

    EXPECT_EQ("Invalid location\n", sim_screen_text());
    EXPECT_EQ(c.changed_to, sim_file("F.DAT"));
    // The change must be noticed before the cut: no write may even be tried.
    EXPECT_EQ(0u, sim_calls(SIM_WRITE));
}

INSTANTIATE_TEST_SUITE_P(Changes, FileChangedBeforeTheCut,
                         ::testing::Values(ChangeCase{"grown", DATA + Z + "\n"},
                                           ChangeCase{"marker_taken", DATA},
                                           ChangeCase{"emptied_to_one_byte", "x"}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return info.param.name;
                         });

TEST(MarkerRemovalRuns, NoWordTouchesNoFile) {
    sim_reset();
    // A file with a marker is present, so there would be something to treat if the job went on
    // without a name.
    sim_put_file("F.DAT", Z);
    run_job();
    // Goes through the whole SimOp range, so an operation added before SIM_OP_COUNT is covered as
    // well.
    for (int op = 0; op < SIM_OP_COUNT; ++op) {
        EXPECT_EQ(0u, sim_calls(static_cast<SimOp>(op)));
    }
}

TEST(MarkerRemovalRuns, OnlyTheSuccessPathClosesTheFile) {
    sim_reset();
    sim_set_command_tail(" F.DAT");
    sim_put_file("F.DAT", "x");
    run_job();
    EXPECT_EQ(0u, sim_calls(SIM_CLOSE));
    EXPECT_EQ(1, sim_open_handles());

    // Clears the handle and the counts of the first half; without this the second half could not
    // expect zero open handles.
    sim_reset();
    sim_set_command_tail(" F.DAT");
    sim_put_file("F.DAT", "x" + Z);
    run_job();
    EXPECT_EQ(1u, sim_calls(SIM_CLOSE));
    EXPECT_EQ(0, sim_open_handles());
}

} // namespace
