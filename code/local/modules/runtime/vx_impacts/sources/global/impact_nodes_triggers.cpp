/*
 * Implements the impact trigger nodes: each type is registered with a state size, init, destroy
 * and move callbacks, and one run handler per accepted input kind, and that run handler decides
 * whether the node's children run and with what data. Event-driven triggers construct a
 * TriggerEventHandler inside their own node state. When the event system dispatches to it, the
 * handler only records what passed, as a flag, a saturating count or up to four collision hits,
 * writing through its pState back pointer. The node's next run reads that record, calls
 * Impact::executeChildren and clears it, so children see an event only when the node next runs.
 * Move callbacks re-point pState after the state is relocated, and destroy callbacks unbind and
 * destroy the handler. The triggers without events decide from their configuration, their input
 * and what the context's providers report on each run.
 */
#include "vx_impacts/sources/global/impact_nodes_triggers.h"

#include "entity/sources/global/player_count.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_stack_allocator.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "player_control/sources/global/inventory.h"
#include "vx_world/sources/global/server_bundle.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"
#include "vx_world/sources/global/voxel_index.h"
#include "math/sources/global/vector3_ops.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/timer.h"

#include <cstring>
#include <new>

namespace quor
{
    // Resolves a selector against the impact's current owner, spawner or target, read at the time
    // of the call, so a target changed after init is seen here, unlike selectStateEntity below.
    // Any other selector value yields InvalidEntityId.
    EntityId selectImpactEntity( const Impact* pImpact, uint32_t selector )
    {
        switch( selector )
        {
            case EntitySelector_Self:
                return pImpact->getOwner();
            case EntitySelector_SpawnerId:
                return pImpact->getSpawner();
            case EntitySelector_TargetId:
                return pImpact->getTarget();
            default:
                return InvalidEntityId;
        }
    }

    namespace
    {
        // The input handed to children by triggers that produce no data of their own: kind None,
        // no elements, count 0.
        const ImpactDataArray s_noElements{ ImpactDataKind_None, nullptr, 0u };

        // Player entities are exactly the ids below MaxPlayerCount; the IsPlayer filters and the
        // first-person check both rest on this rule.
        bool isPlayerEntity( EntityId id ) { return id < MaxPlayerCount; }

        // The configuration pointer is the first field of every trigger's state.
        template< typename Config >
        const Config* getConfig( Impact* pImpact, uint32_t nodeIndex )
        {
            // Only valid for types registered with storeConfiguration, whose 8-byte state holds
            // nothing but the configuration pointer. memcpy reads it without assuming the state is
            // aligned for a pointer.
            const void* pConfig = nullptr;
            std::memcpy( &pConfig, pImpact->getNodeState( nodeIndex ), sizeof( pConfig ) );
            return static_cast< const Config* >( pConfig );
        }

        uint32_t storeConfiguration( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* )
        {
            // Init callback for the triggers without state of their own: it copies the
            // configuration pointer, not the configuration, and always succeeds. The run handlers
            // dereference that pointer on every pass, so the configuration must outlive the
            // impact.
            std::memcpy( pImpact->getNodeState( nodeIndex ), &pConfig, sizeof( pConfig ) );
            return ImpactNodeResult_Success;
        }

        // ---- the event handler objects inside node states

        // The event system holds the handler's address, so the handler lives in the node state; it reaches the rest
        // of the state through its own pointer, which a moved state mends.
        class TriggerEventHandler : public EventHandler
        {
          public:
            // The name goes to the EventHandler base; pOwnerState is the node state that the typed
            // handler casts back to its State type.
            TriggerEventHandler( const char* pHandlerName, void* pOwnerState )
                : EventHandler( pHandlerName ), pState( pOwnerState )
            {
            }
            // Set at construction and rewritten by every move callback; without that rewrite,
            // events after a relocation would be written into the state's old bytes.
            void* pState;
        };

        // One handler type per event struct, state type and callback, so no trigger needs a class
        // of its own. It adds no fields, which is what lets every instance fit into
        // HandlerStorage, sized for the base.
        template< typename EventData, typename State, void ( *HandleEvent )( State*, const EventData& ) >
        class TypedTriggerEventHandler final : public TriggerEventHandler
        {
          public:
            using TriggerEventHandler::TriggerEventHandler;
            void handle( const EventHeader* pEvent ) override
            {
                // Events of another type, without a payload, or with a payload shorter than
                // EventData are dropped silently; the size check keeps the cast below from reading
                // past a short buffer.
                if( pEvent->type == EventData::SignatureCrc && pEvent->pData != nullptr &&
                    pEvent->dataSize >= sizeof( EventData ) )
                {
                    HandleEvent( static_cast< State* >( pState ), *static_cast< const EventData* >( pEvent->pData ) );
                }
            }
            // Reports the one event type this handler wants, the same SignatureCrc that handle
            // tests.
            void appendHandledEventTypes( EventTypeList* pList ) const override
            {
                pList->append( EventData::SignatureCrc );
            }
        };

        // Raw, aligned bytes inside each node state in which the handler is constructed in place,
        // so the handler's address lies within the impact's state memory.
        struct HandlerStorage
        {
            alignas( TriggerEventHandler ) uint8_t bytes[ sizeof( TriggerEventHandler ) ];

            // The object in bytes was created by placement new, so the cast is laundered. Valid
            // only between buildHandler and releaseHandler.
            TriggerEventHandler* get() { return std::launder( reinterpret_cast< TriggerEventHandler* >( bytes ) ); }
        };

        // Builds the handler; binds it when asked and the island has an event system.
        template< typename Handler >
        void buildHandler( HandlerStorage* pStorage, const char* pName, void* pState, EventSystem* pEvents, bool bind )
        {
            // With bind false or no event system, the handler exists but receives nothing;
            // releaseHandler still destroys it.
            Handler* pHandler = new( pStorage->bytes ) Handler( pName, pState );
            if( bind && pEvents != nullptr )
            {
                // From here on the event system may call handle, which writes into the node state
                // through pState.
                pEvents->addHandler( pHandler );
            }
        }

        void releaseHandler( HandlerStorage* pStorage )
        {
            // The counterpart of buildHandler, called from every destroy callback below.
            TriggerEventHandler* pHandler = pStorage->get();
            // Only a handler whose pEventSystem is set is removed from that system first; an
            // unbound one is only destroyed.
            if( pHandler->pEventSystem != nullptr )
            {
                pHandler->pEventSystem->removeListener( pHandler );
            }
            // An explicit destructor call because the object was placement-constructed; the bytes
            // themselves belong to the node state and are not freed here.
            pHandler->~TriggerEventHandler();
        }

        // ---- filters

        enum FilterResult
        {
            // Only Fail changes the outcome of passesFilters; Pass and Unknown both leave it as it
            // is.
            FilterResult_Fail,
            FilterResult_Pass,
            FilterResult_Unknown,
        };

        // A record that does not fit its array fails its filter: a cut record must not let every event through.
        template< typename Filter >
        bool readFilter( Filter* pFilter, const uint8_t* pRecord, uint64_t available )
        {
            // available counts the bytes from the record's first byte to the end of the filter
            // data. The filter struct is copied from that same first byte, where the typeCrc was
            // read.
            if( available < sizeof( Filter ) )
            {
                return false;
            }
            // Copied into a local because records sit at arbitrary byte offsets and need not be
            // aligned for Filter.
            std::memcpy( pFilter, pRecord, sizeof( Filter ) );
            return true;
        }

        // Every filter in order; a kind the trigger does not know leaves the result as it is.
        template< typename Check >
        bool passesFilters( const ImpactFilterArray& filters, const Check& check )
        {
            // A non-empty filter list with a missing offset or data array fails outright; an empty
            // list (count 0) passes every event.
            if( filters.offsets.count != 0u && ( filters.offsets.pData == nullptr || filters.data.pData == nullptr ) )
            {
                return false;
            }
            // Not short-circuited: every filter is checked even after one has failed, yet one Fail
            // is enough. Example: IsPlayer Pass, an unknown kind, then MatchEntity Fail gives
            // false.
            bool passed = true;
            for( uint32_t index = 0u; index < filters.offsets.count; ++index )
            {
                const uint64_t offset = filters.offsets.pData[ index ];
                // Each offset must leave room for the 4-byte typeCrc inside data; one offset past
                // the end fails the whole set, whatever the earlier filters returned.
                if( offset + sizeof( uint32_t ) > filters.data.count )
                {
                    return false;
                }
                uint32_t typeCrc = 0u;
                std::memcpy( &typeCrc, filters.data.pData + offset, sizeof( typeCrc ) );
                // The check gets the bytes left from this record to the end of data, which
                // readFilter compares with the size of its filter.
                const FilterResult result = check( typeCrc, filters.data.pData + offset, filters.data.count - offset );
                if( result == FilterResult_Fail )
                {
                    passed = false;
                }
            }
            return passed;
        }

        // ---- the common state of the event triggers

        struct EventTriggerState
        {
            // The configuration given at init; its real type depends on which trigger created the
            // state.
            const void* pConfig;
            // Captured at init. When null, the hit effect IsInstanceOf filter fails and the
            // gameplay one falls back to an exact crc match.
            EntityConfigProvider* pConfigProvider;
            // Stays -1 for every trigger but pickup, whose init stores the found index after
            // initEventTrigger returns.
            int16_t itemIndex;  // TriggerOnItemPickupEvent only
            // Copies of the impact's entities made at init: the filters compare events with these,
            // never with later values from the impact.
            EntityId owner;
            EntityId spawner;
            EntityId target;
            HandlerStorage handler;
            // The gameplay trigger counts up to 0xffffffff; the filter handlers overwrite it with
            // 0 or 1; pickup only ever sets 1.
            uint32_t pending;  // a count for TriggerOnGameplayEvent, a flag for the others
        };
        // Must stay within the 64 bytes every EventTriggerState user registers as its state size.
        static_assert( sizeof( EventTriggerState ) <= 64u );

        // Like selectImpactEntity but over the init-time copies, because the event callbacks reach
        // only the state, not the Impact.
        EntityId selectStateEntity( const EventTriggerState& state, uint32_t selector )
        {
            switch( selector )
            {
                case EntitySelector_Self:
                    return state.owner;
                case EntitySelector_SpawnerId:
                    return state.spawner;
                case EntitySelector_TargetId:
                    return state.target;
                default:
                    return InvalidEntityId;
            }
        }

        bool isEntityOfTemplate( EntityConfigProvider* pProvider, EntityId entity, uint32_t templateCrc )
        {
            // A missing provider or an invalid entity gives false without asking the provider.
            return pProvider != nullptr && entity != InvalidEntityId && pProvider->isEntityOfTemplate( entity, templateCrc );
        }

        template< typename Handler >
        uint32_t initEventTrigger( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext,
                                   const char* pName )
        {
            // Most fields are set before buildHandler binds the handler, so an event dispatched
            // right after it is added finds a complete state; the pickup itemIndex is set only
            // after this returns. Success is returned even without an event system, and such a
            // trigger's pending never leaves 0.
            EventTriggerState* pState = static_cast< EventTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            pState->pConfig = pConfig;
            pState->pConfigProvider = pContext->pEntityConfigProvider;
            pState->itemIndex = -1;
            pState->owner = pImpact->getOwner();
            pState->spawner = pImpact->getSpawner();
            pState->target = pImpact->getTarget();
            pState->pending = 0u;
            buildHandler< Handler >( &pState->handler, pName, pState, pContext->pEventSystem, true );
            return ImpactNodeResult_Success;
        }

        uint32_t destroyEventTrigger( Impact* pImpact, uint32_t nodeIndex, ImpactContext* )
        {
            // Unbinds before the state memory is freed or reused, removing the event system's
            // reference to a handler inside it.
            releaseHandler( &static_cast< EventTriggerState* >( pImpact->getNodeState( nodeIndex ) )->handler );
            return ImpactNodeResult_Success;
        }

        void moveEventTrigger( Impact*, uint32_t, const void*, void* pNewState, ImpactContext* )
        {
            // The handler is read from the new state, so its bytes must already be there; only the
            // back pointer needs rewriting, as every other field is a plain value.
            EventTriggerState* pState = static_cast< EventTriggerState* >( pNewState );
            pState->handler.get()->pState = pState;
        }

        // Flag triggers: a set flag is cleared and the children run once with the node's input.
        void runFlagTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // The run handler shared by the hit effect, travel, mining, placing and pickup
            // triggers, where pending is only 0 or 1.
            EventTriggerState* pState = static_cast< EventTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            if( pState->pending != 0u )
            {
                // Cleared before the children run, so a flag set again while they run survives to
                // the next pass; several events since the last run still give a single execution.
                pState->pending = 0u;
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
            }
        }

        // Any other selector gives InvalidEntityId; a MatchEntity filter then passes only when the
        // chosen impact entity is invalid as well.
        EntityId chooseGameplayEventEntity( const GameplayEventData& event, uint32_t selector )
        {
            switch( selector )
            {
                case OnGameplayEventFilterEntitySelector_SourceId:
                    return event.sourceEntityId;
                case OnGameplayEventFilterEntitySelector_TargetId:
                    return event.targetEntityId;
                default:
                    return InvalidEntityId;
            }
        }

        // OriginalSpawner reads the spawner recorded in the hit event, not the event's source.
        EntityId chooseHitEffectEntity( const HitEffectEventData& event, uint32_t selector )
        {
            switch( selector )
            {
                case OnHitEffectFilterEntitySelector_SourceId:
                    return event.sourceId;
                case OnHitEffectFilterEntitySelector_OriginalSpawner:
                    return event.impactOriginalSpawnerEntityId;
                case OnHitEffectFilterEntitySelector_TargetId:
                    return event.targetId;
                default:
                    return InvalidEntityId;
            }
        }

        // ---- TriggerOnGameplayEvent

        void handleGameplayEvent( EventTriggerState* pState, const GameplayEventData& event )
        {
            const auto* pConfig = static_cast< const TriggerOnGameplayEventImpactNodeConfig* >( pState->pConfig );
            // Events of another gameplay type neither pass nor clear anything: pending is left
            // untouched.
            if( event.type != pConfig->gameplayEvent )
            {
                return;
            }
            const bool passed = passesFilters( pConfig->filters, [ & ]( uint32_t typeCrc, const uint8_t* pRecord,
                                                                        uint64_t available ) {
                if( typeCrc == IsPlayerGameplayEventFilter::SignatureCrc )
                {
                    IsPlayerGameplayEventFilter filter;
                    // IsPlayer passes when the selected event entity has a player id; a short
                    // record fails.
                    return readFilter( &filter, pRecord, available ) &&
                                   isPlayerEntity( chooseGameplayEventEntity( event, filter.eventEntity ) )
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                if( typeCrc == MatchEntityGameplayEventFilter::SignatureCrc )
                {
                    MatchEntityGameplayEventFilter filter;
                    // MatchEntity compares one of the event's entities with one of the impact's
                    // init-time entities.
                    return readFilter( &filter, pRecord, available ) &&
                                   chooseGameplayEventEntity( event, filter.eventEntity ) ==
                                       selectStateEntity( *pState, filter.impactEntity )
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                if( typeCrc == IsInstanceOfGameplayEventFilter::SignatureCrc )
                {
                    IsInstanceOfGameplayEventFilter filter;
                    // IsInstanceOf uses the template crcs carried in the event, so no entity
                    // lookup is needed; an event selector other than source or target fails.
                    if( !readFilter( &filter, pRecord, available ) )
                    {
                        return FilterResult_Fail;
                    }
                    uint32_t templateCrc = 0u;
                    if( filter.eventEntity == OnGameplayEventFilterEntitySelector_SourceId )
                    {
                        templateCrc = event.sourceEntityTemplateCRC;
                    }
                    else if( filter.eventEntity == OnGameplayEventFilterEntitySelector_TargetId )
                    {
                        templateCrc = event.targetEntityTemplateCRC;
                    }
                    else
                    {
                        return FilterResult_Fail;
                    }
                    // With a provider, isOfTemplateType decides whether the event's template is of
                    // the filter's type; without one, only an identical crc passes.
                    const bool isInstance = pState->pConfigProvider != nullptr
                                                ? pState->pConfigProvider->isOfTemplateType( templateCrc,
                                                                                             filter.templateCRC )
                                                : templateCrc == filter.templateCRC;
                    return isInstance ? FilterResult_Pass : FilterResult_Fail;
                }
                return FilterResult_Unknown;
            } );
            // Each passing event adds one run; the count stops at 0xffffffff instead of wrapping
            // to 0 and losing every pending run.
            if( passed && pState->pending != 0xffffffffu )
            {
                ++pState->pending;
            }
        }

        void runGameplayEventTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                      const ImpactDataArray& input )
        {
            EventTriggerState* pState = static_cast< EventTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            const auto* pConfig = static_cast< const TriggerOnGameplayEventImpactNodeConfig* >( pState->pConfig );
            // Runs the children once per counted event, or once for all of them with
            // triggerOncePerUpdate, each time with the node's input. Example: 3 pending events
            // give three executions, or one with the flag.
            while( pState->pending > 0u )
            {
                if( pConfig->triggerOncePerUpdate )
                {
                    pState->pending = 0u;
                }
                else
                {
                    // Decremented before the children run, so an event counted while they run is
                    // also executed in this same loop.
                    --pState->pending;
                }
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
                // A failed impact stops the loop; the remaining count is kept for a later run.
                if( pImpact->executionState == ImpactExecutionState_Failed )
                {
                    return;
                }
            }
        }

        // ---- TriggerOnHitEffect

        void handleHitEffectEvent( EventTriggerState* pState, const HitEffectEventData& event )
        {
            const auto* pConfig = static_cast< const TriggerOnHitEffectEventImpactNodeConfig* >( pState->pConfig );
            // Every hit event decides the flag: a failing one clears what an earlier one of the dispatch set.
            pState->pending = passesFilters( pConfig->filters, [ & ]( uint32_t typeCrc, const uint8_t* pRecord,
                                                                      uint64_t available ) {
                if( typeCrc == MatchEntityFilter::SignatureCrc )
                {
                    MatchEntityFilter filter;
                    return readFilter( &filter, pRecord, available ) &&
                                   chooseHitEffectEntity( event, filter.eventEntity ) ==
                                       selectStateEntity( *pState, filter.impactEntity )
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                if( typeCrc == IsPlayerFilter::SignatureCrc )
                {
                    IsPlayerFilter filter;
                    return readFilter( &filter, pRecord, available ) &&
                                   isPlayerEntity( chooseHitEffectEntity( event, filter.eventEntity ) )
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                if( typeCrc == IsInstanceOfFilter::SignatureCrc )
                {
                    IsInstanceOfFilter filter;
                    // Unlike the gameplay trigger, IsInstanceOf here asks the provider about the
                    // live entity; a missing provider or an invalid selected entity fails the
                    // filter.
                    return readFilter( &filter, pRecord, available ) &&
                                   isEntityOfTemplate( pState->pConfigProvider,
                                                       chooseHitEffectEntity( event, filter.eventEntity ),
                                                       filter.templateCRC )
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                return FilterResult_Unknown;
            } ) ? 1u : 0u;
        }

        // ---- TriggerOnItemPickupEvent

        void handlePickupEvent( EventTriggerState* pState, const PickupLootEventData& event )
        {
            const auto* pConfig = static_cast< const TriggerOnItemPickupEventImpactNodeConfig* >( pState->pConfig );
            // The int16 round trip keeps all 16 bits, so an index above 32767 still compares
            // equal. With onlyCheckItem any entity's pickup counts; otherwise only the entity
            // pickedUpBy selects from the init-time copies.
            if( event.itemStack.itemIndex.value == uint16_t( pState->itemIndex ) &&
                ( pConfig->onlyCheckItem || event.entityId == selectStateEntity( *pState, pConfig->pickedUpBy ) ) )
            {
                // Only ever set here; runFlagTrigger clears it.
                pState->pending = 1u;
            }
        }

        using PickupHandler = TypedTriggerEventHandler< PickupLootEventData, EventTriggerState, &handlePickupEvent >;

        uint32_t initPickupTrigger( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext )
        {
            const auto* pNode = static_cast< const TriggerOnItemPickupEventImpactNodeConfig* >( pConfig );
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            // Without an item registry pItem stays null and the node aborts below.
            if( pContext->pItemRegistryAccessor != nullptr )
            {
                pContext->pItemRegistryAccessor->findItemById( &itemIndex, &pItem, pNode->itemId );
            }
            if( pItem == nullptr || itemIndex == InvalidItemIndex )
            {
                // Returns before initEventTrigger, so an aborted pickup trigger has no handler
                // built.
                return ImpactNodeResult_Abort;
            }
            initEventTrigger< PickupHandler >( pImpact, nodeIndex, pConfig, pContext, "TriggerOnItemPickupEvent" );
            // Stored after initEventTrigger, which resets itemIndex to -1.
            static_cast< EventTriggerState* >( pImpact->getNodeState( nodeIndex ) )->itemIndex = int16_t( itemIndex );
            return ImpactNodeResult_Success;
        }

        // ---- TriggerOnMiningEvent, TriggerOnPlacingEvent, TriggerOnTravelEvent

        constexpr uint32_t MiningResult_Mined = 3u;
        constexpr uint32_t MiningResult_Destroyed = 4u;

        void handleMiningEvent( EventTriggerState* pState, const MiningEventData& event )
        {
            // Events with any other result return before the filters and leave an earlier flag as
            // it was, while a mined event that fails a filter clears it.
            if( event.result != MiningResult_Mined && event.result != MiningResult_Destroyed )
            {
                return;
            }
            const auto* pConfig = static_cast< const TriggerOnMiningEventImpactNodeConfig* >( pState->pConfig );
            pState->pending = passesFilters( pConfig->filters, [ & ]( uint32_t typeCrc, const uint8_t* pRecord,
                                                                      uint64_t available ) {
                // Miner compares the mining entity with an impact entity; the template and block
                // filters compare the event's mined template crc and voxel type with the record.
                if( typeCrc == MinerMiningEventFilter::SignatureCrc )
                {
                    MinerMiningEventFilter filter;
                    return readFilter( &filter, pRecord, available ) &&
                                   event.entityId == selectStateEntity( *pState, filter.impactEntity )
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                if( typeCrc == MatchTemplateTypeMiningEventFilter::SignatureCrc )
                {
                    MatchTemplateTypeMiningEventFilter filter;
                    return readFilter( &filter, pRecord, available ) &&
                                   event.minedEntityTemplateCRC == filter.templateCRC
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                if( typeCrc == MatchBlockTypeMiningEventFilter::SignatureCrc )
                {
                    MatchBlockTypeMiningEventFilter filter;
                    return readFilter( &filter, pRecord, available ) && event.minedVoxelType == filter.blockType
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                return FilterResult_Unknown;
            } ) ? 1u : 0u;
        }

        void handlePlaceEvent( EventTriggerState* pState, const PlaceEventData& event )
        {
            const auto* pConfig = static_cast< const TriggerOnPlacingEventImpactNodeConfig* >( pState->pConfig );
            // The same set-or-clear pattern as mining, on the placer, the placed template crc and
            // the placed voxel type.
            pState->pending = passesFilters( pConfig->filters, [ & ]( uint32_t typeCrc, const uint8_t* pRecord,
                                                                      uint64_t available ) {
                if( typeCrc == PlacerPlacingEventFilter::SignatureCrc )
                {
                    PlacerPlacingEventFilter filter;
                    return readFilter( &filter, pRecord, available ) &&
                                   event.entityId == selectStateEntity( *pState, filter.impactEntity )
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                if( typeCrc == MatchTemplateTypePlacingEventFilter::SignatureCrc )
                {
                    MatchTemplateTypePlacingEventFilter filter;
                    return readFilter( &filter, pRecord, available ) && event.placedTemplate == filter.templateCRC
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                if( typeCrc == MatchBlockTypePlacingEventFilter::SignatureCrc )
                {
                    MatchBlockTypePlacingEventFilter filter;
                    return readFilter( &filter, pRecord, available ) && event.placedVoxelType == filter.blockType
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                return FilterResult_Unknown;
            } ) ? 1u : 0u;
        }

        bool matchesDestination( uint8_t wanted, uint8_t actual )
        {
            // Any is a wildcard per field. Example: planet Any, cluster 2, island Any accepts
            // every travel event into cluster 2 on any planet and island.
            return wanted == DestinationTravelEventFilter::Any || wanted == actual;
        }

        void handleTravelEvent( EventTriggerState* pState, const TravelEventData& event )
        {
            const auto* pConfig = static_cast< const TriggerOnTravelEventImpactNodeConfig* >( pState->pConfig );
            pState->pending = passesFilters( pConfig->filters, [ & ]( uint32_t typeCrc, const uint8_t* pRecord,
                                                                      uint64_t available ) {
                if( typeCrc == DestinationTravelEventFilter::SignatureCrc )
                {
                    DestinationTravelEventFilter filter;
                    return readFilter( &filter, pRecord, available ) &&
                                   matchesDestination( filter.planetId, event.planetId ) &&
                                   matchesDestination( filter.clusterId, event.clusterId ) &&
                                   matchesDestination( filter.islandId, event.islandId )
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                if( typeCrc == MatchEntityTravelEventFilter::SignatureCrc )
                {
                    MatchEntityTravelEventFilter filter;
                    // Compares triggeredPlayerId, the field runTravelActionTrigger fills with its
                    // impact's owner.
                    return readFilter( &filter, pRecord, available ) &&
                                   event.triggeredPlayerId == selectStateEntity( *pState, filter.impactEntity )
                               ? FilterResult_Pass
                               : FilterResult_Fail;
                }
                return FilterResult_Unknown;
            } ) ? 1u : 0u;
        }

        // ---- TriggerOnStartCraftingItem

        struct StartCraftingTriggerState
        {
            // Its own layout with a typed configuration pointer and no provider or item index; it
            // must fit the 48 bytes registered for this type.
            const TriggerOnStartCraftItemNodeConfig* pConfig;
            EntityId owner;
            EntityId spawner;
            EntityId target;
            uint8_t pending;
            HandlerStorage handler;
        };
        static_assert( sizeof( StartCraftingTriggerState ) <= 48u );

        void handleStartCraftingEvent( StartCraftingTriggerState* pState, const StartCraftingItemEventData& event )
        {
            // Events for another item are ignored and leave an earlier flag set.
            if( event.itemId != pState->pConfig->itemId )
            {
                return;
            }
            if( pState->pConfig->checkCrafter )
            {
                const uint32_t selector = pState->pConfig->impactEntity;
                // The same selection as selectStateEntity, over this state's copies; an unknown
                // selector gives InvalidEntityId.
                const EntityId crafter = selector == EntitySelector_Self        ? pState->owner
                                         : selector == EntitySelector_SpawnerId ? pState->spawner
                                         : selector == EntitySelector_TargetId  ? pState->target
                                                                                : InvalidEntityId;
                if( event.crafterId != crafter )
                {
                    return;
                }
            }
            // Several matching events before a run still give one execution.
            pState->pending = 1u;
        }

        using StartCraftingHandler = TypedTriggerEventHandler< StartCraftingItemEventData, StartCraftingTriggerState,
                                                               &handleStartCraftingEvent >;

        uint32_t initStartCraftingTrigger( Impact* pImpact, uint32_t nodeIndex, const void* pConfig,
                                           ImpactContext* pContext )
        {
            auto* pState = static_cast< StartCraftingTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            pState->pConfig = static_cast< const TriggerOnStartCraftItemNodeConfig* >( pConfig );
            pState->owner = pImpact->getOwner();
            pState->spawner = pImpact->getSpawner();
            pState->target = pImpact->getTarget();
            pState->pending = 0u;
            // Fields are set before the handler is bound, as in initEventTrigger; the result is
            // Success even without an event system.
            buildHandler< StartCraftingHandler >( &pState->handler, "TriggerOnStartCraftingItemImpact", pState,
                                                  pContext->pEventSystem, true );
            return ImpactNodeResult_Success;
        }

        uint32_t destroyStartCraftingTrigger( Impact* pImpact, uint32_t nodeIndex, ImpactContext* )
        {
            releaseHandler( &static_cast< StartCraftingTriggerState* >( pImpact->getNodeState( nodeIndex ) )->handler );
            return ImpactNodeResult_Success;
        }

        void moveStartCraftingTrigger( Impact*, uint32_t, const void*, void* pNewState, ImpactContext* )
        {
            auto* pState = static_cast< StartCraftingTriggerState* >( pNewState );
            pState->handler.get()->pState = pState;
        }

        // The children run first, then the flag is cleared.
        void runStartCraftingTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                      const ImpactDataArray& input )
        {
            auto* pState = static_cast< StartCraftingTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            if( pState->pending != 0u )
            {
                // Children first, then cleared: a flag raised while the children run is dropped,
                // unlike in runFlagTrigger.
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
                pState->pending = 0u;
            }
        }

        // ---- TriggerOnEvent

        struct OnEventTriggerState
        {
            const TriggerOnEventImpactNodeConfig* pConfig;
            // Matching events not yet stepped through; saturates at 0xffff in countMatchingEvent.
            uint16_t pending;
            // Steps counted toward triggerOnCount; a uint16 that wraps after 65535.
            uint16_t counter;
            // Whether the previous step fired; without countOnProc it makes the following step not
            // count.
            bool firedLastTime;
            EntityId owner;
            HandlerStorage handler;
        };
        static_assert( sizeof( OnEventTriggerState ) <= 48u );

        void countMatchingEvent( OnEventTriggerState* pState )
        {
            if( pState->pending != 0xffffu )
            {
                ++pState->pending;
            }
        }

        void handleOnEventEvent( OnEventTriggerState* pState, const GameplayEventData& event )
        {
            if( event.type != pState->pConfig->gameplayEvent )
            {
                return;
            }
            // Without receiveEventsFromOtherEntities, only events whose source is the owner
            // captured at init are counted.
            if( !pState->pConfig->receiveEventsFromOtherEntities && event.sourceEntityId != pState->owner )
            {
                return;
            }
            countMatchingEvent( pState );
        }

        using OnEventHandler =
            TypedTriggerEventHandler< GameplayEventData, OnEventTriggerState, &handleOnEventEvent >;

        uint32_t initOnEventTrigger( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext )
        {
            auto* pState = static_cast< OnEventTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            pState->pConfig = static_cast< const TriggerOnEventImpactNodeConfig* >( pConfig );
            pState->pending = 0u;
            pState->counter = 0u;
            pState->firedLastTime = false;
            pState->owner = pImpact->getOwner();
            // Without either source the node counts only the events it is given as input.
            const bool bind = pState->pConfig->receiveGlobalEvents || pState->pConfig->receiveEventsFromOtherEntities;
            // The handler is built even when unbound, so destroy and move can treat every state
            // alike.
            buildHandler< OnEventHandler >( &pState->handler, "TriggerOnEventImpact", pState, pContext->pEventSystem,
                                            bind );
            return ImpactNodeResult_Success;
        }

        uint32_t destroyOnEventTrigger( Impact* pImpact, uint32_t nodeIndex, ImpactContext* )
        {
            releaseHandler( &static_cast< OnEventTriggerState* >( pImpact->getNodeState( nodeIndex ) )->handler );
            return ImpactNodeResult_Success;
        }

        void moveOnEventTrigger( Impact*, uint32_t, const void*, void* pNewState, ImpactContext* )
        {
            auto* pState = static_cast< OnEventTriggerState* >( pNewState );
            pState->handler.get()->pState = pState;
        }

        // One counting step; true when it fired.
        bool countOnEventStep( OnEventTriggerState* pState )
        {
            // A count below 1 would be a modulo by zero (or fire on no step): it counts as 1.
            const int32_t configured = pState->pConfig->triggerOnCount;
            // Example with triggerOnCount 3 and countOnProc off: steps 1 to 3 fire on step 3, step
            // 4 reverts the counter to 3, and steps 5 to 7 fire on step 7; with countOnProc, steps
            // 3 and 6 fire.
            const uint32_t every = configured >= 1 ? uint32_t( configured ) : 1u;
            const uint16_t before = pState->counter;
            // After 65535 the counter wraps to 0, and 0 is a multiple of every count, so the step
            // that reaches it fires.
            pState->counter = uint16_t( pState->counter + 1u );
            const bool fired = pState->counter % every == 0u;
            // Without countOnProc the step right after a firing does not count.
            if( !fired && !pState->pConfig->countOnProc && pState->firedLastTime )
            {
                pState->counter = before;
            }
            pState->firedLastTime = fired;
            return fired;
        }

        void runOnEventTriggerSteps( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex )
        {
            auto* pState = static_cast< OnEventTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            bool anyFired = false;
            const auto step = [ & ]() {
                if( countOnEventStep( pState ) )
                {
                    anyFired = true;
                    Impact::executeChildren( pImpact, pContext, s_noElements, nodeIndex );
                }
            };
            // Nothing pending means no step, and counter and firedLastTime stay as they are.
            if( pState->pending == 0u )
            {
                return;
            }
            // All pending events collapse into a single step, which fires only if the counter
            // reaches a multiple of the count.
            if( pState->pConfig->triggerOncePerUpdate )
            {
                pState->pending = 0u;
                step();
            }
            else
            {
                // One step per pending event; a failure stops the loop and keeps the rest pending.
                while( pState->pending > 0u && pImpact->executionState != ImpactExecutionState_Failed )
                {
                    --pState->pending;
                    step();
                }
            }
            // The impact finishes with user result true after any firing step of this run, unless
            // a child has failed it.
            if( anyFired && pState->pConfig->returnAfterExecution &&
                pImpact->executionState != ImpactExecutionState_Failed )
            {
                pImpact->setUserResult( true );
                pImpact->setExecutionState( ImpactExecutionState_Finished );
            }
        }

        // The no-input variant: only events delivered by the event system are stepped through.
        void runOnEventTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            runOnEventTriggerSteps( pImpact, pContext, nodeIndex );
        }

        void runOnEventTriggerWithEvents( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                          const ImpactDataArray& input )
        {
            auto* pState = static_cast< OnEventTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            // Input elements are read as GameplayEventData and counted by type alone; the
            // owner-source rule of handleOnEventEvent does not apply here. A null pElements counts
            // nothing.
            const auto* pEvents = static_cast< const GameplayEventData* >( input.pElements );
            for( uint64_t index = 0u; pEvents != nullptr && index < input.count; ++index )
            {
                if( pEvents[ index ].type == pState->pConfig->gameplayEvent )
                {
                    countMatchingEvent( pState );
                }
            }
            // Events from the input and from the event system are stepped through together.
            runOnEventTriggerSteps( pImpact, pContext, nodeIndex );
        }

        // ---- TriggerOnCollision

        constexpr uint32_t MaxCollisionHits = 4u;
        // A collider counts as voxel only when all three bits are set, not any one of them.
        constexpr uint32_t VoxelColliderBits =
            ColliderMask_VoxelSolid | ColliderMask_VoxelCollision | ColliderMask_VoxelPickable;
        const char* const TooManyHitsFormat = "[OnCollisionEventNodeHandler::handleEvent] Too many hits to handle\n";

        // Contacts come from where players move: the line is limited per owner entity.
        RateLimitedWarnings s_collisionWarnings = { "[OnCollisionEventNodeHandler::handleEvent]", {}, 0u };

        // A copy of the other collider's id and flags plus the contact point and normal as plain
        // floats, kept until the next run.
        struct CollisionHit
        {
            uint32_t colliderId;
            uint32_t isA;
            uint32_t checkAgainst;
            float contactPoint[ 3 ];
            float contactNormal[ 3 ];
        };

        struct CollisionTriggerState
        {
            const TriggerOnCollisionImpactNodeConfig* pConfig;
            PositionProvider* pPositionProvider;
            EntityId owner;
            EntityId spawner;
            // Ranges from 0 to MaxCollisionHits; every run resets it.
            uint32_t hitCount;
            HandlerStorage handler;
            CollisionHit hits[ MaxCollisionHits ];
        };
        // Must fit the 288 bytes registered for TriggerOnCollision.
        static_assert( sizeof( CollisionTriggerState ) <= 288u );

        bool isVoxelOfSpawner( const CollisionTriggerState& state, const ColliderInfo& collider,
                               const Vector3& position )
        {
            // The position is turned into a Morton block index and the provider asked whether that
            // block lies inside the spawner entity.
            return ( collider.flags.isA & VoxelColliderBits ) == VoxelColliderBits &&
                   state.pPositionProvider != nullptr &&
                   state.pPositionProvider->isBlockIndexInsideEntity( state.spawner,
                                                                      encodeVoxelMortonIndex( position ) );
        }

        void handleContactEvent( CollisionTriggerState* pState, const ContactEventData& event )
        {
            // The capacity check comes first, so once four hits are stored every later contact,
            // whether it involves the owner or not, only emits the rate-limited line until the
            // next run.
            if( pState->hitCount >= MaxCollisionHits )
            {
                traceRateLimited( &s_collisionWarnings, getTimeNs(), TraceLevel_Info, pState->owner, TooManyHitsFormat );
                return;
            }
            if( pState->owner == InvalidEntityId )
            {
                return;
            }
            const ColliderInfo* pOther = nullptr;
            // Contacts where neither collider is the owner are ignored; otherwise the other side
            // is the one stored.
            if( event.colliderInfoA.id == pState->owner )
            {
                pOther = &event.colliderInfoB;
            }
            else if( event.colliderInfoB.id == pState->owner )
            {
                pOther = &event.colliderInfoA;
            }
            else
            {
                return;
            }
            const TriggerOnCollisionImpactNodeConfig& config = *pState->pConfig;
            // With ignoreSpawner, a contact is dropped when either collider is the spawner or a
            // voxel collider inside it; an invalid spawner skips this test.
            if( config.ignoreSpawner && pState->spawner != InvalidEntityId )
            {
                if( event.colliderInfoA.id == pState->spawner || event.colliderInfoB.id == pState->spawner ||
                    isVoxelOfSpawner( *pState, event.colliderInfoA, event.colliderPositionA ) ||
                    isVoxelOfSpawner( *pState, event.colliderInfoB, event.colliderPositionB ) )
                {
                    return;
                }
            }
            // The other collider's isA must share a bit with colliderMaskFilter; a mask of 0 drops
            // every contact.
            if( ( config.colliderMaskFilter & pOther->flags.isA ) == 0u )
            {
                return;
            }
            // A collider with the same id and flags is stored once per run, keeping the first
            // contact's point and normal.
            for( uint32_t index = 0u; index < pState->hitCount; ++index )
            {
                const CollisionHit& hit = pState->hits[ index ];
                if( hit.colliderId == pOther->id && hit.isA == pOther->flags.isA &&
                    hit.checkAgainst == pOther->flags.checkAgainst )
                {
                    return;
                }
            }
            // The index is below MaxCollisionHits because of the check at the top of the handler.
            CollisionHit& hit = pState->hits[ pState->hitCount++ ];
            hit.colliderId = pOther->id;
            hit.isA = pOther->flags.isA;
            hit.checkAgainst = pOther->flags.checkAgainst;
            hit.contactPoint[ 0 ] = event.contactPoint.x;
            hit.contactPoint[ 1 ] = event.contactPoint.y;
            hit.contactPoint[ 2 ] = event.contactPoint.z;
            hit.contactNormal[ 0 ] = event.contactNormal.x;
            hit.contactNormal[ 1 ] = event.contactNormal.y;
            hit.contactNormal[ 2 ] = event.contactNormal.z;
        }

        using ContactHandler = TypedTriggerEventHandler< ContactEventData, CollisionTriggerState, &handleContactEvent >;

        uint32_t initCollisionTrigger( Impact* pImpact, uint32_t nodeIndex, const void* pConfig,
                                       ImpactContext* pContext )
        {
            auto* pState = static_cast< CollisionTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            pState->pConfig = static_cast< const TriggerOnCollisionImpactNodeConfig* >( pConfig );
            pState->pPositionProvider = pContext->pPositionProvider;
            pState->owner = pImpact->getOwner();
            pState->spawner = pImpact->getSpawner();
            pState->hitCount = 0u;
            // Bound last, as in the other triggers, after every field is set.
            buildHandler< ContactHandler >( &pState->handler, "TriggerOnCollisionImpact", pState,
                                            pContext->pEventSystem, true );
            return ImpactNodeResult_Success;
        }

        uint32_t destroyCollisionTrigger( Impact* pImpact, uint32_t nodeIndex, ImpactContext* )
        {
            releaseHandler( &static_cast< CollisionTriggerState* >( pImpact->getNodeState( nodeIndex ) )->handler );
            return ImpactNodeResult_Success;
        }

        void moveCollisionTrigger( Impact*, uint32_t, const void*, void* pNewState, ImpactContext* )
        {
            auto* pState = static_cast< CollisionTriggerState* >( pNewState );
            pState->handler.get()->pState = pState;
        }

        Vector3 toVector( const float ( &values )[ 3 ] ) { return makeVector( values[ 0 ], values[ 1 ], values[ 2 ] ); }

        void runCollisionTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            auto* pState = static_cast< CollisionTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            // The output type decides the data of each child run; an unknown type runs no children
            // for any hit.
            const uint32_t outputType = pState->pConfig->outputType;
            PositionProvider* pPositions = pContext->pPositionProvider;
            const uint32_t timeIndex = pImpact->getTimeIndex();
            for( uint32_t index = 0u; index < pState->hitCount; ++index )
            {
                const CollisionHit& hit = pState->hits[ index ];
                const Vector3 point = toVector( hit.contactPoint );
                if( outputType == TriggerOnCollisionOutputType_Position )
                {
                    // One position element per hit: the contact point.
                    const ImpactPosition position{ point };
                    Impact::executeChildren( pImpact, pContext, ImpactDataArray{ ImpactPosition::SignatureCrc, &position, 1u },
                                             nodeIndex );
                }
                else if( outputType == TriggerOnCollisionOutputType_Target )
                {
                    const EntityId hitEntity = EntityId( hit.colliderId );
                    // Hits on an invalid entity, or with no owner, are skipped without a child
                    // run.
                    if( hitEntity == InvalidEntityId || pState->owner == InvalidEntityId )
                    {
                        continue;
                    }
                    EntityInteractionData data = {};
                    data.source.id = pState->owner;
                    // Identity defaults; the transform lookups' results are ignored, so on failure
                    // these stay and the target position stays zero from the initialiser.
                    data.source.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                    data.target.id = hitEntity;
                    data.target.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                    if( pPositions != nullptr )
                    {
                        Vector3 ignored = {};
                        pPositions->getEntityTransform( &ignored, &data.source.orientation, pState->owner, timeIndex );
                        pPositions->getEntityTransform( &data.target.position, &data.target.orientation, hitEntity,
                                                        timeIndex );
                    }
                    // The source position is the contact point, not the owner's position; only the
                    // owner's orientation is taken from the provider.
                    data.source.position = point;
                    data.contactPoint = point;
                    Impact::executeChildren( pImpact, pContext,
                                             ImpactDataArray{ EntityInteractionData::SignatureCrc, &data, 1u },
                                             nodeIndex );
                }
                else if( outputType == TriggerOnCollisionOutputType_Voxel )
                {
                    const Vector3 normal = toVector( hit.contactNormal );
                    // Probes half a unit inside and outside along the normal; with normal (0, 1,
                    // 0) and contact y 5.0 they are y 4.5 and y 5.5.
                    const Vector3 inside =
                        makeVector( point.x - normal.x * 0.5f, point.y - normal.y * 0.5f, point.z - normal.z * 0.5f );
                    const Vector3 outside =
                        makeVector( point.x + normal.x * 0.5f, point.y + normal.y * 0.5f, point.z + normal.z * 0.5f );
                    VoxelSelection selection;
                    selection.zOrder = encodeVoxelMortonIndex( inside );
                    const uint32_t adjacent = encodeVoxelMortonIndex( outside );
                    // When both probes encode to the same voxel, the adjacent index is set to
                    // 0xffffffff; otherwise it is the outside voxel.
                    selection.zOrderAdjacent = adjacent == selection.zOrder ? 0xffffffffu : adjacent;
                    Impact::executeChildren( pImpact, pContext,
                                             ImpactDataArray{ VoxelSelection::SignatureCrc, &selection, 1u },
                                             nodeIndex );
                }
                // A failure stops the loop before the remaining hits.
                if( pImpact->executionState == ImpactExecutionState_Failed )
                {
                    break;
                }
            }
            // Cleared even after a failure, so hits left unhandled are dropped, not retried on the
            // next run.
            pState->hitCount = 0u;
        }

        // ---- the triggers without events

        void runInputConditionTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                       const ImpactDataArray& input )
        {
            const auto* pConfig = getConfig< TriggerOnInputConditionImpactNodeConfig >( pImpact, nodeIndex );
            const bool empty = input.count == 0u;
            // Any other condition value never fires; the children get no elements either way.
            if( ( pConfig->condition == TriggerOnInputCondition_NoInput && empty ) ||
                ( pConfig->condition == TriggerOnInputCondition_Input && !empty ) )
            {
                Impact::executeChildren( pImpact, pContext, s_noElements, nodeIndex );
            }
        }

        void runUpdateTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            // Runs the children on every pass, for any input kind, with no elements; the
            // registered state is 1 byte with no init, and none of it is read.
            Impact::executeChildren( pImpact, pContext, s_noElements, nodeIndex );
        }

        void runTravelActionTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                     const ImpactDataArray& input )
        {
            const auto* pConfig = getConfig< TriggerTravelActionImpactNodeConfig >( pImpact, nodeIndex );
            EventHeader* pEvent = nullptr;
            // Without an event system, or when postEvent fails, no event is sent, yet the children
            // below still run with the node's input.
            if( pContext->pEventSystem != nullptr &&
                pContext->pEventSystem->postEvent< TravelEventData >( &pEvent, "trigger_travel_action_impact_node" ) )
            {
                // postEvent hands out the event's data buffer; the whole configured struct is
                // copied in, then the player id is set to the impact's owner.
                TravelEventData* pData = static_cast< TravelEventData* >( pEvent->pData );
                *pData = pConfig->travelActionEventData;
                pData->triggeredPlayerId = pImpact->getOwner();
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }

        struct MovementTriggerState
        {
            const TriggerOnMovementImpactNodeConfig* pConfig;
            float start[ 3 ];
        };
        static_assert( sizeof( MovementTriggerState ) <= 32u );

        uint32_t initMovementTrigger( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext )
        {
            auto* pState = static_cast< MovementTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            pState->pConfig = static_cast< const TriggerOnMovementImpactNodeConfig* >( pConfig );
            Vector3 position = {};
            // The start position of the selected entity is captured once at init; without a
            // provider, or when the lookup fails, the node aborts.
            if( pContext->pPositionProvider == nullptr ||
                !pContext->pPositionProvider->getEntityTransform(
                    &position, nullptr, selectImpactEntity( pImpact, pState->pConfig->entitySelector ),
                    pContext->timeIndex ) )
            {
                return ImpactNodeResult_Abort;
            }
            pState->start[ 0 ] = position.x;
            pState->start[ 1 ] = position.y;
            pState->start[ 2 ] = position.z;
            return ImpactNodeResult_Success;
        }

        void runMovementTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                 const ImpactDataArray& input )
        {
            auto* pState = static_cast< MovementTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            Vector3 position = {};
            if( pContext->pPositionProvider == nullptr ||
                !pContext->pPositionProvider->getEntityTransform(
                    &position, nullptr, selectImpactEntity( pImpact, pState->pConfig->entitySelector ),
                    pContext->timeIndex ) )
            {
                // At run time a failed lookup fails the whole impact rather than skipping the
                // pass.
                pImpact->setExecutionState( ImpactExecutionState_Failed );
                return;
            }
            const float dx = position.x - pState->start[ 0 ];
            const float dy = position.y - pState->start[ 1 ];
            const float dz = position.z - pState->start[ 2 ];
            // The configured distance is compared with the squared distance moved.
            if( pState->pConfig->distance < dx * dx + dy * dy + dz * dz )
            {
                // Example: distance 4 and a move of (3, 0, 0) give 9 > 4, so the children run; as
                // start is never updated, every later pass fires too while the entity stays that
                // far.
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
            }
        }

        InventorySlotRange getTriggerSlotRange( const Inventory& inventory, uint32_t range, const ServerItemInfo* pItem )
        {
            switch( range )
            {
                case InventoryRange_Inventory:
                    return inventory.getAllSlotsRange();
                case InventoryRange_Backpack:
                    return inventory.getBackpackRange();
                case InventoryRange_Actionbar:
                    return inventory.getActionBarRange();
                case InventoryRange_PrimarySlot:
                {
                    // pItem is non-null here, checked by the caller; an item without equipment
                    // info uses slot mask 1.
                    const ItemSpawnInfo* pEquipment = pItem->findSpawnInfo( ItemSpawnInfoType_Equipment );
                    return getEquipmentSlotRange( &inventory, pEquipment != nullptr ? pEquipment->equipmentSlotMask : 1u );
                }
                default:
                    // An unknown range value gives the range from 0 to 0.
                    return makeInventorySlotRange( 0u, 0u );
            }
        }

        void runItemInInventoryTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                        const ImpactDataArray& input )
        {
            const auto* pConfig = getConfig< TriggerOnItemInInventoryNodeConfig >( pImpact, nodeIndex );
            // Chosen from the impact's current entities, not from init-time copies.
            const EntityId entity = selectImpactEntity( pImpact, pConfig->entitySelector );
            const Inventory* pInventory = pContext->pInventoryAccessor != nullptr && entity != InvalidEntityId
                                              ? static_cast< const InventoryAccessor* >( pContext->pInventoryAccessor )
                                                    ->findInventory( entity )
                                              : nullptr;
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            if( pContext->pItemRegistryAccessor != nullptr )
            {
                static_cast< const ItemRegistryAccessor* >( pContext->pItemRegistryAccessor )
                    ->findItemById( &itemIndex, &pItem, pConfig->itemId );
            }
            // A missing inventory (no accessor, an invalid entity or none found) or an unknown
            // item fails the impact.
            if( pInventory == nullptr || pItem == nullptr )
            {
                pImpact->setExecutionState( ImpactExecutionState_Failed );
                return;
            }
            const InventorySlotRange range = getTriggerSlotRange( *pInventory, pConfig->inventoryRange, pItem );
            // Fires on every pass while at least count of the item lie in the range.
            if( pInventory->countItemInRange( itemIndex, range ) >= pConfig->count )
            {
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
            }
        }

        struct FirstPersonTriggerState
        {
            const TriggerOnFirstPersonChangeImpactNodeConfig* pConfig;
            // The view mode last observed; compared with each run's value.
            bool inFirstPerson;
        };
        static_assert( sizeof( FirstPersonTriggerState ) <= 16u );

        bool isInFirstPerson( ImpactContext* pContext, EntityId entity )
        {
            // Non-players and a missing provider both count as not in first person.
            return isPlayerEntity( entity ) && pContext->pEntityConfigProvider != nullptr &&
                   pContext->pEntityConfigProvider->isInFirstPerson( entity );
        }

        uint32_t initFirstPersonTrigger( Impact* pImpact, uint32_t nodeIndex, const void* pConfig,
                                         ImpactContext* pContext )
        {
            auto* pState = static_cast< FirstPersonTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            pState->pConfig = static_cast< const TriggerOnFirstPersonChangeImpactNodeConfig* >( pConfig );
            pState->inFirstPerson = isInFirstPerson( pContext, pImpact->getOwner() );
            return ImpactNodeResult_Success;
        }

        // The view mode is read at init for the owner and on each run for the target (the same entity for a
        // player's own impacts).
        void runFirstPersonTrigger( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                    const ImpactDataArray& input )
        {
            auto* pState = static_cast< FirstPersonTriggerState* >( pImpact->getNodeState( nodeIndex ) );
            const bool now = isInFirstPerson( pContext, pImpact->getTarget() );
            // Only a change fires, and only in the configured direction; the stored mode is
            // updated either way, so a change in the other direction is absorbed.
            if( now != pState->inFirstPerson )
            {
                const uint32_t direction = pState->pConfig->direction;
                if( direction == FirstPersonChangeDirection_DontCare ||
                    ( direction == FirstPersonChangeDirection_IntoFirstPerson && now ) ||
                    ( direction == FirstPersonChangeDirection_OutoffFirstPerson && !now ) )
                {
                    Impact::executeChildren( pImpact, pContext, input, nodeIndex );
                }
            }
            pState->inFirstPerson = now;
        }

        // ---- PlaySequence

        constexpr uint64_t PlaySequenceEventCapacity = 16u;

        struct PlaySequenceState
        {
            const PlaySequenceImpactNodeConfig* pConfig;
            SequencePlaybackState playback;
        };
        static_assert( sizeof( PlaySequenceState ) <= 56u );

        uint32_t initPlaySequence( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* )
        {
            auto* pState = static_cast< PlaySequenceState* >( pImpact->getNodeState( nodeIndex ) );
            pState->pConfig = static_cast< const PlaySequenceImpactNodeConfig* >( pConfig );
            // A Loop with loopCount 1 starts unlooped and plays once; Loop with any other count,
            // and every other loop type, start looped.
            const bool looped = pState->pConfig->loopType != LoopType_Loop || pState->pConfig->loopCount != 1u;
            startSequencePlayback( &pState->playback, &pState->pConfig->sequenceData, looped, 0.0f );
            return ImpactNodeResult_Success;
        }

        bool appliesInLoop( uint32_t trigger, bool firstLoop, bool lastLoop )
        {
            switch( trigger )
            {
                case TriggerBehavior_Always:
                    return true;
                case TriggerBehavior_InFirstLoop:
                    return firstLoop;
                case TriggerBehavior_InLastLoop:
                    return lastLoop;
                case TriggerBehavior_NotInFirstOrLastLoop:
                    return !firstLoop && !lastLoop;
                default:
                    return false;
            }
        }

        void runPlaySequence( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            auto* pState = static_cast< PlaySequenceState* >( pImpact->getNodeState( nodeIndex ) );
            const PlaySequenceImpactNodeConfig& config = *pState->pConfig;
            SequencePlaybackState& playback = pState->playback;
            // Taken from the counter before advancing, so the pass that completes the first loop
            // still counts as first.
            const bool firstLoop = playback.loopCount == 0u;
            advanceSequencePlayback( &playback, pContext->secondsPerTick );
            // Example: loopCount 3 in the configuration and a playback counter of 2 after
            // advancing make this the last pass; other loop types never have a last loop.
            const bool lastLoop = config.loopType == LoopType_Loop && playback.loopCount + 1u == config.loopCount;
            // At most 16 events per pass; copySequenceEvents is handed that capacity through the
            // list.
            const SequenceEvent* events[ PlaySequenceEventCapacity ];
            SequenceEventList list = { events, 0u, PlaySequenceEventCapacity };
            copySequenceEvents( &list, &playback );
            if( lastLoop )
            {
                // The playback ends at the end of this pass. The copy above still took the finished passes off the
                // counters as a looped playback does; cleared before it, the counters would stay a pass ahead and
                // the last pass would hand out nothing.
                playback.flags &= ~SequencePlaybackState::LoopedFlag;
            }

            GameplayEventDataArray out = { nullptr, 0u, nullptr };
            // Without a stack allocator the impact fails even when no events were copied; with
            // events, a failed reservation fails it too.
            if( pContext->pStackAllocator == nullptr ||
                ( list.count != 0u && !reserveGameplayEventDataArray( &out, pContext->pStackAllocator, list.count ) ) )
            {
                pImpact->setExecutionState( ImpactExecutionState_Failed );
                return;
            }
            uint64_t count = 0u;
            for( uint64_t index = 0u; index < list.count; ++index )
            {
                const SequenceEvent* pEvent = events[ index ];
                // Other sequence event kinds are skipped; only gameplay events become child data.
                if( pEvent->type != ImpactGameplaySequenceEvent::SignatureCrc )
                {
                    continue;
                }
                const auto* pGameplay = static_cast< const ImpactGameplaySequenceEvent* >( pEvent );
                if( !appliesInLoop( pGameplay->trigger, firstLoop, lastLoop ) )
                {
                    continue;
                }
                // count never exceeds list.count, the number of elements reserved.
                GameplayEventData& element = out.pElements[ count++ ];
                element = GameplayEventData{};
                element.type = pGameplay->gameplayEvent;
                element.zOrder = 0xffffffffu;
                element.sourceEntityId = pImpact->getOwner();
                element.targetEntityId = InvalidEntityId;
            }
            // The children run on every pass, even with count 0 and no elements.
            Impact::executeChildren( pImpact, pContext,
                                     ImpactDataArray{ GameplayEventData::SignatureCrc, out.pElements, count },
                                     nodeIndex );
            // Finished only after the children ran, and only if none of them failed the impact.
            if( hasEnded( &playback ) && pImpact->executionState != ImpactExecutionState_Failed )
            {
                pImpact->setExecutionState( ImpactExecutionState_Finished );
            }
            // Released after the children, which see the elements only during their run.
            releaseGameplayEventDataArray( &out );
        }

        using GameplayHandler = TypedTriggerEventHandler< GameplayEventData, EventTriggerState, &handleGameplayEvent >;
        using HitEffectHandler =
            TypedTriggerEventHandler< HitEffectEventData, EventTriggerState, &handleHitEffectEvent >;
        using MiningHandler = TypedTriggerEventHandler< MiningEventData, EventTriggerState, &handleMiningEvent >;
        using PlaceHandler = TypedTriggerEventHandler< PlaceEventData, EventTriggerState, &handlePlaceEvent >;
        using TravelHandler = TypedTriggerEventHandler< TravelEventData, EventTriggerState, &handleTravelEvent >;

        // Lets one plain function with the registry's init signature carry both the handler type
        // and its name; the name must be a constexpr char array with static storage, as defined
        // below.
        template< typename Handler, const char* Name >
        uint32_t initNamedEventTrigger( Impact* pImpact, uint32_t nodeIndex, const void* pConfig,
                                        ImpactContext* pContext )
        {
            return initEventTrigger< Handler >( pImpact, nodeIndex, pConfig, pContext, Name );
        }

        constexpr char GameplayHandlerName[] = "TriggerOnGameplayEvent";
        constexpr char HitEffectHandlerName[] = "TriggerOnHitEffect";
        constexpr char MiningHandlerName[] = "TriggerOnMiningEvent";
        constexpr char PlaceHandlerName[] = "TriggerOnPlacingEvent";
        constexpr char TravelHandlerName[] = "TriggerOnTravelEvent";
    }  // namespace

    namespace trigger_on_input_condition_impact_node
    {
        // Starts at -1 and is handed to the registry together with the type's callbacks.
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &runInputConditionTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // A state of 8 bytes, the configuration pointer alone; no destroy, as nothing is
            // bound.
            return pRegistry->registerType( &s_slot, 8u, &storeConfiguration, nullptr, s_variants, 1u,
                                            TriggerOnInputConditionImpactNodeConfig::SignatureCrc,
                                            "TriggerOnInputCondition" );
        }
    }  // namespace trigger_on_input_condition_impact_node

    namespace play_sequence_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runPlaySequence } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // 56 bytes as in PlaySequenceState's static_assert; no destroy or move, since the
            // playback state is plain data.
            return pRegistry->registerType( &s_slot, 56u, &initPlaySequence, nullptr, s_variants, 1u,
                                            PlaySequenceImpactNodeConfig::SignatureCrc, "PlaySequence" );
        }
    }  // namespace play_sequence_impact_node

    namespace trigger_on_collision_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runCollisionTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Destroy and move are needed because the state holds a bound handler.
            return pRegistry->registerType( &s_slot, 288u, &initCollisionTrigger, &destroyCollisionTrigger,
                                            s_variants, 1u, TriggerOnCollisionImpactNodeConfig::SignatureCrc,
                                            "TriggerOnCollision", &moveCollisionTrigger );
        }
    }  // namespace trigger_on_collision_impact_node

    namespace trigger_on_update_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &runUpdateTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // A 1-byte state with no init or destroy; the run handler reads nothing from it.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u,
                                            TriggerOnUpdateImpactNodeConfig::SignatureCrc, "TriggerOnUpdate" );
        }
    }  // namespace trigger_on_update_impact_node

    namespace trigger_on_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Two variants: no input steps only through events from the event system;
        // GameplayEventData input is counted first.
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runOnEventTrigger },
                                                        { GameplayEventData::SignatureCrc,
                                                          &runOnEventTriggerWithEvents } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            return pRegistry->registerType( &s_slot, 48u, &initOnEventTrigger, &destroyOnEventTrigger, s_variants,
                                            2u, TriggerOnEventImpactNodeConfig::SignatureCrc, "TriggerOnEvent",
                                            &moveOnEventTrigger );
        }
    }  // namespace trigger_on_event_impact_node

    namespace trigger_travel_action_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &runTravelActionTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // State holds only the configuration pointer, read with getConfig at run time.
            return pRegistry->registerType( &s_slot, 8u, &storeConfiguration, nullptr, s_variants, 1u,
                                            TriggerTravelActionImpactNodeConfig::SignatureCrc,
                                            "TriggerTravelAction" );
        }
    }  // namespace trigger_travel_action_impact_node

    namespace trigger_on_start_craft_item_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runStartCraftingTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // 48 bytes as in StartCraftingTriggerState's static_assert, with destroy and move for
            // its handler.
            return pRegistry->registerType( &s_slot, 48u, &initStartCraftingTrigger, &destroyStartCraftingTrigger,
                                            s_variants, 1u, TriggerOnStartCraftItemNodeConfig::SignatureCrc,
                                            "TriggerOnStartCraftingItem", &moveStartCraftingTrigger );
        }
    }  // namespace trigger_on_start_craft_item_impact_node

    namespace trigger_on_movement_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runMovementTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // 32 bytes for the configuration pointer and start position; init may abort.
            return pRegistry->registerType( &s_slot, 32u, &initMovementTrigger, nullptr, s_variants, 1u,
                                            TriggerOnMovementImpactNodeConfig::SignatureCrc, "TriggerOnMovement" );
        }
    }  // namespace trigger_on_movement_impact_node

    namespace trigger_on_item_in_inventory_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runItemInInventoryTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Configuration pointer only; the inventory and item are looked up on every run.
            return pRegistry->registerType( &s_slot, 8u, &storeConfiguration, nullptr, s_variants, 1u,
                                            TriggerOnItemInInventoryNodeConfig::SignatureCrc,
                                            "TriggerOnItemInInventoryNodeConfig" );
        }
    }  // namespace trigger_on_item_in_inventory_impact_node

    namespace trigger_on_first_person_change_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runFirstPersonTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // 16 bytes for the configuration pointer and the last view mode.
            return pRegistry->registerType( &s_slot, 16u, &initFirstPersonTrigger, nullptr, s_variants, 1u,
                                            TriggerOnFirstPersonChangeImpactNodeConfig::SignatureCrc,
                                            "TriggerOnFirstPersonChange" );
        }
    }  // namespace trigger_on_first_person_change_impact_node

    namespace trigger_on_hit_effect_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runFlagTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The event triggers share the 64-byte EventTriggerState and its destroy and move
            // callbacks; only the handler type and name differ.
            return pRegistry->registerType( &s_slot, 64u, &initNamedEventTrigger< HitEffectHandler, HitEffectHandlerName >,
                                            &destroyEventTrigger, s_variants, 1u,
                                            TriggerOnHitEffectEventImpactNodeConfig::SignatureCrc,
                                            "TriggerOnHitEffect", &moveEventTrigger );
        }
    }  // namespace trigger_on_hit_effect_event_impact_node

    namespace trigger_on_gameplay_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runGameplayEventTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            return pRegistry->registerType( &s_slot, 64u, &initNamedEventTrigger< GameplayHandler, GameplayHandlerName >,
                                            &destroyEventTrigger, s_variants, 1u,
                                            TriggerOnGameplayEventImpactNodeConfig::SignatureCrc,
                                            "TriggerOnGameplayEvent", &moveEventTrigger );
        }
    }  // namespace trigger_on_gameplay_event_impact_node

    namespace trigger_on_travel_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runFlagTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            return pRegistry->registerType( &s_slot, 64u, &initNamedEventTrigger< TravelHandler, TravelHandlerName >,
                                            &destroyEventTrigger, s_variants, 1u,
                                            TriggerOnTravelEventImpactNodeConfig::SignatureCrc,
                                            "TriggerOnTravelEvent", &moveEventTrigger );
        }
    }  // namespace trigger_on_travel_event_impact_node

    namespace trigger_on_mining_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runFlagTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            return pRegistry->registerType( &s_slot, 64u, &initNamedEventTrigger< MiningHandler, MiningHandlerName >,
                                            &destroyEventTrigger, s_variants, 1u,
                                            TriggerOnMiningEventImpactNodeConfig::SignatureCrc,
                                            "TriggerOnMiningEventImpactNodeConfig", &moveEventTrigger );
        }
    }  // namespace trigger_on_mining_event_impact_node

    namespace trigger_on_placing_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runFlagTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            return pRegistry->registerType( &s_slot, 64u, &initNamedEventTrigger< PlaceHandler, PlaceHandlerName >,
                                            &destroyEventTrigger, s_variants, 1u,
                                            TriggerOnPlacingEventImpactNodeConfig::SignatureCrc,
                                            "TriggerOnPlacingEventImpactNodeConfig", &moveEventTrigger );
        }
    }  // namespace trigger_on_placing_event_impact_node

    namespace trigger_on_item_pickup_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &runFlagTrigger } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Uses its own init, which resolves the item before building the handler.
            return pRegistry->registerType( &s_slot, 64u, &initPickupTrigger, &destroyEventTrigger, s_variants, 1u,
                                            TriggerOnItemPickupEventImpactNodeConfig::SignatureCrc,
                                            "TriggerOnItemPickupEvent", &moveEventTrigger );
        }
    }  // namespace trigger_on_item_pickup_event_impact_node
}  // namespace quor
