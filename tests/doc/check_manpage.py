#!/usr/bin/env python3
"""Checks the manual page against the program.

usage: check_manpage.py ZELK SOURCE_DIR

- doc/zelk.1 renders without a single warning (groff -t -man -ww);
- no line of an alternating font macro (.BR, .IR, ...) runs words together: its arguments are
  joined without spaces, so `.BR \-S ), the path` would print "-S),thepath";
- every switch form that the command line accepts (the string literals of scan_switches and
  count_switch and limit_switch in src/zelk.cpp) appears in the OPTIONS section;
- every row of the README's table of switches has an entry of its own in OPTIONS: a .TP whose
  heading names each of the row's forms (a switch whose .TP is missing runs into the paragraph
  before it);
- every switch of the usage text that zelk prints appears in the SYNOPSIS;
- every message in src/ that begins "zelk error" or "zelk warning" is the heading of an entry
  in DIAGNOSTICS, its printf conversions standing for the entry's italic placeholders.
"""
import glob
import re
import subprocess
import sys


def fail(message):
    print(message)
    sys.exit(1)


def render_warnings(page):
    try:
        run = subprocess.run(["groff", "-t", "-man", "-ww", "-z", "-Tutf8", page],
                             capture_output=True, text=True)
    except FileNotFoundError:
        fail("groff is not installed (Debian: groff-base)")
    if run.returncode != 0 or run.stderr:
        fail(f"groff reports on {page} (status {run.returncode}):\n{run.stderr}")


def macro_arguments(args):
    """The arguments of a macro line, each as (text, quoted)."""
    return [(quoted, True) if quoted or not bare else (bare, False)
            for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', args)]


def words_run_together(roff):
    """The lines of alternating font macros on which two unquoted arguments print as one word
    ("the" "path") or a punctuation mark that wants a space is followed by a word ("),"
    "the"). A lone comma between two arguments, as in (x,y), is meant."""
    faults = []
    for number, line in enumerate(roff.split("\n"), 1):
        match = re.match(r"\.(BR|RB|BI|IB|IR|RI)\s(.*)$", line)
        if not match:
            continue
        args = macro_arguments(match.group(2))
        for (left, left_quoted), (right, right_quoted) in zip(args, args[1:]):
            if left_quoted or right_quoted or not re.match(r"[A-Za-z]", right):
                continue
            two_words = re.fullmatch(r"[A-Za-z]{2,}", left) and re.fullmatch(r"[A-Za-z]{2,}\W*",
                                                                                right)
            spaceless_mark = len(left) > 1 and left[-1] in ",;:"
            if two_words or spaceless_mark:
                faults.append(f"line {number} runs words together ({left!r} {right!r}): {line}")
                break
    return faults


def printed_backslashes(roff):
    """The lines where a doubled backslash comes before a hyphen: it prints as a backslash and
    a hyphen, where the minus sign (one backslash, then the hyphen) was meant."""
    return [f"line {number} prints a backslash before a hyphen: {line}"
            for number, line in enumerate(roff.split("\n"), 1) if "\\\\-" in line]


def readme_switch_rows(source_dir):
    """The switch forms of each row of the README's table of switches (its first column)."""
    with open(f"{source_dir}/README.md") as f:
        readme = f.read()
    table = re.search(r"^\| switch \| effect \|\n\|---\|---\|\n((?:\|.*\n)+)", readme, re.M)
    if not table:
        fail("README.md has no table of switches (| switch | effect |)")
    rows = [re.findall(r"`([^`]+)`", line.split("|")[1]) for line in table.group(1).splitlines()]
    if not all(rows):
        fail("a row of the README's table of switches names no switch")
    return rows


def function_body(source, name):
    """The text of the function definition `name` in `source`, up to its closing brace."""
    match = re.search(r"^\S[^\n;]*\b" + name + r"\([^)]*\)\s*\{(.*?)^\}", source, re.M | re.S)
    if not match:
        fail(f"no definition of {name} in src/zelk.cpp")
    return match.group(1)


def accepted_switch_forms(source):
    forms = []
    for name in ("scan_switches", "count_switch", "limit_switch"):
        found = re.findall(r'"(-[^"\s]*)"', function_body(source, name))
        if not found:
            fail(f"no switch forms found in {name}")
        forms += found
    return forms


def plain_text(roff):
    """Roff source with the escapes that a switch may carry taken out."""
    text = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", roff)
    text = text.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
    text = text.replace("\\(aq", "'")
    return text


def section(roff, title):
    match = re.search(r"^\.SH " + title + r"\s*$(.*?)(?=^\.SH |\Z)", roff, re.M | re.S)
    if not match:
        fail(f"the manual page has no {title} section")
    return plain_text(match.group(1))


# Comments, character literals and string literals of C++ source, in the order they appear.
CXX_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|\'(?:[^\'\\\n]|\\.)*\'|"((?:[^"\\\n]|\\.)*)"', re.S)


def source_messages(source_dir):
    """The printf formats of zelk's errors and warnings: string literals (adjacent ones joined)
    that begin "zelk error" or "zelk warning", without their final line break."""
    messages = []
    for path in sorted(glob.glob(f"{source_dir}/src/**/*.[ch]*", recursive=True)):
        with open(path) as f:
            source = f.read()
        literal, end = None, -1
        for token in CXX_TOKEN.finditer(source):
            if token.group(1) is not None and literal is not None and \
                    not source[end:token.start()].strip():
                literal += token.group(1)
            else:
                if literal is not None:
                    messages.append(literal)
                literal = token.group(1)
            end = token.end()
        if literal is not None:
            messages.append(literal)
    return [m.removesuffix("\\n") for m in messages
            if m.startswith(("zelk error", "zelk warning"))]


def entry_headings(roff_section):
    """The heading line after each .TP, as plain text: .B and .I join their arguments with
    spaces, the alternating font macros (.BI, .BR, ...) without."""
    headings = []
    for macro, args in re.findall(r"^\.TP\n\.([BIR]{1,2})\s(.*)$", roff_section, re.M):
        words = [text for text, _ in macro_arguments(args)]
        headings.append(plain_text((" " if len(macro) == 1 else "").join(words)))
    return headings


def raw_section(roff, title):
    match = re.search(r"^\.SH " + title + r"\s*$(.*?)(?=^\.SH |\Z)", roff, re.M | re.S)
    return match.group(1) if match else ""


def format_pattern(message):
    """A printf format as a pattern in which each conversion stands for some text."""
    pieces = re.split(r"%[-+ #0-9.]*(?:hh|h|ll|l|z)?[diouxXsc]", message)
    return re.compile(".+?".join(re.escape(piece) for piece in pieces))


def mentions(text, form):
    return re.search(r"(?<![\w-])" + re.escape(form) + r"(?![\w-])", text) is not None


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    zelk, source_dir = sys.argv[1], sys.argv[2]
    page = f"{source_dir}/doc/zelk.1"
    render_warnings(page)
    with open(page) as f:
        roff = f.read()
    with open(f"{source_dir}/src/zelk.cpp") as f:
        source = f.read()

    problems = words_run_together(roff) + printed_backslashes(roff)
    options = section(roff, "OPTIONS")
    for form in accepted_switch_forms(source):
        if not mentions(options, form):
            problems.append(f"switch form {form} is missing from OPTIONS")

    option_headings = entry_headings(raw_section(roff, "OPTIONS"))
    for forms in readme_switch_rows(source_dir):
        if not any(all(mentions(heading, form) for form in forms) for heading in option_headings):
            problems.append(f"the README's switch {', '.join(forms)} has no entry (.TP) of its "
                            "own in OPTIONS")

    usage = subprocess.run([zelk], capture_output=True, text=True).stdout
    synopsis_of_usage = usage.split("\n -", 1)[0]  # the lines up to the first help line
    usage_switches = re.findall(r"\[(-[^]\s]+)", synopsis_of_usage)
    if not usage_switches:
        problems.append("no switches found in the usage text:\n" + usage)
    synopsis = section(roff, "SYNOPSIS")
    for switch in usage_switches:
        if not mentions(synopsis, switch):
            problems.append(f"usage switch {switch} is missing from SYNOPSIS")

    messages = source_messages(source_dir)
    if not messages:
        problems.append("no zelk error or zelk warning messages found in src/")
    headings = entry_headings(raw_section(roff, "DIAGNOSTICS"))
    for message in messages:
        if not any(format_pattern(message).fullmatch(h) for h in headings):
            problems.append(f"message {message!r} has no entry in DIAGNOSTICS")

    if problems:
        fail("\n".join(problems))


if __name__ == "__main__":
    main()
