/*
 * Tests the server step that drains a queue of mining records. Block records have their voxel
 * removed and their drop table posted as a loot event at the block's bottom centre. Entity records
 * post a destroy event with loot. DestroyWorld wires one event system, a map-backed voxel editor,
 * block, ore and theme tables and a queue into the DestroyRequestServices that
 * processDestroyRequests takes. Its run() processes and then dispatches, so the Recorder sees what
 * was posted. Further tests check how findMinedBlockDropTable picks a table, how far the queue
 * fills, and how takeMiningResults moves results from a ServerMiningSystem into the queue in
 * order.
 */
#include "vx_island/sources/global/destroy_requests.h"

#include "eventsystem/sources/global/event_system.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_placement.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr uint8_t Stone = 2u;
        constexpr uint8_t CopperOre = 40u;
        constexpr uint8_t StrayOre = 41u;     // an ore block the theme maps to no ore type
        constexpr uint8_t NoTableOre = 42u;   // mapped to ore type 255
        constexpr uint8_t BrokenOre = 43u;    // mapped to an ore type past the table
        // Table CRCs are only ever compared for equality, so any distinct values serve.
        constexpr uint32_t StoneTable = 0x57010001u;
        constexpr uint32_t CopperTable = 0x57010002u;

        // Voxel editor backed by a map. Every permission check passes, unset voxels read as type
        // 0, and removals are logged in call order so tests can compare which blocks went and in
        // what sequence.
        class FakeVoxels final : public IslandVoxelEditor
        {
          public:
            bool canAddVoxelAt( VoxelIndex, uint16_t ) override { return true; }
            void setVoxel( uint8_t type, VoxelIndex index ) override { voxels[ index ] = type; }
            uint8_t getVoxelType( VoxelIndex index ) override
            {
                const auto found = voxels.find( index );
                return found != voxels.end() ? found->second : 0u;
            }
            bool canChangeVoxelAt( VoxelIndex, uint16_t ) override { return true; }
            bool canUserModifyIsland( uint32_t ) override { return true; }
            void removeVoxel( VoxelIndex index, uint16_t user ) override
            {
                // Removals made by processDestroyRequests are expected to carry user 0xFFFF, not
                // the requesting entity id (records are queued with entityId 0).
                EXPECT_EQ( user, 0xFFFFu );
                removed.push_back( index );
                voxels.erase( index );
            }
            void setBlockAtIndex( uint8_t type, VoxelIndex index, uint16_t ) override { voxels[ index ] = type; }

            std::map< VoxelIndex, uint8_t > voxels;
            std::vector< VoxelIndex > removed;
        };

        // Copies each loot and destroy payload it is handed, so tests can inspect them after
        // dispatch.
        class Recorder final : public EventHandler
        {
          public:
            Recorder() : EventHandler( "DestroyRequestRecorder" ) {}
            void handle( const EventHeader* pEvent ) override
            {
                if( pEvent->type == LootDropTableEventData::SignatureCrc )
                {
                    loot.push_back( *static_cast< const LootDropTableEventData* >( pEvent->pData ) );
                }
                else if( pEvent->type == DestroyEventData::SignatureCrc )
                {
                    destroyed.push_back( *static_cast< const DestroyEventData* >( pEvent->pData ) );
                }
            }
            // Subscribes to exactly the two event types that handle looks for; anything else
            // reaching handle is ignored.
            void appendHandledEventTypes( EventTypeList* pList ) const override
            {
                pList->append( LootDropTableEventData::SignatureCrc );
                pList->append( DestroyEventData::SignatureCrc );
            }
            std::vector< LootDropTableEventData > loot;
            std::vector< DestroyEventData > destroyed;
        };

        // Owns everything processDestroyRequests needs. Members are built in declaration order, so
        // the allocator exists before the event memory block is taken from it, and the event
        // system is created over that block inside the constructor.
        struct DestroyWorld
        {
            test::RecordingAllocator allocator;
            // Event system memory comes from the recording allocator and is handed back in the
            // destructor through the range that destroy() returns.
            MemoryRange block{ allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystemMemory" ),
                               EventSystemMemorySize };
            EventSystem events;
            Recorder recorder;
            FakeVoxels voxels;
            std::unique_ptr< ServerBlockTypes > pBlocks = std::make_unique< ServerBlockTypes >();
            ServerOreTypes ores{};
            std::unique_ptr< ServerIslandTheme > pTheme = std::make_unique< ServerIslandTheme >();
            OreTypeDefinition definitions[ 3 ] = {};
            std::unique_ptr< DestroyRequestQueue > pQueue = std::make_unique< DestroyRequestQueue >();
            DestroyRequestServices services;

            // lootCapacity and destroyCapacity size the two event pools. With 1 each, a single
            // round can post at most one loot and one destroy event, which the back-pressure test
            // relies on.
            explicit DestroyWorld( uint16_t lootCapacity, uint16_t destroyCapacity = 16u )
            {
                EXPECT_TRUE( events.create( block ) );
                EXPECT_TRUE( events.registerEventType< LootDropTableEventData >( lootCapacity, 4u ) );
                EXPECT_TRUE( events.registerEventType< DestroyEventData >( destroyCapacity, 4u ) );
                events.addHandler( &recorder );
                *pBlocks = ServerBlockTypes{};
                // Only Stone gets a table of its own; the reset just above leaves every other
                // block type, including 0, with a zero table and no flags.
                pBlocks->types[ Stone ].dropTableCrc = StoneTable;
                // The four ore blocks cover each lookup path: mapped to a real ore type
                // (CopperOre), unmapped (StrayOre), mapped to 255 (NoTableOre) and mapped past the
                // ore table (BrokenOre).
                for( const uint8_t ore : { CopperOre, StrayOre, NoTableOre, BrokenOre } )
                {
                    pBlocks->types[ ore ].flags = BlockTypeDataFlags_IsOreBlock;
                    pBlocks->types[ ore ].dropTableCrc = 0x0badu;  // an ore block's own table is not used
                }
                // Ore type 3 is the only ore type given a table, and only CopperOre maps to it.
                ores.types[ 3 ].dropTableCrc = CopperTable;
                definitions[ 0 ].voxelType = CopperOre;
                definitions[ 0 ].oreType = 3u;
                definitions[ 1 ].voxelType = NoTableOre;
                definitions[ 1 ].oreType = 255u;
                definitions[ 2 ].voxelType = BrokenOre;
                definitions[ 2 ].oreType = 200u;
                // The theme borrows this struct's definitions array instead of holding its own
                // copy.
                pTheme->oreTypeDefinitions.pData = definitions;
                pTheme->oreTypeDefinitions.count = 3u;
                services.pEventSystem = &events;
                services.pVoxels = &voxels;
                services.pBlockTypes = pBlocks.get();
                services.pOreTypes = &ores;
                services.pTheme = pTheme.get();
            }
            ~DestroyWorld()
            {
                // definitions is destroyed before pTheme, because members go in reverse order. The
                // theme's view of the array is therefore cleared first so it never points at a
                // dead array.
                pTheme->oreTypeDefinitions = {};
                // Teardown mirrors setup in reverse: handler off, event types unregistered, then
                // the system destroyed and its memory freed.
                events.removeListener( &recorder );
                events.unregisterEventType< LootDropTableEventData >();
                events.unregisterEventType< DestroyEventData >();
                const MemoryRange returned = events.destroy();
                allocator.free( returned.pData, 0u );
            }

            // Coordinates become the Morton index that queue records carry in zOrder. Writing the
            // map directly here bypasses the removal log.
            VoxelIndex place( uint32_t x, uint32_t y, uint32_t z, uint8_t type )
            {
                const VoxelIndex index = encodeVoxelMortonIndexInteger( x, y, z );
                voxels.voxels[ index ] = type;
                return index;
            }
            void queueBlock( VoxelIndex index )
            {
                // A block record: a real zOrder, with minedEntityId set to InvalidEntityId.
                MiningEventData record{};
                record.entityId = 0u;
                record.minedEntityId = InvalidEntityId;
                record.zOrder = index;
                EXPECT_TRUE( pQueue->append( record ) );
            }
            void queueEntity( EntityId entity )
            {
                // An entity record: zOrder set to InvalidVoxelIndex and the entity to destroy in
                // minedEntityId.
                MiningEventData record{};
                record.minedEntityId = entity;
                record.zOrder = InvalidVoxelIndex;
                EXPECT_TRUE( pQueue->append( record ) );
            }
            uint32_t run()
            {
                // Returns how many records were handled. Dispatching afterwards delivers the
                // posted events to the Recorder.
                const uint32_t handled = processDestroyRequests( pQueue.get(), services );
                events.dispatchEvents();
                return handled;
            }
        };
    }  // namespace

    TEST( DestroyRequests, BlocksDropTheirTablesAtTheBottomCentreAndEntitiesAreDestroyedWithLoot )
    {
        // The entity sits between the two blocks to show that records are handled in queue order
        // and that only block records post loot.
        DestroyWorld world( 16u );
        const VoxelIndex stone = world.place( 3u, 4u, 5u, Stone );
        const VoxelIndex ore = world.place( 6u, 7u, 8u, CopperOre );
        world.queueBlock( stone );
        world.queueEntity( 42u );
        world.queueBlock( ore );
        // All three records are handled and the queue is left empty.
        EXPECT_EQ( world.run(), 3u );
        EXPECT_EQ( world.pQueue->count, 0u );
        EXPECT_EQ( world.voxels.removed, ( std::vector< VoxelIndex >{ stone, ore } ) );
        ASSERT_EQ( world.recorder.loot.size(), 2u );
        const LootDropTableEventData& first = world.recorder.loot[ 0 ];
        EXPECT_EQ( first.dropTableCrc, StoneTable );
        EXPECT_EQ( first.dropStyle, 1u );
        EXPECT_EQ( first.sourceEntityTemplateCRC, 0u );
        // Bottom centre of voxel (3, 4, 5): x and z move half a block to the middle and y stays at
        // the floor, giving (3.5, 4.0, 5.5).
        EXPECT_EQ( first.position.x, 3.5f );
        EXPECT_EQ( first.position.y, 4.0f );
        EXPECT_EQ( first.position.z, 5.5f );
        EXPECT_EQ( first.lootSourceOrientation.w, 1.0f );
        EXPECT_EQ( first.dropTimeDelay, 0.0f );
        EXPECT_EQ( first.dropAngleYRelativeRotation, 0.0f );
        EXPECT_EQ( first.dropAngleYDiversion, 180.0f );
        EXPECT_TRUE( first.isDropTableReplaceableAndExtendable );
        // The copper ore drops the table of ore type 3, not the 0x0bad set on the ore block
        // itself.
        EXPECT_EQ( world.recorder.loot[ 1 ].dropTableCrc, CopperTable );
        EXPECT_EQ( world.recorder.loot[ 1 ].position.x, 6.5f );
        ASSERT_EQ( world.recorder.destroyed.size(), 1u );
        EXPECT_EQ( world.recorder.destroyed[ 0 ].entityId, 42u );
        // The entity record posts a destroy event asking for loot and removes no voxel; removed
        // holds only the two blocks.
        EXPECT_TRUE( world.recorder.destroyed[ 0 ].dropLoot );
    }

    TEST( DestroyRequests, AFullEventSystemKeepsTheUnhandledTailAndTheBlockInPlace )
    {
        // One loot slot and one destroy slot per round force processing to stop part way.
        DestroyWorld world( 1u, 1u );
        const VoxelIndex a = world.place( 1u, 1u, 1u, Stone );
        const VoxelIndex b = world.place( 2u, 1u, 1u, Stone );
        world.queueBlock( a );
        world.queueBlock( b );
        world.queueEntity( 7u );
        world.queueEntity( 8u );

        // Room for one loot event: the second block stays (not removed) and heads the queue with what follows.
        EXPECT_EQ( processDestroyRequests( world.pQueue.get(), world.services ), 1u );
        // b keeps its voxel because its loot event could not be posted; a block is not removed
        // without its drop.
        EXPECT_EQ( world.voxels.removed, ( std::vector< VoxelIndex >{ a } ) );
        EXPECT_EQ( world.voxels.getVoxelType( b ), Stone );
        // Processing stops at the first record that cannot post, so entity 7 waits too although
        // the destroy pool still had room. The unhandled tail moves to the front in its original
        // order.
        ASSERT_EQ( world.pQueue->count, 3u );
        EXPECT_EQ( world.pQueue->records[ 0 ].zOrder, b );
        EXPECT_EQ( world.pQueue->records[ 1 ].minedEntityId, 7u );
        EXPECT_EQ( world.pQueue->records[ 2 ].minedEntityId, 8u );

        // The records of a dispatch are freed by the next one.
        world.events.dispatchEvents();
        // Hence two dispatches before the next round: after only one, the loot record posted for a
        // would still fill the single slot.
        world.events.dispatchEvents();
        // The block goes with its loot; one destroy fits, the other entity waits.
        EXPECT_EQ( processDestroyRequests( world.pQueue.get(), world.services ), 2u );
        // b and entity 7 fit this round (one loot, one destroy); entity 8 finds the destroy pool
        // full.
        ASSERT_EQ( world.pQueue->count, 1u );
        EXPECT_EQ( world.pQueue->records[ 0 ].minedEntityId, 8u );
        world.events.dispatchEvents();
        world.events.dispatchEvents();
        // run() handles the last entity and dispatches, so the recorder sees both destroys.
        EXPECT_EQ( world.run(), 1u );
        EXPECT_EQ( world.pQueue->count, 0u );

        // Every block removed once, every loot and destroy sent once.
        EXPECT_EQ( world.voxels.removed, ( std::vector< VoxelIndex >{ a, b } ) );
        EXPECT_EQ( world.recorder.loot.size(), 2u );
        ASSERT_EQ( world.recorder.destroyed.size(), 2u );
        EXPECT_EQ( world.recorder.destroyed[ 0 ].entityId, 7u );
        EXPECT_EQ( world.recorder.destroyed[ 1 ].entityId, 8u );
    }

    TEST( DestroyRequests, OreTablesComeFromTheThemesOreTypesOrNone )
    {
        // findMinedBlockDropTable is called directly here, without the queue or events.
        DestroyWorld world( 4u );
        const struct
        {
            uint8_t voxel;
            uint32_t table;
        } cases[] = {
            { Stone, StoneTable }, { CopperOre, CopperTable }, { StrayOre, 0u },
            { NoTableOre, 0u },    { BrokenOre, 0u },          { 0u, 0u },
        };
        // Stone uses its block table. CopperOre maps through the theme to ore type 3. StrayOre has
        // no theme entry, NoTableOre maps to 255 and BrokenOre to 200, past the ore table, and all
        // three yield 0. Type 0 has no table at all.
        for( const auto& c : cases )
        {
            // The voxel type is streamed as an int so that a failure prints a number, not a
            // character.
            EXPECT_EQ( findMinedBlockDropTable( world.pBlocks.get(), &world.ores, world.pTheme.get(), c.voxel ),
                       c.table )
                << int( c.voxel );
        }
        // Without a theme an ore block cannot be mapped, so 0 comes back, not the ore block's own
        // 0x0bad table.
        EXPECT_EQ( findMinedBlockDropTable( world.pBlocks.get(), &world.ores, nullptr, CopperOre ), 0u );
        // A null block-type table yields 0, even for Stone, which has a table.
        EXPECT_EQ( findMinedBlockDropTable( nullptr, &world.ores, world.pTheme.get(), Stone ), 0u );
    }

    TEST( DestroyRequests, TheQueueHoldsAThousandAndTwentyFourRecords )
    {
        auto pQueue = std::make_unique< DestroyRequestQueue >();
        MiningEventData record{};
        for( uint32_t i = 0u; i < DestroyRequestCapacity; ++i )
        {
            ASSERT_TRUE( pQueue->append( record ) );
        }
        // Once count reaches DestroyRequestCapacity, append refuses the record and count stays
        // where it was.
        EXPECT_FALSE( pQueue->append( record ) );
        EXPECT_EQ( pQueue->count, DestroyRequestCapacity );
    }
}  // namespace quor

namespace quor
{
    TEST( DestroyRequests, MiningResultsJoinTheQueueInOrderAndWhatDoesNotFitWaitsWithTheMiningSystem )
    {
        auto pMining = std::make_unique< ServerMiningSystem >();
        pMining->bind( MiningSystemServices{} );
        // Three mined-block results with zOrder 11, 12 and 13 are fed in so their order can be
        // followed into the queue.
        for( uint32_t zOrder : { 11u, 12u, 13u } )
        {
            MiningEventData event{};
            event.entityId = 1u;
            event.tempMiningEntityId = 40u;
            event.minedEntityId = InvalidEntityId;
            event.zOrder = zOrder;
            event.result = MiningResult_Mined;
            event.minedVoxelType = 5u;
            pMining->handleMiningEvent( event );
        }
        ASSERT_EQ( pMining->getResultCount(), 3u );

        auto pQueue = std::make_unique< DestroyRequestQueue >();
        // Setting count directly leaves room for exactly two records.
        pQueue->count = DestroyRequestCapacity - 2u;
        // The return value is the number moved: 11 and 12 fill the last two slots, with each field
        // as the mining system recorded it.
        EXPECT_EQ( takeMiningResults( pMining.get(), pQueue.get() ), 2u );
        EXPECT_EQ( pQueue->count, DestroyRequestCapacity );
        EXPECT_EQ( pQueue->records[ DestroyRequestCapacity - 2u ].zOrder, 11u );
        EXPECT_EQ( pQueue->records[ DestroyRequestCapacity - 1u ].zOrder, 12u );
        EXPECT_EQ( pQueue->records[ DestroyRequestCapacity - 1u ].minedEntityId, InvalidEntityId );
        EXPECT_EQ( pQueue->records[ DestroyRequestCapacity - 1u ].minedVoxelType, 5u );
        EXPECT_EQ( pQueue->records[ DestroyRequestCapacity - 1u ].result, uint32_t( MiningResult_Mined ) );
        // What did not fit stays with the mining system, with 13 now at its front.
        ASSERT_EQ( pMining->getResultCount(), 1u );
        EXPECT_EQ( pMining->getResults()[ 0 ].zOrder, 13u );

        // Emptying the queue lets the remaining result through on the next call, which drains the
        // mining system.
        pQueue->count = 0u;
        EXPECT_EQ( takeMiningResults( pMining.get(), pQueue.get() ), 1u );
        ASSERT_EQ( pQueue->count, 1u );
        EXPECT_EQ( pQueue->records[ 0 ].zOrder, 13u );
        EXPECT_EQ( pMining->getResultCount(), 0u );
        // A null mining system moves nothing.
        EXPECT_EQ( takeMiningResults( nullptr, pQueue.get() ), 0u );
    }
}  // namespace quor
