/*
 * Picks one entity for an enemy's behaviour tree to aim at. findTarget goes over every entity
 * config and keeps those whose affiliation matches what mapAffiliationTargetType derives from the
 * searcher's own side and the target type. It then filters them by kind, by dying player, by
 * squared distance band and, if asked, by a collision segment test. A comparator passed in by
 * findNearestTargetEntity or findFarthestTargetEntity decides which survivor wins, and
 * findNearestTargetEntityInRadius is the nearest search with its band replaced.
 */
#include "server_components/sources/global/target_search.h"

#include "base/sources/global/trace.h"

namespace quor
{
    Affiliation mapAffiliationTargetType( Affiliation myAffiliation, TargetType targetType )
    {
        switch( targetType )
        {
            case TargetType_Friends:
            case TargetType_Friends_Player:
            case TargetType_Friends_NonPlayer:
            case TargetType_Friends_NonDivizirod_Enemy:
            case TargetType_Self:
                return myAffiliation;
            // For the foes kinds only Player and Enemy have an opposite side. Any other side is
            // traced and answered with Affiliation_Invalid.
            case TargetType_Foes:
            case TargetType_Foes_Player:
            case TargetType_Foes_NonPlayer:
                if( myAffiliation == Affiliation_Player )
                {
                    return Affiliation_Enemy;
                }
                if( myAffiliation == Affiliation_Enemy )
                {
                    return Affiliation_Player;
                }
                traceError( "[EnemyServerBT::mapAffiliationTargetType] invalid inputs! MyAffiliation %i, TargetType %u ",
                            int32_t( myAffiliation ), uint32_t( targetType ) );
                return Affiliation_Invalid;
            // Neutrals, CurrentTarget and any other type end up here.
            default:
                return Affiliation_Neutral;
        }
    }

    namespace
    {
        // A linear scan of the player control components. Only the first component with the id is
        // looked at, and an id with no player component counts as not dying.
        bool isDyingPlayer( const ComponentRange< ServerPlayerControlComponent >& players, EntityId id )
        {
            for( const ServerPlayerControlComponent* pPlayer : players )
            {
                if( pPlayer->header.entityId == id )
                {
                    return pPlayer->currentAction == TargetSearchDieAction ||
                           pPlayer->currentAction == TargetSearchDieKillPlaneAction;
                }
            }
            return false;
        }

        // The filters that need no position, cheapest first.
        bool isCandidate( const TargetSearch& search, const EntityConfigComponent& config, Affiliation wanted )
        {
            const EntityId id = config.header.entityId;
            // The searcher never finds itself.
            if( id == search.pSearcher->entityId || int32_t( config.affiliation ) != wanted )
            {
                return false;
            }
            // Missing init data counts as not targetable, so such an entity passes the NonPlayer
            // filters and fails the Player ones.
            const bool targetable = config.pInitData != nullptr && config.pInitData->targetableByEnemies;
            switch( search.targetType )
            {
                case TargetType_Friends_Player:
                case TargetType_Foes_Player:
                    if( !targetable )
                    {
                        return false;
                    }
                    break;
                case TargetType_Friends_NonPlayer:
                case TargetType_Foes_NonPlayer:
                    if( targetable )
                    {
                        return false;
                    }
                    break;
                case TargetType_Friends_NonDivizirod_Enemy:
                    if( config.pInitData == nullptr || config.pInitData->isDivizirod || !config.pInitData->isEnemy )
                    {
                        return false;
                    }
                    break;
                default:
                    break;
            }
            // Only ids below 4 are looked up among the players; larger ids skip the scan.
            return id >= 4u || !isDyingPlayer( search.players, id );
        }

        bool isInSight( const TargetSearch& search, const Vector3& candidate )
        {
            const Vector3* pOrigin = static_cast< const Vector3* >( search.pSearcher->position.get() );
            if( pOrigin == nullptr || search.pCollision == nullptr )
            {
                return true;  // nothing to look from, or nothing that could block
            }
            // The segment runs from half the searcher's height to one unit above the candidate.
            // For example, an origin y of 10 and a height of 2 give from.y 11, and a candidate at
            // y 5 is aimed at y 6.
            const Vector3 from{ pOrigin->x, pOrigin->y + search.pSearcher->heightInBlocks * 0.5f, pOrigin->z, 0.0f };
            const Vector3 to{ candidate.x, candidate.y + 1.0f, candidate.z, 0.0f };
            // The candidate is in sight when the segment hits no collider of WorldCollisionMask.
            return search.pCollision->querySegment( from, to, 0u, WorldCollisionMask, TargetRayHitCapacity ) == 0u;
        }

        template< typename Better >
        EntityId findTarget( const TargetSearch& search, Better isBetter )
        {
            if( search.pSearcher == nullptr || search.pPositions == nullptr )
            {
                return InvalidEntityId;
            }
            const Affiliation wanted = mapAffiliationTargetType( search.myAffiliation, search.targetType );
            EntityId result = InvalidEntityId;
            // The first candidate that passes is taken whatever isBetter says, because result is
            // still invalid, so this starting value is never compared.
            float best = -1.0f;
            for( const EntityConfigComponent* pConfig : search.configs )
            {
                if( !isCandidate( search, *pConfig, wanted ) )
                {
                    continue;
                }
                Vector3 position{ 0.0f, 0.0f, 0.0f, 0.0f };
                Quaternion rotation{ 0.0f, 0.0f, 0.0f, 1.0f };
                search.pPositions->getEntityTransform( &position, &rotation, pConfig->header.entityId,
                                                       uint32_t( search.historyIndex ) );
                Vector3 centre = search.centre;
                Vector3 candidate = position;
                // Heights are dropped only for the distance. When a ray is cast the true heights
                // count, and the ray itself always uses the unflattened position.
                if( search.flat && !search.castRay )
                {
                    centre.y = 0.0f;
                    candidate.y = 0.0f;
                }
                const float dx = candidate.x - centre.x;
                const float dy = candidate.y - centre.y;
                const float dz = candidate.z - centre.z;
                const float distance = dx * dx + dy * dy + dz * dz;
                // Written as a negated range test so that a NaN distance, for which both
                // comparisons are false, is also skipped.
                if( !( search.band.minimumSquaredDistance <= distance && distance < search.band.maximumSquaredDistance ) )
                {
                    continue;
                }
                // The ray is cast only for a candidate that would improve the result.
                if( ( result != InvalidEntityId && !isBetter( distance, best ) ) ||
                    ( search.castRay && !isInSight( search, position ) ) )
                {
                    continue;
                }
                // With the nearest comparator, distances 9, 4 and 4 leave the second entity,
                // because the third only ties.
                result = pConfig->header.entityId;
                best = distance;
            }
            return result;
        }
    }

    EntityId findNearestTargetEntity( const TargetSearch& search )
    {
        return findTarget( search, []( float distance, float best ) { return distance < best; } );
    }

    EntityId findFarthestTargetEntity( const TargetSearch& search )
    {
        return findTarget( search, []( float distance, float best ) { return distance > best; } );
    }

    // search is taken by value, so the caller's band is left untouched. The band [0, max) admits
    // every candidate nearer than the limit, including one at the centre.
    EntityId findNearestTargetEntityInRadius( TargetSearch search, float maximumSquaredDistance )
    {
        search.band = TargetBand{ 0.0f, maximumSquaredDistance };
        return findNearestTargetEntity( search );
    }
}
