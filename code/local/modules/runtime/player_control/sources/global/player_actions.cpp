/*
 * Applies the actions a client sends with version numbers, gives the rotation of prop placement,
 * and checks a character customization against the registry. applyVersionedActions walks the kinds
 * in AppliedActionOrder and runs each kind whose version is above the last one applied. It records
 * that version in PlayerActionVersions before the action runs, so a resent action runs once.
 * runAction hands each kind's data to PlayerActionHandlers, and a false answer stops the rest of
 * the walk.
 */
#include "player_control/sources/global/player_actions.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quor
{
    // The version that the actions carry for a kind; each kind has its own counter.
    uint16_t getActionVersion( const VersionnedActions& actions, PlayerActionKind kind )
    {
        switch( kind )
        {
        case PlayerActionKind_Crafting:
            return actions.craftingAction.version;
        case PlayerActionKind_InventoryTransfer:
            return actions.inventoryTransferAction.version;
        case PlayerActionKind_InventoryTransferBulk:
            return actions.inventoryTransferBulkAction.version;
        case PlayerActionKind_CreateItem:
            return actions.createItemAction.version;
        case PlayerActionKind_RemoveItems:
            return actions.removeItemsAction.version;
        case PlayerActionKind_Equip:
            return actions.equipAction.version;
        case PlayerActionKind_Travel:
            return actions.travelAction.version;
        case PlayerActionKind_TalentLineSelection:
            return actions.talentLineSelectionAction.version;
        case PlayerActionKind_TradeItem:
            return actions.tradeItemAction.version;
        case PlayerActionKind_GameplayEvent:
            return actions.gameplayEventAction.version;
        case PlayerActionKind_Emote:
            return actions.emoteAction.version;
        case PlayerActionKind_Beam:
            return actions.beamAction.version;
        case PlayerActionKind_DayTime:
            return actions.dayTimeAction.version;
        case PlayerActionKind_PlayerCustomization:
            return actions.playerCustomizationSelectorAction.version;
        case PlayerActionKind_Interaction:
            return actions.interaction.version;
        case PlayerActionKind_CreativeMap:
            return actions.creativeMapAction.version;
        case PlayerActionKind_Count:
            break;
        }
        // PlayerActionKind_Count and any value outside the enum give 0, which never passes the
        // version check, since a recorded version is at least 0.
        return 0u;
    }

    namespace
    {
        // Runs one kind; false ends the state.
        bool runAction( const VersionnedActions& actions, PlayerActionKind kind, PlayerActionVersions* pVersions,
                        EntityId player, PlayerActionHandlers* pHandlers )
        {
            // Only the trade and the posting of a gameplay event can answer false; every other
            // kind answers true.
            switch( kind )
            {
            case PlayerActionKind_Crafting:
                pHandlers->craft( actions.craftingAction.data );
                return true;
            case PlayerActionKind_RemoveItems:
                pHandlers->removeItems( actions.removeItemsAction.data );
                return true;
            case PlayerActionKind_CreateItem:
                pHandlers->createItem( actions.createItemAction.data );
                return true;
            case PlayerActionKind_InventoryTransfer:
                pHandlers->transferItems( actions.inventoryTransferAction.data );
                return true;
            case PlayerActionKind_InventoryTransferBulk:
                pHandlers->transferItemsBulk( actions.inventoryTransferBulkAction.data );
                return true;
            case PlayerActionKind_Equip:
                pHandlers->equip( actions.equipAction.data );
                return true;
            case PlayerActionKind_PlayerCustomization:
                pHandlers->customize( actions.playerCustomizationSelectorAction.data );
                return true;
            case PlayerActionKind_Travel:
                pHandlers->travel( actions.travelAction.data );
                return true;
            case PlayerActionKind_DayTime:
                pHandlers->changeDayTime( actions.dayTimeAction.data );
                return true;
            case PlayerActionKind_TalentLineSelection:
                pHandlers->selectTalent( actions.talentLineSelectionAction.data );
                return true;
            case PlayerActionKind_TradeItem:
                return pHandlers->postTrade( actions.tradeItemAction.data );
            case PlayerActionKind_GameplayEvent:
            {
                const GameplayEventAction& event = actions.gameplayEventAction.data;
                // An event from another entity is refused unless it answers the dialog partner;
                // refusing it does not stop the other actions.
                if( event.sourceEntityId != player && !pHandlers->isAnswerForDialogPartner( event ) )
                {
                    pHandlers->refuseGameplayEvent( event );
                    return true;
                }
                return pHandlers->postGameplayEvent( event );
            }
            case PlayerActionKind_CreativeMap:
            {
                // The name is a client's text: the handler gets it terminated within its capacity.
                CreativeMapAction action = actions.creativeMapAction.data;
                action.islandName[ CreativeMapAction::IslandNameCapacity - 1u ] = '\0';
                // The CreativeMap version is recorded only when the handler applies the action, so
                // a refused action with the same version is tried again on the next call.
                if( pHandlers->applyCreativeMapAction( action ) )
                {
                    pVersions->lastApplied[ kind ] = actions.creativeMapAction.version;
                }
                return true;
            }
            // These kinds have no handler here; their versions are still recorded, so they are
            // simply passed over.
            case PlayerActionKind_Emote:
            case PlayerActionKind_Beam:
            case PlayerActionKind_Interaction:
            case PlayerActionKind_Count:
                break;
            }
            return true;
        }
    }  // namespace

    PlayerActionsResult applyVersionedActions( const VersionnedActions& actions, PlayerActionVersions* pVersions,
                                               EntityId player, PlayerActionHandlers* pHandlers )
    {
        for( const PlayerActionKind kind : AppliedActionOrder )
        {
            // Never true; it tells the optimiser that the kind indexes the version table (its array-bounds
            // warning fires without it at -O3).
            if( kind >= PlayerActionKind_Count )
            {
                continue;
            }
            const uint16_t version = getActionVersion( actions, kind );
            // A version equal to or below the recorded one is skipped. Example: with 7 recorded, a
            // resent 7 does nothing, while 8 runs and is recorded.
            if( version <= pVersions->lastApplied[ kind ] )
            {
                continue;
            }
            // The version is recorded before the handler runs, so an action that aborts the walk
            // is not run again; CreativeMap records its own version on success.
            if( kind != PlayerActionKind_CreativeMap )
            {
                pVersions->lastApplied[ kind ] = version;
            }
            if( !runAction( actions, kind, pVersions, player, pHandlers ) )
            {
                // The kinds after the aborting one keep their recorded versions and can run on a
                // later call if their versions are new.
                return PlayerActionsResult::Aborted;
            }
        }
        return PlayerActionsResult::Completed;
    }

    void initializePlayerControlActionState( PlayerControlActionState* pState )
    {
        *pState = PlayerControlActionState{};
        // The pending equip starts with InvalidItemIndex, EquipNoSlot and a slot type one past the
        // enum's last value.
        pState->pendingEquip = EquipAction{ uint8_t( EquipmentSlotType_Count ), { InvalidItemIndex }, EquipNoSlot };
        // The identity rotation: no turn until a direction is chosen.
        pState->propPlacementRotation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
    }

    Quaternion getPropPlacementRotation( uint32_t direction )
    {
        constexpr float HalfPi = 1.57079632679489661923f;
        constexpr float Angles[] = { 0.0f, HalfPi, 2.0f * HalfPi, -HalfPi };
        // Directions 0 to 3 are quarter turns; any larger value gives the angle 0 and so the
        // identity rotation.
        const float angle = direction < 4u ? Angles[ direction ] : 0.0f;
        // A turn by angle about the axis of the second component uses half the angle. Example:
        // direction 1 gives angle pi/2 and (0, 0.7071, 0, 0.7071); direction 3 gives (0, -0.7071,
        // 0, 0.7071).
        return Quaternion{ 0.0f, std::sin( 0.5f * angle ), 0.0f, std::cos( 0.5f * angle ) };
    }

    namespace
    {
        bool isKnownClass( CharacterCustomizationRegistry* pRegistry, uint32_t classCrc )
        {
            // The registry answers 0 past its last entry; the bound only keeps a broken one from spinning.
            constexpr uint32_t MaximumClassCount = 0x10000u;
            // A class CRC of 0 skips the loop and counts as unknown.
            for( uint32_t index = 0u; classCrc != 0u && index < MaximumClassCount; ++index )
            {
                const uint32_t crc = pRegistry->getEntryCrc( index, CharacterCustomizationKind_Class );
                if( crc == 0u )
                {
                    return false;
                }
                if( crc == classCrc )
                {
                    return true;
                }
            }
            return false;
        }
    }  // namespace

    bool applyPlayerCustomization( CharacterSetup* pSetup, const PlayerCustomizationSelector& selector,
                                   CharacterCustomizationRegistry* pRegistry )
    {
        // An unknown class refuses the whole selection and leaves the setup unchanged.
        if( pRegistry == nullptr || !isKnownClass( pRegistry, selector.classCRC ) )
        {
            return false;
        }
        // The indices are saved as the CRCs of their entries: an index without one would not survive the save.
        CharacterSetup chosen = *pSetup;
        // The selection is built on a copy, so a refused selection never touches pSetup.
        chosen.customization = selector;
        // The price stays the setup's own, so the selector cannot change it.
        chosen.customization.price = pSetup->customization.price;
        PlayerCustomizationSelectorCRCs crcs = {};
        collectSelectorCrcs( &crcs, &chosen, pRegistry );
        // A list passes only when no CRC in it is 0; one zero among the models, textures or
        // colors, or a zero effect package, refuses the selection.
        const auto allKnown = []( const auto& list )
        { return std::find( std::begin( list ), std::end( list ), 0u ) == std::end( list ); };
        if( !allKnown( crcs.modelCRCs ) || !allKnown( crcs.textureCRCs ) || !allKnown( crcs.colorCRCs ) ||
            crcs.effectPackageCRC == 0u )
        {
            return false;
        }
        // Only the customization is copied back; the rest of the setup is left as it was.
        pSetup->customization = chosen.customization;
        return true;
    }
}  // namespace quor
