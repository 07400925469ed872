// The child-process runner: fork, set up the child's standard streams and directory, exec,
// then feed and drain the pipes with poll until the child is done or its time is up.
#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { close(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

using Clock = std::chrono::steady_clock;

// What the child needs, prepared before fork so that the child only makes system calls.
struct ChildSetup {
    const char* binary;
    char* const* argv;
    const char* dir;
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    int report_fd;  // close-on-exec; gets {step, errno} if setting up or exec fails
};

[[noreturn]] void report_child_failure(int report_fd, int step) {
    int message[2] = {step, errno};
    ssize_t ignored = write(report_fd, message, sizeof message);
    (void)ignored;
    _exit(127);
}

[[noreturn]] void exec_child(const ChildSetup& s) {
    setpgid(0, 0);  // own process group, so a timeout can kill whatever zelk started too
    if (dup2(s.stdin_fd, 0) < 0 || dup2(s.stdout_fd, 1) < 0 || dup2(s.stderr_fd, 2) < 0)
        report_child_failure(s.report_fd, 0);
    if (chdir(s.dir) != 0) report_child_failure(s.report_fd, 1);
    signal(SIGPIPE, SIG_DFL);  // the runner ignores it, and ignored signals survive exec
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(s.binary, s.argv);
    report_child_failure(s.report_fd, 2);
}

// Blocks until the child has exec'd zelk (the report pipe closes) or failed to; "" if it ran.
std::string read_start_error(const Fd& report) {
    int message[2];
    ssize_t n;
    do {
        n = read(report.get(), message, sizeof message);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof message)) return "";
    static const char* const steps[] = {"redirecting stdio", "changing directory", "exec"};
    return std::string(steps[message[0]]) + " failed: " + std::strerror(message[1]);
}

int milliseconds_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1000 * 3600));
}

struct ChildPipes {
    Fd in;  // non-blocking; closed when all input is written or zelk stops reading
    Fd out;
    Fd err;
};

void write_some_input(ChildPipes& pipes, std::string_view input, std::size_t& written) {
    std::size_t chunk = std::min<std::size_t>(input.size() - written, 1 << 16);
    ssize_t n = write(pipes.in.get(), input.data() + written, chunk);
    if (n > 0) written += static_cast<std::size_t>(n);
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) pipes.in.close();
}

void read_some_output(Fd& fd, std::string& into) {
    char buf[1 << 16];
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd.close();
    }
}

// Feeds stdin and collects stdout and stderr until both reach end of file. Returns false on
// timeout or when the output grows past the limit.
bool exchange_data(ChildPipes& pipes, std::string_view input, Clock::time_point deadline,
                   RunResult& result) {
    std::size_t written = 0;
    if (pipes.in.is_open() && input.empty()) pipes.in.close();
    while (pipes.out.is_open() || pipes.err.is_open() || pipes.in.is_open()) {
        pollfd fds[3];
        Fd* owners[3];
        nfds_t count = 0;
        auto watch = [&](Fd& fd, short events) {
            if (!fd.is_open()) return;
            fds[count] = pollfd{fd.get(), events, 0};
            owners[count++] = &fd;
        };
        watch(pipes.in, POLLOUT);
        watch(pipes.out, POLLIN);
        watch(pipes.err, POLLIN);
        int timeout_ms = milliseconds_until(deadline);
        if (timeout_ms == 0) {
            result.timed_out = true;
            return false;
        }
        if (poll(fds, count, timeout_ms) < 0 && errno != EINTR) return false;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (owners[i] == &pipes.in)
                write_some_input(pipes, input, written);
            else
                read_some_output(*owners[i], owners[i] == &pipes.out ? result.out : result.err);
        }
        if (result.out.size() + result.err.size() > output_limit) {
            result.too_much_output = true;
            return false;
        }
    }
    return true;
}

// Waits, without reaping, until the child exits; false if the deadline passes first.
bool wait_until_exited(pid_t pid, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Kills what is left of the child's process group (the child is not yet reaped, so its id
// cannot have been reused) and reaps the child.
int kill_and_reap(pid_t pid) {
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

RunResult run_program(const RunRequest& request) {
    RunResult result;
    std::optional<Pipe> in = make_pipe(), out = make_pipe(), err = make_pipe(),
                        report = make_pipe();
    Fd null_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in || !out || !err || !report || !null_input.is_open()) {
        result.start_error = std::string("cannot create pipes: ") + std::strerror(errno);
        return result;
    }
    fcntl(in->write.get(), F_SETFL, O_NONBLOCK);

    std::vector<char*> argv;
    for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::string dir = request.dir.string();
    ChildSetup setup{request.binary.c_str(),
                     argv.data(),
                     dir.c_str(),
                     request.stdin_text ? in->read.get() : null_input.get(),
                     out->write.get(),
                     err->write.get(),
                     report->write.get()};

    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(request.timeout_seconds));
    pid_t pid = fork();
    if (pid < 0) {
        result.start_error = std::string("fork failed: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) exec_child(setup);
    setpgid(pid, pid);  // also in the parent, so the group exists before any kill below
    in->read.close();
    out->write.close();
    err->write.close();
    report->write.close();

    result.start_error = read_start_error(report->read);
    if (!result.start_error.empty()) {
        kill_and_reap(pid);
        return result;
    }
    ChildPipes pipes{request.stdin_text ? std::move(in->write) : Fd(), std::move(out->read),
                     std::move(err->read)};
    std::string_view input = request.stdin_text ? *request.stdin_text : std::string_view();
    bool finished =
        exchange_data(pipes, input, deadline, result) && wait_until_exited(pid, deadline);
    if (!finished && !result.too_much_output) result.timed_out = true;
    result.wait_status = kill_and_reap(pid);
    return result;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = fs::absolute(base && *base ? base : "/tmp") / "zelk-case-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

bool write_file(const fs::path& path, const std::string& content) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out.flush());
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
