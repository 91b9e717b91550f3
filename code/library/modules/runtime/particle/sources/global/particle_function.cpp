/*
 * Runs a byte-coded particle function over a batch of elements, one instruction at a time, until
 * an Exit opcode. Each instruction holds an opcode byte, an output space byte and an output
 * component byte. SampleAnimation then has one extra slot byte. After that come two bytes per
 * operand: an input space and a component. executeParticleFunction turns those bytes into
 * addresses through the ParticleOperandSpace tables and hands them to runScalar, for one float per
 * element, or runVector, for several components per element. It also advances the cursor by
 * getParticleInstructionLength. The worker context's random generator and the shared unique-id
 * counter are the only state changed outside the operand spaces.
 */
#include "particle/sources/global/particle_function.h"

#include "particle/sources/global/particle_height_map.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/number_parsers.h"
#include "math/sources/global/rotation.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Per-opcode table entry: the printable name and how many (space, component) operand pairs
        // follow the header bytes.
        struct OpcodeInfo
        {
            const char* pName;
            uint8_t operandCount;
        };

        // Built from the QUOR_PARTICLE_OPCODES list and indexed by opcode value, so that list must
        // produce entries in enum order and cover every opcode below ParticleOpcode_Count.
        constexpr OpcodeInfo s_opcodes[ ParticleOpcode_Count ] = {
#define QUOR_PARTICLE_OPCODE_INFO( name, operands ) { #name, operands },
            QUOR_PARTICLE_OPCODES( QUOR_PARTICLE_OPCODE_INFO )
#undef QUOR_PARTICLE_OPCODE_INFO
        };

        // Indexed by the input space byte of an operand; the entry order must follow the
        // ParticleInputSpace values.
        const char* const s_inputSpaceNames[ ParticleInputSpace_Count ] = {
            "ParticleState", "EmitterState", "Constant",        "Uniform",
            "Argument",      "Temporary",    "IncrementBuffer", "EffectContext" };
        // Indexed by the output space byte of an instruction.
        const char* const s_outputSpaceNames[ ParticleOutputSpace_Count ] = { "Output", "Temporary" };

        // 1e-5 as the content tools store it.
        constexpr uint32_t WrapEpsilonBits = 0x3727C5ACu;
        // 2^-23: the smallest value Sqrt_Float takes the root of.
        constexpr float SqrtFloor = 1.1920929e-7f;
        // 2^-32: multiplying a 32-bit unsigned draw by it maps the draw into the unit interval.
        constexpr float TwoToMinus32 = 2.3283064e-10f;

        // memcpy lets operand data be read from any byte address without alignment or aliasing
        // trouble.
        inline float loadFloat( const uint8_t* pAddress )
        {
            float value;
            memcpy( &value, pAddress, sizeof( value ) );
            return value;
        }

        // Counterpart of loadFloat for writing results into byte buffers.
        inline void storeFloat( uint8_t* pAddress, float value )
        {
            memcpy( pAddress, &value, sizeof( value ) );
        }

        // One operand of the current instruction: its component's address of element 0 and the element stride.
        struct Operand
        {
            const uint8_t* pData;
            uint64_t stride;
        };

        struct Instruction
        {
            uint8_t* pOut;
            uint64_t outStride;           // element stride of the destination
            uint64_t outComponentStride;  // between the components of a vector result, rounded down to 4 bytes
            // Sized for the largest operand count the opcodes here read, which is nine for
            // Normalized_Lerp_Quaternion and Quaternion_From_Matrix; an opcode with more operands
            // would overrun it.
            Operand operands[ 9 ];
        };

        // Applies op to every element: N inputs, one output, four elements per step.
        template< uint32_t N, typename Op >
        void runScalar( const Instruction& instruction, uint64_t count, Op op )
        {
            uint8_t* pOut = instruction.pOut;
            const uint64_t outStride = instruction.outStride;
            // Arrays are sized at least one because a zero-length array is not valid C++.
            const uint8_t* pIn[ N > 0 ? N : 1 ];
            uint64_t inStride[ N > 0 ? N : 1 ];
            for( uint32_t index = 0u; index < N; ++index )
            {
                pIn[ index ] = instruction.operands[ index ].pData;
                inStride[ index ] = instruction.operands[ index ].stride;
            }
            uint64_t element = 0u;
            // Groups of four: all inputs of the four elements are read before any of their results
            // are stored, e.g. count 10 runs elements 0–7 in two groups and 8–9 in the tail loop;
            // count 0 writes nothing.
            for( ; element + 4u <= count; element += 4u )
            {
                float results[ 4 ];
                for( uint32_t lane = 0u; lane < 4u; ++lane )
                {
                    float values[ N > 0 ? N : 1 ];
                    for( uint32_t index = 0u; index < N; ++index )
                    {
                        values[ index ] = loadFloat( pIn[ index ] );
                        // Pointers step by each operand's own stride, so a stride of zero rereads
                        // the same value for every element.
                        pIn[ index ] += inStride[ index ];
                    }
                    results[ lane ] = op( values );
                }
                for( uint32_t lane = 0u; lane < 4u; ++lane )
                {
                    storeFloat( pOut, results[ lane ] );
                    pOut += outStride;
                }
            }
            // Tail loop for the last count % 4 elements, read and written one at a time.
            for( ; element < count; ++element )
            {
                float values[ N > 0 ? N : 1 ];
                for( uint32_t index = 0u; index < N; ++index )
                {
                    values[ index ] = loadFloat( pIn[ index ] );
                    pIn[ index ] += inStride[ index ];
                }
                storeFloat( pOut, op( values ) );
                pOut += outStride;
            }
        }

        // Element by element, in order: N inputs, M outputs written after every input of the element was read.
        template< uint32_t N, uint32_t M, typename Op >
        void runVector( const Instruction& instruction, uint64_t count, Op op )
        {
            // Addresses are recomputed from the element index, and the inputs are read in full
            // before the outputs are written, so an output may overlap an input of the same
            // element.
            for( uint64_t element = 0u; element < count; ++element )
            {
                float values[ N > 0 ? N : 1 ];
                for( uint32_t index = 0u; index < N; ++index )
                {
                    const Operand& operand = instruction.operands[ index ];
                    values[ index ] = loadFloat( operand.pData + element * operand.stride );
                }
                float results[ M ];
                op( results, values );
                uint8_t* pOut = instruction.pOut + element * instruction.outStride;
                for( uint32_t index = 0u; index < M; ++index )
                {
                    // Component index steps by outComponentStride, e.g. a quaternion result lands
                    // at pOut, pOut + s, pOut + 2s and pOut + 3s.
                    storeFloat( pOut + index * instruction.outComponentStride, results[ index ] );
                }
            }
        }

        inline float clampUnit( float value )
        {
            // NaN fails both tests and gives 0.
            if( !( value >= 0.0f ) )
            {
                return 0.0f;
            }
            // Values of 1 and above give 1, e.g. 1.7 gives 1 and 0.3 stays 0.3.
            return value >= 1.0f ? 1.0f : value;
        }

        inline float reciprocalSquareRoot( float value )
        {
            return 1.0f / std::sqrt( value );
        }

        // The rotation Rz . Ry . Rx of Euler angles as a quaternion (x, y, z, w).
        void eulerToQuaternion( float* pOut, float angleX, float angleY, float angleZ )
        {
            Matrix33 rotationX;
            Matrix33 rotationY;
            Matrix33 rotationZ;
            createRotationX( rotationX, angleX );
            createRotationY( rotationY, angleY );
            createRotationZ( rotationZ, angleZ );
            // Each row is read as three consecutive floats starting at its x member; rows[ 0 ] is
            // Rz, rows[ 1 ] Ry and rows[ 2 ] Rx.
            const float* rows[ 3 ][ 3 ] = {
                { &rotationZ.rows[ 0 ].x, &rotationZ.rows[ 1 ].x, &rotationZ.rows[ 2 ].x },
                { &rotationY.rows[ 0 ].x, &rotationY.rows[ 1 ].x, &rotationY.rows[ 2 ].x },
                { &rotationX.rows[ 0 ].x, &rotationX.rows[ 1 ].x, &rotationX.rows[ 2 ].x } };
            // First Rz times Ry, with each cell being a row of Rz dotted with a column of Ry.
            float zy[ 3 ][ 3 ];
            for( uint32_t row = 0u; row < 3u; ++row )
            {
                for( uint32_t column = 0u; column < 3u; ++column )
                {
                    zy[ row ][ column ] = rows[ 0 ][ row ][ 0 ] * rows[ 1 ][ 0 ][ column ] +
                                          rows[ 0 ][ row ][ 1 ] * rows[ 1 ][ 1 ][ column ] +
                                          rows[ 0 ][ row ][ 2 ] * rows[ 1 ][ 2 ][ column ];
                }
            }
            // Then (Rz·Ry) times Rx, written into product through pointers to its rows.
            Matrix33 product = {};
            float* productRows[ 3 ] = { &product.rows[ 0 ].x, &product.rows[ 1 ].x, &product.rows[ 2 ].x };
            for( uint32_t row = 0u; row < 3u; ++row )
            {
                for( uint32_t column = 0u; column < 3u; ++column )
                {
                    productRows[ row ][ column ] = zy[ row ][ 0 ] * rows[ 2 ][ 0 ][ column ] +
                                                   zy[ row ][ 1 ] * rows[ 2 ][ 1 ][ column ] +
                                                   zy[ row ][ 2 ] * rows[ 2 ][ 2 ][ column ];
                }
            }
            Quaternion rotation;
            // The quaternion fields are copied out in x, y, z, w order, the layout every
            // quaternion opcode here uses.
            createQuaternionFromMatrix( rotation, product );
            pOut[ 0 ] = rotation.x;
            pOut[ 1 ] = rotation.y;
            pOut[ 2 ] = rotation.z;
            pOut[ 3 ] = rotation.w;
        }

        // One component of the quaternion of a rotation matrix from its diagonal (d0, d1, d2) and the three
        // precomputed off-diagonal terms, which belong to the other three cases in the order T, 0, 1, 2.
        // component: 0 W (case T), 1 X (case 0), 2 Y (case 1), 3 Z (case 2).
        float quaternionComponentFromDiagonal( uint32_t component, const float* pValues )
        {
            const float d0 = pValues[ 0 ];
            const float d1 = pValues[ 1 ];
            const float d2 = pValues[ 2 ];
            uint32_t selected;
            // Chooses the case by the usual rule: a positive trace first, then the largest
            // diagonal entry. For the identity diagonal (1, 1, 1) the trace 3 is positive, so case
            // T is chosen.
            if( d0 + d1 + d2 > 0.0f )
            {
                selected = 0u;
            }
            else if( d0 > d1 && d0 > d2 )
            {
                selected = 1u;
            }
            else if( d1 > d2 )
            {
                selected = 2u;
            }
            else
            {
                selected = 3u;
            }
            // s is one plus the trace for case T, or one plus the chosen diagonal minus the other
            // two; in each chosen case it is positive.
            float s;
            switch( selected )
            {
            case 0u:
                s = d0 + d1 + d2 + 1.0f;
                break;
            case 1u:
                s = d0 - d1 - d2 + 1.0f;
                break;
            case 2u:
                s = d1 - d2 - d0 + 1.0f;
                break;
            default:
                s = d2 - d0 - d1 + 1.0f;
                break;
            }
            // The component that owns the chosen case comes straight from the root, e.g. the
            // identity with component 0 gives s = 4 and 0.5 · 2 = 1.
            if( selected == component )
            {
                return 0.5f * std::sqrt( s );
            }
            // Skips the component's own case when picking its off-diagonal term, e.g. for
            // component 1 (X) a selection of 0 reads pValues[ 3 ], 2 reads pValues[ 4 ] and 3
            // reads pValues[ 5 ].
            const uint32_t term = selected < component ? selected : selected - 1u;
            // Off-diagonal component: 0.5 · term / sqrt( s ), e.g. s = 4 gives term / 4.
            return 0.5f * pValues[ 3u + term ] * reciprocalSquareRoot( s );
        }

        // Used to wrap the atan2 results of the Atan2 and GetRotationY opcodes.
        float wrapAngleOnce( float angle )
        {
            return wrapAngle( angle );
        }

        float sampleAnimation( const ParticleFunctionEnvironment& environment, uint8_t slot, float time )
        {
            // The slot goes through the environment's index table first, so several slots may
            // share one animation.
            const ParticleAnimation& animation =
                environment.pAnimations[ environment.pAnimationIndexTable[ slot ] ];
            // The wrapped time is scaled to key positions: keys 0 through 30 are read, so a
            // wrapped time of 0.25 gives position 7.5.
            const float x = wrapParticleTime( time ) * 30.0f;
            const float index = std::floor( x );
            // Negative and NaN positions convert to huge unsigned numbers: the last key.
            if( !( index >= 0.0f && index < 30.0f ) )
            {
                // Key 30 is also the answer for positions of exactly 30 or more.
                return animation.keyData[ 30 ];
            }
            const uint32_t key = uint32_t( index );
            const float fraction = clampUnit( x - index );
            // Linear blend of neighbouring keys, e.g. position 7.5 gives the midpoint of keys 7
            // and 8.
            return animation.keyData[ key ] + ( animation.keyData[ key + 1u ] - animation.keyData[ key ] ) * fraction;
        }

        float sampleVectorField( const ParticleFunctionEnvironment& environment, bool zComponent, const float* pValues )
        {
            // Without a vector field, or without a sampler for the asked axis, every element reads
            // 0.
            const ParticleVectorField* pField = environment.pVectorField;
            if( pField == nullptr )
            {
                return 0.0f;
            }
            // X and Z each have their own sampler; both get the same three position inputs.
            const auto sample = zComponent ? pField->sampleZ : pField->sampleX;
            return sample != nullptr ? sample( pField->pField, pValues[ 0 ], pValues[ 1 ], pValues[ 2 ] ) : 0.0f;
        }
    }  // namespace

    // No range check: the caller must pass an opcode below ParticleOpcode_Count.
    uint32_t getParticleOpcodeOperandCount( uint8_t opcode )
    {
        return s_opcodes[ opcode ].operandCount;
    }

    // Components written per element; the values match the output count M of each runVector call
    // in executeParticleFunction, and all scalar opcodes write one.
    uint32_t getParticleOpcodeOutputCount( uint8_t opcode )
    {
        switch( opcode )
        {
        case ParticleOpcode_Normalize_Float3:
        case ParticleOpcode_Rotate_Float3_Quaternion:
            return 3u;
        case ParticleOpcode_Normalize_Quaternion:
        case ParticleOpcode_Normalized_Lerp_Quaternion:
        case ParticleOpcode_Rotate_Quaternion_Quaternion:
        case ParticleOpcode_Rotate_Quaternion_Axis_Angle:
        case ParticleOpcode_Rotate_Quaternion_Axis_Angle2:
        case ParticleOpcode_Quaternion_From_Matrix:
        case ParticleOpcode_Rotate_X:
        case ParticleOpcode_Rotate_Y:
        case ParticleOpcode_Rotate_Z:
        case ParticleOpcode_Rotate_XYZ:
            return 4u;
        default:
            return 1u;
        }
    }

    // Exit is a single byte. Every other instruction is opcode, output space and output component,
    // then two bytes per operand, plus the slot byte for SampleAnimation. So an opcode with three
    // operands takes 9 bytes, and SampleAnimation with one operand takes 6.
    uint32_t getParticleInstructionLength( uint8_t opcode )
    {
        if( opcode == ParticleOpcode_Exit )
        {
            return 1u;
        }
        return 3u + 2u * s_opcodes[ opcode ].operandCount + ( opcode == ParticleOpcode_SampleAnimation_Linear_Float ? 1u : 0u );
    }

    // Out-of-range spaces get an empty name instead of reading past the table.
    const char* getParticleInputSpaceName( uint32_t space )
    {
        return space < ParticleInputSpace_Count ? s_inputSpaceNames[ space ] : "";
    }

    const char* getParticleOutputSpaceName( uint32_t space )
    {
        return space < ParticleOutputSpace_Count ? s_outputSpaceNames[ space ] : "";
    }

    const char* getParticleOpcodeName( uint32_t opcode )
    {
        return opcode < ParticleOpcode_Count ? s_opcodes[ opcode ].pName : "";
    }

    uint32_t getParticleModuleConstant()
    {
        return 600u;
    }

    // The range check keeps the conversion defined: 3.9 gives 3 and −3.9 gives −3, while 3e9,
    // infinities and NaN all give INT32_MIN.
    int32_t truncateParticleFloat( float value )
    {
        if( value >= -2147483648.0f && value < 2147483648.0f )
        {
            return int32_t( value );
        }
        return INT32_MIN;
    }

    // Returns time minus the whole part of (time − epsilon), truncated toward zero, so negative
    // times stay negative. Subtracting the epsilon first decides which whole number a value close
    // to a whole number falls back to.
    float wrapParticleTime( float time )
    {
        float epsilon;
        // The epsilon is rebuilt from its stored bit pattern with memcpy, avoiding a type pun.
        memcpy( &epsilon, &WrapEpsilonBits, sizeof( epsilon ) );
        return time - float( truncateParticleFloat( time - epsilon ) );
    }

    // Quaternion product a·b with components in x, y, z, w order. Both inputs are read into locals
    // before any write, so pOut may be the same array as pA or pB.
    void multiplyParticleQuaternions( float* pOut, const float* pA, const float* pB )
    {
        const float x1 = pA[ 0 ], y1 = pA[ 1 ], z1 = pA[ 2 ], w1 = pA[ 3 ];
        const float x2 = pB[ 0 ], y2 = pB[ 1 ], z2 = pB[ 2 ], w2 = pB[ 3 ];
        pOut[ 0 ] = w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2;
        pOut[ 1 ] = w1 * y2 + y1 * w2 + z1 * x2 - x1 * z2;
        pOut[ 2 ] = w1 * z2 + z1 * w2 + x1 * y2 - y1 * x2;
        pOut[ 3 ] = w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2;
    }

    void abortParticleFunction( uint32_t opcode, uint64_t offset )
    {
        // Reports the opcode and its byte offset from the start of the command stream through
        // endProcess.
        endProcess( "[particle] Invalid particle function: opcode %u at byte %llu\n", opcode, offset );
    }

    void executeParticleFunction( ParticleWorkerContext* pContext, const ParticleOperandSpace* pOutputs,
                                  const ParticleOperandSpace* pInputs, uint64_t elementCount,
                                  const uint8_t* pCommandStream, const ParticleFunctionEnvironment& environment )
    {
        // The stream has no length: it must end with an Exit opcode, and each step moves by the
        // instruction's own length.
        const uint8_t* pCursor = pCommandStream;
        for( ;; )
        {
            const uint8_t opcode = pCursor[ 0 ];
            if( opcode == ParticleOpcode_Exit )
            {
                return;
            }
            // An unknown opcode or output space byte would index past the tables below, so it
            // aborts with the instruction's offset.
            if( opcode >= ParticleOpcode_Count || pCursor[ 1 ] >= ParticleOutputSpace_Count )
            {
                abortParticleFunction( opcode, uint64_t( pCursor - pCommandStream ) );
            }
            Instruction instruction;
            const ParticleOperandSpace& destination = pOutputs[ pCursor[ 1 ] ];
            // The output component byte selects a component of the output space, e.g. component 2
            // with a component stride of 64 starts at pBegin + 128.
            instruction.pOut = destination.pBegin + uint64_t( pCursor[ 2 ] ) * destination.componentStride;
            instruction.outStride = destination.elementStride;
            instruction.outComponentStride = destination.componentStride & ~uint64_t( 3u );
            // Only SampleAnimation treats this byte as its slot; for other opcodes it is the first
            // operand's space byte, and the value read here goes unused.
            const uint8_t slot = pCursor[ 3 ];
            const uint8_t* pOperand = pCursor + ( opcode == ParticleOpcode_SampleAnimation_Linear_Float ? 4u : 3u );
            const uint32_t operandCount = s_opcodes[ opcode ].operandCount;
            for( uint32_t index = 0u; index < operandCount; ++index, pOperand += 2u )
            {
                // Every operand space byte is checked before it indexes pInputs.
                if( pOperand[ 0 ] >= ParticleInputSpace_Count )
                {
                    abortParticleFunction( opcode, uint64_t( pCursor - pCommandStream ) );
                }
                const ParticleOperandSpace& space = pInputs[ pOperand[ 0 ] ];
                // Operand addresses are computed the same way as the output: the component times
                // the space's component stride, then stepped by its element stride.
                instruction.operands[ index ] =
                    Operand{ space.pBegin + uint64_t( pOperand[ 1 ] ) * space.componentStride, space.elementStride };
            }
            const uint64_t count = elementCount;
            switch( ParticleOpcode( opcode ) )
            {
            // Exit returns and out-of-range opcodes abort above, so these cases do no work here.
            case ParticleOpcode_Exit:
            case ParticleOpcode_Count:
                break;
            case ParticleOpcode_Copy_Float:
                runScalar< 1 >( instruction, count, []( const float* v ) { return v[ 0 ]; } );
                break;
            case ParticleOpcode_Fma_Float:
                runScalar< 3 >( instruction, count, []( const float* v ) { return v[ 0 ] + v[ 1 ] * v[ 2 ]; } );
                break;
            case ParticleOpcode_Fms_Float:
                // Computes v0 − v2·v1: the first operand minus the product of the other two.
                runScalar< 3 >( instruction, count, []( const float* v ) { return v[ 0 ] - v[ 2 ] * v[ 1 ]; } );
                break;
            case ParticleOpcode_ClampedMul_Float:
                // The product is clamped to 0..1, with NaN giving 0.
                runScalar< 2 >( instruction, count, []( const float* v ) { return clampUnit( v[ 0 ] * v[ 1 ] ); } );
                break;
            case ParticleOpcode_Add_Float:
                runScalar< 2 >( instruction, count, []( const float* v ) { return v[ 0 ] + v[ 1 ]; } );
                break;
            case ParticleOpcode_Sub_Float:
                runScalar< 2 >( instruction, count, []( const float* v ) { return v[ 0 ] - v[ 1 ]; } );
                break;
            case ParticleOpcode_SampleAnimation_Linear_Float:
                runScalar< 1 >( instruction, count,
                                [ & ]( const float* v ) { return sampleAnimation( environment, slot, v[ 0 ] ); } );
                break;
            case ParticleOpcode_SampleSimpleAnimation_Linear_Float:
                runScalar< 3 >( instruction, count, []( const float* v ) {
                    // The blend factor is the wrapped time of v2 and is not clamped, unlike
                    // Lerp_Float.
                    return v[ 0 ] + ( v[ 1 ] - v[ 0 ] ) * wrapParticleTime( v[ 2 ] );
                } );
                break;
            case ParticleOpcode_Random_Float:
            {
                // One draw per element in element order, so the sequence does not depend on the batching.
                MwcRandom* pRandom = &pContext->random;
                runVector< 2, 1 >( instruction, count, [ pRandom ]( float* pResult, const float* v ) {
                    // The draw is scaled into the unit interval; one draw is taken per element
                    // even when v0 equals v1.
                    const float unit = float( pRandom->nextUint32() ) * TwoToMinus32;
                    // Either operand order works: v0 = 6, v1 = 2 and a draw of 0.25 give 2 + 0.25
                    // · 4 = 3, the same as v0 = 2, v1 = 6.
                    const bool ordered = v[ 0 ] - v[ 1 ] >= 0.0f;
                    const float high = ordered ? v[ 0 ] : v[ 1 ];
                    const float low = ordered ? v[ 1 ] : v[ 0 ];
                    pResult[ 0 ] = low + unit * ( high - low );
                } );
                break;
            }
            case ParticleOpcode_Mul_Float:
                runScalar< 2 >( instruction, count, []( const float* v ) { return v[ 0 ] * v[ 1 ]; } );
                break;
            case ParticleOpcode_Lerp_Float:
                runScalar< 3 >( instruction, count,
                                []( const float* v ) { return v[ 0 ] + ( v[ 1 ] - v[ 0 ] ) * clampUnit( v[ 2 ] ); } );
                break;
            case ParticleOpcode_SampleVectorFieldX:
            case ParticleOpcode_SampleVectorFieldZ:
            {
                const bool zComponent = opcode == ParticleOpcode_SampleVectorFieldZ;
                // The three inputs are the sample position passed to the chosen axis sampler.
                runScalar< 3 >( instruction, count, [ & ]( const float* v ) {
                    return sampleVectorField( environment, zComponent, v );
                } );
                break;
            }
            case ParticleOpcode_SampleHeightMap:
            {
                // A missing height map is replaced by the empty map, so the sampler always gets a
                // non-null map.
                const ParticleHeightMap* pMap =
                    environment.pHeightMap != nullptr ? environment.pHeightMap : getEmptyParticleHeightMap();
                runScalar< 2 >( instruction, count,
                                [ pMap ]( const float* v ) { return sampleParticleHeightMap( pMap, v[ 0 ], v[ 1 ] ); } );
                break;
            }
            case ParticleOpcode_Sin_Float:
                runScalar< 1 >( instruction, count, []( const float* v ) { return std::sin( v[ 0 ] ); } );
                break;
            case ParticleOpcode_Cos_Float:
                runScalar< 1 >( instruction, count, []( const float* v ) { return std::cos( v[ 0 ] ); } );
                break;
            case ParticleOpcode_Dot_Float:
                runScalar< 6 >( instruction, count, []( const float* v ) {
                    // Dot product of the 3-vectors v0..v2 and v3..v5.
                    return v[ 0 ] * v[ 3 ] + v[ 1 ] * v[ 4 ] + v[ 2 ] * v[ 5 ];
                } );
                break;
            case ParticleOpcode_Fmsm_Float:
                // Computes v0·v1 − v2·v3.
                runScalar< 4 >( instruction, count, []( const float* v ) { return v[ 0 ] * v[ 1 ] - v[ 2 ] * v[ 3 ]; } );
                break;
            case ParticleOpcode_QuatW_Float:
            case ParticleOpcode_QuatX_Float:
            case ParticleOpcode_QuatY_Float:
            case ParticleOpcode_QuatZ_Float:
            {
                // Requires QuatW, QuatX, QuatY and QuatZ to be consecutive opcodes, giving
                // components 0 to 3.
                const uint32_t component = uint32_t( opcode - ParticleOpcode_QuatW_Float );
                // Six inputs: the three diagonal entries, then the three off-diagonal terms as
                // quaternionComponentFromDiagonal expects them.
                runScalar< 6 >( instruction, count, [ component ]( const float* v ) {
                    return quaternionComponentFromDiagonal( component, v );
                } );
                break;
            }
            case ParticleOpcode_QuatWEuler_Float:
            case ParticleOpcode_QuatXEuler_Float:
            case ParticleOpcode_QuatYEuler_Float:
            case ParticleOpcode_QuatZEuler_Float:
            {
                // The quaternion is stored (x, y, z, w); the opcodes ask for w, x, y, z.
                const uint32_t component = ( uint32_t( opcode - ParticleOpcode_QuatWEuler_Float ) + 3u ) % 4u;
                // Each element builds the whole quaternion and keeps one component: QuatW gives (0
                // + 3) % 4 = 3, the w slot, and QuatX gives 0, the x slot.
                runScalar< 3 >( instruction, count, [ component ]( const float* v ) {
                    float rotation[ 4 ];
                    eulerToQuaternion( rotation, v[ 0 ], v[ 1 ], v[ 2 ] );
                    return rotation[ component ];
                } );
                break;
            }
            case ParticleOpcode_Div_Float:
                runScalar< 2 >( instruction, count,
                                []( const float* v ) { return v[ 1 ] == 0.0f ? 0.0f : v[ 0 ] / v[ 1 ]; } );
                break;
            case ParticleOpcode_Floor_Float:
                runScalar< 1 >( instruction, count, []( const float* v ) { return std::floor( v[ 0 ] ); } );
                break;
            case ParticleOpcode_Ceil_Float:
                runScalar< 1 >( instruction, count, []( const float* v ) { return std::ceil( v[ 0 ] ); } );
                break;
            case ParticleOpcode_Truncate_Float:
                runScalar< 1 >( instruction, count,
                                []( const float* v ) { return float( truncateParticleFloat( v[ 0 ] ) ); } );
                break;
            case ParticleOpcode_Clamp_Float:
                runScalar< 3 >( instruction, count, []( const float* v ) {
                    // Written as subtractions: lowered is the larger of v0 and v1, then the result
                    // is capped at v2. For example, v0 = 5, v1 = 0 and v2 = 3 give 3, while v0 =
                    // −1 gives 0. A NaN v0 picks v1.
                    const float lowered = v[ 0 ] - v[ 1 ] >= 0.0f ? v[ 0 ] : v[ 1 ];
                    return lowered - v[ 2 ] >= 0.0f ? v[ 2 ] : lowered;
                } );
                break;
            case ParticleOpcode_Sign_Float:
                // Zero and −0 give 1, while NaN fails the test and gives −1.
                runScalar< 1 >( instruction, count, []( const float* v ) { return v[ 0 ] >= 0.0f ? 1.0f : -1.0f; } );
                break;
            case ParticleOpcode_Select_Float:
                // A non-negative v0 picks v1, and a negative or NaN v0 picks v2.
                runScalar< 3 >( instruction, count, []( const float* v ) { return v[ 0 ] >= 0.0f ? v[ 1 ] : v[ 2 ]; } );
                break;
            case ParticleOpcode_Pow_Float:
                runScalar< 2 >( instruction, count, []( const float* v ) { return powFloat( v[ 0 ], v[ 1 ] ); } );
                break;
            case ParticleOpcode_Sqrt_Float:
                runScalar< 1 >( instruction, count, []( const float* v ) {
                    // Inputs below the floor, negatives and NaN among them, take the root of the
                    // floor instead, so −4 gives sqrt( 2^-23 ).
                    return std::sqrt( v[ 0 ] - SqrtFloor >= 0.0f ? v[ 0 ] : SqrtFloor );
                } );
                break;
            case ParticleOpcode_Atan2_Float:
                runScalar< 2 >( instruction, count,
                                []( const float* v ) { return wrapAngleOnce( std::atan2( v[ 0 ], v[ 1 ] ) ); } );
                break;
            case ParticleOpcode_GetRotationY_Float:
                runScalar< 2 >( instruction, count,
                                []( const float* v ) { return wrapAngleOnce( std::atan2( v[ 1 ], v[ 0 ] ) ); } );
                break;
            case ParticleOpcode_Acos_Float:
                runScalar< 1 >( instruction, count, []( const float* v ) { return std::acos( v[ 0 ] ); } );
                break;
            case ParticleOpcode_Abs_Float:
                runScalar< 1 >( instruction, count, []( const float* v ) { return std::fabs( v[ 0 ] ); } );
                break;
            case ParticleOpcode_Fmod_Float:
                runScalar< 2 >( instruction, count, []( const float* v ) { return std::fmod( v[ 0 ], v[ 1 ] ); } );
                break;
            case ParticleOpcode_Get_Unique_Id:
            {
                // Workers share the counter: each id is one locked increment, so ids stay unique across them.
                std::atomic_ref< uint32_t > counter( *pContext->pUniqueIdCounter );
                // No inputs are read; each element receives a uint32 id written as raw bytes
                // rather than a float.
                uint8_t* pOut = instruction.pOut;
                for( uint64_t element = 0u; element < count; ++element, pOut += instruction.outStride )
                {
                    // fetch_add returns the old value, so a counter at 0 hands out 1, 2, 3… and
                    // leaves the last id stored.
                    const uint32_t id = counter.fetch_add( 1u ) + 1u;
                    memcpy( pOut, &id, sizeof( id ) );
                }
                break;
            }
            case ParticleOpcode_Get_Length_Float3:
                runScalar< 3 >( instruction, count, []( const float* v ) {
                    // Euclidean length of the 3-vector v0..v2.
                    return std::sqrt( v[ 0 ] * v[ 0 ] + v[ 1 ] * v[ 1 ] + v[ 2 ] * v[ 2 ] );
                } );
                break;
            case ParticleOpcode_Normalize_Float3:
                runVector< 3, 3 >( instruction, count, []( float* r, const float* v ) {
                    const float length = v[ 0 ] * v[ 0 ] + v[ 1 ] * v[ 1 ] + v[ 2 ] * v[ 2 ];
                    const float magnitude = std::fabs( length );
                    // The threshold is 1e-20 while the squared length is at most 1, so the test
                    // can only pass for squared lengths up to 1e-20.
                    const float threshold = 1e-20f * magnitude > 1e-20f ? 1e-20f * magnitude : 1e-20f;
                    const float scale = magnitude <= threshold ? 0.0f : reciprocalSquareRoot( length );
                    for( uint32_t index = 0u; index < 3u; ++index )
                    {
                        // Near-zero vectors become (0, 0, 0), e.g. (1e-11, 0, 0) has a squared
                        // length of 1e-22; all others are scaled by the reciprocal of their
                        // length.
                        r[ index ] = magnitude <= threshold ? 0.0f : v[ index ] * scale;
                    }
                } );
                break;
            case ParticleOpcode_Normalize_Quaternion:
                runVector< 4, 4 >( instruction, count, []( float* r, const float* v ) {
                    // Scales all four components by the inverse of the quaternion's length.
                    const float scale =
                        1.0f / std::sqrt( v[ 0 ] * v[ 0 ] + v[ 1 ] * v[ 1 ] + v[ 2 ] * v[ 2 ] + v[ 3 ] * v[ 3 ] );
                    for( uint32_t index = 0u; index < 4u; ++index )
                    {
                        r[ index ] = v[ index ] * scale;
                    }
                } );
                break;
            case ParticleOpcode_Normalized_Lerp_Quaternion:
                runVector< 9, 4 >( instruction, count, []( float* r, const float* v ) {
                    const float* pA = v;
                    float b[ 4 ] = { v[ 4 ], v[ 5 ], v[ 6 ], v[ 7 ] };
                    const float t = v[ 8 ];
                    // A negative dot product flips b to the equivalent quaternion −b, so the blend
                    // follows the shorter arc.
                    if( pA[ 0 ] * b[ 0 ] + pA[ 1 ] * b[ 1 ] + pA[ 2 ] * b[ 2 ] + pA[ 3 ] * b[ 3 ] < 0.0f )
                    {
                        for( float& component : b )
                        {
                            component = -component;
                        }
                    }
                    float q[ 4 ];
                    for( uint32_t index = 0u; index < 4u; ++index )
                    {
                        // Component-wise blend with t = v8, which is not clamped, then normalized
                        // below.
                        q[ index ] = pA[ index ] + ( b[ index ] - pA[ index ] ) * t;
                    }
                    const float scale = 1.0f / std::sqrt( q[ 0 ] * q[ 0 ] + q[ 1 ] * q[ 1 ] + q[ 2 ] * q[ 2 ] + q[ 3 ] * q[ 3 ] );
                    for( uint32_t index = 0u; index < 4u; ++index )
                    {
                        r[ index ] = q[ index ] * scale;
                    }
                } );
                break;
            case ParticleOpcode_Rotate_Float3_Quaternion:
                // Inputs are the vector v0..v2 and the quaternion v3..v6; it computes q·v·q* with
                // v as a pure quaternion (w = 0) and drops the w of the result.
                runVector< 7, 3 >( instruction, count, []( float* r, const float* v ) {
                    const float vector[ 4 ] = { v[ 0 ], v[ 1 ], v[ 2 ], 0.0f };
                    const float* pQ = v + 3;
                    const float conjugate[ 4 ] = { -pQ[ 0 ], -pQ[ 1 ], -pQ[ 2 ], pQ[ 3 ] };
                    float half[ 4 ];
                    float full[ 4 ];
                    multiplyParticleQuaternions( half, pQ, vector );
                    multiplyParticleQuaternions( full, half, conjugate );
                    r[ 0 ] = full[ 0 ];
                    r[ 1 ] = full[ 1 ];
                    r[ 2 ] = full[ 2 ];
                } );
                break;
            case ParticleOpcode_Rotate_Quaternion_Quaternion:
                runVector< 8, 4 >( instruction, count,
                                   []( float* r, const float* v ) { multiplyParticleQuaternions( r, v, v + 4 ); } );
                break;
            case ParticleOpcode_Rotate_Quaternion_Axis_Angle:
                runVector< 8, 4 >( instruction, count, []( float* r, const float* v ) {
                    // Builds the axis-angle quaternion from the axis v4..v6 (used as given, not
                    // normalized) and the angle v7, then multiplies it onto v0..v3 from the right.
                    const float s = std::sin( v[ 7 ] * 0.5f );
                    const float axisAngle[ 4 ] = { v[ 4 ] * s, v[ 5 ] * s, v[ 6 ] * s, std::cos( v[ 7 ] * 0.5f ) };
                    multiplyParticleQuaternions( r, v, axisAngle );
                } );
                break;
            case ParticleOpcode_Rotate_Quaternion_Axis_Angle2:
                runVector< 4, 4 >( instruction, count, []( float* r, const float* v ) {
                    // Only builds the axis-angle quaternion from the axis v0..v2 and the angle v3,
                    // with no multiplication.
                    const float s = std::sin( v[ 3 ] * 0.5f );
                    r[ 0 ] = v[ 0 ] * s;
                    r[ 1 ] = v[ 1 ] * s;
                    r[ 2 ] = v[ 2 ] * s;
                    r[ 3 ] = std::cos( v[ 3 ] * 0.5f );
                } );
                break;
            case ParticleOpcode_Quaternion_From_Matrix:
                runVector< 9, 4 >( instruction, count, []( float* r, const float* v ) {
                    // The nine inputs fill the matrix row by row: v0..v2 are row 0, v3..v5 row 1,
                    // v6..v8 row 2.
                    Matrix33 matrix = {};
                    for( uint32_t row = 0u; row < 3u; ++row )
                    {
                        matrix.rows[ row ].x = v[ row * 3u ];
                        matrix.rows[ row ].y = v[ row * 3u + 1u ];
                        matrix.rows[ row ].z = v[ row * 3u + 2u ];
                    }
                    Quaternion rotation;
                    createQuaternionFromMatrix( rotation, matrix );
                    r[ 0 ] = rotation.x;
                    r[ 1 ] = rotation.y;
                    r[ 2 ] = rotation.z;
                    r[ 3 ] = rotation.w;
                } );
                break;
            case ParticleOpcode_Rotate_X:
            case ParticleOpcode_Rotate_Y:
            case ParticleOpcode_Rotate_Z:
            {
                // Requires Rotate_X, Rotate_Y and Rotate_Z to be consecutive opcodes, giving axis
                // 0, 1 or 2.
                const uint32_t axis = uint32_t( opcode - ParticleOpcode_Rotate_X );
                runVector< 1, 4 >( instruction, count, [ axis ]( float* r, const float* v ) {
                    r[ 0 ] = 0.0f;
                    r[ 1 ] = 0.0f;
                    r[ 2 ] = 0.0f;
                    // Only the chosen axis gets −sin( angle / 2 ), e.g. Rotate_Y with angle π
                    // gives (0, −1, 0, cos( π / 2 )).
                    r[ axis ] = -std::sin( v[ 0 ] * 0.5f );
                    r[ 3 ] = std::cos( v[ 0 ] * 0.5f );
                } );
                break;
            }
            case ParticleOpcode_Rotate_XYZ:
                runVector< 3, 4 >( instruction, count,
                                   []( float* r, const float* v ) { eulerToQuaternion( r, v[ 0 ], v[ 1 ], v[ 2 ] ); } );
                break;
            }
            // The length depends only on the opcode and the operand table, so the cursor lands on
            // the next opcode byte.
            pCursor += getParticleInstructionLength( opcode );
        }
    }
}  // namespace quor
