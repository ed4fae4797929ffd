#!/usr/bin/python3
"""What the window costs on a machine without a GPU: the whole program under
Xvfb, signed in against the stand-in backend, with a private PulseAudio,
once per configuration, the configurations side by side in one run.

    bench/ui_cost.py [--build BUILD] [--before OTHER_BUILD] [--cpus 0-3]
                     [--settle 30] [--idle 60] [--call 40] [--frames 10] [--calls 3]
                     [--configs after:auto,after:software,after:opengl,after:software:dark]
                     [--idle-only]

A configuration is BUILD:PATH[:THEME]: BUILD "after" is --build, "before" is
--before; PATH "auto" leaves the drawing path to the program, "software"
sets QT_QUICK_BACKEND=software, "opengl" sets QT_QUICK_BACKEND=rhi (Qt
Quick's default, OpenGL: Mesa llvmpipe under Xvfb); THEME "light" (the
program's default) or "dark" (the saved appearance the program starts in).
--idle-only measures the idle window alone (frames and the idle figures,
no calls). Each configuration reports:
  - start to first frame (spawn to the first frame the render loop logs);
  - frames per second, idle and in a call (QSG_RENDER_TIMING lines, in a run
    of its own so the logging does not count in the CPU figures);
  - CPU of one core idle (the --idle seconds after --settle seconds), the
    wake-ups per second in that window (voluntary context switches of every
    thread; those of the audio client's thread and those of Qt's thread
    pool, where the raster engine slices large fills, listed apart;
    preemptions, which grow with the machine's load, apart too), RSS, PSS
    and threads;
  - CPU of one core during --call seconds of a live call (WebRTC), and the
    wake-ups per second of Qt's thread pool meanwhile;
  - call placed (Return in the number field) to answered ("call ANSWERED"
    in the log), over WebRTC and over the media WebSocket, --calls each;
    the backend rings for 2 s;
  - WebRTC candidate gathering as the program logs it.
Every process is pinned to --cpus with taskset. The load average is printed
with the figures. Run on demand; it takes several minutes per configuration.
"""

import argparse
import functools
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)
sys.path.insert(0, os.path.join(top, "tests", "ui"))
from uikit import UiSession, wait_for  # noqa: E402

print = functools.partial(print, flush=True)  # noqa: A001 (figures as they come)

PHONE = "+919812345678"
OTP = "424242"
DIALLED = "9800054321"
RING_SECONDS = 2
LOG = "quorbadialer-debug.log"


class CostSession(UiSession):
    """A UiSession whose program gets extra environment and a CPU pin."""

    extra_env = {}
    cpus = None

    def program_env(self):
        env = super().program_env()
        env.update(self.extra_env)
        return env

    def start_program(self):
        args = [self.binary]
        if self.cpus:
            args = ["taskset", "-c", self.cpus] + args
        self.program = self._spawn(args, cwd=self.program_dir, env=self.program_env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.program


def program_pid(p):
    # taskset execs the program: same pid.
    return p.pid


def log_text(s):
    try:
        with open(os.path.join(s.program_dir, LOG), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def clear_log(s):
    try:
        os.remove(os.path.join(s.program_dir, LOG))
    except OSError:
        pass


def frame_lines(text):
    # One line per frame from the render loops' timing output (threaded,
    # basic and software loops word it differently).
    return sum(1 for line in text.splitlines() if "rame rendered" in line)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_switches(pid):
    """{tid: (name, wake-ups, preemptions, cpu seconds)} for every thread of
    pid. A wake-up is a voluntary switch (the thread waited and was woken); a
    preemption (an involuntary switch) wakes nothing and grows with the
    machine's load, so it is counted apart."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            n = p = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        n += int(line.split(":")[1])
                    elif line.startswith("nonvoluntary_ctxt_switches"):
                        p += int(line.split(":")[1])
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[tid] = (name, n, p, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
        except OSError:
            pass
    return out


def memory(pid):
    st = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            st[k] = v.strip()
    pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
    return int(st["VmRSS"].split()[0]) / 1024, pss / 1024, int(st["Threads"])


def is_audio_thread(name):
    # PulseAudio's client main loop (Qt Multimedia) and Qt's own audio threads.
    return name.startswith(("threaded-ml", "QPulse", "pulse", "Audio", "audio"))


def is_pooled_thread(name):
    # QThreadPool's threads, where Qt's raster engine runs the slices of a
    # fill of 96 rows or more.
    return name.startswith("Thread (pooled)")


def measure_window(pid, seconds):
    c0, w0, t0 = cpu_seconds(pid), thread_switches(pid), time.monotonic()
    time.sleep(seconds)
    c1, w1, t1 = cpu_seconds(pid), thread_switches(pid), time.monotonic()
    wall = t1 - t0
    per, cpu, preempted = {}, {}, 0
    for tid, (name, n, p, c) in w1.items():
        _, n0, p0, c0_ = w0.get(tid, (name, 0, 0, 0.0))
        preempted += p - p0
        if n - n0:
            per[name] = per.get(name, 0) + n - n0
        if c - c0_:
            cpu[name] = cpu.get(name, 0.0) + c - c0_
    audio = sum(v for k, v in per.items() if is_audio_thread(k))
    pooled = sum(v for k, v in per.items() if is_pooled_thread(k))
    total = sum(per.values())
    top_threads = ", ".join(f"{k} {v / wall:.1f}" for k, v in sorted(per.items(), key=lambda kv: -kv[1])[:6])
    top_cpu = ", ".join(f"{k} {100 * v / wall:.1f}" for k, v in sorted(cpu.items(), key=lambda kv: -kv[1])[:6])
    return {"cpu": 100 * (c1 - c0) / wall, "wake": total / wall, "wake_audio": audio / wall,
            "wake_pooled": pooled / wall,
            "preempt": preempted / wall, "threads_top": top_threads, "cpu_top": top_cpu or "–"}


def window_id(s):
    """The program's window, focused as an agent's window is (the number
    field then has the keyboard focus)."""
    env = dict(os.environ, DISPLAY=s.display)
    def find():
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Quorbavinth Dialer"],
                           env=env, capture_output=True, text=True)
        ids = r.stdout.split()
        return ids[0] if ids else None
    win = wait_for("the program's window", find, timeout=30)
    xdo(s, "windowfocus", "--sync", win)
    return win


def xdo(s, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=s.display), check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)


def without_frames(body):
    """The log without the render loop's line per frame."""
    return "\n".join(l for l in body.splitlines() if "Frame rendered with" not in l)


def wait_log(s, text, timeout, since=0):
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        body = log_text(s)
        if text in body[since:]:
            return True
        if s.program.poll() is not None:
            raise SystemExit(f"the program exited with {s.program.returncode}:\n{body[-3000:]}")
        time.sleep(0.01)
    return False


def place_call(s, win):
    """Types the number, presses Return until the call is created; returns
    seconds from the Return that placed it to "call ANSWERED"."""
    mark = len(log_text(s))
    xdo(s, "windowfocus", "--sync", win)
    xdo(s, "key", "--window", win, "ctrl+a", "BackSpace")
    xdo(s, "type", "--window", win, DIALLED)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        t0 = time.monotonic()
        xdo(s, "key", "--window", win, "Return")
        if wait_log(s, "outbound call created", 1.5, mark):
            break
    else:
        raise SystemExit("the call was not placed: " + without_frames(log_text(s)[mark:])[-2000:])
    if not wait_log(s, "call ANSWERED", 30, mark):
        if not os.environ.get("QUORBA_E2E_ICE_ADDRESS"):
            raise SystemExit("the call was not answered: ICE skips loopback, run this under tests/e2e/netns-run")
        raise SystemExit("the call was not answered: " + without_frames(log_text(s)[mark:])[-3000:])
    return time.monotonic() - t0, log_text(s)[mark:]


def gathering_ms(text):
    return [int(m) for m in re.findall(r"gathering complete at \+\s*(\d+)\s*ms", text)]


def start_pulse(work):
    if not shutil.which("pulseaudio"):
        return None, None
    d = os.path.join(work, "pulse")
    os.makedirs(d, mode=0o700)
    p = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=true",
         f"--log-target=file:{d}/pulse.log", "-L", f"module-native-protocol-unix auth-anonymous=1 socket={d}/native",
         "-L", "module-null-sink sink_name=nullsink",
         "-L", "module-sine-source source_name=sinesource rate=48000 frequency=440"],
        env=dict(os.environ, XDG_RUNTIME_DIR=d, HOME=d), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"{d}/native"):
            break
        time.sleep(0.1)
    return p, f"unix:{d}/native"


def ice_args():
    # Under tests/e2e/netns-run the bridge answers on the namespace's address.
    addr = os.environ.get("QUORBA_E2E_ICE_ADDRESS")
    return ["--ice-address", addr] if addr else []


def one_config(label, binary, path, theme, a, pulse_server):
    env = {"PULSE_SERVER": pulse_server} if pulse_server else {}
    if path == "software":
        env["QT_QUICK_BACKEND"] = "software"
    elif path == "opengl":
        env["QT_QUICK_BACKEND"] = "rhi"
    res = {"label": label}
    sandbox = ["--otp", OTP, "--cap-d", "2", "--ring-seconds", str(RING_SECONDS)] + ice_args()
    out = os.path.join(tempfile.gettempdir(), "quorba-ui-cost")
    CostSession.extra_env = env
    CostSession.cpus = a.cpus
    # The stand-in backend of the same source tree as the build.
    source = os.path.dirname(os.path.dirname(os.path.dirname(binary)))
    if not os.path.exists(os.path.join(source, "sandbox", "run")):
        source = top
    settings = {"dark_mode": "true"} if theme == "dark" else {}
    with CostSession(binary, source, out, sandbox_args=sandbox, platform="xcb", accessibility=False,
                     seed_phone=PHONE, seed_settings=settings) as s:
        s.program.send_signal(signal.SIGTERM)  # the first start warms the caches
        s.program.wait(timeout=30)

        # Run 1: frames (render timing logged), start to first frame.
        CostSession.extra_env = dict(env, QSG_RENDER_TIMING="1",
                                     QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true")
        clear_log(s)
        t0 = time.monotonic()
        s.start_program()
        while frame_lines(log_text(s)) == 0:
            if time.monotonic() - t0 > 30 or s.program.poll() is not None:
                raise SystemExit(f"{label}: no first frame:\n{log_text(s)[-3000:]}")
            time.sleep(0.005)
        res["first_frame"] = time.monotonic() - t0
        m = re.search(r"\[Display\] (.*)", log_text(s))
        res["path_log"] = m.group(1) if m else "(no choice logged)"
        win = window_id(s)
        time.sleep(a.settle_frames)
        n0 = frame_lines(log_text(s))
        time.sleep(a.frames)
        res["fps_idle"] = (frame_lines(log_text(s)) - n0) / a.frames
        res["fps_call"] = None
        if not a.idle_only:
            secs, _ = place_call(s, win)
            time.sleep(2)
            n0 = frame_lines(log_text(s))
            time.sleep(a.frames)
            res["fps_call"] = (frame_lines(log_text(s)) - n0) / a.frames
        s.program.send_signal(signal.SIGTERM)
        s.program.wait(timeout=30)

        # Run 2: CPU, wake-ups and memory, idle then in a call.
        CostSession.extra_env = env
        clear_log(s)
        s.start_program()
        win = window_id(s)
        time.sleep(a.settle)
        pid = program_pid(s.program)
        res["idle"] = measure_window(pid, a.idle)
        res["rss"], res["pss"], res["threads"] = memory(pid)
        res["call"] = None
        if not a.idle_only:
            secs, text = place_call(s, win)
            time.sleep(2)
            res["call"] = measure_window(pid, a.call)
        s.program.send_signal(signal.SIGTERM)
        s.program.wait(timeout=30)

        # Run 3: place → answered, over WebRTC and over the media WebSocket.
        res["answer_webrtc"], res["answer_ws"], res["gathering"] = [], [], []
        for kind, extra in ((("webrtc", {}), ("ws", {"QUORBAVINTH_WEBRTC": "0"})) if not a.idle_only else ()):
            CostSession.extra_env = dict(env, **extra)
            times, gathers = [], []
            for _ in range(a.calls):
                clear_log(s)
                s.start_program()
                win = window_id(s)
                time.sleep(3)
                secs, text = place_call(s, win)
                times.append(secs)
                gathers += gathering_ms(text)
                s.program.send_signal(signal.SIGTERM)
                s.program.wait(timeout=30)
            res[f"answer_{kind}"] = times
            if kind == "webrtc":
                res["gathering"] = gathers
    return res


def fmt_list(v, unit="s"):
    if not v:
        return "–"
    return f"median {statistics.median(v):.2f} {unit} ({min(v):.2f}-{max(v):.2f}, n={len(v)})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(top, "build"))
    ap.add_argument("--before", default="")
    ap.add_argument("--configs", default="")
    ap.add_argument("--cpus", default="0-3")
    ap.add_argument("--settle", type=int, default=30)
    ap.add_argument("--settle-frames", type=int, default=12)
    ap.add_argument("--idle", type=int, default=60)
    ap.add_argument("--call", type=int, default=40)
    ap.add_argument("--frames", type=int, default=10)
    ap.add_argument("--calls", type=int, default=3)
    ap.add_argument("--idle-only", action="store_true")
    a = ap.parse_args()
    builds = {"after": a.build}
    if a.before:
        builds["before"] = a.before
    configs = a.configs.split(",") if a.configs else (
        (["before:auto"] if a.before else []) + ["after:auto", "after:software", "after:opengl"])
    work = tempfile.mkdtemp(prefix="quorba-ui-cost-")
    pulse, server = start_pulse(work)
    results = []
    try:
        for c in configs:
            b, _, rest = c.partition(":")
            path, _, theme = rest.partition(":")
            binary = os.path.join(builds[b], "bin", "QuorbaDialer")
            print(f"== {c}: {binary} (load average {os.getloadavg()[0]:.2f})")
            r = one_config(c, binary, path, theme or "light", a, server)
            results.append(r)
            print(f"   drawing path: {r['path_log']}")
            fps_call = f"{r['fps_call']:.1f}" if r["fps_call"] is not None else "–"
            print(f"   start to first frame {r['first_frame']:.2f} s; frames/s idle {r['fps_idle']:.1f}, "
                  f"in a call {fps_call}")
            i, k = r["idle"], r["call"]
            print(f"   idle: CPU {i['cpu']:.2f} % of a core, wake-ups {i['wake']:.1f}/s "
                  f"(audio client {i['wake_audio']:.1f}/s, pooled {i['wake_pooled']:.1f}/s; "
                  f"top: {i['threads_top']}), preemptions {i['preempt']:.1f}/s")
            print(f"   RSS {r['rss']:.0f} MB, PSS {r['pss']:.0f} MB, {r['threads']} threads")
            print(f"   idle CPU per thread, % of a core: {i['cpu_top']}")
            if k:
                print(f"   call: CPU {k['cpu']:.1f} % of a core, wake-ups {k['wake']:.0f}/s "
                      f"(pooled {k['wake_pooled']:.1f}/s; top: {k['threads_top']}), preemptions {k['preempt']:.0f}/s")
                print(f"   call CPU per thread, % of a core: {k['cpu_top']}")
                print(f"   placed → answered: WebRTC {fmt_list(r['answer_webrtc'])}; "
                      f"media WebSocket {fmt_list(r['answer_ws'])}")
                print(f"   WebRTC gathering: {fmt_list(r['gathering'], 'ms')}")
    finally:
        if pulse:
            pulse.terminate()
            pulse.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)

    print(f"\nside by side (load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}, cpus {a.cpus}, "
          f"idle {a.idle} s after {a.settle} s" + ("" if a.idle_only else f", call {a.call} s") + "):")
    head = "| figure | " + " | ".join(r["label"] for r in results) + " |"
    print(head)
    print("|---" * (len(results) + 1) + "|")
    def opt(v, f):
        return f.format(v) if v is not None else "–"
    rows = [
        ("idle CPU, % of a core", lambda r: f"{r['idle']['cpu']:.2f}"),
        ("idle wake-ups/s (audio client)", lambda r: f"{r['idle']['wake']:.1f} ({r['idle']['wake_audio']:.1f})"),
        ("idle wake-ups/s of pooled threads", lambda r: f"{r['idle']['wake_pooled']:.1f}"),
        ("call CPU, % of a core", lambda r: opt(r["call"] and r["call"]["cpu"], "{:.1f}")),
        ("call wake-ups/s of pooled threads", lambda r: opt(r["call"] and r["call"]["wake_pooled"], "{:.1f}")),
        ("frames/s idle / call", lambda r: f"{r['fps_idle']:.1f} / " + opt(r["fps_call"], "{:.1f}")),
        ("RSS / PSS, MB", lambda r: f"{r['rss']:.0f} / {r['pss']:.0f}"),
        ("threads", lambda r: str(r["threads"])),
        ("start to first frame, s", lambda r: f"{r['first_frame']:.2f}"),
        ("placed → answered WebRTC, s",
         lambda r: f"{statistics.median(r['answer_webrtc']):.2f}" if r["answer_webrtc"] else "–"),
        ("placed → answered WebSocket, s",
         lambda r: f"{statistics.median(r['answer_ws']):.2f}" if r["answer_ws"] else "–"),
        ("WebRTC gathering, ms", lambda r: f"{statistics.median(r['gathering']):.0f}" if r["gathering"] else "–"),
    ]
    for name, f in rows:
        print(f"| {name} | " + " | ".join(f(r) for r in results) + " |")


if __name__ == "__main__":
    main()
