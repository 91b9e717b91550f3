#pragma once

// How a small upright body (a player or an enemy) moves through an island's voxels: which voxels block it, the
// ground and ceiling probes under its four corners, and the mover that carries out a horizontal displacement with
// step-up, drop limits, sliding along walls and entity collision. Positions are voxel coordinates, y up; every voxel
// lookup refuses a coordinate outside 0..1023. Server thread only; nothing here allocates.

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstdint>

namespace quor
{
    class EntityConfigProvider;
    class PositionProvider;
    class VoxelFluid;
    struct ChunkHandler;
    struct CollSystem;
    struct MovementMesh;

    constexpr uint32_t ProbeCornerCount = 4u;
    constexpr uint32_t PassThroughVoxelCapacity = 256u;

    // Voxels that the probes and casts treat as free, sorted ascending: for a player the voxels of the prop entities
    // under its corners, so that it can walk into a prop its feet already touch, and only that one.
    struct PassThroughVoxelList
    {
        VoxelIndex indices[ PassThroughVoxelCapacity ];
        uint32_t count;
        EntityId cornerEntities[ ProbeCornerCount ];  // InvalidEntityId none
    };
    void clearPassThroughVoxelList( PassThroughVoxelList* pList );

    struct CharacterMoveOptions
    {
        float maximumDrop;          // greatest drop a move may step down; negative: no limit
        float minimumGroundHeight;  // a fixed lowest ground; negative: use the maximum drop
        bool allowFall;             // no drop test; also the answer for a move whose leading point leaves the island
        bool passAllies;            // ignore colliders of entities with the mover's affiliation
        bool passOthers;            // ignore colliders of entities with another affiliation
        bool skipHeadCasts;
        bool allowStepUp;           // step onto a blocking voxel of any height up to one voxel
        bool avoidDeepFluid;
        bool stayInFluid;
        float minimumSlideAngle;    // degrees
    };

    enum CharacterMoveResult : uint32_t
    {
        CharacterMoveResult_Blocked = 0u,
        CharacterMoveResult_NotMoved = 1u,  // nothing to do, or stopped by an entity
        CharacterMoveResult_Moved = 2u,
        CharacterMoveResult_Slid = 3u,
    };

    // What the mover reads of the island.
    struct CharacterMoveWorld
    {
        const ChunkHandler* pVoxels;
        const VoxelFluid* pFluid;              // may be null
        CollSystem* pCollision;                // may be null: no entity test
        EntityConfigProvider* pConfigs;        // affiliations; may be null (every entity then blocks)
        const MovementMesh* pMesh;             // may be null: the probes use the voxel columns
    };

    // One move: the body, its displacement and who it is.
    struct CharacterMoveRequest
    {
        Vector3 start;
        Vector3 displacement;
        float radius;
        float bodyHeight;
        float dropBase;        // the height the drop limit is measured from
        Vector3 colliderOffset;  // added to the leading point for the entity query
        EntityId ownEntity;
    };

    // 0 (and not in the list) for 0, 244, 252 and 254; a voxel of a chunk that is not loaded reads 0.
    bool isBlockingVoxel( VoxelIndex index, uint8_t type, const PassThroughVoxelList* pList );
    bool isPassThroughVoxel( const PassThroughVoxelList* pList, VoxelIndex index );

    // (x + i d, y, z + j d), d = r / sqrt(2), i and j -1 then 1: (-,-), (-,+), (+,-), (+,+); at most count points.
    void computeProbeCorners( Vector3* pCorners, uint32_t count, const Vector3& centre, float radius );

    // The highest ground under the four corners and the lowest ceiling above them; false when the body is stuck (a
    // corner's voxel and the one above block) or does not fit between them.
    // A mesh (may be null) gives the ground where its columns are usable.
    bool probeGroundHeight( float* pGround, float* pCeiling, const Vector3& position, const PassThroughVoxelList* pList,
                            const ChunkHandler* pVoxels, const MovementMesh* pMesh, float bodyHeight, float radius );

    bool isDropTooDeep( const Vector3& point, const PassThroughVoxelList* pList, const ChunkHandler* pVoxels,
                        const CharacterMoveOptions& options, float dropBase );
    bool isBlockedByFluid( const VoxelFluid* pFluid, const CharacterMoveOptions& options, const Vector3& point,
                           float bodyHeight );
    bool testStepAtTarget( const Vector3& target, const Vector3& leading, const PassThroughVoxelList* pList,
                           const VoxelFluid* pFluid, float bodyHeight, const ChunkHandler* pVoxels, float radius,
                           const CharacterMoveOptions& options, float dropBase );

    // The nearest hit per axis and overall, and the sum of the face normals of one kind, over the casts of a sweep.
    struct CastTracker
    {
        float axisDistance[ 3 ];
        float distance;
        Vector3 normalSum;
        bool wallFaces;  // x and z faces; otherwise floors and ceilings
    };
    // One cast into a tracker: true when it hit something.
    bool castBodySegment( CastTracker* pTracker, const Vector3& from, const Vector3& direction, float length,
                          const PassThroughVoxelList* pList, const VoxelFluid* pFluid, const ChunkHandler* pVoxels,
                          float bodyHeight, const CharacterMoveOptions& options, float dropBase );

    struct SweepResult
    {
        Vector3 stop;   // how far the body got along the direction
        Vector3 slide;  // the rest of the displacement turned along the blocking surfaces
        bool slides;
    };
    SweepResult sweepCharacterAgainstVoxels( const Vector3& start, const Vector3& direction, float length,
                                             const PassThroughVoxelList* pList, const VoxelFluid* pFluid,
                                             const ChunkHandler* pVoxels, float bodyHeight, float radius,
                                             const CharacterMoveOptions& options, float dropBase );

    // Carries out the displacement: at most one entity query, one step test at the target, two sweeps and two
    // more step tests. With a mesh a position is taken only where the ground probe succeeds. pVelocity (x and z scaled or stopped) and pRemainingDirection may be null.
    CharacterMoveResult moveCharacterWithCollision( Vector3* pPosition, Vector3* pVelocity,
                                                    Vector3* pRemainingDirection, const CharacterMoveOptions& options,
                                                    const PassThroughVoxelList* pList, const CharacterMoveWorld& world,
                                                    const CharacterMoveRequest& request );

    // Refreshes the entities of the prop voxels under the four corners and, when one changed, rebuilds the list from
    // their voxels, sorted ascending.
    void updatePassThroughPropVoxels( PassThroughVoxelList* pList, PositionProvider* pPositions,
                                      const Vector3& position, float radius, const ChunkHandler* pVoxels );

    // Whether the body could climb a ledge ahead within the jump height (enemy jump tests).
    bool hasGroundSupportAlongPath( const PassThroughVoxelList* pList, const ChunkHandler* pVoxels,
                                    const Vector3& position, const Quaternion& orientation, float jumpHeight,
                                    float bodyHeight, float radius );
}  // namespace quor
