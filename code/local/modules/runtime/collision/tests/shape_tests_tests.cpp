#include "collision/sources/global/shape_tests.h"

#include "collision/tests/shape_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace quor::test
{
    namespace
    {

        // Random shapes around the origin.
        TestShape randomBox( Draw& d )
        {
            return aabb( d.point( 1.0f ), v3( d.uniform( -1.2f, -0.05f ), d.uniform( -1.2f, -0.05f ), d.uniform( -1.2f, -0.05f ) ),
                         v3( d.uniform( 0.05f, 1.2f ), d.uniform( 0.05f, 1.2f ), d.uniform( 0.05f, 1.2f ) ) );
        }
        TestShape randomSphere( Draw& d ) { return sphere( d.point( 1.5f ), d.uniform( 0.1f, 1.2f ) ); }
        TestShape randomCapsule( Draw& d )
        {
            return capsule( d.point( 1.5f ), d.unit(), d.uniform( 0.0f, 2.0f ), d.uniform( 0.1f, 0.8f ), d.rotation() );
        }

        // A turn that carries +x into +z.
        const Quaternion XToZ = turnAbout( v3( 0.0f, 1.0f, 0.0f ), -Pi * 0.5f );
    }  // namespace

    TEST( ShapePairTests, WorkedExamplesOfSpheresAndBoxes )
    {
        // Two unit spheres exactly 2 apart touch at the midpoint; the normal runs from the first to the second.
        Outcome o = run( testCollisionSphereSphere, sphere( v3( 1, 2, 3 ), 1.0f ), sphere( v3( 1, 2, 5 ), 1.0f ) );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 1, 2, 4 ) );
        expectNear( o.normal, v3( 0, 0, 1 ) );
        EXPECT_FALSE( run( testCollisionSphereSphere, sphere( v3( 1, 2, 3 ), 1.0f ), sphere( v3( 1, 2, 5.001f ), 1.0f ) ).hit );

        // The same centre: the first centre and no direction.
        o = run( testCollisionSphereSphere, sphere( v3( 4, 0, 0 ), 0.5f ), sphere( v3( 4, 0, 0 ), 2.0f ) );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 4, 0, 0 ) );
        expectNear( o.normal, v3( 0, 0, 0 ) );

        // Resting on a box: the box point right under the centre; the normal is not written.
        o = run( testCollisionAabbSphere, sphere( v3( 0.5f, 1.5f, 0.5f ), 0.5f ),
                 aabb( v3( 0, 0, 0 ), v3( 0, 0, 0 ), v3( 1, 1, 1 ) ) );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0.5f, 1.0f, 0.5f ) );
        expectNear( o.normal, Untouched );

        // A slice plane above the box's top keeps the sliced sphere off it, although the sphere overlaps the box.
        const TestShape box = aabb( v3( 0, 0, 0 ), v3( -1, -1, -1 ), v3( 1, 1, 1 ) );
        EXPECT_FALSE( run( testCollisionAabbSlicedSphere, slicedSphere( v3( 0, 0.5f, 0 ), 1.0f, 0.6f ), box ).hit );
        o = run( testCollisionAabbSlicedSphere, slicedSphere( v3( 0, 0.5f, 0 ), 1.0f, 0.4f ), box );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0, 0.9f, 0 ) );  // the box clipped at the slice plane
        expectNear( o.normal, Untouched );
    }

    TEST( ShapePairTests, WorkedExamplesOfRaysAndSegments )
    {
        const TestShape box = aabb( v3( 10, 0, 0 ), v3( -1, -1, -1 ), v3( 1, 1, 1 ) );
        // Pointing away from a box behind it.
        EXPECT_FALSE( run( testCollisionAabbRay, ray( v3( 12, 0, 0 ), v3( 1, 0, 0 ) ), box ).hit );
        Outcome o = run( testCollisionAabbRay, ray( v3( 5, 0, 0 ), v3( 1, 0, 0 ) ), box );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 9, 0, 0 ) );
        expectNear( o.normal, Untouched );
        // Starting inside the box: the origin.
        o = run( testCollisionAabbRay, ray( v3( 10.5f, 0.2f, 0 ), v3( 0, 1, 0 ) ), box );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 10.5f, 0.2f, 0 ) );

        // Starting inside a sphere: the origin.
        o = run( testCollisionRaySphere, ray( v3( 0, 0.5f, 0 ), v3( 0, 0, 1 ) ), sphere( v3( 0, 0, 0 ), 1.0f ) );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0, 0.5f, 0 ) );
        expectNear( o.normal, Untouched );

        // A segment that ends 0.01 before the surface misses; one that ends on it hits at the entry.
        const TestShape ball = sphere( v3( 0, 0, 5 ), 1.0f );
        EXPECT_FALSE( run( testCollisionSegmentSphere, segment( v3( 0, 0, 0 ), v3( 0, 0, 1 ), 3.99f ), ball ).hit );
        o = run( testCollisionSegmentSphere, segment( v3( 0, 0, 0 ), v3( 0, 0, 1 ), 4.0f ), ball );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0, 0, 4 ) );

        // A segment into a box: the entry point and the face it entered through; beyond its length it misses.
        o = run( testCollisionAabbSegment, segment( v3( 10, 5, 0 ), v3( 0, -1, 0 ), 4.0f ), box );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 10, 1, 0 ) );
        expectNear( o.normal, v3( 0, 1, 0 ) );
        EXPECT_FALSE( run( testCollisionAabbSegment, segment( v3( 10, 5, 0 ), v3( 0, -1, 0 ), 3.9f ), box ).hit );
    }

    TEST( ShapePairTests, BoxesOfRaysAndSegmentsAreTakenAsStoredOthersSorted )
    {
        // min and max swapped: the sphere and sliced sphere tests sort the corners, the ray and segment tests do not.
        const TestShape swapped = aabb( v3( 0, 0, 0 ), v3( 1, 1, 1 ), v3( -1, -1, -1 ) );
        EXPECT_TRUE( run( testCollisionAabbSphere, sphere( v3( 0, 0, 0 ), 0.5f ), swapped ).hit );
        EXPECT_TRUE( run( testCollisionAabbSlicedSphere, slicedSphere( v3( 0, 0, 0 ), 0.5f, 0.0f ), swapped ).hit );
        EXPECT_FALSE( run( testCollisionAabbRay, ray( v3( -5, 0, 0 ), v3( 1, 0, 0 ) ), swapped ).hit );
        EXPECT_FALSE( run( testCollisionAabbSegment, segment( v3( -5, 0, 0 ), v3( 1, 0, 0 ), 10.0f ), swapped ).hit );

        const TestShape sorted = aabb( v3( 0, 0, 0 ), v3( -1, -1, -1 ), v3( 1, 1, 1 ) );
        EXPECT_TRUE( run( testCollisionAabbRay, ray( v3( -5, 0, 0 ), v3( 1, 0, 0 ) ), sorted ).hit );
        EXPECT_TRUE( run( testCollisionAabbSegment, segment( v3( -5, 0, 0 ), v3( 1, 0, 0 ), 10.0f ), sorted ).hit );
    }

    TEST( ShapePairTests, OnlyCapsuleCapsuleAndCapsuleRayTurnTheUpVector )
    {
        // upVector +x turned into +z: the turned axis reaches (0, 0, 3), the stored one (3, 0, 0).
        const TestShape turned = capsule( v3( 0, 0, 0 ), v3( 1, 0, 0 ), 4.0f, 0.5f, XToZ );
        struct Case
        {
            const char* pName;
            ShapePairTest test;
            bool capsuleFirst;
            TestShape onTurnedAxis;
            TestShape onStoredAxis;
        };
        const Case cases[] = {
            { "CapsuleCapsule", testCollisionCapsuleCapsule, true,
              capsule( v3( 0, 0, 3 ), v3( 0, 1, 0 ), 0.1f, 0.2f ), capsule( v3( 3, 0, 0 ), v3( 0, 1, 0 ), 0.1f, 0.2f ) },
            { "CapsuleRay", testCollisionCapsuleRay, false, ray( v3( 0, 5, 3 ), v3( 0, -1, 0 ) ),
              ray( v3( 3, 5, 0 ), v3( 0, -1, 0 ) ) },
            { "SphereCapsule", testCollisionSphereCapsule, false, sphere( v3( 0, 0, 3 ), 0.2f ),
              sphere( v3( 3, 0, 0 ), 0.2f ) },
            { "AabbCapsule", testCollisionAabbCapsule, true, aabb( v3( 0, 0, 3 ), v3( -0.1f, -0.1f, -0.1f ), v3( 0.1f, 0.1f, 0.1f ) ),
              aabb( v3( 3, 0, 0 ), v3( -0.1f, -0.1f, -0.1f ), v3( 0.1f, 0.1f, 0.1f ) ) },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            const bool turns = c.test == testCollisionCapsuleCapsule || c.test == testCollisionCapsuleRay;
            const auto hits = [ & ]( const TestShape& other ) {
                return c.capsuleFirst ? run( c.test, turned, other ).hit : run( c.test, other, turned ).hit;
            };
            EXPECT_EQ( hits( c.onTurnedAxis ), turns );
            EXPECT_EQ( hits( c.onStoredAxis ), !turns );
        }
    }

    TEST( ShapePairTests, CapsuleRayDecidesByTheEndSpheresFirstThenBySide )
    {
        const TestShape upright = capsule( v3( 0, 0, 0 ), v3( 0, 1, 0 ), 4.0f, 1.0f );
        // Across the middle: both end spheres are missed, the side test hits one radius before the axis.
        Outcome o = run( testCollisionCapsuleRay, ray( v3( 5, 2, 0 ), v3( -1, 0, 0 ) ), upright );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 1, 2, 0 ) );
        expectNear( o.normal, Untouched );
        // Parallel to the axis within the radius from beside the middle: the end sphere ahead is entered.
        o = run( testCollisionCapsuleRay, ray( v3( 0.6f, 2, 0 ), v3( 0, 1, 0 ) ), upright );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0.6f, 4.0f - std::sqrt( 1.0f - 0.36f ), 0 ) );
        expectNear( o.normal, v3( 0, 0, 0 ) );
        // Through both end spheres along the axis: the nearer entry wins.
        o = run( testCollisionCapsuleRay, ray( v3( 0, -5, 0 ), v3( 0, 1, 0 ) ), upright );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0, -1, 0 ) );
        o = run( testCollisionCapsuleRay, ray( v3( 0, 9, 0 ), v3( 0, -1, 0 ) ), upright );
        expectNear( o.point, v3( 0, 5, 0 ) );
        // The segment form ends before the entry.
        EXPECT_FALSE( run( testCollisionCapsuleSegment, segment( v3( 5, 2, 0 ), v3( -1, 0, 0 ), 3.9f ), upright ).hit );
        EXPECT_TRUE( run( testCollisionCapsuleSegment, segment( v3( 5, 2, 0 ), v3( -1, 0, 0 ), 4.1f ), upright ).hit );
    }

    TEST( ShapePairTests, SphereCapsuleAndCapsuleCapsuleContacts )
    {
        const TestShape upright = capsule( v3( 0, 0, 0 ), v3( 0, 1, 0 ), 2.0f, 0.5f );
        // The contact faces the capsule's middle (0, 1, 0); the normal points from there to the sphere.
        Outcome o = run( testCollisionSphereCapsule, sphere( v3( 0.8f, 1.0f, 0 ), 0.5f ), upright );
        EXPECT_TRUE( o.hit );
        expectNear( o.normal, v3( 1, 0, 0 ) );
        expectNear( o.point, v3( 0.3f, 1.0f, 0 ) );
        // Touching exactly does not count for this pair.
        EXPECT_FALSE( run( testCollisionSphereCapsule, sphere( v3( 1.0f, 1.0f, 0 ), 0.5f ), upright ).hit );
        // The centre on the capsule's middle: the fixed normal +x.
        o = run( testCollisionSphereCapsule, sphere( v3( 0, 1, 0 ), 0.25f ), upright );
        EXPECT_TRUE( o.hit );
        expectNear( o.normal, v3( 1, 0, 0 ) );
        expectNear( o.point, v3( -0.25f, 1, 0 ) );

        // Two upright capsules side by side: from A's axis towards B's, on A's surface.
        o = run( testCollisionCapsuleCapsule, upright, capsule( v3( 0.9f, 0.5f, 0 ), v3( 0, 1, 0 ), 2.0f, 0.5f ) );
        EXPECT_TRUE( o.hit );
        expectNear( o.normal, v3( 1, 0, 0 ) );
        EXPECT_NEAR( o.point.x, 0.5f, 1e-4f );
        EXPECT_FALSE(
            run( testCollisionCapsuleCapsule, upright, capsule( v3( 1.1f, 0.5f, 0 ), v3( 0, 1, 0 ), 2.0f, 0.5f ) ).hit );
        // The same base point: A's position and no direction.
        o = run( testCollisionCapsuleCapsule, upright, capsule( v3( 0, 0, 0 ), v3( 1, 0, 0 ), 1.0f, 0.1f ) );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0, 0, 0 ) );
        expectNear( o.normal, v3( 0, 0, 0 ) );
    }

    // Random volumes against a dense grid of sample points: a point in both shapes means they must touch; no point
    // in both shapes grown by more than the grid's half diagonal means they must not.
    TEST( ShapePairTests, VolumeTestsAgreeWithPointSampling )
    {
        constexpr double Step = 0.06;
        constexpr double Margin = 0.055;
        Draw draw( 1214u );
        struct Pair
        {
            const char* pName;
            ShapePairTest test;
            std::function< TestShape( Draw& ) > makeFirst;
            std::function< TestShape( Draw& ) > makeSecond;
            std::function< bool( const TestShape&, D3, double ) > inFirst;
            std::function< bool( const TestShape&, D3, double ) > inSecond;
        };
        const auto inSliced = []( const TestShape& s, D3 p, double margin ) {
            const SlicedSphereColliderData& r = std::get< SlicedSphereColliderData >( s.record );
            return lengthD( p - d3( s.position ) ) <= r.radius + margin &&
                   p.y >= double( s.position.y ) + double( r.relativeSliceY ) * r.radius - margin;
        };
        const Pair pairs[] = {
            { "SphereSphere", testCollisionSphereSphere, randomSphere, randomSphere, isInSphere, isInSphere },
            { "AabbSphere", testCollisionAabbSphere, randomSphere, randomBox, isInSphere, isInSortedBox },
            { "AabbSlicedSphere", testCollisionAabbSlicedSphere,
              []( Draw& d ) { return slicedSphere( d.point( 1.5f ), d.uniform( 0.1f, 1.2f ), d.uniform( -1.0f, 1.0f ) ); },
              randomBox, inSliced, isInSortedBox },
            { "SphereCapsule", testCollisionSphereCapsule, randomSphere, randomCapsule, isInSphere,
              []( const TestShape& s, D3 p, double m ) { return isInCapsule( s, p, m, false ); } },
            { "CapsuleCapsule", testCollisionCapsuleCapsule, randomCapsule, randomCapsule,
              []( const TestShape& s, D3 p, double m ) { return isInCapsule( s, p, m, true ); },
              []( const TestShape& s, D3 p, double m ) { return isInCapsule( s, p, m, true ); } },
        };
        for( const Pair& pair : pairs )
        {
            SCOPED_TRACE( pair.pName );
            uint32_t decided[ 2 ] = { 0u, 0u };
            for( uint32_t i = 0u; i < 400u; ++i )
            {
                const TestShape first = pair.makeFirst( draw );
                const TestShape second = pair.makeSecond( draw );
                const Overlap reference = sampleOverlapOf(
                    first, second, Step, Margin,
                    [ & ]( D3 p, double m ) { return pair.inFirst( first, p, m ); },
                    [ & ]( D3 p, double m ) { return pair.inSecond( second, p, m ); } );
                if( reference == Overlap::Unsure )
                {
                    continue;
                }
                const Outcome o = run( pair.test, first, second );
                ASSERT_EQ( o.hit, reference == Overlap::Yes ) << "case " << i;
                ++decided[ o.hit ? 1 : 0 ];
            }
            // Both answers were exercised.
            EXPECT_GT( decided[ 0 ], 20u );
            EXPECT_GT( decided[ 1 ], 20u );
        }
    }

    // Random rays and segments against a march of 1e-3 steps along them: the first marched point inside the shape
    // is where the test must enter (a shape met only within a step of its surface is left undecided).
    TEST( ShapePairTests, RayAndSegmentTestsAgreeWithAMarch )
    {
        constexpr float MarchStep = 1e-3f;
        constexpr double Margin = 2e-3;
        Draw draw( 78u );
        struct Pair
        {
            const char* pName;
            ShapePairTest test;
            bool segmentOnly;     // the shape is a segment of the drawn length (else a ray, marched to 12)
            bool entryIsExact;    // the contact is the entry point
            std::function< TestShape( Draw& ) > makeShape;
            std::function< bool( const TestShape&, D3, double ) > inShape;
        };
        const Pair pairs[] = {
            { "AabbRay", testCollisionAabbRay, false, true, randomBox, isInSortedBox },
            { "AabbSegment", testCollisionAabbSegment, true, true, randomBox, isInSortedBox },
            { "RaySphere", testCollisionRaySphere, false, true, randomSphere, isInSphere },
            { "SegmentSphere", testCollisionSegmentSphere, true, true, randomSphere, isInSphere },
            { "CapsuleRay", testCollisionCapsuleRay, false, false, randomCapsule,
              []( const TestShape& s, D3 p, double m ) { return isInCapsule( s, p, m, true ); } },
        };
        for( const Pair& pair : pairs )
        {
            SCOPED_TRACE( pair.pName );
            uint32_t decided[ 2 ] = { 0u, 0u };
            for( uint32_t i = 0u; i < 400u; ++i )
            {
                const TestShape shape = pair.makeShape( draw );
                const Vector3 origin = draw.point( 4.0f );
                // Aimed near the shape, so that hits and misses both come often.
                Vector3 direction = draw.point( 1.2f );
                direction = v3( shape.position.x + direction.x - origin.x, shape.position.y + direction.y - origin.y,
                                shape.position.z + direction.z - origin.z );
                const float norm = std::sqrt( direction.x * direction.x + direction.y * direction.y + direction.z * direction.z );
                direction = v3( direction.x / norm, direction.y / norm, direction.z / norm );
                const float length = pair.segmentOnly ? draw.uniform( 0.5f, 6.0f ) : 12.0f;
                const TestShape line = pair.segmentOnly ? segment( origin, direction, length ) : ray( origin, direction );

                // The first marched point inside (each shape is convex: the line meets it in one piece), and whether the
        // line comes within the margin of it.
                const D3 o = d3( origin );
                const D3 d = d3( direction );
                double entry = -1.0;
                bool nearly = false;
                for( double t = 0.0; t <= length; t += MarchStep )
                {
                    const D3 p = o + d * t;
                    if( pair.inShape( shape, p, 0.0 ) )
                    {
                        entry = t;
                        break;
                    }
                    nearly = nearly || pair.inShape( shape, p, Margin );
                }
                if( entry < 0.0 && ( nearly || pair.inShape( shape, o + d * double( length ), Margin ) ) )
                {
                    continue;  // grazing: a step of the march could miss what the test finds
                }
                const Outcome result = run( pair.test, line, shape );
                ASSERT_EQ( result.hit, entry >= 0.0 ) << "case " << i;
                ++decided[ result.hit ? 1 : 0 ];
                if( result.hit && pair.entryIsExact )
                {
                    const D3 expected = o + d * entry;
                    EXPECT_NEAR( result.point.x, expected.x, 3e-3 ) << "case " << i;
                    EXPECT_NEAR( result.point.y, expected.y, 3e-3 ) << "case " << i;
                    EXPECT_NEAR( result.point.z, expected.z, 3e-3 ) << "case " << i;
                }
            }
            EXPECT_GT( decided[ 0 ], 20u );
            EXPECT_GT( decided[ 1 ], 20u );
        }
    }

    // The capsule as a segment against its box grown by the radius with square corners.
    TEST( ShapePairTests, AabbCapsuleIsTheAxisAgainstTheSquareGrownBox )
    {
        const TestShape box = aabb( v3( 0, 0, 0 ), v3( -1, -1, -1 ), v3( 1, 1, 1 ) );
        // The axis passes the box's corner 0.3 out on two axes: further than the radius 0.35 from the rounded
        // corner, inside the square growth.
        const TestShape corner = capsule( v3( 1.3f, 1.3f, -3 ), v3( 0, 0, 1 ), 6.0f, 0.35f );
        const Outcome o = run( testCollisionAabbCapsule, corner, box );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 1.3f, 1.3f, -1.35f ) );
        expectNear( o.normal, v3( 0, 0, -1 ) );
        EXPECT_FALSE( run( testCollisionAabbCapsule, capsule( v3( 1.4f, 1.3f, -3 ), v3( 0, 0, 1 ), 6.0f, 0.35f ), box ).hit );
        // Too short to reach.
        EXPECT_FALSE( run( testCollisionAabbCapsule, capsule( v3( 0, 0, -3 ), v3( 0, 0, 1 ), 1.6f, 0.35f ), box ).hit );
    }
}  // namespace quor::test
