/*
 * Collects a snapshot of the machine into SystemInformation and writes it out as indented text.
 * gather zeroes the record, fills the processor, memory and operating-system parts from the
 * platform layer, and copies the framework's memory-block report. traceSystemInformation prints
 * the device, cpu, memory and os sections in that order through an IndentedPrinter. The name
 * functions turn the record's numeric codes into text through fixed tables indexed by the code, so
 * the first two tables follow the order of CpuArchitecture and OsType.
 */
#include "gameframework/sources/global/system_information.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/text_writer.h"
#include "gameframework/sources/global/game_framework.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Indexed by CpuArchitecture value; entry 0 also serves as the answer for any code past
        // the end.
        const char* const s_architectureNames[] = { "Unknown", "x86", "x64", "Arm7" };
        // Indexed by OsType value: OsType_XboxOne = 6 is the seventh entry.
        const char* const s_osTypeNames[] = { "Unknown", "Windows",      "Linux",  "Android",
                                              "Ios",     "Playstation4", "XboxOne" };
        const char* const s_deviceIdNames[] = { "Unknown",
                                                "iPhone_1G",
                                                "iPhone_3G",
                                                "iPhone_3GS",
                                                "iPhone_4",
                                                "iPhone_4S",
                                                "iPhone_5",
                                                "iPhone_5C",
                                                "iPhone_5S",
                                                "iPhone_6",
                                                "iPhone_6_Plus",
                                                "iPhone_6S",
                                                "iPhone_6S_Plus",
                                                "iPhone_SE",
                                                "iPhone_7",
                                                "iPhone_7_Plus",
                                                "iPhone_8",
                                                "iPhone_8_Plus",
                                                "iPhone_X",
                                                "iPod_Touch_1G",
                                                "iPod_Touch_2G",
                                                "iPod_Touch_3G",
                                                "iPod_Touch_4G",
                                                "iPod_Touch_5G",
                                                "iPod_Touch_6G",
                                                "iPad",
                                                "iPad_2",
                                                "iPad_3",
                                                "iPad_4",
                                                "iPad_Air",
                                                "iPad_Air_2",
                                                "iPad_Mini",
                                                "iPad_Mini_2G",
                                                "iPad_Mini_3",
                                                "iPad_Mini_4",
                                                "iPad_Pro",
                                                "iPad_Pro_LTE",
                                                "iPad_Pro_9_7",
                                                "iPad_Pro_9_7_LTE",
                                                "iPad_5thGen",
                                                "iPad_5thGen_LTE",
                                                "iPad_Pro_12_9_2ndGen",
                                                "iPad_Pro_12_9_2ndGen_LTE",
                                                "iPad_Pro_10_5",
                                                "iPad_Pro_10_5_LTE",
                                                "Apple_TV_2G",
                                                "Apple_TV_3",
                                                "Apple_TV_4",
                                                "Apple_TV_4k",
                                                "Simulator" };
        // Adding or removing a device name breaks this count check, so the table and the check
        // must change together.
        static_assert( sizeof( s_deviceIdNames ) / sizeof( s_deviceIdNames[ 0 ] ) == 50u );

        // Count is deduced from the array, so each table carries its own bound. Out-of-range
        // values read names[0]: getOsTypeName( 9 ) sees Count 7 and answers "Unknown".
        template< size_t Count >
        const char* lookUpName( const char* const ( &names )[ Count ], uint32_t value )
        {
            return value < Count ? names[ value ] : names[ 0 ];
        }
    }

    const char* getCpuArchitectureName( uint32_t architecture )
    {
        return lookUpName( s_architectureNames, architecture );
    }

    const char* getOsTypeName( uint32_t type )
    {
        return lookUpName( s_osTypeNames, type );
    }

    const char* getDeviceIdName( uint32_t id )
    {
        return lookUpName( s_deviceIdNames, id );
    }

    void SystemInformation::gather( SystemInformation* pInformation, const GameFramework* pFramework )
    {
        // Whatever the platform calls below cannot determine stays zero or an empty string. That
        // includes the whole memory section when the status query fails.
        memset( pInformation, 0, sizeof( SystemInformation ) );

        pInformation->cpu.cpuCount = getProcessorCount();
        // threadCount starts equal to the processor count before readProcessorInformation fills
        // the rest of the cpu section.
        pInformation->cpu.threadCount = pInformation->cpu.cpuCount;
        platform::readProcessorInformation( &pInformation->cpu );

        uint64_t total = 0u;
        uint64_t available = 0u;
        if( platform::readPhysicalMemoryStatus( &total, &available ) )
        {
            pInformation->memory.totalSize = total;
            pInformation->memory.freeSize = available;
            // allocatedSize is derived, not queried: 16 GiB total with 10 GiB available gives 6
            // GiB allocated.
            pInformation->memory.allocatedSize = total - available;
        }
        // The framework may be null or may have no memory blocks yet; the blocks report then stays
        // zeroed.
        if( pFramework != nullptr && pFramework->pMemoryBlocks != nullptr )
        {
            copyMemoryBlockInfo( &pInformation->memory.blocks, pFramework->pMemoryBlocks );
        }

        // Fills os and device in one call. A device id left 0 by the memset reads as the first
        // device name in the trace.
        platform::readOsInformation( &pInformation->os, &pInformation->device );
    }

    void traceSystemInformation( WriteStream* pStream, const SystemInformation* pInformation )
    {
        // The printer is attached to the caller's stream for this call only and detached before
        // returning.
        IndentedPrinter printer;
        printer.initWithIndent( pStream, 0u );
        printer.printLine( "SystemInformation:" );
        // Each increaseDepth is paired with a decreaseDepth, so every section's entries sit one
        // step under its heading and the depth ends back at 0.
        printer.increaseDepth();

        const SystemInformation::Device& device = pInformation->device;
        printer.printLine( "device:" );
        printer.increaseDepth();
        // Strings are quoted so empty or space-padded values stay visible; numeric codes go
        // through the name tables instead.
        printer.printLine( "name      : '%s'", device.name );
        printer.printLine( "id        : %s", getDeviceIdName( device.id ) );
        printer.printLine( "macAddress: '%s'", device.macAddress );
        // Bools and unsigned counts are widened to int32_t to match %d in the variadic call.
        printer.printLine( "isRooted  : %d", int32_t( device.isRooted ) );
        printer.decreaseDepth();

        const SystemInformation::Cpu& cpu = pInformation->cpu;
        printer.printLine( "cpu:" );
        printer.increaseDepth();
        printer.printLine( "architecture: %s", getCpuArchitectureName( cpu.architecture ) );
        printer.printLine( "bitCount    : %d", int32_t( cpu.bitCount ) );
        printer.printLine( "cpuCount    : %d", int32_t( cpu.cpuCount ) );
        printer.printLine( "threadCount : %d", int32_t( cpu.threadCount ) );
        printer.printLine( "vendorId    : '%s'", cpu.vendorId );
        printer.printLine( "brand       : '%s'", cpu.brand );
        printer.printLine( "hasSSE2     : %d", int32_t( cpu.hasSse2 ) );
        printer.printLine( "hasSSE42    : %d", int32_t( cpu.hasSse42 ) );
        printer.printLine( "hasAVX      : %d", int32_t( cpu.hasAvx ) );
        printer.printLine( "hasAVX2     : %d", int32_t( cpu.hasAvx2 ) );
        printer.printLine( "hasNeon     : %d", int32_t( cpu.hasNeon ) );
        printer.decreaseDepth();

        const SystemInformation::Memory& memory = pInformation->memory;
        printer.printLine( "memory:" );
        printer.increaseDepth();
        // Sizes are cast to int64_t to match the long long conversion in the format.
        printer.printLine( "totalSize    : %,lld", int64_t( memory.totalSize ) );
        printer.printLine( "allocatedSize: %,lld", int64_t( memory.allocatedSize ) );
        printer.printLine( "freeSize     : %,lld", int64_t( memory.freeSize ) );
        printer.printLine( "blocks:" );
        printer.decreaseDepth();

        const SystemInformation::Os& os = pInformation->os;
        printer.printLine( "os:" );
        printer.increaseDepth();
        printer.printLine( "type        : %s", getOsTypeName( os.type ) );
        printer.printLine( "version     : '%s'", os.version );
        printer.printLine( "distribution: '%s'", os.distribution );
        printer.printLine( "bitCount    : %d", int32_t( os.bitCount ) );
        printer.decreaseDepth();

        // Closes the top-level depth opened after the title line.
        printer.decreaseDepth();
        printer.detach();
    }
}
