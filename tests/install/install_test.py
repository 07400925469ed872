#!/usr/bin/env python3
"""Installs a built tree into temporary places and runs what landed there.

usage: install_test.py CMAKE BUILD_DIR SOURCE_DIR

- `cmake --install BUILD_DIR --prefix P` puts the binary in P/bin and the manual page in
  P/share/man/man1; the installed binary runs a program, and with P/bin on PATH the #! script
  examples/script.b98 runs as a command;
- `make install PREFIX=Q DESTDIR=D` (the Makefile in SOURCE_DIR, on the same build) installs
  under D/Q whatever prefix BUILD_DIR was configured with, and nowhere else under D.

Nothing is written outside a temporary directory: the Makefile's install always gets a DESTDIR.
"""
import filecmp
import os
import subprocess
import sys
import tempfile

PREFIX_UNDER_DESTDIR = "/zelk-test-prefix"
PROGRAM = b'"ih",,a,@\n'


def installed_files(prefix):
    return os.path.join(prefix, "bin", "zelk"), os.path.join(prefix, "share", "man", "man1",
                                                            "zelk.1")


def check_layout(prefix, source_dir, problems):
    binary, page = installed_files(prefix)
    if not os.access(binary, os.X_OK):
        problems.append(f"no executable {binary}")
    if not os.path.isfile(page):
        problems.append(f"no manual page {page}")
    elif not filecmp.cmp(page, os.path.join(source_dir, "doc", "zelk.1"), shallow=False):
        problems.append(f"{page} differs from doc/zelk.1")


def check_runs(binary, workdir, problems):
    source = os.path.join(workdir, "hi.b98")
    with open(source, "wb") as f:
        f.write(PROGRAM)
    run = subprocess.run([binary, source], capture_output=True, timeout=60)
    if (run.returncode, run.stdout, run.stderr) != (0, b"hi\n", b""):
        problems.append(f"{binary} {source}: status {run.returncode}, stdout {run.stdout!r}, "
                        f"stderr {run.stderr!r}")


def check_script(bin_dir, source_dir, problems):
    script = os.path.join(source_dir, "examples", "script.b98")
    if not os.access(script, os.X_OK):
        problems.append(f"{script} is not executable")
        return
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    run = subprocess.run([script], input=b"7\n", capture_output=True, env=env, timeout=60)
    if (run.returncode, run.stdout, run.stderr) != (0, b"49 \n", b""):
        problems.append(f"{script} run as a command: status {run.returncode}, "
                        f"stdout {run.stdout!r}, stderr {run.stderr!r}")


def every_file(top):
    return sorted(os.path.relpath(os.path.join(d, f), top)
                  for d, _, files in os.walk(top) for f in files)


def check_make_install(build_dir, source_dir, destdir, problems):
    # The tree is built already: -o build keeps make from building it again while other tests
    # run its programs. The flags of a make that runs ctest are not meant for this one.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    run = subprocess.run(["make", "-C", source_dir, "-o", "build", "install", f"BUILD={build_dir}",
                          f"PREFIX={PREFIX_UNDER_DESTDIR}", f"DESTDIR={destdir}"],
                         capture_output=True, text=True, env=env, timeout=600)
    if run.returncode != 0:
        problems.append(f"make install failed (status {run.returncode}):\n{run.stdout}{run.stderr}")
        return
    wanted = [os.path.relpath(f, destdir)
              for f in installed_files(destdir + PREFIX_UNDER_DESTDIR)]
    if every_file(destdir) != sorted(wanted):
        problems.append(f"make install PREFIX={PREFIX_UNDER_DESTDIR} DESTDIR=... wrote "
                        f"{every_file(destdir)}, expected {sorted(wanted)}")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    cmake, build_dir, source_dir = sys.argv[1], *map(os.path.abspath, sys.argv[2:])
    problems = []
    with tempfile.TemporaryDirectory(prefix="zelk-install-") as tmp:
        prefix = os.path.join(tmp, "prefix")
        run = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix],
                             capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            problems.append(f"cmake --install failed (status {run.returncode}):\n"
                            f"{run.stdout}{run.stderr}")
        else:
            check_layout(prefix, source_dir, problems)
            if not problems:
                check_runs(installed_files(prefix)[0], tmp, problems)
                check_script(os.path.join(prefix, "bin"), source_dir, problems)
        destdir = os.path.join(tmp, "destdir")
        os.mkdir(destdir)
        check_make_install(build_dir, source_dir, destdir, problems)
    if problems:
        print("\n".join(problems))
        sys.exit(1)


if __name__ == "__main__":
    main()
