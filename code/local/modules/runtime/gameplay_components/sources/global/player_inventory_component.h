#pragma once

// A player's PlayerInventoryComponent: the items of each gameplay mode (adventure and workshop share one set,
// creative has its own), swapped into the player's live inventory when the mode changes and saved with the
// character.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    struct ComponentUpdateContext;
    struct ComponentUpdateRange;
    class EventSystem;
    class MemoryAllocator;
    struct Guid;
    class SaveDataStream;
    struct EntitySystem;
    struct EntityTemplate;
    struct Inventory;
    struct PlayerInventoryComponent;

    int32_t createPlayerInventoryComponent( ComponentHeader* pInstance, const void* pInitData,
                                            const EntityTemplate* pTemplate );
    int32_t initializePlayerInventoryComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                                uint32_t creationMask );
    void shutdownPlayerInventoryComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    void savePlayerInventoryComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void loadPlayerInventoryComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                       uint32_t phase );

    // The tick step: every live component whose stored mode is not the gameplay mode swaps its items.
    void updatePlayerInventories( EntitySystem* pEntities, EventSystem* pEvents, uint32_t gameplayMode );
    // The type's step of the island tick: the players' items follow the universe's gameplay mode.
    void updatePlayerInventoryComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // The inventory the component keeps for the mode (Creative: its own; Adventure and Workshop: the adventure one),
    // and the mode whose items the live inventory holds.
    Inventory* getModeInventory( PlayerInventoryComponent* pComponent, uint32_t gameplayMode );
    // At load the per-mode copies are read without item entities, which the live inventory's own load made: each
    // entity of the live inventory goes to the copy slot (range by range, adventure first) holding the same entity
    // item without one. The load then gives a copy's entity item still without one a new entity and destroys a live
    // entity that no copy took, so that no item is lost by leaving and coming back.
    void adoptLiveItemEntities( Inventory* pAdventure, Inventory* pCreative, Inventory* pLive );
    uint32_t getStoredGameplayMode( const PlayerInventoryComponent* pComponent );

    // The gifts a player took: the last one (saved as "GG") and up to this many before it ("GGH"), so that a gift
    // that comes round again is not given twice.
    constexpr uint32_t GiftClaimHistoryCapacity = 16u;
    bool hasPlayerClaimedGift( PlayerInventoryComponent* pComponent, const Guid& giftId );
    void recordPlayerGiftClaim( PlayerInventoryComponent* pComponent, const Guid& giftId, MemoryAllocator* pAllocator );
}  // namespace quor
