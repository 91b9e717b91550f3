/*
 * Tests the LAN peer-to-peer notifier and its message pool over real loopback UDP sockets. The
 * fixture owns a pool, a nonblocking bound socket and a notifier started on that socket. Remote
 * sockets stand in for other machines: they send hand-built datagrams (a kind byte, a big-endian
 * two-byte length, then the payload) and read what the notifier's thread sends. Received datagrams
 * land in a game queue or a protocol queue, which the tests drain. Every message a test takes must
 * go back to the pool, because TearDown expects none in use. Peer bookkeeping, ping and timeout
 * timing, trace rate limits, queue caps, shutdown and pool growth are each checked.
 */
#include "lan_test_support.h"

#include "lan/sources/global/lan_p2p_notifier.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace quor
{
    namespace
    {
        using test::Loopback;
        using test::Second;
        // Ten seconds, the bound for every wait in these tests, so a lost datagram fails a test
        // instead of hanging it.
        constexpr uint64_t WaitLimitNs = 10u * Second;

        // A plain UDP socket on 127.0.0.1 that plays a remote machine.
        struct RemoteSocket
        {
            SocketHandle handle = InvalidSocketHandle;
            NetworkAddress address = {};

            RemoteSocket()
            {
                // Port 0 lets the system pick a free port; the chosen one is read back into
                // address so the notifier can be given it as a peer.
                handle = createNetworkSocket( SocketType_Udp, SocketFlags_NonBlocking ).value;
                EXPECT_EQ( bindSocket( handle, NetworkAddress{ Loopback, 0u } ), ErrorId_Ok );
                EXPECT_EQ( getSocketLocalAddress( &address, handle ), ErrorId_Ok );
            }
            ~RemoteSocket() { closeSocket( handle ); }

            void send( const NetworkAddress& target, const std::vector< uint8_t >& bytes ) const
            {
                // Passes only when the whole datagram went out in one send.
                EXPECT_EQ( sendToSocket( handle, target, bytes.data(), bytes.size() ).value, bytes.size() );
            }

            // The next datagram, waiting for it at most the limit; empty when none came.
            std::vector< uint8_t > receive( uint64_t timeoutNs = WaitLimitNs ) const
            {
                SocketSet set = {};
                addSocketToSet( &set, handle );
                // Any result but Ok, a timeout included, gives the empty vector, so a missing
                // datagram fails the caller's comparison instead of blocking.
                if( waitForAsyncOperationResult( nullptr, &set, nullptr, nullptr, timeoutNs ) != ErrorId_Ok )
                {
                    return {};
                }
                std::vector< uint8_t > buffer( LanMaxDatagramSize );
                // The buffer is sized for the largest datagram and cut to what arrived; the
                // sender's address is not asked for.
                const SocketResult received = receiveFromSocket( handle, nullptr, buffer.data(), buffer.size() );
                buffer.resize( received.value );
                return buffer;
            }
        };

        // Kind byte 1, the payload length's high byte then low byte, then the payload: "abc" gives
        // {1, 0, 3, 'a', 'b', 'c'}.
        std::vector< uint8_t > gameDatagram( const std::string& payload )
        {
            std::vector< uint8_t > bytes = { 1u, uint8_t( payload.size() >> 8u ), uint8_t( payload.size() ) };
            bytes.insert( bytes.end(), payload.begin(), payload.end() );
            return bytes;
        }

        // Kind byte 0 with a zero length and no payload.
        const std::vector< uint8_t > PingDatagram = { 0u, 0x00u, 0x00u };

        class LanP2pNotifierTest : public test::LanPoolFixture
        {
          protected:
            // The socket is bound to a system-chosen loopback port and its address read into
            // address, where remotes send, before the notifier is created on it.
            void SetUp() override
            {
                test::LanPoolFixture::SetUp();
                ASSERT_TRUE( notifier.initialize() );
                ASSERT_EQ( LanSystem::createSocket( &socket, &allocator, &pool, SocketFlags_NonBlocking ), ErrorId_Ok );
                ASSERT_EQ( LanSystem::bindSocket( &socket, NetworkAddress{ Loopback, 0u } ), ErrorId_Ok );
                ASSERT_EQ( LanSystem::getSocketAddress( &address, &socket ), ErrorId_Ok );
                ASSERT_TRUE( notifier.create( &allocator, &pool, &socket ) );
            }

            // Stops the notifier before closing the socket it uses, then requires every pooled
            // message back, so a test that keeps a taken message fails here.
            void TearDown() override
            {
                notifier.shutdown( &allocator );
                notifier.release();
                LanSystem::closeSocket( &socket );
                EXPECT_EQ( pool.getInUseCount(), 0u );
                test::LanPoolFixture::TearDown();
            }

            // The next game message, which the test then owns.
            LanMessage* takeGame()
            {
                // Waits up to the limit; a timeout is flagged here, and callers still assert the
                // value is not nullptr before using it.
                const Result< LanMessage* > taken = notifier.takeGameMessage( WaitLimitNs );
                EXPECT_EQ( taken.error, ErrorId_Ok );
                return taken.value;
            }

            // Sends a game datagram after whatever the remote sent before and waits until it is queued: datagrams
            // between two loopback sockets keep their order, so everything earlier has been handled by then.
            void syncWith( const RemoteSocket& remote )
            {
                remote.send( address, gameDatagram( "sync" ) );
                LanMessage* pMessage = takeGame();
                ASSERT_NE( pMessage, nullptr );
                EXPECT_EQ( std::string( reinterpret_cast< const char* >( pMessage->pPayload ), pMessage->size ), "sync" );
                LanSystem::freeMessage( &pool, pMessage );
            }

            // Queues a game message for the address; the notifier's thread sends in queue order.
            void queueGame( const NetworkAddress& target, const std::string& payload )
            {
                // After queueMessage the test no longer frees the message; TearDown's pool count
                // shows the notifier returns it after sending, failed sends included.
                LanMessage* pMessage =
                    LanSystem::allocateMessage( &pool, LanMessageKind_Game, uint16_t( payload.size() ) );
                ASSERT_NE( pMessage, nullptr );
                memcpy( pMessage->pPayload, payload.data(), payload.size() );
                pMessage->address = target;
                notifier.queueMessage( pMessage );
            }

            LanP2pNotifier notifier;
            LanSocket socket = {};
            // The fixture socket's bound loopback address, the target of every remote send.
            NetworkAddress address = {};
        };
    }

    TEST_F( LanP2pNotifierTest, PeersAreAddedOnceAndLimitedToFour )
    {
        test::TraceRecorder recorder;
        // Verbose tracing for this test only, set back to Info at its end.
        setTraceLevel( TraceLevel_Verbose );
        const NetworkAddress first = { Loopback, 50001u };
        EXPECT_EQ( notifier.addPeer( first ), 0u );
        // Adding the same address again returns its index and traces nothing more, as the count of
        // 1 below shows.
        EXPECT_EQ( notifier.addPeer( first ), 0u );
        EXPECT_EQ( recorder.count( "[online][p2p] Added peer 0 at 127.0.0.1:50001.\n" ), 1u );
        // Same address, other port: another peer.
        EXPECT_EQ( notifier.addPeer( NetworkAddress{ Loopback, 50002u } ), 1u );
        EXPECT_EQ( notifier.addPeer( NetworkAddress{ Loopback, 50003u } ), 2u );
        EXPECT_EQ( notifier.addPeer( NetworkAddress{ Loopback, 50004u } ), 3u );
        // Indices 0 to 3 are taken, so a fifth address gets LanNoPeerIndex.
        EXPECT_EQ( notifier.addPeer( NetworkAddress{ Loopback, 50005u } ), LanNoPeerIndex );
        EXPECT_TRUE( recorder.contains( "[online][p2p] Could not add peer. Maximal peer count attained.\n" ) );
        EXPECT_EQ( notifier.getPeerState( 0u ), LanPeerState_PeerAdded );
        EXPECT_TRUE( notifier.isPeerUsed( 3u ) );
        // An added peer counts as connected only once a datagram from it has arrived.
        EXPECT_FALSE( notifier.isPeerConnected( 0u ) );
        EXPECT_EQ( notifier.findFreePeer(), LanNoPeerIndex );

        NetworkAddress found = {};
        EXPECT_TRUE( notifier.getPeerAddress( &found, 1u ) );
        EXPECT_EQ( found.port, 50002u );
        // Index 4 is past the four peer slots.
        EXPECT_FALSE( notifier.getPeerAddress( &found, 4u ) );

        recorder.clear();
        notifier.removePeer( NetworkAddress{ Loopback, 50002u } );
        EXPECT_TRUE( recorder.contains( "[online][p2p] Removed peer 1 at 127.0.0.1:50002.\n" ) );
        EXPECT_FALSE( notifier.isPeerUsed( 1u ) );
        EXPECT_FALSE( notifier.getPeerAddress( &found, 1u ) );
        // Removal freed index 1, which is the first free one again.
        EXPECT_EQ( notifier.findFreePeer(), 1u );
        // Removing the same address a second time only traces.
        notifier.removePeer( NetworkAddress{ Loopback, 50002u } );
        EXPECT_TRUE( recorder.contains(
            "[online][p2p] Can't remove 127.0.0.1:50002 from peers since he doesn't exist.\n" ) );
        EXPECT_EQ( notifier.findPeer( first ), 0u );
        notifier.removeAllPeers();
        EXPECT_EQ( notifier.findPeer( first ), LanNoPeerIndex );
        setTraceLevel( TraceLevel_Info );
    }

    TEST_F( LanP2pNotifierTest, ReceivedDatagramsConnectTheirPeerAndReachTheQueues )
    {
        RemoteSocket remote;
        RemoteSocket stranger;
        // Sets the notifier's current time to 5 s; that is the stamp the received datagram gets.
        notifier.updatePeerTimeouts( 5 * Second );
        const uint16_t index = notifier.addPeer( remote.address );

        // The ping goes first; once the later game message has been taken the ping has been
        // handled too, so the protocol queue can be read without waiting.
        remote.send( address, PingDatagram );
        remote.send( address, gameDatagram( "first" ) );
        LanMessage* pGame = takeGame();
        ASSERT_NE( pGame, nullptr );
        EXPECT_EQ( std::string( reinterpret_cast< const char* >( pGame->pPayload ), pGame->size ), "first" );
        EXPECT_TRUE( isNetworkAddressEqual( pGame->address, remote.address ) );
        LanSystem::freeMessage( &pool, pGame );
        EXPECT_TRUE( notifier.isPeerConnected( index ) );
        EXPECT_EQ( notifier.peers[ index ].lastReceiveTime, 5 * Second );

        LanMessage* pProtocol = notifier.takeProtocolMessage();
        ASSERT_NE( pProtocol, nullptr );
        EXPECT_EQ( pProtocol->pProtocol->type, LanProtocolMessageType_Ping );
        LanSystem::freeMessage( &pool, pProtocol );
        // The ping was the only protocol message.
        EXPECT_EQ( notifier.takeProtocolMessage(), nullptr );

        // A datagram from an address that no peer has is queued all the same.
        stranger.send( address, gameDatagram( "stranger" ) );
        LanMessage* pStranger = takeGame();
        ASSERT_NE( pStranger, nullptr );
        EXPECT_EQ( notifier.findPeer( pStranger->address ), LanNoPeerIndex );
        LanSystem::freeMessage( &pool, pStranger );

        // Nothing left: a zero wait answers 42 at once.
        EXPECT_EQ( notifier.takeGameMessage( 0u ).error, ErrorId_TimeOut );
    }

    TEST_F( LanP2pNotifierTest, ReceiveStampIsNeverZero )
    {
        RemoteSocket remote;
        const uint16_t index = notifier.addPeer( remote.address );
        syncWith( remote );
        EXPECT_TRUE( notifier.isPeerConnected( index ) );
        // No time was ever given through updatePeerTimeouts, so the stamp would be zero; it is
        // stored as 1.
        EXPECT_EQ( notifier.peers[ index ].lastReceiveTime, 1u );
    }

    TEST_F( LanP2pNotifierTest, SilentPeersArePingedAndLostExactlyOnce )
    {
        RemoteSocket remote;
        const uint64_t start = 100 * Second;
        notifier.updatePeerTimeouts( start );
        const uint16_t index = notifier.addPeer( remote.address );
        // An added peer that never spoke is neither pinged nor timed out.
        notifier.updatePeerTimeouts( start + 30 * Second );
        EXPECT_EQ( notifier.getPeerState( index ), LanPeerState_PeerAdded );
        // Back to start, so the datagram in syncWith is stamped with start.
        notifier.updatePeerTimeouts( start );
        syncWith( remote );
        ASSERT_EQ( notifier.peers[ index ].lastReceiveTime, start );

        // 1 s exactly is not "more than 1 s".
        notifier.updatePeerTimeouts( start + Second );
        EXPECT_EQ( notifier.peers[ index ].lastPingTime, 0u );
        // 1.5 s since the last receive is more than 1 s, so a ping goes out and its time is kept.
        notifier.updatePeerTimeouts( start + Second + Second / 2u );
        EXPECT_EQ( notifier.peers[ index ].lastPingTime, start + Second + Second / 2u );
        EXPECT_EQ( remote.receive(), PingDatagram );
        // Only 0.5 s since that ping: no new one.
        notifier.updatePeerTimeouts( start + 2 * Second );
        EXPECT_EQ( notifier.peers[ index ].lastPingTime, start + Second + Second / 2u );
        // Just over 1 s since the last ping, so another goes out.
        notifier.updatePeerTimeouts( start + 2 * Second + Second / 2u + 1u );
        EXPECT_EQ( notifier.peers[ index ].lastPingTime, start + 2 * Second + Second / 2u + 1u );
        EXPECT_EQ( remote.receive(), PingDatagram );

        test::TraceRecorder recorder;
        // Exactly 20 s of silence still counts as connected; one unit more loses the peer.
        notifier.updatePeerTimeouts( start + 20 * Second );
        EXPECT_EQ( notifier.getPeerState( index ), LanPeerState_PeerConnected );
        notifier.updatePeerTimeouts( start + 20 * Second + 1u );
        EXPECT_EQ( notifier.getPeerState( index ), LanPeerState_PeerLost );
        // A later update on the lost peer traces nothing more, so the timeout line is counted
        // once.
        notifier.updatePeerTimeouts( start + 25 * Second );
        const std::string line = "[lan] Connection to peer 0 at " + std::string( "127.0.0.1:" ) +
                                 std::to_string( remote.address.port ) + " timed out after 20.0 seconds.\n";
        EXPECT_EQ( recorder.count( line ), 1u );
        EXPECT_TRUE( notifier.isPeerLost( index ) );
        // The update at 20 s pinged once more; a lost peer gets none. The notifier's thread sends in queue order, so
        // a message queued after the update at 40 s arrives first unless that update pinged.
        EXPECT_EQ( remote.receive(), PingDatagram );
        notifier.updatePeerTimeouts( start + 40 * Second );
        queueGame( remote.address, "mark" );
        EXPECT_EQ( remote.receive(), gameDatagram( "mark" ) );

        // A datagram from the lost peer connects it again with a fresh time.
        syncWith( remote );
        EXPECT_TRUE( notifier.isPeerConnected( index ) );
        // The last update set the time to start + 40 s.
        EXPECT_EQ( notifier.peers[ index ].lastReceiveTime, start + 40 * Second );
    }

    TEST_F( LanP2pNotifierTest, QueuedMessagesAreSentToTheirAddress )
    {
        RemoteSocket remote;
        queueGame( remote.address, "abc" );
        EXPECT_EQ( remote.receive(), gameDatagram( "abc" ) );

        // A send that fails is traced with the address and the message still goes back to the pool.
        test::TraceRecorder recorder;
        // The send to port 0 fails, as the trace checked below shows.
        queueGame( NetworkAddress{ Loopback, 0u }, "abc" );
        // Then one that goes through: once it arrived, the failed one has been handled.
        queueGame( remote.address, "xyz" );
        EXPECT_EQ( remote.receive(), gameDatagram( "xyz" ) );
        bool traced = false;
        for( const std::string& text : recorder.all() )
        {
            // Only the start of the line is fixed; the error text after it comes from the system.
            traced = traced || text.rfind( "[lan] Could not send message to 127.0.0.1:0. Error: ", 0 ) == 0;
        }
        EXPECT_TRUE( traced );
    }

    TEST_F( LanP2pNotifierTest, BrokenKindsAreTracedAndDropped )
    {
        RemoteSocket remote;
        test::TraceRecorder recorder;
        // Kind byte 9 is no kind the notifier reads, so the datagram is traced as broken and
        // nothing is queued.
        remote.send( address, { 9u, 1u, 2u } );
        syncWith( remote );
        EXPECT_TRUE( recorder.contains( "[lan] Broken message received.\n" ) );
        EXPECT_EQ( notifier.takeProtocolMessage(), nullptr );
    }

    // A flood of broken or malformed datagrams costs one line per sender, cause and interval; once the interval is
    // over, a line tells how many were held back.
    TEST_F( LanP2pNotifierTest, BadDatagramLinesAreLimitedPerSender )
    {
        RemoteSocket first;
        RemoteSocket second;
        test::TraceRecorder recorder;
        notifier.updatePeerTimeouts( 10 * Second );
        // Three bad datagrams per round: an unknown kind, a game header claiming 10 bytes with 1
        // following, and a length of 65535 over the 2048 limit.
        for( int datagram = 0; datagram < 40; ++datagram )
        {
            first.send( address, { 9u, 1u, 2u } );
            first.send( address, { 1u, 0u, 10u, 1u } );
            first.send( address, { 1u, 0xffu, 0xffu } );
        }
        // One bad datagram from a second sender gets its own line.
        second.send( address, { 9u, 1u, 2u } );
        syncWith( first );
        syncWith( second );
        EXPECT_EQ( recorder.count( "[lan] Broken message received.\n" ), 2u ) << "one for each sender";
        char dropping[ 96 ];
        formatStringToBuffer( dropping, sizeof( dropping ), "[lan] Dropping bad packet from %k\n", first.address );
        EXPECT_EQ( recorder.count( dropping ), 1u );

        // Moving the time on by one interval ends the interval that held the flood.
        notifier.updatePeerTimeouts( 10 * Second + RateLimitedWarningIntervalNs );
        recorder.clear();
        first.send( address, { 9u, 1u, 2u } );
        syncWith( first );
        // The new bad datagram is traced again and the held-back counts come out: 40 of each cause
        // were sent and one was traced, so 39 more.
        EXPECT_EQ( recorder.count( "[lan] Broken message received.\n" ), 1u );
        // The counts name the cause and the sender.
        char sender[ 32 ];
        formatStringToBuffer( sender, sizeof( sender ), "%k", first.address );
        EXPECT_TRUE( recorder.contains( std::string( "[lan] 39 more of \"[lan] Broken message received.\" from " ) +
                                        sender + " in the last 5 s.\n" ) );
        EXPECT_TRUE( recorder.contains( std::string( "[lan] 39 more of \"[lan] Dropping bad packet from " ) + sender +
                                        "\" from " + sender + " in the last 5 s.\n" ) );
        EXPECT_TRUE( recorder.contains( std::string( "[lan] 39 more of \"[lan] max messages size exceeded: 65535 > "
                                                     "2048.\" from " ) +
                                        sender + " in the last 5 s.\n" ) );
        // Each malformed datagram is counted once, against its sender: never again as a failed read of no sender.
        EXPECT_TRUE( recorder.withPrefix( "[lan] Receive message failed" ).empty() );
        EXPECT_TRUE( recorder.withPrefix( "[lan] 1 more of \"[lan] Receive message failed" ).empty() );
    }

    TEST_F( LanP2pNotifierTest, ReceivedGameMessagesSignalTheRegisteredNotifier )
    {
        RemoteSocket remote;
        const Result< EventNotifier* > created = EventNotifier::create( &allocator, "SessionEvent" );
        ASSERT_EQ( created.error, ErrorId_Ok );
        // From here on each queued game message signals this event.
        notifier.setReceiveNotifier( created.value );
        remote.send( address, gameDatagram( "wake" ) );
        EXPECT_EQ( created.value->wait( WaitLimitNs ), ErrorId_Ok );
        // Unregistered before the event is destroyed; the wake message is still queued and is
        // freed through takeGame.
        notifier.setReceiveNotifier( nullptr );
        LanSystem::freeMessage( &pool, takeGame() );
        EventNotifier::destroy( &allocator, created.value );
    }

    TEST_F( LanP2pNotifierTest, ReceiveQueuesAreCappedAgainstFloods )
    {
        // The receive thread's handling, called directly: a flood beyond the cap is dropped with one trace.
        test::TraceRecorder recorder;
        const NetworkAddress flooder = { Loopback, 40404u };
        // Ten messages past the cap.
        for( uint64_t i = 0u; i < LanMaxQueuedReceiveMessages + 10u; ++i )
        {
            LanMessage* pMessage = LanSystem::allocateMessage( &pool, LanMessageKind_Game, 1u );
            ASSERT_NE( pMessage, nullptr );
            pMessage->address = flooder;
            notifier.handleReceivedMessage( pMessage );
        }
        EXPECT_EQ( notifier.gameQueue.getCount(), LanMaxQueuedReceiveMessages );
        // The ten dropped messages went back to the pool, leaving only the queued ones in use.
        EXPECT_EQ( pool.getInUseCount(), LanMaxQueuedReceiveMessages );
        EXPECT_EQ( notifier.droppedMessageCount, 10u );
        // One trace for the whole flood, naming the cap and the first sender.
        EXPECT_EQ( recorder.count( "[lan] Receive queue full (1024 messages): dropping datagrams, first from "
                                   "127.0.0.1:40404.\n" ),
                   1u );

        // The protocol queue has its own cap.
        for( uint64_t i = 0u; i < LanMaxQueuedReceiveMessages + 1u; ++i )
        {
            // Protocol messages without an address; only the queue's count is checked.
            LanMessage* pMessage = LanSystem::allocateMessage( &pool, LanMessageKind_Protocol, 0u );
            ASSERT_NE( pMessage, nullptr );
            notifier.handleReceivedMessage( pMessage );
        }
        EXPECT_EQ( notifier.protocolQueue.getCount(), LanMaxQueuedReceiveMessages );
        // TearDown's shutdown returns everything queued.
    }

    TEST_F( LanP2pNotifierTest, ShutdownReturnsEveryQueuedMessage )
    {
        // One message in each queue; the send queue's without waking "LanSend", so that it is still queued (the
        // stop then sends it before the thread ends).
        RemoteSocket remote;
        LanMessage* pSend = LanSystem::allocateMessage( &pool, LanMessageKind_Game, 8u );
        pSend->address = remote.address;
        LanMessage* pGame = LanSystem::allocateMessage( &pool, LanMessageKind_Game, 8u );
        LanMessage* pProtocol = LanSystem::allocateMessage( &pool, LanMessageKind_Protocol, 0u );
        LanMessage* pHeld = LanSystem::allocateMessage( &pool, LanMessageKind_Game, 8u );
        notifier.sendQueue.push( pSend );
        notifier.handleReceivedMessage( pGame );
        notifier.handleReceivedMessage( pProtocol );
        // pSend, pGame, pProtocol and pHeld.
        EXPECT_EQ( pool.getInUseCount(), 4u );
        notifier.shutdown( &allocator );
        EXPECT_FALSE( notifier.isRunning() );
        // Only what the caller holds stays out.
        EXPECT_EQ( pool.getInUseCount(), 1u );
        LanSystem::freeMessage( &pool, pHeld );

        // The send queue's message reached the remote: 3 header bytes and the 8-byte payload make
        // 11.
        EXPECT_EQ( remote.receive().size(), 11u );

        // The notifier starts again on the same socket.
        ASSERT_TRUE( notifier.create( &allocator, &pool, &socket ) );
        syncWith( remote );
    }

    using LanMessagePoolTest = test::LanPoolFixture;

    TEST_F( LanMessagePoolTest, GrowsByBlocksOf32AndKeepsThem )
    {
        std::vector< LanMessage* > messages;
        for( int i = 0; i < 32; ++i )
        {
            // 32 game messages of 100 bytes fill exactly one block.
            messages.push_back( LanSystem::allocateMessage( &pool, LanMessageKind_Game, 100u ) );
        }
        EXPECT_EQ( pool.getBlockCount(), 1u );
        ASSERT_EQ( allocator.allocations.size(), 1u );
        // Every element has the same size whatever the request, here 2096 bytes for a 100-byte
        // message, plus 16 bytes for the block, 16-aligned.
        EXPECT_EQ( allocator.allocations[ 0 ].size, 16u + 32u * 2096u );
        EXPECT_EQ( allocator.allocations[ 0 ].alignment, 16u );
        EXPECT_EQ( allocator.allocations[ 0 ].name, "LanMessageAllocator" );
        // The 33rd message needs a second block.
        messages.push_back( LanSystem::allocateMessage( &pool, LanMessageKind_Protocol, 0u ) );
        EXPECT_EQ( pool.getBlockCount(), 2u );
        EXPECT_EQ( pool.getInUseCount(), 33u );
        for( LanMessage* pMessage : messages )
        {
            ASSERT_NE( pMessage, nullptr );
            // Each message is at least 8-byte aligned.
            EXPECT_EQ( reinterpret_cast< uintptr_t >( pMessage ) % 8u, 0u );
        }
        // A protocol body is zeroed whatever the element held before.
        memset( messages[ 0 ]->data, 0xab, sizeof( messages[ 0 ]->data ) );
        LanSystem::freeMessage( &pool, messages[ 0 ] );
        LanMessage* pReused = LanSystem::allocateMessage( &pool, LanMessageKind_Protocol, 0u );
        // The freed element is the one handed out again.
        EXPECT_EQ( pReused, messages[ 0 ] );
        EXPECT_EQ( pReused->size, LanProtocolBodySize );
        EXPECT_EQ( pReused->pProtocol->type, LanProtocolMessageType_Ping );
        EXPECT_FALSE( pReused->pProtocol->hasSessionData );
        messages[ 0 ] = pReused;

        for( LanMessage* pMessage : messages )
        {
            LanSystem::freeMessage( &pool, pMessage );
        }
        EXPECT_EQ( pool.getInUseCount(), 0u );
        EXPECT_EQ( pool.getBlockCount(), 2u );
        // Freed messages keep their blocks: both stay allocated.
        EXPECT_EQ( allocator.getLiveCount(), 2u );
    }

    TEST_F( LanMessagePoolTest, RefusesBadSizesAndMissingMemory )
    {
        test::TraceRecorder recorder;
        // A game message must carry at least one byte.
        EXPECT_EQ( LanSystem::allocateMessage( &pool, LanMessageKind_Game, 0u ), nullptr );
        EXPECT_TRUE( recorder.contains( "[lan] empty game messages makes no sense.\n" ) );
        EXPECT_EQ( LanSystem::allocateMessage( &pool, LanMessageKind_Game, 2049u ), nullptr );
        EXPECT_TRUE( recorder.contains( "[lan] max messages size exceeded: 2049 > 2048.\n" ) );
        // 2048 is the largest size accepted.
        LanMessage* pLargest = LanSystem::allocateMessage( &pool, LanMessageKind_Game, 2048u );
        ASSERT_NE( pLargest, nullptr );
        EXPECT_EQ( pLargest->size, 2048u );
        LanSystem::freeMessage( &pool, pLargest );

        // No memory for a block: none, silently.
        LanMessageAllocator empty = {};
        // A second pool with no block yet, so its next allocation must ask the refusing allocator
        // for memory.
        ASSERT_TRUE( empty.create( &allocator ) );
        allocator.refuse = true;
        recorder.clear();
        EXPECT_EQ( LanSystem::allocateMessage( &empty, LanMessageKind_Game, 10u ), nullptr );
        EXPECT_TRUE( recorder.all().empty() );
        allocator.refuse = false;
        empty.destroy();
    }
}
