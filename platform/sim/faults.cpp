// Faults armed by the test on the disk's operations, and callbacks before a chosen call.
#include <cstring>
#include <utility>

#include "platform/sim/machine.hpp"
#include "platform/sim/sim.hpp"

using namespace simulated;

namespace simulated {

// The call counters go back to zero with the lists, because armed entries hold absolute call
// numbers.
void reset_faults() {
    machine.faults.clear();
    machine.hooks.clear();
    machine.short_reads.clear();
    memset(machine.calls, 0, sizeof machine.calls);
    machine.faults_hit = 0;
}

// Counts the call, runs its hooks, then looks for a fault, so a hook acts before the operation
// does. The first matching fault wins, and `*code` is written only when one strikes.
bool fault_strikes(SimOp op, uint16_t* code) {
    unsigned call = ++machine.calls[op];
    // By index and by copy: a callback may add hooks.
    for (size_t i = 0; i < machine.hooks.size(); ++i) {
        if (machine.hooks[i].op == op && machine.hooks[i].call == call) {
            std::function<void()> callback = machine.hooks[i].callback;
            callback();
        }
    }
    for (const Fault& fault : machine.faults) {
        bool strikes = fault.op == op && (fault.mode == SIM_ONCE ? call == fault.first_call
                                                                 : call >= fault.first_call);
        if (strikes) {
            ++machine.faults_hit;
            *code = fault.code;
            return true;
        }
    }
    return false;
}

// Relies on the current read being counted already by `fault_strikes`. Where several limits name
// the same read, the smallest holds.
uint16_t read_limit(uint16_t count) {
    for (const ShortRead& short_read : machine.short_reads) {
        if (short_read.call == machine.calls[SIM_READ] && short_read.most < count) {
            count = short_read.most;
        }
    }
    return count;
}

} // namespace simulated

// `nth` counts from now, 1 being the next call. After 3 calls, 2 is stored as call 5: SIM_ONCE
// strikes there only, the other mode from there on.
void sim_fail(SimOp op, unsigned nth, uint16_t code, SimFaultMode mode) {
    machine.faults.push_back(Fault{op, machine.calls[op] + nth, code, mode});
}

void sim_before_call(SimOp op, unsigned nth, std::function<void()> callback) {
    machine.hooks.push_back(CallHook{op, machine.calls[op] + nth, std::move(callback)});
}

void sim_short_read(unsigned nth, uint16_t most) {
    machine.short_reads.push_back(ShortRead{machine.calls[SIM_READ] + nth, most});
}

unsigned sim_faults_hit() { return machine.faults_hit; }
unsigned sim_calls(SimOp op) { return machine.calls[op]; }
