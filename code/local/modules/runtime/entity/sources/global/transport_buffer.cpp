/*
 * Defines three component types, each registered with a create callback that points it at its
 * template's networkDataDescription and copies that description's bufferSize, with pBuffer left
 * null. The send and receive components free their image through the context allocator at
 * shutdown. Each frame, copyBindings copies each bound connector's value into the send image at
 * its descriptor's offset, then stamps the image's CRC and the tick. On the other side,
 * readBindings opens a bit stream over received bytes and decodes each descriptor's value into the
 * receive image through ComponentQuantization. The rest turns value, interpolation and
 * quantization enum values into names for verbose traces.
 */
#include "entity/sources/global/transport_buffer.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstddef>
#include <cstring>

namespace quor
{
    namespace
    {
        // Each register function below hands this index's address to registerType. getType returns
        // whatever it holds, which is UnregisteredIndex before registration.
        uint64_t s_sendTransportBufferTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_receiveTransportBufferTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_interpolatorTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        // The receive component's one socket is lastUpdateTime, offered for reading. The count 1u
        // given beside it at registration must equal this array's length.
        const ComponentMemberDescription s_receiveSockets[] = {
            QUOR_MEMBER_ENTRY( ReceiveTransportBufferComponent, lastUpdateTime, ComponentAccessType_Read ),
        };
        // The interpolator's one connector is isActive, offered for reading. Its count of 1u at
        // registration must match this array.
        const ComponentMemberDescription s_interpolatorConnectors[] = {
            QUOR_MEMBER_ENTRY( InterpolatorComponent, isActive, ComponentAccessType_Read ),
        };

        // Pointer and size are cleared in every case, so a second shutdown on the same component
        // frees nothing.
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

    // This is the send component's create callback. With no template, the description, size,
    // buffer and every connector end up null or zero. It returns 0 on every path.
    int32_t computeTransportBufferSize( ComponentHeader* pInstance, const void*, const EntityTemplate* pTemplate )
    {
        SendTransportBufferComponent* pComponent = reinterpret_cast< SendTransportBufferComponent* >( pInstance );
        pComponent->pDescription = pTemplate != nullptr ? &pTemplate->networkDataDescription : nullptr;
        pComponent->bufferSize = pComponent->pDescription != nullptr ? pComponent->pDescription->bufferSize : 0u;
        pComponent->pBuffer = nullptr;
        // Every connector starts unbound, so copyBindings leaves each image slot untouched until
        // something binds it.
        for( ComponentConnector& connector : pComponent->connectors )
        {
            connector = ComponentConnector{ nullptr, nullptr };
        }
        // The description's total bit count is narrowed to the 16-bit field.
        pComponent->totalBitCount =
            uint16_t( pComponent->pDescription != nullptr ? pComponent->pDescription->getTotalBitCount() : 0u );
        return 0;
    }

    void SendTransportBufferComponent::shutdown( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        SendTransportBufferComponent* pComponent = reinterpret_cast< SendTransportBufferComponent* >( pInstance );
        freeImage( &pComponent->pBuffer, &pComponent->bufferSize, pContext );
    }

    // Descriptor i pairs with connectors[i]. The CRC and tick are updated even when there is no
    // image or no description, and the result is true on every path.
    bool SendTransportBufferComponent::copyBindings( SendTransportBufferComponent* pComponent, uint32_t tickValue )
    {
        const TransportBufferDescription* pDescription = pComponent->pDescription;
        // Without an image (its allocation failed) there is nothing to copy into.
        if( pComponent->pBuffer != nullptr && pDescription != nullptr )
        {
            // Descriptors past ConnectorCount have no connector and are not copied; with fewer
            // descriptors, only that many connectors are read.
            const uint32_t count =
                pDescription->descriptors.count < ConnectorCount ? pDescription->descriptors.count : ConnectorCount;
            for( uint32_t index = 0u; index < count; ++index )
            {
                const BindingDescriptor& descriptor = pDescription->descriptors.pData[ index ];
                // Array and out-of-range types are reported as fatal before their size is asked
                // for, since they have no fixed slot in the image.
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
        // The CRC covers the whole image, bound or not. With no image, the length passed is 0.
        pComponent->crc = computeCrc32( pComponent->pBuffer, pComponent->pBuffer != nullptr ? pComponent->bufferSize : 0u );
        pComponent->tick = tickValue;
        return true;
    }

    // This works like the send create but has no connectors to clear. The socket value
    // lastUpdateTime is not touched here.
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

    // This also clears pReceiveComponent, so nothing is linked to a receive component when the
    // entity is created.
    int32_t InterpolatorComponent::create( ComponentHeader* pInstance, const void*, const EntityTemplate* pTemplate )
    {
        InterpolatorComponent* pComponent = reinterpret_cast< InterpolatorComponent* >( pInstance );
        pComponent->pDescription = pTemplate != nullptr ? &pTemplate->networkDataDescription : nullptr;
        pComponent->bufferSize = pComponent->pDescription != nullptr ? pComponent->pDescription->bufferSize : 0u;
        pComponent->pBuffer = nullptr;
        pComponent->pReceiveComponent = nullptr;
        return 0;
    }

    // InterpolatorComponent::initialize and ::shutdown live with the interpolator (component_interpolator.cpp).

    uint64_t registerSendTransportBufferComponent( ComponentTypeRegistry* pRegistry )
    {
        // Its 32 connectors are a fixed array that bindings address directly, not a connector table.
        return pRegistry->registerType( &s_sendTransportBufferTypeIndex, sizeof( SendTransportBufferComponent ), 0u,
                                        nullptr, 0u, nullptr, 0u, nullptr, &computeTransportBufferSize, nullptr,
                                        &SendTransportBufferComponent::shutdown, nullptr, nullptr,
                                        SendTransportBufferComponent::TypeCrc, "SendTransportBufferComponent" );
    }

    // registerType takes a socket count and table, then a connector count and table. The receive
    // component fills the first pair, and the interpolator below fills the second.
    uint64_t registerReceiveTransportBufferComponent( ComponentTypeRegistry* pRegistry )
    {
        return pRegistry->registerType( &s_receiveTransportBufferTypeIndex, sizeof( ReceiveTransportBufferComponent ),
                                        1u, s_receiveSockets, 0u, nullptr, 0u, nullptr,
                                        &ReceiveTransportBufferComponent::create, nullptr,
                                        &ReceiveTransportBufferComponent::shutdown, nullptr, nullptr,
                                        ReceiveTransportBufferComponent::TypeCrc, "ReceiveTransportBufferComponent" );
    }

    // Of the three types, only the interpolator passes an initialize callback, which is called
    // after create.
    uint64_t registerInterpolatorComponent( ComponentTypeRegistry* pRegistry )
    {
        return pRegistry->registerType( &s_interpolatorTypeIndex, sizeof( InterpolatorComponent ), 0u, nullptr, 1u,
                                        s_interpolatorConnectors, 0u, nullptr, &InterpolatorComponent::create,
                                        &InterpolatorComponent::initialize, &InterpolatorComponent::shutdown, nullptr,
                                        nullptr, InterpolatorComponent::TypeCrc, "InterpolatorComponent" );
    }
}

namespace quor
{
    // Each descriptor is written in array order through quor::ComponentInterpolation, and the bit
    // counts it returns are summed. The reader must walk the same descriptors in the same order to
    // decode the stream.
    uint32_t ComponentInterpolation::writeEntityBindings( BitWriteStream* pWriter, ValueImage image,
                                                          const ds::DynamicArray< BindingDescriptor >& descriptors,
                                                          const Vector3& referencePosition )
    {
        uint32_t bits = 0u;
        for( uint32_t index = 0u; index < descriptors.count; ++index )
        {
            bits += quor::ComponentInterpolation( pWriter, image, descriptors.pData[ index ], referencePosition );
        }
        return bits;
    }

    // This mirrors writeEntityBindings: it reads the descriptors in array order into the image and
    // sums the bits each read returns.
    uint32_t ComponentQuantization::readEntityBindings( ValueImage image, BitReadStream* pReader,
                                                        const ds::DynamicArray< BindingDescriptor >& descriptors,
                                                        const Vector3& referencePosition )
    {
        uint32_t bits = 0u;
        for( uint32_t index = 0u; index < descriptors.count; ++index )
        {
            bits += read( image, pReader, descriptors.pData[ index ], referencePosition );
        }
        return bits;
    }

    // Without a description, the bytes are not read at all and 0 bits are reported. Otherwise they
    // decode into the component's own image, whose bounds are pBuffer and bufferSize.
    uint32_t TransportBuffer::readBindings( ReceiveTransportBufferComponent* pComponent, const void* pBytes,
                                            uint64_t byteCount, const Vector3& referencePosition )
    {
        if( pComponent->pDescription == nullptr )
        {
            return 0u;
        }
        BitReadStream reader;
        reader.open( pBytes, byteCount );
        return ComponentQuantization::readEntityBindings( ValueImage{ pComponent->pBuffer, pComponent->bufferSize },
                                                          &reader, pComponent->pDescription->descriptors,
                                                          referencePosition );
    }

    // The header line is always traced, with "UNKNOWN" when there is no template or debug name.
    // Values are listed only when both the description and the image exist.
    void TransportBuffer::dump( const SendTransportBufferComponent* pComponent )
    {
        const EntityTemplate* pTemplate = pComponent->header.pTemplate;
        traceVerbose( "[TransportBuffer] Entity %d '%s' - Size %d\n", pComponent->header.entityId,
                      pTemplate != nullptr && pTemplate->pDbgName != nullptr ? pTemplate->pDbgName : "UNKNOWN",
                      pComponent->bufferSize );
        const TransportBufferDescription* pDescription = pComponent->pDescription;
        if( pDescription == nullptr || pComponent->pBuffer == nullptr )
        {
            return;
        }
        for( uint32_t index = 0u; index < pDescription->descriptors.count; ++index )
        {
            const BindingDescriptor& descriptor = pDescription->descriptors.pData[ index ];
            traceVerbose( "\t'%s' ", descriptor.pSocketName != nullptr ? descriptor.pSocketName : "" );
            const uint32_t size = getComponentValueSize( descriptor.type, descriptor.blobSize );
            // A value whose slot would run past the image is reported as an unknown type and
            // skipped, so the reads below stay inside the buffer.
            if( uint64_t( descriptor.bufferOffset ) + size > pComponent->bufferSize )
            {
                traceVerbose( "\tunknown value type %d", descriptor.type );
                continue;
            }
            const uint8_t* pValue = pComponent->pBuffer + descriptor.bufferOffset;
            // Up to 16 bytes are copied into a zeroed float array, so the float, vector and
            // quaternion cases read aligned floats. A smaller value leaves the remaining floats at
            // zero.
            float floats[ 4 ] = {};
            memcpy( floats, pValue, size < sizeof( floats ) ? size : sizeof( floats ) );
            switch( descriptor.type )
            {
                case ComponentValueType_Uint8:
                    traceVerbose( "\tuint8: %d\n", uint32_t( pValue[ 0 ] ) );
                    break;
                case ComponentValueType_Uint16:
                {
                    uint16_t value = 0u;
                    // memcpy reads the value without requiring the image offset to be aligned for
                    // uint16_t.
                    memcpy( &value, pValue, sizeof( value ) );
                    traceVerbose( "\tuint16 %d\n", uint32_t( value ) );
                    break;
                }
                case ComponentValueType_Uint32:
                {
                    uint32_t value = 0u;
                    memcpy( &value, pValue, sizeof( value ) );
                    traceVerbose( "\tuint32 %d\n", value );
                    break;
                }
                case ComponentValueType_Float:
                    traceVerbose( "\tfloat %f\n", floats[ 0 ] );
                    break;
                case ComponentValueType_Vector3:
                    traceVerbose( "\tv3 %f %f %f\n", floats[ 0 ], floats[ 1 ], floats[ 2 ] );
                    break;
                case ComponentValueType_Bool:
                    traceVerbose( pValue[ 0 ] != 0u ? "\tbool true\n" : "\tbool false\n" );
                    break;
                case ComponentValueType_Quaternion:
                    traceVerbose( "\tq %f %f %f %f\n", floats[ 0 ], floats[ 1 ], floats[ 2 ], floats[ 3 ] );
                    break;
                case ComponentValueType_Blob:
                    // Only the blob's size is traced, not its bytes.
                    traceVerbose( "\tblob size %d \n", uint32_t( descriptor.blobSize ) );
                    break;
                default:
                    traceVerbose( "\tunknown value type %d", descriptor.type );
                    break;
            }
        }
    }

    namespace
    {
        // Each table is indexed by enum value, so its order must follow the enum's declaration
        // order. The value table has 13 entries, the interpolation table 3 and the quantization
        // table 7.
        const char* const s_valueTypeNames[] = {
            "ComponentValueType_Uint8",   "ComponentValueType_Uint16",     "ComponentValueType_Uint32",
            "ComponentValueType_Sint8",   "ComponentValueType_Sint16",     "ComponentValueType_Sint32",
            "ComponentValueType_Float",   "ComponentValueType_Vector3",    "ComponentValueType_Bool",
            "ComponentValueType_Quaternion", "ComponentValueType_Matrix44", "ComponentValueType_Blob",
            "ComponentValueType_Array",
        };
        const char* const s_interpolationTypeNames[] = {
            "ComponentInterpolationType_None",
            "ComponentInterpolationType_Linear",
            "ComponentInterpolationType_Angle",
        };
        const char* const s_quantizationTypeNames[] = {
            "ComponentQuantizationType_None",        "ComponentQuantizationType_Angle",
            "ComponentQuantizationType_Position",    "ComponentQuantizationType_RelativePos",
            "ComponentQuantizationType_Percentage",  "ComponentQuantizationType_Quaternion",
            "ComponentQuantizationType_QuaternionNormalized",
        };
        constexpr const char* OutOfBounds = "<ERROR: type out of bounds>";

        // Count is deduced from the array, so getComponentValueTypeName(13) on the 13-entry value
        // table returns OutOfBounds rather than reading past the end.
        template< size_t Count >
        const char* nameOf( const char* const ( &names )[ Count ], uint32_t value )
        {
            return value < Count ? names[ value ] : OutOfBounds;
        }
    }

    const char* getComponentValueTypeName( uint32_t value ) { return nameOf( s_valueTypeNames, value ); }
    const char* getComponentInterpolationTypeName( uint32_t value ) { return nameOf( s_interpolationTypeNames, value ); }
    const char* getComponentQuantizationTypeName( uint32_t value ) { return nameOf( s_quantizationTypeNames, value ); }

    void printQuantizationInfo( const char* pPrefix, const ComponentQuantizationInfo& info )
    {
        // bitCount and shift are widened to uint32_t to match the %d format.
        traceVerbose( "%s type: %s, bitCount %d, shift %d\n", pPrefix, getComponentQuantizationTypeName( info.type ),
                      uint32_t( info.bitCount ), uint32_t( info.shift ) );
    }

    void printBindingDescriptor( const char* pPrefix, const BindingDescriptor& descriptor )
    {
        traceVerbose( "%sbindingDesc type %s, interpolType %s, interpolIdx %d, bufferOffs: %d\n", pPrefix,
                      getComponentValueTypeName( descriptor.type ),
                      getComponentInterpolationTypeName( descriptor.interpolationType ),
                      uint32_t( descriptor.interpolationIndex ), uint32_t( descriptor.bufferOffset ) );
        // The quantization info follows the descriptor line, indented three tabs beneath it.
        printQuantizationInfo( "\t\t\t", descriptor.quantization );
    }
}
