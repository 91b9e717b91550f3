/*
 * Spawns, removes and replaces entities for impact nodes. Each spawn handler takes one input type
 * (none, entity interactions, voxel selections or positions). It first builds a SpawnRun in
 * prepareRun from the owner's transform, the owner-based position and the source data's cursor
 * pick. It then picks a position and an orientation per element and passes them to spawnOnce,
 * which fills a description from makeImpactSpawnDescription and has the context's spawner create
 * the entity. The node state keeps the config, the id of the last spawned entity and an in-place
 * destroy-event handler. initState builds that state, moveState re-points its handler, and
 * releaseState removes the entity if it still lives and destroys the handler. The despawn node
 * posts a destroy event, and the replace node walks the entities of one template in batches,
 * destroying each and creating the new template with its creation parameter.
 */
#include "vx_impacts/sources/global/impact_nodes_spawn.h"

#include "vx_impacts/sources/global/impact_entity_walks.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_node_scratch.h"
#include "vx_impacts/sources/global/impact_nodes_triggers.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "collision/sources/global/shape_math.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_index.h"

#include "base/sources/global/random.h"
#include "math/sources/global/math_constants.h"
#include "math/sources/global/rotation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace quor
{
    // Fills every field a spawn needs with neutral values, so callers such as spawnOnce only
    // overwrite what they decide. The owner is both the spawner and the source of the affiliation.
    EntitySpawnDescription makeImpactSpawnDescription( ImpactContext* pContext, const Impact* pImpact,
                                                       uint32_t templateCrc, uint32_t affiliationSelector )
    {
        const EntityId owner = pImpact->getOwner();
        EntitySpawnDescription description = {};
        description.templateCrc = templateCrc;
        description.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        description.targetPosition = Vector3{ std::numeric_limits< float >::quiet_NaN(), 0.0f, 0.0f, 0.0f };
        description.spawnerId = owner;
        description.targetId = InvalidEntityId;
        description.itemIndex = 0xffffu;
        description.blockType = 0u;
        description.clusterId = 255u;  // none
        description.islandId = 255u;
        description.spawnerImpactId = pImpact->id;
        // AffiliationSelector_Owner takes the owner's entity-config component value, or
        // Affiliation_Neutral when the context has no config provider. Any other selector is used
        // as the affiliation itself.
        description.affiliation =
            affiliationSelector == AffiliationSelector_Owner
                ? int32_t( pContext->pEntityConfigProvider != nullptr
                               ? pContext->pEntityConfigProvider->getConfigComponentValue( owner )
                               : uint32_t( Affiliation_Neutral ) )
                : int32_t( affiliationSelector );
        description.age = 0.0f;
        description.sceneGroupMask = 1u;  // the default group
        description.islandLevel = -1.0f;
        description.islandArea = 5u;  // none
        description.entityPoolId = 0u;
        description.projectileSpeed = -1.0f;
        return description;
    }

    namespace
    {
        struct SpawnEntityState;

        // The event system holds the handler's address, so the handler lives in the node state and reaches the
        // rest of it through its own pointer, which a moved state mends.
        class SpawnEntityEventHandler final : public EventHandler
        {
          public:
            explicit SpawnEntityEventHandler( SpawnEntityState* pOwnerState )
                : EventHandler( "SpawnEntityImpact" ), pState( pOwnerState )
            {
            }
            void handle( const EventHeader* pEvent ) override;
            void appendHandledEventTypes( EventTypeList* pList ) const override
            {
                pList->append( DestroyEventData::SignatureCrc );
            }

            // Back-pointer into the state that holds this handler. moveState resets it whenever
            // the state is relocated, since the handler moves with the bytes.
            SpawnEntityState* pState;
        };
        static_assert( sizeof( SpawnEntityEventHandler ) == 32u );

        // Per-node state. The handler is built by placement new into the byte array in initState
        // and destroyed in place in releaseState, so no other code may construct or copy it.
        struct SpawnEntityState
        {
            const SpawnEntityImpactNodeConfig* pConfig;
            // Only the most recent spawn is tracked: each spawnOnce overwrites it, and a destroy
            // event or moveState clears it to InvalidEntityId.
            EntityId lastSpawned;
            alignas( SpawnEntityEventHandler ) uint8_t handler[ sizeof( SpawnEntityEventHandler ) ];

            SpawnEntityEventHandler* getHandler()
            {
                // The launder is needed because the object was created by placement new in raw
                // storage; a plain reinterpret_cast would not be allowed to reach it.
                return std::launder( reinterpret_cast< SpawnEntityEventHandler* >( handler ) );
            }
        };
        static_assert( sizeof( SpawnEntityState ) == 48u );

        void SpawnEntityEventHandler::handle( const EventHeader* pEvent )
        {
            // Only a well-formed destroy event is read; a short or empty payload is ignored rather
            // than read past its end.
            if( pEvent->type != DestroyEventData::SignatureCrc || pEvent->pData == nullptr ||
                pEvent->dataSize < sizeof( DestroyEventData ) )
            {
                return;
            }
            // The entity is already going away: the impact's end must not remove it, nor whatever takes its id next.
            if( static_cast< const DestroyEventData* >( pEvent->pData )->entityId == pState->lastSpawned )
            {
                pState->lastSpawned = InvalidEntityId;
            }
        }

        SpawnEntityState* getState( Impact* pImpact, uint32_t nodeIndex )
        {
            return static_cast< SpawnEntityState* >( pImpact->getNodeState( nodeIndex ) );
        }

        bool isNearZeroDistance( const Vector3& from, const Vector3& to )
        {
            return shapemath::isNearZero( shapemath::sub( to, from ) );
        }

        // The source data's pick: where the cursor is and which entity it shows.
        bool getSourcePick( const Impact* pImpact, ImpactSourcePick* pPick )
        {
            const ImpactSourceData* pSource = getNodeSourceData( pImpact );
            if( pSource == nullptr )
            {
                return false;
            }
            *pPick = readImpactSourcePick( *pSource );
            return true;
        }

        // A non-zero configured template always wins. Otherwise one of the used item's entity
        // spawn infos is picked uniformly. The result is 0 without source data, without item spawn
        // infos, without an entity entry or without the twister.
        uint32_t resolveSpawnTemplate( const SpawnEntityImpactNodeConfig& config, const Impact* pImpact,
                                       ImpactContext* pContext )
        {
            if( config.entityTemplate != 0u )
            {
                return config.entityTemplate;
            }
            const ImpactSourceData* pSource = getNodeSourceData( pImpact );
            const ServerItemInfo* pItem = pSource != nullptr ? pSource->pItemInfo : nullptr;
            if( pItem == nullptr || pItem->spawnInfos.pData == nullptr )
            {
                return 0u;
            }
            // Only entries of SpawnInfoEntityTypeId count; other spawn info types are skipped both
            // here and in the pick loop below.
            uint32_t count = 0u;
            for( uint32_t index = 0u; index < pItem->spawnInfos.count; ++index )
            {
                count += pItem->spawnInfos.pData[ index ].typeId == SpawnInfoEntityTypeId ? 1u : 0u;
            }
            if( count == 0u || pContext->pTwister == nullptr )
            {
                return 0u;
            }
            // Example: three entity entries and nextUint32 returning 7 give pick 1, so the second
            // entity entry is returned. The twister is drawn only when there is something to pick.
            uint32_t pick = pContext->pTwister->nextUint32() % count;
            for( uint32_t index = 0u; index < pItem->spawnInfos.count; ++index )
            {
                const ItemSpawnInfo& info = pItem->spawnInfos.pData[ index ];
                // The post-decrement tests before counting down, so pick 0 matches the first
                // entity entry, pick 1 the second, and so on.
                if( info.typeId == SpawnInfoEntityTypeId && pick-- == 0u )
                {
                    return info.entityTemplate;
                }
            }
            return 0u;
        }

        // What one spawn of a run knows besides the configuration.
        struct SpawnRun
        {
            Impact* pImpact;
            ImpactContext* pContext;
            SpawnEntityState* pState;
            const SpawnEntityImpactNodeConfig* pConfig;
            Vector3 ownerPosition;
            Quaternion ownerOrientation;
            Vector3 ownerBasedPosition;  // P: the owner-based spawn position, or the owner's position
            bool hasPick;
            ImpactSourcePick pick;
        };

        // One spawn: position, orientation and target as the caller decided them.
        void spawnOnce( SpawnRun& run, const Vector3& position, const Quaternion& orientation,
                        const Vector3& targetPosition, EntityId target )
        {
            const SpawnEntityImpactNodeConfig& config = *run.pConfig;
            ImpactContext* pContext = run.pContext;
            // Two generator steps per spawn, whatever the ranges: the sequence must not depend on the data.
            const float yawValue = pContext->pMwcRandom != nullptr ? nextSpawnRandomValue( pContext->pMwcRandom ) : 0.0f;
            const float pitchValue =
                pContext->pMwcRandom != nullptr ? nextSpawnRandomValue( pContext->pMwcRandom ) : 0.0f;

            // The template is resolved per spawn, so a node without a configured template may
            // spawn a different item template for each element.
            EntitySpawnDescription description =
                makeImpactSpawnDescription( pContext, run.pImpact, resolveSpawnTemplate( config, run.pImpact, pContext ),
                                            config.affiliationSelector );
            description.position = position;
            description.orientation = orientation;
            description.targetPosition = targetPosition;
            description.targetId = target;
            description.islandLevel = config.entityLevelOverride;
            // With yawAngleRandomRange 90, yawValue 0.25 and yawAngleOffset 10, the offset is -45
            // + 22.5 + 10 = -12.5. The result always lies in [offset - range/2, offset + range/2).
            description.projectileYawAngleOffset =
                -config.yawAngleRandomRange * 0.5f + config.yawAngleRandomRange * yawValue + config.yawAngleOffset;
            description.projectilePitchAngleOffset = -config.pitchAngleRandomRange * 0.5f +
                                                     config.pitchAngleRandomRange * pitchValue + config.pitchAngleOffset;
            // Without a spawner, lastSpawned becomes InvalidEntityId, so releaseState has nothing
            // to remove.
            run.pState->lastSpawned = pContext->pSpawner != nullptr
                                          ? pContext->pSpawner->createEntityFromSpawnDescription( description )
                                          : InvalidEntityId;
        }

        // The orientation rules that need nothing of the input; false when the rule needs the input (or, for
        // Cursor, source data that the impact lacks).
        bool computeSpawnOrientation( Quaternion* pOrientation, const SpawnRun& run, bool* pDecided )
        {
            *pDecided = true;
            // Three outcomes are possible. With true, the orientation is set. With false and
            // *pDecided true, the caller skips the spawn. With false and *pDecided false, the rule
            // needs the input and the caller resolves it itself.
            const uint32_t rule = run.pConfig->spawnOrientation;
            if( rule == SpawnOrientation_Owner )
            {
                *pOrientation = run.ownerOrientation;
                return true;
            }
            if( getWorldSpaceOrientation( pOrientation, rule ) )
            {
                return true;
            }
            // Cursor faces from the owner-based position towards the picked cursor position. When
            // the two coincide it falls back to the owner's orientation, since a zero vector has
            // no direction.
            if( rule == SpawnOrientation_Cursor )
            {
                if( !run.hasPick )
                {
                    return false;
                }
                const Vector3 delta = shapemath::sub( run.pick.cursorPosition, run.ownerBasedPosition );
                if( shapemath::isNearZero( delta ) )
                {
                    *pOrientation = run.ownerOrientation;
                    return true;
                }
                Vector3 forward = delta;
                normalizeXyz( forward );
                Matrix33 matrix;
                // World up is the up vector, so a cursor straight above or below the spawn point
                // gives a forward parallel to up.
                createOrientationFromForwardAndUp( matrix, forward, Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } );
                createQuaternionFromMatrix( *pOrientation, matrix );
                return true;
            }
            *pDecided = false;
            return false;
        }

        bool prepareRun( SpawnRun* pRun, Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex )
        {
            pRun->pImpact = pImpact;
            pRun->pContext = pContext;
            pRun->pState = getState( pImpact, nodeIndex );
            pRun->pConfig = pRun->pState->pConfig;
            pRun->ownerPosition = Vector3Zero;
            pRun->ownerOrientation = NodeIdentityOrientation;
            const SpawnEntityImpactNodeConfig& config = *pRun->pConfig;
            // The owner's transform is read only when a rule uses it; otherwise the owner position
            // and orientation stay at zero and identity.
            const bool needsOwner = config.spawnOrientation == SpawnOrientation_Owner ||
                                    config.spawnOrientation == SpawnOrientation_OwnerToTarget ||
                                    config.spawnOrientation == SpawnOrientation_TargetToOwner ||
                                    config.spawnPosition == SpawnPosition_Owner;
            if( needsOwner )
            {
                if( pContext->pPositionProvider == nullptr ||
                    !pContext->pPositionProvider->getEntityTransform( &pRun->ownerPosition, &pRun->ownerOrientation,
                                                                      pImpact->getOwner(), CurrentTransformKey ) )
                {
                    // A failed owner lookup ends the whole handler before executeChildren, so the
                    // children do not run either.
                    return false;
                }
            }
            // With SpawnPosition_Owner, the configured offset is applied relative to the owner.
            // For every other rule this is the raw owner position, and it serves as the origin of
            // OwnerToTarget and TargetToOwner.
            pRun->ownerBasedPosition = config.spawnPosition == SpawnPosition_Owner
                                           ? computeSpawnPosition( config, pRun->ownerPosition, pRun->ownerOrientation )
                                           : pRun->ownerPosition;
            // Failing to read the pick is not an error; the Cursor rule simply has nothing to aim
            // at.
            pRun->hasPick = getSourcePick( pImpact, &pRun->pick );
            return true;
        }

        Vector3 getCursorTargetPosition( const SpawnRun& run )
        {
            // Both the target position and the target entity come from the cursor pick only under
            // the Cursor rule. Otherwise they are zero and invalid.
            return run.pConfig->spawnOrientation == SpawnOrientation_Cursor && run.hasPick ? run.pick.cursorPosition
                                                                                         : Vector3Zero;
        }
        EntityId getCursorTarget( const SpawnRun& run )
        {
            return run.pConfig->spawnOrientation == SpawnOrientation_Cursor && run.hasPick ? run.pick.pickedEntity
                                                                                         : InvalidEntityId;
        }

        // A point input (a voxel's foot point or a position): T is the point.
        void spawnAtPoint( SpawnRun& run, const Vector3& point, bool isPositionInput )
        {
            const SpawnEntityImpactNodeConfig& config = *run.pConfig;
            Vector3 position = run.ownerBasedPosition;
            const bool targetRule = config.spawnPosition == SpawnPosition_Target;
            // A point carries no contact point, so this rule spawns nothing for voxel or position
            // inputs.
            if( config.spawnPosition == SpawnPosition_ContactPosition )
            {
                return;
            }
            if( targetRule )
            {
                // A point has no orientation of its own, so the offset is applied unrotated.
                position = computeSpawnPosition( config, point, NodeIdentityOrientation );
            }
            // Under the Target rule the spawn point itself is aimed at. Otherwise the raw input
            // point is the aim, seen from the owner-based position.
            const Vector3& aim = targetRule ? position : point;
            Quaternion orientation = NodeIdentityOrientation;
            bool decided = false;
            if( !computeSpawnOrientation( &orientation, run, &decided ) )
            {
                // The Cursor rule without a pick gives up this element instead of guessing an
                // orientation.
                if( decided )
                {
                    return;
                }
                switch( config.spawnOrientation )
                {
                    case SpawnOrientation_OwnerToTarget:
                        orientation = lookRotationBetween( run.ownerBasedPosition, aim, run.ownerOrientation );
                        break;
                    case SpawnOrientation_TargetToOwner:
                        orientation = lookRotationBetween( aim, run.ownerBasedPosition, run.ownerOrientation );
                        break;
                    default:
                        return;  // Target: a point has no orientation of its own
                }
            }
            Vector3 targetPosition = getCursorTargetPosition( run );
            // For position inputs under a directional rule, the input point becomes the spawn's
            // target position. Voxel inputs keep the cursor's position.
            if( isPositionInput && ( config.spawnOrientation == SpawnOrientation_OwnerToTarget ||
                                     config.spawnOrientation == SpawnOrientation_TargetToOwner ) )
            {
                targetPosition = point;
            }
            spawnOnce( run, position, orientation, targetPosition, getCursorTarget( run ) );
        }
    }  // namespace

    Vector3 computeSpawnPosition( const SpawnEntityImpactNodeConfig& config, const Vector3& basePosition,
                                  const Quaternion& baseOrientation )
    {
        // Example: base (2, 5, -1), with the offset already rotated to (0.7, 0.2, -0.3) and
        // worldOffsetY 0, gives (2.7, 5.2, -1.3). Snapping with gridOffset (0.5, 0, 0.5) then
        // gives (2.5, 5, -1.5), since floor(-1.3) is -2.
        Vector3 p = shapemath::add( basePosition, rotateVector( baseOrientation, config.offset ) );
        p.y += config.worldOffsetY;
        // Snapping happens only when the point encodes to a valid voxel index. A point outside the
        // voxel space keeps its unsnapped position.
        if( config.snapToGrid && encodeVoxelMortonIndex( p ) != InvalidVoxelIndex )
        {
            p = Vector3{ std::floor( p.x ) + config.gridOffset.x, std::floor( p.y ) + config.gridOffset.y,
                         std::floor( p.z ) + config.gridOffset.z, 0.0f };
        }
        return p;
    }

    Quaternion lookRotationBetween( const Vector3& from, const Vector3& to, const Quaternion& fallback )
    {
        // Coincident points have no direction, so the fallback is returned instead of normalizing
        // a zero vector.
        if( isNearZeroDistance( from, to ) )
        {
            return fallback;
        }
        Vector3 direction = shapemath::sub( to, from );
        normalizeXyz( direction );
        Quaternion rotation = fallback;
        // The fallback is also returned when no rotation can be made from the direction.
        return makeRotationFromDirection( rotation, direction ) ? rotation : fallback;
    }

    bool getWorldSpaceOrientation( Quaternion* pOrientation, uint32_t spawnOrientation )
    {
        float angle = 0.0f;
        switch( spawnOrientation )
        {
            // The angle is half the yaw, because the quaternion is (0, sin a, 0, cos a). East
            // turns a quarter, South a half and West three quarters about Y, while North's Pi
            // gives the same rotation as identity.
            case SpawnOrientation_WorldSpaceNorth:
                angle = Pi;
                break;
            case SpawnOrientation_WorldSpaceEast:
                angle = Pi * 0.25f;
                break;
            case SpawnOrientation_WorldSpaceSouth:
                angle = Pi * 0.5f;
                break;
            case SpawnOrientation_WorldSpaceWest:
                angle = Pi * 0.75f;
                break;
            default:
                return false;
        }
        *pOrientation = Quaternion{ 0.0f, std::sin( angle ), 0.0f, std::cos( angle ) };
        return true;
    }

    // The result lies in [0, 1). The largest value is (2^24 - 1) / 2^24, so a random range is
    // never exceeded at its top.
    float nextSpawnRandomValue( MwcRandom* pRandom )
    {
        // The top 24 bits: a float of them times 2^-24 stays below 1, where the whole word could round up to it.
        return float( pRandom->nextUint32() >> 8 ) * ( 1.0f / 16777216.0f );
    }

    namespace spawn_entity_impact_node
    {
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext )
        {
            // The node state memory is handed in by the impact; every field is written here before
            // any handler can run.
            SpawnEntityState* pState = getState( pImpact, nodeIndex );
            pState->pConfig = static_cast< const SpawnEntityImpactNodeConfig* >( pConfig );
            pState->lastSpawned = InvalidEntityId;
            // The handler is always constructed, even when it is not registered, because
            // releaseState always destroys it.
            SpawnEntityEventHandler* pHandler = new( pState->handler ) SpawnEntityEventHandler( pState );
            // Only nodes that despawn their entity listen for destroy events. Without an event
            // system, lastSpawned is never cleared by a foreign destroy.
            if( pState->pConfig->despawnEntityOnDestroy && pContext != nullptr && pContext->pEventSystem != nullptr )
            {
                pContext->pEventSystem->addHandler( pHandler );
            }
            return ImpactNodeResult_Success;
        }

        uint32_t releaseState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext )
        {
            SpawnEntityState* pState = getState( pImpact, nodeIndex );
            SpawnEntityEventHandler* pHandler = pState->getHandler();
            // Only despawning nodes remove their entity at release. An entity already destroyed
            // was cleared by the handler, so a reused id is not removed.
            if( pState->pConfig->despawnEntityOnDestroy )
            {
                if( pState->lastSpawned != InvalidEntityId && pContext != nullptr && pContext->pSpawner != nullptr )
                {
                    pContext->pSpawner->destroyEntity( pState->lastSpawned, false );
                }
                pState->lastSpawned = InvalidEntityId;
            }
            // The listener is removed only through the event system recorded in the handler, so an
            // unregistered handler is left alone.
            if( pHandler->pEventSystem != nullptr )
            {
                pHandler->pEventSystem->removeListener( pHandler );
            }
            // An explicit destructor call matches the placement new in initState; the bytes
            // themselves belong to the impact.
            pHandler->~SpawnEntityEventHandler();
            return ImpactNodeResult_Success;
        }

        void moveState( Impact*, uint32_t, const void* pOldState, void* pNewState, ImpactContext* )
        {
            SpawnEntityState* pState = static_cast< SpawnEntityState* >( pNewState );
            // The handler's back-pointer still names the old address after a move and must be
            // reset before any event arrives.
            pState->getHandler()->pState = pState;
            // The spawned entity now belongs to the rebuilt state: the old state's release must not remove it.
            static_cast< SpawnEntityState* >( const_cast< void* >( pOldState ) )->lastSpawned = InvalidEntityId;
        }

        EntityId getLastSpawnedEntity( Impact* pImpact, uint32_t nodeIndex )
        {
            return getState( pImpact, nodeIndex )->lastSpawned;
        }

        void handleImpactWithoutData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                      const ImpactDataArray& input )
        {
            SpawnRun run;
            if( !prepareRun( &run, pImpact, pContext, nodeIndex ) )
            {
                return;
            }
            const SpawnEntityImpactNodeConfig& config = *run.pConfig;
            // Without input data, only the Owner position rule has a place to spawn; other
            // position rules spawn nothing but still run the children.
            if( config.spawnPosition == SpawnPosition_Owner )
            {
                Quaternion orientation = NodeIdentityOrientation;
                bool decided = false;
                bool spawn = computeSpawnOrientation( &orientation, run, &decided );
                // OwnerToTarget without a target falls back to the owner's orientation. Target and
                // TargetToOwner stay undecided and spawn nothing.
                if( !decided && config.spawnOrientation == SpawnOrientation_OwnerToTarget )
                {
                    orientation = run.ownerOrientation;
                    spawn = true;
                }
                if( spawn )
                {
                    spawnOnce( run, run.ownerBasedPosition, orientation, getCursorTargetPosition( run ),
                               getCursorTarget( run ) );
                }
            }
            // Children run whether or not anything spawned, but not when prepareRun failed.
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }

        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input )
        {
            SpawnRun run;
            if( !prepareRun( &run, pImpact, pContext, nodeIndex ) )
            {
                return;
            }
            const SpawnEntityImpactNodeConfig& config = *run.pConfig;
            const EntityInteractionData* pElements = getEntityElements( input );
            // Input of another element type yields no elements, so the loop is skipped and only
            // the children run.
            const uint64_t count = pElements != nullptr ? input.count : 0u;
            for( uint64_t index = 0u; index < count; ++index )
            {
                const EntityInteractionData& element = pElements[ index ];
                const EntityId target = element.target.id;
                Vector3 currentPosition = {};
                Quaternion targetOrientation = {};
                // Targets that are invalid or have no transform are skipped one by one; the other
                // elements still spawn.
                if( target == InvalidEntityId || pContext->pPositionProvider == nullptr ||
                    !pContext->pPositionProvider->getEntityTransform( &currentPosition, &targetOrientation, target,
                                                                      CurrentTransformKey ) )
                {
                    continue;
                }
                Vector3 t = element.target.position;
                // The y of the target's position is raised by the entity radius that the position
                // provider reports.
                if( config.adjustTargetPositionHalfHeight )
                {
                    t.y += pContext->pPositionProvider->getEntityRadius( target );
                }
                Vector3 position = run.ownerBasedPosition;
                bool atTarget = false;
                // Target spawns at the adjusted target position and ContactPosition at the
                // element's contact point. Both are offset in the target's orientation, and any
                // other rule keeps the owner-based position.
                if( config.spawnPosition == SpawnPosition_Target )
                {
                    position = computeSpawnPosition( config, t, targetOrientation );
                    atTarget = true;
                }
                else if( config.spawnPosition == SpawnPosition_ContactPosition )
                {
                    position = computeSpawnPosition( config, element.contactPoint, targetOrientation );
                    atTarget = true;
                }
                // When spawning at the target or contact, the spawn point is the aim. Otherwise
                // the adjusted target position is, so an owner-based spawn looks towards the
                // target.
                const Vector3& aim = atTarget ? position : t;
                Quaternion orientation = NodeIdentityOrientation;
                bool decided = false;
                if( !computeSpawnOrientation( &orientation, run, &decided ) )
                {
                    if( decided )
                    {
                        continue;
                    }
                    switch( config.spawnOrientation )
                    {
                        case SpawnOrientation_Target:
                            orientation = element.target.orientation;
                            break;
                        case SpawnOrientation_OwnerToTarget:
                            orientation = lookRotationBetween( run.ownerBasedPosition, aim, run.ownerOrientation );
                            break;
                        case SpawnOrientation_TargetToOwner:
                            // When the two points coincide, TargetToOwner falls back to the
                            // target's own orientation instead of the owner's.
                            orientation = lookRotationBetween( aim, run.ownerBasedPosition, element.target.orientation );
                            break;
                        default:
                            continue;
                    }
                }
                // Entity inputs always give the aim and the element's entity as the target,
                // whatever the orientation rule.
                spawnOnce( run, position, orientation, aim, target );
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }

        void handleImpactWithVoxelSelection( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                             const ImpactDataArray& input )
        {
            SpawnRun run;
            if( !prepareRun( &run, pImpact, pContext, nodeIndex ) )
            {
                return;
            }
            const VoxelSelection* pElements = input.elementType == VoxelSelection::SignatureCrc
                                                  ? static_cast< const VoxelSelection* >( input.pElements )
                                                  : nullptr;
            const uint64_t count = pElements != nullptr ? input.count : 0u;
            for( uint64_t index = 0u; index < count; ++index )
            {
                // A selection without a neighbour voxel names no place to stand on.
                if( pElements[ index ].zOrderAdjacent == InvalidVoxelIndex )
                {
                    continue;
                }
                Vector3 corner = {};
                decodeVoxelMortonIndex( &corner, pElements[ index ].zOrderAdjacent );
                // Example: a neighbour voxel with corner (3, 7, -2) gives the foot point (3.5, 7,
                // -1.5), the middle of its floor.
                const Vector3 foot{ corner.x + 0.5f, corner.y, corner.z + 0.5f, 0.0f };
                spawnAtPoint( run, foot, false );
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }

        void handleImpactWithPosition( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                       const ImpactDataArray& input )
        {
            SpawnRun run;
            if( !prepareRun( &run, pImpact, pContext, nodeIndex ) )
            {
                return;
            }
            const ImpactPosition* pElements = input.elementType == ImpactPosition::SignatureCrc
                                                  ? static_cast< const ImpactPosition* >( input.pElements )
                                                  : nullptr;
            const uint64_t count = pElements != nullptr ? input.count : 0u;
            for( uint64_t index = 0u; index < count; ++index )
            {
                // Position inputs are marked so that directional rules pass the point on as the
                // spawn's target position.
                spawnAtPoint( run, pElements[ index ].position, true );
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace spawn_entity_impact_node

    namespace despawn_entity_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< DespawnEntityImpactNodeConfig >( pImpact, nodeIndex );
            EventHeader* pHeader = nullptr;
            // A full event box drops the request; the island destroys the entity when it handles the event.
            if( pContext->pEventSystem != nullptr && pContext->pEventSystem->postDestroyEvent( &pHeader, nullptr ) )
            {
                DestroyEventData* pEvent = static_cast< DestroyEventData* >( pHeader->pData );
                // The entity is chosen by the node's selector at the moment the event is posted,
                // not when the event is handled.
                pEvent->entityId = selectImpactEntity( pImpact, pConfig->entitySelector );
                // The entity is removed without dropping loot.
                pEvent->dropLoot = false;
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace despawn_entity_impact_node

    namespace replace_entity_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< ReplaceEntityImpactNodeConfig >( pImpact, nodeIndex );
            const EntitySystem* pEntities = getImpactEntitySystem( pContext );
            EntitySpawner* pSpawner = pContext->pSpawner;
            if( pEntities != nullptr && pSpawner != nullptr )
            {
                // Ids handled already are passed over by later walks: an entity whose removal is still under way,
                // or a replacement under a reused id, is never taken again, so the node makes one pass.
                const uint64_t bitBytes = ( pEntities->getEntityIdCount() + 7u ) / 8u;
                // Two scratch arrays hold the state: a bit per entity id for the handled set, and
                // one batch of collected ids.
                ScratchArray< uint8_t > handled;
                ScratchArray< ImpactEntityId > batch;
                if( !handled.reserve( pContext, bitBytes ) || !batch.reserve( pContext, ReplaceEntityBatchSize ) )
                {
                    // Without scratch memory the impact fails and its children are not run.
                    failImpact( pImpact );
                    return;
                }
                // All bits start clear so that the first walk sees every matching entity.
                std::memset( handled.data(), 0, bitBytes );
                // The filter matches the configured original template and skips ids whose bit is
                // set in the handled array.
                const EntityWalkFilter filter{ pEntities->baseComponentTypeCrc, pConfig->orgEntity, false,
                                               handled.data() };
                // At most as many as matched at the start: replacements of the same template under ids not seen
                // before would otherwise keep every walk full.
                uint64_t matched = 0u;
                // The limit stays unbounded until the first walk sets it to that walk's match
                // count.
                uint64_t limit = ~uint64_t( 0u );
                uint64_t processed = 0u;
                do
                {
                    batch.count = 0u;
                    matched = collectEntitiesOfComponentType( &batch, *pEntities, filter );
                    if( processed == 0u )
                    {
                        limit = matched;
                    }
                    // Example: 300 matched at the start and 256 already processed clamp this batch
                    // to 44, even if the walk found more.
                    batch.count = batch.count < limit - processed ? batch.count : limit - processed;
                    processed += batch.count;
                    for( uint64_t index = 0u; index < batch.count; ++index )
                    {
                        const EntityId id = batch.pElements[ index ].id;
                        // The bit is set only for ids inside the bitset; ids beyond the count
                        // taken at the start are not marked.
                        if( uint64_t( id >> 3 ) < bitBytes )
                        {
                            // Example: id 19 sets bit 3 of byte 2.
                            handled.data()[ id >> 3 ] = uint8_t( handled.data()[ id >> 3 ] | ( 1u << ( id & 7u ) ) );
                        }
                        const EntityRecord* pRecord = nullptr;
                        // The record is read before the destroy, because its creation parameter is
                        // what the replacement is built with. Without a record, a default
                        // parameter is used.
                        pSpawner->getEntityRecord( &pRecord, id );
                        const CreationParameter parameter =
                            pRecord != nullptr ? pRecord->creationParameter : CreationParameter{};
                        pSpawner->destroyEntity( id, false );
                        if( pConfig->newEntity != 0u )
                        {
                            // A new template of 0 turns the node into a plain removal of every
                            // matching entity.
                            pSpawner->createEntity( pConfig->newEntity, &parameter );
                        }
                    }
                } while( matched > ReplaceEntityBatchSize && processed < limit );
            }
            // Children run after the replacement, and also when there is no entity system or
            // spawner.
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace replace_entity_impact_node
}  // namespace quor
