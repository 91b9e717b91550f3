#pragma once

// The island's own description as its clients are told it.

#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/universe_records.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The island's own description. The in-memory form is the 96-byte record whose XXH32 identifies it, so every
    // unused byte must stay zero (build it with makeCurrentIslandData).
    struct CurrentIslandData
    {
        IslandReference islandReference;
        uint32_t islandThemeCRC;
        uint16_t islandTemplateId;
        uint8_t unused10[ 2 ];
        IslandSize islandSize;  // width, height, depth here; width, depth, height on the wire
        TravelEffects travelVFXId;
        TravelSfx travelSFXId;
        bool disableIslandModification;
        uint8_t level;
        bool isDiscovered;
        uint8_t unused35;
        uint8_t hasActiveEvent;
        uint8_t unused37[ 3 ];
        WorldEventStatusInfo activeEvent;
        Vector3 playerSpawnPosition;
        Quaternion playerSpawnOrientation;
    };
    static_assert( sizeof( CurrentIslandData ) == 96u );
    static_assert( offsetof( CurrentIslandData, islandThemeCRC ) == 4u &&
                   offsetof( CurrentIslandData, islandTemplateId ) == 8u &&
                   offsetof( CurrentIslandData, islandSize ) == 12u &&
                   offsetof( CurrentIslandData, travelVFXId ) == 24u &&
                   offsetof( CurrentIslandData, travelSFXId ) == 28u &&
                   offsetof( CurrentIslandData, disableIslandModification ) == 32u &&
                   offsetof( CurrentIslandData, level ) == 33u && offsetof( CurrentIslandData, isDiscovered ) == 34u &&
                   offsetof( CurrentIslandData, hasActiveEvent ) == 36u &&
                   offsetof( CurrentIslandData, activeEvent ) == 40u &&
                   offsetof( CurrentIslandData, playerSpawnPosition ) == 64u &&
                   offsetof( CurrentIslandData, playerSpawnOrientation ) == 80u );

    // The record with all unused bytes zero; a given event is copied member by member (its own padding stays zero).
    CurrentIslandData makeCurrentIslandData( IslandReference reference, uint32_t themeCrc, uint16_t templateId,
                                             const IslandSize& size, TravelEffects vfx, TravelSfx sfx,
                                             bool disableModification, uint8_t level, bool isDiscovered,
                                             const WorldEventStatusInfo* pActiveEvent, const Vector3& spawnPosition,
                                             const Quaternion& spawnOrientation );
    // XXH32 (seed 0) of the 96 bytes; the fourth spawn float counts as zero whatever it holds.
    uint32_t computeIslandDataHash( const CurrentIslandData& data );
}  // namespace quor
