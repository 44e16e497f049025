// br_math.h: the three-dimensional math both deliverables share: scalar
// clamps and the seeded generator, angles and axes, vectors, planes, bounds,
// packed colours and the direction-byte table. Matrices and quaternions
// live in br_matrix.h.
// Conventions: angles are pitch, yaw, roll in degrees (yaw about +z from +x
// toward +y, positive pitch looks down); an axis is forward, left, up; the
// empty box is +-99999. Owns only the tv() ring. Allocates nothing.
#pragma once

#include "br_types.h"

// ---- constants and limits
#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif
// The highest index is 161, so a direction fits in one unsigned byte. The table's initialiser and
// the loop in DirToByte both rely on this count.
#define NUMVERTEXNORMALS 162         // entries of bytedirs
#define BR_BOUNDS_EMPTY 99999.0f     // the cleared box's finite sentinels
// Must stay a power of two, because tv() wraps its index with a mask of BR_TV_SLOTS - 1.
#define BR_TV_SLOTS 8                // rotating results of tv()

// Pi is cast to float so that a float argument is not promoted to double; DEG2RAD(180) is pi.
#define DEG2RAD(a) (((a) * (float)M_PI) / 180.0f)
#define RAD2DEG(a) (((a) * 180.0f) / (float)M_PI)

// ---- planes
// type 0..2: the normal is that axis; 3 any other normal; 4 a zero normal.
#define PLANE_X 0
// The axial values double as subscripts: BoxOnPlaneSide reads the box coordinate at index type.
#define PLANE_Y 1
#define PLANE_Z 2
#define PLANE_NON_AXIAL 3

// Points p on the plane satisfy DotProduct(p, normal) == dist. type and signbits are derived from
// normal and must be refreshed whenever it changes, or box tests go wrong.
typedef struct cplane_s {
  vec3_t normal;
  float dist;
  byte type;
  byte signbits;  // bit i set when normal[i] < 0
  // Fills the structure up to a multiple of four bytes.
  byte pad[2];
} cplane_t;

extern const vec3_t vec3_origin;
extern const vec3_t axisDefault[3];
// The index is what DirToByte returns and ByteToDir accepts.
extern const vec3_t bytedirs[NUMVERTEXNORMALS];

// ---- the usual in-line forms of the vector functions
#define DotProduct(x, y) ((x)[0] * (y)[0] + (x)[1] * (y)[1] + (x)[2] * (y)[2])
// These macros evaluate their arguments several times, so an argument such as a tv() call would
// run once for each use. Output and input may be the same array, since each component depends only
// on its own index.
#define VectorSubtract(a, b, c) ((c)[0] = (a)[0] - (b)[0], (c)[1] = (a)[1] - (b)[1], (c)[2] = (a)[2] - (b)[2])
#define VectorAdd(a, b, c) ((c)[0] = (a)[0] + (b)[0], (c)[1] = (a)[1] + (b)[1], (c)[2] = (a)[2] + (b)[2])
#define VectorCopy(a, b) ((b)[0] = (a)[0], (b)[1] = (a)[1], (b)[2] = (a)[2])
#define VectorScale(v, s, o) ((o)[0] = (v)[0] * (s), (o)[1] = (v)[1] * (s), (o)[2] = (v)[2] * (s))
// The scale s is evaluated anew for each component, so it must not be an expression that reads o,
// which is already partly overwritten by then.
#define VectorMA(v, s, b, o) ((o)[0] = (v)[0] + (b)[0] * (s), (o)[1] = (v)[1] + (b)[1] * (s), (o)[2] = (v)[2] + (b)[2] * (s))
#define VectorClear(a) ((a)[0] = (a)[1] = (a)[2] = 0)
#define VectorNegate(a, b) ((b)[0] = -(a)[0], (b)[1] = -(a)[1], (b)[2] = -(a)[2])
// Assigns in order, so y and z must not read components of v that were set before them.
#define VectorSet(v, x, y, z) ((v)[0] = (x), (v)[1] = (y), (v)[2] = (z))
#define Vector4Copy(a, b) ((b)[0] = (a)[0], (b)[1] = (a)[1], (b)[2] = (a)[2], (b)[3] = (a)[3])

// ---- scalars
float Com_Clamp(float min, float max, float value);
byte ClampByte(int i);
signed char ClampChar(int i);
short ClampShort(int i);
// The result is in radians, 0 to pi.
float Br_acos(float c);
int Br_isnan(float x);
int NearestPowerOfTwo(int val);
int Br_log2(int val);
// Advances *seed and returns it. The caller owns the seed, so separate seeds give independent,
// repeatable sequences.
int Br_rand(int *seed);
float Br_random(int *seed);
float Br_crandom(int *seed);

// ---- angles
float AngleMod(float a);
float AngleNormalize360(float angle);
float AngleNormalize180(float angle);
float AngleDelta(float angle1, float angle2);
float AngleNormalize2Pi(float angle);
// Keeps full float precision, where AngleDelta rounds to steps of about 0.0055 degrees.
float AngleSubtract(float a1, float a2);
void AnglesSubtract(const vec3_t v1, const vec3_t v2, vec3_t v3);
float LerpAngle(float from, float to, float frac);
// Answers in degrees from 0 upward, and 0 for a vector without a horizontal part.
float vectoyaw(const vec3_t vec);
void vectoangles(const vec3_t value1, vec3_t angles);
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
void AnglesToAxis(const vec3_t angles, vec3_t axis[3]);
void AxisToAngles(const vec3_t axis[3], vec3_t angles);

// ---- vectors
void _VectorMA(const vec3_t veca, float scale, const vec3_t vecb, vec3_t vecc);
// Function forms evaluate each argument once, unlike the macros of the same name without the
// underscore.
vec_t _DotProduct(const vec3_t v1, const vec3_t v2);
void _VectorSubtract(const vec3_t veca, const vec3_t vecb, vec3_t out);
void _VectorAdd(const vec3_t veca, const vec3_t vecb, vec3_t out);
void _VectorCopy(const vec3_t in, vec3_t out);
void _VectorScale(const vec3_t in, vec_t scale, vec3_t out);
void CrossProduct(const vec3_t v1, const vec3_t v2, vec3_t cross);
void VectorInverse(vec3_t v);
void Vector4Scale(const vec4_t in, vec_t scale, vec4_t out);
vec_t VectorLength(const vec3_t v);
vec_t VectorLengthSquared(const vec3_t v);
float Distance(const vec3_t p1, const vec3_t p2);
float VectorDistance(const vec3_t v1, const vec3_t v2);
float DistanceSquared(const vec3_t p1, const vec3_t p2);
float VectorDistanceSquared(const vec3_t v1, const vec3_t v2);
// Works in place and returns the length before scaling. A zero vector stays zero and returns 0,
// which callers can use to detect it.
vec_t VectorNormalize(vec3_t v);
vec_t VectorNormalize2(const vec3_t v, vec3_t out);
// Approximate, and the old length is not returned.
void VectorNormalizeFast(vec3_t v);
int VectorCompare(const vec3_t v1, const vec3_t v2);
float VectorMaxComponent(const vec3_t v);
float VectorMinComponent(const vec3_t v);
void LerpPosition(const vec3_t start, const vec3_t end, float frac, vec3_t out);
float *tv(float x, float y, float z);  // main thread only: a shared ring
// out must not be the same array as in, as later components still need the old values;
// VectorMatrixMultiply and AxisMultiply have the same rule.
void VectorRotate(const vec3_t in, const vec3_t matrix[3], vec3_t out);
void VectorMatrixMultiply(const vec3_t p, const vec3_t m[3], vec3_t out);
void AxisClear(vec3_t axis[3]);
void AxisCopy(const vec3_t in[3], vec3_t out[3]);
void AxisMultiply(const vec3_t in1[3], const vec3_t in2[3], vec3_t out[3]);
void ProjectPointOnPlane(vec3_t dst, const vec3_t p, const vec3_t normal);
// src must be unit length; the result is a unit vector.
void PerpendicularVector(vec3_t dst, const vec3_t src);
void MakeNormalVectors(const vec3_t forward, vec3_t right, vec3_t up);
void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees);
// Takes its angles in radians, unlike the degrees used by RotatePointAroundVector, and changes pnt
// in place.
void RotatePointAroundVertex(vec3_t pnt, float rot_x, float rot_y, float rot_z, const vec3_t origin);
void RotateAroundDirection(vec3_t axis[3], float yaw);
void GetPerpendicularViewVector(const vec3_t point, const vec3_t p1, const vec3_t p2, vec3_t up);
void ProjectPointOntoVector(const vec3_t point, const vec3_t vStart, const vec3_t vEnd, vec3_t vProj);
void ProjectPointOntoVectorBounded(const vec3_t point, const vec3_t vStart, const vec3_t vEnd, vec3_t vProj);
// Distance to the endless line through lp1 and lp2; the next function measures to the segment
// between them.
float DistanceFromVectorSquared(const vec3_t p, const vec3_t lp1, const vec3_t lp2);
float DistanceFromLineSquared(const vec3_t p, const vec3_t lp1, const vec3_t lp2);
// *s and *t are written on every call and must not be null. They give the closest points as
// fractions from 0 to 1 along each segment.
vec_t DistanceBetweenLineSegmentsSquared(const vec3_t sP0, const vec3_t sP1, const vec3_t tP0,
                                         const vec3_t tP1, float *s, float *t);
vec_t DistanceBetweenLineSegments(const vec3_t sP0, const vec3_t sP1, const vec3_t tP0, const vec3_t tP1,
                                  float *s, float *t);
float AngleBetweenVectors(const vec3_t a, const vec3_t b);

// ---- planes and bounds
void SetPlaneSignbits(cplane_t *out);
// 1 when the box is in front of the plane, 2 when it is behind, 3 when it crosses: a box from 0 to
// 10 on x against x = 4 gives 3.
int BoxOnPlaneSide(const vec3_t emins, const vec3_t emaxs, const cplane_t *p);
brboolean PlaneFromPoints(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c);
// The plane holds a unit normal followed by its distance from the origin along that normal.
brboolean PlaneFromPointsOrder(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c, brboolean cw);
vec_t PlaneNormalize(vec4_t plane);
void PlaneIntersectRay(const vec3_t rayPos, const vec3_t rayDir, const vec4_t plane, vec3_t res);
brboolean PlanesGetIntersectionPoint(const vec4_t plane1, const vec4_t plane2, const vec4_t plane3, vec3_t out);
// Call this before the first AddPointToBounds on a new box; ZeroBounds would keep the origin
// inside it.
void ClearBounds(vec3_t mins, vec3_t maxs);
void ZeroBounds(vec3_t mins, vec3_t maxs);
void AddPointToBounds(const vec3_t v, vec3_t mins, vec3_t maxs);
void BoundsAdd(vec3_t mins, vec3_t maxs, const vec3_t mins2, const vec3_t maxs2);
brboolean PointInBounds(const vec3_t v, const vec3_t mins, const vec3_t maxs);
brboolean BoundsIntersectPoint(const vec3_t mins, const vec3_t maxs, const vec3_t origin);
brboolean BoundsIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t mins2, const vec3_t maxs2);
brboolean BoundsIntersectSphere(const vec3_t mins, const vec3_t maxs, const vec3_t origin, vec_t radius);
// The radius is measured from the origin, not from the middle of the box.
float RadiusFromBounds(const vec3_t mins, const vec3_t maxs);

// ---- colours and direction bytes
unsigned ColorBytes3(float r, float g, float b);
// Alpha goes in the top byte, above the three that ColorBytes3 packs.
unsigned ColorBytes4(float r, float g, float b, float a);
float NormalizeColor(const vec3_t in, vec3_t out);
void ClampColor(vec4_t color);
// Lossy: the direction is replaced by the nearest table entry, and its length is dropped.
int DirToByte(const vec3_t dir);
void ByteToDir(int b, vec3_t dir);
