/*
 * Runs the step-10 dungeon injection on a one-shot native thread that the server thread starts and
 * then polls through IslandInjection::step, joining it once the thread's finished flag is set. The
 * thread's work raises the busy flags of world and fluid synchronisation, injects each mandatory
 * latecomer dungeon not yet recorded in the island header, then runs the world-event,
 * chamber-unload and spawner passes. It then refreshes the chunks and fluid of every collected
 * changed area before lowering the flags. The changed-area list and saveAfterInjection are written
 * by the thread and published by the release store of the finished flag.
 */
#include "vx_island_generation/sources/global/island_injection_thread.h"

#include "base/sources/global/memory_allocator.h"
#include "os/sources/global/os_time.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/clock_seed.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_world_sync/sources/global/fluid_sync.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/world_event_island_actions.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Index of the step-10 entry in the caller's phase-time array.
        constexpr uint32_t Step10LoadingPhase = 14u;
        constexpr int32_t ChunkEdge = 32;
        // 1024 / 32 = 32 chunks per axis, so every chunk range is clamped to 0..32.
        constexpr int32_t ChunksPerAxis = 1024 / ChunkEdge;

        uint32_t getTimeSeed( const IslandInjection* pIsland )
        {
            // A set getSeed hook replaces the clock seed, which makes the random draws repeatable.
            return pIsland->getSeed != nullptr ? pIsland->getSeed() : getClockSeed();
        }

        // The chunk range [first, end) of one axis of a box, cut to the voxel space; empty for NaN.
        void getChunkRange( float minimum, float maximum, int32_t* pFirst, int32_t* pEnd )
        {
            // Example: minimum 40 and maximum 100 give first = floor(1.25) = 1 and end =
            // ceil(3.125) = 4, so chunks 1, 2 and 3; a box that only touches voxel 96 still pulls
            // in chunk 3.
            const float first = std::floor( minimum / float( ChunkEdge ) );
            const float end = std::ceil( maximum / float( ChunkEdge ) );
            // x == x is false only for NaN, so a NaN in either bound yields an empty range instead
            // of an undefined float-to-int conversion.
            if( !( first == first ) || !( end == end ) )
            {
                *pFirst = 0;
                *pEnd = 0;
                return;
            }
            *pFirst = first < 0.0f ? 0 : first > float( ChunksPerAxis ) ? ChunksPerAxis : int32_t( first );
            *pEnd = end < 0.0f ? 0 : end > float( ChunksPerAxis ) ? ChunksPerAxis : int32_t( end );
        }
    }  // namespace

    bool IslandChangedAreaList::add( const IslandChangedArea& area )
    {
        // A full list refuses the area and leaves count at Capacity, so areas[count++] never
        // indexes past the array.
        if( count >= Capacity )
        {
            return false;
        }
        areas[ count++ ] = area;
        return true;
    }

    // The first call allocates the arguments and starts the thread, returning false. Later calls
    // return false until the thread has set finished. Then they join, stamp the phase time and
    // return true.
    bool IslandInjection::step( uint64_t* pStep10Time, uint64_t now )
    {
        if( pArguments == nullptr )
        {
            pArguments =
                newObject< InitShutdownThreadArguments >( pAllocator, QUOR_NEW_NAME( InitShutdownThreadArguments ) );
            if( pArguments == nullptr )
            {
                // On allocation failure, true lets the set-up move on with no injection and no
                // stamped phase time.
                return true;
            }
            pArguments->pIsland = this;
            // Cleared before the thread starts; from then on runInitStep10 is the flag's only
            // writer.
            pArguments->finished.store( 0u, std::memory_order_relaxed );
            if( !thread.create( pAllocator, "InitStep10", &runInitStep10, ThreadPriority_Normal,
                                InjectionThreadStackSize, -1 ) )
            {
                // The thread was never created, so the arguments are freed here and pArguments
                // cleared; a later join then returns at once.
                MemoryAllocator::deleteObject( pAllocator, pArguments );
                pArguments = nullptr;
                return true;
            }
            thread.start( pArguments );
            return false;
        }
        // This acquire load pairs with the thread's release store, so everything the thread wrote
        // is visible once it reads 1.
        if( pArguments->finished.load( std::memory_order_acquire ) == 0u )
        {
            return false;
        }
        // Joining frees the arguments and clears pArguments.
        join();
        if( pStep10Time != nullptr )
        {
            // The time is stamped only when the caller passes a phase-time array.
            pStep10Time[ Step10LoadingPhase ] = now;
        }
        return true;
    }

    void IslandInjection::waitUntilFinished()
    {
        if( pArguments != nullptr )
        {
            // Returns at once if finished is already nonzero, otherwise blocks until the thread's
            // notify_all; the thread is not joined here.
            pArguments->finished.wait( 0u, std::memory_order_acquire );
        }
    }

    void IslandInjection::join()
    {
        if( pArguments == nullptr )
        {
            return;
        }
        // Join comes before the delete because the thread still touches its arguments through
        // notify_all after setting the flag.
        thread.join( pAllocator );
        MemoryAllocator::deleteObject( pAllocator, pArguments );
        pArguments = nullptr;
    }

    uint32_t runInitStep10( NativeThread* pThread )
    {
        InitShutdownThreadArguments* pArguments = static_cast< InitShutdownThreadArguments* >( pThread->pArgument );
        injectThemeDungeons( pArguments->pIsland );
        // The release store comes after all the work, so a reader that sees 1 also sees the
        // changed areas and saveAfterInjection; notify_all then wakes waitUntilFinished.
        pArguments->finished.store( 1u, std::memory_order_release );
        pArguments->finished.notify_all();
        return 0u;
    }

    void injectThemeDungeons( IslandInjection* pIsland )
    {
        // Without a planet record, no island state is found, and with it no dungeon is injected;
        // the later passes still run.
        IslandState* pState =
            pIsland->pPlanetRecord != nullptr
                ? pIsland->pPlanetRecord->findIslandState( pIsland->island.clusterId, pIsland->island.islandId )
                : nullptr;
        const IslandClusterNode* pNode = pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
        ServerWorldSynchronizationState* pWorld = pIsland->services.pWorld;
        if( pWorld != nullptr )
        {
            // The flags are raised before any edit and lowered only after the refresh, keeping
            // replication off everything edited in between.
            pWorld->busy.store( 1u, std::memory_order_release );
        }
        if( pIsland->pFluidSync != nullptr )
        {
            pIsland->pFluidSync->busy.store( 1u, std::memory_order_release );
        }
        // Reset so that only this run's areas drive the refresh and the save decision.
        pIsland->changedAreas.count = 0u;

        IslandHeaderData* pHeader = pIsland->services.pHeader;
        if( pState != nullptr && pNode != nullptr && pHeader != nullptr && pIsland->pGenerator != nullptr )
        {
            // The context is a copy, so the seeded random and the step's own fields never persist
            // in services.
            IslandDungeonInjectionContext context = pIsland->services;
            context.random.initDefault();
            context.random.seed( getTimeSeed( pIsland ) );
            context.islandLevel = pState->islandLevel;
            context.flag = 1u;
            context.pChangedAreas = &pIsland->changedAreas;
            if( pWorld != nullptr )
            {
                // Chunks and height map fall back to the world's only where services left them
                // null.
                context.pChunks = context.pChunks != nullptr ? context.pChunks : pWorld->getChunks();
                context.pHeightMap = context.pHeightMap != nullptr ? context.pHeightMap : pWorld->pHeightMap;
            }
            // The layout node lists whole definitions (each with its dungeon), as generation reads them too.
            const LatecomerDungeonDefinition* pDungeons =
                static_cast< const LatecomerDungeonDefinition* >( pNode->latecomerDungeonsMandatory.pData );
            // pData is read as an array of count definitions; a null pData skips the loop.
            for( uint32_t i = 0u; pDungeons != nullptr && i < pNode->latecomerDungeonsMandatory.count; ++i )
            {
                const LatecomerDungeonDefinition& dungeon = pDungeons[ i ];
                // A failed injection stays unlisted so that the next load tries again.
                if( !pHeader->hasInjectedDungeonId( dungeon.identifier ) &&
                    pIsland->pGenerator->injectDungeon( &context, dungeon ) )
                {
                    pHeader->addInjectedDungeonId( dungeon.identifier );
                }
            }
        }

        if( pIsland->pWorldEvent != nullptr )
        {
            // The world event is reseeded from the same seed source, independent of the
            // injection's random state.
            pIsland->pWorldEvent->random.seed( getTimeSeed( pIsland ) );
            WorldEventIsland::finishStoppedEvent( pIsland->pWorldEvent );
            WorldEventIsland::updateIslandEvent( pIsland->pWorldEvent );
        }
        if( pIsland->pChamberLoader != nullptr )
        {
            // Chambers are unloaded only after every injection of this run has used them.
            unloadDungeonChambers( pIsland->pChamberLoader, pIsland->chamberWait, pIsland->pChamberWaitContext );
        }
        // The spawner pass needs both a theme and the hook.
        if( pIsland->services.pTheme != nullptr && pIsland->runSpawnerPass != nullptr )
        {
            pIsland->runSpawnerPass( pIsland->pSpawnerContext );
        }
        if( pWorld != nullptr && pIsland->pGenerator != nullptr )
        {
            // Runs after the other passes, over every area the list holds by then.
            refreshChangedAreas( pWorld, pIsland->services.pFluid, pIsland->pGenerator, pIsland->changedAreas );
        }

        if( pWorld != nullptr )
        {
            pWorld->busy.store( 0u, std::memory_order_release );
        }
        if( pIsland->pFluidSync != nullptr )
        {
            pIsland->pFluidSync->busy.store( 0u, std::memory_order_release );
        }
        // Any changed area, whichever pass added it, marks the island for saving.
        pIsland->saveAfterInjection = pIsland->changedAreas.count != 0u ? 1u : 0u;
    }

    void refreshChangedAreas( ServerWorldSynchronizationState* pWorld, VoxelFluid* pFluid,
                              IslandWorldGenerator* pGenerator, const IslandChangedAreaList& areas )
    {
        // Clamping keeps a count above Capacity from reading past the array.
        const uint32_t count =
            areas.count < IslandChangedAreaList::Capacity ? areas.count : IslandChangedAreaList::Capacity;
        for( uint32_t i = 0u; i < count; ++i )
        {
            const IslandChangedArea& area = areas.areas[ i ];
            int32_t first[ 3 ] = {};
            int32_t end[ 3 ] = {};
            // Example: an area spanning x 40..100 gives chunk columns 1..3, and the loops below
            // visit their product over all three axes.
            getChunkRange( area.minX, area.maxX, &first[ 0 ], &end[ 0 ] );
            getChunkRange( area.minY, area.maxY, &first[ 1 ], &end[ 1 ] );
            getChunkRange( area.minZ, area.maxZ, &first[ 2 ], &end[ 2 ] );
            for( int32_t z = first[ 2 ]; z < end[ 2 ]; ++z )
            {
                for( int32_t y = first[ 1 ]; y < end[ 1 ]; ++y )
                {
                    for( int32_t x = first[ 0 ]; x < end[ 0 ]; ++x )
                    {
                        // Each chunk is addressed by its corner voxel, x * 32 etc.; a corner the
                        // encoder rejects as InvalidVoxelIndex is skipped.
                        const VoxelIndex corner = encodeVoxelMortonIndexInteger(
                            uint32_t( x * ChunkEdge ), uint32_t( y * ChunkEdge ), uint32_t( z * ChunkEdge ) );
                        if( corner != InvalidVoxelIndex )
                        {
                            // Chunks shared by overlapping areas are created or resent once per
                            // area.
                            pGenerator->getOrCreateIslandChunk( pWorld, getChunkIndex( corner ) );
                        }
                    }
                }
            }
            // Without fluid, only the chunk pass runs for each area.
            if( pFluid == nullptr )
            {
                continue;
            }
            for( int32_t z = first[ 2 ]; z < end[ 2 ]; ++z )
            {
                for( int32_t y = first[ 1 ]; y < end[ 1 ]; ++y )
                {
                    for( int32_t x = first[ 0 ]; x < end[ 0 ]; ++x )
                    {
                        const uint32_t cx = uint32_t( x * ChunkEdge );
                        const uint32_t cy = uint32_t( y * ChunkEdge );
                        const uint32_t cz = uint32_t( z * ChunkEdge );
                        // The sync-chunk number does not check its axes: a corner outside the fluid box would name
                        // another chunk.
                        if( pFluid->contains( cx, cy, cz ) )
                        {
                            pFluid->markChunkChanged( pFluid->getSyncChunkIndex( cx, cy, cz ) );
                        }
                    }
                }
            }
        }
    }
}  // namespace quor
