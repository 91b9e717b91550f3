/*
 * Collects the helpers shared by the resource system's source files, which keep records and
 * requests linked in place through their own pointer fields, so linking and unlinking allocate
 * nothing. Call order matters: unlinkActive reads a request's state, so failRequest must unlink
 * before it marks the request failed. A record's life ends with removeRecordFromMap followed by
 * destroyRecord, which gives back the slot reference and memory that createLoadedResource took.
 * The collect set uses a generation stamp, so clearCollectSet empties it without touching its
 * tables.
 */
#pragma once

// What the resource system's own files share: the tables' hashing, the request lists, the record map and the
// dependency fixups. Only the resource module includes it.

#include "resource/sources/global/resource_system.h"

#include "resource/sources/global/resource_reflection.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/hash_map.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace resource_internal
    {
        // No package slot has this index: the name of a key in no package is empty.
        constexpr uint32_t InvalidResourceLocation = 0xFFFFFFFFu;

        // The largest section alignment taken from a package; beyond it the entry is damaged.
        constexpr uint32_t MaxSectionAlignmentShift = 24u;

        // Returns the smallest power of two, starting at 8, that is at least a quarter of the
        // capacity rounded up, so that count - 1 works as a mask. Example: capacity 100 gives 25,
        // and 8, 16, 32 ends at 32; capacity 0 gives 8.
        inline uint64_t getBucketCount( uint64_t capacity )
        {
            uint64_t count = 8u;
            while( count < ( capacity + 3u ) / 4u )
            {
                count *= 2u;
            }
            return count;
        }

        // Mixes the high bits of the address into the low ones before masking. Records are
        // allocated 16-byte aligned, so their low bits alone would reach only one bucket in
        // sixteen.
        inline uint64_t hashAddress( const void* pAddress )
        {
            uint64_t value = uint64_t( reinterpret_cast< uintptr_t >( pAddress ) );
            value ^= value >> 33u;
            value *= 0xff51afd7ed558ccdull;
            value ^= value >> 33u;
            return value;
        }

        // Uses the same xor-shift and multiply mixing for 64-bit resource keys; the collect set
        // masks the result with collectMask.
        inline uint64_t hashKey( uint64_t key )
        {
            key ^= key >> 33u;
            key *= 0xc4ceb9fe1a85ec53ull;
            key ^= key >> 33u;
            return key;
        }

        // Holds the mutex for one scope. Copying is deleted so that one lock is not released
        // twice.
        struct LockScope
        {
            explicit LockScope( Mutex* pMutex ) : m_pMutex( pMutex ) { m_pMutex->lock(); }
            ~LockScope() { m_pMutex->unlock(); }
            LockScope( const LockScope& ) = delete;
            LockScope& operator=( const LockScope& ) = delete;

          private:
            Mutex* m_pMutex;
        };

        // Commands and request states outside their tables mean the memory was overwritten: nothing can be
        // trusted any more.
        [[noreturn]] inline void endProcessOnBadState( const char* pWhat, uint32_t value )
        {
            endProcess( "[resource] Invalid %s %u, ending the process\n", pWhat, value );
        }

        // Returns the time left of a timeout that began at startNs, clamped at zero; WaitForeverNs
        // passes through unchanged. Example: start 100 and timeout 50 give 20 when the time is
        // 130, and 0 when it is 200.
        inline uint64_t getRemainingNs( uint64_t startNs, uint64_t timeoutNs )
        {
            if( timeoutNs == WaitForeverNs )
            {
                return WaitForeverNs;
            }
            const uint64_t elapsed = getTimeNs() - startNs;
            return elapsed >= timeoutNs ? 0u : timeoutNs - elapsed;
        }

        // A zero size becomes 8 bytes so that an empty table still gets memory. The memory is
        // zero-filled, so buckets start empty and collect stamps start at 0, a value
        // clearCollectSet never leaves as the current stamp. Returns nullptr when the allocator
        // fails.
        inline void* allocateTable( MemoryAllocator* pAllocator, uint64_t size, const char* pName )
        {
            void* pMemory = pAllocator->allocate( size == 0u ? 8u : size, 16u, 0u, pName );
            if( pMemory != nullptr )
            {
                memset( pMemory, 0, size == 0u ? 8u : size );
            }
            return pMemory;
        }

        // Word 0 carries the object pointer and word 1 the index; finished loads are matched back
        // to their package or record through these two words.
        inline ContentUserValue makeUserValue( const void* pObject, uint64_t index )
        {
            return ContentUserValue{ { uint64_t( reinterpret_cast< uintptr_t >( pObject ) ), index } };
        }

        // A request that is not in the Loading state is treated as off the active list and left
        // alone, so a caller must unlink before changing the state.
        inline void unlinkActive( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
        {
            if( pRequest->state != ResourceLoadRequestState_Loading )
            {
                return;
            }
            ( pRequest->pPrevious != nullptr ? pRequest->pPrevious->pNext : pSystem->pFirstActive ) = pRequest->pNext;
            ( pRequest->pNext != nullptr ? pRequest->pNext->pPrevious : pSystem->pLastActive ) = pRequest->pPrevious;
            pRequest->pNext = nullptr;
            pRequest->pPrevious = nullptr;
        }

        // Appends at the tail, so the active list keeps requests in the order they were appended.
        inline void appendActive( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
        {
            pRequest->pNext = nullptr;
            pRequest->pPrevious = pSystem->pLastActive;
            ( pSystem->pLastActive != nullptr ? pSystem->pLastActive->pNext : pSystem->pFirstActive ) = pRequest;
            pSystem->pLastActive = pRequest;
        }

        // Ends a request with an error: it leaves the active list and becomes state 4.
        inline void failRequest( ResourceSystem* pSystem, ResourceLoadRequest* pRequest, ErrorId error )
        {
            // Only the first error is kept; later failures of the same request do not overwrite
            // it.
            if( pRequest->error == ErrorId_Ok )
            {
                pRequest->error = uint8_t( error );
            }
            // Unlinks before the state changes, because unlinkActive unlinks only Loading
            // requests.
            unlinkActive( pSystem, pRequest );
            pRequest->state = ResourceLoadRequestState_Failed;
        }

        // Pushes at the front of the live list. Its pNextLive/pPreviousLive links are separate
        // from the active list's links, so a request can be on both lists.
        inline void linkLive( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
        {
            pRequest->pPreviousLive = nullptr;
            pRequest->pNextLive = pSystem->pFirstLive;
            if( pSystem->pFirstLive != nullptr )
            {
                pSystem->pFirstLive->pPreviousLive = pRequest;
            }
            pSystem->pFirstLive = pRequest;
        }

        // Takes the request off the live list and drops one reference on each record in
        // ppResources. It then frees the array and the request itself.
        inline void freeRequest( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
        {
            ( pRequest->pPreviousLive != nullptr ? pRequest->pPreviousLive->pNextLive : pSystem->pFirstLive ) =
                pRequest->pNextLive;
            if( pRequest->pNextLive != nullptr )
            {
                pRequest->pNextLive->pPreviousLive = pRequest->pPreviousLive;
            }
            // A record whose count reaches zero here is deinitialized and destroyed, along with
            // any dependencies that lose their last reference.
            for( uint64_t index = 0u; index < pRequest->count; ++index )
            {
                ResourceSystem::releaseLoadedResource( pSystem, pRequest->ppResources[ index ] );
            }
            MemoryAllocator::freeIfSet( pSystem->pRecordAllocator, pRequest->ppResources );
            pSystem->pRecordAllocator->free( pRequest, 0u );
        }

        // Returns false without change when the ring is full. The write index wraps the same way
        // the read index does in processCommands.
        inline bool queueCommand( ResourceSystem* pSystem, uint32_t kind, void* pObject )
        {
            if( pSystem->commandCount == ResourceSystem::CommandCapacity )
            {
                return false;
            }
            pSystem->pCommands[ pSystem->commandWriteIndex ] = ResourceCommand{ kind, pObject };
            pSystem->commandWriteIndex = ( pSystem->commandWriteIndex + 1u ) % ResourceSystem::CommandCapacity;
            ++pSystem->commandCount;
            return true;
        }

        // Walks the links by address, so removing the head needs no special case; a package not in
        // the list is ignored.
        inline void unlinkPackage( ResourceSystem* pSystem, ResourcePackage* pPackage )
        {
            for( ResourcePackage** ppLink = &pSystem->pFirstPackage; *ppLink != nullptr; ppLink = &( *ppLink )->pNext )
            {
                if( *ppLink == pPackage )
                {
                    *ppLink = pPackage->pNext;
                    pPackage->pNext = nullptr;
                    return;
                }
            }
        }

        // A count already at zero is ignored. The last release frees the package image and resets
        // every field of the slot except its index, then lowers boundSlotCount.
        inline void releaseSlot( ResourceSystem* pSystem, ResourcePackageSlot* pSlot )
        {
            if( pSlot->referenceCount == 0u || --pSlot->referenceCount != 0u )
            {
                return;
            }
            MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, pSlot->pImage );
            const uint16_t index = pSlot->index;
            *pSlot = ResourcePackageSlot{};
            pSlot->index = index;
            --pSystem->boundSlotCount;
            traceInfo( "[resources] Unloading package data #%d\n", int32_t( index ) );
        }

        inline ResourceRuntimeData getRuntime( LoadedResource* pRecord )
        {
            return ResourceRuntimeData{ pRecord->getRuntimeData(), pRecord->pRegistration->runtimeSize };
        }

        // A record's location splits into a slot and an entry of that slot's package, and index
        // counts from the entry's first section. Example: firstSection 40 and index 2 give section
        // 42 of the slot's section table.
        inline const ResourceSectionEntry* getSectionEntry( ResourceSystem* pSystem, const LoadedResource* pRecord,
                                                     uint32_t index )
        {
            const ResourcePackageSlot& slot = pSystem->pSlots[ getResourceLocationSlot( pRecord->location ) ];
            const ResourcePackageEntry& entry = slot.view.pEntries[ getResourceLocationEntry( pRecord->location ) ];
            return &slot.view.pSections[ entry.firstSection + index ];
        }

        // A resource's debug name as a zero-terminated text for the traces: the package keeps it without a
        // terminator, and a name is at most 255 bytes.
        struct ResourceNameText
        {
            char text[ 256 ];
        };

        // Gives an empty text for InvalidResourceLocation or for a slot index beyond slotCount, so
        // traces can pass any location.
        inline ResourceNameText getNameText( const ResourceSystem* pSystem, uint32_t location )
        {
            ResourceNameText name;
            name.text[ 0 ] = '\0';
            const uint32_t slotIndex = getResourceLocationSlot( location );
            if( location != InvalidResourceLocation && slotIndex < pSystem->slotCount )
            {
                const StringRange range = getResourcePackageEntryName( pSystem->pSlots[ slotIndex ].view,
                                                                       getResourceLocationEntry( location ) );
                copyCharacterRange( name.text, sizeof( name.text ), range.pBegin, range.pEnd );
            }
            return name;
        }

        // Clamps to MaxResourceSectionCount, which bounds a record's per-section arrays and masks;
        // sections beyond it are not used.
        inline uint32_t getSectionCount( const ResourcePackageEntry& entry )
        {
            return entry.sectionCount < MaxResourceSectionCount ? entry.sectionCount : MaxResourceSectionCount;
        }

        // Frees each section still held and nulls its pointer, so a second call finds nothing left
        // to free.
        inline void freeRecordSections( ResourceSystem* pSystem, LoadedResource* pRecord )
        {
            for( uint32_t index = 0u; index < MaxResourceSectionCount; ++index )
            {
                if( pRecord->sectionMemory[ index ] != nullptr )
                {
                    pRecord->pRegistration->pHandler->freeSectionMemory( &pSystem->sectionMemory, getRuntime( pRecord ),
                                                                         *getSectionEntry( pSystem, pRecord, index ),
                                                                         pRecord->sectionMemory[ index ] );
                    pRecord->sectionMemory[ index ] = nullptr;
                }
            }
        }

        // Map links.
        inline void insertNode( ResourceSystem* pSystem, LoadedResourceMapNode* pNode )
        {
            // Two chained tables share mapBucketMask: one is keyed by resourceId, used directly as
            // the hash, and the other by the hashed record address. The node is pushed at the
            // front of both chains.
            LoadedResourceMapNode** ppKeyBucket = &pSystem->ppKeyBuckets[ pNode->key.resourceId & pSystem->mapBucketMask ];
            pNode->pNextByKey = *ppKeyBucket;
            *ppKeyBucket = pNode;
            LoadedResourceMapNode** ppAddressBucket =
                &pSystem->ppAddressBuckets[ hashAddress( pNode->pRecord ) & pSystem->mapBucketMask ];
            pNode->pNextByAddress = *ppAddressBucket;
            *ppAddressBucket = pNode;
            ++pSystem->loadedResourceCount;
        }

        // Finds the node through the address chain, then unlinks that same node from its key chain
        // by identity. A record that is not in the map leaves both the map and loadedResourceCount
        // unchanged.
        inline void removeRecordFromMap( ResourceSystem* pSystem, LoadedResource* pRecord )
        {
            LoadedResourceMapNode* pNode = nullptr;
            for( LoadedResourceMapNode** ppLink =
                     &pSystem->ppAddressBuckets[ hashAddress( pRecord ) & pSystem->mapBucketMask ];
                 *ppLink != nullptr; ppLink = &( *ppLink )->pNextByAddress )
            {
                if( ( *ppLink )->pRecord == pRecord )
                {
                    pNode = *ppLink;
                    *ppLink = pNode->pNextByAddress;
                    break;
                }
            }
            if( pNode == nullptr )
            {
                return;
            }
            for( LoadedResourceMapNode** ppLink = &pSystem->ppKeyBuckets[ pNode->key.resourceId & pSystem->mapBucketMask ];
                 *ppLink != nullptr; ppLink = &( *ppLink )->pNextByKey )
            {
                if( *ppLink == pNode )
                {
                    *ppLink = pNode->pNextByKey;
                    break;
                }
            }
            // The node goes back to mapNodes, while the record itself stays alive for
            // destroyRecord.
            pSystem->mapNodes.free( pNode );
            --pSystem->loadedResourceCount;
        }

        // Undoes what createLoadedResource set up: the registration's live count, the section
        // memory, the slot reference and the record memory. The record must already be out of the
        // map, which releaseLoadedResource ensures by removing it first.
        inline void destroyRecord( ResourceSystem* pSystem, LoadedResource* pRecord )
        {
            --pRecord->pRegistration->liveRecords;
            freeRecordSections( pSystem, pRecord );
            releaseSlot( pSystem, &pSystem->pSlots[ getResourceLocationSlot( pRecord->location ) ] );
            pSystem->pRecordAllocator->free( pRecord, 0u );
        }

        // Collect set.
        inline void clearCollectSet( ResourceSystem* pSystem )
        {
            // Raising the stamp empties the set at once, because entries from the last walk carry
            // the old stamp. When the stamp wraps to zero, the table is cleared and counting
            // restarts at 1, since 0 marks unused slots and old stamps could otherwise come round
            // again.
            if( ++pSystem->collectStamp == 0u )
            {
                memset( pSystem->pCollectStamps, 0, ( pSystem->collectMask + 1u ) * sizeof( uint32_t ) );
                pSystem->collectStamp = 1u;
            }
            pSystem->loadListLength = 0u;
        }

        // The key's slot: found (state != 0) or the free slot where it goes.
        inline uint64_t findCollectSlot( ResourceSystem* pSystem, uint64_t key, bool* pFound )
        {
            // Uses linear probing. A slot is in use only when its stamp equals the current one,
            // and the probe stops at the first slot that is not in use; the loop needs at least
            // one such slot to end.
            uint64_t slot = hashKey( key ) & pSystem->collectMask;
            while( pSystem->pCollectStamps[ slot ] == pSystem->collectStamp )
            {
                if( pSystem->pCollectKeys[ slot ] == key )
                {
                    *pFound = true;
                    return slot;
                }
                slot = ( slot + 1u ) & pSystem->collectMask;
            }
            *pFound = false;
            return slot;
        }

        inline void* resolveDependency( void* pContext, uint32_t dependencyIndex );

        // Passed through applyResourceFixups as a void pointer. pDependencies points at the
        // entry's own dependency list, so dependencyIndex counts from its first dependency.
        struct FixupContext
        {
            ResourceSystem* pSystem;
            const ResourceReference* pDependencies;
        };

        // Turns a dependency index into the runtime data of that dependency's record, or nullptr
        // when no record for it is in the map.
        inline void* resolveDependency( void* pContext, uint32_t dependencyIndex )
        {
            const FixupContext* pFixup = static_cast< const FixupContext* >( pContext );
            LoadedResource* pDependency =
                ResourceSystem::findRecord( pFixup->pSystem, pFixup->pDependencies[ dependencyIndex ] );
            return pDependency != nullptr ? pDependency->getRuntimeData() : nullptr;
        }
    }
}
