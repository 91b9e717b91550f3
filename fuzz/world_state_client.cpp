// The island's decoding of a client's state message on arbitrary bytes: it accepts only a message with a client part
// and without a server part, whose input holds only values a client can mean, and then the decoded record writes back
// to the bits it came from (but for an island name cut at its capacity); it never reads outside the message.

#include "vx_world_sync/sources/global/world_state.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    const quor::ClientToServer& client = pMessage->clientToServer;
    if( pMessage->hasClientToServer == 0u || pMessage->hasServerToClient != 0u ||
        ( client.hasInput != 0u && !quor::isPlayerInputValid( client.input ) ) )
    {
        abort();
    }
    // A name that filled its capacity was cut to keep its terminator: it writes back shorter than it came.
    const quor::CreativeMapAction& creative = client.input.versionnedActions.creativeMapAction.data;
    const bool nameCut = client.hasInput != 0u && client.input.hasVersionnedActions != 0u &&
                         creative.hasIslandName != 0u &&
                         strlen( creative.islandName ) == quor::CreativeMapAction::IslandNameCapacity - 1u;
    std::vector< uint8_t > written( 1024u, 0u );
    quor::BitWriteStream writer;
    writer.open( written.data(), written.size() );
    quor::protocol::writeMessageToBitStream( &writer, pMessage.get(), &quor::WorldStateMessageDescription );
    if( writer.hasOverflow() || writer.bitPosition > bitCount )
    {
        abort();
    }
    if( nameCut )
    {
        return 0;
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
