/*
 * Provides in-memory streams built on WriteStream and ReadStream, where each stream gives the base
 * a window of bytes and a callback that the base calls once that window is used up.
 * MemoryWriteStream's grow either re-exposes the rest of a fixed buffer or moves everything
 * written into a larger allocation. BlockWriteStream's flushBlock does the same with one block
 * that carries a 16-byte header. The read streams' refill callbacks show the next window (a whole
 * range, one string or separator, or a piece of text) and answer ErrorId_EofReached with zero
 * bytes when nothing is left. Memory taken from an allocator is freed through the same allocator
 * by close, unless takeBuffer has handed it to the caller.
 */
#include "base/sources/global/memory_stream.h"

namespace quor
{
    namespace
    {
        // Grown sizes of MemoryWriteStream are rounded up to this, and no grown buffer is smaller
        // than it.
        constexpr uint64_t GrowthGranularity = 4096u;
        // Marks the blocks of a BlockWriteStream; the allocators give it no meaning.
        constexpr uint32_t AllocationFlag_StreamBlock = 8u;

        // value rounded up to a multiple of granularity; false when that does not fit in 64 bits.
        bool roundUp( uint64_t* pResult, uint64_t value, uint64_t granularity )
        {
            // granularity must be nonzero because of the modulo; allocateBlock passes 1 for a zero
            // granularity. Example: value 5000 with granularity 4096 gives remainder 904, padding
            // 3192 and a result of 8192.
            const uint64_t remainder = value % granularity;
            if( remainder == 0u )
            {
                *pResult = value;
                return true;
            }
            const uint64_t padding = granularity - remainder;
            // Compares against UINT64_MAX - padding instead of adding, so the check itself cannot
            // wrap.
            if( value > UINT64_MAX - padding )
            {
                return false;
            }
            *pResult = value + padding;
            return true;
        }
    }

    MemoryWriteStream::MemoryWriteStream()
        : WriteStream{}
        , pMemory( nullptr )
        , memoryCapacity( 0u )
        , pAllocator( nullptr )
        , allocationFlags( 0u )
    {
    }

    MemoryWriteStream::MemoryWriteStream( void* pBuffer, uint64_t bufferCapacity, MemoryAllocator* pMemoryAllocator,
                                          const char* pStreamName, uint32_t flags )
        : MemoryWriteStream()
    {
        open( pBuffer, bufferCapacity, pMemoryAllocator, pStreamName, flags );
    }

    MemoryWriteStream::~MemoryWriteStream()
    {
        close();
    }

    MemoryWriteStream* MemoryWriteStream::construct( void* pBuffer, uint64_t bufferCapacity,
                                                     MemoryAllocator* pMemoryAllocator, const char* pStreamName,
                                                     uint32_t flags )
    {
        // Resets the fields without freeing anything, unlike close, so it suits storage that has
        // never held an open stream.
        static_cast< WriteStream& >( *this ) = WriteStream{};
        pMemory = nullptr;
        memoryCapacity = 0u;
        pAllocator = nullptr;
        allocationFlags = 0u;
        open( pBuffer, bufferCapacity, pMemoryAllocator, pStreamName, flags );
        return this;
    }

    void MemoryWriteStream::open( void* pBuffer, uint64_t bufferCapacity, MemoryAllocator* pMemoryAllocator,
                                  const char* pStreamName, uint32_t flags )
    {
        pMemory = static_cast< uint8_t* >( pBuffer );
        memoryCapacity = bufferCapacity;
        pAllocator = pMemoryAllocator;
        // The caller's flags always gain AllocationFlag_NoOutOfMemoryReport; grow and close pass
        // these same flags to allocate and free.
        allocationFlags = flags | AllocationFlag_NoOutOfMemoryReport;
        WriteStream::open( pBuffer, bufferCapacity, &MemoryWriteStream::grow, pStreamName );
    }

    void MemoryWriteStream::constructOverBlock( MemoryRange region )
    {
        construct( region.pData, region.size, nullptr, "<memory>", 0u );
    }

    void MemoryWriteStream::close()
    {
        // A fixed stream (no allocator) never frees; for a growing stream this frees its memory,
        // including a caller's buffer it was opened over.
        if( pAllocator != nullptr && pMemory != nullptr )
        {
            pAllocator->free( pMemory, allocationFlags );
        }
        pAllocator = nullptr;
        pMemory = nullptr;
        memoryCapacity = 0u;
        static_cast< WriteStream& >( *this ) = WriteStream{};
    }

    MemoryStreamBuffer MemoryWriteStream::takeBuffer()
    {
        MemoryStreamBuffer result = { pMemory, memoryCapacity, getWrittenSize() };
        // After an error the count includes dropped bytes; never promise more than the memory holds.
        if( result.size > memoryCapacity )
        {
            result.size = memoryCapacity;
        }
        // Clearing pMemory first keeps close from freeing the memory that now belongs to the
        // caller.
        pMemory = nullptr;
        close();
        return result;
    }

    void MemoryWriteStream::rewind()
    {
        // Only the base state is reopened; pMemory and memoryCapacity stay, so a grown stream
        // restarts at the front of its largest buffer.
        WriteStream::open( pMemory, memoryCapacity, &MemoryWriteStream::grow, pName );
    }

    uint64_t MemoryWriteStream::grow( WriteStream* pStream, uint64_t wanted )
    {
        MemoryWriteStream* pSelf = static_cast< MemoryWriteStream* >( pStream );
        const uint64_t oldPosition = pSelf->position;
        // room is what is left of the current window, which ends at pMemory + memoryCapacity, so
        // the unwritten part starts at pMemory + memoryCapacity - room.
        const uint64_t room = pSelf->capacity - pSelf->position;
        // Without an allocator the stream can only re-expose its remaining room, even when that is
        // smaller than wanted or zero. With one it grows when the window is full, or too small for
        // a nonzero wanted.
        if( pSelf->pAllocator == nullptr || ( room > 0u && ( room >= wanted || wanted == 0u ) ) )
        {
            // The window keeps ending at the end of the memory; a full fixed stream gets an empty one.
            pSelf->showWindow( pSelf->pMemory != nullptr ? pSelf->pMemory + pSelf->memoryCapacity - room : nullptr, room );
            return oldPosition;
        }

        // Doubling saturates at UINT64_MAX instead of wrapping, then wanted and the 4096 floor can
        // raise it. Example: capacity 4096 and wanted 10000 give 8192, then 10000, rounded to
        // 12288; capacity 0 and wanted 100 give 4096.
        uint64_t newSize = pSelf->memoryCapacity <= UINT64_MAX / 2u ? pSelf->memoryCapacity * 2u : UINT64_MAX;
        if( wanted > newSize )
        {
            newSize = wanted;
        }
        if( newSize < GrowthGranularity )
        {
            newSize = GrowthGranularity;
        }
        uint8_t* pNewMemory = nullptr;
        // When rounding would overflow, no allocation is tried and the stream fails just as if the
        // allocator had.
        if( roundUp( &newSize, newSize, GrowthGranularity ) )
        {
            pNewMemory = static_cast< uint8_t* >(
                pSelf->pAllocator->allocate( newSize, 16u, pSelf->allocationFlags, nullptr ) );
        }
        if( pNewMemory == nullptr )
        {
            // The first error is kept; a later failed growth does not overwrite it.
            if( pSelf->error == ErrorId_Ok )
            {
                pSelf->setError( ErrorId_OutOfMemory );
            }
            return 0u;
        }

        // Everything written lies contiguously from pMemory, so flushed bytes plus the current
        // position is exactly the amount to move.
        const uint64_t used = pSelf->flushedCount + pSelf->position;
        if( pSelf->pMemory != nullptr )
        {
            if( used != 0u )
            {
                memcpy( pNewMemory, pSelf->pMemory, used );
            }
            // Frees with the flags used to allocate; a stream opened over a caller's buffer with
            // an allocator frees that buffer here too.
            pSelf->pAllocator->free( pSelf->pMemory, pSelf->allocationFlags );
        }
        pSelf->pMemory = pNewMemory;
        pSelf->memoryCapacity = newSize;
        // The new window starts right after the copied bytes and runs to the end of the new
        // memory.
        pSelf->showWindow( pNewMemory + used, newSize - used );
        return oldPosition;
    }

    MemoryReadStream::MemoryReadStream()
        : ReadStream{}
    {
    }

    MemoryReadStream::MemoryReadStream( const void* pData, uint64_t dataSize, const char* pStreamName )
        : ReadStream{}
    {
        open( pData, dataSize, pStreamName );
    }

    void MemoryReadStream::open( const void* pData, uint64_t dataSize, const char* pStreamName )
    {
        // The whole range is the first window, so refill only runs once it has been read through.
        ReadStream::open( ReadWindow{ pData, dataSize, 0u }, &MemoryReadStream::refill, nullptr, pStreamName );
    }

    void MemoryReadStream::close()
    {
        static_cast< ReadStream& >( *this ) = ReadStream{};
    }

    uint64_t MemoryReadStream::refill( ReadStream* pStream )
    {
        // There is no further data: reading past the end reports EofReached and zero bytes.
        pStream->setError( ErrorId_EofReached );
        return 0u;
    }

    BlockWriteStream::BlockWriteStream()
        : WriteStream{}
        , pAllocator( nullptr )
        , allocationFlags( 0u )
        , granularity( 0u )
        , pFirstBlock( nullptr )
        , pCurrentBlock( nullptr )
    {
    }

    BlockWriteStream::~BlockWriteStream()
    {
        close();
    }

    BlockWriteStream* BlockWriteStream::construct( MemoryAllocator* pMemoryAllocator, uint64_t blockGranularity,
                                                   uint32_t flags )
    {
        close();
        open( pMemoryAllocator, blockGranularity, flags );
        return this;
    }

    void BlockWriteStream::open( MemoryAllocator* pMemoryAllocator, uint64_t blockGranularity, uint32_t flags )
    {
        close();
        pAllocator = pMemoryAllocator;
        allocationFlags = flags;
        granularity = blockGranularity;
        // With an empty window, the first write calls flushBlock, which allocates the first block.
        WriteStream::open( nullptr, 0u, &BlockWriteStream::flushBlock, "BlockWriteStream" );
    }

    void BlockWriteStream::close()
    {
        freeBlock();
        static_cast< WriteStream& >( *this ) = WriteStream{};
        pAllocator = nullptr;
        allocationFlags = 0u;
        granularity = 0u;
    }

    void BlockWriteStream::freeBlock()
    {
        if( pCurrentBlock != nullptr && pAllocator != nullptr )
        {
            // pFirstBlock and pCurrentBlock are always set together to the same single block, so
            // freeing the current one releases all; flags 0 are passed whatever allocationFlags
            // holds.
            pAllocator->free( pCurrentBlock, 0u );
        }
        pFirstBlock = nullptr;
        pCurrentBlock = nullptr;
    }

    BlockWriteStreamBlock* BlockWriteStream::allocateBlock( uint64_t dataSize )
    {
        uint64_t size = 0u;
        // Fails without an allocator, when rounding overflows, or when adding the header would
        // overflow. Example: granularity 256 and dataSize 300 round to 512, so 528 bytes are
        // allocated.
        if( pAllocator == nullptr || !roundUp( &size, dataSize, granularity != 0u ? granularity : 1u ) ||
            size > UINT64_MAX - sizeof( BlockWriteStreamBlock ) )
        {
            return nullptr;
        }
        void* pMemory = pAllocator->allocate( sizeof( BlockWriteStreamBlock ) + size, 16u,
                                              allocationFlags | AllocationFlag_StreamBlock, nullptr );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        // The header is built in place at the start of the allocation; dataSize records the
        // rounded size, so the whole rounded area is usable.
        return new( pMemory ) BlockWriteStreamBlock{ nullptr, size };
    }

    void BlockWriteStream::reset()
    {
        const uint64_t size = pCurrentBlock != nullptr ? pCurrentBlock->dataSize : 0u;
        // The bytes of the discarded block stay counted in flushedCount, so the running total
        // continues across the reset.
        flushedCount += position;
        freeBlock();
        pBuffer = nullptr;
        capacity = 0u;
        position = 0u;
        // A stream that never wrote keeps no block; its next write allocates one as usual.
        if( size == 0u )
        {
            return;
        }
        BlockWriteStreamBlock* pBlock = allocateBlock( size );
        if( pBlock == nullptr )
        {
            setError( ErrorId_OutOfMemory );
            return;
        }
        pFirstBlock = pBlock;
        pCurrentBlock = pBlock;
        pBuffer = pBlock->getData();
        capacity = pBlock->dataSize;
    }

    const uint8_t* BlockWriteStream::getData() const
    {
        return pCurrentBlock != nullptr ? pCurrentBlock->getData() : nullptr;
    }

    uint64_t BlockWriteStream::flushBlock( WriteStream* pStream, uint64_t wanted )
    {
        BlockWriteStream* pSelf = static_cast< BlockWriteStream* >( pStream );
        const uint64_t oldPosition = pSelf->position;
        const uint64_t room = pSelf->capacity - pSelf->position;
        // While the block has room, the window only moves forward past the bytes just written and
        // no memory is touched.
        if( room > 0u )
        {
            // The pending element is not considered: one that does not fit in the rest of the block fails.
            pSelf->pBuffer += oldPosition;
            pSelf->capacity = room;
            pSelf->position = 0u;
            return oldPosition;
        }
        if( pSelf->pCurrentBlock == nullptr )
        {
            // A flush that asks for nothing allocates nothing.
            if( wanted == 0u )
            {
                return 0u;
            }
            BlockWriteStreamBlock* pBlock = pSelf->allocateBlock( wanted );
            if( pBlock == nullptr )
            {
                pSelf->setError( ErrorId_OutOfMemory );
                return 0u;
            }
            pSelf->pFirstBlock = pBlock;
            pSelf->pCurrentBlock = pBlock;
            pSelf->pBuffer = pBlock->getData();
            pSelf->capacity = pBlock->dataSize;
            pSelf->position = 0u;
            return oldPosition;
        }
        BlockWriteStreamBlock* pOldBlock = pSelf->pCurrentBlock;
        if( wanted == 0u )
        {
            // A full block with wanted 0 gets an empty window at its end instead of a larger
            // block.
            pSelf->pBuffer = pOldBlock->getData() + pOldBlock->dataSize;
            pSelf->capacity = 0u;
            pSelf->position = 0u;
            return oldPosition;
        }
        const uint64_t used = pOldBlock->dataSize;
        // A full block holds exactly dataSize written bytes, so the new block needs used + wanted,
        // rounded. Example: granularity 4096, a full 4096-byte block and wanted 10 allocate 8192
        // and leave a 4096-byte window after the copy.
        BlockWriteStreamBlock* pBlock = used <= UINT64_MAX - wanted ? pSelf->allocateBlock( used + wanted ) : nullptr;
        if( pBlock == nullptr )
        {
            // On failure the old block and its content stay in place.
            pSelf->setError( ErrorId_OutOfMemory );
            return 0u;
        }
        memcpy( pBlock->getData(), pOldBlock->getData(), used );
        pSelf->pAllocator->free( pOldBlock, 0u );
        pSelf->pFirstBlock = pBlock;
        pSelf->pCurrentBlock = pBlock;
        pSelf->pBuffer = pBlock->getData() + used;
        pSelf->capacity = pBlock->dataSize - used;
        pSelf->position = 0u;
        return oldPosition;
    }

    StringArrayReadStream::StringArrayReadStream( const StringArray& strings, char separatorCharacter )
        : ReadStream{}
        , array( strings )
        , nextIndex( 0u )
        , separator( uint8_t( separatorCharacter ) )
        , nextIsString( true )
    {
        // The empty first window makes the first read call refill, which starts with the string at
        // index 0.
        ReadStream::open( ReadWindow{ nullptr, 0u, 0u }, &StringArrayReadStream::refill, nullptr,
                          "StringArrayReadStream" );
    }

    uint64_t StringArrayReadStream::refill( ReadStream* pStream )
    {
        StringArrayReadStream* pSelf = static_cast< StringArrayReadStream* >( pStream );
        if( pSelf->nextIsString )
        {
            if( pSelf->nextIndex >= pSelf->array.count )
            {
                pSelf->setError( ErrorId_EofReached );
                return 0u;
            }
            StringRange range;
            // Copying the leading bytes reads the StringRange from an element at any stride
            // without relying on its alignment.
            memcpy( &range,
                    static_cast< const uint8_t* >( pSelf->array.pData ) + pSelf->nextIndex * pSelf->array.stride,
                    sizeof( range ) );
            pSelf->nextIsString = false;
            // A null or empty string shows no window and falls through to the separator.
            if( range.pBegin != nullptr && range.pEnd > range.pBegin )
            {
                const uint64_t length = uint64_t( range.pEnd - range.pBegin );
                pSelf->showWindow( ReadWindow{ range.pBegin, length, 0u } );
                return length;
            }
            // An empty string has no bytes to deliver: its separator follows at once.
        }
        // The separator window points at the member byte, so it stays valid as long as the stream.
        // Example: strings "ab" and "" with ',' read as "ab", ",", "," and then EOF.
        pSelf->showWindow( ReadWindow{ &pSelf->separator, 1u, 0u } );
        // The index moves only after the separator, so each string, the last one included, is
        // followed by exactly one separator.
        pSelf->nextIndex += 1u;
        pSelf->nextIsString = true;
        return 1u;
    }

    CStringReadStream::CStringReadStream()
        : ReadStream{}
        , pText( nullptr )
        , deliveredOffset( 0u )
    {
    }

    void CStringReadStream::open( const char* pSourceText, const char* pStreamName )
    {
        // A zero-size first window makes the first read call refill.
        ReadStream::open( ReadWindow{ pSourceText, 0u, 0u }, &CStringReadStream::refill, nullptr, pStreamName );
        pText = pSourceText;
        deliveredOffset = 0u;
    }

    void CStringReadStream::close()
    {
        static_cast< ReadStream& >( *this ) = ReadStream{};
        pText = nullptr;
        deliveredOffset = 0u;
    }

    uint64_t CStringReadStream::refill( ReadStream* pStream )
    {
        constexpr uint64_t MaximumPiece = 4096u;
        CStringReadStream* pSelf = static_cast< CStringReadStream* >( pStream );
        // The terminator ends the stream and is never delivered; a null text reads as empty.
        if( pSelf->pText == nullptr || pSelf->pText[ pSelf->deliveredOffset ] == '\0' )
        {
            pSelf->setError( ErrorId_EofReached );
            return 0u;
        }
        const char* pPiece = pSelf->pText + pSelf->deliveredOffset;
        // strnlen stops at the limit, so long text comes in pieces: 10000 characters read as 4096,
        // 4096 and 1808, then EOF.
        const uint64_t length = strnlen( pPiece, MaximumPiece );
        // The third window field gets the offset of this piece within the text, which
        // deliveredOffset tracks.
        pSelf->showWindow( ReadWindow{ pPiece, length, pSelf->deliveredOffset } );
        pSelf->deliveredOffset += length;
        return length;
    }
}
