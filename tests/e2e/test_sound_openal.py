"""The OpenAL sound back end on OpenAL Soft's null and wave-writer back ends.

tools/sndhost runs the sound system without the client. With
ALSOFT_DRIVERS=null OpenAL has one device that plays nothing and no capture
device: the runs check the pool sizes (a configuration file with
"sources=40" makes the library refuse the 41st source), the s_info lines,
the capture paths and the device failures. With a configuration file that
selects the wave writer, OpenAL writes what it mixes into a WAV file in real
time; the file is WAVE_FORMAT_EXTENSIBLE, so its chunks are walked here.
OpenAL's panning shapes the values, so levels are compared between runs as
ratios. Two runs go through the engine itself: a generated sound played
with "play" is heard, and a tree without the default sound ends the process.
"""
import collections
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, require  # noqa: E402

HOST = os.path.abspath(os.path.join(BUILD_DIR, "tools", "sndhost"))
ENGINE = os.path.abspath(os.path.join(BUILD_DIR, "engine"))
MKWAV = os.path.abspath(os.path.join(BUILD_DIR, "tools", "mkwav"))
STUB = os.path.abspath(os.path.join(BUILD_DIR, "libzarnNULLi386.so"))
TEST_MODULES = [os.path.abspath(os.path.join(BUILD_DIR, "testclient", m)) for m in ("ui.mp.i386.so", "cgame.mp.i386.so")]
RATE = 22050


def wav(channels, rate, frames, value):
    pcm = struct.pack("<%dh" % (frames * channels), *([value] * (frames * channels)))
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(pcm)) + pcm
    return b"RIFF" + struct.pack("<I", len(body)) + body


def read_wave(path):
    """The channel count and the 16-bit samples of an OpenAL wave-writer file."""
    with open(path, "rb") as f:
        data = f.read()
    pos, channels, pcm = 12, 0, None
    while pos + 8 <= len(data):
        cid, length = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + length]
        if cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            assert tag == 65534 and rate == RATE and bits == 16, (tag, rate, bits)
        elif cid == b"data":
            pcm = body
        pos += 8 + length + (length & 1)
    assert pcm is not None and channels == 2, "no data chunk"
    return struct.unpack("<%dh" % (len(pcm) // 2), pcm[: len(pcm) // 2 * 2])


def steady_level(values):
    """The value the signal holds longest, and for how many samples."""
    value, count = collections.Counter(values).most_common(1)[0]
    return value, count


class OpenAlBackEnd(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="br-snd-al-")
        main = os.path.join(self.root, "main")
        os.makedirs(os.path.join(main, "sound", "feedback"))
        os.makedirs(os.path.join(main, "music"))
        with open(os.path.join(main, "default.cfg"), "w") as f:
            f.write("// defaults\n")
        subprocess.run([MKWAV, "hit", os.path.join(main, "sound", "feedback", "hit.wav")], check=True, timeout=30)
        with open(os.path.join(main, "sound", "dc.wav"), "wb") as f:
            f.write(wav(1, RATE, 3000, 10000))
        with open(os.path.join(main, "music", "dc.wav"), "wb") as f:
            f.write(wav(2, RATE, 30000, 8000))
        self.out = os.path.join(self.root, "out.wav")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def config(self, general):
        path = os.path.join(self.root, "alsoft.conf")
        with open(path, "w") as f:
            f.write("[general]\n" + "".join(line + "\n" for line in general))
            f.write("[wave]\nfile=%s\n" % self.out)
        return path

    def run_host(self, mode, msec=300, env=None, sets=(), status=0):
        e = dict(os.environ)
        e.pop("ALSOFT_CONF", None)
        e.pop("ALSOFT_DRIVERS", None)
        e.update(env or {"ALSOFT_DRIVERS": "null"})
        argv = [HOST, self.root, str(msec), mode, "s_usemodule=1"] + list(sets)
        p = subprocess.run(argv, env=e, capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, status, p.stdout + p.stderr)
        if status == 0:
            self.assertIn("sndhost: done", p.stdout)
        return p.stdout

    def wave_run(self, mode, sets=()):
        conf = self.config(["drivers=wave", "frequency=22050", "channels=stereo", "sample-type=int16",
                            "dither=false", "output-limiter=false", "hrtf=false", "stereo-mode=speakers"])
        out = self.run_host(mode, msec=1000, env={"ALSOFT_CONF": conf}, sets=sets)
        self.assertIn("Using OpenAL sound backend\n", out)
        samples = read_wave(self.out)
        self.assertGreater(len(samples) // 2, RATE // 2, "OpenAL wrote at real-time pace")
        return samples[0::2], samples[1::2]

    # ---- the null back end

    def test_pool_sizes(self):
        limited = self.config(["drivers=null", "sources=40"])
        cases = [({}, [], 96), ({}, ["s_alSources=8"], 16), ({}, ["s_alSources=500"], 128),
                 ({"ALSOFT_CONF": limited}, [], 40)]
        for env, sets, count in cases:
            out = self.run_host("silent", env=env or None, sets=sets)
            self.assertIn("Allocated %d sources.\n" % count, out, (sets, env))
            self.assertIn("Using OpenAL sound backend\n", out)

    def test_info_lines(self):
        out = self.run_host("silent")
        self.assertIn("OpenAL info:\n  Vendor:         OpenAL Community\n  Version:        1.1 ALSOFT ", out)
        for line in ["\n  Renderer:       OpenAL Soft\n", "\n  AL Extensions:  AL_EXT_", "\n  ALC Extensions: ALC_",
                     "\n  Device:         No Output\n  Available Devices:\nNo Output\n",
                     "\n  Input Device:   \n  Available Input Devices:\nsndhost: capture samples 0\n"]:
            self.assertIn(line, out)

    def test_capture_paths_print_their_lines_and_capture_nothing(self):
        cases = [([], "OpenAL default capture device is ''\nOpenAL capture device failed to open.\n"),
                 (["s_alInputDevice=headset"],
                  "Failed to open OpenAL Input device 'headset', trying default.\nOpenAL capture device failed to open.\n"),
                 (["s_alCapture=0"], "OpenAL capture support disabled by user ('+set s_alCapture 1' to enable)\n")]
        for sets, lines in cases:
            out = self.run_host("silent", sets=sets)
            self.assertIn(lines, out, sets)
            self.assertIn("sndhost: capture samples 0\n", out)
            self.assertNotIn("OpenAL capture device closed.", out, "nothing was open")

    def test_device_failures(self):
        out = self.run_host("loop", env={"ALSOFT_DRIVERS": "bogus"})
        self.assertIn("Failed to open OpenAL device.\nUsing builtin sound backend\n", out)
        out = self.run_host("loop", sets=["s_alDevice=nosuch"])
        self.assertIn("Failed to open OpenAL device 'nosuch', trying default.\n", out)
        self.assertIn("Using OpenAL sound backend\n", out)

    # ---- the wave writer

    def test_dc_loop_is_heard_on_both_channels_and_volume_zero_is_silent(self):
        left, right = self.wave_run("loop")
        level, count = steady_level(left)
        self.assertGreater(level, 1000)
        self.assertGreater(count, RATE // 3)
        self.assertEqual(steady_level(right), (level, count), "a sound at the listener is centred")
        left, right = self.wave_run("loop", sets=["s_volume=0"])
        self.assertEqual(set(left) | set(right), {0})

    def test_gain_and_music_volume_scale_the_level(self):
        full = steady_level(self.wave_run("loop")[0])[0]
        half = steady_level(self.wave_run("loop", sets=["s_alGain=0.5"])[0])[0]
        self.assertAlmostEqual(half / full, 0.5, delta=0.01)
        quarter = steady_level(self.wave_run("loop", sets=["s_volume=0.2"])[0])[0]
        self.assertAlmostEqual(quarter / full, 0.25, delta=0.01)
        music = steady_level(self.wave_run("music")[1])[0]  # s_musicvolume 0.25
        loud = steady_level(self.wave_run("music", sets=["s_musicvolume=0.5"])[1])[0]
        self.assertGreater(music, 500)
        self.assertAlmostEqual(loud / music, 2.0, delta=0.02)
        quiet = steady_level(self.wave_run("music", sets=["s_musicvolume=0.5", "s_alGain=0.25"])[1])[0]
        self.assertAlmostEqual(quiet / music, 0.5, delta=0.01)

    # ---- through the engine

    def run_engine(self, env):
        require(ENGINE, STUB, *TEST_MODULES)
        main = os.path.join(self.root, "main")
        for m in TEST_MODULES:
            shutil.copy(m, main)
        cwd = os.path.join(self.root, "cwd")
        os.makedirs(cwd, exist_ok=True)
        shutil.copy(STUB, cwd)
        e = dict(os.environ)
        e.pop("ALSOFT_CONF", None)
        e.pop("ALSOFT_DRIVERS", None)
        e.update(env)
        # a full-screen menu: behind one that leaves the screen uncovered, a disconnected client stops its sounds
        argv = [ENGINE, "+set", "fs_basepath", self.root, "+set", "fs_homepath", os.path.join(self.root, "home"),
                "+set", "cl_renderer", "NULL", "+set", "com_watchdog", "0", "+set", "cl_motd", "0",
                "+set", "net_enabled", "0", "+set", "tui_fullscreen", "1", "+nocurses", "+wait", "50",
                "+play", "sound/dc", "+wait", "100", "+s_info", "+quit"]
        p = subprocess.run(argv, env=e, cwd=cwd, capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout + p.stderr  # the terminal console may write either

    def test_the_engine_plays_a_sound_through_openal(self):
        conf = self.config(["drivers=wave", "frequency=22050", "channels=stereo", "sample-type=int16",
                            "dither=false", "output-limiter=false", "hrtf=false"])
        status, printed = self.run_engine({"ALSOFT_CONF": conf})
        self.assertEqual(status, 0, printed[-3000:])
        self.assertIn("Using OpenAL sound backend\n", printed)
        self.assertIn("  Device:         Wave File Writer\n", printed)
        samples = read_wave(self.out)
        level, count = steady_level([v for v in samples[0::2] if v])
        self.assertGreater(level, 1000)
        self.assertGreater(count, 2000, "the sound's 3000 frames, less OpenAL's fade-in")
        self.assertEqual(steady_level([v for v in samples[1::2] if v]), (level, count))

    def test_a_missing_default_sound_ends_the_process(self):
        os.remove(os.path.join(self.root, "main", "sound", "feedback", "hit.wav"))
        status, printed = self.run_engine({"ALSOFT_DRIVERS": "null"})
        self.assertNotEqual(status, 0, printed[-3000:])
        self.assertIn("Can't load default sound effect sound/feedback/hit.wav", printed)
        self.assertNotIn("Using OpenAL sound backend", printed)


if __name__ == "__main__":
    unittest.main()
