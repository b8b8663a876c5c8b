#include <string.h>
#include <unistd.h>

#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix.hpp"
#include "shell/harness.hpp"

// A length byte, at most 127 characters, and the closing CR.
static uint8_t command_tail[1 + 127 + 1];

const uint8_t* dos_command_tail() { return command_tail; }

const char* posix_build_command_tail(int argc, char** argv) {
    size_t length = 0;
    for (int i = 1; i < argc; ++i) {
        // An empty word would vanish from the tail, and the next word would take its place.
        if (argv[i][0] == '\0') {
            return "an argument is empty, which the command line cannot carry";
        }
        // A blank would split the name into words, and the job could open another file.
        if (strchr(argv[i], ' ') != nullptr) {
            return "an argument holds a blank, which the command line cannot carry";
        }
        size_t size = strlen(argv[i]);
        if (length + 1 + size > 127) {
            return "the command line is longer than 127 bytes";
        }
        command_tail[1 + length] = ' ';
        memcpy(command_tail + 2 + length, argv[i], size);
        length += 1 + size;
    }
    command_tail[0] = static_cast<uint8_t>(length);
    command_tail[1 + length] = '\r';
    return nullptr;
}

int main(int argc, char** argv) {
    if (!posix_start_up("eoftrim")) {
        return DOS_GENERAL_FAILURE;
    }
    const char* refusal = posix_build_command_tail(argc, argv);
    if (refusal != nullptr) {
        posix_write_all(STDERR_FILENO, "eoftrim: ", 9);
        posix_write_all(STDERR_FILENO, refusal, strlen(refusal));
        posix_write_all(STDERR_FILENO, "\n", 1);
        return DOS_INVALID_PARAMETER;
    }
    harness_start();
}
