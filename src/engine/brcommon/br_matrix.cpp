// br_matrix.cpp: 4x4 matrices, quaternions and projections (see br_matrix.h
// for the layout). Owns only the two identity constants. Every function
// works on caller storage and allocates nothing: the renderer calls these
// per entity, light and bone every frame. Products that may alias work on a
// temporary copy.
#include "br_shared.h"

#include <math.h>
#include <string.h>

// ---- constants and file-local vector helpers
// Kept local so that this file depends on nothing but the types.

static const double kPi = 3.14159265358979323846;

// In C++ a const at file scope is private to its file unless an extern declaration comes first, so
// the externs in br_matrix.h must be seen before this line. Being symmetric, the list reads the
// same by rows or columns.
const matrix_t matrixIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const quat_t quatIdentity = {0, 0, 0, 1};

// kPi is a double, so the product is worked out in double and rounded to float just once, on
// return.
static inline float DegToRad(float a) { return (float)(a * kPi / 180.0); }
static inline float RadToDeg(double a) { return (float)(a * 180.0 / kPi); }
// Columns 0..2 of the rotation of a unit quaternion.
static void QuatColumns(const quat_t q, vec3_t c0, vec3_t c1, vec3_t c2) {
  // The components are copied before any column is written, so an output may overlap q. For a 90
  // degree yaw, q = (0, 0, 0.7071, 0.7071) and c0 becomes (0, 1, 0): forward turns to +y.
  float x = q[0], y = q[1], z = q[2], w = q[3];
  VectorSet(c0, 1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w));
  VectorSet(c1, 2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w));
  VectorSet(c2, 2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y));
}

// Columns 0..2 of a matrix from three vectors, the rest of the identity
// around them, translation origin (or none).
static void SetColumns(matrix_t m, const vec_t *c0, const vec_t *c1, const vec_t *c2, const vec_t *origin) {
  // The identity is written before the columns are read, so none of c0, c1, c2 or origin may point
  // into m. It also supplies the bottom row 0 0 0 1 and a zero translation when origin is null.
  MatrixIdentity(m);
  for (int r = 0; r < 3; r++) {
    m[0 + r] = c0[r];
    m[4 + r] = c1[r];
    m[8 + r] = c2[r];
    if (origin) m[12 + r] = origin[r];
  }
}

// ---- set-up, copy and compare

void MatrixIdentity(matrix_t m) { memcpy(m, matrixIdentity, sizeof(matrix_t)); }

// sizeof names the type because an array parameter is really a pointer, and sizeof(m) would give
// the pointer's size. The cleared matrix has m[15] = 0, so set-up code starting from it must write
// its own bottom row.
void MatrixClear(matrix_t m) { memset(m, 0, sizeof(matrix_t)); }

void MatrixCopy(const matrix_t in, matrix_t out) { memcpy(out, in, sizeof(matrix_t)); }

// Exact float comparison with no tolerance. 0 and -0 count as equal and a NaN equals nothing,
// itself included, which a memcmp would judge differently.
brboolean MatrixCompare(const matrix_t a, const matrix_t b) {
  for (int i = 0; i < 16; i++)
    if (a[i] != b[i]) return brfalse;
  return brtrue;
}

void MatrixTranspose(const matrix_t in, matrix_t out) {
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) out[c * 4 + r] = in[r * 4 + c];
}

// The layout needs no reordering for the vector unit.
void MatrixTransposeIntoXMM(const matrix_t m) {}

void MatrixSetupTranslation(matrix_t m, vec_t x, vec_t y, vec_t z) {
  MatrixIdentity(m);
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

// Starts from zero, not from the identity, so m[15] has to be set by hand for the translation
// column and w to work.
void MatrixSetupScale(matrix_t m, vec_t x, vec_t y, vec_t z) {
  MatrixClear(m);
  m[0] = x;
  m[5] = y;
  m[10] = z;
  m[15] = 1;
}

// Gives x' = x + shearX * y and y' = y + shearY * x, with z unchanged.
void MatrixSetupShear(matrix_t m, vec_t x, vec_t y) {
  MatrixIdentity(m);
  m[4] = x;
  m[1] = y;
}

void MatrixSetupXRotation(matrix_t m, vec_t degrees) {
  float a = DegToRad(degrees), c = cosf(a), s = sinf(a);
  MatrixIdentity(m);
  m[5] = c;
  m[9] = -s;
  m[6] = s;
  m[10] = c;
}

// The minus sign sits in column 0 here, unlike the X and Z versions, to keep the same right-handed
// sense. A positive angle tips +x towards -z, which is why a positive pitch looks down.
void MatrixSetupYRotation(matrix_t m, vec_t degrees) {
  float a = DegToRad(degrees), c = cosf(a), s = sinf(a);
  MatrixIdentity(m);
  m[0] = c;
  m[8] = s;
  m[2] = -s;
  m[10] = c;
}

void MatrixSetupZRotation(matrix_t m, vec_t degrees) {
  float a = DegToRad(degrees), c = cosf(a), s = sinf(a);
  MatrixIdentity(m);
  m[0] = c;
  m[4] = -s;
  m[1] = s;
  m[5] = c;
}

// The product Rz(yaw) * Ry(pitch) * Rx(roll) written out, so roll acts on a vector first and yaw
// last. MatrixToAngles relies on exactly these terms: m[2] is -sin(pitch), and both m[0] and m[1]
// carry the factor cos(pitch).
void MatrixFromAngles(matrix_t m, vec_t pitch, vec_t yaw, vec_t roll) {
  float a = DegToRad(yaw), sy = sinf(a), cy = cosf(a);
  a = DegToRad(pitch);
  float sp = sinf(a), cp = cosf(a);
  a = DegToRad(roll);
  float sr = sinf(a), cr = cosf(a);
  vec3_t forward, left, up;
  VectorSet(forward, cp * cy, cp * sy, -sp);
  VectorSet(left, sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp);
  VectorSet(up, cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
  SetColumns(m, forward, left, up, nullptr);
}

void MatrixToAngles(const matrix_t m, vec3_t angles) {
  double s = m[2];
  // Rounding can push the element slightly outside -1..1, and the square root below would then
  // yield NaN.
  if (s < -1) s = -1;
  if (s > 1) s = 1;
  double pitch = -atan2(s, sqrt(1 - s * s));
  // Below this limit, within about 0.056 degrees of vertical, m[0], m[1], m[6] and m[10] are all
  // close to zero and their atan2 would be mostly noise.
  if (cos(pitch) > 1.0 / 1024) {
    angles[0] = RadToDeg(pitch);
    angles[1] = RadToDeg(atan2(m[1], m[0]));
    angles[2] = RadToDeg(atan2(m[6], m[10]));
  } else {
    // Almost straight up or down: yaw and roll turn about the same axis.
    angles[0] = RadToDeg(pitch);
    // With roll reported as 0, the whole turn goes into yaw. At pitch 90, m[4] is sin(roll - yaw)
    // and m[5] is cos(roll - yaw), so angles (90, 30, 10) come back as (90, 20, 0), the same
    // orientation.
    angles[1] = -RadToDeg(atan2(m[4], m[5]));
    angles[2] = 0;
  }
}

void MatrixFromVectorsFLU(matrix_t m, const vec3_t forward, const vec3_t left, const vec3_t up) {
  SetColumns(m, forward, left, up, nullptr);
}

// The matrix stores left in column 1, so right is negated into a local and the caller's vector
// stays as it was.
void MatrixFromVectorsFRU(matrix_t m, const vec3_t forward, const vec3_t right, const vec3_t up) {
  vec3_t left = {-right[0], -right[1], -right[2]};
  SetColumns(m, forward, left, up, nullptr);
}

void MatrixToVectorsFLU(const matrix_t m, vec3_t forward, vec3_t left, vec3_t up) {
  if (forward) VectorSet(forward, m[0], m[1], m[2]);
  if (left) VectorSet(left, m[4], m[5], m[6]);
  if (up) VectorSet(up, m[8], m[9], m[10]);
}

void MatrixToVectorsFRU(const matrix_t m, vec3_t forward, vec3_t right, vec3_t up) {
  if (forward) VectorSet(forward, m[0], m[1], m[2]);
  if (right) VectorSet(right, -m[4], -m[5], -m[6]);
  if (up) VectorSet(up, m[8], m[9], m[10]);
}

void MatrixSetupTransformFromVectorsFLU(matrix_t m, const vec3_t forward, const vec3_t left, const vec3_t up,
                                        const vec3_t origin) {
  SetColumns(m, forward, left, up, origin);
}

void MatrixSetupTransformFromVectorsFRU(matrix_t m, const vec3_t forward, const vec3_t right, const vec3_t up,
                                        const vec3_t origin) {
  vec3_t left = {-right[0], -right[1], -right[2]};
  SetColumns(m, forward, left, up, origin);
}

// Columns are four floats apart, so rot + 4 and rot + 8 are its second and third. Only the 3x3
// part of rot is used; its translation is ignored. rot must not be m, as SetColumns resets m
// before reading it.
void MatrixSetupTransformFromRotation(matrix_t m, const matrix_t rot, const vec3_t origin) {
  SetColumns(m, rot, rot + 4, rot + 8, origin);
}

// quat must be of unit length, or the columns come out scaled and skewed.
void MatrixSetupTransformFromQuat(matrix_t m, const quat_t quat, const vec3_t origin) {
  vec3_t c0, c1, c2;
  QuatColumns(quat, c0, c1, c2);
  SetColumns(m, c0, c1, c2, origin);
}

void MatrixFromQuat(matrix_t m, const quat_t q) {
  vec3_t c0, c1, c2;
  QuatColumns(q, c0, c1, c2);
  SetColumns(m, c0, c1, c2, nullptr);
}

// Each plane as the 4-vector (normal, -dist); the rows are half sums and
// differences of opposite planes.
void MatrixFromPlanes(matrix_t m, const vec4_t left, const vec4_t right, const vec4_t bottom, const vec4_t top,
                      const vec4_t near, const vec4_t far) {
  // Row 3 plus row 0 gives back the right plane, and row 3 minus row 0 the left. Row 3 is built
  // from left and right alone, so top/bottom and far/near come back likewise only if each pair has
  // the same sum.
  for (int i = 0; i < 3; i++) {
    m[i * 4 + 0] = (right[i] - left[i]) / 2;
    m[i * 4 + 1] = (top[i] - bottom[i]) / 2;
    m[i * 4 + 2] = (far[i] - near[i]) / 2;
    m[i * 4 + 3] = (right[i] + left[i]) / 2;
  }
  // The fourth component enters as -dist, so the differences here run the other way round from
  // those of the normals.
  m[12] = (left[3] - right[3]) / 2;
  m[13] = (bottom[3] - top[3]) / 2;
  m[14] = (near[3] - far[3]) / 2;
  m[15] = -(left[3] + right[3]) / 2;
}

// ---- products

void MatrixMultiply(const matrix_t a, const matrix_t b, matrix_t out) {
  // Computes a * b, so a point transformed by out goes through b first and a second. Elements of
  // out are stored while a and b are still being read.
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) {
      float sum = 0;
      for (int k = 0; k < 4; k++) sum += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = sum;
    }
}

// m becomes m * m2, so m2 acts on points before the old m does. Only m is copied; m2 is read while
// m is being written and must be a different matrix.
void MatrixMultiply2(matrix_t m, const matrix_t m2) {
  matrix_t tmp;
  MatrixCopy(m, tmp);
  MatrixMultiply(tmp, m2, m);
}

// Equals m times a scale matrix, done in place: points are scaled before m acts on them, and the
// translation column is unaffected.
void MatrixMultiplyScale(matrix_t m, vec_t x, vec_t y, vec_t z) {
  for (int r = 0; r < 4; r++) {
    m[0 + r] *= x;
    m[4 + r] *= y;
    m[8 + r] *= z;
  }
}

void MatrixMultiplyTranslation(matrix_t m, vec_t x, vec_t y, vec_t z) {
  // Equals m times a translation, so the offset is measured along m's own axes. Only column 3
  // changes, and it is not an input to the other terms, so no copy is needed. Row 3 is included so
  // that projections work too.
  for (int r = 0; r < 4; r++) m[12 + r] += m[0 + r] * x + m[4 + r] * y + m[8 + r] * z;
}

void MatrixMultiplyShear(matrix_t m, vec_t x, vec_t y) {
  matrix_t shear;
  MatrixSetupShear(shear, x, y);
  MatrixMultiply2(m, shear);
}

void MatrixMultiplyZRotation(matrix_t m, vec_t degrees) {
  matrix_t rot;
  MatrixSetupZRotation(rot, degrees);
  MatrixMultiply2(m, rot);
}

// The rotation goes on the right, so it turns about m's own axes and leaves m's translation alone.
void MatrixMultiplyRotation(matrix_t m, vec_t pitch, vec_t yaw, vec_t roll) {
  matrix_t rot;
  MatrixFromAngles(rot, pitch, yaw, roll);
  MatrixMultiply2(m, rot);
}

// ---- transforming

void MatrixTransformNormal(const matrix_t m, const vec3_t in, vec3_t out) {
  // The copy lets in and out be the same vector, which MatrixTransformNormal2 depends on.
  // Translation is left out and the result is not normalized, so any scale in m shows in its
  // length.
  vec3_t v = {in[0], in[1], in[2]};
  for (int r = 0; r < 3; r++) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2];
}

void MatrixTransformNormal2(const matrix_t m, vec3_t inout) { MatrixTransformNormal(m, inout, inout); }

// Row 3 is ignored and there is no divide by w, so this suits affine matrices; for a projection
// use MatrixTransform4 and divide afterwards.
void MatrixTransformPoint(const matrix_t m, const vec3_t in, vec3_t out) {
  vec3_t v = {in[0], in[1], in[2]};
  for (int r = 0; r < 3; r++) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r];
}

void MatrixTransformPoint2(const matrix_t m, vec3_t inout) { MatrixTransformPoint(m, inout, inout); }

void MatrixTransform4(const matrix_t m, const vec4_t in, vec4_t out) {
  vec4_t v = {in[0], in[1], in[2], in[3]};
  for (int r = 0; r < 4; r++) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
}

// The plane is normal and dist, with dot(normal, p) = dist. It turns the normal, moves the plane
// point normal * dist by m, and takes the new dist from that point. This holds for a unit normal
// and an m of rotation and translation. Plane (0, 0, 1, 8) moved by (0, 0, 5) gets dist 13.
void MatrixTransformPlane(const matrix_t m, const vec4_t in, vec4_t out) {
  vec3_t n;
  float dist = in[3];
  MatrixTransformNormal(m, in, n);
  float d = 0;
  for (int i = 0; i < 3; i++) d += n[i] * (n[i] * dist + m[12 + i]);
  VectorSet(out, n[0], n[1], n[2]);
  out[3] = d;
}

void MatrixTransformPlane2(const matrix_t m, vec4_t inout) { MatrixTransformPlane(m, inout, inout); }

// Uses the transpose as the inverse of the 3x3 part, so m may hold only rotation and translation;
// scale or shear needs MatrixInverse. The new translation is the old one turned back and negated.
// in and out may be the same matrix.
void MatrixAffineInverse(const matrix_t in, matrix_t out) {
  matrix_t src;
  MatrixCopy(in, src);
  MatrixIdentity(out);
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++) out[c * 4 + r] = src[r * 4 + c];
  for (int r = 0; r < 3; r++) out[12 + r] = -(src[r * 4 + 0] * src[12] + src[r * 4 + 1] * src[13] + src[r * 4 + 2] * src[14]);
}

static float Det3x3(const matrix3x3_t m) {
  return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) + m[6] * (m[1] * m[5] - m[4] * m[2]);
}

// The 3x3 minor of m without row `row` and column `col`.
static void Minor(const matrix_t m, int row, int col, matrix3x3_t out) {
  // Elements are gathered column by column, the column-major order in which Det3x3 indexes them.
  int k = 0;
  for (int c = 0; c < 4; c++) {
    if (c == col) continue;
    for (int r = 0; r < 4; r++) {
      if (r == row) continue;
      out[k++] = m[c * 4 + r];
    }
  }
}

static float Cofactor(const matrix_t m, int row, int col) {
  matrix3x3_t minor;
  Minor(m, row, col, minor);
  float d = Det3x3(minor);
  return ((row + col) & 1) ? -d : d;
}

brboolean MatrixInverse(matrix_t matrix) {
  float det = 0;
  // Expands the determinant along row 0.
  for (int c = 0; c < 4; c++) det += matrix[c * 4 + 0] * Cofactor(matrix, 0, c);
  // Only an exact 0 is refused. A nearly singular matrix still gets through and yields very large
  // elements.
  if (det == 0) return brtrue;
  matrix_t inv;
  // inverse[r][c] = cofactor[c][r] / det
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) inv[c * 4 + r] = Cofactor(matrix, c, r) / det;
  MatrixCopy(inv, matrix);
  return brfalse;
}

// Maps p to p - 2 * (dot(n, p) - d) * n. For plane (0, 0, 1, 8), z = 10 goes to -10 + 16 = 6.
void MatrixPlaneReflection(matrix_t m, const vec4_t plane) {
  MatrixIdentity(m);
  float len = sqrtf(DotProduct(plane, plane));
  // A zero normal defines no plane, and the result is then the identity.
  if (len == 0) return;
  vec3_t n = {plane[0] / len, plane[1] / len, plane[2] / len};
  // dist is divided by the same length as the normal, so (0, 0, 2, 16) describes the same mirror
  // as (0, 0, 1, 8).
  float d = plane[3] / len;
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++) m[c * 4 + r] -= 2 * n[r] * n[c];
  for (int r = 0; r < 3; r++) m[12 + r] = 2 * d * n[r];
}

// ---- projections

void MatrixPerspectiveProjection(matrix_t m, vec_t l, vec_t r, vec_t b, vec_t t, vec_t n, vec_t f) {
  MatrixClear(m);
  m[0] = 2 * n / (r - l);
  m[8] = (r + l) / (r - l);
  m[5] = 2 * n / (t - b);
  m[9] = (t + b) / (t - b);
  m[10] = (n + f) / (n - f);
  m[14] = 2 * n * f / (n - f);
  m[11] = -1;
}

// The view looks down +z and w is z, so the off-centre terms m[8] and m[9] change sign against the
// right-handed form. Depth runs from 0 at n to 1 at f.
void MatrixPerspectiveProjectionLH(matrix_t m, vec_t l, vec_t r, vec_t b, vec_t t, vec_t n, vec_t f) {
  MatrixClear(m);
  m[0] = 2 * n / (r - l);
  m[8] = (l + r) / (l - r);
  m[5] = 2 * n / (t - b);
  m[9] = (b + t) / (b - t);
  m[10] = f / (f - n);
  m[14] = n * f / (n - f);
  m[11] = 1;
}

// Looks down -z like MatrixPerspectiveProjection, but depth runs from 0 at n to 1 at f.
void MatrixPerspectiveProjectionRH(matrix_t m, vec_t l, vec_t r, vec_t b, vec_t t, vec_t n, vec_t f) {
  MatrixClear(m);
  m[0] = 2 * n / (r - l);
  m[8] = (l + r) / (r - l);
  m[5] = 2 * n / (t - b);
  m[9] = (t + b) / (t - b);
  m[10] = f / (n - f);
  m[14] = n * f / (n - f);
  m[11] = -1;
}

// Maps l..r and b..t to -1..1 and sets m[15] = 1, so w stays 1. For l = 0 and r = 640, x = 640
// gives 640 / 320 - 1 = 1. The depth terms m[10] and m[14] are left at 0 for the caller to fill
// in.
static void OrthoXY(matrix_t m, vec_t l, vec_t r, vec_t b, vec_t t) {
  MatrixClear(m);
  m[0] = 2 / (r - l);
  m[12] = (l + r) / (l - r);
  m[5] = 2 / (t - b);
  m[13] = (b + t) / (b - t);
  m[15] = 1;
}

// Depth runs from -1 at z = -n to 1 at z = -f; the LH and RH variants below give 0 to 1 instead.
void MatrixOrthogonalProjection(matrix_t m, vec_t l, vec_t r, vec_t b, vec_t t, vec_t n, vec_t f) {
  OrthoXY(m, l, r, b, t);
  m[10] = -2 / (f - n);
  m[14] = (n + f) / (n - f);
}

void MatrixOrthogonalProjectionLH(matrix_t m, vec_t l, vec_t r, vec_t b, vec_t t, vec_t n, vec_t f) {
  OrthoXY(m, l, r, b, t);
  m[10] = 1 / (f - n);
  m[14] = n / (n - f);
}

void MatrixOrthogonalProjectionRH(matrix_t m, vec_t l, vec_t r, vec_t b, vec_t t, vec_t n, vec_t f) {
  OrthoXY(m, l, r, b, t);
  m[10] = 1 / (n - f);
  m[14] = n / (n - f);
}

// Each scale is the cotangent of half the angle, so 90 degrees gives 1. The depth and w terms are
// left at 0 for the caller.
static void FovXY(matrix_t m, vec_t fovX, vec_t fovY) {
  MatrixClear(m);
  m[0] = 1 / tanf(DegToRad(fovX) / 2);
  m[5] = 1 / tanf(DegToRad(fovY) / 2);
}

void MatrixPerspectiveProjectionFovXYInfiniteRH(matrix_t m, vec_t fovX, vec_t fovY, vec_t n) {
  FovXY(m, fovX, fovY);
  // The limit of the -1..1 depth form as f grows without bound: z = -n gives (n - 2n) / n = -1 and
  // far points approach 1. The finite FovXY versions use 0..1.
  m[10] = -1;
  m[11] = -1;
  m[14] = -2 * n;
}

void MatrixPerspectiveProjectionFovXYRH(matrix_t m, vec_t fovX, vec_t fovY, vec_t n, vec_t f) {
  FovXY(m, fovX, fovY);
  m[10] = f / (n - f);
  m[14] = n * f / (n - f);
  m[11] = -1;
}

void MatrixPerspectiveProjectionFovXYLH(matrix_t m, vec_t fovX, vec_t fovY, vec_t n, vec_t f) {
  FovXY(m, fovX, fovY);
  m[10] = f / (f - n);
  m[14] = n * f / (n - f);
  m[11] = 1;
}

void MatrixPerspectiveProjectionFovYAspectLH(matrix_t m, vec_t fov, vec_t aspect, vec_t n, vec_t f) {
  MatrixClear(m);
  float cot = 1 / tanf(DegToRad(fov) / 2);
  m[0] = cot;
  // fov sets the x scale directly and y is derived from it: 90 degrees with aspect 2 gives 1 for x
  // and 2 for y, so half as much is seen vertically.
  m[5] = aspect * cot;
  m[10] = f / (f - n);
  m[14] = n * f / (n - f);
  m[11] = 1;
}

void MatrixScaleTranslateToUnitCube(matrix_t m, const vec3_t mins, const vec3_t maxs) {
  MatrixClear(m);
  for (int i = 0; i < 3; i++) {
    // i * 5 walks the diagonal. mins goes to -1 and maxs to 1 on each axis, so the box needs a
    // non-zero extent on all three.
    m[i * 5] = 2 / (maxs[i] - mins[i]);
    m[12 + i] = (maxs[i] + mins[i]) / (mins[i] - maxs[i]);
  }
  m[15] = 1;
}

void MatrixCrop(matrix_t m, const vec3_t mins, const vec3_t maxs) {
  MatrixClear(m);
  for (int i = 0; i < 2; i++) {
    float s = 2 / (maxs[i] - mins[i]);
    m[i * 5] = s;
    m[12 + i] = -s * (maxs[i] + mins[i]) / 2;
  }
  // Depth is treated apart from x and y: mins[2] goes to 0 and maxs[2] to 1, not to -1..1.
  float s = 1 / (maxs[2] - mins[2]);
  m[10] = s;
  m[14] = -s * mins[2];
  m[15] = 1;
}

// Rows 0..2 of a view matrix: each a vector and the negated dot product of
// it with the eye.
static void LookAtRows(matrix_t m, const vec3_t eye, const vec3_t r0, const vec3_t r1, const vec3_t r2) {
  const vec_t *rows[3] = {r0, r1, r2};
  MatrixIdentity(m);
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) m[c * 4 + r] = rows[r][c];
    // Makes the eye itself land on the view origin.
    m[12 + r] = -DotProduct(rows[r], eye);
  }
}

// dir is a direction, not a target point, and need not be unit length. It must not be parallel to
// up, since their cross product is then zero and gives no side. Looking along +x with up +z, side
// is (0, -1, 0), the right.
static void LookAtBasis(const vec3_t dir, const vec3_t up, vec3_t side, vec3_t u, vec3_t d) {
  CrossProduct(dir, up, side);
  VectorNormalize(side);
  CrossProduct(side, dir, u);
  VectorNormalize(u);
  VectorSet(d, dir[0], dir[1], dir[2]);
  VectorNormalize(d);
}

void MatrixLookAtRH(matrix_t m, const vec3_t eye, const vec3_t dir, const vec3_t up) {
  vec3_t side, u, d;
  LookAtBasis(dir, up, side, u, d);
  // The view looks down -z, so the third row is the reversed direction.
  vec3_t back = {-d[0], -d[1], -d[2]};
  LookAtRows(m, eye, side, u, back);
}

void MatrixLookAtLH(matrix_t m, const vec3_t eye, const vec3_t dir, const vec3_t up) {
  vec3_t side, u, d;
  LookAtBasis(dir, up, side, u, d);
  // With the third row pointing forward, side has to be negated to keep the three rows a pure
  // rotation.
  vec3_t negSide = {-side[0], -side[1], -side[2]};
  LookAtRows(m, eye, negSide, u, d);
}

// ---- quaternions

void QuatFromAngles(quat_t q, vec_t pitch, vec_t yaw, vec_t roll) {
  matrix_t m;
  MatrixFromAngles(m, pitch, yaw, roll);
  QuatFromMatrix(q, m);
}

// The trace method, choosing the largest diagonal term when the trace is
// not positive so that the square root never sees a tiny value.
void QuatFromMatrix(quat_t q, const matrix_t m) {
  // The 3x3 part must be a pure rotation. Then trace + 1 is 4 * w * w, s is 1 / (4w), and s * t is
  // w. The other branches do the same for x, y or z. A 180 degree turn about x has trace -1, so
  // the second branch gets t = 4, s = 0.25 and q = (1, 0, 0, 0).
  float t = m[0] + m[5] + m[10];
  if (t > 0) {
    t += 1;
    float s = 0.5f / sqrtf(t);
    q[3] = s * t;
    q[2] = s * (m[1] - m[4]);
    q[1] = s * (m[8] - m[2]);
    q[0] = s * (m[6] - m[9]);
  } else if (m[0] > m[5] && m[0] > m[10]) {
    t = m[0] - m[5] - m[10] + 1;
    float s = 0.5f / sqrtf(t);
    q[0] = s * t;
    q[1] = s * (m[4] + m[1]);
    q[2] = s * (m[2] + m[8]);
    q[3] = s * (m[6] - m[9]);
  } else if (m[5] > m[10]) {
    t = m[5] - m[0] - m[10] + 1;
    float s = 0.5f / sqrtf(t);
    q[1] = s * t;
    q[0] = s * (m[4] + m[1]);
    q[3] = s * (m[8] - m[2]);
    q[2] = s * (m[9] + m[6]);
  } else {
    t = m[10] - m[0] - m[5] + 1;
    float s = 0.5f / sqrtf(t);
    q[2] = s * t;
    q[3] = s * (m[1] - m[4]);
    q[0] = s * (m[2] + m[8]);
    q[1] = s * (m[9] + m[6]);
  }
}

void QuatToAngles(const quat_t q, vec3_t angles) {
  double x = q[0], y = q[1], z = q[2], w = q[3];
  // This is sin(pitch), the negated m[2] of the matrix for the same quaternion; the atan2
  // arguments below are likewise its m[1], m[0] and m[6], m[10]. q must be of unit length.
  double s = -2 * (x * z - y * w);
  // Rounding can carry a straight-up quaternion just past 1.
  if (s > 1) s = 1;
  // asin returns NaN outside -1..1.
  if (s < -1) s = -1;
  angles[0] = RadToDeg(asin(s));
  angles[1] = RadToDeg(atan2(2 * (x * y + w * z), w * w + x * x - y * y - z * z));
  angles[2] = RadToDeg(atan2(2 * (y * z + w * x), w * w - x * x - y * y + z * z));
}

void QuatToAxis(const quat_t q, vec3_t axis[3]) { QuatColumns(q, axis[0], axis[1], axis[2]); }

void QuatToVectorsFLU(const quat_t q, vec3_t forward, vec3_t left, vec3_t up) {
  vec3_t c0, c1, c2;
  QuatColumns(q, c0, c1, c2);
  if (forward) VectorSet(forward, c0[0], c0[1], c0[2]);
  if (left) VectorSet(left, c1[0], c1[1], c1[2]);
  if (up) VectorSet(up, c2[0], c2[1], c2[2]);
}

void QuatToVectorsFRU(const quat_t q, vec3_t forward, vec3_t right, vec3_t up) {
  vec3_t c0, c1, c2;
  QuatColumns(q, c0, c1, c2);
  if (forward) VectorSet(forward, c0[0], c0[1], c0[2]);
  if (right) VectorSet(right, -c1[0], -c1[1], -c1[2]);
  if (up) VectorSet(up, c2[0], c2[1], c2[2]);
}

// Expects a unit q. in and out may be the same vector. For many vectors, building the matrix once
// with MatrixFromQuat saves repeating that work.
void QuatTransformVector(const quat_t q, const vec3_t in, vec3_t out) {
  matrix_t m;
  MatrixFromQuat(m, q);
  MatrixTransformNormal(m, in, out);
}

vec_t QuatNormalize(quat_t q) {
  float len = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (len == 0) return 0;
  float inv = 1.0f / len;
  for (int i = 0; i < 4; i++) q[i] *= inv;
  return len;
}

void QuatSlerp(const quat_t from, const quat_t to, float frac, quat_t out) {
  // frac is clamped to 0..1 by these two exits. memmove is used because out may be from or to.
  if (frac <= 0 || (from[0] == to[0] && from[1] == to[1] && from[2] == to[2] && from[3] == to[3])) {
    memmove(out, from, sizeof(quat_t));
    return;
  }
  if (frac >= 1) {
    memmove(out, to, sizeof(quat_t));
    return;
  }
  float cosom = from[0] * to[0] + from[1] * to[1] + from[2] * to[2] + from[3] * to[3];
  float absCos = fabsf(cosom);
  float scale0, scale1;
  // For nearly equal rotations sinom approaches 0 and the division breaks down, so plain linear
  // weights take over. From the identity to a 90 degree yaw at frac 0.5, omega is 45 degrees, both
  // scales are 0.5412, and the result (0, 0, 0.3827, 0.9239) is a 45 degree yaw.
  if (absCos < 0.999999f) {
    float omega = atan2f(sqrtf(1 - absCos * absCos), absCos);
    float sinom = sinf(omega);
    scale0 = sinf((1 - frac) * omega) / sinom;
    scale1 = sinf(frac * omega) / sinom;
  } else {
    scale0 = 1 - frac;
    scale1 = frac;
  }
  // The shorter of the two arcs between q and -q.
  if (cosom < 0) scale1 = -scale1;
  quat_t r;
  for (int i = 0; i < 4; i++) r[i] = scale0 * from[i] + scale1 * to[i];
  memcpy(out, r, sizeof(quat_t));
}

void QuatMultiply0(quat_t qa, const quat_t qb) {
  quat_t tmp = {qa[0], qa[1], qa[2], qa[3]};
  QuatMultiply1(tmp, qb, qa);
}

void QuatMultiply1(const quat_t qa, const quat_t qb, quat_t qc) {
  // Both inputs are read into locals first, so qc may be qa or qb. As a rotation the product
  // applies qb first, then qa, the same order as MatrixMultiply.
  float ax = qa[0], ay = qa[1], az = qa[2], aw = qa[3];
  float bx = qb[0], by = qb[1], bz = qb[2], bw = qb[3];
  qc[0] = aw * bx + ax * bw + ay * bz - az * by;
  qc[1] = aw * by - ax * bz + ay * bw + az * bx;
  qc[2] = aw * bz + ax * by - ay * bx + az * bw;
  qc[3] = aw * bw - ax * bx - ay * by - az * bz;
}

// The signs differ from QuatMultiply1, so the two are not interchangeable: an identity qa yields
// qb, while an identity qb yields qa with y and z negated.
void QuatMultiply2(const quat_t qa, const quat_t qb, quat_t qc) {
  float ax = qa[0], ay = qa[1], az = qa[2], aw = qa[3];
  float bx = qb[0], by = qb[1], bz = qb[2], bw = qb[3];
  qc[0] = ax * bw + ay * bz + aw * bx + az * by;
  qc[1] = ax * bz + aw * by - az * bx - ay * bw;
  qc[2] = aw * bz - az * bw - ax * by + ay * bx;
  qc[3] = aw * bw - ax * bx - ay * by + az * bz;
}

void QuatMultiply3(const quat_t qa, const quat_t qb, quat_t qc) {
  float ax = qa[0], ay = qa[1], az = qa[2], aw = qa[3];
  float bx = qb[0], by = qb[1], bz = qb[2], bw = qb[3];
  qc[0] = ax * bw + ay * bz + aw * bx + az * by;
  qc[1] = ay * bw - aw * by + ax * bz - az * bx;
  qc[2] = az * bw - aw * bz + ay * bx - ax * by;
  qc[3] = az * bz - aw * bw + ax * bx - ay * by;
}

// With an identity qb this yields qa with all four components negated, which stands for the same
// rotation as qa.
void QuatMultiply4(const quat_t qa, const quat_t qb, quat_t qc) {
  float ax = qa[0], ay = qa[1], az = qa[2], aw = qa[3];
  float bx = qb[0], by = qb[1], bz = qb[2], bw = qb[3];
  qc[0] = aw * bx - ax * bw - ay * bz - az * by;
  qc[1] = az * bx - aw * by - ax * bz - ay * bw;
  qc[2] = -aw * bz - ay * bx + ax * by - az * bw;
  qc[3] = -aw * bw - ax * bx + ay * by - az * bz;
}
