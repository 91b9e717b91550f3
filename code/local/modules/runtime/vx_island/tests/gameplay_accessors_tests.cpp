/*
 * Tests the server-side gameplay accessors, the entity spawner and the chunk entity save handler.
 * The accessor tests build small fixed tables: rights per group, recipe pointer lists, and an item
 * table with a null entry. They check lookups for in-range, out-of-range, null and duplicate
 * input, with 0xffff as the not-found index. The spawner tests check which creation parameter
 * fields a spawn description sets, and that destroying with loot queues one event on an event
 * system the test creates and destroys. The save handler tests save a chunk into a save-data
 * document, load it back through the same handler, and count the entities that return.
 */
#include "vx_island/sources/global/server_accessors.h"

#include "vx_island/sources/global/entity_spawner.h"
#include "vx_island/sources/global/server_position_provider.h"
#include "gameplay_test_world.h"
#include "testsupport/sources/global/test_output.h"

#include "eventsystem/sources/global/event_system.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor
{
    namespace
    {
        using test::GameplayTestWorld;

        // Passed to the item accessor as its spawn-info query: an item with a stack size of
        // exactly 1 counts as an entity item. In ItemTable that holds only for index 7, so that
        // item's index comes back with bit 15 set (0x8007).
        bool hasSpawnInfoPide( const ServerItemInfo* pItem ) { return pItem->maxStackSize == 1u; }

        // Nine items with ids 0x100 to 0x108. The pointer list mirrors the infos array except for
        // its last entry, so item 8 exists in infos but cannot be reached through an accessor.
        struct ItemTable
        {
            ServerItemInfo infos[ 9 ] = {};
            const ServerItemInfo* pointers[ 9 ] = {};
            ItemTable()
            {
                for( uint32_t index = 0u; index < 9u; ++index )
                {
                    infos[ index ].itemId = 0x100u + index;
                    infos[ index ].maxStackSize = index == 7u ? 1u : 99u;  // index 7: an entity item
                    pointers[ index ] = &infos[ index ];
                }
                // Overwrites the pointer the loop set for index 8, leaving id 0x108 behind a null
                // entry; the byId row for 0x108 relies on this.
                pointers[ 8 ] = nullptr;
            }
        };
    }  // namespace

    TEST( UserRightsAccessorTest, RightsOfTheSlotsGroup )
    {
        const uint8_t rights[ 3 ] = { 0x3fu, 0x0eu, 0x08u };  // admins, users, guests
        // The accessor gets the three-entry table. The expectations below show that a group index
        // of 3 or more gives no rights.
        ServerUserRightsAccessor accessor( rights );
        accessor.setPlayerGroup( 0u, 0u );
        accessor.setPlayerGroup( 1u, 1u );
        // Slot 2, with NoGroup, gets 0 rights. Slot 3 was never assigned and falls back to the
        // guest entry, so the two cases differ.
        accessor.setPlayerGroup( 2u, ServerUserRightsAccessor::NoGroup );
        accessor.setPlayerGroup( 9u, 0u );  // no such slot: ignored
        // Slot 4 and 0xffff expect 0 while unassigned slot 3 expects guest rights, so the accessor
        // is expected to know exactly four slots, 0 to 3.
        const struct
        {
            uint16_t slot;
            uint8_t rights;
        } cases[] = { { 0u, 0x3fu }, { 1u, 0x0eu }, { 2u, 0u }, { 3u, 0x08u } /* never assigned: guests */,
                      { 4u, 0u },    { 0xffffu, 0u } };
        for( const auto& c : cases )
        {
            // Streaming the slot into the failure message tells a failing row apart from the
            // others.
            EXPECT_EQ( accessor.getUserRights( c.slot ), c.rights ) << c.slot;
        }
        accessor.setPlayerGroup( 3u, 3u );  // a group past the table has no rights
        EXPECT_EQ( accessor.getUserRights( 3u ), 0u );
    }

    TEST( RecipeRegistryAccessorTest, IndexAndIdLookups )
    {
        // A record the server can use: it makes one of item 1.
        const auto recipe = []( uint32_t id )
        {
            // Value-initialised, so the ingredients stay empty. With an output set, the record is
            // one the accessor accepts, unlike the five-ingredient record further down.
            ServerRecipe record{};
            record.output = RecipeItemStack{ 1u, 1u };
            record.recipeId = id;
            return record;
        };
        // heads[1] holds id 0 but cannot be reached, because list[1] is null. heads[2] and
        // heads[3] share id 30, so the lookup must return the lower index.
        const ServerRecipe heads[] = { recipe( 10u ), recipe( 0u ), recipe( 30u ), recipe( 30u ) };
        const ServerRecipe* list[] = { &heads[ 0 ], nullptr, &heads[ 2 ], &heads[ 3 ] };
        // The count of 4 includes the null entry, so getRecipeCount reports the list length and
        // not the number of usable recipes.
        ServerRecipeRegistryAccessor accessor( list, 4u );
        EXPECT_EQ( accessor.getRecipeCount(), 4u );
        // Set to a non-null value so the test can see whether a failed index lookup writes the out
        // pointer.
        const ServerRecipe* pRecipe = &heads[ 1 ];
        // Index 4 equals the count, one past the end.
        EXPECT_FALSE( accessor.getRecipeByIndex( &pRecipe, 4u ) );
        EXPECT_EQ( pRecipe, &heads[ 1 ] );  // untouched
        // A null entry fails like an out-of-range index.
        EXPECT_FALSE( accessor.getRecipeByIndex( &pRecipe, 1u ) );                      // a null entry
        EXPECT_TRUE( accessor.getRecipeByIndex( &pRecipe, 2u ) );
        EXPECT_EQ( pRecipe, list[ 2 ] );

        // Calls through the const base reference select the const overload, which is checked both
        // for its index and for clearing the out pointer on a miss. The writable overload below is
        // checked on the index only.
        const RecipeRegistryAccessor& constAccessor = accessor;
        const struct
        {
            uint32_t recipeId;
            uint16_t index;
        } cases[] = { { 10u, 0u }, { 30u, 2u } /* the first of two */, { 0u, 0xffffu }, { 99u, 0xffffu } };
        for( const auto& c : cases )
        {
            // Starts non-null, so a miss must actively write nullptr for the next check to pass.
            const ServerRecipe* pFound = list[ 0 ];
            EXPECT_EQ( constAccessor.findRecipeById( &pFound, c.recipeId ), c.index ) << c.recipeId;
            EXPECT_EQ( pFound, c.index == 0xffffu ? nullptr : list[ c.index ] );
            ServerRecipe* pWritable = nullptr;
            EXPECT_EQ( accessor.findRecipeById( &pWritable, c.recipeId ), c.index );
        }
        // Id 0 is not searched for, even where a record holds it.
        const ServerRecipe zero = recipe( 0u );
        const ServerRecipe* zeroList[] = { &zero };
        ServerRecipeRegistryAccessor zeroAccessor( zeroList, 1u );
        const ServerRecipe* pFound = nullptr;
        // The id-0 record here sits in a live entry and still gives 0xffff, so id 0 never matches.
        // In the cases above, id 0 could also have missed because its entry was null.
        EXPECT_EQ( static_cast< const RecipeRegistryAccessor& >( zeroAccessor ).findRecipeById( &pFound, 0u ), 0xffffu );

        // A recipe the server cannot use (five ingredients, more than a move can roll back) is an empty entry,
        // and is traced as such.
        const RecipeItemStack five[ 5 ] = { { 1u, 1u }, { 2u, 1u }, { 3u, 1u }, { 4u, 1u }, { 5u, 1u } };
        // Id 40 is unique, so a miss on findRecipeById can only come from the ingredient count.
        ServerRecipe faulty = recipe( 40u );
        // Five ingredients is one more than the limit of four named in the trace message.
        faulty.ingredients = ds::DynamicArray< const RecipeItemStack >{ five, 5u };
        const ServerRecipe* faultyList[] = { &heads[ 0 ], &faulty };
        ServerRecipeRegistryAccessor faultyAccessor( faultyList, 2u );
        // For index lookup, the rejected record behaves like a null entry.
        EXPECT_FALSE( faultyAccessor.getRecipeByIndex( &pFound, 1u ) );
        EXPECT_EQ( static_cast< const RecipeRegistryAccessor& >( faultyAccessor ).findRecipeById( &pFound, 40u ),
                   0xffffu );
        uint32_t traced = 0u;
        // captureOutput collects what the call prints so the message can be searched. The returned
        // count says how many entries were reported.
        const std::string trace = test::captureOutput( [ & ] { traced = faultyAccessor.traceFaultyRecipes(); } );
        // Only the five-ingredient record is counted; heads[0] is usable and this list has no null
        // entries.
        EXPECT_EQ( 1u, traced );
        EXPECT_NE( std::string::npos, trace.find( "the recipe has more than 4 ingredients" ) ) << trace;
    }

    TEST( ItemRegistryAccessorTest, EntityItemsCarryBitFifteen )
    {
        ItemTable table;
        // Passing the query makes item 7 (stack size 1) an entity item.
        ServerItemRegistryAccessor accessor( table.pointers, 9u, &hasSpawnInfoPide );
        const ItemRegistryAccessor& constAccessor = accessor;
        // The null pointer entry is counted too: nine, not eight.
        EXPECT_EQ( accessor.getItemCount(), 9u );

        // Bit 15 of the index is ignored. So 0x8005 reads entry 5, and 0x8009 reads entry 9, which
        // is past the end. Entry 8 is the null one. Each miss returns id 0 and a null item.
        const struct
        {
            uint16_t itemIndex;
            uint32_t itemId;
            bool found;
        } byIndex[] = { { 5u, 0x105u, true },     { 0x8005u, 0x105u, true } /* bit 15 ignored */,
                        { 8u, 0u, false },        { 9u, 0u, false },
                        { 0x8009u, 0u, false },   { 0xffffu, 0u, false } };
        for( const auto& c : byIndex )
        {
            // Non-null at the start, so a miss must write nullptr.
            const ServerItemInfo* pItem = &table.infos[ 0 ];
            EXPECT_EQ( constAccessor.getItemByIndex( &pItem, c.itemIndex ), c.itemId ) << c.itemIndex;
            // Masking with 0x7fff picks the same entry the accessor reads once bit 15 is ignored.
            EXPECT_EQ( pItem, c.found ? &table.infos[ c.itemIndex & 0x7fffu ] : nullptr ) << c.itemIndex;
            ServerItemInfo* pWritable = nullptr;
            EXPECT_EQ( accessor.getItemByIndex( &pWritable, c.itemIndex ), c.itemId );
        }

        // Found indices carry bit 15 for entity items. Id 0x105 comes back as 5, and id 0x107,
        // entry 7, comes back as 0x8007. Misses give 0xffff and a null item.
        const struct
        {
            uint32_t itemId;
            uint16_t itemIndex;
        } byId[] = { { 0x105u, 5u }, { 0x107u, 0x8007u }, { 0x108u, 0xffffu } /* its entry is null */, { 0x999u, 0xffffu } };
        for( const auto& c : byId )
        {
            uint16_t index = 0u;
            const ServerItemInfo* pItem = &table.infos[ 0 ];
            // The const overload returns nothing and reports through both out parameters.
            constAccessor.findItemById( &index, &pItem, c.itemId );
            EXPECT_EQ( index, c.itemIndex ) << c.itemId;
            // Bit 15 is stripped to name the table entry the returned item must point at.
            EXPECT_EQ( pItem, c.itemIndex == 0xffffu ? nullptr : &table.infos[ c.itemIndex & 0x7fffu ] );
            ServerItemInfo* pWritable = nullptr;
            accessor.findItemById( &index, &pWritable, c.itemId );
            EXPECT_EQ( index, c.itemIndex );
        }

        // Without the spawn-info query no item is an entity item.
        ServerItemRegistryAccessor plain( table.pointers, 9u, nullptr );
        uint16_t index = 0u;
        const ServerItemInfo* pItem = nullptr;
        // With a null query the same id 0x107 comes back as plain 7, without bit 15.
        static_cast< const ItemRegistryAccessor& >( plain ).findItemById( &index, &pItem, 0x107u );
        EXPECT_EQ( index, 7u );
    }

    TEST( InventoryAccessorTest, FirstLiveInventoryOfTheEntity )
    {
        GameplayTestWorld world( true );
        ServerInventoryAccessor accessor( &world.serverEntities );
        // The player is put at entity id 0. Id 1 is left empty and serves below as an id with no
        // inventory.
        const EntityId player = world.addWithId( 0u, test::PlayerTemplateCrc, Vector3{} );
        ServerInventoryComponent* pComponent = world.component< ServerInventoryComponent >( player );
        // The expected value is the address of the Inventory inside the component at
        // InventoryOffset, so findInventory must return that exact address.
        Inventory* pInventory = componentMember< Inventory >( pComponent, InventoryOffset );
        EXPECT_EQ( accessor.findInventory( player ), pInventory );
        EXPECT_EQ( static_cast< const InventoryAccessor& >( accessor ).findInventory( player ), pInventory );
        // No entity has id 1 in this world, so the lookup gives null.
        EXPECT_EQ( accessor.findInventory( 1u ), nullptr );
        // Clears only the active flag and keeps the other header flags. The cast is needed because
        // the bit operations promote to int.
        pComponent->header.flags = uint16_t( pComponent->header.flags & ~ComponentFlag_Active );
        EXPECT_EQ( accessor.findInventory( player ), nullptr );  // inactive components do not count
    }

    namespace
    {
        // Every field a byte, the island level a float: enough room to see which fields a description sets.
        struct PresenceConfig
        {
            // One layout entry per creation parameter field: 8-bit unsigned by default, and a
            // 32-bit float for the island level.
            EntityCreationParameterInfo infos[ CreationParameterField_Count ];
            EntityCreationParameterConfig config;
            PresenceConfig()
            {
                for( EntityCreationParameterInfo& info : infos )
                {
                    info = { ComponentValueType_Uint8, ComponentQuantizationType_None, 8u };
                }
                infos[ CreationParameterField_IslandLevel ] = { ComponentValueType_Float, ComponentQuantizationType_None,
                                                                32u };
                config = { 0u, { infos, CreationParameterField_Count } };
            }
        };

        // Mask bit of a field index: for example, field 3 gives 8. Valid only for indices below
        // 32.
        uint32_t bit( uint32_t field ) { return 1u << field; }

        // A description whose optional fields all hold the values the test treats as none: NaN
        // target, invalid target id, 255 cluster and island, affiliation -1, mask 1, negative
        // level and speed, area 5 and pool 0.
        EntitySpawnDescription noneDescription()
        {
            EntitySpawnDescription description{};
            description.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            description.targetPosition = Vector3{ std::numeric_limits< float >::quiet_NaN(), 0.0f, 0.0f, 0.0f };
            description.targetId = InvalidEntityId;
            description.clusterId = 255u;
            description.islandId = 255u;
            description.affiliation = -1;
            description.sceneGroupMask = 1u;
            description.islandLevel = -1.0f;
            description.islandArea = 5u;
            description.entityPoolId = 0u;
            description.projectileSpeed = -1.0f;
            return description;
        }
    }  // namespace

    TEST( EntitySpawnerTest, DescriptionsSetTheirFieldsUnlessNone )
    {
        PresenceConfig presence;
        EntitySpawnerImpl spawner;
        // The spawner needs a parameter config to lay out fields. Its level of 6 replaces a
        // negative description level.
        spawner.pParameterConfig = &presence.config;
        spawner.islandLevel = 6.0f;

        // Fields expected in every parameter, whatever the description holds. The island level is
        // among them because a negative level is replaced, not left out.
        const uint32_t always = bit( CreationParameterField_Position ) | bit( CreationParameterField_Orientation ) |
                                bit( CreationParameterField_SpawnerId ) | bit( CreationParameterField_ItemIndex ) |
                                bit( CreationParameterField_BlockType ) | bit( CreationParameterField_SpawnerImpactId ) |
                                bit( CreationParameterField_Age ) | bit( CreationParameterField_IslandLevel ) |
                                bit( CreationParameterField_ProjectileYawAngleOffset ) |
                                bit( CreationParameterField_ProjectilePitchAngleOffset );
        // Reused for every build below. Each call must reset the mask, since later expectations
        // lack bits that earlier builds set.
        CreationParameter parameter;
        spawner.buildCreationParameter( &parameter, noneDescription() );
        EXPECT_EQ( parameter.creationMask, always );
        float level = 0.0f;
        // readField copies the stored island level into the float, using the presence config's
        // layout.
        ASSERT_TRUE( CreationParameter::readField( ValueImage{ &level, sizeof( level ) }, CreationParameterField_IslandLevel,
                                                   &parameter, &presence.config ) );
        EXPECT_FLOAT_EQ( level, 6.0f );  // a negative level takes the spawner's

        EntitySpawnDescription every = noneDescription();
        every.targetPosition = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
        every.targetId = 7u;
        every.clusterId = 1u;
        every.islandId = 2u;
        // Affiliation 0 counts as a value; only the -1 of noneDescription leaves it out.
        every.affiliation = 0;
        every.sceneGroupMask = 2u;
        every.islandLevel = 3.0f;
        every.islandArea = 4u;
        every.entityPoolId = 9u;
        // Speed 0 also counts as set, so only a negative speed is none.
        every.projectileSpeed = 0.0f;
        spawner.buildCreationParameter( &parameter, every );
        EXPECT_EQ( parameter.creationMask,
                   always | bit( CreationParameterField_TargetId ) | bit( CreationParameterField_Affiliation ) |
                       bit( CreationParameterField_ClusterId ) | bit( CreationParameterField_IslandId ) |
                       bit( CreationParameterField_SceneGroupMask ) | bit( CreationParameterField_IslandArea ) |
                       bit( CreationParameterField_EntityPoolId ) | bit( CreationParameterField_ProjectileSpeed ) |
                       bit( CreationParameterField_TargetPos ) );
        ASSERT_TRUE( CreationParameter::readField( ValueImage{ &level, sizeof( level ) }, CreationParameterField_IslandLevel,
                                                   &parameter, &presence.config ) );
        EXPECT_FLOAT_EQ( level, 3.0f );

        // The scene group mask is one byte: it is written as that byte, and a mask it cannot carry is left out
        // (not cut to another group).
        const struct
        {
            uint32_t mask;
            bool present;
            uint8_t stored;
        } masks[] = { { 1u, false, 0u }, { 2u, true, 2u }, { 0x80u, true, 0x80u }, { 0xFFu, true, 0xFFu },
                      { 0x102u, false, 0u }, { 0x80000000u, false, 0u } };
        // Masks 2, 0x80 and 0xFF fit a byte and are stored unchanged. Mask 1 is the none value.
        // 0x102 would read as 2 if cut to a byte, but the test expects the field to be absent.
        for( const auto& entry : masks )
        {
            EntitySpawnDescription grouped = noneDescription();
            grouped.sceneGroupMask = entry.mask;
            spawner.buildCreationParameter( &parameter, grouped );
            EXPECT_EQ( ( parameter.creationMask & bit( CreationParameterField_SceneGroupMask ) ) != 0u, entry.present )
                << entry.mask;
            // Filled with a known pattern and read through a one-byte image, so only the low byte
            // may change.
            uint32_t stored = 0xDEADBEEFu;
            if( entry.present )
            {
                ASSERT_TRUE( CreationParameter::readField( ValueImage{ &stored, 1u },
                                                           CreationParameterField_SceneGroupMask, &parameter,
                                                           &presence.config ) );
                EXPECT_EQ( stored & 0xFFu, entry.stored ) << entry.mask;
                EXPECT_EQ( stored >> 8, 0xDEADBEu ) << entry.mask;  // one byte written, no more
            }
            // The fields behind it keep their places.
            ASSERT_TRUE( CreationParameter::readField( ValueImage{ &level, sizeof( level ) },
                                                       CreationParameterField_IslandLevel, &parameter, &presence.config ) );
            // Still the spawner's level of 6, read after the mask field. This checks that a
            // one-byte mask leaves the island level's place unchanged.
            EXPECT_FLOAT_EQ( level, 6.0f ) << entry.mask;
        }

        // A target position counts only when all three components are numbers.
        const float bad[] = { std::numeric_limits< float >::quiet_NaN(), std::numeric_limits< float >::infinity() };
        // Each bad value is tried on each axis alone, six builds in all, with the other two axes
        // at 1.
        for( const float value : bad )
        {
            for( uint32_t axis = 0u; axis < 3u; ++axis )
            {
                EntitySpawnDescription description = noneDescription();
                description.targetPosition = Vector3{ 1.0f, 1.0f, 1.0f, 0.0f };
                ( axis == 0u ? description.targetPosition.x
                             : axis == 1u ? description.targetPosition.y : description.targetPosition.z ) = value;
                spawner.buildCreationParameter( &parameter, description );
                // Streaming the axis into the message shows which of the six builds failed.
                EXPECT_EQ( parameter.creationMask & bit( CreationParameterField_TargetPos ), 0u ) << axis;
            }
        }
        // All zero is the unset target position: no parameter either, while one non-zero axis gives one.
        EntitySpawnDescription zero = noneDescription();
        zero.targetPosition = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        spawner.buildCreationParameter( &parameter, zero );
        // The full expected mask is compared, so the zero target must not add any other bit
        // either.
        EXPECT_EQ( parameter.creationMask, always );
        zero.targetPosition.y = 0.5f;
        spawner.buildCreationParameter( &parameter, zero );
        EXPECT_EQ( parameter.creationMask, always | bit( CreationParameterField_TargetPos ) );
    }

    TEST( EntitySpawnerTest, CreatesInItsPoolAndDestroysWithOrWithoutLoot )
    {
        GameplayTestWorld world( true );
        test::RecordingAllocator eventAllocator;
        // The event system's memory comes from a recording allocator and is returned at the end
        // through the range that destroy hands back.
        void* pBlock = eventAllocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystem" );
        EventSystem events;
        ASSERT_TRUE( events.create( MemoryRange{ pBlock, EventSystemMemorySize } ) );
        // Registers the loot drop event, the only event type this test reads.
        ASSERT_TRUE( events.registerEventType< LootDropItemStacksEventData >( 4u, 4u ) );

        EntitySpawnerImpl spawner;
        spawner.pServerEntitySystem = &world.serverEntities;
        spawner.pEventSystem = &events;
        spawner.pParameterConfig = getDefaultCreationParameterConfig();
        const CreationParameter parameter{};
        EntityId created = InvalidEntityId;
        // The output printed during creation is collected and dropped.
        test::captureOutput( [ & ] { created = spawner.createEntity( test::PlayerTemplateCrc, &parameter ); } );
        ASSERT_NE( created, InvalidEntityId );
        EXPECT_GE( created, 4u );  // the entities' pool, not the players'
        // Template crc 0 and an unknown crc both fail with InvalidEntityId.
        EXPECT_EQ( spawner.createEntity( 0u, &parameter ), InvalidEntityId );
        EXPECT_EQ( spawner.createEntity( 0x12345678u, &parameter ), InvalidEntityId );

        const EntityRecord* pRecord = nullptr;
        // getEntityRecord both returns the record and writes it to the out pointer. For an unknown
        // id, both are null.
        EXPECT_EQ( spawner.getEntityRecord( &pRecord, created ), world.entities().getRecord( created ) );
        EXPECT_EQ( pRecord, world.entities().getRecord( created ) );
        EXPECT_EQ( spawner.getEntityRecord( &pRecord, 999u ), nullptr );
        EXPECT_EQ( pRecord, nullptr );

        // Without loot the entity simply goes.
        spawner.destroyEntity( created, false );
        EXPECT_FALSE( world.entities().entityExists( created ) );
        // No event is queued when loot is off.
        EXPECT_EQ( events.pending.count, 0u );
        EXPECT_EQ( spawner.getEntityRecord( &pRecord, created ), nullptr );

        // With loot, each live drop component that is neither manual nor spent drops its inventory first.
        ItemStack stacks[ 3 ] = { { { 4u }, 2u }, { { InvalidItemIndex }, 0u }, { { 6u }, 1u } };
        // Three slots with an empty middle slot. The event copies them slot for slot, so the empty
        // slot keeps its place.
        Inventory inventory{ stacks, 3u };
        ServerLootDropComponent::InitData manual{};
        // A config with manual triggering suppresses the drop on destroy.
        manual.triggerManually = true;
        // One row per case: the default config with nothing dropped yet drops the loot, the manual
        // config does not, and a socket already at 1 counts as spent and does not.
        const struct
        {
            const ServerLootDropComponent::InitData* pConfig;
            uint8_t dropped;
            bool drop;
        } cases[] = { { nullptr, 0u, true }, { &manual, 0u, false }, { nullptr, 1u, false } };
        for( const auto& c : cases )
        {
            // A fresh looter each round, since each round destroys it. It sits at y = 4, so the
            // expected drop height of 5 is one unit above it.
            const EntityId looter = world.add( test::LooterTemplateCrc, Vector3{ 3.0f, 4.0f, 5.0f, 0.0f } );
            ServerLootDropComponent* pLoot = world.component< ServerLootDropComponent >( looter );
            // Binds the connector to the looter's position, where the drop position comes from.
            world.bindPosition( &pLoot->connectorPosition, looter );
            pLoot->connectorDropInventory = ComponentConnector{ &inventory, nullptr };
            *componentMember< ServerLootDropData >( pLoot, LootDropDataOffset ) = ServerLootDropData{ c.pConfig, 0u, 0u };
            // A value of 1 marks this drop as already spent.
            pLoot->socketDroppedLoot[ 0 ] = c.dropped;
            spawner.destroyEntity( looter, true );
            EXPECT_FALSE( world.entities().entityExists( looter ) );
            // An ASSERT, so that the entry read below exists. At most one event is pending,
            // because each dropping round dispatches before the next round.
            ASSERT_EQ( events.pending.count, c.drop ? 1u : 0u );
            if( c.drop )
            {
                const LootDropItemStacksEventData* pData =
                    static_cast< const LootDropItemStacksEventData* >( events.pending.ppEntries[ 0 ]->pData );
                EXPECT_FLOAT_EQ( pData->position.y, 5.0f );  // above the entity
                EXPECT_EQ( pData->itemStacks[ 0 ].itemIndex.value, 4u );
                EXPECT_EQ( pData->itemStacks[ 1 ].itemIndex.value, InvalidItemIndex );  // slot for slot
                EXPECT_EQ( pData->itemStacks[ 2 ].itemIndex.value, 6u );
                // The event holds a fourth stack, one more than the inventory has, and it is
                // empty.
                EXPECT_EQ( pData->itemStacks[ 3 ].itemIndex.value, InvalidItemIndex );
                // Dispatching empties the pending queue, so the next row starts again from a count
                // of zero.
                events.dispatchEvents();
            }
        }

        // destroy hands back the block given to create, so the recording allocator can free it.
        MemoryRange block = events.destroy();
        eventAllocator.free( block.pData, 0u );
    }

    TEST( EntitySaveHandlerTest, WritesTheStoredEntitiesOfItsChunkAndCreatesThemAgain )
    {
        GameplayTestWorld world( true );
        // Marks the prop template as saved, so props can be stored with a chunk while the enemy
        // cannot.
        world.propConfig.saved = true;
        const Vector3 inChunk{ 10.0f, 10.0f, 10.0f, 0.0f };
        world.add( test::PropTemplateCrc, inChunk );
        world.add( test::PropTemplateCrc, Vector3{ 500.0f, 10.0f, 500.0f, 0.0f } );  // another chunk
        world.add( test::EnemyTemplateCrc, inChunk );                                // not stored with chunks

        test::RecordingAllocator saveAllocator;
        SaveDataHandler handler;
        ASSERT_TRUE( handler.create( &saveAllocator, nullptr ) );
        ComponentChunkEntityFacts facts( &world.serverEntities );
        EntitySystemEntitySaveHandler saveHandler( &world.serverEntities, &facts );
        // A new handler starts with no chunk, so the chunk index must be set before saving.
        EXPECT_EQ( saveHandler.chunkIndex, InvalidChunkIndex );
        // The chunk holding the in-chunk point; the prop at (500, 10, 500) lies in another chunk.
        saveHandler.chunkIndex = getChunkIndex( encodeVoxelMortonIndex( inChunk ) );
        SaveDataSaveState* pSave = handler.openCustomSaveState();
        EXPECT_TRUE( saveHandler.save( pSave ) );
        // The returned document bytes come from saveAllocator, and the test frees them after
        // loading.
        const SaveDataBytes bytes = handler.closeCustomSaveState( pSave, &saveAllocator, true );
        ASSERT_NE( bytes.pData, nullptr );

        // The live count before loading. The load is expected to add exactly one entity: the copy
        // of the single stored prop.
        const uint16_t before = world.entities().liveEntityCount;
        SaveDataLoadState* pLoad = handler.openCustomLoadState( bytes.pData, bytes.size );
        ASSERT_NE( pLoad, nullptr );
        bool loaded = false;
        test::captureOutput( [ & ] { loaded = saveHandler.load( pLoad ); } );
        EXPECT_TRUE( loaded );
        handler.closeCustomLoadState( pLoad );
        // One more, because only the in-chunk prop was stored. The far prop and the enemy were
        // not.
        EXPECT_EQ( world.entities().liveEntityCount, before + 1u );
        uint32_t props = 0u;
        for( const EntityConfigComponent* pConfig : world.entities().getComponentRange< EntityConfigComponent >() )
        {
            props += world.entities().getEntityTemplateCrc( pConfig->header.entityId ) == test::PropTemplateCrc ? 1u : 0u;
        }
        // Three props: the two added before saving and the one loaded back.
        EXPECT_EQ( props, 3u );
        saveAllocator.free( const_cast< uint8_t* >( bytes.pData ), 0u );

        // A document without the array loads nothing and is fine.
        pSave = handler.openCustomSaveState();
        // A save with nothing written gives a document without the entity array.
        const SaveDataBytes empty = handler.closeCustomSaveState( pSave, &saveAllocator, true );
        ASSERT_NE( empty.pData, nullptr );
        pLoad = handler.openCustomLoadState( empty.pData, empty.size );
        ASSERT_NE( pLoad, nullptr );
        EXPECT_TRUE( saveHandler.load( pLoad ) );
        handler.closeCustomLoadState( pLoad );
        // Still before + 1: the empty load created nothing.
        EXPECT_EQ( world.entities().liveEntityCount, before + 1u );
        saveAllocator.free( const_cast< uint8_t* >( empty.pData ), 0u );
        handler.destroy();
    }

    // The pet an inventory spawner made stays out of the chunk's store: its owner makes it again from the slot after
    // the load, and a stored copy would stand beside it. Once the spawner lets it go it is an entity like any other.
    TEST( EntitySaveHandlerTest, AnInventorySpawnersPetIsNotStoredWithItsChunk )
    {
        GameplayTestWorld world( true );
        world.propConfig.saved = true;
        const Vector3 inChunk{ 10.0f, 10.0f, 10.0f, 0.0f };
        const EntityId owner = world.add( test::PetOwnerTemplateCrc, inChunk );
        const EntityId pet = world.add( test::PropTemplateCrc, inChunk );
        const EntityId other = world.add( test::PropTemplateCrc, inChunk );
        ComponentChunkEntityFacts facts( &world.serverEntities );
        // Before the owner claims it, the pet is an ordinary saved prop.
        EXPECT_TRUE( facts.isSavedWithChunk( pet ) );

        ServerInventorySpawnerComponent* pSpawner = world.component< ServerInventorySpawnerComponent >( owner );
        ASSERT_NE( pSpawner, nullptr );
        // The owner spawned the pet, as its spawner.
        ComponentHeader* pPetBase =
            const_cast< ComponentHeader* >( world.serverEntities.getEntitySystem().getBaseComponent( pet ) );
        ASSERT_NE( pPetBase, nullptr );
        // Checks the base component's type before the reinterpret_cast writes spawnerId through
        // it.
        ASSERT_EQ( pPetBase->pDescriptor->typeCrc, EntityBaseServerComponent::TypeCrc );
        reinterpret_cast< EntityBaseServerComponent* >( pPetBase )->spawnerId = owner;
        // Slot 4 watches nothing. Slot 5 holds the pet, which, together with spawnerId, ties the
        // pet to the owner.
        ServerInventorySpawnerComponent::WatchedSlot watched[ 2 ] = { { 4u, InvalidEntityId, InvalidItemIndex },
                                                                     { 5u, pet, 1u } };
        pSpawner->pWatched = watched;
        pSpawner->watchedCount = 2u;
        // Both links are set, so the pet is now left out of the chunk store.
        EXPECT_FALSE( facts.isSavedWithChunk( pet ) );
        EXPECT_TRUE( facts.isSavedWithChunk( other ) );
        EXPECT_FALSE( facts.isSavedWithChunk( owner ) );  // no config: never stored with a chunk

        // Saved, the chunk holds the other prop only.
        test::RecordingAllocator saveAllocator;
        SaveDataHandler handler;
        ASSERT_TRUE( handler.create( &saveAllocator, nullptr ) );
        EntitySystemEntitySaveHandler saveHandler( &world.serverEntities, &facts );
        saveHandler.chunkIndex = getChunkIndex( encodeVoxelMortonIndex( inChunk ) );
        SaveDataSaveState* pSave = handler.openCustomSaveState();
        EXPECT_TRUE( saveHandler.save( pSave ) );
        const SaveDataBytes bytes = handler.closeCustomSaveState( pSave, &saveAllocator, true );
        ASSERT_NE( bytes.pData, nullptr );
        SaveDataLoadState* pLoad = handler.openCustomLoadState( bytes.pData, bytes.size );
        ASSERT_NE( pLoad, nullptr );
        uint32_t stored = 0u;
        // Counts the saved entities by walking the entity array. enterArray fails when no array
        // was written, which leaves the count at 0.
        if( pLoad->enterArray( "EntityArray" ) )
        {
            do
            {
                ++stored;
            } while( pLoad->nextElement() );
            pLoad->leaveArray();
        }
        // Only the other prop is stored: the pet is left out and the owner has no config.
        EXPECT_EQ( stored, 1u );
        handler.closeCustomLoadState( pLoad );
        saveAllocator.free( const_cast< uint8_t* >( bytes.pData ), 0u );
        handler.destroy();

        // Clearing the watched slot's entity releases the pet, so it is stored with the chunk
        // again.
        watched[ 1 ].spawnedEntity = InvalidEntityId;
        EXPECT_TRUE( facts.isSavedWithChunk( pet ) );
        // The table is the test's: the spawner's shutdown must not free it.
        pSpawner->pWatched = nullptr;
        pSpawner->watchedCount = 0u;
    }
}  // namespace quor
