/*
 * Declares a printf-style formatting engine in which every argument travels as a FormatArgument
 * record holding a type tag, an optional custom formatter and a value address. formatString takes
 * the format text, a starting specification and an array of these records with a count. The typed
 * template overloads build that array on the caller's stack through FormatArgumentTraits, which
 * maps each C++ type to a tag. Types with their own presentation attach a CustomFormatter through
 * QUOR_DECLARE_CUSTOM_FORMATTER. Records point at the caller's values, so they are good only for
 * the duration of the call. formatStringToBuffer runs the same path into a fixed character buffer.
 */
#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/stream.h"
#include "base/sources/global/string_range.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

namespace quor
{
    // The type tag of a format argument: the engine presents a value by its tag; the conversion letter only chooses
    // the presentation.
    enum FormatArgumentType : uint32_t
    {
        // The zero tag, carried by the zero-initialised FormatArgument{} record that the typed
        // overloads place after the last real argument.
        FormatArgumentType_None = 0,
        FormatArgumentType_Bool = 1,
        FormatArgumentType_Char = 2,
        FormatArgumentType_Uint8 = 3,
        FormatArgumentType_Uint16 = 4,
        FormatArgumentType_Uint32 = 5,
        FormatArgumentType_Uint64 = 6,
        FormatArgumentType_Sint8 = 7,
        FormatArgumentType_Sint16 = 8,
        FormatArgumentType_Sint32 = 9,
        FormatArgumentType_Sint64 = 10,
        FormatArgumentType_Uint64Second = 11,
        FormatArgumentType_Sint32Second = 12,
        FormatArgumentType_Sint32Third = 13,
        FormatArgumentType_Uint32Second = 14,
        FormatArgumentType_Uint64Third = 15,
        FormatArgumentType_Float = 16,
        FormatArgumentType_Double = 17,
        FormatArgumentType_Sint32Pointer = 18,
        FormatArgumentType_CharPointer = 19,
        FormatArgumentType_ConstCharPointer = 20,
        FormatArgumentType_VoidPointer = 21,
        FormatArgumentType_ConstVoidPointer = 22,
        FormatArgumentType_Uint32Vector2 = 23,
        FormatArgumentType_Uint32Vector3 = 24,
        FormatArgumentType_Uint32Vector4 = 25,
        FormatArgumentType_Sint32Vector2 = 26,
        FormatArgumentType_Sint32Vector3 = 27,
        FormatArgumentType_Sint32Vector4 = 28,
        FormatArgumentType_FloatVector2 = 29,
        FormatArgumentType_FloatVector3 = 30,
        FormatArgumentType_FloatVector4 = 31,
        // Set only by QUOR_DECLARE_CUSTOM_FORMATTER, which is also the only shown place that fills
        // a record's formatter.
        FormatArgumentType_Custom = 32,
    };

    // The presentation a conversion selects, stored in FormatSpecification::kind;
    // FormatKind_Default is the zero value used by DefaultFormatSpecification.
    enum FormatKind : uint32_t
    {
        FormatKind_Default = 0,
        FormatKind_Character = 1,
        FormatKind_Unsigned = 2,
        FormatKind_String = 3,
        FormatKind_Pointer = 4,
        FormatKind_FourCc = 5,
        FormatKind_Hash32 = 6,
        FormatKind_Sha1Digest = 7,
        FormatKind_Md5Digest = 8,
        FormatKind_General = 9,
        FormatKind_Custom = 10,
    };

    // One parsed conversion.
    struct FormatSpecification
    {
        // Starts at 0 in DefaultFormatSpecification, with widthGiven false telling that no width
        // was written.
        int32_t width;
        // Starts at 6 with precisionGiven false, so the flag, not the value, tells whether a
        // precision was written.
        int32_t precision;
        // Starts at 10 in DefaultFormatSpecification.
        uint32_t base;
        char padCharacter;
        FormatKind kind;
        bool widthGiven;
        bool precisionGiven;
        bool plus;
        bool upperCase;
        bool alternate;
        bool leftJustify;
        bool space;
        bool thousands;
        bool quote;
    };

    // What every format that starts from scratch begins with.
    constexpr FormatSpecification DefaultFormatSpecification = {
        0, 6, 10u, ' ', FormatKind_Default, false, false, false, false, false, false, false, false, false };

    using CustomFormatter = void ( * )( WriteStream* pStream, const FormatSpecification* pSpec,
                                        const void* pValue );

    struct FormatArgument
    {
        uint32_t type;
        // Null in every built-in trait.
        CustomFormatter formatter;
        const void* pValue;  // pointer tags 18-22: the pointer itself; every other tag: the address of the value
    };

    // Filled by convertFloatToDigits and convertDoubleToDigits beside the digit characters they
    // write into the caller's buffer.
    struct FloatDigits
    {
        uint64_t digitCount;
        uint64_t integerDigitCount;
        bool negative;
        bool special;
    };

    // pDefaults is the specification each conversion starts from. count is the number of records
    // before the terminator: the typed overloads pass sizeof...( Args ) while their arrays hold
    // one record more.
    void formatString( WriteStream* pStream, const FormatSpecification* pDefaults, const char* pFormat,
                       const FormatArgument* pArguments, size_t count );
    void formatArgument( WriteStream* pStream, const FormatSpecification* pSpec,
                         const FormatArgument* pArgument );
    void formatTextRange( WriteStream* pStream, const FormatSpecification* pSpec, StringRange range );
    void formatZeroTerminatedString( WriteStream* pStream, const FormatSpecification* pSpec,
                                     const char* const* ppText );
    void formatUnsignedInt32( WriteStream* pStream, const FormatSpecification* pSpec, char signCharacter,
                              uint32_t value, const char* pPrefix );
    void formatUnsignedInt64( WriteStream* pStream, const FormatSpecification* pSpec, char signCharacter,
                              uint64_t value, const char* pPrefix );
    void formatSignedInt32( WriteStream* pStream, const FormatSpecification* pSpec, int32_t value );
    void formatSignedInt64( WriteStream* pStream, const FormatSpecification* pSpec, int64_t value );
    void formatInt32Argument( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t tag,
                              const void* pAddress );
    void formatUint64Argument( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t tag,
                               const void* pAddress );
    void writeGroupedDigits( WriteStream* pStream, uint32_t value, uint32_t digitCount, uint32_t separatorCount,
                             uint32_t base, bool upperCase );
    void writeGroupedDigits( WriteStream* pStream, uint64_t value, uint32_t digitCount, uint32_t separatorCount,
                             uint32_t base, bool upperCase );
    void formatFloat32( WriteStream* pStream, const FormatSpecification* pSpec, float value );
    // Doubles are written exactly as floats are, from their own exact expansion.
    void formatFloat64( WriteStream* pStream, const FormatSpecification* pSpec, double value );
    bool convertFloatToDigits( FloatDigits* pResult, char* pBuffer, size_t bufferSize, float value,
                               uint32_t fractionDigits );
    bool convertDoubleToDigits( FloatDigits* pResult, char* pBuffer, size_t bufferSize, double value,
                                uint32_t fractionDigits );
    void formatBool( WriteStream* pStream, const FormatSpecification* pSpec, bool value );
    // Takes the address widened to a 64-bit integer rather than as a pointer.
    void formatPointer( WriteStream* pStream, const FormatSpecification* pSpec, uint64_t value );
    void formatHash32( WriteStream* pStream, uint32_t value, bool upperCase );
    void formatFourCc( WriteStream* pStream, uint32_t value );
    void formatSha1Digest( WriteStream* pStream, const FormatSpecification* pSpec, const uint8_t* pBytes );
    void formatMd5Digest( WriteStream* pStream, const FormatSpecification* pSpec, const uint8_t* pBytes );
    bool readStarArgument( int32_t* pDestination, const FormatArgument* pArguments, size_t count, size_t index );

    // Typed arguments: callers pass ordinary values and the tag comes from the C++ type. A type with its own
    // formatter specialises FormatArgumentTraits (see QUOR_DECLARE_CUSTOM_FORMATTER).
    template< typename T, typename Enable = void >
    struct FormatArgumentTraits;

    // Integral and enum values are stored by address and tagged by size and signedness; an enum
    // takes the tag of its underlying type.
    template< typename T >
    struct FormatArgumentTraits< T, std::enable_if_t< std::is_integral_v< T > || std::is_enum_v< T > > >
    {
        static FormatArgument make( const T& value )
        {
            if constexpr( std::is_enum_v< T > )
            {
                using U = std::underlying_type_t< T >;
                // Only the tag comes from the underlying type; pValue still points at the enum
                // object. For example, an enum with underlying type uint16_t gets
                // FormatArgumentType_Uint16.
                return FormatArgument{ tagOf< U >(), nullptr, &value };
            }
            else
            {
                // Covers every integral type, including char16_t, which is unsigned and 2 bytes
                // and so gets FormatArgumentType_Uint16.
                return FormatArgument{ tagOf< T >(), nullptr, &value };
            }
        }

        template< typename U >
        static constexpr uint32_t tagOf()
        {
            // bool and char are tested before signedness: bool is unsigned, and char's signedness
            // depends on the platform, so either would otherwise land on an 8-bit integer tag.
            // signed char and unsigned char are distinct types and do get Sint8 and Uint8.
            if constexpr( std::is_same_v< U, bool > )
            {
                return FormatArgumentType_Bool;
            }
            else if constexpr( std::is_same_v< U, char > )
            {
                return FormatArgumentType_Char;
            }
            else if constexpr( std::is_signed_v< U > )
            {
                // Any size other than 1, 2 or 4 falls to the 64-bit tag.
                return sizeof( U ) == 1 ? FormatArgumentType_Sint8
                       : sizeof( U ) == 2 ? FormatArgumentType_Sint16
                       : sizeof( U ) == 4 ? FormatArgumentType_Sint32
                                          : FormatArgumentType_Sint64;
            }
            else
            {
                return sizeof( U ) == 1 ? FormatArgumentType_Uint8
                       : sizeof( U ) == 2 ? FormatArgumentType_Uint16
                       : sizeof( U ) == 4 ? FormatArgumentType_Uint32
                                          : FormatArgumentType_Uint64;
            }
        }
    };

    template<>
    struct FormatArgumentTraits< float >
    {
        // Unlike the pointer specialisations, this one stores the value's address.
        static FormatArgument make( const float& value ) { return FormatArgument{ FormatArgumentType_Float, nullptr, &value }; }
    };

    template<>
    struct FormatArgumentTraits< double >
    {
        static FormatArgument make( const double& value ) { return FormatArgument{ FormatArgumentType_Double, nullptr, &value }; }
    };

    template<>
    struct FormatArgumentTraits< char* >
    {
        // Stores the pointer itself, not its address, as pValue's rule for pointer tags requires.
        static FormatArgument make( char* const& value ) { return FormatArgument{ FormatArgumentType_CharPointer, nullptr, value }; }
    };

    template<>
    struct FormatArgumentTraits< const char* >
    {
        static FormatArgument make( const char* const& value )
        {
            return FormatArgument{ FormatArgumentType_ConstCharPointer, nullptr, value };
        }
    };

    template<>
    struct FormatArgumentTraits< int32_t* >
    {
        // Only a plain int32_t* gets this tag: the generic pointer case excludes T == int32_t but
        // not const int32_t, so a const int32_t* prints as an address.
        static FormatArgument make( int32_t* const& value ) { return FormatArgument{ FormatArgumentType_Sint32Pointer, nullptr, value }; }
    };

    template<>
    struct FormatArgumentTraits< void* >
    {
        static FormatArgument make( void* const& value ) { return FormatArgument{ FormatArgumentType_VoidPointer, nullptr, value }; }
    };

    template<>
    struct FormatArgumentTraits< const void* >
    {
        static FormatArgument make( const void* const& value )
        {
            return FormatArgument{ FormatArgumentType_ConstVoidPointer, nullptr, value };
        }
    };

    // Text literals and character arrays decay to const char*.
    template< size_t N >
    struct FormatArgumentTraits< char[ N ] >
    {
        // For a literal, N counts the terminator. The record carries no length, so the text is
        // read as a zero-terminated const char*. A non-const char buffer also deduces T as char[N]
        // and lands here.
        static FormatArgument make( const char ( &value )[ N ] )
        {
            return FormatArgument{ FormatArgumentType_ConstCharPointer, nullptr, value };
        }
    };

    // Pointers to other object types print as addresses.
    template< typename T >
    struct FormatArgumentTraits< T*, std::enable_if_t< !std::is_same_v< std::remove_cv_t< T >, char > &&
                                                       !std::is_same_v< std::remove_cv_t< T >, void > &&
                                                       !std::is_same_v< T, int32_t > > >
    {
        // Chosen, for example, for unsigned char* or a struct pointer, giving
        // FormatArgumentType_ConstVoidPointer with the address as pValue.
        static FormatArgument make( T* const& value )
        {
            return FormatArgument{ FormatArgumentType_ConstVoidPointer, nullptr, static_cast< const void* >( value ) };
        }
    };

    // Top-level cv is stripped before lookup so that const int and int share a trait. A type with
    // no specialisation fails to compile here, because the primary template is only declared.
    template< typename T >
    inline FormatArgument makeFormatArgument( const T& value )
    {
        return FormatArgumentTraits< std::remove_cv_t< T > >::make( value );
    }

    // Declares that values of Type print through Function (a CustomFormatter taking a const Type*).
#define QUOR_DECLARE_CUSTOM_FORMATTER( Type, Function )                                           \
    template<>                                                                                    \
    struct FormatArgumentTraits< Type >                                                           \
    {                                                                                             \
        static FormatArgument make( const Type& value )                                           \
        {                                                                                         \
            return FormatArgument{ FormatArgumentType_Custom, &Function, &value };                \
        }                                                                                         \
    }

    // True only for exactly two extra arguments whose first decays to a pointer to a possibly
    // cv-qualified FormatArgument. The requires clauses use it so that a call passing a record
    // pointer and a count selects the record-array overloads, instead of being formatted as two
    // values. A FormatArgument array as the first argument also decays and counts.
    template< typename... Args >
    constexpr bool isFormatArgumentList()
    {
        if constexpr( sizeof...( Args ) == 2u )
        {
            using First = std::tuple_element_t< 0, std::tuple< std::decay_t< Args >... > >;
            return std::is_same_v< std::remove_cv_t< std::remove_pointer_t< First > >, FormatArgument >;
        }
        else
        {
            return false;
        }
    }

    // Typed format: the records live on the caller's stack for the duration of the call; one zero record follows
    // the last argument and is not counted.
    template< typename... Args >
        requires( !isFormatArgumentList< Args... >() )
    void formatString( WriteStream* pStream, const FormatSpecification* pSpec, const char* pFormat,
                       const Args&... args )
    {
        // The extra slot keeps the array non-empty when there are no arguments. The records point
        // at args, whose referents live until the end of the caller's full expression, which
        // covers the call.
        const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )..., FormatArgument{} };
        formatString( pStream, pSpec, pFormat, arguments, sizeof...( Args ) );
    }

    // Calls that give no specification start every conversion from DefaultFormatSpecification.
    template< typename... Args >
    void formatString( WriteStream* pStream, const char* pFormat, const Args&... args )
    {
        // The arguments re-enter the typed overload above, which builds the records.
        formatString( pStream, &DefaultFormatSpecification, pFormat, args... );
    }

    // What formatting into a caller's buffer gives: error is the stream's (ErrorId_Ok when the whole text and its
    // terminator fitted); the text is terminated in every case.
    struct FormatToBufferResult
    {
        ErrorId error;
        // Reports whether the buffer holds a terminator after the call.
        bool isTerminated;
    };
    // With a one-byte bool and no padding, this pins ErrorId to one byte.
    static_assert( sizeof( FormatToBufferResult ) == 2 );

    // Formats into buffer[0, size) through a memory stream named "<memory>". A text that does not fit is cut at
    // size - 1 bytes; after a format error only the bytes the stream had accepted before the error are kept. A
    // size of 0 writes nothing and answers ErrorId_BufferTooSmall.
    FormatToBufferResult formatStringToBuffer( char* pBuffer, size_t size, const char* pFormat,
                                               const FormatArgument* pArguments, size_t count );

    // Builds the same stack array as the typed formatString, with the terminator record not
    // counted.
    template< typename... Args >
        requires( !isFormatArgumentList< Args... >() )
    FormatToBufferResult formatStringToBuffer( char* pBuffer, size_t size, const char* pFormat, const Args&... args )
    {
        const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )..., FormatArgument{} };
        return formatStringToBuffer( pBuffer, size, pFormat, arguments, sizeof...( Args ) );
    }

    // Formatters of the base's own value types; their specialisations live here, beside the generic ones, so that
    // every translation unit formats these types the same way.

    // "%s(%u)": the error's text and its number.
    void formatErrorArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    // "MB(%p:%,zu)" of a MemoryRange.
    void formatMemoryBlock( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    // The characters of the range.
    void formatStringRangeArgument( WriteStream* pStream, const FormatSpecification* pSpec,
                                    const void* pValue );

    // A full specialisation is chosen ahead of any partial one, so these types print through their
    // formatter even where a generic trait would also match. The macro leaves out its closing
    // semicolon, so each use supplies it.
    QUOR_DECLARE_CUSTOM_FORMATTER( ErrorId, formatErrorArgument );
    QUOR_DECLARE_CUSTOM_FORMATTER( MemoryRange, formatMemoryBlock );
    QUOR_DECLARE_CUSTOM_FORMATTER( StringRange, formatStringRangeArgument );
}
