#pragma once

#include <cstdint>

namespace quor
{
    // Two-level segregated fit heap: constant-time allocation and free over caller-supplied pools. A control
    // structure of TlsfControlSize bytes at the start of the heap memory keeps 25 x 32 free lists with their bitmaps.
    // Not thread-safe. Its diagnostics go to standard output, not to the trace log.

    struct TlsfHeap;
    using TlsfPool = void*;
    // Called for every block of a pool in address order.
    using TlsfWalker = void ( * )( void* pPayload, uint64_t size, bool used, void* pUserData );

    constexpr uint64_t TlsfAlignment = 8u;
    constexpr uint64_t TlsfMinimumBlockSize = 24u;
    constexpr uint64_t TlsfMaximumBlockSize = 1ull << 32;
    constexpr uint64_t TlsfPoolOverhead = 16u;
    constexpr uint64_t TlsfAllocationOverhead = 8u;
    constexpr uint64_t TlsfControlSize = 6536u;
    constexpr uint32_t TlsfFirstLevelCount = 25u;
    constexpr uint32_t TlsfSecondLevelCount = 32u;

    TlsfHeap* tlsf_create( void* pMemory );
    // The control structure at pMemory and one pool behind it. A pool that is refused leaves a heap without memory.
    TlsfHeap* tlsf_create_with_pool( void* pMemory, uint64_t bytes );
    void tlsf_destroy( TlsfHeap* pHeap );
    TlsfPool tlsf_add_pool( TlsfHeap* pHeap, void* pMemory, uint64_t bytes );
    // The pool must be entirely free; otherwise nothing happens.
    void tlsf_remove_pool( TlsfHeap* pHeap, TlsfPool pool );
    // The pool placed directly behind the control structure by tlsf_create_with_pool.
    TlsfPool tlsf_get_pool( TlsfHeap* pHeap );

    void* tlsf_allocate( TlsfHeap* pHeap, uint64_t size );
    void* tlsf_allocate_aligned( TlsfHeap* pHeap, uint64_t alignment, uint64_t size );
    void tlsf_free( TlsfHeap* pHeap, void* pPointer );
    void* tlsf_reallocate( TlsfHeap* pHeap, void* pPointer, uint64_t size );
    uint64_t tlsf_block_size( const void* pPointer );

    // A null walker prints each block.
    void tlsf_walk_pool( TlsfPool pool, TlsfWalker walker, void* pUserData );
    // 0 when consistent, otherwise minus the number of violations.
    int32_t tlsf_check( const TlsfHeap* pHeap );
    int32_t tlsf_check_pool( TlsfPool pool );

    // The size classes, for diagnostics and tests.
    struct TlsfListIndex
    {
        uint32_t firstLevel;
        uint32_t secondLevel;
    };
    // 0 for a request that cannot be served; otherwise rounded up to the alignment and at least the smallest block.
    uint64_t tlsf_adjust_request( uint64_t size );
    // The list a free block of this size is kept in.
    TlsfListIndex tlsf_map_block_size( uint64_t size );
    // The first list whose every block can serve an (adjusted) request; false when no list can.
    bool tlsf_map_request( uint64_t size, TlsfListIndex* pIndex );
    // The payload of the head of a free list, null when the list is empty.
    void* tlsf_get_list_head( const TlsfHeap* pHeap, TlsfListIndex index );
}
