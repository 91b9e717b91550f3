/*
 * Tests the matrix routines of the math library against hand-built cases and double-precision
 * references. Matrices use row vectors: a point is multiplied by rows 0 to 2, and row 3 is added
 * as the translation. Helpers in the anonymous namespace build Matrix43 values from rows, read any
 * entry as a double and form affine products. randomTransform draws a rotation, a scale and a
 * translation from a seeded test::Random, so every run repeats. The tests cover composition,
 * matrix builders, transposes, the inverse routines with their determinant cut-offs and failure
 * behavior, tracing, tolerant comparison, and that the fourth float of each Vector3 is left alone.
 */
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"

#include "base/sources/global/trace.h"
#include "math_test_helpers.h"

#include <cstring>
#include <string>

namespace quor
{
    using test::marked;
    using test::vec;

    namespace
    {
        // Rows 0 to 2 are the linear part, and row 3 is the translation.
        Matrix43 makeMatrix43( const Vector3& r0, const Vector3& r1, const Vector3& r2, const Vector3& r3 )
        {
            return Matrix43{ { r0, r1, r2, r3 } };
        }

        Matrix43 identityWithTranslation( const Vector3& translation )
        {
            return makeMatrix43( vec( 1, 0, 0 ), vec( 0, 1, 0 ), vec( 0, 0, 1 ), translation );
        }

        // Any column other than 0 or 1 reads z, so only columns 0 to 2 have meaning.
        double entry( const Matrix43& m, int row, int column )
        {
            const Vector3& r = m.rows[ row ];
            return column == 0 ? r.x : ( column == 1 ? r.y : r.z );
        }

        // Any column other than 0, 1 or 2 reads w.
        double entry( const Matrix44& m, int row, int column )
        {
            const Vector4& r = m.rows[ row ];
            return column == 0 ? r.x : ( column == 1 ? r.y : ( column == 2 ? r.z : r.w ) );
        }

        // The affine product a x b (apply a, then b) in double precision, as a 4x4 with w column (0, 0, 0, 1).
        void multiplyAffine( double out[ 4 ][ 4 ], const Matrix43& a, const Matrix43& b )
        {
            for( int row = 0; row < 4; ++row )
            {
                for( int column = 0; column < 3; ++column )
                {
                    // Only row 3 of a carries a translation. It goes through b's linear part, and
                    // then b's own translation is added. Rows 0 to 2 of a are directions and get
                    // no translation. For example, if a only translates by (1,0,0) and b is the
                    // identity with translation (0,2,0), row 3 becomes (1,2,0).
                    double sum = row == 3 ? entry( b, 3, column ) : 0.0;
                    for( int k = 0; k < 3; ++k )
                    {
                        sum += entry( a, row, k ) * entry( b, k, column );
                    }
                    out[ row ][ column ] = sum;
                }
                // The w column is filled as for an affine 4x4, so expectIdentity can check the
                // full square.
                out[ row ][ 3 ] = row == 3 ? 1.0 : 0.0;
            }
        }

        void expectIdentity( const double m[ 4 ][ 4 ], double tolerance )
        {
            for( int row = 0; row < 4; ++row )
            {
                for( int column = 0; column < 4; ++column )
                {
                    // The streamed row and column name the entry that failed.
                    EXPECT_NEAR( row == column ? 1.0 : 0.0, m[ row ][ column ], tolerance ) << row << "," << column;
                }
            }
        }

        // Scales stay between 0.2 and 5, so every drawn transform is far from singular.
        Matrix43 randomTransform( test::Random& random )
        {
            Matrix43 m;
            const Vector3 scale = vec( random.uniform( 0.2f, 5.0f ), random.uniform( 0.2f, 5.0f ),
                                       random.uniform( 0.2f, 5.0f ) );
            composeTransform( m, random.unitQuaternion(), scale, random.vector( -100.0f, 100.0f ) );
            return m;
        }
    }

    TEST( MathTypes, FourthFloatIsNeverWrittenByTransforms )
    {
        const Matrix43 m = identityWithTranslation( vec( 1, 2, 3 ) );
        // Every float starts as Marker. After each call only the fourth float should still hold
        // it.
        Vector3 out = marked();
        transformPoint( out, m, vec( 4, 5, 6 ) );
        EXPECT_EQ( test::Marker, out.unused );
        transformDirection( out, m, vec( 4, 5, 6 ) );
        EXPECT_EQ( test::Marker, out.unused );

        Matrix43 composed;
        for( Vector3& row : composed.rows )
        {
            row = marked();
        }
        // The translation's fourth float is 42 instead of Marker. This tells a whole-row copy
        // apart from writes to single components.
        composeTransform( composed, Quaternion{ 0, 0, 0, 1 }, vec( 1, 1, 1 ), Vector3{ 7, 8, 9, 42.0f } );
        EXPECT_EQ( test::Marker, composed.rows[ 0 ].unused );
        EXPECT_EQ( test::Marker, composed.rows[ 2 ].unused );
        // The translation row is a whole 16-byte copy.
        EXPECT_EQ( 42.0f, composed.rows[ 3 ].unused );
    }

    TEST( MathTypes, IsNearlyEqualIsRelativeAboveOneAndAbsoluteBelow )
    {
        // Floats one ulp apart near 1000 compare equal. 1000.001 is about 16 ulps away, because
        // the float step at 1000 is about 6.1e-5, so it fails.
        EXPECT_TRUE( isNearlyEqual( 1000.0f, std::nextafter( 1000.0f, 2000.0f ), FloatEpsilon ) );
        EXPECT_FALSE( isNearlyEqual( 1000.0f, 1000.001f, FloatEpsilon ) );
        // Near zero the tolerance is absolute and inclusive: 1e-20 passes, and 2e-20 does not.
        EXPECT_TRUE( isNearlyEqual( 1e-21f, 0.0f, 1e-20f ) );
        EXPECT_TRUE( isNearlyEqual( 1e-20f, 0.0f, 1e-20f ) );
        EXPECT_FALSE( isNearlyEqual( 2e-20f, 0.0f, 1e-20f ) );
        // NaN is unequal even to itself, whatever the tolerance.
        EXPECT_FALSE( isNearlyEqual( NAN, NAN, 1.0f ) );
    }

    TEST( Transform, PointAndDirectionWithTranslation )
    {
        const Matrix43 m = identityWithTranslation( vec( 1, 2, 3 ) );
        Vector3 out;
        // A zero tolerance works here because an identity linear part adds no rounding. The
        // direction case ignores the translation in row 3.
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 2.0f, 3.0f, transformPoint( out, m, vec( 0, 0, 0 ) ), 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, transformDirection( out, m, vec( 1, 0, 0 ) ), 0.0f );
    }

    TEST( Transform, PointMatchesDoubleReferenceAndMayAliasItsInput )
    {
        test::Random random( 11u );
        for( int i = 0; i < 200; ++i )
        {
            const Matrix43 m = randomTransform( random );
            Vector3 p = random.vector( -50.0f, 50.0f );
            double expected[ 3 ];
            for( int column = 0; column < 3; ++column )
            {
                // The reference is computed before the call, because the call overwrites p.
                expected[ column ] = p.x * entry( m, 0, column ) + p.y * entry( m, 1, column ) +
                                     p.z * entry( m, 2, column ) + entry( m, 3, column );
            }
            // Output and input are the same object.
            transformPoint( p, m, p );
            // A tolerance of 1e-3 covers float rounding on results whose magnitude reaches several
            // hundred.
            QUOR_EXPECT_VECTOR_NEAR( expected[ 0 ], expected[ 1 ], expected[ 2 ], p, 1e-3 );
        }
    }

    TEST( Transform, BoxCornersInPlaceAndIntoAnArray )
    {
        const Matrix43 m = identityWithTranslation( vec( 10, 0, -1 ) );
        BoxCorners corners;
        for( int i = 0; i < 8; ++i )
        {
            corners.corners[ i ] = vec( float( i ), float( 2 * i ), 0.0f );
        }
        Vector3 moved[ 8 ];
        // The array form runs first, because the in-place form overwrites corners, which is its
        // input.
        transformBoxCorners( moved, m, corners.corners );
        transformBoxCornersInPlace( corners, m );
        for( int i = 0; i < 8; ++i )
        {
            QUOR_EXPECT_VECTOR_NEAR( float( i ) + 10.0f, float( 2 * i ), -1.0f, corners.corners[ i ], 0.0f );
            QUOR_EXPECT_VECTOR_NEAR( float( i ) + 10.0f, float( 2 * i ), -1.0f, moved[ i ], 0.0f );
        }
    }

    TEST( Transform, Vector4UsesAllFourRows )
    {
        Matrix44 m;
        makeMatrix44FromColumns( m, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 );
        Vector4 out;
        transformVector4( out, m, Vector4{ 1, 1, 1, 1 } );
        // Row i holds arguments i, i + 4, i + 8, i + 12; the sum of the rows is the sum of each column.
        EXPECT_EQ( 10.0f, out.x );
        // This is the second column: 5 + 6 + 7 + 8 = 26.
        EXPECT_EQ( 26.0f, out.y );
        EXPECT_EQ( 42.0f, out.z );
        EXPECT_EQ( 58.0f, out.w );
    }

    TEST( Compose, ScaleActsAlongTheObjectAxes )
    {
        Matrix43 m;
        // With the identity rotation, each scale factor sits alone on the diagonal of its own row.
        composeTransform( m, Quaternion{ 0, 0, 0, 1 }, vec( 2, 3, 4 ), vec( 5, 6, 7 ) );
        QUOR_EXPECT_VECTOR_NEAR( 2.0f, 0.0f, 0.0f, m.rows[ 0 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 3.0f, 0.0f, m.rows[ 1 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 4.0f, m.rows[ 2 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 5.0f, 6.0f, 7.0f, m.rows[ 3 ], 0.0f );
    }

    TEST( Compose, QuarterTurnAboutYTurnsForwardToPlusX )
    {
        Matrix43 m;
        // 0.7071068 is about sin and cos of 45 degrees, the half-angle of a 90-degree turn about
        // y. The object's z row maps to +x and its x row maps to -z.
        composeTransform( m, Quaternion{ 0, 0.7071068f, 0, 0.7071068f }, vec( 1, 1, 1 ), vec( 0, 0, 0 ) );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, m.rows[ 2 ], 1e-6 );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, -1.0f, m.rows[ 0 ], 1e-6 );
    }

    TEST( Compose, RowsAreOrthogonalWithTheGivenLengths )
    {
        test::Random random( 3u );
        for( int i = 0; i < 100; ++i )
        {
            const Vector3 scale = random.vector( 0.5f, 3.0f );
            Matrix43 m;
            composeTransform( m, random.unitQuaternion(), scale, vec( 0, 0, 0 ) );
            // Each row is expected to be a rotated unit axis times its scale factor. That gives
            // these lengths and right angles between the rows.
            const test::D3 r0 = test::toD3( m.rows[ 0 ] ), r1 = test::toD3( m.rows[ 1 ] ), r2 = test::toD3( m.rows[ 2 ] );
            EXPECT_NEAR( scale.x, test::length( r0 ), 1e-5 );
            EXPECT_NEAR( scale.y, test::length( r1 ), 1e-5 );
            EXPECT_NEAR( scale.z, test::length( r2 ), 1e-5 );
            EXPECT_NEAR( 0.0, test::dot( r0, r1 ), 1e-5 );
            EXPECT_NEAR( 0.0, test::dot( r1, r2 ), 1e-5 );
            // Right-handed: r0 x r1 points along r2.
            EXPECT_GT( test::dot( test::cross( r0, r1 ), r2 ), 0.0 );
        }
    }

    TEST( BuildMatrix, FromColumnsScaleAndTranslation )
    {
        Matrix44 m;
        makeMatrix44FromColumns( m, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 );
        for( int k = 0; k < 16; ++k )
        {
            // Argument k lands at row k % 4 and column k / 4. For example, argument 6 goes to row
            // 2, column 1.
            EXPECT_EQ( double( k ), entry( m, k % 4, k / 4 ) ) << k;
        }

        makeScaleMatrix44( m, 2.0f, 3.0f, 4.0f );
        for( int row = 0; row < 4; ++row )
        {
            for( int column = 0; column < 4; ++column )
            {
                // The w diagonal entry stays 1.
                const double diagonal[ 4 ] = { 2, 3, 4, 1 };
                EXPECT_EQ( row == column ? diagonal[ row ] : 0.0, entry( m, row, column ) );
            }
        }

        // The translation goes in row 3, and the w column stays 0 for rows 0 to 2.
        makeTranslationMatrix44( m, vec( 7, 8, 9 ) );
        EXPECT_EQ( 7.0, entry( m, 3, 0 ) );
        EXPECT_EQ( 9.0, entry( m, 3, 2 ) );
        EXPECT_EQ( 1.0, entry( m, 3, 3 ) );
        EXPECT_EQ( 0.0, entry( m, 0, 3 ) );

        Matrix33 s;
        for( Vector3& row : s.rows )
        {
            row = marked();
        }
        // Row 1's fourth float must still be Marker, because only x, y and z are written.
        makeScaleMatrix33( s, vec( 5, 6, 7 ) );
        QUOR_EXPECT_VECTOR_NEAR( 5.0f, 0.0f, 0.0f, s.rows[ 0 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 7.0f, s.rows[ 2 ], 0.0f );
        EXPECT_EQ( test::Marker, s.rows[ 1 ].unused );
    }

    TEST( BuildMatrix, TransposedMatrixTransformsColumnVectors )
    {
        test::Random random( 5u );
        const Matrix43 m = randomTransform( random );
        Matrix44 columns;
        // The transpose is a column-vector matrix, with the translation in column 3.
        toTransposedMatrix44( columns, m );
        const Vector3 p = vec( 1.5f, -2.0f, 3.25f );
        Vector3 expected;
        transformPoint( expected, m, p );
        for( int row = 0; row < 3; ++row )
        {
            // This is the column-vector product M * p with an implied w of 1.
            const double value = entry( columns, row, 0 ) * p.x + entry( columns, row, 1 ) * p.y +
                                 entry( columns, row, 2 ) * p.z + entry( columns, row, 3 );
            EXPECT_NEAR( row == 0 ? expected.x : ( row == 1 ? expected.y : expected.z ), value, 1e-3 );
        }
        EXPECT_EQ( 1.0, entry( columns, 3, 3 ) );

        Matrix44 fromRows;
        toMatrix44( fromRows, m );
        // Transposing the plain 4x4 form must match toTransposedMatrix44 exactly, entry for entry.
        transposeMatrix44InPlace( fromRows );
        for( int row = 0; row < 4; ++row )
        {
            for( int column = 0; column < 4; ++column )
            {
                EXPECT_EQ( entry( columns, row, column ), entry( fromRows, row, column ) );
            }
        }
    }

    TEST( BuildMatrix, Matrix33TimesMatrix44MatchesReference )
    {
        test::Random random( 7u );
        Matrix33 a;
        for( Vector3& row : a.rows )
        {
            row = random.vector( -2.0f, 2.0f );
        }
        Matrix44 b;
        for( Vector4& row : b.rows )
        {
            row = Vector4{ random.uniform( -2, 2 ), random.uniform( -2, 2 ), random.uniform( -2, 2 ), random.uniform( -2, 2 ) };
        }
        // The work starts from a copy, because the call overwrites its second argument.
        Matrix44 product = b;
        multiplyMatrix33ByMatrix44InPlace( a, product );
        for( int row = 0; row < 4; ++row )
        {
            for( int column = 0; column < 4; ++column )
            {
                double expected = 0.0;
                // a acts as a 4x4 whose row 3 is (0,0,0,1). Rows 0 to 2 of the product mix the
                // first three rows of b, and row 3 copies b's row 3 unchanged.
                if( row == 3 )
                {
                    expected = entry( b, 3, column );
                }
                else
                {
                    const Vector3& r = a.rows[ row ];
                    expected = r.x * entry( b, 0, column ) + r.y * entry( b, 1, column ) + r.z * entry( b, 2, column );
                }
                EXPECT_NEAR( expected, entry( product, row, column ), 1e-5 );
            }
        }
    }

    TEST( BuildMatrix, OrthonormalizeGivesAnOrthonormalBasisKeepingTheFirstDirection )
    {
        test::Random random( 13u );
        for( int i = 0; i < 100; ++i )
        {
            Matrix33 m;
            for( Vector3& row : m.rows )
            {
                row = random.vector( -3.0f, 3.0f );
            }
            const test::D3 first = test::toD3( m.rows[ 0 ] );
            orthonormalizeMatrix33( m );
            const test::D3 r0 = test::toD3( m.rows[ 0 ] ), r1 = test::toD3( m.rows[ 1 ] ), r2 = test::toD3( m.rows[ 2 ] );
            EXPECT_NEAR( 1.0, test::length( r0 ), 1e-5 );
            EXPECT_NEAR( 1.0, test::length( r1 ), 1e-5 );
            EXPECT_NEAR( 1.0, test::length( r2 ), 1e-5 );
            EXPECT_NEAR( 0.0, test::dot( r0, r1 ), 1e-4 );
            EXPECT_NEAR( 0.0, test::dot( r0, r2 ), 1e-4 );
            EXPECT_NEAR( 0.0, test::dot( r1, r2 ), 1e-4 );
            // dot(first, r0) equals the length of first only if r0 is first's direction
            // normalized. A flipped r0 would give the negative length.
            EXPECT_NEAR( test::length( first ), test::dot( first, r0 ), 1e-4 );
        }
    }

    TEST( Invert, TimesItsInverseIsIdentity )
    {
        test::Random random( 17u );
        for( int i = 0; i < 300; ++i )
        {
            const Matrix43 m = randomTransform( random );
            Matrix43 inverse;
            // ASSERT ends the test on failure, so multiplyAffine never reads an unset inverse.
            ASSERT_TRUE( invertMatrix43( inverse, m ) );
            double product[ 4 ][ 4 ];
            // The product is checked in both orders, because a one-sided inverse would pass only
            // one of them.
            multiplyAffine( product, m, inverse );
            // 2e-4 allows for scales down to 0.2 and translations up to 100 carried in float.
            expectIdentity( product, 2e-4 );
            multiplyAffine( product, inverse, m );
            expectIdentity( product, 2e-4 );

            Matrix44 general;
            // Two more routes must match invertMatrix43: the general inverse into a 4x4 and the
            // affine 4x4 inverse. Only the first three columns are compared, and the tolerance
            // grows with each entry's size.
            ASSERT_TRUE( invertMatrix43ToMatrix44( general, m ) );
            Matrix44 affine;
            invertAffineMatrix44( affine, m );
            for( int row = 0; row < 4; ++row )
            {
                for( int column = 0; column < 3; ++column )
                {
                    const double scale = std::fabs( entry( inverse, row, column ) ) + 1.0;
                    EXPECT_NEAR( entry( inverse, row, column ), entry( general, row, column ), 1e-5 * scale );
                    EXPECT_NEAR( entry( inverse, row, column ), entry( affine, row, column ), 1e-5 * scale );
                }
                // The affine form writes its w column as (0,0,0,1).
                EXPECT_EQ( row == 3 ? 1.0 : 0.0, entry( affine, row, 3 ) );
            }
        }
    }

    TEST( Invert, General4x4TimesItsInverseIsIdentity )
    {
        test::Random random( 19u );
        int inverted = 0;
        for( int i = 0; i < 200; ++i )
        {
            Matrix44 m;
            for( Vector4& row : m.rows )
            {
                row = Vector4{ random.uniform( -2, 2 ), random.uniform( -2, 2 ), random.uniform( -2, 2 ), random.uniform( -2, 2 ) };
            }
            Matrix44 inverse;
            // A random 4x4 can be close to singular. A refused matrix is skipped but not counted.
            if( !invertMatrix44( inverse, m ) )
            {
                continue;
            }
            ++inverted;
            // The largest inverse entry widens the tolerance, because ill-conditioned matrices
            // have large inverse entries and more rounding.
            double maxEntry = 0.0;
            for( int row = 0; row < 4; ++row )
            {
                for( int column = 0; column < 4; ++column )
                {
                    maxEntry = std::fmax( maxEntry, std::fabs( entry( inverse, row, column ) ) );
                }
            }
            for( int row = 0; row < 4; ++row )
            {
                for( int column = 0; column < 4; ++column )
                {
                    double sum = 0.0;
                    for( int k = 0; k < 4; ++k )
                    {
                        sum += entry( m, row, k ) * entry( inverse, k, column );
                    }
                    EXPECT_NEAR( row == column ? 1.0 : 0.0, sum, 1e-5 * ( 1.0 + maxEntry ) );
                }
            }
        }
        // At most 10 of the 200 random matrices may be refused.
        EXPECT_GT( inverted, 190 );
    }

    TEST( Invert, DeterminantThresholdsOfTheTwoInverses )
    {
        // det 1e-21 <= 1e-20: refused, output untouched.
        const Matrix43 tiny = makeMatrix43( vec( 1e-7f, 0, 0 ), vec( 0, 1e-7f, 0 ), vec( 0, 0, 1e-7f ), vec( 1, 2, 3 ) );
        Matrix43 out = makeMatrix43( marked(), marked(), marked(), marked() );
        EXPECT_FALSE( invertMatrix43( out, tiny ) );
        for( const Vector3& row : out.rows )
        {
            QUOR_EXPECT_VECTOR_NEAR( test::Marker, test::Marker, test::Marker, row, 0.0f );
        }

        // det 1e-9: inverts to a scale of 1000.
        const Matrix43 small = makeMatrix43( vec( 0.001f, 0, 0 ), vec( 0, 0.001f, 0 ), vec( 0, 0, 0.001f ), vec( 0, 0, 0 ) );
        // A determinant of 1e-9 is far above the 1e-20 cut-off, so this matrix inverts.
        ASSERT_TRUE( invertMatrix43( out, small ) );
        QUOR_EXPECT_VECTOR_NEAR( 1000.0f, 0.0f, 0.0f, out.rows[ 0 ], 0.01f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 1000.0f, out.rows[ 2 ], 0.01f );

        // 4x4: det 1e-25 < 1e-24 refused with the output unchanged; det 1e-21 still inverts.
        Matrix44 m44;
        // The diagonal is 1e-5, 1e-5, 1e-15 and 1, so the determinant is 1e-25.
        makeScaleMatrix44( m44, 1e-5f, 1e-5f, 1e-15f );
        Matrix44 out44;
        // The output is filled with known values, so a refused call can be shown to leave it
        // untouched.
        makeScaleMatrix44( out44, 9.0f );
        const Matrix44 before = out44;
        EXPECT_FALSE( invertMatrix44( out44, m44 ) );
        // A byte comparison shows that nothing was written, fourth floats included.
        EXPECT_EQ( 0, std::memcmp( &before, &out44, sizeof( before ) ) );
        // On failure the in-place form also leaves its argument as it was.
        EXPECT_FALSE( invertMatrix44InPlace( m44 ) );
        EXPECT_EQ( 1e-15f, m44.rows[ 2 ].z );
        // A scale of 1e-7 on all three axes with w at 1 gives a determinant of 1e-21, above the
        // 1e-24 cut-off.
        makeScaleMatrix44( m44, 1e-7f );
        EXPECT_TRUE( invertMatrix44( out44, m44 ) );
    }

    TEST( Invert, TranslationMatrixNegatesTheTranslation )
    {
        Matrix44 m;
        makeTranslationMatrix44( m, vec( 3, -4, 5 ) );
        ASSERT_TRUE( invertMatrix44InPlace( m ) );
        // The inverse of a translation by (3,-4,5) is a translation by (-3,4,-5), and its linear
        // part is still the identity.
        EXPECT_NEAR( -3.0, entry( m, 3, 0 ), 1e-6 );
        EXPECT_NEAR( 4.0, entry( m, 3, 1 ), 1e-6 );
        EXPECT_NEAR( -5.0, entry( m, 3, 2 ), 1e-6 );
        EXPECT_NEAR( 1.0, entry( m, 0, 0 ), 1e-6 );
    }

    TEST( Invert, FailedInPlaceInverseLeavesTheMatrixAsItWas )
    {
        // Row 1 is twice row 0, so the linear part is singular.
        Matrix43 m = makeMatrix43( vec( 1, 2, 3 ), vec( 2, 4, 6 ), vec( 0, 0, 1 ), vec( 9, 8, 7 ) );
        const Matrix43 before = m;
        EXPECT_FALSE( invertTransformInPlace( m ) );
        // Comparing bytes also covers the fourth floats.
        EXPECT_EQ( 0, std::memcmp( &before, &m, sizeof( m ) ) );

        Matrix43 ok = identityWithTranslation( vec( 1, 2, 3 ) );
        ASSERT_TRUE( invertTransformInPlace( ok ) );
        // With an identity linear part the inverse just negates the translation, so the result is
        // exact.
        QUOR_EXPECT_VECTOR_NEAR( -1.0f, -2.0f, -3.0f, ok.rows[ 3 ], 0.0f );
    }

    TEST( Invert, FailureIsTracedAtVerboseLevel )
    {
        const Matrix43 singular = makeMatrix43( vec( 1, 0, 0 ), vec( 0, 0, 0 ), vec( 0, 0, 1 ), vec( 1, 2, 3 ) );
        Matrix43 out;
        // The global trace level is saved and restored right after the capture, so later tests see
        // the level they started with.
        const int32_t threshold = getTraceLevel();

        testing::internal::CaptureStdout();
        // At the starting level a failed inverse prints nothing.
        EXPECT_FALSE( invertMatrix43( out, singular ) );
        EXPECT_EQ( "", testing::internal::GetCapturedStdout() );

        setTraceLevel( TraceLevel_Verbose );
        testing::internal::CaptureStdout();
        EXPECT_FALSE( invertMatrix43( out, singular ) );
        const std::string text = testing::internal::GetCapturedStdout();
        setTraceLevel( threshold );
        // The trace names the three linear rows and the translation, each with six decimals.
        EXPECT_EQ( "[math] Unable to invert matrix:\n"
                   "rot.x: (1.000000, 0.000000, 0.000000)\n"
                   "rot.y: (0.000000, 0.000000, 0.000000)\n"
                   "rot.z: (0.000000, 0.000000, 1.000000)\n"
                   "pos:  (1.000000, 2.000000, 3.000000)\n",
                   text );
    }

    TEST( Invert, OrthonormalInverseUndoesRotationAndTranslation )
    {
        Matrix33 rotation;
        // The rotation gives an orthonormal linear part, which the orthonormal inverse routines
        // take as input.
        createRotationY( rotation, 0.7f );
        const Matrix43 m = makeMatrix43( rotation.rows[ 0 ], rotation.rows[ 1 ], rotation.rows[ 2 ], vec( 1, 0, 0 ) );
        Matrix43 inverse;
        invertOrthonormalTransform( inverse, m );
        Vector3 moved;
        // The origin maps to the translation (1,0,0), and the inverse must map it back.
        transformPoint( moved, m, vec( 0, 0, 0 ) );
        Vector3 back;
        transformPoint( back, inverse, moved );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 0.0f, back, 1e-6 );

        Matrix43 inPlace = m;
        invertOrthonormalTransformInPlace( inPlace );
        // A zero tolerance requires the in-place and copying forms to give identical results.
        EXPECT_TRUE( isNearlyEqualMatrix43( inverse, inPlace, 0.0f ) );
    }

    TEST( Compare, MatricesWithinTolerance )
    {
        Matrix43 a = identityWithTranslation( vec( 100, 0, 0 ) );
        Matrix43 b = a;
        b.rows[ 3 ].x = 100.05f;
        // At 100 the difference of 0.05 is 5e-4 relative, so it is inside 0.001 and outside
        // 0.0001.
        EXPECT_TRUE( isNearlyEqualMatrix43( a, b, 0.001f ) );
        EXPECT_FALSE( isNearlyEqualMatrix43( a, b, 0.0001f ) );
        // The fourth floats take no part.
        b = a;
        b.rows[ 1 ].unused = 5.0f;
        EXPECT_TRUE( isNearlyEqualMatrix43( a, b, 0.0f ) );

        Matrix33 c;
        makeScaleMatrix33( c, 1.0f );
        Matrix33 d = c;
        d.rows[ 2 ].y = 0.01f;
        // Below one the comparison is absolute. A difference of exactly 0.01f passes at tolerance
        // 0.01 and fails at 0.001.
        EXPECT_FALSE( isNearlyEqualMatrix33( c, d, 0.001f ) );
        EXPECT_TRUE( isNearlyEqualMatrix33( c, d, 0.01f ) );
    }
}
