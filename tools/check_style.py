#!/usr/bin/env python3
"""The house style of the C and C++ sources, checked.

  check_style.py format ROOT [--clang-format PATH]
      every C and C++ file under the source folders is as the repository's
      .clang-format writes it (clang-format --dry-run --Werror); lists those
      that are not, with the command that formats them.
  check_style.py lengths ROOT [--limit N]
      no function of the library, the tool, the explorer, the Python module
      or the outputs (tests aside) is longer than N lines (80), counted from
      the first line of its signature to its closing brace; a lambda counts
      toward the function it is in. Lists the longest first.

Exit status 0 when all is well, 1 when something is listed, 2 on bad usage.
"""
import argparse
import os
import re
import subprocess
import sys

FORMAT_DIRS = ["include", "src", "cli", "serve", "python/src", "outputs", "tests", "bench",
               "fuzz", "examples"]
LENGTH_DIRS = ["src", "cli", "serve", "python/src", "outputs"]
EXTENSIONS = (".c", ".cpp", ".h", ".hpp")
# Written by a program, not by hand (its own test checks it is current).
GENERATED = {"tests/windows/expected_values.h"}


def sources(root, dirs, skip_tests=False):
    for d in dirs:
        for base, subdirs, files in os.walk(os.path.join(root, d)):
            subdirs.sort()
            rel_base = os.path.relpath(base, root)
            if skip_tests and "tests" in rel_base.split(os.sep):
                continue
            for f in sorted(files):
                rel = os.path.join(rel_base, f)
                if f.endswith(EXTENSIONS) and rel not in GENERATED:
                    yield rel


def check_format(root, clang_format):
    files = list(sources(root, FORMAT_DIRS))
    bad = []
    for k in range(0, len(files), 50):
        chunk = files[k:k + 50]
        r = subprocess.run([clang_format, "--dry-run", "--Werror", "--style=file", *chunk],
                           cwd=root, capture_output=True, text=True)
        if r.returncode != 0:
            for f in chunk:
                if f + ":" in r.stderr:
                    bad.append(f)
            if not bad:
                sys.stderr.write(r.stderr)
                return 1
    for f in bad:
        print(f"not formatted: {f}")
    if bad:
        print(f"format them: (cd {root} && {clang_format} -i {' '.join(bad)})")
    print(f"{len(files)} files checked, {len(bad)} not formatted")
    return 1 if bad else 0


def blank(text):
    """text with comments, string and character literals blanked, lines kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = ")" + m.group(1) + '"' if m else '"'
            j = text.find(end, i + 2)
            j = n if j < 0 else j + len(end)
        elif text[i] == '"' or (text[i] == "'" and not (i > 0 and text[i - 1].isalnum())):
            q, j = text[i], i + 1
            while j < n and text[j] != q and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j += 1
        else:
            out.append(text[i])
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", text[i:j]))
        i = j
    return "".join(out)


SCOPE = re.compile(r"^(template\s*<.*>\s*)?(namespace|struct|class|union|enum|extern)\b")
CONTROL = re.compile(r"^(if|for|while|switch|do|else|try|catch)\b")
SIGNATURE = re.compile(r"\)\s*(const|noexcept|override|final|\s)*(->\s*[^{]+)?$")
INITIALISERS = re.compile(r"\)\s*:\s*\w")


def functions(path):
    """(lines, first line, signature) of each function defined in path."""
    text = blank(open(path, encoding="utf-8").read())
    stack, found, start = [], [], 0
    for i, c in enumerate(text):
        if c == "{":
            head = " ".join(text[start:i].split())
            kind = "other"
            if "function" not in stack and (SIGNATURE.search(head) or INITIALISERS.search(head)):
                if not (SCOPE.match(head) or CONTROL.match(head) or head.startswith(("#", "["))
                        or head.endswith("=") or "](" in head):
                    kind = "function"
                    first = start + len(text[start:i]) - len(text[start:i].lstrip())
                    found.append([text.count("\n", 0, first) + 1, None, head])
            stack.append(kind)
            start = i + 1
        elif c == "}":
            if stack and stack.pop() == "function":
                next(f for f in reversed(found) if f[1] is None)[1] = text.count("\n", 0, i) + 1
            start = i + 1
        elif c == ";":
            start = i + 1
    return [(last - first + 1, first, head) for first, last, head in found if last]


def check_lengths(root, limit):
    long = []
    for f in sources(root, LENGTH_DIRS, skip_tests=True):
        for n, line, head in functions(os.path.join(root, f)):
            if n > limit:
                long.append((n, f, line, head[:70]))
    for n, f, line, head in sorted(long, reverse=True):
        print(f"{n:4d} lines  {f}:{line}  {head}")
    print(f"{len(long)} functions over {limit} lines")
    return 1 if long else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("what", choices=["format", "lengths"])
    p.add_argument("root")
    p.add_argument("--clang-format", default="clang-format")
    p.add_argument("--limit", type=int, default=80)
    a = p.parse_args()
    if a.what == "format":
        return check_format(a.root, a.clang_format)
    return check_lengths(a.root, a.limit)


if __name__ == "__main__":
    sys.exit(main())
