/*
 * Checks that one replication pass sends 64 messages on the island channel and then a single fluid
 * message. It also checks that acks are peeked for their instance number and routed by channel, a
 * chunk ack to the client's chunk table entry and a fluid ack to the fluid sync state. Once both
 * acks are in, a later pass sends nothing.
 */
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"

#include "vx_world_sync/sources/global/island_voxel_replication.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include <gtest/gtest.h>

namespace quor
{
    // An update sends the chunk updates before the fluids; received acks go to the state of their channel.
    TEST( IslandVoxelReplication, UpdatesRunChunksThenFluidsAndAcksFollowTheirChannel )
    {
        test::ReplicationWorld world;
        test::setVoxelDirect( world.pWorld, 1u, 1u, 1u, 9u );
        world.createFluidSync();
        IslandVoxelReplication replication{ world.pWorld, world.pFluidSync, world.pFluid, {}, {} };
        replication.resetClient( 5u, true );  // client index 1
        // Passing true to resetClient grants the modify right, which shows up in the rights table
        // at the client's index.
        EXPECT_EQ( world.pWorld->rights.canModify[ 1 ], 1u );
        const VoxelCoordinates positions[ 4 ] = {};
        replication.replicate( &world.port, world.clients( 2u ), 1u, positions );
        // The count is exact: 64 island-channel messages followed by one fluid message, so any
        // reordering in replicate fails the channel checks below.
        ASSERT_EQ( world.port.sent.size(), 65u );
        for( uint64_t i = 0u; i < 64u; ++i )
        {
            EXPECT_EQ( world.port.sent[ i ].channel, uint32_t( ProtocolChannel_IslandReplication ) );
        }
        EXPECT_EQ( world.port.sent[ 64 ].channel, uint32_t( ProtocolChannel_FluidReplication ) );

        // The chunk's checksum serves as the version a client acks, and it is expected back as the
        // entry's ackedVersion.
        const uint32_t version = world.pWorld->world.chunks.pRecords[ 0 ].checksum;
        const std::vector< uint8_t > chunkAck =
            test::wire::writeAcks( false, 7u, { { uint16_t( world.pWorld->world.chunks.pRecords[ 0 ].index ), version } } );
        // The first writeAcks argument selects the fluid form; this ack carries index 0xffff with
        // version 0.
        const std::vector< uint8_t > fluidAck = test::wire::writeAcks( true, 7u, { { 0xffffu, 0u } } );
        uint8_t instance = 0u;
        // writeAcks put instance 7 into the bytes; peeking reads it, and a null buffer of size
        // zero must report failure.
        EXPECT_TRUE( peekReplicationInstanceNr( &instance, chunkAck.data(), chunkAck.size() ) );
        EXPECT_EQ( instance, 7u );
        EXPECT_FALSE( peekReplicationInstanceNr( &instance, nullptr, 0u ) );
        // On the wrong channel the bytes are not taken for what they are not.
        EXPECT_FALSE( replication.receive( ProtocolChannel_GameData, chunkAck.data(), chunkAck.size(), 1u ) );
        EXPECT_TRUE( replication.receive( ProtocolChannel_IslandReplication, chunkAck.data(), chunkAck.size(), 1u ) );
        EXPECT_TRUE( replication.receive( ProtocolChannel_FluidReplication, fluidAck.data(), fluidAck.size(), 1u ) );
        EXPECT_EQ( world.pWorld->clientTables[ 1 ].pEntries[ 0 ].ackedVersion, version );
        EXPECT_EQ( world.pFluidSync->clients[ 1 ].state, ClientFluidSyncState_Steady );
        world.port.sent.clear();
        // With both channels acked, a pass at the later time 100 produces no message at all.
        replication.replicate( &world.port, world.clients( 2u ), 100u, positions );
        EXPECT_TRUE( world.port.sent.empty() );
    }
}  // namespace quor
