/*
 * Runs each_treat on files in the simulator and checks the report line, the failure flag, the
 * bytes left and the file times. The helper treat makes the call inside sim_run, formats the
 * result and checks that no handle stays open. A table drives one file through success and through
 * a failure at each step, while the single tests cover changes during the run, call counts, short
 * reads and a file reached by two names. Faults, hooks and call counts belong to the simulator, so
 * they are set after sim_reset and before the run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "each/treat.hpp"
#include "platform/dos_errors.hpp"
#include "platform/sim/sim.hpp"

namespace {

const std::string Z = "\x1A";
// 20 bytes, so with one marker added the file has 21 and the marker sits at offset 20.
const std::string DATA = "line one\r\nline two\r\n";
const int NO_FAULT = -1;
// The flags are positional: the first reports without cutting, the second takes the whole run of
// trailing markers instead of one, the third puts the old times back, the fourth treats a file
// even if it holds a NUL.
const EachOptions PLAIN = {false, false, false, false};
const EachOptions KEEP = {false, false, true, false};
const EachOptions BINARY = {false, false, false, true};
const EachOptions ALL = {false, true, false, false};
const EachOptions CHECK = {true, true, true, false};

// Times the file had before the run, unlike any the clock stamps.
FileTimes old_times() {
    FileTimes times{};
    times.words[0] = 0x1234;
    times.words[1] = 0x0C21;
    return times;
}

// Compares the raw words, so a difference in either the time or the date counts.
bool same_times(const FileTimes& a, const FileTimes& b) {
    return std::memcmp(a.words, b.words, sizeof a.words) == 0;
}

// The identities seen in one run, as a front-end keeps them.
bool seen_in(const FileIdentity* identity, void* table) {
    // The table is the vector that treat hands over as an untyped pointer, so both must agree on
    // its type.
    auto* seen = static_cast<std::vector<FileIdentity>*>(table);
    for (const FileIdentity& other : *seen) {
        if (file_same_identity(&other, identity)) {
            return true;
        }
    }
    // Asking also records: the first query for an identity answers false and stores it, and a
    // later one for the same file answers true.
    seen->push_back(*identity);
    return false;
}

// Keeps the raw result beside its text, because each_failed needs the result and the text alone
// does not tell failure from success.
struct Treated {
    EachResult result;
    std::string line;
};

// Without `seen` the callback is null as well, so the run has no record of earlier files. `closes`
// is passed as false only where a close is made to fail, since the handle then stays open and the
// check for open handles would not hold.
Treated treat(const char* name, const EachOptions& options,
              std::vector<FileIdentity>* seen = nullptr, bool closes = true) {
    Treated treated{};
    SimRun run = sim_run([&] {
        each_treat(name, &options, seen != nullptr ? seen_in : nullptr, seen, &treated.result);
        char line[EACH_LINE_SIZE];
        size_t size = each_format(&treated.result, options.all, line);
        // The text is taken by the returned length, so the helper does not depend on a NUL after
        // it.
        treated.line.assign(line, size);
    });
    // A simulator failure or a program exit inside the run would leave the result incomplete; both
    // are reported here, before the caller compares anything.
    EXPECT_EQ("", run.failure);
    EXPECT_FALSE(run.terminated);
    if (closes) {
        EXPECT_EQ(0, sim_open_handles()) << "the routine closes what it opened";
    }
    return treated;
}

// One run: the file before, at most one planned fault, and what must be found afterwards. `nth`
// counts the calls of `fault_op` from 1, so the same operation can be failed at different steps.
// `code` is the DOS error injected, and it comes back in the line as two hex digits, such as 05h
// for access denied.
struct FaultCase {
    const char* name;
    EachOptions options;
    std::string before;
    // An int rather than a SimOp, so that it can also hold NO_FAULT, which is -1.
    int fault_op; // a SimOp
    unsigned nth;
    uint16_t code;
    std::string after;
    const char* line;
    bool failed;
    bool times_kept; // the file's times after the run are those it had
};

// Makes GoogleTest name the case in a failure message instead of dumping the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class EachTreatment : public ::testing::TestWithParam<FaultCase> {};

// Every step failing in turn, on the longest path: a check of the dates, the guard, the cut.
// Until the cut the file is as it was; after it, the failure is still told.
TEST_P(EachTreatment, LineBytesAndTimes) {
    const FaultCase& c = GetParam();
    sim_reset();
    sim_put_file("F.TXT", c.before);
    // Must follow sim_put_file, as there has to be a file to carry the times.
    sim_set_file_times("F.TXT", old_times());
    if (c.fault_op != NO_FAULT) {
        sim_fail(static_cast<SimOp>(c.fault_op), c.nth, c.code);
    }
    // A new list for each case, so that none is taken for a file already treated.
    std::vector<FileIdentity> seen;

    // A close that fails leaves the handle as it was.
    Treated treated = treat("F.TXT", c.options, &seen, c.fault_op != SIM_CLOSE);

    EXPECT_EQ(c.line, treated.line);
    // A failure and a completed cut can go together: if the times are lost after the cut, the file
    // is shorter and the run still counts as failed. An error from the close counts only after a
    // cut; with nothing changed it is not reported.
    EXPECT_EQ(c.failed, each_failed(&treated.result));
    EXPECT_EQ(c.after, sim_file("F.TXT"));
    // The cut stamps new times. They match the old ones only when nothing was cut or when they
    // were set again afterwards, which is why times_lost_after_cut expects false.
    EXPECT_EQ(c.times_kept, same_times(old_times(), sim_file_times("F.TXT")));
    // Proves that the planned fault was reached. If a step disappeared and the nth call never
    // came, the case would otherwise be testing an undisturbed run.
    EXPECT_EQ(c.fault_op == NO_FAULT ? 0u : 1u, sim_faults_hit());
}

// 20,002 bytes, more than one block, so that the end must be read separately from the guard's
// first block.
const std::string BIG = std::string(20000, 'x') + "\r\n";

// The call numbers follow the order of steps. For a small file the first move finds the size, the
// second goes to the start for the guard and the third goes to the cut. With BIG the third move
// belongs to reading back the end, so failing it tests another step. Times are set twice when the
// date is kept: the first call comes before the cut and proves that it can be done, the second
// undoes the stamp made by the cut. Inserting a move or a read changes what these numbers hit.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, EachTreatment,
    ::testing::Values(
        FaultCase{"cut", PLAIN, DATA + Z + Z, NO_FAULT, 1, 0, DATA + Z, "EOF removed sucessfully",
                  false, false},
        FaultCase{"cut_keeping_the_date", KEEP, DATA + Z, NO_FAULT, 1, 0, DATA,
                  "EOF removed sucessfully", false, true},
        FaultCase{"all_markers_of_a_big_file", ALL, BIG + std::string(9000, '\x1A'), NO_FAULT, 1, 0,
                  BIG, "EOF removed sucessfully, 9000 markers", false, false},
        FaultCase{"check_changes_nothing", CHECK, DATA + Z + Z, NO_FAULT, 1, 0, DATA + Z + Z,
                  "EOF marker found, 2 markers", false, true},
        FaultCase{"no_marker", KEEP, DATA, NO_FAULT, 1, 0, DATA, "No EOF marker found", false,
                  true},
        FaultCase{"binary", KEEP, std::string("\0", 1) + Z, NO_FAULT, 1, 0,
                  std::string("\0", 1) + Z, "Skipped as binary", false, true},
        FaultCase{"binary_treated", BINARY, std::string("\0", 1) + Z, NO_FAULT, 1, 0,
                  std::string("\0", 1), "EOF removed sucessfully", false, false},
        FaultCase{"empty", PLAIN, "", NO_FAULT, 1, 0, "", "No EOF marker found", false, true},
        FaultCase{"empty_read_back", BINARY, "", NO_FAULT, 1, 0, "", "No EOF marker found", false,
                  true},
        FaultCase{"open_fails", KEEP, DATA + Z, SIM_OPEN, 1, DOS_SHARING_VIOLATION, DATA + Z,
                  "File not found (20h)", true, true},
        FaultCase{"identity_fails", KEEP, DATA + Z, SIM_IDENTITY, 1, DOS_GENERAL_FAILURE, DATA + Z,
                  "Cannot identify file (1Fh)", true, true},
        FaultCase{"times_unreadable", KEEP, DATA + Z, SIM_GET_TIMES, 1, DOS_ACCESS_DENIED, DATA + Z,
                  "Cannot keep the date (05h)", true, true},
        FaultCase{"size_fails", KEEP, DATA + Z, SIM_MOVE, 1, DOS_SEEK_ERROR, DATA + Z,
                  "Invalid location (19h)", true, true},
        FaultCase{"guard_seek_fails", KEEP, DATA + Z, SIM_MOVE, 2, DOS_SEEK_ERROR, DATA + Z,
                  "Invalid location (19h)", true, true},
        FaultCase{"guard_read_fails", KEEP, DATA + Z, SIM_READ, 1, DOS_READ_FAULT, DATA + Z,
                  "Cannot read file (1Eh)", true, true},
        FaultCase{"read_back_fails", ALL, BIG + Z, SIM_READ, 2, DOS_READ_FAULT, BIG + Z,
                  "Cannot read file (1Eh)", true, true},
        FaultCase{"read_back_seek_fails", ALL, BIG + Z, SIM_MOVE, 3, DOS_SEEK_ERROR, BIG + Z,
                  "Invalid location (19h)", true, true},
        // The times cannot be set: the file is not cut, so its date is never lost.
        FaultCase{"times_cannot_be_set", KEEP, DATA + Z, SIM_SET_TIMES, 1, DOS_ACCESS_DENIED,
                  DATA + Z, "Cannot keep the date (05h)", true, true},
        FaultCase{"cut_seek_fails", KEEP, DATA + Z, SIM_MOVE, 3, DOS_SEEK_ERROR, DATA + Z,
                  "Invalid location (19h)", true, true},
        FaultCase{"cut_fails", KEEP, DATA + Z, SIM_WRITE, 1, DOS_WRITE_FAULT, DATA + Z,
                  "Cannot truncate file (1Dh)", true, true},
        FaultCase{"times_lost_after_cut", KEEP, DATA + Z, SIM_SET_TIMES, 2, DOS_ACCESS_DENIED, DATA,
                  "EOF removed sucessfully but the date not kept (05h)", true, false},
        FaultCase{"close_fails_after_cut", KEEP, DATA + Z, SIM_CLOSE, 1, DOS_WRITE_FAULT, DATA,
                  "EOF removed sucessfully (1Dh)", true, true},
        FaultCase{"close_fails_without_cut", PLAIN, DATA, SIM_CLOSE, 1, DOS_WRITE_FAULT, DATA,
                  "No EOF marker found", false, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(EachTreatmentRuns, ChangeWithinTheRunIsAnInvalidLocation) {
    sim_reset();
    sim_put_file("F.TXT", DATA + Z);
    // After the guard read the whole file, another program appends a byte.
    sim_before_call(SIM_MOVE, 3, [] { sim_put_file("F.TXT", DATA + Z + "!"); });
    Treated treated = treat("F.TXT", PLAIN);
    EXPECT_EQ("Invalid location (19h)", treated.line);
    EXPECT_EQ(DATA + Z + "!", sim_file("F.TXT"));
}

TEST(EachTreatmentRuns, EmptyFileWherePositionsBeforeTheStartAreAccepted) {
    sim_reset();
    // With this setting a position before the start brings no error, so the empty file has to be
    // recognised without relying on a refused seek.
    sim_accept_seek_before_start(true);
    sim_put_file("F.TXT", "");
    EXPECT_EQ("No EOF marker found", treat("F.TXT", BINARY).line);
}

// The calls a file costs: the guard's read of a file the block holds whole is also its end; a
// larger one has its last byte read, one block at a time with `all`.
TEST(EachTreatmentRuns, EachFileCostsOnlyTheCallsItNeeds) {
    // Exactly one block with the marker as its last byte, the largest file for which the guard's
    // read is enough.
    const std::string ONE_BLOCK = std::string(EACH_BLOCK - 1, 'x') + Z;
    // One marker more than a block holds. The first block read back is all markers, so a second
    // one is needed to find where the run starts. That makes three reads with the guard's, and
    // five moves: size, guard, two read-backs and the cut.
    const std::string MARKERS = BIG + std::string(EACH_BLOCK + 1, '\x1A');
    struct {
        const char* name;
        std::string before;
        EachOptions options;
        unsigned identities, moves, reads;
        std::string after;
    } cases[] = {
        {"small", DATA + Z, PLAIN, 1, 3, 1, DATA},
        {"one_block", ONE_BLOCK, PLAIN, 1, 3, 1, ONE_BLOCK.substr(0, EACH_BLOCK - 1)},
        {"larger", BIG + Z, PLAIN, 1, 4, 2, BIG},
        {"binary_too", DATA + Z, BINARY, 1, 3, 1, DATA},
        {"all_over_two_blocks", MARKERS, ALL, 1, 5, 3, BIG},
        {"check", DATA + Z, CHECK, 1, 2, 1, DATA + Z},
        {"no_marker", DATA, PLAIN, 1, 2, 1, DATA},
        {"empty", "", PLAIN, 1, 2, 1, ""},
    };
    for (const auto& c : cases) {
        // Also clears the call counts, which would otherwise add up from case to case.
        sim_reset();
        sim_put_file("F.TXT", c.before);
        std::vector<FileIdentity> seen;
        treat("F.TXT", c.options, &seen);
        EXPECT_EQ(c.identities, sim_calls(SIM_IDENTITY)) << c.name;
        EXPECT_EQ(c.moves, sim_calls(SIM_MOVE)) << c.name;
        EXPECT_EQ(c.reads, sim_calls(SIM_READ)) << c.name;
        EXPECT_EQ(c.after, sim_file("F.TXT")) << c.name;
    }
}

// Reading back from the end costs a few blocks, whatever the file's size.
TEST(EachTreatmentRuns, AllMarkersReadsOnlyTheEnd) {
    sim_reset();
    sim_put_file("F.TXT", std::string(1 << 20, 'x') + Z + Z + Z);
    // With binary files allowed there is no guard read, so the single read expected below is the
    // one at the end.
    EachOptions all_binary = {false, true, false, true};
    EXPECT_EQ("EOF removed sucessfully, 3 markers", treat("F.TXT", all_binary).line);
    EXPECT_EQ(1u, sim_calls(SIM_READ));
    // Only the three markers are gone; the 1,048,576 bytes before them remain.
    EXPECT_EQ(size_t{1} << 20, sim_file("F.TXT").size());
}

// A first read that stops short of the first block's end (a network or FUSE file system may
// answer so) still has the whole block looked at for a NUL, and the end found where it is.
TEST(EachTreatmentRuns, ShortFirstReadStillGuardsTheWholeBlock) {
    // The first read returns just 20 bytes. In the first case the NUL is at offset 20, the first
    // byte not delivered, so a guard that stopped there would miss it and the file would be cut.
    // In the second the short read ends in a newline; taking that for the end of the file would
    // hide the marker at offset 40. The third does the same with a file larger than a block.
    struct {
        std::string before;
        const char* line;
        std::string after;
    } cases[] = {
        {DATA + std::string("\0", 1) + DATA + Z, "Skipped as binary",
         DATA + std::string("\0", 1) + DATA + Z},
        {DATA + DATA + Z, "EOF removed sucessfully", DATA + DATA},
        {BIG + Z, "EOF removed sucessfully", BIG},
    };
    for (const auto& c : cases) {
        sim_reset();
        sim_put_file("F.TXT", c.before);
        sim_short_read(1, static_cast<uint16_t>(DATA.size()));
        EXPECT_EQ(c.line, treat("F.TXT", PLAIN).line) << c.before.size();
        EXPECT_EQ(c.after, sim_file("F.TXT")) << c.before.size();
    }
}

TEST(EachTreatmentRuns, OneFileUnderTwoNamesIsTreatedOnce) {
    sim_reset();
    // Two markers, so that a second treatment through the link would show: it would take the
    // remaining one.
    sim_put_file("F.TXT", DATA + Z + Z);
    ASSERT_TRUE(sim_link_file("F.TXT", "LINK.TXT"));
    sim_put_file("OTHER.TXT", DATA + Z);
    std::vector<FileIdentity> seen;
    EXPECT_EQ("EOF removed sucessfully", treat("F.TXT", PLAIN, &seen).line);
    // The name is in lower case on purpose: the file is recognised by its identity, not by
    // comparing the names given.
    Treated repeat = treat("link.txt", PLAIN, &seen);
    EXPECT_EQ("Already treated in this run", repeat.line);
    // A repeat is a normal outcome and must not make the run count as failed.
    EXPECT_FALSE(each_failed(&repeat.result));
    EXPECT_EQ("EOF removed sucessfully", treat("OTHER.TXT", PLAIN, &seen).line);
    EXPECT_EQ(DATA + Z, sim_file("F.TXT"));
    EXPECT_EQ(DATA, sim_file("OTHER.TXT"));
}

} // namespace
