#include "platform/dos/dos.hpp"

void dos_set_dta(FindRecord* record) {
    Registers r = {ah_al(0x1A), unused(), unused(), dos_offset(record), false};
    dos_int21(r);
}

// Hidden (02h) and system (04h) files too, as the other hosts' patterns yield them.
uint16_t dos_find_first(const char* pattern, bool* carry) {
    Registers r = {ah_al(0x4E), unused(), word(0x06), dos_offset(pattern), false};
    dos_int21(r);
    *carry = r.carry;
    return r.carry ? r.ax : 0;
}

uint16_t dos_find_next(bool* carry) {
    Registers r = {ah_al(0x4F), unused(), unused(), unused(), false};
    dos_int21(r);
    *carry = r.carry;
    return r.carry ? r.ax : 0;
}
