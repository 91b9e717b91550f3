#pragma once

#include "dataschema/sources/global/reflection.h"
#include "dataschema/sources/global/reflection_signature.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Compile-time builders of reflection records and the registration of a record in the indexes. Modules use them
// through the declaration macros of reflection_declaration.h.

// clang-format off
// Registers a record: puts it into the program's list of records, from which the indexes are built the first time a
// lookup runs. Registrations are inline variables set up before main: a header that declares a type registers it
// once, however many source files include it, as long as one of them is linked into the program.
#define QUOR_REFLECTION_REGISTRATION_MEMBER( record ) \
    static inline const ::quor::ReflectionRegistration registration{ &( record ) }

// Registers a free-standing record (a typedef, a derived type nothing else refers to) under the variable name
// <record>_registration.
#define QUOR_REGISTER_REFLECTION_TYPE( record ) \
    inline const ::quor::ReflectionRegistration record##_registration{ &( record ) }
// The same for any record address (a derived type: ReflectionPointerType< ... >::pType) under a variable name of
// the caller's choice.
#define QUOR_REGISTER_REFLECTION_TYPE_AS( variableName, pRecord ) \
    inline const ::quor::ReflectionRegistration variableName{ pRecord }
// clang-format on

namespace quor
{
    // One link of the list of registered records. Records reached through a registered one (their base, member and
    // element types) need no registration of their own.
    struct ReflectionRegistration
    {
        const ReflectionType* pType;
        const ReflectionRegistration* pNext;

        explicit ReflectionRegistration( const ReflectionType* pRegisteredType );
        ReflectionRegistration( const ReflectionRegistration& ) = delete;
        ReflectionRegistration& operator=( const ReflectionRegistration& ) = delete;
    };

    // A module's reflected types, listed where the module is built. Registrations by header (above) only exist when
    // a source file that includes the header is linked, and a static library's object file that nothing references
    // is left out by the linker; a table that the module registers from one function it is asked to call cannot be
    // lost that way. Records reached through a listed one need no entry of their own.
    struct ReflectionTypeTable
    {
        const char* pModuleName;
        const ReflectionType* const* ppTypes;
        uint64_t count;
    };

    // Adds the table to the indexes (the framework calls the modules' registration functions in module order at
    // start-up, before other threads look types up). A table registered after the first lookup rebuilds the indexes;
    // registering the same table again changes nothing. False when no more tables fit.
    bool registerReflectionTypeTable( const ReflectionTypeTable* pTable );

    namespace ds
    {
        // The value of a DynamicArray type: the element block and the element count.
        struct DynamicArrayHeader
        {
            void* pData;
            uint32_t count;
        };
        static_assert( sizeof( DynamicArrayHeader ) == 16u && alignof( DynamicArrayHeader ) == 8u );

        template< typename T >
        struct DynamicArray
        {
            T* pData;
            uint32_t count;
        };
    }  // namespace ds

    // What a struct declaration may add to the record; zero means "not given".
    struct ReflectionStructOptions
    {
        uint32_t signatureCrc = 0u;  // a constant fixed elsewhere; 0 = computed from the signature text
        const ReflectionScope* pScope = nullptr;
        const ReflectionType* pBaseType = nullptr;  // the base struct
        uint32_t flags = 0u;                        // ReflectionTypeFlag_SchemaAttribute
        DataSchemaContentType contentType = DataSchemaContentType_Invalid;
        uint32_t resourceTypeFourcc = 0u;
    };

    struct ReflectionEnumOptions
    {
        uint32_t signatureCrc = 0u;
        const ReflectionScope* pScope = nullptr;
        const ReflectionType* pBaseType = nullptr;  // null: from the enum's underlying type
        uint32_t flags = 0u;
    };

    struct ReflectionTypedefOptions
    {
        uint32_t signatureCrc = 0u;
        const ReflectionScope* pScope = nullptr;
        uint32_t flags = 0u;
        DataSchemaContentType contentType = DataSchemaContentType_Invalid;
    };

    namespace reflectiondetail
    {
        constexpr uint64_t getLength( const char* pText )
        {
            uint64_t length = 0u;
            while( pText[ length ] != '\0' )
            {
                ++length;
            }
            return length;
        }

        constexpr uint64_t getDigitCount( uint64_t value )
        {
            uint64_t count = 1u;
            while( value >= 10u )
            {
                value /= 10u;
                ++count;
            }
            return count;
        }

        // The part after the last "::".
        constexpr const char* getShortName( const char* pFullName )
        {
            const char* pResult = pFullName;
            for( const char* p = pFullName; *p != '\0'; ++p )
            {
                if( p[ 0 ] == ':' && p[ 1 ] == ':' )
                {
                    pResult = p + 2;
                }
            }
            return pResult;
        }

        // The full name is the scope's name, "::" and the short name, or only the short name at top level.
        constexpr bool isScopeConsistent( const ReflectionType* pType )
        {
            if( !isSet( pType->pScope ) )
            {
                return isEqualText( pType->pName, pType->pFullName );
            }
            const char* pScopeName = pType->pScope->pName;
            const uint64_t scopeLength = getLength( pScopeName );
            for( uint64_t index = 0u; index < scopeLength; ++index )
            {
                if( pType->pFullName[ index ] != pScopeName[ index ] )
                {
                    return false;
                }
            }
            return pType->pFullName[ scopeLength ] == ':' && pType->pFullName[ scopeLength + 1u ] == ':' &&
                   isEqualText( pType->pFullName + scopeLength + 2u, pType->pName );
        }

        // A name made while compiling: prefix, text, suffix and an optional number before a closing suffix.
        template< uint64_t Size >
        struct NameBuffer
        {
            char text[ Size ];
        };

        template< uint64_t Size >
        constexpr NameBuffer< Size > makeName( const char* pPrefix, const char* pText, const char* pSuffix,
                                               bool withNumber, uint64_t number, const char* pClosing )
        {
            NameBuffer< Size > name{};
            uint64_t length = 0u;
            for( const char* pPart : { pPrefix, pText, pSuffix } )
            {
                for( const char* p = pPart; *p != '\0'; ++p )
                {
                    name.text[ length++ ] = *p;
                }
            }
            if( withNumber )
            {
                const uint64_t digitCount = getDigitCount( number );
                for( uint64_t index = 0u; index < digitCount; ++index )
                {
                    name.text[ length + digitCount - 1u - index ] = char( '0' + number % 10u );
                    number /= 10u;
                }
                length += digitCount;
            }
            for( const char* p = pClosing; *p != '\0'; ++p )
            {
                name.text[ length++ ] = *p;
            }
            name.text[ length ] = '\0';
            return name;
        }

        constexpr bool areAllPlainCopyable( const ReflectionType* pBase, const ReflectionMember* pMembers,
                                            uint64_t memberCount )
        {
            if( isSet( pBase ) && !isPlainCopyableType( pBase ) )
            {
                return false;
            }
            for( uint64_t index = 0u; index < memberCount; ++index )
            {
                if( !isPlainCopyableType( pMembers[ index ].pType ) )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace reflectiondetail

    constexpr ReflectionMember makeReflectionMember( const char* pName, const ReflectionType* pType, size_t offset,
                                                     uint32_t flags = 0u, float defaultValue = 0.0f,
                                                     float minimum = 0.0f, float maximum = 0.0f )
    {
        return ReflectionMember{ pName,
                                 pType,
                                 uint32_t( offset ),
                                 flags,
                                 ( flags & ReflectionMemberFlag_HasDefault ) != 0u ? defaultValue : 0.0f,
                                 ( flags & ReflectionMemberFlag_HasMinimum ) != 0u ? minimum : 0.0f,
                                 ( flags & ReflectionMemberFlag_HasMaximum ) != 0u ? maximum : 0.0f };
    }

    // A primitive: its signature is the CRC-32 of its name and a line feed.
    constexpr ReflectionType makePrimitiveReflectionType( const char* pName, TypeCategory category, uint32_t size,
                                                          uint32_t alignment, uint32_t bits )
    {
        ReflectionType type{};
        type.pName = pName;
        type.pFullName = pName;
        type.signatureCrc = computeOtherSignatureCrc( pName, nullptr );
        type.size = size;
        type.alignment = alignment;
        type.flags = makeReflectionTypeFlags( category, bits );
        return type;
    }

    constexpr ReflectionType makeStructReflectionType( const char* pFullName, size_t size, size_t alignment,
                                                       const ReflectionStructOptions& options,
                                                       const ReflectionMember* pMembers, uint64_t memberCount )
    {
        const bool plain = reflectiondetail::areAllPlainCopyable( options.pBaseType, pMembers, memberCount );
        // An opaque resource type (no members, a resource code) has no value of its own: size 0, alignment 1,
        // whatever size C++ gives an empty class.
        const bool opaque =
            memberCount == 0u && !reflectiondetail::isSet( options.pBaseType ) && options.resourceTypeFourcc != 0u;
        return ReflectionType{
            reflectiondetail::getShortName( pFullName ),
            pFullName,
            options.signatureCrc != 0u
                ? options.signatureCrc
                : computeStructSignatureCrc( pFullName, options.pBaseType, pMembers, memberCount ),
            options.pScope,
            options.pBaseType,
            opaque ? 0u : uint32_t( size ),
            opaque ? 1u : uint32_t( alignment ),
            nullptr,
            makeReflectionTypeFlags( TypeCategory_Struct,
                                     options.flags | ( plain ? uint32_t( ReflectionTypeFlag_PlainCopyable ) : 0u ),
                                     options.contentType ),
            options.resourceTypeFourcc,
            memberCount != 0u ? pMembers : nullptr,
            memberCount,
            nullptr,
            0u };
    }

    constexpr ReflectionType makeEnumReflectionType( const char* pFullName, const ReflectionType* pBase,
                                                     const ReflectionEnumOptions& options,
                                                     const ReflectionEnumValue* pValues, uint64_t valueCount )
    {
        return ReflectionType{ reflectiondetail::getShortName( pFullName ),
                               pFullName,
                               options.signatureCrc != 0u
                                   ? options.signatureCrc
                                   : computeEnumSignatureCrc( pFullName, pBase, pValues, valueCount ),
                               options.pScope,
                               pBase,
                               pBase->size,
                               pBase->alignment,
                               nullptr,
                               makeReflectionTypeFlags( TypeCategory_Enum, options.flags | ReflectionTypeFlag_Signed |
                                                                               ReflectionTypeFlag_PlainCopyable ),
                               0u,
                               nullptr,
                               0u,
                               valueCount != 0u ? pValues : nullptr,
                               valueCount };
    }

    constexpr ReflectionType makeTypedefReflectionType( const char* pFullName, const ReflectionType* pBase,
                                                        const ReflectionTypedefOptions& options )
    {
        return ReflectionType{
            reflectiondetail::getShortName( pFullName ),
            pFullName,
            options.signatureCrc != 0u ? options.signatureCrc : computeTypedefSignatureCrc( pFullName, pBase ),
            options.pScope,
            pBase,
            pBase->size,
            pBase->alignment,
            nullptr,
            makeReflectionTypeFlags( TypeCategory_Typedef,
                                     options.flags | ( pBase->flags & ReflectionTypeFlag_PlainCopyable ),
                                     options.contentType ),
            0u,
            nullptr,
            0u,
            nullptr,
            0u };
    }

    namespace reflectiondetail
    {
        // The record of an array, pointer or const: named from its base, in the base's scope.
        constexpr ReflectionType makeDerivedType( const char* pName, const char* pFullName, const ReflectionType* pBase,
                                                  TypeCategory category, uint32_t size, uint32_t alignment,
                                                  uint32_t bits )
        {
            ReflectionType type{};
            type.pName = pName;
            type.pFullName = pFullName;
            type.signatureCrc = computeOtherSignatureCrc( pFullName, pBase );
            type.pScope = pBase->pScope;
            type.pBaseType = pBase;
            type.size = size;
            type.alignment = alignment;
            type.flags = makeReflectionTypeFlags( category, bits );
            return type;
        }

        constexpr uint32_t getPlainBit( const ReflectionType* pType )
        {
            return pType->flags & ReflectionTypeFlag_PlainCopyable;
        }
    }  // namespace reflectiondetail

    // Derived types: one record per distinct element or base, shared by every source file that names it.
    template< const ReflectionType* pElement, uint64_t Count >
    struct ReflectionStaticArrayType
    {
        static constexpr uint64_t digitCount = reflectiondetail::getDigitCount( Count );
        static constexpr auto name =
            reflectiondetail::makeName< reflectiondetail::getLength( pElement->pName ) + digitCount + 3u >(
                "", pElement->pName, "[", true, Count, "]" );
        static constexpr auto fullName =
            reflectiondetail::makeName< reflectiondetail::getLength( pElement->pFullName ) + digitCount + 3u >(
                "", pElement->pFullName, "[", true, Count, "]" );
        static_assert( Count * pElement->size <= UINT32_MAX );
        static constexpr ReflectionType record = reflectiondetail::makeDerivedType(
            name.text, fullName.text, pElement, TypeCategory_StaticArray, uint32_t( Count * pElement->size ),
            pElement->alignment, reflectiondetail::getPlainBit( pElement ) );
        static constexpr const ReflectionType* pType = &record;
    };

    template< const ReflectionType* pElement >
    struct ReflectionDynamicArrayType
    {
        static constexpr auto name = reflectiondetail::makeName< reflectiondetail::getLength( pElement->pName ) + 3u >(
            "", pElement->pName, "[]", false, 0u, "" );
        static constexpr auto fullName =
            reflectiondetail::makeName< reflectiondetail::getLength( pElement->pFullName ) + 3u >(
                "", pElement->pFullName, "[]", false, 0u, "" );
        static constexpr ReflectionType record = reflectiondetail::makeDerivedType(
            name.text, fullName.text, pElement, TypeCategory_DynamicArray, 16u, 8u, 0u );
        static constexpr const ReflectionType* pType = &record;
    };

    template< const ReflectionType* pBase >
    struct ReflectionPointerType
    {
        static constexpr auto name = reflectiondetail::makeName< reflectiondetail::getLength( pBase->pName ) + 2u >(
            "", pBase->pName, "*", false, 0u, "" );
        static constexpr auto fullName =
            reflectiondetail::makeName< reflectiondetail::getLength( pBase->pFullName ) + 2u >( "", pBase->pFullName,
                                                                                                "*", false, 0u, "" );
        static constexpr ReflectionType record =
            reflectiondetail::makeDerivedType( name.text, fullName.text, pBase, TypeCategory_Pointer, 8u, 8u, 0u );
        static constexpr const ReflectionType* pType = &record;
    };

    template< const ReflectionType* pBase >
    struct ReflectionConstType
    {
        static constexpr auto name = reflectiondetail::makeName< reflectiondetail::getLength( pBase->pName ) + 7u >(
            "const ", pBase->pName, "", false, 0u, "" );
        static constexpr auto fullName =
            reflectiondetail::makeName< reflectiondetail::getLength( pBase->pFullName ) + 7u >(
                "const ", pBase->pFullName, "", false, 0u, "" );
        static constexpr ReflectionType record =
            reflectiondetail::makeDerivedType( name.text, fullName.text, pBase, TypeCategory_Const, pBase->size,
                                               pBase->alignment, reflectiondetail::getPlainBit( pBase ) );
        static constexpr const ReflectionType* pType = &record;
    };
}  // namespace quor
