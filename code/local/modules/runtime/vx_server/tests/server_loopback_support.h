#pragma once

// The server on a hosting session over real loopback sockets, and players of a client machine on the other side:
// what crosses the wire is what a game client sends and reads.

#include "server_test_support.h"

#include "protocol/sources/global/protocol_message_codec.h"
#include "session_testsupport/sources/global/loopback_host_session.h"

#include <chrono>

namespace quor::test
{
    inline SessionKey makeKey()
    {
        return makePatternSessionKey( 0x3cu, 7u );
    }

    // The server as the application runs it: a hosting session with its own thread on 127.0.0.1 (a port the
    // system picks), the messaging object, and the server passes, run here on the test's thread.
    struct LoopbackServer : ServerFixture
    {
        LoopbackHostSession host;
        SessionSystem* pSession = host.pSystem;
        ServerMessaging messaging;

        explicit LoopbackServer( const SessionKey& key ) : host( key, getGameChannels(), false, "Loopback Server" )
        {
            messaging.construct();
            messaging.init( &allocator, pSession );
            settings.pSession = pSession;
            settings.pMessaging = &messaging;
            EXPECT_TRUE( initAndLoad() );
            const auto deadline = std::chrono::steady_clock::now() + LoopbackClient::Timeout;
            while( status().inGame == 0u && std::chrono::steady_clock::now() < deadline )
            {
                frame();
                std::this_thread::yield();
            }
            EXPECT_NE( status().inGame, 0u );
        }

        ~LoopbackServer()
        {
            shutdown();
            messaging.releaseClientSockets();
            host.shutDown();
        }

        void mainUpdate() { host.mainUpdate(); }

        // One frame of the main thread, then one server pass.
        void frame()
        {
            mainUpdate();
            pServer->update( getTimeNs(), nullptr );
        }

        SessionStatus status() { return host.status(); }
        NetworkAddress address() const { return host.address(); }
    };

    // A player of the client: joined, with its sockets toward the server.
    struct Player
    {
        LoopbackClient client;
        SessionSocket* pLogin = nullptr;
        SessionSocket* pTextChat = nullptr;
        uint32_t handle = 0u;
        SessionSocket* m_pOthers[ ProtocolChannel_Count ] = {};

        // Without passes the server does not run while the player joins (its main thread's part does).
        Player( LoopbackServer& server, const char* pName, bool passes = true )
            : client( getGameChannels(), makeKey(), pName )
        {
            EXPECT_TRUE( client.isReady() );
            client.onFrame = [ &server, passes ]
            {
                if( passes )
                {
                    server.frame();
                }
                else
                {
                    server.mainUpdate();
                }
            };
            LanSearchResult found{};
            EXPECT_TRUE( client.findGame( server.address(), &found ) );
            EXPECT_TRUE( client.join( found.gameHandle ) );
            const SessionPlayerSlot* pPlayer = client.getLocalPlayer();
            EXPECT_NE( pPlayer, nullptr );
            handle = pPlayer != nullptr ? pPlayer->handle : 0u;
            // The server opens its sockets for the player once the session lists it.
            EXPECT_TRUE( client.updateUntil(
                [ & ]
                {
                    SessionPlayerInfo info{};
                    return Session::getPlayerInfo( &info, server.pSession, handle ) == ErrorId_Ok;
                } ) );
            if( passes )
            {
                EXPECT_TRUE( client.updateUntil(
                    [ & ] { return server.messaging.clients[ handle & 3u ].handle == handle; } ) );
            }
            pLogin = client.openSocket( ProtocolChannel_Login );
            pTextChat = client.openSocket( ProtocolChannel_TextChat );
            EXPECT_NE( pLogin, nullptr );
            EXPECT_NE( pTextChat, nullptr );
        }

        // The server's socket of this player on the channel.
        SessionSocket* serverSocket( LoopbackServer& server, uint32_t channel ) const
        {
            return server.messaging.clients[ handle & 3u ].pSockets[ channel ];
        }

        ~Player()
        {
            client.closeSocket( pLogin );
            client.closeSocket( pTextChat );
            for( SessionSocket* pSocket : m_pOthers )
            {
                if( pSocket != nullptr )
                {
                    client.closeSocket( pSocket );
                }
            }
        }

        // The player's socket of any other channel, opened on first use.
        SessionSocket* socket( uint32_t channel )
        {
            if( channel == ProtocolChannel_Login || channel == ProtocolChannel_TextChat )
            {
                return channel == ProtocolChannel_Login ? pLogin : pTextChat;
            }
            if( m_pOthers[ channel ] == nullptr )
            {
                m_pOthers[ channel ] = client.openSocket( channel );
                EXPECT_NE( m_pOthers[ channel ], nullptr ) << channel;
            }
            return m_pOthers[ channel ];
        }

        // Writes the record with the codec and sends it on the channel.
        void sendRecord( uint32_t channel, const void* pRecord, const ProtocolMessageTypeDescription* pDescription )
        {
            std::vector< uint8_t > bytes( 4096u );
            BitWriteStream writer;
            writer.open( bytes.data(), bytes.size() );
            protocol::writeMessageToBitStream( &writer, pRecord, pDescription );
            ASSERT_FALSE( writer.hasOverflow() );
            bytes.resize( ( writer.bitPosition + 7u ) / 8u );
            ASSERT_TRUE( send( socket( channel ), bytes ) );
        }

        // Waits for the next message of the channel and decodes it into the record.
        template< typename T >
        bool receiveRecord( uint32_t channel, T* pRecord, const ProtocolMessageTypeDescription* pDescription )
        {
            std::vector< uint8_t > bytes;
            if( !client.updateUntil(
                    [ & ]
                    {
                        bytes = receive( socket( channel ) );
                        return !bytes.empty();
                    } ) )
            {
                return false;
            }
            memset( static_cast< void* >( pRecord ), 0, sizeof( T ) );
            BitReadStream reader;
            reader.open( bytes.data(), bytes.size() );
            return protocol::readMessageFromBitStream( pRecord, &reader, pDescription );
        }

        bool send( SessionSocket* pSocket, const std::vector< uint8_t >& bytes )
        {
            Result< MessageHandle > message =
                Session::allocateMessage( client.system(), pSocket, uint32_t( bytes.size() ) );
            if( !message.isOk() )
            {
                return false;
            }
            if( !bytes.empty() )
            {
                memcpy( message.value.pPayload, bytes.data(), bytes.size() );
            }
            message.value.usedSize = uint32_t( bytes.size() );
            Session::sendMessage( client.system(), pSocket, message.value );
            return true;
        }

        std::vector< uint8_t > receive( SessionSocket* pSocket )
        {
            const ReceivedMessage received = Session::receiveMessage( client.system(), pSocket );
            if( received.error != ErrorId_Ok )
            {
                return {};
            }
            std::vector< uint8_t > bytes( received.pPayload, received.pPayload + received.payloadSize );
            Session::releaseReceivedMessage( client.system(), received.pMessage );
            return bytes;
        }

        // Sends one login request and waits for its answer; the answer's bytes in pRaw when asked.
        LoginResult login( const LoginRequest& request, std::vector< uint8_t >* pRaw = nullptr )
        {
            LoginMessage message{};
            message.hasRequest = true;
            message.request = request;
            std::vector< uint8_t > bytes( 2048u );
            BitWriteStream writer;
            writer.open( bytes.data(), bytes.size() );
            protocol::writeMessageToBitStream( &writer, &message, &LoginMessageDescription );
            EXPECT_FALSE( writer.hasOverflow() );
            bytes.resize( ( writer.bitPosition + 7u ) / 8u );
            EXPECT_TRUE( send( pLogin, bytes ) );
            std::vector< uint8_t > answer;
            EXPECT_TRUE( client.updateUntil(
                [ & ]
                {
                    answer = receive( pLogin );
                    return !answer.empty();
                } ) );
            LoginMessage decoded{};
            BitReadStream reader;
            reader.open( answer.data(), answer.size() );
            EXPECT_TRUE( protocol::readMessageFromBitStream( &decoded, &reader, &LoginMessageDescription ) );
            EXPECT_FALSE( decoded.hasRequest );
            EXPECT_TRUE( decoded.hasResult );
            // One more bit follows the answer, a 0, and the bytes end there.
            const uint64_t bits = reader.bitPosition + 1u;
            EXPECT_EQ( answer.size(), ( bits + 7u ) / 8u );
            EXPECT_EQ( reader.readBits( 1u ), 0u );
            if( pRaw != nullptr )
            {
                *pRaw = answer;
            }
            return decoded.result;
        }
    };
}  // namespace quor::test
