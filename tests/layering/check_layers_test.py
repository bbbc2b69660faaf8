#!/usr/bin/env python3
"""Runs check_layers.py on a small tree with the faults it exists to find, and on the same tree
without them.

usage: check_layers_test.py CHECK_LAYERS_PY
"""
import os
import subprocess
import sys
import tempfile


def write(root, relative, text):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


def run(checker, root):
    done = subprocess.run([sys.executable, checker, os.path.join(root, "layers.txt"), os.path.join(root, "src"),
                           os.path.join(root, "tests")], capture_output=True, text=True)
    return done.returncode, done.stdout


def main():
    checker = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        low = write(root, "src/low.hpp", '#include "base.hpp"\n')
        write(root, "src/base.hpp", "")
        high = write(root, "src/app/high.hpp", '#include "low.hpp"\n#include "app/high_two.hpp"\n')
        write(root, "src/app/high_two.hpp", "")
        peer = write(root, "src/peer.cpp", '#include "base.hpp"\n')
        write(root, "tests/window/hooks.hpp", "")
        with open(os.path.join(root, "layers.txt"), "w", encoding="utf-8") as layers:
            layers.write(f"layer base\nfile base {src}/base.hpp\n"
                         f"layer low\nuses low base\nfile low {low}\n"
                         f"layer peer\nuses peer base\nfile peer {peer}\n"
                         f"layer app\nuses app low\nfile app {high}\nfile app {src}/app/high_two.hpp\n")

        status, output = run(checker, root)
        if status != 0:
            failures.append(f"a clean tree was refused:\n{output}")

        cases = [
            ("a lower layer including a higher one", low, '#include "app/high.hpp"\n',
             "layer low includes app/high.hpp of layer app"),
            ("a layer including a peer it is not built on", peer, '#include "low.hpp"\n',
             "layer peer includes low.hpp of layer low"),
            ("product code including a test header", high, '#include "hooks.hpp"\n',
             "includes the test header hooks.hpp"),
            ("product code including a test header by path", high, '#include "../../tests/window/hooks.hpp"\n',
             "includes the test header ../../tests/window/hooks.hpp"),
            ("a source in no layer", os.path.join(src, "stray.cpp"), "", "stray.cpp: belongs to no layer"),
        ]
        for what, path, text, expected in cases:
            before = open(path, encoding="utf-8").read() if os.path.exists(path) else None
            write(root, os.path.relpath(path, root), text)
            status, output = run(checker, root)
            if status != 1 or expected not in output:
                failures.append(f"{what}: status {status}, output:\n{output}")
            if before is None:
                os.remove(path)
            else:
                write(root, os.path.relpath(path, root), before)

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
