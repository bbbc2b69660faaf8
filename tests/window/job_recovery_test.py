#!/usr/bin/env python3
"""Nothing lost in between, in the real window: the agent page prints through a private CUPS for the
reference print server, which (1) records a job's "printing" update but drops its answer, and (2)
serves a slow document while the agent page's web process is killed in the middle of the print.
Each job must come out once and be reported done.

Needs DISPLAY, root (cupsd), Node.js and xdotool; exits 77 (skipped) without them.
"""
import os
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pages_alive_test import PRIVATE_CUPS, PrintNodeTestCase, start_tick, wait_until  # noqa: E402
from window_test import close_window, find_window, web_processes  # noqa: E402


class JobRecovery(PrintNodeTestCase):
    def finish(self, app):
        close_window(find_window(app.process.pid))
        status, _, err = app.wait()
        self.assertEqual(status, 0, err)

    def test_a_printing_update_whose_answer_was_dropped_is_sent_again_and_the_job_printed_once(self):
        app = self.start_node()
        self.dashboard.wait_for("agent")
        wait_until(lambda: "Starting cloud telemetry loop..." in self.dashboard.reports["agent"]["log"], 60, "polling")
        self.admin("script", {"route": "job-update", "answers": [{"dropAnswer": True}]})
        self.admin("jobs", {"token": "DROP1"})

        job = wait_until(lambda: (j := self.job("DROP1")) and j["state"] == "done" and j, 120, "the job reported done")
        self.assertEqual([u["status"] for u in job["updates"]], ["printing", "printing", "done"])
        log = self.dashboard.reports["agent"]["log"]
        self.assertEqual(log.count("Job DROP1: no answer to the printing update; trying again"), 1, log)
        time.sleep(6)  # a heartbeat more: nothing printed again
        self.assertEqual(len(self.printed()), 1, "printed once")
        self.finish(app)

    def test_a_print_whose_web_process_was_killed_during_a_slow_download_is_reported_done_once(self):
        app = self.start_node()
        self.dashboard.wait_for("agent")
        wait_until(lambda: "Starting cloud telemetry loop..." in self.dashboard.reports["agent"]["log"], 60, "polling")
        self.admin("jobs", {"token": "SLOW1", "file_url": f"{self.print_origin}/files/slow.pdf?delayMs=8000"})
        wait_until(lambda: (j := self.job("SLOW1")) and j["state"] == "printing", 60, "the job taken")
        time.sleep(2)  # the download is under way

        web = sorted(web_processes(app.process.pid), key=start_tick)
        self.assertEqual(len(web), 2, "one web process per page")
        os.kill(web[-1], signal.SIGKILL)
        self.dashboard.wait_for("agent-loaded", count=2)

        job = wait_until(lambda: (j := self.job("SLOW1")) and j["state"] == "done" and j, 120, "the job reported done")
        self.assertEqual([u["status"] for u in job["updates"]], ["printing", "done"])
        wait_until(lambda: "Job SLOW1 finalized." in self.dashboard.reports["agent"]["log"], 30, "the page's report")
        log = self.dashboard.reports["agent"]["log"]
        self.assertIn("Job SLOW1 was in hand when the page was reloaded; asked the agent how its print ended", log)
        self.assertEqual(len(self.printed()), 1, "printed once")
        self.finish(app)


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        print("SKIPPED: no DISPLAY")
        sys.exit(77)
    if os.geteuid() != 0 or not PRIVATE_CUPS or not shutil.which("node") or not shutil.which("xdotool"):
        print("SKIPPED: needs root (cupsd), the private CUPS helper, Node.js and xdotool")
        sys.exit(77)
    unittest.main(verbosity=2)
