/*
 * Implements the enemy node functions that the behaviour tree calls by index from its function
 * table. Each one checks its context with asEnemyHost and its record with enemyRecordOf, or with
 * recordAtLeast for the movement-target family, and returns Failed when either check fails. It
 * then wraps the host in Enemy and reads or writes the enemy's sockets and its EnemyControlState.
 * The movement-target nodes and wanderAround write socketTargetPosition for the per-tick movement
 * code to follow. Wander and Pause share actionTimer and the movingBackwards state values.
 * SetMovementAllowed pushes an action-stack entry that ResetMovementAllowed or UnwindActionStack
 * later removes, and installEnemyNodeFunctions must fill the table before the tree runs.
 */
#include "enemy_behavior/sources/global/enemy_node_functions.h"
#include "enemy_behavior/sources/global/enemy_node_access.h"
#include "enemy_behavior/sources/global/enemy_geometry.h"

#include "base/sources/global/random.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "character_movement/sources/global/movement_math.h"
#include "collision/sources/global/coll_system.h"
#include "entity/sources/global/entity_system.h"
#include "enemy_behavior/sources/global/enemy_bt_parameters.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/position_provider.h"
#include "server_components/sources/global/target_search.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    using namespace movementmath;

    namespace
    {
        // Degrees per radian. The circling turn rate is divided by it to get radians, and the
        // facing angle in isTargetInAngle is multiplied by it to get degrees.
        constexpr float RadiansToDegrees = 57.295776f;
        // The fall height that ResetMaxFallHeight writes back.
        constexpr float DefaultMaxFallHeight = 1.0f;
        // A wander candidate is probed from this far above its own height, so ground up to 0.4
        // above the candidate is still found below the probe point.
        constexpr float WanderGroundTolerance = 0.4f;
        // How many random points wanderAround tries in one call before it fails.
        constexpr uint32_t WanderAttempts = 8u;
        // How many ring points RandomAroundTarget tries before it fails.
        constexpr uint32_t RandomAroundTargetAttempts = 8u;
        // A squared horizontal distance. A wander move within about 0.77 units of its point counts
        // as arrived.
        constexpr float WanderArrivedSquaredDistance = 0.6f;
        // Added to the record's decelerationDistance. The sum is compared against a squared
        // horizontal distance.
        constexpr float WanderDecelerationBase = 0.4f;
        // Without a nearby player, an enemy that is already pausing pauses again when a draw falls
        // below this, so 85 percent of the time.
        constexpr float WanderPauseChance = 0.85f;
        // Seconds added to each wander pause when no player is near.
        constexpr float PauseWithoutPlayerExtra = 3.2f;
        // The longest wander time while no player is near. Longer drawn times are cut down to it.
        constexpr float LonelyWanderLimit = 1.2f;
        // pauseFunction refuses to start a pause when its draw is at or below this.
        constexpr float PauseRefuseChance = 0.25f;
        // The shortest pause pauseFunction starts, 3.7 s. With the spread added, pauses run up to
        // 5.2 s.
        constexpr float PauseBase = 3.2f + 0.5f;
        constexpr float PauseSpread = 1.5f;
        // IsMoving fails once the smoothed stuck measure blockedValue reaches this.
        constexpr float FacingErrorLimit = 0.45f;
        // How far, in radians, the tangential point leads the enemy's own angle around the target.
        constexpr float TangentialStep = 0.1f;
        // The retreat distance is movementSpeed times the remaining cooldown times this share.
        constexpr float RetreatSpeedShare = 0.4f;
        // The action timer of a retreat is this share of the remaining cooldown.
        constexpr float RetreatTimeShare = 0.8f;
        // Circling turn rate in degrees per second for each unit of the record's speed.
        constexpr float CircleDegreesPerSecond = 40.0f;
        // The sight segment of RandomAroundTarget aims this far above the target's position.
        constexpr float TargetSightRaise = 1.5f;
        // A position counts as inside the island only when each coordinate lies in 0..1023.
        constexpr float IslandLimit = 1023.0f;
        using enemy_geometry::SeparationColliderMask;
        // Capacity of the contact buffer used when checking wander points for other bodies.
        constexpr uint32_t WanderContactCapacity = 16u;
        // Capacity of the hit buffer used by sight segments, and the most hits SegmentQuery ever
        // asks for.
        constexpr uint32_t SightHitCapacity = 16u;
        // The three values that data.movingBackwards holds in this file: moving toward a point,
        // retreating, and pausing.
        constexpr uint32_t MovingState = 0u;
        constexpr uint32_t RetreatingState = 1u;
        constexpr uint32_t PausingState = 2u;

        using enemy_geometry::sub;
        using enemy_geometry::horizontal;
        float squaredLength( const Vector3& v ) { return dot3( v, v ); }
        // Drops the height difference before squaring, so a target straight above or below counts
        // as reached.
        float horizontalSquaredDistance( const Vector3& a, const Vector3& b )
        {
            const Vector3 d = horizontal( sub( a, b ) );
            return dot3( d, d );
        }

        using enemy_geometry::forwardOf;

        // The orientation whose forward is the given direction, with world up as up. Each caller
        // here passes a non-zero direction: a unit heading, or one checked with isZero first.
        Quaternion lookRotation( const Vector3& direction )
        {
            Matrix33 matrix{};
            createOrientationFromForwardAndUp( matrix, normalized( direction ), Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } );
            Quaternion rotation{};
            createQuaternionFromMatrix( rotation, matrix );
            return rotation;
        }



        // Maps a record's signature to one of the twelve movement-target record types, or to null.
        // A record carries only its own signature, so recordAtLeast needs this to find a type
        // whose base-type chain it can walk.
        const ReflectionType* findMovementTargetRecordType( uint32_t signatureCrc )
        {
            // Built once, on the first call. Each entry resolves its reflection type a single
            // time.
            static const ReflectionType* const s_types[] = {
                getReflectionType< EnemySetMovementTargetBaseParam >(),
                getReflectionType< EnemySetMovementTargetCheckedTargetParam >(),
                getReflectionType< EnemySetMovementTargetRandomAroundTargetParam >(),
                getReflectionType< EnemySetMovementTargetTangentialToTargetParam >(),
                getReflectionType< EnemySetMovementTargetHomeZoneCenterParam >(),
                getReflectionType< EnemySetMovementTargetRandomPositionInsideHomeZoneParam >(),
                getReflectionType< EnemySetMovementTargetIslandAnalysisClusterParam >(),
                getReflectionType< EnemySetMovementTargetRetreatPointParam >(),
                getReflectionType< EnemySetMovementTargetCardinalDirectionParam >(),
                getReflectionType< EnemySetMovementTargetUsedBossMinionMarkerParam >(),
                getReflectionType< EnemySetMovementTargetCircleAroundBossMinionEntitiesParam >(),
                getReflectionType< EnemySetMovementTargetToHomingToTargetParam >(),
            };
            for( const ReflectionType* pType : s_types )
            {
                if( pType->signatureCrc == signatureCrc )
                {
                    return pType;
                }
            }
            return nullptr;
        }

        // A movement target record of the type or of a type derived from it.
        template< typename T >
        const T* recordAtLeast( const BTNodeParamBase* pParameter )
        {
            // The signature the caller asks for. Each type along the record's base chain is
            // compared against it.
            const ReflectionType* pWanted = getReflectionType< T >();
            const ReflectionType* pType =
                pParameter != nullptr ? findMovementTargetRecordType( pParameter->crc ) : nullptr;
            // Walks from the record's own type up through pBaseType. A Base request therefore
            // accepts every listed record type, while a record of an unlisted type is refused even
            // when it derives from the wanted one.
            for( ; pType != nullptr; pType = pType->pBaseType )
            {
                if( pType->signatureCrc == pWanted->signatureCrc )
                {
                    return static_cast< const T* >( pParameter );
                }
            }
            return nullptr;
        }

        // The node scope plus the entity and collision systems of the update context, each null
        // without one, and a uniform draw.
        struct Enemy : EnemyNodeScope
        {
            using EnemyNodeScope::EnemyNodeScope;

            EntitySystem* entities() const
            {
                return context.pUpdate != nullptr ? context.pUpdate->pEntitySystem : nullptr;
            }
            CollSystem* collision() const
            {
                return context.pUpdate != nullptr ? context.pUpdate->pCollisionSystem : nullptr;
            }
            // Without an MWC generator every draw is 0, so each random choice falls to the low end
            // of its range.
            float draw() { return drawEnemyUniform( services() != nullptr ? services()->pMwc : nullptr ); }

            // Leaves the output as it is while NoMovementAnimation is set, so such enemies keep
            // their current output.
            void setOutputIdle()
            {
                if( ( pEnemy->socketFlags & EnemyFlags_NoMovementAnimation ) == 0u )
                {
                    pEnemy->socketServerOutput = ServerOutput_Idle;
                }
            }
        };

        // The island's collision system as the target search asks it.
        class SegmentQuery final : public CollisionSegmentQuery
        {
          public:
            // Adapts the island's collision system to the segment query that the target search
            // calls.
            explicit SegmentQuery( CollSystem* pSystem ) : m_pSystem( pSystem ) {}
            uint32_t querySegment( const Vector3& from, const Vector3& to, uint32_t flags, uint32_t colliderMask,
                                   uint32_t capacity ) override
            {
                // The hits land in a local buffer that is dropped on return. Only their count
                // reaches the caller, capped at 16 whatever capacity is asked for.
                ContactEventData records[ SightHitCapacity ];
                ContactList list{ records, 0u, std::min( capacity, SightHitCapacity ) };
                return m_pSystem->querySegment( &list, from, to, flags, colliderMask );
            }

          private:
            CollSystem* m_pSystem;
        };

        // Runs a nearest-target search, or a farthest one when farthest is set, around centre
        // within the squared band. Without an entity system or a position provider it finds
        // nothing.
        EntityId findTarget( Enemy& enemy, const Vector3& centre, TargetBand band, bool flat, bool castRay,
                             TargetType type, bool farthest = false )
        {
            EntitySystem* pEntities = enemy.entities();
            if( pEntities == nullptr || enemy.positions() == nullptr )
            {
                return InvalidEntityId;
            }
            // The searcher is the enemy itself: its id, its position connector and its body height
            // in blocks.
            const TargetSearcher searcher{ enemy.id(), enemy.pEnemy->connectorPosition, enemy.config.sizeInBlocks.y };
            SegmentQuery sight( enemy.collision() );
            TargetSearch search{};
            search.pSearcher = &searcher;
            search.configs = pEntities->getComponentRange< EntityConfigComponent >();
            search.players = pEntities->getComponentRange< ServerPlayerControlComponent >();
            search.centre = centre;
            search.band = band;
            search.flat = flat;
            // Sight rays need a collision system. Without one the search runs without them instead
            // of failing.
            search.castRay = castRay && enemy.collision() != nullptr;
            search.myAffiliation = Affiliation( enemy.config.affiliation );
            search.targetType = type;
            search.pCollision = enemy.collision() != nullptr ? &sight : nullptr;
            search.pPositions = enemy.positions();
            // Targets are measured at their current transforms.
            search.historyIndex = int32_t( CurrentTransformKey );
            return farthest ? findFarthestTargetEntity( search ) : findNearestTargetEntity( search );
        }

        // A foe player within 48 horizontally, else (when asked) a friendly one.
        EntityId findNearPlayer( Enemy& enemy, bool friendsToo )
        {
            // A flat band from zero, searched without sight rays.
            const TargetBand band{ 0.0f, EnemyNearPlayerSquaredDistance };
            EntityId player = findTarget( enemy, enemy.position(), band, true, false, TargetType_Foes_Player );
            // Friendly players are searched only when no foe was found, so a foe always wins.
            if( player == InvalidEntityId && friendsToo )
            {
                player = findTarget( enemy, enemy.position(), band, true, false, TargetType_Friends_Player );
            }
            return player;
        }

        // Snaps a wander candidate to the ground and refuses it where another body stands.
        bool settleWanderPoint( Enemy& enemy, Vector3* pPoint )
        {
            Vector3 probe = *pPoint;
            // The probe is raised so the ground found below it may lie slightly above the
            // candidate.
            probe.y += WanderGroundTolerance;
            float height = 0.0f;
            if( !enemy.ground( probe, &height ) )
            {
                return false;
            }
            // The candidate's height becomes the top of that ground.
            pPoint->y = height;
            CollSystem* pCollision = enemy.collision();
            if( pCollision != nullptr )
            {
                ContactEventData records[ WanderContactCapacity ];
                ContactList contacts{ records, 0u, WanderContactCapacity };
                // Looks for other bodies within the enemy's separation radius around the settled
                // point. Flags and mask are both 0.
                pCollision->querySphere( &contacts, *pPoint, enemy.config.separationRadius, 0u, 0u );
                for( uint32_t index = 0u; index < contacts.count; ++index )
                {
                    // A contact is ignored when its two ids match or its second id is the enemy's
                    // own. Any other contact refuses the point. Without a collision system every
                    // grounded point is accepted.
                    const uint32_t first = records[ index ].colliderInfoA.id;
                    const uint32_t second = records[ index ].colliderInfoB.id;
                    if( second != first && second != enemy.id() )
                    {
                        return false;
                    }
                }
            }
            return true;
        }

        bool pickRandomWanderPosition( Enemy& enemy, Vector3* pPoint )
        {
            // homeZoneRadius is a squared value. Its root is the half side of a square around
            // home, and the point is uniform in that square, not in a disc.
            const float r = std::sqrt( std::max( 0.0f, enemy.config.homeZoneRadius ) );
            const Vector3 c = enemy.data.homePosition;
            Vector3 point{};
            // For example, a radius value of 16 gives r = 4, so x is drawn in c.x - 4 up to c.x +
            // 4. With no generator both draws are 0 and the point is the corner (c.x - 4, c.z -
            // 4).
            point.x = ( c.x - r ) + 2.0f * r * enemy.draw();
            point.z = ( c.z - r ) + 2.0f * r * enemy.draw();
            // The candidate starts at the enemy's own height, and settleWanderPoint probes the
            // ground from there.
            point.y = enemy.position().y;
            if( !settleWanderPoint( enemy, &point ) )
            {
                return false;
            }
            *pPoint = point;
            return true;
        }

        bool pickRandomWanderPositionInArea( Enemy& enemy, const Range& range, Vector3* pPoint )
        {
            // The range holds squared distances. For example, 4..25 gives a radius drawn uniformly
            // from 2 to 5 at a uniform angle around the enemy.
            const float low = std::sqrt( std::max( 0.0f, range.min ) );
            const float high = std::sqrt( std::max( 0.0f, range.max ) );
            const float radius = low + ( high - low ) * enemy.draw();
            const float angle = TwoPi * enemy.draw();
            const Vector3 p = enemy.position();
            Vector3 point{ p.x + radius * std::cos( angle ), p.y, p.z + radius * std::sin( angle ), 0.0f };
            if( !settleWanderPoint( enemy, &point ) )
            {
                return false;
            }
            *pPoint = point;
            return true;
        }

        bool isLiveTarget( Enemy& enemy, Vector3* pPosition )
        {
            // The enemy's current target entity.
            const EntityId target = enemy.pEnemy->socketTargetEntityId;
            if( enemy.entityPosition( target, pPosition ) )
            {
                return true;
            }
            // A target whose position can no longer be read is cleared, so later checks see no
            // target at all.
            enemy.pEnemy->socketTargetEntityId = InvalidEntityId;
            return false;
        }

        uint32_t drawTwister( Enemy& enemy )
        {
            // Without a Mersenne twister each draw is 0. Random cardinal choices then give k = 0,
            // and minion picks always take the first entry.
            MersenneTwister* pTwister = enemy.services() != nullptr ? enemy.services()->pRandom : nullptr;
            return pTwister != nullptr ? pTwister->nextUint32() : 0u;
        }

        // The target of each movement target type; false fails the function (type and look-at stay).
        bool computeMovementTarget( Enemy& enemy, const EnemySetMovementTargetBaseParam& base, Vector3* pTarget )
        {
            // Every case reads the position once, before anything moves.
            EnemyServerControlComponent* pEnemy = enemy.pEnemy;
            EnemyControlState& data = enemy.data;
            const Vector3 p = enemy.position();
            const float dt = enemy.context.timeStep;
            switch( base.targetType )
            {
            case MovementTargetType_CheckedTarget:
            {
                const auto* pParam = recordAtLeast< EnemySetMovementTargetCheckedTargetParam >( &base );
                if( pParam == nullptr )
                {
                    return false;
                }
                // The target becomes the entity found by the last IsInRange call, and the distance
                // band is stored before the target is checked.
                pEnemy->socketTargetEntityId = data.lastPositiveRangeCheckId;
                data.minDistanceSquared = pParam->range.min;
                data.maxDistanceSquared = pParam->range.max;
                if( pEnemy->socketTargetEntityId == InvalidEntityId )
                {
                    return false;
                }
                // Fails, and clears the target, when its position cannot be read.
                return isLiveTarget( enemy, pTarget );
            }
            case MovementTargetType_RandomAroundTarget:
            {
                const auto* pParam = recordAtLeast< EnemySetMovementTargetRandomAroundTargetParam >( &base );
                Vector3 t{};
                if( pParam == nullptr || !isLiveTarget( enemy, &t ) )
                {
                    return false;
                }
                // maxDistanceToTarget is compared with the squared horizontal distance. A value of
                // zero or less turns the limit off.
                if( pParam->maxDistanceToTarget > 0.0f && horizontalSquaredDistance( p, t ) > pParam->maxDistanceToTarget )
                {
                    return false;
                }
                const Range& band = pParam->resultTargetToMovementTargetRange;
                // The band holds squared distances. Their roots bound the ring around the target
                // that candidates are drawn on.
                const float low = std::sqrt( std::max( 0.0f, band.min ) );
                const float high = std::sqrt( std::max( 0.0f, band.max ) );
                for( uint32_t attempt = 0u; attempt < RandomAroundTargetAttempts; ++attempt )
                {
                    const float angle = TwoPi * enemy.draw();
                    const float d = low + ( high - low ) * enemy.draw();
                    // A point on the ring at the target's height. The ground is probed below that
                    // height.
                    const Vector3 candidate{ t.x - d * std::cos( angle ), t.y, t.z + d * std::sin( angle ), 0.0f };
                    float height = 0.0f;
                    // A candidate without ground, or whose ground is more than
                    // maxAltitudeDifference above or below the target, is skipped. The candidate
                    // keeps the target's height, not the ground's.
                    if( !enemy.ground( candidate, &height ) ||
                        std::fabs( height - t.y ) > float( pParam->maxAltitudeDifference ) )
                    {
                        continue;
                    }
                    if( pParam->lineOfSightCheck && enemy.collision() != nullptr )
                    {
                        ContactEventData records[ SightHitCapacity ];
                        ContactList hits{ records, 0u, SightHitCapacity };
                        // The segment runs from the enemy's head, sizeInBlocks.y above its feet,
                        // to 1.5 above the target. Any world hit rejects the candidate.
                        const Vector3 from{ p.x, p.y + enemy.config.sizeInBlocks.y, p.z, 0.0f };
                        const Vector3 to{ t.x, t.y + TargetSightRaise, t.z, 0.0f };
                        if( enemy.collision()->querySegment( &hits, from, to, 0u, WorldCollisionMask ) != 0u )
                        {
                            continue;
                        }
                    }
                    *pTarget = candidate;
                    return true;
                }
                // All eight candidates were refused.
                return false;
            }
            case MovementTargetType_TangentialToTarget:
            {
                const auto* pParam = recordAtLeast< EnemySetMovementTargetTangentialToTargetParam >( &base );
                Vector3 t{};
                if( pParam == nullptr || !isLiveTarget( enemy, &t ) )
                {
                    return false;
                }
                const float a = pParam->range.min;
                const float b = pParam->range.max;
                const Vector3 v = sub( p, t );
                const float s = squaredLength( v );
                // While the squared distance lies inside the band, the current movement target is
                // kept. A negative bound turns this shortcut off.
                if( a >= 0.0f && b >= 0.0f && a <= s && s <= b )
                {
                    *pTarget = pEnemy->socketTargetPosition;
                    return true;
                }
                // The middle of the band in plain distance. For example, a = 4 and b = 16 give m =
                // (2 + 4) / 2 = 3.
                const float m = std::sqrt( std::max( 0.0f, b ) ) * 0.5f + std::sqrt( std::max( 0.0f, a ) ) * 0.5f;
                // A negative helixRadius means unset. setMovementTarget resets it for every other
                // type, so a new tangential run starts at the current distance when a <= 0, and at
                // m otherwise.
                if( data.helixRadius < 0.0f )
                {
                    data.helixRadius = a <= 0.0f ? std::sqrt( s ) : m;
                }
                // A positive helixSpeed grows the radius by helixSpeed * dt up to m + m * pct. For
                // example, m = 3 and pct = 0.5 cap it at 4.5. A negative speed shrinks it down to
                // 1.5 in that example.
                if( pParam->helixSpeed > 0.0f )
                {
                    data.helixRadius = std::min( data.helixRadius + pParam->helixSpeed * dt,
                                                 m + m * pParam->maxHelixRadiusPercentage );
                }
                else if( pParam->helixSpeed < 0.0f )
                {
                    data.helixRadius = std::max( data.helixRadius + pParam->helixSpeed * dt,
                                                 m - m * pParam->maxHelixRadiusPercentage );
                }
                // The enemy's angle around the target, brought into 0..2π.
                float phi = std::atan2( v.z, v.x );
                if( phi < 0.0f )
                {
                    phi += TwoPi;
                }
                // The helix point leads the enemy by 0.1 rad. Clockwise adds the step and
                // otherwise it is subtracted.
                const float angle = pParam->clockwise ? phi + TangentialStep : phi - TangentialStep;
                Vector3 point{ t.x + data.helixRadius * std::cos( angle ), t.y, t.z + data.helixRadius * std::sin( angle ),
                               0.0f };
                float height = 0.0f;
                // The point drops to the ground top when there is ground; otherwise it keeps the
                // target's height.
                if( enemy.ground( point, &height ) )
                {
                    point.y = height;
                }
                const Vector3 toPoint = sub( point, p );
                *pTarget = isZero( toPoint ) ? point : add( p, scaled( normalized( toPoint ), data.movementSpeed ) );
                return true;
            }
            case MovementTargetType_HomeZoneCenter:
            {
                const auto* pParam = recordAtLeast< EnemySetMovementTargetHomeZoneCenterParam >( &base );
                if( pParam == nullptr )
                {
                    return false;
                }
                const Vector3 c = data.homePosition;
                const Vector3 v = sub( p, c );
                // The full 3D squared distance from home.
                const float s = squaredLength( v );
                *pTarget = pEnemy->socketTargetPosition;
                if( s < pParam->range.min || s > pParam->range.max )
                {
                    // Outside the band, the target sits on the line from home through the enemy,
                    // at the middle of the band. For example, a band of 9..25 puts it 4 from home.
                    // An enemy exactly at home gives a zero direction, so the target is home
                    // itself.
                    const Vector3 u = s == 0.0f ? Vector3{} : normalized( v );
                    const float d = std::sqrt( std::max( 0.0f, pParam->range.min ) ) * 0.5f +
                                    std::sqrt( std::max( 0.0f, pParam->range.max ) ) * 0.5f;
                    *pTarget = add( c, scaled( u, d ) );
                }
                // This target names no entity, so the entity is cleared.
                pEnemy->socketTargetEntityId = InvalidEntityId;
                return true;
            }
            case MovementTargetType_RandomPositionInsideHomeZone:
                // One random try inside the home square. A refused point fails the function.
                return pickRandomWanderPosition( enemy, pTarget );
            case MovementTargetType_RetreatPoint:
            {
                // Away from the target, as far and as long as the selected attack's cooldown still runs.
                Vector3 t{};
                if( !isLiveTarget( enemy, &t ) )
                {
                    return false;
                }
                const ServerAttackDescription* pAttack = enemy.selectedAttack();
                if( pAttack == nullptr )
                {
                    return false;
                }
                // A pool index beyond the list gives no cooldown. The distance is then 0, and the
                // target is the target entity's own position.
                const uint32_t pool = uint32_t( pAttack->cooldownPoolData.cooldownPool );
                const float c = pool < CooldownPool_Count ? data.cooldowns()[ pool ] : 0.0f;
                const Vector3 away = sub( p, t );
                const Vector3 d = isZero( away ) ? Vector3{} : normalized( away );
                *pTarget = add( t, scaled( d, data.movementSpeed * c * RetreatSpeedShare ) );
                // Overrides the Moving state that setMovementTarget set before calling here.
                data.movingBackwards = RetreatingState;
                enemy.actionTimer() = c * RetreatTimeShare;
                return true;
            }
            case MovementTargetType_CardinalDirection:
            {
                const auto* pParam = recordAtLeast< EnemySetMovementTargetCardinalDirectionParam >( &base );
                if( pParam == nullptr )
                {
                    return false;
                }
                // The last direction, kept within 0..3.
                const uint32_t last = data.cardinalDirection & 3u;
                uint32_t k = 0u;
                switch( pParam->cardinalDirection )
                {
                case CardinalDirections_North:
                case CardinalDirections_East:
                case CardinalDirections_South:
                case CardinalDirections_West:
                    // A fixed direction uses its enum value as k.
                    k = uint32_t( pParam->cardinalDirection );
                    break;
                case CardinalDirections_Random:
                    k = drawTwister( enemy ) & 3u;
                    break;
                case CardinalDirections_RandomButNotLast:
                    // A repeated draw steps to the next direction, so the result always differs
                    // from the last one.
                    k = drawTwister( enemy ) & 3u;
                    if( k == last )
                    {
                        k = ( k + 1u ) & 3u;
                    }
                    break;
                case CardinalDirections_LastPlus90:
                    k = ( last + 1u ) & 3u;
                    break;
                case CardinalDirections_LastMinus90:
                    k = ( last + 3u ) & 3u;
                    break;
                case CardinalDirections_LastPlus180:
                // Both half turns give the opposite direction.
                case CardinalDirections_LastMinus180:
                    k = ( last + 2u ) & 3u;
                    break;
                default:
                    return false;
                }
                // k = 0 gives angle π/2, an offset of +range on z. k = 1 gives +x, k = 2 gives -z
                // and k = 3 gives -x.
                const float angle = HalfPi - float( k ) * HalfPi;
                *pTarget = add( p, Vector3{ pParam->range * std::cos( angle ), 0.0f, pParam->range * std::sin( angle ),
                                            0.0f } );
                // Stored as the base of the next relative choice.
                data.cardinalDirection = k;
                return true;
            }
            case MovementTargetType_UsedBossMinionMarker:
            {
                uint32_t& count = data.bossMinionCount;
                // The stored count is clamped so the list is never read beyond its capacity.
                count = std::min( count, EnemyControlState::MinionListCapacity );
                while( count != 0u )
                {
                    // Each picked marker is taken out of the list whether or not its position is
                    // found. Later entries shift down, so the remaining order is kept and every
                    // call uses up the list.
                    const uint32_t pick = drawTwister( enemy ) % count;
                    const EntityId marker = data.bossMinions[ pick ];
                    for( uint32_t index = pick; index + 1u < count; ++index )
                    {
                        data.bossMinions[ index ] = data.bossMinions[ index + 1u ];
                    }
                    --count;
                    Vector3 position{};
                    if( enemy.entityPosition( marker, &position ) )
                    {
                        pEnemy->socketTargetEntityId = marker;
                        // The action timer becomes the travel time at movementSpeed, for example
                        // 10 units at 5 per second gives 2 s. It is 0 when the speed is 0.
                        enemy.actionTimer() =
                            data.movementSpeed != 0.0f ? length3( sub( position, p ) ) / data.movementSpeed : 0.0f;
                        *pTarget = position;
                        return true;
                    }
                }
                // An empty list, or one whose markers all lacked positions, fails.
                return false;
            }
            case MovementTargetType_CircleAroundBossMinionEntities:
            {
                const auto* pParam = recordAtLeast< EnemySetMovementTargetCircleAroundBossMinionEntitiesParam >( &base );
                if( pParam == nullptr )
                {
                    return false;
                }
                Vector3 sum{};
                float groundSum = 0.0f;
                uint32_t counted = 0u;
                const uint32_t count = std::min( data.bossMinionCount, EnemyControlState::MinionListCapacity );
                for( uint32_t index = 0u; index < count; ++index )
                {
                    Vector3 position{};
                    float height = 0.0f;
                    // A minion is skipped when its position is unknown, when it lies outside the
                    // island cube, or when it has no ground below it.
                    if( !enemy.entityPosition( data.bossMinions[ index ], &position ) || position.x < 0.0f ||
                        position.y < 0.0f || position.z < 0.0f || position.x > IslandLimit ||
                        position.y > IslandLimit || position.z > IslandLimit || !enemy.ground( position, &height ) )
                    {
                        continue;
                    }
                    sum = add( sum, position );
                    groundSum += height;
                    ++counted;
                }
                if( counted == 0u )
                {
                    return false;
                }
                // The centre is the mean of the counted minions' positions. Their mean ground
                // height is kept separately, for the target's height.
                const Vector3 centre = scaled( sum, 1.0f / float( counted ) );
                const Vector3 current = pEnemy->socketTargetPosition;
                // The current movement target's horizontal direction from the centre is the angle
                // that is advanced.
                const Vector3 u = normalized( horizontal( sub( current, centre ) ) );
                // For example, a speed of 1 and dt = 0.1 turn by 4 degrees, about 0.07 rad.
                const float turn = pParam->speed * CircleDegreesPerSecond * dt / RadiansToDegrees;
                // Rotates the direction about the vertical axis by turn.
                const Vector3 rotated{ u.x * std::cos( turn ) + u.z * std::sin( turn ), 0.0f,
                                       -u.x * std::sin( turn ) + u.z * std::cos( turn ), 0.0f };
                const Vector3 goal = add( centre, scaled( rotated, pParam->radius ) );
                *pTarget = Vector3{ current.x + ( goal.x - current.x ) * dt,
                                    groundSum / float( counted ) + pParam->heightOffset,
                                    current.z + ( goal.z - current.z ) * dt, 0.0f };
                return true;
            }
            case MovementTargetType_HomingToTarget:
            {
                const auto* pParam = recordAtLeast< EnemySetMovementTargetToHomingToTargetParam >( &base );
                Vector3 t{};
                // Uses the current target entity. It fails without clearing the target when that
                // entity's position cannot be read.
                if( pParam == nullptr || !enemy.entityPosition( pEnemy->socketTargetEntityId, &t ) )
                {
                    return false;
                }
                const Vector3 desired = horizontal( sub( t, p ) );
                // An enemy straight above or below its target keeps the current movement target.
                if( isZero( desired ) )
                {
                    *pTarget = pEnemy->socketTargetPosition;
                    return true;
                }
                const Vector3 facing = normalized( horizontal( forwardOf( getEnemyOrientation( pEnemy ) ) ) );
                const Vector3 want = normalized( desired );
                // Headings use atan2(x, z), so 0 faces +z and π/2 faces +x.
                const float current = std::atan2( facing.x, facing.z );
                float delta = std::atan2( want.x, want.z ) - current;
                // Brings the turn into -π..π so the enemy always turns the short way.
                while( delta > Pi )
                {
                    delta -= TwoPi;
                }
                while( delta < -Pi )
                {
                    delta += TwoPi;
                }
                // At most maxTurnSpeed * dt per call, for example 2 rad/s at dt = 0.05 allows 0.1
                // rad. A negative speed allows no turn.
                const float limit = std::max( 0.0f, pParam->maxTurnSpeed * dt );
                const float heading = current + std::clamp( delta, -limit, limit );
                const Vector3 direction{ std::sin( heading ), 0.0f, std::cos( heading ), 0.0f };
                // Turns the enemy here, then aims the target one unit ahead along the new heading.
                setEnemyOrientation( pEnemy, lookRotation( direction ) );
                *pTarget = add( p, direction );
                return true;
            }
            case MovementTargetType_NearestIslandAnalysisCluster:
            {
                const auto* pParam = recordAtLeast< EnemySetMovementTargetIslandAnalysisClusterParam >( &base );
                const EnemyUpdateServices* pServices = enemy.services();
                // A missing record gives IslandArea_Count, which finds no analysis, so the
                // function fails.
                const uint32_t area = pParam != nullptr ? uint32_t( pParam->islandArea ) : uint32_t( IslandArea_Count );
                const IslandAnalysis* pAnalysis = pServices != nullptr && pServices->ppAnalyses != nullptr &&
                                                          area < uint32_t( IslandArea_Count )
                                                      ? pServices->ppAnalyses[ area ]
                                                      : nullptr;
                // A random generator is needed to pick a voxel within the cell.
                if( pAnalysis == nullptr || pServices->pRandom == nullptr )
                {
                    return false;
                }
                // The nearest cell is measured from home or from the current position, as the
                // record chooses.
                const Vector3 reference = pParam->referencePosition == Origin_HomeZoneCenter ? data.homePosition : p;
                uint64_t i = IslandAnalysisGrid::NoCell;
                uint64_t j = IslandAnalysisGrid::NoCell;
                // LargestCluster takes the fullest cell, and every other selector takes the cell
                // nearest the reference.
                const bool found = pParam->clusterSelector == IslandAreaClusterSelector_LargestCluster
                                       ? IslandAnalysisGrid::findFullestCell( &i, &j, pAnalysis, true )
                                       : IslandAnalysisGrid::findNearestCell( &i, &j, pAnalysis, reference, true );
                if( !found )
                {
                    return false;
                }
                const uint32_t voxel = IslandAnalysisGrid::pickRandomPosition( pAnalysis, pServices->pRandom, i, j );
                if( voxel == IslandAnalysisGrid::NoPosition )
                {
                    return false;
                }
                Vector3 position{};
                // The decoded voxel corner is centred on x and z. y stays at the voxel's bottom.
                decodeVoxelMortonIndex( &position, voxel );
                *pTarget = Vector3{ position.x + 0.5f, position.y, position.z + 0.5f, 0.0f };
                return true;
            }
            default:
                return false;
            }
        }

        BTNodeState setMovementTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            // Any listed movement-target record is accepted; computeMovementTarget then asks for
            // the type it needs.
            const auto* pBase = recordAtLeast< EnemySetMovementTargetBaseParam >( pParameter );
            if( pHost == nullptr || pBase == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            EnemyControlState& data = enemy.data;
            // These resets happen before the target is computed. A failed call still leaves the
            // enemy Moving, allowed to move, at full speed factors and, for non-tangential types,
            // with its helix radius cleared.
            data.movingBackwards = MovingState;
            enemy.setFlag( EnemyFlags_AllowedToMove, true );
            data.speedFactor = 1.0f;
            data.targetSpeedFactor = 1.0f;
            if( pBase->targetType != MovementTargetType_TangentialToTarget )
            {
                data.helixRadius = -1.0f;
            }
            Vector3 target{};
            if( !computeMovementTarget( enemy, *pBase, &target ) )
            {
                return BTNodeState_Failed;
            }
            if( pBase->forceTargetPositionRelativeToFloor )
            {
                float height = 0.0f;
                // A target outside the island cube is not probed.
                const bool inside = target.x >= 0.0f && target.y >= 0.0f && target.z >= 0.0f &&
                                    target.x <= IslandLimit && target.y <= IslandLimit && target.z <= IslandLimit;
                if( !inside || !enemy.ground( target, &height ) )
                {
                    // Without ground, the target and the arrival reference both fall back to the
                    // current position, so the enemy stops where it stands.
                    enemy.pEnemy->socketTargetPosition = enemy.position();
                    data.arrivalReference = enemy.position();
                    return BTNodeState_Failed;
                }
                target.y = height;
            }
            // The height offset is added whether or not the target was snapped to the floor.
            target.y += data.heightOffset;
            enemy.pEnemy->socketTargetPosition = target;
            data.arrivalReference = target;
            // Type and look-at change only when a target was found.
            data.movementTargetType = pBase->targetType;
            data.lookAtTarget = pBase->lookAt;
            return BTNodeState_Success;
        }

        // Compares the two orientations component by component. The tolerance is 0.1 percent of
        // the larger magnitude, and never below 0.001. For example, 0.5 and 0.5004 give a
        // tolerance of 0.001, so they match. q and -q do not match.
        bool orientationUnchanged( const Quaternion& a, const Quaternion& b )
        {
            const float pairs[ 4 ][ 2 ] = { { a.x, b.x }, { a.y, b.y }, { a.z, b.z }, { a.w, b.w } };
            for( const auto& pair : pairs )
            {
                const float tolerance = std::max( std::max( std::fabs( pair[ 0 ] ), std::fabs( pair[ 1 ] ) ) * 0.001f,
                                                  0.001f );
                if( std::fabs( pair[ 0 ] - pair[ 1 ] ) > tolerance )
                {
                    return false;
                }
            }
            return true;
        }

        BTNodeState wanderAround( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyWanderAroundParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            EnemyControlState& data = enemy.data;
            EnemyServerControlComponent* pEnemy = enemy.pEnemy;
            const Vector3 p = enemy.position();
            // Squared horizontal distance to the current wander point.
            const float d2 = horizontalSquaredDistance( pEnemy->socketTargetPosition, p );
            // Arrived when the last move result is below 2 and the orientation equals
            // previousOrientation, or when the point is within the arrival distance.
            const bool arrived = ( data.lastMoveResult < 2u &&
                                   orientationUnchanged( getEnemyOrientation( pEnemy ), data.previousOrientation ) ) ||
                                 d2 <= WanderArrivedSquaredDistance;
            if( !arrived )
            {
                // Still on the way and within 0.4 + decelerationDistance, in squared distance, of
                // the point: the speed factor aims at the decelerated value with the record's lerp
                // factor.
                if( data.lastMoveResult > 1u && d2 <= WanderDecelerationBase + pParam->decelerationDistance )
                {
                    data.targetSpeedFactor = pParam->deceleratedSpeedModifier;
                    data.decelerationLerpFactor = pParam->decelerationLerpFactor;
                }
                data.lookAtTarget = LookAtTarget_MovementTarget;
                return BTNodeState_Success;
            }
            // A new phase starts when the timer has run out, or when no moves are left and the
            // enemy is not pausing.
            if( enemy.actionTimer() <= 0.0f || ( data.wanderMovesLeft == 0u && data.movingBackwards != PausingState ) )
            {
                const EntityId player = findNearPlayer( enemy, true );
                const bool pausing = data.movingBackwards == PausingState;
                // With a player near, pauses and wanders alternate. Without one, a non-pausing
                // enemy always pauses, and a pausing one pauses again 85 percent of the time.
                const bool pause = player == InvalidEntityId ? ( enemy.draw() < WanderPauseChance || !pausing ) : !pausing;
                if( pause )
                {
                    const TimeRange& range = pParam->pauseTime;
                    // Drawn uniformly from the record's pause range, plus 3.2 s when no player is
                    // near.
                    enemy.actionTimer() = range.min + ( range.max - range.min ) * enemy.draw() +
                                          ( player == InvalidEntityId ? PauseWithoutPlayerExtra : 0.0f );
                    data.movingBackwards = PausingState;
                    enemy.setOutputIdle();
                    // The target moves onto the enemy, so it stands still during the pause.
                    pEnemy->socketTargetPosition = p;
                }
                else
                {
                    const TimeRange& range = pParam->wanderTime;
                    const float t = range.min + ( range.max - range.min ) * enemy.draw();
                    // Without a nearby player the drawn wander time is capped at 1.2 s.
                    enemy.actionTimer() = player != InvalidEntityId || t < LonelyWanderLimit ? t : LonelyWanderLimit;
                    data.wanderMovesLeft = 1u;
                    data.movementTargetType = MovementTargetType_RandomPositionInsideHomeZone;
                    data.movingBackwards = MovingState;
                }
            }
            // Only a moving enemy picks a new point. This covers a phase just chosen and also a
            // Moving state left by setMovementTarget.
            if( data.movingBackwards == MovingState )
            {
                Vector3 point{};
                bool found = false;
                // Around-self picks use the record's squared range. Other picks use the home
                // square.
                for( uint32_t attempt = 0u; attempt < WanderAttempts && !found; ++attempt )
                {
                    found = pParam->targetSelectionType == WanderTargetSelectionType_AroundSelf
                                ? pickRandomWanderPositionInArea( enemy, pParam->targetAroundSelfRange, &point )
                                : pickRandomWanderPosition( enemy, &point );
                }
                // Fails when all eight tries were refused, or when no move is left, for example
                // while Moving but with the count already at zero.
                if( !found || data.wanderMovesLeft == 0u )
                {
                    return BTNodeState_Failed;
                }
                --data.wanderMovesLeft;
                // The speed factor restarts from zero toward one, with the record's acceleration
                // lerp factor stored alongside.
                data.speedFactor = 0.0f;
                data.targetSpeedFactor = 1.0f;
                point.y += data.heightOffset;
                pEnemy->socketTargetPosition = point;
                data.accelerationLerpFactor = pParam->accelerationLerpFactor;
                data.movementTargetType = MovementTargetType_RandomPositionInsideHomeZone;
            }
            data.lookAtTarget = LookAtTarget_MovementTarget;
            return BTNodeState_Success;
        }

        BTNodeState pauseFunction( BTContextBase* pContext, BTNodeParamBase* )
        {
            // Shares actionTimer and the Pausing state with wanderAround.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            // While a timer runs, success means it is a pause that is running. Any other running
            // action fails the node.
            if( enemy.actionTimer() > 0.0f )
            {
                return enemy.data.movingBackwards == PausingState ? BTNodeState_Success : BTNodeState_Failed;
            }
            // Fails when a foe player is near, since friends are not counted here, or when the
            // draw is at or below 0.25. Without a generator the draw is 0, so a new pause never
            // starts.
            if( findNearPlayer( enemy, false ) != InvalidEntityId || enemy.draw() <= PauseRefuseChance )
            {
                return BTNodeState_Failed;
            }
            // A pause of 3.7 to 5.2 s, with the enemy idle at its own position.
            enemy.actionTimer() = PauseBase + PauseSpread * enemy.draw();
            enemy.data.movingBackwards = PausingState;
            enemy.setOutputIdle();
            enemy.pEnemy->socketTargetPosition = enemy.position();
            return BTNodeState_Success;
        }

        BTNodeState isTargetPositionInAir( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            const Vector3 target = enemy.pEnemy->socketTargetPosition;
            float height = 0.0f;
            // Succeeds when there is no ground below the target, or when the target is more than 1
            // above or below that ground.
            return !enemy.ground( target, &height ) || std::fabs( height - target.y ) > 1.0f ? BTNodeState_Success
                                                                                            : BTNodeState_Failed;
        }

        BTNodeState isMovementTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyIsMovementTargetParam >( pParameter );
            // Compares with the type stored by the last successful SetMovementTarget, or by the
            // last wander point.
            return pHost != nullptr && pParam != nullptr && pHost->pData->movementTargetType == pParam->targetType
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        BTNodeState arrived( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            // Full 3D offset from the movement target.
            Vector3 v = sub( enemy.position(), enemy.pEnemy->socketTargetPosition );
            // An attack that does not move the enemy leaves the height out.
            const ServerAttackDescription* pAttack = enemy.selectedAttack();
            if( pAttack != nullptr && !pAttack->attackMovement.hasMovement )
            {
                v.y = 0.0f;
            }
            // With no attack selected, the height still counts.
            return squaredLength( v ) <= EnemyArrivedSquaredDistance ? BTNodeState_Success : BTNodeState_Failed;
        }

        BTNodeState setMovementAllowed( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyBoolParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            // The flag before the change is saved in the entry as 1 or 0.
            const bool allowed = ( enemy.pEnemy->socketFlags & EnemyFlags_AllowedToMove ) != 0u;
            // The entry is keyed by ResetMovementAllowed and this record, so that function, or an
            // unwind, restores exactly this change.
            EnemyActionStack::push( &enemy.data, uint32_t( EnemyBtFunctions::ResetMovementAllowed ), pParameter,
                                    allowed ? 1u : 0u );
            enemy.setFlag( EnemyFlags_AllowedToMove, pParam->value );
            return BTNodeState_Success;
        }

        BTNodeState resetMovementAllowed( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            const uint32_t function = uint32_t( EnemyBtFunctions::ResetMovementAllowed );
            // Looks up the entry this same record pushed.
            const EnemyActionStackEntry* pEntry = EnemyActionStack::find( &enemy.data, function, pParameter );
            // Without a matching entry, movement ends up disallowed.
            const bool allowed = pEntry != nullptr && pEntry->savedValue != 0u;
            // The entry is removed before the flag is written. unwindActionStack relies on the
            // count dropping.
            EnemyActionStack::remove( &enemy.data, function, pParameter );
            enemy.setFlag( EnemyFlags_AllowedToMove, allowed );
            return BTNodeState_Success;
        }

        BTNodeState setLookAtTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetLookAtTargetParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            pHost->pData->lookAtTarget = pParam->lookAt;
            return BTNodeState_Success;
        }

        BTNodeState snapToLookAtTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetLookAtTargetParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            enemy.data.lookAtTarget = pParam->lookAt;
            // Fallbacks used when the host lacks services or an update context, so the look
            // computation never sees null pointers.
            static const EnemyUpdateServices s_noServices{};
            static const ComponentUpdateContext s_noUpdate{};
            const EnemyMoveContext move{ enemy.pEnemy,
                                         &enemy.data,
                                         &enemy.config,
                                         pHost->pUpdate != nullptr ? pHost->pUpdate : &s_noUpdate,
                                         pHost->pServices != nullptr ? pHost->pServices : &s_noServices,
                                         pHost->timeStep };
            // The look direction is already reversed while the enemy retreats.
            const Vector3 direction = horizontal( computeLookDirection( move ) );
            // A look direction with no horizontal part leaves the orientation as it is.
            if( !isZero( direction ) )
            {
                setEnemyOrientation( enemy.pEnemy, lookRotation( direction ) );
            }
            return BTNodeState_Success;
        }

        BTNodeState isOnFloor( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            const Vector3 p = enemy.position();
            float height = 0.0f;
            // Succeeds when the enemy stands at or below the top of the ground under it. No ground
            // fails.
            return enemy.ground( p, &height ) && p.y - height <= 0.0f ? BTNodeState_Success : BTNodeState_Failed;
        }

        BTNodeState setRelativeAltitude( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetRelativeAltitudeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            // Drawn uniformly between the two altitudes. It takes effect through the next movement
            // target, wander point or home centre, each of which adds heightOffset.
            enemy.data.heightOffset = pParam->minAltitude + ( pParam->maxAltitude - pParam->minAltitude ) * enemy.draw();
            return BTNodeState_Success;
        }

        BTNodeState setMaxFallHeight( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetMaxFallHeightParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Stored as given, with no range check.
            pHost->pData->maxFallHeight = pParam->maxFallHeight;
            return BTNodeState_Success;
        }

        BTNodeState resetMaxFallHeight( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            pHost->pData->maxFallHeight = DefaultMaxFallHeight;
            return BTNodeState_Success;
        }

        BTNodeState resetMovementTarget( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            const Vector3 p = getEnemyPosition( pHost->pEnemy );
            // The target and the arrival reference both move onto the enemy, which stops its
            // movement.
            pHost->pEnemy->socketTargetPosition = p;
            pHost->pData->arrivalReference = p;
            return BTNodeState_Success;
        }

        BTNodeState resetMovementBlockedTimer( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // IsMoving compares timeMoving against its record's limit. Zeroing it lets IsMoving
            // succeed again until the stuck time builds up anew.
            pHost->pData->timeMoving = 0.0f;
            return BTNodeState_Success;
        }

        BTNodeState setHomeZoneCenterToCurrentPosition( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            Vector3 centre = enemy.position();
            float height = 0.0f;
            if( enemy.ground( centre, &height ) )
            {
                // Home sits at the ground top plus the height offset. Without ground it keeps the
                // enemy's own height.
                centre.y = height + enemy.data.heightOffset;
            }
            enemy.data.homePosition = centre;
            return BTNodeState_Success;
        }

        BTNodeState setHomeZoneCenterToTargetEntity( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            // Written before the entity check, so a failed call still leaves home at the current
            // movement target.
            enemy.data.homePosition = enemy.pEnemy->socketTargetPosition;
            Vector3 centre{};
            if( !enemy.entityPosition( enemy.pEnemy->socketTargetEntityId, &centre ) )
            {
                return BTNodeState_Failed;
            }
            float height = 0.0f;
            if( enemy.ground( centre, &height ) )
            {
                // Snapped like the current-position variant.
                centre.y = height + enemy.data.heightOffset;
            }
            enemy.data.homePosition = centre;
            return BTNodeState_Success;
        }

        BTNodeState isMoving( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyIsMovingParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EnemyControlState& data = *pHost->pData;
            // Fails once the enemy has been blocked for the record's duration, or once the
            // smoothed stuck measure reaches 0.45.
            return data.timeMoving >= pParam->maxMovementBlockedDuration || data.blockedValue >= FacingErrorLimit
                       ? BTNodeState_Failed
                       : BTNodeState_Success;
        }

        // The action stack and the nested behaviour slot.

        BTNodeState updateBehaviorSlot( BTContextBase* pContext, BTNodeParamBase* )
        {
            // Fails without a function table, since the nested tree calls node functions through
            // it.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr || pHost->pFunctions == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EnemyServerControlComponent::InitData& config = getEnemyConfig( pHost->pData );
            // Fails when the configuration has no special tree, or when that tree has no data.
            if( config.specialBehaviorTree == nullptr || config.specialBehaviorTree->pData == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Runs the special tree with its own running list in slotRunningList, the same host
            // context and the same function table. Its state becomes this node's state. resetBTree
            // clears that list.
            return BehaviorTree::evaluate( &pHost->pData->slotRunningList, &pHost->base, pHost->pFunctions,
                                           config.specialBehaviorTree->pData );
        }

        BTNodeState runCurrentAction( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            // Running while the action timer is positive.
            if( enemy.actionTimer() > 0.0f )
            {
                return BTNodeState_Running;
            }
            const auto* pParam = enemyRecordOf< EnemyRunCurrentActionParam >( pParameter );
            // A missing or foreign record also resets the output to idle. Only a record with
            // resetServerOutput off keeps it.
            if( pParam == nullptr || pParam->resetServerOutput )
            {
                enemy.pEnemy->socketServerOutput = ServerOutput_Idle;
            }
            return BTNodeState_Success;
        }

        BTNodeState unwindActionStack( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            // Clamps the count so the stack is never read beyond its capacity.
            data.actionStackCount = std::min( data.actionStackCount, EnemyControlState::ActionStackCapacity );
            while( data.actionStackCount != 0u )
            {
                const uint32_t before = data.actionStackCount;
                // The entry is copied before its end function runs, because that function may
                // remove it from the stack.
                const EnemyActionStackEntry top = data.actionStack[ before - 1u ];
                const BTFunctionTable* pTable = pHost->pFunctions;
                if( pTable != nullptr && top.endFunctionIndex < pTable->count &&
                    pTable->pEntries[ top.endFunctionIndex ].function != nullptr )
                {
                    // Calls the entry's end function with the record it was pushed with, as the
                    // original call did.
                    pTable->pEntries[ top.endFunctionIndex ].function(
                        pContext, const_cast< BTNodeParamBase* >( static_cast< const BTNodeParamBase* >( top.pParameter ) ) );
                }
                // An end function that is missing, or that found no entry of its own, must not stop the unwinding.
                if( data.actionStackCount >= before )
                {
                    // Forces a pop so each pass shrinks the stack by at least one, and the loop
                    // ends.
                    data.actionStackCount = before - 1u;
                }
            }
            return BTNodeState_Success;
        }

        BTNodeState resetBTree( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            // Clears the nested slot's running list and every action timer and flag. The action
            // stack is left as it is.
            enemy.data.slotRunningList.reset();
            enemy.actionTimer() = 0.0f;
            enemy.data.waitTimer = 0.0f;
            enemy.data.waitTimerActive = false;
            enemy.pEnemy->socketServerOutput = ServerOutput_Idle;
            enemy.data.actionRunning = false;
            enemy.data.actionPhase = 0u;
            return BTNodeState_Success;
        }

        BTNodeState resetCurrentAction( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Only the running flag is cleared. Timers and output stay.
            pHost->pData->actionRunning = false;
            return BTNodeState_Success;
        }

        // Targets and perception.

        float rangeValue( const Enemy& enemy, const EnemyIsInRangeParam& param )
        {
            // Every value returned here is compared against squared distances, so the
            // configuration radii act as squared values.
            switch( param.range )
            {
            case Ranges_AggroIn:
                return enemy.config.aggroInRadius;
            case Ranges_AggroOut:
                return enemy.config.aggroOutRadius;
            case Ranges_Attack:
            {
                // The selected attack's broad check distance; no attack selected reaches nothing.
                const ServerAttackDescription* pAttack = enemy.selectedAttack();
                return pAttack != nullptr ? pAttack->broadcheckData.distance : 0.0f;
            }
            case Ranges_HomeZone:
                return enemy.config.homeZoneRadius;
            case Ranges_AttentionRadius:
                return enemy.config.attentionRadius;
            case Ranges_CustomRange:
                return param.customRange;
            default:
                // An unknown range gives 0, which no squared distance falls under.
                return 0.0f;
            }
        }

        BTNodeState isInRange( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyIsInRangeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            // The origin is home, or the current position dropped onto the ground below it.
            Vector3 origin = enemy.data.homePosition;
            if( pParam->origin == Origin_CurrentPosition )
            {
                origin = enemy.position();
                float height = 0.0f;
                if( enemy.ground( origin, &height ) )
                {
                    origin.y = height;
                }
            }
            const float r = rangeValue( enemy, *pParam );
            EntityId found = InvalidEntityId;
            switch( pParam->targetType )
            {
            case TargetType_Self:
            {
                // With the current-position origin, this is the enemy's squared height above its
                // ground.
                const float d2 = squaredLength( sub( enemy.position(), origin ) );
                if( d2 >= 0.0f && d2 < r )
                {
                    found = enemy.id();
                }
                break;
            }
            case TargetType_CurrentTarget:
            {
                Vector3 target{};
                if( !enemy.entityPosition( enemy.pEnemy->socketTargetEntityId, &target ) )
                {
                    // Fails without touching lastPositiveRangeCheckId.
                    return BTNodeState_Failed;
                }
                const float d2 = squaredLength( sub( target, origin ) );
                return d2 >= 0.0f && d2 < r ? BTNodeState_Success : BTNodeState_Failed;
            }
            default:
                // Searches with sight rays when the record asks for them.
                found = findTarget( enemy, origin, TargetBand{ 0.0f, r }, false, pParam->castRay, pParam->targetType );
                break;
            }
            // Stored even when nothing was found, so a failed check clears the entity that
            // CheckedTarget would use.
            enemy.data.lastPositiveRangeCheckId = found;
            return found != InvalidEntityId ? BTNodeState_Success : BTNodeState_Failed;
        }

        BTNodeState isTargetInAngle( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< AngleRangeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            Vector3 target{};
            if( !enemy.entityPosition( enemy.pEnemy->socketTargetEntityId, &target ) )
            {
                return BTNodeState_Failed;
            }
            // Both directions are flattened, so the angle is horizontal only.
            const Vector3 d = normalized( horizontal( sub( target, enemy.position() ) ) );
            const Vector3 f = normalized( horizontal( forwardOf( getEnemyOrientation( enemy.pEnemy ) ) ) );
            // The unsigned angle in degrees between facing and target.
            float angle = std::acos( std::clamp( dot3( f, d ), -1.0f, 1.0f ) ) * RadiansToDegrees;
            // The sign follows the cross product. For example, facing +z with the target toward +x
            // gives +90.
            if( f.z * d.x - f.x * d.z < 0.0f )
            {
                angle = -angle;
            }
            // Both bounds are exclusive, so an angle exactly at a bound fails.
            return pParam->minAngle < angle && angle < pParam->maxAngle ? BTNodeState_Success : BTNodeState_Failed;
        }

        // The entity a SetTarget record names; Invalid and unknown values name none.
        EntityId namedTarget( const Enemy& enemy, EnemyTarget target, bool* pKnown )
        {
            *pKnown = true;
            // Each known value maps to a stored entity id, or to the spawner's.
            switch( target )
            {
            case EnemyTarget_LastReceivedGameplayEventSourceId:
                return enemy.data.lastReceivedGameplayEventSourceId;
            case EnemyTarget_LastAttacker:
                return enemy.data.lastAttackerId;
            case EnemyTarget_LastPositiveRangeCheck:
                return enemy.data.lastPositiveRangeCheckId;
            case EnemyTarget_Spawner:
                return enemy.pEnemy->slotSpawnerId;
            case EnemyTarget_Invalid:
                return InvalidEntityId;
            default:
                *pKnown = false;
                return InvalidEntityId;
            }
        }

        BTNodeState setTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetTargetParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            bool known = false;
            const EntityId target = namedTarget( enemy, pParam->target, &known );
            // An unknown value leaves the current target, but the distance band below is still
            // written.
            if( known )
            {
                enemy.pEnemy->socketTargetEntityId = target;
            }
            enemy.data.minDistanceSquared = pParam->range.min;
            enemy.data.maxDistanceSquared = pParam->range.max;
            return BTNodeState_Success;
        }

        BTNodeState hasSpecificTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetTargetParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            bool known = false;
            const EntityId target = namedTarget( enemy, pParam->target, &known );
            // An unknown value compares as no target, so the node succeeds exactly when the enemy
            // has no target.
            return enemy.pEnemy->socketTargetEntityId == target ? BTNodeState_Success : BTNodeState_Failed;
        }

        BTNodeState setTargetToNearestMarker( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetTargetToNearestMarkerParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            // The nearest marker of the record's type, or none without a position provider.
            const EntityId marker = enemy.positions() != nullptr
                                        ? enemy.positions()->findNearestMarker( enemy.position(), pParam->markerType )
                                        : InvalidEntityId;
            if( marker == InvalidEntityId )
            {
                return BTNodeState_Failed;
            }
            // The target is set only when a marker was found; a failure keeps the old target.
            enemy.pEnemy->socketTargetEntityId = marker;
            return BTNodeState_Success;
        }

        BTNodeState countEntitiesOfType( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyCountEntitiesOfTypeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            EntitySystem* pEntities = enemy.entities();
            uint64_t n = 0u;
            // An entity carries a component type when its own template declares it; a name no type carries counts
            // nothing.
            for( EntityId id = 0u; pEntities != nullptr && id < pEntities->getEntityIdCount(); ++id )
            {
                // Skips ids that no longer exist and entities made from another template.
                if( !pEntities->entityExists( id ) || pEntities->getEntityTemplateCrc( id ) != pParam->entityTemplateCRC )
                {
                    continue;
                }
                const EntityTemplate* pTemplate = pEntities->getEntityTemplateConfig( id );
                for( uint64_t index = 0u; pTemplate != nullptr && index < pTemplate->components.count; ++index )
                {
                    // The entity is counted once, at its first component of the wanted type.
                    if( pTemplate->components.pData[ index ].initDataTypeSignatureCrc == pParam->componentType )
                    {
                        ++n;
                        break;
                    }
                }
            }
            // The count is compared with the operand. An unknown operator always fails.
            const uint64_t o = pParam->operand;
            bool holds = false;
            switch( pParam->operatorType )
            {
            case Operator_Equal:
                holds = n == o;
                break;
            case Operator_Less:
                holds = n < o;
                break;
            case Operator_LessEqual:
                holds = n <= o;
                break;
            case Operator_Greater:
                holds = n > o;
                break;
            case Operator_GreaterEqual:
                holds = n >= o;
                break;
            default:
                break;
            }
            return holds ? BTNodeState_Success : BTNodeState_Failed;
        }

        BTNodeState isPlayerInYRange( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyIsPlayerInYRangeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            PositionProvider* pPositions = enemy.positions();
            EntitySystem* pEntities = enemy.entities();
            if( pPositions == nullptr || pEntities == nullptr )
            {
                return BTNodeState_Failed;
            }
            Vector3 top{};
            Vector3 bottom{};
            // Fails unless both nearest markers exist and their positions can be read.
            if( !enemy.entityPosition( pPositions->findNearestMarker( enemy.position(), pParam->topMarkerType ), &top ) ||
                !enemy.entityPosition( pPositions->findNearestMarker( enemy.position(), pParam->bottomMarkerType ),
                                       &bottom ) )
            {
                return BTNodeState_Failed;
            }
            // An inclusive height band between the bottom marker and the top marker, each shifted
            // by its offset.
            const float low = bottom.y + pParam->bottomOffsetY;
            const float high = top.y + pParam->topOffsetY;
            for( const ServerPlayerControlComponent* pPlayer : pEntities->getComponentRange< ServerPlayerControlComponent >() )
            {
                Vector3 player{};
                // Any single player within the band is enough.
                if( enemy.entityPosition( pPlayer->header.entityId, &player ) && low <= player.y && player.y <= high )
                {
                    return BTNodeState_Success;
                }
            }
            return BTNodeState_Failed;
        }

        BTNodeState isSpawnerPlayer( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Enemy enemy( *pHost );
            const EntityId spawner = enemy.pEnemy->slotSpawnerId;
            // The spawner counts as a player when it carries a player control component.
            return spawner != InvalidEntityId && enemy.entities() != nullptr &&
                           enemy.entities()->getComponent< ServerPlayerControlComponent >( spawner ) != nullptr
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        BTNodeState hasTarget( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            // Checks only that a target id is set, not that the entity still exists.
            return pHost != nullptr && pHost->pEnemy->socketTargetEntityId != InvalidEntityId ? BTNodeState_Success
                                                                                            : BTNodeState_Failed;
        }

        // Pairs a function index with its node function for installEnemyNodeFunctions.
        struct NodeFunctionEntry
        {
            EnemyBtFunctions function;
            BTNodeFunction pFunction;
        };

        // Indices not listed here stay as the table had them.
        constexpr NodeFunctionEntry NodeFunctions[] = {
            { EnemyBtFunctions::UpdateBehaviorSlot, &updateBehaviorSlot },
            { EnemyBtFunctions::WanderAround, &wanderAround },
            { EnemyBtFunctions::Pause, &pauseFunction },
            { EnemyBtFunctions::IsInRange, &isInRange },
            { EnemyBtFunctions::IsTargetPositionInAir, &isTargetPositionInAir },
            { EnemyBtFunctions::SetMovementTarget, &setMovementTarget },
            { EnemyBtFunctions::IsMovementTarget, &isMovementTarget },
            { EnemyBtFunctions::IsTargetInAngle, &isTargetInAngle },
            { EnemyBtFunctions::RunCurrentAction, &runCurrentAction },
            { EnemyBtFunctions::UnwindActionStack, &unwindActionStack },
            { EnemyBtFunctions::ResetBTree, &resetBTree },
            { EnemyBtFunctions::Arrived, &arrived },
            { EnemyBtFunctions::SetMovementAllowed, &setMovementAllowed },
            { EnemyBtFunctions::ResetMovementAllowed, &resetMovementAllowed },
            { EnemyBtFunctions::ResetCurrentAction, &resetCurrentAction },
            { EnemyBtFunctions::SetLookAtTarget, &setLookAtTarget },
            { EnemyBtFunctions::SnapToLookAtTarget, &snapToLookAtTarget },
            { EnemyBtFunctions::IsOnFloor, &isOnFloor },
            { EnemyBtFunctions::SetTarget, &setTarget },
            { EnemyBtFunctions::HasSpecificTarget, &hasSpecificTarget },
            { EnemyBtFunctions::SetTargetToNearestMarker, &setTargetToNearestMarker },
            { EnemyBtFunctions::CountEntitiesOfType, &countEntitiesOfType },
            { EnemyBtFunctions::SetRelativeAltitude, &setRelativeAltitude },
            { EnemyBtFunctions::SetMaxFallHeight, &setMaxFallHeight },
            { EnemyBtFunctions::ResetMaxFallHeight, &resetMaxFallHeight },
            { EnemyBtFunctions::ResetMovementTarget, &resetMovementTarget },
            { EnemyBtFunctions::ResetMovementBlockedTimer, &resetMovementBlockedTimer },
            { EnemyBtFunctions::SetHomeZoneCenterToCurrentPosition, &setHomeZoneCenterToCurrentPosition },
            { EnemyBtFunctions::SetHomeZoneCenterToTargetEntity, &setHomeZoneCenterToTargetEntity },
            { EnemyBtFunctions::IsPlayerInYRange, &isPlayerInYRange },
            { EnemyBtFunctions::IsSpawnerPlayer, &isSpawnerPlayer },
            { EnemyBtFunctions::HasTarget, &hasTarget },
            { EnemyBtFunctions::IsMoving, &isMoving },
        };
    }  // namespace

    float drawEnemyUniform( MwcRandom* pRandom )
    {
        // Without a generator each draw is 0.
        if( pRandom == nullptr )
        {
            return 0.0f;
        }
        // The value's top 24 bits: a whole 32-bit word rounds to 1.0 in single precision near its top.
        return float( pRandom->nextUint32() >> 8 ) * ( 1.0f / 16777216.0f );
    }

    EntityId findEnemyTargetEntity( EnemyBTHostContext* pContext, const Vector3& centre, float minimum, float maximum,
                                    bool flat, bool castRay, uint32_t targetType, bool farthest )
    {
        // Searches within the squared band minimum..maximum, or for the farthest target when
        // asked. targetType is read as a TargetType value.
        if( pContext == nullptr )
        {
            return InvalidEntityId;
        }
        Enemy enemy( *pContext );
        return findTarget( enemy, centre, TargetBand{ minimum, maximum }, flat, castRay, TargetType( targetType ),
                           farthest );
    }

    void installEnemyNodeFunctions( BTFunctionTable* pTable )
    {
        // Writes each listed function into its index and overwrites whatever was there. Indices
        // beyond the table's count, and a null table, are skipped without notice.
        for( const NodeFunctionEntry& entry : NodeFunctions )
        {
            const uint32_t index = uint32_t( entry.function );
            if( pTable != nullptr && index < pTable->count )
            {
                pTable->pEntries[ index ].function = entry.pFunction;
            }
        }
    }
}  // namespace quor
