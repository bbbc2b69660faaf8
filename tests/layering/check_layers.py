#!/usr/bin/env python3
"""Checks the native program's layering.

usage: check_layers.py LAYERS_TXT SOURCE_ROOT TEST_ROOT

LAYERS_TXT is written by src-shell/CMakeLists.txt: "layer NAME", "uses NAME LOWER" and
"file NAME PATH" lines. A file may include headers of its own layer and of the layers it is built
on (directly or through them). Every source under SOURCE_ROOT must belong to a layer, and no file
of a layer may include a header from TEST_ROOT. Prints one line per fault; exit status 1 if any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def read_layers(path):
    uses, owner = {}, {}
    with open(path, encoding="utf-8") as text:
        for line in text:
            parts = line.split(maxsplit=2)
            if not parts:
                continue
            if parts[0] == "layer":
                uses.setdefault(parts[1], set())
            elif parts[0] == "uses":
                uses.setdefault(parts[1], set()).add(parts[2].strip())
            elif parts[0] == "file":
                owner[os.path.abspath(parts[2].strip())] = parts[1]
    return uses, owner


def reachable(uses):
    """Each layer with every layer it stands on, itself included."""
    result = {}

    def visit(layer, seen):
        if layer in result:
            return result[layer]
        below = {layer}
        for lower in uses.get(layer, ()):
            if lower not in seen:
                below |= visit(lower, seen | {layer})
        result[layer] = below
        return below

    for layer in uses:
        visit(layer, set())
    return result


def test_headers(test_root):
    headers = []
    for folder, _, files in os.walk(test_root):
        headers += [os.path.join(folder, name) for name in files if name.endswith((".hpp", ".h"))]
    return headers


def check(layers_txt, source_root, test_root):
    uses, owner = read_layers(layers_txt)
    allowed = reachable(uses)
    source_root = os.path.abspath(source_root)
    test_root = os.path.abspath(test_root)
    tests = test_headers(test_root)
    faults = []

    for folder, _, files in os.walk(source_root):
        for name in files:
            path = os.path.abspath(os.path.join(folder, name))
            if name.endswith((".cpp", ".hpp")) and path not in owner:
                faults.append(f"{path}: belongs to no layer; add it to a layer's list in src-shell/CMakeLists.txt")

    for path, layer in sorted(owner.items()):
        if not os.path.exists(path):
            faults.append(f"{path}: listed in layer {layer} but missing")
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            included = INCLUDE.findall(source.read())
        for header in included:
            candidates = [os.path.abspath(os.path.join(base, header))
                          for base in (source_root, os.path.dirname(path))]
            found = next((c for c in candidates if os.path.exists(c)), None)
            if found is None:
                # Not in the product's folders: found through a test target's include folders.
                if any(t.endswith(os.sep + os.path.normpath(header)) for t in tests):
                    faults.append(f"{path}: includes the test header {header}")
                continue
            if found.startswith(test_root + os.sep):
                faults.append(f"{path}: includes the test header {header}")
                continue
            their_layer = owner.get(found)
            if their_layer is not None and their_layer not in allowed.get(layer, {layer}):
                faults.append(f"{path}: layer {layer} includes {header} of layer {their_layer}, "
                              f"which it is not built on")
    return faults


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    faults = check(*sys.argv[1:])
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("layering: every include stays in its own layer or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
