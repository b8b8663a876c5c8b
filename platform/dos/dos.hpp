// Shared inside the DOS backend only: one helper per interrupt over a register record.
#pragma once

#include <stdint.h>

// For a register the service does not read: whatever it holds already, so that nothing is
// loaded into it.
__attribute__((always_inline)) inline uint16_t unused() {
    uint16_t value;
    asm volatile("" : "=r"(value));
    return value;
}

// What an interrupt takes in and gives back. After a DOS call a set carry means failure, with
// the DOS error code in ax. SI and DI go in only where a service reads them (a name in DS:SI,
// a buffer in ES:DI).
struct Registers {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    bool carry;
    uint16_t si = 0;
    uint16_t di = 0;
};

// A constant for a register by a 16-bit move: the compiler would load it as a 32-bit one,
// twice the bytes.
__attribute__((always_inline)) inline uint16_t word(uint16_t value) {
    uint16_t r;
    asm("movw %1, %0" : "=r"(r) : "n"(value));
    return r;
}

// AX from its halves, AH (the function) by a byte move: the compiler would widen AL to the
// whole register and OR AH in, or load the pair as a 32-bit constant, twice the bytes. A
// function that reads no AL leaves it as it is.
__attribute__((always_inline)) inline uint16_t ah_al(uint8_t ah, uint8_t al = unused()) {
    uint16_t ax;
    asm("movb %2, %h0" : "=Q"(ax) : "0"(al), "n"(ah));
    return ax;
}

// DX:AX as one 32-bit value, the low word by a 16-bit move: the compiler would widen AX
// and OR it in, twice the bytes.
__attribute__((always_inline)) inline uint32_t dx_ax(uint16_t dx, uint16_t ax) {
    uint32_t value;
    asm("shl $16, %k0\n\tmov %w2, %w0" : "=r"(value) : "0"(dx), "r"(ax));
    return value;
}

// Inline and over scalars, so that the record lives in the registers themselves. The
// services keep every register they do not answer in. SI and DI are passed only when
// `with_si_di`: the compiler keeps values of its own there around every other call.
__attribute__((always_inline)) inline void dos_int21(Registers& r, bool with_si_di = false) {
    uint16_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx;
    bool carry;
    if (with_si_di) {
        asm volatile("int $0x21"
                     : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
                     : "S"(r.si), "D"(r.di)
                     : "memory");
    } else {
        asm volatile("int $0x21"
                     : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
                     :
                     : "memory");
    }
    r = {ax, bx, cx, dx, carry, r.si, r.di};
}

// Some BIOSes lose BP in Teletype Output when the screen scrolls; the compiler may hold a
// value there.
__attribute__((always_inline)) inline void bios_int10(Registers& r) {
    uint16_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx;
    asm volatile("push %%bp\n\tint $0x10\n\tpop %%bp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "cc");
    r = {ax, bx, cx, dx, false, r.si, r.di};
}

__attribute__((always_inline)) inline void bios_int16(Registers& r) {
    uint16_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx;
    asm volatile("int $0x16" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "cc");
    r = {ax, bx, cx, dx, false, r.si, r.di};
}

// A .COM program has one segment: a near pointer is the offset DOS wants in DX.
inline uint16_t dos_offset(const void* p) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// The DOS host's own walk of a folder, for EOFEACH.COM: Find First and Find Next over a disk
// transfer area of the caller's, which DOS names files in as 8.3.
struct FindRecord {
    uint8_t kept[30]; // Find Next's state, then the attribute, time, date and size
    char name[13];    // NUL-terminated
};

// 1Ah Set Disk Transfer Area: Find First and Find Next answer in `record` from now on (the
// default area is the command tail's).
void dos_set_dta(FindRecord* record);

// 4Eh Find First File: the first file that matches `pattern` (a path whose last part may hold
// `*` and `?`), with hidden and system files but no folder. Returns 0, or the error code: 02h
// or 12h (no more files) when nothing matches.
uint16_t dos_find_first(const char* pattern, bool* carry);

// 4Fh Find Next File: the next match of the search in the area. Returns 0, or the error code:
// 12h after the last match.
uint16_t dos_find_next(bool* carry);
