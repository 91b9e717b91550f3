/*
 * Decides whether a user may add, remove or replace one voxel of an island, keeping no state
 * between calls. canAddVoxelAt and canChangeVoxelAt run the same order: the island's rights, a
 * valid index inside the modifiable box, emptiness for adds, then an early yes for
 * ServerVoxelUser, a blocking-entity test for player slots, and last the player checks
 * (isVoxelFreeOfPlayers for adds, passesChangePlayerChecks for changes). Player data comes only
 * through the context's VoxelRightsQueries, asked slot by slot for each of MaxPlayerCount slots.
 * Reach is measured from one voxel above a player's feet with getVoxelReach as radius; the add and
 * change tests count the boundary as in reach, isAnyPlayerInRange does not.
 */
#include "voxel_rights/sources/global/voxel_rights.h"

#include "character_movement/sources/global/player_movement.h"
#include "character_movement/sources/global/player_simulation_tuning.h"
#include "entity/sources/global/player_count.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "vx_world/sources/global/chunk_storage.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Half-open box: each coordinate must be at least boxMin and strictly below the getMax
        // value, so a voxel at the max edge itself is outside.
        bool isInsideBox( const ChunkHandler* pVoxels, const VoxelCoordinates& p )
        {
            return float( p.x ) >= pVoxels->boxMin.x && float( p.y ) >= pVoxels->boxMin.y &&
                   float( p.z ) >= pVoxels->boxMin.z && p.x < pVoxels->getMaxX() && p.y < pVoxels->getMaxY() &&
                   p.z < pVoxels->getMaxZ();
        }

        // A null rights pointer refuses every user, ServerVoxelUser included, although
        // canUserModify alone always lets the island through.
        bool passesRights( const VoxelRightsContext& context, uint16_t user )
        {
            return context.pRights != nullptr && IslandModificationRights::canUserModify( *context.pRights, user );
        }

        // Null when there are no queries or the slot holds no player; the slot number is used as
        // the entity id.
        const PlayerSimulationState* findPlayer( const VoxelRightsContext& context, uint32_t slot )
        {
            const PlayerSimulationState* pState = nullptr;
            if( context.pPositions == nullptr || !context.pPositions->getPlayerSimulationState( &pState, EntityId( slot ) ) )
            {
                return nullptr;
            }
            return pState;
        }

        // dx^2 + dy^2 + dz^2 from one voxel above the feet to the voxel's low corner.
        float squaredReachDistance( const Vector3& feet, float x, float y, float z )
        {
            const float dx = x - feet.x;
            const float dy = y - ( feet.y + 1.0f );
            const float dz = z - feet.z;
            // Example: feet (10, 11, 10) and point (25, 12, 10) give 15 * 15 + 0 + 0 = 225,
            // exactly Adventure's reach squared.
            return dx * dx + dy * dy + dz * dz;
        }

        // The boundary counts as in reach: with reach 15 a squared distance of 225 passes. A mode
        // with reach 0 lets only a point exactly at the reach origin pass.
        bool isOutOfReach( const VoxelRightsContext& context, const Vector3& feet, float x, float y, float z )
        {
            const float reach = float( getVoxelReach( context.gameplayMode ) );
            // Written so that a NaN position is out of reach.
            return !( squaredReachDistance( feet, x, y, z ) <= reach * reach );
        }

        // An invalid index matches no voxel; otherwise the two are compared as Morton indices.
        bool isSameVoxel( VoxelIndex index, const VoxelCoordinates& voxel )
        {
            return index != InvalidVoxelIndex &&
                   index == encodeVoxelMortonIndexInteger( voxel.x, voxel.y, voxel.z );
        }

        // hasHeadroom reads the movement record; the player's simulation holds the same fields.
        bool playerHasHeadroom( const PlayerSimulationState& state, const ChunkHandler* pVoxels )
        {
            // Only position, current action, air time and pass-through are copied; any other field
            // hasHeadroom reads sees its value-initialized default.
            PlayerMovementState movement{};
            movement.position = state.csp.position;
            movement.currentAction = state.csp.currentAction;
            movement.airTime = state.airTime;
            movement.passThrough = state.passThrough;
            return hasHeadroom( movement, pVoxels );
        }

        // Steps 5 to 7 of changing a voxel: inside the world, not what another player stands on, within the
        // user's own reach.
        bool passesChangePlayerChecks( const VoxelRightsContext& context, const Vector3& position, uint16_t user )
        {
            // Refused before encoding when any axis lies outside voxel space, e.g. y = -0.5.
            if( !isInVoxelSpace( position.x ) || !isInVoxelSpace( position.y ) || !isInVoxelSpace( position.z ) )
            {
                return false;
            }
            const VoxelIndex target = encodeVoxelMortonIndex( position );
            // The user's own player gets only the reach test; every other player only protects the
            // voxel it stands on.
            for( uint32_t slot = 0u; slot < MaxPlayerCount; ++slot )
            {
                const PlayerSimulationState* pPlayer = findPlayer( context, slot );
                if( pPlayer == nullptr )
                {
                    continue;
                }
                const Vector3& feet = pPlayer->csp.position;
                // A user that is no player slot, or whose slot holds no player, never enters this
                // branch and so has no reach limit here.
                if( slot == user )
                {
                    // Floored to the voxel's low corner, as isVoxelFreeOfPlayers measures; e.g.
                    // feet (10, 11, 10) and position (30.5, 11, 10) give 20 * 20 + 1 = 401 > 225,
                    // out of reach in Adventure.
                    if( isOutOfReach( context, feet, std::floor( position.x ), std::floor( position.y ),
                                      std::floor( position.z ) ) )
                    {
                        return false;
                    }
                    continue;
                }
                // Feet outside voxel space encode to the invalid index and protect nothing.
                const VoxelIndex feetVoxel = encodeVoxelMortonIndex( feet );
                if( feetVoxel == InvalidVoxelIndex )
                {
                    continue;
                }
                VoxelCoordinates below = decodeVoxelMortonIndexInteger( feetVoxel );
                // At y = 0 there is no voxel below, so the clamp makes the feet voxel itself the
                // protected one.
                below.y = below.y > 0u ? below.y - 1u : 0u;
                if( target == encodeVoxelMortonIndexInteger( below.x, below.y, below.z ) )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace

    // Order matters: the island user always passes, the island switch then refuses everyone else,
    // and users past the player slots skip the per-slot flag; e.g. user 7 passes while the switch
    // is off and fails while it is on.
    bool IslandModificationRights::canUserModify( const IslandModificationRights& rights, uint32_t user )
    {
        if( user == ServerVoxelUser )
        {
            return true;
        }
        if( rights.modificationDisabled != 0u )
        {
            return false;
        }
        return user >= MaxPlayerCount || rights.canModify[ user ] != 0u;
    }

    // Writes only for slot numbers below MaxPlayerCount; any other user, ServerVoxelUser included,
    // leaves the struct unchanged.
    void IslandModificationRights::setUserCanModify( IslandModificationRights* pRights, uint32_t user, bool value )
    {
        if( user < MaxPlayerCount )
        {
            pRights->canModify[ user ] = value ? 1u : 0u;
        }
    }

    uint32_t getVoxelReach( uint32_t gameplayMode )
    {
        switch( gameplayMode )
        {
            case uint32_t( GameplayMode_Adventure ):
            case uint32_t( GameplayMode_Workshop ):
                return 15u;
            case uint32_t( GameplayMode_Creative ):
                return 20u;
            default:
                return 0u;
        }
    }

    // Null queries mean no entity anywhere, so nothing blocks.
    bool isBlockingEntityNear( VoxelRightsQueries* pPositions, const Vector3& position )
    {
        return pPositions != nullptr && pPositions->isBlockingEntityInRange( position, BlockingEntityRadius );
    }

    bool isVoxelFreeOfPlayers( const VoxelRightsContext& context, const ChunkHandler* pVoxels,
                               const VoxelCoordinates& voxel, uint16_t user )
    {
        const VoxelIndex target = encodeVoxelMortonIndexInteger( voxel.x, voxel.y, voxel.z );
        // Each player is checked in turn and the first failing test refuses; reach applies to the
        // acting user's own player only, the feet, body and jump tests to every player.
        for( uint32_t slot = 0u; slot < MaxPlayerCount; ++slot )
        {
            const PlayerSimulationState* pPlayer = findPlayer( context, slot );
            if( pPlayer == nullptr )
            {
                continue;
            }
            const bool own = slot == user;
            const Vector3& feet = pPlayer->csp.position;
            // Whole voxel coordinates serve directly as the low corner, matching the floored
            // position on the change path.
            if( own && isOutOfReach( context, feet, float( voxel.x ), float( voxel.y ), float( voxel.z ) ) )
            {
                return false;
            }
            bool ownFeet = false;
            Vector3 corners[ ProbeCornerCount ];
            // A voxel that any probe corner falls into counts as that player's feet voxel.
            computeProbeCorners( corners, ProbeCornerCount, feet, getPlayerProbeRadius() );
            for( const Vector3& corner : corners )
            {
                const VoxelIndex cornerVoxel = encodeVoxelMortonIndex( corner );
                if( cornerVoxel == InvalidVoxelIndex )
                {
                    continue;
                }
                // Another player's feet voxel refuses at once; the user's own only marks it for
                // the headroom test below.
                if( cornerVoxel == target )
                {
                    if( !own )
                    {
                        return false;
                    }
                    ownFeet = true;
                }
                // The voxels the body reaches above the corner's own.
                const int64_t count =
                    int64_t( std::ceil( corner.y + 2.0f ) ) - int64_t( std::floor( corner.y + 1.0f ) );
                VoxelCoordinates above = decodeVoxelMortonIndexInteger( cornerVoxel );
                for( int64_t i = 0; i < count; ++i )
                {
                    // above.y is raised before the test, so the corner's own voxel is never
                    // compared here; the walk ends at y 1023 or on leaving the box.
                    ++above.y;
                    if( above.y > 1023u || !isInsideBox( pVoxels, above ) )
                    {
                        break;
                    }
                    if( above.x == voxel.x && above.y == voxel.y && above.z == voxel.z )
                    {
                        return false;  // inside the player's body
                    }
                }
            }
            // A player may put a block under itself only when it can be lifted onto it.
            if( ownFeet && !playerHasHeadroom( *pPlayer, pVoxels ) )
            {
                return false;
            }
            // While rising, the voxel the jump targets and the one above it stay free; e.g. a
            // target of (25.5, 15, 26.5) refuses y = 15 and 16 at (25, 26) and allows 17. Other
            // actions skip this.
            if( pPlayer->csp.currentAction == PlayerAction_InAir_Up )
            {
                const VoxelIndex heading = encodeVoxelMortonIndex( pPlayer->csp.targetPosition );
                if( heading != InvalidVoxelIndex )
                {
                    const VoxelCoordinates h = decodeVoxelMortonIndexInteger( heading );
                    if( isSameVoxel( target, h ) ||
                        ( h.y < 1023u && target == encodeVoxelMortonIndexInteger( h.x, h.y + 1u, h.z ) ) )
                    {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    bool canAddVoxelAt( const VoxelRightsContext& context, const ChunkHandler* pVoxels, VoxelIndex index,
                        uint16_t user )
    {
        // Null rights or an invalid index refuse every user, the island included.
        if( !passesRights( context, user ) || index == InvalidVoxelIndex )
        {
            return false;
        }
        const VoxelCoordinates voxel = decodeVoxelMortonIndexInteger( index );
        // The box and emptiness tests bind the island user too; only after them does
        // ServerVoxelUser skip the player and entity checks.
        if( !isInsideBox( pVoxels, voxel ) || pVoxels->getVoxel( index ) != 0u )
        {
            return false;
        }
        if( user == ServerVoxelUser )
        {
            return true;
        }
        // Only player slots are stopped by a nearby blocking entity.
        if( user < MaxPlayerCount &&
            isBlockingEntityNear( context.pPositions,
                                  Vector3{ float( voxel.x ), float( voxel.y ), float( voxel.z ), 0.0f } ) )
        {
            return false;
        }
        // Non-player users reach this as well, so an entity cannot place a block inside a player's
        // body.
        return isVoxelFreeOfPlayers( context, pVoxels, voxel, user );
    }

    bool canChangeVoxelAt( const VoxelRightsContext& context, const ChunkHandler* pVoxels, VoxelIndex index,
                           uint16_t user )
    {
        // Unlike adding, the voxel's content is not read, so removing and replacing share this
        // path.
        if( !passesRights( context, user ) || index == InvalidVoxelIndex )
        {
            return false;
        }
        const VoxelCoordinates voxel = decodeVoxelMortonIndexInteger( index );
        if( !isInsideBox( pVoxels, voxel ) )
        {
            return false;
        }
        if( user == ServerVoxelUser )
        {
            return true;
        }
        // Whole coordinates as floats, which the floors in passesChangePlayerChecks leave
        // unchanged.
        const Vector3 position{ float( voxel.x ), float( voxel.y ), float( voxel.z ), 0.0f };
        if( user < MaxPlayerCount && isBlockingEntityNear( context.pPositions, position ) )
        {
            return false;
        }
        return passesChangePlayerChecks( context, position, user );
    }

    // Skips rights, index and box; an arbitrary world position gets the voxel-space test, the
    // floored reach test and the standing test.
    bool canChangeVoxelWithoutRights( const VoxelRightsContext& context, const Vector3& position, uint16_t user )
    {
        return passesChangePlayerChecks( context, position, user );
    }

    // Unlike the add and change checks, the boundary is out of range and the position is not
    // floored: with a player at (10, 11, 10) in Adventure, (24.9, 12, 10) is in range and (25, 12,
    // 10) is not. A mode with reach 0 makes this always false.
    bool isAnyPlayerInRange( const VoxelRightsContext& context, const Vector3& position )
    {
        const float reach = float( getVoxelReach( context.gameplayMode ) );
        for( uint32_t slot = 0u; slot < MaxPlayerCount; ++slot )
        {
            const PlayerSimulationState* pPlayer = findPlayer( context, slot );
            if( pPlayer != nullptr &&
                reach * reach > squaredReachDistance( pPlayer->csp.position, position.x, position.y, position.z ) )
            {
                return true;
            }
        }
        return false;
    }
}  // namespace quor
