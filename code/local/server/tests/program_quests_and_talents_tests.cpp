// Quests, dialogs and talents: a giver's quest, a villager's errand, the class and island quests, talents
// chosen and applied, levels.
#include "program_test_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <tuple>
#include <vector>

namespace quor
{
    namespace
    {
        // A quest's states in a character context document, as "<quest> <entry 0> <entry 1> <entry 2>" (state
        // names); "" when the document does not hold the quest.
        std::string describeQuestIn( const ProgramPlayer::QuestDocumentSeen& document, const char* pQuestName )
        {
            test::RecordingAllocator allocator;
            SaveDataHandler saveData;
            if( !saveData.create( &allocator, nullptr ) )
            {
                return "no save data";
            }
            quest::ContextId id{};
            quest::QuestDocumentRecord records[ 4 ] = {};
            uint32_t count = 0u;
            std::string text;
            if( !quest::readQuestDocumentRecords( &saveData, document.bytes.data(), document.bytes.size(), &id, records,
                                                  4u, &count ) )
            {
                text = "unreadable";
            }
            for( uint32_t index = 0u; index < count && index < 4u; ++index )
            {
                if( records[ index ].questId != computeCrc32( pQuestName, uint32_t( strlen( pQuestName ) ) ) )
                {
                    continue;
                }
                text = quest::getQuestStateName( records[ index ].state );
                for( uint32_t entry = 0u; entry < records[ index ].entryCount && entry < 3u; ++entry )
                {
                    text += std::string( " " ) + quest::getQuestStateName( records[ index ].entries[ entry ] );
                }
            }
            saveData.destroy();
            return text;
        }

        // The states of a quest in the player's own context, in the order its documents came, each change once.
        std::vector< std::string > collectErrandStates( const ProgramPlayer& player,
                                                        const char* pQuestName = "quest_first_errand" )
        {
            std::vector< std::string > states;
            for( const ProgramPlayer::QuestDocumentSeen& document : player.questDocuments )
            {
                if( document.location != QuestStateLocation_Character || document.userData != player.clientIndex )
                {
                    continue;
                }
                const std::string state = describeQuestIn( document, pQuestName );
                if( !state.empty() && ( states.empty() || states.back() != state ) )
                {
                    states.push_back( state );
                }
            }
            return states;
        }
    }  // namespace

    namespace
    {
        // The gameplay events of a character's dialog (their names come from game data; the ids are fixed).
        constexpr uint32_t DialogAcceptQuestEventType = 0x1de8a4f7u;
        constexpr uint32_t DialogHandInQuestEventType = 0x29098154u;
    }  // namespace

    namespace
    {
        // The state of one quest in a player's own context documents (or, for Island, in the documents of its
        // island's context), "<quest> <entry 0> ..." each change once, in the order the documents came.
        std::vector< std::string > collectQuestStates( const ProgramPlayer& player, const char* pQuestName,
                                                       uint32_t location = QuestStateLocation_Character )
        {
            std::vector< std::string > states;
            const uint32_t questId = computeCrc32( pQuestName, uint32_t( strlen( pQuestName ) ) );
            test::RecordingAllocator allocator;
            SaveDataHandler saveData;
            if( !saveData.create( &allocator, nullptr ) )
            {
                return states;
            }
            for( const ProgramPlayer::QuestDocumentSeen& document : player.questDocuments )
            {
                if( document.location != location ||
                    ( location == QuestStateLocation_Character && document.userData != player.clientIndex ) )
                {
                    continue;
                }
                quest::ContextId id{};
                quest::QuestDocumentRecord records[ 4 ] = {};
                uint32_t count = 0u;
                if( !quest::readQuestDocumentRecords( &saveData, document.bytes.data(), document.bytes.size(), &id,
                                                      records, 4u, &count ) )
                {
                    continue;
                }
                for( uint32_t index = 0u; index < count && index < 4u; ++index )
                {
                    if( records[ index ].questId != questId )
                    {
                        continue;
                    }
                    std::string text = quest::getQuestStateName( records[ index ].state );
                    for( uint32_t entry = 0u; entry < records[ index ].entryCount && entry < 4u; ++entry )
                    {
                        text += std::string( " " ) + quest::getQuestStateName( records[ index ].entries[ entry ] );
                    }
                    if( states.empty() || states.back() != text )
                    {
                        states.push_back( text );
                    }
                }
            }
            saveData.destroy();
            return states;
        }
    }  // namespace

    namespace
    {
        // The experience a returned character's impact component keeps (its saved values by attribute name id); -1
        // when the character holds none.
        float readExperience( const CharacterDataTransfer& character )
        {
            float experience = -1.0f;
            char name[ 16 ];
            snprintf( name, sizeof( name ), "%08x", computeCrc32( "experience", 10u ) );
            readCharacterDocument( character,
                                   [ & ]( SaveDataLoadState* pState )
                                   {
                                       if( pState->enterObject( CharacterDocumentEntityName ) &&
                                           pState->enterObject( CharacterDocumentComponentDataName ) &&
                                           pState->enterObject( "ImpactComponent" ) && pState->enterObject( "AV" ) &&
                                           !pState->readFloat( &experience, name ) )
                                       {
                                           experience = -1.0f;
                                       }
                                   } );
            return experience;
        }
    }  // namespace

    // The content's quest giver Mira stands beside a player who arrives at the start of a flat lane: her quest, the
    // first errand (walk more than four voxels out, then more than three voxels back), starts as the player is near
    // her. The player walks out along the lane (the first step is done and the second begins where the player then
    // stands) and back (the second is done): the quest is finished, and Mira pays the reward, three iron ore, into
    // the player's inventory, and the quest is finalized. The client reads each change in the quest documents the
    // server sends in chunks until acknowledged. Logged out at the quit and in again on the restarted server, the
    // player finds the quest finalized and the ore in its inventory.
    TEST( ServerProgram, APlayerTakesTheQuestFromItsGiverFulfilsBothStepsAndFindsItFinalizedWhenComingBack )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Errand" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "the errand" : "after coming back" );
            ASSERT_TRUE(
                startReady( program, round == 0u ? "-testArrivalBefore lane -testQuestGiverBesideArrival" : "" ) );
            ProgramPlayer player( key, "Errand", round == 0u ? makeNewCharacter( "Ayla" ) : returned );
            player.acknowledging = true;
            player.acknowledgingQuests = true;
            ASSERT_TRUE( player.arriveAt( address, "arrival-secret" ) ) << program.output();
            ASSERT_EQ( 0u, player.clientIndex );
            const EntityId playerId = EntityId( player.clientIndex );
            player.sendMoves( Vector2{}, 0u, 0u );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
            const auto ironOre = [ & ] { return countItems( player, playerId ); };
            const auto lastState = [ & ]
            {
                const std::vector< std::string > states = collectErrandStates( player );
                return states.empty() ? std::string() : states.back();
            };
            if( round == 1u )
            {
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return ironOre() == 3u; } ) ) << ironOre() << "\n" << program.output();
            }
            else
            {
                // Near Mira, the quest starts: its sequence and the first step run, the second waits.
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started Started Invalid"; } ) )
                    << lastState() << "\n"
                    << program.output();
                EXPECT_EQ( 0u, ironOre() );
                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                Vector3 seen{};
                Quaternion facing{};
                auto along = [ & ]
                { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
                // Out along the lane: the first step is done, the second begins.
                const Vector2 stick{ float( towardsX ), float( towardsZ ) };
                player.sendMoves( stick, 0u, 1000u );
                ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() >= 4.5f; } ) )
                    << seen.x << " " << seen.y << " " << seen.z << "\n"
                    << program.output();
                player.sendMoves( Vector2{}, 0u, 0u );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started Finished Started"; } ) )
                    << lastState() << "\n"
                    << program.output();
                EXPECT_EQ( 0u, ironOre() );
                // And back: the quest is done and paid.
                player.sendMoves( Vector2{ -stick.x, -stick.y }, 0u, 1000u );
                ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() <= 0.5f; } ) )
                    << seen.x << " " << seen.y << " " << seen.z << "\n"
                    << program.output();
                player.sendMoves( Vector2{}, 0u, 0u );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return ironOre() == 3u; } ) ) << ironOre() << "\n" << program.output();
                // Each change came in a document of its own, in order (the finished state may be finalized before
                // a document shows it).
                std::vector< std::string > states = collectErrandStates( player );
                states.erase( std::remove( states.begin(), states.end(), "Finished Finished Finished Finished" ),
                              states.end() );
                states.erase( std::remove( states.begin(), states.end(), "Available" ), states.end() );
                EXPECT_EQ( ( std::vector< std::string >{ "Started Started Started Invalid",
                                                         "Started Started Finished Started",
                                                         "Finalized Finished Finished Finished" } ),
                           states );
            }
            // Nothing is sent again once the newest document is acknowledged: the chunks the server sent before the
            // acknowledgement reached it stop, and then none comes for two seconds of island time (ticks, not the
            // clock: a busy machine slows both alike). A server that kept sending ends at the deadline.
            uint32_t chunksSeen = player.questChunks;
            uint32_t quietSince = player.lastServerTime;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    if( player.questChunks != chunksSeen )
                    {
                        chunksSeen = player.questChunks;
                        quietSince = player.lastServerTime;
                    }
                    return player.hasIslandReached( quietSince + 60u );
                } ) )
                << player.questChunks << " chunks, the last at island tick " << quietSince << "\n"
                << program.output();

            ASSERT_TRUE( stopAndConfirm( program, player ) );
            ASSERT_TRUE( player.pReturned->isComplete() ) << program.output();
            returned.assign( player.pReturned->data, player.pReturned->data + player.pReturned->size );
        }
    }

    // The content's villager Bram stands beside a player who arrives at the start of a flat lane and offers his
    // errand (walk more than four voxels out, then more than three back) through his dialog. The client takes the
    // dialog and accepts in his name (the answer of the player he talks to); the errand starts. The client closes
    // the dialog; the player fulfils both steps, and the errand waits, finished, until it is handed in: back beside
    // Bram the client takes his new dialog and hands the errand in; Bram pays two copper ore into the player's
    // inventory and the errand is finalized. After a restart the player comes back with both.
    TEST( ServerProgram, APlayerTakesAndHandsInAnErrandThroughAVillagersDialogAndFindsItFinalizedAfterARestart )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Villager", ", \"canInteractWithNPCs\": true" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "the errand" : "after the restart" );
            ASSERT_TRUE(
                startReady( program, round == 0u ? "-testArrivalBefore lane -testVillagerBesideArrival" : "" ) );
            ProgramPlayer player( key, "Villager", round == 0u ? makeNewCharacter( "Ayla" ) : returned );
            player.acknowledging = true;
            player.acknowledgingQuests = true;
            ASSERT_TRUE( player.arriveAt( address, "arrival-secret" ) ) << program.output();
            const EntityId playerId = EntityId( player.clientIndex );
            player.sendMoves( Vector2{}, 0u, 0u );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
            const auto copperOre = [ & ] { return countItems( player, playerId ); };
            const auto lastState = [ & ]
            {
                const std::vector< std::string > states = collectErrandStates( player, "quest_bram_errand" );
                return states.empty() ? std::string() : states.back();
            };
            if( round == 0u )
            {
                // A dialog the villager (the only host there that is not a player) offers, other than the one
                // already used.
                const auto findDialog = [ & ]( uint16_t usedHandle ) -> const InteractionProtocolData*
                {
                    for( const InteractionProtocolData& offer : player.interactions )
                    {
                        if( offer.hostId >= 4u && offer.isOffered && offer.handle != usedHandle )
                        {
                            return &offer;
                        }
                    }
                    return nullptr;
                };
                // Takes a dialog and waits until the villager talks to the player; its handle.
                const auto talk = [ & ]( uint16_t usedHandle ) -> InteractionProtocolData
                {
                    EXPECT_TRUE( runUntil( [ & ] { return findDialog( usedHandle ) != nullptr; } ) )
                        << program.output();
                    const InteractionProtocolData* pDialog = findDialog( usedHandle );
                    if( pDialog == nullptr )
                    {
                        return InteractionProtocolData{};
                    }
                    const InteractionProtocolData dialog = *pDialog;
                    player.sendInteraction( dialog.handle );
                    EXPECT_TRUE( runUntil(
                        [ & ]
                        {
                            for( const InteractionProtocolData& offer : player.interactions )
                            {
                                if( offer.handle == dialog.handle && offer.acceptedGuestId == playerId )
                                {
                                    return true;
                                }
                            }
                            return false;
                        } ) )
                        << program.output();
                    // The character takes the player as its partner on its next update.
                    const uint32_t accepted = player.worldStates;
                    EXPECT_TRUE( runUntil( [ & ] { return player.worldStates >= accepted + 10u; } ) );
                    return dialog;
                };
                const auto answer = [ & ]( uint32_t type, EntityId villager )
                {
                    GameplayEventAction event{};
                    event.type = type;
                    event.zOrder = 0xffffffffu;
                    event.sourceEntityId = villager;
                    event.targetEntityId = playerId;
                    player.sendGameplayEvent( event );
                };

                // Offered, not started: the villager waits for the answer.
                ASSERT_TRUE( runUntil( [ & ] { return lastState().rfind( "Available", 0u ) == 0u; } ) )
                    << lastState() << "\n"
                    << program.output();
                const InteractionProtocolData first = talk( 0xfc00u );
                ASSERT_GE( first.hostId, 4u ) << program.output();
                // The dialog's type is "talk", the first of the content's interaction types.
                EXPECT_EQ( 0u, first.typeIndex );
                EXPECT_TRUE( contains( program.output(), "[test] villager_bram at " ) );
                answer( DialogAcceptQuestEventType, first.hostId );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started Started Invalid"; } ) )
                    << lastState() << "\n"
                    << program.output();
                EXPECT_FALSE( contains( program.output(), "refused: its source" ) ) << program.output();
                // The client closes the dialog (a request naming no interaction), and its player may walk again.
                player.sendInteraction( 0xfc00u );

                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                Vector3 seen{};
                Quaternion facing{};
                auto along = [ & ]
                { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
                const Vector2 stick{ float( towardsX ), float( towardsZ ) };
                player.sendMoves( stick, 0u, 1000u );
                ASSERT_TRUE( runUntil(
                    [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() >= 4.5f; } ) )
                    << program.output();
                player.sendMoves( Vector2{}, 0u, 0u );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started Finished Started"; } ) )
                    << lastState() << "\n"
                    << program.output();
                player.sendMoves( Vector2{ -stick.x, -stick.y }, 0u, 1000u );
                ASSERT_TRUE( runUntil(
                    [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() <= 0.5f; } ) )
                    << program.output();
                player.sendMoves( Vector2{}, 0u, 0u );
                // Fulfilled, but only the villager finalizes it, when it is handed in.
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finished Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
                const uint32_t waitFrom = player.worldStates;
                ASSERT_TRUE( runUntil( [ & ] { return player.worldStates >= waitFrom + 30u; } ) );
                EXPECT_EQ( "Finished Finished Finished Finished", lastState() );
                EXPECT_EQ( 0u, copperOre() );

                const InteractionProtocolData second = talk( first.handle );
                ASSERT_EQ( first.hostId, second.hostId ) << program.output();
                answer( DialogHandInQuestEventType, second.hostId );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
                player.sendInteraction( 0xfc00u );
            }
            else
            {
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
            }
            ASSERT_TRUE( runUntil( [ & ] { return copperOre() == 2u; } ) ) << copperOre() << "\n" << program.output();

            ASSERT_TRUE( stopAndConfirm( program, player ) );
            ASSERT_TRUE( player.pReturned->isComplete() ) << program.output();
            returned.assign( player.pReturned->data, player.pReturned->data + player.pReturned->size );
        }
    }

    // A warrior arrives on the island: the content gives the warrior class a quest of its own, the drill (walk more
    // than three voxels), which starts as the character arrives, with no giver. The player walks out along the lane:
    // the drill is finished and finalized at once, and its reward, one copper ore, reaches the warrior's inventory
    // (a quest without giver pays its own character). A player of another class gets no drill.
    TEST( ServerProgram, AWarriorIsGivenItsClassQuestOnArrivalAndIsPaidForIt )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Drill", "-testArrivalBefore lane" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        ProgramPlayer warrior( key, "Drill", makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) ) );
        warrior.acknowledging = true;
        warrior.acknowledgingQuests = true;
        ASSERT_TRUE( warrior.arriveAt( address, "arrival-secret" ) ) << program.output();
        const EntityId playerId = EntityId( warrior.clientIndex );
        warrior.sendMoves( Vector2{}, 0u, 0u );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( warrior, done ); };
        // The new character's inventory is empty: whatever it holds is the reward.
        const auto copperOre = [ & ] { return countItems( warrior, playerId ); };
        const auto lastState = [ & ]
        {
            const std::vector< std::string > states = collectQuestStates( warrior, "quest_warrior_drill" );
            return states.empty() ? std::string() : states.back();
        };
        ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started"; } ) ) << lastState() << "\n"
                                                                                         << program.output();
        EXPECT_EQ( 0u, copperOre() );
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        Vector3 seen{};
        Quaternion facing{};
        auto along = [ & ] { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
        const Vector2 stick{ float( towardsX ), float( towardsZ ) };
        warrior.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return warrior.replicated.readTransform( playerId, &seen, &facing ) && along() >= 4.0f; } ) )
            << seen.x << " " << seen.y << " " << seen.z << "\n"
            << program.output();
        warrior.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished"; } ) ) << lastState() << "\n"
                                                                                             << program.output();
        ASSERT_TRUE( runUntil( [ & ] { return copperOre() == 1u; } ) ) << copperOre() << "\n" << program.output();

        // A character without the warrior's class is given no drill.
        ProgramPlayer other( key, "Drill", makeNewCharacter( "Cora" ) );
        other.acknowledging = true;
        other.acknowledgingQuests = true;
        ASSERT_TRUE( other.arriveAt( address, "arrival-secret" ) ) << program.output();
        waitUntil( { &other, &warrior }, [ & ] { return !other.questDocuments.empty(); } );
        ASSERT_TRUE( runIslandTicks( other, 60u, { &warrior } ) ) << program.output();
        EXPECT_TRUE( collectQuestStates( other, "quest_warrior_drill" ).empty() );

        ASSERT_TRUE( stopAndConfirm( program, { &warrior, &other } ) );
    }

    // A fresh homeland starts the meadow's island quest (gather copper ore) as it first plays: both players who
    // arrive read it started in their island's quest document. The warrior walks its drill and is paid one copper
    // ore; that pickup finishes the island's quest, which is finalized at once, and its experience (20) goes to
    // every player on the island: the warrior comes back with its drill's 5 and the 20, the other player with the 20.
    TEST( ServerProgram, AFreshHomelandStartsItsIslandQuestAndCopperPickedUpThereFinishesItForEveryPlayerOnIt )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Meadow" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        ASSERT_TRUE( startAfreshReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer warrior( key, "Meadow", makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) ) );
        warrior.acknowledging = true;
        warrior.acknowledgingQuests = true;
        ASSERT_TRUE( warrior.arriveAt( address, "arrival-secret" ) ) << program.output();
        warrior.sendMoves( Vector2{}, 0u, 0u );
        ProgramPlayer other( key, "Meadow", makeNewCharacter( "Cora" ) );
        other.acknowledging = true;
        other.acknowledgingQuests = true;
        ASSERT_TRUE( other.arriveAt( address, "arrival-secret" ) ) << program.output();
        other.sendMoves( Vector2{}, 0u, 0u );
        const auto runUntil = [ & ]( const std::function< bool() >& done )
        { return waitUntil( { &warrior, &other }, done ); };
        const auto islandQuest = [ & ]( const ProgramPlayer& player )
        {
            const std::vector< std::string > states =
                collectQuestStates( player, "quest_meadow_copper", QuestStateLocation_Island );
            return states.empty() ? std::string() : states.back();
        };
        // The island's quest runs from the island's start: its one step waits for copper ore.
        ASSERT_TRUE( runUntil( [ & ] { return islandQuest( warrior ) == "Started Started" &&
                                              islandQuest( other ) == "Started Started"; } ) )
            << islandQuest( warrior ) << " / " << islandQuest( other ) << "\n"
            << program.output();

        // The warrior's drill (started once its entity is there): out along the lane; its reward, a copper ore, is
        // the island's copper.
        const auto drillState = [ & ]
        {
            const std::vector< std::string > states = collectQuestStates( warrior, "quest_warrior_drill" );
            return states.empty() ? std::string() : states.back();
        };
        ASSERT_TRUE( runUntil( [ & ] { return drillState() == "Started Started"; } ) ) << drillState() << "\n"
                                                                                        << program.output();
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const EntityId warriorId = EntityId( warrior.clientIndex );
        Vector3 seen{};
        Quaternion facing{};
        const auto along = [ & ]
        { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
        warrior.sendMoves( Vector2{ float( towardsX ), float( towardsZ ) }, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return warrior.replicated.readTransform( warriorId, &seen, &facing ) &&
                                              along() >= 4.0f; } ) )
            << seen.x << " " << seen.y << " " << seen.z << "\n"
            << program.output();
        warrior.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( [ & ] { return islandQuest( warrior ) == "Finalized Finished" &&
                                              islandQuest( other ) == "Finalized Finished"; } ) )
            << islandQuest( warrior ) << " / " << islandQuest( other ) << "\n"
            << program.output();
        EXPECT_EQ( "Finalized Finished", drillState() );

        ASSERT_TRUE( stopAndConfirm( program, { &warrior, &other } ) );
        ASSERT_TRUE( warrior.pReturned->isComplete() ) << program.output();
        ASSERT_TRUE( other.pReturned->isComplete() ) << program.output();
        EXPECT_EQ( 25.0f, readExperience( *warrior.pReturned ) );
        EXPECT_EQ( 20.0f, readExperience( *other.pReturned ) );
    }

    // A warrior (the content's class, whose first talent step is at level 1, a new character's level) chooses the
    // first talent of that step: its impact raises the player's health maximum from 100 to 120, which the client reads
    // in its player's replicated state. The choice goes back with the character; after a restart the warrior arrives
    // with it and the talent applies again without being chosen anew.
    TEST( ServerProgram, AWarriorsChosenTalentRaisesItsHealthMaximumAndAppliesAgainWhenItComesBack )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Talents" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "choosing" : "after the restart" );
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
            ProgramPlayer warrior( key, "Warrior",
                                   round == 0u ? makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) )
                                               : returned );
            ASSERT_TRUE( arriveAcknowledging( warrior, address ) ) << program.output();
            warrior.sendMoves( Vector2{}, 0u, 0u );
            const EntityId playerId = EntityId( warrior.clientIndex );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( warrior, done ); };
            float health = -1.0f;
            float maximum = -1.0f;
            const auto maximumIs = [ & ]( float expected )
            { return warrior.replicated.readHealth( playerId, &health, &maximum ) && maximum == expected; };
            if( round == 0u )
            {
                // Nothing chosen yet: the template's maximum, for a while.
                ASSERT_TRUE( runUntil( [ & ] { return maximumIs( 100.0f ); } ) ) << maximum << "\n" << program.output();
                ASSERT_TRUE( runIslandTicks( warrior, 30u ) ) << program.output();
                EXPECT_TRUE( maximumIs( 100.0f ) ) << maximum;
                warrior.sendTalentSelection( 1u, 0u );
            }
            ASSERT_TRUE( runUntil( [ & ] { return maximumIs( 120.0f ); } ) ) << maximum << "\n" << program.output();
            EXPECT_FALSE( contains( program.output(), "[TalentLineComponent]" ) ) << program.output();

            ASSERT_TRUE( stopAndConfirm( program, warrior ) );
            ASSERT_TRUE( warrior.pReturned->isComplete() ) << program.output();
            // The choice at level 1, nothing at levels 2 and 5.
            const std::vector< std::pair< uint32_t, uint32_t > > expected = { { 1u, 0u }, { 2u, 255u }, { 5u, 255u } };
            EXPECT_EQ( expected, readTalentSelection( *warrior.pReturned ) );
            returned.assign( warrior.pReturned->data, warrior.pReturned->data + warrior.pReturned->size );
        }
    }

    // A warrior chooses the talent of level 2 at once; it applies only once the character gets there. The kill of
    // a stonebiter earns its 40 health as experience, which takes the warrior to level 2: the talent raises its
    // health maximum by 20, and the warrior comes back at that level after a restart.
    TEST( ServerProgram, AKillTakesAWarriorToLevelTwoWhereItsChosenTalentAppliesAndItKeepsTheLevel )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Levels" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "fighting" : "after the restart" );
            ASSERT_TRUE( startReady( program, round == 0u ? "-testArrivalBefore lane -testEnemyAheadOfArrival"
                                                          : "-testArrivalBefore lane" ) );
            ProgramPlayer warrior( key, "Warrior",
                                   round == 0u ? makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) )
                                               : returned );
            ASSERT_TRUE( arriveAcknowledging( warrior, address ) ) << program.output();
            warrior.sendMoves( Vector2{}, 0u, 0u );
            const EntityId playerId = EntityId( warrior.clientIndex );
            auto runUntil = [ & ]( const std::function< bool() >& done, uint32_t seconds = 100u )
            { return waitUntil( warrior, done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
            float health = -1.0f;
            float maximum = -1.0f;
            const auto maximumIs = [ & ]( float expected )
            { return warrior.replicated.readHealth( playerId, &health, &maximum ) && maximum == expected; };
            if( round == 1u )
            {
                EXPECT_TRUE( runUntil( [ & ] { return maximumIs( 120.0f ); } ) ) << maximum << "\n" << program.output();
            }
            else
            {
                warrior.sendTalentSelection( 2u, 0u );
                const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
                EntityId enemyId = InvalidEntityId;
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        enemyId = findReplicatedEntity( warrior, enemyTemplate, enemyId );
                        return enemyId != InvalidEntityId && maximumIs( 100.0f );
                    } ) )
                    << maximum << "\n"
                    << program.output();
                // Level 1 for a while: the chosen talent waits.
                ASSERT_TRUE( runIslandTicks( warrior, 30u ) ) << program.output();
                EXPECT_TRUE( maximumIs( 100.0f ) ) << maximum;
                // It comes close; punches, one press at a time, until it is gone.
                const auto enemyPresent = [ & ] { return warrior.replicated.entities.count( enemyId ) != 0u; };
                uint32_t presses = 0u;
                while( enemyPresent() && presses < 40u )
                {
                    warrior.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                    ++presses;
                    runUntil( [ & ] { return !enemyPresent() || warrior.hasIslandPassedMoves( 30u ); } );
                }
                ASSERT_FALSE( enemyPresent() ) << "presses " << presses << "\n" << program.output();
                EXPECT_TRUE( runUntil( [ & ] { return maximumIs( 120.0f ); }, 20u ) ) << maximum << "\n"
                                                                                     << program.output();
            }

            ASSERT_TRUE( stopAndConfirm( program, warrior ) );
            ASSERT_TRUE( warrior.pReturned->isComplete() ) << program.output();
            returned.assign( warrior.pReturned->data, warrior.pReturned->data + warrior.pReturned->size );
        }
    }

    // Three players arrive at the start of a lane beside the villager Bram; one of them never sends input (its
    // client only answers the world states). One walks five voxels down the lane and asks for Bram's dialog from
    // there: refused, the dialog stays offered. The one still beside Bram takes it, although the silent client has
    // confirmed no tick: Bram talks to it. Then it walks away too, which ends the dialog.
    TEST( ServerProgram, ADialogIsTakenOnlyWithinReachEndsWhenItsPlayerWalksAwayAndASilentClientHoldsNothingBack )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Dialogs", "-testArrivalBefore lane -testVillagerBesideArrival", ", \"canInteractWithNPCs\": true" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        std::vector< std::unique_ptr< ProgramPlayer > >& players = scene.players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Near", makeNewCharacter( "Ayla" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Far", makeNewCharacter( "Bryn" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Silent", makeNewCharacter( "Cato" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        ProgramPlayer& near = *players[ 0 ];
        ProgramPlayer& far = *players[ 1 ];
        ProgramPlayer& silent = *players[ 2 ];
        near.sendMoves( Vector2{}, 0u, 0u );
        far.sendMoves( Vector2{}, 0u, 0u );
        // The villager's dialog as a client sees it.
        const auto findDialog = [ & ]( const ProgramPlayer& viewer ) -> const InteractionProtocolData*
        {
            for( const InteractionProtocolData& offer : viewer.interactions )
            {
                if( offer.hostId >= 4u && offer.isOffered && !offer.isFinalized )
                {
                    return &offer;
                }
            }
            return nullptr;
        };
        const auto talksTo = [ & ]( const ProgramPlayer& viewer, uint16_t handle, EntityId guest )
        {
            for( const InteractionProtocolData& offer : viewer.interactions )
            {
                if( offer.handle == handle && offer.acceptedGuestId == guest && !offer.isFinalized )
                {
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE( scene.runUntil( [ & ] { return findDialog( near ) != nullptr && findDialog( far ) != nullptr; } ) )
            << program.output();
        const uint16_t handle = findDialog( near )->handle;

        // The far player walks down the lane, more than four voxels from Bram.
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const auto walked = [ & ]( ProgramPlayer& player )
        {
            Vector3 seen{};
            Quaternion facing{};
            if( !near.replicated.readTransform( EntityId( player.clientIndex ), &seen, &facing ) )
            {
                return 0.0f;
            }
            return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ );
        };
        const Vector2 stick{ float( towardsX ), float( towardsZ ) };
        far.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( scene.runUntil( [ & ] { return walked( far ) >= 5.0f; } ) ) << program.output();
        far.sendMoves( Vector2{}, 0u, 0u );

        // From there its request is refused: for a second of island time nobody talks to Bram.
        far.sendInteraction( handle );
        ASSERT_TRUE( runIslandTicks( near, 30u, { &far, &silent },
                                     [ & ]
                                     {
                                         EXPECT_FALSE( talksTo( near, handle, EntityId( far.clientIndex ) ) );
                                         EXPECT_FALSE( talksTo( far, handle, EntityId( far.clientIndex ) ) );
                                     } ) )
            << program.output();
        ASSERT_TRUE( findDialog( near ) != nullptr && findDialog( near )->handle == handle ) << program.output();

        // The player beside Bram takes it, with the silent client on the island.
        near.sendInteraction( handle );
        ASSERT_TRUE( scene.runUntil( [ & ] { return talksTo( near, handle, EntityId( near.clientIndex ) ); } ) )
            << program.output();
        EXPECT_EQ( 0u, silent.inputsSent );

        // It walks away as well: the dialog ends.
        near.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( scene.runUntil( [ & ] { return walked( near ) >= 5.0f; } ) ) << program.output();
        near.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( scene.runUntil( [ & ] { return !talksTo( near, handle, EntityId( near.clientIndex ) ); } ) )
            << program.output();

        ASSERT_TRUE( scene.stop() );
    }
}  // namespace quor
