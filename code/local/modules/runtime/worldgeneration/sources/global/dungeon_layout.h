#pragma once

// Dungeons as trees of prefabricated chambers joined door to door: an entrance is set at a start position, and from
// its doors corridors and chambers grow recursively, each new piece turned and moved so that one of its doors meets
// an open door, until the chamber budget, the depth budget or the branching chance stops it. Every random draw comes
// from the caller's generator, so a layout is reproducible per seed; all working memory is fixed and in the call.

#include "base/sources/global/random.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/dungeon_definition.h"

#include <cstdint>

namespace quor
{
    class VoxelFluidLevels;

    enum DungeonRelativeHeightTypeValue : int32_t
    {
        DungeonRelativeHeightType_OverGround = 0,
        DungeonRelativeHeightType_UnderGround = 1,
    };

    enum DungeonChamberType : int32_t
    {
        DungeonChamberType_Standard = 0,
        DungeonChamberType_Corridor = 1,
        DungeonChamberType_Entrance = 2,
    };

    constexpr uint64_t DungeonLayoutCapacity = 256u;
    constexpr uint64_t DungeonChamberDoorCapacity = 8u;
    constexpr uint64_t DungeonDeadEndPoolCapacity = 32u;
    constexpr uint64_t DungeonCandidateSlotCount = 10u;
    constexpr uint32_t DungeonPlacementAttemptCount = 512u;
    // The work one placement may do: its tried child placements, each counted with the chambers its box is tested
    // against. Branches that fail at the depth budget free their chambers again, so the chamber budget alone does
    // not bound the retries (chambers without height fit everywhere and would be retried for hours); a placement
    // that reaches this tries no further child, as at the end of its chamber budget.
    constexpr uint64_t DungeonPlacementWorkLimit = 4194304u;
    // Horizontal room that an integrated entrance keeps for its earthworks; its top stays where it is.
    constexpr float DungeonIntegrateMargin = 3.0f;

    enum DungeonPlacementOutcome : uint32_t
    {
        DungeonPlacementOutcome_Placed = 0,
        DungeonPlacementOutcome_PlacementFailed = 1,
        DungeonPlacementOutcome_ScoreTooLow = 2,
        DungeonPlacementOutcome_OutsideEllipse = 3,
        DungeonPlacementOutcome_TooShallow = 4,
        DungeonPlacementOutcome_NotOnGround = 5,
        DungeonPlacementOutcome_Count = 10,
    };

    struct PlacedDungeonChamber
    {
        Matrix43 transform;  // rotation about y and the centre of the chamber's box
        Vector3 size;
        DungeonDoor doors[ DungeonChamberDoorCapacity ];  // open or connected; after growing, connected only
        uint64_t doorCount;
        ResourceReference chamberReference;
        float groundOffset;  // entrance only: start position above the chamber's floor
        uint8_t isEntrance;
        uint8_t isDeadEnd;
        uint8_t integrate;
    };

    struct DungeonLayout
    {
        DungeonRelativeHeightType relativeHeightType;  // of the entrance chosen last
        float relativeHeight;
        PlacedDungeonChamber chambers[ DungeonLayoutCapacity ];
        uint64_t count;
    };

    struct DungeonChamberList
    {
        const DungeonChamberDefinitionResourceHandle* pHandles;
        uint64_t count;
    };

    struct DungeonPlacementRequest
    {
        AxisAlignedBox centreBounds;
        AxisAlignedBox entranceBounds;
        AxisAlignedBox branchBounds;  // entranceBounds with max.y at the start position
        Vector3 startPosition;        // ground point of the entrance
        uint8_t useCentreBounds;
        uint8_t integrate;
        float waterLevel;
        uint64_t maxRecursionDepth;
        uint64_t maxChamberCount;
        float chanceToBranchPaths;
        float chanceToBranchEntrancePaths;
        const ds::DynamicArray< DungeonRelativeHeightType >* pRelativeHeightTypes;
        const ds::DynamicArray< float >* pRelativeHeights;
        const ds::DynamicArray< bool >* pAreAllowedUnderWater;
        const ds::DynamicArray< DungeonChamberDefinitionResourceHandle >* pDungeonEntrances;
        const ds::DynamicArray< DungeonChamberDefinitionResourceHandle >* pBasementChambers;   // none: no basement
        const ds::DynamicArray< DungeonChamberDefinitionResourceHandle >* pBasementCorridors;  // none: no basement
        // Working copies, special pools first; instanceCount is used up during one attempt.
        DungeonDeadEndChamberPool deadEndPools[ DungeonDeadEndPoolCapacity ];
        uint64_t deadEndPoolCount;
        uint64_t* pOutcomes;     // DungeonPlacementOutcome_Count counters, or none
        uint64_t placementWork;  // of the last placement, up to DungeonPlacementWorkLimit
    };

    // A random order over a candidate list. Only the first ten entries of a longer list can ever be drawn.
    struct ShuffledCandidateSequence
    {
        const DungeonChamberDefinitionResourceHandle* pList;
        uint64_t length;
        MersenneTwister* pRandom;  // none when the list has one entry
        uint64_t slots[ DungeonCandidateSlotCount ];
        uint64_t slotCount;
        uint64_t cursor;

        // False for an empty list.
        bool init( MersenneTwister* pGenerator, const DungeonChamberDefinitionResourceHandle* pCandidates,
                   uint64_t count );
        // The tries a consumer makes: the slot count, or 1 without a generator.
        uint64_t getTryCount() const;
        // The next index; the slots are shuffled again once every slot was used.
        uint64_t next( const DungeonChamberDefinition** ppDefinition );
        void reshuffle();
    };

    float computeEntranceMargin( float a, float b );
    bool isInsideEllipse( const Vector2& point, const Vector2& centre, const Vector2& radii );
    void countPlacementOutcome( uint64_t* pOutcomes, DungeonPlacementOutcome outcome );
    void clearPlacementOutcomes( uint64_t* pOutcomes );

    // The world box of a placed chamber and the overlap rule: at least half a voxel on every axis.
    AxisAlignedBox computeChamberWorldBox( const PlacedDungeonChamber& chamber );
    Vector3 computeChamberHalfExtents( const Matrix43& transform, const Vector3& size );
    bool doChamberBoxesOverlap( const AxisAlignedBox& a, const AxisAlignedBox& b );
    bool isBoxInsideBounds( const AxisAlignedBox& box, const AxisAlignedBox& bounds );

    // A candidate at the origin, unturned, with the definition's doors (false with more doors than a chamber holds).
    bool makeDungeonCandidate( PlacedDungeonChamber* pCandidate, const DungeonChamberDefinition& definition );

    bool alignChamberToDoor( PlacedDungeonChamber* pChild, MersenneTwister* pRandom, const DungeonDoor& childDoor,
                             const DungeonDoor& parentDoor, const PlacedDungeonChamber& parent,
                             const DungeonPlacementRequest& request );

    constexpr uint64_t DungeonNoParent = ~uint64_t( 0u );

    bool growDungeonBranch( uint64_t* pMinRemainingDepth, DungeonLayout* pLayout, uint64_t* pRemainingChambers,
                            bool* pIsLeaf, MersenneTwister* pRandom, DungeonPlacementRequest* pRequest,
                            const PlacedDungeonChamber& candidate, bool isCorridor, uint64_t parentIndex,
                            uint64_t depth );

    // The fluid grid may be none (no water lifts the entrance). The request's placementWork starts at 0.
    bool buildDungeonChamberPlacement( uint64_t* pDepthReached, DungeonLayout* pLayout, MersenneTwister* pRandom,
                                       DungeonPlacementRequest* pRequest, VoxelFluidLevels* pFluid );

    // Fills the request's limits, arrays and dead-end pools from the definition; false (outcome 1) with more pools
    // than the request holds.
    bool setupDungeonPlacementRequest( DungeonPlacementRequest* pRequest, const DungeonDefinition& definition );
}  // namespace quor
