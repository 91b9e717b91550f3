/*
 * Exercises CreationParameter, a record that packs the values of its present fields into a 416-bit
 * payload, with one creationMask bit per present field and the used length in bytes in size. Each
 * setter looks up the field's value type, quantization and bit width in an
 * EntityCreationParameterConfig and places the coded value after the present fields with lower
 * indices, so fields must be set in ascending order and only once. readField and getFieldOffset
 * walk the same configuration over the present fields to find a field's bits, withTransform
 * rebuilds a record with a new position and orientation, and the save-key tables map each field to
 * a key string and its CRC. Writes that are refused print a message and leave the record
 * unchanged, while an order fault ends the process.
 */
#include "entity/sources/global/creation_parameter.h"

#include "entity/sources/global/transport_buffer.h"

#include "base/sources/global/crc.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quor
{
    namespace
    {
        // A configuration for all 23 fields whose widths add up to exactly the payload's 416 bits.
        const EntityCreationParameterInfo s_fullInfos[ CreationParameterField_Count ] = {
            { ComponentValueType_Vector3, ComponentQuantizationType_Position, 96u },              // Position
            { ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 49u },  // Orientation
            { ComponentValueType_Uint16, 0u, 16u },                                               // SpawnerId
            { ComponentValueType_Uint16, 0u, 16u },                                               // TargetId
            { ComponentValueType_Uint16, 0u, 16u },                                               // ItemIndex
            { ComponentValueType_Uint16, 0u, 16u },                                               // StackSizeOrPideId
            { ComponentValueType_Uint8, 0u, 8u },                                                 // BlockType
            { ComponentValueType_Uint32, 0u, 24u },                                               // SpawnerImpactId
            { ComponentValueType_Uint8, 0u, 3u },                                                 // Affiliation
            { ComponentValueType_Uint8, 0u, 8u },                                                 // ClusterId
            { ComponentValueType_Uint8, 0u, 8u },                                                 // IslandId
            { ComponentValueType_Float, ComponentQuantizationType_Percentage, 10u },              // Age
            { ComponentValueType_Uint8, 0u, 8u },                                                 // SceneGroupMask
            { ComponentValueType_Float, 0u, 32u },                                                // IslandLevel
            { ComponentValueType_Uint8, 0u, 4u },                                                 // IslandArea
            { ComponentValueType_Uint32, 0u, 20u },                                               // EntityPoolId
            { ComponentValueType_Float, ComponentQuantizationType_Percentage, 9u },               // ProjectileSpeed
            { ComponentValueType_Float, ComponentQuantizationType_Angle, 9u },                    // Yaw offset
            { ComponentValueType_Float, ComponentQuantizationType_Angle, 9u },                    // Pitch offset
            { ComponentValueType_Vector3, ComponentQuantizationType_RelativePos, 51u },           // TargetPos
            { ComponentValueType_Bool, 0u, 1u },                                                  // IsSpawnedByWorldEvent
            { ComponentValueType_Bool, 0u, 1u },                                                  // DisableCulling
            { ComponentValueType_Uint8, 0u, 2u },                                                 // SceneId
        };
        // The first member has all 23 low bits set, one per field, and the span covers every entry
        // of s_fullInfos.
        const EntityCreationParameterConfig s_fullConfig = { 0x7fffffu, { s_fullInfos, CreationParameterField_Count } };

        // Adds the widths of all 23 entries. The full test asserts that this equals PayloadBits,
        // so filling every field uses all 416 payload bits, 52 bytes, with none left over.
        uint32_t sumOfBits()
        {
            uint32_t total = 0u;
            for( const EntityCreationParameterInfo& info : s_fullInfos )
            {
                total += info.bitCount;
            }
            return total;
        }

        // Sets all 23 fields in ascending index order, which is the order the setters demand,
        // using the setter that matches each entry's value type. Field 4 goes through
        // setItemIndex. Two records filled by this function end up with the same payload, and the
        // full test relies on that.
        void fillAllFields( CreationParameter* pParameter )
        {
            const EntityCreationParameterConfig* pConfig = &s_fullConfig;
            CreationParameter::setVector3( pParameter, 0u, Vector3{ 1.5f, -2.25f, 300.0f, 0.0f }, pConfig );
            CreationParameter::setQuaternion( pParameter, 1u, Quaternion{ 0.0f, 0.0f, 0.6f, 0.8f }, pConfig );
            CreationParameter::setUint16( pParameter, 2u, 4321u, pConfig );
            CreationParameter::setUint16( pParameter, 3u, 17u, pConfig );
            CreationParameter::setItemIndex( pParameter, 4u, 999u, pConfig );
            CreationParameter::setUint16( pParameter, 5u, 65535u, pConfig );
            CreationParameter::setUint8( pParameter, 6u, 200u, pConfig );
            CreationParameter::setUint32( pParameter, 7u, 0xabcdefu, pConfig );
            CreationParameter::setUint8( pParameter, 8u, 5u, pConfig );
            CreationParameter::setUint8( pParameter, 9u, 12u, pConfig );
            CreationParameter::setUint8( pParameter, 10u, 34u, pConfig );
            CreationParameter::setFloat( pParameter, 11u, 0.5f, pConfig );
            CreationParameter::setUint8( pParameter, 12u, 0xa5u, pConfig );
            CreationParameter::setFloat( pParameter, 13u, 17.25f, pConfig );
            CreationParameter::setUint8( pParameter, 14u, 9u, pConfig );
            CreationParameter::setUint32( pParameter, 15u, 123456u, pConfig );
            CreationParameter::setFloat( pParameter, 16u, 0.25f, pConfig );
            CreationParameter::setFloat( pParameter, 17u, 0.0f, pConfig );
            CreationParameter::setFloat( pParameter, 18u, 1.0f, pConfig );
            CreationParameter::setVector3( pParameter, 19u, Vector3{ 10.0f, -150.0f, 0.25f, 0.0f }, pConfig );
            CreationParameter::setBool( pParameter, 20u, true, pConfig );
            CreationParameter::setBool( pParameter, 21u, false, pConfig );
            CreationParameter::setUint8( pParameter, 22u, 3u, pConfig );
        }

        // Reads a field into a zero-initialized T through a ValueImage of exactly T's size. An
        // absent field fails the calling test with the field number attached and returns the zero
        // value.
        template< typename T >
        T readAs( const CreationParameter& parameter, uint32_t field, const EntityCreationParameterConfig* pConfig )
        {
            T value{};
            EXPECT_TRUE( CreationParameter::readField( ValueImage{ &value, sizeof( value ) }, field, &parameter, pConfig ) )
                << field;
            return value;
        }
    }

    TEST( CreationParameter, PositionThenItemIndexGivesMask0x11AndSize14 )
    {
        const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
        CreationParameter parameter{};
        CreationParameter::setVector3( &parameter, CreationParameterField_Position, Vector3{ 1.0f, 2.0f, 3.0f, 0.0f },
                                       pConfig );
        // A 96-bit position on its own takes 12 bytes, so size is the number of bits used, rounded
        // up to whole bytes.
        EXPECT_EQ( parameter.size, 12u );
        CreationParameter::setItemIndex( &parameter, CreationParameterField_ItemIndex, 0xbeefu, pConfig );
        // Bits 0 and 4 are set, for Position and ItemIndex: 0x11.
        EXPECT_EQ( parameter.creationMask, 0x11u );
        EXPECT_EQ( parameter.size, 14u );
        // The offset counts only present fields before this one. Orientation, SpawnerId and
        // TargetId are absent, so ItemIndex starts right after the 96 position bits.
        EXPECT_EQ( CreationParameter::getFieldOffset( &parameter, CreationParameterField_ItemIndex, pConfig ), 96u );
        // The item index sits at bit 96, most significant bit first.
        EXPECT_EQ( parameter.payload[ 12 ], 0xbeu );
        EXPECT_EQ( parameter.payload[ 13 ], 0xefu );
        EXPECT_EQ( readAs< uint16_t >( parameter, CreationParameterField_ItemIndex, pConfig ), 0xbeefu );
        const Vector3 position = readAs< Vector3 >( parameter, CreationParameterField_Position, pConfig );
        EXPECT_EQ( position.x, 1.0f );
        EXPECT_EQ( position.z, 3.0f );

        // An absent field leaves the destination untouched.
        uint16_t untouched = 0x5555u;
        EXPECT_FALSE( CreationParameter::readField( ValueImage{ &untouched, sizeof( untouched ) },
                                                    CreationParameterField_SpawnerId, &parameter, pConfig ) );
        EXPECT_EQ( untouched, 0x5555u );
    }

    // Each block runs in a child process. Setting field 4 before field 0, or setting field 2
    // twice, must exit with code 1, and the empty pattern accepts any output.
    TEST( CreationParameterDeathTest, FieldsOutOfOrderOrTwiceEndTheProcess )
    {
        const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
        EXPECT_EXIT(
            {
                CreationParameter parameter{};
                CreationParameter::setItemIndex( &parameter, CreationParameterField_ItemIndex, 1u, pConfig );
                CreationParameter::setVector3( &parameter, CreationParameterField_Position, Vector3{}, pConfig );
            },
            testing::ExitedWithCode( 1 ), "" );
        EXPECT_EXIT(
            {
                CreationParameter parameter{};
                CreationParameter::setUint16( &parameter, CreationParameterField_SpawnerId, 1u, pConfig );
                CreationParameter::setUint16( &parameter, CreationParameterField_SpawnerId, 2u, pConfig );
            },
            testing::ExitedWithCode( 1 ), "" );
    }

    TEST( CreationParameter, AllFieldsFillTheWholePayloadAndReadBack )
    {
        // If the widths did not add up to PayloadBits, neither the 52-byte size nor the
        // byte-for-byte comparison below could hold.
        ASSERT_EQ( sumOfBits(), CreationParameter::PayloadBits );
        CreationParameter parameter{};
        fillAllFields( &parameter );
        EXPECT_EQ( parameter.creationMask, 0x7fffffu );
        EXPECT_EQ( parameter.size, 52u );

        // Position and IslandLevel are stored at full width (96 and 32 bits) and come back exact.
        // Quantized fields are checked within a tolerance or at their coded step.
        EXPECT_EQ( readAs< Vector3 >( parameter, 0u, &s_fullConfig ).y, -2.25f );
        const Quaternion rotation = readAs< Quaternion >( parameter, 1u, &s_fullConfig );
        EXPECT_NEAR( rotation.z, 0.6f, 1e-3f );
        EXPECT_NEAR( rotation.w, 0.8f, 1e-3f );
        EXPECT_EQ( readAs< uint16_t >( parameter, 2u, &s_fullConfig ), 4321u );
        EXPECT_EQ( readAs< uint16_t >( parameter, 5u, &s_fullConfig ), 65535u );
        EXPECT_EQ( readAs< uint8_t >( parameter, 6u, &s_fullConfig ), 200u );
        EXPECT_EQ( readAs< uint32_t >( parameter, 7u, &s_fullConfig ), 0xabcdefu );
        EXPECT_EQ( readAs< uint8_t >( parameter, 8u, &s_fullConfig ), 5u );
        // Age is a 10-bit percentage, so 0.5 does not come back exactly; the expected value is the
        // coded step that the read returns.
        EXPECT_EQ( readAs< float >( parameter, 11u, &s_fullConfig ), 511.0f / 1022.0f );
        EXPECT_EQ( readAs< float >( parameter, 13u, &s_fullConfig ), 17.25f );
        EXPECT_EQ( readAs< uint32_t >( parameter, 15u, &s_fullConfig ), 123456u );
        const Vector3 target = readAs< Vector3 >( parameter, 19u, &s_fullConfig );
        EXPECT_EQ( target.y, -150.0f );
        EXPECT_EQ( target.z, 0.25f );
        EXPECT_EQ( readAs< uint8_t >( parameter, 20u, &s_fullConfig ), 1u );
        EXPECT_EQ( readAs< uint8_t >( parameter, 21u, &s_fullConfig ), 0u );
        EXPECT_EQ( readAs< uint8_t >( parameter, 22u, &s_fullConfig ), 3u );

        // The payload is exactly the value coding of the present fields one after another.
        uint8_t expected[ CreationParameterPayload_Size ] = {};
        // A second filled record is read back field by field, and each value is coded again
        // through ComponentInterpolation with the descriptor made from its entry. The stream must
        // not overflow, and it must equal the payload byte for byte.
        BitWriteStream writer;
        writer.open( expected, sizeof( expected ) );
        CreationParameter copy{};
        fillAllFields( &copy );
        for( uint32_t field = 0u; field < CreationParameterField_Count; ++field )
        {
            // Sixteen bytes hold the widest value here, a Vector3 or Quaternion of four floats.
            uint8_t value[ 16 ] = {};
            ASSERT_TRUE( CreationParameter::readField( ValueImage{ value, sizeof( value ) }, field, &copy, &s_fullConfig ) );
            ComponentInterpolation( &writer, ValueImage{ value, sizeof( value ) },
                                    makeCreationParameterDescriptor( s_fullInfos[ field ] ), Vector3{} );
        }
        EXPECT_FALSE( writer.hasOverflow() );
        EXPECT_EQ( memcmp( expected, parameter.payload, sizeof( expected ) ), 0 );
    }

    TEST( CreationParameter, AFieldPastThePayloadOrNarrowerThanItsTypeStaysAbsent )
    {
        // Eight Vector3 fields of 96 bits: the fifth would end at bit 480.
        const EntityCreationParameterInfo wide[ 5 ] = {
            { ComponentValueType_Vector3, 0u, 96u }, { ComponentValueType_Vector3, 0u, 96u },
            { ComponentValueType_Vector3, 0u, 96u }, { ComponentValueType_Vector3, 0u, 96u },
            { ComponentValueType_Vector3, 0u, 96u } };
        const EntityCreationParameterConfig config = { 0u, { wide, 5u } };
        CreationParameter parameter{};
        // Four 96-bit fields take 384 bits, 48 bytes. The fifth would end at bit 480, past the
        // 416-bit payload, so it is refused with a message, and mask and size stay as they were
        // after the fourth.
        for( uint32_t field = 0u; field < 4u; ++field )
        {
            CreationParameter::setVector3( &parameter, field, Vector3{ float( field ), 0.0f, 0.0f, 0.0f }, &config );
        }
        std::string output = test::captureOutput(
            [ & ] { CreationParameter::setVector3( &parameter, 4u, Vector3{}, &config ); } );
        EXPECT_NE( output.find( "does not fit" ), std::string::npos );
        EXPECT_EQ( parameter.creationMask, 0xfu );
        EXPECT_EQ( parameter.size, 48u );

        // A uint8 handed to a Uint32 field: the value is narrower than the configured type.
        const EntityCreationParameterInfo number[ 1 ] = { { ComponentValueType_Uint32, 0u, 32u } };
        const EntityCreationParameterConfig numberConfig = { 0u, { number, 1u } };
        CreationParameter narrow{};
        // This refusal is printed rather than fatal, and the mask stays 0.
        output = test::captureOutput( [ & ] { CreationParameter::setUint8( &narrow, 0u, 7u, &numberConfig ); } );
        EXPECT_EQ( narrow.creationMask, 0u );
        // A field the configuration does not describe.
        output = test::captureOutput(
            [ & ] { CreationParameter::setUint16( &narrow, 9u, 7u, getDefaultCreationParameterConfig() ); } );
        EXPECT_NE( output.find( "has no entry" ), std::string::npos );
        EXPECT_EQ( narrow.creationMask, 0u );
    }

    // What a saved entity is made again from: its transform as it stands now, every other field as it was.
    TEST( CreationParameter, WithTransformReplacesPositionAndOrientationAndKeepsTheRest )
    {
        // turned is a unit quaternion, so the normalized orientation coding brings its y back
        // within 1e-3.
        const EntityCreationParameterConfig* pConfig = &s_fullConfig;
        CreationParameter all{};
        fillAllFields( &all );
        const Vector3 moved{ 40.5f, 7.0f, -3.0f, 0.0f };
        const Quaternion turned{ 0.0f, 1.0f, 0.0f, 0.0f };
        CreationParameter result{};
        // With every field already present, the result keeps the same mask and size; only the
        // position and orientation values change.
        ASSERT_TRUE( CreationParameter::withTransform( &result, all, moved, turned, pConfig ) );
        EXPECT_EQ( result.creationMask, all.creationMask );
        EXPECT_EQ( result.size, all.size );
        EXPECT_EQ( readAs< Vector3 >( result, CreationParameterField_Position, pConfig ).x, 40.5f );
        EXPECT_EQ( readAs< Vector3 >( result, CreationParameterField_Position, pConfig ).z, -3.0f );
        EXPECT_NEAR( readAs< Quaternion >( result, CreationParameterField_Orientation, pConfig ).y, 1.0f, 1e-3f );
        // Each kept field's bits are compared at the offset computed separately in each record. A
        // kept field that moved or changed in either record fails with its field number.
        for( uint32_t field = CreationParameterField_SpawnerId; field < CreationParameterField_Count; ++field )
        {
            const uint32_t from = CreationParameter::getFieldOffset( &all, field, pConfig );
            const uint32_t bits = s_fullInfos[ field ].bitCount;
            BitReadStream before;
            before.openBits( all.payload, CreationParameter::PayloadBits );
            before.bitPosition = from;
            BitReadStream after;
            after.openBits( result.payload, CreationParameter::PayloadBits );
            after.bitPosition = CreationParameter::getFieldOffset( &result, field, pConfig );
            EXPECT_EQ( before.readBits( bits ), after.readBits( bits ) ) << field;
        }

        // Without a transform before: the two fields come in front of the kept ones.
        CreationParameter item{};
        // item holds only ItemIndex. withTransform inserts Position and Orientation ahead of it,
        // giving mask bits 0, 1 and 4 (0x13) and 96 + 49 + 16 = 161 bits, which is 21 bytes after
        // rounding up.
        CreationParameter::setItemIndex( &item, CreationParameterField_ItemIndex, 0xbeefu, pConfig );
        ASSERT_TRUE( CreationParameter::withTransform( &result, item, moved, turned, pConfig ) );
        EXPECT_EQ( result.creationMask, 0x13u );
        EXPECT_EQ( readAs< uint16_t >( result, CreationParameterField_ItemIndex, pConfig ), 0xbeefu );
        EXPECT_EQ( readAs< Vector3 >( result, CreationParameterField_Position, pConfig ).y, 7.0f );
        EXPECT_EQ( result.size, ( 96u + 49u + 16u + 7u ) / 8u );

        // Kept fields that would no longer fit, or a configuration without the two fields: refused, untouched.
        const EntityCreationParameterInfo wide[ 5 ] = {
            { ComponentValueType_Vector3, ComponentQuantizationType_Position, 96u },
            { ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 49u },
            { ComponentValueType_Vector3, 0u, 96u }, { ComponentValueType_Vector3, 0u, 96u },
            { ComponentValueType_Vector3, 0u, 96u } };
        const EntityCreationParameterConfig wideConfig = { 0u, { wide, 5u } };
        CreationParameter full{};
        // Fields 2 to 4 take 288 bits. Adding the 96-bit position and the 49-bit orientation would
        // make 433, past 416, so withTransform must refuse.
        for( uint32_t field = 2u; field < 5u; ++field )
        {
            CreationParameter::setVector3( &full, field, Vector3{ float( field ), 0.0f, 0.0f, 0.0f }, &wideConfig );
        }
        ASSERT_EQ( full.creationMask, 0x1cu );
        CreationParameter untouched = item;
        EXPECT_FALSE( CreationParameter::withTransform( &untouched, full, moved, turned, &wideConfig ) );
        // A refused call leaves the destination exactly as it was, byte for byte.
        EXPECT_EQ( 0, memcmp( &untouched, &item, sizeof( item ) ) );
        // A configuration with one entry describes Position but not Orientation, and that is
        // refused too.
        const EntityCreationParameterConfig positionOnly = { 0u, { wide, 1u } };
        EXPECT_FALSE( CreationParameter::withTransform( &untouched, item, moved, turned, &positionOnly ) );
    }

    TEST( CreationParameter, SaveKeysAndTheirLowerCaseCrcs )
    {
        const CreationParameterSaveKey* pKeys = getCreationParameterSaveKeys();
        // Save keys need not match field names: BlockType is saved as Blocktype and IslandLevel as
        // CharacterLevel.
        EXPECT_STREQ( pKeys[ CreationParameterField_BlockType ].pKey, "Blocktype" );
        EXPECT_STREQ( pKeys[ CreationParameterField_IslandLevel ].pKey, "CharacterLevel" );
        EXPECT_STREQ( getCreationParameterFieldName( CreationParameterField_ProjectilePitchAngleOffset ),
                      "ProjectilePitchAngleOffset" );
        // Count lies past the last field, so it has no name.
        EXPECT_EQ( getCreationParameterFieldName( CreationParameterField_Count ), nullptr );
        for( uint32_t field = 0u; field < CreationParameterField_Count; ++field )
        {
            // Each key's stored CRC must be the CRC-32 of the key in lower case, and looking that
            // CRC up must give back the same field.
            std::string lower = pKeys[ field ].pKey;
            for( char& character : lower )
            {
                character = char( tolower( character ) );
            }
            EXPECT_EQ( pKeys[ field ].lowerCaseCrc, computeCrc32( lower.data(), lower.size() ) ) << lower;
            EXPECT_EQ( getCreationParameterFieldIndex( pKeys[ field ].lowerCaseCrc ), field );
        }
        // A CRC that matches no key yields 23, the value of CreationParameterField_Count, as the
        // not-found result.
        EXPECT_EQ( getCreationParameterFieldIndex( computeStringCrc32( "nothing" ) ), 23u );
    }
}
