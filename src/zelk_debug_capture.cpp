// The capture of the terminal's standard streams under -d. The program's writes go into a pipe
// whose reader is a thread, so that a program writing much in one tick (a `k` of `,`, a shell
// command of `=`) never blocks on a full pipe while the debugger waits for a key.
#include "zelk_debug_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr std::size_t kept_bytes = 64 * 1024;

struct capture_state {
    int read_end = -1;
    int saved_stdout = -1;  // the stream as it was, while it is captured; else -1
    int saved_stderr = -1;
    bool stdout_captured = false;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::mutex lock;  // guards text and changes
    std::string text;
    std::uint64_t changes = 0;
};

capture_state capture;

void keep(const char* bytes, std::size_t length) {
    std::lock_guard<std::mutex> guard(capture.lock);
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != '\b')
            capture.text.push_back(bytes[i]);
        else if (!capture.text.empty() && capture.text.back() != '\n')
            capture.text.pop_back();
    }
    if (capture.text.size() > 2 * kept_bytes)
        capture.text.erase(0, capture.text.size() - kept_bytes);
    ++capture.changes;
}

// Reads until the pipe ends or, once stopping, until it holds nothing more: every write made
// before the stop is in the pipe by then (a shell command still running in the background may
// write later, and that is dropped).
void read_pipe() {
    char bytes[4096];
    for (;;) {
        const bool stopping = capture.stopping.load();
        pollfd ready = {capture.read_end, POLLIN, 0};
        const int events = poll(&ready, 1, stopping ? 0 : 100);
        if (events == 0) {
            if (stopping) return;
            continue;
        }
        if (events < 0) continue;  // interrupted
        const ssize_t got = read(capture.read_end, bytes, sizeof bytes);
        if (got == 0) return;
        if (got > 0) keep(bytes, static_cast<std::size_t>(got));
    }
}

// Points `fd` at the pipe's write end, keeping a copy of what it was.
int redirect(int fd, int write_end) {
    std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
    const int saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return -1;
    if (dup2(write_end, fd) < 0) {
        close(saved);
        return -1;
    }
    return saved;
}

void give_back(int fd, int& saved) {
    if (saved < 0) return;
    std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
    dup2(saved, fd);
    close(saved);
    saved = -1;
}

}  // namespace

bool capture_start() {
    const bool out = isatty(STDOUT_FILENO), err = isatty(STDERR_FILENO);
    if (!out && !err) return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    if (out) capture.saved_stdout = redirect(STDOUT_FILENO, ends[1]);
    capture.stdout_captured = capture.saved_stdout >= 0;
    if (err) capture.saved_stderr = redirect(STDERR_FILENO, ends[1]);
    close(ends[1]);
    capture.read_end = ends[0];
    capture.reader = std::thread(read_pipe);
    return true;
}

bool capture_has_stdout() { return capture.stdout_captured; }

std::string capture_text() {
    std::lock_guard<std::mutex> guard(capture.lock);
    return capture.text.size() > kept_bytes ? capture.text.substr(capture.text.size() - kept_bytes)
                                            : capture.text;
}

std::uint64_t capture_changes() {
    std::lock_guard<std::mutex> guard(capture.lock);
    return capture.changes;
}

void capture_stop() {
    give_back(STDOUT_FILENO, capture.saved_stdout);
    give_back(STDERR_FILENO, capture.saved_stderr);
    if (!capture.reader.joinable()) return;
    capture.stopping = true;
    capture.reader.join();
    close(capture.read_end);
    capture.read_end = -1;
}

}  // namespace ZELK_CELL_NAMESPACE
