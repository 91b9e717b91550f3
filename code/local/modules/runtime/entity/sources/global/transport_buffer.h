#pragma once

#include "entity/sources/global/component_type_registry.h"
#include "entity/sources/global/entity_template.h"

namespace quor
{
    struct CompressedStateSender;
    struct CompressedStateReceiver;

    // The send side of replication: connector j feeds descriptor j of the template's description; every island tick
    // the values are copied into the image, which is hashed with CRC-32 and stamped with the tick.
    struct SendTransportBufferComponent
    {
        static constexpr uint32_t TypeCrc = 0xd27b8ea5u;
        static constexpr uint32_t ConnectorCount = 32u;

        ComponentHeader header;
        uint8_t* pBuffer;
        uint32_t bufferSize;
        const TransportBufferDescription* pDescription;
        uint32_t tick;
        uint32_t crc;
        uint16_t totalBitCount;
        CompressedStateSender* pStateHistory;
        ComponentConnector connectors[ ConnectorCount ];

        static uint64_t getType();
        static void shutdown( ComponentHeader* pInstance, ComponentContext* pContext );
        // Copies the bound values into the image and stamps it; always true.
        static bool copyBindings( SendTransportBufferComponent* pComponent, uint32_t tickValue );
    };
    static_assert( sizeof( SendTransportBufferComponent ) == 592u );

    struct ReceiveTransportBufferComponent
    {
        static constexpr uint32_t TypeCrc = 0x66dd53beu;

        ComponentHeader header;
        uint8_t* pBuffer;
        uint32_t bufferSize;
        const TransportBufferDescription* pDescription;
        uint32_t lastUpdateTime;  // socket LastUpdateTime: the tick of the state last written into the image
        CompressedStateReceiver* pStateReceiver;

        static uint64_t getType();
        static int32_t create( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
        static void shutdown( ComponentHeader* pInstance, ComponentContext* pContext );
    };
    static_assert( sizeof( ReceiveTransportBufferComponent ) == 72u );

    struct InterpolatorComponent
    {
        static constexpr uint32_t TypeCrc = 0x2109adb4u;

        ComponentHeader header;
        uint8_t* pBuffer;
        uint32_t bufferSize;
        const TransportBufferDescription* pDescription;
        ComponentConnector isActive;
        bool isInInterpolator;
        ReceiveTransportBufferComponent* pReceiveComponent;

        static uint64_t getType();
        static int32_t create( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
        static int32_t initialize( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t appliedMask );
        static void shutdown( ComponentHeader* pInstance, ComponentContext* pContext );
    };
    static_assert( sizeof( InterpolatorComponent ) == 88u );

    uint64_t registerSendTransportBufferComponent( ComponentTypeRegistry* pRegistry );
    uint64_t registerReceiveTransportBufferComponent( ComponentTypeRegistry* pRegistry );
    uint64_t registerInterpolatorComponent( ComponentTypeRegistry* pRegistry );

    // Create callback of SendTransportBufferComponent: description, image size and bit count from the template, no
    // buffer yet, every connector unbound.
    int32_t computeTransportBufferSize( ComponentHeader* pInstance, const void* pInitData,
                                        const EntityTemplate* pTemplate );

    // Packing of whole images, descriptor by descriptor with the value coding; the bits of all values are summed.
    struct ComponentInterpolation
    {
        static uint32_t writeEntityBindings( BitWriteStream* pWriter, ValueImage image,
                                             const ds::DynamicArray< BindingDescriptor >& descriptors,
                                             const Vector3& referencePosition );
    };

    namespace ComponentQuantization
    {
        uint32_t readEntityBindings( ValueImage image, BitReadStream* pReader,
                                     const ds::DynamicArray< BindingDescriptor >& descriptors,
                                     const Vector3& referencePosition );
    }

    struct TransportBuffer
    {
        using Description = TransportBufferDescription;

        // Reads a packed state of byteCount bytes into the component's image.
        static uint32_t readBindings( ReceiveTransportBufferComponent* pComponent, const void* pBytes,
                                      uint64_t byteCount, const Vector3& referencePosition );
        static uint32_t getTotalBitCount( const Description& description ) { return description.getTotalBitCount(); }
        // Verbose trace of an image, value by value.
        static void dump( const SendTransportBufferComponent* pComponent );
    };

    const char* getComponentValueTypeName( uint32_t value );
    const char* getComponentInterpolationTypeName( uint32_t value );
    const char* getComponentQuantizationTypeName( uint32_t value );
    void printQuantizationInfo( const char* pPrefix, const ComponentQuantizationInfo& info );
    void printBindingDescriptor( const char* pPrefix, const BindingDescriptor& descriptor );
}
