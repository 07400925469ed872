// PERL: each E or I starts the perl found on PATH, which evaluates the string with Perl's `eval`
// and hands back the value through a pipe of its own. What the code prints goes to zelk's
// standard output and standard error; its standard input is /dev/null, so that it takes nothing
// from the input `&` and `~` read.
//   S ( -> 1 )     1: perl is started when needed (zelk is not written in Perl)
//   E ( s -> s' )  the value of the code s, as a string, cut at a NUL byte
//   I ( s -> n )   the value read as a decimal integer: leading blanks, a sign and the digits
//                  there, 0 without digits, -1 when it is beyond a cell
// E and I reflect when there is no perl to run, when the code dies or its value is undefined,
// when the value is longer than longest_value bytes, and for a string holding a cell that is no
// byte.
#include "PERL.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "../f98fp.h"
#include "bytes.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr std::size_t longest_value = std::size_t{1} << 24;

// The descriptor perl writes the value to.
constexpr int value_fd = 3;

// Evaluates ARGV[0]; exits 1 when it dies or its value is undefined.
constexpr const char* evaluator =
    "open(my $zelk_value_out, '>&=', 3) or exit 2;"
    "my $zelk_value = eval $ARGV[0];"
    "exit 1 if $@ ne '' || !defined $zelk_value;"
    "binmode $zelk_value_out;"
    "print $zelk_value_out $zelk_value or exit 2;"
    "close $zelk_value_out or exit 2;"
    "exit 0;";

// Reads what perl writes to the pipe, up to longest_value bytes; false beyond that.
bool read_value(int fd, std::string& value) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        if (value.size() + static_cast<std::size_t>(got) > longest_value) return false;
        value.append(chunk, static_cast<std::size_t>(got));
    }
}

bool exited_well(pid_t child) {
    int status;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t start_perl(const std::string& code, int value_out, int value_in) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, value_out, value_fd);
    posix_spawn_file_actions_addclose(&actions, value_out);
    posix_spawn_file_actions_addclose(&actions, value_in);
    char* argv[] = {const_cast<char*>("perl"),       const_cast<char*>("-e"),
                    const_cast<char*>(evaluator),    const_cast<char*>("--"),
                    const_cast<char*>(code.c_str()), nullptr};
    std::fflush(stdout);  // what zelk wrote comes out before what the code prints
    std::fflush(stderr);
    pid_t child;
    const int failed = posix_spawnp(&child, "perl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : child;
}

// Runs perl on `code`: false when it cannot be run, fails, or gives too long a value.
bool evaluate(const std::string& code, std::string& value) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    // Above the value's descriptor, so that moving the write end there is a real move.
    const int value_in = fcntl(ends[0], F_DUPFD_CLOEXEC, value_fd + 1);
    const int value_out = fcntl(ends[1], F_DUPFD_CLOEXEC, value_fd + 1);
    close(ends[0]);
    close(ends[1]);
    if (value_in < 0 || value_out < 0) {
        if (value_in >= 0) close(value_in);
        if (value_out >= 0) close(value_out);
        return false;
    }
    const pid_t child = start_perl(code, value_out, value_in);
    close(value_out);
    if (child < 0) {
        close(value_in);
        return false;
    }
    const bool read = read_value(value_in, value);
    if (!read) kill(child, SIGKILL);
    close(value_in);
    return exited_well(child) && read;
}

// Pops the code and evaluates it; false, having reflected, when that fails.
bool popped_and_evaluated(ip* p, std::string& value) {
    std::string code;
    if (!bytes_pop(p, code) || !evaluate(code, value)) {
        ip_reverse(p);
        return false;
    }
    return true;
}

void started_when_needed(ip* p) { ip_push(p, 1); }

void evaluate_to_string(ip* p) {
    std::string value;
    if (!popped_and_evaluated(p, value)) return;
    bytes_push(p, value.c_str(), std::strlen(value.c_str()));
}

// The leading decimal integer of `text`; -1 beyond a cell.
cell integer_of(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const uwide_cell limit = uwide_cell{static_cast<ucell>(cell_max)} + negative;
    uwide_cell value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uwide_cell>(text[i] - '0');
        if (value > limit) return -1;
    }
    const auto bits = static_cast<ucell>(value);
    return static_cast<cell>(negative ? 0 - bits : bits);
}

void evaluate_to_integer(ip* p) {
    std::string value;
    if (popped_and_evaluated(p, value)) ip_push(p, integer_of(value));
}

constexpr fingerprint_letter PERL_table[] = {{'E', evaluate_to_string},
                                             {'I', evaluate_to_integer},
                                             {'S', started_when_needed},
                                             {0, nullptr}};

}  // namespace

void semantics_PERL(ip* p, int flag) { semantics_table(p, flag, PERL_table); }

}  // namespace ZELK_CELL_NAMESPACE
