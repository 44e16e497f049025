"""Video capture end to end with the stub renderer (no X server).

A short demo recorded with our own server and test game plays back with
"video"; the stub renderer's videoframe variant hands the capture writer a
known frame at every captured client frame, so the file's frames are exact:
- uncompressed (padded rows of a window whose width is no multiple of 4)
  and motion JPEG (an odd-sized blob), closed by "stopvideo" or by the end
  of the demo: the checker accepts the file, every frame equals the known
  one, and the closing message counts what the renderer handed over;
- "video" outside a demo only says so; "video ../x" writes nothing outside
  the home game folder, and "video" without a name takes the next free
  numbered name;
- a disk that takes no more bytes (a file size limit on the process) ends
  the capture with "Failed to write avi file", while the engine keeps
  running, leaves no index file behind and never reports a recursive error;
- with sound on (the built-in mixer on SDL's disk driver) the file declares
  the 16-bit stereo audio stream at the device's rate and carries it empty:
  no audio chunks, an audio count of 0 in the closing message."""
import json
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import avi_harness as ah  # noqa: E402
from client_harness import Client  # noqa: E402
from harness import require  # noqa: E402

VIDSIZE = (322, 200)   # rows of 966 bytes padded to 968
WROTE_RE = r"Wrote (\d+):(\d+) frames to videos/%s"

# Sets a file size limit on the engine and ignores the signal that would end it,
# so that a write past the limit only comes back short, as on a full disk.
LIMITED = ("import os, resource, signal, sys\n"
           "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
           "n = int(sys.argv[1]); resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))\n"
           "os.execvp(sys.argv[2], sys.argv[2:])\n")


def limited(nbytes):
    return lambda argv: [sys.executable, "-c", LIMITED, str(nbytes)] + argv


def playing(*commands, **kw):
    """A client that plays the demo and runs the given console lines from its command line."""
    args = ["+demo", "unit"]
    for c in commands:
        args += ["+" + c[0]] + list(c[1:])
    return Client(args=args, renderers={"NULL": "videoframe"}, vidsize=VIDSIZE,
                  files={"demos/unit.dm_86": Capture.demo}, **kw)


class Capture(unittest.TestCase):
    demo = None

    @classmethod
    def setUpClass(cls):
        require(ah.AVIDUMP)
        cls.demo = ah.record_demo()

    def test_video_outside_a_demo_only_says_so(self):
        with Client(renderers={"NULL": "videoframe"}) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            cl.command("video cap", r"^The video command can only be used when playing back demos$")
            cl.command("stopvideo; echo after-stop", r"^after-stop$")
            self.assertEqual(ah.files_named(cl.root, "cap.avi"), [])
            self.assertEqual(cl.quit(), 0)

    def test_captured_frames_are_the_frames_the_renderer_handed_over(self):
        w, h = VIDSIZE
        cases = [  # (cl_aviMotionJpeg, how the capture ends, expected payload)
            ("0", "stopvideo", ah.known_frame(w, h)),
            ("1", "stopvideo", ah.JPEG_BLOB),
            ("0", "end of the demo", ah.known_frame(w, h)),
        ]
        for mjpeg, end, payload in cases:
            with self.subTest(mjpeg=mjpeg, end=end):
                lines = [("set", "cl_aviMotionJpeg", mjpeg), ("set", "nextdemo", "quit"), ("video", "cap")]
                if end == "stopvideo":
                    lines += [("wait", "30"), ("stopvideo",)]
                with playing(*lines) as cl:
                    self.assertEqual(cl.wait_exit(60), 0, cl.output[-3000:])
                    m = re.search(WROTE_RE % r"cap\.avi", cl.output)
                    self.assertTrue(m, cl.output[-3000:])
                    # "stopvideo" closes the file while the demo still plays; otherwise its end does
                    later = re.compile(ah.SNAP_RE, re.M).search(cl.output, m.end())
                    self.assertEqual(later is not None, end == "stopvideo")
                    handed = [ln for ln in cl.stub_lines() if ln.startswith("VideoFrame ")]
                    path = os.path.join(cl.home, "main", "videos", "cap.avi")
                    code, report = ah.avidump(path, "--width", str(w), "--height", str(h), "--rate", "25",
                                              "--frames", m.group(1), "--no-audio",
                                              "--mjpeg" if mjpeg == "1" else "--raw")
                    self.assertEqual(code, 0, report)
                    frames, size = ah.avi_frames(path)
                    self.assertEqual(size, VIDSIZE)
                    self.assertEqual(int(m.group(1)), len(frames))
                    self.assertEqual(m.group(2), "0")
                    self.assertEqual(len(frames), len(handed))
                    self.assertGreater(len(frames), 2)
                    for i, f in enumerate(frames):
                        self.assertEqual(f, payload, "frame %d differs" % i)
                    # the index file lives only while the capture is open
                    self.assertEqual(ah.files_named(cl.root, "cap.avi.index.dat"), [])
                    self.assertNotIn("ERROR", cl.output)

    def test_names_stay_in_the_home_game_folder(self):
        lines = [("video", "../x"), ("wait", "3"), ("stopvideo",), ("video",), ("wait", "3"), ("stopvideo",),
                 ("video",), ("wait", "3"), ("stopvideo",)]
        with playing(*lines) as cl:
            cl.wait_for(WROTE_RE % r"video0001\.avi", timeout=60)
            cl.command("echo still-here", r"^still-here$")
            for name in ("x.avi", "x.avi.index.dat"):
                self.assertEqual(ah.files_named(cl.root, name), [], name)
            videos = os.path.join(cl.home, "main", "videos")
            self.assertEqual(sorted(os.listdir(videos)), ["video0000.avi", "video0001.avi"])
            for n in ("video0000.avi", "video0001.avi"):
                code, report = ah.avidump(os.path.join(videos, n))
                self.assertEqual(code, 0, report)
            self.assertEqual(cl.quit(), 0)

    def test_a_full_disk_ends_the_capture_and_not_the_engine(self):
        w, h = VIDSIZE
        frame = ((w * 3 + 3) & ~3) * h
        # room for the header and two frames; the third comes back short
        limit = 400 + 2 * (frame + 8) + frame // 2
        with playing(("set", "cl_aviMotionJpeg", "0"), ("video", "cap"), wrap=limited(limit)) as cl:
            cl.wait_for(r"Failed to write avi file", timeout=60)
            cl.command("echo still-here", r"^still-here$", timeout=30)
            self.assertNotIn("recursive error", cl.output)
            self.assertEqual(ah.files_named(cl.root, "cap.avi.index.dat"), [])
            path = os.path.join(cl.home, "main", "videos", "cap.avi")
            self.assertLessEqual(os.path.getsize(path), limit)
            self.assertEqual(cl.quit(), 0)

    def test_with_sound_on_the_audio_stream_is_declared_and_stays_empty(self):
        w, h = VIDSIZE
        for rate, warning in (("30", None), ("60", "50")):
            with self.subTest(rate=rate):
                lines = [("set", "cl_aviMotionJpeg", "1"), ("set", "cl_aviFrameRate", rate), ("set", "nextdemo", "quit"),
                         ("video", "snd")]
                with playing(*lines, sets={"s_initsound": "1", "s_usemodule": "0"},
                             env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIODELAY": "23",
                                  "SDL_DISKAUDIOFILE": os.devnull}) as cl:
                    self.assertEqual(cl.wait_exit(60), 0, cl.output[-3000:])
                    self.assertIn("Using builtin sound backend", cl.output)
                    m = re.search(WROTE_RE % r"snd\.avi", cl.output)
                    self.assertTrue(m, cl.output[-3000:])
                    self.assertEqual(m.group(2), "0")
                    suggest = re.findall(r"WARNING: cl_aviFrameRate is not a divisor of the audio rate, suggest (\d+)",
                                         cl.output)
                    self.assertEqual(suggest, [warning] if warning else [])
                    path = os.path.join(cl.home, "main", "videos", "snd.avi")
                    code, report = ah.avidump(path, "--width", str(w), "--height", str(h), "--rate", rate,
                                              "--frames", m.group(1), "--mjpeg", "--audio", "--audio-rate", "22050")
                    self.assertEqual(code, 0, report)
                    code, report = ah.avidump(path, "--json")
                    self.assertEqual(code, 0, report)
                    header = json.loads(report[report.index("{"):])
                    frames, _ = ah.avi_frames(path)
                    self.assertEqual(len(frames), int(m.group(1)))
                    self.assertGreater(len(frames), 2)
                    self.assertEqual((header["dwStreams"], header["moviOffset"], header["dwRate"]), (2, 314, int(rate)))
                    self.assertEqual(header["dwMicroSecPerFrame"], {"30": 33333, "60": 16666}[rate])
                    self.assertEqual(header["audio"]["rate"], 22050)
                    self.assertEqual((header["audio"]["channels"], header["audio"]["bits"]), (2, 16))
                    with open(path, "rb") as f:
                        data = f.read()
                    movi_size, = struct.unpack_from("<I", data, 318)
                    kinds = {cid for cid, _, _ in ah._chunks(data, 326, 322 + movi_size)}
                    self.assertEqual(kinds, {b"00dc"}, "no audio chunks in the movi list")
                    self.assertEqual(ah.files_named(cl.root, "snd.avi.index.dat"), [])


if __name__ == "__main__":
    unittest.main()
