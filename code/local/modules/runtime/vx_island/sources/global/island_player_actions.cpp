#include "vx_island/sources/global/island_player_actions.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "eventsystem/sources/global/event_system.h"
#include "eventsystem/sources/global/gameplay_event.h"
#include "behaviortree/sources/global/interaction.h"
#include "player_control/sources/global/equipment_controller.h"
#include "player_control/sources/global/inventory_actions.h"
#include "player_control/sources/global/player_actions.h"
#include "vx_island/sources/global/day_time_state.h"
#include "vx_island/sources/global/island_players.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/server_settings.h"
#include "vx_island_world/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/universe_settings.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <atomic>
#include <cmath>

namespace quor
{
    namespace
    {
        constexpr const char* SourceName = "ServerPlayerControlComponent";
        constexpr uint32_t TalentSelectedEventType = 0x753a4905u;

        // The island's side of one player's actions.
        class IslandPlayerActionHandlers final : public PlayerActionHandlers
        {
          public:
            IslandServer* pIsland = nullptr;
            IslandPlayers* pPlayers = nullptr;
            EventSystem* pEvents = nullptr;
            const IslandRuntimeContext* pRuntime = nullptr;
            InventoryActionServices services = {};
            ServerPlayerControlData* pData = nullptr;
            PlayerControlActionState* pState = nullptr;
            EntityId player = InvalidEntityId;

            // The crafting station's job update comes with the crafting components.
            void craft( const CraftingAction& ) override {}
            void removeItems( const RemoveItemsAction& action ) override
            {
                handleRemoveItemAction( action, services, pState->currentBlockingEndTimeIndex );
            }
            void createItem( const CreateItemEventData& action ) override
            {
                handleCreateItemAction( action, services, pState->currentBlockingEndTimeIndex );
            }
            void transferItems( const InventoryTransferEventData& action ) override
            {
                handleInventoryTransferAction( action, services, pState->currentBlockingEndTimeIndex );
            }
            void transferItemsBulk( const InventoryTransferBulkEventData& action ) override
            {
                handleInventoryTransferBulkAction( action, services, pState->currentBlockingEndTimeIndex );
            }
            // While the player is blocked a HandRight action waits as the pending one; the others are dropped. The
            // chosen action bar slot is the character's, saved with it.
            void equip( const EquipAction& action ) override
            {
                // The controller's time for its warnings is the island's now.
                pPlayers->getEquipmentServices();
                EquipmentController* pController = pData->equipment.pServices != nullptr ? &pData->equipment : nullptr;
                handleEquipAction( pController, &pState->pendingEquip, &pData->setup.lastActionBarInventorySlotIndex,
                                   action, pState->currentBlockingEndTimeIndex, services.simulationTimeIndex );
            }
            void customize( const PlayerCustomizationSelector& selector ) override
            {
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
                TravelEventData event = {};
                event.planetId = action.planetId;
                event.clusterId = action.clusterId;
                event.islandId = action.islandId;
                event.triggeredPlayerId = player;
                event.device = uint32_t( action.device );
                if( pEvents == nullptr || !pEvents->postEventData( event, SourceName ) )
                {
                    traceWarning( "[ServerPlayerControlComponent::applyPlayerActions] Travel event dropped\n" );
                }
            }
            void changeDayTime( const DayTimeAction& action ) override
            {
                DayTimeState* pDayTime = pIsland->pDayTime;
                // A client's numbers: a time of day outside [0, 1) or a duration that is no positive number means
                // nothing.
                if( pDayTime == nullptr || pDayTime->transitioning != 0u || !std::isfinite( action.dayTime ) ||
                    action.dayTime < 0.0f || action.dayTime >= 1.0f || !( action.dayTimeLerpDuration > 0.0f ) ||
                    !std::isfinite( action.dayTimeLerpDuration ) )
                {
                    return;
                }
                pDayTime->transitionOrigin = pDayTime->getDayTime();
                pDayTime->transitionTarget = action.dayTime;
                pDayTime->transitionTime = 0.0f;
                pDayTime->transitioning = 1u;
            }
            // The talent lines come with their components; the choice is still announced.
            void selectTalent( const TalentLineSelectionAction& ) override
            {
                GameplayEventData event = makeEvent( TalentSelectedEventType, player, InvalidEntityId );
                if( pEvents != nullptr )
                {
                    sendGameplayEvent( pEvents, nullptr, event, SourceName );
                }
            }
            bool postTrade( const TradeItemEventData& action ) override
            {
                TradeItemEventData event = action;
                return pEvents != nullptr && pEvents->postEventData( event, SourceName );
            }
            bool postGameplayEvent( const GameplayEventAction& action ) override
            {
                GameplayEventData event = makeEvent( action.type, action.sourceEntityId, action.targetEntityId );
                event.zOrder = action.zOrder;
                event.voxelType = action.voxelType;
                return pEvents != nullptr && sendGameplayEvent( pEvents, nullptr, event, SourceName );
            }
            bool applyCreativeMapAction( const CreativeMapAction& action ) override
            {
                UserRightsAccessor* pRights = pPlayers->getUserRightsAccessor();
                const uint8_t rights = pRights != nullptr ? pRights->getUserRights( player ) : 0u;
                if( pRuntime == nullptr || pRuntime->gameplayMode != uint32_t( GameplayMode_Creative ) ||
                    ( rights & UserRightsMask_CanModifyWorld ) == 0u )
                {
                    return true;
                }
                if( action.planetId != pIsland->island.planetId )
                {
                    static std::atomic< bool > s_reported{ false };
                    if( !s_reported.exchange( true, std::memory_order_relaxed ) )
                    {
                        traceError( "%s(%i) : %s is not implemented\n",
                                    "code/local/modules/runtime/vx_server/sources/serverplayercontrolcomponent", 1323,
                                    "quor::ServerPlayerControlComponent::handleCreativeMapAction" );
                    }
                    return true;
                }
                // Adding, removing and renaming custom islands come with the planet's custom island records.
                QUOR_REPORT_NOT_IMPLEMENTED( "ServerPlayerControlComponent::handleCreativeMapAction" );
                return true;
            }
            void refuseGameplayEvent( const GameplayEventAction& action ) override
            {
                if( services.pWarnings != nullptr )
                {
                    traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, player,
                                      "[ServerPlayerControlComponent::applyPlayerActions] Gameplay event 0x%08x of "
                                      "player %u refused: its source %u is not the player\n",
                                      action.type, uint32_t( player ), uint32_t( action.sourceEntityId ) );
                }
            }

          private:
            GameplayEventData makeEvent( uint32_t type, EntityId source, EntityId target ) const
            {
                GameplayEventData event = {};
                event.type = type;
                event.zOrder = 0xffffffffu;
                event.sourceEntityId = source;
                event.targetEntityId = target;
                event.sourceEntityTemplateCRC = source != InvalidEntityId ? pPlayers->getEntityTemplateCrc( source ) : 0u;
                event.targetEntityTemplateCRC = target != InvalidEntityId ? pPlayers->getEntityTemplateCrc( target ) : 0u;
                return event;
            }
        };

        ServerPlayerControlData* findControlData( IslandPlayers* pPlayers, EntityId player )
        {
            ServerEntitySystem* pEntities = pPlayers->getEntities();
            ServerPlayerControlComponent* pControl =
                pEntities != nullptr ? pEntities->getEntitySystem().getComponent< ServerPlayerControlComponent >( player )
                                     : nullptr;
            if( pControl == nullptr || !isLiveComponent( &pControl->header ) )
            {
                return nullptr;
            }
            return componentMember< ServerPlayerControlData >( pControl, PlayerControlDataOffset );
        }
    }  // namespace

    bool applyPlayerInputToControl( PlayerControlActionState* pState, const PlayerInput& input, uint32_t islandTick,
                                    EntityId player, PlayerActionHandlers* pHandlers )
    {
        if( !isClientStateInWindow( input.simulationTimeIndex, pState->lastAppliedSimulationTimeIndex, islandTick ) )
        {
            return false;
        }
        pState->fullscreenUiData = input.fullscreenUiData;
        pState->enableRestrictedFlyMode = input.enableRestrictedFlyMode;
        pState->firstPersonCameraActive = input.firstPersonCameraActive;

        // A hand equip made while blocked is applied once the blocking has ended.
        if( pState->pendingEquip.equipmentSlotType != EquipmentSlotType_Count &&
            pState->currentBlockingEndTimeIndex <= input.simulationTimeIndex )
        {
            const EquipAction pending = pState->pendingEquip;
            pState->pendingEquip.equipmentSlotType = uint8_t( EquipmentSlotType_Count );
            pHandlers->equip( pending );
        }

        // The actions of the previous accepted state: each takes effect with the state after the one that brought it.
        // An action whose event could not be posted ends the state: the rest waits for the next one.
        if( applyVersionedActions( pState->lastReceived, &pState->versions, player, pHandlers ) ==
            PlayerActionsResult::Aborted )
        {
            return true;
        }
        // A state without actions keeps the copy, so that nothing is repeated.
        if( input.hasVersionnedActions != 0u )
        {
            pState->lastReceived = input.versionnedActions;
        }
        pState->lastAppliedSimulationTimeIndex = input.simulationTimeIndex;
        pState->propPlacementRotation = getPropPlacementRotation( uint32_t( input.propPlacementDirection ) );
        pState->previousButtonsPressed = input.buttonsPressed;
        return true;
    }

    bool applyPlayerInput( IslandServer* pIsland, IslandPlayers* pPlayers, EntityId player, const PlayerInput& input )
    {
        ServerPlayerControlData* pData = findControlData( pPlayers, player );
        if( pData == nullptr )
        {
            return false;
        }
        PlayerControlActionState* pState = &pData->actions;
        IslandPlayerActionHandlers handlers;
        handlers.pIsland = pIsland;
        handlers.pPlayers = pPlayers;
        handlers.pEvents = pIsland->getEventSystem();
        handlers.pData = pData;
        handlers.pState = pState;
        handlers.player = player;
        IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
        const InteractionSystem* pInteractions = nullptr;
        if( pRuntime != nullptr )
        {
            handlers.pRuntime = &pRuntime->playing.runtimeContext;
            pInteractions = pRuntime->playing.runtime.pInteractions;
        }
        InventoryActionServices& services = handlers.services;
        services.pInventories = pPlayers->getInventoryAccessor();
        services.pItems = pPlayers->getItemRegistry();
        services.pItemController = pPlayers->getItemController();
        services.pEventSystem = handlers.pEvents;
        services.playerId = player;
        if( PositionProvider* pPositions = pPlayers->getPositionProvider() )
        {
            pPositions->getEntityTransform( &services.playerPosition, &services.playerOrientation, player,
                                            CurrentTransformKey );
        }
        services.simulationTimeIndex = input.simulationTimeIndex;
        ServerEntitySystem* pEntities = pPlayers->getEntities();
        findGrantedInventories( services.grantedInventoryIds,
                                pEntities != nullptr ? &pEntities->getEntitySystem() : nullptr, pInteractions,
                                pPlayers->getUserRightsAccessor(), player );
        services.pWarnings = &pPlayers->actionWarnings;
        services.now = uint64_t( pIsland->tickCounter ) * getIslandTickLengthNs();
        services.pMetrics = pPlayers->getItemMetrics();
        return applyPlayerInputToControl( pState, input, pIsland->tickCounter, player, &handlers );
    }
}  // namespace quor
