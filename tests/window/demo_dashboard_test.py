#!/usr/bin/env python3
"""The agent as `scripts/run.sh` shows it: the product `corvanta` on the reference print server's
demo dashboard, printing through a private CUPS whose demo printer records what it receives.
"Print a test page" (started by the dashboard's #print-test-page address) must reach the printer
as the very PDF the dashboard fetched; a screenshot of the window is kept as an artifact. "Print a
test receipt" (#print-test-receipt) must reach the receipt queue as raw ESC/POS bytes.

Needs DISPLAY, root (cupsd) and Node.js; exits 77 (skipped) without them.
"""
import base64
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

PRODUCT = os.environ.get("CORVANTA_PRODUCT", "")
PRIVATE_CUPS = os.environ.get("CORVANTA_PRIVATE_CUPS", "")
SOURCE_DIR = pathlib.Path(os.environ.get("CORVANTA_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
ARTIFACTS = pathlib.Path(os.environ.get("CORVANTA_ARTIFACTS", tempfile.gettempdir()))


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"{what}: not within {timeout} s")


class DemoDashboard(unittest.TestCase):
    def setUp(self):
        self.processes = []
        # The private scheduler with one recording queue; it stops when its input closes.
        self.cups = subprocess.Popen([PRIVATE_CUPS, "Corvanta_Demo=recorder", "Corvanta_Receipt=recorder"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        lines = []
        for line in self.cups.stdout:
            lines.append(line.strip())
            if line.strip() == "READY":
                break
        self.assertIn("READY", lines, "the private cupsd did not start")
        self.cups_server = next(l.split("=", 1)[1] for l in lines if l.startswith("CUPS_SERVER="))
        self.recordings = pathlib.Path(next(l.split(" ", 2)[2] for l in lines if l.startswith("QUEUE Corvanta_Demo ")))
        self.receipts = pathlib.Path(next(l.split(" ", 2)[2] for l in lines if l.startswith("QUEUE Corvanta_Receipt ")))

        self.server = subprocess.Popen(["node", str(SOURCE_DIR / "tools/print-server/server.mjs"), "--port", "0"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.processes.append(self.server)
        first = self.server.stdout.readline()
        self.assertIn("server address for the page: ", first)
        self.origin = first.rsplit(" ", 1)[1].strip()

    def tearDown(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.cups.stdin.close()
        self.cups.wait(timeout=30)

    def start_agent(self, home, fragment):
        env = dict(os.environ, CUPS_SERVER=self.cups_server, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
                   XDG_STATE_HOME=f"{home}/.local/state", XDG_RUNTIME_DIR=home)
        agent = subprocess.Popen([PRODUCT, "--dashboard", f"{self.origin}/default/dashboard#{fragment}"],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.processes.append(agent)
        return agent

    def stop(self, process):
        """Ends the agent before its home folder goes: it writes caches there while it runs. Its web
        processes may still write a shader cache for a moment after it has ended, so the folder's
        removal tolerates files that appear meanwhile."""
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def test_print_a_test_receipt_reaches_the_receipt_queue_raw(self):
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
            agent = self.start_agent(home, "print-test-receipt")
            # The recording backend puts a job's argument list in place after its data.
            job = wait_until(lambda: sorted(self.receipts.glob("job-*.argv")), 90, "a job at the receipt printer")
            data = pathlib.Path(str(job[0]).replace(".argv", ".data")).read_bytes()
            # ESC @ first, the full cut (GS V 65 3) last, the text in between, nothing converted.
            self.assertTrue(data.startswith(b"\x1b@Corvanta demo store\nTest receipt\n"), data[:40])
            self.assertTrue(data.endswith(b"Thank you!\n\n\n\x1dVA\x03"), data[-20:])
            self.assertEqual(sorted(self.recordings.glob("job-*.data")), [])
            argv = pathlib.Path(job[0]).read_text().split("\n")
            self.assertEqual(argv[2], "Corvanta test receipt")
            self.assertIsNone(agent.poll(), "the agent ended early")
            self.stop(agent)

    def test_print_a_test_page_reaches_the_demo_printer(self):
        expected = urllib.request.urlopen(f"{self.origin}/files/Corvanta%20test%20page.pdf", timeout=10).read()
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
            agent = self.start_agent(home, "print-test-page")
            job = wait_until(lambda: sorted(self.recordings.glob("job-*.data")), 90, "a job at the demo printer")
            self.assertEqual(pathlib.Path(job[0]).read_bytes(), expected)

            # The operator's log holds the print as asked and as answered, with the progress
            # between, and the dashboard address without its fragment. The answer comes once the
            # job has left the queue.
            log = pathlib.Path(home, ".local/state/com.corvanta.store/logs/corvanta.log")

            def messages():
                text = log.read_text() if log.exists() else ""
                return [line.split(" ", 3)[3] for line in text.splitlines()]

            done = wait_until(lambda: [m for m in messages() if m.startswith("print done: ")], 90, "the print's answer in the log")
            # The dashboard shows that answer; the picture once it has been painted.
            time.sleep(1)
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            shot = ARTIFACTS / "demo-dashboard-after-test-page.png"
            subprocess.run(["import", "-window", "root", str(shot)], check=True, timeout=60)
            self.assertGreater(shot.stat().st_size, 0)
            self.assertIsNone(agent.poll(), "the agent ended early")
            self.stop(agent)

            asked = (f"print_pdf_bytes: printer Corvanta_Demo, document base64 text of "
                     f"{len(base64.b64encode(expected))} characters, copies 1")
            self.assertRegex(done[0], "^print done: " + re.escape(asked) +
                             r" -> Successfully printed to Corvanta_Demo \(\d+ ms\)$")
            everything = messages()
            self.assertEqual(everything[0], f"start: corvanta 1.0.0, dashboard {self.origin}/default/dashboard, page dashboard")
            self.assertIn("print asked: " + asked, everything)
            self.assertTrue(any(m.startswith("progress: CUPS accepted print job ID: ") for m in everything), everything)


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        print("SKIPPED: no DISPLAY")
        sys.exit(77)
    if os.geteuid() != 0:
        print("SKIPPED: the private cupsd needs root")
        sys.exit(77)
    unittest.main(verbosity=2)
