/*
 * Drives one run from banner to process exit; the exit code's digits are teletype output, which
 * dos_terminate flushes before the process ends.
 */
#include "shell/harness.hpp"

#include "platform/platform.hpp"
#include "shell/command_tail.hpp"

const char FOOTER[] = "\r\n"
                      "==================================\r\n"
                      "Exit code = $";

void put_hex_digit(uint8_t nibble) {
    nibble &= 0x0F;
    bios_teletype_output(nibble < 10 ? '0' + nibble : 'A' + (nibble - 10));
}

void put_hex_byte(uint8_t value) {
    put_hex_digit(value >> 4);
    // put_hex_digit masks off the high nibble, so 0x1A prints 1 and then A.
    put_hex_digit(value);
}

void harness_run(JobRoutine job) {
    dos_display_string(BANNER);
    parse_command_tail();
    uint8_t exit_code = job();
    dos_display_string(FOOTER);
    put_hex_byte(exit_code);
    bios_teletype_output('H');
    dos_terminate(exit_code);
}
