"""Fails when a scenario key is written as a string outside the key table
in the units that loop over it: the reader, the checks and the writer
(src/scenario), the explorer's JSON (serve/json.cpp) and the Python
package's scenario module. Keys named by their unit (a '_' in the name:
sigma_time_s, lat_min_deg, ...) are checked; words such as "name" are too
common to tell from other uses, and so are lon_deg and lat_deg (and the
target's), which also name the place of every result (an ellipse's target
in the vector outputs' schema, a map's axes).
Docstrings and comments may name keys.

Usage: check_key_strings.py KEY_REFERENCE_EXE SOURCE_DIR"""

import ast
import re
import subprocess
import sys
from pathlib import Path

exe, root = sys.argv[1], Path(sys.argv[2])
keys = {k for k in subprocess.run([exe, "--keys"], check=True, capture_output=True,
                                  text=True).stdout.split() if "_" in k}
keys -= {"lon_deg", "lat_deg", "target_lon_deg", "target_lat_deg"}

cpp = [p for p in sorted((root / "src" / "scenario").glob("*.cpp")) if p.name != "keys.cpp"]
cpp.append(root / "serve" / "json.cpp")
found = []
literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
for path in cpp:
    for n, line in enumerate(path.read_text().splitlines(), 1):
        code = line.split("//", 1)[0]
        for m in literal.finditer(code):
            if m.group(1) in keys:
                found.append(f"{path.relative_to(root)}:{n}: \"{m.group(1)}\"")


def docstrings(tree):
    for node in ast.walk(tree):
        if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            body = node.body
            if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant):
                yield body[0].value


path = root / "python" / "gdop" / "scenario.py"
tree = ast.parse(path.read_text())
skip = {id(d) for d in docstrings(tree)}
for node in ast.walk(tree):
    if isinstance(node, ast.Constant) and isinstance(node.value, str) and id(node) not in skip:
        if node.value in keys:
            found.append(f"{path.relative_to(root)}:{node.lineno}: \"{node.value}\"")

if found:
    print("scenario keys written outside the key table (src/scenario/keys.cpp):")
    print("\n".join("  " + f for f in found))
    sys.exit(1)
print(f"{len(keys)} keys, each written in the key table only")
