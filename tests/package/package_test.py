#!/usr/bin/env python3
"""Builds the .deb with CPack and checks it without installing it on this machine: the files it
unpacks into a temporary root, its control fields, its desktop entries, and the command that
turns the print node on and off."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = pathlib.Path(os.environ["CORVANTA_BUILD_DIR"])
APP_ID = "com.corvanta.store"


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="corvanta-deb-")
        out = pathlib.Path(cls.work.name) / "out"
        run("cpack", "--config", str(BUILD_DIR / "CPackConfig.cmake"), "-B", str(out))
        debs = sorted(out.glob("*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one .deb in {out}, found {debs}")
        cls.deb = debs[0]
        cls.root = pathlib.Path(cls.work.name) / "root"
        run("dpkg-deb", "-x", str(cls.deb), str(cls.root))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", str(self.deb), name).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "corvanta")
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").stdout.strip())
        depends = self.field("Depends")
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6", "libstdc++6"):
            with self.subTest(library=library):
                self.assertIn(library, depends)

    def test_files(self):
        expected = [
            "usr/bin/corvanta",
            "usr/bin/corvanta-autostart",
            f"usr/share/applications/{APP_ID}.desktop",
            f"usr/share/corvanta/{APP_ID}.print-node.desktop",
            f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        ] + [f"usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in (16, 24, 32, 48, 64, 128, 256, 512)]
        for relative in expected:
            with self.subTest(file=relative):
                self.assertTrue((self.root / relative).is_file())
        for program in ("usr/bin/corvanta", "usr/bin/corvanta-autostart"):
            with self.subTest(executable=program):
                self.assertTrue(os.access(self.root / program, os.X_OK))
        # The icons are the sizes their folders name.
        png = (self.root / f"usr/share/icons/hicolor/48x48/apps/{APP_ID}.png").read_bytes()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")), (48, 48))

    def test_desktop_entries(self):
        entries = {
            f"usr/share/applications/{APP_ID}.desktop": "Exec=corvanta\n",
            f"usr/share/corvanta/{APP_ID}.print-node.desktop": "Exec=corvanta --page agent\n",
        }
        for relative, exec_line in entries.items():
            with self.subTest(entry=relative):
                path = self.root / relative
                result = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout + result.stderr, "")
                self.assertIn(exec_line, path.read_text())
                self.assertIn(f"Icon={APP_ID}\n", path.read_text())

    def test_print_node_autostart(self):
        with tempfile.TemporaryDirectory() as config:
            env = dict(os.environ, XDG_CONFIG_HOME=config, CORVANTA_SHARE_DIR=str(self.root / "usr/share/corvanta"))
            tool = str(self.root / "usr/bin/corvanta-autostart")
            entry = pathlib.Path(config) / "autostart" / f"{APP_ID}.print-node.desktop"
            self.assertEqual(run(tool, "status", env=env).stdout.strip(), "disabled")
            run(tool, "enable", env=env)
            self.assertIn("Exec=corvanta --page agent\n", entry.read_text())
            self.assertEqual(run(tool, "status", env=env).stdout.strip(), "enabled")
            run(tool, "disable", env=env)
            self.assertFalse(entry.exists())
            usage = subprocess.run([tool, "sideways"], env=env, capture_output=True, text=True)
            self.assertEqual(usage.returncode, 2)
            self.assertIn("usage:", usage.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
