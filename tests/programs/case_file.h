// Case files of the program tests: the record of one case, and the parser of the .case format.
//
// Case file format (README.md beside this file has examples):
//
//   # comment                  only outside source blocks; blank lines are ignored
//   define: NAME "text"        above the first case: a text that fields of several cases share;
//   define: NAME               or '>' lines, or '|' lines, after it (both mean the text of the
//   >line                      lines, each plus "\n"); every definition must be used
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
//   cells: 32                  the widths of cell the case holds for (32, 64 or both, the
//                              default): the runner's run for a width skips a case that does
//                              not hold for it
//
// Strings are double-quoted with C escapes: \n \r \t \\ \" \xHH \0. Wherever a field takes a
// string (source:, stdin:, stdout:, stderr:, the content of file: and expect_file:, define:)
// @NAME stands for the text defined as NAME; a name that is not defined is a parse error. NAMEs
// of files are plain words or quoted strings, relative paths that stay inside the run directory.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

constexpr double default_timeout_seconds = 10;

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
    std::set<int> cell_widths{32, 64};
};

struct ParseError {
    int line;
    std::string message;
};

// The cases of a file, or where and why it could not be read: a file with an error gives no
// cases at all.
struct CaseFile {
    std::vector<Case> cases;
    std::optional<ParseError> error;
};

CaseFile parse_case_file(const std::string& text);

// Letters, digits and '_': the characters of case names and field names.
bool is_name_char(char c);
