#!/usr/bin/env python3
"""Runs the diagnostics tests (through Wine for the Windows build), which write a bundle from
fixtures holding a printer identifier and a password, then unpacks that zip with Python's own reader
and checks every part, and that neither secret is anywhere in it.

    check_bundle.py PLATFORM [EMULATOR] TEST_PROGRAM      PLATFORM: linux or windows
"""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

PRINTER_ID = "node-4b1f0c2e-secret-ident-7f3a"
PASSWORD = "pw-Quartz-91"


def main():
    platform_name, command = sys.argv[1], sys.argv[2:]
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, CORVANTA_DIAGNOSTICS_BUNDLE="bundle.zip", CORVANTA_TEST_PRINTER_ID=PRINTER_ID,
                   CORVANTA_TEST_PASSWORD=PASSWORD)
        run = subprocess.run(command + ["--gtest_brief=1"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=300)
        sys.stdout.write(run.stdout)
        sys.stderr.write(run.stderr)
        if run.returncode != 0:
            print(f"FAIL: the diagnostics tests ended with {run.returncode}")
            return 1
        with zipfile.ZipFile(os.path.join(work, "bundle.zip")) as bundle:
            check(bundle.testzip() is None, "a member's CRC does not match")
            names = bundle.namelist()
            check(sorted(names) == sorted(["about.txt", "printers.json", "page.json", "logs/corvanta.1.log",
                                           "logs/corvanta.log"]), f"members: {names}")
            parts = {name: bundle.read(name) for name in names}

    for name, data in parts.items():
        check(PRINTER_ID.encode() not in data, f"{name} holds the full printer identifier")
        check(PASSWORD.encode() not in data, f"{name} holds the password of a web address")

    about = parts.get("about.txt", b"").decode()
    check(about.startswith("Corvanta 1.0.0 (" + platform_name + ")\n"), f"about.txt: {about!r}")
    engine = "Web engine: WebKitGTK " if platform_name == "linux" else "Web engine: WebView2"
    check(engine in about, f"about.txt has no {engine!r}: {about!r}")
    system = next((line for line in about.splitlines() if line.startswith("Operating system: ")), "")
    check(("Windows " if platform_name == "windows" else "kernel ") in system, f"operating system: {system!r}")
    check("Dashboard: https://store.example/default/dashboard\n" in about, f"dashboard in about.txt: {about!r}")

    printers = json.loads(parts.get("printers.json", b"[]"))
    check([p.get("name") for p in printers] == ["Office", "Label Writer"], f"printers: {printers}")
    if len(printers) == 2:
        check(printers[0]["status"] == "Ready" and printers[1]["status"] == "Offline", f"statuses: {printers}")
        check(printers[0].get("capabilities", {}).get("papers", [{}])[0].get("name") == "A4", f"capabilities: {printers[0]}")
        check(printers[1].get("capabilitiesError") == "Printer capabilities are not available on this print system",
              f"capabilities error: {printers[1]}")

    page = json.loads(parts.get("page.json", b"{}"))
    check(page.get("settings") == {"serverUrl": "https://print.example/base", "printerUuid": "…" + PRINTER_ID[-4:],
                                   "targetPrinter": "Office"}, f"page settings: {page.get('settings')}")
    jobs = page.get("recentJobs", [])
    check(len(jobs) == 1 and jobs[0].get("error") == "Download failed: https://files.example/a.pdf"
          and jobs[0].get("token") == "T0001", f"recent jobs: {jobs}")

    log = parts.get("logs/corvanta.log", b"").decode()
    check("start: corvanta 1.0.0" in log and "https://print.example/x\n" in log, f"logs/corvanta.log: {log!r}")
    check(parts.get("logs/corvanta.1.log", b"").endswith(b"end: exit status 0\n"), "logs/corvanta.1.log")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"the bundle's {len(parts)} parts unpacked and checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
