/*
 * Tests how a dungeon is grown as a tree of chambers from an entrance. The tests cover
 * reproducibility per seed, the invariants of grown trees, the work limit, branch chance, missing
 * basements, entrance height, snapping and water rules, integration bounds, a second dungeon next
 * to a first, door alignment, candidate shuffling and the small geometry and counting helpers.
 * runPlacement seeds a fresh generator, clears the layout and fills the request through the
 * fixture, then calls buildDungeonChamberPlacement, which returns whether anything was placed and
 * reports the depth reached. Tests that need a different start, water level or bounds call
 * setupRequest themselves and edit the request before building. The outcome counters live in the
 * run so tests can read them afterwards.
 */
#include "worldgeneration/sources/global/dungeon_layout.h"

#include "worldgeneration_testsupport/sources/global/dungeon_fixture.h"
#include "math/sources/global/matrix.h"
#include "vx_world/sources/global/voxel_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        struct PlacementRun
        {
            std::unique_ptr< DungeonLayout > layout = std::make_unique< DungeonLayout >();
            // One counter per DungeonPlacementOutcome. setupRequest is given this array, so the
            // build's outcome counts land here.
            uint64_t outcomes[ DungeonPlacementOutcome_Count ] = {};
            DungeonPlacementRequest request = {};
            uint64_t depth = 0u;
            bool placed = false;
        };

        // pFluid is optional; without it no water is seen during the build.
        void runPlacement( PlacementRun* pRun, const test::DungeonFixture& fixture, uint32_t seed,
                           VoxelFluidLevels* pFluid = nullptr )
        {
            MersenneTwister random;
            random.seed( seed );
            // The count is cleared on every run, so a reused PlacementRun never keeps chambers
            // from an earlier build.
            pRun->layout->count = 0u;
            fixture.setupRequest( &pRun->request, pRun->outcomes );
            pRun->placed = buildDungeonChamberPlacement( &pRun->depth, pRun->layout.get(), &random, &pRun->request, pFluid );
        }

        // Compares the x, y and z of all four transform rows and the chamber fields exactly,
        // ignoring w. The same seed must give bit-identical chambers, not just close ones.
        bool sameChamber( const PlacedDungeonChamber& a, const PlacedDungeonChamber& b )
        {
            for( int row = 0; row < 4; ++row )
            {
                const Vector3& u = a.transform.rows[ row ];
                const Vector3& v = b.transform.rows[ row ];
                if( u.x != v.x || u.y != v.y || u.z != v.z )
                {
                    return false;
                }
            }
            return a.doorCount == b.doorCount && a.chamberReference == b.chamberReference &&
                   a.isEntrance == b.isEntrance && a.isDeadEnd == b.isDeadEnd && a.groundOffset == b.groundOffset;
        }

        // A fluid grid that holds water in one cell.
        class OneWetCell final : public VoxelFluidLevels
        {
          public:
            // The single wet cell; tests set it to the fixture's start.
            uint32_t x = 0u, y = 0u, z = 0u;
            // Every cell reports that it can hold fluid, so only the level tells wet from dry.
            bool canHoldFluid( uint32_t, uint32_t, uint32_t ) override { return true; }
            uint8_t getLevel( uint32_t px, uint32_t py, uint32_t pz ) override
            {
                // The wet cell reports level 90; every other cell reports 0.
                return px == x && py == y && pz == z ? uint8_t( 90u ) : uint8_t( 0u );
            }
            // Writes and blob notifications are dropped, so the grid stays the same for the whole
            // build.
            void setLevel( uint32_t, uint32_t, uint32_t, uint8_t ) override {}
            void markBlobChanged( uint32_t, uint32_t, uint32_t ) override {}
        };
    }  // namespace

    TEST( DungeonLayoutTest, FixtureTreeIsReproduciblePerSeed )
    {
        const test::DungeonFixture fixture;
        bool anyDifferent = false;
        PlacementRun first;
        runPlacement( &first, fixture, 11u );
        ASSERT_TRUE( first.placed );
        ASSERT_GT( first.layout->count, 3u );
        // The loop starts at seed 11, which repeats the first run, so only seeds 12 to 15 can set
        // anyDifferent.
        for( uint32_t seed = 11u; seed < 16u; ++seed )
        {
            PlacementRun a;
            PlacementRun b;
            runPlacement( &a, fixture, seed );
            runPlacement( &b, fixture, seed );
            ASSERT_EQ( a.placed, b.placed );
            ASSERT_EQ( a.depth, b.depth );
            ASSERT_EQ( a.layout->count, b.layout->count );
            for( uint64_t i = 0u; i < a.layout->count; ++i )
            {
                EXPECT_TRUE( sameChamber( a.layout->chambers[ i ], b.layout->chambers[ i ] ) ) << seed << " " << i;
            }
            // A seed counts as different if its chamber count or its last chamber differs from
            // seed 11's.
            anyDifferent |= a.layout->count != first.layout->count ||
                            !sameChamber( a.layout->chambers[ a.layout->count - 1u ],
                                          first.layout->chambers[ first.layout->count - 1u ] );
        }
        EXPECT_TRUE( anyDifferent );
    }

    // Over many seeds: corridors never end childless, non-entrance chambers never overlap by half a voxel, chambers
    // after the entrance stay in the branch bounds, dead ends come from the pool within its quota.
    TEST( DungeonLayoutTest, GrownTreesKeepTheirInvariants )
    {
        const test::DungeonFixture fixture;
        uint64_t deadEndsSeen = 0u;
        uint64_t placedCount = 0u;
        for( uint32_t seed = 1u; seed <= 40u; ++seed )
        {
            PlacementRun run;
            runPlacement( &run, fixture, seed );
            if( !run.placed )
            {
                continue;
            }
            ++placedCount;
            const DungeonLayout& layout = *run.layout;
            // The limits come from the fixture's definition: at most maxChamberCount chambers and
            // a depth between 1 and maxRecursionDepth.
            ASSERT_LE( layout.count, fixture.definition.maxChamberCount );
            ASSERT_GE( run.depth, 1u );
            ASSERT_LE( run.depth, fixture.definition.maxRecursionDepth );
            // The entrance is always the first chamber of the layout.
            EXPECT_EQ( layout.chambers[ 0 ].isEntrance, 1u );
            uint64_t deadEnds = 0u;
            for( uint64_t i = 0u; i < layout.count; ++i )
            {
                const PlacedDungeonChamber& chamber = layout.chambers[ i ];
                const uint32_t id = chamber.chamberReference.resourceId;
                if( id == test::CorridorResourceId )
                {
                    EXPECT_GE( chamber.doorCount, 1u ) << "childless corridor " << seed << " " << i;
                    EXPECT_EQ( chamber.isDeadEnd, 0u );
                }
                else
                {
                    // After growing, a chamber's doors are exactly its connections.
                    EXPECT_EQ( chamber.isDeadEnd != 0u, chamber.doorCount == 0u ) << seed << " " << i;
                }
                deadEnds += id == test::DeadEndResourceId ? 1u : 0u;
                // The entrance is left out of the bounds and overlap checks; only the chambers
                // after it must stay inside branchBounds.
                if( i == 0u )
                {
                    continue;
                }
                const AxisAlignedBox box = computeChamberWorldBox( chamber );
                EXPECT_TRUE( isBoxInsideBounds( box, run.request.branchBounds ) ) << seed << " " << i;
                // j starts at 1, so no chamber is checked against the entrance.
                for( uint64_t j = 1u; j < i; ++j )
                {
                    EXPECT_FALSE( doChamberBoxesOverlap( box, computeChamberWorldBox( layout.chambers[ j ] ) ) )
                        << seed << " " << i << " " << j;
                }
            }
            // The fixture's pool allows at most two dead ends per tree. deadEndsSeen makes sure
            // some seed uses the pool at all.
            EXPECT_LE( deadEnds, 2u );
            deadEndsSeen += deadEnds;
        }
        // More than 30 of the 40 seeds must place a dungeon, so the invariants above are checked
        // on real trees.
        EXPECT_GT( placedCount, 30u );
        EXPECT_GT( deadEndsSeen, 0u );
    }

    TEST( DungeonLayoutTest, ChambersThatFitAnywhereStopGrowingAtTheWorkLimit )
    {
        // No height: the chambers overlap nothing. Eight floor doors on one spot: any two of them join. Every branch
        // grows to the depth budget, where its corridors find no child, are removed and free their chambers again,
        // so the chamber budget never ends the retries.
        test::DungeonFixture fixture;
        // Every door slot is filled with a zeroed door of the fixture's kind, so all doors sit at
        // the same local spot and any two of them match.
        std::vector< DungeonDoor > doors( DungeonChamberDoorCapacity );
        for( DungeonDoor& door : doors )
        {
            door = {};
            door.templateCRC = test::FixtureDoorCrc;
        }
        const DungeonChamberDefinition flat = { Vector3{ 4.0f, 0.0f, 4.0f, 0.0f },
                                                { doors.data(), uint32_t( doors.size() ) },
                                                { test::RoomResourceId, DungeonChamberResourceType } };
        fixture.entrance = flat;
        fixture.corridor = flat;
        fixture.room = flat;
        // Both candidate lists fill all DungeonCandidateSlotCount slots from the fixture's
        // holders, so each draw gives one of the flat definitions.
        DungeonChamberDefinitionResourceHandle corridors[ DungeonCandidateSlotCount ];
        DungeonChamberDefinitionResourceHandle rooms[ DungeonCandidateSlotCount ];
        for( uint64_t i = 0u; i < DungeonCandidateSlotCount; ++i )
        {
            corridors[ i ].pResource = &fixture.holders[ 1 ];
            rooms[ i ].pResource = &fixture.holders[ 2 ];
        }
        fixture.basement.dungeonChambers = { rooms, uint32_t( DungeonCandidateSlotCount ) };
        fixture.basement.dungeonCorridors = { corridors, uint32_t( DungeonCandidateSlotCount ) };
        // The budgets are set far above normal and both branch chances to 1, so every door tries
        // to branch and only the work limit can end the build.
        fixture.definition.maxChamberCount = 300u;
        fixture.definition.maxRecursionDepth = 12u;
        fixture.definition.chanceToBranchPaths = 1.0f;
        fixture.definition.chanceToBranchEntrancePaths = 1.0f;

        PlacementRun run;
        runPlacement( &run, fixture, 7u );
        ASSERT_TRUE( run.placed );
        // The last tried child may pass the limit by one layout's worth.
        EXPECT_LE( run.request.placementWork, DungeonPlacementWorkLimit + 1u + DungeonLayoutCapacity );
        const DungeonLayout& layout = *run.layout;
        ASSERT_LE( layout.count, DungeonLayoutCapacity );
        EXPECT_EQ( layout.chambers[ 0 ].isEntrance, 1u );
        // At least one chamber besides the entrance must remain, so hitting the limit keeps
        // finished work and does not fail the build.
        EXPECT_GT( layout.count, 1u );  // what grew before the limit stays
        for( uint64_t i = 0u; i < layout.count; ++i )
        {
            // What stays is a finished tree: every chamber's doors are its connections or it is a dead end.
            EXPECT_EQ( layout.chambers[ i ].isDeadEnd != 0u, layout.chambers[ i ].doorCount == 0u ) << i;
        }

        // An ordinary dungeon stays far below the limit: the limit changes none.
        PlacementRun small;
        runPlacement( &small, test::DungeonFixture{}, 7u );
        // An ordinary fixture dungeon uses less than a thousandth of the limit.
        EXPECT_LT( small.request.placementWork, DungeonPlacementWorkLimit / 1000u );
    }

    TEST( DungeonLayoutTest, BranchChanceLimitsFurtherDoors )
    {
        struct Case
        {
            float chance;
            bool expectBranching;
        };
        // 0 and a value just above 1 are the two extremes of the branch chance. With 0 no chamber
        // may have more than one door; above 1, at least one chamber in 20 seeds must have two or
        // more.
        const Case cases[] = { { 0.0f, false }, { 1.01f, true } };
        for( const Case& c : cases )
        {
            test::DungeonFixture fixture;
            fixture.definition.chanceToBranchPaths = c.chance;
            fixture.definition.chanceToBranchEntrancePaths = c.chance;
            uint64_t mostDoors = 0u;
            for( uint32_t seed = 1u; seed <= 20u; ++seed )
            {
                PlacementRun run;
                runPlacement( &run, fixture, seed );
                for( uint64_t i = 0u; i < run.layout->count; ++i )
                {
                    mostDoors = std::max( mostDoors, run.layout->chambers[ i ].doorCount );
                }
            }
            if( c.expectBranching )
            {
                EXPECT_GE( mostDoors, 2u ) << c.chance;
            }
            else
            {
                EXPECT_LE( mostDoors, 1u ) << c.chance;
            }
        }
    }

    TEST( DungeonLayoutTest, WithoutBasementOnlyDoorlessEntrancesArePlaced )
    {
        test::DungeonFixture fixture;
        // Without a basement there are no corridors or rooms to attach, so an entrance with doors
        // cannot be completed.
        fixture.definition.dungeonBasement.pResource = nullptr;
        PlacementRun withDoor;
        runPlacement( &withDoor, fixture, 5u );
        EXPECT_FALSE( withDoor.placed );
        EXPECT_EQ( withDoor.depth, 0u );
        EXPECT_EQ( withDoor.layout->count, 0u );
        // The failure is counted under PlacementFailed, and the layout is left empty with depth 0.
        EXPECT_GT( withDoor.outcomes[ DungeonPlacementOutcome_PlacementFailed ], 0u );

        // With no doors the entrance alone is a finished tree: depth 1, one chamber marked as a
        // dead end.
        fixture.entrance.doors.count = 0u;
        PlacementRun doorless;
        runPlacement( &doorless, fixture, 5u );
        ASSERT_TRUE( doorless.placed );
        EXPECT_EQ( doorless.depth, 1u );
        ASSERT_EQ( doorless.layout->count, 1u );
        EXPECT_EQ( doorless.layout->chambers[ 0 ].isDeadEnd, 1u );
        // The layout records the relative height kind and value of the fixture's first entry:
        // under ground by 5.
        EXPECT_EQ( doorless.layout->relativeHeightType, DungeonRelativeHeightType_UnderGround );
        EXPECT_EQ( doorless.layout->relativeHeight, 5.0f );
    }

    TEST( DungeonLayoutTest, EntranceFloorFollowsRelativeHeight )
    {
        struct Case
        {
            DungeonRelativeHeightType type;
            float height;
            float expectedMinY;
            float expectedMaxY;
        };
        // Start at y 100, entrance 10 high: over ground by 2 puts the floor 8 below, under ground by 2 puts it 2 below;
        // an unknown kind puts the floor at the start.
        const Case cases[] = { { DungeonRelativeHeightType_OverGround, 2.0f, 92.0f, 102.0f },
                               { DungeonRelativeHeightType_UnderGround, 2.0f, 98.0f, 108.0f },
                               { 7, 2.0f, 100.0f, 110.0f } };
        for( const Case& c : cases )
        {
            test::DungeonFixture fixture;
            fixture.definition.dungeonBasement.pResource = nullptr;
            fixture.entrance.doors.count = 0u;
            fixture.entrance.size = Vector3{ 6.0f, 10.0f, 6.0f, 0.0f };
            // Entry 0 of the fixture's height lists is the one this entrance uses.
            fixture.heightTypes[ 0 ] = c.type;
            fixture.heights[ 0 ] = c.height;
            PlacementRun run;
            runPlacement( &run, fixture, 3u );
            ASSERT_TRUE( run.placed );
            const AxisAlignedBox box = computeChamberWorldBox( run.layout->chambers[ 0 ] );
            EXPECT_EQ( box.min.y, c.expectedMinY ) << c.type;
            EXPECT_EQ( box.max.y, c.expectedMaxY ) << c.type;
            // The snap puts the minimum corner on whole voxels.
            EXPECT_EQ( box.min.x, std::floor( box.min.x ) );
            EXPECT_EQ( box.min.z, std::floor( box.min.z ) );
        }
    }

    TEST( DungeonLayoutTest, EntranceSnapsToWholeVoxelsFromOffGridStart )
    {
        test::DungeonFixture fixture;
        fixture.definition.dungeonBasement.pResource = nullptr;
        fixture.entrance.doors.count = 0u;
        // Odd sizes on every axis put the box's half extents on half voxels, so snapping the start
        // alone would not land the minimum corner on whole voxels.
        fixture.entrance.size = Vector3{ 5.0f, 6.0f, 7.0f, 0.0f };
        PlacementRun run;
        MersenneTwister random;
        random.seed( 9u );
        fixture.setupRequest( &run.request, run.outcomes );
        // The start is replaced after setupRequest, so the build sees the fractional start.
        run.request.startPosition = Vector3{ 512.3f, 100.6f, 511.8f, 0.0f };
        ASSERT_TRUE( buildDungeonChamberPlacement( &run.depth, run.layout.get(), &random, &run.request, nullptr ) );
        const AxisAlignedBox box = computeChamberWorldBox( run.layout->chambers[ 0 ] );
        EXPECT_EQ( box.min.x, std::floor( box.min.x ) );
        EXPECT_EQ( box.min.y, std::floor( box.min.y ) );
        EXPECT_EQ( box.min.z, std::floor( box.min.z ) );
    }

    TEST( DungeonLayoutTest, EntranceNotAllowedUnderWaterRisesToWaterLevel )
    {
        test::DungeonFixture fixture;
        fixture.definition.dungeonBasement.pResource = nullptr;
        fixture.entrance.doors.count = 0u;
        fixture.allowedUnderWater[ 0 ] = false;
        OneWetCell fluid;
        // The wet cell is placed at the fixture's start (512, 100, 512).
        fluid.x = 512u;
        fluid.y = 100u;
        fluid.z = 512u;
        PlacementRun run;
        MersenneTwister random;
        random.seed( 2u );
        fixture.setupRequest( &run.request, run.outcomes );
        run.request.waterLevel = 104.0f;
        ASSERT_TRUE( buildDungeonChamberPlacement( &run.depth, run.layout.get(), &random, &run.request, &fluid ) );
        // The start is raised to the water level: 104.
        EXPECT_EQ( run.request.startPosition.y, 104.0f );
        // Under ground by 5: the floor lies 5 below the raised start.
        EXPECT_EQ( computeChamberWorldBox( run.layout->chambers[ 0 ] ).min.y, 99.0f );

        // Allowed under water: the start stays.
        fixture.allowedUnderWater[ 0 ] = true;
        // The generator is reseeded, the request rebuilt and the layout cleared, so the second
        // build differs from the first only in allowedUnderWater.
        random.seed( 2u );
        fixture.setupRequest( &run.request, run.outcomes );
        run.request.waterLevel = 104.0f;
        run.layout->count = 0u;
        ASSERT_TRUE( buildDungeonChamberPlacement( &run.depth, run.layout.get(), &random, &run.request, &fluid ) );
        // Allowed under water, the start stays at 100 even though its cell is wet.
        EXPECT_EQ( run.request.startPosition.y, 100.0f );
    }

    TEST( DungeonLayoutTest, IntegrateMarginKeepsTheTopOpen )
    {
        struct Case
        {
            bool integrate;
            float marginXz;
            float marginBelow;
            bool placed;
        };
        // Entrance box at start (512, 100, 512), under ground by 5, 6 voxels: x 509..515, y 95..101, z 509..515.
        const Case cases[] = { { false, 0.0f, 0.0f, true },
                               { true, 0.0f, 0.0f, false },
                               { true, 3.0f, 3.0f, true },
                               { true, 3.0f, 2.0f, false },
                               { true, 2.5f, 3.0f, false } };
        for( const Case& c : cases )
        {
            test::DungeonFixture fixture;
            fixture.definition.dungeonBasement.pResource = nullptr;
            fixture.entrance.doors.count = 0u;
            fixture.definition.integrateDungeon = c.integrate;
            PlacementRun run;
            MersenneTwister random;
            random.seed( 4u );
            fixture.setupRequest( &run.request, run.outcomes );
            // The margins widen the bounds in x, z and downward only.
            run.request.entranceBounds =
                AxisAlignedBox{ Vector3{ 509.0f - c.marginXz, 95.0f - c.marginBelow, 509.0f - c.marginXz, 0.0f },
                                Vector3{ 515.0f + c.marginXz, 101.0f, 515.0f + c.marginXz, 0.0f } };
            EXPECT_EQ( buildDungeonChamberPlacement( &run.depth, run.layout.get(), &random, &run.request, nullptr ),
                       c.placed )
                << c.integrate << " " << c.marginXz << " " << c.marginBelow;
        }
    }

    TEST( DungeonLayoutTest, SecondDungeonAvoidsTheFirst )
    {
        const test::DungeonFixture fixture;
        for( uint32_t seed = 1u; seed <= 10u; ++seed )
        {
            PlacementRun run;
            runPlacement( &run, fixture, seed );
            if( !run.placed )
            {
                continue;
            }
            const uint64_t first = run.layout->count;
            MersenneTwister random;
            // seed + 100 gives the second dungeon a generator unrelated to the first one's.
            random.seed( seed + 100u );
            fixture.setupRequest( &run.request, run.outcomes );
            // This start lies a few voxels from the first dungeon's start (512, 100, 512), so the
            // two trees compete for the same space.
            run.request.startPosition = Vector3{ 520.0f, 100.0f, 515.0f, 0.0f };
            uint64_t depth = 0u;
            if( !buildDungeonChamberPlacement( &depth, run.layout.get(), &random, &run.request, nullptr ) )
            {
                // A failed second build must leave the first dungeon's chambers as they were.
                EXPECT_EQ( run.layout->count, first );
                continue;
            }
            // Only new chambers are checked, and each one against every chamber of the first
            // dungeon, the entrance included.
            for( uint64_t i = first; i < run.layout->count; ++i )
            {
                for( uint64_t j = 0u; j < first; ++j )
                {
                    EXPECT_FALSE( doChamberBoxesOverlap( computeChamberWorldBox( run.layout->chambers[ i ] ),
                                                         computeChamberWorldBox( run.layout->chambers[ j ] ) ) );
                }
            }
        }
    }

    TEST( DungeonLayoutTest, UprightDoorsFaceEachOther )
    {
        const test::DungeonFixture fixture;
        PlacedDungeonChamber parent;
        ASSERT_TRUE( makeDungeonCandidate( &parent, fixture.room ) );
        // The expectations add local door offsets directly to (100, 50, 100), treating the parent
        // as unrotated.
        parent.transform.rows[ 3 ] = Vector3{ 100.0f, 50.0f, 100.0f, 0.0f };
        // A zeroed request: no bounds or other settings take part in the alignment.
        DungeonPlacementRequest request = {};
        MersenneTwister random;
        random.seed( 1u );
        for( uint64_t parentDoor = 0u; parentDoor < 4u; ++parentDoor )
        {
            PlacedDungeonChamber child;
            ASSERT_TRUE( makeDungeonCandidate( &child, fixture.corridor ) );
            const DungeonDoor& door = fixture.roomDoors[ parentDoor ];
            // Corridor door 1 is joined in turn to each of the room's first four doors.
            ASSERT_TRUE( alignChamberToDoor( &child, &random, fixture.corridorDoors[ 1 ], door, parent, request ) );
            Vector3 childDoorWorld;
            transformPoint( childDoorWorld, child.transform, fixture.corridorDoors[ 1 ].localTransform.rows[ 3 ] );
            Vector3 childSideways;
            transformDirection( childSideways, child.transform, fixture.corridorDoors[ 1 ].localTransform.rows[ 0 ] );
            const Vector3& p = door.localTransform.rows[ 3 ];
            const Vector3& through = door.localTransform.rows[ 2 ];
            // The child's door sits one step back along the parent door's through axis, its sideways axis opposed.
            EXPECT_NEAR( childDoorWorld.x, 100.0f + p.x - through.x, 1e-4f ) << parentDoor;
            EXPECT_NEAR( childDoorWorld.y, 50.0f + p.y - through.y, 1e-4f ) << parentDoor;
            EXPECT_NEAR( childDoorWorld.z, 100.0f + p.z - through.z, 1e-4f ) << parentDoor;
            EXPECT_NEAR( childSideways.x, -door.localTransform.rows[ 0 ].x, 1e-5f ) << parentDoor;
            EXPECT_NEAR( childSideways.z, -door.localTransform.rows[ 0 ].z, 1e-5f ) << parentDoor;
            // The chambers do not overlap.
            EXPECT_FALSE( doChamberBoxesOverlap( computeChamberWorldBox( child ), computeChamberWorldBox( parent ) ) );
        }
    }

    TEST( DungeonLayoutTest, DoorKindsAndOrientationsMustMatch )
    {
        const test::DungeonFixture fixture;
        PlacedDungeonChamber parent;
        ASSERT_TRUE( makeDungeonCandidate( &parent, fixture.room ) );
        DungeonDoor hatch = {};  // a door in a floor: its up axis is horizontal
        hatch.templateCRC = test::FixtureDoorCrc;
        hatch.localTransform.rows[ 0 ] = Vector3{ 1.0f, 0.0f, 0.0f, 0.0f };
        hatch.localTransform.rows[ 1 ] = Vector3{ 0.0f, 0.0f, 1.0f, 0.0f };
        hatch.localTransform.rows[ 2 ] = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
        hatch.localTransform.rows[ 3 ] = Vector3{ 1.0f, -2.0f, 1.0f, 0.0f };
        // A copy of an upright corridor door that differs only in templateCRC.
        DungeonDoor otherKind = fixture.corridorDoors[ 0 ];
        otherKind.templateCRC = 0x1234u;
        DungeonPlacementRequest request = {};
        MersenneTwister random;
        random.seed( 1u );
        PlacedDungeonChamber child = parent;
        // The three calls that must fail: a different door kind, then a floor door paired with an
        // upright door, in both orders.
        EXPECT_FALSE( alignChamberToDoor( &child, &random, otherKind, fixture.roomDoors[ 0 ], parent, request ) );
        EXPECT_FALSE( alignChamberToDoor( &child, &random, hatch, fixture.roomDoors[ 0 ], parent, request ) );
        EXPECT_FALSE( alignChamberToDoor( &child, &random, fixture.roomDoors[ 0 ], hatch, parent, request ) );
        // Flat to flat: a quarter turn, and the child's translation is the parent door less the child door's
        // unturned local position.
        parent.transform.rows[ 3 ] = Vector3{ 10.0f, 20.0f, 30.0f, 0.0f };
        ASSERT_TRUE( alignChamberToDoor( &child, &random, hatch, hatch, parent, request ) );
        EXPECT_EQ( child.transform.rows[ 3 ].x, 10.0f );
        EXPECT_EQ( child.transform.rows[ 3 ].y, 20.0f );
        EXPECT_EQ( child.transform.rows[ 3 ].z, 30.0f );
        // Row 1 keeps y at 1, so the turned child stays upright. Row 0's x is either ±1 or 0, so
        // any quarter turn about y is accepted.
        EXPECT_NEAR( child.transform.rows[ 1 ].y, 1.0f, 1e-6f );
        const float r0x = std::fabs( child.transform.rows[ 0 ].x );
        EXPECT_TRUE( std::fabs( r0x - 1.0f ) < 1e-5f || r0x < 1e-5f );
    }

    TEST( DungeonLayoutTest, CandidateSequenceDrawsOnlyTheFirstTen )
    {
        test::DungeonFixture fixture;
        DungeonChamberDefinitionResourceHandle list[ 15 ];
        for( auto& handle : list )
        {
            // Every entry is the same room handle, so the definition returned never changes and
            // only the drawn indices tell the draws apart.
            handle = fixture.roomHandles[ 0 ];
        }
        MersenneTwister random;
        random.seed( 77u );
        ShuffledCandidateSequence sequence;
        ASSERT_TRUE( sequence.init( &random, list, 15u ) );
        // Only the first 10 of the 15 entries take part, so there are 10 tries.
        EXPECT_EQ( sequence.getTryCount(), 10u );
        bool seen[ 15 ] = {};
        // 300 draws must stay below index 10 and reach each of the first 10 at least once.
        for( int draw = 0; draw < 300; ++draw )
        {
            const DungeonChamberDefinition* pDefinition = nullptr;
            const uint64_t index = sequence.next( &pDefinition );
            ASSERT_LT( index, 10u );
            EXPECT_EQ( pDefinition, &fixture.room );
            seen[ index ] = true;
        }
        for( int i = 0; i < 10; ++i )
        {
            EXPECT_TRUE( seen[ i ] ) << i;
        }

        // One entry: no generator, one try, index 0, and nothing drawn.
        MersenneTwister untouched = random;
        ASSERT_TRUE( sequence.init( &random, list, 1u ) );
        EXPECT_EQ( sequence.getTryCount(), 1u );
        const DungeonChamberDefinition* pDefinition = nullptr;
        EXPECT_EQ( sequence.next( &pDefinition ), 0u );
        EXPECT_EQ( random.nextUint32(), untouched.nextUint32() );
        // An empty list cannot be shuffled, so init returns false.
        EXPECT_FALSE( sequence.init( &random, list, 0u ) );
    }

    TEST( DungeonLayoutTest, SmallHelpers )
    {
        EXPECT_FLOAT_EQ( computeEntranceMargin( 0.0f, 0.0f ), 3.0f );
        EXPECT_FLOAT_EQ( computeEntranceMargin( 10.0f, 20.0f ), 4.0f );
        EXPECT_FLOAT_EQ( computeEntranceMargin( 100.0f, 100.0f ), 8.0f );

        struct EllipseCase
        {
            Vector2 point;
            Vector2 radii;
            bool inside;
        };
        // Points on the edge count as inside: (4, 0) with radii (4, 2) is inside. Traced: (2, 1)
        // gives 0.25 + 0.25 = 0.5 and is inside; (3, 1.5) gives 0.5625 + 0.5625 = 1.125 and is
        // outside.
        const EllipseCase ellipses[] = {
            { { 0.0f, 0.0f }, { 0.0f, 0.0f }, true },  // the centre is inside whatever the radii
            { { 1.0f, 0.0f }, { 0.0f, 5.0f }, false }, { { 4.0f, 0.0f }, { 4.0f, 2.0f }, true },
            { { 4.0f, 0.1f }, { 4.0f, 2.0f }, false }, { { 0.0f, -2.0f }, { 4.0f, 2.0f }, true },
            { { 2.0f, 1.0f }, { 4.0f, 2.0f }, true },  { { 3.0f, 1.5f }, { 4.0f, 2.0f }, false },
        };
        for( const EllipseCase& c : ellipses )
        {
            const Vector2 point = { 100.0f + c.point.x, 50.0f + c.point.y };
            EXPECT_EQ( isInsideEllipse( point, Vector2{ 100.0f, 50.0f }, c.radii ), c.inside )
                << c.point.x << " " << c.point.y;
        }

        struct OverlapCase
        {
            float shift;
            bool overlap;
        };
        // Two 4-voxel cubes, the second moved along x.
        const OverlapCase overlaps[] = { { 4.0f, false }, { 3.6f, false }, { 3.5f, true }, { 0.0f, true },
                                         { -3.5f, true }, { -3.51f, false } };
        const AxisAlignedBox a = { Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 4.0f, 4.0f, 4.0f, 0.0f } };
        for( const OverlapCase& c : overlaps )
        {
            const AxisAlignedBox b = { Vector3{ c.shift, 0.0f, 0.0f, 0.0f }, Vector3{ 4.0f + c.shift, 4.0f, 4.0f, 0.0f } };
            EXPECT_EQ( doChamberBoxesOverlap( a, b ), c.overlap ) << c.shift;
        }

        // The counters start at nonzero values so the test can show that clearPlacementOutcomes
        // zeroes them.
        uint64_t outcomes[ DungeonPlacementOutcome_Count ] = { 5u, 5u };
        clearPlacementOutcomes( outcomes );
        countPlacementOutcome( outcomes, DungeonPlacementOutcome_NotOnGround );
        // Counting into a null array is accepted and changes nothing.
        countPlacementOutcome( nullptr, DungeonPlacementOutcome_Placed );
        EXPECT_EQ( outcomes[ 0 ], 0u );
        EXPECT_EQ( outcomes[ DungeonPlacementOutcome_NotOnGround ], 1u );
    }

    TEST( DungeonLayoutTest, TooManyDeadEndPoolsFailTheRequest )
    {
        test::DungeonFixture fixture;
        // 33 copies of the fixture's first pool; the requests below use 32 and 31 of them.
        DungeonDeadEndChamberPool pools[ 33 ];
        for( auto& pool : pools )
        {
            pool = fixture.pools[ 0 ];
        }
        fixture.definition.dungeonSpecialDeadEndPools = { pools, 32u };
        uint64_t outcomes[ DungeonPlacementOutcome_Count ] = {};
        DungeonPlacementRequest request = {};
        request.pOutcomes = outcomes;
        EXPECT_FALSE( setupDungeonPlacementRequest( &request, fixture.definition ) );  // 32 special + 1 of the basement
        // The refused request counts exactly one PlacementFailed outcome.
        EXPECT_EQ( outcomes[ DungeonPlacementOutcome_PlacementFailed ], 1u );
        fixture.definition.dungeonSpecialDeadEndPools = { pools, 31u };
        ASSERT_TRUE( setupDungeonPlacementRequest( &request, fixture.definition ) );
        // 31 special pools plus the basement's one make 32, which is accepted.
        EXPECT_EQ( request.deadEndPoolCount, 32u );
    }
}  // namespace quor
