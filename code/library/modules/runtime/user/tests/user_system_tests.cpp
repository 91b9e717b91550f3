/*
 * Exercises UserSystem through its public calls: player slots and their handles, user names, the
 * interaction lifecycle from creation to taking its answer, the event queue that update drains
 * into registered listeners, and the split-screen layout. Each test builds its own system over a
 * test::RecordingAllocator, which counts named requests and live blocks, while a
 * test::TraceRecorder captures trace text so messages can be compared word for word.
 * ListenedSystem keeps one listener registered, because an update with no listener cancels every
 * pending interaction. Handles and ids are checked as raw numbers, so their bit layout is part of
 * what is tested.
 */
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "user/sources/global/user_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Display ratio equal to the buffer's own width over height; the viewport tests expect a
        // pixel aspect ratio of exactly 1 from this pair.
        constexpr BackBufferSize FullHd = { 1920u, 1080u };
        constexpr float FullHdRatio = 1920.0f / 1080.0f;
        // Four different margins, so each viewport test can tell which edge a margin landed on:
        // left 10, top 20, right 30, bottom 40.
        constexpr SafeMargins Margins = { 10u, 20u, 30u, 40u };

        // Builds a WriteError request for the given player (0 for the user as a whole) with
        // parameters 1 and 2; allowedResults sets bit 0 (Retry) and bit 5 (Cancel), which reads
        // back as 0x21.
        PlayerInteractionRequest makeRequest( PlayerHandle handle )
        {
            return PlayerInteractionRequest{ handle, PlayerInteractionType_WriteError, 1u, 2u,
                                             ( 1u << PlayerInteractionResult_Retry ) |
                                                 ( 1u << PlayerInteractionResult_Cancel ) };
        }

        // A system with a listener, so that updates do not cancel what is pending.
        class ListenedSystem
        {
          public:
            // The listener's mutex is created before registration, and its ring has 16 entries, a
            // power of two as the masked indexing requires, so at most 16 events can be read back
            // before they overwrite each other.
            explicit ListenedSystem( const char* pName = "ada" )
            {
                pSystem = UserSystem::create( &allocator, pName );
                listener.mutex.create( "Listener" );
                listener.pEvents = events;
                listener.capacity = 16u;
                listener.writeCounter = 0u;
                EXPECT_EQ( ErrorId_Ok, UserSystem::addUserInteractionListener( pSystem, &listener ) );
            }
            // The system goes first: it still holds the listener's pointer, since the listener is
            // never removed, so the listener's mutex has to outlive it.
            ~ListenedSystem()
            {
                UserSystem::destroy( &allocator, pSystem );
                listener.mutex.destroy();
            }
            ListenedSystem( const ListenedSystem& ) = delete;
            ListenedSystem& operator=( const ListenedSystem& ) = delete;

            // Zero sizes and margins are enough to drain queued events into the listener; the
            // layout treats sizes below 3 as 2 anyway.
            void update() { UserSystem::update( pSystem, BackBufferSize{}, 0.0f, SafeMargins{} ); }

            // "<kind>:<id>" of every event the listener received, oldest first.
            std::vector< std::string > received() const
            {
                std::vector< std::string > texts;
                // Reads every index up to writeCounter through the same mask the writer uses; this
                // lists each event once only while writeCounter stays at 16 or below, since later
                // indices fall onto slots already overwritten.
                for( uint32_t index = 0u; index < listener.writeCounter; ++index )
                {
                    const PlayerInteractionEvent& event = events[ index & ( listener.capacity - 1u ) ];
                    texts.push_back( std::to_string( event.kind ) + ":" + std::to_string( event.id ) );
                }
                return texts;
            }

            test::RecordingAllocator allocator;
            UserSystem* pSystem = nullptr;
            // Zero-initialized so writeCounter starts at 0 before the constructor fills in the
            // rest.
            UserInteractionListener listener = {};
            PlayerInteractionEvent events[ 16 ] = {};
        };
    }

    // Every handle below reads as generation * 4 + slot. Each successful add takes the next
    // generation whichever slot it lands in, starting at 2: 8 is slot 0 generation 2, 13 is slot 1
    // generation 3.
    TEST( UserSystem, HandlesCountGenerationsPerSlotAndTwoPlayersAtMost )
    {
        test::RecordingAllocator allocator;
        UserSystem* pSystem = UserSystem::create( &allocator, "ada" );
        ASSERT_NE( nullptr, pSystem );
        // Creation makes exactly one request under each of these two names; other requests it
        // makes carry other names.
        EXPECT_EQ( 1u, allocator.countRequests( "new:UserSystem" ) );
        EXPECT_EQ( 1u, allocator.countRequests( "new:T" ) );

        // The Result is built only to compare its value: the first player is 8, slot 0 generation
        // 2, which prints as 0(1).
        EXPECT_EQ( ( Result< PlayerHandle >{ ErrorId_Ok, 8u } ).value, UserSystem::addLocalPlayer( pSystem ).value );
        const Result< PlayerHandle > second = UserSystem::addLocalPlayer( pSystem );
        EXPECT_EQ( ErrorId_Ok, second.error );
        EXPECT_EQ( 13u, second.value ) << "slot 1, generation 3";
        EXPECT_FALSE( UserSystem::hasFreePlayerSlot( pSystem ) );
        {
            test::TraceRecorder recorder;
            // With both slots taken the add fails with OutOfMemory and handle 0 and takes no
            // generation: the next add after a removal gets generation 4, not 5.
            const Result< PlayerHandle > third = UserSystem::addLocalPlayer( pSystem );
            EXPECT_EQ( ErrorId_OutOfMemory, third.error );
            EXPECT_EQ( 0u, third.value );
            EXPECT_TRUE( recorder.contains( "[user] No free Player slot found. Player count is limited to 2.\n" ) );
        }

        // Removing 8 frees slot 0; the player added there gets 16 (generation 4), and 8 stays
        // invalid because its generation no longer matches the slot.
        UserSystem::removePlayer( pSystem, 8u );
        EXPECT_FALSE( UserSystem::isUserHandleValid( pSystem, 8u ) );
        EXPECT_TRUE( UserSystem::isUserHandleValid( pSystem, 13u ) );
        EXPECT_FALSE( UserSystem::isUserHandleValid( pSystem, 0u ) );
        const Result< PlayerHandle > again = UserSystem::addLocalPlayer( pSystem );
        EXPECT_EQ( 16u, again.value ) << "slot 0, generation 4";
        EXPECT_FALSE( UserSystem::isUserHandleValid( pSystem, 8u ) );

        // Both reads list slots in order, so slot 0's newer player 16 comes before 13 even though
        // it was added later.
        const PlayerHandles handles = UserSystem::getPlayerHandles( pSystem );
        EXPECT_EQ( 16u, handles.handles[ 0 ] );
        EXPECT_EQ( 13u, handles.handles[ 1 ] );
        PlayerHandle collected[ 2 ] = {};
        EXPECT_EQ( 2u, UserSystem::collectPlayerHandles( pSystem, collected, 2u ) );
        EXPECT_EQ( 16u, collected[ 0 ] );
        EXPECT_EQ( 13u, collected[ 1 ] );

        UserSystem::destroy( &allocator, pSystem );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( UserSystem, RemovingAnUnknownPlayerIsReported )
    {
        test::RecordingAllocator allocator;
        UserSystem* pSystem = UserSystem::create( &allocator, "ada" );
        ASSERT_NE( nullptr, pSystem );
        test::TraceRecorder recorder;
        // Handle 0 is rejected before any lookup, so only the not-valid line appears; 9 (slot 1,
        // generation 2) is looked up, traces not found, then also logs not valid.
        UserSystem::removePlayer( pSystem, 0u );
        UserSystem::removePlayer( pSystem, 9u );
        // The whole recorded list is compared, so the number and order of lines matter as well as
        // their text.
        std::vector< std::string > lines;
        for( const test::TraceRecorder::Text& text : recorder.texts )
        {
            lines.push_back( text.text );
        }
        const std::vector< std::string > expected = {
            "[user] Unable to remove player with handle 0, because it is not valid.\n",
            "[user] Player with handle 9 not found.\n",
            "[user] Unable to remove player with handle 9, because it is not valid.\n",
        };
        EXPECT_EQ( expected, lines );
        UserSystem::destroy( &allocator, pSystem );
    }

    TEST( UserSystem, PlayersAreNamedAfterTheUserWithTheLowestFreeIndex )
    {
        test::RecordingAllocator allocator;
        UserSystem* pSystem = UserSystem::create( &allocator, "ada" );
        ASSERT_NE( nullptr, pSystem );
        // Each player takes the user name with the lowest free index: index 0 uses the name bare,
        // index 1 appends "-1".
        const PlayerHandle first = UserSystem::addLocalPlayer( pSystem ).value;
        const PlayerHandle second = UserSystem::addLocalPlayer( pSystem ).value;
        EXPECT_STREQ( "ada", UserSystem::getUserInfo( pSystem, first ).value.name );
        const Result< UserInfo > info = UserSystem::getUserInfo( pSystem, second );
        EXPECT_EQ( ErrorId_Ok, info.error );
        EXPECT_EQ( second, info.value.handle );
        EXPECT_EQ( UserState_LoggedIn, info.value.state );
        EXPECT_STREQ( "ada-1", info.value.name );
        // 12 is slot 0 generation 3, a handle never handed out (slot 0 holds 8 and slot 1 holds
        // 13), so the lookup fails.
        EXPECT_EQ( ErrorId_NotFound, UserSystem::getUserInfo( pSystem, 12u ).error );

        // Removing the first player frees index 0, so the next player is named "ada" again rather
        // than "ada-2".
        UserSystem::removePlayer( pSystem, first );
        const PlayerHandle third = UserSystem::addLocalPlayer( pSystem ).value;
        EXPECT_STREQ( "ada", UserSystem::getUserInfo( pSystem, third ).value.name ) << "index 0 is free again";

        // The display name is the name followed by the formatted handle in parentheses: 13 prints
        // as 1(2), giving "ada-1(1(2))".
        char text[ 32 ];
        EXPECT_TRUE( UserSystem::getUserDisplayName( pSystem, second, text, sizeof( text ) ) );
        EXPECT_STREQ( "ada-1(1(2))", text );
        // An empty name switches the display name to the "User <handle>" form.
        UserSystem::setUserName( pSystem, second, "" );
        EXPECT_TRUE( UserSystem::getUserDisplayName( pSystem, second, text, sizeof( text ) ) );
        EXPECT_STREQ( "User 1(2)", text );
        // "User 1(2)" needs 9 bytes plus the terminator, more than the 5 offered, so the call
        // answers false.
        EXPECT_FALSE( UserSystem::getUserDisplayName( pSystem, second, text, 5u ) ) << "does not fit";
        EXPECT_FALSE( UserSystem::getUserDisplayName( pSystem, first, text, sizeof( text ) ) ) << "removed";
        {
            test::TraceRecorder recorder;
            // setUserName on a removed handle stores nothing and traces that the user is not
            // found, with the raw handle 8.
            UserSystem::setUserName( pSystem, first, "gone" );
            EXPECT_TRUE( recorder.contains( "[user] User with handle 8 not found.\n" ) );
        }
        UserSystem::destroy( &allocator, pSystem );
    }

    TEST( UserSystem, TheUserNameIsCutWithoutSplittingACharacter )
    {
        test::RecordingAllocator allocator;
        // 254 ASCII bytes and a two-byte character do not fit 255 bytes: the character goes whole.
        const std::string name = std::string( 254u, 'a' ) + "\xc3\xa9";
        UserSystem* pSystem = UserSystem::create( &allocator, name.c_str() );
        ASSERT_NE( nullptr, pSystem );
        const PlayerHandle handle = UserSystem::addLocalPlayer( pSystem ).value;
        // The stored name stops at 254 bytes, one short of the 255-byte limit, rather than ending
        // on a lone lead byte.
        EXPECT_EQ( std::string( 254u, 'a' ), UserSystem::getUserInfo( pSystem, handle ).value.name );
        UserSystem::destroy( &allocator, pSystem );
    }

    TEST( UserSystem, HandlesAndIdsPrintAsSlotAndGeneration )
    {
        char text[ 32 ];
        // Each value prints as index(generation - 1): 8 is 0(1), 13 is 1(2), and id 515 is pool
        // index 3 with generation 2 in bits 8 and up, so 3(1). The wrapper types select the custom
        // formatters, so no plain number appears under %u.
        formatStringToBuffer( text, sizeof( text ), "%u %u %u", FormattedPlayerHandle{ 8u },
                              FormattedPlayerHandle{ 13u }, FormattedPlayerInteractionId{ 512u + 3u } );
        EXPECT_STREQ( "0(1) 1(2) 3(1)", text );
    }

    TEST( UserSystem, CreationFailsWhenItsMemoryIsNotThere )
    {
        // Each count makes a different request fail during creation; whichever fails, creation
        // answers null and every block it had taken is freed again. The platform-state message
        // appears only for count 1.
        for( int64_t failAfter : { 0, 1, 3 } )
        {
            SCOPED_TRACE( failAfter );
            test::RecordingAllocator allocator;
            allocator.failAfter = failAfter;
            test::TraceRecorder recorder;
            EXPECT_EQ( nullptr, UserSystem::create( &allocator, "ada" ) );
            EXPECT_EQ( 0u, allocator.getLiveCount() );
            EXPECT_EQ( failAfter == 1, recorder.contains( "[user] Can't create UserSystemPlatformState. Error: out of "
                                                          "memory\n" ) );
        }
    }

    TEST( UserSystem, WithoutAnInteractionPoolEveryRequestFails )
    {
        // The pool's block is the third request.
        class FailThird : public test::RecordingAllocator
        {
          public:
            // Passes every request to the recording allocator except the third, which answers
            // null.
            void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override
            {
                return ++count == 3 ? nullptr : test::RecordingAllocator::allocate( size, alignment, flags, pName );
            }
            int count = 0;
        } allocator;
        UserSystem* pSystem = nullptr;
        {
            test::TraceRecorder recorder;
            pSystem = UserSystem::create( &allocator, "ada" );
        }
        // Creation still succeeds without the pool's block; the shortage shows only when an
        // interaction is requested.
        ASSERT_NE( nullptr, pSystem );
        test::TraceRecorder recorder;
        EXPECT_EQ( 0u, UserSystem::createPlayerInteraction( pSystem, makeRequest( 0u ) ) );
        EXPECT_TRUE(
            recorder.contains( "[user] Could not allocate new player interaction. please try again later.\n" ) );
        UserSystem::destroy( &allocator, pSystem );
    }

    TEST( UserSystem, TheTwentyFifthInteractionFails )
    {
        ListenedSystem system;
        std::vector< PlayerInteractionId > ids;
        // Fills all 24 pool entries without taking any result, so none is released.
        for( uint32_t index = 0u; index < UserSystemInteractionCapacity; ++index )
        {
            ids.push_back( UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) ) );
            EXPECT_NE( 0u, ids.back() );
        }
        // Ids are generation * 256 + pool index: 512 is index 0 generation 2 and 769 is index 1
        // generation 3, so generations count across the pool rather than per entry.
        EXPECT_EQ( 512u, ids[ 0 ] ) << "index 0, generation 2";
        EXPECT_EQ( 769u, ids[ 1 ] ) << "index 1, generation 3";
        test::TraceRecorder recorder;
        // The 25th request gets 0, the id that means no interaction, and traces the shortage.
        EXPECT_EQ( 0u, UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) ) );
        EXPECT_TRUE(
            recorder.contains( "[user] Could not allocate new player interaction. please try again later.\n" ) );
    }

    TEST( UserSystem, WithoutListenersAnUpdateCancelsWhatIsPending )
    {
        test::RecordingAllocator allocator;
        UserSystem* pSystem = UserSystem::create( &allocator, "ada" );
        ASSERT_NE( nullptr, pSystem );
        const PlayerInteractionId id = UserSystem::createPlayerInteraction( pSystem, makeRequest( 0u ) );
        ASSERT_NE( 0u, id );
        PlayerInteractionAnswer answer = { ErrorId_Ok, PlayerInteractionResult_Retry };
        // Before any update the interaction is pending, so taking it answers TimeOut and keeps it.
        EXPECT_EQ( ErrorId_TimeOut, UserSystem::takePlayerInteractionResult( pSystem, id, &answer ) );

        // No listener is registered, so this update cancels the pending interaction.
        UserSystem::update( pSystem, BackBufferSize{}, 0.0f, SafeMargins{} );
        // A canceled interaction leaves the caller's answer untouched (still Retry) and is
        // released by this take, so its id is invalid afterwards.
        EXPECT_EQ( ErrorId_Canceled, UserSystem::takePlayerInteractionResult( pSystem, id, &answer ) );
        EXPECT_EQ( PlayerInteractionResult_Retry, answer.result ) << "no answer is handed out";
        EXPECT_FALSE( UserSystem::isPlayerInteractionValid( pSystem, id ) );
        test::TraceRecorder recorder;
        // A second take finds nothing: NotFound, with a trace naming the raw id 512.
        EXPECT_EQ( ErrorId_NotFound, UserSystem::takePlayerInteractionResult( pSystem, id, &answer ) );
        EXPECT_TRUE( recorder.contains( "[user] Try to access an invalid player interaction with id: 512\n" ) );
        UserSystem::destroy( &allocator, pSystem );
    }

    TEST( UserSystem, AnAnswerIsStoredOnceAndTakenOnce )
    {
        ListenedSystem system;
        const PlayerInteractionId id = UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) );
        // The first stored answer wins; the later Cancel is ignored with a trace, and once an
        // answer is there progress can no longer be set (InvalidState).
        UserSystem::storePlayerInteractionResult(
            system.pSystem, id, PlayerInteractionAnswer{ ErrorId_Ok, PlayerInteractionResult_Retry } );
        {
            test::TraceRecorder recorder;
            UserSystem::storePlayerInteractionResult(
                system.pSystem, id, PlayerInteractionAnswer{ ErrorId_Ok, PlayerInteractionResult_Cancel } );
            EXPECT_TRUE( recorder.contains( "[user] Ignoring redundant user interaction result!\n" ) );
            EXPECT_EQ( ErrorId_InvalidState, UserSystem::setPlayerInteractionProgress( system.pSystem, id, 0.5f ) );
        }
        PlayerInteractionAnswer answer = {};
        // Taking hands out the first answer, Retry, with error 0, and releases the interaction.
        EXPECT_EQ( ErrorId_Ok, UserSystem::takePlayerInteractionResult( system.pSystem, id, &answer ) );
        EXPECT_EQ( ErrorId_Ok, answer.error );
        EXPECT_EQ( PlayerInteractionResult_Retry, answer.result );

        test::TraceRecorder recorder;
        // Storing into a released id is traced as not found with the raw id.
        UserSystem::storePlayerInteractionResult( system.pSystem, id, answer );
        EXPECT_TRUE( recorder.contains( "[user] Interaction not found to store result! Handle: 512\n" ) );
    }

    TEST( UserSystem, CancelingAnswersCanceledWithoutAResult )
    {
        ListenedSystem system;
        const PlayerInteractionId pending = UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) );
        const PlayerInteractionId answered = UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) );
        UserSystem::storePlayerInteractionResult( system.pSystem, answered,
                                                  PlayerInteractionAnswer{ ErrorId_Ok, PlayerInteractionResult_Ok } );
        // Cancel works both on a pending interaction and on one that already holds an answer;
        // either way taking yields Canceled and writes no answer, so answer keeps its Retry.
        EXPECT_EQ( ErrorId_Ok, UserSystem::cancelPlayerInteraction( system.pSystem, pending ) );
        EXPECT_EQ( ErrorId_Ok, UserSystem::cancelPlayerInteraction( system.pSystem, answered ) );
        PlayerInteractionAnswer answer = { ErrorId_Ok, PlayerInteractionResult_Retry };
        EXPECT_EQ( ErrorId_Canceled, UserSystem::takePlayerInteractionResult( system.pSystem, pending, &answer ) );
        EXPECT_EQ( ErrorId_Canceled, UserSystem::takePlayerInteractionResult( system.pSystem, answered, &answer ) )
            << "its answer is no longer handed out";
        EXPECT_EQ( PlayerInteractionResult_Retry, answer.result );
        test::TraceRecorder recorder;
        // Both ids were released by their takes, so a second cancel answers NotFound and traces
        // exactly once.
        EXPECT_EQ( ErrorId_NotFound, UserSystem::cancelPlayerInteraction( system.pSystem, pending ) );
        EXPECT_EQ( 1u, recorder.withPrefix( "[user] Try to access an invalid player interaction" ).size() );
    }

    TEST( UserSystem, ListenersReceiveTheEventsOfAnInteractionInOrder )
    {
        ListenedSystem system;
        const PlayerHandle player = UserSystem::addLocalPlayer( system.pSystem ).value;
        const PlayerInteractionId forUser = UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) );
        const PlayerInteractionId forPlayer =
            UserSystem::createPlayerInteraction( system.pSystem, makeRequest( player ) );
        const PlayerInteractionId secondForUser =
            UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) );
        // player + 4 is the same slot one generation on, a handle not in use, so the request is
        // refused with 0.
        EXPECT_EQ( 0u, UserSystem::createPlayerInteraction( system.pSystem, makeRequest( player + 4u ) ) )
            << "a player that is not there";
        // Creation only queues events; listeners see them when update drains the queue.
        EXPECT_TRUE( system.received().empty() ) << "events wait for the update";

        // Progress is stored at once and readable through getPlayerInteraction before any update.
        EXPECT_EQ( ErrorId_Ok, UserSystem::setPlayerInteractionProgress( system.pSystem, forUser, 0.25f ) );
        EXPECT_EQ( 0.25f, UserSystem::getPlayerInteraction( system.pSystem, forUser ).value.progress );
        UserSystem::storePlayerInteractionResult( system.pSystem, forUser,
                                                  PlayerInteractionAnswer{ ErrorId_Ok, PlayerInteractionResult_Ok } );
        system.update();

        const auto event = []( uint32_t kind, PlayerInteractionId id )
        { return std::to_string( kind ) + ":" + std::to_string( id ); };
        // Kinds are 0 Created, 1 BecameCurrent, 2 ProgressChanged, 3 Finished. forUser and
        // forPlayer become current at once, since the user and the player each had none current;
        // secondForUser waits and becomes current only after forUser's progress and finish. Eight
        // events fit the listener's 16.
        const std::vector< std::string > expected = {
            event( 0u, forUser ),       event( 1u, forUser ), event( 0u, forPlayer ), event( 1u, forPlayer ),
            event( 0u, secondForUser ), event( 2u, forUser ), event( 3u, forUser ),   event( 1u, secondForUser ),
        };
        EXPECT_EQ( expected, system.received() );

        // getPlayerInteraction hands back the request's fields unchanged, along with the player it
        // names.
        const Result< PlayerInteractionInfo > info = UserSystem::getPlayerInteraction( system.pSystem, forPlayer );
        EXPECT_EQ( ErrorId_Ok, info.error );
        EXPECT_EQ( player, info.value.playerHandle );
        EXPECT_EQ( PlayerInteractionType_WriteError, info.value.type );
        EXPECT_EQ( 1u, info.value.parameter0 );
        EXPECT_EQ( 2u, info.value.parameter1 );
        // 0x21 is Retry (bit 0) and Cancel (bit 5) from makeRequest.
        EXPECT_EQ( 0x21u, info.value.allowedResults );
        // Id 0 never names an interaction.
        EXPECT_EQ( ErrorId_NotFound, UserSystem::getPlayerInteraction( system.pSystem, 0u ).error );
    }

    TEST( UserSystem, RemovingAPlayerCancelsItsInteractions )
    {
        ListenedSystem system;
        const PlayerHandle player = UserSystem::addLocalPlayer( system.pSystem ).value;
        const PlayerInteractionId forPlayer =
            UserSystem::createPlayerInteraction( system.pSystem, makeRequest( player ) );
        const PlayerInteractionId forUser = UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) );
        // Removing the player cancels the interaction addressed to it, while the user's
        // interaction stays pending and still answers TimeOut.
        UserSystem::removePlayer( system.pSystem, player );
        PlayerInteractionAnswer answer = {};
        EXPECT_EQ( ErrorId_Canceled, UserSystem::takePlayerInteractionResult( system.pSystem, forPlayer, &answer ) );
        EXPECT_EQ( ErrorId_TimeOut, UserSystem::takePlayerInteractionResult( system.pSystem, forUser, &answer ) );
    }

    TEST( UserSystem, TheEventRingDropsWhatDoesNotFit )
    {
        ListenedSystem system;
        test::TraceRecorder recorder;
        // Each interaction queues two events (created, and finished when answered).
        for( uint32_t index = 0u; index < UserSystemEventCapacity / 2u + 1u; ++index )
        {
            // 65 rounds queue 130 events against a 128-entry queue, so the last ones are dropped
            // with the trace; each take releases its interaction, so the pool of 24 never runs
            // out.
            const PlayerInteractionId id = UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) );
            UserSystem::storePlayerInteractionResult(
                system.pSystem, id, PlayerInteractionAnswer{ ErrorId_Ok, PlayerInteractionResult_Ok } );
            PlayerInteractionAnswer answer = {};
            EXPECT_EQ( ErrorId_Ok, UserSystem::takePlayerInteractionResult( system.pSystem, id, &answer ) );
        }
        EXPECT_FALSE( recorder.withPrefix( "[user] user interaction events full - shouldn't happen\n" ).empty() );
        // One update delivers all 128 queued events; writeCounter counts each of them although the
        // 16-entry ring keeps only the latest 16.
        system.update();
        EXPECT_EQ( UserSystemEventCapacity, system.listener.writeCounter );
    }

    TEST( UserSystem, ListenersKeepTheirOrderWhenOneLeaves )
    {
        ListenedSystem system;
        // Zero-initialized, so every writeCounter starts at 0.
        UserInteractionListener listeners[ UserSystemListenerCapacity ] = {};
        PlayerInteractionEvent events[ UserSystemListenerCapacity ][ 4 ] = {};
        for( uint32_t index = 0u; index < UserSystemListenerCapacity; ++index )
        {
            listeners[ index ].mutex.create( "Listener" );
            listeners[ index ].pEvents = events[ index ];
            listeners[ index ].capacity = 4u;
            // The system holds one already.
            if( index + 1u < UserSystemListenerCapacity )
            {
                EXPECT_EQ( ErrorId_Ok, UserSystem::addUserInteractionListener( system.pSystem, &listeners[ index ] ) );
            }
        }
        // The array is full at 64 (ListenedSystem's plus 63), so listeners[63] is refused with
        // OutOfMemory.
        EXPECT_EQ( ErrorId_OutOfMemory, UserSystem::addUserInteractionListener( system.pSystem, &listeners[ 63 ] ) );
        // After removing listeners[0], entry 1 holds listeners[1]: the later entries move down one
        // place in order instead of the last one filling the gap.
        UserSystem::removeUserInteractionListener( system.pSystem, &listeners[ 0 ] );
        EXPECT_EQ( &listeners[ 1 ], system.pSystem->pListeners[ 1 ] );
        EXPECT_EQ( ErrorId_Ok, UserSystem::addUserInteractionListener( system.pSystem, &listeners[ 63 ] ) );

        // Only registered listeners get events: the removed listeners[0] gets none, and
        // listeners[1] gets the two events of a newly current user interaction.
        UserSystem::createPlayerInteraction( system.pSystem, makeRequest( 0u ) );
        system.update();
        EXPECT_EQ( 0u, listeners[ 0 ].writeCounter );
        EXPECT_EQ( 2u, listeners[ 1 ].writeCounter );
        for( UserInteractionListener& listener : listeners )
        {
            listener.mutex.destroy();
        }
    }

    TEST( UserSystem, OnePlayerGetsTheWholeScreen )
    {
        test::RecordingAllocator allocator;
        UserSystem* pSystem = UserSystem::create( &allocator, "ada" );
        ASSERT_NE( nullptr, pSystem );
        const PlayerHandle player = UserSystem::addLocalPlayer( pSystem ).value;
        // With one player the viewport is the whole 1920x1080 buffer, carrying all four margins
        // unchanged.
        UserSystem::update( pSystem, FullHd, FullHdRatio, Margins );
        const SplitScreenViewport* pViewport = UserSystem::getSplitScreenViewport( pSystem, player );
        ASSERT_NE( nullptr, pViewport );
        EXPECT_EQ( 0u, pViewport->x );
        EXPECT_EQ( 0u, pViewport->y );
        EXPECT_EQ( 1920u, pViewport->width );
        EXPECT_EQ( 1080u, pViewport->height );
        EXPECT_EQ( 40u, pViewport->safeMarginBottom );
        EXPECT_FLOAT_EQ( 1.0f, pViewport->pixelAspectRatio );
        // Handle 0 gives the screen viewport, which carries the back-buffer size and the margins
        // as passed to update.
        const SplitScreenViewport* pScreen = UserSystem::getSplitScreenViewport( pSystem, 0u );
        EXPECT_EQ( 1920u, pScreen->backBufferWidth );
        EXPECT_EQ( 10u, pScreen->safeMarginLeft );
        // player + 4 names slot 0 one generation later, which has no viewport, so the lookup
        // answers null.
        EXPECT_EQ( nullptr, UserSystem::getSplitScreenViewport( pSystem, player + 4u ) );

        const LocalPlayers players = UserSystem::getLocalPlayers( pSystem );
        EXPECT_EQ( 1u, players.count );
        EXPECT_EQ( player, players.handles[ 0 ] );
        // A lone player gets layout 0.
        EXPECT_EQ( 0u, players.layouts[ 0 ] );
        UserSystem::destroy( &allocator, pSystem );
    }

    TEST( UserSystem, TwoPlayersShareTheScreenByMode )
    {
        struct Case
        {
            uint32_t mode;
            uint32_t layouts[ 2 ];
            SplitScreenViewport first;
            SplitScreenViewport second;
        };
        // Mode 1 stacks the players in layouts 3 and 4, each 1920x540; the upper one drops its
        // bottom margin and the lower one its top. Mode 0 puts them side by side in layouts 1 and
        // 2, each 960x1080, dropping the inner right and left margins. Every viewport keeps the
        // full back-buffer size and a pixel aspect ratio of 1.
        const Case cases[] = {
            { 1u,
              { 3u, 4u },
              { 0u, 0u, 1920u, 540u, 1920u, 1080u, 10u, 20u, 30u, 0u, 1.0f },
              { 0u, 540u, 1920u, 540u, 1920u, 1080u, 10u, 0u, 30u, 40u, 1.0f } },
            { 0u,
              { 1u, 2u },
              { 0u, 0u, 960u, 1080u, 1920u, 1080u, 10u, 20u, 0u, 40u, 1.0f },
              { 960u, 0u, 960u, 1080u, 1920u, 1080u, 0u, 20u, 30u, 40u, 1.0f } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.mode );
            test::RecordingAllocator allocator;
            UserSystem* pSystem = UserSystem::create( &allocator, "ada" );
            ASSERT_NE( nullptr, pSystem );
            // The mode is set before the players are added, so their layouts are chosen under it
            // from the start.
            UserSystem::setSplitScreenMode( pSystem, entry.mode );
            EXPECT_EQ( entry.mode, UserSystem::getSplitScreenMode( pSystem ) );
            const PlayerHandle first = UserSystem::addLocalPlayer( pSystem ).value;
            const PlayerHandle second = UserSystem::addLocalPlayer( pSystem ).value;
            UserSystem::update( pSystem, FullHd, FullHdRatio, Margins );

            const LocalPlayers players = UserSystem::getLocalPlayers( pSystem );
            EXPECT_EQ( entry.layouts[ 0 ], players.layouts[ 0 ] );
            EXPECT_EQ( entry.layouts[ 1 ], players.layouts[ 1 ] );
            const std::pair< PlayerHandle, const SplitScreenViewport* > expected[] = { { first, &entry.first },
                                                                                       { second, &entry.second } };
            for( const auto& [ handle, pExpected ] : expected )
            {
                const SplitScreenViewport* pViewport = UserSystem::getSplitScreenViewport( pSystem, handle );
                ASSERT_NE( nullptr, pViewport );
                // memcmp compares the whole struct including the float, so values must match bit
                // for bit; all eleven fields are four bytes wide, leaving no padding to differ.
                EXPECT_EQ( 0, memcmp( pExpected, pViewport, sizeof( SplitScreenViewport ) ) )
                    << pViewport->x << " " << pViewport->y << " " << pViewport->width << " " << pViewport->height
                    << " margins " << pViewport->safeMarginLeft << " " << pViewport->safeMarginTop << " "
                    << pViewport->safeMarginRight << " " << pViewport->safeMarginBottom;
            }
            UserSystem::destroy( &allocator, pSystem );
        }
    }

    TEST( UserSystem, TheLayoutChangesOnlyWhenSomethingChanged )
    {
        test::RecordingAllocator allocator;
        UserSystem* pSystem = UserSystem::create( &allocator, "ada" );
        ASSERT_NE( nullptr, pSystem );
        test::TraceRecorder recorder;
        // The first update lays out a new system once, even with no player and zero sizes.
        UserSystem::update( pSystem, BackBufferSize{}, 0.0f, SafeMargins{} );
        EXPECT_EQ( 1u, UserSystem::getSplitScreenChangeCounter( pSystem ) ) << "a new system lays out once";
        // Sizes below 3 are raised to 2, so {1, 2} lays out the same as {0, 0} and the counter
        // stays at 1.
        UserSystem::update( pSystem, BackBufferSize{ 1u, 2u }, 0.0f, SafeMargins{} );
        EXPECT_EQ( 1u, UserSystem::getSplitScreenChangeCounter( pSystem ) ) << "sizes below 3 count as 2";
        const SplitScreenViewport* pScreen = UserSystem::getSplitScreenViewport( pSystem, 0u );
        EXPECT_EQ( 2u, pScreen->width );
        EXPECT_EQ( 2u, pScreen->height );

        // Adding a player lays out again at once with the last update's values, without waiting
        // for the next update.
        UserSystem::addLocalPlayer( pSystem );
        EXPECT_EQ( 2u, UserSystem::getSplitScreenChangeCounter( pSystem ) );
        UserSystem::update( pSystem, BackBufferSize{}, 0.0f, SafeMargins{} );
        EXPECT_EQ( 2u, UserSystem::getSplitScreenChangeCounter( pSystem ) );
        // Setting mode 1 leaves the counter alone, so a new system already runs in mode 1;
        // switching to 0 counts as a change even with one player.
        UserSystem::setSplitScreenMode( pSystem, 1u );
        UserSystem::update( pSystem, BackBufferSize{}, 0.0f, SafeMargins{} );
        EXPECT_EQ( 2u, UserSystem::getSplitScreenChangeCounter( pSystem ) ) << "the mode did not change";
        UserSystem::setSplitScreenMode( pSystem, 0u );
        UserSystem::update( pSystem, BackBufferSize{}, 0.0f, SafeMargins{} );
        EXPECT_EQ( 3u, UserSystem::getSplitScreenChangeCounter( pSystem ) );
        // A single margin changing by one pixel is enough for a new layout.
        UserSystem::update( pSystem, BackBufferSize{}, 0.0f, SafeMargins{ 0u, 0u, 0u, 1u } );
        EXPECT_EQ( 4u, UserSystem::getSplitScreenChangeCounter( pSystem ) );
        // Each of the four changes is traced once and every trace is at verbose level; with the
        // zero display ratio passed here, both ratios in the back-buffer message print as 0.00.
        EXPECT_EQ( 4u, recorder.withPrefix( "[user] Split Screen Configuration has changed!\n" ).size() );
        EXPECT_TRUE( recorder.contains(
            "split backBuffer layout has changed! backBufferAspectRatio=0.00 backBufferPixelAspectRatio=0.00\n" ) );
        for( const test::TraceRecorder::Text& text : recorder.texts )
        {
            EXPECT_EQ( TraceLevel_Verbose, text.level ) << text.text;
        }
        UserSystem::destroy( &allocator, pSystem );
    }

    TEST( UserSystem, NamesByValue )
    {
        // Each lookup answers null outside its table: state 4, the type count, and Result None,
        // which has no name.
        EXPECT_STREQ( "LoggedIn", getUserStateName( UserState_LoggedIn ) );
        EXPECT_STREQ( "LoggedOut", getUserStateName( UserState_LoggedOut ) );
        EXPECT_EQ( nullptr, getUserStateName( UserState( 4 ) ) );
        EXPECT_STREQ( "WaitingForProcess", getPlayerInteractionTypeName( PlayerInteractionType_WaitingForProcess ) );
        EXPECT_STREQ( "JoinGameFailed_Full",
                      getPlayerInteractionTypeName( PlayerInteractionType_JoinGameFailed_Full ) );
        EXPECT_STREQ( "WriteError", getPlayerInteractionTypeName( PlayerInteractionType_WriteError ) );
        EXPECT_EQ( nullptr, getPlayerInteractionTypeName( PlayerInteractionType_Count ) );
        EXPECT_STREQ( "Retry", getPlayerInteractionResultName( PlayerInteractionResult_Retry ) );
        EXPECT_STREQ( "Ok", getPlayerInteractionResultName( PlayerInteractionResult_Ok ) );
        EXPECT_EQ( nullptr, getPlayerInteractionResultName( PlayerInteractionResult_None ) );
    }
}
