/*
 * Checks the table that maps each ordered pair of collider shapes to its pair test, and how
 * testShapePair uses that table. The expected answers live in three local tables. TestCells holds
 * still pairs decided by a test. MovingCells holds a moving sphere B, decided through its swept
 * capsule. Messages, with getMovingMessage, holds every pair that only reports. The first test
 * compares each dispatch entry with these tables, the second runs every pair on shared probe
 * shapes and counts the trace messages, and the third checks that dispatching a pair in either
 * order, or calling its test directly in its roles, gives the very same contact.
 */
#include "collision/sources/global/shape_pair_dispatch.h"

#include "collision/tests/shape_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::test
{
    namespace
    {
        // Short names for the shape values, used both as table entries and as indices into
        // Probes::shapes and Messages.
        constexpr ColliderShape Aabb = ColliderShape_Aabb;
        constexpr ColliderShape Cake = ColliderShape_Cake;
        constexpr ColliderShape Capsule = ColliderShape_Capsule;
        constexpr ColliderShape Cone = ColliderShape_Cone;
        constexpr ColliderShape Ray = ColliderShape_Ray;
        constexpr ColliderShape Segment = ColliderShape_Segment;
        constexpr ColliderShape Sliced = ColliderShape_SlicedSphere;
        constexpr ColliderShape Sphere = ColliderShape_Sphere;
        constexpr ColliderShape World = ColliderShape_VoxelWorld;

        // The pairs decided by a test: the test and whether the candidate B takes its first role; moving: the entry
        // for a moving sphere B (only in the sphere column).
        struct TestCell
        {
            // Shape A, the collider being dispatched.
            ColliderShape a;
            // Shape B, the candidate it is dispatched against.
            ColliderShape b;
            ShapePairTest test;
            // True when the test takes B's shape as its first argument, so the direct call in the
            // third test is run(test, b, a).
            bool candidateFirst;
        };
        // Symmetric rows name the same test with candidateFirst flipped so the test always gets
        // the same shape first. For example, Aabb–Cake with true and Cake–Aabb with false both
        // hand testCollisionAabbCake the cake first. Pairs of one shape, such as Sphere–Sphere,
        // use false. A pair is found by a scan that keeps the last match, so a pair listed twice
        // is checked against its later row.
        const TestCell TestCells[] = {
            { Aabb, Cake, testCollisionAabbCake, true },
            { Aabb, Capsule, testCollisionAabbCapsule, true },
            { Aabb, Ray, testCollisionAabbRay, true },
            { Aabb, Segment, testCollisionAabbSegment, true },
            { Aabb, Sliced, testCollisionAabbSlicedSphere, true },
            { Aabb, Sphere, testCollisionAabbSphere, true },
            { Cake, Aabb, testCollisionAabbCake, false },
            { Cake, Capsule, testCollisionCapsuleCake, true },
            { Cake, Sphere, testCollisionSphereCake, true },
            { Capsule, Aabb, testCollisionAabbCapsule, false },
            { Capsule, Cake, testCollisionCapsuleCake, false },
            { Capsule, Capsule, testCollisionCapsuleCapsule, false },
            { Capsule, Ray, testCollisionCapsuleRay, true },
            { Capsule, Segment, testCollisionCapsuleSegment, true },
            { Capsule, Sphere, testCollisionSphereCapsule, true },
            { Capsule, World, testCollisionCapsuleVoxelWorld, false },
            { Cone, Sphere, testCollisionSphereCone, true },
            { Ray, Aabb, testCollisionAabbRay, false },
            { Ray, Capsule, testCollisionCapsuleRay, false },
            { Ray, Sphere, testCollisionRaySphere, false },
            { Ray, World, testCollisionRayVoxelWorld, false },
            { Segment, Aabb, testCollisionAabbSegment, false },
            { Segment, Capsule, testCollisionCapsuleSegment, false },
            { Segment, Sphere, testCollisionSegmentSphere, false },
            { Segment, World, testCollisionSegmentVoxelWorld, false },
            { Sliced, Aabb, testCollisionAabbSlicedSphere, false },
            { Sphere, Aabb, testCollisionAabbSphere, false },
            { Sphere, Cake, testCollisionSphereCake, false },
            { Sphere, Capsule, testCollisionSphereCapsule, false },
            { Sphere, Cone, testCollisionSphereCone, false },
            { Sphere, Ray, testCollisionRaySphere, true },
            { Sphere, Segment, testCollisionSegmentSphere, true },
            { Sphere, Sphere, testCollisionSphereSphere, false },
            { Sphere, World, testCollisionSphereVoxelWorld, false },
            { World, Capsule, testCollisionCapsuleVoxelWorld, true },
            { World, Ray, testCollisionRayVoxelWorld, true },
            { World, Segment, testCollisionSegmentVoxelWorld, true },
            { World, Sphere, testCollisionSphereVoxelWorld, true },
        };
        // B is a moving sphere, tested through its swept capsule image.
        const TestCell MovingCells[] = {
            { Aabb, Sphere, testCollisionAabbCapsule, true },
            { Cake, Sphere, testCollisionCapsuleCake, true },
            { Capsule, Sphere, testCollisionCapsuleCapsule, false },
            { Ray, Sphere, testCollisionCapsuleRay, false },
            { Segment, Sphere, testCollisionCapsuleSegment, false },
            { Sphere, Sphere, testCollisionSphereCapsule, false },
            { World, Sphere, testCollisionCapsuleVoxelWorld, true },
        };

        // The message of every pair without a test, row by row; null where a test decides.
        const char* const Messages[ ColliderShape_Count ][ ColliderShape_Count ] = {
            { "[testCollision] AABB vs. AABB not Implemented\n", nullptr, nullptr,
              "[testCollision] AABB vs. Cone not Implemented\n", nullptr, nullptr, nullptr, nullptr,
              "[testCollision] AABB vs. VoxelWorld not Implemented\n" },
            { nullptr, "[testCollision] Cake vs. Cake not Implemented\n", nullptr,
              "[testCollision] Cone vs. Cake not Implemented\n", "[testCollision] Ray vs. Cake not Implemented\n",
              "[testCollision] Segment vs. Cake not Implemented\n",
              "[testCollision] SlicedSphere vs. Cake not implemented\n", nullptr,
              "[testCollision] Cake vs. VoxelWorld not Implemented\n" },
            { nullptr, nullptr, nullptr, "[testCollision] Capsule vs. Cone not Implemented\n", nullptr, nullptr,
              "[testCollision] SlicedSphere vs. Capsule not implemented\n", nullptr, nullptr },
            { "[testCollision] AABB vs. Cone not Implemented\n", "[testCollision] Cone vs. Cake not Implemented\n",
              "[testCollision] Capsule vs. Cone not Implemented\n", "[testCollision] Cone vs. Cone not Implemented\n",
              "[testCollision] Ray vs. Cone not Implemented\n", "[testCollision] Segment vs. Cone not Implemented\n",
              "[testCollision] SlicedSphere vs. Cone not implemented\n", nullptr,
              "[testCollision] VoxelWorld vs. Cone not Implemented\n" },
            { nullptr, "[testCollision] Ray vs. Cake not Implemented\n", nullptr,
              "[testCollision] Ray vs. Cone not Implemented\n", "[testCollision] Ray vs. Ray not Implemented\n",
              "[testCollision] Ray vs. Segment not Implemented\n",
              "[testCollision] Ray vs. SlicedSphere not implemented\n", nullptr, nullptr },
            { nullptr, "[testCollision] Segment vs. Cake not Implemented\n", nullptr,
              "[testCollision] Segment vs. Cone not Implemented\n", "[testCollision] Ray vs. Segment not Implemented\n",
              "[testCollision] Segment vs. Segment not Implemented\n",
              "[testCollision] Segment vs. SlicedSphere not implemented\n", nullptr, nullptr },
            { nullptr, "[testCollision] SlicedSphere vs. Cake not implemented\n",
              "[testCollision] SlicedSphere vs. Capsule not implemented\n",
              "[testCollision] SlicedSphere vs. Cone not implemented\n",
              "[testCollision] Ray vs. SlicedSphere not implemented\n",
              "[testCollision] Segment vs. SlicedSphere not implemented\n",
              "[testCollision] SlicedSphere vs. SlicedSphere not implemented\n",
              "[testCollision] Sphere vs. SlicedSphere not implemented\n",
              "[testCollision] SlicedSphere vs. VoxelWorld not implemented\n" },
            { nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              "[testCollision] Sphere vs. SlicedSphere not implemented\n", nullptr, nullptr },
            { "[testCollision] AABB vs. VoxelWorld not Implemented\n",
              "[testCollision] Cake vs. VoxelWorld not Implemented\n", nullptr,
              "[testCollision] VoxelWorld vs. Cone not Implemented\n", nullptr, nullptr,
              "[testCollision] SlicedSphere vs. VoxelWorld not implemented\n", nullptr,
              "[testCollision] VoxelWorld vs. VoxelWorld not Implemented\n" },
        };
        // The moving-sphere entries that differ from the still ones by carrying a message.
        const char* getMovingMessage( ColliderShape a )
        {
            // Cone and the sliced sphere are the only A shapes missing from MovingCells. Their
            // moving entries carry the message of a capsule against them, so Cone with a moving
            // sphere reports Capsule vs. Cone even though the still Cone–Sphere pair has a test.
            // Every other A gives null.
            return a == Cone     ? "[testCollision] Capsule vs. Cone not Implemented\n"
                   : a == Sliced ? "[testCollision] SlicedSphere vs. Capsule not implemented\n"
                                 : nullptr;
        }

        // One shape of each kind, all around the solid voxel (20, 20, 20) and mostly touching each other.
        struct Probes
        {
            // Owns the chunks that the voxel-world probe points at; it is declared before shapes,
            // so it is built first.
            ChunkFixture fixture;
            // Indexed by shape value, so the initialiser must list the shapes in the order of
            // those values, Aabb through World.
            TestShape shapes[ ColliderShape_Count ];

            // The ray starts three units off along x, and its direction (0.96, 0, 0.28) has length
            // 1. The segment drops four units from y 23 down to y 19 through the voxel.
            Probes()
                : shapes{ aabb( v3( 20.5f, 20.5f, 20.5f ), v3( -0.7f, -0.6f, -0.5f ), v3( 0.5f, 0.6f, 0.7f ) ),
                          cake( v3( 20.2f, 19.8f, 19.9f ), 1.2f, 1.5f, 2.0f, turnAbout( v3( 0, 1, 0 ), 0.4f ) ),
                          capsule( v3( 20.6f, 19.6f, 20.4f ), v3( 0.6f, 0.8f, 0 ), 1.5f, 0.4f, turnAbout( v3( 1, 0, 0 ), 0.3f ) ),
                          cone( v3( 19.0f, 20.4f, 20.6f ), 2.0f, 0.8f, turnAbout( v3( 0, 1, 0 ), 0.2f ) ),
                          ray( v3( 17.0f, 20.3f, 20.6f ), v3( 0.96f, 0.0f, 0.28f ) ),
                          segment( v3( 20.4f, 23.0f, 20.3f ), v3( 0.0f, -1.0f, 0.0f ), 4.0f ),
                          slicedSphere( v3( 20.4f, 20.2f, 20.8f ), 0.9f, -0.3f ),
                          sphere( v3( 20.9f, 20.7f, 20.1f ), 0.8f ),
                          voxelWorld( nullptr ) }
            {
                // Sets the voxel at (20, 20, 20) to 1 in the fixture's chunks before the world
                // probe is used.
                fixture.set( 20u, 20u, 20u, 1u );
                // The world record points into this object's own fixture. A copied or moved Probes
                // would still aim at the original's chunks, so each test keeps its Probes where it
                // was built.
                std::get< VoxelWorldColliderData >( shapes[ World ].record ).pVoxelWorld = &fixture.chunks;
            }
        };

        // Passes both shapes to testShapePair as collider slots at rest, with its outputs preset
        // to Untouched; moving asks for the moving-sphere entry.
        Outcome dispatch( ColliderShape a, ColliderShape b, bool moving, const TestShape& first, const TestShape& second )
        {
            Outcome outcome{ false, Untouched, Untouched };
            outcome.hit = testShapePair( &outcome.point, &outcome.normal, a, b, moving, first.view(), second.view() );
            return outcome;
        }

        // A moving sphere's swept image: from its current position back along its way.
        TestShape sweptImage( const TestShape& movingSphere, const Vector3& moved )
        {
            // Example: moved (0.3, 0.4, 0) gives length 0.5 and up (-0.6, -0.8, 0), so the capsule
            // runs from the current centre back to where the sphere started. moved must be
            // non-zero, since each component is divided by the length.
            const float length = std::sqrt( moved.x * moved.x + moved.y * moved.y + moved.z * moved.z );
            TestShape image = capsule( movingSphere.position, v3( -moved.x / length, -moved.y / length, -moved.z / length ),
                                       length, std::get< SphereColliderData >( movingSphere.record ).radius );
            // Without this flag the image would be an ordinary capsule record of the same size.
            std::get< CapsuleColliderData >( image.record ).isMovingSphere = true;
            return image;
        }
    }  // namespace

    // For every ordered pair, the still half must hold either the tabled test with its roles or no
    // test and the tabled message. The moving half must copy the still half unless B is a sphere.
    TEST( ShapePairDispatch, EveryPairHasItsTestInItsRolesOrItsMessage )
    {
        for( uint32_t a = 0u; a < ColliderShape_Count; ++a )
        {
            for( uint32_t b = 0u; b < ColliderShape_Count; ++b )
            {
                SCOPED_TRACE( std::to_string( a ) + " vs " + std::to_string( b ) );
                const ShapePairDispatch& entry = getShapePairDispatch( ColliderShape( a ), ColliderShape( b ) );
                const TestCell* pStill = nullptr;
                for( const TestCell& cell : TestCells )
                {
                    // Keeps the last matching row; it stays null when the pair has no still test.
                    pStill = cell.a == a && cell.b == b ? &cell : pStill;
                }
                if( pStill != nullptr )
                {
                    EXPECT_EQ( entry.still.test, pStill->test );
                    EXPECT_EQ( entry.still.candidateFirst, pStill->candidateFirst );
                }
                else
                {
                    // ASSERT ends the whole test at the first pair that has neither a still test
                    // nor a tabled message, so no later pair is checked after it.
                    ASSERT_EQ( entry.still.test, nullptr );
                    ASSERT_NE( Messages[ a ][ b ], nullptr );
                    EXPECT_STREQ( entry.still.pMessage, Messages[ a ][ b ] );
                }

                // Only a sphere B can move. For any other B the moving entry must repeat the still
                // one, so Capsule–Ray moving still gives testCollisionCapsuleRay with the ray
                // first.
                if( b != Sphere )
                {
                    EXPECT_EQ( entry.moving.test, entry.still.test );
                    EXPECT_EQ( entry.moving.candidateFirst, entry.still.candidateFirst );
                    continue;
                }
                const TestCell* pMoving = nullptr;
                for( const TestCell& cell : MovingCells )
                {
                    // Every MovingCells row has B = Sphere, so matching on A alone is enough.
                    pMoving = cell.a == a ? &cell : pMoving;
                }
                if( pMoving != nullptr )
                {
                    EXPECT_EQ( entry.moving.test, pMoving->test );
                    EXPECT_EQ( entry.moving.candidateFirst, pMoving->candidateFirst );
                }
                else
                {
                    EXPECT_EQ( entry.moving.test, nullptr );
                    // Reached only for Cone and the sliced sphere, the two A shapes absent from
                    // MovingCells.
                    EXPECT_STREQ( entry.moving.pMessage, getMovingMessage( ColliderShape( a ) ) );
                }
            }
        }
    }

    // Runs every pair twice on the probes: still, and also moving when B is a sphere. Pairs
    // without a test must report no contact and leave the point alone. Each message must appear
    // once per entry, however many times the entry is hit.
    TEST( ShapePairDispatch, AMissingTestWritesItsMessageOncePerPairAndReportsNoContact )
    {
        // Clears pairs reported earlier in the run, since a pair already reported writes nothing
        // again.
        forgetReportedShapePairs();
        const Probes probes;
        TraceRecorder recorder;
        // One image, moved half a unit along x, serves every moving call; only the messages of
        // moving calls are checked here.
        const TestShape image = sweptImage( probes.shapes[ Sphere ], v3( 0.5f, 0, 0 ) );
        // The second pass must add no text, because the first pass has already reported every
        // message.
        for( uint32_t pass = 0u; pass < 2u; ++pass )
        {
            for( uint32_t a = 0u; a < ColliderShape_Count; ++a )
            {
                for( uint32_t b = 0u; b < ColliderShape_Count; ++b )
                {
                    const ColliderShape shapeA = ColliderShape( a );
                    const ColliderShape shapeB = ColliderShape( b );
                    const Outcome still = dispatch( shapeA, shapeB, false, probes.shapes[ a ], probes.shapes[ b ] );
                    // Pairs with a still test may hit or miss; only message pairs have a fixed
                    // outcome.
                    if( Messages[ a ][ b ] != nullptr )
                    {
                        EXPECT_FALSE( still.hit );
                        expectNear( still.point, Untouched );
                    }
                    if( b == Sphere )
                    {
                        dispatch( shapeA, shapeB, true, probes.shapes[ a ], image );
                    }
                }
            }
        }
        // Each message once per table entry, at level 3, whatever the passes; the moving-sphere entries of the cone
        // and the sliced sphere count as entries of their own.
        for( uint32_t a = 0u; a < ColliderShape_Count; ++a )
        {
            for( uint32_t b = 0u; b < ColliderShape_Count; ++b )
            {
                if( Messages[ a ][ b ] == nullptr )
                {
                    continue;
                }
                // Counts the entries that carry this exact text. A message names its pair in one
                // order, so both (a, b) and (b, a) hold it, plus any moving entry with the same
                // text. For example, Capsule vs. Cone sits in Capsule–Cone, Cone–Capsule and the
                // cone's moving entry, so 3; Cone vs. Cone counts 1.
                uint32_t entries = 0u;
                for( uint32_t x = 0u; x < ColliderShape_Count; ++x )
                {
                    for( uint32_t y = 0u; y < ColliderShape_Count; ++y )
                    {
                        entries += Messages[ x ][ y ] != nullptr && std::string( Messages[ x ][ y ] ) == Messages[ a ][ b ] ? 1u : 0u;
                    }
                    entries += getMovingMessage( ColliderShape( x ) ) != nullptr &&
                                       std::string( getMovingMessage( ColliderShape( x ) ) ) == Messages[ a ][ b ]
                                   ? 1u
                                   : 0u;
                }
                EXPECT_EQ( recorder.count( Messages[ a ][ b ] ), entries ) << Messages[ a ][ b ];
                EXPECT_TRUE( recorder.contains( TraceLevel_Info, Messages[ a ][ b ] ) );
            }
        }

        // Forgotten, each is written once more.
        const size_t before = recorder.count( "[testCollision] Cone vs. Cone not Implemented\n" );
        // After forgetting, the first Cone–Cone call writes again and the second is suppressed, so
        // the count grows by exactly one.
        forgetReportedShapePairs();
        dispatch( Cone, Cone, false, probes.shapes[ Cone ], probes.shapes[ Cone ] );
        dispatch( Cone, Cone, false, probes.shapes[ Cone ], probes.shapes[ Cone ] );
        EXPECT_EQ( recorder.count( "[testCollision] Cone vs. Cone not Implemented\n" ), before + 1u );
        // A shape outside the table (a cylinder) is never tested and writes nothing.
        const size_t texts = recorder.texts.size();
        // ColliderShape_None with a cylinder record has no entry to decide it, so there is no
        // contact and the number of recorded texts stays the same.
        EXPECT_FALSE( dispatch( ColliderShape_None, Sphere, false, cylinder( v3( 20, 20, 20 ), 1.0f, 1.0f ),
                                probes.shapes[ Sphere ] )
                          .hit );
        EXPECT_EQ( recorder.texts.size(), texts );
    }

    // Whichever collider is dispatched, a pair gets the same answer: the test sees its shapes in its own roles.
    TEST( ShapePairDispatch, ThePairsAnswerDoesNotDependOnWhichColliderIsDispatched )
    {
        const Probes probes;
        uint32_t hits = 0u;
        // Each cell is compared three ways with zero tolerance: dispatch as listed, the test
        // called directly in the cell's roles, and dispatch with A and B swapped. The swapped pair
        // finds its own row, so this checks that both rows hand the test the same shape first.
        for( const TestCell& cell : TestCells )
        {
            SCOPED_TRACE( std::to_string( cell.a ) + " vs " + std::to_string( cell.b ) );
            const TestShape& a = probes.shapes[ cell.a ];
            const TestShape& b = probes.shapes[ cell.b ];
            const Outcome forward = dispatch( cell.a, cell.b, false, a, b );
            // The test called directly in its roles.
            const Outcome direct = cell.candidateFirst ? run( cell.test, b, a ) : run( cell.test, a, b );
            EXPECT_EQ( forward.hit, direct.hit );
            expectNear( forward.point, direct.point, 0.0f );
            expectNear( forward.normal, direct.normal, 0.0f );
            hits += forward.hit ? 1u : 0u;
            // A pair of one shape would dispatch the identical call backwards, so it is skipped.
            if( cell.a == cell.b )
            {
                continue;
            }
            const Outcome backward = dispatch( cell.b, cell.a, false, b, a );
            EXPECT_EQ( forward.hit, backward.hit );
            expectNear( forward.point, backward.point, 0.0f );
            expectNear( forward.normal, backward.normal, 0.0f );
        }
        // The probes touch in most pairs, so the comparison has contacts to compare.
        EXPECT_GT( hits, 25u );

        // A moving sphere B is decided through its swept image in the same roles.
        const TestShape image = sweptImage( probes.shapes[ Sphere ], v3( 0.3f, 0.4f, 0.0f ) );
        // B is always the sphere probe's image swept by (0.3, 0.4, 0), compared with the cell's
        // capsule test in its roles. There is no backward check, since only B can move.
        for( const TestCell& cell : MovingCells )
        {
            SCOPED_TRACE( cell.a );
            const TestShape& a = probes.shapes[ cell.a ];
            const Outcome moving = dispatch( cell.a, Sphere, true, a, image );
            const Outcome direct = cell.candidateFirst ? run( cell.test, image, a ) : run( cell.test, a, image );
            EXPECT_EQ( moving.hit, direct.hit );
            expectNear( moving.point, direct.point, 0.0f );
            expectNear( moving.normal, direct.normal, 0.0f );
        }
    }
}  // namespace quor::test
