#pragma once

// Gifting entities: a player who accepts the entity's interaction finds the server's current gift in the entity's
// inventory slot; a player who took it is not offered the same gift again.

#include "entity/sources/global/player_count.h"
#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    class ItemController;
    class MemoryAllocator;
    struct GiftInfo;

    // What the grant needs of its island beyond the common context.
    struct GiftingServices
    {
        const GiftInfo* pGift = nullptr;  // the server's; none: no gift
        uint64_t now = 0u;                // seconds since 1970
        // Per client slot (a player's entity id): the flag its state message carries; none for no client.
        uint8_t* pNewGiftAvailable[ MaxPlayerCount ] = {};
        ItemController* pItemController = nullptr;  // turns the slot's stack into an item and back
        MemoryAllocator* pAllocator = nullptr;       // the players' claim histories
    };

    int32_t createGiftingComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );

    // The item index of the gift while it is valid, inside its dates and known to the island's items; 0xFFFF when
    // no gift is active.
    uint16_t findActiveGiftItem( const GiftingServices& services, const ComponentUpdateContext& context );

    // Every island tick: the clients' "new gift" flags, then every gifting entity.
    void updateGiftingComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
