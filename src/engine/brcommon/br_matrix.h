// br_matrix.h: 4x4 matrices, quaternions and the renderer's projections,
// shared by both deliverables. matrix_t is column-major: m[c * 4 + r] is row
// r, column c, points are column vectors (M * p) and m[12..14] hold the
// translation. quat_t is x, y, z, w. Angles are pitch, yaw, roll in degrees
// with the axis convention of the vector math (forward, left, up).
// Pure functions on caller storage: no state, no allocation, any thread.
#pragma once

#include "br_types.h"

typedef vec_t matrix3x3_t[9];

extern const matrix_t matrixIdentity;
extern const quat_t quatIdentity;

// ---- set-up, copy and compare
void MatrixIdentity(matrix_t m);
void MatrixClear(matrix_t m);
void MatrixCopy(const matrix_t in, matrix_t out);
brboolean MatrixCompare(const matrix_t a, const matrix_t b);
void MatrixTranspose(const matrix_t in, matrix_t out);  // in and out must differ
void MatrixTransposeIntoXMM(const matrix_t m);
void MatrixSetupTranslation(matrix_t m, vec_t x, vec_t y, vec_t z);
void MatrixSetupScale(matrix_t m, vec_t x, vec_t y, vec_t z);
void MatrixSetupShear(matrix_t m, vec_t x, vec_t y);
void MatrixSetupXRotation(matrix_t m, vec_t degrees);
void MatrixSetupYRotation(matrix_t m, vec_t degrees);
void MatrixSetupZRotation(matrix_t m, vec_t degrees);
void MatrixFromAngles(matrix_t m, vec_t pitch, vec_t yaw, vec_t roll);
void MatrixToAngles(const matrix_t m, vec3_t angles);
void MatrixFromVectorsFLU(matrix_t m, const vec3_t forward, const vec3_t left, const vec3_t up);
void MatrixFromVectorsFRU(matrix_t m, const vec3_t forward, const vec3_t right, const vec3_t up);
// Each output may be null.
void MatrixToVectorsFLU(const matrix_t m, vec3_t forward, vec3_t left, vec3_t up);
void MatrixToVectorsFRU(const matrix_t m, vec3_t forward, vec3_t right, vec3_t up);
void MatrixSetupTransformFromVectorsFLU(matrix_t m, const vec3_t forward, const vec3_t left, const vec3_t up,
                                        const vec3_t origin);
void MatrixSetupTransformFromVectorsFRU(matrix_t m, const vec3_t forward, const vec3_t right, const vec3_t up,
                                        const vec3_t origin);
void MatrixSetupTransformFromRotation(matrix_t m, const matrix_t rot, const vec3_t origin);
void MatrixSetupTransformFromQuat(matrix_t m, const quat_t quat, const vec3_t origin);
void MatrixFromQuat(matrix_t m, const quat_t q);
void MatrixFromPlanes(matrix_t m, const vec4_t left, const vec4_t right, const vec4_t bottom, const vec4_t top,
                      const vec4_t near, const vec4_t far);

// ---- products
void MatrixMultiply(const matrix_t a, const matrix_t b, matrix_t out);  // out must be neither a nor b
void MatrixMultiply2(matrix_t m, const matrix_t m2);
void MatrixMultiplyScale(matrix_t m, vec_t x, vec_t y, vec_t z);
void MatrixMultiplyTranslation(matrix_t m, vec_t x, vec_t y, vec_t z);
void MatrixMultiplyShear(matrix_t m, vec_t x, vec_t y);
void MatrixMultiplyZRotation(matrix_t m, vec_t degrees);
void MatrixMultiplyRotation(matrix_t m, vec_t pitch, vec_t yaw, vec_t roll);

// ---- transforming
void MatrixTransformNormal(const matrix_t m, const vec3_t in, vec3_t out);
void MatrixTransformNormal2(const matrix_t m, vec3_t inout);
void MatrixTransformPoint(const matrix_t m, const vec3_t in, vec3_t out);
void MatrixTransformPoint2(const matrix_t m, vec3_t inout);
void MatrixTransform4(const matrix_t m, const vec4_t in, vec4_t out);
void MatrixTransformPlane(const matrix_t m, const vec4_t in, vec4_t out);
void MatrixTransformPlane2(const matrix_t m, vec4_t inout);
void MatrixAffineInverse(const matrix_t in, matrix_t out);
// Inverts in place. brfalse on success; brtrue when the determinant is 0,
// the matrix then left as it was.
brboolean MatrixInverse(matrix_t matrix);
void MatrixPlaneReflection(matrix_t m, const vec4_t plane);

// ---- projections (field-of-view angles in degrees)
void MatrixPerspectiveProjection(matrix_t m, vec_t left, vec_t right, vec_t bottom, vec_t top, vec_t near, vec_t far);
void MatrixPerspectiveProjectionLH(matrix_t m, vec_t left, vec_t right, vec_t bottom, vec_t top, vec_t near,
                                   vec_t far);
void MatrixPerspectiveProjectionRH(matrix_t m, vec_t left, vec_t right, vec_t bottom, vec_t top, vec_t near,
                                   vec_t far);
void MatrixOrthogonalProjection(matrix_t m, vec_t left, vec_t right, vec_t bottom, vec_t top, vec_t near, vec_t far);
void MatrixOrthogonalProjectionLH(matrix_t m, vec_t left, vec_t right, vec_t bottom, vec_t top, vec_t near,
                                  vec_t far);
void MatrixOrthogonalProjectionRH(matrix_t m, vec_t left, vec_t right, vec_t bottom, vec_t top, vec_t near,
                                  vec_t far);
void MatrixPerspectiveProjectionFovXYInfiniteRH(matrix_t m, vec_t fovX, vec_t fovY, vec_t near);
void MatrixPerspectiveProjectionFovXYRH(matrix_t m, vec_t fovX, vec_t fovY, vec_t near, vec_t far);
void MatrixPerspectiveProjectionFovXYLH(matrix_t m, vec_t fovX, vec_t fovY, vec_t near, vec_t far);
void MatrixPerspectiveProjectionFovYAspectLH(matrix_t m, vec_t fov, vec_t aspect, vec_t near, vec_t far);
void MatrixScaleTranslateToUnitCube(matrix_t m, const vec3_t mins, const vec3_t maxs);
void MatrixCrop(matrix_t m, const vec3_t mins, const vec3_t maxs);
void MatrixLookAtRH(matrix_t m, const vec3_t eye, const vec3_t dir, const vec3_t up);
void MatrixLookAtLH(matrix_t m, const vec3_t eye, const vec3_t dir, const vec3_t up);

// ---- quaternions
void QuatFromAngles(quat_t q, vec_t pitch, vec_t yaw, vec_t roll);
void QuatFromMatrix(quat_t q, const matrix_t m);
void QuatToAngles(const quat_t q, vec3_t angles);
void QuatToAxis(const quat_t q, vec3_t axis[3]);
// Each output may be null.
void QuatToVectorsFLU(const quat_t q, vec3_t forward, vec3_t left, vec3_t up);
void QuatToVectorsFRU(const quat_t q, vec3_t forward, vec3_t right, vec3_t up);
void QuatTransformVector(const quat_t q, const vec3_t in, vec3_t out);
// The length it divided by; a zero quaternion stays and answers 0.
vec_t QuatNormalize(quat_t q);
void QuatSlerp(const quat_t from, const quat_t to, float frac, quat_t out);
void QuatMultiply0(quat_t qa, const quat_t qb);                    // qa = qa * qb
void QuatMultiply1(const quat_t qa, const quat_t qb, quat_t qc);  // qc = qa * qb
void QuatMultiply2(const quat_t qa, const quat_t qb, quat_t qc);
void QuatMultiply3(const quat_t qa, const quat_t qb, quat_t qc);
void QuatMultiply4(const quat_t qa, const quat_t qb, quat_t qc);
