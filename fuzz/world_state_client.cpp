// The island's decoding of a client's state message on arbitrary bytes: it accepts only a message with a client part,
// without an input and without a server part, and then the decoded record writes back to the bits it came from; it
// never reads outside the message.

#include "vx_world_sync/sources/global/world_state.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    if( size == 0u )
    {
        return 0;
    }
    // The first byte chooses how many bits of the last byte count, so that bit-exact ends are reached.
    const uint64_t bitCount = ( uint64_t( size ) - 1u ) * 8u - ( pData[ 0 ] & 7u ) * ( size > 1u ? 1u : 0u );
    const std::vector< uint8_t > bytes( pData + 1, pData + size );
    auto pMessage = std::make_unique< quor::WorldStateMessage >();
    if( !quor::readClientWorldState( pMessage.get(), bytes.data(), bitCount ) )
    {
        return 0;
    }
    if( pMessage->hasClientToServer == 0u || pMessage->clientToServer.hasInput != 0u ||
        pMessage->hasServerToClient != 0u )
    {
        abort();
    }
    std::vector< uint8_t > written( 256u, 0u );
    quor::BitWriteStream writer;
    writer.open( written.data(), written.size() );
    quor::protocol::writeMessageToBitStream( &writer, pMessage.get(), &quor::WorldStateMessageDescription );
    if( writer.hasOverflow() || writer.bitPosition > bitCount )
    {
        abort();
    }
    quor::BitReadStream original;
    original.openBits( bytes.data(), bitCount );
    quor::BitReadStream again;
    again.openBits( written.data(), writer.bitPosition );
    for( uint64_t bit = 0u; bit < writer.bitPosition; ++bit )
    {
        if( original.readBits( 1u ) != again.readBits( 1u ) )
        {
            abort();
        }
    }
    return 0;
}
