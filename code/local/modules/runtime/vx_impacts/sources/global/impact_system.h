#pragma once

// The impacts of one island: live instances of impact descriptions for an owner, a target and a spawner entity,
// each one block of the island's 8 MiB impact heap, found through 32-bit ids (13 bits of slot, 19 of serial). The
// island runs every live impact once per tick; owners start, stop and read them; check impacts run once on demand.

#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include "server_components/sources/global/gameplay_accessors.h"

#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/rate_limited_warnings.h"

#include <cstdint>

namespace quor
{
    struct ImpactContext;

    namespace impactsystem
    {
        constexpr ImpactId InvalidImpactId = 0xffffffffu;
        // Every id from here up is invalid: its serial bits are all set.
        constexpr ImpactId FirstInvalidImpactId = 0xffffe000u;
        constexpr uint32_t SlotBits = 13u;
        constexpr uint32_t SlotCount = 1u << SlotBits;
        constexpr uint32_t SlotMask = SlotCount - 1u;
        constexpr uint32_t SerialLimit = 0x7ffffu;
        // Ends the free and live lists.
        constexpr uint32_t ListEnd = 0xffffe000u;
    }  // namespace impactsystem

    enum ImpactExecutionState : uint32_t
    {
        ImpactExecutionState_Running = 0u,
        ImpactExecutionState_Finished = 1u,
        ImpactExecutionState_Failed = 2u,
    };

    struct ImpactNodeTableEntry
    {
        uint16_t stateOffset;
        int64_t typeIndex;  // -1: untyped
    };

    // The header of an impact's block.
    struct Impact
    {
        impactsystem::ImpactId id;
        impactsystem::ImpactId parentId;
        const ImpactNodesDescription* pNodes;
        const ImpactDescription* pDescription;
        bool oneShot;
        bool releaseWhenFinished;
        // Stopped during a tick pass: the id no longer resolves, the block goes at the end of the pass.
        bool releasePending;
        uint32_t executionState;
        bool hasUserResult;
        bool userResult;
        uint32_t impactCrc;
        Attribute* pAttributes;
        uint64_t attributeCount;
        uint8_t* pNodeStates;
        uint64_t nodeStateBytes;
        ImpactNodeTableEntry* pNodeTable;
        uint64_t nodeCount;
        uint8_t* pSourceData;
        uint64_t sourceDataSize;
        EntityId originalSpawner;
        EntityId owner;
        EntityId target;
        EntityId spawner;
        uint32_t timeIndex;
        const char* pDebugName;

        // Runs the impact once: nothing unless it is running; the root's children get the input (or an empty
        // array). A one-shot impact is finished afterwards.
        void execute( ImpactContext* pContext, const NodeTypeRegistry* pRegistry, const ImpactDataArray* pInput );
        // Runs the children of a node with an array, in sibling order, until one fails the impact.
        static void executeChildren( Impact* pImpact, ImpactContext* pContext, const ImpactDataArray& input,
                                     uint32_t nodeIndex );

        void* getNodeState( uint32_t nodeIndex ) { return pNodeStates + pNodeTable[ nodeIndex ].stateOffset; }
        const uint8_t* getSourceData( uint64_t* pSize ) const
        {
            *pSize = sourceDataSize;
            return pSourceData;
        }
        EntityId getOwner() const { return owner; }
        EntityId getTarget() const { return target; }
        EntityId getSpawner() const { return spawner; }
        EntityId getOriginalSpawner() const { return originalSpawner; }
        impactsystem::ImpactId getParentId() const { return parentId; }
        uint32_t getTimeIndex() const { return timeIndex; }
        uint32_t getImpactCrc() const { return impactCrc; }
        uint64_t getNodeCount() const { return nodeCount; }
        int64_t getNodeTypeIndex( uint32_t nodeIndex ) const { return pNodeTable[ nodeIndex ].typeIndex; }
        bool isOneShot() const { return oneShot; }
        const char* getDebugName() const { return pDebugName != nullptr ? pDebugName : "UNKNOWN_IMPACT"; }
        void setUserResult( bool value )
        {
            hasUserResult = true;
            userResult = value;
        }
        void setExecutionState( uint32_t state ) { executionState = state; }
        void setReleaseWhenFinished() { releaseWhenFinished = true; }
    };

    // {current id of the slot, next, previous}
    struct ImpactHandleEntry
    {
        uint32_t id;
        uint32_t next;
        uint32_t previous;
    };
    static_assert( sizeof( ImpactHandleEntry ) == 12u );

    // A live impact's block and what a lookup or a release asks of it without reading the block (a cache miss
    // each: blocks lie anywhere in the heap).
    struct ImpactPointerEntry
    {
        Impact* pImpact;
        uint32_t blockSize;       // the heap block's bytes (the heap is far below 4 GiB)
        uint8_t releasePending;   // as the impact's own flag
        uint8_t hasDestroyNodes;  // as the impact's own flag
        uint16_t unused;
    };
    static_assert( sizeof( ImpactPointerEntry ) == 16u );

    // What a start hands the impact besides its description.
    struct ImpactStartParameters
    {
        EntityId owner = InvalidEntityId;
        EntityId target = InvalidEntityId;
        EntityId spawner = InvalidEntityId;
        impactsystem::ImpactId parentId = impactsystem::InvalidImpactId;
        uint32_t timeIndex = 0xffffffffu;
        const void* pUserData = nullptr;
        uint64_t userDataSize = 0u;
    };

    struct ImpactSystem final : ImpactSystemServices, ImpactAttributeSource
    {
        static constexpr uint64_t DefaultMemorySize = 0x800000u;

        MemoryAllocator* pAllocator = nullptr;
        ImpactHandleEntry* pHandles = nullptr;  // "ImapctSystemFreeList"
        ImpactPointerEntry* pPointers = nullptr;
        uint32_t freeHead = impactsystem::ListEnd;
        uint32_t liveHead = impactsystem::ListEnd;
        uint32_t liveTail = impactsystem::ListEnd;
        MemoryRange memory = {};  // "ImpactSystemMemory"
        // "ImpactAllocator". Taken without its mutex: the handle table and the live list have no lock either, so
        // an island's impacts are used from one thread at a time; released blocks are recycled for later starts.
        LockedTlsfAllocator heap;
        ImpactContext* pContext = nullptr;
        const NodeTypeRegistry* pRegistry = nullptr;
        // Inside update(): releases wait for the end of the pass, so the walk never reaches a freed block.
        bool inPass = false;
        uint32_t pendingReleases = 0u;
        // Blocks of impacts rebuilt during a pass: the impact may be the one running, so its old block is freed at
        // the end of the pass.
        static constexpr uint32_t RetiredBlockCapacity = 64u;
        void* pRetiredBlocks[ RetiredBlockCapacity ] = {};
        uint32_t retiredBlockCount = 0u;
        // Refused descriptions come from game data and may be started every tick.
        RateLimitedWarnings warnings = {};
        // What a start derives from its description's nodes (the checked links, each node's type and the offset
        // of its state), kept for the descriptions started last, so that a start of the same description again
        // does not look the node types up anew. An entry holds only while the record, its node arrays, every
        // node's offset, type and links and the registered types are the same (descriptions made in memory may be
        // changed in place); anything else computes it again.
        static constexpr uint32_t LayoutCacheSize = 32u;
        static constexpr uint32_t LayoutCacheNodeLimit = 16u;
        struct LayoutCacheNode
        {
            uint32_t offset;
            uint16_t childStartIndex;
            uint16_t unused;
            uint64_t head;  // the record's first 8 bytes: type id, parent and next sibling index
        };
        struct LayoutCacheEntry
        {
            const ImpactDescription* pDescription;
            const void* pNodes;
            const void* pNodeOffsets;
            uint64_t registeredTypeCount;
            uint32_t nodeStateBytes;
            uint16_t nodeCount;
            uint8_t hasDestroyNodes;
            uint16_t initNodes;  // bit i: node i's type has an init callback
            LayoutCacheNode keys[ LayoutCacheNodeLimit ];
            ImpactNodeTableEntry nodes[ LayoutCacheNodeLimit ];
        };
        LayoutCacheEntry* pLayoutCache = nullptr;  // "ImpactSystemLayoutCache"
        // Where the heap keeps the blocks that wait for a start of their size.
        static constexpr uint64_t RecycleStackBytes = 0x10000u;
        void* pRecycleStacks = nullptr;  // "ImpactSystemRecycleStacks"

        // The island passes 8 MiB. Writes its own address into the context. False when the memory cannot be had
        // (nothing is left allocated then).
        bool create( MemoryAllocator* pIslandAllocator, uint64_t memorySize, ImpactContext* pImpactContext,
                     const NodeTypeRegistry* pNodeTypes );
        // Releases every live impact (their destroy callbacks run), reports what the heap still holds and frees
        // everything.
        void destroy();

        bool startImpact( impactsystem::ImpactId* pId, EntityId owner, EntityId target, EntityId spawner,
                          const ImpactDescription* pDescription, impactsystem::ImpactId parentId, uint32_t timeIndex,
                          const void* pUserData, uint64_t userDataSize );
        // Fails when the parent id is not valid; child impacts get the time index 0.
        bool startChildImpact( impactsystem::ImpactId* pId, EntityId owner, EntityId target, EntityId spawner,
                               const ImpactDescription* pDescription, impactsystem::ImpactId parentId,
                               bool copyParentUserData );
        // The same, taking over from the parent chain only the attributes with the listed full name ids.
        bool startChildImpactWithAttributes( impactsystem::ImpactId* pId, EntityId owner, EntityId target,
                                             EntityId spawner, const ImpactDescription* pDescription,
                                             impactsystem::ImpactId parentId, bool copyParentUserData,
                                             const uint32_t* pFullNames, uint64_t fullNameCount );
        // The child form with a list of declarations to leave out (none: every inherited attribute).
        bool startChildImpact( impactsystem::ImpactId* pId, EntityId owner, EntityId target, EntityId spawner,
                               const ImpactDescription* pDescription, impactsystem::ImpactId parentId,
                               bool copyParentUserData, const AttributeDecleration* pLeftOut, uint64_t leftOutCount );
        // Rebuilds the impact with further root attributes (those it has already are skipped): same id, node
        // states and values; false, with the impact as it was, when it cannot be rebuilt (also during a pass that
        // has rebuilt 64 impacts already).
        bool addAttributesToImpact( impactsystem::ImpactId id, const AttributeDescription* pDescriptions,
                                    uint64_t count );
        // Copies attribute values into the target from the source impact and its ancestors (farthest first).
        void copyAttributeValues( Impact* pTarget, impactsystem::ImpactId sourceId,
                                  const AttributeSelection& selection );
        bool getImpactAttributes( ImpactAttributeView* pView, uint32_t impactId ) const override;

        // Creates, runs once with the input, releases; the user result (false when none was set or the impact
        // could not be made).
        bool executeImpactOnce( EntityId owner, EntityId target, EntityId spawner,
                                const ImpactDescription* pDescription, const ImpactDataArray* pInput,
                                impactsystem::ImpactId parentId, uint32_t timeIndex, const void* pUserData,
                                uint64_t userDataSize );
        // The id must be valid; the execution state afterwards.
        uint32_t executeImpact( impactsystem::ImpactId id, const ImpactDataArray* pInput );
        // Nothing for an invalid or stale id.
        void stopImpact( impactsystem::ImpactId id );

        Impact* getImpact( impactsystem::ImpactId id ) override;
        const Impact* getConstImpact( impactsystem::ImpactId id ) const;
        bool isImpactValid( impactsystem::ImpactId id ) const { return getConstImpact( id ) != nullptr; }
        // -1 for an invalid id.
        int32_t getImpactState( impactsystem::ImpactId id ) const;
        bool getImpactUserResult( bool* pValue, impactsystem::ImpactId id ) const;
        void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t impactCrc,
                                         EntityId owner ) override;
        void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t impactCrc,
                                          EntityId target ) override;
        bool getAttributeValue( float* pValue, const Impact* pImpact, uint32_t attributeNameId ) override;
        bool setAttributeValue( Impact* pImpact, uint32_t attributeNameId, float value ) override;

        // One pass over the live impacts, newest first.
        void update();

        // Live impacts and the bytes of their blocks.
        uint32_t countLiveImpacts( uint64_t* pUsedBytes ) const;

        // Internals shared by the start operations.
        bool createImpact( impactsystem::ImpactId* pId, const ImpactDescription* pDescription,
                           const ImpactStartParameters& parameters, const AttributeDescription* const* ppAttributes,
                           uint64_t attributeDescriptionCount );
        const LayoutCacheEntry* findCachedLayout( const ImpactDescription& description ) const;
        bool startChild( impactsystem::ImpactId* pId, EntityId owner, EntityId target, EntityId spawner,
                         const ImpactDescription* pDescription, impactsystem::ImpactId parentId,
                         bool copyParentUserData, const AttributeSelection& selection );
        void releaseImpact( uint32_t slot );
        void releaseFreeList();
    };

    impactsystem::ImpactId getImpactIdOrInvalid( const impactsystem::ImpactId* pId );
}  // namespace quor
