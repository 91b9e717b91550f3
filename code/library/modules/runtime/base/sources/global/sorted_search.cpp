/*
 * Binary searches over ascending arrays of unsigned values, or of fixed-stride records that begin
 * with their key, all go through one templated halving loop. That loop reads each probed key with
 * memcpy, so records need no particular alignment. The typed wrappers only fix the key width and
 * the stride. sortRecordsByKey is a stable insertion sort; its ascending KeyedRecord16 arrays can
 * then be searched with findSortedRecordByKey64 at stride 16.
 */
#include "base/sources/global/sorted_search.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The one halving loop behind every search: keys compare unsigned.
        template< typename Key >
        const void* findSorted( const void* pElements, uint64_t count, uint64_t stride, Key key )
        {
            const uint8_t* pBytes = static_cast< const uint8_t* >( pElements );
            uint64_t low = 0u;
            // high is exclusive, so the live range is [low, high); a count of 0 skips the loop and
            // answers null.
            uint64_t high = count;
            while( low < high )
            {
                // Written as low plus half the span so that large indices cannot overflow, as low
                // + high could. Example: values {2,4,6,8,10} and key 8. Middle 2 holds 6, so low
                // becomes 3. Middle 4 holds 10, so high becomes 4. Middle 3 holds 8, the match.
                const uint64_t middle = low + ( high - low ) / 2u;
                const uint8_t* pElement = pBytes + middle * stride;
                Key elementKey;
                // The first sizeof( Key ) bytes of the element are its key, and they may sit at
                // any byte offset because stride need not be a multiple of the key size.
                memcpy( &elementKey, pElement, sizeof( Key ) );
                if( elementKey == key )
                {
                    return pElement;
                }
                if( key < elementKey )
                {
                    high = middle;
                }
                else
                {
                    // middle was already compared, so both halves exclude it; this guarantees the
                    // range shrinks on every pass.
                    low = middle + 1u;
                }
            }
            return nullptr;
        }
    }

    const uint64_t* findSortedUint64( const uint64_t* pValues, uint64_t count, uint64_t key )
    {
        return static_cast< const uint64_t* >( findSorted( pValues, count, sizeof( uint64_t ), key ) );
    }

    const uint32_t* findSortedUint32( const uint32_t* pValues, uint64_t count, uint32_t key )
    {
        return static_cast< const uint32_t* >( findSorted( pValues, count, sizeof( uint32_t ), key ) );
    }

    const uint16_t* findSortedUint16( const uint16_t* pValues, uint64_t count, uint16_t key )
    {
        return static_cast< const uint16_t* >( findSorted( pValues, count, sizeof( uint16_t ), key ) );
    }

    const uint8_t* findSortedUint8( const uint8_t* pValues, uint64_t count, uint8_t key )
    {
        return static_cast< const uint8_t* >( findSorted( pValues, count, sizeof( uint8_t ), key ) );
    }

    const void* findSortedRecordByKey( const void* pRecords, uint64_t count, uint64_t stride, uint32_t key )
    {
        return findSorted( pRecords, count, stride, key );
    }

    const void* findSortedRecordByKey64( const void* pRecords, uint64_t count, uint64_t stride, uint64_t key )
    {
        return findSorted( pRecords, count, stride, key );
    }

    const void* findSortedRecordByKey16( const void* pRecords, uint64_t count, uint64_t stride, uint16_t key )
    {
        return findSorted( pRecords, count, stride, key );
    }

    const void* findSortedRecordByKey8( const void* pRecords, uint64_t count, uint64_t stride, uint8_t key )
    {
        return findSorted( pRecords, count, stride, key );
    }

    void sortRecordsByKey( KeyedRecord16* pRecords, uint64_t count )
    {
        for( uint64_t i = 1u; i < count; ++i )
        {
            const KeyedRecord16 record = pRecords[ i ];
            uint64_t j = i;
            // The strict greater-than stops at an equal key, so a record never moves ahead of an
            // earlier one with the same key, which keeps the sort stable. Descending input costs
            // quadratic moves.
            while( j > 0u && pRecords[ j - 1u ].key > record.key )
            {
                pRecords[ j ] = pRecords[ j - 1u ];
                --j;
            }
            pRecords[ j ] = record;
        }
    }
}
