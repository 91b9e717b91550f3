#pragma once

// The impact description resource ("IDRT"): a tree of nodes, each a configuration record that starts with the node
// header, plus the root attribute declarations. Loaded data is read in place and never changed. Also the typed
// arrays that nodes pass to their children and the data kinds they carry.

#include "dataschema/sources/global/reflection_builders.h"
#include "eventsystem/sources/global/event_data.h"
#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Defined with the attributes.
    struct AttributeDescription;

    struct ImpactConfigEntry
    {
        uint32_t configName;
        uint32_t referenceName;
    };
    static_assert( sizeof( ImpactConfigEntry ) == 8u );

    struct ImpactConfiguration
    {
        ds::DynamicArray< ImpactConfigEntry > config;
    };
    static_assert( sizeof( ImpactConfiguration ) == 16u );

    constexpr uint16_t ImpactNodeIndexNone = 0xffffu;

    // The first member of every node configuration record.
    struct ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x65deb5d5u;

        uint32_t typeId;  // signature CRC of the node's configuration type
        uint16_t parentIndex;
        uint16_t nextSiblingIndex;
        uint16_t childStartIndex;
    };
    static_assert( sizeof( ImpactBaseNode ) == 12u );
    static_assert( offsetof( ImpactBaseNode, parentIndex ) == 4u );
    static_assert( offsetof( ImpactBaseNode, nextSiblingIndex ) == 6u );
    static_assert( offsetof( ImpactBaseNode, childStartIndex ) == 8u );

    struct ImpactNodesDescription
    {
        // The count is the number of nodes; the data is one block with every node's record back to back.
        ds::DynamicArray< ImpactBaseNode > nodes;
        // Byte offset of node i's record within the block.
        ds::DynamicArray< uint32_t > nodeOffsets;
    };
    static_assert( sizeof( ImpactNodesDescription ) == 32u );

    struct ImpactDescription
    {
        static constexpr uint32_t SignatureCrc = 0xb3360b78u;
        static constexpr uint32_t ResourceTypeFourcc = 0x54524449u;  // "IDRT"

        ImpactConfiguration configuration;
        ds::DynamicArray< AttributeDescription > attributes;
        ImpactNodesDescription nodesDescription;
        uint32_t impactCRC;
        const char* pDbgName;
        bool isOneShot;
    };
    static_assert( sizeof( ImpactDescription ) == 88u );
    static_assert( offsetof( ImpactDescription, attributes ) == 16u );
    static_assert( offsetof( ImpactDescription, nodesDescription ) == 32u );
    static_assert( offsetof( ImpactDescription, impactCRC ) == 64u );
    static_assert( offsetof( ImpactDescription, pDbgName ) == 72u );
    static_assert( offsetof( ImpactDescription, isOneShot ) == 80u );

    // Other records refer to a loaded description through ImpactDescriptionGenericResourceHandle (the world
    // model's game data handles), whose record is this one.

    // A node that references another description; no node type is registered for it in the server.
    struct RefImpactNode : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0xae7efefau;
        const ImpactDescription* impactReference;
    };
    static_assert( sizeof( RefImpactNode ) == 24u );
    using PerkRefImpactNodeConfig = RefImpactNode;

    // ---- the data that nodes pass to their children

    constexpr uint32_t ImpactDataKind_None = 0u;
    constexpr uint32_t ImpactDataKind_Any = 0x7fffffffu;

    // The array does not own its elements.
    struct ImpactDataArray
    {
        uint32_t elementType;  // signature CRC of the element type, 0 for an empty array
        const void* pElements;
        uint64_t count;
    };

    struct EntityData
    {
        Vector3 position;
        Quaternion orientation;
        EntityId id;
    };
    static_assert( sizeof( EntityData ) == 48u );

    struct EntityInteractionData
    {
        static constexpr uint32_t SignatureCrc = 0x08ce96bfu;
        EntityData source;
        EntityData target;
        Vector3 contactPoint;
    };
    static_assert( sizeof( EntityInteractionData ) == 112u );

    // ItemStack (0x7ddee029) and GameplayEventData (0xfa242b45) are the event system's records.
    constexpr uint32_t ItemStackDataKind = 0x7ddee029u;

    struct VoxelSelection
    {
        static constexpr uint32_t SignatureCrc = 0xfd7a9899u;
        uint32_t zOrder;
        uint32_t zOrderAdjacent;  // 0xffffffff: the same voxel
    };
    static_assert( sizeof( VoxelSelection ) == 8u );

    struct ImpactPosition
    {
        static constexpr uint32_t SignatureCrc = 0xdda46558u;
        Vector3 position;
    };
    static_assert( sizeof( ImpactPosition ) == 16u );

    struct ChangeWorld
    {
        static constexpr uint32_t SignatureCrc = 0x7b00099eu;
        uint32_t zOrder;
        EntityId actorId;
        uint8_t voxelType;
    };
    static_assert( sizeof( ChangeWorld ) == 8u );

    constexpr uint32_t QuestRewardDataKind = 0xb90624ebu;

    // Capacities of the arrays nodes build.
    enum ImpactConfig : uint32_t
    {
        ImpactConfig_MaxTargets = 256u,
        ImpactConfig_MaxPositions = 32u,
    };

    // For logs: the name of a data kind, and the text of one element (in one static 256-byte buffer).
    const char* getImpactDataKindName( uint32_t kind );
    const char* getImpactDataElementText( const ImpactDataArray& array, uint64_t index );

    // ---- checks of loaded descriptions

    constexpr uint32_t ImpactMaxNodeCount = 128u;
    constexpr uint32_t ImpactMaxAttributeDescriptions = 128u;

    // The description's node tree is walked as stored, so a loaded one must be sound: at most 128 nodes, one offset
    // per node with its header inside the record block (nodeBlockSize bytes), every link 0xFFFF or a node index,
    // each node reached at most once from the root, at most 128 attribute descriptions. Null for a sound
    // description, otherwise what is wrong with it (for the caller's trace line).
    const char* validateImpactDescription( const ImpactDescription& description, uint64_t nodeBlockSize );

    // The record of node i (the caller checked the index).
    inline const ImpactBaseNode* getImpactNode( const ImpactNodesDescription& nodes, uint32_t index )
    {
        return reinterpret_cast< const ImpactBaseNode* >( reinterpret_cast< const uint8_t* >( nodes.nodes.pData ) +
                                                          nodes.nodeOffsets.pData[ index ] );
    }
}  // namespace quor
