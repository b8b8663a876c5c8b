// The command-line words, split from the DOS command tail.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint8_t MAX_ARGS = 10;
constexpr size_t ARG_TEXT_SIZE = 128;

struct ArgTable {
    uint8_t arg_count;
    char* arg_words[MAX_ARGS]; // below arg_count: NUL-terminated words, wherever they lie
    // where parse_command_tail copies the words it points arg_words to
    char arg_text[ARG_TEXT_SIZE];
};

// The process's one table, the job routine's words; parse_command_tail fills it from the tail.
extern ArgTable arg_table;

// Splits the command tail into at most MAX_ARGS blank-separated words.
void parse_command_tail();
