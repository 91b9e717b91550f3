/*
 * Runs a full island replication against a simulated client that rebuilds voxel chunks and fluid
 * cells only from the messages it receives and answers with hash acks. buildIsland fills a
 * 64-voxel island with five loaded chunks, runs the fluid and height pass to completion, adds
 * water and creates the fluid sync. Each tick the test simulates fluid, replicates chunks and
 * fluid for one client, and Client::receive applies the messages and feeds acks back through
 * receiveChunkAcks and receiveFluidChunkAcks. At the end the client's chunks and cells are
 * compared with the server's byte for byte, and one more round on both channels has to send
 * nothing.
 */
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"

#include "base/sources/global/xx_hash.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace quor
{
    namespace
    {
        constexpr uint32_t Edge = 64u;  // the island is 64 voxels on each axis
        // Index of the one client replicated to; its messages carry player handle 0x100 + this
        // value and replication masks use bit 1 << this value.
        constexpr uint32_t ClientIndex = 2u;

        VoxelIndex at( uint32_t x, uint32_t y, uint32_t z ) { return encodeVoxelMortonIndexInteger( x, y, z ); }

        // What a client knows of block types: which displace fluid (the test world's table), which collide and which
        // block the camera (fixed sets).
        bool clientDisplaces( uint8_t v ) { return v == 1u || v == 2u || v == 3u || v == 244u; }
        // A displaced cell stores these answers as bit 0 (collides) and bit 1 (blocks camera)
        // under bit 0x80.
        bool clientCollides( uint8_t v ) { return v != 0u && v != 244u && v != 252u && v != 254u; }
        bool clientBlocksCamera( uint8_t v ) { return ( v >= 1u && v <= 243u ) || ( v >= 245u && v <= 249u ) || v == 251u; }

        // The client side: its voxel chunks and fluid cells, rebuilt from the messages alone.
        struct Client
        {
            std::map< uint32_t, std::vector< uint8_t > > chunks;  // by chunk index, Morton order inside
            // Every fluid cell of the island, indexed by cellAt, all 0 until messages arrive.
            std::vector< uint8_t > cells = std::vector< uint8_t >( Edge * Edge * Edge, 0u );
            std::set< std::pair< uint32_t, uint32_t > > displacedBlobs;  // {sync chunk, blob} sent as "no fluid"
            bool endMarkerSeen = false;
            uint64_t chunkMessages = 0u;
            uint64_t fluidMessages = 0u;

            // x outer, then z, then y: for example (1, 2, 3) is (1 * 64 + 2) * 64 + 3 = 4227.
            static uint64_t cellAt( uint32_t x, uint32_t y, uint32_t z ) { return ( uint64_t( x ) * Edge + z ) * Edge + y; }

            // Sync chunks run y fastest, then z, then x; blobs are 4 x 4 columns, x outer.
            static VoxelCoordinates syncOrigin( uint32_t chunk )
            {
                // Sync chunks per axis, 2 here; chunk 5 gives origin (32, 32, 0) because 5 / 4 =
                // 1, 5 % 2 = 1 and 5 / 2 % 2 = 0.
                const uint32_t n = Edge / 32u;
                return VoxelCoordinates{ chunk / ( n * n ) * 32u, chunk % n * 32u, chunk / n % n * 32u };
            }

            uint8_t voxel( uint32_t x, uint32_t y, uint32_t z ) const
            {
                const VoxelIndex index = at( x, y, z );
                // Bits above the low 15 of the Morton index pick the 32768-voxel chunk, the low 15
                // bits the voxel inside; chunks never received read as air.
                const auto found = chunks.find( index >> 15u );
                return found == chunks.end() ? uint8_t( 0u ) : found->second[ index & 0x7fffu ];
            }

            // A blob without any fluid-capable cell: every cell displaces, with the flags of its voxel.
            void deriveDisplacedBlob( uint32_t chunk, uint32_t blob )
            {
                const VoxelCoordinates origin = syncOrigin( chunk );
                for( uint32_t dx = 0u; dx < 4u; ++dx )
                {
                    for( uint32_t dz = 0u; dz < 4u; ++dz )
                    {
                        for( uint32_t dy = 0u; dy < 32u; ++dy )
                        {
                            // blob / 8 picks the group of 4 columns along x and blob % 8 along z,
                            // so blob 9 covers x 4 to 7 and z 4 to 7 of the sync chunk.
                            const uint32_t x = origin.x + blob / 8u * 4u + dx;
                            const uint32_t z = origin.z + blob % 8u * 4u + dz;
                            const uint8_t v = voxel( x, origin.y + dy, z );
                            // A blob sent as having no fluid is expected to displace in every cell
                            // by the client's own table as well.
                            EXPECT_TRUE( clientDisplaces( v ) ) << x << " " << origin.y + dy << " " << z;
                            cells[ cellAt( x, origin.y + dy, z ) ] = uint8_t(
                                0x80u | ( clientCollides( v ) ? 1u : 0u ) | ( clientBlocksCamera( v ) ? 2u : 0u ) );
                        }
                    }
                }
            }

            uint32_t fluidChunkHash( uint32_t chunk )
            {
                // Displaced blobs are derived again at hash time because their bytes depend on the
                // current voxels, which chunk messages may have changed since the blob arrived.
                for( const auto& blob : displacedBlobs )
                {
                    if( blob.first == chunk )
                    {
                        deriveDisplacedBlob( blob.first, blob.second );
                    }
                }
                const VoxelCoordinates origin = syncOrigin( chunk );
                std::vector< uint8_t > bytes;
                // The 32768 cells are hashed in x, z, y order, the same order as cells itself.
                for( uint32_t dx = 0u; dx < 32u; ++dx )
                {
                    for( uint32_t dz = 0u; dz < 32u; ++dz )
                    {
                        for( uint32_t dy = 0u; dy < 32u; ++dy )
                        {
                            bytes.push_back( cells[ cellAt( origin.x + dx, origin.y + dy, origin.z + dz ) ] );
                        }
                    }
                }
                return computeXxHash32( bytes.data(), bytes.size() );
            }

            // One update's messages in; the acks the client answers with out.
            void receive( test::ReplicationWorld& world )
            {
                std::set< uint32_t > touchedChunks;
                std::set< uint32_t > touchedFluid;
                bool ackEndMarker = false;
                for( const auto& message : world.port.take( ProtocolChannel_IslandReplication ) )
                {
                    // Each chunk message fills one 512-byte blob of a 32768-byte chunk, hence
                    // blobIndex below 64.
                    ASSERT_EQ( message.playerHandle, 0x100u + ClientIndex );
                    test::wire::ChunkUpdate update{};
                    ASSERT_TRUE( test::wire::readChunkUpdate( &update, message.bytes ) );
                    ASSERT_EQ( update.instanceNr, 7u );
                    ASSERT_LT( update.chunkLoadIndex, update.loadedChunksCount );
                    ASSERT_LT( update.blobIndex, 64u );
                    ++chunkMessages;
                    std::vector< uint8_t >& chunk = chunks[ update.chunkId ];
                    // A chunk starts as all air the first time any message names it.
                    chunk.resize( 32768u, 0u );
                    // An empty-chunk checksum with type 0 clears the whole chunk, not just one
                    // blob.
                    if( update.version == EmptyChunkChecksum && update.type == 0u )
                    {
                        std::fill( chunk.begin(), chunk.end(), uint8_t( 0u ) );
                    }
                    else if( update.type == 2u )
                    {
                        // Type 2 carries the blob's 512 voxel bytes, copied at blobIndex * 512 in
                        // Morton order.
                        ASSERT_EQ( update.data.size(), 512u );
                        std::copy( update.data.begin(), update.data.end(), chunk.begin() + update.blobIndex * 512u );
                    }
                    else
                    {
                        // Any other type has no payload and fills the blob with the type value
                        // itself, so type 0 without the empty checksum clears only that blob.
                        ASSERT_TRUE( update.data.empty() );
                        std::fill_n( chunk.begin() + update.blobIndex * 512u, 512u, uint8_t( update.type ) );
                    }
                    touchedChunks.insert( update.chunkId );
                }
                for( const auto& message : world.port.take( ProtocolChannel_FluidReplication ) )
                {
                    test::wire::FluidBlob blob{};
                    ASSERT_TRUE( test::wire::readFluidBlob( &blob, message.bytes ) );
                    ++fluidMessages;
                    // Chunk id 0xffff is the end marker; it is acknowledged on its own and not
                    // decoded.
                    if( blob.chunkId == 0xffffu )
                    {
                        ackEndMarker = true;
                        endMarkerSeen = true;
                        continue;
                    }
                    // Fluid blobs have to name one of the 8 sync chunks.
                    ASSERT_LT( blob.chunkId, ( Edge / 32u ) * ( Edge / 32u ) * ( Edge / 32u ) );
                    uint8_t decoded[ 512 ];
                    const int result = test::wire::decodeFluidCells( decoded, blob.data );
                    ASSERT_GE( result, 0 );
                    const VoxelCoordinates origin = syncOrigin( blob.chunkId );
                    // Erasing first lets a later blob with cells replace an earlier no-fluid
                    // marker for the same place.
                    displacedBlobs.erase( { blob.chunkId, blob.blobId } );
                    // A decoded size of 0 marks a blob sent as having no fluid; its cells are
                    // derived from voxels when the chunk is hashed.
                    if( result == 0 )
                    {
                        displacedBlobs.insert( { blob.chunkId, blob.blobId } );
                    }
                    else
                    {
                        for( uint32_t column = 0u; column < 16u; ++column )
                        {
                            // Decoded bytes are 16 columns of 32 cells: column / 4 steps x and
                            // column % 4 steps z inside the blob.
                            const uint32_t x = origin.x + blob.blobId / 8u * 4u + column / 4u;
                            const uint32_t z = origin.z + blob.blobId % 8u * 4u + column % 4u;
                            for( uint32_t dy = 0u; dy < 32u; ++dy )
                            {
                                cells[ cellAt( x, origin.y + dy, z ) ] = decoded[ column * 32u + dy ];
                            }
                        }
                    }
                    touchedFluid.insert( blob.chunkId );
                }
                std::vector< std::pair< uint16_t, uint32_t > > chunkAcks;
                for( const uint32_t chunk : touchedChunks )
                {
                    // Each touched chunk is acked with the xxHash32 of its whole 32768 bytes.
                    chunkAcks.emplace_back( uint16_t( chunk ), computeXxHash32( chunks[ chunk ].data(), 32768u ) );
                }
                if( !chunkAcks.empty() )
                {
                    // The false flag with instance 7 marks chunk acks; fluid acks below use true.
                    const std::vector< uint8_t > bytes = test::wire::writeAcks( false, 7u, chunkAcks );
                    // ASSERT here only returns from receive, so the test checks HasFatalFailure
                    // after each call.
                    ASSERT_TRUE( receiveChunkAcks( world.pWorld, bytes.data(), bytes.size(), ClientIndex ) );
                }
                std::vector< std::pair< uint16_t, uint32_t > > fluidAcks;
                if( ackEndMarker )
                {
                    // The end marker's ack goes first, with hash 0.
                    fluidAcks.emplace_back( uint16_t( 0xffffu ), 0u );
                }
                for( const uint32_t chunk : touchedFluid )
                {
                    fluidAcks.emplace_back( uint16_t( chunk ), fluidChunkHash( chunk ) );
                }
                if( !fluidAcks.empty() )
                {
                    const std::vector< uint8_t > bytes = test::wire::writeAcks( true, 7u, fluidAcks );
                    ASSERT_TRUE( receiveFluidChunkAcks( world.pFluidSync, world.pFluid, 7u, bytes.data(), bytes.size(),
                                                        ClientIndex ) );
                }
            }
        };

        // Five loaded chunks (one of them empty), the height map and fluid marks, and water in a few places.
        void buildIsland( test::ReplicationWorld& world )
        {
            // A fixed seed gives the same terrain on every run.
            std::mt19937 random( 55u );
            const uint8_t palette[] = { 1u, 2u, 3u, 9u, 244u, 245u, 250u, 251u, 252u, 253u, 254u, 255u };
            for( uint32_t x = 0u; x < 32u; ++x )
            {
                for( uint32_t z = 0u; z < 32u; ++z )
                {
                    // Each column with x and z in 0 to 31 gets a ground height from 4 to 15; the
                    // top three layers take palette types and the rest type 1.
                    const uint32_t ground = 4u + random() % 12u;
                    for( uint32_t y = 0u; y < ground; ++y )
                    {
                        test::setVoxelDirect( world.pWorld, x, y, z, y + 3u < ground ? 1u : palette[ random() % 12u ] );
                    }
                    for( uint32_t y = 0u; y < 16u; ++y )
                    {
                        // A solid slab up to y 15 across z 32 to 63 loads a second chunk.
                        test::setVoxelDirect( world.pWorld, x, y, z + 32u, 1u );
                    }
                }
            }
            // Loads the chunk at x 32, y 0, z 0 without setting any voxel in it, giving the empty
            // one of the five.
            ASSERT_NE( world.pWorld->world.chunks.getOrCreateChunk( getChunkIndex( at( 32u, 0u, 0u ) ) ), nullptr );
            // One fluid blob without any cell that could hold fluid.
            for( uint32_t x = 32u; x < 36u; ++x )
            {
                for( uint32_t z = 32u; z < 36u; ++z )
                {
                    for( uint32_t y = 0u; y < 32u; ++y )
                    {
                        // Types 1 and 244 both displace on the client, so this 4 x 4 x 32 blob has
                        // no cell that could hold fluid.
                        test::setVoxelDirect( world.pWorld, x, y, z, y % 2u == 0u ? 1u : 244u );
                    }
                }
            }
            // Two voxels load the fifth chunk at (32, 32, 32); the one at x 40 is removed at tick
            // 200.
            test::setVoxelDirect( world.pWorld, 40u, 40u, 40u, 2u );
            test::setVoxelDirect( world.pWorld, 41u, 40u, 40u, 9u );
            world.pWorld->pHeightMap->reset( world.pWorld->world.chunks.boxMin, world.pWorld->world.chunks.boxMax );
            FluidHeightIterator iterator{ world.pWorld, 0u };
            // The pass handles at most 32 loaded chunks per call, so it is called until it reports
            // done.
            while( !initFluidAndHeightMaps( &iterator ) )
            {
            }
            for( uint32_t x = 4u; x < 12u; ++x )
            {
                for( uint32_t z = 36u; z < 44u; ++z )
                {
                    // Water at y 16 rests on the slab at z 36 to 43, with levels at y 17 that vary
                    // by column.
                    world.pFluid->setLevel( x, 16u, z, 127u );
                    world.pFluid->setLevel( x, 17u, z, uint8_t( 20u + x + z ) );
                    world.pFluid->markBlobChanged( x, 16u, z );
                }
            }
            world.createFluidSync();
            world.pFluidSync->updateClientChunks( world.pFluid );
        }
    }  // namespace

    // A client that arrives on the island and answers like a real one ends up with the island's voxels and fluid
    // cells byte for byte, edits and flowing water included, and then both sides are idle.
    TEST( IslandReplication, AClientRebuildsTheIslandsVoxelsAndFluidExactly )
    {
        test::ReplicationWorld world( IslandSize{ Edge, Edge, Edge } );
        buildIsland( world );
        ASSERT_EQ( world.pWorld->world.chunks.recordCount, 5u );
        // Both replication sides start the client fresh; the fluid side then has all 8 sync chunks
        // pending.
        world.pWorld->resetClient( ClientIndex, true );
        world.pFluidSync->resetClient( ClientIndex );
        EXPECT_EQ( world.pFluidSync->clients[ ClientIndex ].pendingCount, 8u );

        Client client;
        // Only the entry at ClientIndex holds a real position.
        const VoxelCoordinates positions[ 4 ] = { {}, {}, { 8u, 20u, 40u }, {} };
        // A 40 us clock step: about 60 messages per update and client, so the island takes several updates.
        world.port.clockStep = 40000u;
        FluidPlayerPositions players{};
        // 400 ticks leave room for the initial passes, the tick-5 edits, the tick-200 removal and
        // the resends the 0.4 s steps make due.
        for( uint64_t tick = 1u; tick <= 400u; ++tick )
        {
            if( tick == 5u )
            {
                // Edits while the first passes are still under way: a removal, a placement in a new chunk, water.
                world.pWorld->removeVoxel( at( 3u, 2u, 3u ), IslandUser );
                // Type 3 at y 40 loads a sixth chunk at (0, 32, 0), which the client has to
                // receive as well.
                world.pWorld->setBlockAtIndex( 3u, at( 10u, 40u, 10u ), uint16_t( ClientIndex ) );
                // Water takes the place of the removed ground voxel, in a blob that then needs
                // resending.
                world.pFluid->setLevel( 3u, 2u, 3u, 90u );
                world.pFluid->markBlobChanged( 3u, 2u, 3u );
            }
            if( tick == 200u )
            {
                // After everything is acknowledged: one partial update.
                world.pWorld->removeVoxel( at( 40u, 40u, 40u ), IslandUser );
            }
            world.pFluid->simulateStep( players, uint32_t( tick ) );
            world.replicateChunks( 1u << ClientIndex, tick );
            world.replicateFluid( 1u << ClientIndex, positions );
            client.receive( world );
            // Ends the test once receive hit a fatal assertion, since that ASSERT only left
            // receive.
            if( ::testing::Test::HasFatalFailure() )
            {
                return;
            }
            world.port.clock += 400000000u;  // 0.4 s of wall time per update: resends become due
        }
        EXPECT_TRUE( client.endMarkerSeen );
        EXPECT_EQ( world.pFluidSync->clients[ ClientIndex ].state, ClientFluidSyncState_Steady );
        // A pass may end early: an ack that already matches (the rest of the chunk is air the client holds) stops it.
        EXPECT_GT( client.chunkMessages, 4u * 64u );
        // Only the blob of alternating 1 and 244 is still held as displaced.
        EXPECT_EQ( client.displacedBlobs.size(), 1u );

        // Voxels: every loaded chunk, and nothing else.
        ASSERT_EQ( world.pWorld->world.chunks.recordCount, 6u );
        EXPECT_EQ( client.chunks.size(), 6u );
        for( uint64_t slot = 0u; slot < world.pWorld->world.chunks.recordCount; ++slot )
        {
            const ChunkRecord& record = world.pWorld->world.chunks.pRecords[ slot ];
            ASSERT_EQ( client.chunks.count( record.index ), 1u );
            EXPECT_EQ( 0, memcmp( client.chunks[ record.index ].data(), record.voxels, 32768u ) ) << record.index;
            // The client table records that the client acknowledged each chunk's current checksum.
            EXPECT_EQ( world.pWorld->clientTables[ ClientIndex ].pEntries[ slot ].ackedVersion, record.checksum );
        }
        // Both the tick-5 placement and the tick-200 removal reached the client.
        EXPECT_EQ( client.voxel( 10u, 40u, 10u ), 3u );
        EXPECT_EQ( client.voxel( 40u, 40u, 40u ), 0u );

        // Fluid: every cell.
        for( uint32_t chunk = 0u; chunk < 8u; ++chunk )
        {
            // Derives every displaced blob against the final voxels before the cells are compared;
            // the hash itself is discarded.
            client.fluidChunkHash( chunk );
        }
        uint64_t differences = 0u;
        uint64_t water = 0u;
        for( uint32_t x = 0u; x < Edge; ++x )
        {
            for( uint32_t z = 0u; z < Edge; ++z )
            {
                for( uint32_t y = 0u; y < Edge; ++y )
                {
                    const uint8_t server = *world.pFluid->getCell( x, y, z );
                    differences += client.cells[ Client::cellAt( x, y, z ) ] != server ? 1u : 0u;
                    // Water counts as a non-zero cell without bit 0x80, so the comparison covered
                    // real fluid and not only displaced cells.
                    water += ( server & 0x80u ) == 0u && server != 0u ? 1u : 0u;
                }
            }
        }
        EXPECT_EQ( differences, 0u );
        EXPECT_GT( water, 0u );

        // Idle: nothing more to send on either channel.
        world.replicateChunks( 1u << ClientIndex, 1000u );
        world.replicateFluid( 1u << ClientIndex, positions );
        EXPECT_TRUE( world.port.sent.empty() );
    }
}  // namespace quor
