/*
 * Turns an entity into voxels placed in its world slot. Create only keeps the init data.
 * replaceEntityByVoxels works against the island's blocking state and chunks: it rotates each
 * listed block by the slot orientation and offsets it by the slot position before setting it.
 */
#include "gameplay_components/sources/global/replace_by_voxels_component.h"

#include "math/sources/global/matrix.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/chunk_storage.h"

namespace quor
{
    namespace
    {
        // The shape a replaced entity keeps while its voxels take over.
        constexpr BlockingConfigIndex ReplacedBlockingState = 1u;
    }  // namespace

    int32_t createReplaceByVoxelsComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerReplaceByVoxelsComponent* pComponent = reinterpret_cast< ServerReplaceByVoxelsComponent* >( pInstance );
        pComponent->pInitData = static_cast< const ServerReplaceByVoxelsComponent::InitData* >( pInitData );
        return 0;
    }

    uint32_t replaceEntityByVoxels( const ServerReplaceByVoxelsComponent* pComponent,
                                    const WorldBlockingComponents& blocking, WorldBlockingIsland* pIsland )
    {
        const EntityId self = pComponent->header.entityId;
        // Returns 0 without changing anything when there is no island or the entity id is invalid.
        if( pIsland == nullptr || self == InvalidEntityId )
        {
            return 0u;
        }
        WorldBlockingComponentState* pShape = findWorldBlockingComponent( blocking, self );
        // An entity without a blocking component skips the state switch and is still replaced.
        if( pShape != nullptr )
        {
            WorldBlocking::setBlockingState( pShape, pIsland, ReplacedBlockingState );
        }
        uint32_t placed = 0u;
        const ServerReplaceByVoxelsComponent::InitData* pInit = pComponent->pInitData;
        // Null data counts as an empty list; the same holds for each entry's block list.
        const uint64_t groupCount = pInit != nullptr && pInit->replacementVoxels.pData != nullptr
                                        ? pInit->replacementVoxels.count
                                        : 0u;
        Matrix33 rotation{};
        // The rotation is built once and reused for every block of every group.
        computeRotationRows( rotation.rows, pComponent->slotOrientation );
        const ChunkHandler* pChunks = pIsland->getChunks();
        for( uint64_t group = 0u; group < groupCount; ++group )
        {
            const ServerReplaceByVoxelsComponent::VoxelEntry& entry = pInit->replacementVoxels.pData[ group ];
            const uint64_t blockCount = entry.blocks.pData != nullptr ? entry.blocks.count : 0u;
            for( uint64_t block = 0u; block < blockCount; ++block )
            {
                const VoxelIndex index =
                    computeShapeVoxelIndex( rotation, pComponent->slotPosition, entry.blocks.pData[ block ] );
                // Blocks that land outside the world are skipped and not counted.
                if( index == InvalidVoxelIndex )
                {
                    continue;
                }
                const EntityId holder = findBlockingEntityAtBlockIndex( blocking, index );
                // Another entity blocking the cell is destroyed. The replaced entity is passed
                // over here and destroyed once at the end.
                if( holder != InvalidEntityId && holder != self )
                {
                    pIsland->postDestroyEvent( holder, false );
                }
                // An existing voxel is removed before the new one is set. An empty cell, or a
                // missing chunk handler, skips the removal.
                if( pChunks != nullptr && pChunks->getVoxel( index ) != 0u )
                {
                    pIsland->removeVoxel( index );
                }
                pIsland->setBlockAtIndex( entry.voxelType, index );
                ++placed;
            }
        }
        // Runs even when no voxel was placed, so the entity is always destroyed once the island
        // and id checks pass.
        pIsland->postDestroyEvent( self, false );
        return placed;
    }
}  // namespace quor
