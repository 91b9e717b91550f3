/*
 * Tests the static message descriptions and the helpers that read them. Fields are looked up by
 * name and compared with the test record structs: member offsets, repetition kind, capacity,
 * quantization width and nested type. Element size and count helpers are checked against a table
 * and a zeroed record. Validation runs on hand-built fields with stdout captured, so the printed
 * condition of each failure can be compared exactly. A death test checks that every codec entry
 * point ends the process with exit code 1 on descriptions it cannot code.
 */
#include "protocol/sources/global/protocol_message_codec.h"
#include "protocol/sources/global/protocol_message_description.h"

#include "protocol_testsupport/sources/global/test_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        // Every message description that EveryDeclaredFieldValidates walks; a description that is
        // not listed here is never validated by that test.
        const ProtocolMessageTypeDescription* const s_messageDescriptions[] = {
            &ScalarRecordDescription, &OptionalRecordDescription,  &RepeatedRecordDescription, &TextRecordDescription,
            &EnumRecordDescription,   &QuantizedRecordDescription, &VarUIntRecordDescription,  &ArrayRecordDescription,
            &AccountIdDescription,    &JoinGameDataDescription,    &MixedRecordDescription,
        };

        // Linear search that compares through std::string, so names match by content rather than
        // by pointer. On a miss it records a non-fatal failure and returns the first field, so
        // callers still get a reference and the test goes on. The expectations that follow then
        // run against the wrong field, so the "no field" message is the one to read. The fallback
        // assumes the description has at least one field.
        const ProtocolMessageFieldDescription& findField( const ProtocolMessageTypeDescription* pDescription,
                                                          const char* pName )
        {
            const ProtocolMessageFieldDescription* pFields = protocol::getFieldDescriptions( pDescription );
            for( uint64_t index = 0u; index < pDescription->fieldCount; ++index )
            {
                if( std::string( pFields[ index ].pName ) == pName )
                {
                    return pFields[ index ];
                }
            }
            ADD_FAILURE() << "no field " << pName;
            return pFields[ 0 ];
        }

        // validateFieldDescription reports the failed condition on stdout. Capture must start
        // before the call, and GetCapturedStdout ends it and returns the text. The boolean result
        // therefore leaves through pResult, because the return value carries the captured output.
        std::string validateCapturing( const ProtocolMessageFieldDescription& field, bool* pResult )
        {
            testing::internal::CaptureStdout();
            *pResult = protocol::validateFieldDescription( field );
            return testing::internal::GetCapturedStdout();
        }

        // Baseline field named "raw": fixed repetition, both offsets zero, one element, no
        // quantization bits and no nested type. Each validation case changes only one or two
        // members of it, so the condition reported is the one the change breaks.
        ProtocolMessageFieldDescription makeRawField( ProtocolMessageFieldType type,
                                                      ProtocolMessageFieldCppType cppType )
        {
            return ProtocolMessageFieldDescription{ "raw", type, cppType, ProtocolMessageFieldRepetition_Fixed, 0u, 0u,
                                                    1u,    0u,   nullptr };
        }
    }

    TEST( ProtocolDescription, DeclarationsCarryTheMembersLayout )
    {
        // A nested member path is described as its own scalar field with a single element, at the
        // offset of the inner member inside the record.
        const ProtocolMessageFieldDescription& moveY = findField( &ArrayRecordDescription, "moveVector.y" );
        EXPECT_EQ( offsetof( ArrayRecord, moveVector.y ), moveY.offsetInBytes );
        EXPECT_EQ( ProtocolMessageFieldCppType_Float32, moveY.cppType );
        EXPECT_EQ( 1u, moveY.maxElementCount );

        // A C array member stays fixed in repetition, and maxElementCount carries the array
        // length, 3.
        const ProtocolMessageFieldDescription& position = findField( &ArrayRecordDescription, "position" );
        EXPECT_EQ( ProtocolMessageFieldRepetition_Fixed, position.repetition );
        EXPECT_EQ( 3u, position.maxElementCount );

        const ProtocolMessageFieldDescription& values = findField( &RepeatedRecordDescription, "values" );
        EXPECT_EQ( ProtocolMessageFieldRepetition_Repeated, values.repetition );
        EXPECT_EQ( 0u, values.sizeOffsetInBytes );  // the count is the record's first member
        EXPECT_EQ( offsetof( RepeatedRecord, values ), values.offsetInBytes );
        // For a repeated field maxElementCount is the capacity, 4, while the live count is read
        // from the member at sizeOffsetInBytes.
        EXPECT_EQ( 4u, values.maxElementCount );

        const ProtocolMessageFieldDescription& text = findField( &TextRecordDescription, "text" );
        // For text, maxElementCount holds the character capacity of 32 rather than a number of
        // strings.
        EXPECT_EQ( ProtocolMessageFieldCppType_String, text.cppType );
        EXPECT_EQ( 32u, text.maxElementCount );

        const ProtocolMessageFieldDescription& health = findField( &MixedRecordDescription, "health" );
        EXPECT_EQ( ProtocolMessageFieldRepetition_Optional, health.repetition );
        // For an optional field, sizeOffsetInBytes points at the presence flag instead of a count.
        EXPECT_EQ( offsetof( MixedRecord, hasHealth ), health.sizeOffsetInBytes );
        EXPECT_EQ( 1u, health.maxElementCount );

        const ProtocolMessageFieldDescription& players = findField( &JoinGameDataDescription, "players" );
        // Message fields point at their nested type description, and here the capacity is two
        // nested records.
        EXPECT_EQ( &AccountIdDescription, players.pTypeDescription );
        EXPECT_EQ( ProtocolMessageFieldCppType_Message, players.cppType );
        EXPECT_EQ( 2u, players.maxElementCount );

        // The quantization width is stored on the field itself, and the C++ type of a quantized
        // field is declared apart from that width.
        EXPECT_EQ( 4u, findField( &QuantizedRecordDescription, "small4" ).quantizationBitCount );
        EXPECT_EQ( ProtocolMessageFieldCppType_SInt64, findField( &QuantizedRecordDescription, "wide33" ).cppType );

        // Type descriptions also describe enums. For a message, enumBitCount is 0. For an enum,
        // cppTypeSize is the storage size, fieldCount is the number of values, and
        // getEnumValueDescriptions returns them in declared order.
        EXPECT_EQ( sizeof( MixedRecord ), MixedRecordDescription.cppTypeSize );
        EXPECT_EQ( 0u, MixedRecordDescription.enumBitCount );
        EXPECT_EQ( 4u, TestColorDescription.cppTypeSize );
        EXPECT_EQ( 3u, TestColorDescription.enumBitCount );
        EXPECT_EQ( 3u, TestColorDescription.fieldCount );
        EXPECT_STREQ( "TestColor_Blue", protocol::getEnumValueDescriptions( &TestColorDescription )[ 2 ].pName );
    }

    TEST( ProtocolDescription, EnumBitCountsAreFilledBeforeMain )
    {
        // Enum fields get their quantization width from the enum description's enumBitCount: 3 for
        // TestColor, 8 for TestTicks. The unfilled description still reads 0, so the width is not
        // worked out at lookup time.
        EXPECT_EQ( 3u, findField( &EnumRecordDescription, "color" ).quantizationBitCount );
        EXPECT_EQ( 8u, findField( &EnumRecordDescription, "ticks" ).quantizationBitCount );
        EXPECT_EQ( 8u, findField( &MixedRecordDescription, "ticks" ).quantizationBitCount );
        EXPECT_EQ( 0u, findField( &UnfilledEnumRecordDescription, "color" ).quantizationBitCount );

        // The fill copies from the enum; other fields keep theirs.
        ProtocolMessageFieldDescription fields[] = {
            makeRawField( ProtocolMessageFieldType_Enum, ProtocolMessageFieldCppType_Enum ),
            makeRawField( ProtocolMessageFieldType_QuantizedUInt, ProtocolMessageFieldCppType_UInt8 ),
        };
        // Only the enum field gets a type description. The quantized field's width is set by hand,
        // to show that the setup leaves fields that are not enums alone.
        fields[ 0 ].pTypeDescription = &TestTicksDescription;
        fields[ 1 ].quantizationBitCount = 5u;
        // The constructor fills the array in place. The enum field is expected to pick up
        // TestTicks' 8 bits, and the quantized field to keep its 5.
        const ProtocolEnumFieldSetup setup( fields );
        EXPECT_EQ( 8u, fields[ 0 ].quantizationBitCount );
        EXPECT_EQ( 5u, fields[ 1 ].quantizationBitCount );
    }

    TEST( ProtocolDescription, EveryDeclaredFieldValidates )
    {
        for( const ProtocolMessageTypeDescription* pDescription : s_messageDescriptions )
        {
            const ProtocolMessageFieldDescription* pFields = protocol::getFieldDescriptions( pDescription );
            for( uint64_t index = 0u; index < pDescription->fieldCount; ++index )
            {
                bool valid = false;
                // Each field is validated on its own, and its captured output goes into the
                // failure message, so a failure names the type, the field and the condition.
                const std::string output = validateCapturing( pFields[ index ], &valid );
                EXPECT_TRUE( valid ) << pDescription->pName << "." << pFields[ index ].pName << ": " << output;
            }
        }
    }

    TEST( ProtocolDescription, ElementSizes )
    {
        // Per-element byte sizes for the C++ types that need no nested description. Text counts
        // one byte per character.
        const struct
        {
            ProtocolMessageFieldCppType cppType;
            uint64_t size;
        } cases[] = {
            { ProtocolMessageFieldCppType_Bool, 1u },      { ProtocolMessageFieldCppType_Float32, 4u },
            { ProtocolMessageFieldCppType_Reserved2, 8u }, { ProtocolMessageFieldCppType_SInt8, 1u },
            { ProtocolMessageFieldCppType_UInt8, 1u },     { ProtocolMessageFieldCppType_SInt16, 2u },
            { ProtocolMessageFieldCppType_UInt16, 2u },    { ProtocolMessageFieldCppType_SInt32, 4u },
            { ProtocolMessageFieldCppType_UInt32, 4u },    { ProtocolMessageFieldCppType_SInt64, 8u },
            { ProtocolMessageFieldCppType_UInt64, 8u },    { ProtocolMessageFieldCppType_String, 1u },
        };
        for( const auto& testCase : cases )
        {
            // The cppType is streamed into the failure message so a failing row can be identified.
            EXPECT_EQ( testCase.size, protocol::getFieldElementSize( testCase.cppType, nullptr ) ) << testCase.cppType;
        }
        // Message and enum elements can only be sized through their type description; the expected
        // values are the described type's size.
        EXPECT_EQ( sizeof( AccountId ),
                   protocol::getFieldElementSize( ProtocolMessageFieldCppType_Message, &AccountIdDescription ) );
        EXPECT_EQ( 4u, protocol::getFieldElementSize( ProtocolMessageFieldCppType_Enum, &TestColorDescription ) );
    }

    TEST( ProtocolDescription, ElementCounts )
    {
        MixedRecord record;
        // Zeroing makes every count and presence flag start at 0. The cast to void* keeps
        // compilers from warning about memset on a class object.
        memset( static_cast< void* >( &record ), 0, sizeof( record ) );
        // This is the member that the items field's sizeOffsetInBytes points at.
        record.itemCount = 3u;
        const ProtocolMessageFieldDescription& health = findField( &MixedRecordDescription, "health" );
        const ProtocolMessageFieldDescription& items = findField( &MixedRecordDescription, "items" );
        const ProtocolMessageFieldDescription& name = findField( &MixedRecordDescription, "name" );
        const ProtocolMessageFieldDescription& tag = findField( &MixedRecordDescription, "tag" );

        // An optional field counts 0 or 1 depending on its presence flag.
        EXPECT_EQ( 0u, protocol::getFieldElementCount( &record, health ) );
        record.hasHealth = true;
        EXPECT_EQ( 1u, protocol::getFieldElementCount( &record, health ) );
        EXPECT_EQ( 3u, protocol::getFieldElementCount( &record, items ) );
        // getFixedElementCount returns the declared capacity, 4, while getFieldElementCount
        // returns the live count, 3.
        EXPECT_EQ( 4u, protocol::getFixedElementCount( items ) );
        EXPECT_EQ( 1u, protocol::getFixedElementCount( name ) );  // one text, whatever its capacity
        EXPECT_EQ( 1u, protocol::getFieldElementCount( &record, name ) );
        EXPECT_EQ( 0u, protocol::getFieldElementCount( &record, tag ) );
        // Any non-zero value counts as present, so the count is 1 and not 7.
        record.hasTag = 7u;  // any non-zero presence byte
        EXPECT_EQ( 1u, protocol::getFieldElementCount( &record, tag ) );
    }

    TEST( ProtocolDescription, ValidationNamesTheFailedCondition )
    {
        // Every validation failure is printed with this prefix, followed by the failed condition
        // and "!\n".
        const std::string prefix = "[protocol] Invalid message field description: ";
        struct Case
        {
            ProtocolMessageFieldDescription field;
            const char* pCondition;
        };
        // Generic lambda: the auto parameter accepts each case's own closure type. It returns the
        // baseline field after one change.
        auto with = []( ProtocolMessageFieldType type, ProtocolMessageFieldCppType cppType, auto change )
        {
            ProtocolMessageFieldDescription field = makeRawField( type, cppType );
            change( field );
            return field;
        };
        // No change, for cases where the mismatch between type and cppType is enough to fail.
        auto same = []( ProtocolMessageFieldDescription& ) {};
        // Each case expects exactly one condition after the prefix, so the validator reports a
        // single failure per call.
        const Case cases[] = {
            { with( ProtocolMessageFieldType_UInt8, ProtocolMessageFieldCppType_UInt8,
                    []( ProtocolMessageFieldDescription& field ) { field.sizeOffsetInBytes = 4u; } ),
              "fieldDescription.sizeOffsetInBytes == 0u!\n" },
            { with( ProtocolMessageFieldType_Bool, ProtocolMessageFieldCppType_UInt8, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_Bool!\n" },
            { with( ProtocolMessageFieldType_Float32, ProtocolMessageFieldCppType_UInt32, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_Float32!\n" },
            { with( ProtocolMessageFieldType_SInt16, ProtocolMessageFieldCppType_UInt16, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt16!\n" },
            { with( ProtocolMessageFieldType_UInt64, ProtocolMessageFieldCppType_SInt64, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt64!\n" },
            { with( ProtocolMessageFieldType_UInt32, ProtocolMessageFieldCppType_UInt32,
                    []( ProtocolMessageFieldDescription& field ) { field.quantizationBitCount = 3u; } ),
              "fieldDescription.quantizationBitCount == 0u!\n" },
            { with( ProtocolMessageFieldType_UInt32, ProtocolMessageFieldCppType_UInt32,
                    []( ProtocolMessageFieldDescription& field ) { field.pTypeDescription = &AccountIdDescription; } ),
              "fieldDescription.pTypeDescription == nullptr!\n" },
            { with( ProtocolMessageFieldType_VarUInt, ProtocolMessageFieldCppType_UInt16, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt32!\n" },
            { with( ProtocolMessageFieldType_String, ProtocolMessageFieldCppType_UInt8, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_String!\n" },
            { with( ProtocolMessageFieldType_String, ProtocolMessageFieldCppType_String,
                    []( ProtocolMessageFieldDescription& field ) { field.maxElementCount = 0u; } ),
              "fieldDescription.maxElementCount > 0u!\n" },
            { with( ProtocolMessageFieldType_String, ProtocolMessageFieldCppType_String,
                    []( ProtocolMessageFieldDescription& field )
                    {
                        // sizeOffsetInBytes is set as a repeated field would need it, so the
                        // repetition rule is the only one left to fail for the text field.
                        field.repetition = ProtocolMessageFieldRepetition_Repeated;
                        field.sizeOffsetInBytes = 4u;
                    } ),
              "fieldDescription.repetition != ProtocolMessageFieldRepetition_Repeated!\n" },
            { with( ProtocolMessageFieldType_Message, ProtocolMessageFieldCppType_UInt8, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_Message!\n" },
            { with( ProtocolMessageFieldType_Message, ProtocolMessageFieldCppType_Message, same ),
              "fieldDescription.pTypeDescription != nullptr!\n" },
            { with( ProtocolMessageFieldType_Enum, ProtocolMessageFieldCppType_Enum,
                    []( ProtocolMessageFieldDescription& field ) { field.pTypeDescription = &TestColorDescription; } ),
              "fieldDescription.quantizationBitCount > 0u!\n" },
            { with( ProtocolMessageFieldType_Enum, ProtocolMessageFieldCppType_Enum,
                    []( ProtocolMessageFieldDescription& field )
                    {
                        field.pTypeDescription = &TestColorDescription;
                        // 33 bits is one more than the 32 bits of a uint, so the upper bound fails
                        // after the lower bound has passed.
                        field.quantizationBitCount = 33u;
                    } ),
              "fieldDescription.quantizationBitCount <= sizeof( uint ) * 8u!\n" },
            { with( ProtocolMessageFieldType_Enum, ProtocolMessageFieldCppType_UInt32, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_Enum!\n" },
            { with( ProtocolMessageFieldType_QuantizedSInt, ProtocolMessageFieldCppType_UInt8, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt8 || fieldDescription.cppType == "
              "ProtocolMessageFieldCppType_SInt16 || fieldDescription.cppType == ProtocolMessageFieldCppType_SInt32 || "
              "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt64!\n" },
            { with( ProtocolMessageFieldType_QuantizedUInt, ProtocolMessageFieldCppType_SInt8, same ),
              "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt8 || fieldDescription.cppType == "
              "ProtocolMessageFieldCppType_UInt16 || fieldDescription.cppType == ProtocolMessageFieldCppType_UInt32 || "
              "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt64!\n" },
            { with( ProtocolMessageFieldType_QuantizedSInt, ProtocolMessageFieldCppType_SInt8, same ),
              "fieldDescription.quantizationBitCount > 0u!\n" },
            { with( ProtocolMessageFieldType_QuantizedSInt, ProtocolMessageFieldCppType_SInt8,
                    []( ProtocolMessageFieldDescription& field ) { field.quantizationBitCount = 9u; } ),
              "fieldDescription.quantizationBitCount <= 8u!\n" },
            { with( ProtocolMessageFieldType_QuantizedUInt, ProtocolMessageFieldCppType_UInt16,
                    []( ProtocolMessageFieldDescription& field ) { field.quantizationBitCount = 17u; } ),
              "fieldDescription.quantizationBitCount <= 16u!\n" },
            { with( ProtocolMessageFieldType_QuantizedSInt, ProtocolMessageFieldCppType_SInt32,
                    []( ProtocolMessageFieldDescription& field ) { field.quantizationBitCount = 33u; } ),
              "fieldDescription.quantizationBitCount <= 32u!\n" },
            { with( ProtocolMessageFieldType_QuantizedUInt, ProtocolMessageFieldCppType_UInt64,
                    []( ProtocolMessageFieldDescription& field ) { field.quantizationBitCount = 65u; } ),
              "fieldDescription.quantizationBitCount <= MaxQuantizedIntBitCount!\n" },
            { with( ProtocolMessageFieldType_QuantizedUInt, ProtocolMessageFieldCppType_UInt64,
                    []( ProtocolMessageFieldDescription& field )
                    {
                        // 64 bits passes the width check, as this case shows, so the non-null type
                        // description is the failure that gets reported.
                        field.quantizationBitCount = 64u;
                        field.pTypeDescription = &TestColorDescription;
                    } ),
              "fieldDescription.pTypeDescription == nullptr!\n" },
        };
        for( const Case& testCase : cases )
        {
            // Starting at true keeps EXPECT_FALSE meaningful, just as the loop over declared
            // fields starts at false before EXPECT_TRUE.
            bool valid = true;
            const std::string output = validateCapturing( testCase.field, &valid );
            EXPECT_FALSE( valid ) << testCase.pCondition;
            EXPECT_EQ( prefix + testCase.pCondition, output );
        }

        // Copies of a valid description with one member broken each, to show that validation
        // checks the nested type's name and size too.
        ProtocolMessageTypeDescription unnamed = AccountIdDescription;
        unnamed.pName = nullptr;
        ProtocolMessageTypeDescription empty = AccountIdDescription;
        empty.cppTypeSize = 0u;
        // Structured bindings over an initializer list of pairs, so each broken description
        // travels with its expected condition.
        for( const auto& [ pTypeDescription, pCondition ] :
             { std::pair{ &empty, "fieldDescription.pTypeDescription->cppTypeSize > 0u!\n" },
               std::pair{ &unnamed, "fieldDescription.pTypeDescription->pName != nullptr!\n" } } )
        {
            ProtocolMessageFieldDescription field =
                makeRawField( ProtocolMessageFieldType_Message, ProtocolMessageFieldCppType_Message );
            field.pTypeDescription = pTypeDescription;
            bool valid = true;
            EXPECT_EQ( prefix + pCondition, validateCapturing( field, &valid ) );
            EXPECT_FALSE( valid );
        }

        // Type values the validator has no branch for. They get a different message, with the
        // number and "(yet)" and no trailing "!\n".
        for( uint32_t type : { 2u, 17u } )
        {
            bool valid = true;
            const std::string output = validateCapturing(
                makeRawField( ProtocolMessageFieldType( type ), ProtocolMessageFieldCppType_UInt8 ), &valid );
            EXPECT_FALSE( valid );
            EXPECT_EQ( prefix + "no support for type " + std::to_string( type ) + " (yet)", output );
        }
    }

    // Descriptions the codec has no coding for are broken program data: the process ends with exit code 1.
    TEST( ProtocolDescriptionDeathTest, UnsupportedTypesEndTheProcess )
    {
        // The threadsafe style re-runs the test binary for each death test instead of only
        // forking, which keeps the child from inheriting threads in a bad state.
        testing::FLAGS_gtest_death_test_style = "threadsafe";
        // Zeroed 16-byte record and buffer are enough for one-field descriptions. Their contents
        // don't matter, because each call must end the process.
        uint8_t record[ 16 ] = {};
        uint8_t buffer[ 16 ] = {};
        for( uint32_t type : { 2u, 17u } )
        {
            const ProtocolMessageFieldDescription fields[] = {
                makeRawField( ProtocolMessageFieldType( type ), ProtocolMessageFieldCppType_UInt8 ) };
            // A description of the record buffer holding one unsupported field.
            const ProtocolMessageTypeDescription description = { "Broken", sizeof( record ), fields, 1u, 0u };
            // Each of the four codec entry points (write, read, bit size and value check) must end
            // the process on the unsupported type.
            EXPECT_EXIT(
                {
                    BitWriteStream stream;
                    stream.open( buffer, sizeof( buffer ) );
                    protocol::writeMessageToBitStream( &stream, record, &description );
                },
                testing::ExitedWithCode( 1 ), "" );
            EXPECT_EXIT(
                {
                    BitReadStream stream;
                    stream.open( buffer, sizeof( buffer ) );
                    protocol::readMessageFromBitStream( record, &stream, &description );
                },
                testing::ExitedWithCode( 1 ), "" );
            EXPECT_EXIT( protocol::computeMessageBitSize( record, &description ), testing::ExitedWithCode( 1 ), "" );
            EXPECT_EXIT( protocol::checkMessageValues( record, &description ), testing::ExitedWithCode( 1 ), "" );
        }
        // A cppType outside the size table, and a message type with no description, both end the
        // process instead of returning a size.
        EXPECT_EXIT( protocol::getFieldElementSize( ProtocolMessageFieldCppType( 14 ), nullptr ),
                     testing::ExitedWithCode( 1 ), "" );
        EXPECT_EXIT( protocol::getFieldElementSize( ProtocolMessageFieldCppType_Message, nullptr ),
                     testing::ExitedWithCode( 1 ), "" );

        // A repeated text: writer and reader could not agree on its layout.
        ProtocolMessageFieldDescription repeatedText =
            makeRawField( ProtocolMessageFieldType_String, ProtocolMessageFieldCppType_String );
        // Repeated text with capacity 8 at offset 4, with its count at offset 0 inside the record
        // buffer.
        repeatedText.repetition = ProtocolMessageFieldRepetition_Repeated;
        repeatedText.offsetInBytes = 4u;
        repeatedText.maxElementCount = 8u;
        const ProtocolMessageTypeDescription textDescription = { "RepeatedText", sizeof( record ), &repeatedText, 1u,
                                                                 0u };
        const uint32_t count = 1u;
        // memcpy places the count of 1 into the byte array without any alignment or aliasing
        // concerns, so the writer reaches the single text element.
        memcpy( record, &count, sizeof( count ) );
        EXPECT_EXIT(
            {
                BitWriteStream stream;
                stream.open( buffer, sizeof( buffer ) );
                protocol::writeMessageToBitStream( &stream, record, &textDescription );
            },
            testing::ExitedWithCode( 1 ), "" );
    }
}
