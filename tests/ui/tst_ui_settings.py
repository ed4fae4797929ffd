"""The microphone an agent chooses in the settings popup is the one the next
call records from: the real program under Xvfb against the stand-in backend,
driven through the accessibility tree, with an audio server of its own that
has two microphones (the default one and a second) and two speakers. The
agent opens the settings from the navigation rail, picks the second
microphone, closes the popup and places a call; the call's capture stream (a
source output of the program's process, read with pactl) must be on the
chosen microphone. Call media runs over the media WebSocket.

    dbus-run-session -- /usr/bin/python3 tst_ui_settings.py BINARY SOURCE_DIR OUT_DIR
"""

import os
import re
import sys

import uikit
from uikit import UiError, live_session, wait_for

AGENT_PHONE = "+919811144455"
TYPED = "09800067890"
# The second microphone: PulseAudio describes a sine source by its frequency.
CHOSEN_SOURCE = "secondmic"
CHOSEN_NAME = "Sine source at 880 Hz"


class AudioServer(uikit.PrivateAudioServer):
    """A private PulseAudio daemon: a null sink and a sine source as the
    defaults, plus a second null sink and a second sine source."""

    def __enter__(self):
        super().__enter__()
        self.pactl("load-module", "module-null-sink", "sink_name=secondsink", "sink_properties=device.description=Headset")
        self.pactl("load-module", "module-sine-source", f"source_name={CHOSEN_SOURCE}", "rate=48000", "frequency=880")
        self.pactl("set-default-source", "sinesource")
        self.pactl("set-default-sink", "nullsink")
        return self

    def source_index(self, name):
        for line in self.pactl("list", "short", "sources").splitlines():
            cols = line.split("\t")
            if len(cols) > 1 and cols[1] == name:
                return cols[0]
        raise UiError(f"no source {name!r} on the audio server")

    def source_names(self):
        return {cols[0]: cols[1] for cols in (l.split("\t") for l in self.pactl("list", "short", "sources").splitlines())
                if len(cols) > 1}

    def capture_streams(self, pid):
        """{source output index: source index} of the process pid."""
        out, index, source, owner = {}, None, None, None
        for line in self.pactl("list", "source-outputs").splitlines() + ["Source Output #end"]:
            m = re.match(r"Source Output #(\S+)", line)
            if m:
                if index is not None and owner == str(pid):
                    out[index] = source
                index, source, owner = m.group(1), None, None
                continue
            m = re.match(r"\s+Source: (\d+)", line)
            if m:
                source = m.group(1)
            m = re.match(r'\s+application\.process\.id = "(\d+)"', line)
            if m:
                owner = m.group(1)
        return out


def run(ui, audio):
    chosen_index = audio.source_index(CHOSEN_SOURCE)
    pid = ui.program.pid

    # The dialer page of the signed-in agent.
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)

    # The settings, from the rail; the popup's controls carry their names.
    ui.click(ui.wait_node("Settings", "push button"))
    mic = ui.wait_node("Microphone", "combo box")
    for name, role in (("Speaker", "combo box"), ("Keypad tones", None), ("Shorter data collection after call", None),
                       ("Longer data collection after call", None), ("Set inbound", None), ("Close settings", None)):
        ui.wait_node(name, role)
    ui.screenshot("settings-01-open")

    # The second microphone, picked from the drop-down.
    ui.click(mic)
    row = ui.wait_node(CHOSEN_NAME, "list item")
    ui.screenshot("settings-02-microphones")
    ui.click(row)
    wanted = CHOSEN_SOURCE.encode().hex()

    def saved_choice():
        path = os.path.join(ui.program_dir, "config", "com.quorbavinth", "QuorbaDialerQt.conf")
        with open(path, encoding="utf-8") as f:
            m = re.search(r"^input_device_id=(\S+)$", f.read(), re.M)
        return m and m.group(1) == wanted
    wait_for("the chosen microphone saved", saved_choice)
    wait_for("the drop-down to close", lambda: not ui.find(CHOSEN_NAME, "list item"))
    ui.screenshot("settings-03-chosen")

    # Closed, then a call placed from the dialer page.
    ui.click(ui.wait_node("Close settings"))
    wait_for("the popup to close", lambda: not ui.find("Microphone", "combo box"))
    ui.replace_text(field, TYPED)
    before = set(audio.capture_streams(pid))
    ui.click(ui.wait_node("Call", "push button"))
    wait_for("the call's media session at the bridge", lambda: live_session(ui), timeout=30)

    # The capture stream the call opened is on the chosen microphone.
    streams = wait_for("the call's capture stream",
                       lambda: {k: v for k, v in audio.capture_streams(pid).items() if k not in before}, timeout=30)
    ui.screenshot("settings-04-in-call")
    names = audio.source_names()
    wrong = {k: names.get(v, v) for k, v in streams.items() if v != chosen_index}
    if wrong:
        raise UiError(f"the call records from {sorted(set(wrong.values()))}, not {CHOSEN_SOURCE!r}")

    # The agent hangs up.
    ui.click(ui.wait_node("End", timeout=30))
    wait_for("the end of the call at the bridge", lambda: not live_session(ui), timeout=20)

    uikit.check_no_qml_warnings(ui)
    print(f"the call recorded from {CHOSEN_SOURCE} (source #{chosen_index}): capture streams {streams}")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    with AudioServer() as audio:
        os.environ["PULSE_SERVER"] = audio.server
        os.environ["QUORBAVINTH_WEBRTC"] = "0"
        args = ["--otp", "123456", "--ring-seconds", "1"]
        return uikit.run_test("settings", lambda ui: run(ui, audio), binary, source_dir, out_dir,
                              sandbox_args=args, seed_phone=AGENT_PHONE)


if __name__ == "__main__":
    sys.exit(main())
