#pragma once

// Fluid sources: each keeps pouring fluid into one cell of the island's fluid grid.

#include "gameplay_components/sources/global/component_tick.h"

#include <cstdint>

namespace quor
{
    // The cell's new byte after a source of the throughput (levels per second, 1.0 a full cell) poured for dt
    // seconds. A throughput of -1 or less drains; above -1 its whole part is 0 and it pours. A blocked cell (bit 7)
    // is returned as it is.
    uint8_t pourFluid( uint8_t cell, float throughput, float dt );

    int32_t createFluidSourceComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    // Fails when the fed cell lies outside the island's fluid grid.
    int32_t initializeFluidSourceComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    // One tick of one source.
    void updateFluidSource( ServerFluidSourceComponent* pSource, VoxelFluid* pFluid, float dt );
    void updateFluidSourceComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
