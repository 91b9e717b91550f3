/*
 * Drives a pacifier entity through three states held in one-element socket arrays: idle,
 * activating with a countdown, and activated. Each tick, updatePacify starts activation once the
 * activate input reads 1, or at once if no input is bound. It then counts the timer down by dt,
 * and finally clears the entity's requirement cells and posts the activated message. A
 * mining-event handler is built inside the component's own buffer at create, pointed back at its
 * component and registered at initialize, and unregistered and destroyed at shutdown; it posts the
 * deactivated message when an activated pacifier is mined. Only the activated flag is saved and
 * loaded.
 */
#include "gameplay_components/sources/global/pacify_component.h"

#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "gameplay_components/sources/global/environment_requirement_component.h"
#include "math/sources/global/rotation.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_world/sources/global/mining_system.h"

#include <cmath>
#include <new>

namespace quor
{
    namespace
    {
        // Source name attached to every event this component posts.
        constexpr const char* PacifySourceName = "ServerPacifyComponent";
        constexpr const char* IsActivatedSaveName = "isActivated";

        // The component's handler of mining events, living in the component's record.
        class PacifyMinedEventHandler final : public EventHandler
        {
          public:
            explicit PacifyMinedEventHandler( ServerPacifyComponent* pOwner )
                : EventHandler( "PacifyMinedEventHandler" ), pPacify( pOwner )
            {
            }
            // Acts only on mining events, and only after checking the type is the payload cast to
            // MiningEventData. The owner pointer is checked because it is set at construction and
            // rewritten at initialize.
            void handle( const EventHeader* pEvent ) override
            {
                if( pEvent->type == MiningEventData::SignatureCrc && pPacify != nullptr )
                {
                    handlePacifyMiningEvent( pPacify, *static_cast< const MiningEventData* >( pEvent->pData ) );
                }
            }
            // Registers interest in mining events only; handle still rechecks the type.
            void appendHandledEventTypes( EventTypeList* pList ) const override
            {
                pList->append( MiningEventData::SignatureCrc );
            }

            ServerPacifyComponent* pPacify;
        };
        // The handler is built in place in the component's fixed-size minedEventHandler buffer, so
        // it must fit that buffer and need no more than 8-byte alignment.
        static_assert( sizeof( PacifyMinedEventHandler ) <= ServerPacifyComponent::MinedEventHandlerSize &&
                       alignof( PacifyMinedEventHandler ) <= 8u );

        PacifyMinedEventHandler* getHandler( ServerPacifyComponent* pPacify )
        {
            // std::launder is used because the object was made by placement new into a byte
            // buffer, and the plain cast does not by itself give a pointer to that object.
            return std::launder( reinterpret_cast< PacifyMinedEventHandler* >( pPacify->minedEventHandler ) );
        }

        bool readActivateInput( const ComponentConnector& connector )
        {
            const uint8_t* pValue = static_cast< const uint8_t* >( connector.get() );
            // Only a byte equal to 1 counts as on; an unbound connector, 0 or any other value
            // reads as off.
            return pValue != nullptr && *pValue == 1u;
        }

        void postMessage( EventSystem* pEvents, uint32_t messageType )
        {
            ShowGameplayMessageEventData message{};
            // No player entity is named, and userData carries nothing.
            message.playerEntityId = InvalidEntityId;
            message.messageType = messageType;
            message.userData = 0u;
            // With no event system the message is dropped; the result of the post is ignored
            // either way.
            if( pEvents != nullptr )
            {
                (void)pEvents->postEventData( message, PacifySourceName );
            }
        }
    }  // namespace

    int32_t createPacifyComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerPacifyComponent* pPacify = reinterpret_cast< ServerPacifyComponent* >( pInstance );
        pPacify->pInitData = static_cast< const ServerPacifyComponent::InitData* >( pInitData );
        // Starts idle with no timer and no event system bound, so initialize will register the
        // handler.
        pPacify->socketIsActivating[ 0 ] = 0u;
        pPacify->socketIsActivated[ 0 ] = 0u;
        pPacify->activationTimer = 0.0f;
        pPacify->pBoundEventSystem = nullptr;
        // Builds the handler in the component's buffer; shutdown ends it with an explicit
        // destructor call.
        new( pPacify->minedEventHandler ) PacifyMinedEventHandler( pPacify );
        return 0;
    }

    int32_t initializePacifyComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerPacifyComponent* pPacify = reinterpret_cast< ServerPacifyComponent* >( pInstance );
        quaternionToMatrix( pPacify->transform, PositionAndRotation{ pPacify->slotPosition, pPacify->slotOrientation } );
        PacifyMinedEventHandler* pHandler = getHandler( pPacify );
        // The storage may have moved the record since create: the handler follows its component.
        pHandler->pPacify = pPacify;
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        // Registers only once: a component that is already bound keeps its first event system even
        // if initialize runs again.
        if( pIsland != nullptr && pIsland->pEventSystem != nullptr && pPacify->pBoundEventSystem == nullptr )
        {
            pIsland->pEventSystem->addHandler( pHandler );
            pPacify->pBoundEventSystem = pIsland->pEventSystem;
        }
        // Takes the magnitude of activationTime here; a missing configuration counts as zero.
        const float time = pPacify->pInitData != nullptr ? std::fabs( pPacify->pInitData->activationTime ) : 0.0f;
        // With no input bound and a time no greater than about 1e-20, the pacifier starts
        // activated. Example: activationTime 0 gives 0, not above 1e-20, so it is activated now;
        // activationTime -2 gives 2, so it goes through the tick countdown instead.
        if( !pPacify->connectorActivate.isBound() && !( time > std::fmax( time * 1e-20f, 1e-20f ) ) )
        {
            pPacify->socketIsActivated[ 0 ] = 1u;
        }
        return 0;
    }

    void shutdownPacifyComponent( ComponentHeader* pInstance, ComponentContext* )
    {
        ServerPacifyComponent* pPacify = reinterpret_cast< ServerPacifyComponent* >( pInstance );
        PacifyMinedEventHandler* pHandler = getHandler( pPacify );
        // Unregisters only if initialize bound it, then clears the binding so a second shutdown
        // does not unregister again; the handler is destroyed in either case.
        if( pPacify->pBoundEventSystem != nullptr )
        {
            pPacify->pBoundEventSystem->removeListener( pHandler );
            pPacify->pBoundEventSystem = nullptr;
        }
        pHandler->~PacifyMinedEventHandler();
    }

    void savePacifyComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        const ServerPacifyComponent* pPacify = reinterpret_cast< const ServerPacifyComponent* >( pInstance );
        // Only the finished state is saved. An activation still counting down is lost, so after a
        // load it starts again from the input check.
        pStream->writeBool( IsActivatedSaveName, pPacify->socketIsActivated[ 0 ] != 0u );
    }

    void loadPacifyComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*, uint32_t phase )
    {
        // Only phase 0 carries pacifier data; other phases are ignored.
        if( phase != 0u )
        {
            return;
        }
        ServerPacifyComponent* pPacify = reinterpret_cast< ServerPacifyComponent* >( pInstance );
        bool activated = false;
        // When the save has no flag, the current value is kept, including an activation set at
        // initialize.
        if( pStream->readBool( &activated, IsActivatedSaveName ) )
        {
            pPacify->socketIsActivated[ 0 ] = activated ? 1u : 0u;
        }
    }

    void updatePacify( ServerPacifyComponent* pPacify, const ComponentUpdateContext& context )
    {
        // Nothing in the tick clears the activated flag; only a load can.
        if( pPacify->socketIsActivated[ 0 ] != 0u )
        {
            return;
        }
        if( pPacify->socketIsActivating[ 0 ] != 0u )
        {
            // The countdown and the finish fall on different ticks. Example: activationTime 0.5
            // and dt 0.3: the starting tick sets 0.5, the next leaves 0.2, the next -0.1, and the
            // tick after that finishes.
            if( pPacify->activationTimer > 0.0f )
            {
                pPacify->activationTimer -= context.dt;
                return;
            }
            // On finishing, the requirement cells around the slot's position and orientation are
            // cleared before the flag flips, and then the activation is announced through the
            // tick's event system.
            pPacify->socketIsActivating[ 0 ] = 0u;
            clearEntityRequirementCells( context, pPacify->header.entityId, pPacify->slotPosition,
                                         pPacify->slotOrientation );
            pPacify->socketIsActivated[ 0 ] = 1u;
            postMessage( context.pEventSystem, PacifyActivatedMessageType );
            return;
        }
        // With no input bound, activation starts on the first idle tick. The timer takes the raw
        // configured time, so a zero or negative value finishes on the next tick.
        if( !pPacify->connectorActivate.isBound() || readActivateInput( pPacify->connectorActivate ) )
        {
            pPacify->socketIsActivating[ 0 ] = 1u;
            pPacify->activationTimer = pPacify->pInitData != nullptr ? pPacify->pInitData->activationTime : 0.0f;
        }
    }

    void updatePacifyComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        for( ServerPacifyComponent* pPacify : range.as< ServerPacifyComponent >() )
        {
            updatePacify( pPacify, context );
        }
    }

    void handlePacifyMiningEvent( ServerPacifyComponent* pPacify, const MiningEventData& event )
    {
        // Reacts only when this pacifier is mined out or destroyed while activated, and leaves the
        // activated flag set. The message goes to the event system bound at initialize and is
        // dropped if none was bound.
        if( event.minedEntityId == pPacify->header.entityId &&
            ( event.result == MiningResult_Mined || event.result == MiningResult_Destroyed ) &&
            pPacify->socketIsActivated[ 0 ] != 0u )
        {
            postMessage( pPacify->pBoundEventSystem, PacifyDeactivatedMessageType );
        }
    }
}  // namespace quor
