/*
 * Tests the message sockets of a hosted session: registration, checks at creation, allocation
 * limits, message ids, delivery of received messages and the queue dump. HostedSession writes a
 * host's slots directly: the local machine in slot 0 and the remote one in slot 1, the local
 * player in slot 0 and the remote player in slot 2, plus a 1,200-byte packet budget. Each test
 * opens sockets through it and calls update() before using them, because a new socket only enters
 * the player's tables at the next update. Tests end by destroying sockets and updating again, then
 * checking that the message allocator has no used block left.
 */
#include "session_fixture.h"

#include <atomic>
#include <thread>

namespace quor
{
    using namespace test;

    namespace
    {
        // These are the handles HostedSession writes into the slots named at the right. Tests pass
        // them as handles and read the tables by slot index, so changing one means changing the
        // expected traces and table indices too.
        constexpr uint32_t LocalMachine = 8u;    // slot 0
        constexpr uint32_t RemoteMachine = 9u;   // slot 1
        constexpr uint32_t LocalPlayer = 4u;     // slot 0
        constexpr uint32_t RemotePlayer = 6u;    // slot 2
        using test::Login;
        using test::TextChat;

        // A host with its own machine and player and one remote machine with one player, as the join steps leave
        // them, and a LAN budget of 1,200 bytes per datagram.
        struct HostedSession : ManualSession
        {
            HostedSession()
            {
                // The state that the join steps would leave is written by hand here, field by
                // field, with no messages exchanged.
                Session* s = session();
                s->networkType = SessionNetworkType_LAN;
                s->role = SessionRole_Host;
                s->machines[ 0 ].handle = LocalMachine;
                s->machines[ 0 ].local = 1u;
                s->machines[ 1 ].handle = RemoteMachine;
                // The remote machine is reached through LAN peer 0.
                s->machines[ 1 ].peerIndex = 0u;
                s->machineCount = 2u;
                s->localMachineHandle = LocalMachine;
                s->hostMachineHandle = LocalMachine;
                s->players[ 0 ].handle = LocalPlayer;
                s->players[ 0 ].userHandle = 1u;
                s->players[ 0 ].machineHandle = LocalMachine;
                // The remote player sits in slot 2, not slot 1, so the tests expect target 2 and
                // channel ids built with 12 x 2.
                s->players[ 2 ].handle = RemotePlayer;
                s->players[ 2 ].machineHandle = RemoteMachine;
                s->playerCount = 2u;
                // This budget sets a remote socket's largest payload to 1146 bytes. Storing 0
                // instead makes allocation for a remote peer fail with InvalidState.
                s->packetBudget.store( 1200u );
                // One update runs with this state before any socket is opened.
                update();
            }

            // Only asks for a player socket. The tables are not touched until the next update, and
            // the result is nullptr when the handle is not found.
            SessionSocket* open( uint32_t playerHandle, uint32_t gameChannel )
            {
                MessageSocketParameters parameters{};
                parameters.kind = SessionSocketKind_Player;
                parameters.gameChannel = gameChannel;
                parameters.playerHandle = playerHandle;
                return Session::createMessageSocket( pSystem, parameters );
            }

            // Every message went back to the message memory.
            bool isMessageMemoryUnused()
            {
                // At most 64 blocks of the TLSF allocator are collected, starting at offset 0.
                TlsfBlockInfo blocks[ 64 ];
                const uint64_t count = session()->messageAllocator.collectBlocks( blocks, 64u, 0u );
                for( uint64_t index = 0u; index < count; ++index )
                {
                    if( blocks[ index ].used )
                    {
                        return false;
                    }
                }
                // A result of no collected blocks also counts as false, so an allocator that
                // reports nothing cannot pass as empty.
                return count != 0u;
            }
        };
    }

    TEST( SessionSockets, SocketsAreRegisteredAtTheNextUpdate )
    {
        HostedSession fixture;
        SessionSocket* pSocket = fixture.open( RemotePlayer, Login );
        ASSERT_NE( pSocket, nullptr );
        // Target 2 is the remote player's slot. The channel is 5 above the game channel, and the
        // size trace in the allocation test names Login as game channel 0.
        EXPECT_EQ( pSocket->target, 2u );
        EXPECT_EQ( pSocket->channel, 5u );
        // Creation alone leaves the tables empty; registration waits for update().
        EXPECT_EQ( fixture.session()->players[ 2 ].pSocketTables[ 0 ][ 5 ].pSending, nullptr );
        fixture.update();
        // Table 0 holds the sending side and table 1 the receiving side of the same channel, and
        // both point to the one socket.
        EXPECT_EQ( fixture.session()->players[ 2 ].pSocketTables[ 0 ][ 5 ].pSending, pSocket );
        EXPECT_EQ( fixture.session()->players[ 2 ].pSocketTables[ 1 ][ 5 ].pReceiving, pSocket );
        // The budget is the token bucket of machine slot 1, the machine that the remote player's
        // machineHandle names.
        EXPECT_EQ( pSocket->pBudget.load(), &fixture.session()->machines[ 1 ].tokenBucket );

        // A second socket for the same player and channel is refused at registration.
        SessionSocket* pSecond = fixture.open( RemotePlayer, Login );
        ASSERT_NE( pSecond, nullptr );
        const std::string output = captureOutput( [ & ] { fixture.update(); } );
        EXPECT_EQ( output, "[session] There is still an socket registered for channel 5. Socket will not be registered.\n" );
        // The first socket keeps the slot even though the second was created later.
        EXPECT_EQ( fixture.session()->players[ 2 ].pSocketTables[ 0 ][ 5 ].pSending, pSocket );
        // Both sockets are destroyed before the update. After that update the slot is empty and
        // the first socket's record reads Free.
        Session::destroyMessageSocket( fixture.pSystem, pSecond );
        Session::destroyMessageSocket( fixture.pSystem, pSocket );
        fixture.update();
        EXPECT_EQ( fixture.session()->players[ 2 ].pSocketTables[ 0 ][ 5 ].pSending, nullptr );
        EXPECT_EQ( pSocket->kind, SessionSocketKind_Free );
    }

    TEST( SessionSockets, CreationChecksTheSnapshot )
    {
        struct Case
        {
            const char* pName;
            uint32_t kind;
            uint32_t handle;
            const char* pTrace;
        };
        // Each trace echoes the handle. Handle 10 is RemotePlayer + 4 and 17 is RemoteMachine + 8,
        // and neither equals a held handle. Handle 29 = 8 x 3 + 5 is the case named after machine
        // slot 5, which HostedSession leaves empty.
        const Case cases[] = {
            { "unknown player", SessionSocketKind_Player, RemotePlayer + 4u,
              "[session] Player with handle 10 for message socket not found.\n" },
            { "machine slot 5", SessionSocketKind_Machine, 8u * 3u + 5u,
              "[session] Machine with handle 29 for message socket not found.\n" },
            { "unknown machine", SessionSocketKind_Machine, RemoteMachine + 8u,
              "[session] Machine with handle 17 for message socket not found.\n" },
        };
        HostedSession fixture;
        for( const Case& test : cases )
        {
            MessageSocketParameters parameters{};
            parameters.kind = test.kind;
            // Both handles get the case's value, so one parameter block serves either kind.
            parameters.playerHandle = test.handle;
            parameters.machineHandle = test.handle;
            // A non-null start value makes the check below prove that createMessageSocket wrote
            // nullptr, not that it left the pointer untouched.
            SessionSocket* pSocket = reinterpret_cast< SessionSocket* >( 1 );
            EXPECT_EQ( captureOutput( [ & ] { pSocket = Session::createMessageSocket( fixture.pSystem, parameters ); } ), test.pTrace )
                << test.pName;
            EXPECT_EQ( pSocket, nullptr ) << test.pName;
        }
        // Outside a game no socket is made.
        ManualSession idle;
        MessageSocketParameters parameters{};
        parameters.kind = SessionSocketKind_Player;
        parameters.playerHandle = RemotePlayer;
        EXPECT_EQ( captureOutput( [ & ] { EXPECT_EQ( Session::createMessageSocket( idle.pSystem, parameters ), nullptr ); } ),
                   "[session] Message sockets can just created when in game.\n" );
    }

    TEST( SessionSockets, AllocationFollowsTheBudgetAndTheLimits )
    {
        HostedSession fixture;
        SessionSocket* pRemote = fixture.open( RemotePlayer, Login );
        SessionSocket* pLocal = fixture.open( LocalPlayer, Login );
        fixture.update();

        // Size 0 asks for the largest message. For a remote peer that is 1146 payload bytes out of
        // the 1,200-byte budget.
        Result< MessageHandle > largest = Session::allocateMessage( fixture.pSystem, pRemote, 0u );
        ASSERT_TRUE( largest.isOk() );
        EXPECT_EQ( largest.value.payloadCapacity, 1146u );
        Session::freeSendMessage( fixture.pSystem, largest.value );

        Result< MessageHandle > tooLarge{};
        // One byte over the largest size is refused with InvalidArgument and names game channel 0.
        EXPECT_EQ( captureOutput( [ & ] { tooLarge = Session::allocateMessage( fixture.pSystem, pRemote, 1147u ); } ),
                   "[session] Requested message size(1147) exceeds the maximum message size(1146) for game channel 0\n" );
        EXPECT_EQ( tooLarge.error, ErrorId_InvalidArgument );
        // A null socket is also an invalid argument.
        EXPECT_EQ( Session::allocateMessage( fixture.pSystem, nullptr, 1u ).error, ErrorId_InvalidArgument );

        // A local player's socket may use the whole packet buffer.
        Result< MessageHandle > local = Session::allocateMessage( fixture.pSystem, pLocal, 0u );
        ASSERT_TRUE( local.isOk() );
        EXPECT_EQ( local.value.payloadCapacity, 12928u );
        Session::freeSendMessage( fixture.pSystem, local.value );

        // The token bucket of the remote machine: below the size answers 37 until it refills.
        fixture.session()->machines[ 1 ].tokenBucket.store( 99 );
        // 99 tokens are too few for a 100-byte request, and a negative bucket refuses even a
        // 1-byte one. Both are the temporary error, so the caller may retry.
        EXPECT_EQ( Session::allocateMessage( fixture.pSystem, pRemote, 100u ).error, ErrorId_TemporaryOutOfMemory );
        fixture.session()->machines[ 1 ].tokenBucket.store( -5000 );
        EXPECT_EQ( Session::allocateMessage( fixture.pSystem, pRemote, 1u ).error, ErrorId_TemporaryOutOfMemory );
        // With exactly 100 tokens the request fits. Sending at a used size of 60 takes 60 tokens,
        // leaving 40. The bucket is charged by the used size, not the 100 requested.
        fixture.session()->machines[ 1 ].tokenBucket.store( 100 );
        Result< MessageHandle > fits = Session::allocateMessage( fixture.pSystem, pRemote, 100u );
        ASSERT_TRUE( fits.isOk() );
        fits.value.usedSize = 60u;
        Session::sendMessage( fixture.pSystem, pRemote, fits.value );
        EXPECT_EQ( fixture.session()->machines[ 1 ].tokenBucket.load(), 40 );
        EXPECT_EQ( pRemote->queuedCount.load(), 1u );
        // The queued record shrinks to the used size.
        EXPECT_EQ( fits.value.pMessage->size, 60u );

        // Without a LAN budget nothing can be allocated for a remote peer.
        fixture.session()->packetBudget.store( 0u );
        Result< MessageHandle > none{};
        EXPECT_EQ( captureOutput( [ & ] { none = Session::allocateMessage( fixture.pSystem, pRemote, 0u ); } ),
                   "[session] failed to calculate max message size.\n" );
        EXPECT_EQ( none.error, ErrorId_InvalidState );

        // Destroying the socket frees what it still queues.
        EXPECT_FALSE( fixture.isMessageMemoryUnused() );
        Session::destroyMessageSocket( fixture.pSystem, pRemote );
        Session::destroyMessageSocket( fixture.pSystem, pLocal );
        // The update carries out the destruction; only after it is the queued message freed.
        fixture.update();
        EXPECT_TRUE( fixture.isMessageMemoryUnused() );
    }

    // A peer that takes its messages slower than the token bucket lets them be queued: every message is allocated
    // with the socket's whole capacity, as the game's producers do. Queued at their used size, far more of them fit;
    // and however many are queued, what arrives still finds memory.
    TEST( SessionSockets, QueuedMessagesKeepTheirUsedSizeAndLeaveMemoryForWhatArrives )
    {
        HostedSession fixture;
        SessionSocket* pRemote = fixture.open( RemotePlayer, Login );
        fixture.update();
        Session* s = fixture.session();
        // The baseline includes whatever the session already holds, so the checks below measure
        // only growth.
        const uint64_t before = s->messageBytesInUse;

        // A bucket this large never refuses, so only memory can stop the allocations.
        s->machines[ 1 ].tokenBucket.store( 1 << 30 );
        Result< MessageHandle > small = Session::allocateMessage( fixture.pSystem, pRemote, 0u );
        ASSERT_TRUE( small.isOk() );
        // Size 0 reserves the whole 1146-byte capacity up front.
        EXPECT_GE( s->messageBytesInUse - before, 1146u );
        small.value.usedSize = 20u;
        Session::sendMessage( fixture.pSystem, pRemote, small.value );
        // Once sent at a used size of 20, the growth drops below the record header plus 20 bytes
        // plus 64 more. The full-capacity reservation is given back at send.
        EXPECT_LT( s->messageBytesInUse - before, sizeof( SessionMessage ) + 20u + 64u );
        EXPECT_EQ( small.value.pMessage->size, 20u );

        // Queue whole-capacity messages until sending is refused: the refusal is the temporary one (the caller
        // retries), and it comes before the last quarter of the memory is taken.
        uint32_t queued = 1u;
        Result< MessageHandle > next{};
        for( ;; )
        {
            // Each message is allocated at full capacity and sent full, so the loop stops only
            // when allocation is refused.
            next = Session::allocateMessage( fixture.pSystem, pRemote, 0u );
            if( !next.isOk() )
            {
                break;
            }
            next.value.usedSize = next.value.payloadCapacity;
            Session::sendMessage( fixture.pSystem, pRemote, next.value );
            ++queued;
        }
        EXPECT_EQ( next.error, ErrorId_TemporaryOutOfMemory );
        EXPECT_GT( queued, 1000u );
        // The cap is three quarters of the allocator region. For a region of 1,000,000 bytes that
        // would be 750,000.
        EXPECT_LE( s->messageBytesInUse, s->messageAllocator.region.size / 4u * 3u );
        std::vector< SessionMessage* > arrived;
        for( uint32_t index = 0u; index < 1000u; ++index )
        {
            // Even with the send queue at its cap, 1,000 records of 1146 bytes still find memory.
            // They are freed right away so the end checks see only the queue.
            SessionMessage* pArrived = session_internal::allocateMessageRecord( s, 1146u, false );
            ASSERT_NE( pArrived, nullptr ) << index;
            arrived.push_back( pArrived );
        }
        for( SessionMessage* pArrived : arrived )
        {
            session_internal::freeMessageRecord( s, pArrived );
        }

        // The queue gone, its memory is back.
        Session::destroyMessageSocket( fixture.pSystem, pRemote );
        fixture.update();
        // Destroying the socket and updating brings the bytes in use back exactly to the baseline.
        EXPECT_EQ( s->messageBytesInUse, before );
        EXPECT_TRUE( fixture.isMessageMemoryUnused() );
    }

    // Producers on several threads race for the last bytes below the three-quarter limit: each test of the bytes in
    // use and its allocation are one step, so together they never take the memory past the limit.
    TEST( SessionSockets, ConcurrentProducersStayWithinTheSendableMemory )
    {
        HostedSession fixture;
        SessionSocket* pRemote = fixture.open( RemotePlayer, Login );
        fixture.update();
        Session* s = fixture.session();
        s->machines[ 1 ].tokenBucket.store( 1 << 30 );
        // This is the same limit that allocateMessage tests against, taken while the socket is
        // empty.
        const uint64_t limit = session_internal::getSendableMessageMemory( s );
        const uint64_t before = s->messageBytesInUse;
        constexpr uint32_t ThreadCount = 4u;
        std::vector< MessageHandle > held[ ThreadCount ];
        ErrorId last[ ThreadCount ] = {};
        std::atomic< uint32_t > ready{ 0u };
        std::vector< std::thread > threads;
        for( uint32_t thread = 0u; thread < ThreadCount; ++thread )
        {
            // The thread index is captured by value so each thread writes its own held and last
            // entries. Everything else is shared by reference.
            threads.emplace_back( [ &, thread ]() {
                // This is a spin barrier: no thread allocates until all four have arrived, so they
                // race for the last bytes.
                ready.fetch_add( 1u );
                while( ready.load() != ThreadCount )
                {
                }
                for( ;; )
                {
                    // Messages are allocated and held, never sent, so their full capacity stays
                    // taken until the end.
                    const Result< MessageHandle > next = Session::allocateMessage( fixture.pSystem, pRemote, 0u );
                    if( !next.isOk() )
                    {
                        // This is the error that stopped the thread; the checks expect every
                        // thread to stop on the temporary one.
                        last[ thread ] = next.error;
                        return;
                    }
                    held[ thread ].push_back( next.value );
                }
            } );
        }
        for( std::thread& thread : threads )
        {
            thread.join();
        }
        size_t count = 0u;
        for( uint32_t thread = 0u; thread < ThreadCount; ++thread )
        {
            EXPECT_EQ( last[ thread ], ErrorId_TemporaryOutOfMemory ) << thread;
            count += held[ thread ].size();
        }
        EXPECT_GT( count, 100u );
        EXPECT_LE( s->messageBytesInUse, limit );
        // Within one message of the limit: the refusals came at it, not early.
        const uint64_t recordBytes = sizeof( SessionMessage ) + session_internal::getMaxMessageSize( s, pRemote );
        // Two records of slack: with a limit of 10,000 and a record of 1,200 bytes, more than
        // 7,600 must be in use. That shows refusals came near the limit.
        EXPECT_GT( s->messageBytesInUse + 2u * recordBytes, limit );
        for( const std::vector< MessageHandle >& handles : held )
        {
            for( const MessageHandle& handle : handles )
            {
                // Handles that were never sent go back through freeSendMessage, and the bytes in
                // use return to the baseline.
                Session::freeSendMessage( fixture.pSystem, handle );
            }
        }
        EXPECT_EQ( s->messageBytesInUse, before );
        Session::destroyMessageSocket( fixture.pSystem, pRemote );
        fixture.update();
        EXPECT_TRUE( fixture.isMessageMemoryUnused() );
    }

    TEST( SessionSockets, MessageIdsFollowTheEffectiveFlags )
    {
        HostedSession fixture;
        SessionSocket* pRemote = fixture.open( RemotePlayer, TextChat );
        SessionSocket* pLocal = fixture.open( LocalPlayer, TextChat );
        SessionSocket* pPlain = fixture.open( RemotePlayer, Login );
        fixture.update();
        const Result< MessageHandle > remote = Session::allocateMessage( fixture.pSystem, pRemote, 10u );
        const Result< MessageHandle > second = Session::allocateMessage( fixture.pSystem, pRemote, 10u );
        const Result< MessageHandle > local = Session::allocateMessage( fixture.pSystem, pLocal, 10u );
        const Result< MessageHandle > plain = Session::allocateMessage( fixture.pSystem, pPlain, 10u );
        // Only the remote TextChat socket numbers its messages and keeps them. Ids count up by one
        // per allocation. The same channel toward the local player, and Login toward the remote
        // one, give id 0.
        EXPECT_NE( remote.value.messageId, 0u );
        EXPECT_EQ( second.value.messageId, remote.value.messageId + 1u );
        EXPECT_EQ( remote.value.pMessage->keep, 1u );
        EXPECT_EQ( local.value.messageId, 0u );
        EXPECT_EQ( local.value.pMessage->keep, 0u );
        EXPECT_EQ( plain.value.messageId, 0u );
        // The channel id carries the socket's target: 5 + game channel + 12 x player slot.
        EXPECT_EQ( remote.value.pMessage->channelId, 5u + TextChat + 12u * 2u );
        EXPECT_EQ( remote.value.gameChannel, TextChat );
        // All four handles were allocated but not sent, so each is freed directly.
        for( const auto* pHandle : { &remote, &second, &local, &plain } )
        {
            Session::freeSendMessage( fixture.pSystem, pHandle->value );
        }
        // The id counter skips 0 when it wraps.
        fixture.session()->messageIdCounter.store( 0xffffffffu );
        const Result< MessageHandle > last = Session::allocateMessage( fixture.pSystem, pRemote, 1u );
        const Result< MessageHandle > wrapped = Session::allocateMessage( fixture.pSystem, pRemote, 1u );
        // The counter hands out its stored value first, so 0xffffffff is used once. The next id is
        // 1, not 0.
        EXPECT_EQ( last.value.messageId, 0xffffffffu );
        EXPECT_EQ( wrapped.value.messageId, 1u );
        Session::freeSendMessage( fixture.pSystem, last.value );
        Session::freeSendMessage( fixture.pSystem, wrapped.value );
    }

    TEST( SessionSockets, ReceivedMessagesReachTheSocketOfTheirTarget )
    {
        HostedSession fixture;
        SessionSocket* pSocket = fixture.open( RemotePlayer, TextChat );
        fixture.update();
        Session* s = fixture.session();
        // An empty queue answers TimeOut rather than blocking. A null socket is an invalid
        // argument.
        EXPECT_EQ( Session::receiveMessage( fixture.pSystem, pSocket ).error, ErrorId_TimeOut );
        EXPECT_EQ( Session::receiveMessage( fixture.pSystem, nullptr ).error, ErrorId_InvalidArgument );

        // What the remote player's client sends carries the target 9 + its slot.
        const auto deliver = [ & ]( uint32_t channelId, std::vector< uint8_t > bytes ) {
            BitReadStream reader;
            reader.open( bytes.data(), bytes.size() );
            // The channel slot drops the target part of the id: (id - 5) mod 12 keeps the game
            // channel. For 5 + TextChat + 12 x 11 it picks pChannels[5 + TextChat mod 12].
            return session_internal::decompressMessage( s, &reader, &s->pChannels[ 5u + ( channelId - 5u ) % 12u ],
                                                        channelId );
        };
        // Target 11 is 9 plus the remote player's slot 2. It reaches the socket's receiving side,
        // and both messages queue in arrival order.
        EXPECT_TRUE( deliver( 5u + TextChat + 12u * ( 9u + 2u ), { 'h', 'i' } ) );
        EXPECT_TRUE( deliver( 5u + TextChat + 12u * ( 9u + 2u ), { '!' } ) );
        EXPECT_EQ( pSocket->receivedCount.load(), 2u );
        ReceivedMessage received = Session::receiveMessage( fixture.pSystem, pSocket );
        ASSERT_EQ( received.error, ErrorId_Ok );
        EXPECT_EQ( received.gameChannel, TextChat );
        EXPECT_EQ( std::string( reinterpret_cast< const char* >( received.pPayload ), received.payloadSize ), "hi" );
        // Releasing the received message gives its record back. The '!' message stays queued for
        // the destroy below.
        Session::releaseReceivedMessage( fixture.pSystem, received.pMessage );

        // The same channel toward the player's first table (target 2) finds no receiving socket.
        bool delivered = false;
        EXPECT_EQ( captureOutput( [ & ] { delivered = deliver( 5u + TextChat + 12u * 2u, { 1u } ); } ),
                   "[session] Received message for channel with no registered socket. GameChannelID: 8\n" );
        // Delivery with no receiving socket still reports true; the message is only traced.
        EXPECT_TRUE( delivered );

        // Unregistering frees the message still waiting.
        Session::destroyMessageSocket( fixture.pSystem, pSocket );
        fixture.update();
        EXPECT_TRUE( fixture.isMessageMemoryUnused() );
    }

    TEST( SessionSockets, SystemSocketsOfAMachineAreRegisteredAtOnce )
    {
        HostedSession fixture;
        Session* s = fixture.session();
        // Machine slot 1's system sockets are created and registered in this one call, with no
        // update.
        session_internal::openSystemSockets( s, 1u );
        for( uint32_t channel = 0u; channel < 5u; ++channel )
        {
            SessionSocket* pSocket = s->machines[ 1 ].pSystemSockets[ channel ];
            ASSERT_NE( pSocket, nullptr );
            // Each system channel's socket has target 14 and is in the sending table at once. Like
            // a player socket, it draws on the machine's token bucket.
            EXPECT_EQ( pSocket->target, 14u );
            EXPECT_EQ( s->machines[ 1 ].pSocketTables[ 0 ][ channel ].pSending, pSocket );
            EXPECT_EQ( pSocket->pBudget.load(), &s->machines[ 1 ].tokenBucket );
        }
        // Closing also takes effect at once: the table entry empties and the machine is marked as
        // having no system sockets open.
        session_internal::closeSystemSockets( s, 1u );
        EXPECT_EQ( s->machines[ 1 ].pSocketTables[ 0 ][ 0 ].pSending, nullptr );
        EXPECT_EQ( s->machines[ 1 ].systemSocketsOpen, 0u );
    }

    TEST( SessionSockets, QueueStatusListsEveryOccupiedSlot )
    {
        HostedSession fixture;
        SessionSocket* pSocket = fixture.open( RemotePlayer, Login );
        fixture.update();
        Result< MessageHandle > message = Session::allocateMessage( fixture.pSystem, pSocket, 4u );
        message.value.usedSize = 4u;
        // Only one message is queued, so in the dump below only the remote player's client line
        // shows send: 0001. The dump has a server and a client line for each occupied player slot
        // and machine slot.
        Session::sendMessage( fixture.pSystem, pSocket, message.value );
        const std::string output = captureOutput( [ & ] { Session::dumpQueueStatus( fixture.session() ); } );
        EXPECT_EQ( output,
                   "[session] Current Queue status:\n"
                   "Player(0004), Local(0001) server  - reliable: 0000, send: 0000, received: 0000\n"
                   "Player(0004), Local(0001) client  - reliable: 0000, send: 0000, received: 0000\n"
                   "Player(0006), Local(0000) server  - reliable: 0000, send: 0000, received: 0000\n"
                   "Player(0006), Local(0000) client  - reliable: 0000, send: 0001, received: 0000\n"
                   "Machine(0008) server              - reliable: 0000, send: 0000, received: 0000\n"
                   "Machine(0008) client              - reliable: 0000, send: 0000, received: 0000\n"
                   "Machine(0009) server              - reliable: 0000, send: 0000, received: 0000\n"
                   "Machine(0009) client              - reliable: 0000, send: 0000, received: 0000\n" );
    }
}
