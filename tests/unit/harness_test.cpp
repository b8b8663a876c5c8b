/*
 * Checks the harness texts and complete harness runs. The text tests compare the banner and footer
 * strings byte by byte; the run tests set a command tail, start the harness inside sim_run, and
 * then read back the return code, the screen, the cursor and any redirected output. The tail,
 * files and redirection must be set after sim_reset and before the run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/sim/sim.hpp"
#include "shell/command_tail.hpp"
#include "shell/harness.hpp"
#include "version.hpp"

namespace {

const char* const RULE_DASH = "----------------------------------";
const char* const RULE_EQUALS = "==================================";

TEST(Banner, ThreeLinesOf34Columns) {
    std::string banner = BANNER;
    // '$' ends a string for the DOS print call, so it must come last and nowhere earlier, or the
    // output would be cut short.
    ASSERT_EQ('$', banner.back());
    banner.pop_back();
    EXPECT_EQ(std::string::npos, banner.find('$'));
    EXPECT_EQ(std::string("======= TOVAK Test Harness =======\r\n") +
                  "Version 1.0   eoftrim " EOFTRIM_VERSION "   Aug 90\r\n" + RULE_DASH + "\r\n",
              banner);
    // Each line is 34 columns plus CR and LF, 36 bytes, so the banner without its '$' has 108.
    EXPECT_EQ(3 * 36u, banner.size());
}

// The credit is passed padded to 11 characters: 11 + 3 + 11 + 3 + 6 keeps the version line at 34
// columns.
TEST(Banner, AnotherProgramGivesItsOwnCredit) {
    EXPECT_EQ(std::string("======= TOVAK Test Harness =======\r\n") +
                  "Version 1.0   greet 1.0     Aug 90\r\n" + RULE_DASH + "\r\n$",
              HARNESS_BANNER_TEXT("greet 1.0  "));
}

TEST(Footer, RuleThenExitCodeLabel) {
    EXPECT_EQ(std::string("\r\n") + RULE_EQUALS + "\r\nExit code = $", FOOTER);
}

TEST(Harness, SuccessfulRunShowsSevenLinesWithTheCursorAfterH) {
    sim_reset();
    sim_set_command_tail(" DATA.TXT");
    sim_put_file("DATA.TXT", "text\x1A");

    SimRun run = sim_run([] { harness_start(); });

    ASSERT_TRUE(run.terminated);
    EXPECT_EQ(0, run.return_code);
    // The version text is only measured here and then reused in the expected screen; its wording
    // is checked by the banner test.
    std::string version_line = sim_screen_line(1);
    EXPECT_EQ(34u, version_line.size());
    EXPECT_EQ(std::string("======= TOVAK Test Harness =======\n") + version_line + "\n" +
                  RULE_DASH + "\n" + "EOF removed sucessfully\n" + "\n" + RULE_EQUALS + "\n" +
                  "Exit code = 00H\n",
              sim_screen_text());
    // Seven lines occupy rows 0 to 6, and "Exit code = 00H" is 15 characters, so the cursor rests
    // in column 15 with no line break after it.
    EXPECT_EQ(6, sim_cursor_row());
    EXPECT_EQ(15, sim_cursor_column());
    EXPECT_EQ("text", sim_file("DATA.TXT"));
}

TEST(Harness, RedirectedStandardOutputTakesBannerAndFooterOnly) {
    sim_reset();
    sim_redirect_stdout(true);
    sim_set_command_tail(" DATA.TXT");
    sim_put_file("DATA.TXT", "text\x1A");

    SimRun run = sim_run([] { harness_start(); });

    ASSERT_TRUE(run.terminated);
    std::string banner = BANNER;
    std::string footer = FOOTER;
    // The last character of each text is the '$', which is never printed.
    EXPECT_EQ(banner.substr(0, banner.size() - 1) + footer.substr(0, footer.size() - 1),
              sim_stdout());
    // The job's message and the code's digits still go to the screen when standard output is
    // redirected, so "00H" lands on row 1 and ends at column 3.
    EXPECT_EQ("EOF removed sucessfully\n00H\n", sim_screen_text());
    EXPECT_EQ(1, sim_cursor_row());
    EXPECT_EQ(3, sim_cursor_column());
}

// A job routine that reports a chosen result, and checks the words are ready before it runs.
uint8_t job_result;
// The job takes no arguments, so the test passes its result and counts its calls through globals,
// which are set again before each run.
int job_calls;
uint8_t fixed_job() {
    ++job_calls;
    EXPECT_EQ(1, arg_table.arg_count);
    return job_result;
}

class ExitReport : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(ExitReport, ResultIsPrintedAndReturned) {
    sim_reset();
    sim_redirect_stdout(true);
    sim_set_command_tail(" word");
    job_result = static_cast<uint8_t>(GetParam().first);
    job_calls = 0;

    SimRun run = sim_run([] { harness_run(fixed_job); });

    EXPECT_TRUE(run.terminated);
    EXPECT_EQ(GetParam().first, run.return_code);
    EXPECT_EQ(1, job_calls);
    EXPECT_EQ(GetParam().second, sim_screen_line(0));
}

// The code is printed as two hex digits: 26 is 1 * 16 + 10, "1AH". 255 is the largest result a job
// can return.
INSTANTIATE_TEST_SUITE_P(Codes, ExitReport,
                         ::testing::Values(std::make_pair(0, "00H"), std::make_pair(2, "02H"),
                                           std::make_pair(26, "1AH"), std::make_pair(255, "FFH")));

TEST(Harness, FailedJobStillReportsItsCode) {
    sim_reset();
    sim_set_command_tail(" MISSING.TXT");
    SimRun run = sim_run([] { harness_start(); });
    ASSERT_TRUE(run.terminated);
    EXPECT_EQ(2, run.return_code);
    EXPECT_EQ("File not found", sim_screen_line(3));
    EXPECT_EQ("Exit code = 02H", sim_screen_line(6));
}

} // namespace
