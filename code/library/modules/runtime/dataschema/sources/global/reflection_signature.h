#pragma once

#include "dataschema/sources/global/reflection.h"

#include <cstdint>
#include <type_traits>

// The signature CRC of a type, computed while the program is compiled: the CRC-32 of its signature text, which is
// the declarations of the types it depends on (depth first, each at most once; primitives and arrays, pointers and
// consts of them declare nothing) followed by its own declaration:
//
//     typedef uint16 EntityId;\n
//     enum UniverseSize:int{Small,Normal,Large,XLarge,XXLarge,Count,Default=0,Min=0,Max=4};\n
//     struct BaseEntityEvent{EntityId entityId;};\n
//     char[260]\n                        (any other type: its full name, when it is the type being signed)
//
// A struct with a base struct writes "struct Name:Base{...};\n" after the base's declaration. Attributes (defaults,
// limits, content hints, resource codes) are not part of the text; a type whose identity is fixed elsewhere gives its
// constant explicitly instead.

namespace quor
{
    namespace reflectiondetail
    {
        constexpr uint32_t MaximumDeclaredTypes = 256u;

        // Whether a pointer is set, usable while compiling. With the sanitizer's null checks the compiler cannot
        // compare the address of an inline variable with null (or with another address) during constant
        // evaluation, although such an address is never null; records are therefore told apart by their names.
        constexpr bool isSet( const void* pPointer )
        {
            if( std::is_constant_evaluated() )
            {
                return __builtin_constant_p( pPointer == nullptr ) ? pPointer != nullptr : true;
            }
            return pPointer != nullptr;
        }

        constexpr bool isEqualText( const char* pLeft, const char* pRight )
        {
            uint64_t index = 0u;
            while( pLeft[ index ] != '\0' && pLeft[ index ] == pRight[ index ] )
            {
                ++index;
            }
            return pLeft[ index ] == pRight[ index ];
        }

        // The CRC-32 of each byte value, built once per translation unit: signatures are evaluated by the compiler,
        // which walks a bitwise loop several times slower than a lookup.
        struct SignatureCrcTableData
        {
            uint32_t values[ 256 ];

            constexpr SignatureCrcTableData() : values{}
            {
                for( uint32_t byte = 0u; byte < 256u; ++byte )
                {
                    uint32_t state = byte;
                    for( uint32_t bit = 0u; bit < 8u; ++bit )
                    {
                        state = ( state >> 1u ) ^ ( 0xEDB88320u & ( 0u - ( state & 1u ) ) );
                    }
                    values[ byte ] = state;
                }
            }
        };
        inline constexpr SignatureCrcTableData SignatureCrcTable{};

        class SignatureWriter
        {
          public:
            constexpr SignatureWriter() : m_state( 0xffffffffu ), m_declared{}, m_declaredCount( 0u ) {}

            constexpr void writeText( const char* pText )
            {
                for( const char* p = pText; *p != '\0'; ++p )
                {
                    writeCharacter( *p );
                }
            }

            constexpr void writeCharacter( char value )
            {
                m_state = ( m_state >> 8u ) ^ SignatureCrcTable.values[ ( m_state ^ uint8_t( value ) ) & 0xffu ];
            }

            constexpr void writeNumber( int64_t value )
            {
                uint64_t magnitude = value < 0 ? 0u - uint64_t( value ) : uint64_t( value );
                if( value < 0 )
                {
                    writeCharacter( '-' );
                }
                char digits[ 20 ] = {};
                uint32_t count = 0u;
                do
                {
                    digits[ count++ ] = char( '0' + magnitude % 10u );
                    magnitude /= 10u;
                } while( magnitude != 0u );
                while( count != 0u )
                {
                    writeCharacter( digits[ --count ] );
                }
            }

            // False when the type was declared before; marks it otherwise. Full names are unique.
            constexpr bool declare( const ReflectionType* pType )
            {
                for( uint32_t index = 0u; index < m_declaredCount; ++index )
                {
                    // Types with different signatures differ; the names decide only between equal ones.
                    if( m_declared[ index ]->signatureCrc == pType->signatureCrc &&
                        isEqualText( m_declared[ index ]->pFullName, pType->pFullName ) )
                    {
                        return false;
                    }
                }
                // Running past the table stops the compilation: a signature this large is a declaration error.
                m_declared[ m_declaredCount ] = pType;
                ++m_declaredCount;
                return true;
            }

            constexpr uint32_t finish() const { return ~m_state; }

          private:
            uint32_t m_state;
            const ReflectionType* m_declared[ MaximumDeclaredTypes ];
            uint32_t m_declaredCount;
        };

        constexpr void writeDependency( SignatureWriter& writer, const ReflectionType* pType );

        constexpr void writeStructDeclaration( SignatureWriter& writer, const char* pFullName,
                                               const ReflectionType* pBase, const ReflectionMember* pMembers,
                                               uint64_t memberCount )
        {
            writer.writeText( "struct " );
            writer.writeText( pFullName );
            if( isSet( pBase ) )
            {
                writer.writeCharacter( ':' );
                writer.writeText( pBase->pFullName );
            }
            writer.writeCharacter( '{' );
            for( uint64_t index = 0u; index < memberCount; ++index )
            {
                writer.writeText( pMembers[ index ].pType->pFullName );
                writer.writeCharacter( ' ' );
                writer.writeText( pMembers[ index ].pName );
                writer.writeCharacter( ';' );
            }
            writer.writeText( "};\n" );
        }

        constexpr void writeEnumDeclaration( SignatureWriter& writer, const char* pFullName,
                                             const ReflectionType* pBase, const ReflectionEnumValue* pValues,
                                             uint64_t valueCount )
        {
            writer.writeText( "enum " );
            writer.writeText( pFullName );
            writer.writeCharacter( ':' );
            writer.writeText( isSet( pBase ) ? pBase->pName : "" );
            writer.writeCharacter( '{' );
            for( uint64_t index = 0u; index < valueCount; ++index )
            {
                if( index != 0u )
                {
                    writer.writeCharacter( ',' );
                }
                writer.writeText( pValues[ index ].pName );
                const int64_t implied = index == 0u ? 0 : int64_t( uint64_t( pValues[ index - 1u ].value ) + 1u );
                if( pValues[ index ].value != implied )
                {
                    writer.writeCharacter( '=' );
                    writer.writeNumber( pValues[ index ].value );
                }
            }
            writer.writeText( "};\n" );
        }

        constexpr void writeTypedefDeclaration( SignatureWriter& writer, const char* pFullName,
                                                const ReflectionType* pBase )
        {
            writer.writeText( "typedef " );
            writer.writeText( isSet( pBase ) ? pBase->pFullName : "" );
            writer.writeCharacter( ' ' );
            writer.writeText( pFullName );
            writer.writeText( ";\n" );
        }

        constexpr void writeDependency( SignatureWriter& writer, const ReflectionType* pType )
        {
            if( !isSet( pType ) || !writer.declare( pType ) )
            {
                return;
            }
            writeDependency( writer, pType->pBaseType );
            switch( getTypeCategory( pType ) )
            {
            case TypeCategory_Typedef:
                writeTypedefDeclaration( writer, pType->pFullName, pType->pBaseType );
                break;
            case TypeCategory_Enum:
                writeEnumDeclaration( writer, pType->pFullName, pType->pBaseType, pType->pEnumValues,
                                      pType->enumValueCount );
                break;
            case TypeCategory_Struct:
                for( uint64_t index = 0u; index < pType->memberCount; ++index )
                {
                    writeDependency( writer, pType->pMembers[ index ].pType );
                }
                writeStructDeclaration( writer, pType->pFullName, pType->pBaseType, pType->pMembers,
                                        pType->memberCount );
                break;
            default:
                // Primitives, arrays, pointers and consts declare only what they are made of.
                break;
            }
        }
    }

    constexpr uint32_t computeStructSignatureCrc( const char* pFullName, const ReflectionType* pBase,
                                                  const ReflectionMember* pMembers, uint64_t memberCount )
    {
        reflectiondetail::SignatureWriter writer;
        reflectiondetail::writeDependency( writer, pBase );
        for( uint64_t index = 0u; index < memberCount; ++index )
        {
            reflectiondetail::writeDependency( writer, pMembers[ index ].pType );
        }
        reflectiondetail::writeStructDeclaration( writer, pFullName, pBase, pMembers, memberCount );
        return writer.finish();
    }

    constexpr uint32_t computeEnumSignatureCrc( const char* pFullName, const ReflectionType* pBase,
                                                const ReflectionEnumValue* pValues, uint64_t valueCount )
    {
        reflectiondetail::SignatureWriter writer;
        reflectiondetail::writeDependency( writer, pBase );
        reflectiondetail::writeEnumDeclaration( writer, pFullName, pBase, pValues, valueCount );
        return writer.finish();
    }

    constexpr uint32_t computeTypedefSignatureCrc( const char* pFullName, const ReflectionType* pBase )
    {
        reflectiondetail::SignatureWriter writer;
        reflectiondetail::writeDependency( writer, pBase );
        reflectiondetail::writeTypedefDeclaration( writer, pFullName, pBase );
        return writer.finish();
    }

    // Primitives, arrays, pointers and consts: the declarations of what they are made of, then the full name and a
    // line feed.
    constexpr uint32_t computeOtherSignatureCrc( const char* pFullName, const ReflectionType* pBase )
    {
        reflectiondetail::SignatureWriter writer;
        reflectiondetail::writeDependency( writer, pBase );
        writer.writeText( pFullName );
        writer.writeCharacter( '\n' );
        return writer.finish();
    }

    // CRC-32 of a text, while compiling.
    constexpr uint32_t computeConstantStringCrc32( const char* pText )
    {
        reflectiondetail::SignatureWriter writer;
        writer.writeText( pText );
        return writer.finish();
    }
}
