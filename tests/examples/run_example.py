#!/usr/bin/env python3
"""Runs one program of the example gallery as the README shows it and compares its output.

usage: run_example.py ZELK EXAMPLE [EXPECTED]

Beside examples/NAME.EXT lie NAME.expected (the exact standard output; EXPECTED names another
file instead, as for the quine, whose output is its own source), and when the program needs
them NAME.args (switches put before the file name) and NAME.stdin (fed through a pipe; without
it standard input is an empty pipe); NAME.svg beside it is a picture the program must write, with
exactly that content, into its working directory. The program runs in a fresh temporary
directory, so files it writes go nowhere else. It must exit with status 0 and write nothing on standard error.
"""
import difflib
import os
import subprocess
import sys
import tempfile


def read_optional(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def visible_lines(data):
    """The text split into lines, line ends and other control bytes shown as escapes."""
    text = data.decode("latin-1")
    lines = text.splitlines(keepends=True)
    return [line.encode("unicode_escape").decode("ascii") + "\n" for line in lines]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    zelk, example = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    stem = os.path.splitext(example)[0]
    expected_path = sys.argv[3] if len(sys.argv) == 4 else stem + ".expected"
    expected = read_optional(expected_path)
    if expected is None:
        sys.exit(f"missing expected output {expected_path}")
    args = (read_optional(stem + ".args") or b"").decode().split()
    stdin = read_optional(stem + ".stdin") or b""

    picture = read_optional(stem + ".svg")
    picture_name = os.path.basename(stem) + ".svg"

    command = [zelk, *args, example]
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelk-example-") as workdir:
        run = subprocess.run(command, input=stdin, capture_output=True, cwd=workdir, timeout=60)
        if picture is not None and read_optional(os.path.join(workdir, picture_name)) != picture:
            failures.append(f"{picture_name} is missing or differs from the one beside the "
                            "example")

    if run.returncode != 0:
        failures.append(f"exit status {run.returncode}, expected 0")
    if run.stderr:
        failures.append("standard error:\n" + run.stderr.decode("latin-1"))
    if run.stdout != expected:
        diff = difflib.unified_diff(visible_lines(expected), visible_lines(run.stdout),
                                    os.path.basename(expected_path), "standard output")
        failures.append("standard output differs:\n" + "".join(diff))
    if failures:
        print("command:", " ".join(command))
        print("\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
