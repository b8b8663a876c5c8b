#include "shell/command_tail.hpp"

#include "platform/platform.hpp"

ArgTable arg_table;

// A length byte beyond the tail area is not trusted, so arg_text, one byte longer than the
// area, can never overflow.
void parse_command_tail() {
    const uint8_t* tail = dos_command_tail();
    uint8_t length = tail[0] < COMMAND_TAIL_CAPACITY ? tail[0] : COMMAND_TAIL_CAPACITY;
    const uint8_t* chars = tail + 1;

    char* write = arg_table.arg_text;
    uint8_t next_word = 0;
    bool between_words = true;
    arg_table.arg_count = 0;

    for (uint8_t i = 0; i < length; ++i) {
        uint8_t c = chars[i];
        if (c == ' ') {
            if (!between_words) {
                *write++ = '\0';
                ++arg_table.arg_count;
                if (arg_table.arg_count == MAX_ARGS) {
                    return;
                }
            }
            between_words = true;
        } else {
            if (between_words) {
                arg_table.arg_words[next_word++] = write;
            }
            *write++ = static_cast<char>(c);
            between_words = false;
        }
    }
    if (!between_words) {
        *write = '\0';
        ++arg_table.arg_count;
    }
}
