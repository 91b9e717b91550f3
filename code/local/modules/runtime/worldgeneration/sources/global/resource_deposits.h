#pragma once

// Resource deposits: parts of a sub-island's terrain replaced by ore and other deposit blocks, layer by layer of its
// ground, in four shapes (bubbles, veins, layers, protrusions into caves). Also the chunk getter with which a live
// island creates the chunks that a dungeon injection touches.

#include "base/sources/global/random.h"
#include "vx_world/sources/global/voxel_index.h"
#include "worldgeneration/sources/global/generation_parameters.h"
#include "worldgeneration/sources/global/noise.h"
#include "worldgeneration/sources/global/terrain_context.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;

    // One distribution rule of a block or ore type: the theme's block distribution definition.
    using DepositRule = BlockDistributionDefinition;

    // The rules of one island-template mask.
    struct DepositRuleSet
    {
        uint32_t templateMask;
        const DepositRule* pRules;
        uint32_t ruleCount;
    };

    // A block or ore type with its rule sets.
    struct DepositBlockType
    {
        uint8_t voxelType;
        bool doNotOverride;  // block types only: never replaced by a deposit
        const DepositRuleSet* pRuleSets;
        uint32_t ruleSetCount;
    };

    struct DepositBlockTypeList
    {
        const DepositBlockType* pTypes;
        uint32_t count;
    };

    // The voxel types among which a bubble deposit may sit.
    struct DepositWhiteList
    {
        const uint8_t* pTypes;
        uint32_t count;
    };

    // Voxel types that no deposit replaces.
    struct DoNotOverrideSet
    {
        uint64_t bits[ 4 ];

        void add( uint8_t type ) { bits[ type >> 6 ] |= uint64_t( 1u ) << ( type & 63u ); }
        bool contains( uint8_t type ) const { return ( bits[ type >> 6 ] >> ( type & 63u ) & 1u ) != 0u; }
    };

    // Every ore type's voxel type, then every block type marked doNotOverride.
    DoNotOverrideSet buildDoNotOverrideSet( const DepositBlockTypeList& blockTypes, const DepositBlockTypeList& oreTypes );

    constexpr uint32_t DepositBlobRetries = 50u;
    constexpr uint32_t DepositFailureLimit = 65u;
    constexpr uint32_t DepositBlobSide = 5u;
    constexpr uint32_t DepositBlobMaskSize = DepositBlobSide * DepositBlobSide;

    // The deposit phase of a sub-island: every block type's rules, then every ore type's, of the island template.
    // Answers the blocks placed.
    uint64_t placeSubIslandDeposits( const TerrainContext& context, MersenneTwister* pRandom, uint32_t islandTemplateId,
                                     const DepositBlockTypeList& blockTypes, const DepositBlockTypeList& oreTypes,
                                     const DepositWhiteList& whiteList );

    uint64_t placeResourceDeposits( const TerrainContext& context, MersenneTwister* pRandom, const DepositRule& rule,
                                    uint8_t voxelType, uint32_t overlappingLayers, const DepositWhiteList& whiteList,
                                    const DoNotOverrideSet& doNotOverride );

    // One blob of a bubble or cave-protrusion deposit within the layers, up to the budget; false when no try found
    // room (the count is then 0).
    void placeBubbleDeposit( uint64_t* pCount, const TerrainContext& context, MersenneTwister* pRandom,
                             DistributionScheme scheme, uint32_t topMantle, uint32_t bottomMantle, uint64_t budget,
                             const DepositRule& rule, uint8_t voxelType, const DepositWhiteList& whiteList,
                             const DoNotOverrideSet& doNotOverride );

    uint64_t placeSedimentVein( const TerrainContext& context, MersenneTwister* pRandom, uint32_t topMantle,
                                uint32_t bottomMantle, const Noise& noiseA, const Noise& noiseB, uint8_t voxelType,
                                const DoNotOverrideSet& doNotOverride );

    uint64_t placeSedimentLayer( const TerrainContext& context, MersenneTwister* pRandom, uint32_t topMantle,
                                 uint32_t bottomMantle, float thicknessFactor, const Noise& noise, uint8_t voxelType,
                                 const DoNotOverrideSet& doNotOverride );

    // A blob in a 5 x 5 x 5 cube: byte x * 5 + y holds bit z. Shrinks it until it has at most limit cells (16
    // rounds at most); answers its cell count.
    uint64_t buildDepositBlob( uint8_t* pMask, MersenneTwister* pRandom, uint64_t limit );

    // What a live island does with a chunk that world generation changed or created.
    class LiveIslandChunks
    {
      public:
        virtual ChunkHandler* getChunkHandler() = 0;
        // Every client's replication record of the chunk is reset and the chunk marked dirty.
        virtual void resetChunkReplication( ChunkIndex chunk ) = 0;
        // Class of one 512-byte blob: 0 all empty, 1 all terrain, 2 mixed; the blob is marked changed.
        virtual void setChunkBlobClass( ChunkIndex chunk, uint32_t blob, uint8_t blobClass ) = 0;
        // The island's chunk getter takes the chunk up.
        virtual void loadChunk( ChunkIndex chunk ) = 0;

      protected:
        ~LiveIslandChunks() = default;
    };

    void getOrCreateIslandChunk( LiveIslandChunks* pIsland, ChunkIndex chunk );
}  // namespace quor
