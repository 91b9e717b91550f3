#pragma once

// Voxel and chunk addressing of an island's voxel space (a cube of 1,024 positions per axis), the block type values
// the world code treats specially and the fixed voxel classes that queries, collision and fluids test.

#include "dataschema/sources/global/reflection_declaration.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    // The coordinates' bits interleaved: x bit k at bit 3k, y bit k at 3k + 1, z bit k at 3k + 2 (30 bits).
    using VoxelIndex = uint32_t;
    // A voxel index shifted right by 15: the Morton index of the 32 x 32 x 32 chunk.
    using ChunkIndex = uint32_t;

    constexpr VoxelIndex InvalidVoxelIndex = 0xffffffffu;
    constexpr ChunkIndex InvalidChunkIndex = 0xffffffffu;
    constexpr uint32_t VoxelSpaceSize = 1024u;  // positions per axis
    constexpr uint32_t ChunkSize = 32u;         // voxels per axis of a chunk
    constexpr uint32_t ChunkVoxelCount = ChunkSize * ChunkSize * ChunkSize;
    constexpr uint32_t ChunkIndexShift = 15u;
    constexpr uint32_t ChunkIndexCount = ( VoxelSpaceSize / ChunkSize ) * ( VoxelSpaceSize / ChunkSize ) *
                                         ( VoxelSpaceSize / ChunkSize );
    static_assert( ChunkVoxelCount == 32768u && ChunkIndexCount == 32768u );

    struct VoxelCoordinates
    {
        uint32_t x;
        uint32_t y;
        uint32_t z;
    };

    // 0 <= c <= 1023.0: a coordinate inside the voxel space. The comparison is written so that NaN fails it.
    inline bool isInVoxelSpace( float value ) { return value >= 0.0f && value <= 1023.0f; }

    // Interleaves three coordinates below 1,024 (higher bits are dropped).
    VoxelIndex encodeVoxelMortonIndexInteger( uint32_t x, uint32_t y, uint32_t z );
    // 0 <= c <= 1023.0 on each axis, the integer part is used; anything else (NaN too) gives InvalidVoxelIndex.
    VoxelIndex encodeVoxelMortonIndex( float x, float y, float z );
    VoxelIndex encodeVoxelMortonIndex( const Vector3& position );
    // The voxel's low corner as whole floats; the fourth component keeps what the caller had in it.
    void decodeVoxelMortonIndex( Vector3* pPosition, VoxelIndex index );
    VoxelCoordinates decodeVoxelMortonIndexInteger( VoxelIndex index );

    inline ChunkIndex getChunkIndex( VoxelIndex index ) { return index >> ChunkIndexShift; }
    inline uint32_t getVoxelOffsetInChunk( VoxelIndex index ) { return index & ( ChunkVoxelCount - 1u ); }
    inline VoxelIndex getChunkFirstVoxel( ChunkIndex chunk ) { return chunk << ChunkIndexShift; }

    // 32,768 entries: entry x * 1024 + z * 32 + y holds the in-chunk Morton offset of (x, y, z), so that code walking
    // a chunk column by column (x, then z, then y upward) finds each voxel without interleaving bits. Built on the
    // first call, kept for the life of the process.
    const uint32_t* getChunkMortonTable();

    // Fixed tables call it for an index outside them: there is no recovery, the process ends with exit code 1.
    [[noreturn]] void abortOnInvalidIndex();

    // Block type values with a meaning of their own; 1-243 and 246-249 are ordinary blocks.
    enum BlockTypeIds : int32_t
    {
        BlockTypeIds_Empty = 0,
        BlockTypeIds_InvisibleDisplacesFluid = 244,
        BlockTypeIds_ReservedBlocksAFirst = 244,
        BlockTypeIds_PropBlocksAFirst = 244,
        BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid = 245,
        BlockTypeIds_PropBlocksALast = 245,
        BlockTypeIds_ReservedBlocksALast = 245,
        BlockTypeIds_ConservativeBlock = 250,
        BlockTypeIds_ReservedBlocksBFirst = 250,
        BlockTypeIds_InvisiblePickableCollisionBlocksCamera = 251,
        BlockTypeIds_PropBlocksBFirst = 251,
        BlockTypeIds_Invisible = 252,
        BlockTypeIds_InvisibleCollision = 253,
        BlockTypeIds_InvisiblePickable = 254,
        BlockTypeIds_InvisiblePickableCollision = 255,
        BlockTypeIds_PropBlocksBLast = 255,
        BlockTypeIds_ReservedBlocksBLast = 255,
        BlockTypeIds_Count = 256,
    };

    // The flags of a block type table entry; the voxel writers read only DisplacesFluid.
    enum BlockTypeDataFlags : uint8_t
    {
        BlockTypeDataFlags_Collision = 1u,
        BlockTypeDataFlags_CastShadows = 2u,
        BlockTypeDataFlags_Invisible = 4u,
        BlockTypeDataFlags_IsOreBlock = 8u,
        BlockTypeDataFlags_Pickable = 16u,
        BlockTypeDataFlags_Saved = 32u,
        BlockTypeDataFlags_BlocksCamera = 64u,
        BlockTypeDataFlags_DisplacesFluid = 128u,
    };

    // What a collider is and looks for; the voxel bits also name the voxel classes.
    enum ColliderMask : uint32_t
    {
        ColliderMask_None = 0u,
        ColliderMask_VoxelSolid = 1u,
        ColliderMask_VoxelCollision = 2u,
        ColliderMask_VoxelPickable = 4u,
        ColliderMask_StaticMesh = 8u,
        ColliderMask_Separation = 16u,
        ColliderMask_CombatReceiver = 64u,
        ColliderMask_CameraBlocking = 128u,
        ColliderMask_Voxel = 7u,
        ColliderMask_WorldCollision = 11u,
        ColliderMask_WorldAll = 15u,
        ColliderMask_Entity = 112u,  // bit 32 has no name of its own
        ColliderMask_All = 255u,
    };
    constexpr uint32_t VoxelClassMask = ColliderMask_VoxelSolid | ColliderMask_VoxelCollision |
                                        ColliderMask_VoxelPickable | ColliderMask_CameraBlocking;

    // The classes of a block type: every module of the world tests these fixed sets, never the block type table.
    uint32_t getVoxelClasses( uint8_t blockType );
    inline bool isVoxelInClasses( uint8_t blockType, uint32_t mask ) { return ( getVoxelClasses( blockType ) & mask ) != 0u; }
    // Solid or collision: everything except 0, 244, 252 and 254.
    inline bool doesVoxelCollide( uint8_t blockType )
    {
        return isVoxelInClasses( blockType, ColliderMask_VoxelSolid | ColliderMask_VoxelCollision );
    }
    inline bool doesVoxelBlockCamera( uint8_t blockType )
    {
        return isVoxelInClasses( blockType, ColliderMask_CameraBlocking );
    }
    // The values a chunk never keeps when loaded: 244-245 and 251-255 (placed by props, which bring them back).
    inline bool isPropBlock( uint8_t blockType )
    {
        return ( blockType >= BlockTypeIds_PropBlocksAFirst && blockType <= BlockTypeIds_PropBlocksALast ) ||
               ( blockType >= BlockTypeIds_PropBlocksBFirst && blockType <= BlockTypeIds_PropBlocksBLast );
    }
}  // namespace quor

namespace quor
{
    QUOR_REFLECT_ENUM(
        BlockTypeIds, QUOR_ENUM_NAMED_VALUE( "Empty", BlockTypeIds_Empty ),
        QUOR_ENUM_NAMED_VALUE( "InvisibleDisplacesFluid", BlockTypeIds_InvisibleDisplacesFluid ),
        QUOR_ENUM_NAMED_VALUE( "ReservedBlocksAFirst", BlockTypeIds_ReservedBlocksAFirst ),
        QUOR_ENUM_NAMED_VALUE( "PropBlocksAFirst", BlockTypeIds_PropBlocksAFirst ),
        QUOR_ENUM_NAMED_VALUE( "InvisiblePickableCollisionBlocksCameraDisplacesFluid",
                               BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid ),
        QUOR_ENUM_NAMED_VALUE( "PropBlocksALast", BlockTypeIds_PropBlocksALast ),
        QUOR_ENUM_NAMED_VALUE( "ReservedBlocksALast", BlockTypeIds_ReservedBlocksALast ),
        QUOR_ENUM_NAMED_VALUE( "ConservativeBlock", BlockTypeIds_ConservativeBlock ),
        QUOR_ENUM_NAMED_VALUE( "ReservedBlocksBFirst", BlockTypeIds_ReservedBlocksBFirst ),
        QUOR_ENUM_NAMED_VALUE( "InvisiblePickableCollisionBlocksCamera", BlockTypeIds_InvisiblePickableCollisionBlocksCamera ),
        QUOR_ENUM_NAMED_VALUE( "PropBlocksBFirst", BlockTypeIds_PropBlocksBFirst ),
        QUOR_ENUM_NAMED_VALUE( "Invisible", BlockTypeIds_Invisible ),
        QUOR_ENUM_NAMED_VALUE( "InvisibleCollision", BlockTypeIds_InvisibleCollision ),
        QUOR_ENUM_NAMED_VALUE( "InvisiblePickable", BlockTypeIds_InvisiblePickable ),
        QUOR_ENUM_NAMED_VALUE( "InvisiblePickableCollision", BlockTypeIds_InvisiblePickableCollision ),
        QUOR_ENUM_NAMED_VALUE( "PropBlocksBLast", BlockTypeIds_PropBlocksBLast ),
        QUOR_ENUM_NAMED_VALUE( "ReservedBlocksBLast", BlockTypeIds_ReservedBlocksBLast ),
        QUOR_ENUM_NAMED_VALUE( "Count", BlockTypeIds_Count ) );
}  // namespace quor
