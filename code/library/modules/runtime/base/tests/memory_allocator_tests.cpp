/*
 * Tests the allocator helpers against a RecordingAllocator, which records names, sizes, alignments
 * and frees so the tests can check calls rather than heap state. The areas covered are: object
 * creation and deletion through an allocator, null handling, combined object-and-buffer freeing,
 * memory buffers that fall back to the calling thread's allocator, byte-range filling, bump
 * allocation inside a fixed range, and the use-counted per-thread allocator slot. The
 * thread-allocator tests set the calling thread's allocator back to null before they end, because
 * other tests read it.
 */
#include "base/sources/global/memory_allocator.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace quor
{
    namespace
    {
        // Counts its own destruction through a caller-owned int, so a test can see that
        // deleteObject ran the destructor and not just released the memory.
        struct Tracked
        {
            explicit Tracked( int* pCounter ) : pDestroyed( pCounter ) {}
            ~Tracked() { ++*pDestroyed; }
            int* pDestroyed;
        };

        struct Base
        {
            virtual ~Base() = default;
            int a = 1;
        };
        struct Other
        {
            virtual ~Other() = default;
            int b = 2;
        };
        // With two polymorphic bases, the Other subobject sits at a different address from the
        // full object. Deleting through Other* therefore checks that deleteObject frees from the
        // start of the whole allocation, not from the pointer it was given.
        struct Derived : Base, Other
        {
            explicit Derived( int* pCounter ) : pDestroyed( pCounter ) {}
            ~Derived() override { ++*pDestroyed; }
            int* pDestroyed;
        };

        // Shape handed to freeObjectAndBuffer. The test below shows that both pBuffer and the
        // object itself are freed, which makes two frees.
        struct OwnsBuffer
        {
            void* pBuffer;
            uint64_t bufferSize;
        };
    }

    TEST( MemoryAllocator, NewAndDeleteObjectUseTheAllocatorAndTheName )
    {
        test::RecordingAllocator allocator;
        int destroyed = 0;
        // QUOR_NEW_NAME supplies the allocation name, and the next check shows it is recorded as
        // "new:Tracked".
        Tracked* pObject = newObject< Tracked >( &allocator, QUOR_NEW_NAME( Tracked ), &destroyed );
        ASSERT_NE( nullptr, pObject );
        EXPECT_EQ( "new:Tracked", allocator.getLastName() );
        MemoryAllocator::deleteObject( &allocator, pObject );
        EXPECT_EQ( 1, destroyed );
        // One free and one destruction show that deleteObject runs the destructor and releases the
        // memory in a single call.
        EXPECT_EQ( 1u, allocator.freed.size() );
    }

    TEST( MemoryAllocator, DeleteThroughASecondBaseFreesTheWholeObject )
    {
        test::RecordingAllocator allocator;
        int destroyed = 0;
        Derived* pDerived = newObject< Derived >( &allocator, QUOR_NEW_NAME( Derived ), &destroyed );
        Other* pOther = pDerived;
        ASSERT_NE( static_cast< void* >( pOther ), static_cast< void* >( pDerived ) );
        MemoryAllocator::deleteObject( &allocator, pOther );  // ASan reports a bad free if the start is wrong
        EXPECT_EQ( 1, destroyed );
    }

    TEST( MemoryAllocator, NullIsIgnoredWithoutCallingTheAllocator )
    {
        test::RecordingAllocator allocator;
        // Each of the three helpers returns on null without reaching the allocator, so freed stays
        // empty.
        MemoryAllocator::deleteObject< Tracked >( &allocator, nullptr );
        MemoryAllocator::freeIfSet( &allocator, nullptr );
        MemoryAllocator::freeObjectAndBuffer< OwnsBuffer >( &allocator, nullptr );
        EXPECT_EQ( 0u, allocator.freed.size() );
    }

    TEST( MemoryAllocator, FreeObjectAndBufferFreesBoth )
    {
        test::RecordingAllocator allocator;
        OwnsBuffer* pObject = static_cast< OwnsBuffer* >( allocator.allocate( sizeof( OwnsBuffer ), 8u, 0u, "o" ) );
        pObject->pBuffer = allocator.allocate( 100u, 16u, 0u, "b" );
        pObject->bufferSize = 100u;
        MemoryAllocator::freeObjectAndBuffer( &allocator, pObject );
        EXPECT_EQ( 2u, allocator.freed.size() );
    }

    TEST( MemoryAllocator, MemoryBufferFallsBackToTheThreadAllocator )
    {
        test::RecordingAllocator allocator;
        setThreadAllocator( nullptr );
        // With no explicit allocator and no thread allocator, creation yields a null pData instead
        // of failing.
        MemoryBuffer none = createMemoryBuffer( nullptr, 64u );
        EXPECT_EQ( nullptr, none.pData );

        setThreadAllocator( &allocator );
        MemoryBuffer buffer = createMemoryBuffer( nullptr, 64u );
        setThreadAllocator( nullptr );
        ASSERT_NE( nullptr, buffer.pData );
        EXPECT_EQ( &allocator, buffer.pAllocator );
        EXPECT_EQ( 64u, buffer.size );
        // createMemoryBuffer asks for 16-byte alignment when none is given.
        EXPECT_EQ( 16u, allocator.allocations.back().alignment );
        freeMemoryBuffer( &buffer );
        EXPECT_EQ( nullptr, buffer.pData );
        EXPECT_EQ( 1u, allocator.freed.size() );

        // OwnedPointer pairs an allocator with a pointer. Releasing it frees through that
        // allocator and nulls the pointer, which brings the free count to two.
        OwnedPointer owned = { &allocator, allocator.allocate( 8u, 8u, 0u, "x" ) };
        releaseOwnedPointer( &owned );
        EXPECT_EQ( nullptr, owned.pPointer );
        EXPECT_EQ( 2u, allocator.freed.size() );
    }

    TEST( MemoryAllocator, FillRanges )
    {
        uint8_t bytes[ 4 ] = { 1, 2, 3, 4 };
        // The count is in bytes: 3 sets indices 0 to 2 to 0xff and leaves index 3 at 4. A count of
        // 0 then changes nothing, and 4 clears all four bytes.
        fillMemoryRangeWithOnes( bytes, 3u );
        EXPECT_EQ( 0xff, bytes[ 2 ] );
        EXPECT_EQ( 4, bytes[ 3 ] );
        fillMemoryRangeWithZeros( bytes, 0u );
        EXPECT_EQ( 0xff, bytes[ 0 ] );
        fillMemoryRangeWithZeros( bytes, 4u );
        EXPECT_EQ( 0, bytes[ 3 ] );
    }

    TEST( LinearAllocation, AlignsAndStopsAtTheEnd )
    {
        // Fields are position, end and lastStart; the calls take size, then alignment. Position 1
        // rounds up to 16 for a 16-byte block, so the call returns 16 and position becomes 32. A
        // 32-byte block at alignment 8 then starts at 32 and ends at exactly 64.
        LinearAllocation allocation = { 1u, 64u, 0u };
        EXPECT_EQ( 16u, allocateLinear( &allocation, 16u, 16u ) );
        EXPECT_EQ( 32u, allocation.position );
        // Ends exactly at the end: allowed.
        EXPECT_EQ( 32u, allocateLinear( &allocation, 32u, 8u ) );
        EXPECT_EQ( 64u, allocation.position );
        EXPECT_EQ( 32u, allocation.lastStart );
        // One byte more does not fit and changes nothing.
        LinearAllocation full = { 60u, 64u, 7u };
        // 60 + 5 = 65 passes the end of 64, so the call returns 0 and leaves position and
        // lastStart untouched.
        EXPECT_EQ( 0u, allocateLinear( &full, 5u, 1u ) );
        EXPECT_EQ( 60u, full.position );
        EXPECT_EQ( 7u, full.lastStart );
        // Rounding up past the end fails too.
        EXPECT_EQ( 0u, allocateLinear( &full, 1u, 128u ) );
    }

    TEST( MemoryThreadSlot, UseCountedAndClearedForTheCallingThread )
    {
        test::RecordingAllocator allocator;
        EXPECT_FALSE( isMemoryThreadSlotInitialized() );
        setThreadAllocator( &allocator );
        // This test expects the slot to start uninitialized, so it relies on no earlier test in
        // the process leaving it initialized.
        initializeMemoryThreadSlot();  // the first use starts the calling thread at null
        EXPECT_TRUE( isMemoryThreadSlotInitialized() );
        EXPECT_EQ( nullptr, getThreadAllocator() );
        setThreadAllocator( &allocator );
        initializeMemoryThreadSlot();  // a second use changes nothing
        EXPECT_EQ( &allocator, getThreadAllocator() );
        // Initialization is use-counted. The first shutdown only drops the count, and the second
        // clears the allocator and marks the slot uninitialized.
        shutdownMemoryThreadSlot();
        EXPECT_TRUE( isMemoryThreadSlotInitialized() );
        EXPECT_EQ( &allocator, getThreadAllocator() );
        shutdownMemoryThreadSlot();
        EXPECT_FALSE( isMemoryThreadSlotInitialized() );
        EXPECT_EQ( nullptr, getThreadAllocator() );
        shutdownMemoryThreadSlot();  // one shutdown too many is ignored
        EXPECT_FALSE( isMemoryThreadSlotInitialized() );
    }
}
