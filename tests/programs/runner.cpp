// Program-test runner: runs Funge programs through the real zelk binary and checks what they
// print, their exit status and the files they leave behind.
//
// At start-up every *.case file under the cases directory is parsed, and each case becomes one
// GoogleTest test: the suite is the file's path relative to the cases directory without ".case",
// with '/' turned into '_' (flow/k.case -> flow_k); the test is the case name. A file that
// cannot be parsed becomes a failing test that names the file and line. Built without
// GoogleTest (ZELK_RUNNER_GTEST undefined), the runner runs every case in turn and lists the
// failed ones.
//
// Case file format (README.md beside this file has examples):
//
//   # comment                  only outside source blocks; blank lines are ignored
//   === name                   starts a case; the name is made of letters, digits and '_'
//   |source line               source block: the text after '|' verbatim; the lines are
//   |another line              joined with "\n", plus a final "\n"
//   source: "bytes"            exact source bytes instead of a block (no final newline added)
//   args: -w $SRC "a b" ""     arguments after the program name; $SRC is the source file name;
//                              quoted tokens are strings; default `args: $SRC`
//   stdin: "..."               also stdout: and stderr:; each defaults to ""
//   stdout:                    block form: each following line that starts with '>'
//   >line                      contributes the text after the '>' plus "\n"
//   status: N                  expected exit status, default 0
//   file: NAME "content"       extra file written before the run
//   expect_file: NAME "..."    file that must exist afterwards with exactly this content
//   expect_no_file: NAME       file that must not exist afterwards
//   timeout: SECONDS           default 10; the run is killed after that
//   srcname: NAME              file name for the source, default prog.b98
//   stdin_closed: true         stdin is /dev/null instead of a pipe fed with the stdin string
//
// Strings are double-quoted with C escapes: \n \r \t \\ \" \xHH \0. NAMEs are plain words or
// quoted strings, relative paths that stay inside the run directory.
//
// Each run gets a fresh temporary directory (under $TMPDIR or /tmp) holding the source and the
// extra files; it is zelk's working directory and is removed afterwards. zelk sees "zelk" as
// argv[0] and inherits the runner's environment.
//
// Options besides GoogleTest's: --zelk=PATH (binary to run), --cases=DIR (where to look).

#ifdef ZELK_RUNNER_GTEST
#include <gtest/gtest.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string zelk_binary = ZELK_BINARY;
std::string cases_dir = ZELK_CASES_DIR;

constexpr double default_timeout_seconds = 10;
constexpr std::size_t output_limit = 64u << 20;  // per run, stdout and stderr together

// ---------------------------------------------------------------------------------------------
// Case description

struct Arg {
    std::string text;
    bool is_source_name = false;  // the $SRC token
};

struct NamedFile {
    std::string name;
    std::string content;
};

struct Case {
    std::string name;
    int line = 0;  // of the "=== name" line
    std::optional<std::string> source;
    std::string source_name = "prog.b98";
    std::vector<Arg> args{Arg{"", true}};
    std::string stdin_text;
    std::string expected_stdout;
    std::string expected_stderr;
    int expected_status = 0;
    std::vector<NamedFile> files;
    std::vector<NamedFile> expected_files;
    std::vector<std::string> absent_files;
    double timeout_seconds = default_timeout_seconds;
    bool stdin_closed = false;
};

struct ParseError {
    int line;
    std::string message;
};

// ---------------------------------------------------------------------------------------------
// C-escaped strings

std::string c_escape(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                }
        }
    }
    return out;
}

std::string in_quotes(std::string_view s) { return '"' + c_escape(s) + '"'; }

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Reads the values on one field line: quoted strings, plain words, numbers.
class ValueReader {
public:
    ValueReader(std::string_view text, int line) : text_(text), line_(line) {}

    bool at_end() {
        skip_spaces();
        return pos_ == text_.size();
    }

    void expect_end() {
        if (!at_end()) fail("unexpected text: " + std::string(text_.substr(pos_)));
    }

    bool next_is_quoted() { return !at_end() && text_[pos_] == '"'; }

    std::string string() {
        if (!next_is_quoted()) fail("expected a double-quoted string");
        ++pos_;
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            if (text_[pos_] == '\\') {
                out += escape();
            } else {
                out += text_[pos_++];
            }
        }
        if (pos_ == text_.size()) fail("unterminated string");
        ++pos_;
        if (pos_ < text_.size() && !is_space(text_[pos_])) fail("missing space after a string");
        return out;
    }

    std::string word() {
        if (at_end()) fail("missing value");
        std::size_t start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_])) {
            if (text_[pos_] == '"') fail("quote inside an unquoted word");
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string word_or_string() { return next_is_quoted() ? string() : word(); }

    [[noreturn]] void fail(const std::string& message) const { throw ParseError{line_, message}; }

private:
    void skip_spaces() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    }

    // At a backslash inside a string; returns the byte it stands for.
    char escape() {
        ++pos_;
        if (pos_ == text_.size()) fail("unterminated string");
        char c = text_[pos_++];
        switch (c) {
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case '\\': return '\\';
            case '"': return '"';
            case '0':
                if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                    fail("\\0 followed by a digit is ambiguous; write \\xHH");
                return '\0';
            case 'x': {
                int hi = pos_ < text_.size() ? hex_digit_value(text_[pos_]) : -1;
                int lo = pos_ + 1 < text_.size() ? hex_digit_value(text_[pos_ + 1]) : -1;
                if (hi < 0 || lo < 0) fail("\\x needs two hex digits");
                pos_ += 2;
                return static_cast<char>(hi * 16 + lo);
            }
            default: fail(std::string("unknown escape \\") + c);
        }
    }

    std::string_view text_;
    int line_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Case file parsing

void check_file_name(const ValueReader& reader, const std::string& name) {
    fs::path path(name);
    if (name.empty() || path.is_absolute()) reader.fail("file name must be a relative path");
    for (const fs::path& part : path) {
        if (part == ".." || part == ".") reader.fail("file name must not contain '.' or '..'");
    }
    if (name.back() == '/') reader.fail("file name must not end in '/'");
}

std::string file_name(ValueReader& reader) {
    std::string name = reader.word_or_string();
    check_file_name(reader, name);
    return name;
}

int parse_status(ValueReader& reader) {
    std::string text = reader.word();
    int value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 255)
        reader.fail("status must be a number from 0 to 255");
    return value;
}

double parse_timeout(ValueReader& reader) {
    std::string text = reader.word();
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 3600)
        reader.fail("timeout must be a number of seconds, more than 0 and at most 3600");
    return value;
}

bool parse_bool(ValueReader& reader) {
    std::string text = reader.word();
    if (text == "true") return true;
    if (text == "false") return false;
    reader.fail("expected true or false");
}

std::vector<Arg> parse_args(ValueReader& reader) {
    std::vector<Arg> args;
    while (!reader.at_end()) {
        if (reader.next_is_quoted()) {
            args.push_back(Arg{reader.string(), false});
        } else {
            std::string word = reader.word();
            bool is_src = word == "$SRC";
            args.push_back(Arg{is_src ? "" : word, is_src});
        }
    }
    return args;
}

class CaseFileParser {
public:
    explicit CaseFileParser(const std::string& text) { split_lines(text); }

    std::vector<Case> parse() {
        while (pos_ < lines_.size()) parse_line();
        if (cases_.empty()) throw ParseError{1, "no cases (a case starts with '=== name')"};
        finish_case();
        return std::move(cases_);
    }

private:
    void split_lines(const std::string& text) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines_.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }

    int line_number() const { return static_cast<int>(pos_) + 1; }

    [[noreturn]] void fail(const std::string& message) const {
        throw ParseError{line_number(), message};
    }

    void parse_line() {
        const std::string& line = lines_[pos_];
        if (line.find('\r') != std::string::npos)
            fail("carriage return in the case file; write CR bytes as \\r in a quoted string");
        if (trim(line).empty() || line[0] == '#') {
            ++pos_;
        } else if (line.rfind("===", 0) == 0) {
            start_case(line);
        } else if (cases_.empty()) {
            fail("expected '=== name' to start a case");
        } else if (line[0] == '|') {
            read_source_block();
        } else if (line[0] == '>') {
            fail("'>' line outside a stdin:, stdout: or stderr: block");
        } else {
            parse_field(line);
        }
    }

    void start_case(const std::string& line) {
        if (!cases_.empty()) finish_case();
        std::string_view name = trim(std::string_view(line).substr(3));
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char))
            fail("case name must be letters, digits and '_'");
        for (const Case& other : cases_) {
            if (other.name == name)
                fail("case '" + std::string(name) + "' already defined at line " +
                     std::to_string(other.line));
        }
        cases_.emplace_back();
        cases_.back().name = std::string(name);
        cases_.back().line = line_number();
        seen_fields_.clear();
        ++pos_;
    }

    Case& current() { return cases_.back(); }

    void set_source(std::string source) {
        if (current().source) fail("the case already has a source");
        current().source = std::move(source);
    }

    void read_source_block() {
        std::string source;
        int start = line_number();
        while (pos_ < lines_.size() && !lines_[pos_].empty() && lines_[pos_][0] == '|') {
            source += lines_[pos_].substr(1);
            source += '\n';
            ++pos_;
        }
        if (current().source) throw ParseError{start, "the case already has a source"};
        current().source = std::move(source);
    }

    std::string read_text_block() {
        std::string text;
        while (pos_ < lines_.size() && !lines_[pos_].empty() && lines_[pos_][0] == '>') {
            if (lines_[pos_].find('\r') != std::string::npos)
                fail("carriage return in the case file");
            text += lines_[pos_].substr(1);
            text += '\n';
            ++pos_;
        }
        return text;
    }

    // A string field: `key: "text"`, or `key:` alone followed by '>' lines.
    std::string text_value(ValueReader& reader) {
        if (reader.at_end()) {
            ++pos_;
            return read_text_block();
        }
        std::string text = reader.string();
        reader.expect_end();
        ++pos_;
        return text;
    }

    void note_field(const std::string& key) {
        bool repeatable = key == "file" || key == "expect_file" || key == "expect_no_file";
        if (!repeatable && !seen_fields_.insert(key).second) fail("'" + key + "' given twice");
    }

    void parse_field(const std::string& line) {
        std::size_t colon = line.find(':');
        std::string key = line.substr(0, colon);
        if (colon == std::string::npos || key.empty() ||
            !std::all_of(key.begin(), key.end(), is_name_char))
            fail("expected 'field: value', a '|' source line, a '#' comment or '=== name'");
        note_field(key);
        ValueReader reader(std::string_view(line).substr(colon + 1), line_number());
        if (key == "stdin" || key == "stdout" || key == "stderr") {
            std::string text = text_value(reader);
            Case& c = current();
            (key == "stdin"    ? c.stdin_text
             : key == "stdout" ? c.expected_stdout
                               : c.expected_stderr) = std::move(text);
            return;
        }
        parse_single_line_field(key, reader);
        reader.expect_end();
        ++pos_;
    }

    void parse_single_line_field(const std::string& key, ValueReader& reader) {
        Case& c = current();
        if (key == "source") {
            if (reader.at_end())
                fail("source: needs a quoted string; or write the source as '|' lines");
            set_source(reader.string());
        } else if (key == "args") {
            c.args = parse_args(reader);
        } else if (key == "status") {
            c.expected_status = parse_status(reader);
        } else if (key == "file") {
            std::string name = file_name(reader);
            c.files.push_back(NamedFile{name, reader.string()});
        } else if (key == "expect_file") {
            std::string name = file_name(reader);
            c.expected_files.push_back(NamedFile{name, reader.string()});
        } else if (key == "expect_no_file") {
            c.absent_files.push_back(file_name(reader));
        } else if (key == "timeout") {
            c.timeout_seconds = parse_timeout(reader);
        } else if (key == "srcname") {
            c.source_name = file_name(reader);
        } else if (key == "stdin_closed") {
            c.stdin_closed = parse_bool(reader);
        } else {
            fail("unknown field '" + key + "'");
        }
    }

    // Checks that need the whole case.
    void finish_case() {
        const Case& c = cases_.back();
        auto fail_case = [&](const std::string& message) {
            throw ParseError{c.line, "case '" + c.name + "': " + message};
        };
        if (c.stdin_closed && !c.stdin_text.empty())
            fail_case("stdin given with stdin_closed: true");
        std::set<std::string> names;
        if (c.source) names.insert(c.source_name);
        for (const NamedFile& f : c.files) {
            if (!names.insert(f.name).second) fail_case("file '" + f.name + "' is written twice");
        }
    }

    std::vector<std::string> lines_;
    std::size_t pos_ = 0;
    std::vector<Case> cases_;
    std::set<std::string> seen_fields_;
};

// ---------------------------------------------------------------------------------------------
// File descriptors and the temporary directory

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

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = fs::absolute(base && *base ? base : "/tmp") / "zelk-case-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }

    bool created() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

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

// ---------------------------------------------------------------------------------------------
// Running zelk

using Clock = std::chrono::steady_clock;

struct RunResult {
    std::string out;
    std::string err;
    int wait_status = 0;
    bool timed_out = false;
    bool too_much_output = false;
    std::string start_error;  // set when zelk could not be started
};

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

struct RunRequest {
    std::string binary;
    std::vector<std::string> argv;
    fs::path dir;
    std::optional<std::string> stdin_text;  // nullopt: stdin is /dev/null
    double timeout_seconds;
};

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

// ---------------------------------------------------------------------------------------------
// Reporting differences

// A line of output as shown in a report: up to and including a '\n', cut short where its
// escaped form would pass 100 characters.
struct Row {
    std::size_t start;
    std::string_view text;
};

std::size_t escaped_width(const char& c) { return c_escape(std::string_view(&c, 1)).size(); }

std::vector<Row> split_rows(std::string_view s) {
    constexpr std::size_t max_width = 100;
    std::vector<Row> rows;
    std::size_t start = 0, width = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        width += escaped_width(s[i]);
        if (s[i] == '\n' || width >= max_width || i + 1 == s.size()) {
            rows.push_back(Row{start, s.substr(start, i + 1 - start)});
            start = i + 1;
            width = 0;
        }
    }
    return rows;
}

// Index of the row holding byte `offset`, or rows.size() if the text ends before it.
std::size_t row_at(const std::vector<Row>& rows, std::size_t offset) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (offset < rows[i].start + rows[i].text.size()) return i;
    }
    return rows.size();
}

// Shows the rows around `focus`, marking it with '>'.
std::string show_rows(const std::vector<Row>& rows, std::size_t focus) {
    constexpr std::size_t context = 3;
    if (rows.empty()) return "  > (empty)\n";
    std::size_t first = focus > context ? focus - context : 0;
    std::size_t last = std::min(rows.size(), focus + context + 1);
    std::string out;
    if (first > 0) out += "    ... (" + std::to_string(first) + " lines before)\n";
    for (std::size_t i = first; i < last; ++i)
        out += (i == focus ? "  > " : "    ") + in_quotes(rows[i].text) + "\n";
    if (focus >= rows.size()) out += "  > (ends here)\n";
    if (last < rows.size())
        out += "    ... (" + std::to_string(rows.size() - last) + " more lines)\n";
    return out;
}

std::string describe_difference(const std::string& what, std::string_view expected,
                                std::string_view actual) {
    std::size_t at = static_cast<std::size_t>(
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first -
        expected.begin());
    std::size_t line =
        1 + static_cast<std::size_t>(std::count(expected.begin(), expected.begin() + at, '\n'));
    std::size_t line_start = expected.substr(0, at).rfind('\n');
    std::size_t column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    std::vector<Row> expected_rows = split_rows(expected), actual_rows = split_rows(actual);
    std::size_t focus = std::min(row_at(expected_rows, at), row_at(actual_rows, at));
    std::ostringstream out;
    out << what << " differs at byte " << at << " (line " << line << ", column " << column
        << "): expected " << expected.size() << " bytes, got " << actual.size() << "\n"
        << "  expected:\n"
        << show_rows(expected_rows, focus) << "  actual:\n"
        << show_rows(actual_rows, focus);
    return out.str();
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "wait status " + std::to_string(status);
}

// What a killed run had printed: its last lines, where it probably got stuck.
std::string show_partial(const std::string& what, std::string_view text) {
    constexpr std::size_t tail_bytes = 1000;
    std::size_t skipped = text.size() > tail_bytes ? text.size() - tail_bytes : 0;
    std::vector<Row> rows = split_rows(text.substr(skipped));
    std::string out = "  " + what + " so far (" + std::to_string(text.size()) + " bytes)";
    if (rows.empty()) return out + ": (empty)\n";
    out += skipped > 0 ? ", ending:\n    ...\n" : ":\n";
    std::size_t first = rows.size() > 8 ? rows.size() - 8 : 0;
    for (std::size_t i = first; i < rows.size(); ++i)
        out += "    " + in_quotes(rows[i].text) + "\n";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Registering tests and reporting failures: through GoogleTest when the build has it, otherwise
// a plain loop over the registered tests

using CaseBody = std::function<void()>;

#ifdef ZELK_RUNNER_GTEST

class FunctionTest : public testing::Test {
public:
    explicit FunctionTest(CaseBody body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

private:
    CaseBody body_;
};

void register_test(const std::string& suite, const std::string& name, const std::string& file,
                   int line, CaseBody body) {
    testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, file.c_str(), line,
                          [body]() -> testing::Test* { return new FunctionTest(body); });
}

void report_failure(const std::string& file, int line, const std::string& message) {
    ADD_FAILURE_AT(file.c_str(), line) << message;
}

// A ctest entry whose case has since been renamed or removed selects no test; say so rather
// than pass.
bool filter_selected_nothing() {
    return !GTEST_FLAG_GET(list_tests) && GTEST_FLAG_GET(filter) != "*" &&
           testing::UnitTest::GetInstance()->test_to_run_count() == 0;
}

void start_test_framework(int& argc, char** argv) { testing::InitGoogleTest(&argc, argv); }

int run_registered_tests() {
    int status = RUN_ALL_TESTS();
    if (status == 0 && filter_selected_nothing()) {
        std::fprintf(stderr, "no case matches the filter %s (rebuild to refresh the test list)\n",
                     GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    return status;
}

#else

struct RegisteredTest {
    std::string name;
    CaseBody body;
};

std::vector<RegisteredTest> registered_tests;
bool running_test_failed = false;

void register_test(const std::string& suite, const std::string& name, const std::string&, int,
                   CaseBody body) {
    registered_tests.push_back(RegisteredTest{suite + "." + name, std::move(body)});
}

void report_failure(const std::string& file, int line, const std::string& message) {
    if (line >= 0)
        std::printf("%s:%d: Failure\n%s\n", file.c_str(), line, message.c_str());
    else
        std::printf("%s: Failure\n%s\n", file.c_str(), message.c_str());
    running_test_failed = true;
}

void start_test_framework(int&, char**) {}

int run_registered_tests() {
    std::vector<std::string> failed;
    for (const RegisteredTest& test : registered_tests) {
        running_test_failed = false;
        test.body();
        if (running_test_failed) {
            std::printf("FAILED %s\n", test.name.c_str());
            failed.push_back(test.name);
        }
    }
    std::printf("%zu of %zu program tests passed\n", registered_tests.size() - failed.size(),
                registered_tests.size());
    for (const std::string& name : failed) std::printf("  failed: %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}

#endif

// ---------------------------------------------------------------------------------------------
// The tests

std::vector<std::string> command_line(const Case& c) {
    std::vector<std::string> argv{"zelk"};
    for (const Arg& arg : c.args) argv.push_back(arg.is_source_name ? c.source_name : arg.text);
    return argv;
}

std::string show_command(const std::vector<std::string>& argv) {
    std::string out;
    for (const std::string& arg : argv) {
        bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char ch) {
            return ch > ' ' && ch < 0x7f && ch != '"' && ch != '\\';
        });
        out += (out.empty() ? "" : " ") + (plain ? arg : in_quotes(arg));
    }
    return out;
}

class ProgramTest {
public:
    ProgramTest(std::string file, std::shared_ptr<const Case> c)
        : file_(std::move(file)), case_(std::move(c)) {}

    void run() {
        TempDir dir;
        if (!dir.created())
            return fail(std::string("cannot create a temporary directory: ") +
                        std::strerror(errno));
        if (!write_inputs(dir.path())) return;
        std::vector<std::string> argv = command_line(*case_);
        std::optional<std::string> input;
        if (!case_->stdin_closed) input = case_->stdin_text;
        RunResult result =
            run_program(RunRequest{zelk_binary, argv, dir.path(), input, case_->timeout_seconds});
        command_ = "command: " + show_command(argv);
        if (!check_run_completed(result)) return;
        check_text("stdout", case_->expected_stdout, result.out);
        check_text("stderr", case_->expected_stderr, result.err);
        check_status(result.wait_status);
        check_files(dir.path());
    }

private:
    void fail(const std::string& message) const {
        report_failure(file_, case_->line,
                       "case " + case_->name + ": " + message +
                           (command_.empty() || message.ends_with('\n') ? "" : "\n") + command_);
    }

    bool write_inputs(const fs::path& dir) const {
        std::vector<NamedFile> inputs = case_->files;
        if (case_->source) inputs.push_back(NamedFile{case_->source_name, *case_->source});
        for (const NamedFile& f : inputs) {
            if (!write_file(dir / f.name, f.content)) {
                fail("cannot write " + f.name + " in " + dir.string());
                return false;
            }
        }
        return true;
    }

    bool check_run_completed(const RunResult& result) const {
        if (!result.start_error.empty()) {
            fail("cannot run " + zelk_binary + ": " + result.start_error);
        } else if (result.timed_out || result.too_much_output) {
            std::ostringstream why;
            if (result.timed_out)
                why << "timed out after " << case_->timeout_seconds << " s; killed\n";
            else
                why << "printed more than " << (output_limit >> 20) << " MiB; killed\n";
            fail(why.str() + show_partial("stdout", result.out) +
                 show_partial("stderr", result.err));
        } else {
            return true;
        }
        return false;
    }

    void check_text(const std::string& what, const std::string& expected,
                    const std::string& actual) const {
        if (expected != actual) fail(describe_difference(what, expected, actual));
    }

    void check_status(int wait_status) const {
        if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == case_->expected_status) return;
        fail("expected exit status " + std::to_string(case_->expected_status) + ", got " +
             describe_wait_status(wait_status));
    }

    void check_files(const fs::path& dir) const {
        for (const NamedFile& f : case_->expected_files) {
            std::optional<std::string> content = read_file(dir / f.name);
            if (!content)
                fail("expected file " + f.name + " to exist");
            else
                check_text("file " + f.name, f.content, *content);
        }
        for (const std::string& name : case_->absent_files) {
            std::error_code ignored;
            if (fs::symlink_status(dir / name, ignored).type() != fs::file_type::not_found)
                fail("expected no file " + name + ", but it exists");
        }
    }

    std::string file_;
    std::shared_ptr<const Case> case_;
    std::string command_;
};

// A failing test that stands in for the cases of a file that could not be used.
void register_broken(const std::string& suite, const std::string& test, const std::string& file,
                     int line, const std::string& message) {
    register_test(suite, test, file, line, [=] { report_failure(file, line, message); });
}

std::vector<fs::path> find_case_files(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".case")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// flow/k.case -> flow_k; "" if the path has characters that would upset test filters.
std::string suite_name(const std::string& relative_path) {
    std::string suite = relative_path.substr(0, relative_path.size() - 5);
    std::replace(suite.begin(), suite.end(), '/', '_');
    bool usable = !suite.empty() && std::all_of(suite.begin(), suite.end(),
                                                [](char c) { return is_name_char(c) || c == '-'; });
    return usable ? suite : "";
}

std::string sanitized(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return !is_name_char(c); }, '_');
    return text;
}

void register_case_file(const fs::path& path, const std::string& suite) {
    std::string file = path.string();
    std::optional<std::string> text = read_file(path);
    if (!text) return register_broken(suite, "unreadable", file, -1, "cannot read " + file);
    try {
        for (Case& c : CaseFileParser(*text).parse()) {
            auto shared = std::make_shared<const Case>(std::move(c));
            register_test(suite, shared->name, file, shared->line,
                          [file, shared] { ProgramTest(file, shared).run(); });
        }
    } catch (const ParseError& e) {
        register_broken(suite, "parse_error", file, e.line,
                        file + ":" + std::to_string(e.line) + ": " + e.message);
    }
}

void register_cases(const fs::path& dir) {
    if (!fs::is_directory(dir))
        return register_broken("case_files", "missing_directory", "", -1,
                               "cases directory " + dir.string() + " not found");
    std::set<std::string> suites;
    for (const fs::path& path : find_case_files(dir)) {
        std::string relative = path.lexically_relative(dir).generic_string();
        std::string suite = suite_name(relative);
        if (suite.empty() || !suites.insert(suite).second) {
            std::string why = suite.empty()
                                  ? "use only letters, digits, '_' and '-' in case file paths"
                                  : "another case file also gives test suite " + suite;
            register_broken("case_files", sanitized(relative), path.string(), -1,
                            path.string() + ": " + why);
            continue;
        }
        register_case_file(path, suite);
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up

// Pipes must not land on descriptors 0-2 if the runner was started with them closed.
void open_missing_standard_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

bool parse_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.rfind("--zelk=", 0) == 0) {
            zelk_binary = arg.substr(7);
        } else if (arg.rfind("--cases=", 0) == 0) {
            cases_dir = arg.substr(8);
        } else {
            std::fprintf(stderr,
                         "%s: unknown option %s (the runner's own: --zelk=PATH --cases=DIR)\n",
                         argv[0], argv[i]);
            return false;
        }
    }
    zelk_binary = fs::absolute(zelk_binary).string();  // zelk runs in another directory
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    open_missing_standard_fds();
    start_test_framework(argc, argv);
    if (!parse_options(argc, argv)) return 2;
    signal(SIGPIPE, SIG_IGN);  // a program that exits without reading its stdin is not an error
    register_cases(cases_dir);
    return run_registered_tests();
}
