// Which clients take part in an island's replication, the writer's reference position and the order of the streams.
#include "entity/sources/global/player_count.h"
#include "vx_world_sync/sources/global/replication_driver.h"

#include "server_components/sources/global/target_search.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // The island each test treats as current; the first test changes each of its four
        // components once, and each single mismatch must exclude the client.
        constexpr IslandReference Here = { 0u, 1u, 2u, 3u };

        // Position provider that records every id it is asked for and knows only one entity, for
        // which it reports an identity rotation.
        struct FixedPositions final : PositionProvider
        {
            Vector3 position{};
            EntityId known = 0u;
            std::vector< EntityId > asked;

            bool getEntityTransform( Vector3* pPosition, Quaternion* pRotation, EntityId id, uint32_t ) override
            {
                asked.push_back( id );
                // An unknown id reports failure before either output is written.
                if( id != known )
                {
                    return false;
                }
                *pPosition = position;
                *pRotation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                return true;
            }
        };

        // Records the order in which the driver calls the two streams.
        struct RecordingStreams final : IslandStreamReplicator
        {
            std::vector< std::string > calls;
            void replicateChunkUpdates( ClientSlot* ) override { calls.push_back( "chunks" ); }
            void replicateFluids( ClientSlot* ) override { calls.push_back( "fluids" ); }
        };
    }  // namespace

    TEST( ReplicationDriver, OnlyClientsRegisteredOnThisIslandTakePart )
    {
        ClientSlot client{};
        client.handle = 0x101u;
        client.currentIsland = Here;
        EXPECT_FALSE( takesPartInIslandReplication( client, Here ) );  // not registered with the island yet
        // Both the on-island flag and a matching current island are needed to take part.
        client.flags = ClientSlotFlags_OnIsland;
        EXPECT_TRUE( takesPartInIslandReplication( client, Here ) );
        for( IslandReference other : { IslandReference{ 1u, 1u, 2u, 3u }, IslandReference{ 0u, 2u, 2u, 3u },
                                       IslandReference{ 0u, 1u, 3u, 3u }, IslandReference{ 0u, 1u, 2u, 4u } } )
        {
            client.currentIsland = other;
            EXPECT_FALSE( takesPartInIslandReplication( client, Here ) );
        }
    }

    TEST( ReplicationDriver, ReferencePositionIsSnappedToWholeVoxelsInsideTheVoxelSpace )
    {
        FixedPositions positions;
        positions.known = 2u;
        // The cases expect coordinates from 0 to 1023 to be floored (10.7 gives 10, 1022.5 gives
        // 1022), while a position with a coordinate past the last voxel or outside the space
        // (1023.5, -0.5, 1024) comes back unchanged.
        const struct
        {
            Vector3 position;
            Vector3 expected;
        } cases[] = {
            { { 10.7f, 3.2f, 500.99f, 0.0f }, { 10.0f, 3.0f, 500.0f, 0.0f } },
            { { 1022.5f, 0.0f, 1023.0f, 0.0f }, { 1022.0f, 0.0f, 1023.0f, 0.0f } },
            { { 1023.5f, 0.0f, 0.0f, 0.0f }, { 1023.5f, 0.0f, 0.0f, 0.0f } },  // past the last voxel: unchanged
            { { -0.5f, 3.2f, 4.7f, 0.0f }, { -0.5f, 3.2f, 4.7f, 0.0f } },      // outside: unchanged
            { { 1024.0f, 3.2f, 4.7f, 0.0f }, { 1024.0f, 3.2f, 4.7f, 0.0f } },
        };
        for( const auto& c : cases )
        {
            positions.position = c.position;
            const Vector3 reference = getReplicationReferencePosition( &positions, 2u );
            EXPECT_EQ( c.expected.x, reference.x );
            EXPECT_EQ( c.expected.y, reference.y );
            EXPECT_EQ( c.expected.z, reference.z );
        }
        // No controlled entity: the provider is asked for 0xFFFF, and its "none" gives the zero vector.
        const Vector3 none = getReplicationReferencePosition( &positions, 0xFFFFu );
        // The query is still made for 0xFFFF, and the provider's failure for that unknown id
        // leaves the reference at zero.
        EXPECT_EQ( 0xFFFFu, positions.asked.back() );
        EXPECT_EQ( 0.0f, none.x + none.y + none.z );
    }

    TEST( ReplicationDriver, StreamsRunOnceInOrderOnlyAfterTicks )
    {
        ServerMessaging messaging;
        messaging.construct();
        RecordingStreams streams;
        IslandReplication replication{};
        replication.pMessaging = &messaging;
        replication.island = Here;
        replication.pStreams = &streams;
        std::unique_ptr< ClientSlot[] > pClients( new ClientSlot[ MaxPlayerCount ] );
        // Every slot starts as all-zero bytes, with no flags set.
        memset( static_cast< void* >( pClients.get() ), 0, MaxPlayerCount * sizeof( ClientSlot ) );

        // With 0 ticks no stream runs; with 3 ticks each stream runs exactly once, chunks before
        // fluids, not once per tick.
        replicateIsland( &replication, pClients.get(), 0u );
        EXPECT_TRUE( streams.calls.empty() );
        replicateIsland( &replication, pClients.get(), 3u );
        EXPECT_EQ( ( std::vector< std::string >{ "chunks", "fluids" } ), streams.calls );
    }

    TEST( ReplicationDriver, APacketSourceWithoutASocketHasNoPackets )
    {
        ServerMessaging messaging;
        messaging.construct();
        // No client socket exists for handle 0x102, so allocation yields null and sending or
        // discarding with nothing allocated must leave the sent count at 0.
        EntityPacketSource source( &messaging, 0x102u );
        EXPECT_EQ( nullptr, source.allocatePacket() );
        source.sendPacket();  // nothing allocated: nothing happens
        source.discardPacket();
        EXPECT_EQ( 0u, source.getSentPacketCount() );
    }
}  // namespace quor
