// The protocol codec's bit-stream reader on arbitrary bytes: the first byte picks the message description, the rest
// is the received datagram. A record it accepts and whose values check must be written back in exactly the bits
// the measurer predicts, and read back into the same record; a walk of the same description reads the same.

#include "protocol/sources/global/protocol_message_codec.h"
#include "support/protocol_fuzz_messages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    if( size == 0u )
    {
        return 0;
    }
    const ProtocolMessageTypeDescription* pDescription =
        fuzz::s_protocolMessages[ pData[ 0 ] % fuzz::ProtocolMessageCount ];
    if( pDescription->cppTypeSize > fuzz::ProtocolRecordCapacity )
    {
        __builtin_trap();
    }
    alignas( 16 ) static uint8_t record[ fuzz::ProtocolRecordCapacity ];
    alignas( 16 ) static uint8_t again[ fuzz::ProtocolRecordCapacity ];
    memset( record, 0, sizeof( record ) );
    memset( again, 0, sizeof( again ) );

    BitReadStream input;
    input.open( pData + 1, size - 1u );
    const bool read = protocol::readMessageFromBitStream( record, &input, pDescription );
    // A copy of the description is walked field by field: the plan or made coder must read exactly what it reads.
    const ProtocolMessageTypeDescription walked = *pDescription;
    BitReadStream walkedInput;
    walkedInput.open( pData + 1, size - 1u );
    if( protocol::readMessageFromBitStream( again, &walkedInput, &walked ) != read ||
        walkedInput.getBitPosition() != input.getBitPosition() || walkedInput.hasOverflow() != input.hasOverflow() ||
        memcmp( record, again, pDescription->cppTypeSize ) != 0 )
    {
        __builtin_trap();
    }
    memset( again, 0, sizeof( again ) );
    if( !read || input.hasOverflow() )
    {
        return 0;
    }
    if( !protocol::checkMessageValues( record, pDescription ) )
    {
        return 0;
    }
    const uint64_t bitSize = protocol::computeMessageBitSize( record, pDescription );
    static uint8_t buffer[ 8192 ];
    if( bitSize > sizeof( buffer ) * 8u )
    {
        __builtin_trap();
    }
    BitWriteStream output;
    output.open( buffer, sizeof( buffer ) );
    protocol::writeMessageToBitStream( &output, record, pDescription );
    if( output.hasOverflow() || output.getBitPosition() != bitSize )
    {
        __builtin_trap();
    }
    BitReadStream reread;
    reread.openBits( buffer, bitSize );
    if( !protocol::readMessageFromBitStream( again, &reread, pDescription ) || reread.getBitPosition() != bitSize ||
        memcmp( record, again, pDescription->cppTypeSize ) != 0 )
    {
        __builtin_trap();
    }
    return 0;
}
