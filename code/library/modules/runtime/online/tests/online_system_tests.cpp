/*
 * Tests the online facade with the stub provider over a real user system and a recording
 * allocator. The cases cover creation and its traces, users following the user system through
 * sign-in and games, the constant answers, game search, packet pool paging and reuse, failed
 * creation, unsupported services and the enumeration names. The fixture creates the user system
 * before the facade and destroys them in the reverse order, because the stub reads players from
 * the user system.
 */
#include "online/sources/global/online_system.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        class OnlineSystemTest : public testing::Test
        {
          protected:
            void SetUp() override
            {
                pUsers = UserSystem::create( &allocator, "ada" );
                ASSERT_NE( pUsers, nullptr );
                pSystem = OnlineSystem::create( &allocator, OnlineSystemParameters{ OnlineService_Invalid, pUsers } );
                ASSERT_NE( pSystem, nullptr );
            }

            void TearDown() override
            {
                OnlineSystem::destroy( pSystem );
                UserSystem::destroy( &allocator, pUsers );
            }

            PlayerHandle addPlayer()
            {
                // The facade sees a new player only after its next update.
                const Result< PlayerHandle > added = UserSystem::addLocalPlayer( pUsers );
                EXPECT_EQ( added.error, ErrorId_Ok );
                return added.value;
            }

            OnlineUserInfo info( UserHandle user, ErrorId expected = ErrorId_Ok )
            {
                OnlineUserInfo result{};
                // Each lookup also checks the expected error, so calling info doubles as an
                // assertion.
                EXPECT_EQ( pSystem->getUserInfo( &result, user ), expected );
                return result;
            }

            test::TraceRecorder recorder;
            test::RecordingAllocator allocator;
            UserSystem* pUsers = nullptr;
            OnlineSystem* pSystem = nullptr;
        };
    }

    TEST_F( OnlineSystemTest, StubAnnouncesItselfAndStartsInitialized )
    {
        EXPECT_TRUE( recorder.contains( "[online] Using online provider stub.\n" ) );
        // Each object is requested exactly once, under its own allocation name.
        EXPECT_EQ( allocator.countRequests( "new:OnlineSystem" ), 1u );
        EXPECT_EQ( allocator.countRequests( "new:OnlinePacketAllocator" ), 1u );
        EXPECT_EQ( allocator.countRequests( "new:OnlineProviderStub" ), 1u );
        EXPECT_EQ( pSystem->getSystemInfo().state, OnlineSystemState_Initialized );
        OnlineSessionPlayers players{};
        players.count = 77u;
        EXPECT_FALSE( pSystem->getSessionPlayers( &players ) );
        EXPECT_EQ( players.count, 77u ) << "untouched outside a game";
    }

    TEST_F( OnlineSystemTest, UsersFollowTheUserSystemAndTheirSignInAndGameStates )
    {
        const PlayerHandle first = addPlayer();
        const PlayerHandle second = addPlayer();
        info( first, ErrorId_NotFound );  // not seen before an update
        pSystem->update();
        EXPECT_EQ( info( first ).state, OnlineUserState_SignedOut );
        // A SignedOut user has no account id.
        EXPECT_EQ( info( first ).accountId.isValid, 0u );

        EXPECT_EQ( pSystem->signInUser( first ), ErrorId_Ok );
        const OnlineUserInfo signedIn = info( first );
        EXPECT_EQ( signedIn.state, OnlineUserState_SignedIn );
        EXPECT_EQ( signedIn.handle, first );
        char text[ 64 ];
        ASSERT_EQ( formatStringToBuffer( text, sizeof( text ), "%k", signedIn.accountId ).error, ErrorId_Ok );
        // The stub's account name is the handle written as decimal text.
        EXPECT_EQ( std::string( text ), std::to_string( first ) );
        // The second user is still SignedOut, so its id formats as "<invalid>".
        ASSERT_EQ( formatStringToBuffer( text, sizeof( text ), "%k", info( second ).accountId ).error, ErrorId_Ok );
        EXPECT_EQ( std::string( text ), "<invalid>" );

        // Both listed users enter; only those above SignedIn are session players, the first also as host.
        const UserHandle users[] = { first, second };
        EXPECT_EQ( pSystem->createGame( users, 2u ), ErrorId_Ok );
        EXPECT_EQ( pSystem->getSystemInfo().state, OnlineSystemState_InGame );
        pSystem->removeUserFromGame( second );
        EXPECT_EQ( info( second ).state, OnlineUserState_SignedIn );
        OnlineSessionPlayers players;
        // The 0xee fill shows which fields getSessionPlayers writes.
        memset( &players, 0xee, sizeof( players ) );
        ASSERT_TRUE( pSystem->getSessionPlayers( &players ) );
        EXPECT_EQ( players.count, 1u );
        EXPECT_EQ( players.host, first );
        EXPECT_EQ( players.users[ 0 ], first );
        // Slot 1 reads 0 after the fill, so the slot past the count is written as well.
        EXPECT_EQ( players.users[ 1 ], 0u );
        // Adding the user back makes it a session player again, giving a count of 2.
        pSystem->addUserToGame( second );
        ASSERT_TRUE( pSystem->getSessionPlayers( &players ) );
        EXPECT_EQ( players.count, 2u );

        pSystem->leaveGame();
        EXPECT_EQ( pSystem->getSystemInfo().state, OnlineSystemState_Initialized );
        // Leaving the game returns both users to SignedIn, not SignedOut.
        EXPECT_EQ( info( first ).state, OnlineUserState_SignedIn );
        EXPECT_EQ( info( second ).state, OnlineUserState_SignedIn );

        // A user who leaves the user system leaves the stub's records at the next update.
        UserSystem::removePlayer( pUsers, second );
        pSystem->update();
        info( second, ErrorId_NotFound );
        EXPECT_EQ( info( first ).state, OnlineUserState_SignedIn );
        // Handles whose slot bits name no record are not found.
        info( ( first & ~3u ) | 2u, ErrorId_NotFound );
        EXPECT_EQ( pSystem->signInUser( ( first & ~3u ) | 3u ), ErrorId_NotFound );
    }

    TEST_F( OnlineSystemTest, ConstantOperationsAnswerTheirConstants )
    {
        EXPECT_FALSE( pSystem->hasPendingInvite( 1u ) );
        EXPECT_EQ( pSystem->getPendingInvite( 1u, nullptr ), ErrorId_NotFound );
        EXPECT_EQ( pSystem->acceptInvite( 1u ), ErrorId_NotImplemented );
        OnlinePacket* pPacket = nullptr;
        // The stub has nothing to receive, so the call times out and the pointer stays null.
        EXPECT_EQ( pSystem->receivePacket( &pPacket ), ErrorId_TimeOut );
        EXPECT_EQ( pPacket, nullptr );
    }

    TEST_F( OnlineSystemTest, GameSearchNeedsASignedInUser )
    {
        // Unknown user: the failed poll frees the search and answers the user lookup's error.
        const Result< OnlineGameSearch* > unknown = OnlineGameSearch::start( pSystem, 12u, 1u, 0u );
        EXPECT_EQ( unknown.error, ErrorId_NotFound );
        EXPECT_EQ( unknown.value, nullptr );

        const PlayerHandle player = addPlayer();
        pSystem->update();
        const Result< OnlineGameSearch* > search = OnlineGameSearch::start( pSystem, player, 1u, 0u );
        ASSERT_EQ( search.error, ErrorId_Ok );
        ASSERT_NE( search.value, nullptr );
        EXPECT_EQ( info( player ).state, OnlineUserState_SignedIn ) << "starting a search signs the user in";
        // The stub never answers a search handle: results stay "time out".
        EXPECT_EQ( search.value->getResults( nullptr, 0u ), ErrorId_TimeOut );
        OnlineGameSearch::destroy( search.value );
    }

    TEST_F( OnlineSystemTest, PacketsComeFromPagesOfThirtyTwo )
    {
        OnlinePacketAllocator* pPool = pSystem->pPacketAllocator;
        // 2,049 is one byte past the 2,048-byte maximum payload, and the refusal is traced.
        EXPECT_EQ( pSystem->allocatePacket( 2049u ), nullptr );
        EXPECT_TRUE( recorder.contains(
            "[online] Could not allocate network packet, because requested size(2049) exceeds the maximum(2048)!\n" ) );

        std::vector< OnlinePacket* > packets;
        for( uint32_t i = 0u; i < 32u; ++i )
        {
            // The first packet takes the largest payload and the rest take small ones; together
            // the 32 still fill exactly one page, so a page holds 32 packets whatever their
            // payload sizes.
            packets.push_back( pSystem->allocatePacket( i == 0u ? 2048u : i ) );
            ASSERT_NE( packets.back(), nullptr );
        }
        EXPECT_EQ( pPool->pageCount, 1u );
        EXPECT_EQ( packets[ 0 ]->payloadSize, 2048u );
        EXPECT_EQ( packets[ 0 ]->peerIndex, OnlinePacket::NoPeer );
        // The payload lies in the same block as the packet, 24 bytes past its start.
        EXPECT_EQ( packets[ 0 ]->pPayload, reinterpret_cast< uint8_t* >( packets[ 0 ] ) + 24 );
        memset( packets[ 0 ]->pPayload, 0xab, 2048u );  // the whole payload is ours

        packets.push_back( pSystem->allocatePacket( 10u ) );
        EXPECT_EQ( pPool->pageCount, 2u ) << "the 33rd packet opens a second page";
        // usedCount counts packets handed out and not yet freed.
        EXPECT_EQ( pPool->usedCount, 33u );

        // A freed packet is handed out again before any new one.
        OnlinePacket* pFreed = packets[ 5 ];
        pSystem->freePacket( pFreed );
        // The freed packet is handed out next, ahead of the second page's unused packets.
        EXPECT_EQ( pSystem->allocatePacket( 1u ), pFreed );
        packets[ 5 ] = pFreed;
        // The provider frees packets into the same pool.
        pSystem->pProvider->freePacket( packets.back() );
        packets.pop_back();
        EXPECT_EQ( pPool->usedCount, 32u );
        for( OnlinePacket* pPacket : packets )
        {
            pSystem->freePacket( pPacket );
        }
        // With every packet freed, none is counted as in use.
        EXPECT_EQ( pPool->usedCount, 0u );
    }

    TEST( OnlineSystemCreation, FailuresAreTracedAndLeaveNothingBehind )
    {
        test::TraceRecorder recorder;
        test::RecordingAllocator allocator;
        // The system object, then the packet allocator fails.
        allocator.failAfter = 1;
        // Both attempts fail before the stub's initialize runs, so no user system is needed.
        EXPECT_EQ( OnlineSystem::create( &allocator, OnlineSystemParameters{ OnlineService_Invalid, nullptr } ), nullptr );
        EXPECT_TRUE( recorder.contains( "[online] Could not create OnlinePacketAllocator, because of out of memory.\n" ) );
        // The provider cannot be made.
        allocator.allocations.clear();
        allocator.failAfter = 2;
        EXPECT_EQ( OnlineSystem::create( &allocator, OnlineSystemParameters{ OnlineService_Invalid, nullptr } ), nullptr );
        EXPECT_TRUE( recorder.contains( "[online] Could not create online service provider!\n" ) );
        // Nothing from the failed second attempt stays allocated.
        EXPECT_EQ( allocator.getLiveCount(), 0u );
    }

    TEST( OnlineSystemCreation, ServicesWithoutAProviderEndTheProcess )
    {
        test::RecordingAllocator allocator;
        // Any service but Invalid ends the process with code 1 before anything is allocated.
        for( const int32_t service : { 0, 3, 4 } )
        {
            EXPECT_EXIT( OnlineSystem::create( &allocator, OnlineSystemParameters{ service, nullptr } ),
                         testing::ExitedWithCode( 1 ), "" );
        }
    }

    TEST( OnlineSystemCreation, OutOfMemoryForAPageIsTraced )
    {
        test::TraceRecorder recorder;
        test::RecordingAllocator allocator;
        OnlinePacketAllocator* pPool = OnlinePacketAllocator::create( &allocator );
        ASSERT_NE( pPool, nullptr );
        // refuse makes the allocator deny every request, so the pool cannot get a page.
        allocator.refuse = true;
        EXPECT_EQ( pPool->allocate( 1u ), nullptr );
        EXPECT_TRUE( recorder.contains( "[online] Could not allocate network packet, because packet pool is out of memory!\n" ) );
        allocator.refuse = false;
        OnlinePacketAllocator::destroy( pPool );
    }

    TEST( OnlineNames, EnumerationsShowTheirNames )
    {
        EXPECT_STREQ( getOnlineServiceName( -1 ), "Invalid" );
        EXPECT_STREQ( getOnlineServiceName( 3 ), "DevelopmentService" );
        // 5 is one past the last service, so it reads "Invalid".
        EXPECT_STREQ( getOnlineServiceName( 5 ), "Invalid" );
        EXPECT_STREQ( getOnlineSystemStateName( -1 ), "Invalid" );
        EXPECT_STREQ( getOnlineSystemStateName( 2 ), "InGame" );
        EXPECT_STREQ( getOnlineUserStateName( 0 ), "SignedOut" );
        EXPECT_STREQ( getOnlineUserStateName( 1 ), "SignedIn" );
        EXPECT_STREQ( getOnlineSessionVisibilityName( 1 ), "Private_FriendsAndInvites" );
        EXPECT_STREQ( getOnlineSessionVisibilityName( 2 ), "Private_InviteOnly" );

        OnlineAccountId full;
        memset( full.name, 'a', sizeof( full.name ) );  // 48 characters without a terminator
        full.isValid = 1u;
        char text[ 80 ];
        ASSERT_EQ( formatStringToBuffer( text, sizeof( text ), "%k", full ).error, ErrorId_Ok );
        // The formatter stops at the 48-byte capacity and prints all 48 characters.
        EXPECT_EQ( std::string( text ), std::string( 48u, 'a' ) );
    }
}
