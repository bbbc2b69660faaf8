#!/usr/bin/env python3
"""Memory of the print agent page over a long run of fast jobs (a benchmark, not a test).

corvanta-testapp shows a loopback dashboard; its agent page is set up against the reference print
server with a one-second heartbeat (the page's five-second timer is shortened by the script the
test app loads into it) and prints to a private CUPS queue; a job is queued every two seconds. The
resident memory (VmRSS) of the agent page's web process is read every minute. Target: under 10%
growth from the end of the warm-up (5 minutes) to the end (30 minutes).

Run from a Linux build, as root, under a display (xvfb-run -a when there is none):
    python3 bench/shell/page_memory.py --build build/linux/bin [--minutes 30] [--warmup 5]
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
from pages_alive_test import AGENT, DASHBOARD, QUEUE, start_tick  # noqa: E402
from window_test import App, DashboardServer, web_processes  # noqa: E402

# Runs before the page's own script sets its timer: five seconds become one.
FAST_HEARTBEAT = """
(function () {
  var setIntervalOf = window.setInterval.bind(window);
  window.setInterval = function (callback, delay) {
    return setIntervalOf(callback, delay === 5000 ? 1000 : delay);
  };
})();
"""


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the Linux build's bin folder")
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--warmup", type=float, default=5)
    options = parser.parse_args()

    cups = subprocess.Popen([os.path.join(options.build, "corvanta-private-cups"), f"{QUEUE}=recorder"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    lines = []
    for line in cups.stdout:
        lines.append(line.strip())
        if line.strip() == "READY":
            break
    cups_server = next(l.split("=", 1)[1] for l in lines if l.startswith("CUPS_SERVER="))
    printer = subprocess.Popen(["node", os.path.join(ROOT, "tools/print-server/server.mjs"), "--port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    origin = printer.stdout.readline().rsplit(" ", 1)[1].strip()
    # The server logs every request; nobody reads them.
    threading.Thread(target=lambda: [None for _ in printer.stdout], daemon=True).start()
    dashboard = DashboardServer(DASHBOARD, FAST_HEARTBEAT + AGENT.replace("%QUEUE%", QUEUE).replace("%PRINT_SERVER%", origin))
    home = tempfile.mkdtemp(prefix="corvanta-page-memory-")
    app = App(os.path.join(options.build, "corvanta-testapp"), home,
              {"CORVANTA_TEST_DASHBOARD_ORIGIN": dashboard.origin, "CORVANTA_TEST_PRINT_SYSTEM": "product",
               "CUPS_SERVER": cups_server})
    stop = threading.Event()

    def queue_jobs():
        number = 0
        while not stop.wait(2):
            number += 1
            request = urllib.request.Request(f"{origin}/_admin/jobs", method="POST",
                                             data=json.dumps({"token": f"M{number}"}).encode(),
                                             headers={"Content-Type": "application/json"})
            urllib.request.urlopen(request, timeout=10).read()

    try:
        dashboard.wait_for("agent", timeout=120)
        web = sorted(web_processes(app.process.pid), key=start_tick)
        agent_pid = web[-1]
        threading.Thread(target=queue_jobs, daemon=True).start()
        start = time.monotonic()
        samples = []
        while True:
            minutes = (time.monotonic() - start) / 60
            samples.append((minutes, rss_mib(agent_pid)))
            print(f"  {minutes:5.1f} min  web process {samples[-1][1]:7.1f} MiB", flush=True)
            if minutes >= options.minutes:
                break
            time.sleep(60)
        stop.set()
        jobs = json.load(urllib.request.urlopen(f"{origin}/_admin/jobs", timeout=10))
        done = sum(1 for job in jobs if job["state"] == "done")
        warm = next(rss for minutes, rss in samples if minutes >= options.warmup)
        end = samples[-1][1]
        print(f"agent page's web process: {samples[0][1]:.1f} MiB at the start, {warm:.1f} MiB after "
              f"{options.warmup:g} min, {end:.1f} MiB after {samples[-1][0]:.1f} min; {done} of {len(jobs)} jobs done")
        print(f"growth after the warm-up: {100 * (end - warm) / warm:+.1f}% (target: under 10%)")
    finally:
        stop.set()
        app.process.send_signal(signal.SIGTERM)
        app.wait(timeout=30)
        dashboard.close()
        printer.send_signal(signal.SIGTERM)
        printer.wait(timeout=10)
        cups.stdin.close()
        cups.wait(timeout=30)


if __name__ == "__main__":
    main()
