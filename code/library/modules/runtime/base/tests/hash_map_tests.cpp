/*
 * Tests three hashing pieces: mixHash32 against reference results from the included data file,
 * ByteKeyHashMap, and NameHashTable. ByteKeyHashMap must be sized by rehash before it accepts
 * entries. It buckets each key by mixHash32 masked to a power-of-two bucket count, and refuses
 * inserts beyond four entries per bucket. NameHashTable is created with a power-of-two capacity
 * and a fallback value returned for names it does not hold. A RecordingAllocator records each
 * allocation's name, size and alignment, can be told to fail, and reports how many blocks are
 * still live after clear or destroy.
 */
#include "base/sources/global/hash_map.h"

#include "base/sources/global/memory_allocator.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace quor
{
    using test::RecordingAllocator;

    namespace
    {
        // One reference pair: a key and the value mixHash32 must return for it.
        struct MixHashCase
        {
            uint32_t key;
            uint32_t hash;
        };
        const MixHashCase s_mixHashCases[] = {
#define QUOR_MIX_HASH_CASES
#include "data/random_cases.inc"
#undef QUOR_MIX_HASH_CASES
        };
    }

    TEST( MixHash32, MatchesTheReference )
    {
        for( const MixHashCase& testCase : s_mixHashCases )
        {
            EXPECT_EQ( testCase.hash, mixHash32( testCase.key ) ) << testCase.key;
        }
    }

    TEST( ByteKeyHashMap, ByteKeysTakeTheBucketOfTheirMixingHash )
    {
        for( uint32_t key = 0u; key < 256u; ++key )
        {
            // The second argument is the mask. Here 31 means 32 buckets, so the bucket is the low
            // 5 bits of the mixed hash.
            EXPECT_EQ( mixHash32( key ) & 31u, ByteKeyHashMapBase::getBucketIndex( uint8_t( key ), 31u ) ) << key;
        }
    }

    TEST( ByteKeyHashMap, RehashSizing )
    {
        struct Case
        {
            uint64_t capacity;
            uint64_t buckets;
        };
        // The bucket count is the smallest power of two, at least 8, whose threshold of 4 entries
        // per bucket covers the capacity. 32 fits in 8 x 4, 33 needs 16, 100 needs 32 (128), and
        // 129 needs 64.
        const Case cases[] = { { 0u, 8u }, { 10u, 8u }, { 32u, 8u }, { 33u, 16u }, { 100u, 32u }, { 129u, 64u } };
        for( const Case& testCase : cases )
        {
            RecordingAllocator allocator;
            ByteKeyHashMap< uint32_t > map;
            ASSERT_TRUE( map.rehash( &allocator, testCase.capacity ) );
            EXPECT_EQ( testCase.buckets, map.bucketCount ) << testCase.capacity;
            EXPECT_EQ( 4u * testCase.buckets, map.threshold );
            EXPECT_EQ( testCase.buckets - 1u, map.mask );
            EXPECT_EQ( "HashMapEntries", allocator.allocations[ 0 ].name );
            // The entries block takes 8 bytes per bucket with 8-byte alignment.
            EXPECT_EQ( testCase.buckets * 8u, allocator.allocations[ 0 ].size );
            EXPECT_EQ( 8u, allocator.allocations[ 0 ].alignment );
            // clear releases the block before the allocator at the end of each iteration goes
            // away.
            map.clear();
        }
    }

    TEST( ByteKeyHashMap, InsertFindRemoveAgainstAReference )
    {
        RecordingAllocator allocator;
        ByteKeyHashMap< uint64_t > map;
        ASSERT_TRUE( map.rehash( &allocator, 256u ) );
        std::map< uint8_t, uint64_t > reference;
        std::mt19937 generator( 3u );
        for( int step = 0; step < 2000; ++step )
        {
            const uint8_t key = uint8_t( generator() );
            // With only 256 possible keys, repeats are frequent. A key is inserted only when
            // absent and removed otherwise, so the map never holds duplicates here.
            if( reference.count( key ) == 0u )
            {
                const uint64_t value = generator();
                ASSERT_NE( nullptr, map.insert( key, value ) );
                reference[ key ] = value;
            }
            else
            {
                EXPECT_TRUE( map.remove( key ) );
                reference.erase( key );
            }
            ASSERT_EQ( reference.size(), map.entryCount );
        }
        for( uint32_t key = 0u; key < 256u; ++key )
        {
            const uint64_t* pValue = map.find( uint8_t( key ) );
            if( reference.count( uint8_t( key ) ) != 0u )
            {
                ASSERT_NE( nullptr, pValue );
                EXPECT_EQ( reference[ uint8_t( key ) ], *pValue );
            }
            else
            {
                EXPECT_EQ( nullptr, pValue );
                EXPECT_FALSE( map.remove( uint8_t( key ) ) );
            }
        }
        map.clear();
    }

    TEST( ByteKeyHashMap, AFullMapRefusesUntilRehashed )
    {
        RecordingAllocator allocator;
        ByteKeyHashMap< uint16_t > map;
        // With no buckets, the threshold is zero, so insert refuses.
        EXPECT_EQ( nullptr, map.insert( 1u, 1u ) );  // no buckets yet
        ASSERT_TRUE( map.rehash( &allocator, 10u ) );
        for( uint32_t key = 0u; key < 32u; ++key )
        {
            ASSERT_NE( nullptr, map.insert( uint8_t( key ), uint16_t( key * 3u ) ) );
        }
        // Capacity 10 gives 8 buckets with a threshold of 32. The 33rd entry is refused.
        EXPECT_EQ( nullptr, map.insert( 200u, 1u ) );

        ASSERT_TRUE( map.rehash( &allocator, 100u ) );
        EXPECT_EQ( 32u, map.bucketCount );
        EXPECT_EQ( 32u, map.entryCount );
        for( uint32_t key = 0u; key < 32u; ++key )
        {
            ASSERT_NE( nullptr, map.find( uint8_t( key ) ) );
            EXPECT_EQ( key * 3u, *map.find( uint8_t( key ) ) );
        }
        EXPECT_NE( nullptr, map.insert( 200u, 1u ) );
        // 8 buckets allow 32 entries, but the map holds 33. The rehash fails and the 32 buckets
        // stay.
        EXPECT_FALSE( map.rehash( &allocator, 10u ) );  // 8 buckets cannot hold 33 entries
        EXPECT_EQ( 32u, map.bucketCount );
        map.clear();
        // clear frees everything and drops the allocator, leaving nothing live.
        EXPECT_EQ( nullptr, map.pAllocator );
        EXPECT_EQ( 0u, map.entryCount );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( ByteKeyHashMap, FailedRehashLeavesTheMapUnchanged )
    {
        RecordingAllocator allocator;
        ByteKeyHashMap< uint32_t > map;
        ASSERT_TRUE( map.rehash( &allocator, 8u ) );
        map.insert( 5u, 55u );
        // One more allocation is allowed after those already recorded, so the new bucket block
        // succeeds and the allocation after it fails.
        allocator.failAfter = int64_t( allocator.allocations.size() ) + 1;  // buckets yes, entries no
        EXPECT_FALSE( map.rehash( &allocator, 100u ) );
        // The failed rehash keeps the old 8 buckets and their entry, and frees what it had taken;
        // the live count is zero after clear.
        EXPECT_EQ( 8u, map.bucketCount );
        ASSERT_NE( nullptr, map.find( 5u ) );
        EXPECT_EQ( 55u, *map.find( 5u ) );
        map.clear();
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( ByteKeyHashMap, EqualKeysFindTheNewestFirst )
    {
        RecordingAllocator allocator;
        ByteKeyHashMap< int32_t > map;
        ASSERT_TRUE( map.rehash( &allocator, 8u ) );
        map.insert( 9u, 1 );
        // Equal keys are allowed. find returns the later value, and remove takes that one out,
        // bringing back the earlier.
        map.insert( 9u, 2 );
        EXPECT_EQ( 2, *map.find( 9u ) );
        EXPECT_TRUE( map.remove( 9u ) );
        EXPECT_EQ( 1, *map.find( 9u ) );
        map.clear();
    }

    TEST( NameHashTable, LooksUpByTheCrc64OfTheName )
    {
        RecordingAllocator allocator;
        NameHashTable table;
        const NameHashValue fallback = { { 7u, 8u, 9u } };
        // Before create there are no slots, and lookup returns a zeroed value instead of the
        // fallback.
        EXPECT_EQ( 0u, table.lookup( "anything" ).words[ 0 ] );  // before create: the zero default
        ASSERT_TRUE( table.create( &allocator, 5u, fallback ) );
        // A capacity of 5 is rounded up to 8.
        EXPECT_EQ( 8u, table.capacity );
        EXPECT_EQ( 7u, table.lookup( "missing" ).words[ 0 ] );  // empty table
        ASSERT_TRUE( table.insert( "alpha", NameHashValue{ { 1u, 2u, 3u } } ) );
        ASSERT_TRUE( table.insert( "beta", NameHashValue{ { 4u, 5u, 6u } } ) );
        EXPECT_EQ( 3u, table.lookup( "alpha" ).words[ 2 ] );
        EXPECT_EQ( 4u, table.lookup( "beta" ).words[ 0 ] );
        EXPECT_EQ( 9u, table.lookup( "gamma" ).words[ 2 ] );
        EXPECT_EQ( 9u, table.lookup( "ALPHA" ).words[ 2 ] );  // exact, not case-folded
        EXPECT_EQ( 9u, table.lookup( nullptr ).words[ 2 ] );
        // Inserting an existing name replaces its value in place, so the count stays 2.
        ASSERT_TRUE( table.insert( "alpha", NameHashValue{ { 10u, 20u, 30u } } ) );  // replaces
        EXPECT_EQ( 2u, table.count );
        EXPECT_EQ( 30u, table.lookup( "alpha" ).words[ 2 ] );
        table.destroy();
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( NameHashTable, ProbesWrapAroundUntilFull )
    {
        RecordingAllocator allocator;
        NameHashTable table;
        // A capacity of 4 stays 4, so four names fill every slot and the probes must wrap past the
        // end.
        ASSERT_TRUE( table.create( &allocator, 4u, NameHashValue{} ) );
        const char* names[] = { "one", "two", "three", "four" };
        for( uint64_t i = 0u; i < 4u; ++i )
        {
            ASSERT_TRUE( table.insert( names[ i ], NameHashValue{ { i + 1u, 0u, 0u } } ) );
        }
        EXPECT_FALSE( table.insert( "five", NameHashValue{} ) );
        for( uint64_t i = 0u; i < 4u; ++i )
        {
            EXPECT_EQ( i + 1u, table.lookup( names[ i ] ).words[ 0 ] ) << names[ i ];
        }
        // Even with no empty slot left, the lookup of an absent name ends and returns the
        // fallback, here all zeros.
        EXPECT_EQ( 0u, table.lookup( "five" ).words[ 0 ] );  // a full table still ends its search
        table.destroy();
    }
}
