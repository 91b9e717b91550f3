/*
 * Creates and tears down the resource system. Creation sizes every table from the config and
 * allocates them all up front. Destruction unwinds what is still alive in a fixed order. First it
 * waits for the content loads the system started, because file threads write into package images
 * and section memory. It then drains the command ring and frees live requests. Next it
 * deinitializes every remaining record. Only after that are records, packages, bound images and
 * tables freed. A creation that runs out of memory part way goes through the same destroy path.
 */
#include "resource/sources/global/resource_system.h"

#include "resource/sources/global/resource_system_internal.h"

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
    using namespace resource_internal;

    // Gives the name of a command kind for traces. Any value outside the three known kinds,
    // including 0, gives "Invalid".
    const char* getResourceCommandKindName( uint32_t kind )
    {
        switch( kind )
        {
        case ResourceCommandKind_LoadResource:
            return "LoadResource";
        case ResourceCommandKind_UnloadResource:
            return "UnloadResource";
        case ResourceCommandKind_LoadPackage:
            return "LoadPackage";
        default:
            return "Invalid";
        }
    }

    // Every table comes from pAllocator. If any one is missing, destroy frees those that were
    // obtained and the creation answers ErrorId_OutOfMemory.
    Result< ResourceSystem* > ResourceSystem::create( MemoryAllocator* pAllocator, const ResourceSystemConfig& config )
    {
        ResourceSystem* pSystem = newObject< ResourceSystem >( pAllocator, QUOR_NEW_NAME( ResourceSystem ) );
        if( pSystem == nullptr )
        {
            return Result< ResourceSystem* >::failure( ErrorId_OutOfMemory );
        }
        pSystem->pAllocator = pAllocator;
        // A null record or package-data allocator in the config falls back to the system's own
        // allocator.
        pSystem->pRecordAllocator = config.pRecordAllocator != nullptr ? config.pRecordAllocator : pAllocator;
        pSystem->pPackageDataAllocator = config.pPackageDataAllocator != nullptr ? config.pPackageDataAllocator : pAllocator;
        // The general section allocator is stored as given, so a null one leaves kinds 0 and 2
        // without memory. The budgeted allocator falls back to pAllocator.
        pSystem->sectionMemory = ResourceSectionMemory{
            config.pGeneralSectionAllocator,
            config.pBudgetedSectionAllocator != nullptr ? config.pBudgetedSectionAllocator : pAllocator, 0u,
            config.sectionBudget };
        pSystem->pContentSystem = config.pContentSystem;
        pSystem->lock.create( "ResourceSystem" );

        const uint64_t mapCapacity = config.maxLoadedResources;
        const uint64_t mapBuckets = getBucketCount( mapCapacity );
        // Buckets are chosen with hash & mask, where the mask is the bucket count minus one. This
        // needs the count to be a power of two.
        pSystem->mapBucketMask = mapBuckets - 1u;
        // The node pool holds exactly maxLoadedResources nodes, which caps how many keys the map
        // can hold at once.
        const uint64_t mapNodeBytes = mapCapacity * sizeof( LoadedResourceMapNode );
        pSystem->pMapNodeMemory = allocateTable( pAllocator, mapNodeBytes, "ResourceMap" );
        // Two bucket arrays index the same nodes, one by key and one by record address. This lets
        // an address handed back be looked up without reading through it.
        pSystem->ppKeyBuckets = static_cast< LoadedResourceMapNode** >(
            allocateTable( pAllocator, mapBuckets * sizeof( void* ), "ResourceMap" ) );
        pSystem->ppAddressBuckets = static_cast< LoadedResourceMapNode** >(
            allocateTable( pAllocator, mapBuckets * sizeof( void* ), "ResourceMap" ) );

        const uint64_t typeBuckets = getBucketCount( config.maxResourceTypes );
        pSystem->typeBucketMask = typeBuckets - 1u;
        const uint64_t typeBytes = config.maxResourceTypes * sizeof( ResourceTypeRegistration );
        pSystem->pTypeEntryMemory = allocateTable( pAllocator, typeBytes, "ResourceTypes" );
        pSystem->ppTypeBuckets = static_cast< ResourceTypeRegistration** >(
            allocateTable( pAllocator, typeBuckets * sizeof( void* ), "ResourceTypes" ) );

        // The slot index must fit in 16 bits, both in the location encoding and in the uint16_t
        // index field. So at most 0x10000 slots are made; for example, maxPackages 70000 gives
        // 65536.
        pSystem->slotCount = config.maxPackages < 0x10000u ? config.maxPackages : 0x10000u;
        pSystem->pSlots = static_cast< ResourcePackageSlot* >(
            allocateTable( pAllocator, pSystem->slotCount * sizeof( ResourcePackageSlot ), "ResourceDbPkg" ) );
        pSystem->loadListCapacity = config.maxLoadListEntries;
        pSystem->pLoadList = static_cast< uint32_t* >(
            allocateTable( pAllocator, pSystem->loadListCapacity * sizeof( uint32_t ), "ResourceDbLoadList" ) );
        pSystem->pCollectStack = static_cast< CollectFrame* >(
            allocateTable( pAllocator, pSystem->loadListCapacity * sizeof( CollectFrame ), "ResourceDbLoadList" ) );
        uint64_t collectSlots = 16u;
        // The collect set takes the smallest power of two that is at least 16 and at least twice
        // the load-list capacity. For example, capacity 100 goes 16, 32, 64, 128, 256 and stops at
        // 256, since 128 < 200, giving mask 255.
        while( collectSlots < 2u * pSystem->loadListCapacity )
        {
            collectSlots *= 2u;
        }
        pSystem->collectMask = collectSlots - 1u;
        pSystem->pCollectKeys =
            static_cast< uint64_t* >( allocateTable( pAllocator, collectSlots * sizeof( uint64_t ), "ResourceDbCollect" ) );
        pSystem->pCollectStamps =
            static_cast< uint32_t* >( allocateTable( pAllocator, collectSlots * sizeof( uint32_t ), "ResourceDbCollect" ) );
        // There is one state byte per collect slot, so the byte count equals the slot count.
        pSystem->pCollectStates =
            static_cast< uint8_t* >( allocateTable( pAllocator, collectSlots, "ResourceDbCollect" ) );
        pSystem->pCommands = static_cast< ResourceCommand* >(
            allocateTable( pAllocator, CommandCapacity * sizeof( ResourceCommand ), "ResourceSystemPendCmds" ) );

        // All allocations are checked together, so one failure path frees whatever did succeed.
        if( pSystem->pMapNodeMemory == nullptr || pSystem->ppKeyBuckets == nullptr ||
            pSystem->ppAddressBuckets == nullptr || pSystem->pTypeEntryMemory == nullptr ||
            pSystem->ppTypeBuckets == nullptr || pSystem->pSlots == nullptr || pSystem->pLoadList == nullptr ||
            pSystem->pCollectStack == nullptr || pSystem->pCollectKeys == nullptr ||
            pSystem->pCollectStamps == nullptr || pSystem->pCollectStates == nullptr || pSystem->pCommands == nullptr )
        {
            destroy( pAllocator, pSystem );
            return Result< ResourceSystem* >::failure( ErrorId_OutOfMemory );
        }
        // The pools are laid over their blocks only after every block exists, each pool covering
        // its whole block.
        pSystem->mapNodes.create( MemoryRange{ pSystem->pMapNodeMemory, mapNodeBytes }, sizeof( LoadedResourceMapNode ) );
        pSystem->typeEntries.create( MemoryRange{ pSystem->pTypeEntryMemory, typeBytes },
                                     sizeof( ResourceTypeRegistration ) );
        for( uint64_t index = 0u; index < pSystem->slotCount; ++index )
        {
            // Each slot stores its own index, which becomes bits 0-15 of the locations made from
            // it.
            pSystem->pSlots[ index ].index = uint16_t( index );
        }
        // Stamps start at 1, so a collect slot whose stamp is 0 never counts as current.
        pSystem->collectStamp = 1u;
        return Result< ResourceSystem* >::success( pSystem );
    }

    namespace
    {
        // Loads still in flight write into section memory and package images: they are collected before anything
        // is freed. False when some could not be collected.
        bool collectOutstandingLoads( ResourceSystem* pSystem )
        {
            // Each poll waits without limit. If there is no content system or a poll fails, the
            // remaining count is left as it is and false is answered.
            while( pSystem->contentLoadsOutstanding != 0u )
            {
                ContentLoadResult result;
                if( pSystem->pContentSystem == nullptr ||
                    !ContentSystem::pollLoad( &result, pSystem->pContentSystem, WaitForeverNs ) )
                {
                    return false;
                }
                --pSystem->contentLoadsOutstanding;
                // wholeFile separates the two kinds of load. A section load carries its record in
                // the user value; a package-file load carries its package.
                if( result.wholeFile == 0u )
                {
                    // Only the load's reference: nothing is initialized any more.
                    ResourceSystem::releaseLoadedResource(
                        pSystem, reinterpret_cast< LoadedResource* >( uintptr_t( result.userValue.words[ 0 ] ) ) );
                    continue;
                }
                ResourcePackage* pPackage =
                    reinterpret_cast< ResourcePackage* >( uintptr_t( result.userValue.words[ 0 ] ) );
                pPackage->loading = false;
                // The image buffer of a package load cut short here is freed without being bound.
                // A package removed during its load has no other holder left, so it is deleted
                // here.
                MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, result.pData );
                if( pPackage->removed )
                {
                    MemoryAllocator::deleteObject( pSystem->pAllocator, pPackage );
                }
            }
            return true;
        }

        // What callers and the command ring still hold goes with the system: nobody can give it back afterwards.
        void releaseLiveObjects( ResourceSystem* pSystem )
        {
            if( !collectOutstandingLoads( pSystem ) )
            {
                // Freeing memory that a file thread may still write into is worse than leaking it.
                traceError( "[resource] %llu content load(s) could not be collected; their resources stay allocated\n",
                            pSystem->contentLoadsOutstanding );
                return;
            }
            // Queued releases in ring order, and packages removed while their command waited. Queued requests are
            // freed below with every other live request.
            for( ; pSystem->commandCount != 0u; --pSystem->commandCount )
            {
                const ResourceCommand command = pSystem->pCommands[ pSystem->commandReadIndex ];
                // The ring is read from the read index and wraps at CommandCapacity; for example,
                // index 511 moves to 0.
                pSystem->commandReadIndex = ( pSystem->commandReadIndex + 1u ) % ResourceSystem::CommandCapacity;
                if( command.kind == ResourceCommandKind_UnloadResource )
                {
                    LoadedResource* pRecord = static_cast< LoadedResource* >( command.pObject );
                    // A queued release is carried out only while its address still names a record
                    // in the map. A record already gone is never read.
                    if( ResourceSystem::findRecordByData( pSystem, pRecord->getRuntimeData() ) != nullptr )
                    {
                        ResourceSystem::releaseLoadedResource( pSystem, pRecord );
                    }
                }
                else if( command.kind == ResourceCommandKind_LoadPackage )
                {
                    ResourcePackage* pPackage = static_cast< ResourcePackage* >( command.pObject );
                    // Clearing commandQueued ends the ring's hold on the package. A package
                    // already removed has no other holder and is deleted.
                    pPackage->commandQueued = false;
                    if( pPackage->removed )
                    {
                        MemoryAllocator::deleteObject( pSystem->pAllocator, pPackage );
                    }
                }
            }
            while( pSystem->pFirstLive != nullptr )
            {
                // freeRequest must unlink the head of the live list, or this loop would never end.
                freeRequest( pSystem, pSystem->pFirstLive );
            }
            // The active list pointed into requests that are now freed, so it is emptied.
            pSystem->pFirstActive = nullptr;
            pSystem->pLastActive = nullptr;
            if( pSystem->loadedResourceCount == 0u )
            {
                return;
            }
            // Left are the records whose addresses callers never gave back, and what those depend on. All are
            // deinitialized before any is freed, so no handler meets the freed data of a dependency.
            traceError( "[resource] %llu resource(s) still referenced at shutdown; releasing them\n",
                        pSystem->loadedResourceCount );
            for( uint64_t bucket = 0u; bucket <= pSystem->mapBucketMask; ++bucket )
            {
                for( LoadedResourceMapNode* pNode = pSystem->ppKeyBuckets[ bucket ]; pNode != nullptr;
                     pNode = pNode->pNextByKey )
                {
                    LoadedResource* pRecord = pNode->pRecord;
                    if( pRecord->state == LoadedResourceState_Initialized ||
                        pRecord->state == LoadedResourceState_Ready )
                    {
                        pRecord->pRegistration->pHandler->deinitialize( getRuntime( pRecord ) );
                        // Setting the state to Loaded marks the record as deinitialized, which is
                        // the same state the header gives for a record after deinitialization.
                        pRecord->state = LoadedResourceState_Loaded;
                    }
                }
            }
            for( uint64_t bucket = 0u; bucket <= pSystem->mapBucketMask; ++bucket )
            {
                // Each bucket is re-read from its head, because removeRecordFromMap unlinks the
                // node just used.
                while( pSystem->ppKeyBuckets[ bucket ] != nullptr )
                {
                    LoadedResource* pRecord = pSystem->ppKeyBuckets[ bucket ]->pRecord;
                    removeRecordFromMap( pSystem, pRecord );
                    destroyRecord( pSystem, pRecord );
                }
            }
        }
    }  // namespace

    void ResourceSystem::destroy( MemoryAllocator* pAllocator, ResourceSystem* pSystem )
    {
        if( pSystem == nullptr )
        {
            return;
        }
        // Slots still bound here are only traced with their reference counts. Their images are
        // freed further down in any case.
        if( pSystem->boundSlotCount != 0u )
        {
            traceError( "[resource] Resource Database still has some references left:\n" );
            for( uint64_t index = 0u; index < pSystem->slotCount; ++index )
            {
                const ResourcePackageSlot& slot = pSystem->pSlots[ index ];
                if( slot.pImage != nullptr )
                {
                    traceError( "[resource]   package data #%d: %llu reference(s)\n", int32_t( index ),
                                slot.referenceCount );
                }
            }
        }
        // A system whose creation failed half-way holds nothing alive, so this touches none of its missing tables.
        releaseLiveObjects( pSystem );
        // Packages still listed and images still bound go with the system: nothing can reach them afterwards.
        for( ResourcePackage* pPackage = pSystem->pFirstPackage; pPackage != nullptr; )
        {
            // The next pointer is read before the package is deleted.
            ResourcePackage* pNext = pPackage->pNext;
            MemoryAllocator::deleteObject( pAllocator, pPackage );
            pPackage = pNext;
        }
        // pSlots can be null after a failed creation. Bound images go back to the package-data
        // allocator, the same one that frees an interrupted load's buffer.
        if( pSystem->pSlots != nullptr )
        {
            for( uint64_t index = 0u; index < pSystem->slotCount; ++index )
            {
                MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, pSystem->pSlots[ index ].pImage );
            }
        }
        // Each table returns to pAllocator, which create used for all of them. Any table may be
        // null after a failed creation.
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pCommands );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->ppTypeBuckets );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pTypeEntryMemory );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pSlots );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pLoadList );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pCollectStack );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pCollectKeys );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pCollectStamps );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pCollectStates );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->ppKeyBuckets );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->ppAddressBuckets );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pMapNodeMemory );
        pSystem->lock.destroy();
        // The system object is deleted with the allocator passed in, which must be the one given
        // to create.
        MemoryAllocator::deleteObject( pAllocator, pSystem );
    }
}
