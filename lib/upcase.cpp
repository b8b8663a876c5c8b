/*
 * Upper-cases ASCII letters in place, byte by byte, up to the NUL.
 */
#include "lib/upcase.hpp"

void upcase_string(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') {
            *p = static_cast<char>(*p - 0x20);
        }
    }
}
