#pragma once

#include "base/sources/global/pool_allocator.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quor
{
    class MemoryAllocator;

    // Integer mixing hash of a 32-bit key.
    constexpr uint32_t mixHash32( uint32_t x )
    {
        x ^= x >> 16;
        x *= 0x45d9f3bu;
        x ^= x >> 16;
        x *= 0x45d9f3bu;
        x ^= x >> 16;
        return x;
    }

    // The links every entry of a ByteKeyHashMap begins with; the value follows.
    struct ByteKeyHashEntry
    {
        uint8_t key;
        ByteKeyHashEntry* pNextInBucket;
        ByteKeyHashEntry* pPreviousInBucket;
    };

    // Hash map with separate chaining keyed by one byte. It holds up to threshold (4 x bucket count) entries and
    // never grows by itself: the owner calls rehash with a larger capacity when insert refuses.
    struct ByteKeyHashMapBase
    {
        MemoryAllocator* pAllocator = nullptr;
        BasePoolAllocator entryPool;  // threshold entries of entrySize bytes
        ByteKeyHashEntry** ppBuckets = nullptr;
        uint64_t bucketCount = 0u;  // a power of two, at least 8
        uint32_t threshold = 0u;    // 4 x bucketCount
        uint64_t entryCount = 0u;
        uint64_t mask = 0u;  // bucketCount - 1
        uint64_t entrySize = 0u;
        uint64_t entryAlignment = 0u;

        ByteKeyHashMapBase() = default;
        // The entries link to each other: a copy would share them.
        ByteKeyHashMapBase( const ByteKeyHashMapBase& ) = delete;
        ByteKeyHashMapBase& operator=( const ByteKeyHashMapBase& ) = delete;

        // Bucket count: the smallest power of two of at least ceil(capacity / 4), and at least 8. Every entry moves
        // to new storage and the head of its new bucket (pointers to values do not survive). False, with the map
        // unchanged, when an allocation fails.
        bool rehash( MemoryAllocator* pMapAllocator, uint64_t capacity );
        // Gives back every entry, frees the entry storage and the buckets, and detaches the allocator.
        void clear();

        static uint64_t getBucketIndex( uint8_t key, uint64_t bucketMask );
        ByteKeyHashEntry* findEntry( uint8_t key ) const;
        // A new entry at the head of its bucket; null when the map is full or has no buckets.
        ByteKeyHashEntry* insertEntry( uint8_t key );
        void removeEntry( ByteKeyHashEntry* pEntry );
    };

    template< typename Value >
    struct ByteKeyHashMap : ByteKeyHashMapBase
    {
        static_assert( std::is_trivially_copyable_v< Value > );

        struct Entry : ByteKeyHashEntry
        {
            Value value;
        };

        ByteKeyHashMap()
        {
            entrySize = sizeof( Entry );
            entryAlignment = alignof( Entry );
        }

        // Several entries may share a key; find answers the one inserted last.
        Value* insert( uint8_t key, const Value& value )
        {
            Entry* pEntry = static_cast< Entry* >( insertEntry( key ) );
            if( pEntry == nullptr )
            {
                return nullptr;
            }
            memcpy( &pEntry->value, &value, sizeof( Value ) );
            return &pEntry->value;
        }

        Value* find( uint8_t key ) const
        {
            Entry* pEntry = static_cast< Entry* >( findEntry( key ) );
            return pEntry != nullptr ? &pEntry->value : nullptr;
        }

        bool remove( uint8_t key )
        {
            ByteKeyHashEntry* pEntry = findEntry( key );
            if( pEntry == nullptr )
            {
                return false;
            }
            removeEntry( pEntry );
            return true;
        }
    };

    // What a NameHashTable answers for a name: three words of the owner's choice.
    struct NameHashValue
    {
        uint64_t words[ 3 ];
    };

    // Open-addressing table keyed by the CRC-64 of a name: a power-of-two capacity, one occupancy bit per slot, keys
    // stored inverted, linear probing with wrap-around from the slot of the mixed low 32 bits of the key.
    struct NameHashTable
    {
        MemoryAllocator* pAllocator = nullptr;
        uint64_t capacity = 0u;
        uint64_t count = 0u;
        uint64_t* pOccupancy = nullptr;  // bit i of word i / 64
        uint64_t* pInvertedKeys = nullptr;
        NameHashValue* pValues = nullptr;
        NameHashValue defaultValue = {};

        NameHashTable() = default;
        NameHashTable( const NameHashTable& ) = delete;
        NameHashTable& operator=( const NameHashTable& ) = delete;

        // The capacity is rounded up to a power of two (at least 1).
        bool create( MemoryAllocator* pTableAllocator, uint64_t slotCount, const NameHashValue& fallback );
        void destroy();
        // Adds or replaces; false when the table is full or the name is null.
        bool insert( const char* pName, const NameHashValue& value );
        // The default value for a null name, an empty table or a missing key.
        const NameHashValue& lookup( const char* pName ) const;

      private:
        // The slot of the key, or of the first free slot on its probe path (capacity when neither exists).
        uint64_t findSlot( uint64_t key ) const;
    };
}
