"""Drives the real program from outside, as a user would, under a private X
server and through the accessibility tree (AT-SPI).

A UiSession starts, in this order: an Xvfb display, the AT-SPI bus of the
current D-Bus session (run the test under `dbus-run-session`), the stand-in
backend (sandbox/run) on free ports of 127.0.0.1, and the program with every
endpoint pointed at the backend, in a private directory (settings, log,
temporary files). Controls are found by role and name in the tree, clicked at
their on-screen extents with xdotool and typed into with `xdotool type`
(Qt 6.4 offers no editable-text interface and its "Press" action does
nothing). Screenshots of the whole display go to the output directory.
"""

import itertools
import json
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import traceback
import urllib.request

APP_NAME = "Quorbavinth Dialer"


# The root-context objects the interface may use.
CONTEXT_OBJECTS = ("app", "auth", "availability", "dialer", "call", "incoming", "micCheck", "history",
                   "analytics", "store", "netMeter", "audioDevices", "dtmf", "systemInfo", "network", "updater")


# The backend offers no newer version (the program is 1.4.2), from an update
# host on HTTPS that the program trusts (see make_update_tls): an update
# banner ("Update failed" for an http host, or an offer) that appears at an
# unforeseen moment, 8 s after start, moves the page under the pointer. A test
# that wants the offer passes its own --update-version.
UPDATE_ARGS = ["--update-version", "1.4.2"]


def make_update_tls(source_dir, d):
    """A certificate authority and a certificate for 127.0.0.1 signed by it,
    made in directory d (the updater takes its installer from an HTTPS host
    only). Returns the paths of the authority, certificate and key."""
    made = subprocess.run([os.path.join(source_dir, "scripts", "make-test-tls"), d, "2",
                           "QuorbaDialer interface-test CA"], capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        raise UiError("no certificates for the update host: " + made.stderr.strip())
    return tuple(os.path.join(d, n) for n in ("ca.pem", "server.pem", "server.key"))


class UiError(AssertionError):
    pass


def unpublished_objects(source_dir):
    """The root-context objects that the program's start-up code does not set
    (while some services are still being built)."""
    with open(os.path.join(source_dir, "app", "main.cpp"), encoding="utf-8") as f:
        published = set(re.findall(r'setContextProperty\(QStringLiteral\("(\w+)"\)', f.read()))
    return [n for n in CONTEXT_OBJECTS if n not in published]


def qml_uses(source_dir, file_name, names):
    """Which of names the module's QML file file_name refers to."""
    for root, _, files in os.walk(os.path.join(source_dir, "qml")):
        if file_name in files:
            with open(os.path.join(root, file_name), encoding="utf-8") as f:
                text = f.read()
            return [n for n in names if re.search(r"\b" + n + r"\.", text)]
    return []


# Every deadline is stretched by this factor where the program runs slower
# for its own reasons (scripts/test --sanitize sets it: under AddressSanitizer
# with whole-stack recording the program starts many times slower).
DEADLINE_SCALE = float(os.environ.get("QUORBA_TEST_DEADLINE_SCALE", "1") or "1")


def wait_for(what, predicate, timeout=20.0, interval=0.1):
    """Polls predicate until it returns something truthy; raises UiError
    naming `what` on time-out."""
    timeout *= DEADLINE_SCALE
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except UiError:
            raise
        except Exception as e:  # the tree changes under our feet
            last_error = e
        time.sleep(interval)
    raise UiError(f"timed out after {timeout:.0f} s waiting for {what}"
                  + (f" (last error: {last_error})" if last_error else ""))


def tab_moved(ui):
    """Presses Tab the first time it is asked, then says whether the focus
    has moved from where it was."""
    if getattr(ui, "tab_from", None) is None:
        ui.tab_from = ui.describe(ui.focused())
        ui.key("Tab")
        return False
    now = ui.focused()
    if now is not None and ui.describe(now) != ui.tab_from:
        ui.tab_from = None
        return True
    return False


class UiSession:
    def __init__(self, binary, source_dir, out_dir, sandbox_args=(), size=(1280, 800),
                 platform="xcb", accessibility=True, seed_phone=None, seed_settings=None, program_args=(),
                 before_program=None, program_env=None, program_uid=None):
        """platform "xcb" runs the program on a private Xvfb display,
        "offscreen" without one; accessibility=False leaves out the AT-SPI bus
        (no tree then); seed_phone starts the program signed in as that
        number (signed in at the backend first), with seed_settings (a dict)
        among its general settings; program_args are the
        program's arguments, program_env further variables of its
        environment (replacing the session's own, its temporary and runtime
        directories too); before_program(session) runs once everything but the
        program is up; program_uid runs the program (and later launches) as
        that user, its folder that user's own and its temporary directory
        shared (root's, sticky, as /tmp is)."""
        self.program_uid = program_uid
        self.more_env = dict(program_env or {})
        self.program_args = list(program_args)
        self.before_program = before_program
        self.platform = platform
        self.accessibility = accessibility
        self.seed_phone = seed_phone
        self.seed_settings = dict(seed_settings or {})
        self.binary = os.path.abspath(binary)
        self.source_dir = os.path.abspath(source_dir)
        self.out_dir = os.path.abspath(out_dir)
        self.sandbox_args = list(sandbox_args)
        self.size = size
        self.procs = []
        self.work = tempfile.mkdtemp(prefix="quorba-ui-")
        self.display = None
        self.env = {}
        self.base = None
        self.ca_file = None
        self.app = None
        self.program = None
        self.shots = []
        self.notes = []
        # When the test first took the stand-in away (its update host goes
        # with it, and comes back on another port).
        self.away_since = None

    # -- start and stop ------------------------------------------------------
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _spawn(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p

    def start(self):
        os.makedirs(self.out_dir, exist_ok=True)
        if self.accessibility and not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise UiError("no D-Bus session: run this under dbus-run-session")
        self.runtime = os.path.join(self.work, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        if self.platform == "xcb":
            self._start_xvfb()
        if self.accessibility:
            self._start_atspi()
        self._start_sandbox()
        self.program_dir = os.path.join(self.work, "program")
        for sub in ("config", "data", "tmp"):
            os.makedirs(os.path.join(self.program_dir, sub), mode=0o700)
        if self.seed_phone:
            sign_in_at_backend(self.env, os.path.join(self.program_dir, "config"), self.seed_phone,
                               self.fixed_otp(), self.seed_settings)
        if self.program_uid is not None:
            self._give_program_to(self.program_uid)
        if self.before_program:
            self.before_program(self)
        self._start_program(*self.program_args)

    def _give_program_to(self, uid):
        """The program's folder becomes the user's own (its temporary
        directory stays root's, open to all and sticky), what it reads on the
        way becomes reachable to it, and it gets a home of its own."""
        os.chmod(self.work, 0o711)
        os.makedirs(os.path.join(self.program_dir, "home"), mode=0o700, exist_ok=True)
        for root, dirs, files in os.walk(self.program_dir):
            for name in dirs + files:
                path = os.path.join(root, name)
                if path != os.path.join(self.program_dir, "tmp"):
                    os.chown(path, uid, uid)
        os.chown(self.program_dir, uid, uid)
        os.chmod(os.path.join(self.program_dir, "tmp"), 0o1777)
        tls = os.path.dirname(self.ca_file)
        os.chmod(tls, 0o711)
        os.chmod(self.ca_file, 0o644)

    def _as_program_user(self):
        uid = self.program_uid
        return {} if uid is None else {"user": uid, "group": uid, "extra_groups": []}

    def fixed_otp(self):
        args = self.sandbox_args
        return args[args.index("--otp") + 1] if "--otp" in args else None

    def _start_xvfb(self):
        # Servers started at the same moment by tests running side by side
        # can contend for one display number, and the loser exits before it
        # names one: a new server then picks the next free number.
        for attempt in range(3):
            try:
                return self._start_one_xvfb()
            except UiError:
                if attempt == 2:
                    raise

    def _start_one_xvfb(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
                     "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise UiError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def _start_atspi(self):
        # The bus launcher keeps its socket in the runtime directory (else in
        # ~/.cache/at-spi, shared by every test running at once): each run
        # gets its own.
        runtime = self.runtime
        os.environ["XDG_RUNTIME_DIR"] = runtime
        # A launcher that the session bus starts by itself (for a client that
        # asks before ours has its name) runs with the bus's environment, and
        # so with the shared socket: the bus is told of this run's directory
        # first, and the wait below only asks whether the name is owned, which
        # starts nothing.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.UpdateActivationEnvironment",
                        f"dict:string:string:XDG_RUNTIME_DIR,{runtime}"], capture_output=True, check=True)
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the accessibility bus", lambda: b"boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"], capture_output=True).stdout, timeout=10)

    def _start_sandbox(self):
        d = os.path.join(self.work, "sandbox")
        os.makedirs(d)
        env_file = os.path.join(d, "sandbox.env")
        tls = os.path.join(self.work, "tls")
        os.makedirs(tls, mode=0o700)
        self.ca_file, cert, key = make_update_tls(self.source_dir, tls)
        self.sandbox_command = [os.path.join(self.source_dir, "sandbox", "run"), "--port", "0", "--env-file",
                                env_file, "--log-file", os.path.join(d, "quorba-sandbox.log"), "--update-cert", cert,
                                "--update-key", key] + UPDATE_ARGS + self.sandbox_args
        self.sandbox_dir = d
        self._spawn_sandbox(self.sandbox_command)
        for line in open(env_file, encoding="utf-8"):
            m = re.match(r"export (\w+)=(.*)", line.strip())
            if m:
                self.env[m.group(1)] = m.group(2).strip("'\"")
        self.base = self.env["QUORBAVINTH_PELIX"]

    def _spawn_sandbox(self, command):
        d = self.sandbox_dir
        env_file = os.path.join(d, "sandbox.env")
        console_path = os.path.join(d, "console.txt")
        for path in (env_file, console_path):
            if os.path.exists(path):
                os.remove(path)
        console = open(console_path, "wb")
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONWARNINGS="ignore::DeprecationWarning")
        # A process group of its own keeps a terminal's signals away from it,
        # but it stays in the test's session: the kernel schedules a session
        # as one group, and a stand-in in a session of its own, mostly idle,
        # waited seconds for CPU on a loaded machine while it was runnable.
        self.sandbox = self._spawn(command, cwd=d, env=env, stdout=console, stderr=subprocess.DEVNULL,
                                   process_group=0)
        console.close()
        wait_for("the stand-in backend", lambda: os.path.exists(env_file) and os.path.getsize(env_file) > 0
                 and b"# sandbox ready" in open(console_path, "rb").read(), timeout=30 * DEADLINE_SCALE)

    def stop_sandbox(self):
        """Stops the stand-in backend (SIGTERM, as a server going away)."""
        if self.away_since is None:
            self.away_since = time.time()
        self.sandbox.send_signal(signal.SIGTERM)
        self.sandbox.wait(timeout=30 * DEADLINE_SCALE)

    def start_sandbox_again(self):
        """Starts the stand-in backend again on the port it had, with the
        same options (its state survives with --state-file and --secret)."""
        port = self.base.rsplit(":", 1)[1]
        command = list(self.sandbox_command)
        command[command.index("--port") + 1] = port
        self._spawn_sandbox(command)

    def program_env(self):
        d = self.program_dir
        env = dict(os.environ)
        for k in ("QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "WAYLAND_DISPLAY"):
            env.pop(k, None)
        env.update(self.env)
        env.update(QUORBAVINTH_CA_FILE=self.ca_file)
        # The runtime directory is the run's own: the program's one instance
        # lies there.
        env.update(QT_QPA_PLATFORM=self.platform, XDG_CONFIG_HOME=os.path.join(d, "config"),
                   XDG_DATA_HOME=os.path.join(d, "data"), TMPDIR=os.path.join(d, "tmp"),
                   XDG_RUNTIME_DIR=self.runtime)
        if self.display:
            env["DISPLAY"] = self.display
        if self.program_uid is not None:
            env["HOME"] = os.path.join(d, "home")
            env.pop("XDG_RUNTIME_DIR", None)
        env.update(self.more_env)
        if self.accessibility:
            env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
            # Under AddressSanitizer with whole-stack recording on every
            # allocation (scripts/test --sanitize) the program takes ~20 s to
            # answer the accessibility registry's first questions, and the
            # registry then keeps it nameless and childless for good; with
            # frame-pointer stacks it answers within seconds.
            asan = env.get("ASAN_OPTIONS", "")
            if "fast_unwind_on_malloc=0" in asan:
                env["ASAN_OPTIONS"] = asan.replace("fast_unwind_on_malloc=0", "fast_unwind_on_malloc=1")
        return env

    def start_program(self, *args):
        """Starts (or starts again) the program with args; returns its process."""
        # Its standard error (a sanitizer's report, Qt's own complaints) is
        # kept beside its log, for a failure to show.
        errors = open(os.path.join(self.program_dir, "stderr.txt"), "ab")
        self.program = self._spawn([self.binary] + list(args), cwd=self.program_dir, env=self.program_env(),
                                   stdout=subprocess.DEVNULL, stderr=errors, **self._as_program_user())
        errors.close()
        return self.program

    def _start_program(self, *args):
        self.start_program(*args)
        if not self.accessibility:
            return
        import pyatspi  # after the bus is up
        self.pyatspi = pyatspi

        def find_app():
            if self.program.poll() is not None:
                raise UiError(f"the program exited with {self.program.returncode}:\n{self.log_text()}")
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                if a is not None and a.name == APP_NAME:
                    return a
            return None
        try:
            self.app = wait_for(f'the application "{APP_NAME}" in the accessibility tree', find_app, timeout=30)
        except UiError as e:
            raise UiError(f"{e}\nthe program's log ends:\n{self.log_text()[-3000:]}") from None

    def launch_in_background(self, *args):
        """A later launch of the program with args, in the first one's
        environment, left running; returns its process (see adopt_program)."""
        errors = open(os.path.join(self.program_dir, "stderr.txt"), "ab")
        proc = self._spawn([self.binary] + list(args), cwd=self.program_dir, env=self.program_env(),
                           stdout=subprocess.DEVNULL, stderr=errors)
        errors.close()
        return proc

    def adopt_program(self, proc):
        """Takes proc, a launch that has become the running instance, as the
        program, found in the accessibility tree by its process id."""
        self.program = proc

        def find_app():
            if proc.poll() is not None:
                raise UiError(f"the program exited with {proc.returncode}:\n{self.log_text()[-3000:]}")
            desktop = self.pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                try:
                    if a is not None and a.name == APP_NAME and a.get_process_id() == proc.pid:
                        return a
                except Exception:
                    continue
            return None
        self.app = wait_for(f'the application "{APP_NAME}" of process {proc.pid} in the accessibility tree',
                            find_app, timeout=60)

    def applications(self):
        """The process ids of the applications named APP_NAME in the accessibility tree."""
        desktop = self.pyatspi.Registry.getDesktop(0)
        out = []
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.name == APP_NAME:
                    out.append(a.get_process_id())
            except Exception:
                continue
        return out

    def close_window(self, wid):
        """Asks the X window wid to close, as a window manager's close button
        does (the WM_DELETE_WINDOW message); there is no window manager here."""
        import ctypes
        import ctypes.util
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(Event)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise UiError(f"cannot open the display {self.display}")
        try:
            ev = Event()
            ev.xclient.type = 33  # ClientMessage
            ev.xclient.window = wid
            ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            ev.xclient.format = 32
            ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            ev.xclient.data[1] = 0  # CurrentTime
            if not x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev)):
                raise UiError(f"the close request to window {wid:#x} was not sent")
            x11.XFlush(dpy)
        finally:
            x11.XCloseDisplay(dpy)

    def restart_program(self, *args, between=None):
        """Ends the program as a desktop session would (SIGTERM) and starts
        it again, found anew in the accessibility tree; between(), if given,
        runs while it is not running."""
        self.program.send_signal(signal.SIGTERM)
        self.program.wait(timeout=30 * DEADLINE_SCALE)
        if between:
            between()
        self._start_program(*args)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    p.send_signal(signal.SIGTERM)
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=5)
        self.procs = []
        if os.environ.get("QUORBA_UI_KEEP") != "1":
            shutil.rmtree(self.work, ignore_errors=True)

    # -- backend and program -------------------------------------------------
    def backend_state(self):
        with urllib.request.urlopen(self.base + "/sandbox/state", timeout=10) as r:
            return json.loads(r.read())

    def otp_for(self, phone):
        digits = re.sub(r"\D", "", phone)
        return self.backend_state().get("otps", {}).get(digits)

    def after_outage(self, line):
        """Whether a line of the program's log was written once the test had
        taken the stand-in away (its time is read to the second)."""
        if self.away_since is None:
            return False
        try:
            at = time.mktime(time.strptime(line[:19], "%Y-%m-%dT%H:%M:%S"))
        except ValueError:
            return False
        return at >= int(self.away_since)

    def log_text(self):
        try:
            with open(os.path.join(self.program_dir, "quorbadialer-debug.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stderr_text(self):
        try:
            with open(os.path.join(self.program_dir, "stderr.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def backend_log_text(self):
        """The stand-in backend's log (its bridge's media sessions among it)."""
        try:
            with open(os.path.join(self.work, "sandbox", "quorba-sandbox.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def qml_warnings(self):
        """The program's QML warnings. While the program does not publish
        every root-context object yet (see unpublished_objects), warnings from
        QML files that use a missing object are listed in self.notes instead;
        every other warning counts."""
        missing = unpublished_objects(self.source_dir)
        out = []
        for line in self.log_text().splitlines():
            if "QML:" not in line:
                continue
            m = re.search(r"qrc:/qt/qml/QuorbaDialer/(\w+\.qml)", line)
            uses = qml_uses(self.source_dir, m.group(1), missing) if m and missing else []
            if uses:
                note = f"{m.group(1)} uses {', '.join(uses)}, which the program does not publish yet"
                if note not in self.notes:
                    self.notes.append(note)
                continue
            out.append(line)
        return out

    # -- the accessibility tree ----------------------------------------------
    def nodes(self):
        """Every accessible under the application, depth first."""
        out, stack = [], [self.app]
        while stack:
            n = stack.pop()
            if n is None:
                continue
            out.append(n)
            try:
                stack.extend(reversed([n.getChildAtIndex(i) for i in range(n.childCount)]))
            except Exception:
                pass
        return out

    def showing(self, node):
        s = node.getState()
        return s.contains(self.pyatspi.STATE_SHOWING) and s.contains(self.pyatspi.STATE_VISIBLE)

    def find(self, name=None, role=None, showing=True, pattern=None):
        """The showing accessibles with this exact name (or name matching the
        regular expression `pattern`) and role name ("push button", "label",
        "text", ...)."""
        found = []
        for n in self.nodes():
            try:
                if role is not None and n.getRoleName() != role:
                    continue
                if name is not None and n.name != name:
                    continue
                if pattern is not None and not re.search(pattern, n.name or ""):
                    continue
                if showing and not self.showing(n):
                    continue
                found.append(n)
            except Exception:
                continue
        return found

    def wait_node(self, name=None, role=None, pattern=None, timeout=20.0):
        try:
            return wait_for(f"{role or 'node'} {name or pattern!r} to show",
                            lambda: (self.find(name=name, role=role, pattern=pattern) or [None])[0], timeout=timeout)
        except UiError as e:
            # What the tree holds under that name, shown or not, says whether
            # the control is missing, hidden or of another role.
            seen = []
            for n in self.find(name=name, pattern=pattern, showing=False):
                try:
                    states = [s.value_nick for s in n.getState().get_states()]
                    seen.append(f"{n.getRoleName()} {n.name!r} {self.extents(n)} {states}")
                except Exception as err:
                    seen.append(f"(unreadable: {err})")
            raise UiError(f"{e}; in the tree: {seen or 'nothing by that name'}") from None

    def text_of(self, node):
        t = node.queryText()
        return t.getText(0, t.characterCount)

    def center(self, node):
        e = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        if e.width <= 0 or e.height <= 0:
            raise UiError(f"{node.name!r} has no extents")
        return e.x + e.width // 2, e.y + e.height // 2

    def extents(self, node):
        e = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def scroll_into_view(self, node, top, bottom, wheel_at, tries=40):
        """Turns the mouse wheel at wheel_at (a point inside a scrolling
        view) until node lies between the screen rows top and bottom, the
        view's visible part: a control scrolled out of a view still reports
        itself showing, and a click at it lands on whatever covers it."""
        def settled():
            # The view scrolls on after a wheel turn: wait until two
            # readings in a row agree.
            last = [None]

            def same():
                now = self.extents(node)
                if now == last[0]:
                    return now
                last[0] = now
                return None
            return wait_for(f"{node.name!r} to stop moving", same, timeout=10, interval=0.15)
        for _ in range(tries):
            _, y, _, h = settled()
            if y >= top and y + h <= bottom:
                return
            self.xdotool("mousemove", *wheel_at)
            self.xdotool("click", 5 if y + h > bottom else 4)
        raise UiError(f"{node.name!r} did not scroll into view between rows {top} and {bottom}")

    # -- the keyboard focus ----------------------------------------------------
    def focused(self):
        """The showing accessible that has the keyboard focus, or None. A
        popup reports itself focused as well as the control inside it that
        has the focus: the innermost (last in the walk) counts."""
        found = None
        for n in self.nodes():
            try:
                s = n.getState()
                if s.contains(self.pyatspi.STATE_FOCUSED) and self.showing(n):
                    found = n
            except Exception:
                continue
        return found

    def describe(self, node):
        if node is None:
            return "nothing"
        try:
            return f"{node.getRoleName()} {node.name!r}"
        except Exception as e:
            return f"(unreadable: {e})"

    def focus_window(self):
        """Gives the program's window the X keyboard focus, as a window
        manager would when it opens; key presses go to it from then on
        (without a window manager nothing does this, and only a click would)."""
        env = dict(os.environ, DISPLAY=self.display)
        found = subprocess.run(["xdotool", "search", "--name", APP_NAME], capture_output=True, text=True,
                               timeout=20, env=env).stdout.split()
        for w in found:
            # The program's unmapped helper windows refuse the focus.
            subprocess.run(["xdotool", "windowfocus", "--sync", w], capture_output=True, timeout=20, env=env)
        if not found:
            raise UiError("no window of the program to give the keyboard focus to")

    def press_and_settle(self, key, before):
        """Presses key and returns the focused accessible once the focus has
        left `before` (or stayed there for a few seconds: a key that keeps
        the focus where it is)."""
        was = self.describe(before) + str(self.extents(before) if before is not None else "")
        self.key(key)

        def moved():
            n = self.focused()
            now = self.describe(n) + str(self.extents(n) if n is not None else "")
            return n if n is not None and now != was else None
        try:
            return wait_for("the focus to move", moved, timeout=4, interval=0.05)
        except UiError:
            return self.focused()

    def tab_to(self, name=None, role=None, pattern=None, limit=60, key="Tab"):
        """Presses Tab (or `key`) until the focus is on the accessible with
        this name (or name matching `pattern`) and role; returns it. Fails,
        listing where the focus went, when `limit` presses do not get there."""
        def hit(n):
            if n is None:
                return False
            if role is not None and n.getRoleName() != role:
                return False
            if name is not None and n.name != name:
                return False
            return pattern is None or re.search(pattern, n.name or "")
        current = self.focused()
        if hit(current):
            return current
        path = []
        for _ in range(limit):
            current = self.press_and_settle(key, current)
            path.append(self.describe(current))
            if hit(current):
                return current
        raise UiError(f"{key} never reached {role or 'node'} {name or pattern!r}; the focus went: "
                      + " > ".join(path))

    def tab_sequence(self, count, key="Tab"):
        """Presses Tab `count` times and returns where the focus went each time."""
        out, current = [], self.focused()
        for _ in range(count):
            current = self.press_and_settle(key, current)
            out.append(self.describe(current))
        return out

    def checked(self, node):
        return node.getState().contains(self.pyatspi.STATE_CHECKED)

    # Roles a user operates; each needs a name.
    INTERACTIVE_ROLES = ("push button", "toggle button", "check box", "radio button", "combo box", "text",
                         "menu item", "page tab", "slider", "spin button", "list item", "password text")
    # Layers that open over the window; each needs a name too.
    LAYER_ROLES = ("dialog", "popup menu", "alert")

    def tree_problems(self):
        """What the showing accessibility tree lacks: an interactive node or
        a popup without a name, a combo box that does not tell its chosen
        item, a focusable node without a role."""
        problems = []
        for n in self.nodes():
            try:
                if not self.showing(n):
                    continue
                role = n.getRoleName()
                state = n.getState()
                if role in self.INTERACTIVE_ROLES and not (n.name or "").strip():
                    problems.append(f"{role} without a name at {self.extents(n)}")
                if role in self.LAYER_ROLES and not (n.name or "").strip():
                    problems.append(f"{role} without a name at {self.extents(n)}")
                if role == "combo box" and not (n.description or "").strip():
                    problems.append(f"combo box {n.name!r} without its chosen item")
                if state.contains(self.pyatspi.STATE_FOCUSABLE) and role in ("unknown", "invalid", "filler", ""):
                    problems.append(f"focusable {role or 'node'} {n.name!r} without a role at {self.extents(n)}")
            except Exception:
                continue
        return problems

    def check_tree(self, where):
        problems = self.tree_problems()
        if problems:
            raise UiError(f"the accessibility tree {where}: " + "; ".join(problems))

    # -- input ------------------------------------------------------------------
    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=20,
                       env=dict(os.environ, DISPLAY=self.display))

    def _xdotool_out(self, *args):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=20,
                           env=dict(os.environ, DISPLAY=self.display))
        return r.stdout.split()

    def windows_of(self, pid):
        """The X windows a process has made (by their _NET_WM_PID)."""
        return {int(w) for w in self._xdotool_out("search", "--pid", pid)}

    def focused_window(self):
        out = self._xdotool_out("getwindowfocus")
        return int(out[0]) if out else None

    def launch_again(self, *args):
        """A second launch of the program with args, in the first one's
        environment; returns its exit status (it hands over and ends)."""
        r = subprocess.run([self.binary] + list(args), cwd=self.program_dir, env=self.program_env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, **self._as_program_user())
        return r.returncode

    def take_focus_away(self):
        """Gives the keyboard focus to a window of another client (there is
        no window manager), so that the program's window is not in front.
        Before the program runs, the other window just has the focus."""
        title = f"quorba-helper-{os.getpid()}"
        helper = self._spawn(["xmessage", "-title", title, "-geometry", "-0-0", "another program"],
                             env=dict(os.environ, DISPLAY=self.display), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        wid = wait_for("the other program's window",
                       lambda: sorted(int(w) for w in self._xdotool_out("search", "--name", "^" + title + "$"))[:1],
                       timeout=20)[0]
        self.xdotool("windowfocus", wid)
        if self.program is None:
            wait_for("the other program's window to take the focus", lambda: self.focused_window() == wid,
                     timeout=20)
            return helper
        wait_for("the program's window to lose the focus",
                 lambda: self.focused_window() not in self.windows_of(self.program.pid), timeout=20)
        # The X server takes a focus request only with a time at or after
        # the last focus change, and the program asks with the time of the
        # last event it had: its window gets a property change and the
        # pointer moves over it (away from the other window, bottom right).
        for w in self._xdotool_out("search", "--onlyvisible", "--pid", self.program.pid):
            subprocess.run(["xprop", "-id", w, "-f", "QUORBA_TEST_TICK", "8s", "-set", "QUORBA_TEST_TICK", title],
                           check=True, timeout=20, env=dict(os.environ, DISPLAY=self.display))
            self.xdotool("mousemove", "--window", w, 10, 10)
            self.xdotool("mousemove", "--window", w, 12, 12)
        return helper

    # The kit clicks as a quick agent does: it moves the pointer onto a
    # control and clicks about 0.4 s after the control showed, in one place
    # (the time to see it and aim; what the window brings up by itself holds
    # a press only for its first 0.3 s, or one that comes without the
    # pointer having moved). A click that was lost would show. For a press
    # not aimed (a double-click's second half, a click where the last one
    # was) a test clicks where the pointer is (click_here).
    #
    # The control the window gives the keys to by itself holds Space and
    # Return for a second unless the agent types into it first; settle() is
    # the pause of an agent who has seen what came up before pressing
    # Space or Return on it.
    AIM = 0.4
    KEY_HOLD = 1.0

    def shown_for(self, node, seconds):
        """Returns once `node` has been seen shown, in one place, for `seconds`."""
        since, where = time.monotonic(), None

        def held():
            nonlocal since, where
            now_where = self.extents(node) if self.showing(node) else None
            if now_where != where or now_where is None:
                since, where = time.monotonic(), now_where
            return now_where is not None and time.monotonic() - since >= seconds
        wait_for(f"{node.name!r} shown for {seconds} s", held, timeout=seconds + 30, interval=0.05)

    def page_shown_at(self, page, mark, timeout=40):
        """The moment (time.monotonic()) the log names `page` shown, after
        its first `mark` characters: the first frame that shows the page,
        from which the program counts what came up under the agent's hands,
        and from which an agent who sees it aims."""
        line = f"[Display] page shown: {page}"
        wait_for(f"the {page} page on screen", lambda: line in self.log_text()[mark:], timeout=timeout,
                 interval=0.01)
        return time.monotonic()

    def settle(self):
        """The pause of an agent who has seen what the window brought up
        before pressing Space or Return on it."""
        until = time.monotonic() + self.KEY_HOLD + 0.1
        wait_for("the moment after what came up to pass", lambda: time.monotonic() >= until,
                 timeout=self.KEY_HOLD + 5, interval=0.05)

    def click(self, node):
        """An aimed click: the pointer moved onto `node` about 0.4 s after
        it showed, then a click."""
        self.shown_for(node, self.AIM)
        x, y = self.center(node)
        # Not --sync: it hangs when the pointer is already there.
        self.xdotool("mousemove", x, y)
        self.xdotool("click", 1)

    def click_here(self):
        """A click where the pointer rests, without aiming anew."""
        self.xdotool("click", 1)

    def keys_to_verify(self, phone, otp):
        """On the sign-in screen, by keys: the national part of `phone`,
        Return (sends the code), the code; returns "Verify & Sign In", which
        then has the keys."""
        self.tab_to("Phone number", "text")
        self.type_text(phone[3:])
        self.key("Return")
        self.tab_to("Code digit 1", "text")
        self.type_text(otp)
        return self.tab_to("Verify & Sign In", "push button")

    def replace_text(self, field, text, click=True):
        """Puts `text` in place of what a text field holds: clicked (or
        already given the keys), all selected and deleted, then typed."""
        if click:
            self.click(field)
        self.key("ctrl+a", "BackSpace")
        self.type_text(text)
        wait_for(f"{text!r} typed into {field.name!r}", lambda: self.text_of(field) == text)

    def type_text(self, text):
        self.xdotool("type", "--delay", 40, text)

    def key(self, *keys):
        self.xdotool("key", "--delay", 40, *keys)

    def screenshot(self, name):
        path = os.path.join(self.out_dir, name + ".png")
        xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.display], capture_output=True,
                             check=True, timeout=20).stdout
        subprocess.run(["convert", "xwd:-", path], input=xwd, check=True, timeout=30)
        self.shots.append(path)
        return path


class WindowMaps:
    """Every top-level window the X server maps from its start on, recorded
    with xev on the root window; ready once it has seen a window of its own
    making mapped (mapped again until it is seen: xev may not listen yet), so
    no map after that can be missed."""

    # The bits of a window id that name the X client that made it (the
    # server's resource-id mask).
    CLIENT_MASK = ~0x1FFFFF

    def __init__(self, ui):
        self.path = os.path.join(ui.work, f"window-maps-{time.monotonic_ns()}.txt")
        env = dict(os.environ, DISPLAY=ui.display)
        with open(self.path, "wb") as out:
            self.proc = ui._spawn(["xev", "-root", "-event", "substructure"], env=env, stdout=out,
                                  stderr=subprocess.DEVNULL)
        title = f"quorba-probe-{os.getpid()}-{time.monotonic_ns()}"
        probe = ui._spawn(["xmessage", "-title", title, "-geometry", "-0-0", "probe"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wid = wait_for("the probe window", lambda: [int(w) for w in ui._xdotool_out(
                "search", "--name", "^" + title + "$")][:1], timeout=20)[0]

            def seen():
                if wid in self.mapped():
                    return True
                ui.xdotool("windowunmap", wid)
                ui.xdotool("windowmap", wid)
                return False
            wait_for("the window recorder to see the probe mapped", seen, timeout=20, interval=0.2)
        finally:
            probe.terminate()
            probe.wait(timeout=10)

    def mapped(self):
        """The ids of the windows mapped so far, in order."""
        with open(self.path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        return [int(m.group(1), 16) for m in re.finditer(r"MapNotify event,.*?\n\s*event 0x[0-9a-f]+, window (0x[0-9a-f]+)",
                                                          text)]

    def mapped_by_client_of(self, wid):
        """The windows mapped so far by the X client that made window wid."""
        return [w for w in self.mapped() if w & self.CLIENT_MASK == wid & self.CLIENT_MASK]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


# -- signing in at the backend (as the sign-in screen would) -------------------
def _prng(seed, length):
    h, out = 2166136261, ""
    for b in seed.encode():
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    while len(out) < length:
        h ^= (h << 13) & 0xFFFFFFFF
        h ^= h >> 17
        h ^= (h << 5) & 0xFFFFFFFF
        out += f"{h:08x}"
    return out[:length]


def _solve(token, c, s, d):
    import hashlib
    out = []
    for i in range(1, c + 1):
        salt, target, n = _prng(f"{token}{i}", s), _prng(f"{token}{i}d", d), 0
        while not hashlib.sha256(f"{salt}{n}".encode()).hexdigest().startswith(target):
            n += 1
        out.append(n)
    return out


def post(url, body=None, timeout=10):
    """POSTs body as JSON and returns the JSON reply."""
    req = urllib.request.Request(url, json.dumps(body or {}).encode(), {"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return json.loads(r.read())


def get(url, timeout=10):
    """GETs url and returns its JSON reply."""
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return json.loads(r.read())


def _post(url, body):
    return post(url, body, timeout=30)


def sign_in_at_backend(env, config_dir, phone, otp=None, settings=None):
    """Signs phone in at the stand-in backend (env: its endpoint overrides)
    and writes the session into the program's settings under config_dir,
    with settings (a dict) among the general ones."""
    cap, gql, base = env["QUORBAVINTH_CAP"], env["QUORBAVINTH_GQL"], env["QUORBAVINTH_PELIX"]

    def call(name, variables):
        reply = _post(gql, {"query": f"mutation {name} {{ {name} }}", "variables": variables})
        if reply.get("errors"):
            raise UiError(f"{name}: {reply['errors'][0].get('message')}")
        return reply["data"]

    ch = _post(cap + "challenge", {})
    c = ch["challenge"]
    proof = _post(cap + "redeem", {"token": ch["token"],
                                   "solutions": _solve(ch["token"], c["c"], c["s"], c["d"])})["token"]
    call("RegisterV5", {"phone": phone, "recaptcha_token": proof})
    if otp is None:
        with urllib.request.urlopen(base + "/sandbox/state", timeout=10) as r:
            otp = json.loads(r.read())["otps"][re.sub(r"\D", "", phone)]
    device = "ui-" + os.urandom(6).hex()
    s = call("VerifyOTPV5", {"phone": phone, "otp": otp, "device_id": device})["verifyOTP_v5"]
    path = os.path.join(config_dir, "com.quorbavinth", "QuorbaDialerQt.conf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        general = "".join(f"{k}={v}\n" for k, v in (settings or {}).items())
        f.write(f"[General]\ndevice_id={device}\n{general}\n[auth]\nauth_token={s['auth_token']}\n"
                f"refresh_token={s['refresh_token']}\nid={s['id']}\nphone={phone}\n")


def instance_socket_path(ui):
    """Where the program's one instance listens: in the user's runtime
    directory, else in the temporary directory."""
    env = ui.program_env()
    runtime = env.get("XDG_RUNTIME_DIR", "")
    base = runtime if runtime.startswith("/") else env["TMPDIR"]
    uid = ui.program_uid if ui.program_uid is not None else os.getuid()
    return os.path.join(base, f"QuorbaDialerQt_singleton.lock-{uid}", "socket")


def instance_listener_pid(ui):
    """The process that listens for later launches (its peer credentials),
    reached through its directory: its path may be longer than a socket's
    address holds."""
    path = instance_socket_path(ui)
    d = os.open(os.path.dirname(path), os.O_PATH | os.O_DIRECTORY)
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(f"/proc/self/fd/{d}/{os.path.basename(path)}")
            pid, _, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                         struct.calcsize("3i")))
    finally:
        os.close(d)
    return pid


def launch_reaches_instance(ui, link, since=0, bound=2.0):
    """A "tel:" launch with link while the program runs: it hands its
    number over within bound seconds (scaled) and ends with 0."""
    handed_over = f'[App] a second launch handed over a number; waiting to dial: "{link}"'
    at = time.monotonic()
    launch = subprocess.Popen([ui.binary, "tel:" + link], cwd=ui.program_dir, env=ui.program_env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **ui._as_program_user())
    try:
        wait_for("the number handed over", lambda: handed_over in ui.log_text()[since:], timeout=30)
        took = time.monotonic() - at
        status = launch.wait(timeout=30)
    finally:
        if launch.poll() is None:
            launch.kill()
            launch.wait(timeout=10)
    print(f"the launch reached the instance in {took:.2f} s and ended with {status}")
    if status != 0:
        raise UiError(f"the launch ended with {status}")
    if took > bound * DEADLINE_SCALE:
        raise UiError(f"the launch took {took:.1f} s to reach the instance")
    if "cannot listen" in ui.log_text()[since:]:
        raise UiError("the instance could not listen")


def settings_path(ui):
    """The program's settings file (Qt's INI format) in the session's folder."""
    return os.path.join(ui.program_dir, "config", "com.quorbavinth", "QuorbaDialerQt.conf")


def ini_value(text, key):
    """The value of key in a Qt settings (INI) file: Qt quotes a string with
    special characters and escapes quotes, backslashes and control
    characters inside it."""
    m = re.search(r"^" + re.escape(key) + r"=(.*)$", text, re.M)
    if not m:
        return None
    raw = m.group(1)
    if not raw.startswith('"'):
        return raw
    out, i = [], 1
    while i < len(raw) and raw[i] != '"':
        c = raw[i]
        if c == "\\" and i + 1 < len(raw):
            n = raw[i + 1]
            if n == "x":
                j = i + 2
                while j < len(raw) and raw[j] in "0123456789abcdefABCDEF" and j < i + 6:
                    j += 1
                out.append(chr(int(raw[i + 2:j], 16)))
                i = j
                continue
            out.append({"n": "\n", "t": "\t", "r": "\r", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def call_log(ui, user_id):
    """The program's local call log of the user: the key user_id of the
    settings group "call_log"."""
    text = open(settings_path(ui), encoding="utf-8").read()
    section = re.search(r"^\[call_log\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S)
    value = ini_value(section.group(1), user_id) if section else None
    return json.loads(value) if value else []


def live_session(ui):
    """The bridge's media session that has not ended, or None."""
    return next((s for s in ui.backend_state().get("sessions", []) if not s.get("ended")), None)


def call_data(ui, call_id):
    """The call's saved data at the backend, the last value of each key."""
    last = {}
    for r in get(f"{ui.base}/sandbox/calls/{call_id}").get("call_data", []):
        last[r["key"]] = r["value"]
    return last


def place_call(ui, number):
    """Types `number` into the dialer's number field and clicks Call; returns
    the call's id once it is live."""
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.replace_text(field, number)
    ui.click(ui.wait_node("Call", "push button"))
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=40)
    ui.wait_node("LIVE", "label", timeout=60)
    return session["call_id"]


def make_installer(d):
    """A stand-in installer that only records its arguments in a file."""
    marker = os.path.join(d, "installer-ran")
    path = os.path.join(d, "installer.sh")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\necho \"$@\" > '{marker}'\n")
    return path, marker


def namespace_ice_address():
    """The address WebRTC uses in the private network namespace that
    tests/e2e/netns-run made, or None after saying why there is none."""
    ice = os.environ.get("QUORBA_E2E_ICE_ADDRESS")
    if not ice:
        why = os.environ.get("QUORBA_E2E_NETNS_ERROR", "")
        print("FAIL: no private network namespace (run under tests/e2e/netns-run)" + (f": {why}" if why else ""))
    return ice or None


def call_audio_address():
    """For a test that places a call with audio: the WebRTC address of
    namespace_ice_address(), when the private PulseAudio of scripts/test is
    there too; else None after saying what is missing."""
    ice = namespace_ice_address()
    if ice and not os.environ.get("PULSE_SERVER"):
        print("FAIL: no private PulseAudio (run under scripts/test)")
        return None
    return ice


def colours(path, box):
    """The distinct colours ("#RRGGBB") of the screenshot at path inside box
    (x, y, w, h)."""
    x, y, w, h = box
    out = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-unique-colors", "txt:-"],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    found = []
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        h = line.split()[2].lstrip("#")
        # Eight or sixteen bits a channel.
        step = len(h) // 3
        found.append("#" + "".join(h[i * step:i * step + 2] for i in range(3)).upper())
    return found


def near_colour(found, wanted, within=40):
    """Whether the colour "#RRGGBB" found lies within `within` of wanted in
    each of red, green and blue."""
    a = [int(found[i:i + 2], 16) for i in (1, 3, 5)]
    b = [int(wanted[i:i + 2], 16) for i in (1, 3, 5)]
    return all(abs(p - q) <= within for p, q in zip(a, b))


def step(text):
    """A line in the test's output that says what it does next, and when."""
    print(f"-- {time.strftime('%H:%M:%S')} {text}", flush=True)


def sessions(ui):
    """The bridge's media sessions, ended ones too."""
    return ui.backend_state().get("sessions", [])


def operations(ui, name):
    """How many requests of the operation `name` the backend has taken."""
    return sum(1 for o in ui.backend_state().get("operations", []) if o.get("operation") == name)


def run_steps(ui, table, keys):
    """From the dialer page of a signed-in session with the device's readiness
    reported, runs the steps `keys` of `table` (key: (text, body(ui))) in
    order and checks the log for QML warnings; returns the steps' texts."""
    ui.wait_node("Number", "text", timeout=40)
    ui.focus_window()
    wait_for("the device reported", lambda: ui.backend_state().get("readiness"), timeout=30)
    for key in keys:
        text, body = table[key]
        step(text)
        body(ui)
    check_no_qml_warnings(ui)
    return ", ".join(table[k][0] for k in keys)


def sign_in_by_pointer(ui, local_phone, otp):
    """On the sign-in page: the phone number typed, Send OTP, the code typed
    into the six cells and Verify & Sign In, each control clicked."""
    phone = ui.wait_node("Phone number", "text", timeout=30)
    ui.click(phone)
    ui.type_text(local_phone)
    wait_for("the typed number in the phone field", lambda: ui.text_of(phone) == local_phone)
    ui.click(ui.wait_node("Send OTP", "push button"))
    cells = [ui.wait_node(f"Code digit {i}", "text", timeout=90) for i in range(1, 7)]
    ui.click(cells[0])
    ui.type_text(otp)
    wait_for("the code in the six cells", lambda: "".join(ui.text_of(c) for c in cells) == otp)
    ui.click(ui.wait_node("Verify & Sign In", "push button"))


def check_no_qml_warnings(ui):
    warnings = ui.qml_warnings()
    if warnings:
        raise UiError("QML warnings in the program's log:\n" + "\n".join(warnings))


def run_test(name, body, *session_args, passed="", **session_kwargs):
    """Runs body(ui) in a UiSession and returns the exit code. On failure a
    screenshot named "<name>-failed" and the end of the program's log are
    kept; on success the screenshots and notes are listed."""
    try:
        with UiSession(*session_args, **session_kwargs) as ui:
            try:
                body(ui)
            except BaseException:
                try:
                    ui.screenshot(f"{name}-failed")
                except Exception:
                    pass
                print("--- program log ---\n" + ui.log_text()[-8000:])
                # What the press guard did, which a call's chatter pushes
                # out of the end of the log.
                presses = [l for l in ui.log_text().splitlines() if "[Input]" in l or "[Display] page shown" in l]
                if presses:
                    print("--- the press guard's lines ---\n" + "\n".join(presses[-60:]))
                errors = ui.stderr_text()
                if errors.strip():
                    print("--- program's standard error ---\n" + errors[-8000:])
                backend = ui.backend_log_text()
                if backend.strip():
                    print("--- stand-in backend's log ---\n" + backend[-6000:])
                raise
            # The update host is set up so that no failure banner can move
            # the page while a test clicks (see UPDATE_ARGS; a test that wants
            # an offer asks for it): what the window showed counts, but not a
            # failed check that the test's own outage of the stand-in caused.
            shown = [l for l in ui.log_text().splitlines()
                     if "[Display] update banner shown: failure" in l and not ui.after_outage(l)]
            if shown:
                raise UiError("an update banner showed during the test: " + shown[0])
            print("screenshots:\n  " + "\n  ".join(ui.shots))
            for note in ui.notes:
                print(f"note: {note}")
    except Exception:
        traceback.print_exc()
        print("FAIL")
        return 1
    print("PASS" + (f": {passed}" if passed else ""))
    return 0


# -- what the agent hears --------------------------------------------------------
def pactl(*args):
    """Runs pactl with args on the test run's audio server; its output."""
    r = subprocess.run(["pactl"] + [str(a) for a in args], capture_output=True, text=True, timeout=20)
    if r.returncode != 0:
        raise UiError(f"pactl {' '.join(map(str, args))}: " + r.stderr.strip())
    return r.stdout.strip()


def device_id_text(name):
    """A PulseAudio device name as the program's settings keep a device id."""
    return name.encode().hex()


class DeskAudio:
    """An agent's desk on the test run's audio server, of the test's own (so
    no other test's audio mixes in, and the server's defaults stay as they
    are): a plain null sink at 48000 Hz as the speaker, and as the
    microphone a source remapped from the monitor of a second null sink that
    a sine generator plays into. `settings()` points the program at both;
    `record()` listens to what the speaker plays; `hold_sink()` adds a second
    client holding the speaker at a low latency, as another program on a
    desk often does. Everything is unloaded and stopped by close()."""

    def __init__(self, tag="desk"):
        base = f"quorba_{tag}_{os.getpid()}"
        self.speaker = base + "_speaker"
        self.feed = base + "_micfeed"
        self.microphone = base + "_mic"
        self.modules = []
        self.procs = []

    def __enter__(self):
        try:
            self.load()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def load(self):
        for module in (["module-null-sink", f"sink_name={self.speaker}", "rate=48000"],
                       ["module-null-sink", f"sink_name={self.feed}", "rate=48000"],
                       ["module-sine", f"sink={self.feed}", "frequency=440"],
                       ["module-remap-source", f"source_name={self.microphone}", f"master={self.feed}.monitor"]):
            self.modules.append(pactl("load-module", *module))

    def settings(self):
        """The program's saved device choice of this desk's speaker and microphone."""
        return {"output_device_id": device_id_text(self.speaker), "input_device_id": device_id_text(self.microphone)}

    def record(self, latency_ms):
        """Starts recording the speaker's monitor (a recorder's latency is
        applied to the sink as well: 1000 leaves the sink to the streams
        played into it)."""
        rec = Recording(self.speaker + ".monitor", latency_ms)
        self.procs.append(rec)
        return rec

    def hold_sink(self, latency_ms=10):
        """A second client playing silence into the speaker at latency_ms."""
        p = subprocess.Popen(["pacat", "--playback", f"--device={self.speaker}", "--format=s16le", "--rate=48000",
                              "--channels=2", f"--latency-msec={latency_ms}", "/dev/zero"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        wait_for("the second client on the speaker", lambda: self.sink_inputs(lambda s: s.get(
            "properties", {}).get("application.process.id") == str(p.pid)), timeout=20)
        return p

    def sink_inputs(self, keep=lambda s: True):
        """The streams played into this desk's speaker (pactl's JSON)."""
        sinks = json.loads(pactl("-f", "json", "list", "sinks") or "[]")
        index = next((s["index"] for s in sinks if s["name"] == self.speaker), None)
        return [s for s in json.loads(pactl("-f", "json", "list", "sink-inputs") or "[]")
                if s.get("sink") == index and keep(s)]

    def close(self):
        for p in reversed(self.procs):
            p.kill() if isinstance(p, subprocess.Popen) else p.stop()
        for p in self.procs:
            if isinstance(p, subprocess.Popen):
                p.wait(timeout=10)
        self.procs = []
        for m in reversed(self.modules):
            try:
                pactl("unload-module", m)
            except UiError:
                pass
        self.modules = []


class PrivateAudioServer:
    """A PulseAudio daemon of the test's own (a null sink and a 440 Hz sine
    source as its defaults), for a test that changes the server's devices or
    stops the server itself, which no other test may share. `server` is its
    PULSE_SERVER address; stop() and resume() freeze and thaw the daemon
    (SIGSTOP, SIGCONT) as a server that hangs; `record()` listens to what
    its default sink plays."""

    SPEAKER = "nullsink"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quorba-ui-pulse-")
        os.chmod(self.dir, 0o700)
        self.server = f"unix:{self.dir}/native"
        self.proc = None
        self.procs = []

    def record(self, latency_ms):
        """Starts recording the default sink's monitor (see DeskAudio.record)."""
        rec = Recording(self.SPEAKER + ".monitor", latency_ms, server=self.server)
        self.procs.append(rec)
        return rec

    def pactl(self, *args):
        return subprocess.run(["pactl"] + list(args), env=dict(os.environ, PULSE_SERVER=self.server),
                              capture_output=True, text=True, timeout=20, check=True).stdout

    def __enter__(self):
        if not shutil.which("pulseaudio") or not shutil.which("pactl"):
            raise UiError("pulseaudio and pactl are needed (scripts/setup installs them)")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.dir, HOME=self.dir)
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=true",
             f"--log-target=file:{self.dir}/pulse.log",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.dir}/native",
             "-L", f"module-null-sink sink_name={self.SPEAKER}",
             "-L", "module-sine-source source_name=sinesource rate=48000 frequency=440"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the audio server", lambda: os.path.exists(f"{self.dir}/native") and self.pactl("info"), timeout=15)
        return self

    def stop(self):
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def __exit__(self, *exc):
        for rec in self.procs:
            rec.stop()
        self.procs = []
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False


# How long a speaker may stay quiet, beyond the far end's own stall, while it
# starts again after the far end stalled (see Recording.tone_heard).
RESUME_MS = 60


class Recording:
    """What a PulseAudio source plays, recorded with parec as 16-bit mono at
    RATE, each read stamped with the monotonic clock, so that a moment of the
    recording can be set beside a moment of the stand-in's (its clock is the
    same)."""

    RATE = 16000
    PIECE = RATE // 100  # samples in 10 ms

    def __init__(self, source, latency_ms, server=None):
        """Records `source` of the audio server `server` (a PULSE_SERVER
        address; by default the test run's)."""
        import threading
        self.proc = subprocess.Popen(["parec", f"--device={source}", "--format=s16le", f"--rate={self.RATE}",
                                      "--channels=1", f"--latency-msec={latency_ms}"],
                                     env=dict(os.environ, PULSE_SERVER=server) if server else None,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lock = threading.Lock()
        self.data = bytearray()
        # (samples recorded so far, when they arrived) for each read: the
        # last sample of a read was made just before it arrived. (A sink
        # that renders far ahead hands its monitor long stretches at once,
        # so the moments are taken read by read, not from the first.)
        self.reads = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for(f"parec recording {source}", lambda: len(self.pcm()) > 0, timeout=20)

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            now = time.monotonic()
            with self.lock:
                self.data += chunk
                self.reads.append((len(self.data) // 2, now))

    def pcm(self):
        with self.lock:
            return bytes(self.data)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)

    def seconds(self):
        return len(self.pcm()) / 2 / self.RATE

    def moment(self, sample):
        """When the sample at index `sample` was made (monotonic clock), from
        the arrival of the read that brought it; None before it came."""
        import bisect
        with self.lock:
            at = bisect.bisect_left(self.reads, (sample + 1,))
            if at == len(self.reads):
                return None
            end, arrived = self.reads[at]
        return arrived - (end - 1 - sample) / self.RATE

    def recorded_until(self):
        """The moment of the newest sample recorded (monotonic clock), or None."""
        with self.lock:
            return self.reads[-1][1] if self.reads else None

    def tone_pieces(self, frequency=1000.0, level=2000.0):
        """For each 10 ms piece recorded so far: whether it carries the tone
        (loud, and its zero crossings at the tone's pitch within 10 %)."""
        import array
        s = array.array("h", self.pcm())
        n = self.PIECE
        out = []
        for at in range(0, len(s) - n + 1, n):
            piece = s[at:at + n]
            rms = math.sqrt(sum(v * v for v in piece) / n)
            crossings = sum(1 for a, b in zip(piece, piece[1:]) if (a < 0) != (b < 0))
            pitch = crossings / 2 / (n / self.RATE)
            out.append(rms > level and abs(pitch - frequency) <= frequency * 0.1)
        return out

    def tone_heard(self, sent_at, frame_ms=20):
        """What was heard of a tone whose frames of frame_ms left the far end
        at the moments sent_at (monotonic): the share of its 10 ms pieces
        heard, how long after its first frames left its first sound came, and the
        longest gap between its first and last heard piece, less what the far
        end itself fell behind its pace there (a stalled far end leaves a gap
        whatever the program does; what the program adds to it counts)."""
        pieces = self.tone_pieces()
        heard = [i for i, h in enumerate(pieces) if h]
        expected = len(sent_at) * frame_ms // 10
        out = {"share": len(heard) / expected if expected else 0.0, "heard": len(heard), "expected": expected,
               "longest_gap_ms": None, "far_end_stall_ms": 0, "first_ms": None}
        if not heard:
            return out
        # How far behind its pace the far end was by each frame (its longest
        # delay so far: a frame plays no earlier than it came, nor before the
        # frames ahead of it), and how much of that it fell behind within
        # 200 ms of a frame (wide enough for the place of a gap, counted in
        # pieces heard, to be off by what a jitter buffer let go of late
        # frames).
        period = frame_ms / 1000
        behind = list(itertools.accumulate((t - k * period for k, t in enumerate(sent_at)), max))
        reach = 200 // frame_ms

        def fell_behind(at):
            return behind[min(at + reach, len(behind) - 1)] - behind[min(max(at - reach, 0), len(behind) - 1)]
        out["far_end_stall_ms"] = round(max(fell_behind(k) for k in range(len(behind))) * 1000)
        longest = run = before = 0
        gaps = []
        for h in pieces[heard[0]:heard[-1] + 1]:
            if h:
                if run:
                    # Less what the far end fell behind around the frame whose
                    # sound ends the gap (nothing of the tone is lost, so the
                    # pieces heard before it count its place).
                    own = round(fell_behind(before * 10 // frame_ms) * 1000)
                    if own >= frame_ms:
                        # Once the far end sends again, the speaker's stream
                        # plays only when it holds its pre-buffer (40 ms), and
                        # over WebRTC the jitter buffer first fills to its
                        # depth (60 ms).
                        own += RESUME_MS
                    gaps.append((before * 10, run * 10, own))
                    longest = max(longest, run * 10 - own)
                run = 0
                before += 1
            else:
                run += 1
        out["longest_gap_ms"] = max(longest, 0)
        # (where in the tone, ms; the gap, ms; what the far end fell behind there, ms)
        out["gaps"] = gaps
        # From the first frame, less what the far end fell behind over its
        # first three (a speaker may wait for them: a jitter buffer does).
        first = self.moment(heard[0] * self.PIECE)
        late = behind[min(2, len(behind) - 1)] - sent_at[0]
        out["first_ms"] = round(min(first - sent_at[0], max(first - sent_at[0] - late, 0.0)) * 1000)
        return out


def dropped_blocks(log):
    """The program's counts of received blocks dropped for a full speaker
    queue: each of its five-second lines' increase, and its end-of-call
    summaries' totals."""
    return ([int(m) for m in re.findall(r"\[Audio\] t=\d+s .*?\+dropped=(\d+)", log)],
            [int(m) for m in re.findall(r"\| playback dropped (\d+)", log)])
