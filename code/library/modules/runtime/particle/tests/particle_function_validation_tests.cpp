/*
 * Tests that findParticleFunctionFault accepts a particle function only when its command stream
 * ends with Exit, holds complete instructions with known opcodes, and reads, writes and samples
 * animations only inside the spaces the bindings and the function give it; otherwise it returns
 * one fixed message naming the fault. OwnedFunction builds a ParticleFunction whose command stream
 * and constants table point into its own vectors, and sampleBindings supplies the column count of
 * each space. The table test runs each case through both and compares the returned string. The
 * second test checks that the constant count fits the table and that, when resource sections are
 * passed, the stream lies inside one.
 */
#include "particle/sources/global/particle_function_validation.h"

#include "particle_testsupport/sources/global/particle_test_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using S = ParticleInputSpace;
        using test::in;
        using test::ParticleProgram;

        // A function over the given stream bytes and constants, held in chunks as a resource holds it.
        struct OwnedFunction
        {
            // The stream is rounded up to whole 16-byte chunks, so 17 bytes take 2 chunks. The
            // table holds the constants rounded up to groups of four (3 constants take 1 chunk),
            // unless constantChunks overrides it so a test can count more constants than it
            // stores.
            OwnedFunction( const std::vector< uint8_t >& stream, uint32_t constants, uint32_t temporaries,
                           uint32_t constantChunks = 0u )
                : chunks( ( stream.size() + 15u ) / 16u ), values( constantChunks != 0u ? constantChunks : ( constants + 3u ) / 4u )
            {
                // An empty stream takes no chunks, so there is nothing to copy. Otherwise the
                // vector's value-initialized chunks leave every byte past the stream at zero.
                if( !stream.empty() )
                {
                    memcpy( chunks.data(), stream.data(), stream.size() );
                }
                // The function borrows both vectors, so it is valid only while this object lives
                // and its vectors are not resized.
                function.commandStream = { chunks.data(), uint32_t( chunks.size() ) };
                function.constantsTable = { values.data(), uint32_t( values.size() ) };
                // The count is narrowed to 16 bits, while the table size comes from the chunk
                // count, which is what lets the two disagree.
                function.constantsCount = uint16_t( constants );
                function.maxTemporaryCount = temporaries;
            }
            std::vector< Uint8ChunkAligned16 > chunks;
            std::vector< FloatChunkAligned16 > values;
            ParticleFunction function = {};
        };

        // Output 4 columns; ParticleState 8, Uniform 2, Argument 1, EffectContext 20; 2 animation slots.
        ParticleFunctionBindings sampleBindings()
        {
            // Zero-initialized, so any space not set below, such as IncrementBuffer, has no
            // columns, and any read from it is past its columns.
            ParticleFunctionBindings bindings = {};
            bindings.outputColumns = 4u;
            bindings.inputColumns[ ParticleInputSpace_ParticleState ] = 8u;
            bindings.inputColumns[ ParticleInputSpace_Uniform ] = 2u;
            bindings.inputColumns[ ParticleInputSpace_Argument ] = 1u;
            bindings.inputColumns[ ParticleInputSpace_EffectContext ] = 20u;
            bindings.animationSlotCount = 2u;
            return bindings;
        }
    }  // namespace

    TEST( ParticleFunctionValidationTest, AProgramIsAcceptedOnlyWhenEveryAccessStaysInsideItsSpaces )
    {
        // The destination space is a raw byte rather than a named space, so cases can write to a
        // space that does not exist.
        const auto copy = []( uint8_t space, uint8_t component, std::pair< uint8_t, uint8_t > operand ) {
            return ParticleProgram{}.op( ParticleOpcode_Copy_Float, space, component, { operand } );
        };
        // Two 3-byte instructions writing output columns 0 and 1. Cases use them as a prefix to
        // reach an exact stream length.
        const ParticleProgram ids = ParticleProgram{}
                                        .op( ParticleOpcode_Get_Unique_Id, 0, 0, {} )
                                        .op( ParticleOpcode_Get_Unique_Id, 0, 1, {} );
        struct Case
        {
            const char* pName;
            std::vector< uint8_t > stream;
            uint32_t constants;
            uint32_t temporaries;
            const char* pFault;  // null: accepted
        };
        // The accepted case touches the last index of each space under sampleBindings and the
        // counts it passes: ParticleState 7 of 8, Uniform 1 of 2, EffectContext 19 of 20, Constant
        // 2 of 3, Argument 0 of 1, Temporary 1 of 2, and animation slot 1 of 2. Each case after it
        // is one step past one of these limits.
        const Case cases[] = {
            { "only Exit", { ParticleOpcode_Exit }, 0u, 0u, nullptr },
            { "the last columns of every space",
              ParticleProgram{}
                  .op( ParticleOpcode_Fma_Float, ParticleOutputSpace_Output, 3,
                       { in( S::ParticleInputSpace_ParticleState, 7 ), in( S::ParticleInputSpace_Uniform, 1 ),
                         in( S::ParticleInputSpace_EffectContext, 19 ) } )
                  .op( ParticleOpcode_Add_Float, ParticleOutputSpace_Temporary, 1,
                       { in( S::ParticleInputSpace_Constant, 2 ), in( S::ParticleInputSpace_Argument, 0 ) } )
                  .op( ParticleOpcode_Rotate_XYZ, ParticleOutputSpace_Output, 0,
                       { in( S::ParticleInputSpace_Temporary, 1 ), in( S::ParticleInputSpace_Temporary, 0 ),
                         in( S::ParticleInputSpace_Constant, 0 ) } )
                  .animation( ParticleOutputSpace_Output, 0, 1, in( S::ParticleInputSpace_Constant, 0 ) )
                  .exit(),
              3u, 2u, nullptr },
            // 16 bytes of instructions fill the only chunk: no padding byte 0 to end the stream.
            { "no Exit", ParticleProgram{ ids }.op( ParticleOpcode_Copy_Float, 0, 0, { in( S::ParticleInputSpace_Constant, 0 ) } )
                             .op( ParticleOpcode_Copy_Float, 0, 1, { in( S::ParticleInputSpace_Constant, 0 ) } ).bytes,
              1u, 0u, "its command stream does not end with Exit" },
            { "empty stream", {}, 0u, 0u, "its command stream does not end with Exit" },
            // Four 3-byte instructions, then the first 3 bytes of a 15-byte one: the stream ends at byte 16.
            { "instruction cut off by the stream's end",
              ParticleProgram{ ids }.op( ParticleOpcode_Get_Unique_Id, 0, 2, {} ).op( ParticleOpcode_Get_Unique_Id, 0, 3, {} )
                  .op( ParticleOpcode_Dot_Float, 0, 0, {} ).bytes,
              0u, 0u, "an instruction runs past the end of its command stream" },
            { "opcode 55", { 55u, 0u, 0u, ParticleOpcode_Exit }, 0u, 0u, "its command stream holds an unknown opcode" },
            { "opcode 255", { 255u, ParticleOpcode_Exit }, 0u, 0u, "its command stream holds an unknown opcode" },
            { "destination space 2", copy( 2, 0, in( S::ParticleInputSpace_Constant, 0 ) ).exit(), 1u, 0u,
              "an instruction writes to an unknown space" },
            { "output past its columns", copy( 0, 4, in( S::ParticleInputSpace_Constant, 0 ) ).exit(), 1u, 0u,
              "an instruction writes past the columns of its space" },
            { "vector output's last component past its columns",
              ParticleProgram{}.op( ParticleOpcode_Rotate_X, ParticleOutputSpace_Output, 1, { in( S::ParticleInputSpace_Constant, 0 ) } ).exit(),
              1u, 0u, "an instruction writes past the columns of its space" },
            { "temporary written past the function's count", copy( 1, 2, in( S::ParticleInputSpace_Constant, 0 ) ).exit(), 1u, 2u,
              "an instruction writes past the columns of its space" },
            { "input space 8", copy( 0, 0, { 8u, 0u } ).exit(), 1u, 0u, "an instruction reads an unknown space" },
            { "constant past constantsCount", copy( 0, 0, in( S::ParticleInputSpace_Constant, 3 ) ).exit(), 3u, 0u,
              "an instruction reads past the columns of its space" },
            { "temporary read past the function's count", copy( 0, 0, in( S::ParticleInputSpace_Temporary, 2 ) ).exit(), 0u, 2u,
              "an instruction reads past the columns of its space" },
            { "a space the caller does not bind", copy( 0, 0, in( S::ParticleInputSpace_IncrementBuffer, 0 ) ).exit(), 0u, 0u,
              "an instruction reads past the columns of its space" },
            { "context past its size", copy( 0, 0, in( S::ParticleInputSpace_EffectContext, 20 ) ).exit(), 0u, 0u,
              "an instruction reads past the columns of its space" },
            { "animation slot past the table",
              ParticleProgram{}.animation( ParticleOutputSpace_Output, 0, 2, in( S::ParticleInputSpace_Constant, 0 ) ).exit(), 1u, 0u,
              "an instruction samples an animation slot its table does not have" },
        };
        // Each case gets a fresh function, with the table sized from its own constant count.
        for( const Case& entry : cases )
        {
            const OwnedFunction owned( entry.stream, entry.constants, entry.temporaries );
            // No sections are passed, so where the stream lies is not checked here.
            const char* pFault = findParticleFunctionFault( owned.function, sampleBindings(), nullptr );
            if( entry.pFault == nullptr )
            {
                // The fault is streamed only when the expectation fails, which is when it is not
                // null.
                EXPECT_EQ( nullptr, pFault ) << entry.pName << ": " << pFault;
            }
            else
            {
                // EXPECT_STREQ compares contents and treats a null result as different, so a case
                // meant to fail that is accepted still fails the test.
                EXPECT_STREQ( entry.pFault, pFault ) << entry.pName;
            }
        }
    }

    TEST( ParticleFunctionValidationTest, ConstantsAndChunksMustLieInTheirTablesAndSections )
    {
        // Five constants counted, four stored.
        const OwnedFunction counted( { ParticleOpcode_Exit }, 5u, 0u, 1u );
        // One table chunk stores four constants, one fewer than the five counted.
        EXPECT_STREQ( "it counts more constants than its table holds",
                      findParticleFunctionFault( counted.function, sampleBindings(), nullptr ) );

        // A stream that lies in no section of the resource.
        const OwnedFunction outside( { ParticleOpcode_Exit }, 0u, 0u );
        // 64 bytes aligned to 16 hold exactly four chunks.
        alignas( 16 ) uint8_t section[ 64 ] = {};
        ResourceSectionBlocks sections = {};
        // Only section 1 is set. The other sections keep null memory and size 0, so they hold no
        // stream.
        sections.pMemory[ 1 ] = section;
        sections.size[ 1 ] = sizeof( section );
        EXPECT_STREQ( "its command stream lies outside the resource",
                      findParticleFunctionFault( outside.function, sampleBindings(), &sections ) );
        ParticleFunction inside = {};
        // Starting at byte 32, two chunks end at byte 64, exactly at the end of the section, so
        // the stream counts as inside. Its bytes are the section's zeros.
        inside.commandStream = { reinterpret_cast< const Uint8ChunkAligned16* >( section + 32 ), 2u };
        EXPECT_EQ( nullptr, findParticleFunctionFault( inside, sampleBindings(), &sections ) );
        // Three chunks would end at byte 80, past the section's 64 bytes.
        inside.commandStream.count = 3u;
        EXPECT_STREQ( "its command stream lies outside the resource",
                      findParticleFunctionFault( inside, sampleBindings(), &sections ) );
    }
}  // namespace quor
