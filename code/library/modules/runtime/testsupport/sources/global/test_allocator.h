#pragma once

#include "base/sources/global/memory_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quor::test
{
    constexpr uint64_t MiB = 1024u * 1024u;
    constexpr uint64_t GiB = 1024u * MiB;

    // The tests' allocator: backed by the C heap (so that AddressSanitizer watches every block), records every call
    // and can be told to fail. Blocks honour the requested alignment (at least 16); a block without the zero flag
    // is filled with 0xcd, so that a missing zero flag shows. A free of a block it did not hand out, and blocks
    // still live at its destruction, fail the running test. Calls may come from several threads.
    class RecordingAllocator : public MemoryAllocator
    {
    public:
        struct Allocation
        {
            uint64_t size;
            uint64_t alignment;
            uint32_t flags;
            std::string name;  // "<null>" for no name
        };

        struct LiveBlock
        {
            uint64_t size;
            std::string name;
        };

        static constexpr uint8_t UninitializedByte = 0xcdu;

        ~RecordingAllocator() override
        {
            if( !liveBlocks.empty() )
            {
                ADD_FAILURE() << liveBlocks.size() << " blocks were not freed, first: " << getFirstLiveName();
                for( const auto& entry : liveBlocks )
                {
                    std::free( entry.first );
                }
            }
        }

        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override
        {
            const std::lock_guard< std::mutex > lock( mutex );
            allocations.push_back( Allocation{ size, alignment, flags, pName != nullptr ? pName : "<null>" } );
            if( refuse || ( failAfter >= 0 && int64_t( allocations.size() ) > failAfter ) )
            {
                return nullptr;
            }
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            const uint64_t rounded = ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment;
            const uint64_t blockSize = rounded != 0u ? rounded : blockAlignment;
            void* pMemory = std::aligned_alloc( blockAlignment, blockSize );
            if( pMemory == nullptr )
            {
                return nullptr;
            }
            memset( pMemory, ( flags & AllocationFlag_Zero ) != 0u ? 0 : UninitializedByte, blockSize );
            liveBlocks[ pMemory ] = LiveBlock{ size, allocations.back().name };
            return pMemory;
        }

        void free( void* pMemory, uint32_t flags ) override
        {
            const std::lock_guard< std::mutex > lock( mutex );
            freed.push_back( pMemory );
            freedFlags.push_back( flags );
            if( liveBlocks.erase( pMemory ) != 1u )
            {
                ADD_FAILURE() << "free of a block that is not live: " << pMemory;
                return;
            }
            std::free( pMemory );
        }

        uint64_t getLiveCount() const { return liveBlocks.size(); }
        std::string getFirstLiveName() const
        {
            return liveBlocks.empty() ? std::string() : liveBlocks.begin()->second.name;
        }
        // The name of the latest request; empty before the first.
        std::string getLastName() const { return allocations.empty() ? std::string() : allocations.back().name; }
        uint64_t countRequests( const std::string& name ) const
        {
            uint64_t count = 0u;
            for( const Allocation& allocation : allocations )
            {
                count += allocation.name == name ? 1u : 0u;
            }
            return count;
        }

        // Every request, the failed ones too.
        std::vector< Allocation > allocations;
        std::vector< void* > freed;
        std::vector< uint32_t > freedFlags;
        std::map< void*, LiveBlock > liveBlocks;
        // The first failAfter requests succeed and every later one fails; -1 never fails.
        int64_t failAfter = -1;
        // Every request fails while set.
        bool refuse = false;

    private:
        std::mutex mutex;
    };
}
