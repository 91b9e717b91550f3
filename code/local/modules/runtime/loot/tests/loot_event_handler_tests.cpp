/*
 * Tests the loot event handler by posting events to it through a LootWorld. LootWorld wires one
 * handler to a seeded generator, the test items and players, a flat ground probe, a fixed array
 * used as the drop queue, the world's loot modifications, and a list of table references. Each
 * test then reads the queued drops: their items, delays, positions and orientations. Some tests
 * also compare the generator against a copy to count the draws taken. The player drop spot helpers
 * are tested directly with probes that record what they are asked.
 */
#include "loot/sources/global/loot_event_handler.h"
#include "loot/tests/loot_test_support.h"

#include "math/sources/global/quaternion_ops.h"
#include "math/sources/global/rotation.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/world_event_island_actions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor::test
{
    namespace
    {
        // The voxels under the drops: ground at a fixed height, or none.
        class FlatGround final : public LootGroundProbe
        {
          public:
            // Ground more than 2 above the point, or deeper than length below it, misses. Worked
            // example: at point y 10 with length 8, heights from 2 to 12 hit.
            bool probeDown( const Vector3& point, float length, float* pHitHeight ) override
            {
                // Counted so tests can assert how often the handler probed.
                ++probes;
                if( !hasGround || groundHeight > point.y + 2.0f || groundHeight < point.y - length )
                {
                    return false;
                }
                *pHitHeight = groundHeight;
                return true;
            }
            bool hasGround = true;
            float groundHeight = 0.0f;
            uint32_t probes = 0u;
        };

        // The handler keeps pointers into these members, so a copy of a LootWorld would still
        // drive the original's state.
        struct LootWorld
        {
            LootTestItems items;
            LootTestPlayers players;
            MersenneTwister random{};
            FlatGround ground;
            PendingItemDrop drops[ LootEventHandler::QueueCapacity ] = {};
            uint32_t dropCount = 0u;
            LootEventHandler handler;
            WorldEventLootModifications modifications{};
            std::vector< LootDropTableGenericResource > holders;
            std::vector< LootDropTableReference > references;

            LootWorld()
            {
                random.seed( 11u );
                handler.evaluation = LootEvaluationContext{ &random, &items, &players };
                handler.pGround = &ground;
                handler.queue = PendingItemDropQueue{ drops, &dropCount, LootEventHandler::QueueCapacity };
                handler.pModifications = &modifications;
                // Reserving keeps holders from reallocating during the first eight addTable calls.
                // This matters because each reference points at its holder.
                holders.reserve( 8u );
            }

            // Lists a table under a CRC in the bundle's table list.
            const LootDropTableGenericResource* addTable( uint32_t crc, const LootDropTable* pTable )
            {
                holders.push_back( LootDropTableGenericResource{ pTable } );
                references.push_back( LootDropTableReference{ { &holders.back() }, crc, "test" } );
                // Refreshed after every push because references may reallocate.
                handler.pTables = references.data();
                handler.tableCount = references.size();
                return &holders.back();
            }

            template< typename T >
            void post( const T& data )
            {
                // The header carries the data's SignatureCrc, which the handler dispatches on,
                // along with a pointer to the data and its size; handle runs at once, so drops are
                // queued before post returns.
                EventHeader header{};
                header.type = T::SignatureCrc;
                header.pData = const_cast< T* >( &data );
                header.dataSize = sizeof( T );
                handler.handle( &header );
            }

            LootDropTableEventData tableEvent( uint32_t crc, float delay = 0.0f ) const
            {
                LootDropTableEventData event{};
                event.dropStyle = LootDropStyle_Default;
                // The same template CRC that the entity modification case matches on.
                event.sourceEntityTemplateCRC = 0x5e5e0001u;
                event.position = Vector3{ 4.0f, 10.0f, 4.0f, 0.0f };
                event.lootSourceOrientation = IdentityQuaternion;
                event.dropTableCrc = crc;
                event.dropTimeDelay = delay;
                event.isDropTableReplaceableAndExtendable = true;
                return event;
            }

            std::vector< uint16_t > droppedItems() const
            {
                // Item index of each queued drop, in queue order.
                std::vector< uint16_t > items;
                for( uint32_t index = 0u; index < dropCount; ++index )
                {
                    items.push_back( drops[ index ].request.itemStack.itemIndex.value );
                }
                return items;
            }
        };

        constexpr uint32_t OreTableCrc = 0x7a000001u;
        constexpr uint32_t GemTableCrc = 0x7a000002u;

        float yawOf( const Quaternion& q )
        {
            // The forward axis after the rotation, on the horizontal plane.
            const Vector3 forward{ 2.0f * ( q.x * q.z + q.w * q.y ), 0.0f, 1.0f - 2.0f * ( q.x * q.x + q.y * q.y ),
                                   0.0f };
            // atan2(x, z) measures from +z toward +x. Worked example: the 45 degree quaternion
            // used below gives a forward of (0.707, 0, 0.707) and a yaw of 45.
            return std::atan2( forward.x, forward.z ) / LootEventHandler::DegreesToRadians;
        }
    }  // namespace

    TEST( LootEventHandler, ADropTableEventSpreadsItsStacksOverTheDelay )
    {
        LootWorld world;
        const std::vector< AbsoluteChanceDropEntry > entries = { makeAbsolute( PetId, 100.0f, 4u, 4u ) };
        const LootDropTable table = makeTable( entries );
        world.addTable( OreTableCrc, &table );
        // 4 entity units over a delay of 2 are spaced 2 / 4 apart, giving 0.5, 1, 1.5 and 2; the
        // first drop waits one step instead of none.
        world.post( world.tableEvent( OreTableCrc, 2.0f ) );
        ASSERT_EQ( world.dropCount, 4u );
        const float expected[] = { 0.5f, 1.0f, 1.5f, 2.0f };
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_FLOAT_EQ( world.drops[ index ].delay, expected[ index ] );
            EXPECT_TRUE( isSameItemStack( world.drops[ index ].request.itemStack, makeItemStack( PetIndex, 0xFFFFu ) ) );
            // Table drops carry no dropping entity.
            EXPECT_EQ( world.drops[ index ].request.droppingEntityId, InvalidEntityId );
            EXPECT_EQ( world.drops[ index ].request.dropStyle, uint32_t( LootDropStyle_Default ) );
        }
        // An unknown or zero CRC drops nothing, silently.
        world.dropCount = 0u;
        TraceRecorder traces;
        world.post( world.tableEvent( 0x0badu ) );
        world.post( world.tableEvent( 0u ) );
        EXPECT_EQ( world.dropCount, 0u );
        EXPECT_TRUE( traces.withPrefix( "[LootEventHandler]" ).empty() );
    }

    TEST( LootEventHandler, AReplaceModificationSuppressesTheEventsTableAndAnExtendOneAddsToIt )
    {
        const std::vector< AbsoluteChanceDropEntry > ore = { makeAbsolute( OreId, 100.0f, 1u, 1u ) };
        const std::vector< AbsoluteChanceDropEntry > gem = { makeAbsolute( GemId, 100.0f, 1u, 1u ) };
        const LootDropTable oreTable = makeTable( ore );
        const LootDropTable gemTable = makeTable( gem );
        struct Case
        {
            const char* name;
            LootModificationType type;
            bool byEntity;
            bool replaceable;
            std::vector< uint16_t > items;
        };
        // Extend queues the modification's Gem before the event's own Ore. An event that is not
        // replaceable ignores even a matching entity modification.
        const Case cases[] = {
            { "replace by table", LootModificationType_Replace, false, true, { GemIndex } },
            { "extend by table", LootModificationType_Extend, false, true, { GemIndex, OreIndex } },
            { "replace by entity", LootModificationType_Replace, true, true, { GemIndex } },
            { "not replaceable", LootModificationType_Replace, true, false, { OreIndex } },
        };
        for( const Case& c : cases )
        {
            LootWorld world;
            const LootDropTableGenericResource* pOre = world.addTable( OreTableCrc, &oreTable );
            const LootDropTableGenericResource* pGem = world.addTable( GemTableCrc, &gemTable );
            LootDropTableLootModification byTable{};
            byTable.modificationType = c.type;
            byTable.modificationDropTable = { pGem };
            // The table modification matches by the event's source table, which is Ore.
            byTable.sourceDropTable = { pOre };
            EntityLootModification byEntity{};
            byEntity.modificationType = c.type;
            byEntity.modificationDropTable = { pGem };
            byEntity.sourceEntityTemplateCRC = 0x5e5e0001u;
            if( c.byEntity )
            {
                // Each case registers exactly one of the two modifications.
                world.modifications.entityModifications[ world.modifications.entityModificationCount++ ] = &byEntity;
            }
            else
            {
                world.modifications.dropTableModifications[ world.modifications.dropTableModificationCount++ ] =
                    &byTable;
            }
            LootDropTableEventData event = world.tableEvent( OreTableCrc );
            event.isDropTableReplaceableAndExtendable = c.replaceable;
            world.post( event );
            EXPECT_EQ( world.droppedItems(), c.items ) << c.name;
        }
    }

    TEST( LootEventHandler, AFirstTableModificationWithoutATableEndsTheSearch )
    {
        const std::vector< AbsoluteChanceDropEntry > ore = { makeAbsolute( OreId, 100.0f, 1u, 1u ) };
        const std::vector< AbsoluteChanceDropEntry > gem = { makeAbsolute( GemId, 100.0f, 1u, 1u ) };
        const LootDropTable oreTable = makeTable( ore );
        const LootDropTable gemTable = makeTable( gem );
        LootWorld world;
        const LootDropTableGenericResource* pOre = world.addTable( OreTableCrc, &oreTable );
        const LootDropTableGenericResource* pGem = world.addTable( GemTableCrc, &gemTable );
        // This modification names the Ore source but no modification table; the later one also
        // names Gem.
        LootDropTableLootModification unresolved{};
        unresolved.modificationType = LootModificationType_Replace;
        unresolved.sourceDropTable = { pOre };
        LootDropTableLootModification later = unresolved;
        later.modificationDropTable = { pGem };
        world.modifications.dropTableModifications[ 0 ] = &unresolved;
        world.modifications.dropTableModifications[ 1 ] = &later;
        world.modifications.dropTableModificationCount = 2u;
        world.post( world.tableEvent( OreTableCrc ) );
        // The first match ends the search, and with no table to swap in, the event's own Ore table
        // drops.
        EXPECT_EQ( world.droppedItems(), std::vector< uint16_t >{ OreIndex } );
    }

    TEST( LootEventHandler, AStacksEventDropsItsFilledSlotsAndTracesEachEmptyOne )
    {
        LootWorld world;
        LootDropItemStacksEventData event{};
        event.dropStyle = LootDropStyle_Default;
        event.lootSourceOrientation = IdentityQuaternion;
        for( ItemStack& stack : event.itemStacks )
        {
            stack = makeEmptyItemStack();
        }
        event.itemStacks[ 3 ] = makeItemStack( OreIndex, 5u );
        event.itemStacks[ 10 ] = makeItemStack( PetIndex, 0x0042u );
        // A count of 0 makes this slot empty despite its item.
        event.itemStacks[ 11 ] = makeItemStack( GemIndex, 0u );
        TraceRecorder traces;
        world.post( event );
        EXPECT_EQ( world.droppedItems(), ( std::vector< uint16_t >{ OreIndex, PetIndex } ) );
        // Every empty slot, slot 11 included, is traced, so the traces number all slots minus the
        // two filled ones.
        EXPECT_EQ( traces.withPrefix( "[looteventhandler] Droping stack" ).size(), LootDropItemStackCapacity - 2u );
        EXPECT_TRUE( traces.contains( TraceLevel_Info, "[looteventhandler] Droping stack 11 failed because it was empty\n" ) );
        // A stacks event carries no delay, so both drops are immediate.
        EXPECT_EQ( world.drops[ 0 ].delay, 0.0f );
        EXPECT_EQ( world.drops[ 1 ].delay, 0.0f );
    }

    TEST( LootEventHandler, APlayersDropKeepsItsFacingAndDrawsNothing )
    {
        LootWorld world;
        LootDropItemStackEventData event{};
        event.dropStyle = LootDropStyle_Player;
        event.lootSourceOrientation = Quaternion{ 0.0f, 0.38268343f, 0.0f, 0.92387953f };
        event.itemStack = makeItemStack( OreIndex, 3u );
        event.droppingEntityId = 2u;
        // A copy of the generator taken before the post; equal next words afterwards show the
        // handler drew nothing.
        MersenneTwister twin = world.random;
        world.post( event );
        ASSERT_EQ( world.dropCount, 1u );
        const LootDropItemStackEventData& request = world.drops[ 0 ].request;
        EXPECT_EQ( request.lootSourceOrientation.y, event.lootSourceOrientation.y );
        EXPECT_EQ( request.lootSourceOrientation.w, event.lootSourceOrientation.w );
        EXPECT_EQ( request.droppingEntityId, 2u );
        EXPECT_EQ( world.random.nextUint32(), twin.nextUint32() );
    }

    // A player's drop is given the spot one unit ahead of the player, raised by one. Facing a wall, that spot lies
    // inside a blocking voxel, from where no player could ever pick it up: it goes back over the player.
    TEST( LootEventHandler, APlayersDropIntoAWallLandsOverThePlayerInstead )
    {
        const Vector3 player{ 10.5f, 4.0f, 20.5f, 0.0f };
        const Quaternion facing{ 0.0f, 0.38268343f, 0.0f, 0.92387953f };  // 45 degrees about y
        const Vector3 ahead = rotateVector( facing, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f } );
        // The spot is one unit ahead along the 45 degree facing and one unit up, about (11.207, 5,
        // 21.207).
        const Vector3 spot{ player.x + ahead.x, player.y + 1.0f, player.z + ahead.z, 0.0f };
        const struct
        {
            const char* pWhat;
            float groundTop;  // the top of the highest blocking voxel at or below the spot
            bool backOverPlayer;
        } cases[] = {
            { "ground below the spot", 4.0f, false },
            { "the spot on a voxel's top", 5.0f, false },
            { "the spot inside a wall", 6.0f, true },
        };
        for( const auto& c : cases )
        {
            LootWorld world;
            world.ground.groundHeight = c.groundTop;
            LootDropItemStackEventData event{};
            event.dropStyle = LootDropStyle_Player;
            event.position = spot;
            event.lootSourceOrientation = facing;
            event.itemStack = makeItemStack( OreIndex, 3u );
            event.droppingEntityId = 2u;
            world.post( event );
            ASSERT_EQ( world.dropCount, 1u ) << c.pWhat;
            const Vector3& landed = world.drops[ 0 ].request.position;
            const Vector3 expected = c.backOverPlayer ? Vector3{ player.x, player.y + 1.0f, player.z, 0.0f } : spot;
            EXPECT_NEAR( landed.x, expected.x, 1e-5f ) << c.pWhat;
            EXPECT_NEAR( landed.y, expected.y, 1e-5f ) << c.pWhat;
            EXPECT_NEAR( landed.z, expected.z, 1e-5f ) << c.pWhat;
        }
        // Without voxels to ask, the spot is taken as given.
        const Vector3 given = findPlayerDropSpot( nullptr, spot, facing );
        EXPECT_EQ( given.x, spot.x );
        EXPECT_EQ( given.z, spot.z );
    }

    TEST( LootEventHandler, AStackFacesWithinItsDiversionAndTurnsAroundWhereNoGroundIsAhead )
    {
        for( const bool hasGround : { true, false } )
        {
            LootWorld world;
            world.ground.hasGround = hasGround;
            LootDropItemStackEventData event{};
            event.dropStyle = LootDropStyle_Default;
            event.lootSourceOrientation = IdentityQuaternion;
            event.itemStack = makeItemStack( OreIndex, 3u );
            MersenneTwister twin = world.random;
            // The twin's first draw is the yaw spread the handler draws for a default drop.
            const float spread = twin.nextFloatInRange( -180.0f, 180.0f );
            world.post( event );
            ASSERT_EQ( world.dropCount, 1u );
            // Worked example: with no ground ahead the facing turns by 180, so a spread of 100
            // becomes 280, which wraps to -80.
            float expected = hasGround ? spread : spread + 180.0f;
            expected = expected > 180.0f ? expected - 360.0f : expected;
            const float yaw = yawOf( world.drops[ 0 ].request.lootSourceOrientation );
            // remainder compares the yaws modulo 360, so -180 and 180 count as equal.
            EXPECT_NEAR( std::remainder( yaw - expected, 360.0f ), 0.0f, 0.01f ) << hasGround;
            // One probe is made for the single stack.
            EXPECT_EQ( world.ground.probes, 1u );
        }
    }

    TEST( LootEventHandler, AFullQueueDiscardsTheRestAndEmptyStacksLeaveNoRecord )
    {
        LootWorld world;
        // One free slot is left, while the event offers a stack in every slot.
        world.dropCount = LootEventHandler::QueueCapacity - 1u;
        LootDropItemStacksEventData event{};
        event.lootSourceOrientation = IdentityQuaternion;
        for( uint32_t slot = 0u; slot < LootDropItemStackCapacity; ++slot )
        {
            event.itemStacks[ slot ] = makeItemStack( OreIndex, 1u );
        }
        world.post( event );
        EXPECT_EQ( world.dropCount, LootEventHandler::QueueCapacity );

        LootWorld empty;
        LootStackRingOf< 1u > ring;
        // A count-0 stack is traced and not queued.
        ring.push( makeItemStack( OreIndex, 0u ) );
        TraceRecorder traces;
        empty.handler.dropItemStack( &ring, LootDropStyle_Default, Vector3{}, IdentityQuaternion, InvalidEntityId,
                                     0.0f, 0.0f, 180.0f );
        EXPECT_EQ( empty.dropCount, 0u );
        EXPECT_TRUE( traces.contains( TraceLevel_Info, "[LootEventHandler] Empty item Stack.\n" ) );
    }
    TEST( LootDropSpot, TheSpotIsOneUnitAheadHorizontallyWithGroundBelowAndNoWallAbove )
    {
        // Records where it was asked and answers the ground of the case.
        class RecordingGround final : public LootGroundProbe
        {
          public:
            // Records the point and length it was asked with, always writes the case's ground, and
            // answers the case's hit.
            bool probeDown( const Vector3& point, float length, float* pHitHeight ) override
            {
                asked = point;
                askedLength = length;
                *pHitHeight = ground;
                return hit;
            }
            Vector3 asked{};
            float askedLength = 0.0f;
            float ground = 0.0f;
            bool hit = true;
        };
        const Vector3 source{ 10.0f, 5.0f, 10.0f, 0.0f };
        const struct
        {
            bool hit;
            float ground;
            bool accepted;
        } cases[] = { { true, 4.0f, true }, { true, 7.0f, true }, { true, 7.01f, false }, { false, 0.0f, false } };
        for( const auto& c : cases )
        {
            RecordingGround ground;
            ground.hit = c.hit;
            ground.ground = c.ground;
            // Pitched down by 60 degrees: the spot is still one whole unit ahead.
            const Quaternion pitched{ std::sin( 0.5235988f ), 0.0f, 0.0f, std::cos( 0.5235988f ) };
            EXPECT_EQ( testDropSpotAhead( &ground, source, pitched ), c.accepted ) << c.ground;
            const float dx = ground.asked.x - source.x;
            const float dz = ground.asked.z - source.z;
            EXPECT_NEAR( std::sqrt( dx * dx + dz * dz ), 1.0f, 1e-5f );
            EXPECT_EQ( ground.asked.y, source.y );
            // The probe is cast from the source's height with a length of 8.
            EXPECT_EQ( ground.askedLength, 8.0f );
        }
        // Facing straight down: no offset.
        RecordingGround down;
        // Half of 90 degrees about x, so the facing points straight down.
        testDropSpotAhead( &down, source, Quaternion{ std::sin( 0.7853982f ), 0.0f, 0.0f, std::cos( 0.7853982f ) } );
        EXPECT_NEAR( down.asked.x, source.x, 1e-5f );
        EXPECT_NEAR( down.asked.z, source.z, 1e-5f );
        // Without a probe, the spot is accepted.
        EXPECT_TRUE( testDropSpotAhead( nullptr, source, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } ) );
    }
}  // namespace quor::test
