/*
 * Builds and applies an AxisSystem: three signed unit axes given as text such as "+x" or "-z"
 * become the rows of a 3x3 matrix. Its inverse and the inverse's transpose are stored alongside
 * it. createAxisSystem parses each axis, checks orthogonality, unit length and a determinant of
 * magnitude one, then computes the inverse from cross products. Vectors are converted as row
 * vectors multiplied by the inverse. Rotations and the rotation part of transforms are conjugated
 * as inverse times rotation times axes, and a transform's translation row is multiplied by the
 * axes matrix.
 */
#include "math/sources/global/axis_system.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"

#include <cmath>

namespace quor
{
    namespace
    {
        float dot3( const Vector3& a, const Vector3& b )
        {
            return a.x * b.x + a.y * b.y + a.z * b.z;
        }

        // out = a x b for 3x3 matrices of row vectors.
        Matrix33 multiply( const Matrix33& a, const Matrix33& b )
        {
            Matrix33 out = {};
            for( int i = 0; i < 3; ++i )
            {
                const Vector3& r = a.rows[ i ];
                out.rows[ i ].x = r.x * b.rows[ 0 ].x + r.y * b.rows[ 1 ].x + r.z * b.rows[ 2 ].x;
                out.rows[ i ].y = r.x * b.rows[ 0 ].y + r.y * b.rows[ 1 ].y + r.z * b.rows[ 2 ].y;
                out.rows[ i ].z = r.x * b.rows[ 0 ].z + r.y * b.rows[ 1 ].z + r.z * b.rows[ 2 ].z;
            }
            return out;
        }

        // Multiplies v, as a row vector, by m; w of the result is 0.
        Vector3 rowTimes( const Vector3& v, const Matrix33& m )
        {
            return Vector3{ v.x * m.rows[ 0 ].x + v.y * m.rows[ 1 ].x + v.z * m.rows[ 2 ].x,
                            v.x * m.rows[ 0 ].y + v.y * m.rows[ 1 ].y + v.z * m.rows[ 2 ].y,
                            v.x * m.rows[ 0 ].z + v.y * m.rows[ 1 ].z + v.z * m.rows[ 2 ].z, 0.0f };
        }

        float component( const Vector3& v, int index )
        {
            return index == 0 ? v.x : ( index == 1 ? v.y : v.z );
        }

        // The tolerance is 1e-4 absolute up to 1 and relative above it. 1.00005 passes, with a
        // difference of 5e-5 against about 1.00005e-4. 0.9998 fails, with a difference of 2e-4
        // against 1e-4.
        bool isNearlyOne( float value )
        {
            return std::fabs( value - 1.0f ) <= std::fmax( std::fmax( value, 1.0f ) * 1e-4f, 1e-4f );
        }
    }

    bool parseAxis( Vector3& out, const char* pText )
    {
        struct Axis
        {
            const char* pText;
            float x;
            float y;
            float z;
        };
        static constexpr Axis Axes[] = { { "+x", 1.0f, 0.0f, 0.0f },  { "+y", 0.0f, 1.0f, 0.0f },
                                         { "+z", 0.0f, 0.0f, 1.0f },  { "-x", -1.0f, 0.0f, 0.0f },
                                         { "-y", 0.0f, -1.0f, 0.0f }, { "-z", 0.0f, 0.0f, -1.0f } };
        // Only these six strings are accepted, compared exactly. On any other text, out is left
        // unchanged and false is returned.
        for( const Axis& axis : Axes )
        {
            if( isStringEqual( pText, axis.pText ) )
            {
                out.x = axis.x;
                out.y = axis.y;
                out.z = axis.z;
                return true;
            }
        }
        traceError( "invalid axis description '%s'\n", pText );
        return false;
    }

    bool areAxesOrthogonal( const AxisSystem& system, float tolerance )
    {
        const Vector3* r = system.axes.rows;
        // Only the three pairwise dot products are tested; lengths are checked elsewhere.
        return std::fabs( dot3( r[ 0 ], r[ 1 ] ) ) <= tolerance && std::fabs( dot3( r[ 0 ], r[ 2 ] ) ) <= tolerance &&
               std::fabs( dot3( r[ 1 ], r[ 2 ] ) ) <= tolerance;
    }

    bool createAxisSystem( AxisSystem& out, const char* pXAxis, const char* pYAxis, const char* pZAxis )
    {
        // Resetting first means a parse failure returns with zero rows after the failed one.
        out = AxisSystem{};
        Vector3* r = out.axes.rows;
        if( !parseAxis( r[ 0 ], pXAxis ) || !parseAxis( r[ 1 ], pYAxis ) || !parseAxis( r[ 2 ], pZAxis ) )
        {
            return false;
        }
        // Axes that are not orthogonal are only traced here; unit length and the determinant then
        // decide the result.
        if( !areAxesOrthogonal( out, 1e-4f ) )
        {
            traceError( "invalid axis description! axes are not orthogonal\n" );
        }
        for( int i = 0; i < 3; ++i )
        {
            // Each row must have length near 1; the first row that does not ends the function with
            // false.
            if( !isNearlyOne( std::sqrt( dot3( r[ i ], r[ i ] ) ) ) )
            {
                traceError( "invalid axis description! axes are not normal\n" );
                return false;
            }
        }
        // Adjugate rows: the cross products of the other two rows.
        const Vector3 c0 = { r[ 1 ].y * r[ 2 ].z - r[ 1 ].z * r[ 2 ].y, r[ 1 ].z * r[ 2 ].x - r[ 1 ].x * r[ 2 ].z,
                             r[ 1 ].x * r[ 2 ].y - r[ 1 ].y * r[ 2 ].x, 0.0f };
        const Vector3 c1 = { r[ 2 ].y * r[ 0 ].z - r[ 2 ].z * r[ 0 ].y, r[ 2 ].z * r[ 0 ].x - r[ 2 ].x * r[ 0 ].z,
                             r[ 2 ].x * r[ 0 ].y - r[ 2 ].y * r[ 0 ].x, 0.0f };
        const Vector3 c2 = { r[ 0 ].y * r[ 1 ].z - r[ 0 ].z * r[ 1 ].y, r[ 0 ].z * r[ 1 ].x - r[ 0 ].x * r[ 1 ].z,
                             r[ 0 ].x * r[ 1 ].y - r[ 0 ].y * r[ 1 ].x, 0.0f };
        // The determinant is r0 dotted with the cross product of r1 and r2. The default "+x",
        // "+z", "+y" gives c0 = (-1, 0, 0) and a determinant of -1, which passes because its
        // magnitude is checked.
        const float determinant = dot3( r[ 0 ], c0 );
        if( !isNearlyOne( std::fabs( determinant ) ) )
        {
            traceError( "invalid axis description! transformation is not invertible\n" );
            return false;
        }
        // The inverse's columns are the cross products divided by the determinant.
        const Vector3 columns[ 3 ] = { c0, c1, c2 };
        // For the default axes, c1 = (0, 0, -1) and c2 = (0, -1, 0). Dividing by -1 gives inverse
        // rows (1,0,0), (0,0,1) and (0,1,0), the same as the axes.
        for( int i = 0; i < 3; ++i )
        {
            Vector3& row = out.inverse.rows[ i ];
            row = Vector3{ component( columns[ 0 ], i ) / determinant, component( columns[ 1 ], i ) / determinant,
                           component( columns[ 2 ], i ) / determinant, 0.0f };
        }
        for( int i = 0; i < 3; ++i )
        {
            const Vector3* v = out.inverse.rows;
            // Row i here is column i of the inverse, which is the cross product c_i divided by the
            // determinant.
            out.transposedInverse.rows[ i ] =
                Vector3{ component( v[ 0 ], i ), component( v[ 1 ], i ), component( v[ 2 ], i ), 0.0f };
        }
        return true;
    }

    bool createDefaultAxisSystem( AxisSystem& out )
    {
        // The y and z axes are swapped, a reflection with determinant -1.
        return createAxisSystem( out, "+x", "+z", "+y" );
    }

    AxisSystem createDefaultAxisSystem()
    {
        AxisSystem system;
        // The result is not checked; the string arguments are fixed.
        createDefaultAxisSystem( system );
        return system;
    }

    Vector3& convertVectorByAxisSystem( Vector3& out, const AxisSystem& system, const Vector3& v )
    {
        // The product is taken into a temporary before out is written, so the in-place overload
        // where out and v are the same object reads the unchanged input. With the default axes,
        // (1, 2, 3) becomes (1, 3, 2). Only x, y and z of out are written.
        const Vector3 converted = rowTimes( v, system.inverse );
        out.x = converted.x;
        out.y = converted.y;
        out.z = converted.z;
        return out;
    }

    void convertVectorByAxisSystem( const AxisSystem& system, Vector3& v )
    {
        convertVectorByAxisSystem( v, system, v );
    }

    void convertRotationByAxisSystem( Quaternion& out, const AxisSystem& system, const Quaternion& rotation )
    {
        // The input is copied so the in-place overload, where out and rotation are the same
        // quaternion, reads it before out is written.
        const Quaternion copy = rotation;
        Matrix33 matrix = {};
        computeRotationRows( matrix.rows, copy );
        // Conjugating by the axes expresses the rotation in the target frame. With the default
        // axes, inverse and axes are both the y/z swap.
        createQuaternionFromMatrix( out, multiply( multiply( system.inverse, matrix ), system.axes ) );
    }

    void convertRotationByAxisSystem( const AxisSystem& system, Quaternion& rotation )
    {
        convertRotationByAxisSystem( rotation, system, rotation );
    }

    void convertTransformByAxisSystem( Matrix43& out, const AxisSystem& system, const Matrix43& transform )
    {
        // Working from a copy lets out and transform be the same matrix.
        const Matrix43 copy = transform;
        const Matrix33 rotation = { { copy.rows[ 0 ], copy.rows[ 1 ], copy.rows[ 2 ] } };
        const Matrix33 converted = multiply( multiply( system.inverse, rotation ), system.axes );
        // The translation row is multiplied by the axes matrix, whereas convertVectorByAxisSystem
        // uses the inverse. For the default axes, the two matrices are equal.
        const Vector3 translation = rowTimes( copy.rows[ 3 ], system.axes );
        for( int i = 0; i < 3; ++i )
        {
            out.rows[ i ].x = converted.rows[ i ].x;
            out.rows[ i ].y = converted.rows[ i ].y;
            out.rows[ i ].z = converted.rows[ i ].z;
        }
        // Only x, y and z of each row are written; any further component of out keeps its value.
        out.rows[ 3 ].x = translation.x;
        out.rows[ 3 ].y = translation.y;
        out.rows[ 3 ].z = translation.z;
    }

    void convertTransformByAxisSystem( const AxisSystem& system, Matrix43& transform )
    {
        convertTransformByAxisSystem( transform, system, transform );
    }
}
