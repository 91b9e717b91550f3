#include "gameplay_components/sources/global/quest_giver_component.h"

#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"
#include "recorded_quest_services.h"

#include "quest/sources/global/quest_system.h"
#include "savedata/sources/global/savedata_handler.h"
#include "server_components/sources/global/island_component_context.h"
#include "quest/sources/global/island_quests.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <vector>

// A quest giver offers its quest, starts it when a player comes near (an island quest: within the squared distance,
// the bound itself included; a character quest: strictly inside it) and finalizes it once it is finished.
namespace quor
{
    namespace
    {
        struct GiverWorld
        {
            test::CatalogueWorld world;
            test::RecordingAllocator allocator;
            SaveDataHandler saveData;
            test::RecordedQuestRewards services;
            Quest quest = {};
            quest::QuestSystem* pQuests = nullptr;
            IslandComponentContext islandContext;
            const IslandReference island{ 0u, 1u, 2u, 3u };
            Vector3 players[ 2 ] = {};
            EntityId giver = InvalidEntityId;

            explicit GiverWorld( uint32_t location )
            {
                EXPECT_TRUE( saveData.create( &allocator, nullptr ) );
                quest.id = test::CatalogueGiverQuestId;
                quest.location = location;
                quest.hasQuestGiver = true;
                quest.pDbgName = "near the giver";
                const Quest* pool[] = { &quest };
                pQuests = quest::QuestSystem::create( &allocator, &saveData );
                EXPECT_TRUE( pQuests->setQuestPool( pool, 1u ) );
                const quest::ContextId contexts[] = { getIslandQuestContext( island ), getCharacterQuestContext( 0u ),
                                                      getCharacterQuestContext( 1u ) };
                for( const quest::ContextId& id : contexts )
                {
                    EXPECT_TRUE( pQuests->createContext( id ) );
                    EXPECT_TRUE( pQuests->activateContext( id, &services, quest::QuestRewardNodeType ) );
                }
                // The players of slots 0 and 1, far away for now.
                for( EntityId slot = 0u; slot < 2u; ++slot )
                {
                    players[ slot ] = Vector3{ 100.0f, 0.0f, 0.0f, 0.0f };
                    const CreationParameter parameter{};
                    EXPECT_TRUE( world.entities().createEntityWithId( slot, test::CataloguePlayerTemplate, &parameter,
                                                                      true ) );
                    world.component< ServerPlayerControlComponent >( slot )->connectorPosition = { &players[ slot ],
                                                                                                   nullptr };
                }
                // The giver at the origin finds its quest in the island's quest runtime as it initializes.
                ComponentContext* pPlain = world.entities().pComponentContext;
                islandContext.pEntitySystem = pPlain->pEntitySystem;
                islandContext.pInterpolator = pPlain->pInterpolator;
                islandContext.pAllocator = pPlain->pAllocator;
                islandContext.pQuests = pQuests;
                world.entities().pComponentContext = &islandContext;
                giver = world.add( test::CatalogueQuestGiverTemplate );
                world.entities().pComponentContext = pPlain;
            }
            ~GiverWorld()
            {
                pQuests->destroy();
                saveData.destroy();
            }

            void update()
            {
                ComponentUpdateContext context = world.context();
                context.pQuestSystem = pQuests;
                context.island = island;
                updateQuestGiverComponents( world.range( QuestGiverComponent::TypeCrc ), context );
            }
            QuestState state( quest::ContextId id ) const
            {
                return pQuests->getQuestState( test::CatalogueGiverQuestId, id, -1 );
            }
        };
    }  // namespace

    TEST( QuestGiver, AnIslandQuestStartsWhenAPlayerIsWithinTheSquaredDistanceTheBoundIncluded )
    {
        GiverWorld giver( QuestStateLocation_Island );
        ASSERT_NE( giver.giver, InvalidEntityId );
        ASSERT_NE( nullptr, giver.world.component< QuestGiverComponent >( giver.giver )->pQuest );
        const quest::ContextId island = getIslandQuestContext( giver.island );

        giver.update();
        EXPECT_EQ( giver.state( island ), QuestState::Available );
        EXPECT_EQ( giver.pQuests->findQuestRuntimeData( test::CatalogueGiverQuestId, island )->giver, giver.giver );
        // Just outside the configured 4 (a squared distance): still waiting.
        giver.players[ 1 ].x = 2.001f;
        giver.update();
        EXPECT_EQ( giver.state( island ), QuestState::Available );
        // On the bound: any player on the island starts it (here the second one).
        giver.players[ 1 ].x = 2.0f;
        giver.update();
        EXPECT_EQ( giver.state( island ), QuestState::Started );
        // Finished by the quest update, finalized by its giver for no particular player.
        giver.pQuests->update();
        EXPECT_EQ( giver.state( island ), QuestState::Finished );
        giver.update();
        EXPECT_EQ( giver.state( island ), QuestState::Finalized );
        EXPECT_EQ( giver.services.rewardedPlayers, std::vector< EntityId >{ InvalidEntityId } );
        // No character context was touched.
        EXPECT_EQ( giver.state( getCharacterQuestContext( 1u ) ), QuestState::Invalid );
    }

    TEST( QuestGiver, ACharacterQuestStartsOnlyStrictlyInsideTheSquaredDistanceAndPaysItsPlayer )
    {
        GiverWorld giver( QuestStateLocation_Character );
        const quest::ContextId first = getCharacterQuestContext( 0u );
        const quest::ContextId second = getCharacterQuestContext( 1u );
        giver.players[ 0 ].x = 2.0f;  // on the bound: not inside
        giver.players[ 1 ].x = 1.9f;
        // Offered to each player and started in the same tick for the one inside; started, not finalized.
        giver.update();
        EXPECT_EQ( giver.state( first ), QuestState::Available );
        EXPECT_EQ( giver.state( second ), QuestState::Started );
        giver.update();
        EXPECT_EQ( giver.state( first ), QuestState::Available );
        EXPECT_EQ( giver.state( second ), QuestState::Started );
        EXPECT_TRUE( giver.services.rewardedPlayers.empty() );
        giver.pQuests->update();
        giver.update();
        EXPECT_EQ( giver.state( second ), QuestState::Finalized );
        EXPECT_EQ( giver.services.rewardedPlayers, std::vector< EntityId >{ 1u } );
        EXPECT_EQ( giver.state( getIslandQuestContext( giver.island ) ), QuestState::Invalid );
    }
}  // namespace quor
