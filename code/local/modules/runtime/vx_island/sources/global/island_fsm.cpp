/*
 * Defines the island server's state machine as constant tables: each state has a list of
 * condition-to-target transitions, all of kind Switch, plus a step count and a name, and
 * createIslandFsm hands the table to ServerFsm. The normal path runs Start, container, header,
 * theme, dungeon editor, Playing. A header that calls for generation detours through the generator
 * theme and GenerateIsland, then back to the header load. Failures lead to Error; Stop from most
 * states leads to UnloadContainer and then Stopped. mustGenerateFromHeader decides when a loaded
 * header needs that detour.
 */
#include "vx_island/sources/global/island_fsm.h"

#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_layout.h"

namespace quor
{
    namespace
    {
        // Every transition in these tables is a plain switch.
        constexpr uint32_t Switch = ServerFsmTransitionKind_Switch;

        // Table order decides which record a condition finds first.
        const ServerFsmTransition s_start[] = {
            { IslandFsmCondition_Done, IslandFsmState_LoadIslandContainer, Switch, "loading save game" },
            { IslandFsmCondition_Stop, IslandFsmState_Stopped, Switch, "stop server" },
        };
        const ServerFsmTransition s_loadContainer[] = {
            { IslandFsmCondition_Done, IslandFsmState_LoadIslandHeader, Switch, "container loaded" },
            { IslandFsmCondition_Failed, IslandFsmState_Error, Switch, "container load failed" },
            { IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, Switch, "stop server" },
        };
        // The header either loads (Done) or asks for generation (Generate). The latter takes a
        // different theme state than the load path.
        const ServerFsmTransition s_loadHeader[] = {
            { IslandFsmCondition_Done, IslandFsmState_LoadIslandTheme, Switch, "save game loaded" },
            { IslandFsmCondition_Generate, IslandFsmState_LoadIslandGeneratorTheme, Switch, "generate new island" },
            { IslandFsmCondition_Failed, IslandFsmState_Error, Switch, "save game load failed" },
            { IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, Switch, "stop server" },
        };
        const ServerFsmTransition s_loadTheme[] = {
            { IslandFsmCondition_Done, IslandFsmState_InitDungeonEditor, Switch, "island theme loaded" },
            { IslandFsmCondition_Failed, IslandFsmState_Error, Switch, "island theme load failed" },
            { IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, Switch, "stop server" },
        };
        const ServerFsmTransition s_initDungeonEditor[] = {
            { IslandFsmCondition_Done, IslandFsmState_Playing, Switch, "dungeon editor initialized" },
            { IslandFsmCondition_Failed, IslandFsmState_Error, Switch, "dungeon editor initialization failed" },
            { IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, Switch, "stop server" },
        };
        const ServerFsmTransition s_loadGeneratorTheme[] = {
            { IslandFsmCondition_Done, IslandFsmState_GenerateIsland, Switch, "theme loaded" },
            { IslandFsmCondition_Failed, IslandFsmState_Error, Switch, "island theme load failed" },
            { IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, Switch, "stop server" },
        };
        // A generated island loops back to the header load, so it enters Playing through the same
        // theme and editor states as a loaded one.
        const ServerFsmTransition s_generate[] = {
            { IslandFsmCondition_Done, IslandFsmState_LoadIslandHeader, Switch, "island generated" },
            { IslandFsmCondition_Failed, IslandFsmState_Error, Switch, "island generation failed" },
            { IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, Switch, "stop server" },
        };
        // LoadWorld re-enters the header load without reloading the container.
        const ServerFsmTransition s_playing[] = {
            { IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, Switch, "stop server" },
            { IslandFsmCondition_LoadWorld, IslandFsmState_LoadIslandHeader, Switch, "load world" },
            { IslandFsmCondition_Generate, IslandFsmState_LoadIslandGeneratorTheme, Switch, "start generating island" },
            { IslandFsmCondition_Failed, IslandFsmState_Error, Switch, "error while play" },
        };
        // Even an unhandled error ends in unloading the container rather than stopping at once.
        const ServerFsmTransition s_error[] = {
            { IslandFsmCondition_Done, IslandFsmState_UnloadContainer, Switch, "error not handled" },
            { IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, Switch, "stop server" },
        };
        // A Stop during unloading skips straight to Stopped.
        const ServerFsmTransition s_unloadContainer[] = {
            { IslandFsmCondition_Done, IslandFsmState_Stopped, Switch, "shutdown" },
            { IslandFsmCondition_Stop, IslandFsmState_Stopped, Switch, "already stopped" },
        };
        // Stopped is terminal: both conditions lead back to it.
        const ServerFsmTransition s_stopped[] = {
            { IslandFsmCondition_Done, IslandFsmState_Stopped, Switch, "error not handled" },
            { IslandFsmCondition_Stop, IslandFsmState_Stopped, Switch, "stop server" },
        };

        // Count is deduced from the table itself, so a state's transition count cannot drift from
        // its array.
        template< uint64_t Count >
        constexpr ServerFsmState makeState( const ServerFsmTransition ( &transitions )[ Count ], uint64_t steps,
                                            const char* pName )
        {
            return ServerFsmState{ transitions, Count, steps, pName };
        }

        // One entry per state, at the position of its IslandFsmState value. Only Playing is given
        // IslandPlayingStepCount steps; every other state gets one.
        const ServerFsmState s_states[ IslandFsmState_Count ] = {
            makeState( s_start, 1u, "Start" ),
            makeState( s_loadContainer, 1u, "Load Island Container" ),
            makeState( s_loadHeader, 1u, "Load Island Header" ),
            makeState( s_loadTheme, 1u, "Load Island Theme" ),
            makeState( s_initDungeonEditor, 1u, "Init Dungeon Editor" ),
            makeState( s_loadGeneratorTheme, 1u, "Load Island Generator Theme" ),
            makeState( s_generate, 1u, "Generate Island" ),
            makeState( s_playing, IslandPlayingStepCount, "Playing" ),
            makeState( s_error, 1u, "Error" ),
            makeState( s_unloadContainer, 1u, "Unload Container" ),
            makeState( s_stopped, 1u, "Stopped" ),
        };
    }  // namespace

    const ServerFsmState* getIslandFsmStates()
    {
        return s_states;
    }

    void createIslandFsm( ServerFsm* pFsm, void* pIsland, ServerFsmHandler handler )
    {
        // "IslandFSM: " is the prefix the machine is created with. IslandFsmStackDepth is its
        // depth.
        pFsm->create( pIsland, handler, s_states, IslandFsmState_Count, "IslandFSM: ", IslandFsmStackDepth );
    }

    // True for islands whose saved generation version lies below a threshold. For planet 0,
    // cluster 4, the thresholds are 174615 for island 0 and 184975 for island 1; any boss island
    // uses 182843. For example, planet 0, cluster 4, island 1 at version 180000 fails the first
    // test (island 1) and the boss test (not a boss), but meets the last (180000 < 184975).
    bool mustRegenerateIsland( IslandReference island, uint32_t generationVersion, bool isBossIsland )
    {
        const bool cluster4 = island.planetId == 0u && island.clusterId == 4u;
        if( cluster4 && island.islandId == 0u && generationVersion < 174615u )
        {
            return true;
        }
        if( isBossIsland && generationVersion < 182843u )
        {
            return true;
        }
        return cluster4 && island.islandId == 1u && generationVersion < 184975u;
    }

    // A null node counts as no boss island. A header with seed 0 or theme CRC 0 is always
    // generated, whatever its version; for example, a header with a valid theme but seed 0 returns
    // true.
    bool mustGenerateFromHeader( const IslandHeader& header, IslandReference island, const IslandClusterNode* pNode )
    {
        const bool isBossIsland = pNode != nullptr && pNode->isBossIsland;
        return mustRegenerateIsland( island, header.generationVersion, isBossIsland ) || header.seed == 0u ||
               header.themeCRC == 0u;
    }
}  // namespace quor
