#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // Orientation matrices: row 0 is the object's x axis, row 1 its up axis, row 2 its forward axis, in world space.
    // No quaternion is normalised unless a function says so.

    // A placed object's transform: its position directly followed by its rotation.
    struct PositionAndRotation
    {
        Vector3 position;
        Quaternion rotation;
    };
    static_assert( sizeof( PositionAndRotation ) == 32u && offsetof( PositionAndRotation, rotation ) == 16u );

    // Sine first, then cosine: one 8-byte pair.
    struct SinCos
    {
        float sine;
        float cosine;
    };
    static_assert( sizeof( SinCos ) == 8u );

    constexpr float Pi = 3.1415927f;
    constexpr float HalfPi = 1.5707964f;
    constexpr float TwoPi = 6.2831855f;

    // Into [0, 2 pi): one step of 2 pi, then the remainder when that was not enough.
    float wrapAngle( float angle );

    // Rows 0 to 2: the rotation matrix of the rotation (their fourth floats are not written); row 3: the position
    // (all 16 bytes).
    void quaternionToMatrix( Matrix43& out, const PositionAndRotation& transform );

    // Reads only the 3x3 entries; writes all four components. Not normalised: for a rotation matrix it is the unit
    // quaternion of that matrix, with w >= 0 when the trace is positive.
    void createQuaternionFromMatrix( Quaternion& out, const Matrix33& m );
    void createQuaternionFromMatrix( Quaternion& out, const Matrix43& m );
    void createQuaternionFromMatrix( Quaternion& out, const Matrix44& m );

    // Right-handed rotation about a unit axis. An axis whose squared length differs from 1 by more than 0.01 ends
    // the process (mathFatalError); the axis is not normalised.
    Matrix33& createRotationAroundAxis( Matrix33& out, const Vector3& axis, float angle );
    // The same entries without the length test; w column and row 3 as in the identity.
    Matrix44& createRotationAroundAxis44( Matrix44& out, const Vector3& axis, float angle );

    // Single-axis rotations that turn the other way than createRotationAroundAxis about the same axis (each is the
    // transpose of the axis-angle matrix): createRotationY( a ) equals createRotationAroundAxis( +y, -a ).
    Matrix33& createRotationX( Matrix33& out, float angle );
    Matrix33& createRotationY( Matrix33& out, float angle );
    Matrix33& createRotationZ( Matrix33& out, float angle );
    Matrix44& createRotationX44( Matrix44& out, float angle );
    Matrix44& createRotationY44( Matrix44& out, float angle );
    Matrix44& createRotationZ44( Matrix44& out, float angle );
    Matrix33& createRotationYFromSinCos( Matrix33& out, const SinCos& sinCos );

    // Row 2 = forward unchanged, row 0 = normalised cross( up, forward ), row 1 = cross( forward, row 0 ). The fourth
    // floats of rows 0 and 1 are left as they were.
    Matrix33& createOrientationFromForwardAndUp( Matrix33& out, const Vector3& forward, const Vector3& up );
    // Orthonormal, row 2 = the normalised forward; the reference up axis is +y unless forward is steep (|y| >= 0.7).
    Matrix33& createOrientationFromForward( Matrix33& out, const Vector3& forward );
    // Orthonormal, row 1 = the normalised up; the reference axis is +x unless up leans along x (|x| >= 0.7).
    Matrix33& createOrientationFromUp( Matrix33& out, const Vector3& up );

    // Rotation about +y turning +z towards the horizontal part of direction. False for a zero direction; out is then
    // not written.
    bool makeYawRotationFromDirection( Quaternion& out, const Vector3& direction );
    // Shortest rotation turning +z onto a unit direction. False and the identity for a zero direction.
    bool makeRotationFromDirection( Quaternion& out, const Vector3& direction );

    // The vector turned by the rotation: multiplied by the quaternion's rotation matrix, so q v q^-1 for a unit q. The
    // fourth float of the result is 0.
    Vector3 rotateVector( const Quaternion& rotation, const Vector3& vector );

    // From a (t = 0) to b (t = 1) along the shorter arc; linear for cosines at or above 0.999; never normalised.
    void slerpQuaternion( Quaternion& out, const Quaternion& a, const Quaternion& b, float t );

    // The lengths of m's three rows, the z scale negative for a mirroring matrix.
    Vector3& decomposeTransform( const Matrix43& m, Vector3& scale );
    // Scale as decomposeTransform, rotation of the normalised rows, translation = row 3 (all 16 bytes). A zero row
    // gives non-finite results.
    void splitTransform( const Matrix43& m, Quaternion& rotation, Vector3& scale, Vector3& translation );
    // splitTransform, refusing (nothing written) a matrix whose rows are all shorter than about 0.001.
    bool trySplitTransform( const Matrix43& m, Quaternion& rotation, Vector3& scale, Vector3& translation );
}
