/*
 * Keeps each chunk-bound entity in exactly one chunk blob by tracking, per entity id, which blob
 * holds it. save writes the entities standing in the chunk being saved. An entity that moved
 * queues its other chunk as a companion, so both blobs are rewritten in the same step. load
 * creates entities and records their blob and their spawner voxel. relinkSpawnedEntities later
 * reattaches those entities to spawners. markChangedChunks, markChunkAtEntityChanged and
 * forgetEntity collect dirty chunks in a bitset, and markChangedChunks flushes it into chunk
 * records. create must succeed for any of the tracking to happen.
 */
#include "vx_island/sources/global/entity_save_handler.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/player_count.h"
#include "replication/sources/global/server_entity_system.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_world/sources/global/chunk_storage.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The pool of ordinary entities.
        constexpr uint32_t EntitiesPool = 1u;
        // The member of a stored entity that names the voxel of the spawner holding it; absent when none does.
        constexpr const char* SpawnerVoxelMember = "SpawnerVoxel";
    }  // namespace

    // Call destroy first so that a second create frees the earlier tables. For example,
    // entityIdCount 1024 gives 1024 slots in each table.
    bool EntitySystemEntitySaveHandler::create( MemoryAllocator* pAllocator, uint64_t entityIdCount )
    {
        destroy();
        pStoredChunks = static_cast< ChunkIndex* >(
            pAllocator->allocate( entityIdCount * sizeof( ChunkIndex ), 16u, 0u, "EntityChunkTable" ) );
        pLoadedSpawnerVoxels = static_cast< VoxelIndex* >(
            pAllocator->allocate( entityIdCount * sizeof( VoxelIndex ), 16u, 0u, "EntitySpawnerVoxelTable" ) );
        // Set before the null check so that destroy frees whichever table did get allocated.
        pTableAllocator = pAllocator;
        if( pStoredChunks == nullptr || pLoadedSpawnerVoxels == nullptr )
        {
            destroy();
            return false;
        }
        storedChunkCount = entityIdCount;
        for( uint64_t id = 0u; id < entityIdCount; ++id )
        {
            pStoredChunks[ id ] = InvalidChunkIndex;
            pLoadedSpawnerVoxels[ id ] = InvalidVoxelIndex;
        }
        return true;
    }

    void EntitySystemEntitySaveHandler::destroy()
    {
        if( pTableAllocator != nullptr )
        {
            // Only freed with the allocator that made them.
            MemoryAllocator::freeIfSet( pTableAllocator, pStoredChunks );
            MemoryAllocator::freeIfSet( pTableAllocator, pLoadedSpawnerVoxels );
        }
        pTableAllocator = nullptr;
        pStoredChunks = nullptr;
        pLoadedSpawnerVoxels = nullptr;
        storedChunkCount = 0u;
        // Pending marks and companions refer to the old tables, so they are dropped as well.
        memset( markedChunks, 0, sizeof( markedChunks ) );
        companionCount = 0u;
    }

    ChunkIndex EntitySystemEntitySaveHandler::findEntityChunk( EntityId id, Vector3* pPosition,
                                                               Quaternion* pOrientation )
    {
        if( !pFacts->isSavedWithChunk( id ) || !pFacts->getEntityTransform( pPosition, pOrientation, id ) )
        {
            return InvalidChunkIndex;
        }
        // A position outside the voxel space encodes to InvalidVoxelIndex and gives no chunk.
        const VoxelIndex index = encodeVoxelMortonIndex( *pPosition );
        return index != InvalidVoxelIndex ? getChunkIndex( index ) : InvalidChunkIndex;
    }

    void EntitySystemEntitySaveHandler::markChunk( ChunkIndex index )
    {
        if( index < ChunkIndexCount )
        {
            // One bit per chunk. For example, chunk 130 sets bit 2 of word 2. Indices at or past
            // ChunkIndexCount are ignored.
            markedChunks[ index / 64u ] |= uint64_t( 1u ) << ( index % 64u );
        }
    }

    void EntitySystemEntitySaveHandler::addCompanion( ChunkIndex index )
    {
        // A chunk already queued is not queued twice.
        for( uint32_t slot = 0u; slot < companionCount; ++slot )
        {
            if( companions[ slot ] == index )
            {
                return;
            }
        }
        if( companionCount < MaxCompanionChunks )
        {
            companions[ companionCount++ ] = index;
        }
        else
        {
            // The queue holds at most MaxCompanionChunks entries; a chunk that does not fit is
            // marked instead.
            markChunk( index );  // written with the next save instead
        }
    }

    ChunkIndex EntitySystemEntitySaveHandler::takeCompanionChunk()
    {
        // Last in, first out. An empty queue answers InvalidChunkIndex.
        return companionCount != 0u ? companions[ --companionCount ] : InvalidChunkIndex;
    }

    bool EntitySystemEntitySaveHandler::save( SaveDataSaveState* pState )
    {
        if( !pState->beginArray( "EntityArray" ) )
        {
            // When the array cannot be begun, nothing is written, and this still counts as
            // success.
            return true;
        }
        bool result = true;
        if( pEntities != nullptr && pEntities->isCreated() && pFacts != nullptr )
        {
            EntitySystem& entities = pEntities->getEntitySystem();
            SaveDataStream stream( nullptr, pState, pEntities );
            for( EntityConfigComponent* pConfig : entities.getComponentRange< EntityConfigComponent >() )
            {
                const EntityId id = pConfig->header.entityId;
                Vector3 position{};
                Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
                // The transform is read here so that the entity is written where it stands now.
                const ChunkIndex current = findEntityChunk( id, &position, &orientation );
                // Ids past the table are still saved, but which blob holds them is not tracked.
                ChunkIndex* pStored = id < storedChunkCount ? &pStoredChunks[ id ] : nullptr;
                if( current != chunkIndex )
                {
                    // Stored here until now: this blob drops it, the blob of the chunk it stands in takes it.
                    if( pStored != nullptr && *pStored == chunkIndex )
                    {
                        *pStored = InvalidChunkIndex;
                        if( current != InvalidChunkIndex )
                        {
                            // The companion is the chunk the entity now stands in, so that its
                            // blob is written with the entity in the same save step.
                            addCompanion( current );
                        }
                    }
                    continue;
                }
                // An entity whose object could not be begun is skipped without making the result
                // false.
                if( !pState->beginObject( "Entity" ) )
                {
                    continue;
                }
                // Made again where it stands now, not where it was first made.
                CreationParameter parameter{};
                const CreationParameter* pParameter = entities.getCreationParameter( id );
                if( pParameter != nullptr &&
                    !CreationParameter::withTransform( &parameter, *pParameter, position, orientation,
                                                       entities.pCreationParameterConfig ) )
                {
                    // If the transform cannot be applied, the entity is saved with its original
                    // creation parameters.
                    parameter = *pParameter;
                }
                bool saved = pEntities->saveEntity( id, &stream, pParameter != nullptr ? &parameter : nullptr );
                const VoxelIndex spawnerVoxel = pFacts->findHoldingSpawnerVoxel( id );
                if( saved && spawnerVoxel != InvalidVoxelIndex )
                {
                    // Only entities held by a spawner get this member; load reads its absence as
                    // no link.
                    saved = pState->writeUInt32( SpawnerVoxelMember, spawnerVoxel );
                }
                pState->endObject();
                result = saved && result;
                // One that could not be written stays in the blob that holds it.
                if( saved && pStored != nullptr )
                {
                    // Stored elsewhere until now: that blob is written again without it.
                    if( *pStored != InvalidChunkIndex && *pStored != chunkIndex )
                    {
                        // That older chunk's next save finds the entity recorded here and writes
                        // its blob without it.
                        addCompanion( *pStored );
                    }
                    *pStored = chunkIndex;
                }
            }
        }
        pState->endArray();
        return result;
    }

    bool EntitySystemEntitySaveHandler::load( SaveDataLoadState* pState )
    {
        if( pEntities == nullptr )
        {
            // Without an entity system, the array is stepped over so that the rest of the blob
            // still reads correctly.
            if( pState->enterArray( "EntityArray" ) )
            {
                pState->leaveArray();
            }
            return true;
        }
        // Each loaded entity remembers the chunk blob it came from, so a later save writes it there again, and the
        // voxel of the spawner that held it, until the spawners are linked again.
        pLoadingState = pState;
        // Their blocking shapes were stored with the chunk's voxels: each finds its own voxels in place.
        IslandComponentContext* pIslandContext =
            pEntities->isCreated() ? getIslandComponentContext( pEntities->getEntitySystem().pComponentContext ) : nullptr;
        if( pIslandContext != nullptr )
        {
            // This flag is set only for the duration of loadEntityArray, and cleared again even
            // when the load fails.
            pIslandContext->restoringSavedEntities = true;
        }
        const bool result = pEntities->loadEntityArray(
            pState, EntitiesPool, ReplicationRemovalMode_Destroy,
            []( EntityId id, void* pContext ) {
                // The callback cannot capture, so the handler travels as its context pointer.
                EntitySystemEntitySaveHandler* pHandler = static_cast< EntitySystemEntitySaveHandler* >( pContext );
                if( id >= pHandler->storedChunkCount )
                {
                    return;
                }
                // chunkIndex is the chunk whose blob is loading, so the next save of this entity
                // goes back into the same blob.
                pHandler->pStoredChunks[ id ] = pHandler->chunkIndex;
                // A member of another type is no link (it would read as voxel 0).
                VoxelIndex spawnerVoxel = InvalidVoxelIndex;
                SaveDataLoadState* pLoad = pHandler->pLoadingState;
                // The type is checked first: a member of another type is not a spawner link.
                if( !pLoad->hasElement( SpawnerVoxelMember, BsonElementType_UInt32 ) ||
                    !pLoad->readUInt32( &spawnerVoxel, SpawnerVoxelMember ) )
                {
                    spawnerVoxel = InvalidVoxelIndex;
                }
                pHandler->pLoadedSpawnerVoxels[ id ] = spawnerVoxel;
            },
            this );
        if( pIslandContext != nullptr )
        {
            pIslandContext->restoringSavedEntities = false;
        }
        pLoadingState = nullptr;
        return result;
    }

    uint32_t EntitySystemEntitySaveHandler::relinkSpawnedEntities()
    {
        uint32_t linked = 0u;
        // This walks every id in the table, not only live entities. Unset slots are skipped.
        for( uint64_t id = 0u; id < storedChunkCount; ++id )
        {
            const VoxelIndex spawnerVoxel = pLoadedSpawnerVoxels[ id ];
            if( spawnerVoxel == InvalidVoxelIndex )
            {
                continue;
            }
            // The slot is cleared before linking, so a link that fails is not retried on a later
            // call.
            pLoadedSpawnerVoxels[ id ] = InvalidVoxelIndex;
            if( pFacts != nullptr && pFacts->linkToSpawnerAt( spawnerVoxel, EntityId( id ) ) )
            {
                ++linked;
            }
        }
        return linked;
    }

    void EntitySystemEntitySaveHandler::markChangedChunks( ChunkHandler* pChunks )
    {
        // Without the tables, the marks and companions stay pending.
        if( pStoredChunks == nullptr || pChunks == nullptr )
        {
            return;
        }
        // Companions a full save step left over go with this save.
        while( companionCount != 0u )
        {
            // Companions that save did not hand out through takeCompanionChunk are written with
            // this save instead.
            markChunk( companions[ --companionCount ] );
        }
        if( pEntities != nullptr && pEntities->isCreated() && pFacts != nullptr )
        {
            for( EntityConfigComponent* pConfig :
                 pEntities->getEntitySystem().getComponentRange< EntityConfigComponent >() )
            {
                const EntityId id = pConfig->header.entityId;
                Vector3 position{};
                // A new entity has no stored chunk, and an entity no longer kept with a chunk has
                // no current one. Either way, both differ and whichever is valid gets marked.
                const ChunkIndex current = findEntityChunk( id, &position, nullptr );
                const ChunkIndex stored = id < storedChunkCount ? pStoredChunks[ id ] : InvalidChunkIndex;
                // New, moved to another chunk, or no longer kept with one.
                if( current != stored )
                {
                    markChunk( current );
                    markChunk( stored );
                }
            }
        }
        for( uint32_t word = 0u; word < ChunkIndexCount / 64u; ++word )
        {
            // bits &= bits - 1 clears the lowest set bit, and ctz gives its position. For example,
            // word 1 holding 0b1010 yields chunks 65 and 67.
            for( uint64_t bits = markedChunks[ word ]; bits != 0u; bits &= bits - 1u )
            {
                const ChunkIndex index = word * 64u + uint32_t( __builtin_ctzll( bits ) );
                // Outside the island box no blob can hold an entity.
                ChunkRecord* pRecord = pChunks->isInBox( index ) ? pChunks->getOrCreateChunk( index ) : nullptr;
                if( pRecord != nullptr )
                {
                    pRecord->dirty = true;
                }
            }
            // Every word is cleared, so each mark dirties its chunk only once.
            markedChunks[ word ] = 0u;
        }
    }

    void EntitySystemEntitySaveHandler::markChunkAtEntityChanged( uint16_t entityId )
    {
        // Ids below MaxPlayerCount belong to players and are skipped here.
        if( entityId < MaxPlayerCount || pStoredChunks == nullptr || pEntities == nullptr ||
            !pEntities->isCreated() || !pEntities->getEntitySystem().entityExists( entityId ) || pFacts == nullptr )
        {
            return;
        }
        Vector3 position{};
        // The chunk the entity stands in now and the chunk whose blob holds it are both marked,
        // since they may differ.
        markChunk( findEntityChunk( entityId, &position, nullptr ) );
        if( entityId < storedChunkCount )
        {
            markChunk( pStoredChunks[ entityId ] );
        }
    }

    void EntitySystemEntitySaveHandler::forgetEntity( EntityId id )
    {
        if( id >= storedChunkCount )
        {
            return;
        }
        // The id may be handed to another entity: it must not inherit the spawner link.
        pLoadedSpawnerVoxels[ id ] = InvalidVoxelIndex;
        // The blob that held the entity is rewritten without it.
        if( pStoredChunks[ id ] != InvalidChunkIndex )
        {
            markChunk( pStoredChunks[ id ] );
            pStoredChunks[ id ] = InvalidChunkIndex;
        }
    }

    void EntitySystemEntitySaveHandler::onEntityRemoved( EntityId id, void* pContext )
    {
        // pContext must be the handler passed to the listener registration.
        static_cast< EntitySystemEntitySaveHandler* >( pContext )->forgetEntity( id );
    }

    void savePlayerInventory( SaveDataSaveState* pState, const char* pMemberName, void* pInventory,
                              void ( *writeInventory )( SaveDataSaveState* pState, void* pInventory ) )
    {
        // If the member cannot be begun, it is not ended either.
        if( !pState->beginObject( pMemberName ) )
        {
            traceError( "[PlayerInventoryComponent::save] Failed to Open '%s' Member\n", pMemberName );
            return;
        }
        if( writeInventory != nullptr )
        {
            // A null writer leaves an empty object.
            writeInventory( pState, pInventory );
        }
        pState->endObject();
    }
}  // namespace quor
