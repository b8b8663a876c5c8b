// eoftrim-each's command line and summary, shared by its front-ends on every host: the options
// up to the first name, the usage and help texts, and the counts of a run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "each/treat.hpp"

extern const char EACH_USAGE[];
extern const char EACH_HELP[];

// The line of a usage error, without its line end: "eoftrim-each: PROBLEM 'WHAT'; usage: ...",
// handed to `put` piece by piece (WHAT may be null, and is as long as the user made it).
void each_put_usage_error(const char* problem, const char* what, void (*put)(const char* text));

struct EachCommand {
    EachOptions options;
    bool quiet;
    bool recursive;
    bool help;
    bool version;
    const char* files0_from; // or null
    // -j N: how many processes treat the files, 0 for one per available core; 1 when not given.
    // Only the Linux front-end runs more than one.
    uint16_t jobs;
    bool jobs_given;
    int first_name; // the index of the first name in the arguments
    // A usage error: what is wrong, and the word concerned (or null).
    const char* problem;
    const char* what;
    char shown[3]; // an unknown short option, as "-x"
};

constexpr uint16_t EACH_MAX_JOBS = 1024;

// Reads the options of `arguments` (the program's name first) up to the first name; "--" ends
// them. Returns false with `problem` set for a usage error.
bool each_parse_command(int count, const char* const* arguments, EachCommand* command);

struct EachCounts {
    uint32_t done;
    uint32_t removed; // or, with --check, found to have a marker
    uint32_t without;
    uint32_t binary;
    uint32_t repeated;
    uint32_t failed;
};

// Counts one file's result.
void each_tally(EachCounts* counts, const EachResult* result);

// Whether the file's line is written: in quiet mode only changes and failures are.
bool each_shown(const EachResult* result, bool quiet);

// "N files: N removed, ... N failed", without a line end. Returns the length; `line` holds at
// least EACH_SUMMARY_SIZE bytes.
constexpr size_t EACH_SUMMARY_SIZE = 160;
size_t each_summary(const EachCounts* counts, bool check, char* line);

// Appends the decimal digits of `n` at `line + at`; returns the new end.
size_t each_put_decimal(char* line, size_t at, uint32_t n);
