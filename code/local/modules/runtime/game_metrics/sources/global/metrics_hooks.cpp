/*
 * Turns game and server happenings into metrics events and routes them three ways. Player-scoped
 * events go through the collector's dispatch with a player index, and island-scoped ones are
 * queued on the island's session with the island context. Server-level ones are queued on the
 * MetricsSession with either the server context or a per-player context. Session player slots own
 * backend contexts, created on join and released on leave or at game end. The collector keeps
 * per-player entry times, last attackers and an active flag: reportLevelChanged sets them,
 * reportPlayerDied and reportPlayerLeftIsland consume them, and reportMission reads the active
 * flag to broadcast island quests.
 */
#include "game_metrics/sources/global/metrics_hooks.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/timer.h"
#include "character/sources/global/character_document.h"
#include "entity/sources/global/player_count.h"
#include "metrics/sources/global/analytics_backend.h"
#include "vx_world/sources/global/universe_header.h"

#include <cstdio>
#include <cstring>

namespace quor
{
    namespace
    {
        // Five item CRCs that a player must have in place at once to earn the equipment-set
        // achievement: the item used to attack, plus the arms, torso, head and legs slots.
        struct EquipmentSetAchievement
        {
            uint32_t attackItem;
            uint32_t arms;
            uint32_t torso;
            uint32_t head;
            uint32_t legs;
        };

        // Items are named by the CRC-32 of their GUID texts.
        const EquipmentSetAchievement& getEquipmentSet()
        {
            // Built on first use and kept for the life of the process, so the CRCs are computed
            // only once.
            static const EquipmentSetAchievement s_set = {
                computeStringCrc32( "adb244ff-6f70-4d5e-b05e-dfd1fddcbfb6" ),
                computeStringCrc32( "1b51f7cf-9bb6-4769-b502-620e7697492a" ),
                computeStringCrc32( "d3a9157f-3864-46ae-8178-eb3e569359bb" ),
                computeStringCrc32( "0e829d2d-0d5d-4b20-a58f-15f2e01e5d69" ),
                computeStringCrc32( "256806a1-2a6d-44d3-9b5c-f4d13e0405a5" ),
            };
            return s_set;
        }

        // The achievement id sent when the set is complete.
        constexpr uint32_t EquipmentSetAchievementNumber = 18u;
        constexpr char MailSenderTemplateGuid[] = "b7893b91-eeae-4dea-ae01-ceb5bc9ee399";

        // Base for every item-collected event here. Callers fill the entries and itemsCount
        // afterwards.
        MetricsEventItemCollected makeItemCollected( ItemCollectedRewardName rewardName )
        {
            MetricsEventItemCollected event = makeMetricsEvent< MetricsEventItemCollected >();
            event.rewardName = rewardName;
            return event;
        }

        // Writes the GUID as text into a context field that must hold MetricsGuidTextSize
        // characters.
        void fillGuidText( char* pField, const Guid& guid )
        {
            formatGuid( pField, MetricsGuidTextSize, &guid );
        }

        void reportMission( IslandServerMetricsCollector* pCollector, const MetricsQuestInfo& quest,
                            uint16_t playerIndex, uint32_t type )
        {
            // Mission events are value-initialised rather than built through makeMetricsEvent.
            // type is then set from the caller's reflection signature to choose started or
            // completed.
            MetricsEventMissionBase event{};
            event.type = type;
            event.missionID = quest.questId;
            event.missionName = quest.pName;
            event.isTutorial = quest.isTutorial;
            event.isEventQuest = quest.isEventQuest;
            // A quest whose state lives on the island, or one reported with no player, goes to
            // every player index marked active on the island. Without island metrics, such an
            // event is dropped.
            if( quest.stateOnIsland || playerIndex == MetricsNoPlayer )
            {
                if( pCollector->pIslandMetrics == nullptr )
                {
                    return;
                }
                for( uint16_t player = 0u; player < MaxPlayerCount; ++player )
                {
                    if( pCollector->pIslandMetrics->active[ player ] != 0u )
                    {
                        pCollector->dispatch( &event, player );
                    }
                }
                return;
            }
            pCollector->dispatch( &event, playerIndex );
        }

        // The island's own context, for the server-route events of an island.
        void queueForIsland( IslandServerMetricsCollector* pCollector, const MetricsEventBase* pEvent )
        {
            IslandServerMetrics* pIsland = pCollector->pIslandMetrics;
            // Island events are dropped when the collector has no island metrics attached.
            if( pIsland != nullptr )
            {
                pIsland->pSession->queue( pEvent, pIsland->pIslandContext );
            }
        }
    }

    namespace Metrics
    {
        // Shared by the client and island server performance events. The report's average and
        // deviation are copied as they are.
        void fillIngamePerformance( MetricsEventIngamePerformanceBase* pEvent, const PerformanceSampler::Report& report,
                                    uint16_t entityCount, uint32_t islandSize )
        {
            pEvent->frameTimeAvg = report.average;
            pEvent->frameTimeStdDev = report.deviation;
            pEvent->entityCount = entityCount;
            pEvent->islandSize = UniverseSize( islandSize );
        }

        // Inputs are nanosecond timestamps. For start 2,000,000 and end 5,500,000, the difference
        // of 3,500,000 is truncated to 3 ms. An end before the start yields 0, and results above
        // 0xffffffff ms are clamped to that value.
        uint32_t getDurationMilliseconds( uint64_t start, uint64_t end )
        {
            if( end < start )
            {
                return 0u;
            }
            const uint64_t milliseconds = ( end - start ) / 1000000u;
            return milliseconds > 0xffffffffull ? 0xffffffffu : uint32_t( milliseconds );
        }

        // Checks from the largest class down and returns at the first match, and every comparison
        // is strict. For width, height and depth of 600x100x300 it returns 4, because width passes
        // 512. For 200x100x200 it returns 1, because width passes 128. For 128x128x128 it returns
        // 0.
        uint32_t getIslandSizeClass( uint32_t width, uint32_t height, uint32_t depth )
        {
            if( width > 1024u || depth > 1024u || height > 256u )
            {
                return 5u;
            }
            if( width > 512u || depth > 512u )
            {
                return 4u;
            }
            if( width > 384u || height > 384u || depth > 384u )
            {
                return 3u;
            }
            if( width > 256u || depth > 256u )
            {
                return 2u;
            }
            if( width > 128u || height > 128u || depth > 128u )
            {
                return 1u;
            }
            return 0u;
        }

        void reportAchievementFulfilled( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                         uint32_t achievement )
        {
            MetricsEventAchievementFulfilled event = makeMetricsEvent< MetricsEventAchievementFulfilled >();
            event.achievementId = achievement;
            pCollector->dispatch( &event, playerIndex );
        }

        void checkEquipmentSetAchievement( IslandServerMetricsCollector* pCollector, uint32_t attackItemId,
                                           uint16_t playerIndex )
        {
            const EquipmentSetAchievement& set = getEquipmentSet();
            MetricsIslandAccess* pAccess = pCollector->pAccess;
            // The attack item is compared first, so the equipped slots are queried only for the
            // set's attack item. Any mismatch, or having no island access, reports nothing.
            if( attackItemId != set.attackItem || pAccess == nullptr ||
                pAccess->getEquippedItem( playerIndex, EquipmentSlotType_Arms ) != set.arms ||
                pAccess->getEquippedItem( playerIndex, EquipmentSlotType_Torso ) != set.torso ||
                pAccess->getEquippedItem( playerIndex, EquipmentSlotType_Head ) != set.head ||
                pAccess->getEquippedItem( playerIndex, EquipmentSlotType_Legs ) != set.legs )
            {
                return;
            }
            reportAchievementFulfilled( pCollector, playerIndex, EquipmentSetAchievementNumber );
        }

        void reportCraftingstationUpgradeStarted( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                                  const MetricsCraftingJob& job )
        {
            MetricsEventCraftingstationUpgradeStarted event =
                makeMetricsEvent< MetricsEventCraftingstationUpgradeStarted >();
            event.recipeId = job.recipeId;
            pCollector->dispatch( &event, playerIndex );
        }

        void reportItemCraftingStarted( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                        const MetricsCraftingJob& job )
        {
            MetricsEventItemCraftingStarted event = makeMetricsEvent< MetricsEventItemCraftingStarted >();
            event.recipeId = job.recipeId;
            event.itemId = job.itemId;
            event.itemCount = job.itemCount;
            pCollector->dispatch( &event, playerIndex );
        }

        void reportItemCrafted( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                const MetricsCraftingJob& job )
        {
            MetricsEventItemCrafted event = makeMetricsEvent< MetricsEventItemCrafted >();
            // An item that describeItem cannot name cancels the event. Pickups and quest rewards,
            // by contrast, are sent with whatever describeItem leaves.
            if( !pCollector->describeItem( job.itemId, &event.itemName, &event.itemType ) )
            {
                return;
            }
            event.recipeId = job.recipeId;
            event.itemId = job.itemId;
            event.itemCount = job.itemCount;
            // A craft with no player is attributed to player index 0.
            pCollector->dispatch( &event, playerIndex == MetricsNoPlayer ? 0u : playerIndex );
        }

        void reportItemCollectedByPickup( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                          uint32_t itemId, uint16_t amount )
        {
            // Pickups are tagged with the NpcShop reward name and always carry exactly one entry.
            MetricsEventItemCollected event = makeItemCollected( ItemCollectedRewardName_NpcShop );
            ItemCollectedItemEntry& entry = event.items[ 0 ];
            entry.itemId = itemId;
            entry.itemAmount = amount;
            // The describeItem result is not checked here, so the event is sent even when the item
            // cannot be named.
            pCollector->describeItem( itemId, &entry.itemName, &entry.itemType );
            event.itemsCount = 1u;
            pCollector->dispatch( &event, playerIndex );
        }

        void reportItemCollectedByTransfer( IslandServerMetricsCollector* pCollector, uint16_t sourceOwner,
                                            uint16_t targetOwner, uint32_t itemId, uint16_t amount )
        {
            // Computed once, on the first call, from the fixed template GUID.
            static const uint32_t s_mailSender = computeStringCrc32( MailSenderTemplateGuid );
            // Counts only a transfer between different owners with a nonzero amount. The source
            // owner must not be below MaxPlayerCount and its entity template must be the mail
            // sender's. The target must be below MaxPlayerCount, and island access must exist.
            if( sourceOwner == targetOwner || amount == 0u || sourceOwner < MaxPlayerCount ||
                targetOwner >= MaxPlayerCount || pCollector->pAccess == nullptr ||
                pCollector->pAccess->getEntityTemplate( sourceOwner ) != s_mailSender )
            {
                return;
            }
            MetricsEventItemCollected event = makeItemCollected( ItemCollectedRewardName_Mail );
            ItemCollectedItemEntry& entry = event.items[ 0 ];
            if( !pCollector->describeItem( itemId, &entry.itemName, &entry.itemType ) )
            {
                return;
            }
            entry.itemId = itemId;
            entry.itemAmount = amount;
            event.itemsCount = 1u;
            pCollector->dispatch( &event, targetOwner );
        }

        void reportRewardItemsCollected( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                         const MetricsRewardItem* pItems, uint32_t itemCount )
        {
            MetricsEventItemCollected event = makeItemCollected( ItemCollectedRewardName_Quest );
            // Entries beyond MetricsItemCollectedEntryCount are dropped. pItems must hold at least
            // that many of itemCount's entries.
            const uint32_t count = itemCount < MetricsItemCollectedEntryCount ? itemCount : MetricsItemCollectedEntryCount;
            for( uint32_t i = 0u; i < count; ++i )
            {
                ItemCollectedItemEntry& entry = event.items[ i ];
                entry.itemId = pItems[ i ].itemId;
                entry.itemAmount = pItems[ i ].amount;
                pCollector->describeItem( entry.itemId, &entry.itemName, &entry.itemType );
            }
            event.itemsCount = count;
            // Quest rewards reported here never carry gold.
            event.goldAmount = 0u;
            pCollector->dispatch( &event, playerIndex );
        }

        void reportPlayerDied( IslandServerMetricsCollector* pCollector, uint16_t playerIndex, bool fell )
        {
            MetricsEventPlayerDied event = makeMetricsEvent< MetricsEventPlayerDied >();
            // A fall is reported as a pitfall with no killer. Otherwise the cause is an enemy, and
            // the last recorded attacker, if any, fills the entity fields.
            event.causeOfDeath = fell ? PlayerDeathCause_Pitfall : PlayerDeathCause_Enemy;
            event.entityId = MetricsNoEntity;
            event.entityTemplate = 0u;
            event.entityName = "";
            // An out-of-range index still sends the event, with the empty entity defaults set
            // above.
            if( playerIndex < MaxPlayerCount )
            {
                const uint16_t attacker = pCollector->lastAttackers[ playerIndex ];
                if( !fell && attacker != MetricsNoEntity && pCollector->pAccess != nullptr )
                {
                    event.entityId = attacker;
                    event.entityTemplate = pCollector->pAccess->getEntityTemplate( attacker );
                    event.entityName = pCollector->pAccess->getEntityName( attacker );
                }
                // The attacker is cleared on every death, so it cannot be attached to a later one.
                pCollector->lastAttackers[ playerIndex ] = MetricsNoEntity;
            }
            pCollector->dispatch( &event, playerIndex );
        }

        void reportLevelChanged( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                 IslandReference island )
        {
            // Entering a level starts the timer that reportPlayerLeftIsland reads and forgets
            // earlier attackers. It also marks the player active, which makes reportMission
            // include them in island-wide quest events.
            if( playerIndex < MaxPlayerCount )
            {
                pCollector->entryTimes[ playerIndex ] = getTimeNs();
                pCollector->lastAttackers[ playerIndex ] = MetricsNoEntity;
                if( pCollector->pIslandMetrics != nullptr )
                {
                    pCollector->pIslandMetrics->active[ playerIndex ] = 1u;
                }
            }
            MetricsEventLevelChanged event = makeMetricsEvent< MetricsEventLevelChanged >();
            event.planetId = island.planetId;
            event.clusterId = island.clusterId;
            event.islandId = island.islandId;
            pCollector->dispatch( &event, playerIndex );
        }

        void reportPlayerLeftIsland( IslandServerMetricsCollector* pCollector, uint16_t playerIndex )
        {
            if( playerIndex >= MaxPlayerCount )
            {
                return;
            }
            MetricsEventPlayerLeftIsland event = makeMetricsEvent< MetricsEventPlayerLeftIsland >();
            const uint64_t now = getTimeNs();
            const uint64_t entered = pCollector->entryTimes[ playerIndex ];
            // Seconds spent on the level. For example, entering at 10,000,000,000 ns with now at
            // 12,500,000,000 ns gives 2.5; a clock that has not advanced gives 0.
            event.timeSpentOnLevel = now > entered ? float( double( now - entered ) / 1e9 ) : 0.0f;
            pCollector->dispatch( &event, playerIndex );
            // The event is dispatched before the island closes the player and clears the active
            // flag.
            if( pCollector->pIslandMetrics != nullptr )
            {
                pCollector->pIslandMetrics->closePlayer( playerIndex );
                pCollector->pIslandMetrics->active[ playerIndex ] = 0u;
            }
        }

        void reportIslandUnlocked( IslandServerMetricsCollector* pCollector, uint16_t playerIndex, uint8_t planetId,
                                   uint8_t clusterId, uint8_t islandId, bool alreadyUnlocked )
        {
            // Only a first unlock is reported, and only for a valid player index.
            if( alreadyUnlocked || playerIndex >= MaxPlayerCount )
            {
                return;
            }
            MetricsEventIslandUnlocked event = makeMetricsEvent< MetricsEventIslandUnlocked >();
            event.unlockedPlanetId = planetId;
            event.unlockedClusterId = clusterId;
            event.unlockedIslandId = islandId;
            pCollector->dispatch( &event, playerIndex );
        }

        void reportMissionStarted( IslandServerMetricsCollector* pCollector, const MetricsQuestInfo& quest,
                                   uint16_t playerIndex )
        {
            // The started and completed reports differ only in the signature CRC passed as the
            // event type.
            reportMission( pCollector, quest, playerIndex, getReflectionType< MetricsEventMissionStarted >()->signatureCrc );
        }

        void reportMissionCompleted( IslandServerMetricsCollector* pCollector, const MetricsQuestInfo& quest,
                                     uint16_t playerIndex )
        {
            reportMission( pCollector, quest, playerIndex,
                           getReflectionType< MetricsEventMissionCompleted >()->signatureCrc );
        }

        void reportTalentSelected( IslandServerMetricsCollector* pCollector, uint16_t playerIndex, uint8_t level,
                                   uint8_t selection, const char* pTalentLineName )
        {
            MetricsEventTalentSelected event = makeMetricsEvent< MetricsEventTalentSelected >();
            event.talentLevel = level;
            event.talentSelection = selection;
            // The name is the talent line, a space, then level and selection. For example, line
            // "X" with level 3 and selection 1 gives "X 3-1". snprintf truncates it to the field
            // size, and a null line name leaves " 3-1".
            std::snprintf( event.talentName, sizeof( event.talentName ), "%s %d-%d",
                           pTalentLineName != nullptr ? pTalentLineName : "", int( level ), int( selection ) );
            pCollector->dispatch( &event, playerIndex );
        }

        void reportPlayerJoined( ServerMetrics* pMetrics, uint32_t playerHandle, const Guid& playerGuid,
                                 const Guid& sessionGuid, bool isMainPlayer, bool hasGuestPlayer,
                                 const CharacterSetup& character, const UniverseHeaderData& universe,
                                 IslandReference island )
        {
            MetricsSession* pSession = pMetrics->pSession;
            // Nothing is recorded without a session. A handle of 0 is refused because 0 marks a
            // free player slot.
            if( pSession == nullptr || playerHandle == 0u )
            {
                return;
            }
            // Join times are indexed by the handle's two low bits, so handle 5 uses entry 1, as
            // handle 1 does. reportPlayerLeft reads the same index.
            pMetrics->joinTimes[ playerHandle & 3u ] = getTimeNs();
            // Takes the first free slot. The context stays null when there is no backend or
            // createContext returns null, yet the slot is still claimed. When every slot is taken,
            // nothing is stored.
            for( MetricsPlayerSlot& slot : pSession->players )
            {
                if( slot.playerHandle != 0u )
                {
                    continue;
                }
                MetricsContext* pContext = pSession->pBackend != nullptr ? pSession->pBackend->createContext() : nullptr;
                if( pContext != nullptr )
                {
                    fillGuidText( pContext->userID, playerGuid );
                    fillGuidText( pContext->sessionID, sessionGuid );
                    pContext->hasCharacter = 1u;
                    fillGuidText( pContext->characterID, character.guid );
                    pContext->characterLevel = character.level;
                    pContext->characterClass = character.customization.classCRC;
                    pContext->hasGame = 1u;
                    fillGuidText( pContext->gameID, pSession->gameGuid );
                    pContext->hasUniverse = 1u;
                    fillGuidText( pContext->universeGuid, universe.guid );
                    pContext->hasGameplay = 1u;
                    pContext->gameplayMode = uint32_t( universe.gameplayMode );
                    pContext->universeSize = uint32_t( universe.universeSize );
                    pContext->hasIsland = 1u;
                    pContext->planetId = island.planetId;
                    pContext->clusterId = island.clusterId;
                    pContext->islandId = island.islandId;
                }
                slot.playerHandle = playerHandle;
                slot.isMainPlayer = isMainPlayer ? 1u : 0u;
                slot.pContext = pContext;
                break;
            }
            MetricsEventPlayerJoined event = makeMetricsEvent< MetricsEventPlayerJoined >();
            event.hasLocalGuest = hasGuestPlayer;
            // Only slots that hold this handle and are flagged as main player queue the joined
            // event. A non-main player, or one that found no slot, produces none.
            for( const MetricsPlayerSlot& slot : pSession->players )
            {
                if( slot.playerHandle == playerHandle && slot.isMainPlayer != 0u )
                {
                    pSession->queue( &event, slot.pContext );
                }
            }
        }

        void reportPlayerLeft( ServerMetrics* pMetrics, uint32_t playerHandle )
        {
            MetricsSession* pSession = pMetrics->pSession;
            if( pSession == nullptr || playerHandle == 0u )
            {
                return;
            }
            MetricsEventPlayerLeft event = makeMetricsEvent< MetricsEventPlayerLeft >();
            const uint64_t now = getTimeNs();
            const uint64_t joined = pMetrics->joinTimes[ playerHandle & 3u ];
            // Game time in seconds, measured from the join time stored at the same two-bit index.
            event.timeSpentInGame = now > joined ? float( double( now - joined ) / 1e9 ) : 0.0f;
            // Every slot holding the handle is cleared. The event goes only with a main player's
            // context, and each context is released to the backend before its slot is reset to
            // empty.
            for( MetricsPlayerSlot& slot : pSession->players )
            {
                if( slot.playerHandle != playerHandle )
                {
                    continue;
                }
                if( slot.isMainPlayer != 0u )
                {
                    pSession->queue( &event, slot.pContext );
                }
                if( pSession->pBackend != nullptr )
                {
                    pSession->pBackend->releaseContext( slot.pContext );
                }
                slot = MetricsPlayerSlot{};
            }
        }

        void reportMultiplayerGameStarted( MetricsSession* pSession, const UniverseHeaderData& universe )
        {
            // Needs both a backend and a server context; otherwise no event is sent.
            if( pSession->pBackend == nullptr || pSession->pServerContext == nullptr )
            {
                return;
            }
            // cloneContext replaces pServerContext through its address. The universe fields below
            // are therefore written to the new context, not the one held before the call.
            pSession->pBackend->cloneContext( &pSession->pServerContext );
            MetricsContext* pContext = pSession->pServerContext;
            pContext->hasUniverse = 1u;
            fillGuidText( pContext->universeGuid, universe.guid );
            pContext->hasGameplay = 1u;
            pContext->gameplayMode = uint32_t( universe.gameplayMode );
            pContext->universeSize = uint32_t( universe.universeSize );
            MetricsEventMultiplayerGameStarted event = makeMetricsEvent< MetricsEventMultiplayerGameStarted >();
            event.isDedicatedServer = pSession->dedicatedServer != 0u;
            pSession->queue( &event, pContext );
        }

        // Meant to be called repeatedly until it returns true. The first call marks the game
        // ended, queues the ended event, requests a flush and returns false. Later calls return
        // false while the backend still has a flush pending. After that, every slot's context and
        // the server context are released and the backend and server context are cleared. That
        // call, and every later one, returns true.
        bool reportMultiplayerGameEnded( MetricsSession* pSession )
        {
            AnalyticsBackend* pBackend = pSession->pBackend;
            if( pSession->gameEnded == 0u )
            {
                pSession->gameEnded = 1u;
                if( pSession->pServerContext != nullptr )
                {
                    const MetricsEventMultiplayerGameEnded event = makeMetricsEvent< MetricsEventMultiplayerGameEnded >();
                    pSession->queue( &event, pSession->pServerContext );
                }
                if( pBackend != nullptr )
                {
                    pBackend->requestFlush();
                }
                return false;
            }
            if( pBackend != nullptr && pBackend->isFlushPending() )
            {
                return false;  // isFlushPending answers false when disabled or offline
            }
            if( pBackend != nullptr )
            {
                for( MetricsPlayerSlot& slot : pSession->players )
                {
                    pBackend->releaseContext( slot.pContext );
                    slot = MetricsPlayerSlot{};
                }
                pBackend->releaseContext( pSession->pServerContext );
            }
            pSession->pServerContext = nullptr;
            pSession->pBackend = nullptr;
            return true;
        }

        void reportServerLoadingTime( ServerMetrics* pMetrics, const uint64_t* pStarts, const uint64_t* pEnds )
        {
            MetricsSession* pSession = pMetrics->pSession;
            MetricsEventServerLoadingTime event = makeMetricsEvent< MetricsEventServerLoadingTime >();
            // pStarts and pEnds must hold at least three timestamps. Indices 0, 1 and 2 give the
            // resource, session and universe loading times.
            event.loadResourcesTime = getDurationMilliseconds( pStarts[ 0 ], pEnds[ 0 ] );
            event.createSessionTime = getDurationMilliseconds( pStarts[ 1 ], pEnds[ 1 ] );
            event.loadUniverseTime = getDurationMilliseconds( pStarts[ 2 ], pEnds[ 2 ] );
            // A dedicated server reports nothing of it.
            if( pSession != nullptr && pSession->dedicatedServer == 0u )
            {
                pSession->queue( &event, pSession->pServerContext );
            }
        }

        void reportIslandServerLoadingTime( IslandServerMetricsCollector* pCollector, const uint64_t* pStarts,
                                            const uint64_t* pEnds, uint32_t islandSize )
        {
            // Maps each duration field below, in order, to its index in pStarts and pEnds. The
            // first field reads index 1 and the last reads index 15, so both arrays need at least
            // 16 entries; indices 0, 6, 8, 9 and 10 are not read.
            static const uint32_t s_pairs[] = { 1u, 2u, 3u, 4u, 5u, 7u, 11u, 12u, 13u, 14u, 15u };
            MetricsEventIslandServerLoadingTime event = makeMetricsEvent< MetricsEventIslandServerLoadingTime >();
            event.islandSize = UniverseSize( islandSize );
            uint32_t* const pDurations[] = { &event.loadingIslandHeaderTime, &event.loadingIslandThemeTime,
                                             &event.generateIslandTime,      &event.playOnEnterTime,
                                             &event.createVoxelFluidTime,    &event.loadingIslandTime,
                                             &event.vaporizeFluidTime,       &event.growSimulationTime,
                                             &event.islandAnalysisTime,      &event.step10Time,
                                             &event.saveWorldTime };
            // The count of 11 must match both tables above.
            for( uint32_t i = 0u; i < 11u; ++i )
            {
                *pDurations[ i ] = getDurationMilliseconds( pStarts[ s_pairs[ i ] ], pEnds[ s_pairs[ i ] ] );
            }
            queueForIsland( pCollector, &event );
        }

        void reportServerPerformance( ServerMetrics* pMetrics, uint8_t islandServerCount, uint8_t playerCount,
                                      uint64_t elapsedNs, uint64_t frameCount, bool final )
        {
            PerformanceSampler::Report report{ false, 0.0f, 0.0f };
            const uint64_t now = getTimeNs();
            if( final )
            {
                // A final call returns at once when the sampler's reported flag is already set.
                // Otherwise it adds a closing sample with NoSample in place of a frame time.
                if( pMetrics->sampler.reported != 0u )
                {
                    return;
                }
                report = pMetrics->sampler.addSample( PerformanceSampler::NoSample, true, now );
            }
            else
            {
                if( frameCount == 0u )
                {
                    return;
                }
                // The sample is the mean frame time in nanoseconds; for example, 50,000,000 ns
                // over 3 frames gives 16,666,666. A call with zero frames returns before this
                // division.
                report = pMetrics->sampler.addSample( elapsedNs / frameCount, false, now );
            }
            // An event is built only when addSample marks the report as reported and a session
            // exists.
            if( !report.reported || pMetrics->pSession == nullptr )
            {
                return;
            }
            MetricsEventServerPerformance event = makeMetricsEvent< MetricsEventServerPerformance >();
            event.frameTimeAvg = report.average;
            event.frameTimeStdDev = report.deviation;
            event.islandServerCount = islandServerCount;
            event.playerCount = playerCount;
            pMetrics->pSession->queue( &event, pMetrics->pSession->pServerContext );
        }

        void reportIslandServerPerformance( IslandServerMetricsCollector* pCollector, uint8_t playerCount,
                                            uint16_t entityCount, uint32_t islandSize, uint64_t tickNs, bool final )
        {
            // Uses the same final-call guard as the server version, but the sample is the tick's
            // own duration, with no frame-count division.
            if( final && pCollector->sampler.reported != 0u )
            {
                return;
            }
            const PerformanceSampler::Report report = pCollector->sampler.addSample( tickNs, final, getTimeNs() );
            if( !report.reported )
            {
                return;
            }
            MetricsEventIslandServerPerformance event = makeMetricsEvent< MetricsEventIslandServerPerformance >();
            fillIngamePerformance( &event, report, entityCount, islandSize );
            event.playerCount = playerCount;
            queueForIsland( pCollector, &event );
        }
    }
}
