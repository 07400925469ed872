// Runs a command and writes the peak resident memory of its process, in KiB as the kernel
// counts it, to a file: bench/run starts every timed run through it. The peak survives an
// exec, so a process started straight from the Python of bench/run would count Python's own
// memory too; started from this small one, it counts only its own.
//
//     bench_peak OUTPUT COMMAND [ARGUMENT...]
//
// The exit status is the command's, or 128 + the signal that ended it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: bench_peak OUTPUT COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_peak: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status;
    rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("bench_peak: wait4");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
