// World blocking on a live island: shapes go through the world synchronisation state, events into the island's
// event system.
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"

#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "vx_world_sync/sources/global/island_world_blocking.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        // Fixture that pairs the replication test world with an event system built on the world's
        // allocator. hasEvents records whether creation succeeded, so the destructor only tears
        // down a system that exists.
        struct BlockingIsland
        {
            test::ReplicationWorld world;
            EventSystem events;
            bool hasEvents = false;

            BlockingIsland()
            {
                hasEvents = createIslandEventSystem( &events, &world.allocator );
                EXPECT_TRUE( hasEvents );
                // Resets the height map over the chunk box so column heights start from a known
                // state before any block is set.
                world.pWorld->pHeightMap->reset( world.pWorld->world.chunks.boxMin, world.pWorld->world.chunks.boxMax );
            }
            ~BlockingIsland()
            {
                if( hasEvents )
                {
                    // The pending list is dispatched twice before destroyIslandEventSystem hands
                    // the system back to the world's allocator.
                    events.dispatchEvents();
                    events.dispatchEvents();
                    destroyIslandEventSystem( &events, &world.allocator );
                }
            }

            const EventHeader* lastPosted() const
            {
                // Returns the newest pending entry, or null when nothing is pending; tests read it
                // right after posting, before any dispatch.
                return events.pending.count != 0u ? events.pending.ppEntries[ events.pending.count - 1u ] : nullptr;
            }
        };

        VoxelIndex at( uint32_t x, uint32_t y, uint32_t z )
        {
            // Morton-encodes the coordinates into the VoxelIndex that the blocking calls take.
            return encodeVoxelMortonIndexInteger( x, y, z );
        }
    }  // namespace

    TEST( IslandWorldBlocking, ShapesAreWrittenAsTheIslandIntoAirAndReachHeightsFluidAndClients )
    {
        BlockingIsland island;
        ServerWorldSynchronizationState* pWorld = island.world.pWorld;
        // Players may not modify this island; the island's own shapes are still written.
        pWorld->rights.modificationDisabled = 1u;
        IslandWorldBlocking blocking( pWorld, &island.events );
        // The addresses are compared, so getChunks must expose the world's own chunk storage.
        EXPECT_EQ( &pWorld->world.chunks, blocking.getChunks() );

        blocking.setBlockAtIndex( 2u, at( 5u, 9u, 6u ) );
        EXPECT_EQ( 2u, pWorld->world.chunks.getVoxel( at( 5u, 9u, 6u ) ) );
        // Column (5, 6) was reset empty, so a block at y 9 raises its height to 10, one above the
        // block.
        EXPECT_EQ( 10u, pWorld->pHeightMap->getHeight( 5u, 6u ) );
        // Type 2 displaces fluid: its cell is taken.
        EXPECT_NE( 0u, *island.world.pFluid->getCell( 5u, 9u, 6u ) & 0x80u );
        // The chunk's new version is what a client now has to receive.
        const ChunkRecord* pRecord = pWorld->world.chunks.findChunk( getChunkIndex( at( 5u, 9u, 6u ) ) );
        ASSERT_NE( nullptr, pRecord );
        // The record's checksum must equal what getChunkVersion reports for its index, so the
        // write shows up as a new chunk version.
        EXPECT_EQ( pRecord->checksum, pWorld->getChunkVersion( pRecord->index ) );

        // An occupied voxel keeps its block; removing clears it and lowers the column again.
        blocking.setBlockAtIndex( 3u, at( 5u, 9u, 6u ) );
        // Type 3 on a voxel that already holds type 2 leaves type 2 in place.
        EXPECT_EQ( 2u, pWorld->world.chunks.getVoxel( at( 5u, 9u, 6u ) ) );
        blocking.removeVoxel( at( 5u, 9u, 6u ) );
        EXPECT_EQ( 0u, pWorld->world.chunks.getVoxel( at( 5u, 9u, 6u ) ) );
        // With its only block removed, column (5, 6) falls back to height 0 and the fluid cell's
        // 0x80 bit is clear again.
        EXPECT_EQ( 0u, pWorld->pHeightMap->getHeight( 5u, 6u ) );
        EXPECT_EQ( 0u, *island.world.pFluid->getCell( 5u, 9u, 6u ) & 0x80u );

        // Outside the island nothing is written.
        blocking.setBlockAtIndex( 2u, at( 70u, 1u, 1u ) );
        // No chunk record appears for that index, so a write outside the island creates no chunk.
        EXPECT_EQ( nullptr, pWorld->world.chunks.findChunk( getChunkIndex( at( 70u, 1u, 1u ) ) ) );
    }

    // Table test: each case sets modificationDisabled and then asks canAddVoxelAt about one index
    // and one user.
    TEST( IslandWorldBlocking, TheRightsOfAUserDecideWhereItMayAddAVoxel )
    {
        BlockingIsland island;
        ServerWorldSynchronizationState* pWorld = island.world.pWorld;
        IslandWorldBlocking blocking( pWorld, &island.events );
        // Fills (2, 2, 2) for the occupied case, while (3, 2, 2) stays air.
        blocking.setBlockAtIndex( 1u, at( 2u, 2u, 2u ) );
        // Client 1 gets the modify right and client 2 does not; user 7 is never reset and is
        // treated as an entity that is no player.
        pWorld->resetClient( 1u, true );
        pWorld->resetClient( 2u, false );
        struct Case
        {
            const char* pName;
            VoxelIndex index;
            uint16_t user;
            bool disabled;
            bool expected;
        };
        // Only IslandUser passes while modification is disabled, and outside the island even
        // IslandUser is refused. User 7 passes only while modification is enabled.
        const Case cases[] = {
            { "client with the right, air", at( 3u, 2u, 2u ), 1u, false, true },
            { "client with the right, occupied", at( 2u, 2u, 2u ), 1u, false, false },
            { "client without the right", at( 3u, 2u, 2u ), 2u, false, false },
            { "island modification disabled", at( 3u, 2u, 2u ), 1u, true, false },
            { "the island itself, disabled", at( 3u, 2u, 2u ), IslandUser, true, true },
            { "outside the island", at( 64u, 2u, 2u ), IslandUser, false, false },
            { "an entity that is no player", at( 3u, 2u, 2u ), 7u, false, true },
            { "an entity that is no player, disabled", at( 3u, 2u, 2u ), 7u, true, false },
        };
        for( const Case& c : cases )
        {
            // Set for every case, because the cases alternate between enabled and disabled.
            pWorld->rights.modificationDisabled = c.disabled ? 1u : 0u;
            EXPECT_EQ( c.expected, blocking.canAddVoxelAt( c.index, c.user ) ) << c.pName;
        }
    }

    // Each post must become the newest pending event, typed by the event's SignatureCrc and
    // carrying the entity id and flag that were given.
    TEST( IslandWorldBlocking, DestroyAndDirtyMarksArePostedToTheIsland )
    {
        BlockingIsland island;
        IslandWorldBlocking blocking( island.world.pWorld, &island.events );
        // postDestroyEvent reports whether the event was queued.
        ASSERT_TRUE( blocking.postDestroyEvent( 41u, true ) );
        const EventHeader* pDestroy = island.lastPosted();
        ASSERT_NE( nullptr, pDestroy );
        EXPECT_EQ( DestroyEventData::SignatureCrc, pDestroy->type );
        EXPECT_EQ( 41u, static_cast< const DestroyEventData* >( pDestroy->pData )->entityId );
        EXPECT_TRUE( static_cast< const DestroyEventData* >( pDestroy->pData )->dropLoot );

        // postMarkAsDirtyForSave returns nothing, so the pending list is the only evidence that
        // the post happened.
        blocking.postMarkAsDirtyForSave( 42u );
        const EventHeader* pDirty = island.lastPosted();
        ASSERT_NE( nullptr, pDirty );
        EXPECT_EQ( MarkAsDirtyForSaveEventData::SignatureCrc, pDirty->type );
        EXPECT_EQ( 42u, static_cast< const MarkAsDirtyForSaveEventData* >( pDirty->pData )->entityId );

        // A blocked box refuses the post.
        island.events.findEventType( DestroyEventData::SignatureCrc )->blocked = true;
        EXPECT_FALSE( blocking.postDestroyEvent( 43u, false ) );
    }
}  // namespace quor
