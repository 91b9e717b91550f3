#pragma once

// Generation parameters of a small world that every part of the generator exercises: base, end of the world,
// plateaus, mountains, caves, wall and rain.

#include "worldgeneration/sources/global/generation_parameters.h"

namespace quor::test
{
    inline IslandGenerationParameters makeSmallWorldParameters()
    {
        IslandGenerationParameters p{};
        p.generateIslandBase = true;
        p.baseLevel = 40.0f;
        p.baseFrequency = 2.0f;
        p.baseAmplitude = 6.0f;
        p.endOfWorldFrequency = 3.0f;
        p.endOfWorldAmplitude = 8.0f;
        p.endOfWorldExponent = 2.0f;
        p.generatePlateaus = true;
        p.plateauFlatness = 0.8f;
        p.plateauLevels = 6;
        p.plateauLevelVariation = 20;
        p.generateMountains = true;
        p.mountainLevel = 0.0f;
        p.mountainFrequency = 1.5f;
        p.mountainAmplitude = 14.0f;
        p.mountainSteepness = 6.0f;
        p.mountainCutoff = 0.9f;
        p.generateCaves = true;
        p.caveFrequency = 6.0f;
        p.caveAmplitude = 1.2f;
        p.sealFalltrapCaves = true;
        p.generateIslandWall = true;
        p.islandWallHeight = 6.0f;
        p.islandWallThickness = 2.0f;
        p.islandWallExponent = 1.0f;
        p.islandWallTaperPercentage = 0.05f;
        p.islandWallDecay = 0.0f;
        p.generateRain = true;
        p.rainFillHeight = 18.0f;
        return p;
    }
}  // namespace quor::test
