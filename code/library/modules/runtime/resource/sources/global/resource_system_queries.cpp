/*
 * Query functions over the resource system, each run under its lock: turning keys into package
 * entries, names and sections, reporting loaded-record memory and request progress, and paging
 * through loaded and packaged resources. Most go through findResourceInPackages and getEntry,
 * which turn a key into a packed slot/entry location and back. findInResourceBlob reads a
 * standalone sorted blob and touches no system state. collectResourceLocations reuses the system's
 * shared collect set and load list, so it changes that scratch state.
 */
#include "resource/sources/global/resource_system_internal.h"

namespace quor
{
    using namespace resource_internal;

    // Queries.

    bool ResourceSystem::isResourceInAnyPackage( ResourceSystem* pSystem, ResourceReference key )
    {
        LockScope scope( &pSystem->lock );
        return findResourceInPackages( pSystem, key ).isOk();
    }

    bool ResourceSystem::isIdle( ResourceSystem* pSystem )
    {
        LockScope scope( &pSystem->lock );
        // Idle requires three things together: no phase work, no cool-down ticks left and an empty
        // command ring.
        return pSystem->phase == ResourceSystemPhase_Idle && pSystem->cooldown == 0u && pSystem->commandCount == 0u;
    }

    Result< ResourcePackageEntry > ResourceSystem::getResourceEntry( ResourceSystem* pSystem, ResourceReference key )
    {
        LockScope scope( &pSystem->lock );
        const Result< uint32_t > found = findResourceInPackages( pSystem, key );
        if( !found.isOk() )
        {
            return Result< ResourcePackageEntry >::failure( found.error );
        }
        // The location was found under the same lock, so getEntry sees the same bound slot; the
        // entry is copied out so the caller keeps it after unlocking.
        return Result< ResourcePackageEntry >::success( *getEntry( pSystem, found.value ) );
    }

    ErrorId ResourceSystem::getLoadedResourceSections( ResourceSystem* pSystem, const void* pData,
                                                       ResourceSectionBlocks* pBlocks )
    {
        LockScope scope( &pSystem->lock );
        *pBlocks = ResourceSectionBlocks{};
        // The record is looked up by its data pointer; an unknown pointer, or a record whose slot
        // is no longer bound, gives InvalidArgument.
        const LoadedResource* pRecord = findRecordByData( pSystem, pData );
        const ResourcePackageEntry* pEntry = pRecord != nullptr ? getEntry( pSystem, pRecord->location ) : nullptr;
        if( pEntry == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        const ResourcePackageView& view = pSystem->pSlots[ getResourceLocationSlot( pRecord->location ) ].view;
        // Bounded by MaxResourceSectionCount as well, so a larger count in the package cannot run
        // past the record's arrays; sections with no memory stay null with size zero.
        for( uint32_t index = 0u; index < pEntry->sectionCount && index < MaxResourceSectionCount; ++index )
        {
            if( pRecord->sectionMemory[ index ] != nullptr )
            {
                pBlocks->pMemory[ index ] = pRecord->sectionMemory[ index ];
                pBlocks->size[ index ] = view.pSections[ pEntry->firstSection + index ].size;
            }
        }
        return ErrorId_Ok;
    }

    StringRange ResourceSystem::getResourceNameByLocation( ResourceSystem* pSystem, uint32_t location )
    {
        LockScope scope( &pSystem->lock );
        if( getEntry( pSystem, location ) == nullptr )
        {
            return StringRange{ "", "" };
        }
        return getResourcePackageEntryName( pSystem->pSlots[ getResourceLocationSlot( location ) ].view,
                                            getResourceLocationEntry( location ) );
    }

    StringRange ResourceSystem::getResourceName( ResourceSystem* pSystem, ResourceReference key )
    {
        // The lock is dropped before getResourceNameByLocation takes it again; if the package is
        // unbound in between, the empty name comes back.
        Result< uint32_t > found;
        {
            LockScope scope( &pSystem->lock );
            found = findResourceInPackages( pSystem, key );
        }
        return found.isOk() ? getResourceNameByLocation( pSystem, found.value ) : StringRange{ "", "" };
    }

    // Searches only the given slot, and reports ResourceNotFound where the package-wide search
    // uses NotFound.
    Result< uint32_t > ResourceSystem::findResourceInSlot( ResourceSystem* pSystem, uint32_t slotIndex,
                                                           ResourceReference key )
    {
        LockScope scope( &pSystem->lock );
        if( slotIndex >= pSystem->slotCount || pSystem->pSlots[ slotIndex ].pImage == nullptr )
        {
            return Result< uint32_t >::failure( ErrorId_ResourceNotFound );
        }
        const uint32_t entry = findResourcePackageEntry( pSystem->pSlots[ slotIndex ].view, key );
        if( entry == InvalidResourceEntryIndex )
        {
            return Result< uint32_t >::failure( ErrorId_ResourceNotFound );
        }
        return Result< uint32_t >::success( makeResourceLocation( slotIndex, entry ) );
    }

    ResourcePackage* ResourceSystem::getSlotPackage( ResourceSystem* pSystem, uint32_t slotIndex )
    {
        LockScope scope( &pSystem->lock );
        // Null for an out-of-range index or an unowned slot, which includes one whose package was
        // removed.
        return slotIndex < pSystem->slotCount ? pSystem->pSlots[ slotIndex ].pOwner : nullptr;
    }

    Result< ResourceSectionEntry > ResourceSystem::findResourceSectionByKind( ResourceSystem* pSystem,
                                                                              ResourceReference key, uint8_t kind )
    {
        LockScope scope( &pSystem->lock );
        const Result< uint32_t > found = findResourceInPackages( pSystem, key );
        if( !found.isOk() )
        {
            return Result< ResourceSectionEntry >::failure( found.error );
        }
        const ResourcePackageEntry& entry = *getEntry( pSystem, found.value );
        const ResourcePackageView& view = pSystem->pSlots[ getResourceLocationSlot( found.value ) ].view;
        // The first section of the requested kind wins.
        for( uint32_t index = 0u; index < getSectionCount( entry ); ++index )
        {
            if( view.pSections[ entry.firstSection + index ].kind == kind )
            {
                return Result< ResourceSectionEntry >::success( view.pSections[ entry.firstSection + index ] );
            }
        }
        return Result< ResourceSectionEntry >::failure( ErrorId_NotFound );
    }

    // Sums section sizes only for records not yet Ready. For example, sections of 100 and 50 bytes
    // with loadedMask 0b01 give total 150 and loaded 100; a null request gives zero for both.
    void ResourceSystem::getRequestSectionBytes( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                                 uint64_t* pTotalBytes, uint64_t* pLoadedBytes )
    {
        LockScope scope( &pSystem->lock );
        uint64_t total = 0u;
        uint64_t loaded = 0u;
        for( uint64_t index = 0u; pRequest != nullptr && index < pRequest->count; ++index )
        {
            LoadedResource* pRecord = pRequest->ppResources[ index ];
            if( pRecord->state == LoadedResourceState_Ready )
            {
                continue;
            }
            const ResourcePackageEntry& entry = *getEntry( pSystem, pRecord->location );
            for( uint32_t section = 0u; section < getSectionCount( entry ); ++section )
            {
                const uint64_t size = getSectionEntry( pSystem, pRecord, section )->size;
                total += size;
                // Each section index owns one bit of loadedMask.
                if( ( pRecord->loadedMask & ( 1u << section ) ) != 0u )
                {
                    loaded += size;
                }
            }
        }
        *pTotalBytes = total;
        *pLoadedBytes = loaded;
    }

    // The blob starts with 4 bytes that are not read, then a 4-byte count at offset 4, then count
    // 8-byte pairs of key and byte offset sorted by key, found by binary search; memcpy avoids
    // unaligned reads.
    const void* ResourceSystem::findInResourceBlob( const void* pBlob, uint64_t blobSize, uint32_t key )
    {
        if( pBlob == nullptr || blobSize < 8u )
        {
            return nullptr;
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pBlob );
        uint32_t count;
        memcpy( &count, pBytes + 4u, 4u );
        // The pairs must fit: with blobSize 24 at most (24 - 8) / 8 = 2 pairs fit, so a count of 3
        // returns null; the earlier size check keeps the subtraction from wrapping.
        if( uint64_t( count ) > ( blobSize - 8u ) / 8u )
        {
            return nullptr;
        }
        uint32_t low = 0u;
        uint32_t high = count;
        while( low < high )
        {
            const uint32_t middle = low + ( high - low ) / 2u;
            uint32_t pair[ 2 ];
            memcpy( pair, pBytes + 8u + uint64_t( middle ) * 8u, 8u );
            if( pair[ 0 ] == key )
            {
                // Only the start offset is checked against the blob size.
                return pair[ 1 ] < blobSize ? pBytes + pair[ 1 ] : nullptr;
            }
            if( pair[ 0 ] < key )
            {
                low = middle + 1u;
            }
            else
            {
                high = middle;
            }
        }
        return nullptr;
    }

    uint64_t ResourceSystem::getLoadedResourceCount( ResourceSystem* pSystem )
    {
        LockScope scope( &pSystem->lock );
        return pSystem->loadedResourceCount;
    }

    // Pages through the key hash map in bucket order; typeCode 0 matches every type, and the first
    // matching nodes up to first are skipped. With first 10 and capacity 5, matches 11 to 15 are
    // written. The order only stays stable while the map is unchanged between calls.
    uint64_t ResourceSystem::listLoadedResources( ResourceSystem* pSystem, LoadedResourceInfo* pLines, uint64_t capacity,
                                                  uint64_t first, uint32_t typeCode )
    {
        LockScope scope( &pSystem->lock );
        uint64_t matches = 0u;
        uint64_t written = 0u;
        for( uint64_t bucket = 0u; bucket <= pSystem->mapBucketMask && written < capacity; ++bucket )
        {
            for( LoadedResourceMapNode* pNode = pSystem->ppKeyBuckets[ bucket ]; pNode != nullptr && written < capacity;
                 pNode = pNode->pNextByKey )
            {
                if( typeCode != 0u && pNode->key.resourceType != typeCode )
                {
                    continue;
                }
                if( matches++ < first )
                {
                    continue;
                }
                LoadedResource* pRecord = pNode->pRecord;
                uint64_t bytes = 0u;
                // Bytes count only sections that currently have memory.
                for( uint32_t section = 0u; section < MaxResourceSectionCount; ++section )
                {
                    if( pRecord->sectionMemory[ section ] != nullptr )
                    {
                        bytes += getSectionEntry( pSystem, pRecord, section )->size;
                    }
                }
                pLines[ written++ ] = LoadedResourceInfo{
                    pNode->key,
                    getResourcePackageEntryName( pSystem->pSlots[ getResourceLocationSlot( pRecord->location ) ].view,
                                                 getResourceLocationEntry( pRecord->location ) ),
                    pRecord->referenceCount, bytes };
            }
        }
        return written;
    }

    // Positions run across all bound slots in slot order, so with first 3 and slots holding 2 and
    // 4 entries, writing starts at the second slot's second entry.
    uint64_t ResourceSystem::listPackageResources( ResourceSystem* pSystem, PackageResourceInfo* pLines,
                                                   uint64_t capacity, uint64_t first )
    {
        LockScope scope( &pSystem->lock );
        uint64_t position = 0u;
        uint64_t written = 0u;
        for( uint64_t slot = 0u; slot < pSystem->slotCount && written < capacity; ++slot )
        {
            const ResourcePackageView& view = pSystem->pSlots[ slot ].view;
            // Free slots contribute no entries.
            const uint32_t count = pSystem->pSlots[ slot ].pImage != nullptr ? view.pHeader->resourceCount : 0u;
            for( uint32_t entry = 0u; entry < count && written < capacity; ++entry )
            {
                if( position++ < first )
                {
                    continue;
                }
                pLines[ written++ ] = PackageResourceInfo{
                    ResourceReference{ view.pEntries[ entry ].resourceId, view.pEntries[ entry ].resourceType },
                    makeResourceLocation( uint32_t( slot ), entry ), getResourcePackageEntryName( view, entry ) };
            }
        }
        return written;
    }

    Result< uint64_t > ResourceSystem::collectResourceLocations( ResourceSystem* pSystem, ResourceReference key,
                                                                 uint32_t* pLocations, uint64_t capacity )
    {
        LockScope scope( &pSystem->lock );
        // Clears the shared collect set, then fills the load list with the key and its
        // dependencies.
        clearCollectSet( pSystem );
        const ErrorId error = collectResourceWithDependencies( pSystem, &key, 1u );
        if( error != ErrorId_Ok )
        {
            return Result< uint64_t >::failure( error );
        }
        // When the list is longer than capacity, nothing is copied and the needed length comes
        // back with BufferTooSmall so the caller can resize and retry.
        if( pSystem->loadListLength > capacity )
        {
            return Result< uint64_t >::failure( ErrorId_BufferTooSmall, pSystem->loadListLength );
        }
        memcpy( pLocations, pSystem->pLoadList, pSystem->loadListLength * sizeof( uint32_t ) );
        return Result< uint64_t >::success( pSystem->loadListLength );
    }
}
