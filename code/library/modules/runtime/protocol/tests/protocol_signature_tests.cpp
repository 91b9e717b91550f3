// Protocol signatures against CRC-32 values of python3's zlib (tests/data/make_signatures.py).
#include "protocol/sources/global/protocol_signature.h"

#include "protocol_testsupport/sources/global/test_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace quor
{
    using namespace test;

    namespace
    {
        // Only the C++ type given to makeEnumTypeDescription. The description's values come from
        // s_signedValues rather than from these enumerators, and that list holds two values this
        // enum does not declare.
        enum SignedEnum : int32_t
        {
            SignedEnum_Minus = -5,
        };

        // Paired with the one-letter description name "E" below, so the enum's whole text stays
        // short enough to check as a literal CRC.
        enum SingleLetter : uint32_t
        {
            E_A = 0,
        };

        // Supplies only sizeof for s_wideRecord; no WideRecord object is made or coded here.
        struct WideRecord
        {
            uint8_t big;
            int64_t bits;
        };

        struct OneByteRecord
        {
            uint8_t value;
        };

        // Only its sizeof is used, for the nesting description in the buffer test.
        struct NestingRecord
        {
            OneByteRecord inner;
        };

        // Covers a negative value, one beyond 32 bits, and INT64_MIN. The decimal form of
        // INT64_MIN, -9223372036854775808, is the longest a 64-bit value can take, so the
        // reference shows whether any value is cut or wrapped.
        constexpr ProtocolMessageEnumValueDescription s_signedValues[] = {
            { "SignedEnum_Minus", -5 },
            { "SignedEnum_Big", int64_t( 1 ) << 40 },
            { "SignedEnum_Min", INT64_MIN },
        };
        // constinit forces constant initialization, so this description is complete before any
        // dynamic initializer or test reads it.
        constinit const ProtocolMessageTypeDescription s_signedEnum =
            protocol::makeEnumTypeDescription< SignedEnum >( "SignedEnum", s_signedValues, 8u );

        constexpr ProtocolMessageEnumValueDescription s_singleValues[] = { { "E_A", 0 } };
        constinit const ProtocolMessageTypeDescription s_singleLetterEnum =
            protocol::makeEnumTypeDescription< SingleLetter >( "E", s_singleValues, 1u );

        // Made by hand: the declaration macros would refuse a capacity that large.
        const ProtocolMessageFieldDescription s_wideFields[] = {
            { "big", ProtocolMessageFieldType_UInt8, ProtocolMessageFieldCppType_UInt8,
              ProtocolMessageFieldRepetition_Fixed, 0u, 0u, 5000000000u, 0u, nullptr },
            { "bits", ProtocolMessageFieldType_QuantizedSInt, ProtocolMessageFieldCppType_SInt64,
              ProtocolMessageFieldRepetition_Fixed, 8u, 0u, 1u, 64u, nullptr },
        };
        // The capacity 5,000,000,000 lies above 2^32, and brace initialization would reject it if
        // the member could not hold it. Together with the 64 quantized bits of the second field,
        // it is checked through the WideRecord reference.
        const ProtocolMessageTypeDescription s_wideRecord = { "WideRecord", sizeof( WideRecord ), s_wideFields, 2u,
                                                              0u };

        // A field description whose text is the given number of characters long.
        std::string makeName( char letter, size_t length )
        {
            // Returns length copies of letter. The caller must keep the string alive for as long
            // as a description holds its c_str() pointer.
            return std::string( length, letter );
        }

        ProtocolMessageFieldDescription makeByteField( const char* pName )
        {
            // A fixed, single UInt8 field with capacity 1, no bit count and no nested description.
            // pName is stored as given, not copied, so it must outlive the description.
            return ProtocolMessageFieldDescription{ pName,
                                                    ProtocolMessageFieldType_UInt8,
                                                    ProtocolMessageFieldCppType_UInt8,
                                                    ProtocolMessageFieldRepetition_Fixed,
                                                    0u,
                                                    0u,
                                                    1u,
                                                    0u,
                                                    nullptr };
        }

        std::map< std::string, uint32_t > loadSignatures()
        {
            std::map< std::string, uint32_t > cases;
            // Without this variable the test records one failure here, and every later expected()
            // call then reports its case as missing.
            const char* pDirectory = getenv( "QUOR_TEST_DATA_DIR" );
            if( pDirectory == nullptr )
            {
                ADD_FAILURE() << "QUOR_TEST_DATA_DIR is not set";
                return cases;
            }
            // If the file cannot be opened the loop reads nothing, and the empty-map check below
            // reports it.
            std::ifstream file( std::string( pDirectory ) + "/signatures.txt" );
            std::string line;
            while( std::getline( file, line ) )
            {
                std::istringstream fields( line );
                std::string name;
                std::string hex;
                // Each line holds a case name and its CRC in hexadecimal, separated by whitespace;
                // a repeated name keeps the value from its last line.
                fields >> name >> hex;
                cases[ name ] = uint32_t( std::stoul( hex, nullptr, 16 ) );
            }
            EXPECT_FALSE( cases.empty() ) << "no signatures.txt";
            return cases;
        }

        uint32_t expected( const char* pCase )
        {
            // Loaded once on the first call and shared by every later test; C++ makes this
            // initialization thread-safe.
            static const std::map< std::string, uint32_t > s_cases = loadSignatures();
            const auto found = s_cases.find( pCase );
            if( found == s_cases.end() )
            {
                ADD_FAILURE() << "no reference for " << pCase;
                // The 0 also makes the caller's EXPECT_EQ fail unless the computed signature
                // happens to be 0, so a missing case normally shows as two failures.
                return 0u;
            }
            return found->second;
        }
    }

    // Enum signatures are compared with the reference file. The first check below pins one value
    // as a literal, independent of that file.
    TEST( ProtocolSignature, EnumSignaturesEqualTheCrcOfTheirTexts )
    {
        // "EE_A 0 "
        EXPECT_EQ( 0x914429e6u, protocol::computeProtocolEnumSignature( 0u, &s_singleLetterEnum ) );
        // The same signature again, now through the reference file, which ties the file's values
        // to the literal above.
        EXPECT_EQ( expected( "SingleLetterEnum" ), protocol::computeProtocolEnumSignature( 0u, &s_singleLetterEnum ) );
        EXPECT_EQ( expected( "TestColor" ), protocol::computeProtocolEnumSignature( 0u, &TestColorDescription ) );
        EXPECT_EQ( expected( "TestTicks" ), protocol::computeProtocolEnumSignature( 0u, &TestTicksDescription ) );
        // Negative and 64-bit values in full.
        EXPECT_EQ( expected( "SignedEnum" ), protocol::computeProtocolEnumSignature( 0u, &s_signedEnum ) );
    }

    TEST( ProtocolSignature, MessageSignaturesFollowNestedMessagesAndEnums )
    {
        // ScalarRecord covers every plain scalar type. JoinGameData reaches AccountIdDescription
        // through its repeated message field.
        EXPECT_EQ( expected( "ScalarRecord" ),
                   protocol::computeProtocolMessageSignature( 0u, &ScalarRecordDescription ) );
        EXPECT_EQ( expected( "JoinGameData" ),
                   protocol::computeProtocolMessageSignature( 0u, &JoinGameDataDescription ) );
        // Enum bit counts as filled in before main; texts, quantized bits, optional and repeated fields, three levels.
        EXPECT_EQ( expected( "MixedRecord" ),
                   protocol::computeProtocolMessageSignature( 0u, &MixedRecordDescription ) );
        EXPECT_EQ( expected( "WideRecord" ), protocol::computeProtocolMessageSignature( 0u, &s_wideRecord ) );
    }

    TEST( ProtocolSignature, SignaturesContinueAGivenCrc )
    {
        // The enum's signature becomes the starting CRC of the message signature, so
        // ColorThenMixed is the CRC of the enum text followed by the message text.
        const uint32_t color = protocol::computeProtocolEnumSignature( 0u, &TestColorDescription );
        EXPECT_EQ( expected( "ColorThenMixed" ),
                   protocol::computeProtocolMessageSignature( color, &MixedRecordDescription ) );
    }

    TEST( ProtocolSignature, ProtocolSignatureChainsMessagesThenEnums )
    {
        const ProtocolMessageTypeDescription* const messages[] = { &ScalarRecordDescription, &JoinGameDataDescription };
        const ProtocolMessageTypeDescription* const enums[] = { &TestColorDescription, &TestTicksDescription };
        // Members in order: message list, message count, enum list, enum count.
        const ProtocolDescriptionSet protocolDescriptions = { messages, 2u, enums, 2u };
        EXPECT_EQ( expected( "Protocol" ), protocol::computeProtocolSignature( &protocolDescriptions ) );

        const ProtocolDescriptionSet empty = { nullptr, 0u, nullptr, 0u };
        // An empty set yields 0, the same start value the single signatures above are given.
        EXPECT_EQ( 0u, protocol::computeProtocolSignature( &empty ) );
    }

    TEST( ProtocolSignature, ChangesWithEveryDescribedProperty )
    {
        struct Variation
        {
            const char* pWhat;
            // Captureless lambdas convert to this plain function pointer, so the table can be a
            // const array of aggregates.
            void ( *pChange )( ProtocolMessageFieldDescription* pField );
        };
        // Each entry changes exactly one described property of the base field; the name changes by
        // a single letter, from value to valuf.
        const Variation variations[] = {
            { "name", []( ProtocolMessageFieldDescription* pField ) { pField->pName = "valuf"; } },
            { "type", []( ProtocolMessageFieldDescription* pField )
              { pField->type = ProtocolMessageFieldType_QuantizedUInt; } },
            { "cppType",
              []( ProtocolMessageFieldDescription* pField ) { pField->cppType = ProtocolMessageFieldCppType_SInt8; } },
            { "capacity", []( ProtocolMessageFieldDescription* pField ) { pField->maxElementCount = 2u; } },
            { "bit count", []( ProtocolMessageFieldDescription* pField ) { pField->quantizationBitCount = 7u; } },
        };
        const ProtocolMessageFieldDescription base = makeByteField( "value" );
        const ProtocolMessageTypeDescription baseRecord = { "OneByteRecord", 1u, &base, 1u, 0u };
        const uint32_t baseSignature = protocol::computeProtocolMessageSignature( 0u, &baseRecord );
        for( const Variation& variation : variations )
        {
            // A fresh copy per variation, so each changed record differs from the base in that one
            // property only.
            ProtocolMessageFieldDescription changed = base;
            variation.pChange( &changed );
            const ProtocolMessageTypeDescription changedRecord = { "OneByteRecord", 1u, &changed, 1u, 0u };
            // pWhat names the variation whose change left the signature unchanged.
            EXPECT_NE( baseSignature, protocol::computeProtocolMessageSignature( 0u, &changedRecord ) )
                << variation.pWhat;
        }

        // Offsets are not part of it: a member moved in memory travels the same way.
        ProtocolMessageFieldDescription moved = base;
        moved.offsetInBytes = 4u;
        // Both the offset (4 instead of 0) and the record size (8 instead of 1) differ here, yet
        // the signature matches, so neither enters the signed text.
        const ProtocolMessageTypeDescription movedRecord = { "OneByteRecord", 8u, &moved, 1u, 0u };
        EXPECT_EQ( baseSignature, protocol::computeProtocolMessageSignature( 0u, &movedRecord ) );

        // Enum values and their names.
        const ProtocolMessageEnumValueDescription values[] = { { "E_A", 0 } };
        const ProtocolMessageEnumValueDescription otherValue[] = { { "E_A", 1 } };
        const ProtocolMessageEnumValueDescription otherName[] = { { "E_B", 0 } };
        // The two variants differ from enumBase only in the value (0 to 1) or in the value name
        // (E_A to E_B).
        const ProtocolMessageTypeDescription enumBase = { "E", 4u, values, 1u, 1u };
        const ProtocolMessageTypeDescription enumValue = { "E", 4u, otherValue, 1u, 1u };
        const ProtocolMessageTypeDescription enumName = { "E", 4u, otherName, 1u, 1u };
        const uint32_t enumSignature = protocol::computeProtocolEnumSignature( 0u, &enumBase );
        EXPECT_NE( enumSignature, protocol::computeProtocolEnumSignature( 0u, &enumValue ) );
        EXPECT_NE( enumSignature, protocol::computeProtocolEnumSignature( 0u, &enumName ) );
    }

    TEST( ProtocolSignature, FieldTextsFillTheBufferUpToItsTerminator )
    {
        // 1,015 characters and " 4 4 1 0": 1,023 bytes and the terminator fit.
        const std::string longest = makeName( 'f', 1015u );
        const ProtocolMessageFieldDescription fits = makeByteField( longest.c_str() );
        const ProtocolMessageTypeDescription fitting = { "Longest", 1u, &fits, 1u, 0u };
        // Matching the reference shows that the full-length text is signed rather than cut.
        EXPECT_EQ( expected( "Longest" ), protocol::computeProtocolMessageSignature( 0u, &fitting ) );

        // One character more and the message has no signature.
        const std::string tooLong = makeName( 'f', 1016u );
        // Now 1,016 + 8 = 1,024 characters fill the buffer and leave no byte for the terminator.
        const ProtocolMessageFieldDescription overflows = makeByteField( tooLong.c_str() );
        const ProtocolMessageTypeDescription overflowing = { "TooLong", 1u, &overflows, 1u, 0u };
        // An overflowing message yields 0 whatever CRC it is handed, here 0 and 0x12345678, so the
        // seed is dropped rather than passed through.
        EXPECT_EQ( 0u, protocol::computeProtocolMessageSignature( 0u, &overflowing ) );
        EXPECT_EQ( 0u, protocol::computeProtocolMessageSignature( 0x12345678u, &overflowing ) );

        // Also when the text is one of a nested message.
        const ProtocolMessageFieldDescription nestingFields[] = {
            makeByteField( "before" ),
            { "inner", ProtocolMessageFieldType_Message, ProtocolMessageFieldCppType_Message,
              ProtocolMessageFieldRepetition_Fixed, 0u, 0u, 1u, 0u, &overflowing },
        };
        const ProtocolMessageTypeDescription nesting = { "NestingRecord", sizeof( NestingRecord ), nestingFields, 2u,
                                                         0u };
        // The nested message's 0 carries up: the outer record's signature is 0 as well, although
        // its own texts fit.
        EXPECT_EQ( 0u, protocol::computeProtocolMessageSignature( 0u, &nesting ) );

        // A protocol goes on from the 0 of such a message.
        const ProtocolMessageTypeDescription* const messages[] = { &ScalarRecordDescription, &overflowing };
        const ProtocolMessageTypeDescription* const enums[] = { &s_singleLetterEnum };
        const ProtocolDescriptionSet protocolDescriptions = { messages, 2u, enums, 1u };
        // The running value after ScalarRecord is replaced by the overflowing message's 0. The
        // chain then adds only the single-letter enum from 0, giving the literal checked in the
        // first test.
        EXPECT_EQ( 0x914429e6u, protocol::computeProtocolSignature( &protocolDescriptions ) );
    }

    // Unlike a message's field text, an enum value text that does not fit ends the process instead
    // of yielding 0.
    TEST( ProtocolSignatureDeathTest, AnEnumValueTextBeyondTheBufferEndsTheProcess )
    {
        // 1,020 characters and " 0 " fit with the terminator.
        const std::string longest = makeName( 'v', 1020u );
        const ProtocolMessageEnumValueDescription fitting[] = { { longest.c_str(), 0 } };
        const ProtocolMessageTypeDescription fittingEnum = { "LongestEnum", 4u, fitting, 1u, 1u };
        EXPECT_EQ( expected( "LongestEnum" ), protocol::computeProtocolEnumSignature( 0u, &fittingEnum ) );

        // 1,021 + 3 = 1,024 characters leave no byte for the terminator.
        const std::string tooLong = makeName( 'v', 1021u );
        const ProtocolMessageEnumValueDescription overflowing[] = { { tooLong.c_str(), 0 } };
        const ProtocolMessageTypeDescription overflowingEnum = { "TooLongEnum", 4u, overflowing, 1u, 1u };
        // EXPECT_EXIT runs the call in a child process and expects exit code 1; the empty pattern
        // accepts any output on standard error.
        EXPECT_EXIT( protocol::computeProtocolEnumSignature( 0u, &overflowingEnum ), testing::ExitedWithCode( 1 ), "" );
    }
}
