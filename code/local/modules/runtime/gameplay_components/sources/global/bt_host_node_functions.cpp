/*
 * Implements most of the Basic BT Host's behavior-tree node functions and installs them, together
 * with the item functions, into a Basic BT Host function table. Each node function first passes
 * its context through asHostContext and its parameter through a signature-CRC check. It then works
 * on the host component's state and returns Success, Failed or Running. That state lives in byte
 * sockets (interaction handle, participant ids, generic values, state CRC), in the wait timer and
 * flag, in nodeLimits and in the last-events record. Interaction nodes build on one another: an
 * offer stores a handle that the acceptance, running, stop, abort and finalize nodes look up
 * later. createBasicBTHostFunctionTable builds the table, then fills it through s_functions and
 * the item installer.
 */
#include "gameplay_components/sources/global/bt_host_node_functions.h"
#include "gameplay_components/sources/global/bt_host_item_functions.h"

#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/bt_host_contexts.h"
#include "behaviortree/sources/global/interaction.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "entity/sources/global/entity_system.h"
#include "collision/sources/global/collision_event_handlers.h"
#include "combat/sources/global/combat_actions.h"
#include "gameplay_components/sources/global/bt_host_component.h"
#include "gameplay_components/sources/global/bt_host_parameters.h"
#include "component_core/sources/global/component_helpers.h"
#include "component_core/sources/global/day_time_state.h"
#include "gameplay_components/sources/global/interaction_component.h"
#include "gameplay_components/sources/global/projectile_component.h"
#include "server_components/sources/global/position_provider.h"

#include "base/sources/global/trace.h"
#include "server_components/sources/global/gameplay_accessors.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        using Function = BasicBTHostComponent::Functions;
        using Host = BasicBTHostComponent;

        // The source name passed with every event these nodes post: destroy, gameplay and spawn
        // events.
        constexpr const char* EventSourceName = "BasicBTHost";

        // Returns the context as a Basic BT Host context only when its CRC marks it as one and it
        // carries a component. Every node function below fails early on nullptr, so later code can
        // use pComponent without checking it again.
        BasicBTHostContext* asHostContext( BTContextBase* pContext )
        {
            return pContext != nullptr && pContext->crc == BasicBTHostContextCrc &&
                           reinterpret_cast< BasicBTHostContext* >( pContext )->pComponent != nullptr
                       ? reinterpret_cast< BasicBTHostContext* >( pContext )
                       : nullptr;
        }

        // The record when its signature names the type or one derived from it (a record's type is known only by
        // its signature CRC, so a tree that hands a function a shorter record is refused, not read past its end).
        template< typename T >
        const T* recordAtLeast( const BTNodeParamBase* pParameter, const ReflectionType* pActual )
        {
            // The wanted type is matched by signature CRC, not by pointer, along the actual
            // record's base chain. A null pActual, as when findRecordType found no family member,
            // skips the loop and returns nullptr.
            const ReflectionType* pWanted = getReflectionType< T >();
            // Walks from the actual type up through pBaseType. A record of a derived type
            // therefore also counts as each of its bases, while a base record never counts as a
            // derived one.
            for( const ReflectionType* pType = pActual; pType != nullptr; pType = pType->pBaseType )
            {
                // Example: with pActual being BTHostFloatSocketValueParam, a request for
                // BTHostSocketValueParam matches one step up the chain. A request for
                // BTHostIntSocketValueParam never matches, because that type is not on the float
                // record's chain.
                if( pType->signatureCrc == pWanted->signatureCrc )
                {
                    return static_cast< const T* >( pParameter );
                }
            }
            return nullptr;
        }

        // Finds which of a family of record types the parameter is, by comparing each type's
        // signature CRC with the CRC stored in the record. The result feeds recordAtLeast, which
        // then answers questions about the base chain.
        template< typename... Types >
        const ReflectionType* findRecordType( const BTNodeParamBase* pParameter )
        {
            // A missing parameter has no type, so each later recordAtLeast call on it returns
            // nullptr and the node fails.
            if( pParameter == nullptr )
            {
                return nullptr;
            }
            // The candidates are checked in the order given in the template arguments, and the
            // first exact CRC match wins. A record whose CRC belongs to no listed type yields
            // nullptr.
            const ReflectionType* const types[] = { getReflectionType< Types >()... };
            for( const ReflectionType* pType : types )
            {
                if( pType->signatureCrc == pParameter->crc )
                {
                    return pType;
                }
            }
            return nullptr;
        }

        // Exact match only: unlike recordAtLeast, a record of a type derived from T is refused.
        // Nodes with a single, fixed parameter type use this.
        template< typename T >
        const T* recordOf( const BTNodeParamBase* pParameter )
        {
            return pParameter != nullptr && pParameter->crc == getReflectionType< T >()->signatureCrc
                       ? static_cast< const T* >( pParameter )
                       : nullptr;
        }

        // The socket record families below list the base record and its typed variants. Setting,
        // modifying and comparing nodes accept any member of their family and pick the typed
        // variant later from the socket kind.
        const ReflectionType* socketRecordType( const BTNodeParamBase* pParameter )
        {
            return findRecordType< BTHostSocketValueParam, BTHostFloatSocketValueParam, BTHostIntSocketValueParam,
                                   BTHostStringIdSocketValueParam, BTHostBoolSocketValueParam >( pParameter );
        }
        const ReflectionType* modifyRecordType( const BTNodeParamBase* pParameter )
        {
            return findRecordType< BTHostModifySocketValueParam, BTHostModifyFloatSocketValueParam,
                                   BTHostModifyIntSocketValueParam, BTHostModifyBoolSocketValueParam >( pParameter );
        }
        const ReflectionType* connectorRecordType( const BTNodeParamBase* pParameter )
        {
            return findRecordType< BTHostConnectorValueParam, BTHostFloatConnectorValueParam,
                                   BTHostIntConnectorValueParam, BTHostBoolConnectorValueParam >( pParameter );
        }
        const ReflectionType* constRecordType( const BTNodeParamBase* pParameter )
        {
            return findRecordType< BTHostConstValueParam, BTHostConstIntValueParam, BTHostConstFloatValueParam,
                                   BTHostConstBoolValueParam >( pParameter );
        }

        // The value type a generic socket holds, which decides which typed record variant a socket
        // node needs.
        enum class SocketKind
        {
            Float,
            Int,
            Bool,
            Other,
        };

        // The kind follows only from the socket's position relative to the last float, last int
        // and last bool socket, so float sockets must number before int sockets and int sockets
        // before bool sockets. Each socket above Socket_GenericBool3 is Other, and the callers
        // trace an error for it.
        SocketKind socketKind( uint32_t socket )
        {
            return socket <= Host::Socket_GenericFloat1  ? SocketKind::Float
                   : socket <= Host::Socket_GenericInt1  ? SocketKind::Int
                   : socket <= Host::Socket_GenericBool3 ? SocketKind::Bool
                                                         : SocketKind::Other;
        }

        // The storage of the generic sockets 0 to 7, in socket order.
        uint8_t* genericSocket( Host* pHost, uint32_t socket )
        {
            // The order of this array must match the socket numbering that socketKind relies on,
            // because the socket number indexes it directly.
            uint8_t* const sockets[] = { pHost->socketGenericFloat0, pHost->socketGenericFloat1,
                                         pHost->socketGenericInt0,   pHost->socketGenericInt1,
                                         pHost->socketGenericBool0,  pHost->socketGenericBool1,
                                         pHost->socketGenericBool2,  pHost->socketGenericBool3 };
            // A socket number of 8 or more yields nullptr instead of reading past the array.
            return socket < sizeof( sockets ) / sizeof( sockets[ 0 ] ) ? sockets[ socket ] : nullptr;
        }

        // Sockets and connectors are raw byte storage, so values are moved with memcpy. This keeps
        // reads and writes independent of the alignment of the storage and of strict aliasing
        // rules.
        template< typename T >
        T readBytes( const void* pSource )
        {
            T value{};
            memcpy( &value, pSource, sizeof( T ) );
            return value;
        }
        // The counterpart of readBytes: copies exactly sizeof(T) bytes of the value into the
        // target, so the target must have room for that many bytes.
        template< typename T >
        void writeBytes( void* pTarget, T value )
        {
            memcpy( pTarget, &value, sizeof( T ) );
        }

        // ---- Interactions ----

        InteractionHandle storedHandle( const Host* pComponent )
        {
            // The interaction handle is kept in the component's socket bytes, so it survives
            // between evaluations and links the offer node with the later acceptance, stop, abort
            // and finalize nodes.
            return readBytes< InteractionHandle >( pComponent->socketInteractionHandle );
        }
        void storeHandle( Host* pComponent, InteractionHandle handle )
        {
            writeBytes( pComponent->socketInteractionHandle, handle );
        }
        // Resets both participant sockets to InvalidEntityId. isInteractionAccepted fills them
        // only once the host's entry is Accepted.
        void clearInteractionParticipants( Host* pComponent )
        {
            writeBytes( pComponent->socketInteractionHostId, InvalidEntityId );
            writeBytes( pComponent->socketInteractionGuestId, InvalidEntityId );
        }

        // The host's own entry of the slot: a player's id (0 to 3) has its own entry, every other entity the host's.
        InteractionParticipantState hostEntryState( const InteractionSlot* pSlot, EntityId host )
        {
            // Example: a host with entity id 2 reads entry 2, while a host with id 500 reads the
            // entry at InteractionHostParticipant.
            const uint32_t entry = host < InteractionHostParticipant ? host : InteractionHostParticipant;
            return InteractionParticipantState( pSlot->participants[ entry ].state );
        }

        // Tests whether a player is near the host's current position. It answers false when the
        // position connector is unbound or yields no value, so nodes that depend on it fail or
        // stop waiting.
        bool isPlayerNearHost( const BasicBTHostContext& host )
        {
            const Host* pComponent = host.pComponent;
            const ComponentConnector& connector = pComponent->connectorPosition;
            // connector.get() is only called when pValue is set, which avoids reading through an
            // unbound connector.
            const void* pPosition = connector.pValue != nullptr ? connector.get() : nullptr;
            return pPosition != nullptr &&
                   isPlayerNearInteractionHost( host.pEntitySystem, host.pEntityConfigProvider,
                                                pComponent->header.entityId, readBytes< Vector3 >( pPosition ) );
        }

        // Shared body of both offer nodes. It needs an exact BTHostOfferInteractionParam, an
        // interaction system and a nearby player. When all checks pass, it creates an interaction
        // of the given mode for the host entity and keeps its handle.
        BTNodeState offerWith( BTContextBase* pContext, BTNodeParamBase* pParameter, InteractionMode mode )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostOfferInteractionParam >( pParameter );
            // Each missing piece fails the node without touching the stored handle, so an earlier
            // interaction stays tracked.
            if( pHost == nullptr || pParam == nullptr || pHost->pInteractions == nullptr || !isPlayerNearHost( *pHost ) )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            // An exclusive offer waits for the previous one to end; a shared one replaces it.
            if( mode == InteractionMode_Exclusive && pHost->pInteractions->findSlot( storedHandle( pComponent ) ) != nullptr )
            {
                return BTNodeState_Failed;
            }
            // The interaction type comes from the parameter record and the creator is the host's
            // own entity.
            const InteractionHandle handle =
                createInteraction( pHost->pInteractions, pComponent->header.entityId, pParam->type, mode );
            // Every handle value from InvalidInteractionHandle upward counts as a failed creation,
            // not only that one value.
            if( handle >= InvalidInteractionHandle )
            {
                return BTNodeState_Failed;
            }
            // Overwrites the previous handle. For a shared offer, this is how the new interaction
            // replaces the old one in the host's view.
            storeHandle( pComponent, handle );
            return BTNodeState_Success;
        }

        // Registered as OfferInteraction: offers in InteractionMode_FakeForAll, without the
        // exclusive check of offerWith.
        BTNodeState offerInteraction( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            return offerWith( pContext, pParameter, InteractionMode_FakeForAll );
        }

        BTNodeState offerExclusiveInteraction( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            return offerWith( pContext, pParameter, InteractionMode_Exclusive );
        }

        // Leaves the current interaction if its slot is still in use, then forgets the
        // participants. It returns Success even when there is no interaction system or slot, so an
        // abort never blocks the tree.
        BTNodeState abortInteraction( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            InteractionHandle handle = storedHandle( pComponent );
            const InteractionSlot* pSlot =
                pHost->pInteractions != nullptr ? pHost->pInteractions->findSlot( handle ) : nullptr;
            // A slot that findSlot returns but whose used flag is zero is not left again, only the
            // participant sockets are cleared.
            if( pSlot != nullptr && pSlot->used != 0u )
            {
                leaveInteraction( pHost->pInteractions, &handle, pComponent->header.entityId );
                // leaveInteraction receives the handle by pointer and may change it, so the result
                // is written back to the socket.
                storeHandle( pComponent, handle );
            }
            // Runs on every path past the context check, so the participant sockets never keep ids
            // of an interaction the host has let go.
            clearInteractionParticipants( pComponent );
            return BTNodeState_Success;
        }

        // Like abortInteraction, but it marks the host as having left instead of leaving, and it
        // needs only that the slot can be found, whatever its used flag. It always returns Success
        // once the context is valid.
        BTNodeState finalizeInteraction( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            InteractionHandle handle = storedHandle( pComponent );
            // The handle can change inside markInteractionParticipantLeft, so it is stored back
            // afterwards, as in abortInteraction.
            if( pHost->pInteractions != nullptr && pHost->pInteractions->findSlot( handle ) != nullptr )
            {
                markInteractionParticipantLeft( pHost->pInteractions, &handle, pComponent->header.entityId );
                storeHandle( pComponent, handle );
            }
            clearInteractionParticipants( pComponent );
            return BTNodeState_Success;
        }

        // Registered both as IsInteractionAccepted and as WaitForExclusiveAccept. It reports
        // Running while the offer stands, Success once the host's entry is Accepted and Failed
        // when the offer is gone or no player is near any more.
        BTNodeState isInteractionAccepted( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr || pHost->pInteractions == nullptr )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            const EntityId self = pComponent->header.entityId;
            InteractionHandle handle = storedHandle( pComponent );
            const InteractionSlot* pSlot = pHost->pInteractions->findSlot( handle );
            if( pSlot == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Acceptance is checked before proximity, so an accepted interaction succeeds even if
            // the player has just walked away.
            if( hostEntryState( pSlot, self ) == InteractionParticipantState_Accepted )
            {
                writeBytes( pComponent->socketInteractionHostId, pSlot->host );
                writeBytes( pComponent->socketInteractionGuestId, pSlot->guest );
                // Copies the slot's host and guest ids into the sockets first, for later nodes
                // such as the guest inventory ones, and then moves the host's entry on to running.
                markInteractionParticipantRunning( pHost->pInteractions, handle, self );
                return BTNodeState_Success;
            }
            // Not accepted yet but a player is still near: keep waiting.
            if( isPlayerNearHost( *pHost ) )
            {
                return BTNodeState_Running;
            }
            // Nobody near and not accepted: the host withdraws the offer and keeps the updated
            // handle, so a later exclusive offer is no longer blocked by this slot.
            leaveInteraction( pHost->pInteractions, &handle, self );
            storeHandle( pComponent, handle );
            return BTNodeState_Failed;
        }

        // Succeeds when the host has no live part in an interaction. This includes the case of no
        // interaction system, which is treated as state None.
        BTNodeState isInteractionInvalid( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            const InteractionParticipantState state =
                pHost->pInteractions != nullptr
                    ? getInteractionParticipantState( pHost->pInteractions, storedHandle( pHost->pComponent ),
                                                      pHost->pComponent->header.entityId )
                    : InteractionParticipantState_None;
            // Each state other than None, from offered to finished, counts as valid and fails this
            // check.
            return state == InteractionParticipantState_None ? BTNodeState_Success : BTNodeState_Failed;
        }

        // Succeeds while the stored handle still finds a slot and the host's entry in it has not
        // reached Finished. No interaction system, or a handle without a slot, fails.
        BTNodeState isExclusiveRunning( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr || pHost->pInteractions == nullptr )
            {
                return BTNodeState_Failed;
            }
            const InteractionSlot* pSlot = pHost->pInteractions->findSlot( storedHandle( pHost->pComponent ) );
            // hostEntryState picks the host's own entry as described above. Only Finished ends the
            // running state here; Offered or Accepted also count as running.
            return pSlot != nullptr &&
                           hostEntryState( pSlot, pHost->pComponent->header.entityId ) !=
                               InteractionParticipantState_Finished
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        // Ends the stored interaction now by stamping the current tick as its end and letting the
        // interaction system advance the participant states. It always succeeds once the context
        // is valid, even without an interaction.
        BTNodeState stopExclusiveInteraction( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            InteractionSlot* pSlot = pHost->pInteractions != nullptr
                                         ? pHost->pInteractions->findSlot( storedHandle( pComponent ) )
                                         : nullptr;
            if( pSlot != nullptr && pSlot->used != 0u )
            {
                // endTick must be set before advanceInteractionStates, which works on the slot as
                // it then stands.
                pSlot->endTick = pHost->tick;
                advanceInteractionStates( pHost->pInteractions, pSlot );
            }
            clearInteractionParticipants( pComponent );
            return BTNodeState_Success;
        }

        // ---- Other entities ----

        // Entities one evaluation takes away; the rest go on the next.
        constexpr uint32_t DestroyBatchCapacity = 128u;

        // Succeeds when the entity stored in the spawner slot still exists and has an
        // EnemyServerControlComponent, so an invalid or despawned spawner fails.
        BTNodeState isSpawnerEnemy( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr || pHost->pEntitySystem == nullptr )
            {
                return BTNodeState_Failed;
            }
            // The spawner id is kept as raw bytes in slotSpawnerId, so it is read with memcpy like
            // the sockets.
            const EntityId spawner = readBytes< EntityId >( pHost->pComponent->slotSpawnerId );
            return spawner != InvalidEntityId &&
                           pHost->pEntitySystem->findComponent( EnemyServerControlComponent::getType(), spawner ) !=
                               nullptr
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        // Destroys each listed entity through the spawner, in list order, with the same false flag
        // for every entity.
        void destroyListed( EntitySpawner* pSpawner, const EntityId* pIds, uint32_t count )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                pSpawner->destroyEntity( pIds[ index ], false );
            }
        }

        // Despawns up to DestroyBatchCapacity entities that carry an EnemyServerControlComponent.
        BTNodeState destroyAllEnemies( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Without an entity system or spawner there is nothing this node can remove, and it
            // reports Success instead of failing the tree.
            if( pHost->pEntitySystem == nullptr || pHost->pSpawner == nullptr )
            {
                return BTNodeState_Success;
            }
            // Collected first: despawning while the range is walked would change it underfoot.
            EntityId ids[ DestroyBatchCapacity ];
            uint32_t count = 0u;
            for( const EnemyServerControlComponent* pEnemy :
                 pHost->pEntitySystem->getConstComponentRange< EnemyServerControlComponent >() )
            {
                // Example: with 300 enemies the loop records the first 128 in range order and
                // stops, and only those 128 are destroyed in this call.
                if( count == DestroyBatchCapacity )
                {
                    break;
                }
                ids[ count++ ] = pEnemy->header.entityId;
            }
            destroyListed( pHost->pSpawner, ids, count );
            return BTNodeState_Success;
        }

        // Destroys the entities whose template CRC matches the parameter. Like destroyAllEnemies,
        // it collects them into a bounded local list before destroying any, and reports Success
        // when no entity system or spawner exists.
        BTNodeState destroyAllEntitiesOfType( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostDestroyAllEntitiesOfTypeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            if( pHost->pEntitySystem == nullptr || pHost->pSpawner == nullptr )
            {
                return BTNodeState_Success;
            }
            EntityId ids[ DestroyBatchCapacity ];
            // The list points at the local array with count zero and a capacity of
            // DestroyBatchCapacity; only list.count ids are destroyed afterwards.
            EntityIdList list{ ids, 0u, DestroyBatchCapacity };
            findEntitiesOfTemplate( pHost->pEntitySystem, &list, pParam->entityTemplateCrc, false );
            destroyListed( pHost->pSpawner, ids, list.count );
            return BTNodeState_Success;
        }

        // ---- Self, timers and values ----

        BTNodeState destroySelfWith( BTContextBase* pContext, bool dropLoot )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Value-initialised so that each event field not set here is zero.
            DestroyEventData event{};
            event.entityId = pHost->pComponent->header.entityId;
            event.dropLoot = dropLoot;
            // A missing event system or a refused post gives Running instead of Failed, so the
            // node stays active and a later evaluation can post again.
            return pHost->pEventSystem != nullptr && pHost->pEventSystem->postEventData( event, EventSourceName )
                       ? BTNodeState_Success
                       : BTNodeState_Running;
        }

        // Registered as DestroySelf: destroys the host without dropping loot.
        BTNodeState destroySelf( BTContextBase* pContext, BTNodeParamBase* )
        {
            return destroySelfWith( pContext, false );
        }

        // Registered as DestroySelfAndDropLoot: the same destroy event, with dropLoot set.
        BTNodeState destroySelfAndDropLoot( BTContextBase* pContext, BTNodeParamBase* )
        {
            return destroySelfWith( pContext, true );
        }

        // Clears the running-node bookkeeping and the wait state, so the tree starts afresh and
        // the next wait node starts a new timer instead of resuming an old one.
        BTNodeState resetBTree( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            // The live running list is preferred when one is attached, otherwise the component's
            // own runningList is cleared; either way all BTRunningListSize entries are set free.
            uint16_t* pList =
                pComponent->pLiveRunningList != nullptr ? pComponent->pLiveRunningList : pComponent->runningList;
            for( uint32_t index = 0u; index < BTRunningListSize; ++index )
            {
                pList[ index ] = BTRunningEntryFree;
            }
            pComponent->waitTimer = 0.0f;
            pComponent->waitFlag = 0u;
            return BTNodeState_Success;
        }

        // A three-step wait kept in waitTimer and waitFlag. While the timer is above zero it runs.
        // Once the timer is at or below zero with the flag set, it succeeds and clears the flag.
        // Without the flag, it starts a new wait.
        BTNodeState wait( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const BTHostFloatParam* pParam = recordOf< BTHostFloatParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            // This node never lowers waitTimer itself; it only reads it here.
            if( pComponent->waitTimer > 0.0f )
            {
                return BTNodeState_Running;
            }
            // The flag distinguishes a finished wait from one not yet started, since both have a
            // timer of zero or less.
            if( pComponent->waitFlag != 0u )
            {
                pComponent->waitFlag = 0u;
                return BTNodeState_Success;
            }
            const Host::InitData* pConfig = pComponent->pInitData;
            float duration = pParam->value;
            // ConstFloat_f0 and ConstFloat_f1 replace the record's own value with a configured
            // constant, or with 0 when the component has no init data. Example: a value of 2.5 and
            // no const selection start a 2.5 wait.
            if( pParam->constFloat == ConstFloat_f0 )
            {
                duration = pConfig != nullptr ? pConfig->constFloat0 : 0.0f;
            }
            else if( pParam->constFloat == ConstFloat_f1 )
            {
                duration = pConfig != nullptr ? pConfig->constFloat1 : 0.0f;
            }
            // A duration of zero or less still sets the flag and returns Running; the next call
            // then sees the timer at or below zero and succeeds.
            pComponent->waitFlag = 1u;
            pComponent->waitTimer = duration;
            return BTNodeState_Running;
        }

        // Writes the record's value into a generic socket. The socket's kind decides which typed
        // record is needed: a float socket needs a BTHostFloatSocketValueParam or a type derived
        // from it, and so on.
        BTNodeState setSocketValue( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const ReflectionType* pType = socketRecordType( pParameter );
            // The base record is needed first because it carries the socket number, which decides
            // the kind.
            const auto* pParam = recordAtLeast< BTHostSocketValueParam >( pParameter, pType );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const uint32_t socket = pParam->socket;
            // For socket numbers past the table this is nullptr. Such numbers land in
            // SocketKind::Other, which only traces and fails.
            uint8_t* pSocket = genericSocket( pHost->pComponent, socket );
            switch( socketKind( socket ) )
            {
            case SocketKind::Float:
                // A record whose type does not match the socket's kind, such as an int record for
                // a float socket, makes this nullptr and fails the node without writing.
                if( const auto* pValue = recordAtLeast< BTHostFloatSocketValueParam >( pParameter, pType ) )
                {
                    writeBytes( pSocket, pValue->value );
                    return BTNodeState_Success;
                }
                return BTNodeState_Failed;
            case SocketKind::Int:
                if( const auto* pValue = recordAtLeast< BTHostIntSocketValueParam >( pParameter, pType ) )
                {
                    writeBytes( pSocket, pValue->value );
                    return BTNodeState_Success;
                }
                return BTNodeState_Failed;
            case SocketKind::Bool:
                if( const auto* pValue = recordAtLeast< BTHostBoolSocketValueParam >( pParameter, pType ) )
                {
                    // Bool sockets always store exactly 1 or 0, which matches how isSocketValue
                    // and the negate step read them as non-zero.
                    writeBytes( pSocket, uint8_t( pValue->value ? 1u : 0u ) );
                    return BTNodeState_Success;
                }
                return BTNodeState_Failed;
            case SocketKind::Other:
                break;
            }
            traceError( "[basicbthost] Can't set value of socket %u.\n", socket );
            return BTNodeState_Failed;
        }

        // Changes a generic socket in place. Floats move by exactly 1.0, the low 16 bits of an int
        // move by 1, and a bool is negated. A modifier that does not fit leaves the value
        // unchanged but still succeeds, as long as the record matches the socket's kind.
        BTNodeState modifySocketValue( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const ReflectionType* pType = modifyRecordType( pParameter );
            const auto* pParam = recordAtLeast< BTHostModifySocketValueParam >( pParameter, pType );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const uint32_t socket = pParam->socket;
            uint8_t* pSocket = genericSocket( pHost->pComponent, socket );
            switch( socketKind( socket ) )
            {
            case SocketKind::Float:
                if( const auto* pModify = recordAtLeast< BTHostModifyFloatSocketValueParam >( pParameter, pType ) )
                {
                    const float value = readBytes< float >( pSocket );
                    if( pModify->modifier == FloatValueModifier_Increase )
                    {
                        writeBytes( pSocket, value + 1.0f );
                    }
                    else if( pModify->modifier == FloatValueModifier_Decrease )
                    {
                        writeBytes( pSocket, value - 1.0f );
                    }
                    return BTNodeState_Success;
                }
                return BTNodeState_Failed;
            case SocketKind::Int:
                if( const auto* pModify = recordAtLeast< BTHostModifyIntSocketValueParam >( pParameter, pType ) )
                {
                    // Only the low half counts; it wraps without touching the upper half.
                    const uint32_t value = readBytes< uint32_t >( pSocket );
                    // Example: 0x0001FFFF increased gives a low half of 0x0000, so the socket
                    // becomes 0x00010000; 0x00050000 decreased becomes 0x0005FFFF.
                    uint16_t low = uint16_t( value & 0xFFFFu );
                    if( pModify->modifier == IntValueModifier_Increase )
                    {
                        low = uint16_t( low + 1u );
                    }
                    else if( pModify->modifier == IntValueModifier_Decrease )
                    {
                        low = uint16_t( low - 1u );
                    }
                    writeBytes( pSocket, uint32_t( ( value & 0xFFFF0000u ) | low ) );
                    return BTNodeState_Success;
                }
                return BTNodeState_Failed;
            case SocketKind::Bool:
                if( const auto* pModify = recordAtLeast< BTHostModifyBoolSocketValueParam >( pParameter, pType ) )
                {
                    if( pModify->modifier == BoolValueModifier_Negate )
                    {
                        writeBytes( pSocket, uint8_t( readBytes< uint8_t >( pSocket ) != 0u ? 0u : 1u ) );
                    }
                    return BTNodeState_Success;
                }
                return BTNodeState_Failed;
            case SocketKind::Other:
                break;
            }
            traceError( "[basicbthost] Can't set value of socket %u.\n", socket );
            return BTNodeState_Failed;
        }

        // Compares a generic socket with the record's value. Float values must be exactly equal,
        // int values compare all 32 bits, and bool values compare after treating every non-zero
        // byte as true.
        BTNodeState isSocketValue( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const ReflectionType* pType = socketRecordType( pParameter );
            const auto* pParam = recordAtLeast< BTHostSocketValueParam >( pParameter, pType );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const uint32_t socket = pParam->socket;
            const uint8_t* pSocket = genericSocket( pHost->pComponent, socket );
            // Stays false when the record does not match the socket's kind, so a wrongly typed
            // record fails the comparison instead of being reinterpreted.
            bool equal = false;
            switch( socketKind( socket ) )
            {
            case SocketKind::Float:
            {
                const auto* pValue = recordAtLeast< BTHostFloatSocketValueParam >( pParameter, pType );
                equal = pValue != nullptr && readBytes< float >( pSocket ) == pValue->value;
                break;
            }
            case SocketKind::Int:
            {
                const auto* pValue = recordAtLeast< BTHostIntSocketValueParam >( pParameter, pType );
                equal = pValue != nullptr && readBytes< uint32_t >( pSocket ) == pValue->value;
                break;
            }
            case SocketKind::Bool:
            {
                const auto* pValue = recordAtLeast< BTHostBoolSocketValueParam >( pParameter, pType );
                equal = pValue != nullptr && ( readBytes< uint8_t >( pSocket ) != 0u ) == pValue->value;
                break;
            }
            case SocketKind::Other:
                traceError( "[basicbthost] Can't compare value of socket %u.\n", socket );
                return BTNodeState_Failed;
            }
            return equal ? BTNodeState_Success : BTNodeState_Failed;
        }

        // Compares the current value behind one of the six generic connectors with the record. It
        // fails when the connector is unbound or yields no value.
        BTNodeState isConnectorValue( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const ReflectionType* pType = connectorRecordType( pParameter );
            const auto* pParam = recordAtLeast< BTHostConnectorValueParam >( pParameter, pType );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            const uint32_t connector = pParam->connector;
            const ComponentConnector* pConnector = nullptr;
            // Each connector number not listed here is traced and fails before any value is read.
            switch( connector )
            {
            case Host::Connector_GenericInt0:
                pConnector = &pComponent->connectorGenericInt0;
                break;
            case Host::Connector_GenericInt1:
                pConnector = &pComponent->connectorGenericInt1;
                break;
            case Host::Connector_GenericFloat0:
                pConnector = &pComponent->connectorGenericFloat0;
                break;
            case Host::Connector_GenericFloat1:
                pConnector = &pComponent->connectorGenericFloat1;
                break;
            case Host::Connector_GenericBool0:
                pConnector = &pComponent->connectorGenericBool0;
                break;
            case Host::Connector_GenericBool1:
                pConnector = &pComponent->connectorGenericBool1;
                break;
            default:
                traceError( "[basicbthost] Can't compare value of Connector %u.\n", connector );
                return BTNodeState_Failed;
            }
            // The connector may be present but unbound; get() is only called when pValue is set.
            const void* pValue = pConnector->pValue != nullptr ? pConnector->get() : nullptr;
            if( pValue == nullptr )
            {
                return BTNodeState_Failed;
            }
            bool equal = false;
            // The branches rely on the int connectors numbering below the float ones, and the
            // float ones below the bool ones.
            if( connector <= Host::Connector_GenericInt1 )
            {
                const auto* pRecord = recordAtLeast< BTHostIntConnectorValueParam >( pParameter, pType );
                // The record's value is converted to uint32_t, so the comparison covers the full
                // 32 bits read from the connector.
                equal = pRecord != nullptr && readBytes< uint32_t >( pValue ) == uint32_t( pRecord->value );
            }
            else if( connector <= Host::Connector_GenericFloat1 )
            {
                const auto* pRecord = recordAtLeast< BTHostFloatConnectorValueParam >( pParameter, pType );
                equal = pRecord != nullptr && readBytes< float >( pValue ) == pRecord->value;
            }
            else
            {
                const auto* pRecord = recordAtLeast< BTHostBoolConnectorValueParam >( pParameter, pType );
                equal = pRecord != nullptr && ( readBytes< uint8_t >( pValue ) != 0u ) == pRecord->value;
            }
            return equal ? BTNodeState_Success : BTNodeState_Failed;
        }

        // Posts a GameplayEventData that names the host as its source, with no target entity. A
        // refused or impossible post reports Running so a later evaluation can post again.
        BTNodeState sendGameplayEvent( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostSendGameplayEventParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EntityId self = pHost->pComponent->header.entityId;
            GameplayEventData event{};
            event.type = pParam->gameplayEventName;
            event.zOrder = 0xFFFFFFFFu;
            // Without an entity config provider the source template CRC is left at 0.
            event.sourceEntityTemplateCRC =
                pHost->pEntityConfigProvider != nullptr ? pHost->pEntityConfigProvider->getEntityTemplateCrc( self ) : 0u;
            event.targetEntityTemplateCRC = 0u;
            event.sourceEntityId = self;
            event.targetEntityId = InvalidEntityId;
            event.voxelType = 0u;
            return pHost->pEventSystem != nullptr && pHost->pEventSystem->postEventData( event, EventSourceName )
                       ? BTNodeState_Success
                       : BTNodeState_Running;
        }

        // Reports Success as soon as one of the host's received gameplay events has the wanted id.
        // With onlyReceiveEventsForMe, that event must also target the host. Otherwise it keeps
        // Running, including while the host has no gameplay event handler.
        BTNodeState waitForGameplayEvent( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostWaitForGameplayEventParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const GameplayEventHandler* pEvents = pHost->pComponent->pGameplayHandler;
            if( pEvents == nullptr )
            {
                return BTNodeState_Running;
            }
            const EntityId self = pHost->pComponent->header.entityId;
            // Reads at most capacity entries even if count is larger, so the scan stays inside the
            // entry array.
            const uint64_t count = pEvents->count < pEvents->capacity ? pEvents->count : pEvents->capacity;
            for( uint64_t index = 0u; index < count; ++index )
            {
                const GameplayEventData& event = pEvents->pEntries[ index ];
                // The first match ends the scan; later matches do not matter to this node.
                if( event.type == pParam->gameplayEventId &&
                    ( !pParam->onlyReceiveEventsForMe || event.targetEntityId == self ) )
                {
                    return BTNodeState_Success;
                }
            }
            return BTNodeState_Running;
        }

        // Equal within a relative tolerance of 1e-20, and never closer than 1e-20 apart.
        bool nearlyEqual( float a, float b )
        {
            const float difference = std::fabs( a - b );
            // Example: 1.0 and 1.0 give a difference of 0 and are equal, while 1.0 and 1.0000001
            // differ by about 1.2e-7, which exceeds 1e-20, so they are not equal.
            const float tolerance = difference * 1e-20f > 1e-20f ? difference * 1e-20f : 1e-20f;
            return difference <= tolerance;
        }

        // Succeeds when the host's position has not changed since the position this node last
        // remembered. Otherwise it remembers the new position and fails, so it succeeds only on a
        // later evaluation during which the host stays put.
        BTNodeState handleStandStill( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            const ComponentConnector& connector = pComponent->connectorPosition;
            const void* pValue = connector.pValue != nullptr ? connector.get() : nullptr;
            if( pValue == nullptr )
            {
                return BTNodeState_Failed;
            }
            const Vector3 position = readBytes< Vector3 >( pValue );
            // The first three floats of nodeLimits hold the remembered x, y and z between
            // evaluations.
            float* pRemembered = pComponent->nodeLimits;
            if( nearlyEqual( position.x, pRemembered[ 0 ] ) && nearlyEqual( position.y, pRemembered[ 1 ] ) &&
                nearlyEqual( position.z, pRemembered[ 2 ] ) )
            {
                return BTNodeState_Success;
            }
            // Stored only when the position differs, so a run of standing-still evaluations keeps
            // comparing against the same remembered point.
            pRemembered[ 0 ] = position.x;
            pRemembered[ 1 ] = position.y;
            pRemembered[ 2 ] = position.z;
            return BTNodeState_Failed;
        }

        // Compares one of the host's configured constants (two ints, two floats, two bools) with
        // the record's value. The constant chosen decides which typed record is needed.
        BTNodeState isConstValue( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const ReflectionType* pType = constRecordType( pParameter );
            const auto* pParam = recordAtLeast< BTHostConstValueParam >( pParameter, pType );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const uint32_t which = pParam->constValue;
            // Each selector above ConstBool1 is traced and fails before the init data is read.
            if( which > BTHostConstValue_ConstBool1 )
            {
                traceError( "[basicbthost] Can't compare const value %u.\n", which );
                return BTNodeState_Failed;
            }
            const Host::InitData* pConfig = pHost->pComponent->pInitData;
            if( pConfig == nullptr )
            {
                return BTNodeState_Failed;
            }
            bool equal = false;
            // The ranges rely on the ints numbering first, then the floats, then the bools; within
            // each pair the first constant is picked by an equality test and the other one
            // otherwise.
            if( which <= BTHostConstValue_ConstInt1 )
            {
                const auto* pValue = recordAtLeast< BTHostConstIntValueParam >( pParameter, pType );
                const uint32_t constant = which == BTHostConstValue_ConstInt0 ? pConfig->constInt0 : pConfig->constInt1;
                equal = pValue != nullptr && constant == pValue->value;
            }
            else if( which <= BTHostConstValue_ConstFloat1 )
            {
                const auto* pValue = recordAtLeast< BTHostConstFloatValueParam >( pParameter, pType );
                const float constant =
                    which == BTHostConstValue_ConstFloat0 ? pConfig->constFloat0 : pConfig->constFloat1;
                equal = pValue != nullptr && constant == pValue->value;
            }
            else
            {
                const auto* pValue = recordAtLeast< BTHostConstBoolValueParam >( pParameter, pType );
                const bool constant = which == BTHostConstValue_ConstBool0 ? pConfig->constBool0 : pConfig->constBool1;
                equal = pValue != nullptr && constant == pValue->value;
            }
            return equal ? BTNodeState_Success : BTNodeState_Failed;
        }

        // Succeeds when the 32-bit state CRC stored in the socket equals the record's state.
        BTNodeState isState( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostStateParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            return readBytes< uint32_t >( pHost->pComponent->socketStateCRC ) == pParam->state ? BTNodeState_Success
                                                                                                : BTNodeState_Failed;
        }

        // Writes the record's state into the state socket unconditionally; isState reads it from
        // there.
        BTNodeState setState( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostStateParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            writeBytes( pHost->pComponent->socketStateCRC, pParam->state );
            return BTNodeState_Success;
        }

        // ---- Combat actions, spawning, hits and contacts, projectiles, day time ----

        BTNodeState addCombatAction( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostCombatActionIndexParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr || pHost->pCombatActions == nullptr )
            {
                return BTNodeState_Failed;
            }
            const Host* pComponent = pHost->pComponent;
            const Host::InitData* pConfig = pComponent->pInitData;
            // The index must be below the configured count. Example: with 3 actions, indices 0 to
            // 2 start one and index 3 fails.
            if( pConfig == nullptr || pConfig->combatActions.pData == nullptr ||
                pParam->index >= pConfig->combatActions.count )
            {
                return BTNodeState_Failed;
            }
            const ComponentConnector& connector = pComponent->connectorImpactId;
            const void* pImpact = connector.pValue != nullptr ? connector.get() : nullptr;
            // An unbound impact connector gives the all-ones value as the parent impact.
            const uint32_t parentImpact = pImpact != nullptr ? readBytes< uint32_t >( pImpact ) : 0xFFFFFFFFu;
            CombatActionHandle handle = NoCombatAction;
            // The new action's handle is taken into a local and not kept, so this node cannot
            // refer to the action later.
            return pHost->pCombatActions->addCombatAction( &handle, pComponent->header.entityId, InvalidEntityId,
                                                           &pConfig->combatActions.pData[ pParam->index ],
                                                           parentImpact, pHost->tick, nullptr, 0u )
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        // Copies size bytes from the connector's current value into pOut. It returns false and
        // leaves pOut untouched when the connector is unbound or yields no value.
        bool readConnector( const ComponentConnector& connector, void* pOut, uint64_t size )
        {
            const void* pValue = connector.pValue != nullptr ? connector.get() : nullptr;
            if( pValue == nullptr )
            {
                return false;
            }
            memcpy( pOut, pValue, size );
            return true;
        }

        // Posts a spawn of the record's template from the host. Position and orientation come
        // either from the host's own connectors or, when configured, from the entity that spawned
        // the impact of the last handled hit.
        BTNodeState spawnEntity( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostSpawnEntityParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr || pHost->pEventSystem == nullptr )
            {
                return BTNodeState_Failed;
            }
            const Host* pComponent = pHost->pComponent;
            const HitEffectEventData* pLastHit = findBTHostLastHit( pComponent );
            // The actor of the last hit: what threw the impact that hit the host. Without a handled hit there is
            // none, and a spawn that needs it fails.
            Vector3 actorPosition{};
            Quaternion actorOrientation{ 0.0f, 0.0f, 0.0f, 1.0f };
            // The actor's transform is only looked up when one of the two settings needs it, so a
            // spawn that takes both values from the host's connectors works without any handled
            // hit.
            const bool needsActor = pParam->spawnPositionConfiguration == SpawnParameterConfiguration_LastHitActor ||
                                    pParam->spawnOrientationConfiguration == SpawnParameterConfiguration_LastHitActor;
            if( needsActor && ( pLastHit == nullptr || pHost->pPositionProvider == nullptr ||
                                !pHost->pPositionProvider->getEntityTransform( &actorPosition, &actorOrientation,
                                                                               pLastHit->impactOriginalSpawnerEntityId,
                                                                               CurrentTransformKey ) ) )
            {
                return BTNodeState_Failed;
            }
            SpawnEventData event{};
            // Orientation and position are chosen independently. Example: the actor's orientation
            // combined with the host's own position is possible.
            if( pParam->spawnOrientationConfiguration == SpawnParameterConfiguration_LastHitActor )
            {
                event.orientation = actorOrientation;
            }
            else if( !readConnector( pComponent->connectorOrientation, &event.orientation, sizeof( Quaternion ) ) )
            {
                return BTNodeState_Failed;
            }
            if( pParam->spawnPositionConfiguration == SpawnParameterConfiguration_LastHitActor )
            {
                event.position = actorPosition;
            }
            else if( !readConnector( pComponent->connectorPosition, &event.position, sizeof( Vector3 ) ) )
            {
                return BTNodeState_Failed;
            }
            event.entityTemplate = pParam->entityTemplateCrc;
            event.spawner = pComponent->header.entityId;
            // The spawned entity's target is the last hit's target when a hit was handled,
            // whatever the position settings are.
            event.target = pLastHit != nullptr ? pLastHit->targetId : InvalidEntityId;
            event.affiliation = uint32_t( pParam->spawnAffiliation );
            event.clusterId = 0xFFu;
            event.islandId = 0xFFu;
            event.age = 0.0f;
            event.projectileSpeed = 0.0f;
            return pHost->pEventSystem->postEventData( event, EventSourceName ) ? BTNodeState_Success
                                                                                 : BTNodeState_Failed;
        }

        // Spawns the record's template at the marker of the wanted type nearest to the world
        // origin. The spawn is neutral and has no spawner or target.
        BTNodeState spawnEntityAtMarker( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostSpawnEntityAtMarkerParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr || pHost->pEventSystem == nullptr ||
                pHost->pPositionProvider == nullptr )
            {
                return BTNodeState_Failed;
            }
            // The search point is fixed at the origin, not at the host's position, so every host
            // picks the same marker for a given type.
            const Vector3 origin{ 0.0f, 0.0f, 0.0f, 0.0f };
            const EntityId marker = pHost->pPositionProvider->findNearestMarker( origin, pParam->markerType );
            SpawnEventData event{};
            // Identity orientation in case getEntityTransform succeeds without writing one; the
            // position has no such default and must come from the transform.
            event.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            if( marker == InvalidEntityId ||
                !pHost->pPositionProvider->getEntityTransform( &event.position, &event.orientation, marker,
                                                               CurrentTransformKey ) )
            {
                return BTNodeState_Failed;
            }
            event.entityTemplate = pParam->entityTemplateCrc;
            event.spawner = InvalidEntityId;
            event.target = InvalidEntityId;
            event.affiliation = uint32_t( Affiliation_Neutral );
            event.clusterId = 0xFFu;
            event.islandId = 0xFFu;
            return pHost->pEventSystem->postEventData( event, EventSourceName ) ? BTNodeState_Success
                                                                                 : BTNodeState_Failed;
        }

        // Stores the first record of the host's current hit events as its last hit. It fails
        // without hits and then keeps any earlier last hit, so the spawn and launch nodes can
        // still use that one.
        BTNodeState handleHits( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Host* pComponent = pHost->pComponent;
            const CombatEventHandler* pHits = pComponent->pCombatHandler;
            BTHostLastEvents* pLast = pComponent->pLastEvents;
            if( pHits == nullptr || pLast == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EventRing< HitEffectEventData > hits = pHits->getEvents();
            if( hits.count == 0u || hits.pRecords == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Only the record at index 0 is kept; further hits of the same evaluation are not
            // looked at.
            pLast->lastHit = hits.pRecords[ 0 ];
            pLast->hasHit = true;
            return BTNodeState_Success;
        }

        // The first contact of the host that the test accepts, copied into the last contact.
        template< typename Accept >
        BTNodeState takeFirstContact( Host* pComponent, Accept accept )
        {
            const CollisionEventHandler* pContacts = pComponent->pCollisionHandler;
            BTHostLastEvents* pLast = pComponent->pLastEvents;
            if( pContacts == nullptr || pLast == nullptr )
            {
                return BTNodeState_Failed;
            }
            const uint32_t self = pComponent->header.entityId;
            const EventRing< ContactEventData > contacts = pContacts->getEvents();
            // Reads at most capacity records, as waitForGameplayEvent does, so a count above
            // capacity cannot index past the ring.
            const uint32_t count = contacts.count < contacts.capacity ? contacts.count : contacts.capacity;
            for( uint32_t index = 0u; index < count && contacts.pRecords != nullptr; ++index )
            {
                const ContactEventData& contact = contacts.pRecords[ index ];
                // The other collider is whichever side is not the host; contacts that do not
                // involve the host give nullptr and are skipped.
                const ColliderInfo* pOther = contact.colliderInfoA.id == self   ? &contact.colliderInfoB
                                             : contact.colliderInfoB.id == self ? &contact.colliderInfoA
                                                                                : nullptr;
                // The first accepted contact wins and overwrites the previous last contact; if
                // none is accepted, the old last contact stays.
                if( pOther != nullptr && accept( *pOther ) )
                {
                    pLast->lastContact = contact;
                    pLast->hasContact = true;
                    return BTNodeState_Success;
                }
            }
            return BTNodeState_Failed;
        }

        // Takes the first contact with an entity whose affiliation equals the record's.
        BTNodeState handleEntityCollisions( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHandleEntityCollisionsParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            EntityConfigProvider* pConfigs = pHost->pEntityConfigProvider;
            const uint32_t wanted = uint32_t( pParam->affiliation );
            return takeFirstContact( pHost->pComponent, [ & ]( const ColliderInfo& other ) {
                if( other.id == InvalidEntityId )
                {
                    return false;
                }
                // Without an entity config provider every other entity counts as neutral, so only
                // a neutral affiliation in the record can then match.
                const uint32_t affiliation = pConfigs != nullptr ? pConfigs->getConfigComponentValue( EntityId( other.id ) )
                                                                 : uint32_t( Affiliation_Neutral );
                return affiliation == wanted;
            } );
        }

        // The collider kinds of the world: solid voxels, voxel colliders and static meshes.
        constexpr uint32_t WorldCollisionMask = 11u;

        // Takes the first contact in which the other collider's isA flags share a bit with
        // WorldCollisionMask, whatever entity it belongs to.
        BTNodeState handleWorldCollisions( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            return takeFirstContact( pHost->pComponent, []( const ColliderInfo& other ) {
                return ( other.flags.isA & WorldCollisionMask ) != 0u;
            } );
        }

        // The projectile component on the host's own entity, or nullptr when there is no entity
        // system or the host is no projectile.
        ProjectileComponent* findHostProjectile( const BasicBTHostContext& host )
        {
            return host.pEntitySystem != nullptr
                       ? reinterpret_cast< ProjectileComponent* >( host.pEntitySystem->findComponent(
                             ProjectileComponent::getType(), host.pComponent->header.entityId ) )
                       : nullptr;
        }

        // Sends the host's projectile off again, turned by the orientation of the last hit's
        // impact owner, towards that hit's target where allowed.
        BTNodeState launchProjectileFromHit( BTContextBase* pContext, BTNodeParamBase* )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            ProjectileComponent* pProjectile = findHostProjectile( *pHost );
            const HitEffectEventData* pLastHit = findBTHostLastHit( pHost->pComponent );
            // Without a handled hit there is no direction to throw back in.
            if( pProjectile == nullptr || pLastHit == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EntityId self = pHost->pComponent->header.entityId;
            // The target is dropped to none when it is the host itself, or when the config
            // provider disallows it as a launch target; without a provider the target is kept.
            EntityId target = pLastHit->attackImpactTargetId;
            if( target == self || ( pHost->pEntityConfigProvider != nullptr &&
                                    !pHost->pEntityConfigProvider->isAllowedAsLaunchFromHitTarget( target ) ) )
            {
                target = InvalidEntityId;
            }
            // The services the relaunch draws on, each taken as is from the context, including any
            // that are null.
            ProjectileServices services;
            services.pEvents = pHost->pEventSystem;
            services.pPositions = pHost->pPositionProvider;
            services.pEntityConfig = pHost->pEntityConfigProvider;
            // Succeeds whatever relaunchProjectile does; the node only fails when the projectile
            // or the last hit is missing.
            relaunchProjectile( pProjectile, pLastHit->impactOwnerOrientation, target, services );
            return BTNodeState_Success;
        }

        // Switches the host's projectile to the record's flight pattern. It fails when the host
        // has no projectile or the selection is refused.
        BTNodeState setProjectileFlightPattern( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostSetProjectileFlightPatternParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            ProjectileComponent* pProjectile = findHostProjectile( *pHost );
            return pProjectile != nullptr && selectProjectileFlightPattern( pProjectile, pParam->flightPatternConfigId )
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        // Advances the day time by a fraction of a day. Example: a delta of 0.25 with a
        // 1200-second day advances 300 seconds.
        BTNodeState advanceDayTime( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            BasicBTHostContext* pHost = asHostContext( pContext );
            const auto* pParam = recordOf< BTHostAdvanceDayTimeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr || pHost->pDayTime == nullptr )
            {
                return BTNodeState_Failed;
            }
            (void)pHost->pDayTime->advance( double( pParam->dayTimeDelta ) * double( getDayLengthSeconds() ) );
            // The result of advance is discarded, so the node succeeds whenever the day-time state
            // exists.
            return BTNodeState_Success;
        }

        // Pairs a host function index with the node function to place at that index in the table.
        struct InstalledFunction
        {
            Function index;
            BTNodeFunction function;
        };
        // One function may serve several indices: isInteractionAccepted fills both
        // IsInteractionAccepted and WaitForExclusiveAccept. Each index not listed keeps whatever
        // the table held before.
        constexpr InstalledFunction s_functions[] = {
            { Function::OfferInteraction, &offerInteraction },
            { Function::AbortInteraction, &abortInteraction },
            { Function::FinalizeInteraction, &finalizeInteraction },
            { Function::IsInteractionAccepted, &isInteractionAccepted },
            { Function::IsInteractionInvalid, &isInteractionInvalid },
            { Function::OfferExclusiveInteraction, &offerExclusiveInteraction },
            { Function::WaitForExclusiveAccept, &isInteractionAccepted },
            { Function::IsExclusiveRunning, &isExclusiveRunning },
            { Function::StopExclusiveInteraction, &stopExclusiveInteraction },
            { Function::DestroySelf, &destroySelf },
            { Function::DestroySelfAndDropLoot, &destroySelfAndDropLoot },
            { Function::ResetBTree, &resetBTree },
            { Function::Wait, &wait },
            { Function::SetSocketValue, &setSocketValue },
            { Function::ModifySocketValue, &modifySocketValue },
            { Function::IsSocketValue, &isSocketValue },
            { Function::IsConnectorValue, &isConnectorValue },
            { Function::SendGameplayEvent, &sendGameplayEvent },
            { Function::WaitForGameplayEvent, &waitForGameplayEvent },
            { Function::HandleStandStill, &handleStandStill },
            { Function::IsSpawnerEnemy, &isSpawnerEnemy },
            { Function::DestroyAllEnemies, &destroyAllEnemies },
            { Function::DestroyAllEntitiesOfType, &destroyAllEntitiesOfType },
            { Function::IsConstValue, &isConstValue },
            { Function::IsState, &isState },
            { Function::SetState, &setState },
            { Function::AddCombatAction, &addCombatAction },
            { Function::SpawnEntity, &spawnEntity },
            { Function::SpawnEntityAtMarker, &spawnEntityAtMarker },
            { Function::HandleHits, &handleHits },
            { Function::HandleEntityCollisions, &handleEntityCollisions },
            { Function::HandleWorldCollisions, &handleWorldCollisions },
            { Function::LaunchProjectileFromHit, &launchProjectileFromHit },
            { Function::SetProjectileFlightPattern, &setProjectileFlightPattern },
            { Function::AdvanceDayTime, &advanceDayTime },
        };
    }  // namespace

    // Writes every listed function into its slot. A null table, or an index at or beyond the
    // table's count, skips that entry instead of writing out of range.
    void installBasicBTHostNodeFunctions( BTFunctionTable* pTable )
    {
        for( const InstalledFunction& entry : s_functions )
        {
            const uint32_t index = uint32_t( entry.index );
            if( pTable != nullptr && index < pTable->count )
            {
                pTable->pEntries[ index ].function = entry.function;
            }
        }
    }

    // Builds a Basic BT Host table through createBTFunctionTable and fills it. When creation
    // fails, it returns false before installing anything.
    bool createBasicBTHostFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator )
    {
        if( !createBTFunctionTable( pTable, pAllocator, BTHostKind_BasicHost ) )
        {
            return false;
        }
        // The item functions are installed after these, so a slot that both installers fill would
        // end up with the item function.
        installBasicBTHostNodeFunctions( pTable );
        installBasicBTHostItemFunctions( pTable );
        return true;
    }
}  // namespace quor
