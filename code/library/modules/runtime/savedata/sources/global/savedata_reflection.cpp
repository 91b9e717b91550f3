/*
 * Saves reflected structs into save documents and loads them back, driven by the ReflectionType
 * descriptions. writeReflectedStruct and readReflectedStruct open a named object that carries the
 * signature element. writeReflectedMembers and readReflectedMembers then walk the base struct
 * first and then each member at its offset. writeReflectedMember and readReflectedMember choose a
 * scalar, vector, enum, nested-struct or array helper by the member's category. Arrays of structs
 * recurse into the member walk for each element, while other arrays go out as binary blobs. Reads
 * fold per-member answers through combineReadResults, and each successful enterObject or
 * enterArray is followed by the matching leave call, which keeps the load position balanced.
 */
#include "savedata/sources/global/savedata_reflection.h"

#include "base/sources/global/trace.h"
#include "dataschema/sources/global/reflection.h"
#include "dataschema/sources/global/reflection_access.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "savedata/sources/global/savedata_handler.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Member types are stored as what a Typedef names; a Const layer is a kind of its own that is not stored.
        const ReflectionType* skipTypedefs( const ReflectionType* pType )
        {
            // A null type stops the loop and is returned as null, so callers see it as
            // TypeCategory_Root and reject it.
            while( pType != nullptr && getTypeCategory( pType ) == TypeCategory_Typedef )
            {
                pType = pType->pBaseType;
            }
            return pType;
        }

        // The base struct of a struct, past Typedef and Const layers; null without one.
        const ReflectionType* getBaseStruct( const ReflectionType* pType )
        {
            // Non-struct types never have a base struct, so callers can pass any member type here.
            if( getTypeCategory( pType ) != TypeCategory_Struct )
            {
                return nullptr;
            }
            const ReflectionType* pBase = skipReflectionAliases( pType->pBaseType );
            return pBase != nullptr && getTypeCategory( pBase ) == TypeCategory_Struct ? pBase : nullptr;
        }

        // Arrays of structs step through memory by the element size rounded up to its alignment.
        uint64_t getElementStride( const ReflectionType* pElement )
        {
            // An alignment of 0 is treated as 1, so the stride is then just the size. For example,
            // size 12 with alignment 8 gives (12 + 7) / 8 * 8 = 16.
            const uint64_t alignment = pElement->alignment != 0u ? pElement->alignment : 1u;
            return ( uint64_t( pElement->size ) + alignment - 1u ) / alignment * alignment;
        }

        // The float components of the vector kinds; none for any other kind (matrices have no element of their own).
        FloatTuple getVectorComponents( TypeCategory category )
        {
            // Only vector tuples are returned; anything else gets a count of 0, which the member
            // dispatchers test to skip the vector path.
            const FloatTuple tuple = getFloatTuple( category );
            return tuple.isVector ? tuple : FloatTuple{ nullptr, 0u, false };
        }

        // Chooses the writer by byte width. Widths other than 1, 2, 4 or 8 set
        // ErrorId_InvalidValue on the state and return false.
        bool writeInteger( SaveDataSaveState* pState, const char* pName, const void* pValue, uint32_t size,
                           bool isSigned )
        {
            switch( size )
            {
            case 1u:
                return isSigned ? pState->writeInt8( pName, loadReflectedValue< int8_t >( pValue ) )
                                : pState->writeUInt8( pName, loadReflectedValue< uint8_t >( pValue ) );
            case 2u:
                return isSigned ? pState->writeInt16( pName, loadReflectedValue< int16_t >( pValue ) )
                                : pState->writeUInt16( pName, loadReflectedValue< uint16_t >( pValue ) );
            case 4u:
                return isSigned ? pState->writeInt32( pName, loadReflectedValue< int32_t >( pValue ) )
                                : pState->writeUInt32( pName, loadReflectedValue< uint32_t >( pValue ) );
            case 8u:
                return isSigned ? pState->writeInt64( pName, loadReflectedValue< int64_t >( pValue ) )
                                : pState->writeUInt64( pName, loadReflectedValue< uint64_t >( pValue ) );
            default:
                pState->setError( ErrorId_InvalidValue );
                return false;
            }
        }

        // False when the member is missing or the document failed during the read; the value is stored only when
        // found.
        template< typename T >
        bool readScalar( SaveDataLoadState* pState, bool ( SaveDataLoadState::*read )( T*, const char* ),
                         void* pDestination, const char* pName )
        {
            // The destination is written only after a successful read, so a missing member leaves
            // the caller's value as it was.
            T value{};
            if( !( pState->*read )( &value, pName ) )
            {
                return false;
            }
            storeReflectedValue( pDestination, value );
            return true;
        }

        // Mirrors writeInteger by width. A bad width sets ErrorId_InvalidValue and still answers
        // Missing rather than Failed.
        SaveDataReadResult readInteger( SaveDataLoadState* pState, void* pDestination, const char* pName, uint32_t size,
                                        bool isSigned )
        {
            bool found = false;
            switch( size )
            {
            case 1u:
                found = isSigned ? readScalar( pState, &SaveDataLoadState::readInt8, pDestination, pName )
                                 : readScalar( pState, &SaveDataLoadState::readUInt8, pDestination, pName );
                break;
            case 2u:
                found = isSigned ? readScalar( pState, &SaveDataLoadState::readInt16, pDestination, pName )
                                 : readScalar( pState, &SaveDataLoadState::readUInt16, pDestination, pName );
                break;
            case 4u:
                found = isSigned ? readScalar( pState, &SaveDataLoadState::readInt32, pDestination, pName )
                                 : readScalar( pState, &SaveDataLoadState::readUInt32, pDestination, pName );
                break;
            case 8u:
                found = isSigned ? readScalar( pState, &SaveDataLoadState::readInt64, pDestination, pName )
                                 : readScalar( pState, &SaveDataLoadState::readUInt64, pDestination, pName );
                break;
            default:
                pState->setError( ErrorId_InvalidValue );
                return SaveDataReadResult_Missing;
            }
            return found ? SaveDataReadResult_Complete : SaveDataReadResult_Missing;
        }

        bool writeVector( SaveDataSaveState* pState, const char* pName, const void* pValue, const FloatTuple& vector )
        {
            // Checked before beginObject so that a writer already in error does not open an object
            // it would then have to close.
            if( pState->hasWriterError() )
            {
                return false;
            }
            pState->beginObject( pName );
            bool result = true;
            for( uint32_t i = 0u; i < vector.count; ++i )
            {
                const FloatTupleComponent& component = vector.pComponents[ i ];
                const uint8_t* pComponent = static_cast< const uint8_t* >( pValue ) + component.offset;
                const float value = loadReflectedValue< float >( pComponent );
                // The write comes before "&& result", so every component is still written after an
                // earlier one fails.
                result = pState->writeFloat( component.pName, value ) && result;
            }
            pState->endObject();
            return result;
        }

        SaveDataReadResult readVector( SaveDataLoadState* pState, void* pValue, const char* pName,
                                       const FloatTuple& vector )
        {
            // An absent object is Missing; once the object exists, any shortfall is at worst
            // Partial.
            if( !pState->enterObject( pName ) )
            {
                return SaveDataReadResult_Missing;
            }
            uint32_t found = 0u;
            for( uint32_t i = 0u; i < vector.count; ++i )
            {
                const FloatTupleComponent& component = vector.pComponents[ i ];
                uint8_t* pComponent = static_cast< uint8_t* >( pValue ) + component.offset;
                if( readScalar( pState, &SaveDataLoadState::readFloat, pComponent, component.pName ) )
                {
                    ++found;
                }
            }
            pState->leaveObject();
            // Even zero components found gives Partial, not Missing. With 3 components and 2
            // found, the answer is Partial.
            return found == vector.count ? SaveDataReadResult_Complete : SaveDataReadResult_Partial;
        }

        bool writeEnumMember( SaveDataSaveState* pState, const char* pName, const void* pValue,
                              const ReflectionType* pType )
        {
            // An enum without values writes nothing and counts as success, so its member is simply
            // absent from the document.
            if( pType->enumValueCount == 0u )
            {
                return true;
            }
            // The integer type under the enum tells its signedness: a uint8 enum's 200 is 200, not -56.
            const ReflectionType* pInteger = skipReflectionAliases( pType->pBaseType );
            const bool isSigned = pInteger != nullptr ? isSignedType( pInteger ) : isSignedType( pType );
            int64_t value = 0;
            if( !loadReflectedInteger( &value, pValue, pType->size, isSigned ) )
            {
                pState->setError( ErrorId_InvalidValue );
                return false;
            }
            // A value with no name in the enum returns false without setting an error on the
            // state.
            const char* pValueName = getEnumValueName( pType, value );
            if( pValueName == nullptr )
            {
                return false;
            }
            return pState->writeString( pName, pValueName );
        }

        SaveDataReadResult readEnumMember( SaveDataLoadState* pState, void* pValue, const char* pName,
                                           const ReflectionType* pType )
        {
            // The stored value name is read into a fixed 128-byte buffer; readString is given its
            // size.
            char text[ 128 ];
            text[ 0 ] = '\0';
            if( !pState->readString( text, sizeof( text ), pName ) )
            {
                return SaveDataReadResult_Missing;
            }
            // The width is checked only after the string was found, so an absent member stays
            // Missing even for an unsupported width.
            if( !isReflectedIntegerWidth( pType->size ) )
            {
                pState->setError( ErrorId_InvalidValue );
                return SaveDataReadResult_Missing;
            }
            // Names are matched linearly and the first match wins. An unknown name answers Missing
            // and leaves the destination untouched.
            for( uint64_t i = 0u; i < pType->enumValueCount; ++i )
            {
                const ReflectionEnumValue& entry = pType->pEnumValues[ i ];
                if( entry.pName != nullptr && strcmp( entry.pName, text ) == 0 )
                {
                    const int64_t value = entry.value;
                    memcpy( pValue, &value, pType->size );  // the low bytes of a little-endian value
                    return SaveDataReadResult_Complete;
                }
            }
            return SaveDataReadResult_Missing;
        }

        bool writeStructArray( SaveDataSaveState* pState, const char* pName, const uint8_t* pElements, uint64_t count,
                               const ReflectionType* pElement )
        {
            // An early writer error returns before beginArray, so no array is left open.
            if( pState->hasWriterError() )
            {
                return false;
            }
            pState->beginArray( pName );
            const uint64_t stride = getElementStride( pElement );
            bool result = true;
            for( uint64_t i = 0u; i < count; ++i )
            {
                // After an error, the remaining elements are skipped but the loop still ends with
                // endArray, keeping begin and end paired.
                if( pState->hasWriterError() )
                {
                    result = false;
                    continue;
                }
                // Each element is an unnamed object holding that element's members.
                pState->beginObject( "" );
                // Element i starts i strides from the first element, using the aligned stride
                // rather than the raw size.
                result = SaveData::writeReflectedMembers( pState, pElement, pElements + i * stride ) && result;
                pState->endObject();
            }
            pState->endArray();
            return result;
        }

        // Reads consecutive entries of the named array into at most capacity elements; *pCount is the number read.
        SaveDataReadResult readStructArray( SaveDataLoadState* pState, const char* pName, uint8_t* pElements,
                                            uint64_t capacity, const ReflectionType* pElement, uint64_t* pCount )
        {
            if( !pState->enterArray( pName ) )
            {
                return SaveDataReadResult_Missing;
            }
            const uint64_t stride = getElementStride( pElement );
            // Starts as Missing, so that the first element's answer becomes the running result
            // through combineReadResults.
            SaveDataReadResult result = SaveDataReadResult_Missing;
            uint64_t count = 0u;
            // Reading stops at capacity or when nextElement reports no further entry; stored
            // entries beyond capacity are ignored.
            while( count < capacity )
            {
                result = SaveData::combineReadResults(
                    result, SaveData::readReflectedMembers( pElements + count * stride, pState, pElement ) );
                // The count includes the element just read, before asking for the next one.
                ++count;
                if( !pState->nextElement() )
                {
                    break;
                }
            }
            // leaveArray runs on every path after a successful enterArray.
            pState->leaveArray();
            *pCount = count;
            return result;
        }

        bool isStructElement( const ReflectionType* pElement )
        {
            return pElement != nullptr && getTypeCategory( pElement ) == TypeCategory_Struct;
        }

        // The number of elements of a static array that lie wholly inside it, stepped by the element stride.
        uint64_t getStaticArrayCapacity( const ReflectionType* pArray, const ReflectionType* pElement )
        {
            // The declared count is capped by how many strides fit in the array's byte size.
            const uint64_t count = getStaticArrayElementCount( pArray );
            const uint64_t stride = getElementStride( pElement );
            if( count == 0u || stride == 0u || pArray->size < pElement->size )
            {
                return 0u;
            }
            // The last element needs only its size, not a full stride. For example, size 40,
            // element size 12 and stride 16 give (40 - 12) / 16 + 1 = 2, so a declared count of 3
            // is capped at 2.
            const uint64_t fitting = ( pArray->size - pElement->size ) / stride + 1u;
            return count < fitting ? count : fitting;
        }
    }  // namespace

    SaveDataReadResult SaveData::combineReadResults( SaveDataReadResult result, SaveDataReadResult member )
    {
        // With Missing, Complete, Missing in turn, the result goes Missing, then Complete, then
        // Partial. Once Failed, it stays Failed.
        switch( result )
        {
        case SaveDataReadResult_Failed:
            return SaveDataReadResult_Failed;
        case SaveDataReadResult_Missing:
            return member;
        case SaveDataReadResult_Partial:
            return member == SaveDataReadResult_Failed ? SaveDataReadResult_Failed : SaveDataReadResult_Partial;
        case SaveDataReadResult_Complete:
        // Any unknown result value is treated like Complete.
        default:
            return member == SaveDataReadResult_Missing ? SaveDataReadResult_Partial : member;
        }
    }

    bool SaveData::writeReflectedStruct( SaveDataSaveState* pState, const char* pName, const void* pValue,
                                         const char* pTypeName )
    {
        // An unknown type name returns false before anything is written to the document.
        const ReflectionType* pType = findReflectionTypeByName( pTypeName );
        if( pType == nullptr )
        {
            return false;
        }
        pState->beginObject( pName );
        if( pState->hasWriterError() )
        {
            return false;
        }
        // The signature CRC is written before the members, under the name that readReflectedStruct
        // requires to be present.
        const bool signatureWritten = pState->writeUInt32( SaveDataSignatureElementName, pType->signatureCrc );
        // The members are written even if the signature write failed; both outcomes decide the
        // return value.
        const bool membersWritten = writeReflectedMembers( pState, pType, pValue );
        pState->endObject();
        return signatureWritten && membersWritten;
    }

    bool SaveData::writeReflectedMembers( SaveDataSaveState* pState, const ReflectionType* pType, const void* pValue )
    {
        bool result = true;
        // The base struct's members are written first, from the same pointer, so its offsets count
        // from the start of the derived value.
        if( const ReflectionType* pBase = getBaseStruct( pType ) )
        {
            result = writeReflectedMembers( pState, pBase, pValue );
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pValue );
        for( uint64_t i = 0u; i < pType->memberCount; ++i )
        {
            const ReflectionMember& member = pType->pMembers[ i ];
            // The member write is evaluated before "&& result", so a failed member does not stop
            // the remaining ones.
            result = writeReflectedMember( pState, member.pType, pBytes + member.offset, member.pName ) && result;
        }
        return result;
    }

    bool SaveData::writeReflectedMember( SaveDataSaveState* pState, const ReflectionType* pMemberType,
                                         const void* pMemberValue, const char* pMemberName )
    {
        const ReflectionType* pType = skipTypedefs( pMemberType );
        // A null type maps to TypeCategory_Root, which falls to the default case and is rejected
        // with ErrorId_InvalidValue.
        const TypeCategory category = pType != nullptr ? getTypeCategory( pType ) : TypeCategory_Root;
        const FloatTuple vector = getVectorComponents( category );
        // Vector kinds are handled before the switch, as an object of named float components.
        if( vector.count != 0u )
        {
            return writeVector( pState, pMemberName, pMemberValue, vector );
        }
        switch( category )
        {
        case TypeCategory_Bool:
            // A bool is read as one byte, and any non-zero byte is stored as true.
            return pState->writeBool( pMemberName, loadReflectedValue< uint8_t >( pMemberValue ) != 0u );
        case TypeCategory_Integer:
            return writeInteger( pState, pMemberName, pMemberValue, pType->size, isSignedType( pType ) );
        case TypeCategory_Float:
            if( pType->size != 4u )
            {
                break;  // a float64 has no element of its own
            }
            return pState->writeFloat( pMemberName, loadReflectedValue< float >( pMemberValue ) );
        case TypeCategory_Character:
            // A character is one byte, widened to a UInt64 element; readReflectedMember narrows it
            // back.
            return pState->writeUInt64( pMemberName, loadReflectedValue< uint8_t >( pMemberValue ) );
        case TypeCategory_Enum:
            return writeEnumMember( pState, pMemberName, pMemberValue, pType );
        case TypeCategory_Struct:
        {
            // A writer already in error returns before beginObject, so the nested object is never
            // left half-open.
            if( pState->hasWriterError() )
            {
                return false;
            }
            pState->beginObject( pMemberName );
            const bool result = writeReflectedMembers( pState, pType, pMemberValue );
            pState->endObject();
            return result;
        }
        case TypeCategory_DynamicArray:
        {
            const ReflectionType* pElement = skipTypedefs( pType->pBaseType );
            if( pElement == nullptr )
            {
                break;
            }
            // The member's own bytes hold a header with a data pointer and a count, not the
            // elements themselves.
            const auto header = loadReflectedValue< ds::DynamicArrayHeader >( pMemberValue );
            // A null data pointer writes an empty array or blob whatever count the header holds.
            const uint64_t count = header.pData != nullptr ? header.count : 0u;
            if( isStructElement( pElement ) )
            {
                return writeStructArray( pState, pMemberName, static_cast< const uint8_t* >( header.pData ), count,
                                         pElement );
            }
            // Non-struct elements are written as one raw binary blob of count times the element
            // size.
            return pState->writeBinary( pMemberName, header.pData, count * pElement->size );
        }
        case TypeCategory_StaticArray:
        {
            const ReflectionType* pElement = skipTypedefs( pType->pBaseType );
            if( pElement == nullptr )
            {
                break;
            }
            if( isStructElement( pElement ) )
            {
                return writeStructArray( pState, pMemberName, static_cast< const uint8_t* >( pMemberValue ),
                                         getStaticArrayCapacity( pType, pElement ), pElement );
            }
            // Non-struct static arrays are written as the whole declared byte size of the array
            // type.
            return pState->writeBinary( pMemberName, pMemberValue, pType->size );
        }
        default:
            break;
        }
        // Reached for null or unsupported kinds, for float64, and for arrays without an element
        // type.
        pState->setError( ErrorId_InvalidValue );
        return false;
    }

    SaveDataReadResult SaveData::readReflectedStruct( uint32_t* pStoredSignature, void* pValue,
                                                      SaveDataLoadState* pState, const char* pName,
                                                      const char* pTypeName )
    {
        // An unknown type is Failed, not Missing, even when the document holds the object.
        const ReflectionType* pType = findReflectionTypeByName( pTypeName );
        if( pType == nullptr )
        {
            return SaveDataReadResult_Failed;
        }
        if( !pState->enterObject( pName ) )
        {
            return SaveDataReadResult_Missing;
        }
        // Failed stays the answer when the document already has an error or the object lacks its
        // signature element.
        SaveDataReadResult result = SaveDataReadResult_Failed;
        if( pState->document.error != ErrorId_Ok || !pState->hasElement( SaveDataSignatureElementName ) )
        {
            // A stored struct without its signature element counts as a parse error on the load
            // state.
            pState->setError( ErrorId_ParseError );
        }
        else
        {
            // Stored for whoever wants to tell versions apart; a changed type is still read member by member.
            uint32_t signature = 0u;
            // The read's result is not checked; on a failed read the zero-initialised signature is
            // what gets passed on.
            pState->readUInt32( &signature, SaveDataSignatureElementName );
            if( pStoredSignature != nullptr )
            {
                *pStoredSignature = signature;
            }
            result = readReflectedMembers( pValue, pState, pType );
        }
        // The object is left on both branches, keeping the load position balanced.
        pState->leaveObject();
        return result;
    }

    SaveDataReadResult SaveData::readReflectedMembers( void* pValue, SaveDataLoadState* pState,
                                                       const ReflectionType* pType )
    {
        // Starts as Missing, so a struct with no stored members at all answers Missing.
        SaveDataReadResult result = SaveDataReadResult_Missing;
        if( const ReflectionType* pBase = getBaseStruct( pType ) )
        {
            // The base struct is read first into the same pointer, as in writeReflectedMembers,
            // and its answer seeds the running result.
            result = readReflectedMembers( pValue, pState, pBase );
        }
        uint8_t* pBytes = static_cast< uint8_t* >( pValue );
        for( uint64_t i = 0u; i < pType->memberCount; ++i )
        {
            const ReflectionMember& member = pType->pMembers[ i ];
            // The members are folded in order, so a missing member after a read one lowers
            // Complete to Partial.
            result = combineReadResults(
                result, readReflectedMember( pBytes + member.offset, pState, member.pType, member.pName ) );
        }
        return result;
    }

    SaveDataReadResult SaveData::readReflectedMember( void* pMemberValue, SaveDataLoadState* pState,
                                                      const ReflectionType* pMemberType, const char* pMemberName )
    {
        // An absent member, or any earlier document error, answers Missing before any helper runs,
        // so the destination keeps its value.
        if( pState->document.error != ErrorId_Ok || !pState->hasElement( pMemberName ) )
        {
            return SaveDataReadResult_Missing;
        }
        const ReflectionType* pType = skipTypedefs( pMemberType );
        const TypeCategory category = pType != nullptr ? getTypeCategory( pType ) : TypeCategory_Root;
        const FloatTuple vector = getVectorComponents( category );
        if( vector.count != 0u )
        {
            return readVector( pState, pMemberValue, pMemberName, vector );
        }
        switch( category )
        {
        case TypeCategory_Bool:
        {
            bool value = false;
            if( !pState->readBool( &value, pMemberName ) )
            {
                return SaveDataReadResult_Missing;
            }
            // Bools are stored back as one byte, 1 or 0, the same width writeReflectedMember
            // reads.
            storeReflectedValue( pMemberValue, uint8_t( value ? 1u : 0u ) );
            return SaveDataReadResult_Complete;
        }
        case TypeCategory_Integer:
            return readInteger( pState, pMemberValue, pMemberName, pType->size, isSignedType( pType ) );
        case TypeCategory_Float:
            if( pType->size != 4u )
            {
                // A float member that is not four bytes wide cannot be read and sets
                // ErrorId_InvalidValue.
                pState->setError( ErrorId_InvalidValue );
                return SaveDataReadResult_Missing;
            }
            return readScalar( pState, &SaveDataLoadState::readFloat, pMemberValue, pMemberName )
                       ? SaveDataReadResult_Complete
                       : SaveDataReadResult_Missing;
        case TypeCategory_Character:
        {
            uint64_t value = 0u;
            if( !pState->readUInt64( &value, pMemberName ) )
            {
                return SaveDataReadResult_Missing;
            }
            // The stored UInt64 is narrowed to its low byte; for example, 300 would become 44.
            storeReflectedValue( pMemberValue, uint8_t( value ) );
            return SaveDataReadResult_Complete;
        }
        case TypeCategory_Enum:
            return readEnumMember( pState, pMemberValue, pMemberName, pType );
        case TypeCategory_Struct:
        {
            // A member that exists but cannot be entered as an object answers Missing.
            if( !pState->enterObject( pMemberName ) )
            {
                return SaveDataReadResult_Missing;
            }
            const SaveDataReadResult result = readReflectedMembers( pMemberValue, pState, pType );
            pState->leaveObject();
            return result;
        }
        case TypeCategory_DynamicArray:
        {
            const ReflectionType* pElement = skipTypedefs( pType->pBaseType );
            // A zero element size is rejected here, which also keeps the divisions further down
            // from dividing by zero.
            if( pElement == nullptr || pElement->size == 0u )
            {
                return SaveDataReadResult_Failed;
            }
            auto header = loadReflectedValue< ds::DynamicArrayHeader >( pMemberValue );
            if( header.pData == nullptr || header.count == 0u )
            {
                // With no prepared storage, nothing is read, and the answer is Partial even though
                // the member exists.
                traceLevel( TraceLevel_Warning, "Could not load Dynamic Array '%s'. Capacity is 0.\n", pMemberName );
                return SaveDataReadResult_Partial;
            }
            // The caller has prepared room for count elements: nothing is read past it.
            if( isStructElement( pElement ) )
            {
                uint64_t count = 0u;
                const SaveDataReadResult result = readStructArray(
                    pState, pMemberName, static_cast< uint8_t* >( header.pData ), header.count, pElement, &count );
                // The header is written back only when something was read. A Missing answer with
                // zero elements keeps the prepared count.
                if( result != SaveDataReadResult_Missing || count != 0u )
                {
                    // The count shrinks to the number of elements actually read, so it never grows
                    // beyond the prepared capacity.
                    header.count = uint32_t( count );
                    storeReflectedValue( pMemberValue, header );
                }
                return result;
            }
            // The capacity in bytes is the prepared element count times the element size.
            const uint64_t capacity = uint64_t( header.count ) * pElement->size;
            const uint64_t stored = pState->readBinary( header.pData, capacity, pMemberName );
            // The new count is the bytes read, clamped to the capacity, divided by the element
            // size. For example, capacity 40 with element size 4 and 22 bytes stored gives 5
            // elements; the trailing 2 bytes do not count.
            header.count = uint32_t( ( stored < capacity ? stored : capacity ) / pElement->size );
            storeReflectedValue( pMemberValue, header );
            // A binary dynamic array always answers Complete, even when fewer bytes were stored
            // than were prepared.
            return SaveDataReadResult_Complete;
        }
        case TypeCategory_StaticArray:
        {
            const ReflectionType* pElement = skipTypedefs( pType->pBaseType );
            if( pElement == nullptr || pElement->size == 0u )
            {
                return SaveDataReadResult_Failed;
            }
            if( isStructElement( pElement ) )
            {
                uint64_t count = 0u;
                // The count of elements read is discarded; a static array keeps its size, and
                // elements not stored keep their old values.
                return readStructArray( pState, pMemberName, static_cast< uint8_t* >( pMemberValue ),
                                        getStaticArrayCapacity( pType, pElement ), pElement, &count );
            }
            // The binary size here is the element count times the element size, not the array
            // type's total size, which the writer uses.
            const uint64_t wholeSize = getStaticArrayElementCount( pType ) * pElement->size;
            const uint64_t stored = pState->readBinary( pMemberValue, wholeSize, pMemberName );
            if( stored == 0u )
            {
                return SaveDataReadResult_Missing;
            }
            // Any stored bytes short of the whole array answer Partial; nothing stored answers
            // Missing.
            return stored >= wholeSize ? SaveDataReadResult_Complete : SaveDataReadResult_Partial;
        }
        default:
            break;
        }
        // Null or unsupported kinds fail without setting an error on the load state.
        return SaveDataReadResult_Failed;
    }

    bool SaveDataSaveState::writeEnum( const char* pName, int64_t value, const char* pTypeName )
    {
        const ReflectionType* pType = findReflectionTypeByName( pTypeName );
        // An unknown type or a value without a name returns false before anything is written.
        const char* pValueName = pType != nullptr ? getEnumValueName( pType, value ) : nullptr;
        if( pValueName == nullptr )
        {
            return false;
        }
        if( !beginObject( pName ) )
        {
            return false;
        }
        // The enum is stored as an object holding the type's full name under "T" and the value
        // name under "V".
        const bool typeWritten = writeString( "T", pType->pFullName );
        const bool valueWritten = writeString( "V", pValueName );
        endObject();
        return typeWritten && valueWritten;
    }

    bool SaveDataLoadState::readEnum( int64_t* pValue, const char* pName )
    {
        if( !enterObject( pName ) )
        {
            return false;
        }
        char typeName[ 256 ];
        char valueName[ 256 ];
        typeName[ 0 ] = '\0';
        valueName[ 0 ] = '\0';
        // Both strings are read before leaveObject, so the object is left whether or not they were
        // found.
        const bool typeFound = readString( typeName, sizeof( typeName ), "T" );
        const bool valueFound = readString( valueName, sizeof( valueName ), "V" );
        leaveObject();
        if( !typeFound || !valueFound )
        {
            return false;
        }
        // The value is looked up in the enum named by the stored "T", not in any type the caller
        // expects.
        return findEnumValueByName( pValue, findReflectionTypeByName( typeName ), valueName );
    }
}  // namespace quor
