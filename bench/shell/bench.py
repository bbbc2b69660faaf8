#!/usr/bin/env python3
"""Shell benchmarks, ratios taken in one run on one display:

  launch   start of the process to the dashboard's load event, the agent against a minimal
           WebKitGTK window program (target: at most 1.1x), median of alternating runs
  bridge   round trip of `greet` from the dashboard page (target: median under 2 ms), and its
           99th percentile while eight print-like tasks sleep in the worker pool (target: under 5 ms).
           Page timers have 1 ms resolution: the median is taken over batches of 20 calls, the
           percentiles over single calls (so they are whole milliseconds).
  memory   what the window's second web view (the print agent page, kept alive behind the
           dashboard) costs: the proportional set size (PSS) and the private memory (USS) of the
           web process that serves it, and the PSS of all the agent's processes together, once
           both pages have loaded.
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "window"))
from window_test import App, close_window, find_window  # noqa: E402
import http.server  # noqa: E402

LAUNCH_PAGE = """<!doctype html><title>bench</title><script>
addEventListener('load', function () { fetch('/loaded', { method: 'POST', body: '' }); });
</script>"""

BRIDGE_PAGE = """<!doctype html><title>bench</title><script>
// WebKit rounds performance.now() to whole milliseconds, so each call's time is only good for
// the tail; the median comes from batches of 20 calls (their mean per call).
async function rounds(n) {
  var times = [], batches = [];
  for (var b = 0; b < n / 20; b++) {
    var batchStart = performance.now();
    for (var i = 0; i < 20; i++) {
      var start = performance.now();
      await window.corvanta.invoke('greet', { name: 'bench' });
      times.push(performance.now() - start);
    }
    batches.push((performance.now() - batchStart) / 20);
  }
  return { calls: times, batches: batches };
}
addEventListener('load', async function () {
  await rounds(50);  // warm-up
  var idle = await rounds(%ROUNDS%);
  var prints = [];
  for (var i = 0; i < 8; i++) prints.push(window.corvanta.invoke('test_sleep', { ms: 60000 }));
  var busy = await rounds(%ROUNDS%);
  await fetch('/bridge', { method: 'POST', body: JSON.stringify({ idle: idle, busy: busy }) });
});
</script>"""


# Loaded into the print agent page by the test app's plug-in: says that the page has loaded.
AGENT_LOADED_SCRIPT = "fetch('%ORIGIN%/agent-loaded', { method: 'POST', body: '' });"


class Server:
    def __init__(self, page, scripts=None):
        self.events = {}
        self.condition = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                script = (scripts or {}).get(self.path)
                data = (script if script is not None else page).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/javascript" if script is not None else "text/html")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with outer.condition:
                    outer.events[self.path] = (time.monotonic(), body)
                    outer.condition.notify_all()
                self.send_response(204)
                self.end_headers()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait(self, path, timeout=120):
        deadline = time.monotonic() + timeout
        with self.condition:
            while path not in self.events:
                if not self.condition.wait(max(0.0, deadline - time.monotonic())) and time.monotonic() > deadline:
                    raise RuntimeError("no %s within %d s" % (path, timeout))
            return self.events.pop(path)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def memory_kib(pid, fields=("Pss",)):
    """The sum of `fields` of /proc/PID/smaps_rollup in KiB (0 when the process has gone): "Pss" for
    the proportional set size, "Private_Clean" and "Private_Dirty" for what it alone holds (USS)."""
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in fields:
                    total += int(rest.split()[0])
    except OSError:
        pass
    return total


def pss_kib(pid):
    return memory_kib(pid)


def uss_kib(pid):
    return memory_kib(pid, ("Private_Clean", "Private_Dirty"))


def group_processes(pgid):
    """(pid, name, start tick) of every process in process group `pgid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == pgid:
            found.append((int(entry), name, int(fields[19])))
    return found


def second_view_memory(agent, home):
    """Starts the agent on a dashboard, waits until its agent page has loaded too and measures."""
    # The script names the server's own address, known once it listens.
    scripts = {}
    server = Server(LAUNCH_PAGE, scripts)
    scripts["/local-cases.js"] = AGENT_LOADED_SCRIPT.replace("%ORIGIN%", server.origin)
    app = App(agent, home, {"CORVANTA_TEST_DASHBOARD_ORIGIN": server.origin})
    server.wait("/loaded")
    server.wait("/agent-loaded")
    time.sleep(5)  # both pages idle
    processes = group_processes(app.process.pid)
    web = sorted((p for p in processes if p[1].startswith("WebKitWebProces")), key=lambda p: p[2])
    result = {
        "web_processes": len(web),
        "agent_view_web_process_pss_mib": pss_kib(web[-1][0]) / 1024 if len(web) >= 2 else float("nan"),
        "agent_view_web_process_uss_mib": uss_kib(web[-1][0]) / 1024 if len(web) >= 2 else float("nan"),
        "dashboard_web_process_pss_mib": pss_kib(web[0][0]) / 1024 if web else float("nan"),
        "all_processes_pss_mib": sum(pss_kib(p[0]) for p in processes) / 1024,
    }
    close_window(find_window(app.process.pid))
    app.wait()
    server.httpd.shutdown()
    return result


def one_launch(program, args, server, home, env):
    start = time.monotonic()
    app = App(program, home, env, args)
    loaded, _ = server.wait("/loaded")
    elapsed = loaded - start
    close_window(find_window(app.process.pid))
    app.wait()
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the bench build's bin/ folder")
    parser.add_argument("--launches", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=500)
    options = parser.parse_args()
    options.build = os.path.abspath(options.build)
    agent = os.path.join(options.build, "corvanta-bench-app")
    minimal = os.path.join(options.build, "minimal-webkit-window")
    results = {}

    with tempfile.TemporaryDirectory(prefix="corvanta-bench-") as home:
        os.makedirs(os.path.join(home, "bin"))
        server = Server(LAUNCH_PAGE)
        env = {"CORVANTA_TEST_DASHBOARD_ORIGIN": server.origin}
        ours, theirs = [], []
        one_launch(minimal, [server.origin + "/default/dashboard"], server, home, env)  # warm caches
        for i in range(options.launches):
            # Alternate which program goes first, so neither always follows the other's shutdown.
            runs = [(theirs, minimal, [server.origin + "/default/dashboard"]), (ours, agent, [])]
            for into, program, args in (runs if i % 2 == 0 else runs[::-1]):
                into.append(one_launch(program, args, server, home, env))
        server.httpd.shutdown()
        results["launch_agent_ms"] = statistics.median(ours) * 1000
        results["launch_minimal_ms"] = statistics.median(theirs) * 1000
        results["launch_ratio"] = statistics.median(ours) / statistics.median(theirs)

        server = Server(BRIDGE_PAGE.replace("%ROUNDS%", str(options.rounds)))
        app = App(agent, home, {"CORVANTA_TEST_DASHBOARD_ORIGIN": server.origin})
        _, body = server.wait("/bridge")
        close_window(find_window(app.process.pid))
        app.wait()
        times = json.loads(body)
        results["greet_median_ms"] = statistics.median(times["idle"]["batches"])
        results["greet_p99_ms"] = percentile(times["idle"]["calls"], 99)
        results["greet_median_with_8_prints_ms"] = statistics.median(times["busy"]["batches"])
        results["greet_p99_with_8_prints_ms"] = percentile(times["busy"]["calls"], 99)

        results.update(second_view_memory(agent, home))

    targets = [("launch_ratio", 1.1), ("greet_median_ms", 2.0), ("greet_p99_with_8_prints_ms", 5.0)]
    for key, value in results.items():
        target = dict(targets).get(key)
        verdict = "" if target is None else ("  (target <= %g: %s)" % (target, "met" if value <= target else "MISSED"))
        print("%-28s %10.3f%s" % (key, value, verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main())
