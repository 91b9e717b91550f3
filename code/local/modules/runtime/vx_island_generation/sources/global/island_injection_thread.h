#pragma once

// Step 10 of the Playing set-up: on a one-shot thread "InitStep10" the island gets the mandatory dungeons that were
// added to its layout after it was generated, its world event is brought up to date, every spawner spawns once, and
// the chunks and fluids of every changed area go out to clients again. The server thread only polls the thread; the
// busy flags of the world and fluid synchronisation keep its replication away from the state the thread edits.

#include "base/sources/global/native_thread.h"
#include "vx_island_generation/sources/global/dungeon_chamber_loader.h"
#include "vx_island_generation/sources/global/island_world_generator.h"
#include "vx_world/sources/global/island_reference.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class LocationData;
    class PlanetRecord;
    class ServerFluidSynchronizationState;
    struct WorldEventIslandContext;
    struct IslandInjection;

    constexpr uint64_t InjectionThreadStackSize = 0x100000u;

    struct InitShutdownThreadArguments
    {
        IslandInjection* pIsland = nullptr;
        std::atomic< uint8_t > finished{ 0u };  // set once by the thread after its work
    };

    // What step 10 works on: the island server's state, borrowed by the thread while the set-up waits in step 10.
    struct IslandInjection
    {
        MemoryAllocator* pAllocator = nullptr;
        PlanetRecord* pPlanetRecord = nullptr;
        LocationData* pLocation = nullptr;
        IslandReference island = InvalidIslandReference;
        ServerFluidSynchronizationState* pFluidSync = nullptr;
        IslandWorldGenerator* pGenerator = nullptr;
        // The injection's services (world, fluid, theme, header, analyses ...); random and changed areas are the
        // step's.
        IslandDungeonInjectionContext services = {};
        // The island's world event; none: the step leaves events alone.
        WorldEventIslandContext* pWorldEvent = nullptr;
        DungeonChamberLoaderState* pChamberLoader = nullptr;
        DungeonChamberWait chamberWait = &sleepForDungeonChamberLoads;
        void* pChamberWaitContext = nullptr;
        // Lets every live spawner spawn its next entity once; called only when the island has a theme.
        void ( *runSpawnerPass )( void* pContext ) = nullptr;
        void* pSpawnerContext = nullptr;
        uint32_t ( *getSeed )() = nullptr;  // the current time in seconds unless a test fixes it

        IslandChangedAreaList changedAreas = {};
        uint8_t saveAfterInjection = 0u;

        InitShutdownThreadArguments* pArguments = nullptr;
        NativeThread thread;

        // The server thread's step: starts the thread on the first call, then polls it; true once the thread has
        // been joined (or could not be started, which skips the injection).
        bool step( uint64_t* pStep10Time, uint64_t now );
        // Exit of the set-up: waits for a thread that still runs and frees its arguments.
        void join();
        // Blocks until a started thread has done its work (the next step joins it); returns at once without one.
        void waitUntilFinished();
    };

    uint32_t runInitStep10( NativeThread* pThread );
    // The thread's work; its result is the island's saveAfterInjection.
    void injectThemeDungeons( IslandInjection* pIsland );
    // Every chunk whose corner lies in a changed box (and inside 0..1023) is refreshed for the clients, and its
    // fluid chunk marked changed.
    void refreshChangedAreas( ServerWorldSynchronizationState* pWorld, VoxelFluid* pFluid,
                              IslandWorldGenerator* pGenerator, const IslandChangedAreaList& areas );
}  // namespace quor
