#include "vx_island/sources/global/island_server.h"

#include "live_island_entity_scenes.h"
#include "live_island_test_support.h"

#include "quest/sources/global/island_quests.h"
#include "quest/sources/global/quest_system.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/live_island.h"

#include <gtest/gtest.h>

#include <memory>

// The quests an island starts itself: the island quests its theme lists start in the island's quest context the
// first time the island plays, over the server's quest runtime.
namespace quor
{
    namespace
    {
        using IslandQuestStates = test::LiveIslandThemes;
    }  // namespace

    // A generated island of the "quester" theme enters play: of the theme's quests, the island quest is started in
    // the island's context; the character quest and the quest no pool holds are not started there. Leaving play
    // releases the context's binding and keeps its progress.
    TEST_F( IslandQuestStates, TheThemesIslandQuestStartsAsTheIslandFirstPlays )
    {
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem, "quester" );
        IslandServer* pIsland = fixture.pIsland.get();

        // The server's quest runtime with the island quest and the character quest the theme lists.
        Quest islandQuest = {};
        islandQuest.id = test::QuesterIslandQuestId;
        islandQuest.location = QuestStateLocation_Island;
        islandQuest.pDbgName = "island quest";
        Quest characterQuest = {};
        characterQuest.id = test::QuesterCharacterQuestId;
        characterQuest.location = QuestStateLocation_Character;
        characterQuest.pDbgName = "character quest";
        const Quest* pool[] = { &islandQuest, &characterQuest };
        quest::QuestSystem* pQuests = quest::QuestSystem::create( &fixture.allocator, &fixture.handler );
        ASSERT_NE( nullptr, pQuests );
        ASSERT_TRUE( pQuests->setQuestPool( pool, 2u ) );
        pIsland->settings.pQuestHandler = pQuests;

        test::FakeWorldGenerator generator;
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint64_t TickNs = 40000000u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.playingExecutes(); }, 2000, TickNs ) );
        EXPECT_EQ( 0u, pIsland->errorFlag );

        const quest::ContextId island = getIslandQuestContext( pIsland->island );
        const struct
        {
            uint32_t questId;
            QuestState state;
        } cases[] = {
            { test::QuesterIslandQuestId, QuestState::Started },
            { test::QuesterCharacterQuestId, QuestState::Invalid },  // not an island quest
            { test::QuesterUnknownQuestId, QuestState::Invalid },    // in no pool
        };
        for( const auto& entry : cases )
        {
            EXPECT_EQ( uint32_t( entry.state ), uint32_t( pQuests->getQuestState( entry.questId, island, -1 ) ) )
                << std::hex << entry.questId;
        }
        // The island's quest access reaches the server's quests from now on.
        uint32_t location = 0xffu;
        ASSERT_NE( nullptr, pIsland->pPlaying->setup.pQuests );
        EXPECT_TRUE( pIsland->pPlaying->setup.pQuests->findQuest( test::QuesterIslandQuestId, &location ) );
        EXPECT_EQ( uint32_t( QuestStateLocation_Island ), location );

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        EXPECT_EQ( uint32_t( QuestState::Started ),
                   uint32_t( pQuests->getQuestState( test::QuesterIslandQuestId, island, -1 ) ) );
        // The quest runtime lives in the fixture's memory: it goes before the fixture.
        pIsland->settings.pQuestHandler = nullptr;
        pQuests->destroy();
        pFixture.reset();
        pumpResources();
        pTemplates.reset();
    }
}  // namespace quor
