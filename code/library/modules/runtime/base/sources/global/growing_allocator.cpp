#include "base/sources/global/growing_allocator.h"

#include "base/sources/global/trace.h"

#include <cstring>
#include <mutex>

namespace quor
{
    namespace
    {
        constexpr uint64_t MaximumRequestSize = 1ull << 32;

        // In front of every block: its size class (1-based; 0 for a block that never enters a cache) and how far
        // the heap's block starts before it.
        struct BlockPrefix
        {
            uint64_t sizeClass;
            uint64_t offset;
        };
        constexpr uint64_t PrefixSize = 16u;
        static_assert( sizeof( BlockPrefix ) == PrefixSize );

        void writePrefix( void* pMemory, uint64_t sizeClass, uint64_t offset )
        {
            const BlockPrefix prefix = { sizeClass, offset };
            memcpy( static_cast< uint8_t* >( pMemory ) - PrefixSize, &prefix, PrefixSize );
        }

        BlockPrefix readPrefix( const void* pMemory )
        {
            BlockPrefix prefix;
            memcpy( &prefix, static_cast< const uint8_t* >( pMemory ) - PrefixSize, PrefixSize );
            return prefix;
        }

        // Size classes: steps of 16 bytes up to 128, then four per doubling up to 4 KiB (at most a quarter wasted).
        constexpr uint32_t ClassCount = GrowingAllocatorSizeClassCount;
        constexpr uint64_t LargestCachedSize = 4096u;
        constexpr uint64_t ClassSizes[ ClassCount ] = { 16u,   32u,   48u,   64u,   80u,   96u,   112u,  128u,
                                                        160u,  192u,  224u,  256u,  320u,  384u,  448u,  512u,
                                                        640u,  768u,  896u,  1024u, 1280u, 1536u, 1792u, 2048u,
                                                        2560u, 3072u, 3584u, 4096u };

        // For a size from 1 to LargestCachedSize.
        uint32_t getSizeClass( uint64_t size )
        {
            if( size <= 128u )
            {
                return uint32_t( ( size + 15u ) / 16u - 1u );
            }
            const uint32_t log = uint32_t( 63 - __builtin_clzll( size - 1u ) );
            return 8u + ( log - 7u ) * 4u + uint32_t( ( size - 1u ) >> ( log - 2u ) ) - 4u;
        }

        // About 64 KiB of each class per thread and heap, so a thread that frees much keeps little.
        uint32_t getClassCapacity( uint32_t sizeClass )
        {
            const uint64_t count = 65536u / ClassSizes[ sizeClass ];
            return count < 16u ? 16u : count > 128u ? 128u : uint32_t( count );
        }

        // The blocks a cache takes or hands over at once, and how many such batches a heap keeps per class before it
        // takes the blocks back.
        uint32_t getBatchSize( uint32_t sizeClass )
        {
            return getClassCapacity( sizeClass ) / 2u;
        }
        constexpr uint32_t MaximumBatchesPerClass = 8u;

        // A free block's first word links the blocks of a list or batch; a batch's first block links the next batch
        // with its second word.
        void*& nextBlock( void* pMemory )
        {
            return static_cast< void** >( pMemory )[ 0 ];
        }

        void*& nextBatch( void* pMemory )
        {
            return static_cast< void** >( pMemory )[ 1 ];
        }

        // One thread's cache of one heap: per size class a list through the free blocks' first bytes.
        struct CacheSlot
        {
            uint64_t heapId;
            GrowingAllocator* pHeap;
            void* pFirst[ ClassCount ];
            uint32_t count[ ClassCount ];
        };
        constexpr uint32_t CacheSlotCount = 4u;

        // Trivially destructible, so it stays readable while the thread's exit runs the release below.
        struct ThreadCache
        {
            CacheSlot slots[ CacheSlotCount ];
            uint32_t nextVictim;
            bool closed;
        };
        thread_local ThreadCache t_cache;

        struct ThreadCacheRelease
        {
            bool armed = false;
            ~ThreadCacheRelease();
        };
        thread_local ThreadCacheRelease t_cacheRelease;

        // The heaps that have thread caches. A cache gives blocks back only to a heap still listed here, under
        // this lock (taken before a heap's own mutex), so a heap destroyed meanwhile is never touched.
        struct HeapRegistration
        {
            uint64_t id;
            GrowingAllocator* pHeap;
        };
        constexpr uint32_t RegistryCapacity = 64u;
        std::mutex s_registryLock;
        HeapRegistration s_registry[ RegistryCapacity ];
        uint64_t s_nextHeapId = 1u;

        uint64_t registerHeap( GrowingAllocator* pHeap )
        {
            const std::lock_guard< std::mutex > lock( s_registryLock );
            for( HeapRegistration& registration : s_registry )
            {
                if( registration.id == 0u )
                {
                    registration = HeapRegistration{ s_nextHeapId++, pHeap };
                    return registration.id;
                }
            }
            // A heap past the registry's capacity works without thread caches.
            return 0u;
        }

        void unregisterHeap( const GrowingAllocator* pHeap )
        {
            const std::lock_guard< std::mutex > lock( s_registryLock );
            for( HeapRegistration& registration : s_registry )
            {
                if( registration.id == pHeap->cacheId )
                {
                    registration = HeapRegistration{};
                }
            }
        }

        // With the registry lock held.
        bool isHeapAlive( const CacheSlot& slot )
        {
            for( const HeapRegistration& registration : s_registry )
            {
                if( registration.id == slot.heapId && registration.pHeap == slot.pHeap )
                {
                    return true;
                }
            }
            return false;
        }

        // With the heap's mutex held: gives back up to count blocks of the class, the most recently freed first.
        void releaseCachedBlocks( GrowingAllocator* pHeap, CacheSlot* pSlot, uint32_t sizeClass, uint32_t count )
        {
            for( ; count != 0u && pSlot->pFirst[ sizeClass ] != nullptr; --count )
            {
                void* pMemory = pSlot->pFirst[ sizeClass ];
                pSlot->pFirst[ sizeClass ] = nextBlock( pMemory );
                --pSlot->count[ sizeClass ];
                pHeap->freeLocked( static_cast< uint8_t* >( pMemory ) - PrefixSize );
            }
        }

        // A full slot's first batch goes to the heap for any thread; the heap gives back to its pools what it
        // cannot keep.
        void handOverBatch( GrowingAllocator* pHeap, CacheSlot* pSlot, uint32_t sizeClass )
        {
            const uint32_t batch = getBatchSize( sizeClass );
            void* pFirst = pSlot->pFirst[ sizeClass ];
            void* pLast = pFirst;
            for( uint32_t index = 1u; index < batch; ++index )
            {
                pLast = nextBlock( pLast );
            }
            pSlot->pFirst[ sizeClass ] = nextBlock( pLast );
            pSlot->count[ sizeClass ] -= batch;
            nextBlock( pLast ) = nullptr;
            pHeap->mutex.lock();
            if( pHeap->batchCount[ sizeClass ] < MaximumBatchesPerClass )
            {
                nextBatch( pFirst ) = pHeap->pBatches[ sizeClass ];
                pHeap->pBatches[ sizeClass ] = pFirst;
                ++pHeap->batchCount[ sizeClass ];
            }
            else
            {
                for( void* pMemory = pFirst; pMemory != nullptr; )
                {
                    void* pNext = nextBlock( pMemory );
                    pHeap->freeLocked( static_cast< uint8_t* >( pMemory ) - PrefixSize );
                    pMemory = pNext;
                }
            }
            pHeap->mutex.unlock();
        }

        // With the registry lock held and the slot's heap alive.
        void drainCacheSlot( CacheSlot* pSlot )
        {
            GrowingAllocator* pHeap = pSlot->pHeap;
            pHeap->mutex.lock();
            for( uint32_t sizeClass = 0u; sizeClass < ClassCount; ++sizeClass )
            {
                releaseCachedBlocks( pHeap, pSlot, sizeClass, UINT32_MAX );
            }
            pHeap->mutex.unlock();
        }

        ThreadCacheRelease::~ThreadCacheRelease()
        {
            const std::lock_guard< std::mutex > lock( s_registryLock );
            for( CacheSlot& slot : t_cache.slots )
            {
                if( slot.heapId != 0u && isHeapAlive( slot ) )
                {
                    drainCacheSlot( &slot );
                }
                slot = CacheSlot{};
            }
            // Whatever the thread still frees or allocates on its way out goes to the heaps directly.
            t_cache.closed = true;
        }

        // A free slot, one of a heap that is gone, or the next one in turn, emptied.
        CacheSlot* claimCacheSlot( GrowingAllocator* pHeap )
        {
            // Arms the release at the thread's exit.
            t_cacheRelease.armed = true;
            const std::lock_guard< std::mutex > lock( s_registryLock );
            CacheSlot* pFree = nullptr;
            for( CacheSlot& slot : t_cache.slots )
            {
                if( slot.heapId == 0u || !isHeapAlive( slot ) )
                {
                    pFree = &slot;
                    break;
                }
            }
            if( pFree == nullptr )
            {
                pFree = &t_cache.slots[ t_cache.nextVictim++ % CacheSlotCount ];
                drainCacheSlot( pFree );
            }
            *pFree = CacheSlot{};
            pFree->heapId = pHeap->cacheId;
            pFree->pHeap = pHeap;
            return pFree;
        }

        CacheSlot* findCacheSlot( GrowingAllocator* pHeap )
        {
            const uint64_t id = pHeap->cacheId;
            if( id == 0u || t_cache.closed )
            {
                return nullptr;
            }
            for( CacheSlot& slot : t_cache.slots )
            {
                if( slot.heapId == id )
                {
                    return &slot;
                }
            }
            return claimCacheSlot( pHeap );
        }

        // A block of the class for the caller and the rest of a batch in the slot: a batch the heap keeps, or new
        // blocks from its pools, under one lock.
        void* refillCacheSlot( GrowingAllocator* pHeap, CacheSlot* pSlot, uint32_t sizeClass )
        {
            const uint64_t blockSize = ClassSizes[ sizeClass ] + PrefixSize;
            const uint32_t batch = getBatchSize( sizeClass );
            void* pResult = nullptr;
            pHeap->mutex.lock();
            void* pBatch = pHeap->pBatches[ sizeClass ];
            if( pBatch != nullptr )
            {
                pHeap->pBatches[ sizeClass ] = nextBatch( pBatch );
                --pHeap->batchCount[ sizeClass ];
                pHeap->mutex.unlock();
                // The slot's list is empty: the rest of the batch becomes it.
                pSlot->pFirst[ sizeClass ] = nextBlock( pBatch );
                pSlot->count[ sizeClass ] = batch - 1u;
                return pBatch;
            }
            for( uint32_t index = 0u; index < batch; ++index )
            {
                uint8_t* pBlock = static_cast< uint8_t* >( pHeap->allocateLocked( blockSize, PrefixSize ) );
                if( pBlock == nullptr )
                {
                    break;
                }
                void* pMemory = pBlock + PrefixSize;
                writePrefix( pMemory, sizeClass + 1u, PrefixSize );
                if( pResult == nullptr )
                {
                    pResult = pMemory;
                    continue;
                }
                nextBlock( pMemory ) = pSlot->pFirst[ sizeClass ];
                pSlot->pFirst[ sizeClass ] = pMemory;
                ++pSlot->count[ sizeClass ];
            }
            pHeap->mutex.unlock();
            return pResult;
        }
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
        for( uint32_t sizeClass = 0u; sizeClass < ClassCount; ++sizeClass )
        {
            pAllocator->pBatches[ sizeClass ] = nullptr;
            pAllocator->batchCount[ sizeClass ] = 0u;
        }
        pAllocator->cacheId = registerHeap( pAllocator );
        return true;
    }

    void* GrowingAllocator::allocateLocked( uint64_t size, uint64_t alignment )
    {
        if( pHeap == nullptr )
        {
            return nullptr;
        }
        void* pMemory = alignment <= TlsfAlignment ? tlsf_allocate( pHeap, size )
                                                   : tlsf_allocate_aligned( pHeap, alignment, size );
        if( pMemory != nullptr )
        {
            return pMemory;
        }
        GrowingAllocatorBlock* pBlock = reserveBlock( size );
        if( pBlock == nullptr )
        {
            return nullptr;
        }
        const MemoryRange& region = pBlock->usableRegion;
        traceVerbose( "[memory] Add block %p-%p\n", region.pData, static_cast< uint8_t* >( region.pData ) + region.size );
        if( tlsf_add_pool( pHeap, region.pData, region.size ) == nullptr )
        {
            // A block larger than any pool serves nothing: give it back now rather than at destroy.
            MemoryBlock block = pBlock->block;
            freeMemoryBlock( &block );
            return nullptr;
        }
        pBlock->pNext = pBlocks;
        pBlocks = pBlock;
        return alignment <= TlsfAlignment ? tlsf_allocate( pHeap, size )
                                          : tlsf_allocate_aligned( pHeap, alignment, size );
    }

    void GrowingAllocator::freeLocked( void* pBlock )
    {
        if( pHeap != nullptr )
        {
            tlsf_free( pHeap, pBlock );
        }
    }

    void* GrowingAllocator::allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* /*pName*/ )
    {
        if( size == 0u )
        {
            size = 1u;
        }
        // Without a mutex the allocator was never created (or is destroyed).
        if( size > MaximumRequestSize || alignment > MaximumRequestSize || !mutex.created )
        {
            return nullptr;
        }
        void* pMemory = nullptr;
        CacheSlot* pSlot = size <= LargestCachedSize && alignment <= PrefixSize ? findCacheSlot( this ) : nullptr;
        if( pSlot != nullptr )
        {
            const uint32_t sizeClass = getSizeClass( size );
            pMemory = pSlot->pFirst[ sizeClass ];
            if( pMemory != nullptr )
            {
                pSlot->pFirst[ sizeClass ] = nextBlock( pMemory );
                --pSlot->count[ sizeClass ];
            }
            else
            {
                pMemory = refillCacheSlot( this, pSlot, sizeClass );
            }
        }
        else
        {
            // The prefix sits in front of the block's alignment, so the block keeps it.
            const uint64_t blockAlignment = alignment > PrefixSize ? alignment : PrefixSize;
            mutex.lock();
            uint8_t* pBlock = static_cast< uint8_t* >( allocateLocked( size + blockAlignment, blockAlignment ) );
            mutex.unlock();
            if( pBlock != nullptr )
            {
                pMemory = pBlock + blockAlignment;
                writePrefix( pMemory, 0u, blockAlignment );
            }
        }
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
        const BlockPrefix prefix = readPrefix( pMemory );
        if( prefix.sizeClass != 0u )
        {
            CacheSlot* pSlot = findCacheSlot( this );
            if( pSlot != nullptr )
            {
                const uint32_t sizeClass = uint32_t( prefix.sizeClass - 1u );
                if( pSlot->count[ sizeClass ] >= getClassCapacity( sizeClass ) )
                {
                    handOverBatch( this, pSlot, sizeClass );
                }
                nextBlock( pMemory ) = pSlot->pFirst[ sizeClass ];
                pSlot->pFirst[ sizeClass ] = pMemory;
                ++pSlot->count[ sizeClass ];
                return;
            }
        }
        mutex.lock();
        freeLocked( static_cast< uint8_t* >( pMemory ) - prefix.offset );
        mutex.unlock();
    }

    void GrowingAllocator::destroy( GrowingAllocator* pAllocator )
    {
        // The threads' caches of this heap are dropped with it: its blocks go back to the system below.
        if( pAllocator->cacheId != 0u )
        {
            unregisterHeap( pAllocator );
            pAllocator->cacheId = 0u;
        }
        for( uint32_t sizeClass = 0u; sizeClass < ClassCount; ++sizeClass )
        {
            pAllocator->pBatches[ sizeClass ] = nullptr;
            pAllocator->batchCount[ sizeClass ] = 0u;
        }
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
