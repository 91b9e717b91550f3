/*
 * Reserves a configured list of memory blocks into one process-wide set, each at a hint inside its
 * own 4 GiB window, lists them through the trace log and frees them at shutdown.
 * initializeMemoryBlocks publishes the set through pInitialized only at the end, and
 * findMemoryTypeOfAddress reads that field. Between these, callers claim a block with
 * lockMemoryBlock and give it back with unlockMemoryBlock. The lock is one flag per block, with no
 * owner recorded. The report and name functions only read the set.
 */
#include "base/sources/global/memory_block.h"

#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        MemoryBlockSet s_memoryBlocks = {};

        const char* getDescriptorName( const MemoryBlockDescriptor& descriptor )
        {
            // A null name prints as an empty string, so the trace format and strlen never see
            // null.
            return descriptor.pName != nullptr ? descriptor.pName : "";
        }

        // Releases every reserved block and clears the set.
        void releaseAllBlocks( MemoryBlockSet* pSet )
        {
            for( uint64_t index = 0u; index < pSet->blockCount; ++index )
            {
                // Every record up to blockCount is passed, including ones left zero for empty
                // descriptors or not yet reached when initialization fails.
                freeMemoryBlock( &pSet->blocks[ index ] );
            }
            *pSet = MemoryBlockSet{};
        }

        void listMemoryBlocks( const MemoryBlockSet* pSet, uint64_t totalSize )
        {
            const uint64_t count = pSet->blockCount;
            // The total is shown in whole MiB; for example, 1610612736 bytes >> 20 gives 1536.
            traceInfo( "[memory] Allocated %,zu MiB memory in %,zu blocks:\n", totalSize >> 20, count );

            int32_t nameWidth = 0;
            // Holds as many entries as a set can have, the limit initializeMemoryBlocks checks
            // count against.
            uint32_t order[ MaximumMemoryBlockCount ];
            for( uint32_t index = 0u; index < count; ++index )
            {
                const int32_t length = int32_t( strlen( getDescriptorName( pSet->configuration.pDescriptors[ index ] ) ) );
                nameWidth = length > nameWidth ? length : nameWidth;

                // Stable insertion by address: the unreserved blocks (address 0) come first.
                const uintptr_t address = reinterpret_cast< uintptr_t >( pSet->blocks[ index ].pAddress );
                uint32_t position = index;
                // Shifts later-addressed entries right until the new one fits; equal addresses
                // stop the shift, so ties keep configuration order.
                while( position > 0u &&
                       reinterpret_cast< uintptr_t >( pSet->blocks[ order[ position - 1u ] ].pAddress ) > address )
                {
                    order[ position ] = order[ position - 1u ];
                    --position;
                }
                order[ position ] = index;
            }

            for( uint32_t i = 0u; i < count; ++i )
            {
                const MemoryBlockDescriptor& descriptor = pSet->configuration.pDescriptors[ order[ i ] ];
                const MemoryBlock& block = pSet->blocks[ order[ i ] ];
                const uint8_t* pFirst = static_cast< const uint8_t* >( block.pAddress );
                // The range is printed inclusive; an empty block shows the same address twice.
                const uint8_t* pLast = block.size != 0u ? pFirst + block.size - 1u : pFirst;
                // Names are padded and cut to the longest name so the columns line up.
                traceInfo( "  Block: %-*.*s: %p-%p  %, 13zu bytes %s\n", nameWidth, nameWidth,
                           getDescriptorName( descriptor ), static_cast< const void* >( pFirst ),
                           static_cast< const void* >( pLast ), block.size, getMemoryTypeName( descriptor.type ) );
            }
            traceInfo( "\n" );
        }
    }

    MemoryBlockSet* initializeMemoryBlocks( const MemoryBlockConfiguration* pConfiguration )
    {
        MemoryBlockSet* pSet = &s_memoryBlocks;
        if( pConfiguration->count > MaximumMemoryBlockCount )
        {
            // The set has room for a fixed number of records only.
            traceError( "[memory] Too many memory blocks (%,zu), at most %,zu are supported\n", pConfiguration->count,
                        MaximumMemoryBlockCount );
            return nullptr;
        }

        *pSet = MemoryBlockSet{};
        // The configuration is copied into the set, and blockCount then bounds every loop over it.
        pSet->configuration = *pConfiguration;
        pSet->blockCount = pConfiguration->count;

        const uint64_t granularity = getAllocationGranularity();
        uint64_t totalSize = 0u;
        for( uint64_t index = 0u; index < pSet->blockCount; ++index )
        {
            const MemoryBlockDescriptor& descriptor = pConfiguration->pDescriptors[ index ];
            const char* pName = getDescriptorName( descriptor );
            // An empty descriptor reserves nothing. Its record stays zero, with address 0 and size
            // 0, so it never matches an address lookup and is listed first.
            if( descriptor.size == 0u )
            {
                continue;
            }
            // Only a warning: the size is rounded up to the granularity below.
            if( descriptor.size < granularity )
            {
                traceWarning( "[memory] MemoryBlock '%s' size (%,zu) is smaller than %,zu\n", pName, descriptor.size,
                              granularity );
            }
            // Each block owns a window of 4 GiB, so one block may be as large as the window but no larger.
            if( descriptor.size > MemoryBlockWindowSize )
            {
                traceError( "[memory] MemoryBlock '%s' size (%,zu) is bigger than 4 GiB\n", pName, descriptor.size );
                releaseAllBlocks( pSet );
                return nullptr;
            }

            const uint64_t size = roundUpToAllocationGranularity( descriptor.size );
            const uint64_t alignment = roundUpToAllocationGranularity( descriptor.alignment );
            // The block index selects the window; for example, index 2 asks for base + 2 *
            // MemoryBlockWindowSize, so honoured hints for blocks no larger than a window cannot
            // overlap.
            void* pHint = reinterpret_cast< void* >( getMemoryBlockWindowBase() + index * MemoryBlockWindowSize );
            MemoryBlock block = {};
            const ErrorId error = allocateMemoryBlock( &block, pHint, size, alignment, descriptor.type );
            if( error != ErrorId_Ok )
            {
                traceError( "[memory] Could not allocate MemoryBlock '%s', error %d\n", pName, error );
                // A failure undoes every block reserved so far and leaves the set empty.
                releaseAllBlocks( pSet );
                return nullptr;
            }
            pSet->blocks[ index ] = block;
            totalSize += block.size;
        }

        listMemoryBlocks( pSet, totalSize );
        // Set last, so address lookups see the set only after every block was reserved.
        pSet->pInitialized = pSet;
        return pSet;
    }

    void releaseMemoryBlocks()
    {
        MemoryBlockSet* pSet = &s_memoryBlocks;
        for( uint64_t index = 0u; index < pSet->blockCount; ++index )
        {
            // Still-locked blocks are reported but released all the same.
            if( pSet->locked[ index ] != 0u )
            {
                traceError( "[base] Memory block %s is still locked by the application!\n",
                            getDescriptorName( pSet->configuration.pDescriptors[ index ] ) );
            }
        }
        releaseAllBlocks( pSet );
    }

    MemoryRange lockMemoryBlock( MemoryBlockSet* pSet, uint64_t index )
    {
        if( pSet == nullptr || index >= pSet->blockCount )
        {
            return MemoryRange{};
        }
        // A second lock fails with an empty range instead of handing out the block twice.
        if( pSet->locked[ index ] != 0u )
        {
            traceError( "[memory] Could not lock memory block %s - it's already locked!\n",
                        getDescriptorName( pSet->configuration.pDescriptors[ index ] ) );
            return MemoryRange{};
        }
        pSet->locked[ index ] = 1u;
        return MemoryRange{ pSet->blocks[ index ].pAddress, pSet->blocks[ index ].size };
    }

    void unlockMemoryBlock( MemoryBlockSet* pSet, uint64_t index )
    {
        if( pSet == nullptr || index >= pSet->blockCount )
        {
            return;
        }
        // Unlocking an unlocked block is reported and changes nothing.
        if( pSet->locked[ index ] == 0u )
        {
            traceError( "[memory] Could not unlock memory block %s - it's already unlocked!\n",
                        getDescriptorName( pSet->configuration.pDescriptors[ index ] ) );
            return;
        }
        pSet->locked[ index ] = 0u;
    }

    void copyMemoryBlockInfo( MemoryBlockReport* pReport, const MemoryBlockSet* pSet )
    {
        // At most as many entries as the report holds are written; count records how many.
        const uint64_t count = pSet->blockCount < MaximumMemoryBlockReportEntries ? pSet->blockCount
                                                                                : MaximumMemoryBlockReportEntries;
        for( uint64_t index = 0u; index < count; ++index )
        {
            pReport->entries[ index ] = MemoryBlockReportEntry{ pSet->configuration.pDescriptors[ index ].pName,
                                                                uint32_t( pSet->blocks[ index ].size ),
                                                                uint16_t( pSet->blocks[ index ].type ) };
        }
        pReport->count = uint32_t( count );
    }

    uint32_t findMemoryTypeOfAddress( const void* pAddress )
    {
        const MemoryBlockSet* pSet = s_memoryBlocks.pInitialized;
        if( pSet == nullptr )
        {
            return MemoryTypeOfNoBlock;
        }
        const uintptr_t address = reinterpret_cast< uintptr_t >( pAddress );
        for( uint64_t index = 0u; index < pSet->blockCount; ++index )
        {
            const MemoryBlock& block = pSet->blocks[ index ];
            const uintptr_t start = reinterpret_cast< uintptr_t >( block.pAddress );
            // Subtracting before comparing avoids computing start + size, and zero-size records
            // never match.
            if( address >= start && address - start < block.size )
            {
                return block.type;
            }
        }
        return MemoryTypeOfNoBlock;
    }

    const char* getMemoryTypeName( uint32_t type )
    {
        switch( type )
        {
            case MemoryType_Main: return "Main";
            case MemoryType_Onion: return "Onion";
            case MemoryType_Garlic: return "Garlic";
            case MemoryType_Flexible: return "Flexible";
            case MemoryType_GraphicsWriteCombine: return "GraphicsWriteCombine";
            case MemoryType_Gpu: return "Gpu";
            // Any value outside the listed types gives a placeholder rather than null.
            default: return "<Unknown>";
        }
    }
}
