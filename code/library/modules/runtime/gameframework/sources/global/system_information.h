#pragma once

#include "base/sources/global/memory_block.h"
#include "base/sources/global/stream.h"

#include <cstdint>

namespace quor
{
    struct GameFramework;

    enum CpuArchitecture : uint32_t
    {
        CpuArchitecture_Unknown = 0,
        CpuArchitecture_X86 = 1,
        CpuArchitecture_X64 = 2,
        CpuArchitecture_Arm7 = 3,
    };

    enum OsType : uint32_t
    {
        OsType_Unknown = 0,
        OsType_Windows = 1,
        OsType_Linux = 2,
        OsType_Android = 3,
        OsType_Ios = 4,
        OsType_Playstation4 = 5,
        OsType_XboxOne = 6,
    };

    // What the framework learns about the machine at start-up and writes to the trace.
    struct SystemInformation
    {
        struct Device
        {
            uint32_t id;  // 0 on every machine the server runs on
            char name[ 64 ];
            char macAddress[ 32 ];
            bool isRooted;
        };
        struct Cpu
        {
            uint32_t architecture;  // CpuArchitecture
            uint32_t bitCount;
            uint32_t cpuCount;
            uint32_t threadCount;
            char vendorId[ 16 ];
            char brand[ 64 ];
            bool hasSse2;
            bool hasSse42;
            bool hasAvx;
            bool hasAvx2;
            bool hasNeon;
        };
        struct Memory
        {
            uint64_t totalSize;
            uint64_t allocatedSize;
            uint64_t freeSize;
            MemoryBlockReport blocks;
        };
        struct Os
        {
            uint32_t type;  // OsType
            char version[ 32 ];
            char distribution[ 32 ];
            uint32_t bitCount;
        };

        Device device;
        Cpu cpu;
        Memory memory;
        Os os;

        // Clears the record and fills it from the machine; the memory blocks come from the framework context.
        static void gather( SystemInformation* pInformation, const GameFramework* pFramework );
    };

    // One line per entry, each level indented one step further than its heading.
    void traceSystemInformation( WriteStream* pStream, const SystemInformation* pInformation );

    // Names of the record's numbers; numbers outside a table read as its first name.
    const char* getCpuArchitectureName( uint32_t architecture );
    const char* getOsTypeName( uint32_t type );
    const char* getDeviceIdName( uint32_t id );

    // Operating-system layer.
    namespace platform
    {
        // Vendor, brand and instruction-set flags from the processor's identification instruction, architecture
        // and bit count of the machine; what cannot be told stays zero.
        void readProcessorInformation( SystemInformation::Cpu* pCpu );
        // False (both 0) when the system does not answer.
        bool readPhysicalMemoryStatus( uint64_t* pTotalSize, uint64_t* pAvailableSize );
        // Type, kernel version and distribution; the device name.
        void readOsInformation( SystemInformation::Os* pOs, SystemInformation::Device* pDevice );
    }
}
