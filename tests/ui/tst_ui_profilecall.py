"""The profile page and an update during a live call, through the real
program under Xvfb against the stand-in backend, driven through the
accessibility tree, with the private PulseAudio of scripts/test.

- The agent opens the profile page while a call is in progress: it covers the
  in-call page, and a click where End lay (and one on "Download update")
  neither ends nor changes the call; the rail's "Dialer" brings the call back.
- The update (1.4.3, from the stand-in's update host over HTTPS) downloaded
  during the call does not start its installer: the card and the banner say
  "Installs when the call ends", through the call and its wrap-up. When the
  agent closes the wrap-up with Done, the installer (the test's own script,
  served by the stand-in) starts with /SILENT /NORESTART and the program quits.

Runs inside a private network namespace (tests/e2e/netns-run), where WebRTC
has a non-loopback address to use:

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_profilecall.py BINARY SOURCE_DIR OUT_DIR
"""

import os
import subprocess
import sys
import tempfile

import uikit
from uikit import UiError, live_session, make_installer, post, wait_for

AGENT_PHONE = "+919811177788"
TYPED = "9800067890"
WAITING = "Installs when the call ends"
VERIFIED = "[Updater] installer verified — it starts when the call has ended"
LAUNCHING = "[Updater] launching installer:"
CALL_ENDED = "[webrtc] call ended"
PROFILE_SHOWN = "[Display] page shown: ProfileScreen"
# Strips of the page area (x, y, w, h) beside the profile page's column.
STRIPS = [(200, 115, 100, 560), (960, 115, 95, 560)]


def colours(path, box):
    """The distinct colours of the screenshot at path inside box (x, y, w, h)."""
    x, y, w, h = box
    out = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-unique-colors", "txt:-"],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return [l.split()[2] for l in out.splitlines() if not l.startswith("#")]


def run(ui, marker):
    def nothing_installed(when):
        log = ui.log_text()
        if LAUNCHING in log or os.path.exists(marker):
            raise UiError(f"the installer started {when}")
        if ui.program.poll() is not None:
            raise UiError(f"the program quit {when} (exit status {ui.program.returncode})")

    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    # The first check, 8 s after start, offers 1.4.3 (before anything is
    # clicked: the banner moves the page down).
    ui.wait_node("A new version is available — v1.4.3", "label", timeout=40)

    # A call, answered by the customer.
    ui.click(field)
    ui.type_text(TYPED)
    wait_for("the typed number in the field", lambda: ui.text_of(field) == TYPED)
    ui.click(ui.wait_node("Call", "push button"))
    session = wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=30)
    call_id = session["call_id"]
    wait_for("the call answered in the program", lambda: "[Call] call ANSWERED" in ui.log_text(), timeout=40)
    end_at = ui.center(ui.wait_node("End", timeout=20))

    # The profile page over the call; a click where End lies lands on the
    # profile page, as does "Download update".
    mark = len(ui.log_text())
    ui.click(ui.wait_node(AGENT_PHONE, "push button"))
    ui.wait_node("Version v1.4.2", "label", timeout=20)
    ui.wait_node("Download update", "push button", timeout=20)
    # Beside the profile's column (640 px wide, centred in the 1100 px
    # window) lie the in-call page's cards: covered, the strips are plain once
    # the profile page has faded in, which the log says.
    wait_for("the profile page faded in", lambda: PROFILE_SHOWN in ui.log_text()[mark:], timeout=20)
    shot = ui.screenshot("profilecall-01-profile-over-call")
    for box in STRIPS:
        seen = colours(shot, box)
        if len(seen) != 1:
            raise UiError(f"the in-call page shows through the profile page at {box}: colours {seen[:6]}")
    ui.xdotool("mousemove", *end_at)
    ui.xdotool("click", 1)
    if ui.find("Cancel", "push button"):  # the click hit Sign out: its question, cancelled
        ui.click(ui.find("Cancel", "push button")[0])
    # (At 1100 x 720, with the banner, End lies under Sign out at the foot of
    # the page or under the update card, which scrolls above it.)
    if ui.find("Download update", "push button"):
        download = ui.find("Download update", "push button")[0]
        ui.scroll_into_view(download, 130, 620, (627, 400))
        ui.click(download)
    else:
        print(f"the click where End lies, at {end_at}, hit Download update")
    def verified():
        nothing_installed("during the call")
        return VERIFIED in ui.log_text()
    wait_for("the installer downloaded and verified", verified, timeout=30)
    wait_for(f'"{WAITING}" on the card and the banner', lambda: len(ui.find(WAITING, "label")) >= 2, timeout=20)
    nothing_installed("during the call")
    ui.screenshot("profilecall-02-waiting")

    # Back to the call: it is still on, End shows and nothing ended it.
    ui.click(ui.wait_node("Dialer", "push button"))
    ui.wait_node("End", timeout=20)
    wait_for("the profile page hidden", lambda: not ui.find("Version v1.4.2", "label"), timeout=20)
    if CALL_ENDED in ui.log_text() or not live_session(ui):
        raise UiError("a click on the profile page ended the call")
    nothing_installed("during the call")

    # The customer hangs up: the wrap-up shows, the install still waits.
    post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
    wait_for("the end of the call at the bridge", lambda: not live_session(ui), timeout=20)
    done = ui.wait_node("Done", timeout=30)
    nothing_installed("in the wrap-up")
    ui.wait_node(WAITING, "label", timeout=20)
    nothing_installed("in the wrap-up")
    ui.screenshot("profilecall-03-wrapup")

    # Done ends the wrap-up: the installer starts and the program quits.
    ui.click(done)
    wait_for("the installer to run", lambda: os.path.exists(marker) and os.path.getsize(marker) > 0, timeout=30)
    with open(marker, encoding="utf-8") as f:
        arguments = f.read().strip()
    if arguments != "/SILENT /NORESTART":
        raise UiError(f"the installer ran with {arguments!r}")
    wait_for("the program to quit", lambda: ui.program.poll() is not None, timeout=30)
    if ui.program.returncode != 0:
        raise UiError(f"the program quit with {ui.program.returncode}")
    log = ui.log_text()
    if log.index("[Updater] the call has ended — starting the installer") > log.index(LAUNCHING):
        raise UiError("the installer started before the wrap-up ended")
    uikit.check_no_qml_warnings(ui)
    print(f"call {call_id}: untouched by clicks on the profile page; the update installed after its wrap-up")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    ice = uikit.call_audio_address()
    if not ice:
        return 1

    # The exit code checked is the quit's own. Under AddressSanitizer the leak
    # check after main returns reports what Qt's software renderer still holds
    # at exit and turns it into an abort; the quit-time checks of the other
    # tests run without it for the same reason.
    if os.environ.get("ASAN_OPTIONS"):
        os.environ["ASAN_OPTIONS"] += ":detect_leaks=0"
    with tempfile.TemporaryDirectory(prefix="quorba-installer-") as d:
        installer, marker = make_installer(d)
        args = ["--otp", "123456", "--ring-seconds", "1", "--ice-address", ice,
                "--update-version", "1.4.3", "--installer", installer]
        # A wrap-up that lasts until Done.
        return uikit.run_test("profilecall", lambda ui: run(ui, marker), binary, source_dir, out_dir,
                              sandbox_args=args, seed_phone=AGENT_PHONE, seed_settings={"wrapup_seconds": 600})


if __name__ == "__main__":
    sys.exit(main())
