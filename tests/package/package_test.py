#!/usr/bin/env python3
"""Builds the .deb with CPack and checks it without installing it on this machine: the files it
unpacks into a temporary root, its control fields, its desktop entries (and the class of the window
the packaged program opens), its copyright file and man page, and the command that turns the print
node on and off."""
import gzip
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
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
        # A summary line, then a long description that does not repeat it.
        description = self.field("Description").splitlines()
        self.assertEqual(description[0], "Print agent for the store dashboard")
        self.assertGreater(len(description), 1)
        self.assertNotIn(description[0], "\n".join(description[1:]))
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
            "usr/share/doc/corvanta/copyright",
            "usr/share/man/man1/corvanta.1.gz",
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
                # Desktops skip an entry whose program is gone (the autostart copy outlives the
                # package), and tie the window to the entry by its class.
                self.assertIn("TryExec=corvanta\n", path.read_text())
                self.assertIn(f"StartupWMClass={APP_ID}\n", path.read_text())

    def test_window_class_matches_the_desktop_entry(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("no DISPLAY")
        entry = (self.root / f"usr/share/applications/{APP_ID}.desktop").read_text()
        wm_class = next(line.split("=", 1)[1] for line in entry.splitlines() if line.startswith("StartupWMClass="))
        with tempfile.TemporaryDirectory() as home:
            os.makedirs(f"{home}/run", mode=0o700)
            env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=f"{home}/run", XDG_CONFIG_HOME=f"{home}/config",
                       XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", XDG_STATE_HOME=f"{home}/state",
                       NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="disabled:")
            # The unpacked program on a dashboard that nothing serves: its own error page shows.
            agent = subprocess.Popen([str(self.root / "usr/bin/corvanta"), "--dashboard", "http://127.0.0.1:9/"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                window = None
                for _ in range(300):
                    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(agent.pid)],
                                           capture_output=True, text=True).stdout.split()
                    if found:
                        window = found[-1]
                        break
                    time.sleep(0.2)
                self.assertIsNotNone(window, "the window did not appear")
                out = run("xprop", "-id", window, "WM_CLASS").stdout
                instance = out.split("=", 1)[1].split(",")[0].strip().strip('"')
                self.assertEqual(instance, wm_class)
            finally:
                os.killpg(agent.pid, signal.SIGKILL)
                agent.wait()

    def test_copyright_file_names_each_third_party_part(self):
        text = (self.root / "usr/share/doc/corvanta/copyright").read_text()
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        files = {}
        for paragraph in paragraphs:
            fields = dict(line.split(": ", 1) for line in paragraph.splitlines() if ": " in line and not line.startswith(" "))
            if "Files" in fields:
                files[fields["Files"]] = fields.get("License")
        self.assertEqual(files, {"*": "proprietary", "nlohmann/*": "Expat", "spdlog/*": "Expat",
                                 "fmt/*": "Expat with embedded exception"})
        # Every licence named has its text in a stand-alone paragraph.
        standalone = {p.splitlines()[0][len("License: "):] for p in paragraphs if p.startswith("License: ")}
        self.assertLessEqual(set(files.values()) - {"proprietary"}, standalone)

    def test_man_page(self):
        page = gzip.decompress((self.root / "usr/share/man/man1/corvanta.1.gz").read_bytes()).decode()
        self.assertTrue(page.startswith(".TH CORVANTA 1 "))
        # groff reads it without a warning.
        checked = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=page, capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        for text in (r"\-\-dashboard", r"\-\-page", r"\-\-version", r"\-\-help", "corvanta.log", "settings.json",
                     ".SH EXIT STATUS"):
            with self.subTest(text=text):
                self.assertIn(text, page)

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
