#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets from the examples and the program tests.

Each distinct case source becomes one file of corpus/run_source/, named by a hash of its
content. corpus/text_roundtrip/ gets the same texts, each behind a mode byte (the flags of the
load and the write), and a few behind an origin at the edges of the cell range. Files already
there are kept; so after a case is changed or removed, its old seed stays until it is deleted by
hand. The inputs of findings are no seeds: they are kept in regressions/TARGET/, each named for
what it found, and this script leaves them alone. corpus/engines_agree/ gets each text behind
its mode byte (plain, and one of -93, small stacks or -w; an eighth of those that fit on the
torus under --torus too, and under -X those with a `t` or a `(`), with the benchmarks, and the sources
of the table of the compiled engine's choices on each stack size they list, so that a fresh run
meets every kind of compiled operation from its first second.

    python3 fuzz/make_seeds.py
"""
import hashlib
import pathlib
import re
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", "\\": b"\\", '"': b'"', "0": b"\0"}


def unquote(text):
    """The bytes of a quoted case string with C escapes."""
    assert text.startswith('"') and text.endswith('"'), text
    out, i, body = bytearray(), 0, text[1:-1]
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
        elif body[i + 1] == "x":
            out.append(int(body[i + 2 : i + 4], 16))
            i += 4
        else:
            out += ESCAPES[body[i + 1]]
            i += 2
    return bytes(out)


def case_sources(path):
    """The source of each case in a .case file that has one."""
    sources, lines, exact = [], None, None
    defined, defining = {}, None

    def finish():
        if exact is not None:
            sources.append(exact)
        elif lines is not None:
            sources.append(("\n".join(lines) + "\n").encode())

    def value(text):
        """A quoted string, or @NAME for a text defined above the first case."""
        return defined[text[1:]] if text.startswith("@") else unquote(text)

    for line in path.read_text().splitlines():
        if defining is not None and line[:1] in ("|", ">"):
            defined[defining] += line[1:].encode() + b"\n"
            continue
        defining = None
        if line.startswith("define:"):
            name, _, text = line.split(":", 1)[1].strip().partition(" ")
            defined[name] = value(text.strip()) if text.strip() else b""
            defining = None if text.strip() else name
        elif line.startswith("==="):
            finish()
            lines, exact = None, None
        elif line.startswith("|"):
            lines = (lines or []) + [line[1:]]
        elif re.match(r"source:\s", line):
            exact = value(line.split(":", 1)[1].strip())
    finish()
    return sources


def table_rows(path):
    """The sources of the table of the compiled engine's choices, each with its stack sizes
    ("-" for a growing stack, else the n of -mc n)."""
    rows = []
    for line in path.read_text().splitlines():
        match = re.match(r'^("(?:[^"\\]|\\.)*")\s+runs:(.*)$', line)
        if match:
            sizes = re.sub(r'"(?:[^"\\]|\\.)*"', " ", match.group(2)).split()
            rows.append((unquote(match.group(1)), sizes))
    return rows


def write_seed(directory, data):
    directory.mkdir(parents=True, exist_ok=True)
    (directory / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)


def main():
    texts = [p.read_bytes() for p in sorted((ROOT / "examples").glob("*.b98"))]
    for path in sorted((ROOT / "tests" / "programs").rglob("*.case")):
        texts += case_sources(path)
    texts = sorted(set(t for t in texts if len(t) <= 4096))
    for text in texts:
        write_seed(CORPUS / "run_source", text)
    edges = [(2147483647, 0), (-2147483648, -2147483648), (2147483640, 2147483645)]
    for text in texts:
        # The mode and the origin follow from the text, so that new cases add seeds and leave
        # the others as they were.
        pick = hashlib.sha1(text).digest()
        write_seed(CORPUS / "text_roundtrip", bytes([pick[0] % 4]) + text)
        if pick[1] % 20 == 0:
            x0, y0 = edges[pick[2] % len(edges)]
            origin = struct.pack("<ii", x0, y0)
            write_seed(CORPUS / "text_roundtrip", bytes([4 | pick[0] % 4]) + origin + text)
    # engines_agree: every source under the plain mode, and under -93, small stacks or -w as
    # its hash picks; the benchmarks too (they run to the tick budget, which is the point).
    bench = [p.read_bytes() for p in sorted((ROOT / "bench").glob("*.b98"))]
    bench += [p.read_bytes() for p in sorted((ROOT.parent / "shared" / "corpus").glob("*.b93"))]
    for text in texts + [t for t in bench if len(t) <= 65536]:
        pick = hashlib.sha1(text).digest()
        write_seed(CORPUS / "engines_agree", bytes([0]) + text)
        write_seed(CORPUS / "engines_agree", bytes([(1, 2 | pick[1] & 0x7C, 0x80)[pick[0] % 3]]) + text)
        # An eighth of the sources that fit on Befunge-93's torus also run on it (--torus).
        rows = text.split(b"\n")
        if pick[3] % 8 == 0 and len(rows) <= 25 and max(len(r) for r in rows) <= 80:
            write_seed(CORPUS / "engines_agree", bytes([0x81]) + text)
        # Under -X (mode 4) every source that has a `t` in it, and they split their IPs, or a
        # `(`, which loads any fingerprint there.
        if b"t" in text or b"(" in text:
            write_seed(CORPUS / "engines_agree", bytes([4]) + text)
    # The table of the compiled engine's choices compiles every kind of operation: each of its
    # sources on every stack size it lists (small fixed stacks as -mc n, where n fits the mode).
    for text, sizes in table_rows(ROOT / "tests" / "engine" / "compiled_paths.table"):
        for size in sizes:
            if size == "-":
                write_seed(CORPUS / "engines_agree", bytes([0]) + text)
            elif int(size) < 8:
                write_seed(CORPUS / "engines_agree", bytes([2 | int(size) << 2]) + text)
    print(f"{len(texts)} sources")


if __name__ == "__main__":
    main()
