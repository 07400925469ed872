#!/usr/bin/env python3
"""PERL: programs whose E and I run the perl found on PATH, on both engines and both widths of
cell. Without perl on PATH only the rows that need none run, and the test ends with 77
(skipped).

    perl_test.py ZELK
"""
import os
import shutil
import subprocess
import sys
import tempfile


def code(text):
    """A 0"gnirts" string of Funge source pushing `text`."""
    assert '"' not in text
    return '0"' + text[::-1] + '"'


LOAD = '"LREP"4($$'


def chain(steps, end):
    """Lines that run each (code, letter) in turn: a letter that reflects goes down to the next
    line's '>', which writes r; one that does not writes n and ends. `end` runs after the last."""
    lines, column = [], 0
    for i, (before, letter) in enumerate(steps):
        start = "" if i == 0 else ">'r,"
        lines.append(" " * column + start + before + "#v" + letter + "'n,@")
        column += len(start) + len(before) + 1
    lines.append(" " * column + ">'r," + end)
    return lines

# (name, source lines, stdin, expected stdout, widths); each row's program runs in a fresh
# directory. A reflection goes down to the next line's '>' and writes r.
NEEDS_PERL = [
    ("evaluates",
     [LOAD + "S. " + code("5-1") + "E,$ " + code("5-1") + "I. " + code("2*3 . 'x'") +
      "E,,$ f8+y.@"],
     "", "1 44 6x0 ", (32, 64)),
    ("integers",
     [LOAD + code("'  -42abc'") + "I. " + code("'abc'") + "I. " + code("'+7'") + "I. " +
      code("'99999999999999999999'") + "I. f8+y.@"],
     "", "-42 0 7 -1 0 ", (32, 64)),
    ("integer_beyond_32_bits",
     [LOAD + code("2**31") + "I. " + code("-2**31") + "I. f8+y.@"],
     "", "-1 -2147483648 0 ", (32,)),
    ("integer_within_64_bits",
     [LOAD + code("2**31") + "I. " + code("-2**31") + "I. f8+y.@"],
     "", "2147483648 -2147483648 0 ", (64,)),
    ("prints_go_to_standard_output",
     [LOAD + "'a, " + code("print 'hi'; 7") + "E,$ 'b,@"],
     "", "ahi7b", (32, 64)),
    ("leaves_standard_input_alone",
     [LOAD + code("my $l = <STDIN>; defined $l ? 'took' : 'none'") + "E,,,,$ ~,@"],
     "abc", "nonea", (32, 64)),
    ("environment_reaches_perl",
     ['"RAVE"4($$' + code("ZELK_PERL=seen") + "P" + LOAD + code("$ENV{ZELK_PERL}") +
      "E,,,,$ @"],
     "", "seen", (32, 64)),
    ("failures_reflect",
     chain([(LOAD + "7" + code("die 'no'"), "E"), (code("undef"), "E"),
            (code("1") + "'d3*", "I")], ".f8+y.@"),
     "", "rrr7 0 ", (32, 64)),
]

WITHOUT_PERL = [
    ("no_perl_reflects",
     chain([(LOAD + "S. 7" + code("1"), "E"), (code("1"), "I")], ".f8+y.@"),
     "", "1 rr7 0 ", (32, 64)),
]


def run(zelk, lines, stdin, width, general, env):
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "prog.b98"), "w") as source:
            source.write("\n".join(lines) + "\n")
        args = [zelk] + (["--general-loop"] if general else []) + (["-64"] if width == 64 else [])
        result = subprocess.run(args + ["-X", "prog.b98"], cwd=directory, input=stdin.encode(),
                                capture_output=True, timeout=10, env=env)
        return result.stdout.decode("latin-1"), result.returncode


def check(zelk, rows, env):
    failures = 0
    for name, lines, stdin, expected, widths in rows:
        for width in widths:
            for general in (False, True):
                out, status = run(zelk, lines, stdin, width, general, env)
                if out != expected or status != 0:
                    failures += 1
                    print(f"FAIL {name} ({width}-bit cells{', general loop' if general else ''}):"
                          f" stdout {out!r}, status {status}; expected {expected!r}, status 0")
    return failures


def main():
    zelk = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as empty:
        failures = check(zelk, WITHOUT_PERL, dict(os.environ, PATH=empty))
    if shutil.which("perl") is None:
        print("perl is not on PATH: only the rows without it ran")
        return 1 if failures else 77
    failures += check(zelk, NEEDS_PERL, dict(os.environ))
    print("PERL:", "all rows passed" if not failures else f"{failures} runs failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
