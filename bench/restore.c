/* Makes FILE exactly SIZE bytes long, its last byte 1Ah: puts back what a run took. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    off_t size = strtoll(argv[2], NULL, 10);
    int fd = open(argv[1], O_WRONLY);
    if (size < 1 || fd < 0 || pwrite(fd, "\032", 1, size - 1) != 1 || ftruncate(fd, size) < 0) {
        return 1;
    }
    return close(fd) < 0;
}
