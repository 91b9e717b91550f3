// The island state message against an independent bit writer (tests/data/world_state_bits.py, written from the
// message's field table), and the rules of what goes into it.
#include "vx_world_sync/sources/global/world_state.h"

#include "vx_world_sync_testsupport/sources/global/world_state_test_support.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_bytes.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "base/sources/global/xx_hash.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/voxel_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Baseline hit shared by several tests: source 4, target 5, no spawner (0xFFFF), z-order
        // 42 and a neutral backstab of 1.0; the conversion test expects 42 and no spawner flag in
        // each case built from it.
        HitEffectEventData makeHit()
        {
            HitEffectEventData hit{};
            hit.sourceId = 4u;
            hit.targetId = 5u;
            hit.impactOriginalSpawnerEntityId = 0xFFFFu;
            hit.zOrder = 42u;
            hit.backstabModifier = 1.0f;
            return hit;
        }
    }  // namespace

    TEST( WorldState, MessageBitsMatchTheIndependentWriter )
    {
        // Runs the Python reference writer and reads three whitespace-separated tokens from its
        // output: the bit count, the hex of the written bytes and the island hash in hex.
        const std::string reference =
            test::runProgram( { test::getPythonProgram(), test::getTestDataPath( "world_state_bits.py" ) } );
        std::istringstream lines( reference );
        uint64_t expectedBits = 0u;
        std::string expectedHex;
        std::string expectedHash;
        lines >> expectedBits >> expectedHex >> expectedHash;
        // A zero bit count means the program printed nothing usable; its whole output is shown to
        // help diagnose.
        ASSERT_NE( 0u, expectedBits ) << reference;

        auto pMessage = std::make_unique< WorldStateMessage >();
        // Zeroed byte for byte so every field the test does not set holds zero.
        memset( static_cast< void* >( pMessage.get() ), 0, sizeof( WorldStateMessage ) );
        pMessage->instanceNr = 7u;
        pMessage->hasServerToClient = 1u;
        // The fields below turn on the optional parts (boss, island description, discovery state,
        // switch) and fill one element of each event list, so the bit comparison reaches them.
        ServerToClient& s = pMessage->serverToClient;
        s.serverTimeIndex = 123456u;
        s.controlledEntityId = 2u;
        s.dayTimeTarget = 0.25f;
        s.dayTimeOrigin = 0.5f;
        s.dayTimeInterpolation = 0.125f;
        s.dayTimeTargetSpeed = 1.5f;
        s.selectedPlanetIslandStateData.hash = 0xDEADBEEFu;
        s.selectedPlanetIslandStateData.dataOffset = 64u;
        s.selectedPlanetIslandStateData.dataCount = 3u;
        s.selectedPlanetIslandStateData.data[ 0 ] = 1u;
        s.selectedPlanetIslandStateData.data[ 1 ] = 2u;
        s.selectedPlanetIslandStateData.data[ 2 ] = 3u;
        s.selectedPlanetIslandStateData.homePlanetId = 1u;
        s.selectedPlanetIslandStateData.homeClusterId = 2u;
        s.selectedPlanetIslandStateData.homeIslandId = 3u;
        s.hasBossEntityId = 1u;
        s.bossEntityId = 0x0105u;
        s.useEventWeather = true;
        s.hasCurrentIslandData = 1u;
        s.currentIslandData = test::makeTestIsland();
        s.hasSelectedIslandDiscoveryState = 1u;
        IslandDiscoveryStateProtocolData& d = s.selectedIslandDiscoveryState;
        d.planetId = 1u;
        d.clusterId = 2u;
        d.islandId = 3u;
        d.enemyDiscoveryStateCount = 1u;
        d.enemyDiscoveryStates[ 0 ] = { 11u, 12u };
        d.entityDiscoveryStateCount = 2u;
        d.entityDiscoveryStates[ 0 ].loca_tag_id = 21u;
        d.entityDiscoveryStates[ 1 ].loca_tag_id = 22u;
        d.discoveredNPCMapInfoCount = 1u;
        d.discoveredNPCMapInfo[ 0 ] = { 31u, true, false };
        d.undiscoveredNPCCount = 2u;
        s.hasIslandSwitchData = 1u;
        s.islandSwitchData = { 999u, IslandReference{ 0u, 1u, 4u, 5u }, TravelEffects_WorkshopMode, TravelSfx_Default };
        s.interactionCount = 1u;
        s.interactions[ 0 ] = { 1u, 2u, 3u, 4u, true, false, true, 5000u };
        HitEffectEventData hit = makeHit();
        hit.impactOriginalSpawnerEntityId = 9u;
        hit.contactPosition = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
        hit.sourceItemId = 0x100u;
        hit.damage = 12.5f;
        hit.hitEffectEventFlags = 3u;
        hit.hitStrength = 7.75f;
        hit.damageSchoolCRC = 0xABCDEF01u;
        hit.zOrderAdjacent = 43u;
        hit.damageEffectiveness = 0x301u;  // only the low byte travels
        hit.elementEffectiveness = 2u;
        hit.damagePercentage = 0.503f;
        hit.backstabModifier = 1.5f;
        s.hitEventCount = 1u;
        // Filled through convertHitEvent, with no queries, rather than written directly, so the
        // reference comparison also covers the conversion.
        convertHitEvent( &s.hitEvents[ 0 ], hit, nullptr );
        s.lockFocusTargetEventCount = 1u;
        s.lockFocusTargetEvents[ 0 ] = { 0u, 6u };
        // The two stacks of item 7 merge into one stack of 300, the rule the loot test checks.
        addPickedUpLoot( &s, ItemStack{ ItemIndex{ 7u }, 100u } );
        addPickedUpLoot( &s, ItemStack{ ItemIndex{ 7u }, 200u } );
        s.gameplayEventCount = 1u;
        s.gameplayEvents[ 0 ] = { 0x12345678u, 0xFFFFFFFFu, 0u, 0xFFFFu, 3u };
        s.showRewardEventCount = 1u;
        s.showRewardEvents[ 0 ] = { 1u, GameplayMessageType_EngageInactiveBossPortal, 77u };
        s.creditsChangedEventCount = 1u;
        s.creditsChangedEvents[ 0 ] = { 2u, 500u, true };

        // 4096 zeroed bytes; an overflow fails the assertion below instead of yielding a truncated
        // message.
        std::vector< uint8_t > buffer( 4096u, 0u );
        BitWriteStream writer;
        writer.open( buffer.data(), buffer.size() );
        protocol::writeMessageToBitStream( &writer, pMessage.get(), &WorldStateMessageDescription );
        ASSERT_FALSE( writer.hasOverflow() );
        EXPECT_EQ( expectedBits, writer.bitPosition );
        // The compared byte count rounds the bit position up, so 1001 bits compare 126 bytes; any
        // unused bits of the last byte are zero because the buffer started zeroed.
        EXPECT_EQ( expectedHex, test::toHex( buffer.data(), ( writer.bitPosition + 7u ) / 8u ) );

        char hash[ 16 ];
        // Formatted as eight lowercase hex digits to match the reference's third token.
        snprintf( hash, sizeof( hash ), "%08x", computeIslandDataHash( test::makeTestIsland() ) );
        EXPECT_EQ( expectedHash, hash );
    }

    TEST( WorldState, TheHashOfAReceivedDescriptionIsTheIslands )
    {
        // A client echoes the hash of the description as it decoded it; whatever the island keeps in the fields
        // that do not travel (an absent event, the fourth spawn float) must not make the two differ.
        struct Case
        {
            const char* pName;
            bool withEvent;
            bool eventFiller;
        };
        // Three island variants: with its event, with the flag cleared and a value-initialised
        // event, and with the flag cleared but the event set to getEmptyWorldEventStatusInfo().
        const Case cases[] = { { "event", true, false }, { "no event", false, false },
                               { "no event, the loading states' filler", false, true } };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            CurrentIslandData island = test::makeTestIsland();
            if( !entry.withEvent )
            {
                island.hasActiveEvent = 0u;
                island.activeEvent = entry.eventFiller ? getEmptyWorldEventStatusInfo() : WorldEventStatusInfo{};
            }
            std::vector< uint8_t > buffer( 256u, 0u );
            BitWriteStream writer;
            writer.open( buffer.data(), buffer.size() );
            protocol::writeMessageToBitStream( &writer, &island, &CurrentIslandDataDescription );
            ASSERT_FALSE( writer.hasOverflow() );
            CurrentIslandData received;
            // The receiving copy starts zeroed, so it can only hash the same as the sender if the
            // hash ignores everything that is not decoded.
            memset( static_cast< void* >( &received ), 0, sizeof( received ) );
            BitReadStream reader;
            reader.open( buffer.data(), buffer.size() );
            ASSERT_TRUE( protocol::readMessageFromBitStream( &received, &reader, &CurrentIslandDataDescription ) );
            // Equal hashes show the hash reads only what the description sends.
            EXPECT_EQ( computeIslandDataHash( island ), computeIslandDataHash( received ) );
        }
    }

    TEST( WorldState, IslandHashDependsOnTheFieldsOnly )
    {
        CurrentIslandData first = test::makeTestIsland();
        CurrentIslandData second = test::makeTestIsland();
        second.playerSpawnPosition.unused = -7.0f;  // not a field
        EXPECT_EQ( computeIslandDataHash( first ), computeIslandDataHash( second ) );
        // level is a sent field, so changing it must change the hash.
        second.level = 6u;
        EXPECT_NE( computeIslandDataHash( first ), computeIslandDataHash( second ) );
        const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( &first );
        // Each listed byte offset of an island built by makeTestIsland must read zero; a failure
        // prints the offset.
        for( uint64_t offset : { 10u, 11u, 35u, 37u, 38u, 39u, 61u, 62u, 63u } )
        {
            EXPECT_EQ( 0u, pBytes[ offset ] ) << offset;
        }
    }

    TEST( WorldState, IslandDescriptionIsSentUntilTheClientReportsItsHash )
    {
        test::WorldStateFixture f;
        EXPECT_EQ( 1u, f.build().hasCurrentIslandData );
        EXPECT_EQ( 1u, f.build().hasCurrentIslandData );  // a client that never reports it gets it every time
        // Once the record holds the hash of the current description, the description is left out.
        f.record.islandDataHash = computeIslandDataHash( f.islandData );
        EXPECT_EQ( 0u, f.build().hasCurrentIslandData );
        f.islandData.level = 9u;  // the island changed
        // Changing a hashed field makes the stored hash stale, so the description is sent again,
        // carrying the new level.
        EXPECT_EQ( 1u, f.build().hasCurrentIslandData );
        EXPECT_EQ( 9u, f.pMessage->currentIslandData.level );
    }

    TEST( WorldState, PlanetStreamGoesOutInPiecesOfSixtyFourUntilTheClientHasIt )
    {
        test::WorldStateFixture f;
        std::vector< uint8_t > document( 150u );
        for( uint32_t index = 0u; index < document.size(); ++index )
        {
            // The byte pattern index * 7 + 1, truncated to a byte, lets each piece be checked
            // against its offset; byte 64, for example, is 449 truncated to 193.
            document[ index ] = uint8_t( index * 7u + 1u );
        }
        ASSERT_TRUE( f.record.planetStream.setDocument( document.data(), 150u, 0x55u ) );
        const struct
        {
            uint32_t offset;
            uint32_t count;
        } expected[] = { { 0u, 64u }, { 64u, 64u }, { 128u, 22u }, { 0u, 64u } };
        for( const auto& piece : expected )
        {
            const IslandStateProtocolData& data = f.build().selectedPlanetIslandStateData;
            EXPECT_EQ( piece.offset, data.dataOffset );
            ASSERT_EQ( piece.count, data.dataCount );
            EXPECT_EQ( 0, memcmp( document.data() + piece.offset, data.data, piece.count ) );
            // Every piece carries the hash stored with the document.
            EXPECT_EQ( f.record.planetStream.planetDataHash, data.hash );
        }
        // The client reports the hash: no bytes, and the next difference starts from the beginning.
        f.record.planetHeaderCRC = f.record.planetStream.planetDataHash;
        EXPECT_EQ( 0u, f.build().selectedPlanetIslandStateData.dataCount );
        EXPECT_EQ( 0u, f.record.planetStreamOffset );
        // A different reported hash (1) restarts sending from offset 0.
        f.record.planetHeaderCRC = 1u;
        EXPECT_EQ( 0u, f.build().selectedPlanetIslandStateData.dataOffset );
    }

    TEST( WorldState, APlanetDocumentBeyondTheSixteenBitOffsetIsNotSent )
    {
        test::WorldStateFixture f;
        test::TraceRecorder traces;
        std::vector< uint8_t > document( 65536u, 1u );
        // 65536 bytes is refused, leaving the stored length at 0 and nothing to send, while 65535,
        // the largest 16-bit value, is accepted below.
        EXPECT_FALSE( f.record.planetStream.setDocument( document.data(), 65536u, 1u ) );
        EXPECT_EQ( 0u, f.record.planetStream.length );
        EXPECT_EQ( 0u, f.build().selectedPlanetIslandStateData.dataCount );
        // Exactly one trace recorded during the test starts with this prefix.
        EXPECT_EQ( 1u, traces.withPrefix( "[IslandServer] The planet state document of 65536 bytes" ).size() );
        EXPECT_TRUE( f.record.planetStream.setDocument( document.data(), 65535u, 2u ) );
        EXPECT_EQ( 65535u, f.record.planetStream.length );
    }

    TEST( WorldState, HitEventFieldsAreConverted )
    {
        test::FakeWorldStateQueries queries;
        // Marks the baseline target 5 as mined for the z-order checks below.
        queries.mining.insert( 5u );
        // Worked cases: strength 7.9 gives 7, 255 stays 255, 300.5 gives 44 (300 - 256) and -1
        // gives 255; percentage 0.5 gives 127, 1.0 and 2.0 give 255, -0.001 gives 0 and -0.5 gives
        // 255; backstab 0.5 is protected, 1.02 backstabbed, and 0.99, 1.0 and 1.01 neutral.
        const struct
        {
            float strength;
            float percentage;
            float backstab;
            float expectedStrength;
            uint8_t expectedPercentage;
            BackstabModifier expectedBackstab;
        } cases[] = {
            { 7.9f, 0.5f, 0.5f, 7.0f, 127u, BackstabModifier_Protected },
            { 300.5f, 2.0f, 1.0f, 44.0f, 255u, BackstabModifier_Neutral },
            { -1.0f, -0.5f, 1.02f, 255.0f, 255u, BackstabModifier_Backstabbed },
            { 0.0f, -0.001f, 0.99f, 0.0f, 0u, BackstabModifier_Neutral },
            { 255.0f, 1.0f, 1.01f, 255.0f, 255u, BackstabModifier_Neutral },
        };
        for( const auto& c : cases )
        {
            HitEffectEventData hit = makeHit();
            hit.hitStrength = c.strength;
            hit.damagePercentage = c.percentage;
            hit.backstabModifier = c.backstab;
            HitEventProtocolData converted{};
            convertHitEvent( &converted, hit, &queries );
            float strength = 0.0f;
            // The converted strength field holds the bits of a float, so it is copied into a float
            // rather than cast.
            memcpy( &strength, &converted.hitStrength, sizeof( strength ) );
            EXPECT_EQ( c.expectedStrength, strength ) << c.strength;
            EXPECT_EQ( c.expectedPercentage, converted.damagePercentage ) << c.percentage;
            EXPECT_EQ( c.expectedBackstab, converted.backstabModifier ) << c.backstab;
            // The baseline spawner is 0xFFFF, so no spawner flag is set, and the given z-order of
            // 42 passes through unchanged.
            EXPECT_EQ( 0u, converted.hasImpactOriginalSpawnerEntityId );
            EXPECT_EQ( 42u, converted.zOrder );
        }

        // No voxel index given: a mined voxel's entity gives its voxel, any other target none.
        HitEffectEventData hit = makeHit();
        hit.zOrder = 0xFFFFFFFFu;
        HitEventProtocolData converted{};
        convertHitEvent( &converted, hit, &queries );
        // A mined target yields the Morton index of voxel (1, 2, 3) from the fake queries.
        EXPECT_EQ( encodeVoxelMortonIndexInteger( 1u, 2u, 3u ), converted.zOrder );
        hit.targetId = 6u;
        convertHitEvent( &converted, hit, &queries );
        // Target 6 is not mined, so the none value stays.
        EXPECT_EQ( 0xFFFFFFFFu, converted.zOrder );
        queries.mining.insert( 6u );
        queries.position = Vector3{ 1024.0f, 0.0f, 0.0f, 0.0f };  // outside the voxel space
        convertHitEvent( &converted, hit, &queries );
        // Even a mined target gives none when its position lies outside the voxel space.
        EXPECT_EQ( 0xFFFFFFFFu, converted.zOrder );
    }

    TEST( WorldState, ListsAreCutAtTheirCaps )
    {
        test::WorldStateFixture f;
        std::vector< HitEffectEventData > hits( 40u, makeHit() );
        for( uint32_t index = 0u; index < hits.size(); ++index )
        {
            // Distinct source ids 100 to 139 let the cut be seen to keep the first hits in order.
            hits[ index ].sourceId = EntityId( 100u + index );
        }
        std::vector< ShowGameplayMessageEventData > rewards( 6u );
        std::vector< CreditsChangedEventData > credits( 20u );
        std::vector< LockFocusTargetEventData > focus( 9u );
        f.island.events.pHitEffects = hits.data();
        f.island.events.hitEffectCount = 40u;
        f.island.events.pRewardMessages = rewards.data();
        f.island.events.rewardMessageCount = 6u;
        f.island.events.pCreditChanges = credits.data();
        f.island.events.creditChangeCount = 20u;
        f.island.events.pLockFocusTargets = focus.data();
        f.island.events.lockFocusTargetCount = 9u;
        const ServerToClient& message = f.build();
        // Caps: 32 hits (ids 100 to 131 kept, the last eight dropped), 4 rewards of 6, 16 credit
        // changes of 20 and 8 focus events of 9.
        ASSERT_EQ( 32u, message.hitEventCount );
        EXPECT_EQ( 100u, message.hitEvents[ 0 ].sourceId );
        EXPECT_EQ( 131u, message.hitEvents[ 31 ].sourceId );
        EXPECT_EQ( 4u, message.showRewardEventCount );
        EXPECT_EQ( 16u, message.creditsChangedEventCount );
        EXPECT_EQ( 8u, message.lockFocusTargetEventCount );
    }

    TEST( WorldState, GameplayEventsAreFilteredByType )
    {
        const uint32_t known[] = { 0x30dcc52fu, 0x6f06cd19u };  // sorted
        const struct
        {
            uint32_t type;
            bool withTable;
            bool sent;
        } cases[] = {
            { 0xd01ac9dfu, true, false }, { 0x5aa60106u, true, false },  { 0x087d8a00u, true, false },
            { 0x6f06cd19u, true, true },  { 0x6f06cd19u, false, false }, { 0xd8a0e2b2u, true, false },
            { 0x12345678u, false, true },
        };
        for( const auto& c : cases )
        {
            // With the two-entry table, only 0x6f06cd19 of the tested types is sent; without a
            // table 0x12345678 is sent but 0x6f06cd19 is not, so the table is not the only filter.
            EXPECT_EQ( c.sent, isGameplayEventSent( c.type, c.withTable ? known : nullptr, c.withTable ? 2u : 0u ) )
                << std::hex << c.type;
        }

        test::WorldStateFixture f;
        std::vector< GameplayEventData > events( 20u );
        for( uint32_t index = 0u; index < events.size(); ++index )
        {
            // Event 0 has a type the filter refuses; the others are 0x101 to 0x113.
            events[ index ].type = index == 0u ? 0xd01ac9dfu : 0x100u + index;
        }
        f.island.events.pGameplayEvents = events.data();
        f.island.events.gameplayEventCount = 20u;
        const ServerToClient& message = f.build();
        // 19 events pass the filter and the list is cut at 16 starting at 0x101, so the refused
        // event does not use up the cap.
        ASSERT_EQ( 16u, message.gameplayEventCount );
        EXPECT_EQ( 0x101u, message.gameplayEvents[ 0 ].type );
    }

    TEST( WorldState, LootOfTheControlledPlayerIsMerged )
    {
        // Merge cases: 100 + 200 becomes 300; 40000 and 30000 stay separate (their sum 70000
        // exceeds 65535) and a later 5 joins the first stack, giving 40005; two stacks of 0x8007
        // are kept apart, while two of 0xFFFF merge into 3.
        const struct
        {
            std::vector< ItemStack > stacks;
            std::vector< ItemStack > expected;
        } cases[] = {
            { { { { 7u }, 40000u }, { { 7u }, 30000u } }, { { { 7u }, 40000u }, { { 7u }, 30000u } } },
            { { { { 7u }, 100u }, { { 7u }, 200u } }, { { { 7u }, 300u } } },
            { { { { 7u }, 40000u }, { { 7u }, 30000u }, { { 7u }, 5u } }, { { { 7u }, 40005u }, { { 7u }, 30000u } } },
            { { { { 0x8007u }, 1u }, { { 0x8007u }, 2u } }, { { { 0x8007u }, 1u }, { { 0x8007u }, 2u } } },
            { { { { 0xFFFFu }, 1u }, { { 0xFFFFu }, 2u } }, { { { 0xFFFFu }, 3u } } },
        };
        for( const auto& c : cases )
        {
            auto pMessage = std::make_unique< ServerToClient >();
            // Only the count is reset; addPickedUpLoot appends after it or merges into an earlier
            // stack.
            pMessage->pickedUpLootCount = 0u;
            for( const ItemStack& stack : c.stacks )
            {
                addPickedUpLoot( pMessage.get(), stack );
            }
            ASSERT_EQ( c.expected.size(), pMessage->pickedUpLootCount );
            for( uint32_t index = 0u; index < c.expected.size(); ++index )
            {
                EXPECT_EQ( c.expected[ index ].itemIndex.value, pMessage->pickedUpLoot[ index ].itemIndex.value );
                EXPECT_EQ( c.expected[ index ].stackSizeOrPideId, pMessage->pickedUpLoot[ index ].stackSizeOrPideId );
            }
        }

        // Only the controlled entity's pick-ups, at most ten stacks.
        test::WorldStateFixture f;
        // Entity 2 exists, so build(0x202) can report it as the controlled entity.
        f.queries.existing.insert( 2u );
        std::vector< PickupLootEventData > events;
        for( uint16_t item = 1u; item <= 12u; ++item )
        {
            // Each of 12 items is picked up once by entity 2 and once by entity 1, interleaved.
            events.push_back( PickupLootEventData{ { 2u }, ItemStack{ ItemIndex{ item }, 1u } } );
            events.push_back( PickupLootEventData{ { 1u }, ItemStack{ ItemIndex{ item }, 1u } } );
        }
        f.island.events.pPickedUpLoot = events.data();
        f.island.events.pickedUpLootCount = uint32_t( events.size() );
        const ServerToClient& message = f.build( 0x202u );
        EXPECT_EQ( 2u, message.controlledEntityId );
        // Only entity 2's 12 stacks count and they are cut at 10; all are distinct items, so none
        // merge and the first keeps its size of 1.
        EXPECT_EQ( 10u, message.pickedUpLootCount );
        EXPECT_EQ( 1u, message.pickedUpLoot[ 0 ].stackSizeOrPideId );
    }

    TEST( WorldState, ControlledEntityBossAndSwitch )
    {
        test::WorldStateFixture f;
        EXPECT_EQ( 0xFFFFu, f.build( 0x102u ).controlledEntityId );  // the player's entity does not exist yet
        // Without a controlled entity, the queries see 0xFFFF as the interacting player.
        EXPECT_EQ( 0xFFFFu, f.queries.lastInteractionPlayer );
        f.queries.existing.insert( 2u );
        EXPECT_EQ( 2u, f.build( 0x102u ).controlledEntityId );
        EXPECT_EQ( 0xFFFFu, f.build( 0u ).controlledEntityId );  // no player in the slot
        // No boss entity has been set on the island yet.
        EXPECT_EQ( 0u, f.pMessage->hasBossEntityId );
        f.island.bossEntity = 17u;
        // The switch the server scheduled for the client, told as it stands; an effect id of none shows the
        // default.
        f.record.travel = IslandTravelSchedule{ 1u, IslandReference{ 1u, 0u, 3u, 7u }, 5u, 1u, IslandTravelNone };
        f.record.newGiftAvailable = 1u;
        const ServerToClient& message = f.build();
        EXPECT_EQ( 1u, message.hasBossEntityId );
        EXPECT_EQ( 17u, message.bossEntityId );
        EXPECT_EQ( 1u, message.hasIslandSwitchData );
        EXPECT_EQ( 5u, message.islandSwitchData.timeIndex );
        EXPECT_EQ( ( IslandReference{ 1u, 0u, 3u, 7u } ), message.islandSwitchData.targetIsland );
        EXPECT_EQ( TravelEffects_PortalHQ, message.islandSwitchData.travelVFXId );
        EXPECT_EQ( TravelSfx_Default, message.islandSwitchData.travelSFXId );
        EXPECT_TRUE( message.newGiftAvailable );
        EXPECT_EQ( 10u, message.serverTimeIndex );
    }

    TEST( WorldState, DiscoveryStateOfTheSelectedIsland )
    {
        test::WorldStateFixture f;
        auto pHeader = std::make_unique< IslandHeader >();
        // Zeroed, so only the entries set below count.
        memset( static_cast< void* >( pHeader.get() ), 0, sizeof( IslandHeader ) );
        pHeader->islandReference = IslandReference{ 0u, 1u, 2u, 3u };
        // Only enemy slot 1 and ore slot 3 are set; the counts of 1 below show empty slots are
        // skipped and set ones moved to the front, so enemy slot 1's element type 6 lands at index
        // 0.
        pHeader->enemyDiscoveryStates[ 1 ] = { 5u, 6u };
        pHeader->oreDiscoveryStates[ 3 ].loca_tag_id = 8u;
        pHeader->npcMapInfo[ 0 ] = { { 40u }, true, true, true, true };
        pHeader->npcMapInfo[ 1 ] = { { 41u }, true, true, false, true };  // not discovered: counted
        pHeader->npcMapInfo[ 2 ] = { { 42u }, true, true, true, false };  // not valid: skipped
        f.record.pSelectedIsland = pHeader.get();
        EXPECT_EQ( 0u, f.build().hasSelectedIslandDiscoveryState );  // no active selection
        f.record.selectionActive = 1u;
        const ServerToClient& message = f.build();
        ASSERT_EQ( 1u, message.hasSelectedIslandDiscoveryState );
        const IslandDiscoveryStateProtocolData& d = message.selectedIslandDiscoveryState;
        EXPECT_EQ( 3u, d.islandId );
        ASSERT_EQ( 1u, d.enemyDiscoveryStateCount );
        EXPECT_EQ( 6u, d.enemyDiscoveryStates[ 0 ].elementTypeCRC );
        // No entity discovery states were set, so the count is 0.
        EXPECT_EQ( 0u, d.entityDiscoveryStateCount );
        ASSERT_EQ( 1u, d.oreDiscoveryStateCount );
        ASSERT_EQ( 1u, d.discoveredNPCMapInfoCount );
        EXPECT_EQ( 40u, d.discoveredNPCMapInfo[ 0 ].nameLocaTag );
        // Of the three NPC entries, the valid discovered one is listed, the valid undiscovered one
        // is only counted and the invalid one is ignored.
        EXPECT_EQ( 1u, d.undiscoveredNPCCount );
        pHeader->islandReference.clusterId = 0xFFu;
        // With the header's cluster changed to 0xFF, no discovery state is sent even though the
        // selection is active.
        EXPECT_EQ( 0u, f.build().hasSelectedIslandDiscoveryState );
    }

    TEST( WorldState, ClientStatesAreDecodedOrRefused )
    {
        auto pSent = std::make_unique< WorldStateMessage >();
        memset( static_cast< void* >( pSent.get() ), 0, sizeof( WorldStateMessage ) );
        pSent->instanceNr = 4u;
        pSent->hasClientToServer = 1u;
        pSent->clientToServer.characterSaveGameCRC = 0x01020304u;
        pSent->clientToServer.islandDataHash = 0xA0B0C0D0u;
        pSent->clientToServer.isReadyToReceiveEntityReplication = true;
        pSent->clientToServer.hasDungeonEditingData = 1u;
        pSent->clientToServer.dungeonEditingData = { DungeonEditingCommand_PasteBoxMirrorZ, 7u, 8u };

        // Encodes the current pSent into a fresh 512-byte zeroed buffer and returns the number of
        // bits written.
        auto encode = [ & ]( std::vector< uint8_t >* pBytes )
        {
            pBytes->assign( 512u, 0u );
            BitWriteStream writer;
            writer.open( pBytes->data(), pBytes->size() );
            protocol::writeMessageToBitStream( &writer, pSent.get(), &WorldStateMessageDescription );
            return writer.bitPosition;
        };
        std::vector< uint8_t > bytes;
        uint64_t bits = encode( &bytes );
        auto pReceived = std::make_unique< WorldStateMessage >();
        ASSERT_TRUE( readClientWorldState( pReceived.get(), bytes.data(), bits ) );
        EXPECT_EQ( 4u, pReceived->instanceNr );
        EXPECT_EQ( 0xA0B0C0D0u, pReceived->clientToServer.islandDataHash );
        EXPECT_TRUE( pReceived->clientToServer.isReadyToReceiveEntityReplication );
        EXPECT_EQ( DungeonEditingCommand_PasteBoxMirrorZ, pReceived->clientToServer.dungeonEditingData.command );

        // Each truncation shorter than the full message must be refused, never read as a shorter
        // valid message.
        for( uint64_t cut = 0u; cut < bits; ++cut )
        {
            EXPECT_FALSE( readClientWorldState( pReceived.get(), bytes.data(), cut ) ) << cut;
        }
        // An input with every optional part: read back field for field; cut anywhere, refused.
        PlayerInput& input = pSent->clientToServer.input;
        pSent->clientToServer.hasInput = 1u;
        input.simulationTimeIndex = 1234u;
        input.lastSimulatedTimeIndex = 1233u;
        input.hasPlanetMapSelection = 1u;
        input.planetMapSelection.planetId = 1u;
        input.moveVector = { 0.5f, -1.0f };
        input.cameraOrientation = { 0.0f, 0.0f, 0.0f, 1.0f };
        input.buttonsPressed = 0x21u;
        input.propPlacementDirection = Direction_Left;
        input.hasFocusData = 1u;
        input.focusData = { 9u, TargetLockMode_Hard, 77u };
        input.hasVersionnedActions = 1u;
        input.versionnedActions.inventoryTransferAction = { { 3u, 4u, 3u, 5u, true, 6u }, 65535u };
        input.versionnedActions.emoteAction = { { 7u }, 2u };
        input.versionnedActions.creativeMapAction.data.actionType = CreativeMapActionType_SetIslandName;
        input.versionnedActions.creativeMapAction.data.hasIslandName = 1u;
        // Copies the terminating zero as well, so the name compares as a C string.
        memcpy( input.versionnedActions.creativeMapAction.data.islandName, "Home", 5u );
        input.versionnedActions.creativeMapAction.version = 12u;
        input.intersectionInfo.contactPosition = { 1.0f, 2.0f, 3.0f, 0.0f };
        input.intersectionInfo.targetEntity = 11u;
        input.directUseItemIndex.value = 0x8005u;
        input.enableRestrictedFlyMode = true;
        bits = encode( &bytes );
        ASSERT_TRUE( readClientWorldState( pReceived.get(), bytes.data(), bits ) );
        const PlayerInput& got = pReceived->clientToServer.input;
        ASSERT_EQ( pReceived->clientToServer.hasInput, 1u );
        EXPECT_EQ( got.simulationTimeIndex, 1234u );
        EXPECT_EQ( got.moveVector.y, -1.0f );
        EXPECT_EQ( got.buttonsPressed, 0x21u );
        EXPECT_EQ( got.propPlacementDirection, Direction_Left );
        EXPECT_EQ( got.focusData.focusTargetLockMode, TargetLockMode_Hard );
        EXPECT_EQ( got.focusData.focusTargetTimeIndex, 77u );
        ASSERT_EQ( got.hasVersionnedActions, 1u );
        EXPECT_EQ( got.versionnedActions.inventoryTransferAction.data.targetSlotIndex, 5u );
        EXPECT_TRUE( got.versionnedActions.inventoryTransferAction.data.switchSlots );
        EXPECT_EQ( got.versionnedActions.inventoryTransferAction.version, 65535u );
        EXPECT_EQ( got.versionnedActions.emoteAction.data.emoteType, 7u );
        EXPECT_STREQ( got.versionnedActions.creativeMapAction.data.islandName, "Home" );
        EXPECT_EQ( got.versionnedActions.creativeMapAction.version, 12u );
        EXPECT_EQ( got.intersectionInfo.contactPosition.z, 3.0f );
        EXPECT_EQ( got.intersectionInfo.targetEntity, 11u );
        EXPECT_EQ( got.directUseItemIndex.value, 0x8005u );
        EXPECT_TRUE( got.enableRestrictedFlyMode );
        // Every seventh cut point of the longer message is tried; each must be refused.
        for( uint64_t cut = 0u; cut < bits; cut += 7u )
        {
            EXPECT_FALSE( readClientWorldState( pReceived.get(), bytes.data(), cut ) ) << cut;
        }
        // Enum values the bit counts allow but no client sends.
        struct Refused
        {
            const char* pWhat;
            void ( *set )( PlayerInput* );
        };
        const Refused refused[] = {
            { "lock mode", []( PlayerInput* p ) { p->focusData.focusTargetLockMode = TargetLockMode( 3u ); } },
            { "crafting",
              []( PlayerInput* p ) { p->versionnedActions.craftingAction.data.actionType = CraftingActionType( 3u ); } },
            { "creative", []( PlayerInput* p )
              { p->versionnedActions.creativeMapAction.data.actionType = CreativeMapActionType( 3u ); } },
        };
        for( const Refused& test : refused )
        {
            // Each case changes one value, encodes, expects refusal and then restores the input,
            // so the next case starts from the valid one.
            const PlayerInput kept = input;
            test.set( &input );
            bits = encode( &bytes );
            EXPECT_FALSE( readClientWorldState( pReceived.get(), bytes.data(), bits ) ) << test.pWhat;
            input = kept;
        }
        pSent->clientToServer.hasInput = 0u;
        // A client message carrying a server-to-client part is refused.
        pSent->hasServerToClient = 1u;
        bits = encode( &bytes );
        EXPECT_FALSE( readClientWorldState( pReceived.get(), bytes.data(), bits ) );
        pSent->hasServerToClient = 0u;
        // A message with neither part is refused as well.
        pSent->hasClientToServer = 0u;
        bits = encode( &bytes );
        EXPECT_FALSE( readClientWorldState( pReceived.get(), bytes.data(), bits ) );
    }

    TEST( WorldState, TheConfirmedTickIsTheAcceptedInputsTickNeverAheadOfTheIsland )
    {
        // The confirmed tick is the simulated tick capped at the island tick: 50 at 60 gives 50,
        // 90 at 60 gives 60, 75 at 80 gives 75.
        const struct
        {
            uint32_t simulated;
            uint32_t islandTick;
            uint32_t confirmed;
        } cases[] = { { 50u, 60u, 50u }, { 90u, 60u, 60u }, { 75u, 80u, 75u } };
        IslandClientRecord record{};
        record.reset();
        EXPECT_EQ( record.confirmedTick, 0u );
        for( const auto& c : cases )
        {
            confirmClientTick( &record, c.simulated, c.islandTick );
            EXPECT_EQ( record.confirmedTick, c.confirmed ) << c.simulated;
        }
        // The bookkeeping of a state confirms nothing by itself: the player's control decides whether its input is
        // in the window.
        ClientSlot client{};
        auto pState = std::make_unique< ClientToServer >();
        pState->hasInput = 1u;
        pState->input.simulationTimeIndex = 79u;
        applyClientStateRecord( &record, &client, *pState, 80u );
        // With a value-initialised client slot, the input for tick 79 is not confirmed and the
        // earlier 75 stays.
        EXPECT_EQ( record.confirmedTick, 75u );
    }
}  // namespace quor
