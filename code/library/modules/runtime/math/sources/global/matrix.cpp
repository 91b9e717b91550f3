/*
 * Implements the row-vector matrix operations: transforming points, directions and 4-vectors,
 * building scale and translation matrices, converting between the 4x3, 3x3 and 4x4 forms,
 * transposing, multiplying, orthonormalizing, inverting and comparing. The affine inverses share
 * one path: computeUnscaledAffineInverse builds the adjugate and determinant, then invertMatrix43
 * tests the determinant before scaling, while writeAffineInverse44 scales without a test. Most
 * functions copy their inputs into locals or read them whole before writing, so the output may be
 * the same object as an input; the in-place variants depend on this. The general 4x4 inverse uses
 * its own cofactor expansion from 2x2 minors.
 */
#include "math/sources/global/matrix.h"

#include "base/sources/global/trace.h"
#include "math/sources/global/vector3_ops.h"
#include "math/sources/global/vector_format.h"

namespace quor
{
    namespace
    {
        float get( const Vector3& v, int index )
        {
            return getComponent( v, index );
        }

        // Any index other than 0, 1 or 2 selects w.
        float get( const Vector4& v, int index )
        {
            return index == 0 ? v.x : ( index == 1 ? v.y : ( index == 2 ? v.z : v.w ) );
        }

        // Writable counterpart of get for Vector4, with the same index mapping.
        float& at( Vector4& v, int index )
        {
            return index == 0 ? v.x : ( index == 1 ? v.y : ( index == 2 ? v.z : v.w ) );
        }

        // The affine inverse without the determinant test: the adjugate of the 3x3 part in rows 0 to 2 and minus the
        // translation times the adjugate in row 3, all still to be divided by the determinant.
        struct UnscaledAffineInverse
        {
            // rows[ i ][ j ] holds the cofactor of entry (j, i) of the 3x3 part, so the 3x3 block
            // is the adjugate itself.
            float rows[ 4 ][ 3 ];
            // Expanded along row 0; the caller divides every entry by it.
            float determinant;
        };

        // A template so that Matrix43 rows (Vector3) and Matrix44 rows (Vector4) share the code;
        // only x, y and z of four rows are read, so a Matrix44 input is treated as affine and its
        // w column is ignored. Example: uniform scale 2 with translation (4, 0, 0) gives an
        // adjugate diagonal of 4, determinant 8 and row 3 of (-16, 0, 0); after scaling by 1/8 the
        // inverse has scale 0.5 and translation (-2, 0, 0), undoing p' = 2p + 4.
        template< typename Row >
        UnscaledAffineInverse computeUnscaledAffineInverse( const Row* pRows )
        {
            const float a00 = pRows[ 0 ].x, a01 = pRows[ 0 ].y, a02 = pRows[ 0 ].z;
            const float a10 = pRows[ 1 ].x, a11 = pRows[ 1 ].y, a12 = pRows[ 1 ].z;
            const float a20 = pRows[ 2 ].x, a21 = pRows[ 2 ].y, a22 = pRows[ 2 ].z;
            const float t0 = pRows[ 3 ].x, t1 = pRows[ 3 ].y, t2 = pRows[ 3 ].z;

            UnscaledAffineInverse result;
            result.rows[ 0 ][ 0 ] = a11 * a22 - a12 * a21;
            result.rows[ 1 ][ 0 ] = a12 * a20 - a10 * a22;
            result.rows[ 2 ][ 0 ] = a10 * a21 - a11 * a20;
            result.rows[ 0 ][ 1 ] = a02 * a21 - a01 * a22;
            result.rows[ 1 ][ 1 ] = a00 * a22 - a02 * a20;
            result.rows[ 2 ][ 1 ] = a01 * a20 - a00 * a21;
            result.rows[ 0 ][ 2 ] = a01 * a12 - a02 * a11;
            result.rows[ 1 ][ 2 ] = a02 * a10 - a00 * a12;
            result.rows[ 2 ][ 2 ] = a00 * a11 - a01 * a10;
            for( int column = 0; column < 3; ++column )
            {
                // Row 3 is -t times the adjugate: for p' = pA + t the inverse is p = (p' - t)A^-1.
                result.rows[ 3 ][ column ] = -( t0 * result.rows[ 0 ][ column ] + t1 * result.rows[ 1 ][ column ] +
                                                t2 * result.rows[ 2 ][ column ] );
            }
            // Uses rows[ j ][ 0 ], which is the cofactor of (0, j).
            result.determinant =
                a00 * result.rows[ 0 ][ 0 ] + a01 * result.rows[ 1 ][ 0 ] + a02 * result.rows[ 2 ][ 0 ];
            return result;
        }

        // No test here: a zero determinant turns every entry into an infinity or NaN, so callers
        // that must avoid that test first, as invertMatrix43 does.
        void scaleUnscaledAffineInverse( UnscaledAffineInverse& inverse )
        {
            const float factor = 1.0f / inverse.determinant;
            for( auto& row : inverse.rows )
            {
                for( float& value : row )
                {
                    value *= factor;
                }
            }
        }

        // The inverse is taken by value, so scaling never touches the caller's copy; the w column
        // is written as (0, 0, 0, 1).
        Matrix44& writeAffineInverse44( Matrix44& out, UnscaledAffineInverse inverse )
        {
            scaleUnscaledAffineInverse( inverse );
            for( int row = 0; row < 4; ++row )
            {
                out.rows[ row ] = Vector4{ inverse.rows[ row ][ 0 ], inverse.rows[ row ][ 1 ], inverse.rows[ row ][ 2 ],
                                           row == 3 ? 1.0f : 0.0f };
            }
            return out;
        }

        // Determinant of the 2x2 matrix with rows (a, b) and (c, d).
        float determinant2( float a, float b, float c, float d )
        {
            return a * d - b * c;
        }
    }

    // p times rows 0 to 2 plus the translation in row 3; the components of p are read into locals
    // first, so out may be p.
    Vector3& transformPoint( Vector3& out, const Matrix43& m, const Vector3& p )
    {
        const float px = p.x, py = p.y, pz = p.z;
        const Vector3* r = m.rows;
        setXyz( out, px * r[ 0 ].x + py * r[ 1 ].x + pz * r[ 2 ].x + r[ 3 ].x,
                px * r[ 0 ].y + py * r[ 1 ].y + pz * r[ 2 ].y + r[ 3 ].y,
                px * r[ 0 ].z + py * r[ 1 ].z + pz * r[ 2 ].z + r[ 3 ].z );
        return out;
    }

    // Like transformPoint but without row 3, so translation does not apply to directions.
    Vector3& transformDirection( Vector3& out, const Matrix43& m, const Vector3& v )
    {
        const float vx = v.x, vy = v.y, vz = v.z;
        const Vector3* r = m.rows;
        setXyz( out, vx * r[ 0 ].x + vy * r[ 1 ].x + vz * r[ 2 ].x, vx * r[ 0 ].y + vy * r[ 1 ].y + vz * r[ 2 ].y,
                vx * r[ 0 ].z + vy * r[ 1 ].z + vz * r[ 2 ].z );
        return out;
    }

    Vector3& transformDirection( Vector3& out, const Matrix33& m, const Vector3& v )
    {
        const float vx = v.x, vy = v.y, vz = v.z;
        const Vector3* r = m.rows;
        setXyz( out, vx * r[ 0 ].x + vy * r[ 1 ].x + vz * r[ 2 ].x, vx * r[ 0 ].y + vy * r[ 1 ].y + vz * r[ 2 ].y,
                vx * r[ 0 ].z + vy * r[ 1 ].z + vz * r[ 2 ].z );
        return out;
    }

    // Same as transformDirection with the matrix first and the output second.
    void transformDirectionByMatrix33( const Matrix33& m, Vector3& out, const Vector3& v )
    {
        transformDirection( out, m, v );
    }

    // Correct in place because transformDirection reads v before writing.
    void transformDirectionInPlace( const Matrix33& m, Vector3& v )
    {
        transformDirection( v, m, v );
    }

    // Full 4x4 product with v as a row vector: w = 1 adds row 3, w = 0 drops it. v is copied first
    // so out may be v.
    Vector4& transformVector4( Vector4& out, const Matrix44& m, const Vector4& v )
    {
        const Vector4 in = v;
        const Vector4* r = m.rows;
        out.x = in.x * r[ 0 ].x + in.y * r[ 1 ].x + in.z * r[ 2 ].x + in.w * r[ 3 ].x;
        out.y = in.x * r[ 0 ].y + in.y * r[ 1 ].y + in.z * r[ 2 ].y + in.w * r[ 3 ].y;
        out.z = in.x * r[ 0 ].z + in.y * r[ 1 ].z + in.z * r[ 2 ].z + in.w * r[ 3 ].z;
        out.w = in.x * r[ 0 ].w + in.y * r[ 1 ].w + in.z * r[ 2 ].w + in.w * r[ 3 ].w;
        return out;
    }

    // Each output corner depends only on the same input corner, so out may be points.
    Vector3* transformBoxCorners( Vector3 out[ 8 ], const Matrix43& m, const Vector3 points[ 8 ] )
    {
        for( int i = 0; i < 8; ++i )
        {
            transformPoint( out[ i ], m, points[ i ] );
        }
        return out;
    }

    BoxCorners& transformBoxCornersInPlace( BoxCorners& corners, const Matrix43& m )
    {
        transformBoxCorners( corners.corners, m, corners.corners );
        return corners;
    }

    // Rows are the images of the x, y and z axes under q; the formula holds for a unit quaternion
    // and q is not normalized here. Example: 90 degrees about y, q = (0, 0.7071, 0, 0.7071), gives
    // row 0 = (0, 0, -1), sending x to -z.
    void computeRotationRows( Vector3 rows[ 3 ], const Quaternion& q )
    {
        const float x = q.x, y = q.y, z = q.z, w = q.w;
        setXyz( rows[ 0 ], 1.0f - 2.0f * ( y * y + z * z ), 2.0f * ( x * y + w * z ), 2.0f * ( x * z - w * y ) );
        setXyz( rows[ 1 ], 2.0f * ( x * y - w * z ), 1.0f - 2.0f * ( x * x + z * z ), 2.0f * ( y * z + w * x ) );
        setXyz( rows[ 2 ], 2.0f * ( x * z + w * y ), 2.0f * ( y * z - w * x ), 1.0f - 2.0f * ( x * x + y * y ) );
    }

    // Row i of the rotation is scaled by the i-th scale component, so points are scaled along
    // local axes, then rotated, then translated. Scale and translation are copied first because
    // they may lie inside out, which computeRotationRows overwrites.
    void composeTransform( Matrix43& out, const Quaternion& rotation, const Vector3& scale,
                           const Vector3& translation )
    {
        const Vector3 scaleCopy = scale;
        const Vector3 translationCopy = translation;
        computeRotationRows( out.rows, rotation );
        scaleXyz( out.rows[ 0 ], scaleCopy.x );
        scaleXyz( out.rows[ 1 ], scaleCopy.y );
        scaleXyz( out.rows[ 2 ], scaleCopy.z );
        out.rows[ 3 ] = translationCopy;
    }

    // The sixteen values are read column by column: m0 to m3 form column 0, so a translation
    // stored in this order comes from m3, m7 and m11 into row 3.
    Matrix44& makeMatrix44FromColumns( Matrix44& out, float m0, float m1, float m2, float m3, float m4, float m5,
                                       float m6, float m7, float m8, float m9, float m10, float m11, float m12,
                                       float m13, float m14, float m15 )
    {
        out.rows[ 0 ] = Vector4{ m0, m4, m8, m12 };
        out.rows[ 1 ] = Vector4{ m1, m5, m9, m13 };
        out.rows[ 2 ] = Vector4{ m2, m6, m10, m14 };
        out.rows[ 3 ] = Vector4{ m3, m7, m11, m15 };
        return out;
    }

    Matrix44& makeScaleMatrix44( Matrix44& out, float scale )
    {
        return makeScaleMatrix44( out, scale, scale, scale );
    }

    // Diagonal scale with w = 1, so row 3 adds no translation.
    Matrix44& makeScaleMatrix44( Matrix44& out, float scaleX, float scaleY, float scaleZ )
    {
        out.rows[ 0 ] = Vector4{ scaleX, 0.0f, 0.0f, 0.0f };
        out.rows[ 1 ] = Vector4{ 0.0f, scaleY, 0.0f, 0.0f };
        out.rows[ 2 ] = Vector4{ 0.0f, 0.0f, scaleZ, 0.0f };
        out.rows[ 3 ] = Vector4{ 0.0f, 0.0f, 0.0f, 1.0f };
        return out;
    }

    Matrix44& makeScaleMatrix44( Matrix44& out, const Vector3& scale )
    {
        return makeScaleMatrix44( out, scale.x, scale.y, scale.z );
    }

    Matrix33& makeScaleMatrix33( Matrix33& out, float scale )
    {
        return makeScaleMatrix33( out, scale, scale, scale );
    }

    // Only x, y and z of each row are set.
    Matrix33& makeScaleMatrix33( Matrix33& out, float scaleX, float scaleY, float scaleZ )
    {
        setXyz( out.rows[ 0 ], scaleX, 0.0f, 0.0f );
        setXyz( out.rows[ 1 ], 0.0f, scaleY, 0.0f );
        setXyz( out.rows[ 2 ], 0.0f, 0.0f, scaleZ );
        return out;
    }

    Matrix33& makeScaleMatrix33( Matrix33& out, const Vector3& scale )
    {
        return makeScaleMatrix33( out, scale.x, scale.y, scale.z );
    }

    // The translation is copied first in case it lies inside out.
    Matrix44& makeTranslationMatrix44( Matrix44& out, const Vector3& translation )
    {
        const Vector3 t = translation;
        out.rows[ 0 ] = Vector4{ 1.0f, 0.0f, 0.0f, 0.0f };
        out.rows[ 1 ] = Vector4{ 0.0f, 1.0f, 0.0f, 0.0f };
        out.rows[ 2 ] = Vector4{ 0.0f, 0.0f, 1.0f, 0.0f };
        out.rows[ 3 ] = Vector4{ t.x, t.y, t.z, 1.0f };
        return out;
    }

    // The input is copied first, so storage overlapping out is read whole before any write; rows 0
    // to 2 get w = 0 and row 3 keeps the translation with w = 1.
    Matrix44& toMatrix44( Matrix44& out, const Matrix43& m )
    {
        const Matrix43 in = m;
        for( int row = 0; row < 4; ++row )
        {
            out.rows[ row ] = Vector4{ in.rows[ row ].x, in.rows[ row ].y, in.rows[ row ].z, row == 3 ? 1.0f : 0.0f };
        }
        return out;
    }

    // No translation: row 3 becomes (0, 0, 0, 1).
    Matrix44& toMatrix44( Matrix44& out, const Matrix33& m )
    {
        const Matrix33 in = m;
        for( int row = 0; row < 3; ++row )
        {
            out.rows[ row ] = Vector4{ in.rows[ row ].x, in.rows[ row ].y, in.rows[ row ].z, 0.0f };
        }
        out.rows[ 3 ] = Vector4{ 0.0f, 0.0f, 0.0f, 1.0f };
        return out;
    }

    // Row r of the result is column r of the 4x3 matrix, so the translation moves to the w column
    // (the column-vector layout); for translation (5, 6, 7) the w entries of rows 0 to 2 are 5, 6
    // and 7.
    Matrix44& toTransposedMatrix44( Matrix44& out, const Matrix43& m )
    {
        const Matrix43 in = m;
        for( int row = 0; row < 3; ++row )
        {
            out.rows[ row ] = Vector4{ get( in.rows[ 0 ], row ), get( in.rows[ 1 ], row ), get( in.rows[ 2 ], row ),
                                       get( in.rows[ 3 ], row ) };
        }
        out.rows[ 3 ] = Vector4{ 0.0f, 0.0f, 0.0f, 1.0f };
        return out;
    }

    // Reads from a copy, so out may be m; transposeMatrix44InPlace relies on this.
    Matrix44& transposeMatrix44( Matrix44& out, const Matrix44& m )
    {
        const Matrix44 in = m;
        for( int row = 0; row < 4; ++row )
        {
            for( int column = 0; column < 4; ++column )
            {
                at( out.rows[ row ], column ) = get( in.rows[ column ], row );
            }
        }
        return out;
    }

    Matrix44& transposeMatrix44InPlace( Matrix44& m )
    {
        return transposeMatrix44( m, m );
    }

    // Computes [a 0; 0 1] times b: rows 0 to 2 mix b's first three rows, including their w
    // entries, and b's row 3 is kept, so a applies before b. Both inputs are copied, so out may be
    // b.
    void multiplyMatrix33ByMatrix44( const Matrix33& a, Matrix44& out, const Matrix44& b )
    {
        const Matrix33 left = a;
        const Matrix44 right = b;
        for( int row = 0; row < 3; ++row )
        {
            const float k0 = left.rows[ row ].x, k1 = left.rows[ row ].y, k2 = left.rows[ row ].z;
            for( int column = 0; column < 4; ++column )
            {
                at( out.rows[ row ], column ) = k0 * get( right.rows[ 0 ], column ) +
                                                k1 * get( right.rows[ 1 ], column ) +
                                                k2 * get( right.rows[ 2 ], column );
            }
        }
        out.rows[ 3 ] = right.rows[ 3 ];
    }

    void multiplyMatrix33ByMatrix44InPlace( const Matrix33& a, Matrix44& m )
    {
        const Matrix44 temporary = m;
        multiplyMatrix33ByMatrix44( a, m, temporary );
    }

    namespace
    {
        // Gram-Schmidt over rows 0 to 2: r0 is normalized, r1 loses its r0 part and is normalized,
        // r2 loses its r0 and r1 parts and is normalized. r2 keeps the sign of its component along
        // r0 x r1, so the handedness of the input is kept. A zero-length or dependent row divides
        // by zero and gives non-finite values.
        void orthonormalizeRows( Vector3* r )
        {
            scaleXyz( r[ 0 ], 1.0f / std::sqrt( dot( r[ 0 ], r[ 0 ] ) ) );

            const float d10 = dot( r[ 1 ], r[ 0 ] );
            setXyz( r[ 1 ], r[ 1 ].x - d10 * r[ 0 ].x, r[ 1 ].y - d10 * r[ 0 ].y, r[ 1 ].z - d10 * r[ 0 ].z );
            scaleXyz( r[ 1 ], 1.0f / std::sqrt( dot( r[ 1 ], r[ 1 ] ) ) );

            // Both projections are measured on the incoming r2, then removed one after the other.
            const float d20 = dot( r[ 2 ], r[ 0 ] );
            const float d21 = dot( r[ 2 ], r[ 1 ] );
            setXyz( r[ 2 ], r[ 2 ].x - d20 * r[ 0 ].x, r[ 2 ].y - d20 * r[ 0 ].y, r[ 2 ].z - d20 * r[ 0 ].z );
            setXyz( r[ 2 ], r[ 2 ].x - d21 * r[ 1 ].x, r[ 2 ].y - d21 * r[ 1 ].y, r[ 2 ].z - d21 * r[ 1 ].z );
            scaleXyz( r[ 2 ], 1.0f / std::sqrt( dot( r[ 2 ], r[ 2 ] ) ) );
        }
    }

    Matrix33& orthonormalizeMatrix33( Matrix33& m )
    {
        orthonormalizeRows( m.rows );
        return m;
    }

    // Only rows 0 to 2 change; the translation in row 3 is left as it is.
    Matrix43& orthonormalizeMatrix33( Matrix43& m )
    {
        orthonormalizeRows( m.rows );
        return m;
    }

    // The test |determinant| <= 1e-20 comes from isNearlyEqual with that tolerance. m is read
    // whole by computeUnscaledAffineInverse before out is written, so out may be m.
    bool invertMatrix43( Matrix43& out, const Matrix43& m )
    {
        UnscaledAffineInverse inverse = computeUnscaledAffineInverse( m.rows );
        if( isNearlyEqual( inverse.determinant, 0.0f, 1e-20f ) )
        {
            // The output stays as it was: a half-computed inverse must never reach a caller as a matrix.
            traceVerbose( "[math] Unable to invert matrix:\nrot.x: %k\nrot.y: %k\nrot.z: %k\npos:  %k\n", m.rows[ 0 ],
                          m.rows[ 1 ], m.rows[ 2 ], m.rows[ 3 ], inverse.determinant );
            return false;
        }
        scaleUnscaledAffineInverse( inverse );
        for( int row = 0; row < 4; ++row )
        {
            setXyz( out.rows[ row ], inverse.rows[ row ][ 0 ], inverse.rows[ row ][ 1 ], inverse.rows[ row ][ 2 ] );
        }
        return true;
    }

    // m is replaced only when the inverse succeeds.
    bool invertTransformInPlace( Matrix43& m )
    {
        Matrix43 temporary = m;
        if( !invertMatrix43( temporary, m ) )
        {
            return false;
        }
        m = temporary;
        return true;
    }

    // No determinant test: a singular matrix gives non-finite entries. The input's w column is
    // ignored, so it must be in affine form.
    Matrix44& invertAffineMatrix44( Matrix44& out, const Matrix44& m )
    {
        return writeAffineInverse44( out, computeUnscaledAffineInverse( m.rows ) );
    }

    Matrix44& invertAffineMatrix44( Matrix44& out, const Matrix43& m )
    {
        return writeAffineInverse44( out, computeUnscaledAffineInverse( m.rows ) );
    }

    // Correct in place because the whole inverse is computed from m before out is written.
    Matrix44& invertAffineMatrix44InPlace( Matrix44& m )
    {
        return invertAffineMatrix44( m, m );
    }

    // Valid only when rows 0 to 2 are orthonormal: the rotation is transposed and row 3 becomes
    // -dot( t, row j ) for each j, the translation of (p' - t)R^T. Example: identity rotation with
    // translation (1, 2, 3) gives (-1, -2, -3). The input is copied, so out may be m.
    void invertOrthonormalTransform( Matrix43& out, const Matrix43& m )
    {
        const Matrix43 in = m;
        for( int row = 0; row < 3; ++row )
        {
            setXyz( out.rows[ row ], get( in.rows[ 0 ], row ), get( in.rows[ 1 ], row ), get( in.rows[ 2 ], row ) );
        }
        setXyz( out.rows[ 3 ], -dot( in.rows[ 3 ], in.rows[ 0 ] ), -dot( in.rows[ 3 ], in.rows[ 1 ] ),
                -dot( in.rows[ 3 ], in.rows[ 2 ] ) );
    }

    void invertOrthonormalTransformInPlace( Matrix43& m )
    {
        invertOrthonormalTransform( m, m );
    }

    // General 4x4 inverse: cofactors from 2x2 minors, determinant expanded along row 0, then the
    // transposed cofactors divided by it. Example: diag(2, 2, 2, 2) gives cofactor(0, 0) = 2 * 4 =
    // 8, determinant 16 and entry 0.5. out is written only after all cofactors exist, so out may
    // be m.
    bool invertMatrix44( Matrix44& out, const Matrix44& m )
    {
        float a[ 4 ][ 4 ];
        for( int row = 0; row < 4; ++row )
        {
            for( int column = 0; column < 4; ++column )
            {
                a[ row ][ column ] = get( m.rows[ row ], column );
            }
        }

        // 2x2 minors of the lower two rows (for the cofactors of rows 0 and 1) and of the upper two rows (for the
        // cofactors of rows 2 and 3); minor[ i ][ j ] uses columns i and j.
        float lower[ 4 ][ 4 ] = {};
        // Only entries with i < j are filled; c[] below is ascending, so only those are ever read.
        float upper[ 4 ][ 4 ] = {};
        for( int i = 0; i < 4; ++i )
        {
            for( int j = i + 1; j < 4; ++j )
            {
                lower[ i ][ j ] = determinant2( a[ 2 ][ i ], a[ 2 ][ j ], a[ 3 ][ i ], a[ 3 ][ j ] );
                upper[ i ][ j ] = determinant2( a[ 0 ][ i ], a[ 0 ][ j ], a[ 1 ][ i ], a[ 1 ][ j ] );
            }
        }

        // Cofactor of entry (row, column): the 3x3 determinant without that row and column, expanded along the
        // remaining row of the same pair, with the checkerboard sign.
        float cofactor[ 4 ][ 4 ];
        for( int row = 0; row < 4; ++row )
        {
            const int other = row ^ 1;  // the other row of the same pair
            // Rows 0 and 1 expand with the minors of rows 2 and 3; rows 2 and 3 with those of rows
            // 0 and 1.
            const float( *minors )[ 4 ] = row < 2 ? lower : upper;
            for( int column = 0; column < 4; ++column )
            {
                // The three columns other than column, in ascending order.
                int c[ 3 ];
                int count = 0;
                for( int k = 0; k < 4; ++k )
                {
                    if( k != column )
                    {
                        c[ count++ ] = k;
                    }
                }
                const float value = a[ other ][ c[ 0 ] ] * minors[ c[ 1 ] ][ c[ 2 ] ] -
                                    a[ other ][ c[ 1 ] ] * minors[ c[ 0 ] ][ c[ 2 ] ] +
                                    a[ other ][ c[ 2 ] ] * minors[ c[ 0 ] ][ c[ 1 ] ];
                // The expansion row reaches the top of the remaining three by an even permutation in every case,
                // so only the checkerboard sign applies.
                cofactor[ row ][ column ] = ( ( row + column ) & 1 ) != 0 ? -value : value;
            }
        }

        const float determinant = a[ 0 ][ 0 ] * cofactor[ 0 ][ 0 ] + a[ 0 ][ 1 ] * cofactor[ 0 ][ 1 ] +
                                  a[ 0 ][ 2 ] * cofactor[ 0 ][ 2 ] + a[ 0 ][ 3 ] * cofactor[ 0 ][ 3 ];
        // An absolute threshold of 1e-24; on failure out is left untouched.
        if( std::fabs( determinant ) < 1e-24f )
        {
            return false;
        }
        const float factor = 1.0f / determinant;
        for( int row = 0; row < 4; ++row )
        {
            for( int column = 0; column < 4; ++column )
            {
                // Reading cofactor transposed yields the adjugate.
                at( out.rows[ row ], column ) = cofactor[ column ][ row ] * factor;
            }
        }
        return true;
    }

    // Extends m with the column (0, 0, 0, 1) and runs the general inverse, so the 1e-24 test
    // applies rather than the 1e-20 test of invertMatrix43.
    bool invertMatrix43ToMatrix44( Matrix44& out, const Matrix43& m )
    {
        Matrix44 extended;
        toMatrix44( extended, m );
        return invertMatrix44( out, extended );
    }

    // Correct in place because out is written only after the cofactors are computed from m.
    bool invertMatrix44InPlace( Matrix44& m )
    {
        return invertMatrix44( m, m );
    }

    namespace
    {
        // x, y and z of every vector, stopping at the first difference.
        bool areNearlyEqualVectors( const Vector3* pA, const Vector3* pB, int count, float tolerance )
        {
            // Compares x, y and z only; the fourth float of each vector is ignored.
            for( int i = 0; i < count; ++i )
            {
                for( int axis = 0; axis < 3; ++axis )
                {
                    if( !isNearlyEqual( get( pA[ i ], axis ), get( pB[ i ], axis ), tolerance ) )
                    {
                        return false;
                    }
                }
            }
            return true;
        }
    }

    // Each component uses the relative test of isNearlyEqual.
    bool isNearlyEqualMatrix33( const Matrix33& a, const Matrix33& b, float tolerance )
    {
        return areNearlyEqualVectors( a.rows, b.rows, 3, tolerance );
    }

    // Applies a, then b: every row of a goes through b's 3x3 part, and only row 3 also gains b's
    // translation. Example: a translating by (1, 0, 0) and b scaling by 2 give translation (2, 0,
    // 0). Both inputs are copied, so out may be either.
    void multiplyTransforms( Matrix43& out, const Matrix43& a, const Matrix43& b )
    {
        const Matrix43 first = a;
        const Matrix43 second = b;
        for( int row = 0; row < 4; ++row )
        {
            const Vector3& r = first.rows[ row ];
            Vector3& o = out.rows[ row ];
            o.x = r.x * second.rows[ 0 ].x + r.y * second.rows[ 1 ].x + r.z * second.rows[ 2 ].x;
            o.y = r.x * second.rows[ 0 ].y + r.y * second.rows[ 1 ].y + r.z * second.rows[ 2 ].y;
            o.z = r.x * second.rows[ 0 ].z + r.y * second.rows[ 1 ].z + r.z * second.rows[ 2 ].z;
            if( row == 3 )
            {
                o.x += second.rows[ 3 ].x;
                o.y += second.rows[ 3 ].y;
                o.z += second.rows[ 3 ].z;
            }
        }
    }

    // All four rows are compared, translation included.
    bool isNearlyEqualMatrix43( const Matrix43& a, const Matrix43& b, float tolerance )
    {
        return areNearlyEqualVectors( a.rows, b.rows, 4, tolerance );
    }

    bool operator==( const BoxCorners& a, const BoxCorners& b )
    {
        // The tolerance is relative: at magnitude 1000, components may differ by about 1.2e-4 and
        // still count as equal.
        return areNearlyEqualVectors( a.corners, b.corners, 8, FloatEpsilon );
    }

    bool operator!=( const BoxCorners& a, const BoxCorners& b )
    {
        // The exact negation of the tolerant ==.
        return !( a == b );
    }
}
