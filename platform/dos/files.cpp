#include "platform/dos/dos.hpp"
#include "platform/platform.hpp"

// DOS answers in its own codes: there is nothing to translate. Forced inline: left to the
// inliner, GCC 12 makes EOFTRIM.COM larger.
__attribute__((always_inline)) static inline uint16_t call(Registers& r, bool* carry) {
    dos_int21(r);
    *carry = r.carry;
    return r.ax;
}

uint16_t dos_open_file(const char* path, uint8_t mode, bool* carry) {
    Registers r = {ah_al(0x3D, mode), unused(), unused(), dos_offset(path), false};
    return call(r, carry);
}

uint16_t dos_read_file(uint16_t handle, void* buffer, uint16_t count, bool* carry) {
    Registers r = {ah_al(0x3F), handle, count, dos_offset(buffer), false};
    return call(r, carry);
}

uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry) {
    Registers r = {ah_al(0x40), handle, count, dos_offset(buffer), false};
    return call(r, carry);
}

uint32_t dos_move_file_pointer(uint16_t handle, uint8_t method, uint16_t offset_high,
                               uint16_t offset_low, bool* carry) {
    Registers r = {ah_al(0x42, method), handle, offset_high, offset_low, false};
    uint16_t low = call(r, carry);
    return dx_ax(r.dx, low);
}

// DOS leaves AX undefined after a successful Close; the interface promises 0.
uint16_t dos_close_file(uint16_t handle, bool* carry) {
    Registers r = {ah_al(0x3E), handle, unused(), unused(), false};
    uint16_t code = call(r, carry);
    return *carry ? code : 0;
}

// 4400h Get Device Information, for its answer alone: whether `handle` is open. TRUENAME
// reads no handle, and DOSBox's 5700h and 5701h do not report a closed one (5701h succeeds,
// 5700h leaves its own number in AX).
static uint16_t check_handle(uint16_t handle, bool* carry) {
    Registers r = {word(0x4400), handle, unused(), unused(), false};
    return call(r, carry);
}

// FileTimes: the time word of 5700h in words[0], the date word in words[1].
uint16_t dos_get_file_times(uint16_t handle, FileTimes* times, bool* carry) {
    uint16_t code = check_handle(handle, carry);
    if (*carry) {
        return code;
    }
    Registers r = {word(0x5700), handle, unused(), unused(), false};
    code = call(r, carry);
    if (*carry) {
        return code;
    }
    *times = FileTimes{};
    times->words[0] = r.cx;
    times->words[1] = r.dx;
    return 0;
}

uint16_t dos_set_file_times(uint16_t handle, const FileTimes* times, bool* carry) {
    uint16_t code = check_handle(handle, carry);
    if (*carry) {
        return code;
    }
    Registers r = {word(0x5701), handle, static_cast<uint16_t>(times->words[0]),
                   static_cast<uint16_t>(times->words[1]), false};
    code = call(r, carry);
    return *carry ? code : 0;
}

// DOS has no links: the fully qualified name that TRUENAME makes of `path` names the file.
uint16_t dos_file_identity(const char* path, uint16_t handle, FileIdentity* identity, bool* carry) {
    uint16_t code = check_handle(handle, carry);
    if (*carry) {
        return code;
    }
    *identity = FileIdentity{};
    Registers r = {ah_al(0x60),
                   unused(),
                   unused(),
                   unused(),
                   false,
                   dos_offset(path),
                   dos_offset(identity->bytes)};
    dos_int21(r, true);
    *carry = r.carry;
    return r.carry ? r.ax : 0;
}
