/*
 * Wires an entity's components together once they exist and moves values along those wires.
 * createBindings first gives zeroed image buffers to the send, receive and interpolator
 * components. It then resolves each binding in the template into a ComponentConnector, which holds
 * a socket address, a component with its accessor, or a slot in a receive buffer.
 * copyBindingsToTransportBuffers later runs every active send buffer's copy each tick.
 * checkCreationParameters writes creation parameters into per-type slots, and when a required
 * value is absent it accepts a bound connector instead; createBindings sets those connectors, so
 * it has to run first for that fallback to find them.
 */
#include "entity/sources/global/entity_system.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Name for error traces. It gives "UNKNOWN" when the component, its template or the
        // template's name is absent, so a trace always has text.
        const char* getTemplateDebugName( const ComponentHeader* pComponent )
        {
            const EntityTemplate* pTemplate = pComponent != nullptr ? pComponent->pTemplate : nullptr;
            return pTemplate != nullptr && pTemplate->pDbgName != nullptr ? pTemplate->pDbgName : "UNKNOWN";
        }

        // Like getTemplateDebugName, but it takes the template itself and falls back to an empty
        // string.
        const char* getTemplateDebugText( const EntityTemplate* pTemplate )
        {
            return pTemplate != nullptr && pTemplate->pDbgName != nullptr ? pTemplate->pDbgName : "";
        }

        // Bounds-checked lookup. It gives null for a null record or an index at or past
        // componentCount. A slot inside the range may still hold null, so callers test the result.
        ComponentHeader* getEntityComponent( const EntityRecord* pRecord, uint32_t index )
        {
            return pRecord != nullptr && index < pRecord->componentCount ? pRecord->ppComponents[ index ] : nullptr;
        }

        // A member of size bytes at offset lies inside the instance.
        bool isMemberInside( const ComponentHeader* pComponent, uint64_t offset, uint64_t size )
        {
            // The offset must start past the header, so a member never overlays it, and must end
            // within componentSize. Example: componentSize 64, offset 56 and size 16 end at 72, so
            // the member is refused.
            return offset >= sizeof( ComponentHeader ) && offset + size <= pComponent->pDescriptor->componentSize;
        }

        ComponentConnector* getConnector( ComponentHeader* pComponent, uint64_t offset )
        {
            // No check is made here. Callers first confirm with isMemberInside that a whole
            // ComponentConnector fits at this offset.
            return reinterpret_cast< ComponentConnector* >( reinterpret_cast< uint8_t* >( pComponent ) + offset );
        }

        // The connector a binding names, when it is a plain member inside the instance; else null. A data stream
        // reference in its place ends the process.
        const ComponentMemberDescription* findConnectorMember( const ComponentHeader* pComponent, uint32_t connectorIndex )
        {
            // The fatal check runs before the null checks, so a data stream reference entry stops
            // the process even when the other tests would only have refused it.
            const ComponentTypeDescriptor* pType = pComponent->pDescriptor;
            const ComponentMemberDescription* pEntry =
                connectorIndex < pType->connectorCount ? &pType->pConnectors[ connectorIndex ] : nullptr;
            if( pEntry != nullptr && pEntry->kind == ComponentMemberKind_DataStreamReference )
            {
                componentSystemFatal( "data stream reference bound as a connector", pType->typeCrc );
            }
            // Computed and other non-member kinds give null, as does a member too close to the end
            // to hold a full connector.
            if( pEntry == nullptr || pEntry->kind != ComponentMemberKind_Member ||
                !isMemberInside( pComponent, pEntry->offset, sizeof( ComponentConnector ) ) )
            {
                return nullptr;
            }
            return pEntry;
        }

        // The transport buffer copies a value of its descriptor's size out of the socket each tick: the socket's
        // member (or, where its width is not known, the rest of the instance) must be that wide.
        bool doesSocketHoldTransportValue( const ComponentHeader* pSocketComponent, uint32_t socketIndex,
                                           const TransportBufferDescription& description, uint32_t connectorIndex )
        {
            // With no descriptor for this connector there is no size to compare against, so the
            // socket is accepted.
            if( connectorIndex >= description.descriptors.count )
            {
                return true;
            }
            const BindingDescriptor& descriptor = description.descriptors.pData[ connectorIndex ];
            const ComponentTypeDescriptor* pType = pSocketComponent->pDescriptor;
            const ComponentMemberDescription& socket = pType->pSockets[ socketIndex ];
            // A size of zero means the width is unknown, so room runs from the socket to the end
            // of the instance. Example: componentSize 96 and offset 40 give room 56, and a 64-byte
            // value is refused.
            const uint64_t room = socket.size != 0u ? socket.size : pType->componentSize - socket.offset;
            return getComponentValueSize( descriptor.type, descriptor.blobSize ) <= room;
        }

        // Pairs a component type CRC with the name its image allocation is tagged with.
        struct ImageOwner
        {
            uint32_t typeCrc;
            const char* pAllocationName;
        };
        // The only types createBindings gives an image buffer to. Components of any other type
        // keep whatever their buffer fields hold.
        const ImageOwner s_imageOwners[] = {
            { SendTransportBufferComponent::TypeCrc, "SendTranspBufferComp" },
            { ReceiveTransportBufferComponent::TypeCrc, "RecvTrnspBufferCmp" },
            { InterpolatorComponent::TypeCrc, "InterpolatorComponent" },
        };

        // The three engine types keep {buffer, size} at the same place after their header.
        struct ImageFields
        {
            ComponentHeader header;
            // Set by createBindings; it stays null when allocation fails.
            uint8_t* pBuffer;
            // Read as the component holds it. A value of zero means no buffer is requested.
            uint32_t bufferSize;
        };
    }

    // Gives what a connector should hold for one socket and writes the socket's kind to
    // pSocketKind. For a plain member or a data stream reference the result is an address inside
    // the instance. For a computed socket it is the accessor. It gives null on any failure.
    const void* EntitySystem::getComponentSocketPointer( uint8_t* pSocketKind, uint8_t requestedAccess,
                                                         ComponentHeader* pSocketComponent, uint32_t socketIndex )
    {
        const ComponentTypeDescriptor* pType = pSocketComponent->pDescriptor;
        // An out-of-range index fails before pSocketKind is written.
        if( socketIndex >= pType->socketCount )
        {
            traceError( "[EntitySystem::getComponentSocketPointer] '%s' socketIndex >= pType->socketCount\n",
                        getTemplateDebugName( pSocketComponent ) );
            return nullptr;
        }
        const ComponentMemberDescription& socket = pType->pSockets[ socketIndex ];
        // Every access bit the caller asks for must be granted by the socket. Example: asking for
        // Read and Write on a Read-only socket fails.
        if( ( ( requestedAccess & ComponentAccessType_Read ) != 0u && ( socket.access & ComponentAccessType_Read ) == 0u ) ||
            ( ( requestedAccess & ComponentAccessType_Write ) != 0u &&
              ( socket.access & ComponentAccessType_Write ) == 0u ) )
        {
            traceError( "Invalid Binding '%s'\n", getTemplateDebugName( pSocketComponent ) );
            return nullptr;
        }
        *pSocketKind = socket.kind;
        uint8_t* pInstance = reinterpret_cast< uint8_t* >( pSocketComponent );
        switch( socket.kind )
        {
            case ComponentMemberKind_Member:
                // A socket must lie inside its instance; content that says otherwise binds nothing.
                return isMemberInside( pSocketComponent, socket.offset, 1u ) ? pInstance + socket.offset : nullptr;
            // This reference is three pointers wide. All three must fit inside the instance before
            // they are written.
            case ComponentMemberKind_DataStreamReference:
            {
                if( !isMemberInside( pSocketComponent, socket.offset, 3u * sizeof( void* ) ) )
                {
                    return nullptr;
                }
                // The first pointer is the system's componentDataStream and the other two are
                // cleared. The socket is filled in place each time it is bound.
                void* reference[ 3 ] = { &componentDataStream, nullptr, nullptr };
                memcpy( pInstance + socket.offset, reference, sizeof( reference ) );
                return pInstance + socket.offset;
            }
            // This result is a function pointer and does not point into the instance.
            // createBindings tells it apart by the kind and stores it together with the component.
            case ComponentMemberKind_Computed:
                return reinterpret_cast< const void* >( socket.accessor );
            default:
                return nullptr;
        }
    }

    // Runs in two passes: first it allocates image buffers, then it resolves the template's
    // connector bindings in order. Any failure returns false at once, and bindings already written
    // stay written.
    bool EntitySystem::createBindings( EntityId id, const EntityTemplate* pTemplate )
    {
        EntityRecord* pRecord = getRecord( id );
        if( pRecord == nullptr || pTemplate == nullptr )
        {
            return false;
        }
        // Without a component context or allocator, no image buffer is allocated at all.
        MemoryAllocator* pImageAllocator = pComponentContext != nullptr ? pComponentContext->pAllocator : nullptr;
        for( uint64_t index = 0u; index < pRecord->componentCount; ++index )
        {
            ComponentHeader* pComponent = pRecord->ppComponents[ index ];
            if( pComponent == nullptr )
            {
                continue;
            }
            // Each component is tested against each owner. Only a matching type CRC with a nonzero
            // bufferSize gets an allocation.
            for( const ImageOwner& owner : s_imageOwners )
            {
                ImageFields* pFields = reinterpret_cast< ImageFields* >( pComponent );
                if( pComponent->pDescriptor->typeCrc != owner.typeCrc || pFields->bufferSize == 0u ||
                    pImageAllocator == nullptr )
                {
                    continue;
                }
                // Without memory the image stays absent and is never copied into.
                pFields->pBuffer = static_cast< uint8_t* >(
                    pImageAllocator->allocate( pFields->bufferSize, 16u, AllocationFlag_Zero, owner.pAllocationName ) );
                if( pFields->pBuffer != nullptr )
                {
                    memset( pFields->pBuffer, 0, pFields->bufferSize );
                }
            }
        }

        // A binding whose connector component is missing or out of range is skipped without error.
        for( uint32_t index = 0u; index < pTemplate->connectors.count; ++index )
        {
            const BindingInformation& binding = pTemplate->connectors.pData[ index ];
            ComponentHeader* pConnectorComponent = getEntityComponent( pRecord, binding.connectorComponentIndex );
            if( pConnectorComponent == nullptr )
            {
                continue;
            }
            // This may be null; the Local and ServerToClient cases then clear their connector and
            // accept the binding.
            ComponentHeader* pSocketComponent = getEntityComponent( pRecord, binding.socketComponentIndex );
            const ComponentTypeDescriptor* pConnectorType = pConnectorComponent->pDescriptor;
            switch( binding.type )
            {
                case BindingType_Local:
                case BindingType_ServerToClient:
                {
                    ComponentConnector* pConnector = nullptr;
                    // A ServerToClient connector asks only for Read. A Local connector asks for
                    // the access its member declares.
                    uint8_t access = ComponentAccessType_Read;
                    if( binding.type == BindingType_Local )
                    {
                        const ComponentMemberDescription* pEntry =
                            findConnectorMember( pConnectorComponent, binding.connectorIndex );
                        if( pEntry == nullptr )
                        {
                            traceError( "[entitysystem] '%s' BindingType_Local Connector Def Error. Connectors specified "
                                        "in registerType()?\n",
                                        getTemplateDebugText( pTemplate ) );
                            return false;
                        }
                        pConnector = getConnector( pConnectorComponent, pEntry->offset );
                        access = pEntry->access;
                    }
                    else
                    {
                        // A ServerToClient connector must belong to a
                        // SendTransportBufferComponent. It is taken from that component's fixed
                        // connectors array, not from the type's connector table.
                        if( pConnectorType->typeCrc != SendTransportBufferComponent::TypeCrc )
                        {
                            traceError( "[entitysystem] '%s' BindingType_ServerToClient  Connector Error\n",
                                        getTemplateDebugText( pTemplate ) );
                            return false;
                        }
                        if( binding.connectorIndex >= SendTransportBufferComponent::ConnectorCount )
                        {
                            traceError( "[entitysystem] BindingType_ServerToClient  Connector Count Error\n" );
                            return false;
                        }
                        pConnector = &reinterpret_cast< SendTransportBufferComponent* >( pConnectorComponent )
                                          ->connectors[ binding.connectorIndex ];
                    }
                    // A missing socket component leaves the connector empty rather than failing.
                    if( pSocketComponent == nullptr )
                    {
                        *pConnector = ComponentConnector{ nullptr, nullptr };
                        break;
                    }
                    uint8_t socketKind = ComponentMemberKind_Member;
                    const void* pSocket =
                        getComponentSocketPointer( &socketKind, access, pSocketComponent, binding.socketIndex );
                    if( pSocket == nullptr )
                    {
                        if( binding.type == BindingType_Local )
                        {
                            traceError( "[entitysystem] '%s' BindingType_Local Connector Error\n",
                                        getTemplateDebugText( pTemplate ) );
                        }
                        else
                        {
                            traceError( "[entitysystem] BindingType_ServerToClient  Connector Error\n" );
                        }
                        return false;
                    }
                    // Only plain member sockets have their width checked. Data stream and computed
                    // sockets pass without that check.
                    if( binding.type == BindingType_ServerToClient && socketKind == ComponentMemberKind_Member &&
                        !doesSocketHoldTransportValue( pSocketComponent, binding.socketIndex,
                                                       pTemplate->networkDataDescription, binding.connectorIndex ) )
                    {
                        traceError( "[entitysystem] '%s' BindingType_ServerToClient socket %u is narrower than the "
                                    "value %u copies from it\n",
                                    getTemplateDebugText( pTemplate ), uint32_t( binding.socketIndex ),
                                    uint32_t( binding.connectorIndex ) );
                        return false;
                    }
                    // A computed socket is stored as its component plus the accessor so it can be
                    // called on that instance. Any other socket is stored as an address with a
                    // null accessor.
                    if( socketKind == ComponentMemberKind_Computed )
                    {
                        *pConnector = ComponentConnector{ pSocketComponent,
                                                          pSocketComponent->pDescriptor->pSockets[ binding.socketIndex ].accessor };
                    }
                    else
                    {
                        *pConnector = ComponentConnector{ pSocket, nullptr };
                    }
                    break;
                }
                // Here socketIndex selects a descriptor in the network data description, not a
                // socket. The connector then points into the receive buffer's image.
                case BindingType_ClientFromServer:
                {
                    const ComponentMemberDescription* pEntry =
                        findConnectorMember( pConnectorComponent, binding.connectorIndex );
                    if( pEntry == nullptr )
                    {
                        traceError( "[entitysystem] BindingType_ClientFromServer Error\n" );
                        return false;
                    }
                    // The connector is cleared first, so any case below that binds nothing leaves
                    // it unbound.
                    ComponentConnector* pConnector = getConnector( pConnectorComponent, pEntry->offset );
                    *pConnector = ComponentConnector{ nullptr, nullptr };
                    if( pSocketComponent != nullptr &&
                        pSocketComponent->pDescriptor->typeCrc == ReceiveTransportBufferComponent::TypeCrc )
                    {
                        const ReceiveTransportBufferComponent* pReceive =
                            reinterpret_cast< const ReceiveTransportBufferComponent* >( pSocketComponent );
                        const TransportBufferDescription& description = pTemplate->networkDataDescription;
                        // The pointer is set only when the buffer was allocated, the descriptor
                        // exists and its bufferOffset is below bufferSize. Example: with
                        // bufferSize 32, an offset of 32 leaves the connector unbound.
                        if( pReceive->pBuffer != nullptr && binding.socketIndex < description.descriptors.count &&
                            description.descriptors.pData[ binding.socketIndex ].bufferOffset < pReceive->bufferSize )
                        {
                            pConnector->pValue =
                                pReceive->pBuffer + description.descriptors.pData[ binding.socketIndex ].bufferOffset;
                        }
                    }
                    break;
                }
                default:
                    // An unknown binding type fails creation of the whole entity.
                    traceError( "[entitysystem] Unknown binding type\n" );
                    return false;
            }
        }
        return true;
    }

    // Visits every slot of every chunk that holds SendTransportBufferComponent, stepping through
    // each chunk at that type's size.
    void EntitySystem::copyBindingsToTransportBuffers( const ChunkedComponentStorage* pStorage, uint32_t tick )
    {
        const uint64_t typeIndex = SendTransportBufferComponent::getType();
        const uint32_t size = sizeof( SendTransportBufferComponent );
        for( const ChunkHeader* pChunk = pStorage->getFirstChunk( typeIndex ); pChunk != nullptr; pChunk = pChunk->pNext )
        {
            uint8_t* pSlot = pChunk->pData;
            for( uint32_t slot = 0u; slot < pChunk->slotCount; ++slot, pSlot += size )
            {
                SendTransportBufferComponent* pComponent = reinterpret_cast< SendTransportBufferComponent* >( pSlot );
                // Slots with no entity or without the Active flag are passed over, so only live
                // and active buffers copy their bindings for this tick.
                if( pComponent->header.entityId != InvalidEntityId &&
                    ( pComponent->header.flags & ComponentFlag_Active ) != 0u )
                {
                    SendTransportBufferComponent::copyBindings( pComponent, tick );
                }
            }
        }
    }

    namespace
    {
        // Why an init step cannot be applied to a component of the type: no slot, a slot outside the instance, or a
        // configured value wider than the slot; none when it can.
        const char* findCreationStepProblem( const ComponentTypeDescriptor* pType, const InitStep& step,
                                             const EntityCreationParameterConfig* pConfig, uint32_t* pValueSize )
        {
            *pValueSize = 0u;
            // A null type covers a missing component, and in the template check an unknown type
            // hash as well.
            if( pType == nullptr || step.socketIndex >= pType->creationParameterCount ||
                pType->creationParameterSlots == nullptr )
            {
                return "names no creation parameter slot";
            }
            const CreationParameterSlot& slot = pType->creationParameterSlots[ step.socketIndex ];
            // The 64-bit sum keeps a large offset plus size from wrapping. Example: offset 48 and
            // size 16 in a 60-byte component end at 64, so the slot is refused.
            if( slot.fieldOffset < sizeof( ComponentHeader ) || slot.fieldSize == 0u ||
                uint64_t( slot.fieldOffset ) + slot.fieldSize > pType->componentSize )
            {
                return "names a creation parameter slot outside its component";
            }
            // A field the configuration does not describe is never present, so it is never written.
            if( pConfig == nullptr || step.paramField >= CreationParameterPayload_MaxParameter ||
                step.paramField >= pConfig->infos.count )
            {
                return nullptr;
            }
            // The width comes from the configured value type alone, with a blob size of zero.
            const EntityCreationParameterInfo& info = pConfig->infos.pData[ step.paramField ];
            *pValueSize = getComponentValueSize( info.valueType, 0u );
            // A zero width counts as a problem too. On failure pValueSize keeps the width for the
            // trace, for example 8 bytes against a 4-byte slot.
            if( *pValueSize == 0u || *pValueSize > slot.fieldSize )
            {
                return "gives a creation parameter a slot narrower than its value";
            }
            return nullptr;
        }
    }  // namespace

    // Writes the creation parameter's fields into the entity's slots and records which ones were
    // applied. Having no parameter or no configuration is accepted and writes nothing.
    bool EntitySystem::checkCreationParameters( const CreationParameter* pParameter, const EntityTemplate* pTemplate,
                                                EntityId id )
    {
        if( pParameter == nullptr || pCreationParameterConfig == nullptr )
        {
            return true;
        }
        EntityRecord* pRecord = getRecord( id );
        if( pRecord == nullptr )
        {
            return false;
        }
        // The mask is cleared so that it describes only this call.
        pRecord->appliedCreationMask = 0u;
        // Every step is checked before any is written: a template whose content does not fit makes no entity, even
        // where this parameter lacks the field.
        for( uint32_t index = 0u; index < pTemplate->initSteps.count; ++index )
        {
            const InitStep& step = pTemplate->initSteps.pData[ index ];
            const ComponentHeader* pComponent = getEntityComponent( pRecord, step.componentIndex );
            const ComponentTypeDescriptor* pType = pComponent != nullptr ? pComponent->pDescriptor : nullptr;
            uint32_t valueSize = 0u;
            const char* pProblem = findCreationStepProblem( pType, step, pCreationParameterConfig, &valueSize );
            if( pProblem != nullptr )
            {
                traceError( "Creation Parameter Error:\n\tEntity %d with Template: %s.\n\tInit step %u (parameter %u, "
                            "%u bytes) %s.\n",
                            uint32_t( id ), getTemplateDebugText( pTemplate ), index, uint32_t( step.paramField ),
                            valueSize, pProblem );
                return false;
            }
        }
        // The first pass proved that every component, type and slot exists, so this pass
        // dereferences them without checks.
        for( uint32_t index = 0u; index < pTemplate->initSteps.count; ++index )
        {
            const InitStep& step = pTemplate->initSteps.pData[ index ];
            ComponentHeader* pComponent = getEntityComponent( pRecord, step.componentIndex );
            const ComponentTypeDescriptor* pType = pComponent->pDescriptor;
            const CreationParameterSlot& slot = pType->creationParameterSlots[ step.socketIndex ];
            uint8_t* pInstance = reinterpret_cast< uint8_t* >( pComponent );
            // The value is written into its slot and nowhere else.
            const ValueImage destination{ pInstance + slot.fieldOffset, slot.fieldSize };
            if( CreationParameter::readField( destination, step.paramField, pParameter, pCreationParameterConfig ) )
            {
                // One bit per parameter field is set. Example: field 3 sets 0x8.
                pRecord->appliedCreationMask |= 1u << step.paramField;
                continue;
            }
            // An optional slot that the parameter does not fill is left as it is.
            if( slot.required == 0u )
            {
                continue;
            }
            const char* pTypeName = pType->pName != nullptr ? pType->pName : "";
            // A required slot with no fallback connector fails as soon as its value is missing.
            if( slot.connectorOffset == NoCreationConnector )
            {
                traceError( "Creation Parameter Error:\n\tEntity %d with Template: %s.\n\tComponent %s needs creation "
                            "Parameter %d.\n",
                            uint32_t( id ), getTemplateDebugText( pTemplate ), pTypeName, uint32_t( step.paramField ) );
                return false;
            }
            // A required value may instead arrive through a connector. That connector must lie
            // inside the instance and have been bound by createBindings.
            const bool connectorInside =
                isMemberInside( pComponent, slot.connectorOffset, sizeof( ComponentConnector ) );
            if( !connectorInside || !getConnector( pComponent, slot.connectorOffset )->isBound() )
            {
                traceError( "Creation Parameter Error:\n\tEntity %d with Template: %s.\n\tComponent %s needs creation "
                            "Parameter %d or associated connector.\n",
                            uint32_t( id ), getTemplateDebugText( pTemplate ), pTypeName, uint32_t( step.paramField ) );
                return false;
            }
        }
        return true;
    }

    bool EntitySystem::checkTemplateCreationSteps( const EntityTemplate* pTemplate ) const
    {
        // Forwards to the free function with this system's type registry and creation parameter
        // configuration.
        return quor::checkTemplateCreationSteps( pComponentTypeRegistry, pCreationParameterConfig, pTemplate );
    }

    // Checks a template's init steps before any entity exists. It finds each component type
    // through the registry, using the component's initDataTypeSignatureCrc as the key. It then
    // applies the same step checks as the first pass of checkCreationParameters.
    bool checkTemplateCreationSteps( const ComponentTypeRegistry* pTypes, const EntityCreationParameterConfig* pConfig,
                                     const EntityTemplate* pTemplate )
    {
        // A missing template or registry refuses the template.
        if( pTemplate == nullptr || pTypes == nullptr )
        {
            return false;
        }
        for( uint32_t index = 0u; index < pTemplate->initSteps.count; ++index )
        {
            const InitStep& step = pTemplate->initSteps.pData[ index ];
            // An out-of-range component index or an unregistered hash yields a null type. That is
            // reported as naming no creation parameter slot.
            const ComponentTypeDescriptor* pType =
                step.componentIndex < pTemplate->components.count
                    ? pTypes->findTypeByNameHash(
                          pTemplate->components.pData[ step.componentIndex ].initDataTypeSignatureCrc )
                    : nullptr;
            uint32_t valueSize = 0u;
            const char* pProblem = findCreationStepProblem( pType, step, pConfig, &valueSize );
            if( pProblem != nullptr )
            {
                traceError( "[entitysystem] Template '%s' (0x%08x) is refused: init step %u (parameter %u, %u bytes) "
                            "%s.\n",
                            getTemplateDebugText( pTemplate ), pTemplate->templateCRC, index,
                            uint32_t( step.paramField ), valueSize, pProblem );
                return false;
            }
        }
        return true;
    }
}  // namespace quor
