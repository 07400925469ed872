#!/usr/bin/env python3
"""Models in Python of what each benchmark program computes, and so of its exact output.

    python3 bench/models.py          compares every bench/NAME.expected with its model
    python3 bench/models.py --write  writes the .expected files in bench/ from the models

hello.b98, the start-up benchmark, is the example gallery's: its model is compared with
examples/hello.expected, which --write leaves alone.

Each model follows the program's loop, not its Befunge text; `.` prints a number and a space,
and every program ends its output with a line feed. A model whose result passes 2^31 gives the
output with 32-bit cells, in NAME.expected, and the one with 64-bit cells, in NAME.expected64.
A run takes some seconds.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ beside the programs
sys.path.insert(0, HERE)
import gen  # noqa: E402  (the parameters of the generated programs)


def number_line(n):
    return f"{n} \n"


def wrap32(n):
    """n as a 32-bit cell holds it."""
    return (n + 2**31) % 2**32 - 2**31


def repeat_affine(times, a, b, acc=0, m=50625):
    """acc after `times` rounds of acc = (a * acc + b) mod m, by squaring the map: the loops of
    tens of millions of rounds take no time."""
    while times:
        if times & 1:
            acc = (a * acc + b) % m
        a, b = a * a % m, (a * b + b) % m
        times >>= 1
    return acc


def compose_affine(maps, m=50625):
    """The one map (a, b) that does the maps, each acc = (a * acc + b) mod m, in order."""
    a, b = 1, 0
    for a2, b2 in maps:
        a, b = a2 * a % m, (a2 * b + b2) % m
    return a, b


def arith():
    return number_line(repeat_affine(5 * 10**7, 61, 7))


def gp():
    # Cells never stored read as 32. The region x = 1..200, y = 16..215 lies below the source.
    total, grid = 0, {}
    for _ in range(300):
        for y in range(215, 15, -1):
            for x in range(200, 0, -1):
                value = (7 * (grid.get((x, y), 32) + x + y)) % 96
                grid[(x, y)] = value
                total += value
    return number_line(total)


def far():
    total, grid, e = 0, {}, 10**6
    for i in range(6 * 10**6, 0, -1):
        k = i % 64
        t = (3 * grid.get((e + k, -e), 32) + k + 1) % 1000
        grid[(e + k, -e)] = t
        u = (grid.get((-e - k, e), 32) + t) % 1000
        grid[(-e - k, e)] = u
        total += u
    return number_line(wrap32(total)), number_line(total)


def wide():
    crossing = compose_affine((61, j % 10) for j in range(gen.WIDE_UNITS))
    return number_line(repeat_affine(gen.WIDE_ROUNDS, *crossing))


def spaces():
    return number_line(repeat_affine(gen.SPACES_ROUNDS, 61, 7))


def strings():
    sum_east = sum(gen.string_pushes(gen.STRINGS_EAST))
    sum_west = sum(gen.string_pushes(gen.STRINGS_WEST))
    round_map = compose_affine([(1, sum_east), (61, sum_west)])
    return number_line(repeat_affine(gen.STRINGS_ROUNDS, *round_map))


def kstack():
    # nk runs its instruction n times at the k and once more as the next tick reaches it:
    # : then 9k: make 12 copies, ak+ adds 11 times.
    acc = 0
    for _ in range(5 * 10**6):
        acc = (12 * acc + 61) % 14641
    return number_line(acc)


def blocks():
    return number_line(sum((7 * i) % 1000 for i in range(1, 2 * 10**6 + 1)))


def hashtable():
    # 1002 is a primitive root of the prime 1000003, so r runs through nearly every residue
    # and k through each of its 262144 values about four times. No cell lies in the program.
    r, total, grid = 10, 0, {}
    for _ in range(10**6):
        r = (1002 * r + 7) % 1000003
        k = r % 262144
        at = (37 * (k % 512) - 9000, 37 * (k // 512) - 9000)
        value = grid.get(at, 32)
        total += value
        grid[at] = (value + k) % 1000
    return number_line(total)


def selfmod():
    # The loop's ' pushes the cell right after it, which each round rewrites.
    acc, x = 0, ord("=")
    for n in range(3 * 10**7, 0, -1):
        acc = (acc * x + 7) % 50625
        x = n % 7 + 57
    return number_line(acc)


def table():
    acc, cells = 0, [32] * 15
    for n in range(15 * 10**6, 0, -1):
        t = cells[n % 15]
        acc = (61 * acc + t) % 50625
        cells[n % 15] = (t + n) % 97
    return number_line(acc)


def rewrite():
    # The digit the loop runs after the swap is the one the round before wrote.
    acc, d = 0, 0
    for n in range(3 * 10**7, 0, -1):
        acc = (acc * (d + 10) + 7) % 50625
        d = n % 7
    return number_line(acc)


def tight():
    # The loop counts (125 * 125) squared, pushed by "}}"*:*, down to 0, then prints a 0 of its
    # own.
    return number_line(0)


def absent_rounds(limit_push):
    """The output of absent.b98 and absent_blocks.b98: the counter in (0,1), a space at first,
    one more each round; the first round that finds it past the limit prints it (gen.absent
    checks that every jump before lands west of the first z)."""
    return number_line(gen.push_value(limit_push) + 1)


def absent():
    return absent_rounds(gen.ABSENT_PUSH)


def absent_blocks():
    return absent_rounds(gen.ABSENT_BLOCKS_PUSH)


def rowwrap():
    # The acc starts from the space at (1,1); a cell of row 100 holds a space until the first
    # store there.
    acc, grid = 32, {}
    for n in range(1, 2**20 + 1):
        x = n // 512 * 16
        acc = (acc + grid.get(x, 32)) % 50625
        grid[x] = n
    return number_line(acc)


def longrow():
    acc = 0
    for _ in range(gen.LONGROW_CROSSINGS):
        for k in range(1, gen.LONGROW_WIDTH // gen.LONGROW_STEP):
            acc = (61 * acc + k % 10) % 50625
    return number_line(acc)


def fullrow():
    return number_line(gen.FULLROW_PAIRS)


def hello():
    return "Hello, world!\n"


MODELS = [arith, gp, far, wide, spaces, strings, kstack, blocks, hashtable, selfmod, table, rewrite,
          tight, absent, absent_blocks, rowwrap, longrow, fullrow, hello]
EXPECTED = {hello: os.path.join(ROOT, "examples", "hello.expected")}  # those not in bench/


def outputs(model):
    """(path, text) of each output file of a model: NAME.expected, and NAME.expected64 for a
    model that returns two texts, the output with 32-bit cells and the one with 64-bit cells."""
    path = EXPECTED.get(model, os.path.join(HERE, model.__name__ + ".expected"))
    texts = model()
    if isinstance(texts, str):
        return [(path, texts)]
    return [(path, texts[0]), (path + "64", texts[1])]


def main():
    write = "--write" in sys.argv[1:]
    all_right = True
    for model in MODELS:
        for path, text in outputs(model):
            if write and model not in EXPECTED:
                with open(path, "w") as f:
                    f.write(text)
                continue
            with open(path) as f:
                right = f.read() == text
            all_right &= right
            name = os.path.basename(path)
            print(f"{name}: {'OK' if right else 'DIFFERS from ' + repr(text)}")
    return all_right


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
