#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    enum MemoryType : uint16_t
    {
        MemoryType_Main = 0,
        MemoryType_Onion = 1,
        MemoryType_Garlic = 2,
        MemoryType_Flexible = 3,
        MemoryType_GraphicsWriteCombine = 4,
        MemoryType_Gpu = 5,
    };
    // What findMemoryTypeOfAddress answers for an address outside every block.
    constexpr uint32_t MemoryTypeOfNoBlock = 6u;

    // An entry of the application's block table. A size of 0 is listed but not reserved.
    struct MemoryBlockDescriptor
    {
        uint64_t size;
        uint64_t alignment;
        MemoryType type;
        const char* pName;
    };

    struct MemoryBlockConfiguration
    {
        const MemoryBlockDescriptor* pDescriptors;
        uint64_t count;
    };

    // One reserved block.
    struct MemoryBlock
    {
        uint32_t type;
        void* pAddress;
        uint64_t size;
        uint64_t reserved;
    };
    static_assert( sizeof( MemoryBlock ) == 32 );

    constexpr uint64_t MaximumMemoryBlockCount = 128u;

    // The process-wide set of blocks, reserved once at start-up on the main thread and released at shut-down.
    struct MemoryBlockSet
    {
        MemoryBlockConfiguration configuration;
        uint64_t blockCount;
        MemoryBlock blocks[ MaximumMemoryBlockCount ];  // in descriptor order
        uint8_t locked[ MaximumMemoryBlockCount ];
        MemoryBlockSet* pInitialized;  // the set itself while initialised, else null
    };

    // The blocks as the crash report lists them.
    constexpr uint32_t MaximumMemoryBlockReportEntries = 32u;
    struct MemoryBlockReportEntry
    {
        const char* pName;
        uint32_t size;  // low 32 bits of the block size
        uint16_t type;
    };
    struct MemoryBlockReport
    {
        MemoryBlockReportEntry entries[ MaximumMemoryBlockReportEntries ];
        uint32_t count;
    };

    // Each block i is reserved in its own 4 GiB window starting at getMemoryBlockWindowBase() + i x 4 GiB. Either
    // every block is reserved or none: a failure releases what was reserved and answers null.
    MemoryBlockSet* initializeMemoryBlocks( const MemoryBlockConfiguration* pConfiguration );
    void releaseMemoryBlocks();
    MemoryRange lockMemoryBlock( MemoryBlockSet* pSet, uint64_t index );
    void unlockMemoryBlock( MemoryBlockSet* pSet, uint64_t index );
    void copyMemoryBlockInfo( MemoryBlockReport* pReport, const MemoryBlockSet* pSet );
    uint32_t findMemoryTypeOfAddress( const void* pAddress );
    const char* getMemoryTypeName( uint32_t type );

    constexpr uint64_t MemoryBlockWindowSize = 1ull << 32;
    uint64_t getMemoryBlockWindowBase();

    // Operating-system layer.
    // Reserves and commits read-write pages, at the hint when one is given (failing when that range is taken).
    ErrorId allocateMemoryBlock( MemoryBlock* pBlock, void* pAddressHint, uint64_t size, uint64_t alignment,
                                 uint32_t type );
    ErrorId freeMemoryBlock( MemoryBlock* pBlock );
    uint64_t getAllocationGranularity();
    uint64_t getPageSize();
    // Total physical memory of the whole machine (which = 0); 0 for anything else or when the query fails.
    uint64_t getPhysicalMemorySize( uint32_t which );
    uint64_t roundUpToAllocationGranularity( uint64_t size );

    enum MemoryProtection : uint32_t
    {
        MemoryProtection_None = 0,
        MemoryProtection_Read = 1,
        MemoryProtection_ReadWrite = 2,
    };
    ErrorId setMemoryProtection( void* pAddress, uint64_t size, uint32_t flags );
}
