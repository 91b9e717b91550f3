/*
 * Declares the data that the trigger nodes and the PlaySequence node are configured with, plus one
 * registration entry point per node type. Selector enums name entities either on the impact or on
 * an event. Fixed-layout filter records are packed into an ImpactFilterArray. Each node has a
 * configuration struct deriving from ImpactBaseNode and carrying its own SignatureCrc. Every
 * filter record has a typeCrc as its first field, which is what tells apart the differently sized
 * records stored at each offset, and the EntitySelector fields of configs and filters are meant to
 * be resolved through selectImpactEntity.
 */
#pragma once

// The trigger nodes: they make an impact react to what happens on the island. Most own an event handler, bound from
// the impact's creation to its release, that records matching events in the node's state during the event
// dispatch; the next run of the impact looks at what was recorded and runs the node's children. Also the
// PlaySequence node, which plays a sequence and hands its gameplay events to its children.

#include "vx_impacts/sources/global/node_type_registry.h"
#include "vx_impacts/sources/global/sequence_playback.h"

#include "eventsystem/sources/global/event_data.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Which of the impact's entities a node means; any other value stands for none.
    enum EntitySelector : uint32_t
    {
        // Because the owner is value 0, a selector field left zero-filled picks the owner rather
        // than no entity; only values outside 0 to 2 select nothing.
        EntitySelector_Self = 0u,  // the owner
        EntitySelector_SpawnerId = 1u,
        EntitySelector_TargetId = 2u,
    };
    // Event-side selectors for gameplay-event filters, numbered independently of EntitySelector.
    // SourceId is 0 here but TargetId is 1, while in EntitySelector 1 is the spawner, so an
    // eventEntity value must never be read with the impact-side enum or the reverse.
    enum OnGameplayEventFilterEntitySelector : uint32_t
    {
        OnGameplayEventFilterEntitySelector_SourceId = 0u,
        OnGameplayEventFilterEntitySelector_TargetId = 1u,
    };
    // Event-side selectors for hit-effect filters, with three values. TargetId is 2 here but 1 in
    // the gameplay-event enum, so a filter's eventEntity has to be read with the enum its field
    // comment names.
    enum OnHitEffectFilterEntitySelector : uint32_t
    {
        OnHitEffectFilterEntitySelector_SourceId = 0u,
        OnHitEffectFilterEntitySelector_OriginalSpawner = 1u,
        OnHitEffectFilterEntitySelector_TargetId = 2u,
    };

    // The filters of a trigger: the records back to back in data, one byte offset per filter. Each record begins
    // with its own type CRC.
    struct ImpactFilterArray
    {
        // Raw bytes holding filter records of different sizes, not one element per filter. With
        // only uint32_t fields, a MatchEntityFilter is 12 bytes and an IsPlayerFilter 8, so those
        // two could sit at offsets 0 and 12.
        ds::DynamicArray< uint8_t > data;
        // Byte position in data where each filter starts; the number of filters is the length of
        // this array, not anything derived from data.
        ds::DynamicArray< uint32_t > offsets;
    };
    // Breaks the build if the layout ever stops being 32 bytes; every config that embeds a filter
    // array depends on this size.
    static_assert( sizeof( ImpactFilterArray ) == 32u );

    struct IsPlayerGameplayEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0x0cbf336eu;
        uint32_t typeCrc;
        // Stored as a plain uint32_t holding an OnGameplayEventFilterEntitySelector value, keeping
        // the record a fixed 8 bytes.
        uint32_t eventEntity;  // OnGameplayEventFilterEntitySelector
    };
    struct MatchEntityGameplayEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0xda2873beu;
        uint32_t typeCrc;
        // The two fields use different enums: impactEntity picks among the impact's entities,
        // eventEntity among the event's source and target.
        uint32_t impactEntity;  // EntitySelector
        uint32_t eventEntity;   // OnGameplayEventFilterEntitySelector
    };
    struct IsInstanceOfGameplayEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0xc4fafed3u;
        uint32_t typeCrc;
        uint32_t eventEntity;  // OnGameplayEventFilterEntitySelector
        uint32_t templateCRC;
    };
    struct MatchEntityFilter
    {
        static constexpr uint32_t SignatureCrc = 0x0412a99au;
        uint32_t typeCrc;
        uint32_t impactEntity;  // EntitySelector
        uint32_t eventEntity;   // OnHitEffectFilterEntitySelector
    };
    struct IsPlayerFilter
    {
        static constexpr uint32_t SignatureCrc = 0x17acb15au;
        uint32_t typeCrc;
        uint32_t eventEntity;  // OnHitEffectFilterEntitySelector
    };
    struct IsInstanceOfFilter
    {
        static constexpr uint32_t SignatureCrc = 0xeeb0a3deu;
        uint32_t typeCrc;
        uint32_t eventEntity;  // OnHitEffectFilterEntitySelector
        uint32_t templateCRC;
    };
    struct MinerMiningEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0x3661f098u;
        uint32_t typeCrc;
        uint32_t impactEntity;  // EntitySelector
    };
    struct MatchTemplateTypeMiningEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0x9a95890du;
        uint32_t typeCrc;
        uint32_t templateCRC;
    };
    struct MatchBlockTypeMiningEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0xa1e22f00u;
        uint32_t typeCrc;
        // A single byte after the uint32_t type CRC; alignment pads the struct to 8 bytes, so the
        // block type takes up only one byte of its slot.
        uint8_t blockType;
    };
    struct PlacerPlacingEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0xda3b3a75u;
        uint32_t typeCrc;
        uint32_t impactEntity;  // EntitySelector
    };
    struct MatchTemplateTypePlacingEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0x5a208c34u;
        uint32_t typeCrc;
        uint32_t templateCRC;
    };
    struct MatchBlockTypePlacingEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0x24aa872fu;
        uint32_t typeCrc;
        uint8_t blockType;
    };
    struct DestinationTravelEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0xa667d3beu;
        // Reserved value for each of the three uint8_t ids below, so id 255 cannot be named as a
        // concrete planet, cluster or island.
        static constexpr uint8_t Any = 0xffu;
        uint32_t typeCrc;
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
    };
    struct MatchEntityTravelEventFilter
    {
        static constexpr uint32_t SignatureCrc = 0xda86f050u;
        uint32_t typeCrc;
        uint32_t impactEntity;  // EntitySelector
    };

    // ---- node configurations

    struct TriggerOnGameplayEventImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0xe168b959u;
        // Event identifier the node listens for, as a uint32_t; the filters then narrow down which
        // of those events count.
        uint32_t gameplayEvent;
        ImpactFilterArray filters;
        // Sits after the 32-byte filter array, so the struct is padded out past it.
        bool triggerOncePerUpdate;
    };
    struct TriggerOnHitEffectEventImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x86f8a417u;
        ImpactFilterArray filters;
    };
    struct TriggerOnItemPickupEventImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0xe2cc387eu;
        uint32_t pickedUpBy;  // EntitySelector
        uint32_t itemId;
        bool onlyCheckItem;
    };
    struct TriggerOnMiningEventImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x1ab7d366u;
        ImpactFilterArray filters;
    };
    struct TriggerOnPlacingEventImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0xebde82f5u;
        ImpactFilterArray filters;
    };
    struct TriggerOnTravelEventImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0xdecec3d9u;
        ImpactFilterArray filters;
    };
    struct TriggerOnEventImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x523f421cu;
        uint32_t gameplayEvent;
        // These flags and the count are plain fields with no filter array; this node has no
        // per-event filter records and relies only on these settings.
        bool receiveGlobalEvents;
        bool receiveEventsFromOtherEntities;
        bool triggerOncePerUpdate;
        bool returnAfterExecution;
        // Signed 32-bit, so unlike the unsigned counts elsewhere in this file it can hold negative
        // values.
        int32_t triggerOnCount;
        bool countOnProc;
    };
    enum TriggerOnCollisionOutputType : uint32_t
    {
        TriggerOnCollisionOutputType_Position = 0u,
        TriggerOnCollisionOutputType_Target = 1u,
        TriggerOnCollisionOutputType_Voxel = 2u,
    };
    struct TriggerOnCollisionImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x9db1c98eu;
        bool ignoreSpawner;
        uint32_t colliderMaskFilter;
        // Holds a TriggerOnCollisionOutputType value, where 0 is position, 1 target and 2 voxel; a
        // zero-filled config therefore outputs the position.
        uint32_t outputType;  // TriggerOnCollisionOutputType
    };
    struct TriggerOnStartCraftItemNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x7d49b0bfu;
        uint32_t itemId;
        bool checkCrafter;
        // impactEntity is an EntitySelector value resolved among the impact's own entities.
        uint32_t impactEntity;  // EntitySelector
    };
    enum TriggerOnInputCondition : uint32_t
    {
        TriggerOnInputCondition_NoInput = 0u,
        TriggerOnInputCondition_Input = 1u,
    };
    struct TriggerOnInputConditionImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0xb3a1d3ffu;
        uint32_t condition;  // TriggerOnInputCondition
    };
    struct TriggerOnUpdateImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x300d5f3eu;
    };
    struct TriggerTravelActionImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0xfaf4654eu;
        // Embeds a whole TravelEventData from the event system by value, so the config's size
        // follows that struct.
        TravelEventData travelActionEventData;
    };
    struct TriggerOnMovementImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0xec6680c3u;
        uint32_t entitySelector;  // EntitySelector
        float distance;           // compared with the squared distance moved
    };
    enum InventoryRange : uint32_t
    {
        InventoryRange_Inventory = 0u,
        InventoryRange_Backpack = 1u,
        InventoryRange_Actionbar = 2u,
        // Values 0 to 3; a zero-filled config looks at the whole inventory rather than one of its
        // parts.
        InventoryRange_PrimarySlot = 3u,
    };
    struct TriggerOnItemInInventoryNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x5570a6d6u;
        uint32_t itemId;
        // Unsigned item count that goes together with itemId; inventoryRange below chooses which
        // part of the inventory is looked at.
        uint32_t count;
        uint32_t entitySelector;  // EntitySelector
        uint32_t inventoryRange;  // InventoryRange
    };
    enum FirstPersonChangeDirection : uint32_t
    {
        FirstPersonChangeDirection_DontCare = 0u,
        FirstPersonChangeDirection_IntoFirstPerson = 1u,
        // Spelled Outoff as declared; persisted configs store the number 2, so renaming the
        // enumerator does not change data.
        FirstPersonChangeDirection_OutoffFirstPerson = 2u,
    };
    struct TriggerOnFirstPersonChangeImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x9d148cafu;
        // Holds a FirstPersonChangeDirection value; 0 is DontCare, so a zero-filled config reacts
        // to both directions.
        uint32_t direction;  // FirstPersonChangeDirection
    };
    enum LoopType : uint32_t
    {
        LoopType_Loop = 0u,
        LoopType_LoopIndefinitely = 1u,
    };
    struct PlaySequenceImpactNodeConfig : ImpactBaseNode
    {
        static constexpr uint32_t SignatureCrc = 0x42467ef4u;
        Sequence sequenceData;
        // Holds a LoopType value, where 0 is Loop and 1 LoopIndefinitely.
        uint32_t loopType;  // LoopType
        // 16-bit, so the largest count it can hold is 65535.
        uint16_t loopCount;
    };

    // The entity the selector names among the impact's own; InvalidEntityId for any other value.
    EntityId selectImpactEntity( const Impact* pImpact, uint32_t selector );

    // Registration, each with its process-wide slot (impact_node_types.cpp lists them in the island's order).
#define QUOR_DECLARE_TRIGGER_NODE_TYPE( name )                                                                         \
    namespace name                                                                                                     \
    {                                                                                                                  \
        extern ImpactNodeTypeSlot s_slot;                                                                              \
        int64_t registerType( NodeTypeRegistry* pRegistry );                                                           \
    }
    // Each line expands into a namespace named after the node, holding an extern
    // ImpactNodeTypeSlot and a registerType taking the registry and returning int64_t. Being
    // extern, each slot needs exactly one definition elsewhere in the program. The #undef below
    // keeps the macro from leaking into files that include this header.
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_input_condition_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( play_sequence_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_collision_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_update_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_event_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_travel_action_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_start_craft_item_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_movement_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_item_in_inventory_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_first_person_change_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_hit_effect_event_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_gameplay_event_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_travel_event_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_mining_event_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_placing_event_impact_node )
    QUOR_DECLARE_TRIGGER_NODE_TYPE( trigger_on_item_pickup_event_impact_node )
#undef QUOR_DECLARE_TRIGGER_NODE_TYPE
}  // namespace quor
