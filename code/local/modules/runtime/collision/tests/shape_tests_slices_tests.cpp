#include "collision/sources/global/shape_tests.h"

#include "collision/tests/shape_test_support.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor::test
{
    namespace
    {

        TestShape unitBoxAt( Vector3 centre )
        {
            return aabb( centre, v3( -0.5f, -0.5f, -0.5f ), v3( 0.5f, 0.5f, 0.5f ) );
        }

        // A turn about +y that carries +z into +x.
        const Quaternion FacingX = turnAbout( v3( 0, 1, 0 ), Pi * 0.5f );

        // Membership in a cake, a cylinder and a cone, grown by margin (the angle by margin at the rim).
        bool isInCake( const TestShape& s, D3 p, double margin )
        {
            const CakeColliderData& c = std::get< CakeColliderData >( s.record );
            const D3 base = d3( s.position );
            if( p.y < base.y - margin || p.y > base.y + c.height + margin )
            {
                return false;
            }
            const double dx = p.x - base.x;
            const double dz = p.z - base.z;
            const double distance = std::sqrt( dx * dx + dz * dz );
            if( distance > c.radius + margin )
            {
                return false;
            }
            if( distance <= margin )
            {
                return true;
            }
            // The cake's forward direction (+z turned about +y by the orientation's yaw).
            const Quaternion& q = s.orientation;
            const D3 forward{ 2.0 * ( q.x * q.z + q.w * q.y ), 2.0 * ( q.y * q.z - q.w * q.x ),
                              1.0 - 2.0 * ( q.x * q.x + q.y * q.y ) };
            const double cosine = ( dx * forward.x + dz * forward.z ) / distance;
            const double angle = std::acos( std::fmax( -1.0, std::fmin( 1.0, cosine ) ) );
            return angle <= c.angle * 0.5 + margin / distance;
        }

        bool isInCylinder( const TestShape& s, D3 p, double margin )
        {
            const CylinderColliderData& c = std::get< CylinderColliderData >( s.record );
            const D3 base = d3( s.position );
            const double dx = p.x - base.x;
            const double dz = p.z - base.z;
            return p.y >= base.y - margin && p.y <= base.y + c.height + margin &&
                   std::sqrt( dx * dx + dz * dz ) <= c.radius + margin;
        }

        // The cone with its axis along +x (identity orientation).
        bool isInCone( const TestShape& s, D3 p, double margin )
        {
            const ConeColliderData& c = std::get< ConeColliderData >( s.record );
            const D3 apex = d3( s.position );
            const double along = p.x - apex.x;
            const double radial = std::sqrt( ( p.y - apex.y ) * ( p.y - apex.y ) + ( p.z - apex.z ) * ( p.z - apex.z ) );
            const double length = std::sqrt( double( c.length ) * c.length + double( c.radius ) * c.radius );
            // Distance outside the slanted side, measured at right angles to it.
            const double side = ( radial * c.length - along * c.radius ) / length;
            return along >= -margin && along <= c.length + margin && side <= margin;
        }
    }  // namespace

    TEST( ShapePairSliceTests, WorkedExamplesOfTheCake )
    {
        // Height 1, radius 2, a quarter turn open around +z: a unit box ahead touches it through a corner, one
        // behind does not. Every hit gives the box's position and an upward normal.
        const TestShape slice = cake( v3( 0, 0, 0 ), 1.0f, 2.0f, Pi * 0.5f );
        Outcome o = run( testCollisionAabbCake, slice, unitBoxAt( v3( 0, 0.5f, 1.5f ) ) );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0, 0.5f, 1.5f ) );
        expectNear( o.normal, v3( 0, 1, 0 ) );
        EXPECT_FALSE( run( testCollisionAabbCake, slice, unitBoxAt( v3( 0, 0.5f, -1.5f ) ) ).hit );

        // Turned to face +x: the box test still sweeps +z, the sphere test faces +x.
        const TestShape turned = cake( v3( 0, 0, 0 ), 1.0f, 2.0f, Pi * 0.5f, FacingX );
        EXPECT_TRUE( run( testCollisionAabbCake, turned, unitBoxAt( v3( 0, 0.5f, 1.5f ) ) ).hit );
        EXPECT_FALSE( run( testCollisionAabbCake, turned, unitBoxAt( v3( 1.5f, 0.5f, 0 ) ) ).hit );
        EXPECT_TRUE( run( testCollisionSphereCake, sphere( v3( 1.5f, 0.5f, 0 ), 0.4f ), turned ).hit );
        EXPECT_FALSE( run( testCollisionSphereCake, sphere( v3( 0, 0.5f, 1.5f ), 0.4f ), turned ).hit );
        EXPECT_TRUE( run( testCollisionSphereCake, sphere( v3( 0, 0.5f, 1.5f ), 0.4f ), slice ).hit );

        // The sphere's contact faces the middle of the slice, (0, 0.5, 1); the normal points from the cake's base to
        // the sphere.
        o = run( testCollisionSphereCake, sphere( v3( 0, 0.5f, 2.2f ), 0.4f ), slice );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0, 0.5f, 1.8f ) );
        const float n = std::sqrt( 0.25f + 2.2f * 2.2f );
        expectNear( o.normal, v3( 0, 0.5f / n, 2.2f / n ) );
    }

    TEST( ShapePairSliceTests, ASphereOnTheCakesAxisPassesOnlyAHalfDiscOrMore )
    {
        // On the axis the sphere's direction is zero, whose angle to the forward direction counts as a right angle.
        const TestShape centred = sphere( v3( 0, 0.5f, 0 ), 0.3f );
        EXPECT_TRUE( run( testCollisionSphereCake, centred, cake( v3( 0, 0, 0 ), 1.0f, 2.0f, Pi ) ).hit );
        EXPECT_TRUE( run( testCollisionSphereCake, centred, cake( v3( 0, 0, 0 ), 1.0f, 2.0f, 1.5f * Pi ) ).hit );
        EXPECT_FALSE( run( testCollisionSphereCake, centred, cake( v3( 0, 0, 0 ), 1.0f, 2.0f, 0.95f * Pi ) ).hit );
    }

    TEST( ShapePairSliceTests, TheCapsuleMeetsACakeAsAnUprightCylinderAndItsEndSpheres )
    {
        const TestShape slice = cake( v3( 0, 0, 0 ), 1.0f, 2.0f, Pi * 0.5f );
        // Standing in the slice: the cylinder part decides; its contact lies on the capsule's side facing the
        // slice's middle (0, 0.5, 1), at that height.
        Outcome o = run( testCollisionCapsuleCake, capsule( v3( 0, -0.5f, 1.6f ), v3( 0, 1, 0 ), 2.0f, 0.2f ), slice );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0, 0.5f, 1.4f ) );
        // Lying across the slice along +x from far outside: its axis is not looked at, only the upright cylinder on
        // its base point and the two end spheres, which all lie outside.
        EXPECT_FALSE(
            run( testCollisionCapsuleCake, capsule( v3( -3, 0.5f, 1 ), v3( 1, 0, 0 ), 6.0f, 0.2f ), slice ).hit );
        // The end sphere ahead of the cake decides when the axis turned by the orientation reaches it.
        const TestShape reaching =
            capsule( v3( 0, 0.5f, -3 ), v3( 1, 0, 0 ), 4.0f, 0.3f, turnAbout( v3( 0, 1, 0 ), -Pi * 0.5f ) );
        EXPECT_TRUE( run( testCollisionCapsuleCake, reaching, slice ).hit );
    }

    TEST( ShapePairSliceTests, WorkedExamplesOfTheCone )
    {
        // Apex at the origin, axis +x, length 2, base radius 1.
        const TestShape pointed = cone( v3( 0, 0, 0 ), 2.0f, 1.0f );
        struct Case
        {
            const char* pName;
            Vector3 centre;
            float radius;
            bool hit;
        };
        const Case cases[] = {
            { "on the axis inside", v3( 1, 0, 0 ), 0.1f, true },
            { "on the axis, 0.3 beyond the base", v3( 2.3f, 0, 0 ), 0.5f, true },
            { "on the axis, 0.6 beyond the base", v3( 2.6f, 0, 0 ), 0.5f, false },
            { "beside the slanted side, touching", v3( 1, 0.9f, 0 ), 0.5f, true },
            { "beside the slanted side, apart", v3( 1, 1.2f, 0 ), 0.5f, false },
            { "behind the apex", v3( -0.4f, 0, 0 ), 0.5f, true },
            { "beyond the rim", v3( 2.3f, 1.3f, 0 ), 0.4f, false },
        };
        for( const Case& c : cases )
        {
            const Outcome o = run( testCollisionSphereCone, sphere( c.centre, c.radius ), pointed );
            EXPECT_EQ( o.hit, c.hit ) << c.pName;
            if( o.hit )
            {
                expectNear( o.point, c.centre );
                expectNear( o.normal, Untouched );
            }
        }
        // The axis follows the orientation: turned to +z.
        const TestShape turned = cone( v3( 0, 0, 0 ), 2.0f, 1.0f, turnAbout( v3( 0, 1, 0 ), -Pi * 0.5f ) );
        EXPECT_TRUE( run( testCollisionSphereCone, sphere( v3( 0, 0, 1 ), 0.1f ), turned ).hit );
        EXPECT_FALSE( run( testCollisionSphereCone, sphere( v3( 1, 0, 0 ), 0.1f ), turned ).hit );
    }

    TEST( ShapePairSliceTests, SectorsAndCylinders )
    {
        const Vector3 forward = v3( 0, 0, 1 );
        EXPECT_TRUE( isPointInSector( v3( 0, 0, 0 ), v3( 0, 0, 0 ), forward, 0.1f, 1.0f ) );  // the centre
        EXPECT_TRUE( isPointInSector( v3( 0.5f, 0, 1 ), v3( 0, 0, 0 ), forward, 0.5f, 2.0f ) );
        EXPECT_FALSE( isPointInSector( v3( 0.6f, 0, 1 ), v3( 0, 0, 0 ), forward, 0.5f, 2.0f ) );
        EXPECT_FALSE( isPointInSector( v3( 0, 0, 2.1f ), v3( 0, 0, 0 ), forward, 0.5f, 2.0f ) );

        // Below a cylinder's base and horizontally outside it: the rim point decides.
        const TestShape upright = cylinder( v3( 0, 0, 0 ), 2.0f, 1.0f );
        Outcome o = run( testCollisionSphereCylinder, sphere( v3( 1.3f, -0.3f, 0 ), 0.5f ), upright );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 1, 0, 0 ) );
        EXPECT_FALSE( run( testCollisionSphereCylinder, sphere( v3( 1.4f, -0.4f, 0 ), 0.5f ), upright ).hit );
        // Within the height range: the centre.
        o = run( testCollisionSphereCylinder, sphere( v3( 1.3f, 1.0f, 0 ), 0.5f ), upright );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 1.3f, 1.0f, 0 ) );

        o = run( testCollisionCylinderCylinder, upright, cylinder( v3( 1.5f, 1.0f, 0 ), 2.0f, 0.6f ) );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 0.75f, 0.5f, 0 ) );
        EXPECT_FALSE( run( testCollisionCylinderCylinder, upright, cylinder( v3( 1.5f, 2.1f, 0 ), 2.0f, 0.6f ) ).hit );
    }

    // Random shapes against point sampling. The sphere-cylinder and box-cake tests are exact. The sphere-cake test
    // judges by angles: it never claims a touch outside the cake's whole cylinder and never misses one while the
    // sphere keeps off the cake's axis. The sphere-cone test never misses a touch, and claims one that is not there
    // only for a centre within the cone's opening angle beyond its base (it then compares the distance to the base
    // plane, not to the disc).
    TEST( ShapePairSliceTests, SliceTestsAgreeWithPointSampling )
    {
        constexpr double Step = 0.06;
        constexpr double Margin = 0.055;
        Draw draw( 116u );
        uint32_t decided[ 5 ][ 2 ] = {};
        for( uint32_t i = 0u; i < 600u; ++i )
        {
            const TestShape ball = sphere( draw.point( 2.0f ), draw.uniform( 0.1f, 0.9f ) );
            const auto inBall = [ & ]( D3 p, double m ) { return isInSphere( ball, p, m ); };
            const TestShape slice = cake( draw.point( 0.5f ), draw.uniform( 0.3f, 1.5f ), draw.uniform( 0.5f, 2.0f ),
                                          draw.uniform( 0.3f, 1.9f * Pi ), turnAbout( v3( 0, 1, 0 ), draw.uniform( -Pi, Pi ) ) );
            const auto inSlice = [ & ]( D3 p, double m ) { return isInCake( slice, p, m ); };

            // Sphere against an upright cylinder: exact.
            const TestShape column = cylinder( draw.point( 0.5f ), draw.uniform( 0.3f, 1.5f ), draw.uniform( 0.3f, 1.5f ) );
            const Overlap columnReference = sampleOverlapOf( ball, column, Step, Margin, inBall,
                                                          [ & ]( D3 p, double m ) { return isInCylinder( column, p, m ); } );
            if( columnReference != Overlap::Unsure )
            {
                const bool hit = run( testCollisionSphereCylinder, ball, column ).hit;
                ASSERT_EQ( hit, columnReference == Overlap::Yes ) << "sphere-cylinder case " << i;
                ++decided[ 0 ][ hit ? 1 : 0 ];
            }

            // Box against a cake (facing +z in this test): exact.
            const Vector3 corner = draw.point( 1.5f );
            const TestShape box = aabb( corner, v3( 0, 0, 0 ),
                                        v3( draw.uniform( 0.1f, 1.2f ), draw.uniform( 0.1f, 1.2f ), draw.uniform( 0.1f, 1.2f ) ) );
            TestShape forwardSlice = slice;
            forwardSlice.orientation = Identity;
            const Overlap boxReference =
                sampleOverlapOf( box, forwardSlice, Step, Margin,
                                 [ & ]( D3 p, double m ) { return isInSortedBox( box, p, m ); },
                               [ & ]( D3 p, double m ) { return isInCake( forwardSlice, p, m ); } );
            if( boxReference != Overlap::Unsure )
            {
                // The orientation the cake carries makes no difference.
                const bool hit = run( testCollisionAabbCake, slice, box ).hit;
                ASSERT_EQ( hit, boxReference == Overlap::Yes ) << "box-cake case " << i;
                ++decided[ 1 ][ hit ? 1 : 0 ];
            }

            // Sphere against the cake: never a miss while the sphere keeps off the axis; never a hit when the sphere
            // misses the whole cylinder.
            const Overlap cakeReference = sampleOverlapOf( ball, slice, Step, Margin, inBall, inSlice );
            const Vector3 offAxis = v3( ball.position.x - slice.position.x, 0, ball.position.z - slice.position.z );
            const bool keepsOffAxis = std::sqrt( offAxis.x * offAxis.x + offAxis.z * offAxis.z ) >
                                      std::get< SphereColliderData >( ball.record ).radius + 0.01f;
            const bool cakeHit = run( testCollisionSphereCake, ball, slice ).hit;
            if( cakeReference == Overlap::Yes && keepsOffAxis )
            {
                ASSERT_TRUE( cakeHit ) << "sphere-cake case " << i;
                ++decided[ 2 ][ 1 ];
            }
            TestShape wholeCylinder = cylinder( slice.position, std::get< CakeColliderData >( slice.record ).height,
                                                std::get< CakeColliderData >( slice.record ).radius );
            if( sampleOverlapOf( ball, wholeCylinder, Step, Margin, inBall,
                               [ & ]( D3 p, double m ) { return isInCylinder( wholeCylinder, p, m ); } ) == Overlap::No )
            {
                ASSERT_FALSE( cakeHit ) << "sphere-cake case " << i;
                ++decided[ 2 ][ 0 ];
            }

            // Sphere against a cone along +x.
            const TestShape pointed = cone( draw.point( 1.0f ), draw.uniform( 0.5f, 2.5f ), draw.uniform( 0.2f, 1.5f ) );
            const Overlap coneReference = sampleOverlapOf( ball, pointed, Step, Margin, inBall,
                                                        [ & ]( D3 p, double m ) { return isInCone( pointed, p, m ); } );
            const bool coneHit = run( testCollisionSphereCone, ball, pointed ).hit;
            const ConeColliderData& c = std::get< ConeColliderData >( pointed.record );
            const D3 toCentre = d3( ball.position ) - d3( pointed.position );
            const bool withinAngle = lengthD( toCentre ) > 0.0 &&
                                     std::acos( toCentre.x / lengthD( toCentre ) ) <= std::atan2( c.radius, c.length );
            if( coneReference == Overlap::Yes )
            {
                ASSERT_TRUE( coneHit ) << "sphere-cone case " << i;
                ++decided[ 3 ][ 1 ];
            }
            else if( coneReference == Overlap::No && !( withinAngle && toCentre.x > c.length ) )
            {
                ASSERT_FALSE( coneHit ) << "sphere-cone case " << i;
                ++decided[ 3 ][ 0 ];
            }
        }
        for( uint32_t pair = 0u; pair < 4u; ++pair )
        {
            EXPECT_GT( decided[ pair ][ 0 ], 10u ) << pair;
            EXPECT_GT( decided[ pair ][ 1 ], 10u ) << pair;
        }
    }
}  // namespace quor::test
