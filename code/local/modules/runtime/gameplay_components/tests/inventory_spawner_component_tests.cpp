#include "gameplay_components/sources/global/inventory_spawner_component.h"

#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    namespace
    {
        constexpr uint32_t CatTemplate = 0x7a89c001u;
        constexpr uint32_t DogTemplate = 0x7a89c002u;
        constexpr uint16_t CatItem = 0u;
        constexpr uint16_t DogItem = 1u;
        constexpr uint16_t StoneItem = 2u;  // no pet record

        class PetItems final : public ItemRegistryAccessor
        {
          public:
            PetItems()
            {
                static const ItemSpawnInfo s_cat[] = { { SpawnInfoPet::TypeId, CatTemplate, 0u } };
                static const ItemSpawnInfo s_dog[] = { { 0x1234u, 0u, 0u }, { SpawnInfoPet::TypeId, DogTemplate, 0u } };
                items.resize( 3u );
                items[ CatItem ].spawnInfos = { s_cat, 1u };
                items[ DogItem ].spawnInfos = { s_dog, 2u };
            }
            uint32_t getItemCount() override { return uint32_t( items.size() ); }
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t index ) const override
            {
                *ppItem = index < items.size() ? &items[ index ] : nullptr;
                return 0u;
            }
            void findItemById( uint16_t*, const ServerItemInfo**, uint32_t ) const override {}
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t index ) override
            {
                *ppItem = index < items.size() ? &items[ index ] : nullptr;
                return 0u;
            }
            void findItemById( uint16_t*, ServerItemInfo**, uint32_t ) override {}
            std::vector< ServerItemInfo > items;
        };

        class PetSpawner final : public EntitySpawner
        {
          public:
            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
            {
                spawned.push_back( description );
                log.push_back( "spawn " + std::to_string( description.templateCrc ) );
                return EntityId( 300u + spawned.size() );
            }
            void destroyEntity( EntityId id, bool ) override { log.push_back( "destroy " + std::to_string( id ) ); }
            const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId ) override
            {
                *ppRecord = nullptr;
                return nullptr;
            }
            std::vector< EntitySpawnDescription > spawned;
            std::vector< std::string > log;
        };

        // An owner with two backpack slots and one pet slot, at (10, 0, 10) facing +x (a quarter turn about +y).
        struct PetWorld
        {
            test::RecordingAllocator allocator;
            ItemStack slots[ 3 ];
            Inventory inventory;
            Inventory* pInventory = &inventory;
            Vector3 position{ 10.0f, 0.0f, 10.0f, 0.0f };
            Quaternion orientation{ 0.0f, 0.70710678f, 0.0f, 0.70710678f };
            ServerInventorySpawnerComponent::InitData config{};
            ServerInventorySpawnerComponent component{};
            ComponentContext callbackContext{ nullptr, nullptr, &allocator, 0u };
            PetItems items;
            PetSpawner spawner;
            ComponentUpdateContext context;

            explicit PetWorld( EntityId owner, bool backpack = false )
            {
                for( ItemStack& slot : slots )
                {
                    slot = makeEmptyItemStack();
                }
                inventory.pSlots = slots;
                inventory.slotCount = 3u;
                inventory.backpackSize = 2u;
                inventory.petsSize = 1u;
                config.spawnPet = true;
                config.spawnBackpack = backpack;
                config.preferredSpawnOffset = Vector3{ 0.0f, 0.0f, 2.0f, 0.0f };
                component.header.entityId = owner;
                EXPECT_EQ( createInventorySpawnerComponent( &component.header, &config, nullptr ), 0 );
                component.connectorInventory = { &pInventory, nullptr };
                component.connectorSpawnPosition = { &position, nullptr };
                component.connectorSpawnOrientation = { &orientation, nullptr };
                EXPECT_EQ( initializeInventorySpawnerComponent( &component.header, &callbackContext, 0u ), 0 );
                context.pSpawner = &spawner;
                context.pItems = &items;
            }
            ~PetWorld() { shutdownInventorySpawnerComponent( &component.header, &callbackContext ); }

            void setPet( uint16_t item ) { slots[ 2 ] = item == InvalidItemIndex ? makeEmptyItemStack() : makeItemStack( item, 1u ); }
            void tick() { updateInventorySpawner( &component, context ); }
        };
    }  // namespace

    TEST( InventorySpawner, APetSwapReplacesThePetInOneTickAndEmptyingTheSlotTakesItAway )
    {
        PetWorld world( 1u );
        ASSERT_EQ( world.component.watchedCount, 1u );
        EXPECT_EQ( world.component.pWatched[ 0 ].slotIndex, 2u );
        world.tick();
        EXPECT_TRUE( world.spawner.log.empty() );

        world.setPet( CatItem );
        world.tick();
        ASSERT_EQ( world.spawner.spawned.size(), 1u );
        const EntitySpawnDescription& cat = world.spawner.spawned[ 0 ];
        EXPECT_EQ( cat.templateCrc, CatTemplate );
        EXPECT_EQ( cat.spawnerId, 1u );
        // Two units ahead of an owner facing +x.
        EXPECT_NEAR( cat.position.x, 12.0f, 1e-5f );
        EXPECT_NEAR( cat.position.z, 10.0f, 1e-5f );
        EXPECT_EQ( cat.islandArea, 5u );
        EXPECT_LT( cat.islandLevel, 0.0f );
        world.tick();
        EXPECT_EQ( world.spawner.spawned.size(), 1u );  // nothing changed, nothing happens

        world.setPet( DogItem );
        world.tick();
        EXPECT_EQ( world.spawner.log,
                   ( std::vector< std::string >{ "spawn " + std::to_string( CatTemplate ), "destroy 301",
                                                 "spawn " + std::to_string( DogTemplate ) } ) );
        world.setPet( StoneItem );
        world.tick();
        world.setPet( InvalidItemIndex );
        world.tick();
        EXPECT_EQ( world.spawner.log.back(), "destroy 302" );
        EXPECT_EQ( world.spawner.spawned.size(), 2u );
        EXPECT_EQ( world.component.pWatched[ 0 ].spawnedEntity, InvalidEntityId );
    }

    TEST( InventorySpawner, PersonalPetsOffKeepAPlayersPetAwayButNotAnotherEntitys )
    {
        for( const EntityId owner : { EntityId( 0u ), EntityId( 3u ), EntityId( 77u ) } )
        {
            PetWorld world( owner );
            world.context.gameplaySettings = SessionGameplaySettingsMask_DisablePersonalPets;
            world.setPet( CatItem );
            world.tick();
            EXPECT_EQ( world.spawner.spawned.size(), owner <= 3u ? 0u : 1u ) << owner;
        }
    }

    TEST( InventorySpawner, BackpackSlotsAreWatchedBeforeThePetSlotInOneIslandAllocation )
    {
        PetWorld world( 50u, true );
        ASSERT_EQ( world.component.watchedCount, 3u );
        EXPECT_EQ( world.component.pWatched[ 0 ].slotIndex, 0u );
        EXPECT_EQ( world.component.pWatched[ 1 ].slotIndex, 1u );
        EXPECT_EQ( world.component.pWatched[ 2 ].slotIndex, 2u );
        EXPECT_EQ( world.allocator.countRequests( "ServerInventorySpawnerComponent" ), 1u );
        world.slots[ 1 ] = makeItemStack( DogItem, 1u );
        world.tick();
        EXPECT_EQ( world.spawner.spawned.size(), 1u );
        EXPECT_EQ( world.spawner.spawned[ 0 ].templateCrc, DogTemplate );
    }
}  // namespace quor
