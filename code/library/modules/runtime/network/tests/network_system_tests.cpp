/*
 * Tests a network system whose worker carries out NetworkCommand structs submitted through a
 * NetworkCommandQueue; completed commands are collected with retrieve, not always in the order
 * they were submitted, and each one's result and output fields are then checked. Each fixture test
 * gets one system and one queue, and teardown expects nothing left pending before destroying the
 * queue and then the system. Helpers wrap single commands and build connected pairs, either
 * entirely through the system or with a plain OS socket as the peer, so resets, vanishing peers
 * and full pools can be driven from outside. Other tests cover creation limits, notifier
 * signalling and how commands and sockets are formatted as text.
 */
#include "network/sources/global/network_system.h"

#include "testsupport/sources/global/test_allocator.h"
#include "network_testsupport/sources/global/network_test_support.h"
#include "os/sources/global/event_notifier.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        using test::Loopback;
        // Generous bound of one wait for the worker; a healthy run never comes near it.
        constexpr uint64_t WaitNs = 10000000000u;

        // A plain socket of the test's own, connected to the address: the peer the system talks to.
        SocketHandle connectRawClient( const NetworkAddress& address )
        {
            // These are EXPECT checks, not ASSERT, so on failure the handle is still returned and
            // the test goes on with it.
            const SocketResult created = createNetworkSocket( SocketType_Tcp, SocketFlags_None );
            EXPECT_EQ( created.error, ErrorId_Ok );
            EXPECT_EQ( connectSocket( created.value, address ), ErrorId_Ok );
            return created.value;
        }

        // Every fixture test begins with a fresh system and queue, so sockets and pending commands
        // never carry over from one test to the next.
        class NetworkSystemTest : public testing::Test
        {
          protected:
            // The first parameter bounds the queues and the second the sockets, as the pool and
            // creation tests below show; four queues leave room for the extra queue in
            // CompletionsSignalTheQueuesNotifier.
            void SetUp() override { open( NetworkSystemParameters{ 4u, 16u } ); }

            void TearDown() override { close(); }

            void open( const NetworkSystemParameters& parameters )
            {
                pSystem = NetworkSystem::create( &allocator, parameters );
                // A failed ASSERT returns only from open, but a fatal failure inside SetUp still
                // keeps the test body from running.
                ASSERT_NE( pSystem, nullptr );
                pQueue = NetworkCommandQueue::create( pSystem, nullptr );
                ASSERT_NE( pQueue, nullptr );
            }

            void close()
            {
                // pSystem stays null when create failed, and close sets it back to null, so
                // calling close again from TearDown after an explicit close does nothing.
                if( pSystem == nullptr )
                {
                    return;
                }
                // Every test must have retrieved each command it submitted; a command left in
                // flight would otherwise still belong to a queue that is about to be destroyed.
                EXPECT_EQ( NetworkCommandQueue::getPendingCount( pQueue ), 0u );
                // The queue is destroyed before the system it was created from.
                NetworkCommandQueue::destroy( pSystem, pQueue );
                NetworkSystem::destroy( &allocator, pSystem );
                pSystem = nullptr;
                pQueue = nullptr;
            }

            // Waits for this command; others that complete meanwhile are kept for later waits.
            NetworkCommand* waitFor( NetworkCommand* pCommand )
            {
                // There are at most 1000 retrieves, each waiting up to WaitNs. A null result means
                // only that nothing arrived in that time, so the loop tries again rather than
                // failing.
                for( int attempt = 0; attempt < 1000; ++attempt )
                {
                    // An earlier waitFor may already have pulled this command off the queue while
                    // it was looking for a different one.
                    for( size_t i = 0u; i < early.size(); ++i )
                    {
                        if( early[ i ] == pCommand )
                        {
                            early.erase( early.begin() + std::ptrdiff_t( i ) );
                            return pCommand;
                        }
                    }
                    // A completed command is handed out once, so the first caller to retrieve it
                    // owns it from then on.
                    NetworkCommand* pDone = NetworkCommandQueue::retrieve( pQueue, WaitNs );
                    if( pDone == pCommand )
                    {
                        return pCommand;
                    }
                    if( pDone != nullptr )
                    {
                        // Kept in early so that the waitFor which later asks for this command
                        // finds it at the top of the loop.
                        early.push_back( pDone );
                    }
                }
                // Returning nullptr lets run report ErrorId_TimeOut instead of reading a result
                // the worker never wrote.
                ADD_FAILURE() << "command never completed";
                return nullptr;
            }

            ErrorId run( NetworkCommand* pCommand )
            {
                EXPECT_EQ( NetworkCommandQueue::submit( pQueue, pCommand ), ErrorId_Ok );
                // The worker fills in pCommand->result; it is only read once waitFor has confirmed
                // the command completed.
                return waitFor( pCommand ) == nullptr ? ErrorId_TimeOut : ErrorId( pCommand->result );
            }

            NetworkSocket* createServer( uint32_t maximumClients, NetworkAddress* pAddress )
            {
                NetworkCommand command{};
                command.type = NetworkCommandType_CreateServerSocket;
                command.createServerSocket.socketType = SocketType_Tcp;
                // Port 0 lets the operating system pick a free port; the system writes the bound
                // address back into the command.
                command.createServerSocket.address = NetworkAddress{ Loopback, 0u };
                command.createServerSocket.maximumClientCount = maximumClients;
                EXPECT_EQ( run( &command ), ErrorId_Ok );
                *pAddress = command.createServerSocket.address;
                // A nonzero port shows that the address actually bound was written back, so
                // clients can connect to it.
                EXPECT_NE( pAddress->port, 0u );
                return command.createServerSocket.pServerSocket;
            }

            NetworkSocket* createClient()
            {
                NetworkCommand command{};
                command.type = NetworkCommandType_CreateClientSocket;
                command.createClientSocket.socketType = SocketType_Tcp;
                EXPECT_EQ( run( &command ), ErrorId_Ok );
                return command.createClientSocket.pClientSocket;
            }

            ErrorId destroySocket( NetworkSocket* pSocket )
            {
                NetworkCommand command{};
                command.type = NetworkCommandType_DestroySocket;
                command.destroySocket.pSocket = pSocket;
                return run( &command );
            }

            // Resetting the whole command first means a reused command, such as the one in
            // readBytes' loop or the write in the first test, carries no stale fields; the last
            // field, bytesRead, starts at zero.
            static void setRead( NetworkCommand* pCommand, NetworkSocket* pSocket, void* pBuffer, uint64_t capacity )
            {
                *pCommand = NetworkCommand{};
                pCommand->type = NetworkCommandType_Read;
                pCommand->read = NetworkCommand::ReadFields{ pSocket, pBuffer, capacity, 0u };
            }

            static void setWrite( NetworkCommand* pCommand, NetworkSocket* pSocket, const void* pData, uint64_t size )
            {
                *pCommand = NetworkCommand{};
                pCommand->type = NetworkCommandType_Write;
                // The last field is the output count bytesWritten, starting at zero.
                pCommand->write = NetworkCommand::WriteFields{ pSocket, pData, size, 0u };
            }

            // A client connected to a fresh server: {client, accepted}.
            void connectPair( NetworkSocket** ppClient, NetworkSocket** ppAccepted, NetworkSocket** ppServer )
            {
                NetworkAddress serverAddress;
                *ppServer = createServer( 2u, &serverAddress );
                // The Accept is submitted without waiting, because it completes only once a client
                // connects. Waiting on it here with run would block until it timed out.
                NetworkCommand accept{};
                accept.type = NetworkCommandType_Accept;
                accept.accept.pSocket = *ppServer;
                ASSERT_EQ( NetworkCommandQueue::submit( pQueue, &accept ), ErrorId_Ok );

                *ppClient = createClient();
                NetworkCommand connect{};
                connect.type = NetworkCommandType_Connect;
                connect.connect.pSocket = *ppClient;
                connect.connect.target = serverAddress;
                // run here may retrieve the Accept before the Connect, and waitFor then keeps it
                // in early for the next line.
                ASSERT_EQ( run( &connect ), ErrorId_Ok );
                ASSERT_EQ( waitFor( &accept ), &accept );
                ASSERT_EQ( accept.result, ErrorId_Ok );
                *ppAccepted = accept.accept.pClientSocket;
                ASSERT_NE( *ppAccepted, nullptr );

                // Each side sees the other's address.
                EXPECT_TRUE( isNetworkAddressEqual( connect.connect.target, serverAddress ) );
                // The accepted socket's remote end is the client's local address, which is filled
                // in by the Connect.
                EXPECT_TRUE( isNetworkAddressEqual( accept.accept.remoteAddress, connect.connect.localAddress ) );
                EXPECT_TRUE( isNetworkAddressEqual( accept.accept.localAddress, serverAddress ) );
                // Accepting links the new socket to its server and counts it; destroying the
                // socket undoes both, as the first test checks.
                EXPECT_EQ( ( *ppServer )->clientCount, 1u );
                EXPECT_EQ( ( *ppAccepted )->pParent, *ppServer );
            }

            // The server's next Accept, answered by a plain socket of the test's own (left in *pPeer).
            NetworkSocket* acceptRawPeer( NetworkSocket* pServer, const NetworkAddress& address, SocketHandle* pPeer )
            {
                NetworkCommand accept{};
                accept.type = NetworkCommandType_Accept;
                accept.accept.pSocket = pServer;
                // As in connectPair, the Accept has to be pending before the raw client connects,
                // and it is only collected afterwards.
                EXPECT_EQ( NetworkCommandQueue::submit( pQueue, &accept ), ErrorId_Ok );
                *pPeer = connectRawClient( address );
                EXPECT_EQ( waitFor( &accept ), &accept );
                EXPECT_EQ( accept.result, ErrorId_Ok );
                // This can be null after a failed EXPECT, so callers ASSERT on it.
                return accept.accept.pClientSocket;
            }

            // Reads until the expected number of bytes arrived or the connection fails.
            std::string readBytes( NetworkSocket* pSocket, size_t count )
            {
                std::string received;
                std::vector< char > buffer( count );
                // A stream read may return fewer bytes than were asked for, so the loop keeps
                // reading until count bytes have arrived. For example, with 23 expected and 10 in
                // the first read, the next read asks for 13.
                while( received.size() < count )
                {
                    NetworkCommand read;
                    // Each read asks only for the bytes still missing, so the buffer of count
                    // bytes is never overrun and no bytes meant for later are taken.
                    setRead( &read, pSocket, buffer.data(), count - received.size() );
                    if( run( &read ) != ErrorId_Ok )
                    {
                        // On an error the partial string is returned, and the caller's comparison
                        // reports the shortfall.
                        break;
                    }
                    received.append( buffer.data(), size_t( read.read.bytesRead ) );
                }
                return received;
            }

            test::TraceRecorder recorder;
            test::RecordingAllocator allocator;
            NetworkSystem* pSystem = nullptr;
            NetworkCommandQueue* pQueue = nullptr;
            // Completions that were retrieved while waitFor was waiting for another command stay
            // here until their own waitFor picks them up.
            std::vector< NetworkCommand* > early;
        };

        // Waits until the raw socket is readable and answers what one receive gives.
        SocketResult receiveRaw( SocketHandle socket, void* pBuffer, uint64_t capacity )
        {
            SocketSet set;
            clearSocketSet( &set );
            addSocketToSet( &set, socket );
            // Waiting with the socket in the set, bounded by WaitNs, keeps the receive that
            // follows from hanging without limit when the server never answers.
            EXPECT_EQ( waitForAsyncOperationResult( nullptr, &set, nullptr, nullptr, WaitNs ), ErrorId_Ok );
            return receiveFromStreamSocket( socket, pBuffer, capacity );
        }
    }

    TEST_F( NetworkSystemTest, ConnectsAcceptsAndCarriesBytesBothWays )
    {
        NetworkSocket* pClient = nullptr;
        NetworkSocket* pAccepted = nullptr;
        NetworkSocket* pServer = nullptr;
        connectPair( &pClient, &pAccepted, &pServer );

        const std::string request = "request from the client";
        NetworkCommand write;
        setWrite( &write, pClient, request.data(), request.size() );
        EXPECT_EQ( run( &write ), ErrorId_Ok );
        EXPECT_EQ( write.write.bytesWritten, request.size() );
        // The server side sees exactly the bytes the client wrote, read through the accepted
        // socket.
        EXPECT_EQ( readBytes( pAccepted, request.size() ), request );

        const std::string answer = "answer";
        setWrite( &write, pAccepted, answer.data(), answer.size() );
        EXPECT_EQ( run( &write ), ErrorId_Ok );
        EXPECT_EQ( readBytes( pClient, answer.size() ), answer );

        EXPECT_EQ( destroySocket( pAccepted ), ErrorId_Ok );
        // Destroying the accepted socket removes it from its server's count, which went to 1 in
        // connectPair.
        EXPECT_EQ( pServer->clientCount, 0u );
        EXPECT_EQ( destroySocket( pClient ), ErrorId_Ok );
        EXPECT_EQ( destroySocket( pServer ), ErrorId_Ok );
        size_t connectedLines = 0u;
        for( const std::string& text : recorder.all() )
        {
            // rfind with position 0 is a prefix test. Only lines that start with the connected
            // trace are counted, and exactly one is expected for the single Connect.
            connectedLines += text.rfind( "[network] connected: (NetworkCommand Connect (ok): Socket:", 0 ) == 0u ? 1u : 0u;
        }
        EXPECT_EQ( connectedLines, 1u ) << testing::PrintToString( recorder.all() );
    }

    TEST_F( NetworkSystemTest, WriteLargerThanTheSocketBuffersCompletesWhole )
    {
        NetworkSocket* pClient = nullptr;
        NetworkSocket* pAccepted = nullptr;
        NetworkSocket* pServer = nullptr;
        connectPair( &pClient, &pAccepted, &pServer );

        // 24 MiB is far more than socket buffers hold, so the write can only finish in parts,
        // while the other side drains it.
        std::vector< char > data( 24u * 1024u * 1024u );
        for( size_t i = 0u; i < data.size(); ++i )
        {
            // The byte value depends on the position, so lost, repeated or reordered chunks make
            // the memcmp fail. For example, i = 8192 gives 57344 + 1, which wraps to 1 in a char.
            data[ i ] = char( i * 7u + ( i >> 13 ) );
        }
        NetworkCommand write;
        setWrite( &write, pClient, data.data(), data.size() );
        // The write is submitted, not run, because it cannot complete until readBytes below has
        // drained the data.
        ASSERT_EQ( NetworkCommandQueue::submit( pQueue, &write ), ErrorId_Ok );
        const std::string received = readBytes( pAccepted, data.size() );
        // readBytes may already have retrieved the write's completion, and waitFor finds it in
        // early.
        ASSERT_EQ( waitFor( &write ), &write );
        EXPECT_EQ( write.result, ErrorId_Ok );
        EXPECT_EQ( write.write.bytesWritten, data.size() );
        ASSERT_EQ( received.size(), data.size() );
        EXPECT_EQ( memcmp( received.data(), data.data(), data.size() ), 0 );

        EXPECT_EQ( destroySocket( pAccepted ), ErrorId_Ok );
        EXPECT_EQ( destroySocket( pClient ), ErrorId_Ok );
        EXPECT_EQ( destroySocket( pServer ), ErrorId_Ok );
    }

    TEST_F( NetworkSystemTest, PeerThatResetsFailsAWaitingRead )
    {
        NetworkAddress serverAddress;
        NetworkSocket* pServer = createServer( 1u, &serverAddress );
        SocketHandle peer;
        NetworkSocket* pAccepted = acceptRawPeer( pServer, serverAddress, &peer );
        ASSERT_NE( pAccepted, nullptr );

        // The read waits first; then the peer goes away with a reset instead of an orderly close.
        char buffer[ 16 ];
        NetworkCommand read;
        setRead( &read, pAccepted, buffer, sizeof( buffer ) );
        ASSERT_EQ( NetworkCommandQueue::submit( pQueue, &read ), ErrorId_Ok );
        // SO_LINGER switched on with a zero timeout makes the close that follows send a reset
        // rather than an orderly end of stream.
        const linger abort{ 1, 0 };
        ASSERT_EQ( setsockopt( int( peer ), SOL_SOCKET, SO_LINGER, &abort, sizeof( abort ) ), 0 );
        ::close( int( peer ) );
        ASSERT_EQ( waitFor( &read ), &read );
        // A reset reaches the waiting read as ErrorId_ConnectionClosed with nothing read, the same
        // result an orderly close gives in the next test.
        EXPECT_EQ( read.result, ErrorId_ConnectionClosed );
        EXPECT_EQ( read.read.bytesRead, 0u );

        EXPECT_EQ( destroySocket( pAccepted ), ErrorId_Ok );
        EXPECT_EQ( destroySocket( pServer ), ErrorId_Ok );
    }

    TEST_F( NetworkSystemTest, PeerThatVanishesFailsTheReadAndEveryLaterCommand )
    {
        NetworkAddress serverAddress;
        NetworkSocket* pServer = createServer( 1u, &serverAddress );
        SocketHandle peer;
        NetworkSocket* pAccepted = acceptRawPeer( pServer, serverAddress, &peer );
        ASSERT_NE( pAccepted, nullptr );

        // The peer is closed in an orderly way before any read is submitted, so the read meets the
        // end of the stream.
        closeSocket( peer );
        char buffer[ 16 ];
        NetworkCommand read;
        setRead( &read, pAccepted, buffer, sizeof( buffer ) );
        EXPECT_EQ( run( &read ), ErrorId_ConnectionClosed );
        // The failure is recorded on the socket itself, and every later command on it is answered
        // from this field.
        EXPECT_EQ( pAccepted->error, ErrorId_ConnectionClosed );

        // The failed socket takes no more work: commands complete at intake with its error.
        setRead( &read, pAccepted, buffer, sizeof( buffer ) );
        // The second read completes with the stored error and does not wait.
        EXPECT_EQ( run( &read ), ErrorId_ConnectionClosed );
        NetworkCommand write;
        setWrite( &write, pAccepted, "x", 1u );
        EXPECT_EQ( run( &write ), ErrorId_ConnectionClosed );

        // A failed socket can still be destroyed normally, and destroying it returns ErrorId_Ok.
        EXPECT_EQ( destroySocket( pAccepted ), ErrorId_Ok );
        EXPECT_EQ( destroySocket( pServer ), ErrorId_Ok );
    }

    TEST_F( NetworkSystemTest, DestroyingASocketCompletesItsPendingWorkFirst )
    {
        NetworkSocket* pClient = nullptr;
        NetworkSocket* pAccepted = nullptr;
        NetworkSocket* pServer = nullptr;
        connectPair( &pClient, &pAccepted, &pServer );

        // Nobody reads on the other side, so this write cannot finish; nobody writes, so the read waits.
        std::vector< char > data( 48u * 1024u * 1024u, 'w' );
        // The read is submitted first, so the destroy has both a waiting read and a stalled write
        // ahead of it.
        char buffer[ 16 ];
        NetworkCommand read;
        NetworkCommand write;
        setRead( &read, pClient, buffer, sizeof( buffer ) );
        setWrite( &write, pClient, data.data(), data.size() );
        NetworkCommand destroy{};
        destroy.type = NetworkCommandType_DestroySocket;
        destroy.destroySocket.pSocket = pClient;
        ASSERT_EQ( NetworkCommandQueue::submit( pQueue, &read ), ErrorId_Ok );
        ASSERT_EQ( NetworkCommandQueue::submit( pQueue, &write ), ErrorId_Ok );
        ASSERT_EQ( NetworkCommandQueue::submit( pQueue, &destroy ), ErrorId_Ok );

        std::vector< NetworkCommand* > order;
        // Up to 100 retrieves, stopping once all three commands have been collected; the wait
        // bound keeps a hung worker from stalling the test forever.
        for( int attempt = 0; attempt < 100 && order.size() < 3u; ++attempt )
        {
            if( NetworkCommand* pDone = NetworkCommandQueue::retrieve( pQueue, WaitNs ) )
            {
                order.push_back( pDone );
            }
        }
        ASSERT_EQ( order.size(), 3u );
        // Only the destroy's position is fixed; the read and the write may complete in either
        // order before it.
        EXPECT_EQ( order[ 2 ], &destroy );
        EXPECT_EQ( destroy.result, ErrorId_Ok );
        EXPECT_EQ( read.result, ErrorId_ConnectionClosed );
        EXPECT_EQ( write.result, ErrorId_ConnectionClosed );
        // Some bytes may have gone out before the buffers filled, but never all 48 MiB.
        EXPECT_LT( write.write.bytesWritten, data.size() );

        EXPECT_EQ( destroySocket( pAccepted ), ErrorId_Ok );
        EXPECT_EQ( destroySocket( pServer ), ErrorId_Ok );
    }

    TEST_F( NetworkSystemTest, FullServerTurnsConnectionsAwayAndKeepsTheAcceptWaiting )
    {
        NetworkAddress serverAddress;
        // A limit of one client means the first accepted peer fills the server.
        NetworkSocket* pServer = createServer( 1u, &serverAddress );
        SocketHandle firstPeer;
        NetworkSocket* pFirst = acceptRawPeer( pServer, serverAddress, &firstPeer );
        ASSERT_NE( pFirst, nullptr );

        NetworkCommand second{};
        second.type = NetworkCommandType_Accept;
        second.accept.pSocket = pServer;
        // This second Accept can never be satisfied while the server is full.
        ASSERT_EQ( NetworkCommandQueue::submit( pQueue, &second ), ErrorId_Ok );
        const SocketHandle secondPeer = connectRawClient( serverAddress );
        // The turned-away connection is closed by the server: its peer reads the end of the stream.
        char byte;
        // A zero-length receive from a stream socket means an orderly end of stream, which shows
        // up here as ErrorId_ConnectionClosed.
        EXPECT_EQ( receiveRaw( secondPeer, &byte, 1u ).error, ErrorId_ConnectionClosed );
        // A zero wait returns at once: the second Accept is still pending and has not completed.
        EXPECT_EQ( NetworkCommandQueue::retrieve( pQueue, 0u ), nullptr );
        EXPECT_EQ( NetworkCommandQueue::getPendingCount( pQueue ), 1u );
        EXPECT_EQ( pServer->clientCount, 1u );

        // Destroying the server ends the waiting Accept.
        EXPECT_EQ( destroySocket( pServer ), ErrorId_Ok );
        // The server's destruction completes its pending Accept with ErrorId_ConnectionClosed.
        ASSERT_EQ( waitFor( &second ), &second );
        EXPECT_EQ( second.result, ErrorId_ConnectionClosed );
        // Accepted sockets outlive their server, which has unlinked them, and they must be
        // destroyed separately.
        EXPECT_EQ( pFirst->pParent, nullptr );
        EXPECT_EQ( destroySocket( pFirst ), ErrorId_Ok );
        // The raw peers belong to the test and are not part of the system, so the test closes them
        // itself.
        closeSocket( firstPeer );
        closeSocket( secondPeer );
    }

    TEST_F( NetworkSystemTest, ConnectWhereNobodyListensIsRefused )
    {
        // A port that was just free: bound by the test, then released without listening.
        const SocketResult probe = createNetworkSocket( SocketType_Tcp, SocketFlags_None );
        ASSERT_EQ( probe.error, ErrorId_Ok );
        // Binding to port 0 reserves a free port, and the local address then shows which one was
        // chosen.
        ASSERT_EQ( bindSocket( probe.value, NetworkAddress{ Loopback, 0u } ), ErrorId_Ok );
        NetworkAddress address;
        ASSERT_EQ( getSocketLocalAddress( &address, probe.value ), ErrorId_Ok );
        // Once the probe is closed, nothing listens on that port, so a connection to it is
        // refused.
        closeSocket( probe.value );

        NetworkSocket* pClient = createClient();
        NetworkCommand connect{};
        connect.type = NetworkCommandType_Connect;
        connect.connect.pSocket = pClient;
        connect.connect.target = address;
        EXPECT_EQ( run( &connect ), ErrorId_ConnectionRefused );
        EXPECT_EQ( destroySocket( pClient ), ErrorId_Ok );
    }

    TEST_F( NetworkSystemTest, FullSocketPoolAnswersOutOfHandles )
    {
        // The fixture's system is replaced by one with a single queue and a single socket;
        // TearDown later closes this one.
        close();
        open( NetworkSystemParameters{ 1u, 1u } );
        // The fixture's own queue already uses the only queue slot.
        EXPECT_EQ( NetworkCommandQueue::create( pSystem, nullptr ), nullptr );  // one queue only
        // This client takes the only socket slot.
        NetworkSocket* pFirst = createClient();
        NetworkCommand second{};
        second.type = NetworkCommandType_CreateClientSocket;
        second.createClientSocket.socketType = SocketType_Tcp;
        EXPECT_EQ( run( &second ), ErrorId_OutOfHandles );
        // A failed create leaves the output pointer null.
        EXPECT_EQ( second.createClientSocket.pClientSocket, nullptr );
        NetworkCommand server{};
        server.type = NetworkCommandType_CreateServerSocket;
        server.createServerSocket.socketType = SocketType_Tcp;
        server.createServerSocket.address = NetworkAddress{ Loopback, 0u };
        server.createServerSocket.maximumClientCount = 1u;
        // A server needs a socket slot too, and is refused in the same way as a client.
        EXPECT_EQ( run( &server ), ErrorId_OutOfHandles );
        EXPECT_EQ( destroySocket( pFirst ), ErrorId_Ok );
    }

    // A plain TEST, because the fixture's system would get in the way; it brings its own recorder
    // and allocator so the trace and allocations can be checked.
    TEST( NetworkSystemCreation, RefusesMoreSocketsThanOneWaitCanWatch )
    {
        test::TraceRecorder recorder;
        test::RecordingAllocator allocator;
        // 63 sockets are refused and creation returns null, leaving a trace line that names the
        // limit.
        EXPECT_EQ( NetworkSystem::create( &allocator, NetworkSystemParameters{ 1u, 63u } ), nullptr );
        EXPECT_TRUE( recorder.contains( "[network] A network system serves at most 62 sockets, not 63\n" ) );
        // 62 sockets is the largest accepted count, and zero queues is allowed.
        NetworkSystem* pSystem = NetworkSystem::create( &allocator, NetworkSystemParameters{ 0u, 62u } );
        ASSERT_NE( pSystem, nullptr );
        EXPECT_EQ( NetworkCommandQueue::create( pSystem, nullptr ), nullptr ) << "no queues were asked for";
        NetworkSystem::destroy( &allocator, pSystem );
        // After destroy nothing is still allocated, and there was exactly one request each for the
        // system object and its socket storage.
        EXPECT_EQ( allocator.getLiveCount(), 0u );
        EXPECT_EQ( allocator.countRequests( "new:NetworkSystem" ), 1u );
        EXPECT_EQ( allocator.countRequests( "NetworSystemSockets" ), 1u );
    }

    TEST_F( NetworkSystemTest, RetrieveWithoutWaitingAnswersNoneAtOnce )
    {
        // A zero wait on an empty queue returns null at once and does not block.
        EXPECT_EQ( NetworkCommandQueue::retrieve( pQueue, 0u ), nullptr );
        EXPECT_EQ( NetworkCommandQueue::getPendingCount( pQueue ), 0u );
    }

    TEST_F( NetworkSystemTest, CompletionsSignalTheQueuesNotifier )
    {
        const Result< EventNotifier* > notifier = EventNotifier::create( &allocator, "test" );
        ASSERT_EQ( notifier.error, ErrorId_Ok );
        // A second queue with a notifier fits, since the fixture's system allows four queues.
        NetworkCommandQueue* pOther = NetworkCommandQueue::create( pSystem, notifier.value );
        ASSERT_NE( pOther, nullptr );
        NetworkCommand command{};
        command.type = NetworkCommandType_CreateClientSocket;
        command.createClientSocket.socketType = SocketType_Tcp;
        ASSERT_EQ( NetworkCommandQueue::submit( pOther, &command ), ErrorId_Ok );
        // A command counts as pending from submit until it is retrieved, not only until the worker
        // completes it.
        EXPECT_EQ( NetworkCommandQueue::getPendingCount( pOther ), 1u );
        // The notifier is signalled when the command completes, so this wait returns before a
        // retrieve is attempted.
        EXPECT_EQ( notifier.value->wait( WaitNs ), ErrorId_Ok );
        EXPECT_EQ( NetworkCommandQueue::retrieve( pOther, 0u ), &command );
        EXPECT_EQ( NetworkCommandQueue::getPendingCount( pOther ), 0u );
        // The socket belongs to the other queue, so its destruction goes there too.
        NetworkCommand destroy{};
        destroy.type = NetworkCommandType_DestroySocket;
        destroy.destroySocket.pSocket = command.createClientSocket.pClientSocket;
        // A socket's commands go to the queue that created it, so this destroy is submitted on
        // pOther.
        ASSERT_EQ( NetworkCommandQueue::submit( pOther, &destroy ), ErrorId_Ok );
        // The event may still hold the first completion's signal: one wait can come back empty.
        NetworkCommand* pDone = nullptr;
        // Up to 100 tries, because a wait woken by the earlier signal can return empty before the
        // destroy has completed.
        for( int attempt = 0; attempt < 100 && pDone == nullptr; ++attempt )
        {
            pDone = NetworkCommandQueue::retrieve( pOther, WaitNs );
        }
        EXPECT_EQ( pDone, &destroy );
        NetworkCommandQueue::destroy( pSystem, pOther );
        EventNotifier::destroy( &allocator, notifier.value );
    }

    TEST_F( NetworkSystemTest, CommandsPrintTheirTypeResultAndFields )
    {
        EXPECT_STREQ( getNetworkCommandTypeName( NetworkCommandType_Accept ), "Accept" );
        EXPECT_STREQ( getNetworkCommandTypeName( 7u ), "???" );

        NetworkCommand connect{};
        connect.type = NetworkCommandType_Connect;
        connect.result = ErrorId_ConnectionRefused;
        connect.connect.target = NetworkAddress{ Loopback, 80u };
        char text[ 256 ];
        // %k formats the command as its type, the text of its result, and then the fields for that
        // type; a null socket prints as "(null)".
        ASSERT_EQ( formatStringToBuffer( text, sizeof( text ), "%k", connect ).error, ErrorId_Ok );
        EXPECT_EQ( std::string( text ),
                   std::string( "NetworkCommand Connect (" ) + getErrorText( ErrorId_ConnectionRefused ) +
                       "): Socket:(null)  Address:127.0.0.1:80" );

        ASSERT_EQ( formatStringToBuffer( text, sizeof( text ), "%k/%k", SocketType_Tcp, SocketType_Udp ).error, ErrorId_Ok );
        EXPECT_EQ( std::string( text ), "tcp/udp" );

        // A socket built only to be formatted: no command ever sees it, and handle 7 is just a
        // value to print.
        NetworkSocket server{};
        server.kind = NetworkSocketKind_Server;
        server.localAddress = NetworkAddress{ Loopback, 16365u };
        server.clientCount = 1u;
        server.maximumClientCount = 4u;
        server.handle = 7u;
        ASSERT_EQ( formatStringToBuffer( text, sizeof( text ), "%k", server ).error, ErrorId_Ok );
        // The expected text has the local address, the client count out of the maximum, the
        // handle, and the error text for ErrorId_Ok.
        EXPECT_EQ( std::string( text ), std::string( "Server:127.0.0.1:16365  Clients:1/4  Handle:7 Error:" ) +
                                            getErrorText( ErrorId_Ok ) );
    }
}
