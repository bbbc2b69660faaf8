#!/usr/bin/env python3
"""PowerShell starts per command, and wall time with warm hosts against a PowerShell per script.

Runs corvanta-call on the PowerShell print system through the PowerShell 7 stand-in
(tests/powershell) with the print fixture, once per case with warm hosts and once with
CORVANTA_POWERSHELL_HOST=off, and checks both give the same answer. Then times a one-copy print on
the print verb route and a job followed for 13 s, host and off alternating, median of 5 each, and
reports the hosts' peak memory (RSS). Target: the host at least 2.5x faster.
"""
import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PRINTERS = [{"Name": "Office", "PrinterStatus": 0, "WorkOffline": False}]
PDF = b"%PDF-1.7 bench\n"


class Document(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/pdf")
        self.send_header("Content-Length", str(len(PDF)))
        self.end_headers()
        self.wfile.write(PDF)

    def log_message(self, *args):
        pass


class Bench:
    def __init__(self, build, source):
        self.scratch = tempfile.mkdtemp(prefix="corvanta-bench-ps-")
        self.fixture = os.path.join(self.scratch, "printers.json")
        self.starts = os.path.join(self.scratch, "starts.txt")
        self.document = os.path.join(self.scratch, "label.pdf")
        with open(self.document, "wb") as f:
            f.write(PDF)
        reader = os.path.join(self.scratch, "reader-bin")
        os.makedirs(reader)
        shutil.copy(os.path.join(build, "bench-fake-print-app"), os.path.join(reader, "SumatraPDF.exe"))
        os.makedirs(os.path.join(self.scratch, "tmp"))
        self.call_program = os.path.join(build, "bench-corvanta-call-powershell")
        self.env = dict(os.environ)
        self.env["PATH"] = os.pathsep.join([os.path.join(source, "tests/powershell"),
                                            os.path.expanduser("~/.dotnet/tools"), reader, self.env.get("PATH", "")])
        self.env.update({"CORVANTA_PRINT_FIXTURE": self.fixture, "CORVANTA_PS_STARTS": self.starts,
                         "TMPDIR": os.path.join(self.scratch, "tmp")})
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Document)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.peak_rss_kb = 0

    def set_print(self, settings):
        with open(self.fixture, "w") as f:
            json.dump({"printers": PRINTERS, "print": settings}, f)
        for suffix in (".state.json", ".log", ".lock"):
            if os.path.exists(self.fixture + suffix):
                os.remove(self.fixture + suffix)

    def watch_hosts(self, stop):
        """Peak RSS of the warm hosts: the stand-in's pwsh running the host loop."""
        while not stop.is_set():
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        if b"Unicode.GetString" not in f.read():
                            continue
                    with open(f"/proc/{pid}/status") as f:
                        for line in f:
                            if line.startswith("VmRSS:"):
                                self.peak_rss_kb = max(self.peak_rss_kb, int(line.split()[1]))
                except OSError:
                    pass
            stop.wait(0.2)

    def call(self, args, host, extra_env=None):
        if os.path.exists(self.starts):
            os.remove(self.starts)
        env = dict(self.env)
        env.update(extra_env or {})
        if not host:
            env["CORVANTA_POWERSHELL_HOST"] = "off"
        stop = threading.Event()
        watcher = threading.Thread(target=self.watch_hosts, args=(stop,))
        if host:
            watcher.start()
        started = time.monotonic()
        run = subprocess.run([self.call_program] + args, env=env, capture_output=True, text=True)
        elapsed = time.monotonic() - started
        stop.set()
        if host:
            watcher.join()
        starts = open(self.starts).read().split() if os.path.exists(self.starts) else []
        return run.stdout.strip(), starts, elapsed

    def print_file(self, copies, document=None, options=None):
        args = {"filePath": document or self.document, "printerName": "Office", "copies": copies}
        if options:
            args["options"] = options
        return ["print_file", json.dumps(args)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    bench = Bench(options.build, options.source)
    url = "http://127.0.0.1:%d/label.pdf" % bench.server.server_address[1]
    verb = {"verb": "succeed", "statuses": ["Spooling", "Printing"]}
    followed = {"verb": "succeed", "statuses": ["Printing"] * 13}
    cases = [
        ("list_printers_local", ["list_printers_local"], verb, None),
        ("get_device_status", ["get_device_status"], verb, None),
        ("one copy, print verb", bench.print_file(1), verb, None),
        ("SumatraPDF route with options", bench.print_file(1, options={"orientation": "landscape"}), verb, None),
        ("print_pdf_bytes", ["print_pdf_bytes", json.dumps({"pdfBase64": "JVBERi0xLjcK", "printerName": "Office", "copies": 1})],
         verb, None),
        ("by web address", bench.print_file(1, document=url), verb, None),
        ("2 copies, print verb", bench.print_file(2), verb, None),
        ("a job followed for 13 s", bench.print_file(1), followed, None),
        ("a job that never starts (removed at 60 s)", bench.print_file(1), {"verb": "succeed", "statuses": ["PaperOut"] * 200},
         None),
    ]
    print("PowerShell starts per command (warm hosts / CORVANTA_POWERSHELL_HOST=off):")
    same = True
    for name, args, settings, extra in cases:
        answers = []
        counts = []
        for host in (True, False):
            bench.set_print(settings)
            answer, starts, _ = bench.call(args, host, extra)
            answers.append(answer)
            counts.append(len(starts))
        same = same and answers[0] == answers[1]
        print(f"  {name:45s} {counts[0]:3d} / {counts[1]:3d}   {'same answer' if answers[0] == answers[1] else 'ANSWERS DIFFER'}: {answers[0]}")

    timings = {}
    for name, args, settings in (("one-copy verb print", bench.print_file(1), verb),
                                 ("job followed for 13 s", bench.print_file(1), followed)):
        times = {True: [], False: []}
        for _ in range(options.runs):
            for host in (True, False):  # alternating, so load changes hit both alike
                bench.set_print(settings)
                _, _, elapsed = bench.call(args, host)
                times[host].append(elapsed)
        timings[name] = (statistics.median(times[True]), statistics.median(times[False]))
    print(f"Wall time, median of {options.runs} (host / off):")
    ok = same
    for name, (host, off) in timings.items():
        ratio = off / host
        ok = ok and ratio >= 2.5
        print(f"  {name:25s} {host:6.2f} s / {off:6.2f} s   host {ratio:.2f}x faster (target: at least 2.5x)")
    print(f"Warm host memory: peak RSS {bench.peak_rss_kb / 1024:.0f} MiB per host (PowerShell 7 stand-in)")
    bench.server.shutdown()
    shutil.rmtree(bench.scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
