/*
 * Runs landing pads, portals and island-unlock components on the island server. A landing pad
 * waits for a 1 on its activation input and counts down its configured activation time. Then
 * activateLandingPad makes it the active pad: it sets its linked blocking state and moves the
 * player spawn above its marker blocks, while every other active pad in the range is replaced by
 * its destroyed voxels and destroyed. A portal counts down the same way, then posts its own
 * destroy and a spawn of its activated template; activating it also reports the target island and
 * unlocks it the first time. The pad's active flag is the only state saved and loaded.
 */
#include "gameplay_components/sources/global/island_gateway_components.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "gameplay_components/sources/global/environment_requirement_component.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_world/sources/global/planet.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Passed as the source of every event these components post.
        constexpr const char* LandingPadSourceName = "ServerLandingPadComponent";
        constexpr const char* PortalSourceName = "ServerPortalComponent";
        constexpr const char* IsActiveSaveName = "isActive";
        // Only blocks of these two types in the active blocking config count toward the landing
        // point in computeLandingPoint; blocks of other types are ignored there.
        constexpr uint8_t LandingMarkerBlockA = 251u;
        constexpr uint8_t LandingMarkerBlockB = 253u;

        // An activation input: a byte of another component, true when it is 1; unlinked it is false.
        bool readActivationInput( const ComponentConnector& connector )
        {
            // Any value other than 1, such as 2, counts as false, just like an unlinked connector.
            const uint8_t* pValue = static_cast< const uint8_t* >( connector.get() );
            return pValue != nullptr && *pValue == 1u;
        }

        void buildTransform( Matrix43* pTransform, const Vector3& position, const Quaternion& orientation )
        {
            // Gives the transform that pads and portals cache in their initialize.
            quaternionToMatrix( *pTransform, PositionAndRotation{ position, orientation } );
        }

        Matrix33 makeRotation( const Quaternion& orientation )
        {
            Matrix33 rotation{};
            computeRotationRows( rotation.rows, orientation );
            return rotation;
        }

        // The entity's World Blocking Component, when the pad's connector is linked to one (in initialize through the
        // entity system, in the tick through the island's blocking components).
        WorldBlockingComponentState* findLinkedBlocking( const EntitySystem* pEntities,
                                                         const ComponentConnector& connector, EntityId entity )
        {
            // This overload also needs the entity system's type registry, because the lookup goes
            // by component type.
            if( pEntities == nullptr || !connector.isBound() || pEntities->pComponentTypeRegistry == nullptr )
            {
                return nullptr;
            }
            // The connector only decides whether to look. The component returned is the World
            // Blocking Component found on this same entity by type, not read through the
            // connector.
            ComponentHeader* pComponent = pEntities->findComponent( WorldBlockingComponent::getType(), entity );
            return reinterpret_cast< WorldBlockingComponentState* >( pComponent );
        }

        WorldBlockingComponentState* findLinkedBlocking( const ComponentUpdateContext& context,
                                                         const ComponentConnector& connector, EntityId entity )
        {
            // In the tick the lookup goes through the island's blocking components in the update
            // context rather than the entity system.
            return connector.isBound() ? findWorldBlockingComponent( context.blocking, entity ) : nullptr;
        }

        void setBlockingState( WorldBlockingComponentState* pBlocking, WorldBlockingIsland* pBlockingIsland,
                               uint8_t state )
        {
            // When either pointer is missing, the state is left unchanged without any trace.
            if( pBlocking != nullptr && pBlockingIsland != nullptr )
            {
                WorldBlocking::setBlockingState( pBlocking, pBlockingIsland, state );
            }
        }

        const BlockingConfig* findActiveBlockingConfig( const WorldBlockingComponentState* pBlocking )
        {
            if( pBlocking == nullptr || pBlocking->pInitData == nullptr )
            {
                return nullptr;
            }
            const ds::DynamicArray< BlockingConfig >& configs = pBlocking->pInitData->commonInitData.blockingConfigs;
            const BlockingConfigIndex index = pBlocking->activeBlockingConfigIndex;
            // Returns null when the active index is out of range, for example index 3 with three
            // configs. The landing point then falls back to the slot's truncated corner.
            return configs.pData != nullptr && index < configs.count ? &configs.pData[ index ] : nullptr;
        }

        // The pad's destroyed voxels replace it: each block offset turned and moved, written as the server.
        void writeDestroyedPadVoxels( const ServerLandingPadComponent* pPad, WorldBlockingIsland* pBlockingIsland )
        {
            const ServerLandingPadComponent::InitData* pConfig = pPad->pInitData;
            if( pConfig == nullptr || pBlockingIsland == nullptr || pConfig->destroyedLandingPadVoxels.pData == nullptr )
            {
                return;
            }
            // Built from the slot orientation and position rather than the transform cached in
            // initialize.
            const Matrix33 rotation = makeRotation( pPad->slotOrientation );
            for( uint32_t e = 0u; e < pConfig->destroyedLandingPadVoxels.count; ++e )
            {
                const ServerLandingPadComponent::VoxelEntry& entry = pConfig->destroyedLandingPadVoxels.pData[ e ];
                for( uint32_t b = 0u; entry.blocks.pData != nullptr && b < entry.blocks.count; ++b )
                {
                    const VoxelIndex index = computeShapeVoxelIndex( rotation, pPad->slotPosition, entry.blocks.pData[ b ] );
                    // Offsets for which computeShapeVoxelIndex gives InvalidVoxelIndex are
                    // skipped, and the remaining blocks are still written.
                    if( index != InvalidVoxelIndex )
                    {
                        pBlockingIsland->setBlockAtIndex( entry.voxelType, index );
                    }
                }
            }
        }

        bool postDestroy( EventSystem* pEvents, EntityId entity, const char* pSourceName )
        {
            // The destroy drops no loot. The result is false when there is no event system or the
            // post fails; the portal relies on this to retry on its next tick.
            DestroyEventData destroy{};
            destroy.entityId = entity;
            destroy.dropLoot = false;
            return pEvents != nullptr && pEvents->postEventData( destroy, pSourceName );
        }

        void postMarkAsDirty( EventSystem* pEvents, EntityId entity, const char* pSourceName )
        {
            // Best effort: a missing event system or a failed post is ignored.
            MarkAsDirtyForSaveEventData dirty{};
            dirty.entityId = entity;
            if( pEvents != nullptr )
            {
                (void)pEvents->postEventData( dirty, pSourceName );
            }
        }

        uint32_t getTemplateOf( const EntitySystem* pEntities, EntityId entity )
        {
            // Gives 0 for an invalid or non-existent entity, so the gameplay event is still
            // posted, with 0 as that template.
            return entity != InvalidEntityId && pEntities != nullptr && pEntities->entityExists( entity )
                       ? pEntities->getEntityTemplateCrc( entity )
                       : 0u;
        }
    }  // namespace

    // Starts from the slot position truncated toward zero on each axis, so -2.7 becomes -2 while
    // 2.7 becomes 2. It then adds the bounding box of the rotated marker blocks: centred on x and
    // z, at the top on y. Example: a single marker block at offset (0,0,0) with no rotation gives
    // minimum 0 and maximum 1 on every axis, so the result is corner + (0.5, 1, 0.5).
    Vector3 computeLandingPoint( const Vector3& position, const Quaternion& orientation,
                                 const BlockingConfig* pActiveConfig )
    {
        const Vector3 corner{ std::trunc( position.x ), std::trunc( position.y ), std::trunc( position.z ), 0.0f };
        if( pActiveConfig == nullptr || pActiveConfig->blockData.pData == nullptr )
        {
            return corner;
        }
        const Matrix33 rotation = makeRotation( orientation );
        // Infinite seeds let the first block set both bounds.
        float minimum[ 3 ] = { INFINITY, INFINITY, INFINITY };
        float maximum[ 3 ] = { -INFINITY, -INFINITY, -INFINITY };
        bool any = false;
        for( uint32_t e = 0u; e < pActiveConfig->blockData.count; ++e )
        {
            const BlockEntry& entry = pActiveConfig->blockData.pData[ e ];
            if( ( uint8_t( entry.blockType ) != LandingMarkerBlockA && uint8_t( entry.blockType ) != LandingMarkerBlockB ) ||
                entry.blocks.pData == nullptr )
            {
                continue;
            }
            for( uint32_t b = 0u; b < entry.blocks.count; ++b )
            {
                Vector3 turned{};
                transformDirection( turned, rotation, entry.blocks.pData[ b ] );
                const float values[ 3 ] = { turned.x, turned.y, turned.z };
                for( uint32_t axis = 0u; axis < 3u; ++axis )
                {
                    minimum[ axis ] = std::fmin( minimum[ axis ], values[ axis ] );
                    // Adding 1 to the maximum counts each block as one unit wide along every axis.
                    maximum[ axis ] = std::fmax( maximum[ axis ], values[ axis ] + 1.0f );
                }
                any = true;
            }
        }
        // Configs without any marker blocks give the same corner as a missing config.
        if( !any )
        {
            return corner;
        }
        return Vector3{ corner.x + 0.5f * ( minimum[ 0 ] + maximum[ 0 ] ), corner.y + maximum[ 1 ],
                        corner.z + 0.5f * ( minimum[ 2 ] + maximum[ 2 ] ), 0.0f };
    }

    int32_t createLandingPadComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerLandingPadComponent* pPad = reinterpret_cast< ServerLandingPadComponent* >( pInstance );
        // Only the pointer is kept. tracedState starts at None, so the first update always prints
        // a trace.
        pPad->pInitData = static_cast< const ServerLandingPadComponent::InitData* >( pInitData );
        pPad->socketIsActive[ 0 ] = 0u;
        pPad->socketIsActivating[ 0 ] = 0u;
        pPad->activationTimer = 0.0f;
        pPad->tracedState = LandingPadTrace_None;
        return 0;
    }

    int32_t initializeLandingPadComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerLandingPadComponent* pPad = reinterpret_cast< ServerLandingPadComponent* >( pInstance );
        // Built here because the slot position and orientation are only read after create.
        buildTransform( &pPad->transform, pPad->slotPosition, pPad->slotOrientation );
        // A countdown is never resumed after initialize: activating and the timer are cleared,
        // while the active flag keeps any value that load gave it.
        pPad->socketIsActivating[ 0 ] = 0u;
        pPad->activationTimer = 0.0f;
        const bool active = pPad->socketIsActive[ 0 ] != 0u;
        const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        // The blocking state follows the active flag, which at this point is the loaded value or 0
        // from create.
        setBlockingState( findLinkedBlocking( pContext != nullptr ? pContext->pEntitySystem : nullptr,
                                              pPad->connectorWorldBlockingState, pInstance->entityId ),
                          pIsland != nullptr ? pIsland->pBlockingIsland : nullptr,
                          active ? LandingPadBlockingActive : LandingPadBlockingInactive );
        traceInfo( "[ServerLandingPadComponent::initializeLate] Landing pad %u (%.2f, %.2f, %.2f) is now %s.\n",
                   uint32_t( pInstance->entityId ), pPad->slotPosition.x, pPad->slotPosition.y, pPad->slotPosition.z,
                   active ? "active" : "inactive" );
        return 0;
    }

    void saveLandingPadComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        const ServerLandingPadComponent* pPad = reinterpret_cast< const ServerLandingPadComponent* >( pInstance );
        // Only the active flag is written; the activating flag and the timer are not saved.
        pStream->writeBool( IsActiveSaveName, pPad->socketIsActive[ 0 ] != 0u );
    }

    void loadLandingPadComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*,
                                  uint32_t phase )
    {
        // Before initialize, which sets the blocking state by it.
        if( phase != 0u )
        {
            return;
        }
        ServerLandingPadComponent* pPad = reinterpret_cast< ServerLandingPadComponent* >( pInstance );
        bool active = false;
        if( !pStream->readBool( &active, IsActiveSaveName ) )
        {
            traceError( "[ServerLandingPadComponent::load] Activation state of landing pad %u couldn't be loaded.\n",
                        uint32_t( pInstance->entityId ) );
            // A missing or unreadable value leaves the pad inactive rather than keeping an earlier
            // value.
            pPad->socketIsActive[ 0 ] = 0u;
            return;
        }
        pPad->socketIsActive[ 0 ] = active ? 1u : 0u;
        // A successful load is no error.
        traceInfo( "[ServerLandingPadComponent::load] Landing pad %u is now %s.\n", uint32_t( pInstance->entityId ),
                   active ? "active" : "inactive" );
    }

    // Walks the whole range. The pad with the given id becomes active, and every other pad that
    // was active is replaced and destroyed. A range that contains the given pad therefore ends
    // with that pad as its only active one, and a range without it ends with none active.
    void activateLandingPad( const ComponentUpdateRange& pads, const ComponentUpdateContext& context, EntityId pad )
    {
        traceInfo( "[ServerLandingPadComponent::activateLandingPad] Activating landing pad %u.\n", uint32_t( pad ) );
        for( ServerLandingPadComponent* pPad : pads.as< ServerLandingPadComponent >() )
        {
            const EntityId entity = pPad->header.entityId;
            if( entity == pad )
            {
                // The requirement cells are cleared before the blocking state changes.
                clearEntityRequirementCells( context, entity, pPad->slotPosition, pPad->slotOrientation );
                WorldBlockingComponentState* pBlocking =
                    findLinkedBlocking( context, pPad->connectorWorldBlockingState, entity );
                setBlockingState( pBlocking, context.pBlockingIsland, LandingPadBlockingActive );
                // Uses the blocking config that is active after the state change just made, so the
                // landing point follows the active layout.
                const Vector3 landing =
                    computeLandingPoint( pPad->slotPosition, pPad->slotOrientation, findActiveBlockingConfig( pBlocking ) );
                if( context.pGateways != nullptr )
                {
                    // The spawn moves only when gateways exist, but the pad becomes active
                    // regardless.
                    context.pGateways->setPlayerSpawn( landing, pPad->slotOrientation );
                }
                pPad->socketIsActive[ 0 ] = 1u;
                // The new state is saved with the pad.
                postMarkAsDirty( context.pEventSystem, entity, LandingPadSourceName );
                traceInfo( "[ServerLandingPadComponent::activateLandingPad] Landing pad %u is now active.\n",
                           uint32_t( entity ) );
            }
            else if( pPad->socketIsActive[ 0 ] != 0u )
            {
                // The replaced blocking state and the destroyed voxels are written first. The
                // destroy result is ignored, and the flag is cleared either way.
                setBlockingState( findLinkedBlocking( context, pPad->connectorWorldBlockingState, entity ),
                                  context.pBlockingIsland, LandingPadBlockingReplaced );
                writeDestroyedPadVoxels( pPad, context.pBlockingIsland );
                (void)postDestroy( context.pEventSystem, entity, LandingPadSourceName );
                pPad->socketIsActive[ 0 ] = 0u;
                traceInfo( "[ServerLandingPadComponent::activateLandingPad] Landing pad %u is now inactive.\n",
                           uint32_t( entity ) );
            }
        }
    }

    void updateLandingPadComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        for( ServerLandingPadComponent* pPad : range.as< ServerLandingPadComponent >() )
        {
            // Active pads are skipped entirely, so an active pad never counts down or re-arms.
            if( pPad->socketIsActive[ 0 ] != 0u )
            {
                continue;
            }
            const EntityId entity = pPad->header.entityId;
            // Once per change of state, not on every tick.
            const uint8_t state = pPad->socketIsActivating[ 0 ] != 0u ? LandingPadTrace_Activating : LandingPadTrace_Inactive;
            if( pPad->tracedState != state )
            {
                pPad->tracedState = state;
                traceInfo( "[ServerLandingPadComponent::update] LandingPad %u is inactive%s.\n", uint32_t( entity ),
                           state == LandingPadTrace_Activating ? " and activating" : "" );
            }
            if( pPad->socketIsActivating[ 0 ] != 0u )
            {
                // The timer drops by dt on each tick while it is positive, and activation happens
                // on the first tick that finds it at or below zero. Example: activationTime 1.0
                // and dt 0.4 go 1.0, 0.6, 0.2, -0.2, and the pad activates on the fourth tick
                // after the one that saw the input.
                if( pPad->activationTimer > 0.0f )
                {
                    pPad->activationTimer -= context.dt;
                    continue;
                }
                traceInfo( "[ServerLandingPadComponent::update] Activating LandingPad %u.\n", uint32_t( entity ) );
                pPad->socketIsActivating[ 0 ] = 0u;
                pPad->tracedState = LandingPadTrace_None;
                // Gets the whole range, so pads it deactivates that come later in this loop are
                // then handled as inactive pads.
                activateLandingPad( range, context, entity );
            }
            else if( readActivationInput( pPad->connectorActivateLandingPad ) )
            {
                pPad->socketIsActivating[ 0 ] = 1u;
                // A missing config gives a zero timer, so activation follows on the next tick.
                pPad->activationTimer = pPad->pInitData != nullptr ? pPad->pInitData->activationTime : 0.0f;
            }
        }
    }

    int32_t createPortalComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerPortalComponent* pPortal = reinterpret_cast< ServerPortalComponent* >( pInstance );
        pPortal->pInitData = static_cast< const ServerPortalComponent::InitData* >( pInitData );
        pPortal->socketIsActivating[ 0 ] = 0u;
        pPortal->activationTimer = 0.0f;
        pPortal->activatingEntity = InvalidEntityId;
        // Stays null until initialize finds the target island's state.
        pPortal->pTargetState = nullptr;
        return 0;
    }

    int32_t initializePortalComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerPortalComponent* pPortal = reinterpret_cast< ServerPortalComponent* >( pInstance );
        const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        Planet* pPlanet = pIsland != nullptr ? pIsland->pPlanet : nullptr;
        // The target island is named by the cluster and island slots.
        pPortal->pTargetState =
            pPlanet != nullptr ? pPlanet->findIslandState( pPortal->slotClusterId[ 0 ], pPortal->slotIslandId[ 0 ] ) : nullptr;
        if( pPortal->pTargetState == nullptr )
        {
            // A missing planet or an unknown target island gives a nonzero result and leaves the
            // transform unbuilt.
            return 1;
        }
        buildTransform( &pPortal->transform, pPortal->slotPosition, pPortal->slotOrientation );
        return 0;
    }

    void updatePortalComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        for( ServerPortalComponent* pPortal : range.as< ServerPortalComponent >() )
        {
            const EntityId entity = pPortal->header.entityId;
            const uint8_t clusterId = pPortal->slotClusterId[ 0 ];
            const uint8_t islandId = pPortal->slotIslandId[ 0 ];
            // The planet's state records may have moved since initialize (its layout is synchronised): looked up
            // again where the planet is at hand.
            if( context.pPlanet != nullptr )
            {
                pPortal->pTargetState = context.pPlanet->findIslandState( clusterId, islandId );
            }
            // Counts down like a pad. When the timer runs out, the portal destroys itself and
            // spawns its replacement, and it does nothing else on that tick.
            if( pPortal->socketIsActivating[ 0 ] != 0u )
            {
                if( pPortal->activationTimer > 0.0f )
                {
                    pPortal->activationTimer -= context.dt;
                    continue;
                }
                clearEntityRequirementCells( context, entity, pPortal->slotPosition, pPortal->slotOrientation );
                // Replaced only when its destroy is under way; else it tries again on the next tick.
                if( !postDestroy( context.pEventSystem, entity, PortalSourceName ) )
                {
                    continue;
                }
                // The spawn keeps the portal's entity id, position, orientation and target island.
                // The template is the activated portal template, or 0 without a config.
                SpawnEventData spawn{};
                spawn.entityId = entity;
                spawn.entityTemplate = pPortal->pInitData != nullptr ? pPortal->pInitData->activatedPortalTemplateCRC : 0u;
                spawn.position = pPortal->slotPosition;
                spawn.orientation = pPortal->slotOrientation;
                spawn.spawner = InvalidEntityId;
                spawn.target = InvalidEntityId;
                spawn.affiliation = uint32_t( -1 );
                spawn.clusterId = clusterId;
                spawn.islandId = islandId;
                spawn.age = 0.0f;
                spawn.projectileSpeed = 0.0f;
                (void)context.pEventSystem->postEventData( spawn, PortalSourceName );
                continue;
            }
            // An unlocked target sets activating without touching the timer, which is 0 after
            // create, so the replacement follows on the next tick unless the input below sets the
            // timer.
            if( pPortal->pTargetState != nullptr && pPortal->pTargetState->isUnlocked )
            {
                pPortal->socketIsActivating[ 0 ] = 1u;
            }
            if( !readActivationInput( pPortal->connectorActivatePortal ) )
            {
                continue;
            }
            pPortal->socketIsActivating[ 0 ] = 1u;
            pPortal->activationTimer = pPortal->pInitData != nullptr ? pPortal->pInitData->activationTime : 0.0f;
            // The activater id is read through the linked connector; an unlinked connector gives
            // InvalidEntityId.
            const EntityId* pActivater = static_cast< const EntityId* >( pPortal->connectorActivaterId.get() );
            pPortal->activatingEntity = pActivater != nullptr ? *pActivater : InvalidEntityId;
            const EntityId activater = pPortal->activatingEntity;
            const IslandState* pState =
                context.pPlanet != nullptr ? context.pPlanet->findIslandState( clusterId, islandId ) : nullptr;
            // Without a planet or an island state this is false, so the message is posted while
            // the unlock below is skipped.
            const bool alreadyUnlocked = pState != nullptr && pState->isUnlocked;
            if( context.pGateways != nullptr )
            {
                context.pGateways->reportIslandUnlocked( activater, context.island.planetId, clusterId, islandId,
                                                         alreadyUnlocked );
            }
            GameplayEventData gameplay{};
            gameplay.type = PortalActivatedGameplayEvent;
            gameplay.zOrder = 0xffffffffu;
            gameplay.sourceEntityTemplateCRC = getTemplateOf( context.pEntitySystem, activater );
            gameplay.targetEntityTemplateCRC = getTemplateOf( context.pEntitySystem, entity );
            gameplay.sourceEntityId = activater;
            gameplay.targetEntityId = entity;
            gameplay.voxelType = 0u;
            if( context.pEventSystem != nullptr )
            {
                (void)context.pEventSystem->postEventData( gameplay, PortalSourceName );
            }
            // The message and the unlock happen only while the island is still locked, whereas the
            // report and the gameplay event above go out on every activation.
            if( !alreadyUnlocked )
            {
                ShowGameplayMessageEventData message{};
                message.playerEntityId = InvalidEntityId;
                message.messageType = PortalActivatedMessageType;
                message.userData = activater;
                if( context.pEventSystem != nullptr )
                {
                    (void)context.pEventSystem->postEventData( message, PortalSourceName );
                }
                if( context.pPlanet != nullptr )
                {
                    context.pPlanet->unlockIsland( clusterId, islandId );
                }
            }
        }
    }

    void unlockIslandOfComponent( const ServerUnlockIslandComponent* pComponent, Planet* pPlanet )
    {
        // Only in adventure mode; any other mode, or a null planet, leaves the island as it is.
        if( pPlanet != nullptr && pPlanet->gameplayMode == GameplayMode_Adventure )
        {
            pPlanet->unlockIsland( pComponent->slotClusterId[ 0 ], pComponent->slotIslandId[ 0 ] );
        }
    }

    int32_t initializeUnlockIslandComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        // The unlock happens once, at initialize; this component has no tick here. The result is 0
        // even without a planet.
        unlockIslandOfComponent( reinterpret_cast< const ServerUnlockIslandComponent* >( pInstance ),
                                 pIsland != nullptr ? pIsland->pPlanet : nullptr );
        return 0;
    }
}  // namespace quor
