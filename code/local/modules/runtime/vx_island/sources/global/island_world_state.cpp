/*
 * Builds an island's world state for one tick and hands it to the shared entity replication, along
 * with the island's clients, entity system and positions. makeWorldState copies the instance,
 * tick, day time, boss, home location and this tick's event copies into a WorldStateIsland.
 * IslandWorldStateQueries answers that state's questions about entities, mining and interactions
 * through the island's entity system and its Playing state. replicateIslandEntities does nothing
 * unless the island has clients and messaging. It withholds the entity system while the injection
 * thread runs.
 */
#include "vx_island/sources/global/island_world_state.h"

#include "component_core/sources/global/day_time_state.h"
#include "vx_island/sources/global/island_entity_system.h"
#include "vx_island/sources/global/island_interactions.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/server_settings.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_header.h"
#include "vx_world_sync/sources/global/replication_driver.h"

namespace quor
{
    namespace
    {
        // The result borrows pointers into the island and its bundle: the island data, each
        // handler's event entries and the known event types. The caller keeps it only for the
        // current replication call.
        WorldStateIsland makeWorldState( IslandServer* pIsland, WorldStateQueries* pQueries )
        {
            WorldStateIsland state{};
            state.instanceNr = pIsland->instanceNr;
            state.tick = pIsland->tickCounter;
            // Without a day time state, the four day-time fields keep the zero from the value
            // initialisation above.
            if( const DayTimeState* pDayTime = pIsland->pDayTime )
            {
                state.dayTimeTarget = pDayTime->dayTimeTarget;
                state.dayTimeOrigin = pDayTime->dayTimeOrigin;
                state.dayTimeInterpolation = pDayTime->dayTimeInterpolation;
                state.dayTimeTargetSpeed = pDayTime->dayTimeTargetSpeed;
            }
            state.bossEntity = pIsland->bossEntity;
            state.useEventWeather = 0u;
            state.pIslandData = &pIsland->currentIsland;
            // Without a universe header, the home planet, cluster and island ids stay zero.
            if( const UniverseHeader* pUniverse = pIsland->settings.pUniverseHeader )
            {
                state.homePlanetId = pUniverse->data.homeland.planetId;
                state.homeClusterId = pUniverse->data.homeland.clusterId;
                state.homeIslandId = pUniverse->data.homeland.islandId;
            }
            const IslandEventCopyHandlers& copies = pIsland->eventCopies;
            // Narrows each handler's count to 32 bits for the event table below.
            const auto count = []( const auto& handler ) { return uint32_t( handler.count ); };
            state.events = WorldStateEvents{ copies.hitEffects.pEntries,           count( copies.hitEffects ),
                                             copies.lockFocusTargets.pEntries,     count( copies.lockFocusTargets ),
                                             copies.pickupLoot.pEntries,           count( copies.pickupLoot ),
                                             copies.gameplayEvents.pEntries,       count( copies.gameplayEvents ),
                                             copies.showGameplayMessages.pEntries, count( copies.showGameplayMessages ),
                                             copies.creditsChanged.pEntries,       count( copies.creditsChanged ) };
            // Without a server bundle, the known event types stay null with a count of zero.
            if( const ServerBundle* pBundle = pIsland->settings.pServerBundle )
            {
                state.pKnownGameplayEventTypes = pBundle->gameplayEventTypes.pData;
                state.knownGameplayEventTypeCount = uint32_t( pBundle->gameplayEventTypes.count );
            }
            state.pPlanetRecord = pIsland->pPlanetRecord;
            state.pSaveDataHandler = pIsland->settings.pSaveDataHandler;
            state.pQueries = pQueries;
            return state;
        }
    }  // namespace

    // Reports no entity while the entity system has not been created yet.
    bool IslandWorldStateQueries::entityExists( EntityId id )
    {
        ServerEntitySystem* pEntitySystem = pEntities->getEntities();
        return pEntitySystem != nullptr && pEntitySystem->getEntitySystem().entityExists( id );
    }

    // The orientation goes into a local and is dropped, so only the position reaches the caller.
    // The result is false without a position provider or when the transform lookup fails.
    bool IslandWorldStateQueries::getEntityPosition( Vector3* pPosition, EntityId id )
    {
        Quaternion orientation{};
        PositionProvider* pPositions = pEntities->getPositionProvider();
        return pPositions != nullptr &&
               pPositions->getEntityTransform( pPosition, &orientation, id, CurrentTransformKey );
    }

    // True only when the Playing state's mining holds an entry for this id and that entry's
    // minedEntity is still InvalidEntityId. No owner, no Playing state or no entry gives false.
    bool IslandWorldStateQueries::isMiningEntity( EntityId id )
    {
        const IslandServer* pIsland = pEntities->getOwner();
        const MiningEntry* pEntry = pIsland != nullptr && pIsland->pPlaying != nullptr
                                        ? pIsland->pPlaying->mining.findEntryOfMiningEntity( id )
                                        : nullptr;
        return pEntry != nullptr && pEntry->minedEntity == InvalidEntityId;
    }

    // Leaves the message untouched when the island has no Playing state or no interaction system.
    void IslandWorldStateQueries::appendInteractions( ServerToClient* pMessage, const Vector3& position,
                                                      EntityId player )
    {
        const IslandServer* pIsland = pEntities->getOwner();
        const InteractionSystem* pInteractions =
            pIsland != nullptr && pIsland->pPlaying != nullptr ? pIsland->pPlaying->runtime.pInteractions : nullptr;
        if( pInteractions != nullptr )
        {
            writeNearestInteractions( *pInteractions, pMessage, player, position );
        }
    }

    void replicateIslandEntities( IslandServer* pIsland )
    {
        ClientSlot* pClients = pIsland->pCurrentClients;
        ServerMessaging* pMessaging = pIsland->settings.pMessaging;
        if( pClients == nullptr || pMessaging == nullptr )
        {
            return;
        }
        // findIslandPlayingRuntime gives null until the entity system exists, so before then the
        // world state goes out without queries.
        IslandPlayingRuntime* pRuntime = findIslandPlayingRuntime( pIsland );
        WorldStateIsland worldState =
            makeWorldState( pIsland, pRuntime != nullptr ? &pRuntime->worldQueries : nullptr );
        IslandReplication replication{};
        replication.pMessaging = pMessaging;
        replication.island = pIsland->island;
        replication.instanceNr = pIsland->instanceNr;
        replication.tick = pIsland->tickCounter;
        replication.pRecords = pIsland->clientRecords;
        // While the dungeon injection works on the island its entities are not sent.
        replication.pEntities =
            pRuntime != nullptr && !pIsland->isInjectionThreadRunning() ? pRuntime->entities.getEntities() : nullptr;
        // Positions are still passed during the injection; only the entity system is held back.
        replication.pPositions = pRuntime != nullptr ? pRuntime->entities.getPositionProvider() : nullptr;
        replication.pWorldState = &worldState;
        // worldState is a local, so the pointer stored in replication is valid only for this call.
        replicateEntities( &replication, pClients );
    }
}  // namespace quor
