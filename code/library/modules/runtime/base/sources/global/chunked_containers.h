#pragma once

#include "base/sources/global/list.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    constexpr uint64_t SegmentedArrayChunkCapacity = 32u;

    struct SegmentedArrayChunk
    {
        ListNode link;
        uint64_t count;
        uint64_t items[ SegmentedArrayChunkCapacity ];
    };

    struct SegmentedArrayIterator
    {
        SegmentedArrayChunk* pChunk;  // null at the end
        uint64_t index;
    };

    // 64-bit items in a list of chunks of 32. Items only ever go to the last chunk; erasing may leave earlier chunks
    // partly filled, and a chunk that empties goes back to the allocator.
    struct SegmentedArray
    {
        List chunks;
        uint64_t count = 0u;
        MemoryAllocator* pAllocator = nullptr;
        SegmentedArrayIterator iterator = {};
        SegmentedArrayIterator endIterator = {};

        void init( MemoryAllocator* pChunkAllocator );
        bool pushBack( uint64_t value );
        // Null past the end.
        uint64_t* getAt( uint64_t index ) const;
        // The first item equal to value, or the end iterator; the array's iterator is left there too.
        SegmentedArrayIterator find( uint64_t value );
        // Removes the item and shifts the rest of its chunk down; the iterator then stands on the item that followed
        // (the start of the next chunk when its chunk ended or emptied). Answers whether items remain.
        bool erase( SegmentedArrayIterator* pPosition );
        // Fills the hole with the very last item (in the last chunk itself it shifts as erase does).
        bool eraseByMovingLast( SegmentedArrayIterator* pPosition );
        void release();

      private:
        SegmentedArrayChunk* getLastChunk() const;
        SegmentedArrayChunk* getNextChunk( const SegmentedArrayChunk* pChunk ) const;
        void freeChunk( SegmentedArrayChunk* pChunk );
    };

    constexpr uint64_t ValueListNodeCapacity = 32u;

    struct ValueListNode
    {
        ValueListNode* pPrevious;
        ValueListNode* pNext;
        uint64_t count;
        uint64_t values[ ValueListNodeCapacity ];
    };

    // Values appended into nodes of 32 ("new:ListNode"), read back in order through a cursor.
    struct ChunkedValueList
    {
        MemoryAllocator* pAllocator = nullptr;
        ValueListNode* pHead = nullptr;
        ValueListNode* pTail = nullptr;
        uint64_t valueCount = 0u;
        uint64_t nodeCount = 0u;
        ValueListNode* pReadNode = nullptr;
        uint64_t readIndex = 0u;

        void init( MemoryAllocator* pNodeAllocator );
        // Fills the tail node, linking a new tail when it is full.
        bool append( uint64_t value );
        void rewindCursor();
        // The next value at the cursor; false at the end.
        bool read( uint64_t* pValue );
        // Moves the values forward so that the earlier nodes are full, in order, and unlinks (and frees) every node
        // left empty. Owners that took values out of nodes call it; the cursor starts again from the beginning.
        void compact();
        void release();

      private:
        void unlinkAndFree( ValueListNode* pNode );
    };

    struct GrowingChunkPoolChunk
    {
        GrowingChunkPoolChunk* pNext;
        uint64_t reserved;  // keeps the elements 16-byte aligned
    };

    // Fixed-size elements carved from chunks that are taken from an allocator as needed; freed elements are reused
    // first. reset gives every chunk back at once.
    struct GrowingChunkPool
    {
        MemoryAllocator* pAllocator = nullptr;
        GrowingChunkPoolChunk* pChunks = nullptr;
        GrowingChunkPoolChunk* pCurrentChunk = nullptr;
        void* pFreeList = nullptr;
        uint64_t elementSize = 0u;  // rounded up to 8, at least 8
        uint64_t elementsPerChunk = 0u;
        uint64_t chunkCount = 0u;
        uint64_t usedInCurrentChunk = 0u;
        uint64_t usedCount = 0u;

        void create( MemoryAllocator* pChunkAllocator, uint64_t size, uint64_t elementCountPerChunk );
        void* allocate();
        void free( void* pElement );
        // Returns every chunk to the allocator and clears the counts, the current chunk and the free list.
        void reset();
    };
}
