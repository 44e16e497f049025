#!/usr/bin/env python3
"""shipped_map.py: the client frame time on the shipped map "arena" at
640 x 480 on Mesa's software GL (llvmpipe) under a private Xvfb, as a
share of a 60 Hz frame (16.7 ms). The engine starts as the README's play
command does (from the build folder, on its base folder, "+map arena"),
frames unthrottled (com_maxfps 0); once the view has settled the test
cgame logs every frame (tcg_framelog 1) and the frames drawn over a few
seconds give the mean frame time. Prints figures; asserts nothing.

Run by hand, against either build:
  BR_BUILD_DIR=build BR_SOURCE_DIR=. python3 bench/shipped_map.py
  ASAN_OPTIONS=detect_leaks=0 BR_BUILD_DIR=build-asan BR_SOURCE_DIR=. python3 bench/shipped_map.py"""
import os
import re
import sys
import tempfile
import shutil
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("BR_SOURCE_DIR", os.path.join(HERE, ".."))
from renderer_harness import Xvfb  # noqa: E402
from test_shipped_map import BASE, ENGINE, Player  # noqa: E402

PERIOD_MS = 1000.0 / 60
WINDOW_S = 4.0
FRAME_RE = re.compile(r"tcg_frame time=")


def main():
    home = tempfile.mkdtemp(prefix="br-bench-map-")
    try:
        with Xvfb() as x:
            env = {"DISPLAY": x.display, "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy",
                   "LIBGL_ALWAYS_SOFTWARE": "1", "MESA_SHADER_CACHE_DISABLE": "true"}
            sets = {"r_mode": "3", "r_fullscreen": "0", "com_maxfps": "0", "com_hunkMegs": "256", "cl_motd": "0",
                    "net_ip": "127.0.0.1", "com_watchdog": "0", "con_notifytime": "0"}
            args = ["+nocurses"] + [w for k, v in sets.items() for w in ("+set", k, v)] + ["+map", "arena"]
            e = Player(args=args, base=BASE, home=home, dedicated=False, env=env, engine=os.path.abspath(ENGINE))
            try:
                e.wait_for("tcg_map name=maps/arena.bsp", timeout=120)
                e.wait_for("tcg_snap num=20 ok=1", timeout=120)
                start = len(e.output)
                e.send("set tcg_framelog 1")
                t0 = time.monotonic()
                time.sleep(WINDOW_S)
                e.send("set tcg_framelog 0")
                t1 = time.monotonic()
                e.wait_for("tcg_snap", timeout=30, start=len(e.output))
                frames = len(FRAME_RE.findall(e.output[start:]))
                e.send("quit")
                e.wait(60)
            finally:
                e.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if frames == 0:
        raise SystemExit("no frames drawn")
    ms = 1000.0 * (t1 - t0) / frames
    build = os.environ.get("BR_BUILD_DIR", "build")
    print("shipped map arena, 640x480, llvmpipe, %s: %d frames in %.1f s, %.2f ms a frame, %.2f of a 60 Hz frame"
          % (build, frames, t1 - t0, ms, ms / PERIOD_MS))


if __name__ == "__main__":
    main()
