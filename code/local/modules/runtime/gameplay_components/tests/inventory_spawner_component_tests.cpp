/*
 * Tests the server inventory spawner component, which turns pet items in watched inventory slots
 * into spawned pet entities. A PetWorld fixture builds a three-slot inventory and points the
 * component's connectors at it and at an owner pose. Each tick it runs updateInventorySpawner
 * against a fake item registry and a recording entity spawner. Tests change slot contents, tick,
 * and read back the spawn descriptions and the spawn/destroy log. Later fixtures add equipment
 * rights (PetRights) and a blocking shape on a voxel island (PetHouseWorld) to decide whether a
 * pet may appear and where.
 */
#include "gameplay_components/sources/global/inventory_spawner_component.h"

#include "player_control/sources/global/equipment_controller.h"
#include "player_control/sources/global/inventory.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr uint32_t CatTemplate = 0x7a89c001u;
        constexpr uint32_t DogTemplate = 0x7a89c002u;
        constexpr uint16_t CatItem = 0u;
        constexpr uint16_t DogItem = 1u;
        // Item 2 gets a default ServerItemInfo with no spawn infos, so putting it in the pet slot
        // must spawn nothing.
        constexpr uint16_t StoneItem = 2u;  // no pet record

        // Registry of three items indexed by item index. The const and non-const getItemByIndex
        // overloads both hand out a pointer into the items vector, or null past its end, and
        // always return 0; findItemById finds nothing.
        class PetItems final : public ItemRegistryAccessor
        {
          public:
            PetItems()
            {
                static const ItemSpawnInfo s_cat[] = { { SpawnInfoPet::TypeId, CatTemplate, 0u } };
                // The dog's pet record comes second, behind a record of another type id, so the
                // dog only gets a pet if the component looks past the first spawn info for one
                // with SpawnInfoPet::TypeId.
                static const ItemSpawnInfo s_dog[] = { { 0x1234u, 0u, 0u }, { SpawnInfoPet::TypeId, DogTemplate, 0u } };
                // The vector is resized before the spans are filled in; entries 0 and 1 get static
                // arrays, and entry 2 keeps an empty span.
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

        // Records every spawn description and keeps one ordered log of spawns and destroys, so a
        // test can check the order of both in a single tick.
        class PetSpawner final : public EntitySpawner
        {
          public:
            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
            {
                spawned.push_back( description );
                log.push_back( "spawn " + std::to_string( description.templateCrc ) );
                // Ids follow the count after the push: the first spawn returns 301 and the second
                // 302, which is why the log expects "destroy 301" when the cat is replaced.
                return EntityId( 300u + spawned.size() );
            }
            void destroyEntity( EntityId id, bool ) override { log.push_back( "destroy " + std::to_string( id ) ); }
            // Reports no record for any entity, through both the out parameter and the return
            // value.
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
            // Records allocation requests by name; the backpack test counts the component's
            // requests through it.
            test::RecordingAllocator allocator;
            ItemStack slots[ 3 ];
            Inventory inventory;
            // The inventory connector takes the address of an Inventory pointer, so the fixture
            // keeps that pointer as a member that lives as long as the component.
            Inventory* pInventory = &inventory;
            Vector3 position{ 10.0f, 0.0f, 10.0f, 0.0f };
            Quaternion orientation{ 0.0f, 0.70710678f, 0.0f, 0.70710678f };
            // Value-initialized so that only spawnPet, spawnBackpack and preferredSpawnOffset
            // differ from the defaults; tests may change the config after construction, before the
            // first tick.
            ServerInventorySpawnerComponent::InitData config{};
            ServerInventorySpawnerComponent component{};
            ComponentContext callbackContext{ nullptr, nullptr, &allocator, 0u };
            PetItems items;
            PetSpawner spawner;
            ComponentUpdateContext context;

            // Runs create with the config, wires the three connectors, and only then initializes,
            // so initialization already sees the inventory. With the quarter turn about +y, the
            // local offset (0, 0, 2) becomes (2, 0, 0), which puts the first pet at (12, 0, 10).
            explicit PetWorld( EntityId owner, bool backpack = false )
            {
                for( ItemStack& slot : slots )
                {
                    slot = makeEmptyItemStack();
                }
                // Slots 0 and 1 are the two backpack slots and slot 2 is the single pet slot; the
                // watched-slot checks rely on this layout.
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
            // Shutdown runs in the destructor body, before the members are destroyed, so the
            // allocator behind callbackContext still exists while the component releases its
            // storage.
            ~PetWorld() { shutdownInventorySpawnerComponent( &component.header, &callbackContext ); }

            // InvalidItemIndex empties the pet slot; any other index puts a stack of one of that
            // item there.
            void setPet( uint16_t item ) { slots[ 2 ] = item == InvalidItemIndex ? makeEmptyItemStack() : makeItemStack( item, 1u ); }
            void tick() { updateInventorySpawner( &component, context ); }
        };
    }  // namespace

    // Without backpack spawning, only the pet slot (index 2) is watched.
    TEST( InventorySpawner, APetSwapReplacesThePetInOneTickAndEmptyingTheSlotTakesItAway )
    {
        PetWorld world( 1u );
        ASSERT_EQ( world.component.watchedCount, 1u );
        EXPECT_EQ( world.component.pWatched[ 0 ].slotIndex, 2u );
        // An empty watched slot spawns and destroys nothing.
        world.tick();
        EXPECT_TRUE( world.spawner.log.empty() );

        world.setPet( CatItem );
        world.tick();
        ASSERT_EQ( world.spawner.spawned.size(), 1u );
        const EntitySpawnDescription& cat = world.spawner.spawned[ 0 ];
        EXPECT_EQ( cat.templateCrc, CatTemplate );
        // spawnerId carries the owner entity passed to PetWorld.
        EXPECT_EQ( cat.spawnerId, 1u );
        // Two units ahead of an owner facing +x.
        EXPECT_NEAR( cat.position.x, 12.0f, 1e-5f );
        EXPECT_NEAR( cat.position.z, 10.0f, 1e-5f );
        EXPECT_EQ( cat.islandArea, 5u );
        EXPECT_LT( cat.islandLevel, 0.0f );
        world.tick();
        // A second tick with the same slot content must not spawn again.
        EXPECT_EQ( world.spawner.spawned.size(), 1u );  // nothing changed, nothing happens

        world.setPet( DogItem );
        world.tick();
        // A swap is handled in one tick: the cat (301) is destroyed and the dog spawned, with the
        // destroy logged before the dog's spawn.
        EXPECT_EQ( world.spawner.log,
                   ( std::vector< std::string >{ "spawn " + std::to_string( CatTemplate ), "destroy 301",
                                                 "spawn " + std::to_string( DogTemplate ) } ) );
        // Stone has no pet record, so it adds no spawn. After the slot is emptied, the last log
        // entry is the dog's destroy (302), and the watch entry no longer holds an entity.
        world.setPet( StoneItem );
        world.tick();
        world.setPet( InvalidItemIndex );
        world.tick();
        EXPECT_EQ( world.spawner.log.back(), "destroy 302" );
        EXPECT_EQ( world.spawner.spawned.size(), 2u );
        EXPECT_EQ( world.component.pWatched[ 0 ].spawnedEntity, InvalidEntityId );
    }

    // With DisablePersonalPets set, the test expects owners 0 and 3 to get no pet while owner 77
    // still gets one.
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

    // With backpack spawning on, the watch list holds slots 0 and 1 followed by the pet slot 2,
    // all in one allocation request under the component's name.
    TEST( InventorySpawner, BackpackSlotsAreWatchedBeforeThePetSlotInOneIslandAllocation )
    {
        PetWorld world( 50u, true );
        ASSERT_EQ( world.component.watchedCount, 3u );
        EXPECT_EQ( world.component.pWatched[ 0 ].slotIndex, 0u );
        EXPECT_EQ( world.component.pWatched[ 1 ].slotIndex, 1u );
        EXPECT_EQ( world.component.pWatched[ 2 ].slotIndex, 2u );
        EXPECT_EQ( world.allocator.countRequests( "ServerInventorySpawnerComponent" ), 1u );
        // A pet item in a backpack slot spawns its pet just as it would from the pet slot.
        world.slots[ 1 ] = makeItemStack( DogItem, 1u );
        world.tick();
        EXPECT_EQ( world.spawner.spawned.size(), 1u );
        EXPECT_EQ( world.spawner.spawned[ 0 ].templateCrc, DogTemplate );
    }

    namespace
    {
        constexpr uint32_t KnightClass = 0x7a89c101u;
        constexpr uint32_t StrengthAttribute = 0x7a89c102u;

        // The players' item rights: which slots hold players of which class, and whether owners meet attributes.
        class PetRights final : public EquipmentServices
        {
          public:
            const ItemRegistryAccessor* getItems() override { return nullptr; }
            Inventory* findInventory( EntityId ) override { return nullptr; }
            EventSystem* getEventSystem() override { return nullptr; }
            bool isItemAllowedInSlotType( const ServerItemInfo*, uint32_t ) override { return true; }
            bool findOwnerPlayer( EntityId owner, uint32_t* pClassCrc ) override
            {
                if( owner > 3u || !playerPresent )
                {
                    return false;
                }
                *pClassCrc = playerClass;
                return true;
            }
            bool meetsItemRequirements( EntityId owner, uint32_t classCrc, const ServerItemInfo* pItem ) override
            {
                asked.push_back( owner );
                // The class check is the real checkItemClassRequirements, so a row's class against
                // the item's knight requirement decides it; attributesMet stands in for the
                // attribute test.
                return attributesMet && checkItemClassRequirements( classCrc, pItem->itemUsageRequirements );
            }
            impactsystem::ImpactId startEquipImpact( EntityId, const ServerItemInfo*, EntityId ) override
            {
                return EquipNoImpact;
            }
            bool isImpactLive( impactsystem::ImpactId ) override { return false; }
            void stopImpact( impactsystem::ImpactId ) override {}
            void clearItemEntityImpactLink( EntityId ) override {}
            RateLimitedWarnings* getWarnings( uint64_t* ) override { return nullptr; }

            bool playerPresent = true;
            uint32_t playerClass = KnightClass;
            bool attributesMet = true;
            std::vector< EntityId > asked;
        };
    }  // namespace

    // A player's pet needs the player to be allowed the item (class and attributes); another owner has no class, so an
    // item that requires one stays without its pet, and attributes are asked only when the item lists any.
    TEST( InventorySpawner, APetAppearsOnlyForAnOwnerAllowedToUseItsItem )
    {
        static const CharacterClassOptionReference s_knight[] = { { KnightClass, "knight", true } };
        static const AttributeRequirement s_strength[] = { { StrengthAttribute, 0u, 5.0f } };
        struct Row
        {
            const char* pName;
            EntityId owner;
            bool classRequired;
            bool attributeListed;
            bool playerPresent;
            uint32_t playerClass;
            bool attributesMet;
            bool spawned;
            bool attributesAsked;
        };
        // Columns: name, owner, class required, attribute listed, player present, player class,
        // attributes met, then the expected spawn and whether meetsItemRequirements was called.
        // For example, a chest owner (40) with a class item is refused without being asked,
        // because findOwnerPlayer gives it no class.
        const Row rows[] = {
            { "player of the class", 1u, true, false, true, KnightClass, true, true, true },
            { "player of another class", 1u, true, false, true, 0x1234u, true, false, true },
            { "player too weak", 2u, false, true, true, KnightClass, false, false, true },
            { "player without impact or control", 0u, false, false, false, KnightClass, true, false, false },
            { "chest, free item", 40u, false, false, true, KnightClass, true, true, false },
            { "chest, class item", 40u, true, false, true, KnightClass, true, false, false },
            { "chest, strong enough", 40u, false, true, true, KnightClass, true, true, true },
            { "chest, too weak", 40u, false, true, true, KnightClass, false, false, true },
        };
        for( const Row& row : rows )
        {
            PetWorld world( row.owner );
            PetRights rights;
            rights.playerPresent = row.playerPresent;
            rights.playerClass = row.playerClass;
            rights.attributesMet = row.attributesMet;
            world.context.pEquipment = &rights;
            ItemUsageRequirements& requirements = world.items.items[ CatItem ].itemUsageRequirements;
            // Unused requirement lists are set to a null span of length 0, so each row starts from
            // a clean requirement set on the shared cat item.
            requirements.characterClassRequirements = { row.classRequired ? s_knight : nullptr, row.classRequired ? 1u : 0u };
            requirements.attributeRequirements = { row.attributeListed ? s_strength : nullptr, row.attributeListed ? 1u : 0u };
            world.setPet( CatItem );
            world.tick();
            EXPECT_EQ( world.spawner.spawned.size(), row.spawned ? 1u : 0u ) << row.pName;
            EXPECT_EQ( !rights.asked.empty(), row.attributesAsked ) << row.pName;
        }
    }

    namespace
    {
        // A pet house two voxels long in x at (20, 5, 20) on a floor at y = 4, its owner the inventory spawner's
        // entity; the spawn position is the house's, unturned.
        struct PetHouseWorld
        {
            // Voxel island for world blocking. Writes decode the Morton index to coordinates and
            // set that cell in a 64-cube chunk fixture; removal writes type 0, and every add is
            // allowed.
            class Island final : public WorldBlockingIsland
            {
              public:
                const ChunkHandler* getChunks() const override { return &voxels.chunks; }
                void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) override
                {
                    const VoxelCoordinates at = decodeVoxelMortonIndexInteger( index );
                    voxels.set( at.x, at.y, at.z, blockType );
                }
                void removeVoxel( VoxelIndex index ) override { setBlockAtIndex( 0u, index ); }
                bool postDestroyEvent( EntityId, bool ) override { return true; }
                void postMarkAsDirtyForSave( EntityId ) override {}
                bool canAddVoxelAt( VoxelIndex, uint16_t ) override { return true; }
                test::ChunkFixture voxels{ IslandSize{ 64u, 64u, 64u } };
            };

            // Owner 20 is the same entity id that the blocking shape gets below; that match is how
            // the component finds the owner's shape in context.blocking.
            PetWorld world{ 20u };
            Island island;
            std::vector< Vector3 > houseVoxels{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 1.0f, 0.0f, 0.0f, 0.0f } };
            // One blocking config with a single block-type entry covering the two house voxels,
            // which are offsets from the shape's position.
            std::vector< BlockEntry > entries{ BlockEntry{ BlockTypeIds( 245 ), { houseVoxels.data(), 2u } } };
            std::vector< BlockingConfig > configs = std::vector< BlockingConfig >( 1u );
            WorldBlockingInitData houseData{};
            std::vector< WorldBlockingComponentState > shapes = std::vector< WorldBlockingComponentState >( 1u );

            PetHouseWorld()
            {
                // A floor of type 1 at y = 4 across x and z from 10 to 29, under the house and the
                // ring around it.
                for( uint32_t x = 10u; x < 30u; ++x )
                {
                    for( uint32_t z = 10u; z < 30u; ++z )
                    {
                        island.voxels.set( x, 4u, z, 1u );
                    }
                }
                configs[ 0 ].blockData = { entries.data(), 1u };
                houseData.commonInitData.blockingConfigs = { configs.data(), 1u };
                // The shape is created, given entity 20, marked active and placed, and then
                // setBlockingState applies config 0 to the island, which stamps the house voxels.
                WorldBlocking::create( &shapes[ 0 ], &houseData );
                shapes[ 0 ].header.entityId = 20u;
                shapes[ 0 ].header.flags = ComponentFlag_Active;
                shapes[ 0 ].position = Vector3{ 20.0f, 5.0f, 20.0f, 0.0f };
                shapes[ 0 ].orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                WorldBlocking::setBlockingState( &shapes[ 0 ], &island, 0u );
                // The owner's spawn pose equals the house pose, so preferred offsets are measured
                // from (20, 5, 20) with no rotation.
                world.position = Vector3{ 20.0f, 5.0f, 20.0f, 0.0f };
                world.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                world.context.blocking =
                    WorldBlockingComponents::fromSpan( WorldBlockingComponentSpan{ shapes.data(), shapes.size() } );
                world.context.pBlockingIsland = &island;
            }
        };
    }  // namespace

    // The pet of an owner with a blocking shape is let out on the first free point of the ring around the shape,
    // turned away from it; a blocked preferred spot is searched around only when the configuration asks for it, and a
    // free one only takes a ring point in its own voxel (else the pet appears at the spawn position).
    TEST( InventorySpawner, APetHousesPetAppearsOnTheFirstFreePointAroundTheHouse )
    {
        const float half = std::sqrt( 0.5f );
        struct Row
        {
            const char* pName;
            Vector3 offset;
            bool blockPreferred;
            bool searchWhenBlocked;
            Vector3 expectedPosition;
            Quaternion expectedOrientation;
        };
        // Rows 1 and 2 use offset (0.5, 0, 3.5), giving (20.5, 5, 23.5), inside voxel (20, 5, 23),
        // which blockPreferred fills. Row 3 uses (2.2, 0, 0.4), giving (22.2, 5, 20.4); that lies
        // in voxel (22, 5, 20), which holds the ring point (22, 5, 20), so the pet is placed
        // there.
        const Row rows[] = {
            { "blocked, searched: the first ring point, turned half", { 0.5f, 0.0f, 3.5f, 0.0f }, true, true,
              { 19.0f, 5.0f, 19.0f, 0.0f }, { 0.0f, 1.0f, 0.0f, 0.0f } },
            { "blocked, not searched: the preferred spot", { 0.5f, 0.0f, 3.5f, 0.0f }, true, false,
              { 20.5f, 5.0f, 23.5f, 0.0f }, { 0.0f, 0.0f, 0.0f, 1.0f } },
            { "free: the ring point in its voxel, turned a quarter", { 2.2f, 0.0f, 0.4f, 0.0f }, false, false,
              { 22.0f, 5.0f, 20.0f, 0.0f }, { 0.0f, half, 0.0f, half } },
            { "free, no ring point in its voxel: the spawn position", { 0.5f, 0.0f, 3.5f, 0.0f }, false, true,
              { 20.0f, 5.0f, 20.0f, 0.0f }, { 0.0f, 0.0f, 0.0f, 1.0f } },
        };
        for( const Row& row : rows )
        {
            PetHouseWorld house;
            house.world.config.preferredSpawnOffset = row.offset;
            house.world.config.tryToSpawnAroundBlockingIfSpawnPositionIsBlocked = row.searchWhenBlocked;
            if( row.blockPreferred )
            {
                // Fills the voxel that holds the preferred spot for the offset (0.5, 0, 3.5).
                house.island.voxels.set( 20u, 5u, 23u, 1u );
            }
            house.world.setPet( CatItem );
            house.world.tick();
            ASSERT_EQ( house.world.spawner.spawned.size(), 1u ) << row.pName;
            const EntitySpawnDescription& pet = house.world.spawner.spawned[ 0 ];
            EXPECT_NEAR( pet.position.x, row.expectedPosition.x, 1e-5f ) << row.pName;
            EXPECT_NEAR( pet.position.y, row.expectedPosition.y, 1e-5f ) << row.pName;
            EXPECT_NEAR( pet.position.z, row.expectedPosition.z, 1e-5f ) << row.pName;
            // Only the absolute y and w are compared, because q and -q describe the same rotation.
            EXPECT_NEAR( std::fabs( pet.orientation.y ), std::fabs( row.expectedOrientation.y ), 1e-5f ) << row.pName;
            EXPECT_NEAR( std::fabs( pet.orientation.w ), std::fabs( row.expectedOrientation.w ), 1e-5f ) << row.pName;
            EXPECT_EQ( pet.spawnerId, 20u ) << row.pName;
        }
    }
}  // namespace quor
