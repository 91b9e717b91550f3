/*
 * Applies one player's input on the island server. applyPlayerInput finds the player's live
 * control component, then builds per-call objects on the stack: an action handler that connects
 * player actions to the island's crafting, inventory, equipment, travel, day time, talent, trade,
 * gameplay event and creative map systems, and a behavior tree context with movement attributes
 * and combat services. All of these point into the component's own data and the island's runtime,
 * so they are valid only for that one call. The order of steps matters: the inventory grants are
 * found before the job-held inventory is looked up in them, and the context is filled before the
 * combat services are attached to it. Any landing pad return is applied before the input runs.
 * After a simulated input, the new position and orientation are written back to the entity.
 */
#include "vx_island/sources/global/island_player_actions.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "eventsystem/sources/global/event_system.h"
#include "eventsystem/sources/global/gameplay_event.h"
#include "gameplay_components/sources/global/crafting_component.h"
#include "gameplay_components/sources/global/island_switch_component.h"
#include "behaviortree/sources/global/interaction.h"
#include "combat/sources/global/combat_actions.h"
#include "player_control/sources/global/equipment_controller.h"
#include "player_control/sources/global/inventory_actions.h"
#include "player_control/sources/global/player_actions.h"
#include "player_control/sources/global/player_air.h"
#include "player_simulation/sources/global/player_bt_functions.h"
#include "player_simulation/sources/global/player_input_rules.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "component_core/sources/global/day_time_state.h"
#include "gameplay_components/sources/global/npc_control_component.h"
#include "gameplay_components/sources/global/talent_line_component.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "vx_island/sources/global/island_player_combat.h"
#include "vx_island/sources/global/island_item_services.h"
#include "vx_island/sources/global/island_players.h"
#include "vx_island/sources/global/island_creative_map.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_island/sources/global/island_player_tree.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/server_settings.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_island/sources/global/server_impact_finder.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_settings.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quor
{
    namespace
    {
        // Given as the source of every event this file posts or sends, so that events from a
        // player's actions carry the control component's name.
        constexpr const char* SourceName = "ServerPlayerControlComponent";
        // The type of the gameplay event that selectTalent announces after every selection,
        // whether or not the talent lines changed.
        constexpr uint32_t TalentSelectedEventType = 0x753a4905u;

        // The island's side of one player's actions.
        class IslandPlayerActionHandlers final : public PlayerActionHandlers
        {
          public:
            // applyPlayerInput sets these pointers each call before any action runs, and the
            // handler is a local of that call, so they never outlive the input they serve.
            IslandServer* pIsland = nullptr;
            IslandPlayingRuntime* pParts = nullptr;
            EventSystem* pEvents = nullptr;
            const IslandRuntimeContext* pRuntime = nullptr;
            // The same pointer as combat.pInteractions and the interactions used for the grants.
            // It stays null when the island has no playing runtime.
            InteractionSystem* pInteractions = nullptr;  // the island's; none: no character's dialog is held
            // applyPlayerInput fills this before any action runs: the grants, the take-only and
            // job-held inventories, the warning sink, the clock and the player's transform. The
            // inventory handlers read everything from it.
            InventoryActionServices services = {};
            ServerPlayerControlData* pData = nullptr;
            PlayerControlActionState* pState = nullptr;
            PlayerSimulationState* pSimulation = nullptr;
            EntityId player = InvalidEntityId;

            // The request goes to the station the id names, which serves only its crafter: the player in its
            // interaction. The player's group must also have the right to use crafting stations, as for the
            // station's inventory: without it the product would wait where the player may not take it.
            void craft( const CraftingAction& action ) override
            {
                // A missing entity system leaves the station null, so the request is dropped like
                // one for an unknown id.
                ServerEntitySystem* pEntities = pParts->entities.getEntities();
                ServerCraftingComponent* pStation =
                    pEntities != nullptr
                        ? pEntities->getEntitySystem().getComponent< ServerCraftingComponent >( action.craftingStationId )
                        : nullptr;
                // A missing or dead station drops the request silently. Only a refused right is
                // traced.
                if( pStation == nullptr || !isLiveComponent( &pStation->header ) )
                {
                    return;
                }
                // With no rights accessor the player counts as having no rights, so the request is
                // refused.
                UserRightsAccessor* pRights = pParts->players.getUserRightsAccessor();
                if( pRights == nullptr ||
                    ( pRights->getUserRights( player ) & UserRightsMask_CanInteractWithCraftingStations ) == 0u )
                {
                    if( services.pWarnings != nullptr )
                    {
                        // Rate limited per player, so a client that repeats the request cannot
                        // flood the log.
                        traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, player,
                                          "[ServerCraftingComponent] Crafting request of player %u at station %u "
                                          "refused: its group may not use crafting stations\n",
                                          uint32_t( player ), uint32_t( action.craftingStationId ) );
                    }
                    return;
                }
                // A copy of the island's crafting services that carries this player's warning sink
                // and clock, so crafting warnings share the same rate limit as the other action
                // warnings.
                CraftingServices crafting = pParts->items.getCraftingServices();
                crafting.pWarnings = services.pWarnings;
                crafting.now = services.now;
                updateCraftingJobs( pStation, crafting, action, player );
            }
            void removeItems( const RemoveItemsAction& action ) override
            {
                // Like the other inventory handlers, this passes the player's current blocking end
                // time index, so the action is judged against the player's blocking state.
                handleRemoveItemAction( action, services, pSimulation->csp.currentBlockingEndTimeIndex );
            }
            void createItem( const CreateItemEventData& action ) override
            {
                handleCreateItemAction( action, services, pSimulation->csp.currentBlockingEndTimeIndex );
            }
            // The granted inventory of a station with queued jobs: its ingredient storage belongs to the jobs.
            EntityId findJobHeldInventory( const EntityId ( &granted )[ InventoryActionGrantCapacity ] )
            {
                // Checks the granted ids in order and returns the first live station whose queue
                // is not empty. Invalid ids are skipped, and InvalidEntityId means none. Example:
                // granted {chest, station with 2 queued jobs, station with 1} gives the first
                // station, and the third is never looked at.
                ServerEntitySystem* pEntities = pParts->entities.getEntities();
                for( EntityId id : granted )
                {
                    const ServerCraftingComponent* pStation =
                        pEntities != nullptr && id != InvalidEntityId
                            ? pEntities->getEntitySystem().getComponent< ServerCraftingComponent >( id )
                            : nullptr;
                    if( pStation != nullptr && isLiveComponent( &pStation->header ) &&
                        getCraftingStationState( pStation ).queueSize != 0u )
                    {
                        return id;
                    }
                }
                return InvalidEntityId;
            }
            void transferItems( const InventoryTransferEventData& action ) override
            {
                // The transfer is checked against the same grants and blocking state as the
                // removals.
                handleInventoryTransferAction( action, services, pSimulation->csp.currentBlockingEndTimeIndex );
            }
            void transferItemsBulk( const InventoryTransferBulkEventData& action ) override
            {
                handleInventoryTransferBulkAction( action, services, pSimulation->csp.currentBlockingEndTimeIndex );
            }
            // While the player is blocked a HandRight action waits as the pending one; the others are dropped. The
            // chosen action bar slot is the character's, saved with it.
            void equip( const EquipAction& action ) override
            {
                // The controller's time for its warnings is the island's now.
                pParts->items.getEquipmentServices();
                // Without equipment services the controller counts as absent, so handleEquipAction
                // receives null instead of a controller that cannot work.
                EquipmentController* pController = pData->equipment.pServices != nullptr ? &pData->equipment : nullptr;
                // The pending equip and the action bar slot are passed as pointers, so the handler
                // can write them into the player's data directly.
                handleEquipAction( pController, &pState->pendingEquip, &pData->setup.lastActionBarInventorySlotIndex,
                                   action, pSimulation->csp.currentBlockingEndTimeIndex, services.simulationTimeIndex );
            }
            void customize( const PlayerCustomizationSelector& selector ) override
            {
                // If the registry lacks any selected entry the action is refused, and playerClass
                // keeps its old value.
                if( !applyPlayerCustomization( &pData->setup, selector, pIsland->pCustomization ) )
                {
                    if( services.pWarnings != nullptr )
                    {
                        traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, player,
                                          "[ServerPlayerControlComponent::applyPlayerActions] Customization of player "
                                          "%u refused: the registry does not know every entry it selects\n",
                                          uint32_t( player ) );
                    }
                    return;
                }
                // The island's providers read the class from here.
                pData->playerClass = pData->setup.customization.classCRC;
            }
            void travel( const TravelAction& action ) override
            {
                ServerEntitySystem* pEntities = pParts->entities.getEntities();
                // A missing entity system is passed as null, and checkClientTravelRequest decides
                // the outcome.
                const ClientTravelCheck check = checkClientTravelRequest(
                    pEntities != nullptr ? &pEntities->getEntitySystem() : nullptr, player, pSimulation->csp.position,
                    pIsland->island, action );
                // A request for the island the player is already on ends here with no warning and
                // no event.
                if( check == ClientTravelCheck::AlreadyThere )
                {
                    return;
                }
                // Every other refusal is traced. The message separates a missing switch in reach
                // from a means of travel that clients may not use.
                if( check != ClientTravelCheck::Allowed )
                {
                    if( services.pWarnings != nullptr )
                    {
                        // Where the island had the player when it asked: a refused travel is applied once.
                        const Vector3& at = pSimulation->csp.position;
                        traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, player,
                                          "[ServerPlayerControlComponent::applyPlayerActions] Travel of player %u to "
                                          "planet 0x%02x cluster 0x%02x island 0x%02x refused: %s (player at %.2f "
                                          "%.2f %.2f)\n",
                                          uint32_t( player ), uint32_t( action.planetId ), uint32_t( action.clusterId ),
                                          uint32_t( action.islandId ),
                                          check == ClientTravelCheck::NoSwitchInReach
                                              ? "no switch to that island within its reach"
                                              : "a client cannot travel by that means",
                                          double( at.x ), double( at.y ), double( at.z ) );
                    }
                    return;
                }
                // The travel itself is not done here: it is posted as an event carrying the
                // destination and the player who triggered it.
                TravelEventData event = {};
                event.planetId = action.planetId;
                event.clusterId = action.clusterId;
                event.islandId = action.islandId;
                event.triggeredPlayerId = player;
                event.device = uint32_t( action.device );
                // A missing event system or a failed post only leaves a warning, which is not rate
                // limited. The travel is not retried.
                if( pEvents == nullptr || !pEvents->postEventData( event, SourceName ) )
                {
                    traceWarning( "[ServerPlayerControlComponent::applyPlayerActions] Travel event dropped\n" );
                }
            }
            void changeDayTime( const DayTimeAction& action ) override
            {
                // An island without a day time state ignores the action. Example: dayTime 0.5 with
                // duration 2 passes. dayTime 1.0 fails the upper bound. A NaN duration fails !( >
                // 0 ) because NaN compares false, and an infinite one fails isfinite.
                DayTimeState* pDayTime = pIsland->pDayTime;
                // A client's numbers: a time of day outside [0, 1) or a duration that is no positive number means
                // nothing.
                if( pDayTime == nullptr || !std::isfinite( action.dayTime ) || action.dayTime < 0.0f ||
                    action.dayTime >= 1.0f || !( action.dayTimeLerpDuration > 0.0f ) ||
                    !std::isfinite( action.dayTimeLerpDuration ) )
                {
                    return;
                }
                // A second action while one transition runs is ignored.
                (void)pDayTime->startTimedTransition( action.dayTime, action.dayTimeLerpDuration );
            }
            // The choice goes to the player's talent lines; the action is announced whatever they made of it.
            void selectTalent( const TalentLineSelectionAction& action ) override
            {
                // A missing entity system is passed as null to selectPlayerTalent, whose outcome
                // flags say what went wrong.
                ServerEntitySystem* pEntities = pParts->entities.getEntities();
                const TalentSelectionOutcome outcome =
                    selectPlayerTalent( pEntities != nullptr ? &pEntities->getEntitySystem() : nullptr, player,
                                        action.level, action.selection );
                // Each call traces at most one warning, and an invalid level takes precedence over
                // an invalid selection.
                if( ( outcome.invalidLevel != 0u || outcome.invalidSelection != 0u ) && services.pWarnings != nullptr )
                {
                    if( outcome.invalidLevel != 0u )
                    {
                        traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, player,
                                          "[TalentLineComponent::handleTalentLineSelection] Invalid Level %d in "
                                          "selection\n",
                                          int( action.level ) );
                    }
                    else
                    {
                        traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, player,
                                          "[TalentLineComponent::handleTalentLineSelection] Invalid selection %d at "
                                          "level %d\n",
                                          int( action.selection ), int( action.level ) );
                    }
                }
                IslandItemMetrics* pMetrics = pParts->playerMetrics.getItemMetrics();
                // The metric is reported only for a selection that changed something, and the
                // class name is passed as null when no class changed.
                if( outcome.changed != 0u && pMetrics != nullptr && pMetrics->pCollector != nullptr )
                {
                    Metrics::reportTalentSelected( pMetrics->pCollector, uint16_t( player ), action.level,
                                                   action.selection,
                                                   outcome.pChangedClass != nullptr ? outcome.pChangedClass->pDbgName
                                                                                    : nullptr );
                }
                // The event has the player as its source and no target. makeEvent looks up the
                // player's template CRC and leaves the target's at 0.
                GameplayEventData event = makeEvent( TalentSelectedEventType, player, InvalidEntityId );
                if( pEvents != nullptr )
                {
                    // Sent without an entity config provider, unlike the client's own gameplay
                    // events in postGameplayEvent.
                    sendGameplayEvent( pEvents, nullptr, event, SourceName );
                }
            }
            bool postTrade( const TradeItemEventData& action ) override
            {
                // A client trades for its own player only, as the buyer from a character or as the seller, and
                // only with its group's right to deal with characters: the event names inventories by id, and
                // anything else would spend or sell another player's goods, or (with no source) make items.
                return postClientTrade( pEvents, pParts->players.getUserRightsAccessor(), player, action, SourceName );
            }
            bool postGameplayEvent( const GameplayEventAction& action ) override
            {
                // The type, source and target come from the client. zOrder and voxelType then
                // replace makeEvent's defaults.
                GameplayEventData event = makeEvent( action.type, action.sourceEntityId, action.targetEntityId );
                event.zOrder = action.zOrder;
                event.voxelType = action.voxelType;
                // False when the island has no event system or the send fails.
                return pEvents != nullptr && sendGameplayEvent( pEvents, pParts->entities.getEntityConfigProvider(),
                                                                event, SourceName );
            }
            bool applyCreativeMapAction( const CreativeMapAction& action ) override
            {
                UserRightsAccessor* pRights = pParts->players.getUserRightsAccessor();
                // With no rights accessor the rights are 0, so no edit is allowed.
                const uint8_t rights = pRights != nullptr ? pRights->getUserRights( player ) : 0u;
                // Refusals for a mode other than creative or a missing world right return true, so
                // the action counts as handled with no trace.
                if( pRuntime == nullptr || pRuntime->gameplayMode != uint32_t( GameplayMode_Creative ) ||
                    ( rights & UserRightsMask_CanModifyWorld ) == 0u )
                {
                    return true;
                }
                if( action.planetId != pIsland->island.planetId )
                {
                    // Shared by every handler and every thread. The exchange lets exactly one
                    // caller per process see false, so the error is traced once however many such
                    // actions arrive.
                    static std::atomic< bool > s_reported{ false };
                    if( !s_reported.exchange( true, std::memory_order_relaxed ) )
                    {
                        traceError( "%s(%i) : %s is not implemented\n",
                                    "code/local/modules/runtime/vx_server/sources/serverplayercontrolcomponent", 1323,
                                    "quor::ServerPlayerControlComponent::handleCreativeMapAction" );
                    }
                    return true;
                }
                // The edit is bound to this island's planet record, settings and location, and its
                // warnings are keyed by the player for rate limiting.
                CreativeMapEditContext edit;
                edit.pPlanetRecord = pIsland->pPlanetRecord;
                edit.pSettings = &pIsland->settings;
                edit.here = pIsland->island;
                edit.pWarnings = services.pWarnings;
                edit.now = services.now;
                edit.warningKey = player;
                return applyCreativeMapEdit( edit, action );
            }
            bool isAnswerForDialogPartner( const GameplayEventAction& action ) override
            {
                ServerEntitySystem* pEntities = pParts->entities.getEntities();
                UserRightsAccessor* pRights = pParts->players.getUserRightsAccessor();
                // The player's rights are passed as 0 without an accessor, and the island's
                // interaction system as null without a playing runtime. Both are then decided
                // inside isDialogAnswerOfPartner.
                return isDialogAnswerOfPartner( pEntities != nullptr ? &pEntities->getEntitySystem() : nullptr,
                                                pInteractions, player,
                                                pRights != nullptr ? pRights->getUserRights( player ) : uint8_t( 0u ),
                                                action.type, action.sourceEntityId, action.targetEntityId );
            }
            void refuseGameplayEvent( const GameplayEventAction& action ) override
            {
                // Only traces, rate limited per player. Nothing is posted for a refused event.
                if( services.pWarnings != nullptr )
                {
                    traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, player,
                                      "[ServerPlayerControlComponent::applyPlayerActions] Gameplay event 0x%08x of "
                                      "player %u refused: its source %u is neither the player nor a character "
                                      "whose dialog it holds with its group's right to deal with characters\n",
                                      action.type, uint32_t( player ), uint32_t( action.sourceEntityId ) );
                }
            }

          private:
            // Builds the base of every event this handler sends. Template CRCs are looked up only
            // for valid ids and are 0 otherwise.
            GameplayEventData makeEvent( uint32_t type, EntityId source, EntityId target ) const
            {
                GameplayEventData event = {};
                event.type = type;
                // The default for events built here. postGameplayEvent overwrites it with the
                // client's zOrder.
                event.zOrder = 0xffffffffu;
                event.sourceEntityId = source;
                event.targetEntityId = target;
                event.sourceEntityTemplateCRC =
                    source != InvalidEntityId ? pParts->players.getEntityTemplateCrc( source ) : 0u;
                event.targetEntityTemplateCRC =
                    target != InvalidEntityId ? pParts->players.getEntityTemplateCrc( target ) : 0u;
                return event;
            }
        };

        ServerPlayerControlComponent* findControlComponent( IslandPlayingRuntime* pParts, EntityId player )
        {
            // Null when there is no entity system, no component for the id, or a component that is
            // not live. applyPlayerInput then returns false before touching any data.
            ServerEntitySystem* pEntities = pParts->entities.getEntities();
            ServerPlayerControlComponent* pControl =
                pEntities != nullptr ? pEntities->getEntitySystem().getComponent< ServerPlayerControlComponent >( player )
                                     : nullptr;
            return pControl != nullptr && isLiveComponent( &pControl->header ) ? pControl : nullptr;
        }

        // The player's impact attributes for movement, through the island's impact finder.
        class ImpactFinderMovementAttributes final : public PlayerMovementAttributes
        {
          public:
            // Must be set before any call. fillPlayerContext sets both fields only when the player
            // has an impact, and only then does it hand this object to the context.
            ImpactFinder* pFinder = nullptr;
            EntityId player = InvalidEntityId;

            bool getAttribute( float* pValue, uint32_t nameId ) override
            {
                return pFinder->getEntityAttributeValue( pValue, player, nameId );
            }
            bool setAttribute( uint32_t nameId, float value ) override
            {
                return pFinder->setEntityAttributeValue( value, player, nameId );
            }
            // The attribute's own maximum; health without one takes the separate maximum-health attribute.
            bool getLinkedMaximum( float* pValue, uint32_t nameId ) override
            {
                // Example: health whose attribute has a maximum returns that maximum. Health
                // without one returns the MaximumHealthAttributeId value. Any other attribute
                // without a maximum returns false and leaves *pValue untouched.
                const Impact* pImpact = static_cast< const ImpactFinder* >( pFinder )->getEntityImpact( player );
                const Attribute* pAttribute =
                    pImpact != nullptr ? findConstAttribute( pImpact->pAttributes, pImpact->attributeCount, nameId )
                                       : nullptr;
                if( pAttribute != nullptr && pAttribute->getMax() != nullptr )
                {
                    *pValue = pAttribute->getMaxValue();
                    return true;
                }
                return nameId == HealthAttributeId && getAttribute( pValue, MaximumHealthAttributeId );
            }
        };

        // The island's gravity while its theme gives none.
        constexpr GravityConfig DefaultGravityConfig = { 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };

        // Fills the context in stages. Without a playing runtime it returns after the island-level
        // fields, so fluid, voxels, impacts, combat actions and interactions keep the zero values
        // of the caller's context{}. Without a usable impact finder, pImpactFinder and
        // pMovementAttributes stay null.
        void fillPlayerContext( PlayerControlBTContext* pContext, ImpactFinderMovementAttributes* pAttributes,
                                IslandServer* pIsland, IslandPlayingRuntime* pParts,
                                ServerPlayerControlComponent* pComponent, EntityId player )
        {
            PlayerControlBTContext& context = *pContext;
            context.base.crc = PlayerBTHostContextCrc;
            context.entityId = player;
            // Points at the running list in the component's data, the same list applyPlayerInput
            // later passes to applyPlayerInputToControl.
            context.pRunningList = &componentMember< ServerPlayerControlData >( pComponent, PlayerControlDataOffset )->runningList;
            context.pCollision = pParts->collision.get();
            context.pEventSystem = pIsland->getEventSystem();
            context.pPositionProvider = pParts->entities.getPositionProvider();
            // The ground below the island's spawn position, as the landing pad reports it.
            context.landingPadPosition = pParts->landingPad.getGround( pIsland, pIsland->header.playerSpawnPosition );
            // Players arrive turned as the pad stands, in their slots around it.
            context.landingPadOrientation = pIsland->header.playerSpawnOrientation;
            context.pLocationData = pIsland->pLocation;
            const IslandClusterNode* pNode = pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
            // Falling hurts unless the island's location node exists and says it gives no fall
            // damage.
            context.locationProvidesFallDamage = pNode == nullptr || pNode->providesFallDamage;
            const ServerIslandTheme* pTheme = pIsland->themeLoader.pTheme;
            // Points into the loaded theme, so the theme must stay loaded while the context is in
            // use.
            context.pGravityConfig = pTheme != nullptr ? &pTheme->gravityConfig : &DefaultGravityConfig;
            context.pEventSourceName = PlayerEventSourceName;
            // The emotes the server's bundle offers every island.
            const ServerBundle* pBundle = pIsland->settings.pServerBundle;
            context.pEmotes = pBundle != nullptr ? pBundle->emotes.pData : nullptr;
            // The count is 0 whenever the pointer is null, so the two always agree.
            context.emoteCount =
                pBundle != nullptr && pBundle->emotes.pData != nullptr ? uint32_t( pBundle->emotes.count ) : 0u;
            context.pComponent = pComponent;
            context.pEquipment =
                &componentMember< ServerPlayerControlData >( pComponent, PlayerControlDataOffset )->equipment;
            // 0 when the island has no day time state.
            context.dayTime = pIsland->pDayTime != nullptr ? pIsland->pDayTime->getDayTime() : 0.0f;
            IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
            if( pRuntime == nullptr )
            {
                return;
            }
            IslandPlaying& playing = pRuntime->playing;
            context.pFluid = playing.pFluid;
            IslandHandler* pWorld = playing.getIslandWorld();
            context.pVoxels = pWorld != nullptr ? &pWorld->chunks : nullptr;
            context.pEntityConfigProvider = playing.runtimeContext.pEntityConfigProvider;
            context.pSessionGameplaySettings = &playing.runtimeContext.gameplaySettings;
            // The impact system is exposed only once it has been created. Before that the tree
            // sees none.
            context.pImpactSystem = playing.runtime.pImpacts != nullptr && playing.runtime.pImpacts->systemCreated
                                        ? &playing.runtime.pImpacts->system
                                        : nullptr;
            context.pCombatActions = getIslandCombatActions( &playing.runtime );
            context.pInteractionSystem = playing.runtime.pInteractions;
            // The finder reaches impacts through the entity system the island's runtime was given; without one it
            // finds none.
            ServerImpactFinder* pFinder = playing.runtime.pImpactFinder;
            if( pFinder == nullptr || pFinder->pEntitySystem == nullptr )
            {
                return;
            }
            context.pImpactFinder = pFinder;
            // Movement attributes are offered only to a player that already has an impact.
            // Otherwise the attribute calls would have nothing to read.
            if( static_cast< const ImpactFinder* >( pFinder )->getEntityImpact( player ) != nullptr )
            {
                pAttributes->pFinder = pFinder;
                pAttributes->player = player;
                context.pMovementAttributes = pAttributes;
            }
        }

        // The tree the player's template names, the island's as the fallback.
        const BehaviorTree* getPlayerBehaviorTree( IslandServer* pIsland, const ServerPlayerControlData& data )
        {
            // Null without a playing runtime. Otherwise selectIslandPlayerTree chooses between the
            // template's tree and the island's player table.
            IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
            const BehaviorTreeResource* pConfigured = data.pConfig != nullptr ? data.pConfig->defaultBTree : nullptr;
            return pRuntime != nullptr ? selectIslandPlayerTree( &pRuntime->playerTree, pConfigured,
                                                                 pIsland->settings.pResourceSystem,
                                                                 pRuntime->playing.runtime.btTables[ BTHostKind_Player ] )
                                       : nullptr;
        }

        // The connectors are bound to the entity's own transform, which they may write.
        void writeEntityTransform( ServerPlayerControlComponent* pComponent, const PlayerSimulationState& simulation )
        {
            // Only bound connectors are written. The connector hands out a const pointer, so it is
            // cast back to write the entity's transform.
            if( pComponent->connectorPosition.isBound() )
            {
                *static_cast< Vector3* >( const_cast< void* >( pComponent->connectorPosition.get() ) ) =
                    simulation.csp.position;
            }
            if( pComponent->connectorOrientation.isBound() )
            {
                *static_cast< Quaternion* >( const_cast< void* >( pComponent->connectorOrientation.get() ) ) =
                    simulation.csp.orientation;
            }
        }
    }  // namespace

    // Returns false when the player has no live control component or the input was ignored. It
    // returns true for every other result, whether or not the simulation ran.
    bool applyPlayerInput( IslandServer* pIsland, IslandPlayingRuntime* pParts, EntityId player,
                           const PlayerInput& input )
    {
        ServerPlayerControlComponent* pComponent = findControlComponent( pParts, player );
        if( pComponent == nullptr )
        {
            return false;
        }
        ServerPlayerControlData* pData = componentMember< ServerPlayerControlData >( pComponent, PlayerControlDataOffset );
        PlayerControlActionState* pState = &pData->actions;
        PlayerSimulationState* pSimulation = &pData->simulation;
        // Built fresh on the stack for each input. All of its pointers refer to this call's data.
        IslandPlayerActionHandlers handlers;
        handlers.pIsland = pIsland;
        handlers.pParts = pParts;
        handlers.pEvents = pIsland->getEventSystem();
        handlers.pData = pData;
        handlers.pState = pState;
        handlers.pSimulation = pSimulation;
        handlers.player = player;
        IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
        // Kept as a const copy for the grant search. The handler receives the same interaction
        // system as a mutable pointer.
        const InteractionSystem* pInteractions = nullptr;
        if( pRuntime != nullptr )
        {
            handlers.pRuntime = &pRuntime->playing.runtimeContext;
            pInteractions = pRuntime->playing.runtime.pInteractions;
            handlers.pInteractions = pRuntime->playing.runtime.pInteractions;
        }
        InventoryActionServices& services = handlers.services;
        services.pInventories = pParts->items.getInventoryAccessor();
        services.pItems = pParts->items.getItemRegistry();
        services.pItemController = pParts->items.getItemController();
        services.pEventSystem = handlers.pEvents;
        services.playerId = player;
        // Without a position provider, the player's position and orientation keep the zero values
        // from services = {}.
        if( PositionProvider* pPositions = pParts->entities.getPositionProvider() )
        {
            pPositions->getEntityTransform( &services.playerPosition, &services.playerOrientation, player,
                                            CurrentTransformKey );
        }
        services.simulationTimeIndex = input.simulationTimeIndex;
        ServerEntitySystem* pEntities = pParts->entities.getEntities();
        // Must run before findJobHeldInventory, which reads the grant list this call writes.
        findGrantedInventories( services.grantedInventoryIds, &services.takeOnlyInventoryId,
                                pEntities != nullptr ? &pEntities->getEntitySystem() : nullptr, pInteractions,
                                pParts->players.getUserRightsAccessor(), player );
        handlers.services.jobHeldInventoryId = handlers.findJobHeldInventory( services.grantedInventoryIds );
        services.pWarnings = &pParts->players.actionWarnings;
        // The island's clock in nanoseconds, used as now by every rate limiter above. Example: at
        // tick 120 with a 50,000,000 ns tick, now is 6,000,000,000.
        services.now = uint64_t( pIsland->tickCounter ) * getIslandTickLengthNs();
        services.pMetrics = pParts->playerMetrics.getItemMetrics();

        // Zero-initialized, so every field fillPlayerContext skips on an early return stays null.
        PlayerControlBTContext context{};
        // Must live as long as context, which may point at it. Both are locals of this call.
        ImpactFinderMovementAttributes attributes;
        fillPlayerContext( &context, &attributes, pIsland, pParts, pComponent, player );
        IslandPlayerCombatServices combat;
        combat.pData = pData;
        combat.pAttackRecord = pParts->players.getPlayerAttackRecord( player );
        combat.pItems = &pParts->items;
        combat.pMetrics = &pParts->playerMetrics;
        combat.pInteractions = pRuntime != nullptr ? pRuntime->playing.runtime.pInteractions : nullptr;
        combat.pEntityConfig = context.pEntityConfigProvider;
        combat.player = player;
        // Attached after fillPlayerContext, so that it takes the entity config provider the
        // context just received.
        context.pCombatServices = &combat;
        context.pCombatEvents = &pData->combatEvents;
        // Set only once. Later calls keep whatever table the simulation already has.
        if( pRuntime != nullptr && pSimulation->pFunctions == nullptr )
        {
            // Every player's simulation runs with the island's table, built when the island entered play.
            pSimulation->pFunctions = &pRuntime->playing.runtime.btTables[ BTHostKind_Player ];
        }
        // For a player due a landing pad return, the move happens before the input is applied, so
        // the simulation below starts from the pad. The state and input are given to the context
        // only for this move.
        if( pParts->players.takeLandingPadReturn( player ) )
        {
            context.pState = pSimulation;
            context.pInput = &input;
            sendPlayerToLandingPad( &context );
        }
        // Runs the player's actions through the handlers and steps the simulation with the
        // selected tree and the component's running list.
        const PlayerInputResult result =
            applyPlayerInputToControl( pState, pSimulation, input, pIsland->tickCounter, player, &handlers, &context,
                                       getPlayerBehaviorTree( pIsland, *pData ), &pData->runningList );
        // Only a simulated input moves the entity and updates the movement marks: last position,
        // fluid level and the ticks of moving and stopping.
        if( result == PlayerInputResult::Simulated )
        {
            writeEntityTransform( pComponent, *pSimulation );
            updatePlayerAfterSimulation( pSimulation,
                                         PlayerMovementMarks{ &pData->lastPosition, &pData->previousFluidLevel,
                                                              &pData->movedTick, &pData->stoppedMovingTick },
                                         context, input );
        }
        return result != PlayerInputResult::Ignored;
    }
}  // namespace quor
