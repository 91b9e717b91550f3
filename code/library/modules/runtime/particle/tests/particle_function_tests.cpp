/*
 * Tests for executeParticleFunction, the interpreter that runs a byte stream of particle
 * instructions over a batch of elements, and for the tables that name and size its instructions.
 * Spaces builds every operand space over plain float vectors, so results can be read back by
 * component and element. Programs come from scalarProgram or test::ParticleProgram and always end
 * with Exit. Output columns start at -7, so a column no instruction wrote stays detectable. Other
 * cases cover NaN and zero edges, stride handling, in-place vector writes, seeded random draws,
 * the shared unique id counter across threads, curve lookup through an index table, and height map
 * and vector field sampling.
 */
#include "particle/sources/global/particle_function.h"
#include "particle/sources/global/particle_height_map.h"

#include "particle_testsupport/sources/global/particle_test_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        using S = ParticleInputSpace;
        using test::in;
        using test::ParticleProgram;

        // Used both as an operand and as an expected value; sameFloat matches any NaN against any
        // NaN, whatever the payload.
        constexpr float NaN = std::numeric_limits< float >::quiet_NaN();

        // Operand spaces over plain arrays: Output and ParticleState structure-of-arrays (8 columns of the batch),
        // Constant and Uniform broadcast records, Temporary shared between both tables.
        class Spaces
        {
          public:
            // Output, state and temporary each hold 8 components of `elements` floats, column
            // after column. Output starts at -7 so that unwritten components can be told apart
            // from real results.
            explicit Spaces( uint64_t elements, std::vector< float > constants = {} )
                : count( elements ), output( 8u * elements, -7.0f ), state( 8u * elements, 0.0f ),
                  temporary( 8u * elements, 0.0f ), constant( std::move( constants ) )
            {
                // Padding to 16 lets any case name constant components up to 15 and read zeros
                // there instead of running past the vector.
                constant.resize( 16u, 0.0f );
                bindColumns( &outputs[ ParticleOutputSpace_Output ], output );
                // Temporary is bound as both an output and an input over the same vector, so a
                // value one instruction writes is what the next one reads.
                bindColumns( &outputs[ ParticleOutputSpace_Temporary ], temporary );
                bindColumns( &inputs[ ParticleInputSpace_ParticleState ], state );
                bindColumns( &inputs[ ParticleInputSpace_Temporary ], temporary );
                // The four record spaces broadcast: each element of the batch reads the same
                // values.
                bindRecord( &inputs[ ParticleInputSpace_Constant ], constant );
                bindRecord( &inputs[ ParticleInputSpace_Uniform ], uniform );
                bindRecord( &inputs[ ParticleInputSpace_Argument ], argument );
                bindRecord( &inputs[ ParticleInputSpace_EffectContext ], context );
            }

            // The stream is read until its Exit opcode, over `count` elements, with this object's
            // worker context and environment.
            void run( const std::vector< uint8_t >& stream )
            {
                executeParticleFunction( &worker, outputs, inputs, count, stream.data(), environment );
            }

            // Column layout: with count 5, component 1 of element 0 is float 5 of the vector.
            float out( uint32_t component, uint64_t element ) const { return output[ component * count + element ]; }

            uint64_t count;
            std::vector< float > output;
            std::vector< float > state;
            std::vector< float > temporary;
            std::vector< float > constant;
            std::vector< float > uniform = std::vector< float >( 16u, 0.0f );
            std::vector< float > argument = std::vector< float >( 16u, 0.0f );
            std::vector< float > context = std::vector< float >( 40u, 0.0f );
            uint32_t uniqueIds = 0u;
            // The fixed seed makes the random draws reproducible, and the last member points at
            // uniqueIds, the counter that Get_Unique_Id increments (see the unique id tests).
            ParticleWorkerContext worker = { nullptr, 0u, 64u, 0u, 0u, MwcRandom{ 521288629u, 362436069u }, &uniqueIds };
            ParticleOperandSpace outputs[ ParticleOutputSpace_Count ] = {};
            ParticleOperandSpace inputs[ ParticleInputSpace_Count ] = {};
            ParticleFunctionEnvironment environment = {};

          private:
            // Component stride 4 x count bytes and element stride 4: with count 5, component 2 of
            // element 3 lies at byte 2 x 20 + 3 x 4 = 52, which is float 13.
            void bindColumns( ParticleOperandSpace* pSpace, std::vector< float >& values )
            {
                uint8_t* pBegin = reinterpret_cast< uint8_t* >( values.data() );
                *pSpace = ParticleOperandSpace{ pBegin, pBegin + values.size() * 4u, 4u * count, 4u };
            }
            // Element stride 0 makes every element read the same record, and component stride 4
            // packs its components one float apart.
            void bindRecord( ParticleOperandSpace* pSpace, std::vector< float >& values )
            {
                uint8_t* pBegin = reinterpret_cast< uint8_t* >( values.data() );
                *pSpace = ParticleOperandSpace{ pBegin, pBegin + values.size() * 4u, 4u, 0u };
            }
        };

        // Compares an instruction result to a case's expectation, under the case's tolerance.
        bool sameFloat( float expected, float actual, float tolerance )
        {
            if( std::isnan( expected ) )
            {
                return std::isnan( actual );
            }
            // With tolerance 0 the bits must match, so +0 and -0 differ; for example the "div by
            // -0" case must yield +0.
            if( tolerance == 0.0f )
            {
                return memcmp( &expected, &actual, 4u ) == 0;
            }
            // The difference is taken after the NaN check, so an unexpected NaN result fails here,
            // since comparisons with NaN are false.
            return std::fabs( expected - actual ) <= tolerance;
        }

        // One instruction over constants 0.. of the case, written to Output column 0 of 5 elements (one unrolled
        // step of four and the remainder).
        struct ScalarCase
        {
            // Shown in the failure message together with the element index.
            const char* pName;
            ParticleOpcode opcode;
            // Become constants 0, 1, ... of the Spaces, which pads them to 16 with zeros.
            std::vector< float > operands;
            float expected;
            float tolerance;  // 0: bit for bit
        };

        // Instruction layout: opcode, output space, output component, then one (input space,
        // component) byte pair per operand. Add over two constants gives {Add, Output, 0,
        // Constant, 0, Constant, 1, Exit}, 8 bytes.
        std::vector< uint8_t > scalarProgram( ParticleOpcode opcode, uint32_t operandCount )
        {
            std::vector< uint8_t > bytes = { uint8_t( opcode ), ParticleOutputSpace_Output, 0u };
            for( uint32_t index = 0u; index < operandCount; ++index )
            {
                bytes.push_back( ParticleInputSpace_Constant );
                bytes.push_back( uint8_t( index ) );
            }
            bytes.push_back( ParticleOpcode_Exit );
            return bytes;
        }
    }  // namespace

    // Each case runs a single instruction on 5 elements. Every element must match, and the next
    // column must stay untouched.
    TEST( ParticleFunctionTest, ScalarOpcodesAndTheirEdges )
    {
        // Only used by the final check that the atan2 expectation of 1.5 pi lies inside [0, 2pi).
        const float twoPi = 6.2831855f;
        // The "sqrt of -4" case expects the root of the float epsilon, not NaN.
        const float sqrtFloor = std::sqrt( 1.1920929e-7f );
        // Edges pinned here: division by +0 or -0 gives 0 but division by NaN stays NaN;
        // truncating 3e9 or NaN gives the lowest 32-bit integer; clamp returns c when b > c and b
        // for a NaN input; sign gives 1 for -0 and -1 for NaN; select picks b when a is 0 and c
        // when a is negative.
        const ScalarCase cases[] = {
            { "copy", ParticleOpcode_Copy_Float, { 3.5f }, 3.5f, 0.0f },
            { "fma rounds the product and the sum", ParticleOpcode_Fma_Float, { 1.0f, 2.0f, 3.0f }, 7.0f, 0.0f },
            { "fms is a - c x b", ParticleOpcode_Fms_Float, { 1.0f, 2.0f, 3.0f }, -5.0f, 0.0f },
            { "clamped mul inside", ParticleOpcode_ClampedMul_Float, { 2.0f, 0.25f }, 0.5f, 0.0f },
            { "clamped mul above 1", ParticleOpcode_ClampedMul_Float, { 3.0f, 1.0f }, 1.0f, 0.0f },
            { "clamped mul negative", ParticleOpcode_ClampedMul_Float, { -1.0f, 1.0f }, 0.0f, 0.0f },
            { "clamped mul NaN", ParticleOpcode_ClampedMul_Float, { NaN, 1.0f }, 0.0f, 0.0f },
            { "add", ParticleOpcode_Add_Float, { 1.5f, 2.0f }, 3.5f, 0.0f },
            { "sub", ParticleOpcode_Sub_Float, { 1.5f, 2.0f }, -0.5f, 0.0f },
            { "simple animation at 0", ParticleOpcode_SampleSimpleAnimation_Linear_Float, { 10.0f, 20.0f, 0.0f }, 10.0f, 0.0f },
            { "simple animation at 1 wraps to 1", ParticleOpcode_SampleSimpleAnimation_Linear_Float, { 10.0f, 20.0f, 1.0f }, 20.0f, 0.0f },
            { "simple animation at 1.5", ParticleOpcode_SampleSimpleAnimation_Linear_Float, { 10.0f, 20.0f, 1.5f }, 15.0f, 1e-5f },
            { "simple animation at 2 wraps to 1", ParticleOpcode_SampleSimpleAnimation_Linear_Float, { 10.0f, 20.0f, 2.0f }, 20.0f, 0.0f },
            { "mul", ParticleOpcode_Mul_Float, { 1.5f, -2.0f }, -3.0f, 0.0f },
            { "lerp clamps t", ParticleOpcode_Lerp_Float, { 0.0f, 10.0f, 2.0f }, 10.0f, 0.0f },
            { "lerp NaN t", ParticleOpcode_Lerp_Float, { 0.0f, 10.0f, NaN }, 0.0f, 0.0f },
            { "sin", ParticleOpcode_Sin_Float, { 0.5f }, std::sin( 0.5f ), 1e-6f },
            { "cos", ParticleOpcode_Cos_Float, { 0.5f }, std::cos( 0.5f ), 1e-6f },
            { "dot", ParticleOpcode_Dot_Float, { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f }, 32.0f, 0.0f },
            { "fmsm", ParticleOpcode_Fmsm_Float, { 2.0f, 3.0f, 4.0f, 5.0f }, -14.0f, 0.0f },
            { "div", ParticleOpcode_Div_Float, { 6.0f, 3.0f }, 2.0f, 0.0f },
            { "div by +0", ParticleOpcode_Div_Float, { 6.0f, 0.0f }, 0.0f, 0.0f },
            { "div by -0", ParticleOpcode_Div_Float, { 6.0f, -0.0f }, 0.0f, 0.0f },
            { "div by NaN divides", ParticleOpcode_Div_Float, { 6.0f, NaN }, NaN, 0.0f },
            { "floor", ParticleOpcode_Floor_Float, { -1.5f }, -2.0f, 0.0f },
            { "ceil", ParticleOpcode_Ceil_Float, { -1.5f }, -1.0f, 0.0f },
            { "truncate", ParticleOpcode_Truncate_Float, { -2.7f }, -2.0f, 0.0f },
            { "truncate out of range", ParticleOpcode_Truncate_Float, { 3e9f }, -2147483648.0f, 0.0f },
            { "truncate NaN", ParticleOpcode_Truncate_Float, { NaN }, -2147483648.0f, 0.0f },
            { "clamp inside", ParticleOpcode_Clamp_Float, { 0.5f, 0.0f, 1.0f }, 0.5f, 0.0f },
            { "clamp with b > c yields c", ParticleOpcode_Clamp_Float, { 5.0f, 2.0f, 1.0f }, 1.0f, 0.0f },
            { "clamp with b > c below yields c", ParticleOpcode_Clamp_Float, { -3.0f, 2.0f, 1.0f }, 1.0f, 0.0f },
            { "clamp NaN yields b", ParticleOpcode_Clamp_Float, { NaN, 2.0f, 5.0f }, 2.0f, 0.0f },
            { "sign of -0", ParticleOpcode_Sign_Float, { -0.0f }, 1.0f, 0.0f },
            { "sign of NaN", ParticleOpcode_Sign_Float, { NaN }, -1.0f, 0.0f },
            { "sign of -2", ParticleOpcode_Sign_Float, { -2.0f }, -1.0f, 0.0f },
            { "select", ParticleOpcode_Select_Float, { 0.0f, 5.0f, 7.0f }, 5.0f, 0.0f },
            { "select negative", ParticleOpcode_Select_Float, { -1.0f, 5.0f, 7.0f }, 7.0f, 0.0f },
            { "pow", ParticleOpcode_Pow_Float, { 2.0f, 3.0f }, 8.0f, 1e-5f },
            { "sqrt", ParticleOpcode_Sqrt_Float, { 4.0f }, 2.0f, 0.0f },
            { "sqrt of -4", ParticleOpcode_Sqrt_Float, { -4.0f }, sqrtFloor, 0.0f },
            { "atan2 wraps into [0, 2pi)", ParticleOpcode_Atan2_Float, { -1.0f, 0.0f }, 1.5f * 3.1415927f, 1e-5f },
            { "atan2 takes a as y", ParticleOpcode_Atan2_Float, { 1.0f, 0.0f }, 0.5f * 3.1415927f, 1e-5f },
            { "rotation y takes b as y", ParticleOpcode_GetRotationY_Float, { 0.0f, -1.0f }, 1.5f * 3.1415927f, 1e-5f },
            { "acos", ParticleOpcode_Acos_Float, { 1.0f }, 0.0f, 0.0f },
            { "abs", ParticleOpcode_Abs_Float, { -2.5f }, 2.5f, 0.0f },
            { "fmod", ParticleOpcode_Fmod_Float, { 7.0f, 3.0f }, 1.0f, 0.0f },
            { "length", ParticleOpcode_Get_Length_Float3, { 3.0f, 4.0f, 0.0f }, 5.0f, 0.0f },
            // Identity: case T.
            { "quat w of identity", ParticleOpcode_QuatW_Float, { 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f }, 1.0f, 0.0f },
            // Half turn about x: case 0; each other component takes its term for case 0.
            { "quat x own case", ParticleOpcode_QuatX_Float, { 1.0f, -1.0f, -1.0f, 0.4f, 0.8f, 1.2f }, 1.0f, 0.0f },
            { "quat w first term", ParticleOpcode_QuatW_Float, { 1.0f, -1.0f, -1.0f, 0.4f, 0.8f, 1.2f }, 0.1f, 1e-3f },
            { "quat y second term", ParticleOpcode_QuatY_Float, { 1.0f, -1.0f, -1.0f, 0.4f, 0.8f, 1.2f }, 0.2f, 1e-3f },
            { "quat z second term", ParticleOpcode_QuatZ_Float, { 1.0f, -1.0f, -1.0f, 0.4f, 0.8f, 1.2f }, 0.2f, 1e-3f },
            { "euler w of no rotation", ParticleOpcode_QuatWEuler_Float, { 0.0f, 0.0f, 0.0f }, 1.0f, 1e-6f },
            { "euler x of no rotation", ParticleOpcode_QuatXEuler_Float, { 0.0f, 0.0f, 0.0f }, 0.0f, 1e-6f },
        };
        for( const ScalarCase& entry : cases )
        {
            // Five elements take the unrolled path for four and the remainder path for one, so
            // both must give the same result.
            Spaces spaces( 5u, entry.operands );
            // The operand count is taken from the opcode itself, so the program has exactly the
            // shape the interpreter decodes.
            spaces.run( scalarProgram( entry.opcode, getParticleOpcodeOperandCount( entry.opcode ) ) );
            for( uint64_t element = 0u; element < 5u; ++element )
            {
                EXPECT_TRUE( sameFloat( entry.expected, spaces.out( 0u, element ), entry.tolerance ) )
                    << entry.pName << ": element " << element << " is " << spaces.out( 0u, element );
            }
            // Only column 0 is written.
            EXPECT_EQ( -7.0f, spaces.out( 1u, 0u ) ) << entry.pName;
        }
        // Confirms the atan2 and rotation y cases stay below 2 pi, in the range the instruction
        // wraps into.
        EXPECT_LT( 1.5f * 3.1415927f, twoPi );
    }

    TEST( ParticleFunctionTest, AStreamStartingWithExitAndAnEmptyBatchDoNothing )
    {
        Spaces spaces( 4u, { 1.0f } );
        // A Copy follows the leading Exit. Those bytes must never be decoded, so the output stays
        // at -7.
        spaces.run( { ParticleOpcode_Exit, ParticleOpcode_Copy_Float, 0u, 0u, ParticleInputSpace_Constant, 0u } );
        Spaces empty( 0u, { 1.0f } );
        // A batch of 0 elements must run without touching anything; its vectors are empty, so
        // there is nothing to check afterwards.
        empty.run( scalarProgram( ParticleOpcode_Copy_Float, 1u ) );
        for( const float value : spaces.output )
        {
            EXPECT_EQ( -7.0f, value );
        }
    }

    TEST( ParticleFunctionTest, PerElementOperandsFollowTheirStrides )
    {
        // Output 2 = state 0 + state 1 for each element; state 0 on column 0 of every element.
        Spaces spaces( 6u );
        // State column 0 holds e and column 1 holds 10 e for element e, so the sum is 11 e.
        for( uint64_t element = 0u; element < 6u; ++element )
        {
            spaces.state[ element ] = float( element );
            spaces.state[ 6u + element ] = 10.0f * float( element );
        }
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Add_Float, ParticleOutputSpace_Output, 2,
                             { in( S::ParticleInputSpace_ParticleState, 0 ), in( S::ParticleInputSpace_ParticleState, 1 ) } )
                        .exit() );
        for( uint64_t element = 0u; element < 6u; ++element )
        {
            EXPECT_EQ( 11.0f * float( element ), spaces.out( 2u, element ) );
        }
    }

    TEST( ParticleFunctionTest, TemporariesWrittenByOneInstructionAreReadByTheNext )
    {
        // Constants 2 and 5: 2 x 5 = 10, and doubling gives 20 in every element.
        Spaces spaces( 3u, { 2.0f, 5.0f } );
        // temp 0 = 2 x 5; temp 0 = temp 0 + temp 0 (its own operand); out 0 = temp 0.
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Mul_Float, ParticleOutputSpace_Temporary, 0,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 1 ) } )
                        .op( ParticleOpcode_Add_Float, ParticleOutputSpace_Temporary, 0,
                             { in( S::ParticleInputSpace_Temporary, 0 ), in( S::ParticleInputSpace_Temporary, 0 ) } )
                        .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 0, { in( S::ParticleInputSpace_Temporary, 0 ) } )
                        .exit() );
        // Element 2 is the last of three, which covers the remainder path too.
        EXPECT_EQ( 20.0f, spaces.out( 0u, 2u ) );
    }

    TEST( ParticleFunctionTest, AVectorResultMayOverwriteItsOwnOperands )
    {
        // q = q . q for q = rotation about z by 90 degrees, in place on state columns 0 to 3: 180 degrees.
        Spaces spaces( 2u );
        // Rotation about z by 90 degrees is (0, 0, sin 45, cos 45), with both nonzero components
        // sqrt(0.5).
        const float half = std::sqrt( 0.5f );
        for( uint64_t element = 0u; element < 2u; ++element )
        {
            spaces.state[ 0u * 2u + element ] = 0.0f;
            spaces.state[ 1u * 2u + element ] = 0.0f;
            spaces.state[ 2u * 2u + element ] = half;
            spaces.state[ 3u * 2u + element ] = half;
        }
        // Output now aliases the state columns, so the result lands on the very components the
        // instruction reads.
        spaces.outputs[ ParticleOutputSpace_Output ] = spaces.inputs[ ParticleInputSpace_ParticleState ];
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Rotate_Quaternion_Quaternion, ParticleOutputSpace_Output, 0,
                             { in( S::ParticleInputSpace_ParticleState, 0 ), in( S::ParticleInputSpace_ParticleState, 1 ),
                               in( S::ParticleInputSpace_ParticleState, 2 ), in( S::ParticleInputSpace_ParticleState, 3 ),
                               in( S::ParticleInputSpace_ParticleState, 0 ), in( S::ParticleInputSpace_ParticleState, 1 ),
                               in( S::ParticleInputSpace_ParticleState, 2 ), in( S::ParticleInputSpace_ParticleState, 3 ) } )
                        .exit() );
        // 180 degrees about z is (0, 0, 1, 0). The check requires the product of the original
        // operands, even though the result overwrote them.
        for( uint64_t element = 0u; element < 2u; ++element )
        {
            EXPECT_NEAR( 0.0f, spaces.state[ 0u * 2u + element ], 1e-6f );
            EXPECT_NEAR( 0.0f, spaces.state[ 1u * 2u + element ], 1e-6f );
            EXPECT_NEAR( 1.0f, spaces.state[ 2u * 2u + element ], 1e-6f );
            EXPECT_NEAR( 0.0f, spaces.state[ 3u * 2u + element ], 1e-6f );
        }
    }

    TEST( ParticleFunctionTest, VectorResultsStepByTheComponentStrideRoundedDownToFourBytes )
    {
        // A record with a component stride of 10 bytes: scalar component 1 lies at byte 10, the vector's components
        // at bytes 0, 8, 16 and 24.
        std::vector< uint8_t > record( 64u, 0u );
        // Constant 0 is pi for Rotate_X, and constant 1 is 42 for the scalar copy.
        Spaces spaces( 1u, { 3.1415927f, 42.0f } );
        // Element stride 0 and component stride 10 bytes, laid over a raw byte record.
        spaces.outputs[ ParticleOutputSpace_Output ] =
            ParticleOperandSpace{ record.data(), record.data() + record.size(), 10u, 0u };
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Rotate_X, ParticleOutputSpace_Output, 0, { in( S::ParticleInputSpace_Constant, 0 ) } )
                        .exit() );
        float values[ 4 ];
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            // Reads the vector back at the rounded stride of 8 bytes.
            memcpy( &values[ index ], record.data() + 8u * index, 4u );
        }
        // Rotate_X of pi: (-1, 0, 0, cos(pi / 2)).
        EXPECT_EQ( -1.0f, values[ 0 ] );
        EXPECT_EQ( 0.0f, values[ 1 ] );
        EXPECT_EQ( 0.0f, values[ 2 ] );
        // Compared exactly against the float cosine of pi / 2, which is small but not zero.
        EXPECT_EQ( std::cos( 3.1415927f * 0.5f ), values[ 3 ] );
        // A scalar write uses the unrounded stride: component 1 goes to byte 10.
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Copy_Float, ParticleOutputSpace_Output, 1, { in( S::ParticleInputSpace_Constant, 1 ) } )
                        .exit() );
        float scalar;
        memcpy( &scalar, record.data() + 10u, 4u );
        EXPECT_EQ( 42.0f, scalar );
    }

    TEST( ParticleFunctionTest, SingleAxisAndEulerRotationsAgree )
    {
        // Rotate_XYZ of one angle equals the single-axis opcode; of three angles, the product of the single-axis
        // rotations (Rz . Ry . Rx applied to row vectors: z first).
        const float angles[ 3 ] = { 0.7f, -1.1f, 2.3f };
        // Constant 3 is 0 and stands in for the axes a single-axis run leaves unrotated.
        Spaces spaces( 1u, { angles[ 0 ], angles[ 1 ], angles[ 2 ], 0.0f } );
        const ParticleOpcode single[ 3 ] = { ParticleOpcode_Rotate_X, ParticleOpcode_Rotate_Y, ParticleOpcode_Rotate_Z };
        float axis[ 3 ][ 4 ];
        // For each axis, the single-axis opcode writes columns 0 to 3, and Rotate_XYZ with only
        // that angle set writes columns 4 to 7.
        for( uint8_t index = 0u; index < 3u; ++index )
        {
            std::pair< uint8_t, uint8_t > euler[ 3 ] = { in( S::ParticleInputSpace_Constant, 3 ), in( S::ParticleInputSpace_Constant, 3 ),
                                                         in( S::ParticleInputSpace_Constant, 3 ) };
            euler[ index ] = in( S::ParticleInputSpace_Constant, index );
            spaces.run( ParticleProgram{}
                            .op( single[ index ], ParticleOutputSpace_Output, 0, { in( S::ParticleInputSpace_Constant, index ) } )
                            .op( ParticleOpcode_Rotate_XYZ, ParticleOutputSpace_Output, 4, { euler[ 0 ], euler[ 1 ], euler[ 2 ] } )
                            .exit() );
            // q and -q are the same rotation: the matrix conversion may answer either.
            const float sign = spaces.out( 3u, 0u ) * spaces.out( 7u, 0u ) < 0.0f ? -1.0f : 1.0f;
            for( uint32_t component = 0u; component < 4u; ++component )
            {
                // Kept so the three-angle run can be checked against the axis quaternions combined
                // in the order x, y, z.
                axis[ index ][ component ] = spaces.out( component, 0u );
                EXPECT_NEAR( spaces.out( component, 0u ), sign * spaces.out( 4u + component, 0u ), 1e-5f ) << int( index );
            }
        }
        // Columns 0 to 3 hold the full Euler rotation; columns 4 and 5 hold the separate w and y
        // opcodes over the same angles.
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Rotate_XYZ, ParticleOutputSpace_Output, 0,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 1 ),
                               in( S::ParticleInputSpace_Constant, 2 ) } )
                        .op( ParticleOpcode_QuatWEuler_Float, ParticleOutputSpace_Output, 4,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 1 ),
                               in( S::ParticleInputSpace_Constant, 2 ) } )
                        .op( ParticleOpcode_QuatYEuler_Float, ParticleOutputSpace_Output, 5,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 1 ),
                               in( S::ParticleInputSpace_Constant, 2 ) } )
                        .exit() );
        float xy[ 4 ];
        float xyz[ 4 ];
        multiplyParticleQuaternions( xy, axis[ 0 ], axis[ 1 ] );
        multiplyParticleQuaternions( xyz, xy, axis[ 2 ] );
        // q and -q are the same rotation.
        const float sign = xyz[ 3 ] * spaces.out( 3u, 0u ) < 0.0f ? -1.0f : 1.0f;
        for( uint32_t component = 0u; component < 4u; ++component )
        {
            EXPECT_NEAR( sign * xyz[ component ], spaces.out( component, 0u ), 1e-5f ) << component;
        }
        // The separate Euler opcodes must agree with the matching components of the vector result:
        // w with column 3, y with column 1.
        EXPECT_NEAR( spaces.out( 3u, 0u ), spaces.out( 4u, 0u ), 1e-6f );
        EXPECT_NEAR( spaces.out( 1u, 0u ), spaces.out( 5u, 0u ), 1e-6f );
    }

    TEST( ParticleFunctionTest, QuaternionOpcodes )
    {
        const float half = std::sqrt( 0.5f );
        // Constants: v = (1, 0, 0); q = 90 degrees about z (0, 0, h, h); a zero vector; axis-angle of pi about y.
        Spaces spaces( 1u, { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, half, half, 0.0f, 3.0f, 0.0f, 4.0f, 3.1415927f, 0.5f, 1.0f } );
        // Shorthand for an operand on a constant component.
        const auto c = []( uint8_t component ) { return in( S::ParticleInputSpace_Constant, component ); };
        spaces.run( ParticleProgram{}
                        // q . (1, 0, 0) . conj(q): x onto y.
                        .op( ParticleOpcode_Rotate_Float3_Quaternion, ParticleOutputSpace_Output, 0,
                             { c( 0 ), c( 1 ), c( 2 ), c( 3 ), c( 4 ), c( 5 ), c( 6 ) } )
                        .op( ParticleOpcode_Normalize_Float3, ParticleOutputSpace_Output, 3, { c( 7 ), c( 7 ), c( 7 ) } )
                        .exit() );
        EXPECT_NEAR( 0.0f, spaces.out( 0u, 0u ), 1e-6f );
        EXPECT_NEAR( 1.0f, spaces.out( 1u, 0u ), 1e-6f );
        EXPECT_NEAR( 0.0f, spaces.out( 2u, 0u ), 1e-6f );
        // Normalising the zero vector must give exactly zero rather than NaN.
        EXPECT_EQ( 0.0f, spaces.out( 3u, 0u ) );
        EXPECT_EQ( 0.0f, spaces.out( 4u, 0u ) );
        EXPECT_EQ( 0.0f, spaces.out( 5u, 0u ) );
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Normalize_Float3, ParticleOutputSpace_Output, 0, { c( 8 ), c( 9 ), c( 10 ) } )
                        // (0, 1, 0) x sin(pi / 2), cos(pi / 2).
                        .op( ParticleOpcode_Rotate_Quaternion_Axis_Angle2, ParticleOutputSpace_Output, 4,
                             { c( 1 ), c( 0 ), c( 1 ), c( 11 ) } )
                        .exit() );
        // (3, 0, 4) has length 5, so its unit vector is (0.6, 0, 0.8).
        EXPECT_NEAR( 0.6f, spaces.out( 0u, 0u ), 1e-4f );
        EXPECT_NEAR( 0.0f, spaces.out( 1u, 0u ), 1e-4f );
        EXPECT_NEAR( 0.8f, spaces.out( 2u, 0u ), 1e-4f );
        // Axis (0, 1, 0) with angle pi gives (0, sin(pi / 2), 0, cos(pi / 2)): column 5 is 1 and
        // column 7 is close to 0.
        EXPECT_NEAR( 1.0f, spaces.out( 5u, 0u ), 1e-6f );
        EXPECT_NEAR( 0.0f, spaces.out( 7u, 0u ), 1e-6f );
        // Halfway from the identity to 90 degrees about z: 45 degrees, normalised.
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Normalized_Lerp_Quaternion, ParticleOutputSpace_Output, 0,
                             { c( 1 ), c( 1 ), c( 1 ), c( 0 ), c( 3 ), c( 4 ), c( 5 ), c( 6 ), c( 12 ) } )
                        .exit() );
        // The result, from identity (0, 0, 0, 1) toward q at t = 0.5, must be unit length, with z
        // / w = tan(22.5 degrees).
        const float expectedLength = std::sqrt( spaces.out( 2u, 0u ) * spaces.out( 2u, 0u ) +
                                                spaces.out( 3u, 0u ) * spaces.out( 3u, 0u ) );
        EXPECT_NEAR( 1.0f, expectedLength, 1e-5f );
        EXPECT_NEAR( std::tan( 3.1415927f / 8.0f ), spaces.out( 2u, 0u ) / spaces.out( 3u, 0u ), 1e-5f );
    }

    TEST( ParticleFunctionTest, RandomDrawsOncePerElementAndMayReachTheUpperBound )
    {
        // a = 5, b = 1: the bounds are swapped; every element draws once, in order.
        Spaces spaces( 6u, { 5.0f, 1.0f, 2.0f } );
        // A copy of the seed, advanced by hand below to predict each element's draw.
        MwcRandom reference = spaces.worker.random;
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Random_Float, ParticleOutputSpace_Output, 0,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 1 ) } )
                        .exit() );
        for( uint64_t element = 0u; element < 6u; ++element )
        {
            // The generator's words by hand.
            reference.secondWord = 36969u * ( reference.secondWord & 0xffffu ) + ( reference.secondWord >> 16u );
            reference.firstWord = 18000u * ( reference.firstWord & 0xffffu ) + ( reference.firstWord >> 16u );
            const uint32_t draw = ( reference.secondWord << 16u ) + reference.firstWord;
            // Scales the 32-bit draw into the unit range. Rounding to float lets the largest draw
            // reach 1.0.
            const float unit = float( draw ) * 2.3283064e-10f;
            // Exact equality: the result is the lower bound plus unit x (upper - lower) = 1 + unit
            // x 4.
            EXPECT_EQ( 1.0f + unit * 4.0f, spaces.out( 0u, element ) ) << element;
            EXPECT_GE( spaces.out( 0u, element ), 1.0f );
            EXPECT_LE( spaces.out( 0u, element ), 5.0f );
        }
        // Six elements, six draws: the worker's generator must end where the hand-advanced copy
        // ends.
        EXPECT_EQ( reference.getState(), spaces.worker.random.getState() );

        // The draw 0xFFFFFFFF becomes 1.0 in single precision: the result is the upper bound itself.
        spaces.worker.random = MwcRandom{ 0xffff0000u, 0xffff0000u };
        // The bounds now come in ascending order, 1 then 5, and the top draw must give exactly 5.
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_Random_Float, ParticleOutputSpace_Output, 1,
                             { in( S::ParticleInputSpace_Constant, 1 ), in( S::ParticleInputSpace_Constant, 0 ) } )
                        .op( ParticleOpcode_Random_Float, ParticleOutputSpace_Output, 2,
                             { in( S::ParticleInputSpace_Constant, 2 ), in( S::ParticleInputSpace_Constant, 2 ) } )
                        .exit() );
        EXPECT_EQ( 5.0f, spaces.out( 1u, 0u ) );
        // a = b yields a.
        for( uint64_t element = 0u; element < 6u; ++element )
        {
            EXPECT_EQ( 2.0f, spaces.out( 2u, element ) );
        }
    }

    TEST( ParticleFunctionTest, UniqueIdsAreCounterIncrementsStoredAsIntegers )
    {
        Spaces spaces( 3u );
        // Starting at 7, the three elements get 8, 9 and 10: the counter is incremented first and
        // the new value stored.
        spaces.uniqueIds = 7u;
        spaces.run( { ParticleOpcode_Get_Unique_Id, ParticleOutputSpace_Output, 1u, ParticleOpcode_Exit } );
        for( uint32_t element = 0u; element < 3u; ++element )
        {
            uint32_t bits;
            const float value = spaces.out( 1u, element );
            // The id is a 32-bit integer stored in the float's bits, so it is read back through
            // memcpy rather than converted.
            memcpy( &bits, &value, 4u );
            EXPECT_EQ( 8u + element, bits );
        }
        // The counter ends at the last id handed out.
        EXPECT_EQ( 10u, spaces.uniqueIds );
    }

    TEST( ParticleFunctionTest, WorkersSharingTheCounterGetDistinctIds )
    {
        // Four workers, each with its own spaces and context, one counter: every id once.
        constexpr uint32_t WorkerCount = 4u;
        constexpr uint64_t Elements = 500u;
        // Shared by all four threads through each context's pointer; the test expects no increment
        // to be lost.
        uint32_t counter = 0u;
        std::vector< std::vector< uint32_t > > ids( WorkerCount, std::vector< uint32_t >( Elements ) );
        std::vector< std::thread > workers;
        for( uint32_t worker = 0u; worker < WorkerCount; ++worker )
        {
            workers.emplace_back( [ &, worker ] {
                // Each thread has its own context; only the counter pointer is common.
                ParticleWorkerContext context = { nullptr, 0u, 64u, 0u, 0u, MwcRandom{ 1u, 2u }, &counter };
                uint8_t* pBegin = reinterpret_cast< uint8_t* >( ids[ worker ].data() );
                // Output column 0 is the thread's own id vector in column layout, and Temporary is
                // left empty.
                const ParticleOperandSpace outputs[ ParticleOutputSpace_Count ] = {
                    { pBegin, pBegin + Elements * 4u, 4u * Elements, 4u }, {} };
                const ParticleOperandSpace inputs[ ParticleInputSpace_Count ] = {};
                const uint8_t stream[] = { ParticleOpcode_Get_Unique_Id, ParticleOutputSpace_Output, 0u, ParticleOpcode_Exit };
                // Four batches overwrite the same column, so only the last batch's ids remain.
                for( uint32_t batch = 0u; batch < 4u; ++batch )
                {
                    executeParticleFunction( &context, outputs, inputs, Elements, stream, ParticleFunctionEnvironment{} );
                }
            } );
        }
        for( std::thread& worker : workers )
        {
            worker.join();
        }
        // 4 workers x 500 elements x 4 batches = 8000 increments.
        EXPECT_EQ( WorkerCount * Elements * 4u, counter );
        // The last batch of each worker: ids increase within a batch and no two workers share one.
        std::set< uint32_t > seen;
        for( const std::vector< uint32_t >& batch : ids )
        {
            for( uint64_t element = 1u; element < Elements; ++element )
            {
                EXPECT_LT( batch[ element - 1u ], batch[ element ] );
            }
            seen.insert( batch.begin(), batch.end() );
        }
        // The last batches of all workers must hold 2000 distinct ids.
        EXPECT_EQ( WorkerCount * Elements, seen.size() );
    }

    TEST( ParticleFunctionTest, CurvesAreSampledThroughTheIndexTable )
    {
        // Slot 1 of the table names curve 2, whose key k is 10 k.
        ParticleAnimation curves[ 3 ] = {};
        // Only curve 2 has keys, so reading any other curve would give 0, not the expected values.
        for( uint32_t key = 0u; key < ParticleAnimationKeyCount; ++key )
        {
            curves[ 2 ].keyData[ key ] = 10.0f * float( key );
        }
        // Slot 0 names curve 0 and slot 1 names curve 2; the instruction below uses slot 1.
        const uint16_t table[ 2 ] = { 0u, 2u };
        struct Case
        {
            float time;
            float expected;
        };
        // The time wraps: 1.5 samples like 0.5 and 2.0 like 1.0. Negative and NaN times give the
        // value at 1.0.
        const Case cases[] = { { 0.0f, 0.0f },    { 0.5f, 150.0f }, { 1.0f, 300.0f },  { 1.5f, 150.0f },
                               { 2.0f, 300.0f },  { -0.25f, 300.0f }, { 0.25f, 75.0f }, { NaN, 300.0f } };
        for( const Case& entry : cases )
        {
            Spaces spaces( 5u, { entry.time } );
            spaces.environment.pAnimations = curves;
            spaces.environment.pAnimationIndexTable = table;
            // The third argument, 1, is the table slot, not the curve number.
            spaces.run( ParticleProgram{}.animation( ParticleOutputSpace_Output, 0, 1, in( S::ParticleInputSpace_Constant, 0 ) ).exit() );
            for( uint64_t element = 0u; element < 5u; ++element )
            {
                EXPECT_NEAR( entry.expected, spaces.out( 0u, element ), 1e-3f ) << entry.time;
            }
        }
    }

    TEST( ParticleFunctionTest, HeightMapAndVectorFieldAreSampledAtTheOperands )
    {
        // Constants: x = 3.9, y = 3.9, then 2 and 100, which serve as the vector field's y and z.
        Spaces spaces( 1u, { 3.9f, 3.9f, 2.0f, 100.0f } );
        // Without a height map: the empty one; without a vector field: 0.
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_SampleHeightMap, ParticleOutputSpace_Output, 0,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 1 ) } )
                        .op( ParticleOpcode_SampleVectorFieldX, ParticleOutputSpace_Output, 1,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 2 ),
                               in( S::ParticleInputSpace_Constant, 3 ) } )
                        .exit() );
        // Without a height map the result is the empty map's value, -1000; without a vector field
        // it is 0.
        EXPECT_EQ( -1000.0f, spaces.out( 0u, 0u ) );
        EXPECT_EQ( 0.0f, spaces.out( 1u, 0u ) );

        float samples[ 16 ] = {};
        // Only the last sample is set; the expected 33 shows that (3.9, 3.9) on this 4 by 4 map
        // reads sample 15.
        samples[ 15 ] = 33.0f;
        ParticleHeightMap map = { 4u, 4u, { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f }, samples, -1000.0f };
        // The first function serves SampleVectorFieldX and the second SampleVectorFieldZ. Both
        // receive the position from the operands.
        const ParticleVectorField field = {
            &map, []( const void*, float x, float y, float z ) { return x + 10.0f * y + 100.0f * z; },
            []( const void*, float x, float, float ) { return -x; } };
        spaces.environment.pHeightMap = &map;
        spaces.environment.pVectorField = &field;
        spaces.run( ParticleProgram{}
                        .op( ParticleOpcode_SampleHeightMap, ParticleOutputSpace_Output, 0,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 1 ) } )
                        .op( ParticleOpcode_SampleVectorFieldX, ParticleOutputSpace_Output, 1,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 2 ),
                               in( S::ParticleInputSpace_Constant, 3 ) } )
                        .op( ParticleOpcode_SampleVectorFieldZ, ParticleOutputSpace_Output, 2,
                             { in( S::ParticleInputSpace_Constant, 0 ), in( S::ParticleInputSpace_Constant, 2 ),
                               in( S::ParticleInputSpace_Constant, 3 ) } )
                        .exit() );
        EXPECT_EQ( 33.0f, spaces.out( 0u, 0u ) );
        // x + 10 y + 100 z at (3.9, 2, 100) = 3.9 + 20 + 10000.
        EXPECT_NEAR( 3.9f + 20.0f + 10000.0f, spaces.out( 1u, 0u ), 1e-3f );
        EXPECT_EQ( -3.9f, spaces.out( 2u, 0u ) );
    }

    TEST( ParticleFunctionTest, NamesAndInstructionShapes )
    {
        EXPECT_STREQ( "ParticleState", getParticleInputSpaceName( 0u ) );
        EXPECT_STREQ( "EffectContext", getParticleInputSpaceName( 7u ) );
        // Indices past the last named entry give an empty string rather than failing.
        EXPECT_STREQ( "", getParticleInputSpaceName( 8u ) );
        EXPECT_STREQ( "Output", getParticleOutputSpaceName( 0u ) );
        EXPECT_STREQ( "Temporary", getParticleOutputSpaceName( 1u ) );
        EXPECT_STREQ( "", getParticleOutputSpaceName( 2u ) );
        EXPECT_STREQ( "Exit", getParticleOpcodeName( 0u ) );
        EXPECT_STREQ( "Get_Unique_Id", getParticleOpcodeName( 41u ) );
        EXPECT_STREQ( "Rotate_XYZ", getParticleOpcodeName( 54u ) );
        EXPECT_STREQ( "", getParticleOpcodeName( 55u ) );
        EXPECT_EQ( 600u, getParticleModuleConstant() );
        // Lengths in bytes: Exit alone is 1; Get_Unique_Id is the 3-byte header with no operands;
        // Normalized_Lerp_Quaternion is 3 + 9 two-byte operands = 21, the same layout as
        // scalarProgram.
        EXPECT_EQ( 1u, getParticleInstructionLength( ParticleOpcode_Exit ) );
        EXPECT_EQ( 6u, getParticleInstructionLength( ParticleOpcode_SampleAnimation_Linear_Float ) );
        EXPECT_EQ( 3u, getParticleInstructionLength( ParticleOpcode_Get_Unique_Id ) );
        EXPECT_EQ( 21u, getParticleInstructionLength( ParticleOpcode_Normalized_Lerp_Quaternion ) );
    }

    TEST( ParticleFunctionDeathTest, AnUnknownOpcodeEndsTheProcess )
    {
        Spaces spaces( 1u );
        // Opcode 55 is the first past the named range (its name is empty above); decoding it must
        // end the process with exit code 1.
        EXPECT_EXIT( spaces.run( { 55u, 0u, 0u, ParticleOpcode_Exit } ), testing::ExitedWithCode( 1 ), "" );
    }
}  // namespace quor
