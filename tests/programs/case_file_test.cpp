// Tests of the case-file parser's shared texts: `define:` above the first case, `@NAME` in a
// field. They run inside the program-test runner, beside the cases.
#include <gtest/gtest.h>

#include <string>

#include "case_file.h"

namespace {

// Covers a quoted text, both kinds of block and a definition made from another, each read back
// through the fields that take a string.
TEST(CaseFileDefines, EveryFormReachesEveryTextField) {
    CaseFile parsed = parse_case_file(
        "# Quoted, '>' lines, '|' lines, and a name for another definition.\n"
        "define: GREETING \"hi\\n\"\n"
        "define: SCREEN\n"
        ">one\n"
        ">two\n"
        "define: PROGRAM\n"
        "|1.@\n"
        "|  >\n"
        "define: ALSO_GREETING @GREETING\n"
        "\n"
        "=== first\n"
        "source: @PROGRAM\n"
        "stdin: @GREETING\n"
        "stdout: @SCREEN\n"
        "stderr: @ALSO_GREETING\n"
        "=== second\n"
        "|@\n"
        "file: in.txt @SCREEN\n"
        "expect_file: out.txt @PROGRAM\n");
    // Fatal, because the lines below index into cases. The message is evaluated only on failure,
    // when the error is there to be read.
    ASSERT_FALSE(parsed.error) << parsed.error->line << ": " << parsed.error->message;
    ASSERT_EQ(parsed.cases.size(), 2u);
    const Case& first = parsed.cases[0];
    // The second line keeps its two leading blanks and its '>', since only the '|' is removed. A
    // case without a source would compare unequal.
    EXPECT_EQ(first.source, "1.@\n  >\n");
    EXPECT_EQ(first.stdin_text, "hi\n");
    EXPECT_EQ(first.expected_stdout, "one\ntwo\n");
    EXPECT_EQ(first.expected_stderr, "hi\n");
    const Case& second = parsed.cases[1];
    ASSERT_EQ(second.files.size(), 1u);
    EXPECT_EQ(second.files[0].content, "one\ntwo\n");
    ASSERT_EQ(second.expected_files.size(), 1u);
    EXPECT_EQ(second.expected_files[0].content, "1.@\n  >\n");
}

// X is defined nowhere, so the parse would fail if args: looked references up. The first argument
// is the source marker.
TEST(CaseFileDefines, AReferenceInArgsIsAPlainWord) {
    CaseFile parsed = parse_case_file("=== a\n|@\nargs: $SRC @X\n");
    ASSERT_FALSE(parsed.error) << parsed.error->message;
    ASSERT_EQ(parsed.cases[0].args.size(), 2u);
    EXPECT_EQ(parsed.cases[0].args[1].text, "@X");
}

// Each of these is a parse error, which the runner reports as the failing test
// SUITE.parse_error: no case of the file is lost without a word.
TEST(CaseFileDefines, MistakesAreParseErrorsAtTheirLine) {
    struct Row {
        const char* text;
        int line;
        const char* message;
    };
    const Row rows[] = {
        {"=== a\n|@\nstdout: @USAGE\n", 3, "@USAGE: no 'define: USAGE' above the first case"},
        {"define: A \"x\"\n=== a\n|@\nstdout: @B\n", 4, "@B: no 'define: B' above the first case"},
        {"=== a\nsource: @P\n", 2, "@P: no 'define: P' above the first case"},
        {"=== a\n|@\nfile: f @F\n", 3, "@F: no 'define: F' above the first case"},
        {"define: A @B\n=== a\n|@\n", 1, "@B: no 'define: B' above the first case"},
        {"=== a\n|@\ndefine: A \"x\"\nstdout: @A\n", 3, "define: goes above the first case"},
        {"define: A \"x\"\ndefine: A \"y\"\n=== a\nstdout: @A\n", 2,
         "'A' already defined at line 1"},
        {"define: A \"x\"\n=== a\n|@\n", 1, "'A' is defined but never used"},
        {"define: A\n=== a\nstdout: @A\n", 1,
         "define: A needs a text: a quoted string, '>' lines or '|' lines"},
        {"define: A-B \"x\"\n=== a\n", 1, "a defined name is made of letters, digits and '_'"},
        {"define: A \"x\"\n=== a\nstdout: @A \"y\"\n", 3, "unexpected text: \"y\""},
    };
    for (const Row& row : rows) {
        CaseFile parsed = parse_case_file(row.text);
        // Adds the row's text to each failure below, as the rows share the same checks.
        SCOPED_TRACE(row.text);
        // Guards the dereferences that follow; a failure here ends the test, so later rows are not
        // tried.
        ASSERT_TRUE(parsed.error);
        EXPECT_EQ(parsed.error->line, row.line);
        EXPECT_EQ(parsed.error->message, row.message);
        // Cases read before the mistake must be dropped too, as in the rows whose error comes
        // after a complete "=== a".
        EXPECT_TRUE(parsed.cases.empty());
    }
}

}  // namespace
