// The value coding against codes made by an independent coder (tests/data/make_value_coding_cases.py).
#include "entity/sources/global/component_value_coding.h"

#include "testsupport/sources/global/test_bytes.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Turns eight hex digits into the float with exactly those bits; memcpy copies the bit
        // pattern rather than converting the integer's value.
        float floatFromHex( const std::string& hex )
        {
            const uint32_t bits = uint32_t( std::stoul( hex, nullptr, 16 ) );
            float value = 0.0f;
            memcpy( &value, &bits, sizeof( value ) );
            return value;
        }

        // One line of the data file: the binding to code and the reference vector, plus the value
        // bytes placed in the image. It also holds the expected total bit count and packed bytes
        // from writing, and the bytes expected back from reading.
        struct CodingCase
        {
            std::string name;
            BindingDescriptor descriptor;
            Vector3 reference;
            std::vector< uint8_t > value;
            uint64_t bitCount;
            std::vector< uint8_t > bits;
            std::vector< uint8_t > decoded;
        };

        // Reads value_coding_cases.txt from the directory named by QUOR_TEST_DATA_DIR. Without
        // that variable it answers no cases, which makes the count check in IndependentCoderCases
        // fail rather than pass with nothing tested.
        std::vector< CodingCase > loadCases()
        {
            std::vector< CodingCase > cases;
            const char* pDirectory = getenv( "QUOR_TEST_DATA_DIR" );
            if( pDirectory == nullptr )
            {
                return cases;
            }
            std::ifstream file( std::string( pDirectory ) + "/value_coding_cases.txt" );
            std::string line;
            while( std::getline( file, line ) )
            {
                std::istringstream fields( line );
                CodingCase entry{};
                uint32_t type = 0u;
                uint32_t quantization = 0u;
                uint32_t bitCount = 0u;
                uint32_t shift = 0u;
                uint32_t blobSize = 0u;
                std::string reference;
                std::string value;
                std::string bits;
                std::string decoded;
                // Fields are whitespace-separated in this fixed order. bitCount here is the
                // quantization's bit count, while entry.bitCount is the total the coding is
                // expected to write.
                fields >> entry.name >> type >> quantization >> bitCount >> shift >> blobSize >> reference >> value >>
                    entry.bitCount >> bits >> decoded;
                entry.descriptor.type = type;
                entry.descriptor.quantization = { quantization, uint16_t( bitCount ), uint16_t( shift ) };
                entry.descriptor.blobSize = uint16_t( blobSize );
                entry.descriptor.bufferOffset = 3u;  // values need not be aligned in an image
                // The reference field holds three 8-digit hex floats, each followed by one
                // separator character, so they start at characters 0, 9 and 18; the fourth
                // component is 0.
                entry.reference = { floatFromHex( reference.substr( 0u, 8u ) ), floatFromHex( reference.substr( 9u, 8u ) ),
                                    floatFromHex( reference.substr( 18u, 8u ) ), 0.0f };
                entry.value = test::fromHex( value );
                entry.bits = test::fromHex( bits );
                entry.decoded = test::fromHex( decoded );
                cases.push_back( entry );
            }
            return cases;
        }

        // Every other descriptor field stays zero, so bufferOffset 0 puts the value at the start
        // of the image.
        BindingDescriptor makeDescriptor( uint32_t type, uint32_t quantization, uint16_t bitCount, uint16_t shift = 0u )
        {
            BindingDescriptor descriptor{};
            descriptor.type = type;
            descriptor.quantization = { quantization, bitCount, shift };
            return descriptor;
        }
    }

    TEST( ComponentValueCoding, IndependentCoderCases )
    {
        const std::vector< CodingCase > cases = loadCases();
        // The data file must hold exactly 34 cases; a missing or short file fails here.
        ASSERT_EQ( cases.size(), 34u );
        for( const CodingCase& entry : cases )
        {
            SCOPED_TRACE( entry.name );
            uint8_t image[ 32 ];
            // Filling with 0xee makes every byte outside the value non-zero, so any such byte
            // reaching the packed bits would change them. The value sits at offset 3 to match
            // bufferOffset.
            memset( image, 0xee, sizeof( image ) );
            memcpy( image + 3, entry.value.data(), entry.value.size() );
            uint8_t packed[ 32 ] = {};
            BitWriteStream writer;
            writer.open( packed, sizeof( packed ) );
            // The returned count, the stream position and the packed bytes must all agree with the
            // independent coder; only the first bits.size() bytes are compared.
            const uint32_t written =
                ComponentInterpolation( &writer, ValueImage{ image, sizeof( image ) }, entry.descriptor, entry.reference );
            EXPECT_EQ( written, entry.bitCount );
            EXPECT_EQ( writer.getBitPosition(), entry.bitCount );
            EXPECT_FALSE( writer.hasOverflow() );
            EXPECT_EQ( std::vector< uint8_t >( packed, packed + entry.bits.size() ), entry.bits );

            uint8_t decoded[ 32 ] = {};
            BitReadStream reader;
            // openBits limits the reader to the bits written, so reading even one bit too many
            // would set the overflow flag.
            reader.openBits( packed, entry.bitCount );
            const uint32_t read =
                ComponentQuantization::read( ValueImage{ decoded, sizeof( decoded ) }, &reader, entry.descriptor, entry.reference );
            EXPECT_EQ( read, entry.bitCount );
            EXPECT_FALSE( reader.hasOverflow() );
            // The value is read back at offset 3 and compared with the separately listed decoded
            // bytes, since quantization can lose precision.
            EXPECT_EQ( std::vector< uint8_t >( decoded + 3, decoded + 3 + entry.decoded.size() ), entry.decoded );
            // Nothing around the value changes.
            EXPECT_EQ( decoded[ 2 ], 0u );
            EXPECT_EQ( decoded[ 3 + entry.decoded.size() ], 0u );
        }
    }

    TEST( ComponentValueCoding, WorkedCodes )
    {
        struct Case
        {
            uint32_t quantization;
            uint16_t bitCount;
            float value;
            uint32_t code;
            float decoded;  // NaN: not compared
        };
        // A NaN in decoded skips the dequantize check for that case.
        const float nan = std::numeric_limits< float >::quiet_NaN();
        // With 8 bits an angle step is 2*pi/256, so 1.0 is about 40.7 steps and codes as 40, which
        // decodes to 40*2*pi/256, about 0.9817. Percentages use 254 codes at 8 bits, so 0.5 codes
        // as 127 and 1.5 clamps to 254. With one bit, every percentage shown codes and decodes as
        // 0. Without quantization the code is the float's IEEE-754 bit pattern, 0x3f800000 for
        // 1.0.
        const Case cases[] = {
            { ComponentQuantizationType_Angle, 8u, 0.0f, 0u, 0.0f },
            { ComponentQuantizationType_Angle, 8u, 1.0f, 40u, 40.0f * ( 6.2831855f / 256.0f ) },
            { ComponentQuantizationType_Angle, 8u, -0.1f, 252u, nan },
            { ComponentQuantizationType_Angle, 8u, 6.2831855f - 0.001f, 0u, nan },
            // An angle that is not a number codes as 0 rather than as an undefined conversion.
            { ComponentQuantizationType_Angle, 8u, nan, 0u, nan },
            { ComponentQuantizationType_Percentage, 8u, 1.0f, 254u, 1.0f },
            { ComponentQuantizationType_Percentage, 8u, 0.5f, 127u, 0.5f },
            { ComponentQuantizationType_Percentage, 8u, 1.5f, 254u, 1.0f },
            { ComponentQuantizationType_Percentage, 8u, -0.5f, 254u, 1.0f },
            { ComponentQuantizationType_Percentage, 1u, 0.9f, 0u, 0.0f },
            { ComponentQuantizationType_Percentage, 1u, -3.0f, 0u, 0.0f },
            { ComponentQuantizationType_None, 32u, 1.0f, 0x3f800000u, 1.0f },
        };
        for( const Case& entry : cases )
        {
            const ComponentQuantizationInfo info{ entry.quantization, entry.bitCount, 0u };
            EXPECT_EQ( quantizeFloat( entry.value, info ), entry.code ) << entry.value;
            if( !std::isnan( entry.decoded ) )
            {
                EXPECT_FLOAT_EQ( dequantizeFloat( entry.code, info ), entry.decoded ) << entry.value;
            }
        }
        EXPECT_NEAR( dequantizeFloat( 40u, { ComponentQuantizationType_Angle, 8u, 0u } ), 0.9817f, 1e-4f );
    }

    TEST( ComponentValueCoding, RelativeCoordinates )
    {
        struct Case
        {
            float difference;
            uint32_t code;
            float decoded;
        };
        // A difference of magnitude up to 100 codes as a half float: 1.5 is 0x3e00 and 100 is
        // 0x5640. Above 100 the code sets bit 16 and holds four times the difference as a 16-bit
        // two's-complement number. So 100.25 gives 401, 0x191, coded 0x10191, and -200 gives -800,
        // 0xfce0, coded 0x1fce0. Decoding divides by four again, which bounds this form to about
        // plus or minus 8192.
        const Case cases[] = {
            { 1.5f, 0x3e00u, 1.5f },
            { -200.0f, 0x1fce0u, -200.0f },
            { 100.0f, 0x5640u, 100.0f },            // fixed point starts above 100
            { 100.25f, 0x10191u, 100.25f },
            { 9000.0f, 0x18000u, 8192.0f },         // clamped to 32,768
            { -9000.0f, 0x18001u, -8191.75f },      // clamped to -32,767
            { std::numeric_limits< float >::infinity(), 0x18000u, 8192.0f },
            { -0.0f, 0x8000u, -0.0f },
        };
        for( const Case& entry : cases )
        {
            EXPECT_EQ( quantizeRelativeCoordinate( entry.difference ), entry.code ) << entry.difference;
            EXPECT_EQ( dequantizeRelativeCoordinate( entry.code ), entry.decoded ) << entry.difference;
        }
        // Not a number goes the half-float way, and the base's conversion saturates it.
        EXPECT_EQ( quantizeRelativeCoordinate( std::numeric_limits< float >::quiet_NaN() ) & 0x17fffu, 0x7fffu );
    }

    TEST( ComponentValueCoding, BitCountsPerValueType )
    {
        struct Case
        {
            uint32_t type;
            uint32_t quantization;
            uint16_t bitCount;
            uint32_t bits;
        };
        // A bitCount of 0 falls back to the type's full width, and a non-zero one replaces it; a
        // Bool takes 1 bit whatever the count. A Vector3 counts three components: 3 x 17 with
        // RelativePos, matching the 17-bit codes above, 3 x 16 for a 16-bit Position and 3 x 32
        // unquantized. A plain Quaternion is 4 x 32, and a Blob here takes its bitCount.
        const Case cases[] = {
            { ComponentValueType_Uint8, 0u, 0u, 8u },
            { ComponentValueType_Uint8, 0u, 3u, 3u },
            { ComponentValueType_Uint16, 0u, 0u, 16u },
            { ComponentValueType_Uint16, 0u, 12u, 12u },
            { ComponentValueType_Uint32, 0u, 0u, 32u },
            { ComponentValueType_Float, ComponentQuantizationType_Angle, 0u, 32u },
            { ComponentValueType_Float, ComponentQuantizationType_Angle, 10u, 10u },
            { ComponentValueType_Vector3, ComponentQuantizationType_RelativePos, 0u, 51u },
            { ComponentValueType_Vector3, ComponentQuantizationType_Position, 16u, 48u },
            { ComponentValueType_Vector3, ComponentQuantizationType_None, 0u, 96u },
            { ComponentValueType_Bool, 0u, 7u, 1u },
            { ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 0u, 49u },
            { ComponentValueType_Quaternion, ComponentQuantizationType_Quaternion, 0u, 128u },
            { ComponentValueType_Blob, 0u, 40u, 40u },
        };
        for( const Case& entry : cases )
        {
            EXPECT_EQ( makeDescriptor( entry.type, entry.quantization, entry.bitCount ).getBitCount(), entry.bits )
                << entry.type;
        }
        // The prediction counts 3 x bitCount for a plain Vector3, but the coding writes 96 bits whatever the count.
        float vector[ 4 ] = { 1.0f, 2.0f, 3.0f, 4.0f };
        uint8_t packed[ 16 ] = {};
        BitWriteStream writer;
        writer.open( packed, sizeof( packed ) );
        EXPECT_EQ( ComponentInterpolation( &writer, ValueImage{ vector, sizeof( vector ) },
                                           makeDescriptor( ComponentValueType_Vector3, ComponentQuantizationType_Position, 16u ),
                                           Vector3{} ),
                   96u );
        EXPECT_EQ( writer.getBitPosition(), 96u );
        // Reading a plain Vector3 keeps the image's fourth float.
        BitReadStream reader;
        reader.open( packed, sizeof( packed ) );
        // The packed bits are the 96 bits of 1, 2 and 3 written above, read back as plain floats;
        // the fourth slot starts at 9 so any write to it would show.
        float target[ 4 ] = { 0.0f, 0.0f, 0.0f, 9.0f };
        ComponentQuantization::read( ValueImage{ target, sizeof( target ) }, &reader,
                                     makeDescriptor( ComponentValueType_Vector3, ComponentQuantizationType_None, 0u ),
                                     Vector3{} );
        EXPECT_EQ( target[ 0 ], 1.0f );
        EXPECT_EQ( target[ 2 ], 3.0f );
        EXPECT_EQ( target[ 3 ], 9.0f );
    }

    TEST( ComponentValueCoding, RunningOutOfBitsCutsTheValueAtAPiece )
    {
        // 20 bits into a writer with 12 free bits: the first 8-bit piece fits, the next does not.
        uint8_t packed[ 2 ] = { 0u, 0u };
        BitWriteStream writer;
        // openBits caps the writer at 12 of the 16 bits in packed.
        writer.openBits( packed, 12u );
        uint32_t value = 0x000abcdeu;
        const BindingDescriptor descriptor = makeDescriptor( ComponentValueType_Uint32, 0u, 20u );
        // The 20-bit value goes out top piece first: 0xabcde >> 12 is 0xab, the first 8 bits. The
        // second piece would end at bit 16, past the limit.
        ComponentInterpolation( &writer, ValueImage{ &value, sizeof( value ) }, descriptor, Vector3{} );
        EXPECT_TRUE( writer.hasOverflow() );
        // On overflow the position stops at the 12-bit limit, and packed[1] stays 0, so none of
        // the failed piece's bits were written.
        EXPECT_EQ( writer.getBitPosition(), 12u );
        EXPECT_EQ( packed[ 0 ], 0xabu );
        EXPECT_EQ( packed[ 1 ], 0x00u );

        // Reading 20 bits from 12: the first piece is read, the rest reads as zeros.
        const uint8_t bits[ 2 ] = { 0xabu, 0xc0u };
        BitReadStream reader;
        reader.openBits( bits, 12u );
        // Starting from all ones shows the read overwrites all 32 bits of the target, not only the
        // 20 coded ones.
        uint32_t decoded = 0xffffffffu;
        ComponentQuantization::read( ValueImage{ &decoded, sizeof( decoded ) }, &reader, descriptor, Vector3{} );
        EXPECT_TRUE( reader.hasOverflow() );
        EXPECT_EQ( reader.getBitPosition(), 12u );
        // Only the first piece, 0xab, is used, shifted into the top 8 of the 20 bits: 0xab << 12
        // is 0xab000. The 0xc in the remaining 4 bits is dropped along with the failed piece.
        EXPECT_EQ( decoded, 0xab000u );
    }

    TEST( ComponentValueCoding, AValueOutsideTheImageIsNeitherReadNorWritten )
    {
        uint8_t image[ 8 ] = { 1, 2, 3, 4, 5, 6, 7, 8 };
        BindingDescriptor descriptor = makeDescriptor( ComponentValueType_Uint32, 0u, 32u );
        // A 4-byte value at offset 6 would need bytes 6 to 9 of an 8-byte image, so both
        // directions refuse it.
        descriptor.bufferOffset = 6u;
        uint8_t packed[ 8 ] = {};
        BitWriteStream writer;
        writer.open( packed, sizeof( packed ) );
        // The write answers 0 bits and flags overflow on the stream instead of coding anything.
        EXPECT_EQ( ComponentInterpolation( &writer, ValueImage{ image, sizeof( image ) }, descriptor, Vector3{} ), 0u );
        EXPECT_TRUE( writer.hasOverflow() );

        BitReadStream reader;
        reader.open( packed, sizeof( packed ) );
        EXPECT_EQ( ComponentQuantization::read( ValueImage{ image, sizeof( image ) }, &reader, descriptor, Vector3{} ), 0u );
        EXPECT_TRUE( reader.hasOverflow() );
        // The failed read leaves the image's last two bytes as they were.
        EXPECT_EQ( image[ 6 ], 7u );
        EXPECT_EQ( image[ 7 ], 8u );
    }

    TEST( ComponentValueCodingDeathTest, ValueTypesWithoutABitFormEndTheProcess )
    {
        // Signed integers, Matrix44, Array and an undefined type number have no bit form. Writing,
        // reading or counting bits for any of them must exit with code 1.
        for( uint32_t type : { uint32_t( ComponentValueType_Sint8 ), uint32_t( ComponentValueType_Sint16 ),
                               uint32_t( ComponentValueType_Sint32 ), uint32_t( ComponentValueType_Matrix44 ),
                               uint32_t( ComponentValueType_Array ), 99u } )
        {
            uint8_t image[ 64 ] = {};
            uint8_t packed[ 64 ] = {};
            const BindingDescriptor descriptor = makeDescriptor( type, 0u, 8u );
            EXPECT_EXIT(
                {
                    BitWriteStream writer;
                    writer.open( packed, sizeof( packed ) );
                    ComponentInterpolation( &writer, ValueImage{ image, sizeof( image ) }, descriptor, Vector3{} );
                },
                testing::ExitedWithCode( 1 ), "" );
            EXPECT_EXIT(
                {
                    BitReadStream reader;
                    reader.open( packed, sizeof( packed ) );
                    ComponentQuantization::read( ValueImage{ image, sizeof( image ) }, &reader, descriptor, Vector3{} );
                },
                testing::ExitedWithCode( 1 ), "" );
            EXPECT_EXIT( descriptor.getBitCount(), testing::ExitedWithCode( 1 ), "" );
        }
    }
}
