// Particle function programs from untrusted bytes: the first 13 bytes are the bindings (output columns, the columns
// of the eight input spaces, the animation slots), the constant and temporary counts and the batch size; the rest
// is the command stream, stored in 16-byte chunks as a resource stores it. A program the load check accepts is run
// over spaces of exactly the columns it was checked against: nothing may read or write outside them, and no opcode
// may reach the interpreter's fatal end.
#include "particle/sources/global/particle_function.h"
#include "particle/sources/global/particle_function_validation.h"
#include "particle/sources/global/particle_height_map.h"

#include "base/sources/global/trace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}

    constexpr size_t HeaderSize = 13u;
    constexpr uint32_t ConstantCapacity = 64u;

    float sampleField( const void*, float x, float y, float z )
    {
        return x - y + z;
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    setTraceCallback( &ignoreTrace, nullptr );
    if( size < HeaderSize )
    {
        return 0;
    }
    ParticleFunctionBindings bindings = {};
    bindings.outputColumns = pData[ 0 ];
    for( uint32_t space = 0u; space < ParticleInputSpace_Count; ++space )
    {
        bindings.inputColumns[ space ] = pData[ 1u + space ];
    }
    bindings.animationSlotCount = pData[ 9 ] % 5u;
    const uint32_t constantCount = pData[ 10 ] % ( ConstantCapacity + 1u );
    const uint32_t temporaryCount = pData[ 11 ];
    const uint64_t elementCount = pData[ 12 ] % 9u;

    const size_t streamSize = size - HeaderSize;
    std::vector< Uint8ChunkAligned16 > stream( ( streamSize + 15u ) / 16u );
    if( streamSize != 0u )
    {
        memset( stream.data(), 0, stream.size() * sizeof( Uint8ChunkAligned16 ) );
        memcpy( stream.data(), pData + HeaderSize, streamSize );
    }
    std::vector< FloatChunkAligned16 > constants( ConstantCapacity / 4u );
    for( uint32_t index = 0u; index < ConstantCapacity; ++index )
    {
        constants[ index / 4u ].values[ index % 4u ] = float( index ) * 0.37f - 5.0f;
    }
    ParticleFunction function = {};
    function.commandStream = { stream.data(), uint32_t( stream.size() ) };
    function.constantsTable = { constants.data(), uint32_t( constants.size() ) };
    function.constantsCount = uint16_t( constantCount );
    function.maxTemporaryCount = temporaryCount;
    if( findParticleFunctionFault( function, bindings, nullptr ) != nullptr )
    {
        return 0;
    }

    // Every space exactly as wide as it was checked, each in a block of its own.
    const auto makeColumns = [ elementCount ]( uint32_t columns ) {
        std::vector< float > values( size_t( columns ) * elementCount );
        for( size_t index = 0u; index < values.size(); ++index )
        {
            values[ index ] = float( index % 7u ) - 2.5f;
        }
        return values;
    };
    const auto bind = [ elementCount ]( std::vector< float >& values ) {
        uint8_t* pBegin = reinterpret_cast< uint8_t* >( values.data() );
        return ParticleOperandSpace{ pBegin, pBegin + values.size() * 4u, 4u * elementCount, 4u };
    };
    std::vector< float > output = makeColumns( bindings.outputColumns );
    std::vector< float > temporary = makeColumns( temporaryCount );
    std::vector< float > inputs[ ParticleInputSpace_Count ];
    ParticleOperandSpace outputSpaces[ ParticleOutputSpace_Count ] = { bind( output ), bind( temporary ) };
    ParticleOperandSpace inputSpaces[ ParticleInputSpace_Count ] = {};
    for( uint32_t space = 0u; space < ParticleInputSpace_Count; ++space )
    {
        inputs[ space ] = makeColumns( bindings.inputColumns[ space ] );
        inputSpaces[ space ] = bind( inputs[ space ] );
    }
    // Constants are one broadcast record of exactly the counted floats.
    std::vector< float > constantRecord( constantCount );
    if( constantCount != 0u )
    {
        memcpy( constantRecord.data(), constants.data(), constantCount * sizeof( float ) );
    }
    inputSpaces[ ParticleInputSpace_Constant ] = ParticleOperandSpace{
        reinterpret_cast< uint8_t* >( constantRecord.data() ),
        reinterpret_cast< uint8_t* >( constantRecord.data() + constantRecord.size() ), 4u, 0u };
    inputSpaces[ ParticleInputSpace_Temporary ] = outputSpaces[ ParticleOutputSpace_Temporary ];

    std::vector< ParticleAnimation > animations( bindings.animationSlotCount != 0u ? bindings.animationSlotCount : 1u );
    std::vector< uint16_t > indexTable( bindings.animationSlotCount );
    for( uint32_t slot = 0u; slot < bindings.animationSlotCount; ++slot )
    {
        indexTable[ slot ] = uint16_t( ( slot * 3u ) % animations.size() );
        for( uint32_t key = 0u; key < ParticleAnimationKeyCount; ++key )
        {
            animations[ slot ].keyData[ key ] = float( key * ( slot + 1u ) );
        }
    }
    float samples[ 4 ] = { 1.0f, 2.0f, 3.0f, 4.0f };
    ParticleHeightMap map = { 2u, 2u, { -1.0f, 0.0f, -1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f }, samples, -1000.0f };
    const ParticleVectorField field = { nullptr, &sampleField, &sampleField };
    const ParticleFunctionEnvironment environment = { animations.data(), indexTable.data(), &field, &map };
    uint32_t uniqueIds = 0u;
    ParticleWorkerContext worker = { nullptr, 0u, 64u, 0u, 0u, MwcRandom{ 521288629u, 362436069u }, &uniqueIds };
    executeParticleFunction( &worker, outputSpaces, inputSpaces, elementCount, getParticleCommandBytes( function ),
                             environment );
    // Keeps the writes.
    float total = 0.0f;
    for( const float value : output )
    {
        total += value;
    }
    uint32_t bits;
    memcpy( &bits, &total, sizeof( bits ) );
    asm volatile( "" : : "r"( bits ) : "memory" );
    return 0;
}
