/*
 * Checks the island quest helpers against FakeQuests, an in-memory IslandQuestAccess that keeps
 * quest locations, quest and entry states keyed by (context location, context userData, quest id),
 * a list of started quests and one class's default quest list. The tests hand a theme's default
 * quest ids, and for player slot 2 a class list, to startIslandDefaultQuests and
 * startInitialQuests, then read back which quests were started in which context.
 * hasFinishedTutorial and isQuestEntryStarted are then checked against states set by hand. Each
 * test builds its own fake, so no state carries from one test to the next.
 */
#include "quest/sources/global/island_quests.h"

#include "vx_world/sources/global/island_theme.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

namespace quor
{
    namespace
    {
        // Unknown ids and unset states read as QuestState_Invalid, which the helpers take as not
        // present, as the first test's comment on quest 12 shows.
        class FakeQuests final : public IslandQuestAccess
        {
          public:
            bool findQuest( uint32_t questId, uint32_t* pLocation ) override
            {
                const auto found = locations.find( questId );
                if( found == locations.end() )
                {
                    return false;
                }
                *pLocation = found->second;
                return true;
            }
            uint32_t getQuestState( quest::ContextId context, uint32_t questId ) override
            {
                const auto found = states.find( key( context, questId ) );
                return found != states.end() ? found->second : QuestState_Invalid;
            }
            uint32_t getQuestEntryState( quest::ContextId context, uint32_t questId, uint32_t entryIndex ) override
            {
                // Holds one entry per quest and context, so asking for any index but the stored
                // one reads Invalid; the "another entry started" case depends on that.
                const auto found = entryStates.find( Key{ context.location, context.userData, questId } );
                return found != entryStates.end() && found->second.first == entryIndex ? found->second.second
                                                                                          : QuestState_Invalid;
            }
            void startQuest( quest::ContextId context, uint32_t questId ) override
            {
                started.push_back( key( context, questId ) );
                // Marking the started quest with state 1 makes it present, so a second start pass
                // skips it.
                states[ key( context, questId ) ] = 1u;
            }
            // Only slot 2 has a class; every other slot reports 0, for which getClassDefaultQuests
            // returns a null list with count 0.
            uint32_t getPlayerClassCrc( uint32_t playerSlot ) override { return playerSlot == 2u ? 0xC1A55u : 0u; }
            const uint32_t* getClassDefaultQuests( uint32_t classCrc, uint32_t* pCount ) override
            {
                *pCount = classCrc == 0xC1A55u ? uint32_t( classQuests.size() ) : 0u;
                return classCrc == 0xC1A55u ? classQuests.data() : nullptr;
            }

            using Key = std::tuple< uint32_t, uint32_t, uint32_t >;
            static Key key( quest::ContextId context, uint32_t questId )
            {
                return Key{ context.location, context.userData, questId };
            }

            std::map< uint32_t, uint32_t > locations;
            std::map< Key, uint32_t > states;
            // The stored pair's first value is compared against the entry index asked for.
            std::map< Key, std::pair< uint32_t, uint32_t > > entryStates;  // one entry's index and state
            std::vector< Key > started;
            std::vector< uint32_t > classQuests;
        };

        // The island of the first test; its island context is expected to be location 1 with
        // userData 0x01000402.
        constexpr IslandReference Here{ 1u, 0u, 4u, 2u };
    }  // namespace

    TEST( IslandQuests, TheThemesIslandQuestsStartOnceInTheIslandContext )
    {
        FakeQuests quests;
        quests.locations = { { 10u, QuestStateLocation_Island },
                             { 11u, QuestStateLocation_Character },
                             { 12u, QuestStateLocation_Island } };
        // 13 is unknown; 12 is present already (any state but Invalid).
        quests.states[ FakeQuests::key( getIslandQuestContext( Here ), 12u ) ] = QuestState_Finalized;
        std::vector< uint32_t > ids = { 10u, 11u, 12u, 13u };
        ServerIslandTheme theme{};
        theme.defaultQuests = { ids.data(), uint32_t( ids.size() ) };
        // Of the four ids only 10 is started: 11 is a character quest, 12 already has a state in
        // the island context and 13 has no location.
        EXPECT_EQ( startIslandDefaultQuests( &quests, &theme, Here ), 1u );
        ASSERT_EQ( quests.started.size(), 1u );
        EXPECT_EQ( quests.started[ 0 ], FakeQuests::key( quest::ContextId{ 1u, 0x01000402u }, 10u ) );
        // Quest 10 now has state 1 from the first call, so nothing is left to start.
        EXPECT_EQ( startIslandDefaultQuests( &quests, &theme, Here ), 0u );
        // Without a theme nothing is started.
        EXPECT_EQ( startIslandDefaultQuests( &quests, nullptr, Here ), 0u );
        theme.defaultQuests = { nullptr, 4u };  // damaged: a count without its array
        EXPECT_EQ( startIslandDefaultQuests( &quests, &theme, Here ), 0u );
    }

    TEST( IslandQuests, APlayerGetsTheThemesAndItsClasssCharacterQuests )
    {
        FakeQuests quests;
        quests.locations = { { 10u, QuestStateLocation_Island },
                             { 11u, QuestStateLocation_Character },
                             { 20u, QuestStateLocation_Character },
                             { 21u, QuestStateLocation_Character } };
        quests.classQuests = { 20u, 21u, 10u };
        // Player 2 already holds 21 in its character context (state 3), so it is skipped.
        quests.states[ FakeQuests::key( getCharacterQuestContext( 2u ), 21u ) ] = 3u;
        std::vector< uint32_t > ids = { 10u, 11u };
        ServerIslandTheme theme{};
        theme.defaultQuests = { ids.data(), uint32_t( ids.size() ) };
        // Two starts: the theme's 11 and the class's 20; 10 is an island quest and is not started
        // in a character context, and 21 is present.
        EXPECT_EQ( startInitialQuests( &quests, &theme, 2u ), 2u );
        // The theme's quests come before the class's, and a character context keys as location 0
        // with the player slot as userData.
        EXPECT_EQ( quests.started, ( std::vector< FakeQuests::Key >{ FakeQuests::Key{ 0u, 2u, 11u },
                                                                     FakeQuests::Key{ 0u, 2u, 20u } } ) );
        // Another player without a class gets the theme's only.
        EXPECT_EQ( startInitialQuests( &quests, &theme, 1u ), 1u );
        EXPECT_EQ( quests.started.back(), ( FakeQuests::Key{ 0u, 1u, 11u } ) );
    }

    TEST( IslandQuests, TheTutorialIsFinishedWhenEveryQuestIsFinalizedInItsContext )
    {
        FakeQuests quests;
        quests.locations = { { 30u, QuestStateLocation_Island }, { 31u, QuestStateLocation_Character } };
        const uint32_t tutorial[] = { 30u, 31u };
        // The island context the calls with universe 3 are expected to check; the character quest
        // is read in the player's own context.
        const quest::ContextId tutorialIsland{ QuestStateLocation_Island, 0x03000100u };
        EXPECT_FALSE( hasFinishedTutorial( &quests, tutorial, 2u, 1u, 3u ) );
        quests.states[ FakeQuests::key( tutorialIsland, 30u ) ] = QuestState_Finalized;
        // The island quest alone is not enough; every listed quest must be finalized.
        EXPECT_FALSE( hasFinishedTutorial( &quests, tutorial, 2u, 1u, 3u ) );
        quests.states[ FakeQuests::key( getCharacterQuestContext( 1u ), 31u ) ] = QuestState_Finalized;
        EXPECT_TRUE( hasFinishedTutorial( &quests, tutorial, 2u, 1u, 3u ) );
        EXPECT_FALSE( hasFinishedTutorial( &quests, tutorial, 2u, 0u, 3u ) );  // another player
        EXPECT_FALSE( hasFinishedTutorial( &quests, tutorial, 2u, 1u, 4u ) );  // another universe
        // No tutorial list reads as not finished.
        EXPECT_FALSE( hasFinishedTutorial( &quests, nullptr, 0u, 1u, 3u ) );
    }

    TEST( IslandQuests, AQuestEntryCountsAsStartedOnlyWithItsQuestInThePlayersContext )
    {
        const struct
        {
            const char* pCase;
            uint32_t questState;
            uint32_t entryIndex;
            uint32_t entryState;
            uint32_t playerSlot;
            bool started;
        } cases[] = {
            { "both started", QuestState_Started, 2u, QuestState_Started, 1u, true },
            { "quest finished", QuestState_Finalized, 2u, QuestState_Started, 1u, false },
            { "entry finished", QuestState_Started, 2u, 4u, 1u, false },
            { "another entry started", QuestState_Started, 1u, QuestState_Started, 1u, false },
            { "another player", QuestState_Started, 2u, QuestState_Started, 0u, false },
        };
        for( const auto& c : cases )
        {
            FakeQuests quests;
            // Every case sets the quest and one entry in player 1's character context; the call
            // always asks about entry 2.
            const FakeQuests::Key key = FakeQuests::key( getCharacterQuestContext( 1u ), 0x5da68595u );
            quests.states[ key ] = c.questState;
            quests.entryStates[ key ] = { c.entryIndex, c.entryState };
            EXPECT_EQ( c.started, isQuestEntryStarted( &quests, c.playerSlot, 0x5da68595u, 2u ) ) << c.pCase;
        }
        // Without a quest runtime no entry counts as started.
        EXPECT_FALSE( isQuestEntryStarted( nullptr, 1u, 0x5da68595u, 2u ) ) << "no quest runtime";
    }
}  // namespace quor
