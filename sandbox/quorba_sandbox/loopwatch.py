"""Says in the log when the event loop has not run for a while, and where
its thread was: a stand-in that stops answering (its media, its HTTP) for
seconds makes the program under test end calls and miss replies, and the log
should tell a process starved of CPU from code that holds the loop."""
import asyncio
import logging
import sys
import threading
import time
import traceback

log = logging.getLogger("sandbox.loop")

TICK = 0.2      # how often the loop marks that it runs
HELD = 1.5      # how long without a mark counts as held up


async def watch():
    """Runs for the life of the loop; a thread of its own does the looking."""
    main = threading.get_ident()
    state = {"mark": time.monotonic(), "cpu": time.process_time(), "reported": False}
    stop = threading.Event()

    def look():
        while not stop.wait(TICK * 2):
            held = time.monotonic() - state["mark"]
            if held < HELD or state["reported"]:
                continue
            state["reported"] = True
            frame = sys._current_frames().get(main)
            where = "".join(traceback.format_stack(frame, limit=12)) if frame else "(unknown)\n"
            log.warning("event loop held up for %.1f s so far (process CPU %.1f s meanwhile); its thread is at:\n%s",
                        held, time.process_time() - state["cpu"], where.rstrip())

    thread = threading.Thread(target=look, name="loop watch", daemon=True)
    thread.start()
    try:
        while True:
            now = time.monotonic()
            if state["reported"]:
                log.warning("event loop ran again after %.1f s (process CPU %.1f s meanwhile)",
                            now - state["mark"], time.process_time() - state["cpu"])
                state["reported"] = False
            state["mark"], state["cpu"] = now, time.process_time()
            await asyncio.sleep(TICK)
    finally:
        stop.set()
