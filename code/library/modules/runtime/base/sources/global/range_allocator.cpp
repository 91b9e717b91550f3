/*
 * Hands out pieces of one address range that it never reads or writes, keeping the free pieces as
 * nodes in freeRanges sorted by address. Nodes come from a stack of free nodes, refilled a chunk
 * at a time from the node allocator; the chunks form a chain through their first 8 bytes that
 * destroy walks to give them back. allocate scans for the best fit and splits the node it picks.
 * free merges the returned range with the free neighbours it touches, or inserts a new node in
 * address order. create must run before the other calls; allocatedBytes tracks the bytes handed
 * out and not yet freed.
 */
#include "base/sources/global/range_allocator.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/memory_allocator.h"

#include <cstdlib>
#include <cstring>

namespace quor
{
    namespace
    {
        constexpr uint64_t ChunkLinkSize = 8u;
        // 1,024 nodes of 32 bytes plus the 8-byte link make 32,776 bytes per chunk, with the nodes
        // starting right after the link.
        constexpr uint64_t ChunkSize = RangeAllocatorNodesPerChunk * sizeof( RangeAllocatorNode ) + ChunkLinkSize;

        // The cast holds because link is the first member of RangeAllocatorNode, so the address of
        // a list link is the address of its node.
        RangeAllocatorNode* toNode( ListNode* pLink )
        {
            return reinterpret_cast< RangeAllocatorNode* >( pLink );
        }
    }  // namespace

    RangeAllocatorNode* RangeAllocator::takeNode()
    {
        if( pFreeNodes == nullptr )
        {
            uint8_t* pChunk =
                static_cast< uint8_t* >( pNodeAllocator->allocate( ChunkSize, 8u, 0u, "RangeAllocatorNodes" ) );
            if( pChunk == nullptr )
            {
                return nullptr;
            }
            // The old chain head is copied into the new chunk's first 8 bytes, so each chunk
            // points to the one taken before it.
            memcpy( pChunk, &pChunks, ChunkLinkSize );
            pChunks = pChunk;
            RangeAllocatorNode* pNodes = reinterpret_cast< RangeAllocatorNode* >( pChunk + ChunkLinkSize );
            // Pushing the nodes in reverse order leaves pNodes[ 0 ] on top of the stack, so the
            // nodes of a chunk are handed out in address order.
            for( uint64_t i = RangeAllocatorNodesPerChunk; i-- > 0u; )
            {
                releaseNode( &pNodes[ i ] );
            }
        }
        RangeAllocatorNode* pNode = pFreeNodes;
        pFreeNodes = toNode( pNode->link.pNext );
        // Clearing link keeps the free stack's pointer out of the node handed out.
        pNode->link = ListNode{};
        return pNode;
    }

    void RangeAllocator::releaseNode( RangeAllocatorNode* pNode )
    {
        pNode->link.pNext = reinterpret_cast< ListNode* >( pFreeNodes );
        pFreeNodes = pNode;
    }

    bool RangeAllocator::create( MemoryAllocator* pAllocator, AddressRange range )
    {
        pNodeAllocator = pAllocator;
        freeRanges = List{};
        pFreeNodes = nullptr;
        pChunks = nullptr;
        allocatedBytes = 0u;
        RangeAllocatorNode* pNode = takeNode();
        if( pNode == nullptr )
        {
            destroy();
            return false;
        }
        pNode->start = range.address;
        pNode->size = range.size;
        freeRanges.pushBack( &pNode->link );
        return true;
    }

    AddressRange RangeAllocator::allocate( uint64_t size, uint64_t alignment )
    {
        if( size == 0u )
        {
            return AddressRange{};
        }
        // An alignment of 0 or 1 gives mask 0, and no rounding happens. Example: start 0x1003 with
        // alignment 16 rounds up to 0x1010.
        const uint64_t alignmentMask = alignment > 1u ? alignment - 1u : 0u;
        RangeAllocatorNode* pBest = nullptr;
        uint64_t bestStart = 0u;
        for( ListNode* pLink = freeRanges.pBegin; pLink != freeRanges.pEnd; pLink = pLink->pNext )
        {
            RangeAllocatorNode* pNode = toNode( pLink );
            const uint64_t aligned = ( pNode->start + alignmentMask ) & ~alignmentMask;
            const uint64_t end = pNode->start + pNode->size;
            // The first test catches rounding that wrapped past the top of the 64-bit space, and
            // the second catches rounding past the end. The fit test is a subtraction, so that
            // aligned + size cannot overflow.
            if( aligned < pNode->start || aligned > end || size > end - aligned )
            {
                continue;
            }
            // Best fit compares whole free sizes, not what is left after alignment; the strict
            // comparison keeps the first node found when two sizes tie.
            if( pBest == nullptr || pNode->size < pBest->size )
            {
                pBest = pNode;
                bestStart = aligned;
            }
        }
        if( pBest == nullptr )
        {
            return AddressRange{};
        }

        // Example: free [0x1010, size 0x100], size 0x20, alignment 0x40: aligned is 0x1040, gap is
        // 0x30, and remainder is 0x1110 - 0x1060 = 0xB0. The node keeps [0x1010, 0x30], and a new
        // node takes [0x1060, 0xB0].
        const uint64_t end = pBest->start + pBest->size;
        const uint64_t gap = bestStart - pBest->start;
        const uint64_t remainderStart = bestStart + size;
        const uint64_t remainder = end - remainderStart;
        if( gap == 0u && remainder == 0u )
        {
            freeRanges.remove( &pBest->link );
            releaseNode( pBest );
        }
        else if( gap == 0u )
        {
            pBest->start = remainderStart;
            pBest->size = remainder;
        }
        else
        {
            if( remainder != 0u )
            {
                // When no node can be had for the tail, the call answers none before anything has
                // changed.
                RangeAllocatorNode* pBehind = takeNode();
                if( pBehind == nullptr )
                {
                    return AddressRange{};
                }
                pBehind->start = remainderStart;
                pBehind->size = remainder;
                // Putting the tail right after its own node keeps the list sorted.
                freeRanges.insertAfter( &pBehind->link, &pBest->link );
            }
            pBest->size = gap;
        }
        allocatedBytes += size;
        return AddressRange{ bestStart, size };
    }

    void RangeAllocator::free( AddressRange range )
    {
        if( range.size == 0u )
        {
            return;
        }
        allocatedBytes -= range.size;
        const uint64_t end = range.address + range.size;
        // By default the range goes to the end of the list, for a range above every free range.
        ListNode* pInsertAfter = freeRanges.pLast;
        for( ListNode* pLink = freeRanges.pBegin; pLink != freeRanges.pEnd; pLink = pLink->pNext )
        {
            RangeAllocatorNode* pNode = toNode( pLink );
            // The previous node cannot also touch the range here: it would have met the second
            // test one step earlier, and that branch also takes in this node.
            if( end == pNode->start )
            {
                pNode->start = range.address;
                pNode->size += range.size;
                return;
            }
            if( range.address == pNode->start + pNode->size )
            {
                pNode->size += range.size;
                ListNode* pFollowing = pLink->pNext;
                // When the freed range exactly fills a hole, the grown node now reaches the next
                // one; the two merge, and the next node goes back to the stack.
                if( pFollowing != nullptr && toNode( pFollowing )->start == pNode->start + pNode->size )
                {
                    pNode->size += toNode( pFollowing )->size;
                    freeRanges.remove( pFollowing );
                    releaseNode( toNode( pFollowing ) );
                }
                return;
            }
            // The first node starting above the range marks its place: the new node goes between
            // that node and the one before it.
            if( pNode->start > range.address )
            {
                pInsertAfter = pLink->pPrevious;
                break;
            }
        }
        RangeAllocatorNode* pNode = takeNode();
        if( pNode == nullptr )
        {
            // Without a node the range would be lost for good; the allocator's owner cannot go on.
            endProcess( "[base] The range allocator has no node for a freed range, ending the process\n" );
        }
        pNode->start = range.address;
        pNode->size = range.size;
        freeRanges.insertAfter( &pNode->link, pInsertAfter );
    }

    void RangeAllocator::destroy()
    {
        // The link to the next chunk is read before the chunk is freed. The nodes of freeRanges
        // and of the free stack live in these chunks, so both are reset below.
        for( uint8_t* pChunk = static_cast< uint8_t* >( pChunks ); pChunk != nullptr; )
        {
            uint8_t* pNext;
            memcpy( &pNext, pChunk, ChunkLinkSize );
            pNodeAllocator->free( pChunk, 0u );
            pChunk = pNext;
        }
        freeRanges = List{};
        pFreeNodes = nullptr;
        pChunks = nullptr;
        allocatedBytes = 0u;
    }
}  // namespace quor
