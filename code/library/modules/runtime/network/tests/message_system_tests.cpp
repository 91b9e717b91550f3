/*
 * Tests the message layer over TCP at three levels: the header wire codec, a MessageReader driven
 * by hand with bytes split into arbitrary pieces, and whole MessageSystem sockets talking over
 * loopback to each other, to raw sockets and to a Python peer. The reader tests feed bytes through
 * the reader's own readCommand, standing in for completed network Reads. The socket tests share a
 * fixture that builds a NetworkSystem, then a MessageSystem on top of it, and tears them down in
 * the reverse order. Most socket tests open a server first, read its bound port from the
 * ServerStarted message, and only then connect a client, because the port is chosen by the system.
 */
#include "network/sources/global/message_system.h"

#include "os/sources/global/event_notifier.h"
#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        using test::Loopback;
        // Upper bound for every blocking wait in these tests: 20,000,000,000 ns is 20 seconds. It
        // is long enough not to fail on a slow machine, and it still ends a test that would
        // otherwise hang.
        constexpr uint64_t DeliveryWaitNs = 20000000000u;

        TEST( MessageWireTest, HeaderIsBigEndianAndReadsTheWorkedExample )
        {
            // Twenty header bytes followed by a three-byte payload. The expectations below show
            // that the header holds four 32-bit fields and then two 16-bit fields, each with its
            // most significant byte first, so 0x00,0x00,0x00,0x2A reads as type 42.
            const uint8_t wire[] = { 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A,
                                     0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 'a',  'b',  'c' };
            const MessageHeader header = readMessageHeaderFromWire( wire );
            EXPECT_EQ( header.id, 7u );
            EXPECT_EQ( header.ref, 0u );
            EXPECT_EQ( header.type, 42u );
            EXPECT_EQ( header.size, 3u );
            EXPECT_EQ( header.client, 0u );
            EXPECT_EQ( header.flags, 1u );

            // Written back in place, as the writer does, the bytes are the same.
            uint8_t bytes[ MessageHeaderSize ];
            // Copies the decoded struct into the buffer, so that writeMessageHeaderToWire then
            // reads its source from the same bytes it overwrites. This checks that encoding in
            // place produces the original wire bytes.
            std::memcpy( bytes, &header, sizeof( header ) );
            writeMessageHeaderToWire( bytes, *reinterpret_cast< const MessageHeader* >( bytes ) );
            EXPECT_EQ( std::memcmp( bytes, wire, MessageHeaderSize ), 0 );

            // Each field is filled with consecutive byte values. When encoded big-endian, the 20
            // output bytes must therefore be 1, 2, ..., 20, which the loop checks one byte at a
            // time; a field written little-endian would break the sequence.
            const MessageHeader fields{ 0x01020304u, 0x05060708u, 0x090a0b0cu, 0x0d0e0f10u, 0x1112u, 0x1314u };
            writeMessageHeaderToWire( bytes, fields );
            for( uint32_t i = 0u; i < MessageHeaderSize; ++i )
            {
                EXPECT_EQ( bytes[ i ], i + 1u );
            }
        }

        // Drives a reader over bytes that arrive in pieces of the given size, the way completed Reads hand them over.
        struct ReaderDriver
        {
            // One recording allocator serves all three allocator slots, so every message the
            // reader builds comes from it and the destructor can hand each one back.
            test::RecordingAllocator allocator;
            MessageAllocatorTable table{};
            MessageReader reader{};
            std::vector< Message* > messages;

            ReaderDriver()
            {
                table.pAllocators[ 0 ] = table.pAllocators[ 1 ] = table.pAllocators[ 2 ] = &allocator;
                reader.pTable = &table;
                // The reader must be started before the first beginHeader in feed. The nullptr
                // argument is passed as the tests pass it.
                reader.start( nullptr );
            }

            // Frees the messages taken during feed before reset. The table points at this driver's
            // allocator, so both must still be alive here.
            ~ReaderDriver()
            {
                for( Message* pMessage : messages )
                {
                    freeMessageOfKind( &table, pMessage );
                }
                reader.reset();
            }

            // Steps the reader's state machine until it needs input that is not there. A complete
            // message is taken and stored; an idle reader is told to begin a header, which arms a
            // read. A failed reader, or one with nothing to submit, ends the feed, except in
            // HeaderComplete, where update with no command moves it on to the payload. Otherwise
            // the armed read is completed with up to piece bytes, limited by the bytes left and by
            // the read's capacity.
            void feed( const std::vector< uint8_t >& bytes, size_t piece, bool closeAtEnd )
            {
                size_t offset = 0u;
                bool submit = false;
                // Bounds the loop so that a reader stuck in one state cannot hang the test. At a
                // piece size of 1, the 3,065-byte stream of the first reader test needs roughly
                // one pass per byte, well under the limit.
                for( int guard = 0; guard < 100000; ++guard )
                {
                    if( reader.state == MessageReaderState_MessageComplete )
                    {
                        messages.push_back( reader.takeMessage() );
                    }
                    if( reader.state == MessageReaderState_Idle )
                    {
                        reader.beginHeader();
                        submit = true;
                    }
                    if( reader.state == MessageReaderState_Failed || !submit )
                    {
                        if( reader.state == MessageReaderState_HeaderComplete )
                        {
                            reader.update( nullptr, &submit );
                            continue;
                        }
                        return;
                    }
                    NetworkCommand& command = reader.readCommand;
                    // All bytes are used up. Without closeAtEnd the feed just stops, leaving the
                    // reader mid-message. With closeAtEnd the read completes as a closed
                    // connection with zero bytes, which is how a peer hanging up is reported.
                    if( offset == bytes.size() )
                    {
                        if( !closeAtEnd )
                        {
                            return;
                        }
                        command.result = ErrorId_ConnectionClosed;
                        command.read.bytesRead = 0u;
                    }
                    else
                    {
                        // The capacity bound matters for larger pieces: with a 4096-byte piece,
                        // the header read still receives only what its buffer holds, and the rest
                        // of the piece arrives on later passes.
                        const size_t count = std::min( { piece, bytes.size() - offset, size_t( command.read.capacity ) } );
                        std::memcpy( command.read.pBuffer, bytes.data() + offset, count );
                        offset += count;
                        command.result = ErrorId_Ok;
                        command.read.bytesRead = count;
                    }
                    reader.update( &command, &submit );
                }
            }
        };

        // Builds one complete frame: a header with the given id, type and flags, ref 0, client 9,
        // and a size equal to the payload length, followed by the payload bytes.
        std::vector< uint8_t > frame( uint32_t id, uint32_t type, const std::string& payload, uint16_t flags = 0u )
        {
            std::vector< uint8_t > bytes( MessageHeaderSize );
            writeMessageHeaderToWire( bytes.data(), MessageHeader{ id, 0u, type, uint32_t( payload.size() ), 9u, flags } );
            bytes.insert( bytes.end(), payload.begin(), payload.end() );
            return bytes;
        }

        TEST( MessageReaderTest, ReadsFramesInAnyPieces )
        {
            std::vector< uint8_t > stream = frame( 1u, 10u, "hello" );
            const std::vector< uint8_t > empty = frame( 2u, 11u, "" );
            // A 3,000-byte payload with flag 1. At piece sizes 1, 7 and 20 it spans many reads,
            // and with 4096 the whole 3,065-byte stream, including the frame boundaries, can fall
            // inside one piece.
            const std::vector< uint8_t > third = frame( 3u, 12u, std::string( 3000u, 'z' ), 1u );
            stream.insert( stream.end(), empty.begin(), empty.end() );
            stream.insert( stream.end(), third.begin(), third.end() );
            // Each piece size gets a fresh driver, so a leftover state from one run cannot carry
            // into the next.
            for( const size_t piece : { size_t( 1u ), size_t( 7u ), size_t( 20u ), size_t( 4096u ) } )
            {
                ReaderDriver driver;
                driver.feed( stream, piece, false );
                ASSERT_EQ( driver.messages.size(), 3u ) << piece;
                EXPECT_EQ( driver.messages[ 0 ]->header.type, 10u );
                EXPECT_EQ( std::string( reinterpret_cast< char* >( getMessagePayload( driver.messages[ 0 ] ) ), 5u ),
                           "hello" );
                // The empty frame still comes out as its own message, between the other two, with
                // size 0.
                EXPECT_EQ( driver.messages[ 1 ]->header.size, 0u );
                EXPECT_EQ( driver.messages[ 2 ]->header.size, 3000u );
                EXPECT_EQ( driver.messages[ 2 ]->header.flags, 1u );
                // Messages built by the reader are marked as receive-kind, which is what
                // freeMessageOfKind in the destructor goes by.
                EXPECT_EQ( driver.messages[ 2 ]->allocatorKind, uint32_t( MessageAllocatorKind_Receive ) );
            }
        }

        TEST( MessageReaderTest, FailsOnATruncatedStreamAndAnOversizedAnnouncement )
        {
            test::TraceRecorder traces;
            struct Case
            {
                std::vector< uint8_t > bytes;
                bool closeAtEnd;
                ErrorId error;
            };
            // A header announcing one byte more than MessageMaximumPayloadSize. The reader must
            // reject it as soon as the header is read, without the connection closing, so this
            // case feeds with closeAtEnd false.
            std::vector< uint8_t > oversized( MessageHeaderSize );
            writeMessageHeaderToWire( oversized.data(),
                                      MessageHeader{ 1u, 0u, 1u, MessageMaximumPayloadSize + 1u, 0u, 0u } );
            // A 6-byte payload cut by 2 leaves a 20-byte header and 4 payload bytes. The close
            // then arrives in the middle of the payload.
            std::vector< uint8_t > truncated = frame( 1u, 1u, "abcdef" );
            truncated.resize( truncated.size() - 2u );
            std::vector< uint8_t > halfHeader = frame( 1u, 1u, "" );
            // Only 11 of the 20 header bytes, so the close arrives in the middle of the header.
            halfHeader.resize( 11u );
            const Case cases[] = {
                { oversized, false, ErrorId_InvalidValue },
                { truncated, true, ErrorId_ConnectionClosed },
                { halfHeader, true, ErrorId_ConnectionClosed },
            };
            for( const Case& testCase : cases )
            {
                ReaderDriver driver;
                driver.feed( testCase.bytes, 5u, testCase.closeAtEnd );
                EXPECT_EQ( driver.reader.state, uint32_t( MessageReaderState_Failed ) );
                EXPECT_EQ( driver.reader.error, testCase.error );
                EXPECT_TRUE( driver.messages.empty() );
                // After a failure the reader holds no partly filled message, so nothing is left
                // for the destructor to free beyond the driver's own list.
                EXPECT_EQ( driver.reader.pMessage, nullptr );
            }
            // The bound itself is still taken.
            ReaderDriver driver;
            std::vector< uint8_t > atBound( MessageHeaderSize );
            // A size exactly at the maximum is accepted. With no payload bytes fed, the reader
            // stops while waiting for them, in ReadingPayload rather than Failed.
            writeMessageHeaderToWire( atBound.data(), MessageHeader{ 1u, 0u, 1u, MessageMaximumPayloadSize, 0u, 0u } );
            driver.feed( atBound, 20u, false );
            EXPECT_EQ( driver.reader.state, uint32_t( MessageReaderState_ReadingPayload ) );
        }

        class MessageSystemTest : public testing::Test
        {
          protected:
            void SetUp() override
            {
                // The fixture's own allocator is kept apart from the send and receive allocators.
                // This way the send and receive allocators count only message memory, and a test
                // can check on its own that no messages leak.
                pNetwork = NetworkSystem::create( &allocator, NetworkSystemParameters{ 4u, 32u } );
                ASSERT_NE( pNetwork, nullptr );
                pSystem = MessageSystem::create( &allocator,
                                                 MessageSystemParameters{ &sendAllocator, &receiveAllocator, pNetwork, 4u } );
                ASSERT_NE( pSystem, nullptr );
            }

            void TearDown() override
            {
                // The message system is destroyed before the network system it was created on,
                // reversing the order in SetUp.
                MessageSystem::destroy( &allocator, pSystem );
                NetworkSystem::destroy( &allocator, pNetwork );
            }

            // The next message of the socket, which must be of the type.
            Message* expect( MessageSocket* pSocket, uint32_t type )
            {
                // Blocks for up to 20 seconds. A null result counts as a test failure, and the
                // caller still gets the null to guard on.
                Message* pMessage = MessageSocket::receiveMessage( pSocket, DeliveryWaitNs );
                EXPECT_NE( pMessage, nullptr );
                if( pMessage != nullptr )
                {
                    EXPECT_EQ( pMessage->header.type, type ) << std::hex << pMessage->header.type;
                }
                return pMessage;
            }

            void expectAndFree( MessageSocket* pSocket, uint32_t type )
            {
                if( Message* pMessage = expect( pSocket, type ) )
                {
                    MessageSocket::freeMessage( pSocket, pMessage );
                }
            }

            // A server socket and a client connected to it; both have seen their start messages.
            void connectPair( MessageSocket** ppServer, MessageSocket** ppClient, uint64_t connections = 2u )
            {
                *ppServer = MessageSystem::createServerSocket( pSystem, 0u, connections, nullptr, nullptr );
                ASSERT_NE( *ppServer, nullptr );
                Message* pStarted = expect( *ppServer, MessageTypeServerStarted );
                ASSERT_NE( pStarted, nullptr );
                NetworkAddress bound;
                // A server socket created with port 0 has its port picked for it; the started
                // message carries the bound NetworkAddress, and its port is what the client
                // connects to.
                std::memcpy( &bound, getMessagePayload( pStarted ), sizeof( bound ) );
                MessageSocket::freeMessage( *ppServer, pStarted );
                port = bound.port;
                ASSERT_NE( port, 0u );
                *ppClient = MessageSystem::createClientSocketForAddress( pSystem, NetworkAddress{ Loopback, port },
                                                                         nullptr, nullptr );
                ASSERT_NE( *ppClient, nullptr );
                // The client's own start message is taken before the server's. Either may arrive
                // first, because each socket keeps its own queue.
                expectAndFree( *ppClient, MessageTypeConnectionStarted );
                Message* pConnection = expect( *ppServer, MessageTypeConnectionStarted );
                ASSERT_NE( pConnection, nullptr );
                // The server's ConnectionStarted payload holds two NetworkAddress values in 16
                // bytes: first the local end, whose port is the server's, then the peer, which is
                // on loopback.
                EXPECT_EQ( pConnection->header.size, 16u );
                NetworkAddress addresses[ 2 ];
                std::memcpy( addresses, getMessagePayload( pConnection ), sizeof( addresses ) );
                EXPECT_EQ( addresses[ 0 ].port, port );
                EXPECT_EQ( addresses[ 1 ].ip4Address, Loopback );
                MessageSocket::freeMessage( *ppServer, pConnection );
            }

            test::RecordingAllocator allocator;
            test::RecordingAllocator sendAllocator;
            test::RecordingAllocator receiveAllocator;
            test::TraceRecorder traces;
            NetworkSystem* pNetwork = nullptr;
            MessageSystem* pSystem = nullptr;
            uint16_t port = 0u;
        };

        TEST_F( MessageSystemTest, ManyMessagesBothWaysWithRepliesAndIds )
        {
            MessageSocket* pServer = nullptr;
            MessageSocket* pClient = nullptr;
            connectPair( &pServer, &pClient );
            // Both directions carry 2,000 messages, sent concurrently by the client thread and the
            // main thread, so reading and writing on each connection overlap.
            constexpr uint32_t Count = 2000u;
            // Both sides send at once from their own threads.
            std::thread clientSender( [ & ] {
                for( uint32_t i = 0u; i < Count; ++i )
                {
                    // The arguments are type 100, an 8-byte payload, connection 0, and the wait.
                    // The value sent is i * 3, so the server can check both order and content.
                    Message* pMessage = MessageSocket::allocateMessage( pClient, 100u, 8u, 0u, DeliveryWaitNs );
                    ASSERT_NE( pMessage, nullptr );
                    const uint64_t value = i * 3u;
                    std::memcpy( getMessagePayload( pMessage ), &value, 8u );
                    // Passing ~0u as the size sends the whole allocated payload; the reply further
                    // down shows that a smaller count shortens what is sent.
                    MessageSocket::sendMessage( pClient, pMessage, ~0u );
                }
            } );
            for( uint32_t i = 0u; i < Count; ++i )
            {
                // Payload sizes cycle through 0 to 49 bytes, each filled with the low byte of i,
                // so both empty messages and short ones cross the wire.
                Message* pMessage = MessageSocket::allocateMessage( pServer, 200u, i % 50u, 0u, DeliveryWaitNs );
                ASSERT_NE( pMessage, nullptr );
                std::memset( getMessagePayload( pMessage ), int( i & 0xffu ), i % 50u );
                MessageSocket::sendMessage( pServer, pMessage, ~0u );
            }
            uint32_t lastId = 0u;
            for( uint32_t i = 0u; i < Count; ++i )
            {
                Message* pMessage = expect( pServer, 100u );
                ASSERT_NE( pMessage, nullptr );
                uint64_t value = 0u;
                std::memcpy( &value, getMessagePayload( pMessage ), 8u );
                EXPECT_EQ( value, i * 3u );
                // The client field of a received message is the index of the server connection it
                // came in on, here the only one, 0.
                EXPECT_EQ( pMessage->header.client, 0u );
                // Consecutive ids differ. Ids are assigned by the system, not by the test.
                EXPECT_NE( pMessage->header.id, lastId );
                lastId = pMessage->header.id;
                MessageSocket::freeMessage( pServer, pMessage );
            }
            for( uint32_t i = 0u; i < Count; ++i )
            {
                Message* pMessage = expect( pClient, 200u );
                ASSERT_NE( pMessage, nullptr );
                ASSERT_EQ( pMessage->header.size, i % 50u );
                for( uint32_t b = 0u; b < pMessage->header.size; ++b )
                {
                    ASSERT_EQ( getMessagePayload( pMessage )[ b ], uint8_t( i ) );
                }
                MessageSocket::freeMessage( pClient, pMessage );
            }
            clientSender.join();

            // A reply names its request.
            Message* pRequest = MessageSocket::allocateMessage( pClient, 300u, 0u, 0u, DeliveryWaitNs );
            // The id is read before sending, because after sendMessage the message belongs to the
            // socket.
            const uint32_t requestId = pRequest->header.id;
            MessageSocket::sendMessage( pClient, pRequest, ~0u );
            Message* pReceived = expect( pServer, 300u );
            ASSERT_NE( pReceived, nullptr );
            // The reply is allocated from the received request before that request is freed; the
            // answer arriving at the client carries the request's id as its ref.
            Message* pReply = MessageSocket::allocateReply( pServer, pReceived, 301u, 4u, DeliveryWaitNs );
            std::memcpy( getMessagePayload( pReply ), "done", 4u );
            MessageSocket::freeMessage( pServer, pReceived );
            // Only 2 of the 4 allocated bytes are sent, so the client sees a size of 2.
            MessageSocket::sendMessage( pServer, pReply, 2u );
            Message* pAnswer = expect( pClient, 301u );
            ASSERT_NE( pAnswer, nullptr );
            EXPECT_EQ( pAnswer->header.ref, requestId );
            EXPECT_EQ( pAnswer->header.size, 2u );
            MessageSocket::freeMessage( pClient, pAnswer );
            // Waits until connection 0 of the server has no queued messages left, which includes
            // the reply.
            EXPECT_TRUE( MessageSocket::waitUntilSent( pServer, 0u, DeliveryWaitNs ) );

            // The client leaves: the server hears the connection stop; then both close.
            EXPECT_TRUE( MessageSocket::close( pClient ) );
            expectAndFree( pServer, MessageTypeConnectionStopped );
            EXPECT_TRUE( MessageSocket::close( pServer ) );
            // After both closes, the count of live messages in the system's table is back to zero,
            // so every message sent or received was freed.
            EXPECT_EQ( pSystem->table.liveCount.load(), 0u );
        }

        TEST_F( MessageSystemTest, StreamsLargePayloadsInParts )
        {
            MessageSocket* pServer = nullptr;
            MessageSocket* pClient = nullptr;
            connectPair( &pServer, &pClient );
            std::string text;
            for( uint32_t i = 0u; i < 250u; ++i )
            {
                text += char( 'a' + i % 26u );
            }
            MessageWriteStream writer;
            // The arguments are type 77, connection 0, parts of 100 bytes, and the wait. The 250
            // bytes written therefore go out as parts of 100, 100 and 50, which the checks below
            // confirm.
            writer.open( pClient, 77u, 0u, 100u, DeliveryWaitNs );
            writer.writeBytes( text.data(), text.size() );
            EXPECT_EQ( writer.error, ErrorId_Ok );
            writer.close();

            // Three parts with one id, the first two flagged.
            std::vector< Message* > parts;
            for( int i = 0; i < 3; ++i )
            {
                parts.push_back( expect( pServer, 77u ) );
                ASSERT_NE( parts.back(), nullptr );
            }
            // Flag value 1 marks a part that has more parts after it, so only the last of the
            // three parts is unflagged.
            EXPECT_EQ( parts[ 0 ]->header.flags, 1u );
            EXPECT_EQ( parts[ 1 ]->header.flags, 1u );
            EXPECT_EQ( parts[ 2 ]->header.flags, 0u );
            EXPECT_EQ( parts[ 1 ]->header.id, parts[ 0 ]->header.id );
            EXPECT_EQ( parts[ 2 ]->header.id, parts[ 0 ]->header.id );
            EXPECT_EQ( parts[ 2 ]->header.size, 50u );

            // Sent again and read back as one stream.
            for( Message* pPart : parts )
            {
                MessageSocket::freeMessage( pServer, pPart );
            }
            writer.open( pClient, 78u, 0u, 100u, DeliveryWaitNs );
            writer.writeBytes( text.data(), text.size() );
            writer.close();
            MessageReadStream reader;
            // The read stream starts from the first part. The later parts of the same message are
            // fetched from the socket while bytes are read.
            reader.open( pServer, expect( pServer, 78u ) );
            std::string read( text.size(), '\0' );
            for( char& c : read )
            {
                c = char( reader.readByte() );
            }
            EXPECT_EQ( read, text );
            EXPECT_EQ( reader.error, ErrorId_Ok );
            // A read past the last byte of the final part sets EofReached instead of blocking.
            reader.readByte();
            EXPECT_EQ( reader.error, ErrorId_EofReached );
            reader.close();

            EXPECT_TRUE( MessageSocket::close( pClient ) );
            EXPECT_TRUE( MessageSocket::close( pServer ) );
        }

        TEST_F( MessageSystemTest, PeerClosingMidMessageOrAnnouncingTooMuchEndsTheConnection )
        {
            MessageSocket* pServer = MessageSystem::createServerSocket( pSystem, 0u, 2u, nullptr, nullptr );
            ASSERT_NE( pServer, nullptr );
            Message* pStarted = expect( pServer, MessageTypeServerStarted );
            NetworkAddress bound;
            std::memcpy( &bound, getMessagePayload( pStarted ), sizeof( bound ) );
            MessageSocket::freeMessage( pServer, pStarted );

            struct Case
            {
                std::vector< uint8_t > bytes;
            };
            // A frame announcing 10 payload bytes, cut to its header plus 4. The peer then closes
            // with the message incomplete.
            std::vector< uint8_t > midPayload = frame( 5u, 9u, "0123456789" );
            midPayload.resize( MessageHeaderSize + 4u );
            std::vector< uint8_t > oversized( MessageHeaderSize );
            // Announces 0xffffffff payload bytes. The server rejects this from the header alone
            // and ends the connection itself.
            writeMessageHeaderToWire( oversized.data(), MessageHeader{ 6u, 0u, 9u, 0xffffffffu, 0u, 0u } );
            std::vector< uint8_t > complete = frame( 7u, 9u, "whole" );
            // A complete frame followed by a cut one. The first must be delivered before the
            // connection ends on the second.
            complete.insert( complete.end(), midPayload.begin(), midPayload.end() );
            const Case cases[] = { { midPayload }, { oversized }, { complete } };
            for( const Case& testCase : cases )
            {
                // A raw TCP socket stands in for a peer, so the bytes on the wire are exactly what
                // the case holds.
                const SocketResult peer = createNetworkSocket( SocketType_Tcp, SocketFlags_None );
                ASSERT_EQ( peer.error, ErrorId_Ok );
                ASSERT_EQ( connectSocket( peer.value, NetworkAddress{ Loopback, bound.port } ), ErrorId_Ok );
                expectAndFree( pServer, MessageTypeConnectionStarted );
                ASSERT_EQ( sendToStreamSocket( peer.value, testCase.bytes.data(), testCase.bytes.size() ).value,
                           testCase.bytes.size() );
                // The cases are told apart by length: oversized is the 20-byte header alone,
                // midPayload is 24 bytes, and complete is 25 + 24 = 49 bytes.
                if( testCase.bytes.size() == oversized.size() )
                {
                    // The server ends the connection itself and tells the peer.
                    expectAndFree( pServer, MessageTypeConnectionStopped );
                    uint8_t header[ MessageHeaderSize ];
                    // Before closing, the server sends the peer one header-only frame, whose type
                    // is the disconnect control message.
                    EXPECT_EQ( receiveFromStreamSocket( peer.value, header, sizeof( header ) ).value, MessageHeaderSize );
                    EXPECT_EQ( readMessageHeaderFromWire( header ).type, MessageTypeDisconnect );
                    closeSocket( peer.value );
                    continue;
                }
                if( testCase.bytes.size() > midPayload.size() )
                {
                    Message* pWhole = expect( pServer, 9u );
                    ASSERT_NE( pWhole, nullptr );
                    EXPECT_EQ( std::string( reinterpret_cast< char* >( getMessagePayload( pWhole ) ), 5u ), "whole" );
                    MessageSocket::freeMessage( pServer, pWhole );
                }
                closeSocket( peer.value );
                // The half message is never delivered.
                expectAndFree( pServer, MessageTypeConnectionStopped );
            }
            // The trace gives the announced size in decimal with separators: 0xffffffff is
            // 4,294,967,295.
            EXPECT_TRUE( traces.contains( "[message] A peer announced 4,294,967,295 payload bytes; at most 16,777,216 "
                                          "are taken\n" ) );
            EXPECT_TRUE( MessageSocket::close( pServer ) );
            EXPECT_EQ( pSystem->table.liveCount.load(), 0u );
        }

        TEST_F( MessageSystemTest, ClientWithoutServerFailsAndRetries )
        {
            // The port is chosen on loopback so that nothing listens there, which makes connecting
            // fail as refused.
            const NetworkAddress address{ Loopback, test::pickClosedLoopbackPort() };

            MessageSocket* pClient = MessageSystem::createClientSocket( pSystem, "127.0.0.1", address.port, nullptr,
                                                                        nullptr );
            ASSERT_NE( pClient, nullptr );
            // Two failures in a row show that the client keeps retrying after the first one. Each
            // failure carries a one-byte payload holding the ErrorId.
            for( int attempt = 0; attempt < 2; ++attempt )
            {
                Message* pFailed = expect( pClient, MessageTypeConnectionFailed );
                ASSERT_NE( pFailed, nullptr );
                ASSERT_EQ( pFailed->header.size, 1u );
                EXPECT_EQ( getMessagePayload( pFailed )[ 0 ], ErrorId_ConnectionRefused );
                MessageSocket::freeMessage( pClient, pFailed );
            }
            EXPECT_TRUE( MessageSocket::close( pClient ) );

            // A host name that cannot be resolved fails at creation with nullptr, instead of
            // producing failure messages, and it leaves a trace line.
            EXPECT_EQ( MessageSystem::createClientSocket( pSystem, "no such host.invalid", 1u, nullptr, nullptr ),
                       nullptr );
            EXPECT_TRUE( traces.contains( "Could not connect to server 'no such host.invalid' Invalid Server "
                                          "Address.!\n" ) );
        }

        // An independent peer: frames a request with python's struct (big-endian), then prints the fields of the
        // two frames it gets back (the answer and the disconnect control message) as text.
        const char* const PythonPeerScript = R"PY(
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
payload = b"ping!"
s.sendall(struct.pack(">IIIIHH", 5, 0, 0x1234, len(payload), 7, 0) + payload)
def exact(n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise SystemExit("closed")
        data += chunk
    return data
for _ in range(2):
    mid, ref, mtype, size, client, flags = struct.unpack(">IIIIHH", exact(20))
    body = exact(size)
    print(mid != 0, ref, hex(mtype), size, client, flags, body.decode())
)PY";

        TEST_F( MessageSystemTest, SpeaksTheWireFormatWithAnIndependentPeer )
        {
            MessageSocket* pServer = MessageSystem::createServerSocket( pSystem, 0u, 1u, nullptr, nullptr );
            ASSERT_NE( pServer, nullptr );
            Message* pStarted = expect( pServer, MessageTypeServerStarted );
            ASSERT_NE( pStarted, nullptr );
            NetworkAddress bound;
            std::memcpy( &bound, getMessagePayload( pStarted ), sizeof( bound ) );
            MessageSocket::freeMessage( pServer, pStarted );

            std::string output;
            std::thread peer( [ & ] {
                // runProgram returns what the Python script prints, and the script takes the
                // server's port as its only argument. The script runs on its own thread, so the
                // main thread can answer its request meanwhile.
                output = test::runProgram( { test::getPythonProgram(), "-c", PythonPeerScript, std::to_string( bound.port ) } );
            } );
            expectAndFree( pServer, MessageTypeConnectionStarted );
            Message* pRequest = expect( pServer, 0x1234u );
            ASSERT_NE( pRequest, nullptr );
            // The id and size are those the Python peer packed, so the server keeps the sender's
            // id as it came on the wire.
            EXPECT_EQ( pRequest->header.id, 5u );
            EXPECT_EQ( pRequest->header.size, 5u );
            // The sender's 7 is replaced by the index of the receiving connection.
            EXPECT_EQ( pRequest->header.client, 0u );
            EXPECT_EQ( std::string( reinterpret_cast< char* >( getMessagePayload( pRequest ) ), 5u ), "ping!" );
            Message* pAnswer = MessageSocket::allocateReply( pServer, pRequest, 0x5678u, 4u, DeliveryWaitNs );
            ASSERT_NE( pAnswer, nullptr );
            std::memcpy( getMessagePayload( pAnswer ), "pong", 4u );
            MessageSocket::freeMessage( pServer, pRequest );
            MessageSocket::sendMessage( pServer, pAnswer, ~0u );
            // Ending the connection sends the disconnect control message after everything queued.
            EXPECT_TRUE( MessageSocket::disconnectClient( pServer, 0u ) );
            peer.join();
            // Each line gives, in order: whether the id is nonzero, then the ref, the type in hex,
            // the size, the client field, the flags and the body. The answer refers to request 5
            // and is followed by the disconnect frame, which has ref 0 and an empty body.
            EXPECT_EQ( output, "True 5 0x5678 4 0 0 pong\nTrue 0 0xdd56652d 0 0 0 \n" );
            expectAndFree( pServer, MessageTypeConnectionStopped );
            EXPECT_TRUE( MessageSocket::close( pServer ) );
        }

        TEST_F( MessageSystemTest, IdsStartAtOneAndSkipZeroAndSendersAreThrottled )
        {
            // A fresh system hands out 1 first. After the counter is set to 0xfffffffe, the next
            // id is 0xffffffff, and the one after that wraps past 0 to 1, so 0 is never used as an
            // id.
            const uint32_t first = pSystem->takeMessageId();
            EXPECT_EQ( first, 1u );
            pSystem->table.idCounter.store( 0xfffffffeu );
            EXPECT_EQ( pSystem->takeMessageId(), 0xffffffffu );
            EXPECT_EQ( pSystem->takeMessageId(), 1u );

            // Nothing listens: the connection keeps failing and its writer never starts, so the queue only grows.
            MessageSocket* pClient = MessageSystem::createClientSocket( pSystem, "127.0.0.1",
                                                                        test::pickClosedLoopbackPort(), nullptr, nullptr );
            ASSERT_NE( pClient, nullptr );
            // With a zero wait, each of MessageSendQueueLimit allocations succeeds while the queue
            // fills. The next one fails at once, because no message can leave a connection that
            // never starts.
            for( uint32_t i = 0u; i < MessageSendQueueLimit; ++i )
            {
                Message* pMessage = MessageSocket::allocateMessage( pClient, 1u, 0u, 0u, 0u );
                ASSERT_NE( pMessage, nullptr ) << i;
                MessageSocket::sendMessage( pClient, pMessage, ~0u );
            }
            EXPECT_EQ( MessageSocket::allocateMessage( pClient, 1u, 0u, 0u, 0u ), nullptr );
            // With the queue full and a zero wait, waiting for space times out and waiting for the
            // queue to drain answers false.
            EXPECT_EQ( MessageSocket::waitForSendSpace( pClient, 0u, 0u ), ErrorId_TimeOut );
            EXPECT_FALSE( MessageSocket::waitUntilSent( pClient, 0u, 0u ) );
            // Closing frees every queued message.
            EXPECT_TRUE( MessageSocket::close( pClient ) );
            EXPECT_EQ( pSystem->table.liveCount.load(), 0u );
        }

        TEST_F( MessageSystemTest, PeerDisconnectLeavesTheClientLostUntilReconnect )
        {
            MessageSocket* pServer = nullptr;
            MessageSocket* pClient = nullptr;
            connectPair( &pServer, &pClient );
            // A connection beyond the socket's count gets nothing.
            EXPECT_EQ( MessageSocket::waitForSendSpace( pClient, 0u, 0u ), ErrorId_Ok );
            // Connection index 5 is past the client's connections, so allocation fails instead of
            // blocking.
            EXPECT_EQ( MessageSocket::allocateMessage( pClient, 1u, 0u, 5u, 0u ), nullptr );

            EXPECT_TRUE( MessageSocket::disconnectClient( pServer, 0u ) );
            expectAndFree( pServer, MessageTypeConnectionStopped );
            expectAndFree( pClient, MessageTypeConnectionStopped );
            // After a stop caused by the server, the client stays disconnected until reconnect is
            // called. Only then do both sides see a new ConnectionStarted.
            EXPECT_TRUE( MessageSocket::reconnect( pClient ) );
            expectAndFree( pClient, MessageTypeConnectionStarted );
            expectAndFree( pServer, MessageTypeConnectionStarted );
            EXPECT_TRUE( MessageSocket::close( pServer ) );
            EXPECT_TRUE( MessageSocket::close( pClient ) );
        }

        // A peer that accepts a connection and then reads nothing: whatever the client writes stays in the kernel's
        // buffers until they are full, and the writer waits on the rest.
        struct SilentPeer
        {
            SocketHandle listener = InvalidSocketHandle;
            SocketHandle accepted = InvalidSocketHandle;
            NetworkAddress address{ Loopback, 0u };

            SilentPeer()
            {
                // Binds to loopback with port 0, listens with a backlog of 4, and then reads back
                // the bound address, so that address carries the port the system picked.
                listener = createNetworkSocket( SocketType_Tcp, SocketFlags_None ).value;
                EXPECT_EQ( bindSocket( listener, address ), ErrorId_Ok );
                EXPECT_EQ( listenSocket( listener, 4 ), ErrorId_Ok );
                EXPECT_EQ( getSocketLocalAddress( &address, listener ), ErrorId_Ok );
            }
            ~SilentPeer() { close(); }

            void accept()
            {
                NetworkAddress peer{};
                // Only called once the client has connected. From then on the accepted socket is
                // held open but never read from.
                accepted = acceptSocket( listener, &peer ).value;
            }
            void close()
            {
                // Closes the accepted socket before the listener. Each handle is reset to
                // InvalidSocketHandle, so the destructor does nothing after an explicit close.
                for( SocketHandle* pHandle : { &accepted, &listener } )
                {
                    if( *pHandle != InvalidSocketHandle )
                    {
                        closeSocket( *pHandle );
                        *pHandle = InvalidSocketHandle;
                    }
                }
            }
        };

        // The close runs on a thread of its own: a close that never ends fails the test instead of holding it, once
        // the peer goes away and lets it end.
        bool closeInTime( MessageSocket* pSocket, SilentPeer* pPeer, bool* pResult )
        {
            // The close runs asynchronously, so the test can notice a close that never ends.
            // Closing the peer afterwards lets such a close finish, so get does not block the test
            // for ever.
            std::future< bool > closed =
                std::async( std::launch::async, [ pSocket ] { return MessageSocket::close( pSocket ); } );
            const bool inTime = closed.wait_for( std::chrono::nanoseconds( DeliveryWaitNs ) ) == std::future_status::ready;
            pPeer->close();
            *pResult = closed.get();
            return inTime;
        }

        // Writes until the connection's writer can no longer hand its messages to the peer.
        void fillTowardSilentPeer( MessageSocket* pClient )
        {
            // Twenty-four messages of 1 MiB each, 24 MiB in all, which is more than the peer's
            // unread buffers are expected to hold.
            for( uint32_t index = 0u; index < 24u; ++index )
            {
                Message* pMessage = MessageSocket::allocateMessage( pClient, 9u, 1024u * 1024u, 0u, DeliveryWaitNs );
                ASSERT_NE( pMessage, nullptr );
                MessageSocket::sendMessage( pClient, pMessage, ~0u );
            }
            // Waits 200 ms (200,000,000 ns) for the queue to drain. Draining in time means the
            // peer took everything, and the case then tests nothing.
            EXPECT_FALSE( MessageSocket::waitUntilSent( pClient, 0u, 200000000u ) ) << "the peer took it all";
        }

        // A connection whose peer takes nothing any more ends its flush after the flush time-out, so that the close
        // ends; and a close that takes longer than the close time-out answers false and is left to the worker.
        TEST( MessageSystemTimeOuts, AClosedConnectionWhosePeerReadsNothingEndsAndCloseWaitsBoundedly )
        {
            struct Case
            {
                const char* pName;
                uint64_t closeTimeoutNs;
                uint64_t flushTimeoutNs;
                bool closed;
                const char* pLine;
            };
            // In the flush case, a 100 ms flush time-out ends the stalled connection and close
            // returns true. In the close case, the flush allows a full second, so the 50 ms close
            // time-out runs out first and close returns false.
            const Case cases[] = {
                { "flush", 0u, 100000000u, true,
                  "[message] Connection #0: the peer took nothing for 100.00ms; closing without flushing.\n" },
                { "close", 50000000u, 1000000000u, false,
                  "[message] Closing a message socket took more than 50.00ms; the worker finishes it.\n" },
            };
            for( const Case& entry : cases )
            {
                test::RecordingAllocator allocator;
                test::RecordingAllocator sendAllocator;
                test::RecordingAllocator receiveAllocator;
                test::TraceRecorder traces;
                NetworkSystem* pNetwork = NetworkSystem::create( &allocator, NetworkSystemParameters{ 4u, 32u } );
                ASSERT_NE( pNetwork, nullptr );
                MessageSystemParameters parameters{ &sendAllocator, &receiveAllocator, pNetwork, 4u };
                // Both time-outs are set per case before the system is created, so each case gets
                // a system of its own.
                parameters.closeTimeoutNs = entry.closeTimeoutNs;
                parameters.flushTimeoutNs = entry.flushTimeoutNs;
                MessageSystem* pSystem = MessageSystem::create( &allocator, parameters );
                ASSERT_NE( pSystem, nullptr );
                {
                    SilentPeer peer;
                    MessageSocket* pClient =
                        MessageSystem::createClientSocketForAddress( pSystem, peer.address, nullptr, nullptr );
                    ASSERT_NE( pClient, nullptr );
                    Message* pStarted = MessageSocket::receiveMessage( pClient, DeliveryWaitNs );
                    ASSERT_NE( pStarted, nullptr );
                    EXPECT_EQ( pStarted->header.type, MessageTypeConnectionStarted );
                    MessageSocket::freeMessage( pClient, pStarted );
                    peer.accept();
                    fillTowardSilentPeer( pClient );

                    // Starts as the opposite of the expected answer, so the check below passes
                    // only if closeInTime has written the result.
                    bool closed = !entry.closed;
                    EXPECT_TRUE( closeInTime( pClient, &peer, &closed ) ) << entry.pName << ": the close never ended";
                    EXPECT_EQ( closed, entry.closed ) << entry.pName;
                    EXPECT_TRUE( traces.contains( entry.pLine ) ) << entry.pName;
                }
                // A close that was given up is finished by the worker before the system goes.
                MessageSystem::destroy( &allocator, pSystem );
                NetworkSystem::destroy( &allocator, pNetwork );
                // Checked after destroy: by then, any close that was given up has been finished by
                // the worker, so every queued 1 MiB message has been freed.
                EXPECT_EQ( sendAllocator.getLiveCount(), 0u ) << entry.pName;
            }
        }

        // A stream whose next part never comes ends with a time-out instead of waiting for ever.
        TEST_F( MessageSystemTest, AReadStreamWaitsForItsNextPartBoundedly )
        {
            MessageSocket* pServer = nullptr;
            MessageSocket* pClient = nullptr;
            connectPair( &pServer, &pClient );
            Message* pFirst = MessageSocket::allocateMessage( pClient, 78u, 4u, 0u, DeliveryWaitNs );
            ASSERT_NE( pFirst, nullptr );
            std::memcpy( getMessagePayload( pFirst ), "half", 4u );
            // Marking the only part as having more parts makes the read stream wait for a next
            // part that never comes.
            pFirst->header.flags = uint16_t( pFirst->header.flags | MessageFlag_MoreParts );
            MessageSocket::sendMessage( pClient, pFirst, ~0u );

            MessageReadStream reader;
            // The read stream waits at most 50 ms (50,000,000 ns) for each next part.
            reader.open( pServer, expect( pServer, 78u ), 50000000u );
            std::string read;
            std::future< void > ended =
                std::async( std::launch::async,
                            [ & ]
                            {
                                // Reads up to 5 bytes: the 4 bytes of "half" succeed, and the
                                // fifth waits for the missing part until the 50 ms time-out ends
                                // the loop.
                                for( int index = 0; index < 5 && reader.error == ErrorId_Ok; ++index )
                                {
                                    const uint8_t byte = reader.readByte();
                                    if( reader.error == ErrorId_Ok )
                                    {
                                        read += char( byte );
                                    }
                                }
                            } );
            const bool inTime = ended.wait_for( std::chrono::nanoseconds( DeliveryWaitNs ) ) == std::future_status::ready;
            EXPECT_TRUE( inTime ) << "the stream waited for ever";
            if( !inTime )
            {
                // The last part lets it end.
                Message* pLast = MessageSocket::allocateMessage( pClient, 78u, 0u, 0u, DeliveryWaitNs );
                MessageSocket::sendMessage( pClient, pLast, 0u );
            }
            ended.get();
            EXPECT_EQ( read, "half" );
            EXPECT_EQ( reader.error, ErrorId_TimeOut );
            reader.close();
            EXPECT_TRUE( MessageSocket::close( pClient ) );
            EXPECT_TRUE( MessageSocket::close( pServer ) );
        }
    }
}
