/*
 * Tests the item controller. It turns items that are entities into entities with createPide and
 * destroys them again. It spawns item-drop entities for each drop style, scatters player drops in
 * front of the player, makes direct drops, and counts down timed pending drops. Each test builds a
 * controller over test items and a recording spawner. The spawner keeps every template CRC and
 * creation parameter it is given and hands out ids counting up from 40. The tests then decode the
 * parameters through CreationParameter::readField with the same field config the controller wrote
 * with, and use the order of the spawner's records to tell which entity was made first.
 */
#include "player_control/sources/global/item_controller.h"

#include "inventory_test_items.h"

#include "base/sources/global/crc.h"
#include "entity/sources/global/component_value_coding.h"
#include "entity/sources/global/creation_parameter.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor
{
    namespace
    {
        // Every field uncompressed, so that what the controller wrote reads back exactly.
        constexpr EntityCreationParameterInfo info( uint32_t type, uint32_t bits ) { return { type, 0u, bits }; }
        // Encodings indexed by CreationParameterField. Each bit count is the value's full raw
        // size, such as 96 bits for three floats and 32 for a float or uint32, so readField gives
        // back exactly what was written. The orientation is the one quantized entry, normalized
        // into 49 bits, so orientations are compared within a tolerance.
        const EntityCreationParameterInfo s_infos[ CreationParameterField_Count ] = {
            info( ComponentValueType_Vector3, 96u ),
            { ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 49u },
            info( ComponentValueType_Uint16, 16u ), info( ComponentValueType_Uint16, 16u ),
            info( ComponentValueType_Uint16, 16u ), info( ComponentValueType_Uint16, 16u ),
            info( ComponentValueType_Uint8, 8u ),   info( ComponentValueType_Uint32, 32u ),
            info( ComponentValueType_Uint8, 8u ),   info( ComponentValueType_Uint8, 8u ),
            info( ComponentValueType_Uint8, 8u ),   info( ComponentValueType_Float, 32u ),
            info( ComponentValueType_Uint32, 32u ), info( ComponentValueType_Float, 32u ),
            info( ComponentValueType_Uint32, 32u ), info( ComponentValueType_Uint32, 32u ),
            info( ComponentValueType_Uint16, 16u ), info( ComponentValueType_Float, 32u ),
            info( ComponentValueType_Float, 32u ),  info( ComponentValueType_Vector3, 96u ),
            info( ComponentValueType_Bool, 1u ),    info( ComponentValueType_Bool, 1u ),
            info( ComponentValueType_Uint32, 32u ),
        };
        // Writes and reads both use this single config, so a field decodes with the same layout it
        // was encoded with.
        const EntityCreationParameterConfig s_config = { 0x7fffffu, { s_infos, CreationParameterField_Count } };

        using test::Ore;
        using test::PetIndex;
        using test::PetTemplateCrc;
        // An item index the test items do not know: createPide and spawnItemDrop refuse it, and a
        // drop request carrying it spawns nothing.
        constexpr uint16_t Unknown = 7u;

        // One record per entity the spawner made, with the parameter stored by value in the
        // record.
        struct Created
        {
            uint32_t templateCrc;
            CreationParameter parameter;
            EntityId id;
        };

        // Records what it is asked to create and destroy; templates in refused are not created.
        class RecordingSpawner : public EntitySpawner
        {
          public:
            // A refused template returns InvalidEntityId and leaves no record, which is how tests
            // make creation fail. Otherwise the next id is taken and the call is recorded.
            // pParameter is dereferenced, so every call in these tests must pass one.
            EntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter ) override
            {
                for( uint32_t crc : refused )
                {
                    if( crc == templateCrc )
                    {
                        return InvalidEntityId;
                    }
                }
                const EntityId id = nextId++;
                created.push_back( { templateCrc, *pParameter, id } );
                return id;
            }
            // Spawn descriptions always fail, destruction is only recorded, and no entity record
            // is ever found.
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& ) override { return InvalidEntityId; }
            void destroyEntity( EntityId id, bool ) override { destroyed.push_back( id ); }
            const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId ) override
            {
                *ppRecord = nullptr;
                return nullptr;
            }

            std::vector< Created > created;
            std::vector< EntityId > destroyed;
            std::vector< uint32_t > refused;
            // Starting at 40 keeps the made ids apart from the numbers the tests put in stacks and
            // requests (12, 55, 56, 77).
            EntityId nextId = 40u;
        };

        // Decodes one field into a T with the test config. If the read fails, the field number is
        // reported as a test failure and the value-initialized T is returned.
        template< typename T >
        T readField( const CreationParameter& parameter, uint32_t field )
        {
            T value{};
            EXPECT_TRUE( CreationParameter::readField( ValueImage{ &value, sizeof( value ) }, field, &parameter,
                                                       &s_config ) )
                << field;
            return value;
        }
        // A field whose bit is clear in creationMask was left out by the controller. Such a field
        // is checked for absence, never read.
        bool hasField( const CreationParameter& parameter, uint32_t field )
        {
            return ( parameter.creationMask & ( 1u << field ) ) != 0u;
        }

        // The controller is declared last, so items and the spawner are already built when their
        // addresses are handed to it.
        struct ItemFixture : ::testing::Test
        {
            test::TestItems items;
            RecordingSpawner spawner;
            ItemController controller{ &spawner, &items, &s_config };

            // A drop at (10, 20, 30) with identity orientation, dropped by entity 12. The style
            // tests read z = 30 and SpawnerId = 12 back from these values.
            LootDropItemStackEventData request( uint32_t style, ItemStack stack )
            {
                LootDropItemStackEventData data{};
                data.dropStyle = style;
                data.position = Vector3{ 10.0f, 20.0f, 30.0f, 0.0f };
                data.lootSourceOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                data.itemStack = stack;
                data.droppingEntityId = 12u;
                return data;
            }
        };
    }  // namespace

    // Three styles use the case-sensitive CRC of a lowercase string. Boss uses the
    // case-insensitive CRC of an uppercase one, which must match the folded form. Styles outside
    // the known set, such as 4 and 0xffffffff, give 0.
    TEST( ItemDropTemplateTest, StylesNameTheirTemplatesByTheCaseFoldedGuid )
    {
        EXPECT_EQ( getItemDropTemplateCrc( LootDropStyle_Default ),
                   computeStringCrc32( "e078c9e2-8a53-4051-89d3-691b127e9b0a" ) );
        EXPECT_EQ( getItemDropTemplateCrc( LootDropStyle_Mining ),
                   computeStringCrc32( "23c1c85c-52ef-4fdf-94e2-91a25d78fbc5" ) );
        EXPECT_EQ( getItemDropTemplateCrc( LootDropStyle_Boss ),
                   computeStringCrc32IgnoreCase( "6C3DAC14-1B91-4581-AF37-FA424396F88E" ) );
        EXPECT_EQ( getItemDropTemplateCrc( LootDropStyle_Player ),
                   computeStringCrc32( "cfa4bab2-7899-42fb-80bb-aac1ee3cbca3" ) );
        EXPECT_EQ( getItemDropTemplateCrc( 4u ), 0u );
        EXPECT_EQ( getItemDropTemplateCrc( 0xffffffffu ), 0u );
    }

    // Ore is not an entity item, so createPide succeeds without touching the stack or spawning
    // anything.
    TEST_F( ItemFixture, AnOrdinaryStackPassesCreatePideUntouched )
    {
        ItemStack stack = makeItemStack( Ore, 7u );
        EXPECT_TRUE( controller.createPide( &stack ) );
        EXPECT_EQ( stack.itemIndex.value, Ore );
        EXPECT_EQ( stack.stackSizeOrPideId, 7u );
        EXPECT_TRUE( spawner.created.empty() );
    }

    TEST_F( ItemFixture, AnEntityItemGetsItsEntityAndAnUnknownItemIsEmptied )
    {
        // With NoPideId the pet has no entity yet. createPide makes one from PetTemplateCrc and
        // stores the new id in stackSizeOrPideId.
        ItemStack pet = makeItemStack( PetIndex, NoPideId );
        EXPECT_TRUE( controller.createPide( &pet ) );
        ASSERT_EQ( spawner.created.size(), 1u );
        const Created& made = spawner.created[ 0 ];
        EXPECT_EQ( made.templateCrc, PetTemplateCrc );
        EXPECT_EQ( pet.stackSizeOrPideId, made.id );
        EXPECT_EQ( readField< uint16_t >( made.parameter, CreationParameterField_ItemIndex ), PetIndex );
        const Vector3 origin = readField< Vector3 >( made.parameter, CreationParameterField_Position );
        EXPECT_EQ( origin.x, 0.0f );
        EXPECT_EQ( origin.y, 0.0f );
        EXPECT_EQ( origin.z, 0.0f );
        EXPECT_TRUE( hasField( made.parameter, CreationParameterField_Orientation ) );

        // Each stack is a copy, so both cases start fresh. An unknown index and an empty stack
        // both return false and end with InvalidItemIndex.
        for( ItemStack unknown : { makeItemStack( Unknown, 3u ), makeEmptyItemStack() } )
        {
            EXPECT_FALSE( controller.createPide( &unknown ) );
            EXPECT_EQ( unknown.itemIndex.value, InvalidItemIndex );
        }

        // An entity the entity system cannot make: false, and the stack keeps what it had.
        spawner.refused.push_back( PetTemplateCrc );
        // The refused creation adds no record, so the count stays at the single pet made earlier.
        ItemStack another = makeItemStack( PetIndex, NoPideId );
        EXPECT_FALSE( controller.createPide( &another ) );
        EXPECT_EQ( another.itemIndex.value, PetIndex );
        EXPECT_EQ( spawner.created.size(), 1u );
    }

    // Both stacks hold 77, but only the pet's 77 is an entity id. Ore's 77 is a stack size, so
    // exactly one destroy is recorded. Both stacks are emptied either way.
    TEST_F( ItemFixture, DestroyingAStackDestroysOnlyAnEntityItemsEntity )
    {
        ItemStack pet = makeItemStack( PetIndex, 77u );
        ItemStack ore = makeItemStack( Ore, 77u );
        controller.destroyItemDropEntity( &pet );
        controller.destroyItemDropEntity( &ore );
        EXPECT_EQ( spawner.destroyed, std::vector< EntityId >{ 77u } );
        EXPECT_EQ( pet.itemIndex.value, InvalidItemIndex );
        EXPECT_EQ( ore.itemIndex.value, InvalidItemIndex );
    }

    TEST_F( ItemFixture, EachStyleSpawnsItsTemplateWithItsAge )
    {
        // Expected per style: Default and Player drops get age 240, Mining gets 30 and Boss gets
        // none. Only Player drops get a target position. The unknown style 9 still spawns one
        // entity, with whatever template getItemDropTemplateCrc gives it, and with neither age nor
        // target.
        const struct
        {
            uint32_t style;
            bool hasAge;
            float age;
            bool hasTarget;
        } cases[] = { { LootDropStyle_Default, true, 240.0f, false },
                      { LootDropStyle_Mining, true, 30.0f, false },
                      { LootDropStyle_Boss, false, 0.0f, false },
                      { LootDropStyle_Player, true, 240.0f, true },
                      { 9u, false, 0.0f, false } };
        for( const auto& c : cases )
        {
            // Cleared for each case so that index 0 is always this case's entity.
            spawner.created.clear();
            controller.spawnItemDropEntity( request( c.style, makeItemStack( Ore, 5u ) ) );
            ASSERT_EQ( spawner.created.size(), 1u ) << c.style;
            const CreationParameter& p = spawner.created[ 0 ].parameter;
            EXPECT_EQ( spawner.created[ 0 ].templateCrc, getItemDropTemplateCrc( c.style ) ) << c.style;
            // Position, spawner id 12 (the dropping entity) and the stack of 5 Ore are copied from
            // the request for every style.
            EXPECT_EQ( readField< Vector3 >( p, CreationParameterField_Position ).z, 30.0f );
            EXPECT_EQ( readField< uint16_t >( p, CreationParameterField_SpawnerId ), 12u );
            EXPECT_EQ( readField< uint16_t >( p, CreationParameterField_ItemIndex ), Ore );
            EXPECT_EQ( readField< uint16_t >( p, CreationParameterField_StackSizeOrPideId ), 5u );
            EXPECT_EQ( hasField( p, CreationParameterField_Age ), c.hasAge ) << c.style;
            if( c.hasAge )
            {
                EXPECT_EQ( readField< float >( p, CreationParameterField_Age ), c.age ) << c.style;
            }
            EXPECT_EQ( hasField( p, CreationParameterField_TargetPos ), c.hasTarget ) << c.style;
            // Event drops never set a projectile speed. Direct drops set it to 0.
            EXPECT_FALSE( hasField( p, CreationParameterField_ProjectileSpeed ) );
        }

        // No dropping entity: the field is left out.
        spawner.created.clear();
        LootDropItemStackEventData anonymous = request( LootDropStyle_Default, makeItemStack( Ore, 1u ) );
        anonymous.droppingEntityId = InvalidEntityId;
        controller.spawnItemDropEntity( anonymous );
        ASSERT_EQ( spawner.created.size(), 1u );
        EXPECT_FALSE( hasField( spawner.created[ 0 ].parameter, CreationParameterField_SpawnerId ) );
    }

    TEST_F( ItemFixture, APlayerDropLandsWithinHalfAUnitOfThePointInFrontOfThePlayer )
    {
        // Facing +x (a quarter turn about y): the point in front is one unit along x.
        const float half = std::sqrt( 0.5f );
        float farthest = 0.0f;
        bool leftOfAxis = false;
        bool rightOfAxis = false;
        // Target scatter is random, so 200 drops are sampled to check both the bound and the
        // spread.
        for( uint32_t i = 0u; i < 200u; ++i )
        {
            spawner.created.clear();
            LootDropItemStackEventData drop = request( LootDropStyle_Player, makeItemStack( Ore, 1u ) );
            drop.lootSourceOrientation = Quaternion{ 0.0f, half, 0.0f, half };
            controller.spawnItemDropEntity( drop );
            ASSERT_EQ( spawner.created.size(), 1u );
            const Vector3 target = readField< Vector3 >( spawner.created[ 0 ].parameter, CreationParameterField_TargetPos );
            const float dx = target.x - 11.0f;
            const float dz = target.z - 30.0f;
            EXPECT_EQ( target.y, 20.0f );
            const float distance = std::sqrt( dx * dx + dz * dz );
            // The small slack allows for float rounding at the edge of the half-unit disc.
            EXPECT_LE( distance, 0.5f + 1e-5f );
            farthest = std::max( farthest, distance );
            // The sign of dz tells which side of the facing line through (11, 20, 30) the target
            // fell on. Drifts within 0.1 are not counted.
            leftOfAxis |= dz < -0.1f;
            rightOfAxis |= dz > 0.1f;
        }
        // Scattered around the point, not piled onto it.
        EXPECT_GT( farthest, 0.3f );
        EXPECT_TRUE( leftOfAxis && rightOfAxis );
    }

    TEST_F( ItemFixture, AnEntityItemDropKeepsOrGetsItsEntityAndLosesItWhenTheDropCannotBeMade )
    {
        // Already with its entity: no second one.
        controller.spawnItemDropEntity( request( LootDropStyle_Default, makeItemStack( PetIndex, 55u ) ) );
        // The pet already has entity 55, so only the drop is made and it names 55.
        ASSERT_EQ( spawner.created.size(), 1u );
        EXPECT_EQ( readField< uint16_t >( spawner.created[ 0 ].parameter, CreationParameterField_StackSizeOrPideId ), 55u );

        // Without: it gets one first, and the drop names it.
        spawner.created.clear();
        controller.spawnItemDropEntity( request( LootDropStyle_Default, makeItemStack( PetIndex, NoPideId ) ) );
        // Two records in order: first the pet's new entity, then the drop whose StackSizeOrPideId
        // is that entity's id.
        ASSERT_EQ( spawner.created.size(), 2u );
        EXPECT_EQ( spawner.created[ 0 ].templateCrc, PetTemplateCrc );
        EXPECT_EQ( readField< uint16_t >( spawner.created[ 1 ].parameter, CreationParameterField_StackSizeOrPideId ),
                   spawner.created[ 0 ].id );

        // The drop entity cannot be made: the entity item's entity goes too.
        spawner.created.clear();
        // Refusing the Default drop template makes the drop fail. The pet's entity 56 is then
        // destroyed so it is not left behind.
        spawner.refused.push_back( getItemDropTemplateCrc( LootDropStyle_Default ) );
        controller.spawnItemDropEntity( request( LootDropStyle_Default, makeItemStack( PetIndex, 56u ) ) );
        EXPECT_TRUE( spawner.created.empty() );
        EXPECT_EQ( spawner.destroyed, std::vector< EntityId >{ 56u } );

        // An unknown item spawns nothing.
        spawner.refused.clear();
        // Refusals are cleared first so that nothing being created here is due only to the unknown
        // item.
        controller.spawnItemDropEntity( request( LootDropStyle_Default, makeItemStack( Unknown, 1u ) ) );
        EXPECT_TRUE( spawner.created.empty() );
    }

    TEST_F( ItemFixture, ADirectDropLiesStillWithAShortAge )
    {
        // A direct drop uses the Default template with age 20 and speed 0. Its orientation (sqrt
        // 0.5, 0, 0, sqrt 0.5) is a quarter turn about x, checked within 1e-3 because of the
        // 49-bit quantization.
        EXPECT_TRUE( controller.spawnItemDrop( Ore, 4u, Vector3{ 1.0f, 2.0f, 3.0f, 0.0f } ) );
        ASSERT_EQ( spawner.created.size(), 1u );
        const CreationParameter& p = spawner.created[ 0 ].parameter;
        EXPECT_EQ( spawner.created[ 0 ].templateCrc, getItemDropTemplateCrc( LootDropStyle_Default ) );
        EXPECT_EQ( readField< float >( p, CreationParameterField_Age ), 20.0f );
        EXPECT_EQ( readField< uint16_t >( p, CreationParameterField_ProjectileSpeed ), 0u );
        EXPECT_EQ( readField< uint16_t >( p, CreationParameterField_StackSizeOrPideId ), 4u );
        const Quaternion turn = readField< Quaternion >( p, CreationParameterField_Orientation );
        EXPECT_NEAR( turn.x, std::sqrt( 0.5f ), 1e-3f );
        EXPECT_NEAR( turn.w, std::sqrt( 0.5f ), 1e-3f );
        EXPECT_FALSE( controller.spawnItemDrop( Unknown, 4u, Vector3{} ) );
    }

    // The step is 1/30, about 0.0333 s. Drops 2 (0.01) and 4 (0.0) run out and spawn in array
    // order. Drops 1 (0.05) and 3 (0.2) move to the front in their old order, and count falls to
    // 2. Drop 1's delay becomes 0.05 - 0.0333 = 0.0167.
    TEST_F( ItemFixture, PendingDropsSpawnWhenTheirDelayRunsOutAndTheRestKeepTheirOrder )
    {
        PendingItemDrop drops[ 4 ] = {};
        const float delays[ 4 ] = { 0.05f, 0.01f, 0.2f, 0.0f };
        for( uint32_t i = 0u; i < 4u; ++i )
        {
            drops[ i ] = { delays[ i ], request( LootDropStyle_Default, makeItemStack( Ore, uint16_t( i + 1u ) ) ) };
        }
        uint32_t count = 4u;
        controller.updatePendingItemDrops( drops, &count, 1.0f / 30.0f );
        ASSERT_EQ( count, 2u );
        ASSERT_EQ( spawner.created.size(), 2u );
        EXPECT_EQ( readField< uint16_t >( spawner.created[ 0 ].parameter, CreationParameterField_StackSizeOrPideId ), 2u );
        EXPECT_EQ( readField< uint16_t >( spawner.created[ 1 ].parameter, CreationParameterField_StackSizeOrPideId ), 4u );
        EXPECT_EQ( drops[ 0 ].request.itemStack.stackSizeOrPideId, 1u );
        EXPECT_EQ( drops[ 1 ].request.itemStack.stackSizeOrPideId, 3u );
        EXPECT_NEAR( drops[ 0 ].delay, 0.05f - 1.0f / 30.0f, 1e-6f );
    }
}  // namespace quor
