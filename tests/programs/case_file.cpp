// The parser of the .case format: fields, source blocks, text blocks and strings with C
// escapes, checked line by line; the first error ends the parse.
#include "case_file.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

// Plain ASCII ranges, so the answer depends on no locale and a byte above 127 is simply refused.
// Callers test for an empty name themselves where one can occur, since std::all_of is true for an
// empty range.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

namespace {

// The -1 for a character that is no hex digit lets escape() use the same value for "not a digit"
// and "past the end of the text".
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's characters, so it must not outlive them. Text made only
// of blanks comes back empty, which is how parse_line() knows a blank line.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Reads the values on one field line: quoted strings, plain words, numbers.
class ValueReader {
public:
    // Only a view of the text is kept. It points into an element of the parser's lines_, which
    // stays unchanged while the parse runs.
    ValueReader(std::string_view text, int line) : text_(text), line_(line) {}

    // This moves the cursor past blanks as well as testing it, so afterwards pos_ is at the first
    // character of the next value. The next_is_ tests and word() rely on that.
    bool at_end() {
        skip_spaces();
        return pos_ == text_.size();
    }

    void expect_end() {
        if (!at_end()) fail("unexpected text: " + std::string(text_.substr(pos_)));
    }

    bool next_is_quoted() { return !at_end() && text_[pos_] == '"'; }

    bool next_is_reference() { return !at_end() && text_[pos_] == '@'; }

    // The NAME of an @NAME reference to a defined text.
    std::string reference() {
        if (!next_is_reference()) fail("expected @NAME");
        ++pos_;
        // For an '@' that ends the line, word() fails with "missing value", so the name tested
        // below is not empty.
        std::string name = word();
        if (!std::all_of(name.begin(), name.end(), is_name_char))
            fail("a defined name is made of letters, digits and '_'");
        return name;
    }

    std::string string() {
        if (!next_is_quoted()) fail("expected a double-quoted string");
        ++pos_;
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            if (text_[pos_] == '\\') {
                // escape() moves the cursor over the whole sequence, so the quote of \" never
                // reaches the loop's test and does not end the string.
                out += escape();
            } else {
                out += text_[pos_++];
            }
        }
        // The loop stops either at the closing quote or at the end of the line; only the second is
        // an error, as a string cannot run on to the next line.
        if (pos_ == text_.size()) fail("unterminated string");
        ++pos_;
        // Without this, "a"b would be read as two values with nothing between them.
        if (pos_ < text_.size() && !is_space(text_[pos_])) fail("missing space after a string");
        return out;
    }

    // The result has at least one character, because at_end() has left the cursor on a non-blank.
    // A quote is refused wherever it stands, so fields read with word() alone, such as status:, do
    // not take a quoted value.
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
                // C would read \01 as one octal escape. Here it is refused, and \x001 gives a zero
                // byte followed by '1'.
                if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                    fail("\\0 followed by a digit is ambiguous; write \\xHH");
                return '\0';
            case 'x': {
                // Each digit is looked up only if it lies inside the text, so a sequence cut short
                // by the end of the line gives -1 and fails below. Exactly two digits are taken:
                // \x4a is 4 * 16 + 10 = 74, and \x414 is 'A' followed by '4'.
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
    // The empty name has to be refused here, before name.back() is called below.
    if (name.empty() || path.is_absolute()) reader.fail("file name must be a relative path");
    // The test goes by whole path components, so "a..b" passes while "a/../b" fails. It looks only
    // at the text of the name and never at the disk.
    for (const fs::path& part : path) {
        if (part == ".." || part == ".") reader.fail("file name must not contain '.' or '..'");
    }
    // A trailing slash shows up in the loop above only as an empty last component, which passes
    // there, so it needs a test of its own.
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
    // All the text must be consumed, so "12x" fails although from_chars reads 12 from it. A number
    // too large for int fails through ec, and "-1" parses but fails the range test.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 255)
        reader.fail("status must be a number from 0 to 255");
    return value;
}

double parse_timeout(ValueReader& reader) {
    std::string text = reader.word();
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as !(value > 0) rather than value <= 0 so that "nan", which from_chars accepts, is
    // refused too. "inf" fails the upper limit.
    if (ec != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 3600)
        reader.fail("timeout must be a number of seconds, more than 0 and at most 3600");
    return value;
}

// The widths of cell a case holds for: 32, 64 or both, each at most once.
std::set<int> parse_cell_widths(ValueReader& reader) {
    std::set<int> widths;
    while (!reader.at_end()) {
        const std::string word = reader.word();
        if (word != "32" && word != "64") reader.fail("cells: takes the widths 32 and 64");
        if (!widths.insert(word == "32" ? 32 : 64).second)
            reader.fail("width " + word + " given twice");
    }
    // An empty set would make the case hold for no width at all, so a bare `cells:` is an error
    // and does not mean the default.
    if (widths.empty()) reader.fail("cells: needs a width, 32 or 64");
    return widths;
}

// No return is needed at the end, because fail() throws and is marked noreturn.
bool parse_bool(ValueReader& reader) {
    std::string text = reader.word();
    if (text == "true") return true;
    if (text == "false") return false;
    reader.fail("expected true or false");
}

std::vector<Arg> parse_args(ValueReader& reader) {
    // The list replaces the case's default of the source name alone, so a bare `args:` means no
    // arguments.
    std::vector<Arg> args;
    while (!reader.at_end()) {
        if (reader.next_is_quoted()) {
            args.push_back(Arg{reader.string(), false});
        } else {
            std::string word = reader.word();
            // Only the bare word counts: a quoted "$SRC" took the branch above and stays literal
            // text. So `-w $SRC ""` gives "-w", the source marker with empty text, and an empty
            // argument.
            bool is_src = word == "$SRC";
            args.push_back(Arg{is_src ? "" : word, is_src});
        }
    }
    return args;
}

// pos_ is the one cursor over the lines. Whatever handles a line must move pos_ past everything it
// used, or parse() would never end. An object serves for one parse, since parse() moves the cases
// out.
class CaseFileParser {
public:
    explicit CaseFileParser(const std::string& text) { split_lines(text); }

    std::vector<Case> parse() {
        while (pos_ < lines_.size()) parse_line();
        if (cases_.empty()) throw ParseError{1, "no cases (a case starts with '=== name')"};
        // start_case() checks a case when the next one begins, so the last case is checked here.
        // Unused definitions can be judged only after that, when every field has been read.
        finish_case();
        check_definitions_used();
        return std::move(cases_);
    }

private:
    void split_lines(const std::string& text) {
        std::size_t start = 0;
        while (start < text.size()) {
            // A last line without a newline still counts, and a final newline adds no empty line:
            // "a\n\nb\n" gives "a", "" and "b".
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines_.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }

    // Counts from 1 and follows pos_, so an error found after the cursor has moved on must carry a
    // line number saved earlier.
    int line_number() const { return static_cast<int>(pos_) + 1; }

    [[noreturn]] void fail(const std::string& message) const {
        throw ParseError{line_number(), message};
    }

    void parse_line() {
        const std::string& line = lines_[pos_];
        if (line.find('\r') != std::string::npos)
            fail("carriage return in the case file; write CR bytes as \\r in a quoted string");
        // The trim test comes first, so line[0] exists in this and the later branches. A blank
        // line also ends a '|' block, and a further '|' line then counts as a second source.
        if (trim(line).empty() || line[0] == '#') {
            ++pos_;
        } else if (line.rfind("===", 0) == 0) {
            start_case(line);
        } else if (line.rfind("define:", 0) == 0) {
            define(line);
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
        // The blank after "===" is optional. The name is a view into lines_, so it stays valid
        // when cases_ grows below.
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
        // Fields are limited to one use per case, so the record starts afresh with each case.
        seen_fields_.clear();
        ++pos_;
    }

    Case& current() { return cases_.back(); }

    void set_source(std::string source) {
        if (current().source) fail("the case already has a source");
        current().source = std::move(source);
    }

    bool at_block_line(char marker) const {
        return pos_ < lines_.size() && !lines_[pos_].empty() && lines_[pos_][0] == marker;
    }

    // The '|' or '>' lines from here on: the text after the marker of each, plus "\n".
    std::string read_block(char marker) {
        std::string text;
        while (at_block_line(marker)) {
            // Lines taken here do not pass through parse_line(), so its test for carriage returns
            // is repeated.
            if (lines_[pos_].find('\r') != std::string::npos)
                fail("carriage return in the case file");
            // Only the marker goes; blanks after it are kept. The lines "|1.@" and "|  >" give
            // "1.@\n  >\n", and a lone "|" gives an empty line.
            text += lines_[pos_].substr(1);
            text += '\n';
            ++pos_;
        }
        return text;
    }

    void read_source_block() {
        int start = line_number();
        std::string source = read_block('|');
        // read_block() has already moved the cursor past the block, so the error uses the line
        // saved at its start.
        if (current().source) throw ParseError{start, "the case already has a source"};
        current().source = std::move(source);
    }

    // A quoted string, or @NAME for a text defined at the top of the file.
    std::string string_or_reference(ValueReader& reader) {
        if (!reader.next_is_reference()) return reader.string();
        std::string name = reader.reference();
        auto found = definitions_.find(name);
        if (found == definitions_.end())
            reader.fail("@" + name + ": no 'define: " + name + "' above the first case");
        // Being named by another definition counts as a use as well, since define() also comes
        // through here.
        found->second.used = true;
        return found->second.text;
    }

    // A string field: `key: "text"` or `key: @NAME`, or `key:` alone followed by '>' lines.
    std::string text_value(ValueReader& reader) {
        if (reader.at_end()) {
            // The cursor leaves the field's own line before the block is read. With no '>' line
            // after it, the text is empty, which is no error.
            ++pos_;
            return read_block('>');
        }
        std::string text = string_or_reference(reader);
        reader.expect_end();
        ++pos_;
        return text;
    }

    // `define: NAME "text"`, or `define: NAME` followed by '>' lines or '|' lines; only above
    // the first case, so that every definition is read before any case that uses it.
    void define(const std::string& line) {
        if (!cases_.empty()) fail("define: goes above the first case");
        ValueReader reader(std::string_view(line).substr(7), line_number());
        std::string name = reader.word();
        if (!std::all_of(name.begin(), name.end(), is_name_char))
            fail("a defined name is made of letters, digits and '_'");
        if (auto earlier = definitions_.find(name); earlier != definitions_.end())
            fail("'" + name + "' already defined at line " + std::to_string(earlier->second.line));
        // The line number is stored before pos_ moves, so later errors can point at the define:
        // line.
        Definition definition{"", line_number(), false};
        if (reader.at_end()) {
            ++pos_;
            if (!at_block_line('>') && !at_block_line('|')) {
                std::string why = " needs a text: a quoted string, '>' lines or '|' lines";
                throw ParseError{definition.line, "define: " + name + why};
            }
            // The first line chooses the marker for the whole block; a line with the other marker
            // ends it.
            definition.text = read_block(lines_[pos_][0]);
        } else {
            definition.text = string_or_reference(reader);
            reader.expect_end();
            ++pos_;
        }
        // Entered only once its text is complete, so a definition can refer to earlier ones but
        // not to itself, and no cycle can arise.
        definitions_.emplace(name, std::move(definition));
    }

    void check_definitions_used() const {
        // The map is in order of name, so of several unused definitions the first by name is
        // reported, not the first in the file.
        for (const auto& [name, definition] : definitions_) {
            if (!definition.used)
                throw ParseError{definition.line, "'" + name + "' is defined but never used"};
        }
    }

    void note_field(const std::string& key) {
        bool repeatable = key == "file" || key == "expect_file" || key == "expect_no_file";
        // insert() reports false for a key already present, which is the repeated field.
        if (!repeatable && !seen_fields_.insert(key).second) fail("'" + key + "' given twice");
    }

    void parse_field(const std::string& line) {
        // The first colon splits the line, so a value may hold colons. The key is not trimmed:
        // "stdout :" or an indented field fails the name test below.
        std::size_t colon = line.find(':');
        std::string key = line.substr(0, colon);
        if (colon == std::string::npos || key.empty() ||
            !std::all_of(key.begin(), key.end(), is_name_char))
            fail("expected 'field: value', a '|' source line, a '#' comment or '=== name'");
        note_field(key);
        ValueReader reader(std::string_view(line).substr(colon + 1), line_number());
        // These three may continue on '>' lines, so text_value() checks the end of the line and
        // moves the cursor itself. Other fields take exactly one line, handled after this branch.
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
                fail("source: needs a quoted string or @NAME; or write the source as '|' lines");
            set_source(string_or_reference(reader));
        } else if (key == "args") {
            c.args = parse_args(reader);
        } else if (key == "status") {
            c.expected_status = parse_status(reader);
        } else if (key == "file") {
            // The name is read in a statement of its own because name and content come from the
            // same reader, one after the other.
            std::string name = file_name(reader);
            c.files.push_back(NamedFile{name, string_or_reference(reader)});
        } else if (key == "expect_file") {
            std::string name = file_name(reader);
            c.expected_files.push_back(NamedFile{name, string_or_reference(reader)});
        } else if (key == "expect_no_file") {
            c.absent_files.push_back(file_name(reader));
        } else if (key == "timeout") {
            c.timeout_seconds = parse_timeout(reader);
        } else if (key == "srcname") {
            c.source_name = file_name(reader);
        } else if (key == "stdin_closed") {
            c.stdin_closed = parse_bool(reader);
        } else if (key == "cells") {
            c.cell_widths = parse_cell_widths(reader);
        } else {
            fail("unknown field '" + key + "'");
        }
    }

    // Checks that need the whole case.
    void finish_case() {
        const Case& c = cases_.back();
        // These faults belong to no single field line, so they are reported at the line that
        // starts the case.
        auto fail_case = [&](const std::string& message) {
            throw ParseError{c.line, "case '" + c.name + "': " + message};
        };
        if (c.stdin_closed && !c.stdin_text.empty())
            fail_case("stdin given with stdin_closed: true");
        // The source is written as a file too, so its name takes part: with a source present,
        // `file: prog.b98 "x"` clashes with the default source name. Expected files are left out,
        // because a case may expect a file that it also wrote.
        std::set<std::string> names;
        if (c.source) names.insert(c.source_name);
        for (const NamedFile& f : c.files) {
            if (!names.insert(f.name).second) fail_case("file '" + f.name + "' is written twice");
        }
    }

    std::vector<std::string> lines_;
    // Index in lines_ of the line being parsed, or of the next one once a handler has moved on.
    std::size_t pos_ = 0;
    std::vector<Case> cases_;
    std::set<std::string> seen_fields_;

    struct Definition {
        std::string text;
        int line;   // of the define: line
        bool used;  // by a case, or by another definition
    };
    std::map<std::string, Definition> definitions_;
};

}  // namespace

CaseFile parse_case_file(const std::string& text) {
    try {
        // Every parse error, however deep, is thrown as a ParseError and becomes a return value
        // here; other exceptions pass through. Cases built before the error go away with the
        // parser.
        return CaseFile{CaseFileParser(text).parse(), std::nullopt};
    } catch (const ParseError& e) {
        return CaseFile{{}, e};
    }
}
