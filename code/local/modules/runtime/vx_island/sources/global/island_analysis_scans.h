#pragma once

// The candidate scans of a live island's five analyses: each kind's scan state over the island's height map, fluid,
// chunks, generator and forest entities, and the update of one analysis over its scan. The scans live with the
// island's Playing state and are not saved: a restored analysis that was not finished restarts its current pass.

#include "vx_world/sources/global/island_analysis_kinds.h"

#include <cstdint>

namespace quor
{
    class VoxelHeightMap;
    class VoxelFluidLevels;
    class WorldStateQueries;
    struct ChunkHandler;
    struct ForestList;
    struct MwcRandom;

    // What the scans read; each may be none while the island has none (a scan without its sources finds nothing).
    struct IslandAnalysisScanSources
    {
        const VoxelHeightMap* pHeightMap = nullptr;
        VoxelFluidLevels* pFluid = nullptr;
        const ChunkHandler* pChunks = nullptr;
        MwcRandom* pRandom = nullptr;
        // The island's forest entities, kept by the forest components, and where its entities stand.
        const ForestList* pForest = nullptr;
        WorldStateQueries* pEntities = nullptr;
    };

    class IslandAnalysisScans final : public IslandEntityPositions
    {
      public:
        void bind( const IslandAnalysisScanSources& sources );
        void unbind() { bind( IslandAnalysisScanSources{} ); }
        bool isBound() const { return m_sources.pHeightMap != nullptr && m_sources.pFluid != nullptr; }
        // The island's player spawn position, which every kind keeps 20 voxels away from.
        void setSpawnPosition( const Vector3& position );
        // One update of the analysis of that kind (an IslandArea value); an analysis without its scan's sources
        // stays where it is.
        void update( uint32_t kind, IslandAnalysis* pAnalysis, float dt );

        bool getEntityPosition( EntityId entityId, Vector3* pPosition ) override;

        ColumnScanState battleField;
        CaveScanState caveFloor;
        ForestScanState forest;
        ColumnScanState underWater;
        RandomSurfaceScanState randomOnSurface;

      private:
        IslandAnalysisScanSources m_sources = {};
    };
}  // namespace quor
