/*
 * Keeps two kinds of loot components running: a drop component that releases its entity's loot
 * once, and a loot entity that holds one item stack in the world. A loot entity ages, can expire,
 * picks the nearest player allowed to take it, flies toward that player and is collected within
 * reach. The stack, age, spawner and item slots are raw byte slots, so every access goes through
 * the memcpy helpers below. An emptied stack marks a loot entity as finished: its destroy event
 * has already been posted, and every later tick returns at once.
 */
#include "gameplay_components/sources/global/loot_components.h"

#include "collision/sources/global/coll_system.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/event_system.h"
#include "loot/sources/global/loot_event_handler.h"
#include "loot/sources/global/loot_pickup.h"
#include "loot/sources/global/loot_reflection.h"
#include "player_control/sources/global/item_controller.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "gameplay_components/sources/global/loot_drop.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        constexpr const char* LootDropSaveName = "ServerLootDropSaveData";
        constexpr const char* LootEntitySourceName = "ServerLootEntityComponent";
        // When this bit is set in the creation mask, initialize reads slotIslandLevel and picks a
        // level-scaled drop table.
        constexpr uint32_t IslandLevelParameterBit = 1u << 13u;
        // Collider mask for the line-of-sight segment between the loot and its target; any contact
        // on that segment blocks the pickup.
        constexpr uint32_t LootSegmentColliderMask = 3u;
        // Attribute id passed to getEntityAttributeValue to read the player's health.
        constexpr uint32_t HealthAttribute = 0xceda2313u;

        ServerLootDropData* getLootDropData( ServerLootDropComponent* pComponent )
        {
            // The drop data sits at a fixed offset inside the component, after its reflected
            // members.
            return componentMember< ServerLootDropData >( pComponent, LootDropDataOffset );
        }

        template< typename T >
        T readMember( const uint8_t* pBytes )
        {
            // Value-initialised so that every byte of the copy target starts defined.
            T value{};
            // memcpy reads the byte slot without assuming its alignment and without breaking
            // aliasing rules.
            memcpy( &value, pBytes, sizeof( value ) );
            return value;
        }
        template< typename T >
        void writeMember( uint8_t* pBytes, const T& value )
        {
            memcpy( pBytes, &value, sizeof( value ) );
        }

        ItemStack getLootStack( const ServerLootEntityComponent* pLoot )
        {
            // The whole ItemStack is stored bytewise in socketItemIndex; reads and writes always
            // copy the full struct.
            return readMember< ItemStack >( pLoot->socketItemIndex );
        }
        void setLootStack( ServerLootEntityComponent* pLoot, const ItemStack& stack )
        {
            writeMember( pLoot->socketItemIndex, stack );
        }

        Vector3 lootOffset( const Vector3& a, const Vector3& b )
        {
            // w is zeroed so the offset is a pure direction for lootDistanceSquared, which ignores
            // w anyway.
            return Vector3{ a.x - b.x, a.y - b.y, a.z - b.z, 0.0f };
        }
        float lootDistanceSquared( const Vector3& v )
        {
            return v.x * v.x + v.y * v.y + v.z * v.z;
        }

        void postDestroy( EventSystem* pEvents, EntityId entity )
        {
            // With no event system nothing is posted, and the loot entity stays in the world with
            // its stack already emptied.
            if( pEvents != nullptr )
            {
                DestroyEventData destroy{};
                destroy.entityId = entity;
                // The destroy event asks for no loot drop of its own.
                destroy.dropLoot = false;
                pEvents->postEventData( destroy, LootEntitySourceName );
            }
        }

        // Whether the player may be the loot's target this tick; *pDistance is the squared distance to the point
        // above the player's feet.
        bool isPickupCandidate( ServerLootEntityComponent* pLoot, const ServerPlayerControlComponent* pPlayer,
                                const ComponentUpdateContext& context, const ServerItemInfo* pItem,
                                const Vector3& lootPosition, Vector3* pTarget, float* pDistance )
        {
            const Vector3* pPlayerPosition = static_cast< const Vector3* >( pPlayer->connectorPosition.get() );
            // A player without a bound position cannot be a target.
            if( pPlayerPosition == nullptr )
            {
                return false;
            }
            const EntityId player = pPlayer->header.entityId;
            *pTarget = Vector3{ pPlayerPosition->x, pPlayerPosition->y + LootTargetHeight, pPlayerPosition->z, 0.0f };
            *pDistance = lootDistanceSquared( lootOffset( lootPosition, *pTarget ) );
            const EntityId spawner = readMember< EntityId >( pLoot->slotSpawnerId );
            // Only the player who spawned the loot gets these extra checks; for every other player
            // socketCanBeCollectedBySpawner is left as it is.
            if( player == spawner )
            {
                // What a player dropped comes back to it only after a while and once it went away from it.
                if( *pDistance > LootPickupRangeSquared )
                {
                    // Once set, this flag is never cleared. The spawner can take the loot after
                    // reaching a squared distance above 16 at least once and after at least 2
                    // seconds of the loot's age.
                    pLoot->wasAwayFromSpawner = 1u;
                }
                // This check comes before the range check so the flag and the socket are still
                // updated while the spawner is out of range.
                const bool collectable =
                    pLoot->elapsedTime >= LootSpawnerPickupDelay && pLoot->wasAwayFromSpawner != 0u;
                pLoot->socketCanBeCollectedBySpawner[ 0 ] = collectable ? 1u : 0u;
                if( !collectable )
                {
                    return false;
                }
            }
            // Range is measured to the target point 0.8 above the feet. A squared distance of 16
            // means the target is 4 units away.
            if( *pDistance > LootPickupRangeSquared )
            {
                return false;
            }
            const LootComponentServices* pServices = context.pLoot;
            float health = 0.0f;
            // A player is skipped only when the read succeeds and the health is exactly 0. A
            // failed read does not block the pickup.
            if( pServices->pImpacts != nullptr &&
                pServices->pImpacts->getEntityAttributeValue( &health, player, HealthAttribute ) && health == 0.0f )
            {
                return false;
            }
            // The pickup service can veto a pickup, for example when the player cannot hold this
            // stack.
            if( pServices->pPickup != nullptr &&
                !pServices->pPickup->checkPickup( pItem, getLootStack( pLoot ), pLoot->header.entityId, player ) )
            {
                return false;
            }
            if( context.pCollisionSystem != nullptr )
            {
                ContactList contacts{};
                // A nonzero contact count means something lies between the loot and the target
                // point.
                if( context.pCollisionSystem->querySegment( &contacts, lootPosition, *pTarget, 0u, LootSegmentColliderMask ) != 0u )
                {
                    return false;
                }
            }
            return true;
        }

        void updateLootEntity( ServerLootEntityComponent* pLoot, const ComponentUpdateContext& context )
        {
            // An emptied stack was collected or expired: its destroy event is out, and it is not posted again
            // while the entity waits to leave.
            if( isItemStackEmpty( getLootStack( pLoot ) ) )
            {
                // This early return also stops elapsedTime from growing after the stack is
                // emptied.
                return;
            }
            pLoot->elapsedTime += context.dt;
            const float age = readMember< float >( pLoot->slotAge );
            const EntityId lootId = pLoot->header.entityId;
            // A negative age never expires. createLootEntityComponent writes -1.
            if( age >= 0.0f )
            {
                // The warning appears in the last 15 seconds. For example, with age 60 and
                // elapsedTime 46, 60 < 61 sets the socket, and once elapsedTime passes 60 the loot
                // expires.
                pLoot->socketIsTimingOut[ 0 ] = age < pLoot->elapsedTime + LootTimingOutWarning ? 1u : 0u;
                if( age < pLoot->elapsedTime )
                {
                    ItemStack stack = getLootStack( pLoot );
                    // A stack whose index names an item entity has that entity destroyed first, so
                    // it does not stay behind once the stack is emptied.
                    if( isEntityItemIndex( stack.itemIndex.value ) && context.pLoot->pItemController != nullptr )
                    {
                        context.pLoot->pItemController->destroyItemDropEntity( &stack );
                    }
                    setLootStack( pLoot, makeEmptyItemStack() );
                    postDestroy( context.pEventSystem, lootId );
                    return;
                }
            }
            const EntityId spawner = readMember< EntityId >( pLoot->slotSpawnerId );
            // Loot that has a spawner becomes collectable sooner: after 0.6 seconds instead of
            // 0.8.
            const float delay = spawner == InvalidEntityId ? LootPickupDelay : LootPickupDelayWithSpawner;
            // The connector is ReadWrite: the component moves its entity through it.
            Vector3* pPosition = static_cast< Vector3* >( const_cast< void* >( pLoot->connectorPosition.get() ) );
            const ServerItemInfo* pItem = findItemInfo( context.pLoot->pItems, getLootStack( pLoot ).itemIndex.value );
            // Each of these bails out before the player scan. A missing item info or position
            // keeps the loot inert but still ageing.
            if( pLoot->elapsedTime < delay || pItem == nullptr || pPosition == nullptr ||
                context.pEntitySystem == nullptr )
            {
                return;
            }
            const Vector3 lootPosition = *pPosition;
            EntityId winner = InvalidEntityId;
            Vector3 winnerTarget{};
            float winnerDistance = 0.0f;
            // Every player is tested, and the candidate with the smallest squared distance wins.
            // On a tie the earlier player in the range keeps the win.
            for( const ServerPlayerControlComponent* pPlayer :
                 context.pEntitySystem->getConstComponentRange< ServerPlayerControlComponent >() )
            {
                Vector3 target{};
                float distance = 0.0f;
                if( isPickupCandidate( pLoot, pPlayer, context, pItem, lootPosition, &target, &distance ) &&
                    ( winner == InvalidEntityId || distance < winnerDistance ) )
                {
                    winner = pPlayer->header.entityId;
                    winnerTarget = target;
                    winnerDistance = distance;
                }
            }
            if( winner == InvalidEntityId )
            {
                return;
            }
            // A squared distance of 0.6 is about 0.77 units to the target point.
            if( winnerDistance <= LootCollectRangeSquared )
            {
                ItemStack stack = getLootStack( pLoot );
                // Without a pickup service the loot stays where it is and is retried every tick.
                if( context.pLoot->pPickup == nullptr )
                {
                    return;
                }
                // What the player took leaves the loot whatever the impact reported (kept, it would be taken
                // again: items from nothing), and an emptied loot entity goes (kept, it would lie there for good).
                context.pLoot->pPickup->collectPickup( pItem, &stack, lootId, winner );
                // collectPickup may take only part of the stack. The rest is written back and
                // keeps flying or waiting.
                setLootStack( pLoot, stack );
                if( isItemStackEmpty( stack ) )
                {
                    postDestroy( context.pEventSystem, lootId );
                }
                return;
            }
            // Full speed next to the player, none at the edge of the pickup range. An update that simulates several
            // ticks at once (a busy server catching up) moves the loot at most onto its target: past it, the loot
            // would land farther away on the other side, soon out of the pickup range for good.
            const float x = 0.5f - winnerDistance / LootPickupRangeSquared;
            // A worked trace: at squared distance 0, x = 0.5 and t = 0.9 / -1.8 = -0.5, giving a
            // factor of 1. At 8, x = 0 and t = 0, giving 0.5. At 16, x = -0.5 and t = 0.5, giving
            // 0.
            const float t = ( 0.8f * x + x ) / ( 0.8f - 4.0f * 0.8f * std::abs( x ) - 1.0f );
            // With a factor of 1 and dt of 1/60, the step is 0.25 of the remaining offset. The cap
            // of 1 stops the move exactly on the target.
            const float step = std::fmin( ( 0.5f - t ) * LootFlightSpeed * context.dt, 1.0f );
            const Vector3 toTarget = lootOffset( winnerTarget, lootPosition );
            pPosition->x += toTarget.x * step;
            pPosition->y += toTarget.y * step;
            pPosition->z += toTarget.z * step;
        }
    }  // namespace

    int32_t createLootDropComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerLootDropComponent* pComponent = reinterpret_cast< ServerLootDropComponent* >( pInstance );
        pComponent->socketDroppedLoot[ 0 ] = 0u;
        writeMember( pComponent->slotIslandLevel, 0.0f );
        ServerLootDropData* pData = getLootDropData( pComponent );
        // Only the pointer is kept, not a copy, and it is read again in initialize, save and load.
        // The init data must stay valid for the component's lifetime.
        pData->pConfig = static_cast< const ServerLootDropComponent::InitData* >( pInitData );
        // Without a template, templateCrc is 0.
        pData->templateCrc = pInstance->pTemplate != nullptr ? pInstance->pTemplate->templateCRC : 0u;
        pData->levelTableCrc = 0u;
        return 0;
    }

    int32_t initializeLootDropComponent( ComponentHeader* pInstance, ComponentContext*, uint32_t creationMask )
    {
        ServerLootDropComponent* pComponent = reinterpret_cast< ServerLootDropComponent* >( pInstance );
        ServerLootDropData* pData = getLootDropData( pComponent );
        const ServerLootDropComponent::InitData* pConfig = pData->pConfig;
        // Initialize fails with 1 when position or orientation is unbound. It also fails when a
        // manual trigger is configured but its connector is unbound.
        if( !pComponent->connectorPosition.isBound() || !pComponent->connectorOrientation.isBound() ||
            ( pConfig != nullptr && pConfig->triggerManually && !pComponent->connectorManualDropTrigger.isBound() ) )
        {
            return 1;
        }
        pComponent->socketDroppedLoot[ 0 ] = 0u;
        pData->levelTableCrc = 0u;
        // With no config or no level bit, levelTableCrc stays 0.
        if( pConfig != nullptr && ( creationMask & IslandLevelParameterBit ) != 0u )
        {
            const float islandLevel = readMember< float >( pComponent->slotIslandLevel );
            for( uint32_t index = 0u; index < pConfig->islandLevelScaleDropTables.count; ++index )
            {
                const LevelScaleDropTableEntry& entry = pConfig->islandLevelScaleDropTables.pData[ index ];
                // The entries are read as sorted by ascending islandLevel, and the last one at or
                // below the island level wins. With entries at 0, 10 and 20 and level 15, the
                // level-10 table is used; if the first entry is above the level, 0 remains.
                if( entry.islandLevel > islandLevel )
                {
                    break;
                }
                pData->levelTableCrc = entry.table.dropTableCrc;
            }
        }
        return 0;
    }

    void saveLootDropComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        ServerLootDropComponent* pComponent = reinterpret_cast< ServerLootDropComponent* >( pInstance );
        const ServerLootDropComponent::InitData* pConfig = getLootDropData( pComponent )->pConfig;
        ServerLootDropSaveData save{};
        // When saving is not configured, false is written, so the record is always present in the
        // stream.
        save.hasDroppedLoot =
            pConfig != nullptr && pConfig->saveHasDroppedLoot && pComponent->socketDroppedLoot[ 0 ] != 0u;
        pStream->writeReflectedStruct( LootDropSaveName, &save, LootDropSaveName );
    }

    void loadLootDropComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*,
                                uint32_t phase )
    {
        // Only phase 1 applies the saved state; every other phase leaves the component untouched.
        if( phase != 1u )
        {
            return;
        }
        ServerLootDropComponent* pComponent = reinterpret_cast< ServerLootDropComponent* >( pInstance );
        const ServerLootDropComponent::InitData* pConfig = getLootDropData( pComponent )->pConfig;
        ServerLootDropSaveData save{};
        // When the read fails or the config forbids it, socketDroppedLoot keeps its current value.
        if( pStream->readReflectedStruct( &save, LootDropSaveName, LootDropSaveName ) && pConfig != nullptr &&
            pConfig->saveHasDroppedLoot )
        {
            pComponent->socketDroppedLoot[ 0 ] = save.hasDroppedLoot ? 1u : 0u;
        }
    }

    int32_t createLootEntityComponent( ComponentHeader* pInstance, const void*, const EntityTemplate* )
    {
        ServerLootEntityComponent* pLoot = reinterpret_cast< ServerLootEntityComponent* >( pInstance );
        // The loot starts with an empty stack and an invalid item index. Initialize rebuilds the
        // stack from the slots.
        setLootStack( pLoot, makeEmptyItemStack() );
        writeMember( pLoot->slotItemIndex, InvalidItemIndex );
        writeMember< uint16_t >( pLoot->slotStackSizeOrPideId, 0u );
        // An age of -1 means no expiry unless the creation parameters overwrite it.
        writeMember( pLoot->slotAge, -1.0f );
        writeMember( pLoot->slotSpawnerId, InvalidEntityId );
        pLoot->elapsedTime = 0.0f;
        pLoot->socketCanBeCollectedBySpawner[ 0 ] = 0u;
        pLoot->socketIsTimingOut[ 0 ] = 0u;
        pLoot->wasAwayFromSpawner = 0u;
        return 0;
    }

    int32_t initializeLootEntityComponent( ComponentHeader* pInstance, ComponentContext*, uint32_t )
    {
        ServerLootEntityComponent* pLoot = reinterpret_cast< ServerLootEntityComponent* >( pInstance );
        // The creation parameters have been written into their slots: the stack is what they give.
        const ItemStack stack = makeItemStack( readMember< uint16_t >( pLoot->slotItemIndex ),
                                               readMember< uint16_t >( pLoot->slotStackSizeOrPideId ) );
        setLootStack( pLoot, stack );
        // A loot entity fails its initialization when its stack would be empty or either connector
        // is unbound.
        return pLoot->connectorPosition.isBound() && pLoot->connectorOrientation.isBound() && !isItemStackEmpty( stack )
                   ? 0
                   : 1;
    }

    void updateLootDropComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        const LootComponentServices none{};
        // Without loot services the drop still runs, but it receives null position and settings
        // services.
        const LootComponentServices& services = context.pLoot != nullptr ? *context.pLoot : none;
        for( ServerLootDropComponent* pComponent : range.as< ServerLootDropComponent >() )
        {
            const uint8_t* pTrigger = static_cast< const uint8_t* >( pComponent->connectorManualDropTrigger.get() );
            // The trigger is read as one byte, and any nonzero value fires the drop.
            if( pComponent->socketDroppedLoot[ 0 ] == 0u && pTrigger != nullptr && *pTrigger != 0u )
            {
                dropComponentLoot( pComponent, context.pEventSystem, services.pPositions, services.pGameplaySettings );
            }
        }
    }

    void updateLootEntityComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        // Without loot services no loot entity ages, expires or moves.
        if( context.pLoot == nullptr )
        {
            return;
        }
        for( ServerLootEntityComponent* pLoot : range.as< ServerLootEntityComponent >() )
        {
            updateLootEntity( pLoot, context );
        }
    }

    bool fillInventoryFromDropTable( Inventory* pInventory, uint32_t dropTableCrc, LootEventHandler* pLoot,
                                     ItemController* pItems, ItemRegistryAccessor* pRegistry )
    {
        LootStackRingOf< LootTableRingCapacity > ring;
        // No handler, or a table that cannot be evaluated, leaves the inventory untouched and
        // still counts as success.
        if( pLoot == nullptr || !pLoot->evaluateTable( dropTableCrc, &ring ) )
        {
            return true;
        }
        ItemStack stack{};
        // placed counts stacks popped, not slots filled. For example, a 4-slot backpack and a
        // 6-stack ring push the first 4 stacks.
        for( uint32_t placed = 0u; placed < pInventory->backpackSize && ring.pop( &stack ); ++placed )
        {
            if( pItems != nullptr && !pItems->createPide( &stack ) )
            {
                // Returning here leaves the stacks already pushed in the inventory.
                return false;
            }
            pushItemStack( pInventory, &stack, pRegistry, pInventory->getBackpackRange() );
        }
        return true;
    }
}  // namespace quor
