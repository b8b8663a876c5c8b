// The key queue that the test fills.
#include "platform/platform.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/sim.hpp"

using namespace simulated;

namespace simulated {

// Keeps a first-in, first-out queue in the shared machine: the test appends key words, and each
// keyboard read takes the oldest.
void reset_keyboard() { machine.keys.clear(); }

} // namespace simulated

void sim_push_key(uint16_t key_word) { machine.keys.push_back(key_word); }

void sim_type(const std::string& keys) {
    for (unsigned char c : keys) {
        sim_push_key(c);
    }
}

size_t sim_keys_left() { return machine.keys.size(); }

uint16_t bios_read_keyboard() {
    if (machine.keys.empty()) {
        // Does not return, so front() below never runs on an empty queue.
        stop_machine("read from an empty keyboard queue");
    }
    uint16_t key = machine.keys.front();
    machine.keys.pop_front();
    return key;
}
