// Runs the conformance job on the simulated PC with the fixtures given as arguments (the
// comparer passes those of expected.txt):
//   dir NAME | file NAME HEX | rofile NAME HEX | foreign NAME HEX | link NAME TARGET
//   | times NAME TIME DATE | tail TEXT | clock Y M D WEEKDAY H M S HS | accept-seek-before-start
// (a foreign file is a plain one: the simulated PC knows no owners; times are DOS's words).
// Standard output gets what the job wrote to (redirected) standard output; standard error
// gets the screen, its rows down to the last one that is not blank, then "cursor ROW COLUMN".
// The exit status is the run's return code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sim/sim.hpp"
#include "shell/harness.hpp"

namespace {

std::string from_hex(const char* hex) {
    std::string bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], '\0'};
        bytes += static_cast<char>(strtoul(pair, nullptr, 16));
    }
    return bytes;
}

int usage(const char* why) {
    (void)fprintf(stderr, "conformance_sim: %s\n", why);
    return 125;
}

} // namespace

int main(int argc, char** argv) {
    sim_reset();
    sim_redirect_stdout(true);
    for (int i = 1; i < argc; ++i) {
        std::string what = argv[i];
        int left = argc - i - 1;
        if (what == "dir" && left >= 1) {
            sim_make_directory(argv[++i]);
        } else if ((what == "file" || what == "rofile" || what == "foreign") && left >= 2) {
            sim_put_file(argv[i + 1], from_hex(argv[i + 2]), what == "rofile");
            i += 2;
        } else if (what == "link" && left >= 2) {
            if (!sim_link_file(argv[i + 2], argv[i + 1])) {
                return usage(("cannot link " + std::string(argv[i + 1])).c_str());
            }
            i += 2;
        } else if (what == "times" && left >= 3) {
            FileTimes times{};
            times.words[0] = static_cast<uint32_t>(strtoul(argv[i + 2], nullptr, 10));
            times.words[1] = static_cast<uint32_t>(strtoul(argv[i + 3], nullptr, 10));
            sim_set_file_times(argv[i + 1], times);
            i += 3;
        } else if (what == "accept-seek-before-start") {
            sim_accept_seek_before_start(true);
        } else if (what == "tail" && left >= 1) {
            sim_set_command_tail(argv[++i]);
        } else if (what == "clock" && left >= 8) {
            int v[8];
            for (int& field : v) {
                field = static_cast<int>(strtol(argv[++i], nullptr, 10));
            }
            sim_set_clock(SimClock{static_cast<uint16_t>(v[0]), static_cast<uint8_t>(v[1]),
                                   static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3]),
                                   static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[5]),
                                   static_cast<uint8_t>(v[6]), static_cast<uint8_t>(v[7])});
        } else {
            return usage(("cannot use argument " + what).c_str());
        }
    }
    SimRun run = sim_run(harness_start);
    std::string out = sim_stdout();
    (void)fwrite(out.data(), 1, out.size(), stdout);
    (void)fprintf(stderr, "%scursor %d %d\n", sim_screen_text().c_str(), sim_cursor_row(),
                  sim_cursor_column());
    if (!run.terminated) {
        return usage(("the run did not terminate: " + run.failure).c_str());
    }
    return run.return_code;
}
