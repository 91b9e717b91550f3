#pragma once

// Island analyses: where on an island things of one kind may spawn. Candidate positions found by a kind's scan are
// grouped by a fixed-grid k-means: centres start on a regular grid, assignment passes move each centre to the mean
// of the candidates nearest to it (at most 24 voxels sideways from its grid point), growth passes attach further
// candidates close to a cluster, clusters too close together are merged away and tiny ones dropped. The work is
// resumable: each update examines a bounded number of candidates.

#include "dataschema/sources/global/reflection_declaration.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/island_area.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct ChunkHandler;
    struct MersenneTwister;
    struct VoxelIndexList;

    static_assert( IslandArea_Count == IslandAnalysisKindCount );

    struct IslandAnalysisNode
    {
        uint32_t zOrder;  // the VoxelIndex of one position
    };
    static_assert( sizeof( IslandAnalysisNode ) == 4u );

    constexpr uint32_t IslandAnalysisClusterCapacity = 128u;

    // Saved byte for byte in the "ILAS" blob: the layout is a file format.
    struct alignas( 16 ) IslandAnalysisCluster
    {
        Vector3 position;         // current centre
        Vector3 initialPosition;  // the cluster's grid point
        IslandAnalysisNode nodes[ IslandAnalysisClusterCapacity ];
        uint32_t nodesCount;      // only the first nodesCount nodes count; 0 = empty or removed
    };
    static_assert( sizeof( IslandAnalysisCluster ) == 560u && alignof( IslandAnalysisCluster ) == 16u );
    static_assert( offsetof( IslandAnalysisCluster, position ) == 0u &&
                   offsetof( IslandAnalysisCluster, initialPosition ) == 16u &&
                   offsetof( IslandAnalysisCluster, nodes ) == 32u &&
                   offsetof( IslandAnalysisCluster, nodesCount ) == 544u );

    enum IslandAnalysisState : uint32_t
    {
        IslandAnalysisState_Invalid = 0u,
        IslandAnalysisState_RefineClusters = 1u,
        IslandAnalysisState_GrowClusters = 2u,
        IslandAnalysisState_RemoveNearClusters = 3u,
        IslandAnalysisState_DeleteTinyClusters = 4u,
        IslandAnalysisState_Complete = 5u,
    };

    // The signature of the cluster blob's reflected type, written as the saved state's version.
    constexpr uint32_t IslandAnalysisBlobVersion = 0x2c2c17a8u;

    // What the "ILAS" blob keeps of an analysis besides its clusters.
    struct IslandAnalysisSavedStateConfig
    {
        uint32_t blobDataVersion;
        uint64_t clusterCountX;
        uint64_t clusterCountZ;
        IslandAnalysisState analysisState;
        uint64_t analysisIterationIndex;  // finished passes of the current state
    };

    // The reflected type of the cluster element's content.
    struct IslandAnalysisSavedStateBlob
    {
        ds::DynamicArray< IslandAnalysisCluster > clusters;
    };

    struct IslandAnalysisConfig
    {
        IslandSize islandSize;
        uint64_t refineIterations;
        uint64_t growIterations;
        float growRadiusSquared;  // voxels squared
        uint64_t minClusterNodes;
        uint64_t stepBudget;
    };

    // The parameters of each kind, with the budget at creation; the budget after the first run is the second.
    IslandAnalysisConfig getIslandAnalysisConfig( IslandArea kind, const IslandSize& islandSize );
    uint64_t getIslandAnalysisSteadyStepBudget( IslandArea kind );

    constexpr float IslandAnalysisClusterDensity = 0.75f;
    constexpr uint64_t IslandAnalysisInitialStepBudget = 4096u;
    constexpr float IslandAnalysisInitialHeight = 64.0f;
    constexpr float IslandAnalysisMaxCentreShift = 24.0f;
    constexpr float IslandAnalysisMergeDistanceSquared = 289.0f;
    constexpr float IslandAnalysisRerunSeconds = 150.0f;
    // Nearest-cluster searches start from this distance, so a cluster at any real distance replaces it.
    constexpr float IslandAnalysisFarDistance = 1e37f;

    // round( ( ( extent / 128 - 1 ) x density + 1 ) x 3 ) in single precision, halves away from zero.
    uint64_t computeIslandAnalysisGridSize( uint32_t extent, float density );

    class IslandAnalysis;

    // A kind's candidate source: a scan that visits candidates in a fixed order and tests each one.
    class IslandAnalysisScan
    {
      public:
        // Back to the first candidate; the clusters are not touched.
        virtual void restart( const IslandAnalysis& analysis ) = 0;
        virtual bool isExhausted( const IslandAnalysis& analysis ) const = 0;
        // Tests the current candidate and advances to the next; true with the node position when accepted.
        virtual bool next( const IslandAnalysis& analysis, Vector3* pNodePosition ) = 0;

      protected:
        ~IslandAnalysisScan() = default;
    };

    class IslandAnalysis final : public IslandAnalysisBlobPart
    {
      public:
        // Null for an island size outside the voxel space or when memory is short.
        static IslandAnalysis* create( MemoryAllocator* pAllocator, const IslandAnalysisConfig& config,
                                       float density );
        static void destroy( MemoryAllocator* pAllocator, IslandAnalysis* pAnalysis );

        // Every cluster back on its grid point and empty; state Invalid.
        void reset();
        // One step of the state machine over the kind's scan (the five kinds' update functions call it).
        void update( IslandAnalysisScan* pScan, float dt );
        bool isFinished() const { return state.analysisState > IslandAnalysisState_DeleteTinyClusters; }
        void setStepBudget( uint64_t budget ) { stepBudget = budget; }

        void updateClusterPositions();
        void clearNodes();
        bool containsNode( VoxelIndex index ) const;
        void removeNearClusters();
        void deleteTinyClusters();

        // The two candidate steps of the passes.
        void refineStep( const Vector3& position );
        void growStep( const Vector3& position );

        // The analysis's part of the "ILAS" blob: the state element under the name and the clusters under
        // "<name>.blob". loadState answers true when the analysis was restored; every mismatch resets it instead.
        bool saveState( SaveDataSaveState* pState, const char* pName );
        bool loadState( SaveDataLoadState* pState, const char* pName );
        void load( SaveDataLoadState* pState, const char* pName ) override { loadState( pState, pName ); }
        bool save( SaveDataSaveState* pState, const char* pName ) override { return saveState( pState, pName ); }

        IslandAnalysisCluster* getCluster( uint64_t i, uint64_t j ) { return &pClusters[ i + j * state.clusterCountX ]; }
        const IslandAnalysisCluster* getCluster( uint64_t i, uint64_t j ) const
        {
            return &pClusters[ i + j * state.clusterCountX ];
        }

        IslandAnalysisSavedStateConfig state = {};
        IslandAnalysisCluster* pClusters = nullptr;  // clusterCountX x clusterCountZ, cluster (i, j) at i + j x X
        uint32_t clusterCount = 0u;
        float completionTimer = 0.0f;  // seconds in state Complete
        uint32_t width = 0u;
        uint32_t height = 0u;
        uint32_t depth = 0u;
        uint64_t refineIterations = 0u;
        uint64_t growIterations = 0u;
        float growRadiusSquared = 0.0f;
        uint64_t minClusterNodes = 0u;
        uint64_t stepBudget = 0u;

      private:
        void runPass( IslandAnalysisScan* pScan, bool grow );
        // The cluster nearest to the position, or none when that one is full.
        IslandAnalysisCluster* findClusterWithRoom( const Vector3& position );

        // What the candidate steps of one call of a pass read of every cluster, packed in the order the nearest
        // search visits them (i outer, j inner): the centre and, for growth, the box of the cluster's node indices
        // on each of the three interleaved axes (an index's bits of one axis, masked out, order as that coordinate
        // does). Built at the start of each call: nothing but the call's own steps changes the clusters during one.
        // The steps then give what refineStep and growStep give, without a search through every cluster's nodes
        // and every cluster per candidate.
        struct PassCluster
        {
            float x;
            float y;
            float z;
            uint32_t cluster;
            uint32_t low[ 3 ];
            uint32_t high[ 3 ];
        };
        // The largest grid: 24 x 24 cells (extent 1,024 at density 1); a larger one takes the plain steps.
        static constexpr uint32_t PassClusterCapacity = 576u;
        void packPassClusters( bool withBoxes );
        uint32_t findNearestPassCluster( const Vector3& position ) const;
        void refineStepPacked( const Vector3& position );
        void growStepPacked( const Vector3& position );
        PassCluster m_passClusters[ PassClusterCapacity ];
        // The packed clusters by their centre's x (equal ones in search order), for a nearest search that stops on
        // each side once the x distance alone exceeds the best.
        uint16_t m_passByX[ PassClusterCapacity ];
        bool m_passOrdered = false;  // no centre's x is NaN (a NaN has no place in the order)
    };

    // Queries over the clusters as a grid: cell (i, j) is cluster (i, j), i < clusterCountX, j < clusterCountZ.
    // Cells are visited i outer, j inner; a cell outside the grid reads as empty.
    namespace IslandAnalysisGrid
    {
        constexpr uint64_t NoCell = ~uint64_t( 0u );
        constexpr uint32_t NoPosition = 0xffffffffu;

        Vector3 getCellCentre( const IslandAnalysis* pAnalysis, uint64_t i, uint64_t j );
        uint32_t getCellCount( const IslandAnalysis* pAnalysis, uint64_t i, uint64_t j );
        bool hasPositions( const IslandAnalysis* pAnalysis, uint64_t i, uint64_t j );
        // The cell whose centre is nearest in 3D (ties keep the first); false with NoCell outputs when none
        // qualifies.
        bool findNearestCell( uint64_t* pI, uint64_t* pJ, const IslandAnalysis* pAnalysis, const Vector3& position,
                              bool onlyNonEmpty );
        // The cell with the most positions (ties keep the first); false when every cell is empty.
        bool findFullestCell( uint64_t* pI, uint64_t* pJ, const IslandAnalysis* pAnalysis, bool onlyNonEmpty );
        // One of the cell's positions, uniformly; NoPosition for an empty cell.
        uint32_t pickRandomPosition( const IslandAnalysis* pAnalysis, MersenneTwister* pRandom, uint64_t i,
                                     uint64_t j );
        // Appends every counted position; stops silently when the list is full.
        void collectPositions( VoxelIndexList* pList, const IslandAnalysis* pAnalysis );
        // Removes every position whose voxel lies in the half-open box [min, max).
        void filterByBox( IslandAnalysis* pAnalysis, const AxisAlignedBox& box );
        // The centre of the cluster at a flat index (zero beyond the clusters).
        Vector3 getClusterPosition( const IslandAnalysis* pAnalysis, uint64_t index );
        uint64_t getTotalPositionCount( const IslandAnalysis* pAnalysis );
        uint64_t getNonEmptyCellCount( const IslandAnalysis* pAnalysis );
        // One above the first solid or collision voxel that a walk down the column from 1023 meets; false when the
        // column holds none.
        bool getGroundHeight( float* pHeight, const ChunkHandler* pChunks, float x, float z );
    }  // namespace IslandAnalysisGrid

    QUOR_REFLECT_ENUM( IslandAnalysisState, QUOR_ENUM_NAMED_VALUE( "Invalid", IslandAnalysisState_Invalid ),
                       QUOR_ENUM_NAMED_VALUE( "RefineClusters", IslandAnalysisState_RefineClusters ),
                       QUOR_ENUM_NAMED_VALUE( "GrowClusters", IslandAnalysisState_GrowClusters ),
                       QUOR_ENUM_NAMED_VALUE( "RemoveNearClusters", IslandAnalysisState_RemoveNearClusters ),
                       QUOR_ENUM_NAMED_VALUE( "DeleteTinyClusters", IslandAnalysisState_DeleteTinyClusters ),
                       QUOR_ENUM_NAMED_VALUE( "Complete", IslandAnalysisState_Complete ) );
    QUOR_REFLECT_STRUCT( IslandAnalysisNode, QUOR_MEMBER( zOrder ) );
    QUOR_REFLECT_STRUCT( IslandAnalysisCluster, QUOR_MEMBER( position ), QUOR_MEMBER( initialPosition ),
                         QUOR_MEMBER( nodes ), QUOR_MEMBER( nodesCount ) );
    QUOR_REFLECT_STRUCT( IslandAnalysisSavedStateConfig, QUOR_MEMBER( blobDataVersion ), QUOR_MEMBER( clusterCountX ),
                         QUOR_MEMBER( clusterCountZ ), QUOR_MEMBER( analysisState ),
                         QUOR_MEMBER( analysisIterationIndex ) );
    QUOR_REFLECT_STRUCT_WITH( IslandAnalysisSavedStateBlob,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = IslandAnalysisBlobVersion ),
                              QUOR_MEMBER( clusters ) );
}  // namespace quor
