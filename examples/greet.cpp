/*
 * Asks for a name, reads one line into a 32-byte buffer and prints one greeting sentence with the
 * date and time, or returns 1 when nothing was typed.
 */
#include "greet.hpp"

#include "lib/console.hpp"
#include "lib/datetime.hpp"
#include "lib/keyboard.hpp"
#include "shell/command_tail.hpp"

// 9 prints as 09, 12 as it is.
static void put_two_digits(uint8_t value) {
    if (value < 10) {
        put_char('0');
    }
    put_decimal(value);
}

uint8_t greet() {
    const char* greeting = arg_table.arg_count > 0 ? arg_table.arg_words[0] : "Hello";

    put_string("Your name: ");
    char name[32];
    uint8_t stored = get_line(name, sizeof name);
    put_newline();
    if (stored <= 1) {
        put_string("No name given");
        put_newline();
        return 1;
    }

    // Read only once the name is in, so the time is that of the greeting.
    DateTime now;
    get_date_time(&now);
    put_string(greeting);
    put_string(", ");
    put_string(name);
    put_string("! It is ");
    put_decimal(now.year);
    put_char('-');
    put_two_digits(now.month);
    put_char('-');
    put_two_digits(now.day);
    put_char(' ');
    put_two_digits(now.hour);
    put_char(':');
    put_two_digits(now.minute);
    put_char('.');
    put_newline();
    return 0;
}
