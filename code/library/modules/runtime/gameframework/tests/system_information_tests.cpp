/*
 * Tests system information in four ways. A fixed record is traced into a memory buffer and
 * compared with exact text. gather is checked against the kernel's memory report, uname and the
 * compiler's CPU detection. Memory blocks are listed from a framework context's block set. The
 * number-to-name lookups are checked, including the "Unknown" answer for values outside their
 * tables.
 */
#include "gameframework/sources/global/system_information.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "gameframework/sources/global/game_framework.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <memory>
#include <string>

namespace quor
{
    namespace
    {
        std::string traceToText( const SystemInformation& information )
        {
            // Only getWrittenSize bytes are copied out, so the buffer needs no terminator.
            char buffer[ 8192 ];
            MemoryWriteStream stream;
            stream.open( buffer, sizeof( buffer ), nullptr, "test", 0u );
            traceSystemInformation( &stream, &information );
            return std::string( buffer, size_t( stream.getWrittenSize() ) );
        }

        // MemTotal of the kernel's own report, in bytes.
        uint64_t readTotalMemoryFromProc()
        {
            const std::string text = test::readTextFile( "/proc/meminfo" );
            const size_t position = text.find( "MemTotal:" );
            // "MemTotal:" is 9 characters, so the substring starts at the number; stoull skips the
            // spaces and stops at " kB", and the kibibytes are scaled, so "MemTotal: 16384 kB"
            // gives 16,777,216; a missing entry gives 0.
            return position == std::string::npos ? 0u : std::stoull( text.substr( position + 9u ) ) * 1024u;
        }
    }

    TEST( SystemInformation, TraceListsEveryEntryIndentedBelowItsHeading )
    {
        // Zero-initialized, so every field left unset traces as '' or 0 and the blocks heading
        // lists nothing.
        SystemInformation information = {};
        copyString( information.device.name, sizeof( information.device.name ), "box" );
        information.device.id = 49u;
        information.cpu.architecture = CpuArchitecture_X64;
        information.cpu.bitCount = 64u;
        information.cpu.cpuCount = 8u;
        information.cpu.threadCount = 8u;
        copyString( information.cpu.vendorId, sizeof( information.cpu.vendorId ), "GenuineIntel" );
        copyString( information.cpu.brand, sizeof( information.cpu.brand ), "Some CPU" );
        information.cpu.hasSse2 = true;
        information.cpu.hasAvx = true;
        // 17,179,869,184 minus 1,234,567 is 17,178,634,617, the allocated size the expected text
        // shows with thousands separators.
        information.memory.totalSize = 17179869184u;
        information.memory.freeSize = 1234567u;
        information.memory.allocatedSize = 17179869184u - 1234567u;
        information.os.type = OsType_Linux;
        copyString( information.os.version, sizeof( information.os.version ), "6.1.0" );
        copyString( information.os.distribution, sizeof( information.os.distribution ), "Debian" );
        information.os.bitCount = 64u;

        // Headings get one tab and entries two; names are padded so the colons line up within each
        // section, and id 49 prints as its device name.
        const std::string expected = "SystemInformation:\n"
                                     "\tdevice:\n"
                                     "\t\tname      : 'box'\n"
                                     "\t\tid        : Simulator\n"
                                     "\t\tmacAddress: ''\n"
                                     "\t\tisRooted  : 0\n"
                                     "\tcpu:\n"
                                     "\t\tarchitecture: x64\n"
                                     "\t\tbitCount    : 64\n"
                                     "\t\tcpuCount    : 8\n"
                                     "\t\tthreadCount : 8\n"
                                     "\t\tvendorId    : 'GenuineIntel'\n"
                                     "\t\tbrand       : 'Some CPU'\n"
                                     "\t\thasSSE2     : 1\n"
                                     "\t\thasSSE42    : 0\n"
                                     "\t\thasAVX      : 1\n"
                                     "\t\thasAVX2     : 0\n"
                                     "\t\thasNeon     : 0\n"
                                     "\tmemory:\n"
                                     "\t\ttotalSize    : 17,179,869,184\n"
                                     "\t\tallocatedSize: 17,178,634,617\n"
                                     "\t\tfreeSize     : 1,234,567\n"
                                     "\t\tblocks:\n"
                                     "\tos:\n"
                                     "\t\ttype        : Linux\n"
                                     "\t\tversion     : '6.1.0'\n"
                                     "\t\tdistribution: 'Debian'\n"
                                     "\t\tbitCount    : 64\n";
        EXPECT_EQ( expected, traceToText( information ) );
    }

    TEST( SystemInformation, GatherReadsTheMachine )
    {
        auto pInformation = std::make_unique< SystemInformation >();
        // Filling with 0xab makes any field that gather leaves unwritten show up as a wrong value
        // instead of zero.
        memset( pInformation.get(), 0xab, sizeof( SystemInformation ) );
        // With a null context there are no memory blocks to list, so the count stays 0.
        SystemInformation::gather( pInformation.get(), nullptr );

        EXPECT_EQ( 0u, pInformation->device.id );
        EXPECT_STREQ( "", pInformation->device.macAddress );
        EXPECT_FALSE( pInformation->device.isRooted );
        EXPECT_EQ( getProcessorCount(), pInformation->cpu.cpuCount );
        // Thread count equals CPU count on this machine's report.
        EXPECT_EQ( pInformation->cpu.cpuCount, pInformation->cpu.threadCount );
        EXPECT_FALSE( pInformation->cpu.hasNeon );
        EXPECT_EQ( uint32_t( sizeof( void* ) * 8u ), pInformation->cpu.bitCount );
#if defined( __x86_64__ )
        EXPECT_EQ( CpuArchitecture_X64, pInformation->cpu.architecture );
        EXPECT_EQ( 12u, strlen( pInformation->cpu.vendorId ) );
        EXPECT_TRUE( pInformation->cpu.hasSse2 );  // every x86-64 processor has it
        // The instruction-set flags agree with what the compiler's own detection reports.
        EXPECT_EQ( bool( __builtin_cpu_supports( "avx2" ) ), pInformation->cpu.hasAvx2 );
        EXPECT_EQ( bool( __builtin_cpu_supports( "sse4.2" ) ), pInformation->cpu.hasSse42 );
#endif
        EXPECT_EQ( readTotalMemoryFromProc(), pInformation->memory.totalSize );
        // Allocated plus free must add up to the total exactly.
        EXPECT_EQ( pInformation->memory.totalSize, pInformation->memory.allocatedSize + pInformation->memory.freeSize );
        EXPECT_EQ( 0u, pInformation->memory.blocks.count );

        EXPECT_EQ( OsType_Linux, pInformation->os.type );
        EXPECT_EQ( 64u, pInformation->os.bitCount );
        struct utsname names;
        ASSERT_EQ( 0, uname( &names ) );
        // Only the first 31 characters of the kernel release are compared.
        EXPECT_EQ( std::string( names.release ).substr( 0u, 31u ), pInformation->os.version );
    }

    TEST( SystemInformation, MemoryBlocksComeFromTheFramework )
    {
        auto pContext = std::make_unique< GameFramework >();
        // Released right after gather and before the entries are read.
        MemoryBlockSet* pBlocks = initializeMemoryBlocks( getMemoryBlockConfiguration() );
        ASSERT_NE( nullptr, pBlocks );
        pContext->pMemoryBlocks = pBlocks;
        auto pInformation = std::make_unique< SystemInformation >();
        SystemInformation::gather( pInformation.get(), pContext.get() );
        releaseMemoryBlocks();
        // Four blocks, where the third, at index 2, has size zero.
        ASSERT_EQ( 4u, pInformation->memory.blocks.count );
        EXPECT_STREQ( "GameFramework_Default", pInformation->memory.blocks.entries[ 0 ].pName );
        // The block without size is still listed.
        EXPECT_STREQ( "GameFramework_ResourceInit", pInformation->memory.blocks.entries[ 2 ].pName );
        EXPECT_EQ( 0u, pInformation->memory.blocks.entries[ 2 ].size );
    }

    TEST( SystemInformation, NamesOfTheNumbers )
    {
        // Numbers past each table's last entry answer "Unknown": 4 for architectures, 7 for OS
        // types and 50 for devices; 0 does too for architectures and devices.
        EXPECT_STREQ( "Unknown", getCpuArchitectureName( 0u ) );
        EXPECT_STREQ( "x86", getCpuArchitectureName( 1u ) );
        EXPECT_STREQ( "Arm7", getCpuArchitectureName( 3u ) );
        EXPECT_STREQ( "Unknown", getCpuArchitectureName( 4u ) );
        EXPECT_STREQ( "Windows", getOsTypeName( 1u ) );
        EXPECT_STREQ( "Linux", getOsTypeName( 2u ) );
        EXPECT_STREQ( "XboxOne", getOsTypeName( 6u ) );
        EXPECT_STREQ( "Unknown", getOsTypeName( 7u ) );
        EXPECT_STREQ( "Unknown", getDeviceIdName( 0u ) );
        EXPECT_STREQ( "iPhone_X", getDeviceIdName( 18u ) );
        EXPECT_STREQ( "Simulator", getDeviceIdName( 49u ) );
        EXPECT_STREQ( "Unknown", getDeviceIdName( 50u ) );
    }
}
