// Bytes a peer sends a message connection: the reader takes them in pieces as completed reads hand them over. Whatever
// they are, it yields whole messages within the payload bound or fails, and never touches memory outside its header
// buffer and the message it allocated.
#include "base/sources/global/memory_allocator.h"
#include "network/sources/global/message_connection.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    class FuzzAllocator : public quor::MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t /*flags*/, const char* /*pName*/ ) override
        {
            // Announced sizes near the bound are real requests: keep the fuzzer's memory use low by refusing them,
            // which the reader answers by trying again later.
            if( size > 1u << 20u )
            {
                return nullptr;
            }
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            return std::aligned_alloc( blockAlignment, ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment );
        }
        void free( void* pMemory, uint32_t /*flags*/ ) override { std::free( pMemory ); }
    };
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    if( size == 0u )
    {
        return 0;
    }
    // The first byte chooses how many bytes each completed read carries.
    const size_t piece = size_t( pData[ 0 ] % 31u ) + 1u;
    const std::vector< uint8_t > bytes( pData + 1, pData + size );
    FuzzAllocator allocator;
    MessageAllocatorTable table{};
    table.pAllocators[ 0 ] = table.pAllocators[ 1 ] = table.pAllocators[ 2 ] = &allocator;
    MessageReader reader{};
    reader.pTable = &table;
    reader.start( nullptr );
    size_t offset = 0u;
    bool submit = false;
    for( int guard = 0; guard < 1000000; ++guard )
    {
        if( reader.state == MessageReaderState_MessageComplete )
        {
            Message* pMessage = reader.takeMessage();
            if( pMessage->header.size > MessageMaximumPayloadSize )
            {
                std::abort();
            }
            freeMessageOfKind( &table, pMessage );
        }
        if( reader.state == MessageReaderState_Idle )
        {
            reader.beginHeader();
            submit = true;
        }
        if( reader.state == MessageReaderState_HeaderComplete && !submit )
        {
            // Memory refused: the payload never comes.
            break;
        }
        if( reader.state == MessageReaderState_Failed || !submit )
        {
            break;
        }
        NetworkCommand& command = reader.readCommand;
        if( offset == bytes.size() )
        {
            command.result = ErrorId_ConnectionClosed;
            command.read.bytesRead = 0u;
        }
        else
        {
            size_t count = bytes.size() - offset;
            count = count < piece ? count : piece;
            count = count < command.read.capacity ? count : size_t( command.read.capacity );
            std::memcpy( command.read.pBuffer, bytes.data() + offset, count );
            offset += count;
            command.result = ErrorId_Ok;
            command.read.bytesRead = count;
        }
        reader.update( &command, &submit );
    }
    reader.reset();
    if( table.liveCount.load() != 0u )
    {
        std::abort();
    }
    return 0;
}
