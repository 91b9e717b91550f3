/*
 * Runs the two resumable set-up passes over a server world. The pattern pass walks world-blocking
 * component slots, either along a chain of storage chunks or through one span, and stamps each
 * live component's active blocking configuration into the world with setBlockAtIndex. It yields
 * once a call has processed the offset budget. The fluid and height pass walks fluid sync chunks
 * in order and feeds each loaded world chunk to applyChunkToFluidAndHeight. Both passes keep their
 * position in the iterator the caller passes back, so each call resumes where the last one
 * stopped.
 */
#include "vx_world_sync/sources/global/initial_patterns.h"

#include "entity/sources/global/chunked_component_storage.h"
#include "math/sources/global/matrix.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world_sync/sources/global/chunk_sync.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A slot counts only when it holds an entity and its active flag is set; other slots are
        // stepped over without costing budget.
        bool isLiveComponent( const WorldBlockingComponentState& component )
        {
            return component.header.entityId != InvalidEntityId && ( component.header.flags & ComponentFlag_Active ) != 0u;
        }

        // The slots of the iterator's current run: a storage chunk, or the span.
        WorldBlockingComponentSpan getCurrentSpan( const VoxelPatternIterator& iterator )
        {
            // Without storage the iterator walks the single span it was made with, and slot
            // indexes into it directly.
            if( iterator.components.pStorage == nullptr )
            {
                return iterator.components.span;
            }
            // A null chunk means the chain is used up or the component type was never registered;
            // the empty span makes settle stop.
            if( iterator.pChunk == nullptr )
            {
                return WorldBlockingComponentSpan{ nullptr, 0u };
            }
            // The storage chunk's raw data is viewed as an array of slotCount component states.
            return WorldBlockingComponentSpan{ reinterpret_cast< WorldBlockingComponentState* >( iterator.pChunk->pData ),
                                               iterator.pChunk->slotCount };
        }

        // Moves to the next run when the slot ran past the current one; false at the end of the range.
        bool settle( VoxelPatternIterator* pIterator )
        {
            // Loops so that one call skips every run whose slots are used up, including runs with
            // zero slots.
            for( ;; )
            {
                const WorldBlockingComponentSpan span = getCurrentSpan( *pIterator );
                if( span.pComponents != nullptr && pIterator->slot < span.count )
                {
                    return true;
                }
                // A span has no next run and a null chunk ends the chain, so either one means the
                // range is done.
                if( pIterator->components.pStorage == nullptr || pIterator->pChunk == nullptr )
                {
                    return false;
                }
                pIterator->pChunk = pIterator->pChunk->pNext;
                pIterator->slot = 0u;
            }
        }
    }  // namespace

    namespace VoxelPattern
    {
        uint64_t applyRow( WorldBlockingComponentState* pComponent, const Matrix33& rotation,
                           ServerWorldSynchronizationState* pWorld, BlockingConfigIndex configIndex, bool stamp )
        {
            const WorldBlockingInitData* pData = pComponent->pInitData;
            // A component with no init data, no configurations or a configuration index past the
            // list is left untouched, bounds included, and counts nothing.
            if( pData == nullptr || pData->commonInitData.blockingConfigs.pData == nullptr ||
                configIndex >= pData->commonInitData.blockingConfigs.count )
            {
                return 0u;
            }
            const BlockingConfig& config = pData->commonInitData.blockingConfigs.pData[ configIndex ];
            // The index range written below is part of the shape the blocking lookups answer from.
            markWorldBlockingShapesChanged();
            // The bounds are rebuilt from scratch over every offset below; when no entry is
            // non-empty they stay InvalidVoxelIndex.
            pComponent->lowestIndex = InvalidVoxelIndex;
            pComponent->highestIndex = InvalidVoxelIndex;
            uint64_t processed = 0u;
            for( uint32_t e = 0u; config.blockData.pData != nullptr && e < config.blockData.count; ++e )
            {
                const BlockEntry& entry = config.blockData.pData[ e ];
                // Empty entries place nothing and are not counted.
                if( entry.blockType == BlockTypeIds_Empty )
                {
                    continue;
                }
                for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count; ++i )
                {
                    // Each offset is rotated and moved to the component's position, then becomes
                    // the new lowest or highest index when it falls outside the bounds found so
                    // far.
                    const VoxelIndex index = computeShapeVoxelIndex( rotation, pComponent->position, entry.blocks.pData[ i ] );
                    if( pComponent->lowestIndex == InvalidVoxelIndex || index < pComponent->lowestIndex )
                    {
                        pComponent->lowestIndex = index;
                    }
                    if( pComponent->highestIndex == InvalidVoxelIndex || index > pComponent->highestIndex )
                    {
                        pComponent->highestIndex = index;
                    }
                    // Removal walks the same entries and offsets as stamping, so with the same
                    // rotation and configuration it visits every index that stamping wrote.
                    if( stamp )
                    {
                        pWorld->setBlockAtIndex( uint8_t( entry.blockType ), index, IslandUser );
                    }
                    else
                    {
                        pWorld->removeVoxel( index, IslandUser );
                    }
                    // Every offset is counted, so the result is the number of write or remove
                    // calls made.
                    ++processed;
                }
            }
            return processed;
        }
    }  // namespace VoxelPattern

    VoxelPatternIterator makeVoxelPatternIterator( const WorldBlockingComponents& components,
                                                   ServerWorldSynchronizationState* pWorld )
    {
        VoxelPatternIterator iterator{ components, nullptr, 0u, false, pWorld };
        // When the component type is unregistered, pChunk stays null and the first settle ends the
        // pass at once.
        if( components.pStorage != nullptr && WorldBlockingComponent::getType() != ComponentTypeRegistry::UnregisteredIndex )
        {
            iterator.pChunk = components.pStorage->getFirstChunk( WorldBlockingComponent::getType() );
        }
        return iterator;
    }

    ErrorId applyInitialVoxelPatterns( VoxelPatternIterator* pIterator )
    {
        uint64_t count = 0u;
        // settle both moves past finished runs and reports the end, so it has to run before every
        // slot access.
        while( settle( pIterator ) )
        {
            // The budget is checked before a component and not inside applyRow, so a component is
            // stamped whole. With a budget of 2048 and components of 1500 offsets, two are stamped
            // (count 3000), and the next check returns with the slot still on the third, which the
            // next call starts with.
            if( count >= VoxelPatternBudget )
            {
                return ErrorId_TimeOut;
            }
            WorldBlockingComponentState* pComponent = &getCurrentSpan( *pIterator ).pComponents[ pIterator->slot ];
            if( isLiveComponent( *pComponent ) )
            {
                Matrix33 rotation{};
                // The orientation becomes a rotation matrix once per component and is shared by
                // all of its offsets.
                computeRotationRows( rotation.rows, pComponent->orientation );
                count += VoxelPattern::applyRow( pComponent, rotation, pIterator->pWorld,
                                                 pComponent->activeBlockingConfigIndex, true );
            }
            // Dead slots advance too, so they never stall the pass.
            ++pIterator->slot;
        }
        return ErrorId_Ok;
    }

    bool initFluidAndHeightMaps( FluidHeightIterator* pIterator )
    {
        ServerWorldSynchronizationState* pWorld = pIterator->pWorld;
        // Without a world the pass counts as done; this is also the state left after completion,
        // so later calls return true at once.
        if( pWorld == nullptr )
        {
            return true;
        }
        const VoxelFluid* pFluid = pWorld->pFluid;
        // A missing fluid gives zero sync chunks, so the first end test below returns before
        // pFluid is ever used.
        const uint64_t syncChunkCount = pFluid != nullptr ? pFluid->syncChunkCount : 0u;
        uint32_t processed = 0u;
        // Only loaded chunks count against the per-call limit; sync chunks without a loaded world
        // chunk are stepped over at no cost, so one call may walk many more than 32 indices.
        while( processed < FluidHeightChunksPerCall )
        {
            if( pIterator->syncChunk >= syncChunkCount )
            {
                pIterator->pWorld = nullptr;
                return true;
            }
            const VoxelCoordinates origin = pFluid->getSyncChunkOrigin( pIterator->syncChunk );
            const VoxelIndex first = encodeVoxelMortonIndexInteger( origin.x, origin.y, origin.z );
            // Origins outside the voxel space are not looked up; the Morton index above is used
            // only when all three coordinates are inside.
            const ChunkRecord* pRecord =
                ( origin.x < VoxelSpaceSize && origin.y < VoxelSpaceSize && origin.z < VoxelSpaceSize )
                    ? pWorld->world.chunks.findChunk( getChunkIndex( first ) )
                    : nullptr;
            if( pRecord != nullptr )
            {
                pWorld->applyChunkToFluidAndHeight( *pRecord, false );
                ++processed;
            }
            ++pIterator->syncChunk;
        }
        // Ends the pass in the same call when the 32nd loaded chunk was also the last one, so no
        // extra call is needed to find nothing.
        if( pIterator->syncChunk >= syncChunkCount )
        {
            pIterator->pWorld = nullptr;
            return true;
        }
        return false;
    }
}  // namespace quor
