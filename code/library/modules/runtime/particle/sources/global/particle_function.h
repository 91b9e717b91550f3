#pragma once

// Particle functions: compiled command streams with a constant table, run over a batch of elements (one emitter, or
// the particles of one chunk). The interpreter keeps no state; the caller binds the operand spaces, the per-worker
// context and the read-only environment for each call. Dispatch is once per instruction, each opcode a loop over the
// whole batch, so one function runs unchanged over structure-of-arrays chunks, single records and broadcast values.

#include "base/sources/global/random.h"
#include "dataschema/sources/global/reflection_builders.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct ParticleHeightMap;

    struct alignas( 16 ) Uint8ChunkAligned16
    {
        uint8_t values[ 16 ];
    };
    struct alignas( 16 ) Uint16ChunkAligned16
    {
        uint16_t values[ 8 ];
    };
    struct alignas( 16 ) FloatChunkAligned16
    {
        float values[ 4 ];
    };
    using CommandStreamChunk = Uint8ChunkAligned16;
    static_assert( sizeof( Uint8ChunkAligned16 ) == 16u && sizeof( Uint16ChunkAligned16 ) == 16u &&
                   sizeof( FloatChunkAligned16 ) == 16u );

    // The chunk arrays are storage only: the stream is one byte sequence ending in opcode 0, the constants one float
    // array.
    struct ParticleFunction
    {
        ds::DynamicArray< const CommandStreamChunk > commandStream;
        ds::DynamicArray< const FloatChunkAligned16 > constantsTable;
        uint16_t constantsCount;
        uint32_t maxTemporaryCount;  // temporary columns the function needs
    };
    static_assert( sizeof( ParticleFunction ) == 40u );
    static_assert( offsetof( ParticleFunction, constantsTable ) == 16u &&
                   offsetof( ParticleFunction, constantsCount ) == 32u &&
                   offsetof( ParticleFunction, maxTemporaryCount ) == 36u );

    // A curve of 31 equidistant keys over one unit of time.
    constexpr uint32_t ParticleAnimationKeyCount = 31u;
    struct alignas( 16 ) ParticleAnimation
    {
        float keyData[ ParticleAnimationKeyCount ];
        uint8_t padding[ 4 ];
    };
    static_assert( sizeof( ParticleAnimation ) == 128u );

    // Animation slot of a function -> index into the effect definition's animations.
    struct ParticleAnimationIndexTable
    {
        ds::DynamicArray< const Uint16ChunkAligned16 > table;
        uint16_t entryCount;
    };
    static_assert( sizeof( ParticleAnimationIndexTable ) == 24u &&
                   offsetof( ParticleAnimationIndexTable, entryCount ) == 16u );

    // Component k of element e lies at begin + k x componentStride + e x elementStride; an element stride of 0
    // broadcasts one value to every element. end is for diagnostics only.
    struct ParticleOperandSpace
    {
        uint8_t* pBegin;
        uint8_t* pEnd;
        uint64_t componentStride;
        uint64_t elementStride;
    };

    enum ParticleOutputSpace : uint8_t
    {
        ParticleOutputSpace_Output = 0u,
        ParticleOutputSpace_Temporary = 1u,
        ParticleOutputSpace_Count = 2u,
    };

    enum ParticleInputSpace : uint8_t
    {
        ParticleInputSpace_ParticleState = 0u,
        ParticleInputSpace_EmitterState = 1u,
        ParticleInputSpace_Constant = 2u,
        ParticleInputSpace_Uniform = 3u,
        ParticleInputSpace_Argument = 4u,
        ParticleInputSpace_Temporary = 5u,
        ParticleInputSpace_IncrementBuffer = 6u,
        ParticleInputSpace_EffectContext = 7u,
        ParticleInputSpace_Count = 8u,
    };

    // clang-format off
#define QUOR_PARTICLE_OPCODES( X )                                                                                    \
    X( Exit, 0 ) X( Copy_Float, 1 ) X( Fma_Float, 3 ) X( Fms_Float, 3 ) X( ClampedMul_Float, 2 ) X( Add_Float, 2 )    \
    X( Sub_Float, 2 ) X( SampleAnimation_Linear_Float, 1 ) X( SampleSimpleAnimation_Linear_Float, 3 )                \
    X( Random_Float, 2 ) X( Mul_Float, 2 ) X( Lerp_Float, 3 ) X( SampleVectorFieldX, 3 ) X( SampleVectorFieldZ, 3 )   \
    X( SampleHeightMap, 2 ) X( Sin_Float, 1 ) X( Cos_Float, 1 ) X( Dot_Float, 6 ) X( Fmsm_Float, 4 )                 \
    X( QuatW_Float, 6 ) X( QuatX_Float, 6 ) X( QuatY_Float, 6 ) X( QuatZ_Float, 6 ) X( QuatWEuler_Float, 3 )          \
    X( QuatXEuler_Float, 3 ) X( QuatYEuler_Float, 3 ) X( QuatZEuler_Float, 3 ) X( Div_Float, 2 )                      \
    X( Floor_Float, 1 ) X( Ceil_Float, 1 ) X( Truncate_Float, 1 ) X( Clamp_Float, 3 ) X( Sign_Float, 1 )             \
    X( Select_Float, 3 ) X( Pow_Float, 2 ) X( Sqrt_Float, 1 ) X( Atan2_Float, 2 ) X( GetRotationY_Float, 2 )          \
    X( Acos_Float, 1 ) X( Abs_Float, 1 ) X( Fmod_Float, 2 ) X( Get_Unique_Id, 0 ) X( Get_Length_Float3, 3 )           \
    X( Normalize_Float3, 3 ) X( Normalize_Quaternion, 4 ) X( Normalized_Lerp_Quaternion, 9 )                          \
    X( Rotate_Float3_Quaternion, 7 ) X( Rotate_Quaternion_Quaternion, 8 ) X( Rotate_Quaternion_Axis_Angle, 8 )        \
    X( Rotate_Quaternion_Axis_Angle2, 4 ) X( Quaternion_From_Matrix, 9 ) X( Rotate_X, 1 ) X( Rotate_Y, 1 )            \
    X( Rotate_Z, 1 ) X( Rotate_XYZ, 3 )
    // clang-format on

    // The opcodes in stream order (the enumerator's value is its byte in the stream).
    enum ParticleOpcode : uint8_t
    {
#define QUOR_PARTICLE_OPCODE_ENUM( name, operands ) ParticleOpcode_##name,
        QUOR_PARTICLE_OPCODES( QUOR_PARTICLE_OPCODE_ENUM )
#undef QUOR_PARTICLE_OPCODE_ENUM
        ParticleOpcode_Count
    };
    static_assert( ParticleOpcode_Count == 55u && ParticleOpcode_Div_Float == 27u && ParticleOpcode_Rotate_XYZ == 54u );

    // Operands of the opcode (the animation slot byte of SampleAnimation_Linear_Float not counted); opcode < 55.
    uint32_t getParticleOpcodeOperandCount( uint8_t opcode );
    // Components the opcode writes: 1, 3 or 4; opcode < 55.
    uint32_t getParticleOpcodeOutputCount( uint8_t opcode );
    // Bytes of the instruction: 3 + 2 x operands (+1 for the animation slot); 1 for Exit; opcode < 55.
    uint32_t getParticleInstructionLength( uint8_t opcode );

    // The names of the tables; "" for an index outside them.
    const char* getParticleInputSpaceName( uint32_t space );
    const char* getParticleOutputSpaceName( uint32_t space );
    const char* getParticleOpcodeName( uint32_t opcode );

    // A constant of the module that no caller gives a meaning to.
    uint32_t getParticleModuleConstant();

    // What SampleVectorFieldX/Z read: the field and its two samplers (x and z component at a world position, 0
    // outside the field). Any field with such samplers can be bound; a null record samples 0.
    struct ParticleVectorField
    {
        const void* pField;
        float ( *sampleX )( const void* pField, float x, float y, float z );
        float ( *sampleZ )( const void* pField, float x, float y, float z );
    };

    struct ParticleFunctionEnvironment
    {
        const ParticleAnimation* pAnimations;      // the effect definition's curves
        const uint16_t* pAnimationIndexTable;      // animation slot -> index into pAnimations
        const ParticleVectorField* pVectorField;   // null: samples 0
        const ParticleHeightMap* pHeightMap;       // null: the empty map
    };

    // One per worker: its temporaries' stack, its random generator and the unique-id counter that all workers of
    // one particle system share. The interpreter uses the generator and the counter.
    struct ParticleWorkerContext
    {
        uint8_t* pStackBuffer;
        uint64_t stackSize;
        uint64_t blockAlignment;
        uint64_t lowTop;
        uint64_t highTop;
        MwcRandom random;
        uint32_t* pUniqueIdCounter;
    };

    // Runs the stream from its first byte to opcode 0, each instruction over all elements (element 0 first) before
    // the next. Trusts the stream: only a program that validateParticleFunction accepted for these bindings may be
    // run. An opcode or space outside the tables ends the process (abortParticleFunction).
    void executeParticleFunction( ParticleWorkerContext* pContext, const ParticleOperandSpace* pOutputs,
                                  const ParticleOperandSpace* pInputs, uint64_t elementCount,
                                  const uint8_t* pCommandStream, const ParticleFunctionEnvironment& environment );

    // The process ends with exit code 1, tracing the opcode and where it stood.
    [[noreturn]] void abortParticleFunction( uint32_t opcode, uint64_t offset );

    // Hamilton product of (x, y, z, w) quaternions: out = a . b.
    void multiplyParticleQuaternions( float* pOut, const float* pA, const float* pB );

    // t - float(trunc32(t - 1e-5)): positive whole times wrap to 1, not 0.
    float wrapParticleTime( float time );
    // Toward zero to int32; outside that range or NaN: -2147483648 (what the processor's conversion answers).
    int32_t truncateParticleFloat( float value );
}  // namespace quor
