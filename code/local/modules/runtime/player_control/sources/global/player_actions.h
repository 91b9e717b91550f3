#pragma once

// The versioned actions a client sends with each input, and the order in which a player's accepted state carries
// them out. The client raises an action's version by one each time it issues it and keeps sending the latest data,
// so the server acts on an action only when its version is above the last one it applied of that kind.

#include "character/sources/global/character_document.h"
#include "eventsystem/sources/global/event_data.h"
#include "player_control/sources/global/equipment_controller.h"
#include "player_control/sources/global/inventory_actions.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    enum CraftingActionType : uint32_t
    {
        CraftingActionType_StartRecipe = 0,
        CraftingActionType_CancelRecipe = 1,
        CraftingActionType_UpgradeStation = 2,
    };
    enum MeansOfTransportation : uint32_t
    {
        MeansOfTransportation_Portal = 0,
        MeansOfTransportation_MagicMirror = 1,
        MeansOfTransportation_Item = 2,
        MeansOfTransportation_Other = 3,
    };
    enum BeamType : uint32_t
    {
        BeamType_EnterIsland = 0,
        BeamType_LeaveIsland = 1,
        BeamType_ReturnToLandingPad = 2,
        BeamType_Teleport = 3,
    };
    enum CreativeMapActionType : uint32_t
    {
        CreativeMapActionType_AddIsland = 0,
        CreativeMapActionType_RemoveIsland = 1,
        CreativeMapActionType_SetIslandName = 2,
    };

    struct CraftingAction
    {
        CraftingActionType actionType;
        uint16_t craftingStationId;
        uint32_t recipeId;
    };
    struct TravelAction
    {
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
        MeansOfTransportation device;
    };
    struct TalentLineSelectionAction
    {
        uint8_t level;
        uint8_t selection;
    };
    // The inventory and equipment actions' records are the inventory handlers'; the trade action's data is the trade
    // event's own record (TradeItemEventData).
    struct GameplayEventAction
    {
        uint32_t type;
        uint32_t zOrder;
        uint32_t sourceEntityTemplateCRC;
        uint32_t targetEntityTemplateCRC;
        uint16_t sourceEntityId;
        uint16_t targetEntityId;
        uint8_t voxelType;
    };
    struct EmoteAction
    {
        uint8_t emoteType;  // 3 bits travel
    };
    struct BeamAction
    {
        BeamType beamType;
    };
    struct DayTimeAction
    {
        float dayTime;
        float dayTimeLerpDuration;
    };
    struct CreativeMapAction
    {
        static constexpr uint32_t IslandNameCapacity = 64u;

        CreativeMapActionType actionType;
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
        uint8_t hasIslandThemeCRC;
        uint32_t islandThemeCRC;
        uint8_t hasIslandTemplateId;
        uint16_t islandTemplateId;
        uint8_t hasIslandSize;
        uint8_t islandSize;
        uint8_t hasIslandName;
        char islandName[ IslandNameCapacity ];
    };

    // One versioned record per kind: the data, then its version.
    template< typename TData >
    struct Versionned
    {
        TData data;
        uint16_t version;
    };
    using VersionnedCraftingAction = Versionned< CraftingAction >;
    using VersionnedInventoryTransferAction = Versionned< InventoryTransferEventData >;
    using VersionnedInventoryTransferBulkAction = Versionned< InventoryTransferBulkEventData >;
    using VersionnedCreateItemAction = Versionned< CreateItemEventData >;
    using VersionnedRemoveItemsAction = Versionned< RemoveItemsAction >;
    using VersionnedEquipAction = Versionned< EquipAction >;
    using VersionnedTravelAction = Versionned< TravelAction >;
    using VersionnedTalentLineSelectionAction = Versionned< TalentLineSelectionAction >;
    using VersionnedTradeItemAction = Versionned< TradeItemEventData >;
    using VersionnedGameplayEventAction = Versionned< GameplayEventAction >;
    using VersionnedEmoteAction = Versionned< EmoteAction >;
    using VersionnedBeamAction = Versionned< BeamAction >;
    using VersionnedDayTimeAction = Versionned< DayTimeAction >;
    using VersionnedPlayerCustomizationSelectorAction = Versionned< PlayerCustomizationSelector >;
    using VersionnedInteraction = Versionned< uint16_t >;
    using VersionnedCreativeMapAction = Versionned< CreativeMapAction >;

    // The kinds, numbered as the members of VersionnedActions.
    enum PlayerActionKind : uint32_t
    {
        PlayerActionKind_Crafting = 0,
        PlayerActionKind_InventoryTransfer = 1,
        PlayerActionKind_InventoryTransferBulk = 2,
        PlayerActionKind_CreateItem = 3,
        PlayerActionKind_RemoveItems = 4,
        PlayerActionKind_Equip = 5,
        PlayerActionKind_Travel = 6,
        PlayerActionKind_TalentLineSelection = 7,
        PlayerActionKind_TradeItem = 8,
        PlayerActionKind_GameplayEvent = 9,
        PlayerActionKind_Emote = 10,
        PlayerActionKind_Beam = 11,
        PlayerActionKind_DayTime = 12,
        PlayerActionKind_PlayerCustomization = 13,
        PlayerActionKind_Interaction = 14,
        PlayerActionKind_CreativeMap = 15,
        PlayerActionKind_Count = 16,
    };

    struct VersionnedActions
    {
        VersionnedCraftingAction craftingAction;
        VersionnedInventoryTransferAction inventoryTransferAction;
        VersionnedInventoryTransferBulkAction inventoryTransferBulkAction;
        VersionnedCreateItemAction createItemAction;
        VersionnedRemoveItemsAction removeItemsAction;
        VersionnedEquipAction equipAction;
        VersionnedTravelAction travelAction;
        VersionnedTalentLineSelectionAction talentLineSelectionAction;
        VersionnedTradeItemAction tradeItemAction;
        VersionnedGameplayEventAction gameplayEventAction;
        VersionnedEmoteAction emoteAction;
        VersionnedBeamAction beamAction;
        VersionnedDayTimeAction dayTimeAction;
        VersionnedPlayerCustomizationSelectorAction playerCustomizationSelectorAction;
        VersionnedInteraction interaction;
        VersionnedCreativeMapAction creativeMapAction;
    };

    // The version of one kind's record.
    uint16_t getActionVersion( const VersionnedActions& actions, PlayerActionKind kind );

    // The kinds the state applies, in the order it applies them; emote, beam and interaction are the behaviour
    // tree's to consume.
    constexpr PlayerActionKind AppliedActionOrder[] = {
        PlayerActionKind_Crafting,          PlayerActionKind_RemoveItems,   PlayerActionKind_CreateItem,
        PlayerActionKind_InventoryTransfer, PlayerActionKind_InventoryTransferBulk, PlayerActionKind_Equip,
        PlayerActionKind_PlayerCustomization, PlayerActionKind_Travel,      PlayerActionKind_DayTime,
        PlayerActionKind_TalentLineSelection, PlayerActionKind_TradeItem,   PlayerActionKind_GameplayEvent,
        PlayerActionKind_CreativeMap };

    // What a player's actions do; the island implements it with its services. Handlers of the actions whose
    // outcome the order depends on answer it: a trade or gameplay event that cannot be posted ends the state, a
    // creative map action that is not done yet is tried again with the next state.
    class PlayerActionHandlers
    {
      public:
        virtual void craft( const CraftingAction& action ) = 0;
        virtual void removeItems( const RemoveItemsAction& action ) = 0;
        virtual void createItem( const CreateItemEventData& action ) = 0;
        virtual void transferItems( const InventoryTransferEventData& action ) = 0;
        virtual void transferItemsBulk( const InventoryTransferBulkEventData& action ) = 0;
        virtual void equip( const EquipAction& action ) = 0;
        virtual void customize( const PlayerCustomizationSelector& selector ) = 0;
        virtual void travel( const TravelAction& action ) = 0;
        virtual void changeDayTime( const DayTimeAction& action ) = 0;
        virtual void selectTalent( const TalentLineSelectionAction& action ) = 0;
        virtual bool postTrade( const TradeItemEventData& action ) = 0;         // false: not posted
        virtual bool postGameplayEvent( const GameplayEventAction& action ) = 0;  // false: not posted
        virtual bool applyCreativeMapAction( const CreativeMapAction& action ) = 0;  // false: not done
        // A gameplay event whose source is not the player counts only when the island finds it an answer the
        // player may give in the name of the character it talks to.
        virtual bool isAnswerForDialogPartner( const GameplayEventAction& action ) = 0;
        // Any other gameplay event whose source is not the player: refused (the island traces it, rate-limited).
        virtual void refuseGameplayEvent( const GameplayEventAction& action ) = 0;

      protected:
        ~PlayerActionHandlers() = default;
    };

    // The last applied version of each kind, zero when the player's simulation state is made; neither saved nor
    // loaded, as the client starts counting anew with each session.
    struct PlayerActionVersions
    {
        uint16_t lastApplied[ PlayerActionKind_Count ];
    };

    // What a player's control keeps between its accepted client states besides its simulation state (which holds
    // the copy of the last received actions, their versions, the blocking end, the previous buttons and the fly
    // flags); the control component's create callback sets it up (initializePlayerControlActionState).
    struct PlayerControlActionState
    {
        uint32_t lastAppliedSimulationTimeIndex;
        EquipAction pendingEquip;  // slot type EquipmentSlotType_Count: none
        Quaternion propPlacementRotation;
        uint8_t fullscreenUiData;
        bool firstPersonCameraActive;
        bool showHelmet;
    };
    void initializePlayerControlActionState( PlayerControlActionState* pState );

    enum class PlayerActionsResult : uint32_t
    {
        Completed,
        Aborted,  // a trade or gameplay event could not be posted: the rest of the state is skipped
    };

    // Applies each kind of AppliedActionOrder once when its version is above the last applied one (a plain
    // unsigned compare: a version that wrapped round waits until it passes the stored one again). The version is
    // stored before the action runs, so a failing action is not repeated; the creative map action's only once it is
    // done. A gameplay event is taken only with the player as its source: a client must not speak for others.
    PlayerActionsResult applyVersionedActions( const VersionnedActions& actions, PlayerActionVersions* pVersions,
                                               EntityId player, PlayerActionHandlers* pHandlers );

    // Whether a client state whose input is of the tick simulationTimeIndex is applied: newer than the last applied
    // one, at most 10 ticks ahead of the island and at most 90 behind it. Three seconds is far more than a LAN's lag
    // even on a loaded machine; a client further behind would act in the island's past.
    constexpr uint32_t MaximumClientTicksAhead = 10u;
    constexpr uint32_t MaximumClientTicksBehind = 90u;
    constexpr bool isClientStateInWindow( uint32_t simulationTimeIndex, uint32_t lastAppliedTimeIndex,
                                          uint32_t islandTick )
    {
        return simulationTimeIndex > lastAppliedTimeIndex &&
               uint64_t( simulationTimeIndex ) <= uint64_t( islandTick ) + MaximumClientTicksAhead &&
               uint64_t( simulationTimeIndex ) + MaximumClientTicksBehind >= uint64_t( islandTick );
    }

    // The rotation of a placed prop about the vertical axis for a placement direction (Forward, Right, Backward,
    // Left); any other value means Forward.
    Quaternion getPropPlacementRotation( uint32_t direction );

    // A client's customization choice: taken into the setup only when every index it selects is an entry of the
    // registry and its class is one of the registry's classes (false, and nothing changed, otherwise or without a
    // registry). The server has no price list: the client's price is neither charged nor stored, the setup keeps
    // its own.
    bool applyPlayerCustomization( CharacterSetup* pSetup, const PlayerCustomizationSelector& selector,
                                   CharacterCustomizationRegistry* pRegistry );
}  // namespace quor
