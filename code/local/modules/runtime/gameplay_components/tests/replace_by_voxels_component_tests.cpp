/*
 * Checks that an entity replaced by voxels has each configured offset turned by its slot
 * orientation, moved to its slot position and written with its entry's block type. Offsets that
 * land outside the island are skipped. ReplacementIsland stands in for the island: it keeps voxels
 * in a chunk fixture, writes a block only into an empty voxel and records every entity whose
 * destruction is posted. A world-blocking shape that holds one target voxel is placed first, so
 * the test also covers destroying that blocker and taking over its voxel.
 */
#include "gameplay_components/sources/global/replace_by_voxels_component.h"

#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor
{
    namespace
    {
        class ReplacementIsland final : public WorldBlockingIsland
        {
          public:
            const ChunkHandler* getChunks() const override { return &voxels.chunks; }
            void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) override
            {
                // Only an empty voxel takes a block. A replacement landing on the blocker's voxel
                // can show its type only if that voxel was removed first.
                if( voxels.chunks.getVoxel( index ) == 0u )
                {
                    const VoxelCoordinates at = decodeVoxelMortonIndexInteger( index );
                    voxels.set( at.x, at.y, at.z, blockType );
                }
            }
            void removeVoxel( VoxelIndex index ) override
            {
                const VoxelCoordinates at = decodeVoxelMortonIndexInteger( index );
                voxels.set( at.x, at.y, at.z, 0u );
            }
            bool postDestroyEvent( EntityId entityId, bool dropLoot ) override
            {
                // Replacement destroys entities without loot, so any destroy that asks for loot
                // fails the test.
                EXPECT_FALSE( dropLoot );
                destroyed.push_back( entityId );
                return true;
            }
            void postMarkAsDirtyForSave( EntityId ) override {}
            bool canAddVoxelAt( VoxelIndex, uint16_t ) override { return true; }

            // The island is 64 voxels on each side; the offset turned to z = -10 falls outside it.
            test::ChunkFixture voxels{ IslandSize{ 64u, 64u, 64u } };
            std::vector< EntityId > destroyed;
        };
    }  // namespace

    TEST( ReplaceByVoxels, TheTurnedOffsetsBecomeVoxelsAndTheEntityAndAnyBlockerAreDestroyed )
    {
        std::vector< Vector3 > stone{ Vector3{ 1.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 2.0f, 0.0f, 0.0f, 0.0f } };
        // Turned to z = -10: outside the world.
        std::vector< Vector3 > outside{ Vector3{ 30.0f, 0.0f, 0.0f, 0.0f } };
        // Block 7 covers two offsets and block 9 covers one offset that leaves the world.
        std::vector< ServerReplaceByVoxelsComponent::VoxelEntry > entries{
            { 7u, { stone.data(), 2u } }, { 9u, { outside.data(), 1u } } };
        ServerReplaceByVoxelsComponent::InitData config{};
        config.replacementVoxels = { entries.data(), 2u };
        ServerReplaceByVoxelsComponent component{};
        ASSERT_EQ( createReplaceByVoxelsComponent( &component.header, &config, nullptr ), 0 );
        EXPECT_EQ( component.pInitData, &config );
        component.header.entityId = 40u;
        component.header.flags = ComponentFlag_Active;
        component.slotPosition = Vector3{ 20.0f, 5.0f, 20.0f, 0.0f };
        // A quarter turn about y takes +x to -z.
        const float half = std::sqrt( 0.5f );
        // With this turn, (1, 0, 0) becomes (0, 0, -1) and lands at (20, 5, 19), and (2, 0, 0)
        // lands at (20, 5, 18). (30, 0, 0) becomes (0, 0, -30) and lands at z = -10.
        component.slotOrientation = Quaternion{ 0.0f, half, 0.0f, half };

        // Another entity's shape holds the first voxel.
        std::vector< Vector3 > blockerVoxel{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } };
        std::vector< BlockEntry > blockerEntries{ BlockEntry{ BlockTypeIds( 245 ), { blockerVoxel.data(), 1u } } };
        std::vector< BlockingConfig > blockerConfigs( 1u );
        blockerConfigs[ 0 ].blockData = { blockerEntries.data(), 1u };
        WorldBlockingInitData blockerData{};
        blockerData.commonInitData.blockingConfigs = { blockerConfigs.data(), 1u };
        blockerData.commonInitData.defaultBlockingConfigIndex = 0u;
        ReplacementIsland island;
        std::vector< WorldBlockingComponentState > shapes( 1u );
        WorldBlocking::create( &shapes[ 0 ], &blockerData );
        shapes[ 0 ].header.entityId = 41u;
        shapes[ 0 ].header.flags = ComponentFlag_Active;
        shapes[ 0 ].position = Vector3{ 20.0f, 5.0f, 19.0f, 0.0f };
        shapes[ 0 ].orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        // Writes the blocker's block type 245 into the voxel at its position (20, 5, 19), the same
        // voxel the first turned offset targets.
        WorldBlocking::setBlockingState( &shapes[ 0 ], &island, 0u );
        ASSERT_EQ( island.voxels.get( 20u, 5u, 19u ), 245u );
        const WorldBlockingComponents blocking =
            WorldBlockingComponents::fromSpan( WorldBlockingComponentSpan{ shapes.data(), shapes.size() } );

        // The count covers placed voxels only: both stone voxels are placed, and the voxel outside
        // the island is not counted.
        EXPECT_EQ( replaceEntityByVoxels( &component, blocking, &island ), 2u );
        EXPECT_EQ( island.voxels.get( 20u, 5u, 19u ), 7u );
        EXPECT_EQ( island.voxels.get( 20u, 5u, 18u ), 7u );
        // The blocker 41 is destroyed before the replaced entity 40.
        EXPECT_EQ( island.destroyed, ( std::vector< EntityId >{ 41u, 40u } ) );
    }
}  // namespace quor
