"""Voice chat between clients of our own dedicated server, heard at the output.

The talker is preloaded with the fake microphone (tests/fakemic), which
stands in for OpenAL's capture calls and delivers a speech-like signal from
a file at 8000 samples a second. Its own output goes to OpenAL's null
device. Each listener writes what OpenAL mixes into a WAV file through the
wave-writer back end, in real time, until it quits. The talker sends to one
listener only (a target number): that one's output holds the voice, the
other's stays silent, and both outputs fall silent again once the talker
stops. The talker's meter and the listener's talker line are read back from
the stub renderer's call log as the characters drawn; a capture gain far past
full scale clips the voice (a loud, still voice-like signal at the target)
rather than wrapping it into full-scale noise.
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


def drawn_texts(frame, charset, size=8):
    """{y: text} of the character-set cells drawn in one frame of the stub log (a 640x480 window:
    no scaling); spaces stand in for gaps of whole cells."""
    rows = {}
    for l in frame:
        m = re.match(r"DrawStretchPic x=(\S+) y=(\S+) w=(\S+) h=(\S+) s1=(\S+) t1=(\S+) s2=\S+ t2=\S+ shader=(\d+)$", l)
        if not m or int(m.group(7)) != charset or float(m.group(3)) != size:
            continue
        x, y, s1, t1 = (float(m.group(i)) for i in (1, 2, 5, 6))
        rows.setdefault(y, []).append((x, chr(int(round(t1 * 16)) * 16 + int(round(s1 * 16)))))
    out = {}
    for y, cells in rows.items():
        cells.sort()
        text, start = "", cells[0][0]
        for x, c in cells:
            text += " " * int(round((x - start) / size - len(text))) + c
        out[y] = (start, text)
    return out


def shader_handle(lines, name):
    for l in lines:
        m = re.match(r'RegisterShader name="%s" handle=(\d+)' % re.escape(name), l)
        if m:
            return int(m.group(1))
    raise AssertionError("no RegisterShader %s in the stub log" % name)


def loud_runs(samples, rate, window=0.05, level=LOUD // 4, gap=0.5):
    """The loud stretches of the left channel: lists of its samples, split at quiet gaps."""
    left = samples[0::2]
    n = int(rate * window)
    runs, cur, quiet = [], [], 0
    for i in range(0, len(left) - n, n):
        w = left[i:i + n]
        if max(abs(v) for v in w) > level:
            cur.extend(w)
            quiet = 0
        elif cur:
            quiet += window
            if quiet >= gap:
                runs.append(cur)
                cur = []
    if cur:
        runs.append(cur)
    return runs


def crossings_per_second(samples, rate):
    return sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0)) * rate / len(samples)


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / len(samples))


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

    def connect(self, cl, srv, name):
        """Connects and waits until the server counts the client in the game: it relays voice only
        to active clients, and a client may see snapshots a moment before."""
        cl.send("connect 127.0.0.1:%d" % srv.port)
        m = cl.wait_for(r"^tcg_init .*client=(\d+)", 60)
        cl.wait_for(r"^tcg_snap ", 60)
        srv.wait_for(r"^Going from CS_PRIMED to CS_ACTIVE for %s$" % re.escape(name), 60, start=0)
        return int(m.group(1))

    def start_talking(self, talker):
        """Turns sending on until the talker sends its first batch (the capture may need a moment)."""
        mark = len(talker.output)
        deadline = time.time() + 30
        while talker.absent(r"^VoIP: Send \d+ frames", start=mark):
            self.assertLess(time.time(), deadline, talker.output[-3000:])
            talker.send("set cl_voipSend 1")
            time.sleep(0.3)

    def wait_quiet(self, talker, hearer, wav, quiet=1.0, timeout=60):
        """After "cl_voipSend 0": waits until neither the talker's sends nor the hearer's playback lines
        have moved for `quiet` seconds and the last `quiet` seconds of the hearer's output are silent."""
        sends, playbacks = re.compile(r"^VoIP: Send ", re.M), re.compile(r"^VoIP: playback ", re.M)
        deadline = time.time() + timeout
        seen, since = None, time.time()
        while True:
            counts = (len(sends.findall(talker.output)), len(playbacks.findall(hearer.output)))
            if counts != seen:
                seen, since = counts, time.time()
            tail = read_wave(wav)[-int(RATE * quiet) * 2:]
            if time.time() - since >= quiet and tail and max(abs(v) for v in tail) < SILENT:
                return
            self.assertLess(time.time(), deadline, "the voice never went quiet:\n" + hearer.output[-3000:])
            time.sleep(0.2)

    def test_targeted_voice_is_heard_only_by_its_target(self):
        talker = Client(name="talker", files=self.files, sets={"s_initsound": "1"},
                        env={"LD_PRELOAD": FAKEMIC, "BR_FAKEMIC_FILE": self.mic, "ALSOFT_DRIVERS": "null"})
        self.clients.append(talker)
        talker.wait_for(r"OpenAL capture device opened\.")
        srv = talker.start_server(map="box")
        srv.wait_spawn()
        hearer, hearer_wav = self.listener("hearer")
        other, other_wav = self.listener("other")
        self.connect(talker, srv, "talker")
        target = self.connect(hearer, srv, "hearer")
        self.connect(other, srv, "other")

        talker.send("set cl_voipSendTarget %d" % target)
        self.start_talking(talker)
        hearer.wait_for(r"^VoIP: playback \d+ bytes, \d+ samples, \d+ frames$", 30)
        time.sleep(2.5)  # talking for a while
        talker.send("set cl_voipSend 0")
        self.wait_quiet(talker, hearer, hearer_wav)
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

    def test_meter_talker_line_and_a_capture_gain_past_full_scale(self):
        talker = Client(name="talker", files=self.files, sets={"s_initsound": "1", "cl_voipShowMeter": "1"},
                        env={"LD_PRELOAD": FAKEMIC, "BR_FAKEMIC_FILE": self.mic, "ALSOFT_DRIVERS": "null"})
        self.clients.append(talker)
        talker.wait_for(r"OpenAL capture device opened\.")
        srv = talker.start_server(map="box")
        srv.wait_spawn()
        srv.port = srv.read_port()
        hearer, hearer_wav = self.listener("hearer")
        hearer.send("set cl_voipShowSender 1")
        sender = self.connect(talker, srv, "talker")
        self.connect(hearer, srv, "hearer")

        def talk(seconds):
            self.start_talking(talker)
            time.sleep(seconds)  # talking for a while
            seen = len(talker.stub_lines())
            talker.send("set cl_voipSend 0")
            self.wait_quiet(talker, hearer, hearer_wav)
            return seen

        talker.send("set cl_voipCaptureMult 1")
        talking = talk(2.5)
        hearing = len(hearer.stub_lines())
        talker.send("set cl_voipCaptureMult 400")
        talk(2.5)
        for c in (hearer, talker):
            self.assertEqual(c.quit(), 0)

        # the meter: "VoIP: [" and ten cells, a star for each tenth of the last batch's power, centred at
        # the top, in every frame while sending and in none after
        lines = talker.stub_lines()
        charset = shader_handle(lines, "gfx/2d/bigchars")
        frames = Client.frames(lines[:talking])
        meters = [drawn_texts(f, charset).get(10.0) for f in frames[-40:]]
        self.assertTrue(all(meters), "the meter is drawn in every frame while sending")
        powers = [float(p) for p in re.findall(r"^VoIP: Send \d+ frames, \d+ bytes, (\S+) power$", talker.output, re.M)]
        computed = {min(10, int(p * 10)) for p in powers}
        bars = set()
        for x, text in meters:
            self.assertEqual(x, 320 - 4 * 18)
            m = re.match(r"^VoIP: \[(\**)( *)\]$", text)
            self.assertTrue(m and len(m.group(1) + m.group(2)) == 10, text)
            bars.add(len(m.group(1)))
        self.assertLessEqual(bars, computed)
        self.assertGreater(max(bars), 4, "the voice moves the meter")
        after = Client.frames(lines)[-5:]
        self.assertFalse([f for f in after if 10.0 in drawn_texts(f, charset)], "no meter once sending stopped")
        # the listener names the talker, in white with its shadow two pixels lower
        lines = hearer.stub_lines()
        charset = shader_handle(lines, "gfx/2d/bigchars")
        name = "Talker's number: %d" % sender
        shown = [drawn_texts(f, charset).get(365.0) for f in Client.frames(lines[:hearing])]
        self.assertIn((320 + 8 * len(name), name), shown)
        self.assertIn((322 + 8 * len(name), name), [drawn_texts(f, charset).get(367.0) for f in
                                                     Client.frames(lines[:hearing])])
        self.assertIsNone(drawn_texts(Client.frames(lines)[-1], charset).get(365.0), "the line goes after a while")

        # both voices reach the target; the gain of 400 clips: louder, and its pitch stays a voice's
        runs = loud_runs(read_wave(hearer_wav), RATE)
        self.assertEqual(len(runs), 2, [len(r) for r in runs])
        plain, clipped = runs
        self.assertGreater(rms(clipped), rms(plain))
        self.assertLess(crossings_per_second(clipped, RATE), 3 * crossings_per_second(plain, RATE) + 200)


if __name__ == "__main__":
    unittest.main()
