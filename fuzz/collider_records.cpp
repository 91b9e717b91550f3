// Lists of collider shapes ("ColliderArray", as impact nodes and collision components hold them) from untrusted bytes,
// as the resource system hands a resource over: the first two bytes give the length of the resident section, which
// follows; the rest is the initialization section (data, fix-ups, trailer), whose first 8 bytes become the list's
// address. The server's reflected types and layout rules are loaded first, as the server loads them before any
// content; a list that passes the check has each shape tested against a small island of voxels in both roles, as
// the collision system and the selection nodes test them. No shape may read outside its record or scan more than
// the island.
#include "support/fuzz_allocator.h"
#include "support/fuzz_resource_sections.h"
#include "support/fuzz_server_content.h"

#include "base/sources/global/trace.h"
#include "collision/sources/global/collider_data_reflection.h"
#include "collision/sources/global/collider_slot.h"
#include "collision/sources/global/shape_pair_dispatch.h"
#include "entity/sources/global/entity_template_resources.h"
#include "vx_world/sources/global/chunk_storage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}

    // A 64-voxel cube island with a floor and a few blocks.
    struct SmallIsland
    {
        quor::fuzz::FuzzAllocator allocator;
        quor::ChunkHandler chunks;

        SmallIsland()
        {
            using namespace quor;
            chunks.pAllocator = &allocator;
            if( !chunks.create( IslandSize{ 64u, 64u, 64u } ) )
            {
                __builtin_trap();
            }
            for( uint32_t x = 0u; x < 64u; x += 3u )
            {
                for( uint32_t z = 0u; z < 64u; z += 5u )
                {
                    const VoxelIndex index = encodeVoxelMortonIndexInteger( x, 1u, z );
                    ChunkRecord* pRecord = chunks.getOrCreateChunk( getChunkIndex( index ) );
                    if( pRecord == nullptr )
                    {
                        __builtin_trap();
                    }
                    pRecord->voxels[ getVoxelOffsetInChunk( index ) ] = uint8_t( 1u + ( x + z ) % 255u );
                }
            }
            chunks.noteVoxelsChanged();
        }
        ~SmallIsland() { chunks.destroy(); }
    };
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    setTraceCallback( &ignoreTrace, nullptr );
    fuzz::loadServerContent();
    fuzz::FuzzResourceSections resource;
    if( !resource.load( pData, size ) )
    {
        return 0;
    }
    const ColliderArray* pArray = static_cast< const ColliderArray* >( resource.pRoot );
    if( !isReflectedValueInsideSections( getReflectionType< ColliderArray >(), pArray, resource.sections ) )
    {
        return 0;
    }
    static SmallIsland s_island;
    ColliderSlot world{};
    world.shape.voxelWorld.flags = ColliderFlagData{ ColliderMask_WorldAll, ColliderMask_None };
    world.shape.voxelWorld.type = ColliderData::SignatureCrc;
    world.shape.voxelWorld.pVoxelWorld = &s_island.chunks;
    world.shapeType = ColliderData::SignatureCrc;
    world.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
    world.previousOrientation = world.orientation;
    world.ownerId = 0xFFFFu;

    uint64_t hits = 0u;
    for( uint32_t index = 0u; index < pArray->list.count; ++index )
    {
        const ColliderData* pRecord = getColliderArrayEntry( *pArray, index );
        if( pRecord == nullptr || pRecord->type == ColliderData::SignatureCrc )
        {
            continue;
        }
        // The shape, whole, in a slot at the island's middle.
        ColliderSlot shape{};
        std::memcpy( static_cast< void* >( &shape.shape ), pRecord, getColliderDataSize( pRecord->type ) );
        shape.shapeType = pRecord->type;
        shape.position = Vector3{ 32.0f, 2.0f, 32.0f, 0.0f };
        shape.previousPosition = shape.position;
        shape.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        shape.previousOrientation = shape.orientation;
        shape.ownerId = 1u;
        const ColliderShape kind = getColliderShape( pRecord->type );
        if( kind == ColliderShape_None )
        {
            continue;
        }
        Vector3 point{};
        Vector3 normal{};
        hits += testShapePair( &point, &normal, kind, ColliderShape_VoxelWorld, false, shape, world ) ? 1u : 0u;
        hits += testShapePair( &point, &normal, ColliderShape_VoxelWorld, kind, false, world, shape ) ? 1u : 0u;
    }
    asm volatile( "" : : "r"( hits ) : "memory" );
    return 0;
}
