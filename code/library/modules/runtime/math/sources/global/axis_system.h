#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // A coordinate convention: the rows of axes are the system's x, y and z axes in engine coordinates, so a
    // vector given in the system is v x axes in the engine, and an engine vector is v x inverse in the system.
    struct AxisSystem
    {
        Matrix33 axes;
        Matrix33 inverse;
        Matrix33 transposedInverse;
    };

    // Each text one of "+x", "+y", "+z", "-x", "-y", "-z". Fails (with a trace) on another text, on axes that are
    // not unit length or on a set that cannot be inverted; axes that are merely not orthogonal are traced.
    bool createAxisSystem( AxisSystem& out, const char* pXAxis, const char* pYAxis, const char* pZAxis );
    // "+x", "+z", "+y": y and z exchanged.
    bool createDefaultAxisSystem( AxisSystem& out );
    AxisSystem createDefaultAxisSystem();
    bool parseAxis( Vector3& out, const char* pText );
    bool areAxesOrthogonal( const AxisSystem& system, float tolerance );

    // An engine vector into the system: v x inverse.
    Vector3& convertVectorByAxisSystem( Vector3& out, const AxisSystem& system, const Vector3& v );
    void convertVectorByAxisSystem( const AxisSystem& system, Vector3& v );
    // A rotation or transform given in the system into the engine: inverse x R x axes, translation x axes. out may
    // be the input.
    void convertRotationByAxisSystem( Quaternion& out, const AxisSystem& system, const Quaternion& rotation );
    void convertRotationByAxisSystem( const AxisSystem& system, Quaternion& rotation );
    void convertTransformByAxisSystem( Matrix43& out, const AxisSystem& system, const Matrix43& transform );
    void convertTransformByAxisSystem( const AxisSystem& system, Matrix43& transform );
}
