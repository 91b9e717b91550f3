/*
 * Builds and narrows the lists of target elements that impact nodes pass to their children. The
 * selectors make elements for the owner, the spawner, the creation target, entities touched by
 * segment or shape collider queries, and entities found by component type or lifetime; the filters
 * keep elements by affiliation, template, friend or foe, line of sight, first element or a random
 * element. Every handler collects its result in a ScratchArray reserved from the context, fails
 * the impact when that reservation or a required pose lookup fails, and otherwise calls
 * Impact::executeChildren with the result, even when it is empty. The friend/foe filter and the
 * enemies-in-range check keep per-node state: initState copies it into the impact's node state,
 * and each handleImpact reads it back from there.
 */
#include "vx_impacts/sources/global/impact_nodes_entity_selection.h"

#include "math/sources/global/rotation.h"
#include "vx_impacts/sources/global/impact_entity_walks.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_node_scratch.h"

#include "collision/sources/global/coll_system.h"
#include "collision/sources/global/shape_math.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/position_provider.h"

#include "base/sources/global/random.h"
#include "math/sources/global/math_constants.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Hit buffers get the same bound as the output lists, and each ContactList is handed this
        // number as its capacity.
        constexpr uint32_t CollisionHitCapacity = ImpactConfig_MaxTargets;

        // An element for an entity: no source, the entity's pose at the impact's time (zero and identity without
        // one) as target, the target position as contact point.
        EntityInteractionData makeEntityElement( ImpactContext* pContext, const Impact* pImpact, EntityId entity )
        {
            // Zeroing first gives every field not set below a defined value; the source stays
            // empty, with InvalidEntityId and the identity pose.
            EntityInteractionData element = {};
            element.source.position = Vector3Zero;
            element.source.orientation = NodeIdentityOrientation;
            element.source.id = InvalidEntityId;
            element.target.position = Vector3Zero;
            element.target.orientation = NodeIdentityOrientation;
            // The pose is read at the impact's time index. When the lookup fails, the target is
            // set back to zero and identity, so nothing the failed call left in these fields is
            // kept.
            if( !getNodeEntityPose( pContext, entity, pImpact->getTimeIndex(), &element.target.position,
                          &element.target.orientation ) )
            {
                element.target.position = Vector3Zero;
                element.target.orientation = NodeIdentityOrientation;
            }
            element.target.id = entity;
            // The contact point defaults to the target position; callers that have a real contact
            // from a collision hit overwrite it.
            element.contactPoint = element.target.position;
            return element;
        }

        // Of the two colliders in a contact, the entity is A when A's isA flags carry
        // EntityColliderFlag, and B otherwise. For example, a hit between a wall (A, no entity
        // flag) and an entity (B) yields B's id.
        EntityId getHitEntity( const ContactEventData& hit )
        {
            return EntityId( ( hit.colliderInfoA.flags.isA & EntityColliderFlag ) != 0u ? hit.colliderInfoA.id
                                                                                          : hit.colliderInfoB.id );
        }

        // Without an entity config provider every entity, the owner included, counts as
        // Affiliation_Neutral. The friend filter then passes all elements and the foe filter
        // passes none.
        uint32_t getAffiliation( ImpactContext* pContext, EntityId entity )
        {
            return pContext->pEntityConfigProvider != nullptr
                       ? pContext->pEntityConfigProvider->getConfigComponentValue( entity )
                       : uint32_t( Affiliation_Neutral );
        }

        // One-entity selections: the input's elements, then the entity unless one of them targets it already.
        void runOneEntitySelection( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                    const ImpactDataArray& input, bool addEntity,
                                    const EntityInteractionData& entityElement )
        {
            // A null element pointer is treated as an empty input, so the count below ignores
            // input.count in that case.
            const EntityInteractionData* pInput = getEntityElements( input );
            const uint64_t inputCount = pInput != nullptr ? input.count : 0u;
            ScratchArray< EntityInteractionData > output;
            // One slot more than the input, so the extra entity always fits after a full copy of
            // the input.
            if( !output.reserve( pContext, inputCount + 1u ) )
            {
                failImpact( pImpact );
                return;
            }
            bool present = false;
            for( uint64_t index = 0u; index < inputCount; ++index )
            {
                output.append( pInput[ index ] );
                // Presence is decided by target id only: an input element aimed at the same entity
                // keeps the entity from being added a second time, whatever its pose or source.
                present = present || pInput[ index ].target.id == entityElement.target.id;
            }
            // With addEntity false, which callers pass when the entity is unusable, the children
            // get the input unchanged.
            if( addEntity && !present )
            {
                output.append( entityElement );
            }
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }

        // The entities a segment collider from start to end touches, but the owner and the excluded one.
        bool appendEntitiesAlongSegment( Impact* pImpact, ImpactContext* pContext,
                                         ScratchArray< EntityInteractionData >* pOutput, const Vector3& start,
                                         const Vector3& end, EntityId excluded )
        {
            // Without a collision system nothing is appended, but success is returned, so callers
            // go on and run their children with what they already have.
            if( pContext->pCollSystem == nullptr )
            {
                return true;
            }
            SegmentColliderData segment = {};
            // The segment is not itself an entity collider and is tested against entity colliders
            // only.
            segment.flags.isA = 0u;
            segment.flags.checkAgainst = EntityColliderFlag;
            segment.offset = Vector3Zero;
            segment.type = SegmentColliderData::SignatureCrc;
            const Vector3 delta = shapemath::sub( end, start );
            const float length = shapemath::length( delta );
            // The direction is normalised, and a near-zero length gives a zero direction so that
            // nothing is divided by zero. Example: start (0,0,0) and end (0,0,10) give length 10
            // and direction (0,0,1).
            segment.direction = isNearlyZero( length ) ? Vector3Zero : shapemath::mul( delta, 1.0f / length );
            segment.length = length;
            ScratchArray< ContactEventData > hits;
            // Returns false only when the hit buffer cannot be reserved; callers then fail the
            // impact.
            if( !hits.reserve( pContext, CollisionHitCapacity ) )
            {
                return false;
            }
            ContactList list{ hits.data(), 0u, CollisionHitCapacity };
            // The query is placed at start with the identity orientation, and it gets the impact's
            // owner and time index.
            pContext->pCollSystem->queryCollider( &list, segment, start, NodeIdentityOrientation, pImpact->getOwner(),
                                                  pImpact->getTimeIndex() );
            // Stops once the output is full, dropping the remaining hits. The output may be shared
            // across several calls, so a fill reached by earlier segments counts here too.
            for( uint32_t index = 0u; index < list.count && !pOutput->isFull(); ++index )
            {
                const EntityId entity = getHitEntity( list.pRecords[ index ] );
                // The owner never selects itself, and the excluded entity (the end target for
                // owner-to-target segments) is left out of its own segment.
                if( entity == pImpact->getOwner() || entity == excluded )
                {
                    continue;
                }
                EntityInteractionData element = makeEntityElement( pContext, pImpact, entity );
                // The contact point comes from the collision record rather than from the entity's
                // position.
                element.contactPoint = list.pRecords[ index ].contactPoint;
                pOutput->append( element );
            }
            return true;
        }

        // The forward axis is local +Z rotated by q, with w set to 0 so it is treated as a
        // direction.
        Vector3 getForwardAxis( const Quaternion& q ) { return rotateVector( q, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f } ); }
    }  // namespace

    namespace select_owner_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // Unlike the spawner selector, an invalid owner fails the whole impact instead of
            // running the children.
            const EntityId owner = pImpact->getOwner();
            if( owner == InvalidEntityId )
            {
                failImpact( pImpact );
                return;
            }
            // The owner is appended after the input, unless an input element already targets the
            // owner.
            runOneEntitySelection( pImpact, pContext, nodeIndex, input, true,
                                   makeEntityElement( pContext, pImpact, owner ) );
        }
    }  // namespace select_owner_impact_node

    namespace select_spawner_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // The spawner element is appended whatever id getSpawner returns, unless an input
            // element already targets that id.
            runOneEntitySelection( pImpact, pContext, nodeIndex, input, true,
                                   makeEntityElement( pContext, pImpact, pImpact->getSpawner() ) );
        }
    }  // namespace select_spawner_impact_node

    namespace select_creation_target_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            uint64_t size = 0u;
            // The source data are raw bytes; the record is copied out with memcpy, so its layout
            // needs no alignment from the buffer.
            const uint8_t* pSource = pImpact->getSourceData( &size );
            CreationTargetSourceData record = {};
            bool usable = false;
            EntityInteractionData element = {};
            // The comma expression copies the record and then tests its kind. It runs only when
            // enough bytes exist, so a short buffer is never read past its end.
            if( pSource != nullptr && size >= sizeof( record ) &&
                ( std::memcpy( &record, pSource, sizeof( record ) ), record.kind == CreationTargetSourceData::Kind ) )
            {
                // Starting from an element for InvalidEntityId gives an empty source and zero
                // pose; the record's own entity and pose then replace the target.
                element = makeEntityElement( pContext, pImpact, InvalidEntityId );
                element.target.id = record.entity;
                element.target.position = record.position;
                element.target.orientation = record.orientation;
                element.contactPoint = record.position;
                // A record naming InvalidEntityId is still built but not added, so the children
                // get only the input.
                usable = record.entity != InvalidEntityId;
            }
            else
            {
                // Fallback: the impact's target, usable only if its pose is found at the impact's
                // time. The local pose serves only that check, since makeEntityElement looks the
                // pose up again.
                Vector3 position = {};
                Quaternion orientation = {};
                const EntityId target = pImpact->getTarget();
                usable = getNodeEntityPose( pContext, target, pImpact->getTimeIndex(), &position, &orientation );
                element = makeEntityElement( pContext, pImpact, target );
            }
            // When usable is false, the children receive the input alone.
            runOneEntitySelection( pImpact, pContext, nodeIndex, input, usable, element );
        }
    }  // namespace select_creation_target_impact_node

    namespace select_along_segment_impact_node
    {
        void handleImpactWithoutData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                      const ImpactDataArray& )
        {
            // Without input data, one segment runs from the owner along its forward axis for the
            // configured collider length.
            const auto* pConfig = getNodeConfig< SelectAlongSegmentImpactNodeConfig >( pImpact, nodeIndex );
            Vector3 position = {};
            Quaternion orientation = {};
            ScratchArray< EntityInteractionData > output;
            // A missing owner pose or a failed reservation fails the impact before any query runs.
            if( !getNodeEntityPose( pContext, pImpact->getOwner(), pImpact->getTimeIndex(), &position, &orientation ) ||
                !output.reserve( pContext, ImpactConfig_MaxTargets ) )
            {
                failImpact( pImpact );
                return;
            }
            // end = position + forward * length. Example: an owner at (1,0,2) with the identity
            // orientation and a length of 5 gives an end of (1,0,7).
            const Vector3 end =
                shapemath::add( position, shapemath::mul( getForwardAxis( orientation ), pConfig->colliderData.length ) );
            // Passing InvalidEntityId as the excluded id leaves only the owner out.
            if( !appendEntitiesAlongSegment( pImpact, pContext, &output, position, end, InvalidEntityId ) )
            {
                failImpact( pImpact );
                return;
            }
            // The input is not passed on; only the entities the segment touched reach the
            // children.
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }

        // With input data, a segment runs from the owner to each input target's position. The
        // input elements themselves are not passed on, only the entities between the owner and
        // each target, each target excluded from its own segment.
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input )
        {
            Vector3 position = {};
            Quaternion orientation = {};
            ScratchArray< EntityInteractionData > output;
            if( !getNodeEntityPose( pContext, pImpact->getOwner(), pImpact->getTimeIndex(), &position, &orientation ) ||
                !output.reserve( pContext, ImpactConfig_MaxTargets ) )
            {
                failImpact( pImpact );
                return;
            }
            const EntityInteractionData* pInput = getEntityElements( input );
            const uint64_t inputCount = pInput != nullptr ? input.count : 0u;
            for( uint64_t index = 0u; index < inputCount; ++index )
            {
                const EntityId target = pInput[ index ].target.id;
                Vector3 targetPosition = {};
                // A target whose pose cannot be found is skipped silently instead of failing the
                // impact.
                if( !getNodeEntityPose( pContext, target, pImpact->getTimeIndex(), &targetPosition, nullptr ) )
                {
                    continue;
                }
                // All segments append into one output, so once it is full the later targets add
                // nothing.
                if( !appendEntitiesAlongSegment( pImpact, pContext, &output, position, targetPosition, target ) )
                {
                    failImpact( pImpact );
                    return;
                }
            }
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace select_along_segment_impact_node

    namespace select_shape_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // Queries every configured collider and lists the entities hit, then appends the input
            // elements after them.
            const auto* pConfig = getNodeConfig< SelectShapeImpactNodeConfig >( pImpact, nodeIndex );
            ScratchArray< EntityInteractionData > output;
            ScratchArray< ContactEventData > hits;
            // Both arrays are reserved before any query, so a failure leaves no partial result.
            if( !output.reserve( pContext, ImpactConfig_MaxTargets ) ||
                !hits.reserve( pContext, CollisionHitCapacity ) )
            {
                failImpact( pImpact );
                return;
            }
            const EntityId owner = pImpact->getOwner();
            ContactList list{ hits.data(), 0u, CollisionHitCapacity };
            // Every collider is queried at the world origin with the identity orientation, and all
            // queries write into the one contact list.
            if( pContext->pCollSystem != nullptr )
            {
                for( uint32_t index = 0u; index < pConfig->collider.list.count; ++index )
                {
                    const ColliderData* pCollider = getColliderArrayEntry( pConfig->collider, index );
                    // Null collider entries are skipped.
                    if( pCollider != nullptr )
                    {
                        pContext->pCollSystem->queryCollider( &list, *pCollider, Vector3Zero, NodeIdentityOrientation,
                                                              owner, pImpact->getTimeIndex() );
                    }
                }
            }
            Vector3 ownerPosition = Vector3Zero;
            Quaternion ownerOrientation = NodeIdentityOrientation;
            // A missing owner pose is not fatal: the source pose falls back to zero and identity.
            if( !getNodeEntityPose( pContext, owner, pImpact->getTimeIndex(), &ownerPosition, &ownerOrientation ) )
            {
                ownerPosition = Vector3Zero;
                ownerOrientation = NodeIdentityOrientation;
            }
            // An entity that two colliders touch is listed twice: downstream nodes count hits, not entities.
            for( uint32_t index = 0u; index < list.count && !output.isFull(); ++index )
            {
                const EntityId entity = getHitEntity( list.pRecords[ index ] );
                // Hits on the owner or on an invalid id are dropped.
                if( entity == owner || entity == InvalidEntityId )
                {
                    continue;
                }
                EntityInteractionData element = makeEntityElement( pContext, pImpact, entity );
                // The source id is the owner even when it is invalid; the owner's pose is copied
                // only for a valid owner.
                element.source.id = owner;
                if( owner != InvalidEntityId )
                {
                    element.source.position = ownerPosition;
                    element.source.orientation = ownerOrientation;
                }
                element.contactPoint = list.pRecords[ index ].contactPoint;
                output.append( element );
            }
            // Input elements come after the hits and only while room remains, so the hits take
            // precedence when capacity runs out.
            const EntityInteractionData* pInput = getEntityElements( input );
            const uint64_t inputCount = pInput != nullptr ? input.count : 0u;
            for( uint64_t index = 0u; index < inputCount && !output.isFull(); ++index )
            {
                output.append( pInput[ index ] );
            }
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace select_shape_impact_node

    namespace select_entities_by_type_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            // Collects entities matching the configured component type, template and ancestry
            // check, and gives each one an element.
            const auto* pConfig = getNodeConfig< SelectEntitiesByTypeImpactNodeConfig >( pImpact, nodeIndex );
            ScratchArray< ImpactEntityId > ids;
            if( !ids.reserve( pContext, ImpactConfig_MaxTargets ) )
            {
                failImpact( pImpact );
                return;
            }
            // Without an entity system the list stays empty, and the children still run with no
            // targets.
            const EntitySystem* pEntities = getImpactEntitySystem( pContext );
            if( pEntities != nullptr )
            {
                EntityWalkFilter filter{ pConfig->componentType, pConfig->entityTemplateCRC, pConfig->checkAncestry };
                collectEntitiesOfComponentType( &ids, *pEntities, filter );
            }
            ScratchArray< EntityInteractionData > output;
            // The output is reserved for exactly as many elements as ids were collected.
            if( !output.reserve( pContext, ids.count ) )
            {
                failImpact( pImpact );
                return;
            }
            for( uint64_t index = 0u; index < ids.count; ++index )
            {
                // Each element reads the entity's pose at the impact's time, with zero and
                // identity when there is none.
                output.append( makeEntityElement( pContext, pImpact, ids.pElements[ index ].id ) );
            }
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace select_entities_by_type_impact_node

    namespace select_entity_by_lifetime_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            // Picks the single youngest or oldest entity with a lifetime component and the
            // configured template.
            const auto* pConfig = getNodeConfig< SelectEntityByLifetimeImpactNodeConfig >( pImpact, nodeIndex );
            ScratchArray< ImpactEntityId > ids;
            ScratchArray< EntityInteractionData > output;
            // The output needs room for one element only, since at most one entity is picked.
            if( !ids.reserve( pContext, ImpactConfig_MaxTargets ) || !output.reserve( pContext, 1u ) )
            {
                failImpact( pImpact );
                return;
            }
            const EntitySystem* pEntities = getImpactEntitySystem( pContext );
            if( pEntities != nullptr )
            {
                // Ancestry is never checked here, unlike the by-type selector.
                EntityWalkFilter filter{ LifeTimeComponentTypeCrc, pConfig->entityTemplateCRC, false };
                collectEntitiesOfComponentType( &ids, *pEntities, filter );
            }
            const bool youngest = pConfig->selector == LifetimeSelector_Youngest;
            // A candidate equal to ids.count means none has been picked yet.
            uint64_t candidate = ids.count;
            for( uint64_t index = 0u; index < ids.count; ++index )
            {
                // Example: ages 3, 1, 1 with youngest picks index 1, and with oldest picks index
                // 0.
                const float age = ids.pElements[ index ].age;
                // Strictly younger or older replaces: of equal ages the one met first stays.
                if( candidate == ids.count || ( youngest ? age < ids.pElements[ candidate ].age
                                                         : age > ids.pElements[ candidate ].age ) )
                {
                    candidate = index;
                }
            }
            // With no matching entity the children get an empty list.
            if( candidate != ids.count )
            {
                output.append( makeEntityElement( pContext, pImpact, ids.pElements[ candidate ].id ) );
            }
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace select_entity_by_lifetime_impact_node

    namespace affiliation_filter_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // Keeps the input elements whose target affiliation appears in the configured list.
            const auto* pConfig = getNodeConfig< AffiliationFilterImpactNodeConfig >( pImpact, nodeIndex );
            const EntityInteractionData* pInput = getEntityElements( input );
            const uint64_t inputCount = pInput != nullptr ? input.count : 0u;
            // Affiliation entries with no data count as none, so nothing passes and the
            // reservation is for zero elements.
            const uint64_t entryCount = pConfig->affiliations.pData != nullptr ? pConfig->affiliations.count : 0u;
            // An element passes once per equal entry, so the output can hold more than the input: room for the
            // input times the entries, never written past.
            ScratchArray< EntityInteractionData > output;
            // Example: entries {1,1} and two inputs reserve 4; an input of affiliation 1 is
            // appended twice.
            if( !output.reserve( pContext, inputCount * entryCount ) )
            {
                failImpact( pImpact );
                return;
            }
            for( uint64_t index = 0u; index < inputCount; ++index )
            {
                // The affiliation is cast to int32_t to compare with the signed configured
                // entries.
                const int32_t affiliation = int32_t( getAffiliation( pContext, pInput[ index ].target.id ) );
                for( uint64_t entry = 0u; entry < entryCount; ++entry )
                {
                    if( pConfig->affiliations.pData[ entry ] == affiliation )
                    {
                        output.append( pInput[ index ] );
                    }
                }
            }
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace affiliation_filter_impact_node

    namespace entity_type_filter_impact_node
    {
        namespace
        {
            struct TemplateTest
            {
                ImpactContext* pContext;
                const EntityTypeFilterImpactNodeConfig* pConfig;
            };
            // An element passes when the template match equals selectMatching, so selectMatching
            // false keeps the non-matching ones. Without a provider nothing matches, and only
            // selectMatching false passes elements.
            bool passes( void* pUser, const EntityInteractionData& element )
            {
                const TemplateTest& test = *static_cast< const TemplateTest* >( pUser );
                EntityConfigProvider* pProvider = test.pContext->pEntityConfigProvider;
                const bool matches =
                    pProvider != nullptr && pProvider->isOfTemplateType( pProvider->getEntityTemplateCrc( element.target.id ),
                                                                         test.pConfig->templateCRC );
                return matches == test.pConfig->selectMatching;
            }
        }  // namespace

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // The test lives on the stack for the duration of the filter step, which receives it
            // through the pUser pointer.
            TemplateTest test{ pContext, getNodeConfig< EntityTypeFilterImpactNodeConfig >( pImpact, nodeIndex ) };
            runEntityFilterStep( pImpact, pContext, nodeIndex, input, &passes, &test );
        }
    }  // namespace entity_type_filter_impact_node

    namespace friend_foe_filter_impact_node
    {
        namespace
        {
            struct AffiliationTest
            {
                ImpactContext* pContext;
                FriendFoeFilterState state;
            };
            // Compares each target's affiliation with the owner's, as captured in the node state.
            bool passes( void* pUser, const EntityInteractionData& element )
            {
                const AffiliationTest& test = *static_cast< const AffiliationTest* >( pUser );
                const uint32_t affiliation = getAffiliation( test.pContext, element.target.id );
                switch( test.state.selectType )
                {
                    case SelectType_Friend:
                        return affiliation == test.state.ownerAffiliation;
                    case SelectType_Foe:
                        return affiliation != test.state.ownerAffiliation;
                    // Any other select type passes no element.
                    default:
                        return false;
                }
            }
        }  // namespace

        // The owner's affiliation is captured once, at init; a later change to it does not reach
        // this filter. The state is copied byte-wise into the node's state memory.
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext )
        {
            const auto* pNode = static_cast< const FriendFoeFilterImpactNodeConfig* >( pConfig );
            const FriendFoeFilterState state{ getAffiliation( pContext, pImpact->getOwner() ), pNode->selectType };
            std::memcpy( pImpact->getNodeState( nodeIndex ), &state, sizeof( state ) );
            return ImpactNodeResult_Success;
        }

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            AffiliationTest test{ pContext, {} };
            // The state is copied back out with memcpy rather than read through a cast pointer.
            std::memcpy( &test.state, pImpact->getNodeState( nodeIndex ), sizeof( test.state ) );
            runEntityFilterStep( pImpact, pContext, nodeIndex, input, &passes, &test );
        }
    }  // namespace friend_foe_filter_impact_node

    namespace line_of_sight_filter_impact_node
    {
        namespace
        {
            struct SightTest
            {
                Impact* pImpact;
                ImpactContext* pContext;
                const LineOfSightFilterImpactNodeConfig* pConfig;
            };
            // An element passes when a segment from the owner's eye to a point above the target
            // hits nothing.
            bool passes( void* pUser, const EntityInteractionData& element )
            {
                const SightTest& test = *static_cast< const SightTest* >( pUser );
                Vector3 position = {};
                Quaternion orientation = {};
                // The owner's pose is read at CurrentTransformKey, not at the impact's time index.
                // Without an owner pose every element fails.
                if( !getNodeEntityPose( test.pContext, test.pImpact->getOwner(), CurrentTransformKey, &position, &orientation ) )
                {
                    return false;
                }
                // Without a collision system every element passes.
                if( test.pContext->pCollSystem == nullptr )
                {
                    return true;
                }
                // Eye: owner position plus the configured offset rotated by the owner's
                // orientation. Aim: the element's stored target position raised by 1 on y.
                const Vector3 eye =
                    shapemath::add( position, rotateVector( orientation, test.pConfig->sourcePositionOffset ) );
                const Vector3 aim = shapemath::add( element.target.position, Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } );
                ContactEventData hits[ LineOfSightHitCapacity ];
                ContactList list{ hits, 0u, LineOfSightHitCapacity };
                // Passes only when the query reports zero hits against LineOfSightCollisionMask;
                // the hit buffer lives on the stack.
                return test.pContext->pCollSystem->querySegment( &list, eye, aim, 0u, LineOfSightCollisionMask ) == 0u;
            }
        }  // namespace

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            SightTest test{ pImpact, pContext, getNodeConfig< LineOfSightFilterImpactNodeConfig >( pImpact, nodeIndex ) };
            runEntityFilterStep( pImpact, pContext, nodeIndex, input, &passes, &test );
        }
    }  // namespace line_of_sight_filter_impact_node

    namespace one_target_filter_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const EntityInteractionData* pInput = getEntityElements( input );
            // Only the first element goes on; a null input gives a count of zero.
            const ImpactDataArray passed{ EntityInteractionData::SignatureCrc, pInput, pInput != nullptr ? 1u : 0u };
            Impact::executeChildren( pImpact, pContext, passed, nodeIndex );
        }
    }  // namespace one_target_filter_impact_node

    namespace random_target_filter_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const EntityInteractionData* pInput = getEntityElements( input );
            const uint64_t count = pInput != nullptr ? input.count : 0u;
            const EntityInteractionData* pChosen = pInput;
            // With zero or one element, pChosen is the input pointer itself: null, or the only
            // element.
            if( count > 1u )
            {
                // Seeded by the list itself: the same targets give the same choice on every run and every island.
                MersenneTwister twister;
                // The seed is the first target id times the count, wrapping in 32 bits. Example:
                // id 7 and count 3 give seed 21.
                twister.seed( uint32_t( pInput[ 0 ].target.id ) * uint32_t( count ) );
                pChosen = &pInput[ twister.nextIntInRange( 0u, uint32_t( count - 1u ) ) ];
            }
            const ImpactDataArray passed{ EntityInteractionData::SignatureCrc, pChosen, pChosen != nullptr ? 1u : 0u };
            Impact::executeChildren( pImpact, pContext, passed, nodeIndex );
        }
    }  // namespace random_target_filter_impact_node

    namespace check_enemies_in_range_impact_node
    {
        // Release does nothing: the state holds only a config pointer and counters.
        uint32_t releaseState( Impact*, uint32_t, ImpactContext* ) { return ImpactNodeResult_Success; }

        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* )
        {
            // The state starts with the config pointer and two zero counters, the previous count
            // and the fired flag.
            const CheckEnemiesInRangeState state{ static_cast< const CheckEnemiesInRangeImpactNodeConfig* >( pConfig ),
                                                  0u, 0u };
            std::memcpy( pImpact->getNodeState( nodeIndex ), &state, sizeof( state ) );
            return ImpactNodeResult_Success;
        }

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            auto* pState = static_cast< CheckEnemiesInRangeState* >( pImpact->getNodeState( nodeIndex ) );
            const EntityInteractionData* pInput = getEntityElements( input );
            const uint64_t count = pInput != nullptr ? input.count : 0u;
            // Anything other than exactly one target is traced at level 1 and fails the impact.
            if( count != 1u )
            {
                traceNodeLine( pContext, 1, pImpact->getOwner(),
                               "[CheckEnemiesInRange] Impact '%s' needs exactly one target, it got %llu.\n",
                               pImpact->getDebugName(), static_cast< unsigned long long >( count ) );
                failImpact( pImpact );
                return;
            }
            const CheckEnemiesInRangeImpactNodeConfig& config = *pState->pConfig;
            // Counts enemies within config.range of the single target's stored position; without a
            // position provider the count is 0.
            const uint8_t now = pContext->pPositionProvider != nullptr
                                    ? pContext->pPositionProvider->countEnemiesInRange( pInput[ 0 ].target.position,
                                                                                         config.range )
                                    : uint8_t( 0u );
            const uint32_t previous = pState->previousCount;
            // The previous count is updated on every call, whether or not the node fires.
            pState->previousCount = now;
            // free lets the first firing skip the previous-value test. Example, inverse with
            // threshold 3: the first call sees previous 0 and now 2; without free it does not
            // fire, with ignoreFirstPreviousValue it does.
            const bool free = config.ignoreFirstPreviousValue && pState->fired == 0u;
            const uint32_t threshold = config.numberOfEnemies;
            // Fires on a crossing of the threshold, not while the count stays on one side of it.
            const bool fire = config.inverse ? ( now < threshold && ( free || previous >= threshold ) )
                                             : ( now >= threshold && ( free || previous < threshold ) );
            // Example, not inverse, threshold 3: previous 2 and now 3 fire; previous 3 and now 4
            // do not.
            if( fire )
            {
                // Set only on firing, so the free pass lasts until the node first fires.
                pState->fired = 1u;
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
            }
        }
    }  // namespace check_enemies_in_range_impact_node

    namespace lock_focus_target_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const EntityInteractionData* pInput = getEntityElements( input );
            const uint64_t count = pInput != nullptr ? input.count : 0u;
            for( uint64_t index = 0u; index < count; ++index )
            {
                const EntityId target = pInput[ index ].target.id;
                // A target is skipped when either provider is missing or its config flag is not
                // set.
                if( pContext->pPositionProvider == nullptr || pContext->pEventSystem == nullptr ||
                    !pContext->pPositionProvider->isConfigFlagSet( target ) )
                {
                    continue;
                }
                LockFocusTargetEventData event = {};
                event.playerEntityId = pImpact->getOwner();
                event.focusTargetId = target;
                // A full queue drops the lock; the children still run.
                pContext->pEventSystem->postEventData( event, "LockFocusTargetImpactNode" );
            }
            // The children get the unchanged input whether or not any event was posted.
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace lock_focus_target_impact_node
}  // namespace quor
