#pragma once

// The nodes that change attributes: buffs started on targets, modifiers held for as long as their impact runs,
// one-off changes, script checks and cooldowns. Their types are registered in the server's list
// (impact_node_types.cpp) with the callbacks declared here.
//
// A modifier is applied, remembered and withdrawn: every execution first withdraws what the node changed the time
// before, then applies anew and remembers the change; the node's destroy callback withdraws it for good. So it
// holds exactly while its impact runs, never piles up across ticks, and modifiers of several impacts add up.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include "vx_world/sources/global/server_bundle.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The gameplay event that announces a buff applied to its target.
    constexpr uint32_t BuffAppliedGameplayEvent = 0x877c139eu;
    // Targets a multi-target modifier remembers, and the values of one target's attribute snapshot.
    constexpr uint32_t ModifierMaxTargets = 16u;
    constexpr uint32_t ModifierSnapshotValues = 4u;

    struct ApplyBuffToTargetImpactNodeConfig
    {
        ImpactBaseNode header;
        ImpactDescriptionGenericResourceHandle appliedImpact;
        ds::DynamicArray< const uint32_t > copyAttributesFromSource;  // attribute full name ids
    };
    static_assert( sizeof( ApplyBuffToTargetImpactNodeConfig ) == 40u &&
                   offsetof( ApplyBuffToTargetImpactNodeConfig, appliedImpact ) == 16u &&
                   offsetof( ApplyBuffToTargetImpactNodeConfig, copyAttributesFromSource ) == 24u );

    struct ApplyModifierImpactNodeConfig
    {
        ImpactBaseNode header;
        StringId attributeName;
        LuaObjectGenericResourceHandle formula;
    };
    static_assert( sizeof( ApplyModifierImpactNodeConfig ) == 24u &&
                   offsetof( ApplyModifierImpactNodeConfig, attributeName ) == 12u &&
                   offsetof( ApplyModifierImpactNodeConfig, formula ) == 16u );
    struct ApplyModifierMultiTargetImpactNodeConfig : ApplyModifierImpactNodeConfig
    {
    };
    static_assert( sizeof( ApplyModifierMultiTargetImpactNodeConfig ) == 24u );

    // The text id under which clients show an attribute's name.
    using AttributeLocaName = uint32_t;

    struct ApplyModifierSimpleImpactNodeConfig
    {
        ImpactBaseNode header;
        StringId attributeName;
        float value = 0.0f;
        AttributeLocaName attributeLocaName;  // for display only
        const char* attributeDebugName;       // for display only
    };
    static_assert( sizeof( ApplyModifierSimpleImpactNodeConfig ) == 32u &&
                   offsetof( ApplyModifierSimpleImpactNodeConfig, value ) == 16u &&
                   offsetof( ApplyModifierSimpleImpactNodeConfig, attributeLocaName ) == 20u &&
                   offsetof( ApplyModifierSimpleImpactNodeConfig, attributeDebugName ) == 24u );
    struct ApplyModifierSimpleMultiTargetImpactNodeConfig : ApplyModifierSimpleImpactNodeConfig
    {
    };
    static_assert( sizeof( ApplyModifierSimpleMultiTargetImpactNodeConfig ) == 32u );

    struct ChangeAttributeImpactNodeConfig
    {
        ImpactBaseNode header;
        LuaObjectGenericResourceHandle formula;
    };
    static_assert( sizeof( ChangeAttributeImpactNodeConfig ) == 24u &&
                   offsetof( ChangeAttributeImpactNodeConfig, formula ) == 16u );

    struct ChangeAttributeSimpleImpactNodeConfig
    {
        ImpactBaseNode header;
        StringId attributeName;
        float value = 0.0f;
    };
    static_assert( sizeof( ChangeAttributeSimpleImpactNodeConfig ) == 20u &&
                   offsetof( ChangeAttributeSimpleImpactNodeConfig, value ) == 16u );

    struct CheckAttributeImpactNodeConfig
    {
        ImpactBaseNode header;
        LuaObjectGenericResourceHandle script;
    };
    static_assert( sizeof( CheckAttributeImpactNodeConfig ) == 24u &&
                   offsetof( CheckAttributeImpactNodeConfig, script ) == 16u );

    struct SetCooldownImpactNodeConfig
    {
        ImpactBaseNode header;
        LuaObjectGenericResourceHandle script;
    };
    static_assert( sizeof( SetCooldownImpactNodeConfig ) == 24u &&
                   offsetof( SetCooldownImpactNodeConfig, script ) == 16u );

    struct UpdateCooldownImpactNodeConfig
    {
        ImpactBaseNode header;
        ds::DynamicArray< const uint32_t > cooldownAttributes;  // attribute name ids
    };
    static_assert( sizeof( UpdateCooldownImpactNodeConfig ) == 32u &&
                   offsetof( UpdateCooldownImpactNodeConfig, cooldownAttributes ) == 16u );

    // ---- the states of the modifier nodes: what each remembered target was changed by, and on which impact

    template< uint32_t ValueCount >
    struct ModifierEntry
    {
        float changes[ ValueCount ];
        uint32_t impactId;  // 0xFFFFFFFF: none
    };

    template< uint32_t ValueCount, uint32_t EntryCount, typename Config >
    struct ModifierState
    {
        ModifierEntry< ValueCount > entries[ EntryCount ];
        const Config* pConfig;
    };
    using ApplyModifierState = ModifierState< ModifierSnapshotValues, 1u, ApplyModifierImpactNodeConfig >;
    using ApplyModifierMultiTargetState =
        ModifierState< ModifierSnapshotValues, ModifierMaxTargets, ApplyModifierMultiTargetImpactNodeConfig >;
    using ApplyModifierSimpleState = ModifierState< 1u, 1u, ApplyModifierSimpleImpactNodeConfig >;
    using ApplyModifierSimpleMultiTargetState =
        ModifierState< 1u, ModifierMaxTargets, ApplyModifierSimpleMultiTargetImpactNodeConfig >;
    static_assert( sizeof( ApplyModifierState ) == 32u && offsetof( ApplyModifierState, pConfig ) == 24u );
    static_assert( sizeof( ApplyModifierSimpleState ) == 16u && offsetof( ApplyModifierSimpleState, pConfig ) == 8u );
    static_assert( offsetof( ApplyModifierMultiTargetState, pConfig ) == 320u &&
                   sizeof( ApplyModifierMultiTargetState ) <= 336u );
    static_assert( offsetof( ApplyModifierSimpleMultiTargetState, pConfig ) == 128u &&
                   sizeof( ApplyModifierSimpleMultiTargetState ) <= 144u );

    namespace apply_buff_to_target_impact_node
    {
        // Refuses a node without a buff to apply.
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
    }  // namespace apply_buff_to_target_impact_node
    // ApplyModifier: one target, the formula's change.
    namespace apply_modifier_impact_node
    {
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
        uint32_t destroyState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
        void moveState( Impact* pImpact, uint32_t nodeIndex, const void* pOldState, void* pNewState,
                        ImpactContext* pContext );
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
    }  // namespace apply_modifier_impact_node
    // ApplyModifierMultiTarget: up to 16 targets, the formula's change each.
    namespace apply_modifier_multi_target_impact_node
    {
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
        uint32_t destroyState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
        void moveState( Impact* pImpact, uint32_t nodeIndex, const void* pOldState, void* pNewState,
                        ImpactContext* pContext );
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
    }  // namespace apply_modifier_multi_target_impact_node
    // ApplyModifierSimple: one target, the configured value added.
    namespace apply_modifier_simple_impact_node
    {
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
        uint32_t destroyState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
        void moveState( Impact* pImpact, uint32_t nodeIndex, const void* pOldState, void* pNewState,
                        ImpactContext* pContext );
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
    }  // namespace apply_modifier_simple_impact_node
    // ApplyModifierSimpleMultiTarget: up to 16 targets, the configured value added to each.
    namespace apply_modifier_simple_multi_target_impact_node
    {
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
        uint32_t destroyState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
        void moveState( Impact* pImpact, uint32_t nodeIndex, const void* pOldState, void* pNewState,
                        ImpactContext* pContext );
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
    }  // namespace apply_modifier_simple_multi_target_impact_node
    namespace change_attribute_impact_node
    {
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
    }
    namespace change_attribute_simple_impact_node
    {
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }  // namespace change_attribute_simple_impact_node
    namespace check_attribute_impact_node
    {
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }  // namespace check_attribute_impact_node
    namespace set_cooldown_impact_node
    {
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
    }
    namespace update_cooldown_impact_node
    {
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
    }

    // Whether the target faces away from the source of the element: the element's source-to-target direction and
    // the target orientation's forward axis, both in the horizontal plane, point the same way. False without a
    // source or when either direction has no length.
    bool isElementTargetBehind( const EntityInteractionData& element );
}  // namespace quor
