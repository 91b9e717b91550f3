#pragma once

// Plants: a grow component collects growth time while its plant has light and room and rot time while it stands in
// fluid; a ripe or rotten plant is replaced by an entity of its next (or rotten) stage. Only the plant at the
// island's cursor may change its stage in a tick, and the factors are computed once per 5 s of collected time.

#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;
    struct ServerBlockTypes;
    class PositionProvider;
    class SaveDataStream;
    class VoxelFluid;
    struct WorldBlockingComponentState;

    constexpr float GrowRandomOffsetRange = 15.0f;  // seconds either way
    constexpr float GrowUpdateStep = 5.0f;          // seconds of collected time per factor update
    constexpr float GrowRotLimit = 60.0f;           // seconds of rot time that make a plant rotten
    constexpr float GrowLowLight = 0.2f;            // lit fractions below: no growth
    constexpr float GrowFullLight = 0.8f;           // lit fractions above: full growth
    constexpr float GrowLightRayStart = 1.0f;       // the light ray, in units along the light direction
    constexpr float GrowLightRayEnd = 42.0f;
    constexpr float GrowFluidThreshold = 0.1f;      // mean fluid cover below: no rot
    constexpr float GrowEnemyRange = 3.0f;          // an enemy this near keeps a ripe plant as it is
    constexpr uint32_t GrowCursorNone = 0xffffffffu;

    // What the plants' update needs of its island beyond the common context. The island gives it only while its
    // theme is loaded; without it no plant changes.
    struct GrowServices
    {
        const ChunkHandler* pChunks = nullptr;  // none: nothing fits and nothing is lit
        VoxelFluid* pFluid = nullptr;           // none: no plant stands in fluid
        const ServerBlockTypes* pBlockTypes = nullptr;  // the soil's speed modifiers; none: every soil is neutral
        // The distinct entity templates of the theme's prop spawn configurations.
        const uint32_t* pThemePropTemplates = nullptr;
        uint32_t themePropTemplateCount = 0u;
        PositionProvider* pPositions = nullptr;  // players and enemies near a ripe plant; none: nobody is near
        float playerRange = 15.0f;               // 20 in the gameplay mode Creative
        float sunAngle = 0.0f;                   // degrees
        uint32_t* pCursor = nullptr;             // the island's; GrowCursorNone when no plant waits
    };

    int32_t createGrowComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    // Draws the random offset and the two stage templates from the island's random generator.
    int32_t initializeGrowComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    void saveGrowComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* );
    void loadGrowComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*, uint32_t );

    // The plant's position and orientation and its active blocking shape, as the factors read them.
    struct GrowPlantView
    {
        ServerGrowComponent* pGrow;
        const WorldBlockingComponentState* pBlocking;  // none: the plant has no blocking shape
    };

    // 0 unless the next stage fits, is supported and the plant is lit; the lit fraction (and soil) otherwise.
    float computeGrowthFactor( const GrowPlantView& plant, const ComponentUpdateContext& context,
                               const GrowServices& services );
    // 0 unless the rotten stage fits; 1 where the theme does not grow the next stage, else the fluid cover.
    float computeRotFactor( const GrowPlantView& plant, const ComponentUpdateContext& context,
                            const GrowServices& services );
    // Destroys the plant and spawns the stage template in its place with the surplus growth time as its age; false
    // when the template is unknown or an event could not be posted.
    bool replaceWithNextStage( const GrowPlantView& plant, const ComponentUpdateContext& context, uint32_t templateCrc );

    // The update over the island's plants; does nothing without grow services or with DisableGrowing.
    void updateGrowComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
