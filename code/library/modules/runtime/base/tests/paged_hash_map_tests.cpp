/*
 * Tests a hash map that chains entries into power-of-two buckets and a growable text buffer. Both
 * allocate through a recording test allocator that logs each request's name and alignment and can
 * be made to fail. The map must be constructed, then given buckets with resize, before
 * findOrInsert returns entries; clear releases what it took.
 */
#include "base/sources/global/hash_map.h"
#include "base/sources/global/paged_hash_map.h"
#include "base/sources/global/text_buffer.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace quor
{
    TEST( HashMap, KeysLandInTheBucketOfTheirMixingHash )
    {
        test::RecordingAllocator allocator;
        HashMap map;
        map.construct( 16u );
        // 64 entries at four per bucket give 16 buckets, so the mask is 15.
        ASSERT_TRUE( map.resize( &allocator, 64u ) );
        const uint32_t keys[] = { 0u, 1u, 2u, 0x12345678u, 0xffffffffu };
        for( uint32_t key : keys )
        {
            const HashMapEntry* pEntry = map.findOrInsert( key ).pEntry;
            ASSERT_NE( nullptr, pEntry );
            // A new entry goes to the head of its bucket.
            EXPECT_EQ( pEntry, map.ppBuckets[ mixHash32( key ) & map.mask ] ) << key;
        }
        map.clear();
    }

    TEST( HashMap, SizesBucketsOnePerFourEntriesAndAtLeastEight )
    {
        test::RecordingAllocator allocator;
        HashMap map;
        map.construct( 16u );
        struct Case
        {
            uint64_t entries;
            uint64_t buckets;
        };
        // Buckets are the entry count over four, rounded up to a power of two and never below
        // eight. 33 needs 9 and gets 16, 4097 needs 1025 and gets 2048, and 0 to 32 stay at 8.
        const Case cases[] = { { 0u, 8u }, { 1u, 8u }, { 32u, 8u }, { 33u, 16u }, { 4096u, 1024u }, { 4097u, 2048u } };
        for( const Case& c : cases )
        {
            ASSERT_TRUE( map.resize( &allocator, c.entries ) );
            EXPECT_EQ( c.buckets, map.bucketCount ) << c.entries;
            EXPECT_EQ( 4u * c.buckets, map.growthThreshold );
            EXPECT_EQ( c.buckets - 1u, map.mask );
        }
        EXPECT_EQ( "HashMapEntries", allocator.allocations.back().name );
        EXPECT_EQ( 8u, allocator.allocations.back().alignment );
        map.clear();
        EXPECT_EQ( nullptr, map.pBucketAllocator );
    }

    TEST( HashMap, FindsInsertsAndGrowsWhenTheCountPassesTheThreshold )
    {
        test::RecordingAllocator allocator;
        HashMap map;
        map.construct( 8u );
        EXPECT_EQ( nullptr, map.findOrInsert( 1u ).pEntry ) << "no buckets yet";
        // Zero entries still give 8 buckets and a threshold of 32, so the thousand inserts below
        // must grow the map.
        ASSERT_TRUE( map.resize( &allocator, 0u ) );
        for( uint32_t key = 0u; key < 1000u; ++key )
        {
            // 7919 is odd, so the thousand products are distinct. All stay under 7,919,000, so the
            // key 1 is none of them.
            const HashMapInsertResult result = map.findOrInsert( key * 7919u );
            ASSERT_NE( nullptr, result.pEntry );
            EXPECT_TRUE( result.inserted );
            result.pEntry->value = key;
        }
        EXPECT_EQ( 1000u, map.entryCount );
        EXPECT_LE( map.entryCount, map.growthThreshold );
        EXPECT_EQ( 125u, map.totalEntryCount / 8u ) << "pages of eight entries";
        for( uint32_t key = 0u; key < 1000u; ++key )
        {
            const HashMapInsertResult again = map.findOrInsert( key * 7919u );
            ASSERT_NE( nullptr, again.pEntry );
            EXPECT_FALSE( again.inserted );
            EXPECT_EQ( key, again.pEntry->value );
            EXPECT_EQ( again.pEntry, map.find( key * 7919u ) );
        }
        EXPECT_EQ( nullptr, map.find( 1u ) );
        map.clear();
        EXPECT_EQ( 0u, map.entryCount );
    }

    TEST( HashMap, AnswersNothingWhenNoEntryCanBeAllocated )
    {
        test::RecordingAllocator allocator;
        // Lets the bucket allocation in resize succeed and fails the next request, the storage for
        // the first inserted entry.
        allocator.failAfter = 1;  // the buckets only
        HashMap map;
        map.construct( 4u );
        ASSERT_TRUE( map.resize( &allocator, 4u ) );
        const HashMapInsertResult result = map.findOrInsert( 5u );
        EXPECT_EQ( nullptr, result.pEntry );
        EXPECT_FALSE( result.inserted );
        map.clear();
    }

    TEST( TextBuffer, GrowsByHalfItsCapacityOrTheRequestAndKeepsItsContent )
    {
        test::RecordingAllocator allocator;
        TextBuffer buffer;
        ASSERT_TRUE( buffer.create( &allocator, 16u, 1u, "JsonDoc" ) );
        uint8_t* pFirst = buffer.allocate( 10u );
        ASSERT_NE( nullptr, pFirst );
        memcpy( pFirst, "0123456789", 10u );
        ASSERT_NE( nullptr, buffer.allocate( 6u ) );
        EXPECT_EQ( 16u, buffer.capacity );
        // The first 16 bytes fit the initial capacity. Each growth adds the larger of half the
        // capacity and the request: 17 bytes need 16 + max(8, 1) = 24, then 117 bytes get 24 +
        // max(12, 100) = 124.
        ASSERT_NE( nullptr, buffer.allocate( 1u ) );
        EXPECT_EQ( 24u, buffer.capacity ) << "16 + max( 8, 1 )";
        ASSERT_NE( nullptr, buffer.allocate( 100u ) );
        EXPECT_EQ( 124u, buffer.capacity ) << "24 + max( 12, 100 )";
        EXPECT_EQ( 117u, buffer.usedSize );
        EXPECT_EQ( 0, memcmp( buffer.pData, "0123456789", 10u ) );
        EXPECT_EQ( "<null>", allocator.allocations.back().name );
        EXPECT_EQ( 16u, allocator.allocations.back().alignment );

        // From here every allocation fails, so growing for 1000 more bytes returns null and the
        // used size stays at 117.
        allocator.failAfter = int64_t( allocator.allocations.size() );
        EXPECT_EQ( nullptr, buffer.allocate( 1000u ) );
        EXPECT_EQ( 117u, buffer.usedSize ) << "a failed growth changes nothing";
        buffer.destroy();
    }
}
