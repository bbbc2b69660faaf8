#!/usr/bin/env python3
"""Both pages of the window stay alive: corvanta-testapp shows a loopback dashboard, its print agent
page polls the reference print server and prints through a private CUPS. The test switches
dashboard -> agent -> dashboard -> agent with the Go menu and checks that the heartbeats never stop,
that neither page is loaded again (the agent page's log keeps its entries), that a job queued
while the dashboard is shown is printed and reported done, and that when the agent page's web
process ends only that page is loaded again.

Needs DISPLAY, root (cupsd), Node.js and xdotool; exits 77 (skipped) without them.
"""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import (  # noqa: E402
    DashboardServer, WindowTestCase, close_window, find_window, press_keys, web_processes)

TESTAPP = os.environ.get("CORVANTA_TESTAPP", "")
PRIVATE_CUPS = os.environ.get("CORVANTA_PRIVATE_CUPS", "")
SOURCE_DIR = pathlib.Path(os.environ.get("CORVANTA_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
QUEUE = "Corvanta_Demo"
# Far above the page's five seconds, far below the 45 s a navigated-away agent page was silent.
LONGEST_SILENCE_S = 15

# The dashboard reports each load and each change of its focus (the shown page has the focus).
DASHBOARD = r"""<!doctype html><meta charset="utf-8"><title>Dashboard</title><h1>Dashboard</h1><script>
function report(name, value) {
  return fetch('{server}/report', { method: 'POST', body: JSON.stringify({ name: name, value: value }) });
}
report('dashboard-loaded', location.href);
var focused = null;
setInterval(function () {
  if (document.hasFocus() !== focused) { focused = document.hasFocus(); report('dashboard-focus', focused); }
}, 200);
</script>"""

# Loaded into the agent page by the test app's plug-in: the operator's first set-up (choose the
# printer, enter the server, save), then the page's state every half second.
AGENT = r"""
(function () {
  function report(name, value) {
    return fetch('{server}/report', { method: 'POST', body: JSON.stringify({ name: name, value: value }) });
  }
  report('agent-loaded', location.href);
  var configured = localStorage.getItem('sp_server_url') !== null;
  setInterval(function () {
    var select = document.getElementById('printer-select');
    if (!configured && select.querySelector('option[value="%QUEUE%"]')) {
      configured = true;
      select.value = '%QUEUE%';
      select.dispatchEvent(new Event('change'));
      document.getElementById('server-url').value = '%PRINT_SERVER%';
      document.getElementById('printer-uuid').value = 'node-pages';
      document.getElementById('save-settings').click();
    }
    report('agent', {
      focus: document.hasFocus(),
      status: document.getElementById('status').textContent,
      log: Array.from(document.querySelectorAll('#log .log-entry')).map(function (e) { return e.lastChild.textContent.trim(); }),
    });
  }, 500);
})();
"""


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"{what}: not within {timeout} s")


def get_json(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return json.load(answer)


class PrintNodeTestCase(WindowTestCase):
    """corvanta-testapp on a loopback dashboard, its agent page set up against the reference print
    server (self.print_origin) and printing to a private CUPS queue whose jobs land in
    self.recordings."""

    def setUp(self):
        super().setUp()
        self.cups = subprocess.Popen([PRIVATE_CUPS, f"{QUEUE}=recorder"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        lines = []
        for line in self.cups.stdout:
            lines.append(line.strip())
            if line.strip() == "READY":
                break
        self.assertIn("READY", lines, "the private cupsd did not start")
        self.cups_server = next(l.split("=", 1)[1] for l in lines if l.startswith("CUPS_SERVER="))
        self.recordings = pathlib.Path(next(l.split(" ", 2)[2] for l in lines if l.startswith(f"QUEUE {QUEUE} ")))

        self.print_server = subprocess.Popen(["node", str(SOURCE_DIR / "tools/print-server/server.mjs"), "--port", "0"],
                                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        first = self.print_server.stdout.readline()
        self.assertIn("server address for the page: ", first)
        self.print_origin = first.rsplit(" ", 1)[1].strip()
        agent = AGENT.replace("%QUEUE%", QUEUE).replace("%PRINT_SERVER%", self.print_origin)
        self.dashboard = DashboardServer(DASHBOARD, agent)

    def tearDown(self):
        super().tearDown()
        self.dashboard.close()
        self.print_server.send_signal(signal.SIGTERM)
        self.print_server.wait(timeout=10)
        self.cups.stdin.close()
        self.cups.wait(timeout=30)

    def start_node(self):
        env = {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.dashboard.origin, "CORVANTA_TEST_PRINT_SYSTEM": "product",
               "CUPS_SERVER": self.cups_server}
        return self.start(TESTAPP, env)

    def admin(self, path, body):
        request = urllib.request.Request(f"{self.print_origin}/_admin/{path}", method="POST",
                                         data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.load(answer)

    def printed(self):
        return sorted(self.recordings.glob("job-*.data"))

    def job(self, token):
        return next((j for j in get_json(f"{self.print_origin}/_admin/jobs") if j["record"]["token"] == token), None)


class BothPagesAlive(PrintNodeTestCase):

    def heartbeat_times(self):
        requests = get_json(f"{self.print_origin}/_admin/requests")
        return [r["receivedAt"] / 1000.0 for r in requests if r["method"] == "POST" and r["path"].endswith("/heartbeat")]

    def show(self, window, key, page):
        """Picks the Go menu's entry by its mnemonic and waits until that page has the focus."""
        def shown():
            if page == "agent":
                return self.dashboard.reports["agent"]["focus"]
            return self.dashboard.reports.get("dashboard-focus")

        # Again when a key came before the menu was drawn (a loaded machine).
        for _ in range(3):
            press_keys(window, "alt+g", key)
            try:
                wait_until(shown, 10, f"the {page} page shown")
                break
            except AssertionError:
                pass
        self.assertTrue(shown(), f"the {page} page shown")
        # A few heartbeats' time on each page.
        time.sleep(12)

    def test_heartbeats_and_a_job_go_on_while_the_dashboard_is_shown(self):
        app = self.start_node()
        window = find_window(app.process.pid)

        # The agent page is set up and polls while the dashboard is shown.
        self.dashboard.wait_for("dashboard-loaded")
        wait_until(lambda: len(self.heartbeat_times()) >= 2, 60, "two heartbeats")
        self.assertTrue(self.dashboard.reports.get("dashboard-focus"), "the dashboard is shown")
        self.assertFalse(self.dashboard.reports["agent"]["focus"], "the agent page is hidden")

        # A job queued while the dashboard is shown is printed and reported done.
        self.admin("jobs", {"token": "DASH1"})
        wait_until(self.printed, 90, "the job at the private printer")
        job = wait_until(lambda: next((j for j in get_json(f"{self.print_origin}/_admin/jobs") if j["state"] == "done"),
                                      None), 60, "the job reported done")
        self.assertEqual([u["status"] for u in job["updates"]], ["printing", "done"])
        self.assertTrue(self.dashboard.reports.get("dashboard-focus"), "the dashboard stayed shown")

        started = time.time()
        self.show(window, "p", "agent")
        self.show(window, "d", "dashboard")
        self.show(window, "p", "agent")
        ended = time.time()

        beats = self.heartbeat_times()
        gaps = [b - a for a, b in zip(beats, beats[1:])]
        self.assertLessEqual(max(gaps), LONGEST_SILENCE_S, f"heartbeat gaps {gaps}")
        self.assertGreaterEqual(len([b for b in beats if started <= b <= ended]), 4, beats)

        # Neither page was loaded again, and the agent page's log kept its first entries.
        self.assertEqual(self.dashboard.counts.get("dashboard-loaded"), 1)
        self.assertEqual(self.dashboard.counts.get("agent-loaded"), 1)
        state = self.dashboard.reports["agent"]
        for line in ("Configuration saved.", "Instruction received: Token DASH1", "Job DASH1 finalized."):
            self.assertIn(line, state["log"])
        self.assertEqual(state["status"], "Linked & Scanning")
        self.assertTrue(state["focus"])
        self.assertEqual(len(list(self.recordings.glob("job-*.data"))), 1, "printed once")

        # The agent page's web process (the later one) ends: that page alone is loaded again.
        web = sorted(web_processes(app.process.pid), key=start_tick)
        self.assertEqual(len(web), 2, "one web process per page")
        os.kill(web[-1], signal.SIGKILL)
        self.dashboard.wait_for("agent-loaded", count=2)
        time.sleep(2)
        self.assertEqual(self.dashboard.counts.get("dashboard-loaded"), 1)

        close_window(window)
        status, _, err = app.wait()
        self.assertEqual(status, 0, err)


def start_tick(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        print("SKIPPED: no DISPLAY")
        sys.exit(77)
    if os.geteuid() != 0 or not PRIVATE_CUPS or not shutil.which("node") or not shutil.which("xdotool"):
        print("SKIPPED: needs root (cupsd), the private CUPS helper, Node.js and xdotool")
        sys.exit(77)
    unittest.main(verbosity=2)
