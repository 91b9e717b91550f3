/*
 * Tests the string interning pool and its hash index against a recording allocator that logs every
 * allocation and can be set to fail once a given number of allocations has been made. The index is
 * checked on its own first: it sizes to a power of two with a floor of 16, doubles once the next
 * insert would make it more than half full, and stays intact when that growth fails. The pool
 * tests then go through intern, internString and internIgnoreCase. They check that equal texts
 * share one stored copy and that keys are CRC-64 values of the text. They also check that texts
 * are packed into 16-byte-aligned chunks whose earlier contents never move, and that allocation
 * failures return the empty entry. Tests that read trace output save the global trace level first
 * and restore it afterwards.
 */
#include "base/sources/global/string_pool.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quor
{
    using test::RecordingAllocator;

    namespace
    {
        // Scans every slot instead of following a probe sequence, so the check holds however the
        // index places keys; unused slots are skipped because their key arrays may hold leftover
        // values.
        bool indexHoldsKey( const StringPoolIndex& index, uint64_t key )
        {
            for( uint64_t slot = 0u; slot < index.capacity; ++slot )
            {
                if( index.isSlotUsed( slot ) && index.pKeys[ slot ] == key )
                {
                    return true;
                }
            }
            return false;
        }
    }

    TEST( StringPoolIndex, CreateAllocatesThreeNamedArrays )
    {
        RecordingAllocator allocator;
        StringPoolIndex index;
        index.pAllocator = &allocator;
        // A request of 20 rounds up to the next power of two, 32, whose use bits fit in one mask
        // word.
        ASSERT_TRUE( index.create( 20u ) );
        EXPECT_EQ( 32u, index.capacity );
        EXPECT_EQ( 1u, index.maskWordCount );
        ASSERT_EQ( 3u, allocator.allocations.size() );
        // Expected records in allocation order: a 4-byte use mask, 32 eight-byte keys, and 32
        // entry values, all with flags 6 and the names the allocator is given.
        const RecordingAllocator::Allocation expected[] = { { 4u, 4u, 6u, "UseMask" },
                                                            { 32u * 8u, 8u, 6u, "Keys" },
                                                            { 32u * sizeof( StringPoolEntry ), 8u, 6u, "Values" } };
        for( int index2 = 0; index2 < 3; ++index2 )
        {
            EXPECT_EQ( expected[ index2 ].size, allocator.allocations[ index2 ].size );
            EXPECT_EQ( expected[ index2 ].alignment, allocator.allocations[ index2 ].alignment );
            EXPECT_EQ( expected[ index2 ].flags, allocator.allocations[ index2 ].flags );
            EXPECT_EQ( expected[ index2 ].name, allocator.allocations[ index2 ].name );
        }
        // Release must return all three arrays and zero the capacity.
        index.release();
        EXPECT_EQ( 3u, allocator.freed.size() );
        EXPECT_EQ( 0u, index.capacity );

        // At least 16 slots, always a power of two.
        index.pAllocator = &allocator;
        // A request of 3 is below the floor, so the capacity is 16.
        ASSERT_TRUE( index.create( 3u ) );
        EXPECT_EQ( 16u, index.capacity );
    }

    TEST( StringPoolIndex, DoublesBeforeItIsMoreThanHalfFull )
    {
        RecordingAllocator allocator;
        StringPoolIndex index;
        index.pAllocator = &allocator;
        ASSERT_TRUE( index.create( 16u ) );
        // Eight keys fill exactly half of 16 slots, which must not yet trigger growth.
        for( uint64_t key = 1u; key <= 8u; ++key )
        {
            const StringPoolInsertResult result = index.insert( key * 0x100000001ull );
            ASSERT_NE( nullptr, result.pValue );
            EXPECT_TRUE( result.inserted );
            // A length is written into each value so the later loop can show that values moved
            // with their keys during the rebuild.
            result.pValue->length = uint32_t( key );
        }
        EXPECT_EQ( 16u, index.capacity );
        // The ninth key would make the index more than half full, so it doubles to 32 before
        // inserting.
        const StringPoolInsertResult ninth = index.insert( 9u );
        EXPECT_TRUE( ninth.inserted );
        EXPECT_EQ( 32u, index.capacity );
        EXPECT_EQ( 9u, index.count );
        // Every key and value survived the rebuild.
        for( uint64_t key = 1u; key <= 8u; ++key )
        {
            // Inserting an existing key returns its old value with inserted false and leaves count
            // at 9.
            const StringPoolInsertResult again = index.insert( key * 0x100000001ull );
            ASSERT_NE( nullptr, again.pValue );
            EXPECT_FALSE( again.inserted );
            EXPECT_EQ( uint32_t( key ), again.pValue->length );
        }
        EXPECT_EQ( 9u, index.count );
    }

    TEST( StringPoolIndex, FailedGrowthKeepsTheOldIndex )
    {
        RecordingAllocator allocator;
        // create makes three allocations (mask, keys, values), so the first allocation of the
        // growth step is the one that fails.
        allocator.failAfter = 3;
        StringPoolIndex index;
        index.pAllocator = &allocator;
        ASSERT_TRUE( index.create( 16u ) );
        for( uint64_t key = 0u; key < 8u; ++key )
        {
            ASSERT_TRUE( index.insert( key ).inserted );
        }
        // A failed growth returns a null value and reports nothing inserted, while capacity and
        // count keep their old values.
        const StringPoolInsertResult failed = index.insert( 100u );
        EXPECT_EQ( nullptr, failed.pValue );
        EXPECT_FALSE( failed.inserted );
        EXPECT_EQ( 16u, index.capacity );
        EXPECT_EQ( 8u, index.count );
        // Growth comes first, so even a key that is there cannot be looked up while memory is short.
        EXPECT_EQ( nullptr, index.insert( 3u ).pValue );
        // -1 turns failure off, so the same lookup now grows to 32 first and then finds key 3 as
        // already present.
        allocator.failAfter = -1;
        EXPECT_FALSE( index.insert( 3u ).inserted );
        EXPECT_EQ( 32u, index.capacity );
    }

    TEST( StringPool, EqualTextsGiveTheSameEntry )
    {
        RecordingAllocator allocator;
        StringPool pool;
        // The second argument sets the chunk size for string storage.
        ASSERT_TRUE( pool.create( &allocator, 4u ) );
        const StringPoolEntry first = pool.internString( "alpha" );
        const std::string copy = "alpha";
        // The copy has a different address, so a shared pointer shows the pool matched by content,
        // not by address.
        const StringPoolEntry second = pool.intern( makeStringRange( copy.c_str() ) );
        EXPECT_EQ( first.pText, second.pText );
        // The returned text lives in pool memory, not in the caller's buffer.
        EXPECT_NE( copy.c_str(), first.pText );
        EXPECT_STREQ( "alpha", first.pText );
        EXPECT_EQ( 5u, first.length );
        EXPECT_EQ( &pool, first.pPool );
        EXPECT_NE( first.pText, pool.internString( "beta" ).pText );
        EXPECT_EQ( 2u, pool.index.count );
        // usedBytes counts each text with its terminator: 6 for "alpha" and 5 for "beta".
        EXPECT_EQ( 6u + 5u, pool.usedBytes );
    }

    TEST( StringPool, KeyIsTheCrc64OfTheText )
    {
        RecordingAllocator allocator;
        StringPool pool;
        ASSERT_TRUE( pool.create( &allocator, 4u ) );
        pool.internString( "123456789" );
        // The published check value of CRC-64/XZ.
        EXPECT_TRUE( indexHoldsKey( pool.index, 0x995DC9BBDF1939FAull ) );
        // The upper-case text is folded before hashing, so the exact-case lower-case intern below
        // finds it and adds nothing.
        pool.internIgnoreCase( makeStringRange( "123456789ABC" ) );
        pool.intern( makeStringRange( "123456789abc" ) );
        EXPECT_EQ( 2u, pool.index.count );  // the folded key equals the key of the lower-case text
    }

    TEST( StringPool, IgnoreCaseStoresLowerCase )
    {
        RecordingAllocator allocator;
        StringPool pool;
        ASSERT_TRUE( pool.create( &allocator, 4u ) );
        const StringPoolEntry upper = pool.internIgnoreCase( makeStringRange( "ABC" ) );
        // Both spellings fold to "abc", so they share one entry.
        const StringPoolEntry lower = pool.internIgnoreCase( makeStringRange( "abc" ) );
        EXPECT_EQ( upper.pText, lower.pText );
        EXPECT_STREQ( "abc", upper.pText );
        // The exact-case intern hashes "ABC" unfolded, giving a separate entry.
        const StringPoolEntry exact = pool.intern( makeStringRange( "ABC" ) );
        EXPECT_NE( upper.pText, exact.pText );
        EXPECT_STREQ( "ABC", exact.pText );
    }

    TEST( StringPool, EmptyTextGivesTheEmptyEntry )
    {
        RecordingAllocator allocator;
        StringPool pool;
        ASSERT_TRUE( pool.create( &allocator, 4u ) );
        // The empty text is not stored in the index; the pool hands out one shared empty entry
        // instead.
        const StringPoolEntry empty = pool.internString( "" );
        EXPECT_STREQ( "", empty.pText );
        EXPECT_EQ( 0u, empty.length );
        EXPECT_EQ( &pool, empty.pPool );
        // A null range is treated like empty text and gets that same entry.
        EXPECT_EQ( empty.pText, pool.intern( StringRange{ nullptr, nullptr } ).pText );
        EXPECT_EQ( 0u, pool.index.count );
    }

    TEST( StringPool, StringsArePackedIntoChunks )
    {
        RecordingAllocator allocator;
        StringPool pool;
        ASSERT_TRUE( pool.create( &allocator, 2u ) );  // 64 data bytes per chunk
        const uint64_t indexAllocations = allocator.allocations.size();
        const StringPoolEntry a = pool.internString( "a" );
        const StringPoolEntry b = pool.internString( "b" );
        // "a" needs 2 bytes with its terminator, yet the next text starts 4 bytes later.
        EXPECT_EQ( a.pText + 4, b.pText );  // at least 4 bytes per string
        // usedBytes counts only text and terminators, 2 + 2, not the padding between them.
        EXPECT_EQ( 4u, pool.usedBytes );
        ASSERT_EQ( indexAllocations + 1u, allocator.allocations.size() );
        // The first intern allocates a chunk of a 16-byte header plus 64 data bytes.
        EXPECT_EQ( 16u + 64u, allocator.allocations.back().size );
        EXPECT_EQ( 16u, allocator.allocations.back().alignment );
        // The text starts directly after the 16-byte header at the 16-aligned start of the chunk.
        EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( a.pText - 16 ) % 16u );

        // A text longer than a chunk gets a chunk of its own size; the next short one a fresh chunk.
        const std::string longText( 100u, 'L' );
        const StringPoolEntry longEntry = pool.internString( longText.c_str() );
        EXPECT_EQ( longText, longEntry.pText );
        // 100 characters plus terminator exceed 64, so the chunk holds exactly 101 data bytes
        // after its header.
        EXPECT_EQ( 16u + 101u, allocator.allocations.back().size );
        // totalBytes sums the whole chunk allocations: 80 for the first and 16 + 101 = 117 for the
        // long one.
        EXPECT_EQ( 80u + 117u, pool.totalBytes );
        ASSERT_NE( nullptr, pool.pFirstChunk );
        // The new chunk is linked after the first one and becomes the current chunk.
        EXPECT_EQ( pool.pCurrentChunk, pool.pFirstChunk->pNext );
        EXPECT_STREQ( "a", a.pText );  // earlier texts never move
    }

    TEST( StringPool, ChunkFailureReturnsTheEmptyEntryAndALaterInternFillsTheSlot )
    {
        RecordingAllocator allocator;
        StringPool pool;
        ASSERT_TRUE( pool.create( &allocator, 2u ) );
        // Setting the limit to the current count makes the next allocation, the first chunk, fail.
        allocator.failAfter = int64_t( allocator.allocations.size() );
        const StringPoolEntry failed = pool.internString( "text" );
        EXPECT_EQ( 0u, failed.length );
        EXPECT_STREQ( "", failed.pText );
        allocator.failAfter = -1;
        // With failures off, the same text is interned again and stored, and a third intern
        // returns the same pointer.
        const StringPoolEntry later = pool.internString( "text" );
        EXPECT_STREQ( "text", later.pText );
        EXPECT_EQ( 4u, later.length );
        EXPECT_EQ( later.pText, pool.internString( "text" ).pText );
    }

    TEST( StringPool, CreateFailsWhenTheIndexCannotBeAllocated )
    {
        RecordingAllocator allocator;
        // Only the index's first array can be allocated; create must free it again and report
        // failure.
        allocator.failAfter = 1;
        StringPool pool;
        EXPECT_FALSE( pool.create( &allocator, 4u ) );
        EXPECT_EQ( 0u, pool.index.capacity );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( StringPool, DestroyTracesItsUseAndFreesEverything )
    {
        RecordingAllocator allocator;
        StringPool pool;
        ASSERT_TRUE( pool.create( &allocator, 64u ) );
        for( int count = 0; count < 1500; ++count )
        {
            // The lengths of "name0".."name1499" with terminators are 10×6 + 90×7 + 900×8 + 500×9
            // = 12,390 bytes.
            pool.internString( ( "name" + std::to_string( count ) ).c_str() );
        }
        const uint64_t used = pool.usedBytes;
        // The trace level is global, so it is saved here and restored after each capture to keep
        // other tests unaffected.
        const int32_t level = getTraceLevel();
        setTraceLevel( TraceLevel_Verbose );
        testing::internal::CaptureStdout();
        pool.destroy();
        const std::string output = testing::internal::GetCapturedStdout();
        setTraceLevel( level );
        EXPECT_EQ( 12390u, used );
        // No name was given to create, so the trace shows '[nullptr]'; byte and entry counts use
        // thousands separators.
        EXPECT_EQ( "StringPool '[nullptr]' used 12,390 Bytes of memory (1,500 entries)\n", output );
        // Destroy frees every chunk and the index arrays and zeroes the byte counters.
        EXPECT_EQ( 0u, allocator.getLiveCount() );
        EXPECT_EQ( 0u, pool.usedBytes );
        EXPECT_EQ( 0u, pool.totalBytes );

        // An unused pool says nothing.
        ASSERT_TRUE( pool.create( &allocator, 4u ) );
        setTraceLevel( TraceLevel_Verbose );
        testing::internal::CaptureStdout();
        pool.destroy();
        EXPECT_EQ( "", testing::internal::GetCapturedStdout() );
        setTraceLevel( level );
    }

    TEST( StringPool, CreateAgainStartsOver )
    {
        RecordingAllocator allocator;
        StringPool pool;
        ASSERT_TRUE( pool.create( &allocator, 4u ) );
        pool.internString( "old" );
        // Creating again drops the earlier contents, so "old" is stored anew and usedBytes is 4 (3
        // characters plus terminator).
        ASSERT_TRUE( pool.create( &allocator, 4u ) );
        EXPECT_EQ( 0u, pool.index.count );
        EXPECT_EQ( 0u, pool.usedBytes );
        const StringPoolEntry entry = pool.internString( "old" );
        EXPECT_STREQ( "old", entry.pText );
        EXPECT_EQ( 4u, pool.usedBytes );
    }
}
