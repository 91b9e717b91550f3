/*
 * Exercises the replication of a voxel island's chunks to clients, together with ack parsing,
 * voxel edits and the loading of chunks into the fluid and height maps. Each test builds a
 * ReplicationWorld, fills it with voxels, calls replicateChunks with a bitmask of client indices
 * and a tick, and reads back what the RecordingReplicationPort captured on the island replication
 * channel. Acks are encoded with the wire writer and fed through receiveChunkAcks. The tests then
 * check the per-client ClientChunkEntry state and the messages of the next update. Most tests
 * share one fixed three-chunk layout, and their slot numbers, blob kinds and message counts follow
 * from it.
 */
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"

#include "base/sources/global/xx_hash.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace quor
{
    namespace
    {
        using test::RecordingReplicationPort;
        using test::ReplicationWorld;

        // Chunks are 32 voxels on a side, so the low 15 bits of this Morton index are the offset
        // within the chunk. Bits 9 to 14 pick one of the 64 blobs of 8 x 8 x 8 voxels, which is
        // why the tests take ( index >> 9 ) & 63 as a blob index.
        VoxelIndex at( uint32_t x, uint32_t y, uint32_t z ) { return encodeVoxelMortonIndexInteger( x, y, z ); }
        // Any voxel inside the same 32-voxel cube maps to the same chunk. For example, ( 40, 40,
        // 40 ) and ( 32, 32, 32 ) give one chunk index.
        ChunkIndex chunkAt( uint32_t x, uint32_t y, uint32_t z ) { return getChunkIndex( at( x, y, z ) ); }

        // The kind a client must see for a blob, from the bytes alone.
        uint32_t expectedKind( const uint8_t* pBlob )
        {
            // Both flags start true and are cleared by the first byte that breaks them. A blob of
            // 512 zeros stays zero, and 512 ones stay dirt.
            bool zero = true;
            bool dirt = true;
            for( uint32_t i = 0u; i < 512u; ++i )
            {
                zero = zero && pBlob[ i ] == 0u;
                dirt = dirt && pBlob[ i ] == 1u;
            }
            // Kind 0 means all zero, 1 means all dirt, and 2 means mixed. A blob of 511 ones and a
            // single zero clears both flags and gives 2, the only kind whose message carries the
            // 512 bytes.
            return zero ? 0u : ( dirt ? 1u : 2u );
        }

        // Three loaded chunks: slot 0 mixed with a dirt floor, slot 1 empty, slot 2 a dirt slab with one stone.
        void loadThreeChunks( ReplicationWorld& world )
        {
            // Slot 0 is the chunk at the origin. It is created by the first direct write and gets
            // a solid dirt floor for y 0 to 7 in every column.
            for( uint32_t x = 0u; x < 32u; ++x )
            {
                for( uint32_t z = 0u; z < 32u; ++z )
                {
                    for( uint32_t y = 0u; y < 8u; ++y )
                    {
                        test::setVoxelDirect( world.pWorld, x, y, z, 1u );
                    }
                    // About one column in five gets a single block of type 2 to 4. For example, x
                    // = 1, z = 1 gives 10 % 5 == 0, so a type 3 block goes at y 10. Its height 8 +
                    // ( x + z ) % 20 stays within 8..27, so every spike remains inside chunk 0.
                    if( ( x * 7u + z * 3u ) % 5u == 0u )
                    {
                        test::setVoxelDirect( world.pWorld, x, 8u + ( x + z ) % 20u, z, uint8_t( 2u + ( x % 3u ) ) );
                    }
                }
            }
            // Slot 1 is the neighbour in x, created without writing a voxel, so it stays all zero
            // and replicates as a single Empty message.
            ASSERT_NE( world.pWorld->world.chunks.getOrCreateChunk( chunkAt( 32u, 0u, 0u ) ), nullptr );
            // Slot 2 is the chunk above the origin. It is dirt for y 32 to 47 and air for y 48 to
            // 63, so its blobs come in all three kinds.
            for( uint32_t x = 0u; x < 32u; ++x )
            {
                for( uint32_t z = 0u; z < 32u; ++z )
                {
                    for( uint32_t y = 32u; y < 48u; ++y )
                    {
                        test::setVoxelDirect( world.pWorld, x, y, z, 1u );
                    }
                }
            }
            // This single type 3 voxel in the top dirt layer turns one otherwise all-dirt blob
            // into a mixed one.
            test::setVoxelDirect( world.pWorld, 3u, 47u, 5u, 3u );
            // The count proves that no write strayed into a fourth chunk. The slot numbers used by
            // every test rely on this creation order.
            ASSERT_EQ( world.pWorld->world.chunks.recordCount, 3u );
        }

        // Decodes each captured message as a ChunkUpdate, keeping one entry per message so indices
        // line up with the sent list. A message that fails to decode is reported by the
        // expectation but still pushes a zeroed update.
        std::vector< test::wire::ChunkUpdate > decodeAll( const std::vector< RecordingReplicationPort::Sent >& sent )
        {
            std::vector< test::wire::ChunkUpdate > updates;
            for( const RecordingReplicationPort::Sent& message : sent )
            {
                test::wire::ChunkUpdate update{};
                EXPECT_TRUE( test::wire::readChunkUpdate( &update, message.bytes ) );
                updates.push_back( update );
            }
            return updates;
        }

        // Acknowledges every loaded chunk at its current version, the xxHash32 of its voxel bytes,
        // as the given client. The chunk index is narrowed to 16 bits as on the wire, and the
        // first writeAcks argument false selects the voxel ack format rather than the fluid one.
        void ackAll( ReplicationWorld& world, uint32_t client )
        {
            std::vector< std::pair< uint16_t, uint32_t > > acks;
            for( uint64_t slot = 0u; slot < world.pWorld->world.chunks.recordCount; ++slot )
            {
                const ChunkRecord& record = world.pWorld->world.chunks.pRecords[ slot ];
                acks.emplace_back( uint16_t( record.index ), computeXxHash32( record.voxels, sizeof( record.voxels ) ) );
            }
            const std::vector< uint8_t > bytes = test::wire::writeAcks( false, world.pWorld->instanceNr, acks );
            EXPECT_TRUE( receiveChunkAcks( world.pWorld, bytes.data(), bytes.size(), client ) );
        }
    }  // namespace

    TEST( ChunkSync, BlobAndEmptyChecksumsAreThoseOfTheirBytes )
    {
        // Each named constant must equal the hash of the bytes it stands for: 512 zeros, 512 ones,
        // and a whole chunk of 32768 zeros.
        std::vector< uint8_t > bytes( 512u, 0u );
        EXPECT_EQ( computeXxHash32( bytes.data(), bytes.size() ), EmptyBlobChecksum );
        bytes.assign( 512u, 1u );
        EXPECT_EQ( computeXxHash32( bytes.data(), bytes.size() ), DirtBlobChecksum );
        bytes.assign( 32768u, 0u );
        EXPECT_EQ( computeXxHash32( bytes.data(), bytes.size() ), EmptyChunkChecksum );
        // Every blob order must list each of the blobs 0..63, which a set of 64 distinct values
        // with 63 as its largest proves.
        for( const auto& order : chunkBlobOrder )
        {
            std::set< uint64_t > seen( std::begin( order ), std::end( order ) );
            EXPECT_EQ( seen.size(), 64u );
            EXPECT_EQ( *seen.rbegin(), 63u );
        }
    }

    // Two new clients each get every loaded chunk, highest slot first: 64 blobs in the first order, the empty chunk
    // as one Empty message; the clients alternate, one message per cycle.
    TEST( ChunkSync, NewClientsReceiveEveryChunkHighestSlotFirst )
    {
        ReplicationWorld world;
        loadThreeChunks( world );
        // The mask 0b0101 selects clients 0 and 2, whose player handles are 0x100 plus their
        // index.
        world.replicateChunks( 0b0101u, 1u );
        const std::vector< RecordingReplicationPort::Sent > sent = world.port.take( ProtocolChannel_IslandReplication );
        // Each client gets 129 messages: 64 blobs of slot 2, one Empty message for slot 1, and 64
        // blobs of slot 0.
        ASSERT_EQ( sent.size(), 2u * 129u );
        for( uint64_t i = 0u; i < sent.size(); ++i )
        {
            EXPECT_EQ( sent[ i ].playerHandle, i % 2u == 0u ? 0x100u : 0x102u );
            // Rounding i down to an even index compares each odd message with the one before it,
            // so both clients receive byte-identical updates.
            EXPECT_EQ( sent[ i ].bytes, sent[ i - i % 2u ].bytes );
        }
        std::vector< RecordingReplicationPort::Sent > first;
        for( uint64_t i = 0u; i < sent.size(); i += 2u )
        {
            first.push_back( sent[ i ] );
        }
        const std::vector< test::wire::ChunkUpdate > updates = decodeAll( first );
        // Slots are sent from the highest down, and the empty slot 1 takes a single message.
        const uint32_t slotOrder[ 3 ] = { 2u, 1u, 0u };
        uint64_t next = 0u;
        for( const uint32_t slot : slotOrder )
        {
            const ChunkRecord& record = world.pWorld->world.chunks.pRecords[ slot ];
            const uint32_t blobs = slot == 1u ? 1u : 64u;
            for( uint32_t b = 0u; b < blobs; ++b, ++next )
            {
                const test::wire::ChunkUpdate& update = updates[ next ];
                EXPECT_EQ( update.instanceNr, 7u );
                // The version sent with every blob is the hash of the whole chunk, not of the
                // blob.
                EXPECT_EQ( update.version, computeXxHash32( record.voxels, sizeof( record.voxels ) ) );
                EXPECT_EQ( update.chunkId, record.index );
                EXPECT_EQ( update.loadedChunksCount, 3u );
                EXPECT_EQ( update.chunkLoadIndex, slot );
                if( slot == 1u )
                {
                    EXPECT_EQ( update.version, EmptyChunkChecksum );
                    EXPECT_EQ( update.blobIndex, 0u );
                    EXPECT_EQ( update.type, 0u );
                    EXPECT_TRUE( update.data.empty() );
                    continue;
                }
                EXPECT_EQ( update.blobIndex, chunkBlobOrder[ 0 ][ b ] );
                // The blob occupies bytes blobIndex * 512 to blobIndex * 512 + 511 of the chunk,
                // because the Morton layout keeps each 8 x 8 x 8 blob contiguous.
                const uint8_t* pBlob = record.voxels + update.blobIndex * 512u;
                EXPECT_EQ( update.type, expectedKind( pBlob ) );
                if( update.type == 2u )
                {
                    ASSERT_EQ( update.data.size(), 512u );
                    EXPECT_EQ( 0, memcmp( update.data.data(), pBlob, 512u ) );
                }
                else
                {
                    EXPECT_TRUE( update.data.empty() );
                }
            }
        }
        // Every pass has completed: nothing is due before the resend age.
        world.replicateChunks( 0b0101u, 15u );
        EXPECT_TRUE( world.port.sent.empty() );
    }

    TEST( ChunkSync, UnacknowledgedChunkIsResentAfterFifteenTicksInTheNextOrder )
    {
        ReplicationWorld world;
        loadThreeChunks( world );
        // Client 0 sends no acks, so after 15 ticks every chunk is due again.
        world.replicateChunks( 1u, 1u );
        world.port.sent.clear();
        world.replicateChunks( 1u, 15u );
        EXPECT_TRUE( world.port.sent.empty() );
        world.replicateChunks( 1u, 16u );
        const std::vector< test::wire::ChunkUpdate > updates = decodeAll( world.port.take( ProtocolChannel_IslandReplication ) );
        ASSERT_EQ( updates.size(), 129u );
        for( uint32_t b = 0u; b < 64u; ++b )
        {
            EXPECT_EQ( updates[ b ].chunkLoadIndex, 2u );
            // The resend pass walks each chunk in the second blob order rather than repeating the
            // first.
            EXPECT_EQ( updates[ b ].blobIndex, chunkBlobOrder[ 1 ][ b ] );
        }
        EXPECT_EQ( updates[ 64 ].chunkLoadIndex, 1u );
        // Message 64 is the single Empty message of slot 1, and message 65 starts slot 0 in the
        // second order.
        EXPECT_EQ( updates[ 65 ].blobIndex, chunkBlobOrder[ 1 ][ 0 ] );
    }

    // After an ack of the current version edits go out blob by blob; a fifth distinct blob makes a full pass.
    TEST( ChunkSync, EditsAfterAnAckSendOnlyTheChangedBlobsUpToFour )
    {
        struct Case
        {
            uint32_t edits;
            uint64_t expectedMessages;
        };
        // Each case pairs a number of edited blobs with the messages expected. Up to four changed
        // blobs go out one each, while a fifth makes the chunk send all 64 blobs.
        const Case cases[] = { { 1u, 1u }, { 4u, 4u }, { 5u, 64u } };
        for( const Case& c : cases )
        {
            ReplicationWorld world;
            loadThreeChunks( world );
            world.replicateChunks( 1u, 1u );
            ackAll( world, 0u );
            world.port.sent.clear();
            // Once every chunk is acked at its current version, no resend is due even 99 ticks
            // later.
            world.replicateChunks( 1u, 100u );
            EXPECT_TRUE( world.port.sent.empty() );
            // Air voxels of chunk 0, each in another 8 x 8 x 8 blob.
            const VoxelCoordinates positions[ 5 ] = { { 0u, 16u, 16u }, { 8u, 16u, 16u }, { 16u, 16u, 16u },
                                                      { 24u, 16u, 16u }, { 0u, 24u, 16u } };
            std::vector< uint32_t > blobs;
            for( uint32_t e = 0u; e < c.edits; ++e )
            {
                const VoxelIndex index = at( positions[ e ].x, positions[ e ].y, positions[ e ].z );
                // The blob index is recorded in edit order, and the messages are expected to
                // follow that same order.
                blobs.push_back( ( index >> 9u ) & 63u );
                world.pWorld->setVoxel( 9u, index );
            }
            world.replicateChunks( 1u, 200u );
            const std::vector< test::wire::ChunkUpdate > updates =
                decodeAll( world.port.take( ProtocolChannel_IslandReplication ) );
            ASSERT_EQ( updates.size(), c.expectedMessages ) << c.edits;
            const ChunkRecord& record = world.pWorld->world.chunks.pRecords[ 0 ];
            for( uint64_t m = 0u; m < updates.size(); ++m )
            {
                EXPECT_EQ( updates[ m ].chunkLoadIndex, 0u );
                // Every message of the chunk carries the hash of the chunk after all edits, so a
                // client can tell when it is complete.
                EXPECT_EQ( updates[ m ].version, computeXxHash32( record.voxels, sizeof( record.voxels ) ) );
                // In the full-pass case only the count and the version are checked, not which
                // blobs are sent.
                if( c.edits <= 4u )
                {
                    EXPECT_EQ( updates[ m ].blobIndex, blobs[ m ] );
                    EXPECT_EQ( updates[ m ].type, 2u );
                    const VoxelCoordinates& p = positions[ m ];
                    // The byte within the blob is the in-chunk offset modulo 512, the same
                    // contiguous layout used when comparing whole blobs.
                    EXPECT_EQ( updates[ m ].data[ getVoxelOffsetInChunk( at( p.x, p.y, p.z ) ) % 512u ], 9u );
                }
            }
        }
    }

    TEST( ChunkSync, AckOfAnOlderVersionLeavesTheChunkPending )
    {
        ReplicationWorld world;
        loadThreeChunks( world );
        world.replicateChunks( 1u, 1u );
        world.port.sent.clear();
        // The version the client is assumed to have received is the checksum of slot 2 from the
        // first pass.
        const uint32_t old = world.pWorld->world.chunks.pRecords[ 2 ].checksum;
        const uint64_t revision = world.pWorld->world.chunks.voxelRevision;
        // ( 1, 60, 1 ) lies in the air above the dirt of slot 2, so this changes that chunk's
        // checksum.
        world.pWorld->setVoxel( 5u, at( 1u, 60u, 1u ) );
        EXPECT_GT( world.pWorld->world.chunks.voxelRevision, revision );  // what readers derived is measured again
        const std::vector< uint8_t > bytes =
            test::wire::writeAcks( false, 7u, { { uint16_t( world.pWorld->world.chunks.pRecords[ 2 ].index ), old } } );
        // The ack names slot 2's chunk, but with the checksum it had before the edit.
        EXPECT_TRUE( receiveChunkAcks( world.pWorld, bytes.data(), bytes.size(), 0u ) );
        const ClientChunkEntry& entry = world.pWorld->clientTables[ 0 ].pEntries[ 2 ];
        // The stale version is stored as given. Because it does not match the current checksum,
        // the entry keeps fullSend set.
        EXPECT_EQ( entry.ackedVersion, old );
        EXPECT_EQ( entry.fullSend, 1u );
        world.replicateChunks( 1u, 16u );
        const std::vector< test::wire::ChunkUpdate > updates = decodeAll( world.port.take( ProtocolChannel_IslandReplication ) );
        ASSERT_FALSE( updates.empty() );
        // At tick 16 slot 2 is resent first, with its new checksum as the version.
        EXPECT_EQ( updates[ 0 ].chunkLoadIndex, 2u );
        EXPECT_EQ( updates[ 0 ].version, world.pWorld->world.chunks.pRecords[ 2 ].checksum );
    }

    TEST( ChunkSync, TheBudgetAndTheSessionLimitTheMessagesOfAnUpdate )
    {
        {
            // 3 ms per clock read: the budget is gone after the first cycle, which still serves every client.
            ReplicationWorld world;
            loadThreeChunks( world );
            // The port's clock advances 3 ms on every read, so the budget runs out after one
            // round.
            world.port.clockStep = 3000000u;
            // The mask 0b1011 selects clients 0, 1 and 3, and each gets exactly one message in
            // that round.
            world.replicateChunks( 0b1011u, 1u );
            ASSERT_EQ( world.port.sent.size(), 3u );
            EXPECT_EQ( world.port.sent[ 0 ].playerHandle, 0x100u );
            EXPECT_EQ( world.port.sent[ 1 ].playerHandle, 0x101u );
            EXPECT_EQ( world.port.sent[ 2 ].playerHandle, 0x103u );
        }
        {
            // A client the session has no message for ends the cycle at once and is done for the update.
            ReplicationWorld world;
            loadThreeChunks( world );
            // Only one message can be allocated, so client 0 gets it and client 1's failed
            // allocation ends the update.
            world.port.allocationsLeft = 1u;
            world.replicateChunks( 0b0011u, 1u );
            ASSERT_EQ( world.port.sent.size(), 1u );
            world.port.allocationsLeft = ~uint64_t( 0u );
            // A fresh update for client 1 alone starts at the first blob of the first order,
            // showing that the failed attempt did not advance its entry.
            world.replicateChunks( 0b0010u, 1u );
            test::wire::ChunkUpdate update{};
            ASSERT_TRUE( test::wire::readChunkUpdate( &update, world.port.sent[ 1 ].bytes ) );
            EXPECT_EQ( update.blobIndex, chunkBlobOrder[ 0 ][ 0 ] );
        }
        {
            // A blob that does not fit is traced and dropped; the entry stays at it, so the pass never ends.
            test::TraceRecorder traces;
            ReplicationWorld world;
            loadThreeChunks( world );
            // A 64-byte payload holds the header-only Empty and Dirt updates but not the 512 bytes
            // of a mixed blob.
            world.port.payloadCapacity = 64u;
            // A 10 µs clock step leaves the budget enough reads to reach the first mixed blob.
            world.port.clockStep = 10000u;
            world.replicateChunks( 1u, 1u );
            uint32_t firstMixed = 0u;
            const ChunkRecord& record = world.pWorld->world.chunks.pRecords[ 2 ];
            // Finds the position in the first order of slot 2's first mixed blob. Every blob
            // before it goes out without data.
            while( expectedKind( record.voxels + chunkBlobOrder[ 0 ][ firstMixed ] * 512u ) != 2u )
            {
                ++firstMixed;
            }
            EXPECT_EQ( world.port.sent.size(), firstMixed );
            // A message allocated for the blob that did not fit is handed back to the port rather
            // than sent.
            EXPECT_GT( world.port.released, 0u );
            EXPECT_FALSE( traces.withPrefix( "Discarded ChunkUpdate 2 Blob " +
                                             std::to_string( chunkBlobOrder[ 0 ][ firstMixed ] ) + "\n" )
                              .empty() );
            // The cursor stays at the blob that failed, and no completion tick is recorded, so no
            // later blob or chunk of this client goes out.
            EXPECT_EQ( world.pWorld->clientTables[ 0 ].pEntries[ 2 ].cursor, firstMixed );
            EXPECT_EQ( world.pWorld->clientTables[ 0 ].pEntries[ 2 ].passCompletedTick, NoTick );
        }
    }

    TEST( ChunkSync, AcksNeverCreateChunksAndAreBoundedByTheTables )
    {
        test::TraceRecorder traces;
        ReplicationWorld world;
        loadThreeChunks( world );
        world.replicateChunks( 1u, 1u );
        // ( 0, 0, 32 ) lies inside the island but was never loaded, while ( 0, 64, 0 ) lies above
        // the box.
        const uint16_t inside = uint16_t( chunkAt( 0u, 0u, 32u ) );
        const uint16_t outside = uint16_t( chunkAt( 0u, 64u, 0u ) );
        const std::vector< uint8_t > bytes = test::wire::writeAcks(
            false, 7u, { { inside, 0x1234u }, { outside, 0x1234u }, { 40000u, 0x1234u }, { 0xffffu, 0u } } );
        EXPECT_TRUE( receiveChunkAcks( world.pWorld, bytes.data(), bytes.size(), 0u ) );
        EXPECT_EQ( world.pWorld->world.chunks.recordCount, 3u );
        EXPECT_EQ( world.pWorld->world.chunks.findChunk( inside ), nullptr );
        // Only the chunk outside the box produces a trace line, which names the chunk's lowest
        // corner.
        EXPECT_EQ( traces.withPrefix( "[getNewChunk::load]" ),
                   std::vector< std::string >{ "[getNewChunk::load] New Chunk is out of Box 0 64 0\n" } );

        // A client's acks of chunks outside the island cost a line per interval, not one per ack: a full message of
        // them from the same client adds nothing, another client's has a line of its own.
        std::vector< std::pair< uint16_t, uint32_t > > outsideAcks;
        // Fills one message to capacity with acks of chunks stacked above the island. Each index
        // gets a distinct chunk, 32 voxels apart in x and then in y.
        for( uint32_t index = 0u; index < ReplicationAckCapacity; ++index )
        {
            outsideAcks.emplace_back( uint16_t( chunkAt( ( index % 32u ) * 32u, 64u + ( index / 32u ) * 32u, 0u ) ),
                                      0x1234u );
        }
        const std::vector< uint8_t > flood = test::wire::writeAcks( false, 7u, outsideAcks );
        EXPECT_TRUE( receiveChunkAcks( world.pWorld, flood.data(), flood.size(), 0u ) );
        // A second flood from client 0 adds no line, because the trace is limited per client and
        // interval.
        EXPECT_EQ( traces.withPrefix( "[getNewChunk::load]" ).size(), 1u );
        EXPECT_TRUE( receiveChunkAcks( world.pWorld, flood.data(), flood.size(), 1u ) );
        EXPECT_EQ( traces.withPrefix( "[getNewChunk::load]" ),
                   ( std::vector< std::string >{ "[getNewChunk::load] New Chunk is out of Box 0 64 0\n",
                                                 "[getNewChunk::load] New Chunk is out of Box 0 64 0\n" } ) );
        EXPECT_EQ( world.pWorld->world.chunks.recordCount, 3u );

        // Another island's acks, and any while the injection thread works, change nothing.
        const uint16_t loaded = uint16_t( world.pWorld->world.chunks.pRecords[ 0 ].index );
        const uint32_t version = world.pWorld->world.chunks.pRecords[ 0 ].checksum;
        // Instance number 8 belongs to another island, so this ack must be ignored even though it
        // names a loaded chunk at its current version.
        const std::vector< uint8_t > other = test::wire::writeAcks( false, 8u, { { loaded, version } } );
        EXPECT_TRUE( receiveChunkAcks( world.pWorld, other.data(), other.size(), 0u ) );
        // While busy is set, an ack from the right island is ignored too, and the replication
        // below adds no message.
        world.pWorld->busy.store( 1u );
        const std::vector< uint8_t > mine = test::wire::writeAcks( false, 7u, { { loaded, version } } );
        EXPECT_TRUE( receiveChunkAcks( world.pWorld, mine.data(), mine.size(), 0u ) );
        world.replicateChunks( 1u, 100u );
        // port.sent was not cleared after the first update, so its 129 messages are still the
        // whole list.
        EXPECT_EQ( world.port.sent.size(), 129u );  // only those of the first update
        EXPECT_EQ( world.pWorld->clientTables[ 0 ].pEntries[ 0 ].ackedVersion, NoAckedVersion );
        world.pWorld->busy.store( 0u );
        EXPECT_TRUE( receiveChunkAcks( world.pWorld, mine.data(), mine.size(), 4u ) );  // client index 4 & 3 = 0
        EXPECT_EQ( world.pWorld->clientTables[ 0 ].pEntries[ 0 ].ackedVersion, version );
        // A matching ack clears fullSend, so nothing more is due for that chunk.
        EXPECT_EQ( world.pWorld->clientTables[ 0 ].pEntries[ 0 ].fullSend, 0u );
    }

    TEST( ChunkSync, MalformedAckMessagesAreDroppedWithATrace )
    {
        // The two acks give the readers below a count of 2 to check against.
        const std::vector< uint8_t > good = test::wire::writeAcks( false, 7u, { { 1u, 2u }, { 3u, 4u } } );
        std::vector< uint8_t > tooMany = test::wire::writeAcks(
            false, 7u, std::vector< std::pair< uint16_t, uint32_t > >( 129u, { 0u, 0u } ) );
        // Dropping the last two bytes cuts the final ack short.
        std::vector< uint8_t > truncated = good;
        truncated.resize( good.size() - 2u );
        std::vector< uint8_t > trailing = good;
        trailing.push_back( 0u );
        struct Case
        {
            const char* pName;
            std::vector< uint8_t > bytes;
            bool accepted;
        };
        const Case cases[] = { { "good", good, true },
                               { "empty", {}, false },
                               { "one byte", { 7u }, false },
                               { "count without acks", { 7u, 0u, 1u }, false },
                               { "truncated", truncated, false },
                               { "129 acks", tooMany, false },
                               { "trailing byte", trailing, false } };
        for( const Case& c : cases )
        {
            test::TraceRecorder traces;
            VoxelWorldChunkAcks acks{};
            // Every rejected case must leave exactly one trace line and no acks.
            EXPECT_EQ( readVoxelWorldChunkAcks( &acks, c.bytes.data(), c.bytes.size(), 2u ), c.accepted ) << c.pName;
            EXPECT_EQ( traces.withPrefix( "[islandserver] Dropped a malformed VoxelWorldChunkAcks" ).size(),
                       c.accepted ? 0u : 1u )
                << c.pName;
            EXPECT_EQ( acks.chunkAckCount, c.accepted ? 2u : 0u ) << c.pName;
            FluidChunkAcks fluidAcks{};
            const std::vector< uint8_t > fluidBytes = c.bytes;
            if( c.accepted )
            {
                // The fluid reader is checked on its own encoding. The second ack must keep its
                // chunk id and checksum in order.
                const std::vector< uint8_t > fluidGood = test::wire::writeAcks( true, 7u, { { 1u, 2u }, { 3u, 4u } } );
                EXPECT_TRUE( readFluidChunkAcks( &fluidAcks, fluidGood.data(), fluidGood.size(), 2u ) );
                EXPECT_EQ( fluidAcks.acks[ 1 ].chunkId, 3u );
                EXPECT_EQ( fluidAcks.acks[ 1 ].chunkCrc, 4u );
            }
            else
            {
                // The same malformed bytes must also fail the fluid reader.
                EXPECT_FALSE( readFluidChunkAcks( &fluidAcks, fluidBytes.data(), fluidBytes.size(), 2u ) ) << c.pName;
            }
        }
    }

    TEST( VoxelEdits, SetVoxelPlacesOnlyIntoAirAndQueuesOnlyRealChanges )
    {
        test::TraceRecorder traces;
        ReplicationWorld world;
        loadThreeChunks( world );
        world.replicateChunks( 1u, 1u );
        ackAll( world, 0u );
        world.port.sent.clear();
        ClientChunkEntry& entry = world.pWorld->clientTables[ 0 ].pEntries[ 0 ];
        // Remembers the version client 0 acked for slot 0, to show below that an edit undone
        // returns the chunk to it.
        const uint32_t acked = entry.ackedVersion;

        // Onto a block: nothing changes, nothing is queued.
        world.pWorld->setVoxel( 9u, at( 1u, 1u, 1u ) );
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 1u, 1u, 1u ) ), 1u );
        EXPECT_EQ( entry.changedBlobCount, 0u );

        // Placed and removed again: the version is the acknowledged one, the blob stays listed.
        world.pWorld->setVoxel( 9u, at( 1u, 20u, 30u ) );
        EXPECT_NE( world.pWorld->world.chunks.pRecords[ 0 ].checksum, acked );
        world.pWorld->setVoxel( 0u, at( 1u, 20u, 30u ) );
        EXPECT_EQ( world.pWorld->world.chunks.pRecords[ 0 ].checksum, acked );
        // The blob stays listed after the undo, but its message is skipped because the version
        // equals the acked one.
        EXPECT_EQ( entry.changedBlobCount, 1u );
        EXPECT_EQ( entry.changedBlobs[ 0 ], ( at( 1u, 20u, 30u ) >> 9u ) & 63u );
        world.replicateChunks( 1u, 100u );
        EXPECT_TRUE( world.port.sent.empty() );

        // The first edit in a chunk without record creates it zeroed; outside the island it is traced and dropped.
        world.pWorld->setVoxel( 4u, at( 40u, 40u, 40u ) );
        ASSERT_EQ( world.pWorld->world.chunks.recordCount, 4u );
        const ChunkRecord& created = world.pWorld->world.chunks.pRecords[ 3 ];
        EXPECT_EQ( created.index, chunkAt( 40u, 40u, 40u ) );
        // The checksum of a freshly created chunk already covers the voxel just placed.
        EXPECT_EQ( created.checksum, computeXxHash32( created.voxels, sizeof( created.voxels ) ) );
        uint32_t nonZero = 0u;
        for( const uint8_t v : created.voxels )
        {
            nonZero += v != 0u ? 1u : 0u;
        }
        EXPECT_EQ( nonZero, 1u );
        // x = 70 falls in the chunk starting at 64, past the island's box, so no record is created
        // and the trace names that corner.
        world.pWorld->setVoxel( 4u, at( 70u, 3u, 5u ) );
        EXPECT_EQ( world.pWorld->world.chunks.recordCount, 4u );
        EXPECT_EQ( traces.withPrefix( "[getNewChunk::load]" ),
                   std::vector< std::string >{ "[getNewChunk::load] New Chunk is out of Box 64 0 0\n" } );
    }

    TEST( VoxelEdits, RemoveVoxelChecksRightsAndUpdatesFluidAndHeight )
    {
        ReplicationWorld world;
        loadThreeChunks( world );
        FluidHeightIterator iterator{ world.pWorld, 0u };
        world.pWorld->pHeightMap->reset( world.pWorld->world.chunks.boxMin, world.pWorld->world.chunks.boxMax );
        // The iterator fills the maps in steps and returns true only when done, so the loop runs
        // until it reports completion.
        while( !initFluidAndHeightMaps( &iterator ) )
        {
        }
        // The top of the dirt slab (y 32..47) over column (1, 0).
        const uint32_t x = 1u;
        const uint32_t y = 47u;
        const uint32_t z = 0u;
        // The height is one above the topmost colliding voxel, so dirt up to y 47 gives 48.
        ASSERT_EQ( world.pWorld->pHeightMap->getHeight( x, z ), 48u );
        const VoxelIndex top = at( x, y, z );
        EXPECT_EQ( *world.pFluid->getCell( x, y, z ), 0x83u );

        struct Case
        {
            const char* pName;
            bool disabled;
            bool canModify;
            uint16_t user;
            bool removed;
        };
        // Each case sets the island lock and client 0's right, then removes as the given user.
        // IslandUser removes even on a locked island, and user 5 needs no client right but is
        // still stopped by the lock.
        const Case cases[] = { { "client without the right", false, false, 0u, false },
                               { "an entity that is no player, locked island", true, true, 5u, false },
                               { "an entity that is no player", false, false, 5u, true },
                               { "island locked for clients", true, true, 0u, false },
                               { "island itself on a locked island", true, false, IslandUser, true },
                               { "client with the right", false, true, 0u, true } };
        for( const Case& c : cases )
        {
            world.pWorld->rights.modificationDisabled = c.disabled ? 1u : 0u;
            // resetClient sets whether client 0 may modify, so each case starts from its own
            // right.
            world.pWorld->resetClient( 0u, c.canModify );
            world.pWorld->removeVoxel( top, c.user );
            EXPECT_EQ( world.pWorld->world.chunks.getVoxel( top ), c.removed ? 0u : 1u ) << c.pName;
            EXPECT_EQ( *world.pFluid->getCell( x, y, z ), c.removed ? 0u : 0x83u ) << c.pName;
            EXPECT_EQ( world.pWorld->pHeightMap->getHeight( x, z ), c.removed ? 47u : 48u ) << c.pName;
            if( c.removed )
            {
                // After a removal the island puts the dirt back, which restores the fluid cell and
                // the height. That way every case starts from the same voxel.
                world.pWorld->setBlockAtIndex( 1u, top, IslandUser );
                EXPECT_EQ( *world.pFluid->getCell( x, y, z ), 0x83u );
                EXPECT_EQ( world.pWorld->pHeightMap->getHeight( x, z ), 48u );
            }
        }
        // Outside the island box nothing is removed, whoever asks.
        EXPECT_FALSE( world.pWorld->canChangeVoxelAt( at( 64u, 0u, 0u ), IslandUser ) );
        EXPECT_FALSE( world.pWorld->canChangeVoxelAt( InvalidVoxelIndex, IslandUser ) );
    }

    // Clients 0 (a visitor: its group may not modify the island) and 1 (may) both hold the island's chunks: the
    // visitor's placements and removals change nothing and send nothing; the other's reach the visitor as the
    // changed blobs of the chunk.
    TEST( VoxelEdits, OnlyAClientWhoseGroupMayModifyChangesVoxelsAndTheOtherClientReceivesIt )
    {
        ReplicationWorld world;
        loadThreeChunks( world );
        world.pWorld->resetClient( 0u, false );
        world.pWorld->resetClient( 1u, true );
        // Both clients receive and ack the whole island first, so only later edits can cause
        // messages.
        world.replicateChunks( 3u, 1u );
        ackAll( world, 0u );
        ackAll( world, 1u );
        world.port.sent.clear();
        // Column ( 5, 5 ) has a spike at y 18, so y 20 above it is air, which the asserts below
        // confirm.
        const VoxelIndex air = at( 5u, 20u, 5u );
        const VoxelIndex dirt = at( 6u, 7u, 6u );
        ASSERT_EQ( world.pWorld->world.chunks.getVoxel( air ), 0u );
        ASSERT_EQ( world.pWorld->world.chunks.getVoxel( dirt ), 1u );

        // Client 0 lacks the right, so both its placement and its removal leave the voxels and the
        // queues untouched.
        world.pWorld->setBlockAtIndex( 2u, air, 0u );
        world.pWorld->removeVoxel( dirt, 0u );
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( air ), 0u );
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( dirt ), 1u );
        world.replicateChunks( 3u, 100u );
        EXPECT_TRUE( world.port.sent.empty() );

        // User 1 is the client given the right, so its edits go through.
        world.pWorld->setBlockAtIndex( 2u, air, 1u );
        world.pWorld->removeVoxel( dirt, 1u );
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( air ), 2u );
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( dirt ), 0u );
        world.replicateChunks( 3u, 200u );
        std::vector< RecordingReplicationPort::Sent > toVisitor;
        for( const RecordingReplicationPort::Sent& message : world.port.take( ProtocolChannel_IslandReplication ) )
        {
            if( message.playerHandle == 0x100u )
            {
                toVisitor.push_back( message );
            }
        }
        const std::vector< test::wire::ChunkUpdate > updates = decodeAll( toVisitor );
        // The two edits fall in different blobs of chunk 0, one at y 16..23 and one at y 0..7.
        // Each is now mixed and goes out as one full 512-byte blob.
        ASSERT_EQ( updates.size(), 2u );
        bool sawPlacement = false;
        bool sawRemoval = false;
        for( const test::wire::ChunkUpdate& update : updates )
        {
            ASSERT_EQ( update.data.size(), 512u );
            if( update.blobIndex == ( ( air >> 9u ) & 63u ) )
            {
                sawPlacement = update.data[ getVoxelOffsetInChunk( air ) % 512u ] == 2u;
            }
            if( update.blobIndex == ( ( dirt >> 9u ) & 63u ) )
            {
                sawRemoval = update.data[ getVoxelOffsetInChunk( dirt ) % 512u ] == 0u;
            }
        }
        EXPECT_TRUE( sawPlacement );
        EXPECT_TRUE( sawRemoval );
    }

    TEST( ChunkFluidLoading, ColumnsStartAtTheLowestChunkAndOnlyRiseAbove )
    {
        test::TraceRecorder traces;
        // The island is 256 voxels tall, so the height map must hold columns through the top
        // chunk.
        ReplicationWorld world( IslandSize{ 64u, 256u, 64u } );
        VoxelHeightMap* pHeights = world.pWorld->pHeightMap;
        // Lowest chunk: the stale height 200 is recomputed from its voxels.
        pHeights->setHeight( 2u, 3u, 200u );
        test::setVoxelDirect( world.pWorld, 2u, 4u, 3u, 1u );
        // Loading the lowest chunk recomputes each column from its voxels, discarding the stale
        // value. The voxel at y 4 gives a height of 5.
        world.pWorld->loadChunkIntoFluid( chunkAt( 0u, 0u, 0u ) );
        EXPECT_EQ( pHeights->getHeight( 2u, 3u ), 5u );
        // A higher chunk only raises.
        test::setVoxelDirect( world.pWorld, 2u, 40u, 3u, 1u );
        test::setVoxelDirect( world.pWorld, 5u, 40u, 5u, 1u );
        pHeights->setHeight( 5u, 5u, 50u );
        // For a higher chunk a column is only raised. A voxel at y 40 lifts ( 2, 3 ) to 41, but (
        // 5, 5 ) keeps its greater 50.
        world.pWorld->loadChunkIntoFluid( chunkAt( 0u, 32u, 0u ) );
        EXPECT_EQ( pHeights->getHeight( 2u, 3u ), 41u );
        EXPECT_EQ( pHeights->getHeight( 5u, 5u ), 50u );

        // The invisible helpers neither raise nor count as colliding; 244 displaces fluid without collision.
        struct Case
        {
            uint8_t blockType;
            uint8_t cell;
            uint8_t height;
        };
        // Each case pairs a block type with the fluid cell and column height expected at y 10.
        const Case cases[] = { { 244u, 0x80u, 0u }, { 252u, 0u, 0u }, { 254u, 0u, 0u }, { 1u, 0x83u, 11u },
                               { 250u, 0u, 11u }, { 251u, 0u, 11u } };
        // Each case uses its own column x, from 10 to 15, and reloads the lowest chunk so the
        // heights are recomputed without interference.
        uint32_t x = 10u;
        for( const Case& c : cases )
        {
            test::setVoxelDirect( world.pWorld, x, 10u, 10u, c.blockType );
            world.pWorld->loadChunkIntoFluid( chunkAt( 0u, 0u, 0u ) );
            EXPECT_EQ( *world.pFluid->getCell( x, 10u, 10u ), c.cell ) << int( c.blockType );
            EXPECT_EQ( pHeights->getHeight( x, 10u ), c.height ) << int( c.blockType );
            ++x;
        }

        // A colliding voxel at y = 255 cannot raise its column to 256.
        test::setVoxelDirect( world.pWorld, 7u, 255u, 7u, 1u );
        // The chunk at ( 7, 255, 7 ) is the top chunk of the 256-voxel island.
        world.pWorld->loadChunkIntoFluid( chunkAt( 7u, 255u, 7u ) );
        EXPECT_EQ( pHeights->getHeight( 7u, 7u ), 0u );

        // A chunk outside the island gets no record.
        const uint64_t records = world.pWorld->world.chunks.recordCount;
        // z = 64 is past the island's box, so loading fails with one trace naming that chunk's
        // corner.
        world.pWorld->loadChunkIntoFluid( chunkAt( 0u, 0u, 64u ) );
        EXPECT_EQ( world.pWorld->world.chunks.recordCount, records );
        EXPECT_EQ( traces.withPrefix( "[getNewChunk::load]" ),
                   std::vector< std::string >{ "[getNewChunk::load] New Chunk is out of Box 0 0 64\n" } );
    }

    // A client with nothing due is not scanned again until a voxel, an entry or the resend tick changes that: the
    // same random edits, acks, resets and tick gaps on two islands, one of which forgets what its scans learnt
    // before every update, send the same bytes, and the other was spared scans on many ticks.
    TEST( ChunkSync, AnIdleClientsSkippedScansSendWhatFullScansSend )
    {
        ReplicationWorld remembering;
        ReplicationWorld forgetting;
        loadThreeChunks( remembering );
        loadThreeChunks( forgetting );
        // A fixed seed makes every run draw the same event sequence, so a failing step can be
        // reproduced.
        std::mt19937 random( 120u );
        const auto pick = [ &random ]( uint32_t count ) { return uint32_t( random() % count ); };
        uint64_t tick = 1u;
        uint64_t sparedUpdates = 0u;
        uint64_t messages = 0u;
        for( uint32_t step = 0u; step < 600u; ++step )
        {
            // Out of 20 draws, 3 edit a voxel, 5 ack everything, 2 ack one chunk, 1 resets a
            // client, and the rest only advance the tick.
            const uint32_t event = pick( 20u );
            if( event < 3u )
            {
                // Places a block or clears a voxel anywhere on the island, a new chunk now and then.
                const VoxelIndex index = at( pick( 64u ), pick( 64u ), pick( 64u ) );
                // One edit in three clears the voxel, and the rest place a type from 2 to 4.
                const uint8_t value = pick( 3u ) == 0u ? uint8_t( 0u ) : uint8_t( 2u + pick( 3u ) );
                remembering.pWorld->setVoxel( value, index );
                forgetting.pWorld->setVoxel( value, index );
            }
            else if( event < 8u )
            {
                const uint32_t client = pick( 2u );
                ackAll( remembering, client );
                ackAll( forgetting, client );
            }
            else if( event < 10u )
            {
                // One chunk at its current version or at a stale one.
                const uint64_t slot = pick( uint32_t( remembering.pWorld->world.chunks.recordCount ) );
                const ChunkRecord& record = remembering.pWorld->world.chunks.pRecords[ slot ];
                // XOR with a nonzero constant always yields a version different from the current
                // one, producing a stale ack.
                const uint32_t version = pick( 2u ) == 0u ? record.checksum : record.checksum ^ 0x5a5au;
                const std::vector< uint8_t > bytes =
                    test::wire::writeAcks( false, 7u, { { uint16_t( record.index ), version } } );
                const uint32_t client = pick( 2u );
                EXPECT_TRUE( receiveChunkAcks( remembering.pWorld, bytes.data(), bytes.size(), client ) );
                EXPECT_TRUE( receiveChunkAcks( forgetting.pWorld, bytes.data(), bytes.size(), client ) );
            }
            else if( event == 10u )
            {
                const uint32_t client = pick( 2u );
                remembering.pWorld->resetClient( client, true );
                forgetting.pWorld->resetClient( client, true );
            }
            // One tick in four jumps by 1 to 20 ticks, which sometimes crosses the resend age.
            tick += pick( 4u ) == 0u ? 1u + pick( 20u ) : 1u;
            bool quiet = true;
            for( uint32_t client = 0u; client < 2u; ++client )
            {
                // The table is grown before isQuietAt is asked, so it covers any chunk created
                // this step.
                remembering.pWorld->growClientChunkTable( client );
                quiet = quiet && remembering.pWorld->clientTables[ client ].isQuietAt(
                                     tick, remembering.pWorld->world.chunks.voxelRevision );
                // Marking the entries changed before every update makes the forgetting world scan
                // each client in full.
                forgetting.pWorld->clientTables[ client ].noteEntriesChanged();
            }
            // Counts the updates in which both clients of the remembering world could skip their
            // scan.
            sparedUpdates += quiet ? 1u : 0u;
            remembering.replicateChunks( 3u, tick );
            forgetting.replicateChunks( 3u, tick );
            const std::vector< RecordingReplicationPort::Sent > sent =
                remembering.port.take( ProtocolChannel_IslandReplication );
            const std::vector< RecordingReplicationPort::Sent > expected =
                forgetting.port.take( ProtocolChannel_IslandReplication );
            // Both worlds must send the same messages, to the same handles, in the same order at
            // every step.
            ASSERT_EQ( sent.size(), expected.size() ) << "step " << step << ", tick " << tick;
            for( size_t m = 0u; m < sent.size(); ++m )
            {
                ASSERT_EQ( sent[ m ].playerHandle, expected[ m ].playerHandle ) << step;
                ASSERT_EQ( sent[ m ].bytes, expected[ m ].bytes ) << "step " << step << ", message " << m;
            }
            messages += sent.size();
        }
        // Both floors make sure that skipped scans and sent messages actually occurred, so the
        // equality above is not met trivially.
        EXPECT_GT( sparedUpdates, 100u );
        EXPECT_GT( messages, 1000u );
    }
}  // namespace quor
