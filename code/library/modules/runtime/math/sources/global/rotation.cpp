/*
 * Builds row-vector rotation matrices and orientations, converts rotation matrices to quaternions,
 * interpolates quaternions and splits affine transforms into rotation, scale and translation.
 * Every matrix path goes through Entries33, a plain 3x3 array. readEntries takes the upper 3x3 of
 * any matrix whose rows have x, y and z, quaternionFromEntries turns that into a quaternion, and
 * write33 or write44 emit matrices, so the 3x3, 4x3 and 4x4 overloads share one conversion. No
 * state is kept between calls.
 */
#include "math/sources/global/rotation.h"

#include "math/sources/global/math_fatal.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/vector3_ops.h"

namespace quor
{
    namespace
    {
        struct Entries33
        {
            float m[ 3 ][ 3 ];
        };

        // Only the first three rows, and only their x, y and z, are read; a translation row or a w
        // column is ignored.
        template< typename Row >
        Entries33 readEntries( const Row* pRows )
        {
            Entries33 entries;
            for( int row = 0; row < 3; ++row )
            {
                entries.m[ row ][ 0 ] = pRows[ row ].x;
                entries.m[ row ][ 1 ] = pRows[ row ].y;
                entries.m[ row ][ 2 ] = pRows[ row ].z;
            }
            return entries;
        }

        void quaternionFromEntries( Quaternion& out, const Entries33& e )
        {
            const float m00 = e.m[ 0 ][ 0 ], m01 = e.m[ 0 ][ 1 ], m02 = e.m[ 0 ][ 2 ];
            const float m10 = e.m[ 1 ][ 0 ], m11 = e.m[ 1 ][ 1 ], m12 = e.m[ 1 ][ 2 ];
            const float m20 = e.m[ 2 ][ 0 ], m21 = e.m[ 2 ][ 1 ], m22 = e.m[ 2 ][ 2 ];
            // Each branch takes the square root of four times the square of the largest of w, x, y
            // and z. For a rotation matrix this keeps s at least 1, so k is never a large factor.
            // Example: the identity has trace 3, giving s 2, w 1 and x, y, z 0. A half turn about
            // x has diagonal (1, -1, -1) and trace -1; the first-column branch gives s 2 and x 1.
            const float trace = m00 + m11 + m22;
            // Strict comparisons: equal diagonal entries fall through to the later case.
            if( trace > 0.0f )
            {
                const float s = std::sqrt( trace + 1.0f );
                const float k = 0.5f / s;
                out.w = s * 0.5f;
                out.x = ( m12 - m21 ) * k;
                out.y = ( m20 - m02 ) * k;
                out.z = ( m01 - m10 ) * k;
            }
            else if( m00 > m11 && m00 > m22 )
            {
                const float s = std::sqrt( m00 - ( m22 + m11 ) + 1.0f );
                const float k = 0.5f / s;
                out.x = s * 0.5f;
                out.w = ( m12 - m21 ) * k;
                out.y = ( m10 + m01 ) * k;
                out.z = ( m20 + m02 ) * k;
            }
            else if( m11 > m22 )
            {
                const float s = std::sqrt( m11 - ( m22 + m00 ) + 1.0f );
                const float k = 0.5f / s;
                out.y = s * 0.5f;
                out.w = ( m20 - m02 ) * k;
                out.z = ( m21 + m12 ) * k;
                out.x = ( m10 + m01 ) * k;
            }
            else
            {
                const float s = std::sqrt( m22 - ( m00 + m11 ) + 1.0f );
                const float k = 0.5f / s;
                out.z = s * 0.5f;
                out.w = ( m01 - m10 ) * k;
                out.x = ( m02 + m20 ) * k;
                out.y = ( m21 + m12 ) * k;
            }
        }

        // The entries of the right-handed rotation by angle about axis (x, y, z).
        Entries33 axisAngleEntries( const Vector3& axis, float angle )
        {
            const float x = axis.x, y = axis.y, z = axis.z;
            const float s = std::sin( angle );
            const float c = std::cos( angle );
            const float t = 1.0f - c;
            Entries33 e;
            // (1 - x^2) c + x^2 equals c + x^2 t. The formula assumes a unit axis, and only the
            // 3x3 caller checks it.
            e.m[ 0 ][ 0 ] = ( 1.0f - x * x ) * c + x * x;
            e.m[ 0 ][ 1 ] = x * y * t + s * z;
            e.m[ 0 ][ 2 ] = x * z * t - s * y;
            e.m[ 1 ][ 0 ] = x * y * t - s * z;
            e.m[ 1 ][ 1 ] = ( 1.0f - y * y ) * c + y * y;
            e.m[ 1 ][ 2 ] = y * z * t + s * x;
            e.m[ 2 ][ 0 ] = x * z * t + s * y;
            e.m[ 2 ][ 1 ] = y * z * t - s * x;
            e.m[ 2 ][ 2 ] = ( 1.0f - z * z ) * c + z * z;
            return e;
        }

        Matrix33& write33( Matrix33& out, const Entries33& e )
        {
            for( int row = 0; row < 3; ++row )
            {
                setXyz( out.rows[ row ], e.m[ row ][ 0 ], e.m[ row ][ 1 ], e.m[ row ][ 2 ] );
            }
            return out;
        }

        Matrix44& write44( Matrix44& out, const Entries33& e )
        {
            for( int row = 0; row < 3; ++row )
            {
                // The w column is 0 and the fourth row is the identity row: a rotation with no
                // translation.
                out.rows[ row ] = Vector4{ e.m[ row ][ 0 ], e.m[ row ][ 1 ], e.m[ row ][ 2 ], 0.0f };
            }
            out.rows[ 3 ] = Vector4{ 0.0f, 0.0f, 0.0f, 1.0f };
            return out;
        }

        Entries33 rotationXEntries( float s, float c )
        {
            return Entries33{ { { 1.0f, 0.0f, 0.0f }, { 0.0f, c, -s }, { 0.0f, s, c } } };
        }

        Entries33 rotationYEntries( float s, float c )
        {
            return Entries33{ { { c, 0.0f, s }, { 0.0f, 1.0f, 0.0f }, { -s, 0.0f, c } } };
        }

        Entries33 rotationZEntries( float s, float c )
        {
            return Entries33{ { { c, -s, 0.0f }, { s, c, 0.0f }, { 0.0f, 0.0f, 1.0f } } };
        }

        bool isZeroDirection( const Vector3& d )
        {
            return isNearlyZero( d.x ) && isNearlyZero( d.y ) && isNearlyZero( d.z );
        }

        // Rows normalised, r2 negated for a mirroring matrix; returns the scale.
        Vector3 normalizeRowsForSplit( Vector3 rows[ 3 ] )
        {
            Vector3 crossed;
            // cross(r2, r0) dotted with r1 is the scalar triple product of the rows, which is the
            // determinant of the 3x3 part.
            cross( crossed, rows[ 2 ], rows[ 0 ] );
            const float determinant = dot( rows[ 1 ], crossed );
            float sign = 1.0f;
            // Example: rows (2,0,0), (0,3,0) and (0,0,-4) give cross(r2, r0) = (0,-8,0) and
            // determinant -24. r2 becomes (0,0,4) and the scale is (2, 3, -4), so the mirror ends
            // up in the z scale and the rows describe a proper rotation.
            if( determinant < 0.0f )
            {
                setXyz( rows[ 2 ], -rows[ 2 ].x, -rows[ 2 ].y, -rows[ 2 ].z );
                sign = -1.0f;
            }
            float lengths[ 3 ];
            for( int row = 0; row < 3; ++row )
            {
                const Vector3 original = rows[ row ];
                normalizeXyz( rows[ row ] );
                // The unit row dotted with the original row equals the original's length, e.g. 3
                // for (0, 3, 0).
                lengths[ row ] = dot( rows[ row ], original );
            }
            Vector3 scale = { lengths[ 0 ], lengths[ 1 ], sign * lengths[ 2 ], 0.0f };
            return scale;
        }
    }

    float wrapAngle( float angle )
    {
        // A single add or subtract handles angles within one turn of the range, and fmod is the
        // fallback for angles further out. fmod keeps the sign of its argument, hence the second
        // add. Example: -7 becomes -0.717 after the first step, which is still negative; fmod
        // leaves it at -0.717, and adding 2 pi gives about 5.566.
        if( angle < 0.0f )
        {
            angle += TwoPi;
        }
        else if( angle >= TwoPi )
        {
            angle -= TwoPi;
        }
        // This also catches a tiny negative angle whose sum with TwoPi rounds to exactly TwoPi;
        // fmod then gives 0.
        if( angle < 0.0f || angle >= TwoPi )
        {
            angle = std::fmod( angle, TwoPi );
            if( angle < 0.0f )
            {
                angle += TwoPi;
            }
        }
        return angle;
    }

    void quaternionToMatrix( Matrix43& out, const PositionAndRotation& transform )
    {
        const PositionAndRotation in = transform;
        computeRotationRows( out.rows, in.rotation );
        out.rows[ 3 ] = in.position;
    }

    void createQuaternionFromMatrix( Quaternion& out, const Matrix33& m )
    {
        quaternionFromEntries( out, readEntries( m.rows ) );
    }

    void createQuaternionFromMatrix( Quaternion& out, const Matrix43& m )
    {
        quaternionFromEntries( out, readEntries( m.rows ) );
    }

    void createQuaternionFromMatrix( Quaternion& out, const Matrix44& m )
    {
        quaternionFromEntries( out, readEntries( m.rows ) );
    }

    Matrix33& createRotationAroundAxis( Matrix33& out, const Vector3& axis, float angle )
    {
        const float squaredLength = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
        // An axis whose squared length is more than 0.01 away from 1 ends the process. The 4x4
        // version below uses its axis as given.
        if( std::fabs( squaredLength - 1.0f ) > 0.01f )
        {
            mathFatalError( "createRotationAroundAxis", "rotation axis of squared length", squaredLength );
        }
        return write33( out, axisAngleEntries( axis, angle ) );
    }

    Matrix44& createRotationAroundAxis44( Matrix44& out, const Vector3& axis, float angle )
    {
        return write44( out, axisAngleEntries( axis, angle ) );
    }

    Matrix33& createRotationX( Matrix33& out, float angle )
    {
        return write33( out, rotationXEntries( std::sin( angle ), std::cos( angle ) ) );
    }

    Matrix33& createRotationY( Matrix33& out, float angle )
    {
        return write33( out, rotationYEntries( std::sin( angle ), std::cos( angle ) ) );
    }

    Matrix33& createRotationZ( Matrix33& out, float angle )
    {
        return write33( out, rotationZEntries( std::sin( angle ), std::cos( angle ) ) );
    }

    Matrix44& createRotationX44( Matrix44& out, float angle )
    {
        return write44( out, rotationXEntries( std::sin( angle ), std::cos( angle ) ) );
    }

    Matrix44& createRotationY44( Matrix44& out, float angle )
    {
        return write44( out, rotationYEntries( std::sin( angle ), std::cos( angle ) ) );
    }

    Matrix44& createRotationZ44( Matrix44& out, float angle )
    {
        return write44( out, rotationZEntries( std::sin( angle ), std::cos( angle ) ) );
    }

    Matrix33& createRotationYFromSinCos( Matrix33& out, const SinCos& sinCos )
    {
        return write33( out, rotationYEntries( sinCos.sine, sinCos.cosine ) );
    }

    Matrix33& createOrientationFromForwardAndUp( Matrix33& out, const Vector3& forward, const Vector3& up )
    {
        // The inputs are copied because out.rows[2] is written before up is read. forward is used
        // as given: r1 = f x r0 has the length of f, so the rows are orthonormal only when forward
        // is unit length.
        const Vector3 f = forward;
        const Vector3 u = up;
        out.rows[ 2 ] = f;
        cross( out.rows[ 0 ], u, f );
        normalizeXyz( out.rows[ 0 ] );
        cross( out.rows[ 1 ], f, out.rows[ 0 ] );
        return out;
    }

    Matrix33& createOrientationFromForward( Matrix33& out, const Vector3& forward )
    {
        Vector3 f = forward;
        normalizeXyz( f );
        setXyz( out.rows[ 2 ], f.x, f.y, f.z );
        // Below 0.7, the horizontal part of f is longer than about 0.71, so cross(+y, f) stays
        // well away from zero; steeper directions switch to +x as the reference. Example: f = (0,
        // 0, 1) gives r0 (1, 0, 0) and r1 (0, 1, 0), the identity.
        if( std::fabs( f.y ) < 0.7f )
        {
            // Reference axis +y: r0 = cross( +y, f ).
            setXyz( out.rows[ 0 ], f.z, 0.0f, -f.x );
            cross( out.rows[ 1 ], f, out.rows[ 0 ] );
        }
        else
        {
            // Forward is steep: reference axis +x, r1 = cross( f, +x ).
            setXyz( out.rows[ 1 ], 0.0f, f.z, -f.y );
            cross( out.rows[ 0 ], out.rows[ 1 ], f );
        }
        normalizeXyz( out.rows[ 0 ] );
        normalizeXyz( out.rows[ 1 ] );
        return out;
    }

    Matrix33& createOrientationFromUp( Matrix33& out, const Vector3& up )
    {
        const Vector3 upCopy = up;
        out.rows[ 1 ] = upCopy;
        normalizeXyz( out.rows[ 1 ] );
        const Vector3 u = out.rows[ 1 ];
        // The same scheme with up in r1: +x is the reference unless up lies within about 46
        // degrees of plus or minus x. Example: u = (0, 1, 0) gives r2 (0, 0, 1) and r0 (1, 0, 0).
        if( std::fabs( u.x ) < 0.7f )
        {
            // Reference axis +x: r2 = cross( +x, u ).
            setXyz( out.rows[ 2 ], 0.0f, -u.z, u.y );
            cross( out.rows[ 0 ], u, out.rows[ 2 ] );
        }
        else
        {
            // Up leans along x: reference axis +z, r0 = cross( u, +z ).
            setXyz( out.rows[ 0 ], u.y, -u.x, 0.0f );
            cross( out.rows[ 2 ], out.rows[ 0 ], u );
        }
        normalizeXyz( out.rows[ 2 ] );
        normalizeXyz( out.rows[ 0 ] );
        return out;
    }

    bool makeYawRotationFromDirection( Quaternion& out, const Vector3& direction )
    {
        if( isZeroDirection( direction ) )
        {
            // out is left unchanged here, whereas makeRotationFromDirection writes the identity.
            return false;
        }
        // Only x and z are read. theta is the heading in the xz plane, and phi converts it to a
        // yaw about +y measured from +z. Example: (0, 0, 1) gives theta pi/2 and phi 0, the
        // identity; (1, 0, 0) gives phi pi/2. A straight-up direction passes the zero test and
        // gets atan2(0, 0) = 0, the same yaw as +x.
        const float theta = wrapAngle( std::atan2( direction.z, direction.x ) );
        const float phi = wrapAngle( HalfPi - theta );
        const float half = phi * 0.5f;
        const float s = std::sin( half );
        out = Quaternion{ s * 0.0f, s, s * 0.0f, std::cos( half ) };
        return true;
    }

    bool makeRotationFromDirection( Quaternion& out, const Vector3& direction )
    {
        const Vector3 d = direction;
        if( isZeroDirection( d ) )
        {
            out = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            return false;
        }
        if( isNearlyEqual( d.x, 0.0f, FloatEpsilon ) && isNearlyEqual( d.y, 0.0f, FloatEpsilon ) &&
            isNearlyEqual( d.z, -1.0f, FloatEpsilon ) )
        {
            // Straight back: the half-turn axis is not defined by the cross product, so turn about +y.
            const float s = std::sin( -HalfPi );
            out = Quaternion{ s * 0.0f, s, s * 0.0f, std::cos( -HalfPi ) };
            return true;
        }
        // This is the shortest arc from +z to d: the vector part is cross(+z, d) = (-d.y, d.x, 0),
        // w is 1 + dot(+z, d), and normalising yields the half-angle form. Example: d = (1, 0, 0)
        // gives (0, 0.707, 0, 0.707), a quarter turn about y. Near -z both parts approach zero,
        // hence the special case above.
        const float x = -d.y, y = d.x, z = 0.0f, w = 1.0f + d.z;
        const float factor = 1.0f / std::sqrt( x * x + y * y + z * z + w * w );
        out = Quaternion{ x * factor, y * factor, z * factor, w * factor };
        return true;
    }

    Vector3 rotateVector( const Quaternion& rotation, const Vector3& vector )
    {
        Vector3 rows[ 3 ];
        computeRotationRows( rows, rotation );
        // Row vector times matrix: v.x r0 + v.y r1 + v.z r2, with w 0.
        return Vector3{ vector.x * rows[ 0 ].x + vector.y * rows[ 1 ].x + vector.z * rows[ 2 ].x,
                        vector.x * rows[ 0 ].y + vector.y * rows[ 1 ].y + vector.z * rows[ 2 ].y,
                        vector.x * rows[ 0 ].z + vector.y * rows[ 1 ].z + vector.z * rows[ 2 ].z, 0.0f };
    }

    void slerpQuaternion( Quaternion& out, const Quaternion& a, const Quaternion& b, float t )
    {
        const Quaternion first = a;
        Quaternion second = b;
        const float d = first.x * second.x + first.y * second.y + first.z * second.z + first.w * second.w;
        float cosine;
        bool flip;
        // A dot below -1, which rounding can produce, is treated as the same rotation with b
        // negated.
        if( d < -1.0f )
        {
            cosine = 1.0f;
            flip = true;
        }
        else
        {
            cosine = d < 1.0f ? d : 1.0f;
            // q and -q are the same rotation, so negating b when the dot is negative makes the
            // blend take the shorter arc.
            flip = cosine < 0.0f;
            if( flip )
            {
                cosine = -cosine;
            }
        }
        if( flip )
        {
            second = Quaternion{ -second.x, -second.y, -second.z, -second.w };
        }

        float weightA = 1.0f - t;
        float weightB = t;
        // From 0.999 upward sin(theta) is near zero, so linear weights are used instead; the
        // result is not renormalised. Example: cosine 0 at t 0.5 gives theta pi/2 and both weights
        // sin(pi/4) = 0.707.
        if( cosine < 0.999f )
        {
            const float theta = std::acos( cosine );
            const float inverseSine = 1.0f / std::sin( theta );
            weightA = std::sin( theta * ( 1.0f - t ) ) * inverseSine;
            weightB = std::sin( theta * t ) * inverseSine;
        }
        out = Quaternion{ weightA * first.x + weightB * second.x, weightA * first.y + weightB * second.y,
                          weightA * first.z + weightB * second.z, weightA * first.w + weightB * second.w };
    }

    Vector3& decomposeTransform( const Matrix43& m, Vector3& scale )
    {
        // Only the row lengths are returned, with the z scale negative for a mirroring matrix; the
        // rotation is discarded.
        Vector3 rows[ 3 ] = { m.rows[ 0 ], m.rows[ 1 ], m.rows[ 2 ] };
        const Vector3 result = normalizeRowsForSplit( rows );
        setXyz( scale, result.x, result.y, result.z );
        return scale;
    }

    void splitTransform( const Matrix43& m, Quaternion& rotation, Vector3& scale, Vector3& translation )
    {
        // Reading from a copy means outputs that share memory with m cannot change later reads.
        // The quaternion conversion receives normalised rows, with r2 already flipped for a
        // mirror, so it always sees a proper rotation.
        const Matrix43 in = m;
        Vector3 rows[ 3 ] = { in.rows[ 0 ], in.rows[ 1 ], in.rows[ 2 ] };
        const Vector3 result = normalizeRowsForSplit( rows );
        Entries33 entries = readEntries( rows );
        quaternionFromEntries( rotation, entries );
        setXyz( scale, result.x, result.y, result.z );
        translation = in.rows[ 3 ];
    }

    bool trySplitTransform( const Matrix43& m, Quaternion& rotation, Vector3& scale, Vector3& translation )
    {
        bool allShort = true;
        for( int row = 0; row < 3; ++row )
        {
            // Only rows whose length is about zero, within the 0.001 tolerance of FloatEpsilon,
            // count as short. All three rows must be short to return false, which leaves the
            // outputs untouched; a matrix with one or two short rows is still split.
            const float length = std::sqrt( dot( m.rows[ row ], m.rows[ row ] ) );
            allShort = allShort && isNearlyEqual( length, FloatEpsilon, 0.001f );
        }
        if( allShort )
        {
            return false;
        }
        splitTransform( m, rotation, scale, translation );
        return true;
    }
}
