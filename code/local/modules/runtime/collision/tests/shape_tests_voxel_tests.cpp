/*
 * Checks the voxel-world shape tests for segments, rays, spheres and capsules against chunk
 * fixtures. Hand-built cases pin down several behaviours: which voxel a mask selects, the entry
 * point and its normal, a start inside a voxel, how far a ray reaches, the capsule rule at radius
 * 0.25, and the 64-voxel limit of the sphere's box. The randomized test builds a Scatter, which
 * writes each voxel both to a fixture and to a plain grid. Each shape test is compared with a
 * reference computed from that grid: a 1e-3 step march for paths, or a per-voxel nearest distance
 * for spheres. Cases too close to call are skipped.
 */
#include "collision/sources/global/shape_tests.h"

#include "collision/tests/shape_test_support.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Only the checkAgainst half varies in these tests; the shape's own mask is always
        // ColliderMask_Entity.
        ColliderFlagData looksFor( uint32_t checkAgainst ) { return ColliderFlagData{ ColliderMask_Entity, checkAgainst }; }

        // Which voxel types each mask bit selects, written out from the table of classes.
        bool isSelected( uint8_t type, uint32_t mask )
        {
            // Each mask bit adds one class: bit 1 the ordinary types, bit 2 the collision types,
            // bit 4 the pickable ones, bit 128 the camera ones. Types 0, 244 and 252 fall in no
            // class, so no mask selects them. Example: type 253 with mask 5 is neither ordinary
            // nor pickable, so it is not selected.
            const bool ordinary = ( type >= 1u && type <= 243u ) || ( type >= 246u && type <= 249u );
            const bool collision = type == 245u || type == 250u || type == 251u || type == 253u || type == 255u;
            const bool pickable = type == 245u || type == 250u || type == 251u || type == 254u || type == 255u;
            const bool camera = ordinary || type == 245u || type == 251u;
            return ( ( mask & 1u ) != 0u && ordinary ) || ( ( mask & 2u ) != 0u && collision ) ||
                   ( ( mask & 4u ) != 0u && pickable ) || ( ( mask & 128u ) != 0u && camera );
        }

        struct Voxel
        {
            int x, y, z;
            bool operator==( const Voxel& other ) const = default;
        };
        // Uses floor, not truncation, so a coordinate just below zero lands in cell -1 rather than
        // 0, which Scatter::at reads as empty.
        Voxel voxelAt( D3 p ) { return Voxel{ int( std::floor( p.x ) ), int( std::floor( p.y ) ), int( std::floor( p.z ) ) }; }

        // A random scatter of voxel types in the cube [4, 12) of a chunk fixture, kept in a plain grid too.
        struct Scatter
        {
            // Voxels fill only [Low, High) on each axis and the rest of the 16-cell grid stays
            // empty, so shapes placed from 2 or 3 up to 13 or 14 can start in or reach into empty
            // space.
            static constexpr int Low = 4;
            static constexpr int High = 12;
            ChunkFixture fixture;
            // Mirrors the fixture, indexed [x][y][z]; zero-initialised, so every unset cell reads
            // as type 0, which isSelected never selects.
            uint8_t types[ 16 ][ 16 ][ 16 ] = {};

            explicit Scatter( Draw& draw )
            {
                const uint8_t palette[] = { 1u, 100u, 244u, 245u, 251u, 252u, 253u, 254u, 255u };
                for( int x = Low; x < High; ++x )
                {
                    for( int y = Low; y < High; ++y )
                    {
                        for( int z = Low; z < High; ++z )
                        {
                            // About 12% of the 512 cells get a voxel, roughly 61 per scatter.
                            if( draw.uniform( 0.0f, 1.0f ) < 0.12f )
                            {
                                // Truncating a draw from [0, 8.999) gives an index from 0 to 8,
                                // one per palette entry; 244 and 252 are placed but never
                                // selected.
                                const uint8_t type = palette[ uint32_t( draw.uniform( 0.0f, 8.999f ) ) ];
                                types[ x ][ y ][ z ] = type;
                                // Writing grid and fixture together keeps the reference and the
                                // world under test in step.
                                fixture.set( uint32_t( x ), uint32_t( y ), uint32_t( z ), type );
                            }
                        }
                    }
                }
            }

            uint8_t at( const Voxel& v ) const
            {
                // Cells outside the 16-cell grid read as empty, so a march that leaves the grid
                // never indexes past the array.
                if( v.x < 0 || v.y < 0 || v.z < 0 || v.x >= 16 || v.y >= 16 || v.z >= 16 )
                {
                    return 0u;
                }
                return types[ v.x ][ v.y ][ v.z ];
            }

            // The smallest distance from p to a selected voxel's cube; 1e30 when none is selected.
            double nearestDistance( D3 p, uint32_t mask ) const
            {
                // Staying 1e30 when nothing matches makes every drawn radius compare as a miss.
                double best = 1e30;
                for( int x = Low; x < High; ++x )
                {
                    for( int y = Low; y < High; ++y )
                    {
                        for( int z = Low; z < High; ++z )
                        {
                            if( !isSelected( types[ x ][ y ][ z ], mask ) )
                            {
                                continue;
                            }
                            // Clamping each coordinate of p into [x, x + 1] gives the cube's point
                            // nearest to p, which is p itself when p is inside. Example: p = (3.5,
                            // 4.5, 4.5) and cell (4, 4, 4) give (4, 4.5, 4.5), 0.5 away.
                            const D3 nearest{ std::fmax( double( x ), std::fmin( p.x, x + 1.0 ) ),
                                              std::fmax( double( y ), std::fmin( p.y, y + 1.0 ) ),
                                              std::fmax( double( z ), std::fmin( p.z, z + 1.0 ) ) };
                            best = std::fmin( best, lengthD( nearest - p ) );
                        }
                    }
                }
                return best;
            }
        };

        // Single class bits and some combinations; each case picks one by truncating a uniform
        // draw to an index from 0 to 8.
        constexpr uint32_t Masks[] = { 1u, 2u, 4u, 128u, 3u, 5u, 6u, 7u, 129u };

        struct March
        {
            bool decided;  // false: the path passes a voxel edge too closely to tell the order
            bool hit;
            double entry;  // the first marched parameter inside a selected voxel
            // With previous, the cell stepped from: previous minus voxel is the expected normal,
            // since the two differ by one along the axis of the face crossed.
            Voxel voxel;
            bool fromStart;  // the start voxel is the hit one
            Voxel previous;
        };

        // Marches the segment in steps of 1e-3 to its first selected voxel.
        March marchSegment( const Scatter& scatter, D3 origin, D3 direction, double length, uint32_t mask )
        {
            constexpr double Step = 1e-3;
            // Starts decided and missed, which is what is returned if the loop runs out or leaves
            // the grid without a hit.
            March march{ true, false, 0.0, {}, false, {} };
            Voxel last = voxelAt( origin );
            // entry is the first sample inside a selected voxel, so it lies at most one step past
            // the true crossing.
            for( double t = 0.0; t <= length; t += Step )
            {
                const D3 p = origin + direction * t;
                const auto nearInteger = []( double c ) { return std::fabs( c - std::round( c ) ) < 2e-3; };
                // Two or more coordinates within 2e-3 of an integer put p near a voxel edge or
                // corner, where one step can cross two faces and the order of cells is unclear;
                // the whole case is then undecided. Example: p = (5.0005, 7.999, 6.3) is near the
                // edge x = 5, y = 8.
                if( int( nearInteger( p.x ) ) + int( nearInteger( p.y ) ) + int( nearInteger( p.z ) ) >= 2 )
                {
                    march.decided = false;
                    return march;
                }
                const Voxel v = voxelAt( p );
                if( isSelected( scatter.at( v ), mask ) )
                {
                    march.hit = true;
                    march.entry = t;
                    march.voxel = v;
                    // A hit at t = 0 means the origin is already in a selected voxel; the shape
                    // test is then expected to report the start with a zero normal.
                    march.fromStart = t == 0.0;
                    march.previous = last;
                    return march;
                }
                last = v;
                if( p.x < 0.0 || p.y < 0.0 || p.z < 0.0 || p.x > 16.0 || p.y > 16.0 || p.z > 16.0 )
                {
                    break;  // nothing lies outside the scatter
                }
            }
            return march;
        }
    }  // namespace

    TEST( ShapePairVoxelTests, TheSegmentStopsAtTheFirstVoxelItsMaskSelects )
    {
        ChunkFixture f;
        f.set( 10u, 10u, 10u, 253u );  // an invisible collision voxel
        f.set( 12u, 10u, 10u, 1u );    // an ordinary one
        // The same world is reused after the f.set calls further down, and the ray checks expect
        // it to see them.
        const TestShape world = voxelWorld( &f.chunks );
        struct Case
        {
            uint32_t checkAgainst;
            Vector3 point;
        };
        // From x = 8.5 along +x, the solid mask passes the collision voxel at 10 and stops at the
        // face x = 12, 3.5 along; the collision mask stops at the face x = 10, 1.5 along.
        const Case cases[] = {
            { ColliderMask_VoxelSolid, v3( 12, 10.5f, 10.5f ) },
            { ColliderMask_VoxelCollision, v3( 10, 10.5f, 10.5f ) },
        };
        for( const Case& c : cases )
        {
            // Each segment is 10 long, reaching x = 18.5, past both voxels.
            const Outcome o = run( testCollisionSegmentVoxelWorld,
                                   segment( v3( 8.5f, 10.5f, 10.5f ), v3( 1, 0, 0 ), 10.0f, looksFor( c.checkAgainst ) ), world );
            EXPECT_TRUE( o.hit ) << c.checkAgainst;
            expectNear( o.point, c.point );
            expectNear( o.normal, v3( -1, 0, 0 ) );  // back out through the face it entered
        }
        // Too short, and looking for nothing the world holds.
        EXPECT_FALSE( run( testCollisionSegmentVoxelWorld,
                           segment( v3( 8.5f, 10.5f, 10.5f ), v3( 1, 0, 0 ), 3.4f, looksFor( ColliderMask_VoxelSolid ) ), world )
                          .hit );
        // The 3.4-long segment above ends at x = 11.9, short of the face at 12; here, neither type
        // 253 nor type 1 is pickable, so even 10 units find nothing.
        EXPECT_FALSE( run( testCollisionSegmentVoxelWorld,
                           segment( v3( 8.5f, 10.5f, 10.5f ), v3( 1, 0, 0 ), 10.0f, looksFor( ColliderMask_VoxelPickable ) ),
                           world )
                          .hit );

        // Starting inside a selected voxel: the start, without a normal.
        const Outcome inside = run( testCollisionSegmentVoxelWorld,
                                    segment( v3( 12.25f, 10.5f, 10.5f ), v3( 0, 1, 0 ), 2.0f, looksFor( ColliderMask_VoxelSolid ) ),
                                    world );
        // Starting at x = 12.25 inside the solid voxel and moving along +y, the reported hit is
        // the start itself.
        EXPECT_TRUE( inside.hit );
        expectNear( inside.point, v3( 12.25f, 10.5f, 10.5f ) );
        expectNear( inside.normal, v3( 0, 0, 0 ) );

        // A ray reaches as far as the world is wide: from one end of a 128-voxel row to the other.
        f.set( 127u, 10u, 10u, 1u );
        // The ray runs in the row of cells y = 10, z = 11, and the voxel at (127, 10, 10) lies in
        // the next row, so it misses.
        const Outcome far = run( testCollisionRayVoxelWorld,
                                 ray( v3( 0.5f, 10.5f, 11.5f ), v3( 1, 0, 0 ), looksFor( ColliderMask_VoxelSolid ) ), world );
        EXPECT_FALSE( far.hit );
        // A voxel in the ray's own row is hit on its face x = 127, 126.5 from the origin, checked
        // to within 1e-3.
        f.set( 127u, 10u, 11u, 1u );
        const Outcome reached = run( testCollisionRayVoxelWorld,
                                     ray( v3( 0.5f, 10.5f, 11.5f ), v3( 1, 0, 0 ), looksFor( ColliderMask_VoxelSolid ) ), world );
        EXPECT_TRUE( reached.hit );
        expectNear( reached.point, v3( 127, 10.5f, 11.5f ), 1e-3f );
    }

    TEST( ShapePairVoxelTests, ACapsuleOfRadiusAQuarterHitsOnlyWithItsAxis )
    {
        ChunkFixture f;
        // Voxel (20, 20, 20) spans [20, 21] on each axis.
        f.set( 20u, 20u, 20u, 1u );
        const TestShape world = voxelWorld( &f.chunks );
        // Upright beside the voxel: the axis passes 0.2 from its side, the base sphere overlaps it.
        const TestShape thin = capsule( v3( 21.2f, 20.5f, 20.5f ), v3( 0, 1, 0 ), 2.0f, 0.25f, Identity, looksFor( 1u ) );
        // The base sphere reaches 0.05 into the voxel, yet radius 0.25 reports no hit.
        EXPECT_FALSE( run( testCollisionCapsuleVoxelWorld, thin, world ).hit );
        const TestShape thicker = capsule( v3( 21.2f, 20.5f, 20.5f ), v3( 0, 1, 0 ), 2.0f, 0.3f, Identity, looksFor( 1u ) );
        const Outcome o = run( testCollisionCapsuleVoxelWorld, thicker, world );
        // At radius 0.3 the contact is the voxel point nearest the base, (21, 20.5, 20.5), with
        // the normal pointing out of the face towards the capsule.
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 21, 20.5f, 20.5f ) );
        expectNear( o.normal, v3( 1, 0, 0 ) );

        // Through the voxel, the axis decides from the top down; the upVector is used as stored, not turned.
        const TestShape through = capsule( v3( 20.5f, 18, 20.5f ), v3( 0, 1, 0 ), 4.0f, 0.25f,
                                           turnAbout( v3( 0, 0, 1 ), Pi * 0.5f ), looksFor( 1u ) );
        // A quarter turn about z would point the axis along -x at y = 18, missing the voxel, so
        // the expected hit on the top face y = 21, normal +y, shows the up vector stays vertical.
        const Outcome axis = run( testCollisionCapsuleVoxelWorld, through, world );
        EXPECT_TRUE( axis.hit );
        expectNear( axis.point, v3( 20.5f, 21, 20.5f ) );
        expectNear( axis.normal, v3( 0, 1, 0 ) );
    }

    TEST( ShapePairVoxelTests, OnlyTheFirst64VoxelsOfTheBoxAreExamined )
    {
        // A ball around (13.5, 13.5, 13.5) of radius 2.2 looks at the 125 voxels from 11 to 15 on each axis. All are
        // solid except the 27 around the centre; of those only the face neighbour (14, 13, 13), 0.5 away, is solid
        // too, but 65 voxels come before it in the box, so the nearest one the test sees is 1.5 away.
        ChunkFixture f;
        for( uint32_t x = 11u; x <= 15u; ++x )
        {
            for( uint32_t y = 11u; y <= 15u; ++y )
            {
                for( uint32_t z = 11u; z <= 15u; ++z )
                {
                    // The 3 by 3 by 3 block around cell (13, 13, 13) stays empty except (14, 13,
                    // 13): 125 - 27 + 1 = 99 voxels in all.
                    const bool centre = x >= 12u && x <= 14u && y >= 12u && y <= 14u && z >= 12u && z <= 14u;
                    if( !centre || ( x == 14u && y == 13u && z == 13u ) )
                    {
                        f.set( x, y, z, 1u );
                    }
                }
            }
        }
        const TestShape ball = sphere( v3( 13.5f, 13.5f, 13.5f ), 2.2f, looksFor( ColliderMask_VoxelSolid ) );
        Outcome o = run( testCollisionSphereVoxelWorld, ball, voxelWorld( &f.chunks ) );
        EXPECT_TRUE( o.hit );
        // Several shell voxels lie 1.5 away; the expected one is the face x = 12 of (11, 13, 13),
        // normal +x.
        expectNear( o.point, v3( 12, 13.5f, 13.5f ) );
        expectNear( o.normal, v3( 1, 0, 0 ) );

        // With few voxels in the box the nearest one is found.
        ChunkFixture few;
        // With two voxels in the box, (14, 13, 13) is 0.5 away and (11, 13, 13) 1.5, so the nearer
        // face x = 14 is reported with normal -x.
        few.set( 11u, 13u, 13u, 1u );
        few.set( 14u, 13u, 13u, 1u );
        o = run( testCollisionSphereVoxelWorld, ball, voxelWorld( &few.chunks ) );
        EXPECT_TRUE( o.hit );
        expectNear( o.point, v3( 14, 13.5f, 13.5f ) );
        expectNear( o.normal, v3( -1, 0, 0 ) );
    }

    // Random scatters of voxel types: segments and rays against a 1e-3-step march (the first voxel, its entry point
    // and the face it was entered through), spheres and capsules against every voxel of the scatter.
    TEST( ShapePairVoxelTests, VoxelTestsAgreeWithAMarchAndWithEveryVoxel )
    {
        // A fixed seed makes every case reproducible from the round and case numbers printed on
        // failure.
        Draw draw( 1116u );
        // Decided cases per kind (0 segments and rays, 1 spheres, 2 capsules), split into misses
        // and hits; the end requires more than 10 of each so both outcomes are exercised.
        uint32_t decided[ 3 ][ 2 ] = {};
        for( uint32_t round = 0u; round < 6u; ++round )
        {
            const Scatter scatter( draw );
            const TestShape world = voxelWorld( &scatter.fixture.chunks );
            for( uint32_t i = 0u; i < 40u; ++i )
            {
                const uint32_t mask = Masks[ uint32_t( draw.uniform( 0.0f, 8.999f ) ) ];
                // Origins from 2 to 14 reach up to two cells beyond the filled cube, so starts in
                // empty space and inside voxels both occur.
                const Vector3 origin = v3( draw.uniform( 2.0f, 14.0f ), draw.uniform( 2.0f, 14.0f ), draw.uniform( 2.0f, 14.0f ) );
                const Vector3 direction = draw.unit();
                const bool isRay = i % 4u == 0u;
                // Rays are marched to 128, the reach checked above, though the march stops once it
                // leaves the 16-cell grid.
                const float length = isRay ? 128.0f : draw.uniform( 0.5f, 8.0f );
                const March march = marchSegment( scatter, d3( origin ), d3( direction ), length, mask );
                if( !march.decided )
                {
                    continue;
                }
                const Outcome o = isRay ? run( testCollisionRayVoxelWorld, ray( origin, direction, looksFor( mask ) ), world )
                                        : run( testCollisionSegmentVoxelWorld,
                                               segment( origin, direction, length, looksFor( mask ) ), world );
                // ASSERT ends the test on a hit mismatch, since the checks below assume both
                // agree.
                ASSERT_EQ( o.hit, march.hit ) << "round " << round << " case " << i;
                ++decided[ 0 ][ o.hit ? 1 : 0 ];
                if( !o.hit )
                {
                    continue;
                }
                const D3 contact = d3( o.point );
                // Projecting the contact onto the unit direction gives its parameter along the
                // path.
                const double t = dotD( contact - d3( origin ), d3( direction ) );
                // The true entry lies within one step before the march's entry, so t must fall in
                // [entry - 1.1e-3, entry + 1e-4]. Example: a face at t = 2.3414 gives a march
                // entry of 2.342.
                EXPECT_LE( t, march.entry + 1e-4 ) << "case " << i;
                EXPECT_GE( t, march.entry - 1.1e-3 ) << "case " << i;
                // Nudging the contact 1e-4 along the path moves it off the entry face into the hit
                // voxel, so voxelAt names that voxel.
                EXPECT_TRUE( voxelAt( contact + d3( direction ) * 1e-4 ) == march.voxel ) << "case " << i;
                if( march.fromStart )
                {
                    expectNear( o.normal, v3( 0, 0, 0 ) );
                }
                else
                {
                    // previous and hit share the face entered, so their difference points back out
                    // of it. Example: previous (5, 7, 6) and hit (6, 7, 6) give (-1, 0, 0).
                    const Voxel& p = march.previous;
                    const Voxel& h = march.voxel;
                    expectNear( o.normal, v3( float( p.x - h.x ), float( p.y - h.y ), float( p.z - h.z ) ) );
                }
            }

            for( uint32_t i = 0u; i < 40u; ++i )
            {
                const uint32_t mask = Masks[ uint32_t( draw.uniform( 0.0f, 8.999f ) ) ];
                const Vector3 centre = v3( draw.uniform( 3.0f, 13.0f ), draw.uniform( 3.0f, 13.0f ), draw.uniform( 3.0f, 13.0f ) );
                // At most 4 voxels a side: the box never holds more than 64.
                const float radius = draw.uniform( 0.1f, 1.45f );
                const double nearest = scatter.nearestDistance( d3( centre ), mask );
                // Near-tangent cases, where rounding could turn a touch into a miss, are skipped.
                if( std::fabs( nearest - radius ) < 1e-4 )
                {
                    continue;
                }
                const Outcome o = run( testCollisionSphereVoxelWorld, sphere( centre, radius, looksFor( mask ) ), world );
                // A sphere hits exactly when some selected voxel lies within its radius.
                ASSERT_EQ( o.hit, nearest <= radius ) << "sphere case " << i;
                ++decided[ 1 ][ o.hit ? 1 : 0 ];
                if( o.hit )
                {
                    // The contact is the point of the nearest selected voxel closest to the
                    // centre, so its distance equals the reference distance.
                    EXPECT_NEAR( lengthD( d3( o.point ) - d3( centre ) ), nearest, 1e-4 ) << "sphere case " << i;
                    // An axis-aligned unit normal has absolute components summing to 1.
                    EXPECT_NEAR( std::fabs( o.normal.x ) + std::fabs( o.normal.y ) + std::fabs( o.normal.z ), 1.0f, 1e-6f );
                }
            }

            for( uint32_t i = 0u; i < 40u; ++i )
            {
                const uint32_t mask = Masks[ uint32_t( draw.uniform( 0.0f, 8.999f ) ) ];
                const Vector3 base = v3( draw.uniform( 3.0f, 13.0f ), draw.uniform( 3.0f, 13.0f ), draw.uniform( 3.0f, 13.0f ) );
                const Vector3 up = draw.unit();
                const float length = draw.uniform( 0.0f, 2.0f );
                // Radii straddle 0.25, at and below which only the axis counts.
                const float radius = draw.uniform( 0.1f, 0.6f );
                // The axis, grown by the radius at both ends, from the top down.
                const D3 top = d3( base ) + d3( up ) * ( double( length ) + radius );
                // Example: base y = 5, up +y, length 1 and radius 0.2 give a march from y = 6.2
                // down 1.4 to y = 4.8.
                const March march = marchSegment( scatter, top, d3( up ) * -1.0, length + 2.0 * radius, mask );
                if( !march.decided )
                {
                    continue;
                }
                const D3 end = d3( base ) + d3( up ) * double( length );
                // The end-sphere distances serve both to skip near-tangent cases and to judge hits
                // the axis missed.
                const double nearBase = scatter.nearestDistance( d3( base ), mask );
                const double nearEnd = scatter.nearestDistance( end, mask );
                if( std::fabs( nearBase - radius ) < 1e-4 || std::fabs( nearEnd - radius ) < 1e-4 )
                {
                    continue;
                }
                const Outcome o =
                    run( testCollisionCapsuleVoxelWorld, capsule( base, up, length, radius, Identity, looksFor( mask ) ), world );
                // When the grown axis meets a voxel the capsule must hit, and the contact's depth
                // below the top must match the march entry within a step plus slack.
                if( march.hit )
                {
                    ASSERT_TRUE( o.hit ) << "capsule case " << i;
                    EXPECT_NEAR( dotD( d3( o.point ) - top, d3( up ) * -1.0 ), march.entry, 1.1e-3 ) << "capsule case " << i;
                }
                else if( radius <= 0.25f )
                {
                    ASSERT_FALSE( o.hit ) << "capsule case " << i;
                }
                else if( o.hit )
                {
                    // Only an end sphere can have touched.
                    EXPECT_TRUE( nearBase <= radius || nearEnd <= radius ) << "capsule case " << i;
                }
                ++decided[ 2 ][ o.hit ? 1 : 0 ];
            }
        }
        // Each kind needs more than 10 decided misses and more than 10 decided hits over the six
        // rounds.
        for( uint32_t pair = 0u; pair < 3u; ++pair )
        {
            EXPECT_GT( decided[ pair ][ 0 ], 10u ) << pair;
            EXPECT_GT( decided[ pair ][ 1 ], 10u ) << pair;
        }
    }
}  // namespace quor::test
