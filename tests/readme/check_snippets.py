"""Holds every C++ snippet of the README against the sources that the tests
build: each ```cpp block must stand, line for line, in one of them (its
indentation aside), so that what a reader copies compiles and does what the
README says. Usage: check_snippets.py README.md SOURCE..."""

import re
import sys


def dedented(lines):
    indents = [len(line) - len(line.lstrip(" ")) for line in lines if line.strip()]
    cut = min(indents, default=0)
    return [line[cut:].rstrip() for line in lines]


def snippets(readme):
    """The ```cpp blocks of the README: (line number, lines)."""
    blocks, current, start = [], None, 0
    for number, line in enumerate(readme.splitlines(), 1):
        fence = line.strip()
        if current is None and fence == "```cpp":
            current, start = [], number
        elif current is not None and fence == "```":
            blocks.append((start, dedented(current)))
            current = None
        elif current is not None:
            current.append(line)
    return blocks


def found_in(block, source):
    lines = source.splitlines()
    return any(dedented(lines[i:i + len(block)]) == block for i in range(len(lines) - len(block) + 1))


def main():
    with open(sys.argv[1], encoding="utf-8") as readme_file:
        blocks = snippets(readme_file.read())
    sources = {}
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as source:
            sources[path] = source.read()
    missing = [(start, block) for start, block in blocks if not any(found_in(block, s) for s in sources.values())]
    for start, block in missing:
        print(f"README.md:{start}: this snippet is in no tested source:\n  " + "\n  ".join(block))
    if not blocks:
        print("README.md has no C++ snippet")
        return 1
    print(f"{len(blocks) - len(missing)} of {len(blocks)} C++ snippets of the README stand in tested sources")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
