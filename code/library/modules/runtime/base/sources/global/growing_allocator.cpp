#include "base/sources/global/growing_allocator.h"

#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        constexpr uint64_t MaximumRequestSize = 1ull << 32;
    }

    GrowingAllocatorBlock* GrowingAllocator::reserveBlock( uint64_t size )
    {
        const uint64_t granularity = getAllocationGranularity();
        uint64_t growth = roundUpToAllocationGranularity( growthSize );
        // A growth size of 0 would make every block size a division by zero.
        if( growth == 0u )
        {
            growth = granularity;
        }
        uint64_t blockSize = 2u * size > growth ? 2u * size : growth;
        blockSize = ( blockSize + growth - 1u ) / growth * growth;

        MemoryBlock block = {};
        const ErrorId error = allocateMemoryBlock( &block, nullptr, blockSize, granularity, MemoryType_Main );
        if( error != ErrorId_Ok )
        {
            traceError( "[memory] Could not allocate new memory block, error: %s\n", getErrorText( error ) );
            return nullptr;
        }
        GrowingAllocatorBlock* pHeader = static_cast< GrowingAllocatorBlock* >( block.pAddress );
        pHeader->pNext = nullptr;
        pHeader->block = block;
        pHeader->usableRegion =
            MemoryRange{ static_cast< uint8_t* >( block.pAddress ) + GrowingAllocatorBlockHeaderSize,
                         block.size - GrowingAllocatorBlockHeaderSize };
        return pHeader;
    }

    bool createSystemMemoryAllocator( GrowingAllocator* pAllocator, uint64_t growthSize, uint64_t /*unused0*/,
                                      uint64_t /*unused1*/ )
    {
        pAllocator->growthSize = growthSize;
        pAllocator->mutex.create( "SystemMemoryAllocator" );
        GrowingAllocatorBlock* pFirst = pAllocator->reserveBlock( 1u );
        TlsfHeap* pHeap = nullptr;
        if( pFirst != nullptr )
        {
            pHeap = tlsf_create_with_pool( pFirst->usableRegion.pData, pFirst->usableRegion.size );
        }
        if( pHeap == nullptr )
        {
            traceError( "[debug] Could not initialize system allocator\n" );
            if( pFirst != nullptr )
            {
                MemoryBlock block = pFirst->block;
                freeMemoryBlock( &block );
            }
            pAllocator->mutex.destroy();
            pAllocator->pHeap = nullptr;
            pAllocator->pBlocks = nullptr;
            return false;
        }
        pAllocator->pBlocks = pFirst;
        pAllocator->pHeap = pHeap;
        return true;
    }

    void* GrowingAllocator::allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* /*pName*/ )
    {
        if( size == 0u )
        {
            size = 1u;
        }
        // Without a mutex the allocator was never created (or is destroyed).
        if( size > MaximumRequestSize || !mutex.created )
        {
            return nullptr;
        }
        mutex.lock();
        void* pMemory = nullptr;
        if( pHeap != nullptr )
        {
            pMemory = alignment <= TlsfAlignment ? tlsf_allocate( pHeap, size )
                                                 : tlsf_allocate_aligned( pHeap, alignment, size );
            if( pMemory == nullptr )
            {
                GrowingAllocatorBlock* pBlock = reserveBlock( size );
                if( pBlock != nullptr )
                {
                    const MemoryRange& region = pBlock->usableRegion;
                    traceVerbose( "[memory] Add block %p-%p\n", region.pData,
                                  static_cast< uint8_t* >( region.pData ) + region.size );
                    if( tlsf_add_pool( pHeap, region.pData, region.size ) != nullptr )
                    {
                        pBlock->pNext = pBlocks;
                        pBlocks = pBlock;
                        pMemory = alignment <= TlsfAlignment ? tlsf_allocate( pHeap, size )
                                                             : tlsf_allocate_aligned( pHeap, alignment, size );
                    }
                    else
                    {
                        // A block larger than any pool serves nothing: give it back now rather than at destroy.
                        MemoryBlock block = pBlock->block;
                        freeMemoryBlock( &block );
                    }
                }
            }
        }
        mutex.unlock();
        if( pMemory != nullptr && ( flags & AllocationFlag_Zero ) != 0u )
        {
            memset( pMemory, 0, size );
        }
        return pMemory;
    }

    void GrowingAllocator::free( void* pMemory, uint32_t /*flags*/ )
    {
        if( pMemory == nullptr || !mutex.created )
        {
            return;
        }
        mutex.lock();
        if( pHeap != nullptr )
        {
            tlsf_free( pHeap, pMemory );
        }
        mutex.unlock();
    }

    void GrowingAllocator::destroy( GrowingAllocator* pAllocator )
    {
        pAllocator->pHeap = nullptr;
        for( GrowingAllocatorBlock* pBlock = pAllocator->pBlocks; pBlock != nullptr; )
        {
            GrowingAllocatorBlock* pNext = pBlock->pNext;
            // The header lives in the block itself; a failure is reported by the release and the rest goes on.
            MemoryBlock block = pBlock->block;
            freeMemoryBlock( &block );
            pBlock = pNext;
        }
        pAllocator->pBlocks = nullptr;
        pAllocator->mutex.destroy();
    }
}
