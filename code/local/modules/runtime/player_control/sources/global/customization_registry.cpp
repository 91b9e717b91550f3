/*
 * Keeps, for each customization kind, an array of entries built from the registry data's resource
 * links, and reference-counts the resource behind each entry, loading and unloading it through a
 * CustomizationResourceLoader. When an entry's count goes from 0 to 1 it joins the load queue, and
 * when its last reference is released it joins the unload list. update then drives both lists: it
 * polls a bounded number of loads per call, backs off after failures, and unloads entries only
 * once they have waited out the unload delay. Every kind except effect packages is sorted by CRC
 * so lookups can binary-search. create runs first; releaseAll is repeated until it answers true,
 * and destroy frees the arrays without giving anything back to the loader.
 */
#include "player_control/sources/global/customization_registry.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cmath>
#include <utility>

namespace quor
{
    namespace
    {
        // Indexed by kind: the allocation name of each kind's entry array, also used in the
        // out-of-memory trace.
        constexpr const char* const s_arrayNames[ CustomizationKindCount ] = {
            "CustomizationColorRegistry", "CustomizationTextureRegistry", "CustomizationModelRegistry",
            "EffectPackageRegistry", "CharacterClassesRegistry" };
        // Indexed by kind: the line traced when findEntryIndex finds no entry for a CRC; the kind
        // is also the rate-limit key.
        constexpr const char* const s_notFoundLines[ CustomizationKindCount ] = {
            "COULD NOT FIND COLOR IN REGISTRY\n", "COULD NOT FIND TEXTURE IN REGISTRY\n",
            "COULD NOT FIND MODEL IN REGISTRY\n", "COULD NOT FIND EFFECT IN REGISTRY\n",
            "COULD NOT FIND CLASS IN REGISTRY\n" };
        // Runs of at most this many entries are left for the final insertion sort in sortByCrc.
        constexpr uint32_t InsertionSortRun = 16u;

        // Maps a kind to its link array in the registry data; any kind not matched, including the
        // class kind, falls to characterClasses.
        const ds::DynamicArray< CustomizationElementResourceLink >* getLinks( const CharacterCustomizationRegistryData* pData,
                                                                              uint32_t kind )
        {
            switch( kind )
            {
            case CharacterCustomizationKind_Color:
                return &pData->customizationColors;
            case CharacterCustomizationKind_Texture:
                return &pData->customizationTextures;
            case CharacterCustomizationKind_Model:
                return &pData->customizationModels;
            case CharacterCustomizationKind_EffectPackage:
                return &pData->effectPackages;
            default:
                return &pData->characterClasses;
            }
        }

        // Quicksort around the middle element down to runs of 16, then one insertion sort over the whole.
        void quickSortByCrc( CustomizationRegistryEntry* pEntries, int64_t first, int64_t last )
        {
            // Example: a 40-entry range is partitioned, and each side is split again while it is
            // longer than 16; a 10-entry range is left untouched here.
            while( last - first + 1 > int64_t( InsertionSortRun ) )
            {
                // The pivot is a value present in the range, so both scans below stop at it at the
                // latest and never run past first or last.
                const uint32_t pivot = pEntries[ first + ( last - first ) / 2 ].customizationElementCRC;
                int64_t low = first;
                int64_t high = last;
                // Hoare partition: afterwards every entry in [first, high] is at most the pivot,
                // every entry in [low, last] is at least the pivot, and high < low.
                while( low <= high )
                {
                    while( pEntries[ low ].customizationElementCRC < pivot )
                    {
                        ++low;
                    }
                    while( pEntries[ high ].customizationElementCRC > pivot )
                    {
                        --high;
                    }
                    if( low <= high )
                    {
                        // Entries equal to the pivot are swapped too, which keeps the two sides
                        // balanced when many CRCs repeat.
                        std::swap( pEntries[ low ], pEntries[ high ] );
                        ++low;
                        --high;
                    }
                }
                // The smaller side recursively, the larger in the loop: the depth stays logarithmic.
                if( high - first < last - low )
                {
                    quickSortByCrc( pEntries, first, high );
                    first = low;
                }
                else
                {
                    quickSortByCrc( pEntries, low, last );
                    last = high;
                }
            }
        }

        // Sorts entries ascending by customizationElementCRC; fewer than two entries need nothing.
        void sortByCrc( CustomizationRegistryEntry* pEntries, uint64_t count )
        {
            if( count < 2u )
            {
                return;
            }
            quickSortByCrc( pEntries, 0, int64_t( count ) - 1 );
            // The insertion sort finishes the runs quickSortByCrc left behind. After partitioning,
            // each entry only moves within its own short run, so this pass stays cheap; for 16
            // entries or fewer it does the whole sort.
            for( uint64_t index = 1u; index < count; ++index )
            {
                const CustomizationRegistryEntry entry = pEntries[ index ];
                uint64_t position = index;
                // Strict > leaves entries with equal CRCs in their current order.
                while( position > 0u && pEntries[ position - 1u ].customizationElementCRC > entry.customizationElementCRC )
                {
                    pEntries[ position ] = pEntries[ position - 1u ];
                    --position;
                }
                pEntries[ position ] = entry;
            }
        }

        // Effect packages stay in link order: findByCrc searches them linearly, and create never
        // preloads them.
        bool isSortedKind( uint32_t kind ) { return kind != CharacterCustomizationKind_EffectPackage; }

        // A loaded element is its generic resource holder, whose first member points at the record.
        const void* getRecord( const CustomizationRegistryEntry* pEntry )
        {
            // A null entry, or an entry with no loaded resource, yields null.
            const void* pHolder = pEntry != nullptr ? pEntry->resources[ pEntry->kind ] : nullptr;
            return pHolder != nullptr ? *static_cast< const void* const* >( pHolder ) : nullptr;
        }
    }  // namespace

    // Every entry starts with released set to 1, meaning the registry holds no reference of its
    // own. Preloading clears the flag and acquires the entry, which only queues the load; the
    // loading itself happens in update.
    bool PlayerCustomizationRegistry::create( MemoryAllocator* pNewAllocator,
                                              const CustomizationRegistryParameters& parameters,
                                              CustomizationResourceLoader* pNewLoader )
    {
        pAllocator = pNewAllocator;
        pLoader = pNewLoader;
        pData = parameters.pData;
        loadQueue = EntryList{};
        unloadList = EntryList{};
        for( uint32_t kind = 0u; kind < CustomizationKindCount; ++kind )
        {
            entries[ kind ] = nullptr;
            counts[ kind ] = 0u;
        }
        // With no data the registry is simply empty and create succeeds; data without an allocator
        // makes it fail.
        if( pData == nullptr || pAllocator == nullptr )
        {
            return pData == nullptr;
        }
        for( uint32_t kind = 0u; kind < CustomizationKindCount; ++kind )
        {
            const ds::DynamicArray< CustomizationElementResourceLink >* pLinks = getLinks( pData, kind );
            // A link array with no storage counts as empty, so its kind keeps a null array and a
            // zero count.
            const uint64_t count = pLinks->pData != nullptr ? pLinks->count : 0u;
            if( count == 0u )
            {
                continue;
            }
            CustomizationRegistryEntry* pEntries = static_cast< CustomizationRegistryEntry* >(
                pAllocator->allocate( count * sizeof( CustomizationRegistryEntry ), 16u, 0u, s_arrayNames[ kind ] ) );
            if( pEntries == nullptr )
            {
                // destroy frees the kinds allocated so far and leaves every kind empty.
                traceError( "[customization] No memory for the %s\n", s_arrayNames[ kind ] );
                destroy();
                return false;
            }
            for( uint64_t index = 0u; index < count; ++index )
            {
                const CustomizationElementResourceLink& link = pLinks->pData[ index ];
                pEntries[ index ] = CustomizationRegistryEntry{};
                pEntries[ index ].customizationElementCRC = link.customizationElementCRC;
                pEntries[ index ].oldSaveGameCRC = link.oldSaveGameCRC;
                pEntries[ index ].released = 1u;
                pEntries[ index ].kind = uint8_t( kind );
                pEntries[ index ].resourceRef = link.resourceRef;
            }
            if( isSortedKind( kind ) )
            {
                sortByCrc( pEntries, count );
            }
            entries[ kind ] = pEntries;
            counts[ kind ] = count;
        }
        for( uint32_t kind = 0u; kind < CustomizationKindCount; ++kind )
        {
            // Colours preload with preloadColors or preloadAll; other kinds preload only with
            // preloadAll, and effect packages never do.
            const bool preload = kind == CharacterCustomizationKind_Color
                                     ? parameters.preloadColors || parameters.preloadAll
                                     : parameters.preloadAll && kind != CharacterCustomizationKind_EffectPackage;
            for( uint64_t index = 0u; preload && index < counts[ kind ]; ++index )
            {
                CustomizationRegistryEntry* pEntry = &entries[ kind ][ index ];
                // The released flag guards the registry's own reference so it is taken at most
                // once per entry; setReleased and releaseAll toggle the same flag.
                if( pEntry->released == 1u )
                {
                    pEntry->released = 0u;
                    acquireEntry( pEntry );
                }
            }
        }
        return true;
    }

    // Frees the entry arrays and empties both lists. It calls nothing on the loader, so loaded
    // resources are given back only by unloading them before this call.
    void PlayerCustomizationRegistry::destroy()
    {
        for( uint32_t kind = 0u; kind < CustomizationKindCount; ++kind )
        {
            if( pAllocator != nullptr )
            {
                MemoryAllocator::freeIfSet( pAllocator, entries[ kind ] );
            }
            entries[ kind ] = nullptr;
            counts[ kind ] = 0u;
        }
        loadQueue = EntryList{};
        unloadList = EntryList{};
    }

    // Searches linearly by CRC and answers the entry's index in its kind's array, which is sorted
    // for all kinds but effect packages. A miss or an out-of-range kind answers 0, the same index
    // as the first entry.
    uint32_t PlayerCustomizationRegistry::findEntryIndex( uint32_t crc, uint32_t kind )
    {
        if( kind >= CustomizationKindCount )
        {
            return 0u;
        }
        // Textures, models and effect packages also match the CRC stored by older save games;
        // colours and classes match only their current CRC.
        const bool oldCrcCounts = kind == CharacterCustomizationKind_Texture || kind == CharacterCustomizationKind_Model ||
                                  kind == CharacterCustomizationKind_EffectPackage;
        for( uint64_t index = 0u; index < counts[ kind ]; ++index )
        {
            const CustomizationRegistryEntry& entry = entries[ kind ][ index ];
            if( entry.customizationElementCRC == crc || ( oldCrcCounts && entry.oldSaveGameCRC == crc ) )
            {
                return uint32_t( index );
            }
        }
        // Save games bring the CRCs: a damaged or foreign one must not flood the trace.
        traceRateLimited( &warnings, nowNs, TraceLevel_Error, uint64_t( kind ), s_notFoundLines[ kind ] );
        return 0u;
    }

    // Answers 0 for an index or kind out of range.
    uint32_t PlayerCustomizationRegistry::getEntryCrc( uint32_t index, uint32_t kind )
    {
        const CustomizationRegistryEntry* pEntry = getEntry( kind, index );
        return pEntry != nullptr ? pEntry->customizationElementCRC : 0u;
    }

    // Answers the CRC of the loaded colour nearest the given components, measured as summed
    // absolute difference. Example: query (0.5, 0.5, 0.5) against colour (0.2, 0.6, 0.5) gives 0.3
    // + 0.1 + 0 = 0.4.
    uint32_t PlayerCustomizationRegistry::findNearestColor( float red, float green, float blue )
    {
        // A colour still on its first load is not known yet; one that failed may never come and must not hold
        // the answer back.
        for( const CustomizationRegistryEntry* pQueued = loadQueue.pHead; pQueued != nullptr; pQueued = pQueued->pNext )
        {
            // Any colour still queued with no failure so far makes the answer 0, rather than a
            // pick from an incomplete set.
            if( pQueued->kind == CharacterCustomizationKind_Color && pQueued->failedLoads == 0u )
            {
                return 0u;
            }
        }
        const CustomizationRegistryEntry* pBest = nullptr;
        // Only a colour whose summed difference is under 3 can win. Strict < keeps the lowest
        // index on ties, which is the lowest CRC because colours are sorted.
        float bestDistance = 3.0f;
        for( uint64_t index = 0u; index < counts[ CharacterCustomizationKind_Color ]; ++index )
        {
            const CustomizationRegistryEntry& entry = entries[ CharacterCustomizationKind_Color ][ index ];
            const CustomizationColor* pColor = static_cast< const CustomizationColor* >( getRecord( &entry ) );
            if( pColor == nullptr )
            {
                continue;
            }
            const float distance =
                std::fabs( pColor->red - red ) + std::fabs( pColor->green - green ) + std::fabs( pColor->blue - blue );
            if( distance < bestDistance )
            {
                bestDistance = distance;
                pBest = &entry;
            }
        }
        if( pBest != nullptr )
        {
            return pBest->customizationElementCRC;
        }
        // When no loaded colour qualifies, the answer falls back to the first colour's CRC, or 0
        // when there are no colours.
        return getEntryCrc( 0u, CharacterCustomizationKind_Color );
    }

    // Returns the entry with this CRC, or null; unlike findEntryIndex, old save-game CRCs are not
    // matched here.
    CustomizationRegistryEntry* PlayerCustomizationRegistry::findByCrc( uint32_t kind, uint32_t crc )
    {
        if( kind >= CustomizationKindCount || counts[ kind ] == 0u )
        {
            return nullptr;
        }
        CustomizationRegistryEntry* pEntries = entries[ kind ];
        if( !isSortedKind( kind ) )
        {
            for( uint64_t index = 0u; index < counts[ kind ]; ++index )
            {
                if( pEntries[ index ].customizationElementCRC == crc )
                {
                    return &pEntries[ index ];
                }
            }
            return nullptr;
        }
        // Lower-bound binary search over [low, high), ending on the first entry whose CRC is not
        // below crc. Example: CRCs 3, 7, 7, 9 and crc 7: middle 2 sets high to 2, middle 1 sets
        // high to 1, middle 0 sets low to 1, so the first 7, at index 1, is returned.
        uint64_t low = 0u;
        uint64_t high = counts[ kind ];
        while( low < high )
        {
            const uint64_t middle = low + ( high - low ) / 2u;
            if( pEntries[ middle ].customizationElementCRC < crc )
            {
                low = middle + 1u;
            }
            else
            {
                high = middle;
            }
        }
        // low equals the count when every CRC is smaller, and then nothing matches.
        return low < counts[ kind ] && pEntries[ low ].customizationElementCRC == crc ? &pEntries[ low ] : nullptr;
    }

    // Appends at the tail and tags the entry with the list it is now on. The entry must not
    // already be on a list, because its links are overwritten.
    void PlayerCustomizationRegistry::appendTo( EntryList* pList, CustomizationRegistryEntry* pEntry, uint8_t list )
    {
        pEntry->pPrevious = pList->pTail;
        pEntry->pNext = nullptr;
        if( pList->pTail != nullptr )
        {
            pList->pTail->pNext = pEntry;
        }
        else
        {
            pList->pHead = pEntry;
        }
        pList->pTail = pEntry;
        ++pList->count;
        pEntry->list = list;
    }

    void PlayerCustomizationRegistry::removeFrom( CustomizationRegistryEntry* pEntry )
    {
        // The tag, not a search, tells which list holds the entry, and an entry on no list is left
        // alone, so removing it twice is harmless. Each neighbour is then linked past the entry,
        // or the list's head or tail when there is no neighbour.
        EntryList* pList = pEntry->list == CustomizationRegistryEntry::List_LoadQueue ? &loadQueue
                           : pEntry->list == CustomizationRegistryEntry::List_Unload  ? &unloadList
                                                                                      : nullptr;
        if( pList == nullptr )
        {
            return;
        }
        ( pEntry->pPrevious != nullptr ? pEntry->pPrevious->pNext : pList->pHead ) = pEntry->pNext;
        ( pEntry->pNext != nullptr ? pEntry->pNext->pPrevious : pList->pTail ) = pEntry->pPrevious;
        pEntry->pPrevious = nullptr;
        pEntry->pNext = nullptr;
        pEntry->list = CustomizationRegistryEntry::List_None;
        --pList->count;
    }

    // Only the first reference (0 to 1) acts. An entry still on the unload list keeps its resource
    // and just leaves that list; an entry with no resource and on no list is queued for update to
    // load.
    void PlayerCustomizationRegistry::acquireEntry( CustomizationRegistryEntry* pEntry )
    {
        if( pEntry->referenceCount++ != 0u )
        {
            return;
        }
        if( pEntry->list == CustomizationRegistryEntry::List_Unload )
        {
            removeFrom( pEntry );
        }
        // An entry taken off the unload list with its load still in flight is queued again, and
        // visitQueued then polls that same request instead of starting a new one.
        if( pEntry->resources[ pEntry->kind ] == nullptr && pEntry->list == CustomizationRegistryEntry::List_None )
        {
            appendTo( &loadQueue, pEntry, CustomizationRegistryEntry::List_LoadQueue );
        }
    }

    // Only the last reference (1 to 0) acts; the unload timer restarts so the entry waits the full
    // delay on the unload list.
    void PlayerCustomizationRegistry::releaseEntry( CustomizationRegistryEntry* pEntry )
    {
        // A release without a reference is a caller's fault; the count never wraps.
        if( pEntry->referenceCount == 0u || --pEntry->referenceCount != 0u )
        {
            return;
        }
        pEntry->unloadTimerMs = 0u;
        // Leaving the load queue stops update from visiting the entry; a load already in flight is
        // then cancelled from the unload list.
        if( pEntry->list == CustomizationRegistryEntry::List_LoadQueue )
        {
            removeFrom( pEntry );
        }
        // Models too: every kind that holds a resource waits out the delay (release all unloads them anyway).
        if( ( pEntry->resources[ pEntry->kind ] != nullptr || pEntry->pRequest != nullptr ) &&
            pEntry->list == CustomizationRegistryEntry::List_None )
        {
            appendTo( &unloadList, pEntry, CustomizationRegistryEntry::List_Unload );
        }
    }

    // An unknown CRC is ignored here, as it is in release and setReleased.
    void PlayerCustomizationRegistry::acquire( uint32_t kind, uint32_t crc )
    {
        CustomizationRegistryEntry* pEntry = findByCrc( kind, crc );
        if( pEntry != nullptr )
        {
            acquireEntry( pEntry );
        }
    }

    void PlayerCustomizationRegistry::release( uint32_t kind, uint32_t crc )
    {
        CustomizationRegistryEntry* pEntry = findByCrc( kind, crc );
        if( pEntry != nullptr )
        {
            releaseEntry( pEntry );
        }
    }

    // Sets or clears the registry's own reference on the entry. Asking for the state it already
    // has does nothing, so repeated calls never stack references.
    void PlayerCustomizationRegistry::setReleased( uint32_t kind, uint32_t crc, bool released )
    {
        CustomizationRegistryEntry* pEntry = findByCrc( kind, crc );
        if( pEntry == nullptr || ( pEntry->released != 0u ) == released )
        {
            return;
        }
        pEntry->released = released ? 1u : 0u;
        if( released )
        {
            releaseEntry( pEntry );
        }
        else
        {
            acquireEntry( pEntry );
        }
    }

    // Waits CustomizationFirstRetryMs doubled once per earlier failure, with at most six
    // doublings, and never longer than CustomizationLastRetryMs. Example: after 3 failures the
    // wait is 8 times the first; from 6 failures on it stays at 64 times the first, or at the cap.
    void PlayerCustomizationRegistry::scheduleRetry( CustomizationRegistryEntry* pEntry )
    {
        const uint32_t doublings = pEntry->failedLoads < 6u ? pEntry->failedLoads : 6u;
        const uint64_t waitMs = CustomizationFirstRetryMs << doublings;
        pEntry->retryAtNs = nowNs + ( waitMs < CustomizationLastRetryMs ? waitMs : CustomizationLastRetryMs ) * 1000000u;
        // The failure count saturates instead of wrapping back to 0, which findNearestColor would
        // read as a first load.
        if( pEntry->failedLoads != 0xFFFFFFFFu )
        {
            ++pEntry->failedLoads;
        }
    }

    // Advances one queued entry's load by one step: it starts a request when none is open, then
    // polls it once. It answers true only when the resource arrived, which tells update to take
    // the entry off the queue; pending and failed loads stay queued.
    bool PlayerCustomizationRegistry::visitQueued( CustomizationRegistryEntry* pEntry )
    {
        const char* pError = "";
        if( pEntry->pRequest == nullptr )
        {
            // A new request starts with no cancel sent for it.
            pEntry->cancelIssued = 0u;
            pEntry->pRequest = pLoader != nullptr ? pLoader->startLoad( pEntry->resourceRef, &pError ) : nullptr;
            if( pEntry->pRequest == nullptr )
            {
                // A resource that stays missing must neither flood the trace nor cost every update.
                traceRateLimited( &warnings, nowNs, TraceLevel_Error, pEntry->resourceRef.resourceId,
                                  "Could not start load resource 0x%08x! error='%s'\n", pEntry->resourceRef.resourceId,
                                  pError != nullptr ? pError : "" );
                scheduleRetry( pEntry );
                return false;
            }
        }
        const void* pResource = nullptr;
        // pLoader cannot be null here, because a request only ever comes from it.
        switch( pLoader->pollLoad( pEntry->pRequest, &pResource, &pError ) )
        {
        case CustomizationResourceLoader::Poll_Pending:
            return false;
        case CustomizationResourceLoader::Poll_Failed:
            // Asked again on a later update, once its wait is over.
            pEntry->pRequest = nullptr;
            traceRateLimited( &warnings, nowNs, TraceLevel_Error, pEntry->resourceRef.resourceId,
                              "Could not load resource 0x%08x ! error='%s'\n", pEntry->resourceRef.resourceId,
                              pError != nullptr ? pError : "" );
            scheduleRetry( pEntry );
            return false;
        // The loaded resource is kept, and the failure count and retry time are reset, so a later
        // failure starts again from the first wait.
        default:
            pEntry->pRequest = nullptr;
            pEntry->resources[ pEntry->kind ] = pResource;
            pEntry->failedLoads = 0u;
            pEntry->retryAtNs = 0u;
            return true;
        }
    }

    // Undoes an entry's load step by step and answers true once the entry holds neither a request
    // nor a resource. False means call again later, as update and releaseAll do.
    bool PlayerCustomizationRegistry::unloadEntry( CustomizationRegistryEntry* pEntry )
    {
        if( pEntry->pRequest != nullptr )
        {
            // The cancel is sent once per request; later calls only poll for the request to end.
            if( pEntry->cancelIssued == 0u && pLoader != nullptr )
            {
                pLoader->cancelLoad( pEntry->pRequest );
                pEntry->cancelIssued = 1u;
            }
            const void* pResource = nullptr;
            const char* pError = "";
            const CustomizationResourceLoader::Poll poll =
                pLoader != nullptr ? pLoader->pollLoad( pEntry->pRequest, &pResource, &pError )
                                   : CustomizationResourceLoader::Poll_Failed;
            if( poll == CustomizationResourceLoader::Poll_Pending )
            {
                return false;
            }
            pEntry->pRequest = nullptr;
            pEntry->cancelIssued = 0u;
            // Finished before the cancel took: the resource is ours to give back.
            if( poll == CustomizationResourceLoader::Poll_Loaded && pResource != nullptr )
            {
                pEntry->resources[ pEntry->kind ] = pResource;
            }
        }
        const void* pResource = pEntry->resources[ pEntry->kind ];
        if( pResource != nullptr )
        {
            // A resource the loader refuses to release stays on the entry so the next call tries
            // again; with no loader the pointer is simply dropped.
            if( pLoader != nullptr && !pLoader->releaseResource( pResource ) )
            {
                return false;
            }
            pEntry->resources[ pEntry->kind ] = nullptr;
        }
        return true;
    }

    // Advances the registry clock by elapsedNs, then makes a bounded pass over the load queue and
    // ages every entry on the unload list.
    void PlayerCustomizationRegistry::update( uint64_t elapsedNs )
    {
        nowNs += elapsedNs;
        uint64_t stepMs = elapsedNs / 1000000u;
        // The step is clamped to 1..CustomizationMaxStepMs, so even an update shorter than a
        // millisecond ages the unload timers, and a long stall adds at most the maximum step.
        // Example: 16,666,667 ns gives a 16 ms step.
        stepMs = stepMs < 1u ? 1u : stepMs > CustomizationMaxStepMs ? CustomizationMaxStepMs : stepMs;

        uint32_t visits = 0u;
        CustomizationRegistryEntry* pEntry = loadQueue.pHead;
        while( pEntry != nullptr && visits < CustomizationLoadVisitsPerUpdate )
        {
            // The next entry is read first because removeFrom clears the current entry's links.
            CustomizationRegistryEntry* pNext = pEntry->pNext;
            // An entry waiting out a failure is passed over without using up a visit.
            if( pEntry->pRequest == nullptr && nowNs < pEntry->retryAtNs )
            {
                pEntry = pNext;
                continue;
            }
            // At most CustomizationLoadVisitsPerUpdate loads are started or polled per update; the
            // rest wait, in queue order, for later calls.
            ++visits;
            if( visitQueued( pEntry ) )
            {
                removeFrom( pEntry );
            }
            pEntry = pNext;
        }

        pEntry = unloadList.pHead;
        while( pEntry != nullptr )
        {
            CustomizationRegistryEntry* pNext = pEntry->pNext;
            // Timers restart at 0 on each release, so an entry that is acquired and released again
            // waits out the whole delay anew.
            pEntry->unloadTimerMs += stepMs;
            // An unload still in progress keeps the entry listed, and it is tried again on the
            // next update.
            if( pEntry->unloadTimerMs >= CustomizationUnloadDelayMs && unloadEntry( pEntry ) )
            {
                removeFrom( pEntry );
            }
            pEntry = pNext;
        }
    }

    // Drops the registry's own reference on every entry, then tries to unload every entry at once
    // without waiting for the delay. It answers true only when nothing is still loading or held;
    // call it again until it does.
    bool PlayerCustomizationRegistry::releaseAll()
    {
        for( uint32_t kind = 0u; kind < CustomizationKindCount; ++kind )
        {
            for( uint64_t index = 0u; index < counts[ kind ]; ++index )
            {
                CustomizationRegistryEntry* pEntry = &entries[ kind ][ index ];
                if( pEntry->released != 1u )
                {
                    pEntry->released = 1u;
                    releaseEntry( pEntry );
                }
            }
        }
        bool finished = true;
        for( uint32_t kind = 0u; kind < CustomizationKindCount; ++kind )
        {
            for( uint64_t index = 0u; index < counts[ kind ]; ++index )
            {
                CustomizationRegistryEntry* pEntry = &entries[ kind ][ index ];
                // After a successful unload the entry leaves whichever list it is on, so neither
                // update nor a later call visits it again.
                if( unloadEntry( pEntry ) )
                {
                    removeFrom( pEntry );
                }
                else
                {
                    finished = false;
                }
            }
        }
        return finished;
    }

    // The index is into the kind's array, which is sorted by CRC for all kinds but effect
    // packages; null when the kind or index is out of range.
    const CustomizationRegistryEntry* PlayerCustomizationRegistry::getEntry( uint32_t kind, uint32_t index ) const
    {
        return kind < CustomizationKindCount && index < counts[ kind ] ? &entries[ kind ][ index ] : nullptr;
    }

    // Null for an unknown CRC or for a colour not loaded yet.
    const CustomizationColor* PlayerCustomizationRegistry::getColor( uint32_t crc )
    {
        const CustomizationRegistryEntry* pEntry = findByCrc( CharacterCustomizationKind_Color, crc );
        return static_cast< const CustomizationColor* >( getRecord( pEntry ) );
    }

    // Looks up by array index, which is CRC order; null when out of range or not loaded.
    const CustomizationColor* PlayerCustomizationRegistry::getColorByIndex( uint32_t index ) const
    {
        const CustomizationRegistryEntry* pEntry = getEntry( CharacterCustomizationKind_Color, index );
        return static_cast< const CustomizationColor* >( getRecord( pEntry ) );
    }

    const CharacterClass* PlayerCustomizationRegistry::getClass( uint32_t crc )
    {
        const CustomizationRegistryEntry* pEntry = findByCrc( CharacterCustomizationKind_Class, crc );
        return static_cast< const CharacterClass* >( getRecord( pEntry ) );
    }

    const CharacterClass* PlayerCustomizationRegistry::getClassByIndex( uint32_t index ) const
    {
        const CustomizationRegistryEntry* pEntry = getEntry( CharacterCustomizationKind_Class, index );
        return static_cast< const CharacterClass* >( getRecord( pEntry ) );
    }

    // Returns the model's record untyped; null when out of range or not loaded.
    const void* PlayerCustomizationRegistry::getModelByIndex( uint32_t index ) const
    {
        const CustomizationRegistryEntry* pEntry = getEntry( CharacterCustomizationKind_Model, index );
        return getRecord( pEntry );
    }

    const void* PlayerCustomizationRegistry::getTextureByIndex( uint32_t index ) const
    {
        const CustomizationRegistryEntry* pEntry = getEntry( CharacterCustomizationKind_Texture, index );
        return getRecord( pEntry );
    }

    const void* PlayerCustomizationRegistry::getEffectPackageByIndex( uint32_t index ) const
    {
        const CustomizationRegistryEntry* pEntry = getEntry( CharacterCustomizationKind_EffectPackage, index );
        return getRecord( pEntry );
    }
}  // namespace quor
