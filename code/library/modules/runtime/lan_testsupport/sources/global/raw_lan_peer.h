#pragma once

#include "lan/sources/global/lan_system.h"
#include "network/sources/global/network_socket.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace quor::test
{
    // A plain UDP socket on 127.0.0.1 (a port of the system's choosing) that plays a machine speaking the LAN
    // protocol by hand: it writes and reads the datagrams itself, so it can send what no LAN system would (a flood,
    // a request it never follows up, bytes that are no datagram at all). Several of them play one machine sending
    // from several ports.
    struct RawLanPeer
    {
        LanMessageAllocator pool = {};
        RecordingAllocator allocator;
        SocketHandle handle = InvalidSocketHandle;
        NetworkAddress address = {};

        RawLanPeer()
        {
            EXPECT_TRUE( pool.create( &allocator ) );
            handle = createNetworkSocket( SocketType_Udp, SocketFlags_NonBlocking ).value;
            EXPECT_EQ( bindSocket( handle, NetworkAddress{ makeIp4Address( 127, 0, 0, 1 ), 0u } ), ErrorId_Ok );
            EXPECT_EQ( getSocketLocalAddress( &address, handle ), ErrorId_Ok );
        }
        ~RawLanPeer()
        {
            closeSocket( handle );
            pool.destroy();
        }
        RawLanPeer( const RawLanPeer& ) = delete;
        RawLanPeer& operator=( const RawLanPeer& ) = delete;

        void send( const NetworkAddress& target, const LanProtocolMessage& message )
        {
            const std::vector< uint8_t > bytes = write( message );
            sendBytes( target, bytes.data(), uint32_t( bytes.size() ) );
        }

        // The datagram a LAN system sends for the message.
        std::vector< uint8_t > write( const LanProtocolMessage& message )
        {
            LanMessage* pMessage = LanSystem::allocateMessage( &pool, LanMessageKind_Protocol, 0u );
            EXPECT_NE( pMessage, nullptr );
            if( pMessage == nullptr )
            {
                return {};
            }
            *pMessage->pProtocol = message;
            std::vector< uint8_t > bytes( LanMaxDatagramSize );
            bytes.resize( LanSystem::writeDatagram( bytes.data(), bytes.size(), pMessage ) );
            LanSystem::freeMessage( &pool, pMessage );
            return bytes;
        }

        // A game message: the payload (1 to 2,048 bytes) in a LAN datagram as the LAN system writes one.
        void sendGame( const NetworkAddress& target, const std::vector< uint8_t >& payload )
        {
            LanMessage* pMessage = LanSystem::allocateMessage( &pool, LanMessageKind_Game, uint16_t( payload.size() ) );
            ASSERT_NE( pMessage, nullptr );
            memcpy( pMessage->pPayload, payload.data(), payload.size() );
            std::vector< uint8_t > bytes( LanMaxDatagramSize );
            bytes.resize( LanSystem::writeDatagram( bytes.data(), bytes.size(), pMessage ) );
            LanSystem::freeMessage( &pool, pMessage );
            sendBytes( target, bytes.data(), uint32_t( bytes.size() ) );
        }

        // Any bytes as one datagram (a full socket buffer drops it, as the network would).
        void sendBytes( const NetworkAddress& target, const void* pBytes, uint32_t size )
        {
            EXPECT_EQ( sendToSocket( handle, target, pBytes, size ).error, ErrorId_Ok );
        }

        // The next protocol message that arrived (type and body), if any, without waiting; datagrams of another
        // kind are passed over.
        bool poll( LanProtocolMessage* pMessage, NetworkAddress* pSender = nullptr )
        {
            uint8_t buffer[ LanMaxDatagramSize ];
            NetworkAddress sender;
            for( ;; )
            {
                const SocketResult received = receiveFromSocket( handle, &sender, buffer, sizeof( buffer ) );
                if( received.error != ErrorId_Ok || received.value == 0u )
                {
                    return false;
                }
                const Result< LanMessage* > read = LanSystem::readDatagram( &pool, buffer, received.value, sender );
                if( !read.isOk() )
                {
                    continue;
                }
                const bool isProtocol = read.value->kind == LanMessageKind_Protocol;
                if( isProtocol )
                {
                    *pMessage = *read.value->pProtocol;
                }
                LanSystem::freeMessage( &pool, read.value );
                if( isProtocol )
                {
                    if( pSender != nullptr )
                    {
                        *pSender = sender;
                    }
                    return true;
                }
            }
        }
    };

    // A join request for the server of the id, with the players by name and local user handle.
    inline LanProtocolMessage makeJoinRequest( uint32_t serverId,
                                               std::initializer_list< std::pair< const char*, uint32_t > > players )
    {
        LanProtocolMessage message = makeLanProtocolMessage( LanProtocolMessageType_JoinRequest );
        message.joinRequest.serverId = serverId;
        for( const auto& [ pName, handle ] : players )
        {
            EXPECT_LT( message.joinRequest.playerCount, LanMaxPlayersPerRequest );
            if( message.joinRequest.playerCount >= LanMaxPlayersPerRequest )
            {
                break;
            }
            LanProtocolJoinPlayerInfo& info = message.joinRequest.players[ message.joinRequest.playerCount++ ];
            const size_t length = std::min( strlen( pName ), sizeof( info.name ) - 1u );
            memcpy( info.name, pName, length );
            info.localPlayerHandle = handle;
        }
        return message;
    }
}  // namespace quor::test
