#!/usr/bin/env python3
"""avi_capture.py: the client frame time while a demo is captured at 320 x
240 and 25 frames a second (cl_aviFrameRate 25), uncompressed and motion
JPEG, as a share of the 40 ms a captured frame stands for; beside it the
frame time of the same demo played as a time demo without capture. The
real engine and renderer library under a private Xvfb (Mesa's software GL),
frames unthrottled (com_maxfps 0). A capture's time runs from the "video"
command to the closing message, divided by the frames written. Prints
figures; asserts nothing.

Run by hand: BR_BUILD_DIR=build BR_SOURCE_DIR=. python3 bench/avi_capture.py"""
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("BR_SOURCE_DIR", os.path.join(HERE, ".."))
import avi_harness as ah  # noqa: E402
import client_harness  # noqa: E402
from client_harness import Client  # noqa: E402
from renderer_harness import SHIPPED_LIB, Xvfb  # noqa: E402

PERIOD_MS = 40.0
DEMO_SECONDS = 4.0


def client(x, demo, sets):
    env = {"DISPLAY": x.display, "SDL_VIDEODRIVER": "x11", "LIBGL_ALWAYS_SOFTWARE": "1",
           "MESA_SHADER_CACHE_DISABLE": "true"}
    base = {"r_mode": "0", "r_fullscreen": "0", "cl_renderer": "GL3", "com_maxfps": "0",
            "cl_aviFrameRate": "25", "con_notifytime": "0", "nextdemo": "quit"}
    base.update(sets)
    return Client(renderers={"GL3": "real"}, env=env, sets=base, args=["+demo", "unit"],
                  files={"demos/unit.dm_86": demo})


def plain_frame_ms(x, demo):
    with client(x, demo, {"timedemo": "1"}) as cl:
        cl.wait_exit(120)
        m = re.search(r"(\d+) frames, (\d+\.\d)s: (\d+\.\d) fps", cl.output)
        if not m:
            raise SystemExit("the time demo printed no result:\n" + cl.output[-2000:])
        return 1000.0 / float(m.group(3))


def capture_frame_ms(x, demo, mjpeg):
    with client(x, demo, {"cl_aviMotionJpeg": mjpeg}) as cl:
        cl.wait_for(ah.SNAP_RE, timeout=60)
        start = len(cl.output)
        t0 = time.monotonic()
        cl.send("video cap")
        m = cl.wait_for(r"Wrote (\d+):0 frames to videos/cap\.avi", timeout=120, start=start)
        t1 = time.monotonic()
        cl.wait_exit(60)
        n = int(m.group(1))
        size = os.path.getsize(os.path.join(cl.home, "main", "videos", "cap.avi"))
        return 1000.0 * (t1 - t0) / max(n, 1), n, size


def main():
    if not ah.READY:
        print("avi_capture: skipped (%s)" % ah.WHY_NOT)
        return
    if not os.path.exists(SHIPPED_LIB):
        print("avi_capture: skipped (no renderer library in the build)")
        return
    original = client_harness.stub_path
    client_harness.stub_path = lambda v: SHIPPED_LIB if v == "real" else original(v)
    demo = ah.record_demo(DEMO_SECONDS)
    with Xvfb() as x:
        plain = plain_frame_ms(x, demo)
        print("no capture (time demo): %7.2f ms a frame = %.3f of %.0f ms" % (plain, plain / PERIOD_MS, PERIOD_MS))
        for name, mjpeg in (("uncompressed", "0"), ("motion JPEG", "1")):
            ms, n, size = capture_frame_ms(x, demo, mjpeg)
            print("%-22s: %7.2f ms a frame = %.3f of %.0f ms (%d frames, %d bytes, %.2fx the plain frame)"
                  % (name, ms, ms / PERIOD_MS, PERIOD_MS, n, size, ms / plain))


if __name__ == "__main__":
    main()
