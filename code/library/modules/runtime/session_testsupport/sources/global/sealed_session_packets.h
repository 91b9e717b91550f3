#pragma once

#include "session/sources/global/packet_protocol.h"
#include "session/sources/global/session.h"
#include "session/sources/global/session_datagram.h"
#include "session/sources/global/session_messages.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "lan/sources/global/lan_protocol.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quor::test
{
    // A player's LAN id as a JoinGame or a SessionInformation names it.
    inline SessionMessageAccountId makeAccountId( const LanPlayerId& playerId )
    {
        SessionMessageAccountId account{};
        memcpy( account.providerData, playerId.data, sizeof( playerId.data ) );
        account.providerDataCount = sizeof( playerId.data );
        account.isValid = true;
        return account;
    }

    // A system message's payload as a session writes it: the whole record's size, the codec's bits first.
    inline std::vector< uint8_t > writeSessionMessage( const SessionProtocolMessage& message )
    {
        std::vector< uint8_t > payload( sizeof( SessionProtocolMessage ) );
        BitWriteStream writer;
        writer.open( payload.data(), payload.size() );
        protocol::writeMessageToBitStream( &writer, &message, &SessionProtocolMessageDescription );
        return payload;
    }

    // Writes one packet into the encoder: the acknowledgements, then the message on the channel (when a payload is
    // given), with its acknowledgement asked for.
    inline bool writeSessionPacket( PacketProtocolEncoder* pEncoder, std::vector< uint32_t > acknowledges,
                                    uint32_t channelId, const std::vector< uint8_t >& payload )
    {
        using namespace session::packet_protocol;
        AcknowledgeQueue queue{ acknowledges.data(), uint32_t( acknowledges.size() ) };
        if( !beginPacket( pEncoder, acknowledges.empty() ? nullptr : &queue, nullptr ) )
        {
            return false;
        }
        if( !payload.empty() )
        {
            BitWriteStream writer;
            if( !writeMessageHeader( pEncoder, channelId, &writer, nullptr, 1u ) )
            {
                closePacket( pEncoder );
                return false;
            }
            for( uint8_t byte : payload )
            {
                writer.writeBits( byte, 8u );
            }
            closeMessage( pEncoder, &writer );
        }
        closePacket( pEncoder );
        return true;
    }

    // A machine that holds the session key (as every admitted player does) writing the session's packets by hand:
    // sealed under the key, so that a host opens them, with whatever they carry. What it writes is the payload of a
    // LAN game message.
    class SealedPacketWriter
    {
      public:
        explicit SealedPacketWriter( const SessionKey& key ) : m_key( key )
        {
            m_pEncoder =
                session::packet_protocol::createEncoder( 12928u, SessionWireChannelCount, 64u, 255u, &m_allocator );
            EXPECT_NE( m_pEncoder, nullptr );
        }
        ~SealedPacketWriter() { session::packet_protocol::destroyEncoder( m_pEncoder ); }
        SealedPacketWriter( const SealedPacketWriter& ) = delete;
        SealedPacketWriter& operator=( const SealedPacketWriter& ) = delete;

        // One sealed packet with the message on the channel (each packet takes the next sequence number); empty when
        // it could not be written.
        std::vector< uint8_t > seal( uint32_t channelId, const std::vector< uint8_t >& payload )
        {
            if( m_pEncoder == nullptr || !writeSessionPacket( m_pEncoder, {}, channelId, payload ) )
            {
                return {};
            }
            const uint32_t size = session::packet_protocol::getPacketSize( m_pEncoder );
            std::vector< uint8_t > sealed( size + session::DatagramOverhead );
            sealed.resize( session::sealDatagram( sealed.data(), uint32_t( sealed.size() ),
                                                  session::packet_protocol::getPacketData( m_pEncoder ), size,
                                                  m_key ) );
            return sealed;
        }

      private:
        RecordingAllocator m_allocator;
        SessionKey m_key;
        PacketProtocolEncoder* m_pEncoder = nullptr;
    };
}  // namespace quor::test
