/*
 * Runs the temporary mining entity through its life. Creation resets its byte-packed members, and
 * initialization binds the impact whose attribute it watches. Each update turns that attribute's
 * value into Updated, Mined or Useless events and a progress fraction, and shutdown stops the
 * impact and the healing action. The miner, the impact id and MiningComponentState sit at fixed
 * byte offsets inside the component and are reached through memcpy or componentMember. Healing is
 * a combat action that starts once the tick passes healTime; any drop in the attribute removes it
 * and moves healTime a full delay later.
 */
#include "gameplay_components/sources/global/mining_component.h"

#include "gameplay_components/sources/global/impact_component.h"

#include "combat/sources/global/combat_actions.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/impact_component_data.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstring>

namespace quor
{
    namespace
    {
        constexpr const char* EventSourceName = "ServerMiningComponent";
        // Converts the configured heal delay from seconds to ticks in healTimeFrom.
        constexpr uint32_t TicksPerSecond = 30u;
        // The miner, the impact id and the state follow each other in the component's own bytes.
        static_assert( MiningMinerOffset + sizeof( EntityId ) <= MiningImpactIdOffset &&
                       MiningImpactIdOffset + sizeof( impactsystem::ImpactId ) <= MiningStateOffset );

        // Read byte-wise from its socket; InvalidEntityId here means a voxel is being mined rather
        // than an entity.
        EntityId getSpawnerId( const ServerMiningComponent* pComponent )
        {
            EntityId id = InvalidEntityId;
            memcpy( &id, pComponent->slotSpawnerId, sizeof( id ) );
            return id;
        }

        uint8_t getBlockType( const ServerMiningComponent* pComponent )
        {
            return pComponent->slotBlockType[ 0 ];
        }

        impactsystem::ImpactId* getImpactId( ServerMiningComponent* pComponent )
        {
            return componentMember< impactsystem::ImpactId >( pComponent, MiningImpactIdOffset );
        }

        // Progress is published as the raw bytes of a float in the socket.
        void setProgress( ServerMiningComponent* pComponent, float progress )
        {
            memcpy( pComponent->socketProgress, &progress, sizeof( progress ) );
        }

        // Without a config the delay is 3 seconds. At tick 100, a 3-second delay gives 100 + 30 ×
        // 3 = 190, and a 0.5-second delay gives 115.
        uint32_t healTimeFrom( uint32_t tick, const ServerMiningComponent::InitData* pConfig )
        {
            const float delay = pConfig != nullptr ? pConfig->healDelay : 3.0f;
            // A delay content gives as negative or not a number heals at once rather than wrapping the tick.
            return delay > 0.0f ? tick + uint32_t( float( TicksPerSecond ) * delay ) : tick;
        }

        // The mined entity's impact component, live, or none.
        ImpactComponent* findMinedImpactComponent( EntitySystem* pEntities, EntityId mined )
        {
            // A null entity system or an invalid id gives no component, and a component that is
            // found but not live is also treated as none.
            ImpactComponent* pImpact =
                pEntities != nullptr && mined != InvalidEntityId ? pEntities->getComponent< ImpactComponent >( mined )
                                                                  : nullptr;
            return pImpact != nullptr && isLiveComponent( &pImpact->header ) ? pImpact : nullptr;
        }

        void postMiningEvent( EventSystem* pEvents, ServerMiningComponent* pComponent, uint32_t zOrder,
                              MiningResult result, uint8_t voxelType )
        {
            if( pEvents == nullptr )
            {
                return;
            }
            // The event names the miner, this temporary entity, the mined entity (invalid for a
            // voxel) and the template CRC captured at initialization.
            MiningComponentState* pState = getMiningComponentState( pComponent );
            MiningEventData event = {};
            event.entityId = getMiningComponentMiner( pComponent );
            event.tempMiningEntityId = pComponent->header.entityId;
            event.minedEntityId = getSpawnerId( pComponent );
            event.minedEntityTemplateCRC = pState->minedTemplateCrc;
            event.zOrder = zOrder;
            event.result = result;
            event.minedVoxelType = voxelType;
            // A full event box drops the report; the next tick reports again.
            pEvents->postEventData( event, EventSourceName );
        }

        // The handle is cleared even when no combat actions are available, so the state never
        // keeps naming an action it no longer owns.
        void removeHealing( MiningComponentState* pState, CombatActions* pCombatActions )
        {
            if( pCombatActions != nullptr && pState->combatAction != NoCombatAction )
            {
                pCombatActions->remove( pState->combatAction );
            }
            pState->combatAction = NoCombatAction;
        }
    }  // namespace

    // The state sits at the end of the component record, at MiningStateOffset.
    MiningComponentState* getMiningComponentState( ServerMiningComponent* pComponent )
    {
        return componentMember< MiningComponentState >( pComponent, MiningStateOffset );
    }

    // memcpy reads the miner at its fixed byte offset without needing that offset to suit
    // EntityId's alignment.
    EntityId getMiningComponentMiner( const ServerMiningComponent* pComponent )
    {
        EntityId miner = InvalidEntityId;
        memcpy( &miner, reinterpret_cast< const uint8_t* >( pComponent ) + MiningMinerOffset, sizeof( miner ) );
        return miner;
    }

    void setMiningComponentMiner( ServerMiningComponent* pComponent, EntityId miner )
    {
        if( pComponent != nullptr )
        {
            memcpy( reinterpret_cast< uint8_t* >( pComponent ) + MiningMinerOffset, &miner, sizeof( miner ) );
        }
    }

    // Returns null unless the found component's header names the requested entity, so a component
    // of another entity is never handed back.
    ServerMiningComponent* findServerMiningComponent( void* pEntitySystem, EntityId entity )
    {
        EntitySystem* pEntities = static_cast< EntitySystem* >( pEntitySystem );
        ServerMiningComponent* pComponent =
            pEntities != nullptr ? pEntities->getComponent< ServerMiningComponent >( entity ) : nullptr;
        return pComponent != nullptr && pComponent->header.entityId == entity ? pComponent : nullptr;
    }

    // Resets every piece of byte-packed state and keeps the template's init data as the config. A
    // null pInitData leaves pConfig null, which later turns off both healing and attribute
    // tracking.
    int32_t createMiningComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerMiningComponent* pComponent = reinterpret_cast< ServerMiningComponent* >( pInstance );
        setMiningComponentMiner( pComponent, InvalidEntityId );
        *getImpactId( pComponent ) = impactsystem::InvalidImpactId;
        setProgress( pComponent, 0.0f );
        MiningComponentState* pState = getMiningComponentState( pComponent );
        pState->combatAction = NoCombatAction;
        pState->lastValue = MiningNoLastValue;
        pState->minedTemplateCrc = 0u;
        pState->healTime = 0u;
        pState->pConfig = static_cast< const ServerMiningComponent::InitData* >( pInitData );
        return 0;
    }

    // Returns 0 on success and 1 when no impact could be bound on an island. The heal time is set
    // from the current tick before any binding, so healing waits a full delay from creation.
    int32_t initializeMiningComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerMiningComponent* pComponent = reinterpret_cast< ServerMiningComponent* >( pInstance );
        MiningComponentState* pState = getMiningComponentState( pComponent );
        impactsystem::ImpactId* pImpactId = getImpactId( pComponent );
        *pImpactId = impactsystem::InvalidImpactId;
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        ImpactSystem* pImpacts = pIsland != nullptr ? pIsland->pImpactSystem : nullptr;
        const uint32_t tick = pIsland != nullptr && pIsland->pCurrentTick != nullptr ? *pIsland->pCurrentTick : 0u;
        pState->healTime = healTimeFrom( tick, pState->pConfig );
        if( pIsland == nullptr )
        {
            return 0;  // a plain context (test worlds, tools) has no impacts to bind: the component stays idle
        }
        if( pImpacts == nullptr )
        {
            return 1;
        }
        const EntityId self = pComponent->header.entityId;
        const EntityId mined = getSpawnerId( pComponent );
        // Voxel path: the block type picks an impact description from the mining system. Block
        // type 0, a missing mining system or a missing description leaves the impact id invalid,
        // so the function returns 1.
        if( mined == InvalidEntityId )
        {
            const uint8_t blockType = getBlockType( pComponent );
            const ImpactDescriptionGenericResourceHandle* pHandle =
                blockType != 0u && pIsland->pMiningSystem != nullptr
                    ? pIsland->pMiningSystem->getVoxelImpactDescription( blockType )
                    : nullptr;
            const ImpactDescription* pDescription =
                pHandle != nullptr ? static_cast< const ImpactDescription* >( pHandle->get() ) : nullptr;
            if( pDescription != nullptr )
            {
                pImpacts->startImpact( pImpactId, self, InvalidEntityId, InvalidEntityId, pDescription,
                                       impactsystem::InvalidImpactId, tick, nullptr, 0u );
            }
        }
        else
        {
            // Entity path: the mined entity's impact is shared. If that id is no longer valid and
            // the mined entity has a config, a new impact is started for it, with this entity in
            // the two other roles. The new id is written back so both components name the same
            // impact.
            ImpactComponent* pMinedImpact = findMinedImpactComponent( pContext->pEntitySystem, mined );
            if( pMinedImpact != nullptr )
            {
                impactsystem::ImpactId id = ImpactComponentData::getImpactId( pMinedImpact );
                const ImpactComponentState* pMinedState =
                    componentMember< ImpactComponentState >( pMinedImpact, ImpactComponentStateOffset );
                if( !pImpacts->isImpactValid( id ) && pMinedState->pConfig != nullptr )
                {
                    id = impactsystem::InvalidImpactId;
                    pImpacts->startImpact( &id, mined, self, self, &pMinedState->pConfig->impactDescription,
                                           impactsystem::InvalidImpactId, tick, nullptr, 0u );
                    ImpactComponentData::setImpactId( pMinedImpact, id );
                }
                *pImpactId = pImpacts->isImpactValid( id ) ? id : impactsystem::InvalidImpactId;
            }
            // The mined entity's template CRC is kept for the mining events; a missing template
            // gives 0.
            const EntityTemplate* pTemplate =
                pContext->pEntitySystem != nullptr ? pContext->pEntitySystem->getEntityTemplateConfig( mined ) : nullptr;
            pState->minedTemplateCrc = pTemplate != nullptr ? uint32_t( pTemplate->templateCRC ) : 0u;
        }
        // A mined entity whose impact component is missing or not live also ends here with 1.
        return *pImpactId == impactsystem::InvalidImpactId ? 1 : 0;
    }

    void shutdownMiningComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        ServerMiningComponent* pComponent = reinterpret_cast< ServerMiningComponent* >( pInstance );
        MiningComponentState* pState = getMiningComponentState( pComponent );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        impactsystem::ImpactId* pImpactId = getImpactId( pComponent );
        ImpactSystem* pImpacts = pIsland != nullptr ? pIsland->pImpactSystem : nullptr;
        // The impact is stopped only when one was bound. The mined entity's impact component is
        // cleared only if it still names this same id, so an impact it restarted in the meantime
        // is left alone.
        if( pImpacts != nullptr && *pImpactId != impactsystem::InvalidImpactId )
        {
            pImpacts->stopImpact( *pImpactId );
            ImpactComponent* pMinedImpact =
                findMinedImpactComponent( pContext != nullptr ? pContext->pEntitySystem : nullptr,
                                          getSpawnerId( pComponent ) );
            if( pMinedImpact != nullptr && ImpactComponentData::getImpactId( pMinedImpact ) == *pImpactId )
            {
                ImpactComponentData::setImpactId( pMinedImpact, impactsystem::InvalidImpactId );
            }
        }
        *pImpactId = impactsystem::InvalidImpactId;
        // Runs whether or not an impact was bound, so the healing action never outlives the
        // component.
        removeHealing( pState, pIsland != nullptr ? pIsland->pCombatActions : nullptr );
    }

    void updateMiningComponent( ServerMiningComponent* pComponent, const MiningUpdateServices& services )
    {
        MiningComponentState* pState = getMiningComponentState( pComponent );
        const impactsystem::ImpactId impactId = *getImpactId( pComponent );
        const EntityId mined = getSpawnerId( pComponent );
        Impact* pImpact = services.pImpacts != nullptr ? services.pImpacts->getImpact( impactId ) : nullptr;
        // A voxel (invalid mined id) is never gone. A mined entity counts as gone once it no
        // longer exists, or when there is no entity system to ask.
        const bool minedGone =
            mined != InvalidEntityId && ( services.pEntities == nullptr || !services.pEntities->entityExists( mined ) );
        // Useless, with InvalidVoxelIndex and type 0, is reported on every tick this holds, and
        // nothing else in the state changes.
        if( minedGone || pImpact == nullptr )
        {
            postMiningEvent( services.pEvents, pComponent, InvalidVoxelIndex, MiningResult_Useless, 0u );
            return;
        }
        const ServerMiningComponent::InitData* pConfig = pState->pConfig;
        CombatActions* pActions = services.pCombatActions;
        // A new healing action starts only when healTime has passed, a config and combat actions
        // exist, and the stored action is not running. A failed add leaves the old handle in
        // place.
        if( services.tick >= pState->healTime && pConfig != nullptr && pActions != nullptr &&
            !pActions->isRunning( pState->combatAction ) )
        {
            CombatActionHandle handle = NoCombatAction;
            if( pActions->addCombatAction( &handle, pComponent->header.entityId, InvalidEntityId,
                                           &pConfig->combatAction, impactId, services.tick, nullptr, 0u ) )
            {
                pState->combatAction = handle;
            }
        }
        // With no config or an attribute name of 0, nothing is watched and the update ends here,
        // after the healing check.
        const Attribute* pAttribute =
            pConfig != nullptr && pConfig->attributeName != 0u
                ? findConstAttribute( pImpact->pAttributes, pImpact->attributeCount, pConfig->attributeName )
                : nullptr;
        if( pAttribute == nullptr )
        {
            return;
        }
        const float minimum = pAttribute->getMinValue();
        const float maximum = pAttribute->getMaxValue();
        const float value = pAttribute->getValue();
        // The first update compares nothing, because lastValue still holds MiningNoLastValue;
        // after that, any lower value counts as damage.
        if( pState->lastValue != MiningNoLastValue && value < pState->lastValue )
        {
            // Damage: the healing starts over a full delay after this hit.
            removeHealing( pState, pActions );
            pState->healTime = healTimeFrom( services.tick, pConfig );
        }
        const uint8_t blockType = getBlockType( pComponent );
        uint32_t zOrder = InvalidVoxelIndex;
        // The bound position gives the Morton-coded voxel index for the events; without one the
        // index stays InvalidVoxelIndex.
        if( const Vector3* pPosition = static_cast< const Vector3* >( pComponent->connectorPosition.get() );
            pPosition != nullptr )
        {
            zOrder = encodeVoxelMortonIndex( *pPosition );
        }
        // At full value the block is untouched or fully healed, so Useless is reported and
        // lastValue and progress stay as they were.
        if( value == maximum )
        {
            postMiningEvent( services.pEvents, pComponent, zOrder, MiningResult_Useless, blockType );
            return;
        }
        // IgnoreMiningTime (a creative session) takes any damage as the end of the block.
        if( value <= minimum || ( services.gameplaySettings & SessionGameplaySettingsMask_IgnoreMiningTime ) != 0u )
        {
            // After a Mined report, the Updated report below is still posted in the same tick.
            postMiningEvent( services.pEvents, pComponent, zOrder, MiningResult_Mined, blockType );
        }
        postMiningEvent( services.pEvents, pComponent, zOrder, MiningResult_Updated, blockType );
        // lastValue is stored only on this path, so the damage check compares against the last
        // value below the maximum. Progress is value over maximum: 30 of 120 gives 0.25.
        pState->lastValue = value;
        // A maximum of 0 or below has no fraction to show.
        setProgress( pComponent, maximum > 0.0f ? value / maximum : 0.0f );
    }

    // Gathers the services once for the whole range and updates each component in turn with the
    // same tick and settings.
    void updateMiningComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        MiningUpdateServices services;
        services.pEntities = context.pEntitySystem;
        services.pImpacts = context.pImpactSystem;
        services.pEvents = context.pEventSystem;
        services.pCombatActions = context.pCombatActions;
        services.gameplaySettings = context.gameplaySettings;
        services.tick = context.tick;
        for( ServerMiningComponent* pComponent : range.as< ServerMiningComponent >() )
        {
            updateMiningComponent( pComponent, services );
        }
    }
}  // namespace quor
