/*
 * Tests the server side of fluid replication through a ReplicationWorld, which holds a fluid
 * volume, its fluid sync state and a test port whose clock, round trip and message allocations the
 * tests set. Helpers pour water and mark its blob, run replicateFluid, decode what the port took
 * on the fluid channel and feed client acks back through receiveFluidChunkAcks. The tests follow
 * one client's flow: resetClient queues a backlog, updates send the pending blobs of a chosen
 * chunk highest blob first, an ack at the chunk's current checksum clears it, and an end marker
 * with chunk id 0xffff follows until it is acknowledged. Further tests pin the chunk score bands,
 * the resend delay, the busy and send switches, foreign and malformed acks, and that updates which
 * skip their scans send exactly what full scans send.
 */
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"

#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include <gtest/gtest.h>

#include <random>

namespace quor
{
    namespace
    {
        using test::ReplicationWorld;

        // Client positions for tests where position does not matter; every entry is the origin.
        const VoxelCoordinates Origins[ 4 ] = { { 0u, 0u, 0u }, { 0u, 0u, 0u }, { 0u, 0u, 0u }, { 0u, 0u, 0u } };

        // Takes every message queued on the fluid replication channel and decodes each as a
        // FluidBlob, keeping the order in which they were taken; tests rely on that order to check
        // send order. An undecodable message fails the test but is still appended.
        std::vector< test::wire::FluidBlob > takeFluid( ReplicationWorld& world )
        {
            std::vector< test::wire::FluidBlob > blobs;
            for( const auto& message : world.port.take( ProtocolChannel_FluidReplication ) )
            {
                // Value-initialised so any field the reader leaves alone reads as zero.
                test::wire::FluidBlob blob{};
                EXPECT_TRUE( test::wire::readFluidBlob( &blob, message.bytes ) );
                blobs.push_back( blob );
            }
            return blobs;
        }

        // Acknowledges the given (chunk id, checksum) pairs as if the client had sent them for
        // this world's instance, and expects the message to be accepted.
        void ackFluid( ReplicationWorld& world, uint32_t client, const std::vector< std::pair< uint16_t, uint32_t > >& acks )
        {
            const std::vector< uint8_t > bytes = test::wire::writeAcks( true, world.pWorld->instanceNr, acks );
            EXPECT_TRUE( receiveFluidChunkAcks( world.pFluidSync, world.pFluid, world.pWorld->instanceNr, bytes.data(),
                                                bytes.size(), client ) );
        }

        // Water of a level in one cell, marked for replication.
        void pour( ReplicationWorld& world, uint32_t x, uint32_t y, uint32_t z, uint8_t level )
        {
            world.pFluid->setLevel( x, y, z, level );
            // Only the blob mark is set here; the tests call updateClientChunks themselves when
            // the change must reach the clients.
            world.pFluid->markBlobChanged( x, y, z );
        }

        // Blob 3 and blob 40 of sync chunk 0 hold water (blob = (x / 4) * 8 + z / 4), and the client arrives.
        void pourBlobs3And40( ReplicationWorld& world, uint32_t client )
        {
            world.createFluidSync();
            // Cell (0, 5, 12): x / 4 = 0, z / 4 = 3, so blob 0 * 8 + 3 = 3.
            pour( world, 0u, 5u, 12u, 100u );
            // Cell (20, 9, 0): x / 4 = 5, z / 4 = 0, so blob 5 * 8 + 0 = 40.
            pour( world, 20u, 9u, 0u, 127u );
            // Chunk state is updated before the reset, and the next test finds bits 3 and 40 in
            // the reset client's pending mask.
            world.pFluidSync->updateClientChunks( world.pFluid );
            world.pFluidSync->resetClient( client );
        }
    }  // namespace

    TEST( FluidSync, ClientOnAnIslandWithoutFluidGetsTheEndMarkerThenNothing )
    {
        ReplicationWorld world;
        world.createFluidSync();
        world.pFluidSync->resetClient( 0u );
        // The reset counts eight pending chunks although none holds water; the update below still
        // sends only the end marker.
        EXPECT_EQ( world.pFluidSync->clients[ 0 ].pendingCount, 8u );
        world.replicateFluid( 1u, Origins );
        std::vector< test::wire::FluidBlob > blobs = takeFluid( world );
        ASSERT_EQ( blobs.size(), 1u );
        // The end marker: chunk id 0xffff, zero checksum, zero pending count and no payload.
        EXPECT_EQ( blobs[ 0 ].chunkId, 0xffffu );
        EXPECT_EQ( blobs[ 0 ].chunkCrc, 0u );
        EXPECT_EQ( blobs[ 0 ].pendingCount, 0u );
        EXPECT_TRUE( blobs[ 0 ].data.empty() );
        // The client waits for the marker's ack in this state.
        EXPECT_EQ( world.pFluidSync->clients[ 0 ].state, ClientFluidSyncState_EndMarkerDue );

        // Unacknowledged, the marker goes out once per update.
        world.replicateFluid( 1u, Origins );
        EXPECT_EQ( takeFluid( world ).size(), 1u );
        // An ack list that starts with the marker makes the client steady and ignores the rest.
        ackFluid( world, 0u, { { 0xffffu, 0u }, { 1u, 0x1234u } } );
        EXPECT_EQ( world.pFluidSync->clients[ 0 ].state, ClientFluidSyncState_Steady );
        // Chunk 1 keeps the empty-chunk hash instead of taking 0x1234, which followed the marker
        // in the same list.
        EXPECT_EQ( world.pFluidSync->clients[ 0 ].pEntries[ 1 ].ackedCrc, VoxelFluid::getEmptyChunkHash() );
        world.replicateFluid( 1u, Origins );
        // Steady with nothing pending, an update sends nothing, not even the marker.
        EXPECT_TRUE( takeFluid( world ).empty() );
    }

    TEST( FluidSync, BacklogIsSentHighestBlobFirstUntilAcknowledged )
    {
        ReplicationWorld world;
        pourBlobs3And40( world, 1u );
        // One bit per blob with water: bits 3 and 40 from the two pours.
        EXPECT_EQ( world.pFluidSync->clients[ 1 ].pEntries[ 0 ].pendingMask, ( uint64_t( 1u ) << 3u ) | ( uint64_t( 1u ) << 40u ) );
        world.replicateFluid( 2u, Origins );
        std::vector< test::wire::FluidBlob > blobs = takeFluid( world );
        ASSERT_EQ( blobs.size(), 2u );
        // Blob 40 goes out before blob 3.
        EXPECT_EQ( blobs[ 0 ].blobId, 40u );
        EXPECT_EQ( blobs[ 1 ].blobId, 3u );
        // Every blob of the pass carries the chunk's current stable hash; the client acknowledges
        // with it below.
        const uint32_t crc = world.pFluid->pSyncChunks[ 0 ].stableHash;
        EXPECT_NE( crc, VoxelFluid::getEmptyChunkHash() );
        for( const test::wire::FluidBlob& blob : blobs )
        {
            // The default world's instance number is 7, the number the foreign-ack test also
            // passes.
            EXPECT_EQ( blob.instanceNr, 7u );
            EXPECT_EQ( blob.chunkId, 0u );
            EXPECT_EQ( blob.chunkCrc, crc );
            // One chunk, chunk 0, is still outstanding for this client while these blobs are sent.
            EXPECT_EQ( blob.pendingCount, 1u );
        }
        const ClientFluidChunkEntry& entry = world.pFluidSync->clients[ 1 ].pEntries[ 0 ];
        // After the pass the cursor reads 63, the top bit of the 64-bit mask.
        EXPECT_EQ( entry.cursor, 63u );
        EXPECT_NE( entry.lastSentTime, 0u );
        // The backlog is not acknowledged yet, so the client stays in its initial state.
        EXPECT_EQ( world.pFluidSync->clients[ 1 ].state, ClientFluidSyncState_Initial );

        // Sent but not acknowledged: nothing before the resend age (round trip 200 ms + 1 s).
        world.port.roundTrip = 200000000u;
        world.port.clock = entry.lastSentTime + 500000000u;
        world.replicateFluid( 2u, Origins );
        EXPECT_TRUE( takeFluid( world ).empty() );
        // 1 200 000 000 ns = the 200 ms round trip plus 1 s, so both blobs are sent again; at 500
        // ms above nothing was.
        world.port.clock = entry.lastSentTime + 1200000000u;
        world.replicateFluid( 2u, Origins );
        EXPECT_EQ( takeFluid( world ).size(), 2u );

        // The ack of the current checksum clears the chunk; the backlog is done and the marker follows.
        ackFluid( world, 1u, { { 0u, crc } } );
        // The entry is a reference into the client, so it shows the cleared mask directly.
        EXPECT_EQ( entry.pendingMask, 0u );
        world.replicateFluid( 2u, Origins );
        blobs = takeFluid( world );
        ASSERT_EQ( blobs.size(), 1u );
        // With the backlog done the end marker comes next.
        EXPECT_EQ( blobs[ 0 ].chunkId, 0xffffu );
    }

    TEST( FluidSync, NoBlobIsTakenFromThePassWithoutAMessage )
    {
        ReplicationWorld world;
        pourBlobs3And40( world, 0u );
        // The port grants one message, so the pass sends blob 40 and must keep blob 3 pending
        // rather than drop it.
        world.port.allocationsLeft = 1u;
        world.replicateFluid( 1u, Origins );
        std::vector< test::wire::FluidBlob > blobs = takeFluid( world );
        ASSERT_EQ( blobs.size(), 1u );
        EXPECT_EQ( blobs[ 0 ].blobId, 40u );
        // All bits set lifts the allocation limit; the next update sends the blob left over.
        world.port.allocationsLeft = ~uint64_t( 0u );
        world.replicateFluid( 1u, Origins );
        blobs = takeFluid( world );
        ASSERT_EQ( blobs.size(), 1u );
        EXPECT_EQ( blobs[ 0 ].blobId, 3u );
    }

    TEST( FluidSync, AChunkAcknowledgedAtItsChecksumIsSkippedAndCleared )
    {
        ReplicationWorld world;
        world.createFluidSync();
        pour( world, 40u, 40u, 40u, 50u );
        world.pFluidSync->updateClientChunks( world.pFluid );
        world.pFluidSync->resetClient( 0u );
        // Index of the sync chunk holding cell (40, 40, 40).
        const uint16_t chunk = world.pFluid->getSyncChunkIndex( 40u, 40u, 40u );
        ClientFluidChunkEntry& entry = world.pFluidSync->clients[ 0 ].pEntries[ chunk ];
        EXPECT_NE( entry.pendingMask, 0u );
        // Acknowledged while the chunk is not being sent: the pending bits go at the next choice.
        entry.ackedCrc = world.pFluid->pSyncChunks[ chunk ].stableHash;
        // With the only pending chunk acknowledged at its current hash, nothing is chosen, and the
        // choice clears that chunk's pending bits as it skips it.
        EXPECT_FALSE( ServerFluidSynchronizationState::chooseNextChunk( &world.pFluidSync->clients[ 0 ], world.pFluid,
                                                                         VoxelCoordinates{ 16u, 16u, 16u }, 5u, 1u ) );
        EXPECT_EQ( entry.pendingMask, 0u );
    }

    TEST( FluidSync, ScoreBandsWeighAgeByDistance )
    {
        struct Case
        {
            float distanceSquared;
            double seconds;
            float score;
        };
        // Distance edges in d2 are 256, 2304 and 9216 (16, 48 and 96 squared); each band is probed
        // on both sides. Rows inside a band match seconds / 4, / 8, / 12 and / 24, e.g. d2 2304 at
        // 8 s gives 8 / 12.
        const Case cases[] = { { 0.0f, 2.0, 0.5f },         { 255.0f, 4.0, 192.0f },    { 256.0f, 2.0, 0.25f },
                               { 2303.0f, 8.0, 64.0f },     { 2304.0f, 8.0, 8.0f / 12.0f }, { 9215.0f, 12.0, 32.0f },
                               { 9216.0f, 23.0, 23.0f / 24.0f }, { 9216.0f, 48.0, 2.0f } };
        for( const Case& c : cases )
        {
            // Age is passed in nanoseconds.
            EXPECT_FLOAT_EQ( computeFluidChunkScore( c.distanceSquared, uint64_t( c.seconds * 1e9 ), 1u ), c.score )
                << c.distanceSquared << " " << c.seconds;
        }
        // With a last argument of 0 the score is 1e37 for this distance and age.
        EXPECT_EQ( computeFluidChunkScore( 0.0f, 5000000000u, 0u ), 1e37f );

        // The lowest score wins; between two never-sent chunks the later one.
        ReplicationWorld world;
        world.createFluidSync();
        ClientFluidState& client = world.pFluidSync->clients[ 0 ];
        for( uint64_t j = 0u; j < client.count; ++j )
        {
            // Zeroing every acknowledged checksum makes the chooser find a chunk to send, as the
            // next assertion checks.
            client.pEntries[ j ].ackedCrc = 0u;
        }
        const uint64_t now = 100000000000u;
        EXPECT_TRUE( ServerFluidSynchronizationState::chooseNextChunk( &client, world.pFluid, VoxelCoordinates{ 16u, 16u, 16u },
                                                                        now, 1u ) );
        // No chunk has been sent, so scores tie and the later chunk, 7, wins.
        EXPECT_EQ( client.currentChunk, 7u );
        // Chunk 0 holds the client (band 1, 2 s: 0.5); chunk 7 is far (band 3 at d2 = 3 x 32^2, 2 s: 1/6).
        client.pEntries[ 0 ].lastSentTime = now - 2000000000u;
        client.pEntries[ 7 ].lastSentTime = now - 2000000000u;
        // Cleared so the next choice starts without a current chunk.
        client.currentChunk = NoFluidChunk;
        EXPECT_TRUE( ServerFluidSynchronizationState::chooseNextChunk( &client, world.pFluid, VoxelCoordinates{ 16u, 16u, 16u },
                                                                        now, 1u ) );
        // Chunk 7 scores 1/6 against chunk 0's 0.5, and the lower score wins.
        EXPECT_EQ( client.currentChunk, 7u );
        // The chunk just finished is never chosen again at once.
        EXPECT_TRUE( ServerFluidSynchronizationState::chooseNextChunk( &client, world.pFluid, VoxelCoordinates{ 16u, 16u, 16u },
                                                                        now, 1u ) );
        // Chunk 7 was just finished, so chunk 0 is taken instead.
        EXPECT_EQ( client.currentChunk, 0u );
    }

    TEST( FluidSync, BusyStateDebugSwitchAndForeignAcksStopReplication )
    {
        test::TraceRecorder traces;
        ReplicationWorld world;
        world.createFluidSync();
        pour( world, 1u, 1u, 1u, 10u );
        world.pFluidSync->resetClient( 0u );
        // While busy is set, an update sends nothing and the marker ack leaves the client in its
        // initial state.
        world.pFluidSync->busy.store( 1u );
        world.replicateFluid( 1u, Origins );
        ackFluid( world, 0u, { { 0xffffu, 0u } } );
        EXPECT_TRUE( world.port.sent.empty() );
        EXPECT_EQ( world.pFluidSync->clients[ 0 ].state, ClientFluidSyncState_Initial );
        world.pFluidSync->busy.store( 0u );
        const std::vector< uint8_t > foreign = test::wire::writeAcks( true, 9u, { { 0xffffu, 0u } } );
        // An ack list for instance 9 given to instance 7 is accepted as a message but changes no
        // client state.
        EXPECT_TRUE( receiveFluidChunkAcks( world.pFluidSync, world.pFluid, 7u, foreign.data(), foreign.size(), 0u ) );
        EXPECT_EQ( world.pFluidSync->clients[ 0 ].state, ClientFluidSyncState_Initial );
        // Two bytes are too short to parse: the call returns false and one trace reports the drop.
        const std::vector< uint8_t > broken = { 7u, 0u };
        EXPECT_FALSE( receiveFluidChunkAcks( world.pFluidSync, world.pFluid, 7u, broken.data(), broken.size(), 0u ) );
        EXPECT_EQ( traces.withPrefix( "[islandserver] Dropped a malformed FluidChunkAcks" ).size(), 1u );
        // The send switch blocks output like busy does; switching it back lets the pending message
        // out.
        world.pFluidSync->sendSwitchedOff = true;
        world.replicateFluid( 1u, Origins );
        EXPECT_TRUE( world.port.sent.empty() );
        world.pFluidSync->sendSwitchedOff = false;
        world.replicateFluid( 1u, Origins );
        EXPECT_EQ( world.port.sent.size(), 1u );
    }

    // Nothing poured and nothing acknowledged: an update looks at no chunk. The same random pours, acks, resets,
    // clock steps and round trips on two islands, one of which forgets what its choices and takings learnt before
    // every update, send the same bytes, and the other was spared its scans on many updates.
    TEST( FluidSync, IdleUpdatesThatSkipTheChunksSendWhatFullScansSend )
    {
        // Larger than the default island, so there are more chunks and two clients far apart.
        const IslandSize size{ 96u, 64u, 64u };
        ReplicationWorld remembering( size );
        ReplicationWorld forgetting( size );
        remembering.createFluidSync();
        forgetting.createFluidSync();
        ReplicationWorld* const worlds[ 2 ] = { &remembering, &forgetting };
        for( ReplicationWorld* pWorld : worlds )
        {
            // Both clients start with a full backlog on both islands.
            pWorld->pFluidSync->resetClient( 0u );
            pWorld->pFluidSync->resetClient( 1u );
        }
        const VoxelCoordinates positions[ 4 ] = {
            { 10u, 10u, 10u }, { 80u, 40u, 50u }, { 0u, 0u, 0u }, { 0u, 0u, 0u } };
        // Fixed seed, so every run replays the same sequence of events.
        std::mt19937 random( 120u );
        const auto pick = [ &random ]( uint32_t count ) { return uint32_t( random() % count ); };
        uint64_t sparedUpdates = 0u;
        uint64_t messages = 0u;
        for( uint32_t step = 0u; step < 800u; ++step )
        {
            // Out of 40: 0 to 1 pour (5%), 2 to 7 acks (15%), 8 resets a client, 9 changes the
            // round trip, the rest only advance the clock.
            const uint32_t event = pick( 40u );
            const uint32_t client = pick( 2u );
            if( event < 2u )
            {
                const uint32_t x = pick( 96u );
                const uint32_t y = pick( 64u );
                const uint32_t z = pick( 64u );
                // Levels 1 to 127, so a pour never sets zero.
                const uint8_t level = uint8_t( 1u + pick( 127u ) );
                pour( remembering, x, y, z, level );
                pour( forgetting, x, y, z, level );
            }
            else if( event < 8u )
            {
                // The client holds every chunk as it is now, or one chunk at a wrong checksum, or the end marker.
                std::vector< std::pair< uint16_t, uint32_t > > acks;
                // Events 2 to 4 acknowledge every chunk at its current hash, 5 and 6 one random
                // chunk at a wrong checksum, 7 the end marker.
                if( event < 5u )
                {
                    for( uint64_t chunk = 0u; chunk < remembering.pFluid->syncChunkCount; ++chunk )
                    {
                        acks.emplace_back( uint16_t( chunk ), remembering.pFluid->pSyncChunks[ chunk ].stableHash );
                    }
                }
                else if( event < 7u )
                {
                    // The chunk is picked once and the same ack goes to both islands.
                    acks.emplace_back( uint16_t( pick( uint32_t( remembering.pFluid->syncChunkCount ) ) ), 0x1234u );
                }
                else
                {
                    acks.emplace_back( uint16_t( 0xffffu ), 0u );
                }
                ackFluid( remembering, client, acks );
                ackFluid( forgetting, client, acks );
            }
            else if( event == 8u )
            {
                remembering.pFluidSync->resetClient( client );
                forgetting.pFluidSync->resetClient( client );
            }
            else if( event == 9u )
            {
                // Round trip of 0, 100, 200 or 300 ms.
                const uint64_t roundTrip = uint64_t( pick( 4u ) ) * 100000000u;
                remembering.port.roundTrip = roundTrip;
                forgetting.port.roundTrip = roundTrip;
            }
            // One step in three jumps 0 to 799 ms; the others advance 33 ms.
            const uint64_t elapsed = pick( 3u ) == 0u ? uint64_t( pick( 800u ) ) * 1000000u : 33000000u;
            remembering.port.clock += elapsed;
            // Copying the clock keeps both islands on exactly the same time.
            forgetting.port.clock = remembering.port.clock;
            // Nothing to take and no client to choose for, as far as the remembering island knows.
            const ServerFluidSynchronizationState& state = *remembering.pFluidSync;
            // The idle prediction is taken from the remembering island before its update: fluid
            // already taken at the current sync revision, and each client with no current chunk,
            // no marker due and quiet up to the next clock step plus the resend delay.
            bool idle =
                state.pTakenFluid == remembering.pFluid && state.takenSyncRevision == remembering.pFluid->syncRevision;
            for( uint32_t c = 0u; c < 2u; ++c )
            {
                idle = idle && state.clients[ c ].currentChunk == NoFluidChunk &&
                       state.clients[ c ].state != ClientFluidSyncState_EndMarkerDue &&
                       state.clients[ c ].isQuietAt( remembering.port.clock + remembering.port.clockStep,
                                                     remembering.port.roundTrip + FluidResendDelayNs,
                                                     remembering.pFluid->syncRevision );
                // Drops what the forgetting island's client learnt about its entries, so it scans
                // them again.
                forgetting.pFluidSync->clients[ c ].noteEntriesChanged();
            }
            // Forces the forgetting island to take the fluid again on this update, which the idle
            // check requires not to be needed.
            forgetting.pFluidSync->pTakenFluid = nullptr;
            remembering.replicateFluid( 3u, positions );
            forgetting.replicateFluid( 3u, positions );
            const std::vector< test::wire::FluidBlob > sent = takeFluid( remembering );
            const std::vector< test::wire::FluidBlob > expected = takeFluid( forgetting );
            // Messages must match in count and in every compared field, in order.
            ASSERT_EQ( sent.size(), expected.size() ) << "step " << step;
            for( size_t m = 0u; m < sent.size(); ++m )
            {
                ASSERT_EQ( sent[ m ].chunkId, expected[ m ].chunkId ) << "step " << step << ", message " << m;
                ASSERT_EQ( sent[ m ].blobId, expected[ m ].blobId ) << "step " << step << ", message " << m;
                ASSERT_EQ( sent[ m ].chunkCrc, expected[ m ].chunkCrc ) << "step " << step << ", message " << m;
                ASSERT_EQ( sent[ m ].pendingCount, expected[ m ].pendingCount ) << "step " << step << ", message " << m;
                ASSERT_EQ( sent[ m ].data, expected[ m ].data ) << "step " << step << ", message " << m;
            }
            for( uint32_t c = 0u; c < 2u; ++c )
            {
                // Client states and pending counts must also stay equal after each update.
                ASSERT_EQ( remembering.pFluidSync->clients[ c ].state, forgetting.pFluidSync->clients[ c ].state )
                    << step;
                ASSERT_EQ( remembering.pFluidSync->clients[ c ].pendingCount,
                           forgetting.pFluidSync->clients[ c ].pendingCount )
                    << step;
            }
            // Whenever the prediction said idle, the update must have sent nothing.
            EXPECT_TRUE( !idle || sent.empty() ) << step;
            sparedUpdates += idle ? 1u : 0u;
            messages += sent.size();
        }
        // Both counts must be well above zero, so the run covers both skipped updates and real
        // sending.
        EXPECT_GT( sparedUpdates, 100u );
        EXPECT_GT( messages, 100u );
    }
}  // namespace quor
