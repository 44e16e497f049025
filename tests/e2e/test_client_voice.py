"""Voice chat between clients of our own dedicated server, heard at the output.

The talker is preloaded with the fake microphone (tests/fakemic), which
stands in for OpenAL's capture calls and delivers a speech-like signal from
a file at 8000 samples a second. Its own output goes to OpenAL's null
device. Each listener writes what OpenAL mixes into a WAV file through the
wave-writer back end, in real time, until it quits. The talker sends to one
listener only (a target number): that one's output holds the voice, the
other's stays silent, and both outputs fall silent again once the talker
stops.
"""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import shutil
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import BUILD_DIR, Client  # noqa: E402
from harness import require  # noqa: E402

FAKEMIC = os.path.join(BUILD_DIR, "fakemic", "libfakemic.so")
MKWAV = os.path.join(BUILD_DIR, "tools", "mkwav")
RATE = 22050          # the listeners' wave-writer rate
SILENT = 40           # sample magnitude below which output counts as silence
LOUD = 1000


def speech(seconds):
    """16-bit mono at 8000 Hz: a tone whose pitch and loudness move like syllables."""
    out, phase = [], 0.0
    for i in range(int(seconds * 8000)):
        t = i / 8000.0
        phase += 2 * math.pi * (180 + 90 * math.sin(2 * math.pi * 3 * t)) / 8000.0
        env = 0.55 + 0.45 * math.sin(2 * math.pi * 4 * t)
        out.append(int(12000 * env * (math.sin(phase) + 0.3 * math.sin(3 * phase))))
    return struct.pack("<%dh" % len(out), *out)


def read_wave(path):
    """The 16-bit samples of an OpenAL wave-writer file (both channels interleaved)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, pcm = 12, b""
    while pos + 8 <= len(data):
        cid, length = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"data":
            pcm = data[pos + 8:pos + 8 + length] if length else data[pos + 8:]
        pos += 8 + length + (length & 1)
    return struct.unpack("<%dh" % (len(pcm) // 2), pcm[: len(pcm) // 2 * 2])


class VoiceBetweenClients(unittest.TestCase):
    def setUp(self):
        require(FAKEMIC, MKWAV)
        self.tmp = tempfile.mkdtemp(prefix="br-voice-")
        hit = os.path.join(self.tmp, "hit.wav")
        subprocess.run([MKWAV, "hit", hit], check=True, timeout=30)
        with open(hit, "rb") as f:
            self.files = {"sound/feedback/hit.wav": f.read()}
        self.mic = os.path.join(self.tmp, "mic.raw")
        with open(self.mic, "wb") as f:
            f.write(speech(30))
        self.clients = []

    def tearDown(self):
        for c in reversed(self.clients):
            c.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def listener(self, tag):
        out = os.path.join(self.tmp, tag + ".wav")
        conf = os.path.join(self.tmp, tag + ".conf")
        with open(conf, "w") as f:
            f.write("[general]\ndrivers=wave\nfrequency=%d\nchannels=stereo\nsample-type=int16\n"
                    "dither=false\noutput-limiter=false\nhrtf=false\n[wave]\nfile=%s\n" % (RATE, out))
        cl = Client(name=tag, files=self.files, sets={"s_initsound": "1"},
                    env={"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": ""})
        self.clients.append(cl)
        return cl, out

    def connect(self, cl, srv):
        cl.send("connect 127.0.0.1:%d" % srv.port)
        m = cl.wait_for(r"^tcg_init .*client=(\d+)", 30)
        cl.wait_for(r"^tcg_snap ", 30)
        return int(m.group(1))

    def test_targeted_voice_is_heard_only_by_its_target(self):
        talker = Client(name="talker", files=self.files, sets={"s_initsound": "1"},
                        env={"LD_PRELOAD": FAKEMIC, "BR_FAKEMIC_FILE": self.mic, "ALSOFT_DRIVERS": "null"})
        self.clients.append(talker)
        talker.wait_for(r"OpenAL capture device opened\.")
        srv = talker.start_server(map="box")
        srv.wait_spawn()
        hearer, hearer_wav = self.listener("hearer")
        other, other_wav = self.listener("other")
        self.connect(talker, srv)
        target = self.connect(hearer, srv)
        self.connect(other, srv)
        time.sleep(0.5)

        talker.send("set cl_voipSendTarget %d" % target)
        deadline = time.time() + 10
        while talker.absent(r"^VoIP: Send \d+ frames"):
            self.assertLess(time.time(), deadline, talker.output[-3000:])
            talker.send("set cl_voipSend 1")
            time.sleep(0.3)
        hearer.wait_for(r"^VoIP: playback \d+ bytes, \d+ samples, \d+ frames$", 10)
        time.sleep(2.5)
        talker.send("set cl_voipSend 0")
        time.sleep(1.5)  # the stream drains; the listeners' output goes quiet
        for c in (hearer, other):
            self.assertEqual(c.quit(), 0)
        self.assertEqual(talker.quit(), 0)

        self.assertTrue(other.absent(r"^VoIP: playback"), "the server relays only to the targets")
        heard = read_wave(hearer_wav)
        quiet = read_wave(other_wav)
        self.assertGreater(len(heard), RATE, "the wave writer ran in real time")
        peak = max(abs(v) for v in heard)
        self.assertGreater(peak, LOUD, "the voice reached the target's output")
        self.assertLess(max(abs(v) for v in quiet), SILENT, "nothing reached the other listener")
        # once the talker stopped, the target's output is silent again
        tail = heard[-RATE // 2 * 2:]
        self.assertLess(max(abs(v) for v in tail), SILENT)
        # where it was heard, it is heard for a while: about the time it was sent
        loud = sum(1 for v in heard[0::2] if abs(v) > LOUD // 4)
        self.assertGreater(loud, RATE // 2)


if __name__ == "__main__":
    unittest.main()
