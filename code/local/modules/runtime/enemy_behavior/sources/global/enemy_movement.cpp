/*
 * Moves an enemy's body each update. It reads and writes the body's position and orientation
 * through the component's connectors, builds the small grid of column heights around the body,
 * lets the body fall toward the ground or escape from inside blocks, walks it toward
 * socketTargetPosition through the collision mover with per-mode options, and turns it toward what
 * it looks at. updateMovement is the shared walker: updateFlyMovement and updateDiveMovement first
 * rewrite the target's height and then call it, and the flying variant restores the target
 * afterwards. State that lasts between updates lives in EnemyControlState: the detour, the blocked
 * measure, vertical speed, the pushback offset and the kept ground probe.
 * updateEnemyCurrentTargetPosition places the goal on a distance band around the selected target,
 * and the walker then moves toward that goal.
 */
#include "enemy_behavior/sources/global/enemy_movement.h"

#include "base/sources/global/random.h"
#include "character_movement/sources/global/movement_math.h"
#include "character_movement/sources/global/movement_mesh.h"
#include "character_movement/sources/global/player_movement.h"
#include "collision/sources/global/coll_system.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "enemy_behavior/sources/global/enemy_geometry.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor
{
    using namespace movementmath;

    namespace
    {
        using enemy_geometry::SeparationColliderMask;
        constexpr uint32_t SightColliderMask = 11u;  // VoxelSolid, VoxelCollision, StaticMesh
        // Size of the stack array that the avoidance sphere query fills.
        constexpr uint32_t AvoidanceContactCapacity = 16u;
        // Escape velocities of a body caught inside blocks, tried in this order.
        constexpr Vector3 EscapeVelocities[ 6 ] = { { -25.0f, 0.0f, 0.0f, 0.0f }, { 25.0f, 0.0f, 0.0f, 0.0f },
                                                    { 0.0f, 0.0f, -25.0f, 0.0f }, { 0.0f, 0.0f, 25.0f, 0.0f },
                                                    { 0.0f, 40.0f, 0.0f, 0.0f },  { 0.0f, -10.0f, 0.0f, 0.0f } };

        using enemy_geometry::sub;
        using enemy_geometry::horizontal;

        // The body height is the configured size in blocks along y. Every probe and move in this
        // file uses it with EnemyBodyRadius.
        float bodyHeight( const EnemyMoveContext& context ) { return context.pConfig->sizeInBlocks.y; }

        using enemy_geometry::forwardOf;

        // Returns the angle in radians, within [0, pi]. A zero-length vector, or a NaN product,
        // fails the > 0 test and gives 0. The clamp keeps rounding just past +-1 from making acos
        // return NaN.
        float angleBetween( const Vector3& a, const Vector3& b )
        {
            const float lengths = length3( a ) * length3( b );
            if( !( lengths > 0.0f ) )
            {
                return 0.0f;
            }
            return std::acos( std::clamp( dot3( a, b ) / lengths, -1.0f, 1.0f ) );
        }

        // The tolerance is the larger of the absolute bound and the relative bound times the
        // larger magnitude. For example, a = 100, b = 100.5 with relative 0.01 gives a tolerance
        // of 1, so they count as equal. With absolute 0, as in the target-change test below, a = 0
        // and b = 0.001 give a tolerance of 0.00001, so they differ.
        bool nearlyEqual( float a, float b, float relative, float absolute )
        {
            return std::fabs( a - b ) <= std::max( absolute, relative * std::max( std::fabs( a ), std::fabs( b ) ) );
        }

        // A point outside the world counts as free space, so the ground step treats a body that
        // has left the world as one that must fall.
        bool isNonBlockingAt( const ChunkHandler* pVoxels, const Vector3& p )
        {
            if( !isInWorld( p ) )
            {
                return true;
            }
            const VoxelIndex index = encodeVoxelMortonIndex( p );
            return !isBlockingVoxel( index, pVoxels->getVoxel( index ), nullptr );
        }

        // Without voxels, the body stays put and Blocked is returned. Otherwise pPosition is the
        // start of the request and is also passed to the mover for the result. The slide vector is
        // always collected into a local and copied out only when the caller asks for it.
        CharacterMoveResult moveBody( const EnemyMoveContext& context, Vector3* pPosition, Vector3* pSlide,
                                      const Vector3& displacement, const CharacterMoveOptions& options )
        {
            const EnemyUpdateServices& services = *context.pServices;
            if( services.pVoxels == nullptr )
            {
                return CharacterMoveResult_Blocked;
            }
            CharacterMoveWorld world{ services.pVoxels, services.pFluid, context.pUpdate->pCollisionSystem,
                                      services.pConfigs, context.pData->pMesh };
            CharacterMoveRequest request{};
            request.start = *pPosition;
            request.displacement = displacement;
            request.radius = EnemyBodyRadius;
            request.bodyHeight = bodyHeight( context );
            request.dropBase = pPosition->y;
            request.colliderOffset = context.pConfig->colliderOffset;
            request.ownEntity = context.pEnemy->header.entityId;
            Vector3 slide{};
            const CharacterMoveResult result =
                moveCharacterWithCollision( pPosition, nullptr, &slide, options, nullptr, world, request );
            if( pSlide != nullptr )
            {
                *pSlide = slide;
            }
            return result;
        }

        // Returns false when there are no voxels or the height probe fails. The outputs are
        // written only on success, and the ceiling only when asked, so on failure the caller's
        // previous values survive.
        bool probeGround( const EnemyMoveContext& context, const Vector3& position, float* pGround, float* pCeiling )
        {
            float ground = 0.0f;
            float ceiling = 0.0f;
            if( context.pServices->pVoxels == nullptr ||
                !probeGroundHeight( &ground, &ceiling, position, nullptr, context.pServices->pVoxels,
                                    context.pData->pMesh, bodyHeight( context ), EnemyBodyRadius ) )
            {
                return false;
            }
            *pGround = ground;
            if( pCeiling != nullptr )
            {
                *pCeiling = ceiling;
            }
            return true;
        }
        // The ground step's probe at the body's position and whether the voxel there blocks. Over a movement mesh
        // that is current (built from these voxels at their revision), the answers are kept with the mesh's source
        // while the body stays at the same spot: the same inputs give the same answers.
        bool probeGroundKept( const EnemyMoveContext& context, const Vector3& position, float* pGround,
                              bool* pNonBlocking )
        {
            EnemyControlState& data = *context.pData;
            EnemyMeshSource& source = data.meshSource;
            const ChunkHandler* pVoxels = context.pServices->pVoxels;
            const float at[ 3 ] = { position.x, position.y, position.z };
            // The kept answers count only while the mesh exists, was built, and comes from the
            // same voxel handler at the same revision; any other revision makes them stale.
            const bool current = data.pMesh != nullptr && source.built && source.pVoxels == pVoxels &&
                                 source.voxelRevision == pVoxels->voxelRevision;
            // The position is compared bitwise: -0.0 and 0.0 count as different spots, and any
            // movement, however small, probes again.
            if( current && source.groundKept && memcmp( data.groundProbePosition, at, sizeof( at ) ) == 0 )
            {
                *pGround = data.groundProbeHeight;
                *pNonBlocking = source.groundNonBlocking;
                return source.groundFound;
            }
            float ground = 0.0f;
            const bool found = probeGround( context, position, &ground, nullptr );
            const bool nonBlocking = isNonBlockingAt( pVoxels, position );
            // A probe made over a stale mesh is stored but not marked kept, so the next call
            // probes again.
            source.groundKept = current;
            source.groundFound = found;
            source.groundNonBlocking = nonBlocking;
            memcpy( data.groundProbePosition, at, sizeof( at ) );
            data.groundProbeHeight = ground;
            *pGround = ground;
            *pNonBlocking = nonBlocking;
            return found;
        }
    }  // namespace

    // An empty connector yields the origin. The connector's value is untyped storage, so it is
    // copied out byte by byte.
    Vector3 getEnemyPosition( const EnemyServerControlComponent* pEnemy )
    {
        Vector3 position{};
        const void* pValue = pEnemy->connectorPosition.get();
        if( pValue != nullptr )
        {
            memcpy( static_cast< void* >( &position ), pValue, sizeof( position ) );
        }
        return position;
    }
    void setEnemyPosition( EnemyServerControlComponent* pEnemy, const Vector3& position )
    {
        // When there is no connector storage, the write is silently dropped.
        void* pValue = const_cast< void* >( pEnemy->connectorPosition.get() );
        if( pValue != nullptr )
        {
            memcpy( pValue, &position, sizeof( position ) );
        }
    }
    Quaternion getEnemyOrientation( const EnemyServerControlComponent* pEnemy )
    {
        // An empty connector yields the identity rotation.
        Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
        const void* pValue = pEnemy->connectorOrientation.get();
        if( pValue != nullptr )
        {
            memcpy( static_cast< void* >( &orientation ), pValue, sizeof( orientation ) );
        }
        return orientation;
    }
    void setEnemyOrientation( EnemyServerControlComponent* pEnemy, const Quaternion& orientation )
    {
        void* pValue = const_cast< void* >( pEnemy->connectorOrientation.get() );
        if( pValue != nullptr )
        {
            memcpy( pValue, &orientation, sizeof( orientation ) );
        }
    }

    // Rebuilds the mesh's column mask and corner heights around p for a body h tall that can step
    // up s. The build is skipped when pSource already records the same voxels, revision, rounded
    // column, floor row and sizes; otherwise pSource is replaced before the build, so only a
    // changed key rebuilds.
    void updateEnemyMovement( MovementMesh* pMesh, const ChunkHandler* pVoxels, const Vector3& p, float h, float s,
                              EnemyMeshSource* pSource )
    {
        // Only a body inside the voxel range has columns to measure; content's sizes are kept to the island's height.
        if( pMesh == nullptr || pVoxels == nullptr || !( p.x > -2.0f && p.x < 1026.0f ) ||
            !( p.y > -1100.0f && p.y < 1100.0f ) || !( p.z > -2.0f && p.z < 1026.0f ) )
        {
            return;
        }
        // Non-finite sizes become 0 before the clamp, so NaN or infinity gives a size of 0, and
        // sizes are held within [0, 1024].
        h = std::clamp( std::isfinite( h ) ? h : 0.0f, 0.0f, 1024.0f );
        s = std::clamp( std::isfinite( s ) ? s : 0.0f, 0.0f, 1024.0f );
        // The column is rounded and the row floored: p = (10.6, 5.9, 3.4) gives rx = 11, fy = 5,
        // rz = 3.
        const int32_t rx = int32_t( std::round( p.x ) );
        const int32_t rz = int32_t( std::round( p.z ) );
        const int32_t fy = int32_t( std::floor( p.y ) );
        if( pSource != nullptr )
        {
            // The new source replaces the stored one whole, flags included, so any kept ground
            // probe from the old key is dropped.
            const EnemyMeshSource source{ pVoxels, pVoxels->voxelRevision, rx, fy, rz, h, s, true, false, false, false };
            // The sizes are compared exactly, so any change in h or s rebuilds.
            if( pSource->built && pSource->pVoxels == source.pVoxels && pSource->voxelRevision == source.voxelRevision &&
                pSource->x == rx && pSource->y == fy && pSource->z == rz && pSource->bodyHeight == h &&
                pSource->stepHeight == s )
            {
                return;
            }
            *pSource = source;
        }
        // The scan window runs from step + 1 rows above the floor row down to step + 4 rows below
        // it, held to world rows 0..1023. For example, fy = 20 and s = 1.0 give step 1, top row 22
        // and bottom row 15.
        const int32_t step = int32_t( std::ceil( s ) );
        const int32_t outerTop = std::clamp( fy + step + 1, 0, 1023 );
        const int32_t outerBottom = std::clamp( fy - step - 4, 0, 1023 );
        // A voxel outside 0..1023 on any axis counts as non-blocking.
        const auto blocks = [ & ]( int32_t x, int32_t y, int32_t z ) {
            if( x < 0 || y < 0 || z < 0 || x > 1023 || y > 1023 || z > 1023 )
            {
                return false;
            }
            const VoxelIndex index = encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) );
            return isBlockingVoxel( index, pVoxels->getVoxel( index ), nullptr );
        };
        // The column heights of the 4 x 4 grid from (rx - 2, rz - 2); the 2 x 2 cells start one column in.
        float columns[ 4 ][ 4 ] = {};
        // Cleared first: a column that finds no usable surface keeps mask 0 and height 0.
        memset( pMesh->columnMask, 0, sizeof( pMesh->columnMask ) );
        for( int32_t dz = 0; dz < 4; ++dz )
        {
            for( int32_t dx = 0; dx < 4; ++dx )
            {
                const int32_t x = rx - 2 + dx;
                const int32_t z = rz - 2 + dz;
                // Down the column with the voxel above carried along: one lookup per row.
                bool above = blocks( x, outerTop, z );
                // The first blocking voxel with a free voxel above it ends the scan, whether the
                // body fits there or not, so a lower surface in the same column is never used.
                for( int32_t y = outerTop - 1; y >= outerBottom; --y )
                {
                    const bool here = blocks( x, y, z );
                    const bool surface = here && !above;
                    above = here;
                    if( !surface )
                    {
                        continue;
                    }
                    // Counts free rows above the surface, up to ceil(h) + 1 of them. For example,
                    // y = 9 and h = 1.8 check rows 10 to 12; if 10 and 11 are free and 12 blocks,
                    // the gap is 2 >= 1.8, so the column height is 10.
                    int32_t free = y + 1;
                    while( free <= y + 1 + int32_t( std::ceil( h ) ) && !blocks( x, free, z ) )
                    {
                        ++free;
                    }
                    if( float( free - ( y + 1 ) ) >= h )
                    {
                        columns[ dz ][ dx ] = float( y + 1 );
                        pMesh->columnMask[ dz * 4 + dx ] = 1u;
                    }
                    break;
                }
            }
        }
        // The grid origin is the corner column (rx - 2, rz - 2); the cell origin is one column in.
        // Both sit at the floor row.
        pMesh->gridOrigin = Vector3{ float( rx - 2 ), float( fy ), float( rz - 2 ), 0.0f };
        pMesh->cellOrigin = Vector3{ float( rx - 1 ), float( fy ), float( rz - 1 ), 0.0f };
        for( int32_t cz = 0; cz < 2; ++cz )
        {
            for( int32_t cx = 0; cx < 2; ++cx )
            {
                // The cell of column (rx - 1 + cx, rz - 1 + cz) sits at grid index 1 + c; its corners reach one more.
                const float own = columns[ cz + 1 ][ cx + 1 ];
                for( int32_t corner = 0; corner < 4; ++corner )
                {
                    // Bit 0 of the corner index steps in x and bit 1 steps in z: corner 0 is the
                    // cell's own column, 1 is +x, 2 is +z, 3 is +x+z.
                    const int32_t dx = corner & 1;
                    const int32_t dz = corner >> 1;
                    const float other = columns[ cz + 1 + dz ][ cx + 1 + dx ];
                    // A column without a surface the body fits on is no ground: its corner keeps the cell's own
                    // height rather than dropping to 0 (which would sink a body beside a wall into the floor).
                    const bool usable = pMesh->columnMask[ ( cz + 1 + dz ) * 4 + cx + 1 + dx ] != 0u;
                    // A neighbour's height is used only if that column is usable and at most s
                    // above the cell's own height. With own height 10 and s = 1, a neighbour at 11
                    // is kept, and one at 12 falls back to 10.
                    const float value = usable && other <= own + s ? other : own;
                    // No corner height is stored below MovementMeshNoHeight.
                    pMesh->heights[ cz ][ cx ][ corner ] = std::max( MovementMeshNoHeight, value );
                }
            }
        }
    }

    // Moves *pValue toward target with a damped spring whose frequency comes from
    // EnemyStuckSmoothingTime, carrying *pRate between calls. k is the reciprocal of a cubic in
    // omega * dt, so a longer step closes more of the gap. With dt = 0, k = 1 and temp = 0, so
    // both values stay as they are.
    void smoothEnemyBlockedMeasure( float* pValue, float* pRate, float target, float dt )
    {
        const float omega = 2.0f / EnemyStuckSmoothingTime;
        const float x = omega * dt;
        const float k = 1.0f / ( 1.0f + x + EnemySpringSquareFactor * x * x + EnemySpringCubeFactor * x * x * x );
        const float change = *pValue - target;
        const float temp = ( *pRate + omega * change ) * dt;
        *pRate = ( *pRate - omega * temp ) * k;
        *pValue = target + ( change + temp ) * k;
    }

    // Keeps the body on or toward the ground when no other movement carries it. A found ground at
    // or below 0 is replaced by EnemyKillPlaneGround unless the enemy is destroyed below the kill
    // plane. A failed probe counts as being inside blocks.
    void applyEnemyGroundStep( const EnemyMoveContext& context )
    {
        EnemyControlState& data = *context.pData;
        const EnemyServerControlComponent::InitData& config = *context.pConfig;
        const ChunkHandler* pVoxels = context.pServices->pVoxels;
        if( pVoxels == nullptr )
        {
            return;
        }
        Vector3 position = getEnemyPosition( context.pEnemy );
        float ground = 0.0f;
        bool nonBlocking = false;
        if( probeGroundKept( context, position, &ground, &nonBlocking ) )
        {
            // Ground at or below the island's floor is no ground: the body falls on.
            if( ground <= 0.0f && !config.destroyBelowKillPlane )
            {
                ground = EnemyKillPlaneGround;
            }
        }
        else
        {
            // Inside blocks: out along the first escape direction that finds ground.
            for( const Vector3& velocity : EscapeVelocities )
            {
                const Vector3 probe = add( position, normalized( velocity ) );
                float escapeGround = 0.0f;
                if( probeGround( context, probe, &escapeGround, nullptr ) )
                {
                    position = add( position, scaled( velocity, context.dt ) );
                    setEnemyPosition( context.pEnemy, position );
                    // The movement target is moved to the escaped spot as well.
                    context.pEnemy->socketTargetPosition = position;
                    break;
                }
            }
            // Ground is set to the body's own height, so the fall test below always passes and the
            // gravity step runs after an escape attempt.
            ground = position.y;
            nonBlocking = isNonBlockingAt( pVoxels, position );
        }
        // The gravity step runs only when the ground is at or above the body, the body is outside
        // the world, or its own voxel does not block; in every other case the body is left as it
        // stands.
        const bool fall = ground >= position.y || !isInWorld( position ) || nonBlocking;
        if( !fall )
        {
            return;
        }
        const GravityConfig* pGravity = context.pServices->pGravity;
        // Without a gravity config, the fallbacks are 40 for gravity and 35 for the fall-speed
        // limit.
        const float gravity = pGravity != nullptr ? pGravity->enemyGravity : 40.0f;
        const float maximumFall = pGravity != nullptr ? pGravity->enemyMaxFallVelocity : 35.0f;
        Vector3 velocity{ 0.0f, data.verticalSpeed, 0.0f, 0.0f };
        stepTowardsGroundHeight( &position, &velocity, &data.verticalCorrection, ground, context.dt, gravity,
                                 EnemyFallLimit, maximumFall );
        data.verticalSpeed = velocity.y;
        setEnemyPosition( context.pEnemy, position );
        // Only enemies set to be destroyed below the kill plane are marked dead, once they reach y
        // <= 0.
        if( config.destroyBelowKillPlane && position.y <= 0.0f )
        {
            context.pEnemy->socketFlags = uint16_t( context.pEnemy->socketFlags | EnemyFlags_Died );
        }
    }

    // Options for walking: no falling, a drop of at most maxFallHeight, stepping up allowed, and
    // fluid rules taken from the breathing flags.
    CharacterMoveOptions getEnemyRunMoveOptions( const EnemyServerControlComponent::InitData& config,
                                                 const EnemyControlState& data )
    {
        CharacterMoveOptions options{};
        options.maximumDrop = data.maxFallHeight;
        options.minimumGroundHeight = -1.0f;
        options.allowFall = false;
        options.passAllies = true;
        options.passOthers = true;
        options.skipHeadCasts = true;
        options.allowStepUp = true;
        // An enemy with gills does not avoid deep fluid, and one with lungs is not held inside
        // fluid.
        options.avoidDeepFluid = !config.breatheThroughGills;
        options.stayInFluid = !config.breatheThroughLungs;
        options.minimumSlideAngle = 0.0f;
        return options;
    }

    CharacterMoveOptions getEnemyFlyMoveOptions( const EnemyServerControlComponent::InitData& config,
                                                 const EnemyControlState& data )
    {
        CharacterMoveOptions options{};
        // Where flyOverPits holds, the drop is -1 and falling is allowed; updateFlyMovement treats
        // -1 as no drop limit.
        options.maximumDrop = config.flyOverPits ? -1.0f : data.maxFallHeight;
        options.minimumGroundHeight = -1.0f;
        options.allowFall = config.flyOverPits;
        options.passAllies = true;
        options.passOthers = true;
        options.skipHeadCasts = false;
        options.allowStepUp = true;
        options.avoidDeepFluid = false;
        options.stayInFluid = false;
        options.minimumSlideAngle = 0.0f;
        return options;
    }

    // Options for pushback: the drop and stepping up come from the pushback config, and slides
    // need at least 10 degrees.
    CharacterMoveOptions getEnemyPushbackMoveOptions( const EnemyServerControlComponent::InitData& config )
    {
        CharacterMoveOptions options{};
        options.maximumDrop = float( config.pushbackConfig.maxDropHeightInBlocks );
        options.minimumGroundHeight = -1.0f;
        options.allowFall = false;
        options.passAllies = true;
        options.passOthers = true;
        options.skipHeadCasts = true;
        options.allowStepUp = config.pushbackConfig.canMoveUp;
        options.avoidDeepFluid = !config.breatheThroughGills;
        options.stayInFluid = !config.breatheThroughLungs;
        options.minimumSlideAngle = 10.0f;
        return options;
    }

    // Walks with the run options. moveEnemyBodyWith takes the caller's options, and
    // probeEnemyGround exposes the file's ground probe.
    CharacterMoveResult moveEnemyBody( const EnemyMoveContext& context, Vector3* pPosition, const Vector3& displacement )
    {
        return moveBody( context, pPosition, nullptr, displacement,
                         getEnemyRunMoveOptions( *context.pConfig, *context.pData ) );
    }

    CharacterMoveResult moveEnemyBodyWith( const EnemyMoveContext& context, Vector3* pPosition,
                                           const Vector3& displacement, const CharacterMoveOptions& options )
    {
        return moveBody( context, pPosition, nullptr, displacement, options );
    }

    bool probeEnemyGround( const EnemyMoveContext& context, const Vector3& position, float* pGround, float* pCeiling )
    {
        return probeGround( context, position, pGround, pCeiling );
    }

    // Plays out a pushback and returns true while it continues. Each update moves dt *
    // EnemyPushbackRate of the remaining offset. For example, offset 2, rate 10 and dt 0.02 give a
    // step of 0.4, leaving 1.6. The offset is reduced before the move, and the pushback ends on a
    // zero step, on a move below Moved, or once less than EnemyPushbackEndDistance remains.
    bool EnemyServerControlComponent::moveWithCollision( const EnemyMoveContext& context )
    {
        EnemyControlState& data = *context.pData;
        if( !data.pushbackActive )
        {
            return false;
        }
        Vector3 position = getEnemyPosition( context.pEnemy );
        const Vector3 goal = add( position, data.pushbackOffset );
        const Vector3 step = scaled( sub( goal, position ), context.dt * EnemyPushbackRate );
        data.pushbackOffset = sub( data.pushbackOffset, step );
        bool stopped = isZero( step );
        if( !stopped )
        {
            const CharacterMoveResult result =
                moveBody( context, &position, nullptr, step, getEnemyPushbackMoveOptions( *context.pConfig ) );
            if( result < CharacterMoveResult_Moved )
            {
                stopped = true;
            }
            else
            {
                setEnemyPosition( context.pEnemy, position );
                // The body shows idle while it is being pushed.
                context.pEnemy->socketServerOutput = ServerOutput_Idle;
            }
        }
        if( stopped || length3( data.pushbackOffset ) < EnemyPushbackEndDistance )
        {
            data.pushbackOffset = Vector3{};
            data.pushbackActive = false;
            return false;
        }
        return true;
    }

    // Returns a horizontal push away from nearby colliders in the separation mask. Contacts whose
    // two ids match, or that belong to the enemy itself or its target, are skipped. Each remaining
    // contact pushes along the unit vector from the contact point toward collider A, by radius
    // minus distance, and the sum is averaged over the counted contacts. Returns zero when
    // movingBackwards is 2, when there is no collision system, or when nothing is counted.
    Vector3 EnemyServerControlComponent::computeAvoidanceVector( const EnemyMoveContext& context )
    {
        const EnemyControlState& data = *context.pData;
        CollSystem* pCollision = context.pUpdate->pCollisionSystem;
        if( data.movingBackwards == 2u || pCollision == nullptr )
        {
            return Vector3{};
        }
        const float radius = context.pConfig->separationRadius;
        ContactEventData records[ AvoidanceContactCapacity ];
        ContactList contacts{ records, 0u, AvoidanceContactCapacity };
        const Vector3 position = getEnemyPosition( context.pEnemy );
        pCollision->querySphere( &contacts, position, radius, 0u, SeparationColliderMask );
        const EntityId self = context.pEnemy->header.entityId;
        const EntityId target = context.pEnemy->socketTargetEntityId;
        Vector3 sum{};
        uint32_t counted = 0u;
        for( uint32_t index = 0u; index < contacts.count; ++index )
        {
            const ContactEventData& contact = records[ index ];
            const uint32_t other = contact.colliderInfoB.id;
            if( contact.colliderInfoA.id == other || other == self || other == target )
            {
                continue;
            }
            Vector3 v = horizontal( sub( contact.colliderPositionA, contact.contactPoint ) );
            float distance = 0.0f;
            if( isNegligible( v.x ) && isNegligible( v.z ) )
            {
                // Two bodies at one spot part in a random direction.
                const uint32_t draw = context.pServices->pMwc != nullptr ? context.pServices->pMwc->nextUint32() : 0u;
                // draw / 2^32 lies in [0, 1), so the angle lies in [0, 2pi). Without a generator,
                // draw is 0 and the push goes along +x. The distance stays 0, so the push has the
                // full radius.
                const float angle = TwoPi * float( double( draw ) / 4294967296.0 );
                v = Vector3{ std::cos( angle ), 0.0f, std::sin( angle ), 0.0f };
            }
            else
            {
                distance = length3( v );
                v = scaled( v, 1.0f / distance );
            }
            // Contacts at or beyond the radius add nothing but still count in the average. For
            // example, with radius 1, one contact 0.5 away along +x and one beyond the radius, the
            // result is (0.5, 0, 0) / 2 = (0.25, 0, 0).
            sum = add( sum, scaled( v, std::max( 0.0f, radius - distance ) ) );
            ++counted;
        }
        if( counted == 0u )
        {
            return Vector3{};
        }
        sum = scaled( sum, 1.0f / float( counted ) );
        sum.y = 0.0f;
        return sum;
    }

    void EnemyServerControlComponent::updateMovement( const EnemyMoveContext& context,
                                                      const CharacterMoveOptions& settings, const Vector3& avoidance,
                                                      bool allowMoveBack, bool wholeDistance )
    {
        EnemyServerControlComponent* pEnemy = context.pEnemy;
        EnemyControlState& data = *context.pData;
        const EnemyServerControlComponent::InitData& config = *context.pConfig;
        // In run mode the height difference is dropped from both the direction and the distance to
        // the target.
        const bool ignoreHeight = config.movementMode == MovementMode_Run;
        const Vector3 p = getEnemyPosition( pEnemy );
        const Vector3 t = pEnemy->socketTargetPosition;

        const float speed = data.speedFactor * data.movementSpeed;
        // timeMoving is reset whenever the speed is zero; it is also reset below after a
        // successful move.
        data.timeMoving = speed == 0.0f ? 0.0f : data.timeMoving + context.dt;

        Vector3 v = sub( t, p );
        if( ignoreHeight )
        {
            v.y = 0.0f;
        }
        // Returns when the body is exactly at the target, before e is used as a divisor.
        if( v.x == 0.0f && v.y == 0.0f && v.z == 0.0f )
        {
            return;
        }
        const float e = length3( v );
        // Unless the whole distance is wanted, the body stops once both the distance to the target
        // and the squared distance to arrivalReference are within EnemyArrivalDistanceSquared.
        if( !wholeDistance )
        {
            const Vector3 toReference = sub( data.arrivalReference, p );
            if( std::max( e, dot3( toReference, toReference ) ) <= EnemyArrivalDistanceSquared )
            {
                return;
            }
        }
        // The step is speed * dt, scaled by the underwater multiplier only when fully submerged. A
        // whole-distance move takes the full gap e instead.
        float stepLength = speed * context.dt;
        if( data.submersion >= 1.0f )
        {
            stepLength *= config.underWaterSpeedMultiplier;
        }
        if( wholeDistance )
        {
            stepLength = e;
        }
        const Quaternion orientation = getEnemyOrientation( pEnemy );
        const Vector3 facing = forwardOf( orientation );
        const Vector3 moveDirection = scaled( v, 1.0f / e );
        // While detourTimeLeft is positive, the stored slide direction replaces the direction to
        // the target (reversed when moving backwards), and the step is not capped at e. This
        // function does not count the timer down.
        const bool detour = data.detourTimeLeft > 0.0f;
        if( !detour )
        {
            data.movingBackwards = 0u;
            const EntityId target = pEnemy->socketTargetEntityId;
            // Backing up is considered only with a valid target inside moveBackwardsDistance (0
            // means any distance) whose position can be read. It is chosen when the target is less
            // than 90 degrees from facing and the move is more than 90 degrees from it.
            if( config.canMoveBackwards && target != InvalidEntityId &&
                ( e < config.moveBackwardsDistance || config.moveBackwardsDistance == 0.0f ) &&
                context.pServices->pPositions != nullptr )
            {
                Vector3 targetPosition{};
                if( context.pServices->pPositions->getEntityTransform( &targetPosition, nullptr, target,
                                                                        CurrentTransformKey ) )
                {
                    Vector3 toTarget = sub( targetPosition, p );
                    if( ignoreHeight )
                    {
                        toTarget.y = 0.0f;
                    }
                    if( angleBetween( facing, toTarget ) < HalfPi && angleBetween( facing, moveDirection ) > HalfPi )
                    {
                        data.movingBackwards = 1u;
                    }
                }
            }
            stepLength = std::min( stepLength, e );
        }
        Vector3 direction = moveDirection;
        if( detour )
        {
            direction = data.movingBackwards == 1u ? scaled( data.detourDirection, -1.0f ) : data.detourDirection;
        }
        const Vector3 flatDirection = normalized( horizontal( direction ) );
        const Vector3 heading = data.movingBackwards == 1u ? scaled( facing, -1.0f ) : facing;
        float horizontalStep = stepLength;
        // turn is 0 when heading and direction agree, 0.5 at a right angle and 1 when they are
        // opposed. For example, facing +x and moving +z gives dot 0, so turn is 0.5. Between the
        // start and stop thresholds the horizontal step shrinks linearly, to zero at the stop
        // threshold.
        const float turn = 1.0f - ( dot3( heading, flatDirection ) * 0.5f + 0.5f );
        if( turn > EnemyTurnSlowDownStart )
        {
            horizontalStep *= 1.0f - std::clamp( ( turn - EnemyTurnSlowDownStart ) /
                                                     ( EnemyTurnSlowDownStop - EnemyTurnSlowDownStart ),
                                                 0.0f, 1.0f );
        }
        const Vector3 flatToTarget = horizontal( sub( t, p ) );
        const float flatDistanceSquared = dot3( flatToTarget, flatToTarget );
        // Near the target, the horizontal step is multiplied by the squared flat distance: 0.5
        // units away leaves a quarter of the step.
        if( flatDistanceSquared < EnemyArrivalSlowDownRadius )
        {
            horizontalStep *= flatDistanceSquared;
        }
        // The vertical part uses the full step times direction.y, so turning and nearing the
        // target do not slow climbing or sinking.
        Vector3 displacement{ flatDirection.x * horizontalStep, direction.y * stepLength,
                              flatDirection.z * horizontalStep, 0.0f };
        // The avoidance pushes as it is, not per second.
        displacement = add( displacement, avoidance );

        Vector3 moved = p;
        Vector3 slide{};
        const CharacterMoveResult result = moveBody( context, &moved, &slide, displacement, settings );
        data.lastMoveResult = result;
        // A slide with a forward component starts a detour along the slide unless the target is
        // above and there is ground support to climb. The timer is set only when no detour is
        // running, to EnemyDetourTime divided by the movement speed (1 when the speed is 0).
        // Backing up follows from whether the slide points behind the facing.
        if( result == CharacterMoveResult_Slid && dot3( slide, flatDirection ) > 0.0f )
        {
            const bool climbable = p.y < t.y && context.pServices->pVoxels != nullptr &&
                                   hasGroundSupportAlongPath( nullptr, context.pServices->pVoxels, p, orientation,
                                                              config.jumpHeight, config.sizeInBlocks.y,
                                                              EnemyBodyRadius );
            if( !climbable )
            {
                data.detourDirection = slide;
                if( data.detourTimeLeft == 0.0f )
                {
                    data.detourTimeLeft =
                        EnemyDetourTime / ( data.movementSpeed != 0.0f ? data.movementSpeed : 1.0f );
                }
                data.timeMoving = 0.0f;
                data.movingBackwards = angleBetween( facing, slide ) > HalfPi ? 1u : 0u;
            }
        }
        else if( result > CharacterMoveResult_NotMoved )
        {
            data.timeMoving = 0.0f;
        }
        else if( data.detourTimeLeft > 0.0f )
        {
            const Vector3& d = data.detourDirection;
            if( nearlyEqual( slide.x, d.x, 1e-4f, 1e-4f ) && nearlyEqual( slide.y, d.y, 1e-4f, 1e-4f ) &&
                nearlyEqual( slide.z, d.z, 1e-4f, 1e-4f ) )
            {
                data.detourTimeLeft = 0.0f;
            }
        }
        // During a detour, a trial move of one step from the new spot toward the target ends the
        // detour if it moves fully. The trial position is discarded.
        if( data.detourTimeLeft > 0.0f )
        {
            Vector3 toTarget = sub( t, moved );
            if( ignoreHeight )
            {
                toTarget.y = 0.0f;
            }
            Vector3 second = moved;
            if( moveBody( context, &second, nullptr, scaled( normalized( toTarget ), stepLength ), settings ) ==
                CharacterMoveResult_Moved )
            {
                data.detourTimeLeft = 0.0f;
            }
        }
        if( ( pEnemy->socketFlags & EnemyFlags_NoMovementAnimation ) == 0u )
        {
            pEnemy->socketServerOutput = result < CharacterMoveResult_Moved ? ServerOutput_Idle
                                         : allowMoveBack && data.movingBackwards == 1u ? ServerOutput_Move_Back
                                                                                        : ServerOutput_Move;
        }
        // A target change of more than 1% on any axis restarts the blocked measure. w is the
        // cosine between the actual and intended moves, so the measure's target 0.5 - 0.5w is 0
        // for a straight move, 0.5 at a right angle and 1 when pushed back. The position is
        // written only on this branch, so a move below Moved leaves the body where it was.
        if( result >= CharacterMoveResult_Moved )
        {
            const Vector3& last = data.lastMovementTarget;
            if( !nearlyEqual( t.x, last.x, 0.01f, 0.0f ) || !nearlyEqual( t.y, last.y, 0.01f, 0.0f ) ||
                !nearlyEqual( t.z, last.z, 0.01f, 0.0f ) )
            {
                data.lastMovementTarget = t;
                data.blockedValue = 0.0f;
                data.blockedRate = 0.0f;
            }
            const Vector3 actual = sub( moved, p );
            const float lengths = length3( actual ) * length3( direction );
            const float w = lengths > 0.0f ? dot3( actual, direction ) / lengths : 0.0f;
            smoothEnemyBlockedMeasure( &data.blockedValue, &data.blockedRate, 0.5f - 0.5f * w, context.dt );
            setEnemyPosition( pEnemy, moved );
        }
    }

    // Walks a flyer at its height offset above the ground, within the ceiling and drop limits,
    // toward a target whose height is rewritten for this step only. When diving, the target is
    // left as it is and the whole gap is taken in one step.
    void updateFlyMovement( const EnemyMoveContext& context, const Vector3& avoidance )
    {
        EnemyServerControlComponent* pEnemy = context.pEnemy;
        const EnemyControlState& data = *context.pData;
        const float h = bodyHeight( context );
        const float offset = data.heightOffset;
        const float maximumDrop = context.pConfig->flyOverPits ? -1.0f : data.maxFallHeight;
        const bool diving = data.movementTargetType == MovementTargetType_Diving;
        const Vector3 saved = pEnemy->socketTargetPosition;
        if( !diving )
        {
            Vector3 t = saved;
            float ground = 0.0f;
            float ceiling = 0.0f;
            if( pEnemy->socketTargetEntityId == InvalidEntityId && probeGround( context, t, &ground, &ceiling ) &&
                ground > 0.0f )
            {
                // Without an entity target, the height is placed over the ground under the target.
                // For example, ground 10, ceiling 20, h 2 and offset 3 give k = min(max(10, 18),
                // 13) = 13, and t.y = 13: at most offset above the ground and under the ceiling by
                // the body's height.
                const float k = std::min( std::max( ground, ceiling - h ), ground + offset );
                t.y = ground > k ? ground : std::min( ceiling - h, k );
            }
            // Then, under the body itself, the height is held within maximumDrop of ground +
            // offset (unless there is no drop limit) and kept between the ground and the ceiling
            // minus the body's height.
            if( probeGround( context, getEnemyPosition( pEnemy ), &ground, &ceiling ) )
            {
                if( maximumDrop >= 0.0f )
                {
                    t.y = std::clamp( t.y, ground + offset - maximumDrop, ground + offset + maximumDrop );
                }
                t.y = ground > t.y ? ground : std::min( t.y, ceiling - h );
            }
            pEnemy->socketTargetPosition = t;
        }
        CharacterMoveOptions options = getEnemyFlyMoveOptions( *context.pConfig, data );
        if( context.pConfig->neverGoBelowOriginalSpawnPosition )
        {
            options.minimumGroundHeight = data.spawnPosition.y;
        }
        EnemyServerControlComponent::updateMovement( context, options, avoidance, false, diving );
        // The caller's target is restored, so the rewritten height affects only this step's move.
        pEnemy->socketTargetPosition = saved;
    }

    // Walks a swimmer at a depth under the fluid surface above it, and leaves the rewritten height
    // in the target. The target height is the lower of ground + heightOffset and surface - h -
    // EnemyDiveDepth, but not below the ground. With no ground found, the swimmer keeps its own
    // height.
    void updateDiveMovement( const EnemyMoveContext& context, const Vector3& avoidance )
    {
        EnemyServerControlComponent* pEnemy = context.pEnemy;
        const EnemyControlState& data = *context.pData;
        const float h = bodyHeight( context );
        const bool diving = data.movementTargetType == MovementTargetType_Diving;
        if( !diving )
        {
            const Vector3 p = getEnemyPosition( pEnemy );
            Vector3 t = pEnemy->socketTargetPosition;
            float ground = 0.0f;
            float ceiling = 0.0f;
            if( probeGround( context, p, &ground, &ceiling ) )
            {
                // The surface: up the fluid column from the enemy's row while below the ceiling.
                const float floorY = std::floor( p.y );
                float surface = floorY;
                const VoxelFluid* pFluid = context.pServices->pFluid;
                // The fluid is read only when the column lies inside the fluid grid; rows are
                // checked against its height in the loop.
                if( pFluid != nullptr && p.x >= 0.0f && p.z >= 0.0f && uint32_t( p.x ) < pFluid->size.width &&
                    uint32_t( p.z ) < pFluid->size.depth )
                {
                    const uint32_t x = uint32_t( p.x );
                    const uint32_t z = uint32_t( p.z );
                    const bool ownVoxelBlocks = !isNonBlockingAt( context.pServices->pVoxels, p );
                    // Climbs from the floor row while below the ceiling, adding each cell's fill.
                    // Full cells continue the climb; an empty first row continues only when the
                    // enemy's own voxel blocks. For example, rows 5 and 6 full and row 7 half full
                    // give 5 + 1 + 1 + 0.5 = 7.5.
                    for( float row = floorY; row < std::floor( ceiling ) && row >= 0.0f &&
                                             uint32_t( row ) < pFluid->size.height;
                         row += 1.0f )
                    {
                        const uint8_t cell = pFluid->pCells[ pFluid->getCellOffset( x, uint32_t( row ), z ) ];
                        const float fraction = float( getFluidLevel( cell ) ) / float( FluidFullLevel );
                        surface += fraction;
                        if( fraction >= 1.0f )
                        {
                            continue;
                        }
                        if( fraction == 0.0f && row == floorY && ownVoxelBlocks )
                        {
                            continue;
                        }
                        break;
                    }
                }
                t.y = std::min( std::max( ground, surface - h - EnemyDiveDepth ), ground + data.heightOffset );
            }
            else
            {
                t.y = p.y;
            }
            pEnemy->socketTargetPosition = t;
        }
        CharacterMoveOptions options = getEnemyFlyMoveOptions( *context.pConfig, data );
        // The fly options ignore fluid, so the breathing rules are put back for swimming.
        options.avoidDeepFluid = !context.pConfig->breatheThroughGills;
        options.stayInFluid = !context.pConfig->breatheThroughLungs;
        EnemyServerControlComponent::updateMovement( context, options, avoidance, false, diving );
    }

    // A running detour comes first. Otherwise the direction follows lookAtTarget: the movement
    // target, the selected target's current position (falling back to the movement target), or the
    // cardinal axis nearest to the current forward. The backwards sign applies only to the detour
    // and the movement target. An unknown mode gives zero.
    Vector3 computeLookDirection( const EnemyMoveContext& context )
    {
        const EnemyServerControlComponent* pEnemy = context.pEnemy;
        const EnemyControlState& data = *context.pData;
        const float sign = data.movingBackwards == 1u ? -1.0f : 1.0f;
        if( data.detourTimeLeft > 0.0f )
        {
            return scaled( data.detourDirection, sign );
        }
        const Vector3 position = getEnemyPosition( pEnemy );
        switch( data.lookAtTarget )
        {
        case LookAtTarget_MovementTarget:
            return scaled( sub( pEnemy->socketTargetPosition, position ), sign );
        case LookAtTarget_SelectedTarget:
        {
            Vector3 target{};
            if( pEnemy->socketTargetEntityId != InvalidEntityId && context.pServices->pPositions != nullptr &&
                context.pServices->pPositions->getEntityTransform( &target, nullptr, pEnemy->socketTargetEntityId,
                                                                    CurrentTransformKey ) )
            {
                return sub( target, position );
            }
            return sub( pEnemy->socketTargetPosition, position );
        }
        case LookAtTarget_NearestCardinalDirection:
        {
            const Vector3 forward = forwardOf( getEnemyOrientation( pEnemy ) );
            const Vector3 axes[ 4 ] = { { 1.0f, 0.0f, 0.0f, 0.0f },
                                        { -1.0f, 0.0f, 0.0f, 0.0f },
                                        { 0.0f, 0.0f, 1.0f, 0.0f },
                                        { 0.0f, 0.0f, -1.0f, 0.0f } };
            uint32_t best = 0u;
            for( uint32_t index = 1u; index < 4u; ++index )
            {
                // The comparison is strict, so on a tie the earlier axis in the list wins.
                if( angleBetween( axes[ index ], forward ) < angleBetween( axes[ best ], forward ) )
                {
                    best = index;
                }
            }
            return axes[ best ];
        }
        default:
            return Vector3{};
        }
    }

    // Turns the body about the vertical axis toward the horizontal look direction. A zero
    // direction leaves the orientation alone. The turn is a normalized blend between the current
    // and target quaternions.
    void turnTowardsLookTarget( const EnemyMoveContext& context )
    {
        const Vector3 look = horizontal( computeLookDirection( context ) );
        if( isZero( look ) )
        {
            return;
        }
        Matrix33 matrix{};
        createOrientationFromForwardAndUp( matrix, normalized( look ), Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } );
        Quaternion target{};
        createQuaternionFromMatrix( target, matrix );
        const Quaternion current = getEnemyOrientation( context.pEnemy );
        float blend = 0.0f;
        if( ( context.pEnemy->socketFlags & EnemyFlags_SmoothTurning ) != 0u )
        {
            // With smooth turning, the blend is an S-curve of smoothTurnProgress: progress 0.5
            // gives (tanh(0) + 1) * 0.5 = 0.5. Otherwise the blend is dt * angleLerpSpeed, capped
            // at 1.
            blend = ( std::tanh( ( context.pData->smoothTurnProgress - 0.5f ) * EnemySmoothTurnSteepness ) + 1.0f ) *
                    0.5f;
        }
        else
        {
            blend = std::min( 1.0f, context.dt * context.pConfig->angleLerpSpeed );
        }
        const float dot = current.x * target.x + current.y * target.y + current.z * target.z + current.w * target.w;
        // q and -q are the same rotation, so the target is flipped when needed to blend the short
        // way around.
        const float sign = dot < 0.0f ? -1.0f : 1.0f;
        Quaternion mixed{ current.x + ( sign * target.x - current.x ) * blend,
                          current.y + ( sign * target.y - current.y ) * blend,
                          current.z + ( sign * target.z - current.z ) * blend,
                          current.w + ( sign * target.w - current.w ) * blend };
        const float length = std::sqrt( mixed.x * mixed.x + mixed.y * mixed.y + mixed.z * mixed.z + mixed.w * mixed.w );
        // A blend of two opposing quaternions can cancel to zero length; the orientation is then
        // left unchanged.
        if( !( length > 0.0f ) )
        {
            return;
        }
        mixed = Quaternion{ mixed.x / length, mixed.y / length, mixed.z / length, mixed.w / length };
        setEnemyOrientation( context.pEnemy, mixed );
    }

    // Places the movement goal on the band between the square roots of minDistanceSquared and
    // maxDistanceSquared around the selected target, at heightOffset above it, and resets both
    // speed factors to 1. Fails when there is no target or config, and clears the target when its
    // position cannot be read.
    BTNodeState updateEnemyCurrentTargetPosition( EnemyBTHostContext* pContext )
    {
        EnemyServerControlComponent* pEnemy = pContext->pEnemy;
        EnemyControlState& data = *pContext->pData;
        const EnemyServerControlComponent::InitData* pConfig = data.pInitData;
        const EntityId targetId = pEnemy->socketTargetEntityId;
        if( targetId == InvalidEntityId || pConfig == nullptr )
        {
            return BTNodeState_Failed;
        }
        Vector3 t{};
        PositionProvider* pPositions = pContext->pServices != nullptr ? pContext->pServices->pPositions : nullptr;
        if( pPositions == nullptr || !pPositions->getEntityTransform( &t, nullptr, targetId, CurrentTransformKey ) )
        {
            pEnemy->socketTargetEntityId = InvalidEntityId;
            return BTNodeState_Failed;
        }
        data.arrivalReference = t;
        const Vector3 p = getEnemyPosition( pEnemy );
        Vector3 v = sub( p, t );
        if( pConfig->movementMode == EnemyServerControlComponent::MovementMode_Run )
        {
            v.y = 0.0f;
        }
        const Vector3 u = normalized( v );
        const float d2 = dot3( v, v );
        const float minimum = std::sqrt( data.minDistanceSquared );
        const float maximum = std::sqrt( data.maxDistanceSquared );
        float middle = ( minimum + maximum ) * 0.5f;
        // inBand becomes true only inside the band, when the body is within EnemyBodyRadius of the
        // middle or nearer than it. Elsewhere inside the band it keeps its last value, and outside
        // the band it is false. For example, min 2 and max 6 give a middle of 4, so at distance 3
        // (d2 = 9 < 16) the body joins the band.
        if( data.minDistanceSquared < d2 && d2 < data.maxDistanceSquared )
        {
            if( std::fabs( middle - std::sqrt( d2 ) ) <= EnemyBodyRadius || d2 < middle * middle )
            {
                data.inBand = true;
            }
        }
        else
        {
            data.inBand = false;
        }
        // A blocked line from just above the target to the body's middle ends the band and sets
        // the goal distance to 0.5.
        if( data.inBand && pContext->pUpdate != nullptr && pContext->pUpdate->pCollisionSystem != nullptr )
        {
            ContactEventData record{};
            ContactList contacts{ &record, 0u, 1u };
            const Vector3 from{ t.x, t.y + 1.0f, t.z, 0.0f };
            const Vector3 to{ p.x, p.y + pConfig->sizeInBlocks.y * 0.5f, p.z, 0.0f };
            if( pContext->pUpdate->pCollisionSystem->querySegment( &contacts, from, to, 0u, SightColliderMask ) != 0u )
            {
                data.inBand = false;
                middle = 0.5f;
            }
        }
        // In the band the body keeps its current distance, so it stays where it is. Otherwise it
        // heads for the middle; at distance 8 with the band above, the goal is 4 from the target.
        const float distance = data.inBand ? std::sqrt( d2 ) : middle;
        Vector3 goal = add( t, scaled( u, distance ) );
        goal.y = t.y + data.heightOffset;
        pEnemy->socketTargetPosition = goal;
        data.speedFactor = 1.0f;
        data.targetSpeedFactor = 1.0f;
        return BTNodeState_Success;
    }
}  // namespace quor
