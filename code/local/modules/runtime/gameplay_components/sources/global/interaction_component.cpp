/*
 * Each tick, updateInteractionComponents decides per component whether any player stands within
 * the squared range of its bound connector position, then drives a three-state machine from that
 * flag. Idle creates an exclusive interaction when a player is near and the old handle finds no
 * slot. Offering withdraws the interaction once nobody is near; when the host's own participant
 * entry reads Accepted, it marks that entry running, moves to Used, flips the saved switch and can
 * leave at once for a one-shot. Used waits until the slot is gone or the host entry is Finished,
 * then marks the host left and goes back to Idle. Save and load persist only the switch, and only
 * when enableInteractionToggle is set; shutdown leaves any interaction still held.
 */
#include "gameplay_components/sources/global/interaction_component.h"

#include "behaviortree/sources/global/interaction.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/island_component_context.h"

namespace quor
{
    namespace
    {
        // Save key of the switch; save and load must use the same name so a saved value is found
        // again.
        constexpr const char* InteractionSwitchName = "switchComponentOn";
        constexpr const char* InteractionSourceName = "ServerInteractionComponent";
        // Squared, so the default reach is a distance below sqrt(8), about 2.83 units.
        constexpr float DefaultInteractionSqrRange = 8.0f;

        const Vector3* getInteractionPosition( const ServerInteractionComponent* pComponent )
        {
            // An unbound connector gives null, and callers then treat the host as having no
            // location: Idle never offers, and Offering never withdraws because of distance.
            return pComponent->connectorPosition.isBound()
                       ? static_cast< const Vector3* >( pComponent->connectorPosition.get() )
                       : nullptr;
        }

        bool isPlayerWithinInteraction( const EntitySystem* pEntities, const Vector3& position, float sqrRange )
        {
            if( pEntities == nullptr )
            {
                return false;
            }
            for( const ServerPlayerControlComponent* pPlayer :
                 pEntities->getConstComponentRange< ServerPlayerControlComponent >() )
            {
                // A player whose position connector yields nothing is skipped rather than counted
                // as near or far.
                const Vector3* pPlayerPosition = static_cast< const Vector3* >( pPlayer->connectorPosition.get() );
                if( pPlayerPosition == nullptr )
                {
                    continue;
                }
                const float x = pPlayerPosition->x - position.x;
                const float y = pPlayerPosition->y - position.y;
                const float z = pPlayerPosition->z - position.z;
                // Squared distances are compared so no square root is needed, and the test is
                // strict: a player at (2, 0, 2) from a host at the origin gives 4 + 0 + 4 = 8,
                // which is not below the default 8, so that player is not near.
                if( x * x + y * y + z * z < sqrRange )
                {
                    return true;
                }
            }
            return false;
        }

        // The entity's configured squared interaction range, the default without a configuration.
        float getInteractionSqrRange( EntityConfigProvider* pConfigs, EntityId entity )
        {
            const EntityConfigComponent* pConfig =
                pConfigs != nullptr ? static_cast< const EntityConfigComponent* >( pConfigs->getEntityConfig( entity ) )
                                    : nullptr;
            // Both the configuration and its init data must exist; otherwise the default range
            // applies.
            return pConfig != nullptr && pConfig->pInitData != nullptr
                       ? pConfig->pInitData->interactionData.sqrInteractionRange
                       : DefaultInteractionSqrRange;
        }

        InteractionParticipantState getInteractionHostState( InteractionSystem* pPool, const ServerInteractionComponent* pComponent )
        {
            const InteractionSlot* pSlot = pPool->findSlot( pComponent->socketInteractionHandle );
            if( pSlot == nullptr )
            {
                // No slot means no host entry to read, which callers treat like any state other
                // than Accepted or Finished.
                return InteractionParticipantState_None;
            }
            const EntityId host = pComponent->header.entityId;
            // Entity ids below InteractionHostParticipant index their own participant entry, and
            // any larger id is clamped to that entry, so the index never passes it.
            const uint32_t entry = host < InteractionHostParticipant ? host : InteractionHostParticipant;
            return InteractionParticipantState( pSlot->participants[ entry ].state );
        }
    }  // namespace

    bool isPlayerNearInteractionHost( const EntitySystem* pEntities, EntityConfigProvider* pConfigs, EntityId host,
                                      const Vector3& position )
    {
        // Runs the same range test that the per-tick update uses, with the host's configured or
        // default range.
        return isPlayerWithinInteraction( pEntities, position, getInteractionSqrRange( pConfigs, host ) );
    }

    int32_t createInteractionComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerInteractionComponent* pComponent = reinterpret_cast< ServerInteractionComponent* >( pInstance );
        // Only the pointer is kept; every later step reads the configuration through it and treats
        // null as no configuration.
        pComponent->pInitData = static_cast< const ServerInteractionComponent::InitData* >( pInitData );
        pComponent->socketInteractionHandle = InvalidInteractionHandle;
        pComponent->slotSpawnerId = InvalidEntityId;
        pComponent->state = ServerInteractionComponent::State_Idle;
        // The switch starts off; a load that finds a saved value overwrites it.
        pComponent->socketIsToggledOn = 0u;
        return 0;
    }

    void shutdownInteractionComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        ServerInteractionComponent* pComponent = reinterpret_cast< ServerInteractionComponent* >( pInstance );
        // Without an island context or interaction system there is nothing to leave.
        if( pIsland != nullptr && pIsland->pInteractions != nullptr )
        {
            leaveInteraction( pIsland->pInteractions, &pComponent->socketInteractionHandle, pInstance->entityId );
        }
    }

    void saveInteractionComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        const ServerInteractionComponent* pComponent = reinterpret_cast< const ServerInteractionComponent* >( pInstance );
        if( pComponent->pInitData != nullptr && pComponent->pInitData->enableInteractionToggle )
        {
            // Written only for toggle-enabled hosts; load checks the same condition, so other
            // hosts neither write nor read the key.
            pStream->writeBool( InteractionSwitchName, pComponent->socketIsToggledOn != 0u );
        }
    }

    void loadInteractionComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*, uint32_t )
    {
        ServerInteractionComponent* pComponent = reinterpret_cast< ServerInteractionComponent* >( pInstance );
        bool on = false;
        // When readBool fails, for example because the key is absent, the switch keeps the value
        // it already has, which is off after create.
        if( pComponent->pInitData != nullptr && pComponent->pInitData->enableInteractionToggle &&
            pStream->readBool( &on, InteractionSwitchName ) )
        {
            pComponent->socketIsToggledOn = on ? 1u : 0u;
        }
    }

    void updateInteraction( ServerInteractionComponent* pComponent, const ComponentUpdateContext& context,
                            bool playerNear )
    {
        InteractionSystem* pPool = context.pInteractions;
        const EntityId entity = pComponent->header.entityId;
        // The slot has ended without this host acting, so the component drops back to Idle without
        // leaving it.
        if( pPool->findSlot( pComponent->socketInteractionHandle ) == nullptr )
        {
            pComponent->state = ServerInteractionComponent::State_Idle;
            return;
        }
        if( getInteractionHostState( pPool, pComponent ) != InteractionParticipantState_Accepted )
        {
            // Not taken yet: the offer stays while a player is near, and also when the host has no
            // position, since distance cannot then be judged.
            if( getInteractionPosition( pComponent ) == nullptr || playerNear )
            {
                return;
            }
            // Nobody is near any more, so the offer is withdrawn and Idle may make a new one
            // later.
            leaveInteraction( pPool, &pComponent->socketInteractionHandle, entity );
            pComponent->state = ServerInteractionComponent::State_Idle;
            return;
        }
        // Taken: the host's own entry runs until every client has seen the guest go.
        markInteractionParticipantRunning( pPool, pComponent->socketInteractionHandle, entity );
        pComponent->state = ServerInteractionComponent::State_Used;
        const ServerInteractionComponent::InitData* pConfig = pComponent->pInitData;
        if( pConfig != nullptr && pConfig->enableInteractionToggle )
        {
            // Each acceptance flips the switch once, on to off and off to on.
            pComponent->socketIsToggledOn = pComponent->socketIsToggledOn != 0u ? 0u : 1u;
            if( context.pEventSystem != nullptr )
            {
                // The dirty event makes the flipped switch reach the next save.
                MarkAsDirtyForSaveEventData dirty{};
                dirty.entityId = entity;
                context.pEventSystem->postEventData( dirty, InteractionSourceName );
            }
        }
        if( pConfig != nullptr && pConfig->oneShotInteraction )
        {
            // A one-shot leaves at once and returns to Idle, where a new offer is made as soon as
            // the old handle finds no slot and a player is near.
            leaveInteraction( pPool, &pComponent->socketInteractionHandle, entity );
            pComponent->state = ServerInteractionComponent::State_Idle;
        }
    }

    void updateInteractionComponent( ServerInteractionComponent* pComponent, const ComponentUpdateContext& context,
                                     bool playerNear )
    {
        InteractionSystem* pPool = context.pInteractions;
        const EntityId entity = pComponent->header.entityId;
        switch( pComponent->state )
        {
        case ServerInteractionComponent::State_Idle:
            // While an old handle is still live the component waits for it to end.
            if( playerNear && getInteractionPosition( pComponent ) != nullptr &&
                pPool->findSlot( pComponent->socketInteractionHandle ) == nullptr && pComponent->pInitData != nullptr )
            {
                pComponent->socketInteractionHandle =
                    createInteraction( pPool, entity, pComponent->pInitData->interactionType, InteractionMode_Exclusive );
                // Creation can fail; the component then stays Idle and tries again on the next
                // tick.
                if( pPool->findSlot( pComponent->socketInteractionHandle ) != nullptr )
                {
                    pComponent->state = ServerInteractionComponent::State_Offering;
                }
            }
            break;
        case ServerInteractionComponent::State_Offering:
            updateInteraction( pComponent, context, playerNear );
            break;
        case ServerInteractionComponent::State_Used:
            // Used ends when the slot has vanished or the host's own entry has reached Finished;
            // either way the host is marked left before a new offer can start.
            if( pPool->findSlot( pComponent->socketInteractionHandle ) == nullptr ||
                getInteractionHostState( pPool, pComponent ) == InteractionParticipantState_Finished )
            {
                markInteractionParticipantLeft( pPool, &pComponent->socketInteractionHandle, entity );
                pComponent->state = ServerInteractionComponent::State_Idle;
            }
            break;
        default:
            // Any unknown state value is forced back to Idle, so the machine recovers on the next
            // tick.
            pComponent->state = ServerInteractionComponent::State_Idle;
            break;
        }
    }

    void updateInteractionComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        // Without an interaction system no component is stepped at all, and each keeps its state.
        if( context.pInteractions == nullptr )
        {
            return;
        }
        for( ServerInteractionComponent* pComponent : range.as< ServerInteractionComponent >() )
        {
            const EntityId entity = pComponent->header.entityId;
            const Vector3* pPosition = getInteractionPosition( pComponent );
            const float sqrRange = getInteractionSqrRange( context.pEntityConfig, entity );
            // An unbound position counts as nobody near, which matches what Idle and Offering
            // expect.
            const bool playerNear =
                pPosition != nullptr && isPlayerWithinInteraction( context.pEntitySystem, *pPosition, sqrRange );
            updateInteractionComponent( pComponent, context, playerNear );
        }
    }
}  // namespace quor
