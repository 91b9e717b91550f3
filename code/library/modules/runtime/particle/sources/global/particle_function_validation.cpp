/*
 * Walks a function's command stream once, instruction by instruction, and returns the text of the
 * first fault found, or null when the walk reaches Exit. The column count of each input space is
 * taken from the caller's bindings, except for Constant and Temporary, which come from the
 * function itself; the Temporary output space also uses the function's temporary count. For each
 * instruction it checks, in order: the opcode is known, the whole instruction fits, the
 * destination space and every written component are in range, the animation slot when there is
 * one, then each operand's space and column.
 */
#include "particle/sources/global/particle_function_validation.h"

namespace quor
{
    const char* findParticleFunctionFault( const ParticleFunction& function, const ParticleFunctionBindings& bindings,
                                           const ResourceSectionBlocks* pSections )
    {
        if( !isParticleArrayInside( function.commandStream, pSections ) )
        {
            return "its command stream lies outside the resource";
        }
        if( !isParticleArrayInside( function.constantsTable, pSections ) )
        {
            return "its constants lie outside the resource";
        }
        // The table stores four floats per chunk, so three chunks hold 12 constants and a count of
        // 13 is refused; the product is widened to 64 bits so it cannot wrap.
        if( uint64_t( function.constantsCount ) > uint64_t( function.constantsTable.count ) * 4u )
        {
            return "it counts more constants than its table holds";
        }
        uint32_t columns[ ParticleInputSpace_Count ];
        for( uint32_t space = 0u; space < ParticleInputSpace_Count; ++space )
        {
            columns[ space ] = bindings.inputColumns[ space ];
        }
        // These overrides replace whatever the bindings hold for Constant and Temporary.
        columns[ ParticleInputSpace_Constant ] = function.constantsCount;
        columns[ ParticleInputSpace_Temporary ] = function.maxTemporaryCount;
        // Indexed by ParticleOutputSpace: entry 0 is Output, entry 1 is Temporary.
        const uint32_t outputColumns[ ParticleOutputSpace_Count ] = { bindings.outputColumns, function.maxTemporaryCount };

        const uint8_t* pStream = getParticleCommandBytes( function );
        // The length counts whole 16-byte chunks, so bytes after Exit are padding and are never
        // read.
        const uint64_t size = uint64_t( function.commandStream.count ) * sizeof( CommandStreamChunk );
        uint64_t offset = 0u;
        for( ;; )
        {
            // An empty stream (size 0) fails here on the first pass, before any byte is read.
            if( offset >= size )
            {
                return "its command stream does not end with Exit";
            }
            const uint8_t opcode = pStream[ offset ];
            if( opcode == ParticleOpcode_Exit )
            {
                return nullptr;
            }
            // Must come before getParticleInstructionLength, which needs an opcode below 55.
            if( opcode >= ParticleOpcode_Count )
            {
                return "its command stream holds an unknown opcode";
            }
            const uint32_t length = getParticleInstructionLength( opcode );
            // Cannot underflow, because offset < size has been checked above.
            if( size - offset < length )
            {
                return "an instruction runs past the end of its command stream";
            }
            const uint8_t* pInstruction = pStream + offset;
            const uint8_t destination = pInstruction[ 1 ];
            if( destination >= ParticleOutputSpace_Count )
            {
                return "an instruction writes to an unknown space";
            }
            // A 3-component result at column 254 covers columns 254 to 256, so its space needs at
            // least 257 columns.
            if( uint32_t( pInstruction[ 2 ] ) + getParticleOpcodeOutputCount( opcode ) > outputColumns[ destination ] )
            {
                return "an instruction writes past the columns of its space";
            }
            const uint8_t* pOperand = pInstruction + 3;
            // The slot byte sits at offset 3, ahead of the operands, so every operand pair starts
            // one byte later.
            if( opcode == ParticleOpcode_SampleAnimation_Linear_Float )
            {
                if( pInstruction[ 3 ] >= bindings.animationSlotCount )
                {
                    return "an instruction samples an animation slot its table does not have";
                }
                ++pOperand;
            }
            // Each operand is two bytes: the space, then the column within it.
            for( uint32_t index = 0u; index < getParticleOpcodeOperandCount( opcode ); ++index, pOperand += 2 )
            {
                if( pOperand[ 0 ] >= ParticleInputSpace_Count )
                {
                    return "an instruction reads an unknown space";
                }
                // The space byte was checked on the line above, so indexing columns with it stays
                // in range.
                if( pOperand[ 1 ] >= columns[ pOperand[ 0 ] ] )
                {
                    return "an instruction reads past the columns of its space";
                }
            }
            offset += length;
        }
    }
}  // namespace quor
