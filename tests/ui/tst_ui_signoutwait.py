"""Signing out or quitting while the call is not settled, through the real
program under Xvfb against the stand-in backend, read through the
accessibility tree (AT-SPI), with keys and clicks from xdotool.

late: the backend takes the call's creation and names the call only 8 s
   after the agent confirmed Sign out. At once the window says "Signing
   out…" and "Ending the call…", and the settings file holds no session
   tokens any more. No logout goes before the call is named; then the call
   is hung up by the agent who placed it (nothing refused), the logout
   follows the hang-up's answer, the call is in the agent's call log as
   not answered, and the sign-in screen comes.
silent: in a live call the network starts taking requests and never
   answering; Sign out shows "Signing out…" at once and the sign-in screen
   comes within the sign-out's stated bound (10 s), the logout asked for.
quitcreating: the program is told to quit (SIGTERM) while the backend has
   not yet named the call (it does 3 s later): its window goes at once, the
   program waits for the call's name, hangs the call up as the agent,
   records it and ends;
   started again, the agent is still signed in.
quitwait: the program is told to quit (SIGTERM) one moment into a
   sign-out's wait for the call's name (named 3 s after the quit): the
   call, once named, is hung up
   and recorded, the logout follows, the settings file holds no session,
   and started again the program asks for a sign-in.
quitlaunch: the program is told to quit (SIGTERM) while the backend has not
   yet named the call, and one second into the quit's wait it is launched
   again with a "tel:" link (the backend names the call 3 s after the quit).
   The quitting instance takes no hand-over: its window never shows again,
   it hangs the call up as the agent, records it and ends; the launch does
   not end meanwhile but waits, then starts as the instance with the link's
   number in its number field, the only instance that runs.
closelaunch: the same with the window closed instead of the signal.
quitlaunchtwice: the same with two launches at once (a double-click on a
   link, each with a number of its own): once the quitting instance has
   ended, exactly one of them runs as the instance, and the other hands its
   number over to it as to any running instance and ends; the instance's
   dialer holds that number.

reach: a "tel:" launch while the program runs reaches it within 2 s and
   ends with 0.

Where the program's one instance lies may be made harder first
(--place foreigntmp: another user's directory stands at the instance's name
in the temporary directory, the runtime directory set; --place longpaths:
the temporary and runtime directories are each 90 characters long).

After the paths the arguments may give --place and name the steps to run
(late, silent, quitcreating, quitwait, quitlaunch, closelaunch,
quitlaunchtwice, reach), all but reach by default. Runs inside a private
network namespace (tests/e2e/netns-run), where WebRTC has a non-loopback
address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_signoutwait.py BINARY SOURCE_DIR OUT_DIR
        [--place foreigntmp|longpaths] [STEP...]
"""

import os
import re
import signal
import sys
import time

import uikit
from uikit import UiError, call_log, get, ini_value, live_session, post, settings_path, step, wait_for

AGENT_PHONE = "+919811199900"
OTP = "123456"
NUMBERS = {"late": "9800099301", "silent": "9800099302", "quitcreating": "9800099303", "quitwait": "9800099304",
           "quitlaunch": "9800099305", "closelaunch": "9800099306", "quitlaunchtwice": "9800099307"}
STEPS = ("late", "silent", "quitcreating", "quitwait", "quitlaunch", "closelaunch", "quitlaunchtwice")
OTHER_STEPS = ("reach",)
# The link of a launch while the program runs.
REACH_LINK = "+919822233388"
# Another user, and the length of each of the long directories.
OTHER_UID = 65534
LONG_PATH = 90
# The "tel:" links of the launches during the quit, launched together.
LINKS = {"quitlaunch": ("+919822233344",), "closelaunch": ("+919822233355",),
         "quitlaunchtwice": ("+919822233366", "+919822233377")}
LAUNCH_REFUSED = "[App] a launch came while quitting; it tries again once this instance has ended"
LAUNCH_WAITS = "[App] the running instance is quitting; this launch waits for it to end"
LAUNCH_STARTS = "[App] this launch starts as the instance"
HANDED_OVER = "[App] a second launch handed over a number"
SIGNING_OUT = "Signing out…"
ENDING = "Ending the call…"
LATE_SECONDS = 8          # the backend names the call this long after the sign-out
QUIT_ANSWER_SECONDS = 3   # ... and this long after a quit
SIGN_OUT_BOUND = 10       # the sign-out's stated bound once the call is settled
LOGOUT_GIVEN_UP = "[Auth] logout not answered within 5000 ms"
QUIT_WAITS = "[App] quitting waits for the backend to name the call being created"


def user_id_of(ui):
    text = open(settings_path(ui), encoding="utf-8").read()
    return re.search(r"^id=(.+)$", text, re.M).group(1).strip()


def stored_session(ui):
    """The session tokens the settings file holds (None for each it lacks)."""
    text = open(settings_path(ui), encoding="utf-8").read()
    section = re.search(r"^\[auth\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S)
    body = section.group(1) if section else ""
    return ini_value(body, "auth_token"), ini_value(body, "refresh_token")


def operations(ui, name, user=None, after=0):
    return [o for o in ui.backend_state().get("operations", [])
            if o.get("operation") == name and o.get("seq", 0) > after and (user is None or o.get("user") == user)]


def last_seq(ui):
    s = ui.backend_state()
    seqs = [x.get("seq", 0) for key in ("operations", "refused", "report_log", "unanswered") for x in s.get(key, [])]
    return max(seqs, default=0)


def dial_held(ui, number):
    """Calls number from the dialer page; returns once the backend has taken
    the call's creation (its answer held until the test releases it)."""
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.replace_text(field, number)
    made = len(operations(ui, "MakeDirectCall"))
    ui.click(ui.wait_node("Call", "push button"))
    wait_for("the call's creation at the backend (its answer held)",
             lambda: len(operations(ui, "MakeDirectCall")) > made, timeout=30)


def release_creation(ui):
    """The held answer of the call's creation, sent now; returns the call's id."""
    released = post(f"{ui.base}/sandbox/answers/release").get("released", [])
    call_id = next((r["QuorbavinthCreateDirectCall"]["call_id"] for r in released
                    if "QuorbavinthCreateDirectCall" in r), None)
    if not call_id:
        raise UiError(f"no held call creation to release: {released}")
    return call_id


def place_call(ui, number):
    """A call to number that the customer answers; returns its id."""
    dial_held(ui, number)
    release_creation(ui)
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=40)
    ui.wait_node("LIVE", "label", timeout=60)
    return session["call_id"]


def confirm_sign_out(ui, number):
    """Sign out on the profile page, the question naming the call, confirmed."""
    ui.click(ui.wait_node(AGENT_PHONE, "push button"))
    ui.click(ui.wait_node("Sign out", "push button", timeout=20))
    dialog = ui.wait_node("Sign out?", "dialog", timeout=20)
    ui.wait_node(pattern=r"^The call with \+?(91)?" + number + r" will end\.$", role="label", timeout=20)
    x, y, w, h = ui.extents(dialog)

    def inside(n):
        nx, ny, nw, nh = ui.extents(n)
        return x <= nx and y <= ny and nx + nw <= x + w and ny + nh <= y + h
    confirm = wait_for("the question's Sign out button",
                       lambda: next((n for n in ui.find("Sign out", "push button") if inside(n)), None), timeout=20)
    ui.click(confirm)


def signing_out_shown(ui):
    """The window says at once that it signs out; the settings file has
    forgotten the session's tokens."""
    ui.wait_node(SIGNING_OUT, "label", timeout=5)
    wait_for("the session's tokens gone from the settings file", lambda: stored_session(ui) == (None, None),
             timeout=5)


def hung_up_as_the_agent(ui, call_id, user_id, mark):
    """The call was hung up by the agent who placed it, the logout after the
    answer to that, nothing refused; the call is in the call log."""
    logout = wait_for("the logout", lambda: (operations(ui, "Logout", after=mark) or [None])[0], timeout=30)
    hangups = [o for o in operations(ui, "HangUpCall", user_id, after=mark) if o.get("client_id") == user_id]
    if not hangups:
        raise UiError(f"no HangUpCall from the agent: {operations(ui, 'HangUpCall', after=mark)}")
    if any(o.get("answered_seq", 1 << 60) > logout["seq"] for o in hangups):
        raise UiError(f"the logout (#{logout['seq']}) went before the hang-up's answer: {hangups}")
    refused = [r for r in ui.backend_state().get("refused", []) if r.get("seq", 0) > mark]
    if refused:
        raise UiError(f"requests refused at the sign-out: {refused}")
    call = get(f"{ui.base}/sandbox/calls/{call_id}")
    if call.get("call_status") != "cancelled":
        raise UiError(f"the call was not hung up: {call.get('call_status')}")
    entry = wait_for("the call in the agent's call log",
                     lambda: next((e for e in call_log(ui, user_id) if e.get("id") == call_id), None), timeout=20)
    if entry.get("answered") or entry.get("status") != "no-answer":
        raise UiError(f"the call-log entry is wrong: {entry}")


def settled_by_the_quit(ui, call_id, user_id, mark):
    """The quitting program hung the call up as the agent, answered before it
    ended, and recorded it in the agent's call log."""
    hangups = [o for o in operations(ui, "HangUpCall", user_id, after=mark) if o.get("client_id") == user_id]
    if not hangups or any("answered_seq" not in o for o in hangups):
        raise UiError(f"the call was not hung up by the agent before the end: {operations(ui, 'HangUpCall')}")
    if get(f"{ui.base}/sandbox/calls/{call_id}").get("call_status") != "cancelled":
        raise UiError("the call was left open at the backend")
    if not any(e.get("id") == call_id for e in call_log(ui, user_id)):
        raise UiError("the call is not in the agent's call log")


def answer_after_the_quit(ui, quit_at):
    """The backend names the call QUIT_ANSWER_SECONDS after the quit, longer
    than the quit's grace for the call's last requests: until then the
    program must still be there, waiting."""
    def named_late():
        if ui.program.poll() is not None:
            raise UiError(f"the program ended (status {ui.program.returncode}) before the backend named the call")
        return time.monotonic() - quit_at >= QUIT_ANSWER_SECONDS
    wait_for("the backend's late answer", named_late, timeout=QUIT_ANSWER_SECONDS + 20, interval=0.2)


def visible_windows(ui):
    return ui._xdotool_out("search", "--onlyvisible", "--pid", ui.program.pid)


# -- late -----------------------------------------------------------------------
def named_after_the_wait(ui, user_id):
    dial_held(ui, NUMBERS["late"])
    mark = last_seq(ui)
    confirm_sign_out(ui, NUMBERS["late"])
    confirmed = time.monotonic()
    signing_out_shown(ui)
    ui.wait_node(ENDING, "label", timeout=5)
    ui.screenshot("signoutwait-01-ending-the-call")

    # The backend names the call 8 s after the confirmation; until then no
    # logout may go, and the window still says what it finishes.
    def named_late():
        if operations(ui, "Logout", after=mark):
            raise UiError("the logout went before the backend had named the call")
        return time.monotonic() - confirmed >= LATE_SECONDS
    wait_for("the backend's late answer", named_late, timeout=LATE_SECONDS + 20, interval=0.2)
    if not ui.find(SIGNING_OUT, "label"):
        raise UiError("the window no longer says it signs out while it waits for the call")
    call_id = release_creation(ui)
    ui.wait_node("Phone number", "text", timeout=40)
    hung_up_as_the_agent(ui, call_id, user_id, mark)
    if live_session(ui):
        raise UiError("a media session was opened for the call nobody was on")


# -- silent ---------------------------------------------------------------------
def silent_network(ui):
    call_id = place_call(ui, NUMBERS["silent"])
    mark = last_seq(ui)
    post(f"{ui.base}/sandbox/network", {"silent": True})
    try:
        confirm_sign_out(ui, NUMBERS["silent"])
        confirmed = time.monotonic()
        signing_out_shown(ui)
        ui.screenshot("signoutwait-02-silent-network")
        ui.wait_node("Phone number", "text", timeout=SIGN_OUT_BOUND + 30)
        took = time.monotonic() - confirmed
        unanswered = {u["operation"] for u in ui.backend_state().get("unanswered", []) if u.get("seq", 0) > mark}
    finally:
        post(f"{ui.base}/sandbox/network", {"silent": False})
    # The bound, plus what reading the window through the tree takes.
    if took > SIGN_OUT_BOUND + 4:
        raise UiError(f"the sign-in screen came {took:.1f} s after the confirmation")
    if "HangUpCall" not in unanswered:
        raise UiError(f"the hang-up was not sent: {sorted(unanswered)}")
    # The logout may wait in the program's own queue behind the requests the
    # network holds (six to a host): it was asked for and given up on.
    if LOGOUT_GIVEN_UP not in ui.log_text():
        raise UiError("the sign-out did not ask for the logout")
    ui.notes.append(f"on a silent network the sign-in screen came {took:.1f} s after Sign out (call {call_id})")


# -- quitcreating ---------------------------------------------------------------
def quit_while_creating(ui, user_id):
    dial_held(ui, NUMBERS["quitcreating"])
    mark = last_seq(ui)
    quit_at = time.monotonic()
    ui.program.send_signal(signal.SIGTERM)
    wait_for("the quit waiting for the call's name", lambda: QUIT_WAITS in ui.log_text(), timeout=20)
    wait_for("the window gone", lambda: not visible_windows(ui), timeout=10)
    answer_after_the_quit(ui, quit_at)
    call_id = release_creation(ui)
    ui.program.wait(timeout=30)
    settled_by_the_quit(ui, call_id, user_id, mark)
    if operations(ui, "Logout", after=mark):
        raise UiError("a quit signed the agent out")
    ui._start_program()
    ui.wait_node("Number", "text", timeout=60)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()


# -- quitlaunch, closelaunch ------------------------------------------------------
def launch_during_the_quit(ui, user_id, name):
    links = LINKS[name]
    dial_held(ui, NUMBERS[name])
    mark = last_seq(ui)
    # The log so far (of earlier steps too) is left out.
    since = len(ui.log_text())

    def log():
        return ui.log_text()[since:]
    first = ui.program
    windows = [int(w) for w in visible_windows(ui)]
    if not windows:
        raise UiError("the program shows no window before the quit")
    maps = uikit.WindowMaps(ui)
    try:
        quit_at = time.monotonic()
        if name == "closelaunch":
            ui.close_window(windows[0])
        else:
            first.send_signal(signal.SIGTERM)
        wait_for("the quit waiting for the call's name", lambda: QUIT_WAITS in log(), timeout=20)
        wait_for("the window gone", lambda: not visible_windows(ui), timeout=10)
        # One second into the quit's wait a link is clicked (twice at once:
        # a double-click).
        wait_for("a second into the quit", lambda: time.monotonic() - quit_at >= 1, timeout=10, interval=0.05)
        launches = [ui.launch_in_background("tel:" + link) for link in links]
        wait_for("the quitting instance to refuse every launch", lambda: log().count(LAUNCH_REFUSED) == len(links),
                 timeout=20)
        wait_for("every launch to wait for the quitting instance", lambda: log().count(LAUNCH_WAITS) == len(links),
                 timeout=20)

        # The backend names the call later; until then the quitting instance
        # waits for it, and the launches for the quitting instance.
        def named_late():
            if first.poll() is not None:
                raise UiError(f"the first instance ended (status {first.returncode}) before the call was named")
            ended = [p.returncode for p in launches if p.poll() is not None]
            if ended:
                raise UiError(f"a launch ended (status {ended}) while the first instance quit")
            if visible_windows(ui):
                raise UiError("the quitting instance's window shows again")
            return time.monotonic() - quit_at >= QUIT_ANSWER_SECONDS
        wait_for("the backend's late answer", named_late, timeout=QUIT_ANSWER_SECONDS + 20, interval=0.1)
        if LAUNCH_STARTS in log():
            raise UiError("a launch started while the first instance was still quitting")
        if HANDED_OVER in log():
            raise UiError("the quitting instance took a launch's number")
        call_id = release_creation(ui)
        first.wait(timeout=30)
        shown_again = maps.mapped_by_client_of(windows[0])
    finally:
        maps.stop()
    if first.returncode != 0:
        raise UiError(f"the first instance ended with {first.returncode}")
    if shown_again:
        raise UiError(f"the quitting instance mapped a window again: {[hex(w) for w in shown_again]}")

    # The first instance hung the call up as the agent and recorded it.
    settled_by_the_quit(ui, call_id, user_id, mark)

    # One launch, still there, is now the instance; every other one has
    # handed its number over to it and ended.
    wait_for("a launch to start as the instance", lambda: LAUNCH_STARTS in log(), timeout=30)

    def one_left():
        running = [p for p in launches if p.poll() is None]
        if not running:
            raise UiError(f"every launch ended: {[p.returncode for p in launches]}")
        return running[0] if len(running) == 1 else None
    instance = wait_for("every launch but one to end", one_left, timeout=60)
    others = [(link, p) for link, p in zip(links, launches) if p is not instance]
    for link, p in others:
        if p.returncode != 0:
            raise UiError(f"the launch with {link} ended with {p.returncode}")
    if log().count(LAUNCH_STARTS) != 1:
        raise UiError(f"{log().count(LAUNCH_STARTS)} launches started as the instance")
    # The number in the dialer: the instance's own link, or the link of the
    # launch that handed over to it (which came after its own).
    link = others[-1][0] if others else links[0]
    for other, _ in others:
        wait_for(f"the number {other} handed over to the instance",
                 lambda: f'{HANDED_OVER}; waiting to dial: "{other}"' in log(), timeout=30)
    ui.adopt_program(instance)
    field = ui.wait_node("Number", "text", timeout=60)
    wait_for(f"the number {link} in the number field", lambda: ui.text_of(field) == link, timeout=30)
    ui.wait_node("From Number", "combo box", timeout=30)
    wait_for("one instance in the accessibility tree", lambda: ui.applications() == [instance.pid], timeout=20)
    wait_for("the instance listening for later launches", lambda: uikit.instance_listener_pid(ui) == instance.pid, timeout=20)
    ui.screenshot(f"signoutwait-04-{name}-link-in-the-new-instance")
    ui.focus_window()


# -- quitwait -------------------------------------------------------------------
def quit_during_the_sign_out(ui, user_id):
    dial_held(ui, NUMBERS["quitwait"])
    mark = last_seq(ui)
    confirm_sign_out(ui, NUMBERS["quitwait"])
    signing_out_shown(ui)
    # The agent sees the sign-out take a moment and closes the program.
    quit_at = time.monotonic()
    ui.program.send_signal(signal.SIGTERM)
    wait_for("the quit waiting for the call's name", lambda: QUIT_WAITS in ui.log_text(), timeout=20)
    answer_after_the_quit(ui, quit_at)
    if operations(ui, "Logout", after=mark):
        raise UiError("the logout went before the backend had named the call")
    call_id = release_creation(ui)
    ui.program.wait(timeout=30)
    hung_up_as_the_agent(ui, call_id, user_id, mark)
    text = open(settings_path(ui), encoding="utf-8").read()
    if re.search(r"^\[auth\]", text, re.M):
        raise UiError("the settings file still holds the session after the quit")
    ui._start_program()
    ui.wait_node("Phone number", "text", timeout=60)
    ui.screenshot("signoutwait-03-sign-in-after-the-quit")


def run(ui, steps):
    user_id = user_id_of(ui)
    ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.focus_window()
    signed_in = True

    def sign_in_again():
        uikit.sign_in_by_pointer(ui, AGENT_PHONE[3:], OTP)
        ui.wait_node("Number", "text", timeout=60)
        ui.wait_node("From Number", "combo box", timeout=30)
    for name in steps:
        if not signed_in:
            sign_in_again()
        if name == "late":
            step("the backend names the call after the sign-out's old wait")
            named_after_the_wait(ui, user_id)
            signed_in = False
        elif name == "silent":
            step("a sign-out on a network that never answers")
            silent_network(ui)
            signed_in = False
        elif name == "quitcreating":
            step("a quit while the call is being created")
            quit_while_creating(ui, user_id)
        elif name == "quitwait":
            step("a quit during the sign-out's wait")
            quit_during_the_sign_out(ui, user_id)
            signed_in = False
        elif name == "reach":
            step("a tel: launch while the program runs")
            uikit.launch_reaches_instance(ui, REACH_LINK, since=len(ui.log_text()))
        elif name in ("quitlaunch", "closelaunch", "quitlaunchtwice"):
            step("a launch with a tel: link during the quit's wait"
                 + {"quitlaunch": "", "closelaunch": " (the window closed)",
                    "quitlaunchtwice": " (twice at once)"}[name])
            launch_during_the_quit(ui, user_id, name)
    uikit.check_no_qml_warnings(ui)


# -- where the instance lies -----------------------------------------------------
def directory_of_length(under, length):
    """A directory of this user's own (0700) whose path is `length`
    characters long, made of nested directories under `under`."""
    path = under
    while len(path) < length:
        left = length - len(path) - 1
        path = os.path.join(path, "d" * (min(40, left - 2) if left > 60 else left))
    if len(path) != length:
        raise UiError(f"no directory of {length} characters under {under}")
    os.makedirs(path, mode=0o700)
    return path


def place_instance(ui, place):
    """Makes where the instance lies harder, before the program starts."""
    if place == "foreigntmp":
        # Another user made the instance's directory first, at the name it
        # has in the temporary directory.
        env = ui.program_env()
        if not env.get("XDG_RUNTIME_DIR"):
            raise UiError("the program has no runtime directory")
        taken = os.path.join(env["TMPDIR"], f"QuorbaDialerQt_singleton.lock-{os.getuid()}")
        os.mkdir(taken, 0o700)
        os.chown(taken, OTHER_UID, OTHER_UID)
    elif place == "longpaths":
        long_root = os.path.join(ui.work, "long")
        dirs = {var: directory_of_length(os.path.join(long_root, var.lower()[:3]), LONG_PATH)
                for var in ("TMPDIR", "XDG_RUNTIME_DIR")}
        ui.more_env.update(dirs)
    path = uikit.instance_socket_path(ui)
    print(f"the instance's socket: {path} ({len(path.encode())} bytes)")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    rest = sys.argv[4:]
    place = None
    if rest[:1] == ["--place"]:
        place, rest = rest[1], rest[2:]
        if place not in ("foreigntmp", "longpaths"):
            print(f"FAIL: unknown place {place}")
            return 1
        if os.geteuid() != 0:
            print("FAIL: another user's directory and private runtime directories need root")
            return 1
    steps = rest or list(STEPS)
    unknown = [s for s in steps if s not in STEPS + OTHER_STEPS]
    if unknown:
        print(f"FAIL: unknown steps {unknown}; the steps are {', '.join(STEPS + OTHER_STEPS)}")
        return 1
    ice = uikit.call_audio_address()
    if not ice:
        return 1
    # The first instance's exit status checked after a launch during its quit
    # is the quit's own: under AddressSanitizer the leak check after main
    # returns reports what Qt's software renderer still holds at exit and
    # turns it into an abort (as tst_ui_profilecall says).
    if os.environ.get("ASAN_OPTIONS") and {"quitlaunch", "closelaunch", "quitlaunchtwice"} & set(steps):
        os.environ["ASAN_OPTIONS"] += ":detect_leaks=0"
    args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice,
            # Each call's creation is answered when the test says so.
            "--answer-delay", "MakeDirectCall=120"]
    return uikit.run_test("signoutwait", lambda ui: run(ui, steps), binary, source_dir, out_dir,
                          sandbox_args=args, seed_phone=AGENT_PHONE, seed_settings={"wrapup_seconds": 600},
                          size=(1280, 800),
                          before_program=(lambda ui: place_instance(ui, place)) if place else None)


if __name__ == "__main__":
    sys.exit(main())
