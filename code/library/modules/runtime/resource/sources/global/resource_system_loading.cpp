/*
 * Moves resources from package entries to initialized runtime data.
 * collectResourceWithDependencies lists the package locations a set of keys needs, and
 * createLoadedResource makes a record for a location. startSectionLoads allocates each record's
 * sections and asks the content system to fetch them, onSectionLoaded counts the arrivals, and
 * initializeResource applies dependency fixups and calls the type's handler. Reference counts tie
 * the steps together: each started fetch and each initialized dependent holds one reference on a
 * record. When the count reaches zero, releaseLoadedResource deinitializes and destroys the record
 * and any dependency it was the last holder of.
 */
#include "resource/sources/global/resource_system_internal.h"

namespace quor
{
    using namespace resource_internal;

    // The loading pipeline.

    ErrorId ResourceSystem::collectResourceWithDependencies( ResourceSystem* pSystem, const ResourceReference* pKeys,
                                                             uint64_t count )
    {
        // Depth first without recursion: each key once, each resource before its own dependencies; a key met
        // again while it is still on the walk's path closes a cycle, which reference counting could never take
        // down again.
        uint64_t depth = 0u;
        // visit marks a new key as on the path (state 1), appends its location to the load list
        // and pushes its frame. A key seen before is accepted when finished (state 2) and reported
        // as a cycle while still on the path. Example: if A needs B and B needs A, visiting B and
        // then B's dependency A finds A in state 1 and fails.
        auto visit = [ & ]( ResourceReference key ) -> ErrorId
        {
            bool found;
            const uint64_t slot = findCollectSlot( pSystem, key.getKey(), &found );
            if( found )
            {
                if( pSystem->pCollectStates[ slot ] == 1u )
                {
                    traceError( "[resource] Dependency cycle through resource %hc:%y!\n", key.resourceId,
                                key.resourceType );
                    return ErrorId_CorruptData;
                }
                return ErrorId_Ok;
            }
            const Result< uint32_t > location = findResourceInPackages( pSystem, key );
            if( !location.isOk() )
            {
                traceError( "[resource] Could not find resource %hc:%y (%s) in any package!\n", key.resourceId,
                            key.resourceType, static_cast< const char* >( nullptr ) );
                return ErrorId_ResourceNotFound;
            }
            // The stack never grows past the load list: every push also appends a location, so
            // depth stays at most loadListLength.
            if( pSystem->loadListLength == pSystem->loadListCapacity )
            {
                traceError( "[resource] Resource %hc:%y has more than %llu dependencies!\n", pKeys[ 0 ].resourceId,
                            pKeys[ 0 ].resourceType, pSystem->loadListCapacity );
                return ErrorId_CapacityExceeded;
            }
            pSystem->pCollectStamps[ slot ] = pSystem->collectStamp;
            pSystem->pCollectKeys[ slot ] = key.getKey();
            pSystem->pCollectStates[ slot ] = 1u;
            pSystem->pLoadList[ pSystem->loadListLength++ ] = location.value;
            pSystem->pCollectStack[ depth++ ] = CollectFrame{ location.value, 0u };
            return ErrorId_Ok;
        };

        // Example with a diamond, where A needs B and C and both need D: the load list becomes A,
        // B, D, C, and D reached again through C is already finished.
        for( uint64_t keyIndex = 0u; keyIndex < count; ++keyIndex )
        {
            ErrorId error = visit( pKeys[ keyIndex ] );
            while( error == ErrorId_Ok && depth != 0u )
            {
                // The top frame's nextDependency records how far its dependency list has been
                // walked, so the walk resumes there once a deeper key is finished.
                CollectFrame& frame = pSystem->pCollectStack[ depth - 1u ];
                const ResourcePackageEntry& entry = *getEntry( pSystem, frame.location );
                if( frame.nextDependency < entry.dependencyCount )
                {
                    const ResourcePackageView& view = pSystem->pSlots[ getResourceLocationSlot( frame.location ) ].view;
                    error = visit( view.pDependencies[ entry.firstDependency + frame.nextDependency++ ] );
                    continue;
                }
                bool found;
                const ResourceReference key{ entry.resourceId, entry.resourceType };
                // Once all its dependencies are finished, the key is looked up again and marked
                // finished, and its frame is popped.
                pSystem->pCollectStates[ findCollectSlot( pSystem, key.getKey(), &found ) ] = 2u;
                --depth;
            }
            // On error the walk stops where it is; the set and the load list keep what was added
            // so far.
            if( error != ErrorId_Ok )
            {
                return error;
            }
        }
        return ErrorId_Ok;
    }

    Result< LoadedResource* > ResourceSystem::createLoadedResource( ResourceSystem* pSystem, uint32_t location )
    {
        const ResourcePackageEntry& entry = *getEntry( pSystem, location );
        ResourceTypeRegistration* pRegistration = findRegistration( pSystem, entry.resourceType );
        if( pRegistration == nullptr )
        {
            return Result< LoadedResource* >::failure( ErrorId_NoFactoryFound );
        }
        // A registration with content format 0 accepts an entry of any format.
        if( pRegistration->contentFormat != 0u && pRegistration->contentFormat != entry.contentFormat )
        {
            traceError( "[resource] Content format type mismatch in resource %hc:%y (%s)! (Found:%08x Expected:%08x)\n",
                        entry.resourceId, entry.resourceType, getNameText( pSystem, location ).text,
                        entry.contentFormat, pRegistration->contentFormat );
            return Result< LoadedResource* >::failure( ErrorId_IncompatibleData );
        }
        // Makes one allocation of the record's size plus runtimeSize bytes, aligned to 16 and
        // zero-filled before the record is constructed in it.
        const uint64_t bytes = sizeof( LoadedResource ) + pRegistration->runtimeSize;
        void* pMemory = pSystem->pRecordAllocator->allocate( bytes, 16u, 0u, "LoadedResource" );
        if( pMemory == nullptr )
        {
            traceError( "[resource] Could not allocate %d bytes for resource %hc:%y!\n", int32_t( bytes ),
                        entry.resourceId, entry.resourceType );
            return Result< LoadedResource* >::failure( ErrorId_OutOfMemory );
        }
        memset( pMemory, 0, bytes );
        LoadedResource* pRecord = new( pMemory ) LoadedResource{};
        pRecord->pRegistration = pRegistration;
        pRecord->location = location;
        pRecord->key = ResourceReference{ entry.resourceId, entry.resourceType };
        const ResourcePackageView& view = pSystem->pSlots[ getResourceLocationSlot( location ) ].view;
        // Each section with data gets a bit in allocPending, while empty sections need no memory.
        // Example: section sizes 64, 0 and 128 give allocPending 0b101.
        for( uint32_t index = 0u; index < getSectionCount( entry ); ++index )
        {
            if( view.pSections[ entry.firstSection + index ].size != 0u )
            {
                pRecord->allocPending |= uint8_t( 1u << index );
            }
        }
        // destroyRecord gives both counts back. referenceCount starts at zero from the zero-filled
        // memory.
        ++pRegistration->liveRecords;
        ++pSystem->pSlots[ getResourceLocationSlot( location ) ].referenceCount;
        return Result< LoadedResource* >::success( pRecord );
    }

    ErrorId ResourceSystem::allocateResourceSection( ResourceSystem* pSystem, LoadedResource* pRecord )
    {
        // Allocates each section that is still pending through the type's handler and leaves
        // finished sections alone, so a call after a temporary shortage resumes where the last one
        // stopped.
        const StringRange name = getResourcePackageEntryName( pSystem->pSlots[ getResourceLocationSlot( pRecord->location ) ].view,
                                                              getResourceLocationEntry( pRecord->location ) );
        for( uint32_t index = 0u; index < MaxResourceSectionCount; ++index )
        {
            const uint8_t bit = uint8_t( 1u << index );
            if( ( pRecord->allocPending & bit ) == 0u )
            {
                continue;
            }
            const ResourceSectionEntry& section = *getSectionEntry( pSystem, pRecord, index );
            Result< void* > allocated = Result< void* >::failure( ErrorId_CorruptData );
            // An alignment shift above the limit marks a damaged entry and fails with CorruptData
            // without calling the handler.
            if( section.alignmentShift <= MaxSectionAlignmentShift )
            {
                allocated = pRecord->pRegistration->pHandler->allocateSectionMemory(
                    &pSystem->sectionMemory, getRuntime( pRecord ), name, section, nullptr );
            }
            // A temporary shortage returns with this section's bit still pending; sections already
            // allocated keep their memory.
            if( allocated.error == ErrorId_TemporaryOutOfMemory )
            {
                return ErrorId_TemporaryOutOfMemory;
            }
            // Any other failure gives up the whole record: all its sections are freed and both
            // masks are cleared, so nothing more is allocated or fetched for it.
            if( !allocated.isOk() )
            {
                traceError(
                    "[resource] Could not allocate %,d bytes of memory for section %d of resource %s. error=%s\n",
                    int32_t( section.size ), int32_t( index ), getNameText( pSystem, pRecord->location ).text,
                    getErrorText( allocated.error ) );
                freeRecordSections( pSystem, pRecord );
                pRecord->allocPending = 0u;
                pRecord->loadMask = 0u;
                pRecord->error = uint8_t( allocated.error );
                return allocated.error;
            }
            pRecord->allocPending &= uint8_t( ~bit );
            pRecord->sectionMemory[ index ] = allocated.value;
            // Only sections with memory, a nonzero size and initialized contents need fetching; an
            // Uninitialized section is used as allocated.
            if( allocated.value != nullptr && section.size != 0u && section.kind != ResourceSectionKind_Uninitialized )
            {
                pRecord->loadMask |= bit;
            }
        }
        // With nothing to fetch, the record is initialized at once.
        if( pRecord->loadMask == 0u )
        {
            pRecord->state = LoadedResourceState_Loaded;
            initializeResource( pSystem, pRecord );
        }
        return ErrorId_Ok;
    }

    void ResourceSystem::startSectionLoads( ResourceSystem* pSystem )
    {
        // The next request is read first because failRequest takes the current request off the
        // active list.
        for( ResourceLoadRequest* pRequest = pSystem->pFirstActive; pRequest != nullptr; )
        {
            ResourceLoadRequest* pNext = pRequest->pNext;
            // Requests that have already failed are passed over.
            if( pRequest->error != ErrorId_Ok )
            {
                pRequest = pNext;
                continue;
            }
            for( uint64_t index = 0u; index < pRequest->count; ++index )
            {
                LoadedResource* pRecord = pRequest->ppResources[ index ];
                if( pRecord->state != LoadedResourceState_Loading )
                {
                    continue;
                }
                if( pRecord->allocPending != 0u && pRecord->error == ErrorId_Ok )
                {
                    // A temporary shortage stops work on this request's remaining records, and a
                    // later call tries again.
                    if( allocateResourceSection( pSystem, pRecord ) == ErrorId_TemporaryOutOfMemory )
                    {
                        break;
                    }
                }
                else if( pRecord->loadMask == 0u && pRecord->error == ErrorId_Ok )
                {
                    // Nothing to allocate or fetch: initialized at once.
                    pRecord->state = LoadedResourceState_Loaded;
                    initializeResource( pSystem, pRecord );
                }
                // Fetches start only after all of a record's sections are allocated.
                if( pRecord->error == ErrorId_Ok && pRecord->allocPending == 0u )
                {
                    for( uint32_t section = 0u; section < MaxResourceSectionCount; ++section )
                    {
                        const uint8_t bit = uint8_t( 1u << section );
                        // startedMask stops a section from being fetched twice when this runs
                        // again for the same record.
                        if( ( pRecord->loadMask & bit ) == 0u || ( pRecord->startedMask & bit ) != 0u )
                        {
                            continue;
                        }
                        const ResourceSectionEntry& entry = *getSectionEntry( pSystem, pRecord, section );
                        Sha1Digest digest;
                        memcpy( digest.bytes, entry.sha1, sizeof( digest.bytes ) );
                        // The fetch writes straight into the section's memory, and the user value
                        // brings back the record and the section index.
                        const Result< ContentLoadRecord* > started = ContentSystem::loadBySha1(
                            pSystem->pContentSystem, digest, MemoryRange{ pRecord->sectionMemory[ section ], entry.size },
                            makeUserValue( pRecord, section ) );
                        // A content system that is full or short of memory causes a pause rather
                        // than an error: the remaining sections start on a later call.
                        if( started.error == ErrorId_CapacityExceeded || started.error == ErrorId_OutOfMemory )
                        {
                            break;
                        }
                        if( !started.isOk() )
                        {
                            pRecord->error = uint8_t( started.error );
                            break;
                        }
                        ++pSystem->contentLoadsOutstanding;
                        pRecord->startedMask |= bit;
                        // Each started fetch holds a reference on the record, which
                        // onSectionLoaded gives back, so the record outlives its outstanding
                        // fetches.
                        ++pRecord->referenceCount;
                    }
                }
                // One record's error fails its whole request and ends the walk over that request's
                // records.
                if( pRecord->error != ErrorId_Ok )
                {
                    failRequest( pSystem, pRequest, ErrorId( pRecord->error ) );
                    break;
                }
            }
            pRequest = pNext;
        }
    }

    void ResourceSystem::onSectionLoaded( ResourceSystem* pSystem, const ContentLoadResult& result )
    {
        LoadedResource* pRecord = reinterpret_cast< LoadedResource* >( uintptr_t( result.userValue.words[ 0 ] ) );
        const uint32_t section = uint32_t( result.userValue.words[ 1 ] );
        // A failed fetch keeps the record's first error and drops the reference that was taken
        // when the fetch started.
        if( result.error != ErrorId_Ok )
        {
            traceError( "[resource] Could not load section %d of resource %hc:%y. error=%s\n", int32_t( section ),
                        pRecord->key.resourceId, pRecord->key.resourceType, getErrorText( result.error ) );
            if( pRecord->error == ErrorId_Ok )
            {
                pRecord->error = uint8_t( result.error );
            }
            releaseLoadedResource( pSystem, pRecord );
            return;
        }
        pRecord->loadedMask |= uint8_t( 1u << section );
        // All fetched sections are in once loadedMask matches loadMask. Example: loadMask 0b101
        // matches after sections 0 and 2 arrive, in either order.
        if( pRecord->loadedMask == pRecord->loadMask )
        {
            // Only a Loading record moves to Loaded, and it is initialized only when no error has
            // been recorded.
            if( pRecord->state == LoadedResourceState_Loading )
            {
                pRecord->state = LoadedResourceState_Loaded;
                if( pRecord->error == ErrorId_Ok )
                {
                    initializeResource( pSystem, pRecord );
                }
            }
            // InitData sections are used only by initializeResource, so their memory is given back
            // once all sections are in, whether or not initialization succeeded.
            for( uint32_t index = 0u; index < MaxResourceSectionCount; ++index )
            {
                const ResourceSectionEntry& entry = *getSectionEntry( pSystem, pRecord, index );
                if( pRecord->sectionMemory[ index ] != nullptr && entry.kind == ResourceSectionKind_InitData )
                {
                    pRecord->pRegistration->pHandler->freeSectionMemory( &pSystem->sectionMemory, getRuntime( pRecord ),
                                                                         entry, pRecord->sectionMemory[ index ] );
                    pRecord->sectionMemory[ index ] = nullptr;
                }
            }
        }
        // Drops the reference the fetch held, so the record may be destroyed here.
        releaseLoadedResource( pSystem, pRecord );
    }

    ErrorId ResourceSystem::initializeResource( ResourceSystem* pSystem, LoadedResource* pRecord )
    {
        const ResourcePackageSlot& slot = pSystem->pSlots[ getResourceLocationSlot( pRecord->location ) ];
        const ResourcePackageEntry& entry = slot.view.pEntries[ getResourceLocationEntry( pRecord->location ) ];
        ResourceInitializationData initData{ nullptr, 0u, entry.contentFormat };
        ResourceSectionBlocks residentBlocks = {};
        ErrorId error = ErrorId_Ok;
        // Fixups run only when the first section holds init data and has memory; otherwise the
        // handler receives only the content format.
        if( entry.sectionCount != 0u && slot.view.pSections[ entry.firstSection ].kind == ResourceSectionKind_InitData &&
            pRecord->sectionMemory[ 0 ] != nullptr )
        {
            ResourceSectionBlocks blocks = {};
            for( uint32_t index = 0u; index < getSectionCount( entry ); ++index )
            {
                blocks.pMemory[ index ] = pRecord->sectionMemory[ index ];
                blocks.size[ index ] = slot.view.pSections[ entry.firstSection + index ].size;
            }
            ResourceInitData tables;
            // Block 0 is parsed into the tables that applyResourceFixups uses to patch pointers in
            // the blocks. Dependency references resolve through resolveDependency to records
            // already in the map.
            error = readResourceInitData( &tables, blocks.pMemory[ 0 ], blocks.size[ 0 ] );
            if( error == ErrorId_Ok )
            {
                FixupContext context{ pSystem, slot.view.pDependencies + entry.firstDependency };
                error = applyResourceFixups( blocks, tables, entry.dependencyCount, &resolveDependency, &context );
            }
            initData.pData = tables.pData;
            initData.size = tables.dataSize;
            // The handler sees only resident sections. InitData blocks are blanked because
            // onSectionLoaded frees them after initialization.
            for( uint32_t index = 0u; index < getSectionCount( entry ); ++index )
            {
                if( slot.view.pSections[ entry.firstSection + index ].kind == ResourceSectionKind_InitData )
                {
                    residentBlocks.pMemory[ index ] = nullptr;
                    residentBlocks.size[ index ] = 0u;
                }
                else
                {
                    residentBlocks.pMemory[ index ] = blocks.pMemory[ index ];
                    residentBlocks.size[ index ] = blocks.size[ index ];
                }
            }
            initData.pSections = &residentBlocks;
        }
        uint32_t unused = 0u;
        if( error == ErrorId_Ok )
        {
            error = pRecord->pRegistration->pHandler->initialize( getRuntime( pRecord ), initData, &unused );
        }
        if( error != ErrorId_Ok )
        {
            traceError( "[resource] Initialization of resource %s (%hc:%y) failed! error='%s'\n",
                        getNameText( pSystem, pRecord->location ).text, pRecord->key.resourceId,
                        pRecord->key.resourceType, getErrorText( error ) );
            pRecord->error = uint8_t( error );
            return error;
        }
        pRecord->state = LoadedResourceState_Initialized;
        // Each dependency found in the map gains one reference, which releaseLoadedResource drops
        // when this record is deinitialized. A failed initialization returns earlier, so it takes
        // no references and leaves the state unchanged.
        for( uint32_t index = 0u; index < entry.dependencyCount; ++index )
        {
            LoadedResource* pDependency = findRecord( pSystem, slot.view.pDependencies[ entry.firstDependency + index ] );
            if( pDependency != nullptr )
            {
                ++pDependency->referenceCount;
            }
        }
        return ErrorId_Ok;
    }

    void ResourceSystem::releaseLoadedResource( ResourceSystem* pSystem, LoadedResource* pRecord )
    {
        // A work list instead of recursion: a long dependency chain must not run the stack out. A record joins
        // the list only when its last reference goes, so it is never on it twice.
        if( pRecord->referenceCount == 0u || --pRecord->referenceCount != 0u )
        {
            return;
        }
        // The record that lost its last reference starts the pending stack, which is linked
        // through pNextPending.
        pRecord->pNextPending = nullptr;
        LoadedResource* pPending = pRecord;
        while( pPending != nullptr )
        {
            LoadedResource* pCurrent = pPending;
            pPending = pCurrent->pNextPending;
            // Only Initialized or Ready records are deinitialized and hold dependency references;
            // a record that never got that far is just destroyed.
            if( pCurrent->state == LoadedResourceState_Initialized || pCurrent->state == LoadedResourceState_Ready )
            {
                pCurrent->pRegistration->pHandler->deinitialize( getRuntime( pCurrent ) );
                const ResourcePackageSlot& slot = pSystem->pSlots[ getResourceLocationSlot( pCurrent->location ) ];
                const ResourcePackageEntry& entry = slot.view.pEntries[ getResourceLocationEntry( pCurrent->location ) ];
                for( uint32_t index = 0u; index < entry.dependencyCount; ++index )
                {
                    LoadedResource* pDependency =
                        findRecord( pSystem, slot.view.pDependencies[ entry.firstDependency + index ] );
                    // Drops the reference that initializeResource gave each dependency, and pushes
                    // any dependency that reaches zero so it is taken down in turn.
                    if( pDependency != nullptr && pDependency->referenceCount != 0u &&
                        --pDependency->referenceCount == 0u )
                    {
                        pDependency->pNextPending = pPending;
                        pPending = pDependency;
                    }
                }
                // The state returns to Loaded after deinitialize, before the record leaves the map
                // and is destroyed.
                pCurrent->state = LoadedResourceState_Loaded;
            }
            // The record leaves the map before it is destroyed, so findRecord cannot return freed
            // memory.
            removeRecordFromMap( pSystem, pCurrent );
            destroyRecord( pSystem, pCurrent );
        }
    }
}
