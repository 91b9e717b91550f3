/*
 * Handlers for impact graph nodes that post gameplay and item-use feedback events, set the
 * impact's user result, gate the walk on the input's element count, write that count into an
 * attribute, and react when a measured time crosses a threshold. Each handler reads its node's
 * config by node index and passes its input unchanged to Impact::executeChildren, either always or
 * only when its condition holds; SetResult and CountInput run no children. Lookup failures are
 * traced and end the impact through failImpact. CheckStandstillTime is the only node here with
 * per-node state, which initState sets up before any handleImpact reads it.
 */
#include "vx_impacts/sources/global/impact_nodes_events.h"

#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"

#include "base/sources/global/trace.h"

namespace quor
{
    uint32_t getNodeEntityTemplate( ImpactContext* pContext, EntityId entity )
    {
        if( entity == InvalidEntityId || pContext->pEntityConfigProvider == nullptr )
        {
            return 0u;
        }
        return pContext->pEntityConfigProvider->getEntityTemplateCrc( entity );
    }

    namespace send_event_impact_node
    {
        namespace
        {
            void postGameplayEvent( Impact* pImpact, ImpactContext* pContext, uint32_t eventName, EntityId target )
            {
                // Without an event system the event is skipped silently, and the calling handlers
                // still run their children.
                if( pContext->pEventSystem == nullptr )
                {
                    return;
                }
                // Zero-initialised, so every field that is not set below stays 0.
                GameplayEventData event = {};
                event.type = eventName;
                event.zOrder = 0xffffffffu;
                event.sourceEntityId = pImpact->getOwner();
                event.targetEntityId = target;
                // Owner and target are resolved separately, so each side gets 0 on its own when
                // its id is invalid.
                event.sourceEntityTemplateCRC = getNodeEntityTemplate( pContext, pImpact->getOwner() );
                event.targetEntityTemplateCRC = getNodeEntityTemplate( pContext, target );
                event.voxelType = 0u;
                // A full event pool drops the event; the walk goes on.
                pContext->pEventSystem->postEventData( event, "send_event_impact_node" );
            }
        }  // namespace

        // Posts one event per EntityInteractionData element, each addressed to that element's
        // target, then forwards the input untouched. When the input holds no such elements,
        // getEntityElements gives null and no event is posted, but the children still run.
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< SendEventImpactNodeConfig >( pImpact, nodeIndex );
            const EntityInteractionData* pElements = getEntityElements( input );
            for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
            {
                postGameplayEvent( pImpact, pContext, pConfig->gameplayEventName, pElements[ index ].target.id );
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }

        // Posts a single event at the impact's own target, whatever the input's kind or count.
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< SendEventImpactNodeConfig >( pImpact, nodeIndex );
            postGameplayEvent( pImpact, pContext, pConfig->gameplayEventName, pImpact->getTarget() );
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace send_event_impact_node

    namespace send_item_use_feedback_impact_node
    {
        // Posts one feedback event per entity element. The element's target becomes the event's
        // source entity, and every event carries the same slot taken from the impact's source
        // data. Without an event system or entity elements nothing is posted, yet the children
        // still run.
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< SendItemUseFeedbackImpactNodeConfig >( pImpact, nodeIndex );
            const EntityInteractionData* pElements = getEntityElements( input );
            for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
            {
                if( pContext->pEventSystem != nullptr )
                {
                    ItemUseFeedbackEventData event = {};
                    event.type = pConfig->itemUseFeedbackType;
                    event.inventorySlotIndex = getSourceInventorySlot( pImpact );
                    event.sourceEntityId = pElements[ index ].target.id;
                    pContext->pEventSystem->postEventData( event, "SendItemUseFeedback" );
                }
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace send_item_use_feedback_impact_node

    namespace set_result_impact_node
    {
        // Writes the configured result, or its negation, and finishes the impact instead of
        // running children. With result true, for example, an input of kind None or one that has
        // elements gives true, while an entity input emptied to zero elements gives false.
        void handleImpact( Impact* pImpact, ImpactContext*, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< SetResultImpactNodeConfig >( pImpact, nodeIndex );
            // An input of some kind without elements (a filter that let nothing through) turns the result round.
            const bool emptied = input.elementType != ImpactDataKind_None && input.count == 0u;
            pImpact->setUserResult( emptied ? !pConfig->result : pConfig->result );
            finishImpact( pImpact );
        }
    }  // namespace set_result_impact_node

    namespace trigger_group_result_impact_node
    {
        // Pure pass-through: the children get the input unchanged.
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace trigger_group_result_impact_node

    namespace continue_on_input_condition_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< ContinueOnInputConditionImpactNodeConfig >( pImpact, nodeIndex );
            // The count is turned into a float so it can be compared with the config's float
            // value. For example, 3 elements against 2.5 fails with Less and passes with Greater.
            const float count = float( input.count );
            bool holds = false;
            switch( pConfig->operation )
            {
                case ContinueImpactOperator_Less:
                    holds = count < pConfig->value;
                    break;
                case ContinueImpactOperator_Equal:
                    holds = count == pConfig->value;
                    break;
                case ContinueImpactOperator_Greater:
                    holds = count > pConfig->value;
                    break;
                // An operation outside the three known values leaves holds false, so the children
                // never run.
                default:
                    break;
            }
            // When the condition fails nothing more happens: the impact is neither failed nor
            // finished here.
            if( holds )
            {
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
            }
        }
    }  // namespace continue_on_input_condition_impact_node

    namespace count_input_impact_node
    {
        // Stores the input's element count, or max minus that count, in the impact's named
        // attribute. No children are run afterwards.
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< CountInputImpactNodeConfig >( pImpact, nodeIndex );
            Attribute* pAttribute = findAttribute( pImpact->pAttributes, pImpact->attributeCount,
                                                   pConfig->attributeName );
            if( pAttribute == nullptr )
            {
                traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(),
                               "[count_input_impact_node] Attribute not found in '%s'\n", pImpact->getDebugName() );
                failImpact( pImpact );
                return;
            }
            float value = float( input.count );
            if( pConfig->maxMinusInput )
            {
                // Without a max there is nothing to count down from: the attribute keeps its value.
                if( pAttribute->getMax() == nullptr )
                {
                    traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(),
                                   "[count_input_impact_node] Attribute without max in '%s'\n",
                                   pImpact->getDebugName() );
                    failImpact( pImpact );
                    return;
                }
                // For example, a max of 10 with 4 input elements stores 6; a count above the max
                // gives a negative value.
                value = pAttribute->getMaxValue() - value;
            }
            pAttribute->setValue( value );
        }
    }  // namespace count_input_impact_node

    namespace check_standstill_time_impact_node
    {
        // Binds the config into the node's state and resets the previous measurement to 0. The
        // first handleImpact therefore sees a rising edge whenever its first measurement is
        // already at or past a non-zero threshold.
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* )
        {
            CheckStandstillTimeState* pState = static_cast< CheckStandstillTimeState* >( pImpact->getNodeState( nodeIndex ) );
            pState->pConfig = static_cast< const CheckStandstillTimeImpactNodeConfig* >( pConfig );
            pState->previousMilliSeconds = 0u;
            return ImpactNodeResult_Success;
        }

        uint32_t destroyState( Impact*, uint32_t, ImpactContext* ) { return ImpactNodeResult_Success; }

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            CheckStandstillTimeState* pState = static_cast< CheckStandstillTimeState* >( pImpact->getNodeState( nodeIndex ) );
            const EntityInteractionData* pElements = getEntityElements( input );
            // Only a single entity element is accepted; zero elements, several elements, or a
            // non-entity input fail the impact.
            if( pElements == nullptr || input.count != 1u )
            {
                traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(),
                               "[check_standstill_time_impact_node] '%s' needs exactly one input element, got %u.\n",
                               pImpact->getDebugName(), uint32_t( input.count ) );
                failImpact( pImpact );
                return;
            }
            const EntityId target = pElements[ 0 ].target.id;
            uint32_t ticks = 0u;
            if( pContext->pEntityConfigProvider != nullptr )
            {
                // inverse switches the measurement from time standing still to time since the last
                // mark. Without a provider, both read as 0 ticks.
                ticks = pState->pConfig->inverse ? pContext->pEntityConfigProvider->getTimeSinceLastMark( target )
                                                 : pContext->pEntityConfigProvider->getTimeStandingStill( target );
            }
            // Ticks become milliseconds by the integral factor 33, so 90 ticks give 2970 ms.
            const uint32_t milliSeconds = ticks * MilliSecondsPerIslandTick;
            const uint32_t previous = pState->previousMilliSeconds;
            // The new measurement is stored before the comparison, so the next call compares
            // against this one.
            pState->previousMilliSeconds = milliSeconds;
            const uint32_t threshold = pState->pConfig->milliSeconds;
            // Children run only on the call where the time rises from below the threshold to at or
            // above it. With a threshold of 3000, the sequence 2970, 3003, 3036 fires once, at
            // 3003; a drop below the threshold re-arms it. With a threshold of 0 the test never
            // passes, because an unsigned previous value is never below 0.
            if( milliSeconds >= threshold && previous < threshold )
            {
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
            }
        }
    }  // namespace check_standstill_time_impact_node
}  // namespace quor
