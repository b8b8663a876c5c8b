/* The least a program can do for this job: open, reach and read the last byte, cut it. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 1;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        return 2;
    }
    off_t last = lseek(fd, -1, SEEK_END);
    unsigned char byte;
    if (last < 0 || read(fd, &byte, 1) != 1) {
        return 3;
    }
    if (byte == 0x1A && (lseek(fd, last, SEEK_SET) < 0 || ftruncate(fd, last) < 0)) {
        return 4;
    }
    return close(fd) < 0 ? 5 : 0;
}
