/* The floor a whole game is measured against: the console and file work of
 * one game and nothing else. It prompts, prints a fixed list of count numbers
 * with one repeat on one line, prompts again and reads the answer, then reads
 * "highscores.txt", prints it, and writes it back as a careful program must:
 * a temporary file, fsync, rename, fsync of the folder. No randomness, no
 * parsing, no lock. Exit status 0, or 1 after saying which step failed. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

enum { kLargestList = 1 << 16 };

static int fail(const char* step)
{
    perror(step);
    return 1;
}

/* The i-th of count numbers: distinct multiples of 97 below 100000, and the
 * last a repeat of the second. */
static unsigned numberAt(unsigned i, unsigned count)
{
    return i + 1 < count ? i * 97U % 100000U : 97U;
}

int main(void)
{
    static char list[kLargestList];
    unsigned count = 0;
    unsigned guess = 0;
    ssize_t length = 0;
    ssize_t got = 0;
    int fd = -1;

    fputs("Wie viele Zahlen sollen gezeigt werden: ", stdout);
    fflush(stdout);
    /* NOLINTNEXTLINE(cert-err34-c): reads as cheaply as a C program can */
    if (scanf("%u", &count) != 1 || count < 3 || count > 1000) {
        return fail("count");
    }
    fputs("Numbers:", stdout);
    for (unsigned i = 0; i < count; ++i) {
        printf(" %5u", numberAt(i, count));
    }
    fputs("\nWelche Zahl kommt doppelt vor: ", stdout);
    fflush(stdout);
    /* NOLINTNEXTLINE(cert-err34-c) */
    if (scanf("%u", &guess) != 1) {
        return fail("guess");
    }
    if (guess == 97U) {
        printf("Sie haben die korrekte Zahl in %.6f Sekunde(n) gefunden und %u Punkte erzielt.\n",
               0.0, count * 100U);
    }
    fflush(stdout);

    fd = open("highscores.txt", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail("open highscores.txt");
    }
    while ((got = read(fd, list + length, sizeof list - (size_t)length)) > 0) {
        length += got;
    }
    close(fd);
    if (got < 0) {
        return fail("read highscores.txt");
    }
    fwrite(list, 1, (size_t)length, stdout);
    if (fflush(stdout) != 0) {
        return fail("show");
    }

    fd = open("highscores.txt.new", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail("open highscores.txt.new");
    }
    if (write(fd, list, (size_t)length) != length || fsync(fd) != 0) {
        fail("write highscores.txt.new");
        close(fd);
        return 1;
    }
    if (close(fd) != 0 || rename("highscores.txt.new", "highscores.txt") != 0) {
        return fail("rename");
    }
    fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        return fail("fsync of the folder");
    }
    return close(fd) == 0 ? 0 : fail("close of the folder");
}
