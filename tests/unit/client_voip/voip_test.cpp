// voip_test.cpp: voice chat through its sound seam: a fake microphone for
// the capture path and a recording speaker for playback. Received batches
// are encoded here with the same codec and read as the server sends them;
// the positional-audio link is tested against shared memory objects made
// here under a user id of the test's own.
#include "../client_cmds/client_fixture.h"

#include "client/cl_voip.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <speex/speex.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// At 8000 Hz this is 20 ms of sound. The sample counts expected below are multiples of it, so it
// must equal the frame size the codec reports, which FirstSnapshotSetsUpTheCodec checks.
constexpr int kFrame = 160;  // narrow-band frame at 8000 Hz

// One call of FakeRaw. The peak is worked out there from the samples, so a test can tell decoded
// speech from silence without keeping the sound itself.
struct Played {
  int stream, samples, rate;
  float volume;
  int entity;
  int peak;
};

// The fakes are free functions with no context argument, so what they record lives in these
// globals. SetUp resets them for each test, and tests with several steps clear this list between
// steps.
std::vector<Played> played;
std::vector<int16_t> mic;  // what the fake microphone still holds
// Index of the next sample to hand out. Tests fill mic while this is still 0; filling it again
// later without setting this back would make FakeAvailable count from the old position.
size_t micPos;
int startCaptures, stopCaptures;
float masterGain = 1.0f;

void FakeStart() { startCaptures++; }
// Counts samples, not bytes: with 8000 in mic and 640 taken it answers 7360.
int FakeAvailable() { return (int)(mic.size() - micPos); }
// Copies two bytes per sample and does no bounds check, so the caller must not ask for more than
// FakeAvailable last answered.
void FakeCapture(int samples, byte *data) {
  memcpy(data, mic.data() + micPos, samples * 2);
  micPos += samples;
}
void FakeStop() { stopCaptures++; }
void FakeGain(float g) { masterGain = g; }
// Reads the data as 16-bit mono whatever width and channels say; neither of the two is recorded.
void FakeRaw(int stream, int samples, int rate, int width, int channels, const byte *data, float volume, int entity) {
  int peak = 0;
  const int16_t *s = (const int16_t *)data;
  // The sample is widened to int before abs, so -32768 gives 32768 instead of overflowing 16 bits.
  for (int i = 0; i < samples; i++) peak = std::max(peak, std::abs((int)s[i]));
  played.push_back({stream, samples, rate, volume, entity, peak});
}

// Speech-like: a tone whose pitch and loudness move like syllables.
std::vector<int16_t> Speech(int samples) {
  std::vector<int16_t> out(samples);
  double phase = 0;
  for (int i = 0; i < samples; i++) {
    double t = i / 8000.0;
    // The pitch swings between 90 and 270 Hz three times a second.
    double f = 180 + 90 * std::sin(2 * M_PI * 3 * t);
    // The phase is summed step by step. Taking sin(2 * pi * f * t) directly would make the wave
    // jump as f changes.
    phase += 2 * M_PI * f / 8000.0;
    // The loudness moves between 0.1 and 1.0 four times a second, so the sound fades but is not
    // cut to nothing.
    double env = 0.55 + 0.45 * std::sin(2 * M_PI * 4 * t);
    // The two sines together stay within 1.3, so the largest value is 12000 * 1.3 = 15600 and the
    // cast to 16 bits cannot overflow.
    out[i] = (int16_t)(12000 * env * (std::sin(phase) + 0.3 * std::sin(3 * phase)));
  }
  return out;
}

// Frames of the wire payload (length byte, Speex bytes) for `frames` frames of speech.
std::vector<byte> Encode(int frames) {
  // One encoder serves all the frames because Speex carries state from each frame to the next; the
  // result is meant to be decoded in order from the first frame.
  void *enc = speex_encoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<int16_t> pcm = Speech(frames * kFrame);
  std::vector<byte> out;
  for (int f = 0; f < frames; f++) {
    // Without the reset the bits of earlier frames would stay in the buffer and be written out
    // again with this one.
    speex_bits_reset(&bits);
    speex_encode_int(enc, pcm.data() + f * kFrame, &bits);
    char buf[256];
    int n = speex_bits_write(&bits, buf, sizeof(buf));
    // The length travels in a single byte, so an encoded frame has to stay under 256 bytes.
    out.push_back((byte)n);
    out.insert(out.end(), buf, buf + n);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  return out;
}

// The defaults describe a sound batch of four frames from client 3 that starts a transmission. The
// header fields are independent of the data, so a test can make them disagree; one that changes
// the number of encoded frames must set frames as well.
struct Batch {
  int sender = 3, generation = 1, sequence = 0, frames = 4, flags = VOIP_DIRECT;
  std::vector<byte> data;
  // Kept apart from the data so that a false length can be announced, such as -5. The value -2 is
  // taken as the sign for the true length and so cannot be sent itself.
  int size = -2;  // -2: the data's size
  // Written straight after the payload. Reading it back shows that the parser consumed exactly its
  // own command, neither less nor more.
  int marker = 0x5a;
};

// Puts the fakes in place of the client's sound functions and brings the client to the state after
// a first snapshot, so each test starts with the codec set up, an empty microphone and zeroed
// counts.
class VoipTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    saved = cl_voipSound;
    // The functions are matched by position, so their order here must follow the members of
    // clVoipSound_t.
    cl_voipSound = {FakeStart, FakeAvailable, FakeCapture, FakeStop, FakeGain, FakeRaw};
    played.clear();
    mic.clear();
    micPos = 0;
    startCaptures = stopCaptures = 0;
    masterGain = 1.0f;
    // Keeps the first snapshot from looking for a voice program; TheFrameHandsTheViewToTheLink
    // turns this on for itself.
    Cvar_Set("cl_useMumble", "0");
    // The active state and voipEnabled are both needed: TheVoipCommand shows the command being
    // refused when either is missing.
    cls.state = CA_ACTIVE;
    clc.voipEnabled = brtrue;
    // Batches come from client 3 by default. Were that the local client, they would be taken for
    // the own voice and not be played.
    clc.clientNum = 0;
    Printed([] { CL_VoipFirstSnapshot(); });
    // The first capture step takes the settings' creation marks, as the first frame does.
    CL_CaptureVoip();
    // Whatever the setup did to the fake sound is forgotten here, so a test that expects one start
    // counts its own.
    startCaptures = stopCaptures = 0;
    masterGain = 1.0f;
  }
  void TearDown() override {
    // The disconnect runs while the fakes are still installed, so any sound call it makes lands in
    // them and not in the saved functions.
    Printed([] { CL_VoipDisconnect(); });
    // Left registered, the command would let FirstSnapshotSetsUpTheCodec pass on what an earlier
    // test had set up.
    Cmd_RemoveCommand("voip");
    cl_voipSound = saved;
    ClientTest::TearDown();
  }

  // Reads one server voice command; answers the parser's verdict and whether the marker byte follows it.
  std::pair<bool, bool> Receive(const Batch &b) {
    static byte buf[4096];
    msg_t m;
    MSG_Init(&m, buf, sizeof(buf));
    MSG_Bitstream(&m);
    // The order and widths are those of the server's message: sender, generation, sequence, frame
    // count, size, two bits of flags, data. A change to what CL_ParseVoip reads has to be made
    // here too.
    MSG_WriteShort(&m, b.sender);
    MSG_WriteByte(&m, b.generation);
    MSG_WriteLong(&m, b.sequence);
    MSG_WriteByte(&m, b.frames);
    int size = b.size == -2 ? (int)b.data.size() : b.size;
    MSG_WriteShort(&m, size);
    MSG_WriteBits(&m, b.flags, 2);
    // The true number of bytes goes out even when a different size was announced above.
    MSG_WriteData(&m, b.data.data(), (int)b.data.size());
    MSG_WriteByte(&m, b.marker);
    MSG_BeginReading(&m);
    bool ok = CL_ParseVoip(&m);
    // Read after the parse, from wherever that stopped. When the parse failed the position means
    // nothing, so callers look at this half of the answer only for accepted batches.
    bool marker = MSG_ReadByte(&m) == b.marker;
    return {ok, marker};
  }

  // Concealment may hand the sound over in several calls, so tests of lost frames compare the sum
  // and not a single entry.
  int PlayedSamples() {
    int n = 0;
    for (auto &p : played) n += p.samples;
    return n;
  }

  clVoipSound_t saved;
};

TEST_F(VoipTest, TargetsFromTheSetting) {
  struct Case {
    const char *setting;
    std::vector<int> bits;
    bool spatial;
    bool warns;
  } cases[] = {
      {"1, 5 spatial", {1, 5}, true, false},
      {"1,5,spatial", {1, 5}, true, false},
      {"crosshair", {}, false, false},  // nobody under the crosshair
      {"attacker, 2", {2}, false, false},
      {"64", {}, false, true},
      {"63 0", {0, 63}, false, false},
      {"SPATIALLY 7", {7}, true, false},  // the rest of a word is skipped
      {"foo,9 bar", {9}, false, false},
      {"", {}, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.setting);
    Cvar_Set("cl_voipSendTarget", c.setting);
    std::string out = Printed([] { CL_VoipParseTargets(); });
    byte want[8] = {};
    // Eight clients share a byte, lowest bit first: client 5 is bit 5 of byte 0 (0x20), client 63
    // is bit 7 of byte 7 (0x80).
    for (int b : c.bits) want[b >> 3] |= 1 << (b & 7);
    // Comparing the full eight bytes also catches a target left over from the case before.
    EXPECT_EQ(0, memcmp(want, clc.voipTargets, 8));
    EXPECT_EQ(c.spatial, (clc.voipFlags & VOIP_SPATIAL) != 0);
    // Checked in both directions, so a warning for a valid setting fails as well.
    EXPECT_EQ(c.warns, out.find("^3WARNING: VoIP target 64 is not a valid client number\n") != std::string::npos)
        << out;
  }
  // "all" sets every bit and ends the reading: the spatial word after it is never seen.
  Cvar_Set("cl_voipSendTarget", "3 ALL spatial");
  CL_VoipParseTargets();
  for (int i = 0; i < 8; i++) EXPECT_EQ(clc.voipTargets[i], 0xff);
  EXPECT_FALSE(clc.voipFlags & VOIP_SPATIAL);
}

// The work under test was done in SetUp; the body only looks at the result.
TEST_F(VoipTest, FirstSnapshotSetsUpTheCodec) {
  EXPECT_TRUE(clc.speexInitialized);
  EXPECT_EQ(clc.speexFrameSize, kFrame);
  EXPECT_EQ(clc.speexSampleRate, 8000);
  EXPECT_STREQ(cl_voipSendTarget->string, "spatial");
  // The bits are all set although the default setting names no client.
  for (int i = 0; i < 8; i++) EXPECT_EQ(clc.voipTargets[i], 0xff);
  EXPECT_TRUE(Cmd_CommandExists("voip"));
  for (int i = 0; i < MAX_CLIENTS; i++) EXPECT_EQ(clc.voipGain[i], 1.0f);
}

TEST_F(VoipTest, ReceivedBatchesPlayOnTheirStreams) {
  // A known clock makes the time stored for the talker predictable: 1000 plus the display time.
  cls.realtime = 1000;
  Batch b;
  b.data = Encode(4);
  auto r = Receive(b);
  EXPECT_TRUE(r.first && r.second);
  ASSERT_EQ(played.size(), 1u);
  // Direct voice uses streams 1 to 64 and positioned voice 65 to 128, so for client 3 these are 4
  // and 68 and the two kinds cannot meet on one stream.
  EXPECT_EQ(played[0].stream, 4);  // sender + 1
  EXPECT_EQ(played[0].samples, 4 * kFrame);
  EXPECT_EQ(played[0].rate, 8000);
  EXPECT_EQ(played[0].entity, -1);
  EXPECT_GT(played[0].peak, 1000) << "speech decodes to sound";
  EXPECT_EQ(cls.voipSender, 3);
  EXPECT_EQ(cls.voipTime, 1000 + VOIP_TALKER_MSEC);

  // Positioned: stream sender + 65 at gain 1, at the sender's entity; the next batch follows on.
  played.clear();
  // The gain set for the sender is left out of a positioned batch but applied to the direct one
  // further down, so one value serves to test both.
  clc.voipGain[3] = 0.5f;
  // The sequence counts frames, not batches: the first batch held frames 0 to 3, so the next one
  // starts at 4.
  b.sequence = 4;
  b.flags = VOIP_SPATIAL;
  Receive(b);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].stream, 68);
  EXPECT_EQ(played[0].volume, 1.0f);
  EXPECT_EQ(played[0].entity, 3);
  EXPECT_EQ(played[0].samples, 4 * kFrame) << "no frame was taken as lost";

  played.clear();
  b.sequence = 8;
  b.flags = VOIP_DIRECT;
  Receive(b);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].volume, 0.5f);
}

TEST_F(VoipTest, LostFramesAreConcealed) {
  Batch b;
  b.data = Encode(4);
  Receive(b);  // expected next: 4
  struct Case {
    int sequence;
    int samples;  // played in all
  } cases[] = {
      {4 + 3, (3 + 4) * kFrame},    // three lost frames come first
      {11 + 30, (30 + 4) * kFrame}, // thirty: the playback buffer is played out each time it fills
      {45 + 101, 4 * kFrame},       // too many: the decoder starts over
      {100, 4 * kFrame},            // misordered: the same
  };
  // The cases build on each other and must keep their order. The expected frame goes 4, then 7 + 4
  // = 11, 41 + 4 = 45, 146 + 4 = 150. The last case sends 100, which is behind 150, so its four
  // frames are played with nothing concealed.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sequence);
    played.clear();
    b.sequence = c.sequence;
    Receive(b);
    EXPECT_EQ(PlayedSamples(), c.samples);
    // The 34 frames of the second case are 5440 samples. No single call may exceed the playback
    // buffer, however many frames were lost.
    for (auto &p : played) EXPECT_LE(p.samples, VOIP_PLAYBACK_SAMPLES);
  }
  // The misordered batch moves the expectation back: 100 + 4 = 104.
  EXPECT_EQ(clc.voipIncomingSequence[3], 104);
}

TEST_F(VoipTest, WhatIsNotPlayed) {
  struct Case {
    const char *what;
    void (*arrange)();
    bool plays;
  } cases[] = {
      {"plain", [] {}, true},
      {"mute all", [] { clc.voipMuteAll = brtrue; }, false},
      {"ignored sender", [] { clc.voipIgnore[3] = brtrue; }, false},
      {"gain 0", [] { clc.voipGain[3] = 0.0f; }, false},
      {"own voice", [] { clc.clientNum = 3; }, false},
      {"own voice in a demo", [] { clc.clientNum = 3; clc.demoplaying = brtrue; }, true},
      {"voice off", [] { Cvar_Set("cl_voip", "0"); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases change the connection's own state, so each starts from settings under which the
    // batch would play.
    clc.voipMuteAll = brfalse;
    clc.voipIgnore[3] = brfalse;
    clc.voipGain[3] = 1.0f;
    clc.clientNum = 0;
    clc.demoplaying = brfalse;
    Cvar_Set("cl_voip", "1");
    c.arrange();
    played.clear();
    // Each case repeats sequence 0 of generation 1. From the second on that may be a step
    // backwards, which still plays, as LostFramesAreConcealed shows.
    Batch b;
    b.data = Encode(2);
    b.frames = 2;
    auto r = Receive(b);
    EXPECT_TRUE(r.first && r.second) << "the payload is read either way";
    EXPECT_EQ(!played.empty(), c.plays);
  }
  // The last case leaves voice switched off.
  Cvar_Set("cl_voip", "1");
}

TEST_F(VoipTest, HostileBatchesStayInsideTheirPayload) {
  std::vector<byte> good = Encode(2);
  struct Case {
    const char *what;
    Batch b;
    bool ok;          // the message goes on after it
    int samples;      // played
  };
  Batch overlong;
  // A payload this long is read past but dropped whole: not even its first part is decoded.
  overlong.data.assign(1500, 7);
  Batch negativeSender;
  negativeSender.sender = -1;
  negativeSender.data = good;
  Batch negativeSize;
  // No data goes with it, so the announced size is the one thing wrong.
  negativeSize.size = -5;
  Batch farSender;
  // One past the last client number. Unlike -1, it lets the payload be consumed, so the message
  // goes on.
  farSender.sender = 64;
  farSender.data = good;
  Batch shortFrame;  // the second frame claims more than the payload holds
  shortFrame.frames = 3;
  shortFrame.data = good;
  // Two whole frames are followed by a length byte of 200 with a single byte behind it. The two
  // are played and the incomplete one is not.
  shortFrame.data.push_back(200);
  shortFrame.data.push_back(1);
  Batch moreFramesThanData;
  // Decoding has to end with the data, after two frames, and not with the frame count.
  moreFramesThanData.frames = 9;
  moreFramesThanData.data = good;
  Case cases[] = {
      {"over-long payload", overlong, true, 0},
      {"negative sender", negativeSender, false, 0},
      {"negative size", negativeSize, false, 0},
      {"sender 64", farSender, true, 0},
      {"frame past the payload", shortFrame, true, 2 * kFrame},
      {"frame count past the data", moreFramesThanData, true, 2 * kFrame},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    played.clear();
    c.b.generation = 9;  // a new transmission each time: no concealment
    auto r = Receive(c.b);
    EXPECT_EQ(r.first, c.ok);
    if (c.ok) EXPECT_TRUE(r.second) << "the next command byte is read where it is";
    EXPECT_EQ(PlayedSamples(), c.samples);
    // Makes generation 9 new again for the next case. Otherwise its sequence 0 would be measured
    // against what this case left behind.
    clc.voipIncomingGeneration[3] = 0;
  }
}

TEST_F(VoipTest, CaptureEncodesSpeechForThePacketWriter) {
  // One second, or 50 frames. The nine capture steps up to the end of the loop use 36 of them if
  // each takes four like the first, so the microphone does not run dry.
  mic = Speech(8000);
  Cvar_Set("cl_voipSendTarget", "2 5");  // the first snapshot made it "spatial"
  Cvar_Set("cl_voipSend", "1");
  CL_CaptureVoip();
  EXPECT_EQ(startCaptures, 1);
  // The game's sound is turned down while the microphone is open, and comes back to 1 when sending
  // stops.
  EXPECT_FLOAT_EQ(masterGain, 0.2f);
  EXPECT_EQ(clc.voipOutgoingGeneration, 1);
  // A batch holds four frames here although the microphone had 50 ready.
  EXPECT_EQ(clc.voipOutgoingDataFrames, 4);
  // Four length bytes alone would make 4, so more than that means the frames have content.
  ASSERT_GT(clc.voipOutgoingDataSize, 4);
  EXPECT_EQ(clc.voipTargets[0], (1 << 2) | (1 << 5));

  // The client message's voice command, then the batch played as another client would.
  static byte buf[4096];
  msg_t m;
  MSG_Init(&m, buf, sizeof(buf));
  MSG_Bitstream(&m);
  CL_WriteVoipPacket(&m);
  // Writing the packet empties the batch and moves the sequence on by its four frames, which makes
  // room for the next capture step.
  EXPECT_EQ(clc.voipOutgoingDataSize, 0);
  EXPECT_EQ(clc.voipOutgoingSequence, 4);
  MSG_BeginReading(&m);
  EXPECT_EQ(MSG_ReadByte(&m), 6);  // clc_voip
  Batch b;
  // The client's layout differs from the one Receive writes: it has no sender, carries eight bytes
  // of targets, and puts the flags in a whole byte before the size. The fields are therefore taken
  // apart here and sent again in the server's form.
  b.generation = MSG_ReadByte(&m);
  b.sequence = MSG_ReadLong(&m);
  b.frames = MSG_ReadByte(&m);
  byte targets[8];
  MSG_ReadData(&m, targets, 8);
  EXPECT_EQ(targets[0], (1 << 2) | (1 << 5));
  EXPECT_EQ(MSG_ReadByte(&m), 0);  // flags
  int size = MSG_ReadShort(&m);
  b.data.resize(size);
  MSG_ReadData(&m, b.data.data(), size);
  EXPECT_EQ(b.generation, 1);
  EXPECT_EQ(b.sequence, 0);
  EXPECT_EQ(b.frames, 4);
  // Nothing heard in the first batches while the preprocessor settles; later ones are speech.
  int peak = 0;
  // Each turn plays the batch taken in the turn before, then captures another. Sequences 0, 4, 8
  // and so on follow without a gap, so no concealed frames enter the peak.
  for (int batch = 0; batch < 8; batch++) {
    played.clear();
    Receive(b);
    for (auto &p : played) peak = std::max(peak, p.peak);
    CL_CaptureVoip();
    MSG_Init(&m, buf, sizeof(buf));
    MSG_Bitstream(&m);
    // The sequence and data must be copied before CL_WriteVoipPacket, which advances the one and
    // empties the other.
    b.sequence = clc.voipOutgoingSequence;
    b.data.assign(clc.voipOutgoingData, clc.voipOutgoingData + clc.voipOutgoingDataSize);
    CL_WriteVoipPacket(&m);
  }
  EXPECT_GT(peak, 1000);

  // Turning sending off flushes the rest and gives the sound its gain back.
  Cvar_Set("cl_voipSend", "0");
  CL_CaptureVoip();
  EXPECT_EQ(stopCaptures, 1);
  EXPECT_FLOAT_EQ(masterGain, 1.0f);
}

TEST_F(VoipTest, DetectionDropsSilenceAndStartsNewTransmissions) {
  mic.assign(8000, 0);
  Cvar_Set("cl_voipVADThreshold", "0.25");
  Cvar_Set("cl_voipUseVAD", "1");
  CL_CaptureVoip();
  // Turning detection on switches sending on by itself; at the end, turning it off switches
  // sending off.
  EXPECT_STREQ(cl_voipSend->string, "1");
  // Taken after the first step, which opens a transmission of its own and is not counted among the
  // three below.
  int generation = clc.voipOutgoingGeneration;
  for (int i = 0; i < 3; i++) {
    CL_CaptureVoip();
    EXPECT_EQ(clc.voipOutgoingDataSize, 0) << "silence sends nothing";
  }
  EXPECT_GE(clc.voipOutgoingGeneration, generation + 3) << "each dropped batch starts a new transmission";
  Cvar_Set("cl_voipUseVAD", "0");
  CL_CaptureVoip();
  EXPECT_STREQ(cl_voipSend->string, "0");
}

TEST_F(VoipTest, TheVoipCommand) {
  struct Case {
    const char *line;
    const char *printed;
    const char *queued;  // the reliable command, or null
  } cases[] = {
      {"voip ignore 5", "VoIP: Now ignoring player #5\n", "voip ignore 5"},
      {"voip unignore 5", "VoIP: No longer ignoring player #5\n", "voip unignore 5"},
      {"voip ignore 64", "VoIP: invalid player ID#\n", nullptr},
      {"voip ignore x", "VoIP: invalid player ID#\n", nullptr},
      {"voip Ignore 5", "usage: voip [un]ignore <playerID#>\n       voip [un]muteall\n       voip gain <playerID#> [value]\n",
       nullptr},
      {"voip gain 7", "VoIP: current gain for player #7 is 1.000000\n", nullptr},
      {"voip gain 70", "VoIP: invalid player ID#\n", nullptr},
      {"voip gain -1", "VoIP: invalid player ID#\n", nullptr},
      {"voip gain x", "usage: voip gain <playerID#> [value]\n", nullptr},
      {"voip gain 7 2.5", "VoIP: player #7 gain now set to 2.500000\n", nullptr},
      {"voip gain 8 -3", "VoIP: player #8 gain now set to 0.000000\n", nullptr},
      {"voip gain 99 2", "", nullptr},
      {"voip muteall", "VoIP: muting incoming voice\n", "voip muteall"},
      {"voip unmuteall", "VoIP: unmuting incoming voice\n", "voip unmuteall"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    int before = clc.reliableSequence;
    EXPECT_EQ(Console(c.line), c.printed);
    if (c.queued) {
      ASSERT_EQ(clc.reliableSequence, before + 1);
      // The commands lie in a ring, so the sequence is masked to its slot; this works because the
      // ring's size is a power of two.
      EXPECT_STREQ(clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], c.queued);
    } else {
      // Gains are kept on the client alone, and a refused command must not reach the server
      // either.
      EXPECT_EQ(clc.reliableSequence, before);
    }
  }
  // Each ignore and mute was undone by a later case, while the gains stay; the -3 given for player
  // 8 was raised to 0.
  EXPECT_FALSE(clc.voipIgnore[5]);
  EXPECT_EQ(clc.voipGain[7], 2.5f);
  EXPECT_EQ(clc.voipGain[8], 0.0f);
  EXPECT_FALSE(clc.voipMuteAll);

  const struct {
    void (*arrange)();
    const char *reason;
  } refusals[] = {
      {[] { cls.state = CA_PRIMED; }, "Not connected to a server"},
      {[] { clc.voipEnabled = brfalse; }, "Server doesn't support VoIP"},
  };
  for (const auto &r : refusals) {
    // Both conditions are restored first, so each refusal has a single cause.
    cls.state = CA_ACTIVE;
    clc.voipEnabled = brtrue;
    r.arrange();
    EXPECT_EQ(Console("voip muteall"), std::string("VoIP: command ignored: ") + r.reason + "\n");
  }
  cls.state = CA_ACTIVE;
  clc.voipEnabled = brtrue;
}

// ---- the positional-audio link

unsigned FakeUid() { return 900000000u + (unsigned)getpid(); }

// Plays the voice program's part: it makes the shared memory object that the link opens, then
// reads the block through a mapping of its own.
class MumbleTest : public testing::Test {
 protected:
  void SetUp() override {
    // The link's user id is replaced before anything is linked, so that both sides arrive at the
    // name built on the next line and a voice program really running is left alone.
    mumble_userId = FakeUid;
    snprintf(name, sizeof(name), "/MumbleLink.%u", FakeUid());
    // A run that was broken off may have left an object of this name, which would spoil the test
    // for a missing one.
    shm_unlink(name);
  }
  void TearDown() override {
    mumble_unlink();
    shm_unlink(name);
  }
  // Makes the object the voice program would make, of `size` bytes; answers its mapping.
  byte *Make(size_t size) {
    int fd = shm_open(name, O_RDWR | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    // A new object is empty. It needs its size before the block is touched, since access to a page
    // past its end raises a bus error.
    EXPECT_EQ(ftruncate(fd, (off_t)size), 0);
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    return (byte *)p;
  }
  template <typename T>
  T At(const byte *block, size_t offset) {
    T v;
    // Copied out because nothing promises that an offset is aligned for T.
    memcpy(&v, block + offset, sizeof(v));
    return v;
  }
  // Characters are four bytes apart, the size of wchar_t on Linux. It stops at a zero or after
  // `chars`, so a text lacking its terminator comes back one character too long and fails the
  // comparison.
  std::wstring Wide(const byte *block, size_t offset, size_t chars) {
    std::wstring s;
    for (size_t i = 0; i < chars; i++) {
      wchar_t c = At<wchar_t>(block, offset + 4 * i);
      if (!c) break;
      s += c;
    }
    return s;
  }
  char name[64];
};

TEST_F(MumbleTest, FieldsAtTheirOffsets) {
  byte *block = Make(MUMBLE_LINK_SIZE);
  // Filled with rubbish so that the zeros found after linking must come from the link.
  memset(block, 0xee, MUMBLE_LINK_SIZE);
  ASSERT_EQ(mumble_link("Korvath"), 0);
  EXPECT_TRUE(mumble_islinked());
  EXPECT_EQ(At<uint32_t>(block, 0), 0u) << "cleared on linking";
  EXPECT_EQ(Wide(block, 44, 256), L"Korvath");
  EXPECT_EQ(block[MUMBLE_LINK_SIZE - 1], 0);

  const float pos[3] = {1, 2, 3}, front[3] = {0, 1, 0}, top[3] = {0, 0, 1};
  mumble_update_coordinates(pos, front, top);
  // The version stays 0 from linking until the first coordinates are written.
  EXPECT_EQ(At<uint32_t>(block, 0), 2u);
  EXPECT_NE(At<uint32_t>(block, 4), 0u);
  // The offsets follow from the sizes: 8 + 36 bytes of vectors = 44 for the name, 44 + 256 * 4 =
  // 1068 for the camera, 1068 + 36 = 1104 for the identity, 1104 + 1024 = 2128 for the context
  // length, 2132 + 256 = 2388 for the description.
  const size_t avatar = 8, camera = 1068;
  for (size_t base : {avatar, camera}) {
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(At<float>(block, base + 4 * i), pos[i]);
      EXPECT_EQ(At<float>(block, base + 12 + 4 * i), front[i]);
      EXPECT_EQ(At<float>(block, base + 24 + 4 * i), top[i]);
    }
  }
  mumble_set_identity(std::string(300, 'i').c_str());
  // 256 characters of room hold 255 and the terminator.
  EXPECT_EQ(Wide(block, 1104, 256), std::wstring(255, L'i'));
  std::vector<unsigned char> ctx(300, 'c');
  // The context is counted bytes, not text, so it may fill its 256 without a terminator.
  mumble_set_context(ctx.data(), ctx.size());
  EXPECT_EQ(At<uint32_t>(block, 2128), 256u);
  EXPECT_EQ(block[2132 + 255], 'c');
  mumble_set_description(std::string(3000, 'd').c_str());
  EXPECT_EQ(Wide(block, 2388, 2048), std::wstring(2047, L'd'));

  // A second link keeps the block as it is.
  block[44] = 'X';
  EXPECT_EQ(mumble_link("Other"), 0);
  EXPECT_EQ(block[44], 'X');
  mumble_unlink();
  EXPECT_FALSE(mumble_islinked());
  mumble_update_coordinates(pos, front, top);  // nothing mapped: nothing happens
  // This mapping is the test's own and outlived mumble_unlink, which removed just the link's.
  munmap(block, MUMBLE_LINK_SIZE);
}

TEST_F(MumbleTest, MissingOrShortObjectsAreRefused) {
  EXPECT_EQ(mumble_link("Korvath"), -1) << "the voice program is not running";
  EXPECT_FALSE(mumble_islinked());
  for (size_t size : {(size_t)0, (size_t)100, (size_t)MUMBLE_LINK_SIZE - 1}) {
    SCOPED_TRACE(size);
    // A mapping of no bytes is refused by the system, so the empty object is made with one byte
    // and then cut down.
    byte *block = Make(size ? size : 1);
    if (!size) {
      int fd = shm_open(name, O_RDWR, 0600);
      ASSERT_EQ(ftruncate(fd, 0), 0);
      close(fd);
    }
    EXPECT_EQ(mumble_link("Korvath"), -1);
    EXPECT_FALSE(mumble_islinked());
    munmap(block, size ? size : 1);
    // The name goes so that the next size gets a fresh object.
    shm_unlink(name);
  }
}

}  // namespace

namespace {

// The frame's update: the latest snapshot's view in the link's axes, scaled.
TEST_F(VoipTest, TheFrameHandsTheViewToTheLink) {
  char name[64];
  snprintf(name, sizeof(name), "/MumbleLink.%u", FakeUid());
  mumble_userId = FakeUid;
  shm_unlink(name);
  int fd = shm_open(name, O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, MUMBLE_LINK_SIZE), 0);
  byte *block = (byte *)mmap(nullptr, MUMBLE_LINK_SIZE, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);

  Cvar_Set("cl_useMumble", "1");
  Cvar_Set("cl_mumbleScale", "0.5");
  clc.speexInitialized = brtrue;  // already set up: only the link is made
  EXPECT_EQ(Printed([] { CL_VoipFirstSnapshot(); }), "Mumble: Linking to Mumble application okay\n");
  // Scaled by 0.5 this is (5, 10, 15); with the last two swapped the link gets (5, 15, 10).
  VectorSet(cl.snap.ps.origin, 10, 20, 30);
  VectorSet(cl.snap.ps.viewangles, 0, 90, 0);  // facing +y
  CL_UpdateMumble();
  float f[9];
  // Nine floats from offset 8: position, front and top, three each.
  memcpy(f, block + 8, sizeof(f));
  EXPECT_FLOAT_EQ(f[0], 5);
  EXPECT_FLOAT_EQ(f[1], 15);  // z and y swapped
  EXPECT_FLOAT_EQ(f[2], 10);
  // The sine and cosine of 90 degrees are not exact in floating point, hence the tolerance.
  EXPECT_NEAR(f[3], 0, 1e-6);
  EXPECT_NEAR(f[4], 0, 1e-6);
  EXPECT_NEAR(f[5], 1, 1e-6);  // forward +y lands in the third component
  EXPECT_NEAR(f[7], 1, 1e-6);  // up +z lands in the second
  uint32_t version;
  memcpy(&version, block, 4);
  EXPECT_EQ(version, 2u);

  Cvar_Set("cl_voipSend", "0");
  EXPECT_NE(Printed([] { CL_VoipDisconnect(); }).find("Mumble: Unlinking from Mumble application\n"),
            std::string::npos);
  EXPECT_FALSE(mumble_islinked());
  Cvar_Set("cl_useMumble", "0");
  munmap(block, MUMBLE_LINK_SIZE);
  shm_unlink(name);
  mumble_userId = FakeUid;
}

}  // namespace

namespace {

// A recorded demo holds the client's own voice in the server's layout, so
// that playback hears it through the same reader.
TEST_F(VoipTest, OwnVoiceIsRecordedAsTheServerWouldSendIt) {
  Start();
  clc.demofile = FS_FOpenFileWrite("demos/voice.dm_86");
  ASSERT_TRUE(clc.demofile);
  clc.demorecording = brtrue;
  clc.clientNum = 3;
  clc.serverMessageSequence = 77;
  // The outgoing batch is filled in by hand instead of captured, so that each recorded number is
  // known.
  std::vector<byte> data = Encode(2);
  memcpy(clc.voipOutgoingData, data.data(), data.size());
  clc.voipOutgoingDataSize = (int)data.size();
  clc.voipOutgoingDataFrames = 2;
  clc.voipOutgoingGeneration = 5;
  clc.voipOutgoingSequence = 40;
  clc.voipFlags = VOIP_SPATIAL;
  static byte buf[4096];
  msg_t m;
  MSG_Init(&m, buf, sizeof(buf));
  MSG_Bitstream(&m);
  CL_WriteVoipPacket(&m);
  // Closed before it is read back, so that buffered bytes reach the file.
  FS_FCloseFile(clc.demofile);
  clc.demofile = 0;
  clc.demorecording = brfalse;

  std::string file = Read("demos/voice.dm_86");
  ASSERT_GT(file.size(), 8u);
  int32_t seq, len;
  memcpy(&seq, file.data(), 4);
  memcpy(&len, file.data() + 4, 4);
  EXPECT_EQ(seq, 77);
  // The eight bytes of sequence and length are followed by one message and nothing else.
  ASSERT_EQ((size_t)len, file.size() - 8);
  static byte rec[4096];
  msg_t r;
  MSG_Init(&r, rec, sizeof(rec));
  memcpy(rec, file.data() + 8, len);
  // The bytes were copied in past the writing functions, so the length has to be set by hand.
  r.cursize = len;
  MSG_Bitstream(&r);
  MSG_BeginReading(&r);
  MSG_ReadLong(&r);                  // reliable acknowledge
  EXPECT_EQ(MSG_ReadByte(&r), 10);   // svc_voip
  clc.demoplaying = brtrue;          // the own voice is heard only in playback
  played.clear();
  EXPECT_TRUE(CL_ParseVoip(&r));
  EXPECT_EQ(MSG_ReadByte(&r), 8);    // svc_EOF
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].stream, 3 + 65);
  EXPECT_EQ(played[0].samples, 2 * kFrame);
  // The recorded sequence 40 and its two frames give 42 as the next one.
  EXPECT_EQ(clc.voipIncomingSequence[3], 42);
  clc.demoplaying = brfalse;
}

}  // namespace
