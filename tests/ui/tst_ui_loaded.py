"""The real program loads its whole interface with the real services, with no
QML warning: offscreen, signed in against the stand-in backend (the shell with
its pages once availability has loaded), and again after a restart for a
mapped agent, who sees the shell while availability comes through the admin.

    /usr/bin/python3 tst_ui_loaded.py BINARY SOURCE_DIR OUT_DIR
"""

import signal
import sys
import time
import traceback

from uikit import UiError, UiSession, wait_for

CASES = [
    # (name, sandbox options, phone)
    ("standalone agent", ["--otp", "135790", "--cap-d", "2"], "+919811111111"),
    ("mapped agent", ["--otp", "135790", "--cap-d", "2", "--member", "+919822222222"], "+919822222222"),
]


def run(name, sandbox_args, phone, out_dir, binary, source_dir):
    with UiSession(binary, source_dir, out_dir, sandbox_args=sandbox_args, platform="offscreen",
                   accessibility=False, seed_phone=phone) as ui:
        wait_for("QML loaded OK", lambda: "QML loaded OK" in ui.log_text(), timeout=30)
        wait_for("availability to load", lambda: "[Availability] fetch OK" in ui.log_text(), timeout=30)
        # Let the pages the fetch brings in load and settle.
        time.sleep(1.5)
        if ui.program.poll() is not None:
            raise UiError(f"{name}: the program exited with {ui.program.returncode}")
        ui.program.send_signal(signal.SIGTERM)
        ui.program.wait(timeout=20)
        bad = ui.qml_warnings()
        if bad:
            raise UiError(f"{name}: QML warnings:\n" + "\n".join(bad))
        print(f"{name}: loaded signed in, no QML warning")
        for note in ui.notes:
            print(f"note: {note}")


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    try:
        for case in CASES:
            run(*case, out_dir, binary, source_dir)
    except Exception:
        traceback.print_exc()
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
