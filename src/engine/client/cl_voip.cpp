// cl_voip.cpp: voice chat. Captures the microphone while sending is on,
// cleans and encodes it in batches for the packet writer, decodes the
// server's relayed batches with loss concealment and plays them on the raw
// streams, and offers the "voip" command and the on-screen voice displays.
//
// Owns the codec states in clc (created at the first snapshot, destroyed at
// disconnect) and the capture and playback buffers. A received batch is
// outside input: it is read whole into a bounded buffer before its frames
// are walked, and nothing in it is ever an error, only dropped. Never reads
// a setting the player did not make a voice setting, never blocks.
#include "client.h"
#include "client/cl_voip.h"
#include "client/snd_public.h"

#include <speex/speex.h>
#include <speex/speex_preprocess.h>

#include <math.h>

// Turns microphone samples into numbered batches of encoded frames and turns received batches back
// into sound. CL_CaptureVoip fills the single outgoing slot in clc and does nothing more until
// CL_WriteVoipPacket has sent or discarded that batch, so capture and sending alternate.
// CL_ParseVoip checks a received batch, fills gaps in its sequence with concealed frames and
// passes decoded samples to CL_VoipPlay, which also records who is talking for the display. Sender
// and receiver both count in frames within a generation, and a new generation marks a fresh start
// where no gap is measured. CL_VoipFirstSnapshot has to run first, because capture, parsing and
// the command all refuse to work until the codec states exist.
#define VOIP_MAX_STREAM_CLIENTS MAX_CLIENTS
#define VOIP_PLAIN_STREAM_BASE 1    // raw stream of client n: n + 1
// Plain and positioned streams stay apart only while MAX_CLIENTS is at most 64: client 63 then has
// plain stream 64, just below client 0's positioned stream 65.
#define VOIP_SPATIAL_STREAM_BASE 65 // positioned stream of client n: n + 65
#define VOIP_POWER_SCALE 1073741824.0f  // full-scale square of a 16-bit sample (2^30)

// Command bytes of the two message layouts a voice batch travels in.
enum { VOIP_CLC_VOIP = 6, VOIP_SVC_EOF = 8, VOIP_SVC_VOIP = 10 };

clVoipSound_t cl_voipSound = {S_StartCapture, S_AvailableCaptureSamples, S_Capture,
                              S_StopCapture,  S_MasterGain,              S_RawSamples};

static int16_t voip_captureBuffer[VOIP_CAPTURE_SAMPLES];
// One buffer serves every sender, so CL_ParseVoip hands over what it holds before it returns. The
// next batch overwrites the samples.
static int16_t voip_playbackBuffer[VOIP_PLAYBACK_SAMPLES];

static brboolean CL_VoipActiveConnection(void) {
  return cls.state == CA_ACTIVE && clc.voipEnabled && !clc.demoplaying && cl_voip && cl_voip->integer ? brtrue
                                                                                                       : brfalse;
}

// ---- codec set-up and teardown

static void CL_VoipInitCodec(void) {
  if (clc.speexInitialized) return;
  clc.speexEncoder = speex_encoder_init(&speex_nb_mode);
  SpeexBits *encBits = (SpeexBits *)Z_Malloc(sizeof(SpeexBits));
  // The struct comes from Z_Malloc, but speex_bits_init allocates a buffer of its own inside it.
  // Teardown therefore needs speex_bits_destroy first and Z_Free second.
  speex_bits_init(encBits);
  clc.speexEncoderBits = encBits;
  speex_encoder_ctl(clc.speexEncoder, SPEEX_GET_FRAME_SIZE, &clc.speexFrameSize);
  speex_encoder_ctl(clc.speexEncoder, SPEEX_GET_SAMPLING_RATE, &clc.speexSampleRate);
  SpeexPreprocessState *pre = speex_preprocess_state_init(clc.speexFrameSize, clc.speexSampleRate);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
  clc.speexPreprocessor = pre;
  // Speex decoders carry state from one frame to the next, so each client number needs its own
  // decoder. Sharing one would mix the histories of people talking at the same time.
  for (int i = 0; i < MAX_CLIENTS; i++) {
    SpeexBits *bits = (SpeexBits *)Z_Malloc(sizeof(SpeexBits));
    speex_bits_init(bits);
    clc.speexDecoderBits[i] = bits;
    clc.speexDecoder[i] = speex_decoder_init(&speex_nb_mode);
    clc.voipIgnore[i] = brfalse;
    clc.voipGain[i] = 1.0f;
  }
  clc.speexInitialized = brtrue;
  clc.voipMuteAll = brfalse;
  Cmd_AddCommand("voip", CL_Voip_f);
  Cvar_Set("cl_voipSendTarget", "spatial");
  memset(clc.voipTargets, 0xff, sizeof(clc.voipTargets));
}

void CL_VoipFirstSnapshot(void) {
  if (CL_UseMumble() && !mumble_islinked()) {
    int ret = mumble_link("Korvath");
    Com_Printf("%s", Trans_Gettext(ret == 0 ? "Mumble: Linking to Mumble application okay\n"
                                            : "Mumble: Linking to Mumble application failed\n"));
  }
  // The codec is set up even when Mumble carries the voice; in that case CL_CaptureVoip returns
  // before it touches the microphone.
  CL_VoipInitCodec();
}

void CL_VoipDisconnect(void) {
  if (CL_UseMumble() && mumble_islinked()) {
    Com_Printf("Mumble: Unlinking from Mumble application\n");
    mumble_unlink();
  }

  if (cl_voipSend && cl_voipSend->integer) {
    // Flush the end of the transmission with detection off for the moment.
    int vad = cl_voipUseVAD->integer;
    // With detection left on, CL_CaptureVoip would set cl_voipSend straight back to 1. The field
    // is changed directly, not through Cvar_Set, and gets its old value back after the call.
    cl_voipUseVAD->integer = 0;
    // A batch still waiting would make CL_CaptureVoip return at once, so it is given up here.
    clc.voipOutgoingDataSize = 0;
    Cvar_Set("cl_voipSend", "0");
    CL_CaptureVoip();
    cl_voipUseVAD->integer = vad;
  }

  if (clc.speexInitialized) {
    speex_bits_destroy((SpeexBits *)clc.speexEncoderBits);
    Z_Free(clc.speexEncoderBits);
    speex_encoder_destroy(clc.speexEncoder);
    speex_preprocess_state_destroy((SpeexPreprocessState *)clc.speexPreprocessor);
    for (int i = 0; i < MAX_CLIENTS; i++) {
      speex_bits_destroy((SpeexBits *)clc.speexDecoderBits[i]);
      Z_Free(clc.speexDecoderBits[i]);
      speex_decoder_destroy(clc.speexDecoder[i]);
    }
    // Cleared pointers and the lowered flag let the next first snapshot build everything again,
    // since CL_VoipInitCodec skips its work while the flag is set.
    clc.speexEncoderBits = clc.speexEncoder = clc.speexPreprocessor = nullptr;
    memset(clc.speexDecoderBits, 0, sizeof(clc.speexDecoderBits));
    memset(clc.speexDecoder, 0, sizeof(clc.speexDecoder));
    clc.speexInitialized = brfalse;
  }
}

// ---- targets

static void CL_VoipAddTarget(int n) {
  if (n < 0 || n >= MAX_CLIENTS) return;
  // One bit per client, eight to a byte: client 10 is byte 1, bit 2, so 0x04 is set there.
  clc.voipTargets[n >> 3] |= (byte)(1 << (n & 7));
}

// Rebuilds the target bits and the spatial flag from the text of cl_voipSendTarget. CL_CaptureVoip
// calls this when a transmission starts. For "3, spatial" the result is 0x08 in byte 0 plus
// VOIP_SPATIAL. A list that names nobody leaves both empty, and CL_WriteVoipPacket then discards
// the batches.
void CL_VoipParseTargets(void) {
  memset(clc.voipTargets, 0, sizeof(clc.voipTargets));
  clc.voipFlags &= ~VOIP_SPATIAL;
  const char *p = cl_voipSendTarget ? cl_voipSendTarget->string : "";
  for (;;) {
    while (*p == ' ' || *p == ',') p++;
    if (!*p) break;
    if (*p >= '0' && *p <= '9') {
      long v = 0;
      while (*p >= '0' && *p <= '9') {
        // Growth stops once the value reaches a million, so it never exceeds 9999999 however many
        // digits follow. That fits both long and the int cast in the warning; the remaining digits
        // are still consumed.
        if (v < 1000000) v = v * 10 + (*p - '0');  // enough to tell a bad number
        p++;
      }
      if (v >= 0 && v < MAX_CLIENTS) CL_VoipAddTarget((int)v);
      else Com_Printf(Trans_Gettext("^3WARNING: VoIP target %d is not a valid client number\n"), (int)v);
      continue;
    }
    // Only the first three letters are compared, and the return means that nothing after this word
    // is read.
    if (!Br_stricmpn(p, "all", 3)) {
      memset(clc.voipTargets, 0xff, sizeof(clc.voipTargets));
      return;
    }
    if (!Br_stricmpn(p, "spatial", 7)) {
      clc.voipFlags |= VOIP_SPATIAL;
      p += 7;
    } else if (!Br_stricmpn(p, "attacker", 8)) {
      // A negative number means there is no such player at the moment, and the word then adds
      // nobody.
      int n = CL_CGameLastAttacker();
      if (n >= 0) CL_VoipAddTarget(n);
      p += 8;
    } else if (!Br_stricmpn(p, "crosshair", 9)) {
      int n = CL_CGameCrosshairPlayer();
      if (n >= 0) CL_VoipAddTarget(n);
      p += 9;
    }
    // The rest of the word (or an unknown word) is skipped.
    while (*p && *p != ' ' && *p != ',') p++;
  }
}

// ---- capture and encoding

static int16_t CL_VoipAmplify(int sample, float mult) {
  // With a multiplier of 2, a sample of 20000 becomes 40000 and is held at 32767. The lower test
  // is written as a negation so that a NaN is caught there too and never reaches the integer cast.
  float v = (float)sample * mult;
  // Saturated, never wrapped: loud input must not turn into full-scale noise.
  if (!(v > -32768.0f)) return -32768;
  if (v > 32767.0f) return 32767;
  return (int16_t)(int)v;
}

void CL_CaptureVoip(void) {
  // A pending batch also postpones any change of the send setting: the modified flags stay raised
  // until the packet writer has emptied the slot, so a final flush cannot overwrite unsent voice.
  if (CL_UseMumble() || !clc.speexInitialized || clc.voipOutgoingDataSize > 0) return;
  if (!cl_voipUseVAD || !cl_voipSend) return;

  if (cl_voipUseVAD->modified) {
    // Switching detection on starts sending and switching it off stops it. The change then passes
    // through the cl_voipSend block below like one made by the player.
    Cvar_Set("cl_voipSend", cl_voipUseVAD->integer ? "1" : "0");
    cl_voipUseVAD->modified = brfalse;
  }
  if (cl_voipUseVAD->integer && !cl_voipSend->integer) Cvar_Set("cl_voipSend", "1");

  brboolean flushing = brfalse;
  // The modified flag marks the moment of change, so starting and stopping the microphone happen
  // once per change and not on every call.
  if (cl_voipSend->modified) {
    cl_voipSend->modified = brfalse;
    if (cls.state != CA_ACTIVE || !clc.voipEnabled || clc.demoplaying || !cl_voip->integer ||
        cl_voipCaptureMult->value == 0.0f) {
      Cvar_Set("cl_voipSend", "0");
      // The Cvar_Set just above can raise the flag again. Left raised, it would look like a fresh
      // stop request on the next call and trigger a flush.
      cl_voipSend->modified = brfalse;
      return;
    }
    if (cl_voipSend->integer) {
      float gain = cl_voipGainDuringCapture->value;
      cl_voipSound.MasterGain(gain < 0 ? 0 : gain > 1 ? 1 : gain);
      cl_voipSound.StartCapture();
      clc.voipOutgoingSequence = 0;
      // Receivers compare generations to tell a new transmission from a gap in the old one, so the
      // number must change whenever the sequence goes back to 0. A count that wraps to 0 moves on
      // to 1.
      clc.voipOutgoingGeneration++;
      if (clc.voipOutgoingGeneration == 0) clc.voipOutgoingGeneration = 1;
      clc.voipPower = 0.0f;
      CL_VoipParseTargets();
    } else {
      flushing = brtrue;
    }
  }

  if (!cl_voipSend->integer && !flushing) return;

  int frameSize = clc.speexFrameSize;
  // Guards the capture buffer: a full batch of four frames has to fit. With 160-sample frames that
  // is 640 of 2048 samples.
  if (frameSize <= 0 || frameSize * VOIP_MAX_BATCH_FRAMES > VOIP_CAPTURE_SAMPLES) return;
  int available = cl_voipSound.AvailableCaptureSamples();
  // Normal sending waits for a full batch, while the final flush accepts a single frame. With
  // 160-sample frames and 500 samples available, a flush takes 480 as three frames and leaves 20
  // behind; normal sending would wait for 640.
  if (available >= (flushing ? frameSize : frameSize * VOIP_MAX_BATCH_FRAMES)) {
    int samples = available < frameSize * VOIP_MAX_BATCH_FRAMES ? available : frameSize * VOIP_MAX_BATCH_FRAMES;
    samples -= samples % frameSize;
    int frames = samples / frameSize;
    cl_voipSound.Capture(samples, (byte *)voip_captureBuffer);

    SpeexBits *bits = (SpeexBits *)clc.speexEncoderBits;
    float mult = cl_voipCaptureMult->value;
    double sum = 0.0;
    int written = 0;
    int encodedFrames = 0;
    for (int f = 0; f < frames; f++) {
      int16_t *frame = voip_captureBuffer + f * frameSize;
      // Works in place, so the power sum and the encoder both see the cleaned samples.
      speex_preprocess_run((SpeexPreprocessState *)clc.speexPreprocessor, frame);
      for (int i = 0; i < frameSize; i++) {
        // Power is summed before amplification, so cl_voipCaptureMult does not shift the level
        // that is compared with the detection threshold.
        sum += (double)frame[i] * frame[i];
        frame[i] = CL_VoipAmplify(frame[i], mult);
      }
      // One length byte and at least one data byte must still fit.
      if (written + 2 > VOIP_MAX_PAYLOAD) break;
      // Each frame is packed separately behind its own length byte. The receiver can then find the
      // frame boundaries without understanding the encoded data.
      speex_bits_reset(bits);
      speex_encode_int(clc.speexEncoder, frame, bits);
      int room = VOIP_MAX_PAYLOAD - written - 1;
      // The length must fit in the single byte written in front of the data.
      if (room > 255) room = 255;
      int bytes = speex_bits_write(bits, (char *)clc.voipOutgoingData + written + 1, room);
      clc.voipOutgoingData[written] = (byte)bytes;
      written += bytes + 1;
      encodedFrames++;
    }

    // Mean square as a percentage of full scale. A steady amplitude of 3277, a tenth of full
    // scale, gives about 1.0.
    float power = (float)(sum / ((double)frames * frameSize * VOIP_POWER_SCALE) * 100.0);
    clc.voipPower = power;
    if (cl_voipUseVAD->integer && power < cl_voipVADThreshold->value) {
      // Silence: nothing goes out, and the next loud batch starts afresh.
      clc.voipPower = 0.0f;
      clc.voipOutgoingSequence = 0;
      // Without a new generation, receivers would measure the next batch against the old sequence
      // and could report it as misordered.
      clc.voipOutgoingGeneration++;
      if (clc.voipOutgoingGeneration == 0) clc.voipOutgoingGeneration = 1;
    } else {
      // A size above zero marks the slot as full. CL_WriteVoipPacket empties it.
      clc.voipOutgoingDataSize = written;
      clc.voipOutgoingDataFrames = encodedFrames;
      Com_DPrintf("VoIP: Send %d frames, %d bytes, %f power\n", encodedFrames, written, power);
    }
  }

  if (flushing) {
    cl_voipSound.StopCapture();
    // Undoes the lowered playback volume that was set when capture started.
    cl_voipSound.MasterGain(1.0f);
    clc.voipPower = 0.0f;
  }
}

// The client's own voice as a demo record in the server's voice layout.
static void CL_VoipWriteDemoRecord(void) {
  static byte data[VOIP_MAX_PAYLOAD + 64];
  msg_t msg;
  MSG_Init(&msg, data, sizeof(data));
  MSG_Bitstream(&msg);
  // The fields after the command byte must keep the order and widths that CL_ParseVoip reads,
  // including the two-bit flags, or playing the demo would misread everything that follows.
  MSG_WriteLong(&msg, clc.reliableAcknowledge);
  MSG_WriteByte(&msg, VOIP_SVC_VOIP);
  MSG_WriteShort(&msg, clc.clientNum);
  MSG_WriteByte(&msg, clc.voipOutgoingGeneration);
  MSG_WriteLong(&msg, clc.voipOutgoingSequence);
  MSG_WriteByte(&msg, clc.voipOutgoingDataFrames);
  MSG_WriteShort(&msg, clc.voipOutgoingDataSize);
  MSG_WriteBits(&msg, clc.voipFlags, 2);
  MSG_WriteData(&msg, clc.voipOutgoingData, clc.voipOutgoingDataSize);
  MSG_WriteByte(&msg, VOIP_SVC_EOF);
  CL_WriteDemoMessage(&msg, 0);
}

void CL_WriteVoipPacket(msg_t *msg) {
  if (clc.voipOutgoingDataSize <= 0) return;
  int size = clc.voipOutgoingDataSize;
  if (size > VOIP_MAX_PAYLOAD) size = VOIP_MAX_PAYLOAD;
  // With neither the spatial flag nor a target there is nobody to send to. The batch is then
  // dropped and the sequence stays put, so receivers see no gap.
  if ((clc.voipFlags & VOIP_SPATIAL) || Com_IsVoipTarget(clc.voipTargets, sizeof(clc.voipTargets), -1)) {
    MSG_WriteByte(msg, VOIP_CLC_VOIP);
    MSG_WriteByte(msg, clc.voipOutgoingGeneration);
    MSG_WriteLong(msg, clc.voipOutgoingSequence);
    MSG_WriteByte(msg, clc.voipOutgoingDataFrames);
    MSG_WriteData(msg, clc.voipTargets, sizeof(clc.voipTargets));
    MSG_WriteByte(msg, clc.voipFlags);
    MSG_WriteShort(msg, size);
    MSG_WriteData(msg, clc.voipOutgoingData, size);
    if (clc.demorecording && !clc.demowaiting) CL_VoipWriteDemoRecord();
    // The sequence counts frames, not packets: after a batch of four at 0, the next one starts at
    // 4. This comes after the demo record, which has to carry the same number as the packet.
    clc.voipOutgoingSequence += clc.voipOutgoingDataFrames;
  }
  clc.voipOutgoingDataSize = 0;
  clc.voipOutgoingDataFrames = 0;
}

// ---- receiving

static void CL_VoipPlay(int sender, int flags, int samples, int frames) {
  if (samples <= 0) return;
  Com_DPrintf("VoIP: playback %d bytes, %d samples, %d frames\n", samples * 2, samples, frames);
  // Both flags may be set, and the samples then go to both streams. The plain stream uses the gain
  // chosen for this player; the positioned one plays at 1.0 and passes the sender as its entity.
  if (flags & VOIP_DIRECT)
    cl_voipSound.RawSamples(sender + VOIP_PLAIN_STREAM_BASE, samples, clc.speexSampleRate, 2, 1,
                            (const byte *)voip_playbackBuffer, clc.voipGain[sender], -1);
  if (flags & VOIP_SPATIAL)
    cl_voipSound.RawSamples(sender + VOIP_SPATIAL_STREAM_BASE, samples, clc.speexSampleRate, 2, 1,
                            (const byte *)voip_playbackBuffer, 1.0f, sender);
  cls.voipSender = sender;
  cls.voipTime = cls.realtime + VOIP_TALKER_MSEC;
}

// Returns brfalse when a header field is negative or a payload of acceptable size runs past the
// message. A batch that is merely unwanted is still read to its end and returns brtrue, so the
// caller can go on with the next command.
brboolean CL_ParseVoip(msg_t *msg) {
  int sender = MSG_ReadShort(msg);
  int generation = MSG_ReadByte(msg);
  int sequence = MSG_ReadLong(msg);
  int frames = MSG_ReadByte(msg);
  int size = MSG_ReadShort(msg);
  int flags = MSG_ReadBits(msg, 2);
  Com_DPrintf("VoIP: %d-byte packet from client %d\n", size, sender);

  // A negative field (or a read past the end) leaves nothing to trust after it.
  if (sender < 0 || generation < 0 || sequence < 0 || frames < 0 || size < 0) return brfalse;

  static byte payload[VOIP_MAX_PAYLOAD];
  if (size > VOIP_MAX_PAYLOAD) {
    // An oversized payload is read and thrown away in pieces to keep the read position right: 2500
    // bytes go as 1024, 1024 and 452. The loop also stops once reading has passed the end of the
    // message.
    for (int left = size; left > 0 && msg->readcount <= msg->cursize; left -= VOIP_MAX_PAYLOAD)
      MSG_ReadData(msg, payload, left < VOIP_MAX_PAYLOAD ? left : VOIP_MAX_PAYLOAD);
    return brtrue;
  }
  // The whole payload first: frames are walked inside it, never in the message.
  MSG_ReadData(msg, payload, size);
  if (msg->readcount > msg->cursize) return brfalse;

  // These tests come after the payload is read, so dropping a batch does not disturb the message.
  // The range check on sender must precede the array lookups. The player's own voice is accepted
  // only in demo playback, where it comes from the recorded copy.
  if (!clc.speexInitialized || sender >= MAX_CLIENTS || !cl_voip || !cl_voip->integer ||
      (sender == clc.clientNum && !clc.demoplaying) || clc.voipMuteAll || clc.voipIgnore[sender] ||
      clc.voipGain[sender] == 0.0f)
    return brtrue;

  Com_DPrintf("VoIP: packet accepted!\n");
  SpeexBits *bits = (SpeexBits *)clc.speexDecoderBits[sender];
  void *decoder = clc.speexDecoder[sender];
  int frameSize = clc.speexFrameSize;
  if (frameSize <= 0 || frameSize > VOIP_PLAYBACK_SAMPLES) return brtrue;
  int held = 0, heldFrames = 0;

  if (generation != clc.voipIncomingGeneration[sender]) {
    Com_DPrintf("VoIP: new generation %d!\n", generation);
    speex_bits_reset(bits);
    clc.voipIncomingGeneration[sender] = (byte)generation;
  } else {
    int expected = clc.voipIncomingSequence[sender];
    // Both are non-negative ints, so the difference cannot overflow.
    int d = sequence - expected;
    // A batch from before the expected frame is still decoded below, and the expected sequence
    // then follows it backwards.
    if (d < 0) {
      Com_DPrintf("VoIP: misordered sequence! %d < %d!\n", sequence, expected);
      speex_bits_reset(bits);
    } else if (d > VOIP_MAX_LOST_FRAMES) {
      Com_DPrintf("VoIP: Dropped way too many (%d) frames from client #%d\n", d, sender);
      speex_bits_reset(bits);
    } else if (d > 0) {
      Com_DPrintf("VoIP: Dropped %d frames from client #%d\n", d, sender);
      for (int i = 0; i < d; i++) {
        // With 160-sample frames the buffer holds 25 of them, so a gap of 100 is handed over after
        // 25, 50 and 75 frames. The last 25 stay held and go out ahead of the real ones.
        if (held + frameSize > VOIP_PLAYBACK_SAMPLES) {
          CL_VoipPlay(sender, flags, held, heldFrames);
          held = heldFrames = 0;
        }
        // Passing no bits tells Speex that the frame was lost, and it extrapolates one from the
        // decoder's history.
        speex_decode_int(decoder, nullptr, voip_playbackBuffer + held);
        held += frameSize;
        heldFrames++;
      }
    }
  }

  int pos = 0;
  for (int i = 0; i < frames; i++) {
    if (pos >= size) {
      Com_DPrintf("VoIP: Short packet!\n");
      break;
    }
    int len = payload[pos++];
    // The length byte comes from the network and is checked against what is left of the payload.
    // Frames decoded before a bad length are still played.
    if (len > size - pos) {
      Com_DPrintf("VoIP: Short packet!\n");
      break;
    }
    if (held + frameSize > VOIP_PLAYBACK_SAMPLES) {
      CL_VoipPlay(sender, flags, held, heldFrames);
      held = heldFrames = 0;
    }
    speex_bits_read_from(bits, (char *)payload + pos, len);
    pos += len;
    speex_decode_int(decoder, bits, voip_playbackBuffer + held);
    held += frameSize;
    heldFrames++;
  }
  CL_VoipPlay(sender, flags, held, heldFrames);
  // Advances by the declared frame count even when the payload was short, because the sender
  // counted those frames too. A batch of 4 at sequence 40 makes 44 the next expected one.
  clc.voipIncomingSequence[sender] = sequence + frames;
  return brtrue;
}

// ---- the "voip" command

static brboolean CL_VoipPlayerNumber(const char *s, int *out) {
  // Requiring a leading digit refuses empty text, signs and leading spaces, all of which strtol
  // would accept or read as 0. Huge numbers saturate in strtol and fail the range test.
  if (s[0] < '0' || s[0] > '9') return brfalse;
  long v = strtol(s, nullptr, 10);
  if (v < 0 || v >= MAX_CLIENTS) return brfalse;
  *out = (int)v;
  return brtrue;
}

void CL_UpdateVoipIgnore(const char *idstr, brboolean ignore) {
  int id;
  if (!CL_VoipPlayerNumber(idstr, &id)) {
    Com_Printf("%s", Trans_Gettext("VoIP: invalid player ID#\n"));
    return;
  }
  // The local flag makes CL_ParseVoip drop this player's batches, whatever the server does with
  // the command sent next.
  clc.voipIgnore[id] = ignore;
  CL_AddReliableCommand(va("voip %s %d", ignore ? "ignore" : "unignore", id));
  Com_Printf(Trans_Gettext("VoIP: %s ignoring player #%d\n"), ignore ? "Now" : "No longer", id);
}

void CL_Voip_f(void) {
  const char *cmd = Cmd_Argv(1);
  const char *reason = nullptr;
  if (cls.state != CA_ACTIVE) reason = "Not connected to a server";
  else if (!clc.speexInitialized) reason = "Speex not initialized";
  else if (!clc.voipEnabled) reason = "Server doesn't support VoIP";
  if (reason) {
    Com_Printf(Trans_Gettext("VoIP: command ignored: %s\n"), reason);
    return;
  }

  if (!strcmp(cmd, "ignore")) {
    CL_UpdateVoipIgnore(Cmd_Argv(2), brtrue);
  } else if (!strcmp(cmd, "unignore")) {
    CL_UpdateVoipIgnore(Cmd_Argv(2), brfalse);
  } else if (!strcmp(cmd, "gain")) {
    const char *idstr = Cmd_Argv(2);
    if (Cmd_Argc() > 3) {
      int id;
      if (CL_VoipPlayerNumber(idstr, &id)) {
        float v = (float)atof(Cmd_Argv(3));
        // Negative values and NaN become 0, and CL_ParseVoip drops every batch from a player whose
        // gain is 0.
        clc.voipGain[id] = v > 0.0f ? v : 0.0f;
        Com_Printf(Trans_Gettext("VoIP: player #%d gain now set to %f\n"), id, clc.voipGain[id]);
      }
    } else {
      char *end;
      long id = strtol(idstr, &end, 10);
      // Text after the digits counts as a usage error here, so "5x" shows the usage line and not
      // player 5's gain.
      if (!idstr[0] || *end) {
        Com_Printf("%s", Trans_Gettext("usage: voip gain <playerID#> [value]\n"));
      } else if (id < 0 || id >= MAX_CLIENTS) {
        Com_Printf("%s", Trans_Gettext("VoIP: invalid player ID#\n"));
      } else {
        Com_Printf(Trans_Gettext("VoIP: current gain for player #%d is %f\n"), (int)id, clc.voipGain[id]);
      }
    }
  } else if (!strcmp(cmd, "muteall")) {
    Com_Printf("VoIP: muting incoming voice\n");
    CL_AddReliableCommand("voip muteall");
    clc.voipMuteAll = brtrue;
  } else if (!strcmp(cmd, "unmuteall")) {
    Com_Printf("VoIP: unmuting incoming voice\n");
    CL_AddReliableCommand("voip unmuteall");
    clc.voipMuteAll = brfalse;
  } else {
    Com_Printf("%s", Trans_Gettext("usage: voip [un]ignore <playerID#>\n"
                                   "       voip [un]muteall\n"
                                   "       voip gain <playerID#> [value]\n"));
  }
}

// ---- the displays

void SCR_DrawVoipMeter(void) {
  if (!cl_voipShowMeter || !cl_voipShowMeter->integer || !cl_voipSend->integer || !CL_VoipActiveConnection())
    return;
  // A power of 0.35 shows three stars, and 1.0 or more fills all ten.
  int bar = clc.voipPower * 10 >= 1.0f ? (int)(clc.voipPower * 10) : 0;
  if (bar > 10) bar = 10;
  char meter[11];
  for (int i = 0; i < 10; i++) meter[i] = i < bar ? '*' : ' ';
  meter[10] = 0;
  const char *text = va("VoIP: [%s]", meter);
  int len = (int)strlen(text);
  // Characters are 8 wide, so 4 per character is half the text. The 18-character meter starts at
  // 248 and is centred on 320.
  SCR_DrawStringExt(320 - 4 * len, 10, 8, text, g_color_table[7], brtrue, brfalse);
}

void SCR_DrawVoipSender(void) {
  if (cls.voipTime <= cls.realtime || !cl_voipShowSender || !cl_voipShowSender->integer || !CL_VoipActiveConnection())
    return;
  const char *text = va("Talker's number: %i", cls.voipSender);
  int n = (int)strlen(text);
  int x, y;
  // Positions 3 and 4 centre the text on 320, while the others move it sideways in proportion to
  // its length. For 18 characters, position 0 starts at 464 and position 1 at 14.
  switch (cl_voipSenderPos ? cl_voipSenderPos->integer : 0) {
    case 0: x = 320 + 8 * n; y = 365; break;
    case 1: x = 320 - 17 * n; y = 365; break;
    case 2: x = 320 + 9 * n; y = 100; break;
    case 3: x = 320 - 4 * n; y = 30; break;
    case 4: x = 320 - 4 * n; y = 400; break;
    default: x = 320 + 8 * n; y = 380; break;
  }
  SCR_DrawStringExt(x, y, 8, text, g_color_table[7], brtrue, brtrue);
}
