// The terminal given back on an ending signal (terminal_signals.h): one record of what to write
// and the modes to put back, read by the handler with calls that are safe in a handler only.
#include "terminal_signals.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

inline namespace ZELK_CELL_NAMESPACE {

namespace {

struct terminal_restore {
    int fd = -1;  // the terminal held, or -1
    termios modes{};
    char text[256] = {};  // what gives the terminal its normal screen back
    std::size_t length = 0;
};

terminal_restore held;

void leave_terminal_on_signal(int signal_number) {
    if (held.fd >= 0) {
        [[maybe_unused]] const ssize_t written = write(held.fd, held.text, held.length);
        tcsetattr(held.fd, TCSANOW, &held.modes);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// SIGPIPE too: a write to a standard output whose reader has gone ends zelk as it would
// otherwise, but with the terminal given back.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGPIPE};
constexpr int ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction before[ending_signal_count];

}  // namespace

void terminal_signals_add(const char* text) {
    if (text == nullptr) return;
    const std::size_t length = std::strlen(text);
    if (held.length + length >= sizeof held.text) return;
    std::memcpy(held.text + held.length, text, length);
    held.length += length;
}

void terminal_signals_catch(int fd, const termios& modes) {
    held.fd = fd;
    held.modes = modes;
    for (int i = 0; i < ending_signal_count; ++i) {
        sigaction(ending_signals[i], nullptr, &before[i]);
        if (before[i].sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = leave_terminal_on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(ending_signals[i], &action, nullptr);
    }
}

void terminal_signals_release() {
    if (held.fd < 0) return;
    for (int i = 0; i < ending_signal_count; ++i) sigaction(ending_signals[i], &before[i], nullptr);
    held.fd = -1;
    held.length = 0;
}

}  // namespace ZELK_CELL_NAMESPACE
