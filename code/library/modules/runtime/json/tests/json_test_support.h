#pragma once

#include "base/sources/global/memory_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quor::test
{
    // Backed by the C heap: honours alignment and the zero flag, records every request, refuses every request after
    // the first `allowedCount` ones when that is set, and checks at its end that everything was given back.
    class JsonTestAllocator : public MemoryAllocator
    {
      public:
        struct Request
        {
            uint64_t size;
            uint64_t alignment;
            uint32_t flags;
            std::string name;  // "<null>" for no name
        };

        ~JsonTestAllocator() override
        {
            EXPECT_TRUE( liveBlocks.empty() )
                << liveBlocks.size()
                << " blocks leaked, first: " << ( liveBlocks.empty() ? std::string() : liveBlocks.begin()->second );
            for( const auto& block : liveBlocks )
            {
                std::free( block.first );
            }
        }

        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override
        {
            requests.push_back( Request{ size, alignment, flags, pName != nullptr ? pName : "<null>" } );
            if( allowedCount >= 0 && int64_t( requests.size() ) > allowedCount )
            {
                return nullptr;
            }
            const uint64_t realAlignment = alignment < 16u ? 16u : alignment;
            const uint64_t rounded = ( size + realAlignment - 1u ) / realAlignment * realAlignment;
            void* pMemory = std::aligned_alloc( realAlignment, rounded != 0u ? rounded : realAlignment );
            if( pMemory == nullptr )
            {
                return nullptr;
            }
            // Fresh memory that is not asked to be zero must not happen to be zero.
            memset( pMemory, ( flags & AllocationFlag_Zero ) != 0u ? 0 : 0xcd, size );
            liveBlocks[ pMemory ] = requests.back().name;
            return pMemory;
        }

        void free( void* pMemory, uint32_t /*flags*/ ) override
        {
            EXPECT_EQ( 1u, liveBlocks.erase( pMemory ) ) << "freed a block that was not allocated here";
            std::free( pMemory );
        }

        uint64_t countRequests( const std::string& name ) const
        {
            uint64_t count = 0u;
            for( const Request& request : requests )
            {
                count += request.name == name ? 1u : 0u;
            }
            return count;
        }

        std::vector< Request > requests;
        std::map< void*, std::string > liveBlocks;
        int64_t allowedCount = -1;
    };

    inline std::string getTestDataPath( const char* pFileName )
    {
        const char* pDirectory = std::getenv( "QUOR_TEST_DATA_DIR" );
        return std::string( pDirectory != nullptr ? pDirectory : "." ) + "/" + pFileName;
    }
}
