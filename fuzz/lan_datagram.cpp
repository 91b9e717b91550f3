// Received LAN datagrams: whatever the bytes, reading them answers a message or an error and never touches memory
// outside the datagram or the pooled message. A message that reads back is written again and must read back the
// same.
#include "base/sources/global/memory_allocator.h"
#include "lan/sources/global/lan_system.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    class FuzzAllocator : public quor::MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t /*flags*/, const char* /*pName*/ ) override
        {
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            return std::aligned_alloc( blockAlignment, ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment );
        }
        void free( void* pMemory, uint32_t /*flags*/ ) override { std::free( pMemory ); }
    };
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    FuzzAllocator allocator;
    LanMessageAllocator pool = {};
    if( !pool.create( &allocator ) )
    {
        return 0;
    }
    const NetworkAddress sender = { makeIp4Address( 127, 0, 0, 1 ), 40000u };
    const Result< LanMessage* > read = LanSystem::readDatagram( &pool, pData, size, sender );
    if( read.isOk() )
    {
        LanMessage* pMessage = read.value;
        if( pMessage->kind == LanMessageKind_Protocol )
        {
            traceLanProtocolMessage( *pMessage->pProtocol );
        }
        uint8_t buffer[ LanMaxDatagramSize ];
        const uint64_t written = LanSystem::writeDatagram( buffer, sizeof( buffer ), pMessage );
        if( written != 0u && pMessage->kind <= LanMessageKind_Game )
        {
            const Result< LanMessage* > again = LanSystem::readDatagram( &pool, buffer, written, sender );
            if( !again.isOk() || again.value->size != pMessage->size ||
                memcmp( again.value->data, pMessage->data,
                        pMessage->kind == LanMessageKind_Protocol ? LanProtocolBodySize : pMessage->size ) != 0 )
            {
                abort();
            }
            LanSystem::freeMessage( &pool, again.value );
        }
        LanSystem::freeMessage( &pool, pMessage );
    }
    if( pool.getInUseCount() != 0u )
    {
        abort();
    }
    pool.destroy();
    return 0;
}
