/*
 * Turns a loot drop component into events. It finds where the entity stands and picks a drop
 * origin from the configured drop style. It then posts one drop table event for each configured
 * table and one event carrying the stacks of a bound inventory. getConfig and getTransform are
 * shared by getLootDropOrigin and dropComponentLoot, and postLootDropTable fills each table event
 * from the same config. When dropComponentLoot finishes, it sets the component's first
 * socketDroppedLoot byte to 1.
 */
#include "gameplay_components/sources/global/loot_drop.h"

#include "math/sources/global/rotation.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"

#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/item_controller.h"
#include "server_components/sources/global/position_provider.h"

namespace quor
{
    namespace
    {
        constexpr uint32_t UseWorkshopModeDropTables = 4096u;  // of the session's gameplay settings
        constexpr Vector3 BossLootFallback{ 64.0f, 80.0f, 64.0f, 0.0f };
        constexpr Quaternion NoRotation{ 0.0f, 0.0f, 0.0f, 1.0f };
        constexpr const char* LootDropSourceName = "ServerLootDropComponent";

        // A component created without game data drops like a plain entity: Default style, no tables, no offset.
        const ServerLootDropComponent::InitData& getConfig( const ServerLootDropComponent* pComponent )
        {
            // A function-local static, so the reference handed back still points at a live object
            // after the call returns.
            static const ServerLootDropComponent::InitData s_none{};
            const ServerLootDropComponent::InitData* pConfig =
                componentMember< ServerLootDropData >( pComponent, LootDropDataOffset )->pConfig;
            return pConfig != nullptr ? *pConfig : s_none;
        }

        // Starts from the origin with identity rotation and lets the position provider overwrite
        // both values when there is one. Each bound connector then overwrites its own part, so a
        // bound position with no bound orientation keeps the provider's orientation.
        void getTransform( Vector3* pPosition, Quaternion* pOrientation, const ServerLootDropComponent* pComponent,
                           PositionProvider* pPositions )
        {
            *pPosition = Vector3{};
            *pOrientation = NoRotation;
            if( pPositions != nullptr )
            {
                pPositions->getEntityTransform( pPosition, pOrientation, pComponent->header.entityId,
                                                CurrentTransformKey );
            }
            // What the template binds wins: the component drops where its connectors say it stands.
            if( const Vector3* pBound = static_cast< const Vector3* >( pComponent->connectorPosition.get() ) )
            {
                *pPosition = *pBound;
            }
            if( const Quaternion* pBound = static_cast< const Quaternion* >( pComponent->connectorOrientation.get() ) )
            {
                *pOrientation = *pBound;
            }
        }

        // Adds the two vectors component-wise and sets w to 0, whatever the inputs' w.
        Vector3 offsetPosition( const Vector3& a, const Vector3& b )
        {
            return Vector3{ a.x + b.x, a.y + b.y, a.z + b.z, 0.0f };
        }
    }  // namespace

    // Default and Player lift the position by one unit on y, so (10,5,3) gives (10,6,3). Boss uses
    // the nearest boss loot marker's position, or BossLootFallback when there is none. Any other
    // style returns the transform position unchanged.
    Vector3 getLootDropOrigin( const ServerLootDropComponent* pComponent, PositionProvider* pPositions )
    {
        Vector3 position{};
        Quaternion orientation{};
        getTransform( &position, &orientation, pComponent, pPositions );
        switch( getConfig( pComponent ).lootDropStyle )
        {
            case LootDropStyle_Default:
            case LootDropStyle_Player:
                return offsetPosition( position, Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } );
            case LootDropStyle_Boss:
            {
                const EntityId marker =
                    pPositions != nullptr ? pPositions->findNearestMarker( position, MarkerType_BossLootMarker )
                                          : InvalidEntityId;
                Vector3 markerPosition{};
                // The marker's position is used only when a marker was found and the provider
                // could read its transform; the orientation is not requested.
                if( marker != InvalidEntityId &&
                    pPositions->getEntityTransform( &markerPosition, nullptr, marker, CurrentTransformKey ) )
                {
                    return markerPosition;
                }
                return BossLootFallback;
            }
            default:
                return position;
        }
    }

    bool postLootDropTable( const ServerLootDropComponent* pComponent, EventSystem* pEventSystem,
                            const Vector3& position, const Quaternion& orientation, uint32_t dropTableCrc,
                            bool replaceableAndExtendable )
    {
        const ServerLootDropComponent::InitData& config = getConfig( pComponent );
        LootDropTableEventData data{};
        data.dropStyle = config.lootDropStyle;
        data.sourceEntityTemplateCRC = componentMember< ServerLootDropData >( pComponent, LootDropDataOffset )->templateCrc;
        data.position = position;
        data.lootSourceOrientation = orientation;
        data.dropTableCrc = dropTableCrc;
        data.dropTimeDelay = config.lootDropTableItemDuration;
        data.dropAngleYRelativeRotation = config.lootDropAngleYRelativeRotation;
        data.dropAngleYDiversion = config.lootDropAngleYDiversion;
        data.isDropTableReplaceableAndExtendable = replaceableAndExtendable;
        // The event is fully built first; the result is false without an event system or when the
        // post fails.
        return pEventSystem != nullptr && pEventSystem->postEventData( data, LootDropSourceName );
    }

    void dropComponentLoot( ServerLootDropComponent* pComponent, EventSystem* pEventSystem,
                            PositionProvider* pPositions, const uint32_t* pGameplaySettings )
    {
        const ServerLootDropComponent::InitData& config = getConfig( pComponent );
        const ServerLootDropData* pData = componentMember< ServerLootDropData >( pComponent, LootDropDataOffset );
        Vector3 position{};
        Quaternion orientation{};
        getTransform( &position, &orientation, pComponent, pPositions );
        // The configured offset is turned by the entity's orientation before it is added, so it
        // follows the entity's facing. With identity rotation, an offset of (1,0,0) on a Player
        // origin of (10,6,3) gives (11,6,3).
        const Vector3 at =
            offsetPosition( getLootDropOrigin( pComponent, pPositions ), rotateVector( orientation, config.offset ) );

        // Workshop mode is a single bit of the session settings; with no settings pointer it
        // counts as off.
        const bool workshopMode = pGameplaySettings != nullptr && ( *pGameplaySettings & UseWorkshopModeDropTables ) != 0u;
        // Only a nonzero workshop table takes this path. It posts that table alone and returns, so
        // the regular table, the level table and the inventory are all skipped.
        if( workshopMode && config.workshopModeDropTable.dropTableCrc != 0u )
        {
            postLootDropTable( pComponent, pEventSystem, at, orientation, config.workshopModeDropTable.dropTableCrc,
                               true );
            pComponent->socketDroppedLoot[ 0 ] = 1u;
            return;
        }
        if( config.dropTableCrc != 0u )
        {
            postLootDropTable( pComponent, pEventSystem, at, orientation, config.dropTableCrc, true );
        }
        // The level table is posted as not replaceable and extendable, unlike the config tables.
        if( pData->levelTableCrc != 0u )
        {
            postLootDropTable( pComponent, pEventSystem, at, orientation, pData->levelTableCrc, false );
        }
        const Inventory* pInventory = static_cast< const Inventory* >( pComponent->connectorDropInventory.get() );
        if( pInventory != nullptr && pEventSystem != nullptr )
        {
            LootDropItemStacksEventData stacks{};
            stacks.dropStyle = config.lootDropStyle;
            stacks.position = at;
            stacks.lootSourceOrientation = orientation;
            // Fills every one of the LootDropItemStackCapacity entries. Slots past the inventory's
            // slotCount, or slots that come back null, become empty stacks, and inventory slots
            // beyond the capacity are not sent.
            for( uint32_t slot = 0u; slot < LootDropItemStackCapacity; ++slot )
            {
                const ItemStack* pStack = slot < pInventory->slotCount ? pInventory->getSlot( slot ) : nullptr;
                stacks.itemStacks[ slot ] = pStack != nullptr ? *pStack : makeEmptyItemStack();
            }
            pEventSystem->postLootDropItemStacksEventData( stacks, LootDropSourceName );
        }
        // Set even when nothing was posted, for example with no event system and no tables.
        pComponent->socketDroppedLoot[ 0 ] = 1u;
    }
}  // namespace quor
