// Case conversion for job routines.
#pragma once

// Turns the ASCII letters a-z of the NUL-terminated `text` into A-Z in place; every other
// byte, 80h and up included, is left as it is.
void upcase_string(char* text);
