// The fluid of a live island: it flows in the island's ticks, a voxel edit lets it into the space it frees, and the
// island's save keeps it for the next load.
#include "live_island_entity_scenes.h"
#include "live_island_test_support.h"

#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_world_sync/sources/global/chunk_sync.h"

#include <gtest/gtest.h>

#include <memory>

namespace quor
{
    namespace
    {
        using IslandFluidStates = test::LiveIslandThemes;

        constexpr uint32_t ShaftX = 40u;
        constexpr uint32_t ShaftZ = 40u;
        constexpr uint32_t FloorY = 55u;   // holds the water once the block above it is gone
        constexpr uint32_t BlockY = 58u;   // the block the water stands on at first
        constexpr uint32_t WaterY = 59u;   // three full cells from here up
        constexpr uint32_t ShaftTop = 70u;

        uint32_t columnFluid( VoxelFluid* pFluid, uint32_t x, uint32_t z )
        {
            uint32_t total = 0u;
            for( uint32_t y = 0u; y < pFluid->size.height; ++y )
            {
                total += pFluid->getLevel( x, y, z );
            }
            return total;
        }
    }  // namespace

    // Water stands in a walled shaft on a block; the block is mined (through the island's own voxel edit) and the
    // island's ticks let the water fall onto the floor below. The island is then left and loaded from its save: the
    // water is where it was (nothing of it is lost or made), and the entry slot table is bound while it plays.
    TEST_F( IslandFluidStates, WaterFallsIntoAMinedHoleAndIsThereAfterTheIslandIsSavedAndLoaded )
    {
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();
        test::FakeWorldGenerator generator;
        placeEntities( &generator, { { PadTemplate, 8.0f, 1.0f, 9.5f } } );
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint64_t TickNs = 40000000u;
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );

        IslandPlayingRuntime* pRuntime = findIslandPlayingRuntime( pIsland );
        ASSERT_NE( nullptr, pRuntime );
        EXPECT_EQ( pRuntime->entities.getPositionProvider(), pRuntime->entrySlots.bindings.pPositionProvider );
        EXPECT_NE( nullptr, pRuntime->entrySlots.bindings.pEntityConfigProvider );
        EXPECT_EQ( 0xFFFFu, pRuntime->entrySlots.entity );

        VoxelFluid* pFluid = pIsland->pPlaying->pFluid;
        ASSERT_NE( nullptr, pFluid );
        // The shaft: walls around the column, a floor and the block; the fixture's block types displace no fluid,
        // so the cells are marked as a voxel edit marks them.
        for( uint32_t y = FloorY; y <= ShaftTop; ++y )
        {
            for( int32_t dx = -1; dx <= 1; ++dx )
            {
                for( int32_t dz = -1; dz <= 1; ++dz )
                {
                    if( dx != 0 || dz != 0 )
                    {
                        pFluid->setSolidAt( uint32_t( int32_t( ShaftX ) + dx ), y, uint32_t( int32_t( ShaftZ ) + dz ),
                                            true, true, false );
                    }
                }
            }
        }
        pFluid->setSolidAt( ShaftX, FloorY, ShaftZ, true, true, false );
        pFluid->setSolidAt( ShaftX, BlockY, ShaftZ, true, true, false );
        for( uint32_t y = WaterY; y < WaterY + 3u; ++y )
        {
            pFluid->setLevel( ShaftX, y, ShaftZ, 127u );
            pFluid->markBlobChanged( ShaftX, y, ShaftZ );
        }
        const uint32_t water = columnFluid( pFluid, ShaftX, ShaftZ );
        ASSERT_EQ( 3u * 127u, water );

        // Ticks alone move nothing: the water stands on the block.
        uint32_t start = pIsland->tickCounter;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->tickCounter >= start + 200u; }, 2000, TickNs ) );
        EXPECT_EQ( 127u, pFluid->getLevel( ShaftX, WaterY, ShaftZ ) );
        EXPECT_EQ( 0u, pFluid->getLevel( ShaftX, FloorY + 1u, ShaftZ ) );

        // The block is mined: the water falls onto the floor within the island's ticks.
        pIsland->pPlaying->voxels.pWorld->removeVoxel( encodeVoxelMortonIndexInteger( ShaftX, BlockY, ShaftZ ),
                                                       IslandUser );
        const auto fallen = [ & ]
        {
            return pFluid->getLevel( ShaftX, FloorY + 1u, ShaftZ ) == 127u &&
                   pFluid->getLevel( ShaftX, FloorY + 2u, ShaftZ ) == 127u &&
                   pFluid->getLevel( ShaftX, BlockY, ShaftZ ) == 127u &&
                   pFluid->getLevel( ShaftX, WaterY, ShaftZ ) == 0u;
        };
        ASSERT_TRUE( fixture.updateUntil( fallen, 4000, TickNs ) )
            << "floor+1 " << int( pFluid->getLevel( ShaftX, FloorY + 1u, ShaftZ ) ) << ", block "
            << int( pFluid->getLevel( ShaftX, BlockY, ShaftZ ) ) << ", water "
            << int( pFluid->getLevel( ShaftX, WaterY, ShaftZ ) );
        EXPECT_EQ( water, columnFluid( pFluid, ShaftX, ShaftZ ) );

        // Playing's exit saves the island; it is then loaded from its save. The load has the water as it was
        // saved (the walls, which no voxel holds, are not marked again: the water is checked before it moves on).
        pIsland->fsm.triggerCondition( IslandFsmCondition_LoadWorld );
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandFsmState_LoadIslandHeader; },
                                          2000, TickNs ) );
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        EXPECT_EQ( 1u, generator.calls.load() ) << "loaded, not made again";
        pFluid = pIsland->pPlaying->pFluid;
        ASSERT_NE( nullptr, pFluid );
        EXPECT_EQ( water, columnFluid( pFluid, ShaftX, ShaftZ ) );
        EXPECT_EQ( 0u, pFluid->getLevel( ShaftX, WaterY + 1u, ShaftZ ) );
        EXPECT_EQ( 0u, columnFluid( pFluid, ShaftX + 5u, ShaftZ ) );

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
    }
}  // namespace quor
