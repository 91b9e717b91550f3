/*
 * Tests the lookup helpers for sorted arrays of unsigned keys, 8 to 64 bits wide, and for records
 * found by a leading key at a given stride, plus a stable sort of KeyedRecord16 records. Each
 * lookup returns a pointer to the matching element or record inside the caller's array, or nullptr
 * when the key is absent, so the tests compare addresses rather than values.
 */
#include "base/sources/global/sorted_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quor
{
    // Covers a hit at each end and in the middle, misses between values, below the first and above
    // the last, and a count of zero.
    TEST( SortedSearch, FindSortedUint32 )
    {
        const uint32_t values[] = { 1u, 3u, 5u, 7u };
        EXPECT_EQ( &values[ 2 ], findSortedUint32( values, 4u, 5u ) );
        EXPECT_EQ( &values[ 0 ], findSortedUint32( values, 4u, 1u ) );
        EXPECT_EQ( &values[ 3 ], findSortedUint32( values, 4u, 7u ) );
        EXPECT_EQ( nullptr, findSortedUint32( values, 4u, 4u ) );
        EXPECT_EQ( nullptr, findSortedUint32( values, 4u, 8u ) );
        EXPECT_EQ( nullptr, findSortedUint32( values, 4u, 0u ) );
        EXPECT_EQ( nullptr, findSortedUint32( values, 0u, 1u ) );
    }

    // The arrays are ascending only when read unsigned: a signed reading would place
    // 0x8000000000000000 before 1, so these hits prove the comparison is unsigned at every width.
    TEST( SortedSearch, KeysCompareUnsigned )
    {
        const uint64_t wide[] = { 1u, 0x7fffffffffffffffull, 0x8000000000000000ull, 0xffffffffffffffffull };
        EXPECT_EQ( &wide[ 2 ], findSortedUint64( wide, 4u, 0x8000000000000000ull ) );
        EXPECT_EQ( &wide[ 3 ], findSortedUint64( wide, 4u, 0xffffffffffffffffull ) );
        const uint16_t shorts[] = { 2u, 0x7fffu, 0x8000u, 0xffffu };
        EXPECT_EQ( &shorts[ 3 ], findSortedUint16( shorts, 4u, 0xffffu ) );
        EXPECT_EQ( nullptr, findSortedUint16( shorts, 4u, 3u ) );
        const uint8_t bytes[] = { 0u, 0x7fu, 0x80u, 0xffu };
        EXPECT_EQ( &bytes[ 2 ], findSortedUint8( bytes, 4u, 0x80u ) );
        EXPECT_EQ( nullptr, findSortedUint8( bytes, 4u, 0x81u ) );
    }

    TEST( SortedSearch, EveryElementOfLongArraysIsFound )
    {
        // A fixed seed makes every run search the same arrays.
        std::mt19937 generator( 7u );
        for( uint32_t count : { 1u, 2u, 3u, 17u, 256u, 1000u } )
        {
            std::vector< uint32_t > values( count );
            for( uint32_t& value : values )
            {
                value = generator() | 1u;  // odd: even probes miss
            }
            std::sort( values.begin(), values.end() );
            // Duplicates are removed so each value has exactly one address the lookup can return.
            values.erase( std::unique( values.begin(), values.end() ), values.end() );
            for( size_t i = 0; i < values.size(); ++i )
            {
                EXPECT_EQ( &values[ i ], findSortedUint32( values.data(), values.size(), values[ i ] ) );
                // value + 1 is even and therefore never stored; for 0xffffffff it wraps to 0,
                // which is even as well.
                EXPECT_EQ( nullptr, findSortedUint32( values.data(), values.size(), values[ i ] + 1u ) );
            }
        }
    }

    TEST( SortedSearch, RecordsByLeadingKeyOfEachWidth )
    {
        struct Record32
        {
            uint32_t key;
            uint32_t payload[ 3 ];
        };
        const Record32 records[] = { { 2u, { 20u } }, { 4u, { 40u } }, { 9u, { 90u } } };
        // The stride is sizeof( Record32 ), 16 bytes; the key is read from the start of each
        // record.
        EXPECT_EQ( &records[ 1 ], findSortedRecordByKey( records, 3u, sizeof( Record32 ), 4u ) );
        EXPECT_EQ( nullptr, findSortedRecordByKey( records, 3u, sizeof( Record32 ), 5u ) );

        struct Record64
        {
            uint64_t key;
            const char* pName;
        };
        const Record64 wide[] = { { 1u, "a" }, { 0x100000000ull, "b" } };
        EXPECT_EQ( &wide[ 1 ], findSortedRecordByKey64( wide, 2u, sizeof( Record64 ), 0x100000000ull ) );
        EXPECT_EQ( nullptr, findSortedRecordByKey64( wide, 2u, sizeof( Record64 ), 0u ) );

        // Odd strides: the keys are read wherever the records start.
        const uint8_t packed16[] = { 0x01, 0x00, 0xaa, 0x02, 0x01, 0xbb, 0xff, 0xff, 0xcc };
        // With a 3-byte stride the keys sit at offsets 0, 3 and 6 and are read little-endian:
        // 0x0001, 0x0102 from bytes 0x02 0x01, then 0xffff.
        EXPECT_EQ( &packed16[ 3 ], findSortedRecordByKey16( packed16, 3u, 3u, 0x0102u ) );
        EXPECT_EQ( &packed16[ 6 ], findSortedRecordByKey16( packed16, 3u, 3u, 0xffffu ) );
        const uint8_t packed8[] = { 3, 'x', 200, 'y' };
        // The keys are 3 and 200, at offsets 0 and 2.
        EXPECT_EQ( &packed8[ 2 ], findSortedRecordByKey8( packed8, 2u, 2u, 200u ) );
        EXPECT_EQ( nullptr, findSortedRecordByKey8( packed8, 2u, 2u, 4u ) );
    }

    TEST( SortedSearch, InsertionSortIsStable )
    {
        // Equal keys arrive in value order 1 before 4 and 0 before 2, and the expected order keeps
        // that; the ~0 key must sort last.
        KeyedRecord16 records[] = { { 5u, 0u }, { 1u, 1u }, { 5u, 2u }, { 0u, 3u }, { 1u, 4u }, { ~0ull, 5u } };
        sortRecordsByKey( records, 6u );
        const KeyedRecord16 expected[] = { { 0u, 3u }, { 1u, 1u }, { 1u, 4u }, { 5u, 0u }, { 5u, 2u }, { ~0ull, 5u } };
        for( int i = 0; i < 6; ++i )
        {
            EXPECT_EQ( expected[ i ].key, records[ i ].key ) << i;
            EXPECT_EQ( expected[ i ].value, records[ i ].value ) << i;
        }
        // A count of zero is only required to return; nothing is checked afterwards.
        sortRecordsByKey( records, 0u );
    }
}
