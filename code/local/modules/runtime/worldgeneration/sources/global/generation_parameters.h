#pragma once

// The terrain parameters of a sub-island and the island template's choice of them, as the generator reads them from
// the island theme's game data.

#include "vx_world/sources/global/distribution_scheme.h"

#include <cstdint>

namespace quor
{
    struct IslandGenerationParameters
    {
        bool generateIslandBase;
        float baseLevel;
        float baseFrequency;
        float baseAmplitude;
        float endOfWorldFrequency;
        float endOfWorldAmplitude;
        float endOfWorldExponent;
        float upperEarthMantle;
        float lowerEarthMantle;
        bool generatePlateaus;
        float plateauFlatness;
        int32_t plateauLevels;
        int32_t plateauLevelVariation;
        bool generateMountains;
        float mountainLevel;
        float mountainFrequency;
        float mountainAmplitude;
        float mountainSteepness;
        float mountainCutoff;
        bool generateCaves;
        float caveFrequency;
        float caveAmplitude;
        bool sealFalltrapCaves;
        bool generateIslandWall;
        float islandWallHeight;
        float islandWallThickness;
        float islandWallExponent;
        float islandWallTaperPercentage;
        float islandWallDecay;
        bool islandWallCapAtRainFillHeight;
        bool generateRifts;
        float riftFrequency;
        float riftAmplitude;
        bool generateIslandHole;
        float islandHoleCenterOffset;
        float islandHoleFrequency;
        float islandHoleAmplitude;
        float islandHoleUpperRadiusPercentage;
        float islandHoleLowerRadiusPercentage;
        float islandHoleLowerStartPercentageY;
        float islandHoleExponent;
        bool generateSpikes;
        float spikeFrequency;
        float spikeAmplitude;
        float spikeExponent;
        float spikeExponentMax;
        float veinFrequency;
        float veinAmplitude;
        float veinBlendFrequency;
        float veinBlendAmplitude;
        bool generateRain;
        float rainFillHeight;
        float battleFieldLayerFrequency;
    };

    struct IslandGenerationParametersEntry
    {
        bool isUnique;
        const IslandGenerationParameters* pParameters;
    };
    static_assert( sizeof( IslandGenerationParametersEntry ) == 16u );

    struct IslandGenerationParametersList
    {
        const IslandGenerationParametersEntry* pEntries;
        uint32_t count;
    };

    // The parameters an island template offers: one set for small islands, a pool for the sub-islands of large ones
    // and one for debris.
    struct IslandGenerationConfig
    {
        uint32_t templateId;
        IslandGenerationParametersEntry generationParametersSmallWorld;
        IslandGenerationParametersList generationParametersLargeWorld;
        IslandGenerationParametersList generationParametersDebris;
    };
}  // namespace quor
