#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/island_voxel_streams.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_nodes_mining.h"
#include "vx_impacts/sources/global/impact_nodes_voxels.h"
#include "vx_impacts/sources/global/impact_source_data.h"
#include "vx_world/sources/global/blocking_config.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include "live_island_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        class IslandImpactEdits : public test::LiveIslandThemes
        {
          protected:
            // A live island that players may change, with a stone at (32, 32, 64), playing; client 0 plays on it as
            // a user who may change the world, client 1 as a visitor who may not.
            IslandPlaying* playWithUserAndVisitor( test::LiveIslandFixture* pFixture, VoxelIndex stone )
            {
                ServerIslandThemeData themes[ 1 ] = {};
                const IslandReference where{ 1u, 0u, 2u, 3u };
                pFixture->layout.nodes[ 0 ].canPlayersModifyWorld = true;
                test::makeIslandLive(
                    pFixture, themes, pSystem, [ this ] { pumpResources(); }, where );
                test::writeIslandChunk( pFixture, where, getChunkIndex( stone ),
                                        []( ChunkRecord* pRecord ) { pRecord->voxels[ 0 ] = 3u; } );
                IslandServer* pIsland = pFixture->pIsland.get();
                EXPECT_TRUE( pFixture->updateUntil( [ & ] { return pFixture->playingExecutes(); }, 2000 ) );
                pIsland->settings.userRights[ UserGroup_User ] = UserRightsMask_CanModifyWorld;
                pIsland->settings.userRights[ UserGroup_Guest ] = 0u;
                pFixture->pClients[ 0 ].rightsGroup = UserGroup_User;
                pFixture->pClients[ 1 ].rightsGroup = UserGroup_Guest;
                for( uint32_t client = 0u; client < 2u; ++client )
                {
                    pIsland->addClient( client, pFixture->pClients[ client ] );
                    pFixture->pClients[ client ].flags |= ClientSlotFlags_OnIsland;
                }
                return pIsland->pPlaying;
            }

            // Both clients leave and the island stops.
            void stopWithUserAndVisitor( std::unique_ptr< test::LiveIslandFixture >* ppFixture )
            {
                test::LiveIslandFixture& fixture = **ppFixture;
                IslandServer* pIsland = fixture.pIsland.get();
                fixture.pClients[ 0 ].handle = 0u;
                fixture.pClients[ 1 ].handle = 0u;
                constexpr uint64_t TickNs = 40000000u;
                pIsland->removePlayer( 0u );
                pIsland->removePlayer( 1u );
                ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000,
                                                  TickNs ) );
                ppFixture->reset();
                pumpResources();
            }
        };

        constexpr uint32_t AddBlockNodeType = 0x06923ed6u;
        constexpr EntityId EditingEntity = 10u;  // an entity that owns an impact, not a player
        constexpr uint8_t PlacedBlock = 5u;
        constexpr uint32_t DestroyBlockNodeType = 0xe64e2b54u;
    }  // namespace

    // A block that an item's impact places goes through the island's world state: the client that holds the chunk
    // is sent the changed blob with the new version, and the island's save keeps it (the island loads it again).
    TEST_F( IslandImpactEdits, ABlockPlacedByAnImpactReachesTheClientAndIsSaved )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        const IslandReference where{ 1u, 0u, 2u, 3u };
        // An island that players may change (an island that forbids it is neither changed nor saved).
        fixture.layout.nodes[ 0 ].canPlayersModifyWorld = true;
        test::makeIslandLive(
            &fixture, themes, pSystem, [ this ] { pumpResources(); }, where );
        // The saved chunk holds one block, at its origin (32, 32, 64).
        const VoxelIndex picked = encodeVoxelMortonIndexInteger( 32u, 32u, 64u );
        const VoxelIndex above = encodeVoxelMortonIndexInteger( 32u, 33u, 64u );
        const ChunkIndex edited = getChunkIndex( picked );
        ASSERT_EQ( edited, getChunkIndex( above ) );
        test::writeIslandChunk( &fixture, where, edited, []( ChunkRecord* pRecord ) { pRecord->voxels[ 0 ] = 3u; } );
        IslandServer* pIsland = fixture.pIsland.get();
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        ASSERT_TRUE( fixture.updateUntil( executing, 2000 ) );
        IslandPlaying* pPlaying = pIsland->pPlaying;
        ASSERT_NE( nullptr, pPlaying );
        ServerWorldSynchronizationState* pWorld = pPlaying->voxels.pWorld;
        ASSERT_NE( nullptr, pWorld );
        ASSERT_NE( nullptr, pPlaying->runtime.pImpacts );
        ASSERT_TRUE( pPlaying->runtime.pImpacts->systemCreated );
        ImpactSystem& impacts = pPlaying->runtime.pImpacts->system;
        EXPECT_EQ( static_cast< IslandVoxelEditor* >( pWorld ), pPlaying->runtime.pImpacts->context.pWorldSync );

        // The client arrives, is sent the chunk and acknowledges it: nothing more goes out.
        ClientSlot& slot = fixture.pClients[ 0 ];
        slot.rightsGroup = UserGroup_User;
        pIsland->settings.userRights[ UserGroup_User ] = UserRightsMask_CanModifyWorld;
        pIsland->addClient( 0u, slot );
        slot.flags |= ClientSlotFlags_OnIsland;
        test::RecordingReplicationPort port;
        IslandVoxelStreams streams( pPlaying, &port );
        streams.replicateChunkUpdates( fixture.pClients.get() );
        ASSERT_EQ( 64u, port.take( ProtocolChannel_IslandReplication ).size() );
        const uint32_t before = pWorld->getChunkVersion( edited );
        const std::vector< uint8_t > acks = test::wire::writeAcks( false, 1u, { { uint16_t( edited ), before } } );
        EXPECT_TRUE( pIsland->receiveReplicationAcks( ProtocolChannel_IslandReplication, acks.data(), acks.size(), 0u ) );
        pIsland->tickCounter += 30u;
        streams.replicateChunkUpdates( fixture.pClients.get() );
        EXPECT_TRUE( port.take( ProtocolChannel_IslandReplication ).empty() );

        // The item's impact places its block beside the picked voxel.
        const ItemSpawnInfo spawnInfos[] = { ItemSpawnInfo{ ItemSpawnInfoType_Block, 0u, 0u, PlacedBlock } };
        ServerItemInfo item = {};
        item.itemId = 0x91b10c4u;
        item.name = "placed block";
        item.spawnInfos = { spawnInfos, 1u };
        ImpactSourceData source = {};
        source.pItemInfo = &item;
        source.inventorySlotIndex = 0u;
        std::unique_ptr< ImpactBuilder > pBuilder( new ImpactBuilder );
        pBuilder->addNode( 0u, AddBlockNodeType );
        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        ASSERT_TRUE( impacts.startImpact( &id, EditingEntity, EditingEntity, EditingEntity,
                                          pBuilder->finish( 0x91ed17u, "place block", false ),
                                          impactsystem::InvalidImpactId, 0u, &source, sizeof( source ) ) );
        const VoxelSelection selection = { picked, above };
        const ImpactDataArray input{ VoxelSelection::SignatureCrc, &selection, 1u };
        EXPECT_EQ( ImpactExecutionState_Running, impacts.executeImpact( id, &input ) );
        impacts.stopImpact( id );
        EXPECT_EQ( PlacedBlock, pWorld->world.chunks.getVoxel( above ) );
        const uint32_t after = pWorld->getChunkVersion( edited );
        EXPECT_NE( before, after );

        // Only the changed blob goes out, with the chunk's new version and the placed block in it.
        streams.replicateChunkUpdates( fixture.pClients.get() );
        const std::vector< test::RecordingReplicationPort::Sent > sent = port.take( ProtocolChannel_IslandReplication );
        ASSERT_EQ( 1u, sent.size() );
        test::wire::ChunkUpdate update{};
        ASSERT_TRUE( test::wire::readChunkUpdate( &update, sent[ 0 ].bytes ) );
        EXPECT_EQ( edited, update.chunkId );
        EXPECT_EQ( after, update.version );
        const uint32_t offset = above & ( ChunkVoxelCount - 1u );
        EXPECT_EQ( offset / ChunkBlobSize, update.blobIndex );
        ASSERT_EQ( ChunkBlobSize, update.data.size() );
        EXPECT_EQ( PlacedBlock, update.data[ offset % ChunkBlobSize ] );
        EXPECT_EQ( 3u, update.data[ 0 ] );

        // The island leaves Playing (its save writes the chunk) and loads itself again from that save.
        pIsland->removePlayer( 0u );
        pIsland->fsm.triggerCondition( IslandFsmCondition_LoadWorld );
        constexpr uint64_t TickNs = 40000000u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandFsmState_LoadIslandHeader; },
                                          2000, TickNs ) );
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );
        ASSERT_NE( nullptr, pIsland->pPlaying );
        ASSERT_NE( nullptr, pIsland->pPlaying->voxels.pWorld );
        EXPECT_EQ( PlacedBlock, pIsland->pPlaying->voxels.pWorld->world.chunks.getVoxel( above ) );
        EXPECT_EQ( 3u, pIsland->pPlaying->voxels.pWorld->world.chunks.getVoxel( picked ) );

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
    }

    // The island's mining system runs with its runtime: the impacts reach it, it hears the island's mining events
    // and queues the finished ones. Whether a player may change the island follows its group's rights: a
    // visitor's blast fails at the rights, a user's passes them.
    TEST_F( IslandImpactEdits, MiningFollowsTheGroupRightsOfThePlayer )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        const VoxelIndex stone = encodeVoxelMortonIndexInteger( 32u, 32u, 64u );
        IslandPlaying* pPlaying = playWithUserAndVisitor( pFixture.get(), stone );
        ASSERT_NE( nullptr, pPlaying );
        ASSERT_NE( nullptr, pPlaying->runtime.pImpacts );
        EXPECT_EQ( &pPlaying->mining, pPlaying->runtime.pImpacts->context.pMiningSystem );
        EXPECT_EQ( static_cast< EventHandler* >( &pPlaying->mining ), pPlaying->runtime.pMiningHandler );

        ImpactSystem& impacts = pPlaying->runtime.pImpacts->system;
        DestroyBlockImpactNodeConfig config = {};
        config.minDamage = 1.0f;
        config.maxDamage = 1.0f;
        std::unique_ptr< ImpactBuilder > pBuilder( new ImpactBuilder );
        pBuilder->addNode( 0u, DestroyBlockNodeType, reinterpret_cast< const uint8_t* >( &config ) + 12u,
                           uint32_t( sizeof( config ) - 12u ) );
        const ImpactDescription* pBlast = pBuilder->finish( 0x91b1a57u, "blast", false );
        const VoxelSelection selection = { stone, InvalidVoxelIndex };
        const ImpactDataArray input{ VoxelSelection::SignatureCrc, &selection, 1u };
        const auto blastBy = [ & ]( EntityId player ) {
            impactsystem::ImpactId id = impactsystem::InvalidImpactId;
            EXPECT_TRUE( impacts.startImpact( &id, EditingEntity, EditingEntity, player, pBlast,
                                              impactsystem::InvalidImpactId, 0u, nullptr, 0u ) );
            const uint32_t state = impacts.executeImpact( id, &input );
            impacts.stopImpact( id );
            return state;
        };
        EXPECT_EQ( uint32_t( ImpactExecutionState_Failed ), blastBy( 1u ) );
        // The owner is no entity of the island: the blast has no centre and fails too, after the rights passed.
        EXPECT_EQ( uint32_t( ImpactExecutionState_Failed ), blastBy( 0u ) );
        EXPECT_TRUE( pPlaying->voxels.pWorld->canUserModifyIsland( 0u ) );
        EXPECT_FALSE( pPlaying->voxels.pWorld->canUserModifyIsland( 1u ) );

        // A finished mining result posted on the island reaches the mining system's queue at the next dispatch.
        MiningEventData mined = {};
        mined.entityId = 0u;
        mined.tempMiningEntityId = InvalidEntityId;
        mined.minedEntityId = InvalidEntityId;
        mined.zOrder = stone;
        mined.result = MiningResult_Mined;
        mined.minedVoxelType = 3u;
        ASSERT_TRUE( pPlaying->events.postEventData( mined, "test" ) );
        pPlaying->events.dispatchEvents();
        ASSERT_EQ( 1u, pPlaying->mining.getResultCount() );
        EXPECT_EQ( stone, pPlaying->mining.getResults()[ 0 ].zOrder );
        stopWithUserAndVisitor( &pFixture );
    }

    // A live island gives its impacts where props may go: a prop's shape is tested against the island's voxels and
    // the placer's rights (a user may put it into free voxels, a visitor nowhere, nobody into stone), and a player
    // without a chosen turn places it unturned. The impacts also get the island's world events and flag bits.
    TEST_F( IslandImpactEdits, PropPlacementOnALiveIslandTestsTheShapeAgainstItsVoxelsAndRights )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        const VoxelIndex stone = encodeVoxelMortonIndexInteger( 32u, 32u, 64u );
        IslandPlaying* pPlaying = playWithUserAndVisitor( pFixture.get(), stone );
        ASSERT_NE( nullptr, pPlaying );
        ASSERT_NE( nullptr, pPlaying->runtime.pImpacts );
        const ImpactContext& context = pPlaying->runtime.pImpacts->context;
        ASSERT_NE( nullptr, context.pPropPlacement );
        EXPECT_EQ( pFixture->pIsland->settings.pWorldEventSpawner, context.pWorldEventSpawner );
        EXPECT_EQ( pPlaying->setup.pSettingsMask != nullptr ? *pPlaying->setup.pSettingsMask : 0u, context.islandFlags );

        // A one-voxel prop, placeable on floors.
        Vector3 cell[ 1 ] = { Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } };
        BlockEntry blocks[ 1 ] = {};
        blocks[ 0 ].blockType = BlockTypeIds_InvisibleDisplacesFluid;
        blocks[ 0 ].blocks = { cell, 1u };
        BlockingConfig shape = {};
        shape.blockData = { blocks, 1u };
        WorldBlockingCommonInitData data = {};
        data.blockingConfigs = { &shape, 1u };
        data.flags = 1u;
        data.defaultBlockingConfigIndex = 0u;
        const Quaternion unturned{ 0.0f, 0.0f, 0.0f, 1.0f };
        const Vector3 onStone{ 32.5f, 33.0f, 64.5f, 0.0f };
        const Vector3 inStone{ 32.5f, 32.0f, 64.5f, 0.0f };  // the voxel of "stone"
        EXPECT_TRUE( context.pPropPlacement->canPlaceBlockingShape( data, onStone, unturned, 0u ) );
        EXPECT_FALSE( context.pPropPlacement->canPlaceBlockingShape( data, onStone, unturned, 1u ) );
        EXPECT_FALSE( context.pPropPlacement->canPlaceBlockingShape( data, inStone, unturned, 0u ) );
        const Quaternion turn = context.pPropPlacement->getPropPlacementOrientation( EditingEntity );
        EXPECT_EQ( 1.0f, turn.w );
        EXPECT_EQ( 0.0f, turn.y );
        // Testing wrote nothing.
        EXPECT_EQ( 0u, pPlaying->voxels.pWorld->world.chunks.getVoxel( encodeVoxelMortonIndexInteger( 32u, 33u, 64u ) ) );
        stopWithUserAndVisitor( &pFixture );
    }
}  // namespace quor
