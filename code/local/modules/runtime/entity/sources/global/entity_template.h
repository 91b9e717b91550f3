#pragma once

#include "entity/sources/global/component_value_coding.h"

#include "dataschema/sources/global/reflection_builders.h"

#include <cstdint>

namespace quor
{
    using TemplateCRC = uint32_t;
    using DbgString = const char*;

    // Template CRC 0 names no template.
    enum EntityTemplateCRC : uint32_t
    {
        EntityTemplateCRC_Invalid = 0,
    };

    // One component of a template: its init data and the type it is made of.
    struct ComponentDeclaration
    {
        const void* pInitData;
        uint32_t initDataTypeSignatureCrc;  // the component type's typeCrc
        const char* instanceName;           // the component's key in saved entities
    };

    enum BindingType : uint32_t
    {
        BindingType_Local = 0,
        BindingType_ServerToClient = 1,
        BindingType_ClientFromServer = 2,
    };

    // A connector of one component bound to a socket of another, by positions in the template and type tables.
    struct BindingInformation
    {
        uint32_t type;  // BindingType
        uint8_t connectorComponentIndex;
        uint8_t connectorIndex;
        uint8_t socketComponentIndex;
        uint8_t socketIndex;
    };
    static_assert( sizeof( BindingInformation ) == 8u );

    // Routes creation-parameter field paramField into slot socketIndex of component componentIndex.
    struct InitStep
    {
        uint8_t paramField;
        uint8_t componentIndex;
        uint8_t socketIndex;
    };

    // The layout of an entity's replicated state.
    struct TransportBufferDescription
    {
        ds::DynamicArray< BindingDescriptor > descriptors;
        uint32_t bufferSize;  // bytes of the image
        bool hasInterpolationData;

        uint32_t getTotalBitCount() const;
    };

    struct EntityTemplate
    {
        uint32_t localCreationMask;
        uint32_t remoteCreationMask;
        TemplateCRC templateCRC;
        ds::DynamicArray< ComponentDeclaration > components;
        ds::DynamicArray< BindingInformation > connectors;
        ds::DynamicArray< InitStep > initSteps;
        ds::DynamicArray< TemplateCRC > templateHierarchy;
        TransportBufferDescription networkDataDescription;
        DbgString pDbgName;

        static bool isOfTemplate( const EntityTemplate* pTemplate, uint32_t templateCrc, bool includeHierarchy );
        // The template's declaration of that component type; none for no template or no such component.
        static const ComponentDeclaration* findComponent( const EntityTemplate* pTemplate, uint32_t typeCrc );
    };
}
