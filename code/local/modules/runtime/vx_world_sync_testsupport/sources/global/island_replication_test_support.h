/*
 * Records what the replication code sends and drives it over a small world.
 * RecordingReplicationPort keeps each sent message with a copy of its payload bytes. It hands out
 * payload buffers only while the per-test allocation budget lasts, and its clock moves forward on
 * every read. ReplicationWorld builds a fluid, a world synchronization state over it and, on
 * request, a fluid synchronization state, all on one recording allocator. It then runs the chunk
 * and fluid replication calls through the port for four fixed client handles. Tests read the
 * results back per channel with take.
 */
#pragma once

#include "testsupport/sources/global/test_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_world_sync/sources/global/fluid_sync.h"
#include "vx_world_sync/sources/global/initial_patterns.h"
#include "vx_world_sync/sources/global/island_replication_port.h"
#include "vx_world/sources/global/voxel_height_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace quor::test
{
    // The session as the replication sees it: every sent message is kept with its bytes; the clock moves by a fixed
    // step at every read, so a test sets how many cycles fit in the time budget.
    class RecordingReplicationPort final : public IslandReplicationPort
    {
      public:
        // One message as it left the port: the bit count as the sender gave it, next to the bytes
        // copied from the payload and rounded up to whole bytes.
        struct Sent
        {
            uint32_t playerHandle;
            uint32_t channel;
            uint64_t bitCount;
            std::vector< uint8_t > bytes;
        };

        std::vector< Sent > sent;
        // A deque, so emplacing a new buffer leaves the payload pointers already handed out
        // pointing at live storage. Buffers are never removed, so each payload lives as long as
        // the port.
        std::deque< std::vector< uint8_t > > buffers;
        uint64_t payloadCapacity = 1024u;
        // With ~0 allocation is in effect unlimited; at 0 every further allocateMessage fails
        // without touching the handle.
        uint64_t allocationsLeft = ~uint64_t( 0u );  // per update, set by the test
        // Counts releaseMessage calls; the handle passed in is not looked at.
        uint64_t released = 0u;
        uint64_t clock = 1000000000u;
        uint64_t clockStep = 1000u;  // 1 us: thousands of cycles fit in 5 ms
        // The same value is answered for every player.
        uint64_t roundTrip = 0u;

        // Each allocation that succeeds takes one from allocationsLeft and gets a fresh payload of
        // payloadCapacity bytes, prefilled with 0xa5. The handle is cleared first; then channel,
        // payload and capacity are set, and messageId carries the player handle.
        bool allocateMessage( MessageHandle* pHandle, uint32_t playerHandle, uint32_t channel ) override
        {
            if( allocationsLeft == 0u )
            {
                return false;
            }
            --allocationsLeft;
            buffers.emplace_back( payloadCapacity, uint8_t( 0xa5u ) );
            *pHandle = MessageHandle{};
            pHandle->gameChannel = channel;
            pHandle->messageId = playerHandle;
            pHandle->pPayload = buffers.back().data();
            pHandle->payloadCapacity = payloadCapacity;
            return true;
        }
        void sendMessage( MessageHandle* pHandle, uint32_t playerHandle, uint32_t channel, uint64_t bitCount ) override
        {
            // Rounds up to whole bytes: 13 bits give (13 + 7) / 8 = 2 bytes, and 16 bits also give
            // 2.
            const uint64_t bytes = ( bitCount + 7u ) / 8u;
            EXPECT_LE( bytes, pHandle->payloadCapacity );
            sent.push_back( Sent{ playerHandle, channel, bitCount,
                                  std::vector< uint8_t >( pHandle->pPayload, pHandle->pPayload + bytes ) } );
        }
        void releaseMessage( const MessageHandle& ) override { ++released; }
        uint64_t getRoundTripNs( uint32_t ) override { return roundTrip; }
        // Advances before answering, so with the defaults the first read returns 1000001000 and
        // each later one 1000 more; every read costs a step, not just every cycle.
        uint64_t readClockNs() override
        {
            clock += clockStep;
            return clock;
        }

        // Moves the messages of one channel out in send order and keeps the others, also in order,
        // for later takes. A second take of the same channel finds nothing until more is sent.
        std::vector< Sent > take( uint32_t channel )
        {
            std::vector< Sent > result;
            std::vector< Sent > rest;
            for( Sent& message : sent )
            {
                ( message.channel == channel ? result : rest ).push_back( std::move( message ) );
            }
            sent = std::move( rest );
            return result;
        }
    };

    // A record's checksum after direct writes into its voxels.
    inline void setVoxelDirect( ServerWorldSynchronizationState* pWorld, uint32_t x, uint32_t y, uint32_t z, uint8_t value )
    {
        // Writes straight into the chunk's voxel array, creating the chunk when needed. ASSERT_NE
        // leaves the function on a failed creation, so nothing else runs. The getChecksum answer
        // is not used; afterwards the chunk handler is told that voxels changed.
        const VoxelIndex index = encodeVoxelMortonIndexInteger( x, y, z );
        ChunkRecord* pRecord = pWorld->world.chunks.getOrCreateChunk( getChunkIndex( index ) );
        ASSERT_NE( pRecord, nullptr );
        pRecord->voxels[ getVoxelOffsetInChunk( index ) ] = value;
        pRecord->getChecksum();
        pWorld->world.chunks.noteVoxelsChanged();
    }

    // A world state over a fluid of the same size; block types 1, 2, 3 and 244 displace fluid.
    struct ReplicationWorld
    {
        RecordingAllocator allocator;
        uint8_t blockFlags[ 256 ] = {};
        VoxelFluid* pFluid = nullptr;
        ServerWorldSynchronizationState* pWorld = nullptr;
        ServerFluidSynchronizationState* pFluidSync = nullptr;
        RecordingReplicationPort port;
        ChunkUpdateMessage chunkMessage = {};
        FluidBlobData fluidMessage = {};

        explicit ReplicationWorld( const IslandSize& size = IslandSize{ 64u, 64u, 64u }, uint8_t instanceNr = 7u )
        {
            // The table is indexed by block type and handed to the world state by pointer, so it
            // lives as a member beside pWorld.
            blockFlags[ 1 ] = blockFlags[ 2 ] = blockFlags[ 3 ] = BlockTypeDataFlags_DisplacesFluid;
            blockFlags[ 244 ] = BlockTypeDataFlags_DisplacesFluid;
            VoxelFluidCreateResult created = VoxelFluid::create( &allocator, size );
            EXPECT_EQ( created.error, ErrorId_Ok );
            pFluid = created.clear.pFluid;
            // Steps the fluid's clearing to its end: ErrorId_TimeOut from a step means work is
            // left.
            while( created.clear.step() == ErrorId_TimeOut )
            {
            }
            ServerWorldSynchronizationState::CreateParameters parameters{};
            parameters.instanceNr = instanceNr;
            parameters.size = size;
            parameters.pFluid = pFluid;
            parameters.pBlockTypeFlags = blockFlags;
            pWorld = ServerWorldSynchronizationState::create( &allocator, parameters );
            EXPECT_NE( pWorld, nullptr );
        }
        // Tears down in the reverse order of creation: the fluid sync and the world state were
        // built over pFluid, so the fluid goes last. pFluidSync is still null unless
        // createFluidSync ran.
        ~ReplicationWorld()
        {
            ServerFluidSynchronizationState::destroy( pFluidSync );
            ServerWorldSynchronizationState::destroy( pWorld );
            VoxelFluid::destroy( &allocator, pFluid );
        }

        // Kept out of the constructor; a fluid replication test calls it before replicateFluid.
        void createFluidSync()
        {
            pFluidSync = ServerFluidSynchronizationState::create( &allocator, pFluid );
            ASSERT_NE( pFluidSync, nullptr );
        }

        // Four fixed handles, with the mask passed along unchanged.
        IslandReplicationClients clients( uint32_t mask ) const
        {
            return IslandReplicationClients{ { 0x100u, 0x101u, 0x102u, 0x103u }, mask };
        }

        void replicateChunks( uint32_t mask, uint64_t tick )
        {
            // chunkMessage is a member reused by every call, so each replication writes over the
            // last one's contents.
            replicateChunkUpdates( pWorld, &port, clients( mask ), tick, &chunkMessage );
        }

        void replicateFluid( uint32_t mask, const VoxelCoordinates ( &positions )[ 4 ] )
        {
            // As with chunks, fluidMessage is reused across calls; the world's instance number
            // goes along with the fluid.
            replicateFluids( pFluidSync, &port, pFluid, pWorld->instanceNr, clients( mask ), positions, &fluidMessage );
        }
    };
}  // namespace quor::test
