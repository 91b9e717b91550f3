#pragma once

// How one record of the game data reaches another. A loaded generic resource is one pointer to its record; the
// resource system's reference fix-up writes the address of that pointer into the records that depend on the
// resource. So a reference is a pointer to a holder whose only member points to the record, and it is resolved as
// long as the referring resource is loaded.

#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/entity_template_registry.h"

#include <cstdint>

// Declares <Type>GenericResource (the holder, carrying the resource code) and <Type>GenericResourceHandle.
// clang-format off
#define QUOR_GAME_DATA_HANDLE( Type, fourcc )                                                                         \
    struct Type##GenericResource                                                                                      \
    {                                                                                                                 \
        const Type* pData;                                                                                            \
    };                                                                                                                \
    QUOR_REFLECT_STRUCT_WITH( Type##GenericResource, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ( fourcc ) ),       \
                              QUOR_MEMBER( pData ) );                                                                 \
    struct Type##GenericResourceHandle                                                                                \
    {                                                                                                                 \
        const Type##GenericResource* pResource;                                                                       \
        /* The record, or null when the handle is empty or the resource has no data. */                              \
        const Type* get() const { return pResource != nullptr ? pResource->pData : nullptr; }                         \
    };                                                                                                                \
    static_assert( sizeof( Type##GenericResourceHandle ) == 8u );                                                     \
    QUOR_REFLECT_STRUCT( Type##GenericResourceHandle, QUOR_MEMBER( pResource ) )

// The same for a record whose layout belongs to a module that does not exist yet: the holder keeps an untyped
// pointer and the resource code, so lists of such references can be laid out (and left empty) already.
#define QUOR_OPAQUE_GAME_DATA_HANDLE( Name, fourcc )                                                                  \
    struct Name##GenericResource                                                                                      \
    {                                                                                                                 \
        const void* pData;                                                                                            \
    };                                                                                                                \
    QUOR_REFLECT_STRUCT_WITH( Name##GenericResource, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ( fourcc ) ),       \
                              QUOR_MEMBER( pData ) );                                                                 \
    struct Name##GenericResourceHandle                                                                                \
    {                                                                                                                 \
        const Name##GenericResource* pResource;                                                                       \
        const void* get() const { return pResource != nullptr ? pResource->pData : nullptr; }                         \
    };                                                                                                                \
    static_assert( sizeof( Name##GenericResourceHandle ) == 8u );                                                     \
    QUOR_REFLECT_STRUCT( Name##GenericResourceHandle, QUOR_MEMBER( pResource ) )
// clang-format on

namespace quor
{
    using ItemId = uint32_t;        // CRC-32 of the item's name
    using QuestId = uint32_t;       // CRC-32 of the quest's name
    using StringId = uint32_t;      // CRC-32 of a name
    using EntityPoolId = uint32_t;  // CRC-32 of the pool's name

    QUOR_REFLECT_TYPEDEF( ItemId, &ReflectionType_uint32 );
    QUOR_REFLECT_TYPEDEF( QuestId, &ReflectionType_uint32 );
    QUOR_REFLECT_TYPEDEF( StringId, &ReflectionType_uint32 );
    QUOR_REFLECT_TYPEDEF( EntityPoolId, &ReflectionType_uint32 );
}  // namespace quor
