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
    namespace
    {
        // No package slot has this index: the name of a key in no package is empty.
        constexpr uint32_t InvalidResourceLocation = 0xFFFFFFFFu;

        // The largest section alignment taken from a package; beyond it the entry is damaged.
        constexpr uint32_t MaxSectionAlignmentShift = 24u;

        uint64_t getBucketCount( uint64_t capacity )
        {
            uint64_t count = 8u;
            while( count < ( capacity + 3u ) / 4u )
            {
                count *= 2u;
            }
            return count;
        }

        uint64_t hashAddress( const void* pAddress )
        {
            uint64_t value = uint64_t( reinterpret_cast< uintptr_t >( pAddress ) );
            value ^= value >> 33u;
            value *= 0xff51afd7ed558ccdull;
            value ^= value >> 33u;
            return value;
        }

        uint64_t hashKey( uint64_t key )
        {
            key ^= key >> 33u;
            key *= 0xc4ceb9fe1a85ec53ull;
            key ^= key >> 33u;
            return key;
        }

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
        [[noreturn]] void endProcessOnBadState( const char* pWhat, uint32_t value )
        {
            endProcess( "[resource] Invalid %s %u, ending the process\n", pWhat, value );
        }

        uint64_t getRemainingNs( uint64_t startNs, uint64_t timeoutNs )
        {
            if( timeoutNs == WaitForeverNs )
            {
                return WaitForeverNs;
            }
            const uint64_t elapsed = getTimeNs() - startNs;
            return elapsed >= timeoutNs ? 0u : timeoutNs - elapsed;
        }

        void* allocateTable( MemoryAllocator* pAllocator, uint64_t size, const char* pName )
        {
            void* pMemory = pAllocator->allocate( size == 0u ? 8u : size, 16u, 0u, pName );
            if( pMemory != nullptr )
            {
                memset( pMemory, 0, size == 0u ? 8u : size );
            }
            return pMemory;
        }

        ContentUserValue makeUserValue( const void* pObject, uint64_t index )
        {
            return ContentUserValue{ { uint64_t( reinterpret_cast< uintptr_t >( pObject ) ), index } };
        }

        void unlinkActive( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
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

        void appendActive( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
        {
            pRequest->pNext = nullptr;
            pRequest->pPrevious = pSystem->pLastActive;
            ( pSystem->pLastActive != nullptr ? pSystem->pLastActive->pNext : pSystem->pFirstActive ) = pRequest;
            pSystem->pLastActive = pRequest;
        }

        // Ends a request with an error: it leaves the active list and becomes state 4.
        void failRequest( ResourceSystem* pSystem, ResourceLoadRequest* pRequest, ErrorId error )
        {
            if( pRequest->error == ErrorId_Ok )
            {
                pRequest->error = uint8_t( error );
            }
            unlinkActive( pSystem, pRequest );
            pRequest->state = ResourceLoadRequestState_Failed;
        }

        void linkLive( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
        {
            pRequest->pPreviousLive = nullptr;
            pRequest->pNextLive = pSystem->pFirstLive;
            if( pSystem->pFirstLive != nullptr )
            {
                pSystem->pFirstLive->pPreviousLive = pRequest;
            }
            pSystem->pFirstLive = pRequest;
        }

        void freeRequest( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
        {
            ( pRequest->pPreviousLive != nullptr ? pRequest->pPreviousLive->pNextLive : pSystem->pFirstLive ) =
                pRequest->pNextLive;
            if( pRequest->pNextLive != nullptr )
            {
                pRequest->pNextLive->pPreviousLive = pRequest->pPreviousLive;
            }
            for( uint64_t index = 0u; index < pRequest->count; ++index )
            {
                ResourceSystem::releaseLoadedResource( pSystem, pRequest->ppResources[ index ] );
            }
            MemoryAllocator::freeIfSet( pSystem->pRecordAllocator, pRequest->ppResources );
            pSystem->pRecordAllocator->free( pRequest, 0u );
        }

        bool queueCommand( ResourceSystem* pSystem, uint32_t kind, void* pObject )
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

        void unlinkPackage( ResourceSystem* pSystem, ResourcePackage* pPackage )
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

        void releaseSlot( ResourceSystem* pSystem, ResourcePackageSlot* pSlot )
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

        ResourceRuntimeData getRuntime( LoadedResource* pRecord )
        {
            return ResourceRuntimeData{ pRecord->getRuntimeData(), pRecord->pRegistration->runtimeSize };
        }

        const ResourceSectionEntry* getSectionEntry( ResourceSystem* pSystem, const LoadedResource* pRecord,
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

        ResourceNameText getNameText( const ResourceSystem* pSystem, uint32_t location )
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

        uint32_t getSectionCount( const ResourcePackageEntry& entry )
        {
            return entry.sectionCount < MaxResourceSectionCount ? entry.sectionCount : MaxResourceSectionCount;
        }

        void freeRecordSections( ResourceSystem* pSystem, LoadedResource* pRecord )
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
        void insertNode( ResourceSystem* pSystem, LoadedResourceMapNode* pNode )
        {
            LoadedResourceMapNode** ppKeyBucket = &pSystem->ppKeyBuckets[ pNode->key.resourceId & pSystem->mapBucketMask ];
            pNode->pNextByKey = *ppKeyBucket;
            *ppKeyBucket = pNode;
            LoadedResourceMapNode** ppAddressBucket =
                &pSystem->ppAddressBuckets[ hashAddress( pNode->pRecord ) & pSystem->mapBucketMask ];
            pNode->pNextByAddress = *ppAddressBucket;
            *ppAddressBucket = pNode;
            ++pSystem->loadedResourceCount;
        }

        void removeRecordFromMap( ResourceSystem* pSystem, LoadedResource* pRecord )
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
            pSystem->mapNodes.free( pNode );
            --pSystem->loadedResourceCount;
        }

        void destroyRecord( ResourceSystem* pSystem, LoadedResource* pRecord )
        {
            --pRecord->pRegistration->liveRecords;
            freeRecordSections( pSystem, pRecord );
            releaseSlot( pSystem, &pSystem->pSlots[ getResourceLocationSlot( pRecord->location ) ] );
            pSystem->pRecordAllocator->free( pRecord, 0u );
        }

        // Collect set.
        void clearCollectSet( ResourceSystem* pSystem )
        {
            if( ++pSystem->collectStamp == 0u )
            {
                memset( pSystem->pCollectStamps, 0, ( pSystem->collectMask + 1u ) * sizeof( uint32_t ) );
                pSystem->collectStamp = 1u;
            }
            pSystem->loadListLength = 0u;
        }

        // The key's slot: found (state != 0) or the free slot where it goes.
        uint64_t findCollectSlot( ResourceSystem* pSystem, uint64_t key, bool* pFound )
        {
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

        void* resolveDependency( void* pContext, uint32_t dependencyIndex );

        struct FixupContext
        {
            ResourceSystem* pSystem;
            const ResourceReference* pDependencies;
        };

        void* resolveDependency( void* pContext, uint32_t dependencyIndex )
        {
            const FixupContext* pFixup = static_cast< const FixupContext* >( pContext );
            LoadedResource* pDependency =
                ResourceSystem::findRecord( pFixup->pSystem, pFixup->pDependencies[ dependencyIndex ] );
            return pDependency != nullptr ? pDependency->getRuntimeData() : nullptr;
        }
    }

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

    Result< ResourceSystem* > ResourceSystem::create( MemoryAllocator* pAllocator, const ResourceSystemConfig& config )
    {
        ResourceSystem* pSystem = newObject< ResourceSystem >( pAllocator, QUOR_NEW_NAME( ResourceSystem ) );
        if( pSystem == nullptr )
        {
            return Result< ResourceSystem* >::failure( ErrorId_OutOfMemory );
        }
        pSystem->pAllocator = pAllocator;
        pSystem->pRecordAllocator = config.pRecordAllocator != nullptr ? config.pRecordAllocator : pAllocator;
        pSystem->pPackageDataAllocator = config.pPackageDataAllocator != nullptr ? config.pPackageDataAllocator : pAllocator;
        pSystem->sectionMemory = ResourceSectionMemory{
            config.pGeneralSectionAllocator,
            config.pBudgetedSectionAllocator != nullptr ? config.pBudgetedSectionAllocator : pAllocator, 0u,
            config.sectionBudget };
        pSystem->pContentSystem = config.pContentSystem;
        pSystem->lock.create( "ResourceSystem" );

        const uint64_t mapCapacity = config.maxLoadedResources;
        const uint64_t mapBuckets = getBucketCount( mapCapacity );
        pSystem->mapBucketMask = mapBuckets - 1u;
        const uint64_t mapNodeBytes = mapCapacity * sizeof( LoadedResourceMapNode );
        pSystem->pMapNodeMemory = allocateTable( pAllocator, mapNodeBytes, "ResourceMap" );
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

        pSystem->slotCount = config.maxPackages < 0x10000u ? config.maxPackages : 0x10000u;
        pSystem->pSlots = static_cast< ResourcePackageSlot* >(
            allocateTable( pAllocator, pSystem->slotCount * sizeof( ResourcePackageSlot ), "ResourceDbPkg" ) );
        pSystem->loadListCapacity = config.maxLoadListEntries;
        pSystem->pLoadList = static_cast< uint32_t* >(
            allocateTable( pAllocator, pSystem->loadListCapacity * sizeof( uint32_t ), "ResourceDbLoadList" ) );
        pSystem->pCollectStack = static_cast< CollectFrame* >(
            allocateTable( pAllocator, pSystem->loadListCapacity * sizeof( CollectFrame ), "ResourceDbLoadList" ) );
        uint64_t collectSlots = 16u;
        while( collectSlots < 2u * pSystem->loadListCapacity )
        {
            collectSlots *= 2u;
        }
        pSystem->collectMask = collectSlots - 1u;
        pSystem->pCollectKeys =
            static_cast< uint64_t* >( allocateTable( pAllocator, collectSlots * sizeof( uint64_t ), "ResourceDbCollect" ) );
        pSystem->pCollectStamps =
            static_cast< uint32_t* >( allocateTable( pAllocator, collectSlots * sizeof( uint32_t ), "ResourceDbCollect" ) );
        pSystem->pCollectStates =
            static_cast< uint8_t* >( allocateTable( pAllocator, collectSlots, "ResourceDbCollect" ) );
        pSystem->pCommands = static_cast< ResourceCommand* >(
            allocateTable( pAllocator, CommandCapacity * sizeof( ResourceCommand ), "ResourceSystemPendCmds" ) );

        if( pSystem->pMapNodeMemory == nullptr || pSystem->ppKeyBuckets == nullptr ||
            pSystem->ppAddressBuckets == nullptr || pSystem->pTypeEntryMemory == nullptr ||
            pSystem->ppTypeBuckets == nullptr || pSystem->pSlots == nullptr || pSystem->pLoadList == nullptr ||
            pSystem->pCollectStack == nullptr || pSystem->pCollectKeys == nullptr ||
            pSystem->pCollectStamps == nullptr || pSystem->pCollectStates == nullptr || pSystem->pCommands == nullptr )
        {
            destroy( pAllocator, pSystem );
            return Result< ResourceSystem* >::failure( ErrorId_OutOfMemory );
        }
        pSystem->mapNodes.create( MemoryRange{ pSystem->pMapNodeMemory, mapNodeBytes }, sizeof( LoadedResourceMapNode ) );
        pSystem->typeEntries.create( MemoryRange{ pSystem->pTypeEntryMemory, typeBytes },
                                     sizeof( ResourceTypeRegistration ) );
        for( uint64_t index = 0u; index < pSystem->slotCount; ++index )
        {
            pSystem->pSlots[ index ].index = uint16_t( index );
        }
        pSystem->collectStamp = 1u;
        return Result< ResourceSystem* >::success( pSystem );
    }

    namespace
    {
        // Loads still in flight write into section memory and package images: they are collected before anything
        // is freed. False when some could not be collected.
        bool collectOutstandingLoads( ResourceSystem* pSystem )
        {
            while( pSystem->contentLoadsOutstanding != 0u )
            {
                ContentLoadResult result;
                if( pSystem->pContentSystem == nullptr ||
                    !ContentSystem::pollLoad( &result, pSystem->pContentSystem, WaitForeverNs ) )
                {
                    return false;
                }
                --pSystem->contentLoadsOutstanding;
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
                pSystem->commandReadIndex = ( pSystem->commandReadIndex + 1u ) % ResourceSystem::CommandCapacity;
                if( command.kind == ResourceCommandKind_UnloadResource )
                {
                    LoadedResource* pRecord = static_cast< LoadedResource* >( command.pObject );
                    if( ResourceSystem::findRecordByData( pSystem, pRecord->getRuntimeData() ) != nullptr )
                    {
                        ResourceSystem::releaseLoadedResource( pSystem, pRecord );
                    }
                }
                else if( command.kind == ResourceCommandKind_LoadPackage )
                {
                    ResourcePackage* pPackage = static_cast< ResourcePackage* >( command.pObject );
                    pPackage->commandQueued = false;
                    if( pPackage->removed )
                    {
                        MemoryAllocator::deleteObject( pSystem->pAllocator, pPackage );
                    }
                }
            }
            while( pSystem->pFirstLive != nullptr )
            {
                freeRequest( pSystem, pSystem->pFirstLive );
            }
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
                        pRecord->state = LoadedResourceState_Loaded;
                    }
                }
            }
            for( uint64_t bucket = 0u; bucket <= pSystem->mapBucketMask; ++bucket )
            {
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
            ResourcePackage* pNext = pPackage->pNext;
            MemoryAllocator::deleteObject( pAllocator, pPackage );
            pPackage = pNext;
        }
        if( pSystem->pSlots != nullptr )
        {
            for( uint64_t index = 0u; index < pSystem->slotCount; ++index )
            {
                MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, pSystem->pSlots[ index ].pImage );
            }
        }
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
        MemoryAllocator::deleteObject( pAllocator, pSystem );
    }

    // Type registry.

    ResourceTypeRegistration* ResourceSystem::findRegistration( ResourceSystem* pSystem, uint32_t typeCode )
    {
        for( ResourceTypeRegistration* pEntry = pSystem->ppTypeBuckets[ mixHash32( typeCode ) & pSystem->typeBucketMask ];
             pEntry != nullptr; pEntry = pEntry->pNextInBucket )
        {
            if( pEntry->typeCode == typeCode )
            {
                return pEntry;
            }
        }
        return nullptr;
    }

    ErrorId ResourceSystem::registerResourceType( ResourceSystem* pSystem, ResourceTypeHandler* pHandler,
                                                  uint32_t typeCode, uint32_t contentFormat, uint64_t runtimeSize,
                                                  uint8_t flags )
    {
        LockScope scope( &pSystem->lock );
        ResourceTypeRegistration* pEntry = findRegistration( pSystem, typeCode );
        if( pEntry != nullptr )
        {
            if( pEntry->liveRecords != 0u )
            {
                traceError( "[resource] Could not register resource type %y because it's already registered!\n",
                            typeCode );
                return ErrorId_AlreadyExists;
            }
        }
        else
        {
            pEntry = static_cast< ResourceTypeRegistration* >( pSystem->typeEntries.allocate() );
            if( pEntry == nullptr )
            {
                traceError( "[resource] Could not register resource type %y because we don't have enough space left!\n",
                            typeCode );
                return ErrorId_OutOfMemory;
            }
            ResourceTypeRegistration** ppBucket =
                &pSystem->ppTypeBuckets[ mixHash32( typeCode ) & pSystem->typeBucketMask ];
            pEntry->pNextInBucket = *ppBucket;
            *ppBucket = pEntry;
        }
        pEntry->typeCode = typeCode;
        pEntry->pHandler = pHandler;
        pEntry->contentFormat = contentFormat;
        pEntry->runtimeSize = runtimeSize;
        pEntry->liveRecords = 0u;
        pEntry->flags = flags;
        return ErrorId_Ok;
    }

    ErrorId ResourceSystem::registerGenericResourceType( ResourceSystem* pSystem, uint32_t typeCode,
                                                         uint32_t contentFormat, uint8_t flags )
    {
        return registerResourceType( pSystem, &pSystem->genericHandler, typeCode, contentFormat, 8u, flags );
    }

    ErrorId ResourceSystem::unregisterResourceType( ResourceSystem* pSystem, uint32_t typeCode )
    {
        LockScope scope( &pSystem->lock );
        for( ResourceTypeRegistration** ppLink = &pSystem->ppTypeBuckets[ mixHash32( typeCode ) & pSystem->typeBucketMask ];
             *ppLink != nullptr; ppLink = &( *ppLink )->pNextInBucket )
        {
            ResourceTypeRegistration* pEntry = *ppLink;
            if( pEntry->typeCode != typeCode )
            {
                continue;
            }
            if( pEntry->liveRecords != 0u )
            {
                traceError( "[resource] Cant unregister resource type %y because there are still %d resource(s) using "
                            "the factory!\n",
                            typeCode, int32_t( pEntry->liveRecords ) );
                return ErrorId_InvalidState;
            }
            *ppLink = pEntry->pNextInBucket;
            pSystem->typeEntries.free( pEntry );
            return ErrorId_Ok;
        }
        return ErrorId_KeyNotFound;
    }

    // Packages.

    Result< ResourcePackage* > ResourceSystem::addPackage( ResourceSystem* pSystem, const char* pFileName )
    {
        LockScope scope( &pSystem->lock );
        const char* pName = pFileName != nullptr ? pFileName : "";
        if( pSystem->commandCount == CommandCapacity )
        {
            traceError( "[resource] Resource command queue is full! try to add the command again at a later timer\n" );
            return Result< ResourcePackage* >::failure( ErrorId_OutOfMemory );
        }
        for( ResourcePackage* pPackage = pSystem->pFirstPackage; pPackage != nullptr; pPackage = pPackage->pNext )
        {
            if( isStringEqual( pPackage->fileName, pName ) )
            {
                traceError( "[resource] Package '%s' was already added before..\n", pName );
                return Result< ResourcePackage* >::failure( ErrorId_AlreadyExists );
            }
        }
        ResourcePackage* pPackage = pSystem->boundSlotCount < pSystem->slotCount
                                        ? newObject< ResourcePackage >( pSystem->pAllocator, QUOR_NEW_NAME( ResourcePackage ) )
                                        : nullptr;
        if( pPackage == nullptr )
        {
            traceError( "[resource] Failed to allocate resource package '%s'! error=%s\n", pName,
                        getErrorText( ErrorId_OutOfMemory ) );
            return Result< ResourcePackage* >::failure( ErrorId_OutOfMemory );
        }
        *pPackage = ResourcePackage{};
        copyString( pPackage->fileName, sizeof( pPackage->fileName ), pName );
        pPackage->pNext = pSystem->pFirstPackage;
        pSystem->pFirstPackage = pPackage;
        pPackage->commandQueued = true;
        queueCommand( pSystem, ResourceCommandKind_LoadPackage, pPackage );
        processCommands( pSystem );
        return Result< ResourcePackage* >::success( pPackage );
    }

    ErrorId ResourceSystem::removePackage( ResourceSystem* pSystem, ResourcePackage* pPackage )
    {
        if( pPackage == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        LockScope scope( &pSystem->lock );
        removePackageLocked( pSystem, pPackage );
        return ErrorId_Ok;
    }

    void ResourceSystem::removePackageLocked( ResourceSystem* pSystem, ResourcePackage* pPackage )
    {
        unlinkPackage( pSystem, pPackage );
        if( pPackage->pSlot != nullptr )
        {
            pPackage->pSlot->pOwner = nullptr;
            releaseSlot( pSystem, pPackage->pSlot );
            pPackage->pSlot = nullptr;
        }
        if( pPackage->commandQueued || pPackage->loading )
        {
            // The ring or the content system still names it: it goes when that command or load comes back.
            pPackage->removed = true;
            return;
        }
        MemoryAllocator::deleteObject( pSystem->pAllocator, pPackage );
    }

    ErrorId ResourceSystem::waitForPackageLoads( ResourceSystem* pSystem, ResourcePackage* pPackage,
                                                 uint64_t timeoutNs )
    {
        if( pPackage == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        const uint64_t startNs = getTimeNs();
        for( ;; )
        {
            {
                LockScope scope( &pSystem->lock );
                if( pPackage->error != ErrorId_Ok )
                {
                    const ErrorId error = pPackage->error;
                    removePackageLocked( pSystem, pPackage );
                    return error;
                }
                if( pPackage->pSlot != nullptr )
                {
                    return ErrorId_Ok;
                }
                processFinishedLoads( pSystem, getRemainingNs( startNs, timeoutNs ) );
                // A package held back by the unload cool-down would otherwise never start inside a long wait.
                if( timeoutNs != 0u && pSystem->cooldown != 0u )
                {
                    --pSystem->cooldown;
                }
            }
            if( getRemainingNs( startNs, timeoutNs ) == 0u )
            {
                return ErrorId_TimeOut;
            }
        }
    }

    ErrorId ResourceSystem::bindPackage( ResourceSystem* pSystem, ResourcePackage* pPackage, void* pImage,
                                         uint64_t imageSize )
    {
        if( pSystem->boundSlotCount >= pSystem->slotCount )
        {
            return ErrorId_OutOfMemory;
        }
        ResourcePackageSlot* pSlot = nullptr;
        for( uint64_t index = 0u; index < pSystem->slotCount; ++index )
        {
            if( pSystem->pSlots[ index ].pImage == nullptr )
            {
                pSlot = &pSystem->pSlots[ index ];
                break;
            }
        }
        if( pSlot == nullptr )
        {
            traceError( "[resource] No free package data slot found!\n" );
            return ErrorId_OutOfMemory;
        }
        ResourcePackageView view;
        const ErrorId bound = bindResourcePackage( &view, pImage, imageSize, pPackage->fileName );
        if( bound != ErrorId_Ok )
        {
            return bound;
        }
        pSlot->pImage = pImage;
        pSlot->imageSize = imageSize;
        pSlot->view = view;
        pSlot->referenceCount = 1u;
        pSlot->pOwner = pPackage;
        ++pSystem->boundSlotCount;
        pPackage->pSlot = pSlot;
        return ErrorId_Ok;
    }

    Result< uint32_t > ResourceSystem::findResourceInPackages( ResourceSystem* pSystem, ResourceReference key )
    {
        for( ResourcePackage* pPackage = pSystem->pFirstPackage; pPackage != nullptr; pPackage = pPackage->pNext )
        {
            if( pPackage->pSlot == nullptr )
            {
                continue;
            }
            const uint32_t entry = findResourcePackageEntry( pPackage->pSlot->view, key );
            if( entry != InvalidResourceEntryIndex )
            {
                return Result< uint32_t >::success( makeResourceLocation( pPackage->pSlot->index, entry ) );
            }
        }
        return Result< uint32_t >::failure( ErrorId_NotFound );
    }

    const ResourcePackageEntry* ResourceSystem::getEntry( ResourceSystem* pSystem, uint32_t location )
    {
        const uint32_t slotIndex = getResourceLocationSlot( location );
        if( slotIndex >= pSystem->slotCount )
        {
            return nullptr;
        }
        const ResourcePackageSlot& slot = pSystem->pSlots[ slotIndex ];
        const uint32_t entryIndex = getResourceLocationEntry( location );
        if( slot.pImage == nullptr || entryIndex >= slot.view.pHeader->resourceCount )
        {
            return nullptr;
        }
        return &slot.view.pEntries[ entryIndex ];
    }

    // Commands.

    void ResourceSystem::processCommands( ResourceSystem* pSystem )
    {
        while( pSystem->commandCount != 0u )
        {
            const ResourceCommand command = pSystem->pCommands[ pSystem->commandReadIndex ];
            switch( command.kind )
            {
            case ResourceCommandKind_LoadResource:
            {
                ResourceLoadRequest* pRequest = static_cast< ResourceLoadRequest* >( command.pObject );
                // A request canceled while queued is never started; its record goes here when its wait has
                // already answered it.
                if( pRequest->state == ResourceLoadRequestState_Failed )
                {
                    pRequest->commandQueued = false;
                    if( pRequest->collected )
                    {
                        freeRequest( pSystem, pRequest );
                    }
                    break;
                }
                if( pSystem->phase > ResourceSystemPhase_LoadingResources || pSystem->cooldown != 0u )
                {
                    return;
                }
                pRequest->commandQueued = false;
                const ErrorId error = startLoadRequest( pSystem, pRequest );
                if( error != ErrorId_Ok )
                {
                    failRequest( pSystem, pRequest, error );
                }
                else
                {
                    pSystem->phase = ResourceSystemPhase_LoadingResources;
                }
                break;
            }
            case ResourceCommandKind_UnloadResource:
            {
                if( pSystem->phase != ResourceSystemPhase_Idle )
                {
                    return;
                }
                LoadedResource* pRecord = static_cast< LoadedResource* >( command.pObject );
                // Two releases of one reference would name a record that the first one destroyed.
                if( findRecordByData( pSystem, pRecord->getRuntimeData() ) != nullptr )
                {
                    releaseLoadedResource( pSystem, pRecord );
                }
                else
                {
                    traceError( "[resource] Could not find resource for resource data %p!\n", pRecord->getRuntimeData() );
                }
                pSystem->cooldown = UnloadCooldown;
                break;
            }
            case ResourceCommandKind_LoadPackage:
            {
                ResourcePackage* pPackage = static_cast< ResourcePackage* >( command.pObject );
                if( pPackage->removed )
                {
                    MemoryAllocator::deleteObject( pSystem->pAllocator, pPackage );
                    break;
                }
                if( pSystem->phase != ResourceSystemPhase_Idle || pSystem->cooldown != 0u )
                {
                    return;
                }
                pPackage->commandQueued = false;
                const Result< ContentLoadRecord* > started =
                    pSystem->pContentSystem != nullptr
                        ? ContentSystem::loadByPath( pSystem->pContentSystem, pSystem->pPackageDataAllocator,
                                                     pPackage->fileName, makeUserValue( pPackage, 0u ) )
                        : Result< ContentLoadRecord* >::failure( ErrorId_InvalidState );
                if( !started.isOk() )
                {
                    traceError( "[resource] Failed to start loading of package file '%s'! error=%s\n",
                                pPackage->fileName, getErrorText( started.error ) );
                    pPackage->error = started.error;
                }
                else
                {
                    ++pSystem->contentLoadsOutstanding;
                    pPackage->loading = true;
                    traceInfo( "[resource] Started to load package file '%s'\n", pPackage->fileName );
                    pSystem->phase = ResourceSystemPhase_LoadingPackage;
                }
                break;
            }
            default:
                endProcessOnBadState( "resource command", command.kind );
            }
            pSystem->commandReadIndex = ( pSystem->commandReadIndex + 1u ) % CommandCapacity;
            --pSystem->commandCount;
        }
    }

    void ResourceSystem::processFinishedLoads( ResourceSystem* pSystem, uint64_t timeoutNs )
    {
        processCommands( pSystem );
        startSectionLoads( pSystem );
        bool firstPoll = true;
        while( pSystem->contentLoadsOutstanding != 0u )
        {
            ContentLoadResult result;
            if( !ContentSystem::pollLoad( &result, pSystem->pContentSystem, firstPoll ? timeoutNs : 0u ) )
            {
                break;
            }
            firstPoll = false;
            --pSystem->contentLoadsOutstanding;
            if( result.wholeFile == 0u )
            {
                onSectionLoaded( pSystem, result );
                continue;
            }
            ResourcePackage* pPackage = reinterpret_cast< ResourcePackage* >( uintptr_t( result.userValue.words[ 0 ] ) );
            pPackage->loading = false;
            if( pPackage->removed )
            {
                MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, result.pData );
                MemoryAllocator::deleteObject( pSystem->pAllocator, pPackage );
            }
            else if( pPackage->pSlot != nullptr )
            {
                traceError( "No resource package reloads supported!!\n" );
                MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, result.pData );
            }
            else if( result.error != ErrorId_Ok )
            {
                pPackage->error = result.error;
                MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, result.pData );
            }
            else
            {
                const ErrorId bound = bindPackage( pSystem, pPackage, result.pData, result.size );
                if( bound != ErrorId_Ok )
                {
                    MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, result.pData );
                    pPackage->error = bound;
                }
            }
            pSystem->phase = ResourceSystemPhase_Idle;
        }
        if( pSystem->phase == ResourceSystemPhase_LoadingResources )
        {
            for( ResourceLoadRequest* pRequest = pSystem->pFirstActive; pRequest != nullptr; )
            {
                ResourceLoadRequest* pNext = pRequest->pNext;
                postInitializeResource( pSystem, pRequest );
                pRequest = pNext;
            }
            if( pSystem->pFirstActive == nullptr )
            {
                pSystem->phase = ResourceSystemPhase_Idle;
            }
        }
    }

    // Requests.

    Result< ResourceLoadRequest* > ResourceSystem::requestLoad( ResourceSystem* pSystem, ResourceReference key )
    {
        LockScope scope( &pSystem->lock );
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
        pRequest->commandQueued = true;
        linkLive( pSystem, pRequest );
        queueCommand( pSystem, ResourceCommandKind_LoadResource, pRequest );
        processCommands( pSystem );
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
        clearCollectSet( pSystem );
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
        for( uint64_t index = 0u; index < count; ++index )
        {
            LoadedResource* pRecord = ppResources[ index ];
            ++pRecord->referenceCount;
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
        appendActive( pSystem, pRequest );
        pRequest->state = ResourceLoadRequestState_Loading;
        startSectionLoads( pSystem );
        return ErrorId( pRequest->error );
    }

    void ResourceSystem::postInitializeResource( ResourceSystem* pSystem, ResourceLoadRequest* pRequest )
    {
        if( pRequest->state == ResourceLoadRequestState_Done || pRequest->state == ResourceLoadRequestState_Failed )
        {
            return;
        }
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
        for( uint64_t index = 0u; index < pRequest->count; ++index )
        {
            LoadedResource* pRecord = pRequest->ppResources[ index ];
            if( pRecord->state == LoadedResourceState_Ready )
            {
                continue;
            }
            const ErrorId error = pRecord->pRegistration->pHandler->postInitialize( getRuntime( pRecord ) );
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
        const uint64_t startNs = getTimeNs();
        LockScope scope( &pSystem->lock );
        for( ;; )
        {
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
                    freeRequest( pSystem, pRequest );
                }
                return Result< LoadedResource* >::failure( error );
            }
            default:
                endProcessOnBadState( "resource load request state", pRequest->state );
            }
            const uint64_t remainingNs = timeoutNs == 0u ? 0u : getRemainingNs( startNs, timeoutNs );
            if( remainingNs == 0u )
            {
                return Result< LoadedResource* >::failure( ErrorId_TimeOut );
            }
            processFinishedLoads( pSystem, remainingNs );
            if( pSystem->cooldown != 0u )
            {
                --pSystem->cooldown;
            }
        }
    }

    Result< void* > ResourceSystem::waitForResource( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                                     uint64_t timeoutNs )
    {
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
        if( pRequest->ppResources != nullptr && pRequest->requestedIndex < pRequest->count )
        {
            location = pRequest->ppResources[ pRequest->requestedIndex ]->location;
        }
        else
        {
            const Result< uint32_t > found = findResourceInPackages( pSystem, pRequest->key );
            location = found.isOk() ? found.value : InvalidResourceLocation;
        }
        traceInfo( "[resource] Canceling resource load request of Resource %s!\n",
                   getNameText( pSystem, location ).text );
        switch( pRequest->state )
        {
        case ResourceLoadRequestState_Queued:
        case ResourceLoadRequestState_Loading:
        case ResourceLoadRequestState_Done:
            failRequest( pSystem, pRequest, ErrorId_Canceled );
            return ErrorId_Ok;
        case ResourceLoadRequestState_Failed:
            return ErrorId_Ok;
        default:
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
        processFinishedLoads( pSystem, 0u );
    }

    LoadedResource* ResourceSystem::findRecord( ResourceSystem* pSystem, ResourceReference key )
    {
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
        const uintptr_t address = reinterpret_cast< uintptr_t >( pData );
        if( address < sizeof( LoadedResource ) )
        {
            return nullptr;
        }
        const void* pRecord = reinterpret_cast< const void* >( address - sizeof( LoadedResource ) );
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

    // Queries.

    bool ResourceSystem::isResourceInAnyPackage( ResourceSystem* pSystem, ResourceReference key )
    {
        LockScope scope( &pSystem->lock );
        return findResourceInPackages( pSystem, key ).isOk();
    }

    bool ResourceSystem::isIdle( ResourceSystem* pSystem )
    {
        LockScope scope( &pSystem->lock );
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
        return Result< ResourcePackageEntry >::success( *getEntry( pSystem, found.value ) );
    }

    ErrorId ResourceSystem::getLoadedResourceSections( ResourceSystem* pSystem, const void* pData,
                                                       ResourceSectionBlocks* pBlocks )
    {
        LockScope scope( &pSystem->lock );
        *pBlocks = ResourceSectionBlocks{};
        const LoadedResource* pRecord = findRecordByData( pSystem, pData );
        const ResourcePackageEntry* pEntry = pRecord != nullptr ? getEntry( pSystem, pRecord->location ) : nullptr;
        if( pEntry == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        const ResourcePackageView& view = pSystem->pSlots[ getResourceLocationSlot( pRecord->location ) ].view;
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
        Result< uint32_t > found;
        {
            LockScope scope( &pSystem->lock );
            found = findResourceInPackages( pSystem, key );
        }
        return found.isOk() ? getResourceNameByLocation( pSystem, found.value ) : StringRange{ "", "" };
    }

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
        for( uint32_t index = 0u; index < getSectionCount( entry ); ++index )
        {
            if( view.pSections[ entry.firstSection + index ].kind == kind )
            {
                return Result< ResourceSectionEntry >::success( view.pSections[ entry.firstSection + index ] );
            }
        }
        return Result< ResourceSectionEntry >::failure( ErrorId_NotFound );
    }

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
                if( ( pRecord->loadedMask & ( 1u << section ) ) != 0u )
                {
                    loaded += size;
                }
            }
        }
        *pTotalBytes = total;
        *pLoadedBytes = loaded;
    }

    const void* ResourceSystem::findInResourceBlob( const void* pBlob, uint64_t blobSize, uint32_t key )
    {
        if( pBlob == nullptr || blobSize < 8u )
        {
            return nullptr;
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pBlob );
        uint32_t count;
        memcpy( &count, pBytes + 4u, 4u );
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

    uint64_t ResourceSystem::listPackageResources( ResourceSystem* pSystem, PackageResourceInfo* pLines,
                                                   uint64_t capacity, uint64_t first )
    {
        LockScope scope( &pSystem->lock );
        uint64_t position = 0u;
        uint64_t written = 0u;
        for( uint64_t slot = 0u; slot < pSystem->slotCount && written < capacity; ++slot )
        {
            const ResourcePackageView& view = pSystem->pSlots[ slot ].view;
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
        clearCollectSet( pSystem );
        const ErrorId error = collectResourceWithDependencies( pSystem, &key, 1u );
        if( error != ErrorId_Ok )
        {
            return Result< uint64_t >::failure( error );
        }
        if( pSystem->loadListLength > capacity )
        {
            return Result< uint64_t >::failure( ErrorId_BufferTooSmall, pSystem->loadListLength );
        }
        memcpy( pLocations, pSystem->pLoadList, pSystem->loadListLength * sizeof( uint32_t ) );
        return Result< uint64_t >::success( pSystem->loadListLength );
    }

    // The loading pipeline.

    ErrorId ResourceSystem::collectResourceWithDependencies( ResourceSystem* pSystem, const ResourceReference* pKeys,
                                                             uint64_t count )
    {
        // Depth first without recursion: each key once, each resource before its own dependencies; a key met
        // again while it is still on the walk's path closes a cycle, which reference counting could never take
        // down again.
        uint64_t depth = 0u;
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

        for( uint64_t keyIndex = 0u; keyIndex < count; ++keyIndex )
        {
            ErrorId error = visit( pKeys[ keyIndex ] );
            while( error == ErrorId_Ok && depth != 0u )
            {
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
                pSystem->pCollectStates[ findCollectSlot( pSystem, key.getKey(), &found ) ] = 2u;
                --depth;
            }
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
        if( pRegistration->contentFormat != 0u && pRegistration->contentFormat != entry.contentFormat )
        {
            traceError( "[resource] Content format type mismatch in resource %hc:%y (%s)! (Found:%08x Expected:%08x)\n",
                        entry.resourceId, entry.resourceType, getNameText( pSystem, location ).text,
                        entry.contentFormat, pRegistration->contentFormat );
            return Result< LoadedResource* >::failure( ErrorId_IncompatibleData );
        }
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
        for( uint32_t index = 0u; index < getSectionCount( entry ); ++index )
        {
            if( view.pSections[ entry.firstSection + index ].size != 0u )
            {
                pRecord->allocPending |= uint8_t( 1u << index );
            }
        }
        ++pRegistration->liveRecords;
        ++pSystem->pSlots[ getResourceLocationSlot( location ) ].referenceCount;
        return Result< LoadedResource* >::success( pRecord );
    }

    ErrorId ResourceSystem::allocateResourceSection( ResourceSystem* pSystem, LoadedResource* pRecord )
    {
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
            if( section.alignmentShift <= MaxSectionAlignmentShift )
            {
                allocated = pRecord->pRegistration->pHandler->allocateSectionMemory(
                    &pSystem->sectionMemory, getRuntime( pRecord ), name, section, nullptr );
            }
            if( allocated.error == ErrorId_TemporaryOutOfMemory )
            {
                return ErrorId_TemporaryOutOfMemory;
            }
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
            if( allocated.value != nullptr && section.size != 0u && section.kind != ResourceSectionKind_Uninitialized )
            {
                pRecord->loadMask |= bit;
            }
        }
        if( pRecord->loadMask == 0u )
        {
            pRecord->state = LoadedResourceState_Loaded;
            initializeResource( pSystem, pRecord );
        }
        return ErrorId_Ok;
    }

    void ResourceSystem::startSectionLoads( ResourceSystem* pSystem )
    {
        for( ResourceLoadRequest* pRequest = pSystem->pFirstActive; pRequest != nullptr; )
        {
            ResourceLoadRequest* pNext = pRequest->pNext;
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
                if( pRecord->error == ErrorId_Ok && pRecord->allocPending == 0u )
                {
                    for( uint32_t section = 0u; section < MaxResourceSectionCount; ++section )
                    {
                        const uint8_t bit = uint8_t( 1u << section );
                        if( ( pRecord->loadMask & bit ) == 0u || ( pRecord->startedMask & bit ) != 0u )
                        {
                            continue;
                        }
                        const ResourceSectionEntry& entry = *getSectionEntry( pSystem, pRecord, section );
                        Sha1Digest digest;
                        memcpy( digest.bytes, entry.sha1, sizeof( digest.bytes ) );
                        const Result< ContentLoadRecord* > started = ContentSystem::loadBySha1(
                            pSystem->pContentSystem, digest, MemoryRange{ pRecord->sectionMemory[ section ], entry.size },
                            makeUserValue( pRecord, section ) );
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
                        ++pRecord->referenceCount;
                    }
                }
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
        if( pRecord->loadedMask == pRecord->loadMask )
        {
            if( pRecord->state == LoadedResourceState_Loading )
            {
                pRecord->state = LoadedResourceState_Loaded;
                if( pRecord->error == ErrorId_Ok )
                {
                    initializeResource( pSystem, pRecord );
                }
            }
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
        releaseLoadedResource( pSystem, pRecord );
    }

    ErrorId ResourceSystem::initializeResource( ResourceSystem* pSystem, LoadedResource* pRecord )
    {
        const ResourcePackageSlot& slot = pSystem->pSlots[ getResourceLocationSlot( pRecord->location ) ];
        const ResourcePackageEntry& entry = slot.view.pEntries[ getResourceLocationEntry( pRecord->location ) ];
        ResourceInitializationData initData{ nullptr, 0u, entry.contentFormat };
        ErrorId error = ErrorId_Ok;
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
            error = readResourceInitData( &tables, blocks.pMemory[ 0 ], blocks.size[ 0 ] );
            if( error == ErrorId_Ok )
            {
                FixupContext context{ pSystem, slot.view.pDependencies + entry.firstDependency };
                error = applyResourceFixups( blocks, tables, entry.dependencyCount, &resolveDependency, &context );
            }
            initData.pData = tables.pData;
            initData.size = tables.dataSize;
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
        pRecord->pNextPending = nullptr;
        LoadedResource* pPending = pRecord;
        while( pPending != nullptr )
        {
            LoadedResource* pCurrent = pPending;
            pPending = pCurrent->pNextPending;
            if( pCurrent->state == LoadedResourceState_Initialized || pCurrent->state == LoadedResourceState_Ready )
            {
                pCurrent->pRegistration->pHandler->deinitialize( getRuntime( pCurrent ) );
                const ResourcePackageSlot& slot = pSystem->pSlots[ getResourceLocationSlot( pCurrent->location ) ];
                const ResourcePackageEntry& entry = slot.view.pEntries[ getResourceLocationEntry( pCurrent->location ) ];
                for( uint32_t index = 0u; index < entry.dependencyCount; ++index )
                {
                    LoadedResource* pDependency =
                        findRecord( pSystem, slot.view.pDependencies[ entry.firstDependency + index ] );
                    if( pDependency != nullptr && pDependency->referenceCount != 0u &&
                        --pDependency->referenceCount == 0u )
                    {
                        pDependency->pNextPending = pPending;
                        pPending = pDependency;
                    }
                }
                pCurrent->state = LoadedResourceState_Loaded;
            }
            removeRecordFromMap( pSystem, pCurrent );
            destroyRecord( pSystem, pCurrent );
        }
    }
}
