/*
 * Implements ColliderIndexMap, a map from a 16-bit owner id to an 8-bit count that uses open
 * addressing with linear probing over three parallel arrays: a use bitmask, keys and values. add
 * and remove keep the counts, and findPlace and getCount look them up. allocate rebuilds all three
 * arrays at a new power-of-two capacity by reinserting each used place. Removal frees a place by
 * backward shift, so a lookup can stop at the first unused place without needing tombstones.
 */
#include "collision/sources/global/collider_index_map.h"

#include "base/sources/global/memory_allocator.h"

#include <cstring>

namespace quor
{
    // Two xor-shift-multiply rounds mix the key's bits; each caller in this file masks the result
    // with capacity - 1.
    uint32_t ColliderIndexMap::hash( uint16_t key )
    {
        uint32_t v = key;
        v = ( ( v >> 16u ) ^ v ) * 0x45D9F3Bu;
        v = ( ( v >> 16u ) ^ v ) * 0x45D9F3Bu;
        return ( v >> 16u ) ^ v;
    }

    // On any failed allocation the new blocks are freed and the old arrays, capacity and count
    // stay as they were, so the map is unchanged.
    bool ColliderIndexMap::allocate( uint32_t newCapacity )
    {
        // Use bits are packed 32 to a word, so rounding up gives, for example, 2 words for a
        // capacity of 33 and 1 word for 16.
        const uint32_t words = ( newCapacity + 31u ) / 32u;
        uint32_t* pNewMask =
            static_cast< uint32_t* >( pAllocator->allocate( words * sizeof( uint32_t ), 4u, 0u, "UseMask" ) );
        uint16_t* pNewKeys =
            static_cast< uint16_t* >( pAllocator->allocate( newCapacity * sizeof( uint16_t ), 2u, 0u, "Keys" ) );
        uint8_t* pNewValues = static_cast< uint8_t* >( pAllocator->allocate( newCapacity, 1u, 0u, "Values" ) );
        if( pNewMask == nullptr || pNewKeys == nullptr || pNewValues == nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pNewMask );
            MemoryAllocator::freeIfSet( pAllocator, pNewKeys );
            MemoryAllocator::freeIfSet( pAllocator, pNewValues );
            return false;
        }
        // The mask must start clear, because insertNew treats any set bit as an occupied place.
        std::memset( pNewMask, 0, words * sizeof( uint32_t ) );
        uint32_t* pOldMask = pUseMask;
        uint16_t* pOldKeys = pKeys;
        uint8_t* pOldValues = pValues;
        const uint32_t oldCapacity = capacity;
        pUseMask = pNewMask;
        pKeys = pNewKeys;
        pValues = pNewValues;
        capacity = newCapacity;
        // count restarts at zero because insertNew counts each reinserted key again.
        count = 0u;
        // Keys are rehashed into the new capacity, since a key's home place depends on capacity -
        // 1.
        for( uint32_t place = 0u; place < oldCapacity; ++place )
        {
            if( ( pOldMask[ place >> 5u ] >> ( place & 31u ) & 1u ) != 0u )
            {
                insertNew( pOldKeys[ place ], pOldValues[ place ] );
            }
        }
        MemoryAllocator::freeIfSet( pAllocator, pOldMask );
        MemoryAllocator::freeIfSet( pAllocator, pOldKeys );
        MemoryAllocator::freeIfSet( pAllocator, pOldValues );
        return true;
    }

    bool ColliderIndexMap::create( MemoryAllocator* pMemory, uint32_t keyCount )
    {
        destroy();
        pAllocator = pMemory;
        if( pAllocator == nullptr )
        {
            return false;
        }
        // Doubling from 16 keeps capacity a power of two, which the masks in insertNew, findPlace
        // and erasePlace depend on; keyCount 20 gives 32 and keyCount 0 gives 16.
        uint32_t size = MinimumCapacity;
        while( size < keyCount )
        {
            size <<= 1u;
        }
        return allocate( size );
    }

    void ColliderIndexMap::destroy()
    {
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pUseMask );
            MemoryAllocator::freeIfSet( pAllocator, pKeys );
            MemoryAllocator::freeIfSet( pAllocator, pValues );
        }
        pUseMask = nullptr;
        pKeys = nullptr;
        pValues = nullptr;
        capacity = 0u;
        count = 0u;
    }

    void ColliderIndexMap::setUsed( uint32_t place, bool used )
    {
        const uint32_t bit = 1u << ( place & 31u );
        pUseMask[ place >> 5u ] = used ? ( pUseMask[ place >> 5u ] | bit ) : ( pUseMask[ place >> 5u ] & ~bit );
    }

    void ColliderIndexMap::insertNew( uint16_t key, uint8_t value )
    {
        // Linear probing goes forward from the home place and wraps through the mask until it
        // reaches an unused place.
        uint32_t place = hash( key ) & ( capacity - 1u );
        while( isUsed( place ) )
        {
            place = ( place + 1u ) & ( capacity - 1u );
        }
        setUsed( place, true );
        pKeys[ place ] = key;
        pValues[ place ] = value;
        ++count;
    }

    uint32_t ColliderIndexMap::findPlace( uint16_t key ) const
    {
        // A map that was never sized has no arrays to read, and 0 equals capacity here, so the
        // result still means that the map does not hold the key.
        if( capacity == 0u )
        {
            return 0u;
        }
        uint32_t place = hash( key ) & ( capacity - 1u );
        // The search stops at the first unused place, because backward-shift erasure leaves no
        // gaps inside a probe run; probes bounds the search to one full cycle of the table.
        for( uint32_t probes = 0u; probes < capacity && isUsed( place ); ++probes )
        {
            if( pKeys[ place ] == key )
            {
                return place;
            }
            place = ( place + 1u ) & ( capacity - 1u );
        }
        return capacity;
    }

    uint8_t ColliderIndexMap::getCount( uint16_t key ) const
    {
        const uint32_t place = findPlace( key );
        return place < capacity ? pValues[ place ] : 0u;
    }

    bool ColliderIndexMap::add( uint16_t key )
    {
        if( capacity == 0u )
        {
            return false;
        }
        const uint32_t place = findPlace( key );
        if( place < capacity )
        {
            ++pValues[ place ];
            return true;
        }
        // Growth happens before the insertion once the map is half full; with capacity 16 and
        // count 8, the table grows to 32 before the ninth key goes in.
        if( count * 2u >= capacity && !allocate( capacity * 2u ) )
        {
            return false;
        }
        insertNew( key, 1u );
        return true;
    }

    void ColliderIndexMap::remove( uint16_t key )
    {
        const uint32_t place = findPlace( key );
        // Order does not matter here, because findPlace already returns 0, which equals capacity,
        // when capacity is 0.
        if( capacity == 0u || place >= capacity )
        {
            return;
        }
        if( --pValues[ place ] == 0u )
        {
            erasePlace( place );
        }
    }

    void ColliderIndexMap::erasePlace( uint32_t place )
    {
        // Backward shift: every key after the hole that would no longer be found past it moves into the hole.
        const uint32_t mask = capacity - 1u;
        uint32_t i = place;
        uint32_t j = ( i + 1u ) & mask;
        while( isUsed( j ) )
        {
            const uint32_t k = hash( pKeys[ j ] ) & mask;
            // The key at j moves into the hole only if its home k does not lie cyclically in (i,
            // j]. With capacity 16, i=3 and j=4, a home of 4 stays where it is, while a home of 2
            // moves to 3. In the wrapped case i=15, j=0 and k=15, the key moves.
            if( ( j > i && ( k <= i || k > j ) ) || ( j < i && k > j && k <= i ) )
            {
                pKeys[ i ] = pKeys[ j ];
                pValues[ i ] = pValues[ j ];
                i = j;
            }
            j = ( j + 1u ) & mask;
        }
        // The last place emptied is either the original hole or the place whose key was moved out
        // of it.
        setUsed( i, false );
        --count;
    }
}  // namespace quor
