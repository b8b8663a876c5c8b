// A test-only program: starts the command line in EOFTRIM_COMMAND_LINE exactly as it stands
// (wine quotes each argument of a program it starts in its own way), with this program's
// standard handles, waits for it and ends with its exit code.
#include <windows.h>

extern "C" [[noreturn]] void win32_start() {
    static char line[32768];
    static STARTUPINFOA startup;
    static PROCESS_INFORMATION process;
    DWORD size = GetEnvironmentVariableA("EOFTRIM_COMMAND_LINE", line, sizeof line);
    if (size == 0 || size >= sizeof line) {
        ExitProcess(255);
    }
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ExitProcess(254);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 253;
    GetExitCodeProcess(process.hProcess, &code);
    ExitProcess(code);
}
