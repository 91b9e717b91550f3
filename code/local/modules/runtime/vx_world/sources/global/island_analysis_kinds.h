#pragma once

// The candidate scans of the five island analyses. BattleField finds flat, dry open ground; UnderWater flat sea
// floor under three full water cells; CaveFloor floors of rock cavities with head room; Forest the positions of the
// island's forest entities; RandomOnSurface random dry surface columns. All keep 20 voxels away from the island's
// player spawn position.

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/island_analysis.h"

#include <cstdint>

namespace quor
{
    class VoxelFluidLevels;
    class VoxelHeightMap;
    struct ChunkHandler;
    struct MwcRandom;

    constexpr float IslandAnalysisSpawnDistanceSquared = 400.0f;
    constexpr uint32_t ForestScanCapacity = 4096u;
    constexpr uint16_t RandomSurfaceSampleCount = 512u;
    constexpr uint32_t CaveColumnQueryLength = 128u;

    // Every column of the height map once per pass, in rows of increasing z (BattleField, UnderWater).
    struct ColumnScanState final : IslandAnalysisScan
    {
        Vector3 scanPoint = {};
        const VoxelHeightMap* pHeightMap = nullptr;
        VoxelFluidLevels* pFluid = nullptr;
        Vector3 spawnPosition = {};
        IslandArea kind = IslandArea_BattleField;  // BattleField or UnderWater: which test the columns get

        void restart( const IslandAnalysis& analysis ) override;
        bool isExhausted( const IslandAnalysis& analysis ) const override;
        bool next( const IslandAnalysis& analysis, Vector3* pNodePosition ) override;
    };

    // Points 4 voxels apart through the voxel world (CaveFloor).
    struct CaveScanState final : IslandAnalysisScan
    {
        Vector3 scanPoint = {};
        Vector3 spawnPosition = {};
        const ChunkHandler* pChunks = nullptr;
        VoxelFluidLevels* pFluid = nullptr;

        void restart( const IslandAnalysis& analysis ) override;
        bool isExhausted( const IslandAnalysis& analysis ) const override;
        bool next( const IslandAnalysis& analysis, Vector3* pNodePosition ) override;
    };

    // Where the island's entities are; the forest scan asks it for each listed entity.
    class IslandEntityPositions
    {
      public:
        // False when the entity has no position (it is gone).
        virtual bool getEntityPosition( EntityId entityId, Vector3* pPosition ) = 0;

      protected:
        ~IslandEntityPositions() = default;
    };

    // The island's forest entities (Forest). The list lives as long as the island; the forest component keeps it.
    struct ForestScanState final : IslandAnalysisScan
    {
        EntityId entityIds[ ForestScanCapacity ] = {};
        uint64_t count = 0u;
        uint64_t cursor = 0u;
        IslandEntityPositions* pEntities = nullptr;
        VoxelFluidLevels* pFluid = nullptr;
        Vector3 spawnPosition = {};

        // Appends while the list has room; an entity beyond it is not analysed.
        bool addEntity( EntityId entityId );
        // Removes the first equal id, moving the later ones down.
        void removeEntity( EntityId entityId );

        void restart( const IslandAnalysis& analysis ) override;
        bool isExhausted( const IslandAnalysis& analysis ) const override;
        bool next( const IslandAnalysis& analysis, Vector3* pNodePosition ) override;
    };

    // The corner column, then 512 random columns per pass (RandomOnSurface).
    struct RandomSurfaceScanState final : IslandAnalysisScan
    {
        Vector3 scanPoint = {};
        MwcRandom* pRandom = nullptr;  // the island's generator
        const VoxelHeightMap* pHeightMap = nullptr;
        VoxelFluidLevels* pFluid = nullptr;
        Vector3 spawnPosition = {};
        uint16_t sampleCount = 0u;

        void restart( const IslandAnalysis& analysis ) override;
        bool isExhausted( const IslandAnalysis& analysis ) const override;
        bool next( const IslandAnalysis& analysis, Vector3* pNodePosition ) override;
    };

    // One update of each kind's analysis over its scan.
    void updateBattleField( IslandAnalysis* pAnalysis, ColumnScanState* pScan, float dt );
    void updateCaveFloor( IslandAnalysis* pAnalysis, CaveScanState* pScan, float dt );
    void updateForest( IslandAnalysis* pAnalysis, ForestScanState* pScan, float dt );
    void updateUnderWater( IslandAnalysis* pAnalysis, ColumnScanState* pScan, float dt );
    void updateRandomOnSurface( IslandAnalysis* pAnalysis, RandomSurfaceScanState* pScan, float dt );

    // A uniform number in [0, 1): the generator's next value times 2^-32.
    float drawUnitFloat( MwcRandom* pRandom );
}  // namespace quor
