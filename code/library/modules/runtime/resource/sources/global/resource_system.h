#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "base/sources/global/string_range.h"
#include "resource/sources/global/content_system.h"
#include "resource/sources/global/resource_package.h"
#include "resource/sources/global/resource_type_handler.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    struct ResourceSystemConfig
    {
        MemoryAllocator* pPackageDataAllocator;     // null: the system's allocator
        MemoryAllocator* pRecordAllocator;          // null: the system's allocator
        MemoryAllocator* pBudgetedSectionAllocator;  // kind 3; null: the system's allocator
        MemoryAllocator* pGeneralSectionAllocator;  // kinds 0 and 2; null: those sections get no memory
        ContentSystem* pContentSystem;
        uint64_t sectionBudget;  // 0: no budget
        uint64_t maxLoadedResources;
        uint64_t maxResourceTypes;
        uint64_t maxPackages;
        uint64_t maxLoadListEntries;
    };

    // A resource's place across the packages: slot index in bits 0-15, entry index in bits 16-31.
    inline uint32_t makeResourceLocation( uint32_t slotIndex, uint32_t entryIndex )
    {
        return ( slotIndex & 0xFFFFu ) | ( entryIndex << 16u );
    }
    inline uint32_t getResourceLocationSlot( uint32_t location ) { return location & 0xFFFFu; }
    inline uint32_t getResourceLocationEntry( uint32_t location ) { return location >> 16u; }

    struct ResourceTypeRegistration
    {
        uint32_t typeCode;
        ResourceTypeHandler* pHandler;
        uint32_t contentFormat;  // 0: any
        uint64_t runtimeSize;
        uint64_t liveRecords;
        uint8_t flags;  // stored, not interpreted
        ResourceTypeRegistration* pNextInBucket;
    };

    enum LoadedResourceState : uint8_t
    {
        LoadedResourceState_Created = 0u,
        LoadedResourceState_Loading = 1u,
        LoadedResourceState_Loaded = 2u,  // also after deinitialization
        LoadedResourceState_Initialized = 3u,
        LoadedResourceState_Ready = 4u,
    };

    // One loaded resource: this header, then runtimeSize bytes of runtime data, in one block.
    struct alignas( 16 ) LoadedResource
    {
        void* sectionMemory[ MaxResourceSectionCount ];
        ResourceTypeRegistration* pRegistration;
        uint32_t location;
        uint16_t referenceCount;
        uint8_t state;
        uint8_t error;
        uint8_t allocPending;  // sections (size > 0) whose memory is still to be allocated
        uint8_t loadMask;      // sections to fetch: memory, size > 0, kind not 2
        uint8_t startedMask;
        uint8_t loadedMask;
        ResourceReference key;
        LoadedResource* pNextPending;  // the release work list

        void* getRuntimeData() { return reinterpret_cast< uint8_t* >( this ) + sizeof( LoadedResource ); }
    };
    static_assert( sizeof( LoadedResource ) % 16u == 0u );

    enum ResourceLoadRequestState : uint8_t
    {
        ResourceLoadRequestState_Queued = 1u,
        ResourceLoadRequestState_Loading = 2u,
        ResourceLoadRequestState_Done = 3u,
        ResourceLoadRequestState_Failed = 4u,  // also canceled
    };

    struct ResourceLoadRequest
    {
        ResourceLoadRequest* pNext;
        ResourceLoadRequest* pPrevious;
        LoadedResource** ppResources;  // the requested resource and its dependencies, in collection order
        uint64_t count;
        uint64_t requestedIndex;
        ResourceReference key;
        uint8_t state;
        uint8_t error;
        bool commandQueued;  // its "LoadResource" command is still in the ring
        bool collected;      // a wait has answered it; the ring frees it when the command comes up
        // Every request not yet freed, whatever its state, so that the system's destruction can find them all.
        ResourceLoadRequest* pNextLive;
        ResourceLoadRequest* pPreviousLive;
    };

    struct ResourcePackageSlot;

    struct ResourcePackage
    {
        static constexpr uint64_t FileNameCapacity = 261u;

        ResourcePackage* pNext;
        char fileName[ FileNameCapacity ];
        ResourcePackageSlot* pSlot;  // null until bound
        ErrorId error;
        bool commandQueued;  // its "LoadPackage" command is still in the ring
        bool loading;        // its file load is outstanding
        bool removed;        // removed while queued or loading: freed when that ends
    };

    struct ResourcePackageSlot
    {
        uint16_t index;
        ResourcePackage* pOwner;  // null once the package is removed
        void* pImage;
        uint64_t imageSize;
        ResourcePackageView view;  // the tables of the image
        uint64_t referenceCount;   // 1 for the binding, 1 per live record made from it
    };

    enum ResourceCommandKind : uint32_t
    {
        ResourceCommandKind_Invalid = 0u,
        ResourceCommandKind_LoadResource = 1u,
        ResourceCommandKind_UnloadResource = 2u,
        ResourceCommandKind_LoadPackage = 3u,
    };
    const char* getResourceCommandKindName( uint32_t kind );

    struct ResourceCommand
    {
        uint32_t kind;
        void* pObject;
    };

    enum ResourceSystemPhase : uint32_t
    {
        ResourceSystemPhase_Idle = 0u,
        ResourceSystemPhase_LoadingResources = 1u,
        ResourceSystemPhase_LoadingPackage = 2u,
    };

    // One line of the paged list of loaded records.
    struct LoadedResourceInfo
    {
        ResourceReference key;
        StringRange name;
        uint32_t referenceCount;
        uint64_t sectionBytes;  // of the sections that have memory
    };

    // One line of the paged list of the bound packages' resources.
    struct PackageResourceInfo
    {
        ResourceReference key;
        uint32_t location;
        StringRange name;
    };

    // A key of the loaded-resource map, also findable by its record's address (so that an address handed back can
    // be checked before anything behind it is read).
    struct LoadedResourceMapNode
    {
        ResourceReference key;
        LoadedResource* pRecord;
        LoadedResourceMapNode* pNextByKey;
        LoadedResourceMapNode* pNextByAddress;
    };

    // Loads resources by key from the bound packages, with their dependencies, and keeps one reference-counted
    // record per loaded resource. Every operation holds the system's lock for its whole duration.
    struct ResourceSystem
    {
        static constexpr uint32_t CommandCapacity = 512u;
        static constexpr uint32_t UnloadCooldown = 5u;

        Mutex lock;  // "ResourceSystem"
        uint32_t phase;
        uint32_t cooldown;
        ResourceSectionMemory sectionMemory;

        // Loaded-resource map ("ResourceMap").
        BasePoolAllocator mapNodes;
        void* pMapNodeMemory;
        LoadedResourceMapNode** ppKeyBuckets;
        LoadedResourceMapNode** ppAddressBuckets;
        uint64_t mapBucketMask;
        uint64_t loadedResourceCount;  // records in the map

        // Resource database.
        ResourcePackageSlot* pSlots;  // "ResourceDbPkg"
        uint64_t slotCount;
        ResourcePackage* pFirstPackage;  // most recently added first
        uint64_t boundSlotCount;
        uint32_t* pLoadList;  // "ResourceDbLoadList"
        uint64_t loadListLength;
        uint64_t loadListCapacity;
        // The collect set: open addressing, a slot counts when its stamp is the current one.
        uint64_t* pCollectKeys;
        uint32_t* pCollectStamps;
        uint8_t* pCollectStates;  // 1 on the walk's path, 2 finished
        uint64_t collectMask;
        uint32_t collectStamp;
        struct CollectFrame
        {
            uint32_t location;
            uint32_t nextDependency;
        }* pCollectStack;

        ContentSystem* pContentSystem;
        uint64_t contentLoadsOutstanding;

        // Type registry ("ResourceTypes").
        BasePoolAllocator typeEntries;
        void* pTypeEntryMemory;
        ResourceTypeRegistration** ppTypeBuckets;
        uint64_t typeBucketMask;

        GenericResourceTypeHandler genericHandler;
        MemoryAllocator* pAllocator;
        MemoryAllocator* pRecordAllocator;
        MemoryAllocator* pPackageDataAllocator;

        // "ResourceSystemPendCmds".
        ResourceCommand* pCommands;
        uint32_t commandCount;
        uint32_t commandReadIndex;
        uint32_t commandWriteIndex;

        ResourceLoadRequest* pFirstActive;
        ResourceLoadRequest* pLastActive;
        ResourceLoadRequest* pFirstLive;  // every request not yet freed

        static Result< ResourceSystem* > create( MemoryAllocator* pAllocator, const ResourceSystemConfig& config );
        // Waits for the content loads it started, then releases the requests, queued releases and records still
        // alive (tracing the records that callers still held) before it frees its tables.
        static void destroy( MemoryAllocator* pAllocator, ResourceSystem* pSystem );

        static ErrorId registerResourceType( ResourceSystem* pSystem, ResourceTypeHandler* pHandler, uint32_t typeCode,
                                             uint32_t contentFormat, uint64_t runtimeSize, uint8_t flags );
        static ErrorId registerGenericResourceType( ResourceSystem* pSystem, uint32_t typeCode, uint32_t contentFormat,
                                                    uint8_t flags );
        static ErrorId unregisterResourceType( ResourceSystem* pSystem, uint32_t typeCode );

        static Result< ResourcePackage* > addPackage( ResourceSystem* pSystem, const char* pFileName );
        static ErrorId removePackage( ResourceSystem* pSystem, ResourcePackage* pPackage );
        static ErrorId waitForPackageLoads( ResourceSystem* pSystem, ResourcePackage* pPackage, uint64_t timeoutNs );

        static Result< ResourceLoadRequest* > requestLoad( ResourceSystem* pSystem, ResourceReference key );
        static Result< LoadedResource* > waitForLoadRequest( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                                             uint64_t timeoutNs );
        // 42: not yet, ask again; any other answer ends the request.
        static Result< void* > waitForResource( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                                uint64_t timeoutNs );
        static ErrorId cancelLoadRequest( ResourceSystem* pSystem, ResourceLoadRequest* pRequest );
        // Queued release, carried out when no request is active.
        static ErrorId releaseResource( ResourceSystem* pSystem, void* pData );
        // Immediate release of one reference.
        static ErrorId releaseResourceReference( ResourceSystem* pSystem, void* pData );
        static Result< void* > findLoadedResource( ResourceSystem* pSystem, ResourceReference key );
        // Once per frame.
        static void update( ResourceSystem* pSystem );

        // Small queries of the same data (each under the lock).
        static bool isResourceInAnyPackage( ResourceSystem* pSystem, ResourceReference key );
        static bool isIdle( ResourceSystem* pSystem );
        static Result< ResourcePackageEntry > getResourceEntry( ResourceSystem* pSystem, ResourceReference key );
        // Empty when the key is in no package. The range points into the package image.
        static StringRange getResourceName( ResourceSystem* pSystem, ResourceReference key );
        static StringRange getResourceNameByLocation( ResourceSystem* pSystem, uint32_t location );
        static Result< uint32_t > findResourceInSlot( ResourceSystem* pSystem, uint32_t slotIndex,
                                                      ResourceReference key );
        static ResourcePackage* getSlotPackage( ResourceSystem* pSystem, uint32_t slotIndex );
        // The first of a resource's (first 8) sections with the kind.
        static Result< ResourceSectionEntry > findResourceSectionByKind( ResourceSystem* pSystem,
                                                                         ResourceReference key, uint8_t kind );
        // The memory and sizes of the sections of the loaded resource whose runtime data is at pData, as they are
        // now (a section without memory, or freed after initialization: null and 0); 15 for an address the system
        // did not hand out. What a resource's data points at must lie inside them.
        static ErrorId getLoadedResourceSections( ResourceSystem* pSystem, const void* pData,
                                                  ResourceSectionBlocks* pBlocks );
        // The byte totals of a request's sections (all, and fetched) over its records not yet post-initialized.
        static void getRequestSectionBytes( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                            uint64_t* pTotalBytes, uint64_t* pLoadedBytes );
        // The address of the key's value in a blob of {u32, u32 count, count x {u32 key, u32 offset}} sorted by
        // key; null when absent or outside the blob.
        static const void* findInResourceBlob( const void* pBlob, uint64_t blobSize, uint32_t key );
        // The records in the loaded-resource map, whatever their state.
        static uint64_t getLoadedResourceCount( ResourceSystem* pSystem );
        // Up to capacity lines from the first-th match on (typeCode 0: every type); answers the lines written.
        static uint64_t listLoadedResources( ResourceSystem* pSystem, LoadedResourceInfo* pLines, uint64_t capacity,
                                             uint64_t first, uint32_t typeCode );
        static uint64_t listPackageResources( ResourceSystem* pSystem, PackageResourceInfo* pLines, uint64_t capacity,
                                              uint64_t first );
        // The locations a request for the key would load, in collection order; 2 "buffer too small" when they do not
        // fit.
        static Result< uint64_t > collectResourceLocations( ResourceSystem* pSystem, ResourceReference key,
                                                            uint32_t* pLocations, uint64_t capacity );

        // The loading pipeline, under the lock.
        static Result< uint32_t > findResourceInPackages( ResourceSystem* pSystem, ResourceReference key );
        static void removePackageLocked( ResourceSystem* pSystem, ResourcePackage* pPackage );
        static ErrorId bindPackage( ResourceSystem* pSystem, ResourcePackage* pPackage, void* pImage,
                                    uint64_t imageSize );
        static void processCommands( ResourceSystem* pSystem );
        static void processFinishedLoads( ResourceSystem* pSystem, uint64_t timeoutNs );
        static ErrorId startLoadRequest( ResourceSystem* pSystem, ResourceLoadRequest* pRequest );
        static void postInitializeResource( ResourceSystem* pSystem, ResourceLoadRequest* pRequest );
        static ErrorId collectResourceWithDependencies( ResourceSystem* pSystem, const ResourceReference* pKeys,
                                                        uint64_t count );
        static Result< LoadedResource* > createLoadedResource( ResourceSystem* pSystem, uint32_t location );
        static void startSectionLoads( ResourceSystem* pSystem );
        static ErrorId allocateResourceSection( ResourceSystem* pSystem, LoadedResource* pRecord );
        static void onSectionLoaded( ResourceSystem* pSystem, const ContentLoadResult& result );
        static ErrorId initializeResource( ResourceSystem* pSystem, LoadedResource* pRecord );
        static void releaseLoadedResource( ResourceSystem* pSystem, LoadedResource* pRecord );

        // Lookups without the lock (callers hold it).
        static ResourceTypeRegistration* findRegistration( ResourceSystem* pSystem, uint32_t typeCode );
        static LoadedResource* findRecord( ResourceSystem* pSystem, ResourceReference key );
        // The record whose runtime data is at pData, or null: the address is never read before it is found.
        static LoadedResource* findRecordByData( ResourceSystem* pSystem, const void* pData );
        static const ResourcePackageEntry* getEntry( ResourceSystem* pSystem, uint32_t location );
    };
}
