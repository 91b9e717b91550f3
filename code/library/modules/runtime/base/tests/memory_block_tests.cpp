/*
 * Tests reservation of named memory blocks at fixed addresses. Each block in a configuration is
 * placed in its own window, at getMemoryBlockWindowBase() plus its index times
 * MemoryBlockWindowSize, and zero-size blocks get no memory. initializeMemoryBlocks returns a set
 * that the tests query for addresses, sizes, memory types and a copied report, lock and unlock
 * block by block, and tear down with releaseMemoryBlocks. releaseMemoryBlocks takes no set, so
 * each test that succeeds in initializing releases before it ends, and failed initializations are
 * checked to have unmapped what they had reserved. Console output is captured and compared
 * character for character, so any change to log wording breaks these tests.
 */
#include "base/sources/global/memory_block.h"

#include "testsupport/sources/global/test_output.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using test::GiB;
        using test::MiB;

        // The server's table.
        const MemoryBlockDescriptor s_serverBlocks[] = {
            { 200u * MiB, 128u, MemoryType_Main, "GameFramework_Default" },
            { 200u * MiB, 128u, MemoryType_Main, "GameFramework_Application" },
            { 0u, 128u, MemoryType_Main, "GameFramework_ResourceInit" },
            { 100u * MiB, 128u, MemoryType_Main, "GameFramework_ResourceData" },
        };
        // Four descriptors. The third has size 0, so it is listed but takes no memory.
        const MemoryBlockConfiguration s_serverConfiguration = { s_serverBlocks, 4u };

        using test::captureOutput;

        // Placement is by configuration index, not packed. Block 3 is expected at window 3 even
        // though block 2 is empty and holds no window memory.
        uint8_t* windowAddress( uint64_t index )
        {
            return reinterpret_cast< uint8_t* >( getMemoryBlockWindowBase() + index * MemoryBlockWindowSize );
        }

        bool isMapped( const void* pAddress )
        {
            // msync fails with ENOMEM on an unmapped page, so a false result shows that release or
            // failure cleanup really unmapped the window.
            return msync( const_cast< void* >( pAddress ), uint64_t( sysconf( _SC_PAGESIZE ) ), MS_ASYNC ) == 0;
        }

        // Always prints 0x plus 16 hex digits, matching the log's pointer format. Null prints as
        // all zeros.
        std::string pointerText( const void* pAddress )
        {
            char text[ 32 ];
            snprintf( text, sizeof( text ), "0x%016llx", static_cast< unsigned long long >( reinterpret_cast< uintptr_t >( pAddress ) ) );
            return text;
        }

        // Builds one line of the block listing. The name is padded to 26 characters, and the
        // caller's size text, with its thousands separators, is right-aligned in 13. pLast is
        // inclusive, so callers pass start + size - 1.
        std::string listingLine( const char* pName, const void* pFirst, const void* pLast, const char* pSize )
        {
            char text[ 256 ];
            snprintf( text, sizeof( text ), "  Block: %-26s: %s-%s  %13s bytes Main\n", pName, pointerText( pFirst ).c_str(),
                      pointerText( pLast ).c_str(), pSize );
            return text;
        }
    }

    TEST( MemoryBlocks, ServerTableIsReservedListedAndReleased )
    {
        MemoryBlockSet* pSet = nullptr;
        const std::string output = captureOutput( [ & ] { pSet = initializeMemoryBlocks( &s_serverConfiguration ); } );
        ASSERT_NE( nullptr, pSet );
        EXPECT_EQ( pSet, pSet->pInitialized );
        ASSERT_EQ( 4u, pSet->blockCount );

        uint8_t* const pDefault = windowAddress( 0u );
        uint8_t* const pApplication = windowAddress( 1u );
        uint8_t* const pResourceData = windowAddress( 3u );
        EXPECT_EQ( pDefault, pSet->blocks[ 0 ].pAddress );
        EXPECT_EQ( pApplication, pSet->blocks[ 1 ].pAddress );
        EXPECT_EQ( nullptr, pSet->blocks[ 2 ].pAddress );
        EXPECT_EQ( 0u, pSet->blocks[ 2 ].size );
        EXPECT_EQ( pResourceData, pSet->blocks[ 3 ].pAddress );
        EXPECT_EQ( 200u * MiB, pSet->blocks[ 0 ].size );
        EXPECT_EQ( 100u * MiB, pSet->blocks[ 3 ].size );

        // The total is 200 + 200 + 0 + 100 = 500 MiB over all four blocks. The empty block, whose
        // address is null, is listed ahead of the others, and the listing ends with a blank line.
        const std::string expected =
            "[memory] Allocated 500 MiB memory in 4 blocks:\n" +
            listingLine( "GameFramework_ResourceInit", nullptr, nullptr, "0" ) +
            listingLine( "GameFramework_Default", pDefault, pDefault + 200u * MiB - 1u, "209,715,200" ) +
            listingLine( "GameFramework_Application", pApplication, pApplication + 200u * MiB - 1u, "209,715,200" ) +
            listingLine( "GameFramework_ResourceData", pResourceData, pResourceData + 100u * MiB - 1u, "104,857,600" ) +
            "\n";
        EXPECT_EQ( expected, output );

        // The blocks are read-write memory.
        pDefault[ 0 ] = 1u;
        // Writing the last byte of the 100 MiB block shows that the whole range is committed
        // read-write, not only reserved.
        pResourceData[ 100u * MiB - 1u ] = 2u;
        EXPECT_EQ( 2u, pResourceData[ 100u * MiB - 1u ] );

        EXPECT_EQ( uint32_t( MemoryType_Main ), findMemoryTypeOfAddress( pDefault ) );
        EXPECT_EQ( uint32_t( MemoryType_Main ), findMemoryTypeOfAddress( pApplication + 200u * MiB - 1u ) );
        // The lookup is inclusive of each block's last byte. One past the end of Application is
        // outside every block, as is null.
        EXPECT_EQ( MemoryTypeOfNoBlock, findMemoryTypeOfAddress( pApplication + 200u * MiB ) );
        EXPECT_EQ( MemoryTypeOfNoBlock, findMemoryTypeOfAddress( nullptr ) );

        MemoryBlockReport report = {};
        // The report copies each block's name, a 32-bit size and a 16-bit type.
        copyMemoryBlockInfo( &report, pSet );
        ASSERT_EQ( 4u, report.count );
        EXPECT_STREQ( "GameFramework_Application", report.entries[ 1 ].pName );
        EXPECT_EQ( uint32_t( 200u * MiB ), report.entries[ 1 ].size );
        EXPECT_EQ( 0u, report.entries[ 2 ].size );
        EXPECT_EQ( uint16_t( MemoryType_Main ), report.entries[ 3 ].type );

        // Release is silent when no block is locked. It zeroes pInitialized and blockCount in the
        // set, which the test still reads through pSet afterwards.
        EXPECT_EQ( "", captureOutput( [] { releaseMemoryBlocks(); } ) );
        EXPECT_EQ( nullptr, pSet->pInitialized );
        EXPECT_EQ( 0u, pSet->blockCount );
        EXPECT_FALSE( isMapped( pDefault ) );
        EXPECT_FALSE( isMapped( pResourceData ) );
        EXPECT_EQ( MemoryTypeOfNoBlock, findMemoryTypeOfAddress( pDefault ) );
    }

    TEST( MemoryBlocks, LockingAndUnlocking )
    {
        MemoryBlockSet* pSet = nullptr;
        captureOutput( [ & ] { pSet = initializeMemoryBlocks( &s_serverConfiguration ); } );
        ASSERT_NE( nullptr, pSet );

        // Locking hands out the block's full range. A second lock of the same block logs and
        // returns an empty range, and a second unlock also logs.
        MemoryRange region = lockMemoryBlock( pSet, 1u );
        EXPECT_EQ( windowAddress( 1u ), region.pData );
        EXPECT_EQ( 200u * MiB, region.size );
        EXPECT_EQ( "[memory] Could not lock memory block GameFramework_Application - it's already locked!\n",
                   captureOutput( [ & ] { region = lockMemoryBlock( pSet, 1u ); } ) );
        EXPECT_EQ( nullptr, region.pData );
        EXPECT_EQ( 0u, region.size );

        EXPECT_EQ( "", captureOutput( [ & ] { unlockMemoryBlock( pSet, 1u ); } ) );
        EXPECT_EQ( "[memory] Could not unlock memory block GameFramework_Application - it's already unlocked!\n",
                   captureOutput( [ & ] { unlockMemoryBlock( pSet, 1u ); } ) );
        // Index 4 is past the four blocks, so the lock returns a null range.
        EXPECT_EQ( nullptr, lockMemoryBlock( pSet, 4u ).pData );

        // Releasing with a block still locked only logs a warning. The next check shows the window
        // is still unmapped.
        lockMemoryBlock( pSet, 0u );
        EXPECT_EQ( "[base] Memory block GameFramework_Default is still locked by the application!\n",
                   captureOutput( [] { releaseMemoryBlocks(); } ) );
        EXPECT_FALSE( isMapped( windowAddress( 0u ) ) );
    }

    TEST( MemoryBlocks, ExactlyFourGigabytesIsAllowed )
    {
        // 4 GiB is the largest allowed block size. The second block still lands at its own window
        // 1.
        const MemoryBlockDescriptor blocks[] = { { 4u * GiB, 128u, MemoryType_Main, "Huge" },
                                                 { 1u * MiB, 128u, MemoryType_Main, "Next" } };
        const MemoryBlockConfiguration configuration = { blocks, 2u };
        MemoryBlockSet* pSet = nullptr;
        captureOutput( [ & ] { pSet = initializeMemoryBlocks( &configuration ); } );
        ASSERT_NE( nullptr, pSet );
        EXPECT_EQ( 4u * GiB, pSet->blocks[ 0 ].size );
        EXPECT_EQ( windowAddress( 1u ), pSet->blocks[ 1 ].pAddress );
        releaseMemoryBlocks();
    }

    TEST( MemoryBlocks, FailuresReleaseWhatWasReserved )
    {
        struct Case
        {
            MemoryBlockDescriptor failing;
            std::string message;
        };
        // Each case puts a valid block first, so the test can check that block 0 is unmapped again
        // after the second block fails. Only the start of each message is compared, because error
        // details follow it.
        const Case cases[] = {
            { { 4u * GiB + 1u, 128u, MemoryType_Main, "TooBig" },
              "[memory] MemoryBlock 'TooBig' size (4,294,967,297) is bigger than 4 GiB\n" },
            { { 1u * MiB, 128u, MemoryType_Gpu, "Graphics" }, "[memory] Could not allocate MemoryBlock 'Graphics', error " },
        };
        for( const Case& testCase : cases )
        {
            SCOPED_TRACE( testCase.failing.pName );
            const MemoryBlockDescriptor blocks[] = { { 1u * MiB, 128u, MemoryType_Main, "First" }, testCase.failing };
            const MemoryBlockConfiguration configuration = { blocks, 2u };
            // A non-null starting value proves that initializeMemoryBlocks actually wrote null on
            // failure.
            MemoryBlockSet* pSet = reinterpret_cast< MemoryBlockSet* >( 1 );
            const std::string output = captureOutput( [ & ] { pSet = initializeMemoryBlocks( &configuration ); } );
            EXPECT_EQ( nullptr, pSet );
            EXPECT_EQ( testCase.message, output.substr( 0u, testCase.message.size() ) );
            EXPECT_FALSE( isMapped( windowAddress( 0u ) ) );
            EXPECT_EQ( MemoryTypeOfNoBlock, findMemoryTypeOfAddress( windowAddress( 0u ) ) );
        }
    }

    TEST( MemoryBlocks, AnOccupiedWindowFailsTheReservation )
    {
        const uint64_t pageSize = getPageSize();
        // One read-only page placed at window 1 with MAP_FIXED_NOREPLACE makes the second
        // reservation fail with EEXIST.
        void* pOther = mmap( windowAddress( 1u ), pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0 );
        ASSERT_EQ( windowAddress( 1u ), pOther );

        const MemoryBlockDescriptor blocks[] = { { 1u * MiB, 128u, MemoryType_Main, "First" },
                                                 { 1u * MiB, 128u, MemoryType_Main, "Second" } };
        const MemoryBlockConfiguration configuration = { blocks, 2u };
        MemoryBlockSet* pSet = nullptr;
        const std::string output = captureOutput( [ & ] { pSet = initializeMemoryBlocks( &configuration ); } );
        EXPECT_EQ( nullptr, pSet );
        const std::string expected = "[memory] Could not allocate 1,048,576 bytes of memory, error=" + std::to_string( EEXIST ) +
                                     "\n[memory] Could not allocate MemoryBlock 'Second', error ";
        EXPECT_EQ( expected, output.substr( 0u, expected.size() ) );
        EXPECT_FALSE( isMapped( windowAddress( 0u ) ) );
        // Cleanup after the failure unmaps only what the set reserved. The foreign page survives,
        // and the test unmaps it itself.
        EXPECT_TRUE( isMapped( pOther ) );
        munmap( pOther, pageSize );
    }

    TEST( MemoryBlocks, SmallBlocksAreRoundedUpWithAWarning )
    {
        const MemoryBlockDescriptor blocks[] = { { 100u, 16u, MemoryType_Main, "Small" } };
        const MemoryBlockConfiguration configuration = { blocks, 1u };
        MemoryBlockSet* pSet = nullptr;
        const std::string output = captureOutput( [ & ] { pSet = initializeMemoryBlocks( &configuration ); } );
        ASSERT_NE( nullptr, pSet );
        char expected[ 128 ];
        // A 100-byte request is below one page, so it is rounded up to a full page with a warning.
        // The expected text is spelled out only for a 4096-byte page.
        snprintf( expected, sizeof( expected ), "[memory] MemoryBlock 'Small' size (100) is smaller than %s\n",
                  getPageSize() == 4096u ? "4,096" : "?" );
        EXPECT_EQ( expected, output.substr( 0u, strlen( expected ) ) );
        EXPECT_EQ( getPageSize(), pSet->blocks[ 0 ].size );
        releaseMemoryBlocks();
    }

    TEST( MemoryBlocks, TheSetHoldsAtMost128Blocks )
    {
        // 129 descriptors exceed the limit of 128. Initialization logs and returns null, and no
        // blocks are reserved.
        std::vector< MemoryBlockDescriptor > blocks( 129u, MemoryBlockDescriptor{ 0u, 128u, MemoryType_Main, "Empty" } );
        MemoryBlockConfiguration configuration = { blocks.data(), 129u };
        EXPECT_EQ( "[memory] Too many memory blocks (129), at most 128 are supported\n",
                   captureOutput( [ & ] { EXPECT_EQ( nullptr, initializeMemoryBlocks( &configuration ) ); } ) );

        // Blocks of size 0 are listed but take no memory; the report keeps the first 32.
        configuration.count = 128u;
        MemoryBlockSet* pSet = nullptr;
        captureOutput( [ & ] { pSet = initializeMemoryBlocks( &configuration ); } );
        ASSERT_NE( nullptr, pSet );
        MemoryBlockReport report = {};
        copyMemoryBlockInfo( &report, pSet );
        EXPECT_EQ( 32u, report.count );
        releaseMemoryBlocks();
    }

    TEST( MemoryBlocks, DirectReservation )
    {
        MemoryBlock block = {};
        // An alignment of 1 MiB is rejected as an invalid argument with a log line, and the Onion
        // type is refused as not supported. A Main block with 16-byte alignment succeeds.
        EXPECT_EQ( "[memory] Could not align memory to 1,048,576\n",
                   captureOutput( [ & ] { EXPECT_EQ( ErrorId_InvalidArgument, allocateMemoryBlock( &block, nullptr, MiB, MiB, MemoryType_Main ) ); } ) );
        EXPECT_EQ( ErrorId_NotSupported, allocateMemoryBlock( &block, nullptr, MiB, 16u, MemoryType_Onion ) );

        ASSERT_EQ( ErrorId_Ok, allocateMemoryBlock( &block, nullptr, 2u * MiB, 16u, MemoryType_Main ) );
        // Type 0 is Main, as the name table in TypeNames shows.
        EXPECT_EQ( 0u, block.type );
        EXPECT_EQ( 2u * MiB, block.size );
        EXPECT_EQ( 0u, block.reserved );
        uint8_t* pBytes = static_cast< uint8_t* >( block.pAddress );
        pBytes[ 0 ] = 7u;

        // The protection change applies to the first MiB only. Read-only keeps the stored byte,
        // read-write allows writing again, and the second MiB is made inaccessible.
        EXPECT_EQ( ErrorId_Ok, setMemoryProtection( pBytes, MiB, MemoryProtection_Read ) );
        EXPECT_EQ( 7u, pBytes[ 0 ] );
        EXPECT_EQ( ErrorId_Ok, setMemoryProtection( pBytes, MiB, MemoryProtection_ReadWrite ) );
        pBytes[ 1 ] = 8u;
        EXPECT_EQ( ErrorId_Ok, setMemoryProtection( pBytes + MiB, MiB, MemoryProtection_None ) );
        // An unaligned start with mask 3 makes the system call fail with EINVAL. That is reported
        // as ErrorId_Internal, with the mask printed as eight binary digits.
        EXPECT_EQ( "[memory] Could not set memory protection mask 00000011, error=" + std::to_string( EINVAL ) + "\n",
                   captureOutput( [ & ] { EXPECT_EQ( ErrorId_Internal, setMemoryProtection( pBytes + 1, 16u, 3u ) ); } ) );

        // Freeing nulls pAddress, so a second free of the same block is a no-op that returns Ok.
        EXPECT_EQ( ErrorId_Ok, freeMemoryBlock( &block ) );
        EXPECT_EQ( nullptr, block.pAddress );
        EXPECT_FALSE( isMapped( pBytes ) );
        EXPECT_EQ( ErrorId_Ok, freeMemoryBlock( &block ) );

        // Fields are type, address, size and reserved. Unmapping from an unaligned address fails
        // with EINVAL, which is logged with the pointer and returned as ErrorId_Internal.
        MemoryBlock misplaced = { 0u, pBytes + 1, 16u, 0u };
        EXPECT_EQ( "[memory] Could not free " + pointerText( pBytes + 1 ) + " memory, error=" + std::to_string( EINVAL ) + "\n",
                   captureOutput( [ & ] { EXPECT_EQ( ErrorId_Internal, freeMemoryBlock( &misplaced ) ); } ) );
    }

    TEST( MemoryBlocks, OperatingSystemQueries )
    {
        const uint64_t pageSize = uint64_t( sysconf( _SC_PAGESIZE ) );
        EXPECT_EQ( pageSize, getPageSize() );
        // On this platform the allocation granularity equals the page size. Rounding keeps 0 at 0,
        // turns 1 into one page, keeps one page as is, and turns a page plus 1 into two pages.
        EXPECT_EQ( pageSize, getAllocationGranularity() );
        EXPECT_EQ( 0u, roundUpToAllocationGranularity( 0u ) );
        EXPECT_EQ( pageSize, roundUpToAllocationGranularity( 1u ) );
        EXPECT_EQ( pageSize, roundUpToAllocationGranularity( pageSize ) );
        EXPECT_EQ( 2u * pageSize, roundUpToAllocationGranularity( pageSize + 1u ) );
        // Argument 0 gives total physical memory as pages times page size. Any other argument
        // gives 0.
        EXPECT_EQ( uint64_t( sysconf( _SC_PHYS_PAGES ) ) * pageSize, getPhysicalMemorySize( 0u ) );
        EXPECT_EQ( 0u, getPhysicalMemorySize( 1u ) );
    }

    TEST( MemoryBlocks, TypeNames )
    {
        // Types 0 to 5 have names. 6, 7 and 0xffff all map to "<Unknown>".
        const char* const names[] = { "Main", "Onion", "Garlic", "Flexible", "GraphicsWriteCombine", "Gpu", "<Unknown>", "<Unknown>" };
        for( uint32_t type = 0u; type < 8u; ++type )
        {
            EXPECT_STREQ( names[ type ], getMemoryTypeName( type ) );
        }
        EXPECT_STREQ( "<Unknown>", getMemoryTypeName( 0xffffu ) );
    }
}
