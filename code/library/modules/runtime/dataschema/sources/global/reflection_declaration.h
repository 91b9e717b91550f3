#pragma once

#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_primitives.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Declaring reflected types. Every module declares its own types in its own header, inside namespace quor; the
// record is constant data made while compiling (its signature CRC too), and including the header in a linked source
// file registers the type before main runs. So that a type is found also when no linked code names it, the module
// lists its types in a ReflectionTypeTable as well, registered from one function at start-up (reflection_builders.h).
//
//     struct HostRecord { char name[ 128 ]; uint16_t port; };
//     enum PlayStyle : int32_t { PlayStyle_Calm, PlayStyle_Lively };
//     struct SampleSettings { HostRecord hostRecord; PlayStyle playStyle; };
//
//     QUOR_REFLECT_STRUCT( HostRecord, QUOR_MEMBER( name ), QUOR_MEMBER( port ) );
//     QUOR_REFLECT_ENUM( PlayStyle, QUOR_ENUM_NAMED_VALUE( "Calm", PlayStyle_Calm ),
//                        QUOR_ENUM_NAMED_VALUE( "Lively", PlayStyle_Lively ) );
//     QUOR_REFLECT_STRUCT_WITH( SampleSettings, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x6d1e5a01u ),
//                               QUOR_MEMBER( hostRecord ), QUOR_MEMBER( playStyle ) );
//
//     const ReflectionType* pType = getReflectionType< SampleSettings >();
//
// Member types follow from the C++ types: integers, bool, char, float, double, texts (const char*, char*: the
// "string" type), the math types, fixed arrays (char name[128] is "char[128]"), pointers ("T*"), const ("const T"),
// ds::DynamicArray<T> ("T[]"), and every declared struct and enum. Typedef records (EntityId, Color) have no C++
// type of their own: members name them with QUOR_MEMBER_AS. A nested type is declared with its qualified C++ name
// and its scope: QUOR_REFLECT_SCOPE( Outer ) once, then QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_Outer ).
//
// The declarations must stand directly in namespace quor (C++ allows the specialisations nowhere else).

namespace quor
{
    // The record of a C++ type; there is none for a type nobody declared (a compile error names it).
    template< typename T, typename Enable = void >
    struct ReflectionTypeOf;

    template< typename T >
    constexpr const ReflectionType* getReflectionType()
    {
        return ReflectionTypeOf< T >::pType;
    }

#define QUOR_REFLECTION_MAP_TYPE( CppType, record )                                                                    \
    template<>                                                                                                         \
    struct ReflectionTypeOf< CppType >                                                                                 \
    {                                                                                                                  \
        static constexpr const ::quor::ReflectionType* pType = &( record );                                            \
    }

    QUOR_REFLECTION_MAP_TYPE( bool, ReflectionType_bool );
    QUOR_REFLECTION_MAP_TYPE( char, ReflectionType_char );
    QUOR_REFLECTION_MAP_TYPE( signed char, ReflectionType_sint8 );
    QUOR_REFLECTION_MAP_TYPE( unsigned char, ReflectionType_uint8 );
    QUOR_REFLECTION_MAP_TYPE( short, ReflectionType_sint16 );
    QUOR_REFLECTION_MAP_TYPE( unsigned short, ReflectionType_uint16 );
    QUOR_REFLECTION_MAP_TYPE( int, ReflectionType_sint32 );
    QUOR_REFLECTION_MAP_TYPE( unsigned int, ReflectionType_uint32 );
    QUOR_REFLECTION_MAP_TYPE( long, ReflectionType_sint64 );
    QUOR_REFLECTION_MAP_TYPE( unsigned long, ReflectionType_uint64 );
    QUOR_REFLECTION_MAP_TYPE( long long, ReflectionType_sint64 );
    QUOR_REFLECTION_MAP_TYPE( unsigned long long, ReflectionType_uint64 );
    QUOR_REFLECTION_MAP_TYPE( float, ReflectionType_float );
    QUOR_REFLECTION_MAP_TYPE( double, ReflectionType_float64 );
    QUOR_REFLECTION_MAP_TYPE( const char*, ReflectionType_string );
    QUOR_REFLECTION_MAP_TYPE( char*, ReflectionType_string );
    QUOR_REFLECTION_MAP_TYPE( void, ReflectionType_void );
    QUOR_REFLECTION_MAP_TYPE( float2, ReflectionType_float2 );
    QUOR_REFLECTION_MAP_TYPE( float3, ReflectionType_float3 );
    QUOR_REFLECTION_MAP_TYPE( float4, ReflectionType_float4 );
    QUOR_REFLECTION_MAP_TYPE( Vector2, ReflectionType_Vector2 );
    QUOR_REFLECTION_MAP_TYPE( Vector3, ReflectionType_Vector3 );
    QUOR_REFLECTION_MAP_TYPE( Vector4, ReflectionType_Vector4 );
    QUOR_REFLECTION_MAP_TYPE( Quaternion, ReflectionType_Quaternion );
    QUOR_REFLECTION_MAP_TYPE( Matrix33, ReflectionType_Matrix33 );
    QUOR_REFLECTION_MAP_TYPE( Matrix43, ReflectionType_Matrix43 );
    QUOR_REFLECTION_MAP_TYPE( Matrix44, ReflectionType_Matrix44 );

    template< typename T, size_t Count >
    struct ReflectionTypeOf< T[ Count ] >
    {
        static constexpr const ReflectionType* pType =
            ReflectionStaticArrayType< ReflectionTypeOf< T >::pType, Count >::pType;
    };

    template< typename T >
    struct ReflectionTypeOf< T* >
    {
        static constexpr const ReflectionType* pType = ReflectionPointerType< ReflectionTypeOf< T >::pType >::pType;
    };

    template< typename T >
    struct ReflectionTypeOf< const T >
    {
        static constexpr const ReflectionType* pType = ReflectionConstType< ReflectionTypeOf< T >::pType >::pType;
    };

    template< typename T >
    struct ReflectionTypeOf< ds::DynamicArray< T > >
    {
        static constexpr const ReflectionType* pType =
            ReflectionDynamicArrayType< ReflectionTypeOf< T >::pType >::pType;
    };

    namespace reflectiondetail
    {
        // Enums of this system are 4-byte signed: their base is "int"; other widths take their sized integer.
        template< typename Underlying >
        constexpr const ReflectionType* getEnumBaseType()
        {
            if constexpr( std::is_same_v< Underlying, int > )
            {
                return &ReflectionType_int;
            }
            else if constexpr( std::is_same_v< Underlying, unsigned int > )
            {
                return &ReflectionType_uint;
            }
            else
            {
                return ReflectionTypeOf< Underlying >::pType;
            }
        }
    }
}

// clang-format off
// Options of a declaration (designated initialisers of ReflectionStructOptions, ReflectionEnumOptions,
// ReflectionTypedefOptions).
#define QUOR_STRUCT_OPTIONS( ... ) ( ::quor::ReflectionStructOptions{ __VA_ARGS__ } )
#define QUOR_ENUM_OPTIONS( ... ) ( ::quor::ReflectionEnumOptions{ __VA_ARGS__ } )
#define QUOR_TYPEDEF_OPTIONS( ... ) ( ::quor::ReflectionTypedefOptions{ __VA_ARGS__ } )

// Members of a struct declaration: the type from the C++ member, an explicit record, or an explicit record with
// attribute flags and their default, minimum and maximum (ReflectionMemberFlag_HasDefault ...).
#define QUOR_MEMBER( member )                                                                                         \
    ::quor::makeReflectionMember( #member, ::quor::ReflectionTypeOf< decltype( ReflectedType::member ) >::pType,      \
                                  offsetof( ReflectedType, member ) )
#define QUOR_MEMBER_AS( member, pMemberType )                                                                         \
    ::quor::makeReflectionMember( #member, pMemberType, offsetof( ReflectedType, member ) )
#define QUOR_MEMBER_WITH( member, flags, defaultValue, minimum, maximum )                                             \
    ::quor::makeReflectionMember( #member, ::quor::ReflectionTypeOf< decltype( ReflectedType::member ) >::pType,      \
                                  offsetof( ReflectedType, member ), flags, defaultValue, minimum, maximum )
#define QUOR_MEMBER_AS_WITH( member, pMemberType, flags, defaultValue, minimum, maximum )                             \
    ::quor::makeReflectionMember( #member, pMemberType, offsetof( ReflectedType, member ), flags, defaultValue,       \
                                  minimum, maximum )

// Enum values: the C++ enumerator's own name, or a name of its own (for prefixed enumerators and aliases).
#define QUOR_ENUM_VALUE( enumerator ) ::quor::ReflectionEnumValue{ #enumerator, int64_t( ReflectedType::enumerator ) }
#define QUOR_ENUM_NAMED_VALUE( text, value ) ::quor::ReflectionEnumValue{ text, int64_t( value ) }

#define QUOR_REFLECT_SCOPE( Scope )                                                                                   \
    inline constexpr ::quor::ReflectionScope ReflectionScope_##Scope = { #Scope, nullptr }

#define QUOR_REFLECT_STRUCT( Type, ... )                                                                              \
    QUOR_REFLECT_STRUCT_WITH( Type, ( ::quor::ReflectionStructOptions{} ), __VA_ARGS__ )

// Members of a base struct work through offsetof on a class that is not standard-layout; the compiler supports that
// for classes without virtual bases.
#define QUOR_REFLECT_STRUCT_WITH( Type, options, ... )                                                                \
    template<>                                                                                                        \
    struct ReflectionTypeOf< Type >                                                                                   \
    {                                                                                                                 \
        using ReflectedType = Type;                                                                                   \
        static constexpr ::quor::ReflectionStructOptions structOptions = options;                                     \
        _Pragma( "GCC diagnostic push" ) _Pragma( "GCC diagnostic ignored \"-Winvalid-offsetof\"" )                   \
        static constexpr ::quor::ReflectionMember members[] = {                                                       \
            __VA_ARGS__ __VA_OPT__(, )::quor::ReflectionMember{} };                                                   \
        _Pragma( "GCC diagnostic pop" )                                                                               \
        static constexpr uint64_t memberCount = sizeof( members ) / sizeof( members[ 0 ] ) - 1u;                      \
        static constexpr ::quor::ReflectionType record = ::quor::makeStructReflectionType(                            \
            #Type, sizeof( Type ), alignof( Type ), structOptions, members, memberCount );                            \
        static constexpr const ::quor::ReflectionType* pType = &record;                                               \
        static_assert( ::quor::reflectiondetail::isScopeConsistent( &record ),                                        \
                       "a nested type needs its scope, and the scope its qualified name" );                           \
        QUOR_REFLECTION_REGISTRATION_MEMBER( record );                                                                \
    }

#define QUOR_REFLECT_ENUM( Type, ... ) QUOR_REFLECT_ENUM_WITH( Type, ( ::quor::ReflectionEnumOptions{} ), __VA_ARGS__ )

#define QUOR_REFLECT_ENUM_WITH( Type, options, ... )                                                                  \
    QUOR_REFLECT_ENUM_TERMINATED( Type, options, __VA_ARGS__ __VA_OPT__(, )::quor::ReflectionEnumValue{} )

// An enum made from its one list (base's enum_list.h): each value under its name without the enum's prefix.
#define QUOR_REFLECT_ENUM_LIST( Type, LIST )                                                                          \
    QUOR_REFLECT_ENUM_LIST_WITH( Type, ( ::quor::ReflectionEnumOptions{} ), LIST )
#define QUOR_REFLECT_ENUM_LIST_WITH( Type, options, LIST )                                                            \
    QUOR_REFLECT_ENUM_TERMINATED( Type, options, LIST( QUOR_REFLECT_ENUM_LIST_VALUE )::quor::ReflectionEnumValue{} )
#define QUOR_REFLECT_ENUM_LIST_VALUE( Enum, Name, number ) QUOR_ENUM_NAMED_VALUE( #Name, Enum##_##Name ),

// The values end in an empty one, which is not counted.
#define QUOR_REFLECT_ENUM_TERMINATED( Type, options, ... )                                                            \
    template<>                                                                                                        \
    struct ReflectionTypeOf< Type >                                                                                   \
    {                                                                                                                 \
        using ReflectedType = Type;                                                                                   \
        static constexpr ::quor::ReflectionEnumOptions enumOptions = options;                                         \
        static constexpr ::quor::ReflectionEnumValue values[] = { __VA_ARGS__ };                                      \
        static constexpr uint64_t valueCount = sizeof( values ) / sizeof( values[ 0 ] ) - 1u;                         \
        static constexpr const ::quor::ReflectionType* pBaseType =                                                    \
            ::quor::reflectiondetail::isSet( enumOptions.pBaseType )                                                  \
                ? enumOptions.pBaseType                                                                               \
                : ::quor::reflectiondetail::getEnumBaseType< std::underlying_type_t< Type > >();                      \
        static_assert( sizeof( Type ) == 1u || sizeof( Type ) == 2u || sizeof( Type ) == 4u ||                        \
                       sizeof( Type ) == 8u );                                                                        \
        static constexpr ::quor::ReflectionType record =                                                              \
            ::quor::makeEnumReflectionType( #Type, pBaseType, enumOptions, values, valueCount );                      \
        static constexpr const ::quor::ReflectionType* pType = &record;                                               \
        static_assert( record.size == sizeof( Type ), "the base type must have the enum's size" );                    \
        static_assert( ::quor::reflectiondetail::isScopeConsistent( &record ),                                        \
                       "a nested type needs its scope, and the scope its qualified name" );                           \
        QUOR_REFLECTION_REGISTRATION_MEMBER( record );                                                                \
    }

// A typedef record: ReflectionType_<Name>, registered. Members of its type use QUOR_MEMBER_AS( member,
// &ReflectionType_<Name> ).
#define QUOR_REFLECT_TYPEDEF( Name, pBase )                                                                           \
    QUOR_REFLECT_TYPEDEF_WITH( Name, pBase, ( ::quor::ReflectionTypedefOptions{} ) )
#define QUOR_REFLECT_TYPEDEF_WITH( Name, pBase, options )                                                             \
    inline constexpr ::quor::ReflectionType ReflectionType_##Name =                                                   \
        ::quor::makeTypedefReflectionType( #Name, pBase, options );                                                   \
    QUOR_REGISTER_REFLECTION_TYPE( ReflectionType_##Name )
// A typedef nested in a scope declared with QUOR_REFLECT_SCOPE: ReflectionType_<Scope>_<Name>.
#define QUOR_REFLECT_NESTED_TYPEDEF( Scope, Name, pBase )                                                             \
    inline constexpr ::quor::ReflectionType ReflectionType_##Scope##_##Name = ::quor::makeTypedefReflectionType(      \
        #Scope "::" #Name, pBase, ::quor::ReflectionTypedefOptions{ .pScope = &ReflectionScope_##Scope } );           \
    static_assert( ::quor::reflectiondetail::isScopeConsistent( &ReflectionType_##Scope##_##Name ) );                 \
    QUOR_REGISTER_REFLECTION_TYPE( ReflectionType_##Scope##_##Name )
// clang-format on
