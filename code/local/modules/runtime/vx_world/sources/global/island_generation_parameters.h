/*
 * Declares the terrain parameter block as plain data, whose bytes are read directly from a loaded
 * resource. The layout is therefore fixed by field order and type. The static_assert pins the
 * total size and several offsets, and the reflection list names every member in declaration order
 * under the same resource type as the game data handle.
 */
#pragma once

// The terrain parameters of a sub-island ("IGPA"): surface and underside noise, plateaus, mountains, caves, rifts,
// the central hole, spikes, the rim wall and rain. The island generator reads them in place from the loaded resource;
// island templates pick them through the generation configurations of their island theme.

#include "vx_world/sources/global/game_data_handles.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The four characters become the resource type that the reflection options and the handle
    // declaration below both use, so both refer to the same kind of resource.
    constexpr uint32_t IslandGenerationParametersResourceType = makeResourceType( 'I', 'G', 'P', 'A' );

    // There are no default member values or constructors, because the data is read in place.
    // Adding, removing, reordering or retyping a field moves the offsets that the static_assert
    // checks.
    struct IslandGenerationParameters
    {
        // A bool takes one byte, and the float after it is aligned to 4, so baseLevel sits at
        // offset 4 after three bytes of padding.
        bool generateIslandBase;
        float baseLevel;
        float baseFrequency;
        float baseAmplitude;
        float endOfWorldFrequency;
        float endOfWorldAmplitude;
        float endOfWorldExponent;
        float upperEarthMantle;
        float lowerEarthMantle;
        // Trace: the eight floats after baseLevel end at 36, generatePlateaus is at 36,
        // plateauFlatness at 40, and plateauLevels at 44, as the assert requires.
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
        // sealFalltrapCaves (88) and generateIslandWall (89) are adjacent bools that share one
        // 4-byte slot, so islandWallHeight starts at 92.
        bool sealFalltrapCaves;
        bool generateIslandWall;
        float islandWallHeight;
        float islandWallThickness;
        float islandWallExponent;
        float islandWallTaperPercentage;
        float islandWallDecay;
        // This bool (112) and generateRifts (113) also share a slot, and riftFrequency follows at
        // 116.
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
        // generateRain sits at 192 and rainFillHeight at 196.
        bool generateRain;
        float rainFillHeight;
        // The last float occupies 200 to 203. Every member needs at most 4-byte alignment, so
        // there is no tail padding and the size is 204.
        float battleFieldLayerFrequency;
    };
    // Each listed offset is a checkpoint. A change that shifts a field ahead of one of them fails
    // to compile rather than misreading resource bytes.
    static_assert( sizeof( IslandGenerationParameters ) == 204u &&
                   offsetof( IslandGenerationParameters, plateauLevels ) == 44u &&
                   offsetof( IslandGenerationParameters, sealFalltrapCaves ) == 88u &&
                   offsetof( IslandGenerationParameters, islandWallCapAtRainFillHeight ) == 112u &&
                   offsetof( IslandGenerationParameters, generateRain ) == 192u &&
                   offsetof( IslandGenerationParameters, battleFieldLayerFrequency ) == 200u );
    // clang-format off
    QUOR_REFLECT_STRUCT_WITH(
        IslandGenerationParameters, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = IslandGenerationParametersResourceType ),
        QUOR_MEMBER( generateIslandBase ),
        QUOR_MEMBER( baseLevel ),
        QUOR_MEMBER( baseFrequency ),
        QUOR_MEMBER( baseAmplitude ),
        QUOR_MEMBER( endOfWorldFrequency ),
        QUOR_MEMBER( endOfWorldAmplitude ),
        QUOR_MEMBER( endOfWorldExponent ),
        QUOR_MEMBER( upperEarthMantle ),
        QUOR_MEMBER( lowerEarthMantle ),
        QUOR_MEMBER( generatePlateaus ),
        QUOR_MEMBER( plateauFlatness ),
        QUOR_MEMBER( plateauLevels ),
        QUOR_MEMBER( plateauLevelVariation ),
        QUOR_MEMBER( generateMountains ),
        QUOR_MEMBER( mountainLevel ),
        QUOR_MEMBER( mountainFrequency ),
        QUOR_MEMBER( mountainAmplitude ),
        QUOR_MEMBER( mountainSteepness ),
        QUOR_MEMBER( mountainCutoff ),
        QUOR_MEMBER( generateCaves ),
        QUOR_MEMBER( caveFrequency ),
        QUOR_MEMBER( caveAmplitude ),
        QUOR_MEMBER( sealFalltrapCaves ),
        QUOR_MEMBER( generateIslandWall ),
        QUOR_MEMBER( islandWallHeight ),
        QUOR_MEMBER( islandWallThickness ),
        QUOR_MEMBER( islandWallExponent ),
        QUOR_MEMBER( islandWallTaperPercentage ),
        QUOR_MEMBER( islandWallDecay ),
        QUOR_MEMBER( islandWallCapAtRainFillHeight ),
        QUOR_MEMBER( generateRifts ),
        QUOR_MEMBER( riftFrequency ),
        QUOR_MEMBER( riftAmplitude ),
        QUOR_MEMBER( generateIslandHole ),
        QUOR_MEMBER( islandHoleCenterOffset ),
        QUOR_MEMBER( islandHoleFrequency ),
        QUOR_MEMBER( islandHoleAmplitude ),
        QUOR_MEMBER( islandHoleUpperRadiusPercentage ),
        QUOR_MEMBER( islandHoleLowerRadiusPercentage ),
        QUOR_MEMBER( islandHoleLowerStartPercentageY ),
        QUOR_MEMBER( islandHoleExponent ),
        QUOR_MEMBER( generateSpikes ),
        QUOR_MEMBER( spikeFrequency ),
        QUOR_MEMBER( spikeAmplitude ),
        QUOR_MEMBER( spikeExponent ),
        QUOR_MEMBER( spikeExponentMax ),
        QUOR_MEMBER( veinFrequency ),
        QUOR_MEMBER( veinAmplitude ),
        QUOR_MEMBER( veinBlendFrequency ),
        QUOR_MEMBER( veinBlendAmplitude ),
        QUOR_MEMBER( generateRain ),
        QUOR_MEMBER( rainFillHeight ),
        QUOR_MEMBER( battleFieldLayerFrequency ) );
    // clang-format on

    QUOR_GAME_DATA_HANDLE( IslandGenerationParameters, IslandGenerationParametersResourceType );
}  // namespace quor
