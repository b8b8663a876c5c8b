/*
 * Runs greet through the harness on the simulated PC, once per table row, and compares the exit
 * code and the whole screen with that row. Each run first resets the simulation, then sets the
 * tail, the keys and a fixed clock before sim_run starts the job.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "greet.hpp"
#include "platform/sim/sim.hpp"
#include "shell/harness.hpp"

namespace {

struct GreetCase {
    const char* name;
    std::string tail;
    std::string keys; // "\r" is Enter, "\b" Backspace
    uint8_t code;
    std::string screen; // the job's lines and the exit code (the banner and footer are redirected)
};

// gtest finds PrintTo by argument-dependent lookup and shows the case's name instead of raw bytes.
void PrintTo(const GreetCase& c, std::ostream* out) { *out << c.name; }

class Greet : public ::testing::TestWithParam<GreetCase> {};

TEST_P(Greet, WholeRunOnTheSimulatedPc) {
    const GreetCase& c = GetParam();
    sim_reset();
    sim_redirect_stdout(true);
    sim_set_command_tail(c.tail);
    sim_type(c.keys);
    sim_set_clock({1990, 8, 1, 3, 9, 5, 0, 0});

    SimRun run = sim_run([] { harness_run(greet); });

    ASSERT_EQ("", run.failure);
    ASSERT_TRUE(run.terminated);
    EXPECT_EQ(c.code, run.return_code);
    EXPECT_EQ(c.screen, sim_screen_text());
    // A key left over would mean the job stopped reading early.
    EXPECT_EQ(0u, sim_keys_left());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Greet,
    ::testing::Values(GreetCase{"name", "", "Ada\r", 0,
                                "Your name: Ada\nHello, Ada! It is 1990-08-01 09:05.\n00H\n"},
                      GreetCase{"greeting_word", " Welcome extra", "Bo\b\bIda\r", 0,
                                "Your name: Ida\nWelcome, Ida! It is 1990-08-01 09:05.\n00H\n"},
                      GreetCase{"no_name", "", "x\b\r", 1, "Your name:\nNo name given\n01H\n"}),
    [](const ::testing::TestParamInfo<GreetCase>& info) { return info.param.name; });

} // namespace
