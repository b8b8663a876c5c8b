// FAULT FUNCTION N CODE (hexadecimal): the N-th INT 21h call of FUNCTION from now on returns
// with the carry flag set and CODE in AX, without reaching DOS; once only. FAULT alone
// disarms. The first run stays resident; later runs reconfigure the resident copy.
#include "platform/platform.hpp"
#include "shell/command_tail.hpp"
#include "shell/harness.hpp"
#include "tests/dos/programs/probe.hpp"

extern "C" {
void fault_handler();
extern uint8_t fault_function;
extern uint16_t fault_countdown;
extern uint16_t fault_code;
extern uint16_t fault_previous[2];
extern char dos_image_end[];
}

// Runs with the caller's DS and stack: everything of its own is addressed through CS.
asm(R"(
    .pushsection .text.fault_handler, "ax"
    .code16
    .globl fault_handler
fault_handler:
    cmpw $0xFA57, %ax
    je 2f
    cmpb %ah, %cs:fault_function
    jne 1f
    cmpw $0, %cs:fault_countdown
    je 1f
    decw %cs:fault_countdown
    jnz 1f
    movw %cs:fault_code, %ax
    sti
    stc
    lret $2
1:  ljmp *%cs:fault_previous
2:  movb %bl, %cs:fault_function
    movw %cx, %cs:fault_countdown
    movw %dx, %cs:fault_code
    movw $0x57FA, %ax
    iret
    .globl fault_function, fault_countdown, fault_code, fault_previous
fault_function: .byte 0
    .balign 2
fault_countdown: .word 0
fault_code: .word 0
fault_previous: .word 0, 0
    .code16gcc
    .popsection
)");

void harness_start() {
    parse_command_tail();
    uint16_t function = 0, countdown = 0, code = 0;
    if (arg_table.arg_count == 3) {
        function = hex_value(arg_table.arg_words[0]);
        countdown = hex_value(arg_table.arg_words[1]);
        code = hex_value(arg_table.arg_words[2]);
    }
    Registers configure = {0xFA57, function, countdown, code, false};
    dos_int21(configure);
    if (configure.ax == 0x57FA) {
        dos_terminate(0);
    }

    fault_function = static_cast<uint8_t>(function);
    fault_countdown = countdown;
    fault_code = code;
    uint16_t offset, segment;
    asm volatile("push %%es\n\tint $0x21\n\tmov %%es, %w1\n\tpop %%es"
                 : "=b"(offset), "=r"(segment)
                 : "a"(0x3521)
                 : "memory");
    fault_previous[0] = offset;
    fault_previous[1] = segment;
    Registers hook = {0x2521, 0, 0, dos_offset(reinterpret_cast<const void*>(fault_handler)),
                      false};
    dos_int21(hook);
    // Keep the prefix and the image, .bss included, in paragraphs.
    Registers keep = {0x3100, 0, 0, static_cast<uint16_t>((dos_offset(dos_image_end) + 15) >> 4),
                      false};
    dos_int21(keep);
    dos_terminate(1);
}
