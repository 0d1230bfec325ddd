// SPDX-License-Identifier: MIT
// Preloaded into qrbeam by bench/sender/pacing.sh and camera_bench.sh: logs
// the moment each buffer swap returns, on CLOCK_MONOTONIC, so frame pacing is
// measured from outside the program. One line per event, written at once (a crash or a kill loses
// nothing): "start T R" when the library is loaded, "swap T R" after every
// SDL_GL_SwapWindow, R the same moment on CLOCK_REALTIME (the clock of a
// screen recording's timestamps). The log file is named by QRBEAM_SWAP_LOG;
// without it nothing is written.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;
typedef void (*Swap_function)(SDL_Window*);

static Swap_function real_swap;
static int log_fd = -1;

static void log_event(char const* tag)
{
    if (log_fd < 0) {
        return;
    }
    struct timespec ts, real;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    clock_gettime(CLOCK_REALTIME, &real);
    char line[96];
    int const n = snprintf(line, sizeof line, "%s %lld.%09ld %lld.%09ld\n", tag,
                           (long long)ts.tv_sec, ts.tv_nsec, (long long)real.tv_sec, real.tv_nsec);
    if (n > 0 && write(log_fd, line, (size_t)n) != n) {
        log_fd = -1;
    }
}

__attribute__((constructor)) static void open_log(void)
{
    char const* path = getenv("QRBEAM_SWAP_LOG");
    if (path != NULL) {
        log_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    log_event("start");
}

void SDL_GL_SwapWindow(SDL_Window* window)
{
    if (real_swap == NULL) {
        real_swap = (Swap_function)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    }
    real_swap(window);
    log_event("swap");
}
