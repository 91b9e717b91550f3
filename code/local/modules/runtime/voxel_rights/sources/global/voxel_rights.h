#pragma once

// Before a voxel changes on a user's behalf the island asks here whether that user may do it. A user is a player
// slot 0 to 3 (also the player's entity id), any other entity that owns an impact, or the island itself
// (ServerVoxelUser), for which no user checks apply. The checks keep no state; the flags live with the island.
// Server thread only.

#include "entity/sources/global/component_types.h"
#include "entity/sources/global/player_count.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/universe_settings.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;
    struct PlayerSimulationState;

    constexpr uint16_t ServerVoxelUser = 0xffffu;
    constexpr float BlockingEntityRadius = 3.0f;

    struct IslandModificationRights
    {
        uint8_t canModify[ MaxPlayerCount ];        // per player slot, 0 or 1; set when a client joins or switches islands
        uint8_t modificationDisabled;  // for the whole island, the island itself excepted

        // False for every user but the island while modification is disabled; true for users that are no player
        // slot; otherwise the slot's flag.
        static bool canUserModify( const IslandModificationRights& rights, uint32_t user );
        // A user outside 0..3 is ignored.
        static void setUserCanModify( IslandModificationRights* pRights, uint32_t user, bool value );
    };

    // What the checks ask the island about its players and entities; the island's position provider answers. Kept
    // apart from the position provider's table, whose places other code relies on.
    class VoxelRightsQueries
    {
      public:
        // The simulation state of the player with that entity id (0 to 3); false when there is none.
        virtual bool getPlayerSimulationState( const PlayerSimulationState** ppState, EntityId id ) = 0;
        // An entity of the kind that keeps the voxels around it, strictly within the radius.
        virtual bool isBlockingEntityInRange( const Vector3& position, float radius ) = 0;

      protected:
        ~VoxelRightsQueries() = default;
    };

    // What the voxel checks read of the island.
    struct VoxelRightsContext
    {
        VoxelRightsQueries* pPositions;  // null: no player or entity stands anywhere
        const IslandModificationRights* pRights;
        uint32_t gameplayMode;  // GameplayMode of the universe
    };

    // 15 voxels in Adventure and Workshop, 20 in Creative, 0 for any other mode.
    uint32_t getVoxelReach( uint32_t gameplayMode );

    // May the user put a block into the voxel: the rights, the modifiable box, the voxel empty (a chunk that is not
    // loaded reads empty); for players also no blocking entity within 3 voxels and isVoxelFreeOfPlayers.
    bool canAddVoxelAt( const VoxelRightsContext& context, const ChunkHandler* pVoxels, VoxelIndex index,
                        uint16_t user );
    // May the user remove or replace the block in the voxel: the rights and the box; for players also no blocking
    // entity within 3 voxels, the voxel inside the world, not the block another player stands on, and within the
    // user's own reach.
    bool canChangeVoxelAt( const VoxelRightsContext& context, const ChunkHandler* pVoxels, VoxelIndex index,
                           uint16_t user );
    // No player's body holds the voxel, it is within the user's own reach, the user's own feet voxel only with
    // headroom for the lift, and not where a jumping player is heading.
    bool isVoxelFreeOfPlayers( const VoxelRightsContext& context, const ChunkHandler* pVoxels,
                               const VoxelCoordinates& voxel, uint16_t user );
    // The player part of canChangeVoxelAt for a world position.
    bool canChangeVoxelWithoutRights( const VoxelRightsContext& context, const Vector3& position, uint16_t user );
    // Some player has the position strictly within reach (measured from a point one voxel above its feet).
    bool isAnyPlayerInRange( const VoxelRightsContext& context, const Vector3& position );
    // An entity of the blocking kind within 3 voxels of the position.
    bool isBlockingEntityNear( VoxelRightsQueries* pPositions, const Vector3& position );
}  // namespace quor
