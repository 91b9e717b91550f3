#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // An output may be the same object as an input: every operation reads its inputs whole before it writes. Outputs
    // get x, y and z written; the fourth float of a Vector3 or of a Matrix33/Matrix43 row keeps what it held, unless
    // a function says otherwise.

    // Transforming vectors.
    Vector3& transformPoint( Vector3& out, const Matrix43& m, const Vector3& p );
    Vector3& transformDirection( Vector3& out, const Matrix43& m, const Vector3& v );
    Vector3& transformDirection( Vector3& out, const Matrix33& m, const Vector3& v );
    void transformDirectionByMatrix33( const Matrix33& m, Vector3& out, const Vector3& v );
    void transformDirectionInPlace( const Matrix33& m, Vector3& v );
    Vector4& transformVector4( Vector4& out, const Matrix44& m, const Vector4& v );
    Vector3* transformBoxCorners( Vector3 out[ 8 ], const Matrix43& m, const Vector3 points[ 8 ] );
    BoxCorners& transformBoxCornersInPlace( BoxCorners& corners, const Matrix43& m );

    // The rotation matrix of a quaternion, not normalised (a unit quaternion gives a rotation matrix):
    //   r0 = (1 - 2(y^2 + z^2), 2(xy + wz), 2(xz - wy))
    //   r1 = (2(xy - wz), 1 - 2(x^2 + z^2), 2(yz + wx))
    //   r2 = (2(xz + wy), 2(yz - wx), 1 - 2(x^2 + y^2))
    void computeRotationRows( Vector3 rows[ 3 ], const Quaternion& q );

    // Building and converting matrices.
    // Rows 0 to 2: the rotation rows scaled by scale.x, scale.y and scale.z; row 3: the translation (all 16 bytes).
    void composeTransform( Matrix43& out, const Quaternion& rotation, const Vector3& scale,
                           const Vector3& translation );
    // Argument k goes to row k mod 4, column k div 4: the first four arguments form column 0.
    Matrix44& makeMatrix44FromColumns( Matrix44& out, float m0, float m1, float m2, float m3, float m4, float m5,
                                       float m6, float m7, float m8, float m9, float m10, float m11, float m12,
                                       float m13, float m14, float m15 );
    Matrix44& makeScaleMatrix44( Matrix44& out, float scale );
    Matrix44& makeScaleMatrix44( Matrix44& out, float scaleX, float scaleY, float scaleZ );
    Matrix44& makeScaleMatrix44( Matrix44& out, const Vector3& scale );
    Matrix33& makeScaleMatrix33( Matrix33& out, float scale );
    Matrix33& makeScaleMatrix33( Matrix33& out, float scaleX, float scaleY, float scaleZ );
    Matrix33& makeScaleMatrix33( Matrix33& out, const Vector3& scale );
    Matrix44& makeTranslationMatrix44( Matrix44& out, const Vector3& translation );
    Matrix44& toMatrix44( Matrix44& out, const Matrix43& m );
    Matrix44& toMatrix44( Matrix44& out, const Matrix33& m );
    // The same transform for column vectors.
    Matrix44& toTransposedMatrix44( Matrix44& out, const Matrix43& m );
    Matrix44& transposeMatrix44( Matrix44& out, const Matrix44& m );
    Matrix44& transposeMatrix44InPlace( Matrix44& m );
    // a then b for row vectors (p x a x b); out may be a or b.
    void multiplyTransforms( Matrix43& out, const Matrix43& a, const Matrix43& b );
    // out = A b with A = a extended to 4x4 (no translation, w column (0, 0, 0, 1)).
    void multiplyMatrix33ByMatrix44( const Matrix33& a, Matrix44& out, const Matrix44& b );
    void multiplyMatrix33ByMatrix44InPlace( const Matrix33& a, Matrix44& m );
    // Gram-Schmidt; a zero-length row gives non-finite results.
    Matrix33& orthonormalizeMatrix33( Matrix33& m );
    Matrix43& orthonormalizeMatrix33( Matrix43& m );

    // Inverting matrices.
    // False when |det| of the 3x3 part is at most 1e-20 (traced at verbose level); out is then left unchanged.
    bool invertMatrix43( Matrix43& out, const Matrix43& m );
    // False, with m left unchanged, when m cannot be inverted.
    bool invertTransformInPlace( Matrix43& m );
    // No singularity test: a singular 3x3 part yields non-finite entries. The w column of m is taken as (0, 0, 0, 1).
    Matrix44& invertAffineMatrix44( Matrix44& out, const Matrix44& m );
    Matrix44& invertAffineMatrix44( Matrix44& out, const Matrix43& m );
    Matrix44& invertAffineMatrix44InPlace( Matrix44& m );
    // Only correct for a rotation plus translation; nothing is tested.
    void invertOrthonormalTransform( Matrix43& out, const Matrix43& m );
    void invertOrthonormalTransformInPlace( Matrix43& m );
    // False, with out left unchanged, when |det| < 1e-24.
    bool invertMatrix44( Matrix44& out, const Matrix44& m );
    bool invertMatrix43ToMatrix44( Matrix44& out, const Matrix43& m );
    bool invertMatrix44InPlace( Matrix44& m );

    // Comparing.
    bool isNearlyEqualMatrix33( const Matrix33& a, const Matrix33& b, float tolerance );
    bool isNearlyEqualMatrix43( const Matrix43& a, const Matrix43& b, float tolerance );
    bool operator==( const BoxCorners& a, const BoxCorners& b );
    bool operator!=( const BoxCorners& a, const BoxCorners& b );
}
