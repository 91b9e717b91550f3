#pragma once

// The node types of an island's impacts: each binds a configuration record type (by its signature CRC, the typeId
// of the node header) to the runtime-state size of one node, optional init and destroy callbacks and the handler
// variants by input data kind. Every island fills its own registry in one fixed order; the process-wide type slot
// of each type keeps the index it received, which must be the same on every island.

#include "vx_impacts/sources/global/impact_description.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct Impact;
    struct ImpactContext;

    enum ImpactNodeResult : uint32_t
    {
        ImpactNodeResult_Success = 1u,
        ImpactNodeResult_Abort = 2u,
    };

    using ImpactNodeInitFunction = uint32_t ( * )( Impact* pImpact, uint32_t nodeIndex, const void* pConfig,
                                                   ImpactContext* pContext );
    // A handler fails its impact by setting the execution state to 2.
    using ImpactNodeHandlerFunction = void ( * )( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                  const ImpactDataArray& input );
    using ImpactNodeDestroyFunction = uint32_t ( * )( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
    // A rebuild of the impact (more attributes) has carried the node's state over byte by byte into the new block:
    // pNewState holds the old bytes and pImpact is the rebuilt impact under its old id. The new block's init has
    // already run (and registered what it registers, at the new state's address); the old state's destroy runs
    // right after this. A node whose state points into itself, or that other code reaches through its state (an
    // event handler object inside it), mends that here, so nothing is left pointing into the old block once it
    // is freed.
    using ImpactNodeMoveFunction = void ( * )( Impact* pImpact, uint32_t nodeIndex, const void* pOldState,
                                               void* pNewState, ImpactContext* pContext );

    struct ImpactNodeHandlerVariant
    {
        uint32_t inputKind;  // a data kind, 0 for an empty array, 0x7fffffff for any
        ImpactNodeHandlerFunction handler;
    };

    struct ImpactNodeType
    {
        uint64_t stateBytes;
        ImpactNodeInitFunction init;
        ImpactNodeDestroyFunction destroy;
        const ImpactNodeHandlerVariant* pVariants;
        uint64_t variantCount;
        uint32_t configHash;
        uint16_t index;
        const char* pName;
        // None for a state that can move as plain bytes.
        ImpactNodeMoveFunction move;
    };

    // The index a type received; -1 before its first registration.
    using ImpactNodeTypeSlot = int64_t;

    struct NodeTypeRegistry
    {
        static constexpr uint64_t GrowStep = 16u;

        MemoryAllocator* pAllocator = nullptr;
        ImpactNodeType* pTypes = nullptr;
        uint64_t count = 0u;
        uint64_t capacity = 0u;
        // Every start of an impact looks up the type of each of its nodes: an open-addressed index of the config
        // hashes (type index + 1, 0 for an empty entry), which holds the first type of each hash. Past
        // IndexedTypeLimit types the lookup walks the list.
        static constexpr uint32_t HashIndexSize = 1024u;
        static constexpr uint64_t IndexedTypeLimit = HashIndexSize / 2u;
        uint16_t hashIndex[ HashIndexSize ] = {};

        // Room for 16 entries; false when the memory is short.
        bool create( MemoryAllocator* pAllocator );
        void destroy();

        // Appends the type and gives its slot the index; answers the slot's previous value. A slot that holds
        // another index ends the process: the islands would disagree on what a type index means. -2 when the
        // array cannot grow (the type then has no index and its slot keeps its value).
        int64_t registerType( ImpactNodeTypeSlot* pSlot, uint64_t stateBytes, ImpactNodeInitFunction init,
                              ImpactNodeDestroyFunction destroy, const ImpactNodeHandlerVariant* pVariants,
                              uint64_t variantCount, uint32_t configHash, const char* pName,
                              ImpactNodeMoveFunction move = nullptr );
        // BaseNode: runs its children with the array it received.
        int64_t registerBaseNode();

        // Null, with a trace, for an index outside the registry.
        const ImpactNodeType* getType( uint64_t index ) const;
        // The first entry with the configuration hash; -1 when none.
        int64_t findTypeIndex( uint32_t configHash ) const;
    };

    // The slot of BaseNode.
    ImpactNodeTypeSlot* getBaseNodeTypeSlot();
}  // namespace quor
