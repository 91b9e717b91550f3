// Terrain parameters as game data on disk may hold them: the bytes fill the members of an "IGPA" record in order
// (four bytes per number, one byte per switch), which then builds a 64-voxel island. Whatever the values, the run
// ends, writes only inside the island and gives back all the memory it took.

#include "savedata_fuzz_support.h"

#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_header.h"
#include "worldgeneration/sources/global/island_generator.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    using namespace quor;

    // One side length for the chunk store, the fluid grid and the generation input, so that all
    // three describe the same 64-voxel cube.
    constexpr uint32_t IslandSide = 64u;

    // Reads little pieces of the input in order; a read past the end yields zeros instead of
    // failing, so every input, even an empty one, fills all members.
    struct ByteReader
    {
        const uint8_t* pData;
        size_t size;
        size_t offset;

        template< typename T >
        void read( T* pValue )
        {
            // A switch takes one byte and only its lowest bit counts: 0x03 reads true, 0x02 reads
            // false.
            if constexpr( std::is_same_v< T, bool > )
            {
                *pValue = offset < size && ( pData[ offset ] & 1u ) != 0u;
                // The offset advances even past the end, so once the data runs out every later
                // member reads as zero.
                offset += 1u;
            }
            else
            {
                // Bytes beyond the input are zero: with 5 bytes and offset 4, a 32-bit read takes
                // byte 4 and three zeros, then moves the offset to 8.
                uint8_t bytes[ sizeof( T ) ] = {};
                for( size_t i = 0u; i < sizeof( T ); ++i )
                {
                    bytes[ i ] = offset + i < size ? pData[ offset + i ] : uint8_t( 0u );
                }
                std::memcpy( pValue, bytes, sizeof( T ) );
                offset += sizeof( T );
            }
        }
    };

    // Members are filled in reflection order at their reflected offsets: bool members take one
    // byte, and every other member is written with exactly four bytes.
    IslandGenerationParameters readParameters( const uint8_t* pData, size_t size )
    {
        ByteReader reader{ pData, size, 0u };
        IslandGenerationParameters p{};
        const ReflectionType* pType = getReflectionType< IslandGenerationParameters >();
        for( uint32_t m = 0u; m < pType->memberCount; ++m )
        {
            uint8_t* pMember = reinterpret_cast< uint8_t* >( &p ) + pType->pMembers[ m ].offset;
            if( pType->pMembers[ m ].pType == &ReflectionType_bool )
            {
                bool value = false;
                reader.read( &value );
                std::memcpy( pMember, &value, 1u );
            }
            else
            {
                uint32_t value = 0u;
                reader.read( &value );
                std::memcpy( pMember, &value, 4u );
            }
        }
        return p;
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    static fuzz::HeapAllocator s_allocator;
    setTraceLevel( TraceLevel_Fatal );
    IslandGenerationParameters parameters = readParameters( pData, size );
    IslandGenerationParametersGenericResource holder{ &parameters };
    IslandGenerationConfig config{};
    config.templateId = IslandTemplateId_Test;
    // The holder keeps only a pointer to the parameters, so they must outlive the generation call
    // below.
    config.generationParametersSmallWorld = { false, { &holder } };

    ChunkHandler chunks;
    chunks.pAllocator = &s_allocator;
    if( !chunks.create( IslandSize{ IslandSide, IslandSide, IslandSide } ) )
    {
        abort();
    }
    VoxelFluidCreateResult fluid = VoxelFluid::create( &s_allocator, IslandSize{ IslandSide, IslandSide, IslandSide } );
    if( fluid.error != ErrorId_Ok )
    {
        abort();
    }
    // The clear runs in slices, and step returns ErrorId_TimeOut until it is done; any other
    // result ends the loop.
    while( fluid.clear.step() == ErrorId_TimeOut )
    {
    }
    std::vector< GeneratedEntity > buffer( GeneratedEntityCapacity );
    GeneratedEntityList entities{ buffer.data(), 0u, GeneratedEntityCapacity };
    IslandHeaderData* pHeader = new IslandHeaderData{};
    // Flags per block type, indexed by the voxel byte; only type 1 is set.
    uint8_t flags[ 256 ] = {};
    flags[ 1 ] = 1u;

    IslandGenerationInput input{};
    input.pAllocator = &s_allocator;
    input.pChunks = &chunks;
    input.pFluid = fluid.clear.pFluid;
    input.pBlockTypeFlags = flags;
    input.pHeader = pHeader;
    input.pEntities = &entities;
    input.pConfig = &config;
    input.node.templateId = IslandTemplateId_Test;
    input.node.disableFallbackLandingPadPlacement = 1u;
    input.node.disableFallbackPortalPlacement = 1u;
    input.subIslandConfig = SubIslandConfig{ 1u, 1.0f, 0.0f, 0.0f, 0.0f };
    input.width = IslandSide;
    input.height = IslandSide;
    input.depth = IslandSide;
    input.seed = 1u;
    generateIslandWorld( input );
    // A record count above capacity means the generator wrote past the chunk table.
    if( chunks.recordCount > chunks.capacity )
    {
        abort();
    }
    // Everything taken above is released here, so any leak from the run shows up.
    delete pHeader;
    VoxelFluid::destroy( &s_allocator, fluid.clear.pFluid );
    chunks.destroy();
    return 0;
}
