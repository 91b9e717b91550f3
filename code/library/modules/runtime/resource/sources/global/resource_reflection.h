#pragma once

#include "dataschema/sources/global/reflection_declaration.h"
#include "resource/sources/global/resource_package.h"

namespace quor
{
    // The resource key as reflected data: the name's CRC-32 and the four-character type.
    QUOR_REFLECT_TYPEDEF( crc32, &ReflectionType_uint32 );
    QUOR_REFLECT_TYPEDEF( fourcc, &ReflectionType_uint32 );
    QUOR_REFLECT_STRUCT( ResourceReference, QUOR_MEMBER_AS( resourceId, &ReflectionType_crc32 ),
                         QUOR_MEMBER_AS( resourceType, &ReflectionType_fourcc ) );

    // The same key under the names the data types use for it.
    QUOR_REFLECT_TYPEDEF( MaterialReference, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( TextureReference, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( ModelReference, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( UiFontReference, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( UiTextureReference, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( SkyGradientReference, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( SoundDefinitionReference, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( ParticleEffectDefinitionReference, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( WeakBlobResourceReference, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( WeakEntityTemplateServerResourceHandle, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( WeakEntityTemplateClientResourceHandle, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( WeakItemRenderConfigsGenericResourceHandle, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( WeakSoundDefinitionResourceHandle, getReflectionType< ResourceReference >() );
    QUOR_REFLECT_TYPEDEF( WeakEffectPackageResourceHandle, getReflectionType< ResourceReference >() );

    // A reference to another resource is a pointer to a holder struct whose one member points to the record (the
    // handles of game data): the holder's resource code, else the record's, for the pointee type of such a pointer;
    // 0 when the pointee is no holder. Typedefs and const are looked through.
    uint32_t getReferencedResourceType( const ReflectionType* pPointee );
}
