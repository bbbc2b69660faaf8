#!/usr/bin/env python3
"""The real window under X: corvanta-testapp against a loopback dashboard server.

Covers the bridge (answers, bytes, errors), who may call (dashboard, local page, another origin, a
cross-origin frame, plug-in commands), the opener and link interception (a stand-in xdg-open on
PATH records what it was asked to open), localStorage across a restart, the window's title and
size, exit status 0 on close, the page loaded again after its web process was killed, a second
start handing over to the running agent, every start-up failure (status 101 and its report), the
start options (--dashboard, --page, the settings file; refusals end with status 2) and the window's
menu between the dashboard and the agent page.

Needs DISPLAY (CI runs ctest under xvfb-run -a); exits 77 (skipped) without one.
"""
import ctypes
import http.server
import json
import os
import pty
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages  # noqa: E402

TESTAPP = os.environ.get("CORVANTA_TESTAPP", "")
PRODUCT = os.environ.get("CORVANTA_PRODUCT", "")
ARTIFACTS = os.environ.get("CORVANTA_ARTIFACTS", tempfile.gettempdir())
GREETING_PREFIX = "Hello, "


class DashboardServer:
    """Serves the test pages on 127.0.0.1 (the dashboard's origin) and, under the name localhost,
    the pages of "another origin"; collects the reports the pages post."""

    def __init__(self, dashboard=pages.DASHBOARD, local_cases=pages.LOCAL_CASES, port=0, dashboard_status=200):
        self.reports = {}
        self.counts = {}
        self.run = "first"
        self.condition = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, status, body, content_type="text/html; charset=utf-8"):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def fill(self, text):
                return (text.replace("{server}", server.origin).replace("{other}", server.other_origin)
                        .replace("{run}", server.run))

            def do_GET(self):
                path = self.path.split("?")[0]
                if path in ("/default/dashboard", "/shop/dashboard"):
                    self.send(dashboard_status, self.fill(dashboard))
                elif path == "/frame":
                    self.send(200, self.fill(pages.FRAME))
                elif path == "/other":
                    self.send(200, self.fill(pages.OTHER))
                elif path == "/local-cases.js":
                    self.send(200, self.fill(local_cases), "text/javascript")
                elif path == "/ping":
                    self.send(200, "pong", "text/plain")
                else:
                    self.send(404, "not found", "text/plain")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length) or b"{}")
                with server.condition:
                    server.reports[body.get("name")] = body.get("value")
                    server.counts[body.get("name")] = server.counts.get(body.get("name"), 0) + 1
                    server.condition.notify_all()
                self.send(200, "ok", "text/plain")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        port = self.httpd.server_address[1]
        self.origin = f"http://127.0.0.1:{port}"
        self.other_origin = f"http://localhost:{port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def wait_for(self, name, timeout=60, count=1):
        """The latest report `name` once `count` of them have arrived."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while self.counts.get(name, 0) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no report '{name}' number {count} within {timeout} s "
                                         f"(have {self.counts})")
                self.condition.wait(left)
            return self.reports[name]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def find_window(pid, timeout=30):
    """The X window of process `pid` titled by GTK (xdotool search by pid)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.2)
    raise AssertionError("the window did not appear")


def window_size(window_id):
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id],
                              capture_output=True, text=True).stdout
    fields = dict(line.split("=", 1) for line in geometry.split())
    return int(fields["WIDTH"]), int(fields["HEIGHT"])


def press_keys(window_id, *keys):
    """Types `keys` (xdotool's names, e.g. "alt+g", "p") into the window one after the other, as a
    user at the keyboard."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id], check=True)
    for key in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)
        time.sleep(0.5)  # a menu opened by the key must be shown before the next one


def click_at(window_id, x, y):
    """A click of the primary button at (x, y) inside the window."""
    subprocess.run(["xdotool", "mousemove", "--sync", "--window", window_id, str(x), str(y), "click", "1"], check=True)
    time.sleep(0.5)


def close_window(window_id):
    """What a window manager does when the user closes a window: send WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window_id)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window_id), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def read_terminal(fd):
    """Everything written to a pseudo-terminal whose other end has closed, with the terminal's
    "\r\n" line ends back to "\n"."""
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO once the writer is gone
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(fd)
    return b"".join(chunks).decode(errors="replace").replace("\r\n", "\n")


def read_log(home):
    """The log files of a run with XDG_STATE_HOME={home}/state: {name: text}."""
    folder = os.path.join(home, "state", "com.corvanta.store", "logs")
    if not os.path.isdir(folder):
        return {}
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            files[name] = f.read()
    return files


def log_messages(text):
    """The messages of a log file's lines, without their time stamps ("2026-12-16 11:40:02.123 +00:00 ")."""
    return [line.split(" ", 3)[3] for line in text.splitlines() if line.count(" ") >= 3]


def window_class(window_id):
    """The window's WM_CLASS as (instance, class), read with xprop."""
    out = subprocess.run(["xprop", "-id", window_id, "WM_CLASS"], capture_output=True, text=True).stdout
    names = [part.strip().strip('"') for part in out.split("=", 1)[1].split(",")]
    return tuple(names)


class App:
    """One run of a program in its own process group, with its own data folders and PATH."""

    def __init__(self, program, home, env_extra=None, args=(), terminal=False):
        os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
        env = dict(os.environ)
        env.update({
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_STATE_HOME": os.path.join(home, "state"),
            # The single-instance socket: a private one, so a test never reaches the user's agent.
            "XDG_RUNTIME_DIR": os.path.join(home, "run"),
            "XDG_OPEN_LOG": os.path.join(home, "xdg-open.log"),
            "PATH": os.path.join(home, "bin") + os.pathsep + os.environ.get("PATH", ""),
            "NO_AT_BRIDGE": "1",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        })
        env.update(env_extra or {})
        # With `terminal`, standard error is a terminal (a pseudo-terminal read back here), as when
        # an operator starts the program from a shell; otherwise a pipe, as from a desktop entry.
        self.terminal = None
        stderr = subprocess.PIPE
        if terminal:
            self.terminal, stderr = pty.openpty()
        self.process = subprocess.Popen([program, *args], env=env, stdout=subprocess.PIPE,
                                        stderr=stderr, text=True, start_new_session=True)
        if terminal:
            os.close(stderr)

    def wait(self, timeout=30):
        try:
            out, err = self.process.communicate(timeout=timeout)
        finally:
            self.kill_group()
        if self.terminal is not None:
            err = read_terminal(self.terminal)
        return self.process.returncode, out, err

    def kill_group(self):
        # WebKit's helper processes share the group; none may outlive the test.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class WindowTestCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvanta-window-")
        os.makedirs(os.path.join(self.home, "bin"))
        stand_in = os.path.join(self.home, "bin", "xdg-open")
        with open(stand_in, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$1" >> "$XDG_OPEN_LOG"\n')
        os.chmod(stand_in, 0o755)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            if app.process.poll() is None:
                app.process.kill()
                app.process.wait()
            app.kill_group()
        shutil.rmtree(self.home, ignore_errors=True)

    def wait_for_focus(self, page, timeout=30):
        """Waits until `page` of self.server reports that it has the keyboard focus."""
        deadline = time.monotonic() + timeout
        while self.server.reports.get("focus") != page:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)
        return True

    def start(self, program, env_extra=None, args=(), terminal=False):
        app = App(program, self.home, env_extra, args, terminal)
        self.apps.append(app)
        return app

    def opened(self):
        try:
            with open(os.path.join(self.home, "xdg-open.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class BridgeAndPermissions(WindowTestCase):
    def setUp(self):
        super().setUp()
        self.server = DashboardServer()

    def tearDown(self):
        super().tearDown()
        self.server.close()

    def run_app(self):
        return self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.server.origin},
                          args=("--page", "dashboard"))

    def test_window_pages_and_restart(self):
        app = self.run_app()
        dashboard = self.server.wait_for("dashboard")
        window = find_window(app.process.pid)

        with self.subTest("window title and size"):
            name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout
            self.assertEqual(name.strip(), "Corvanta")
            # The page gets the configured inner size; the menu bar above it adds to the window.
            self.assertEqual(dashboard["inner"], [800, 600])
            width, height = window_size(window)
            self.assertEqual(width, 800)
            self.assertGreater(height, 600)

        with self.subTest("the dashboard's calls are answered"):
            self.assertEqual(dashboard["bridge"], "object")
            self.assertTrue(dashboard["greet"]["ok"])
            self.assertTrue(dashboard["greet"]["value"].startswith("Hello, Ada! "), dashboard["greet"])
            self.assertEqual(dashboard["unknown"], {"ok": False, "value": "Command Greet not found"})
            self.assertEqual(dashboard["missing"], {
                "ok": False,
                "value": "invalid args `name` for command `greet`: command greet missing required key name"})
            self.assertEqual(dashboard["picker"], {"ok": True, "value": "path/to/selected/file.pdf"})
            self.assertEqual(dashboard["bytes"], {
                "ok": False,
                "value": "invalid args `pdfBase64` for command `print_pdf_bytes`: command print_pdf_bytes "
                         "expected a value for key pdfBase64 but the IPC call used a bytes payload"})
            self.assertFalse(dashboard["bytesBuffer"]["ok"])
            self.assertIn("bytes payload", dashboard["bytesBuffer"]["value"])

        with self.subTest("the dashboard may not call plug-in commands"):
            self.assertEqual(dashboard["title"], {"ok": False, "value": "Command plugin:window|title not allowed by ACL"})
            self.assertEqual(dashboard["openUrl"],
                             {"ok": False, "value": "Command plugin:opener|open_url not allowed by ACL"})
            self.assertEqual(dashboard["pathAfterBlank"], "/default/dashboard")

        with self.subTest("a cross-origin frame reaches nothing"):
            frame = self.server.wait_for("frame")
            self.assertEqual(frame, {"corvanta": "undefined", "handler": "undefined", "parentInvoke": "blocked",
                                     "parentDocument": "blocked", "answered": False})

        local = self.server.wait_for("local")
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "window.png")], check=False)
        with self.subTest("the local page"):
            self.assertEqual(local["href"], "corvanta://localhost/index.html")
            self.assertEqual(local["title"], {"ok": True, "value": "Corvanta"})
            self.assertTrue(local["greet"]["value"].startswith("Hello, Local! "))
            self.assertEqual(local["openHttps"], {"ok": True, "value": None})
            self.assertEqual(local["openFile"], {"ok": False, "value": "Not allowed to open url file:///etc/hostname"})
            self.assertEqual(local["openPath"], {"ok": False, "value": "Command plugin:opener|open_path not allowed by ACL"})
            self.assertEqual(local["fetchHttp"], {"ok": True, "value": "pong"})
            self.assertEqual(local["hrefAfterClicks"], "corvanta://localhost/index.html")

        other = self.server.wait_for("other")
        with self.subTest("a page of another origin is refused"):
            self.assertEqual(other, {
                "bridge": "object",
                "greet": {"ok": False, "value": "Command greet not allowed by ACL"},
                "list": {"ok": False, "value": "Command list_printers_local not allowed by ACL"},
                "print": {"ok": False, "value": "Command print_file not allowed by ACL"},
                "title": {"ok": False, "value": "Command plugin:window|title not allowed by ACL"},
            })

        with self.subTest("opener and link interception"):
            self.assertEqual(sorted(self.opened()), sorted([
                "https://corvanta-test.example/opened",
                "https://corvanta-test.example/blank",
                "mailto:someone@corvanta-test.example",
                "https://corvanta-test.example/nested",
            ]))

        close_window(window)
        status, _, err = app.wait()
        self.assertEqual(status, 0, err)

        # Second run: what both origins stored in localStorage is still there.
        self.server.run = "second"
        self.server.reports.clear()
        self.server.counts.clear()
        app = self.run_app()
        dashboard = self.server.wait_for("dashboard")
        local = self.server.wait_for("local")
        self.assertEqual(dashboard["stored"], "first")
        self.assertEqual(local["stored"], "first")
        close_window(find_window(app.process.pid))
        status, _, err = app.wait()
        self.assertEqual(status, 0, err)


def web_processes(session):
    """The pids of WebKit's web content processes in the process session `session`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.getsid(int(entry)) != session:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if b"WebKitWebProcess" in f.read():
                    found.append(int(entry))
        except (OSError, ProcessLookupError):
            pass
    return found


class WebProcessEnd(WindowTestCase):
    def setUp(self):
        super().setUp()
        self.server = DashboardServer(pages.RELOADED)

    def tearDown(self):
        super().tearDown()
        self.server.close()

    def test_killed_web_process_brings_the_page_back(self):
        app = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.server.origin})
        first = self.server.wait_for("load")
        self.assertTrue(first["greet"]["value"].startswith("Hello, Again! "), first)
        # The agent page's view too, so that no web process is killed while it is still starting
        # (WebKit ends the program when a web process dies before it has introduced itself).
        self.server.wait_for("local")
        window = find_window(app.process.pid)

        victims = web_processes(app.process.pid)
        self.assertTrue(victims, "no web process found")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        again = self.server.wait_for("load", count=2)
        self.assertTrue(again["greet"]["value"].startswith("Hello, Again! "), again)
        self.assertIsNone(app.process.poll(), "the program ended with its web process")

        close_window(window)
        status, _, err = app.wait()
        self.assertEqual(status, 0, err)
        self.assertIn("the web process of window main ended (crashed); the page is loaded again", err)
        ended = [m for m in log_messages(read_log(self.home)["corvanta.log"])
                 if re.fullmatch(r"window main: the web process of \S+ ended \(crashed\); the page is loaded again", m)]
        self.assertTrue(ended, "the log names the page whose web process ended")


def visible_windows(pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    return found.stdout.split()


class SingleInstance(WindowTestCase):
    NAME = "corvanta-window-test"

    def setUp(self):
        super().setUp()
        self.server = DashboardServer()
        self.guard_folder = os.path.join(self.home, "data", self.NAME + "-instance")
        self.socket_path = os.path.join(self.guard_folder, self.NAME + ".sock")

    def tearDown(self):
        super().tearDown()
        self.server.close()

    def run_app(self):
        return self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.server.origin,
                                    "CORVANTA_TEST_INSTANCE": self.NAME})

    def leave_stale_socket(self):
        """What an agent that was killed leaves behind: its socket file, with nobody listening."""
        os.makedirs(os.path.dirname(self.socket_path), mode=0o700, exist_ok=True)
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(self.socket_path)
        stale.close()
        with open(os.path.join(self.guard_folder, self.NAME + ".lock"), "w"):
            pass

    def test_a_second_start_brings_the_first_window_back_and_exits_0(self):
        for name, prepare in [("no earlier agent", None), ("the socket of a killed agent", self.leave_stale_socket)]:
            with self.subTest(name):
                self.server.reports.clear()
                self.server.counts.clear()
                if prepare:
                    prepare()
                first = self.run_app()
                self.server.wait_for("dashboard")
                window = find_window(first.process.pid)
                # Hidden, as behind other windows or minimised: presenting must map it again.
                subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
                self.assertEqual(visible_windows(first.process.pid), [])

                second = self.run_app()
                status, out, err = second.wait(timeout=20)
                self.assertEqual((status, out, err),
                                 (0, "Corvanta is already running; brought its window to the front\n", ""))
                self.assertEqual(find_window(first.process.pid, timeout=10), window)
                self.assertIsNone(first.process.poll(), "the first agent ended")
                # The second start never loaded the page.
                self.assertEqual(self.server.counts.get("dashboard"), 1)

                close_window(window)
                status, _, err = first.wait()
                self.assertEqual(status, 0, err)
                self.assertFalse(os.path.exists(self.socket_path), "the socket outlived its agent")

    def test_the_guard_lives_beside_the_web_storage_whatever_the_runtime_folder(self):
        # One start from the desktop (with $XDG_RUNTIME_DIR) and one from a shell without it share
        # the web storage, so they meet at one guard: the second hands over. A folder (or a link)
        # that another user made at the old temp-folder place changes nothing.
        temp = os.path.join(self.home, "tmp")
        squatted = os.path.join(temp, f"{self.NAME}-{os.getuid()}")
        os.makedirs(squatted)
        os.chmod(squatted, 0o777)
        env = {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.server.origin, "CORVANTA_TEST_INSTANCE": self.NAME, "TMPDIR": temp}
        app = self.start(TESTAPP, env)
        window = find_window(app.process.pid)
        self.assertTrue(os.path.exists(self.socket_path))
        self.assertEqual(os.stat(self.guard_folder).st_mode & 0o777, 0o700)
        status, out, err = self.start(TESTAPP, dict(env, XDG_RUNTIME_DIR="")).wait(timeout=60)
        self.assertEqual(status, 0, err)
        self.assertIn("already running", out)
        close_window(window)
        status, _, err = app.wait()
        self.assertEqual(status, 0, err)

        # The guard folder open to others is refused, naming it.
        os.chmod(self.guard_folder, 0o777)
        status, _, err = self.start(TESTAPP, env).wait(timeout=60)
        self.assertEqual(status, 101, err)
        self.assertIn("the single-instance check failed: " + self.guard_folder + " is not a private folder of this user", err)


class StartupFailures(WindowTestCase):
    CASES = [
        ("thread", {"CORVANTA_TEST_FAIL": "thread"}, ["unable to create thread with 8MiB stack: "]),
        ("context", {"CORVANTA_TEST_FAIL": "context"},
         ["CORVANTA_TEST_FAIL=context", "the generated application context failed during its creation"]),
        ("build", {"DISPLAY": "", "WAYLAND_DISPLAY": ""}, ["error while running the application: "]),
        ("window", {"CORVANTA_TEST_FAIL": "window"}, ["Failed to setup app: a window labelled main exists already"]),
    ]

    def test_each_failure_exits_101_with_its_report(self):
        for name, env, expected in self.CASES:
            with self.subTest(name):
                env = {"CORVANTA_TEST_DASHBOARD_ORIGIN": "http://127.0.0.1:9", **env}
                status, _, err = self.start(TESTAPP, env).wait(timeout=60)
                self.assertEqual(status, 101, err)
                for text in expected:
                    self.assertIn(text, err)

    def test_product_opens_its_window_and_exits_0_on_close(self):
        app = self.start(PRODUCT)
        window = find_window(app.process.pid)
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout
        self.assertEqual(name.strip(), "Corvanta")
        close_window(window)
        status, _, err = app.wait()
        self.assertEqual(status, 0, err)


def write_settings(home, text):
    """The per-user settings file the program reads at start ($XDG_CONFIG_HOME/com.corvanta.store)."""
    folder = os.path.join(home, "config", "com.corvanta.store")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "settings.json")
    with open(path, "w") as f:
        f.write(text)
    return path


class StartOptions(WindowTestCase):
    """The product's start options: which dashboard it shows, and what it refuses."""

    REFUSED = [
        # (case, arguments, settings file or None, text in the refusal)
        ("plain http elsewhere", ["--dashboard", "http://store.example/default/dashboard"], None,
         "Refused dashboard address 'http://store.example/default/dashboard': plain http: is accepted only on this computer"),
        ("http on a look-alike host", ["--dashboard=http://127.0.0.1.evil.example/"], None,
         "plain http: is accepted only on this computer"),
        ("file address", ["--dashboard", "file:///etc/passwd"], None, "not an absolute address with a host"),
        ("other scheme", ["--dashboard", "ftp://store.example/"], None, "the scheme ftp: is not accepted"),
        ("no address", ["--dashboard"], None, "the option --dashboard needs a value"),
        ("unknown page", ["--page", "settings"], None, "unknown page 'settings'"),
        ("unknown argument", ["--kiosk"], None, "unknown argument '--kiosk'"),
        ("plain http in the settings file", [], '{"dashboard": "http://192.168.1.20/"}',
         "settings.json: Refused dashboard address 'http://192.168.1.20/'"),
        ("settings file not JSON", [], "{not json", "settings.json: the settings file is not valid JSON"),
        ("empty settings file", [], "", "settings.json: the settings file is not valid JSON"),
    ]

    def test_bad_addresses_and_arguments_end_with_status_2_before_any_window(self):
        for name, args, settings, expected in self.REFUSED:
            with self.subTest(name):
                path = os.path.join(self.home, "config", "com.corvanta.store", "settings.json")
                if settings is None:
                    if os.path.exists(path):
                        os.remove(path)
                else:
                    write_settings(self.home, settings)
                status, out, err = self.start(PRODUCT, args=args, terminal=True).wait(timeout=30)
                self.assertEqual(status, 2, err)
                self.assertIn(expected, err)
                self.assertIn("usage: corvanta [--dashboard URL] [--page dashboard|agent]", err)
                self.assertEqual(out, "")

    def test_a_settings_file_that_is_not_a_small_regular_file_is_refused_unread(self):
        def fifo(path):
            os.mkfifo(path)

        def zero(path):
            os.symlink("/dev/zero", path)

        def large(path):
            with open(path, "w") as f:
                f.write('{"dashboard": "https://store.example/"}' + " " * (64 * 1024))

        for name, make, expected in [("FIFO", fifo, "the file is not a regular file"),
                                     ("link to /dev/zero", zero, "the file is not a regular file"),
                                     ("larger than 64 KiB", large, "the file is larger than 65536 bytes")]:
            with self.subTest(name):
                path = write_settings(self.home, "")
                os.remove(path)
                make(path)
                status, out, err = self.start(PRODUCT, terminal=True).wait(timeout=30)
                self.assertEqual(status, 2, err)
                self.assertIn("settings.json: " + expected, err)
                self.assertEqual(out, "")
                os.remove(path)

    def test_help_prints_the_usage_and_exits_0(self):
        status, out, err = self.start(PRODUCT, args=["--help"]).wait(timeout=30)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage: corvanta [--dashboard URL] [--page dashboard|agent]\n"), out)
        self.assertIn("  --version         print the version and exit\n", out)

    def test_version_prints_the_version_and_exits_0(self):
        for args in (["--version"], ["--page", "agent", "--version"]):
            with self.subTest(args=args):
                status, out, err = self.start(PRODUCT, args=args).wait(timeout=30)
                self.assertEqual((status, out, err), (0, "corvanta 1.0.0\n", ""))

    def test_diagnostics_writes_the_bundle_without_a_window_and_exits_0(self):
        state = os.path.join(self.home, "state", "com.corvanta.store")
        os.makedirs(os.path.join(state, "logs"))
        with open(os.path.join(state, "logs", "corvanta.log"), "w", encoding="utf-8") as f:
            f.write("2026-12-16 11:40:02.123 +01:00 start: corvanta 1.0.0\n")
        with open(os.path.join(state, "page-state.json"), "w", encoding="utf-8") as f:
            json.dump({"settings": {"serverUrl": "https://print.example", "printerUuid": "node-secret-7f3a",
                                    "targetPrinter": "Office"}, "recentJobs": []}, f)
        bundle = os.path.join(self.home, "bundle.zip")
        # No print server answers here: the printer list says why instead.
        env = {"CUPS_SERVER": "127.0.0.1:9"}
        status, out, err = self.start(PRODUCT, env, args=["--diagnostics", bundle]).wait(timeout=60)
        self.assertEqual((status, out, err), (0, f"Diagnostics written to {bundle}\n", ""))
        with zipfile.ZipFile(bundle) as z:
            self.assertEqual(sorted(z.namelist()), ["about.txt", "logs/corvanta.log", "page.json", "printers.json"])
            self.assertTrue(z.read("about.txt").decode().startswith("Corvanta 1.0.0 (linux)\nWeb engine: WebKitGTK "))
            self.assertEqual(json.loads(z.read("page.json"))["settings"]["printerUuid"], "…7f3a")
            self.assertIn("error", json.loads(z.read("printers.json")))
        missing = os.path.join(self.home, "no-such-folder", "bundle.zip")
        status, out, err = self.start(PRODUCT, env, args=["--diagnostics", missing]).wait(timeout=60)
        self.assertEqual((status, out), (1, ""))
        self.assertIn(f"corvanta: cannot write the zip file {missing}: ", err)

    def test_refused_start_without_a_terminal_shows_a_dialog_and_logs_the_reason(self):
        # Started from a desktop entry: standard error is a pipe nobody reads.
        app = self.start(PRODUCT, args=["--dashboard", "http://store.example/"])
        dialog = find_window(app.process.pid)
        name = subprocess.run(["xdotool", "getwindowname", dialog], capture_output=True, text=True).stdout.strip()
        self.assertEqual(name, "Corvanta")
        press_keys(dialog, "Escape")
        status, out, err = app.wait(timeout=30)
        self.assertEqual(status, 2, err)
        self.assertIn("plain http: is accepted only on this computer", err)
        messages = log_messages(read_log(self.home)["corvanta.log"])
        self.assertEqual(len(messages), 1, messages)
        self.assertTrue(messages[0].startswith("start refused: Refused dashboard address 'http://store.example/'"), messages)

    def test_loopback_dashboard_from_the_settings_file_and_the_command_line(self):
        server = DashboardServer(pages.SHOWN)
        self.addCleanup(server.close)
        write_settings(self.home, json.dumps({"dashboard": server.origin + "/default/dashboard"}))
        # The built-in dashboard is another origin: the greeting is only answered when the admission
        # rule follows the address shown.
        runs = [
            ("settings file", [], server.origin + "/default/dashboard"),
            ("command line over the settings file", ["--dashboard", server.origin + "/shop/dashboard"],
             server.origin + "/shop/dashboard"),
        ]
        for count, (name, args, expected) in enumerate(runs, start=1):
            with self.subTest(name):
                app = self.start(PRODUCT, args=args)
                shown = server.wait_for("shown", count=count)
                self.assertEqual(shown["href"], expected)
                self.assertTrue(shown["greet"]["ok"], shown)
                self.assertTrue(shown["greet"]["value"].startswith("Hello, Shown! "), shown)
                close_window(find_window(app.process.pid))
                status, _, err = app.wait()
                self.assertEqual(status, 0, err)


class AgentPage(WindowTestCase):
    """The way to the print agent page: the start option and the window's menu."""

    def setUp(self):
        super().setUp()
        self.server = DashboardServer(pages.SHOWN, pages.AGENT_CASES)

    def tearDown(self):
        super().tearDown()
        self.server.close()

    def choose(self, page, act):
        """Acts on the menu until `page` has the focus: on a loaded machine a click can come before
        the drop-down is drawn, and then lands on the page instead."""
        for _ in range(3):
            act()
            if self.wait_for_focus(page, timeout=10):
                return
        self.fail(f"the {page} page did not get the focus")

    def test_page_option_and_menu_switch_pages_without_loading_them_again(self):
        app = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.server.origin}, args=["--page", "agent"])
        first = self.server.wait_for("agent")
        self.assertEqual(first["href"], "corvanta://localhost/index.html")
        self.assertIsNone(first["stored"])
        self.assertEqual(first["saved"], "http://127.0.0.1:9")
        self.assertTrue(self.wait_for_focus("agent"), "the agent page has the focus at start")
        window = find_window(app.process.pid)

        # The dashboard's own web view is made at start, behind the agent page, with the bridge.
        shown = self.server.wait_for("shown")
        self.assertEqual(shown["href"], self.server.origin + "/default/dashboard")
        self.assertTrue(shown["greet"]["ok"], shown)

        with self.subTest("Go, Dashboard, clicked"):
            # The menu bar is 25 pixels high: "Go" at its left, its first entry just below.
            self.choose("dashboard", lambda: (click_at(window, 15, 10), click_at(window, 30, 40)))

        with self.subTest("Go, Print agent, by the keyboard while the page has the focus"):
            self.choose("agent", lambda: press_keys(window, "alt+g", "p"))

        with self.subTest("and back to the dashboard by the keyboard"):
            self.choose("dashboard", lambda: press_keys(window, "alt+g", "d"))

        # Shown again, not loaded again: each page ran its script once.
        self.assertEqual((self.server.counts.get("agent"), self.server.counts.get("shown")), (1, 1))
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "window-menu.png")], check=False)
        close_window(window)
        status, _, err = app.wait()
        self.assertEqual(status, 0, err)


class OperatorLog(WindowTestCase):
    """The log file in $XDG_STATE_HOME/com.corvanta.store/logs: start, prints and their answers,
    the end; rotation at the size limit."""

    def test_prints_start_and_end_are_logged_and_the_file_rotates(self):
        count = 40
        server = DashboardServer(pages.LOG_PRINTS.replace("{count}", str(count)))
        self.addCleanup(server.close)
        # A limit of 2000 bytes: the 80-odd lines of this run fill several files.
        app = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": server.origin, "CORVANTA_TEST_LOG_LIMIT": "2000"},
                         args=("--page", "dashboard"))
        prints = server.wait_for("prints", timeout=120)
        self.assertEqual(prints["refused"]["ok"], False)
        self.assertEqual(prints["limit"], {"ok": False, "value": "Copy count 1000 is above the limit of 999"})
        close_window(find_window(app.process.pid))
        status, _, err = app.wait()
        self.assertEqual(status, 0, err)

        files = read_log(self.home)
        self.assertEqual(sorted(files), ["corvanta.1.log", "corvanta.2.log", "corvanta.3.log", "corvanta.4.log",
                                         "corvanta.log"])
        for name, text in files.items():
            self.assertLessEqual(len(text.encode()), 2000, name)
        everything = "".join(files[name] for name in ["corvanta.4.log", "corvanta.3.log", "corvanta.2.log",
                                                       "corvanta.1.log", "corvanta.log"])
        self.assertNotIn("SECRET-7", everything)
        self.assertNotIn("#frag", everything)
        newest = log_messages(files["corvanta.log"])
        self.assertEqual(newest[-1], "end: exit status 0")
        self.assertIn("print asked: print_file: printer Office, document /srv/labels/label-39.pdf, copies 1000", newest)
        failed = [m for m in newest if m.startswith("print failed: print_file: printer Office, document /srv/labels/label-39.pdf")]
        self.assertEqual(len(failed), 1, newest)
        self.assertRegex(failed[0], r" -> Copy count 1000 is above the limit of 999 \(\d+ ms\)$")
        # The oldest lines have rotated out of the five files kept.
        self.assertFalse(any(m.startswith("start: corvanta 1.0.0") for m in log_messages(everything)))

    def test_the_first_lines_name_the_version_options_and_the_refused_print(self):
        server = DashboardServer(pages.LOG_PRINTS.replace("{count}", "1"))
        self.addCleanup(server.close)
        app = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": server.origin}, args=("--page", "dashboard"))
        server.wait_for("prints", timeout=60)
        close_window(find_window(app.process.pid))
        self.assertEqual(app.wait()[0], 0)
        messages = log_messages(read_log(self.home)["corvanta.log"])
        self.assertEqual(messages[0], "start: corvanta 1.0.0, dashboard (built-in), page dashboard")
        refused = ("print_file: printer Label Writer, document https://files.example/label.pdf, copies -1")
        self.assertEqual(messages[1], "print asked: " + refused)
        self.assertRegex(messages[2], "^print failed: " + refused.replace(".", "\\.") +
                         r" -> invalid args `copies` for command `print_file`: .* \(\d+ ms\)$")


def free_port():
    """A loopback port that nothing listens on (for now)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class UnreachableDashboard(WindowTestCase):
    """The agent's own page instead of the engine's when the dashboard cannot be loaded."""

    def unreachable_lines(self):
        files = read_log(self.home)
        return [m for m in log_messages(files.get("corvanta.log", "")) if "cannot be reached" in m]

    def test_an_unresolvable_name_shows_the_reason(self):
        app = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": "http://corvanta-dashboard.invalid"},
                         args=("--page", "dashboard"))
        lines = wait_until(self.unreachable_lines, 60, "the error page")
        self.assertTrue(lines[0].startswith("window main: the dashboard at http://corvanta-dashboard.invalid/default/dashboard "
                                            "cannot be reached: "), lines)
        self.assertNotEqual(lines[0].split("cannot be reached: ", 1)[1], "")
        window = find_window(app.process.pid)
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(2)  # for the picture only: the page has been painted
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "dashboard-unreachable.png")], check=False)
        close_window(window)
        self.assertEqual(app.wait()[0], 0)

    def test_a_refused_dashboard_loads_after_try_again_once_the_server_is_up(self):
        port = free_port()
        app = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": f"http://127.0.0.1:{port}"},
                         args=("--page", "dashboard"))
        lines = wait_until(self.unreachable_lines, 60, "the error page")
        self.assertEqual(lines[0].split(": ", 1)[0], "window main")
        self.assertIn(f"http://127.0.0.1:{port}/default/dashboard cannot be reached: ", lines[0])
        window = find_window(app.process.pid)

        # The server comes up on that port; "Try again" (the page's first button) loads it.
        server = DashboardServer(pages.SHOWN, port=port)
        self.addCleanup(server.close)
        press_keys(window, "Tab", "Return")
        shown = server.wait_for("shown", timeout=20)
        self.assertEqual(shown["href"], f"http://127.0.0.1:{port}/default/dashboard")
        self.assertTrue(shown["greet"]["ok"], shown)
        close_window(window)
        self.assertEqual(app.wait()[0], 0)

    def test_a_5xx_answer_shows_the_error_page_and_open_the_print_agent_leaves_it(self):
        server = DashboardServer(pages.SHOWN, pages.AGENT_CASES, dashboard_status=503)
        self.addCleanup(server.close)
        app = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": server.origin}, args=("--page", "dashboard"))
        lines = wait_until(self.unreachable_lines, 60, "the error page")
        self.assertTrue(lines[0].endswith("cannot be reached: the server answered 503"), lines)
        window = find_window(app.process.pid)
        press_keys(window, "Tab", "Tab", "Return")
        agent = server.wait_for("agent", timeout=20)
        self.assertEqual(agent["href"], "corvanta://localhost/index.html")
        close_window(window)
        self.assertEqual(app.wait()[0], 0)


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"{what}: not within {timeout} s")


class HelpAndSecondStart(WindowTestCase):
    """The Help menu beside Go, the window's class, and a second start that switches the page."""

    def setUp(self):
        super().setUp()
        self.server = DashboardServer(pages.SHOWN, pages.AGENT_CASES)

    def tearDown(self):
        super().tearDown()
        self.server.close()

    def test_about_names_the_version_and_the_window_class_is_the_application_id(self):
        app = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.server.origin}, args=("--page", "dashboard"))
        self.server.wait_for("shown")
        window = find_window(app.process.pid)
        self.assertEqual(window_class(window), ("com.corvanta.store", "Com.corvanta.store"))
        press_keys(window, "alt+h", "a")
        about = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^About Corvanta"],
                                                  capture_output=True, text=True).stdout.split(), 20, "the About dialog")
        title = subprocess.run(["xdotool", "getwindowname", about[-1]], capture_output=True, text=True).stdout.strip()
        self.assertEqual(title, "About Corvanta 1.0.0")
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "about.png")], check=False)
        press_keys(about[-1], "Escape")
        close_window(window)
        self.assertEqual(app.wait()[0], 0)

    def test_a_second_start_with_page_agent_switches_the_running_window(self):
        first = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.server.origin}, args=("--page", "dashboard"))
        self.server.wait_for("shown")
        window = find_window(first.process.pid)
        second = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.server.origin}, args=("--page", "agent"))
        status, out, err = second.wait(timeout=30)
        self.assertEqual((status, out, err), (0, "Corvanta is already running; brought its window to the front\n", ""))
        self.assertTrue(self.wait_for_focus("agent"), "the second start shows the agent page")
        # And back, by a third start.
        third = self.start(TESTAPP, {"CORVANTA_TEST_DASHBOARD_ORIGIN": self.server.origin}, args=("--page", "dashboard"))
        self.assertEqual(third.wait(timeout=30)[0], 0)
        self.assertTrue(self.wait_for_focus("dashboard"), "the third start shows the dashboard")
        # Shown, not loaded again: each page ran its script once.
        self.assertEqual((self.server.counts.get("agent"), self.server.counts.get("shown")), (1, 1))
        close_window(window)
        self.assertEqual(first.wait()[0], 0)
        messages = log_messages(read_log(self.home)["corvanta.log"])
        self.assertIn("a second start asked for the window, page agent", messages)


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        print("window tests skipped: no DISPLAY (run under xvfb-run -a)")
        sys.exit(77)
    if not TESTAPP or not os.path.exists(TESTAPP):
        print("CORVANTA_TESTAPP does not name the test program")
        sys.exit(1)
    unittest.main(verbosity=2)
