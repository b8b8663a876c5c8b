// The whole program (harness and marker-removal job) on the simulated PC, with a file and a
// fault plan chosen by the fuzzer.
//
// Input: a header of HEADER_SIZE bytes (missing bytes are 0), then the file, 0 to 64 bytes.
//   byte 0  switches: 1 positions before the start are accepted, 2 the file is read-only,
//           4 the tail names another file, 8 the tail is empty, 16 more words follow the name
//   byte 1  the number of faults armed, 0 to MAX_FAULTS
//   then per fault: operation (low bits) and "from then on" (bit 4), the call it strikes
//           (1 to 4), its DOS error code (1 to 255)
// Checked: the run ends through the exit report with exactly one known message; the file is
// either unchanged or its old bytes minus one final 1Ah, and it is shorter exactly when the
// message says the marker was removed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sim/sim.hpp"
#include "shell/harness.hpp"

namespace {

constexpr size_t MAX_FAULTS = 4;
constexpr size_t HEADER_SIZE = 2 + 3 * MAX_FAULTS;
constexpr size_t MAX_FILE = 64;
constexpr char MARKER = '\x1A';
const char* const REMOVED = "EOF removed sucessfully";
const char* const MESSAGES[] = {"Filename not specified",
                                "File not found",
                                "Invalid location",
                                "Cannot read file",
                                "No EOF marker found",
                                "Cannot truncate file",
                                REMOVED};
// The operations the job calls, the first ones of SimOp.
const char* const OP_NAMES[] = {"open", "read", "write", "move", "close"};
constexpr unsigned JOB_OPS = sizeof OP_NAMES / sizeof OP_NAMES[0];

struct Plan {
    uint8_t header[HEADER_SIZE];
    std::string before;
};

std::string printable(const std::string& bytes) {
    std::string out;
    char hex[4];
    for (unsigned char c : bytes) {
        snprintf(hex, sizeof hex, " %02X", c);
        out += hex;
    }
    return out;
}

void check(bool holds, const char* what, const Plan& plan, const std::string& screen,
           const std::string& after) {
    if (holds) {
        return;
    }
    fprintf(stderr, "marker removal: %s\n  switches %02X, file before:%s\n  after:%s\n", what,
            plan.header[0], printable(plan.before).c_str(), printable(after).c_str());
    for (size_t i = 0; i < plan.header[1] % (MAX_FAULTS + 1); ++i) {
        const uint8_t* f = plan.header + 2 + 3 * i;
        fprintf(stderr, "  fault: %s call %u code %02X%s\n", OP_NAMES[(f[0] & 0x0F) % JOB_OPS],
                1 + f[1] % 4u, 1 + f[2] % 255u, (f[0] & 0x10) != 0 ? " from then on" : "");
    }
    fprintf(stderr, "  screen:\n%s", screen.c_str());
    abort();
}

bool is_known_message(const std::string& line) {
    for (const char* message : MESSAGES) {
        if (line == message) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Plan plan{};
    memcpy(plan.header, data, size < HEADER_SIZE ? size : HEADER_SIZE);
    if (size > HEADER_SIZE) {
        size_t file_size = size - HEADER_SIZE < MAX_FILE ? size - HEADER_SIZE : MAX_FILE;
        plan.before.assign(reinterpret_cast<const char*>(data + HEADER_SIZE), file_size);
    }
    uint8_t switches = plan.header[0];

    sim_reset();
    sim_redirect_stdout(true);
    sim_accept_seek_before_start((switches & 1) != 0);
    sim_put_file("F.DAT", plan.before, (switches & 2) != 0);
    std::string tail = (switches & 4) != 0 ? " G.DAT" : " F.DAT";
    if ((switches & 16) != 0) {
        tail += "  two words";
    }
    sim_set_command_tail((switches & 8) != 0 ? "" : tail);
    for (size_t i = 0; i < plan.header[1] % (MAX_FAULTS + 1); ++i) {
        const uint8_t* f = plan.header + 2 + 3 * i;
        sim_fail(static_cast<SimOp>((f[0] & 0x0F) % JOB_OPS), 1 + f[1] % 4u,
                 static_cast<uint16_t>(1 + f[2] % 255u),
                 (f[0] & 0x10) != 0 ? SIM_FROM_THEN_ON : SIM_ONCE);
    }

    SimRun run = sim_run(harness_start);

    std::string screen = sim_screen_text();
    std::string after = sim_file("F.DAT");
    check(run.failure.empty(), "the simulated PC stopped the run", plan, screen, after);
    check(run.terminated, "the run did not end through Terminate", plan, screen, after);

    size_t line_end = screen.find('\n');
    std::string message = screen.substr(0, line_end);
    char code[8];
    snprintf(code, sizeof code, "%02XH\n", run.return_code);
    check(is_known_message(message), "the first screen line is no known message", plan, screen,
          after);
    check(line_end != std::string::npos && screen.substr(line_end + 1) == code,
          "more than one message, or the exit code does not follow it", plan, screen, after);

    bool unchanged = after == plan.before;
    bool cut = !plan.before.empty() && plan.before.back() == MARKER &&
               after == plan.before.substr(0, plan.before.size() - 1);
    check(unchanged || cut, "the file lost more than one final 1Ah or was altered", plan, screen,
          after);
    check(cut == (message == REMOVED), "shorter without the success message, or the reverse", plan,
          screen, after);
    return 0;
}
