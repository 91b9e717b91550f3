/*
 * Manages caller-supplied memory pools as a two-level segregated fit heap. Free blocks sit in
 * doubly linked lists indexed by a first level (the power-of-two range of the size) and a second
 * level (one of 32 equal steps inside that range). Two bitmaps record which lists are non-empty,
 * so a fitting list is found with bit scans rather than a walk. Block headers overlap their
 * neighbours, so a used block costs one 8-byte size word whose two low bits flag this block and
 * its physical predecessor as free. Allocation takes the head of a list whose every block fits and
 * splits off the rest; freeing merges with free neighbours before reinserting.
 */
#include "base/sources/global/tlsf.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace quor
{
    namespace
    {
        // 2^5 gives the 32 second-level lists per first level that TlsfSecondLevelCount counts.
        constexpr uint32_t SecondLevelLog2 = 5u;
        constexpr uint32_t FirstLevelShift = 8u;  // second-level bits + alignment bits
        // Below this size, first level 0 holds one list per 8-byte step (32 x 8 = 256), so each
        // list there holds a single size and a search needs no rounding.
        constexpr uint64_t SmallBlockSize = 256u;

        // Sizes are multiples of TlsfAlignment, so the two low bits of the size word are free to
        // carry these flags.
        constexpr uint64_t FreeBit = 1u;
        constexpr uint64_t PreviousFreeBit = 2u;
        constexpr uint64_t FlagBits = FreeBit | PreviousFreeBit;

        // Only the size word of a used block counts as overhead: the previous-block field lies in the previous
        // block's payload and the free-list links in this block's own payload.
        constexpr uint64_t HeaderOverhead = 8u;
        // The payload follows the previous-block field and the size word.
        constexpr uint64_t PayloadOffset = 16u;
        // A split leaves a rest of at least one header and one smallest block.
        constexpr uint64_t SplitMinimum = HeaderOverhead + TlsfMinimumBlockSize;
        // A gap in front of an aligned block must be able to hold a free block of its own.
        constexpr uint64_t GapMinimum = 32u;

        // Overlays raw pool memory: a header starts 8 bytes before its size word, inside the
        // previous block's payload.
        struct BlockHeader
        {
            BlockHeader* pPreviousPhysical;  // valid only while the previous block is free
            uint64_t size;                   // payload bytes plus the two flag bits
            BlockHeader* pNextFree;          // valid only while this block is free
            // Like pNextFree, it lives in the payload and is meaningful only while the block is in
            // a free list.
            BlockHeader* pPreviousFree;
        };
        static_assert( sizeof( BlockHeader ) == 32 );
        // The payload must begin directly behind the size word, so the free-list links are its
        // first bytes.
        static_assert( offsetof( BlockHeader, size ) + 8u == PayloadOffset );
    }

    // Control structure at the start of the heap memory: 32 + 4 + 25 x 4 + 25 x 32 x 8 = 6536
    // bytes, which the assertion below ties to TlsfControlSize.
    struct TlsfHeap
    {
        // Empty lists and list ends point here instead of holding null, so linking and unlinking
        // can write neighbour fields without checks; traversals stop on this address.
        BlockHeader nullBlock;  // end marker of every list
        uint32_t firstLevelBitmap;
        // Bit s of entry f is set exactly when lists[f][s] is non-empty, and bit f of
        // firstLevelBitmap exactly when entry f is non-zero; tlsf_check counts breaches of both.
        uint32_t secondLevelBitmaps[ TlsfFirstLevelCount ];
        BlockHeader* lists[ TlsfFirstLevelCount ][ TlsfSecondLevelCount ];
    };
    static_assert( sizeof( TlsfHeap ) == TlsfControlSize );
    // Keeps a pool placed right behind the control structure aligned.
    static_assert( TlsfControlSize % TlsfAlignment == 0u );

    namespace
    {
        inline uint64_t getSize( const BlockHeader* pBlock ) { return pBlock->size & ~FlagBits; }
        // Keeps the current flag bits; size must already be a multiple of 8.
        inline void setSize( BlockHeader* pBlock, uint64_t size ) { pBlock->size = size | ( pBlock->size & FlagBits ); }
        // Only a pool's closing sentinel has size zero.
        inline bool isLast( const BlockHeader* pBlock ) { return getSize( pBlock ) == 0u; }
        inline bool isFree( const BlockHeader* pBlock ) { return ( pBlock->size & FreeBit ) != 0u; }
        inline void setFree( BlockHeader* pBlock ) { pBlock->size |= FreeBit; }
        inline void setUsed( BlockHeader* pBlock ) { pBlock->size &= ~FreeBit; }
        inline bool isPreviousFree( const BlockHeader* pBlock ) { return ( pBlock->size & PreviousFreeBit ) != 0u; }
        inline void setPreviousFree( BlockHeader* pBlock ) { pBlock->size |= PreviousFreeBit; }
        inline void setPreviousUsed( BlockHeader* pBlock ) { pBlock->size &= ~PreviousFreeBit; }

        inline BlockHeader* offsetToBlock( const void* pAddress, int64_t offset )
        {
            // A negative offset wraps around in the unsigned addition and so subtracts.
            return reinterpret_cast< BlockHeader* >( reinterpret_cast< uintptr_t >( pAddress ) + uint64_t( offset ) );
        }

        inline BlockHeader* getBlockFromPayload( const void* pPayload )
        {
            return offsetToBlock( pPayload, -int64_t( PayloadOffset ) );
        }

        inline void* getPayload( const BlockHeader* pBlock )
        {
            return reinterpret_cast< void* >( reinterpret_cast< uintptr_t >( pBlock ) + PayloadOffset );
        }

        // The next header starts in the last 8 bytes of this payload.
        inline BlockHeader* getNextBlock( const BlockHeader* pBlock )
        {
            // For a block at B with size 64, the payload is B+16 and the next header is at B+72,
            // its size word at B+80 right after the payload.
            return offsetToBlock( getPayload( pBlock ), int64_t( getSize( pBlock ) ) - int64_t( HeaderOverhead ) );
        }

        // Needed whenever a block becomes free or changes size, since a following block reaches a
        // free predecessor only through this field.
        inline BlockHeader* linkNextBlock( BlockHeader* pBlock )
        {
            BlockHeader* pNext = getNextBlock( pBlock );
            pNext->pPreviousPhysical = pBlock;
            return pNext;
        }

        inline void markAsFree( BlockHeader* pBlock )
        {
            // The following block gets both the back pointer and the flag, so freeing it later can
            // merge backwards.
            BlockHeader* pNext = linkNextBlock( pBlock );
            setPreviousFree( pNext );
            setFree( pBlock );
        }

        inline void markAsUsed( BlockHeader* pBlock )
        {
            // A used predecessor needs no back pointer, only the cleared flag.
            setPreviousUsed( getNextBlock( pBlock ) );
            setUsed( pBlock );
        }

        inline uint32_t findLastSet( uint64_t value )
        {
            // __builtin_clzll is undefined for 0; callers pass sizes of at least 256.
            return 63u - uint32_t( __builtin_clzll( value ) );
        }

        inline uint32_t findFirstSet( uint32_t value )
        {
            // __builtin_ctz is undefined for 0; callers pass only non-empty masks.
            return uint32_t( __builtin_ctz( value ) );
        }

        inline uint64_t alignUp( uint64_t value, uint64_t alignment )
        {
            // Masks rather than divides, so alignment must be a power of two; alignUp(25, 8) = 32.
            return ( value + alignment - 1u ) & ~( alignment - 1u );
        }

        // Maps a block size to its list; the single size class that cannot exist otherwise (a pool block of
        // exactly 4 GiB) is kept in the last list, whose every block it can stand in for.
        TlsfListIndex mapInsert( uint64_t size )
        {
            if( size < SmallBlockSize )
            {
                // Example: size 24 maps to (0, 3); lists 0 to 2 stay empty because no block is
                // smaller than 24.
                return TlsfListIndex{ 0u, uint32_t( size / TlsfAlignment ) };
            }
            const uint32_t last = findLastSet( size );
            // Example: 256 has its top bit at 8, giving first level 1.
            const uint32_t firstLevel = last - ( FirstLevelShift - 1u );
            // Only a size of 2^32 reaches here: top bit 32 gives first level 25.
            if( firstLevel >= TlsfFirstLevelCount )
            {
                return TlsfListIndex{ TlsfFirstLevelCount - 1u, TlsfSecondLevelCount - 1u };
            }
            // Keeps the five bits below the top one. Example: 1000 has top bit 9, first level 2,
            // 1000 >> 4 = 62, 62 ^ 32 = 30.
            const uint32_t secondLevel = uint32_t( size >> ( last - SecondLevelLog2 ) ) ^ TlsfSecondLevelCount;
            return TlsfListIndex{ firstLevel, secondLevel };
        }

        bool mapSearch( uint64_t size, TlsfListIndex* pIndex )
        {
            if( size >= SmallBlockSize )
            {
                // Rounds up to the next list boundary, so every block in the chosen list fits.
                // Example: 1000 + 15 = 1015 maps to (2, 31), covering 1008 to 1023, while list (2,
                // 30) could hold a 992-byte block too small for the request.
                size += ( 1ull << ( findLastSet( size ) - SecondLevelLog2 ) ) - 1u;
                // A request above the last list's lower bound rounds past first level 24 and
                // cannot be served.
                if( findLastSet( size ) - ( FirstLevelShift - 1u ) >= TlsfFirstLevelCount )
                {
                    return false;
                }
            }
            *pIndex = mapInsert( size );
            return true;
        }

        BlockHeader* searchSuitableBlock( TlsfHeap* pHeap, TlsfListIndex* pIndex )
        {
            uint32_t firstLevel = pIndex->firstLevel;
            // Keeps only lists at or above the requested step within the same first level.
            uint32_t secondLevelMap = pHeap->secondLevelBitmaps[ firstLevel ] & ( ~0u << pIndex->secondLevel );
            if( secondLevelMap == 0u )
            {
                // Any list at a higher first level holds only larger blocks; its lowest non-empty
                // list is taken.
                const uint32_t firstLevelMap = pHeap->firstLevelBitmap & ( ~0u << ( firstLevel + 1u ) );
                if( firstLevelMap == 0u )
                {
                    return nullptr;
                }
                firstLevel = findFirstSet( firstLevelMap );
                secondLevelMap = pHeap->secondLevelBitmaps[ firstLevel ];
            }
            pIndex->firstLevel = firstLevel;
            pIndex->secondLevel = findFirstSet( secondLevelMap );
            // With consistent bitmaps the head is a real block; locateFreeBlock still checks for
            // the null block.
            return pHeap->lists[ firstLevel ][ pIndex->secondLevel ];
        }

        void removeFreeBlock( TlsfHeap* pHeap, BlockHeader* pBlock, TlsfListIndex index )
        {
            BlockHeader* pPrevious = pBlock->pPreviousFree;
            BlockHeader* pNext = pBlock->pNextFree;
            pNext->pPreviousFree = pPrevious;
            pPrevious->pNextFree = pNext;
            // Only heads are stored per list, so removing a head moves it on and clears the bits
            // once the list is empty.
            if( pHeap->lists[ index.firstLevel ][ index.secondLevel ] == pBlock )
            {
                pHeap->lists[ index.firstLevel ][ index.secondLevel ] = pNext;
                if( pNext == &pHeap->nullBlock )
                {
                    pHeap->secondLevelBitmaps[ index.firstLevel ] &= ~( 1u << index.secondLevel );
                    if( pHeap->secondLevelBitmaps[ index.firstLevel ] == 0u )
                    {
                        pHeap->firstLevelBitmap &= ~( 1u << index.firstLevel );
                    }
                }
            }
        }

        void insertFreeBlock( TlsfHeap* pHeap, BlockHeader* pBlock, TlsfListIndex index )
        {
            // Pushes at the head, so insertion is constant time whatever the list length.
            BlockHeader* pCurrent = pHeap->lists[ index.firstLevel ][ index.secondLevel ];
            pBlock->pNextFree = pCurrent;
            pBlock->pPreviousFree = &pHeap->nullBlock;
            pCurrent->pPreviousFree = pBlock;
            pHeap->lists[ index.firstLevel ][ index.secondLevel ] = pBlock;
            pHeap->firstLevelBitmap |= 1u << index.firstLevel;
            pHeap->secondLevelBitmaps[ index.firstLevel ] |= 1u << index.secondLevel;
        }

        void removeBlock( TlsfHeap* pHeap, BlockHeader* pBlock )
        {
            // The list is recomputed from the current size, so a block must be removed before its
            // size changes; mergePreviousBlock and mergeNextBlock keep that order.
            removeFreeBlock( pHeap, pBlock, mapInsert( getSize( pBlock ) ) );
        }

        void insertBlock( TlsfHeap* pHeap, BlockHeader* pBlock )
        {
            insertFreeBlock( pHeap, pBlock, mapInsert( getSize( pBlock ) ) );
        }

        bool canSplit( const BlockHeader* pBlock, uint64_t size )
        {
            // The rest needs 8 bytes for its size word plus 24 for its payload. Example: a 96-byte
            // block can keep 64 bytes, while a 90-byte one could not.
            return getSize( pBlock ) >= size + SplitMinimum;
        }

        // The block keeps size bytes; the rest becomes a free block behind it.
        BlockHeader* splitBlock( BlockHeader* pBlock, uint64_t size )
        {
            // Example: block size 200 split at 64 puts the rest header at payload+56 and its
            // payload at payload+72, with 200 - 72 = 128 bytes.
            BlockHeader* pRest = offsetToBlock( getPayload( pBlock ), int64_t( size ) - int64_t( HeaderOverhead ) );
            // Plain assignment clears both flags of the rest; markAsFree sets its free bit and
            // callers decide its previous-free bit.
            pRest->size = getSize( pBlock ) - ( size + HeaderOverhead );
            setSize( pBlock, size );
            markAsFree( pRest );
            return pRest;
        }

        // The previous block grows over this one, whose header becomes payload.
        BlockHeader* absorbBlock( BlockHeader* pPrevious, BlockHeader* pBlock )
        {
            // Adding a multiple of 8 leaves the flag bits of pPrevious unchanged.
            pPrevious->size += getSize( pBlock ) + HeaderOverhead;
            linkNextBlock( pPrevious );
            return pPrevious;
        }

        BlockHeader* mergePreviousBlock( TlsfHeap* pHeap, BlockHeader* pBlock )
        {
            if( isPreviousFree( pBlock ) )
            {
                // Readable because the previous block is free, which is the only time
                // pPreviousPhysical is kept current.
                BlockHeader* pPrevious = pBlock->pPreviousPhysical;
                removeBlock( pHeap, pPrevious );
                pBlock = absorbBlock( pPrevious, pBlock );
            }
            return pBlock;
        }

        BlockHeader* mergeNextBlock( TlsfHeap* pHeap, BlockHeader* pBlock )
        {
            BlockHeader* pNext = getNextBlock( pBlock );
            // A sentinel is used, so merging never runs past the end of a pool.
            if( isFree( pNext ) )
            {
                removeBlock( pHeap, pNext );
                pBlock = absorbBlock( pBlock, pNext );
            }
            return pBlock;
        }

        void trimFreeBlock( TlsfHeap* pHeap, BlockHeader* pBlock, uint64_t size )
        {
            if( canSplit( pBlock, size ) )
            {
                BlockHeader* pRest = splitBlock( pBlock, size );
                // The rest follows a block that is still free here; markAsUsed in prepareUsedBlock
                // clears the flag afterwards.
                linkNextBlock( pBlock );
                setPreviousFree( pRest );
                insertBlock( pHeap, pRest );
            }
        }

        void trimUsedBlock( TlsfHeap* pHeap, BlockHeader* pBlock, uint64_t size )
        {
            if( canSplit( pBlock, size ) )
            {
                BlockHeader* pRest = splitBlock( pBlock, size );
                // The kept part stays used, so the rest must not advertise a free predecessor.
                setPreviousUsed( pRest );
                // Merging keeps the rest from lying next to another free block.
                pRest = mergeNextBlock( pHeap, pRest );
                insertBlock( pHeap, pRest );
            }
        }

        BlockHeader* locateFreeBlock( TlsfHeap* pHeap, uint64_t size )
        {
            TlsfListIndex index;
            // A zero size is what tlsf_adjust_request returns for an unservable request.
            if( size == 0u || !mapSearch( size, &index ) )
            {
                return nullptr;
            }
            BlockHeader* pBlock = searchSuitableBlock( pHeap, &index );
            if( pBlock == nullptr || pBlock == &pHeap->nullBlock )
            {
                return nullptr;
            }
            // Removal uses the index the search settled on, which is the list the block is
            // actually in.
            removeFreeBlock( pHeap, pBlock, index );
            return pBlock;
        }

        void* prepareUsedBlock( TlsfHeap* pHeap, BlockHeader* pBlock, uint64_t size )
        {
            if( pBlock == nullptr )
            {
                return nullptr;
            }
            // Trimming runs while the block is still free so the split-off rest can be flagged
            // with a free predecessor first.
            trimFreeBlock( pHeap, pBlock, size );
            markAsUsed( pBlock );
            return getPayload( pBlock );
        }

        void printPoolSizeMessage()
        {
            // The maximum is printed shifted right by 8 with "00" appended so it fits an unsigned:
            // 0x1000000 followed by 00 reads 0x100000000; the minimum is 24 + 16 = 0x28.
            printf( "tlsf_add_pool: Memory size must be between 0x%x and 0x%x00 bytes.\n",
                    unsigned( TlsfMinimumBlockSize + TlsfPoolOverhead ), unsigned( TlsfMaximumBlockSize >> 8 ) );
            fflush( stdout );
        }

        void printBlock( void* pPayload, uint64_t size, bool used, void* /*pUserData*/ )
        {
            printf( "\t%p %s size: %x (%p)\n", pPayload, used ? "used" : "free", unsigned( size ),
                    static_cast< void* >( getBlockFromPayload( pPayload ) ) );
            fflush( stdout );
        }

        struct IntegrityState
        {
            // Whether the block visited before was free; starts false because the first block of a
            // pool has no predecessor.
            bool previousFree;
            int32_t status;
        };

        void checkBlockIntegrity( void* pPayload, uint64_t size, bool /*used*/, void* pUserData )
        {
            IntegrityState* pState = static_cast< IntegrityState* >( pUserData );
            const BlockHeader* pBlock = getBlockFromPayload( pPayload );
            // Each block's previous-free flag must agree with the block the walk saw just before
            // it.
            if( isPreviousFree( pBlock ) != pState->previousFree )
            {
                --pState->status;
            }
            if( size != getSize( pBlock ) )
            {
                --pState->status;
            }
            // Carried to the next block of the walk.
            pState->previousFree = isFree( pBlock );
        }
    }

    TlsfHeap* tlsf_create( void* pMemory )
    {
        if( reinterpret_cast< uintptr_t >( pMemory ) % TlsfAlignment != 0u )
        {
            printf( "tlsf_create: Memory must be aligned to %u bytes.\n", unsigned( TlsfAlignment ) );
            fflush( stdout );
            return nullptr;
        }
        TlsfHeap* pHeap = static_cast< TlsfHeap* >( pMemory );
        // Every list starts pointing at the null block, and its links point to itself.
        memset( &pHeap->nullBlock, 0, sizeof( pHeap->nullBlock ) );
        pHeap->nullBlock.pNextFree = &pHeap->nullBlock;
        pHeap->nullBlock.pPreviousFree = &pHeap->nullBlock;
        pHeap->firstLevelBitmap = 0u;
        for( uint32_t firstLevel = 0u; firstLevel < TlsfFirstLevelCount; ++firstLevel )
        {
            pHeap->secondLevelBitmaps[ firstLevel ] = 0u;
            for( uint32_t secondLevel = 0u; secondLevel < TlsfSecondLevelCount; ++secondLevel )
            {
                pHeap->lists[ firstLevel ][ secondLevel ] = &pHeap->nullBlock;
            }
        }
        return pHeap;
    }

    TlsfHeap* tlsf_create_with_pool( void* pMemory, uint64_t bytes )
    {
        // Checked before tlsf_create writes into the memory.
        if( bytes < TlsfControlSize )
        {
            // The control structure alone would not fit: refuse before writing anything.
            printPoolSizeMessage();
            return nullptr;
        }
        TlsfHeap* pHeap = tlsf_create( pMemory );
        // The result is dropped: a refused pool leaves a usable but empty heap.
        tlsf_add_pool( pHeap, static_cast< uint8_t* >( pMemory ) + TlsfControlSize, bytes - TlsfControlSize );
        return pHeap;
    }

    // Nothing is released; the memory belongs to the caller.
    void tlsf_destroy( TlsfHeap* /*pHeap*/ )
    {
        // The memory belongs to the caller.
    }

    TlsfPool tlsf_add_pool( TlsfHeap* pHeap, void* pMemory, uint64_t bytes )
    {
        if( reinterpret_cast< uintptr_t >( pMemory ) % TlsfAlignment != 0u )
        {
            printf( "tlsf_add_pool: Memory must be aligned by %u bytes.\n", unsigned( TlsfAlignment ) );
            fflush( stdout );
            return nullptr;
        }
        // Subtracts the first block's and the sentinel's size words, then rounds down. Example:
        // 1005 bytes give (1005 - 16) & ~7 = 984 usable.
        const uint64_t usable = bytes >= TlsfPoolOverhead ? ( bytes - TlsfPoolOverhead ) & ~( TlsfAlignment - 1u ) : 0u;
        if( usable < TlsfMinimumBlockSize || usable > TlsfMaximumBlockSize )
        {
            printPoolSizeMessage();
            return nullptr;
        }
        // Alignment and size are validated first, so the size message is printed even when no heap
        // is given.
        if( pHeap == nullptr )
        {
            return nullptr;
        }

        // The first header starts 8 bytes in front of the pool, so that its size word is the pool's first word;
        // its previous-block field is never used.
        BlockHeader* pBlock = offsetToBlock( pMemory, -int64_t( HeaderOverhead ) );
        // The pool starts as one free block covering all usable bytes.
        pBlock->size = usable;
        setFree( pBlock );
        // There is no block in front of the pool, so the first block never merges backwards.
        setPreviousUsed( pBlock );
        insertBlock( pHeap, pBlock );

        // A used block of size zero closes the pool.
        BlockHeader* pSentinel = linkNextBlock( pBlock );
        // Size zero marks the end for getNextBlock walks; being used keeps it from ever merging.
        pSentinel->size = 0u;
        setUsed( pSentinel );
        setPreviousFree( pSentinel );
        return pMemory;
    }

    void tlsf_remove_pool( TlsfHeap* pHeap, TlsfPool pool )
    {
        if( pHeap == nullptr || pool == nullptr )
        {
            return;
        }
        BlockHeader* pBlock = offsetToBlock( pool, -int64_t( HeaderOverhead ) );
        // Only a pool that is one free block followed by the sentinel is entirely free.
        if( isFree( pBlock ) && isLast( getNextBlock( pBlock ) ) )
        {
            // Only unlinks the block from its list; the pool memory stays with the caller.
            removeBlock( pHeap, pBlock );
        }
    }

    TlsfPool tlsf_get_pool( TlsfHeap* pHeap )
    {
        // Valid only for a heap made by tlsf_create_with_pool.
        return reinterpret_cast< uint8_t* >( pHeap ) + TlsfControlSize;
    }

    void* tlsf_allocate( TlsfHeap* pHeap, uint64_t size )
    {
        const uint64_t adjusted = tlsf_adjust_request( size );
        // An unservable size adjusts to 0, which locateFreeBlock refuses, so the result is null.
        return prepareUsedBlock( pHeap, locateFreeBlock( pHeap, adjusted ), adjusted );
    }

    void* tlsf_allocate_aligned( TlsfHeap* pHeap, uint64_t alignment, uint64_t size )
    {
        const uint64_t adjusted = tlsf_adjust_request( size );
        if( alignment <= TlsfAlignment )
        {
            // Passes the raw size, since tlsf_allocate adjusts it again.
            return tlsf_allocate( pHeap, size );
        }
        if( adjusted == 0u || alignment >= TlsfMaximumBlockSize )
        {
            return nullptr;
        }

        // Room for the block, the alignment and a gap large enough to be a free block of its own.
        const uint64_t sizeWithGap = alignUp( adjusted + alignment + GapMinimum, alignment );
        if( sizeWithGap >= TlsfMaximumBlockSize )
        {
            return nullptr;
        }
        // The found block may be larger than sizeWithGap; the rest is trimmed later.
        BlockHeader* pBlock = locateFreeBlock( pHeap, sizeWithGap );
        if( pBlock == nullptr )
        {
            return nullptr;
        }

        const uintptr_t payload = reinterpret_cast< uintptr_t >( getPayload( pBlock ) );
        uintptr_t aligned = alignUp( payload, alignment );
        uint64_t gap = aligned - payload;
        // Example: alignment 64 and a gap of 8 leave 24 missing; 64 is added and the gap becomes
        // 72.
        if( gap != 0u && gap < GapMinimum )
        {
            // Too small for a free block: push the payload forward to the next alignment that leaves room.
            const uint64_t missing = GapMinimum - gap;
            aligned = alignUp( aligned + ( missing > alignment ? missing : alignment ), alignment );
            gap = aligned - payload;
        }
        if( gap != 0u )
        {
            // Returns the block to its list rather than using it without its gap split off.
            if( getSize( pBlock ) < gap + SplitMinimum )
            {
                insertBlock( pHeap, pBlock );
                return nullptr;
            }
            // The gap stays in front as a free block of its own.
            BlockHeader* pRest = splitBlock( pBlock, gap - HeaderOverhead );
            // The front part is still free, which the aligned part must record.
            setPreviousFree( pRest );
            linkNextBlock( pBlock );
            // The gap becomes a free block of gap - 8 bytes, at least 24 because the gap is at
            // least 32.
            insertBlock( pHeap, pBlock );
            pBlock = pRest;
        }
        // The aligned part is trimmed to the adjusted size and marked used; its payload starts at
        // aligned.
        return prepareUsedBlock( pHeap, pBlock, adjusted );
    }

    void tlsf_free( TlsfHeap* pHeap, void* pPointer )
    {
        if( pPointer == nullptr )
        {
            return;
        }
        BlockHeader* pBlock = getBlockFromPayload( pPointer );
        // Marks the block free first, so its successor's back pointer and flag are set before any
        // merge.
        markAsFree( pBlock );
        // Merges backwards, then forwards, so the reinserted block spans every adjacent free byte.
        pBlock = mergePreviousBlock( pHeap, pBlock );
        pBlock = mergeNextBlock( pHeap, pBlock );
        insertBlock( pHeap, pBlock );
    }

    void* tlsf_reallocate( TlsfHeap* pHeap, void* pPointer, uint64_t size )
    {
        // A zero size with a pointer frees it; with a null pointer the request falls to
        // tlsf_allocate below.
        if( pPointer != nullptr && size == 0u )
        {
            tlsf_free( pHeap, pPointer );
            return nullptr;
        }
        if( pPointer == nullptr )
        {
            return tlsf_allocate( pHeap, size );
        }

        BlockHeader* pBlock = getBlockFromPayload( pPointer );
        const BlockHeader* pNext = getNextBlock( pBlock );
        const uint64_t currentSize = getSize( pBlock );
        // The size if the next block were absorbed, its size word included. Example: 64 + 40 + 8 =
        // 112.
        const uint64_t combinedSize = currentSize + getSize( pNext ) + HeaderOverhead;
        const uint64_t adjusted = tlsf_adjust_request( size );
        if( adjusted == 0u )
        {
            // The original block stays allocated.
            return nullptr;
        }

        // Moves only when growing in place is impossible; if the new allocation fails, the old
        // block is left untouched.
        if( adjusted > currentSize && ( !isFree( pNext ) || adjusted > combinedSize ) )
        {
            void* pNewPointer = tlsf_allocate( pHeap, size );
            if( pNewPointer != nullptr )
            {
                // Copies the smaller of the old payload and the new request.
                memcpy( pNewPointer, pPointer, currentSize < size ? currentSize : size );
                tlsf_free( pHeap, pPointer );
            }
            return pNewPointer;
        }

        if( adjusted > currentSize )
        {
            // Grows into the free successor; markAsUsed then clears the previous-free flag that
            // the absorbed block had left on the block after it.
            mergeNextBlock( pHeap, pBlock );
            markAsUsed( pBlock );
        }
        // Shrinks to the adjusted size when at least 32 bytes would remain; otherwise the block
        // keeps the surplus.
        trimUsedBlock( pHeap, pBlock, adjusted );
        return pPointer;
    }

    uint64_t tlsf_block_size( const void* pPointer )
    {
        // The block's payload size, which may exceed the size requested.
        return pPointer != nullptr ? getSize( getBlockFromPayload( pPointer ) ) : 0u;
    }

    void tlsf_walk_pool( TlsfPool pool, TlsfWalker walker, void* pUserData )
    {
        const TlsfWalker function = walker != nullptr ? walker : &printBlock;
        // Starts at the header 8 bytes before the pool and stops at the zero-size sentinel, which
        // is not reported.
        for( BlockHeader* pBlock = offsetToBlock( pool, -int64_t( HeaderOverhead ) ); !isLast( pBlock );
             pBlock = getNextBlock( pBlock ) )
        {
            function( getPayload( pBlock ), getSize( pBlock ), !isFree( pBlock ), pUserData );
        }
    }

    int32_t tlsf_check( const TlsfHeap* pHeap )
    {
        int32_t status = 0;
        for( uint32_t firstLevel = 0u; firstLevel < TlsfFirstLevelCount; ++firstLevel )
        {
            const bool hasClass = ( pHeap->firstLevelBitmap & ( 1u << firstLevel ) ) != 0u;
            const uint32_t secondLevelMap = pHeap->secondLevelBitmaps[ firstLevel ];
            // The first-level bit must agree with whether any second-level bit is set.
            if( hasClass != ( secondLevelMap != 0u ) )
            {
                --status;
            }
            for( uint32_t secondLevel = 0u; secondLevel < TlsfSecondLevelCount; ++secondLevel )
            {
                const bool hasList = ( secondLevelMap & ( 1u << secondLevel ) ) != 0u;
                const BlockHeader* pBlock = pHeap->lists[ firstLevel ][ secondLevel ];
                // A list's bit must agree with whether it holds a real block.
                if( hasList != ( pBlock != &pHeap->nullBlock ) )
                {
                    --status;
                }
                for( ; pBlock != &pHeap->nullBlock; pBlock = pBlock->pNextFree )
                {
                    if( !isFree( pBlock ) )
                    {
                        --status;
                    }
                    // Free neighbours are always merged.
                    if( isPreviousFree( pBlock ) )
                    {
                        --status;
                    }
                    const BlockHeader* pNext = getNextBlock( pBlock );
                    // The block after a free one must carry the previous-free flag.
                    if( !isPreviousFree( pNext ) )
                    {
                        --status;
                    }
                    if( getSize( pBlock ) < TlsfMinimumBlockSize )
                    {
                        --status;
                    }
                    // A block must sit in the list its size maps to.
                    const TlsfListIndex index = mapInsert( getSize( pBlock ) );
                    if( index.firstLevel != firstLevel || index.secondLevel != secondLevel )
                    {
                        --status;
                    }
                }
            }
        }
        return status;
    }

    int32_t tlsf_check_pool( TlsfPool pool )
    {
        IntegrityState state = { false, 0 };
        tlsf_walk_pool( pool, &checkBlockIntegrity, &state );
        return state.status;
    }

    uint64_t tlsf_adjust_request( uint64_t size )
    {
        // Sizes at or above 2^32 cannot be served.
        if( size == 0u || size >= TlsfMaximumBlockSize )
        {
            return 0u;
        }
        const uint64_t aligned = alignUp( size, TlsfAlignment );
        // Example: 1 rounds to 8 and is raised to 24; 25 rounds to 32.
        return aligned < TlsfMinimumBlockSize ? TlsfMinimumBlockSize : aligned;
    }

    TlsfListIndex tlsf_map_block_size( uint64_t size )
    {
        return mapInsert( size );
    }

    bool tlsf_map_request( uint64_t size, TlsfListIndex* pIndex )
    {
        return mapSearch( size, pIndex );
    }

    void* tlsf_get_list_head( const TlsfHeap* pHeap, TlsfListIndex index )
    {
        // Out-of-range indices give null instead of reading outside the arrays.
        if( index.firstLevel >= TlsfFirstLevelCount || index.secondLevel >= TlsfSecondLevelCount )
        {
            return nullptr;
        }
        const BlockHeader* pBlock = pHeap->lists[ index.firstLevel ][ index.secondLevel ];
        return pBlock != &pHeap->nullBlock ? getPayload( pBlock ) : nullptr;
    }
}
