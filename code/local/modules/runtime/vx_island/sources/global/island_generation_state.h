#pragma once

// The island server's Generate Island state over the generation run: what the island hands the run, and the state's
// phases as the island's state machine calls them.

#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    class PlanetRecord;
    struct IslandFsmArgument;
    struct IslandServer;
    struct ServerFsm;

    // The island server's Generate Island state: Enter starts the run (Failed when it cannot), Execute answers Done or
    // Failed once the thread ended, Exit asks a running thread to stop and waits for it without blocking the server.
    bool handleIslandGenerationState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument,
                                      uint64_t step, bool firstCall );
    // Marks the island to be made anew at its next load and stops it (Stop).
    void regenerateIsland( PlanetRecord* pPlanetRecord, IslandReference island, ServerFsm* pFsm );
}  // namespace quor
