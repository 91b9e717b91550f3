// The voxel side of a playing island. setVoxel and removeVoxel against what a program without replication state
// would do for the same edit (write the byte and rehash the chunk; for a removal also rescan the column for its
// height); a 2,048-offset blocking pattern stamp against the generator's block writer over the same offsets with one
// rehash per touched chunk; and the chunk stream a new client receives on a 1024 x 256 x 1024 island against sending
// every blob raw without the uniform-blob kinds. Both sides are checked to give the same voxels, checksums and client
// copies before they are timed; "ratio ours / peer" below 1 means ours is faster. The stream bench also reports how
// many messages fit in one update's 5 ms.
#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/xx_hash.h"
#include "math/sources/global/matrix.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_world_sync/sources/global/initial_patterns.h"
#include "vx_world_sync/sources/global/island_replication_port.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_world/sources/global/voxel_height_map.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
    using namespace quor;
    using HeapAllocator = bench::HeapAllocator<>;

    HeapAllocator s_allocator;
    // Indexed by block type. createWorld marks types 1 to 3 as displacing fluid, and all other
    // types keep flag 0.
    uint8_t s_blockFlags[ 256 ] = {};

    // Integer Morton index of a voxel, used by both sides so that they address the same voxels.
    VoxelIndex at( uint32_t x, uint32_t y, uint32_t z ) { return encodeVoxelMortonIndexInteger( x, y, z ); }

    // Terrain: ordinary blocks below a rolling surface, a little ore, air above.
    uint32_t terrainSurface( uint32_t x, uint32_t z )
    {
        // Ranges from about 49 to 91 (70 ± 12 ± 9), truncated toward zero, so the edit and check
        // heights of 100 and above are always air.
        return uint32_t( 70.0f + 12.0f * std::sin( float( x ) * 0.05f ) + 9.0f * std::cos( float( z ) * 0.07f ) );
    }

    uint8_t terrainVoxel( uint32_t x, uint32_t y, uint32_t z )
    {
        // One voxel in 61, chosen by x ^ y ^ z, is type 40. The rest are 1 + y / 32: y 0 to 31
        // gives 1, 32 to 63 gives 2 and 64 to 95 gives 3. Below the surface, the ordinary blocks
        // are therefore the fluid-displacing types 1 to 3.
        return ( x ^ y ^ z ) % 61u == 0u ? uint8_t( 40u ) : uint8_t( 1u + y / 32u );
    }

    ServerWorldSynchronizationState* createWorld( const IslandSize& size, VoxelFluid* pFluid )
    {
        // Set on every call. Repeating the assignment is harmless, and the flags are in place
        // before any world reads them.
        s_blockFlags[ 1 ] = s_blockFlags[ 2 ] = s_blockFlags[ 3 ] = BlockTypeDataFlags_DisplacesFluid;
        ServerWorldSynchronizationState::CreateParameters parameters{};
        parameters.instanceNr = 1u;
        parameters.size = size;
        parameters.pFluid = pFluid;
        parameters.pBlockTypeFlags = s_blockFlags;
        ServerWorldSynchronizationState* pWorld = ServerWorldSynchronizationState::create( &s_allocator, parameters );
        if( pWorld == nullptr )
        {
            std::abort();
        }
        return pWorld;
    }

    // Writes voxel bytes straight into the chunks rather than going through setVoxel. getChecksum
    // is called on each record only after all the writes, so it sees the finished terrain.
    void fillTerrain( ServerWorldSynchronizationState* pWorld, const IslandSize& size )
    {
        for( uint32_t x = 0u; x < size.width; ++x )
        {
            for( uint32_t z = 0u; z < size.depth; ++z )
            {
                const uint32_t surface = terrainSurface( x, z );
                // The y < size.height bound keeps shorter islands from being written past their
                // top.
                for( uint32_t y = 0u; y < surface && y < size.height; ++y )
                {
                    const VoxelIndex index = at( x, y, z );
                    pWorld->world.chunks.getOrCreateChunk( getChunkIndex( index ) )->voxels[ getVoxelOffsetInChunk( index ) ] =
                        terrainVoxel( x, y, z );
                }
            }
        }
        for( uint64_t slot = 0u; slot < pWorld->world.chunks.recordCount; ++slot )
        {
            pWorld->world.chunks.pRecords[ slot ].getChecksum();
        }
    }

    // ---- single edits -------------------------------------------------------------------------------------------

    // A 64 x 256 x 64 island with terrain, four clients that acknowledged everything.
    struct EditSetup
    {
        // The world is created without fluid; only the pattern bench uses fluid.
        IslandSize size{ 64u, 256u, 64u };
        ServerWorldSynchronizationState* pWorld = createWorld( size, nullptr );
        // The peer: the same voxels in plain chunk arrays with their checksums.
        std::map< ChunkIndex, std::vector< uint8_t > > peerChunks;
        // std::map lookups on every edit are part of the peer's cost, as they would be in a
        // program keeping loose chunk arrays.
        std::map< ChunkIndex, uint32_t > peerChecksums;
        // One byte per column, indexed z × 64 + x, covering the 64 × 64 footprint.
        std::vector< uint8_t > peerHeights = std::vector< uint8_t >( 64u * 64u, 0u );

        EditSetup()
        {
            fillTerrain( pWorld, size );
            // The terrain was written around setVoxel, so the height map is rebuilt from the chunk
            // box before its heights are copied to the peer.
            pWorld->pHeightMap->reset( pWorld->world.chunks.boxMin, pWorld->world.chunks.boxMax );
            for( uint64_t slot = 0u; slot < pWorld->world.chunks.recordCount; ++slot )
            {
                const ChunkRecord& record = pWorld->world.chunks.pRecords[ slot ];
                peerChunks[ record.index ].assign( record.voxels, record.voxels + ChunkVoxelCount );
                peerChecksums[ record.index ] = record.checksum;
                pWorld->loadChunkIntoFluid( record.index );
            }
            for( uint32_t client = 0u; client < 4u; ++client )
            {
                // Each of the four clients has its entry in each slot marked as acknowledged at
                // the checksum of the record in the same slot, with fullSend cleared, so the edits
                // below run against clients that are up to date.
                pWorld->resetClient( client, true );
                pWorld->growClientChunkTable( client );
                for( uint64_t slot = 0u; slot < pWorld->clientTables[ client ].count; ++slot )
                {
                    ClientChunkEntry& entry = pWorld->clientTables[ client ].pEntries[ slot ];
                    entry.ackedVersion = pWorld->world.chunks.pRecords[ slot ].checksum;
                    entry.fullSend = 0u;
                }
            }
            for( uint32_t x = 0u; x < 64u; ++x )
            {
                for( uint32_t z = 0u; z < 64u; ++z )
                {
                    // Copied from our height map so both sides start with the same heights.
                    peerHeights[ z * 64u + x ] = pWorld->pHeightMap->getHeight( x, z );
                }
            }
        }

        void peerSet( uint8_t value, VoxelIndex index )
        {
            // operator[] inserts an empty vector for a chunk not seen yet, and resize turns it
            // into a zeroed chunk.
            std::vector< uint8_t >& chunk = peerChunks[ getChunkIndex( index ) ];
            chunk.resize( ChunkVoxelCount, 0u );
            uint8_t& voxel = chunk[ getVoxelOffsetInChunk( index ) ];
            // Writing 0 always clears the voxel, but a nonzero value is written only into an empty
            // voxel. Placing onto an occupied voxel therefore leaves it as it was, while the chunk
            // is still rehashed.
            if( value == 0u || voxel == 0u )
            {
                voxel = value;
            }
            // The whole chunk is rehashed on every edit, so the cost scales with ChunkVoxelCount,
            // not with the change.
            peerChecksums[ getChunkIndex( index ) ] = computeXxHash32( chunk.data(), chunk.size() );
        }

        // The removal of a program without a height map: clear, rehash, rescan the column from the top.
        void peerRemove( uint32_t x, uint32_t y, uint32_t z )
        {
            peerSet( 0u, at( x, y, z ) );
            uint8_t height = 0u;
            // h-- > 0 runs h from 255 down to 0 without unsigned wrap-around. The height is the
            // top colliding y plus one, capped at 255 to fit a byte: a top at y 90 gives 91, and a
            // top at y 255 gives 255. A column with no colliding voxel gets 0.
            for( uint32_t h = 256u; h-- > 0u; )
            {
                const VoxelIndex index = at( x, h, z );
                const auto found = peerChunks.find( getChunkIndex( index ) );
                if( found != peerChunks.end() && doesVoxelCollide( found->second[ getVoxelOffsetInChunk( index ) ] ) )
                {
                    height = uint8_t( h + 1u < 256u ? h + 1u : 255u );
                    break;
                }
            }
            peerHeights[ z * 64u + x ] = height;
        }

        // Compares bytes and checksum for every chunk on our side, looking each one up in the peer
        // by index, then all 64 × 64 column heights.
        bool same() const
        {
            for( uint64_t slot = 0u; slot < pWorld->world.chunks.recordCount; ++slot )
            {
                const ChunkRecord& record = pWorld->world.chunks.pRecords[ slot ];
                const auto found = peerChunks.find( record.index );
                if( found == peerChunks.end() || memcmp( found->second.data(), record.voxels, ChunkVoxelCount ) != 0 ||
                    peerChecksums.at( record.index ) != record.checksum )
                {
                    return false;
                }
            }
            for( uint32_t x = 0u; x < 64u; ++x )
            {
                for( uint32_t z = 0u; z < 64u; ++z )
                {
                    if( peerHeights[ z * 64u + x ] != pWorld->pHeightMap->getHeight( x, z ) )
                    {
                        return false;
                    }
                }
            }
            return true;
        }
    };

    EditSetup& getEditSetup()
    {
        // A lambda-initialised function-local static, so the setup and its check run once, on
        // first use, before either edit bench starts timing. The setup is never deleted.
        static EditSetup* s_pSetup = []
        {
            EditSetup* pSetup = new EditSetup();
            // A place-and-remove round on both sides must leave them equal.
            for( uint32_t i = 0u; i < 64u; ++i )
            {
                // The check edits sit at y 120, above every terrain surface. Placing lands in air,
                // and removing returns each column to its terrain height.
                const uint32_t x = i, z = ( i * 7u ) % 64u, y = 120u;
                pSetup->pWorld->setVoxel( 5u, at( x, y, z ) );
                pSetup->peerSet( 5u, at( x, y, z ) );
                pSetup->pWorld->removeVoxel( at( x, y, z ), IslandUser );
                pSetup->peerRemove( x, y, z );
            }
            if( !pSetup->same() )
            {
                std::fprintf( stderr, "setVoxel bench: the two sides differ\n" );
                std::abort();
            }
            return pSetup;
        }();
        return *s_pSetup;
    }

    void setVoxelPlaceRemove( benchmark::State& state )
    {
        EditSetup& setup = getEditSetup();
        uint32_t i = 0u;
        for( auto _ : state )
        {
            // x cycles over 64 and y over 100 to 115. Because 7 is coprime to 64, z = 7i mod 64
            // covers every row, so the edits spread over the whole island.
            const VoxelIndex index = at( i % 64u, 100u + i % 16u, ( i * 7u ) % 64u );
            setup.pWorld->setVoxel( 5u, index );
            // Writing 0 undoes the placement, so each iteration leaves the voxels as they were and
            // the next one starts from the same state.
            setup.pWorld->setVoxel( 0u, index );
            benchmark::DoNotOptimize( setup.pWorld->world.chunks.pRecords[ 0 ].checksum );
            ++i;
        }
    }

    void setVoxelPlaceRemovePeer( benchmark::State& state )
    {
        EditSetup& setup = getEditSetup();
        uint32_t i = 0u;
        for( auto _ : state )
        {
            const VoxelIndex index = at( i % 64u, 100u + i % 16u, ( i * 7u ) % 64u );
            setup.peerSet( 5u, index );
            setup.peerSet( 0u, index );
            benchmark::DoNotOptimize( setup.peerChecksums.begin()->second );
            ++i;
        }
    }

    void removeVoxelWithHeight( benchmark::State& state )
    {
        EditSetup& setup = getEditSetup();
        uint32_t i = 0u;
        for( auto _ : state )
        {
            // y 120 to 127, always air, so the place succeeds and the removal changes the column's
            // top. The peer bench uses the same sequence of positions.
            const uint32_t x = i % 64u, y = 120u + i % 8u, z = ( i * 5u ) % 64u;
            setup.pWorld->setVoxel( 5u, at( x, y, z ) );
            setup.pWorld->removeVoxel( at( x, y, z ), IslandUser );
            benchmark::DoNotOptimize( setup.pWorld->pHeightMap->getHeight( x, z ) );
            ++i;
        }
    }

    void removeVoxelWithHeightPeer( benchmark::State& state )
    {
        EditSetup& setup = getEditSetup();
        uint32_t i = 0u;
        for( auto _ : state )
        {
            const uint32_t x = i % 64u, y = 120u + i % 8u, z = ( i * 5u ) % 64u;
            setup.peerSet( 5u, at( x, y, z ) );
            // Each peer removal walks down from y 255 with one map lookup per level until it meets
            // a colliding voxel.
            setup.peerRemove( x, y, z );
            benchmark::DoNotOptimize( setup.peerHeights[ z * 64u + x ] );
            ++i;
        }
    }

    // ---- pattern stamp ------------------------------------------------------------------------------------------

    struct PatternSetup
    {
        // 128 × 64 × 128 with fluid, since the stamp also updates fluid cells on both sides.
        IslandSize size{ 128u, 64u, 128u };
        VoxelFluid* pFluid = nullptr;
        ServerWorldSynchronizationState* pWorld = nullptr;
        std::vector< Vector3 > offsets;
        BlockEntry entry{};
        BlockingConfig config{};
        WorldBlockingInitData data{};
        WorldBlockingComponentState components[ 2 ] = {};
        // The peer writes through the generator's block writer into its own chunks, height map and fluid.
        VoxelFluid* pPeerFluid = nullptr;
        ChunkHandler peerChunks{};
        VoxelHeightMap* pPeerHeights = nullptr;

        PatternSetup()
        {
            pFluid = VoxelFluid::create( &s_allocator, size ).clear.pFluid;
            pPeerFluid = VoxelFluid::create( &s_allocator, size ).clear.pFluid;
            // Both fluids start with cleared cells, so the final byte comparison of the cells
            // starts from equal state.
            pFluid->clearCells();
            pPeerFluid->clearCells();
            pWorld = createWorld( size, pFluid );
            peerChunks.pAllocator = &s_allocator;
            peerChunks.create( size );
            pPeerHeights = VoxelHeightMap::create( &s_allocator, peerChunks.boxMin, peerChunks.boxMax, true );
            // 1,024 offsets per component: a 16 x 4 x 16 slab.
            for( uint32_t i = 0u; i < 1024u; ++i )
            {
                // The offsets run x = i % 16, y = i / 256 (0 to 3) and z = (i / 16) % 16. For
                // example, i = 300 gives x 12, y 1, z 2.
                offsets.push_back( Vector3{ float( i % 16u ), float( i / 256u ), float( i / 16u % 16u ), 0.0f } );
            }
            entry.blockType = BlockTypeIds( 2 );
            entry.blocks.pData = offsets.data();
            entry.blocks.count = uint32_t( offsets.size() );
            config.blockData.pData = &entry;
            config.blockData.count = 1u;
            data.commonInitData.blockingConfigs.pData = &config;
            data.commonInitData.blockingConfigs.count = 1u;
            // The two components share one config and have the identity orientation, giving 2 ×
            // 1,024 = 2,048 placements. The second slab spans x 70 to 85 and y 30 to 33, inside
            // the island.
            const Vector3 positions[ 2 ] = { { 10.5f, 20.5f, 10.5f, 0.0f }, { 70.5f, 30.5f, 40.5f, 0.0f } };
            for( uint32_t c = 0u; c < 2u; ++c )
            {
                components[ c ].header.entityId = EntityId( c + 1u );
                components[ c ].header.flags = ComponentFlag_Active;
                components[ c ].activeBlockingConfigIndex = 0u;
                components[ c ].position = positions[ c ];
                components[ c ].orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                components[ c ].pInitData = &data;
            }
        }

        uint64_t stampOurs()
        {
            VoxelPatternIterator iterator =
                makeVoxelPatternIterator( WorldBlockingComponents::fromSpan( { components, 2u } ), pWorld );
            // Returns the record count on ErrorId_Ok and 0 otherwise; the result only feeds
            // DoNotOptimize.
            return applyInitialVoxelPatterns( &iterator ) == ErrorId_Ok ? pWorld->world.chunks.recordCount : 0u;
        }

        // The peer stamps the same offsets with the same rotation and index computation, then
        // calls getChecksum once per record after all placements, not once per voxel.
        uint64_t stampPeer()
        {
            const VoxelEditContext context{ pPeerFluid, s_blockFlags, &peerChunks, pPeerHeights };
            Matrix33 rotation{};
            for( const WorldBlockingComponentState& component : components )
            {
                computeRotationRows( rotation.rows, component.orientation );
                for( const Vector3& offset : offsets )
                {
                    // Block type 2 matches entry.blockType above, so both sides write the same
                    // type.
                    placeGeneratedBlock( context, 2u, computeShapeVoxelIndex( rotation, component.position, offset ), 1u );
                }
            }
            for( uint64_t slot = 0u; slot < peerChunks.recordCount; ++slot )
            {
                peerChunks.pRecords[ slot ].getChecksum();
            }
            return peerChunks.recordCount;
        }

        // Both back to empty chunks and no fluid marks, outside the timing.
        void clear()
        {
            // Clears the records and fluid cells on both sides so each timed stamp starts from
            // empty chunks.
            for( uint64_t slot = 0u; slot < pWorld->world.chunks.recordCount; ++slot )
            {
                pWorld->world.chunks.pRecords[ slot ].clear();
            }
            for( uint64_t slot = 0u; slot < peerChunks.recordCount; ++slot )
            {
                peerChunks.pRecords[ slot ].clear();
            }
            pFluid->clearCells();
            pPeerFluid->clearCells();
        }

        bool same() const
        {
            if( pWorld->world.chunks.recordCount != peerChunks.recordCount )
            {
                return false;
            }
            for( uint64_t slot = 0u; slot < peerChunks.recordCount; ++slot )
            {
                const ChunkRecord& ours = pWorld->world.chunks.pRecords[ slot ];
                // The peer is looked up by chunk index rather than by slot, so the two sides may
                // order their records differently.
                const ChunkRecord* pPeer = peerChunks.findChunk( ours.index );
                if( pPeer == nullptr || memcmp( ours.voxels, pPeer->voxels, ChunkVoxelCount ) != 0 ||
                    ours.checksum != pPeer->checksum )
                {
                    return false;
                }
            }
            // The fluid cells are compared byte for byte as well, so the fluid marks each side
            // makes must agree.
            return memcmp( pFluid->pCells, pPeerFluid->pCells, pFluid->cellCount ) == 0;
        }
    };

    PatternSetup& getPatternSetup()
    {
        // The first stamp on both sides and the comparison run once, before either pattern bench
        // times anything.
        static PatternSetup* s_pSetup = []
        {
            PatternSetup* pSetup = new PatternSetup();
            pSetup->stampOurs();
            pSetup->stampPeer();
            if( !pSetup->same() )
            {
                std::fprintf( stderr, "pattern bench: the two sides differ\n" );
                std::abort();
            }
            return pSetup;
        }();
        return *s_pSetup;
    }

    void patternStamp2048( benchmark::State& state )
    {
        PatternSetup& setup = getPatternSetup();
        for( auto _ : state )
        {
            // Clearing is paused out of the timing, so only the stamp is measured, plus the pause
            // and resume overhead.
            state.PauseTiming();
            setup.clear();
            state.ResumeTiming();
            benchmark::DoNotOptimize( setup.stampOurs() );
        }
    }

    void patternStamp2048Peer( benchmark::State& state )
    {
        PatternSetup& setup = getPatternSetup();
        for( auto _ : state )
        {
            state.PauseTiming();
            setup.clear();
            state.ResumeTiming();
            benchmark::DoNotOptimize( setup.stampPeer() );
        }
    }

    // ---- the stream of a new client -----------------------------------------------------------------------------

    // A session that always has a message, sends nothing anywhere and keeps the bytes of the last one; the clock is
    // the real one, or one that never runs out when a bench counts messages itself.
    class BenchPort final : public IslandReplicationPort
    {
      public:
        // Every message is written into this one 1,024-byte buffer. A check run decodes it inside
        // sendMessage, before the next allocateMessage hands the same bytes out again.
        std::vector< uint8_t > buffer = std::vector< uint8_t >( 1024u );
        uint64_t sent = 0u;
        uint64_t sentBytes = 0u;
        uint64_t limit = ~uint64_t( 0u );  // messages before the fake clock says the budget is gone
        bool realClock = true;
        std::map< uint32_t, std::vector< uint8_t > >* pClient = nullptr;  // the rebuild of a check run

        bool allocateMessage( MessageHandle* pHandle, uint32_t, uint32_t ) override
        {
            *pHandle = MessageHandle{};
            pHandle->pPayload = buffer.data();
            pHandle->payloadCapacity = buffer.size();
            return true;
        }
        void sendMessage( MessageHandle*, uint32_t, uint32_t, uint64_t bitCount ) override
        {
            ++sent;
            // Bits are rounded up to whole bytes: 9 bits count as 2.
            sentBytes += ( bitCount + 7u ) / 8u;
            if( pClient != nullptr )
            {
                apply( *pClient, buffer.data(), ( bitCount + 7u ) / 8u );
            }
        }
        void releaseMessage( const MessageHandle& ) override {}
        uint64_t getRoundTripNs( uint32_t ) override { return 0u; }
        uint64_t readClockNs() override
        {
            if( realClock )
            {
                return getTimeNs();
            }
            // The fake clock reads 1 until limit messages have been sent, then four budgets. With
            // the default limit of ~0 it never runs out.
            return sent >= limit ? ReplicationBudgetNs * 4u : 1u;
        }

        // Rebuilds a client copy from one encoded message and aborts if it fails to decode. A
        // chunk seen for the first time starts zeroed.
        static void apply( std::map< uint32_t, std::vector< uint8_t > >& client, const uint8_t* pData, uint64_t size )
        {
            ChunkUpdateMessage message{};
            BitReadStream reader;
            reader.open( pData, size );
            if( !protocol::readMessageFromBitStream( &message, &reader, &ChunkUpdateMessageDescription ) )
            {
                std::abort();
            }
            std::vector< uint8_t >& chunk = client[ message.chunkId ];
            chunk.resize( ChunkVoxelCount, 0u );
            if( message.version == EmptyChunkChecksum )
            {
                std::fill( chunk.begin(), chunk.end(), uint8_t( 0u ) );
            }
            else if( message.blobUpdateType == BlobUpdateType_Mixed )
            {
                // A mixed blob carries its bytes, and they are copied to blobIndex × ChunkBlobSize
                // within the chunk.
                memcpy( chunk.data() + message.blobIndex * ChunkBlobSize, message.blobData, ChunkBlobSize );
            }
            else
            {
                // For the other kinds, the value of blobUpdateType is itself the byte that fills
                // the whole blob.
                memset( chunk.data() + message.blobIndex * ChunkBlobSize, int( message.blobUpdateType ), ChunkBlobSize );
            }
        }
    };

    // What a sender without blob kinds does: every blob of every chunk raw, highest slot first, in index order.
    struct RawSender
    {
        uint64_t slot = 0u;
        uint32_t blob = 0u;

        bool sendNext( ServerWorldSynchronizationState* pWorld, BenchPort* pPort, ChunkUpdateMessage* pMessage )
        {
            const uint64_t count = pWorld->world.chunks.recordCount;
            if( slot >= count )
            {
                return false;
            }
            // Slot counts from the end: with 10 records, slot 0 sends record 9 and slot 9 sends
            // record 0.
            const uint64_t position = count - 1u - slot;
            const ChunkRecord& record = pWorld->world.chunks.pRecords[ position ];
            pMessage->instanceNr = pWorld->instanceNr;
            pMessage->version = record.checksum;
            pMessage->chunkId = record.index;
            pMessage->loadedChunksCount = uint16_t( count );
            pMessage->chunkLoadIndex = uint16_t( position );
            pMessage->blobIndex = uint8_t( blob );
            // Every blob goes out as mixed data, whether or not its bytes are uniform.
            fillMixedBlob( pMessage, record, blob );
            writeReplicationMessage( pPort, 1u, ProtocolChannel_IslandReplication, pMessage, &ChunkUpdateMessageDescription );
            // After ChunkBlobCount blobs the sender moves to the next chunk. A whole stream is
            // recordCount × ChunkBlobCount messages, after which sendNext returns false.
            if( ++blob == ChunkBlobCount )
            {
                blob = 0u;
                ++slot;
            }
            return true;
        }
    };

    struct StreamSetup
    {
        IslandSize size{ 1024u, 256u, 1024u };
        // The large island is built once; the terrain fill alone writes about 80 million voxels.
        ServerWorldSynchronizationState* pWorld = createWorld( size, nullptr );
        ChunkUpdateMessage message{};

        StreamSetup() { fillTerrain( pWorld, size ); }
    };

    StreamSetup& getStreamSetup()
    {
        static StreamSetup* s_pSetup = []
        {
            StreamSetup* pSetup = new StreamSetup();
            // Check: a small island rebuilt from either stream equals the island.
            const IslandSize small{ 96u, 128u, 64u };
            ServerWorldSynchronizationState* pSmall = createWorld( small, nullptr );
            fillTerrain( pSmall, small );
            std::map< uint32_t, std::vector< uint8_t > > ours, peer;
            BenchPort port;
            port.realClock = false;
            port.pClient = &ours;
            // Resetting client 0's chunk table makes the replication treat it as a new client with
            // nothing received.
            pSmall->resetClientChunks( 0u );
            replicateChunkUpdates( pSmall, &port, IslandReplicationClients{ { 1u, 0u, 0u, 0u }, 1u }, 1u, &pSetup->message );
            port.pClient = &peer;
            RawSender raw;
            while( raw.sendNext( pSmall, &port, &pSetup->message ) )
            {
            }
            // Both rebuilds must hold exactly one chunk per record and match the island's bytes
            // for each of them.
            bool same = ours.size() == pSmall->world.chunks.recordCount && peer.size() == ours.size();
            for( uint64_t slot = 0u; same && slot < pSmall->world.chunks.recordCount; ++slot )
            {
                const ChunkRecord& record = pSmall->world.chunks.pRecords[ slot ];
                same = memcmp( ours[ record.index ].data(), record.voxels, ChunkVoxelCount ) == 0 &&
                       memcmp( peer[ record.index ].data(), record.voxels, ChunkVoxelCount ) == 0;
            }
            // The small world is destroyed before the result is acted on, so it is freed whether
            // or not the check passes.
            ServerWorldSynchronizationState::destroy( pSmall );
            if( !same )
            {
                std::fprintf( stderr, "stream bench: a rebuilt island differs\n" );
                std::abort();
            }
            return pSetup;
        }();
        return *s_pSetup;
    }

    constexpr uint64_t StreamMessages = 4096u;

    // The first 4,096 messages a new client gets (the budget check never stops them).
    void newClientStream( benchmark::State& state )
    {
        StreamSetup& setup = getStreamSetup();
        BenchPort port;
        port.realClock = false;
        // Each timed call stops after 4,096 messages, and every iteration first resets client 0 so
        // the stream starts again from the beginning.
        port.limit = StreamMessages;
        uint64_t bytes = 0u;
        for( auto _ : state )
        {
            setup.pWorld->resetClientChunks( 0u );
            port.sent = 0u;
            port.sentBytes = 0u;
            replicateChunkUpdates( setup.pWorld, &port, IslandReplicationClients{ { 1u, 0u, 0u, 0u }, 1u }, 1u,
                                   &setup.message );
            bytes = port.sentBytes;
            benchmark::DoNotOptimize( port.buffer.data() );
        }
        // The counters come from the last timed iteration.
        state.counters[ "messages" ] = double( port.sent );
        state.counters[ "bytes" ] = double( bytes );
        // One real update with the 5 ms budget, from a fresh client.
        setup.pWorld->resetClientChunks( 0u );
        // A port with the real clock, so this one call stops when the 5 ms budget passes; it runs
        // outside the timed loop.
        BenchPort real;
        replicateChunkUpdates( setup.pWorld, &real, IslandReplicationClients{ { 1u, 0u, 0u, 0u }, 1u }, 1u,
                               &setup.message );
        state.counters[ "messagesPer5ms" ] = double( real.sent );
        state.counters[ "loadedChunks" ] = double( setup.pWorld->world.chunks.recordCount );
    }

    void newClientStreamPeer( benchmark::State& state )
    {
        StreamSetup& setup = getStreamSetup();
        BenchPort port;
        uint64_t bytes = 0u;
        for( auto _ : state )
        {
            // A fresh RawSender each iteration starts again at the last record. The loop ends at
            // 4,096 messages or at the end of the stream.
            RawSender raw;
            port.sent = 0u;
            port.sentBytes = 0u;
            while( port.sent < StreamMessages && raw.sendNext( setup.pWorld, &port, &setup.message ) )
            {
            }
            bytes = port.sentBytes;
            benchmark::DoNotOptimize( port.buffer.data() );
        }
        state.counters[ "messages" ] = double( port.sent );
        state.counters[ "bytes" ] = double( bytes );
        BenchPort real;
        RawSender raw;
        const uint64_t start = getTimeNs();
        // The clock is read before each send, so the last message may finish after the budget.
        while( getTimeNs() - start < ReplicationBudgetNs && raw.sendNext( setup.pWorld, &real, &setup.message ) )
        {
        }
        state.counters[ "messagesPer5ms" ] = double( real.sent );
    }
}  // namespace

BENCHMARK( setVoxelPlaceRemove );
BENCHMARK( setVoxelPlaceRemovePeer );
BENCHMARK( removeVoxelWithHeight );
BENCHMARK( removeVoxelWithHeightPeer );
BENCHMARK( patternStamp2048 );
BENCHMARK( patternStamp2048Peer );
BENCHMARK( newClientStream )->Unit( benchmark::kMillisecond );
BENCHMARK( newClientStreamPeer )->Unit( benchmark::kMillisecond );
// Each ratio pairs two registered benchmarks by name, ours first and peer second.
QUOR_BENCH_RATIO( "setVoxelPlaceRemove", "setVoxelPlaceRemovePeer" );
QUOR_BENCH_RATIO( "removeVoxelWithHeight", "removeVoxelWithHeightPeer" );
QUOR_BENCH_RATIO( "patternStamp2048", "patternStamp2048Peer" );
QUOR_BENCH_RATIO( "newClientStream", "newClientStreamPeer" );

QUOR_BENCH_MAIN();
