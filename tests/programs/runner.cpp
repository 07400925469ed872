// Program-test runner: runs Funge programs through the real zelk binary and checks what they
// print, their exit status and the files they leave behind. This file is the test side: it
// finds the case files, registers one test per case, runs each case (child_run.h), and
// describes every difference from what the case expects.
//
// At start-up every *.case file under the cases directory is parsed (case_file.h), and each case
// becomes one GoogleTest test: the suite is the file's path relative to the cases directory
// without ".case", with '/' turned into '_' (flow/k.case -> flow_k); the test is the case name.
// A file that cannot be parsed becomes a failing test that names the file and line. Built
// without GoogleTest (ZELK_RUNNER_GTEST undefined), the runner runs every case in turn and lists
// the failed ones.
//
// Each run gets a fresh temporary directory (under $TMPDIR or /tmp) holding the source and the
// extra files; it is zelk's working directory and is removed afterwards. zelk sees "zelk" as
// argv[0] and inherits the runner's environment.
//
// Options besides GoogleTest's: --zelk=PATH (binary to run), --cases=DIR (where to look),
// --general (every run on the general loop: --general-loop goes before the case's arguments),
// --engine=NAME (every run on that engine: --engine=NAME goes before the case's arguments),
// --cells=64 (every run with 64-bit cells: -64 goes before the case's arguments). A case that
// holds for the other width of cell only (its cells: field) is skipped.

#ifdef ZELK_RUNNER_GTEST
#include <gtest/gtest.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_file.h"
#include "child_run.h"

namespace fs = std::filesystem;

namespace {

std::string zelk_binary = ZELK_BINARY;
std::string cases_dir = ZELK_CASES_DIR;
bool general_loop = false;
std::string engine;  // empty: zelk's own choice
int cell_width = 32;

// ---------------------------------------------------------------------------------------------
// C-escaped strings, as a case file writes them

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

void report_skip(const std::string& why) { GTEST_SKIP() << why; }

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
std::size_t skipped_tests = 0;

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

void report_skip(const std::string&) { ++skipped_tests; }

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
    std::printf("%zu of %zu program tests passed, %zu skipped (not for this width of cell)\n",
                registered_tests.size() - failed.size() - skipped_tests, registered_tests.size(),
                skipped_tests);
    for (const std::string& name : failed) std::printf("  failed: %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}

#endif

// ---------------------------------------------------------------------------------------------
// The tests

// zelk's arguments: the case's, under --general after --general-loop, under --cells=64 after
// -64. As the first arguments those are always read as switches, never as the value of -mc or
// -ms or as a program argument, and a case sees nothing of them: y lists the arguments from the
// source file on, and without a source file the usage text is printed all the same.
std::vector<std::string> command_line(const Case& c) {
    std::vector<std::string> argv{"zelk"};
    if (general_loop) argv.push_back("--general-loop");
    if (!engine.empty()) argv.push_back("--engine=" + engine);
    if (cell_width == 64) argv.push_back("-64");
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
        if (!case_->cell_widths.count(cell_width))
            return report_skip("the case holds for " + std::to_string(*case_->cell_widths.begin()) +
                               "-bit cells only");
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
    CaseFile parsed = parse_case_file(*text);
    if (parsed.error) {
        const ParseError& e = *parsed.error;
        return register_broken(suite, "parse_error", file, e.line,
                               file + ":" + std::to_string(e.line) + ": " + e.message);
    }
    for (Case& c : parsed.cases) {
        auto shared = std::make_shared<const Case>(std::move(c));
        register_test(suite, shared->name, file, shared->line,
                      [file, shared] { ProgramTest(file, shared).run(); });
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
        } else if (arg == "--general") {
            general_loop = true;
        } else if (arg == "--engine=jit" || arg == "--engine=paths" || arg == "--engine=general") {
            engine = arg.substr(9);
        } else if (arg == "--cells=64" || arg == "--cells=32") {
            cell_width = arg == "--cells=64" ? 64 : 32;
        } else {
            std::fprintf(stderr,
                         "%s: unknown option %s (the runner's own: --zelk=PATH --cases=DIR "
                         "--general --engine=jit|paths|general --cells=32|64)\n",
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
