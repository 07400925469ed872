#!/usr/bin/env python3
"""TERM and NCRS on a real terminal: tmux runs zelk -X in a pane of a fixed size, send-keys
types, capture-pane reads the screen (the pane and its checks are the debugger test's).

Usage: terminal_fingerprints_tty_test.py PATH-TO-ZELK [SWITCH...]

The switches (--general-loop, say) come first in every command line.

The terminal must come back with its modes and normal screen however the run ends: the end of
the program, `q`, a curses screen the program never ended, or a signal. Exits 77 (a skip) when
tmux is missing or zelk was built without ncurses (then neither fingerprint is in the library).
"""

import os
import shlex
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debugger_tty_test import (SKIP, Failure, Pane, check,  # noqa: E402
                               debugger_missing, write)

WIDTH, HEIGHT = 40, 12
SWITCHES = ""  # put before -X in every command line


def zelk_command(source):
    return f'"$ZELK" {SWITCHES} -X {source}'

# Writes over a cleared screen, moving the cursor with G, D, U (a negative count going the
# other way) and H, then clears the end of row 6 with L and from (2,8) on with S; it leaves the
# cursor on row 9, under which the shell says zelk has ended.
TERM_PROGRAM = ('"MRET"4($$"ZZZZ",,,,C"olleh",,,,,32G"X",2D"Y",01-U"W",3U"V",H"J",'
                '06G"hgfedcba",,,,,,,,36GL08G"654321",,,,,,09G"987",,,28GS09G@\n')
# TERM after a curses screen of NCRS has come and gone.
TERM_AFTER_NCRS = '"SRCN"4($$1I0I"MRET"4($$C"ko",,55G"X",09G@\n'
TERM_SCREEN = ["Jello", "", "   X  V", "", "    Y", "     W", "abc", "", "12", ""]

# Starts curses with keys read one at a time, unechoed, keypad on; puts a string, a character
# at (3,5), and after each key what it read: the key pushed back and read again at (0,7), then
# y at (1,7) when the next key is the up arrow (KEY_UP, 259). `q` waits for a last key; `@`
# ends without ending curses.
NCRS_PROGRAM = ('"SRCN"4($$1I0E0N1K0"olleh"S35M\'XPRG:UG07MPRG"%"7*-!\'x+17MPRG0I@\n')
NCRS_LEFT_OPEN = '"SRCN"4($$1I0"ti tcelfer"SRG@\n'
NCRS_QUIT = '"SRCN"4($$1I0"tiuq"SRG$7q\n'
# Loops for ever on the curses screen, until --max-ticks ends the run with an error, whose
# message must be on the normal screen, written once the terminal is back.
NCRS_LOOP = '"SRCN"4($$1I0"pool"SRv\n                    >^\n'


def rows(screen, count):
    return [line.rstrip() for line in screen.split("\n")[:count]]


def test_term_draws_on_the_screen(zelk, workdir):
    write(workdir, "term.b98", TERM_PROGRAM)
    pane = Pane(zelk, workdir, zelk_command("term.b98"), WIDTH, HEIGHT)
    try:
        status = pane.ended("the end of the TERM program")
        screen = pane.screen()
        check(status == 0, f"exit status {status}, expected 0", screen)
        check(rows(screen, len(TERM_SCREEN)) == TERM_SCREEN, "the screen TERM drew", screen)
    finally:
        pane.close()


def test_term_after_ncrs(zelk, workdir):
    write(workdir, "both.b98", TERM_AFTER_NCRS)
    pane = Pane(zelk, workdir, zelk_command("both.b98"), WIDTH, HEIGHT)
    try:
        status = pane.ended("the end of the program using NCRS, then TERM")
        screen = pane.screen()
        check(status == 0, f"exit status {status}, expected 0", screen)
        check(rows(screen, 6) == ["ok", "", "", "", "", "     X"], "the screen TERM drew",
              screen)
    finally:
        pane.close()


def test_ncrs_screen_keys_and_end(zelk, workdir):
    write(workdir, "ncrs.b98", NCRS_PROGRAM)
    pane = Pane(zelk, workdir, zelk_command("ncrs.b98"), WIDTH, HEIGHT)
    try:
        pane.wait_for("hello", "the string S put")
        screen = pane.screen()
        check(rows(screen, 6)[5] == "   X", "the character P put at (3,5)", screen)
        pane.keys("q")
        screen = pane.wait_for_line(7, "q", "the key read again after U")
        pane.keys("Up")
        screen = pane.wait_for_line(7, "qy", "the up arrow read as KEY_UP")
        pane.keys("z")
        status = pane.ended("0I and @")
        screen = pane.screen()
        check(status == 0, f"exit status {status}, expected 0", screen)
        check("hello" not in screen, "the curses screen is still there after 0I", screen)
    finally:
        pane.close()


def test_ncrs_terminal_back_however_the_run_ends(zelk, workdir):
    write(workdir, "left_open.b98", NCRS_LEFT_OPEN)
    write(workdir, "quit.b98", NCRS_QUIT)
    for source, shows, expected in (("left_open.b98", "reflect it", 0), ("quit.b98", "quit", 7)):
        pane = Pane(zelk, workdir, zelk_command(source), WIDTH, HEIGHT)
        try:
            pane.wait_for(shows, f"the screen of {source}")
            pane.keys("x")
            status = pane.ended(source)
            screen = pane.screen()
            check(status == expected, f"exit status {status} for {source}, expected {expected}",
                  screen)
            check(shows not in screen,
                  f"the curses screen is still there after {source}", screen)
        finally:
            pane.close()
    write(workdir, "loop.b98", NCRS_LOOP)
    pane = Pane(zelk, workdir, zelk_command("--max-ticks 200000 loop.b98"), WIDTH, HEIGHT)
    try:
        status = pane.ended("the tick limit")
        screen = pane.screen()
        check(status == 124, f"exit status {status} at the tick limit, expected 124", screen)
        check("zelk error: the run reached the tick" in screen,
              "the tick limit's message is not on the normal screen", screen)
        check("loop" not in screen, "the curses screen is still there after the tick limit",
              screen)
    finally:
        pane.close()
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        name = signal.Signals(signal_number).name
        pane = Pane(zelk, workdir, zelk_command("left_open.b98"), WIDTH, HEIGHT)
        try:
            pane.wait_for("reflect it", f"the curses screen before {name}")
            os.kill(pane.zelk_pid(), signal_number)
            status = pane.ended(name)
            screen = pane.screen()
            check(status == 128 + signal_number,
                  f"exit status {status} after {name}, expected {128 + signal_number}", screen)
            check("reflect it" not in screen, f"the curses screen is still there after {name}",
                  screen)
        finally:
            pane.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    zelk = os.path.abspath(sys.argv[1])
    global SWITCHES
    SWITCHES = " ".join(shlex.quote(switch) for switch in sys.argv[2:])
    if shutil.which("tmux") is None:
        print("skipped: tmux is not installed")
        return SKIP
    failed = 0
    with tempfile.TemporaryDirectory() as workdir:
        if debugger_missing(zelk, workdir):
            print("skipped: zelk was built without ncurses")
            return SKIP
        for test in (test_term_draws_on_the_screen, test_term_after_ncrs,
                     test_ncrs_screen_keys_and_end,
                     test_ncrs_terminal_back_however_the_run_ends):
            try:
                test(zelk, workdir)
                print(f"ok: {test.__name__}")
            except Failure as e:
                failed += 1
                print(f"FAILED: {test.__name__}: {e}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
