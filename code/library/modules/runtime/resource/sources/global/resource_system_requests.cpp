/*
 * Moves resource load requests through their life under the system lock. requestLoad queues a load
 * command and runs the queue at once. startLoadRequest gathers the resource with its dependencies
 * and finds or creates one shared record per entry, and postInitializeResource finishes a request
 * once every record is initialized. waitForLoadRequest polls a request until it is done, failed or
 * out of time, and hands the requested record to the caller with one added reference;
 * cancelLoadRequest turns an unfinished or finished request into a canceled failure. Records sit
 * in a map with two bucket chains, one hashed by key and one by record address, which findRecord
 * and findRecordByData walk.
 */
#include "resource/sources/global/resource_system_internal.h"

namespace quor
{
    using namespace resource_internal;

    // Requests.

    Result< ResourceLoadRequest* > ResourceSystem::requestLoad( ResourceSystem* pSystem, ResourceReference key )
    {
        // Everything below, including the processing of the queued command, runs under the system
        // lock, so no other thread can come between the capacity check and the queueing.
        LockScope scope( &pSystem->lock );
        // Checked before the request is allocated, so a full ring never leaves a request object
        // behind.
        if( pSystem->commandCount == CommandCapacity )
        {
            traceError( "[resource] Resource command queue is full! try to add the command again at a later timer\n" );
            return Result< ResourceLoadRequest* >::failure( ErrorId_OutOfMemory );
        }
        ResourceLoadRequest* pRequest =
            newObject< ResourceLoadRequest >( pSystem->pRecordAllocator, QUOR_NEW_NAME( ResourceLoadRequest ) );
        if( pRequest == nullptr )
        {
            return Result< ResourceLoadRequest* >::failure( ErrorId_OutOfMemory );
        }
        *pRequest = ResourceLoadRequest{};
        pRequest->key = key;
        pRequest->state = ResourceLoadRequestState_Queued;
        // Marks that the command ring still refers to this request; waitForLoadRequest reads it to
        // decide whether a failed request may be freed at once.
        pRequest->commandQueued = true;
        linkLive( pSystem, pRequest );
        queueCommand( pSystem, ResourceCommandKind_LoadResource, pRequest );
        // The queue runs right away, so the command may already have started, or failed, before
        // this returns.
        processCommands( pSystem );
        // A failure seen here happened during processCommands. The request is freed and only the
        // error is returned, so the caller never holds a failed request from this path.
        if( pRequest->state == ResourceLoadRequestState_Failed )
        {
            const ErrorId error = ErrorId( pRequest->error );
            traceError( "[resource] Failed to start load command! error=%s\n", getErrorText( error ) );
            freeRequest( pSystem, pRequest );
            return Result< ResourceLoadRequest* >::failure( error );
        }
        return Result< ResourceLoadRequest* >::success( pRequest );
    }

    ErrorId ResourceSystem::startLoadRequest( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
    {
        // The collect set is shared system state; clearing it first keeps resources gathered for
        // an earlier request out of this one's load list.
        clearCollectSet( pSystem );
        // Fills pLoadList with loadListLength package locations: the requested resource and the
        // ones it depends on.
        const ErrorId collected = collectResourceWithDependencies( pSystem, &pRequest->key, 1u );
        if( collected != ErrorId_Ok )
        {
            return collected;
        }
        const uint64_t count = pSystem->loadListLength;
        LoadedResource** ppResources = static_cast< LoadedResource** >(
            pSystem->pRecordAllocator->allocate( count * sizeof( LoadedResource* ), 16u, 0u, "ResourceLoadRequest" ) );
        if( ppResources == nullptr )
        {
            return ErrorId_OutOfMemory;
        }
        // Stays 0 when no entry matches the key. If the key is found at list position 2,
        // ppResources[2] is the record that waitForLoadRequest later hands out.
        uint64_t requestedIndex = 0u;
        for( uint64_t index = 0u; index < count; ++index )
        {
            const uint32_t location = pSystem->pLoadList[ index ];
            const ResourcePackageEntry* pEntry = getEntry( pSystem, location );
            const ResourceReference key{ pEntry->resourceId, pEntry->resourceType };
            if( key == pRequest->key )
            {
                requestedIndex = index;
            }
            // A resource that already has a record, for example from another request, shares that
            // record instead of getting a new one.
            LoadedResource* pRecord = findRecord( pSystem, key );
            ErrorId error = ErrorId_Ok;
            if( pRecord == nullptr )
            {
                const Result< LoadedResource* > created = createLoadedResource( pSystem, location );
                error = created.error;
                if( !created.isOk() )
                {
                    traceError( "[resource] Could not create new resource '%s'. error: %s\n",
                                getNameText( pSystem, location ).text, getErrorText( error ) );
                }
                else
                {
                    LoadedResourceMapNode* pNode = static_cast< LoadedResourceMapNode* >( pSystem->mapNodes.allocate() );
                    if( pNode == nullptr )
                    {
                        error = ErrorId_OutOfMemory;
                        // The record was created but could not go into the map, so it is destroyed
                        // here; it never reached ppResources.
                        destroyRecord( pSystem, created.value );
                        traceError( "[resource] Could not insert new resource '%s'. error: %s\n",
                                    getNameText( pSystem, location ).text, getErrorText( error ) );
                    }
                    else
                    {
                        *pNode = LoadedResourceMapNode{ key, created.value, nullptr, nullptr };
                        insertNode( pSystem, pNode );
                        pRecord = created.value;
                    }
                }
            }
            // Only entries before index have been stored. No reference has been taken yet, because
            // the counts are raised in the second loop, so a count of zero marks a record that
            // nothing else holds.
            if( error != ErrorId_Ok )
            {
                // Records made for this request alone have no owner: they go with it.
                for( uint64_t made = 0u; made < index; ++made )
                {
                    if( ppResources[ made ]->referenceCount == 0u )
                    {
                        removeRecordFromMap( pSystem, ppResources[ made ] );
                        destroyRecord( pSystem, ppResources[ made ] );
                    }
                }
                pSystem->pRecordAllocator->free( ppResources, 0u );
                return error;
            }
            ppResources[ index ] = pRecord;
        }
        // References are taken only after every record exists, so the failure path above never has
        // to undo counts. Records found with counts 0, 1 and 0 end at 1, 2 and 1.
        for( uint64_t index = 0u; index < count; ++index )
        {
            LoadedResource* pRecord = ppResources[ index ];
            ++pRecord->referenceCount;
            // Records in any other state keep it; only fresh ones move to Loading.
            if( pRecord->state == LoadedResourceState_Created )
            {
                pRecord->state = LoadedResourceState_Loading;
            }
        }
        pRequest->ppResources = ppResources;
        pRequest->count = count;
        pRequest->requestedIndex = requestedIndex;
        pRequest->state = 0u;
        pRequest->error = 0u;
        // The request is made active and marked Loading before startSectionLoads runs. Because
        // pRequest->error was cleared above, the value returned is 0 unless that run stored an
        // error in it.
        appendActive( pSystem, pRequest );
        pRequest->state = ResourceLoadRequestState_Loading;
        startSectionLoads( pSystem );
        return ErrorId( pRequest->error );
    }

    void ResourceSystem::postInitializeResource( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
    {
        // Finished requests are left as they are, so repeated calls from the wait loop have no
        // effect on them.
        if( pRequest->state == ResourceLoadRequestState_Done || pRequest->state == ResourceLoadRequestState_Failed )
        {
            return;
        }
        // The first pass only checks. An error in any record fails the whole request, and any
        // record not yet Initialized or Ready keeps the request Loading for a later call.
        for( uint64_t index = 0u; index < pRequest->count; ++index )
        {
            const LoadedResource* pRecord = pRequest->ppResources[ index ];
            if( pRecord->error != ErrorId_Ok )
            {
                failRequest( pSystem, pRequest, ErrorId( pRecord->error ) );
                return;
            }
            if( pRecord->state != LoadedResourceState_Initialized && pRecord->state != LoadedResourceState_Ready )
            {
                return;
            }
        }
        // The second pass runs each handler's postInitialize. Records that reach Ready are skipped
        // on later calls, so after a time-out the next call resumes at the first unfinished
        // record.
        for( uint64_t index = 0u; index < pRequest->count; ++index )
        {
            LoadedResource* pRecord = pRequest->ppResources[ index ];
            if( pRecord->state == LoadedResourceState_Ready )
            {
                continue;
            }
            const ErrorId error = pRecord->pRegistration->pHandler->postInitialize( getRuntime( pRecord ) );
            // A time-out is not a failure: the request stays Loading, and the next wait pass calls
            // this again.
            if( error == ErrorId_TimeOut )
            {
                return;
            }
            if( error != ErrorId_Ok )
            {
                traceError( "could not post initialize resource %hc:%y! error=%s\n", pRecord->key.resourceId,
                            pRecord->key.resourceType, getErrorText( error ) );
                failRequest( pSystem, pRequest, error );
                return;
            }
            pRecord->state = LoadedResourceState_Ready;
        }
        // The request leaves the active list and becomes Done only when every record is Ready.
        unlinkActive( pSystem, pRequest );
        pRequest->state = ResourceLoadRequestState_Done;
    }

    Result< LoadedResource* > ResourceSystem::waitForLoadRequest( ResourceSystem* pSystem,
                                                                  ResourceLoadRequest* pRequest, uint64_t timeoutNs )
    {
        if( pRequest == nullptr )
        {
            return Result< LoadedResource* >::failure( ErrorId_InvalidArgument );
        }
        // The clock starts before the lock is taken, so time spent waiting for the lock counts
        // against timeoutNs.
        const uint64_t startNs = getTimeNs();
        LockScope scope( &pSystem->lock );
        for( ;; )
        {
            // On every pass, a Loading request gets a chance to finish post-initialization before
            // its state is read.
            if( pRequest->state == ResourceLoadRequestState_Loading )
            {
                postInitializeResource( pSystem, pRequest );
            }
            switch( pRequest->state )
            {
            case ResourceLoadRequestState_Queued:
            case ResourceLoadRequestState_Loading:
                break;
            case ResourceLoadRequestState_Done:
            {
                // The caller receives the requested record with a reference of its own, added
                // before the request is freed.
                LoadedResource* pRecord = pRequest->ppResources[ pRequest->requestedIndex ];
                ++pRecord->referenceCount;
                freeRequest( pSystem, pRequest );
                return Result< LoadedResource* >::success( pRecord );
            }
            case ResourceLoadRequestState_Failed:
            {
                const ErrorId error = ErrorId( pRequest->error );
                if( pRequest->commandQueued )
                {
                    // Canceled while queued: the ring frees it when its command comes up.
                    pRequest->collected = true;
                }
                else
                {
                    // After a Done or Failed answer, the caller's request pointer is no longer
                    // valid; a request that is still queued lives on until the ring reaches it.
                    freeRequest( pSystem, pRequest );
                }
                return Result< LoadedResource* >::failure( error );
            }
            default:
                endProcessOnBadState( "resource load request state", pRequest->state );
            }
            // A timeout of 0 makes the wait a single poll: one pass, then TimeOut unless the
            // request was already Done or Failed. Otherwise getRemainingNs gives the time left,
            // and a result of 0 ends the wait.
            const uint64_t remainingNs = timeoutNs == 0u ? 0u : getRemainingNs( startNs, timeoutNs );
            if( remainingNs == 0u )
            {
                return Result< LoadedResource* >::failure( ErrorId_TimeOut );
            }
            // Finished loads are processed with the remaining time as the limit, then the loop
            // reads the request state again.
            processFinishedLoads( pSystem, remainingNs );
            // Each pass counts down the cooldown the way one update call does.
            if( pSystem->cooldown != 0u )
            {
                --pSystem->cooldown;
            }
        }
    }

    Result< void* > ResourceSystem::waitForResource( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                                     uint64_t timeoutNs )
    {
        // Same as waitForLoadRequest, but it hands out the record's runtime data, the address that
        // releaseResource and releaseResourceReference later take.
        const Result< LoadedResource* > waited = waitForLoadRequest( pSystem, pRequest, timeoutNs );
        if( !waited.isOk() )
        {
            return Result< void* >::failure( waited.error );
        }
        return Result< void* >::success( waited.value->getRuntimeData() );
    }

    ErrorId ResourceSystem::cancelLoadRequest( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
    {
        if( pRequest == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        LockScope scope( &pSystem->lock );
        // A started request knows where its resource lies; a queued one finds it in the packages, if any has it.
        uint32_t location = InvalidResourceLocation;
        // The requestedIndex < count check protects the read for a request whose load list turned
        // out empty.
        if( pRequest->ppResources != nullptr && pRequest->requestedIndex < pRequest->count )
        {
            location = pRequest->ppResources[ pRequest->requestedIndex ]->location;
        }
        else
        {
            // The location is used only for the trace below; a key that no package holds leaves
            // InvalidResourceLocation.
            const Result< uint32_t > found = findResourceInPackages( pSystem, pRequest->key );
            location = found.isOk() ? found.value : InvalidResourceLocation;
        }
        traceInfo( "[resource] Canceling resource load request of Resource %s!\n",
                   getNameText( pSystem, location ).text );
        switch( pRequest->state )
        {
        case ResourceLoadRequestState_Queued:
        case ResourceLoadRequestState_Loading:
        // A Done request that no wait has collected yet is canceled too, so the next
        // waitForLoadRequest answers ErrorId_Canceled instead of returning the record.
        case ResourceLoadRequestState_Done:
            failRequest( pSystem, pRequest, ErrorId_Canceled );
            return ErrorId_Ok;
        // Canceling a request twice is not an error.
        case ResourceLoadRequestState_Failed:
            return ErrorId_Ok;
        default:
            // Any other state value is reported, and nothing is changed.
            return ErrorId_InvalidState;
        }
    }

    ErrorId ResourceSystem::releaseResource( ResourceSystem* pSystem, void* pData )
    {
        if( pData == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        LockScope scope( &pSystem->lock );
        // The unload goes through the command ring, so the ring must have room before the record
        // is even looked up.
        if( pSystem->commandCount == CommandCapacity )
        {
            traceError( "[resource] Resource command queue is full! try to add the command again at a later time\n" );
            return ErrorId_OutOfMemory;
        }
        LoadedResource* pRecord = findRecordByData( pSystem, pData );
        if( pRecord == nullptr )
        {
            traceError( "[resource] Could not find resource for resource data %p!\n", pData );
            return ErrorId_InvalidArgument;
        }
        // processCommands runs the queued unload at once, still under the lock.
        queueCommand( pSystem, ResourceCommandKind_UnloadResource, pRecord );
        processCommands( pSystem );
        return ErrorId_Ok;
    }

    ErrorId ResourceSystem::releaseResourceReference( ResourceSystem* pSystem, void* pData )
    {
        if( pData == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        LockScope scope( &pSystem->lock );
        LoadedResource* pRecord = findRecordByData( pSystem, pData );
        if( pRecord == nullptr )
        {
            traceError( "[resource] Could not find resource for resource data %p!\n", pData );
            return ErrorId_InvalidArgument;
        }
        // Unlike releaseResource, this gives the reference back directly without using the command
        // ring, so a full ring cannot refuse it.
        releaseLoadedResource( pSystem, pRecord );
        return ErrorId_Ok;
    }

    Result< void* > ResourceSystem::findLoadedResource( ResourceSystem* pSystem, ResourceReference key )
    {
        LockScope scope( &pSystem->lock );
        LoadedResource* pRecord = findRecord( pSystem, key );
        if( pRecord == nullptr )
        {
            return Result< void* >::failure( ErrorId_ResourceNotFound );
        }
        // A successful lookup adds one reference for the caller, as a successful wait does.
        ++pRecord->referenceCount;
        return Result< void* >::success( pRecord->getRuntimeData() );
    }

    void ResourceSystem::update( ResourceSystem* pSystem )
    {
        LockScope scope( &pSystem->lock );
        if( pSystem->cooldown != 0u )
        {
            --pSystem->cooldown;
        }
        // A time limit of 0 is passed, the same step a wait pass takes when no time is left.
        processFinishedLoads( pSystem, 0u );
    }

    LoadedResource* ResourceSystem::findRecord( ResourceSystem* pSystem, ResourceReference key )
    {
        // The bucket is the resourceId masked with mapBucketMask; with a mask of 63, an id of
        // 0x1234 lands in bucket 0x34. The whole key is compared because ids of different types
        // can share a bucket.
        for( LoadedResourceMapNode* pNode = pSystem->ppKeyBuckets[ key.resourceId & pSystem->mapBucketMask ];
             pNode != nullptr; pNode = pNode->pNextByKey )
        {
            if( pNode->key == key )
            {
                return pNode->pRecord;
            }
        }
        return nullptr;
    }

    LoadedResource* ResourceSystem::findRecordByData( ResourceSystem* pSystem, const void* pData )
    {
        // Runtime data is taken to sit right after its LoadedResource record, so stepping back by
        // the record's size gives the record's address.
        const uintptr_t address = reinterpret_cast< uintptr_t >( pData );
        // Stepping back from an address smaller than a record would wrap around; such a pointer
        // cannot be runtime data and is refused.
        if( address < sizeof( LoadedResource ) )
        {
            return nullptr;
        }
        const void* pRecord = reinterpret_cast< const void* >( address - sizeof( LoadedResource ) );
        // Only addresses found in the address chain count, so a pointer this system did not hand
        // out gives null instead of a made-up record.
        for( LoadedResourceMapNode* pNode = pSystem->ppAddressBuckets[ hashAddress( pRecord ) & pSystem->mapBucketMask ];
             pNode != nullptr; pNode = pNode->pNextByAddress )
        {
            if( pNode->pRecord == pRecord )
            {
                return pNode->pRecord;
            }
        }
        return nullptr;
    }
}
