/*
 * Defines three components that carry an entity's network data: send and receive transport buffers
 * and an interpolator. Each takes its description and image size from the template's
 * networkDataDescription when created, and starts with no image buffer. Shutdown frees that buffer
 * through the context's allocator. The send component's copyBindings copies bound connector values
 * into the image, then stamps its CRC and tick. Type indices are file statics that registerType
 * fills through the pointers the register functions pass, and getType returns them; before
 * registration they hold UnregisteredIndex.
 */
#include "componentsystem/sources/global/transport_buffer.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstddef>
#include <cstring>

namespace quor
{
    namespace
    {
        // Written by ComponentTypeRegistry::registerType through the address passed in the
        // register function below.
        uint64_t s_sendTransportBufferTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_receiveTransportBufferTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_interpolatorTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        // The one entry the receive component registers with count 1, pointing at its
        // lastUpdateTime field.
        const ComponentMemberDescription s_receiveSockets[] = {
            makeMemberEntry( offsetof( ReceiveTransportBufferComponent, lastUpdateTime ) ),
        };
        // The one entry the interpolator registers with count 1, pointing at its isActive field.
        const ComponentMemberDescription s_interpolatorConnectors[] = {
            makeMemberEntry( offsetof( InterpolatorComponent, isActive ) ),
        };

        // Frees only when a buffer, context and allocator are all present. The pointer and size
        // are cleared in every case, so a second shutdown finds nothing to free, and a later
        // copyBindings hashes zero bytes.
        void freeImage( uint8_t** ppBuffer, uint32_t* pSize, ComponentContext* pContext )
        {
            if( *ppBuffer != nullptr && pContext != nullptr && pContext->pAllocator != nullptr )
            {
                pContext->pAllocator->free( *ppBuffer, 0u );
            }
            *ppBuffer = nullptr;
            *pSize = 0u;
        }
    }

    uint64_t SendTransportBufferComponent::getType() { return s_sendTransportBufferTypeIndex; }
    uint64_t ReceiveTransportBufferComponent::getType() { return s_receiveTransportBufferTypeIndex; }
    uint64_t InterpolatorComponent::getType() { return s_interpolatorTypeIndex; }

    // Serves as the send component's create step, setting every field from the template. A null
    // template leaves the description null and the sizes 0, and every connector is cleared to a
    // null pair. It always returns 0.
    int32_t computeTransportBufferSize( ComponentHeader* pInstance, const void*, const EntityTemplate* pTemplate )
    {
        SendTransportBufferComponent* pComponent = reinterpret_cast< SendTransportBufferComponent* >( pInstance );
        pComponent->pDescription = pTemplate != nullptr ? &pTemplate->networkDataDescription : nullptr;
        pComponent->bufferSize = pComponent->pDescription != nullptr ? pComponent->pDescription->bufferSize : 0u;
        pComponent->pBuffer = nullptr;
        for( ComponentConnector& connector : pComponent->connectors )
        {
            connector = ComponentConnector{ nullptr, nullptr };
        }
        // Narrowed to 16 bits, so only the low 16 bits of the description's bit count are kept.
        pComponent->totalBitCount =
            uint16_t( pComponent->pDescription != nullptr ? pComponent->pDescription->getTotalBitCount() : 0u );
        return 0;
    }

    void SendTransportBufferComponent::shutdown( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        SendTransportBufferComponent* pComponent = reinterpret_cast< SendTransportBufferComponent* >( pInstance );
        freeImage( &pComponent->pBuffer, &pComponent->bufferSize, pContext );
    }

    // Copies at most ConnectorCount descriptors, one per connector at the same index. For example,
    // 40 descriptors and 32 connectors copy only the first 32. The CRC and tick are updated even
    // when nothing could be copied, and the result is always true.
    bool SendTransportBufferComponent::copyBindings( SendTransportBufferComponent* pComponent, uint32_t tickValue )
    {
        const TransportBufferDescription* pDescription = pComponent->pDescription;
        // Without an image (its allocation failed) there is nothing to copy into.
        if( pComponent->pBuffer != nullptr && pDescription != nullptr )
        {
            const uint32_t count =
                pDescription->descriptors.count < ConnectorCount ? pDescription->descriptors.count : ConnectorCount;
            for( uint32_t index = 0u; index < count; ++index )
            {
                const BindingDescriptor& descriptor = pDescription->descriptors.pData[ index ];
                // Array values and type values at or past ComponentValueType_Count have no fixed
                // image size, so they end the process instead of being copied.
                if( descriptor.type == ComponentValueType_Array || descriptor.type >= ComponentValueType_Count )
                {
                    componentSystemFatal( "transport buffer value without an image form", descriptor.type );
                }
                const uint32_t size = getComponentValueSize( descriptor.type, descriptor.blobSize );
                const void* pValue = pComponent->connectors[ index ].get();
                // An unbound connector leaves the image's bytes as they are; so does a value outside the image.
                if( pValue != nullptr && uint64_t( descriptor.bufferOffset ) + size <= pComponent->bufferSize )
                {
                    memcpy( pComponent->pBuffer + descriptor.bufferOffset, pValue, size );
                }
            }
        }
        // Without a buffer the CRC is taken over zero bytes.
        pComponent->crc = computeCrc32( pComponent->pBuffer, pComponent->pBuffer != nullptr ? pComponent->bufferSize : 0u );
        pComponent->tick = tickValue;
        return true;
    }

    // Same setup as the send component's create step, without connectors or a bit count; always
    // returns 0.
    int32_t ReceiveTransportBufferComponent::create( ComponentHeader* pInstance, const void*,
                                                     const EntityTemplate* pTemplate )
    {
        ReceiveTransportBufferComponent* pComponent = reinterpret_cast< ReceiveTransportBufferComponent* >( pInstance );
        pComponent->pDescription = pTemplate != nullptr ? &pTemplate->networkDataDescription : nullptr;
        pComponent->bufferSize = pComponent->pDescription != nullptr ? pComponent->pDescription->bufferSize : 0u;
        pComponent->pBuffer = nullptr;
        return 0;
    }

    void ReceiveTransportBufferComponent::shutdown( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        ReceiveTransportBufferComponent* pComponent = reinterpret_cast< ReceiveTransportBufferComponent* >( pInstance );
        freeImage( &pComponent->pBuffer, &pComponent->bufferSize, pContext );
    }

    // Also clears pReceiveComponent; always returns 0.
    int32_t InterpolatorComponent::create( ComponentHeader* pInstance, const void*, const EntityTemplate* pTemplate )
    {
        InterpolatorComponent* pComponent = reinterpret_cast< InterpolatorComponent* >( pInstance );
        pComponent->pDescription = pTemplate != nullptr ? &pTemplate->networkDataDescription : nullptr;
        pComponent->bufferSize = pComponent->pDescription != nullptr ? pComponent->pDescription->bufferSize : 0u;
        pComponent->pBuffer = nullptr;
        pComponent->pReceiveComponent = nullptr;
        return 0;
    }

    // Always returns 1, so an entity with this component fails at initialization.
    int32_t InterpolatorComponent::initialize( ComponentHeader*, ComponentContext*, uint32_t )
    {
        // The receiving side's interpolator is not part of the server; an entity that needs it cannot be made.
        QUOR_REPORT_NOT_IMPLEMENTED( "quor::InterpolatorComponent::initialize" );
        return 1;
    }

    void InterpolatorComponent::shutdown( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        InterpolatorComponent* pComponent = reinterpret_cast< InterpolatorComponent* >( pInstance );
        freeImage( &pComponent->pBuffer, &pComponent->bufferSize, pContext );
    }

    // Registers the send component with no socket or connector tables and no initialize step.
    // computeTransportBufferSize fills the create slot.
    uint64_t registerSendTransportBufferComponent( ComponentTypeRegistry* pRegistry )
    {
        // Its 32 connectors are a fixed array that bindings address directly, not a connector table.
        return pRegistry->registerType( &s_sendTransportBufferTypeIndex, sizeof( SendTransportBufferComponent ), 0u,
                                        nullptr, 0u, nullptr, 0u, nullptr, &computeTransportBufferSize, nullptr,
                                        &SendTransportBufferComponent::shutdown, nullptr, nullptr,
                                        SendTransportBufferComponent::TypeCrc, "SendTransportBufferComponent" );
    }

    // The receive component registers one socket entry and no initialize step.
    uint64_t registerReceiveTransportBufferComponent( ComponentTypeRegistry* pRegistry )
    {
        return pRegistry->registerType( &s_receiveTransportBufferTypeIndex, sizeof( ReceiveTransportBufferComponent ),
                                        1u, s_receiveSockets, 0u, nullptr, 0u, nullptr,
                                        &ReceiveTransportBufferComponent::create, nullptr,
                                        &ReceiveTransportBufferComponent::shutdown, nullptr, nullptr,
                                        ReceiveTransportBufferComponent::TypeCrc, "ReceiveTransportBufferComponent" );
    }

    // The interpolator registers one connector entry and an initialize step, which always fails.
    uint64_t registerInterpolatorComponent( ComponentTypeRegistry* pRegistry )
    {
        return pRegistry->registerType( &s_interpolatorTypeIndex, sizeof( InterpolatorComponent ), 0u, nullptr, 1u,
                                        s_interpolatorConnectors, 0u, nullptr, &InterpolatorComponent::create,
                                        &InterpolatorComponent::initialize, &InterpolatorComponent::shutdown, nullptr,
                                        nullptr, InterpolatorComponent::TypeCrc, "InterpolatorComponent" );
    }
}
