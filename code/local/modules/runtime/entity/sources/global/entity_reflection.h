/*
 * Declares, through the reflection macros, the members of every type that entity template
 * resources are made of, so the reflection system can describe them and name their values. The
 * static_asserts pin the sizes and member offsets of those layouts; changing a listed struct fails
 * compilation here until the checks are updated with it. EntityTemplate carries the signature CRC,
 * and three empty subclasses differ from it only by resource type. The template registry and the
 * creation-parameter configuration are resource types of their own.
 */
#pragma once

#include "entity/sources/global/component_types.h"
#include "entity/sources/global/creation_parameter.h"
#include "entity/sources/global/entity_template.h"
#include "entity/sources/global/entity_template_registry.h"
#include "entity/sources/global/transport_buffer.h"

#include "dataschema/sources/global/reflection_declaration.h"
#include "resource/sources/global/resource_reflection.h"

#include <cstddef>
#include <cstdint>

// The content types of entity templates as reflected data: resource packages hold values of these layouts, which the
// resource system fixes up in place and the entity system reads as the C++ structs below. Sizes and offsets are part
// of the package format.

namespace quor
{
    // The signature every template resource ("ETSR", "ETCR") is built against.
    constexpr uint32_t EntityTemplateSignatureCrc = 0x1FB4F31Du;

    // The three resource types that carry an EntityTemplate.
    struct EntityTemplateServer : EntityTemplate
    {
    };
    // Like EntityTemplateServer, it adds no members; the three differ only in the resource type
    // their reflection declares.
    struct EntityTemplateClient : EntityTemplate
    {
    };
    // Also member-less, so its size must stay that of EntityTemplate.
    struct EntityTemplateBase : EntityTemplate
    {
    };

    // pInitData fills bytes 0 to 7, so these offsets hold only while it is 8 bytes wide; the whole
    // declaration is 24 bytes.
    static_assert( sizeof( ComponentDeclaration ) == 24u && offsetof( ComponentDeclaration, pInitData ) == 0u &&
                   offsetof( ComponentDeclaration, initDataTypeSignatureCrc ) == 8u &&
                   offsetof( ComponentDeclaration, instanceName ) == 16u );
    // The type takes bytes 0 to 3 and the four indices one byte each at 4 to 7, so each index is
    // limited to a single byte.
    static_assert( sizeof( BindingInformation ) == 8u && offsetof( BindingInformation, connectorComponentIndex ) == 4u &&
                   offsetof( BindingInformation, connectorIndex ) == 5u &&
                   offsetof( BindingInformation, socketComponentIndex ) == 6u &&
                   offsetof( BindingInformation, socketIndex ) == 7u );
    // Three bytes with no padding means every member is a single byte; paramField sits at 0.
    static_assert( sizeof( InitStep ) == 3u && offsetof( InitStep, componentIndex ) == 1u &&
                   offsetof( InitStep, socketIndex ) == 2u );
    // bitCount and shift take 2 bytes each, at 4 and 6. makeCreationParameterDescriptor fills this
    // struct with the info's quantization type, its bit count and a shift of 0.
    static_assert( sizeof( ComponentQuantizationInfo ) == 8u && offsetof( ComponentQuantizationInfo, bitCount ) == 4u &&
                   offsetof( ComponentQuantizationInfo, shift ) == 6u );
    // Both bufferOffset and blobSize are 2 bytes wide (at 16 and 18), and pSocketName closes the
    // 32 bytes at 24.
    static_assert( sizeof( BindingDescriptor ) == 32u && offsetof( BindingDescriptor, quantization ) == 4u &&
                   offsetof( BindingDescriptor, interpolationType ) == 12u &&
                   offsetof( BindingDescriptor, bufferOffset ) == 16u && offsetof( BindingDescriptor, blobSize ) == 18u &&
                   offsetof( BindingDescriptor, interpolationIndex ) == 20u &&
                   offsetof( BindingDescriptor, pSocketName ) == 24u );
    // descriptors fills bytes 0 to 15, the 16 bytes that each dynamic-array member takes in these
    // layouts (compare components, connectors and initSteps below).
    static_assert( sizeof( TransportBufferDescription ) == 24u &&
                   offsetof( TransportBufferDescription, bufferSize ) == 16u &&
                   offsetof( TransportBufferDescription, hasInterpolationData ) == 20u );
    // From offset 16, one 16-byte dynamic array follows another. networkDataDescription spans 80
    // to 104, matching the 24-byte transport description above, and pDbgName ends the 112 bytes.
    static_assert( sizeof( EntityTemplate ) == 112u && offsetof( EntityTemplate, remoteCreationMask ) == 4u &&
                   offsetof( EntityTemplate, templateCRC ) == 8u && offsetof( EntityTemplate, components ) == 16u &&
                   offsetof( EntityTemplate, connectors ) == 32u && offsetof( EntityTemplate, initSteps ) == 48u &&
                   offsetof( EntityTemplate, templateHierarchy ) == 64u &&
                   offsetof( EntityTemplate, networkDataDescription ) == 80u &&
                   offsetof( EntityTemplate, pDbgName ) == 104u );
    // The three resource types must add nothing, because each is read as a plain EntityTemplate.
    static_assert( sizeof( EntityTemplateServer ) == sizeof( EntityTemplate ) &&
                   sizeof( EntityTemplateClient ) == sizeof( EntityTemplate ) &&
                   sizeof( EntityTemplateBase ) == sizeof( EntityTemplate ) );
    // A 4-byte templateCRC, then resourceRef at 4: 12 bytes in all.
    static_assert( sizeof( TemplateResourceLink ) == 12u && offsetof( TemplateResourceLink, resourceRef ) == 4u );
    // Exactly 16 bytes: the single dynamic array entityTemplates.
    static_assert( sizeof( EntityTemplateRegistryData ) == 16u );
    // Three 4-byte fields, matching the uint32_t members in creation_parameter.h, so content
    // tables and s_defaultInfos share one layout.
    static_assert( sizeof( EntityCreationParameterInfo ) == 12u &&
                   offsetof( EntityCreationParameterInfo, quantizationType ) == 4u &&
                   offsetof( EntityCreationParameterInfo, bitCount ) == 8u );
    // validFields is uint32_t at 0, so bytes 4 to 7 are padding before the 16-byte infos array at
    // 8.
    static_assert( sizeof( EntityCreationParameterConfig ) == 24u &&
                   offsetof( EntityCreationParameterConfig, infos ) == 8u );

    // Gives plain integer and string types names of their own; they are used below as
    // ReflectionType_TemplateCRC, ReflectionType_DbgString and
    // ReflectionType_ComponentInterpolationIndex.
    QUOR_REFLECT_TYPEDEF( TemplateCRC, &ReflectionType_uint32 );
    QUOR_REFLECT_TYPEDEF( DbgString, &ReflectionType_string );
    QUOR_REFLECT_TYPEDEF( ComponentInterpolationIndex, &ReflectionType_uint8 );

    // Only the Invalid value is given a name, with int as base type.
    QUOR_REFLECT_ENUM_WITH( EntityTemplateCRC, QUOR_ENUM_OPTIONS(.pBaseType = &ReflectionType_int ),
                            QUOR_ENUM_NAMED_VALUE( "Invalid", EntityTemplateCRC_Invalid ) );

    // The value enums are stored as 32-bit fields; reflected, they are 4-byte enums of int as every enum here.
    QUOR_REFLECT_ENUM_WITH( BindingType, QUOR_ENUM_OPTIONS(.pBaseType = &ReflectionType_int ),
                            QUOR_ENUM_NAMED_VALUE( "Local", BindingType_Local ),
                            QUOR_ENUM_NAMED_VALUE( "ServerToClient", BindingType_ServerToClient ),
                            QUOR_ENUM_NAMED_VALUE( "ClientFromServer", BindingType_ClientFromServer ) );
    // Each enumerator is named, including Count; a value added to ComponentValueType needs an
    // entry here to be named.
    QUOR_REFLECT_ENUM_WITH( ComponentValueType, QUOR_ENUM_OPTIONS(.pBaseType = &ReflectionType_int ),
                            QUOR_ENUM_NAMED_VALUE( "Uint8", ComponentValueType_Uint8 ),
                            QUOR_ENUM_NAMED_VALUE( "Uint16", ComponentValueType_Uint16 ),
                            QUOR_ENUM_NAMED_VALUE( "Uint32", ComponentValueType_Uint32 ),
                            QUOR_ENUM_NAMED_VALUE( "Sint8", ComponentValueType_Sint8 ),
                            QUOR_ENUM_NAMED_VALUE( "Sint16", ComponentValueType_Sint16 ),
                            QUOR_ENUM_NAMED_VALUE( "Sint32", ComponentValueType_Sint32 ),
                            QUOR_ENUM_NAMED_VALUE( "Float", ComponentValueType_Float ),
                            QUOR_ENUM_NAMED_VALUE( "Vector3", ComponentValueType_Vector3 ),
                            QUOR_ENUM_NAMED_VALUE( "Bool", ComponentValueType_Bool ),
                            QUOR_ENUM_NAMED_VALUE( "Quaternion", ComponentValueType_Quaternion ),
                            QUOR_ENUM_NAMED_VALUE( "Matrix44", ComponentValueType_Matrix44 ),
                            QUOR_ENUM_NAMED_VALUE( "Blob", ComponentValueType_Blob ),
                            QUOR_ENUM_NAMED_VALUE( "Array", ComponentValueType_Array ),
                            QUOR_ENUM_NAMED_VALUE( "Count", ComponentValueType_Count ) );
    // Names every ComponentQuantizationType value that the creation-parameter infos refer to,
    // Position and QuaternionNormalized among them.
    QUOR_REFLECT_ENUM_WITH( ComponentQuantizationType, QUOR_ENUM_OPTIONS(.pBaseType = &ReflectionType_int ),
                            QUOR_ENUM_NAMED_VALUE( "None", ComponentQuantizationType_None ),
                            QUOR_ENUM_NAMED_VALUE( "Angle", ComponentQuantizationType_Angle ),
                            QUOR_ENUM_NAMED_VALUE( "Position", ComponentQuantizationType_Position ),
                            QUOR_ENUM_NAMED_VALUE( "RelativePos", ComponentQuantizationType_RelativePos ),
                            QUOR_ENUM_NAMED_VALUE( "Percentage", ComponentQuantizationType_Percentage ),
                            QUOR_ENUM_NAMED_VALUE( "Quaternion", ComponentQuantizationType_Quaternion ),
                            QUOR_ENUM_NAMED_VALUE( "QuaternionNormalized",
                                                   ComponentQuantizationType_QuaternionNormalized ),
                            QUOR_ENUM_NAMED_VALUE( "Count", ComponentQuantizationType_Count ) );
    QUOR_REFLECT_ENUM_WITH( ComponentInterpolationType, QUOR_ENUM_OPTIONS(.pBaseType = &ReflectionType_int ),
                            QUOR_ENUM_NAMED_VALUE( "None", ComponentInterpolationType_None ),
                            QUOR_ENUM_NAMED_VALUE( "Linear", ComponentInterpolationType_Linear ),
                            QUOR_ENUM_NAMED_VALUE( "Angle", ComponentInterpolationType_Angle ) );

    // The empty base of every component type's reflected InitData.
    QUOR_REFLECT_STRUCT( EntityComponent );
    // initDataTypeSignatureCrc is reflected as a crc32 rather than as its declared integer type.
    QUOR_REFLECT_STRUCT( ComponentDeclaration, QUOR_MEMBER( pInitData ),
                         QUOR_MEMBER_AS( initDataTypeSignatureCrc, &ReflectionType_crc32 ), QUOR_MEMBER( instanceName ) );
    QUOR_REFLECT_STRUCT( BindingInformation, QUOR_MEMBER_AS( type, getReflectionType< BindingType >() ),
                         QUOR_MEMBER( connectorComponentIndex ), QUOR_MEMBER( connectorIndex ),
                         QUOR_MEMBER( socketComponentIndex ), QUOR_MEMBER( socketIndex ) );
    // Lists the members in the order of their offsets: paramField 0, componentIndex 1, socketIndex
    // 2.
    QUOR_REFLECT_STRUCT( InitStep, QUOR_MEMBER( paramField ), QUOR_MEMBER( componentIndex ), QUOR_MEMBER( socketIndex ) );
    QUOR_REFLECT_STRUCT( ComponentQuantizationInfo,
                         QUOR_MEMBER_AS( type, getReflectionType< ComponentQuantizationType >() ),
                         QUOR_MEMBER( bitCount ), QUOR_MEMBER( shift ) );
    // Lists every member whose offset is checked above, with the three enum-valued members
    // reflected through their enums.
    QUOR_REFLECT_STRUCT( BindingDescriptor, QUOR_MEMBER_AS( type, getReflectionType< ComponentValueType >() ),
                         QUOR_MEMBER( quantization ),
                         QUOR_MEMBER_AS( interpolationType, getReflectionType< ComponentInterpolationType >() ),
                         QUOR_MEMBER( bufferOffset ), QUOR_MEMBER( blobSize ),
                         QUOR_MEMBER_AS( interpolationIndex, &ReflectionType_ComponentInterpolationIndex ),
                         QUOR_MEMBER( pSocketName ) );

    // Declares the TransportBuffer scope, so Description is reflected as a type nested inside it.
    QUOR_REFLECT_SCOPE( TransportBuffer );
    QUOR_REFLECT_STRUCT_WITH( TransportBuffer::Description,
                              QUOR_STRUCT_OPTIONS(.pScope = &ReflectionScope_TransportBuffer ),
                              QUOR_MEMBER( descriptors ), QUOR_MEMBER( bufferSize ),
                              QUOR_MEMBER( hasInterpolationData ) );

    // Its signatureCrc is the value that entity_reflection.cpp checks against
    // EntityTemplateSignatureCrc. templateHierarchy is reflected as a dynamic array of the
    // TemplateCRC typedef.
    QUOR_REFLECT_STRUCT_WITH(
        EntityTemplate, QUOR_STRUCT_OPTIONS(.signatureCrc = EntityTemplateSignatureCrc ),
        QUOR_MEMBER( localCreationMask ), QUOR_MEMBER( remoteCreationMask ),
        QUOR_MEMBER_AS( templateCRC, &ReflectionType_TemplateCRC ), QUOR_MEMBER( components ),
        QUOR_MEMBER( connectors ), QUOR_MEMBER( initSteps ),
        QUOR_MEMBER_AS( templateHierarchy, ( ReflectionDynamicArrayType< &ReflectionType_TemplateCRC >::pType ) ),
        QUOR_MEMBER( networkDataDescription ), QUOR_MEMBER_AS( pDbgName, &ReflectionType_DbgString ) );
    // Each subclass names EntityTemplate as base type and sets only its resource type, so all
    // three share the members listed above.
    QUOR_REFLECT_STRUCT_WITH( EntityTemplateServer,
                              QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< EntityTemplate >(),
                                                  .resourceTypeFourcc = EntityTemplateServerResourceType ) );
    QUOR_REFLECT_STRUCT_WITH( EntityTemplateClient,
                              QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< EntityTemplate >(),
                                                  .resourceTypeFourcc = EntityTemplateClientResourceType ) );
    QUOR_REFLECT_STRUCT_WITH( EntityTemplateBase,
                              QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< EntityTemplate >(),
                                                  .resourceTypeFourcc = EntityTemplateBaseResourceType ) );

    QUOR_REFLECT_STRUCT( TemplateResourceLink, QUOR_MEMBER_AS( templateCRC, &ReflectionType_TemplateCRC ),
                         QUOR_MEMBER( resourceRef ) );
    // entityTemplates is a dynamic array of TemplateResourceLink, each linking a template CRC to a
    // resource reference.
    QUOR_REFLECT_STRUCT_WITH(
        EntityTemplateRegistryData,
        QUOR_STRUCT_OPTIONS(.resourceTypeFourcc = EntityTemplateRegistryResourceType ),
        QUOR_MEMBER_AS( entityTemplates,
                        ( ReflectionDynamicArrayType< getReflectionType< TemplateResourceLink >() >::pType ) ) );

    // valueType and quantizationType are uint32_t in C++ but are reflected through their enums, so
    // their values are named in data.
    QUOR_REFLECT_STRUCT( EntityCreationParameterInfo,
                         QUOR_MEMBER_AS( valueType, getReflectionType< ComponentValueType >() ),
                         QUOR_MEMBER_AS( quantizationType, getReflectionType< ComponentQuantizationType >() ),
                         QUOR_MEMBER( bitCount ) );
    // A resource type of its own. infos is the dynamic array that setField, readField and
    // getFieldOffset index by field number.
    QUOR_REFLECT_STRUCT_WITH(
        EntityCreationParameterConfig,
        QUOR_STRUCT_OPTIONS(.resourceTypeFourcc = makeResourceType( 'E', 'C', 'P', 'C' ) ), QUOR_MEMBER( validFields ),
        QUOR_MEMBER_AS( infos,
                        ( ReflectionDynamicArrayType< getReflectionType< EntityCreationParameterInfo >() >::pType ) ) );

    // Adds the module's table of reflected types (the application's registration step calls it).
    bool registerComponentSystemReflectionTypes();
}
