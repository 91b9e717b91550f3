#include "quest/sources/global/island_quest_binding.h"
#include "quest/sources/global/island_quest_services.h"

#include "savedata/sources/global/savedata_handler.h"

#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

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
            bool pays = true;
        };
        RewardLog* s_pRewardLog = nullptr;

        void handleReward( Impact* pImpact, ImpactContext*, uint32_t, const ImpactDataArray& input )
        {
            s_pRewardLog->pReward = static_cast< const QuestReward* >( input.pElements );
            s_pRewardLog->source = pImpact->getOwner();
            s_pRewardLog->target = pImpact->getTarget();
            pImpact->setUserResult( s_pRewardLog->pays );
        }
        void handleWait( Impact*, ImpactContext*, uint32_t, const ImpactDataArray& ) {}

        const ImpactNodeHandlerVariant s_rewardVariants[] = { { QuestRewardDataKind, &handleReward } };
        const ImpactNodeHandlerVariant s_waitVariants[] = { { ImpactDataKind_Any, &handleWait } };
        constexpr uint32_t WaitNode = 0x7e57a001u;
        ImpactNodeTypeSlot s_slots[ 2 ] = { -1, -1 };

        struct ServicesFixture : ::testing::Test
        {
            test::RecordingAllocator allocator;
            NodeTypeRegistry registry;
            ImpactContext context;
            ImpactSystem system;
            RewardLog log;

            void SetUp() override
            {
                s_pRewardLog = &log;
                ASSERT_TRUE( registry.create( &allocator ) );
                registry.registerBaseNode();
                registry.registerType( &s_slots[ 0 ], 1u, nullptr, nullptr, s_rewardVariants, 1u,
                                       quest::QuestRewardNodeType, "QuestReward" );
                registry.registerType( &s_slots[ 1 ], 1u, nullptr, nullptr, s_waitVariants, 1u, WaitNode, "Wait" );
                context.pRegistry = &registry;
                ASSERT_TRUE( system.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry ) );
            }
            void TearDown() override
            {
                system.destroy();
                registry.destroy();
                s_pRewardLog = nullptr;
            }
        };
    }  // namespace

    TEST_F( ServicesFixture, RewardRunsAsAOneNodeImpactWithTheRewardAsInput )
    {
        quest::IslandQuestServices services( &system, nullptr );
        QuestReward reward = {};
        reward.xp = 25.0f;
        EXPECT_TRUE( services.runReward( quest::QuestRewardNodeType, &reward, 7u, 2u ) );
        EXPECT_EQ( log.pReward, &reward );
        EXPECT_EQ( log.source, 7u );
        EXPECT_EQ( log.target, 2u );
        log.pays = false;
        EXPECT_FALSE( services.runReward( quest::QuestRewardNodeType, &reward, 7u, 2u ) );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );
    }

    TEST_F( ServicesFixture, RequirementImpactsRunUntilStopped )
    {
        quest::IslandQuestServices services( &system, nullptr );
        ImpactBuilder builder;
        builder.addNode( 0u, WaitNode );
        const ImpactDescription* pDescription = builder.finish( 0x1234u, "requirement", false );
        uint32_t id = quest::InvalidQuestImpactId;
        ASSERT_TRUE( services.startImpact( &id, pDescription, InvalidEntityId, 1u, { QuestStateLocation_Character, 1u } ) );
        system.update();
        EXPECT_EQ( services.getImpactState( id ), 0 );
        EXPECT_EQ( services.readImpactValues( id, nullptr, 0u ), 0u );
        services.stopImpact( id );
        EXPECT_EQ( services.getImpactState( id ), -1 );
    }

    TEST_F( ServicesFixture, IslandBindingActivatesTheContextAndItsEndStopsTheRequirements )
    {
        ImpactBuilder builder;
        builder.addNode( 0u, WaitNode );
        QuestEntryLeaf leaf = {};
        leaf.type = QuestFlowControllType::Leaf;
        leaf.parentIndex = QuestNodeIndexNone;
        leaf.nextSiblingIndex = QuestNodeIndexNone;
        leaf.childStartIndex = QuestNodeIndexNone;
        leaf.requirementImpact = *builder.finish( 0x4321u, "requirement", false );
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
        const quest::ContextId id = { QuestStateLocation_Island, 0x00010203u };
        quest::IslandQuestBinding* pBinding =
            quest::bindIslandQuests( &allocator, pQuests, id, &system, nullptr, nullptr, 0u );
        ASSERT_NE( pBinding, nullptr );
        ASSERT_EQ( pQuests->startQuest( 77u, id ), ErrorId_Ok );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 1u );
        quest::unbindIslandQuests( pBinding );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );
        EXPECT_EQ( pQuests->findContext( id )->active, false );
        pQuests->destroy();

        // A handler that only keeps data has nothing to bind.
        quest::ContextStore* pStore = quest::ContextStore::create( &allocator );
        EXPECT_EQ( quest::bindIslandQuests( &allocator, pStore, id, &system, nullptr, nullptr, 0u ), nullptr );
        pStore->destroy();
        saveData.destroy();
    }
}  // namespace quor
