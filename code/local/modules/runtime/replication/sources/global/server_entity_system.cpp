/*
 * Ties an entity system to a replication writer so that server entities are registered for
 * replication as soon as they are created, and leave the clients before they leave the server.
 * create builds the entity system, gives the writer its state block, and installs onEntityRemoved
 * as the entity system's removal observer. Until pWriter is set, the other methods return early or
 * do nothing. Every creation path (direct, by id, from save data) ends in registerEntity, which
 * copies the writer's per-client records into the entity's EntityReplicationStateComponent.
 * Removal takes two phases: destroyEntity starts it in the writer and strips the entity, then
 * deleteReadyEntities, which receiveClientStream calls before reading acknowledgements, finally
 * destroys or shuts down what the writer hands back.
 */
#include "replication/sources/global/server_entity_system.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/player_count.h"
#include "savedata/sources/global/savedata_handler.h"

namespace quor
{
    void emptyReplicationHook() {}
    void emptyEntityHook( EntityId ) {}

    // Refuses a null allocator and a second call on a created system. Each later failure undoes
    // the earlier steps in reverse order, so a false return always leaves pAllocator null and
    // isCreated false.
    bool ServerEntitySystem::create( MemoryAllocator* pSystemAllocator, const EntitySystemParameters& entityParameters )
    {
        if( pSystemAllocator == nullptr || isCreated() )
        {
            return false;
        }
        // Stored first because the replication size and pCreationParameterConfig are read back
        // from the member below, and later by addSpawnerDependency.
        parameters = entityParameters;
        pAllocator = pSystemAllocator;
        if( !entitySystem.create( parameters ) )
        {
            pAllocator = nullptr;
            return false;
        }
        const uint64_t blockSize = parameters.replicationMemorySize;
        // A replicationMemorySize of 0 allocates nothing, and a failed allocation also yields size
        // 0, so the writer is never given a nonzero size without memory behind it; blocks are
        // 16-byte aligned.
        void* pBlock = blockSize != 0u ? pAllocator->allocate( blockSize, 16u, 0u, "ReplicationWriter" ) : nullptr;
        replicationBlock = MemoryRange{ pBlock, pBlock != nullptr ? blockSize : 0u };
        pWriter = ReplicationWriter::create( pAllocator, replicationBlock, uint32_t( entitySystem.getEntityIdCount() ),
                                             parameters.pCreationParameterConfig );
        if( pWriter == nullptr )
        {
            traceError( "[serverentitysystem] Could not create the replication writer\n" );
            // freeIfSet also covers the null block of a zero-size configuration.
            MemoryAllocator::freeIfSet( pAllocator, replicationBlock.pData );
            replicationBlock = MemoryRange{};
            entitySystem.destroy();
            pAllocator = nullptr;
            return false;
        }
        // Installed only once the writer exists, because onEntityRemoved calls into it; from here
        // on every removal the entity system reports also detaches the entity in the writer.
        entitySystem.removalObserver = EntityRemovalObserver{ &ServerEntitySystem::onEntityRemoved, this };
        return true;
    }

    // Static so it fits the observer's function pointer; the ServerEntitySystem arrives as
    // pContext.
    void ServerEntitySystem::onEntityRemoved( EntityId id, void* pContext )
    {
        ServerEntitySystem* pSystem = static_cast< ServerEntitySystem* >( pContext );
        // An entity destroyed past destroyEntity (or replaced) lets go of its components in the writer, whose slot
        // stays until every client that may hold it confirmed its Destroy; the id's next entity waits until then.
        if( pSystem->pWriter != nullptr )
        {
            pSystem->pWriter->detachEntity( id );
        }
        // Runs after the detach, so an entity removed through destroyEntity reaches the listener
        // twice: once when its removal starts and once here.
        if( pSystem->removalListener.pFunction != nullptr )
        {
            pSystem->removalListener.pFunction( id, pSystem->removalListener.pContext );
        }
    }

    void ServerEntitySystem::registerClient( uint32_t client )
    {
        // Calls before create are ignored.
        if( !isCreated() )
        {
            return;
        }
        traceVerbose( "[serverentitysystem] registerClient %u\n", client );
        pWriter->registerClient( client );
    }

    void ServerEntitySystem::unregisterClient( uint32_t client )
    {
        if( isCreated() )
        {
            pWriter->unregisterClient( client );
        }
    }

    // The base component is reinterpreted only after its descriptor's type CRC matches
    // EntityBaseServerComponent; a missing base, a missing descriptor or any other type gives
    // ReplicationPriority_Normal.
    uint32_t ServerEntitySystem::getPriorityClass( EntityId id ) const
    {
        const ComponentHeader* pBase = entitySystem.getBaseComponent( id );
        if( pBase != nullptr && pBase->pDescriptor != nullptr &&
            pBase->pDescriptor->typeCrc == EntityBaseServerComponent::TypeCrc )
        {
            return reinterpret_cast< const EntityBaseServerComponent* >( pBase )->replicationPriority;
        }
        return ReplicationPriority_Normal;
    }

    void ServerEntitySystem::addSpawnerDependency( EntityId id, const CreationParameter* pParameter )
    {
        EntityId spawner = InvalidEntityId;
        // No parameter, an unreadable spawner field or an InvalidEntityId spawner adds nothing;
        // otherwise the writer records that id depends on the spawner.
        if( pParameter == nullptr ||
            !CreationParameter::readField( ValueImage{ &spawner, sizeof( spawner ) }, CreationParameterField_SpawnerId,
                                           pParameter, parameters.pCreationParameterConfig ) ||
            spawner == InvalidEntityId )
        {
            return;
        }
        traceReplicationVerbose( "[replicationwriter] Entity %u is now dependent on entity %u\n", uint32_t( id ),
                                 uint32_t( spawner ) );
        pWriter->addDependency( id, spawner );
    }

    SaveDataEntityId ServerEntitySystem::createEntity( uint32_t templateCrc, const CreationParameter* pParameter,
                                                       uint32_t poolIndex, uint32_t removalMode )
    {
        // All validation happens before the entity system is touched; poolIndex must fit in 16
        // bits, so 65535 passes and 65536 returns InvalidEntityId.
        if( !isCreated() || templateCrc == 0u || pParameter == nullptr || poolIndex > 0xffffu ||
            entitySystem.getTemplateData( templateCrc ) == nullptr )
        {
            return InvalidEntityId;
        }
        const EntityId id = entitySystem.createEntity( templateCrc, pParameter, uint16_t( poolIndex ), true );
        if( id == InvalidEntityId )
        {
            return id;
        }
        // Priority and owner are read after creation because both come from the created entity:
        // priority from its base component, owner from its id (id 2 gives owner 2, id 17 gives
        // NonPlayerOwnerIndex).
        registerEntity( id, getPriorityClass( id ), templateCrc, pParameter, getOwnerClientIndex( id ), removalMode );
        // The same lookup already succeeded in the entry check.
        const EntityTemplate* pTemplate = entitySystem.getTemplateData( templateCrc );
        // Only templates whose remoteCreationMask has the CreationParameterField_SpawnerId bit set
        // get the dependency; createEntityWithId adds it without this check.
        if( ( pTemplate->remoteCreationMask & ( 1u << CreationParameterField_SpawnerId ) ) != 0u )
        {
            // A client then never receives the entity's creation before its spawner's.
            addSpawnerDependency( id, pParameter );
        }
        return id;
    }

    bool ServerEntitySystem::createEntityWithId( EntityId id, uint32_t templateCrc, const CreationParameter* pParameter,
                                                 uint32_t removalMode )
    {
        // The entity system's creation is the last condition, so nothing is created when an
        // earlier check fails.
        if( !isCreated() || templateCrc == 0u || pParameter == nullptr ||
            entitySystem.getTemplateData( templateCrc ) == nullptr ||
            !entitySystem.createEntityWithId( id, templateCrc, pParameter, true ) )
        {
            return false;
        }
        registerEntity( id, getPriorityClass( id ), templateCrc, pParameter, getOwnerClientIndex( id ), removalMode );
        addSpawnerDependency( id, pParameter );
        return true;
    }

    // Template CRC and creation parameter come back from the entity system, since a loaded
    // entity's values were chosen by the save data rather than by the caller.
    void ServerEntitySystem::registerSavedEntity( EntityId id, uint32_t removalMode )
    {
        registerEntity( id, getPriorityClass( id ), entitySystem.getEntityTemplateCrc( id ),
                        entitySystem.getCreationParameter( id ), getOwnerClientIndex( id ), removalMode );
    }

    SaveDataEntityId ServerEntitySystem::createEntityFromSaveGame( SaveDataStream* pStream, uint32_t defaultPool,
                                                                   uint32_t removalMode,
                                                                   const CreationParameter* pParameter )
    {
        if( !isCreated() || pStream == nullptr )
        {
            return InvalidEntityId;
        }
        // A default beyond every pool is no pool: only a saved "IdPool" can name one then.
        const uint16_t pool = defaultPool < 0xffffu ? uint16_t( defaultPool ) : uint16_t( 0xffffu );
        const EntityId id = quor::createEntityFromSaveGame( &entitySystem, pStream, pool, pParameter );
        if( id != InvalidEntityId )
        {
            registerSavedEntity( id, removalMode );
        }
        return id;
    }

    bool ServerEntitySystem::loadEntityArray( SaveDataLoadState* pState, uint32_t defaultPool, uint32_t removalMode,
                                              void ( *pOnLoaded )( EntityId id, void* pContext ), void* pContext )
    {
        // A missing array was never entered, so it is not left either.
        if( !pState->enterArray( "EntityArray" ) )
        {
            return true;
        }
        bool result = true;
        // When not created, the array is still entered and left, and the result stays true with
        // nothing loaded.
        if( isCreated() )
        {
            // One stream over the load state serves every element; this system is passed in with
            // it.
            SaveDataStream stream( pState, nullptr, this );
            do
            {
                // A null parameter lets each entity use the parameter read from its saved element.
                const EntityId id = createEntityFromSaveGame( &stream, defaultPool, removalMode, nullptr );
                if( id == InvalidEntityId )
                {
                    // The failure is remembered but the loop goes on to the next element.
                    result = false;
                }
                else if( pOnLoaded != nullptr )
                {
                    pOnLoaded( id, pContext );
                }
            } while( pState->nextElement() );
        }
        pState->leaveArray();
        return result;
    }

    bool ServerEntitySystem::saveEntity( SaveDataEntityId id, SaveDataStream* pStream )
    {
        // The static_assert in the header keeps SaveDataEntityId and EntityId the same size, so
        // the cast keeps the value; nullptr saves the entity's own parameter.
        return saveEntity( EntityId( id ), pStream, nullptr );
    }

    bool ServerEntitySystem::saveEntity( EntityId id, SaveDataStream* pStream, const CreationParameter* pParameter )
    {
        // Short-circuits to false when not created or when no stream is given.
        return isCreated() && pStream != nullptr && quor::saveEntity( &entitySystem, id, pStream, pParameter );
    }

    // The writer must register the entity before the component can take its records, so the order
    // of steps matters; any failed lookup returns without touching the writer.
    void ServerEntitySystem::registerEntity( EntityId id, uint32_t priorityClass, uint32_t templateCrc,
                                             const CreationParameter* pParameter, uint8_t ownerClientIndex,
                                             uint32_t removalMode )
    {
        if( !isCreated() )
        {
            return;
        }
        traceVerbose( "[serverentitysystem] registerEntity %u\n", uint32_t( id ) );
        const EntityTemplate* pTemplate = entitySystem.getTemplateData( templateCrc );
        if( pTemplate == nullptr )
        {
            traceError( "[serverentitysystem] Could not find entity template 0x%08x!\n", templateCrc );
            return;
        }
        EntityReplicationStateComponent* pComponent = entitySystem.getComponent< EntityReplicationStateComponent >( id );
        if( pComponent == nullptr )
        {
            traceError( "[ReplicationWriter::registerEntity] Entity %d has no base component.\n", int32_t( id ) );
            return;
        }
        SendTransportBufferComponent* pSend = entitySystem.getComponent< SendTransportBufferComponent >( id );
        if( pSend != nullptr )
        {
            // The image is complete before the first state is taken; the owner stands where the tick goes.
            SendTransportBufferComponent::copyBindings( pSend, ownerClientIndex );
        }
        const ComponentHeader* pBase = entitySystem.getBaseComponent( id );
        const Vector3* pPosition = nullptr;
        // A bound position in the replication state component wins; otherwise the base server
        // component's position is used, and with neither the writer gets a null position.
        if( pComponent->position.isBound() )
        {
            pPosition = static_cast< const Vector3* >( pComponent->position.get() );
        }
        else if( pBase != nullptr && pBase->pDescriptor->typeCrc == EntityBaseServerComponent::TypeCrc )
        {
            pPosition = &reinterpret_cast< const EntityBaseServerComponent* >( pBase )->position;
        }
        const ReplicatedEntityDescription description{ pPosition, pSend, templateCrc, pTemplate->remoteCreationMask,
                                                       pTemplate->pDbgName };
        pWriter->registerEntity( id, description, pParameter, priorityClass, ownerClientIndex, removalMode );
        // If the writer made no slot for the id, the component is left as the entity system
        // created it.
        EntityReplicationState* pState = pWriter->findEntity( id );
        if( pState == nullptr )
        {
            return;
        }
        pComponent->creationParameter = pState->creationParameter;
        // The component points into the writer's per-client records (MaxPlayerCount of them), so
        // changes made by the writer show through it; link state starts empty with group -1.
        pComponent->pReplicationState = pState->records;
        pComponent->replicationStateCount = MaxPlayerCount;
        pComponent->priorityClass = priorityClass;
        pComponent->removalMode = removalMode;
        pComponent->linkMask = 0u;
        pComponent->linkGroupIndex = -1;
        pComponent->ownerClientIndex = ownerClientIndex;
    }

    void ServerEntitySystem::destroyEntity( EntityId id )
    {
        if( !isCreated() )
        {
            return;
        }
        traceReplicationVerbose( "[serverentitysystem] unregisterEntity %u\n", uint32_t( id ) );
        // The listener hears of the removal while the entity still exists, before anything is
        // stripped.
        if( removalListener.pFunction != nullptr && entitySystem.entityExists( id ) )
        {
            removalListener.pFunction( id, removalListener.pContext );
        }
        EntityReplicationState* pState = entitySystem.entityExists( id ) ? pWriter->findEntity( id ) : nullptr;
        // Entities without a writer slot or without a replication state component are destroyed at
        // once; a slot without a component is first unregistered with false.
        if( pState == nullptr || entitySystem.getComponent< EntityReplicationStateComponent >( id ) == nullptr )
        {
            // Never replicated: nothing to tell the clients.
            if( pState != nullptr )
            {
                pWriter->unregisterEntity( id, false );
            }
            entitySystem.destroyEntity( id );
            return;
        }
        if( !pWriter->startEntityRemoval( id ) )
        {
            return;  // under way
        }
        // Only the base component stays for sure: the position the priority reads must not point elsewhere.
        const ComponentHeader* pBase = entitySystem.getBaseComponent( id );
        // Repointed before stripping, because a bound position may point into a component that the
        // strip removes.
        pState->description.pPosition =
            pBase != nullptr && pBase->pDescriptor->typeCrc == EntityBaseServerComponent::TypeCrc
                ? &reinterpret_cast< const EntityBaseServerComponent* >( pBase )->position
                : nullptr;
        // Shutdown removals only deactivate the components and keep them, and return before
        // stripping.
        if( pState->removalMode == ReplicationRemovalMode_Shutdown )
        {
            entitySystem.deactivateComponents( id );
            return;
        }
        // Entities whose component list is incomplete are left as they are.
        if( !entitySystem.isComponentListIncomplete( id ) )
        {
            const uint32_t keep[] = { EntityReplicationStateComponent::TypeCrc };
            entitySystem.stripComponents( id, keep, 1u );
        }
    }

    void ServerEntitySystem::deleteReadyEntities()
    {
        if( !isCreated() )
        {
            return;
        }
        // The captureless lambda converts to the writer's function pointer with the inner entity
        // system as context; it calls that system's destroyEntity, not this class's, so no new
        // removal starts, and the removal observer then detaches the entity in the writer.
        pWriter->deleteReadyEntities(
            []( EntityId id, bool shutdown, void* pContext ) {
                EntitySystem* pSystem = static_cast< EntitySystem* >( pContext );
                if( shutdown )
                {
                    pSystem->shutdownEntity( id );
                }
                else
                {
                    pSystem->destroyEntity( id );
                }
            },
            &entitySystem );
    }

    void ServerEntitySystem::receiveClientStream( BitReadStream* pReader, uint32_t client )
    {
        if( !isCreated() )
        {
            return;
        }
        // Ready entities are removed before this client's acknowledgements are read, not after.
        deleteReadyEntities();
        pWriter->receiveClientStream( pReader, client );
    }

    void ServerEntitySystem::createNetworkStream( ReplicationPacketSource* pSource, uint32_t serverTime,
                                                  uint32_t client, float minimumResendInterval,
                                                  uint32_t lastClientStateTime, const Vector3& referencePosition,
                                                  uint8_t sessionNr )
    {
        if( !isCreated() || pSource == nullptr )
        {
            return;
        }
        // An unregistered client is traced and gets no packets.
        if( !pWriter->isClientRegistered( client ) )
        {
            traceError( "ServerEntitySystem::createNetworkStream() clientIndex %d is not registered!\n",
                        int32_t( client ) );
            return;
        }
        // serverTime comes after referencePosition here, an order different from this method's
        // parameters.
        pWriter->buildPackets( pSource, client, minimumResendInterval, lastClientStateTime, referencePosition,
                               serverTime, sessionNr );
    }

    void ServerEntitySystem::applyClientVisibility()
    {
        if( isCreated() )
        {
            pWriter->applyClientVisibility();
        }
    }

    // *pCursor keeps its place between calls. With 150 live entities, the first call removes 64
    // and returns TimeOut with the cursor on the next unexamined id, the second call removes 64
    // more, and the third removes 22 and returns Ok. If the 64th removal falls on the last id, the
    // loop ends before the check and the call returns Ok.
    ErrorId ServerEntitySystem::destroyEntitiesStep( uint64_t* pCursor )
    {
        if( !isCreated() || pCursor == nullptr )
        {
            // A missing cursor or system reports Ok, so unload loops end.
            return ErrorId_Ok;
        }
        const uint64_t idCount = entitySystem.getEntityIdCount();
        uint32_t removed = 0u;
        for( ; *pCursor < idCount; ++*pCursor )
        {
            if( removed == MaxRemovalsPerStep )
            {
                return ErrorId_TimeOut;
            }
            const EntityId id = EntityId( *pCursor );
            if( entitySystem.entityExists( id ) )
            {
                destroyEntity( id );
                ++removed;
            }
        }
        // Ready entities are deleted only once a pass reaches the end.
        deleteReadyEntities();
        return ErrorId_Ok;
    }

    // Entities whose removal has not been acknowledged are still in the writer when it is
    // destroyed below.
    void ServerEntitySystem::destroyAllEntities()
    {
        if( !isCreated() )
        {
            return;
        }
        const uint64_t idCount = entitySystem.getEntityIdCount();
        for( uint64_t id = 0u; id < idCount; ++id )
        {
            if( entitySystem.entityExists( EntityId( id ) ) )
            {
                destroyEntity( EntityId( id ) );
            }
        }
        deleteReadyEntities();
        // Unregisters what is still being removed and every client, then frees the writer's memory.
        ReplicationWriter::destroy( pWriter );
        // Clearing pWriter before the block is freed and the entity system destroyed makes
        // onEntityRemoved skip the detach for any removals reported during that destroy.
        pWriter = nullptr;
        MemoryAllocator::freeIfSet( pAllocator, replicationBlock.pData );
        replicationBlock = MemoryRange{};
        entitySystem.destroy();
        pAllocator = nullptr;
        // Cleared only after entitySystem.destroy, so removals that destroy reports still reach
        // the listener.
        removalListener = EntityRemovalObserver{};
    }

    void ServerEntitySystem::mirrorLinkMasks( EntityId first, EntityId second )
    {
        for( EntityId id : { first, second } )
        {
            // Entities without a replication state component keep no mask.
            if( EntityReplicationStateComponent* pComponent =
                    entitySystem.getComponent< EntityReplicationStateComponent >( id ) )
            {
                pComponent->linkMask = pWriter->findEntity( id )->linkMask;
            }
        }
    }

    bool ServerEntitySystem::linkEntities( EntityId first, EntityId second )
    {
        // The component masks are updated only when the writer accepted the change.
        if( !isCreated() || !pWriter->linkEntities( first, second ) )
        {
            return false;
        }
        mirrorLinkMasks( first, second );
        return true;
    }

    bool ServerEntitySystem::unlinkEntities( EntityId first, EntityId second )
    {
        if( !isCreated() || !pWriter->unlinkEntities( first, second ) )
        {
            return false;
        }
        mirrorLinkMasks( first, second );
        return true;
    }

    void ServerEntitySystem::setEntityVisibleToClient( EntityId id, uint32_t client, bool visible )
    {
        if( isCreated() )
        {
            pWriter->setEntityVisibleToClient( id, client, visible );
        }
    }

    void ServerEntitySystem::setEntityVisibleToClients( EntityId id,
                                                        const bool ( &visible )[ MaxPlayerCount ] )
    {
        // Each client goes through the guarded single-client call.
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            setEntityVisibleToClient( id, client, visible[ client ] );
        }
    }

    bool ServerEntitySystem::isBadConnection( uint32_t client ) const
    {
        if( !isCreated() || !pWriter->isClientRegistered( client ) )
        {
            traceError( "ServerEntitySystem::isBadConnection() failed, because client %u is not registered!\n",
                        client );
            return false;
        }
        // Empty slots (InvalidEntityId) and entities without a send buffer or state history are
        // skipped. The acknowledged id is widened before adding 96: with acknowledged 10, a newest
        // id of 107 gives true (106 < 107), and 106 gives false.
        for( uint32_t slot = 0u; slot < pWriter->usedSlotCount; ++slot )
        {
            const EntityReplicationState& state = pWriter->pStates[ slot ];
            const CompressedStateSender* pHistory =
                state.entityId != InvalidEntityId && state.description.pSendBuffer != nullptr
                    ? state.description.pSendBuffer->pStateHistory
                    : nullptr;
            if( pHistory != nullptr &&
                uint32_t( pHistory->pClientIds[ client ].acknowledgedId ) + 96u < pHistory->getNewestId() )
            {
                return true;
            }
        }
        return false;
    }

    float ServerEntitySystem::getPercentageOfCreatedEntitiesOnClient( uint32_t client ) const
    {
        if( !isCreated() || !pWriter->isClientRegistered( client ) )
        {
            traceError( "You cannot getPercentageOfCreatedEntitiesOnClient(), because the client %u is not "
                        "registered\n",
                        client );
            return 0.0f;
        }
        uint32_t created = 0u;
        uint32_t wanted = 0u;
        for( uint32_t slot = 0u; slot < pWriter->usedSlotCount; ++slot )
        {
            const EntityReplicationState& state = pWriter->pStates[ slot ];
            if( state.entityId == InvalidEntityId )
            {
                continue;
            }
            // Only Created and CreatePending count as wanted; other record states are ignored.
            const uint32_t recordState = state.records[ client ].state;
            created += recordState == ReplicationClientState_Created ? 1u : 0u;
            wanted += recordState == ReplicationClientState_Created ||
                              recordState == ReplicationClientState_CreatePending
                          ? 1u
                          : 0u;
        }
        // Returns a fraction, not a percentage: 3 created and 1 pending give 0.75, and a client
        // with nothing wanted gives 1.0.
        return wanted != 0u ? float( created ) / float( wanted ) : 1.0f;
    }
}
