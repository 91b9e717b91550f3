/*
 * Spawns entities for spawner and event-spawner components on the server. A spawner gets no
 * services at create or initialize; initialize only raises the island's pending flag, and a later
 * runPendingSpawnerPass hands the services to every spawner still lacking them and makes its first
 * spawn attempt. From then on a spawner holds at most one spawned entity: its embedded event
 * handler clears that id on a release event and calls spawnNextEntity again on the configured
 * respawn event. Event spawners are driven separately by updateEventSpawners, which picks one
 * component per world event and spawns every configured template at an offset rotated into that
 * component's frame.
 */
#include "gameplay_components/sources/global/spawner_component.h"

#include "eventsystem/sources/global/event_data.h"
#include "entity/sources/global/entity_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/shuffle_bag.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include "base/sources/global/trace.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace quor
{
    namespace
    {
        // Written as islandArea into both kinds of spawn description built below.
        constexpr uint32_t SpawnerNoIslandArea = 5u;

        // Linear search that skips entries with no pool; the first match wins, so a duplicated id
        // resolves to the lowest index. A null array or a count of 0 gives null.
        const EntityPoolBag* findSpawnerPoolBag( const EntityPoolBag* pPools, uint32_t count, uint32_t poolId )
        {
            for( uint32_t index = 0u; index < count && pPools != nullptr; ++index )
            {
                if( pPools[ index ].pPool != nullptr && pPools[ index ].pPool->poolId == poolId )
                {
                    return &pPools[ index ];
                }
            }
            return nullptr;
        }

        // An unbound or empty connector gives the origin, so the spawn still happens there.
        Vector3 readSpawnerPosition( const ComponentConnector& connector )
        {
            const Vector3* pValue = static_cast< const Vector3* >( connector.get() );
            return pValue != nullptr ? *pValue : Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        }

        // Falls back to the identity rotation (w = 1), which leaves offsets unrotated.
        Quaternion readSpawnerOrientation( const ComponentConnector& connector )
        {
            const Quaternion* pValue = static_cast< const Quaternion* >( connector.get() );
            return pValue != nullptr ? *pValue : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        }
    }  // namespace

    // The search order sets the priority. Replacement pools win and carry replacementLevel. Enemy
    // pools set isEnemyPool with level -1. Further pools set neither. For example, an id found in
    // both the enemy and further sets matches as enemy, so the pacify-shield test applies to it. A
    // level of -1 means no level, and spawnNextEntity then uses slotIslandLevel.
    SpawnerPoolMatch findSpawnerPool( const SpawnerPoolSet& pools, uint32_t poolId )
    {
        if( const EntityPoolBag* pPool = findSpawnerPoolBag( pools.pReplacements, pools.replacementCount, poolId ) )
        {
            return SpawnerPoolMatch{ pPool, true, pools.replacementLevel };
        }
        if( const EntityPoolBag* pPool = findSpawnerPoolBag( pools.pEnemyPools, pools.enemyPoolCount, poolId ) )
        {
            return SpawnerPoolMatch{ pPool, true, -1.0f };
        }
        if( const EntityPoolBag* pPool = findSpawnerPoolBag( pools.pFurtherPools, pools.furtherPoolCount, poolId ) )
        {
            return SpawnerPoolMatch{ pPool, false, -1.0f };
        }
        return SpawnerPoolMatch{ nullptr, false, -1.0f };
    }

    // Only shields whose first socket is activated and that have init data count. The comparisons
    // are strict, so with radius 10 around the origin, (9.9, -9.9, 0) is inside while (10, 0, 0)
    // is not. The memcpy copies three floats, leaving center's fourth component zero.
    bool isInsidePacifyShield( const EntitySystem* pEntities, const Vector3& position )
    {
        if( pEntities == nullptr )
        {
            return false;
        }
        for( const ServerPacifyComponent* pPacify : pEntities->getConstComponentRange< ServerPacifyComponent >() )
        {
            if( pPacify->socketIsActivated[ 0 ] == 0u || pPacify->pInitData == nullptr )
            {
                continue;
            }
            Vector3 center{};
            memcpy( &center, &pPacify->slotPosition, sizeof( float ) * 3u );
            const float radius = pPacify->pInitData->shieldRadius;
            // A box, not a sphere: each axis on its own.
            if( std::fabs( position.x - center.x ) < radius && std::fabs( position.y - center.y ) < radius &&
                std::fabs( position.z - center.z ) < radius )
            {
                return true;
            }
        }
        return false;
    }

    // Two independent steps run in order. The release check comes first, so spawnedEntity is
    // already cleared when the respawn condition is tested; an event whose type is both a release
    // and the respawn event therefore respawns in the same call.
    void SpawnerEventHandler::handle( const EventHeader* pEvent )
    {
        if( pEvent->type != GameplayEventData::SignatureCrc || pSpawner == nullptr )
        {
            return;
        }
        const GameplayEventData* pData = static_cast< const GameplayEventData* >( pEvent->pData );
        const EntityId self = pSpawner->header.entityId;
        // The InvalidEntityId test keeps a source-less event from matching a spawner that holds
        // nothing, whose spawnedEntity is also InvalidEntityId.
        if( ( pData->type == SpawnedEntityReleaseEvent0 || pData->type == SpawnedEntityReleaseEvent1 ) &&
            pData->sourceEntityId != InvalidEntityId && pData->sourceEntityId == pSpawner->spawnedEntity )
        {
            pSpawner->spawnedEntity = InvalidEntityId;
            if( pEventSystem != nullptr )
            {
                GameplayEventData released{};
                released.type = SpawnerEntityReleasedEvent;
                released.zOrder = 0xffffffffu;
                released.sourceEntityId = self;
                released.targetEntityId = self;
                pEventSystem->postEventData( released, "SpawnerComponent" );
            }
        }
        // A respawn event of 0 means none is configured, so only the release step can act.
        const uint32_t respawnEvent = pSpawner->pInitData != nullptr ? pSpawner->pInitData->respawnOnGameplayEvent : 0u;
        if( respawnEvent == 0u || pData->type != respawnEvent || pSpawner->spawnedEntity != InvalidEntityId )
        {
            return;
        }
        const SpawnerServices* pServices = static_cast< const SpawnerServices* >( pSpawner->pServices );
        const EntityId source = pData->sourceEntityId;
        // Events from this spawner, from no source or from entities without a spawner component
        // trigger a respawn. If services are not yet set this test is skipped, but spawnNextEntity
        // then returns on its own.
        if( source != InvalidEntityId && source != self && pServices != nullptr && pServices->pEntities != nullptr &&
            pServices->pEntities->findComponent( SpawnerComponent::getType(), source ) != nullptr )
        {
            return;  // another spawner's respawn
        }
        spawnNextEntity( pSpawner );
    }

    void SpawnerEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        // Only the gameplay event signature is registered; handle still rechecks the type because
        // it receives the raw header.
        pList->append( GameplayEventData::SignatureCrc );
    }

    SpawnerEventHandler* getSpawnerEventHandler( SpawnerComponent* pSpawner )
    {
        // The handler lives in raw byte storage inside the component and is placement-constructed
        // there at create and again at shutdown, hence the launder.
        return std::launder( reinterpret_cast< SpawnerEventHandler* >( pSpawner->handler ) );
    }

    // Leaves the spawner inert until initialize and a spawner pass. Services are null and enabled
    // is 0, and slotIslandLevel -1 marks no island level.
    int32_t createSpawnerComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        SpawnerComponent* pSpawner = reinterpret_cast< SpawnerComponent* >( pInstance );
        pSpawner->pInitData = static_cast< const SpawnerComponent::InitData* >( pInitData );
        pSpawner->pServices = nullptr;
        pSpawner->enabled = 0u;
        pSpawner->spawnedEntity = InvalidEntityId;
        pSpawner->slotIslandLevel = -1.0f;
        memset( pSpawner->slotIsSpawnedByWorldEvent, 0, sizeof( pSpawner->slotIsSpawnedByWorldEvent ) );
        new( pSpawner->handler ) SpawnerEventHandler( pSpawner );
        return 0;
    }

    // With no island context or no settings, settings is 0 and spawners are enabled. The handler
    // is added to the event system only when a respawn event is configured, and the bound flag
    // keeps a repeated initialize from adding it twice.
    int32_t initializeSpawnerComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        SpawnerComponent* pSpawner = reinterpret_cast< SpawnerComponent* >( pInstance );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        const uint32_t settings =
            pIsland != nullptr && pIsland->pGameplaySettings != nullptr ? *pIsland->pGameplaySettings : 0u;
        SpawnerEventHandler* pHandler = getSpawnerEventHandler( pSpawner );
        // The storage may have moved the record since create: the handler follows its spawner.
        pHandler->pSpawner = pSpawner;
        if( pSpawner->pInitData != nullptr && pSpawner->pInitData->respawnOnGameplayEvent != 0u && pIsland != nullptr &&
            pIsland->pEventSystem != nullptr && pHandler->bound == 0u )
        {
            pIsland->pEventSystem->addHandler( pHandler );
            pHandler->bound = 1u;
        }
        // Recomputed on every initialize, so a later initialize follows the current session
        // settings.
        pSpawner->enabled = ( settings & SessionGameplaySettingsMask_DisableSpawners ) == 0u ? 1u : 0u;
        // A spawner that already has services is not queued again, so a re-initialize does not
        // cause a second first spawn.
        if( pIsland != nullptr && pSpawner->pServices == nullptr )
        {
            pIsland->spawnerPassPending = 1u;
        }
        return 0;
    }

    // Removes the handler only if it was bound, then destroys it and builds a fresh one in the
    // same storage, so a later initialize starts from an unbound handler tied to this spawner.
    void shutdownSpawnerComponent( ComponentHeader* pInstance, ComponentContext* )
    {
        SpawnerComponent* pSpawner = reinterpret_cast< SpawnerComponent* >( pInstance );
        SpawnerEventHandler* pHandler = getSpawnerEventHandler( pSpawner );
        if( pHandler->bound != 0u && pHandler->pEventSystem != nullptr )
        {
            pHandler->pEventSystem->removeListener( pHandler );
        }
        pHandler->bound = 0u;
        pHandler->~SpawnerEventHandler();
        new( pSpawner->handler ) SpawnerEventHandler( pSpawner );
    }

    // The guard keeps at most one live entity per spawner, so nothing spawns while one is held,
    // while disabled or before services arrive.
    void spawnNextEntity( SpawnerComponent* pSpawner )
    {
        const SpawnerServices* pServices = static_cast< const SpawnerServices* >( pSpawner->pServices );
        if( pSpawner->enabled == 0u || pSpawner->spawnedEntity != InvalidEntityId || pServices == nullptr ||
            pServices->pSpawner == nullptr || pSpawner->pInitData == nullptr )
        {
            return;
        }
        const SpawnerPoolMatch match = findSpawnerPool( pServices->pools, pSpawner->pInitData->entityPoolId );
        if( match.pPool == nullptr || match.pPool->pBag == nullptr )
        {
            return;
        }
        // The bag is drawn before the shield test, so a spawn blocked by a shield still uses up
        // this draw. A template of 0 is taken as nothing to spawn.
        const uint32_t templateCrc = ShuffleBagState::next( match.pPool->pBag );
        if( templateCrc == 0u )
        {
            return;
        }
        const Vector3 position = readSpawnerPosition( pSpawner->connectorPosition );
        const bool byWorldEvent = pSpawner->slotIsSpawnedByWorldEvent[ 0 ] != 0u;
        // Only enemy pools are held back by a pacify shield, and not when the slot marks the spawn
        // as coming from a world event.
        if( match.isEnemyPool && !byWorldEvent && isInsidePacifyShield( pServices->pEntities, position ) )
        {
            return;
        }
        if( !pSpawner->pInitData->isSaved && pSpawner->connectorWorldBlockingState.isBound() &&
            pSpawner->connectorWorldBlockingState.accessor != nullptr && pServices->pBlockingIsland != nullptr )
        {
            // An unsaved spawner gives its place free: its entity is what stands there now. The connector reaches
            // the computed WorldBlockingState socket, so its value is the blocking component itself.
            ComponentHeader* pBlocking = static_cast< ComponentHeader* >(
                const_cast< void* >( pSpawner->connectorWorldBlockingState.pValue ) );
            // The type check guards the cast below: only a WorldBlockingComponent is reset.
            if( pBlocking->pDescriptor != nullptr && pBlocking->pDescriptor->typeCrc == WorldBlockingComponent::TypeCrc )
            {
                WorldBlocking::setBlockingState( reinterpret_cast< WorldBlockingComponentState* >( pBlocking ),
                                                 pServices->pBlockingIsland, NoBlockingConfig );
            }
        }
        EntitySpawnDescription description{};
        description.templateCrc = templateCrc;
        description.position = position;
        description.orientation = readSpawnerOrientation( pSpawner->connectorOrientation );
        description.targetPosition = Vector3{ std::numeric_limits< float >::quiet_NaN(), 0.0f, 0.0f, 0.0f };
        description.spawnerId = pSpawner->header.entityId;
        description.targetId = InvalidEntityId;
        description.itemIndex = 0xffffu;
        description.clusterId = 255u;
        description.islandId = 255u;
        description.affiliation = -1;
        description.sceneGroupMask = 1u;
        // The replacement level wins when it is 0 or more; for example, 0.0 is used as is. Enemy
        // and further pools give -1, which falls back to slotIslandLevel, itself -1 unless the
        // slot was set.
        description.islandLevel = match.islandLevel >= 0.0f ? match.islandLevel : pSpawner->slotIslandLevel;
        description.islandArea = SpawnerNoIslandArea;
        description.entityPoolId = 0u;
        description.projectileSpeed = 0.0f;
        // The returned id becomes the held entity; if creation yields InvalidEntityId, the guard
        // lets a later call try again.
        pSpawner->spawnedEntity = pServices->pSpawner->createEntityFromSpawnDescription( description );
    }

    // Starts with no world event, so the first real event is treated as new.
    int32_t createEventSpawnerComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerEventSpawnerComponent* pSpawner = reinterpret_cast< ServerEventSpawnerComponent* >( pInstance );
        pSpawner->pInitData = static_cast< const ServerEventSpawnerComponent::InitData* >( pInitData );
        pSpawner->currentEvent = NoWorldEvent;
        return 0;
    }

    void shutdownEventSpawnerComponent( ComponentHeader* pInstance, ComponentContext* )
    {
        reinterpret_cast< ServerEventSpawnerComponent* >( pInstance )->currentEvent = NoWorldEvent;
    }

    // With NoWorldEvent every component is reset and nothing spawns. Otherwise the first component
    // is chosen, unless a later one already has this event while the chosen one does not. For
    // example, with A holding no event and B holding event 7, event 7 picks B and returns without
    // spawning. With both holding none, A is chosen, set to 7 and spawns, and the next call with 7
    // finds A set and returns.
    void updateEventSpawners( const ComponentUpdateRange& range, EntitySpawner* pSpawner, const EntitySystem* pEntities,
                              uint32_t worldEventId )
    {
        ServerEventSpawnerComponent* pChosen = nullptr;
        for( ServerEventSpawnerComponent* pEventSpawner : range.as< ServerEventSpawnerComponent >() )
        {
            if( worldEventId == NoWorldEvent )
            {
                pEventSpawner->currentEvent = NoWorldEvent;
                continue;
            }
            if( pChosen == nullptr || ( pEventSpawner->currentEvent == worldEventId && pChosen->currentEvent != worldEventId ) )
            {
                pChosen = pEventSpawner;
            }
        }
        if( pChosen == nullptr || pChosen->currentEvent == worldEventId )
        {
            return;
        }
        // Set before the config lookup, so an event with no configured spawns warns only once and
        // is not retried.
        pChosen->currentEvent = worldEventId;
        const ServerEventSpawnerComponent::EventData* pEvent = nullptr;
        const ServerEventSpawnerComponent::InitData* pConfig = pChosen->pInitData;
        // The first entry with a matching eventId is used; later duplicates are ignored.
        for( uint32_t index = 0u; pConfig != nullptr && pConfig->events.pData != nullptr && index < pConfig->events.count;
             ++index )
        {
            if( pConfig->events.pData[ index ].eventId == worldEventId )
            {
                pEvent = &pConfig->events.pData[ index ];
                break;
            }
        }
        if( pEvent == nullptr )
        {
            traceWarning( "[ServerEventSpawnerComponent] No Spawns Configured for event 0x%08x\n", worldEventId );
            return;
        }
        const Vector3 position = readSpawnerPosition( pChosen->connectorPosition );
        const Quaternion orientation = readSpawnerOrientation( pChosen->connectorOrientation );
        for( uint32_t index = 0u; pEvent->spawnes.pData != nullptr && index < pEvent->spawnes.count; ++index )
        {
            const ServerEventSpawnerComponent::SpawnData& spawn = pEvent->spawnes.pData[ index ];
            // Templates that are not loaded are skipped with a warning, and the remaining spawns
            // still run.
            if( pEntities == nullptr || pEntities->getTemplateData( spawn.entityTemplateCRC ) == nullptr )
            {
                traceWarning( "[ServerEventSpawnerComponent]Template 0x%08x was not loaded\n\n", spawn.entityTemplateCRC );
                continue;
            }
            if( pSpawner == nullptr )
            {
                continue;
            }
            // The offset turned into the spawner's frame.
            const Quaternion& q = orientation;
            const Vector3& v = spawn.offset;
            // t = 2(q × v), and the position adds v + w·t + q × t, the rotation of v by a unit
            // quaternion. With the identity, t is zero and the offset is added as is. A 90° turn
            // about z, q = (0, 0, √½, √½), takes v = (1, 0, 0) to t = (0, √2, 0) and then to (0,
            // 1, 0).
            const float tx = 2.0f * ( q.y * v.z - q.z * v.y );
            const float ty = 2.0f * ( q.z * v.x - q.x * v.z );
            const float tz = 2.0f * ( q.x * v.y - q.y * v.x );
            EntitySpawnDescription description{};
            description.templateCrc = spawn.entityTemplateCRC;
            description.position = Vector3{ position.x + v.x + q.w * tx + ( q.y * tz - q.z * ty ),
                                            position.y + v.y + q.w * ty + ( q.z * tx - q.x * tz ),
                                            position.z + v.z + q.w * tz + ( q.x * ty - q.y * tx ), 0.0f };
            description.orientation = orientation;
            description.targetPosition = Vector3{ std::numeric_limits< float >::quiet_NaN(), 0.0f, 0.0f, 0.0f };
            description.spawnerId = pChosen->header.entityId;
            description.targetId = InvalidEntityId;
            description.itemIndex = 0xffffu;
            description.clusterId = 255u;
            description.islandId = 255u;
            description.affiliation = -1;
            description.sceneGroupMask = 1u;
            // No island level is passed for event spawns, unlike spawnNextEntity, which can pass
            // the pool or slot level.
            description.islandLevel = -1.0f;
            description.islandArea = SpawnerNoIslandArea;
            description.projectileSpeed = -1.0f;
            pSpawner->createEntityFromSpawnDescription( description );
        }
    }

    // Only spawners without services get the pointer and a spawn attempt, so repeated passes do
    // not spawn twice. The pointer is stored, not copied, so pServices must stay valid while these
    // spawners live.
    void runSpawnerPass( EntitySystem* pEntities, const SpawnerServices* pServices )
    {
        if( pEntities == nullptr || pServices == nullptr )
        {
            return;
        }
        for( SpawnerComponent* pSpawner : pEntities->getComponentRange< SpawnerComponent >() )
        {
            if( pSpawner->pServices == nullptr )
            {
                pSpawner->pServices = pServices;
                spawnNextEntity( pSpawner );
            }
        }
    }

    // Returns true only when a pass actually ran.
    bool runPendingSpawnerPass( EntitySystem* pEntities, const SpawnerServices* pServices )
    {
        IslandComponentContext* pContext =
            pEntities != nullptr ? getIslandComponentContext( pEntities->pComponentContext ) : nullptr;
        if( pContext == nullptr || pContext->spawnerPassPending == 0u || pServices == nullptr )
        {
            return false;
        }
        // Cleared first: a spawner created during the pass (carried by a spawned entity) asks for the next one.
        pContext->spawnerPassPending = 0u;
        runSpawnerPass( pEntities, pServices );
        return true;
    }
}  // namespace quor
