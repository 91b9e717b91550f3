/*
 * Two keyed containers over a MemoryAllocator. ByteKeyHashMapBase chains fixed-size pool entries
 * into power-of-two buckets picked by mixHash32 of a one-byte key. Its rehash builds the new
 * buckets and pool and moves every entry before freeing the old ones, so every failure leaves the
 * map as it was. NameHashTable probes open slots keyed by a name's CRC-64, and a zeroed occupancy
 * bitmap marks which slots hold data. For NameHashTable, create must succeed before insert or
 * lookup do anything.
 */
#include "base/sources/global/hash_map.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"

namespace quor
{
    namespace
    {
        constexpr uint64_t MinimumBucketCount = 8u;
        constexpr uint64_t EntriesPerBucket = 4u;

        // Smallest power of two not below value: 0 and 1 give 1, and 100 gives 128. Past 2^63 the
        // shift wraps to 0, which ends the loop and is returned, so callers treat 0 as too large.
        uint64_t roundUpToPowerOfTwo( uint64_t value )
        {
            uint64_t result = 1u;
            while( result < value && result != 0u )
            {
                result <<= 1u;
            }
            return result;
        }
    }

    uint64_t ByteKeyHashMapBase::getBucketIndex( uint8_t key, uint64_t bucketMask )
    {
        return uint64_t( mixHash32( key ) ) & bucketMask;
    }

    bool ByteKeyHashMapBase::rehash( MemoryAllocator* pMapAllocator, uint64_t capacity )
    {
        // The capacity bound keeps the capacity + 3 of the ceiling division below from wrapping.
        if( pMapAllocator == nullptr || capacity > UINT64_MAX - ( EntriesPerBucket - 1u ) )
        {
            return false;
        }
        // Four entries per bucket. Capacity 100 gives 25, then 32 buckets and a threshold of 128.
        // Capacity 10 gives 3, rounded up to 4 and raised to 8, so the threshold is 32.
        const uint64_t quarter = ( capacity + EntriesPerBucket - 1u ) / EntriesPerBucket;
        uint64_t newBucketCount = roundUpToPowerOfTwo( quarter );
        if( newBucketCount < MinimumBucketCount )
        {
            newBucketCount = MinimumBucketCount;
        }
        const uint64_t newThreshold = EntriesPerBucket * newBucketCount;
        // The threshold must fit its 32-bit field and must not be below entryCount, because the
        // storage holds only newThreshold entries. It also must not overflow when multiplied by
        // entrySize.
        if( newBucketCount == 0u || newThreshold > UINT32_MAX || newThreshold < entryCount ||
            newThreshold > UINT64_MAX / entrySize )
        {
            return false;
        }

        ByteKeyHashEntry** ppNewBuckets = static_cast< ByteKeyHashEntry** >(
            pMapAllocator->allocate( newBucketCount * sizeof( ByteKeyHashEntry* ), alignof( ByteKeyHashEntry* ),
                                     AllocationFlag_Zero, "HashMapEntries" ) );
        if( ppNewBuckets == nullptr )
        {
            return false;
        }
        const uint64_t storageSize = newThreshold * entrySize;
        // The alignment is at least 8 so the link pointers at the start of each entry are aligned.
        void* pNewStorage =
            pMapAllocator->allocate( storageSize, entryAlignment > 8u ? entryAlignment : 8u, 0u, "HashMapEntryPool" );
        if( pNewStorage == nullptr )
        {
            pMapAllocator->free( ppNewBuckets, 0u );
            return false;
        }
        BasePoolAllocator newPool;
        newPool.create( MemoryRange{ pNewStorage, storageSize }, entrySize );

        const uint64_t newMask = newBucketCount - 1u;
        // The old buckets stay valid until they are freed below. Each entry is copied whole, links
        // and value, then relinked at the head of its bucket under the new mask. entryCount does
        // not change.
        for( uint64_t bucket = 0u; bucket < bucketCount; ++bucket )
        {
            for( ByteKeyHashEntry* pEntry = ppBuckets[ bucket ]; pEntry != nullptr; pEntry = pEntry->pNextInBucket )
            {
                ByteKeyHashEntry* pMoved = static_cast< ByteKeyHashEntry* >( newPool.allocate() );
                memcpy( static_cast< void* >( pMoved ), pEntry, entrySize );
                ByteKeyHashEntry** ppHead = &ppNewBuckets[ getBucketIndex( pMoved->key, newMask ) ];
                pMoved->pPreviousInBucket = nullptr;
                pMoved->pNextInBucket = *ppHead;
                if( *ppHead != nullptr )
                {
                    ( *ppHead )->pPreviousInBucket = pMoved;
                }
                *ppHead = pMoved;
            }
        }

        // The first rehash has no old storage. Old storage is freed with the allocator that made
        // it, before the new allocator is recorded.
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, ppBuckets );
            MemoryAllocator::freeIfSet( pAllocator, entryPool.pBuffer );
        }
        pAllocator = pMapAllocator;
        entryPool = newPool;
        ppBuckets = ppNewBuckets;
        bucketCount = newBucketCount;
        threshold = uint32_t( newThreshold );
        mask = newMask;
        return true;
    }

    // entrySize and entryAlignment survive, so a typed map can rehash again after clear.
    void ByteKeyHashMapBase::clear()
    {
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, ppBuckets );
            MemoryAllocator::freeIfSet( pAllocator, entryPool.pBuffer );
        }
        pAllocator = nullptr;
        entryPool = BasePoolAllocator{};
        ppBuckets = nullptr;
        bucketCount = 0u;
        threshold = 0u;
        entryCount = 0u;
        mask = 0u;
    }

    ByteKeyHashEntry* ByteKeyHashMapBase::findEntry( uint8_t key ) const
    {
        if( ppBuckets == nullptr )
        {
            return nullptr;
        }
        for( ByteKeyHashEntry* pEntry = ppBuckets[ getBucketIndex( key, mask ) ]; pEntry != nullptr;
             pEntry = pEntry->pNextInBucket )
        {
            if( pEntry->key == key )
            {
                return pEntry;
            }
        }
        return nullptr;
    }

    // Only the key and links are set; the caller writes the value. Duplicate keys are not checked.
    // At threshold entries the map is full until rehashed.
    ByteKeyHashEntry* ByteKeyHashMapBase::insertEntry( uint8_t key )
    {
        if( ppBuckets == nullptr || entryCount >= threshold )
        {
            return nullptr;
        }
        ByteKeyHashEntry* pEntry = static_cast< ByteKeyHashEntry* >( entryPool.allocate() );
        if( pEntry == nullptr )
        {
            return nullptr;
        }
        ByteKeyHashEntry** ppHead = &ppBuckets[ getBucketIndex( key, mask ) ];
        pEntry->key = key;
        pEntry->pPreviousInBucket = nullptr;
        pEntry->pNextInBucket = *ppHead;
        if( *ppHead != nullptr )
        {
            ( *ppHead )->pPreviousInBucket = pEntry;
        }
        *ppHead = pEntry;
        ++entryCount;
        return pEntry;
    }

    void ByteKeyHashMapBase::removeEntry( ByteKeyHashEntry* pEntry )
    {
        // A null previous link marks the bucket head, so the bucket slot, found again from the
        // key, takes the successor.
        if( pEntry->pPreviousInBucket != nullptr )
        {
            pEntry->pPreviousInBucket->pNextInBucket = pEntry->pNextInBucket;
        }
        else
        {
            ppBuckets[ getBucketIndex( pEntry->key, mask ) ] = pEntry->pNextInBucket;
        }
        if( pEntry->pNextInBucket != nullptr )
        {
            pEntry->pNextInBucket->pPreviousInBucket = pEntry->pPreviousInBucket;
        }
        entryPool.free( pEntry );
        --entryCount;
    }

    // Any earlier table is destroyed first, so a failed create leaves an empty table. A slotCount
    // of 0 becomes 1 slot.
    bool NameHashTable::create( MemoryAllocator* pTableAllocator, uint64_t slotCount, const NameHashValue& fallback )
    {
        destroy();
        const uint64_t slots = roundUpToPowerOfTwo( slotCount != 0u ? slotCount : 1u );
        if( slots == 0u || slots > UINT64_MAX / sizeof( NameHashValue ) )
        {
            return false;
        }
        // One occupancy bit per slot, rounded up to whole words: 128 slots take 2 words. Only the
        // bitmap is zeroed; key and value slots are read only where their bit is set.
        const uint64_t occupancyWords = ( slots + 63u ) / 64u;
        uint64_t* pNewOccupancy = static_cast< uint64_t* >( pTableAllocator->allocate(
            occupancyWords * sizeof( uint64_t ), 8u, AllocationFlag_Zero, "NameHashTable" ) );
        uint64_t* pNewKeys = static_cast< uint64_t* >(
            pTableAllocator->allocate( slots * sizeof( uint64_t ), 8u, 0u, "NameHashTable" ) );
        NameHashValue* pNewValues = static_cast< NameHashValue* >(
            pTableAllocator->allocate( slots * sizeof( NameHashValue ), 8u, 0u, "NameHashTable" ) );
        if( pNewOccupancy == nullptr || pNewKeys == nullptr || pNewValues == nullptr )
        {
            MemoryAllocator::freeIfSet( pTableAllocator, pNewOccupancy );
            MemoryAllocator::freeIfSet( pTableAllocator, pNewKeys );
            MemoryAllocator::freeIfSet( pTableAllocator, pNewValues );
            return false;
        }
        pAllocator = pTableAllocator;
        capacity = slots;
        pOccupancy = pNewOccupancy;
        pInvertedKeys = pNewKeys;
        pValues = pNewValues;
        defaultValue = fallback;
        return true;
    }

    void NameHashTable::destroy()
    {
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pOccupancy );
            MemoryAllocator::freeIfSet( pAllocator, pInvertedKeys );
            MemoryAllocator::freeIfSet( pAllocator, pValues );
        }
        pAllocator = nullptr;
        capacity = 0u;
        count = 0u;
        pOccupancy = nullptr;
        pInvertedKeys = nullptr;
        pValues = nullptr;
    }

    // Needs a nonzero power-of-two capacity. The probe runs at most capacity steps, so a full
    // table without the key returns capacity instead of looping.
    uint64_t NameHashTable::findSlot( uint64_t key ) const
    {
        const uint64_t slotMask = capacity - 1u;
        uint64_t slot = uint64_t( mixHash32( uint32_t( key ) ) ) & slotMask;
        for( uint64_t probe = 0u; probe < capacity; ++probe )
        {
            const bool occupied = ( ( pOccupancy[ slot / 64u ] >> ( slot % 64u ) ) & 1u ) != 0u;
            // A free slot ends the search because insert always fills the first free slot on a
            // key's path.
            if( !occupied || pInvertedKeys[ slot ] == ~key )
            {
                return slot;
            }
            slot = ( slot + 1u ) & slotMask;
        }
        return capacity;
    }

    // Names are told apart only by their CRC-64: two names with the same CRC share one slot, and
    // the later insert replaces the value.
    bool NameHashTable::insert( const char* pName, const NameHashValue& value )
    {
        if( pName == nullptr || capacity == 0u )
        {
            return false;
        }
        const uint64_t key = computeStringCrc64( pName );
        const uint64_t slot = findSlot( key );
        if( slot == capacity )
        {
            return false;
        }
        uint64_t& occupancyWord = pOccupancy[ slot / 64u ];
        // A free slot takes the key and is counted. An occupied slot already holds this key, so
        // only its value changes.
        if( ( ( occupancyWord >> ( slot % 64u ) ) & 1u ) == 0u )
        {
            occupancyWord |= uint64_t( 1u ) << ( slot % 64u );
            pInvertedKeys[ slot ] = ~key;
            ++count;
        }
        pValues[ slot ] = value;
        return true;
    }

    const NameHashValue& NameHashTable::lookup( const char* pName ) const
    {
        if( pName == nullptr || capacity == 0u || count == 0u )
        {
            return defaultValue;
        }
        const uint64_t key = computeStringCrc64( pName );
        const uint64_t slot = findSlot( key );
        // slot == capacity means the table is full without the key. A free slot means the key was
        // never inserted.
        if( slot == capacity || ( ( pOccupancy[ slot / 64u ] >> ( slot % 64u ) ) & 1u ) == 0u )
        {
            return defaultValue;
        }
        return pValues[ slot ];
    }
}
