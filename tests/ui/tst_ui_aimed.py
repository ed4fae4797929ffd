"""Presses the agent aims act at once: the real program under Xvfb against
the stand-in backend, read through the accessibility tree (AT-SPI), with
keys and clicks from xdotool at a quick agent's pace (a click about 0.4 s
after its control shows, keys 40 ms apart, nothing waited for beyond what
the agent sees).

1. done: after Done, a number typed as soon as the dialer page has the keys
   (where the last number was), then one Return: exactly that number rings.
2. signin: the same as the dialer page comes up after signing in, the
   account's caller lines answered 1.5 s late (they come after the page, and
   the Return typed before them places the call once they are in).
3. end: a number typed and Return; End, clicked 0.4 s after the call's page
   shows (its first frame, as the log names it), ends the call (the bridge
   hears the hang-up, HangUpCall reaches the backend).
4. answered: in "Available", End clicked 0.4 s after the page of a call that
   answered itself shows.
5. rail: on each page the agent opens (Contacts from the rail and its search,
   "By week" on Calls, "Incomplete" on History, "Check for updates" on
   Profile, a key of the pad back on the dialer), the first click acts.
6. dblcall: a double-click on Call places one call, which goes on.
7. renewal: a click on Call in the second after a session renewal began
   (its permissions answered 1.5 s late) places the call.

Steps run in order from the dialer page back to it; the arguments after the
three paths may name some of them (all by default). Runs inside a private
network namespace (tests/e2e/netns-run):

    netns-run dbus-run-session -- /usr/bin/python3 tst_ui_aimed.py BINARY SOURCE_DIR OUT_DIR [STEP...]
"""

import re
import sys
import time

import uikit
from uikit import UiError, operations, post, sessions, wait_for

AGENT_PHONE = "+919811177788"
OTP = "123456"
FIRST = "9800071111"
AFTER_DONE = "9800072222"
AFTER_SIGNIN = "9800073333"
CALLER = "+919822271111"


def number_has_keys(ui):
    n = ui.focused()
    return n if n is not None and n.name == "Number" else None


def dialled(ui, made):
    """The number and id of the one call placed after `made` calls, as the
    backend created it."""
    wait_for("the call placed", lambda: operations(ui, "MakeDirectCall") > made, timeout=40)
    if operations(ui, "MakeDirectCall") != made + 1:
        raise UiError(f"{operations(ui, 'MakeDirectCall') - made} calls were placed, not one")
    created = wait_for("the backend's record of the call",
                       lambda: re.findall(r"call (\S+) created: \S+ -> (\S+)", ui.backend_log_text()), timeout=20)
    call_id, number = created[-1]
    return number, call_id


def goes_on(ui, call_id):
    wait_for("the call's media session", lambda: any(s.get("call_id") == call_id for s in sessions(ui)), timeout=40)


def rest_pointer(ui):
    """The pointer rests on the window's title, away from what comes next."""
    ui.click(ui.wait_node(pattern=r"^(Dialer|Recent|Contacts|Calls|Profile)$", role="label", timeout=30))


def end_as_it_shows(ui):
    """End, clicked as soon as it shows (the kit's 0.4 s): HangUpCall
    reaches the backend and the wrap-up follows."""
    hangups = operations(ui, "HangUpCall")
    ui.click(ui.wait_node("End", "push button", timeout=40))
    wait_for("HangUpCall at the backend", lambda: operations(ui, "HangUpCall") > hangups, timeout=30)
    ui.wait_node("Done", "push button", timeout=30)


def ended_at_the_bridge(ui, call_id):
    wait_for("the call ended at the bridge", lambda: not any(s.get("call_id") == call_id for s in sessions(ui)),
             timeout=30)


def done(ui):
    ui.click(ui.wait_node("Done", "push button"))


def customer_hangs_up_and_done_by_keys(ui, call_id):
    """The customer ends the call; the agent, who has read the wrap-up,
    goes to Done by Tab and presses Return."""
    post(f"{ui.base}/sandbox/calls/{call_id}/hangup")
    ui.wait_node("Done", "push button", timeout=30)
    ui.settle()
    ui.tab_to("Done", "push button", limit=60)
    ui.key("Return")


def type_at_once_and_dial(ui, typed, shot):
    """As soon as the dialer page has the keys, the agent types a number
    and presses Return once: that number rings, and nothing else."""
    made = operations(ui, "MakeDirectCall")
    wait_for("the keys in the number field", lambda: number_has_keys(ui), timeout=60, interval=0.05)
    ui.type_text(typed)
    ui.key("Return")
    number, call_id = dialled(ui, made)
    goes_on(ui, call_id)
    ui.screenshot(shot)
    if number != "+91" + typed:
        raise UiError(f"typed {typed!r} at once and pressed Return: the program rang {number!r}")
    return call_id


def place_first_call(ui):
    field = ui.wait_node("Number", "text", timeout=40)
    ui.wait_node("From Number", "combo box", timeout=30)
    ui.replace_text(field, FIRST)
    made = operations(ui, "MakeDirectCall")
    ui.key("Return")
    return made


def after_done(ui):
    call_id = dialled(ui, place_first_call(ui))[1]
    goes_on(ui, call_id)
    customer_hangs_up_and_done_by_keys(ui, call_id)
    call_id = type_at_once_and_dial(ui, AFTER_DONE, "aimed-01-typed-after-done")
    customer_hangs_up_and_done_by_keys(ui, call_id)


def sign_out_and_restart(ui):
    ui.click(ui.wait_node(AGENT_PHONE, "push button", timeout=20))
    sign_out = ui.wait_node("Sign out", "push button", timeout=20)
    ui.settle()
    ui.click(sign_out)
    wait_for("the sign-out question", lambda: ui.find("Sign out?", "dialog"), timeout=20)
    ui.tab_to("Sign out", "push button", limit=4)
    ui.key("Return")
    ui.wait_node("Phone number", "text", timeout=30)
    ui.restart_program()
    ui.wait_node("Phone number", "text", timeout=40)
    ui.focus_window()


def after_signin(ui):
    sign_out_and_restart(ui)
    ui.keys_to_verify(AGENT_PHONE, OTP)
    ui.key("Return")
    call_id = type_at_once_and_dial(ui, AFTER_SIGNIN, "aimed-02-typed-after-signin")
    customer_hangs_up_and_done_by_keys(ui, call_id)


def end_spot(ui):
    """Where End lies on the call's page at this window size: read once
    from a call placed for it, which the customer ends."""
    if getattr(ui, "end_spot", None) is None:
        made = place_first_call(ui)
        ui.end_spot = ui.center(ui.wait_node("End", "push button", timeout=40))
        call_id = dialled(ui, made)[1]
        goes_on(ui, call_id)
        customer_hangs_up_and_done_by_keys(ui, call_id)
        ui.wait_node("Number", "text", timeout=40)
    return ui.end_spot


def end_at_a_quick_pace(ui, mark):
    """The agent moves onto End and clicks it 0.4 s after the call's page
    came up (the frame that shows it, named in the log after its first
    `mark` characters; on a slow build that is well after the press that
    brought it): HangUpCall reaches the backend and the wrap-up follows.
    (The 0.4 s are the agent's, not a wait for the program: End is where it
    always is.)"""
    since = ui.page_shown_at("InCallView", mark)
    hangups = operations(ui, "HangUpCall")
    wait_for("the agent's 0.4 s", lambda: time.monotonic() >= since + ui.AIM, timeout=5, interval=0.01)
    ui.xdotool("mousemove", *ui.end_spot)
    ui.click_here()
    wait_for("HangUpCall at the backend", lambda: operations(ui, "HangUpCall") > hangups, timeout=30)
    ui.wait_node("Done", "push button", timeout=30)


def end_after_return(ui):
    end_spot(ui)
    rest_pointer(ui)
    mark = len(ui.log_text())
    made = place_first_call(ui)
    end_at_a_quick_pace(ui, mark)
    _, call_id = dialled(ui, made)
    ended_at_the_bridge(ui, call_id)
    ui.screenshot("aimed-03-end-after-return")
    done(ui)


def choose_presence(ui, name):
    ui.click(ui.wait_node(pattern=r"^Presence: ", role="push button"))
    ui.click(ui.wait_node(name, "menu item", timeout=20))
    ui.wait_node(f"Presence: {name}", "push button", timeout=20)


def end_after_answered(ui):
    end_spot(ui)
    choose_presence(ui, "Available")
    wait_for("the device reported ready",
             lambda: (ui.backend_state().get("readiness") or [{}])[-1].get("ready"), timeout=30)
    rest_pointer(ui)
    mark = len(ui.log_text())
    pushed = post(f"{ui.base}/sandbox/inbound", {"from": CALLER, "name": "Asha Verma"})
    call_id = pushed.get("call_id")
    if not call_id:
        raise UiError(f"the backend did not push the call: {pushed}")
    # The call's page comes up as the call engine takes the call.
    end_at_a_quick_pace(ui, mark)
    ended_at_the_bridge(ui, call_id)
    ui.screenshot("aimed-04-end-after-answered")
    done(ui)
    choose_presence(ui, "Away")


def completed_rows(ui):
    """The history rows shown of calls that were completed."""
    return [n for n in ui.find(role="push button") if ", Completed, " in (n.name or "")]


def rail_pages(ui):
    # Contacts, from the rail: the search takes the first click.
    ui.click(ui.wait_node("Contacts", "push button", timeout=20))
    search = ui.wait_node("Search contacts", "text", timeout=30)
    ui.click(search)
    ui.type_text("Mee")
    wait_for("the typed search", lambda: ui.text_of(search) == "Mee", timeout=10)

    # Calls: "By week".
    ui.click(ui.wait_node("Calls", "push button"))
    ui.click(ui.wait_node("By week", "radio button", timeout=30))
    ui.wait_node("Call volume by week", "label", timeout=10)

    # History, by "View all calls": "Incomplete".
    ui.click(ui.wait_node("Dialer", "push button"))
    ui.click(ui.wait_node("View all calls", "push button", timeout=30))
    incomplete = ui.wait_node("Incomplete", "push button", timeout=30)
    wait_for("completed calls in the list", lambda: completed_rows(ui), timeout=30)
    ui.click(incomplete)
    wait_for("only incomplete calls listed", lambda: not completed_rows(ui), timeout=10)

    # Profile, from the header: "Check for updates".
    checks = ui.log_text().count("[Updater] current=") + ui.log_text().count("[Updater] check failed")
    ui.click(ui.wait_node(AGENT_PHONE, "push button", timeout=20))
    ui.click(ui.wait_node("Check for updates", "push button", timeout=30))
    wait_for("an update check", lambda: ui.log_text().count("[Updater] current=")
             + ui.log_text().count("[Updater] check failed") > checks, timeout=20)

    # Back on the dialer, from the rail: a key of the pad takes the place of
    # the last number the field shows.
    ui.click(ui.wait_node("Dialer", "push button"))
    field = ui.wait_node("Number", "text", timeout=30)
    ui.click(ui.wait_node("5", "push button", timeout=30))
    wait_for("the key typed", lambda: ui.text_of(field) == "5", timeout=10)
    ui.screenshot("aimed-05-rail-pages")
    ui.replace_text(field, FIRST, click=False)


def double_click_on_call(ui):
    field = ui.wait_node("Number", "text", timeout=40)
    ui.replace_text(field, FIRST)
    call = ui.wait_node("Call", "push button")
    ui.shown_for(call, ui.AIM)
    x, y = ui.center(call)
    ui.xdotool("mousemove", x, y)
    made, hangups = operations(ui, "MakeDirectCall"), operations(ui, "HangUpCall")
    ui.xdotool("click", "--repeat", 2, "--delay", 150, 1)
    number, call_id = dialled(ui, made)
    goes_on(ui, call_id)
    ui.wait_node("LIVE", "label", timeout=60)
    ui.screenshot("aimed-06-double-click-on-call")
    if operations(ui, "HangUpCall") != hangups or not any(s.get("call_id") == call_id for s in sessions(ui)):
        raise UiError("the second click of a double-click on Call ended the call it placed")
    if operations(ui, "MakeDirectCall") != made + 1:
        raise UiError("a double-click on Call placed two calls")
    end_as_it_shows(ui)
    done(ui)


def call_after_renewal(ui):
    field = ui.wait_node("Number", "text", timeout=40)
    ui.replace_text(field, FIRST)
    call = ui.wait_node("Call", "push button")
    ui.shown_for(call, ui.AIM)
    x, y = ui.center(call)
    ui.xdotool("mousemove", x - 40, y)
    # The agent, about to call, aims at Call as the log says a renewal has
    # begun, and clicks.
    mark = len(ui.log_text())
    wait_for("a session renewal", lambda: "[App] refresh tick" in ui.log_text()[mark:], timeout=60, interval=0.05)
    made = operations(ui, "MakeDirectCall")
    ui.xdotool("mousemove", x, y)
    ui.click_here()
    dialled(ui, made)
    ui.screenshot("aimed-07-call-after-renewal")
    end_as_it_shows(ui)
    done(ui)


STEPS = {
    "done": ("a number typed at once after Done", after_done),
    "signin": ("a number typed at once after signing in", after_signin),
    "end": ("End aimed 0.4 s after the page of a call placed by Return shows", end_after_return),
    "answered": ("End aimed 0.4 s after the page of a call that answered itself shows", end_after_answered),
    "rail": ("the first click on each page the agent opens", rail_pages),
    "dblcall": ("a double-click on Call", double_click_on_call),
    "renewal": ("Call clicked in the second after a renewal", call_after_renewal),
}


def run(ui, steps):
    print("every aimed press acted: " + uikit.run_steps(ui, STEPS, steps))


def main():
    binary, source_dir, out_dir = sys.argv[1:4]
    steps = sys.argv[4:] or list(STEPS)
    ice = uikit.namespace_ice_address()
    if not ice:
        return 1
    # A renewal every 20 s, its permissions answered 1.5 s late; the
    # caller lines answered 1.5 s late.
    args = ["--otp", OTP, "--ring-seconds", "1", "--ice-address", ice, "--renewal-permissions-delay", "1.5",
            "--answer-delay", "GetTokens=1.5"]
    return uikit.run_test("aimed", lambda ui: run(ui, steps), binary, source_dir, out_dir, sandbox_args=args,
                          seed_phone=AGENT_PHONE, seed_settings={"presence_mode": "away", "wrapup_seconds": 120},
                          size=(1280, 800), program_env={"QUORBAVINTH_RENEWAL_SECONDS": "20"})


if __name__ == "__main__":
    sys.exit(main())
