/*
 * Creates, stores and removes the player entities of an island's client slots. A client's entity
 * id is always its slot index, which is the low two bits of its handle. `loadClientCharacters`
 * runs each pass: it creates a missing entity from the client's save game, placing it near the
 * rotated spawn offset through `findPlayerArrivalPosition`. For an existing entity, it copies
 * level, class and action versions back to the slot and stores the character once a requested
 * store's interval has passed. `storePlayerEntity` writes progress and a fresh save document into
 * the slot. `addClientToIsland` and `removePlayer` register and clear a slot, and `removePlayer`
 * stores the character before destroying its entity.
 */
#include "vx_island/sources/global/player_entity.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/creation_parameter.h"
#include "entity/sources/global/player_count.h"
#include "eventsystem/sources/global/event_data.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_queries.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Integer division gives 33 ms per tick at 30 ticks per second, so stored play time runs
        // slightly short of real time.
        constexpr uint32_t MillisecondsPerTick = 1000u / 30u;

        void postPlayerEvent( PlayerEntityIsland* pIsland, uint32_t type, EntityId player )
        {
            GameplayEventData event{};
            event.type = type;
            event.zOrder = 0xFFFFFFFFu;
            event.sourceEntityTemplateCRC = pIsland->getEntityTemplateCrc( player );
            event.targetEntityTemplateCRC = 0u;
            event.sourceEntityId = player;
            event.targetEntityId = InvalidEntityId;
            event.voxelType = 0u;
            pIsland->postGameplayEvent( event );
        }

        // A float attribute's integer part, defined for every value (NaN and out-of-range give 0).
        uint8_t truncateLevel( float value )
        {
            // This range check keeps the cast to `int32_t` defined. Only the low byte is kept:
            // 300.7 gives 300 and then 44, while -1.5 gives -1 and then 255.
            if( !( value > -2147483648.0f && value < 2147483648.0f ) )
            {
                return 0u;
            }
            return uint8_t( uint32_t( int32_t( value ) ) & 0xFFu );
        }

        void createPlayerEntity( PlayerEntityContext* pContext, ClientSlot* pClient, uint32_t clientIndex )
        {
            PlayerEntityIsland* pIsland = pContext->pIsland;
            const EntityId player = EntityId( clientIndex );
            // The store clock starts at creation, so the first stored play time counts from this
            // tick. It starts even if loading fails below.
            pContext->pRecords[ clientIndex ].lastStoreTick = pContext->tick;

            CreationParameter parameter{};
            const Vector3 position = findPlayerArrivalPosition(
                pContext->pVoxels, getPlayerSpawnPosition( pContext->spawnPosition, pContext->spawnOrientation,
                                                           clientIndex ) );
            CreationParameter::setVector3( &parameter, CreationParameterField_Position, position,
                                           pContext->pCreationConfig );
            CreationParameter::setQuaternion( &parameter, CreationParameterField_Orientation,
                                              pContext->spawnOrientation, pContext->pCreationConfig );
            CreationParameter::setUint16( &parameter, CreationParameterField_SpawnerId, InvalidEntityId,
                                          pContext->pCreationConfig );

            const CharacterDataTransfer& saveGame = pClient->characterSaveGame;
            SaveDataLoadState* pLoad = pContext->pSaveData != nullptr && saveGame.size != 0u
                                           ? pContext->pSaveData->openCustomLoadState( saveGame.data, saveGame.size )
                                           : nullptr;
            // A client with no save game (size 0) or no save data handler gets no entity, and the
            // next pass tries again because the entity still does not exist.
            if( pLoad == nullptr )
            {
                traceError( "[server] Failed to load client '%d' character save game.\n", int32_t( clientIndex ) );
                return;
            }
            SaveDataStream stream( pLoad, nullptr );
            // Without its components the document holds no character to create.
            if( !pLoad->enterObject( "Entity" ) || !pLoad->hasElement( "ComponentData" ) )
            {
                traceError( "[server] Failed to load client '%d' character save game.\n", int32_t( clientIndex ) );
                pContext->pSaveData->closeCustomLoadState( pLoad );
                return;
            }
            // The quest context is created before the entity and activated only once the entity
            // exists. On failure, it stays created but inactive.
            pIsland->createQuestContext( clientIndex );
            const EntityId created =
                pIsland->createEntityWithIdFromSaveGame( player, pContext->playerTemplateCrc, &stream, &parameter );
            pLoad->leaveObject();
            if( created != InvalidEntityId )
            {
                // The client's versions go on from where its entity on the last island left them.
                pIsland->setActionVersions( player, pClient->actionVersions );
                pIsland->reportEnteredIsland( clientIndex, pContext->island );
                postPlayerEvent( pIsland, GameplayEvent_PlayerCreated, player );
                postPlayerEvent( pIsland, GameplayEvent_PlayerCountChanged, player );
                pIsland->activateQuestContext( clientIndex );
                pIsland->importLegacyQuests( clientIndex, &stream );
                float revive = 0.0f;
                // A zero first revive attribute means the character was saved dead, so all three
                // attributes are refilled as a revive would refill them.
                if( pIsland->getAttribute( player, PlayerReviveAttributes[ 0 ], &revive ) && revive == 0.0f )
                {
                    const float values[] = { getRevivedHealthShare(), getRevivedAirShare(),
                                             getRevivedThirdAttributeShare() };
                    // A share of each attribute's maximum, as a revive after a death gives: a character whose
                    // health runs up to 100 arrives with 44, not with 0.44.
                    for( uint32_t index = 0u; index < 3u; ++index )
                    {
                        float maximum = 1.0f;
                        // If an attribute has no maximum, a maximum of 1 is used, so the share
                        // itself becomes the value.
                        if( !pIsland->getAttributeMaximum( player, PlayerReviveAttributes[ index ], &maximum ) )
                        {
                            maximum = 1.0f;
                        }
                        pIsland->setAttribute( player, PlayerReviveAttributes[ index ], maximum * values[ index ] );
                    }
                }
                PlayerProgress progress{};
                // A character that has never played starts its play time at 0, with the last save
                // time set to now.
                if( pIsland->getPlayerProgress( player, &progress ) && progress.playTime == PlayerNeverPlayed )
                {
                    progress.playTime = 0u;
                    progress.lastSaveTime = pIsland->getCalendarSeconds();
                    pIsland->setPlayerProgress( player, progress );
                }
            }
            // The load state is closed on every path that opened it, whether or not the entity was
            // created.
            pContext->pSaveData->closeCustomLoadState( pLoad );
        }
    }  // namespace

    Vector3 getPlayerSpawnPosition( const Vector3& spawn, const Quaternion& orientation, uint32_t clientIndex )
    {
        // Offsets are in the spawn's local frame: slot 0 stands on the spawn, and the other slots
        // stand one unit away on the diagonals. They are rotated by the spawn orientation.
        static const Vector3 s_offsets[ MaxPlayerCount ] = { { 0.0f, 0.0f, 0.0f, 0.0f },
                                                          { -1.0f, 0.0f, -1.0f, 0.0f },
                                                          { 1.0f, 0.0f, -1.0f, 0.0f },
                                                          { -1.0f, 0.0f, 1.0f, 0.0f } };
        Matrix43 transform;
        quaternionToMatrix( transform, PositionAndRotation{ spawn, orientation } );
        Vector3 position{};
        // Only the low two bits of the index are used, so any index maps to one of the first four
        // offsets.
        transformPoint( position, transform, s_offsets[ clientIndex & 3u ] );
        return position;
    }

    namespace
    {
        // The height of the ground in the column at (x, z) below the given height; false without any.
        bool findColumnGround( float* pGround, const ChunkHandler* pVoxels, int64_t x, int64_t z, float below )
        {
            // Columns outside the chunk grid have no ground, which lets the ring search below step
            // past the island's edges safely.
            if( x < 0 || z < 0 || x >= int64_t( pVoxels->getMaxX() ) || z >= int64_t( pVoxels->getMaxZ() ) )
            {
                return false;
            }
            // The query starts at the middle of the column, at the given height.
            const Vector3 start{ float( x ) + 0.5f, below, float( z ) + 0.5f, 0.0f };
            const VoxelColumnClasses blocking{ true, true, false, false };
            VoxelHit hit{};
            if( !VoxelWorld::queryColumn( pVoxels, &hit, nullptr, start, 2u, pVoxels->getMaxY(), blocking ) )
            {
                return false;
            }
            *pGround = hit.position.y;
            return true;
        }
    }  // namespace

    Vector3 findPlayerArrivalPosition( const ChunkHandler* pVoxels, const Vector3& spawn )
    {
        // Placement is skipped for a missing world, a non-finite spawn or an empty world height,
        // and the spawn is returned unchanged.
        if( pVoxels == nullptr || !std::isfinite( spawn.x ) || !std::isfinite( spawn.y ) || !std::isfinite( spawn.z ) ||
            pVoxels->getMaxY() == 0u )
        {
            return spawn;
        }
        // A spawn at the island's top (the generator's default) looks down from the highest voxel.
        const float below = std::fmin( spawn.y, float( pVoxels->getMaxY() ) - 0.5f );
        const int64_t x0 = int64_t( std::floor( spawn.x ) );
        const int64_t z0 = int64_t( std::floor( spawn.z ) );
        float ground = 0.0f;
        // When the spawn's own column has ground, the spawn is kept exactly, including its
        // fractional x and z.
        if( findColumnGround( &ground, pVoxels, x0, z0, below ) )
        {
            return spawn;
        }
        // The search moves outward in square rings around the spawn column, and the first ring
        // with any ground column ends it.
        for( int64_t radius = 1; radius <= int64_t( ArrivalSearchRadius ); ++radius )
        {
            // The ring's columns nearest to the spawn win; ties go to the first in the walk.
            bool found = false;
            int64_t bestX = 0, bestZ = 0, bestDistance = 0;
            for( int64_t dz = -radius; dz <= radius; ++dz )
            {
                // Only the ring's border is visited. The top and bottom rows take every column,
                // while the middle rows take just dx = -r and dx = +r. At radius 1 that gives 3 +
                // 2 + 3 = 8 columns.
                const int64_t step = dz == -radius || dz == radius ? 1 : 2 * radius;
                for( int64_t dx = -radius; dx <= radius; dx += step )
                {
                    const int64_t distance = dx * dx + dz * dz;
                    // Ground is only queried when a column could beat the current best, so once
                    // the nearest column is found, farther ones skip the voxel query.
                    if( ( !found || distance < bestDistance ) &&
                        findColumnGround( &ground, pVoxels, x0 + dx, z0 + dz, below ) )
                    {
                        found = true;
                        bestX = x0 + dx;
                        bestZ = z0 + dz;
                        bestDistance = distance;
                    }
                }
            }
            if( found )
            {
                // The player moves to the middle of the chosen column but keeps the spawn height.
                return Vector3{ float( bestX ) + 0.5f, spawn.y, float( bestZ ) + 0.5f, spawn.unused };
            }
        }
        return spawn;
    }

    bool loadClientCharacters( PlayerEntityContext* pContext, ClientSlot* pClients )
    {
        PlayerEntityIsland* pIsland = pContext->pIsland;
        bool anyPlayer = false;
        uint32_t readyCount = 0u;
        for( uint32_t clientIndex = 0u; clientIndex < MaxPlayerCount; ++clientIndex )
        {
            ClientSlot* pClient = &pClients[ clientIndex ];
            // Any slot on this island makes the result true, even if it is not yet ready.
            if( !isClientOnIsland( *pClient, pContext->island ) )
            {
                continue;
            }
            anyPlayer = true;
            // A slot needs both flags before its entity is touched; `addClientToIsland` sets only
            // `OnIsland`.
            if( !pClient->has( ClientSlotFlags_OnIsland ) || !pClient->has( ClientSlotFlags_ReadyForReplication ) )
            {
                continue;
            }
            ++readyCount;
            const EntityId player = EntityId( clientIndex );
            if( !pIsland->entityExists( player ) )
            {
                // A freshly created entity is not read back or stored until the next pass.
                createPlayerEntity( pContext, pClient, clientIndex );
                continue;
            }
            float level = 0.0f;
            if( pIsland->getAttribute( player, PlayerLevelAttribute, &level ) )
            {
                pClient->playerLevel = truncateLevel( level );
            }
            pClient->classCRC = pIsland->getClassCrc( player );
            // Kept in the slot as they go: an entity made again for the client (on this island or the next) goes
            // on from them.
            pIsland->getActionVersions( player, &pClient->actionVersions );
            IslandClientRecord& record = pContext->pRecords[ clientIndex ];
            // The unsigned subtraction still gives the elapsed ticks when the tick counter wraps.
            // A requested store waits until more than `PlayerStoreIntervalTicks` have passed since
            // the last one.
            if( record.storeRequested != 0u && pContext->tick - record.lastStoreTick > PlayerStoreIntervalTicks )
            {
                storePlayerEntity( pContext, pClient );
            }
            if( pIsland->isCreatedOnClient( player, clientIndex ) && pContext->pPresentOnClientMask != nullptr )
            {
                *pContext->pPresentOnClientMask = uint8_t( *pContext->pPresentOnClientMask | ( 1u << clientIndex ) );
            }
            pIsland->startInitialQuests( clientIndex );
        }
        // Scripts see only ready slots, which can be fewer than the slots on the island.
        pIsland->setScriptPlayerCount( readyCount );
        return anyPlayer;
    }

    bool storePlayerEntity( PlayerEntityContext* pContext, ClientSlot* pClient )
    {
        PlayerEntityIsland* pIsland = pContext->pIsland;
        const uint32_t clientIndex = pClient->handle & 3u;
        const EntityId player = EntityId( clientIndex );
        PlayerProgress progress{};
        // Handle 0 marks an empty slot; such a slot, a missing entity or unreadable progress
        // stores nothing.
        if( pClient->handle == 0u || !pIsland->entityExists( player ) ||
            !pIsland->getPlayerProgress( player, &progress ) )
        {
            return false;
        }
        IslandClientRecord& record = pContext->pRecords[ clientIndex ];
        const uint64_t elapsedTicks = uint32_t( pContext->tick - record.lastStoreTick );
        // Elapsed ticks become whole seconds of play, rounded down: 300 ticks × 33 ms = 9900 ms,
        // which adds 9.
        progress.playTime = uint32_t( progress.playTime + elapsedTicks * MillisecondsPerTick / 1000u );
        progress.lastSaveTime = pIsland->getCalendarSeconds();
        float level = 0.0f;
        if( pIsland->getAttribute( player, PlayerLevelAttribute, &level ) )
        {
            progress.level = truncateLevel( level );
        }
        pIsland->setPlayerProgress( player, progress );
        // Progress and the store tick are updated before the document is written, so when writing
        // fails, the next store counts only from here.
        record.lastStoreTick = pContext->tick;

        SaveDataSaveState* pSave =
            pContext->pSaveData != nullptr ? pContext->pSaveData->openCustomSaveState() : nullptr;
        if( pSave == nullptr )
        {
            return false;
        }
        SaveDataStream stream( nullptr, pSave );
        if( pSave->beginObject( "Entity" ) )
        {
            pIsland->saveEntity( player, &stream );
            pSave->endObject();
        }
        uint8_t document[ CharacterSaveGameCapacity ];
        const uint64_t size = pContext->pSaveData->finishCustomSaveState( pSave, document, sizeof( document ), false );
        // A cut document would lose the character on its next load: the previous save game is kept and the store
        // stays requested.
        if( size == 0u || size > sizeof( document ) )
        {
            traceError( "[IslandServer::storePlayerEntity] The character of client %u needs %llu bytes, more than "
                        "%u; the previous save game is kept.\n",
                        clientIndex, static_cast< unsigned long long >( size ), CharacterSaveGameCapacity );
            return false;
        }
        // On success, the slot's save game, level and pending request are all replaced together.
        CharacterDataTransfer::setSaveGame( &pClient->characterSaveGame, document, size );
        pClient->playerLevel = progress.level;
        record.storeRequested = 0u;
        return true;
    }

    void storePlayerEntities( PlayerEntityContext* pContext, ClientSlot* pClients )
    {
        for( uint32_t clientIndex = 0u; clientIndex < MaxPlayerCount; ++clientIndex )
        {
            if( isClientOnIsland( pClients[ clientIndex ], pContext->island ) )
            {
                // Every slot on the island is stored, without checking the interval or a pending
                // request.
                storePlayerEntity( pContext, &pClients[ clientIndex ] );
            }
        }
    }

    void removePlayer( PlayerEntityContext* pContext, ClientSlot* pClient )
    {
        if( pClient->handle == 0u || !pClient->has( ClientSlotFlags_OnIsland ) )
        {
            return;
        }
        PlayerEntityIsland* pIsland = pContext->pIsland;
        const uint32_t clientIndex = pClient->handle & 3u;
        const EntityId player = EntityId( clientIndex );
        // The character is stored while its entity still exists, before the flags are cleared and
        // the entity is destroyed.
        storePlayerEntity( pContext, pClient );
        pClient->flags &=
            ~( ClientSlotFlags_OnIsland | ClientSlotFlags_ReadyForReplication | ClientSlotFlags_NotReadyToLeave );
        if( pIsland->entityExists( player ) )
        {
            // Action versions go back into the slot, so the client's next entity continues from
            // them.
            pIsland->getActionVersions( player, &pClient->actionVersions );
            pIsland->reportLeftIsland( clientIndex );
            postPlayerEvent( pIsland, GameplayEvent_PlayerRemoved, player );
            postPlayerEvent( pIsland, GameplayEvent_PlayerCountChanged, player );
            if( pIsland->hasEntitySystem() )
            {
                pIsland->deactivateQuestContext( clientIndex );
                pIsland->destroyEntity( player );
            }
        }
        if( pIsland->hasEntitySystem() )
        {
            pIsland->unregisterClient( clientIndex );
        }
        // Synchronisation and the slot's record are reset even when no entity existed, so the slot
        // can rejoin cleanly.
        pIsland->resetClientSynchronisation( clientIndex );
        pContext->pRecords[ clientIndex ].reset();
    }

    void addClientToIsland( PlayerEntityContext* pContext, ClientSlot* pClient )
    {
        if( pClient->handle == 0u )
        {
            return;
        }
        PlayerEntityIsland* pIsland = pContext->pIsland;
        const uint32_t clientIndex = pClient->handle & 3u;
        // Rights and registration are set before the record reset; the entity itself is created
        // later, by `loadClientCharacters`, once the slot is also ready for replication.
        pIsland->resetClientSynchronisation( clientIndex );
        pIsland->setUserRights( clientIndex, pClient->rightsGroup );
        pClient->flags |= ClientSlotFlags_OnIsland;
        pIsland->registerClient( clientIndex );
        pContext->pRecords[ clientIndex ].reset();
    }

    bool requestPlayerStore( IslandClientRecord* pRecords, uint32_t recordCount, EntityId id )
    {
        // Ids outside the record array are refused. The flag takes effect in
        // `loadClientCharacters` after the store interval and is cleared only by a successful
        // store.
        if( id >= recordCount )
        {
            return false;
        }
        pRecords[ id ].storeRequested = 1u;
        return true;
    }
}  // namespace quor
