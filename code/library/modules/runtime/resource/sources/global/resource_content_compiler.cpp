/*
 * Compiles JSON content sources into a resource package. addSource parses each source and keeps
 * its document alive in a ContentSourceFile. It records every declared resource (name CRC, type
 * code, value node) in one flat list and rejects duplicate keys across all sources. compile then
 * walks each declaration's value against the reflected layout of its resource type. Each walk
 * writes resident bytes, pointer fix-ups, reference fix-ups and a dependency list into a
 * ResourceBuild, which is rendered as one JSON entry; the whole description goes to
 * buildResourcePackageFromJson. The rules object decides, during the walk, which members are
 * self-typed pointees, typed pointers or packed records. Each resource's first error is traced
 * with the member path where it arose.
 */
#include "resource/sources/global/resource_content_compiler.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/reflection.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_number.h"
#include "resource/sources/global/resource_package.h"
#include "resource/sources/global/resource_package_writer.h"
#include "resource/sources/global/resource_reflection.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace quor
{
    // One parsed source; its reader stays valid as long as the document.
    struct ContentSourceFile
    {
        // Owns the parsed nodes. Declaration names and value nodes point into it, so it must
        // outlive compile.
        JsonDoc document;
        // Null until parsing has succeeded; destroy runs the reader's destructor only when it is
        // set.
        JsonReader* pReader;
        char fileName[ 256 ];
        // The reader is placement-constructed in this storage, so it lives and dies with its
        // source.
        alignas( JsonReader ) uint8_t readerStorage[ sizeof( JsonReader ) ];
    };

    namespace
    {
        // One declared resource, found again by its key during compile and whenever another
        // resource references it.
        struct ContentDeclaration
        {
            // The resource id is the CRC-32 of the name; the type is the four-character code
            // packed by readFourcc.
            ResourceReference key;
            // Index into the compiler's list of source pointers.
            uint32_t sourceIndex;
            uint32_t valueNode;  // the "value" node in the source's document
            const char* pName;   // in the source's document
            const ReflectionType* pType;
        };

        constexpr uint64_t MaxPathLength = 512u;
        constexpr uint32_t MaxNestingDepth = 64u;
        // Fix-ups store offsets as 32 bits, so the resident bytes of one resource are capped at
        // 2^32 - 1.
        constexpr uint64_t MaxSectionSize = 0xFFFFFFFFu;
        // Each entry written by appendDescription has section 0 for initialization and section 1
        // for the resident bytes; every fix-up made during the walk lies in section 1.
        constexpr uint8_t DataSectionIndex = 1u;

        // The compilation of one resource: its resident bytes, fix-ups and dependencies, and where in its value the
        // walk is, for the messages.
        struct ResourceBuild
        {
            // The compiler, used to look up declarations and rules.
            ContentCompiler* pCompiler;
            const ContentDeclaration* pDeclaration;
            const ContentSourceFile* pSource;
            // The resident bytes, with the resource's root struct at offset 0. Callers keep
            // offsets into it, not pointers.
            TextBuffer data;
            TextBuffer pointerFixups;    // ResourcePointerFixup
            TextBuffer referenceFixups;  // ResourceReferenceFixup
            TextBuffer dependencies;     // ResourceReference
            // Member path for messages, such as "items[2].name"; pushPath and popPath keep it
            // balanced.
            char path[ MaxPathLength ];
            uint64_t pathLength;
            // Nesting of writeValue calls, capped at MaxNestingDepth.
            uint32_t depth;
            // Set by the first failure, so each resource traces only one message.
            bool failed;
        };

        // declarations is a flat buffer of ContentDeclaration records, and its count is the used
        // bytes divided by the record size.
        const ContentDeclaration* getDeclarations( const ContentCompiler* pCompiler )
        {
            return reinterpret_cast< const ContentDeclaration* >( pCompiler->declarations.pData );
        }

        uint64_t getDeclarationCount( const ContentCompiler* pCompiler )
        {
            return pCompiler->declarations.usedSize / sizeof( ContentDeclaration );
        }

        // sources holds pointers, so a ContentSourceFile never moves when the buffer grows, and
        // names that point into its document stay valid.
        ContentSourceFile* getSource( const ContentCompiler* pCompiler, uint64_t index )
        {
            return reinterpret_cast< ContentSourceFile* const* >( pCompiler->sources.pData )[ index ];
        }

        // A zero size succeeds without allocating or copying, so callers may pass empty data.
        bool appendBytes( TextBuffer* pBuffer, const void* pData, uint64_t size )
        {
            if( size == 0u )
            {
                return true;
            }
            uint8_t* pRoom = pBuffer->allocate( size );
            if( pRoom == nullptr )
            {
                return false;
            }
            memcpy( pRoom, pData, size );
            return true;
        }

        bool appendText( TextBuffer* pBuffer, const char* pText )
        {
            return appendBytes( pBuffer, pText, strlen( pText ) );
        }

        // A JSON string of the text: quotes, backslashes and control characters escaped.
        bool appendJsonString( TextBuffer* pBuffer, const char* pText )
        {
            bool written = appendText( pBuffer, "\"" );
            for( const char* pCharacter = pText; written && *pCharacter != '\0'; ++pCharacter )
            {
                const uint8_t character = uint8_t( *pCharacter );
                if( character == '"' || character == '\\' )
                {
                    const char escaped[ 2 ] = { '\\', char( character ) };
                    written = appendBytes( pBuffer, escaped, 2u );
                }
                else if( character < 0x20u )
                {
                    char escaped[ 8 ];
                    formatStringToBuffer( escaped, sizeof( escaped ), "\\u%04x", uint32_t( character ) );
                    written = appendText( pBuffer, escaped );
                }
                else
                {
                    written = appendBytes( pBuffer, pCharacter, 1u );
                }
            }
            return written && appendText( pBuffer, "\"" );
        }

        bool readFourcc( uint32_t* pValue, const char* pText )
        {
            // Null text or a length other than four fails. The first character goes in the lowest
            // byte: "ABCD" gives 0x44434241.
            if( pText == nullptr || strlen( pText ) != 4u )
            {
                return false;
            }
            *pValue = uint32_t( uint8_t( pText[ 0 ] ) ) | ( uint32_t( uint8_t( pText[ 1 ] ) ) << 8u ) |
                      ( uint32_t( uint8_t( pText[ 2 ] ) ) << 16u ) | ( uint32_t( uint8_t( pText[ 3 ] ) ) << 24u );
            return true;
        }

        const ContentDeclaration* findDeclaration( const ContentCompiler* pCompiler, const ResourceReference& key )
        {
            const ContentDeclaration* pDeclarations = getDeclarations( pCompiler );
            const uint64_t count = getDeclarationCount( pCompiler );
            for( uint64_t index = 0u; index < count; ++index )
            {
                if( pDeclarations[ index ].key == key )
                {
                    return &pDeclarations[ index ];
                }
            }
            return nullptr;
        }

        // ---- messages

        bool failResource( ResourceBuild* pBuild, const char* pProblem )
        {
            // Always returns false, so callers can return its result directly. Only the first
            // failure of a resource is traced, and an empty path is shown as "value".
            if( !pBuild->failed )
            {
                pBuild->failed = true;
                traceError( "%s: resource '%s' (%y): %s: %s\n", pBuild->pSource->fileName, pBuild->pDeclaration->pName,
                            pBuild->pDeclaration->key.resourceType, pBuild->pathLength != 0u ? pBuild->path : "value",
                            pProblem );
            }
            return false;
        }

        template< typename... Args >
        bool failResourceFormatted( ResourceBuild* pBuild, const char* pFormat, const Args&... args )
        {
            // Messages longer than the buffer are cut short by formatStringToBuffer.
            char problem[ 384 ];
            formatStringToBuffer( problem, sizeof( problem ), pFormat, args... );
            return failResource( pBuild, problem );
        }

        // The path grows by ".member" or "[index]" while a value is written and is cut back afterwards.
        uint64_t pushPath( ResourceBuild* pBuild, const char* pMember, int64_t index )
        {
            // Returns the length before the push, which popPath restores. The first member gets no
            // leading dot: pushing "a", then index 3, then "b" gives "a[3].b". The text is bounded
            // by the room left in the buffer.
            const uint64_t previous = pBuild->pathLength;
            char* pEnd = pBuild->path + previous;
            const uint64_t room = MaxPathLength - previous;
            if( pMember != nullptr )
            {
                formatStringToBuffer( pEnd, room, previous == 0u ? "%s" : ".%s", pMember );
            }
            else
            {
                formatStringToBuffer( pEnd, room, "[%u]", uint32_t( index ) );
            }
            pBuild->pathLength = strlen( pBuild->path );
            return previous;
        }

        void popPath( ResourceBuild* pBuild, uint64_t previous )
        {
            pBuild->pathLength = previous;
            pBuild->path[ previous ] = '\0';
        }

        // ---- the resident bytes

        // Room for a block of zero bytes at the alignment; its offset, or ~0 when it does not fit a section.
        uint64_t appendBlock( ResourceBuild* pBuild, uint64_t size, uint64_t alignment )
        {
            // Example: with 13 bytes used, alignment 8 and size 24, aligned is 16 and grow is 27.
            // Bytes 13 to 39 are zeroed and 16 is returned. Zero bytes are what make fields the
            // source leaves out read as zero.
            const uint64_t used = pBuild->data.usedSize;
            const uint64_t aligned = alignment > 1u ? ( used + alignment - 1u ) / alignment * alignment : used;
            // Written so that aligned + size cannot overflow: aligned is checked first, then size
            // against the room left below MaxSectionSize.
            if( aligned > MaxSectionSize || size > MaxSectionSize - aligned )
            {
                failResource( pBuild, "the resource does not fit in one section" );
                return ~0ull;
            }
            const uint64_t grow = aligned + size - used;
            // A zero-size block at an already aligned end needs no allocation and returns the
            // current end.
            uint8_t* pRoom = grow != 0u ? pBuild->data.allocate( grow ) : pBuild->data.pData + used;
            if( grow != 0u && pRoom == nullptr )
            {
                failResource( pBuild, "out of memory" );
                return ~0ull;
            }
            if( grow != 0u )
            {
                memset( pRoom, 0, grow );
            }
            return aligned;
        }

        void writeBytes( ResourceBuild* pBuild, uint64_t offset, const void* pData, uint64_t size )
        {
            // No bounds check: offset + size must lie inside a block that was already appended.
            memcpy( pBuild->data.pData + offset, pData, size );
        }

        bool addPointerFixup( ResourceBuild* pBuild, uint64_t offset, uint64_t targetOffset )
        {
            // Both ends lie in the resident section. The 32-bit offsets fit because appendBlock
            // keeps the data below MaxSectionSize.
            const ResourcePointerFixup fixup{ DataSectionIndex, DataSectionIndex, { 0u, 0u }, uint32_t( offset ),
                                              uint32_t( targetOffset ) };
            // The || turns a failed append into a traced failure, which also returns false.
            return appendBytes( &pBuild->pointerFixups, &fixup, sizeof( fixup ) ) || failResource( pBuild, "out of memory" );
        }

        // The dependency's index in the resource's list, added at its first use.
        bool addReference( ResourceBuild* pBuild, uint64_t offset, const ResourceReference& key )
        {
            // Example: referencing A, B, then A gives dependencies [A, B] and fix-ups with indices
            // 0, 1, 0.
            const ResourceReference* pKeys = reinterpret_cast< const ResourceReference* >( pBuild->dependencies.pData );
            const uint64_t count = pBuild->dependencies.usedSize / sizeof( ResourceReference );
            uint64_t index = 0u;
            while( index < count && !( pKeys[ index ] == key ) )
            {
                ++index;
            }
            if( index == count )
            {
                // The index is stored in 16 bits, so the list is capped at 65,535 entries.
                if( count == 0xFFFFu )
                {
                    return failResource( pBuild, "more than 65,535 resources are referenced" );
                }
                if( !appendBytes( &pBuild->dependencies, &key, sizeof( key ) ) )
                {
                    return failResource( pBuild, "out of memory" );
                }
            }
            const ResourceReferenceFixup fixup{ DataSectionIndex, 0u, uint16_t( index ), uint32_t( offset ) };
            return appendBytes( &pBuild->referenceFixups, &fixup, sizeof( fixup ) ) ||
                   failResource( pBuild, "out of memory" );
        }

        // ---- types

        const ReflectionType* getResourceReferenceType() { return getReflectionType< ResourceReference >(); }

        // Typedefs and const are looked through; a "fourcc" typedef on the way is noted.
        const ReflectionType* resolveType( const ReflectionType* pType, bool* pIsFourcc )
        {
            // ResourceReference is returned as soon as it is met, so writeValue can recognize it
            // whatever category it is reflected as. A chain longer than MaxNestingDepth, or a null
            // type, gives null. Any typedef named "fourcc" along the chain sets the flag.
            for( uint32_t steps = 0u; pType != nullptr && steps < MaxNestingDepth; ++steps )
            {
                if( pType == getResourceReferenceType() )
                {
                    return pType;
                }
                const TypeCategory category = getTypeCategory( pType );
                if( category != TypeCategory_Typedef && category != TypeCategory_Const )
                {
                    return pType;
                }
                if( pIsFourcc != nullptr && strcmp( pType->pName, "fourcc" ) == 0 )
                {
                    *pIsFourcc = true;
                }
                pType = pType->pBaseType;
            }
            return nullptr;
        }

        uint64_t countStructMembers( const ReflectionType* pType )
        {
            uint64_t count = 0u;
            // Adds the members of the type and of each base, so a derived struct with one
            // inherited member counts 1.
            for( uint32_t steps = 0u; pType != nullptr && steps < MaxNestingDepth; ++steps, pType = pType->pBaseType )
            {
                count += pType->memberCount;
            }
            return count;
        }

        const ReflectionMember* findStructMember( const ReflectionType* pType, const char* pName )
        {
            // Searches from the most derived type toward its bases, so a derived member hides a
            // base member of the same name.
            for( uint32_t steps = 0u; pType != nullptr && steps < MaxNestingDepth; ++steps, pType = pType->pBaseType )
            {
                if( const ReflectionMember* pMember = findReflectionMember( pType, pName ) )
                {
                    return pMember;
                }
            }
            return nullptr;
        }

        const ReflectionMember* getOnlyStructMember( const ReflectionType* pType )
        {
            // Used only when countStructMembers is 1, so the first type with members holds the
            // only one.
            for( uint32_t steps = 0u; pType != nullptr && steps < MaxNestingDepth; ++steps, pType = pType->pBaseType )
            {
                if( pType->memberCount != 0u )
                {
                    return &pType->pMembers[ 0 ];
                }
            }
            return nullptr;
        }

        const char* getKindName( JsonValueRef value )
        {
            switch( value.getKind() )
            {
                case JsonNodeKind_String: return "a text";
                case JsonNodeKind_Number: return "a number";
                case JsonNodeKind_Object: return "an object";
                case JsonNodeKind_Array: return "an array";
                case JsonNodeKind_Bool: return "a boolean";
                case JsonNodeKind_Null: return "null";
                default: return "nothing";
            }
        }

        // Builds "expected X, found Y" from the value's JSON kind.
        bool failExpected( ResourceBuild* pBuild, const char* pExpected, JsonValueRef value )
        {
            return failResourceFormatted( pBuild, "expected %s, found %s", pExpected, getKindName( value ) );
        }

        bool isWholeNumberText( const char* pText )
        {
            // Rejects any text with a fraction or exponent, so "1e3" is refused even though its
            // value is whole.
            return strpbrk( pText, ".eE" ) == nullptr;
        }

        // ---- values

        bool writeValue( ResourceBuild* pBuild, const ReflectionType* pType, const ReflectionMember* pMember,
                         JsonValueRef value, uint64_t offset );

        bool checkMemberRange( ResourceBuild* pBuild, const ReflectionMember* pMember, double number )
        {
            // No member is known for array elements and enums, so they have no range check. The
            // comparison is made in double.
            if( pMember == nullptr )
            {
                return true;
            }
            if( ( pMember->flags & ReflectionMemberFlag_HasMinimum ) != 0u && number < double( pMember->minimum ) )
            {
                return failResourceFormatted( pBuild, "the value is below the member's minimum %f", pMember->minimum );
            }
            if( ( pMember->flags & ReflectionMemberFlag_HasMaximum ) != 0u && number > double( pMember->maximum ) )
            {
                return failResourceFormatted( pBuild, "the value is above the member's maximum %f", pMember->maximum );
            }
            return true;
        }

        bool writeInteger( ResourceBuild* pBuild, uint64_t size, bool isSigned, bool isFourcc,
                           const ReflectionMember* pMember, JsonValueRef value, uint64_t offset )
        {
            uint64_t bits = 0u;
            double number = 0.0;
            // A four-byte unsigned integer also accepts text. A fourcc typedef takes its four
            // characters; any other such integer stores the CRC-32 of the text, the same hash used
            // for resource names.
            if( value.isKind( JsonNodeKind_String ) && size == 4u && !isSigned )
            {
                uint32_t word = 0u;
                if( isFourcc )
                {
                    if( !readFourcc( &word, value.getText() ) )
                    {
                        return failResource( pBuild, "a four-character code needs exactly four characters" );
                    }
                }
                else
                {
                    word = computeStringCrc32( value.getText() );
                }
                bits = word;
                number = double( word );
            }
            else if( !value.isKind( JsonNodeKind_Number ) )
            {
                return failExpected( pBuild, size == 4u && !isSigned ? "a whole number or a text" : "a whole number",
                                     value );
            }
            else if( !isWholeNumberText( value.getText() ) )
            {
                return failResourceFormatted( pBuild, "%s is not a whole number", value.getText() );
            }
            else if( isSigned )
            {
                // For a 2-byte integer the limit is (1 << 15) - 1 = 32767, so the accepted range
                // is -32768 to 32767. Eight bytes take the whole int64 range.
                const int64_t limit = size >= 8u ? INT64_MAX : ( int64_t( 1 ) << ( size * 8u - 1u ) ) - 1;
                int64_t signedValue = 0;
                if( convertJsonNumberToSignedRange( &signedValue, value.getText(), -limit - 1, limit ) != ErrorId_Ok )
                {
                    return failResourceFormatted( pBuild, "%s is out of the range of a %u-bit signed integer",
                                                  value.getText(), uint32_t( size * 8u ) );
                }
                bits = uint64_t( signedValue );
                number = double( signedValue );
            }
            else
            {
                // For a 1-byte integer the limit is (1 << 8) - 1 = 255.
                const uint64_t limit = size >= 8u ? UINT64_MAX : ( uint64_t( 1 ) << ( size * 8u ) ) - 1u;
                if( convertJsonNumberToUnsignedRange( &bits, value.getText(), limit ) != ErrorId_Ok )
                {
                    return failResourceFormatted( pBuild, "%s is out of the range of a %u-bit unsigned integer",
                                                  value.getText(), uint32_t( size * 8u ) );
                }
                number = double( bits );
            }
            if( !checkMemberRange( pBuild, pMember, number ) )
            {
                return false;
            }
            // Little-endian, as the package is.
            for( uint64_t index = 0u; index < size; ++index )
            {
                // Writes the low byte first. A negative value is written as its two's-complement
                // bits, cut to the width.
                pBuild->data.pData[ offset + index ] = uint8_t( bits >> ( index * 8u ) );
            }
            return true;
        }

        bool readFloat( ResourceBuild* pBuild, double* pNumber, bool isSingle, JsonValueRef value )
        {
            if( !value.isKind( JsonNodeKind_Number ) )
            {
                return failExpected( pBuild, "a number", value );
            }
            // Non-finite values are refused, and so are magnitudes above FLT_MAX for a float:
            // "1e39" fails for a float but passes for a double.
            if( convertJsonNumberToDouble( pNumber, value.getText() ) != ErrorId_Ok || !std::isfinite( *pNumber ) ||
                ( isSingle && std::fabs( *pNumber ) > double( FLT_MAX ) ) )
            {
                return failResourceFormatted( pBuild, "%s is out of the range of a %s", value.getText(),
                                              isSingle ? "float" : "double" );
            }
            return true;
        }

        bool writeFloat( ResourceBuild* pBuild, uint64_t size, const ReflectionMember* pMember, JsonValueRef value,
                         uint64_t offset )
        {
            double number = 0.0;
            if( !readFloat( pBuild, &number, size == 4u, value ) || !checkMemberRange( pBuild, pMember, number ) )
            {
                return false;
            }
            if( size == 4u )
            {
                // Rounded to single precision after the range check, which used the double value.
                const float single = float( number );
                writeBytes( pBuild, offset, &single, sizeof( single ) );
            }
            else
            {
                writeBytes( pBuild, offset, &number, sizeof( number ) );
            }
            return true;
        }

        // Vectors, quaternions and matrices: all their floats in order.
        bool writeFloatTuple( ResourceBuild* pBuild, const ReflectionType* pType, JsonValueRef value, uint64_t offset )
        {
            // The count comes from the type's size, because every element is a float: a 16-byte
            // vector takes exactly 4 numbers and a 64-byte matrix takes 16.
            const uint64_t count = pType->size / sizeof( float );
            if( !value.isKind( JsonNodeKind_Array ) || value.getChildCount() != count )
            {
                return failResourceFormatted( pBuild, "expected an array of %u numbers", uint32_t( count ) );
            }
            uint64_t index = 0u;
            for( JsonValueRef element = value.getFirstChild(); element.isValid(); element = element.getNextSibling() )
            {
                double number = 0.0;
                const uint64_t previous = pushPath( pBuild, nullptr, int64_t( index ) );
                const bool read = readFloat( pBuild, &number, true, element );
                popPath( pBuild, previous );
                if( !read )
                {
                    return false;
                }
                const float single = float( number );
                writeBytes( pBuild, offset + index * sizeof( float ), &single, sizeof( single ) );
                ++index;
            }
            return true;
        }

        bool writeEnum( ResourceBuild* pBuild, const ReflectionType* pType, JsonValueRef value, uint64_t offset )
        {
            // An enum whose base type cannot be resolved is treated as signed.
            const ReflectionType* pBase = resolveType( pType->pBaseType, nullptr );
            const bool isSigned = pBase == nullptr || isSignedType( pBase );
            if( value.isKind( JsonNodeKind_String ) || value.isKind( JsonNodeKind_Array ) )
            {
                // A name, or a list of names whose values are or'ed (a set of flag bits).
                int64_t number = 0;
                const bool isList = value.isKind( JsonNodeKind_Array );
                // A single name is handled as a list of one: after the first pass the next name is
                // an invalid reference, which ends the loop. Example: ["A", "B"] with values 1 and
                // 4 stores 5.
                for( JsonValueRef name = isList ? value.getFirstChild() : value; name.isValid();
                     name = isList ? name.getNextSibling() : JsonValueRef{ value.pReader, JsonInvalidIndex } )
                {
                    int64_t bits = 0;
                    if( !name.isKind( JsonNodeKind_String ) || !findEnumValueByName( &bits, pType, name.getText() ) )
                    {
                        return failResourceFormatted( pBuild, "'%s' is no value of %s",
                                                      name.getText() != nullptr ? name.getText() : getKindName( name ),
                                                      pType->pFullName );
                    }
                    number |= bits;
                }
                // Little-endian at the enum's own size.
                for( uint64_t index = 0u; index < pType->size; ++index )
                {
                    pBuild->data.pData[ offset + index ] = uint8_t( uint64_t( number ) >> ( index * 8u ) );
                }
                return true;
            }
            // A number goes to writeInteger with no member, so the enum gets no range check and
            // the number need not name a value.
            return writeInteger( pBuild, pType->size, isSigned, false, nullptr, value, offset );
        }

        bool writeText( ResourceBuild* pBuild, JsonValueRef value, uint64_t offset )
        {
            // Null leaves the pointer zero, from the zeroed block.
            if( value.isKind( JsonNodeKind_Null ) )
            {
                return true;
            }
            if( !value.isKind( JsonNodeKind_String ) )
            {
                return failExpected( pBuild, "a text or null", value );
            }
            const char* pText = value.getText();
            // The terminator is stored too: "ab" takes 3 bytes at alignment 1, and the member gets
            // a pointer fix-up to them.
            const uint64_t length = strlen( pText ) + 1u;
            const uint64_t block = appendBlock( pBuild, length, 1u );
            if( block == ~0ull )
            {
                return false;
            }
            writeBytes( pBuild, block, pText, length );
            return addPointerFixup( pBuild, offset, block );
        }

        // { "name": "...", "type": "ABCD" } or null, naming a resource of the sources.
        bool writeResourceKey( ResourceBuild* pBuild, JsonValueRef value, uint64_t offset )
        {
            // Null leaves the key zero.
            if( value.isKind( JsonNodeKind_Null ) )
            {
                return true;
            }
            const JsonValueRef name = value.findMember( "name" );
            const JsonValueRef type = value.findMember( "type" );
            ResourceReference key{};
            // getChildCount counts keys and values as separate children, so 4 means exactly the
            // two members "name" and "type".
            if( !value.isKind( JsonNodeKind_Object ) || !name.isKind( JsonNodeKind_String ) ||
                !readFourcc( &key.resourceType, type.isKind( JsonNodeKind_String ) ? type.getText() : nullptr ) ||
                value.getChildCount() != 4u )
            {
                return failResource( pBuild, "a resource key is { \"name\": <text>, \"type\": <four characters> } or null" );
            }
            // The same CRC-32 that addSource uses for declared names, so the key matches a
            // declaration of that name and type.
            key.resourceId = computeStringCrc32( name.getText() );
            // Every source has been added before compile runs, so a key may name a resource
            // declared later or in another source.
            if( findDeclaration( pBuild->pCompiler, key ) == nullptr )
            {
                return failResourceFormatted( pBuild, "names resource '%s' (%y), which the content does not have",
                                              name.getText(), key.resourceType );
            }
            writeBytes( pBuild, offset, &key, sizeof( key ) );
            return true;
        }

        bool writeReference( ResourceBuild* pBuild, uint32_t resourceType, JsonValueRef value, uint64_t offset )
        {
            if( value.isKind( JsonNodeKind_Null ) )
            {
                return true;
            }
            // Accepts a bare name or an object with only "name"; the object must have exactly that
            // one key and value (2 children).
            const JsonValueRef name = value.isKind( JsonNodeKind_Object ) ? value.findMember( "name" ) : value;
            if( !name.isKind( JsonNodeKind_String ) ||
                ( value.isKind( JsonNodeKind_Object ) && value.getChildCount() != 2u ) )
            {
                return failResourceFormatted( pBuild, "a reference to a %y resource is its name, { \"name\": <text> } or null",
                                              resourceType );
            }
            // The type comes from the pointer's pointee, not from the source.
            const ResourceReference key{ computeStringCrc32( name.getText() ), resourceType };
            if( findDeclaration( pBuild->pCompiler, key ) == nullptr )
            {
                return failResourceFormatted( pBuild, "refers to resource '%s' (%y), which the content does not have",
                                              name.getText(), resourceType );
            }
            // Stored as a reference fix-up with a dependency index rather than as bytes in the
            // member.
            return addReference( pBuild, offset, key );
        }

        const ContentCompiler::SelfTypedPointee* findSelfTypedPointee( const ResourceBuild* pBuild,
                                                                       const ReflectionType* pPointee )
        {
            return pBuild->pCompiler->rules.findSelfTypedPointee( pPointee );
        }

        // The reflected struct, the base or derived from it, that the value's own signature member names; null
        // after a refusal. The signature is read through a scratch word at the end of the data, taken back.
        const ReflectionType* findSelfType( ResourceBuild* pBuild, const ReflectionType* pBase,
                                            const ReflectionMember* pSignatureMember, JsonValueRef value,
                                            const ReflectionType* const* ppTypesBySignature = nullptr,
                                            uint32_t typeCount = 0u,
                                            const ReflectionType* const* ppAllowedTypes = nullptr,
                                            uint32_t allowedCount = 0u )
        {
            if( !value.isKind( JsonNodeKind_Object ) )
            {
                failResourceFormatted( pBuild, "expected an object of %s, found %s", pBase->pFullName,
                                       getKindName( value ) );
                return nullptr;
            }
            uint32_t signature = 0u;
            const JsonValueRef signatureValue = value.findMember( pSignatureMember->pName );
            if( signatureValue.isValid() )
            {
                const uint64_t used = pBuild->data.usedSize;
                const uint64_t scratch = appendBlock( pBuild, sizeof( signature ), alignof( uint32_t ) );
                if( scratch == ~0ull )
                {
                    return nullptr;
                }
                const uint64_t previous = pushPath( pBuild, pSignatureMember->pName, 0 );
                const bool read = writeValue( pBuild, pSignatureMember->pType, pSignatureMember, signatureValue, scratch );
                popPath( pBuild, previous );
                if( !read )
                {
                    return nullptr;
                }
                memcpy( &signature, pBuild->data.pData + scratch, sizeof( signature ) );
                pBuild->data.usedSize = used;
            }
            // Picks the type from the base, the signature and the optional tables; null means
            // nothing matched.
            const ReflectionType* pType = resolveContentRecordType( pBase, signature, ppTypesBySignature, typeCount,
                                                                    ppAllowedTypes, allowedCount );
            if( pType == nullptr )
            {
                failResourceFormatted( pBuild, "%s 0x%08x names no reflected %s", pSignatureMember->pName, signature,
                                       pBase->pFullName );
                return nullptr;
            }
            return pType;
        }

        bool writeSelfTypedPointee( ResourceBuild* pBuild, const ContentCompiler::SelfTypedPointee& entry,
                                    JsonValueRef value, uint64_t offset )
        {
            // The concrete type named by the value's signature gets its own block, and the pointer
            // at offset points to it.
            const ReflectionType* pType =
                findSelfType( pBuild, entry.pBase, entry.pSignature, value, entry.ppTypesBySignature, entry.typeCount );
            if( pType == nullptr )
            {
                return false;
            }
            const uint64_t block = appendBlock( pBuild, pType->size, pType->alignment );
            return block != ~0ull && writeValue( pBuild, pType, nullptr, value, block ) &&
                   addPointerFixup( pBuild, offset, block );
        }

        bool writePointer( ResourceBuild* pBuild, const ReflectionType* pType, JsonValueRef value, uint64_t offset )
        {
            // A pointee that resolves to a resource type makes this a reference. That is checked
            // before null, so such pointers go through writeReference, which also accepts null.
            const ReflectionType* pPointee = resolveType( pType->pBaseType, nullptr );
            const uint32_t resourceType = getReferencedResourceType( pPointee );
            if( resourceType != 0u )
            {
                return writeReference( pBuild, resourceType, value, offset );
            }
            if( value.isKind( JsonNodeKind_Null ) )
            {
                return true;
            }
            // Void or empty pointees have nothing to write, so they accept only null.
            if( pPointee == nullptr || getTypeCategory( pPointee ) == TypeCategory_Void || pPointee->size == 0u )
            {
                return failResourceFormatted( pBuild, "an untyped pointer (%s) can only be null", pType->pFullName );
            }
            // A registered self-typed base takes the concrete type named by the value's signature
            // instead of the declared pointee.
            if( const ContentCompiler::SelfTypedPointee* pSelf = findSelfTypedPointee( pBuild, pPointee ) )
            {
                return writeSelfTypedPointee( pBuild, *pSelf, value, offset );
            }
            // The pointee gets a zeroed block of its own. Its value is written there, and the
            // fix-up makes the member at offset point to it.
            const uint64_t block = appendBlock( pBuild, pPointee->size, pPointee->alignment );
            return block != ~0ull && writeValue( pBuild, pPointee, nullptr, value, block ) &&
                   addPointerFixup( pBuild, offset, block );
        }

        bool writeElements( ResourceBuild* pBuild, const ReflectionType* pElement, JsonValueRef array, uint64_t offset )
        {
            // Element i is written at offset + i * element size. Callers check that the count
            // fits; the loop stops at the first failing element.
            uint64_t index = 0u;
            for( JsonValueRef element = array.getFirstChild(); element.isValid(); element = element.getNextSibling() )
            {
                const uint64_t previous = pushPath( pBuild, nullptr, int64_t( index ) );
                const bool written = writeValue( pBuild, pElement, nullptr, element, offset + index * pElement->size );
                popPath( pBuild, previous );
                if( !written )
                {
                    return false;
                }
                ++index;
            }
            return true;
        }

        bool isByteType( const ReflectionType* pType )
        {
            // Only 1-byte integers and characters accept a text in place of an array.
            const ReflectionType* pResolved = resolveType( pType, nullptr );
            return pResolved != nullptr && pResolved->size == 1u &&
                   ( getTypeCategory( pResolved ) == TypeCategory_Integer ||
                     getTypeCategory( pResolved ) == TypeCategory_Character );
        }

        bool writeStaticArray( ResourceBuild* pBuild, const ReflectionType* pType, JsonValueRef value, uint64_t offset )
        {
            const ReflectionType* pElement = pType->pBaseType;
            // The element count comes from the sizes: a 32-byte array of 4-byte elements holds 8.
            const uint64_t count = pElement != nullptr && pElement->size != 0u ? pType->size / pElement->size : 0u;
            if( value.isKind( JsonNodeKind_String ) && isByteType( pElement ) )
            {
                const uint64_t length = strlen( value.getText() );
                // Room is kept for a terminator, so an 8-byte array takes at most 7 characters.
                // The bytes after the text stay zero.
                if( length >= count )
                {
                    return failResourceFormatted( pBuild, "the text is longer than %u characters", uint32_t( count - 1u ) );
                }
                writeBytes( pBuild, offset, value.getText(), length );
                return true;
            }
            if( !value.isKind( JsonNodeKind_Array ) )
            {
                return failExpected( pBuild, "an array", value );
            }
            // Fewer elements than the count are allowed, and the rest stay zero. No member
            // defaults are written for them.
            if( value.getChildCount() > count )
            {
                return failResourceFormatted( pBuild, "%u elements do not fit the %u of %s",
                                              uint32_t( value.getChildCount() ), uint32_t( count ), pType->pFullName );
            }
            return writeElements( pBuild, pElement, value, offset );
        }

        // A member's maximum, where it has one, is the most elements its array may hold.
        bool writeDynamicArray( ResourceBuild* pBuild, const ReflectionType* pType, const ReflectionMember* pMember,
                                JsonValueRef value, uint64_t offset )
        {
            // The array is stored as a pointer at offset with a 32-bit count at offset + 8.
            const ReflectionType* pElement = pType->pBaseType;
            if( pElement == nullptr || pElement->size == 0u )
            {
                return failResourceFormatted( pBuild, "%s has no element layout", pType->pFullName );
            }
            if( value.isKind( JsonNodeKind_String ) && isByteType( pElement ) )
            {
                // Byte text is stored without a terminator, and the count is its length. Empty
                // text gets no block and no fix-up, and its count is zero.
                const uint64_t length = strlen( value.getText() );
                if( length > 0xFFFFFFFFu )
                {
                    return failResource( pBuild, "the text is too long" );
                }
                const uint64_t block = length != 0u ? appendBlock( pBuild, length, 1u ) : 0u;
                if( block == ~0ull )
                {
                    return false;
                }
                writeBytes( pBuild, block, value.getText(), length );
                const uint32_t count = uint32_t( length );
                writeBytes( pBuild, offset + 8u, &count, sizeof( count ) );
                return length == 0u || addPointerFixup( pBuild, offset, block );
            }
            if( !value.isKind( JsonNodeKind_Array ) )
            {
                return failExpected( pBuild, "an array", value );
            }
            const uint64_t count = value.getChildCount();
            if( pMember != nullptr && ( pMember->flags & ReflectionMemberFlag_HasMaximum ) != 0u &&
                double( count ) > double( pMember->maximum ) )
            {
                return failResourceFormatted( pBuild, "%u elements are more than the %u the member allows",
                                              uint32_t( count < 0xFFFFFFFFu ? count : 0xFFFFFFFFu ),
                                              uint32_t( pMember->maximum ) );
            }
            // An empty array keeps a null pointer and a zero count.
            if( count == 0u )
            {
                return true;
            }
            // Dividing rather than multiplying keeps count * element size from overflowing.
            if( count > 0xFFFFFFFFu || count > MaxSectionSize / pElement->size )
            {
                return failResource( pBuild, "the array is too long" );
            }
            // The fix-up and the count are written before the elements, because writing the
            // elements may append further blocks; offsets stay valid as the data grows.
            const uint64_t block = appendBlock( pBuild, count * pElement->size, pElement->alignment );
            if( block == ~0ull || !addPointerFixup( pBuild, offset, block ) )
            {
                return false;
            }
            const uint32_t storedCount = uint32_t( count );
            writeBytes( pBuild, offset + 8u, &storedCount, sizeof( storedCount ) );
            return writeElements( pBuild, pElement, value, block );
        }

        void writeDefault( ResourceBuild* pBuild, const ReflectionMember* pMember, uint64_t offset, uint32_t depth );

        // A struct that the source leaves out whole: its members (and its bases' members) take their defaults.
        void writeStructDefaults( ResourceBuild* pBuild, const ReflectionType* pType, uint64_t offset, uint32_t depth )
        {
            // Walks the type and then each base, sharing one depth limit across the chain.
            for( ; pType != nullptr && depth < MaxNestingDepth; pType = pType->pBaseType, ++depth )
            {
                for( uint64_t index = 0u; index < pType->memberCount; ++index )
                {
                    const ReflectionMember* pMember = &pType->pMembers[ index ];
                    writeDefault( pBuild, pMember, offset + pMember->offset, depth + 1u );
                }
            }
        }

        // A member that the source leaves out keeps zero, or its declared default.
        void writeDefault( ResourceBuild* pBuild, const ReflectionMember* pMember, uint64_t offset, uint32_t depth )
        {
            // A member whose type cannot be resolved keeps its zero bytes.
            const ReflectionType* pType = resolveType( pMember->pType, nullptr );
            if( pType == nullptr )
            {
                return;
            }
            // A nested struct recurses, so its members' own defaults apply even without a default
            // on the struct member.
            if( getTypeCategory( pType ) == TypeCategory_Struct )
            {
                writeStructDefaults( pBuild, pType, offset, depth );
                return;
            }
            // Only floats, integers of up to 8 bytes and booleans take a declared default; every
            // other type keeps zero.
            if( ( pMember->flags & ReflectionMemberFlag_HasDefault ) == 0u )
            {
                return;
            }
            if( getTypeCategory( pType ) == TypeCategory_Float && pType->size == 4u )
            {
                // The default's bytes are copied as they are for a float member.
                writeBytes( pBuild, offset, &pMember->defaultValue, sizeof( float ) );
            }
            else if( getTypeCategory( pType ) == TypeCategory_Float && pType->size == 8u )
            {
                const double number = pMember->defaultValue;
                writeBytes( pBuild, offset, &number, sizeof( number ) );
            }
            else if( getTypeCategory( pType ) == TypeCategory_Integer && pType->size <= 8u )
            {
                // Truncated toward zero. The first size bytes of the 64-bit value are written,
                // which are its low bytes on a little-endian host.
                const int64_t number = int64_t( pMember->defaultValue );
                writeBytes( pBuild, offset, &number, pType->size );
            }
            else if( getTypeCategory( pType ) == TypeCategory_Bool )
            {
                // A flag whose neutral value is "yes" (any nonzero default).
                const uint8_t flag = pMember->defaultValue != 0.0f ? 1u : 0u;
                writeBytes( pBuild, offset, &flag, sizeof( flag ) );
            }
        }

        const ContentCompiler::TypedPointer* findTypedPointer( const ResourceBuild* pBuild, const ReflectionType* pType,
                                                               const ReflectionMember* pMember )
        {
            return pBuild->pCompiler->rules.findTypedPointer( pType, pMember );
        }

        // Written after the struct's other members, so that the signature that names the pointee's type is known.
        bool writeTypedPointer( ResourceBuild* pBuild, const ContentCompiler::TypedPointer& entry, JsonValueRef value,
                                uint64_t structOffset )
        {
            if( value.isKind( JsonNodeKind_Null ) )
            {
                return true;
            }
            uint32_t signature = 0u;
            memcpy( &signature, pBuild->data.pData + structOffset + entry.pSignature->offset, sizeof( signature ) );
            // The signature is looked up as a reflected type hash. Anything other than a struct
            // refuses every value but null.
            const ReflectionType* pPointee = resolveType( findReflectionTypeByHash( signature ), nullptr );
            if( pPointee == nullptr || getTypeCategory( pPointee ) != TypeCategory_Struct )
            {
                return failResourceFormatted( pBuild, "%s 0x%08x names no reflected struct, so the value can only be null",
                                              entry.pSignature->pName, signature );
            }
            // The value is still checked against the empty struct; with no block and no fix-up,
            // the pointer stays null.
            if( pPointee->size == 0u )
            {
                // A configuration without members: checked, and nothing to point at.
                return writeValue( pBuild, pPointee, nullptr, value, structOffset );
            }
            const uint64_t block = appendBlock( pBuild, pPointee->size, pPointee->alignment );
            return block != ~0ull && writeValue( pBuild, pPointee, nullptr, value, block ) &&
                   addPointerFixup( pBuild, structOffset + entry.pPointer->offset, block );
        }

        const ContentCompiler::PackedRecords* findPackedRecords( const ResourceBuild* pBuild,
                                                                 const ReflectionType* pType,
                                                                 const ReflectionMember* pMember, bool* pIsOffsets )
        {
            return pBuild->pCompiler->rules.findPackedRecords( pType, pMember, pIsOffsets );
        }

        // The records back to back in one block, then the offsets; both arrays' pointers and counts.
        bool writePackedRecords( ResourceBuild* pBuild, const ContentCompiler::PackedRecords& entry, JsonValueRef value,
                                 uint64_t structOffset )
        {
            constexpr uint64_t MaxPackedRecords = 1024u;
            constexpr uint64_t BlockAlignment = 16u;
            if( !value.isKind( JsonNodeKind_Array ) )
            {
                return failExpected( pBuild, "an array", value );
            }
            const uint64_t count = value.getChildCount();
            // An empty array writes nothing, so both arrays keep null pointers and zero counts.
            if( count == 0u )
            {
                return true;
            }
            if( count > MaxPackedRecords )
            {
                return failResourceFormatted( pBuild, "more than %u records", uint32_t( MaxPackedRecords ) );
            }
            const ReflectionType* types[ MaxPackedRecords ];
            uint32_t offsets[ MaxPackedRecords ];
            uint64_t size = 0u;
            uint64_t index = 0u;
            for( JsonValueRef element = value.getFirstChild(); element.isValid(); element = element.getNextSibling() )
            {
                const uint64_t previous = pushPath( pBuild, nullptr, int64_t( index ) );
                const ReflectionType* pType = findSelfType( pBuild, entry.pBase, entry.pSignature, element,
                                                            entry.ppTypesBySignature, entry.typeCount,
                                                            entry.ppAllowedTypes, entry.allowedCount );
                popPath( pBuild, previous );
                if( pType == nullptr )
                {
                    return false;
                }
                const uint64_t alignment = pType->alignment > 1u ? pType->alignment : 1u;
                size = ( size + alignment - 1u ) / alignment * alignment;
                // Checked before adding, so size + pType->size cannot pass MaxSectionSize.
                if( size > MaxSectionSize - pType->size )
                {
                    return failResource( pBuild, "the records do not fit in one section" );
                }
                types[ index ] = pType;
                offsets[ index ] = uint32_t( size );
                size += pType->size;
                ++index;
            }
            const uint64_t block = appendBlock( pBuild, size, BlockAlignment );
            if( block == ~0ull || !addPointerFixup( pBuild, structOffset + entry.pRecords->offset, block ) )
            {
                return false;
            }
            // The offsets array is a block of its own, one 32-bit offset per record.
            const uint64_t offsetBlock = appendBlock( pBuild, count * sizeof( uint32_t ), alignof( uint32_t ) );
            if( offsetBlock == ~0ull || !addPointerFixup( pBuild, structOffset + entry.pOffsets->offset, offsetBlock ) )
            {
                return false;
            }
            const uint32_t storedCount = uint32_t( count );
            // A byte block counts its bytes; the offsets count the records.
            const uint32_t recordsCount = entry.isByteBlock ? uint32_t( size ) : storedCount;
            writeBytes( pBuild, structOffset + entry.pRecords->offset + 8u, &recordsCount, sizeof( recordsCount ) );
            writeBytes( pBuild, structOffset + entry.pOffsets->offset + 8u, &storedCount, sizeof( storedCount ) );
            writeBytes( pBuild, offsetBlock, offsets, count * sizeof( uint32_t ) );
            index = 0u;
            for( JsonValueRef element = value.getFirstChild(); element.isValid(); element = element.getNextSibling() )
            {
                const uint64_t previous = pushPath( pBuild, nullptr, int64_t( index ) );
                // Each record is written at the offset laid out in the first loop, using the type
                // resolved there.
                const bool written = writeValue( pBuild, types[ index ], nullptr, element, block + offsets[ index ] );
                popPath( pBuild, previous );
                if( !written )
                {
                    return false;
                }
                ++index;
            }
            return true;
        }

        bool writeStructMembers( ResourceBuild* pBuild, const ReflectionType* pType, JsonValueRef object,
                                 uint64_t offset, uint32_t depth )
        {
            // Bases are written first, at the same struct offset, each one level deeper.
            if( depth >= MaxNestingDepth )
            {
                return failResource( pBuild, "the base structs nest too deep" );
            }
            if( pType->pBaseType != nullptr &&
                !writeStructMembers( pBuild, pType->pBaseType, object, offset, depth + 1u ) )
            {
                return false;
            }
            // Pass 0 writes ordinary members; pass 1 writes typed pointers, whose pointee type
            // depends on a signature member written in pass 0.
            for( int pass = 0; pass < 2; ++pass )
            {
                for( uint64_t index = 0u; index < pType->memberCount; ++index )
                {
                    const ReflectionMember* pMember = &pType->pMembers[ index ];
                    const ContentCompiler::TypedPointer* pTyped = findTypedPointer( pBuild, pType, pMember );
                    if( ( pTyped != nullptr ) != ( pass == 1 ) )
                    {
                        continue;
                    }
                    const JsonValueRef value = object.findMember( pMember->pName );
                    bool isOffsets = false;
                    const ContentCompiler::PackedRecords* pPacked =
                        findPackedRecords( pBuild, pType, pMember, &isOffsets );
                    // The offsets member is filled in by writePackedRecords from its records
                    // member, so the source must not give it.
                    if( pPacked != nullptr && isOffsets )
                    {
                        if( value.isValid() )
                        {
                            return failResourceFormatted( pBuild, "'%s' follows from '%s' and is not given",
                                                          pMember->pName, pPacked->pRecords->pName );
                        }
                        continue;
                    }
                    if( !value.isValid() )
                    {
                        // A member the source leaves out takes its declared default or keeps zero.
                        writeDefault( pBuild, pMember, offset + pMember->offset, depth + 1u );
                        continue;
                    }
                    const uint64_t previous = pushPath( pBuild, pMember->pName, 0 );
                    const bool written =
                        pTyped != nullptr    ? writeTypedPointer( pBuild, *pTyped, value, offset )
                        : pPacked != nullptr ? writePackedRecords( pBuild, *pPacked, value, offset )
                                             : writeValue( pBuild, pMember->pType, pMember, value, offset + pMember->offset );
                    popPath( pBuild, previous );
                    if( !written )
                    {
                        return false;
                    }
                }
            }
            return true;
        }

        bool writeStruct( ResourceBuild* pBuild, const ReflectionType* pType, JsonValueRef value, uint64_t offset )
        {
            if( !value.isKind( JsonNodeKind_Object ) )
            {
                // A one-member struct (a handle, a wrapped list) may be written as its member.
                const ReflectionMember* pOnly = countStructMembers( pType ) == 1u ? getOnlyStructMember( pType ) : nullptr;
                if( pOnly == nullptr )
                {
                    return failResourceFormatted( pBuild, "expected an object of %s, found %s", pType->pFullName,
                                                  getKindName( value ) );
                }
                return writeValue( pBuild, pOnly->pType, pOnly, value, offset + pOnly->offset );
            }
            // Every key must be a member, and only once.
            for( JsonValueRef key = value.getFirstChild(); key.isValid(); )
            {
                const JsonValueRef member = key.getNextSibling();
                const char* pKey = key.getText() != nullptr ? key.getText() : "";
                if( findStructMember( pType, pKey ) == nullptr )
                {
                    return failResourceFormatted( pBuild, "%s has no member '%s'", pType->pFullName, pKey );
                }
                // Compares the key with every earlier key, stepping two siblings at a time.
                for( JsonValueRef earlier = value.getFirstChild(); earlier.nodeIndex != key.nodeIndex;
                     earlier = earlier.getNextSibling().getNextSibling() )
                {
                    if( earlier.getText() != nullptr && strcmp( earlier.getText(), pKey ) == 0 )
                    {
                        return failResourceFormatted( pBuild, "the member '%s' is given twice", pKey );
                    }
                }
                // A key with no value after it ends the loop.
                key = member.isValid() ? member.getNextSibling() : member;
            }
            return writeStructMembers( pBuild, pType, value, offset, 0u );
        }

        bool writeValue( ResourceBuild* pBuild, const ReflectionType* pType, const ReflectionMember* pMember,
                         JsonValueRef value, uint64_t offset )
        {
            // Depth counts nested writeValue calls and is restored on every path after the
            // increment below.
            if( pBuild->depth >= MaxNestingDepth )
            {
                return failResource( pBuild, "the value nests too deep" );
            }
            bool isFourcc = false;
            const ReflectionType* pResolved = resolveType( pType, &isFourcc );
            if( pResolved == nullptr )
            {
                return failResource( pBuild, "the member has no layout" );
            }
            ++pBuild->depth;
            bool written = false;
            // ResourceReference and float tuples are handled before the category switch.
            if( pResolved == getResourceReferenceType() )
            {
                written = writeResourceKey( pBuild, value, offset );
            }
            else if( isFloatTupleCategory( getTypeCategory( pResolved ) ) )
            {
                written = writeFloatTuple( pBuild, pResolved, value, offset );
            }
            else
            {
                switch( getTypeCategory( pResolved ) )
                {
                    case TypeCategory_Bool:
                        if( value.isKind( JsonNodeKind_Bool ) )
                        {
                            // Any nonzero payload is stored as 1.
                            pBuild->data.pData[ offset ] = value.getPayload() != 0u ? 1u : 0u;
                            written = true;
                        }
                        else
                        {
                            written = failExpected( pBuild, "true or false", value );
                        }
                        break;
                    case TypeCategory_Integer:
                        written = writeInteger( pBuild, pResolved->size, isSignedType( pResolved ), isFourcc, pMember,
                                                value, offset );
                        break;
                    case TypeCategory_Character:
                        // Exactly one byte is accepted; a multibyte UTF-8 character fails.
                        if( value.isKind( JsonNodeKind_String ) && strlen( value.getText() ) == 1u )
                        {
                            pBuild->data.pData[ offset ] = uint8_t( value.getText()[ 0 ] );
                            written = true;
                        }
                        else
                        {
                            written = failResource( pBuild, "expected a text of one character" );
                        }
                        break;
                    case TypeCategory_Float: written = writeFloat( pBuild, pResolved->size, pMember, value, offset ); break;
                    case TypeCategory_String: written = writeText( pBuild, value, offset ); break;
                    case TypeCategory_Pointer: written = writePointer( pBuild, pResolved, value, offset ); break;
                    case TypeCategory_Enum: written = writeEnum( pBuild, pResolved, value, offset ); break;
                    case TypeCategory_Struct: written = writeStruct( pBuild, pResolved, value, offset ); break;
                    case TypeCategory_StaticArray: written = writeStaticArray( pBuild, pResolved, value, offset ); break;
                    case TypeCategory_DynamicArray:
                        written = writeDynamicArray( pBuild, pResolved, pMember, value, offset );
                        break;
                    default:
                        written = failResourceFormatted( pBuild, "values of %s cannot be written in a source",
                                                         pResolved->pFullName );
                        break;
                }
            }
            --pBuild->depth;
            return written;
        }

        // ---- the package description

        bool appendHex( TextBuffer* pBuffer, const uint8_t* pBytes, uint64_t size )
        {
            static const char digits[] = "0123456789abcdef";
            // Two lowercase digits per byte, high nibble first: 0xA5 becomes "a5". Empty data
            // appends nothing.
            uint8_t* pRoom = size != 0u ? pBuffer->allocate( size * 2u ) : nullptr;
            if( size != 0u && pRoom == nullptr )
            {
                return false;
            }
            for( uint64_t index = 0u; index < size; ++index )
            {
                pRoom[ index * 2u ] = uint8_t( digits[ pBytes[ index ] >> 4u ] );
                pRoom[ index * 2u + 1u ] = uint8_t( digits[ pBytes[ index ] & 0xFu ] );
            }
            return true;
        }

        template< typename... Args >
        bool appendFormatted( TextBuffer* pBuffer, const char* pFormat, const Args&... args )
        {
            // Formatted text longer than 160 characters is cut short, so only short numeric fields
            // go through this.
            char text[ 160 ];
            formatStringToBuffer( text, sizeof( text ), pFormat, args... );
            return appendText( pBuffer, text );
        }

        // The resource as an entry of the package writer's description: the initialization section (the root
        // pointer and the fix-ups) and the resident section.
        bool appendDescription( TextBuffer* pOut, const ResourceBuild* pBuild, uint32_t contentFormat, bool first )
        {
            const ContentDeclaration* pDeclaration = pBuild->pDeclaration;
            // A fifth zero byte ends the four-character type as a string, with its bytes in stored
            // order.
            char type[ 5 ] = {};
            memcpy( type, &pDeclaration->key.resourceType, 4u );
            // Every entry after the first is preceded by ",\n", so the list stays valid JSON. Any
            // failed append ends the chain.
            bool written = appendText( pOut, first ? "{ \"name\": " : ",\n{ \"name\": " ) &&
                           appendJsonString( pOut, pDeclaration->pName ) && appendText( pOut, ", \"type\": " ) &&
                           appendJsonString( pOut, type ) &&
                           appendFormatted( pOut, ", \"id\": %u, \"contentFormat\": %u, \"dependencies\": [",
                                            pDeclaration->key.resourceId, contentFormat );
            const ResourceReference* pKeys = reinterpret_cast< const ResourceReference* >( pBuild->dependencies.pData );
            const uint64_t keyCount = pBuild->dependencies.usedSize / sizeof( ResourceReference );
            for( uint64_t index = 0u; written && index < keyCount; ++index )
            {
                char keyType[ 5 ] = {};
                memcpy( keyType, &pKeys[ index ].resourceType, 4u );
                written = appendFormatted( pOut, index == 0u ? "{ \"id\": %u, \"type\": " : ", { \"id\": %u, \"type\": ",
                                           pKeys[ index ].resourceId ) &&
                          appendJsonString( pOut, keyType ) && appendText( pOut, " }" );
            }
            // Section 0 is eight zero bytes, and its first fix-up [0, 1, 0, 0] points from offset
            // 0 of section 0 to offset 0 of section 1, where the root struct lies. The build's own
            // fix-ups follow.
            written = written && appendText( pOut, "], \"sections\": [ { \"kind\": 3, \"alignmentShift\": 3, "
                                                   "\"hex\": \"0000000000000000\", \"pointerFixups\": [ [ 0, 1, 0, 0 ]" );
            const ResourcePointerFixup* pPointers =
                reinterpret_cast< const ResourcePointerFixup* >( pBuild->pointerFixups.pData );
            for( uint64_t index = 0u; written && index < pBuild->pointerFixups.usedSize / sizeof( *pPointers ); ++index )
            {
                written = appendFormatted( pOut, ", [ %u, %u, %u, %u ]", uint32_t( pPointers[ index ].section ),
                                           uint32_t( pPointers[ index ].targetSection ), pPointers[ index ].offset,
                                           pPointers[ index ].targetOffset );
            }
            written = written && appendText( pOut, " ], \"referenceFixups\": [" );
            const ResourceReferenceFixup* pReferences =
                reinterpret_cast< const ResourceReferenceFixup* >( pBuild->referenceFixups.pData );
            for( uint64_t index = 0u; written && index < pBuild->referenceFixups.usedSize / sizeof( *pReferences );
                 ++index )
            {
                written = appendFormatted( pOut, index == 0u ? " [ %u, %u, %u ]" : ", [ %u, %u, %u ]",
                                           uint32_t( pReferences[ index ].section ),
                                           uint32_t( pReferences[ index ].dependencyIndex ), pReferences[ index ].offset );
            }
            // Section 1 carries the resident bytes as hex.
            return written && appendText( pOut, " ] },\n  { \"kind\": 0, \"alignmentShift\": 4, \"hex\": \"" ) &&
                   appendHex( pOut, pBuild->data.pData, pBuild->data.usedSize ) && appendText( pOut, "\" } ] }" );
        }

        uint32_t getContentFormat( const ContentCompiler* pCompiler, const ContentDeclaration* pDeclaration )
        {
            // A format set through setContentFormat for the type wins; otherwise the resource
            // type's signature CRC is used.
            for( uint32_t index = 0u; index < pCompiler->formatOverrideCount; ++index )
            {
                if( pCompiler->formatOverrideTypes[ index ] == pDeclaration->key.resourceType )
                {
                    return pCompiler->formatOverrideFormats[ index ];
                }
            }
            return pDeclaration->pType->signatureCrc;
        }

        bool createBuffers( TextBuffer* const* ppBuffers, uint64_t count, MemoryAllocator* pAllocator )
        {
            bool created = true;
            for( uint64_t index = 0u; index < count; ++index )
            {
                // The create call comes first in the expression, so every buffer is created even
                // after an earlier one failed.
                created = ppBuffers[ index ]->create( pAllocator, 256u, 16u, "ContentCompiler" ) && created;
            }
            return created;
        }

        bool failDeclaration( const ContentSourceFile* pSource, uint64_t index, const char* pProblem )
        {
            traceError( "%s: resources[%u]: %s\n", pSource->fileName, uint32_t( index ), pProblem );
            return false;
        }
    }

    bool ContentCompiler::create( MemoryAllocator* pNewAllocator )
    {
        // Must run before addSource and compile; a failure undoes what was set up.
        pAllocator = pNewAllocator;
        formatOverrideCount = 0u;
        rules.clear();
        sources.construct();
        declarations.construct();
        TextBuffer* const buffers[] = { &sources, &declarations };
        if( !createBuffers( buffers, 2u, pAllocator ) )
        {
            destroy();
            return false;
        }
        return true;
    }

    void ContentCompiler::destroy()
    {
        // Each source's reader is destroyed before the source and its document, and then its
        // memory is freed. Declaration names pointing into the documents are invalid afterwards.
        for( uint64_t index = 0u; index < sources.usedSize / sizeof( ContentSourceFile* ); ++index )
        {
            ContentSourceFile* pSource = getSource( this, index );
            if( pSource->pReader != nullptr )
            {
                pSource->pReader->~JsonReader();
            }
            pSource->~ContentSourceFile();
            pAllocator->free( pSource, 0u );
        }
        sources.destroy();
        declarations.destroy();
    }

    bool ContentCompiler::setContentFormat( uint32_t resourceType, uint32_t contentFormat )
    {
        // An existing override for the type is replaced. Returns false only when the table is full
        // and the type is new.
        for( uint32_t index = 0u; index < formatOverrideCount; ++index )
        {
            if( formatOverrideTypes[ index ] == resourceType )
            {
                formatOverrideFormats[ index ] = contentFormat;
                return true;
            }
        }
        if( formatOverrideCount == MaxFormatOverrides )
        {
            return false;
        }
        formatOverrideTypes[ formatOverrideCount ] = resourceType;
        formatOverrideFormats[ formatOverrideCount ] = contentFormat;
        ++formatOverrideCount;
        return true;
    }

    bool ContentCompiler::setSelfTypedPointee( const ReflectionType* pBase, const char* pSignatureMember )
    {
        return rules.setSelfTypedPointee( pBase, pSignatureMember );
    }

    bool ContentCompiler::setSelfTypedPointeeKinds( const ReflectionType* pBase, const char* pKindMember,
                                                    const ReflectionType* const* ppTypes, uint32_t typeCount )
    {
        return rules.setSelfTypedPointeeKinds( pBase, pKindMember, ppTypes, typeCount );
    }

    bool ContentCompiler::setPackedRecords( const ReflectionType* pStruct, const char* pRecordsMember,
                                            const char* pOffsetsMember, const char* pSignatureMember )
    {
        return rules.setPackedRecords( pStruct, pRecordsMember, pOffsetsMember, pSignatureMember );
    }

    bool ContentCompiler::setPackedRecordTypes( const ReflectionType* pStruct, const char* pRecordsMember,
                                                const char* pOffsetsMember, const char* pSignatureMember,
                                                const ReflectionType* const* ppTypes, uint32_t typeCount )
    {
        return rules.setPackedRecordTypes( pStruct, pRecordsMember, pOffsetsMember, pSignatureMember, ppTypes,
                                           typeCount );
    }

    bool ContentCompiler::setPackedRecordKinds( const ReflectionType* pStruct, const char* pRecordsMember,
                                                const char* pOffsetsMember, const char* pKindMember,
                                                const ReflectionType* const* ppTypes, uint32_t typeCount )
    {
        return rules.setPackedRecordKinds( pStruct, pRecordsMember, pOffsetsMember, pKindMember, ppTypes, typeCount );
    }

    bool ContentCompiler::setTypedPointer( const ReflectionType* pStruct, const char* pPointerMember,
                                           const char* pSignatureMember )
    {
        return rules.setTypedPointer( pStruct, pPointerMember, pSignatureMember );
    }

    ErrorId ContentCompiler::addSource( const char* pFileName, StringRange text )
    {
        void* pMemory = pAllocator->allocate( sizeof( ContentSourceFile ), alignof( ContentSourceFile ), 0u,
                                              "new:ContentSourceFile" );
        if( pMemory == nullptr )
        {
            return ErrorId_OutOfMemory;
        }
        ContentSourceFile* pSource = new( pMemory ) ContentSourceFile;
        pSource->pReader = nullptr;
        formatStringToBuffer( pSource->fileName, sizeof( pSource->fileName ), "%s", pFileName );
        // The source is listed before parsing, so destroy frees it even when parsing or the checks
        // below fail.
        if( !appendBytes( &sources, &pSource, sizeof( pSource ) ) )
        {
            pSource->~ContentSourceFile();
            pAllocator->free( pSource, 0u );
            return ErrorId_OutOfMemory;
        }
        const ErrorId parsed = pSource->document.parseRange( pAllocator, text );
        if( parsed != ErrorId_Ok )
        {
            const char* pSyntax = getJsonSyntaxErrorText( pSource->document.syntaxError );
            traceError( "%s:%u:%u: the source is no JSON text: %s\n", pSource->fileName,
                        pSource->document.errorPosition.line, pSource->document.errorPosition.column,
                        pSyntax != nullptr ? pSyntax : getErrorText( parsed ) );
            // Out of memory is passed through; every other parse failure becomes a parse error.
            return parsed == ErrorId_OutOfMemory ? parsed : ErrorId_ParseError;
        }
        // The reader is built only after a successful parse, which destroy relies on.
        pSource->pReader = new( pSource->readerStorage ) JsonReader( &pSource->document );
        // The source just appended is the last one in the list.
        const uint32_t sourceIndex = uint32_t( sources.usedSize / sizeof( ContentSourceFile* ) - 1u );

        const JsonValueRef resources = pSource->pReader->root.findMember( "resources" );
        // The root must be an object whose only member is "resources" (one key and one value, 2
        // children).
        if( !resources.isKind( JsonNodeKind_Array ) || pSource->pReader->root.getChildCount() != 2u )
        {
            traceError( "%s: a source is { \"resources\": [ ... ] }\n", pSource->fileName );
            return ErrorId_ParseError;
        }
        uint64_t index = 0u;
        for( JsonValueRef resource = resources.getFirstChild(); resource.isValid();
             resource = resource.getNextSibling(), ++index )
        {
            const JsonValueRef name = resource.findMember( "name" );
            const JsonValueRef type = resource.findMember( "type" );
            const JsonValueRef value = resource.findMember( "value" );
            ContentDeclaration declaration{};
            // Exactly three members (6 children), and "value" may be of any kind.
            if( !resource.isKind( JsonNodeKind_Object ) || resource.getChildCount() != 6u ||
                !name.isKind( JsonNodeKind_String ) || !type.isKind( JsonNodeKind_String ) || !value.isValid() )
            {
                failDeclaration( pSource, index, "a resource is { \"name\": <text>, \"type\": <code>, \"value\": ... }" );
                return ErrorId_ParseError;
            }
            // Names of 1 to 255 bytes.
            if( strlen( name.getText() ) == 0u || strlen( name.getText() ) > 0xFFu )
            {
                failDeclaration( pSource, index, "a resource name has 1 to 255 bytes" );
                return ErrorId_ParseError;
            }
            if( !readFourcc( &declaration.key.resourceType, type.getText() ) )
            {
                failDeclaration( pSource, index, "a resource type has four characters" );
                return ErrorId_ParseError;
            }
            declaration.pType = findResourceReflectionType( declaration.key.resourceType );
            if( declaration.pType == nullptr || getTypeCategory( declaration.pType ) != TypeCategory_Struct )
            {
                traceError( "%s: resource '%s': the type '%s' is no resource type with a known layout\n",
                            pSource->fileName, name.getText(), type.getText() );
                return ErrorId_ParseError;
            }
            declaration.key.resourceId = computeStringCrc32( name.getText() );
            declaration.sourceIndex = sourceIndex;
            declaration.valueNode = value.nodeIndex;
            declaration.pName = name.getText();
            // Checked against every declaration so far, including earlier ones from this source.
            // Declarations added before a failure stay in the list.
            if( const ContentDeclaration* pEarlier = findDeclaration( this, declaration.key ) )
            {
                traceError( "%s: resource '%s' (%y) is declared already in %s (as '%s')\n", pSource->fileName,
                            name.getText(), declaration.key.resourceType, getSource( this, pEarlier->sourceIndex )->fileName,
                            pEarlier->pName );
                return ErrorId_ParseError;
            }
            // The declaration keeps pointers into this source's document, which stays alive until
            // destroy.
            if( !appendBytes( &declarations, &declaration, sizeof( declaration ) ) )
            {
                return ErrorId_OutOfMemory;
            }
        }
        return ErrorId_Ok;
    }

    ErrorId ContentCompiler::compile( ResourcePackageBuild* pPackage )
    {
        // The package is constructed first, so it is in a known state whatever the outcome.
        pPackage->construct();
        TextBuffer description;
        description.construct();
        if( !description.create( pAllocator, 4096u, 16u, "ContentCompiler" ) || !appendText( &description, "{ \"resources\": [\n" ) )
        {
            description.destroy();
            return ErrorId_OutOfMemory;
        }
        ErrorId error = ErrorId_Ok;
        const uint64_t count = getDeclarationCount( this );
        // Compilation stops at the first resource that fails; its message has already been traced.
        for( uint64_t index = 0u; error == ErrorId_Ok && index < count; ++index )
        {
            // Each resource gets fresh buffers, which are destroyed at the end of its iteration
            // whatever the outcome.
            ResourceBuild build{};
            build.pCompiler = this;
            build.pDeclaration = &getDeclarations( this )[ index ];
            build.pSource = getSource( this, build.pDeclaration->sourceIndex );
            build.data.construct();
            build.pointerFixups.construct();
            build.referenceFixups.construct();
            build.dependencies.construct();
            TextBuffer* const buffers[] = { &build.data, &build.pointerFixups, &build.referenceFixups,
                                            &build.dependencies };
            const ReflectionType* pType = build.pDeclaration->pType;
            if( !createBuffers( buffers, 4u, pAllocator ) )
            {
                error = ErrorId_OutOfMemory;
            }
            else if( appendBlock( &build, pType->size, pType->alignment ) != 0u ||
                     !writeValue( &build, pType, nullptr, build.pSource->pReader->getValue( build.pDeclaration->valueNode ),
                                  0u ) )
            {
                error = ErrorId_ParseError;
            }
            else if( !appendDescription( &description, &build, getContentFormat( this, build.pDeclaration ), index == 0u ) )
            {
                error = ErrorId_OutOfMemory;
            }
            for( TextBuffer* pBuffer : buffers )
            {
                pBuffer->destroy();
            }
        }
        if( error == ErrorId_Ok && !appendText( &description, "\n] }\n" ) )
        {
            error = ErrorId_OutOfMemory;
        }
        if( error == ErrorId_Ok )
        {
            // The description text is handed over without a terminator, bounded by its used size.
            error = buildResourcePackageFromJson(
                pPackage, pAllocator,
                StringRange{ reinterpret_cast< const char* >( description.pData ),
                             reinterpret_cast< const char* >( description.pData ) + description.usedSize } );
        }
        description.destroy();
        return error;
    }
}
