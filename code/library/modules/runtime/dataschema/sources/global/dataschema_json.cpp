/*
 * Reads JSON values into memory laid out by a ReflectionType record and writes such memory back
 * out as JSON. readValue and writeValue dispatch on the type category and recurse through
 * typedefs, enum bases, struct base chains, members and array elements. Each recursive call is
 * bounded by a byte capacity, so a member or element is checked against the room it is given.
 * Reading takes options holding an allocator, used for string copies and dynamic array blocks, and
 * a useDefaults flag that lets absent floats and strings take the type's default. The public
 * functions at the end wrap these with a document parse, an in-memory stream or a JSON writer's
 * construct and destroy.
 */
#include "dataschema/sources/global/dataschema_json.h"

#include "base/sources/global/guid.h"
#include "base/sources/global/half_float.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/reflection_access.h"
#include "dataschema/sources/global/reflection_primitives.h"
#include "json/sources/global/json_number.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Shared by readEnum and writeEnum, which both refuse an enum record without a base type.
        void traceMissingEnumBase()
        {
            traceError( "[dataschema_serialization] Enum types require a base type.\n" );
        }

        // The element type of an array type; null (and the trace) when the record has none.
        const ReflectionType* getElementType( const ReflectionType* pType )
        {
            if( pType->pBaseType == nullptr )
            {
                traceError( "[dataschema_serialization] Array types require a base type.\n" );
            }
            return pType->pBaseType;
        }

        // The low `size` bytes of the value (little-endian), which is what a narrower integer holds.
        void storeInteger( void* pDestination, uint32_t size, uint64_t value )
        {
            // Both integer callers check isReflectedIntegerWidth first, so the default case stores
            // the full 8 bytes. Example: 300 with size 1 stores uint8_t(300), which is 44.
            switch( size )
            {
            case 1u:
                storeReflectedValue( pDestination, uint8_t( value ) );
                break;
            case 2u:
                storeReflectedValue( pDestination, uint16_t( value ) );
                break;
            case 4u:
                storeReflectedValue( pDestination, uint32_t( value ) );
                break;
            default:
                storeReflectedValue( pDestination, value );
                break;
            }
        }

        // Used by writeEnum and the signed integer writer; it reads size bytes into a 64-bit
        // signed value.
        int64_t loadSignedInteger( const void* pValue, uint32_t size )
        {
            int64_t value = 0;
            loadReflectedInteger( &value, pValue, size, true );
            return value;
        }

        // The copy is length + 1 bytes at 16-byte alignment. A null pText copies from the empty
        // literal, and a failed allocation returns null for the caller to report.
        char* copyText( MemoryAllocator* pAllocator, const char* pText )
        {
            const uint64_t size = getStringLength( pText ) + 1u;
            char* pCopy = static_cast< char* >( pAllocator->allocate( size, 16u, 0u, nullptr ) );
            if( pCopy != nullptr )
            {
                memcpy( pCopy, pText != nullptr ? pText : "", size );
            }
            return pCopy;
        }

        // Declared ahead because readEnum, readStruct, the array readers and the typedef case all
        // recurse into it.
        ErrorId readValue( uint8_t* pDestination, uint64_t capacity, JsonValueRef value, const ReflectionType* pType,
                           const DataSchemaJsonReadOptions& options );

        // Parses the number text into the member's exact range, so an out-of-range value is
        // refused rather than truncated by storeInteger.
        ErrorId readInteger( uint8_t* pDestination, JsonValueRef value, const ReflectionType* pType )
        {
            const uint32_t size = pType->size;
            if( !isReflectedIntegerWidth( size ) )
            {
                return ErrorId_TypeMismatch;
            }
            if( !value.isKind( JsonNodeKind_Number ) )
            {
                return ErrorId_NotFound;
            }
            const uint32_t bits = 8u * size;
            ErrorId error;
            uint64_t stored = 0u;
            if( isSignedType( pType ) )
            {
                // 64 bits are special-cased because shifting 1 by 63 would overflow int64_t.
                // Example: size 1 gives a range of -128 to 127.
                const int64_t minimum = bits == 64u ? INT64_MIN : -( int64_t( 1 ) << ( bits - 1u ) );
                const int64_t maximum = bits == 64u ? INT64_MAX : ( int64_t( 1 ) << ( bits - 1u ) ) - 1;
                int64_t converted = 0;
                error = convertJsonNumberToSignedRange( &converted, value.getText(), minimum, maximum );
                stored = uint64_t( converted );
            }
            else
            {
                // 64 bits are special-cased because a shift by 64 is undefined. Example: size 2
                // gives a maximum of 65535.
                const uint64_t maximum = bits == 64u ? UINT64_MAX : ( uint64_t( 1 ) << bits ) - 1u;
                error = convertJsonNumberToUnsignedRange( &stored, value.getText(), maximum );
            }
            // Badly encoded number text is marked on the JSON value, the member becomes 0 and
            // success is returned, so the surrounding struct keeps reading.
            if( error == ErrorId_InvalidNumberEncoding )
            {
                value.setError( error );
                storeInteger( pDestination, size, 0u );
                return ErrorId_Ok;
            }
            if( error != ErrorId_Ok )
            {
                // Out of range: refused, the member keeps its value.
                return error;
            }
            storeInteger( pDestination, size, stored );
            return ErrorId_Ok;
        }

        // The default value record is always read as a float, even for an 8-byte member, and is
        // widened to double; with no default the member becomes 0.
        ErrorId storeDefaultFloat( uint8_t* pDestination, const ReflectionType* pType )
        {
            if( pType->size == 8u )
            {
                const double defaultValue =
                    pType->pDefaultValue != nullptr ? double( loadReflectedValue< float >( pType->pDefaultValue ) ) : 0.0;
                storeReflectedValue( pDestination, defaultValue );
            }
            else
            {
                const float defaultValue =
                    pType->pDefaultValue != nullptr ? loadReflectedValue< float >( pType->pDefaultValue ) : 0.0f;
                storeReflectedValue( pDestination, defaultValue );
            }
            return ErrorId_Ok;
        }

        // Only 4- and 8-byte members are accepted here. A converted value is stored only on
        // success, so an overflow returns its error and leaves the member as it was.
        ErrorId readFloat( uint8_t* pDestination, JsonValueRef value, const ReflectionType* pType,
                           const DataSchemaJsonReadOptions& options )
        {
            if( pType->size != 4u && pType->size != 8u )
            {
                return ErrorId_TypeMismatch;
            }
            if( !value.isKind( JsonNodeKind_Number ) )
            {
                // Any non-number, including a member absent from the object, takes the type's
                // default when useDefaults is set.
                return options.useDefaults != 0u ? storeDefaultFloat( pDestination, pType ) : ErrorId_NotFound;
            }
            ErrorId error;
            if( pType->size == 8u )
            {
                double converted = 0.0;
                error = convertJsonNumberToDouble( &converted, value.getText() );
                if( error == ErrorId_Ok )
                {
                    storeReflectedValue( pDestination, converted );
                }
            }
            else
            {
                // Correctly rounded, exponent included: a value the writer wrote reads back as the same float, and
                // "1.5e1" is 15 as it is for integer members.
                float converted = 0.0f;
                error = convertJsonNumberToFloat( &converted, value.getText() );
                if( error == ErrorId_Ok )
                {
                    storeReflectedValue( pDestination, converted );
                }
            }
            // Bad encoding is marked on the JSON value and replaced by the default, with success
            // returned.
            if( error == ErrorId_InvalidNumberEncoding )
            {
                value.setError( error );
                return storeDefaultFloat( pDestination, pType );
            }
            return error;
        }

        // Stores a pointer to a fresh copy made with options.pAllocator. With useDefaults, a
        // non-string value copies the type's default text, or the empty literal when there is
        // none.
        ErrorId readString( uint8_t* pDestination, JsonValueRef value, const ReflectionType* pType,
                            const DataSchemaJsonReadOptions& options )
        {
            const char* pText;
            if( value.isKind( JsonNodeKind_String ) )
            {
                pText = value.getText();
            }
            else if( options.useDefaults != 0u )
            {
                pText = static_cast< const char* >( pType->pDefaultValue );
            }
            else
            {
                return ErrorId_NotFound;
            }
            // The allocator is checked only after the text is chosen, so an absent value without
            // defaults gives ErrorId_NotFound even when there is no allocator.
            if( options.pAllocator == nullptr )
            {
                return ErrorId_InvalidArgument;
            }
            char* pCopy = copyText( options.pAllocator, pText );
            if( pCopy == nullptr )
            {
                return ErrorId_OutOfMemory;
            }
            storeReflectedValue( pDestination, pCopy );
            return ErrorId_Ok;
        }

        ErrorId readPointer( uint8_t* pDestination, JsonValueRef value )
        {
            // JSON null clears the pointer and marks the value with ErrorId_TypeMismatch, yet the
            // read still reports success.
            if( value.isKind( JsonNodeKind_Null ) )
            {
                storeReflectedValue< void* >( pDestination, nullptr );
                value.setError( ErrorId_TypeMismatch );
                return ErrorId_Ok;
            }
            // A number from a file or the network never becomes an address: the pointer keeps its value.
            return ErrorId_NotFound;
        }

        // Reads each named float component from the object's member of that name, always as a
        // 4-byte float at the component's offset. A non-object value leaves every component
        // untouched and counts as success.
        ErrorId readComponents( uint8_t* pDestination, JsonValueRef value, const ReflectionType* pType,
                                const DataSchemaJsonReadOptions& options )
        {
            if( !value.isKind( JsonNodeKind_Object ) )
            {
                return ErrorId_Ok;
            }
            const FloatTuple tuple = getFloatTuple( getTypeCategory( pType ) );
            ErrorId result = ErrorId_Ok;
            for( uint32_t index = 0u; index < tuple.count; ++index )
            {
                const FloatTupleComponent& component = tuple.pComponents[ index ];
                const ErrorId componentResult =
                    readFloat( pDestination + component.offset, value.findMember( component.pName ),
                               &ReflectionType_float, options );
                // Keeps the first result that is not success but still reads the remaining
                // components. Example: if x is absent without defaults and y is present, y is
                // stored and the result is ErrorId_NotFound.
                if( result == ErrorId_Ok )
                {
                    result = componentResult;
                }
            }
            return result;
        }

        ErrorId readEnum( uint8_t* pDestination, uint64_t capacity, JsonValueRef value, const ReflectionType* pType,
                          const DataSchemaJsonReadOptions& options )
        {
            const ReflectionType* pBase = pType->pBaseType;
            if( pBase == nullptr )
            {
                traceMissingEnumBase();
                return ErrorId_InvalidArgument;
            }
            // A non-string value is read as a number through the base type.
            if( !value.isKind( JsonNodeKind_String ) )
            {
                return readValue( pDestination, capacity, value, pBase, options );
            }
            if( !isReflectedIntegerWidth( pBase->size ) )
            {
                return ErrorId_TypeMismatch;
            }
            // The name path writes through storeInteger without going through readValue for the
            // base type, so the capacity is checked here.
            if( capacity < pBase->size )
            {
                return ErrorId_BufferTooSmall;
            }
            int64_t enumValue = 0;
            if( !findEnumValueByName( &enumValue, pType, value.getText() ) )
            {
                return ErrorId_NotFound;
            }
            storeInteger( pDestination, pBase->size, uint64_t( enumValue ) );
            return ErrorId_Ok;
        }

        // Reads the base type first, within at most the base's size, then each member. An absent
        // or mismatched member (ErrorId_NotFound) is skipped and keeps its value.
        ErrorId readStruct( uint8_t* pDestination, uint64_t capacity, JsonValueRef value, const ReflectionType* pType,
                            const DataSchemaJsonReadOptions& options )
        {
            const ReflectionType* pBase = pType->pBaseType;
            if( pBase != nullptr )
            {
                const uint64_t baseCapacity = capacity < pBase->size ? capacity : pBase->size;
                const ErrorId baseResult = readValue( pDestination, baseCapacity, value, pBase, options );
                if( baseResult != ErrorId_Ok )
                {
                    return baseResult;
                }
            }
            const bool isObject = value.isKind( JsonNodeKind_Object );
            for( uint64_t index = 0u; index < pType->memberCount; ++index )
            {
                const ReflectionMember& member = pType->pMembers[ index ];
                // offset > capacity is tested first, so the subtraction cannot wrap. Example: a
                // capacity of 8 with a member at offset 6 of size 4 leaves 2 bytes and stops with
                // ErrorId_BufferTooSmall.
                if( member.offset > capacity || capacity - member.offset < member.pType->size )
                {
                    return ErrorId_BufferTooSmall;
                }
                const JsonValueRef memberValue =
                    isObject ? value.findMember( member.pName ) : JsonValueRef{ value.pReader, JsonInvalidIndex };
                const ErrorId result =
                    readValue( pDestination + member.offset, member.pType->size, memberValue, member.pType, options );
                if( result == ErrorId_NumberOverflow || result == ErrorId_NumberUnderflow )
                {
                    // One number out of its member's range costs that member only, as a value of the wrong kind
                    // does: a settings file with "port": 70000 still gives every other member.
                    const char* pText = memberValue.getText();
                    traceWarning( "[dataschema_serialization] %s::%s refused %s: %s; the member keeps its value\n",
                                  pType->pName != nullptr ? pType->pName : "?", member.pName,
                                  pText != nullptr ? pText : "?", getErrorText( result ) );
                    memberValue.setError( result );
                    continue;
                }
                // Any other failure ends the struct read, leaving the members already written in
                // place.
                if( result != ErrorId_Ok && result != ErrorId_NotFound )
                {
                    return result;
                }
            }
            return ErrorId_Ok;
        }

        // Reads the array's elements into consecutive slots: 2 for an element beyond the last slot, else the first
        // result other than 0 (28 included).
        ErrorId readElements( uint8_t* pSlots, uint64_t slotCount, JsonValueRef value, const ReflectionType* pElement,
                              const DataSchemaJsonReadOptions& options )
        {
            uint64_t index = 0u;
            for( JsonValueRef element = value.getFirstChild(); element.isValid();
                 element = element.getNextSibling(), ++index )
            {
                // More JSON elements than slots fill every slot and then stop with
                // ErrorId_BufferTooSmall.
                if( index >= slotCount )
                {
                    return ErrorId_BufferTooSmall;
                }
                const ErrorId result =
                    readValue( pSlots + index * pElement->size, pElement->size, element, pElement, options );
                if( result != ErrorId_Ok )
                {
                    return result;
                }
            }
            return ErrorId_Ok;
        }

        ErrorId readDynamicArray( uint8_t* pDestination, JsonValueRef value, const ReflectionType* pType,
                                  const DataSchemaJsonReadOptions& options )
        {
            const ReflectionType* pElement = getElementType( pType );
            if( pElement == nullptr )
            {
                return ErrorId_InvalidArgument;
            }
            if( !value.isKind( JsonNodeKind_Array ) )
            {
                return ErrorId_NotFound;
            }
            if( options.pAllocator == nullptr )
            {
                return ErrorId_InvalidArgument;
            }
            const uint64_t count = value.getChildCount();
            // The header keeps a 32-bit count, so a larger child count is refused before
            // allocating.
            if( count > UINT32_MAX )
            {
                return ErrorId_OutOfMemory;
            }
            // Zeroed like a deep copy's block: elements a failed or missing read leaves behind are then empty, and
            // the writer and the release can walk the whole count safely.
            void* pBlock = options.pAllocator->allocate( count * pElement->size, 16u, AllocationFlag_Zero, nullptr );
            // A zero-element array may come back with a null block, and that is accepted.
            if( pBlock == nullptr && count != 0u )
            {
                return ErrorId_OutOfMemory;
            }
            // The header is stored before the elements are read, so after an element failure the
            // member still refers to the whole zeroed block. Example: 3 elements of size 4 give a
            // 12-byte block with count 3.
            storeReflectedValue( pDestination, ds::DynamicArrayHeader{ pBlock, uint32_t( count ) } );
            return readElements( static_cast< uint8_t* >( pBlock ), count, value, pElement, options );
        }

        ErrorId readStaticArray( uint8_t* pDestination, JsonValueRef value, const ReflectionType* pType,
                                 const DataSchemaJsonReadOptions& options )
        {
            const ReflectionType* pElement = getElementType( pType );
            if( pElement == nullptr )
            {
                return ErrorId_InvalidArgument;
            }
            if( getTypeCategory( pElement ) == TypeCategory_Character && value.isKind( JsonNodeKind_String ) )
            {
                // A text of exactly the array's size loses its last character without an error; a longer one is
                // cut the same way and answers 2.
                const uint64_t length =
                    copyString( reinterpret_cast< char* >( pDestination ), pType->size, value.getText() );
                return length > pType->size ? ErrorId_BufferTooSmall : ErrorId_Ok;
            }
            if( !value.isKind( JsonNodeKind_Array ) )
            {
                return ErrorId_NotFound;
            }
            // The slot count comes from the type, so a JSON array with fewer elements leaves the
            // trailing slots unchanged.
            return readElements( pDestination, getStaticArrayElementCount( pType ), value, pElement, options );
        }

        ErrorId readValue( uint8_t* pDestination, uint64_t capacity, JsonValueRef value, const ReflectionType* pType,
                           const DataSchemaJsonReadOptions& options )
        {
            if( pType == nullptr || pDestination == nullptr )
            {
                return ErrorId_InvalidArgument;
            }
            // Every category below relies on this check to write pType->size bytes.
            if( capacity < pType->size )
            {
                return ErrorId_BufferTooSmall;
            }
            const TypeCategory category = getTypeCategory( pType );
            // Float tuples are recognized before the switch, so their categories never reach it.
            if( isFloatTupleCategory( category ) )
            {
                return readComponents( pDestination, value, pType, options );
            }
            switch( category )
            {
            case TypeCategory_Bool:
                if( !value.isKind( JsonNodeKind_Bool ) )
                {
                    return ErrorId_NotFound;
                }
                *pDestination = value.getPayload() != 0u ? 1u : 0u;
                return ErrorId_Ok;
            case TypeCategory_Integer:
                return readInteger( pDestination, value, pType );
            case TypeCategory_Float:
                return readFloat( pDestination, value, pType, options );
            case TypeCategory_String:
                return readString( pDestination, value, pType, options );
            case TypeCategory_Character:
                // Only the first byte of the text is stored; an empty string stores its
                // terminating zero.
                if( !value.isKind( JsonNodeKind_String ) )
                {
                    return ErrorId_NotFound;
                }
                *pDestination = uint8_t( value.getText()[ 0 ] );
                return ErrorId_Ok;
            case TypeCategory_Pointer:
                return readPointer( pDestination, value );
            case TypeCategory_Guid:
            {
                // A non-string GUID value leaves the member untouched and counts as success, not
                // as ErrorId_NotFound.
                if( !value.isKind( JsonNodeKind_String ) )
                {
                    return ErrorId_Ok;
                }
                Guid guid;
                if( pType->size < 16u || !parseGuid( &guid, value.getText(), false ) )
                {
                    // A failed parse zeroes at most 16 bytes of the member before reporting
                    // ErrorId_NotFound.
                    memset( pDestination, 0, pType->size < 16u ? pType->size : 16u );
                    return ErrorId_NotFound;
                }
                storeReflectedValue( pDestination, guid );
                return ErrorId_Ok;
            }
            case TypeCategory_Typedef:
                // The typedef passes the same capacity and options on to its base type.
                return readValue( pDestination, capacity, value, pType->pBaseType, options );
            case TypeCategory_Enum:
                return readEnum( pDestination, capacity, value, pType, options );
            case TypeCategory_Struct:
                return readStruct( pDestination, capacity, value, pType, options );
            case TypeCategory_DynamicArray:
                return readDynamicArray( pDestination, value, pType, options );
            case TypeCategory_StaticArray:
                return readStaticArray( pDestination, value, pType, options );
            default:
                return ErrorId_TypeMismatch;
            }
        }

        // Declared ahead for writeStructMembers, writeElements and the typedef case.
        ErrorId writeValue( JsonWriteStream* pWriter, const uint8_t* pValue, uint64_t capacity, const char* pKey,
                            const ReflectionType* pType );

        // Opens the member's key on construction and closes it at the end of the scope.
        class KeyScope
        {
          public:
            KeyScope( JsonWriteStream* pWriter, const char* pKey ) : m_pWriter( pWriter ), m_pKey( pKey )
            {
                if( m_pKey != nullptr )
                {
                    m_pWriter->writeKey( m_pKey );
                }
            }
            // Runs on every return after construction, so each written key gets its endKey. A null
            // key, as for array elements and top-level values, writes neither.
            ~KeyScope()
            {
                if( m_pKey != nullptr )
                {
                    m_pWriter->endKey();
                }
            }
            KeyScope( const KeyScope& ) = delete;
            KeyScope& operator=( const KeyScope& ) = delete;

          private:
            // The writer is not owned; it must outlive the scope.
            JsonWriteStream* m_pWriter;
            const char* m_pKey;
        };

        // Walks up the base chain past non-struct bases to the nearest struct and writes its
        // members first, into the same JSON object, so inherited members come out flat before the
        // type's own.
        ErrorId writeStructMembers( JsonWriteStream* pWriter, const uint8_t* pValue, uint64_t capacity,
                                    const ReflectionType* pType )
        {
            const ReflectionType* pBase = pType->pBaseType;
            while( pBase != nullptr && getTypeCategory( pBase ) != TypeCategory_Struct )
            {
                pBase = pBase->pBaseType;
            }
            if( pBase != nullptr )
            {
                const ErrorId baseResult =
                    writeStructMembers( pWriter, pValue, capacity < pBase->size ? capacity : pBase->size, pBase );
                if( baseResult != ErrorId_Ok )
                {
                    return baseResult;
                }
            }
            for( uint64_t index = 0u; index < pType->memberCount; ++index )
            {
                const ReflectionMember& member = pType->pMembers[ index ];
                // A member past the capacity gets a capacity of 0, or less than its size, so
                // writeValue answers ErrorId_BufferTooSmall. Example: a capacity of 8 and a member
                // at offset 6 of size 4 give 2.
                const uint64_t room = member.offset <= capacity ? capacity - member.offset : 0u;
                const uint64_t memberCapacity = room < member.pType->size ? room : member.pType->size;
                const ErrorId result =
                    writeValue( pWriter, pValue + member.offset, memberCapacity, member.pName, member.pType );
                if( result != ErrorId_Ok )
                {
                    return result;
                }
            }
            return ErrorId_Ok;
        }

        // Stops at the first element that fails but still closes the array, keeping the brackets
        // balanced.
        ErrorId writeElements( JsonWriteStream* pWriter, const uint8_t* pElements, uint64_t count,
                               const ReflectionType* pElement )
        {
            pWriter->beginArray();
            ErrorId result = ErrorId_Ok;
            for( uint64_t index = 0u; index < count && result == ErrorId_Ok; ++index )
            {
                result = writeValue( pWriter, pElements + index * pElement->size, pElement->size, nullptr, pElement );
            }
            pWriter->endArray();
            return result;
        }

        ErrorId writeEnum( JsonWriteStream* pWriter, const uint8_t* pValue, const char* pKey,
                           const ReflectionType* pType )
        {
            const ReflectionType* pBase = pType->pBaseType;
            if( pBase == nullptr )
            {
                traceMissingEnumBase();
                return ErrorId_InvalidArgument;
            }
            if( !isReflectedIntegerWidth( pBase->size ) )
            {
                return ErrorId_TypeMismatch;
            }
            // The name is looked up before the key is opened, so an unknown value is traced and
            // writes neither key nor value.
            const int64_t value = loadSignedInteger( pValue, pBase->size );
            const char* pName = getEnumValueName( pType, value );
            if( pName == nullptr )
            {
                traceError( "[dataschema_serialization] Enum name for value '%i' in type '%s' not found.\n", value,
                            pType->pName );
                return ErrorId_NotFound;
            }
            KeyScope key( pWriter, pKey );
            pWriter->writeEscapedString( pName );
            return ErrorId_Ok;
        }

        ErrorId writeValue( JsonWriteStream* pWriter, const uint8_t* pValue, uint64_t capacity, const char* pKey,
                            const ReflectionType* pType )
        {
            if( pType == nullptr || pValue == nullptr )
            {
                return ErrorId_InvalidArgument;
            }
            if( capacity < pType->size )
            {
                return ErrorId_BufferTooSmall;
            }
            const TypeCategory category = getTypeCategory( pType );
            const FloatTuple tuple = getFloatTuple( category );
            // A float tuple is written as an object of its named components, each loaded as a
            // float and widened to double.
            if( tuple.count != 0u )
            {
                KeyScope key( pWriter, pKey );
                pWriter->beginObject();
                for( uint32_t index = 0u; index < tuple.count; ++index )
                {
                    const FloatTupleComponent& component = tuple.pComponents[ index ];
                    pWriter->writeKey( component.pName );
                    pWriter->writeDouble( double( loadReflectedValue< float >( pValue + component.offset ) ) );
                    pWriter->endKey();
                }
                pWriter->endObject();
                return ErrorId_Ok;
            }
            switch( category )
            {
            case TypeCategory_Bool:
            {
                KeyScope key( pWriter, pKey );
                pWriter->writeBool( *pValue != 0u ? 1u : 0u );
                return ErrorId_Ok;
            }
            case TypeCategory_Integer:
            {
                if( !isReflectedIntegerWidth( pType->size ) )
                {
                    return ErrorId_TypeMismatch;
                }
                KeyScope key( pWriter, pKey );
                if( isSignedType( pType ) )
                {
                    pWriter->writeInt64( loadSignedInteger( pValue, pType->size ) );
                }
                else
                {
                    // Unsigned values are loaded through the same 64-bit slot and reinterpreted as
                    // uint64_t for writing.
                    int64_t value = 0;
                    loadReflectedInteger( &value, pValue, pType->size, false );
                    pWriter->writeUInt64( uint64_t( value ) );
                }
                return ErrorId_Ok;
            }
            case TypeCategory_Float:
            {
                double value;
                // 2-byte half floats are widened through convertHalfToFloat and written as
                // doubles.
                if( pType->size == 2u )
                {
                    float single;
                    convertHalfToFloat( &single, loadReflectedValue< uint16_t >( pValue ) );
                    value = double( single );
                }
                else if( pType->size == 4u )
                {
                    value = double( loadReflectedValue< float >( pValue ) );
                }
                else if( pType->size == 8u )
                {
                    value = loadReflectedValue< double >( pValue );
                }
                else
                {
                    return ErrorId_TypeMismatch;
                }
                KeyScope key( pWriter, pKey );
                pWriter->writeDouble( value );
                return ErrorId_Ok;
            }
            case TypeCategory_String:
            {
                KeyScope key( pWriter, pKey );
                pWriter->writeEscapedString( loadReflectedValue< const char* >( pValue ) );
                return ErrorId_Ok;
            }
            case TypeCategory_Character:
            {
                KeyScope key( pWriter, pKey );
                // Writes one character, or an empty string when the byte is zero.
                pWriter->writeEscapedStringRange( reinterpret_cast< const char* >( pValue ), *pValue != 0u ? 1u : 0u );
                return ErrorId_Ok;
            }
            case TypeCategory_Pointer:
            {
                KeyScope key( pWriter, pKey );
                const void* pPointer = loadReflectedValue< const void* >( pValue );
                if( pPointer == nullptr )
                {
                    pWriter->writeNull();
                }
                else
                {
                    // A non-null pointer is written as its address number. readPointer accepts
                    // only null, so such a number reads back as ErrorId_NotFound and the member
                    // keeps its value.
                    pWriter->writeUInt64( uint64_t( reinterpret_cast< uintptr_t >( pPointer ) ) );
                }
                return ErrorId_Ok;
            }
            case TypeCategory_Guid:
            {
                // The size is checked before the key opens, so a short GUID type writes nothing.
                if( pType->size < 16u )
                {
                    return ErrorId_TypeMismatch;
                }
                const Guid guid = loadReflectedValue< Guid >( pValue );
                char text[ GuidTextSize ];
                formatGuid( text, sizeof( text ), &guid );
                KeyScope key( pWriter, pKey );
                pWriter->writeEscapedString( text );
                return ErrorId_Ok;
            }
            case TypeCategory_Typedef:
                return writeValue( pWriter, pValue, capacity, pKey, pType->pBaseType );
            case TypeCategory_Enum:
                return writeEnum( pWriter, pValue, pKey, pType );
            case TypeCategory_Struct:
            {
                KeyScope key( pWriter, pKey );
                pWriter->beginObject();
                const ErrorId result = writeStructMembers( pWriter, pValue, capacity, pType );
                pWriter->endObject();
                return result;
            }
            case TypeCategory_DynamicArray:
            {
                const ReflectionType* pElement = getElementType( pType );
                if( pElement == nullptr )
                {
                    return ErrorId_InvalidArgument;
                }
                const ds::DynamicArrayHeader header = loadReflectedValue< ds::DynamicArrayHeader >( pValue );
                KeyScope key( pWriter, pKey );
                // A null data pointer writes an empty array, whatever the count says.
                return writeElements( pWriter, static_cast< const uint8_t* >( header.pData ),
                                      header.pData != nullptr ? header.count : 0u, pElement );
            }
            case TypeCategory_StaticArray:
            {
                const ReflectionType* pElement = getElementType( pType );
                if( pElement == nullptr )
                {
                    return ErrorId_InvalidArgument;
                }
                KeyScope key( pWriter, pKey );
                if( getTypeCategory( pElement ) == TypeCategory_Character )
                {
                    const char* pText = reinterpret_cast< const char* >( pValue );
                    // Character arrays are written as text up to the first zero byte or the array
                    // size, matching the string path in readStaticArray.
                    pWriter->writeEscapedStringRange( pText, strnlen( pText, pType->size ) );
                    return ErrorId_Ok;
                }
                return writeElements( pWriter, pValue, getStaticArrayElementCount( pType ), pElement );
            }
            default:
                return ErrorId_TypeMismatch;
            }
        }
    }

    // Public entry point that adds nothing beyond the byte-pointer cast.
    ErrorId readDataSchemaJsonValue( void* pDestination, uint64_t capacity, JsonValueRef value,
                                     const ReflectionType* pType, const DataSchemaJsonReadOptions& options )
    {
        return readValue( static_cast< uint8_t* >( pDestination ), capacity, value, pType, options );
    }

    ErrorId readDataSchemaValueFromJsonDoc( void* pDestination, uint64_t capacity, JsonDoc* pDocument,
                                            MemoryAllocator* pAllocator, const ReflectionType* pType,
                                            uint8_t useDefaults )
    {
        if( pDocument == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        // Reading starts from the reader's root node.
        JsonReader reader( pDocument );
        const DataSchemaJsonReadOptions options{ pAllocator, useDefaults };
        return readDataSchemaJsonValue( pDestination, capacity, reader.root, pType, options );
    }

    ErrorId readDataSchemaValueFromJson( void* pDestination, uint64_t capacity, ReadStream* pStream,
                                         MemoryAllocator* pAllocator, const ReflectionType* pType, uint8_t useDefaults )
    {
        // destroy runs whether or not the parse succeeded, so a partial document is released too.
        JsonDoc document;
        ErrorId result = document.parse( pAllocator, pStream );
        if( result == ErrorId_Ok )
        {
            result =
                readDataSchemaValueFromJsonDoc( pDestination, capacity, &document, pAllocator, pType, useDefaults );
        }
        document.destroy();
        return result;
    }

    ErrorId readDataSchemaValueFromJson( void* pDestination, uint64_t capacity, const char* pText, uint64_t textLength,
                                         const ReflectionType* pType, uint8_t useDefaults )
    {
        // A null text becomes a zero-length stream. The thread allocator is used for both parsing
        // and string and array storage, so read strings and blocks come from it.
        MemoryReadStream stream( pText, pText != nullptr ? textLength : 0u, "<memory>" );
        return readDataSchemaValueFromJson( pDestination, capacity, &stream, getThreadAllocator(), pType, useDefaults );
    }

    ErrorId writeDataSchemaJsonValue( JsonWriteStream* pWriter, const void* pValue, uint64_t capacity, const char* pKey,
                                      const ReflectionType* pType )
    {
        if( pWriter == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        return writeValue( pWriter, static_cast< const uint8_t* >( pValue ), capacity, pKey, pType );
    }

    ErrorId writeDataSchemaValueAsJson( WriteStream* pStream, const void* pValue, uint64_t capacity,
                                        const ReflectionType* pType, uint8_t pretty )
    {
        if( pStream == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        // The writer is constructed and destroyed around the single write, whatever its result.
        JsonWriteStream writer;
        writer.construct( pStream, pretty );
        const ErrorId result = writeDataSchemaJsonValue( &writer, pValue, capacity, nullptr, pType );
        writer.destroy();
        return result;
    }

    void writeJsonStringMember( JsonWriteStream* pWriter, const char* pKey, const char* pText )
    {
        pWriter->writeKeyAndEscapedString( pKey, pText );
    }

    void writeJsonUInt64Member( JsonWriteStream* pWriter, const char* pKey, uint64_t value )
    {
        // Writes the key, then the number, then endKey, the same pattern KeyScope follows.
        pWriter->writeKey( pKey );
        pWriter->writeUInt64( value );
        pWriter->endKey();
    }

    void writeJsonString( JsonWriteStream* pWriter, const char* pText )
    {
        pWriter->writeEscapedString( pText );
    }
}
