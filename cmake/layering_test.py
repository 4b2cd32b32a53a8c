#!/usr/bin/env python3
"""The layering of the C++ tree, checked against the table in README.md.

README.md's "Layout" section holds one table, between two "layering" marks:
each row is a part of the tree (a library folder, a program's folder) and the
libraries it builds on. A part may include and link the libraries its row
names and everything they build on in turn; nothing else. This reads every
include of the C++ files under libs/, apps/desktop and tools/ that names a
library, whether as `"<library>/..."`, as `<<library>/...>` or through a
relative path (`"../<library>/..."`), and every library target their CMake
files name outside a comment (in a `target_link_libraries`, in a variable that
one expands, anywhere), and prints each one that reaches outside its part's
row. A library's tests and test doubles are held to the library's row.

Usage: layering_test.py SOURCE_DIR. Exit status 0 when the tree keeps to the
table, 1 when it does not (or the table cannot be read).
"""

import os
import re
import sys

ROOTS = ("libs", "apps/desktop", "tools")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".in")
START_MARK = "<!-- layering: the velmarix_layering test"
END_MARK = "<!-- layering: end -->"

ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|([^|]*)\|\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
# A CMake comment runs from a "#" to the end of its line; "#" inside a quoted
# argument or a bracket comment does not occur in these files.
CMAKE_COMMENT = re.compile(r"#.*$", re.M)
TARGET = re.compile(r"\bvelmarix_([a-z0-9_]+)")


def read_table(readme_text):
    """{part: [library, ...]} from the README's table, in its order."""
    start = readme_text.find(START_MARK)
    end = readme_text.find(END_MARK, start)
    if start < 0 or end < 0:
        raise ValueError("README.md has no layering table between its marks")
    table = {}
    for line in readme_text[start:end].splitlines():
        row = ROW.match(line.strip())
        if not row:
            continue
        part = row.group(1)
        table[part] = re.findall(r"`([^`]+)`", row.group(2))
    if not table:
        raise ValueError("the layering table has no rows")
    return table


def libraries_of(table):
    """{library name: its part} for the parts under libs/."""
    return {part.split("/", 1)[1]: part for part in table if part.startswith("libs/")}


def allowed_below(table):
    """{part: every library it may reach}, following the rows down."""
    libraries = libraries_of(table)
    problems = []
    for part, uses in table.items():
        for name in uses:
            if name not in libraries:
                problems.append(f"README.md: the row of {part} names `{name}`, which has no row of its own")
    reach = {}

    def below(part, path):
        if part in reach:
            return reach[part]
        if part in path:
            problems.append("README.md: the table goes round in a circle: " + " -> ".join(path + [part]))
            return set()
        out = set()
        for name in table[part]:
            if name in libraries:
                out.add(name)
                out |= below(libraries[name], path + [part])
        reach[part] = out
        return out

    for part in table:
        below(part, [])
    return reach, problems


def part_of(path, table):
    """The row a file belongs to: the longest part its path lies under."""
    best = None
    for part in table:
        if path == part or path.startswith(part + "/"):
            if best is None or len(part) > len(best):
                best = part
    return best


def included_library(path, include, libraries):
    """The library an include of the file at `path` reaches, or None.

    A path that starts with "." or holds ".." is resolved from the file's own
    folder, as the preprocessor first tries; any other names the library by
    its first folder (the include path is libs/), in quotes or brackets.
    """
    parts = include.split("/")
    if parts[0] in (".", "..") or ".." in parts:
        resolved = os.path.normpath(os.path.join(os.path.dirname(path), include)).replace(os.sep, "/")
        pieces = resolved.split("/")
        if len(pieces) > 2 and pieces[0] == "libs" and pieces[1] in libraries:
            return pieces[1]
        return None
    return parts[0] if len(parts) > 1 and parts[0] in libraries else None


def check(table, files):
    """Every fault of `files` ({relative path: text}) against `table`."""
    reach, problems = allowed_below(table)
    libraries = libraries_of(table)
    for path in sorted(files):
        name = os.path.basename(path)
        is_cmake = name == "CMakeLists.txt" or name.endswith(".cmake")
        if not is_cmake and not name.endswith(SOURCE_SUFFIXES):
            continue
        part = part_of(path, table)
        if part is None:
            # A file of a folder no row names (a new library, a new tool)
            # must be placed in the table first; the root folders' own files
            # (libs/CMakeLists.txt) belong to no part.
            if path.count("/") >= 2:
                problems.append(f"{path}: no row of README.md's layering table holds its folder")
            continue
        own = part.split("/", 1)[1] if part.startswith("libs/") else None
        allowed = reach.get(part, set())
        text = files[path]
        if is_cmake:
            # A library named anywhere is used: through a variable, a
            # generator expression or a dependency as much as in a link.
            used = []
            for target in TARGET.findall(CMAKE_COMMENT.sub("", text)):
                base = re.sub(r"_(testing|tests)$", "", target)
                if base in libraries:
                    used.append(base)
            kind = "links"
        else:
            used = [lib for lib in (included_library(path, inc, libraries) for inc in INCLUDE.findall(text)) if lib]
            kind = "includes"
        for lib in sorted(set(used)):
            if lib != own and lib not in allowed:
                problems.append(f"{path}: {kind} {lib}, which {part} does not build on")
    return problems


def self_check():
    """The checker must see an edge outside a small table, or it proves nothing."""
    table = {"libs/low": [], "libs/mid": ["low"], "libs/top": ["mid"], "tools/prog": ["mid"]}
    files = {
        "libs/low/a.cpp": '#include "low/a.hpp"\n#include "mid/b.hpp"\n',
        "libs/low/testing/fake.hpp": '#include "top/c.hpp"\n',
        "libs/low/linux/b.cpp": '#include <mid/b.hpp>\n#include <gtest/gtest.h>\n#include "../testing/fake.hpp"\n',
        "libs/low/c.cpp": '#include "../top/c.hpp"\n#include "./c.hpp"\n',
        "libs/mid/CMakeLists.txt": "velmarix_test_link(velmarix_mid velmarix_top_testing)\n",
        "libs/top/t_test.cpp": '#include "low/a.hpp"\n#include <mid/b.hpp>\n',
        "libs/low/CMakeLists.txt": "set(_deps velmarix_mid)  # not velmarix_top\ntarget_link_libraries(velmarix_low ${_deps})\n",
        "tools/prog/main.cpp": '#include "low/a.hpp"\n#include "../../libs/top/c.hpp"\n#include "../../libs/mid/b.hpp"\n',
        "libs/new/CMakeLists.txt": "velmarix_library(velmarix_new .)\n",
    }
    found = check(table, files)
    expected = [
        "libs/low/a.cpp: includes mid, which libs/low does not build on",
        "libs/low/testing/fake.hpp: includes top, which libs/low does not build on",
        "libs/low/linux/b.cpp: includes mid, which libs/low does not build on",
        "libs/low/c.cpp: includes top, which libs/low does not build on",
        "libs/mid/CMakeLists.txt: links top, which libs/mid does not build on",
        "libs/low/CMakeLists.txt: links mid, which libs/low does not build on",
        "tools/prog/main.cpp: includes top, which tools/prog does not build on",
        "libs/new/CMakeLists.txt: no row of README.md's layering table holds its folder",
    ]
    if sorted(found) != sorted(expected):
        print("layering: the checker itself is broken; on its own example it found:", file=sys.stderr)
        for line in found:
            print("  " + line, file=sys.stderr)
        return False
    return True


def main(argv):
    if len(argv) != 2:
        print("usage: layering_test.py SOURCE_DIR", file=sys.stderr)
        return 2
    if not self_check():
        return 1
    source = argv[1]
    try:
        with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
            table = read_table(f.read())
    except (OSError, ValueError) as e:
        print(f"layering: {e}", file=sys.stderr)
        return 1
    files = {}
    for root in ROOTS:
        for folder, subfolders, names in os.walk(os.path.join(source, root)):
            subfolders[:] = [s for s in subfolders if s not in ("node_modules", "build")]
            for name in names:
                full = os.path.join(folder, name)
                path = os.path.relpath(full, source).replace(os.sep, "/")
                if name == "CMakeLists.txt" or name.endswith(".cmake") or name.endswith(SOURCE_SUFFIXES):
                    with open(full, encoding="utf-8", errors="replace") as f:
                        files[path] = f.read()
    for part in table:
        if not os.path.isdir(os.path.join(source, part)):
            print(f"layering: README.md's table names {part}, which is not a folder", file=sys.stderr)
            return 1
    problems = check(table, files)
    for line in problems:
        print(line)
    if problems:
        print(f"layering: {len(problems)} edge(s) outside README.md's layering table", file=sys.stderr)
        return 1
    print(f"layering: {len(files)} files of {', '.join(ROOTS)} keep to the table of {len(table)} parts")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
