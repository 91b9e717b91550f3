#pragma once

// Items as entities: the entity of an entity item (its PIDE), and the item drop entities that stand for items lying
// in the world. Loot reaches here only as drop requests, which the island's loot handling makes of loot events.

#include "base/sources/global/random.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "eventsystem/sources/global/event_data.h"

#include <cstdint>

namespace quor
{
    class EntitySpawner;
    class ItemRegistryAccessor;
    struct EntityCreationParameterConfig;

    enum LootDropStyle : uint32_t
    {
        LootDropStyle_Default = 0,
        LootDropStyle_Mining = 1,
        LootDropStyle_Boss = 2,
        LootDropStyle_Player = 3,
    };
    QUOR_REFLECT_ENUM( LootDropStyle, QUOR_ENUM_NAMED_VALUE( "Default", LootDropStyle_Default ),
                       QUOR_ENUM_NAMED_VALUE( "Mining", LootDropStyle_Mining ),
                       QUOR_ENUM_NAMED_VALUE( "Boss", LootDropStyle_Boss ),
                       QUOR_ENUM_NAMED_VALUE( "Player", LootDropStyle_Player ) );

    // The item drop template of a style: the case-folded CRC-32 of its GUID text; 0 for a value outside the enum.
    uint32_t getItemDropTemplateCrc( uint32_t dropStyle );

    // A drop request that waits for its delay (seconds).
    struct PendingItemDrop
    {
        float delay;
        LootDropItemStackEventData request;
    };

    // Counts the delays down by the tick length and hands each due drop to spawn, which it leaves; the later drops
    // keep their order.
    template< typename Spawn >
    void releasePendingItemDrops( PendingItemDrop* pDrops, uint32_t* pCount, float tickLength, Spawn spawn )
    {
        uint32_t index = 0u;
        while( index < *pCount )
        {
            PendingItemDrop& drop = pDrops[ index ];
            drop.delay -= tickLength;
            if( drop.delay > 0.0f )
            {
                ++index;
                continue;
            }
            spawn( static_cast< const PendingItemDrop& >( drop ) );
            for( uint32_t later = index + 1u; later < *pCount; ++later )
            {
                pDrops[ later - 1u ] = pDrops[ later ];
            }
            --*pCount;
        }
    }

    class ItemController;

    // A stack of count items of the item (at most 0xffff); an entity item is one item with its own entity, made by
    // the controller. Empty when the item is unknown or its entity could not be made (no controller included).
    ItemStack createItemStack( ItemController* pController, uint16_t itemIndex, uint32_t count );
    // Destroys the entity of an entity item (through the controller); nothing for any other stack.
    void destroyItemStack( ItemController* pController, ItemStack stack );

    class ItemController
    {
      public:
        // Seeds the controller's own random generator with the standard default.
        ItemController();
        ItemController( EntitySpawner* pEntitySpawner, ItemRegistryAccessor* pItemRegistry,
                        const EntityCreationParameterConfig* pParameterConfig );

        // Makes sure an entity item has its entity. True and untouched for an ordinary item. An item the registry
        // does not know (an empty stack included) empties the stack and answers false; false as well when the entity
        // cannot be created.
        bool createPide( ItemStack* pStack );
        // Destroys an entity item's entity; the stack is emptied in every case.
        void destroyItemDropEntity( ItemStack* pStack );
        // Spawns the item drop entity of a request; nothing is spawned when the item or its entity cannot be made.
        void spawnItemDropEntity( const LootDropItemStackEventData& request );
        // A Default drop of one item at a position, lying still; false when nothing was spawned.
        bool spawnItemDrop( uint16_t itemIndex, uint16_t count, const Vector3& position );

        // releasePendingItemDrops with spawnItemDropEntity.
        void updatePendingItemDrops( PendingItemDrop* pDrops, uint32_t* pCount, float tickLength );

        EntitySpawner* pSpawner = nullptr;
        ItemRegistryAccessor* pItems = nullptr;
        const EntityCreationParameterConfig* pParameterConfig = nullptr;
        MersenneTwister random;
    };
}  // namespace quor
