#include "entity/sources/global/entity_system.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        const char* getTemplateDebugName( const ComponentHeader* pComponent )
        {
            const EntityTemplate* pTemplate = pComponent != nullptr ? pComponent->pTemplate : nullptr;
            return pTemplate != nullptr && pTemplate->pDbgName != nullptr ? pTemplate->pDbgName : "UNKNOWN";
        }

        const char* getTemplateDebugText( const EntityTemplate* pTemplate )
        {
            return pTemplate != nullptr && pTemplate->pDbgName != nullptr ? pTemplate->pDbgName : "";
        }

        ComponentHeader* getEntityComponent( const EntityRecord* pRecord, uint32_t index )
        {
            return pRecord != nullptr && index < pRecord->componentCount ? pRecord->ppComponents[ index ] : nullptr;
        }

        // A member of size bytes at offset lies inside the instance.
        bool isMemberInside( const ComponentHeader* pComponent, uint64_t offset, uint64_t size )
        {
            return offset >= sizeof( ComponentHeader ) && offset + size <= pComponent->pDescriptor->componentSize;
        }

        ComponentConnector* getConnector( ComponentHeader* pComponent, uint64_t offset )
        {
            return reinterpret_cast< ComponentConnector* >( reinterpret_cast< uint8_t* >( pComponent ) + offset );
        }

        // The connector a binding names, when it is a plain member inside the instance; else null. A data stream
        // reference in its place ends the process.
        const ComponentMemberDescription* findConnectorMember( const ComponentHeader* pComponent, uint32_t connectorIndex )
        {
            const ComponentTypeDescriptor* pType = pComponent->pDescriptor;
            const ComponentMemberDescription* pEntry =
                connectorIndex < pType->connectorCount ? &pType->pConnectors[ connectorIndex ] : nullptr;
            if( pEntry != nullptr && pEntry->kind == ComponentMemberKind_DataStreamReference )
            {
                componentSystemFatal( "data stream reference bound as a connector", pType->typeCrc );
            }
            if( pEntry == nullptr || pEntry->kind != ComponentMemberKind_Member ||
                !isMemberInside( pComponent, pEntry->offset, sizeof( ComponentConnector ) ) )
            {
                return nullptr;
            }
            return pEntry;
        }

        struct ImageOwner
        {
            uint32_t typeCrc;
            const char* pAllocationName;
        };
        const ImageOwner s_imageOwners[] = {
            { SendTransportBufferComponent::TypeCrc, "SendTranspBufferComp" },
            { ReceiveTransportBufferComponent::TypeCrc, "RecvTrnspBufferCmp" },
            { InterpolatorComponent::TypeCrc, "InterpolatorComponent" },
        };

        // The three engine types keep {buffer, size} at the same place after their header.
        struct ImageFields
        {
            ComponentHeader header;
            uint8_t* pBuffer;
            uint32_t bufferSize;
        };
    }

    const void* EntitySystem::getComponentSocketPointer( uint8_t* pSocketKind, uint8_t requestedAccess,
                                                         ComponentHeader* pSocketComponent, uint32_t socketIndex )
    {
        const ComponentTypeDescriptor* pType = pSocketComponent->pDescriptor;
        if( socketIndex >= pType->socketCount )
        {
            traceError( "[EntitySystem::getComponentSocketPointer] '%s' socketIndex >= pType->socketCount\n",
                        getTemplateDebugName( pSocketComponent ) );
            return nullptr;
        }
        const ComponentMemberDescription& socket = pType->pSockets[ socketIndex ];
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
            case ComponentMemberKind_DataStreamReference:
            {
                if( !isMemberInside( pSocketComponent, socket.offset, 3u * sizeof( void* ) ) )
                {
                    return nullptr;
                }
                void* reference[ 3 ] = { &componentDataStream, nullptr, nullptr };
                memcpy( pInstance + socket.offset, reference, sizeof( reference ) );
                return pInstance + socket.offset;
            }
            case ComponentMemberKind_Computed:
                return reinterpret_cast< const void* >( socket.accessor );
            default:
                return nullptr;
        }
    }

    bool EntitySystem::createBindings( EntityId id, const EntityTemplate* pTemplate )
    {
        EntityRecord* pRecord = getRecord( id );
        if( pRecord == nullptr || pTemplate == nullptr )
        {
            return false;
        }
        MemoryAllocator* pImageAllocator = pComponentContext != nullptr ? pComponentContext->pAllocator : nullptr;
        for( uint64_t index = 0u; index < pRecord->componentCount; ++index )
        {
            ComponentHeader* pComponent = pRecord->ppComponents[ index ];
            if( pComponent == nullptr )
            {
                continue;
            }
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

        for( uint32_t index = 0u; index < pTemplate->connectors.count; ++index )
        {
            const BindingInformation& binding = pTemplate->connectors.pData[ index ];
            ComponentHeader* pConnectorComponent = getEntityComponent( pRecord, binding.connectorComponentIndex );
            if( pConnectorComponent == nullptr )
            {
                continue;
            }
            ComponentHeader* pSocketComponent = getEntityComponent( pRecord, binding.socketComponentIndex );
            const ComponentTypeDescriptor* pConnectorType = pConnectorComponent->pDescriptor;
            switch( binding.type )
            {
                case BindingType_Local:
                case BindingType_ServerToClient:
                {
                    ComponentConnector* pConnector = nullptr;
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
                case BindingType_ClientFromServer:
                {
                    const ComponentMemberDescription* pEntry =
                        findConnectorMember( pConnectorComponent, binding.connectorIndex );
                    if( pEntry == nullptr )
                    {
                        traceError( "[entitysystem] BindingType_ClientFromServer Error\n" );
                        return false;
                    }
                    ComponentConnector* pConnector = getConnector( pConnectorComponent, pEntry->offset );
                    *pConnector = ComponentConnector{ nullptr, nullptr };
                    if( pSocketComponent != nullptr &&
                        pSocketComponent->pDescriptor->typeCrc == ReceiveTransportBufferComponent::TypeCrc )
                    {
                        const ReceiveTransportBufferComponent* pReceive =
                            reinterpret_cast< const ReceiveTransportBufferComponent* >( pSocketComponent );
                        const TransportBufferDescription& description = pTemplate->networkDataDescription;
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
                    traceError( "[entitysystem] Unknown binding type\n" );
                    return false;
            }
        }
        return true;
    }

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
                if( pComponent->header.entityId != InvalidEntityId &&
                    ( pComponent->header.flags & ComponentFlag_Active ) != 0u )
                {
                    SendTransportBufferComponent::copyBindings( pComponent, tick );
                }
            }
        }
    }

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
        pRecord->appliedCreationMask = 0u;
        for( uint32_t index = 0u; index < pTemplate->initSteps.count; ++index )
        {
            const InitStep& step = pTemplate->initSteps.pData[ index ];
            ComponentHeader* pComponent = getEntityComponent( pRecord, step.componentIndex );
            const ComponentTypeDescriptor* pType = pComponent != nullptr ? pComponent->pDescriptor : nullptr;
            if( pType == nullptr || step.socketIndex >= pType->creationParameterCount ||
                pType->creationParameterSlots[ step.socketIndex ].fieldOffset >= pType->componentSize )
            {
                // Content that names no slot of an existing component cannot be applied.
                traceError( "Creation Parameter Error:\n\tEntity %d with Template: %s.\n\tInit step %u names no creation "
                            "parameter slot.\n",
                            uint32_t( id ), getTemplateDebugText( pTemplate ), index );
                return false;
            }
            const CreationParameterSlot& slot = pType->creationParameterSlots[ step.socketIndex ];
            uint8_t* pInstance = reinterpret_cast< uint8_t* >( pComponent );
            const ValueImage destination{ pInstance + slot.fieldOffset, pType->componentSize - slot.fieldOffset };
            if( CreationParameter::readField( destination, step.paramField, pParameter, pCreationParameterConfig ) )
            {
                pRecord->appliedCreationMask |= 1u << step.paramField;
                continue;
            }
            if( slot.required == 0u )
            {
                continue;
            }
            const char* pTypeName = pType->pName != nullptr ? pType->pName : "";
            if( slot.connectorOffset == NoCreationConnector )
            {
                traceError( "Creation Parameter Error:\n\tEntity %d with Template: %s.\n\tComponent %s needs creation "
                            "Parameter %d.\n",
                            uint32_t( id ), getTemplateDebugText( pTemplate ), pTypeName, uint32_t( step.paramField ) );
                return false;
            }
            const bool connectorInside = isMemberInside( pComponent, slot.connectorOffset, sizeof( ComponentConnector ) );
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
}
