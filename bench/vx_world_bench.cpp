// Island load and save per size class through the save-data containers, against a plain key-value store of the same
// raw chunk bytes (what a program without save documents would keep: a map from chunk key to its bytes, with the
// same checksums); and voxel queries (column, ground, segment) over the chunked Morton storage, against the same
// walks over one flat row-major array of the island's voxels. Both sides are checked to give the same voxels and
// the same hits before they are timed; "ratio ours / peer" below 1 means ours is faster.
#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include "base/sources/global/xx_hash.h"
#include "savedata/sources/global/memory_savedata_provider.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace
{
    using namespace quor;
    using HeapAllocator = bench::HeapAllocator<>;

    // One allocator shared by every save-data system, handler and island handler the benchmarks
    // create.
    HeapAllocator s_allocator;

    // The save-data system's user access. It offers one player, handle 8, which is the user the
    // universe and island container ids below are built with. The second player slot holds 0, and
    // `isUserHandleValid` accepts only 8. Player interactions are never started:
    // `createPlayerInteraction` returns 0 and its result always reads `ErrorId_Canceled`.
    class OneUser : public SaveDataUserAccess
    {
    public:
        void getPlayerHandles( UserHandle ( &handles )[ 2 ] ) override
        {
            handles[ 0 ] = 8u;
            handles[ 1 ] = 0u;
        }
        bool isUserHandleValid( UserHandle handle ) override { return handle == 8u; }
        uint32_t createPlayerInteraction( UserHandle, uint32_t, uint32_t, uint32_t ) override { return 0u; }
        ErrorId takePlayerInteractionResult( uint32_t, uint32_t* ) override { return ErrorId_Canceled; }
    };

    // Every provider the system asks for is a `MemorySaveDataProvider`, so both sides of the save
    // and load comparison stay in memory.
    SaveDataProvider* createProvider( MemoryAllocator* pAllocator, void* )
    {
        return newObject< MemorySaveDataProvider >( pAllocator, "new:MemorySaveDataProvider" );
    }

    // The five size classes, indexed 0 to 4 by the benchmark argument and by `getIsland`. The
    // query benchmarks use class 3, or class 0 in a smoke run.
    const IslandSize s_sizes[] = { { 128u, 128u, 128u },
                                   { 256u, 256u, 256u },
                                   { 384u, 256u, 384u },
                                   { 512u, 256u, 512u },
                                   { 1024u, 256u, 1024u } };

    // Terrain: a rolling surface around a third of the height, ordinary blocks below it, some ore, and a prop block
    // here and there (which a load empties).
    uint8_t terrainVoxel( uint32_t x, uint32_t y, uint32_t z, uint32_t height )
    {
        // Worked example with height 128 at x = 0, z = 0: the surface is 42.24 + 0 + 9 = 51.24. So
        // y = 51 falls below it, and since 0 ^ 51 ^ 0 = 51 is not a multiple of 61, the voxel is 1
        // + 51 / 16 = 4.
        const float surface = float( height ) * 0.33f + 12.0f * std::sin( float( x ) * 0.05f ) +
                              9.0f * std::cos( float( z ) * 0.07f );
        if( float( y ) >= surface )
        {
            // Above the surface a voxel is empty, except where the hash is a multiple of 997,
            // which gives the prop value 251.
            return ( x * 31u + z * 17u + y ) % 997u == 0u ? uint8_t( 251u ) : uint8_t( 0u );
        }
        // Below the surface, where x ^ y ^ z is a multiple of 61, the voxel is 40; otherwise it is
        // 1 + y / 16, so the value rises every 16 rows.
        return ( x ^ y ^ z ) % 61u == 0u ? uint8_t( 40u ) : uint8_t( 1u + y / 16u );
    }

    // The island, its save-data system and the peer's store, made once per size class.
    struct IslandBench
    {
        IslandSize size{};
        // Created in the constructor and destroyed in the destructor, after the handler that uses
        // it.
        SaveDataSystem* pSystem = nullptr;
        SaveDataHandler handler;
        OneUser users;
        // Sizes have been fixed by the time `IslandHeader` gets this reference; the header is
        // reset and filled in the constructor.
        IslandReference reference{ 0u, 0u, 0u, 1u };
        SaveContainerId universe = makeUniverseContainerId( 8u, 0u, 0u );
        SaveContainerId island = makeIslandContainerId( 8u, 0u, 0u, 0u, 1u, 0u );
        std::unique_ptr< IslandHeader > pHeader{ new IslandHeader{} };
        IslandHandler islandHandler;
        // The peer's store is keyed by `makeChunkBlobId` of the chunk index, like ours. Repeated
        // peer saves overwrite the same entries.
        std::unordered_map< uint64_t, std::vector< uint8_t > > peerStore;
        // Keyed by the plain chunk index. It is filled only so the peer pays for the same hashing
        // as ours.
        std::unordered_map< uint64_t, uint32_t > peerChecksums;
        std::vector< uint8_t > peerVoxels;  // x, z, y row-major after a peer load

        // Builds the whole island once: it creates the system, opens both containers, then fills
        // every chunk from `terrainVoxel`.
        explicit IslandBench( const IslandSize& islandSize ) : size( islandSize )
        {
            SaveDataSystemSettings settings{};
            settings.pUserAccess = &users;
            settings.createProvider = &createProvider;
            // The worker is run by hand, so the loop below gives the two container opens 20 passes
            // before any lock is taken.
            settings.manualWorker = true;
            pSystem = SaveDataSystem::create( &s_allocator, settings );
            handler.create( &s_allocator, pSystem );
            handler.openContainer( universe, SaveContainerType_Universe, false );
            handler.openContainer( island, SaveContainerType_Island, false );
            for( int i = 0; i < 20; ++i )
            {
                SaveDataSystem::runWorkerPass( pSystem );
            }
            pHeader->reset();
            pHeader->islandReference = reference;
            pHeader->islandSize = size;
            // Initialised against the header set just above, with the size already in it.
            islandHandler.init( &s_allocator, pHeader.get(), nullptr );
            // Chunks are 32 voxels on each axis. Class 0 (128 cubed) therefore has 4 x 4 x 4 = 64
            // chunks, and class 4 (1024 x 256 x 1024) has 32 x 32 x 8 = 8192 chunks.
            for( uint32_t cx = 0u; cx < size.width; cx += 32u )
            {
                for( uint32_t cz = 0u; cz < size.depth; cz += 32u )
                {
                    for( uint32_t cy = 0u; cy < size.height; cy += 32u )
                    {
                        ChunkRecord* pRecord = islandHandler.chunks.getOrCreateChunk(
                            getChunkIndex( encodeVoxelMortonIndexInteger( cx, cy, cz ) ) );
                        const uint32_t* pTable = getChunkMortonTable();
                        for( uint32_t x = 0u; x < 32u; ++x )
                        {
                            for( uint32_t z = 0u; z < 32u; ++z )
                            {
                                for( uint32_t y = 0u; y < 32u; ++y )
                                {
                                    // The table maps local coordinates in x, z, y row order to the
                                    // chunk's Morton offset. For example, x = 1, z = 2, y = 3
                                    // reads entry 1024 + 64 + 3 = 1091.
                                    pRecord->voxels[ pTable[ x * 1024u + z * 32u + y ] ] =
                                        terrainVoxel( cx + x, cy + y, cz + z, size.height );
                                }
                            }
                        }
                        // Called once for each filled chunk, before any save; the returned value
                        // is not kept here.
                        pRecord->getChecksum();
                    }
                }
            }
        }

        ~IslandBench()
        {
            islandHandler.release();
            handler.destroy();
            // Destruction is retried up to 1000 times, with a worker pass after each refusal, so
            // work the system still holds can finish.
            for( int i = 0; i < 1000 && !SaveDataSystem::destroy( &s_allocator, pSystem ); ++i )
            {
                SaveDataSystem::runWorkerPass( pSystem );
            }
        }

        // Sets every record dirty, so each timed save writes all chunks and not only those changed
        // since the previous save.
        void markAllChanged()
        {
            for( uint64_t i = 0u; i < islandHandler.chunks.recordCount; ++i )
            {
                islandHandler.chunks.pRecords[ i ].dirty = true;
            }
        }

        bool save()
        {
            markAllChanged();
            // The locks are locals, so both are released when `save` returns, after `startSave`
            // has been called with them.
            SaveDataContainerLock islandLock = handler.lockContainer( island, true );
            SaveDataContainerLock universeLock = handler.lockContainer( universe, true );
            return islandHandler.startSave( &islandLock, &universeLock, nullptr, nullptr, nullptr, nullptr );
        }

        bool load()
        {
            // Re-initialised from the same header before each load, so every timed load starts
            // from the same empty handler state.
            islandHandler.init( &s_allocator, pHeader.get(), nullptr );
            SaveDataContainerLock islandLock = handler.lockContainer( island, true );
            return islandHandler.loadAll( &islandLock, nullptr, nullptr, nullptr, 0u );
        }

        void peerSave()
        {
            for( uint64_t i = 0u; i < islandHandler.chunks.recordCount; ++i )
            {
                const ChunkRecord& record = islandHandler.chunks.pRecords[ i ];
                std::vector< uint8_t >& bytes = peerStore[ makeChunkBlobId( record.index ) ];
                // The raw chunk bytes are copied in Morton order, exactly as ours holds them.
                bytes.assign( record.voxels, record.voxels + ChunkVoxelCount );
                peerChecksums[ record.index ] = computeXxHash32( record.voxels, ChunkVoxelCount );
            }
        }

        // Into one flat array, props emptied, each chunk's checksum computed, as ours does.
        void peerLoad()
        {
            // Zeroed to the full island size on every call. Voxels no chunk covers stay 0, and the
            // timing includes the clear.
            peerVoxels.assign( uint64_t( size.width ) * size.depth * size.height, 0u );
            const uint32_t* pTable = getChunkMortonTable();
            uint32_t checksums = 0u;
            for( const auto& entry : peerStore )
            {
                const ChunkIndex index = getSaveBlobIndex( entry.first );
                // The chunk's origin voxel gives the base of the flat-array writes below.
                const VoxelCoordinates origin = decodeVoxelMortonIndexInteger( getChunkFirstVoxel( index ) );
                const uint8_t* pBytes = entry.second.data();
                // The per-chunk checksums are summed and handed to `DoNotOptimize`, so the hashing
                // is not dropped.
                checksums += computeXxHash32( pBytes, ChunkVoxelCount );
                for( uint32_t x = 0u; x < 32u; ++x )
                {
                    for( uint32_t z = 0u; z < 32u; ++z )
                    {
                        // Flat index ((x * depth) + z) * height + y. For example, in the 128 cube,
                        // x = 1, z = 2, y = 0 starts at (128 + 2) * 128 = 16640, and each chunk
                        // fills 32 consecutive y values there.
                        uint8_t* pColumn = &peerVoxels[ ( uint64_t( origin.x + x ) * size.depth + origin.z + z ) *
                                                            size.height +
                                                        origin.y ];
                        for( uint32_t y = 0u; y < 32u; ++y )
                        {
                            const uint8_t value = pBytes[ pTable[ x * 1024u + z * 32u + y ] ];
                            // Props are emptied here, as ours does during its load, so both sides
                            // hold the same voxels afterwards.
                            pColumn[ y ] = isPropBlock( value ) ? uint8_t( 0u ) : value;
                        }
                    }
                }
            }
            benchmark::DoNotOptimize( checksums );
        }

        uint8_t peerVoxel( uint32_t x, uint32_t y, uint32_t z ) const
        {
            // Same x, z, y row-major layout as `peerLoad` writes.
            return peerVoxels[ ( uint64_t( x ) * size.depth + z ) * size.height + y ];
        }

        // Both sides hold the same voxels (ours after a load, the peer's after its load).
        bool same() const
        {
            for( uint64_t i = 0u; i < islandHandler.chunks.recordCount; ++i )
            {
                const ChunkRecord& record = islandHandler.chunks.pRecords[ i ];
                const VoxelCoordinates origin = decodeVoxelMortonIndexInteger( getChunkFirstVoxel( record.index ) );
                // Samples every 7th Morton offset of each chunk rather than all 32768, then
                // compares it with the peer's voxel at the decoded position.
                for( uint32_t offset = 0u; offset < ChunkVoxelCount; offset += 7u )
                {
                    const VoxelCoordinates c = decodeVoxelMortonIndexInteger( offset );
                    if( record.voxels[ offset ] != peerVoxel( origin.x + c.x, origin.y + c.y, origin.z + c.z ) )
                    {
                        return false;
                    }
                }
            }
            // Both sides must also agree on coverage: ours must hold exactly the island's full
            // chunk count.
            return islandHandler.chunks.recordCount == getIslandChunkCount( size );
        }
    };

    IslandBench& getIsland( int64_t sizeClass )
    {
        // Only one island is kept at a time. A new size class replaces the cached one.
        static std::unique_ptr< IslandBench > s_pBench;
        static int64_t s_class = -1;
        if( s_class != sizeClass )
        {
            // The old island is destroyed before the next one is built, so two large islands never
            // exist at once.
            s_pBench.reset();
            s_pBench.reset( new IslandBench( s_sizes[ sizeClass ] ) );
            s_class = sizeClass;
            // The peer keeps the generated voxels; ours go through a save and a load before the two are compared.
            s_pBench->peerSave();
            s_pBench->save();
            s_pBench->load();
            s_pBench->peerLoad();
            if( !s_pBench->same() )
            {
                // A mismatch stops the whole run before anything is timed.
                std::fprintf( stderr, "the two sides differ for size class %lld\n", static_cast< long long >( sizeClass ) );
                std::abort();
            }
        }
        return *s_pBench;
    }

    void islandSave( benchmark::State& state )
    {
        // `range(0)` is the size class from `DenseRange` below, 0 to 4.
        IslandBench& island = getIsland( state.range( 0 ) );
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( island.save() );
        }
        // Bytes counted are the voxel bytes of every chunk for each iteration, one byte per voxel.
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( island.islandHandler.chunks.recordCount ) *
                                 int64_t( ChunkVoxelCount ) );
    }

    void islandSavePeer( benchmark::State& state )
    {
        IslandBench& island = getIsland( state.range( 0 ) );
        for( auto _ : state )
        {
            // The dirty flags are set here too, so the peer pays the same flag walk that `save`
            // includes.
            island.markAllChanged();
            island.peerSave();
            // Makes the store writes count as observed, so the copies are not elided.
            benchmark::ClobberMemory();
        }
    }

    void islandLoad( benchmark::State& state )
    {
        IslandBench& island = getIsland( state.range( 0 ) );
        for( auto _ : state )
        {
            // Each iteration re-initialises the handler and reloads every chunk from the in-memory
            // containers.
            benchmark::DoNotOptimize( island.load() );
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( island.islandHandler.chunks.recordCount ) *
                                 int64_t( ChunkVoxelCount ) );
    }

    void islandLoadPeer( benchmark::State& state )
    {
        IslandBench& island = getIsland( state.range( 0 ) );
        for( auto _ : state )
        {
            // Each iteration clears the flat array and rebuilds it from the whole store.
            island.peerLoad();
            benchmark::ClobberMemory();
        }
    }

    // Queries over the 512 x 256 x 512 island (the smallest in the test build's smoke run), at points both sides are
    // asked alike.
    int64_t getQueryIslandClass()
    {
        // Size class 3 normally, class 0 in a smoke run; `getQueryPoints` and the checked island
        // both follow this choice.
        return bench::isSmokeRun() ? 0 : 3;
    }

    struct QueryPoints
    {
        std::vector< Vector3 > columns;
        std::vector< Segment > segments;
    };

    const QueryPoints& getQueryPoints()
    {
        // Built once with a fixed seed of 51, so both sides and every run see the same 4096
        // columns and segments.
        static QueryPoints s_points = []
        {
            QueryPoints points;
            const IslandSize& size = s_sizes[ getQueryIslandClass() ];
            const float width = float( size.width );
            std::mt19937 random( 51u );
            // The upper bound of width - 0.01 keeps the truncated x and z within 0 to width - 1.
            // The width bound serves z as well.
            std::uniform_real_distribution< float > across( 0.0f, width - 0.01f );
            const float height = float( size.height );
            // Starting heights run from 100/256 of the height to one below the top. For height 256
            // that is 100 to 255, above most of the surface.
            std::uniform_real_distribution< float > high( height * 100.0f / 256.0f, height - 1.0f );
            std::uniform_real_distribution< float > offset( -48.0f, 48.0f );
            for( int i = 0; i < 4096; ++i )
            {
                points.columns.push_back( Vector3{ across( random ), high( random ), across( random ), 0.0f } );
                const Vector3 start{ across( random ), high( random ), across( random ), 0.0f };
                // Segments drop by 40 to 88 voxels and drift up to 48 on x and z, so most of them
                // cross the terrain surface.
                Vector3 end{ start.x + offset( random ), start.y - 40.0f - std::fabs( offset( random ) ),
                             start.z + offset( random ), 0.0f };
                // The ends are clamped to half a voxel inside the sides and above the floor.
                end.x = std::fmin( std::fmax( end.x, 0.5f ), width - 0.5f );
                end.z = std::fmin( std::fmax( end.z, 0.5f ), width - 0.5f );
                end.y = std::fmax( end.y, 0.5f );
                points.segments.push_back( Segment{ start, end } );
            }
            return points;
        }();
        return s_points;
    }

    // The first voxel of the classes below the point, walking down a column of the flat array.
    int32_t peerColumn( const IslandBench& island, const Vector3& point, uint32_t mask )
    {
        const uint32_t x = uint32_t( point.x );
        const uint32_t z = uint32_t( point.z );
        // Start of the point's column in the flat array; the loop indexes y from there.
        const uint8_t* pColumn = &island.peerVoxels[ ( uint64_t( x ) * island.size.depth + z ) * island.size.height ];
        // Starts at the truncated y and walks down to 0. It returns -1 when no voxel below has a
        // class in the mask.
        for( int32_t y = int32_t( point.y ); y >= 0; --y )
        {
            if( ( getVoxelClasses( pColumn[ y ] ) & mask ) != 0u )
            {
                return y;
            }
        }
        return -1;
    }

    // The same digital differential analyser over the flat array: the first voxel of the classes.
    VoxelIndex peerSegment( const IslandBench& island, const Segment& segment, uint32_t mask )
    {
        float position[ 3 ] = { segment.start.x, segment.start.y, segment.start.z };
        const float end[ 3 ] = { segment.end.x, segment.end.y, segment.end.z };
        float step[ 3 ];
        float tDelta[ 3 ];
        float tMax[ 3 ];
        for( int axis = 0; axis < 3; ++axis )
        {
            // The segment is walked in a parameter t from 0 at the start to 1 at the end. `tDelta`
            // is the t needed to cross one voxel on an axis, and `tMax` is the t of the next
            // boundary on it.
            step[ axis ] = position[ axis ] <= end[ axis ] ? 1.0f : -1.0f;
            const float extent = std::fabs( end[ axis ] - position[ axis ] );
            // An axis with no extent gets 1e37, so it is never the smallest `tMax` and is never
            // stepped.
            tDelta[ axis ] = extent == 0.0f ? 1e37f : 1.0f / extent;
            const float fraction = position[ axis ] - std::floor( position[ axis ] );
            // Example: start x = 10.25, end x = 14.25. The extent is 4, so `tDelta` is 0.25; the
            // fraction is 0.25, so the first x boundary is at t = 0.75 * 0.25 = 0.1875.
            tMax[ axis ] = extent == 0.0f ? 1e37f : ( step[ axis ] > 0.0f ? 1.0f - fraction : fraction ) * tDelta[ axis ];
        }
        float t = 0.0f;
        while( t <= 1.0f )
        {
            const uint32_t x = uint32_t( position[ 0 ] );
            const uint32_t y = uint32_t( position[ 1 ] );
            const uint32_t z = uint32_t( position[ 2 ] );
            // Voxels outside the island are skipped rather than read. The walk carries on through
            // them.
            if( x < island.size.width && y < island.size.height && z < island.size.depth &&
                ( getVoxelClasses( island.peerVoxel( x, y, z ) ) & mask ) != 0u )
            {
                // Returned as a Morton index so it compares directly with the `VoxelHit` index
                // ours reports.
                return encodeVoxelMortonIndexInteger( x, y, z );
            }
            // Steps the axis with the nearest boundary. Ties go to x first, then y.
            const int axis = tMax[ 0 ] <= tMax[ 1 ] && tMax[ 0 ] <= tMax[ 2 ] ? 0 : ( tMax[ 1 ] <= tMax[ 2 ] ? 1 : 2 );
            t = tMax[ axis ];
            tMax[ axis ] += tDelta[ axis ];
            position[ axis ] += step[ axis ];
            // The walk also stops once the stepped coordinate leaves 0 to 1023, which ends
            // out-of-range segments early.
            if( !( position[ axis ] >= 0.0f && position[ axis ] <= 1023.0f ) )
            {
                break;
            }
        }
        return InvalidVoxelIndex;
    }

    // The classes given to ours. The start-up check compares the results against peer walks with
    // `ColliderMask_VoxelSolid`.
    constexpr VoxelColumnClasses s_solidColumn{ true, false, false, false };
    constexpr VoxelSegmentClasses s_solidSegment{ true, false, false, false, false, false };

    int32_t oursColumn( const IslandBench& island, const Vector3& point )
    {
        VoxelHit hit{};
        // Reports the y of the hit voxel, or -1 like `peerColumn` when nothing is found.
        return VoxelWorld::queryColumn( &island.islandHandler.chunks, &hit, nullptr, point, 2u, 256u, s_solidColumn )
                   ? int32_t( decodeVoxelMortonIndexInteger( hit.index ).y )
                   : -1;
    }

    float oursGround( const IslandBench& island, const Vector3& point )
    {
        float height = -1.0f;
        // -1 when no ground is found. The check expects one above the peer's top voxel: a ground
        // voxel at y = 84 must give 85.0.
        return VoxelWorld::getGroundHeight( &height, point, nullptr, &island.islandHandler.chunks ) ? height : -1.0f;
    }

    VoxelIndex oursSegment( const IslandBench& island, const Segment& segment )
    {
        VoxelHit hit{};
        // A hit list over the single local hit.
        VoxelHitList list{ &hit, 0u, 1u };
        // The call is given a copy, so the shared query points stay as they are.
        Segment copy = segment;
        return VoxelWorld::intersectSegment( &island.islandHandler.chunks, &list, &copy, s_solidSegment ) ? hit.index
                                                                                                          : InvalidVoxelIndex;
    }

    IslandBench& getCheckedQueryIsland()
    {
        IslandBench& island = getIsland( getQueryIslandClass() );
        // A static initialiser, so all 4096 points are checked on all three queries once, on the
        // first call only.
        static const bool s_checked = [ & ]
        {
            const QueryPoints& points = getQueryPoints();
            // Ground counts collision voxels as well as solid ones; the plain column query counts
            // solid voxels only.
            const uint32_t groundMask = ColliderMask_VoxelSolid | ColliderMask_VoxelCollision;
            for( size_t i = 0u; i < points.columns.size(); ++i )
            {
                const int32_t peer = peerColumn( island, points.columns[ i ], ColliderMask_VoxelSolid );
                const int32_t peerGround = peerColumn( island, points.columns[ i ], groundMask );
                if( oursColumn( island, points.columns[ i ] ) != peer ||
                    oursGround( island, points.columns[ i ] ) != ( peerGround < 0 ? -1.0f : float( peerGround + 1 ) ) ||
                    oursSegment( island, points.segments[ i ] ) != peerSegment( island, points.segments[ i ], ColliderMask_VoxelSolid ) )
                {
                    std::fprintf( stderr, "query %zu differs between the two sides\n", i );
                    std::abort();
                }
            }
            return true;
        }();
        benchmark::DoNotOptimize( s_checked );
        return island;
    }

    template< typename Query >
    void runQueries( benchmark::State& state, Query query )
    {
        // Builds and checks the island and points before the timed loop, so none of that is timed.
        getCheckedQueryIsland();
        const QueryPoints& points = getQueryPoints();
        size_t i = 0u;
        for( auto _ : state )
        {
            // `i & 4095` cycles through the 4096 points in order, one query per iteration.
            benchmark::DoNotOptimize( query( i & 4095u, points ) );
            ++i;
        }
        // One item per iteration, since each iteration makes a single query.
        state.SetItemsProcessed( int64_t( state.iterations() ) );
    }

    void queryColumn( benchmark::State& state )
    {
        IslandBench& island = getIsland( getQueryIslandClass() );
        runQueries( state, [ & ]( size_t i, const QueryPoints& p ) { return oursColumn( island, p.columns[ i ] ); } );
    }
    void queryColumnPeer( benchmark::State& state )
    {
        IslandBench& island = getIsland( getQueryIslandClass() );
        runQueries( state, [ & ]( size_t i, const QueryPoints& p ) {
            return peerColumn( island, p.columns[ i ], ColliderMask_VoxelSolid );
        } );
    }
    void queryGround( benchmark::State& state )
    {
        IslandBench& island = getIsland( getQueryIslandClass() );
        runQueries( state, [ & ]( size_t i, const QueryPoints& p ) { return oursGround( island, p.columns[ i ] ); } );
    }
    void queryGroundPeer( benchmark::State& state )
    {
        IslandBench& island = getIsland( getQueryIslandClass() );
        runQueries( state, [ & ]( size_t i, const QueryPoints& p ) {
            return peerColumn( island, p.columns[ i ], ColliderMask_VoxelSolid | ColliderMask_VoxelCollision );
        } );
    }
    void querySegment( benchmark::State& state )
    {
        IslandBench& island = getIsland( getQueryIslandClass() );
        runQueries( state, [ & ]( size_t i, const QueryPoints& p ) { return oursSegment( island, p.segments[ i ] ); } );
    }
    void querySegmentPeer( benchmark::State& state )
    {
        IslandBench& island = getIsland( getQueryIslandClass() );
        runQueries( state, [ & ]( size_t i, const QueryPoints& p ) {
            return peerSegment( island, p.segments[ i ], ColliderMask_VoxelSolid );
        } );
    }
}  // namespace

// The test build's smoke run takes the smallest island only: the largest take minutes under the sanitizers.
BENCHMARK( islandSave )->DenseRange( 0, quor::bench::isSmokeRun() ? 0 : 4 )->Unit( benchmark::kMillisecond );
// `DenseRange` gives arguments 0 to 4, or only 0 in a smoke run. They appear as the "/0" to "/4"
// name suffixes the ratios below refer to.
BENCHMARK( islandSavePeer )->DenseRange( 0, quor::bench::isSmokeRun() ? 0 : 4 )->Unit( benchmark::kMillisecond );
BENCHMARK( islandLoad )->DenseRange( 0, quor::bench::isSmokeRun() ? 0 : 4 )->Unit( benchmark::kMillisecond );
BENCHMARK( islandLoadPeer )->DenseRange( 0, quor::bench::isSmokeRun() ? 0 : 4 )->Unit( benchmark::kMillisecond );
// The query benchmarks take no argument; each uses the island from `getQueryIslandClass`.
BENCHMARK( queryColumn );
BENCHMARK( queryColumnPeer );
BENCHMARK( queryGround );
BENCHMARK( queryGroundPeer );
BENCHMARK( querySegment );
BENCHMARK( querySegmentPeer );

// Each line reports a benchmark's time against its peer under the same name and size class.
QUOR_BENCH_RATIO( "islandSave/0", "islandSavePeer/0" );
QUOR_BENCH_RATIO( "islandSave/1", "islandSavePeer/1" );
QUOR_BENCH_RATIO( "islandSave/2", "islandSavePeer/2" );
QUOR_BENCH_RATIO( "islandSave/3", "islandSavePeer/3" );
QUOR_BENCH_RATIO( "islandSave/4", "islandSavePeer/4" );
// In a smoke run only the "/0" pairs exist for the load benchmarks.
QUOR_BENCH_RATIO( "islandLoad/0", "islandLoadPeer/0" );
QUOR_BENCH_RATIO( "islandLoad/1", "islandLoadPeer/1" );
QUOR_BENCH_RATIO( "islandLoad/2", "islandLoadPeer/2" );
QUOR_BENCH_RATIO( "islandLoad/3", "islandLoadPeer/3" );
QUOR_BENCH_RATIO( "islandLoad/4", "islandLoadPeer/4" );
// The query pairs have no size suffix because each uses a single island.
QUOR_BENCH_RATIO( "queryColumn", "queryColumnPeer" );
QUOR_BENCH_RATIO( "queryGround", "queryGroundPeer" );
QUOR_BENCH_RATIO( "querySegment", "querySegmentPeer" );

QUOR_BENCH_MAIN();
