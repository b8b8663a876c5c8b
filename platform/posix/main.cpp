/*
 * Starts the program on POSIX: the standard descriptors are put in order, the arguments after the
 * program name become the command tail, and the harness runs; a start-up failure or a refused tail
 * returns its code first.
 */
#include <string.h>
#include <unistd.h>

#include "platform/command_line.hpp"
#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix.hpp"
#include "shell/harness.hpp"

static CommandTail command_tail;

const uint8_t* dos_command_tail() { return command_tail.bytes; }

int main(int argc, char** argv) {
    if (!posix_start_up("eoftrim")) {
        return DOS_GENERAL_FAILURE;
    }
    const TailRefusal* refusal = tail_from_arguments(&command_tail, argc - 1, argv + 1);
    if (refusal != nullptr) {
        posix_write_all(STDERR_FILENO, "eoftrim: ", 9);
        posix_write_all(STDERR_FILENO, refusal->what, strlen(refusal->what));
        posix_write_all(STDERR_FILENO, "\n", 1);
        return refusal->code;
    }
    harness_start();
}
