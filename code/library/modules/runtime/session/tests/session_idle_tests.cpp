// A session without work sleeps until something is due by its clock or an event wakes it; with work it keeps its 5 ms
// cadence. The main thread rests between its frames until the session has a change for it.
#include "session_room.h"

#include "base/sources/global/timer.h"
#include "os/sources/global/event_notifier.h"

namespace quor
{
    using namespace test;

    namespace
    {
        // Whether the event was signalled, without waiting (and without keeping the signal).
        bool isSignalled( EventNotifier* pEvent )
        {
            return pEvent->wait( 0u ) == ErrorId_Ok;
        }

        // A remote player joined with a chat socket open, after ten updates for the join to settle.
        SessionSocket* joinWithChat( Room* pRoom, const LanPlayerId& player )
        {
            bool joined = false;
            captureOutput( [ & ] { joined = pRoom->join( 0u, player ); } );
            SessionSocket* pChat = joined ? pRoom->openChat( player ) : nullptr;
            for( int step = 0; step < 10 && pChat != nullptr; ++step )
            {
                pRoom->step();
            }
            return pChat;
        }
    }  // namespace

    TEST( SessionIdle, TheWaitFollowsWorkAndWhatIsDue )
    {
        Room room;
        Session* s = room.host.session();
        // Hosted, settled, nobody there: only the longest rest.
        room.step();
        EXPECT_EQ( session_internal::getIdleWait( s ), SessionIdleWaitNs );

        // A command not yet processed is work.
        Session::postUpdateGameParameters( room.host.system(), GameParameters{} );
        EXPECT_EQ( session_internal::getIdleWait( s ), 0u );
        room.step();

        // A remote machine: the next second's bandwidth report is due.
        SessionSocket* pChat = joinWithChat( &room, makePlayerId( 40000u, 1u ) );
        ASSERT_NE( pChat, nullptr );
        ASSERT_TRUE( room.inFlight().empty() );
        const uint64_t toNextSecond = 1000000000u - s->clock % 1000000000u;
        EXPECT_EQ( session_internal::getIdleWait( s ), toNextSecond );

        // A queued message is work; once sent its resend is due in 500 ms (or the second comes first).
        ASSERT_TRUE( sendBytes( room.host.system(), pChat, std::vector< uint8_t >( 8u, 1u ) ) );
        EXPECT_EQ( session_internal::getIdleWait( s ), 0u );
        room.lossy[ 0 ] = true;
        room.lossChance = 1.0;
        room.host.update( RoomStepNs );
        room.exchange();
        ASSERT_EQ( pChat->resendCount, 1u );
        const uint64_t resendIn = SessionResendIntervalNs;
        const uint64_t secondIn = 1000000000u - s->clock % 1000000000u;
        EXPECT_EQ( session_internal::getIdleWait( s ), resendIn < secondIn ? resendIn : secondIn );

        // An acknowledgement to send is work.
        s->machines[ 1 ].acknowledgeCount = 1u;
        s->machines[ 1 ].pAcknowledges[ 0 ] = 7u;
        EXPECT_EQ( session_internal::getIdleWait( s ), 0u );
        s->machines[ 1 ].acknowledgeCount = 0u;

        Session::destroyMessageSocket( room.host.system(), pChat );
        captureOutput( [ & ] { room.leave( 0u, nullptr ); } );
    }

    // A message that does not fit the rest of a packet waits held back for the next one; once it is sent its socket
    // counts nothing queued, so that the session can rest again. (A held-back message taken again used to stay in the
    // count, which then never came back to 0 and kept the session at its 5 ms cadence for good.)
    TEST( SessionIdle, AHeldBackMessageLeavesNothingQueuedOnceSent )
    {
        Room room;
        Session* s = room.host.session();
        SessionSocket* pChat = joinWithChat( &room, makePlayerId( 40000u, 1u ) );
        ASSERT_NE( pChat, nullptr );
        // Two messages of more than half a packet each, of bytes that do not compress: the second waits.
        uint32_t seed = 12345u;
        const auto noise = [ &seed ]( size_t size )
        {
            std::vector< uint8_t > bytes( size );
            for( uint8_t& byte : bytes )
            {
                seed = seed * 1664525u + 1013904223u;
                byte = uint8_t( seed >> 24 );
            }
            return bytes;
        };
        const uint32_t size = session_internal::getMaxMessageSize( s, pChat ) * 2u / 3u;
        ASSERT_GT( size, 0u );
        for( int round = 0; round < 3; ++round )
        {
            ASSERT_TRUE( sendBytes( room.host.system(), pChat, noise( size ) ) );
            ASSERT_TRUE( sendBytes( room.host.system(), pChat, noise( size ) ) );
            EXPECT_EQ( pChat->queuedCount.load(), 2u );
            for( int step = 0; step < 4; ++step )
            {
                room.step();
            }
            EXPECT_EQ( pChat->pHeldBack, nullptr ) << round;
            EXPECT_EQ( pChat->queuedCount.load(), 0u ) << round;
        }
        EXPECT_NE( session_internal::getIdleWait( s ), 0u );

        Session::destroyMessageSocket( room.host.system(), pChat );
        captureOutput( [ & ] { room.leave( 0u, nullptr ); } );
    }

    // What wakes a sleeping session and a resting main thread.
    TEST( SessionIdle, MessagesWakeASleepingSessionAndChangesWakeTheMainThread )
    {
        Room room;
        Session* s = room.host.session();
        const LanPlayerId player = makePlayerId( 40000u, 1u );
        captureOutput( [ & ] { ASSERT_TRUE( room.join( 0u, player ) ); } );
        ASSERT_NE( s->pMainEvent, nullptr );
        // The join changed the snapshot: the main thread was told.
        EXPECT_TRUE( isSignalled( s->pMainEvent ) );
        SessionSocket* pChat = room.openChat( player );
        ASSERT_NE( pChat, nullptr );
        room.step();
        isSignalled( s->pMainEvent );
        isSignalled( s->pEvent );

        // Traffic figures alone are no change for the main thread.
        for( int step = 0; step < 60; ++step )
        {
            room.step();
        }
        EXPECT_FALSE( isSignalled( s->pMainEvent ) );

        // A message queued while the session keeps its cadence costs no signal; while it sleeps, it wakes it.
        ASSERT_TRUE( sendBytes( room.host.system(), pChat, std::vector< uint8_t >( 8u, 1u ) ) );
        EXPECT_FALSE( isSignalled( s->pEvent ) );
        s->idleWaiting.store( 1u );
        ASSERT_TRUE( sendBytes( room.host.system(), pChat, std::vector< uint8_t >( 8u, 2u ) ) );
        EXPECT_TRUE( isSignalled( s->pEvent ) );
        s->idleWaiting.store( 0u );

        // The main thread's rest ends at the change.
        Session::destroyMessageSocket( room.host.system(), pChat );
        captureOutput( [ & ] { room.leave( 0u, nullptr ); } );
        EXPECT_TRUE( isSignalled( s->pMainEvent ) ) << "the player left";
        s->pMainEvent->signal();
        const uint64_t start = getTimeNs();
        Session::waitFromMainThread( room.host.system(), 60000000000u );
        EXPECT_LT( getTimeNs() - start, 30000000000u ) << "a signalled rest ends at once";
    }
}  // namespace quor
