#pragma once

// The island's state machine: the states an island server passes through from creation to removal, their
// transitions, and the rules that decide between loading a stored island and generating it anew.

#include "vx_island/sources/global/server_fsm.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    struct IslandClusterNode;
    struct IslandHeader;

    enum IslandFsmCondition : uint32_t
    {
        IslandFsmCondition_Done = 0,
        IslandFsmCondition_Failed = 1,
        IslandFsmCondition_LoadWorld = 2,
        IslandFsmCondition_Generate = 3,
        // 4 is not used.
        IslandFsmCondition_Stop = 5,
    };

    enum IslandFsmState : uint32_t
    {
        IslandFsmState_Start = 0,
        IslandFsmState_LoadIslandContainer = 1,
        IslandFsmState_LoadIslandHeader = 2,
        IslandFsmState_LoadIslandTheme = 3,
        IslandFsmState_InitDungeonEditor = 4,
        IslandFsmState_LoadIslandGeneratorTheme = 5,
        IslandFsmState_GenerateIsland = 6,
        IslandFsmState_Playing = 7,
        IslandFsmState_Error = 8,
        IslandFsmState_UnloadContainer = 9,
        IslandFsmState_Stopped = 10,
        IslandFsmState_Count = 11,
    };

    constexpr uint64_t IslandFsmStackDepth = 3u;
    constexpr uint64_t IslandPlayingStepCount = 13u;

    // The eleven states with their transitions, indexed by IslandFsmState.
    const ServerFsmState* getIslandFsmStates();

    // Sets up an island's machine: empty stack, the start transition pending, "IslandFSM: " traces.
    void createIslandFsm( ServerFsm* pFsm, void* pIsland, ServerFsmHandler handler );

    // Islands whose stored version predates a change of their generator are made anew rather than loaded.
    bool mustRegenerateIsland( IslandReference island, uint32_t generationVersion, bool isBossIsland );

    // Whether a header read back from the containers leaves the island to be generated rather than loaded: a
    // header without seed or theme (one never stored, or one the reader refused) or one on an outdated generator.
    // The node is the island's place in its planet's layout (null when it has none).
    bool mustGenerateFromHeader( const IslandHeader& header, IslandReference island, const IslandClusterNode* pNode );
}  // namespace quor
