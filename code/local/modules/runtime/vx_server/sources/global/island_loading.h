#pragma once

// The loading states of an island's state machine: waiting for queued templates, opening the island's container,
// reading its header (or deciding to generate it), loading its theme, closing the container again and the error
// state. Also the island description that the loaded header fills and the loading-phase time stamps.

#include "base/sources/global/error.h"
#include "vx_server/sources/global/current_island_data.h"
#include "vx_server/sources/global/dungeon_chamber_loader.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/universe_records.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct IslandServer;
    struct IslandFsmArgument;
    struct SaveContainerId;
    struct ServerSettings;

    // The template id of an island whose header was not read yet.
    constexpr uint16_t UnloadedIslandTemplateId = 24u;

    // Start and end of each loading phase (ns); 0 while not reached.
    struct IslandLoadingTimes
    {
        static constexpr uint32_t PhaseCount = 16u;
        uint64_t start[ PhaseCount ];
        uint64_t end[ PhaseCount ];

        // Ends the phase and starts the next one unless it started already (the last phase has no next).
        void stampPhase( uint32_t phase, uint64_t now );
        // The same over the first four phases only (the loading states).
        void stampLoadingPhase( uint32_t phase, uint64_t now );
        void stampStart( uint32_t phase, uint64_t now );
    };

    // Resets the description to what an island shows before its header is read.
    void resetCurrentIslandData( CurrentIslandData* pData, IslandReference island );

    // The handlers of the loading states (and Error and Unload Container); each answers whether its step is done.
    // The save container of an island's chunks: the settings' user, with the universe container's user settings.
    SaveContainerId getIslandContainerId( const ServerSettings& settings, IslandReference island );

    bool handleIslandStartState( IslandServer* pIsland, uint32_t phase );
    bool handleLoadIslandContainerState( IslandServer* pIsland, uint32_t phase );
    bool handleLoadIslandHeaderState( IslandServer* pIsland, uint32_t phase );
    bool handleLoadIslandThemeState( IslandServer* pIsland, uint32_t phase );
    bool handleIslandErrorState( IslandServer* pIsland, uint32_t phase );
    bool handleUnloadIslandContainerState( IslandServer* pIsland, uint32_t phase );

    enum class IslandThemeLoadVerdict
    {
        Wait,
        Done,
        Failed,  // traced
    };
    // What the theme states make of one poll of the theme and the chamber loads.
    IslandThemeLoadVerdict decideIslandThemeLoad( ErrorId themeResult, ErrorId chamberResult, bool themeLoaded );

    // Waits for a theme load still running (calling wait between polls) and gives back a loaded theme.
    void unloadIslandTheme( IslandServer* pIsland, DungeonChamberWait wait, void* pWaitContext );

    // Fills the description from the loaded header, the island's cluster node and its island state.
    void fillCurrentIslandData( IslandServer* pIsland );
}  // namespace quor
