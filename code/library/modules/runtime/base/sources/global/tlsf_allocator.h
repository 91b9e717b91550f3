#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/tlsf.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // Memory taken from the parent to grow a heap: this header, then the pool.
    struct TlsfGrowthBlock
    {
        TlsfGrowthBlock* pNext;
        TlsfPool pool;
        uint64_t poolSize;
        uint64_t headerSize;
    };
    static_assert( sizeof( TlsfGrowthBlock ) == 32 );

    struct TlsfBlockInfo
    {
        void* pPointer;
        uint64_t size;
        bool used;
    };

    // One TLSF heap with a name: either over a caller's region, or over memory from a parent allocator that it may
    // grow from. Not thread-safe; its users serialise access themselves.
    struct TlsfAllocator
    {
        TlsfHeap* pHeap = nullptr;
        char name[ 32 ] = {};
        MemoryRange region = {};  // holds the control structure (and the first pool when created over a region)
        MemoryAllocator* pParent = nullptr;  // null when the heap cannot grow
        uint64_t growthSize = 0u;            // 0: never grow
        TlsfGrowthBlock* pGrowthBlocks = nullptr;

        bool create( MemoryRange memory, const char* pName );
        bool createWithParent( MemoryAllocator* pParentAllocator, uint64_t firstPoolSize, const char* pName,
                               uint64_t reserved, uint64_t heapGrowthSize );

        // Flag AllocationFlag_Zero clears the returned bytes (for reallocate: the bytes behind the old size).
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags );
        void free( void* pPointer, uint32_t flags );
        void* reallocate( void* pPointer, uint64_t size, uint32_t flags );

        // Forgets the heap and hands back the region.
        MemoryRange destroy();
        // Full teardown of a heap with a parent: every growth block and the control memory go back to the parent.
        void releaseGrowthBlocks();

        // Takes size bytes of pool (plus the header) from the parent and puts the block at the front of the list.
        TlsfGrowthBlock* addGrowthBlock( MemoryAllocator* pParentAllocator, uint64_t size );
        // Takes the block out of the list, returns its memory to the parent and answers the block that followed it.
        TlsfGrowthBlock* removeGrowthBlock( TlsfGrowthBlock* pBlock );

        bool check() const;
        // The blocks of the first pool after skipping skipCount of them, until the list is full; answers the count.
        uint64_t collectBlocks( TlsfBlockInfo* pList, uint64_t capacity, uint64_t skipCount ) const;
        static uint64_t getBlockSize( const void* pPointer );

    private:
        TlsfPool getFirstPool() const;
        // Size 0 counts as 1; false for a request no heap can serve.
        bool prepareRequest( uint64_t* pSize ) const;
        // Adds a growth block for a request of size bytes, when the heap may grow.
        bool grow( uint64_t size );
        void* allocateFromHeap( uint64_t size, uint64_t alignment );
    };

    // Control structure plus pool overhead.
    uint64_t getTlsfOverheadSize();
}
