// The table of the compiled engine's choices (tests/engine/compiled_paths.table): each source runs
// through the real zelk binary on both engines at every stack size of its row, and the two must
// agree (and print what the row expects, where it says); the paths the compiled engine compiles
// for it are the ones the row lists. Together the rows must compile every kind of operation the
// engine has, so that a kind added to the engine's list of operations needs a row of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "zelk_path_engine.h"
#include "zelk_run.h"

namespace {

struct stack_run {
    std::string size;                     // "-": a growing stack; else the n of -mc n
    std::optional<std::string> expected;  // the standard output expected
};

struct row {
    int line;
    std::string source;
    std::vector<stack_run> runs;
    std::vector<std::string> paths;  // each path's operations, apart by spaces
};

// Reads a quoted string with C escapes from `text` at `at`, moving `at` past it.
std::string quoted(const std::string& text, std::size_t& at) {
    std::string value;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        char c = text[at];
        if (c == '\\') {
            c = text[++at];
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
        }
        value += c;
    }
    ++at;
    return value;
}

void skip_blanks(const std::string& text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
}

std::string word(const std::string& text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ') ++at;
    return text.substr(start, at - start);
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::vector<row> read_table() {
    const std::optional<std::string> text = read_file(ZELK_PATHS_TABLE);
    EXPECT_TRUE(text) << "cannot read " << ZELK_PATHS_TABLE;
    std::vector<row> rows;
    std::istringstream lines(text.value_or(""));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t at = 0;
        if (line[0] == '"') {
            row r{number, quoted(line, at), {}, {}};
            skip_blanks(line, at);
            EXPECT_EQ(word(line, at), "runs:") << "line " << number;
            for (skip_blanks(line, at); at < line.size(); skip_blanks(line, at)) {
                if (line[at] == '"')
                    r.runs.back().expected = quoted(line, at);
                else
                    r.runs.push_back({word(line, at), std::nullopt});
            }
            rows.push_back(r);
            continue;
        }
        const std::string rest = trimmed(line);
        EXPECT_FALSE(rows.empty()) << "line " << number << ": no row to continue";
        if (rest.rfind("paths: ", 0) == 0 && !rows.empty())
            rows.back().paths.push_back(trimmed(rest.substr(7)));
        else if (rest.rfind("/ ", 0) == 0 && !rows.empty())
            rows.back().paths.push_back(trimmed(rest.substr(2)));
        else
            ADD_FAILURE() << "line " << number << ": neither a row, paths: nor /";
    }
    return rows;
}

struct outcome {
    std::string out, err;
    int status;
};

outcome run_zelk(const std::string& source, const std::vector<std::string>& switches) {
    TempDir dir;
    EXPECT_TRUE(dir.created() && write_file(dir.path() / "prog.b98", source));
    std::vector<std::string> argv = {"zelk"};
    if (bits_per_cell == 64) argv.push_back("-64");  // the width this test is built for
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back("prog.b98");
    const RunResult result = run_program({ZELK_BINARY, argv, dir.path(), "", 10});
    EXPECT_TRUE(result.start_error.empty() && !result.timed_out) << result.start_error;
    return {result.out, result.err,
            WIFEXITED(result.wait_status) ? WEXITSTATUS(result.wait_status) : -1};
}

std::vector<std::string> size_switches(const stack_run& run) {
    if (run.size == "-") return {};
    return {"-mc", run.size};
}

// The operations of each path a --dump-paths run wrote, without their entries.
std::vector<std::string> paths_dumped(const std::string& err) {
    std::vector<std::string> paths;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && (std::isdigit(line[0]) || line[0] == '-'))
            paths.push_back(line.substr(colon + 2));
    }
    return paths;
}

TEST(CompiledPaths, BothEnginesAgreeOnEveryStackSize) {
    for (const row& r : read_table()) {
        for (const stack_run& run : r.runs) {
            SCOPED_TRACE("table line " + std::to_string(r.line) + ", stack size " + run.size);
            const outcome compiled = run_zelk(r.source, size_switches(run));
            std::vector<std::string> general_switches = size_switches(run);
            general_switches.insert(general_switches.begin(), "--general-loop");
            const outcome general = run_zelk(r.source, general_switches);
            EXPECT_EQ(compiled.out, general.out);
            EXPECT_EQ(compiled.err, general.err);
            EXPECT_EQ(compiled.status, general.status);
            if (run.expected) {
                EXPECT_EQ(general.out, *run.expected);
            }
        }
    }
}

TEST(CompiledPaths, CompilerChoicesArePinned) {
    if (!use_compiled_paths) GTEST_SKIP() << "built with the general loop alone";
    for (const row& r : read_table()) {
        SCOPED_TRACE("table line " + std::to_string(r.line));
        EXPECT_EQ(paths_dumped(run_zelk(r.source, {"--dump-paths"}).err), r.paths);
    }
}

TEST(CompiledPaths, TableCompilesEveryKindOfOperation) {
    std::set<std::string> compiled;
    for (const row& r : read_table()) {
        for (const std::string& path : r.paths) {
            std::istringstream names(path);
            std::string name;
            while (names >> name) compiled.insert(name);
        }
    }
    using namespace zelk_path_engine;
    for (int kind = 0; kind < op_kind_count; ++kind)
        EXPECT_TRUE(compiled.count(op_name(static_cast<op_kind>(kind))))
            << "no row compiles " << op_name(static_cast<op_kind>(kind));
}

}  // namespace
