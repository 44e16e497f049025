"""The sound of cinematics reaching the device: the real engine with the
stub renderer and its built-in mixer on SDL's disk audio driver, which
writes what the device plays into a file at real-time pace. A tone of the
fixture writer (tools/mkroq.py) is recognised by its zero-crossing rate, so
the start offset and the mixer's levels do not matter. A video whose sound
chunks are each just one frame ahead of their pictures is heard for its
whole length, without a gap; a cinematic started with CIN_SILENT queues
nothing at all.
"""
import array
import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402
from test_cinematics import CIN_SILENT, roq  # noqa: E402


class Sound(unittest.TestCase):
    """A cinematic's tone reaches the mixer (SDL's disk driver writes the device's output to a
    file at real-time pace); with CIN_SILENT nothing is queued."""

    TONE = 440

    FRAMES = 30
    SOUND_RATE = 22050
    SOUND_PER_FRAME = 735  # sound frames of one video frame at 30 frames a second

    def record(self, start, sound="mono", lead=2, extra=(), heard=True):
        """Starts a client with sound on the disk driver, calls start(cl) and answers the output
        rate and the left and right channels of what the device played: once the device has
        played a tone out to its end (heard), or two seconds of its own output (not heard). The
        video's sound chunks carry `lead` video frames' worth of sound each, so the sound runs
        ahead of the video (1: each chunk exactly one frame ahead of its video, as encoders
        interleave them)."""
        out_dir = tempfile.mkdtemp(prefix="br-cinsnd-")
        try:
            out = os.path.join(out_dir, "audio.raw")
            per_frame = lead * self.SOUND_PER_FRAME * (2 if sound == "stereo" else 1)
            video = roq("--sound", sound, "--tone", str(self.TONE), "--frames", str(self.FRAMES), "--sound-bytes",
                        str(per_frame), *extra)
            env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": out, "SDL_DISKAUDIODELAY": "23"}
            # menus over the whole screen: a disconnected screen behind others stops every sound
            with Client(files={"video/tone.roq": video}, env=env,
                        sets={"s_initsound": "1", "s_usemodule": "0", "tui_fullscreen": "1"}) as cl:
                cl.wait_for(r"^tui_init ingame=0$", timeout=30)
                rate = int(cl.command("s_info", r"(?m)^(\d+) speed$").group(1))
                played = device_size(out)
                start(cl)
                if heard:
                    wait_played_out(out, rate)
                else:
                    # a window on purpose, for a check that nothing is heard: two seconds of
                    # what the device played, whatever the machine's pace
                    wait_device_played(out, rate, played, 2.0)
                self.assertEqual(cl.quit(), 0)
            with open(out, "rb") as f:
                data = f.read()
            pcm = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
            return rate, pcm[0::2], pcm[1::2]
        finally:
            shutil.rmtree(out_dir, ignore_errors=True)

    def test_the_tone_reaches_the_device_at_its_pitch(self):
        # (sound chunks, tone of the left channel, of the right): the writer's stereo tone is an
        # octave higher on the right
        cases = [("mono", self.TONE, self.TONE), ("stereo", self.TONE, 2 * self.TONE)]
        for sound, left_hz, right_hz in cases:
            with self.subTest(sound=sound):
                rate, left, right = self.record(
                    lambda cl: cl.command("cinematic tone.roq", r"trFMV::play\(\), playing"), sound)
                for channel, hz in ((left, left_hz), (right, right_hz)):
                    per_second, length = crossings_per_second(channel, rate)
                    # well over a second of tone, two zero crossings a period
                    self.assertGreater(length, rate, "over a second of sound")
                    self.assertAlmostEqual(per_second, 2 * hz, delta=2 * hz * 0.03)

    def test_a_tightly_interleaved_tone_is_heard_for_its_whole_length(self):
        # one frame's sound a frame: the stream must start where the mixer has not painted yet,
        # else every chunk lands behind the mixer and nothing is heard; a stereo chunk before the
        # size chunk starts the stream again itself
        for sound, extra in (("mono", ()), ("stereo", ()), ("stereo", ("--sound-first",))):
            with self.subTest(sound=sound, extra=extra):
                rate, left, _ = self.record(
                    lambda cl: cl.command("cinematic tone.roq", r"trFMV::play\(\), playing"), sound, lead=1,
                    extra=extra)
                per_second, length = crossings_per_second(left, rate)
                whole = rate * self.FRAMES * self.SOUND_PER_FRAME // self.SOUND_RATE
                self.assertGreater(length, whole * 0.95, "the tone for its whole length (%d of %d)" % (length, whole))
                self.assertAlmostEqual(per_second, 2 * self.TONE, delta=2 * self.TONE * 0.03)
                # and without a gap: no stretch of a whole period below the loudness threshold
                self.assertLess(longest_quiet(left, rate), rate // self.TONE)

    def test_a_silent_cinematic_queues_no_sound(self):
        # the same video started by the ui, with and without CIN_SILENT, run by the ui's calls
        def start(flags):
            def go(cl):
                handle = int(cl.trap("ui", 353, "s:tone.roq", 0, 0, 640, 480, flags)["ret"])
                self.assertIn(handle, range(16))
                for _ in range(25):  # a second of the video's wall clock
                    cl.trap("ui", 355, handle)
                    time.sleep(0.04)
            return go

        cases = [(0, True), (CIN_SILENT, False)]
        for flags, heard in cases:
            with self.subTest(flags=flags):
                rate, left, _ = self.record(start(flags), heard=heard)
                loudest = max(abs(v) for v in left) if left else 0
                if heard:
                    self.assertGreater(loudest, 1000, "the ui's cinematic is heard")
                    self.assertGreater(crossings_per_second(left, rate)[0], 0)
                else:
                    self.assertEqual(loudest, 0, "nothing was queued")


LOUD = 200  # a sample above this is part of a tone
DEVICE_TIMEOUT = 60  # seconds the device's output may take to show what is waited for


def device_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def device_left(path):
    """The left channel of what the disk driver has written so far (16-bit stereo frames)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return array.array("h")
    samples = array.array("h")
    samples.frombytes(data[:len(data) // 4 * 4])
    return samples[0::2]


def wait_played_out(path, rate, tail=0.5, timeout=DEVICE_TIMEOUT):
    """Waits until the device's output holds a tone followed by `tail` seconds of quiet: the
    device has played the tone out to its end. At the deadline it returns all the same: the
    caller's checks judge what was played."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        left = device_left(path)
        last = next((i for i in range(len(left) - 1, -1, -1) if abs(left[i]) > LOUD), None)
        if last is not None and len(left) - 1 - last >= tail * rate:
            return
        time.sleep(0.1)


def wait_device_played(path, rate, start, seconds, timeout=DEVICE_TIMEOUT):
    """Waits until the device has written `seconds` of output past byte `start` of its file."""
    deadline = time.time() + timeout
    while device_size(path) < start + seconds * rate * 4 and time.time() < deadline:
        time.sleep(0.1)


def longest_quiet(left, rate, threshold=LOUD):
    """The longest run of samples at or below the threshold between the first and the last loud one."""
    loud = [i for i, v in enumerate(left) if abs(v) > threshold]
    return max((b - a - 1 for a, b in zip(loud, loud[1:])), default=0)


def crossings_per_second(left, rate, threshold=LOUD):
    """Zero crossings a second over the stretch where the signal is loud."""
    loud = [i for i, v in enumerate(left) if abs(v) > threshold]
    if len(loud) < rate // 4:
        return 0.0, len(loud)
    seg = left[loud[0]:loud[-1] + 1]
    n = sum(1 for a, b in zip(seg, seg[1:]) if (a < 0) != (b < 0))
    return n * rate / len(seg), len(seg)


if __name__ == "__main__":
    unittest.main()
