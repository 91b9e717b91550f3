/*
 * Implements three containers that take memory in fixed blocks from a MemoryAllocator.
 * SegmentedArray threads 32-item chunks on an intrusive List, and because erasing leaves chunks
 * partly filled, it walks the chunk counts to find a position. ChunkedValueList keeps its own
 * doubly linked nodes with a read cursor, and compact repacks them after values are taken out.
 * GrowingChunkPool hands out equal-sized elements from chunks and keeps freed ones on a free list
 * stored inside the elements themselves. Each container is set up with init or create and gives
 * its memory back through release or reset.
 */
#include "base/sources/global/chunked_containers.h"

#include "base/sources/global/memory_allocator.h"

#include <cstddef>
#include <cstring>

namespace quor
{
    // The link comes first, so a pointer to a chunk's ListNode is also a pointer to the chunk;
    // every cast from the list's node pointers below relies on this.
    static_assert( sizeof( SegmentedArrayChunk ) == 24u + 8u * SegmentedArrayChunkCapacity );
    static_assert( offsetof( SegmentedArrayChunk, link ) == 0u );

    // Only sets fields: chunks already linked are not freed here, which is why release frees them
    // before calling it.
    void SegmentedArray::init( MemoryAllocator* pChunkAllocator )
    {
        chunks = List{};
        count = 0u;
        pAllocator = pChunkAllocator;
        iterator = SegmentedArrayIterator{};
        endIterator = SegmentedArrayIterator{};
    }

    SegmentedArrayChunk* SegmentedArray::getLastChunk() const
    {
        return reinterpret_cast< SegmentedArrayChunk* >( chunks.pLast );
    }

    SegmentedArrayChunk* SegmentedArray::getNextChunk( const SegmentedArrayChunk* pChunk ) const
    {
        return reinterpret_cast< SegmentedArrayChunk* >( pChunk->link.pNext );
    }

    void SegmentedArray::freeChunk( SegmentedArrayChunk* pChunk )
    {
        chunks.remove( &pChunk->link );
        pAllocator->free( pChunk, 0u );
    }

    bool SegmentedArray::pushBack( uint64_t value )
    {
        SegmentedArrayChunk* pChunk = getLastChunk();
        // A new chunk is needed when the array is empty or the last chunk is full; if the
        // allocation fails, false is answered and the array is left unchanged.
        if( pChunk == nullptr || pChunk->count == SegmentedArrayChunkCapacity )
        {
            pChunk = static_cast< SegmentedArrayChunk* >( pAllocator->allocate(
                sizeof( SegmentedArrayChunk ), alignof( SegmentedArrayChunk ), 0u, "SegmentedArrayChunk" ) );
            if( pChunk == nullptr )
            {
                return false;
            }
            pChunk->count = 0u;
            chunks.pushBack( &pChunk->link );
        }
        pChunk->items[ pChunk->count++ ] = value;
        ++count;
        return true;
    }

    uint64_t* SegmentedArray::getAt( uint64_t index ) const
    {
        // Because chunks can be partly filled, the index is reduced by each chunk's count until it
        // falls inside one. With counts 32, 5 and 32, index 40 becomes 8 after the first chunk and
        // 3 after the second, so item 3 of the third chunk is chosen.
        for( SegmentedArrayChunk* pChunk = reinterpret_cast< SegmentedArrayChunk* >( chunks.pBegin ); pChunk != nullptr;
             pChunk = getNextChunk( pChunk ) )
        {
            if( index < pChunk->count )
            {
                return &pChunk->items[ index ];
            }
            index -= pChunk->count;
        }
        return nullptr;
    }

    SegmentedArrayIterator SegmentedArray::find( uint64_t value )
    {
        for( SegmentedArrayChunk* pChunk = reinterpret_cast< SegmentedArrayChunk* >( chunks.pBegin ); pChunk != nullptr;
             pChunk = getNextChunk( pChunk ) )
        {
            for( uint64_t i = 0u; i < pChunk->count; ++i )
            {
                if( pChunk->items[ i ] == value )
                {
                    iterator = SegmentedArrayIterator{ pChunk, i };
                    return iterator;
                }
            }
        }
        iterator = endIterator;
        return iterator;
    }

    bool SegmentedArray::erase( SegmentedArrayIterator* pPosition )
    {
        // pPosition must stand on an existing item. The memmove closes the gap: in a chunk of 5
        // items, erasing index 1 moves the 3 items after it down one slot.
        SegmentedArrayChunk* pChunk = pPosition->pChunk;
        const uint64_t index = pPosition->index;
        memmove( &pChunk->items[ index ], &pChunk->items[ index + 1u ],
                 ( pChunk->count - index - 1u ) * sizeof( uint64_t ) );
        --pChunk->count;
        --count;
        // An emptied chunk is freed and the position moves to the start of the following chunk;
        // when the erased item was the chunk's last, the position moves there as well, since index
        // now equals the count.
        if( pChunk->count == 0u )
        {
            // The next chunk must be read before freeChunk gives this one back.
            SegmentedArrayChunk* pNext = getNextChunk( pChunk );
            freeChunk( pChunk );
            *pPosition = SegmentedArrayIterator{ pNext, 0u };
        }
        else if( index >= pChunk->count )
        {
            *pPosition = SegmentedArrayIterator{ getNextChunk( pChunk ), 0u };
        }
        return count != 0u;
    }

    bool SegmentedArray::eraseByMovingLast( SegmentedArrayIterator* pPosition )
    {
        SegmentedArrayChunk* pLast = getLastChunk();
        // Within the last chunk plain erase is used; anywhere else the hole takes the array's
        // final item, which changes the order but moves only one value.
        if( pPosition->pChunk == pLast )
        {
            return erase( pPosition );
        }
        // The final item is copied out before its chunk may be freed; the position stays where it
        // was, now holding that item.
        const uint64_t moved = pLast->items[ --pLast->count ];
        if( pLast->count == 0u )
        {
            freeChunk( pLast );
        }
        pPosition->pChunk->items[ pPosition->index ] = moved;
        --count;
        return count != 0u;
    }

    void SegmentedArray::release()
    {
        while( chunks.pFirst != nullptr )
        {
            freeChunk( reinterpret_cast< SegmentedArrayChunk* >( chunks.pFirst ) );
        }
        init( pAllocator );
    }

    void ChunkedValueList::init( MemoryAllocator* pNodeAllocator )
    {
        pAllocator = pNodeAllocator;
        pHead = nullptr;
        pTail = nullptr;
        valueCount = 0u;
        nodeCount = 0u;
        pReadNode = nullptr;
        readIndex = 0u;
    }

    bool ChunkedValueList::append( uint64_t value )
    {
        if( pTail == nullptr || pTail->count == ValueListNodeCapacity )
        {
            ValueListNode* pNode = static_cast< ValueListNode* >( pAllocator->allocate(
                sizeof( ValueListNode ), alignof( ValueListNode ), 0u, QUOR_NEW_NAME( ListNode ) ) );
            if( pNode == nullptr )
            {
                return false;
            }
            pNode->pPrevious = pTail;
            pNode->pNext = nullptr;
            pNode->count = 0u;
            if( pTail != nullptr )
            {
                pTail->pNext = pNode;
            }
            else
            {
                // The first node also becomes the cursor's node, so reading can begin without a
                // rewind.
                pHead = pNode;
                pReadNode = pNode;
            }
            pTail = pNode;
            ++nodeCount;
        }
        pTail->values[ pTail->count++ ] = value;
        ++valueCount;
        return true;
    }

    void ChunkedValueList::rewindCursor()
    {
        pReadNode = pHead;
        readIndex = 0u;
    }

    bool ChunkedValueList::read( uint64_t* pValue )
    {
        // Skips nodes whose values are all read, including nodes that hold no values, so the
        // cursor never stops on an empty node.
        while( pReadNode != nullptr && readIndex >= pReadNode->count )
        {
            pReadNode = pReadNode->pNext;
            readIndex = 0u;
        }
        if( pReadNode == nullptr )
        {
            return false;
        }
        *pValue = pReadNode->values[ readIndex++ ];
        return true;
    }

    void ChunkedValueList::unlinkAndFree( ValueListNode* pNode )
    {
        if( pNode->pPrevious != nullptr )
        {
            pNode->pPrevious->pNext = pNode->pNext;
        }
        else
        {
            pHead = pNode->pNext;
        }
        if( pNode->pNext != nullptr )
        {
            pNode->pNext->pPrevious = pNode->pPrevious;
        }
        else
        {
            pTail = pNode->pPrevious;
        }
        --nodeCount;
        pAllocator->free( pNode, 0u );
    }

    void ChunkedValueList::compact()
    {
        // Target and source walk the same chain, whose links stay untouched during the copy. With
        // node counts 20, 0 and 5, all 25 values end up in the head node, its count becomes 25,
        // and the two nodes after it are freed.
        ValueListNode* pTarget = pHead;
        uint64_t targetIndex = 0u;
        uint64_t total = 0u;
        // The target never overtakes the source, so every value is read before its place is overwritten.
        for( ValueListNode* pSource = pHead; pSource != nullptr; pSource = pSource->pNext )
        {
            const uint64_t sourceCount = pSource->count;
            for( uint64_t i = 0u; i < sourceCount; ++i )
            {
                pTarget->values[ targetIndex++ ] = pSource->values[ i ];
                ++total;
                if( targetIndex == ValueListNodeCapacity )
                {
                    pTarget->count = ValueListNodeCapacity;
                    pTarget = pTarget->pNext;
                    targetIndex = 0u;
                }
            }
        }
        // pTarget is null when the values exactly filled every node. When targetIndex is 0, the
        // target node itself received nothing and is freed together with every node after it.
        if( pTarget != nullptr )
        {
            pTarget->count = targetIndex;
            ValueListNode* pEmpty = targetIndex != 0u ? pTarget->pNext : pTarget;
            while( pEmpty != nullptr )
            {
                ValueListNode* pNext = pEmpty->pNext;
                unlinkAndFree( pEmpty );
                pEmpty = pNext;
            }
        }
        valueCount = total;
        rewindCursor();
    }

    void ChunkedValueList::release()
    {
        while( pHead != nullptr )
        {
            unlinkAndFree( pHead );
        }
        init( pAllocator );
    }

    void GrowingChunkPool::create( MemoryAllocator* pChunkAllocator, uint64_t size, uint64_t elementCountPerChunk )
    {
        // reset runs before pAllocator is replaced, so chunks from an earlier create go back to
        // the allocator they came from.
        reset();
        pAllocator = pChunkAllocator;
        // The size is rounded up to a multiple of 8 and kept at least pointer-sized, because a
        // freed element holds the free-list link: 13 becomes 16, and 0 becomes the size of a
        // pointer.
        const uint64_t rounded = ( size + 7u ) & ~uint64_t( 7u );
        elementSize = rounded < sizeof( void* ) ? sizeof( void* ) : rounded;
        elementsPerChunk = elementCountPerChunk;
    }

    void* GrowingChunkPool::allocate()
    {
        if( pFreeList != nullptr )
        {
            void* pElement = pFreeList;
            // The freed element's first bytes hold the next link; copying them into pFreeList pops
            // the element.
            memcpy( &pFreeList, pElement, sizeof( void* ) );
            ++usedCount;
            return pElement;
        }
        if( pCurrentChunk == nullptr || usedInCurrentChunk == elementsPerChunk )
        {
            // A count of 0, or one whose chunk size would overflow 64 bits, answers null instead
            // of allocating.
            if( elementsPerChunk == 0u ||
                elementsPerChunk > ( UINT64_MAX - sizeof( GrowingChunkPoolChunk ) ) / elementSize )
            {
                return nullptr;
            }
            GrowingChunkPoolChunk* pChunk = static_cast< GrowingChunkPoolChunk* >( pAllocator->allocate(
                sizeof( GrowingChunkPoolChunk ) + elementsPerChunk * elementSize, 16u, 0u, "GrowingChunkPool" ) );
            if( pChunk == nullptr )
            {
                return nullptr;
            }
            pChunk->pNext = pChunks;
            pChunk->reserved = 0u;
            pChunks = pChunk;
            pCurrentChunk = pChunk;
            usedInCurrentChunk = 0u;
            ++chunkCount;
        }
        // Elements start right after the 16-byte chunk header: with 24-byte elements, element 2 is
        // at offset 16 + 2 × 24 = 64.
        uint8_t* pElement = reinterpret_cast< uint8_t* >( pCurrentChunk + 1 ) + usedInCurrentChunk * elementSize;
        ++usedInCurrentChunk;
        ++usedCount;
        return pElement;
    }

    void GrowingChunkPool::free( void* pElement )
    {
        // Pushes the element by writing the old head of the list into its first bytes.
        memcpy( pElement, &pFreeList, sizeof( void* ) );
        pFreeList = pElement;
        --usedCount;
    }

    void GrowingChunkPool::reset()
    {
        for( GrowingChunkPoolChunk* pChunk = pChunks; pChunk != nullptr; )
        {
            GrowingChunkPoolChunk* pNext = pChunk->pNext;
            pAllocator->free( pChunk, 0u );
            pChunk = pNext;
        }
        pChunks = nullptr;
        pCurrentChunk = nullptr;
        pFreeList = nullptr;
        chunkCount = 0u;
        usedInCurrentChunk = 0u;
        usedCount = 0u;
    }
}
