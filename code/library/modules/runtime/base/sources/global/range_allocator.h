#pragma once

#include "base/sources/global/list.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // A range of addresses; address 0 with size 0 stands for none.
    struct AddressRange
    {
        uint64_t address;
        uint64_t size;
    };

    struct RangeAllocatorNode
    {
        ListNode link;
        uint64_t start;
        uint64_t size;
    };
    static_assert( sizeof( RangeAllocatorNode ) == 32 );

    constexpr uint64_t RangeAllocatorNodesPerChunk = 1024u;

    // Hands out pieces of an address range that it does not touch (the addresses need not be memory of this
    // process): a list of the free ranges sorted by address, best fit. Its nodes come from chunks of 1,024 taken
    // from the node allocator. Not thread-safe.
    struct RangeAllocator
    {
        MemoryAllocator* pNodeAllocator = nullptr;
        List freeRanges;
        RangeAllocatorNode* pFreeNodes = nullptr;  // linked through link.pNext
        void* pChunks = nullptr;                   // each chunk's first 8 bytes link to the next
        uint64_t allocatedBytes = 0u;

        bool create( MemoryAllocator* pAllocator, AddressRange range );
        // The smallest free range that holds size bytes at its start rounded up to alignment (a power of two);
        // the first found wins ties. {0, 0} when nothing fits or size is 0.
        AddressRange allocate( uint64_t size, uint64_t alignment );
        // Merges with the free neighbours. Ends the process with exit code 1 when no node can be had.
        void free( AddressRange range );
        void destroy();

      private:
        RangeAllocatorNode* takeNode();
        void releaseNode( RangeAllocatorNode* pNode );
    };
}
