/* Counts a process's flock calls for the burst benchmark, loaded with
 * LD_PRELOAD into games it starts; the game itself has no such hook. At exit
 * it appends "pid calls" to the file that BENCH_FLOCK_COUNT_FILE names, one
 * short O_APPEND write, so that the games of a burst can share one file.
 * Nothing is written without that variable, or by a process that never got
 * to exit() (killed, or ended with _exit). */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

typedef int (*FlockFunction)(int, int);

/* NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the process's one count */
static unsigned long calls;

int flock(int fd, int operation)
{
    static FlockFunction next = NULL;
    if (next == NULL) {
        /* POSIX lets a data pointer hold a function's address; dlsym has no
         * other way, and a copy of its bytes is the one conversion C allows. */
        void* found = dlsym(RTLD_NEXT, "flock");
        memcpy(&next, &found, sizeof next);
        if (next == NULL) {
            errno = ENOSYS;
            return -1;
        }
    }
    __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
    return next(fd, operation);
}

__attribute__((destructor)) static void reportCalls(void)
{
    const char* path = getenv("BENCH_FLOCK_COUNT_FILE");
    char line[64];
    int length = 0;
    int fd = -1;
    /* The game's errno is its own, even this late. */
    const int saved = errno;

    if (path == NULL) {
        return;
    }
    length = snprintf(line, sizeof line, "%ld %lu\n", (long)getpid(),
                      __atomic_load_n(&calls, __ATOMIC_RELAXED));
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && length > 0) {
        (void)!write(fd, line, (size_t)length);
    }
    if (fd >= 0) {
        close(fd);
    }
    errno = saved;
}
