/*
 * Tests the per-kind candidate checks and scan walks of island analysis (battle field, under
 * water, cave floor, forest and random on surface) against a small in-memory island. KindsFixture
 * extends ChunkFixture with a height map, one analysis per area kind, a fluid grid and an entity
 * map, and wires each scan state to those sources with a spawn far outside the island. Each test
 * shapes heights, voxels, fluid levels or entity positions, places a scan point and calls next
 * through test, which judges that one candidate and moves the scan on. The last test runs every
 * update function until all analyses finish, then counts and hashes the clusters to pin the
 * result.
 */
#include "vx_world/sources/global/island_analysis_kinds.h"

#include "base/sources/global/random.h"
#include "base/sources/global/xx_hash.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Levels of the island's cells; 0 everywhere unless a test pours some.
        struct IslandFluid final : VoxelFluidLevels
        {
            IslandSize size;
            // One byte per cell, sized width × height × depth with the product taken in 64 bits so
            // three 32-bit sizes cannot wrap.
            std::vector< uint8_t > cells;

            explicit IslandFluid( const IslandSize& islandSize )
                : size( islandSize ), cells( uint64_t( islandSize.width ) * islandSize.height * islandSize.depth, 0u )
            {
            }
            uint8_t& at( uint32_t x, uint32_t y, uint32_t z )
            {
                // y varies fastest, then z, then x; on a 64-cube, cell (1, 2, 3) is at (1 × 64 +
                // 3) × 64 + 2 = 4290.
                return cells[ ( uint64_t( x ) * size.depth + z ) * size.height + y ];
            }
            // A cell whose byte has the 0x80 bit set cannot hold fluid; the levels the tests write
            // are all below 0x80.
            bool canHoldFluid( uint32_t x, uint32_t y, uint32_t z ) override { return ( at( x, y, z ) & 0x80u ) == 0u; }
            uint8_t getLevel( uint32_t x, uint32_t y, uint32_t z ) override
            {
                // Blocked cells read as level 0, so a flag byte is never taken for water.
                return canHoldFluid( x, y, z ) ? at( x, y, z ) : uint8_t( 0u );
            }
            void setLevel( uint32_t x, uint32_t y, uint32_t z, uint8_t level ) override { at( x, y, z ) = level; }
            // Change notifications have no effect here; the tests only read levels back.
            void markBlobChanged( uint32_t, uint32_t, uint32_t ) override {}
        };

        struct EntityPositions final : IslandEntityPositions
        {
            std::map< EntityId, Vector3 > positions;
            // Ids missing from the map return false and leave *pPosition unchanged; the forest
            // test relies on this to skip an entity with no position.
            bool getEntityPosition( EntityId entityId, Vector3* pPosition ) override
            {
                const auto found = positions.find( entityId );
                if( found == positions.end() )
                {
                    return false;
                }
                *pPosition = found->second;
                return true;
            }
        };

        Vector3 point( float x, float y, float z ) { return Vector3{ x, y, z, 0.0f }; }

        // An island with its voxels, height map, fluid and the five scan states, spawn far in a corner.
        struct KindsFixture : ChunkFixture
        {
            IslandSize size;
            IslandFluid fluid;
            VoxelHeightMap* pHeightMap = nullptr;
            // One analysis per IslandArea value, indexed by the enum, created in the constructor
            // and destroyed in the destructor.
            IslandAnalysis* pAnalyses[ IslandArea_Count ] = {};
            // The battle-field and under-water scans share ColumnScanState; the kind field set in
            // the constructor tells them apart.
            ColumnScanState battleField;
            ColumnScanState underWater;
            CaveScanState cave;
            ForestScanState forest;
            RandomSurfaceScanState randomSurface;
            EntityPositions entities;
            // Seeded in the constructor; the random-surface test copies its two words to replay
            // the same draws.
            MwcRandom random = {};

            explicit KindsFixture( const IslandSize& islandSize = IslandSize{ 64u, 64u, 64u } )
                : ChunkFixture( islandSize ), size( islandSize ), fluid( islandSize )
            {
                // The height map covers the whole island box, from the origin to its size in
                // voxels.
                pHeightMap = VoxelHeightMap::create(
                    &allocator, point( 0.0f, 0.0f, 0.0f ),
                    point( float( size.width ), float( size.height ), float( size.depth ) ), false );
                // Every kind gets its own config from getIslandAnalysisConfig for this size, all
                // with the same cluster density.
                for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
                {
                    pAnalyses[ kind ] = IslandAnalysis::create(
                        &allocator, getIslandAnalysisConfig( IslandArea( kind ), size ), IslandAnalysisClusterDensity );
                }
                // A fixed seed makes the random-surface samples identical on every run and in both
                // fixtures of the last test.
                random.seed( 0x1234567890abcdefull );
                // A spawn at 1000 lies outside every island built here, so the spawn-distance
                // rejection only applies where a test moves the spawn.
                const Vector3 spawn = point( 1000.0f, 1000.0f, 1000.0f );
                // Only the two column scans and the random-surface scan are given the height map;
                // the cave scan gets the chunks and the forest scan the entity positions.
                battleField.pHeightMap = underWater.pHeightMap = randomSurface.pHeightMap = pHeightMap;
                battleField.pFluid = underWater.pFluid = cave.pFluid = forest.pFluid = randomSurface.pFluid = &fluid;
                battleField.spawnPosition = underWater.spawnPosition = cave.spawnPosition = forest.spawnPosition =
                    randomSurface.spawnPosition = spawn;
                battleField.kind = IslandArea_BattleField;
                underWater.kind = IslandArea_UnderWater;
                cave.pChunks = &chunks;
                forest.pEntities = &entities;
                randomSurface.pRandom = &random;
            }
            ~KindsFixture()
            {
                for( IslandAnalysis* pAnalysis : pAnalyses )
                {
                    IslandAnalysis::destroy( &allocator, pAnalysis );
                }
                VoxelHeightMap::destroy( &allocator, pHeightMap );
            }

            // Sets the same height on every column, giving flat ground across the whole island.
            void setGround( uint8_t height )
            {
                for( uint32_t x = 0u; x < size.width; ++x )
                {
                    for( uint32_t z = 0u; z < size.depth; ++z )
                    {
                        pHeightMap->setHeight( x, z, height );
                    }
                }
            }

            // The test of the candidate at the scan point; the scan advances past it.
            bool test( IslandAnalysisScan* pScan, IslandArea kind, Vector3* pNode )
            {
                // next writes the candidate's node to *pNode, returns whether it was accepted and
                // moves scanPoint on, so a caller that wants a given point must set scanPoint
                // before each call.
                return pScan->next( *pAnalyses[ kind ], pNode );
            }
            bool testColumn( ColumnScanState* pScan, float x, float z, Vector3* pNode = nullptr )
            {
                Vector3 node;
                // The y set here does not become the node's y: on ground 10 the node comes back at
                // 10.5, from the height map.
                pScan->scanPoint = point( x, 0.5f, z );
                // Passing pScan->kind makes each column scan use its own analysis.
                const bool accepted = test( pScan, pScan->kind, &node );
                // next always writes to the local node; the caller gets a copy only when it asks
                // for one.
                if( pNode != nullptr )
                {
                    *pNode = node;
                }
                return accepted;
            }
            bool testRandom( float x, float z, Vector3* pNode = nullptr )
            {
                Vector3 node;
                randomSurface.scanPoint = point( x, 0.5f, z );
                const bool accepted = test( &randomSurface, IslandArea_RandomOnSurface, &node );
                if( pNode != nullptr )
                {
                    *pNode = node;
                }
                return accepted;
            }
            bool testCave( float x, float y, float z, Vector3* pNode = nullptr )
            {
                Vector3 node;
                // Unlike the column scans, the cave test uses all three coordinates of the point.
                cave.scanPoint = point( x, y, z );
                const bool accepted = test( &cave, IslandArea_CaveFloor, &node );
                if( pNode != nullptr )
                {
                    *pNode = node;
                }
                return accepted;
            }
        };
    }  // namespace

    TEST( IslandAnalysisKinds, SurfaceColumnsKeepOffTheBorderAndNeedFlatDryGround )
    {
        KindsFixture f;
        f.setGround( 10u );
        Vector3 node;
        // The node is the centre of the column, half a voxel above the ground height of 10.
        EXPECT_TRUE( f.testColumn( &f.battleField, 4.5f, 20.5f, &node ) );
        EXPECT_EQ( node.x, 4.5f );
        EXPECT_EQ( node.y, 10.5f );
        EXPECT_EQ( node.z, 20.5f );
        // 4 voxels of margin on every side; RandomOnSurface has none.
        EXPECT_FALSE( f.testColumn( &f.battleField, 3.5f, 20.5f ) );
        // On a 64-wide island, 60 is the first column of the far margin and 59 the last one
        // allowed.
        EXPECT_FALSE( f.testColumn( &f.battleField, 60.5f, 20.5f ) );
        EXPECT_TRUE( f.testColumn( &f.battleField, 59.5f, 20.5f ) );
        EXPECT_FALSE( f.testColumn( &f.battleField, 20.5f, 3.5f ) );
        EXPECT_FALSE( f.testColumn( &f.battleField, 20.5f, 60.5f ) );
        EXPECT_TRUE( f.testRandom( 3.5f, 20.5f ) );
        // RandomOnSurface accepts even the corner column.
        EXPECT_TRUE( f.testRandom( 0.5f, 0.5f ) );

        // Flatness over the 37 columns within 3 per axis and 4 in sum.
        f.pHeightMap->setHeight( 23u, 22u, 11u );  // dx 3, dz 2: outside the diamond
        // The raised column is at dx 3, dz 2, sum 5, outside the diamond, so the ground still
        // counts as flat.
        EXPECT_TRUE( f.testColumn( &f.battleField, 20.5f, 20.5f ) );
        f.pHeightMap->setHeight( 23u, 21u, 11u );  // dx 3, dz 1
        // At dx 3, dz 1, sum 4, the column is inside the diamond, and a difference of one is
        // enough to reject.
        EXPECT_FALSE( f.testColumn( &f.battleField, 20.5f, 20.5f ) );
        // RandomOnSurface does not check flatness.
        EXPECT_TRUE( f.testRandom( 20.5f, 20.5f ) );
        f.pHeightMap->setHeight( 23u, 21u, 10u );
        f.pHeightMap->setHeight( 18u, 18u, 9u );  // dx 2, dz 2, lower
        // After the previous column is reset, a column one lower inside the diamond rejects too:
        // the difference counts in both directions.
        EXPECT_FALSE( f.testColumn( &f.battleField, 20.5f, 20.5f ) );
        f.pHeightMap->setHeight( 18u, 18u, 10u );

        // Water above half a cell is wet; a column without ground is no candidate for anyone.
        f.fluid.at( 30u, 10u, 30u ) = 63u;
        // The cell at the ground height is the one the node sits in; 63 passes and 64 fails, the
        // boundary this test pins.
        EXPECT_TRUE( f.testColumn( &f.battleField, 30.5f, 30.5f ) );
        f.fluid.at( 30u, 10u, 30u ) = 64u;
        EXPECT_FALSE( f.testColumn( &f.battleField, 30.5f, 30.5f ) );
        // RandomOnSurface rejects wet ground as well.
        EXPECT_FALSE( f.testRandom( 30.5f, 30.5f ) );
        // Height 0 is treated as a column without ground.
        f.pHeightMap->setHeight( 40u, 40u, 0u );
        EXPECT_FALSE( f.testColumn( &f.battleField, 40.5f, 40.5f ) );
        EXPECT_FALSE( f.testRandom( 40.5f, 40.5f ) );
    }

    TEST( IslandAnalysisKinds, UnderWaterNeedsThreeFullCellsAboveFlatGround )
    {
        KindsFixture f;
        f.setGround( 10u );
        struct Case
        {
            uint8_t levels[ 3 ];
            bool accepted;
        };
        // Only 127 counts as a full cell: a 126 in the lowest cell fails as surely as empty water.
        const Case cases[] = {
            { { 127u, 127u, 127u }, true },
            { { 127u, 127u, 100u }, false },  // two full cells and a half-full third
            { { 0u, 0u, 0u }, false },
            { { 126u, 127u, 127u }, false },
        };
        // All cases share one fixture; each one overwrites the same three cells at y 10 to 12
        // above ground 10.
        for( const Case& entry : cases )
        {
            for( uint32_t y = 0u; y < 3u; ++y )
            {
                f.fluid.at( 20u, 10u + y, 20u ) = entry.levels[ y ];
            }
            Vector3 node;
            // The third level is streamed so a failing case can be told apart.
            EXPECT_EQ( f.testColumn( &f.underWater, 20.5f, 20.5f, &node ), entry.accepted ) << int( entry.levels[ 2 ] );
            if( entry.accepted )
            {
                // An accepted node sits at the same height a battle-field node would: ground plus
                // half a voxel.
                EXPECT_EQ( node.y, 10.5f );
            }
        }
    }

    TEST( IslandAnalysisKinds, SurfaceKindsMeasureTheSpawnDistanceSidewaysTheOthersIn3d )
    {
        // 19 voxels sideways and 30 below the spawn: near for the surface kinds, far for CaveFloor and Forest.
        KindsFixture f( IslandSize{ 128u, 128u, 128u } );
        f.setGround( 20u );
        const Vector3 spawn = point( 40.5f, 50.0f, 40.5f );
        f.battleField.spawnPosition = f.underWater.spawnPosition = f.randomSurface.spawnPosition = spawn;
        f.cave.spawnPosition = f.forest.spawnPosition = spawn;
        // Columns 59.5 and 60.5 are 19 and 20 sideways from the spawn; the first is rejected
        // although it is about 35 away in 3D, so the surface kinds use the sideways distance.
        EXPECT_FALSE( f.testColumn( &f.battleField, 59.5f, 40.5f ) );
        EXPECT_TRUE( f.testColumn( &f.battleField, 60.5f, 40.5f ) );
        EXPECT_FALSE( f.testRandom( 59.5f, 40.5f ) );
        // Three full cells above ground 20 would satisfy the under-water check, so its rejection
        // here comes from the spawn distance alone; the water is cleared afterwards.
        for( uint32_t y = 20u; y < 23u; ++y )
        {
            f.fluid.at( 59u, y, 40u ) = 127u;
        }
        EXPECT_FALSE( f.testColumn( &f.underWater, 59.5f, 40.5f ) );
        for( uint32_t y = 20u; y < 23u; ++y )
        {
            f.fluid.at( 59u, y, 40u ) = 0u;
        }

        // A cave point 19 sideways and 30 below the spawn, with rock 4 below and a ceiling 6 above the floor.
        f.set( 59u, 15u, 40u, 1u );
        f.set( 59u, 22u, 40u, 1u );
        Vector3 node;
        // About 35 in 3D from the spawn, the cave point is far enough although it is only 19
        // sideways.
        EXPECT_TRUE( f.testCave( 59.0f, 20.0f, 40.0f, &node ) );
        f.forest.addEntity( 7u );
        f.entities.positions[ 7u ] = point( 59.5f, 20.0f, 40.5f );
        // Resetting the cursor makes the forest scan start again at the first entity in its list.
        f.forest.cursor = 0u;
        EXPECT_TRUE( f.test( &f.forest, IslandArea_Forest, &node ) );
        EXPECT_EQ( node.x, 59.5f );
        // At y 49 the tree is one below the spawn and 19 sideways, about 19 in 3D, which rejects
        // it.
        f.entities.positions[ 7u ] = point( 59.5f, 49.0f, 40.5f );
        f.forest.cursor = 0u;
        EXPECT_FALSE( f.test( &f.forest, IslandArea_Forest, &node ) );
    }

    TEST( IslandAnalysisKinds, CaveFloorsNeedRockBelowAndAboveCloseToThePoint )
    {
        struct Case
        {
            const char* pWhat;
            int32_t floorY;    // -1: none
            int32_t ceilingY;  // -1: none
            uint8_t floorBlock;
            bool accepted;
        };
        // The scan point is at y 6.
        const Case cases[] = {
            { "4 above the floor", 1, 7, 1u, true },
            { "5 above the floor", 0, 7, 1u, false },
            { "head room 4", 4, 9, 1u, true },
            { "head room 3", 4, 8, 1u, false },
            { "no floor", -1, 9, 1u, false },
            { "no ceiling", 1, -1, 1u, false },
            { "another block below", 1, 7, 2u, false },
            { "a reserved block below", 1, 7, 255u, false },
        };
        // A fresh fixture per case, since voxels set by one case would stay for the next.
        for( const Case& entry : cases )
        {
            KindsFixture f;
            if( entry.floorY >= 0 )
            {
                // The scan point is at y 6, so a floor at y 1 has its top face at 2, four below
                // the point; at y 0 the gap is five and the case fails.
                f.set( 6u, uint32_t( entry.floorY ), 6u, entry.floorBlock );
            }
            if( entry.ceilingY >= 0 )
            {
                // Head room is counted from the floor's top face: a floor at 4 (top 5) with a
                // ceiling at 9 leaves 4 and passes, with a ceiling at 8 it leaves 3 and fails.
                f.set( 6u, uint32_t( entry.ceilingY ), 6u, 1u );
            }
            Vector3 node;
            EXPECT_EQ( f.testCave( 6.0f, 6.0f, 6.0f, &node ), entry.accepted ) << entry.pWhat;
            if( entry.accepted )
            {
                // The top face of the floor voxel, in the middle of the column.
                EXPECT_EQ( node.x, 6.5f ) << entry.pWhat;
                // The node lies on the floor's top face, one above the floor voxel.
                EXPECT_EQ( node.y, float( entry.floorY + 1 ) ) << entry.pWhat;
                EXPECT_EQ( node.z, 6.5f ) << entry.pWhat;
            }
        }

        KindsFixture f;
        f.set( 6u, 1u, 6u, 1u );
        f.set( 6u, 8u, 6u, 1u );
        EXPECT_TRUE( f.testCave( 6.0f, 6.0f, 6.0f ) );
        // A full fluid cell at the point itself rejects an otherwise good cave floor.
        f.fluid.at( 6u, 6u, 6u ) = 127u;
        EXPECT_FALSE( f.testCave( 6.0f, 6.0f, 6.0f ) );
        f.fluid.at( 6u, 6u, 6u ) = 0u;
        f.set( 6u, 6u, 6u, 3u );  // the point itself is filled
        EXPECT_FALSE( f.testCave( 6.0f, 6.0f, 6.0f ) );
    }

    TEST( IslandAnalysisKinds, TheCaveWalkWrapsAt127AndSmallIslandsAtTheirEdge )
    {
        KindsFixture f( IslandSize{ 256u, 256u, 64u } );
        // restart places the walk at its first point, x 2.
        f.cave.restart( *f.pAnalyses[ IslandArea_CaveFloor ] );
        EXPECT_EQ( f.cave.scanPoint.x, 2.0f );
        const struct
        {
            Vector3 from;
            Vector3 to;
        } steps[] = {
            { point( 122.0f, 2.0f, 2.0f ), point( 126.0f, 2.0f, 2.0f ) },
            { point( 126.0f, 2.0f, 2.0f ), point( 2.0f, 6.0f, 2.0f ) },
            { point( 126.0f, 126.0f, 2.0f ), point( 2.0f, 2.0f, 6.0f ) },
            { point( 126.0f, 126.0f, 62.0f ), point( 2.0f, 2.0f, 66.0f ) },
        };
        Vector3 node;
        for( const auto& step : steps )
        {
            f.cave.scanPoint = step.from;
            // Called only to move the scan point; whether the candidate is accepted does not
            // matter here.
            f.test( &f.cave, IslandArea_CaveFloor, &node );
            EXPECT_EQ( f.cave.scanPoint.x, step.to.x );
            EXPECT_EQ( f.cave.scanPoint.y, step.to.y );
            EXPECT_EQ( f.cave.scanPoint.z, step.to.z );
        }
        // The last step put z at 66, beyond the depth of 64, which ends the walk.
        EXPECT_TRUE( f.cave.isExhausted( *f.pAnalyses[ IslandArea_CaveFloor ] ) );

        // 32 x 32 x 32 points of a 64-voxel island: 16 x 16 x 16 of them, every one inside the island.
        KindsFixture small( IslandSize{ 64u, 64u, 64u } );
        CaveScanState& cave = small.cave;
        cave.restart( *small.pAnalyses[ IslandArea_CaveFloor ] );
        uint32_t points = 0u;
        // The walk visits 2, 6, …, 62 on each axis of a 64-voxel island: 16 points per axis.
        while( !cave.isExhausted( *small.pAnalyses[ IslandArea_CaveFloor ] ) )
        {
            small.test( &cave, IslandArea_CaveFloor, &node );
            ++points;
        }
        EXPECT_EQ( points, 16u * 16u * 16u );
    }

    TEST( IslandAnalysisKinds, RandomSurfaceExaminesTheCornerAnd512ColumnsFromTheMwcGenerator )
    {
        KindsFixture f( IslandSize{ 128u, 64u, 96u } );
        f.setGround( 5u );
        RandomSurfaceScanState& scan = f.randomSurface;
        const IslandAnalysis& analysis = *f.pAnalyses[ IslandArea_RandomOnSurface ];
        // restart puts the scan at the corner column before any draw is made.
        scan.restart( analysis );

        // The generator as two multiply-with-carry words: b with 36969, a with 18000, v = a + (b << 16), u = v 2^-32.
        uint32_t a = uint32_t( f.random.firstWord );
        uint32_t b = uint32_t( f.random.secondWord );
        const auto draw = [ & ]() {
            b = 36969u * ( b & 0xffffu ) + ( b >> 16 );
            a = 18000u * ( a & 0xffffu ) + ( a >> 16 );
            const uint32_t v = a + ( b << 16 );
            // Scaling by 2^-32 maps the 32-bit result into [0, 1).
            return float( v ) * 0x1p-32f;
        };
        uint32_t candidates = 0u;
        Vector3 node;
        while( !scan.isExhausted( analysis ) )
        {
            const Vector3 before = scan.scanPoint;
            // The first candidate is the corner at (0.5, 0.5), not a drawn sample.
            if( candidates == 0u )
            {
                EXPECT_EQ( before.x, 0.5f );
                EXPECT_EQ( before.z, 0.5f );
            }
            // Flat dry ground at height 5 with no margin means every candidate is accepted.
            EXPECT_TRUE( f.test( &scan, IslandArea_RandomOnSurface, &node ) );
            ++candidates;
            if( candidates <= 512u )
            {
                // Two draws per sample, x first, scaled by width − 1 = 127 and depth − 1 = 95.
                const float x = draw() * 127.0f;
                const float z = draw() * 95.0f;
                EXPECT_EQ( scan.scanPoint.x, x ) << candidates;
                EXPECT_EQ( scan.scanPoint.z, z ) << candidates;
            }
        }
        // The corner plus 512 samples give 513 candidates; after the last one the scan point's x
        // is set to −1 and the scan reports itself exhausted.
        EXPECT_EQ( candidates, 513u );
        EXPECT_EQ( scan.sampleCount, 512u );
        EXPECT_EQ( scan.scanPoint.x, -1.0f );
    }

    TEST( IslandAnalysisKinds, TheGroundUnderAColumnIsOneAboveItsHighestBlock )
    {
        KindsFixture f;
        // The highest block in column (10, 12) is at y 3, so the ground there is at 4.
        f.set( 10u, 3u, 12u, 1u );
        f.set( 10u, 20u, 12u, 252u );  // invisible: no collision
        float height = 0.0f;
        ASSERT_TRUE( IslandAnalysisGrid::getGroundHeight( &height, &f.chunks, 10.5f, 12.5f ) );
        EXPECT_EQ( height, 4.0f );
        // Column 11 has no blocks at all, so no ground height is found.
        EXPECT_FALSE( IslandAnalysisGrid::getGroundHeight( &height, &f.chunks, 11.5f, 12.5f ) );
    }

    TEST( IslandAnalysisKinds, TheForestListKeepsItsOrderAndItsCapacity )
    {
        KindsFixture f;
        // The list holds exactly ForestScanCapacity ids; one more add returns false and leaves it
        // unchanged.
        for( uint32_t id = 0u; id < ForestScanCapacity; ++id )
        {
            EXPECT_TRUE( f.forest.addEntity( EntityId( id ) ) );
        }
        EXPECT_FALSE( f.forest.addEntity( 9999u ) );
        // Removing id 2 moves the later ids down one place in order; removing an id that is not
        // listed changes nothing.
        f.forest.removeEntity( 2u );
        f.forest.removeEntity( 60000u );
        EXPECT_EQ( f.forest.count, ForestScanCapacity - 1u );
        EXPECT_EQ( f.forest.entityIds[ 1 ], 1u );
        EXPECT_EQ( f.forest.entityIds[ 2 ], 3u );
        EXPECT_EQ( f.forest.entityIds[ ForestScanCapacity - 2u ], ForestScanCapacity - 1u );

        // Entities without a position, near the spawn or in water are skipped.
        KindsFixture g;
        g.forest.addEntity( 1u );
        g.forest.addEntity( 2u );
        g.forest.addEntity( 3u );
        // Entity 1 gets no position; entity 3 stands in a cell with level 120.
        g.entities.positions[ 2u ] = point( 30.5f, 12.0f, 30.5f );
        g.entities.positions[ 3u ] = point( 31.5f, 12.0f, 30.5f );
        g.fluid.at( 31u, 12u, 30u ) = 120u;
        const IslandAnalysis& analysis = *g.pAnalyses[ IslandArea_Forest ];
        // Each test call consumes one entity in list order, so three calls exhaust the scan.
        g.forest.restart( analysis );
        Vector3 node;
        // Entity 1 has no position and is skipped.
        EXPECT_FALSE( g.test( &g.forest, IslandArea_Forest, &node ) );
        EXPECT_TRUE( g.test( &g.forest, IslandArea_Forest, &node ) );
        // The node keeps the entity's own y, with no half-voxel offset.
        EXPECT_EQ( node.y, 12.0f );
        // Entity 3 is rejected by the water in its cell.
        EXPECT_FALSE( g.test( &g.forest, IslandArea_Forest, &node ) );
        EXPECT_TRUE( g.forest.isExhausted( analysis ) );
    }

    namespace
    {
        // Rolling terraces with a lake, rock caves and a few trees: the same island on every run.
        void buildTestIsland( KindsFixture* pIsland )
        {
            const IslandSize& size = pIsland->size;
            for( uint32_t x = 0u; x < size.width; ++x )
            {
                for( uint32_t z = 0u; z < size.depth; ++z )
                {
                    // Terraces change every 24 voxels in x and every 20 in z, cycling through
                    // heights 40, 43, 46 and 49.
                    const uint32_t terrace = ( ( x / 24u ) + ( z / 20u ) ) % 4u;
                    const uint8_t height = uint8_t( 40u + terrace * 3u );
                    pIsland->pHeightMap->setHeight( x, z, height );
                    // The differences wrap as unsigned, but the squares still come out right
                    // modulo 2^32, so this is a disc of squared radius 300 around (70, 80).
                    const bool lake = ( x - 70u ) * ( x - 70u ) + ( z - 80u ) * ( z - 80u ) < 300u;
                    // Four full cells from the ground height up, deep enough for the under-water
                    // kind.
                    for( uint32_t y = height; lake && y < height + 4u; ++y )
                    {
                        pIsland->fluid.at( x, y, z ) = 127u;
                    }
                }
            }
            // Every second column gets rock at y 9 and a second block between y 15 and 19, giving
            // cave floors and ceilings.
            for( uint32_t x = 0u; x < size.width; x += 2u )
            {
                for( uint32_t z = 0u; z < size.depth; z += 2u )
                {
                    pIsland->set( x, 9u, z, 1u );
                    pIsland->set( x, 15u + ( x + z ) % 5u, z, 1u );
                }
            }
            // Forty trees at y 44 spread by modular steps over x and z from 10 to 109.
            for( uint32_t tree = 0u; tree < 40u; ++tree )
            {
                pIsland->forest.addEntity( EntityId( tree ) );
                pIsland->entities.positions[ EntityId( tree ) ] =
                    point( float( 10u + ( tree * 37u ) % 100u ), 44.0f, float( 10u + ( tree * 53u ) % 100u ) );
            }
            // A spawn inside the island makes the near-spawn rejection take part in the result.
            const Vector3 spawn = point( 64.0f, 43.0f, 20.0f );
            pIsland->battleField.spawnPosition = pIsland->underWater.spawnPosition = pIsland->cave.spawnPosition =
                pIsland->forest.spawnPosition = pIsland->randomSurface.spawnPosition = spawn;
        }

        uint32_t analyseIsland( KindsFixture* pIsland, uint64_t* pNodes, uint64_t* pClusters )
        {
            IslandAnalysis* const* ppAnalyses = pIsland->pAnalyses;
            uint32_t updates = 0u;
            bool finished = false;
            // Advances every kind once per step with a 1/30 time step and stops only when all five
            // analyses report finished.
            while( !finished )
            {
                updateBattleField( ppAnalyses[ IslandArea_BattleField ], &pIsland->battleField, 1.0f / 30.0f );
                updateCaveFloor( ppAnalyses[ IslandArea_CaveFloor ], &pIsland->cave, 1.0f / 30.0f );
                updateForest( ppAnalyses[ IslandArea_Forest ], &pIsland->forest, 1.0f / 30.0f );
                updateUnderWater( ppAnalyses[ IslandArea_UnderWater ], &pIsland->underWater, 1.0f / 30.0f );
                updateRandomOnSurface( ppAnalyses[ IslandArea_RandomOnSurface ], &pIsland->randomSurface,
                                       1.0f / 30.0f );
                ++updates;
                finished = true;
                for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
                {
                    finished = finished && ppAnalyses[ kind ]->isFinished();
                }
            }
            // The digest covers each cluster's first 12 position bytes, its node count and
            // nodesCount × 4 bytes of nodes, in kind order and then cluster order.
            XxHash32State hash;
            hash.reset( 0u );
            for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
            {
                const IslandAnalysis* pAnalysis = ppAnalyses[ kind ];
                // Node and non-empty cell totals are returned per kind, so a failure shows which
                // kind changed.
                pNodes[ kind ] = IslandAnalysisGrid::getTotalPositionCount( pAnalysis );
                pClusters[ kind ] = IslandAnalysisGrid::getNonEmptyCellCount( pAnalysis );
                for( uint32_t index = 0u; index < pAnalysis->clusterCount; ++index )
                {
                    const IslandAnalysisCluster& cluster = pAnalysis->pClusters[ index ];
                    hash.update( &cluster.position, 12u );
                    hash.update( &cluster.nodesCount, 4u );
                    hash.update( cluster.nodes, cluster.nodesCount * 4u );
                }
            }
            return hash.digest();
        }
    }  // namespace

    TEST( IslandAnalysisKinds, AFixedIslandGivesTheSameClustersOnEveryRun )
    {
        KindsFixture first( IslandSize{ 128u, 64u, 128u } );
        KindsFixture second( IslandSize{ 128u, 64u, 128u } );
        buildTestIsland( &first );
        buildTestIsland( &second );
        uint64_t nodes[ 2 ][ IslandArea_Count ] = {};
        uint64_t clusters[ 2 ][ IslandArea_Count ] = {};
        // Two independently built islands must give the same digest, showing the analysis depends
        // only on the island and the seed.
        const uint32_t firstHash = analyseIsland( &first, nodes[ 0 ], clusters[ 0 ] );
        const uint32_t secondHash = analyseIsland( &second, nodes[ 1 ], clusters[ 1 ] );
        EXPECT_EQ( firstHash, secondHash );
        // The result itself is pinned, so that a change of any step shows (every surface and cave cluster is full).
        const uint64_t expectedNodes[ IslandArea_Count ] = { 1152u, 1152u, 8u, 496u, 446u };
        const uint64_t expectedClusters[ IslandArea_Count ] = { 9u, 9u, 2u, 4u, 9u };
        for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
        {
            EXPECT_EQ( nodes[ 0 ][ kind ], expectedNodes[ kind ] ) << kind;
            EXPECT_EQ( clusters[ 0 ][ kind ], expectedClusters[ kind ] ) << kind;
            EXPECT_EQ( nodes[ 1 ][ kind ], nodes[ 0 ][ kind ] ) << kind;
        }
        // The digest is pinned as well, so a change to any step of any kind makes this test fail.
        EXPECT_EQ( firstHash, 0xd745da6cu );
    }
}  // namespace quor::test
