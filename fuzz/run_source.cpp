// Fuzz target: the input bytes are a source file. They are loaded at the origin with flags 0,
// as zelk loads its source, and run for a bounded number of ticks with standard input empty and
// standard output discarded. `i` and `o` cannot open files and `=` runs no command.
#include <fcntl.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bf98spc.h"
#include "f98ip.h"
#include "harness.h"
#include "zelk_run.h"

namespace {

void redirect(int fd, int flags) {
    const int null_fd = open("/dev/null", flags);
    if (null_fd < 0) std::abort();
    dup2(null_fd, fd);
    close(null_fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::fflush(stdout);
    redirect(STDOUT_FILENO, O_WRONLY);
    redirect(STDIN_FILENO, O_RDONLY);
    harness_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run_record run = harness_fresh_run();
    bfspace* space = bfspace_alloc(&run.memory);
    ip* p = harness_growing_ip(&run, space);
    harness_load_source(space, data, size);
    harness_begin_run();
    run_ip(p);
    ip_free(p);
    bfspace_free(space);
    return 0;
}
