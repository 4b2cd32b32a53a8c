#!/usr/bin/env python3
"""Runs the compiler's front end alone (-fsyntax-only) over the translation
units that a configured build folder's compile database holds for the given
source folders, in parallel, and fails when any of them fails.

The sanitizer stage of scripts/test.sh builds the libraries only; the
programs' tests need a display, the web build and a local service. This pass
is how clang's thread-safety analysis (-Werror=thread-safety, on for clang in
the top CMakeLists.txt) still reads the programs' locks: a clang build folder
configured with the programs gives the commands, and nothing is compiled to an
object. A folder that no translation unit lies in fails the pass too, so a
moved program cannot drop out of the check unseen.

Usage: front_end_pass.py BUILD_DIR JOBS FOLDER... (FOLDERs relative to the
source tree, e.g. apps/desktop).
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def source_folder(path, source_dir, build_dir):
    """`path` relative to the tree it lies in: the sources or the build folder
    (where a unity build writes the batch files of each target)."""
    for root in (build_dir, source_dir):
        relative = os.path.relpath(path, root)
        if not relative.startswith(".."):
            return relative.replace(os.sep, "/")
    return None


def front_end_command(command):
    """The compile command with its object output replaced by -fsyntax-only."""
    words = shlex.split(command)
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word != "-c":
            out.append(word)
    return out + ["-fsyntax-only"]


def main(argv):
    if len(argv) < 4:
        print("usage: front_end_pass.py BUILD_DIR JOBS FOLDER...", file=sys.stderr)
        return 2
    build_dir = os.path.abspath(argv[1])
    jobs = int(argv[2])
    folders = argv[3:]
    source_dir = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        database = json.load(f)

    units = []
    covered = set()
    for entry in database:
        relative = source_folder(entry["file"], source_dir, build_dir)
        folder = next((f for f in folders if relative and relative.startswith(f + "/")), None)
        # A file the build generates (the embedded web build's table) holds no
        # lock and does not exist before the build that this pass stands in for.
        if folder is None or not os.path.exists(entry["file"]):
            continue
        units.append((entry["file"], entry["directory"], front_end_command(entry["command"])))
        covered.add(folder)

    def run(unit):
        path, directory, command = unit
        done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return path, done.returncode, done.stdout

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for path, rc, output in pool.map(run, units):
            if output:
                print(output, end="")
            if rc != 0:
                failed += 1
                print(f"front end: {path} failed (exit {rc})", file=sys.stderr)
    missing = [f for f in folders if f not in covered]
    for folder in missing:
        print(f"front end: {build_dir}/compile_commands.json holds no translation unit of {folder}", file=sys.stderr)
    if failed or missing:
        return 1
    print(f"front end: {len(units)} translation units of {', '.join(folders)} pass")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
