/*
 * Runs impacts. Each start gets one heap block holding the impact header, attribute records and
 * links, node states, node table and copied user data, and the node part of that layout is cached
 * per description address. A fixed table of slots gives each impact an id made of slot and serial.
 * Free and live slots form two lists doubly linked through pHandles, and pPointers holds each
 * slot's block. update executes every live impact with inPass set. Releases asked for during that
 * pass are only marked and carried out after it, and blocks replaced during it wait in
 * pRetiredBlocks until it ends.
 */
#include "vx_impacts/sources/global/impact_system.h"

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/lua_binding.h"
#include "vx_impacts/sources/global/lua_state.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace quor
{
    using namespace impactsystem;

    namespace
    {
        // Every impact block is aligned to 16, matching the 16-byte rounding of the parts placed
        // inside it.
        constexpr uint64_t BlockAlignment = 16u;

        // Rounds up to a multiple of 16: 20 gives 32, and 32 stays 32.
        uint64_t roundUp16( uint64_t value ) { return ( value + 15u ) & ~uint64_t( 15u ); }

        // The low SlotBits bits of an id are the slot and the bits above are the serial.
        uint32_t getSlot( ImpactId id ) { return id & SlotMask; }
        uint32_t getSerial( ImpactId id ) { return id >> SlotBits; }

        ImpactId raiseSerial( ImpactId id )
        {
            // The serial wraps to 0 at SerialLimit and the slot bits stay as they are. A slot's id
            // is raised both when the slot is released and when it is taken, so an id kept from an
            // earlier use no longer matches pHandles.
            uint32_t serial = getSerial( id ) + 1u;
            if( serial >= SerialLimit )
            {
                serial = 0u;
            }
            return getSlot( id ) | ( serial << SlotBits );
        }

        // Input for executions that are given none: execute falls back to it for a null input, and
        // update always passes it.
        const ImpactDataArray s_emptyArray = { ImpactDataKind_None, nullptr, 0u };

        // Where the parts of an impact's block lie, from its description.
        struct ImpactBlockLayout
        {
            uint64_t attributeOffset;
            uint64_t linkOffset;
            uint64_t nodeStateOffset;
            uint64_t nodeStateBytes;
            uint64_t nodeTableOffset;
            uint64_t userDataOffset;
            uint64_t blockSize;
            uint32_t nodeCount;
            bool hasDestroyNodes;  // a node type with a destroy callback: a release walks the node table
            // Bit i: node i's type has an init callback (all bits for descriptions of more than 64 nodes, whose
            // starts ask each node's type).
            uint64_t initNodes;
            ImpactNodeTableEntry nodes[ ImpactMaxNodeCount ];
        };

        constexpr uint64_t AttributeRecordBytes = sizeof( Attribute );
        constexpr uint64_t AttributeDescriptionCapacity = ImpactMaxAttributeDescriptions;

        // The node table: each node's type and the offset of its state.
        void computeNodeLayout( ImpactBlockLayout* pLayout, const ImpactDescription& description,
                                const NodeTypeRegistry& registry )
        {
            const ImpactNodesDescription& nodes = description.nodesDescription;
            pLayout->nodeCount = nodes.nodes.count;
            pLayout->hasDestroyNodes = false;
            // Beyond 64 nodes the mask can't name each node, so every bit is set and nextInitNode
            // treats every node as a candidate.
            pLayout->initNodes = pLayout->nodeCount > 64u ? ~uint64_t( 0u ) : 0u;
            uint64_t stateBytes = 0u;
            for( uint32_t index = 0u; index < pLayout->nodeCount; ++index )
            {
                // A node whose type id isn't registered gets a negative typeIndex. It takes an
                // offset but no state bytes, and execution, init and destroy skip it. With state
                // sizes 20, unknown and 40, the offsets come out 0, 32, 32 and nodeStateBytes is
                // 80.
                const int64_t typeIndex = registry.findTypeIndex( getImpactNode( nodes, index )->typeId );
                // The offset is cut to 16 bits here. createImpact refuses any layout whose total
                // passes UINT16_MAX, which keeps every offset below it exact.
                pLayout->nodes[ index ].stateOffset = uint16_t( stateBytes );
                pLayout->nodes[ index ].typeIndex = typeIndex;
                if( typeIndex >= 0 )
                {
                    stateBytes += roundUp16( registry.pTypes[ typeIndex ].stateBytes );
                    pLayout->hasDestroyNodes =
                        pLayout->hasDestroyNodes || registry.pTypes[ typeIndex ].destroy != nullptr;
                    if( index < 64u && registry.pTypes[ typeIndex ].init != nullptr )
                    {
                        pLayout->initNodes |= uint64_t( 1u ) << index;
                    }
                }
            }
            pLayout->nodeStateBytes = stateBytes;
        }

        // Where the parts lie in the block, after the node table is known.
        void placeBlockParts( ImpactBlockLayout* pLayout, uint64_t attributeRecords, uint64_t linkCount,
                              uint64_t userDataSize )
        {
            // With no attributes and no links, the node states start at 128, the header's size. 80
            // state bytes then put the node table at 208, and user data follows the table
            // directly, with the whole block rounded up to 16.
            pLayout->attributeOffset = sizeof( Impact );
            // Links are 16-bit values right after the records; the node states and the table are
            // realigned to 16 after them.
            pLayout->linkOffset = pLayout->attributeOffset + attributeRecords * AttributeRecordBytes;
            pLayout->nodeStateOffset = roundUp16( pLayout->linkOffset + linkCount * sizeof( uint16_t ) );
            pLayout->nodeTableOffset = roundUp16( pLayout->nodeStateOffset + pLayout->nodeStateBytes );
            pLayout->userDataOffset =
                pLayout->nodeTableOffset + uint64_t( pLayout->nodeCount ) * sizeof( ImpactNodeTableEntry );
            pLayout->blockSize = roundUp16( pLayout->userDataOffset + userDataSize );
        }

        // The first node from the given one on whose type may have an init callback; the node count when there
        // is none. Past the mask's 64 nodes every node is a candidate.
        uint32_t nextInitNode( const ImpactBlockLayout& layout, uint32_t from )
        {
            if( from >= 64u )
            {
                return from;
            }
            // With initNodes 0b10100: from 0 gives 2, from 3 gives 4, and from 5 no bit is left,
            // so the node count comes back.
            const uint64_t rest = layout.initNodes >> from;
            return rest != 0u ? from + uint32_t( std::countr_zero( rest ) ) : layout.nodeCount;
        }

        uint32_t getLayoutCacheSlot( const ImpactDescription* pDescription )
        {
            // Drops the address's low three bits, multiplies, and keeps the top 5 bits of the
            // 32-bit product, giving a slot from 0 to 31. Two descriptions that share a slot
            // replace each other's entry, and a lookup compares the stored address before using
            // it.
            return ( uint32_t( uintptr_t( pDescription ) >> 3u ) * 0x9e3779b1u ) >> 27u;
        }
        static_assert( ImpactSystem::LayoutCacheSize == 32u );  // the slot is the hash's top 5 bits
        static_assert( ImpactSystem::LayoutCacheNodeLimit <= 16u );  // a kept layout's init nodes are 16 bits

        // Keeps what a start computed from the description's nodes; descriptions of more nodes are not kept.
        void storeLayout( ImpactSystem::LayoutCacheEntry* pEntry, const ImpactDescription& description,
                          const ImpactBlockLayout& layout, uint64_t registeredTypeCount )
        {
            const ImpactNodesDescription& nodes = description.nodesDescription;
            // A larger description leaves the slot's earlier entry in place; the address and
            // node-count checks of findCachedLayout keep that entry from matching it.
            if( layout.nodeCount > ImpactSystem::LayoutCacheNodeLimit )
            {
                return;
            }
            pEntry->pDescription = &description;
            pEntry->pNodes = nodes.nodes.pData;
            pEntry->pNodeOffsets = nodes.nodeOffsets.pData;
            // The registry's count is kept so that registering more types makes the entry stale,
            // since its typeIndex values were looked up against the smaller registry.
            pEntry->registeredTypeCount = registeredTypeCount;
            pEntry->nodeStateBytes = uint32_t( layout.nodeStateBytes );
            pEntry->nodeCount = uint16_t( layout.nodeCount );
            pEntry->hasDestroyNodes = layout.hasDestroyNodes ? 1u : 0u;
            pEntry->initNodes = uint16_t( layout.initNodes );
            for( uint32_t index = 0u; index < layout.nodeCount; ++index )
            {
                const ImpactBaseNode* pNode = getImpactNode( nodes, index );
                ImpactSystem::LayoutCacheNode& key = pEntry->keys[ index ];
                // Each key holds what the child walk and the node table depend on: the record's
                // offset, its child start and its leading bytes. findCachedLayout compares all
                // three on every lookup.
                key.offset = nodes.nodeOffsets.pData[ index ];
                key.childStartIndex = pNode->childStartIndex;
                std::memcpy( &key.head, pNode, sizeof( key.head ) );
                pEntry->nodes[ index ] = layout.nodes[ index ];
            }
        }
    }  // namespace

    // A null pointer gives InvalidImpactId.
    ImpactId getImpactIdOrInvalid( const ImpactId* pId ) { return pId != nullptr ? *pId : InvalidImpactId; }

    // ---- running

    void Impact::execute( ImpactContext* pContext, const NodeTypeRegistry* pRegistry, const ImpactDataArray* pInput )
    {
        // Only a running impact with nodes executes; a finished or failed one is left alone and
        // keeps its state.
        if( nodeCount == 0u || executionState != ImpactExecutionState_Running )
        {
            return;
        }
        // Node 0 is the root. Its type must be within the registry, but only its children are
        // executed here.
        const int64_t rootType = pNodeTable[ 0 ].typeIndex;
        if( rootType < 0 || uint64_t( rootType ) >= pRegistry->count )
        {
            executionState = ImpactExecutionState_Failed;
            return;
        }
        // The user result belongs to one execution; handlers may set it again during this one.
        hasUserResult = false;
        executeChildren( this, pContext, pInput != nullptr ? *pInput : s_emptyArray, 0u );
        // A one-shot impact finishes after a single execution unless a handler failed it or left
        // it in another state.
        if( oneShot && executionState == ImpactExecutionState_Running )
        {
            executionState = ImpactExecutionState_Finished;
        }
    }

    void Impact::executeChildren( Impact* pImpact, ImpactContext* pContext, const ImpactDataArray& input,
                                  uint32_t nodeIndex )
    {
        const NodeTypeRegistry* pRegistry = pContext->pRegistry;
        const ImpactNodesDescription& nodes = *pImpact->pNodes;
        // Children are reached from the node's childStartIndex and then through nextSiblingIndex
        // until ImpactNodeIndexNone, in stored order.
        for( uint16_t child = getImpactNode( nodes, nodeIndex )->childStartIndex; child != ImpactNodeIndexNone;
             child = getImpactNode( nodes, child )->nextSiblingIndex )
        {
            const int64_t typeIndex = pImpact->pNodeTable[ child ].typeIndex;
            // A node of unregistered type is skipped, while a type index that getType can't
            // resolve fails the whole impact.
            if( typeIndex >= 0 )
            {
                const ImpactNodeType* pType = pRegistry->getType( uint64_t( typeIndex ) );
                if( pType == nullptr )
                {
                    pImpact->executionState = ImpactExecutionState_Failed;
                    return;
                }
                // The first variant whose input kind is Any or equals the input's element type
                // handles the node; when none matches, the node is passed over.
                for( uint64_t variant = 0u; variant < pType->variantCount; ++variant )
                {
                    const ImpactNodeHandlerVariant& entry = pType->pVariants[ variant ];
                    if( entry.inputKind == ImpactDataKind_Any || entry.inputKind == input.elementType )
                    {
                        entry.handler( pImpact, pContext, child, input );
                        break;
                    }
                }
            }
            // A failure set by any handler ends the walk, and the later siblings don't run.
            if( pImpact->executionState == ImpactExecutionState_Failed )
            {
                return;
            }
        }
    }

    // ---- the system

    bool ImpactSystem::create( MemoryAllocator* pIslandAllocator, uint64_t memorySize, ImpactContext* pImpactContext,
                               const NodeTypeRegistry* pNodeTypes )
    {
        pAllocator = pIslandAllocator;
        pContext = pImpactContext;
        pRegistry = pNodeTypes;
        warnings.pTag = "[ImpactSystem]";
        // Every table and the heap come from the island's allocator; if any of them can't be had,
        // what was obtained is given back and create returns false.
        pHandles = static_cast< ImpactHandleEntry* >(
            pIslandAllocator->allocate( sizeof( ImpactHandleEntry ) * SlotCount, 16u, 0u, "ImapctSystemFreeList" ) );
        pPointers = static_cast< ImpactPointerEntry* >( pIslandAllocator->allocate(
            sizeof( ImpactPointerEntry ) * SlotCount, 16u, 0u, "ImpactSystemPointerTable" ) );
        pLayoutCache = static_cast< LayoutCacheEntry* >( pIslandAllocator->allocate(
            sizeof( LayoutCacheEntry ) * LayoutCacheSize, 16u, 0u, "ImpactSystemLayoutCache" ) );
        pRecycleStacks = pIslandAllocator->allocate( RecycleStackBytes, 16u, 0u, "ImpactSystemRecycleStacks" );
        memory.pData = pIslandAllocator->allocate( memorySize, BlockAlignment, 0u, "ImpactSystemMemory" );
        memory.size = memorySize;
        if( pHandles == nullptr || pPointers == nullptr || pLayoutCache == nullptr || pRecycleStacks == nullptr ||
            memory.pData == nullptr || !createNamedMemoryAllocator( &heap, memory, 0u, "ImpactAllocator" ) )
        {
            MemoryAllocator::freeIfSet( pIslandAllocator, memory.pData );
            memory = MemoryRange{};
            MemoryAllocator::freeIfSet( pIslandAllocator, pRecycleStacks );
            pRecycleStacks = nullptr;
            // Gives back the handle, pointer and layout cache tables and clears the list heads.
            releaseFreeList();
            return false;
        }
        // Impacts start and stop all the time with blocks of the same few sizes: up to an eighth of the heap waits
        // for the next start of its size (a heap too large for the stacks' offsets does without).
        heap.enableRecycling( MemoryRange{ pRecycleStacks, RecycleStackBytes }, memorySize / 8u );
        // Each slot starts with SerialLimit in its serial bits, so the first raiseSerial gives
        // serial 0. The free list runs 0, 1, 2 and so on, with previous links pointing back, and
        // the live list starts empty.
        for( uint32_t slot = 0u; slot < SlotCount; ++slot )
        {
            pHandles[ slot ] = ImpactHandleEntry{ slot | ( SerialLimit << SlotBits ),
                                                  slot + 1u < SlotCount ? slot + 1u : ListEnd,
                                                  slot != 0u ? slot - 1u : ListEnd };
            pPointers[ slot ] = ImpactPointerEntry{ nullptr, 0u, 0u, 0u, 0u };
        }
        // Only pDescription is cleared: a null address matches no description, so every entry
        // misses until storeLayout fills it.
        for( uint32_t entry = 0u; entry < LayoutCacheSize; ++entry )
        {
            pLayoutCache[ entry ].pDescription = nullptr;
        }
        freeHead = 0u;
        liveHead = ListEnd;
        liveTail = ListEnd;
        inPass = false;
        pendingReleases = 0u;
        // The context gets a back-pointer to this system, which destroy clears only if it still
        // points here.
        if( pImpactContext != nullptr )
        {
            pImpactContext->pImpactSystem = this;
            if( pImpactContext->pLuaState != nullptr && pImpactContext->pLuaState->pState != nullptr )
            {
                registerImpactLuaClasses( pImpactContext->pLuaState->pState );
            }
        }
        return true;
    }

    void ImpactSystem::releaseFreeList()
    {
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pHandles );
            MemoryAllocator::freeIfSet( pAllocator, pPointers );
            MemoryAllocator::freeIfSet( pAllocator, pLayoutCache );
        }
        pHandles = nullptr;
        pPointers = nullptr;
        pLayoutCache = nullptr;
        freeHead = ListEnd;
        liveHead = ListEnd;
        liveTail = ListEnd;
    }

    void ImpactSystem::destroy()
    {
        if( pHandles != nullptr && pPointers != nullptr )
        {
            // inPass is cleared so that each release is carried out at once instead of being
            // marked. Each release unlinks the current head, so the loop ends when the live list
            // is empty.
            inPass = false;
            while( liveHead != ListEnd )
            {
                releaseImpact( liveHead );
            }
        }
        releaseFreeList();
        if( memory.pData != nullptr )
        {
            // Leaks are reported against the heap before its memory goes back to the island's
            // allocator.
            reportAllocatorLeaks( &heap );
            heap.mutex.destroy();
            pAllocator->free( memory.pData, 0u );
            memory = MemoryRange{};
        }
        // Only now: the heap's waiting blocks went back through them.
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pRecycleStacks );
        }
        pRecycleStacks = nullptr;
        if( pContext != nullptr && pContext->pImpactSystem == this )
        {
            pContext->pImpactSystem = nullptr;
        }
    }

    uint32_t ImpactSystem::countLiveImpacts( uint64_t* pUsedBytes ) const
    {
        uint32_t count = 0u;
        uint64_t used = 0u;
        // Walks the live list. The bytes counted are the sizes the heap gave the blocks, which can
        // exceed the sizes the layouts asked for.
        for( uint32_t slot = liveHead; slot != ListEnd; slot = pHandles[ slot ].next )
        {
            ++count;
            used += pPointers[ slot ].blockSize;
        }
        if( pUsedBytes != nullptr )
        {
            *pUsedBytes = used;
        }
        return count;
    }

    const ImpactSystem::LayoutCacheEntry* ImpactSystem::findCachedLayout( const ImpactDescription& description ) const
    {
        // Only one entry can match a description: the one in its address's slot.
        const LayoutCacheEntry& entry = pLayoutCache[ getLayoutCacheSlot( &description ) ];
        const ImpactNodesDescription& nodes = description.nodesDescription;
        // A cached layout is used only while the description, its record and offset arrays, its
        // node count and the registry's type count are all as they were stored.
        if( entry.pDescription != &description || entry.pNodes != nodes.nodes.pData ||
            entry.pNodeOffsets != nodes.nodeOffsets.pData || entry.nodeCount != nodes.nodes.count ||
            nodes.nodeOffsets.count != nodes.nodes.count || entry.registeredTypeCount != pRegistry->count )
        {
            return nullptr;
        }
        // The type id, parent and next sibling are the record's first 8 bytes, compared as one word; the
        // differences are gathered and looked at once at the end.
        static_assert( offsetof( ImpactBaseNode, nextSiblingIndex ) + sizeof( uint16_t ) == 8u );
        const uint8_t* pRecords = reinterpret_cast< const uint8_t* >( nodes.nodes.pData );
        const uint32_t* pOffsets = nodes.nodeOffsets.pData;
        uint64_t difference = 0u;
        for( uint32_t index = 0u; index < entry.nodeCount; ++index )
        {
            // The offset first: only an offset that was checked before is followed.
            const LayoutCacheNode& key = entry.keys[ index ];
            if( pOffsets[ index ] != key.offset )
            {
                return nullptr;
            }
            const uint8_t* pRecord = pRecords + key.offset;
            uint64_t head = 0u;
            std::memcpy( &head, pRecord, sizeof( head ) );
            uint16_t childStart = 0u;
            std::memcpy( &childStart, pRecord + offsetof( ImpactBaseNode, childStartIndex ), sizeof( childStart ) );
            difference |= ( head ^ key.head ) | uint64_t( childStart ^ key.childStartIndex );
        }
        // Any changed node record sends the start back to full validation and a freshly computed
        // layout.
        if( difference != 0u )
        {
            return nullptr;
        }
        return &entry;
    }

    bool ImpactSystem::createImpact( ImpactId* pId, const ImpactDescription* pDescription,
                                     const ImpactStartParameters& parameters,
                                     const AttributeDescription* const* ppAttributes, uint64_t attributeDescriptionCount )
    {
        *pId = InvalidImpactId;
        // With no free slot the table is full, and the start is refused before any other work.
        if( freeHead == ListEnd || pDescription == nullptr )
        {
            return false;
        }
        // A hit skips validation, because the node offsets and records it compared are the ones
        // that were checked when the entry was stored.
        const LayoutCacheEntry* pCached = findCachedLayout( *pDescription );
        if( pCached == nullptr )
        {
            // A loaded description was checked whole at its load, its node offsets against its record block; the
            // links and counts are checked again here for descriptions made in memory, since the walk follows them
            // as stored.
            const char* pFault = validateImpactDescription( *pDescription, UINT64_MAX );
            if( pFault != nullptr )
            {
                traceRateLimited( &warnings, getTimeNs(), TraceLevel_Error, uint64_t( uintptr_t( pDescription ) ),
                                  "[ImpactSystem] Impact '%s' refused: %s.\n",
                                  pDescription->pDbgName != nullptr ? pDescription->pDbgName : "UNKNOWN_IMPACT",
                                  pFault );
                return false;
            }
        }

        AttributeTreeSize attributeSize = {};
        const char* pAttributeFault = nullptr;
        uint64_t faultIndex = 0u;
        // When the count alone is too large, faultIndex stays 0 and the message names the count.
        if( attributeDescriptionCount > AttributeDescriptionCapacity ||
            ( attributeDescriptionCount != 0u &&
              measureAttributeDescriptionList( &attributeSize, ppAttributes, attributeDescriptionCount,
                                               &pAttributeFault, &faultIndex ) != ErrorId_Ok ) )
        {
            traceRateLimited( &warnings, getTimeNs(), TraceLevel_Error, uint64_t( uintptr_t( pDescription ) ),
                              "[ImpactSystem] Impact '%s' refused: attribute description %u: %s.\n",
                              pDescription->pDbgName != nullptr ? pDescription->pDbgName : "UNKNOWN_IMPACT",
                              uint32_t( faultIndex ),
                              pAttributeFault != nullptr ? pAttributeFault : "more than 128 attribute descriptions" );
            return false;
        }

        // A block can hold no more user data than the heap has (nor can its size wrap around).
        if( parameters.userDataSize > memory.size )
        {
            return false;
        }
        // layout.nodes is filled only on a miss; on a hit the node table is copied from the cache
        // entry instead.
        ImpactBlockLayout layout;
        const ImpactNodeTableEntry* pNodeEntries = layout.nodes;
        if( pCached != nullptr )
        {
            layout.nodeCount = pCached->nodeCount;
            layout.nodeStateBytes = pCached->nodeStateBytes;
            layout.hasDestroyNodes = pCached->hasDestroyNodes != 0u;
            layout.initNodes = pCached->initNodes;
            pNodeEntries = pCached->nodes;
        }
        else
        {
            computeNodeLayout( &layout, *pDescription, *pRegistry );
            // This refusal comes before storeLayout, so such a layout is never cached, and every
            // later start of the description is validated and refused again.
            if( layout.nodeStateBytes > UINT16_MAX )
            {
                // Node state offsets are 16-bit.
                return false;
            }
            storeLayout( &pLayoutCache[ getLayoutCacheSlot( pDescription ) ], *pDescription, layout, pRegistry->count );
        }
        // The attribute and user-data parts are placed on every start, since they can differ
        // between starts of one description.
        placeBlockParts( &layout, attributeSize.recordCount, attributeSize.linkCount, parameters.userDataSize );

        uint64_t heapBlockSize = 0u;
        // heapBlockSize receives the size the heap actually reserved. It is kept in pPointers and
        // used whenever the block is freed by size.
        uint8_t* pBlock = static_cast< uint8_t* >( heap.allocateUnlockedSized(
            layout.blockSize, BlockAlignment, 0u,
            pDescription->pDbgName != nullptr ? pDescription->pDbgName : "UNKNOWN_IMPACT", &heapBlockSize ) );
        if( pBlock == nullptr )
        {
            // On failure the live count and bytes in use are traced; the sizes are cut to 32 bits
            // for the message.
            uint64_t used = 0u;
            const uint32_t count = countLiveImpacts( &used );
            traceError( "Impact Count = %u.\n", count );
            traceError( "Impact Memory %u of %u used ( %f%% )\n", uint32_t( used ), uint32_t( memory.size ),
                        double( used ) / double( memory.size ) * 100.0 );
            return false;
        }

        // Every field is written once, in order, rather than the header cleared first and written again: a
        // recycled block holds what its last impact left, and nothing of it may show.
        static_assert( sizeof( Impact ) == 128u, "a new field of Impact is to be set here" );
        // The parent is looked up by its id, so a stale, unknown or release-pending parent counts
        // as none.
        const Impact* pParent = getConstImpact( parameters.parentId );
        Impact* pImpact = reinterpret_cast< Impact* >( pBlock );
        pImpact->id = 0u;
        pImpact->parentId = parameters.parentId;
        pImpact->pNodes = &pDescription->nodesDescription;
        pImpact->pDescription = pDescription;
        pImpact->oneShot = pDescription->isOneShot;
        pImpact->releaseWhenFinished = false;
        pImpact->releasePending = false;
        pImpact->executionState = ImpactExecutionState_Running;
        pImpact->hasUserResult = false;
        pImpact->userResult = false;
        pImpact->impactCrc = pDescription->impactCRC;
        // With no attribute records, pAttributes is null rather than pointing into the block.
        pImpact->pAttributes = attributeSize.recordCount != 0u
                                   ? reinterpret_cast< Attribute* >( pBlock + layout.attributeOffset )
                                   : nullptr;
        pImpact->attributeCount = attributeSize.recordCount;
        // The node state bytes are not cleared here; at the start, only the init callbacks write
        // into them.
        pImpact->pNodeStates = pBlock + layout.nodeStateOffset;
        pImpact->nodeStateBytes = layout.nodeStateBytes;
        pImpact->pNodeTable = reinterpret_cast< ImpactNodeTableEntry* >( pBlock + layout.nodeTableOffset );
        pImpact->nodeCount = layout.nodeCount;
        pImpact->pSourceData = nullptr;
        pImpact->sourceDataSize = 0u;
        // The first spawner carries down a chain: a child takes its parent's originalSpawner when
        // that is set, and otherwise its own spawner.
        pImpact->originalSpawner = pParent != nullptr && pParent->originalSpawner != InvalidEntityId
                                       ? pParent->originalSpawner
                                       : parameters.spawner;
        pImpact->owner = parameters.owner;
        pImpact->target = parameters.target;
        pImpact->spawner = parameters.spawner;
        pImpact->timeIndex = parameters.timeIndex;
        pImpact->pDebugName = pDescription->pDbgName;
        if( attributeSize.recordCount != 0u )
        {
            // Records and their 16-bit links are built from the same list that was measured, in
            // the space placed for them.
            buildAttributeRecordList( pImpact->pAttributes, reinterpret_cast< int16_t* >( pBlock + layout.linkOffset ),
                                      ppAttributes, attributeDescriptionCount );
        }
        ImpactNodeTableEntry* pNodeTable = pImpact->pNodeTable;
        std::memcpy( pNodeTable, pNodeEntries, sizeof( ImpactNodeTableEntry ) * layout.nodeCount );

        // The newest impact goes to the head of the live list.
        const uint32_t slot = freeHead;
        ImpactHandleEntry& handle = pHandles[ slot ];
        // The next free slot becomes the free head; if the live list was empty, this slot also
        // becomes its tail.
        freeHead = handle.next;
        if( freeHead != ListEnd )
        {
            pHandles[ freeHead ].previous = ListEnd;
        }
        handle.next = liveHead;
        handle.previous = ListEnd;
        if( liveHead != ListEnd )
        {
            pHandles[ liveHead ].previous = slot;
        }
        else
        {
            liveTail = slot;
        }
        liveHead = slot;
        // Raised on taking the slot, so the id handed out differs from every earlier id of this
        // slot.
        handle.id = raiseSerial( handle.id );
        // The entry records the heap's block size and whether a release must walk the node table
        // for destroy callbacks.
        pPointers[ slot ] = ImpactPointerEntry{ pImpact, uint32_t( heapBlockSize ), 0u,
                                                uint8_t( layout.hasDestroyNodes ? 1u : 0u ), 0u };
        pImpact->id = handle.id;

        // Init callbacks run in node order over the nodes the mask names. The impact is already
        // live under its id, so getConstImpact finds it from inside a callback.
        for( uint32_t index = nextInitNode( layout, 0u ); index < layout.nodeCount;
             index = nextInitNode( layout, index + 1u ) )
        {
            const int64_t typeIndex = pNodeTable[ index ].typeIndex;
            if( typeIndex < 0 )
            {
                continue;
            }
            const ImpactNodeType& type = pRegistry->pTypes[ typeIndex ];
            if( type.init == nullptr ||
                type.init( pImpact, index, getImpactNode( *pImpact->pNodes, index ), pContext ) !=
                    ImpactNodeResult_Abort )
            {
                continue;
            }
            // The nodes initialised so far may have registered themselves (event handlers, lists): they are
            // destroyed before the block goes, so that nothing points into freed memory.
            for( uint32_t done = 0u; done < index; ++done )
            {
                // Every earlier node whose type has a destroy callback is destroyed, including
                // nodes whose type had no init; the aborting node itself is not.
                const int64_t doneType = pNodeTable[ done ].typeIndex;
                if( doneType >= 0 && pRegistry->pTypes[ doneType ].destroy != nullptr )
                {
                    pRegistry->pTypes[ doneType ].destroy( pImpact, done, pContext );
                }
            }
            // The undo mirrors the start. The block is freed by its heap size and the pointer
            // entry cleared. The serial is raised so the id just made is dead, and the slot
            // returns to the free head. The caller gets false and InvalidImpactId.
            heap.freeUnlockedSized( pBlock, heapBlockSize, 0u );
            pPointers[ slot ] = ImpactPointerEntry{ nullptr, 0u, 0u, 0u, 0u };
            handle.id = raiseSerial( handle.id );
            // Off the live list (it is at the head) and back to the head of the free list.
            liveHead = handle.next;
            if( liveHead != ListEnd )
            {
                pHandles[ liveHead ].previous = ListEnd;
            }
            else
            {
                liveTail = ListEnd;
            }
            handle.next = freeHead;
            handle.previous = ListEnd;
            if( freeHead != ListEnd )
            {
                pHandles[ freeHead ].previous = slot;
            }
            freeHead = slot;
            return false;
        }

        // User data is copied after the inits, so init callbacks see pSourceData as null. With a
        // null pointer or a zero size nothing is copied and the placed space goes unused.
        if( parameters.userDataSize != 0u && parameters.pUserData != nullptr )
        {
            pImpact->pSourceData = pBlock + layout.userDataOffset;
            pImpact->sourceDataSize = parameters.userDataSize;
            std::memcpy( pImpact->pSourceData, parameters.pUserData, parameters.userDataSize );
        }
        *pId = handle.id;
        return true;
    }

    void ImpactSystem::releaseImpact( uint32_t slot )
    {
        ImpactHandleEntry& handle = pHandles[ slot ];
        ImpactPointerEntry& entry = pPointers[ slot ];
        Impact* pImpact = entry.pImpact;
        // A null block means the slot is already free, so a second release does nothing.
        if( pImpact == nullptr )
        {
            return;
        }
        // During a pass the impact is only marked. From then on getConstImpact hides it and update
        // skips it, and the count tells update how many to release after the pass. A second mark
        // isn't counted again.
        if( inPass )
        {
            if( entry.releasePending == 0u )
            {
                pImpact->releasePending = true;
                entry.releasePending = 1u;
                ++pendingReleases;
            }
            return;
        }
        // Destroy callbacks run in node order, and only when the layout found a type that has one.
        for( uint32_t index = 0u; entry.hasDestroyNodes != 0u && index < pImpact->nodeCount; ++index )
        {
            const int64_t typeIndex = pImpact->pNodeTable[ index ].typeIndex;
            if( typeIndex < 0 )
            {
                continue;
            }
            const ImpactNodeType* pType = pRegistry->getType( uint64_t( typeIndex ) );
            if( pType != nullptr && pType->destroy != nullptr )
            {
                pType->destroy( pImpact, index, pContext );
            }
        }
        if( entry.releasePending != 0u )
        {
            --pendingReleases;
        }
        // Freed with the size the heap gave at the start.
        heap.freeUnlockedSized( pImpact, entry.blockSize, 0u );
        pPointers[ slot ] = ImpactPointerEntry{ nullptr, 0u, 0u, 0u, 0u };
        handle.id = raiseSerial( handle.id );
        // The slot is unlinked from wherever it sits in the live list, with head and tail fixed at
        // the ends. It is then pushed on the free head, so the slot just freed is the next one
        // taken.
        if( handle.previous != ListEnd )
        {
            pHandles[ handle.previous ].next = handle.next;
        }
        else
        {
            liveHead = handle.next;
        }
        if( handle.next != ListEnd )
        {
            pHandles[ handle.next ].previous = handle.previous;
        }
        else
        {
            liveTail = handle.previous;
        }
        handle.next = freeHead;
        handle.previous = ListEnd;
        if( freeHead != ListEnd )
        {
            pHandles[ freeHead ].previous = slot;
        }
        freeHead = slot;
    }

    bool ImpactSystem::startImpact( ImpactId* pId, EntityId owner, EntityId target, EntityId spawner,
                                    const ImpactDescription* pDescription, ImpactId parentId, uint32_t timeIndex,
                                    const void* pUserData, uint64_t userDataSize )
    {
        ImpactStartParameters parameters;
        parameters.owner = owner;
        parameters.target = target;
        parameters.spawner = spawner;
        parameters.parentId = parentId;
        parameters.timeIndex = timeIndex;
        parameters.pUserData = pUserData;
        parameters.userDataSize = userDataSize;
        *pId = InvalidImpactId;
        // The description's own attribute descriptions are passed by pointer; more than the array
        // can hold is refused.
        if( pDescription == nullptr || pDescription->attributes.count > AttributeDescriptionCapacity )
        {
            return false;
        }
        const AttributeDescription* attributes[ AttributeDescriptionCapacity ];
        for( uint32_t index = 0u; index < pDescription->attributes.count; ++index )
        {
            attributes[ index ] = &pDescription->attributes.pData[ index ];
        }
        return createImpact( pId, pDescription, parameters, attributes, pDescription->attributes.count );
    }

    bool ImpactSystem::startChild( ImpactId* pId, EntityId owner, EntityId target, EntityId spawner,
                                   const ImpactDescription* pDescription, ImpactId parentId, bool copyParentUserData,
                                   const AttributeSelection& selection )
    {
        *pId = InvalidImpactId;
        const Impact* pParent = getConstImpact( parentId );
        // The parent must be live and not waiting for release.
        if( pParent == nullptr || pDescription == nullptr ||
            pDescription->attributes.count > AttributeDescriptionCapacity )
        {
            return false;
        }
        const AttributeDescription* attributes[ AttributeDescriptionCapacity ];
        AttributeDescriptionList list{ attributes, 0u, AttributeDescriptionCapacity };
        // The child's own attribute descriptions come first, then those gathered from the parent
        // as the selection allows; a failed gather refuses the start.
        for( uint32_t index = 0u; index < pDescription->attributes.count; ++index )
        {
            list.append( &pDescription->attributes.pData[ index ] );
        }
        if( !gatherInheritedAttributeDescriptions( &list, parentId, *this, selection ) )
        {
            return false;
        }
        ImpactStartParameters parameters;
        parameters.owner = owner;
        parameters.target = target;
        parameters.spawner = spawner;
        parameters.parentId = parentId;
        parameters.timeIndex = 0u;
        // Only the parent's pointer and size are passed; createImpact copies the bytes into the
        // child's own block.
        if( copyParentUserData )
        {
            parameters.pUserData = pParent->pSourceData;
            parameters.userDataSize = pParent->sourceDataSize;
        }
        if( !createImpact( pId, pDescription, parameters, attributes, list.count ) )
        {
            return false;
        }
        // The parent's values are copied after the child exists, into the child's records, using
        // the same selection.
        copyAttributeValues( getImpact( *pId ), parentId, selection );
        return true;
    }

    bool ImpactSystem::startChildImpact( ImpactId* pId, EntityId owner, EntityId target, EntityId spawner,
                                         const ImpactDescription* pDescription, ImpactId parentId,
                                         bool copyParentUserData )
    {
        return startChild( pId, owner, target, spawner, pDescription, parentId, copyParentUserData,
                           AttributeSelection{} );
    }

    bool ImpactSystem::startChildImpact( ImpactId* pId, EntityId owner, EntityId target, EntityId spawner,
                                         const ImpactDescription* pDescription, ImpactId parentId,
                                         bool copyParentUserData, const AttributeDecleration* pLeftOut,
                                         uint64_t leftOutCount )
    {
        // The given declarations are left out of what the child takes over from the parent.
        AttributeSelection selection;
        selection.pExcluded = pLeftOut;
        selection.excludedCount = leftOutCount;
        return startChild( pId, owner, target, spawner, pDescription, parentId, copyParentUserData, selection );
    }

    bool ImpactSystem::startChildImpactWithAttributes( ImpactId* pId, EntityId owner, EntityId target,
                                                       EntityId spawner, const ImpactDescription* pDescription,
                                                       ImpactId parentId, bool copyParentUserData,
                                                       const uint32_t* pFullNames, uint64_t fullNameCount )
    {
        // Only attributes with the listed full names are taken over from the parent.
        AttributeSelection selection;
        selection.pIncludedFullNames = pFullNames;
        selection.includedCount = fullNameCount;
        selection.useIncludeList = true;
        return startChild( pId, owner, target, spawner, pDescription, parentId, copyParentUserData, selection );
    }

    void ImpactSystem::copyAttributeValues( Impact* pTarget, ImpactId sourceId, const AttributeSelection& selection )
    {
        if( pTarget == nullptr )
        {
            return;
        }
        // The request carries the warning tag and the current time, which the rate-limited
        // warnings use.
        AttributeCopyRequest request;
        request.selection = selection;
        request.pWarnings = &warnings;
        request.now = getTimeNs();
        quor::copyAttributeValues( pTarget->pAttributes, pTarget->attributeCount, sourceId, *this, request );
    }

    bool ImpactSystem::getImpactAttributes( ImpactAttributeView* pView, uint32_t impactId ) const
    {
        const Impact* pImpact = getConstImpact( impactId );
        if( pImpact == nullptr )
        {
            return false;
        }
        *pView = ImpactAttributeView{ pImpact->pAttributes, pImpact->attributeCount, pImpact->parentId };
        return true;
    }

    bool ImpactSystem::addAttributesToImpact( ImpactId id, const AttributeDescription* pDescriptions,
                                              uint64_t count )
    {
        // The impact is rebuilt in a larger block under the same id. During a pass the old block
        // can't be freed at once, so the call is refused when no retired entry is left to hold it.
        Impact* pOld = getImpact( id );
        if( pOld == nullptr || ( inPass && retiredBlockCount >= RetiredBlockCapacity ) )
        {
            return false;
        }
        const AttributeDescription* attributes[ AttributeDescriptionCapacity ];
        AttributeDescriptionList list{ attributes, 0u, AttributeDescriptionCapacity };
        // The old impact's attribute descriptions are gathered together with the new ones; a false
        // result refuses the call and leaves the impact unchanged.
        if( !gatherAttributeDescriptionsToAdd( &list, pOld->pAttributes, pOld->attributeCount, pDescriptions,
                                               count ) )
        {
            return false;
        }
        ImpactStartParameters parameters;
        parameters.owner = pOld->owner;
        parameters.target = pOld->target;
        parameters.spawner = pOld->spawner;
        parameters.parentId = pOld->parentId;
        parameters.timeIndex = pOld->timeIndex;
        parameters.pUserData = pOld->pSourceData;
        parameters.userDataSize = pOld->sourceDataSize;
        ImpactId newId = InvalidImpactId;
        // The new impact starts like a fresh one: its user data is copied from the old block and
        // its init callbacks run. For now it has a slot and an id of its own.
        if( !createImpact( &newId, pOld->pDescription, parameters, attributes, list.count ) )
        {
            return false;
        }
        const uint32_t newSlot = getSlot( newId );
        const uint32_t oldSlot = getSlot( id );
        Impact* pNew = pPointers[ newSlot ].pImpact;
        // Copied now because the new slot's entry is cleared further down.
        const ImpactPointerEntry newEntry = pPointers[ newSlot ];
        pNew->oneShot = pOld->oneShot;
        pNew->impactCrc = pOld->impactCrc;
        pNew->pDebugName = pOld->pDebugName;
        pNew->originalSpawner = pOld->originalSpawner;
        // The running state and results carry over; the rest of the header came from the start
        // parameters.
        pNew->executionState = pOld->executionState;
        pNew->releaseWhenFinished = pOld->releaseWhenFinished;
        pNew->hasUserResult = pOld->hasUserResult;
        pNew->userResult = pOld->userResult;
        AttributeCopyRequest request;
        request.pWarnings = &warnings;
        request.now = getTimeNs();
        // The values come from the old impact, which is still reachable under id at this point.
        quor::copyAttributeValues( pNew->pAttributes, pNew->attributeCount, id, *this, request );
        // The node states carry over byte by byte: the same description gives the same state layout.
        std::memcpy( pNew->pNodeStates, pOld->pNodeStates, pOld->nodeStateBytes );
        std::memcpy( pNew->pNodeTable, pOld->pNodeTable, sizeof( ImpactNodeTableEntry ) * pOld->nodeCount );

        // The new impact takes the old id. The handle at the old slot keeps that id, so ids held
        // by callers stay valid.
        pNew->id = id;
        // States that others reach (event handlers inside them) follow them into the new block before the old
        // one's destroy callbacks run.
        for( uint32_t index = 0u; index < pNew->nodeCount; ++index )
        {
            const int64_t typeIndex = pNew->pNodeTable[ index ].typeIndex;
            const ImpactNodeType* pType = typeIndex >= 0 ? pRegistry->getType( uint64_t( typeIndex ) ) : nullptr;
            if( pType != nullptr && pType->move != nullptr )
            {
                pType->move( pNew, index, pOld->getNodeState( index ), pNew->getNodeState( index ), pContext );
            }
        }

        // The old block goes (its destroy callbacks run on the old states); its slot now holds the new impact
        // under the old id, and the slot the new one took goes back to the free list.
        for( uint32_t index = 0u; index < pOld->nodeCount; ++index )
        {
            const int64_t typeIndex = pOld->pNodeTable[ index ].typeIndex;
            const ImpactNodeType* pType = typeIndex >= 0 ? pRegistry->getType( uint64_t( typeIndex ) ) : nullptr;
            if( pType != nullptr && pType->destroy != nullptr )
            {
                pType->destroy( pOld, index, pContext );
            }
        }
        // During a pass the old block is only listed, and update frees it after the pass, so code
        // in the pass that still holds the old block reads live memory.
        if( inPass )
        {
            pRetiredBlocks[ retiredBlockCount++ ] = pOld;
        }
        else
        {
            heap.freeUnlocked( pOld, 0u );
        }
        // The old slot's entry was not pending, since getImpact refuses pending impacts, so
        // pendingReleases needs no change.
        pPointers[ oldSlot ] = newEntry;
        pPointers[ newSlot ] = ImpactPointerEntry{ nullptr, 0u, 0u, 0u, 0u };
        ImpactHandleEntry& handle = pHandles[ newSlot ];
        // The new slot gives up its id and leaves the live list the way a release does, but its
        // block lives on in the old slot.
        handle.id = raiseSerial( handle.id );
        if( handle.previous != ListEnd )
        {
            pHandles[ handle.previous ].next = handle.next;
        }
        else
        {
            liveHead = handle.next;
        }
        if( handle.next != ListEnd )
        {
            pHandles[ handle.next ].previous = handle.previous;
        }
        else
        {
            liveTail = handle.previous;
        }
        handle.next = freeHead;
        handle.previous = ListEnd;
        if( freeHead != ListEnd )
        {
            pHandles[ freeHead ].previous = newSlot;
        }
        freeHead = newSlot;
        return true;
    }

    bool ImpactSystem::executeImpactOnce( EntityId owner, EntityId target, EntityId spawner,
                                          const ImpactDescription* pDescription, const ImpactDataArray* pInput,
                                          ImpactId parentId, uint32_t timeIndex, const void* pUserData,
                                          uint64_t userDataSize )
    {
        ImpactId id = InvalidImpactId;
        // Started, executed once and released in one call. Within a pass the release only marks
        // the impact, and it goes after the pass.
        if( !startImpact( &id, owner, target, spawner, pDescription, parentId, timeIndex, pUserData, userDataSize ) )
        {
            return false;
        }
        Impact* pImpact = pPointers[ getSlot( id ) ].pImpact;
        pImpact->execute( pContext, pRegistry, pInput );
        // True only when a handler set a result and that result is true.
        const bool result = pImpact->hasUserResult && pImpact->userResult;
        releaseImpact( getSlot( id ) );
        return result;
    }

    uint32_t ImpactSystem::executeImpact( ImpactId id, const ImpactDataArray* pInput )
    {
        Impact* pImpact = getImpact( id );
        if( pImpact == nullptr )
        {
            // An unknown, stale or release-pending id reads as failed.
            return ImpactExecutionState_Failed;
        }
        pImpact->execute( pContext, pRegistry, pInput );
        return pImpact->executionState;
    }

    void ImpactSystem::stopImpact( ImpactId id )
    {
        // Stale, unknown or pending ids are ignored, and within a pass the stop is deferred.
        if( getConstImpact( id ) != nullptr )
        {
            releaseImpact( getSlot( id ) );
        }
    }

    const Impact* ImpactSystem::getConstImpact( ImpactId id ) const
    {
        // Ids at or above FirstInvalidImpactId are never looked up, nor is any id while the tables
        // don't exist.
        if( id >= FirstInvalidImpactId || pHandles == nullptr )
        {
            return nullptr;
        }
        const uint32_t slot = getSlot( id );
        const ImpactPointerEntry& entry = pPointers[ slot ];
        const Impact* pImpact = entry.pImpact;
        // The slot's current id must equal the one given, so a released or reused slot refuses an
        // old id; impacts waiting for release are hidden too.
        if( pHandles[ slot ].id != id || pImpact == nullptr || entry.releasePending != 0u )
        {
            return nullptr;
        }
        return pImpact;
    }

    Impact* ImpactSystem::getImpact( ImpactId id ) { return const_cast< Impact* >( getConstImpact( id ) ); }

    int32_t ImpactSystem::getImpactState( ImpactId id ) const
    {
        const Impact* pImpact = getConstImpact( id );
        // -1 stands for no such impact.
        return pImpact != nullptr ? int32_t( pImpact->executionState ) : -1;
    }

    bool ImpactSystem::getImpactUserResult( bool* pValue, ImpactId id ) const
    {
        const Impact* pImpact = getConstImpact( id );
        if( pImpact == nullptr || !pImpact->hasUserResult )
        {
            return false;
        }
        *pValue = pImpact->userResult;
        return true;
    }

    void ImpactSystem::collectImpactsOfOwnerByCrc( BoundedList< ImpactId >* pList, uint32_t impactCrc,
                                                   EntityId owner )
    {
        // Newest first, since new impacts go to the live list's head. The walk stops when the list
        // is full, so later matches are dropped.
        for( uint32_t slot = liveHead; slot != ListEnd && !pList->isFull(); slot = pHandles[ slot ].next )
        {
            const Impact* pImpact = pPointers[ slot ].pImpact;
            if( !pImpact->releasePending && pImpact->impactCrc == impactCrc && pImpact->owner == owner )
            {
                pList->append( pImpact->id );
            }
        }
    }

    void ImpactSystem::collectImpactsOfTargetByCrc( BoundedList< ImpactId >* pList, uint32_t impactCrc,
                                                    EntityId target )
    {
        for( uint32_t slot = liveHead; slot != ListEnd && !pList->isFull(); slot = pHandles[ slot ].next )
        {
            const Impact* pImpact = pPointers[ slot ].pImpact;
            if( !pImpact->releasePending && pImpact->impactCrc == impactCrc && pImpact->target == target )
            {
                pList->append( pImpact->id );
            }
        }
    }

    bool ImpactSystem::getAttributeValue( float* pValue, const Impact* pImpact, uint32_t attributeNameId )
    {
        // Looked up by name id among the impact's own records; false when it has none of that
        // name.
        const Attribute* pAttribute = findConstAttribute( pImpact->pAttributes, pImpact->attributeCount,
                                                          attributeNameId );
        if( pAttribute == nullptr )
        {
            return false;
        }
        *pValue = pAttribute->getValue();
        return true;
    }

    bool ImpactSystem::setAttributeValue( Impact* pImpact, uint32_t attributeNameId, float value )
    {
        Attribute* pAttribute = findAttribute( pImpact->pAttributes, pImpact->attributeCount, attributeNameId );
        if( pAttribute == nullptr )
        {
            return false;
        }
        pAttribute->setValue( value );
        return true;
    }

    void ImpactSystem::update()
    {
        inPass = true;
        // The walk goes from head to tail. Impacts started during the pass go to the head, behind
        // the walk, and first run in the next pass.
        for( uint32_t slot = liveHead; slot != ListEnd; slot = pHandles[ slot ].next )
        {
            if( pPointers[ slot ].releasePending != 0u )
            {
                continue;
            }
            Impact* pImpact = pPointers[ slot ].pImpact;
            pImpact->execute( pContext, pRegistry, &s_emptyArray );
            if( pImpact->releaseWhenFinished && pImpact->executionState != ImpactExecutionState_Running )
            {
                // Within the pass this only marks the impact, so the slot and its next link stay
                // as they are while the walk goes on.
                releaseImpact( slot );
            }
        }
        inPass = false;
        // Blocks replaced by addAttributesToImpact during the pass are freed now that the pass is
        // over.
        for( uint32_t index = 0u; index < retiredBlockCount; ++index )
        {
            heap.freeUnlocked( pRetiredBlocks[ index ], 0u );
        }
        retiredBlockCount = 0u;
        if( pendingReleases == 0u )
        {
            return;
        }
        // Impacts stopped during the pass go now. A destroy callback may stop further impacts (released at once
        // now), so the list is searched afresh each time.
        while( pendingReleases != 0u )
        {
            uint32_t slot = liveHead;
            while( slot != ListEnd && pPointers[ slot ].releasePending == 0u )
            {
                slot = pHandles[ slot ].next;
            }
            if( slot == ListEnd )
            {
                break;
            }
            releaseImpact( slot );
        }
        // Reset in case the search found no marked slot while the count was still above zero.
        pendingReleases = 0u;
    }
}  // namespace quor
