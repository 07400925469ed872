#!/usr/bin/env python3
"""Writes the generated benchmark programs: bench/wide.b98, bench/spaces.b98, bench/strings.b98,
bench/absent.b98 and bench/absent_blocks.b98.

    python3 bench/gen.py

All five are committed; run this again after changing it. longrow.b98, a single row of 20 MB,
and fullrow.b98, one of 20 MB with no spaces, are not: bench/run writes them with write_longrow
and write_fullrow into a temporary directory before it times them.
The expected outputs come from bench/models.py.
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def push_value(code):
    """The number that code leaves on an empty stack: digits, 'c, and : * + - / between them.
    The counts below are written as the code that pushes them, and their numbers come from it."""
    stack, quoted = [], False
    for ch in code:
        if quoted:
            stack.append(ord(ch))
            quoted = False
        elif ch == "'":
            quoted = True
        elif ch in "0123456789abcdef":
            stack.append(int(ch, 16))
        elif ch == ":":
            stack.append(stack[-1])
        else:
            b, a = stack.pop(), stack.pop()
            stack.append({"*": a * b, "+": a + b, "-": a - b, "/": a // b}[ch])
    assert len(stack) == 1, code
    return stack[0]


WIDE_PUSH = "'2:*'d*"  # seven cells, so that the v after it stays above the row's >
WIDE_ROUNDS = push_value(WIDE_PUSH)
WIDE_UNITS = 290  # arithmetic units on the wrapping row, 11 cells each

SPACES_PUSH = "a:*:*:*2/"
SPACES_ROUNDS = push_value(SPACES_PUSH)


def wide_unit(j):
    """acc = (61 * acc + j % 10) mod 50625, eleven cells."""
    return f"'=*{j % 10}+f:*:*%"


def wide():
    """A row some thousands of cells wide, crossed from west to east and wrapped again and again.
    The test at its west end counts the crossings; the rest is arithmetic on acc."""
    row = "\\1-:!#v_\\>" + "".join(wide_unit(j) for j in range(WIDE_UNITS))
    return [
        f"v  wide: {WIDE_ROUNDS} crossings of a row {len(row)} cells wide, each ending in a wrap "
        f"from its east edge to its west edge. Each crossing runs {WIDE_UNITS} units of "
        "arithmetic, unit j making acc = (61 * acc + j mod 10) mod 50625; the program prints acc.",
        ">" + WIDE_PUSH + "0v",
        row,
        "      >$.a,@",
    ]


# The loop body of spaces.b98 in the order the IP meets it: acc = (61 * acc + 7) mod 50625,
# then the counter. The top row runs east, the bottom row west. '= is one token: the quote
# fetches the cell right after it.
SPACES_TOP = ["\\", "'=", "*", "7", "+", "f", ":", "*"]
SPACES_BOTTOM = [":", "*", "%", "\\", "1", "-", ":"]


def spaces_gap(k):
    """The k-th stretch between two tokens: long runs of spaces, ; sections, or both."""
    text = "this stretch is passed in a single move" + "," * (k % 7)
    kind = k % 4
    if kind == 0:
        return " " * (70 + 13 * k)
    if kind == 1:
        return ";" + " " * 20 + text + " " * (30 + 5 * k) + text + ";"
    if kind == 2:
        return " " * (40 + k) + ";" + text + ";" + " " * (50 + 3 * k)
    return ";" + text + ";;" + text + ";" + " " * (33 + k) + ";" + text + ";"


def spaces_row(tokens, first_gap, width=None):
    cells = ""
    for i, token in enumerate(tokens):
        cells += token + spaces_gap(first_gap + i)
    if width is not None:
        cells += " " * (width - len(cells))
    return cells


def spaces():
    """A two-row loop whose instructions lie far apart, between runs of spaces and ; sections."""
    top = spaces_row(SPACES_TOP, 0)
    bottom = spaces_row(SPACES_BOTTOM, len(SPACES_TOP))
    width = max(len(top), len(bottom))
    top = spaces_row(SPACES_TOP, 0, width)
    bottom = spaces_row(SPACES_BOTTOM, len(SPACES_TOP), width)
    init = ">0" + SPACES_PUSH
    pad = " " * len(init)
    return [
        f"v  spaces: {SPACES_ROUNDS} rounds of acc = (61 * acc + 7) mod 50625 on a loop whose "
        "instructions",
        "   lie between long runs of spaces and ; sections; the program prints acc.",
        init + ">" + top + "v",
        pad + "|" + bottom[::-1] + "<",
        pad + ">$.a,@",
    ]


def string_pushes(text):
    """What string mode pushes for the cells of text, met in this order: each run of spaces
    gives one space; a ; is pushed and leaves that run going, so spaces right after it give
    nothing more."""
    pushed, in_run = [], False
    for ch in text:
        if ch == " ":
            if not in_run:
                pushed.append(32)
            in_run = True
        elif ch == ";":
            pushed.append(59)
        else:
            pushed.append(ord(ch))
            in_run = False
    return pushed


STRINGS_PUSH = "a:*:*5*5*a*"
STRINGS_ROUNDS = push_value(STRINGS_PUSH)
# The two strings of strings.b98 in the order the IP meets their cells; the second one runs
# west, so the file holds it reversed. Both rows of the loop must come out equally long.
STRINGS_EAST = ("string mode pushes every cell it meets;   a run of    spaces is one space  ;  "
                "as here")
STRINGS_WEST = ("and westward the same rules: 0123456789 ;   =*+-/ and   the rest, all of it "
                "summed  ")


def strings():
    """A two-row loop; each row pushes a string and adds its cells up with one + per push."""
    top = '\\"' + STRINGS_EAST + '"' + "+" * len(string_pushes(STRINGS_EAST)) + "f:*:*%'=*"
    bottom = '"' + STRINGS_WEST + '"' + "+" * len(string_pushes(STRINGS_WEST)) + "f:*:*%\\1-:"
    assert len(top) == len(bottom), (len(top), len(bottom))
    init = ">0" + STRINGS_PUSH
    pad = " " * len(init)
    return [
        f"v  strings: {STRINGS_ROUNDS} rounds, each pushing two strings in string mode (the second",
        "   one westward), adding them up and folding the sums into acc =",
        "   ((acc + sum1) mod 50625 * 61 + sum2) mod 50625. The program prints acc.",
        init + ">" + top + "v",
        pad + "|" + bottom[::-1] + "<",
        pad + ">$.a,@",
    ]


# The loop of absent.b98 and absent_blocks.b98. (0,1), the counter, holds a space (32) at
# first; each round adds one to it and, while it is at most the limit, the j jumps over
# counter - 32 cells into the empty row. Past the limit _ turns west to the v, which leaves the
# loop for the row below.
def absent_code(limit_push):
    return ">01g1+:01p:" + limit_push + "`#v_84*-j"


# Each program's limit, as the code that pushes it, and the span of its row between two z: the
# last round enters the row just west of the first z.
ABSENT_PUSH, ABSENT_SPAN = "'d:*'P*", 800032
ABSENT_BLOCKS_PUSH, ABSENT_BLOCKS_SPAN = "'F'd*", 7032


def absent(limit_push, span, width, blocks=False):
    """A row empty but for the loop at its west end, a z at its east end x = width and one at
    every multiple of span before: every round enters it at a new point and runs through it to
    the east end, where the IP wraps back to the loop. The row below prints the counter at the
    end. With blocks, a third row of x, never run, makes every 16 x 16 block of the empty row
    exist; the spaces of the row alone make none."""
    code = absent_code(limit_push)
    assert len(code) + push_value(limit_push) - 32 < span  # the last entry is west of the z
    row = list(code + " " * (width - len(code)) + "z")
    for k in range(span, width, span):
        row[k] = "z"
    rows = ["".join(row), " " * code.index("v") + ">.a,@"]
    if blocks:
        rows.append("x" * (width - 1))
    return rows


LONGROW_WIDTH = 20 * 10**6
LONGROW_STEP = 10**6  # a unit every million cells, the first one at LONGROW_STEP
LONGROW_END_PUSH = "'d:*3*"
LONGROW_CROSSINGS = push_value(LONGROW_END_PUSH) - 1
# The west end of longrow.b98: it keeps the count of crossings on top of acc, both of them 0 at
# first from the empty stack. While the count is below the end, j jumps no cell and the ;
# section that prints acc is passed over; at the end the j jumps the first ; and the section
# runs.
LONGROW_HEAD = "1+:" + LONGROW_END_PUSH + "-!j;$.a,@;"


def longrow_unit(k):
    """The unit k million cells into the row: acc = (61 * acc + k mod 10) mod 50625, between
    swaps that bring acc up from under the count and put it back."""
    return "\\" + wide_unit(k) + "\\"


def longrow():
    """One row of 20 million cells, nearly all spaces, run across LONGROW_CROSSINGS times from
    its west end and wrapped at its east end, a z; the program prints acc."""
    pieces = [LONGROW_HEAD.ljust(LONGROW_STEP)]
    for k in range(1, LONGROW_WIDTH // LONGROW_STEP):
        pieces.append(longrow_unit(k).ljust(LONGROW_STEP))
    row = "".join(pieces)
    return [row[:-1] + "z"]


FULLROW_PAIRS = (20 * 10**6 - 5) // 2  # the "1+" of fullrow.b98; it prints this count


def fullrow():
    """One row of 20 million cells and no spaces, the source as it loads: a 0, then 1+ again and
    again, each pair run once from west to east; the program prints the count."""
    return ["0" + "1+" * FULLROW_PAIRS + ".a,@"]


def write(name, lines, directory=HERE):
    with open(os.path.join(directory, name), "w") as f:
        f.write("\n".join(line.rstrip() for line in lines) + "\n")


def write_longrow(directory):
    """Writes longrow.b98 into directory and returns its path."""
    write("longrow.b98", longrow(), directory)
    return os.path.join(directory, "longrow.b98")


def write_fullrow(directory):
    """Writes fullrow.b98 into directory and returns its path."""
    write("fullrow.b98", fullrow(), directory)
    return os.path.join(directory, "fullrow.b98")


if __name__ == "__main__":
    write("wide.b98", wide())
    write("spaces.b98", spaces())
    write("strings.b98", strings())
    write("absent.b98", absent(ABSENT_PUSH, ABSENT_SPAN, ABSENT_SPAN))
    write("absent_blocks.b98", absent(ABSENT_BLOCKS_PUSH, ABSENT_BLOCKS_SPAN,
                                      3 * ABSENT_BLOCKS_SPAN, blocks=True))
