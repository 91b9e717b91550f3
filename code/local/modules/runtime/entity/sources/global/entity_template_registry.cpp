/*
 * Keeps one record per template listed in the registry data, sorted by CRC so that lookups can
 * binary search, and moves each record's resource through a load and release cycle. Entity
 * references and pins put a record into the load queue on its first reference and into the release
 * queue on its last. loadTemplateResources runs once per update with the elapsed time: it polls
 * the resource source for queued loads and releases records that have waited ReleaseDelayMs, when
 * the policy lets them go. Both queues are doubly linked lists threaded through the records.
 * create must run before any other call, and destroy is repeated until it answers true.
 */
#include "entity/sources/global/entity_template_registry.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/sort_by_key.h"

namespace quor
{
    namespace
    {
        // A record counts as loaded only through pResourceData; a pending request or a failed load
        // leaves it null.
        bool isLoaded( const EntityTemplateRecord* pRecord ) { return pRecord->pResourceData != nullptr; }
    }

    void sortTemplateRecords( EntityTemplateRecord* pRecords, uint64_t count )
    {
        // findExact's binary search depends on this ascending CRC order.
        sortByKey( pRecords, count, []( const EntityTemplateRecord& record ) { return record.templateCrc; } );
    }

    // Appends at the tail in constant time. The record's links are overwritten, not unlinked, so
    // it must not already be in a queue; addReference and releaseReference remove it from the
    // other queue first.
    void EntityTemplateRegistry::pushBack( EntityTemplateQueue* pQueue, EntityTemplateRecord* pRecord )
    {
        pRecord->pQueueNext = nullptr;
        pRecord->pQueuePrevious = pQueue->pTail;
        if( pQueue->pTail != nullptr )
        {
            pQueue->pTail->pQueueNext = pRecord;
        }
        else
        {
            // An empty queue (no tail) also takes the record as its head.
            pQueue->pHead = pRecord;
        }
        pQueue->pTail = pRecord;
        ++pQueue->count;
        // Stamping the queue id is what lets remove tell whether this list holds the record.
        pRecord->queue = pQueue->id;
    }

    void EntityTemplateRegistry::remove( EntityTemplateQueue* pQueue, EntityTemplateRecord* pRecord )
    {
        // Removing a record from a queue that does not hold it does nothing, so callers may call
        // remove unconditionally, as addReference does with the release queue.
        if( pRecord->queue != pQueue->id )
        {
            return;
        }
        // A missing neighbour means the record was the head or the tail, so the queue's end
        // pointer moves instead of a link.
        if( pRecord->pQueuePrevious != nullptr )
        {
            pRecord->pQueuePrevious->pQueueNext = pRecord->pQueueNext;
        }
        else
        {
            pQueue->pHead = pRecord->pQueueNext;
        }
        if( pRecord->pQueueNext != nullptr )
        {
            pRecord->pQueueNext->pQueuePrevious = pRecord->pQueuePrevious;
        }
        else
        {
            pQueue->pTail = pRecord->pQueuePrevious;
        }
        // Cleared links and the None id leave the record ready for a later pushBack.
        pRecord->pQueueNext = nullptr;
        pRecord->pQueuePrevious = nullptr;
        pRecord->queue = EntityTemplateQueueId_None;
        --pQueue->count;
    }

    // The whole registry is reset first, so no field from an earlier use survives. With no
    // registry data or an empty template list it succeeds with no records, and destroy then
    // returns at once.
    bool EntityTemplateRegistry::create( MemoryAllocator* pRegistryAllocator,
                                         const EntityTemplateRegistryParameters& parameters,
                                         EntityTemplateResourceSource* pResources )
    {
        *this = EntityTemplateRegistry{};
        pResourceSystem = pResources;
        pAllocator = pRegistryAllocator;
        pReleasePolicy = parameters.pReleasePolicy;
        pRegistryData = parameters.pRegistryData;
        loadQueue.id = EntityTemplateQueueId_Load;
        releaseQueue.id = EntityTemplateQueueId_Release;
        const uint64_t linkCount = pRegistryData != nullptr ? pRegistryData->entityTemplates.count : 0u;
        if( linkCount == 0u )
        {
            return true;
        }
        // One record per link, allocated with 16-byte alignment.
        pRecords = static_cast< EntityTemplateRecord* >( pAllocator->allocate(
            linkCount * sizeof( EntityTemplateRecord ), 16u, 0u, "EntityTemplateRegistry" ) );
        if( pRecords == nullptr )
        {
            traceError( "[entitysystem] Could not allocate the records of %u entity templates\n", linkCount );
            return false;
        }
        recordCount = linkCount;
        // Every record starts unloaded, unreferenced, outside both queues, with no redirect and
        // unpinned (unpinned 1).
        for( uint64_t index = 0u; index < linkCount; ++index )
        {
            const TemplateResourceLink& link = pRegistryData->entityTemplates.pData[ index ];
            pRecords[ index ] = EntityTemplateRecord{};
            pRecords[ index ].templateCrc = link.templateCRC;
            pRecords[ index ].resourceRef = link.resourceRef;
            pRecords[ index ].loadRequest = NoLoadRequest;
            pRecords[ index ].unpinned = 1u;
        }
        // Sorting must come before the pin loop below, which finds records by binary search.
        sortTemplateRecords( pRecords, recordCount );
        // No redirect exists yet, so each CRC finds its own record; the unpinned check makes a CRC
        // listed twice pin only once, and each pin adds one reference, which queues the template
        // for load.
        if( parameters.pinAll )
        {
            for( uint64_t index = 0u; index < linkCount; ++index )
            {
                const uint32_t templateCrc = pRegistryData->entityTemplates.pData[ index ].templateCRC;
                EntityTemplateRecord* pRecord = findTemplate( templateCrc, true );
                if( pRecord != nullptr && pRecord->unpinned != 0u )
                {
                    pRecord->unpinned = 0u;
                    addReference( templateCrc );
                }
            }
        }
        return true;
    }

    // Binary search over records sorted ascending by CRC. Example with CRCs {3, 8, 20}: looking
    // for 8, middle 1 holds it at once; looking for 5, middle 1 holds 8 so high becomes 1, middle
    // 0 holds 3 so low becomes 1, and the loop ends with none.
    EntityTemplateRecord* EntityTemplateRegistry::findExact( uint32_t templateCrc ) const
    {
        uint64_t low = 0u;
        uint64_t high = recordCount;
        while( low < high )
        {
            // low + (high - low) / 2 cannot overflow where low + high could.
            const uint64_t middle = low + ( high - low ) / 2u;
            const uint32_t key = pRecords[ middle ].templateCrc;
            if( key == templateCrc )
            {
                return &pRecords[ middle ];
            }
            if( key < templateCrc )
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

    // Without followRedirects, the record of exactly that CRC. With it, redirects are followed
    // until a record has none; a redirect to a CRC without a record ends the chain with none.
    EntityTemplateRecord* EntityTemplateRegistry::findTemplate( uint32_t templateCrc, bool followRedirects ) const
    {
        EntityTemplateRecord* pRecord = findExact( templateCrc );
        // Redirects are refused when they would loop, so a chain ends within recordCount steps.
        for( uint64_t step = 0u; followRedirects && pRecord != nullptr && pRecord->redirectCrc != 0u; ++step )
        {
            // A chain longer than recordCount steps answers none.
            if( step > recordCount )
            {
                return nullptr;
            }
            pRecord = findExact( pRecord->redirectCrc );
        }
        return pRecord;
    }

    // The scan runs in CRC order, so the record reported is the one with the lowest CRC; failed
    // records nobody references any more are not reported.
    const EntityTemplateRecord* EntityTemplateRegistry::findFailedLoad() const
    {
        for( uint64_t index = 0u; index < recordCount; ++index )
        {
            if( pRecords[ index ].loadFailed != 0u && pRecords[ index ].referenceCount != 0u )
            {
                return &pRecords[ index ];
            }
        }
        return nullptr;
    }

    // Redirects are followed, so a redirected CRC yields the target's template; none while the
    // resolved record is not loaded.
    const EntityTemplate* EntityTemplateRegistry::getTemplateData( uint32_t templateCrc ) const
    {
        const EntityTemplateRecord* pRecord = findTemplate( templateCrc, true );
        return pRecord != nullptr && pRecord->pResourceData != nullptr ? pRecord->pResourceData->pTemplate : nullptr;
    }

    // The index is a position among the sorted records, not in the registry data's list, and no
    // redirect is followed.
    const EntityTemplate* EntityTemplateRegistry::getTemplateDataByIndex( uint64_t recordIndex ) const
    {
        if( recordIndex >= recordCount || pRecords[ recordIndex ].pResourceData == nullptr )
        {
            return nullptr;
        }
        return pRecords[ recordIndex ].pResourceData->pTemplate;
    }

    const char* EntityTemplateRegistry::getTemplateName( uint32_t templateCrc ) const
    {
        const EntityTemplate* pTemplate = getTemplateData( templateCrc );
        if( pTemplate == nullptr )
        {
            return "Invalid template CRC.\n";
        }
        // A loaded template without a debug name gives the empty string, so callers always have
        // text to print.
        return pTemplate->pDbgName != nullptr ? pTemplate->pDbgName : "";
    }

    bool EntityTemplateRegistry::setTemplateRedirect( uint32_t templateCrc, uint32_t redirectCrc )
    {
        // The source is looked up exactly, so a CRC that already redirects can be pointed
        // elsewhere. A redirect CRC of 0 walks nowhere (when no record has CRC 0) and stores 0,
        // which means no redirect.
        EntityTemplateRecord* pRecord = findExact( templateCrc );
        if( pRecord == nullptr || templateCrc == redirectCrc )
        {
            return false;
        }
        // Walking from the target must not come back to this record.
        const EntityTemplateRecord* pTarget = findExact( redirectCrc );
        // Example: with A redirected to B, asking to redirect B to A walks from A, moves to B
        // through A's redirect, meets the record being changed and refuses.
        for( uint64_t step = 0u; pTarget != nullptr && step <= recordCount; ++step )
        {
            if( pTarget == pRecord )
            {
                traceError( "[entitysystem] Redirect of template 0x%08x to 0x%08x would form a loop\n", templateCrc,
                            redirectCrc );
                return false;
            }
            pTarget = pTarget->redirectCrc != 0u ? findExact( pTarget->redirectCrc ) : nullptr;
        }
        pRecord->redirectCrc = redirectCrc;
        return true;
    }

    // The reference lands on the record the CRC resolves to through redirects; an unknown CRC is
    // ignored. Only the step from 0 to 1 reference changes queues.
    void EntityTemplateRegistry::addReference( uint32_t templateCrc )
    {
        EntityTemplateRecord* pRecord = findTemplate( templateCrc, true );
        if( pRecord == nullptr )
        {
            return;
        }
        ++pRecord->referenceCount;
        if( pRecord->referenceCount == 1u )
        {
            // Leaving the release queue cancels a pending release; the timer restarts when the
            // record goes back there.
            remove( &releaseQueue, pRecord );
            // A loaded record needs no load, and one already in the load queue keeps its place;
            // clearing loadFailed gives a failed template a fresh try.
            if( !isLoaded( pRecord ) && pRecord->queue != EntityTemplateQueueId_Load )
            {
                pRecord->loadFailed = 0u;
                pushBack( &loadQueue, pRecord );
            }
        }
    }

    void EntityTemplateRegistry::releaseReference( uint32_t templateCrc )
    {
        // References are counted on the resolved record, as addReference counted them.
        EntityTemplateRecord* pRecord = findTemplate( templateCrc, true );
        // A release without a reference is a caller's error; the count never goes below 0.
        if( pRecord == nullptr || pRecord->referenceCount == 0u )
        {
            return;
        }
        --pRecord->referenceCount;
        if( pRecord->referenceCount == 0u )
        {
            // The timer restarts at 0 so that the ReleaseDelayMs wait counts from this last
            // release.
            pRecord->releaseTimer = 0u;
            // A load still queued is dropped; an unloaded record holds nothing and is not put in
            // the release queue.
            remove( &loadQueue, pRecord );
            if( isLoaded( pRecord ) )
            {
                pushBack( &releaseQueue, pRecord );
            }
        }
    }

    void EntityTemplateRegistry::setTemplateState( uint32_t templateCrc, uint32_t unpinnedState )
    {
        // The state is stored on the resolved record. A change to 0 adds one reference and any
        // other change releases one, so repeating the same state adds or releases nothing.
        EntityTemplateRecord* pRecord = findTemplate( templateCrc, true );
        if( pRecord == nullptr )
        {
            return;
        }
        const uint32_t old = pRecord->unpinned;
        pRecord->unpinned = unpinnedState;
        if( old == unpinnedState )
        {
            return;
        }
        if( unpinnedState == 0u )
        {
            addReference( templateCrc );
        }
        else
        {
            releaseReference( templateCrc );
        }
    }

    void EntityTemplateRegistry::unpinAll()
    {
        // The releases go through each CRC and so follow redirects, as setTemplateState's pins
        // did; the second pass then marks every record unpinned, whether or not it was pinned.
        for( uint64_t index = 0u; index < recordCount; ++index )
        {
            if( pRecords[ index ].unpinned == 0u )
            {
                releaseReference( pRecords[ index ].templateCrc );
            }
        }
        for( uint64_t index = 0u; index < recordCount; ++index )
        {
            pRecords[ index ].unpinned = 1u;
        }
    }

    void EntityTemplateRegistry::loadTemplateResources( uint64_t elapsedNs )
    {
        // Elapsed time becomes milliseconds clamped to [MinUpdateMs, MaxUpdateMs]: 3,700,000 ns
        // counts as 3 ms, two seconds count as 250 ms and half a millisecond counts as 1 ms, so
        // one long stall ages the release timers by at most 250 ms.
        uint64_t ms = elapsedNs / 1000000u;
        ms = ms < MinUpdateMs ? MinUpdateMs : ( ms > MaxUpdateMs ? MaxUpdateMs : ms );

        uint32_t timedOut = 0u;
        EntityTemplateRecord* pRecord = loadQueue.pHead;
        // The load pass stops after MaxTimedOutPollsPerUpdate time-outs, from requests or polls,
        // leaving the rest for the next update; records that time out keep their place, so the
        // head of the queue is polled first each time.
        while( pRecord != nullptr && timedOut < MaxTimedOutPollsPerUpdate )
        {
            // The next pointer is taken first because remove below unlinks the current record.
            EntityTemplateRecord* pNext = pRecord->pQueueNext;
            // A record without a request starts one; a refused request leaves it queued with no
            // request, so the next update asks again.
            if( pRecord->loadRequest == NoLoadRequest )
            {
                uint64_t request = NoLoadRequest;
                const ErrorId error = pResourceSystem->requestLoad( pRecord->resourceRef, &request );
                if( error != ErrorId_Ok )
                {
                    traceError( "Could not start load resource 0x%08x! error='%s'\n", pRecord->resourceRef.resourceId,
                                getErrorText( error ) );
                    timedOut += error == ErrorId_TimeOut ? 1u : 0u;
                    pRecord = pNext;
                    continue;
                }
                pRecord->loadRequest = request;
            }
            const EntityTemplateResource* pData = nullptr;
            const ErrorId error = pResourceSystem->pollLoad( pRecord->loadRequest, &pData );
            // Still running: the request stays on the record and is polled again at the next
            // update.
            if( error == ErrorId_TimeOut )
            {
                ++timedOut;
                pRecord = pNext;
                continue;
            }
            // Any other answer finishes the request, so the handle is forgotten before the result
            // is examined.
            pRecord->loadRequest = NoLoadRequest;
            pRecord->cancelSent = 0u;
            if( error != ErrorId_Ok )
            {
                // Asked again at every update, a load that cannot succeed would hold its waiters and fill the trace
                // for ever: it is given up once, with the template named.
                traceError( "Could not load resource 0x%08x ! error='%s'\n", pRecord->resourceRef.resourceId,
                            getErrorText( error ) );
                traceError( "[entitysystem] Entity template 0x%08x could not be loaded from resource %hc:%y\n",
                            pRecord->templateCrc, pRecord->resourceRef.resourceId, pRecord->resourceRef.resourceType );
                pRecord->loadFailed = 1u;
            }
            else
            {
                // Loaded data stays with the record until the release pass gives it back.
                pRecord->pResourceData = pData;
            }
            // Success and failure both leave the load queue; a failed record stays out until its
            // count next rises from 0 to 1.
            remove( &loadQueue, pRecord );
            pRecord = pNext;
        }

        pRecord = releaseQueue.pHead;
        while( pRecord != nullptr )
        {
            EntityTemplateRecord* pNext = pRecord->pQueueNext;
            // Example: at 16 ms per update a record reaches ReleaseDelayMs after 625 updates; at
            // the 250 ms cap it needs 40.
            pRecord->releaseTimer += ms;
            // The && order asks the policy only once the delay has passed, and releases only when
            // the policy agrees. Without a policy nothing is released; a refusal or a release to
            // retry leaves the record queued, so it is tried again at each update.
            if( pRecord->releaseTimer >= ReleaseDelayMs && pReleasePolicy != nullptr &&
                pReleasePolicy->mayRelease( pRecord->pResourceData ) && releaseResources( pRecord ) )
            {
                remove( &releaseQueue, pRecord );
            }
            pRecord = pNext;
        }
    }

    // Gives a record's resource back in two stages, each of which may need more calls: an
    // outstanding request is cancelled once and polled until it ends, then loaded data is
    // released. false means call again later; true means the record holds nothing any more.
    bool EntityTemplateRegistry::releaseResources( EntityTemplateRecord* pRecord )
    {
        if( pRecord->loadRequest != NoLoadRequest )
        {
            if( pRecord->cancelSent == 0u )
            {
                pResourceSystem->cancelLoad( pRecord->loadRequest );
                pRecord->cancelSent = 1u;
            }
            const EntityTemplateResource* pData = nullptr;
            const ErrorId error = pResourceSystem->pollLoad( pRecord->loadRequest, &pData );
            if( error == ErrorId_TimeOut )
            {
                // The cancel is still in flight; cancelSent keeps it from being sent again on the
                // retry.
                return false;
            }
            pRecord->loadRequest = NoLoadRequest;
            pRecord->cancelSent = 0u;
            // A load that finished before the cancel took effect still has data to give back.
            if( error == ErrorId_Ok && pData != nullptr && pRecord->pResourceData == nullptr )
            {
                pRecord->pResourceData = pData;
            }
        }
        if( pRecord->pResourceData != nullptr )
        {
            // A refused release keeps pResourceData, so the next attempt tries again.
            if( pResourceSystem->releaseResource( pRecord->pResourceData ) != ErrorId_Ok )
            {
                return false;
            }
            pRecord->pResourceData = nullptr;
        }
        return true;
    }

    bool EntityTemplateRegistry::releaseAllResources()
    {
        bool all = true;
        for( uint64_t index = 0u; index < recordCount; ++index )
        {
            // The call comes before && all so it is never skipped: every record is tried even
            // after one fails.
            all = releaseResources( &pRecords[ index ] ) && all;
        }
        return all;
    }

    bool EntityTemplateRegistry::destroy()
    {
        if( recordCount == 0u )
        {
            return true;
        }
        // A nonzero recordCount means create stored registry data. A second call finds the pins
        // already cleared and releases nothing twice.
        for( uint64_t index = 0u; index < pRegistryData->entityTemplates.count; ++index )
        {
            const uint32_t templateCrc = pRegistryData->entityTemplates.pData[ index ].templateCRC;
            EntityTemplateRecord* pRecord = findTemplate( templateCrc, true );
            if( pRecord != nullptr && pRecord->unpinned == 0u )
            {
                pRecord->unpinned = 1u;
                releaseReference( templateCrc );
            }
        }
        // Resources are released whatever references remain; on failure the records and queues are
        // kept so that a later call can resume.
        if( !releaseAllResources() )
        {
            return false;
        }
        // The queues are emptied because they thread through the records about to be freed.
        loadQueue = EntityTemplateQueue{ EntityTemplateQueueId_Load, nullptr, nullptr, 0u };
        releaseQueue = EntityTemplateQueue{ EntityTemplateQueueId_Release, nullptr, nullptr, 0u };
        pAllocator->free( pRecords, 0u );
        pRecords = nullptr;
        recordCount = 0u;
        return true;
    }

    // The same request and poll steps as the load pass, for a caller that keeps its own handle in
    // *pRequest, which starts as NoLoadRequest.
    ErrorId loadSingleTemplateResource( const EntityTemplateResource** ppData, uint64_t* pRequest,
                                        const ResourceReference& reference,
                                        EntityTemplateResourceSource* pResources )
    {
        if( *pRequest == EntityTemplateRegistry::NoLoadRequest )
        {
            const ErrorId error = pResources->requestLoad( reference, pRequest );
            if( error != ErrorId_Ok )
            {
                traceError( "Could not start load resource 0x%08x! error='%s'\n", reference.resourceId,
                            getErrorText( error ) );
                return error;
            }
        }
        const ErrorId error = pResources->pollLoad( *pRequest, ppData );
        // The handle is kept across time-outs, so the next call polls the same request.
        if( error == ErrorId_TimeOut )
        {
            return error;
        }
        *pRequest = EntityTemplateRegistry::NoLoadRequest;
        if( error != ErrorId_Ok )
        {
            traceError( "Could not load resource 0x%08x ! error='%s'\n", reference.resourceId, getErrorText( error ) );
        }
        return error;
    }
}
