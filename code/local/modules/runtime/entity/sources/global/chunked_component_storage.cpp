/*
 * Keeps component instances inside one caller-supplied memory block cut into equal chunks, and
 * also provides a small bump buffer for data that components reference by handle. create sizes the
 * chunks and allocates the side tables: chunk headers, an unordered list of free chunk indices,
 * first and current chunk pointers per type, and per-entity heads of singly linked component
 * lists. createComponent takes a slot from the type's current chunk, claiming a fresh chunk from
 * the free list when that chunk is full, or claims a run of consecutive chunks for an instance
 * larger than a chunk. freeComponent pushes the slot back and hands the chunk to releaseChunk once
 * every slot is free again. The entity-level methods walk the list that starts in
 * ppFirstEntityComponents and continues through each header's pNext, so they rely on the tables
 * that create set up.
 */
#include "entity/sources/global/chunked_component_storage.h"

#include "entity/sources/global/entity_template.h"
#include "entity/sources/global/sort_by_key.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Allocates count entries of T with 16-byte alignment, or returns null without allocating
        // when there is no allocator or the count is zero; callers therefore treat a null result
        // as a failure only when they asked for entries.
        template< typename T >
        T* allocateTable( MemoryAllocator* pAllocator, uint64_t count, const char* pName )
        {
            if( pAllocator == nullptr || count == 0u )
            {
                return nullptr;
            }
            return static_cast< T* >( pAllocator->allocate( count * sizeof( T ), 16u, 0u, pName ) );
        }

        // Gives the trace calls a non-null string even for a missing descriptor or an unnamed
        // type.
        const char* getTypeName( const ComponentTypeDescriptor* pDescriptor )
        {
            return pDescriptor != nullptr && pDescriptor->pName != nullptr ? pDescriptor->pName : "";
        }
    }

    uint64_t ChunkedComponentStorage::computeChunkSize( uint64_t blockSize )
    {
        // Example: a 64 MiB block gives 16,384 chunks of 4,096 bytes, inside both limits, so 4,096
        // stays; a 1 GiB block doubles twice to 16,384-byte chunks for 65,536 chunks; a
        // 16,384-byte block halves once to 2,048 bytes for exactly 8 chunks.
        uint64_t size = 4096u;
        while( blockSize / size > 65536u )
        {
            size *= 2u;
        }
        // The 1,024-byte floor stops the halving, so a block under 8 KiB ends with fewer than 8
        // chunks, and a block under 1,024 bytes yields no chunk at all.
        while( blockSize / size < 8u && size > 1024u )
        {
            size /= 2u;
        }
        return size;
    }

    bool ChunkedComponentStorage::create( MemoryAllocator* pAllocator, void* pBlock, uint64_t blockSize,
                                          const ComponentTypeRegistry* pTypeRegistry, uint64_t entityCount )
    {
        // A second create would overwrite live table pointers, so it is refused and the storage is
        // left as it is.
        if( created )
        {
            traceError( "[ChunkedComponentStorage]: Storage has already been created!\n" );
            return false;
        }
        // Failures are collected rather than returned at once, so every table is attempted and the
        // partial state is released together by destroy at the end.
        bool failed = false;
        chunkSize = computeChunkSize( blockSize );
        // Bytes past chunkCount * chunkSize are never used; for example a 10,000-byte block halves
        // to 1,024-byte chunks, giving 9 chunks and an unused tail of 784 bytes.
        if( blockSize % chunkSize != 0u )
        {
            traceWarning( "[ChunkedComponentStorage]: The given data buffer size %u is not optimal for the chunk size "
                          "%u!\n",
                          blockSize, chunkSize );
        }
        // The block is only referenced: destroy does not free it.
        pDataBlock = static_cast< uint8_t* >( pBlock );
        dataSize = blockSize;
        if( pBlock == nullptr )
        {
            traceError( "[ChunkedComponentStorage]: There is not enough memory for the component data!\n" );
            failed = true;
        }

        // A null block leaves zero chunks, so the chunk loops and the free list stay empty.
        chunkCount = pBlock != nullptr ? blockSize / chunkSize : 0u;
        pChunks = allocateTable< ChunkHeader >( pAllocator, chunkCount, "ChunkedCompStorageData" );
        if( pChunks == nullptr && chunkCount != 0u )
        {
            traceError( "[ChunkedComponentStorage]: There is not enough memory for the chunk data!\n" );
            failed = true;
            chunkCount = 0u;
        }
        // Each header starts free, with no slots and with its data pointer at its own slice, so
        // chunk i always covers bytes i * chunkSize up to (i + 1) * chunkSize of the block.
        for( uint64_t index = 0u; index < chunkCount; ++index )
        {
            pChunks[ index ] = ChunkHeader{ nullptr, nullptr, pDataBlock + chunkSize * index, NoSlot, 0u, 0u,
                                            FreeChunkType };
        }

        pRegistry = pTypeRegistry;
        // created is set even when a later step fails; the final destroy then resets the whole
        // object, this flag included.
        created = true;
        // The per-type tables are indexed by type index and sized to the registry capacity, so any
        // index below that capacity has an entry.
        typeTableSize = pTypeRegistry != nullptr ? pTypeRegistry->capacity : 0u;
        ppFirstChunks = allocateTable< ChunkHeader* >( pAllocator, typeTableSize, "ChunkedCompStorageTypeChunks" );
        ppCurrentChunks = allocateTable< ChunkHeader* >( pAllocator, typeTableSize, "ChunkedCompStorageTypeChunks" );
        if( typeTableSize != 0u && ( ppFirstChunks == nullptr || ppCurrentChunks == nullptr ) )
        {
            traceError( "[ChunkedComponentStorage]: There is not enough memory for the chunk lists of the component "
                        "types!\n" );
            failed = true;
        }
        else
        {
            for( uint64_t index = 0u; index < typeTableSize; ++index )
            {
                ppFirstChunks[ index ] = nullptr;
                ppCurrentChunks[ index ] = nullptr;
            }
        }

        // One entry more than the entity count, so ids 0 through entityCount all index the table.
        entityTableSize = entityCount + 1u;
        ppFirstEntityComponents =
            allocateTable< ComponentHeader* >( pAllocator, entityTableSize, "ChunkedCompStorageFirstEntComp" );
        if( ppFirstEntityComponents == nullptr )
        {
            traceError( "[ChunkedComponentStorage]: There is not enough memory for the pointers to the first entity "
                        "components!\n" );
            failed = true;
            entityTableSize = 0u;
        }
        else
        {
            // Null heads mean every entity starts without components.
            memset( static_cast< void* >( ppFirstEntityComponents ), 0, entityTableSize * sizeof( ComponentHeader* ) );
        }

        // The free list starts full and in ascending order 0, 1, 2 and so on, which lets the first
        // multi-chunk claims find a consecutive run without sorting.
        freeChunkCapacity = chunkCount;
        pFreeChunks = allocateTable< uint64_t >( pAllocator, chunkCount, "ChunkedCompStorageFreeList" );
        if( pFreeChunks == nullptr && chunkCount != 0u )
        {
            traceError( "[ChunkedComponentStorage]: There is not enough memory for the free chunk list!\n" );
            failed = true;
            freeChunkCapacity = 0u;
        }
        freeChunkCount = freeChunkCapacity;
        for( uint64_t index = 0u; index < freeChunkCount; ++index )
        {
            pFreeChunks[ index ] = index;
        }

        if( failed )
        {
            destroy( pAllocator );
        }
        return !failed;
    }

    void ChunkedComponentStorage::destroy( MemoryAllocator* pAllocator )
    {
        // Frees only the tables this storage allocated, then resets every field to its
        // value-initialized default; without an allocator the fields are still reset.
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pChunks );
            MemoryAllocator::freeIfSet( pAllocator, pFreeChunks );
            MemoryAllocator::freeIfSet( pAllocator, ppFirstChunks );
            MemoryAllocator::freeIfSet( pAllocator, ppCurrentChunks );
            MemoryAllocator::freeIfSet( pAllocator, ppFirstEntityComponents );
        }
        *this = ChunkedComponentStorage{};
    }

    // Puts every chunk index back on the free list in order and empties every type list; the chunk
    // headers and the per-entity heads are not rewritten here.
    void ChunkedComponentStorage::reset()
    {
        freeChunkCount = freeChunkCapacity;
        for( uint64_t index = 0u; index < freeChunkCount; ++index )
        {
            pFreeChunks[ index ] = index;
        }
        for( uint64_t index = 0u; index < typeTableSize; ++index )
        {
            ppFirstChunks[ index ] = nullptr;
            ppCurrentChunks[ index ] = nullptr;
        }
    }

    // The last entry overwrites the removed position, so removal is constant time but does not
    // keep the order; this is why the free list can become unsorted and claimChunks may have to
    // sort it.
    void ChunkedComponentStorage::removeFreeChunkAt( uint64_t position )
    {
        pFreeChunks[ position ] = pFreeChunks[ freeChunkCount - 1u ];
        --freeChunkCount;
    }

    ChunkHeader* ChunkedComponentStorage::claimChunk( uint64_t typeIndex )
    {
        // Always takes the entry at position 0; the swap in removeFreeChunkAt then moves the last
        // free index to the front.
        if( freeChunkCount == 0u )
        {
            return nullptr;
        }
        const uint64_t chunkIndex = pFreeChunks[ 0 ];
        ChunkHeader* pChunk = &pChunks[ chunkIndex ];
        // A free-list entry whose header is not marked free means the two tables disagree; the
        // chunk is left alone and nothing is claimed.
        if( pChunk->typeIndex != FreeChunkType )
        {
            traceError( "[ChunkedComponentStorage]: Chunk %u is used and should not be part of the free list!\n",
                        chunkIndex );
            return nullptr;
        }
        // The type is validated before the entry leaves the free list, so a failed claim leaves
        // the free list unchanged.
        const ComponentTypeDescriptor* pDescriptor = pRegistry->getType( typeIndex );
        if( pDescriptor == nullptr || typeIndex >= typeTableSize )
        {
            traceError( "[ChunkedComponentStorage]: Tried to create component of unregistered type!\n" );
            return nullptr;
        }
        if( pDescriptor->componentSize < sizeof( ComponentHeader ) ||
            chunkSize / pDescriptor->componentSize > NoSlot - 1u )
        {
            // An instance must at least hold its header, and slot numbers must stay below the end marker.
            traceError( "[ChunkedComponentStorage]: Component type '%s' has an unusable size of %u bytes!\n",
                        getTypeName( pDescriptor ), pDescriptor->componentSize );
            return nullptr;
        }
        removeFreeChunkAt( 0u );
        pChunk->typeIndex = uint16_t( typeIndex );
        // The slot count is the whole number of instances that fit; for example a 96-byte type in
        // a 4,096-byte chunk gets 42 slots, and the last 64 bytes stay unused.
        pChunk->slotCount = uint16_t( chunkSize / pDescriptor->componentSize );
        pChunk->firstFreeSlot = 0u;
        pChunk->freeSlotCount = pChunk->slotCount;
        // The chunk is not linked into its type's list here; createComponent links it and sets the
        // first and current pointers.
        pChunk->pNext = nullptr;
        pChunk->pPrevious = nullptr;
        // Threads an intrusive free list through the slots' own headers: slot 0 points to 1, and
        // so on, and the last slot holds NoSlot; the invalid entity id keeps a fresh slot from
        // looking occupied.
        for( uint16_t slot = 0u; slot < pChunk->slotCount; ++slot )
        {
            ComponentHeader* pSlot =
                reinterpret_cast< ComponentHeader* >( pChunk->pData + uint64_t( slot ) * pDescriptor->componentSize );
            pSlot->entityId = InvalidEntityId;
            pSlot->nextFreeSlot = slot + 1u < pChunk->slotCount ? uint16_t( slot + 1u ) : NoSlot;
        }
        return pChunk;
    }

    void sortChunkIndices( uint64_t* pIndices, uint64_t count )
    {
        // The key is the index itself, so the list ends in ascending chunk order.
        sortByKey( pIndices, count, []( uint64_t index ) { return index; } );
    }

    namespace
    {
        // The position in the free list of the first of n entries in a row whose chunk indices ascend by one.
        bool findConsecutiveRun( const uint64_t* pList, uint64_t count, uint64_t n, uint64_t* pStart )
        {
            uint64_t runStart = 0u;
            uint64_t runLength = 0u;
            for( uint64_t position = 0u; position < count; ++position )
            {
                // Example: for the list 7, 3, 4, 5, 9 and n = 3, position 1 starts a run at 3, and
                // positions 2 and 3 extend it to length 3, so the start is position 1. An n of
                // zero never matches, because a run is already one long when it is first tested.
                if( runLength != 0u && pList[ position ] == pList[ position - 1u ] + 1u )
                {
                    ++runLength;
                }
                else
                {
                    runStart = position;
                    runLength = 1u;
                }
                if( runLength == n )
                {
                    *pStart = runStart;
                    return true;
                }
            }
            return false;
        }
    }

    ChunkHeader* ChunkedComponentStorage::claimChunks( const ComponentTypeDescriptor* pDescriptor )
    {
        // Only types bigger than a chunk come here, so n is at least 2; for example a 10,000-byte
        // type with 4,096-byte chunks spans (10,000 + 4,095) / 4,096 = 3 chunks.
        const uint64_t n = getSpannedChunkCount( pDescriptor->componentSize );
        const uint64_t typeIndex = pDescriptor->typeIndex;
        uint64_t start = 0u;
        // The unsorted list is searched first, and sorting happens only when it holds no run; the
        // sorted order then lasts until later swap removals disturb it.
        bool found = findConsecutiveRun( pFreeChunks, freeChunkCount, n, &start );
        if( !found )
        {
            sortChunkIndices( pFreeChunks, freeChunkCount );
            found = findConsecutiveRun( pFreeChunks, freeChunkCount, n, &start );
        }
        // The type-table bound is tested after the search, so a call that fails here may still
        // have sorted the free list.
        if( !found || typeIndex >= typeTableSize )
        {
            traceError( "[ChunkedComponentStorage]: Failed to claim %u chunks for new component of type '%s'! Out of "
                        "memory!\n",
                        n, getTypeName( pDescriptor ) );
            printMemoryReport();
            return nullptr;
        }
        // Read before the removals below, which overwrite these positions.
        const uint64_t firstIndex = pFreeChunks[ start ];
        // Removing from the back of the run keeps the positions of the entries still to be removed.
        for( uint64_t offset = n; offset > 0u; --offset )
        {
            // Example: for the list a, r1, r2, d, e with the run at positions 1 and 2, removing
            // position 2 gives a, r1, e, d, and removing position 1 then gives a, d, e.
            removeFreeChunkAt( start + offset - 1u );
        }
        ChunkHeader* pFirst = &pChunks[ firstIndex ];
        // The whole run counts as one occupied slot held in its first chunk: with slotCount 1 and
        // freeSlotCount 0, freeing the instance makes the counts equal and releases the run.
        pFirst->typeIndex = uint16_t( typeIndex );
        pFirst->firstFreeSlot = NoSlot;
        pFirst->freeSlotCount = 0u;
        pFirst->slotCount = 1u;
        pFirst->pNext = nullptr;
        pFirst->pPrevious = nullptr;
        // The remaining chunks of the run are marked as continuations, which keeps them out of the
        // memory report and makes freeComponent reject an address inside them.
        for( uint64_t offset = 1u; offset < n; ++offset )
        {
            pChunks[ firstIndex + offset ].typeIndex = ContinuationChunkType;
        }
        // Appends the run's first chunk after the type's current chunk, or makes it the first
        // chunk when the type has none.
        ChunkHeader* pLast = ppCurrentChunks[ typeIndex ];
        if( pLast == nullptr )
        {
            ppFirstChunks[ typeIndex ] = pFirst;
        }
        else
        {
            pLast->pNext = pFirst;
            pFirst->pPrevious = pLast;
        }
        ppCurrentChunks[ typeIndex ] = pFirst;
        return pFirst;
    }

    void ChunkedComponentStorage::prepareInstance( ComponentHeader* pInstance,
                                                   const ComponentTypeDescriptor* pDescriptor ) const
    {
        // Zeroes the full instance size, then sets the header fields to their empty markers on top
        // of the zeroed bytes.
        memset( static_cast< void* >( pInstance ), 0, pDescriptor->componentSize );
        pInstance->pDescriptor = pDescriptor;
        pInstance->entityId = InvalidEntityId;
        pInstance->flags = 0u;
        pInstance->nextFreeSlot = NoSlot;
    }

    bool ChunkedComponentStorage::createComponent( ComponentHeader** ppInstance, uint32_t typeCrc )
    {
        *ppInstance = nullptr;
        // The output is cleared first, so it is null on every failing return. The type is found by
        // name hash, and a missing registry counts the same as an unknown type.
        const ComponentTypeDescriptor* pDescriptor =
            pRegistry != nullptr ? pRegistry->findTypeByNameHash( typeCrc ) : nullptr;
        if( pDescriptor == nullptr )
        {
            traceError( "Could not find component type information for component type 0x%08x\n", typeCrc );
            return false;
        }
        // Only instances larger than a chunk take a run; an instance of exactly chunkSize bytes
        // goes through claimChunk and gets a single slot.
        if( pDescriptor->componentSize > chunkSize )
        {
            ChunkHeader* pChunk = claimChunks( pDescriptor );
            if( pChunk == nullptr )
            {
                return false;
            }
            ComponentHeader* pInstance = reinterpret_cast< ComponentHeader* >( pChunk->pData );
            prepareInstance( pInstance, pDescriptor );
            *ppInstance = pInstance;
            return true;
        }

        const uint64_t typeIndex = pDescriptor->typeIndex;
        // The first instance of a type claims the type's first chunk; the bound is tested first,
        // so the table is never indexed past its size.
        if( typeIndex >= typeTableSize || ppFirstChunks[ typeIndex ] == nullptr )
        {
            ChunkHeader* pChunk = claimChunk( typeIndex );
            if( pChunk != nullptr )
            {
                ppFirstChunks[ typeIndex ] = pChunk;
                ppCurrentChunks[ typeIndex ] = pChunk;
            }
            // Covers both an out-of-range type index and a failed claim, since claimChunk returns
            // null for either after tracing its own reason.
            if( typeIndex >= typeTableSize || ppCurrentChunks[ typeIndex ] == nullptr )
            {
                traceError( "[ChunkedComponentStorage]: Out of chunks!\n" );
                printMemoryReport();
                return false;
            }
        }
        ChunkHeader* pCurrent = ppCurrentChunks[ typeIndex ];
        // Only the current chunk is examined: when it is full, a new chunk is appended after it,
        // even if an earlier chunk of the type has free slots again.
        if( pCurrent->freeSlotCount == 0u )
        {
            ChunkHeader* pChunk = claimChunk( typeIndex );
            if( pChunk == nullptr )
            {
                traceError( "[ChunkedComponentStorage]: Failed to claim chunk for new component of type '%s'! Out of "
                            "memory!\n",
                            getTypeName( pDescriptor ) );
                printMemoryReport();
                return false;
            }
            pCurrent->pNext = pChunk;
            pChunk->pPrevious = pCurrent;
            ppCurrentChunks[ typeIndex ] = pChunk;
            pCurrent = pChunk;
        }

        // Pops the head of the chunk's slot list; in a new 42-slot chunk the first call takes slot
        // 0 and leaves slot 1 as the head.
        const uint16_t slot = pCurrent->firstFreeSlot;
        ComponentHeader* pInstance =
            reinterpret_cast< ComponentHeader* >( pCurrent->pData + uint64_t( slot ) * pDescriptor->componentSize );
        pCurrent->firstFreeSlot = pInstance->nextFreeSlot;
        --pCurrent->freeSlotCount;
        // Sets the full-chunk marker explicitly rather than relying on the link read from the
        // popped slot.
        if( pCurrent->freeSlotCount == 0u )
        {
            pCurrent->firstFreeSlot = NoSlot;
        }
        // A slot that still carries an entity id and the active flag was never given back through
        // freeComponent; it is not overwritten, and the call fails.
        if( pInstance->entityId != InvalidEntityId && ( pInstance->flags & ComponentFlag_Active ) != 0u )
        {
            traceError( "[ChunkedComponentStorage]: Attempt to acquire unfreed storage for component '%s' at 0x%p in "
                        "slot %u of chunk %u, size: %u\n",
                        getTypeName( pDescriptor ), static_cast< const void* >( pInstance ), slot,
                        getChunkIndex( pCurrent ), pDescriptor->componentSize );
            return false;
        }
        prepareInstance( pInstance, pDescriptor );
        *ppInstance = pInstance;
        return true;
    }

    ChunkHeader* ChunkedComponentStorage::getChunkOfComponent( const void* pAddress ) const
    {
        const uint8_t* pByte = static_cast< const uint8_t* >( pAddress );
        // Any address outside the chunked part of the block, including the unused tail past
        // chunkCount * chunkSize, has no chunk.
        if( pDataBlock == nullptr || pByte < pDataBlock || pByte >= pDataBlock + chunkCount * chunkSize )
        {
            return nullptr;
        }
        // Example: with 4,096-byte chunks, an address 10,000 bytes into the block lies in chunk
        // 10,000 / 4,096 = 2.
        return &pChunks[ uint64_t( pByte - pDataBlock ) / chunkSize ];
    }

    bool ChunkedComponentStorage::freeComponent( ComponentHeader* pInstance )
    {
        ChunkHeader* pChunk = getChunkOfComponent( pInstance );
        // The descriptor comes from the chunk's type index, not from the instance header; an index
        // at or above the registry count, or an address outside the block, gives none.
        const ComponentTypeDescriptor* pDescriptor =
            pChunk != nullptr && pChunk->typeIndex < pRegistry->count ? &pRegistry->pDescriptors[ pChunk->typeIndex ]
                                                                      : nullptr;
        if( pDescriptor == nullptr || pInstance->entityId == InvalidEntityId )
        {
            traceError( "[ChunkedComponentStorage]: Unexpected error! Component of type '%s' at 0x%p is not part of "
                        "the component storage or does not belong to an entity!\n",
                        getTypeName( pDescriptor ), static_cast< const void* >( pInstance ) );
            return false;
        }
        // Only the head of the entity's list is unlinked here; a component further down stays
        // reachable from its predecessor's pNext unless the caller relinks, as
        // stripEntityComponents does.
        if( pInstance->entityId < entityTableSize && ppFirstEntityComponents[ pInstance->entityId ] == pInstance )
        {
            ppFirstEntityComponents[ pInstance->entityId ] = pInstance->pNext;
        }
        // The freed slot becomes the new head of the chunk's slot list and links to the old head,
        // so slots are reused last-freed first.
        pInstance->nextFreeSlot = pChunk->firstFreeSlot;
        pInstance->entityId = InvalidEntityId;
        pInstance->flags = 0u;
        pInstance->pDescriptor = nullptr;
        pInstance->pNext = nullptr;
        pInstance->pTemplate = nullptr;

        ++pChunk->freeSlotCount;
        // The slot number comes from the instance's offset; with 96-byte slots, an instance 288
        // bytes into the chunk is slot 3.
        pChunk->firstFreeSlot =
            uint16_t( uint64_t( reinterpret_cast< uint8_t* >( pInstance ) - pChunk->pData ) / pDescriptor->componentSize );
        // A chunk whose slots are all free goes back to the free list; for a multi-chunk instance
        // this was the only slot, so the whole run is released.
        if( pChunk->freeSlotCount == pChunk->slotCount )
        {
            releaseChunk( pChunk );
        }
        return true;
    }

    void ChunkedComponentStorage::releaseChunk( ChunkHeader* pChunk )
    {
        const uint64_t chunkIndex = getChunkIndex( pChunk );
        // A repeated release is reported and ignored, so this path never puts the same index on
        // the free list twice.
        if( pChunk->typeIndex == FreeChunkType )
        {
            traceError( "[ChunkedComponentStorage]: Chunk %u is already available!\n", chunkIndex );
            return;
        }
        const uint64_t typeIndex = pChunk->typeIndex;
        if( typeIndex < typeTableSize )
        {
            // When the first chunk goes, the next chunk takes over; without a next chunk the
            // previous one does, which is null for a real list head and leaves the type without
            // chunks.
            if( ppFirstChunks[ typeIndex ] == pChunk )
            {
                ppFirstChunks[ typeIndex ] = pChunk->pNext != nullptr ? pChunk->pNext : pChunk->pPrevious;
            }
            // A released current chunk is replaced by its predecessor, or by the new first chunk
            // when it had none, so the next allocation continues from a chunk that is still
            // listed.
            if( ppCurrentChunks[ typeIndex ] == pChunk )
            {
                ppCurrentChunks[ typeIndex ] =
                    pChunk->pPrevious != nullptr ? pChunk->pPrevious : ppFirstChunks[ typeIndex ];
            }
        }
        // Unlinks the chunk from the doubly linked type list, then clears its own links.
        if( pChunk->pPrevious != nullptr )
        {
            pChunk->pPrevious->pNext = pChunk->pNext;
        }
        if( pChunk->pNext != nullptr )
        {
            pChunk->pNext->pPrevious = pChunk->pPrevious;
        }
        pChunk->pNext = nullptr;
        pChunk->pPrevious = nullptr;

        // The span is recomputed from the type's size, so releasing a run's first chunk also frees
        // all its continuations; a one-chunk type spans 1. The clip stops a span from reaching
        // past the last chunk.
        const uint64_t componentSize =
            typeIndex < pRegistry->count ? pRegistry->pDescriptors[ typeIndex ].componentSize : chunkSize;
        uint64_t spanned = getSpannedChunkCount( componentSize );
        if( chunkIndex + spanned > chunkCount )
        {
            spanned = chunkCount - chunkIndex;
        }
        // Zeroing also wipes the slot headers, so a chunk must be rebuilt by claimChunk or
        // claimChunks before it is reused.
        memset( pChunk->pData, 0, spanned * chunkSize );
        for( uint64_t offset = 0u; offset < spanned; ++offset )
        {
            ChunkHeader* pReleased = &pChunks[ chunkIndex + offset ];
            pReleased->typeIndex = FreeChunkType;
            pReleased->firstFreeSlot = NoSlot;
            pReleased->freeSlotCount = 0u;
            pReleased->slotCount = 0u;
            // Released indices are appended at the end; the capacity test keeps the list inside
            // its allocation.
            if( freeChunkCount < freeChunkCapacity )
            {
                pFreeChunks[ freeChunkCount++ ] = chunkIndex + offset;
            }
        }
    }

    void ChunkedComponentStorage::printMemoryReport() const
    {
        traceInfo( "-------------- ChunkedComponentStorage Memory Report --------------\n" );
        for( uint64_t index = 0u; index < chunkCount; ++index )
        {
            const ChunkHeader& chunk = pChunks[ index ];
            // Skips the free and continuation markers, so each reported chunk is the first chunk
            // of some type's storage.
            if( chunk.typeIndex <= 0xfffdu )
            {
                const char* pName =
                    chunk.typeIndex < pRegistry->count ? getTypeName( &pRegistry->pDescriptors[ chunk.typeIndex ] ) : "";
                traceInfo( "Chunk %u:, Type: %s, Empty Slots: %u\n", index, pName, chunk.freeSlotCount );
            }
        }
    }

    uint64_t ChunkedComponentStorage::getComponentCount( uint64_t typeIndex ) const
    {
        uint64_t total = 0u;
        for( const ChunkHeader* pChunk = getFirstChunk( typeIndex ); pChunk != nullptr; pChunk = pChunk->pNext )
        {
            // A multi-chunk instance counts once, since its run has slotCount 1 and freeSlotCount
            // 0.
            total += uint64_t( pChunk->slotCount - pChunk->freeSlotCount );
        }
        return total;
    }

    ComponentHeader* ChunkedComponentStorage::getEntityFirstComponent( EntityId entityId ) const
    {
        // Ids past the table read as having no components.
        return entityId < entityTableSize ? ppFirstEntityComponents[ entityId ] : nullptr;
    }

    bool ChunkedComponentStorage::setEntityFirstComponent( EntityId entityId, ComponentHeader* pComponent )
    {
        if( entityId >= entityTableSize )
        {
            traceError( "[ChunkedComponentStorage]: Entity id %u is outside the table of %u entities!\n", entityId,
                        entityTableSize );
            return false;
        }
        ppFirstEntityComponents[ entityId ] = pComponent;
        return true;
    }

    ComponentHeader* ChunkedComponentStorage::findComponent( uint64_t typeIndex, EntityId entityId ) const
    {
        // Compares against each header's own descriptor; an instance without one is skipped.
        for( ComponentHeader* pComponent = getEntityFirstComponent( entityId ); pComponent != nullptr;
             pComponent = pComponent->pNext )
        {
            if( pComponent->pDescriptor != nullptr && pComponent->pDescriptor->typeIndex == typeIndex )
            {
                return pComponent;
            }
        }
        return nullptr;
    }

    void ChunkedComponentStorage::shutdownEntityComponents( EntityId entityId, ComponentContext* pContext )
    {
        for( ComponentHeader* pComponent = getEntityFirstComponent( entityId ); pComponent != nullptr;
             pComponent = pComponent->pNext )
        {
            // The descriptor is taken from the chunk's type index, as in freeComponent; a
            // component outside the block or in a chunk of unknown type is reported and skipped,
            // and its flags stay as they were.
            const ChunkHeader* pChunk = getChunkOfComponent( pComponent );
            const ComponentTypeDescriptor* pDescriptor =
                pChunk != nullptr ? pRegistry->getType( pChunk->typeIndex ) : nullptr;
            if( pDescriptor == nullptr )
            {
                traceError( "invalid component type!\n" );
                continue;
            }
            // The callback runs only with a context, a callback and the Initialized flag set, so a
            // component that never finished initialization is not shut down.
            if( pContext != nullptr && pDescriptor->shutdown != nullptr &&
                ( pComponent->flags & ComponentFlag_Initialized ) != 0u )
            {
                pDescriptor->shutdown( pComponent, pContext );
            }
            // The three lifecycle flags are cleared for every component that has a descriptor,
            // whether or not its callback ran.
            pComponent->flags = uint16_t(
                pComponent->flags & ~( ComponentFlag_Active | ComponentFlag_Created | ComponentFlag_Initialized ) );
        }
    }

    void ChunkedComponentStorage::removeEntityComponents( EntityId entityId, ComponentContext* pContext )
    {
        // All components are shut down before any is freed, so each shutdown runs while the
        // entity's other components are still in its list.
        shutdownEntityComponents( entityId, pContext );
        // Always frees the current head; freeComponent advances the head itself, so the loop ends
        // when the list is empty.
        while( ComponentHeader* pComponent = getEntityFirstComponent( entityId ) )
        {
            if( !freeComponent( pComponent ) )
            {
                // Never loop on a component the storage refuses: drop it from the list.
                ppFirstEntityComponents[ entityId ] = pComponent->pNext;
            }
        }
    }

    void ChunkedComponentStorage::stripEntityComponents( EntityId entityId, const EntityTemplate* pTemplate,
                                                         uint32_t baseTypeCrc, const uint32_t* pKeepTypeCrcs,
                                                         uint64_t keepCount, ComponentContext* pContext )
    {
        // An id past the table, or a template with no components, leaves the entity as it is.
        if( pTemplate == nullptr || pTemplate->components.count == 0u || entityId >= entityTableSize )
        {
            return;
        }
        ComponentHeader* pFirstKept = nullptr;
        ComponentHeader* pLastKept = nullptr;
        ComponentHeader* pComponent = ppFirstEntityComponents[ entityId ];
        while( pComponent != nullptr )
        {
            // Saved first because freeComponent clears pNext.
            ComponentHeader* pNext = pComponent->pNext;
            const ComponentTypeDescriptor* pDescriptor = pComponent->pDescriptor;
            const uint32_t typeCrc = pDescriptor != nullptr ? pDescriptor->typeCrc : 0u;
            // A component of the base type is kept, and its count of predeclared pointers is reset
            // to zero, since the components they point to may be freed below.
            bool keep = pDescriptor != nullptr && typeCrc == baseTypeCrc;
            if( keep )
            {
                reinterpret_cast< EntityBaseComponent* >( pComponent )->predeclaredComponentCount = 0u;
            }
            // A component without a descriptor is never kept; the search stops at the first match
            // in the keep list.
            for( uint64_t index = 0u; !keep && pDescriptor != nullptr && index < keepCount; ++index )
            {
                keep = pKeepTypeCrcs[ index ] == typeCrc;
            }
            if( keep )
            {
                // Kept components are relinked in their original order; for Base, A, B, C with
                // only C in the keep list, the result is Base, C.
                if( pLastKept == nullptr )
                {
                    pFirstKept = pComponent;
                }
                else
                {
                    pLastKept->pNext = pComponent;
                }
                pLastKept = pComponent;
            }
            else
            {
                // Shutdown runs regardless of the Initialized flag, with whatever context was
                // passed.
                if( pDescriptor != nullptr && pDescriptor->shutdown != nullptr )
                {
                    pDescriptor->shutdown( pComponent, pContext );
                }
                freeComponent( pComponent );
            }
            pComponent = pNext;
        }
        if( pLastKept != nullptr )
        {
            // Ends the kept chain, which could otherwise still point at a freed component.
            pLastKept->pNext = nullptr;
        }
        // Replaces whatever head freeComponent left, with null when nothing was kept.
        ppFirstEntityComponents[ entityId ] = pFirstKept;
    }

    bool ChunkedComponentStorage::isComponentListIncomplete( EntityId entityId, const EntityTemplate* pTemplate ) const
    {
        if( pTemplate == nullptr || pTemplate->components.count == 0u )
        {
            return false;
        }
        // Counts every listed component, whatever its type, against the number of declarations; a
        // template without components counts as complete.
        uint64_t listed = 0u;
        for( const ComponentHeader* pComponent = getEntityFirstComponent( entityId ); pComponent != nullptr;
             pComponent = pComponent->pNext )
        {
            ++listed;
        }
        return listed != pTemplate->components.count;
    }

    void ChunkedComponentStorage::setComponentsActive( EntityId entityId, const EntityTemplate* pTemplate, bool active )
    {
        // An entity whose list does not match its template is left untouched rather than partly
        // toggled.
        if( isComponentListIncomplete( entityId, pTemplate ) )
        {
            return;
        }
        for( ComponentHeader* pComponent = getEntityFirstComponent( entityId ); pComponent != nullptr;
             pComponent = pComponent->pNext )
        {
            // Components whose header carries a different entity id are skipped.
            if( pComponent->entityId == entityId )
            {
                pComponent->flags = active ? uint16_t( pComponent->flags | ComponentFlag_Active )
                                           : uint16_t( pComponent->flags & ~ComponentFlag_Active );
            }
        }
    }

    bool ComponentDataStream::create( MemoryAllocator* pStreamAllocator, uint64_t streamCapacity )
    {
        // Releases any earlier buffer first, so create can be called again on a stream already in
        // use.
        destroy();
        pAllocator = pStreamAllocator;
        pBuffer = streamCapacity != 0u && pAllocator != nullptr
                      ? static_cast< uint8_t* >( pAllocator->allocate( streamCapacity, 16u, 0u, "ComponentDataStream" ) )
                      : nullptr;
        capacity = pBuffer != nullptr ? streamCapacity : 0u;
        position = 0u;
        // Every new stream starts at generation 1, and generation 0 never occurs, so a handle with
        // 0 in its top byte never resolves.
        generation = 1u;
        // A zero capacity counts as success with no buffer; every later allocate then returns
        // InvalidHandle.
        return pBuffer != nullptr || streamCapacity == 0u;
    }

    void ComponentDataStream::destroy()
    {
        if( pBuffer != nullptr && pAllocator != nullptr )
        {
            pAllocator->free( pBuffer, 0u );
        }
        pBuffer = nullptr;
        // Clears only the buffer, position and capacity; the generation and the allocator stay as
        // they were.
        position = 0u;
        capacity = 0u;
    }

    void ComponentDataStream::reset()
    {
        // Advances through 1 to 255 and then wraps back to 1, so the generation fits the handle's
        // top 8 bits and never becomes 0.
        generation = generation + 1u >= 256u ? 1u : generation + 1u;
        position = 0u;
    }

    uint32_t ComponentDataStream::allocate( uint64_t bytes )
    {
        // Rounds up to 16 bytes: a position of 37 gives a start of 48, and a request of 100 bytes
        // then moves the position to 148.
        const uint64_t start = ( position + 15u ) & ~uint64_t( 15u );
        // Offsets have 24 bits in a handle.
        if( start >= capacity || bytes >= capacity - start || start >= ( uint64_t( 1u ) << 24u ) )
        {
            return InvalidHandle;
        }
        // The request must be strictly smaller than the space left after alignment, so a request
        // ending exactly at capacity is refused.
        position = start + bytes;
        // Example: generation 3 and start 48 give 0x03000030. Because start is a multiple of 16
        // below 2^24, the low 24 bits are at most 0xfffff0, so no handle equals InvalidHandle.
        return uint32_t( generation << 24u ) | uint32_t( start );
    }

    void* ComponentDataStream::resolve( uint32_t handle ) const
    {
        // A handle from another generation, or with an offset at or beyond capacity, gives null;
        // the size of the original request is not checked here.
        if( handle == InvalidHandle || ( handle >> 24u ) != generation || ( handle & 0xffffffu ) >= capacity )
        {
            return nullptr;
        }
        return pBuffer + ( handle & 0xffffffu );
    }
}
