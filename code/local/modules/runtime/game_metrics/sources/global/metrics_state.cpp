/*
 * Turns island gameplay callbacks into analytics events and forwards them per player.
 * IslandServerMetricsCollector builds typed events from the callbacks and dispatches them through
 * the island's MetricsBackendRegistry to IslandAnalyticsListener. The listener folds mined and
 * placed events into timed aggregates, accumulates hit statistics per enemy until a kill, and
 * delays right-hand weapon changes before passing events to MetricsSession::reportForPlayer. The
 * session then queues each event on the backend with the matching player slot's context.
 * IslandServerMetrics owns the registry, the listener and its ServerState: create must come before
 * any dispatch, update must run regularly to flush aggregates and pending weapons, and destroy
 * reports whatever is still open before it frees the state.
 */
#include "game_metrics/sources/global/metrics_state.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/timer.h"
#include "entity/sources/global/player_count.h"
#include "metrics/sources/global/analytics_backend.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Number of enemies whose hit statistics can be tracked at once; once all are in use, the
        // tracker hit longest ago is reused.
        constexpr uint32_t TrackerCount = 64u;
        // Slots per aggregation table; when every slot holds an open aggregate, the one with the
        // smallest count is reported early to make room.
        constexpr uint32_t AggregationEntryCount = 16u;
        // One table per kind returned by getAggregationKind, whose "no kind" result is equal to
        // this count.
        constexpr uint32_t AggregationKindCount = 4u;
        // update reports an open aggregate once it is at least this old: 60,000,000,000 ns, or 60
        // seconds.
        constexpr uint64_t AggregationLifetimeNs = 60000000000ull;
        // Example: a weapon pending at t = 5.0 s is still held at an update with now = 5.999999999
        // s and is reported at the first update after that.
        constexpr uint64_t WeaponDelayNs = 999999999ull;  // a pending weapon is reported once older than this

        // Event type id: the reflection signature CRC of the event struct, the same value that
        // MetricsEventBase::type holds, so events are told apart by comparing it.
        template< typename T >
        uint32_t typeOf()
        {
            return getReflectionType< T >()->signatureCrc;
        }

        // Writes the GUID as text into a context field that is MetricsGuidTextSize bytes long.
        void formatGuidText( char* pField, const Guid& guid )
        {
            formatGuid( pField, MetricsGuidTextSize, &guid );
        }
    }

    // What one player dealt to and received from one enemy. empty stays 1 until the first hit in
    // either direction, and the item fields hold the item of that player's latest dealt hit.
    struct EnemyPlayerStatistics
    {
        uint8_t empty;
        uint8_t hitsDealt;
        uint8_t critsDealt;
        float damageDealt;
        uint32_t itemId;
        const char* itemName;
        const char* itemType;
        uint8_t hitsReceived;
        uint8_t critsReceived;
        float damageReceived;
    };

    // Statistics of every player against one enemy entity, kept until that enemy is killed or the
    // tracker is reused.
    struct EnemyTracker
    {
        // Listener time of the latest hit; the smallest value picks the tracker to reuse when all
        // of them are taken.
        uint64_t lastHitTime;
        uint16_t enemyId;  // MetricsNoEntity for a free tracker
        // Indexed by player index, which handle checks is below MaxPlayerCount before writing.
        EnemyPlayerStatistics players[ MaxPlayerCount ];
    };

    // The part of a mined or placed event that tells aggregates apart: its type, the voxel type or template CRC, and
    // the name.
    struct AggregationKey
    {
        uint32_t type;
        uint32_t value;
        // aggregate compares this as a pointer, so equal names stored at different addresses make
        // separate aggregates.
        const char* pName;
    };

    // A run of identical mined or placed events by one player, which closeAggregate reports as one
    // plural event.
    struct AggregationEntry
    {
        // Listener time when the run began; update closes the run once AggregationLifetimeNs has
        // passed since then.
        uint64_t createdTime;
        uint16_t playerIndex;  // MetricsNoPlayer for a free entry
        AggregationKey key;
        // Events in the run, from 1 up to 0xffff.
        uint16_t count;
    };

    // Aggregates of one kind. pSession lets closeAggregate report without going through the
    // listener.
    struct AggregationTable
    {
        MetricsSession* pSession;
        AggregationEntry entries[ AggregationEntryCount ];
    };

    // A weapon as seen in an equip event. type is the id of the event it came from, so 0 marks a
    // choice that was never filled.
    struct WeaponChoice
    {
        uint32_t type;  // 0 for none
        EquipmentSlotType slot;
        uint32_t itemId;
        const char* itemName;
        const char* itemType;
    };

    // Right-hand weapon state of one player: reported is what analytics last received, and pending
    // is a newer choice that waits until WeaponDelayNs has passed.
    struct WeaponRecord
    {
        uint16_t playerIndex;  // MetricsNoPlayer while the record has no player
        WeaponChoice reported;
        WeaponChoice pending;  // itemId 0 for none
        // Listener time when pending was last replaced.
        uint64_t pendingTime;
    };

    // Working state for one island, allocated in IslandServerMetrics::create and freed in destroy.
    struct ServerState
    {
        MetricsSession* pSession;
        MetricsIslandAccess* pAccess;
        EnemyTracker trackers[ TrackerCount ];
        AggregationTable tables[ AggregationKindCount ];  // VoxelMined, VoxelPlaced, PropMined, PropPlaced
        // Indexed by player index. A zeroed record has reported.type 0, so a player's first
        // right-hand weapon is reported at once.
        WeaponRecord weapons[ MaxPlayerCount ];
    };

    namespace
    {
        // Gives the tracker to enemyId (MetricsNoEntity frees it), with lastHitTime 0 and every
        // player's statistics empty. Zeroing comes first because takeTracker reuses trackers that
        // still hold another enemy's numbers.
        void clearTracker( EnemyTracker* pTracker, uint16_t enemyId )
        {
            memset( static_cast< void* >( pTracker ), 0, sizeof( *pTracker ) );
            pTracker->enemyId = enemyId;
            for( EnemyPlayerStatistics& statistics : pTracker->players )
            {
                statistics.empty = 1u;
            }
        }

        // Linear search over every tracker; called with MetricsNoEntity it returns the first free
        // one.
        EnemyTracker* findTracker( ServerState* pState, uint16_t enemyId )
        {
            for( EnemyTracker& tracker : pState->trackers )
            {
                if( tracker.enemyId == enemyId )
                {
                    return &tracker;
                }
            }
            return nullptr;
        }

        // The entity's tracker, else the first free one, else the one hit longest ago (its statistics are dropped).
        EnemyTracker* takeTracker( ServerState* pState, uint16_t enemyId )
        {
            EnemyTracker* pTracker = findTracker( pState, enemyId );
            if( pTracker != nullptr )
            {
                return pTracker;
            }
            pTracker = findTracker( pState, MetricsNoEntity );
            if( pTracker == nullptr )
            {
                // Every tracker is in use, so the one with the smallest lastHitTime is taken, and
                // the earliest wins a tie. Example: times 30, 10, 10 select the second tracker.
                pTracker = &pState->trackers[ 0 ];
                for( EnemyTracker& tracker : pState->trackers )
                {
                    if( tracker.lastHitTime < pTracker->lastHitTime )
                    {
                        pTracker = &tracker;
                    }
                }
            }
            // Free and evicted trackers are both reset for the new enemy. If an evicted enemy dies
            // later, findTracker finds nothing for it and no kill report is sent.
            clearTracker( pTracker, enemyId );
            return pTracker;
        }

        // Reports the entry as one plural event for its player, with the struct chosen from
        // key.type, then frees the slot. aggregate only fills tables with the four kinds from
        // getAggregationKind, so the final branch handles placed props. Both the mined or placed
        // count and itemCount carry the run length.
        void closeAggregate( AggregationTable* pTable, AggregationEntry* pEntry )
        {
            const uint16_t count = pEntry->count;
            const AggregationKey& key = pEntry->key;
            if( key.type == typeOf< MetricsEventVoxelMined >() )
            {
                MetricsEventVoxelsMined event = makeMetricsEvent< MetricsEventVoxelsMined >();
                event.voxelType = uint8_t( key.value );
                event.voxelName = key.pName;
                event.minedCount = count;
                event.itemCount = count;
                pTable->pSession->reportForPlayer( &event, pEntry->playerIndex );
            }
            else if( key.type == typeOf< MetricsEventVoxelPlaced >() )
            {
                MetricsEventVoxelsPlaced event = makeMetricsEvent< MetricsEventVoxelsPlaced >();
                event.voxelType = uint8_t( key.value );
                event.voxelName = key.pName;
                event.placedCount = count;
                event.itemCount = count;
                pTable->pSession->reportForPlayer( &event, pEntry->playerIndex );
            }
            else if( key.type == typeOf< MetricsEventPropMined >() )
            {
                MetricsEventPropsMined event = makeMetricsEvent< MetricsEventPropsMined >();
                event.entityTemplate = key.value;
                event.entityName = key.pName;
                event.minedCount = count;
                event.itemCount = count;
                pTable->pSession->reportForPlayer( &event, pEntry->playerIndex );
            }
            else
            {
                MetricsEventPropsPlaced event = makeMetricsEvent< MetricsEventPropsPlaced >();
                event.entityTemplate = key.value;
                event.entityName = key.pName;
                event.placedCount = count;
                event.itemCount = count;
                pTable->pSession->reportForPlayer( &event, pEntry->playerIndex );
            }
            // A free slot can be reused by aggregate, and update and closePlayer skip it.
            pEntry->playerIndex = MetricsNoPlayer;
            pEntry->count = 0u;
        }

        // Counts one event into the table. An open entry with the same player and key is
        // incremented. Otherwise a new entry starts at count 1 in the first free slot, or, if no
        // slot is free, in the slot with the smallest count after that slot is reported. Example:
        // 16 taken slots with counts 5, 2, 9, … evict the one holding 2.
        void aggregate( AggregationTable* pTable, const AggregationKey& key, uint16_t playerIndex, uint64_t now )
        {
            AggregationEntry* pFree = nullptr;
            AggregationEntry* pSmallest = nullptr;
            for( AggregationEntry& entry : pTable->entries )
            {
                if( entry.playerIndex == MetricsNoPlayer )
                {
                    // Only the first free slot is kept, but scanning goes on because a matching
                    // entry may lie further on.
                    pFree = pFree != nullptr ? pFree : &entry;
                    continue;
                }
                if( entry.playerIndex == playerIndex && entry.key.type == key.type && entry.key.value == key.value &&
                    entry.key.pName == key.pName )
                {
                    // The count stays within its 16 bits: a full one is reported and starts again.
                    if( entry.count == 0xffffu )
                    {
                        // Example: the 65,536th identical event reports a run of 65,535, and the
                        // same slot restarts at 1 below.
                        closeAggregate( pTable, &entry );
                        pFree = &entry;
                        break;
                    }
                    entry.count += 1u;
                    return;
                }
                // A tie keeps the earlier slot.
                if( pSmallest == nullptr || entry.count < pSmallest->count )
                {
                    pSmallest = &entry;
                }
            }
            AggregationEntry* pEntry = pFree;
            if( pEntry == nullptr )
            {
                closeAggregate( pTable, pSmallest );
                pEntry = pSmallest;
            }
            // now is the listener's lastUpdateTime, so the lifetime counts from the last update
            // before the event.
            pEntry->createdTime = now;
            pEntry->playerIndex = playerIndex;
            pEntry->key = key;
            pEntry->count = 1u;
        }

        // Maps an event type to its index in ServerState::tables. Any other type yields
        // AggregationKindCount, which handle treats as not aggregated.
        uint32_t getAggregationKind( uint32_t type )
        {
            if( type == typeOf< MetricsEventVoxelMined >() )
            {
                return 0u;
            }
            if( type == typeOf< MetricsEventVoxelPlaced >() )
            {
                return 1u;
            }
            if( type == typeOf< MetricsEventPropMined >() )
            {
                return 2u;
            }
            if( type == typeOf< MetricsEventPropPlaced >() )
            {
                return 3u;
            }
            return AggregationKindCount;
        }

        // Names and type texts are compared as the pointers the events carried.
        bool isSameWeapon( const WeaponChoice& left, const WeaponChoice& right )
        {
            return left.itemId == right.itemId && left.itemName == right.itemName && left.itemType == right.itemType;
        }

        WeaponChoice makeWeaponChoice( const MetricsEventEquipmentEquipped& event )
        {
            // handle only passes equip events here, because a right-hand unequip returns before
            // this is called.
            return WeaponChoice{ event.type, event.equipmentSlotType, event.itemId, event.itemName, event.itemType };
        }

        // Builds a right-hand equip or unequip event from a stored choice. The slot is fixed
        // because only right-hand choices are stored.
        template< typename T >
        T makeEquipmentEvent( const WeaponChoice& choice )
        {
            T event = makeMetricsEvent< T >();
            event.equipmentSlotType = EquipmentSlotType_HandRight;
            event.itemId = choice.itemId;
            event.itemName = choice.itemName;
            event.itemType = choice.itemType;
            return event;
        }
    }

    // ---------------------------------------------------------------------------------------------------------------

    void MetricsSession::init( AnalyticsBackend* pAnalyticsBackend, const Guid& serverGuid, const Guid& startGuid,
                               bool isDedicatedServer )
    {
        dedicatedServer = isDedicatedServer ? 1u : 0u;
        gameEnded = 0u;
        pBackend = pAnalyticsBackend;
        // When no GUID can be created, the game is identified by the empty GUID and init goes on.
        if( createGuid( &gameGuid ) != ErrorId_Ok )
        {
            gameGuid = getEmptyGuid();
        }
        // With no backend, or when createContext yields null, pServerContext stays null, and
        // IslandServerMetrics::create then makes no island context.
        pServerContext = pBackend != nullptr ? pBackend->createContext() : nullptr;
        if( pServerContext != nullptr )
        {
            formatGuidText( pServerContext->userID, serverGuid );
            formatGuidText( pServerContext->sessionID, startGuid );
            pServerContext->hasGame = 1u;
            formatGuidText( pServerContext->gameID, gameGuid );
        }
        // Zeroed slots have playerHandle 0, which reportForPlayer skips.
        memset( static_cast< void* >( players ), 0, sizeof( players ) );
    }

    // Drops the event when there is no backend or no context.
    void MetricsSession::queue( const MetricsEventBase* pEvent, MetricsContext* pContext )
    {
        if( pBackend != nullptr && pContext != nullptr )
        {
            pBackend->queueEvent( pEvent, pContext );
        }
    }

    // Queues the event once for each main-player slot whose handle is non-zero and whose low two
    // handle bits equal playerIndex. The loop does not stop at the first match. Example: a handle
    // ending in binary 10 matches player index 2. Level changes and level ups update that slot's
    // context before queuing.
    void MetricsSession::reportForPlayer( const MetricsEventBase* pEvent, uint16_t playerIndex )
    {
        for( MetricsPlayerSlot& slot : players )
        {
            if( slot.playerHandle == 0u || ( slot.playerHandle & 3u ) != playerIndex || slot.isMainPlayer == 0u ||
                slot.pContext == nullptr || pBackend == nullptr )
            {
                continue;
            }
            // A context may still be referenced by queued events: it is changed on a copy.
            if( pEvent->type == typeOf< MetricsEventLevelChanged >() )
            {
                const MetricsEventLevelChanged* pChanged = static_cast< const MetricsEventLevelChanged* >( pEvent );
                // The context is copied only when planet, cluster or island actually differ, while
                // a level up always copies it.
                if( pChanged->planetId != slot.pContext->planetId || pChanged->clusterId != slot.pContext->clusterId ||
                    pChanged->islandId != slot.pContext->islandId )
                {
                    pBackend->cloneContext( &slot.pContext );
                    slot.pContext->planetId = pChanged->planetId;
                    slot.pContext->clusterId = pChanged->clusterId;
                    slot.pContext->islandId = pChanged->islandId;
                }
            }
            else if( pEvent->type == typeOf< MetricsEventLevelUp >() )
            {
                pBackend->cloneContext( &slot.pContext );
                slot.pContext->characterLevel = static_cast< const MetricsEventLevelUp* >( pEvent )->characterLevel;
            }
            // Queued with the updated context, so the event already carries the new location or
            // level.
            pBackend->queueEvent( pEvent, slot.pContext );
        }
    }

    void ServerMetrics::init( MetricsSession* pMetricsSession )
    {
        pSession = pMetricsSession;
        memset( joinTimes, 0, sizeof( joinTimes ) );
        // The performance window starts at init time.
        sampler.reset( getTimeNs() );
    }

    // Clears the histogram and starts a new reporting window at now.
    void PerformanceSampler::reset( uint64_t now )
    {
        memset( buckets, 0, sizeof( buckets ) );
        startTime = now;
        reported = 0u;
    }

    // Counts a frame time into a histogram of milliseconds. When forced, or once more than
    // ReportIntervalNs has passed since the window start, it returns the mean and standard
    // deviation in milliseconds and starts a new window. NoSample only checks the window.
    PerformanceSampler::Report PerformanceSampler::addSample( uint64_t frameTimeNs, bool force, uint64_t now )
    {
        if( frameTimeNs != NoSample )
        {
            // Integer division floors: 16,700,000 ns goes to bucket 16, and every frame of
            // BucketCount - 1 ms or more shares the last bucket.
            const uint64_t milliseconds = frameTimeNs / 1000000u;
            uint16_t& bucket = buckets[ milliseconds < BucketCount - 1u ? milliseconds : BucketCount - 1u ];
            // A full bucket stays at 0xffff and does not wrap.
            if( bucket != 0xffffu )
            {
                bucket += 1u;
            }
        }
        Report report{ false, 0.0f, 0.0f };
        // A clock at or before startTime never triggers a report unless it is forced.
        if( !force && !( now > startTime && now - startTime > ReportIntervalNs ) )
        {
            return report;
        }
        uint64_t total = 0u;
        double sum = 0.0;
        for( uint32_t i = 0u; i < BucketCount; ++i )
        {
            total += buckets[ i ];
            sum += double( i ) * double( buckets[ i ] );
        }
        // An empty window reports nothing and is not reset, so it keeps its old start time.
        if( total == 0u )
        {
            return report;
        }
        // Bucket indices stand for milliseconds. Example: 3 frames in bucket 16 and 1 in bucket 17
        // give sum 65, total 4 and average 16.25.
        const double average = sum / double( total );
        double variance = 0.0;
        for( uint32_t i = 0u; i < BucketCount; ++i )
        {
            const double difference = double( i ) - average;
            variance += double( buckets[ i ] ) * difference * difference;
        }
        report.reported = true;
        report.average = float( average );
        // Population deviation. With the example above, the variance is 3·0.0625 + 0.5625 = 0.75,
        // divided by 4 that is 0.1875, and the deviation is about 0.433.
        report.deviation = float( std::sqrt( variance / double( total ) ) );
        memset( buckets, 0, sizeof( buckets ) );
        startTime = now;
        reported = 1u;
        return report;
    }

    // ---------------------------------------------------------------------------------------------------------------

    void IslandAnalyticsListener::appendHandledEventTypes( MetricsEventTypeList* pList )
    {
        // The registry routes only these types to the listener, and MetricsEventTypeList::append
        // drops any type past its capacity of 128.
        const uint32_t types[] = {
            typeOf< MetricsEventLevelChanged >(),        typeOf< MetricsEventPlayerLeftIsland >(),
            typeOf< MetricsEventLevelUp >(),             typeOf< MetricsEventAttributeLevelUp >(),
            typeOf< MetricsEventIslandUnlocked >(),      typeOf< MetricsEventVoxelPlaced >(),
            typeOf< MetricsEventPropPlaced >(),          typeOf< MetricsEventVoxelMined >(),
            typeOf< MetricsEventPropMined >(),           typeOf< MetricsEventEquipmentEquipped >(),
            typeOf< MetricsEventEquipmentUnequipped >(), typeOf< MetricsEventPlayerHit >(),
            typeOf< MetricsEventEnemyHit >(),            typeOf< MetricsEventEnemyKilled >(),
            typeOf< MetricsEventTalentSelected >(),      typeOf< MetricsEventItemCrafted >(),
            typeOf< MetricsEventPlayerDied >(),          typeOf< MetricsEventMissionStarted >(),
            typeOf< MetricsEventMissionCompleted >(),    typeOf< MetricsEventItemCollected >(),
        };
        for( uint32_t type : types )
        {
            pList->append( type );
        }
    }

    // Routes one event. Mined and placed events are aggregated, hits are accumulated per enemy,
    // and a kill turns the accumulated hits into one report per player. Right-hand equips go
    // through the weapon delay. Everything else, including equips in other slots, is reported at
    // once.
    void IslandAnalyticsListener::handle( const MetricsEventBase* pEvent, uint16_t playerIndex )
    {
        ServerState* pServerState = pState;
        const uint32_t type = pEvent->type;
        const uint32_t kind = getAggregationKind( type );
        if( kind < AggregationKindCount )
        {
            // Mined and placed voxels share one layout, as do mined and placed props.
            AggregationKey key{ type, 0u, nullptr };
            if( kind < 2u )
            {
                const MetricsEventVoxelMined* pVoxel = static_cast< const MetricsEventVoxelMined* >( pEvent );
                key.value = pVoxel->voxelType;
                key.pName = pVoxel->voxelName;
            }
            else
            {
                const MetricsEventPropMined* pProp = static_cast< const MetricsEventPropMined* >( pEvent );
                key.value = pProp->entityTemplate;
                key.pName = pProp->entityName;
            }
            // A new aggregate is stamped with lastUpdateTime, not with the event's own time.
            aggregate( &pServerState->tables[ kind ], key, playerIndex, lastUpdateTime );
            return;
        }
        if( type == typeOf< MetricsEventPlayerHit >() || type == typeOf< MetricsEventEnemyHit >() )
        {
            const MetricsEventHitBase* pHit = static_cast< const MetricsEventHitBase* >( pEvent );
            // playerIndex indexes the per-player arrays below, so indices out of range are
            // dropped.
            if( playerIndex >= MaxPlayerCount )
            {
                return;
            }
            // With PlayerHit the player dealt the hit and entityId is the enemy that was hit; with
            // EnemyHit the player received it from entityId.
            const bool dealt = type == typeOf< MetricsEventPlayerHit >();
            // Dealt hits count only for enemies that the island access tracks, while received hits
            // always count.
            if( dealt && !pServerState->pAccess->isTrackedForHitStatistics( pHit->entityId ) )
            {
                return;
            }
            // Creates or reuses a tracker, which can discard another enemy's statistics.
            EnemyTracker* pTracker = takeTracker( pServerState, pHit->entityId );
            pTracker->lastHitTime = lastUpdateTime;
            EnemyPlayerStatistics& statistics = pTracker->players[ playerIndex ];
            statistics.empty = 0u;
            if( dealt )
            {
                statistics.hitsDealt = uint8_t( statistics.hitsDealt + 1u );
                statistics.critsDealt = uint8_t( statistics.critsDealt + ( pHit->isCrit ? 1u : 0u ) );
                statistics.damageDealt += pHit->damage;
                // The item fields follow the latest dealt hit, so the kill report names the last
                // item used.
                statistics.itemId = pHit->itemId;
                statistics.itemName = pHit->itemName;
                statistics.itemType = pHit->itemType;
            }
            else
            {
                statistics.hitsReceived = uint8_t( statistics.hitsReceived + 1u );
                statistics.critsReceived = uint8_t( statistics.critsReceived + ( pHit->isCrit ? 1u : 0u ) );
                statistics.damageReceived += pHit->damage;
            }
            return;
        }
        if( type == typeOf< MetricsEventEnemyKilled >() )
        {
            const MetricsEventEnemyKilled* pKilled = static_cast< const MetricsEventEnemyKilled* >( pEvent );
            // The collector dispatches a kill once for each active player. The first call reports
            // every player's statistics and frees the tracker, so the later calls find no tracker
            // and return.
            EnemyTracker* pTracker = pKilled->entityId != MetricsNoEntity ? findTracker( pServerState, pKilled->entityId )
                                                                          : nullptr;
            if( pTracker == nullptr )
            {
                return;
            }
            // Only players with at least one hit dealt or received against this enemy get a
            // report.
            for( uint16_t player = 0u; player < MaxPlayerCount; ++player )
            {
                const EnemyPlayerStatistics& statistics = pTracker->players[ player ];
                if( statistics.empty != 0u )
                {
                    continue;
                }
                MetricsEventEnemyKilled2 report = makeMetricsEvent< MetricsEventEnemyKilled2 >();
                report.entityId = pKilled->entityId;
                report.entityTemplate = pKilled->entityTemplate;
                report.entityName = pKilled->entityName;
                report.hitsDealt = statistics.hitsDealt;
                report.critsDealt = statistics.critsDealt;
                report.damageDealt = statistics.damageDealt;
                report.hitsReceived = statistics.hitsReceived;
                report.critsReceived = statistics.critsReceived;
                report.damageReceived = statistics.damageReceived;
                report.itemId = statistics.itemId;
                report.itemName = statistics.itemName;
                report.itemType = statistics.itemType;
                pSession->reportForPlayer( &report, player );
            }
            // The incoming kill event is never reported itself; only these per-player reports are.
            clearTracker( pTracker, MetricsNoEntity );
            return;
        }
        if( type == typeOf< MetricsEventEquipmentEquipped >() || type == typeOf< MetricsEventEquipmentUnequipped >() )
        {
            // The collector builds unequip events from the equip struct with only the type
            // changed, so both can be read through this layout.
            const MetricsEventEquipmentEquipped* pEquipment = static_cast< const MetricsEventEquipmentEquipped* >( pEvent );
            if( pEquipment->equipmentSlotType == EquipmentSlotType_HandRight )
            {
                // A right-hand unequip is never reported directly. The delayed report of the next
                // weapon sends the unequip of the old one.
                if( type == typeOf< MetricsEventEquipmentUnequipped >() || playerIndex >= MaxPlayerCount )
                {
                    return;  // weapon changes are reported by the delay below
                }
                // Setting playerIndex marks the record as in use for update.
                WeaponRecord& record = pServerState->weapons[ playerIndex ];
                record.playerIndex = playerIndex;
                if( record.reported.type == 0u )
                {
                    record.reported = makeWeaponChoice( *pEquipment );
                    // The player's first right-hand weapon goes out at once, as the original
                    // event.
                    pSession->reportForPlayer( pEvent, playerIndex );
                }
                else
                {
                    // Players cycle through weapons: only the one they keep for more than a second is reported.
                    record.pending = makeWeaponChoice( *pEquipment );
                    // A newer choice replaces an older pending one and restarts the wait.
                    record.pendingTime = lastUpdateTime;
                }
                return;
            }
        }
        // Equips and unequips in other slots, and every type without special handling, are passed
        // on unchanged.
        pSession->reportForPlayer( pEvent, playerIndex );
    }

    // Must run regularly. It stamps the time that handle uses, and it flushes aggregates past
    // their lifetime and weapon choices that have been pending longer than WeaponDelayNs.
    void IslandAnalyticsListener::update( uint64_t now )
    {
        lastUpdateTime = now;
        for( AggregationTable& table : pState->tables )
        {
            for( AggregationEntry& entry : table.entries )
            {
                if( entry.playerIndex != MetricsNoPlayer && now - entry.createdTime >= AggregationLifetimeNs )
                {
                    closeAggregate( &table, &entry );
                }
            }
        }
        for( WeaponRecord& record : pState->weapons )
        {
            // Skips a record that has no player, no pending choice, a pending choice equal to the
            // reported one, or one not yet held long enough. Example: sword reported, axe pending
            // at 10 s, bow replacing it at 10.5 s. The first update after 11.5 s sends an unequip
            // for the sword and an equip for the bow.
            if( record.playerIndex == MetricsNoPlayer || record.pending.itemId == 0u ||
                isSameWeapon( record.pending, record.reported ) || now - record.pendingTime <= WeaponDelayNs )
            {
                continue;
            }
            // No unequip is sent when no weapon was reported before.
            if( record.reported.type != 0u )
            {
                const MetricsEventEquipmentUnequipped unequipped =
                    makeEquipmentEvent< MetricsEventEquipmentUnequipped >( record.reported );
                pSession->reportForPlayer( &unequipped, record.playerIndex );
            }
            const MetricsEventEquipmentEquipped equipped =
                makeEquipmentEvent< MetricsEventEquipmentEquipped >( record.pending );
            pSession->reportForPlayer( &equipped, record.playerIndex );
            record.reported = record.pending;
            // Clearing the pending choice keeps it from being sent again.
            record.pending.itemId = 0u;
        }
    }

    // ---------------------------------------------------------------------------------------------------------------

    bool IslandServerMetrics::create( MemoryAllocator* pAllocator, MetricsSession* pMetricsSession,
                                      MetricsIslandAccess* pAccess, uint8_t planetId, uint8_t clusterId,
                                      uint8_t islandId )
    {
        // Sets up the island in order: an island context derived from the server context, the
        // registry with its event types, the ServerState, and then the listener. On failure it
        // releases what it has already made and returns false.
        pSession = pMetricsSession;
        pIslandContext = nullptr;
        if( pSession->pBackend != nullptr && pSession->pServerContext != nullptr )
        {
            pIslandContext = pSession->pBackend->createContext();
            if( pIslandContext != nullptr )
            {
                // Copies only the fields before referenceCount, so the new context keeps its own
                // reference count and the later fields that createContext set.
                memcpy( static_cast< void* >( pIslandContext ), pSession->pServerContext,
                        offsetof( MetricsContext, referenceCount ) );
                pIslandContext->hasIsland = 1u;
                pIslandContext->planetId = planetId;
                pIslandContext->clusterId = clusterId;
                pIslandContext->islandId = islandId;
            }
        }
        if( !registry.create( pAllocator, RegistryCapacity ) )
        {
            if( pIslandContext != nullptr )
            {
                pSession->pBackend->releaseContext( pIslandContext );
                pIslandContext = nullptr;
            }
            return false;
        }
        const uint32_t types[] = {
            typeOf< MetricsEventLevelChanged >(),
            typeOf< MetricsEventPlayerLeftIsland >(),
            typeOf< MetricsEventIslandUnlocked >(),
            typeOf< MetricsEventLevelUp >(),
            typeOf< MetricsEventAttributeLevelUp >(),
            typeOf< MetricsEventVoxelPlaced >(),
            typeOf< MetricsEventPropPlaced >(),
            typeOf< MetricsEventVoxelMined >(),
            typeOf< MetricsEventPropMined >(),
            typeOf< MetricsEventEquipmentEquipped >(),
            typeOf< MetricsEventEquipmentUnequipped >(),
            typeOf< MetricsEventPlayerHit >(),
            typeOf< MetricsEventEnemyHit >(),
            typeOf< MetricsEventEnemyKilled >(),
            typeOf< MetricsEventTalentSelected >(),
            typeOf< MetricsEventItemCraftingStarted >(),
            typeOf< MetricsEventCraftingstationUpgradeStarted >(),
            typeOf< MetricsEventItemCrafted >(),
            typeOf< MetricsEventPlayerDied >(),
            typeOf< MetricsEventPortalUsed >(),
            typeOf< MetricsEventAchievementFulfilled >(),
            typeOf< MetricsEventMissionStarted >(),
            typeOf< MetricsEventMissionCompleted >(),
            typeOf< MetricsEventItemCollected >(),
        };
        // Each type needs an entry before registerListener, which only joins entries that already
        // exist.
        for( uint32_t type : types )
        {
            registry.registerEventType( type );
        }
        ServerState* pState = static_cast< ServerState* >( pAllocator->allocate(
            sizeof( ServerState ), alignof( ServerState ), AllocationFlag_NoOutOfMemoryReport, QUOR_NEW_NAME( ServerState ) ) );
        // A failed allocation undoes both earlier steps in reverse order.
        if( pState == nullptr )
        {
            registry.destroy( pAllocator );
            if( pIslandContext != nullptr )
            {
                pSession->pBackend->releaseContext( pIslandContext );
                pIslandContext = nullptr;
            }
            return false;
        }
        // Zeroing leaves every weapon record with reported.type 0. Trackers, aggregate slots and
        // weapon records are then marked free with their sentinels.
        memset( static_cast< void* >( pState ), 0, sizeof( *pState ) );
        pState->pSession = pSession;
        pState->pAccess = pAccess;
        for( EnemyTracker& tracker : pState->trackers )
        {
            clearTracker( &tracker, MetricsNoEntity );
        }
        for( AggregationTable& table : pState->tables )
        {
            table.pSession = pSession;
            for( AggregationEntry& entry : table.entries )
            {
                entry.playerIndex = MetricsNoPlayer;
            }
        }
        for( WeaponRecord& record : pState->weapons )
        {
            record.playerIndex = MetricsNoPlayer;
        }
        listener.pSession = pSession;
        listener.pState = pState;
        // Starts the listener clock, so aggregates created before the first update still get a
        // real timestamp.
        listener.lastUpdateTime = getTimeNs();
        // The listener is registered last, after its state is complete.
        registry.registerListener( &listener );
        // No player starts as active, so the collector sends kill events to nobody until entries
        // of active are set.
        memset( active, 0, sizeof( active ) );
        return true;
    }

    // Drops a leaving player's data on this island. Their statistics against every enemy are
    // emptied, their open aggregates are reported now, and a pending weapon is discarded, while
    // the reported weapon is kept. Does nothing after destroy, when pState is null.
    void IslandServerMetrics::closePlayer( uint16_t playerIndex )
    {
        ServerState* pState = listener.pState;
        if( pState == nullptr || playerIndex >= MaxPlayerCount )
        {
            return;
        }
        for( EnemyTracker& tracker : pState->trackers )
        {
            EnemyPlayerStatistics& statistics = tracker.players[ playerIndex ];
            memset( static_cast< void* >( &statistics ), 0, sizeof( statistics ) );
            statistics.empty = 1u;
        }
        for( AggregationTable& table : pState->tables )
        {
            for( AggregationEntry& entry : table.entries )
            {
                if( entry.playerIndex == playerIndex )
                {
                    closeAggregate( &table, &entry );
                }
            }
        }
        pState->weapons[ playerIndex ].pending.itemId = 0u;
    }

    void IslandServerMetrics::destroy( MemoryAllocator* pAllocator )
    {
        // Every player is closed first, so open aggregates are reported while the state and the
        // session still exist.
        for( uint16_t player = 0u; player < MaxPlayerCount; ++player )
        {
            closePlayer( player );
        }
        MemoryAllocator::freeIfSet( pAllocator, listener.pState );
        // Cleared so that closePlayer returns early from now on.
        listener.pState = nullptr;
        registry.unregisterListener( &listener );
        registry.destroy( pAllocator );
        if( pSession->pBackend != nullptr )
        {
            pSession->pBackend->releaseContext( pIslandContext );
        }
        pIslandContext = nullptr;
    }

    void IslandServerMetrics::update()
    {
        // The current clock becomes the listener time.
        listener.update( getTimeNs() );
    }

    // ---------------------------------------------------------------------------------------------------------------

    void IslandServerMetricsCollector::init( IslandServerMetrics* pMetrics, const MetricsIslandTables& islandTables,
                                             MetricsIslandAccess* pIslandAccess )
    {
        pIslandMetrics = pMetrics;
        tables = islandTables;
        pAccess = pIslandAccess;
        memset( entryTimes, 0, sizeof( entryTimes ) );
        // Each entry of lastAttackers starts as MetricsNoEntity.
        for( uint16_t& attacker : lastAttackers )
        {
            attacker = MetricsNoEntity;
        }
        sampler.reset( getTimeNs() );
    }

    void IslandServerMetricsCollector::dispatch( const MetricsEventBase* pEvent, uint16_t playerIndex )
    {
        // Does nothing until init has given it an IslandServerMetrics.
        if( pIslandMetrics != nullptr )
        {
            MetricsEventDispatch( &pIslandMetrics->registry, pEvent, playerIndex );
        }
    }

    const char* IslandServerMetricsCollector::getItemTypeText( uint32_t typeCrc ) const
    {
        // Linear search of the island's item type table; returns null for a CRC that is not in it.
        for( uint32_t i = 0u; i < tables.itemTypeCount; ++i )
        {
            if( tables.pItemTypes[ i ].typeCrc == typeCrc )
            {
                return tables.pItemTypes[ i ].pText;
            }
        }
        return nullptr;
    }

    const char* IslandServerMetricsCollector::getVoxelName( uint8_t voxelType ) const
    {
        // Returns null for voxel types outside the name table.
        return voxelType < tables.voxelNameCount ? tables.ppVoxelNames[ voxelType ] : nullptr;
    }

    // Fills both outputs only on success. On failure they keep their previous values, so in
    // handleHitEffect they stay null.
    bool IslandServerMetricsCollector::describeItem( uint32_t itemId, const char** ppName, const char** ppTypeText )
    {
        const char* pName = nullptr;
        uint32_t typeCrc = 0u;
        if( pAccess == nullptr || !pAccess->findItem( itemId, &pName, &typeCrc ) )
        {
            return false;
        }
        *ppName = pName;
        *ppTypeText = getItemTypeText( typeCrc );
        return true;
    }

    void IslandServerMetricsCollector::handleTravel( uint8_t device, uint16_t triggeredPlayerId )
    {
        // Only device 0 produces an event, and that event carries no fields beyond its type.
        if( device == 0u )
        {
            const MetricsEventPortalUsed event = makeMetricsEvent< MetricsEventPortalUsed >();
            dispatch( &event, triggeredPlayerId );
        }
    }

    void IslandServerMetricsCollector::handlePlace( uint16_t sourceEntityId, uint8_t placedVoxelType,
                                                    uint32_t placedTemplate )
    {
        // Only entity ids below MaxPlayerCount are handled, and the id is used as the player
        // index.
        if( sourceEntityId >= MaxPlayerCount )
        {
            return;
        }
        // A non-zero voxel type means a voxel was placed; otherwise the placed template is
        // reported as a prop.
        if( placedVoxelType != 0u )
        {
            MetricsEventVoxelPlaced event = makeMetricsEvent< MetricsEventVoxelPlaced >();
            event.voxelType = placedVoxelType;
            event.voxelName = getVoxelName( placedVoxelType );
            dispatch( &event, sourceEntityId );
            return;
        }
        MetricsEventPropPlaced event = makeMetricsEvent< MetricsEventPropPlaced >();
        event.entityTemplate = placedTemplate;
        event.entityName = pAccess->getTemplateName( placedTemplate );
        dispatch( &event, sourceEntityId );
    }

    void IslandServerMetricsCollector::handleEquipment( bool equipped, uint16_t entityId, EquipmentSlotType slot,
                                                        uint32_t itemId )
    {
        const char* pName = nullptr;
        const char* pTypeText = nullptr;
        // Items that the island access cannot find produce no event.
        if( !describeItem( itemId, &pName, &pTypeText ) )
        {
            return;
        }
        MetricsEventEquipmentEquipped event = makeMetricsEvent< MetricsEventEquipmentEquipped >();
        if( !equipped )
        {
            // An unequip is the equip struct with the unequip type id, which handle reads back
            // through the equip layout.
            event.type = typeOf< MetricsEventEquipmentUnequipped >();
        }
        event.equipmentSlotType = slot;
        event.itemId = itemId;
        event.itemName = pName;
        event.itemType = pTypeText;
        dispatch( &event, entityId );
    }

    void IslandServerMetricsCollector::handleHitEffect( uint16_t sourceId, uint16_t impactOriginalSpawnerEntityId,
                                                        uint16_t targetId, uint32_t sourceItemId, float damage,
                                                        DamageEffectiveness effectiveness, float pushbackValue,
                                                        uint32_t hitEffectEventFlags )
    {
        // When there is an original spawner, it counts as the attacker instead of the direct
        // source.
        const uint16_t attacker = impactOriginalSpawnerEntityId != MetricsNoEntity ? impactOriginalSpawnerEntityId
                                                                                    : sourceId;
        MetricsEventHitBase event{};
        uint16_t player;
        // A player attacker gives PlayerHit against the target, even when the target is also a
        // player. Otherwise a player target gives EnemyHit from the attacker, which is also
        // remembered in lastAttackers. Hits between non-players are ignored.
        if( attacker < MaxPlayerCount )
        {
            event.type = typeOf< MetricsEventPlayerHit >();
            event.entityId = targetId;
            player = attacker;
        }
        else if( targetId < MaxPlayerCount )
        {
            lastAttackers[ targetId ] = attacker;
            event.type = typeOf< MetricsEventEnemyHit >();
            event.entityId = attacker;
            player = targetId;
        }
        else
        {
            return;
        }
        event.entityTemplate = pAccess->getEntityTemplate( event.entityId );
        event.entityName = pAccess->getEntityName( event.entityId );
        event.itemId = sourceItemId;
        // The result is ignored: for an unknown item the names stay null from the zero-initialized
        // event.
        describeItem( sourceItemId, &event.itemName, &event.itemType );
        event.damage = damage;
        event.damageEffectiveness = effectiveness;
        event.pushbackValue = pushbackValue;
        // Only bit 0 of the flags is read.
        event.isCrit = ( hitEffectEventFlags & 1u ) != 0u;
        dispatch( &event, player );
    }

    void IslandServerMetricsCollector::handleGameplayEvent( uint32_t type, uint16_t sourceEntityId,
                                                            uint16_t targetEntityId, uint8_t voxelType )
    {
        // The index of the matching value becomes the AttributeType, so the third entry gives
        // AttributeType(2).
        static const uint32_t s_attributeEvents[] = { 0x6ec9f4fau, 0xae09ff7bu, 0xbea8fc9bu,
                                                      0x24a589e4u, 0xd2d57ec7u, 0xca76ece1u };
        for( uint32_t attribute = 0u; attribute < 6u; ++attribute )
        {
            if( type == s_attributeEvents[ attribute ] )
            {
                MetricsEventAttributeLevelUp event = makeMetricsEvent< MetricsEventAttributeLevelUp >();
                event.attributeType = AttributeType( attribute );
                dispatch( &event, sourceEntityId );
                return;
            }
        }
        // Like the attribute events above, this is dispatched before the range check on
        // sourceEntityId. No event is sent when the access has no level for the entity.
        if( type == 0x55bf1322u )  // level up
        {
            float level = 0.0f;
            if( !pAccess->getCharacterLevel( sourceEntityId, &level ) )
            {
                return;
            }
            // Example: 12.7 becomes 12, while NaN, infinities, 0 and negative values become 0. The
            // upper bound keeps the conversion inside the range of uint32_t.
            MetricsEventLevelUp event = makeMetricsEvent< MetricsEventLevelUp >();
            // The attribute is a float of the game data: anything that is no level becomes 0.
            event.characterLevel = std::isfinite( level ) && level > 0.0f && level < 4294967040.0f ? uint32_t( level ) : 0u;
            dispatch( &event, sourceEntityId );
            return;
        }
        // From here on the source must be a player index.
        if( sourceEntityId >= MaxPlayerCount )
        {
            return;
        }
        if( type == 0xeb804c3cu )  // mined
        {
            // A non-zero voxel type means a voxel was mined; otherwise the target entity is
            // reported as a mined prop.
            if( voxelType != 0u )
            {
                MetricsEventVoxelMined event = makeMetricsEvent< MetricsEventVoxelMined >();
                event.voxelType = voxelType;
                event.voxelName = getVoxelName( voxelType );
                dispatch( &event, sourceEntityId );
                return;
            }
            MetricsEventPropMined event = makeMetricsEvent< MetricsEventPropMined >();
            event.entityTemplate = pAccess->getEntityTemplate( targetEntityId );
            event.entityName = pAccess->getEntityName( targetEntityId );
            dispatch( &event, sourceEntityId );
            return;
        }
        // Needs island metrics because it reads their active flags. Any other type falls through
        // and is ignored.
        if( type == 0xef91f67du && pIslandMetrics != nullptr )  // enemy killed
        {
            MetricsEventEnemyKilled event = makeMetricsEvent< MetricsEventEnemyKilled >();
            event.entityId = targetEntityId;
            event.entityTemplate = pAccess->getEntityTemplate( targetEntityId );
            event.entityName = pAccess->getEntityName( targetEntityId );
            event.isUnique = false;
            // One dispatch goes to each active player, and only the first of them finds the
            // enemy's tracker in handle.
            for( uint16_t player = 0u; player < MaxPlayerCount; ++player )
            {
                if( pIslandMetrics->active[ player ] != 0u )
                {
                    dispatch( &event, player );
                }
            }
        }
    }
}
