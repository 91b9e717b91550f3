/*
 * A test allocator that logs every allocation request and every free, so tests can check the
 * sizes, alignments, flags and names that code asks for and how it copes when memory runs out.
 * Granted requests come from the C heap with 16-byte alignment. liveCount rises on each granted
 * allocation and falls on each free, and the destructor aborts the program unless it is back at
 * zero.
 */
#pragma once

#include "base/sources/global/memory_allocator.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    // Records every call; backed by the C heap. failAfter = n lets the first n allocations succeed and fails the
    // rest (-1: never fail). Checks at destruction that everything was freed.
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

        ~RecordingAllocator() override
        {
            if( liveCount != 0 )
            {
                std::abort();
            }
        }

        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override
        {
            // The request is logged before the failure check, so refused calls show up in
            // allocations too: with failAfter = 2 the third call is logged and returns null.
            allocations.push_back( Allocation{ size, alignment, flags, pName != nullptr ? pName : "<null>" } );
            if( failAfter >= 0 && int64_t( allocations.size() ) > failAfter )
            {
                return nullptr;
            }
            // aligned_alloc is given alignment 16, so the size is rounded up to a multiple of 16:
            // 20 becomes 32, and a size of 0 asks for 16 bytes instead.
            const uint64_t rounded = ( size + 15u ) & ~uint64_t( 15u );
            void* pMemory = std::aligned_alloc( 16u, rounded != 0u ? rounded : 16u );
            if( ( flags & AllocationFlag_Zero ) != 0u )
            {
                memset( pMemory, 0, rounded );
            }
            ++liveCount;
            return pMemory;
        }

        void free( void* pMemory, uint32_t flags ) override
        {
            freedFlags.push_back( flags );
            freed.push_back( pMemory );
            --liveCount;
            std::free( pMemory );
        }

        std::vector< Allocation > allocations;
        std::vector< void* > freed;
        std::vector< uint32_t > freedFlags;
        int64_t failAfter = -1;
        int64_t liveCount = 0;
    };
}
