#pragma once

// The island generator as the island server reaches it.

#include "vx_island_generation/sources/global/island_world_generator.h"
#include "worldgeneration/sources/global/generation_parameters.h"

namespace quor
{
    // Stateless: every run keeps its state in its own memory, so runs of several islands may overlap.
    class WorldGenerationService final : public IslandWorldGenerator
    {
      public:
        bool generateIslandWorld( const IslandWorldGenerationRequest& request ) override;
        SubIslandConfig lerpSubIslandConfig( const SubIslandConfig& a, const SubIslandConfig& b, float t ) override;
        bool injectDungeon( IslandDungeonInjectionContext* pContext,
                            const LatecomerDungeonDefinition& dungeon ) override;
        void getOrCreateIslandChunk( ServerWorldSynchronizationState* pWorld, ChunkIndex index ) override;
    };

    IslandWorldGenerator* getWorldGenerationService();
}  // namespace quor
