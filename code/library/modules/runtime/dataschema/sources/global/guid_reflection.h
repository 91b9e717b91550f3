#pragma once

#include "base/sources/global/guid.h"
#include "dataschema/sources/global/reflection_declaration.h"

// The reflection record of base's Guid. Reflected data (save documents, metrics events) carries a GUID as the struct
// "DsGuid" with one member `data`, its 16 bytes in the Guid's memory layout: stored documents name that type and its
// signature, so the record keeps both although the C++ type splits the bytes into fields.

namespace quor
{
    template<>
    struct ReflectionTypeOf< Guid >
    {
        static constexpr ReflectionMember members[] = {
            makeReflectionMember( "data", ReflectionTypeOf< uint8_t[ sizeof( Guid ) ] >::pType, 0u ),
            ReflectionMember{} };
        static constexpr ReflectionType record = makeStructReflectionType(
            "DsGuid", sizeof( Guid ), alignof( Guid ), ReflectionStructOptions{}, members, 1u );
        static constexpr const ReflectionType* pType = &record;
        QUOR_REFLECTION_REGISTRATION_MEMBER( record );
    };

    // "struct DsGuid{uint8[16] data;};\n"
    static_assert( getReflectionType< Guid >()->signatureCrc == 0xfa3f22d3u );
    static_assert( getReflectionType< Guid >()->size == 16u );
}  // namespace quor
