/* The limit for one process per file: no C library, its own _start, and exactly the system
 * calls of one successful run of eoftrim, with the same bytes written, and nothing else.
 * x86-64 Linux; built with -static -nostdlib -ffreestanding. */
#ifndef __x86_64__
#error "the floor without a C library is written for x86-64 Linux"
#endif

#define SYS_READ 0
#define SYS_WRITE 1
#define SYS_CLOSE 3
#define SYS_POLL 7
#define SYS_LSEEK 8
#define SYS_PREAD64 17
#define SYS_RT_SIGACTION 13
#define SYS_FCNTL 72
#define SYS_FLOCK 73
#define SYS_FTRUNCATE 77
#define SYS_EXIT_GROUP 231
#define SYS_OPENAT 257

#define AT_FDCWD (-100)
#define O_RDWR 02
#define O_WRONLY 01
#define O_NOCTTY 0400
#define O_NONBLOCK 04000
#define O_LARGEFILE 0100000
#define O_CLOEXEC 02000000
#define LOCK_EX 2
#define LOCK_NB 4
#define F_SETFL 4
#define F_SETLEASE 1024
#define F_WRLCK 1
#define EACCES 13
#define EINVAL 22
#define SEEK_END 2
#define SIGPIPE 13
#define SIGIO 29
#define SIG_IGN 1
#define SA_RESTORER 0x04000000
#define SA_RESTART 0x10000000

static long sys(long n, long a, long b, long c, long d) {
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}

static void put(int fd, const char* text, long size) { sys(SYS_WRITE, fd, (long)text, size, 0); }

#define PUT(fd, text) put(fd, text, sizeof text - 1)

static const char banner[] = "======= TOVAK Test Harness =======\r\n"
                             "Version 1.0   eoftrim 1.1   Aug 90\r\n"
                             "----------------------------------\r\n";
static const char footer[] = "\r\n==================================\r\nExit code = ";

/* The kernel's struct sigaction on x86-64: handler, flags, restorer, mask. */
struct kernel_sigaction {
    unsigned long handler;
    unsigned long flags;
    unsigned long restorer;
    unsigned long mask;
};

/* Never called: a signal ignored has no handler to return from. */
void restore_rt(void);
__asm__(".pushsection .text\n"
        "restore_rt:\n"
        "    mov $15, %eax\n"
        "    syscall\n"
        ".popsection\n");

__attribute__((noreturn)) static void finish(int screen, const char* message, long size, int code) {
    put(screen, message, size);
    PUT(1, footer);
    char digits[3] = {"0123456789ABCDEF"[code >> 4], "0123456789ABCDEF"[code & 15], 'H'};
    put(screen, digits, 3);
    sys(SYS_EXIT_GROUP, code, 0, 0, 0);
    __builtin_unreachable();
}

#define FINISH(screen, message, code) finish(screen, message, sizeof message - 1, code)

__attribute__((noreturn, used)) static void start(long* stack) {
    long argc = stack[0];
    char** argv = (char**)(stack + 1);
    struct {
        int fd;
        short events, revents;
    } standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    sys(SYS_POLL, (long)standard, 3, 0, 0);
    /* As musl's sigaction asks it: with a restorer, and the old action read back. */
    struct kernel_sigaction ignore = {SIG_IGN, SA_RESTORER | SA_RESTART, (unsigned long)restore_rt,
                                      0};
    struct kernel_sigaction old;
    sys(SYS_RT_SIGACTION, SIGPIPE, (long)&ignore, (long)&old, 8);
    PUT(1, banner);

    /* The screen is opened when the message is written, as eoftrim does. */
    int screen = -1;
#define SCREEN()                                                                                   \
    (screen = (int)sys(SYS_OPENAT, AT_FDCWD, (long)"/dev/tty",                                     \
                       O_WRONLY | O_NOCTTY | O_LARGEFILE | O_CLOEXEC, 0),                          \
     screen < 0 ? 2 : screen)

    if (argc < 2) {
        FINISH(SCREEN(), "Filename not specified\r\n", 0);
    }
    long fd = sys(SYS_OPENAT, AT_FDCWD, (long)argv[1],
                  O_RDWR | O_NONBLOCK | O_NOCTTY | O_LARGEFILE | O_CLOEXEC, 0);
    if (fd < 0 || sys(SYS_FLOCK, fd, LOCK_EX | LOCK_NB, 0, 0) < 0) {
        FINISH(SCREEN(), "File not found\r\n", 2);
    }
    /* The write lease, and where the file cannot have one, the lock alone without O_NONBLOCK. */
    sys(SYS_RT_SIGACTION, SIGIO, (long)&ignore, (long)&old, 8);
    long granted = sys(SYS_FCNTL, fd, F_SETLEASE, F_WRLCK, 0);
    long leased = granted;
    if (leased == -EACCES || leased == -EINVAL) {
        leased = sys(SYS_FCNTL, fd, F_SETFL, O_LARGEFILE, 0);
    }
    if (leased < 0) {
        FINISH(SCREEN(), "File not found\r\n", 2);
    }
    /* The lease keeps writers out, and is had only on a regular file: the end found here is
     * still the end at the cut, and the byte is read where it is. Without it the end is asked
     * again. */
    unsigned char byte = 0;
    long last = sys(SYS_LSEEK, fd, -1, SEEK_END, 0);
    if (last < 0) {
        FINISH(SCREEN(), "Invalid location\r\n", 0x19);
    }
    long got = granted == 0 ? sys(SYS_PREAD64, fd, (long)&byte, 1, last)
                            : sys(SYS_READ, fd, (long)&byte, 1, 0);
    if (got != 1) {
        FINISH(SCREEN(), "Cannot read file\r\n", 0x1E);
    }
    if (byte != 0x1A) {
        sys(SYS_CLOSE, fd, 0, 0, 0);
        FINISH(SCREEN(), "No EOF marker found\r\n", 0);
    }
    if (granted != 0 && sys(SYS_LSEEK, fd, -1, SEEK_END, 0) != last) {
        FINISH(SCREEN(), "Invalid location\r\n", 0x19);
    }
    if (sys(SYS_FTRUNCATE, fd, last, 0, 0) < 0) {
        FINISH(SCREEN(), "Cannot truncate file\r\n", 0x1D);
    }
    int code = sys(SYS_CLOSE, fd, 0, 0, 0) < 0 ? 0x1D : 0;
    FINISH(SCREEN(), "EOF removed sucessfully\r\n", code);
}

__asm__(".globl _start\n"
        "_start:\n"
        "    xor %ebp, %ebp\n"
        "    mov %rsp, %rdi\n"
        "    and $-16, %rsp\n"
        "    call start\n"
        "    hlt\n");
