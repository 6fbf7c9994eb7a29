/* Stands in for zanfiro in bench/run's start-link step: notes when it was
   started, on the monotonic clock the benchmark reads too, in the file
   "started" beside itself, and exits. */
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(int argc, char** argv) {
    (void)argc;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char path[4096];
    const char* slash = strrchr(argv[0], '/');
    int folder = slash ? (int)(slash - argv[0]) : 1;
    snprintf(path, sizeof path, "%.*s/started", folder, slash ? argv[0] : ".");
    FILE* file = fopen(path, "w");
    if (!file) return 1;
    fprintf(file, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    return fclose(file) == 0 ? 0 : 1;
}
