// An island's chunk and fluid messages through the server's messaging over the real session on loopback: the
// server's replication port allocates them on the client's sockets, and the client rebuilds the chunk from them.
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"
#include "server_loopback_support.h"

#include "base/sources/global/xx_hash.h"

#include <gtest/gtest.h>

namespace quor
{
    TEST( IslandReplicationSession, AChunkArrivesWholeOnItsChannelAndTheFluidEndMarkerOnItsOwn )
    {
        test::LoopbackServer server( test::makeKey() );
        test::Player player( server, "Visitor" );
        // A message for a channel the client has no socket for is dropped by its session.
        player.socket( ProtocolChannel_IslandReplication );
        player.socket( ProtocolChannel_FluidReplication );

        test::ReplicationWorld world;
        world.createFluidSync();
        // One chunk: a floor of type 1 (whole blobs of it), one voxel of type 3, air above.
        ChunkRecord* pRecord = world.pWorld->world.chunks.getOrCreateChunk( getChunkIndex( 0u ) );
        ASSERT_NE( nullptr, pRecord );
        std::vector< uint8_t > expected( ChunkVoxelCount, 0u );
        for( uint32_t x = 0u; x < ChunkSize; ++x )
        {
            for( uint32_t z = 0u; z < ChunkSize; ++z )
            {
                for( uint32_t y = 0u; y < 8u; ++y )
                {
                    expected[ getVoxelOffsetInChunk( encodeVoxelMortonIndexInteger( x, y, z ) ) ] = 1u;
                }
            }
        }
        expected[ getVoxelOffsetInChunk( encodeVoxelMortonIndexInteger( 3u, 20u, 4u ) ) ] = 3u;
        memcpy( pRecord->voxels, expected.data(), expected.size() );
        const uint32_t version = pRecord->getChecksum();
        EXPECT_EQ( computeXxHash32( expected.data(), expected.size() ), version );

        ServerReplicationPort port( &server.messaging );
        const uint32_t client = player.handle & 3u;
        IslandReplicationClients clients{};
        clients.playerHandles[ client ] = player.handle;
        clients.takePartMask = 1u << client;

        // Each poll is one island update; a blob the datagrams lose comes again with the chunk's next pass.
        std::vector< uint8_t > rebuilt( ChunkVoxelCount, 0xeeu );
        std::vector< bool > seen( ChunkBlobCount, false );
        uint64_t seenCount = 0u;
        uint64_t tick = 0u;
        bool malformed = false;
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                replicateChunkUpdates( world.pWorld, &port, clients, ++tick, &world.chunkMessage );
                for( std::vector< uint8_t > bytes = player.receive( player.socket( ProtocolChannel_IslandReplication ) );
                     !bytes.empty(); bytes = player.receive( player.socket( ProtocolChannel_IslandReplication ) ) )
                {
                    test::wire::ChunkUpdate update{};
                    if( !test::wire::readChunkUpdate( &update, bytes ) || update.blobIndex >= ChunkBlobCount ||
                        update.instanceNr != 7u || update.version != version || update.chunkId != 0u )
                    {
                        malformed = true;
                        continue;
                    }
                    uint8_t* pBlob = rebuilt.data() + update.blobIndex * ChunkBlobSize;
                    if( update.type == 2u && update.data.size() == ChunkBlobSize )
                    {
                        memcpy( pBlob, update.data.data(), ChunkBlobSize );
                    }
                    else
                    {
                        memset( pBlob, update.type == 1u ? 1 : 0, ChunkBlobSize );
                    }
                    seenCount += seen[ update.blobIndex ] ? 0u : 1u;
                    seen[ update.blobIndex ] = true;
                }
                return malformed || seenCount == ChunkBlobCount;
            } ) );
        EXPECT_FALSE( malformed );
        EXPECT_EQ( expected, rebuilt );

        // The client's ack of what it rebuilt ends the stream.
        const std::vector< uint8_t > acks =
            test::wire::writeAcks( false, 7u, { { 0u, computeXxHash32( rebuilt.data(), rebuilt.size() ) } } );
        ASSERT_TRUE( receiveChunkAcks( world.pWorld, acks.data(), acks.size(), client ) );
        EXPECT_FALSE( world.pWorld->fillNextChunkUpdate( &world.chunkMessage, client, tick + 100u ) );

        // Without fluid the fluid stream is its end marker.
        const VoxelCoordinates positions[ 4 ] = {};
        replicateFluids( world.pFluidSync, &port, world.pFluid, 7u, clients, positions, &world.fluidMessage );
        test::wire::FluidBlob marker{};
        std::vector< uint8_t > bytes;
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                bytes = player.receive( player.socket( ProtocolChannel_FluidReplication ) );
                if( bytes.empty() )
                {
                    replicateFluids( world.pFluidSync, &port, world.pFluid, 7u, clients, positions,
                                     &world.fluidMessage );
                }
                return !bytes.empty();
            } ) );
        ASSERT_TRUE( test::wire::readFluidBlob( &marker, bytes ) );
        EXPECT_EQ( 7u, marker.instanceNr );
        EXPECT_EQ( 0xffffu, marker.chunkId );
        // A handle the session does not know has no round trip.
        EXPECT_EQ( 0u, port.getRoundTripNs( player.handle ^ 0x4000u ) );
    }
}  // namespace quor
