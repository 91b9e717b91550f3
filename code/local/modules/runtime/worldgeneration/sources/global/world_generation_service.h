#pragma once

// The island generator as the island server's generation run reaches it.

#include "vx_server/sources/global/island_generator_service.h"
#include "worldgeneration/sources/global/generation_parameters.h"

namespace quor
{
    // The theme's generation configuration of the island template; none when the theme has no such template.
    const IslandGenerationConfig* findGenerationConfig( const ServerIslandTheme* pTheme, uint32_t templateId );

    // Stateless: every run keeps its state in its own memory, so runs of several islands may overlap.
    class WorldGenerationService final : public IslandGeneratorService
    {
      public:
        bool hasGenerationConfig( const IslandGeneratorSetup& setup ) const override;
        bool generateIslandWorld( const IslandGeneratorSetup& setup, uint32_t seed ) override;
    };

    IslandGeneratorService* getWorldGenerationService();
}  // namespace quor
