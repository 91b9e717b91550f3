/*
 * Tests for the island quest services and binding, driven through a real impact system in which
 * the fixture registers two node types: a reward node that logs its input and answers a preset
 * result, and a wait node that never finishes. Services calls are checked through that log and
 * through the impact system's live impact count and impact states. Later tests bind a quest system
 * to island and character contexts, run its update, and check what the CheckQuestStatus node
 * answers per context and which mission events reach a metrics listener. SetUp points a file-scope
 * pointer at the fixture's reward log and TearDown clears it, so reward impacts may only run
 * inside a fixture test.
 */
#include "quest/sources/global/island_quest_binding.h"
#include "quest/sources/global/island_quest_services.h"
#include "quest/sources/global/check_quest_state_node.h"

#include "savedata/sources/global/savedata_handler.h"

#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_state.h"

#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/impact_nodes_rights.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace quor
{
    namespace
    {
        // The reward node as the test sees it: it records its input and answers what the test says.
        struct RewardLog
        {
            const QuestReward* pReward = nullptr;
            EntityId source = 0u;
            EntityId target = 0u;
            // The result handleReward gives the impact, so runReward answers it; a test sets it to
            // false to see a refused reward.
            bool pays = true;
        };
        // Set by SetUp to the fixture's log and dereferenced by handleReward without a check, so
        // it must be set whenever a reward impact runs.
        RewardLog* s_pRewardLog = nullptr;

        // The input's elements are the reward pointer handed to runReward; the impact's owner is
        // the giver and its target the player, as the first test checks with 7 and 2.
        void handleReward( Impact* pImpact, ImpactContext*, uint32_t, const ImpactDataArray& input )
        {
            s_pRewardLog->pReward = static_cast< const QuestReward* >( input.pElements );
            s_pRewardLog->source = pImpact->getOwner();
            s_pRewardLog->target = pImpact->getTarget();
            pImpact->setUserResult( s_pRewardLog->pays );
        }
        // Does nothing, so an impact built only from this node stays running (state 0) until it is
        // stopped.
        void handleWait( Impact*, ImpactContext*, uint32_t, const ImpactDataArray& ) {}

        // The reward handler is picked for QuestRewardDataKind input only; the wait handler
        // accepts input of any kind.
        const ImpactNodeHandlerVariant s_rewardVariants[] = { { QuestRewardDataKind, &handleReward } };
        const ImpactNodeHandlerVariant s_waitVariants[] = { { ImpactDataKind_Any, &handleWait } };
        // The type id under which the wait node is registered and by which the test's descriptions
        // refer to it.
        constexpr uint32_t WaitNode = 0x7e57a001u;
        // One slot per registered node type, handed to registerType by address in SetUp.
        ImpactNodeTypeSlot s_slots[ 2 ] = { -1, -1 };

        struct ServicesFixture : ::testing::Test
        {
            test::RecordingAllocator allocator;
            NodeTypeRegistry registry;
            ImpactContext context;
            ImpactSystem system;
            RewardLog log;

            // The registry must exist and hold the base node before the two types are added, and
            // the context must point at the registry before system.create receives it; a failed
            // ASSERT here stops the test.
            void SetUp() override
            {
                s_pRewardLog = &log;
                ASSERT_TRUE( registry.create( &allocator ) );
                registry.registerBaseNode();
                // Registered under quest::QuestRewardNodeType, the type the tests hand to
                // runReward, so the one-node impact it builds reaches handleReward.
                registry.registerType( &s_slots[ 0 ], 1u, nullptr, nullptr, s_rewardVariants, 1u,
                                       quest::QuestRewardNodeType, "QuestReward" );
                registry.registerType( &s_slots[ 1 ], 1u, nullptr, nullptr, s_waitVariants, 1u, WaitNode, "Wait" );
                context.pRegistry = &registry;
                ASSERT_TRUE( system.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry ) );
            }
            // Tears down in reverse order of SetUp: the impact system before the registry it was
            // created with.
            void TearDown() override
            {
                system.destroy();
                registry.destroy();
                s_pRewardLog = nullptr;
            }
        };
    }  // namespace

    // runReward answers the node's user result, and no impact stays live after either run.
    TEST_F( ServicesFixture, RewardRunsAsAOneNodeImpactWithTheRewardAsInput )
    {
        quest::IslandQuestServices services( &system, nullptr );
        QuestReward reward = {};
        reward.xp = 25.0f;
        EXPECT_TRUE( services.runReward( quest::QuestRewardNodeType, &reward, 7u, 2u ) );
        EXPECT_EQ( log.pReward, &reward );
        EXPECT_EQ( log.source, 7u );
        EXPECT_EQ( log.target, 2u );
        // The same reward now makes the node answer false, which runReward passes on.
        log.pays = false;
        EXPECT_FALSE( services.runReward( quest::QuestRewardNodeType, &reward, 7u, 2u ) );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );
    }

    // A wait-only requirement stays running after an update; with no attributes it has no progress
    // values, so a null buffer of capacity zero is fine and the count is 0. Once stopped, its id
    // reads as invalid (-1).
    TEST_F( ServicesFixture, RequirementImpactsRunUntilStopped )
    {
        quest::IslandQuestServices services( &system, nullptr );
        ImpactBuilder builder;
        builder.addNode( 0u, WaitNode );
        const ImpactDescription* pDescription = builder.finish( 0x1234u, "requirement", false );
        uint32_t id = quest::InvalidQuestImpactId;
        // The user data is a character context id, as the quest system hands a quest's impacts.
        ASSERT_TRUE( services.startImpact( &id, pDescription, InvalidEntityId, 1u, { QuestStateLocation_Character, 1u } ) );
        system.update();
        EXPECT_EQ( services.getImpactState( id ), 0 );
        EXPECT_EQ( services.readImpactValues( id, nullptr, 0u ), 0u );
        services.stopImpact( id );
        EXPECT_EQ( services.getImpactState( id ), -1 );
    }

    // A one-leaf island quest whose requirement waits: starting the quest starts that requirement,
    // and unbinding stops it and leaves the context inactive.
    TEST_F( ServicesFixture, IslandBindingActivatesTheContextAndItsEndStopsTheRequirements )
    {
        ImpactBuilder builder;
        builder.addNode( 0u, WaitNode );
        QuestEntryLeaf leaf = {};
        leaf.type = QuestFlowControllType::Leaf;
        leaf.parentIndex = QuestNodeIndexNone;
        leaf.nextSiblingIndex = QuestNodeIndexNone;
        leaf.childStartIndex = QuestNodeIndexNone;
        // The leaf holds its requirement description by value, copied from the builder's result.
        leaf.requirementImpact = *builder.finish( 0x4321u, "requirement", false );
        // The single entry's offset into questEntries.
        const uint32_t offset = 0u;
        Quest island = {};
        island.id = 77u;
        island.location = QuestStateLocation_Island;
        island.questEntries.pData = &leaf;
        island.questEntries.count = 1u;
        island.questEntryOffsets.pData = &offset;
        island.questEntryOffsets.count = 1u;
        const Quest* quests[] = { &island };

        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        quest::QuestSystem* pQuests = quest::QuestSystem::create( &allocator, &saveData );
        ASSERT_TRUE( pQuests->setQuestPool( quests, 1u ) );
        // The island context that bindIslandQuests activates; startQuest below needs it active.
        const quest::ContextId id = { QuestStateLocation_Island, 0x00010203u };
        quest::IslandQuestBinding* pBinding =
            quest::bindIslandQuests( &allocator, pQuests, id, &system, nullptr, nullptr, 0u );
        ASSERT_NE( pBinding, nullptr );
        ASSERT_EQ( pQuests->startQuest( 77u, id ), ErrorId_Ok );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 1u );
        quest::unbindIslandQuests( pBinding );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );
        EXPECT_EQ( pQuests->findContext( id )->active, false );
        // The quest system is destroyed only after the binding that uses it has ended.
        pQuests->destroy();

        // A handler that only keeps data has nothing to bind.
        quest::ContextStore* pStore = quest::ContextStore::create( &allocator );
        EXPECT_EQ( quest::bindIslandQuests( &allocator, pStore, id, &system, nullptr, nullptr, 0u ), nullptr );
        pStore->destroy();
        saveData.destroy();
    }

    // The CheckQuestStatus node reads the quest's state in the context its impact carries (or, asked to, in any
    // context): a state at least the awaited one answers true; below it a one-shot impact answers false at once and
    // any other keeps waiting; an impact without user data fails.
    TEST_F( ServicesFixture, CheckQuestStatusWaitsForTheQuestStateInTheImpactsContext )
    {
        // The node type must be in the registry before any description refers to it.
        ASSERT_TRUE( registerCheckQuestStatusNode( &registry ) );
        Quest quest = {};
        quest.id = 91u;
        quest.location = QuestStateLocation_Character;
        quest.hasQuestGiver = true;  // its giver finalizes it: it stays finished
        const Quest* quests[] = { &quest };
        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        quest::QuestSystem* pQuests = quest::QuestSystem::create( &allocator, &saveData );
        ASSERT_TRUE( pQuests->setQuestPool( quests, 1u ) );
        // The impact context gives the node its quest handler, through which it reads quest
        // states.
        context.pQuestHandler = pQuests;
        quest::IslandQuestServices services( &system, nullptr );
        const quest::ContextId player1 = { QuestStateLocation_Character, 1u };
        const quest::ContextId player2 = { QuestStateLocation_Character, 2u };
        ASSERT_TRUE( pQuests->createContext( player1 ) );
        ASSERT_TRUE( pQuests->createContext( player2 ) );
        // Only player 1 is bound; player 2's context exists but holds no record.
        ASSERT_TRUE( pQuests->activateContext( player1, &services, 0u ) );

        struct Case
        {
            const char* pName;
            uint32_t status;
            bool checkAll;
            bool oneShot;
            quest::ContextId context;
            int32_t state;  // the impact's state after one update: 0 running, 1 finished
            bool result;
        };
        // Player 1's quest is Finished (a quest without entries finishes on its first update).
        ASSERT_EQ( pQuests->offerQuest( 91u, player1, 5u ), ErrorId_Ok );
        ASSERT_EQ( pQuests->startQuest( 91u, player1 ), ErrorId_Ok );
        // One update evaluates the bound context: with no entries the quest finishes, and because
        // it has a giver it stays Finished rather than being finalized.
        pQuests->update();
        ASSERT_EQ( pQuests->getQuestState( 91u, player1, -1 ), QuestState::Finished );
        // The Available case shows that a missing record answers false although Available is the
        // lowest state, so absence is not compared against the awaited state; with checkAll the
        // same context finds player 1's Finished record.
        const Case cases[] = {
            { "finished is at least started", uint32_t( QuestState::Started ), false, false, player1, 1, true },
            { "finished is at least finished", uint32_t( QuestState::Finished ), false, true, player1, 1, true },
            { "not yet finalized: one-shot says false", uint32_t( QuestState::Finalized ), false, true, player1, 1,
              false },
            { "not yet finalized: a running impact waits", uint32_t( QuestState::Finalized ), false, false, player1, 0,
              false },
            { "no record in the other context", uint32_t( QuestState::Available ), false, true, player2, 1, false },
            { "any context finds player 1's", uint32_t( QuestState::Finished ), true, true, player2, 1, true },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            ImpactBuilder builder;
            CheckQuestStateImpactNodeConfig config = {};
            config.questId = 91u;
            config.status = entry.status;
            config.checkAllQuestContexts = entry.checkAll;
            // The builder receives only the config bytes after the ImpactBaseNode header, as the
            // node's own data.
            builder.addNode( 0u, CheckQuestStateImpactNodeConfig::SignatureCrc,
                             reinterpret_cast< const uint8_t* >( &config ) + sizeof( ImpactBaseNode ),
                             uint32_t( sizeof( config ) - sizeof( ImpactBaseNode ) ) );
            const ImpactDescription* pDescription = builder.finish( 0x5151u, "check", entry.oneShot );
            uint32_t id = quest::InvalidQuestImpactId;
            // The case's context id is copied in as the impact's user data, which is how the node
            // knows whose quest to read.
            ASSERT_TRUE( system.startImpact( &id, InvalidEntityId, 1u, InvalidEntityId, pDescription,
                                             impactsystem::InvalidImpactId, 0xffffffffu, &entry.context,
                                             sizeof( entry.context ) ) );
            system.update();
            // One update is enough for a one-shot impact to finish; a non-one-shot impact below
            // the awaited state is still running.
            ASSERT_EQ( system.getImpactState( id ), entry.state );
            if( entry.state == 1 )
            {
                const Impact* pImpact = system.getImpact( id );
                ASSERT_NE( pImpact, nullptr );
                EXPECT_TRUE( pImpact->hasUserResult );
                EXPECT_EQ( pImpact->userResult, entry.result );
            }
            // Each case's impact is stopped so none carries into the next case.
            system.stopImpact( id );
        }
        // Without user data the impact fails.
        ImpactBuilder builder;
        CheckQuestStateImpactNodeConfig config = {};
        config.questId = 91u;
        builder.addNode( 0u, CheckQuestStateImpactNodeConfig::SignatureCrc,
                         reinterpret_cast< const uint8_t* >( &config ) + sizeof( ImpactBaseNode ),
                         uint32_t( sizeof( config ) - sizeof( ImpactBaseNode ) ) );
        uint32_t id = quest::InvalidQuestImpactId;
        // No user data and size 0: the node has no context to read.
        ASSERT_TRUE( system.startImpact( &id, InvalidEntityId, 1u, InvalidEntityId, builder.finish( 0x5152u, "bare", false ),
                                         impactsystem::InvalidImpactId, 0xffffffffu, nullptr, 0u ) );
        system.update();
        // 2 is failed, as in the ContextServices state codes.
        EXPECT_EQ( system.getImpactState( id ), 2 );
        system.stopImpact( id );
        // Player 1 is unbound before the quest system is destroyed.
        pQuests->deactivateContext( player1 );
        pQuests->destroy();
        saveData.destroy();
    }
}  // namespace quor

namespace quor
{
    namespace
    {
        // The mission events of an island's metrics registry, with the player each went to.
        struct MissionLog final : MetricsListener
        {
            struct Entry
            {
                bool completed;
                uint32_t missionId;
                uint16_t player;
            };
            std::vector< Entry > entries;

            void destroy() override {}
            // The event counts as completed when its type is the completed event's signature, and
            // as started otherwise; playerIndex is the player it went to.
            void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override
            {
                const MetricsEventMissionBase* pMission = static_cast< const MetricsEventMissionBase* >( pEvent );
                entries.push_back( Entry{ pEvent->type == getReflectionType< MetricsEventMissionCompleted >()->signatureCrc,
                                          pMission->missionID, playerIndex } );
            }
            // Only these two types are subscribed, which is why handle may cast every event it
            // gets to the mission base.
            void appendHandledEventTypes( MetricsEventTypeList* pList ) override
            {
                pList->append( getReflectionType< MetricsEventMissionStarted >()->signatureCrc );
                pList->append( getReflectionType< MetricsEventMissionCompleted >()->signatureCrc );
            }
        };
    }  // namespace

    // A started and a finalized quest reach the island's metrics: an island quest every player active on the
    // island, a character quest its own player only.
    TEST_F( ServicesFixture, QuestStartsAndCompletionsAreReportedToTheIslandsMetrics )
    {
        Quest island = {};
        island.id = 81u;
        island.location = QuestStateLocation_Island;
        Quest character = {};
        character.id = 82u;
        character.location = QuestStateLocation_Character;
        const Quest* quests[] = { &island, &character };

        IslandServerMetrics metrics{};
        ASSERT_TRUE( metrics.registry.create( &allocator, 4u ) );
        ASSERT_TRUE( metrics.registry.registerEventType( getReflectionType< MetricsEventMissionStarted >()->signatureCrc ) );
        ASSERT_TRUE(
            metrics.registry.registerEventType( getReflectionType< MetricsEventMissionCompleted >()->signatureCrc ) );
        MissionLog log;
        metrics.registry.registerListener( &log );
        // Players 1 and 3 are active on the island; an island quest's events go to each, a
        // character quest's only to its own player.
        metrics.active[ 1 ] = 1u;
        metrics.active[ 3 ] = 1u;
        IslandServerMetricsCollector collector;
        collector.pIslandMetrics = &metrics;

        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        quest::QuestSystem* pQuests = quest::QuestSystem::create( &allocator, &saveData );
        ASSERT_TRUE( pQuests->setQuestPool( quests, 2u ) );
        const quest::ContextId islandId = { QuestStateLocation_Island, 0x00010203u };
        const quest::ContextId playerId = { QuestStateLocation_Character, 3u };
        // The collector lets each binding's reportMission reach the island's metrics registry.
        quest::IslandQuestBinding* pIsland =
            quest::bindIslandQuests( &allocator, pQuests, islandId, &system, nullptr, nullptr, 0u, &collector );
        quest::IslandQuestBinding* pPlayer =
            quest::bindIslandQuests( &allocator, pQuests, playerId, &system, nullptr, nullptr, 0u, &collector );
        ASSERT_NE( pIsland, nullptr );
        ASSERT_NE( pPlayer, nullptr );

        // Without entries both finish on the next update and, without a giver, are finalized at once.
        ASSERT_EQ( pQuests->startQuest( 81u, islandId ), ErrorId_Ok );
        ASSERT_EQ( pQuests->startQuest( 82u, playerId ), ErrorId_Ok );
        // The single update both finishes and finalizes the two giverless quests.
        pQuests->update();
        EXPECT_EQ( pQuests->getQuestState( 81u, islandId, -1 ), QuestState::Finalized );
        EXPECT_EQ( pQuests->getQuestState( 82u, playerId, -1 ), QuestState::Finalized );
        // Both starts come before both completions, in quest order, and each island event appears
        // once per active player: the starts are reported by startQuest and the completions during
        // the update.
        const std::vector< std::tuple< bool, uint32_t, uint16_t > > expected = {
            { false, 81u, 1u }, { false, 81u, 3u }, { false, 82u, 3u },
            { true, 81u, 1u },  { true, 81u, 3u },  { true, 82u, 3u } };
        std::vector< std::tuple< bool, uint32_t, uint16_t > > seen;
        for( const MissionLog::Entry& entry : log.entries )
        {
            seen.emplace_back( entry.completed, entry.missionId, entry.player );
        }
        EXPECT_EQ( seen, expected );

        // The bindings end before the quest system is destroyed, and the listener leaves the
        // registry before the registry is destroyed.
        quest::unbindIslandQuests( pPlayer );
        quest::unbindIslandQuests( pIsland );
        pQuests->destroy();
        saveData.destroy();
        metrics.registry.unregisterListener( &log );
        metrics.registry.destroy( &allocator );
    }
}  // namespace quor
