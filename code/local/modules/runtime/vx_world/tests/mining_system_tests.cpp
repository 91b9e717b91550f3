/*
 * Exercises ServerMiningSystem, a fixed table of MiningEntryCount entries keyed by voxel Morton
 * index. Each entry holds a spawned mining entity, an optional mined entity, a player link and an
 * impact value. MiningSystemTest binds the system to a chunk with a row of stone voxels, an event
 * system whose recording handler collects destroy events, and a spawner that hands out numbered
 * ids. Entries come from updateMiningEntry and end through handleMiningEvent, and finished results
 * queue until clearResults. The tests also cover eviction from a full table and efficiency lookup
 * from block, ore and prop tables. Destroy events become visible only after dispatchEvents runs.
 */
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/mining_system.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include "base/sources/global/crc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // Stone fills the test row. CopperOre only matters in the efficiency test, where it is
        // flagged as an ore block and mapped to ore type 3.
        constexpr uint8_t Stone = 1u;
        constexpr uint8_t CopperOre = 40u;
        // Passed as the player when an entry should stay unlinked; the tests use 0, 1 and 2 as
        // players.
        constexpr EntityId NotAPlayer = 20u;

        // Spawns nothing but numbers: ids from 100 on, the descriptions kept.
        class CountingSpawner final : public EntitySpawner
        {
          public:
            std::vector< EntitySpawnDescription > spawned;
            bool refuse = false;

            // These overrides return invalid or null and do nothing. Destruction is observed
            // through destroy events, not through destroyEntity.
            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
            {
                if( refuse )
                {
                    return InvalidEntityId;
                }
                spawned.push_back( description );
                // The id is 99 plus the count after the push, so the first spawn gets 100 and the
                // second 101. A refused spawn records nothing and uses up no id.
                return EntityId( 99u + spawned.size() );
            }
            void destroyEntity( EntityId, bool ) override {}
            const EntityRecord* getEntityRecord( const EntityRecord**, EntityId ) override { return nullptr; }
        };

        class MiningSystemTest : public ::testing::Test
        {
          protected:
            test::ChunkFixture world;
            test::EventSystemFixture events;
            // Records only events whose signature is DestroyEventData::SignatureCrc.
            test::RecordingHandler destroys{ { DestroyEventData::SignatureCrc } };
            CountingSpawner spawner;
            ServerMiningSystem mining;

            // registerIslandEventTypes must succeed before the handler is added. The row x = 0..39
            // at y = z = 1 is the only solid ground, so a voxel off it, such as (3, 5, 1), is air.
            void SetUp() override
            {
                ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
                events.system.addHandler( &destroys );
                for( uint32_t x = 0u; x < 40u; ++x )
                {
                    world.set( x, 1u, 1u, Stone );
                }
                MiningSystemServices services;
                services.pSpawner = &spawner;
                services.pEventSystem = &events.system;
                services.pVoxelWorld = &world.chunks;
                // The spawner, event system and voxel world are bound before any test calls
                // updateMiningEntry.
                mining.bind( services );
            }
            // destroys is declared after events, so it is destroyed first; removing it here keeps
            // the event system from holding a listener that no longer exists.
            void TearDown() override { events.system.removeListener( &destroys ); }

            // The Morton index of (x, 1, 1), which lies on the stone row for x below 40.
            static VoxelIndex voxel( uint32_t x ) { return encodeVoxelMortonIndexInteger( x, 1u, 1u ); }

            // Dispatches first so queued destroy events reach the recorder, and checks that none
            // of them drops loot. Clearing the record makes each call return only the destroys
            // since the last call.
            std::vector< EntityId > destroyedEntities()
            {
                events.system.dispatchEvents();
                std::vector< EntityId > ids;
                for( const EventHeader* pEvent : destroys.received )
                {
                    const auto* pData = static_cast< const DestroyEventData* >( pEvent->pData );
                    EXPECT_FALSE( pData->dropLoot );
                    ids.push_back( pData->entityId );
                }
                destroys.received.clear();
                return ids;
            }

            // Only the mining entity, voxel and result vary; entityId is fixed at 1 and the mined
            // voxel is Stone.
            MiningEventData makeEvent( EntityId miningEntity, MiningResult result, uint32_t zOrder )
            {
                MiningEventData event = {};
                event.entityId = 1u;
                event.tempMiningEntityId = miningEntity;
                event.minedEntityId = InvalidEntityId;
                event.minedEntityTemplateCRC = 0u;
                event.zOrder = zOrder;
                event.result = result;
                event.minedVoxelType = Stone;
                return event;
            }
        };
    }  // namespace

    // The two template constants must equal the case-insensitive CRC32 of these strings, so the
    // upper-case and lower-case spellings hash alike.
    TEST( MiningTemplates, AreTheCrcsOfTheirLowerCaseGuids )
    {
        EXPECT_EQ( computeStringCrc32IgnoreCase( "F6DF7C7C-7BAA-4519-B78D-95F26F9A5FEA" ), MiningVoxelEntityTemplate );
        EXPECT_EQ( computeStringCrc32IgnoreCase( "d1bb85cd-17e5-40c2-806c-35bc4fc8bdfe" ), MiningEntityEntityTemplate );
    }

    // The entity is spawned at the voxel's centre with the mined entity and the voxel type; mining the same voxel
    // again only takes the new impact value.
    TEST_F( MiningSystemTest, MiningTheSameVoxelTwiceUpdatesOneEntry )
    {
        const MiningEntry* pFirst = mining.updateMiningEntry( InvalidEntityId, voxel( 3u ), 10u, NotAPlayer );
        ASSERT_NE( pFirst, nullptr );
        // For the same voxel the existing entry is returned with the new impact value 11, and the
        // spawn count stays at 1.
        const MiningEntry* pAgain = mining.updateMiningEntry( InvalidEntityId, voxel( 3u ), 11u, NotAPlayer );
        EXPECT_EQ( pAgain, pFirst );
        EXPECT_EQ( pAgain->impactValue, 11u );
        ASSERT_EQ( spawner.spawned.size(), 1u );
        const EntitySpawnDescription& spawn = spawner.spawned[ 0 ];
        EXPECT_EQ( spawn.templateCrc, MiningVoxelEntityTemplate );
        EXPECT_EQ( spawn.spawnerId, InvalidEntityId );
        EXPECT_EQ( spawn.blockType, Stone );
        // The spawn position is the voxel's corner (3, 1, 1) plus half a voxel on each axis.
        EXPECT_FLOAT_EQ( spawn.position.x, 3.5f );
        EXPECT_FLOAT_EQ( spawn.position.y, 1.5f );
        EXPECT_FLOAT_EQ( spawn.position.z, 1.5f );
        // 100 is the first id CountingSpawner hands out.
        EXPECT_EQ( pFirst->miningEntity, 100u );
        EXPECT_EQ( pFirst->minedEntity, InvalidEntityId );
        EXPECT_EQ( mining.findEntryOfMiningEntity( 100u ), pFirst );
        EXPECT_EQ( mining.findEntryOfMiningEntity( 101u ), nullptr );
        EXPECT_EQ( mining.findEntryOfMiningEntity( InvalidEntityId ), nullptr );

        // An entity under mining gets the entity template and names the mined entity.
        const MiningEntry* pProp = mining.updateMiningEntry( 42u, voxel( 4u ), 10u, NotAPlayer );
        ASSERT_NE( pProp, nullptr );
        // A valid mined entity switches the spawn to MiningEntityEntityTemplate and is passed as
        // its spawnerId.
        EXPECT_EQ( spawner.spawned.back().templateCrc, MiningEntityEntityTemplate );
        EXPECT_EQ( spawner.spawned.back().spawnerId, 42u );
    }

    TEST_F( MiningSystemTest, AirOrARefusedSpawnMakesNoEntry )
    {
        // (3, 5, 1) is off the stone row, so mining air yields no entry.
        EXPECT_EQ( mining.updateMiningEntry( InvalidEntityId, encodeVoxelMortonIndexInteger( 3u, 5u, 1u ), 1u, 0u ),
                   nullptr );
        spawner.refuse = true;
        EXPECT_EQ( mining.updateMiningEntry( InvalidEntityId, voxel( 3u ), 1u, 0u ), nullptr );
        // Neither failure leaves an active entry behind or links player 0.
        for( uint32_t index = 0u; index < MiningEntryCount; ++index )
        {
            EXPECT_EQ( mining.getEntry( index )->active, 0u );
        }
        EXPECT_EQ( mining.getPlayerEntry( 0u ), nullptr );
    }

    // With all 32 in use, the unlinked entry with the smallest impact value goes (its mining entity destroyed); a
    // tie keeps the lower index and 0xFFFFFFFF is never chosen.
    TEST_F( MiningSystemTest, AThirtyThirdVoxelEvictsTheSmallestUnlinkedEntry )
    {
        // Entries 0 to 4 take these values and the rest take 50 + index; for example, index 5 gets
        // 55. Entry i sits at voxel i and holds mining entity 100 + i.
        const uint32_t values[ MiningEntryCount ] = { MiningImpactValueKeep, 7u, 5u, 9u, 5u };
        for( uint32_t index = 0u; index < MiningEntryCount; ++index )
        {
            const uint32_t value = index < 5u ? values[ index ] : 50u + index;
            ASSERT_NE( mining.updateMiningEntry( InvalidEntityId, voxel( index ), value, NotAPlayer ), nullptr );
        }
        // Player 0 holds the entry of value 5 at index 2: index 4 (also 5) is the one to go.
        ASSERT_NE( mining.updateMiningEntry( InvalidEntityId, voxel( 2u ), 5u, 0u ), nullptr );
        // Linking player 0 to voxel 2 reuses the existing entry, so nothing is destroyed.
        EXPECT_TRUE( destroyedEntities().empty() );

        // Index 0 holds MiningImpactValueKeep and is not a candidate. The smallest remaining value
        // is 5, at indices 2 and 4. Index 2 is linked to player 0, so index 4 is reused and mining
        // entity 104 is destroyed.
        const MiningEntry* pNew = mining.updateMiningEntry( InvalidEntityId, voxel( 33u ), 60u, NotAPlayer );
        ASSERT_NE( pNew, nullptr );
        EXPECT_EQ( pNew, mining.getEntry( 4u ) );
        EXPECT_EQ( pNew->zOrder, voxel( 33u ) );
        EXPECT_EQ( destroyedEntities(), std::vector< EntityId >{ 104u } );

        // The player moves on: its old entry (index 2, value 5) becomes the smallest evictable one.
        ASSERT_NE( mining.updateMiningEntry( InvalidEntityId, voxel( 7u ), 57u, 0u ), nullptr );
        // Voxel 7 already has entry 7, so player 0 moves there and entry 2 loses its link.
        EXPECT_EQ( mining.getEntry( 2u )->players, 0u );
        EXPECT_EQ( mining.getEntry( 7u )->players, 1u );
        // Entry 2's value of 5 is now the smallest evictable one, so voxel 34 reuses it and mining
        // entity 102 is destroyed.
        EXPECT_EQ( mining.updateMiningEntry( InvalidEntityId, voxel( 34u ), 61u, NotAPlayer ), mining.getEntry( 2u ) );
        EXPECT_EQ( destroyedEntities(), std::vector< EntityId >{ 102u } );
    }

    TEST_F( MiningSystemTest, AFullTableOfKeptOrLinkedEntriesRefusesNewWork )
    {
        for( uint32_t index = 0u; index < MiningEntryCount; ++index )
        {
            // With every entry at MiningImpactValueKeep, no entry can be evicted.
            ASSERT_NE( mining.updateMiningEntry( InvalidEntityId, voxel( index ), MiningImpactValueKeep, NotAPlayer ),
                       nullptr );
        }
        const uint64_t spawns = spawner.spawned.size();
        // The refusal comes before spawning: the spawn count is unchanged and player 1 stays
        // unlinked.
        EXPECT_EQ( mining.updateMiningEntry( InvalidEntityId, voxel( 35u ), 1u, 1u ), nullptr );
        EXPECT_EQ( spawner.spawned.size(), spawns );
        EXPECT_EQ( mining.getPlayerEntry( 1u ), nullptr );
    }

    // Useless, Mined and Destroyed end the work (mining entity destroyed, links cleared); only Mined and
    // Destroyed are queued; Updated changes nothing.
    TEST_F( MiningSystemTest, ResultsEndTheWorkAndOnlyFinishedOnesAreQueued )
    {
        // Players 0, 1 and 2 each link one entry, so each result can be checked against its
        // player.
        const MiningEntry* pA = mining.updateMiningEntry( InvalidEntityId, voxel( 1u ), 1u, 0u );
        const MiningEntry* pB = mining.updateMiningEntry( InvalidEntityId, voxel( 2u ), 1u, 1u );
        const MiningEntry* pC = mining.updateMiningEntry( InvalidEntityId, voxel( 3u ), 1u, 2u );
        ASSERT_TRUE( pA != nullptr && pB != nullptr && pC != nullptr );
        const EntityId a = pA->miningEntity, b = pB->miningEntity, c = pC->miningEntity;

        // Updated keeps the entry active. Useless ends it, unlinks player 0 and queues nothing,
        // but its mining entity is still destroyed.
        mining.handleMiningEvent( makeEvent( a, MiningResult_Updated, voxel( 1u ) ) );
        EXPECT_EQ( pA->active, 1u );
        mining.handleMiningEvent( makeEvent( a, MiningResult_Useless, voxel( 1u ) ) );
        EXPECT_EQ( pA->active, 0u );
        EXPECT_EQ( mining.getPlayerEntry( 0u ), nullptr );
        EXPECT_EQ( mining.getResultCount(), 0u );

        EXPECT_EQ( destroyedEntities(), ( std::vector< EntityId >{ a } ) );

        // Delivered through the event system, as the island does.
        ASSERT_TRUE( events.post( makeEvent( b, MiningResult_Mined, voxel( 2u ) ) ) );
        ASSERT_TRUE( events.post( makeEvent( c, MiningResult_Destroyed, voxel( 3u ) ) ) );
        // Both events were posted before the system listened. The dispatch inside
        // destroyedEntities delivers them, and the destroys the system posts in response reach the
        // recorder within that same call.
        events.system.addHandler( &mining );
        EXPECT_EQ( destroyedEntities(), ( std::vector< EntityId >{ b, c } ) );
        events.system.removeListener( &mining );
        // Results keep arrival order and carry the event's result, voxel index and voxel type.
        ASSERT_EQ( mining.getResultCount(), 2u );
        EXPECT_EQ( mining.getResults()[ 0 ].result, uint32_t( MiningResult_Mined ) );
        EXPECT_EQ( mining.getResults()[ 0 ].zOrder, voxel( 2u ) );
        EXPECT_EQ( mining.getResults()[ 0 ].minedVoxelType, Stone );
        EXPECT_EQ( mining.getResults()[ 1 ].result, uint32_t( MiningResult_Destroyed ) );
        EXPECT_EQ( mining.getPlayerEntry( 1u ), nullptr );

        // The queue holds 1,024; the rest is dropped.
        for( uint32_t index = 0u; index < MiningResultQueueCapacity + 5u; ++index )
        {
            mining.handleMiningEvent( makeEvent( InvalidEntityId, MiningResult_Mined, index ) );
        }
        // MiningResultQueueCapacity + 5 Mined events with no mining entity are offered; the count
        // stops at the capacity and the last five are dropped.
        EXPECT_EQ( mining.getResultCount(), MiningResultQueueCapacity );
        mining.clearResults();
        EXPECT_EQ( mining.getResultCount(), 0u );
    }

    // Blocks by voxel type, ores by the theme's ore type, props by the first template of the chain the table lists;
    // within an entry the tool's efficiency, else the entry's default; nothing listed: 1.0.
    TEST_F( MiningSystemTest, EfficienciesComeFromTheSortedTables )
    {
        // Each table is given in ascending key order: blocks by voxel type (1, 9) and props by
        // template CRC (0x500, 0x700).
        auto pBlocks = std::make_unique< ServerBlockTypes >();
        pBlocks->types[ CopperOre ].flags = BlockTypeDataFlags_IsOreBlock;
        ServerIslandTheme theme = {};
        OreTypeDefinition ore = {};
        ore.voxelType = CopperOre;
        ore.oreType = 3u;
        theme.oreTypeDefinitions = { &ore, 1u };

        ToolEfficiencyEntry pickTools[] = { { 0x10u, 2.0f }, { 0x20u, 4.0f } };
        BlockEfficiencyEntry blocks[ 2 ] = {};
        blocks[ 0 ].voxelType = Stone;
        blocks[ 0 ].tools = { pickTools, 2u };
        blocks[ 0 ].defaultEfficiency = 0.5f;
        blocks[ 1 ].voxelType = 9u;
        blocks[ 1 ].defaultEfficiency = 0.25f;
        OreEfficiencyEntry ores[ 1 ] = {};
        ores[ 0 ].oreType = 3u;
        ores[ 0 ].tools = { pickTools + 1, 1u };
        ores[ 0 ].defaultEfficiency = 0.1f;
        PropEfficiencyEntry props[ 2 ] = {};
        props[ 0 ].templateCrc = TemplateCRC( 0x500u );
        props[ 0 ].defaultEfficiency = 0.3f;
        props[ 1 ].templateCrc = TemplateCRC( 0x700u );
        props[ 1 ].tools = { pickTools, 1u };
        props[ 1 ].defaultEfficiency = 0.7f;
        MiningEfficiencyTable table = {};
        table.blockEntries = { blocks, 2u };
        table.oreEntries = { ores, 1u };
        table.propEntries = { props, 2u };

        // No table: everything mines at 1.0.
        EXPECT_FLOAT_EQ( mining.getVoxelEfficiency( Stone, 0x10u ), 1.0f );

        // With no table bound, the lookup above gave 1.0. This bind supplies only the table, the
        // block types and the theme.
        MiningSystemServices services;
        services.pEfficiencyTable = &table;
        services.pBlockTypes = pBlocks.get();
        services.pTheme = &theme;
        mining.bind( services );
        struct Case
        {
            uint8_t voxelType;
            uint32_t tool;
            float expected;
        };
        // Worked cases: Stone finds tool 0x10 (2.0) and 0x20 (4.0); tool 0x30 falls to the entry
        // default of 0.5. Voxel 9 lists no tools (0.25), and voxel 12 has no entry (1.0).
        // CopperOre is an ore block mapped to ore type 3, whose only tool 0x20 gives 4.0 and whose
        // default gives 0.1 for 0x10.
        const Case cases[] = { { Stone, 0x10u, 2.0f },   { Stone, 0x20u, 4.0f },     { Stone, 0x30u, 0.5f },
                               { 9u, 0x10u, 0.25f },     { 12u, 0x10u, 1.0f },       { CopperOre, 0x20u, 4.0f },
                               { CopperOre, 0x10u, 0.1f } };
        for( const Case& c : cases )
        {
            // Streams the voxel type so a failing case can be identified.
            EXPECT_FLOAT_EQ( mining.getVoxelEfficiency( c.voxelType, c.tool ), c.expected ) << int( c.voxelType );
        }
        EXPECT_EQ( mining.getOreType( CopperOre ), 3u );
        EXPECT_EQ( mining.getOreType( Stone ), NoOreType );
        // An ore voxel the theme does not map mines at 1.0, whatever the table says of blocks.
        pBlocks->types[ Stone ].flags = BlockTypeDataFlags_IsOreBlock;
        // Stone flagged as an ore is looked up by ore type. The theme maps no ore to it, so its
        // block entry is passed over and 1.0 is returned.
        EXPECT_FLOAT_EQ( mining.getVoxelEfficiency( Stone, 0x10u ), 1.0f );

        float efficiency = 0.0f;
        // 0x600 is not in the prop table, so 0x700 is the first listed template in the chain and
        // its entry decides; 0x500 further on is not reached. Tool 0x10 is in its list (2.0),
        // while 0x20 falls to the default of 0.7.
        const uint32_t chain[] = { 0x600u, 0x700u, 0x500u };
        EXPECT_TRUE( mining.getEntityEfficiency( &efficiency, chain, 3u, 0x10u ) );
        EXPECT_FLOAT_EQ( efficiency, 2.0f );
        EXPECT_TRUE( mining.getEntityEfficiency( &efficiency, chain, 3u, 0x20u ) );
        EXPECT_FLOAT_EQ( efficiency, 0.7f );
        const uint32_t unknown[] = { 0x601u };
        // A chain with no listed template returns false and still sets the efficiency to 1.0.
        EXPECT_FALSE( mining.getEntityEfficiency( &efficiency, unknown, 1u, 0x10u ) );
        EXPECT_FLOAT_EQ( efficiency, 1.0f );
    }
}  // namespace quor
