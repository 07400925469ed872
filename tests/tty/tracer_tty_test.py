#!/usr/bin/env python3
"""The tracer and `&` at a real terminal, through a pseudo-terminal.

At a terminal, typed input that a command did not use is thrown away: the rest of the line
after a tracer command word or its numbers, and the rest of the line after a number that `&`
read. Every tracer prompt must be out on the terminal before the tracer waits for the answer.

Usage: tracer_tty_test.py PATH-TO-ZELK

Each wait for output gives up after 10 seconds and fails the test with what was seen; zelk is
killed whenever the test ends early. The test reads nothing from its own standard input.
"""

import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

TIMEOUT = 10.0
PROMPT = b"S)tep R)un B)reakpoint V)iewStack P)layfield M)ove D)elta O)ffset Q)uit: "
BREAKPOINT_PROMPT = b"Enter x and y coordinates of breakpoint, seperated by whitespace:"


class Failure(Exception):
    pass


class Session:
    """zelk running with a pseudo-terminal as its standard input, output and error."""

    def __init__(self, zelk, args, cwd):
        master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.ONLCR  # output bytes arrive as written, "\n" not made "\r\n"
        attrs[3] &= ~termios.ECHO  # typed text is not echoed into the output
        attrs[3] |= termios.ICANON  # line by line, as a person types
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.master = master
        self.output = b""  # everything zelk has written
        self.pos = 0  # how much of it has been checked
        self.eof = False
        self.proc = subprocess.Popen([zelk] + args, stdin=slave, stdout=slave, stderr=slave,
                                     cwd=cwd, start_new_session=True, close_fds=True)
        os.close(slave)

    def _read_some(self, deadline):
        """Reads what is there, waiting until the deadline. False on timeout."""
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.master], [], [], remaining)
        if not ready:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:  # EIO: zelk has ended and the terminal is gone
            data = b""
        if not data:
            self.eof = True
        self.output += data
        return True

    def expect(self, text, what):
        """Waits until `text` follows what was already checked; returns the new output up to
        and including it."""
        deadline = time.monotonic() + TIMEOUT
        while self.output.find(text, self.pos) < 0:
            if self.eof:
                raise Failure(f"zelk ended while waiting for {what}; unchecked output: "
                              f"{self.output[self.pos:]!r}")
            if not self._read_some(deadline):
                raise Failure(f"timeout ({TIMEOUT:.0f} s) waiting for {what}; unchecked "
                              f"output: {self.output[self.pos:]!r}")
        end = self.output.find(text, self.pos) + len(text)
        chunk = self.output[self.pos:end]
        self.pos = end
        return chunk

    def expect_end(self, what):
        """Waits for zelk to end; returns the unchecked output and the exit status."""
        deadline = time.monotonic() + TIMEOUT
        while not self.eof:
            if not self._read_some(deadline):
                raise Failure(f"timeout ({TIMEOUT:.0f} s) waiting for {what}; unchecked "
                              f"output: {self.output[self.pos:]!r}")
        try:
            status = self.proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise Failure(f"timeout ({TIMEOUT:.0f} s) waiting for zelk to exit ({what})")
        chunk = self.output[self.pos:]
        self.pos = len(self.output)
        return chunk, status

    def wait_until_reading(self, what):
        """Waits until zelk sleeps, that is, blocks reading the terminal (or has ended).

        Needed before typing an answer to `&`: it throws away typed input before it reads, so a
        line typed too early would be lost. Where /proc is missing, waits a moment instead.
        """
        stat = f"/proc/{self.proc.pid}/stat"
        if not os.path.exists(stat):
            time.sleep(0.5)
            return
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                with open(stat) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except (OSError, IndexError):
                return  # gone
            if state in ("S", "Z", "X"):
                return
            time.sleep(0.01)
        raise Failure(f"timeout ({TIMEOUT:.0f} s): zelk never waited for input ({what})")

    def drain(self, quiet=0.2):
        """Reads whatever arrives until nothing has come for `quiet` seconds."""
        while not self.eof and self._read_some(time.monotonic() + quiet):
            pass

    def type(self, text):
        os.write(self.master, text)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        os.close(self.master)


def check(condition, message, chunk):
    if not condition:
        raise Failure(f"{message}; output: {chunk!r}")


def display_of(x, y, instr):
    """The first line of a display and its instruction line, as bytes to look for."""
    return (f"+---+ position   : ({x:06d}, {y:06d})".encode(),
            f"| instruction: 0x{ord(instr):08x} ('{instr}')\n".encode())


def test_tracer(zelk, workdir):
    """Each prompt is visible before the read; what follows a command word or the numbers on a
    typed line is discarded."""
    with open(os.path.join(workdir, "trace.b98"), "w") as f:
        f.write("1.2.@\n")
    s = Session(zelk, ["-t", "trace.b98"], workdir)
    try:
        chunk = s.expect(PROMPT, "the first prompt")
        for part in display_of(0, 0, "1"):
            check(part in chunk, "the first display is not shown before the prompt", chunk)

        # "s q": the s steps, the q goes with the rest of the line.
        s.type(b"s q\n")
        chunk = s.expect(PROMPT, "the display and prompt after \"s q\"")
        for part in display_of(1, 0, "."):
            check(part in chunk, "\"s q\" did not step once", chunk)

        # zelk must still be there: the q was not taken as a command.
        s.type(b"s v b\n")
        chunk = s.expect(PROMPT, "the display and prompt after \"s v b\" (did \"s q\" quit?)")
        check(chunk.startswith(b"***** Decimal: 1\n"), "the traced . did not print 1", chunk)
        for part in display_of(2, 0, "2"):
            check(part in chunk, "\"s v b\" did not step once", chunk)

        # A word beginning with x only brings back the prompt; nothing of "v b" may show now.
        s.type(b"x q\n")
        chunk = s.expect(PROMPT, "the prompt after \"x q\"")
        check(chunk == PROMPT, "expected only the prompt after \"x q\" (were the words after "
              "\"s\" taken as commands?)", chunk)

        # B's own prompt is visible before it reads the numbers; the v after them goes.
        s.type(b"b\n")
        chunk = s.expect(BREAKPOINT_PROMPT, "the prompt of B")
        check(chunk == BREAKPOINT_PROMPT, "expected only the prompt of B", chunk)
        s.type(b"4 0 v\n")
        chunk = s.expect(PROMPT, "the prompt after the breakpoint numbers")
        check(chunk == PROMPT, "expected only the prompt after \"4 0 v\" (was the v taken as a "
              "command?)", chunk)

        # R: untraced to the breakpoint on the @ at (4,0).
        s.type(b"r\n")
        chunk = s.expect(PROMPT, "the display at the breakpoint")
        check(chunk.startswith(b"2 +---+ position   : (000004, 000000)"),
              "R did not run untraced to the breakpoint at (4,0)", chunk)
        check(display_of(4, 0, "@")[1] in chunk, "the breakpoint display is not on the @",
              chunk)

        s.type(b"q\n")
        rest, status = s.expect_end("the end of the run after q")
        check(rest == b"", "nothing may follow Q", rest)
        check(status == 0, f"exit status {status} after Q, expected 0", rest)
    finally:
        s.close()


def test_decimal_input(zelk, workdir):
    """Two & with "12 34" typed on one line: the first pushes 12, the second discards " 34" and
    waits for a new line."""
    with open(os.path.join(workdir, "input.b98"), "w") as f:
        f.write("&.&.a,@\n")
    s = Session(zelk, ["input.b98"], workdir)
    try:
        s.wait_until_reading("the first &")
        s.type(b"12 34\n")
        chunk = s.expect(b"12 ", "the 12 read by the first &")
        check(chunk == b"12 ", "expected 12 from the first &", chunk)
        s.wait_until_reading("the second &")
        # By now the second & is waiting; had it taken the 34 the run would have gone on.
        s.drain()
        check(s.proc.poll() is None and s.output[s.pos:] == b"",
              "the second & did not wait for a new line (it took the rest of \"12 34\")",
              s.output[s.pos:])
        s.type(b"56\n")
        rest, status = s.expect_end("the end of the run after typing 56")
        check(rest == b"56 \n", "expected 56 from the second &", rest)
        check(status == 0, f"exit status {status}, expected 0", rest)
    finally:
        s.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    zelk = os.path.abspath(sys.argv[1])
    failed = 0
    with tempfile.TemporaryDirectory() as workdir:
        for test in (test_tracer, test_decimal_input):
            try:
                test(zelk, workdir)
                print(f"ok: {test.__name__}")
            except Failure as e:
                failed += 1
                print(f"FAILED: {test.__name__}: {e}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
