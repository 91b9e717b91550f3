/*
 * Builds a terrain fixture from a seed, places stone and ore deposits and then a
 * quantity-distributed prop on it, and hashes every loaded chunk. The test uses that hash three
 * ways: the same seed must give the same hash, the next seed must give a different one, and the
 * value must stay pinned. generateAndHash keeps all of its state in locals: the fixture with its
 * random generator, the rule tables and the entity buffer. Two calls with the same seed therefore
 * start from the same place. Deposits are placed before props and the hash is taken after both, so
 * it covers the whole sequence of draws.
 */
#include "base/sources/global/xx_hash.h"
#include "entity/sources/global/entity_template.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "worldgeneration/sources/global/prop_placement.h"
#include "worldgeneration/sources/global/resource_deposits.h"

#include "prop_test_support.h"
#include "worldgeneration_testsupport/sources/global/terrain_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    namespace
    {
        // Deposits of all four shapes and a quantity of props on the fixture's sub-island; answers the XXH32 of every
        // loaded chunk's index and voxels, in chunk index order.
        uint32_t generateAndHash( uint32_t seed )
        {
            // The fixture is built from the seed alone. Its random generator is then drawn from by
            // the deposit pass and the prop pass in turn, so the order of those two calls is part
            // of what the hash pins.
            test::TerrainFixture fixture( seed );
            // A cave for the protrusions.
            for( uint32_t x = 40u; x < 90u; ++x )
            {
                for( uint32_t z = 40u; z < 90u; ++z )
                {
                    // x and z run from 40 to 89 and y from 44 to 47, so 50 × 50 × 4 = 10000 voxels
                    // are set to type 0.
                    for( uint32_t y = 44u; y < 48u; ++y )
                    {
                        fixture.chunks.set( x, y, z, 0u );
                    }
                }
            }
            // Block type 2 gets two stone rules, a sediment layer and a sediment vein. The ore
            // rules for type 9 cover bubbles and cave protrusions, so all four deposit shapes run
            // in one pass.
            const DepositRule stoneRules[] = {
                { EarthMantle_Upper, EarthMantle_Lower, DepositShape_SedimentLayer, 1000u, 0u, 0u },
                { EarthMantle_EarthsCrust, EarthMantle_Upper, DepositShape_SedimentVein, 3000u, 0u, 0u },
            };
            const DepositRuleSet stoneSets[] = { { 0xffffffffu, stoneRules, 2u } };
            const DepositBlockType blockTypes[] = { { 2u, false, stoneSets, 1u } };
            const DepositRule oreRules[] = {
                { EarthMantle_EarthsCrust, EarthMantle_Lower, DepositShape_Bubble, 1500u, 4u, 10u },
                { EarthMantle_Upper, EarthMantle_Upper, DepositShape_CaveProtrusions, 3000u, 3u, 6u },
            };
            // This set's mask has only bit 2 set, while the stone set's mask has every bit set.
            const DepositRuleSet oreSets[] = { { 1u << 2u, oreRules, 2u } };
            const DepositBlockType oreTypes[] = { { 9u, false, oreSets, 1u } };
            const uint8_t whiteTypes[] = { 0u, 1u, 2u };
            // The deposits draw from fixture.random before placeProps does, so any change in the
            // number of deposit draws shifts every prop that follows.
            placeSubIslandDeposits( fixture.context, &fixture.random, 2u, { blockTypes, 1u }, { oreTypes, 1u },
                                    { whiteTypes, 3u } );

            const Vector3 offsets[] = { { 0.0f, 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f, 0.0f } };
            // The prop's footprint is block type 7 at the prop's own voxel and one voxel along +x;
            // the count check for type 7 below looks for these blocks.
            const BlockEntry entries[] = { { BlockTypeIds( 7 ), { const_cast< Vector3* >( offsets ), 2u } } };
            BlockingConfig config{};
            config.blockData = { const_cast< BlockEntry* >( entries ), 1u };
            WorldBlockingInitData initData{};
            initData.commonInitData.blockingConfigs = { &config, 1u };
            const ComponentDeclaration declaration{ &initData, ComponentConfigList::WorldBlockingInitDataSignatureCrc, "B" };
            EntityTemplate entityTemplate{};
            entityTemplate.components = { const_cast< ComponentDeclaration* >( &declaration ), 1u };
            // getTemplateData ignores its argument and always answers the one template, so the CRC
            // 0x5151 in the definition needs no matching entry.
            struct OneTemplate final : PropTemplateLookup
            {
                const EntityTemplate* pTemplate;
                const EntityTemplate* getTemplateData( uint32_t ) const override { return pTemplate; }
            } lookup;
            lookup.pTemplate = &entityTemplate;
            const EntityCreationParameterConfig& s_config = test::getPropCreationParameterConfig();
            // The list holds up to 64 entities, above the definition's maxCount of 20, and starts
            // with count 0.
            std::vector< GeneratedEntity > entities( 64u );
            GeneratedEntityList list{ entities.data(), 0u, 64u };
            const uint32_t crc = 0x5151u;
            PropSpawnDefinition definition{};
            definition.pTemplateCrcs = &crc;
            definition.templateCount = 1u;
            definition.distributionScheme = DistributionScheme_Vegetation;
            definition.distributionType = QuantityDistributionSignature;
            definition.minCount = 5u;
            definition.maxCount = 20u;
            definition.avoidIslandBorders = true;
            placeProps( &list, fixture.context, &fixture.random, definition, PropPlacementInput{ &lookup, &s_config, 1.0f } );

            std::vector< uint8_t > bytes;
            const ChunkHandler& chunks = fixture.chunks.chunks;
            // The loop walks every slot of the index map in ascending order and skips empty ones.
            // The byte stream then depends on which chunks exist and on what they hold, not on the
            // order in which they were loaded.
            for( ChunkIndex chunk = 0u; chunk < chunks.indexMapSize; ++chunk )
            {
                const ChunkRecord* pRecord = chunks.findChunk( chunk );
                if( pRecord == nullptr )
                {
                    continue;
                }
                // The index's raw bytes, in host byte order, go in ahead of each chunk's voxels,
                // so the same voxels in another chunk give a different hash.
                const uint8_t* pIndex = reinterpret_cast< const uint8_t* >( &chunk );
                bytes.insert( bytes.end(), pIndex, pIndex + sizeof( chunk ) );
                bytes.insert( bytes.end(), pRecord->voxels, pRecord->voxels + ChunkVoxelCount );
            }
            // Besides the hash, each pass must be seen to have written its block type: stone 2,
            // ore 9 and prop footprint 7.
            EXPECT_GT( fixture.count( 2u ), 0u );
            EXPECT_GT( fixture.count( 9u ), 0u );
            EXPECT_GT( fixture.count( 7u ), 0u );
            return computeXxHash32( bytes.data(), bytes.size() );
        }
    }  // namespace

    TEST( GenerationDeterminism, ASeedReproducesTheGeneratedVoxels )
    {
        // There are three full runs. The first is repeated with the same seed, a second seed one
        // higher must differ, and the first result is then compared with the pinned value.
        const uint32_t first = generateAndHash( 20261213u );
        EXPECT_EQ( first, generateAndHash( 20261213u ) );
        EXPECT_NE( first, generateAndHash( 20261214u ) );
        // Pinned: a change of this value changes every island generated from a stored seed.
        EXPECT_EQ( first, 0x484409f3u );
    }
}  // namespace quor
