#pragma once

// A player's edit of a Creative planet's map: adding, removing and renaming its custom islands. Removing one locks it
// in the planet's layout and deletes what was saved of it: its header in the universe container and its own island
// container.

#include "player_control/sources/global/player_actions.h"
#include "vx_world/sources/global/island_reference.h"

namespace quor
{
    class PlanetRecord;
    struct RateLimitedWarnings;
    struct ServerSettings;

    struct CreativeMapEditContext
    {
        PlanetRecord* pPlanetRecord = nullptr;  // the planet the action names, already checked
        const ServerSettings* pSettings = nullptr;
        IslandReference here = {};  // the island the player edits from, which is not removed under it
        // The container-lock failure is traced through this, keyed by the player.
        RateLimitedWarnings* pWarnings = nullptr;
        uint64_t now = 0u;
        uint32_t warningKey = 0u;
    };

    // False when the edit could not be done now and is to be tried again with the next state (the universe container
    // could not be locked); true when it is done, also when it had no effect (an unknown theme, an island the planet
    // has not, the island being played).
    bool applyCreativeMapEdit( const CreativeMapEditContext& context, const CreativeMapAction& action );
}  // namespace quor
