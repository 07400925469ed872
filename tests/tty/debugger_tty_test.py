#!/usr/bin/env python3
"""The debugger (-d) in a real terminal: tmux runs zelk in a pane of a fixed size, send-keys
types, capture-pane reads the screen.

Usage: debugger_tty_test.py PATH-TO-ZELK

Each pane runs a shell script: zelk with the test's redirections, then the exit status and the
terminal's modes (stty -a) written to files, then a line saying zelk has ended. Every wait polls
the screen (or the file) until what it expects is there, and gives up after TIMEOUT seconds,
failing with the screen it saw; nothing is asserted about timing. Exits 77 (a skip) when tmux
is missing or zelk was built without the debugger. Each test has a tmux server of its own,
killed when the test ends.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 30.0  # generous: the sanitizer builds are slow to start
POLL = 0.05
SKIP = 77
ENDED = "zelk has ended"
OUTPUT_TITLE = 17  # the output panel's title line, at 80 x 24
OUTPUT_ROW = 18  # the output panel's first line
KEYS = "s step  u back  c run  g to cursor  arrows cursor  b break  ? all keys  q quit"
KEYS_OF_IPS = "s step  u back  c run  g to cursor  n next IP  b break  ? all keys  q quit"
END_KEYS = "ended: u back  ? help  any other key leaves"


class Failure(Exception):
    pass


class Pane:
    """A tmux server of its own with one pane running `command` (a shell line that runs zelk)
    in `workdir`."""

    count = 0

    def __init__(self, zelk, workdir, command, width=80, height=24):
        Pane.count += 1
        self.workdir = workdir
        self.socket = f"zelk-debugger-test-{os.getpid()}-{Pane.count}"
        for name in ("status", "stty.txt"):
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))
        with open(self.path("run.sh"), "w") as f:
            f.write(f"cd {shlex.quote(workdir)}\n"
                    f"ZELK={shlex.quote(zelk)}\n"
                    f"{command}\n"
                    "echo $? > status.part && mv status.part status\n"
                    "stty -a > stty.txt\n"
                    # On a line of its own: what zelk wrote last may end mid-line, and the
                    # words must not wrap across two rows of the screen.
                    f"echo; echo '{ENDED}'\n"
                    "exec sleep 600\n")
        with open(self.path("tmux.conf"), "w") as f:
            f.write("set -g default-terminal screen\n")
        self.tmux("-f", self.path("tmux.conf"), "new-session", "-d", "-x", str(width), "-y",
                  str(height), "-s", "zelk", "sh " + shlex.quote(self.path("run.sh")))

    def path(self, name):
        return os.path.join(self.workdir, name)

    def tmux(self, *args):
        run = subprocess.run(["tmux", "-L", self.socket] + list(args), capture_output=True,
                             text=True, stdin=subprocess.DEVNULL)
        if run.returncode != 0:
            raise Failure(f"tmux {' '.join(args)} failed: {run.stderr.strip()}")
        return run.stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "zelk")

    def screen_with_attributes(self):
        return self.tmux("capture-pane", "-p", "-e", "-t", "zelk")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "zelk", *keys)

    def wait_for(self, texts, what):
        """Polls the screen until it shows every one of `texts`; returns the screen."""
        texts = [texts] if isinstance(texts, str) else texts
        deadline = time.monotonic() + TIMEOUT
        while True:
            screen = self.screen()
            if all(t in screen for t in texts):
                return screen
            if time.monotonic() > deadline:
                raise Failure(f"timeout ({TIMEOUT:.0f} s) waiting for {what}; the screen:\n"
                              f"{screen}")
            time.sleep(POLL)

    def wait_for_line(self, row, text, what):
        """Polls until line `row` of the screen begins with `text`; returns the screen."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            lines = self.screen().split("\n")
            if row < len(lines) and lines[row].startswith(text):
                return "\n".join(lines)
            if time.monotonic() > deadline:
                raise Failure(f"timeout ({TIMEOUT:.0f} s) waiting for {what}; the screen:\n"
                              + "\n".join(lines))
            time.sleep(POLL)

    def wait_for_message(self, text, what):
        """Polls until the message on the output panel's title, with the lines it is wrapped onto
        (each starting with a space, as the title does), holds `text`; returns the screen."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            screen = self.screen()
            if text in message_of(screen):
                return screen
            if time.monotonic() > deadline:
                raise Failure(f"timeout ({TIMEOUT:.0f} s) waiting for {what}; the screen:\n"
                              f"{screen}")
            time.sleep(POLL)

    def zelk_pid(self):
        """The pid of zelk, the child of the pane's shell."""
        shell = self.tmux("display", "-p", "-t", "zelk", "#{pane_pid}").strip()
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{shell}/task/{shell}/children") as f:
                    children = f.read().split()
            except OSError:
                children = []
            if children:
                return int(children[0])
            time.sleep(POLL)
        raise Failure("zelk's process was not found")

    def ended(self, what):
        """Waits for the script to record zelk's end; returns its exit status, after checking that
        the terminal has its modes back and the debugger's screen is gone."""
        screen = self.wait_for(ENDED, f"zelk to end ({what})")
        with open(self.path("status")) as f:
            status = int(f.read())
        with open(self.path("stty.txt")) as f:
            modes = f.read().split()
        if "-icanon" in modes or "-echo" in modes or "icanon" not in modes:
            raise Failure(f"the terminal's modes were not restored ({what}): {modes}")
        if KEYS in screen:
            raise Failure(f"the debugger's screen is still there after {what}:\n{screen}")
        return status

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       stdin=subprocess.DEVNULL)


def check(condition, message, screen=""):
    if not condition:
        raise Failure(f"{message}; the screen:\n{screen}" if screen else message)


def write(workdir, name, text):
    with open(os.path.join(workdir, name), "w") as f:
        f.write(text)


def message_of(screen):
    """The output panel's title and the two lines below it, put together again."""
    lines = screen.split("\n")
    return "".join(line.rstrip() for line in lines[OUTPUT_TITLE:OUTPUT_TITLE + 3])


def output_panel(screen):
    """The lines below the output panel's title, down to the status line, stripped."""
    return [line.strip() for line in screen.split("\n")[OUTPUT_ROW:OUTPUT_ROW + 4]]


def stack_lines(screen, count):
    """The first `count` lines of the stack panel under its title, stripped."""
    lines = screen.split("\n")
    return [line[56:].strip() for line in lines[1:1 + count]]


def test_stepping_shows_the_stack(zelk, workdir):
    """Each s runs one instruction: the TOSS's depth and cells (top first, with the character
    where printable), the ticks and the IP move with it; a space steps too. At the end the
    screen says how the run ended, and after a key the terminal is back and the output that
    went to the panel is written there."""
    write(workdir, "step.b98", "'A3+.@\n")
    pane = Pane(zelk, workdir, '"$ZELK" -d step.b98')
    try:
        screen = pane.wait_for([KEYS, "paused 20/s  ticks 0  IP (0,0)", "TOSS: 0 cells\n"], "the start")
        pane.keys("s")
        screen = pane.wait_for(["ticks 1  IP (2,0)", "TOSS: 1 cell\n"], "the step over 'A")
        check(stack_lines(screen, 1) == ["65 'A'"], "the stack after 'A", screen)
        pane.keys("Space")
        screen = pane.wait_for(["ticks 2  IP (3,0)", "TOSS: 2 cells\n"], "the step over 3")
        check(stack_lines(screen, 2) == ["3", "65 'A'"], "the stack after 3 (top first)", screen)
        pane.keys("s")
        screen = pane.wait_for(["ticks 3  IP (4,0)", "TOSS: 1 cell\n"], "the step over +")
        check(stack_lines(screen, 1) == ["68 'D'"], "the stack after +", screen)
        pane.keys("s")
        pane.wait_for(["ticks 4  IP (5,0)", "TOSS: 0 cells\n"], "the step over .")
        pane.wait_for_line(OUTPUT_ROW, "68", "the 68 that . wrote in the output panel")
        pane.keys("s")
        screen = pane.wait_for(["the program ended with exit status 0", END_KEYS], "the end")
        pane.keys("x")
        status = pane.ended("the end of the program")
        check(status == 0, f"exit status {status} after @, expected 0")
        check("68" in [line.rstrip() for line in pane.screen().split("\n")],
              "the output is not written to the terminal at the end",
              pane.screen())
    finally:
        pane.close()


LOOP = "0>1+:.v\n ^    <\n"  # counts up and prints for ever; + at (3,0), . at (5,0)


def test_breakpoints_stop_a_run(zelk, workdir):
    """b toggles a breakpoint at the cursor, any number of them; c runs until one is reached,
    stopping before its instruction; any key pauses a run; +/- change the speed."""
    write(workdir, "loop.b98", LOOP)
    pane = Pane(zelk, workdir, '"$ZELK" -d loop.b98')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys("Right", "Right", "Right", "b")
        pane.wait_for("breakpoint set at (3,0), 1 breakpoint", "the breakpoint at (3,0)")
        pane.keys("Right", "Right", "b")
        pane.wait_for("breakpoint set at (5,0), 2 breakpoints", "the breakpoint at (5,0)")
        pane.keys("c")
        pane.wait_for(["stopped at the breakpoint at (3,0)", "paused 20/s  ticks 3  IP (3,0)"],
                      "the stop at the first breakpoint")
        pane.keys("c")
        pane.wait_for(["stopped at the breakpoint at (5,0)", "paused 20/s  ticks 5  IP (5,0)"],
                      "the stop at the second breakpoint")
        pane.keys("b")  # the cursor is still at (5,0)
        pane.wait_for("breakpoint cleared at (5,0), 1 breakpoint", "the breakpoint cleared")
        pane.keys("c")
        pane.wait_for(["stopped at the breakpoint at (3,0)", "paused 20/s  ticks 11  IP (3,0)"],
                      "the stop at (3,0) one round later, past the cleared one")
        pane.wait_for_line(OUTPUT_ROW, "1", "the 1 printed in the output panel")

        # The slowest speed: the run is watchable, and a key pauses it.
        for _ in range(8):
            pane.keys("-")
        pane.wait_for("paused 2/s  ticks", "the slowest speed")
        pane.keys("Left", "Left", "b")  # clears (3,0): no breakpoint is left
        pane.wait_for("breakpoint cleared at (3,0), 0 breakpoints", "the last breakpoint cleared")
        pane.keys("c")
        pane.wait_for("running 2/s  ticks", "the run")
        pane.keys("x")
        pane.wait_for(["paused at tick", "paused 2/s  ticks"], "the pause on a key")
        pane.keys("c")
        pane.wait_for("running 2/s  ticks", "the run again")
        pane.keys("?")  # pauses too, with the help over the screen
        pane.wait_for("the debugger's keys", "the help while running")
        pane.keys("x")
        pane.wait_for(["paused at tick", "paused 2/s  ticks"], "the pause after the help")
        for _ in range(8):
            pane.keys("+")
        pane.wait_for("paused full  ticks", "full speed")
        pane.keys("c")
        pane.wait_for("running full  ticks", "the run at full speed")
        pane.keys("q")
        status = pane.ended("q while running")
        check(status == 0, f"exit status {status} after q, expected 0")
    finally:
        pane.close()


def test_run_to_the_cursor(zelk, workdir):
    """g runs until the IP comes to the cursor's cell, here the turn at the loop's second row's
    east end."""
    write(workdir, "loop.b98", LOOP)
    pane = Pane(zelk, workdir, '"$ZELK" -d loop.b98')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys("Down", *["Right"] * 6)
        pane.wait_for("cursor (6,1)", "the cursor at (6,1)")
        pane.keys("g")
        pane.wait_for(["reached the cursor at (6,1)", "paused 20/s  ticks 7  IP (6,1)  delta (0,1)"],
                      "the stop at the cursor")
        pane.keys("q")
        check(pane.ended("q") == 0, "exit status after q, expected 0")
    finally:
        pane.close()


def test_piped_input_and_redirected_output(zelk, workdir):
    """With standard input a pipe and standard output a file, the program reads the pipe and
    writes the file; the screen is the debugger's all the same."""
    write(workdir, "add.b98", "&&+.@\n")
    pane = Pane(zelk, workdir, "printf '20 22\\n' | \"$ZELK\" -d add.b98 > out.txt")
    try:
        pane.wait_for([KEYS, "output (stdout is redirected; shown here too)"], "the start")
        pane.keys("c")
        screen = pane.wait_for_message("the program ended with exit status 0", "the end")
        check("42" in output_panel(screen), "the 42 is not mirrored in the output panel",
              screen)
        pane.keys("Enter")
        check(pane.ended("the end") == 0, "exit status, expected 0")
        with open(os.path.join(workdir, "out.txt")) as f:
            out = f.read()
        check(out == "42 ", f"the redirected output is {out!r}, expected '42 '")
    finally:
        pane.close()


def test_input_typed_on_the_screen(zelk, workdir):
    """At a terminal, & asks for its line on the screen; what follows the number is dropped, as
    at a terminal without the debugger."""
    write(workdir, "read.b98", "&&+.@\n")
    pane = Pane(zelk, workdir, '"$ZELK" -d read.b98')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys("c")
        pane.wait_for("input for '&' (Enter ends the line", "the prompt of the first &")
        pane.keys("12 30", "Enter")
        pane.wait_for(["input for '&' (Enter ends the line", "IP (1,0)"],
                      "the prompt of the second &")
        pane.keys("5", "Enter")
        pane.wait_for("the program ended with exit status 0", "the end")
        pane.wait_for_line(OUTPUT_ROW, "17", "17 (12 + 5) in the output panel")
        pane.keys("Enter")
        check(pane.ended("the end") == 0, "exit status, expected 0")
    finally:
        pane.close()


def test_view_follows_the_ip(zelk, workdir):
    """On a source wider and taller than the playfield (55 x 15 cells at 80 x 24), the view
    moves to put the IP in its middle once the IP leaves it, and the cursor likewise."""
    write(workdir, "wide.b98", ">" + " " * 88 + "v\n" + "\n" * 38 + " " * 89 + "@\n")
    pane = Pane(zelk, workdir, '"$ZELK" -d wide.b98')
    try:
        pane.wait_for([KEYS, "playfield from (0,0)   IP > at (0,0)"], "the start")
        pane.keys("s")
        screen = pane.wait_for("playfield from (62,0)   IP > at (89,0)", "the view east")
        check(screen.split("\n")[1].startswith(" " * 27 + "v"), "the v is not in the middle",
              screen)
        pane.keys("s")
        screen = pane.wait_for("playfield from (62,32)   IP v at (89,39)", "the view south")
        check(screen.split("\n")[8].startswith(" " * 27 + "@"), "the @ is not in the middle",
              screen)
        pane.keys("Up")  # the cursor, still at (0,0), is brought into view
        pane.wait_for("playfield from (-27,-8)", "the view on the cursor at (0,-1)")
        pane.keys("q")
        check(pane.ended("q") == 0, "exit status after q, expected 0")
    finally:
        pane.close()


def test_resize(zelk, workdir):
    """The screen is laid out again for a new size, also one too small for it."""
    write(workdir, "loop.b98", LOOP)
    pane = Pane(zelk, workdir, '"$ZELK" -d loop.b98')
    try:
        pane.wait_for_line(23, KEYS, "the line of keys at the bottom of 80 x 24")
        pane.tmux("resize-window", "-t", "zelk", "-x", "100", "-y", "30")
        screen = pane.wait_for_line(29, KEYS, "the line of keys at the bottom of 100 x 30")
        check(screen.split("\n")[0].rstrip().endswith("| TOSS: 0 cells"),
              "the stack panel is not at the right edge of 100 columns", screen)
        pane.tmux("resize-window", "-t", "zelk", "-x", "30", "-y", "8")
        pane.wait_for("terminal too small", "the note on a terminal too small")
        pane.tmux("resize-window", "-t", "zelk", "-x", "80", "-y", "24")
        pane.wait_for_line(23, KEYS, "the line of keys back at the bottom of 80 x 24")
        pane.keys("q")
        check(pane.ended("q") == 0, "exit status after q, expected 0")
    finally:
        pane.close()


def test_how_runs_end(zelk, workdir):
    """The end screen gives the exit status of q, and the error of a run that cannot start; the
    terminal comes back after SIGINT and SIGTERM too, and zelk ends by the signal."""
    write(workdir, "quit.b98", "7q\n")
    write(workdir, "empty.b98", "   \n")
    write(workdir, "loop.b98", LOOP)
    cases = [  # the empty source ends before its first tick, so without a key
        ("quit.b98", ["c"], "the program ended with exit status 7", 7),
        ("empty.b98", [], "the program ended with exit status 1: zelk error: funge-space is empty",
         1),
    ]
    for source, keys, says, expected in cases:
        pane = Pane(zelk, workdir, f'"$ZELK" -d {source}')
        try:
            if keys:
                pane.wait_for(KEYS, f"the start of {source}")
                pane.keys(*keys)
            pane.wait_for_message(says, f"the end of {source}")
            pane.keys("Enter")
            status = pane.ended(f"the end of {source}")
            check(status == expected, f"exit status {status} for {source}, expected {expected}")
        finally:
            pane.close()
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        pane = Pane(zelk, workdir, '"$ZELK" -d loop.b98')
        try:
            pane.wait_for(KEYS, "the start")
            pane.keys("c")
            pane.wait_for("running 20/s  ticks", "the run")
            os.kill(pane.zelk_pid(), signal_number)
            status = pane.ended(signal.Signals(signal_number).name)
            check(status == 128 + signal_number,
                  f"exit status {status} after {signal.Signals(signal_number).name}, "
                  f"expected {128 + signal_number}")
        finally:
            pane.close()


def status_of(screen):
    """The ticks, the IP's position and the TOSS's cells on the screen."""
    found = re.search(r"ticks (\d+)  IP \((-?\d+),(-?\d+)\)", screen)
    if not found:
        raise Failure(f"no status line on the screen:\n{screen}")
    depth = int(re.search(r"TOSS: (\d+) cell", screen).group(1))
    return (int(found.group(1)), int(found.group(2)), int(found.group(3)),
            stack_lines(screen, min(depth, 8)))


def test_step_back(zelk, workdir):
    """u goes back one instruction: the stack, funge-space and REFC's references as they were
    before it, the input read from a pipe given again and ? going the same way; not before the
    first instruction, nor past a shell command."""
    write(workdir, "store.b98", "12+:00p.@\n")
    pane = Pane(zelk, workdir, '"$ZELK" -d store.b98')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys("u")
        pane.wait_for("this is the first instruction", "the refusal at the first instruction")
        pane.keys("s", "s", "s", "s")
        screen = pane.wait_for("paused 20/s  ticks 4  IP (4,0)", "four steps")
        check(stack_lines(screen, 2) == ["3", "3"], "the stack after 12+:", screen)
        pane.keys("u")
        screen = pane.wait_for(["stepped back to tick 3", "paused 20/s  ticks 3  IP (3,0)"],
                               "the step back over :")
        check(stack_lines(screen, 1) == ["3"] and "TOSS: 1 cell\n" in screen,
              "the stack is not as before the :", screen)
        pane.keys("s", "s", "s", "s")  # : 0 0 p, which stores 3 over the 1 at (0,0)
        screen = pane.wait_for("paused 20/s  ticks 7  IP (7,0)", "the steps over 00p")
        check(screen.split("\n")[1].startswith(".2+:00p.@"), "p did not store at (0,0)", screen)
        pane.keys("u")
        screen = pane.wait_for(["stepped back to tick 6", "IP (6,0)"], "the step back over p")
        check(screen.split("\n")[1].startswith("12+:00p.@"),
              "the cell p stored is not taken back", screen)
        check(stack_lines(screen, 3) == ["0", "0", "3"], "the stack before p", screen)
    finally:
        pane.close()

    write(workdir, "random.b98", "&v3\n5?4\n 6\n")  # ? at (1,1), a digit or v on each side
    pane = Pane(zelk, workdir, "printf '5\\n' | \"$ZELK\" -d random.b98")
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys("s", "s")
        screen = pane.wait_for("paused 20/s  ticks 2  IP (1,1)", "the steps to ?")
        check(stack_lines(screen, 1) == ["5"], "& did not read 5", screen)
        for round in range(5):
            pane.keys("s")
            first = status_of(pane.wait_for(f"paused 20/s  ticks {3 + round}", "the step over ?"))
            pane.keys(*["u"] * (2 + round))
            pane.wait_for("stepped back to tick 1", "the step back over ? and &")
            pane.keys(*["s"] * (2 + round))
            again = status_of(pane.wait_for(f"paused 20/s  ticks {3 + round}", "the steps again"))
            check(again == first, f"after the step back the run went to {again}, not to "
                  f"{first} as before", pane.screen())
            pane.keys("s")  # one more each round, so that some rounds replay from further on
            pane.wait_for(f"paused 20/s  ticks {4 + round}", "one more step")
            pane.keys("u")
            pane.wait_for(f"stepped back to tick {3 + round}", "the step back of one more")
    finally:
        pane.close()

    # Far into a run at full speed, past many snapshots: a round of the loop back and forth
    # again, with nothing written twice.
    write(workdir, "loop.b98", LOOP)
    pane = Pane(zelk, workdir, '"$ZELK" -d loop.b98 > out.txt')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys(*["+"] * 8)
        pane.wait_for("paused full", "full speed")
        pane.keys("c")
        pane.wait_for("running full", "the run")
        deadline = time.monotonic() + TIMEOUT
        while status_of(pane.screen())[0] < 1000000 and time.monotonic() < deadline:
            time.sleep(POLL)
        pane.keys("x")
        before = status_of(pane.wait_for("paused at tick", "the pause"))
        pane.keys(*["u"] * 8)
        back = status_of(pane.wait_for(f"stepped back to tick {before[0] - 8}", "a round back"))
        check(back[1:3] == before[1:3], f"a round back the IP is at {back[1:3]}, not at "
              f"{before[1:3]}", pane.screen())
        pane.keys(*["s"] * 8)
        again = status_of(pane.wait_for(f"ticks {before[0]}  IP", "the round again"))
        check(again == before, f"a round again the run is at {again}, not at {before}",
              pane.screen())
        pane.keys("q")
        pane.ended("q")
        with open(os.path.join(workdir, "out.txt")) as f:
            printed = [int(n) for n in f.read().split()]
        check(printed == list(range(1, len(printed) + 1)),
              "the output is not 1, 2, 3, ... once each: " + " ".join(map(str, printed[-20:])))
    finally:
        pane.close()

    write(workdir, "shell.b98", '0"eurt"=$@\n')
    pane = Pane(zelk, workdir, '"$ZELK" -d shell.b98')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys(*["s"] * 8)  # 0, the string, =
        pane.wait_for("paused 20/s  ticks 8", "the steps over =")
        pane.keys("u")
        pane.wait_for("no step back past the '=' at tick 8", "the refusal to go back past =")
    finally:
        pane.close()

    # MVRS's universes are not in the snapshots: no step back past its letters.
    write(workdir, "mvrs.b98", '"SRVM"4($$0"a"000B@\n')
    pane = Pane(zelk, workdir, '"$ZELK" -X -d mvrs.b98')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys(*["s"] * 18)  # the load, then the name, the three zeros and B
        pane.wait_for("paused 20/s  ticks 18", "the steps over B")
        pane.keys("u")
        pane.wait_for("no step back past MVRS's letters", "the refusal to go back past B")
    finally:
        pane.close()

    # REFC's references go back too: R made again after the step back is reference 1 again.
    write(workdir, "refc.b98", '"CFER"4($$12R@\n')
    pane = Pane(zelk, workdir, '"$ZELK" -X -d refc.b98')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys(*["s"] * 13)  # the load, then 1 2 R
        screen = pane.wait_for("paused 20/s  ticks 13  IP (13,0)", "the steps over R")
        check(stack_lines(screen, 1) == ["1"], "R did not push reference 1", screen)
        pane.keys("u")
        pane.wait_for("stepped back to tick 12", "the step back over R")
        pane.keys("s")
        screen = pane.wait_for("paused 20/s  ticks 13  IP (13,0)", "the step over R again")
        check(stack_lines(screen, 1) == ["1"], "R made again is not reference 1", screen)
    finally:
        pane.close()


def test_limits_on_the_end_screen(zelk, workdir):
    """A run that --max-ticks or --max-memory ends says so on the end screen, with its exit
    status and zelk's message for the limit; u steps back from the end into the run, which
    reaches the same limit again, or, quit after the step back, ends with status 0."""
    write(workdir, "loop.b98", LOOP)
    write(workdir, "fill.b98", "1aaaaaa*****k:@\n")  # a million pushes in one tick
    cases = [
        ("--max-ticks 5 loop.b98", "exit status 124: zelk error: the run reached the tick limit of "
         "5 (--max-ticks) with the IP at (4,0)", 5, 124),
        ("--max-memory 1 fill.b98", "exit status 125: zelk error: the run reached the memory "
         "limit of 1 MB (--max-memory) with the IP at (12,0)", 13, 125),
    ]
    for args, says, ticks, status in cases:
        for last_key, expected in (("x", status), ("q", 0)):
            pane = Pane(zelk, workdir, f'"$ZELK" -d {args}')
            try:
                pane.wait_for(KEYS, f"the start of {args}")
                pane.keys("c")
                pane.wait_for_message(says, f"the end of {args}")
                pane.wait_for([END_KEYS, f"ended 20/s  ticks {ticks}  IP"], "the end's status")
                pane.keys("u")
                pane.wait_for([f"stepped back to tick {ticks - 1}", KEYS],
                              f"the step back from the end of {args}")
                if last_key == "x":
                    pane.keys("s")
                    pane.wait_for_message(says, f"the end of {args} again")
                pane.keys(last_key)
                got = pane.ended(f"{last_key} after the step back ({args})")
                check(got == expected, f"exit status {got} for {args} with {last_key}, "
                      f"expected {expected}")
                if expected != 0:
                    # Without blanks: the terminal wraps the message anywhere.
                    terminal, message = ("".join(t.split()) for t in (pane.screen(), says))
                    check(message.split(":", 1)[1] in terminal,
                          "the limit's message is not on the terminal after the end",
                          pane.screen())
            finally:
                pane.close()


def test_the_cell_under_the_cursor_and_help(zelk, workdir):
    """The line under the playfield gives the number, the character and the instruction of the
    cell under the cursor, also one the program changed; ? shows every key until a key."""
    write(workdir, "store.b98", "f9*00p@\n")  # stores 135 at (0,0)
    pane = Pane(zelk, workdir, '"$ZELK" -d store.b98')
    try:
        pane.wait_for([KEYS, "cursor (0,0): 102 'f'  push its value"], "the first cell")
        pane.keys(*["Right"] * 5)
        pane.wait_for("cursor (5,0): 112 'p'  put a cell", "the p")
        pane.keys("Right", "Right")
        pane.wait_for("cursor (7,0): 32 ' '  space: passed over", "the space after the @")
        pane.keys(*["Left"] * 7, *["s"] * 6)
        pane.wait_for(["ticks 6  IP (6,0)", "cursor (0,0): 135  no instruction: reflects"],
                      "the cell p changed")
        pane.keys("?")
        pane.wait_for(["the debugger's keys", "PgUp  PgDn", "any key goes back"], "the help")
        pane.keys("x")
        pane.wait_for([KEYS, "ticks 6  IP (6,0)"], "the screen back after the help")
        pane.keys("q")
        check(pane.ended("q") == 0, "exit status after q, expected 0")
    finally:
        pane.close()
    write(workdir, "letters.b98", "Ak@\n")
    pane = Pane(zelk, workdir, '"$ZELK" -d -93 letters.b98')
    try:
        pane.wait_for("cursor (0,0): 65 'A'  no Befunge-93 instruction: does nothing",
                      "a letter under -93")
        pane.keys("q")
        pane.ended("q")
    finally:
        pane.close()


COUNT = "0>1+:.a,:56*`!v\n ^            _@\n"  # prints 1 to 31, a line each


def panel_numbers(screen):
    """The numbers on the output panel's lines, top first."""
    return [int(line) for line in output_panel(screen) if line.isdigit()]


def test_output_mirrored_and_scrolled(zelk, workdir):
    """Standard output redirected to a file goes there as it is written and is mirrored in the
    output panel; PgUp and PgDn scroll the panel a page, [ and ] a line, End to its last line."""
    write(workdir, "count.b98", COUNT)
    pane = Pane(zelk, workdir, '"$ZELK" -d count.b98 > out.txt')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys(*["+"] * 8, "c")
        screen = pane.wait_for_message("the program ended with exit status 0", "the end")
        with open(os.path.join(workdir, "out.txt")) as f:
            out = f.read()
        expected = "".join(f"{n} \n" for n in range(1, 32))
        check(out == expected, f"before the end, the file holds {out!r}", screen)
        # The message takes two lines here, leaving three for the output, the last one the empty
        # line after the last line break: a page is three lines.
        for key, numbers in ((None, [30, 31]), ("PPage", [27, 28, 29]), ("[", [26, 27, 28]),
                             ("]", [27, 28, 29]), ("NPage", [30, 31]), ("PPage", [27, 28, 29]),
                             ("End", [30, 31])):
            if key:
                pane.keys(key)
            deadline = time.monotonic() + TIMEOUT
            while panel_numbers(pane.screen()) != numbers and time.monotonic() < deadline:
                time.sleep(POLL)
            screen = pane.screen()
            check(panel_numbers(screen) == numbers,
                  f"after {key} the panel shows {panel_numbers(screen)}, not {numbers}", screen)
            check(("scrolled back" in message_of(screen)) == (numbers[0] != 30),
                  f"after {key} the title does not say whether it is scrolled back", screen)
        pane.keys("x")
        check(pane.ended("the end") == 0, "exit status, expected 0")
        with open(os.path.join(workdir, "out.txt")) as f:
            out = f.read()
        check(out == expected, f"the file holds {out!r} at the end")
    finally:
        pane.close()

    # A reader that goes away: zelk ends as without the debugger, by SIGPIPE, with the terminal
    # given back.
    write(workdir, "lines.b98", "0>1+:.a,v\n ^      <\n")
    pane = Pane(zelk, workdir, '"$ZELK" -d lines.b98 | head -n 1 > head.txt')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys(*["+"] * 8, "c")
        pane.ended("the reader's end")
        with open(os.path.join(workdir, "head.txt")) as f:
            out = f.read()
        check(out == "1 \n", f"the reader took {out!r}")
    finally:
        pane.close()


def test_breakpoint_warnings(zelk, workdir):
    """A breakpoint on a space, or outside funge-space's bounds, comes with a warning; not on
    an instruction, nor on a space under -93, where a space is one. A space in string mode is
    where the IP does stop."""
    write(workdir, "string.b98", '"a b"@\n')
    cases = [  # the cursor's moves from (0,0), the warning or None
        ("", ["Right", "Right"], "warning: a space, where the IP stops only in string mode"),
        ("", ["Up"], "warning: outside funge-space's bounds"),
        ("", ["Right"] * 5, None),
        ("-93", ["Right", "Right"], None),
        ("-93", ["Right"] * 6, "warning: outside funge-space's bounds"),
    ]
    for args, moves, warning in cases:
        pane = Pane(zelk, workdir, f'"$ZELK" -d {args} string.b98')
        try:
            pane.wait_for(KEYS, "the start")
            pane.keys(*moves, "b")
            screen = pane.wait_for_message("breakpoint set at", f"the breakpoint after {moves}")
            said = message_of(screen)
            if warning:
                check(warning in said, f"no warning {warning!r} ({args} {moves})", screen)
            else:
                check("warning" not in said, f"a warning for ({args} {moves})", screen)
            if moves == ["Right", "Right"] and not args:
                pane.keys("c")
                pane.wait_for(["stopped at the breakpoint at (2,0)", "string mode"],
                              "the stop on the space in string mode")
            pane.keys("q")
            pane.ended("q")
        finally:
            pane.close()


def test_empty_pops(zelk, workdir):
    """The status line marks an instruction that is about to pop an empty stack; e makes runs
    stop before one, and e again no longer."""
    write(workdir, "pops.b98", "1$$.@\n")
    pane = Pane(zelk, workdir, '"$ZELK" -d pops.b98')
    try:
        screen = pane.wait_for([KEYS, "ticks 0  IP (0,0)  delta"], "the start")
        pane.keys("s")
        pane.wait_for("ticks 1  IP (1,0)  delta", "the first $, with a cell to pop")
        pane.keys("s")
        pane.wait_for("ticks 2  IP (2,0)  pops empty  delta", "the mark on the second $")
        pane.keys("u", "e")
        pane.wait_for(["runs stop before an instruction that pops an empty stack",
                       "stops at empty pops"], "the stop at empty pops on")
        pane.keys("c")
        pane.wait_for(["stopped: the '$' at (2,0) pops an empty stack",
                       "ticks 2  IP (2,0)  pops empty"], "the stop before the second $")
        pane.keys("c")
        pane.wait_for(["stopped: the '.' at (3,0) pops an empty stack",
                       "ticks 3  IP (3,0)  pops empty"], "the stop before the .")
        pane.keys("e")
        screen = pane.wait_for("runs no longer stop at empty pops", "the stop at empty pops off")
        check("stops at empty pops" not in screen, "the line under the playfield still says "
              "runs stop at empty pops", screen)
        pane.keys("c")
        pane.wait_for_message("the program ended with exit status 0", "the end")
        pane.keys("x")
        check(pane.ended("the end") == 0, "exit status, expected 0")
    finally:
        pane.close()


def backgrounds(screen_with_attributes, row):
    """The background colour of each character on line `row` of a screen captured with its
    attributes: the number of its SGR code 40-47, or None for the default."""
    line = screen_with_attributes.split("\n")[row]
    colours, background, at = [], None, 0
    while at < len(line):
        code = re.match(r"\x1b\[([0-9;]*)m", line[at:])
        if code:
            for part in (code.group(1) or "0").split(";"):
                number = int(part or "0")
                if number == 0 or number == 49:
                    background = None
                elif 40 <= number <= 47:
                    background = number
            at += code.end()
            continue
        colours.append(background)
        at += 1
    return colours


SELECTED_IP, OTHER_IP = 42, 46  # green and cyan backgrounds


def ip_marks(pane):
    """The columns of row 0 of the playfield (line 1) marked as the selected IP and as another."""
    colours = backgrounds(pane.screen_with_attributes(), 1)
    return ([x for x, c in enumerate(colours) if c == SELECTED_IP],
            [x for x, c in enumerate(colours) if c == OTHER_IP])


def test_several_ips(zelk, workdir):
    """Under -X, after t: every IP is marked on the playfield, n and N select which one the
    screen and its stack show, a step runs one instruction of each, a breakpoint stops the run at
    whichever IP reaches it, and u steps back across the split (the copy gone) and across an @
    (the IP back)."""
    # The IP goes right from the t: 1 2 + . @; its copy left, wrapping: 3 4 + . @.
    write(workdir, "two.b98", "t12+.@@.+43\n")
    pane = Pane(zelk, workdir, '"$ZELK" -X -d two.b98')
    try:
        pane.wait_for([KEYS, "ticks 0  IP (0,0)"], "the start, with one IP")
        pane.keys("s")
        screen = pane.wait_for([KEYS_OF_IPS, "ticks 1  IP 0 (2 of 2) (1,0)  delta (1,0)"],
                               "the split, the first IP selected")
        check(ip_marks(pane) == ([1], [10]), "the IPs' marks after the split", screen)
        pane.keys("n")
        screen = pane.wait_for(["IP 1 selected, 1 of 2", "ticks 1  IP 1 (1 of 2) (10,0)  delta (-1,0)",
                                "IP < at (10,0)"], "the copy selected")
        check(ip_marks(pane) == ([10], [1]), "the marks once the copy is selected", screen)
        pane.keys("s")
        screen = pane.wait_for("ticks 3  IP 1 (1 of 2) (9,0)", "a step of both IPs")
        check(stack_lines(screen, 1) == ["3"] and "TOSS: 1 cell\n" in screen,
              "the copy's stack after its 3", screen)
        pane.keys("N")
        screen = pane.wait_for("ticks 3  IP 0 (2 of 2) (2,0)", "the first IP selected again")
        check(stack_lines(screen, 1) == ["1"], "the first IP's stack after its 1", screen)

        # The copy reaches the breakpoint on the + at (8,0); the first IP never does.
        pane.keys(*["Right"] * 8, "b")
        pane.wait_for("breakpoint set at (8,0)", "the breakpoint")
        pane.keys("c")
        screen = pane.wait_for(["stopped at the breakpoint at (8,0) (IP 1)",
                                "ticks 5  IP 1 (1 of 2) (8,0)"], "the copy at the breakpoint")
        check(stack_lines(screen, 2) == ["4", "3"], "the copy's stack at the breakpoint", screen)

        # Back across the split: the copy is gone, and comes back when the t runs again.
        pane.keys("u")
        pane.wait_for(["stepped back to tick 3", "ticks 3  IP 1 (1 of 2) (9,0)"], "back a tick")
        pane.keys("u", "u")
        screen = pane.wait_for(["stepped back to tick 0", KEYS, "ticks 0  IP (0,0)"],
                               "back before the split")
        check(ip_marks(pane) == ([0], []), "a mark is left of the copy", screen)
        pane.keys("u")
        pane.wait_for("this is the first instruction", "no step back before the first")
        pane.keys("s", "c")
        pane.wait_for(["stopped at the breakpoint at (8,0) (IP 1)", "ticks 5"],
                      "the breakpoint again after the split again")
        pane.keys("b", "c")
        screen = pane.wait_for(["the program ended with exit status 0", END_KEYS], "the end")
        pane.wait_for_line(OUTPUT_ROW, "7 3", "the sums, the copy's first")

        # Back from the end, before both @: both IPs are there again.
        pane.keys("u")
        screen = pane.wait_for(["stepped back to tick 9", "ticks 9  IP 1 (1 of 2) (6,0)"],
                               "back before the @s")
        check(ip_marks(pane) == ([6], [5]), "the marks of both IPs back", screen)
        pane.keys("q")
        status = pane.ended("q with two IPs")
        check(status == 0, f"exit status {status} after q, expected 0")
    finally:
        pane.close()

    # A copy that ends at once, and the IP runs on alone: stepping back to before the copy's @
    # makes it again, and the run goes on as before.
    write(workdir, "early.b98", "t123.@@\n")
    pane = Pane(zelk, workdir, '"$ZELK" -X -d early.b98')
    try:
        pane.wait_for(KEYS, "the start")
        pane.keys("s", "s", "s")
        pane.wait_for([KEYS, "ticks 4  IP (3,0)"], "the IP alone again after the copy's @")
        pane.keys("u", "u")
        screen = pane.wait_for(["stepped back to tick 1", "ticks 1  IP 0 (2 of 2) (1,0)"],
                               "back before the copy's @")
        check(ip_marks(pane) == ([1], [6]), "the copy's mark back on its @", screen)
        pane.keys("c")
        pane.wait_for("the program ended with exit status 0", "the end after the step back")
        pane.keys("x")
        check(pane.ended("the end") == 0, "the exit status after the run is not 0")
    finally:
        pane.close()


def debugger_missing(zelk, workdir):
    """Whether zelk says it was built without the debugger (then -d ends at once)."""
    write(workdir, "probe.b98", "@\n")
    run = subprocess.run([zelk, "-d", os.path.join(workdir, "probe.b98")], capture_output=True,
                         text=True, stdin=subprocess.DEVNULL, start_new_session=True)
    return "built without the debugger" in run.stderr


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    zelk = os.path.abspath(sys.argv[1])
    if shutil.which("tmux") is None:
        print("skipped: tmux is not installed")
        return SKIP
    failed = 0
    with tempfile.TemporaryDirectory() as workdir:
        if debugger_missing(zelk, workdir):
            print("skipped: zelk was built without the debugger")
            return SKIP
        for test in (test_stepping_shows_the_stack, test_breakpoints_stop_a_run,
                     test_run_to_the_cursor, test_piped_input_and_redirected_output,
                     test_input_typed_on_the_screen, test_view_follows_the_ip, test_resize,
                     test_how_runs_end, test_step_back, test_limits_on_the_end_screen,
                     test_the_cell_under_the_cursor_and_help, test_output_mirrored_and_scrolled,
                     test_breakpoint_warnings, test_empty_pops, test_several_ips):
            try:
                test(zelk, workdir)
                print(f"ok: {test.__name__}")
            except Failure as e:
                failed += 1
                print(f"FAILED: {test.__name__}: {e}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
