#pragma once

// The nodes that tell the rest of the game what an impact did and steer the walk through the graph: gameplay events
// and item-use feedback, the impact's result, pass-through, continuing on an element count, counting into an
// attribute, and reacting once when a player has stood still (or moved) long enough. Their types are registered in
// the server's list (impact_node_types.cpp) with the callbacks declared here.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"
#include "vx_world/sources/global/game_data_handles.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Island ticks become milliseconds with this integral factor (1000 / 30).
    constexpr uint32_t MilliSecondsPerIslandTick = 1000u / 30u;

    struct SendEventImpactNodeConfig
    {
        ImpactBaseNode header;
        StringId gameplayEventName;
    };
    static_assert( sizeof( SendEventImpactNodeConfig ) == 16u &&
                   offsetof( SendEventImpactNodeConfig, gameplayEventName ) == 12u );

    struct SendItemUseFeedbackImpactNodeConfig
    {
        ImpactBaseNode header;
        StringId itemUseFeedbackType;
    };
    static_assert( sizeof( SendItemUseFeedbackImpactNodeConfig ) == 16u &&
                   offsetof( SendItemUseFeedbackImpactNodeConfig, itemUseFeedbackType ) == 12u );

    struct SetResultImpactNodeConfig
    {
        ImpactBaseNode header;
        bool result;
    };
    static_assert( sizeof( SetResultImpactNodeConfig ) == 16u && offsetof( SetResultImpactNodeConfig, result ) == 12u );

    // TriggerGroupResult ("GroupResult"): passes its input on; the server's registry leaves it out.
    struct TriggerGroupResultImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( TriggerGroupResultImpactNodeConfig ) == 12u );

    enum ContinueImpactOperator : uint32_t
    {
        ContinueImpactOperator_Less = 0u,
        ContinueImpactOperator_Equal = 1u,
        ContinueImpactOperator_Greater = 2u,
    };

    struct ContinueOnInputConditionImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t operation;  // ContinueImpactOperator
        float value = 0.0f;
    };
    static_assert( sizeof( ContinueOnInputConditionImpactNodeConfig ) == 20u &&
                   offsetof( ContinueOnInputConditionImpactNodeConfig, operation ) == 12u &&
                   offsetof( ContinueOnInputConditionImpactNodeConfig, value ) == 16u );

    struct CountInputImpactNodeConfig
    {
        ImpactBaseNode header;
        StringId attributeName;
        bool maxMinusInput;
    };
    static_assert( sizeof( CountInputImpactNodeConfig ) == 20u &&
                   offsetof( CountInputImpactNodeConfig, attributeName ) == 12u &&
                   offsetof( CountInputImpactNodeConfig, maxMinusInput ) == 16u );

    struct CheckStandstillTimeImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t milliSeconds;
        bool inverse;
    };
    static_assert( sizeof( CheckStandstillTimeImpactNodeConfig ) == 20u &&
                   offsetof( CheckStandstillTimeImpactNodeConfig, milliSeconds ) == 12u &&
                   offsetof( CheckStandstillTimeImpactNodeConfig, inverse ) == 16u );

    // The node state of CheckStandstillTime: its configuration and what it measured the time before.
    struct CheckStandstillTimeState
    {
        const CheckStandstillTimeImpactNodeConfig* pConfig;
        uint32_t previousMilliSeconds;
    };
    static_assert( sizeof( CheckStandstillTimeState ) == 16u );

    namespace send_event_impact_node
    {
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }  // namespace send_event_impact_node
    namespace send_item_use_feedback_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace set_result_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace trigger_group_result_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace continue_on_input_condition_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace count_input_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace check_standstill_time_impact_node
    {
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
        // Nothing to undo: the state only holds the measurement.
        uint32_t destroyState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }  // namespace check_standstill_time_impact_node

    // The template of an entity for the events these nodes post: 0 for no entity or without a provider.
    uint32_t getNodeEntityTemplate( ImpactContext* pContext, EntityId entity );
}  // namespace quor
