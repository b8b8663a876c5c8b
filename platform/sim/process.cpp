// The run of the code under test, its command tail and its end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/sim.hpp"

using namespace simulated;

namespace simulated {

// Holds the one machine and governs a run: sim_reset prepares it, sim_run calls the body, and
// dos_terminate and stop_machine both leave that body by throwing SimStop, which sim_run catches.
// The running flag tells these two whether there is a sim_run to catch it. At its start sim_run
// clears just the terminated flag and the failure text, so files, keys and open handles carry over
// from one run to the next.
Machine machine;

} // namespace simulated

void sim_reset() {
    reset_screen();
    memset(machine.tail, 0, sizeof machine.tail);
    machine.tail[1] = 0x0D;
    reset_disk();
    reset_faults();
    reset_keyboard();
    reset_clock();
    machine.running = false;
    machine.terminated = false;
    machine.return_code = 0;
    machine.failure.clear();
}

SimRun sim_run(const std::function<void()>& body) {
    machine.running = true;
    machine.terminated = false;
    machine.failure.clear();
    try {
        body();
    } catch (const SimStop&) {
    }
    machine.running = false;
    return SimRun{machine.terminated, machine.return_code, machine.failure};
}

namespace simulated {

[[noreturn]] void stop_machine(const std::string& why) {
    if (!machine.running) {
        (void)fprintf(stderr, "simulated PC: %s outside sim_run\n", why.c_str());
        abort();
    }
    machine.failure = why;
    throw SimStop{};
}
} // namespace simulated

void sim_set_command_tail(const std::string& chars, int length_byte) {
    // Caps the text so that with 127 characters the carriage return lands at index 128, the last
    // byte of the tail.
    size_t size = chars.size() < 127 ? chars.size() : 127;
    memset(machine.tail, 0, sizeof machine.tail);
    machine.tail[0] = static_cast<uint8_t>(length_byte >= 0 ? length_byte : size);
    memcpy(machine.tail + 1, chars.data(), size);
    machine.tail[1 + size] = 0x0D;
}

const uint8_t* dos_command_tail() { return machine.tail; }

void dos_terminate(uint8_t code) {
    if (!machine.running) {
        stop_machine("Terminate with Return Code");
    }
    for (Handle& handle : machine.handles) {
        handle.open = false;
    }
    machine.terminated = true;
    machine.return_code = code;
    throw SimStop{};
}
