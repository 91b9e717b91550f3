/*
 * Tests that reflected structs are written to a save document as a named object holding a "dCRC"
 * signature and then each member by name, base members first, and are read back by member name so
 * that older and newer versions of a struct can read each other's documents. The fixture's write
 * runs a callback on a save state and returns the document bytes, its read replays bytes into a
 * callback on a load state, and describeDocument renders bytes as nested text for exact
 * comparison. Reads grade each member as Failed, Missing, Partial or Complete and combine the
 * grades, and several tests pin down which grade a given gap or mismatch produces.
 */
#include "savedata/sources/global/savedata_reflection.h"
#include "savedata_testsupport/sources/global/savedata_test_documents.h"

#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <cstring>
#include <string>

namespace quor
{
    // Stored by value name rather than by number, as the expected document text shows
    // ("SaveTestColour_Green"), so renumbering a value does not break saved documents but renaming
    // one does.
    enum SaveTestColour : int32_t
    {
        SaveTestColour_Red = 1,
        SaveTestColour_Green = 2,
        SaveTestColour_Blue = 3,
    };
    QUOR_REFLECT_ENUM( SaveTestColour, QUOR_ENUM_VALUE( SaveTestColour_Red ), QUOR_ENUM_VALUE( SaveTestColour_Green ),
                       QUOR_ENUM_VALUE( SaveTestColour_Blue ) );

    // The same enum in an older version, with a value since dropped.
    enum SaveTestOldColour : int32_t
    {
        SaveTestOldColour_Red = 1,
        SaveTestOldColour_Purple = 4,
    };
    // Registered under the names of the newer enum, so its documents look as if SaveTestColour
    // wrote them; "SaveTestColour_Purple" has no match in SaveTestColour, which lets the enum test
    // store a name the reader does not know.
    QUOR_REFLECT_ENUM( SaveTestOldColour, QUOR_ENUM_NAMED_VALUE( "SaveTestColour_Red", SaveTestOldColour_Red ),
                       QUOR_ENUM_NAMED_VALUE( "SaveTestColour_Purple", SaveTestOldColour_Purple ) );

    // Written as a nested object with members "a" and "b", alone, inside an array of structs or as
    // an element of a dynamic array.
    struct SaveTestInner
    {
        int16_t a;
        float b;
    };
    QUOR_REFLECT_STRUCT( SaveTestInner, QUOR_MEMBER( a ), QUOR_MEMBER( b ) );

    // Given as the base type of SaveTestRecord, so its "id" is written before the derived members.
    struct SaveTestBase
    {
        uint32_t id;
    };
    QUOR_REFLECT_STRUCT( SaveTestBase, QUOR_MEMBER( id ) );

    // Every stored kind of member once, after a base struct.
    struct SaveTestRecord : SaveTestBase
    {
        int8_t small;
        bool flag;
        float ratio;
        // A char is stored as "u64": 'q' appears as 113 in the expected text.
        char letter;
        // Only x, y and z are stored; the fourth component set in FilledRecord never reaches the
        // document.
        Vector3 position;
        SaveTestColour colour;
        SaveTestInner inner;
        // A fixed array of plain bytes is stored as one "bin" blob, "01020304".
        uint8_t bytes[ 4 ];
        // A fixed array of structs is stored as a list of objects, one per element.
        SaveTestInner pair[ 2 ];
        // Plain elements are stored as one "bin" blob in little-endian order: 10, 20, 30 become
        // "0a0014001e00".
        ds::DynamicArray< uint16_t > values;
        // Struct elements are stored as a list of objects, as the fixed pair is.
        ds::DynamicArray< SaveTestInner > inners;
        int64_t big;
        uint64_t huge;
    };
    // The base option puts "id" after "dCRC" and before "small"; the members then follow in the
    // order listed here, not in declaration order.
    QUOR_REFLECT_STRUCT_WITH( SaveTestRecord, QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< SaveTestBase >() ),
                              QUOR_MEMBER( small ), QUOR_MEMBER( flag ), QUOR_MEMBER( ratio ), QUOR_MEMBER( letter ),
                              QUOR_MEMBER( position ), QUOR_MEMBER( colour ), QUOR_MEMBER( inner ),
                              QUOR_MEMBER( bytes ), QUOR_MEMBER( pair ), QUOR_MEMBER( values ), QUOR_MEMBER( inners ),
                              QUOR_MEMBER( big ), QUOR_MEMBER( huge ) );

    // A later version of the record: no base, members reordered, some dropped, one added before and one after
    // every stored member.
    struct SaveTestRecordNext
    {
        // Added ahead of every stored member, so a read of an older document leaves it untouched
        // without lowering the result.
        uint32_t early;
        SaveTestInner inner;
        uint32_t id;
        bool flag;
        int8_t small;
        // Added after every stored member; leaving it unread after members were read is what makes
        // the result Partial.
        uint32_t late;
    };
    // Lists "inner", "id", "flag" and "small" in an order unlike SaveTestRecord's, to show that
    // matching is by name.
    QUOR_REFLECT_STRUCT( SaveTestRecordNext, QUOR_MEMBER( early ), QUOR_MEMBER( inner ), QUOR_MEMBER( id ),
                         QUOR_MEMBER( flag ), QUOR_MEMBER( small ), QUOR_MEMBER( late ) );

    // A version that only gained a member in front.
    struct SaveTestRecordEarly
    {
        uint32_t early;
        int8_t small;
        uint32_t id;
    };
    // Differs from the stored record only by "early" in front, so reading a SaveTestRecord
    // document with it stays Complete.
    QUOR_REFLECT_STRUCT( SaveTestRecordEarly, QUOR_MEMBER( early ), QUOR_MEMBER( small ), QUOR_MEMBER( id ) );

    // Shares its member name with SaveTestUnsigned but not its element type; the mismatch test
    // writes one and reads the other.
    struct SaveTestSigned
    {
        int32_t count;
    };
    QUOR_REFLECT_STRUCT( SaveTestSigned, QUOR_MEMBER( count ) );
    struct SaveTestUnsigned
    {
        uint32_t count;
    };
    QUOR_REFLECT_STRUCT( SaveTestUnsigned, QUOR_MEMBER( count ) );

    // Two dynamic arrays whose loaded counts and backing memory the capacity test inspects.
    struct SaveTestArrays
    {
        ds::DynamicArray< uint16_t > values;
        ds::DynamicArray< SaveTestInner > inners;
    };
    QUOR_REFLECT_STRUCT( SaveTestArrays, QUOR_MEMBER( values ), QUOR_MEMBER( inners ) );

    // An enum over an unsigned byte with a value above 127.
    enum SaveTestLevel : uint8_t
    {
        SaveTestLevel_Low = 1,
        // Above 127, so a read that sign-extends the byte would not give 200 back.
        SaveTestLevel_High = 200,
    };
    QUOR_REFLECT_ENUM( SaveTestLevel, QUOR_ENUM_VALUE( SaveTestLevel_Low ), QUOR_ENUM_VALUE( SaveTestLevel_High ) );
    struct SaveTestLevelHolder
    {
        SaveTestLevel level;
        // Sits right after the one-byte enum; the test checks it keeps its own value, so the enum
        // read writes no more than one byte.
        uint8_t after;
    };
    QUOR_REFLECT_STRUCT( SaveTestLevelHolder, QUOR_MEMBER( level ), QUOR_MEMBER( after ) );

    struct SaveTestHolder
    {
        SaveTestColour colour;
    };
    QUOR_REFLECT_STRUCT( SaveTestHolder, QUOR_MEMBER( colour ) );
    // Uses the older enum, so documents it writes carry SaveTestColour value names, Purple
    // included.
    struct SaveTestOldHolder
    {
        SaveTestOldColour colour;
    };
    QUOR_REFLECT_STRUCT( SaveTestOldHolder, QUOR_MEMBER( colour ) );

    // Lets a hand-built document give only some of the vector's components.
    struct SaveTestVectorHolder
    {
        Vector3 position;
    };
    QUOR_REFLECT_STRUCT( SaveTestVectorHolder, QUOR_MEMBER( position ) );

    struct SaveTestWithText
    {
        uint32_t id;
        // A pointer member has no stored form: writing it fails with ErrorId_InvalidValue and
        // reading an element of this name fails.
        const char* pText;
    };
    QUOR_REFLECT_STRUCT( SaveTestWithText, QUOR_MEMBER( id ), QUOR_MEMBER( pText ) );
}  // namespace quor

namespace quor::test
{
    namespace
    {
        // Owns the storage that record's dynamic arrays are set from, together with a record whose
        // every member holds a value distinct from zero.
        struct FilledRecord
        {
            uint16_t values[ 3 ] = { 10u, 20u, 30u };
            SaveTestInner inners[ 1 ] = { { 9, 4.5f } };
            // Value-initialised first, so members the constructor does not set are zero.
            SaveTestRecord record{};

            FilledRecord()
            {
                record.id = 7u;
                record.small = -3;
                record.flag = true;
                record.ratio = 0.5f;
                record.letter = 'q';
                // The fourth component is 0 and is not written; the read test checks only x, y and
                // z.
                record.position = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
                record.colour = SaveTestColour_Green;
                record.inner = { -5, 1.25f };
                const uint8_t bytes[ 4 ] = { 1u, 2u, 3u, 4u };
                memcpy( record.bytes, bytes, 4u );
                record.pair[ 0 ] = { 1, 0.5f };
                record.pair[ 1 ] = { 2, 0.25f };
                // Points the dynamic array at the three-element member array with count 3.
                record.values = { values, 3u };
                record.inners = { inners, 1u };
                // Needs more than 32 bits, so a narrowed write or read would show.
                record.big = -1234567890123;
                // The largest uint64_t; it must round-trip without a signed conversion.
                record.huge = 18446744073709551615ull;
            }
        };

        // Returns the bytes even when writeReflectedStruct fails, so tests can see what a failed
        // write left behind; pResult, when given, receives the bool it returned.
        std::vector< uint8_t > writeStruct( DocumentFixture& fixture, const char* pName, const void* pValue,
                                            const char* pTypeName, bool* pResult = nullptr )
        {
            return fixture.write(
                [ & ]( SaveDataSaveState* pState )
                {
                    const bool result = SaveData::writeReflectedStruct( pState, pName, pValue, pTypeName );
                    if( pResult != nullptr )
                    {
                        *pResult = result;
                    }
                } );
        }

        // pSignature and pStateError are optional; the state error is read inside the callback,
        // after readReflectedStruct has run.
        SaveDataReadResult readStruct( DocumentFixture& fixture, const std::vector< uint8_t >& bytes, const char* pName,
                                       void* pValue, const char* pTypeName, uint32_t* pSignature = nullptr,
                                       ErrorId* pStateError = nullptr )
        {
            // 99 is no result any test expects, so a callback that never ran shows as a mismatch
            // and not as a plausible grade.
            SaveDataReadResult result = SaveDataReadResult( 99u );
            // The read itself must succeed, apart from whatever grade the struct read returns.
            EXPECT_TRUE( fixture.read( bytes,
                                       [ & ]( SaveDataLoadState* pState )
                                       {
                                           result = SaveData::readReflectedStruct( pSignature, pValue, pState, pName,
                                                                                   pTypeName );
                                           if( pStateError != nullptr )
                                           {
                                               *pStateError = pState->getError();
                                           }
                                       } ) );
            return result;
        }

        // Gives nullptr when the type has no member of that name, so a typo here leads to a read
        // with no member type.
        const ReflectionType* memberType( const ReflectionType* pType, const char* pName )
        {
            const ReflectionMember* pMember = findReflectionMember( pType, pName );
            return pMember != nullptr ? pMember->pType : nullptr;
        }
    }  // namespace

    TEST( SaveDataReflection, WritesTheSignatureAndThenEveryMemberByNameBaseFirst )
    {
        DocumentFixture fixture;
        FilledRecord filled;
        bool result = false;
        const std::vector< uint8_t > bytes =
            writeStruct( fixture, "record", &filled.record, "SaveTestRecord", &result );
        EXPECT_TRUE( result );
        // Taken from the reflection type, so the expected text holds whatever signature the struct
        // has.
        const std::string crc = std::to_string( getReflectionType< SaveTestRecord >()->signatureCrc );
        // One expected string checks the order (dCRC, base, then members), the stored kind of each
        // member and every encoded value together.
        EXPECT_EQ(
            "[[\"record\",[[\"dCRC\",{\"u32\":" + crc +
                "}],[\"id\",{\"u32\":7}],[\"small\",{\"i8\":-3}],[\"flag\",{\"bool\":true}],"
                "[\"ratio\",{\"f32\":0.5}],[\"letter\",{\"u64\":113}],"
                "[\"position\",[[\"x\",{\"f32\":1.0}],[\"y\",{\"f32\":2.0}],[\"z\",{\"f32\":3.0}]]],"
                "[\"colour\",{\"str\":\"SaveTestColour_Green\"}],"
                "[\"inner\",[[\"a\",{\"i16\":-5}],[\"b\",{\"f32\":1.25}]]],[\"bytes\",{\"bin\":\"01020304\"}],"
                "[\"pair\",[[[\"a\",{\"i16\":1}],[\"b\",{\"f32\":0.5}]],[[\"a\",{\"i16\":2}],[\"b\",{\"f32\":0.25}]]]],"
                "[\"values\",{\"bin\":\"0a0014001e00\"}],[\"inners\",[[[\"a\",{\"i16\":9}],[\"b\",{\"f32\":4.5}]]]],"
                "[\"big\",{\"i64\":-1234567890123}],[\"huge\",{\"u64\":18446744073709551615}]]]]",
            describeDocument( bytes ) );
    }

    TEST( SaveDataReflection, ReadsBackEveryKindOfMember )
    {
        DocumentFixture fixture;
        FilledRecord filled;
        const std::vector< uint8_t > bytes = writeStruct( fixture, "record", &filled.record, "SaveTestRecord" );

        // Loaded arrays get room for 8 and 4 elements; the read fills what was stored and sets the
        // counts to 3 and 1.
        uint16_t values[ 8 ] = {};
        SaveTestInner inners[ 4 ] = {};
        SaveTestRecord loaded{};
        loaded.values = { values, 8u };
        loaded.inners = { inners, 4u };
        // Receives the stored "dCRC", which here equals the writer's own CRC.
        uint32_t signature = 0u;
        EXPECT_EQ( SaveDataReadResult_Complete,
                   readStruct( fixture, bytes, "record", &loaded, "SaveTestRecord", &signature ) );
        EXPECT_EQ( getReflectionType< SaveTestRecord >()->signatureCrc, signature );
        const SaveTestRecord& r = filled.record;
        EXPECT_EQ( r.id, loaded.id );
        EXPECT_EQ( r.small, loaded.small );
        EXPECT_EQ( r.flag, loaded.flag );
        EXPECT_EQ( r.ratio, loaded.ratio );
        EXPECT_EQ( r.letter, loaded.letter );
        EXPECT_EQ( 1.0f, loaded.position.x );
        EXPECT_EQ( 2.0f, loaded.position.y );
        EXPECT_EQ( 3.0f, loaded.position.z );
        EXPECT_EQ( SaveTestColour_Green, loaded.colour );
        EXPECT_EQ( -5, loaded.inner.a );
        EXPECT_EQ( 1.25f, loaded.inner.b );
        EXPECT_EQ( 0, memcmp( r.bytes, loaded.bytes, 4u ) );
        EXPECT_EQ( 2, loaded.pair[ 1 ].a );
        EXPECT_EQ( 0.25f, loaded.pair[ 1 ].b );
        ASSERT_EQ( 3u, loaded.values.count );
        EXPECT_EQ( 30u, values[ 2 ] );
        ASSERT_EQ( 1u, loaded.inners.count );
        EXPECT_EQ( 9, inners[ 0 ].a );
        EXPECT_EQ( 4.5f, inners[ 0 ].b );
        EXPECT_EQ( r.big, loaded.big );
        EXPECT_EQ( r.huge, loaded.huge );
    }

    TEST( SaveDataReflection, ANewerStructReadsAnOlderDocumentByNameAndKeepsTheNewMembersDefaults )
    {
        DocumentFixture fixture;
        FilledRecord filled;
        const std::vector< uint8_t > bytes = writeStruct( fixture, "record", &filled.record, "SaveTestRecord" );

        // Reordered, the base gone, members dropped, one added before and one after every stored member: the
        // member missing after read ones makes it partial.
        SaveTestRecordNext next{ 111u, { 0, 0.0f }, 0u, false, 0, 222u };
        // "early" and "late" are not in the document; only "late", which comes after members that
        // were read, lowers the grade to Partial.
        EXPECT_EQ( SaveDataReadResult_Partial, readStruct( fixture, bytes, "record", &next, "SaveTestRecordNext" ) );
        // Members missing from the document keep the values they were initialised with.
        EXPECT_EQ( 111u, next.early );
        EXPECT_EQ( 222u, next.late );
        EXPECT_EQ( 7u, next.id );
        EXPECT_EQ( -3, next.small );
        EXPECT_TRUE( next.flag );
        EXPECT_EQ( -5, next.inner.a );
        EXPECT_EQ( 1.25f, next.inner.b );

        // A member added only in front of the stored ones does not lower the result.
        SaveTestRecordEarly early{ 333u, 0, 0u };
        // "early" is missing but comes before every stored member, so the grade stays Complete.
        EXPECT_EQ( SaveDataReadResult_Complete, readStruct( fixture, bytes, "record", &early, "SaveTestRecordEarly" ) );
        EXPECT_EQ( 333u, early.early );
        EXPECT_EQ( 7u, early.id );

        // And the other way: an older struct reads a newer document, ignoring what it does not know.
        const std::vector< uint8_t > newer = writeStruct( fixture, "record", &next, "SaveTestRecordNext" );
        // The newer document also holds "inner", "flag" and "late", which this struct lacks; they
        // are skipped and the grade is Complete.
        SaveTestRecordEarly older{ 0u, 0, 0u };
        EXPECT_EQ( SaveDataReadResult_Complete, readStruct( fixture, newer, "record", &older, "SaveTestRecordEarly" ) );
        EXPECT_EQ( 111u, older.early );
        EXPECT_EQ( 7u, older.id );
    }

    TEST( SaveDataReflection, AMemberOfAnotherElementTypeReadsAsZeroAndCountsAsRead )
    {
        DocumentFixture fixture;
        const SaveTestSigned stored{ -42 };
        const std::vector< uint8_t > bytes = writeStruct( fixture, "value", &stored, "SaveTestSigned" );
        // Initialised to 99 so the test can see that a type mismatch writes zero rather than
        // leaving the old value.
        SaveTestUnsigned loaded{ 99u };
        // An int32 element read into a uint32 member zeroes the member and still counts it as
        // read.
        EXPECT_EQ( SaveDataReadResult_Complete, readStruct( fixture, bytes, "value", &loaded, "SaveTestUnsigned" ) );
        EXPECT_EQ( 0u, loaded.count );
    }

    TEST( SaveDataReflection, MissingObjectsSignaturesAndTypes )
    {
        DocumentFixture fixture;
        const SaveTestSigned stored{ 5 };
        bool result = true;
        // An unknown type writes nothing at all, not even an empty object, and reports false.
        EXPECT_EQ( "[]", describeDocument( writeStruct( fixture, "value", &stored, "NoSuchType", &result ) ) );
        EXPECT_FALSE( result );

        const std::vector< uint8_t > bytes = writeStruct( fixture, "value", &stored, "SaveTestSigned" );
        SaveTestSigned loaded{ 1 };
        // An unknown read type fails outright.
        EXPECT_EQ( SaveDataReadResult_Failed, readStruct( fixture, bytes, "value", &loaded, "NoSuchType" ) );
        ErrorId error = ErrorId_Ok;
        // An object missing under the asked name is graded Missing without an error in the state,
        // and the struct is not touched.
        EXPECT_EQ( SaveDataReadResult_Missing,
                   readStruct( fixture, bytes, "other", &loaded, "SaveTestSigned", nullptr, &error ) );
        EXPECT_EQ( ErrorId_Ok, error );
        EXPECT_EQ( 1, loaded.count );

        // An object without "dCRC" is no reflected struct: a parse error in the state, and the object is left.
        const std::vector< uint8_t > unsigned_ = fixture.write(
            []( SaveDataSaveState* pState )
            {
                // Written by hand with no "dCRC", so the object is no reflected struct.
                pState->beginObject( "value" );
                pState->writeInt32( "count", 3 );
                pState->endObject();
            } );
        // Graded Failed, the state records ErrorId_ParseError and count keeps 1.
        EXPECT_EQ( SaveDataReadResult_Failed,
                   readStruct( fixture, unsigned_, "value", &loaded, "SaveTestSigned", nullptr, &error ) );
        EXPECT_EQ( ErrorId_ParseError, error );
        EXPECT_EQ( 1, loaded.count );
    }

    TEST( SaveDataReflection, DynamicArraysAreFilledOnlyUpToTheirPreparedCapacity )
    {
        DocumentFixture fixture;
        uint16_t storedValues[ 10 ] = { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u };
        // Ten values stored and the struct array stored empty.
        const SaveTestArrays stored{ { storedValues, 10u }, { nullptr, 0u } };
        const std::vector< uint8_t > bytes = writeStruct( fixture, "arrays", &stored, "SaveTestArrays" );
        const ReflectionType* pType = getReflectionType< SaveTestArrays >();

        // The fifth element lies past the capacity of 4 given below; 0xbeef there proves the read
        // stops at the capacity.
        uint16_t values[ 5 ] = { 0u, 0u, 0u, 0u, 0xbeefu };
        SaveTestInner inners[ 3 ] = { { 1, 1.0f }, { 2, 2.0f }, { 3, 3.0f } };
        // Capacities 4 and 3; the arrays' counts act as capacity when a read starts.
        SaveTestArrays loaded{ { values, 4u }, { inners, 3u } };
        // Catches the warning checked after the read.
        TraceRecorder traces;
        EXPECT_TRUE(
            fixture.read( bytes,
                          [ & ]( SaveDataLoadState* pState )
                          {
                              // Entering the object here lets single members be read with
                              // readReflectedMember, outside a whole struct read.
                              ASSERT_TRUE( pState->enterObject( "arrays" ) );
                              // Plain elements: as many as fit, the count says how many.
                              EXPECT_EQ( SaveDataReadResult_Complete,
                                         SaveData::readReflectedMember( &loaded.values, pState,
                                                                        memberType( pType, "values" ), "values" ) );
                              // Ten were stored, but only four fit; the count gives how many were
                              // filled.
                              EXPECT_EQ( 4u, loaded.values.count );
                              EXPECT_EQ( 4u, values[ 3 ] );
                              EXPECT_EQ( 0xbeefu, values[ 4 ] );
                              // Structs stored as an empty array: missing, the count stays.
                              EXPECT_EQ( SaveDataReadResult_Missing,
                                         SaveData::readReflectedMember( &loaded.inners, pState,
                                                                        memberType( pType, "inners" ), "inners" ) );
                              // The stored array is empty, so the grade is Missing and the count
                              // and elements stay as they were.
                              EXPECT_EQ( 3u, loaded.inners.count );
                              EXPECT_EQ( 2, inners[ 1 ].a );
                              // No room prepared: traced, partial, nothing touched.
                              SaveTestArrays empty{ { nullptr, 0u }, { nullptr, 0u } };
                              // Capacity 0 grades Partial, leaves the array alone and emits the
                              // warning checked below.
                              EXPECT_EQ( SaveDataReadResult_Partial,
                                         SaveData::readReflectedMember( &empty.values, pState,
                                                                        memberType( pType, "values" ), "values" ) );
                              pState->leaveObject();
                          } ) );
        EXPECT_TRUE( traces.contains( TraceLevel_Warning, "Could not load Dynamic Array 'values'. Capacity is 0.\n" ) );

        // More stored structs than room: the first ones, up to the capacity.
        SaveTestInner storedInners[ 3 ] = { { 7, 0.5f }, { 8, 1.5f }, { 9, 2.5f } };
        // Three stored structs against room for two in the read below.
        const SaveTestArrays storedStructs{ { nullptr, 0u }, { storedInners, 3u } };
        const std::vector< uint8_t > structBytes = writeStruct( fixture, "arrays", &storedStructs, "SaveTestArrays" );
        SaveTestInner room[ 3 ] = {};
        uint16_t valueRoom[ 1 ] = { 55u };
        // The inners room has three elements but a count of 2, so only two are filled and room[2]
        // shows the limit.
        SaveTestArrays partial{ { valueRoom, 1u }, { room, 2u } };
        // Only the effect on the arrays is checked here, not the grade.
        readStruct( fixture, structBytes, "arrays", &partial, "SaveTestArrays" );
        EXPECT_EQ( 2u, partial.inners.count );
        EXPECT_EQ( 8, room[ 1 ].a );
        EXPECT_EQ( 0, room[ 2 ].a );
        // An empty stored array sets the count to 0 yet leaves the element memory untouched.
        EXPECT_EQ( 0u, partial.values.count );  // stored empty
        EXPECT_EQ( 55u, valueRoom[ 0 ] );
    }

    TEST( SaveDataReflection, EnumMembersAreStoredByValueName )
    {
        DocumentFixture fixture;
        // A value the enum no longer has keeps the member's value and counts as missing.
        const SaveTestOldHolder old{ SaveTestOldColour_Purple };
        // Stores the name "SaveTestColour_Purple", which SaveTestColour does not have.
        const std::vector< uint8_t > oldBytes = writeStruct( fixture, "holder", &old, "SaveTestOldHolder" );
        SaveTestHolder holder{ SaveTestColour_Blue };
        // An unknown value name grades Missing and the member keeps Blue.
        EXPECT_EQ( SaveDataReadResult_Missing, readStruct( fixture, oldBytes, "holder", &holder, "SaveTestHolder" ) );
        EXPECT_EQ( SaveTestColour_Blue, holder.colour );

        const SaveTestOldHolder known{ SaveTestOldColour_Red };
        const std::vector< uint8_t > knownBytes = writeStruct( fixture, "holder", &known, "SaveTestOldHolder" );
        // The old enum stores the name "SaveTestColour_Red", which SaveTestColour knows, so Red is
        // read.
        EXPECT_EQ( SaveDataReadResult_Complete,
                   readStruct( fixture, knownBytes, "holder", &holder, "SaveTestHolder" ) );
        EXPECT_EQ( SaveTestColour_Red, holder.colour );

        // A byte-sized unsigned enum keeps values above 127, and its neighbour is untouched by the read.
        const SaveTestLevelHolder high{ SaveTestLevel_High, 9u };
        bool highWritten = false;
        const std::vector< uint8_t > highBytes =
            writeStruct( fixture, "level", &high, "SaveTestLevelHolder", &highWritten );
        EXPECT_TRUE( highWritten );
        // Both members start from other values, so the read of each shows: level must become 200
        // and after must become 9.
        SaveTestLevelHolder levels{ SaveTestLevel_Low, 33u };
        const SaveDataReadResult levelResult =
            readStruct( fixture, highBytes, "level", &levels, "SaveTestLevelHolder" );
        EXPECT_EQ( SaveDataReadResult_Complete, levelResult );
        EXPECT_EQ( SaveTestLevel_High, levels.level );
        EXPECT_EQ( 9u, levels.after );

        // A value without a name is not written, and the write fails.
        const SaveTestHolder unnamed{ SaveTestColour( 77 ) };
        // Starts true so that the test sees the write report false.
        bool result = true;
        const std::vector< uint8_t > unnamedBytes =
            writeStruct( fixture, "holder", &unnamed, "SaveTestHolder", &result );
        EXPECT_FALSE( result );
        const std::string crc = std::to_string( getReflectionType< SaveTestHolder >()->signatureCrc );
        // The colour has no name for 77, so only "dCRC" is written and the member is left out.
        EXPECT_EQ( "[[\"holder\",[[\"dCRC\",{\"u32\":" + crc + "}]]]]", describeDocument( unnamedBytes ) );
    }

    TEST( SaveDataReflection, AVectorWithSomeComponentsIsReadPartly )
    {
        DocumentFixture fixture;
        const std::vector< uint8_t > bytes = fixture.write(
            []( SaveDataSaveState* pState )
            {
                pState->beginObject( "holder" );
                // A signature of 0 is read back as it is; the read does not compare it with the
                // struct's own CRC.
                pState->writeUInt32( "dCRC", 0u );
                pState->beginObject( "position" );
                pState->writeFloat( "x", 1.0f );
                // "y" is left out, so y keeps 9 and the read is Partial.
                pState->writeFloat( "z", 3.0f );
                pState->endObject();
                pState->endObject();
            } );
        SaveTestVectorHolder holder{ Vector3{ 9.0f, 9.0f, 9.0f, 9.0f } };
        uint32_t signature = 5u;
        EXPECT_EQ( SaveDataReadResult_Partial,
                   readStruct( fixture, bytes, "holder", &holder, "SaveTestVectorHolder", &signature ) );
        EXPECT_EQ( 0u, signature );  // stored, not compared
        EXPECT_EQ( 1.0f, holder.position.x );
        EXPECT_EQ( 9.0f, holder.position.y );
        EXPECT_EQ( 3.0f, holder.position.z );
    }

    TEST( SaveDataReflection, AMemberKindThatCannotBeStoredFailsTheWriteAndTheRead )
    {
        DocumentFixture fixture;
        const SaveTestWithText value{ 12u, "text" };
        ErrorId stateError = ErrorId_Ok;
        bool result = true;
        const std::vector< uint8_t > bytes = fixture.write(
            [ & ]( SaveDataSaveState* pState )
            {
                // "id" is written before "pText" fails, so the document keeps "dCRC" and "id" and
                // the state records ErrorId_InvalidValue.
                result = SaveData::writeReflectedStruct( pState, "value", &value, "SaveTestWithText" );
                stateError = pState->getError();
            } );
        EXPECT_FALSE( result );
        EXPECT_EQ( ErrorId_InvalidValue, stateError );
        const std::string crc = std::to_string( getReflectionType< SaveTestWithText >()->signatureCrc );
        EXPECT_EQ( "[[\"value\",[[\"dCRC\",{\"u32\":" + crc + "}],[\"id\",{\"u32\":12}]]]]",
                   describeDocument( bytes ) );

        // A document with an element of that name: the member cannot be read.
        const std::vector< uint8_t > withText = fixture.write(
            []( SaveDataSaveState* pState )
            {
                pState->beginObject( "value" );
                pState->writeUInt32( "dCRC", 0u );
                pState->writeUInt32( "id", 13u );
                // An element named like the pointer member, so the read reaches a member it cannot
                // load.
                pState->writeString( "pText", "stored" );
                pState->endObject();
            } );
        SaveTestWithText loaded{ 0u, nullptr };
        // Members before the failing one are read ("id" becomes 13), the pointer stays nullptr,
        // and the grade is Failed.
        EXPECT_EQ( SaveDataReadResult_Failed, readStruct( fixture, withText, "value", &loaded, "SaveTestWithText" ) );
        EXPECT_EQ( 13u, loaded.id );
        EXPECT_EQ( nullptr, loaded.pText );
    }

    TEST( SaveDataReflection, ResultsCombineSoThatAFailureIsFinalAndALateGapIsPartial )
    {
        // The table below follows the order Failed, Missing, Partial, Complete for the values 0 to
        // 3.
        const SaveDataReadResult F = SaveDataReadResult_Failed, M = SaveDataReadResult_Missing,
                                 P = SaveDataReadResult_Partial, C = SaveDataReadResult_Complete;
        // Rows: the running result; columns: the member's result 0, 1, 2, 3.
        const SaveDataReadResult expected[ 4 ][ 4 ] = {
            { F, F, F, F },
            { F, M, P, C },
            { F, P, P, P },
            { F, P, P, C },
        };
        // Every pair of running and member grade is checked: Failed stays Failed, Missing after a
        // read member gives Partial, and only Complete with Complete stays Complete.
        for( uint32_t running = 0u; running < 4u; ++running )
        {
            for( uint32_t member = 0u; member < 4u; ++member )
            {
                EXPECT_EQ( expected[ running ][ member ],
                           SaveData::combineReadResults( SaveDataReadResult( running ), SaveDataReadResult( member ) ) )
                    << running << " " << member;
            }
        }
    }

    TEST( SaveDataReflection, ASingleEnumValueIsStoredAsTypeAndValueNames )
    {
        DocumentFixture fixture;
        bool written = false;
        bool unnamed = true;
        const std::vector< uint8_t > bytes = fixture.write(
            [ & ]( SaveDataSaveState* pState )
            {
                // A single enum is stored as an object holding the type name "T" and the value
                // name "V".
                written = pState->writeEnum( "mode", SaveTestColour_Blue, "SaveTestColour" );
                // 77 has no name in SaveTestColour, so the write returns false and, as the
                // expected text shows, stores nothing.
                unnamed = pState->writeEnum( "other", 77, "SaveTestColour" );
                // An unknown enum type also returns false and stores nothing.
                EXPECT_FALSE( pState->writeEnum( "third", 1, "NoSuchEnum" ) );
            } );
        EXPECT_TRUE( written );
        EXPECT_FALSE( unnamed );
        EXPECT_EQ( "[[\"mode\",[[\"T\",{\"str\":\"SaveTestColour\"}],[\"V\",{\"str\":\"SaveTestColour_Blue\"}]]]]",
                   describeDocument( bytes ) );

        // "mode" names a value the enum lacks, and "half" has no "T".
        const std::vector< uint8_t > stale = fixture.write(
            []( SaveDataSaveState* pState )
            {
                pState->beginObject( "mode" );
                pState->writeString( "T", "SaveTestColour" );
                pState->writeString( "V", "SaveTestColour_Purple" );
                pState->endObject();
                pState->beginObject( "half" );
                pState->writeString( "V", "SaveTestColour_Red" );
                pState->endObject();
            } );
        EXPECT_TRUE( fixture.read( bytes,
                                   []( SaveDataLoadState* pState )
                                   {
                                       // Read as int64_t whatever the enum's underlying type is.
                                       int64_t value = 0;
                                       EXPECT_TRUE( pState->readEnum( &value, "mode" ) );
                                       EXPECT_EQ( SaveTestColour_Blue, value );
                                       // A missing name returns false without setting an error in
                                       // the state.
                                       EXPECT_FALSE( pState->readEnum( &value, "missing" ) );
                                       EXPECT_FALSE( pState->hasError() );
                                   } ) );
        EXPECT_TRUE( fixture.read( stale,
                                   []( SaveDataLoadState* pState )
                                   {
                                       int64_t value = 5;
                                       // Both failures leave the value at 5.
                                       EXPECT_FALSE( pState->readEnum( &value, "mode" ) );
                                       EXPECT_FALSE( pState->readEnum( &value, "half" ) );
                                       EXPECT_EQ( 5, value );
                                       // The state has no error, so a failed enum read does not
                                       // leave an object entered.
                                       EXPECT_FALSE( pState->hasError() );  // every object entered was left again
                                   } ) );
    }
}  // namespace quor::test
