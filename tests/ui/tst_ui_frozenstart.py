"""A start while the audio server is frozen: the real program under Xvfb
against the stand-in backend, on an audio server of the test's own, frozen
(SIGSTOP) before the program starts. The window must not wait for it.

    tst_ui_frozenstart.py BINARY SOURCE_DIR OUT_DIR quit   # signed out
    tst_ui_frozenstart.py BINARY SOURCE_DIR OUT_DIR thaw   # signed in

quit: the sign-in page shows within WINDOW_S of the start; once the log
says the server does not answer, a SIGTERM ends the program with status 0
within QUIT_S.

thaw: the dialer page shows within WINDOW_S of the start; the status strip's
microphone row and the settings' device lists say that the audio server does
not answer; after SIGCONT, without a restart, the device lists name the
server's devices and the microphone check ends "Mic" (the server's sine
source is the default input).

The server is thawed at the end whatever happens.
"""

import signal
import sys
import time

import uikit
from uikit import PrivateAudioServer, UiError, step, wait_for

AGENT_PHONE = "+919811177755"
WINDOW_S = 3.0 * uikit.DEADLINE_SCALE
QUIT_S = 1.0 * uikit.DEADLINE_SCALE
NO_ANSWER = "The audio server does not answer"
SERVER_SILENT_LOG = "[Audio] the audio server does not answer"
# The media library's start (its DTLS certificate, made on a thread of its
# own at start, which the program's end waits for: 2.5 s on a loaded
# machine) has nothing to do with the audio server: the quit is measured
# once it is done.
WEBRTC_READY_LOG = "[webrtc] media library ready"


class Start:
    """When the program was started (the moment before its spawn)."""
    at = None


def freeze_then_start(server):
    def before(ui):
        server.stop()
        Start.at = time.monotonic()
    return before


def window_within(ui, name, role):
    node = ui.wait_node(name, role, timeout=30 * uikit.DEADLINE_SCALE)
    took = time.monotonic() - Start.at
    print(f"{name!r} shown {took * 1000:.0f} ms after the start, the audio server frozen", flush=True)
    if took > WINDOW_S:
        raise UiError(f"{name!r} showed only {took:.2f} s after the start (bound {WINDOW_S:.1f} s)")
    return node


def run_quit(ui, server):
    step("the sign-in page on a frozen audio server, then a quit")
    window_within(ui, "Sign in", "label")
    wait_for("the log saying the server does not answer", lambda: SERVER_SILENT_LOG in ui.log_text(), timeout=15)
    wait_for("the media library ready", lambda: WEBRTC_READY_LOG in ui.log_text(), timeout=30 * uikit.DEADLINE_SCALE)
    started = time.monotonic()
    ui.program.send_signal(signal.SIGTERM)
    try:
        status = ui.program.wait(timeout=30 * uikit.DEADLINE_SCALE)
    except Exception:
        raise UiError("the program did not end after SIGTERM while the audio server was frozen")
    took = time.monotonic() - started
    print(f"quit on the frozen audio server: status {status} after {took * 1000:.0f} ms", flush=True)
    if status != 0:
        raise UiError(f"the program ended with status {status}: {ui.stderr_text()[-3000:]}")
    if took > QUIT_S:
        raise UiError(f"the quit took {took:.2f} s (bound {QUIT_S:.1f} s)")


def combo_says(ui, name):
    """What the device list shows (its description: the chosen device, or
    why there is none)."""
    nodes = ui.find(name, "combo box")
    return nodes[0].description if nodes else None


def run_thaw(ui, server):
    step("the dialer page on a frozen audio server")
    window_within(ui, "Number", "text")
    wait_for("the microphone row saying the audio server does not answer",
             lambda: ui.find(NO_ANSWER, "label"), timeout=15)
    ui.click(ui.wait_node("Settings", "push button"))
    for name in ("Microphone", "Speaker"):
        wait_for(f"the {name} list saying the audio server does not answer",
                 lambda: combo_says(ui, name) == NO_ANSWER, timeout=15)
    ui.screenshot("frozenstart-01-frozen")

    step("the audio server thawed: the devices and the microphone check fill in")
    server.resume()
    for name in ("Microphone", "Speaker"):
        wait_for(f"the {name} list naming the server's devices",
                 lambda: combo_says(ui, name) not in (None, "", NO_ANSWER, "No devices found"), timeout=20)
        print(f"{name}: {combo_says(ui, name)!r}", flush=True)
    ui.screenshot("frozenstart-02-thawed")
    ui.click(ui.wait_node("Close settings"))
    wait_for("the microphone check ending ok", lambda: ui.find("Mic", "label"), timeout=30)
    if ui.find(NO_ANSWER, "label"):
        raise UiError("the microphone row still says that the audio server does not answer")


def main():
    binary, source_dir, out_dir, mode = sys.argv[1:5]
    with PrivateAudioServer() as server:
        try:
            args = dict(before_program=freeze_then_start(server), program_env={"PULSE_SERVER": server.server})
            if mode == "quit":
                return uikit.run_test("frozenstart-quit", lambda ui: run_quit(ui, server), binary, source_dir,
                                      out_dir, **args)
            return uikit.run_test("frozenstart-thaw", lambda ui: run_thaw(ui, server), binary, source_dir, out_dir,
                                  seed_phone=AGENT_PHONE, sandbox_args=["--otp", "123456"], **args)
        finally:
            server.resume()


if __name__ == "__main__":
    sys.exit(main())
