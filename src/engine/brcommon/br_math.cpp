// br_math.cpp: vector, plane and bounds math shared by both deliverables.
// Owns the tv() ring (main thread only); everything else is a pure function
// of its arguments. Allocates nothing and calls nothing outside br_ code.
#include "br_shared.h"

#include <math.h>

// Plain vector math on caller-owned float arrays: inputs are read, results go into output
// arguments or the return value. Larger operations are built from smaller ones, so axes come from
// AngleVectors, plane fitting from CrossProduct and VectorNormalize, and segment distances from
// point projections. Two pairs depend on call order: ClearBounds readies a box for
// AddPointToBounds, and SetPlaneSignbits fills the bits that BoxOnPlaneSide reads. The random
// functions keep their state in the caller's seed, which leaves the slots behind tv() as the only
// data here that changes between calls.
#define LARGEST_INT_POWER_OF_TWO (1 << 30) // NearestPowerOfTwo answers no more

// ---- constants
const vec3_t vec3_origin = {0, 0, 0};
// The identity axes, which AxisClear copies: forward is +x, left is +y and up is +z.
const vec3_t axisDefault[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Unit directions spread evenly over the sphere (an icosahedron with each
// face cut into 16 and pushed out to the sphere); DirToByte packs a direction
// into its index, so the order is part of the wire format.
const vec3_t bytedirs[NUMVERTEXNORMALS] = {
    {-0.525731f, 0.000000f, 0.850651f}, {-0.442863f, 0.238856f, 0.864188f}, {-0.295242f, 0.000000f, 0.955423f},
    {-0.309017f, 0.500000f, 0.809017f}, {-0.162460f, 0.262866f, 0.951057f}, {0.000000f, 0.000000f, 1.000000f},
    {0.295242f, 0.000000f, 0.955423f}, {-0.162460f, -0.262866f, 0.951057f}, {0.162460f, -0.262866f, 0.951057f},
    {0.162460f, 0.262866f, 0.951057f}, {-0.442863f, -0.238856f, 0.864188f}, {0.442863f, -0.238856f, 0.864188f},
    {0.442863f, 0.238856f, 0.864188f}, {0.000000f, -0.525731f, 0.850651f}, {0.525731f, 0.000000f, 0.850651f},
    {0.000000f, 0.525731f, 0.850651f}, {-0.309017f, -0.500000f, 0.809017f}, {0.309017f, -0.500000f, 0.809017f},
    {0.309017f, 0.500000f, 0.809017f}, {-0.681718f, -0.147621f, 0.716567f}, {0.681718f, -0.147621f, 0.716567f},
    {0.681718f, 0.147621f, 0.716567f}, {-0.681718f, 0.147621f, 0.716567f}, {-0.587785f, -0.425325f, 0.688191f},
    {0.587785f, -0.425325f, 0.688191f}, {0.587785f, 0.425325f, 0.688191f}, {-0.587785f, 0.425325f, 0.688191f},
    {-0.147621f, -0.716567f, 0.681718f}, {0.147621f, -0.716567f, 0.681718f}, {0.147621f, 0.716567f, 0.681718f},
    {-0.147621f, 0.716567f, 0.681718f}, {-0.425325f, -0.688191f, 0.587785f}, {0.425325f, -0.688191f, 0.587785f},
    {0.425325f, 0.688191f, 0.587785f}, {-0.425325f, 0.688191f, 0.587785f}, {0.000000f, -0.850651f, 0.525731f},
    {0.850651f, 0.000000f, 0.525731f}, {0.000000f, 0.850651f, 0.525731f}, {-0.850651f, 0.000000f, 0.525731f},
    {-0.809017f, -0.309017f, 0.500000f}, {0.809017f, -0.309017f, 0.500000f}, {0.809017f, 0.309017f, 0.500000f},
    {-0.809017f, 0.309017f, 0.500000f}, {-0.238856f, -0.864188f, 0.442863f}, {0.238856f, -0.864188f, 0.442863f},
    {0.238856f, 0.864188f, 0.442863f}, {-0.238856f, 0.864188f, 0.442863f}, {-0.688191f, -0.587785f, 0.425325f},
    {0.688191f, -0.587785f, 0.425325f}, {0.688191f, 0.587785f, 0.425325f}, {-0.688191f, 0.587785f, 0.425325f},
    {-0.500000f, -0.809017f, 0.309017f}, {0.500000f, -0.809017f, 0.309017f}, {0.500000f, 0.809017f, 0.309017f},
    {-0.500000f, 0.809017f, 0.309017f}, {0.000000f, -0.955423f, 0.295242f}, {0.000000f, 0.955423f, 0.295242f},
    {-0.951057f, -0.162460f, 0.262866f}, {0.951057f, -0.162460f, 0.262866f}, {0.951057f, 0.162460f, 0.262866f},
    {-0.951057f, 0.162460f, 0.262866f}, {-0.864188f, -0.442863f, 0.238856f}, {0.864188f, -0.442863f, 0.238856f},
    {0.864188f, 0.442863f, 0.238856f}, {-0.864188f, 0.442863f, 0.238856f}, {-0.262866f, -0.951057f, 0.162460f},
    {0.262866f, -0.951057f, 0.162460f}, {0.262866f, 0.951057f, 0.162460f}, {-0.262866f, 0.951057f, 0.162460f},
    {-0.716567f, -0.681718f, 0.147621f}, {0.716567f, -0.681718f, 0.147621f}, {0.716567f, 0.681718f, 0.147621f},
    {-0.716567f, 0.681718f, 0.147621f}, {-0.955423f, -0.295242f, 0.000000f}, {-0.850651f, -0.525731f, 0.000000f},
    {-0.525731f, -0.850651f, 0.000000f}, {0.000000f, -1.000000f, 0.000000f}, {0.525731f, -0.850651f, 0.000000f},
    {0.850651f, -0.525731f, 0.000000f}, {0.955423f, -0.295242f, 0.000000f}, {1.000000f, 0.000000f, 0.000000f},
    {0.955423f, 0.295242f, 0.000000f}, {0.850651f, 0.525731f, 0.000000f}, {0.525731f, 0.850651f, 0.000000f},
    {0.000000f, 1.000000f, 0.000000f}, {-0.525731f, 0.850651f, 0.000000f}, {-0.850651f, 0.525731f, 0.000000f},
    {-0.955423f, 0.295242f, 0.000000f}, {-1.000000f, 0.000000f, 0.000000f}, {-0.716567f, -0.681718f, -0.147621f},
    {0.716567f, -0.681718f, -0.147621f}, {0.716567f, 0.681718f, -0.147621f}, {-0.716567f, 0.681718f, -0.147621f},
    {-0.262866f, -0.951057f, -0.162460f}, {0.262866f, -0.951057f, -0.162460f}, {0.262866f, 0.951057f, -0.162460f},
    {-0.262866f, 0.951057f, -0.162460f}, {-0.864188f, -0.442863f, -0.238856f}, {0.864188f, -0.442863f, -0.238856f},
    {0.864188f, 0.442863f, -0.238856f}, {-0.864188f, 0.442863f, -0.238856f}, {-0.951057f, -0.162460f, -0.262866f},
    {0.951057f, -0.162460f, -0.262866f}, {0.951057f, 0.162460f, -0.262866f}, {-0.951057f, 0.162460f, -0.262866f},
    {0.000000f, -0.955423f, -0.295242f}, {0.000000f, 0.955423f, -0.295242f}, {-0.500000f, -0.809017f, -0.309017f},
    {0.500000f, -0.809017f, -0.309017f}, {0.500000f, 0.809017f, -0.309017f}, {-0.500000f, 0.809017f, -0.309017f},
    {0.688191f, -0.587785f, -0.425325f}, {0.688191f, 0.587785f, -0.425325f}, {-0.688191f, 0.587785f, -0.425325f},
    {-0.238856f, -0.864188f, -0.442863f}, {0.238856f, -0.864188f, -0.442863f}, {0.238856f, 0.864188f, -0.442863f},
    {-0.238856f, 0.864188f, -0.442863f}, {-0.809017f, -0.309017f, -0.500000f}, {0.809017f, -0.309017f, -0.500000f},
    {0.809017f, 0.309017f, -0.500000f}, {-0.809017f, 0.309017f, -0.500000f}, {0.000000f, -0.850651f, -0.525731f},
    {0.850651f, 0.000000f, -0.525731f}, {0.000000f, 0.850651f, -0.525731f}, {-0.850651f, 0.000000f, -0.525731f},
    {-0.425325f, -0.688191f, -0.587785f}, {0.425325f, -0.688191f, -0.587785f}, {0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, 0.688191f, -0.587785f}, {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},
    {0.147621f, 0.716567f, -0.681718f}, {-0.147621f, 0.716567f, -0.681718f}, {-0.587785f, -0.425325f, -0.688191f},
    {0.587785f, -0.425325f, -0.688191f}, {0.587785f, 0.425325f, -0.688191f}, {-0.587785f, 0.425325f, -0.688191f},
    {-0.681718f, -0.147621f, -0.716567f}, {0.681718f, -0.147621f, -0.716567f}, {0.681718f, 0.147621f, -0.716567f},
    {-0.681718f, 0.147621f, -0.716567f}, {-0.309017f, -0.500000f, -0.809017f}, {0.309017f, -0.500000f, -0.809017f},
    {0.309017f, 0.500000f, -0.809017f}, {-0.309017f, 0.500000f, -0.809017f}, {0.000000f, -0.525731f, -0.850651f},
    {0.525731f, 0.000000f, -0.850651f}, {0.000000f, 0.525731f, -0.850651f}, {-0.525731f, 0.000000f, -0.850651f},
    {-0.442863f, -0.238856f, -0.864188f}, {0.442863f, -0.238856f, -0.864188f}, {0.442863f, 0.238856f, -0.864188f},
    {-0.442863f, 0.238856f, -0.864188f}, {-0.162460f, -0.262866f, -0.951057f}, {0.162460f, -0.262866f, -0.951057f},
    {0.162460f, 0.262866f, -0.951057f}, {-0.162460f, 0.262866f, -0.951057f}, {0.295242f, 0.000000f, -0.955423f},
    {-0.295242f, 0.000000f, -0.955423f}, {0.000000f, 0.000000f, -1.000000f}, {-0.688191f, -0.587785f, -0.425325f},
};

static vec3_t tvSlots[BR_TV_SLOTS];
// Index of the slot the next tv() call will overwrite, kept within 0..BR_TV_SLOTS - 1.
static int tvIndex;

// ---- scalars
float Com_Clamp(float min, float max, float value) {
  if (!(value >= min)) return min;  // also catches not-a-number
  if (value > max) return max;
  return value;
}

// The three integer clamps saturate where a bare cast would wrap: 300 becomes 255 here, while
// (byte)300 would be 44.
byte ClampByte(int i) { return (byte)(i < 0 ? 0 : i > 255 ? 255 : i); }
signed char ClampChar(int i) { return (signed char)(i < -128 ? -128 : i > 127 ? 127 : i); }
short ClampShort(int i) { return (short)(i < -32768 ? -32768 : i > 32767 ? 32767 : i); }

float Br_acos(float c) {
  // The test is negated so that not-a-number fails it too and gets the same answer, pi, as a value
  // outside -1..1.
  if (!(c >= -1.0f && c <= 1.0f)) return (float)M_PI;
  // Takes the angle from its sine and cosine. The square is formed in double because 1 - c * c
  // loses most of its digits in float when c is near 1 or -1; the range test above keeps the
  // root's argument from going negative.
  return (float)atan2(sqrt(1.0 - (double)c * c), (double)c);
}

// Looks at the bit pattern: all exponent bits set and a non-zero fraction. Infinity has the same
// exponent but a zero fraction, so it answers 0.
int Br_isnan(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0;
}

// Sizes come from image and model files: above the largest int power of two
// the doubling would overflow and never end, so the answer stops there.
int NearestPowerOfTwo(int val) {
  // Rounds up: 5 gives 8 and 64 stays 64. Zero and negative values never enter the loop and give
  // 1.
  int answer = 1;
  while (answer < val && answer < LARGEST_INT_POWER_OF_TWO) answer <<= 1;
  return answer;
}

int Br_log2(int val) {
  // Counts the halvings until nothing is left, which rounds down: 1000 gives 9. Zero, one and
  // negative values give 0.
  int answer = 0;
  while ((val >>= 1) > 0) answer++;
  return answer;
}

// A linear congruential step modulo 2^32, done unsigned because signed overflow is undefined. The
// same seed replays the same sequence: 0 gives 1, then 69070. The result can be negative.
int Br_rand(int *seed) {
  *seed = (int)((uint32_t)*seed * 69069u + 1u);
  return *seed;
}

// Uses the low 16 bits of the new seed, so results run from 0 to 65535/65536 in steps of 1/65536
// and never reach 1. Br_crandom stretches this to -1 up to just below 1.
float Br_random(int *seed) { return (float)(Br_rand(seed) & 0xffff) / 65536.0f; }
float Br_crandom(int *seed) { return 2.0f * (Br_random(seed) - 0.5f); }

// ---- angles
// Quantised to 1/65536 of a turn; the product is truncated toward zero
// before the mask, so small negative angles land just below a full turn.
float AngleMod(float a) { return (360.0f / 65536) * ((int)(a * (65536 / 360.0f)) & 65535); }
// The mask also wraps negative turns: -90 becomes -16384, which masks to 49152 and comes back as
// 270.
float AngleNormalize360(float angle) { return AngleMod(angle); }

float AngleNormalize180(float angle) {
  angle = AngleNormalize360(angle);
  // Exactly 180 is kept, so the result lies above -180 and up to 180; 270 becomes -90.
  if (angle > 180.0f) angle -= 360.0f;
  return angle;
}

// The signed shorter turn from angle2 to angle1, quantised by AngleMod: 10 and 350 give about 20,
// not -340.
float AngleDelta(float angle1, float angle2) { return AngleNormalize180(angle1 - angle2); }

// The radian counterpart of AngleMod, with the same 65536 steps and a result from 0 to just below
// 2 pi.
float AngleNormalize2Pi(float angle) {
  return (float)(2 * M_PI / 65536) * ((int)(angle * (float)(65536 / (2 * M_PI))) & 65535);
}

float AngleSubtract(float a1, float a2) {
  // Unlike AngleDelta this does not quantise; it only adds or removes whole turns. A difference of
  // exactly 180 or -180 is left with its sign.
  float a = a1 - a2;
  while (a > 180) a -= 360;
  while (a < -180) a += 360;
  return a;
}

void AnglesSubtract(const vec3_t v1, const vec3_t v2, vec3_t v3) {
  for (int i = 0; i < 3; i++) v3[i] = AngleSubtract(v1[i], v2[i]);
}

float LerpAngle(float from, float to, float frac) {
  // Moves the target by one turn so that the blend takes the shorter way. From 350 to 10 with frac
  // 0.5, the target becomes 370 and the answer 360, so results may leave 0..360. Only one turn is
  // corrected, which suits inputs that are already normalised.
  if (to - from > 180) to -= 360;
  if (to - from < -180) to += 360;
  return from + frac * (to - from);
}

float vectoyaw(const vec3_t vec) {
  if (vec[0] == 0 && vec[1] == 0) return 0;
  if (vec[0] == 0) return vec[1] > 0 ? 90.0f : 270.0f;
  // atan2 answers -180..180, and the next line lifts the negative half: (1, -1, 0) gives -45 and
  // then 315.
  float yaw = (float)(atan2(vec[1], vec[0]) * 180 / M_PI);
  if (yaw < 0) yaw += 360;
  return yaw;
}

void vectoangles(const vec3_t value1, vec3_t angles) {
  float yaw, pitch;
  if (value1[0] == 0 && value1[1] == 0) {
    yaw = 0;
    // Without a horizontal part the yaw is undefined and set to 0. A zero vector also lands here
    // and takes the downward pitch.
    pitch = value1[2] > 0 ? 90.0f : 270.0f;
  } else {
    if (value1[0] == 0)
      yaw = value1[1] > 0 ? 90.0f : 270.0f;
    else {
      yaw = (float)(atan2(value1[1], value1[0]) * 180 / M_PI);
      if (yaw < 0) yaw += 360;
    }
    float forward = sqrtf(value1[0] * value1[0] + value1[1] * value1[1]);
    pitch = (float)(atan2(value1[2], forward) * 180 / M_PI);
    if (pitch < 0) pitch += 360;
  }
  // The pitch was measured upward, but angles count downward as positive, so the sign flips. (1,
  // 0, -1) measures 315 and is stored as -315, the same direction as 45 degrees down.
  angles[0] = -pitch;
  angles[1] = yaw;
  angles[2] = 0;
}

// Each output may be null and is then skipped. Zero angles give forward (1, 0, 0), right (0, -1,
// 0) and up (0, 0, 1).
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
  float a = DEG2RAD(angles[1]);
  float sy = sinf(a), cy = cosf(a);
  a = DEG2RAD(angles[0]);
  float sp = sinf(a), cp = cosf(a);
  a = DEG2RAD(angles[2]);
  float sr = sinf(a), cr = cosf(a);
  if (forward) VectorSet(forward, cp * cy, cp * sy, -sp);
  if (right) VectorSet(right, -sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp);
  if (up) VectorSet(up, cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
}

void AnglesToAxis(const vec3_t angles, vec3_t axis[3]) {
  vec3_t right;
  AngleVectors(angles, axis[0], right, axis[2]);
  // AngleVectors yields right, while an axis stores left in its second row.
  VectorNegate(right, axis[1]);
}

void AxisToAngles(const vec3_t axis[3], vec3_t angles) {
  vectoangles(axis[0], angles);
  if (axis[0][0] == 0 && axis[0][1] == 0) return;  // no horizontal part: roll stays 0
  // The z parts of left and up are sin(roll) and cos(roll), both scaled by cos(pitch). That shared
  // factor cancels inside atan2 and leaves the roll.
  float roll = (float)(atan2(axis[1][2], axis[2][2]) * 180 / M_PI);
  if (roll < 0) roll += 360;
  angles[2] = roll;
}

// ---- vectors
void _VectorMA(const vec3_t veca, float scale, const vec3_t vecb, vec3_t vecc) { VectorMA(veca, scale, vecb, vecc); }
vec_t _DotProduct(const vec3_t v1, const vec3_t v2) { return DotProduct(v1, v2); }
void _VectorSubtract(const vec3_t veca, const vec3_t vecb, vec3_t out) { VectorSubtract(veca, vecb, out); }
void _VectorAdd(const vec3_t veca, const vec3_t vecb, vec3_t out) { VectorAdd(veca, vecb, out); }
void _VectorCopy(const vec3_t in, vec3_t out) { VectorCopy(in, out); }
void _VectorScale(const vec3_t in, vec_t scale, vec3_t out) { VectorScale(in, scale, out); }

// Right-handed: x cross y gives z. The output must be a separate array, because later components
// still read inputs that earlier ones would have overwritten.
void CrossProduct(const vec3_t v1, const vec3_t v2, vec3_t cross) {
  cross[0] = v1[1] * v2[2] - v1[2] * v2[1];
  cross[1] = v1[2] * v2[0] - v1[0] * v2[2];
  cross[2] = v1[0] * v2[1] - v1[1] * v2[0];
}

void VectorInverse(vec3_t v) { VectorNegate(v, v); }

void Vector4Scale(const vec4_t in, vec_t scale, vec4_t out) {
  for (int i = 0; i < 4; i++) out[i] = in[i] * scale;
}

vec_t VectorLength(const vec3_t v) { return sqrtf(DotProduct(v, v)); }
vec_t VectorLengthSquared(const vec3_t v) { return DotProduct(v, v); }

float DistanceSquared(const vec3_t p1, const vec3_t p2) {
  vec3_t v;
  VectorSubtract(p2, p1, v);
  return DotProduct(v, v);
}
float Distance(const vec3_t p1, const vec3_t p2) { return sqrtf(DistanceSquared(p1, p2)); }
float VectorDistance(const vec3_t v1, const vec3_t v2) { return Distance(v1, v2); }
float VectorDistanceSquared(const vec3_t v1, const vec3_t v2) { return DistanceSquared(v1, v2); }

vec_t VectorNormalize(vec3_t v) { return VectorNormalize2(v, v); }

vec_t VectorNormalize2(const vec3_t v, vec3_t out) {
  // The length is taken before anything is written, which is what lets VectorNormalize pass the
  // same array as input and output.
  float length = sqrtf(DotProduct(v, v));
  if (length) {
    float ilength = 1 / length;
    VectorScale(v, ilength, out);
  } else {
    VectorClear(out);
  }
  return length;
}

void VectorNormalizeFast(vec3_t v) {
  float x = DotProduct(v, v);
  uint32_t i;
  memcpy(&i, &x, sizeof(i));
  // Halving and negating the exponent through integer arithmetic gives a first guess at 1 /
  // sqrt(x) without a root or a division.
  i = 0x5f3759dfu - (i >> 1);
  float y;
  memcpy(&y, &i, sizeof(y));
  // One Newton step brings the guess to within about 0.2 per cent, so the result is only nearly
  // unit length. A zero vector stays zero because the estimate is finite.
  y = y * (1.5f - 0.5f * x * y * y);
  VectorScale(v, y, v);
}

// Exact comparison without a tolerance: values that differ by rounding are unequal, and a
// not-a-number component never matches.
int VectorCompare(const vec3_t v1, const vec3_t v2) {
  return v1[0] == v2[0] && v1[1] == v2[1] && v1[2] == v2[2];
}

// Compares signed values, not magnitudes: (-5, 1, 2) gives 2.
float VectorMaxComponent(const vec3_t v) {
  float m = v[0] > v[1] ? v[0] : v[1];
  return m > v[2] ? m : v[2];
}

float VectorMinComponent(const vec3_t v) {
  float m = v[0] < v[1] ? v[0] : v[1];
  return m < v[2] ? m : v[2];
}

void LerpPosition(const vec3_t start, const vec3_t end, float frac, vec3_t out) {
  // frac is not clamped, so values outside 0..1 extrapolate past the ends.
  for (int i = 0; i < 3; i++) out[i] = start[i] + frac * (end[i] - start[i]);
}

float *tv(float x, float y, float z) {
  float *v = tvSlots[tvIndex];
  // The mask wraps 7 to 0, so a returned pointer keeps its value until the eighth call after it.
  tvIndex = (tvIndex + 1) & (BR_TV_SLOTS - 1);
  VectorSet(v, x, y, z);
  return v;
}

void VectorRotate(const vec3_t in, const vec3_t matrix[3], vec3_t out) {
  // Each output is the length of in along one row, which turns world coordinates into coordinates
  // of those axes.
  out[0] = DotProduct(in, matrix[0]);
  out[1] = DotProduct(in, matrix[1]);
  out[2] = DotProduct(in, matrix[2]);
}

void VectorMatrixMultiply(const vec3_t p, const vec3_t m[3], vec3_t out) {
  // Sums the rows weighted by p, the transpose of VectorRotate. With orthonormal rows the two undo
  // each other.
  for (int i = 0; i < 3; i++) out[i] = p[0] * m[0][i] + p[1] * m[1][i] + p[2] * m[2][i];
}

void AxisClear(vec3_t axis[3]) { AxisCopy(axisDefault, axis); }

void AxisCopy(const vec3_t in[3], vec3_t out[3]) {
  VectorCopy(in[0], out[0]);
  VectorCopy(in[1], out[1]);
  VectorCopy(in[2], out[2]);
}

void AxisMultiply(const vec3_t in1[3], const vec3_t in2[3], vec3_t out[3]) {
  // Row i of the result is row i of in1 passed through in2 as in VectorMatrixMultiply, so axes
  // given relative to a parent come out in the parent's own frame of reference.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[i][j] = in1[i][0] * in2[0][j] + in1[i][1] * in2[1][j] + in1[i][2] * in2[2][j];
}

void ProjectPointOnPlane(vec3_t dst, const vec3_t p, const vec3_t normal) {
  // The plane passes through the origin. There is no division by the squared length, so normal
  // must be a unit vector.
  float d = DotProduct(normal, p);
  VectorMA(p, -d, normal, dst);
}

void PerpendicularVector(vec3_t dst, const vec3_t src) {
  int pos = 0;
  float minelem = 1.0f;
  // Picks the coordinate axis on which src has its smallest part. That axis is far from parallel
  // to src, so its projection keeps a usable length; for (0, 0, 1) the pick is x and the answer is
  // (1, 0, 0).
  for (int i = 0; i < 3; i++) {
    if (fabsf(src[i]) < minelem) {
      pos = i;
      minelem = fabsf(src[i]);
    }
  }
  vec3_t tempvec = {0, 0, 0};
  tempvec[pos] = 1.0f;
  ProjectPointOnPlane(dst, tempvec, src);
  VectorNormalize(dst);
}

void MakeNormalVectors(const vec3_t forward, vec3_t right, vec3_t up) {
  // Starts from forward's components in another order, then removes the part along forward, which
  // assumes forward is unit length. Forward (1, 0, 0) gives right (0, -1, 0) and up (0, 0, 1).
  VectorSet(right, forward[2], -forward[0], forward[1]);
  float d = DotProduct(right, forward);
  VectorMA(right, -d, forward, right);
  VectorNormalize(right);
  CrossProduct(right, forward, up);
}

void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees) {
  vec3_t n;
  // dir need not be unit length, since n holds its normalised copy. With no angle or no direction
  // the point is passed through unchanged.
  if (degrees == 0 || VectorNormalize2(dir, n) == 0) {
    VectorCopy(point, dst);
    return;
  }
  // Rodrigues' formula: counter-clockwise seen from the tip of dir.
  float rad = DEG2RAD(degrees);
  float c = cosf(rad), s = sinf(rad);
  vec3_t cross;
  CrossProduct(n, point, cross);
  // This term keeps the part of point along the axis at full size while the rest turns. Turning
  // (1, 0, 0) by 90 degrees about +z gives (0, 1, 0).
  float d = DotProduct(n, point) * (1 - c);
  for (int i = 0; i < 3; i++) dst[i] = point[i] * c + cross[i] * s + n[i] * d;
}

void RotatePointAroundVertex(vec3_t pnt, float rot_x, float rot_y, float rot_z, const vec3_t origin) {
  vec3_t p;
  VectorSubtract(pnt, origin, p);
  // The turns are applied about z, then y, then x, and since rotations do not commute another
  // order gives another point. Each step computes both new coordinates before storing either, as
  // both need the old pair.
  float c = cosf(rot_z), s = sinf(rot_z);
  float x = p[0] * c - p[1] * s, y = p[0] * s + p[1] * c;
  p[0] = x, p[1] = y;
  c = cosf(rot_y), s = sinf(rot_y);
  float z = -p[0] * s + p[2] * c;
  x = p[0] * c + p[2] * s;
  p[0] = x, p[2] = z;
  c = cosf(rot_x), s = sinf(rot_x);
  y = p[1] * c - p[2] * s;
  z = p[1] * s + p[2] * c;
  p[1] = y, p[2] = z;
  VectorAdd(p, origin, pnt);
}

void RotateAroundDirection(vec3_t axis[3], float yaw) {
  // Takes axis[0] as a unit direction and rebuilds the other two rows, whose earlier contents are
  // ignored. yaw, in degrees, then spins them about axis[0].
  PerpendicularVector(axis[1], axis[0]);
  if (yaw) {
    vec3_t temp;
    VectorCopy(axis[1], temp);
    RotatePointAroundVector(axis[1], axis[0], temp, yaw);
  }
  CrossProduct(axis[0], axis[1], axis[2]);
}

void GetPerpendicularViewVector(const vec3_t point, const vec3_t p1, const vec3_t p2, vec3_t up) {
  vec3_t v1, v2;
  VectorSubtract(point, p1, v1);
  VectorNormalize(v1);
  VectorSubtract(point, p2, v2);
  VectorNormalize(v2);
  // The result is the unit normal of the plane through the three points. If they give a zero cross
  // product, VectorNormalize leaves up at zero.
  CrossProduct(v1, v2, up);
  VectorNormalize(up);
}

void ProjectPointOntoVector(const vec3_t point, const vec3_t vStart, const vec3_t vEnd, vec3_t vProj) {
  vec3_t pVec, vec;
  VectorSubtract(point, vStart, pVec);
  VectorSubtract(vEnd, vStart, vec);
  // With a unit direction the dot product below is the distance along the line. The line has no
  // ends here: (12, 4, 0) against (0, 0, 0) to (10, 0, 0) gives (12, 0, 0). Equal end points give
  // a zero direction and so vStart.
  VectorNormalize(vec);
  VectorMA(vStart, DotProduct(pVec, vec), vec, vProj);
}

void ProjectPointOntoVectorBounded(const vec3_t point, const vec3_t vStart, const vec3_t vEnd, vec3_t vProj) {
  ProjectPointOntoVector(point, vStart, vEnd, vProj);
  for (int j = 0; j < 3; j++) {
    // The projection lies on the line, so a coordinate outside the range of both ends means it has
    // run past one of them, and the nearer end replaces it. At x = 12 on a segment from 0 to 10
    // the answer is the end at 10.
    if ((vProj[j] > vStart[j] && vProj[j] > vEnd[j]) || (vProj[j] < vStart[j] && vProj[j] < vEnd[j])) {
      if (fabsf(vProj[j] - vEnd[j]) <= fabsf(vProj[j] - vStart[j]))
        VectorCopy(vEnd, vProj);
      else
        VectorCopy(vStart, vProj);
      return;
    }
  }
}

float DistanceFromVectorSquared(const vec3_t p, const vec3_t lp1, const vec3_t lp2) {
  vec3_t proj;
  // Measures to the endless line, whereas DistanceFromLineSquared stops at the end points. For
  // (12, 4, 0) and the segment (0, 0, 0) to (10, 0, 0), this gives 16 and the other 20.
  ProjectPointOntoVector(p, lp1, lp2, proj);
  return DistanceSquared(p, proj);
}

float DistanceFromLineSquared(const vec3_t p, const vec3_t lp1, const vec3_t lp2) {
  vec3_t proj;
  ProjectPointOntoVectorBounded(p, lp1, lp2, proj);
  return DistanceSquared(p, proj);
}

vec_t DistanceBetweenLineSegmentsSquared(const vec3_t sP0, const vec3_t sP1, const vec3_t tP0,
                                         const vec3_t tP1, float *s, float *t) {
  // Below this the segments count as parallel, and numerators this small become 0 at the end,
  // which also avoids 0 / 0 for a segment without length.
  const float eps = 0.00001f;
  vec3_t u, v, w;
  VectorSubtract(sP1, sP0, u);
  VectorSubtract(tP1, tP0, v);
  VectorSubtract(sP0, tP0, w);
  float a = DotProduct(u, u), b = DotProduct(u, v), c = DotProduct(v, v);
  float d = DotProduct(u, w), e = DotProduct(v, w);
  // Solves for the closest points of the two endless lines, then clamps to the segments.
  // Numerators and denominators stay apart until the end so that range tests need no division; D
  // is zero for parallel lines.
  float D = a * c - b * b;
  float sN, sD = D, tN, tD = D;
  if (D < eps) {
    // Parallel lines have no single closest pair, so the start of the first segment is used and t
    // follows as e / c.
    sN = 0, sD = 1, tN = e, tD = c;
  } else {
    sN = b * e - c * d;
    tN = a * e - b * d;
    // s is held to 0..1 first. When it hits an end, t is recomputed for that end: e / c at the
    // start, (e + b) / c at the far end.
    if (sN < 0) {
      sN = 0, tN = e, tD = c;
    } else if (sN > sD) {
      sN = sD, tN = e + b, tD = c;
    }
  }
  // If t leaves its segment it is pinned, and s is solved again for that end and clamped. For
  // (0,0,0)-(10,0,0) and (5,3,0)-(5,8,0), tN is -1500, so t becomes 0, s becomes 50 / 100 and the
  // squared distance is 9.
  if (tN < 0) {
    tN = 0;
    if (-d < 0)
      sN = 0;
    else if (-d > a)
      sN = sD;
    else
      sN = -d, sD = a;
  } else if (tN > tD) {
    tN = tD;
    float k = -d + b;
    if (k < 0)
      sN = 0;
    else if (k > a)
      sN = sD;
    else
      sN = k, sD = a;
  }
  *s = fabsf(sN) < eps ? 0.0f : sN / sD;
  *t = fabsf(tN) < eps ? 0.0f : tN / tD;
  vec3_t dP;
  for (int i = 0; i < 3; i++) dP[i] = w[i] + *s * u[i] - *t * v[i];
  return DotProduct(dP, dP);
}

vec_t DistanceBetweenLineSegments(const vec3_t sP0, const vec3_t sP1, const vec3_t tP0, const vec3_t tP1,
                                  float *s, float *t) {
  return sqrtf(DistanceBetweenLineSegmentsSquared(sP0, sP1, tP0, tP1, s, t));
}

float AngleBetweenVectors(const vec3_t a, const vec3_t b) {
  float la = VectorLength(a), lb = VectorLength(b);
  // A zero vector has no direction and would divide by zero below, so the angle is given as 0.
  if (la == 0 || lb == 0) return 0;
  float c = DotProduct(a, b) / (la * lb);
  if (!(c >= -1.0f && c <= 1.0f)) return 180.0f;
  return (float)(acos(c) * 180 / M_PI);
}

// ---- planes and bounds
void SetPlaneSignbits(cplane_t *out) {
  int bits = 0;
  for (int j = 0; j < 3; j++)
    if (out->normal[j] < 0) bits |= 1 << j;
  out->signbits = (byte)bits;
}

int BoxOnPlaneSide(const vec3_t emins, const vec3_t emaxs, const cplane_t *p) {
  // An axial normal points along a positive axis, so comparing one coordinate is enough.
  if (p->type < 3) {
    if (p->dist <= emins[p->type]) return 1;
    if (p->dist >= emaxs[p->type]) return 2;
    return 3;
  }
  float dist1 = 0, dist2 = 0;
  // Sums the box corner farthest along the normal into dist1 and the nearest into dist2. The sign
  // bits choose between minimum and maximum on each axis, so stale bits would pick the wrong
  // corners.
  for (int i = 0; i < 3; i++) {
    if (p->signbits & (1 << i)) {
      dist1 += p->normal[i] * emins[i];
      dist2 += p->normal[i] * emaxs[i];
    } else {
      dist1 += p->normal[i] * emaxs[i];
      dist2 += p->normal[i] * emins[i];
    }
  }
  int sides = 0;
  if (dist1 >= p->dist) sides = 1;
  if (dist2 < p->dist) sides |= 2;
  return sides;
}

brboolean PlaneFromPoints(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c) {
  return PlaneFromPointsOrder(plane, a, b, c, brtrue);
}

brboolean PlaneFromPointsOrder(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c, brboolean cw) {
  vec3_t d1, d2;
  VectorSubtract(b, a, d1);
  VectorSubtract(c, a, d2);
  // The operand order sets which way the normal faces. With cw, the points (0, 0, 0), (0, 1, 0),
  // (1, 0, 0) give +z, the side from which they run clockwise.
  if (cw)
    CrossProduct(d2, d1, plane);
  else
    CrossProduct(d1, d2, plane);
  // Points on one line span no plane: the normal is left at zero and plane[3] is not written.
  if (VectorNormalize(plane) == 0) return brfalse;
  plane[3] = DotProduct(a, plane);
  return brtrue;
}

vec_t PlaneNormalize(vec4_t plane) {
  vec_t length = VectorLength(plane);
  if (length) {
    float ilength = 1.0f / length;
    // The distance is scaled with the normal so that the plane stays where it was: (0, 0, 2, 10)
    // becomes (0, 0, 1, 5). A zero normal is left untouched.
    for (int i = 0; i < 4; i++) plane[i] *= ilength;
  }
  return length;
}

void PlaneIntersectRay(const vec3_t rayPos, const vec3_t rayDir, const vec4_t plane, vec3_t res) {
  if (VectorLengthSquared(rayDir) == 0) {
    VectorCopy(rayPos, res);
    return;
  }
  // t counts multiples of rayDir, which need not be unit length, and is negative when the plane
  // lies behind the start. From (0, 0, 10) along (0, 0, -2) to the plane z = 4, t is 3.
  float t = (plane[3] - DotProduct(plane, rayPos)) / DotProduct(plane, rayDir);
  VectorMA(rayPos, t, rayDir, res);
}

brboolean PlanesGetIntersectionPoint(const vec4_t plane1, const vec4_t plane2, const vec4_t plane3, vec3_t out) {
  vec3_t n1, n2, n3, n1n2, n2n3, n3n1;
  VectorNormalize2(plane1, n1);
  VectorNormalize2(plane2, n2);
  VectorNormalize2(plane3, n3);
  CrossProduct(n1, n2, n1n2);
  CrossProduct(n2, n3, n2n3);
  CrossProduct(n3, n1, n3n1);
  float denom = DotProduct(n1, n2n3);
  // Serves as the answer on failure and as the start of the sum below. The denominator is zero
  // when the normals do not span all three dimensions, for example with two parallel planes.
  VectorClear(out);
  if (denom == 0) return brfalse;
  VectorMA(out, plane1[3], n2n3, out);
  VectorMA(out, plane2[3], n3n1, out);
  VectorMA(out, plane3[3], n1n2, out);
  VectorScale(out, 1.0f / denom, out);
  return brtrue;
}

void ClearBounds(vec3_t mins, vec3_t maxs) {
  // The box is inside out, so the first point added becomes both its minimum and its maximum.
  mins[0] = mins[1] = mins[2] = BR_BOUNDS_EMPTY;
  maxs[0] = maxs[1] = maxs[2] = -BR_BOUNDS_EMPTY;
}

void ZeroBounds(vec3_t mins, vec3_t maxs) {
  // This is a box holding just the origin, not an empty one: points added later extend it from
  // there.
  VectorClear(mins);
  VectorClear(maxs);
}

void AddPointToBounds(const vec3_t v, vec3_t mins, vec3_t maxs) {
  for (int i = 0; i < 3; i++) {
    // Both tests must run for every point; an else would leave maxs at its sentinel after the
    // first point went into a cleared box.
    if (v[i] < mins[i]) mins[i] = v[i];
    if (v[i] > maxs[i]) maxs[i] = v[i];
  }
}

void BoundsAdd(vec3_t mins, vec3_t maxs, const vec3_t mins2, const vec3_t maxs2) {
  // Merging in a cleared box changes nothing, as its inverted sentinels win neither comparison
  // against ordinary coordinates.
  for (int i = 0; i < 3; i++) {
    if (mins2[i] < mins[i]) mins[i] = mins2[i];
    if (maxs2[i] > maxs[i]) maxs[i] = maxs2[i];
  }
}

brboolean PointInBounds(const vec3_t v, const vec3_t mins, const vec3_t maxs) {
  // Points on a face count as inside. BoundsIntersect likewise counts boxes that only touch.
  for (int i = 0; i < 3; i++)
    if (v[i] < mins[i] || v[i] > maxs[i]) return brfalse;
  return brtrue;
}

brboolean BoundsIntersectPoint(const vec3_t mins, const vec3_t maxs, const vec3_t origin) {
  return PointInBounds(origin, mins, maxs);
}

brboolean BoundsIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t mins2, const vec3_t maxs2) {
  for (int i = 0; i < 3; i++)
    if (maxs[i] < mins2[i] || mins[i] > maxs2[i]) return brfalse;
  return brtrue;
}

brboolean BoundsIntersectSphere(const vec3_t mins, const vec3_t maxs, const vec3_t origin, vec_t radius) {
  // The sphere is tested axis by axis, as a cube reaching radius to each side of origin.
  for (int i = 0; i < 3; i++)
    if (origin[i] - radius > maxs[i] || origin[i] + radius < mins[i]) return brfalse;
  return brtrue;
}

float RadiusFromBounds(const vec3_t mins, const vec3_t maxs) {
  vec3_t corner;
  // Takes the larger magnitude on each axis, giving the corner farthest from the origin. Mins
  // (-16, -16, -24) and maxs (16, 16, 32) use (16, 16, 32), a radius of about 39.2.
  for (int i = 0; i < 3; i++) {
    float a = fabsf(mins[i]), b = fabsf(maxs[i]);
    corner[i] = a > b ? a : b;
  }
  return VectorLength(corner);
}

// ---- colours and direction bytes
static unsigned ColorByte(float f) { return (unsigned)((int)(f * 255) & 255); }

unsigned ColorBytes3(float r, float g, float b) {
  // Red takes the lowest byte. Each part is masked to 8 bits so it cannot spill into its
  // neighbour, which means out-of-range values wrap: 2.0 becomes 510 and then 254. ClampColor can
  // be applied first.
  return ColorByte(r) | ColorByte(g) << 8 | ColorByte(b) << 16;
}

unsigned ColorBytes4(float r, float g, float b, float a) { return ColorBytes3(r, g, b) | ColorByte(a) << 24; }

float NormalizeColor(const vec3_t in, vec3_t out) {
  // Scales by the largest component, which keeps the hue: (2, 1, 0) becomes (1, 0.5, 0) and
  // returns 2.
  float max = VectorMaxComponent(in);
  if (!max)
    VectorClear(out);
  else
    VectorScale(in, 1.0f / max, out);
  return max;
}

void ClampColor(vec4_t color) {
  for (int i = 0; i < 4; i++) color[i] = color[i] < 0 ? 0 : color[i] > 1 ? 1 : color[i];
}

int DirToByte(const vec3_t dir) {
  if (!dir) return 0;
  float bestd = 0;
  int best = 0;
  for (int i = 0; i < NUMVERTEXNORMALS; i++) {
    float d = DotProduct(dir, bytedirs[i]);
    // The largest dot product marks the closest direction, and dir's length does not affect the
    // choice. The first of equal entries wins. A zero vector beats nothing and gives 0, as null
    // does, although 0 is also a real direction.
    if (d > bestd) {
      bestd = d;
      best = i;
    }
  }
  return best;
}

void ByteToDir(int b, vec3_t dir) {
  // An index outside the table yields a zero vector instead of a read past its end; index 5 gives
  // (0, 0, 1).
  if (b < 0 || b >= NUMVERTEXNORMALS) {
    VectorClear(dir);
    return;
  }
  VectorCopy(bytedirs[b], dir);
}
