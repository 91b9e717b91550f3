// Session packets as a peer may send them. The first byte chooses the path: 0 opens the rest as a sealed datagram
// (under the fixed key below) before decoding it, anything else decodes the rest as an opened packet, so that the
// fuzzer reaches the packet and payload readers without having to forge the authentication tag. Every message is
// read through its channel's payload reader, compressed channels included, and every system message through the
// message codec.
#include "session/sources/global/packet_protocol.h"
#include "session/sources/global/session_channel.h"
#include "session/sources/global/session_datagram.h"
#include "session/sources/global/session_messages.h"

#include "protocol/sources/global/protocol_message_codec.h"

#include "base/sources/global/memory_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    class HeapAllocator : public quor::MemoryAllocator
    {
    public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* ) override
        {
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            const uint64_t rounded = ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment;
            void* pMemory = std::aligned_alloc( blockAlignment, rounded != 0u ? rounded : blockAlignment );
            if( pMemory != nullptr && ( flags & quor::AllocationFlag_Zero ) != 0u )
            {
                memset( pMemory, 0, rounded );
            }
            return pMemory;
        }
        void free( void* pMemory, uint32_t ) override { std::free( pMemory ); }
    };

    struct Receiver
    {
        HeapAllocator allocator;
        quor::PacketProtocolDecoder* pDecoder;
        quor::SessionCompression compression;
        quor::SessionChannel channels[ 3 ];  // none, zstd without dictionary, snappy
        quor::SessionKey key;
        std::vector< uint8_t > packet;

        Receiver() : pDecoder( quor::session::packet_protocol::createDecoder( 12928u, 221u, 64u, &allocator ) ), compression(), channels(), key()
        {
            quor::session::initializeCrypto();
            quor::session::createCompression( &compression, &allocator, 12928u );
            channels[ 1 ].compressionKind = quor::CompressionKind_ZstdDictionary;
            channels[ 2 ].compressionKind = quor::CompressionKind_Snappy;
            for( uint32_t index = 0u; index < sizeof( key.bytes ); ++index )
            {
                key.bytes[ index ] = uint8_t( index );
            }
            packet.resize( 12928u );
        }

        const quor::SessionChannel* getChannel( uint32_t channelId ) const
        {
            if( channelId < 5u )
            {
                return &channels[ 0 ];
            }
            switch( ( channelId - 5u ) % 12u )
            {
            case 2u:
            case 3u:
                return &channels[ 1 ];
            case 4u:
            case 5u:
                return &channels[ 2 ];
            default:
                return &channels[ 0 ];
            }
        }

        void receive( const uint8_t* pData, uint32_t size )
        {
            uint32_t acknowledges[ 255 ];
            quor::AcknowledgeList list{ acknowledges, 0u, 255u };
            if( !quor::session::packet_protocol::decodePacket( pDecoder, pData, size, &list ) )
            {
                return;
            }
            for( uint32_t index = 0u; index < pDecoder->messageCount; ++index )
            {
                const quor::PacketMessageRecord& record = pDecoder->pMessages[ index ];
                quor::BitReadStream reader;
                reader.openBits( record.pBuffer, record.endBit );
                reader.bitPosition = record.startBit;
                if( record.channelId < quor::SessionSystemChannelCount )
                {
                    // System channels carry one session message each.
                    quor::SessionProtocolMessage message{};
                    quor::protocol::readMessageFromBitStream( &message, &reader, &quor::SessionProtocolMessageDescription );
                    continue;
                }
                const quor::SessionChannel* pChannel = getChannel( record.channelId );
                quor::ChannelPayload payload;
                if( !quor::session::beginChannelPayload( &reader, &compression, pChannel, &payload ) )
                {
                    continue;
                }
                // The session's message memory bounds a message the same way.
                if( payload.messageSize > ( 1u << 20u ) )
                {
                    continue;
                }
                std::vector< uint8_t > message( payload.messageSize );
                quor::session::finishChannelPayload( &reader, &compression, pChannel, &payload, message.data() );
            }
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    static Receiver s_receiver;
    if( size == 0u || size > 4096u )
    {
        return 0;
    }
    if( pData[ 0 ] == 0u )
    {
        const quor::Result< uint32_t > opened = quor::session::openDatagram(
            s_receiver.packet.data(), uint32_t( s_receiver.packet.size() ), pData + 1, uint32_t( size - 1u ), s_receiver.key );
        if( opened.isOk() )
        {
            s_receiver.receive( s_receiver.packet.data(), opened.value );
        }
        return 0;
    }
    s_receiver.receive( pData + 1, uint32_t( size - 1u ) );
    return 0;
}
