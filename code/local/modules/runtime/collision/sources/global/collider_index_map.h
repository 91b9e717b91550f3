#pragma once

// How many colliders each owner entity has in the pool: open addressing with linear probing, erased by backward
// shift so that no tombstones pile up while owners come and go for days.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    struct ColliderIndexMap
    {
        static constexpr uint32_t MinimumCapacity = 16u;

        uint32_t* pUseMask = nullptr;  // bit i of word i / 32: place i is used
        uint16_t* pKeys = nullptr;
        uint8_t* pValues = nullptr;
        uint32_t capacity = 0u;  // a power of two, 0 before the first sizing
        uint32_t count = 0u;
        MemoryAllocator* pAllocator = nullptr;

        // The home place of a key is hash & (capacity - 1).
        static uint32_t hash( uint16_t key );

        // Sizes the map for the count of keys (the smallest power of two that holds it, at least 16). False when the
        // storage could not be had.
        bool create( MemoryAllocator* pMemory, uint32_t keyCount );
        void destroy();

        // A new key gets the count 1, a known key's count grows by one. False when a needed rebuild could not
        // allocate: the owner is not counted then.
        bool add( uint16_t key );
        // The key's count drops by one; at 0 the key is erased. A key the map does not hold changes nothing.
        void remove( uint16_t key );
        // The place of the key, or capacity when the map does not hold it.
        uint32_t findPlace( uint16_t key ) const;
        // The key's count, 0 for a key the map does not hold.
        uint8_t getCount( uint16_t key ) const;

      private:
        bool isUsed( uint32_t place ) const { return ( pUseMask[ place >> 5u ] >> ( place & 31u ) & 1u ) != 0u; }
        void setUsed( uint32_t place, bool used );
        bool allocate( uint32_t newCapacity );
        void insertNew( uint16_t key, uint8_t value );
        void erasePlace( uint32_t place );
    };
}  // namespace quor
