/*
 * Tests the JSON readers and writers of reflected values. Readers fill a caller's value from a
 * text, a stream, a parsed document or a file, and members the text lacks or refuses keep what the
 * caller put there. Writers emit members in reflection order, base members first. The helpers
 * build one fixed default SampleSettings, read a text through a memory stream with a recording
 * allocator, and write through a string stream, catching both the call's result and the stream's
 * own error. Values that were given owned texts or arrays are handed back with
 * ds::releaseValueContents, and traced messages are captured to check the wording of refusals.
 */
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "testsupport/sources/global/test_output.h"
#include "testsupport/sources/global/test_streams.h"
#include "dataschema/sources/global/dataschema_json.h"
#include "dataschema/sources/global/dataschema_json_file.h"
#include "dataschema/sources/global/reflection_value.h"
#include "testsupport/sources/global/json_test_support.h"
#include "dataschema_testsupport/sources/global/test_types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // The kick flag sets only canRemoveOthers; the six other permission flags all take others.
        // The badge code is copied with a bound of its array size.
        void setGroup( RoleSettings* pGroup, const char* pCode, bool kick, bool others )
        {
            copyString( pGroup->badge.code, sizeof( pGroup->badge.code ), pCode );
            pGroup->canEnter = others;
            pGroup->canRemoveOthers = kick;
            pGroup->canBuild = others;
            pGroup->canUseBenches = others;
            pGroup->canOpenBoxes = others;
            pGroup->canOpenShelves = others;
            pGroup->canTalk = others;
        }

        // The server's defaults.
        SampleSettings makeDefaultConfiguration()
        {
            SampleSettings configuration;
            // Zeroing first makes padding and unset bytes zero, which isSameConfiguration's byte
            // comparison depends on.
            memset( &configuration, 0, sizeof( configuration ) );
            copyString( configuration.hostRecord.name, sizeof( configuration.hostRecord.name ), "Samplename" );
            copyString( configuration.hostRecord.address, sizeof( configuration.hostRecord.address ), "0.0.0.0" );
            configuration.hostRecord.port = 4321u;
            copyString( configuration.hostRecord.folderPath, sizeof( configuration.hostRecord.folderPath ),
                        "./samples" );
            configuration.playStyle = PlayStyle_Calm;
            configuration.areaSize = AreaSize_Normal;
            setGroup( &configuration.leaders, "sample_badge_code", true, true );
            setGroup( &configuration.members, "", false, true );
            setGroup( &configuration.visitors, "", false, false );
            return configuration;
        }

        // Reads into pValue with a capacity of sizeof(T) and T's reflection type. useDefaults 1
        // gives missing floats 0.0 and missing texts the empty text, as
        // ComponentResultsAndDefaults shows.
        template< typename T >
        ErrorId readText( T* pValue, const std::string& text, test::RecordingAllocator* pAllocator,
                          uint8_t useDefaults = 0u )
        {
            MemoryReadStream stream( text.data(), text.size(), "<memory>" );
            return readDataSchemaValueFromJson( pValue, sizeof( T ), &stream, pAllocator, getReflectionType< T >(),
                                                useDefaults );
        }

        // The text is returned even when the write fails, so partial output can be checked. The
        // result and the stream's error are reported only when the caller asks for them.
        template< typename T >
        std::string writeText( const T& value, uint8_t pretty, ErrorId* pResult = nullptr,
                               ErrorId* pStreamError = nullptr )
        {
            test::StringWriteStream output;
            const ErrorId result =
                writeDataSchemaValueAsJson( &output, &value, sizeof( T ), getReflectionType< T >(), pretty );
            if( pResult != nullptr )
            {
                *pResult = result;
            }
            const std::string text = output.all();
            if( pStreamError != nullptr )
            {
                *pStreamError = output.error;
            }
            return text;
        }

        // Compares every byte, padding included, so both sides must start from a zeroed record
        // such as makeDefaultConfiguration gives.
        bool isSameConfiguration( const SampleSettings& left, const SampleSettings& right )
        {
            return memcmp( &left, &right, sizeof( SampleSettings ) ) == 0;
        }
    }  // namespace

    // Only the port changes. The unknown key, and the array and object nested in it, are skipped
    // without error.
    TEST( DataSchemaJson, MissingKeysKeepTheCallersValuesAndUnknownKeysAreIgnored )
    {
        test::RecordingAllocator allocator;
        SampleSettings configuration = makeDefaultConfiguration();
        EXPECT_EQ( ErrorId_Ok,
                   readText( &configuration, "{\"hostRecord\":{\"port\":16000},\"unknown\":[1,{}]}", &allocator ) );
        SampleSettings expected = makeDefaultConfiguration();
        expected.hostRecord.port = 16000u;
        EXPECT_TRUE( isSameConfiguration( expected, configuration ) );

        SampleSettings untouched = makeDefaultConfiguration();
        // Keys match case-sensitively, so "pOrt" sets nothing and the port keeps its default 4321.
        EXPECT_EQ( ErrorId_Ok, readText( &untouched, "{\"hostRecord\":{\"name\":\"x\",\"pOrt\":1}}", &allocator ) );
        EXPECT_STREQ( "x", untouched.hostRecord.name );
        EXPECT_EQ( 4321u, untouched.hostRecord.port );
    }

    // Each case places the port before folderPath and areaId. The whole read answers Ok even when
    // the port is refused, and a refusal writes one trace line naming the member, the text and the
    // error.
    TEST( DataSchemaJson, ReadsIntegersWithinTheirRange )
    {
        struct Case
        {
            const char* pPort;
            ErrorId result;
            uint16_t port;
        };
        const Case cases[] = {
            { "16000", ErrorId_Ok, 16000u },
            { "\"4321\"", ErrorId_Ok, 1234u },  // a text is no number: the member keeps its value
            { "4321.7", ErrorId_Ok, 4321u },    // a fraction is cut
            { "2e3", ErrorId_Ok, 2000u },       // the exponent counts
            { "65535", ErrorId_Ok, 65535u },
            { "70000", ErrorId_NumberOverflow, 1234u },  // refused alone: the member keeps its value
            { "-1", ErrorId_NumberUnderflow, 1234u },
            { "-0", ErrorId_Ok, 0u },
            { "true", ErrorId_Ok, 1234u },
            { "null", ErrorId_Ok, 1234u },
        };
        for( const Case& c : cases )
        {
            test::RecordingAllocator allocator;
            SampleSettings configuration = makeDefaultConfiguration();
            // 1234 differs from the default 4321 and from the quoted "4321", so a kept value can
            // be told apart from a read one.
            configuration.hostRecord.port = 1234u;
            const std::string text = std::string( "{\"hostRecord\":{\"port\":" ) + c.pPort +
                                     ",\"folderPath\":\"s\"},\"areaId\":3}";
            const std::string output = test::captureOutput(
                [ & ] { EXPECT_EQ( ErrorId_Ok, readText( &configuration, text, &allocator ) ) << c.pPort; } );
            EXPECT_EQ( c.port, configuration.hostRecord.port ) << c.pPort;
            // A refused value costs its member only: the members after it, also in the enclosing struct, are read.
            EXPECT_STREQ( "s", configuration.hostRecord.folderPath ) << c.pPort;
            EXPECT_EQ( 3u, configuration.areaId ) << c.pPort;
            // The trace line must appear exactly for the cases that expect an error, here the
            // overflow and the underflow.
            EXPECT_EQ( c.result != ErrorId_Ok,
                       output.find( std::string( "[dataschema_serialization] HostRecord::port refused " ) +
                                    c.pPort + ": " + getErrorText( c.result ) + "; the member keeps its value\n" ) !=
                           std::string::npos )
                << output;
        }

        // Checks the extreme values of an 8-bit signed, a 32-bit signed and a 64-bit unsigned
        // member. -129 is one below the 8-bit range, so tiny keeps -128 while count after it is
        // still read.
        test::RecordingAllocator allocator;
        EveryKind value{};
        value.tiny = 5;
        value.count = 6;
        EXPECT_EQ( ErrorId_Ok, readText( &value, "{\"tiny\":-128,\"count\":-2147483648,\"large\":18446744073709551615}",
                                         &allocator ) );
        EXPECT_EQ( -128, value.tiny );
        EXPECT_EQ( INT32_MIN, value.count );
        EXPECT_EQ( UINT64_MAX, value.large );
        EXPECT_EQ( ErrorId_Ok, readText( &value, "{\"tiny\":-129,\"count\":7}", &allocator ) );
        EXPECT_EQ( -128, value.tiny );
        EXPECT_EQ( 7, value.count );
    }

    TEST( DataSchemaJson, ReadsEnumsByNameOrNumber )
    {
        struct Case
        {
            const char* pValue;
            ErrorId result;
            PlayStyle mode;
        };
        const Case cases[] = {
            { "\"Lively\"", ErrorId_Ok, PlayStyle_Lively },
            { "2", ErrorId_Ok, PlayStyle_Builder },
            { "\"lively\"", ErrorId_Ok, PlayStyle_Builder },  // names are case-sensitive: kept
            { "\"Unknown\"", ErrorId_Ok, PlayStyle_Builder },
            { "1e0", ErrorId_Ok, PlayStyle_Lively },
            { "4294967296", ErrorId_Ok, PlayStyle_Builder },  // out of range: refused, the member stays
        };
        for( const Case& c : cases )
        {
            test::RecordingAllocator allocator;
            SampleSettings configuration = makeDefaultConfiguration();
            // Starting from PlayStyle_Builder makes each refused case show as Builder.
            configuration.playStyle = PlayStyle_Builder;
            EXPECT_EQ( c.result,
                       readText( &configuration, std::string( "{\"playStyle\":" ) + c.pValue + "}", &allocator ) )
                << c.pValue;
            EXPECT_EQ( c.mode, configuration.playStyle ) << c.pValue;
        }
        test::RecordingAllocator allocator;
        SampleSettings configuration = makeDefaultConfiguration();
        // The name "Max" reads as AreaSize_XXLarge.
        EXPECT_EQ( ErrorId_Ok, readText( &configuration, "{\"areaSize\":\"Max\"}", &allocator ) );
        EXPECT_EQ( AreaSize_XXLarge, configuration.areaSize );
    }

    // The name array holds 127 characters and a terminator. 128 characters are cut to 127 and the
    // read goes on to port and areaId. 129 characters answer BufferTooSmall and end the whole
    // read, so port keeps 4321 and areaId stays 0.
    TEST( DataSchemaJson, CutsTextsToTheirCharacterArrays )
    {
        test::RecordingAllocator allocator;
        const std::string exact( 128u, 'n' );
        SampleSettings configuration = makeDefaultConfiguration();
        EXPECT_EQ( ErrorId_Ok,
                   readText( &configuration, "{\"hostRecord\":{\"name\":\"" + exact + "\",\"port\":1},\"areaId\":2}",
                             &allocator ) );
        EXPECT_EQ( std::string( 127u, 'n' ), configuration.hostRecord.name );
        EXPECT_EQ( 1u, configuration.hostRecord.port );
        EXPECT_EQ( 2u, configuration.areaId );

        SampleSettings tooLong = makeDefaultConfiguration();
        EXPECT_EQ( ErrorId_BufferTooSmall,
                   readText( &tooLong, "{\"hostRecord\":{\"name\":\"" + exact + "x\",\"port\":1},\"areaId\":2}",
                             &allocator ) );
        EXPECT_EQ( std::string( 127u, 'n' ), tooLong.hostRecord.name ) << "the cut copy stays";
        EXPECT_EQ( 4321u, tooLong.hostRecord.port ) << "the read ended";
        EXPECT_EQ( 0u, tooLong.areaId );
    }

    TEST( DataSchemaJson, ReadsEveryKindOfMember )
    {
        test::RecordingAllocator allocator;
        EveryKind value{};
        int32_t number = 5;
        // pNumber points at a local; the text's null clears it, so the release at the end does not
        // free stack memory.
        value.pNumber = &number;
        value.position = Vector3{ 9.0f, 9.0f, 9.0f, 0.0f };
        value.rotation = Quaternion{ 1.0f, 2.0f, 3.0f, 4.0f };
        value.steps[ 2 ] = 33;
        const char* pText =
            "{\"flag\":true,\"ratio\":1.5e1,\"precise\":0.1,\"pText\":\"caf\xc3\xa9\",\"letter\":\"xyz\","
            "\"pNumber\":null,\"position\":{\"x\":1,\"z\":-2.5},\"rotation\":4,\"pair\":{\"x\":7,\"y\":8},"
            "\"result\":\"Destroyed\",\"label\":{\"tagId\":44},\"labels\":[{\"tagId\":1},{\"tagId\":2}],"
            "\"names\":[\"a\",\"b\",\"c\"],\"steps\":[-1,2],\"tag\":\"abc\","
            "\"events\":[{\"entityId\":7}],\"color\":4278190080}";
        EXPECT_EQ( ErrorId_Ok, readText( &value, pText, &allocator ) );
        EXPECT_TRUE( value.flag );
        EXPECT_EQ( 15.0f, value.ratio );
        EXPECT_EQ( 0.1, value.precise );
        EXPECT_STREQ( "caf\xc3\xa9", value.pText );
        // A text of several characters read into a single character keeps only its first one.
        EXPECT_EQ( 'x', value.letter );
        EXPECT_EQ( nullptr, value.pNumber );
        EXPECT_EQ( 1.0f, value.position.x );
        EXPECT_EQ( 9.0f, value.position.y ) << "a missing component keeps its value";
        EXPECT_EQ( -2.5f, value.position.z );
        EXPECT_EQ( 4.0f, value.rotation.w ) << "a vector given as a number keeps its value";
        EXPECT_EQ( 8.0f, value.pair.values[ 1 ] );
        EXPECT_EQ( MiningResult::Destroyed, value.result );
        EXPECT_EQ( 44u, value.label.tagId );
        ASSERT_EQ( 2u, value.labels.count );
        EXPECT_EQ( 2u, value.labels.pData[ 1 ].tagId );
        ASSERT_EQ( 3u, value.names.count );
        EXPECT_STREQ( "c", value.names.pData[ 2 ] );
        EXPECT_EQ( -1, value.steps[ 0 ] );
        EXPECT_EQ( 2, value.steps[ 1 ] );
        EXPECT_EQ( 33, value.steps[ 2 ] ) << "slots after the last element keep their values";
        EXPECT_STREQ( "abc", value.tag );
        EXPECT_EQ( 7u, value.events[ 0 ].entityId );
        EXPECT_EQ( 4278190080u, value.color );
        // Frees the texts and array blocks the read allocated.
        ds::releaseValueContents( &allocator, getReflectionType< EveryKind >(), &value );
    }

    TEST( DataSchemaJson, ComponentResultsAndDefaults )
    {
        test::RecordingAllocator allocator;
        EveryKind value{};
        value.position = Vector3{ 9.0f, 9.0f, 9.0f, 0.0f };
        value.ratio = 3.0f;
        value.pText = nullptr;
        // Without defaults a missing float is "not found" (and not an error for its struct).
        EXPECT_EQ( ErrorId_Ok, readText( &value, "{\"position\":{\"x\":1}}", &allocator ) );
        EXPECT_EQ( 9.0f, value.position.y );
        EXPECT_EQ( 3.0f, value.ratio );
        EXPECT_EQ( nullptr, value.pText );
        // With defaults they become 0.0 and the empty text.
        EXPECT_EQ( ErrorId_Ok, readText( &value, "{\"position\":{\"x\":1}}", &allocator, 1u ) );
        EXPECT_EQ( 0.0f, value.position.y );
        EXPECT_EQ( 0.0f, value.ratio );
        ASSERT_NE( nullptr, value.pText );
        EXPECT_STREQ( "", value.pText );
        ds::releaseValueContents( &allocator, getReflectionType< EveryKind >(), &value );

        Vector3 vector{ 1.0f, 1.0f, 1.0f, 0.0f };
        JsonDoc document;
        // "y" is not a number and 1e39 is beyond float range, so two components fail while x is
        // read.
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, "{\"x\":2,\"y\":\"no\",\"z\":1e39}" ) );
        JsonReader reader( &document );
        const DataSchemaJsonReadOptions options{ &allocator, 0u };
        // The call answers NotFound for y, the first failing component; z is then kept at its old
        // value.
        EXPECT_EQ( ErrorId_NotFound,
                   readDataSchemaJsonValue( &vector, sizeof( vector ), reader.root, &ReflectionType_Vector3, options ) )
            << "the first failing component answers";
        EXPECT_EQ( 2.0f, vector.x );
        EXPECT_EQ( 1.0f, vector.z ) << "a float beyond its range is refused";
    }

    // A number never becomes an address: the pointer keeps &number and the reader records no
    // error. null clears the pointer, yet the call answers Ok and leaves TypeMismatch only in
    // reader.error.
    TEST( DataSchemaJson, PointersNeverComeFromNumbers )
    {
        test::RecordingAllocator allocator;
        int32_t number = 1;
        EveryKind value{};
        value.pNumber = &number;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, "{\"pNumber\":140737488355328}" ) );
        JsonReader reader( &document );
        EXPECT_EQ( ErrorId_Ok,
                   readDataSchemaJsonValue( &value, sizeof( value ), reader.root, getReflectionType< EveryKind >(),
                                            DataSchemaJsonReadOptions{ &allocator, 0u } ) );
        EXPECT_EQ( &number, value.pNumber );
        EXPECT_EQ( ErrorId_Ok, reader.error );

        JsonDoc nullDocument;
        ASSERT_EQ( ErrorId_Ok, nullDocument.parseText( &allocator, "{\"pNumber\":null}" ) );
        JsonReader nullReader( &nullDocument );
        EXPECT_EQ( ErrorId_Ok,
                   readDataSchemaJsonValue( &value, sizeof( value ), nullReader.root, getReflectionType< EveryKind >(),
                                            DataSchemaJsonReadOptions{ &allocator, 0u } ) );
        EXPECT_EQ( nullptr, value.pNumber );
        EXPECT_EQ( ErrorId_TypeMismatch, nullReader.error ) << "recorded in the reader, not answered";
    }

    // steps has three slots. A fourth element answers BufferTooSmall after the first three are
    // stored.
    TEST( DataSchemaJson, ArraysStopAtTheirSizeAndAtTheFirstFailingElement )
    {
        test::RecordingAllocator allocator;
        EveryKind value{};
        EXPECT_EQ( ErrorId_BufferTooSmall, readText( &value, "{\"steps\":[1,2,3,4]}", &allocator ) );
        EXPECT_EQ( 3, value.steps[ 2 ] ) << "the first elements stay";
        // The read of steps stops at "x", so steps[1] keeps the 2 from the previous read and
        // steps[2] keeps its 3.
        EXPECT_EQ( ErrorId_Ok, readText( &value, "{\"steps\":[9,\"x\",8]}", &allocator ) );
        EXPECT_EQ( 9, value.steps[ 0 ] );
        EXPECT_EQ( 2, value.steps[ 1 ] ) << "the element that does not fit ends the array with 28";
        EXPECT_EQ( 3, value.steps[ 2 ] );
        // An empty JSON array still allocates a block, which the release then frees.
        EXPECT_EQ( ErrorId_Ok, readText( &value, "{\"labels\":[]}", &allocator ) );
        EXPECT_EQ( 0u, value.labels.count );
        EXPECT_NE( nullptr, value.labels.pData ) << "a block even for no elements";
        ds::releaseValueContents( &allocator, getReflectionType< EveryKind >(), &value );

        // Element 1 is not an object and is left unread, but the array keeps all three slots.
        EXPECT_EQ( ErrorId_Ok, readText( &value, "{\"labels\":[{\"tagId\":1},7,{\"tagId\":3}]}", &allocator ) );
        EXPECT_EQ( 3u, value.labels.count ) << "the array keeps its count";
        EXPECT_EQ( 1u, value.labels.pData[ 0 ].tagId );
        ds::releaseValueContents( &allocator, getReflectionType< EveryKind >(), &value );
    }

    // Broken types are copies of registered records, so the registry itself stays intact. Each
    // case checks the answer and, where one is written, the exact trace line.
    TEST( DataSchemaJson, ReportsBrokenTypesAndSmallDestinations )
    {
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, "{\"a\":[1]}" ) );
        JsonReader reader( &document );
        const DataSchemaJsonReadOptions options{ &allocator, 0u };
        uint8_t buffer[ 32 ] = {};

        ReflectionType enumWithoutBase = *getReflectionType< MiningResult >();
        enumWithoutBase.pBaseType = nullptr;
        std::string traced = test::captureOutput(
            [ & ]
            {
                EXPECT_EQ( ErrorId_InvalidArgument, readDataSchemaJsonValue( buffer, sizeof( buffer ), reader.root,
                                                                             &enumWithoutBase, options ) );
            } );
        EXPECT_EQ( "[dataschema_serialization] Enum types require a base type.\n", traced );

        ReflectionType arrayWithoutElement = *findReflectionTypeByName( "NPCControlComponent::ShopSlots[]" );
        arrayWithoutElement.pBaseType = nullptr;
        traced = test::captureOutput(
            [ & ]
            {
                EXPECT_EQ( ErrorId_InvalidArgument,
                           readDataSchemaJsonValue( buffer, sizeof( buffer ), reader.root.findMember( "a" ),
                                                    &arrayWithoutElement, options ) );
            } );
        EXPECT_EQ( "[dataschema_serialization] Array types require a base type.\n", traced );

        // A 3-byte capacity is one byte short of a 32-bit value.
        EXPECT_EQ( ErrorId_BufferTooSmall,
                   readDataSchemaJsonValue( buffer, 3u, reader.root, &ReflectionType_uint32, options ) );
        // Const and void types are not read into, so both cases answer TypeMismatch.
        EXPECT_EQ( ErrorId_TypeMismatch,
                   readDataSchemaJsonValue( buffer, sizeof( buffer ), reader.root,
                                            ReflectionConstType< &ReflectionType_uint32 >::pType, options ) );
        EXPECT_EQ( ErrorId_TypeMismatch,
                   readDataSchemaJsonValue( buffer, sizeof( buffer ), reader.root, &ReflectionType_void, options ) );

        SampleSettings configuration = makeDefaultConfiguration();
        // A capacity one byte short of the struct is refused before any member is read.
        EXPECT_EQ( ErrorId_BufferTooSmall,
                   readDataSchemaJsonValue( &configuration, sizeof( configuration ) - 1u, reader.root,
                                            getReflectionType< SampleSettings >(), options ) );
    }

    // A trailing comma gives ParseError, and a lone "-" gives InvalidNumberEncoding. The record
    // stays untouched, and the allocator holds no block afterwards.
    TEST( DataSchemaJson, ParseErrorsAnswerBeforeAnythingIsStored )
    {
        test::RecordingAllocator allocator;
        SampleSettings configuration = makeDefaultConfiguration();
        EXPECT_EQ( ErrorId_ParseError, readText( &configuration, "{\"areaId\":4,}", &allocator ) );
        EXPECT_EQ( ErrorId_InvalidNumberEncoding, readText( &configuration, "{\"areaId\":-}", &allocator ) );
        EXPECT_TRUE( isSameConfiguration( makeDefaultConfiguration(), configuration ) );
        EXPECT_TRUE( allocator.liveBlocks.empty() );
    }

    TEST( DataSchemaJson, ReadsFromATextWithTheThreadsAllocator )
    {
        test::RecordingAllocator allocator;
        // With no allocator argument, this overload takes its allocator from the thread, set here
        // by the scope.
        ScopedThreadAllocator scope( &allocator );
        GameFrameworkConfig config{};
        const char text[] = "{\"gamebuild\":\"/gamebuild/server_core\"}";
        EXPECT_EQ( ErrorId_Ok, readDataSchemaValueFromJson( &config, sizeof( config ), text, strlen( text ),
                                                            findReflectionTypeByHash( 0x2f2328f1u ), 0u ) );
        EXPECT_STREQ( "/gamebuild/server_core", config.gamebuild );
    }

    // The pretty output must match the fixture file byte for byte.
    TEST( DataSchemaJson, WritesTheDefaultSettingsAsTheFixture )
    {
        ErrorId result = ErrorId_Ok;
        ErrorId streamError = ErrorId_Ok;
        const std::string text = writeText( makeDefaultConfiguration(), 1u, &result, &streamError );
        EXPECT_EQ( ErrorId_Ok, result );
        EXPECT_EQ( ErrorId_Ok, streamError );
        EXPECT_EQ( test::readTextFile( test::getTestDataPath( "configuration_defaults.json" ) ), text );

        // And it reads back into the same record.
        test::RecordingAllocator allocator;
        // Every member changed here must come back to its default from the written text.
        SampleSettings readBack = makeDefaultConfiguration();
        copyString( readBack.hostRecord.name, sizeof( readBack.hostRecord.name ), "other" );
        readBack.hostRecord.port = 1u;
        readBack.playStyle = PlayStyle_Builder;
        readBack.areaSize = AreaSize_Large;
        readBack.areaId = 3u;
        readBack.quiet = true;
        readBack.leaders.canEnter = false;
        copyString( readBack.members.badge.code, sizeof( readBack.members.badge.code ), "p" );
        readBack.visitors.canTalk = true;
        EXPECT_EQ( ErrorId_Ok, readText( &readBack, text, &allocator ) );
        EXPECT_TRUE( isSameConfiguration( makeDefaultConfiguration(), readBack ) );
    }

    TEST( DataSchemaJson, WritesTextsVerbatim )
    {
        SampleSettings configuration = makeDefaultConfiguration();
        // The percent signs and %s would be format directives to a printf-style writer, and the
        // quote, tab and backslash need JSON escapes.
        copyString( configuration.hostRecord.name, sizeof( configuration.hostRecord.name ),
                    "100%% \"Caf\xc3\xa9\" %s\t\\" );
        const std::string text = writeText( configuration, 0u );
        // The written text shows the percent signs unchanged and the quote, tab and backslash
        // escaped.
        EXPECT_NE( std::string::npos, text.find( "\"name\":\"100%% \\\"Caf\xc3\xa9\\\" %s\\t\\\\\"" ) ) << text;

        test::RecordingAllocator allocator;
        SampleSettings readBack = makeDefaultConfiguration();
        // Reading the written text back must restore the original characters.
        EXPECT_EQ( ErrorId_Ok, readText( &readBack, text, &allocator ) );
        EXPECT_STREQ( configuration.hostRecord.name, readBack.hostRecord.name );
    }

    TEST( DataSchemaJson, AnEnumValueWithoutNameEndsTheStructButClosesIt )
    {
        SampleSettings configuration = makeDefaultConfiguration();
        // 7 has no name in PlayStyle, so the writer cannot emit it by name.
        configuration.playStyle = PlayStyle( 7 );
        ErrorId result = ErrorId_Ok;
        ErrorId streamError = ErrorId_Ok;
        std::string text;
        const std::string traced =
            test::captureOutput( [ & ] { text = writeText( configuration, 0u, &result, &streamError ); } );
        // The write answers NotFound while the stream itself reports no error. Output stops after
        // hostRecord but still closes the object.
        EXPECT_EQ( ErrorId_NotFound, result );
        EXPECT_EQ( ErrorId_Ok, streamError );
        EXPECT_EQ( "[dataschema_serialization] Enum name for value '7' in type 'PlayStyle' not found.\n", traced );
        EXPECT_EQ( "{\"hostRecord\":{\"name\":\"Samplename\",\"address\":\"0.0.0.0\",\"port\":4321,"
                   "\"folderPath\":\"./samples\"}}",
                   text );
    }

    TEST( DataSchemaJson, RoundTripsEveryKind )
    {
        int32_t number = 3;
        // labels and names point into local arrays, so the written value owns nothing and needs no
        // release.
        LocaString labels[ 2 ] = { { 10u }, { 20u } };
        const char* names[ 1 ] = { "only" };
        EveryKind value{};
        value.flag = true;
        value.tiny = -7;
        value.port = 65535u;
        value.count = -100000;
        value.large = 12345678901234567ull;
        value.ratio = 0.5f;
        value.precise = 2.25;
        value.pText = "text";
        value.letter = 'L';
        value.pNumber = &number;
        value.position = Vector3{ 1.5f, -2.0f, 3.25f, 0.0f };
        value.rotation = Quaternion{ 0.0f, 0.5f, 0.0f, 0.75f };
        for( uint32_t row = 0u; row < 4u; ++row )
        {
            value.transform.rows[ row ] = Vector3{ float( row ) + 0.5f, -float( row ), 100.125f, 0.0f };
        }
        value.pair = float2{ { 4.0f, -4.0f } };
        value.result = MiningResult::Updated;
        value.label.tagId = 99u;
        value.labels = ds::DynamicArray< LocaString >{ labels, 2u };
        value.names = ds::DynamicArray< const char* >{ names, 1u };
        value.steps[ 1 ] = -300;
        // All eight bytes of tag are used with no terminator left.
        memcpy( value.tag, "12345678", 8u );  // the whole array, no terminator
        value.events[ 3 ].entityId = 65000u;
        value.color = 0xff00ff00u;

        ErrorId result = ErrorId_Ok;
        const std::string text = writeText( value, 1u, &result );
        EXPECT_EQ( ErrorId_Ok, result );

        test::RecordingAllocator allocator;
        EveryKind readBack{};
        readBack.pNumber = &number;
        EXPECT_EQ( ErrorId_Ok, readText( &readBack, text, &allocator ) ) << text;
        EXPECT_TRUE( readBack.flag );
        EXPECT_EQ( -7, readBack.tiny );
        EXPECT_EQ( 65535u, readBack.port );
        EXPECT_EQ( -100000, readBack.count );
        EXPECT_EQ( 12345678901234567ull, readBack.large );
        EXPECT_EQ( 0.5f, readBack.ratio );
        EXPECT_EQ( 2.25, readBack.precise );
        EXPECT_STREQ( "text", readBack.pText );
        EXPECT_EQ( 'L', readBack.letter );
        EXPECT_EQ( 3.25f, readBack.position.z );
        EXPECT_EQ( 0.75f, readBack.rotation.w );
        for( uint32_t row = 0u; row < 4u; ++row )
        {
            EXPECT_EQ( float( row ) + 0.5f, readBack.transform.rows[ row ].x ) << row;
            EXPECT_EQ( -float( row ), readBack.transform.rows[ row ].y ) << row;
            EXPECT_EQ( 100.125f, readBack.transform.rows[ row ].z ) << row;
        }
        EXPECT_EQ( -4.0f, readBack.pair.values[ 1 ] );
        EXPECT_EQ( MiningResult::Updated, readBack.result );
        EXPECT_EQ( 99u, readBack.label.tagId );
        ASSERT_EQ( 2u, readBack.labels.count );
        EXPECT_EQ( 20u, readBack.labels.pData[ 1 ].tagId );
        ASSERT_EQ( 1u, readBack.names.count );
        EXPECT_STREQ( "only", readBack.names.pData[ 0 ] );
        EXPECT_EQ( -300, readBack.steps[ 1 ] );
        // The read-back holds seven characters and a terminator in the eight bytes.
        EXPECT_EQ( 0, memcmp( readBack.tag, "1234567", 8u ) ) << "eight characters arrive cut to seven";
        EXPECT_EQ( 65000u, readBack.events[ 3 ].entityId );
        EXPECT_EQ( 0xff00ff00u, readBack.color );
        EXPECT_EQ( &number, readBack.pNumber ) << "an address is written, never read back";
        // Cleared so that the release does not free the local number.
        readBack.pNumber = nullptr;
        ds::releaseValueContents( &allocator, getReflectionType< EveryKind >(), &readBack );
    }

    TEST( DataSchemaJson, WritesBaseMembersFirstAndChecksCapacities )
    {
        DerivedEvent event{};
        event.entityId = 3u;
        event.strength = 0.25f;
        event.result = MiningResult::Useless;
        // Base members come first, and a float is written with six decimals.
        EXPECT_EQ( "{\"entityId\":3,\"strength\":0.250000,\"result\":\"Useless\"}", writeText( event, 0u ) );

        test::StringWriteStream output;
        // A capacity one byte short is refused before anything reaches the stream.
        EXPECT_EQ( ErrorId_BufferTooSmall, writeDataSchemaValueAsJson( &output, &event, sizeof( event ) - 1u,
                                                                       getReflectionType< DerivedEvent >(), 0u ) );
        EXPECT_EQ( "", output.all() );

        const uint32_t number = 5u;
        test::StringWriteStream scalar;
        EXPECT_EQ( ErrorId_Ok, writeDataSchemaValueAsJson( &scalar, &number, 4u, &ReflectionType_uint32, 0u ) );
        // The call answers Ok, but the stream records InvalidState for a scalar at the root.
        EXPECT_EQ( ErrorId_InvalidState, scalar.error ) << "JSON text starts with an object or an array";

        const int16_t steps[ 3 ] = { 1, 2, 3 };
        // Pretty printing puts each element on its own line, indented by a tab.
        EXPECT_EQ( "[\n\t1,\n\t2,\n\t3\n]",
                   [ & ]
                   {
                       test::StringWriteStream array;
                       writeDataSchemaValueAsJson( &array, steps, sizeof( steps ), getReflectionType< int16_t[ 3 ] >(),
                                                   1u );
                       return array.all();
                   }() );
    }

    TEST( DataSchemaJson, GuidValuesAsText )
    {
        // No type of the system has the category; a record made for the test.
        ReflectionType guidType = ReflectionType_float4;
        // The record keeps the layout of float4 but takes the Guid category and the plain-copyable
        // flag.
        guidType.flags = makeReflectionTypeFlags( TypeCategory_Guid, ReflectionTypeFlag_PlainCopyable );
        const uint8_t guid[ 16 ] = { 0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56,
                                     0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45, 0x67 };
        test::StringWriteStream output;
        JsonWriteStream writer;
        writer.construct( &output, 0u );
        writer.beginArray();
        // The value is written inside an array, since a JSON text cannot start with a bare string.
        EXPECT_EQ( ErrorId_Ok, writeDataSchemaJsonValue( &writer, guid, 16u, nullptr, &guidType ) );
        writer.endArray();
        writer.destroy();
        EXPECT_EQ( "[\"12345678-1234-5678-9abc-def001234567\"]", output.all() );

        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok,
                   document.parseText( &allocator, "[\"12345678-1234-5678-9ABC-DEF001234567\",\"{1234}\",7]" ) );
        JsonReader reader( &document );
        const DataSchemaJsonReadOptions options{ &allocator, 0u };
        uint8_t readBack[ 16 ] = {};
        JsonValueRef element = reader.root.getFirstChild();
        // Upper-case hex digits read back to the same bytes.
        EXPECT_EQ( ErrorId_Ok, readDataSchemaJsonValue( readBack, 16u, element, &guidType, options ) );
        EXPECT_EQ( 0, memcmp( guid, readBack, 16u ) );
        element = element.getNextSibling();
        EXPECT_EQ( ErrorId_NotFound, readDataSchemaJsonValue( readBack, 16u, element, &guidType, options ) );
        EXPECT_EQ( 0u, readBack[ 0 ] ) << "a text that is no GUID gives the empty GUID";
        readBack[ 0 ] = 1u;
        element = element.getNextSibling();
        EXPECT_EQ( ErrorId_Ok, readDataSchemaJsonValue( readBack, 16u, element, &guidType, options ) );
        EXPECT_EQ( 1u, readBack[ 0 ] ) << "not a text: nothing changes";
    }

    TEST( DataSchemaJson, SmallWriters )
    {
        test::StringWriteStream output;
        JsonWriteStream writer;
        writer.construct( &output, 0u );
        writer.beginObject();
        // These helpers write key and value in one call, with "100%" and "%d" kept as they are.
        writeJsonStringMember( &writer, "event", "100%" );
        writeJsonUInt64Member( &writer, "time", 1700000000123ull );
        writer.writeKey( "list" );
        writer.beginArray();
        writeJsonString( &writer, "%d" );
        writer.endArray();
        writer.endKey();
        writer.endObject();
        writer.destroy();
        EXPECT_EQ( "{\"event\":\"100%\",\"time\":1700000000123,\"list\":[\"%d\"]}", output.all() );
    }

    TEST( DataSchemaJsonFile, WritesAndReadsReflectedStructs )
    {
        // Named by the process: test runs of several build trees share the temporary folder.
        const std::string directory = testing::TempDir() + std::to_string( getpid() ) + "_";
        const std::string path = directory + "dataschema_settings_test.json";
        std::remove( path.c_str() );

        test::RecordingAllocator allocator;
        SampleSettings missing = makeDefaultConfiguration();
        // A missing file answers FileNotFound.
        EXPECT_EQ( ErrorId_FileNotFound, readReflectedJsonFile( &missing, path.c_str(), &allocator, 1u ) );

        SampleSettings configuration = makeDefaultConfiguration();
        configuration.areaId = 4u;
        EXPECT_EQ( ErrorId_Ok, writeReflectedJsonFile( path.c_str(), configuration ) );
        const std::string text = test::readTextFile( path );
        EXPECT_EQ( '{', text.front() );
        EXPECT_EQ( '}', text.back() ) << "no line break at the end";
        // python3's json.tool must accept the written file, checked by its exit status 0.
        EXPECT_EQ( 0, std::system( ( "python3 -m json.tool '" + path + "' > /dev/null 2>&1" ).c_str() ) );

        SampleSettings readBack = makeDefaultConfiguration();
        EXPECT_EQ( ErrorId_Ok, readReflectedJsonFile( &readBack, path.c_str(), &allocator, 1u ) );
        EXPECT_TRUE( isSameConfiguration( configuration, readBack ) );

        GameFrameworkConfig framework{};
        copyString( framework.gamebuild, sizeof( framework.gamebuild ), "/gamebuild" );
        const std::string frameworkPath = directory + "dataschema_framework_test.cfg";
        EXPECT_EQ( ErrorId_Ok, writeReflectedJsonFile( frameworkPath.c_str(), framework ) );
        // Pretty file output uses a tab indent and ": " after a key.
        EXPECT_EQ( "{\n\t\"gamebuild\": \"/gamebuild\"\n}", test::readTextFile( frameworkPath ) );
        GameFrameworkConfig frameworkBack{};
        EXPECT_EQ( ErrorId_Ok,
                   readDataSchemaValueFromJsonFile( &frameworkBack, sizeof( frameworkBack ), frameworkPath.c_str(),
                                                    &allocator, findReflectionTypeByHash( 0x2f2328f1u ), 0u ) );
        EXPECT_STREQ( "/gamebuild", frameworkBack.gamebuild );
        std::remove( path.c_str() );
        std::remove( frameworkPath.c_str() );

        // A null path answers InvalidArgument.
        EXPECT_EQ( ErrorId_InvalidArgument,
                   writeDataSchemaValueToJsonFile( nullptr, &framework, sizeof( framework ), nullptr, 1u ) );
    }

    // Each case rewrites the file from scratch and reads it into fresh defaults, then compares the
    // name and port afterwards.
    TEST( DataSchemaJsonFile, AnOverlongTextEndsTheReadAndANonObjectRootReadsNothing )
    {
        const std::string path = testing::TempDir() + "dataschema_roots_test.json";
        test::RecordingAllocator allocator;
        struct Case
        {
            std::string text;
            ErrorId result;
            std::string name;  // afterwards
            uint16_t port;     // afterwards
        };
        const std::string exact( 128u, 'n' );
        const Case cases[] = {
            // The cut copy stays and nothing after it is read.
            { "{\"hostRecord\":{\"name\":\"" + exact + "x\",\"port\":1}}", ErrorId_BufferTooSmall,
              std::string( 127u, 'n' ), 4321u },
            { "{\"hostRecord\":{\"name\":\"" + exact + "\",\"port\":1}}", ErrorId_Ok, std::string( 127u, 'n' ), 1u },
            // A struct looks its members up in an object only: an array root leaves every member missing.
            { "[{\"hostRecord\":{\"port\":1}}]", ErrorId_Ok, "Samplename", 4321u },
            // A document is an object or an array.
            { "7", ErrorId_ParseError, "Samplename", 4321u },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.text );
            {
                // The inner scope closes the file before it is read.
                std::ofstream file( path, std::ios::binary | std::ios::trunc );
                file << entry.text;
            }
            SampleSettings configuration = makeDefaultConfiguration();
            EXPECT_EQ( entry.result, readReflectedJsonFile( &configuration, path.c_str(), &allocator, 1u ) );
            EXPECT_EQ( entry.name, configuration.hostRecord.name );
            EXPECT_EQ( entry.port, configuration.hostRecord.port );
        }
        std::remove( path.c_str() );
    }
}  // namespace quor

namespace quor
{
    // Elements that a failed or missing read leaves behind in a dynamic array are empty: the writer walks the whole
    // count and the release frees exactly what was allocated.
    TEST( DataSchemaJson, UnreadDynamicArrayElementsAreEmpty )
    {
        // nameCount and labelCount are the counts each array must have after the read.
        struct Case
        {
            const char* pText;
            uint32_t nameCount;
            uint32_t labelCount;
        };
        const Case cases[] = {
            { "{\"names\":[null]}", 1u, 0u },
            { "{\"names\":[\"a\",7,\"c\"]}", 3u, 0u },
            { "{\"names\":[{},[]]}", 2u, 0u },
            { "{\"labels\":[{\"tagId\":1},5,{\"other\":2}]}", 0u, 3u },
        };
        for( const Case& c : cases )
        {
            test::RecordingAllocator allocator;
            EveryKind value{};
            // The read's answer is not checked; only the arrays it leaves behind matter here.
            readText( &value, c.pText, &allocator );
            ASSERT_EQ( c.nameCount, value.names.count ) << c.pText;
            ASSERT_EQ( c.labelCount, value.labels.count ) << c.pText;
            // Starting at 1 and stepping by 2 hits the refused elements: 7 in the second case and
            // [] in the third.
            for( uint32_t index = 1u; index < value.names.count; index += 2u )
            {
                EXPECT_EQ( nullptr, value.names.pData[ index ] ) << c.pText << " element " << index;
            }
            // The elements 5 and {"other":2} give no tagId, so their slots stay zero.
            for( uint32_t index = 1u; index < value.labels.count; ++index )
            {
                EXPECT_EQ( 0u, value.labels.pData[ index ].tagId ) << c.pText << " element " << index;
            }
            // The writer walks every slot, null texts included, and still emits the names array.
            const std::string written = writeText( value, 0u );
            EXPECT_NE( std::string::npos, written.find( "\"names\":[" ) ) << written;
            ds::releaseValueContents( &allocator, getReflectionType< EveryKind >(), &value );
            // The release must free every block the read allocated, leaving no live allocation.
            EXPECT_EQ( 0u, allocator.getLiveCount() ) << c.pText;
        }
    }
}  // namespace quor
