// The server's settings file as outside bytes: the JSON reader, then the reflected settings record.

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/trace.h"
#include "server/sources/global/dedicated_server_application.h"
#include "server/sources/global/server_configuration.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    // Every block straight from the C heap, so that the sanitizers see each one on its own.
    class FuzzAllocator final : public quor::MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* /*pName*/ ) override
        {
            const uint64_t align = alignment < sizeof( void* ) ? sizeof( void* ) : alignment;
            void* pMemory = nullptr;
            if( posix_memalign( &pMemory, size_t( align ), size_t( size != 0u ? size : 1u ) ) != 0 )
            {
                return nullptr;
            }
            if( ( flags & quor::AllocationFlag_Zero ) != 0u )
            {
                memset( pMemory, 0, size_t( size ) );
            }
            ++liveCount;
            return pMemory;
        }

        void free( void* pMemory, uint32_t /*flags*/ ) override
        {
            if( pMemory != nullptr )
            {
                --liveCount;
                ::free( pMemory );
            }
        }

        int64_t liveCount = 0;
    };

    // A character array ends inside itself, whatever the input was.
    template< size_t Size >
    void checkTerminated( const char ( &text )[ Size ] )
    {
        if( memchr( text, 0, Size ) == nullptr )
        {
            __builtin_trap();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    FuzzAllocator allocator;
    quor::Configuration configuration;
    quor::DedicatedServerApplication::setDefaultConfiguration( &configuration );
    quor::MemoryReadStream stream( pData, size, "<fuzz>" );
    quor::readServerConfiguration( &configuration, &stream, &allocator, "server_config.json" );
    checkTerminated( configuration.basicServerData.name );
    checkTerminated( configuration.basicServerData.ipv4 );
    checkTerminated( configuration.basicServerData.saveFolderPath );
    checkTerminated( configuration.admins.credentials.password );
    checkTerminated( configuration.users.credentials.password );
    checkTerminated( configuration.guests.credentials.password );
    if( allocator.liveCount != 0 )
    {
        // The document went back to the allocator whatever happened.
        __builtin_trap();
    }
    return 0;
}
