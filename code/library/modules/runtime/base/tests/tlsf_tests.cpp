/*
 * Exercises a heap that carves caller-supplied memory into blocks sorted into two-level size
 * lists, first through its free functions and then through the TlsfAllocator class built on them.
 * Each heap test builds its own HeapMemory, so no state carries over between tests; a heap must
 * exist before anything is allocated, and a pool is removed only once all of its blocks are free.
 * walk() turns the pool walker's callbacks into a vector, which lets tests compare addresses,
 * sizes and used flags block by block. The allocator tests run it either over one fixed region or
 * over a parent allocator, from which it takes a control block, a first pool and later growth
 * blocks.
 */
#include "base/sources/global/tlsf.h"
#include "base/sources/global/tlsf_allocator.h"

#include "base/sources/global/memory_allocator.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using test::captureOutput;

        // Heap memory with 16-byte alignment; the heap itself lives inside.
        struct HeapMemory
        {
            // Storage in 64-bit words keeps data() at least 8-byte aligned. The (bytes + 15) / 8
            // words leave room to round up to 16 and still hold bytes: for 65536 that is 8193
            // words, or 65544 bytes, and the rounding skips 0 or 8 of them.
            std::vector< uint64_t > words;
            // Stays null when createHeap is false or when tlsf_create_with_pool refuses the
            // memory.
            TlsfHeap* pHeap = nullptr;

            // Passing createHeap as false only reserves the memory, so a test can call
            // tlsf_create_with_pool on begin() itself and capture its messages.
            explicit HeapMemory( size_t bytes, bool createHeap = true )
                : words( ( bytes + 15u ) / 8u )
            {
                if( createHeap )
                {
                    // The control structure and the first pool both go into the same bytes
                    // starting at begin().
                    pHeap = tlsf_create_with_pool( begin(), bytes );
                }
            }

            uint8_t* begin()
            {
                uint8_t* p = reinterpret_cast< uint8_t* >( words.data() );
                // Adding 15 and clearing the low four bits rounds up to a multiple of 16: 0x1008
                // becomes 0x1017, then 0x1010, while 0x1010 stays as it is.
                return reinterpret_cast< uint8_t* >( ( reinterpret_cast< uintptr_t >( p ) + 15u ) & ~uintptr_t( 15u ) );
            }

            // Needs a non-null pHeap; returns the pool that tlsf_create_with_pool added.
            TlsfPool pool() { return tlsf_get_pool( pHeap ); }

            // The checks return 0 when they find nothing wrong and a negative value on damage, so
            // true means that both the heap's lists and the pool's block chain agree.
            bool isConsistent() { return tlsf_check( pHeap ) == 0 && tlsf_check_pool( pool() ) == 0; }
        };

        // One block as the walker reports it: the payload address, the payload size without its
        // 8-byte size word, and whether the block is in use.
        struct WalkedBlock
        {
            uintptr_t payload;
            uint64_t size;
            bool used;
        };

        // Blocks come out in the walker's visiting order, which the tests treat as address order
        // (blocks[0] is always the first block allocated).
        std::vector< WalkedBlock > walk( TlsfPool pool )
        {
            std::vector< WalkedBlock > blocks;
            // The lambda captures nothing, so it converts to the plain function pointer the walker
            // takes, and the vector reaches it through the user-data pointer.
            tlsf_walk_pool(
                pool,
                []( void* pPayload, uint64_t size, bool used, void* pUserData )
                {
                    static_cast< std::vector< WalkedBlock >* >( pUserData )
                        ->push_back( WalkedBlock{ reinterpret_cast< uintptr_t >( pPayload ), size, used } );
                },
                &blocks );
            return blocks;
        }

        std::string mapText( TlsfListIndex index )
        {
            // Both levels go into one string so that a failed expectation prints the whole list
            // index, for example "[1][6]".
            return "[" + std::to_string( index.firstLevel ) + "][" + std::to_string( index.secondLevel ) + "]";
        }
    }

    TEST( Tlsf, Parameters )
    {
        // The overhead reported for a heap is 16 bytes more than the control structure alone.
        EXPECT_EQ( 6552u, getTlsfOverheadSize() );
        EXPECT_EQ( 6536u, TlsfControlSize );
        EXPECT_EQ( 24u, TlsfMinimumBlockSize );
        EXPECT_EQ( 1ull << 32, TlsfMaximumBlockSize );
    }

    TEST( Tlsf, RequestAdjustment )
    {
        // Every request from 1 to 24 is raised to the 24-byte minimum block.
        for( uint64_t size = 1u; size <= 24u; ++size )
        {
            EXPECT_EQ( 24u, tlsf_adjust_request( size ) ) << size;
        }
        // Above the minimum, requests round up to a multiple of 8: 25 becomes 32 and 300 becomes
        // 304.
        EXPECT_EQ( 32u, tlsf_adjust_request( 25u ) );
        EXPECT_EQ( 304u, tlsf_adjust_request( 300u ) );
        // 0 means refused, both for an empty request and for 2^32, where the request itself is not
        // below the maximum block size.
        EXPECT_EQ( 0u, tlsf_adjust_request( 0u ) );
        EXPECT_EQ( 0u, tlsf_adjust_request( 1ull << 32 ) );
        // 2^32 - 1 rounds up to exactly the 2^32 maximum, which is still accepted.
        EXPECT_EQ( 1ull << 32, tlsf_adjust_request( ( 1ull << 32 ) - 1u ) );
    }

    TEST( Tlsf, SizeClasses )
    {
        struct Case
        {
            uint64_t size;
            uint32_t firstLevel;
            uint32_t secondLevel;
        };
        // Below 256, the first level is 0 and each second-level list spans 8 bytes (24 / 8 = 3,
        // 248 / 8 = 31). From 256 on, the first level is log2(size) - 7 and the second splits that
        // power of two into 32 lists: 304 gives log2 8, hence level 1, and (304 - 256) / 8 = 6.
        // 2^20 gives 13, and the 2^32 maximum stays in the last list [24][31].
        const Case inserts[] = {
            { 24u, 0u, 3u },          { 248u, 0u, 31u },       { 255u, 0u, 31u },         { 256u, 1u, 0u },
            { 304u, 1u, 6u },         { 511u, 1u, 31u },       { 512u, 2u, 0u },          { 1u << 20, 13u, 0u },
            { 1ull << 31, 24u, 0u }, { ( 1ull << 32 ) - 8u, 24u, 31u }, { 1ull << 32, 24u, 31u },
        };
        for( const Case& testCase : inserts )
        {
            EXPECT_EQ( mapText( { testCase.firstLevel, testCase.secondLevel } ),
                       mapText( tlsf_map_block_size( testCase.size ) ) )
                << testCase.size;
        }

        // A request rounds up to the next list, so that every block found there is large enough.
        const Case searches[] = {
            { 24u, 0u, 3u }, { 248u, 0u, 31u }, { 256u, 1u, 0u }, { 304u, 1u, 6u }, { 312u, 1u, 7u },
            { 512u, 2u, 0u }, { 520u, 2u, 1u },
        };
        // Sizes that already sit on a list boundary keep their list: 304 is [1][6] and 312 is
        // [1][7]. 520 lies inside [2][0] (512 to 527 in steps of 16), so it moves up to [2][1].
        for( const Case& testCase : searches )
        {
            TlsfListIndex index = {};
            ASSERT_TRUE( tlsf_map_request( testCase.size, &index ) );
            EXPECT_EQ( mapText( { testCase.firstLevel, testCase.secondLevel } ), mapText( index ) ) << testCase.size;
        }
        TlsfListIndex index = {};
        // At level 24 a list spans 2^26 bytes, so 2^32 - 2^26 is exactly the start of [24][31] and
        // maps.
        EXPECT_TRUE( tlsf_map_request( ( 1ull << 32 ) - ( 1ull << 26 ), &index ) );
        // 2^32 - 8 would round up past the last list, so the mapping fails.
        EXPECT_FALSE( tlsf_map_request( ( 1ull << 32 ) - 8u, &index ) );
    }

    TEST( Tlsf, SmallRequestsTakeTheSmallestBlock )
    {
        HeapMemory memory( 64u * 1024u );
        ASSERT_NE( nullptr, memory.pHeap );
        // This first block is the reference that the following payload addresses are checked
        // against.
        void* pPrevious = tlsf_allocate( memory.pHeap, 1u );
        ASSERT_NE( nullptr, pPrevious );
        for( uint64_t size = 1u; size <= 25u; ++size )
        {
            void* p = tlsf_allocate( memory.pHeap, size );
            ASSERT_NE( nullptr, p );
            // Only sizes 1 to 24 land in the minimum block; 25 already needs 32.
            EXPECT_EQ( size <= 24u ? 24u : 32u, tlsf_block_size( p ) ) << size;
            EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( p ) % 8u );
            // Blocks follow each other with one size word between them.
            EXPECT_EQ( reinterpret_cast< uintptr_t >( pPrevious ) + tlsf_block_size( pPrevious ) + 8u,
                       reinterpret_cast< uintptr_t >( p ) );
            pPrevious = p;
        }
        EXPECT_TRUE( memory.isConsistent() );
        // A null pointer reports size 0 rather than reading a size word.
        EXPECT_EQ( 0u, tlsf_block_size( nullptr ) );
        // A zero-byte request gives null, in line with tlsf_adjust_request(0) being 0.
        EXPECT_EQ( nullptr, tlsf_allocate( memory.pHeap, 0u ) );
    }

    TEST( Tlsf, FreeBlocksLiveInTheirList )
    {
        HeapMemory memory( 64u * 1024u );
        void* p = tlsf_allocate( memory.pHeap, 300u );
        // The guard sits right after p, so the freed p cannot merge with the pool's free tail and
        // stays a separate 304-byte block.
        void* pGuard = tlsf_allocate( memory.pHeap, 8u );
        ASSERT_NE( nullptr, p );
        ASSERT_NE( nullptr, pGuard );
        EXPECT_EQ( 304u, tlsf_block_size( p ) );
        tlsf_free( memory.pHeap, p );
        // 304 maps to [1][6], so the freed block becomes the head of that list.
        EXPECT_EQ( p, tlsf_get_list_head( memory.pHeap, { 1u, 6u } ) );
        EXPECT_TRUE( memory.isConsistent() );
        // The same request finds the block again.
        EXPECT_EQ( p, tlsf_allocate( memory.pHeap, 300u ) );
        // Taking the block back empties its list again.
        EXPECT_EQ( nullptr, tlsf_get_list_head( memory.pHeap, { 1u, 6u } ) );
    }

    TEST( Tlsf, FreedNeighboursMerge )
    {
        HeapMemory memory( 64u * 1024u );
        void* pFirst = tlsf_allocate( memory.pHeap, 100u );
        void* pSecond = tlsf_allocate( memory.pHeap, 200u );
        void* pGuard = tlsf_allocate( memory.pHeap, 8u );
        ASSERT_NE( nullptr, pGuard );
        // The second block is freed first, so that freeing the first then joins it to a free right
        // neighbour.
        tlsf_free( memory.pHeap, pSecond );
        tlsf_free( memory.pHeap, pFirst );
        const std::vector< WalkedBlock > blocks = walk( memory.pool() );
        // The merged block, the guard and the free rest of the pool.
        ASSERT_EQ( 3u, blocks.size() );
        EXPECT_EQ( reinterpret_cast< uintptr_t >( pFirst ), blocks[ 0 ].payload );
        // 100 rounds to 104, 200 stays 200, and the absorbed block's 8-byte size word becomes
        // payload: 104 + 200 + 8 = 312.
        EXPECT_EQ( 104u + 200u + 8u, blocks[ 0 ].size );
        EXPECT_FALSE( blocks[ 0 ].used );
        // After merging, the block is filed under the list of its new size.
        EXPECT_EQ( pFirst, tlsf_get_list_head( memory.pHeap, tlsf_map_block_size( 312u ) ) );
        EXPECT_TRUE( memory.isConsistent() );

        // Freeing the guard joins everything into one pool-wide block again.
        tlsf_free( memory.pHeap, pGuard );
        const std::vector< WalkedBlock > after = walk( memory.pool() );
        ASSERT_EQ( 1u, after.size() );
        // With both neighbours free, the guard joins them into one block spanning the whole pool:
        // the heap's bytes minus the control structure and pool overhead, rounded down to a
        // multiple of 8.
        EXPECT_EQ( ( 64u * 1024u - TlsfControlSize - TlsfPoolOverhead ) & ~7ull, after[ 0 ].size );
    }

    TEST( Tlsf, SplitOnlyWhenTheRestHoldsABlock )
    {
        HeapMemory memory( 64u * 1024u );
        void* pHole = tlsf_allocate( memory.pHeap, 104u );
        // The guard keeps the freed 104-byte hole apart from the free tail of the pool.
        ASSERT_NE( nullptr, tlsf_allocate( memory.pHeap, 8u ) );
        tlsf_free( memory.pHeap, pHole );

        // 104 < 80 + 32: the whole hole is taken.
        void* p = tlsf_allocate( memory.pHeap, 80u );
        // A split needs room for a minimum block plus its size word, 24 + 8 = 32. 104 - 80 = 24 is
        // too little, so the whole block is handed out.
        EXPECT_EQ( pHole, p );
        EXPECT_EQ( 104u, tlsf_block_size( p ) );
        tlsf_free( memory.pHeap, p );

        // 104 >= 72 + 32: the rest becomes a free block of 24.
        p = tlsf_allocate( memory.pHeap, 72u );
        EXPECT_EQ( pHole, p );
        // 104 - 72 = 32 is enough: 72 bytes are handed out and 32 - 8 = 24 stay free.
        EXPECT_EQ( 72u, tlsf_block_size( p ) );
        const std::vector< WalkedBlock > blocks = walk( memory.pool() );
        ASSERT_GE( blocks.size(), 2u );
        // The remainder is the block directly after p.
        EXPECT_EQ( 24u, blocks[ 1 ].size );
        EXPECT_FALSE( blocks[ 1 ].used );
        EXPECT_TRUE( memory.isConsistent() );
    }

    TEST( Tlsf, AlignedAllocationsLeaveNoSmallGaps )
    {
        for( uint64_t alignment : { 16u, 32u, 64u, 128u, 4096u } )
        {
            for( uint64_t shift = 0u; shift < 16u; ++shift )
            {
                SCOPED_TRACE( "alignment " + std::to_string( alignment ) + ", shift " + std::to_string( shift ) );
                HeapMemory memory( 256u * 1024u );
                // Move the next free payload by 8 bytes per step.
                void* pFiller = tlsf_allocate( memory.pHeap, 24u + 8u * shift );
                ASSERT_NE( nullptr, pFiller );
                void* p = tlsf_allocate_aligned( memory.pHeap, alignment, 100u );
                ASSERT_NE( nullptr, p );
                EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( p ) % alignment );
                EXPECT_GE( tlsf_block_size( p ), 104u );
                EXPECT_TRUE( memory.isConsistent() );

                const std::vector< WalkedBlock > blocks = walk( memory.pool() );
                ASSERT_GE( blocks.size(), 3u );
                // blocks[0].payload + size + 8 is where the payload directly after the filler
                // begins; gap is how far p lies beyond it.
                const uint64_t gap = reinterpret_cast< uintptr_t >( p ) - ( blocks[ 0 ].payload + blocks[ 0 ].size + 8u );
                // If p is the second block, the aligned address fell right after the filler, with
                // nothing left over in front.
                if( blocks[ 1 ].payload == reinterpret_cast< uintptr_t >( p ) )
                {
                    EXPECT_EQ( 0u, gap );
                }
                else
                {
                    // A gap in front became a free block of at least the smallest size.
                    EXPECT_FALSE( blocks[ 1 ].used );
                    EXPECT_GE( blocks[ 1 ].size, 24u );
                    EXPECT_EQ( reinterpret_cast< uintptr_t >( p ), blocks[ 2 ].payload );
                }
                tlsf_free( memory.pHeap, p );
                tlsf_free( memory.pHeap, pFiller );
                // Freeing both must return the pool to a single block, so any gap block must have
                // merged back as well.
                EXPECT_EQ( 1u, walk( memory.pool() ).size() );
            }
        }

        HeapMemory memory( 64u * 1024u );
        // An alignment of 8 behaves like a plain allocation: 1 byte gives a 24-byte block.
        EXPECT_EQ( 24u, tlsf_block_size( tlsf_allocate_aligned( memory.pHeap, 8u, 1u ) ) );
        // A zero-byte aligned request gives null, just like a plain one.
        EXPECT_EQ( nullptr, tlsf_allocate_aligned( memory.pHeap, 64u, 0u ) );
        // An alignment of 2^31 cannot be met from this 64 KiB pool and gives null.
        EXPECT_EQ( nullptr, tlsf_allocate_aligned( memory.pHeap, 1ull << 31, 8u ) );
    }

    TEST( Tlsf, Reallocation )
    {
        HeapMemory memory( 64u * 1024u );
        // A null pointer makes reallocation act as an allocation.
        uint8_t* p = static_cast< uint8_t* >( tlsf_reallocate( memory.pHeap, nullptr, 40u ) );
        ASSERT_NE( nullptr, p );
        for( int i = 0; i < 40; ++i )
        {
            p[ i ] = uint8_t( i );
        }

        // The next block is free: growing stays in place.
        uint8_t* pGrown = static_cast< uint8_t* >( tlsf_reallocate( memory.pHeap, p, 400u ) );
        EXPECT_EQ( p, pGrown );
        EXPECT_EQ( 400u, tlsf_block_size( pGrown ) );
        EXPECT_TRUE( memory.isConsistent() );

        // Shrinking trims the tail off as a free block.
        EXPECT_EQ( p, tlsf_reallocate( memory.pHeap, p, 64u ) );
        EXPECT_EQ( 64u, tlsf_block_size( p ) );
        EXPECT_TRUE( memory.isConsistent() );

        // With a used neighbour, growing moves the block and keeps its bytes.
        void* pNeighbour = tlsf_allocate( memory.pHeap, 16u );
        // The 16-byte request becomes a 24-byte block that starts right after p's 64 bytes and its
        // neighbour's size word, so p can no longer grow in place.
        ASSERT_EQ( reinterpret_cast< uintptr_t >( p ) + 64u + 8u, reinterpret_cast< uintptr_t >( pNeighbour ) );
        // Growing to 1000 has to move the block, and the first 40 bytes must come along.
        uint8_t* pMoved = static_cast< uint8_t* >( tlsf_reallocate( memory.pHeap, p, 1000u ) );
        ASSERT_NE( nullptr, pMoved );
        EXPECT_NE( p, pMoved );
        for( int i = 0; i < 40; ++i )
        {
            EXPECT_EQ( uint8_t( i ), pMoved[ i ] );
        }
        EXPECT_TRUE( memory.isConsistent() );

        // Size 0 frees the block and returns null.
        EXPECT_EQ( nullptr, tlsf_reallocate( memory.pHeap, pMoved, 0u ) );
        // A request of 2^32 fails and leaves the neighbour as it was, still 24 bytes.
        EXPECT_EQ( nullptr, tlsf_reallocate( memory.pHeap, pNeighbour, 1ull << 32 ) );
        EXPECT_EQ( 24u, tlsf_block_size( pNeighbour ) );
        tlsf_free( memory.pHeap, pNeighbour );
        // Freeing null does nothing.
        tlsf_free( memory.pHeap, nullptr );
        EXPECT_EQ( 1u, walk( memory.pool() ).size() );
        EXPECT_TRUE( memory.isConsistent() );
    }

    TEST( Tlsf, PoolLimits )
    {
        HeapMemory memory( 8192u );
        // The stack buffer is 16-aligned, so pool + 4 is surely misaligned by 4.
        alignas( 16 ) uint8_t pool[ 64 ];
        // 39 bytes is one below the smallest accepted pool of 0x28 = 40 bytes.
        EXPECT_EQ( "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n",
                   captureOutput( [ & ] { EXPECT_EQ( nullptr, tlsf_add_pool( memory.pHeap, pool, 39u ) ); } ) );
        EXPECT_EQ( "tlsf_add_pool: Memory must be aligned by 8 bytes.\n",
                   captureOutput( [ & ] { EXPECT_EQ( nullptr, tlsf_add_pool( memory.pHeap, pool + 4, 40u ) ); } ) );
        TlsfPool added = nullptr;
        EXPECT_EQ( "", captureOutput( [ & ] { added = tlsf_add_pool( memory.pHeap, pool, 40u ); } ) );
        ASSERT_EQ( pool, added );
        const std::vector< WalkedBlock > blocks = walk( added );
        ASSERT_EQ( 1u, blocks.size() );
        // A 40-byte pool holds a single 24-byte free block, so 16 of its bytes are not payload.
        EXPECT_EQ( 24u, blocks[ 0 ].size );
        EXPECT_EQ( 0, tlsf_check( memory.pHeap ) );
        EXPECT_EQ( 0, tlsf_check_pool( added ) );

        // The pool can be taken out again while it is entirely free.
        void* p = tlsf_allocate( memory.pHeap, 24u );
        ASSERT_NE( nullptr, p );
        tlsf_free( memory.pHeap, p );
        // The pool is removed only after its block has been freed.
        tlsf_remove_pool( memory.pHeap, added );
        EXPECT_EQ( 0, tlsf_check( memory.pHeap ) );
        // After removal, no free 24-byte block is left in that list; the heap's own free block is
        // much larger and lives elsewhere.
        EXPECT_EQ( nullptr, tlsf_get_list_head( memory.pHeap, tlsf_map_block_size( 24u ) ) );
    }

    TEST( Tlsf, PoolsUpToFourGigabytes )
    {
        // Reserved address space only: the heap touches the first and the last words of the pool.
        const uint64_t bytes = ( 1ull << 32 ) + 24u;
        // MAP_NORESERVE reserves the 4 GiB of address space without committing it, so only pages
        // the heap actually touches get backed.
        void* pMemory = mmap( nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0 );
        ASSERT_NE( MAP_FAILED, pMemory );
        HeapMemory memory( 8192u );

        // The whole mapping of 2^32 + 24 bytes is over the limit.
        EXPECT_EQ( "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n",
                   captureOutput( [ & ] { EXPECT_EQ( nullptr, tlsf_add_pool( memory.pHeap, pMemory, bytes ) ); } ) );
        // 8 bytes less is accepted, and its single free block is exactly the 2^32 maximum.
        const TlsfPool pool = tlsf_add_pool( memory.pHeap, pMemory, bytes - 8u );
        ASSERT_EQ( pMemory, pool );
        const std::vector< WalkedBlock > blocks = walk( pool );
        ASSERT_EQ( 1u, blocks.size() );
        EXPECT_EQ( 1ull << 32, blocks[ 0 ].size );
        EXPECT_EQ( 0, tlsf_check( memory.pHeap ) );

        // A 1 MiB allocation splits the huge block, and freeing it merges the block back.
        void* p = tlsf_allocate( memory.pHeap, 1u << 20 );
        ASSERT_NE( nullptr, p );
        tlsf_free( memory.pHeap, p );
        EXPECT_EQ( 0, tlsf_check( memory.pHeap ) );
        EXPECT_EQ( 0, tlsf_check_pool( pool ) );
        // The pool leaves the heap before munmap, so the heap keeps no lists into unmapped memory.
        tlsf_remove_pool( memory.pHeap, pool );
        ASSERT_EQ( 0, munmap( pMemory, bytes ) );
    }

    TEST( Tlsf, CreationMessages )
    {
        std::vector< uint64_t > words( 1024u );
        uint8_t* pMisaligned = reinterpret_cast< uint8_t* >( words.data() ) + 4;
        // With misaligned memory, both the heap creation and the pool step print their messages,
        // and null comes back.
        EXPECT_EQ( "tlsf_create: Memory must be aligned to 8 bytes.\n"
                   "tlsf_add_pool: Memory must be aligned by 8 bytes.\n",
                   captureOutput( [ & ] { EXPECT_EQ( nullptr, tlsf_create_with_pool( pMisaligned, 8000u ) ); } ) );

        // Room for the control structure but not for a pool: a heap that serves nothing.
        HeapMemory small( 6575u, false );
        TlsfHeap* pHeap = nullptr;
        EXPECT_EQ( "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n",
                   captureOutput( [ & ] { pHeap = tlsf_create_with_pool( small.begin(), 6575u ); } ) );
        // The heap still comes back, but without any pool.
        ASSERT_NE( nullptr, pHeap );
        EXPECT_EQ( nullptr, tlsf_allocate( pHeap, 1u ) );
        // A heap with no pool still passes its check.
        EXPECT_EQ( 0, tlsf_check( pHeap ) );

        // No room even for the control structure: refused before anything is written.
        std::vector< uint8_t > tiny( 1000u, 0xaa );
        // Far below the size of the control structure, creation fails with the pool-size message.
        EXPECT_EQ( "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n",
                   captureOutput( [ & ] { EXPECT_EQ( nullptr, tlsf_create_with_pool( tiny.data(), 1000u ) ); } ) );
        // All 1000 bytes keep their 0xaa filler, so nothing was written before the refusal.
        EXPECT_TRUE( std::all_of( tiny.begin(), tiny.end(), []( uint8_t value ) { return value == 0xaa; } ) );
    }

    TEST( Tlsf, DefaultWalkerPrintsEveryBlock )
    {
        HeapMemory memory( 8192u );
        void* p = tlsf_allocate( memory.pHeap, 40u );
        const std::vector< WalkedBlock > blocks = walk( memory.pool() );
        ASSERT_EQ( 2u, blocks.size() );
        char expected[ 256 ];
        // For each block the default walker prints a tab, the payload address, "used" or "free",
        // the size in hex (40 is 0x28) and the address 16 bytes before the payload.
        snprintf( expected, sizeof( expected ), "\t%p used size: 28 (%p)\n\t%p free size: %x (%p)\n", p,
                  static_cast< void* >( static_cast< uint8_t* >( p ) - 16 ), reinterpret_cast< void* >( blocks[ 1 ].payload ),
                  unsigned( blocks[ 1 ].size ), reinterpret_cast< void* >( blocks[ 1 ].payload - 16u ) );
        EXPECT_EQ( expected, captureOutput( [ & ] { tlsf_walk_pool( memory.pool(), nullptr, nullptr ); } ) );
    }

    TEST( Tlsf, ChecksFindDamage )
    {
        HeapMemory memory( 8192u );
        void* p = tlsf_allocate( memory.pHeap, 64u );
        // The second block keeps the freed p from merging with the free tail.
        ASSERT_NE( nullptr, tlsf_allocate( memory.pHeap, 64u ) );
        tlsf_free( memory.pHeap, p );
        ASSERT_TRUE( memory.isConsistent() );
        // Clear the free bit of the freed block: its list and its neighbour now disagree with it.
        uint64_t* pSizeWord = reinterpret_cast< uint64_t* >( static_cast< uint8_t* >( p ) - 8 );
        *pSizeWord &= ~1ull;
        EXPECT_LT( tlsf_check( memory.pHeap ), 0 );
        EXPECT_LT( tlsf_check_pool( memory.pool() ), 0 );
        *pSizeWord |= 1u;
        EXPECT_TRUE( memory.isConsistent() );
    }

    TEST( Tlsf, RandomizedRunStaysConsistent )
    {
        HeapMemory memory( 1024u * 1024u );
        struct Live
        {
            uint8_t* p;
            uint64_t size;
            uint8_t pattern;
        };
        std::vector< Live > live;
        // The fixed seed makes every run take the same steps, so a failing step number can be
        // reproduced.
        std::mt19937 random( 12345u );
        auto fill = []( const Live& block ) { memset( block.p, block.pattern, block.size ); };
        auto intact = []( const Live& block )
        {
            for( uint64_t i = 0u; i < block.size; ++i )
            {
                if( block.p[ i ] != block.pattern )
                {
                    return false;
                }
            }
            return true;
        };

        for( int step = 0; step < 6000; ++step )
        {
            // Actions 0 to 4 allocate, 5 to 7 free and 8 to 9 reallocate; an empty live list
            // always allocates.
            const uint32_t action = random() % 10u;
            // A quarter of the sizes go up to 19999 and the rest stay below 300; 0 can occur in
            // both.
            const uint64_t size = random() % 4u == 0u ? random() % 20000u : random() % 300u;
            if( action < 5u || live.empty() )
            {
                // A third of the allocations use an alignment of 8 << 0..6, which is 8 to 512.
                const uint64_t alignment = random() % 3u == 0u ? 8u << ( random() % 7u ) : 0u;
                uint8_t* p = static_cast< uint8_t* >( alignment == 0u ? tlsf_allocate( memory.pHeap, size )
                                                                      : tlsf_allocate_aligned( memory.pHeap, alignment, size ) );
                // A null result is accepted, because a zero size or a full pool gives null.
                if( p != nullptr )
                {
                    ASSERT_GE( tlsf_block_size( p ), size );
                    if( alignment != 0u )
                    {
                        ASSERT_EQ( 0u, reinterpret_cast< uintptr_t >( p ) % alignment );
                    }
                    // Each block gets its own random byte value, so a write into a neighbour shows
                    // up when that neighbour is checked.
                    live.push_back( Live{ p, size, uint8_t( random() ) } );
                    fill( live.back() );
                }
            }
            else if( action < 8u )
            {
                const size_t index = random() % live.size();
                ASSERT_TRUE( intact( live[ index ] ) );
                tlsf_free( memory.pHeap, live[ index ].p );
                // Swap-and-pop removal: the last entry takes the freed slot.
                live[ index ] = live.back();
                live.pop_back();
            }
            else
            {
                const size_t index = random() % live.size();
                Live& block = live[ index ];
                ASSERT_TRUE( intact( block ) );
                uint8_t* p = static_cast< uint8_t* >( tlsf_reallocate( memory.pHeap, block.p, size ) );
                // Reallocating to 0 frees the block, so it leaves the live list.
                if( size == 0u )
                {
                    ASSERT_EQ( nullptr, p );
                    live[ index ] = live.back();
                    live.pop_back();
                }
                else if( p != nullptr )
                {
                    // The kept bytes survive the move.
                    Live kept = { p, std::min( size, block.size ), block.pattern };
                    ASSERT_TRUE( intact( kept ) );
                    block = Live{ p, size, block.pattern };
                    fill( block );
                }
            }
            // Both checks run after every step, so damage is reported at the step that caused it.
            ASSERT_EQ( 0, tlsf_check( memory.pHeap ) ) << "step " << step;
            ASSERT_EQ( 0, tlsf_check_pool( memory.pool() ) ) << "step " << step;
        }

        // The walk accounts for every byte of the pool.
        uint64_t total = 0u;
        for( const WalkedBlock& block : walk( memory.pool() ) )
        {
            // Adding each block's size word to its payload makes splits conserve the total: one
            // block of a + b + 8 becomes blocks of a and b.
            total += block.size + 8u;
        }
        // So the total equals that of the pool as one free block, its capacity plus 8.
        EXPECT_EQ( ( ( 1024u * 1024u - TlsfControlSize - TlsfPoolOverhead ) & ~7ull ) + 8u, total );
        for( const Live& block : live )
        {
            ASSERT_TRUE( intact( block ) );
            tlsf_free( memory.pHeap, block.p );
        }
        EXPECT_EQ( 1u, walk( memory.pool() ).size() );
    }

    TEST( TlsfAllocator, OverARegion )
    {
        HeapMemory memory( 64u * 1024u );
        TlsfAllocator allocator;
        const MemoryRange region = { memory.begin(), 64u * 1024u };
        // The name is stored cut to its first 31 characters.
        ASSERT_TRUE( allocator.create( region, "A name that is longer than thirty-one characters" ) );
        EXPECT_STREQ( "A name that is longer than thir", allocator.name );

        // Unlike tlsf_allocate, a zero-size request here still returns a 24-byte block.
        uint8_t* p = static_cast< uint8_t* >( allocator.allocate( 0u, 0u, 0u ) );
        ASSERT_NE( nullptr, p );
        EXPECT_EQ( 24u, TlsfAllocator::getBlockSize( p ) );
        memset( p, 0xee, 24u );
        allocator.free( p, 0u );

        // Alignment 64 together with the zero flag: the first 100 bytes must read as 0.
        p = static_cast< uint8_t* >( allocator.allocate( 100u, 64u, AllocationFlag_Zero ) );
        ASSERT_NE( nullptr, p );
        EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( p ) % 64u );
        EXPECT_TRUE( std::all_of( p, p + 100, []( uint8_t value ) { return value == 0u; } ) );

        memset( p, 0x11, 100u );
        const uint64_t oldSize = TlsfAllocator::getBlockSize( p );
        // When reallocating, the zero flag clears only the bytes past the old block size; the
        // first 100 keep their 0x11.
        uint8_t* pGrown = static_cast< uint8_t* >( allocator.reallocate( p, 500u, AllocationFlag_Zero ) );
        ASSERT_NE( nullptr, pGrown );
        EXPECT_TRUE( std::all_of( pGrown, pGrown + 100, []( uint8_t value ) { return value == 0x11; } ) );
        EXPECT_TRUE( std::all_of( pGrown + oldSize, pGrown + 500, []( uint8_t value ) { return value == 0u; } ) );

        EXPECT_EQ( nullptr, allocator.allocate( ( 1ull << 32 ) + 1u, 0u, 0u ) );
        // 1 MiB is more than the 64 KiB region, and without a parent there is nowhere to grow.
        EXPECT_EQ( nullptr, allocator.allocate( 1u << 20, 0u, 0u ) );
        EXPECT_TRUE( allocator.check() );

        const std::vector< WalkedBlock > walked = walk( tlsf_get_pool( allocator.pHeap ) );
        ASSERT_GE( walked.size(), 2u );
        TlsfBlockInfo blocks[ 8 ];
        // With skip 0 and room for 8, collectBlocks returns the same blocks in the same order as
        // the walk.
        ASSERT_EQ( walked.size(), allocator.collectBlocks( blocks, 8u, 0u ) );
        for( size_t i = 0u; i < walked.size(); ++i )
        {
            EXPECT_EQ( walked[ i ].payload, reinterpret_cast< uintptr_t >( blocks[ i ].pPointer ) );
            EXPECT_EQ( walked[ i ].size, blocks[ i ].size );
            EXPECT_EQ( walked[ i ].used, blocks[ i ].used );
        }
        // The third argument skips that many leading blocks, so the first entry returned is
        // walked[1].
        ASSERT_EQ( walked.size() - 1u, allocator.collectBlocks( blocks, 8u, 1u ) );
        EXPECT_EQ( walked[ 1 ].payload, reinterpret_cast< uintptr_t >( blocks[ 0 ].pPointer ) );
        // The second argument caps how many entries are written.
        EXPECT_EQ( 1u, allocator.collectBlocks( blocks, 1u, 0u ) );

        // destroy hands back the region it was given and clears pHeap, after which allocations
        // return null.
        const MemoryRange returned = allocator.destroy();
        EXPECT_EQ( region.pData, returned.pData );
        EXPECT_EQ( region.size, returned.size );
        EXPECT_EQ( nullptr, allocator.pHeap );
        EXPECT_EQ( nullptr, allocator.allocate( 8u, 0u, 0u ) );
    }

    TEST( TlsfAllocator, CreateFailsOnUnusableRegions )
    {
        std::vector< uint64_t > words( 1024u );
        TlsfAllocator allocator;
        const std::string output = captureOutput(
            [ & ]
            {
                EXPECT_FALSE( allocator.create( { reinterpret_cast< uint8_t* >( words.data() ) + 4, 8000u }, "x" ) );
            } );
        // The two heap messages are followed by the allocator's own failure line, and pHeap stays
        // null.
        EXPECT_EQ( "tlsf_create: Memory must be aligned to 8 bytes.\n"
                   "tlsf_add_pool: Memory must be aligned by 8 bytes.\n"
                   "[tlsf] Could not create new TLSF allocator!\n",
                   output );
        EXPECT_EQ( nullptr, allocator.pHeap );
    }

    TEST( TlsfAllocator, GrowsFromItsParent )
    {
        test::RecordingAllocator parent;
        TlsfAllocator allocator;
        // The arguments are parent, first pool size, name, a zero argument and the growth size.
        ASSERT_TRUE( allocator.createWithParent( &parent, 4096u, "Grower", 0u, 16384u ) );
        ASSERT_EQ( 2u, parent.allocations.size() );
        // The first parent allocation is the control structure: 6536 bytes, 16-aligned, carrying
        // the allocator's name.
        EXPECT_EQ( 6536u, parent.allocations[ 0 ].size );
        EXPECT_EQ( 16u, parent.allocations[ 0 ].alignment );
        EXPECT_EQ( "Grower", parent.allocations[ 0 ].name );
        // The second is the first pool plus the 32-byte header of a growth block.
        EXPECT_EQ( 4096u + 32u, parent.allocations[ 1 ].size );
        EXPECT_EQ( 6536u, allocator.region.size );

        void* pSmall = allocator.allocate( 1000u, 8u, 0u );
        ASSERT_NE( nullptr, pSmall );
        // 1000 bytes fit in the first pool, so the parent is not asked again.
        EXPECT_EQ( 2u, parent.allocations.size() );

        // Too large for the first pool: a growth block of the growth size.
        void* pMedium = allocator.allocate( 5000u, 8u, 0u );
        ASSERT_NE( nullptr, pMedium );
        ASSERT_EQ( 3u, parent.allocations.size() );
        // 5000 does not fit into the 4096-byte pool, so a growth block of the 16384-byte growth
        // size plus its header is taken.
        EXPECT_EQ( 16384u + 32u, parent.allocations[ 2 ].size );

        // Larger than the growth size: twice the request.
        void* pLarge = allocator.allocate( 20000u, 8u, 0u );
        ASSERT_NE( nullptr, pLarge );
        ASSERT_EQ( 4u, parent.allocations.size() );
        // 20000 is more than the growth size, so the new pool is twice the request: 40000 + 32.
        EXPECT_EQ( 40000u + 32u, parent.allocations[ 3 ].size );
        EXPECT_TRUE( allocator.check() );

        // The first pool is the oldest growth block's.
        TlsfBlockInfo blocks[ 4 ];
        // collectBlocks covers only the first pool, here the used pSmall and its free rest.
        ASSERT_EQ( 2u, allocator.collectBlocks( blocks, 4u, 0u ) );
        EXPECT_EQ( pSmall, blocks[ 0 ].pPointer );

        // Reallocation grows the same way.
        void* pMoved = allocator.reallocate( pSmall, 60000u, 0u );
        ASSERT_NE( nullptr, pMoved );
        // Moving to 60000 bytes needs a fifth parent allocation.
        EXPECT_EQ( 5u, parent.allocations.size() );

        allocator.free( pMoved, 0u );
        allocator.free( pMedium, 0u );
        allocator.free( pLarge, 0u );
        // Releasing returns every parent block and clears the heap, the parent and the region.
        allocator.releaseGrowthBlocks();
        EXPECT_TRUE( parent.liveBlocks.empty() );
        EXPECT_EQ( nullptr, allocator.pHeap );
        EXPECT_EQ( nullptr, allocator.pParent );
        EXPECT_EQ( nullptr, allocator.region.pData );
    }

    TEST( TlsfAllocator, WithoutGrowthSizeItNeverGrows )
    {
        test::RecordingAllocator parent;
        TlsfAllocator allocator;
        ASSERT_TRUE( allocator.createWithParent( &parent, 2048u, "Fixed", 0u, 0u ) );
        // With a growth size of 0, a request larger than the pool fails without asking the parent.
        EXPECT_EQ( nullptr, allocator.allocate( 4096u, 8u, 0u ) );
        EXPECT_EQ( 2u, parent.allocations.size() );
        allocator.releaseGrowthBlocks();
        EXPECT_TRUE( parent.liveBlocks.empty() );

        // A tiny first pool still makes a working heap.
        ASSERT_TRUE( allocator.createWithParent( &parent, 0u, "Tiny", 0u, 0u ) );
        EXPECT_NE( nullptr, allocator.allocate( 24u, 8u, 0u ) );
        allocator.releaseGrowthBlocks();
        EXPECT_TRUE( parent.liveBlocks.empty() );
    }

    TEST( TlsfAllocator, ParentFailuresLeaveNothingBehind )
    {
        for( int failAfter : { 0, 1 } )
        {
            test::RecordingAllocator parent;
            // The parent refuses allocations after the first failAfter ones: 0 fails the control
            // block and 1 fails the first pool.
            parent.failAfter = failAfter;
            TlsfAllocator allocator;
            EXPECT_FALSE( allocator.createWithParent( &parent, 4096u, "Failing", 0u, 4096u ) );
            // In both cases whatever was already taken from the parent has been given back.
            EXPECT_TRUE( parent.liveBlocks.empty() );
            EXPECT_EQ( nullptr, allocator.pHeap );
        }

        // A growth block the parent cannot give: the allocation fails quietly.
        test::RecordingAllocator parent;
        // Both creation allocations go through, and the growth block for 8192 bytes is the one
        // refused.
        parent.failAfter = 2;
        TlsfAllocator allocator;
        ASSERT_TRUE( allocator.createWithParent( &parent, 4096u, "Failing", 0u, 4096u ) );
        // That refusal only makes allocate return null, with no output.
        EXPECT_EQ( "", captureOutput( [ & ] { EXPECT_EQ( nullptr, allocator.allocate( 8192u, 8u, 0u ) ); } ) );
        allocator.releaseGrowthBlocks();
        EXPECT_TRUE( parent.liveBlocks.empty() );
    }

    TEST( TlsfAllocator, RemovingAGrowthBlock )
    {
        test::RecordingAllocator parent;
        TlsfAllocator allocator;
        ASSERT_TRUE( allocator.createWithParent( &parent, 1024u, "Blocks", 0u, 0u ) );
        TlsfGrowthBlock* pFirst = allocator.pGrowthBlocks;
        // A new growth block is pushed onto the front of the list, with its pool size and 32-byte
        // header recorded.
        TlsfGrowthBlock* pSecond = allocator.addGrowthBlock( &parent, 2048u );
        ASSERT_NE( nullptr, pSecond );
        EXPECT_EQ( pSecond, allocator.pGrowthBlocks );
        EXPECT_EQ( pFirst, pSecond->pNext );
        EXPECT_EQ( 2048u, pSecond->poolSize );
        EXPECT_EQ( 32u, pSecond->headerSize );

        // Removal unlinks the block, returns the one that followed it and leaves the heap
        // consistent.
        EXPECT_EQ( pFirst, allocator.removeGrowthBlock( pSecond ) );
        EXPECT_EQ( pFirst, allocator.pGrowthBlocks );
        EXPECT_TRUE( allocator.check() );
        allocator.releaseGrowthBlocks();
        EXPECT_TRUE( parent.liveBlocks.empty() );
    }
}
