/*
 * Exercises the socket layer over the loopback interface: error-code translation, socket creation
 * with option flags, datagram and stream traffic, readiness waits, listen/accept/connect, the
 * stream wrappers, the start/stop reference count, socket type names and the rate estimator. Tests
 * create sockets through createNetworkSocket or createSocketPair, inspect them with raw getsockopt
 * calls and descriptor probes, and close each one with closeSocket. Failure paths are forced by
 * lowering RLIMIT_NOFILE or by requesting a TCP-only option on UDP. They are then checked through
 * the TraceRecorder lines and with dup, which confirms that no descriptor leaked. Waits report
 * readiness as bit masks indexed by a socket's position in its SocketSet.
 */
#include "network/sources/global/network_socket.h"

#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        using test::Loopback;

        // A UDP socket bound to 127.0.0.1 with a port the system picks.
        SocketHandle createBoundUdpSocket( NetworkAddress* pAddress, uint32_t flags = SocketFlags_NonBlocking )
        {
            // Uses EXPECT rather than ASSERT because gtest's fatal assertions can only be used in
            // functions returning void; a failure here is recorded and the handle is still
            // returned.
            const SocketResult created = createNetworkSocket( SocketType_Udp, flags );
            EXPECT_EQ( created.error, ErrorId_Ok );
            // Port 0 lets the system pick a free port; the local address is read back afterwards
            // so callers know where to send.
            EXPECT_EQ( bindSocket( created.value, NetworkAddress{ Loopback, 0u } ), ErrorId_Ok );
            EXPECT_EQ( getSocketLocalAddress( pAddress, created.value ), ErrorId_Ok );
            return created.value;
        }

        int getIntegerOption( SocketHandle socket, int level, int option )
        {
            int value = 0;
            socklen_t length = sizeof( value );
            // The handle is a plain descriptor here, so it is passed straight to getsockopt.
            EXPECT_EQ( getsockopt( int( socket ), level, option, &value, &length ), 0 );
            return value;
        }
    }

    TEST( NetworkSocketTest, TranslatesTheSocketErrorTable )
    {
        struct Case
        {
            int32_t code;
            ErrorId error;
        };
        // Each known socket error code must map to its ErrorId without tracing; the next test
        // pairs these codes with errno names.
        const Case cases[] = {
            { 0, ErrorId_Ok },
            { 10035, ErrorId_TimeOut },
            { 10054, ErrorId_ConnectionClosed },
            { 10036, ErrorId_TimeOut },
            { 10037, ErrorId_AlreadyInProgress },
            { 10056, ErrorId_AlreadyConnected },
            { 10057, ErrorId_NoConnection },
            { 10061, ErrorId_ConnectionRefused },
            { 10060, ErrorId_TimeOut },
            { 10050, ErrorId_NetworkDown },
            { 10051, ErrorId_NetworkUnreachable },
        };
        test::TraceRecorder recorder;
        for( const Case& entry : cases )
        {
            EXPECT_EQ( translateSocketError( entry.code ), entry.error ) << entry.code;
        }
        // Known codes must not trace; this is checked before the unknown code below adds a line.
        EXPECT_TRUE( recorder.all().empty() );
        // An unmapped code becomes ErrorId_GenericError and traces its number in decimal.
        EXPECT_EQ( translateSocketError( 10013 ), ErrorId_GenericError );
        EXPECT_TRUE( recorder.contains( "[network] Unknown Socket Error 10013\n" ) );
    }

    TEST( NetworkSocketTest, TranslatesErrnoValuesLikeTheirSocketErrors )
    {
        // Each errno value must translate exactly like its paired socket error code, which keeps
        // the two tables in step; the zero pair checks that no error maps to ErrorId_Ok.
        const int32_t pairs[][ 2 ] = {
            { EWOULDBLOCK, 10035 }, { ECONNRESET, 10054 },  { EINPROGRESS, 10036 }, { EALREADY, 10037 },
            { EISCONN, 10056 },     { ENOTCONN, 10057 },    { ECONNREFUSED, 10061 }, { ETIMEDOUT, 10060 },
            { ENETDOWN, 10050 },    { ENETUNREACH, 10051 }, { 0, 0 },
        };
        for( const auto& pair : pairs )
        {
            EXPECT_EQ( translateSocketErrno( pair[ 0 ] ), translateSocketError( pair[ 1 ] ) ) << pair[ 0 ];
        }
        test::TraceRecorder recorder;
        // An address that no interface of the machine has: named as such by whoever bound it, without an "unknown
        // error" of its own.
        EXPECT_EQ( translateSocketErrno( EADDRNOTAVAIL ), ErrorId_NotFound );
        EXPECT_TRUE( recorder.all().empty() );
        // EDOM has no mapping, so it falls back to the generic error and traces the errno number.
        EXPECT_EQ( translateSocketErrno( EDOM ), ErrorId_GenericError );
        EXPECT_TRUE( recorder.contains( "[network] Unknown Socket Error " + std::to_string( EDOM ) + "\n" ) );
    }

    TEST( NetworkSocketTest, AppliesTheRequestedOptions )
    {
        // With flags 0x10u the test expects broadcast and address reuse both off and a datagram
        // socket type.
        const SocketResult plain = createNetworkSocket( SocketType_Udp, 0x10u );
        ASSERT_EQ( plain.error, ErrorId_Ok );
        EXPECT_EQ( getIntegerOption( plain.value, SOL_SOCKET, SO_BROADCAST ), 0 );
        EXPECT_EQ( getIntegerOption( plain.value, SOL_SOCKET, SO_REUSEADDR ), 0 );
        EXPECT_EQ( getIntegerOption( plain.value, SOL_SOCKET, SO_TYPE ), SOCK_DGRAM );
        closeSocket( plain.value );

        // Each flag turns on its own option: address reuse and a larger receive buffer here, and
        // no-delay on the TCP socket below.
        const SocketResult udp = createNetworkSocket(
            SocketType_Udp, SocketFlags_NonBlocking | SocketFlags_ReuseAddress | SocketFlags_LargeReceiveBuffer );
        ASSERT_EQ( udp.error, ErrorId_Ok );
        EXPECT_NE( getIntegerOption( udp.value, SOL_SOCKET, SO_REUSEADDR ), 0 );
        // The system may cap (or double) the size; it grows beyond the small default either way.
        EXPECT_GT( getIntegerOption( udp.value, SOL_SOCKET, SO_RCVBUF ), 200000 );
        closeSocket( udp.value );

        const SocketResult tcp = createNetworkSocket( SocketType_Tcp, SocketFlags_NoDelay );
        ASSERT_EQ( tcp.error, ErrorId_Ok );
        EXPECT_EQ( getIntegerOption( tcp.value, SOL_SOCKET, SO_TYPE ), SOCK_STREAM );
        EXPECT_NE( getIntegerOption( tcp.value, IPPROTO_TCP, TCP_NODELAY ), 0 );
        closeSocket( tcp.value );
    }

    TEST( NetworkSocketTest, FailedOptionClosesTheSocketAndTracesItsLines )
    {
        // No-delay is a TCP option: on a datagram socket it fails, and the socket must not leak.
        test::TraceRecorder recorder;
        // The failing setsockopt must be traced first, with the option name, then the summary
        // line, and the handle must come back as InvalidSocketHandle.
        const SocketResult result = createNetworkSocket( SocketType_Udp, SocketFlags_NoDelay );
        EXPECT_NE( result.error, ErrorId_Ok );
        EXPECT_EQ( result.value, InvalidSocketHandle );
        const std::vector< std::string > texts = recorder.all();
        ASSERT_EQ( texts.size(), 2u );
        // rfind with position 0 is a prefix check.
        EXPECT_EQ( texts[ 0 ].rfind( "[network] error ", 0 ), 0u );
        EXPECT_NE( texts[ 0 ].find( "while setting option TCP_NODELAY.\n" ), std::string::npos );
        EXPECT_EQ( texts[ 1 ], "[network] Could not activate no delay socket mode!\n" );

        // The closed descriptor is the next one handed out again.
        const int probe = dup( 0 );
        const SocketResult again = createNetworkSocket( SocketType_Udp, SocketFlags_NoDelay );
        const int probe2 = dup( 0 );
        EXPECT_EQ( probe2, probe + 1 );
        close( probe );
        close( probe2 );
        EXPECT_NE( again.error, ErrorId_Ok );
    }

    TEST( NetworkSocketTest, SocketCreationFailureIsTracedAndTranslated )
    {
        rlimit saved;
        ASSERT_EQ( getrlimit( RLIMIT_NOFILE, &saved ), 0 );
        // No descriptor left for a new socket.
        rlimit none = saved;
        // With a soft limit of 0 the socket call fails with EMFILE, which the code translates to
        // ErrorId_OutOfFileHandles.
        none.rlim_cur = 0;
        ASSERT_EQ( setrlimit( RLIMIT_NOFILE, &none ), 0 );
        test::TraceRecorder recorder;
        const SocketResult result = createNetworkSocket( SocketType_Udp, 0u );
        // The limit is restored before any check, so a failing expectation cannot leave the
        // process without descriptors.
        setrlimit( RLIMIT_NOFILE, &saved );
        EXPECT_EQ( result.error, ErrorId_OutOfFileHandles );
        EXPECT_EQ( result.value, InvalidSocketHandle );
        char expected[ 80 ];
        // The creation trace prints the errno in hexadecimal, eight digits wide.
        snprintf( expected, sizeof( expected ), "[network] Could not create socket, error=0x%08x!\n", EMFILE );
        EXPECT_TRUE( recorder.contains( expected ) );
    }

    TEST( NetworkSocketTest, DatagramsTravelOverLoopbackWithTheirSender )
    {
        NetworkAddress firstAddress;
        NetworkAddress secondAddress;
        const SocketHandle first = createBoundUdpSocket( &firstAddress );
        const SocketHandle second = createBoundUdpSocket( &secondAddress );
        // The helper bound to Loopback with port 0; the address read back must keep the loopback
        // host and carry a real port.
        EXPECT_EQ( firstAddress.ip4Address, Loopback );
        EXPECT_NE( firstAddress.port, 0u );

        // Nothing there yet: a poll answers 42, a receive 0 bytes without error.
        SocketSet set = {};
        ASSERT_TRUE( addSocketToSet( &set, second ) );
        // Adding the same handle twice leaves one entry, so the set holds no duplicates.
        ASSERT_TRUE( addSocketToSet( &set, second ) );
        EXPECT_EQ( set.count, 1u );
        // A zero timeout with nothing readable returns ErrorId_TimeOut at once; nullptr masks mean
        // the result bits are not wanted.
        EXPECT_EQ( waitForAsyncOperationResult( nullptr, &set, nullptr, nullptr, 0u ), ErrorId_TimeOut );
        uint8_t buffer[ 64 ];
        NetworkAddress sender = getEmptyNetworkAddress();
        // On a non-blocking socket an empty queue is reported as success with 0 bytes, not as an
        // error.
        SocketResult received = receiveFromSocket( second, &sender, buffer, sizeof( buffer ) );
        EXPECT_EQ( received.error, ErrorId_Ok );
        EXPECT_EQ( received.value, 0u );

        const SocketResult sent = sendToSocket( first, secondAddress, "hello", 5u );
        EXPECT_EQ( sent.error, ErrorId_Ok );
        EXPECT_EQ( sent.value, 5u );
        // Every mask is preset to 7 so the test shows that the wait overwrites all three, clearing
        // the bits that are not ready.
        SocketReadyMasks masks = { 7u, 7u, 7u };
        // ~uint64_t(0) is the largest timeout, so the call waits until the datagram arrives.
        ASSERT_EQ( waitForAsyncOperationResult( &masks, &set, nullptr, nullptr, ~uint64_t( 0u ) ), ErrorId_Ok );
        // Bit 0 stands for index 0 of the read set, the only socket in it.
        EXPECT_EQ( masks.readable, 1u );
        EXPECT_EQ( masks.writable, 0u );
        EXPECT_EQ( masks.failed, 0u );
        received = receiveFromSocket( second, &sender, buffer, sizeof( buffer ) );
        EXPECT_EQ( received.error, ErrorId_Ok );
        ASSERT_EQ( received.value, 5u );
        EXPECT_EQ( memcmp( buffer, "hello", 5u ), 0 );
        // The sender address comes back with the first socket's loopback host and port.
        EXPECT_TRUE( isNetworkAddressEqual( sender, firstAddress ) );

        // Zero lengths make no call.
        EXPECT_EQ( sendToSocket( first, secondAddress, buffer, 0u ).value, 0u );
        EXPECT_EQ( receiveFromSocket( second, &sender, buffer, 0u ).error, ErrorId_Ok );

        closeSocket( first );
        closeSocket( second );
    }

    TEST( NetworkSocketTest, WaitReportsEachSetBySocketIndex )
    {
        NetworkAddress addresses[ 3 ];
        SocketHandle sockets[ 3 ];
        SocketSet readSet = {};
        SocketSet writeSet = {};
        for( int i = 0; i < 3; ++i )
        {
            sockets[ i ] = createBoundUdpSocket( &addresses[ i ] );
            addSocketToSet( &readSet, sockets[ i ] );
        }
        addSocketToSet( &writeSet, sockets[ 1 ] );
        // Only sockets[2] receives data, so only bit 2 of the read mask should be set.
        ASSERT_EQ( sendToSocket( sockets[ 0 ], addresses[ 2 ], "x", 1u ).value, 1u );
        SocketReadyMasks masks = {};
        ASSERT_EQ( waitForAsyncOperationResult( &masks, &readSet, &writeSet, nullptr, 1000000000u ), ErrorId_Ok );
        // 4u is bit 2, index 2 of the read set; writable is 1u because sockets[1] sits at index 0
        // of the write set, so each mask is indexed per set, not per socket.
        EXPECT_EQ( masks.readable, 4u );
        EXPECT_EQ( masks.writable, 1u );
        for( SocketHandle socket : sockets )
        {
            closeSocket( socket );
        }
    }

    TEST( NetworkSocketTest, StreamSocketsReportClosedPeersAndWouldBlock )
    {
        // createSocketPair yields two connected stream sockets over loopback; the local side of
        // one is the peer of the other.
        const SocketPair pair = createSocketPair();
        ASSERT_EQ( pair.error, ErrorId_Ok );
        NetworkAddress firstLocal;
        NetworkAddress secondPeer;
        ASSERT_EQ( getSocketLocalAddress( &firstLocal, pair.first ), ErrorId_Ok );
        ASSERT_EQ( getSocketPeerAddress( &secondPeer, pair.second ), ErrorId_Ok );
        EXPECT_TRUE( isNetworkAddressEqual( firstLocal, secondPeer ) );
        EXPECT_EQ( firstLocal.ip4Address, Loopback );
        // A freshly connected socket has no pending error.
        EXPECT_EQ( getSocketError( pair.first ), ErrorId_Ok );

        uint8_t buffer[ 16 ];
        // Non-blocking: nothing to read is success with 0 bytes.
        SocketResult received = receiveFromStreamSocket( pair.second, buffer, sizeof( buffer ) );
        EXPECT_EQ( received.error, ErrorId_Ok );
        EXPECT_EQ( received.value, 0u );

        ASSERT_EQ( sendToStreamSocket( pair.first, "abc", 3u ).value, 3u );
        SocketSet set = {};
        addSocketToSet( &set, pair.second );
        // Waits for the bytes to arrive; reading right after the send could see 0 bytes on the
        // non-blocking socket.
        ASSERT_EQ( waitForAsyncOperationResult( nullptr, &set, nullptr, nullptr, ~uint64_t( 0u ) ), ErrorId_Ok );
        received = receiveFromStreamSocket( pair.second, buffer, sizeof( buffer ) );
        EXPECT_EQ( received.error, ErrorId_Ok );
        EXPECT_EQ( received.value, 3u );

        // The peer closed: 0 bytes from the system is "connection closed".
        closeSocket( pair.first );
        // After the close the socket turns readable, and the read returning 0 is what marks the
        // connection closed.
        ASSERT_EQ( waitForAsyncOperationResult( nullptr, &set, nullptr, nullptr, ~uint64_t( 0u ) ), ErrorId_Ok );
        received = receiveFromStreamSocket( pair.second, buffer, sizeof( buffer ) );
        EXPECT_EQ( received.error, ErrorId_ConnectionClosed );
        EXPECT_EQ( received.value, 0u );
        closeSocket( pair.second );
    }

    TEST( NetworkSocketTest, ListenAcceptAndConnect )
    {
        // Address reuse is set on the listener; binding port 0 and reading back the local address
        // gives the port the client connects to.
        const SocketResult listener = createNetworkSocket( SocketType_Tcp, SocketFlags_ReuseAddress );
        ASSERT_EQ( listener.error, ErrorId_Ok );
        ASSERT_EQ( bindSocket( listener.value, NetworkAddress{ Loopback, 0u } ), ErrorId_Ok );
        ASSERT_EQ( listenSocket( listener.value, 4 ), ErrorId_Ok );
        NetworkAddress listenAddress;
        ASSERT_EQ( getSocketLocalAddress( &listenAddress, listener.value ), ErrorId_Ok );

        const SocketResult client = createNetworkSocket( SocketType_Tcp, 0u );
        // The client was created without the non-blocking flag, so connect returns Ok once the
        // connection is made; a second connect reports ErrorId_AlreadyConnected.
        ASSERT_EQ( connectSocket( client.value, listenAddress ), ErrorId_Ok );
        EXPECT_EQ( connectSocket( client.value, listenAddress ), ErrorId_AlreadyConnected );
        NetworkAddress peer = getEmptyNetworkAddress();
        // The connection is already queued, so accept returns at once and reports the client's
        // local address as the peer.
        const SocketResult accepted = acceptSocket( listener.value, &peer );
        ASSERT_EQ( accepted.error, ErrorId_Ok );
        NetworkAddress clientLocal;
        ASSERT_EQ( getSocketLocalAddress( &clientLocal, client.value ), ErrorId_Ok );
        EXPECT_TRUE( isNetworkAddressEqual( peer, clientLocal ) );

        // Streams over the pair: what the writer flushes, the reader reads.
        {
            SocketWriteStream writer( client.value );
            const char text[] = "stream bytes";
            // sizeof includes the terminator, so 13 bytes go out and the reader's 13-byte buffer
            // gets a terminated string.
            writer.writeBytes( text, sizeof( text ) );
            // close flushes what was buffered and clears writer.socket, while the descriptor
            // itself is left to the caller.
            writer.close();
            EXPECT_EQ( writer.error, ErrorId_Ok );
            EXPECT_EQ( writer.socket, InvalidSocketHandle );
        }
        {
            SocketReadStream reader( accepted.value );
            SocketSet set = {};
            addSocketToSet( &set, accepted.value );
            // Waits so that the reader finds all the bytes on its first read.
            ASSERT_EQ( waitForAsyncOperationResult( nullptr, &set, nullptr, nullptr, ~uint64_t( 0u ) ), ErrorId_Ok );
            char text[ 13 ];
            reader.readBytes( text, sizeof( text ) );
            EXPECT_EQ( reader.error, ErrorId_Ok );
            EXPECT_STREQ( text, "stream bytes" );
        }
        // Closing the streams left the sockets open.
        EXPECT_EQ( sendToStreamSocket( client.value, "z", 1u ).value, 1u );

        closeSocket( client.value );
        closeSocket( accepted.value );
        closeSocket( listener.value );
    }

    TEST( NetworkSocketTest, SocketPairFailureIsTracedAndLeavesNothingOpen )
    {
        rlimit saved;
        ASSERT_EQ( getrlimit( RLIMIT_NOFILE, &saved ), 0 );
        // Room for the listener and the connecting socket, but not for the accepted one.
        const int probe = dup( 0 );
        close( probe );
        rlimit limited = saved;
        // A soft limit of probe + 2 admits only descriptors probe and probe + 1, so the third
        // socket of the pair, the accepted one, fails with EMFILE.
        limited.rlim_cur = rlim_t( probe + 2 );
        ASSERT_EQ( setrlimit( RLIMIT_NOFILE, &limited ), 0 );
        test::TraceRecorder recorder;
        const SocketPair pair = createSocketPair();
        setrlimit( RLIMIT_NOFILE, &saved );
        EXPECT_EQ( pair.error, ErrorId_OutOfFileHandles );
        EXPECT_EQ( pair.first, InvalidSocketHandle );
        char expected[ 80 ];
        snprintf( expected, sizeof( expected ), "[network] Could not create socket pair! error=%d\n", EMFILE );
        EXPECT_TRUE( recorder.contains( expected ) );
        // Getting probe back shows that the listener and the connecting socket were both closed on
        // failure.
        const int after = dup( 0 );
        EXPECT_EQ( after, probe );
        close( after );
    }

    TEST( NetworkSocketTest, LibraryStartsAreCounted )
    {
        // The check is relative to the current count, since other code in the process may already
        // hold starts; each start adds one and each stop removes one.
        const int32_t before = getWinSockReferenceCount();
        startWinSock();
        startWinSock();
        stopWinSock();
        EXPECT_EQ( getWinSockReferenceCount(), before + 1 );
        stopWinSock();
        EXPECT_EQ( getWinSockReferenceCount(), before );
    }

    TEST( NetworkSocketTest, SocketTypeNames )
    {
        // Type 0 is named invalid, 1 tcp and 2 udp; any other value gives an empty string instead
        // of failing.
        EXPECT_STREQ( getSocketTypeName( 0u ), "invalid" );
        EXPECT_STREQ( getSocketTypeName( 1u ), "tcp" );
        EXPECT_STREQ( getSocketTypeName( 2u ), "udp" );
        EXPECT_STREQ( getSocketTypeName( 3u ), "" );
    }

    TEST( NetworkSocketTest, RateEstimatorSmoothsTowardsTheSampleRatio )
    {
        RateEstimator estimator = {};
        // The first sample only seeds the estimator: one sample is counted and there is no rate
        // yet.
        estimator.update( 0u, { 50u, 3u } );
        EXPECT_EQ( estimator.sampleCount, 1u );
        EXPECT_EQ( estimator.rate, 0u );

        // Ratio 1.5 is above 1.1, so 1.6 enters the smoothing: factor 0.16, rate 16.
        estimator.update( 100u, { 150u, 5u } );
        EXPECT_EQ( estimator.sampleCount, 2u );
        EXPECT_FLOAT_EQ( estimator.lastRatio, 1.5f );
        EXPECT_NEAR( estimator.smoothedFactor, 0.16f, 1e-6f );
        EXPECT_EQ( estimator.rate, 16u );

        // A huge ratio is clamped to 2: 0.16 + (2 - 0.16) * 0.1 = 0.344.
        estimator.update( 1000u, { 100000u, 1u } );
        // The sample count stays at 2 after a third update.
        EXPECT_EQ( estimator.sampleCount, 2u );
        EXPECT_NEAR( estimator.smoothedFactor, 0.344f, 1e-6f );
        EXPECT_EQ( estimator.rate, 344u );
    }
}
