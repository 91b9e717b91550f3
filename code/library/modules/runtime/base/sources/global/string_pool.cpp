/*
 * Interns text: the first intern of a key stores one copy in chunk memory, and later interns with
 * the same key return that entry. StringPoolIndex is an open-addressing table from 64-bit keys to
 * entries, with a bit mask of used slots, kept at most half full by rebuilding at double size.
 * internText goes computePoolKey, index.insert, then takeBytes, which bump-allocates from a linked
 * list of chunks. create must come first; destroy or another create frees all chunks, ending every
 * earlier entry but emptyEntry.
 */
#include "base/sources/global/string_pool.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/hash_map.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <cstring>
#include <utility>

namespace quor
{
    namespace
    {
        // Text of emptyEntry, returned whenever an intern yields nothing; being static it outlives
        // the chunks.
        const char s_emptyText[ 1 ] = { '\0' };

        constexpr uint64_t MinimumIndexCapacity = 16u;
        constexpr uint32_t IndexAllocationFlags = AllocationFlag_NoOutOfMemoryReport | AllocationFlag_Zero;
        // Chunk data size per expected entry: 100 expected entries give chunks of 3200 data bytes.
        constexpr uint64_t BytesPerExpectedEntry = 32u;
        constexpr uint64_t MinimumTake = 4u;

        // The one place where the pool hashes bytes.
        uint64_t continuePoolKey( uint64_t previous, const char* pBytes, uint64_t size )
        {
            return continueCrc64( previous, pBytes, size );
        }

        // Entries are matched by this key alone. Case-insensitive keys hash the lowercase text, so
        // internIgnoreCase of "ABC" and intern of "abc" reach the same key and so the same entry.
        uint64_t computePoolKey( StringRange range, bool ignoreCase )
        {
            const uint64_t length = range.getLength();
            if( !ignoreCase )
            {
                return continuePoolKey( 0u, range.pBegin, length );
            }
            // Folded in pieces, so that keying never needs more than a small buffer.
            char piece[ 64 ];
            uint64_t key = 0u;
            for( uint64_t offset = 0u; offset < length; )
            {
                // Pieces of at most 64 bytes: a 150-byte text is keyed as 64, 64 and 22, each
                // chained onto the key so far.
                const uint64_t count = length - offset < sizeof( piece ) ? length - offset : sizeof( piece );
                for( uint64_t index = 0u; index < count; ++index )
                {
                    piece[ index ] = toLowerCase( range.pBegin[ offset + index ] );
                }
                key = continuePoolKey( key, piece, count );
                offset += count;
            }
            return key;
        }

        uint64_t getSlotOfKey( uint64_t key, uint64_t capacity )
        {
            // Only the low 32 bits of the key pick the slot; the mask works because every capacity
            // is a power of two.
            return mixHash32( uint32_t( key ) ) & ( capacity - 1u );
        }

        uint64_t getIndexCapacity( uint64_t count )
        {
            uint64_t capacity = MinimumIndexCapacity;
            // Smallest power of two at or above count, at least 16: 100 gives 128, 0 gives 16. The
            // doubling stops at 2^63 so it cannot wrap to zero.
            while( capacity < count && capacity <= UINT64_MAX / 2u )
            {
                capacity *= 2u;
            }
            return capacity;
        }
    }

    StringPoolIndex::StringPoolIndex()
        : pAllocator( nullptr )
        , pUseMask( nullptr )
        , maskWordCount( 0u )
        , pKeys( nullptr )
        , capacity( 0u )
        , pValues( nullptr )
        , valueCount( 0u )
        , count( 0u )
    {
    }

    StringPoolIndex::~StringPoolIndex()
    {
        release();
    }

    bool StringPoolIndex::create( uint64_t expectedCount )
    {
        const uint64_t newCapacity = getIndexCapacity( expectedCount );
        // An index that already has arrays is rebuilt: each used slot's key and entry go into a
        // fresh index of the new capacity, and only when all fit are the arrays exchanged. A
        // failure leaves this index as it was, the partial copy freed by rebuilt's destructor.
        if( pUseMask != nullptr )
        {
            StringPoolIndex rebuilt;
            rebuilt.pAllocator = pAllocator;
            if( !rebuilt.create( newCapacity ) )
            {
                return false;
            }
            for( uint64_t slot = 0u; slot < capacity; ++slot )
            {
                if( !isSlotUsed( slot ) )
                {
                    continue;
                }
                const StringPoolInsertResult result = rebuilt.insert( pKeys[ slot ] );
                if( result.pValue == nullptr )
                {
                    return false;
                }
                *result.pValue = pValues[ slot ];
            }
            // The old arrays go with the rebuilt record's destructor.
            std::swap( pUseMask, rebuilt.pUseMask );
            std::swap( maskWordCount, rebuilt.maskWordCount );
            std::swap( pKeys, rebuilt.pKeys );
            std::swap( capacity, rebuilt.capacity );
            std::swap( pValues, rebuilt.pValues );
            std::swap( valueCount, rebuilt.valueCount );
            std::swap( count, rebuilt.count );
            return true;
        }

        if( pAllocator == nullptr )
        {
            return false;
        }
        // One use bit per slot, 32 slots to a word: capacity 128 needs 4 words.
        const uint64_t wordCount = ( newCapacity + 31u ) / 32u;
        auto allocateArray = [ this ]( uint64_t size, uint64_t alignment, const char* pName ) {
            return pAllocator->allocate( size, alignment, IndexAllocationFlags, pName );
        };
        uint32_t* pMask = static_cast< uint32_t* >( allocateArray( wordCount * sizeof( uint32_t ), 4u, "UseMask" ) );
        // Each array is requested only when the one before it succeeded; on failure those obtained
        // are freed and the index is left unchanged.
        uint64_t* pKeyArray = pMask != nullptr ? static_cast< uint64_t* >(
                                                     allocateArray( newCapacity * sizeof( uint64_t ), 8u, "Keys" ) )
                                               : nullptr;
        StringPoolEntry* pValueArray =
            pKeyArray != nullptr ? static_cast< StringPoolEntry* >(
                                       allocateArray( newCapacity * sizeof( StringPoolEntry ), 8u, "Values" ) )
                                 : nullptr;
        if( pValueArray == nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pKeyArray );
            MemoryAllocator::freeIfSet( pAllocator, pMask );
            return false;
        }
        // Only the mask is cleared: keys and values of an unused slot are never read, since every
        // lookup checks the use bit first.
        memset( pMask, 0, wordCount * sizeof( uint32_t ) );
        pUseMask = pMask;
        maskWordCount = wordCount;
        pKeys = pKeyArray;
        capacity = newCapacity;
        pValues = pValueArray;
        valueCount = newCapacity;
        count = 0u;
        return true;
    }

    StringPoolInsertResult StringPoolIndex::insert( uint64_t key )
    {
        // Growing at half full keeps a free slot for the probe loop below to end on. A default
        // index (capacity 0) takes this path on its first insert and gets 16 slots, provided
        // pAllocator is set.
        if( count * 2u >= capacity && !create( capacity * 2u ) )
        {
            return StringPoolInsertResult{ nullptr, false };
        }
        uint64_t slot = getSlotOfKey( key, capacity );
        // Linear probing with wraparound; an equal key returns the existing entry with inserted
        // false.
        while( isSlotUsed( slot ) )
        {
            if( pKeys[ slot ] == key )
            {
                return StringPoolInsertResult{ &pValues[ slot ], false };
            }
            slot = slot + 1u == capacity ? 0u : slot + 1u;
        }
        pUseMask[ slot / 32u ] |= 1u << ( slot % 32u );
        pKeys[ slot ] = key;
        // A new slot starts with a null text, which internText reads as not yet filled.
        pValues[ slot ] = StringPoolEntry{ nullptr, 0u, nullptr };
        count += 1u;
        return StringPoolInsertResult{ &pValues[ slot ], true };
    }

    void StringPoolIndex::release()
    {
        // Without an allocator nothing is freed; the allocator is cleared too, so the next create
        // needs one set again.
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pUseMask );
            MemoryAllocator::freeIfSet( pAllocator, pKeys );
            MemoryAllocator::freeIfSet( pAllocator, pValues );
        }
        pAllocator = nullptr;
        pUseMask = nullptr;
        maskWordCount = 0u;
        pKeys = nullptr;
        capacity = 0u;
        pValues = nullptr;
        valueCount = 0u;
        count = 0u;
    }

    StringPool::StringPool()
        : emptyEntry{ s_emptyText, 0u, this }
        , pAllocator( nullptr )
        , pFirstChunk( nullptr )
        , pCurrentChunk( nullptr )
        , pCurrentData( nullptr )
        , currentDataSize( 0u )
        , pCurrentPosition( nullptr )
        , totalBytes( 0u )
        , usedBytes( 0u )
        , chunkDataSize( 0u )
        , chunkAlignment( 0u )
        , chunkHeaderSize( 0u )
    {
    }

    StringPool::~StringPool()
    {
        destroy();
        index.release();
    }

    bool StringPool::create( MemoryAllocator* pPoolAllocator, uint64_t expectedEntryCount )
    {
        // Entries of an earlier use point into the chunks that go now, so the index starts over as well.
        releaseChunks();
        index.release();
        pAllocator = pPoolAllocator;
        // 0 expected entries give chunks sized to each single take.
        chunkDataSize = expectedEntryCount * BytesPerExpectedEntry;
        chunkAlignment = 16u;
        chunkHeaderSize = sizeof( StringPoolChunk );
        totalBytes = 0u;
        usedBytes = 0u;
        index.pAllocator = pPoolAllocator;
        if( !index.create( expectedEntryCount ) )
        {
            destroy();
            return false;
        }
        emptyEntry = StringPoolEntry{ s_emptyText, 0u, this };
        return true;
    }

    StringPoolEntry StringPool::intern( StringRange range )
    {
        return internText( range, false );
    }

    StringPoolEntry StringPool::internString( const char* pText )
    {
        return internText( makeStringRange( pText ), false );
    }

    StringPoolEntry StringPool::internIgnoreCase( StringRange range )
    {
        return internText( range, true );
    }

    StringPoolEntry StringPool::internText( StringRange range, bool ignoreCase )
    {
        const uint64_t length = range.pBegin != nullptr && range.pEnd > range.pBegin ? range.getLength() : 0u;
        // An entry records its length in 32 bits.
        if( length == 0u || length >= UINT32_MAX )
        {
            return emptyEntry;
        }
        const StringPoolInsertResult slot = index.insert( computePoolKey( range, ignoreCase ) );
        if( slot.pValue == nullptr )
        {
            return emptyEntry;
        }
        // A slot whose text is missing was inserted by an intern that then ran out of memory: fill it now.
        if( slot.pValue->pText != nullptr )
        {
            return *slot.pValue;
        }
        // length + 1 bytes hold the text and its NUL.
        char* pCopy = takeBytes( length + 1u );
        if( pCopy == nullptr )
        {
            return emptyEntry;
        }
        // A case-insensitive entry stores the lowercase text, whatever case the first caller used.
        if( ignoreCase )
        {
            copyLowerCaseRange( pCopy, length + 1u, range );
        }
        else
        {
            memcpy( pCopy, range.pBegin, length );
            pCopy[ length ] = '\0';
        }
        *slot.pValue = StringPoolEntry{ pCopy, uint32_t( length ), this };
        return *slot.pValue;
    }

    char* StringPool::takeBytes( uint64_t need )
    {
        // Each take is at least 4 bytes. Example: need 6 with 4 bytes left in the chunk starts a
        // new chunk, and those 4 bytes stay unused.
        const uint64_t take = need > MinimumTake ? need : MinimumTake;
        const uint64_t used = pCurrentChunk != nullptr ? uint64_t( pCurrentPosition - pCurrentData ) : 0u;
        if( pCurrentChunk == nullptr || currentDataSize - used < take )
        {
            // At least take bytes, so that the position never passes the chunk's end.
            const uint64_t dataSize = chunkDataSize > take ? chunkDataSize : take;
            if( pAllocator == nullptr || dataSize > UINT64_MAX - chunkHeaderSize )
            {
                return nullptr;
            }
            void* pMemory = pAllocator->allocate( chunkHeaderSize + dataSize, 16u, 0u, nullptr );
            if( pMemory == nullptr )
            {
                return nullptr;
            }
            // The chunk header sits at the start of the block and its data follows right behind
            // it.
            StringPoolChunk* pChunk = new( pMemory ) StringPoolChunk{ nullptr, dataSize };
            // Chunks are linked in allocation order, which lets releaseChunks walk them from
            // pFirstChunk.
            if( pCurrentChunk != nullptr )
            {
                pCurrentChunk->pNext = pChunk;
            }
            else
            {
                pFirstChunk = pChunk;
            }
            totalBytes += chunkHeaderSize + dataSize;
            pCurrentChunk = pChunk;
            pCurrentData = reinterpret_cast< char* >( pChunk + 1 );
            currentDataSize = dataSize;
            pCurrentPosition = pCurrentData;
        }
        char* pResult = pCurrentPosition;
        pCurrentPosition += take;
        // usedBytes counts what was asked for, totalBytes what was allocated, headers included; a
        // one-character text adds 2 here though 4 are taken.
        usedBytes += need;
        return pResult;
    }

    void StringPool::releaseChunks()
    {
        StringPoolChunk* pChunk = pFirstChunk;
        while( pChunk != nullptr )
        {
            StringPoolChunk* pNext = pChunk->pNext;
            pAllocator->free( pChunk, 0u );
            pChunk = pNext;
        }
        pFirstChunk = nullptr;
        pCurrentChunk = nullptr;
        pCurrentData = nullptr;
        currentDataSize = 0u;
        pCurrentPosition = nullptr;
    }

    void StringPool::destroy()
    {
        if( usedBytes != 0u )
        {
            const char* pNoName = nullptr;
            traceVerbose( "StringPool '%s' used %,d Bytes of memory (%,d entries)\n", pNoName, usedBytes,
                          index.count );
        }
        // After this every earlier entry but emptyEntry points into freed memory; create can start
        // the pool again.
        releaseChunks();
        totalBytes = 0u;
        usedBytes = 0u;
        index.release();
    }
}
