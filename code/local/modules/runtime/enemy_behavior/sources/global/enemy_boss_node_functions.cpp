/*
 * Implements the boss-specific behavior-tree leaf functions for enemies and installs them into a
 * function table by their EnemyBtFunctions index. Each node function turns the tree context into
 * the enemy host and reads or writes that enemy's EnemyControlState: the minion list, the last-hit
 * list, the minion pools, the boss counter and the spawn progress. It then reports Success, Failed
 * or Running. Effects on the world go out as posted events (destroy, spawn, gameplay message)
 * through the update's event system, and positions and markers come from the services' position
 * provider. resetBossMinionPoolStates fills the pools that spawnBossMinions and
 * waitUntilBossMinionsAreKilled read, and collectBossMinionEntities fills the minion list that the
 * targeting functions use.
 */
#include "enemy_behavior/sources/global/enemy_boss_node_functions.h"
#include "enemy_behavior/sources/global/enemy_node_access.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "component_core/sources/global/component_helpers.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "enemy_behavior/sources/global/enemy_node_functions.h"

#include "base/sources/global/random.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/position_provider.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world/sources/global/island_layout.h"

namespace quor
{
    namespace
    {
        // Source name passed with every event this file posts.
        constexpr const char* BossEventSourceName = "EnemyServerControlComponent";
        // Number of entity ids destroyEnemyEntitiesOfType can gather in one call; the ids live in
        // a stack array of this size.
        constexpr uint32_t BossDestroyCapacity = 128u;
        constexpr uint32_t BossDefeatedMessageType = 0u;  // GameplayMessageType BossDefeated



        // Gives null when the host has no update context, so every poster below must cope with a
        // null event system.
        EventSystem* bossEvents( const EnemyBTHostContext& host )
        {
            return host.pUpdate != nullptr ? host.pUpdate->pEventSystem : nullptr;
        }

        // The clients on the enemy's island, when it is a count the pools know (1 to 4).
        bool bossPlayerCount( const EnemyBTHostContext& host, uint32_t* pCount )
        {
            const uint32_t count = host.pUpdate != nullptr ? host.pUpdate->playerCount : 0u;
            *pCount = count;
            return count >= 1u && count <= 4u;
        }

        // Builds a destroy event without loot drop and posts it. Returns false both when there is
        // no event system and when posting fails, so callers cannot tell the two apart.
        bool postDestroy( EventSystem* pEvents, EntityId id )
        {
            DestroyEventData event{};
            event.entityId = id;
            event.dropLoot = false;
            return pEvents != nullptr && pEvents->postEventData( event, BossEventSourceName );
        }

        // Appends the enemy's current socket target to the last-hit list. Fails only when the list
        // is full. The list is not searched first, so the same id can be stored more than once.
        BTNodeState addCurrentTargetToLastHitTargets( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            if( data.lastHitBossMinionCount >= EnemyControlState::MinionListCapacity )
            {
                return BTNodeState_Failed;
            }
            data.lastHitBossMinions[ data.lastHitBossMinionCount++ ] = pHost->pEnemy->socketTargetEntityId;
            return BTNodeState_Success;
        }

        // A failed post yields Running rather than Failed, so the tree calls this again on later
        // ticks until the destroy event goes out.
        BTNodeState destroyEnemySelf( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            return postDestroy( bossEvents( *pHost ), pHost->pEnemy->header.entityId ) ? BTNodeState_Success
                                                                                         : BTNodeState_Running;
        }

        // Posts a destroy event for every entity of the given template that the entity system
        // finds, up to the 128 gathered ids.
        BTNodeState destroyEnemyEntitiesOfType( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyDestroyAllEntitiesOfTypeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            EntitySystem* pEntities = pHost->pUpdate != nullptr ? pHost->pUpdate->pEntitySystem : nullptr;
            // Without an entity system there is nothing to find, and this counts as success.
            if( pEntities == nullptr )
            {
                return BTNodeState_Success;
            }
            EntityId ids[ BossDestroyCapacity ];
            EntityIdList list{ ids, 0u, BossDestroyCapacity };
            findEntitiesOfTemplate( pEntities, &list, pParam->entityTemplateCrc, false );
            // A failed post stops the loop with Failed. Destroy events already posted for earlier
            // ids stay posted.
            for( uint32_t index = 0u; index < list.count; ++index )
            {
                if( !postDestroy( bossEvents( *pHost ), ids[ index ] ) )
                {
                    return BTNodeState_Failed;
                }
            }
            return BTNodeState_Success;
        }

        // Looks up the first pool whose template CRC matches the parameter. It succeeds once that
        // pool's remaining count is zero. With no matching pool it stays Running, because nothing
        // can bring it to zero.
        BTNodeState waitUntilBossMinionsAreKilled( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyWaitUntilBossMinionsAreKilledParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EnemyControlState& data = *pHost->pData;
            // Clamps the stored pool count to the array size, so a too-large count cannot read
            // past the pools.
            const uint32_t count = data.bossMinionPoolCount < EnemyControlState::MinionCounterCapacity
                                       ? data.bossMinionPoolCount
                                       : EnemyControlState::MinionCounterCapacity;
            for( uint32_t index = 0u; index < count; ++index )
            {
                if( data.bossMinionPools[ index ].templateCrc == pParam->templateCRC )
                {
                    return data.bossMinionPools[ index ].remaining == 0u ? BTNodeState_Success : BTNodeState_Running;
                }
            }
            return BTNodeState_Running;
        }

        // Sets the boss counter to the island's client count from the update context. Fails when
        // that count is outside 1 to 4, and the counter is then left unchanged.
        BTNodeState resetBossCounterToPlayerCount( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            uint32_t players = 0u;
            if( pHost == nullptr || !bossPlayerCount( *pHost, &players ) )
            {
                return BTNodeState_Failed;
            }
            pHost->pData->bossCounter = players;
            return BTNodeState_Success;
        }

        // Waits while the boss counter is nonzero. This function never changes the counter; it
        // only reads it.
        BTNodeState waitUntilBossCounterIsReached( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            return pHost->pData->bossCounter != 0u ? BTNodeState_Running : BTNodeState_Success;
        }

        // Only resets the count. The stored ids stay in the array but are treated as gone.
        BTNodeState clearBossMinionEntities( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            pHost->pData->bossMinionCount = 0u;
            return BTNodeState_Success;
        }

        BTNodeState clearLastHitBossMinionEntities( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            pHost->pData->lastHitBossMinionCount = 0u;
            return BTNodeState_Success;
        }

        // Reports whether the minion list filled by collectBossMinionEntities has any entry left
        // for setTargetToUsedBossMinionMarker to draw from.
        BTNodeState areUsedBossMinionMarkersAvailable( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            return pHost != nullptr && pHost->pData->bossMinionCount != 0u ? BTNodeState_Success : BTNodeState_Failed;
        }

        // ---- Minion targets ----

        PositionProvider* bossPositions( const EnemyBTHostContext& host )
        {
            // Null when the host has no services. findEntityPosition and markerTransform then
            // report failure.
            return host.pServices != nullptr ? host.pServices->pPositions : nullptr;
        }

        // True only for a valid id whose current transform the provider can read. Orientation is
        // not requested.
        bool findEntityPosition( PositionProvider* pPositions, EntityId id, Vector3* pPosition )
        {
            return pPositions != nullptr && id != InvalidEntityId &&
                   pPositions->getEntityTransform( pPosition, nullptr, id, CurrentTransformKey );
        }

        // Squared distance is enough for the nearest, furthest and range comparisons, because
        // squaring keeps the order of non-negative distances.
        float squaredDistance( const Vector3& a, const Vector3& b )
        {
            const float x = a.x - b.x;
            const float y = a.y - b.y;
            const float z = a.z - b.z;
            return x * x + y * y + z * z;
        }

        // Gives the zero vector when the connector position has no value. Otherwise its first
        // sizeof(Vector3) bytes are copied out.
        Vector3 enemyPosition( const EnemyBTHostContext& host )
        {
            Vector3 position{};
            const void* pValue = host.pEnemy->connectorPosition.pValue != nullptr ? host.pEnemy->connectorPosition.get()
                                                                                  : nullptr;
            if( pValue != nullptr )
            {
                memcpy( &position, pValue, sizeof( Vector3 ) );
            }
            return position;
        }

        // Removes the entries the predicate names, keeping the order of the others.
        template< typename Remove >
        void removeMinionsWhere( EnemyControlState& data, Remove remove )
        {
            // Compacts the list in place. For example, [A, B, C] with B removed becomes [A, C] and
            // a count of 2. Clamping the count first keeps the walk inside the array.
            const uint32_t count = data.bossMinionCount < EnemyControlState::MinionListCapacity
                                       ? data.bossMinionCount
                                       : EnemyControlState::MinionListCapacity;
            uint32_t kept = 0u;
            for( uint32_t index = 0u; index < count; ++index )
            {
                const EntityId id = data.bossMinions[ index ];
                if( !remove( id ) )
                {
                    data.bossMinions[ kept++ ] = id;
                }
            }
            data.bossMinionCount = kept;
        }

        // Draws random minions from the list until one has a readable position, and makes that one
        // the socket target. Every drawn id leaves the list, including the one chosen, so repeated
        // calls use up the list. Fails once it is empty.
        BTNodeState setTargetToUsedBossMinionMarker( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr || pHost->pServices == nullptr || pHost->pServices->pRandom == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            // Clamps an oversized count, so the random pick and the shift below stay inside the
            // array.
            if( data.bossMinionCount > EnemyControlState::MinionListCapacity )
            {
                data.bossMinionCount = EnemyControlState::MinionListCapacity;
            }
            while( data.bossMinionCount != 0u )
            {
                const uint32_t pick = pHost->pServices->pRandom->nextIntInRange( 0u, data.bossMinionCount - 1u );
                const EntityId id = data.bossMinions[ pick ];
                // Shifting the tail down removes the pick while keeping the order of the others.
                for( uint32_t index = pick; index + 1u < data.bossMinionCount; ++index )
                {
                    data.bossMinions[ index ] = data.bossMinions[ index + 1u ];
                }
                --data.bossMinionCount;
                Vector3 position{};
                if( findEntityPosition( bossPositions( *pHost ), id, &position ) )
                {
                    pHost->pEnemy->socketTargetEntityId = id;
                    return BTNodeState_Success;
                }
            }
            return BTNodeState_Failed;
        }

        // Linear search over the last-hit list, clamped to the array size.
        bool isLastHitMinion( const EnemyControlState& data, EntityId id )
        {
            const uint32_t count = data.lastHitBossMinionCount < EnemyControlState::MinionListCapacity
                                       ? data.lastHitBossMinionCount
                                       : EnemyControlState::MinionListCapacity;
            for( uint32_t index = 0u; index < count; ++index )
            {
                if( data.lastHitBossMinions[ index ] == id )
                {
                    return true;
                }
            }
            return false;
        }

        // Picks the nearest minion, or the furthest one when targetFurthest is set, among those
        // with a readable position. Last-hit minions are skipped when ignoreLastHitMinions is set.
        // The list itself is not changed.
        BTNodeState setTargetToBossMinion( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetTargetToBossMinionParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EnemyControlState& data = *pHost->pData;
            const Vector3 self = enemyPosition( *pHost );
            const uint32_t count = data.bossMinionCount < EnemyControlState::MinionListCapacity
                                       ? data.bossMinionCount
                                       : EnemyControlState::MinionListCapacity;
            // InvalidEntityId marks that no candidate has been seen yet, so the first valid minion
            // always becomes best whatever its distance.
            EntityId best = InvalidEntityId;
            float bestDistance = 0.0f;
            for( uint32_t index = 0u; index < count; ++index )
            {
                const EntityId id = data.bossMinions[ index ];
                Vector3 position{};
                if( ( pParam->ignoreLastHitMinions && isLastHitMinion( data, id ) ) ||
                    !findEntityPosition( bossPositions( *pHost ), id, &position ) )
                {
                    continue;
                }
                const float distance = squaredDistance( self, position );
                // On equal distance the earlier entry stays.
                if( best == InvalidEntityId ||
                    ( pParam->targetFurthest ? distance > bestDistance : distance < bestDistance ) )
                {
                    best = id;
                    bestDistance = distance;
                }
            }
            // Fails when every entry was skipped or the list is empty, and the socket target is
            // then left as it was.
            if( best == InvalidEntityId )
            {
                return BTNodeState_Failed;
            }
            pHost->pEnemy->socketTargetEntityId = best;
            return BTNodeState_Success;
        }

        // Appends entities of the template to the minion list after the entries already there. It
        // then drops every minion that has no position or lies outside the range ring around the
        // enemy. Succeeds if any minion remains.
        BTNodeState collectBossMinionEntities( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyCollectBossMinionEntitiesParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            if( data.bossMinionCount > EnemyControlState::MinionListCapacity )
            {
                data.bossMinionCount = EnemyControlState::MinionListCapacity;
            }
            EntitySystem* pEntities = pHost->pUpdate != nullptr ? pHost->pUpdate->pEntitySystem : nullptr;
            // The entity search writes straight into the free tail of the array. For example, with
            // 10 entries already used, room is the capacity minus 10 and the search starts at
            // index 10.
            if( pEntities != nullptr && data.bossMinionCount < EnemyControlState::MinionListCapacity )
            {
                const uint32_t room = EnemyControlState::MinionListCapacity - data.bossMinionCount;
                EntityIdList list{ &data.bossMinions[ data.bossMinionCount ], 0u, room };
                findEntitiesOfTemplate( pEntities, &list, pParam->entityTemplateCrc, false );
                // The count grows by at most room, even if the search reports more.
                data.bossMinionCount += uint32_t( list.count < room ? list.count : room );
            }
            PositionProvider* pPositions = bossPositions( *pHost );
            const Vector3 self = enemyPosition( *pHost );
            // Ranges are compared squared. For example, minRange 2 and maxRange 10 give 4 and 100,
            // so a minion at squared distance 3 or 101 is dropped and one at 50 stays.
            const float minSquared = pParam->minRange * pParam->minRange;
            // A maxRange of nearly zero means no upper bound; only the lower bound then applies.
            const bool bounded = !isNearlyZero( pParam->maxRange );
            const float maxSquared = pParam->maxRange * pParam->maxRange;
            removeMinionsWhere( data, [ & ]( EntityId id ) {
                Vector3 position{};
                if( !findEntityPosition( pPositions, id, &position ) )
                {
                    return true;
                }
                const float distance = squaredDistance( self, position );
                return distance < minSquared || ( bounded && distance > maxSquared );
            } );
            return data.bossMinionCount != 0u ? BTNodeState_Success : BTNodeState_Failed;
        }

        // Drops minions whose health attribute reads as nearly zero. If there is no impact finder,
        // or the attribute cannot be read, the minion is kept. Always succeeds.
        BTNodeState updateBossMinionMarker( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            ImpactFinder* pFinder = pHost->pServices != nullptr ? pHost->pServices->pImpactFinder : nullptr;
            removeMinionsWhere( *pHost->pData, [ & ]( EntityId id ) {
                float health = 0.0f;
                return pFinder != nullptr && pFinder->getEntityAttributeValue( &health, id, BossMinionHealthAttribute ) &&
                       isNearlyZero( health );
            } );
            return BTNodeState_Success;
        }

        // Posts a boss-defeated gameplay message with no player id, carrying the enemy's name tag
        // from the config provider as user data. The tag stays 0 when there is no provider or the
        // lookup fails.
        BTNodeState showBossDefeatedReward( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            EventSystem* pEvents = pHost != nullptr ? bossEvents( *pHost ) : nullptr;
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            EntityConfigProvider* pConfigs = pHost->pServices != nullptr ? pHost->pServices->pConfigs : nullptr;
            uint32_t nameTag = 0u;
            if( pConfigs != nullptr )
            {
                (void)pConfigs->getEntityLocaTexts( &nameTag, nullptr, pHost->pEnemy->header.entityId );
            }
            ShowGameplayMessageEventData event{};
            event.playerEntityId = InvalidEntityId;
            event.messageType = BossDefeatedMessageType;
            event.userData = nameTag;
            // As with destroyEnemySelf, a failed post gives Running so the message is tried again
            // on the next tick.
            return pEvents != nullptr && pEvents->postEventData( event, BossEventSourceName ) ? BTNodeState_Success
                                                                                               : BTNodeState_Running;
        }

        // ---- Spawning ----

        // A minion or spawned entity at a marker: neutral, without target.
        bool postSpawnAtMarker( EventSystem* pEvents, uint32_t templateCrc, const Vector3& position,
                                const Quaternion& orientation, EntityId spawner, uint8_t clusterId, uint8_t islandId )
        {
            // Every spawn starts with age 0 and projectile speed 0, and has no target and neutral
            // affiliation, whatever the template.
            SpawnEventData event{};
            event.entityTemplate = templateCrc;
            event.position = position;
            event.orientation = orientation;
            event.spawner = spawner;
            event.target = InvalidEntityId;
            event.affiliation = uint32_t( Affiliation_Neutral );
            event.clusterId = clusterId;
            event.islandId = islandId;
            event.age = 0.0f;
            event.projectileSpeed = 0.0f;
            return pEvents != nullptr && pEvents->postEventData( event, BossEventSourceName );
        }

        // Sets the orientation to the identity quaternion (w = 1) before the lookup. Fails for an
        // invalid marker or a missing provider.
        bool markerTransform( PositionProvider* pPositions, EntityId marker, Vector3* pPosition,
                              Quaternion* pOrientation )
        {
            *pOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            return pPositions != nullptr && marker != InvalidEntityId &&
                   pPositions->getEntityTransform( pPosition, pOrientation, marker, CurrentTransformKey );
        }

        // Spawns one entity at the marker of the given type nearest to the world origin, with no
        // spawner id.
        BTNodeState spawnEnemyEntity( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySpawnEntityParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            PositionProvider* pPositions = bossPositions( *pHost );
            const EntityId marker = pPositions != nullptr ? pPositions->findNearestMarker( Vector3{}, pParam->markerType )
                                                          : InvalidEntityId;
            Vector3 position{};
            Quaternion orientation{};
            if( !markerTransform( pPositions, marker, &position, &orientation ) )
            {
                return BTNodeState_Failed;
            }
            // Without a portal link, cluster and island stay at 0xFF. With one, both come from the
            // first portal link of the services, and the node fails if there is none.
            uint8_t clusterId = 0xFFu;
            uint8_t islandId = 0xFFu;
            if( pParam->isPortalLink )
            {
                const EnemyUpdateServices* pServices = pHost->pServices;
                if( pServices == nullptr || pServices->pPortalLinks == nullptr || pServices->portalLinkCount == 0u )
                {
                    return BTNodeState_Failed;
                }
                clusterId = pServices->pPortalLinks[ 0 ].targetCluster;
                islandId = pServices->pPortalLinks[ 0 ].targetIslandId;
            }
            return postSpawnAtMarker( bossEvents( *pHost ), pParam->entityTemplateCrc, position, orientation,
                                      InvalidEntityId, clusterId, islandId )
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        // The live players of the island, as SpawnEntityPool counts them.
        uint32_t countLivePlayers( const EnemyBTHostContext& host )
        {
            EntitySystem* pEntities = host.pUpdate != nullptr ? host.pUpdate->pEntitySystem : nullptr;
            uint32_t count = 0u;
            if( pEntities != nullptr )
            {
                for( const ServerPlayerControlComponent* pPlayer :
                     pEntities->getConstComponentRange< ServerPlayerControlComponent >() )
                {
                    (void)pPlayer;
                    ++count;
                }
            }
            return count;
        }

        // The pool's count for the player count (1 to 4); 0 for any other, so that no count is read outside the
        // pool's four.
        uint32_t poolCountFor( const PlayerCountDependentEntityPool& pool, uint32_t players )
        {
            // For example, 3 players read counts[2]. 0 or 5 players yield 0, so no spawn happens
            // for that pool.
            return players >= 1u && players <= 4u ? pool.counts[ players - 1u ] : 0u;
        }

        // Gathers markers of the type into the caller's array, and never reports more than
        // capacity. Gives 0 without a provider.
        uint32_t collectMarkerList( PositionProvider* pPositions, uint32_t markerType, EntityId* pMarkers,
                                    uint32_t capacity )
        {
            if( pPositions == nullptr )
            {
                return 0u;
            }
            BoundedList< EntityId > list{ pMarkers, 0u, capacity };
            pPositions->collectMarkers( &list, markerType );
            return uint32_t( list.count < capacity ? list.count : capacity );
        }

        // Takes a random entry out of the list.
        EntityId takeRandomMarker( MersenneTwister* pRandom, EntityId* pMarkers, uint32_t* pCount )
        {
            // Requires a count above zero, because 0 - 1 would wrap to the largest uint32_t. For
            // example, [A, B, C, D] with pick 1 returns B and leaves [A, C, D] with count 3.
            const uint32_t pick = pRandom->nextIntInRange( 0u, *pCount - 1u );
            const EntityId marker = pMarkers[ pick ];
            for( uint32_t index = pick; index + 1u < *pCount; ++index )
            {
                pMarkers[ index ] = pMarkers[ index + 1u ];
            }
            --*pCount;
            return marker;
        }

        // Spawns, in one call, every pool's count for the live player count. Each spawn uses its
        // own random marker of the type, and the boss is set as spawner.
        BTNodeState spawnEnemyEntityPool( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySpawnEntityPoolParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr || pHost->pServices == nullptr ||
                pHost->pServices->pRandom == nullptr )
            {
                return BTNodeState_Failed;
            }
            const uint32_t players = countLivePlayers( *pHost );
            if( players < 1u || players > 4u )
            {
                return BTNodeState_Failed;
            }
            PositionProvider* pPositions = bossPositions( *pHost );
            EntityId markers[ EnemyBossMinionSpawnProgress::MarkerCapacity ];
            // The markers are collected once for all pools, so the total number of spawns cannot
            // exceed the number of markers.
            uint32_t markerCount =
                collectMarkerList( pPositions, pParam->markerType, markers, EnemyBossMinionSpawnProgress::MarkerCapacity );
            const uint32_t poolCount = pParam->entityPools.pData != nullptr ? pParam->entityPools.count : 0u;
            for( uint32_t poolIndex = 0u; poolIndex < poolCount; ++poolIndex )
            {
                const PlayerCountDependentEntityPool& pool = pParam->entityPools.pData[ poolIndex ];
                const uint32_t count = poolCountFor( pool, players );
                for( uint32_t spawned = 0u; spawned < count; ++spawned )
                {
                    // Running out of markers fails the node. Spawns already posted in this call
                    // are not undone.
                    if( markerCount == 0u )
                    {
                        return BTNodeState_Failed;
                    }
                    const EntityId marker = takeRandomMarker( pHost->pServices->pRandom, markers, &markerCount );
                    Vector3 position{};
                    Quaternion orientation{};
                    if( !markerTransform( pPositions, marker, &position, &orientation ) ||
                        !postSpawnAtMarker( bossEvents( *pHost ), pool.entityTemplateCrc, position, orientation,
                                            pHost->pEnemy->header.entityId, 0xFFu, 0xFFu ) )
                    {
                        return BTNodeState_Failed;
                    }
                }
            }
            return BTNodeState_Success;
        }

        // Spawns the wave one minion per call while returning Running, going through the pools in
        // order. Each pool gets its remaining count of spawns, and a random delay is waited
        // between spawns. The position in the wave is kept in progress across ticks.
        BTNodeState spawnBossMinions( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySpawnBossMinionsParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr || pHost->pServices == nullptr ||
                pHost->pServices->pRandom == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            // Each boss keeps its own progress, so that two bosses spawning at once do not share one wave.
            EnemyBossMinionSpawnProgress& progress = data.minionSpawn;
            PositionProvider* pPositions = bossPositions( *pHost );
            // Markers are collected only at the start of a wave (first pool, nothing spawned), so
            // later calls keep drawing from the same shrinking set.
            if( progress.poolIndex == 0u && progress.spawnedCount == 0u )
            {
                progress.markerCount = collectMarkerList( pPositions, pParam->markerType, progress.markers,
                                                          EnemyBossMinionSpawnProgress::MarkerCapacity );
            }
            const uint32_t pools = data.bossMinionPoolCount < EnemyControlState::MinionCounterCapacity
                                       ? data.bossMinionPoolCount
                                       : EnemyControlState::MinionCounterCapacity;
            // The wave is done when the pool index passes the clamped pool count, or the current
            // pool has had all its remaining spawns. Progress is then cleared for the next wave.
            if( progress.poolIndex >= pools ||
                progress.spawnedCount >= data.bossMinionPools[ progress.poolIndex ].remaining )
            {
                progress = EnemyBossMinionSpawnProgress{};
                return BTNodeState_Success;
            }
            // waitTimer is set below after each spawn. While it is positive, no spawn happens and
            // the node keeps running.
            if( data.waitTimer > 0.0f )
            {
                return BTNodeState_Running;
            }
            // A count above the array size is treated like an empty set, so takeRandomMarker never
            // reads outside progress.markers.
            if( progress.markerCount == 0u || progress.markerCount > EnemyBossMinionSpawnProgress::MarkerCapacity )
            {
                // The next call starts the wave again instead of failing for ever.
                progress = EnemyBossMinionSpawnProgress{};
                return BTNodeState_Failed;
            }
            const EnemyBossMinionPool& pool = data.bossMinionPools[ progress.poolIndex ];
            const EntityId marker = takeRandomMarker( pHost->pServices->pRandom, progress.markers, &progress.markerCount );
            Vector3 position{};
            Quaternion orientation{};
            if( !markerTransform( pPositions, marker, &position, &orientation ) ||
                !postSpawnAtMarker( bossEvents( *pHost ), pool.templateCrc, position, orientation,
                                    pHost->pEnemy->header.entityId, 0xFFu, 0xFFu ) )
            {
                // A failed transform or post also clears the progress, so a retry starts a fresh
                // wave with newly collected markers.
                progress = EnemyBossMinionSpawnProgress{};
                return BTNodeState_Failed;
            }
            const float lower = pParam->spawnTimeOffset.min;
            const float upper = pParam->spawnTimeOffset.max;
            // Delay between spawn offsets: for example, min 1, max 3 and a draw of 0.5 give 1 + 2
            // * 0.5 = 2.
            data.waitTimer = lower + ( upper - lower ) * drawEnemyUniform( pHost->pServices->pMwc );
            ++progress.spawnedCount;
            // Moving to the next pool restarts its spawn count at zero.
            if( progress.spawnedCount >= pool.remaining )
            {
                ++progress.poolIndex;
                progress.spawnedCount = 0u;
            }
            return BTNodeState_Running;
        }

        // Fills the pools from the spawn parameter's entity pools, using each pool's count for the
        // player count of the update context. At most MinionCounterCapacity pools are taken. Fails
        // without changing anything when the player count is outside 1 to 4.
        BTNodeState resetBossMinionPoolStates( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySpawnBossMinionsParam >( pParameter );
            uint32_t players = 0u;
            if( pHost == nullptr || pParam == nullptr || !bossPlayerCount( *pHost, &players ) )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            const uint32_t available = pParam->entityPools.pData != nullptr ? pParam->entityPools.count : 0u;
            const uint32_t count =
                available < EnemyControlState::MinionCounterCapacity ? available : EnemyControlState::MinionCounterCapacity;
            for( uint32_t index = 0u; index < count; ++index )
            {
                const PlayerCountDependentEntityPool& pool = pParam->entityPools.pData[ index ];
                // The remaining value written here is what spawnBossMinions spawns per pool and
                // what waitUntilBossMinionsAreKilled waits to see at zero.
                data.bossMinionPools[ index ] = EnemyBossMinionPool{ pool.entityTemplateCrc, poolCountFor( pool, players ) };
            }
            data.bossMinionPoolCount = count;
            return BTNodeState_Success;
        }

        // Pairs a behavior-tree function slot with the function installed into it.
        struct InstalledBossFunction
        {
            EnemyBtFunctions index;
            BTNodeFunction function;
        };
        // Each entry names a different slot, so the order of the entries does not affect the
        // result of installing them.
        constexpr InstalledBossFunction s_bossFunctions[] = {
            { EnemyBtFunctions::AddCurrentTargetToLastHitTargets, &addCurrentTargetToLastHitTargets },
            { EnemyBtFunctions::DestroySelf, &destroyEnemySelf },
            { EnemyBtFunctions::DestroyAllEntitiesOfType, &destroyEnemyEntitiesOfType },
            { EnemyBtFunctions::WaitUntilBossMinionsAreKilled, &waitUntilBossMinionsAreKilled },
            { EnemyBtFunctions::ResetBossCounterToPlayerCount, &resetBossCounterToPlayerCount },
            { EnemyBtFunctions::WaitUntilBossCounterIsReached, &waitUntilBossCounterIsReached },
            { EnemyBtFunctions::ClearBossMinionEntities, &clearBossMinionEntities },
            { EnemyBtFunctions::ClearLastHitBossMinionEntities, &clearLastHitBossMinionEntities },
            { EnemyBtFunctions::AreUsedBossMinionMarkersAvailable, &areUsedBossMinionMarkersAvailable },
            { EnemyBtFunctions::SetTargetToUsedBossMinionMarker, &setTargetToUsedBossMinionMarker },
            { EnemyBtFunctions::SetTargetToBossMinion, &setTargetToBossMinion },
            { EnemyBtFunctions::CollectBossMinionEntities, &collectBossMinionEntities },
            { EnemyBtFunctions::UpdateBossMinionMarker, &updateBossMinionMarker },
            { EnemyBtFunctions::ShowBossDefeatedReward, &showBossDefeatedReward },
            { EnemyBtFunctions::SpawnEntity, &spawnEnemyEntity },
            { EnemyBtFunctions::SpawnEntityPool, &spawnEnemyEntityPool },
            { EnemyBtFunctions::SpawnBossMinions, &spawnBossMinions },
            { EnemyBtFunctions::ResetBossMinionPoolStates, &resetBossMinionPoolStates },
        };
    }  // namespace

    // Writes each boss function into the table slot of its enum index and leaves all other slots
    // untouched. A null table, or an index at or beyond the table's count, is skipped.
    void installEnemyBossNodeFunctions( BTFunctionTable* pTable )
    {
        for( const InstalledBossFunction& entry : s_bossFunctions )
        {
            const uint32_t index = uint32_t( entry.index );
            if( pTable != nullptr && index < pTable->count )
            {
                pTable->pEntries[ index ].function = entry.function;
            }
        }
    }
}  // namespace quor
