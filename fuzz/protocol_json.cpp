// The protocol codec's JSON reader on arbitrary bytes: the first byte picks the message description, the rest is
// the JSON text. Whatever it reads must be writable as JSON again.

#include "base/sources/global/memory_stream.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_write_stream.h"
#include "protocol/sources/global/protocol_message_json.h"
#include "support/fuzz_allocator.h"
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
    // Bit 7 of the same selector byte is handed to the reader as clearMissing, and bit 6 later
    // picks the writer's option, so one byte steers the description, the read mode and the write
    // mode together.
    const bool clearMissing = ( pData[ 0 ] & 0x80u ) != 0u;
    alignas( 16 ) static uint8_t record[ fuzz::ProtocolRecordCapacity ];
    // The record is static and cleared on every input so that nothing a previous input read can
    // show through in this one's write.
    memset( record, 0, sizeof( record ) );

    // The allocator is declared outside the inner block so that the document, both streams and the
    // writer, which all allocate from it, are gone before it is.
    fuzz::FuzzAllocator allocator;
    {
        JsonDoc document;
        MemoryReadStream input( pData + 1, size - 1u, "<fuzz>" );
        if( document.parse( &allocator, &input ) != ErrorId_Ok )
        {
            return 0;
        }
        JsonReader reader( &document );
        // The read's outcome is not checked: whatever the reader left in the record, complete or
        // partial, must still write as JSON.
        protocol::readMessageFromJson( record, reader.root, pDescription, clearMissing );

        // The output starts with no buffer and is given the allocator, so the written text is
        // bounded only by what the allocator hands out.
        MemoryWriteStream output( nullptr, 0u, &allocator, "<output>" );
        JsonWriteStream writer;
        writer.construct( &output, uint8_t( pData[ 0 ] & 0x40u ) );
        protocol::writeMessageToJson( &writer, record, pDescription );
        writer.finish();
        writer.destroy();
        // Any error while writing traps.
        if( output.hasError() )
        {
            __builtin_trap();
        }
    }
    return 0;
}
