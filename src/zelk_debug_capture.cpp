// The capture of the standard streams under -d. The program's writes go into pipes whose reader
// is a thread, so that a program writing much in one tick (a `k` of `,`, a shell command of `=`)
// never blocks on a full pipe while the debugger waits for a key.
#include "zelk_debug_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "f98i.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr std::size_t kept_bytes = 64 * 1024;

// One pipe into the capture: the program writes its write end, the reader thread reads `read_end`
// and, for standard output mirrored, writes what it reads on to `mirror` as well.
struct capture_pipe {
    int read_end = -1;
    int mirror = -1;  // the real standard output, for the mirror; else -1
};

struct capture_state {
    // The streams that are the terminal go into `pipes[0]`; standard output, when it is not the
    // terminal, into `pipes[1]`, mirrored.
    capture_pipe pipes[2];
    int saved_stdout = -1;  // the stream as it was, while it is captured; else -1
    int saved_stderr = -1;
    bool stdout_to_terminal = false;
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

// What came through a mirrored pipe goes on to the real standard output. When its reader has
// gone, the pipe is closed as well, so that the program's next write fails as it would have
// without the debugger: standard output is a broken pipe.
void pass_on(capture_pipe& from, const char* bytes, std::size_t length) {
    if (from.mirror < 0 || fi_write_all(from.mirror, bytes, length) || errno != EPIPE) return;
    close(from.read_end);
    from.read_end = -1;
}

// Takes what one pipe holds; false once it has ended.
bool take_from(capture_pipe& from) {
    char bytes[4096];
    const ssize_t got = read(from.read_end, bytes, sizeof bytes);
    if (got == 0) return false;
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    keep(bytes, static_cast<std::size_t>(got));
    pass_on(from, bytes, static_cast<std::size_t>(got));
    return true;
}

// Reads until the pipes end or, once stopping, until they hold nothing more: every write made
// before the stop is in them by then (a shell command still running in the background may
// write later, and that is dropped).
void read_pipes() {
    for (;;) {
        const bool stopping = capture.stopping.load();
        pollfd ready[2];
        int count = 0;
        capture_pipe* polled[2];
        for (capture_pipe& pipe : capture.pipes) {
            if (pipe.read_end < 0) continue;
            ready[count] = {pipe.read_end, POLLIN, 0};
            polled[count++] = &pipe;
        }
        if (count == 0) return;
        const int events = poll(ready, static_cast<nfds_t>(count), stopping ? 0 : 100);
        if (events == 0) {
            if (stopping) return;
            continue;
        }
        if (events < 0) continue;  // interrupted
        for (int i = 0; i < count; ++i) {
            if (ready[i].revents == 0 || polled[i]->read_end < 0) continue;
            if (!take_from(*polled[i])) {
                close(polled[i]->read_end);
                polled[i]->read_end = -1;
            }
        }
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

// The stream as it was again; `saved` stays open, for the mirror to finish with.
void give_back(int fd, int saved) {
    if (saved < 0) return;
    std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
    dup2(saved, fd);
}

void close_saved(int& saved) {
    if (saved >= 0) close(saved);
    saved = -1;
}

// A pipe for the capture, its read end in `into`; the write end is returned, or -1.
int open_pipe(capture_pipe& into) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    into.read_end = ends[0];
    return ends[1];
}

}  // namespace

bool capture_start() {
    const bool out = isatty(STDOUT_FILENO), err = isatty(STDERR_FILENO);
    if (out || err) {
        const int write_end = open_pipe(capture.pipes[0]);
        if (write_end < 0) return false;
        if (out) capture.saved_stdout = redirect(STDOUT_FILENO, write_end);
        capture.stdout_to_terminal = capture.saved_stdout >= 0;
        if (err) capture.saved_stderr = redirect(STDERR_FILENO, write_end);
        close(write_end);
    }
    if (!out) {
        const int write_end = open_pipe(capture.pipes[1]);
        if (write_end < 0) {
            capture_stop();
            return false;
        }
        capture.saved_stdout = redirect(STDOUT_FILENO, write_end);
        capture.pipes[1].mirror = capture.saved_stdout;
        close(write_end);
    }
    capture.reader = std::thread(read_pipes);
    return true;
}

bool capture_stdout_to_terminal() { return capture.stdout_to_terminal; }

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
    capture.stopping = true;
    if (capture.reader.joinable()) capture.reader.join();
    close_saved(capture.saved_stdout);
    close_saved(capture.saved_stderr);
    for (capture_pipe& pipe : capture.pipes) {
        if (pipe.read_end >= 0) close(pipe.read_end);
        pipe = capture_pipe{};
    }
}

}  // namespace ZELK_CELL_NAMESPACE
