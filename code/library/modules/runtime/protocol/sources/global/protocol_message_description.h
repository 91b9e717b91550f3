#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// Descriptions of network message records. A message is a plain struct; a constant table of field descriptions says
// which members travel, in which order and in which coding. The owner of a message declares both in its own files:
//
//     // login_message.h: the enum from its one list (base's enum_list.h)
//     #define QUOR_LOGIN_STATE_TYPE_VALUES( VALUE )  (one entry a line)
//         VALUE( LoginStateType, Denied, 0 )
//         VALUE( LoginStateType, Syncing, 1 )
//         VALUE( LoginStateType, Accepted, 2 )
//     enum LoginStateType : uint32_t { QUOR_LOGIN_STATE_TYPE_VALUES( QUOR_ENUM_LIST_ENUMERATOR ) };
//     struct LoginItem { uint16_t itemId; int8_t slot; };
//     struct LoginMessage
//     {
//         uint32_t version;
//         char name[ 32 ];
//         LoginStateType state;
//         uint32_t itemCount;
//         LoginItem items[ 8 ];
//         bool hasGuid;
//         uint64_t guid;
//     };
//     extern const ProtocolMessageTypeDescription LoginMessageDescription;
//
//     // login_message.cpp
//     namespace
//     {
//         constexpr ProtocolMessageEnumValueDescription s_loginStateValues[] = {
//             QUOR_LOGIN_STATE_TYPE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
//         constinit const ProtocolMessageTypeDescription s_loginStateDescription =
//             protocol::makeEnumTypeDescription< LoginStateType >( "LoginStateType", s_loginStateValues, 2u );
//
//         constinit const ProtocolMessageFieldDescription s_loginItemFields[] = {
//             QUOR_PROTOCOL_FIELD( LoginItem, itemId, UInt16 ),
//             QUOR_PROTOCOL_FIELD( LoginItem, slot, QuantizedSInt, 4u ) };
//         constinit const ProtocolMessageTypeDescription s_loginItemDescription =
//             protocol::makeMessageTypeDescription< LoginItem >( "LoginItem", s_loginItemFields );
//
//         // Not const: the enum bit counts are copied in before main runs (see ProtocolEnumFieldSetup).
//         constinit ProtocolMessageFieldDescription s_loginFields[] = {
//             QUOR_PROTOCOL_FIELD( LoginMessage, version, VarUInt ),
//             QUOR_PROTOCOL_FIELD( LoginMessage, name, String ),
//             QUOR_PROTOCOL_FIELD( LoginMessage, state, Enum, &s_loginStateDescription ),
//             QUOR_PROTOCOL_REPEATED_FIELD( LoginMessage, items, itemCount, Message, &s_loginItemDescription ),
//             QUOR_PROTOCOL_OPTIONAL_FIELD( LoginMessage, guid, hasGuid, UInt64 ) };
//         const ProtocolEnumFieldSetup s_loginFieldSetup( s_loginFields );
//     }
//     constinit const ProtocolMessageTypeDescription LoginMessageDescription =
//         protocol::makeMessageTypeDescription< LoginMessage >( "LoginMessage", s_loginFields );
//
// The field macros check at compile time that the wire coding suits the member's C++ type, that counts are u32 and
// presence flags one byte, and that quantized bit counts fit the member. Descriptions must be constant-initialised
// (constinit or constexpr), so that the enum set-up of any unit, which runs before main, may read them.

namespace quor
{
    // The wire coding of a field.
    enum ProtocolMessageFieldType : uint32_t
    {
        ProtocolMessageFieldType_Bool = 0,
        ProtocolMessageFieldType_Float32 = 1,
        ProtocolMessageFieldType_Reserved2 = 2,  // no coding
        ProtocolMessageFieldType_SInt8 = 3,
        ProtocolMessageFieldType_UInt8 = 4,
        ProtocolMessageFieldType_SInt16 = 5,
        ProtocolMessageFieldType_UInt16 = 6,
        ProtocolMessageFieldType_SInt32 = 7,
        ProtocolMessageFieldType_UInt32 = 8,
        ProtocolMessageFieldType_SInt64 = 9,
        ProtocolMessageFieldType_UInt64 = 10,
        ProtocolMessageFieldType_String = 11,
        ProtocolMessageFieldType_Message = 12,
        ProtocolMessageFieldType_Enum = 13,
        ProtocolMessageFieldType_QuantizedSInt = 14,
        ProtocolMessageFieldType_QuantizedUInt = 15,
        ProtocolMessageFieldType_VarUInt = 16,
    };

    // The in-memory type of one element of a field.
    enum ProtocolMessageFieldCppType : uint32_t
    {
        ProtocolMessageFieldCppType_Bool = 0,
        ProtocolMessageFieldCppType_Float32 = 1,
        ProtocolMessageFieldCppType_Reserved2 = 2,  // 8 bytes; no field type uses it
        ProtocolMessageFieldCppType_SInt8 = 3,
        ProtocolMessageFieldCppType_UInt8 = 4,
        ProtocolMessageFieldCppType_SInt16 = 5,
        ProtocolMessageFieldCppType_UInt16 = 6,
        ProtocolMessageFieldCppType_SInt32 = 7,
        ProtocolMessageFieldCppType_UInt32 = 8,
        ProtocolMessageFieldCppType_SInt64 = 9,
        ProtocolMessageFieldCppType_UInt64 = 10,
        ProtocolMessageFieldCppType_Message = 11,
        ProtocolMessageFieldCppType_Enum = 12,
        ProtocolMessageFieldCppType_String = 13,
    };

    enum ProtocolMessageFieldRepetition : uint32_t
    {
        ProtocolMessageFieldRepetition_Optional = 0,  // presence byte in the record, 1 bit on the wire
        ProtocolMessageFieldRepetition_Fixed = 1,     // maxElementCount elements (a text: one)
        ProtocolMessageFieldRepetition_Repeated = 2,  // u32 count in the record, 16 bits on the wire
    };

    struct ProtocolMessageFieldDescription;

    // One message record type or one enum type. Constant data.
    struct ProtocolMessageTypeDescription
    {
        const char* pName;
        uint64_t cppTypeSize;  // 4 for every enum
        // A message: ProtocolMessageFieldDescription[ fieldCount ] in wire order; an enum:
        // ProtocolMessageEnumValueDescription[ fieldCount ].
        const void* pFields;
        uint64_t fieldCount;
        uint64_t enumBitCount;  // an enum: the bits its values travel in; a message: 0
    };

    struct ProtocolMessageEnumValueDescription
    {
        const char* pName;  // with the enum's name as prefix: "LoginStateType_Accepted"
        int64_t value;
    };

    struct ProtocolMessageFieldDescription
    {
        const char* pName;  // dotted for members of embedded structures: "moveVector.x"
        ProtocolMessageFieldType type;
        ProtocolMessageFieldCppType cppType;
        ProtocolMessageFieldRepetition repetition;
        uint64_t offsetInBytes;
        uint64_t sizeOffsetInBytes;     // Optional: the presence byte; Repeated: the u32 count; Fixed: 0
        uint64_t maxElementCount;       // Fixed: the element count (a text: its capacity with the terminator);
                                        // Optional: 1; Repeated: the capacity of the array
        uint64_t quantizationBitCount;  // Enum, QuantizedSInt, QuantizedUInt: the bits on the wire; else 0
        const ProtocolMessageTypeDescription* pTypeDescription;  // Message and Enum fields only
    };

    namespace protocol
    {
        // The largest count a Repeated field can carry in its 16-bit prefix.
        constexpr uint64_t MaxRepeatedElementCount = 65535u;
        constexpr uint64_t MaxQuantizedIntBitCount = 64u;

        inline const ProtocolMessageFieldDescription* getFieldDescriptions(
            const ProtocolMessageTypeDescription* pDescription )
        {
            return static_cast< const ProtocolMessageFieldDescription* >( pDescription->pFields );
        }

        inline const ProtocolMessageEnumValueDescription* getEnumValueDescriptions(
            const ProtocolMessageTypeDescription* pDescription )
        {
            return static_cast< const ProtocolMessageEnumValueDescription* >( pDescription->pFields );
        }

        // 1 for a text, else maxElementCount.
        uint64_t getFixedElementCount( const ProtocolMessageFieldDescription& fieldDescription );
        // The elements that travel for this record.
        uint64_t getFieldElementCount( const void* pMessage, const ProtocolMessageFieldDescription& fieldDescription );
        // Bytes of one element in the record. An unknown cppType (or a Message or Enum without its description) is
        // a broken program: the process ends with exit code 1.
        uint64_t getFieldElementSize( ProtocolMessageFieldCppType cppType,
                                      const ProtocolMessageTypeDescription* pTypeDescription );
        // True when the field description is well formed; else one error line naming the failed condition.
        bool validateFieldDescription( const ProtocolMessageFieldDescription& fieldDescription );
        // Copies each Enum field's bit count from its enum's description.
        void fillEnumFieldBitCounts( ProtocolMessageFieldDescription* pFields, uint64_t fieldCount );

        // Ends the process with exit code 1: a description the codec has no coding for.
        [[noreturn]] void endProcessOnBrokenDescription();

        namespace detail
        {
            template< typename T >
            struct FieldMember
            {
                using Element = T;
                static constexpr uint64_t count = 1u;
                static constexpr bool isArray = false;
            };

            template< typename T, size_t N >
            struct FieldMember< T[ N ] >
            {
                using Element = T;
                static constexpr uint64_t count = N;
                static constexpr bool isArray = true;
            };

            // Bytes of one value of each cppType (an enum value is 4 bytes); 0 for a Message, whose size is its
            // description's.
            constexpr uint8_t CppTypeValueSizes[] = { 1u, 4u, 8u, 1u, 1u, 2u, 2u, 4u, 4u, 8u, 8u, 0u, 4u, 1u };

            template< typename T >
            constexpr bool AlwaysFalse = false;

            template< typename T >
            constexpr bool IsTypeDescriptionPointer =
                std::is_convertible_v< T, const ProtocolMessageTypeDescription* > && !std::is_null_pointer_v< T >;

            template< typename T >
            constexpr ProtocolMessageFieldCppType getCppType()
            {
                if constexpr( std::is_same_v< T, bool > )
                {
                    return ProtocolMessageFieldCppType_Bool;
                }
                else if constexpr( std::is_same_v< T, float > )
                {
                    return ProtocolMessageFieldCppType_Float32;
                }
                else if constexpr( std::is_same_v< T, char > )
                {
                    return ProtocolMessageFieldCppType_String;
                }
                else if constexpr( std::is_integral_v< T > )
                {
                    constexpr bool isSigned = std::is_signed_v< T >;
                    return sizeof( T ) == 1u
                               ? ( isSigned ? ProtocolMessageFieldCppType_SInt8 : ProtocolMessageFieldCppType_UInt8 )
                           : sizeof( T ) == 2u
                               ? ( isSigned ? ProtocolMessageFieldCppType_SInt16 : ProtocolMessageFieldCppType_UInt16 )
                           : sizeof( T ) == 4u
                               ? ( isSigned ? ProtocolMessageFieldCppType_SInt32 : ProtocolMessageFieldCppType_UInt32 )
                               : ( isSigned ? ProtocolMessageFieldCppType_SInt64 : ProtocolMessageFieldCppType_UInt64 );
                }
                else if constexpr( std::is_enum_v< T > )
                {
                    static_assert( sizeof( T ) == 4u, "enum members travel as 4-byte values" );
                    return ProtocolMessageFieldCppType_Enum;
                }
                else if constexpr( std::is_class_v< T > )
                {
                    return ProtocolMessageFieldCppType_Message;
                }
                else
                {
                    static_assert( AlwaysFalse< T >, "no wire coding for this member type" );
                    return ProtocolMessageFieldCppType_Reserved2;
                }
            }

            constexpr bool isSignedIntCppType( ProtocolMessageFieldCppType cppType )
            {
                return cppType == ProtocolMessageFieldCppType_SInt8 || cppType == ProtocolMessageFieldCppType_SInt16 ||
                       cppType == ProtocolMessageFieldCppType_SInt32 || cppType == ProtocolMessageFieldCppType_SInt64;
            }

            constexpr bool isUnsignedIntCppType( ProtocolMessageFieldCppType cppType )
            {
                return cppType == ProtocolMessageFieldCppType_UInt8 || cppType == ProtocolMessageFieldCppType_UInt16 ||
                       cppType == ProtocolMessageFieldCppType_UInt32 || cppType == ProtocolMessageFieldCppType_UInt64;
            }

            constexpr bool suitsCppType( ProtocolMessageFieldType type, ProtocolMessageFieldCppType cppType )
            {
                switch( type )
                {
                case ProtocolMessageFieldType_Bool:
                case ProtocolMessageFieldType_Float32:
                case ProtocolMessageFieldType_SInt8:
                case ProtocolMessageFieldType_UInt8:
                case ProtocolMessageFieldType_SInt16:
                case ProtocolMessageFieldType_UInt16:
                case ProtocolMessageFieldType_SInt32:
                case ProtocolMessageFieldType_UInt32:
                case ProtocolMessageFieldType_SInt64:
                case ProtocolMessageFieldType_UInt64:
                    return uint32_t( type ) == uint32_t( cppType );
                case ProtocolMessageFieldType_String:
                    return cppType == ProtocolMessageFieldCppType_String;
                case ProtocolMessageFieldType_Message:
                    return cppType == ProtocolMessageFieldCppType_Message;
                case ProtocolMessageFieldType_Enum:
                    return cppType == ProtocolMessageFieldCppType_Enum;
                case ProtocolMessageFieldType_QuantizedSInt:
                    return isSignedIntCppType( cppType );
                case ProtocolMessageFieldType_QuantizedUInt:
                    return isUnsignedIntCppType( cppType );
                case ProtocolMessageFieldType_VarUInt:
                    return cppType == ProtocolMessageFieldCppType_UInt32;
                default:
                    return false;
                }
            }

            // Not constexpr: reaching a call while a declaration is evaluated at compile time stops the build there,
            // with this function's name and its text in the error message.
            inline void protocolFieldDeclarationError( const char* /*pReason*/ ) {}

            constexpr bool areSameNames( const char* pFirst, const char* pSecond )
            {
                while( *pFirst != '\0' && *pFirst == *pSecond )
                {
                    ++pFirst;
                    ++pSecond;
                }
                return *pFirst == *pSecond;
            }

            // "Enum_Name": the enum's name, '_' and at least one more character.
            constexpr bool isEnumValueName( const char* pEnumName, const char* pValueName )
            {
                while( *pEnumName != '\0' && *pEnumName == *pValueName )
                {
                    ++pEnumName;
                    ++pValueName;
                }
                return *pEnumName == '\0' && pValueName[ 0 ] == '_' && pValueName[ 1 ] != '\0';
            }
        }

        // One field description; the QUOR_PROTOCOL_*FIELD macros below fill in the member's type and offsets.
        // SizeMember is the type of the presence flag (Optional) or count (Repeated), void for Fixed. Extra is the
        // type description of a Message or Enum field, or the bit count of a quantized field.
        template< typename Member, ProtocolMessageFieldType Type, ProtocolMessageFieldRepetition Repetition,
                  typename SizeMember, typename... Extra >
        consteval ProtocolMessageFieldDescription makeField( const char* pName, uint64_t offsetInBytes,
                                                             uint64_t sizeOffsetInBytes, Extra... extra )
        {
            using Element = typename detail::FieldMember< Member >::Element;
            constexpr uint64_t arrayCount = detail::FieldMember< Member >::count;
            constexpr bool isArray = detail::FieldMember< Member >::isArray;
            constexpr ProtocolMessageFieldCppType cppType = detail::getCppType< Element >();
            constexpr bool isString = Type == ProtocolMessageFieldType_String;

            static_assert( detail::suitsCppType( Type, cppType ), "the wire coding does not suit the member's type" );
            static_assert( !isString || isArray, "a text member is a char array" );
            if constexpr( Repetition == ProtocolMessageFieldRepetition_Fixed )
            {
                static_assert( std::is_void_v< SizeMember > );
            }
            else if constexpr( Repetition == ProtocolMessageFieldRepetition_Optional )
            {
                constexpr bool isFlag = std::is_integral_v< SizeMember > || std::is_enum_v< SizeMember >;
                static_assert( isFlag && sizeof( SizeMember ) == 1u,
                               "the presence flag of an optional member is one byte" );
                static_assert( isString || !isArray, "an optional member is a single value" );
            }
            else
            {
                static_assert( Repetition == ProtocolMessageFieldRepetition_Repeated );
                static_assert( std::is_same_v< SizeMember, uint32_t >, "the count of a repeated member is a uint32_t" );
                static_assert( isArray, "a repeated member is an array" );
                static_assert( !isString, "texts cannot be repeated" );
                static_assert( arrayCount <= MaxRepeatedElementCount,
                               "a repeated member holds at most 65,535 elements" );
            }

            ProtocolMessageFieldDescription field = {};
            field.pName = pName;
            field.type = Type;
            field.cppType = cppType;
            field.repetition = Repetition;
            field.offsetInBytes = offsetInBytes;
            field.sizeOffsetInBytes = sizeOffsetInBytes;
            field.maxElementCount =
                ( isString || Repetition != ProtocolMessageFieldRepetition_Optional ) ? arrayCount : 1u;
            field.quantizationBitCount = 0u;
            field.pTypeDescription = nullptr;

            if constexpr( Type == ProtocolMessageFieldType_Message || Type == ProtocolMessageFieldType_Enum )
            {
                static_assert( sizeof...( Extra ) == 1u && ( detail::IsTypeDescriptionPointer< Extra > && ... ),
                               "a Message or Enum field names its type description" );
                field.pTypeDescription = ( extra, ... );
                // An Enum field's bit count stays 0 here; ProtocolEnumFieldSetup copies it from the enum before main.
            }
            else if constexpr( Type == ProtocolMessageFieldType_QuantizedSInt ||
                               Type == ProtocolMessageFieldType_QuantizedUInt )
            {
                static_assert( sizeof...( Extra ) == 1u && ( std::is_integral_v< Extra > && ... ),
                               "a quantized field gives its bit count" );
                const uint64_t bitCount = uint64_t( ( extra, ... ) );
                if( bitCount == 0u || bitCount > sizeof( Element ) * 8u )
                {
                    detail::protocolFieldDeclarationError( "quantized bit count must be 1 to the member's width" );
                }
                field.quantizationBitCount = bitCount;
            }
            else
            {
                static_assert( sizeof...( Extra ) == 0u,
                               "only Message, Enum and quantized fields take an extra argument" );
            }
            return field;
        }

        template< typename Record, size_t N >
        consteval ProtocolMessageTypeDescription makeMessageTypeDescription(
            const char* pName, const ProtocolMessageFieldDescription ( &fields )[ N ] )
        {
            static_assert( std::is_standard_layout_v< Record > && std::is_trivially_copyable_v< Record >,
                           "message records are plain structs" );
            return ProtocolMessageTypeDescription{ pName, sizeof( Record ), fields, N, 0u };
        }

        // A message without fields.
        template< typename Record >
        consteval ProtocolMessageTypeDescription makeMessageTypeDescription( const char* pName )
        {
            return ProtocolMessageTypeDescription{ pName, sizeof( Record ), nullptr, 0u, 0u };
        }

        // bitCount is stated by the enum's owner, not derived from the values. Every value's name is the enum's name,
        // '_' and its own (as QUOR_PROTOCOL_ENUM_VALUE makes them from the enum's list), and no two values share a
        // name or a number.
        template< typename Enum, size_t N >
        consteval ProtocolMessageTypeDescription makeEnumTypeDescription(
            const char* pName, const ProtocolMessageEnumValueDescription ( &values )[ N ], uint64_t bitCount )
        {
            static_assert( std::is_enum_v< Enum > && sizeof( Enum ) == 4u, "enums travel as 4-byte values" );
            if( bitCount == 0u || bitCount > 32u )
            {
                detail::protocolFieldDeclarationError( "an enum travels in 1 to 32 bits" );
            }
            for( size_t index = 0u; index < N; ++index )
            {
                if( !detail::isEnumValueName( pName, values[ index ].pName ) )
                {
                    detail::protocolFieldDeclarationError( "an enum value's name is the enum's name, '_' and its own" );
                }
                for( size_t other = 0u; other < index; ++other )
                {
                    if( values[ other ].value == values[ index ].value ||
                        detail::areSameNames( values[ other ].pName, values[ index ].pName ) )
                    {
                        detail::protocolFieldDeclarationError( "two values of an enum share a name or a number" );
                    }
                }
            }
            return ProtocolMessageTypeDescription{ pName, 4u, values, N, bitCount };
        }
    }

    // A static object beside every field table with Enum fields: copies the enums' bit counts into the table before
    // main runs. Until then an Enum field travels as nothing and reads as 0.
    struct ProtocolEnumFieldSetup
    {
        template< size_t N >
        explicit ProtocolEnumFieldSetup( ProtocolMessageFieldDescription ( &fields )[ N ] )
        {
            protocol::fillEnumFieldBitCounts( fields, N );
        }
    };
}

#define QUOR_PROTOCOL_MEMBER_TYPE( Record, member )                                                                    \
    std::remove_cv_t< std::remove_reference_t< decltype( std::declval< Record& >().member ) > >

// One value description of an enum made from its one list (base's enum_list.h): the enumerator's name and value.
#define QUOR_PROTOCOL_ENUM_VALUE( Enum, Name, number )                                                                \
    ::quor::ProtocolMessageEnumValueDescription{ #Enum "_" #Name, int64_t( Enum##_##Name ) },

// A member that always travels: one value, a fixed array of values, or one text (a char array). member may be a
// dotted path into an embedded structure; it also becomes the field's name. The optional last argument is the type
// description of a Message or Enum field or the bit count of a quantized field.
#define QUOR_PROTOCOL_FIELD( Record, member, fieldType, ... )                                                          \
    ::quor::protocol::makeField< QUOR_PROTOCOL_MEMBER_TYPE( Record, member ),                                          \
                                 ::quor::ProtocolMessageFieldType_##fieldType,                                         \
                                 ::quor::ProtocolMessageFieldRepetition_Fixed, void >(                                 \
        #member, offsetof( Record, member ), 0u __VA_OPT__(, ) __VA_ARGS__ )

// A member that travels when its one-byte presence flag is non-zero.
#define QUOR_PROTOCOL_OPTIONAL_FIELD( Record, member, presenceMember, fieldType, ... )                                 \
    ::quor::protocol::makeField<                                                                                       \
        QUOR_PROTOCOL_MEMBER_TYPE( Record, member ), ::quor::ProtocolMessageFieldType_##fieldType,                     \
        ::quor::ProtocolMessageFieldRepetition_Optional, QUOR_PROTOCOL_MEMBER_TYPE( Record, presenceMember ) >(        \
        #member, offsetof( Record, member ), offsetof( Record, presenceMember ) __VA_OPT__(, ) __VA_ARGS__ )

// The first countMember elements of an array member; the array's size is the capacity.
#define QUOR_PROTOCOL_REPEATED_FIELD( Record, arrayMember, countMember, fieldType, ... )                               \
    ::quor::protocol::makeField<                                                                                       \
        QUOR_PROTOCOL_MEMBER_TYPE( Record, arrayMember ), ::quor::ProtocolMessageFieldType_##fieldType,                \
        ::quor::ProtocolMessageFieldRepetition_Repeated, QUOR_PROTOCOL_MEMBER_TYPE( Record, countMember ) >(           \
        #arrayMember, offsetof( Record, arrayMember ), offsetof( Record, countMember ) __VA_OPT__(, ) __VA_ARGS__ )
