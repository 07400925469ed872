#!/usr/bin/env python3
"""Hostile sources and standard streams that a case file cannot set up: a directory or an
unreadable file as the source, sources of 50 MB, of one 10-million-character line and of
100,000 lines, i of a 50 MB file, a huge stack capacity with {, standard output or input
closed, full, or a pipe whose reader has gone, and the trace log of -T cut or full.

    hostile_test.py ZELK ROW     runs one row (ctest runs each as a test of its own)
    hostile_test.py ZELK         runs every row

Exit status 0 when the row passes, 1 when it fails (with what differed), 77 when it cannot
run here (ctest shows it as skipped).
"""
import os
import signal
import subprocess
import sys
import tempfile

SKIP = 77
RUN_TIMEOUT = 120  # generous: the suite also runs under the sanitizers; no timing is checked


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def run(zelk, args, cwd, stdin=b"", stdout=subprocess.PIPE, preexec_fn=None):
    """Runs zelk to its end; returns (status, stdout, stderr), a negative status for a signal.
    stdin is the bytes to feed, or an open file, or None to pass the runner's own on."""
    feed = stdin if isinstance(stdin, bytes) else None
    try:
        done = subprocess.run([zelk] + args, cwd=cwd, input=feed,
                              stdin=None if feed is not None else stdin, stdout=stdout,
                              stderr=subprocess.PIPE, preexec_fn=preexec_fn, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"zelk {' '.join(args)} did not end within {RUN_TIMEOUT} s")
    return done.returncode, done.stdout or b"", done.stderr


def expect(what, got, want):
    if got != want:
        raise Failure(f"{what}: expected {want!r}, got {got!r}")


def expect_run(zelk, args, cwd, status=0, out=b"", err=b"", **how):
    got_status, got_out, got_err = run(zelk, args, cwd, **how)
    expect("stderr", got_err, err)
    expect("stdout", got_out, out)
    expect("exit status", got_status, status)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---- sources -----------------------------------------------------------------------------

def source_directory(zelk, tmp):
    # A directory opens for reading, but no byte of it can be read.
    os.mkdir(os.path.join(tmp, "dir.b98"))
    expect_run(zelk, ["dir.b98"], tmp, status=1, err=b"zelk error: can't read file\n")


def source_unreadable(zelk, tmp):
    # Permission bits keep no one but root out, and this row is about being kept out.
    if os.geteuid() == 0:
        raise Skip("running as root, for whom no permission bit makes a file unreadable "
                   "(source_read_fails covers a file that opens but cannot be read)")
    os.chmod(write(os.path.join(tmp, "locked.b98"), b"1.@\n"), 0)
    expect_run(zelk, ["locked.b98"], tmp, status=1, err=b"zelk error: can't open file\n")


def source_read_fails(zelk, tmp):
    # /proc/self/mem opens for anyone, for zelk's own memory, but a read at offset 0 fails.
    expect_run(zelk, ["/proc/self/mem"], tmp, status=1, err=b"zelk error: can't read file\n")


def filler(length):
    """Printable bytes other than space, cycling through 33 to 126."""
    pattern = bytes(range(33, 127))
    return (pattern * (length // len(pattern) + 1))[:length]


def source_50_megabytes(zelk, tmp):
    # Row 0 fetches the last cell of the last row, (999, 50000), and writes it.
    rows = [b"aa*a*1-aaaa***5*g,@"] + [filler(1000) for _ in range(49999)]
    rows.append(filler(999) + b"Z")
    write(os.path.join(tmp, "big.b98"), b"\n".join(rows) + b"\n")
    expect_run(zelk, ["big.b98"], tmp, out=b"Z")


def source_line_of_10_million(zelk, tmp):
    # Row 0 fetches the cell at x = 9999999, the last of the line, and writes it.
    code = b"aaaaaaa******1-0g,@"
    line = code + filler(10_000_000 - len(code) - 1) + b"Z"
    write(os.path.join(tmp, "line.b98"), line + b"\n")
    expect_run(zelk, ["line.b98"], tmp, out=b"Z")


def source_100000_lines(zelk, tmp):
    # Row 0 fetches the first cell of line 99999, the last of the file, and writes it.
    lines = [b"0aaaaa****1-g,@"] + [b"ab"] * 99998 + [b"Z"]
    write(os.path.join(tmp, "lines.b98"), b"\n".join(lines) + b"\n")
    expect_run(zelk, ["lines.b98"], tmp, out=b"Z")


def input_50_megabytes(zelk, tmp):
    # i loads big.txt at (0,1): 50000 lines of 999 cells and a final line break, so width 999
    # and 50001 rows; the last cell of its last line lands at (998, 50000).
    lines = [filler(999) for _ in range(49999)] + [filler(998) + b"Z"]
    write(os.path.join(tmp, "big.txt"), b"\n".join(lines) + b"\n")
    write(os.path.join(tmp, "prog.b98"), b'0100"txt.gib"i$$..aa*a*2-aaaa***5*g,@\n')
    expect_run(zelk, ["prog.b98"], tmp, out=b"50001 999 Z")


def largest_cells_with_begin(zelk, tmp):
    # Each stack of -mc 2147483647 takes 8 GiB of address space. Whether the second one can be
    # had depends on the machine: { makes it and . writes the new TOSS's 0, or { reflects and the
    # IP runs west onto the @ (wrapping) without writing. Either way the run ends normally.
    write(os.path.join(tmp, "prog.b98"), b"50{.@\n")
    status, out, err = run(zelk, ["-mc", "2147483647", "prog.b98"], tmp)
    expect("stderr", err, b"")
    expect("exit status", status, 0)
    if out not in (b"0 ", b""):
        raise Failure(f"stdout: expected '0 ' or nothing, got {out!r}")


# ---- standard output ---------------------------------------------------------------------
# Both programs push 5, write, and exit with 0 when the write worked; when it failed, the
# output instruction reflects onto q, which exits with the 5.
WRITE_CHAR = b"5'a#q,0q\n"
WRITE_NUMBER = b"57#q.0q\n"


def close_stdout():
    os.close(1)


def stdout_closed(zelk, tmp):
    for name, program in (("char.b98", WRITE_CHAR), ("number.b98", WRITE_NUMBER)):
        write(os.path.join(tmp, name), program)
        expect_run(zelk, [name], tmp, status=5, stdout=None, preexec_fn=close_stdout)


def stdout_full(zelk, tmp):
    for name, program in (("char.b98", WRITE_CHAR), ("number.b98", WRITE_NUMBER)):
        write(os.path.join(tmp, name), program)
        with open("/dev/full", "wb") as full:
            expect_run(zelk, [name], tmp, status=5, stdout=full)


FOREVER = b">'a,\n"  # writes a without end


def hang_up(child, stream, first_bytes):
    """Reads the first bytes of the child's stream, closes it and waits for the child to end;
    returns its status."""
    expect("the first bytes read", stream.read(len(first_bytes)), first_bytes)
    stream.close()
    try:
        return child.wait(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        raise Failure("zelk went on running after the reader of its output had gone")


def read_ten_and_hang_up(zelk, tmp, preexec_fn=None, program=None):
    write(os.path.join(tmp, "forever.b98"), program or FOREVER)
    child = subprocess.Popen([zelk, "forever.b98"], cwd=tmp, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
    status = hang_up(child, child.stdout, b"a" * 10)
    return status, child.stderr.read()


def stdout_broken_pipe(zelk, tmp):
    # As `zelk forever.b98 | head -c 10`: SIGPIPE ends zelk, as it ends other tools.
    status, err = read_ten_and_hang_up(zelk, tmp)
    expect("exit status", status, -signal.SIGPIPE)
    expect("stderr", err, b"")


def stdout_broken_pipe_sigpipe_ignored(zelk, tmp):
    # With SIGPIPE ignored, the write fails with EPIPE instead: the run ends with status 1.
    status, err = read_ten_and_hang_up(
        zelk, tmp, preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    expect("stderr", err, b"zelk error: standard output is a broken pipe\n")
    expect("exit status", status, 1)
    # The repeats of a k go on after the halt, but the broken pipe is reported once. (63 of the
    # 64 writes of a round are repeats of k, so the first to fail is nearly always one of them.)
    status, err = read_ten_and_hang_up(
        zelk, tmp, preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN),
        program=b'"' + b"a" * 64 + b'"88*1-k,\n')
    expect("stderr under k", err, b"zelk error: standard output is a broken pipe\n")
    expect("exit status under k", status, 1)


# ---- the trace log of -T ------------------------------------------------------------------
# A loop without end and without output: every tick of it is a line of the log.
LOOP = b">\n"
LOOP_LOG = b"tick 1 (0,0) (1,0) run '>' stack 0 []\ntick 2 (0,0) (1,0) run '>' stack 0 []\n"


def ignore_sigpipe():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


def trace_log_cut(zelk, tmp):
    # As `zelk -T loop.b98 2>&1 | head`: the reader of the log goes away after two lines. SIGPIPE
    # ends zelk; with it ignored, the run ends with status 1 and no message, since the message
    # would go to the broken stream.
    write(os.path.join(tmp, "loop.b98"), LOOP)
    for preexec_fn, want in ((None, -signal.SIGPIPE), (ignore_sigpipe, 1)):
        child = subprocess.Popen([zelk, "-T", "loop.b98"], cwd=tmp, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 preexec_fn=preexec_fn)
        status = hang_up(child, child.stderr, LOOP_LOG)
        expect("stdout", child.stdout.read(), b"")
        expect("exit status" + (" with SIGPIPE ignored" if preexec_fn else ""), status, want)


def trace_log_full(zelk, tmp):
    # A log that cannot be written ends the run too, rather than letting the loop run on.
    write(os.path.join(tmp, "loop.b98"), LOOP)
    try:
        with open("/dev/full", "wb") as full:
            done = subprocess.run([zelk, "-T", "loop.b98"], cwd=tmp, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=full, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"zelk -T went on running with its log on /dev/full for {RUN_TIMEOUT} s")
    expect("stdout", done.stdout, b"")
    expect("exit status", done.returncode, 1)


# ---- standard input ----------------------------------------------------------------------
# The program pushes 7 and reads: a number read is written and the run exits with 0; at the end
# of input the instruction reflects onto q, which exits with the 7.
READ_NUMBER = b"7#q&.0q\n"
READ_CHAR = b"7#q~.0q\n"


def close_stdin():
    os.close(0)


def stdin_closed(zelk, tmp):
    for name, program in (("number.b98", READ_NUMBER), ("char.b98", READ_CHAR)):
        write(os.path.join(tmp, name), program)
        expect_run(zelk, [name], tmp, status=7, stdin=None, preexec_fn=close_stdin)


def stdin_dev_null(zelk, tmp):
    for name, program in (("number.b98", READ_NUMBER), ("char.b98", READ_CHAR)):
        write(os.path.join(tmp, name), program)
        with open("/dev/null", "rb") as null:
            expect_run(zelk, [name], tmp, status=7, stdin=null)


def stdin_ends_mid_number(zelk, tmp):
    # The pipe ends right after the digits: the digits read so far are the number.
    write(os.path.join(tmp, "number.b98"), READ_NUMBER)
    for given, written in ((b"12", b"12 "), (b"x-12", b"12 "), (b"99999999999", b"2147483647 ")):
        expect_run(zelk, ["number.b98"], tmp, stdin=given, out=written)


ROWS = [
    source_directory, source_unreadable, source_read_fails, source_50_megabytes,
    source_line_of_10_million, source_100000_lines, input_50_megabytes, largest_cells_with_begin,
    stdout_closed, stdout_full, stdout_broken_pipe, stdout_broken_pipe_sigpipe_ignored,
    trace_log_cut, trace_log_full, stdin_closed, stdin_dev_null, stdin_ends_mid_number,
]


def run_row(zelk, row):
    with tempfile.TemporaryDirectory(prefix="zelk-hostile-") as tmp:
        try:
            row(zelk, tmp)
        except Skip as skip:
            print(f"{row.__name__}: skipped: {skip}")
            return SKIP
        except Failure as failure:
            print(f"{row.__name__}: FAILED: {failure}")
            return 1
    print(f"{row.__name__}: passed")
    return 0


def main():
    zelk = os.path.abspath(sys.argv[1])
    chosen = [r for r in ROWS if len(sys.argv) < 3 or r.__name__ == sys.argv[2]]
    if not chosen:
        print(f"no row named {sys.argv[2]}")
        return 1
    results = [run_row(zelk, row) for row in chosen]
    if len(chosen) == 1:
        return results[0]
    return 1 if 1 in results else 0


if __name__ == "__main__":
    sys.exit(main())
