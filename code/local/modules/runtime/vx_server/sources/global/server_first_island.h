#pragma once

// The homeland island of a universe brought into being at start-up. A server with no player on it would otherwise
// never start an island, so a new universe would have no island until the first player waited for its generation.
// After the universe is loaded the server looks for the homeland's stored header; when there is none it starts the
// island's instance and keeps it running without players until the island is generated, stored and read back, then
// lets it unload as any island without players does. The server is ready only once that unload has written its files:
// a player who joins then is served at once, and a stop does not wait for the homeland's first unload. A player who
// came earlier holds the island loaded for as long as the player stays: then the server is ready once it is stored.

#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_types.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    struct Server;

    enum FirstIslandStartupState : uint8_t
    {
        FirstIslandStartupState_Check = 0u,     // look for the homeland's stored header
        FirstIslandStartupState_CheckIsland,    // a header is stored: is the island's own file there and sound?
        FirstIslandStartupState_Generating,     // the instance runs without players until its island is generated
        FirstIslandStartupState_Storing,        // generated: both containers are flushed; wait until they are on disk
        FirstIslandStartupState_Unloading,      // the instance unloads like any empty island
        FirstIslandStartupState_Closing,        // unloaded: its file is closed and the universe's written again
        FirstIslandStartupState_Done,
    };

    // What the start-up came to: the server says it is ready once the homeland is stored.
    enum FirstIslandOutcome : uint8_t
    {
        FirstIslandOutcome_Pending = 0u,
        FirstIslandOutcome_Stored,     // stored (and, when made now, unloaded with its files written unless a player
                                       // holds it), or none to make
        FirstIslandOutcome_NotStored,  // could not be made, stored or read (the trace says which and why)
        FirstIslandOutcome_Stopped,    // the server stopped first
    };

    // A container flushed for the homeland, followed until its write took what it held then.
    using FirstIslandWrite = SaveDataWriteFollower;

    // The server's part that makes the homeland: it looks for the stored island, starts its instance when there is
    // none and follows it until it is stored.
    struct ServerFirstIsland
    {
        uint8_t state = FirstIslandStartupState_Check;
        uint8_t outcome = FirstIslandOutcome_Pending;
        uint8_t instanceIndex = 0xffu;  // the instance kept without players while Generating and Storing
        uint8_t islandOpened = 0u;      // CheckIsland: the island's container was asked open
        uint8_t islandClosed = 0u;      // Closing: the island's container is closed
        uint64_t seed = 0u;
        IslandSize size = {};           // CheckIsland: the stored header's island size
        IslandReference island = InvalidIslandReference;
        FirstIslandWrite writes[ 2 ];   // Storing: the universe's container, the island's; Closing: the universe's
        uint32_t unwrittenBefore = 0u;  // containers closed unwritten when the unload began

        // Once per pass, before the instances run.
        void update( Server* pServer );
        // The homeland's instance while it is made without players: it is given no client slots, so that it is not
        // stopped as an empty island before it is stored.
        bool keepsWithoutPlayers( const Server& server, uint32_t index ) const;
    };
}  // namespace quor
