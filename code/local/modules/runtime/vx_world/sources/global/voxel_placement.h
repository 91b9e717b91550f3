#pragma once

// The operations that write blocks: placement on a running island, and the writes of the island generator, the
// dungeon stamper and prop placement.

#include "entity/sources/global/component_types.h"
#include "entity/sources/global/entity_template.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;
    struct WorldBlockingCommonInitData;

    // The island's fluid cells as the voxel writers change them.
    class VoxelFluidCells
    {
      public:
        // The cell of a voxel whose block changed: whether it displaces fluid, collides and blocks the camera.
        virtual void setSolidAt( uint32_t x, uint32_t y, uint32_t z, bool displaces, bool collides,
                                 bool blocksCamera ) = 0;

      protected:
        ~VoxelFluidCells() = default;
    };

    // The island's height map as the voxel writers keep it current.
    class VoxelHeightColumns
    {
      public:
        // Recomputes the column of the voxel from the chunks.
        virtual void onVoxelChanged( const ChunkHandler* pChunks, VoxelIndex index ) = 0;

      protected:
        ~VoxelHeightColumns() = default;
    };

    // The levels of the island's fluid cells (0..127), for code that pours fluid.
    class VoxelFluidLevels
    {
      public:
        virtual bool canHoldFluid( uint32_t x, uint32_t y, uint32_t z ) = 0;
        virtual uint8_t getLevel( uint32_t x, uint32_t y, uint32_t z ) = 0;
        virtual void setLevel( uint32_t x, uint32_t y, uint32_t z, uint8_t level ) = 0;
        // The cell's fluid blob is to be saved and sent again.
        virtual void markBlobChanged( uint32_t x, uint32_t y, uint32_t z ) = 0;

      protected:
        ~VoxelFluidLevels() = default;
    };

    // A box of columns with a byte height per column, x fastest: heights[ (x - minX) + (z - minZ) * (maxX - minX) ].
    struct FluidPourBox
    {
        uint32_t minX, minZ;
        uint32_t maxX, maxY, maxZ;  // exclusive
        const uint8_t* pHeights;
    };

    // Pours amount cells of fluid (clamped to 0..1) into every column whose height is above 0: from that height up to
    // the box's top, until a cell cannot hold fluid or the amount is used up, each cell filled by at most what it
    // still takes (127 is full). The server does not call it.
    void pourFluidAboveHeights( VoxelFluidLevels* pFluid, const FluidPourBox& box, float amount );

    // What the generator, dungeon stamping and prop placement write voxels through.
    struct VoxelEditContext
    {
        VoxelFluidCells* pFluid;          // none: fluids are not touched
        const uint8_t* pBlockTypeFlags;   // 256 BlockTypeDataFlags of the block type table, by block type
        ChunkHandler* pChunks;
        VoxelHeightColumns* pHeightMap;   // none: no column is updated
    };

    // The fluid cell of a voxel that now holds the block type.
    void updateFluidCellForBlock( const VoxelEditContext& context, VoxelIndex index, uint8_t blockType );

    // Writes into an empty voxel only; ConservativeBlock (250) writes 0, so it keeps whatever is there. The
    // height map is updated when the flag is 1, the fluid cell always. InvalidVoxelIndex does nothing.
    void placeGeneratedBlock( const VoxelEditContext& context, uint8_t blockType, VoxelIndex index,
                              uint8_t updateHeightMap );

    namespace worldgeneration
    {
        // Sets the voxel to 0 (creating its chunk inside the box); the fluid cell becomes fluid-capable.
        void clearVoxel( const VoxelEditContext& context, VoxelIndex index, uint8_t updateHeightMap );
    }

    // A shape: runs of one block type each with their offsets in voxel units.
    struct VoxelShapeRun
    {
        uint8_t blockType;
        const Vector3* pOffsets;
        uint64_t offsetCount;
    };

    struct VoxelShape
    {
        const VoxelShapeRun* pRuns;
        uint64_t runCount;
    };

    // Rotates every offset, adds the position and replaces what is there with the run's block type; with removeOnly
    // set it only clears occupied voxels. Offsets outside the voxel space are skipped. Always true.
    bool placeVoxelShape( const VoxelEditContext& context, const VoxelShape& shape, const Vector3& position,
                          const Quaternion& orientation, uint8_t updateHeightMap, uint8_t removeOnly );

    namespace ComponentConfigList
    {
        // The signature CRC of WorldBlockingComponent::InitData.
        constexpr uint32_t WorldBlockingInitDataSignatureCrc = 0xffc0bfa9u;
        // The configuration of the template's first world-blocking component (the blocking shape a plant's next
        // stage would take), or none.
        const void* findGrowFootprintConfig( const ds::DynamicArray< ComponentDeclaration >& components );
    }  // namespace ComponentConfigList

    // What block placement on a running island needs of the island's world state, which implements it.
    class IslandVoxelWriter
    {
      public:
        // May the user put a block into the voxel (user 0xffff is the server itself).
        virtual bool canAddVoxelAt( VoxelIndex index, uint16_t user ) = 0;
        // Writes the voxel, creating its chunk, marking it changed and notifying the chunk replication.
        virtual void setVoxel( uint8_t blockType, VoxelIndex index ) = 0;

      protected:
        ~IslandVoxelWriter() = default;
    };

    // What gameplay code (the impacts' voxel nodes) changes a running island's voxels through: the island's world
    // state, so that every edit reaches the clients as a chunk change and is saved with the island.
    class IslandVoxelEditor : public IslandVoxelWriter
    {
      public:
        // The block type in the voxel; 0 for a chunk that is not loaded.
        virtual uint8_t getVoxelType( VoxelIndex index ) = 0;
        // May the user remove or replace the block in the voxel.
        virtual bool canChangeVoxelAt( VoxelIndex index, uint16_t user ) = 0;
        // May the user change the island at all (its and the user's modification rights).
        virtual bool canUserModifyIsland( uint32_t user ) = 0;
        // Removal and placement with their fluid and height updates; refused silently without the rights.
        virtual void removeVoxel( VoxelIndex index, uint16_t user ) = 0;
        virtual void setBlockAtIndex( uint8_t blockType, VoxelIndex index, uint16_t user ) = 0;

      protected:
        ~IslandVoxelEditor() = default;
    };

    // What placing a prop from an impact needs of a running island: whether the prop's blocking shape fits, and
    // the turn its placer chose.
    class IslandPropPlacement
    {
      public:
        // The shape's default configuration fits at the position and the user may put its voxels there.
        virtual bool canPlaceBlockingShape( const WorldBlockingCommonInitData& data, const Vector3& position,
                                            const Quaternion& orientation, uint16_t user ) = 0;
        // The prop placement orientation that a player's control keeps; the identity for any other entity.
        virtual Quaternion getPropPlacementOrientation( EntityId entity ) = 0;

      protected:
        ~IslandPropPlacement() = default;
    };

    // Places a block on a running island when the rules allow it, then updates its fluid cell and height column.
    // A refused placement is silent.
    void setBlockAtIndex( IslandVoxelWriter* pWorld, const VoxelEditContext& context, uint8_t blockType,
                          VoxelIndex index, uint16_t user );
}  // namespace quor
