/*
 * Tests whole-island generation on a small island and some of the generator's helpers. SmallIsland
 * owns everything one run needs: the chunk storage, the fluid volume, the parameters, a template
 * set and an allocator that records live blocks, all wired into one IslandGenerationInput. run()
 * sets the seed and calls generateIslandWorld. The hash and count helpers then read the chunks,
 * the fluid, the entity list and the header that the run left behind. FakeTemplates answers
 * template lookups, portal and landing-pad checks and rotting footprints from a fixed list. The
 * remaining tests call helpers directly: plateau levels, sub-island lerping, the portal ring, prop
 * validation and the spawn position.
 */
#include "base/sources/global/trace.h"
#include "base/sources/global/xx_hash.h"
#include "entity/sources/global/entity_template.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "gameframework/sources/global/build_information.h"
#include "server_components/sources/global/server_component_types.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"
#include "worldgeneration_testsupport/sources/global/generation_test_parameters.h"
#include "worldgeneration/sources/global/island_generator.h"
#include "worldgeneration/sources/global/spawn_position.h"
#include "worldgeneration/sources/global/terrain_pass.h"

#include "prop_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <set>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        // These template CRCs mean something only through FakeTemplates: isPortal, isLandingPad,
        // and the grow components of the two plants.
        constexpr uint32_t PadTemplate = 0x1000u;
        constexpr uint32_t PadTemplateB = 0x1001u;
        constexpr uint32_t PortalTemplate = 0x2000u;
        constexpr uint32_t LockedPortal = 0x3000u;
        constexpr uint32_t UnlockedPortal = 0x3001u;
        // The portal targets in the portal tests name this theme CRC. SmallIsland registers theme
        // data under it with LockedPortal and UnlockedPortal.
        constexpr uint32_t TargetTheme = 0xabcd0001u;
        constexpr uint32_t PlantTemplate = 0x4000u;
        constexpr uint32_t DryPlantTemplate = 0x4001u;

        // Templates without components but for the plants: placement needs no footprint; the kinds come from the
        // sets below. The plants grow on a one-voxel footprint; only the first is deleted at generation when it
        // would rot.
        class FakeTemplates final : public IslandGenerationTemplates
        {
          public:
            // The body runs after every member is initialised, so rottingPlant and dryPlant are
            // complete when the plants take them. Those arrays, the footprint and plantBlocking
            // all point at sibling members, so a copy of a FakeTemplates would still point into
            // the original.
            FakeTemplates()
            {
                for( uint32_t crc : { PadTemplate, PadTemplateB, PortalTemplate, LockedPortal, UnlockedPortal,
                                      PlantTemplate, DryPlantTemplate } )
                {
                    EntityTemplate entity{};
                    entity.templateCRC = crc;
                    if( crc == PlantTemplate || crc == DryPlantTemplate )
                    {
                        entity.components = { crc == PlantTemplate ? rottingPlant : dryPlant, 2u };
                    }
                    m_templates.push_back( entity );
                }
            }
            // A linear search by CRC. It answers a pointer into m_templates, which is filled only
            // in the constructor and so never reallocates afterwards. Unknown CRCs such as 0x9999
            // give null.
            const EntityTemplate* getTemplateData( uint32_t templateCrc ) const override
            {
                for( const EntityTemplate& entity : m_templates )
                {
                    if( entity.templateCRC == templateCrc )
                    {
                        return &entity;
                    }
                }
                return nullptr;
            }
            bool isPortal( uint32_t crc ) const override
            {
                return crc == PortalTemplate || crc == LockedPortal || crc == UnlockedPortal;
            }
            bool isLandingPad( uint32_t crc ) const override { return crc == PadTemplate || crc == PadTemplateB; }
            // This goes through getTemplateData, so an unknown CRC hands null to
            // findRottingFootprint, which the footprint test shows answers null.
            const BlockingConfig* getRottingFootprint( uint32_t crc ) const override
            {
                return findRottingFootprint( getTemplateData( crc ) );
            }

            // A plant standing on one voxel.
            Vector3 plantVoxel{ 0.0f, 0.0f, 0.0f, 0.0f };
            // Block type 245 at offset 0, the plant's own voxel; the entry keeps plantVoxel's
            // address.
            BlockEntry plantBlocks[ 1 ] = { { BlockTypeIds( 245 ), { &plantVoxel, 1u } } };
            BlockingConfig plantFootprint = makePlantFootprint();
            WorldBlockingInitData plantBlocking{ { { &plantFootprint, 1u }, 0u, 0u } };
            ServerGrowComponent::InitData rotting = makeGrow( true );
            ServerGrowComponent::InitData dry = makeGrow( false );
            // Both plants share plantBlocking and so the same one-voxel footprint; only their grow
            // data differs. The footprint test therefore tells them apart by
            // deleteInWorldGenerationWhenRotting alone.
            ComponentDeclaration rottingPlant[ 2 ] = {
                { &rotting, ServerGrowComponent::TypeCrc, "ServerGrowComponent" },
                { &plantBlocking, ComponentConfigList::WorldBlockingInitDataSignatureCrc, "World Blocking Component" } };
            ComponentDeclaration dryPlant[ 2 ] = {
                { &dry, ServerGrowComponent::TypeCrc, "ServerGrowComponent" },
                { &plantBlocking, ComponentConfigList::WorldBlockingInitDataSignatureCrc, "World Blocking Component" } };

          private:
            // Every grow field except the delete flag stays value-initialised.
            static ServerGrowComponent::InitData makeGrow( bool deleteWhenRotting )
            {
                ServerGrowComponent::InitData grow{};
                grow.deleteInWorldGenerationWhenRotting = deleteWhenRotting;
                return grow;
            }
            BlockingConfig makePlantFootprint()
            {
                BlockingConfig footprint{};
                footprint.blockData = { plantBlocks, 1u };
                return footprint;
            }

            std::vector< EntityTemplate > m_templates;
        };

        // A Small Test island: 128^3, no node (Test template, no dungeons, no fallbacks), one sub-island.
        struct SmallIsland
        {
            // It records live blocks. The first test compares their number before and after a run
            // to see that generation gives back everything it allocated.
            test::RecordingAllocator allocator;
            ChunkHandler chunks;
            VoxelFluid* pFluid = nullptr;
            IslandHeaderData header{};
            // buffer is declared before entities, so it already holds its GeneratedEntityCapacity
            // entries when entities takes buffer.data().
            std::vector< GeneratedEntity > buffer = std::vector< GeneratedEntity >( GeneratedEntityCapacity );
            GeneratedEntityList entities{ buffer.data(), 0u, GeneratedEntityCapacity };
            IslandGenerationParameters parameters = test::makeSmallWorldParameters();
            // holder keeps the address of parameters. Edits to parameters made after construction,
            // as in the plateau test, therefore reach the run.
            IslandGenerationParametersGenericResource holder{ &parameters };
            IslandGenerationConfig config{};
            ServerIslandTheme theme{};
            ServerBundle bundle{};
            ServerIslandThemeData themeData{};
            FakeTemplates templates;
            // One flag byte per block type. The constructor marks every type except 0 as
            // displacing fluid.
            uint8_t flags[ 256 ] = {};
            IslandGenerationInput input{};
            std::vector< EntityPlaceOnceDistributionDefinition > propDefinitions;
            std::vector< const EntityDistributionDefinition* > props;
            std::vector< uint32_t > propTemplates;

            // Every member is wired into input by address, so a SmallIsland must stay where it was
            // built. size sets the width and depth, while the height is always 128. A failed
            // create is only reported through EXPECT, and construction carries on.
            explicit SmallIsland( uint32_t size = 128u )
            {
                chunks.pAllocator = &allocator;
                EXPECT_TRUE( chunks.create( IslandSize{ size, 128u, size } ) );
                VoxelFluidCreateResult result = VoxelFluid::create( &allocator, IslandSize{ size, 128u, size } );
                EXPECT_EQ( result.error, ErrorId_Ok );
                // The new fluid volume's clear is stepped until it stops answering
                // ErrorId_TimeOut, and only then is its fluid pointer taken.
                while( result.clear.step() == ErrorId_TimeOut )
                {
                }
                pFluid = result.clear.pFluid;
                config.templateId = IslandTemplateId( 7 );
                // Only the small-world parameters are set here; the ring-islet test adds
                // large-world and debris entries itself.
                config.generationParametersSmallWorld = { false, { &holder } };
                for( uint32_t t = 1u; t < 256u; ++t )
                {
                    flags[ t ] = uint8_t( BlockTypeDataFlags_DisplacesFluid );
                }
                // Links that name TargetTheme find their portals here: LockedPortal for a locked
                // link and UnlockedPortal for an active one.
                themeData.islandTheme.themeCRC = TargetTheme;
                themeData.portalEntity = LockedPortal;
                themeData.activePortalEntity = UnlockedPortal;
                bundle.islandThemeData = { &themeData, 1u };
                input.pAllocator = &allocator;
                input.pChunks = &chunks;
                input.pFluid = pFluid;
                input.pBlockTypeFlags = flags;
                input.pHeader = &header;
                input.pEntities = &entities;
                input.theme.pTheme = &theme;
                // The first test reads this theme CRC back from the header.
                input.theme.themeCrc = 0x7e57u;
                input.pConfig = &config;
                input.pBundle = &bundle;
                input.pTemplates = &templates;
                input.pCreationParameterConfig = &test::getPropCreationParameterConfig();
                // With no node portals and no fallback pads or portals, a run without props ends
                // with no entities, as the first test checks.
                input.node.placePortals = 0u;
                input.node.templateId = 7u;
                input.node.disableFallbackLandingPadPlacement = 1u;
                input.node.disableFallbackPortalPlacement = 1u;
                // At most one sub-island, covering 1.0 of the area, with no vertical variance and
                // no separation. The dungeon traces show it as 128x128 at 64|64.
                input.subIslandConfig = SubIslandConfig{ 1u, 1.0f, 0.0f, 0.0f, 0.0f };
                input.width = size;
                input.height = 128u;
                input.depth = size;
                // The first test finds this string's value, 4711, in the header's
                // generationVersion.
                input.pBuildNumber = "4711";
            }
            // The fluid and the chunks are released in the body, while the allocator member they
            // were made with still exists.
            ~SmallIsland()
            {
                VoxelFluid::destroy( &allocator, pFluid );
                chunks.destroy();
            }

            // A place-once prop of each template, in this order.
            void addPlaceOnceProps( std::initializer_list< uint32_t > templateCrcs )
            {
                // propDefinitions is resized before any pointer to it is taken, and props is
                // rebuilt from scratch each time. A second call therefore keeps no pointer from
                // before a reallocation.
                propTemplates.assign( templateCrcs );
                propDefinitions.resize( propTemplates.size() );
                props.clear();
                for( size_t i = 0u; i < propTemplates.size(); ++i )
                {
                    EntityPlaceOnceDistributionDefinition& definition = propDefinitions[ i ];
                    definition = {};
                    // Each definition's pool points at its own entry of propTemplates, which keeps
                    // its size until the next call.
                    definition.entityPool.entityTemplates = { &propTemplates[ i ], 1u };
                    definition.distributionScheme = DistributionScheme_RandomOnSurface;
                    definition.distributionType = PlaceOnceDistributionSignature;
                    props.push_back( &definition );
                }
                input.theme.ppProps = props.data();
                input.theme.propCount = uint32_t( props.size() );
            }

            bool run( uint32_t seed )
            {
                input.seed = seed;
                return generateIslandWorld( input );
            }

            // XXH32 over every chunk's index and voxels, in chunk index order.
            uint32_t hashVoxels() const
            {
                std::vector< uint8_t > bytes;
                // Same layout as the determinism test's hash: the 4 bytes of the uint32_t index,
                // then the chunk's voxels, with empty slots skipped.
                for( uint32_t c = 0u; c < chunks.indexMapSize; ++c )
                {
                    const ChunkRecord* pRecord = chunks.findChunk( ChunkIndex( c ) );
                    if( pRecord == nullptr )
                    {
                        continue;
                    }
                    bytes.insert( bytes.end(), reinterpret_cast< const uint8_t* >( &c ),
                                  reinterpret_cast< const uint8_t* >( &c ) + 4u );
                    bytes.insert( bytes.end(), pRecord->voxels, pRecord->voxels + ChunkVoxelCount );
                }
                return computeXxHash32( bytes.data(), bytes.size() );
            }

            // XXH32 over the voxels' hash, every entity (template, voxel, creation parameters) in list order and the
            // header's arrival point: what a run leaves behind.
            uint32_t hashIsland() const
            {
                std::vector< uint8_t > bytes;
                const auto append = [ &bytes ]( const void* pData, size_t size )
                {
                    const uint8_t* pBytes = static_cast< const uint8_t* >( pData );
                    bytes.insert( bytes.end(), pBytes, pBytes + size );
                };
                // The voxels enter as their 4-byte hash. The entity fields follow in list order,
                // so the same entities in another order give another result.
                const uint32_t voxels = hashVoxels();
                append( &voxels, sizeof( voxels ) );
                for( uint64_t i = 0u; i < entities.count; ++i )
                {
                    const GeneratedEntity& entity = entities.pEntries[ i ];
                    append( &entity.templateCRC, sizeof( entity.templateCRC ) );
                    append( &entity.voxelIndex, sizeof( entity.voxelIndex ) );
                    append( &entity.creationParameter.creationMask, sizeof( entity.creationParameter.creationMask ) );
                    // Only the payload's used size is appended, so bytes past size never reach the
                    // hash.
                    append( entity.creationParameter.payload, entity.creationParameter.size );
                }
                append( &header.playerSpawnPosition, sizeof( header.playerSpawnPosition ) );
                return computeXxHash32( bytes.data(), bytes.size() );
            }

            // Walks pRecords directly rather than the index map, counting matches over every voxel
            // of every record.
            uint64_t countVoxels( uint8_t type ) const
            {
                uint64_t total = 0u;
                for( uint64_t r = 0u; r < chunks.recordCount; ++r )
                {
                    for( uint8_t voxel : chunks.pRecords[ r ].voxels )
                    {
                        total += voxel == type ? 1u : 0u;
                    }
                }
                return total;
            }

            uint64_t countFluidCells() const
            {
                uint64_t total = 0u;
                for( uint32_t x = 0u; x < input.width; ++x )
                {
                    for( uint32_t z = 0u; z < input.depth; ++z )
                    {
                        for( uint32_t y = 0u; y < 128u; ++y )
                        {
                            const uint8_t cell = pFluid->getCell( x, y, z )[ 0 ];
                            // A cell counts when its first byte is nonzero and its top bit is
                            // clear. For example 0x05 counts, but 0x00 and 0x85 do not.
                            total += ( cell & 0x80u ) == 0u && cell != 0u ? 1u : 0u;
                        }
                    }
                }
                return total;
            }

            uint8_t readUint8( const GeneratedEntity& entity, uint32_t field ) const
            {
                // The byte starts at 0xee, so a read that leaves it untouched shows as 0xee rather
                // than as a plausible 0.
                uint8_t value = 0xeeu;
                CreationParameter::readField( ValueImage{ &value, 1u }, field, &entity.creationParameter,
                                              input.pCreationParameterConfig );
                return value;
            }
        };
    }  // namespace

    TEST( IslandGenerator, ASmallTestIslandIsTheSameForTheSameSeedAndPinnedByItsVoxelHash )
    {
        SmallIsland first;
        // Taken after construction, so the last check sees only blocks the run took and did not
        // give back.
        const size_t blocksBefore = first.allocator.liveBlocks.size();
        ASSERT_TRUE( first.run( 20261213u ) );
        const uint32_t hash = first.hashVoxels();
        SmallIsland second;
        ASSERT_TRUE( second.run( 20261213u ) );
        // Two separate SmallIsland objects with the same seed must give equal voxel hashes.
        EXPECT_EQ( hash, second.hashVoxels() );
        // Any change of a draw, a noise or a phase's order moves this value.
        EXPECT_EQ( hash, 0x664ca209u ) << std::hex << hash;

        SmallIsland other;
        ASSERT_TRUE( other.run( 7u ) );
        // Seed 7 must move the hash.
        EXPECT_NE( hash, other.hashVoxels() );

        // What the island holds: terrain only (the theme has no deposits), rain water, the header of the run.
        EXPECT_GT( first.countVoxels( 1u ), 100000u );
        // Every voxel of every record is 0 or 1, so the run wrote no other block type.
        EXPECT_EQ( first.countVoxels( 1u ) + first.countVoxels( 0u ), first.chunks.recordCount * ChunkVoxelCount );
        EXPECT_GT( first.countFluidCells(), 0u );
        // The header carries the run's seed, the build number read as 4711 and the theme CRC given
        // in input.
        EXPECT_EQ( first.header.seed, 20261213u );
        EXPECT_EQ( first.header.generationVersion, 4711u );
        EXPECT_EQ( first.header.themeCRC, 0x7e57u );
        EXPECT_FLOAT_EQ( first.header.playerSpawnPosition.x, 32.0f );  // no landing pad: width / 4
        EXPECT_FLOAT_EQ( first.header.playerSpawnPosition.y, 128.0f );
        // With no props and no fallbacks, the entity list stays empty.
        EXPECT_EQ( first.entities.count, 0u );
        EXPECT_EQ( first.allocator.liveBlocks.size(), blocksBefore );  // the run gives back all it took
    }

    // A run is a function of its seed and its input alone: the same blocks, props and arrival point on whatever
    // thread it runs, beside whatever other runs, and however the threads interleave.
    TEST( IslandGenerator, TwoRunsOnTwoThreadsDoNotShareState )
    {
        const auto withProps = []( SmallIsland* pIsland )
        { pIsland->addPlaceOnceProps( { PadTemplate, PlantTemplate } ); };
        // The reference runs alone on this thread before any other. Every threaded run of seed 99
        // must match its hash.
        SmallIsland reference;
        withProps( &reference );
        ASSERT_TRUE( reference.run( 99u ) );
        // Both the pad and the plant are placed, so the hash covers entities and a spawn point
        // taken from a pad.
        ASSERT_EQ( reference.entities.count, 2u );
        SmallIsland a;
        SmallIsland b;
        SmallIsland other;
        withProps( &a );
        withProps( &b );
        withProps( &other );
        bool okA = false;
        bool okB = false;
        // A run of another seed goes on beside them, with state of its own.
        std::thread threadOther( [ & ] { other.run( 5u ); } );
        std::thread threadA( [ & ] { okA = a.run( 99u ); } );
        std::thread threadB( [ & ] { okB = b.run( 99u ); } );
        threadA.join();
        threadB.join();
        threadOther.join();
        EXPECT_TRUE( okA && okB );
        EXPECT_EQ( a.hashIsland(), reference.hashIsland() );
        EXPECT_EQ( b.hashIsland(), reference.hashIsland() );
        EXPECT_NE( other.hashIsland(), reference.hashIsland() );
        // Once more on this thread, after the others: nothing of an earlier run is left to change a later one.
        ASSERT_TRUE( a.run( 99u ) );
        EXPECT_EQ( a.hashIsland(), reference.hashIsland() );
    }

    TEST( IslandGenerator, PlateauLevelsThatGiveNoLevelAreRefusedWithoutDraws )
    {
        // Zero or negative levels are refused at any height, and one level is refused at height 64
        // but accepted at 128. Refused rows expect spacing 0 although it starts at 99, so a
        // refusal writes it too.
        const struct
        {
            int32_t levels;
            uint32_t height;
            bool accepted;
            uint32_t spacing;
        } cases[] = {
            { 0, 128u, false, 0u },  { -3, 256u, false, 0u }, { 1, 64u, false, 0u },
            { 1, 128u, true, 128u }, { 6, 128u, true, 21u },  { 3, 256u, true, 42u },
        };
        for( const auto& c : cases )
        {
            IslandGenerationParameters p{};
            p.plateauLevels = c.levels;
            p.plateauLevelVariation = 10;
            MersenneTwister random{};
            random.initDefault();
            random.seed( 5u );
            // This copy is taken before the call. Equal next draws after a refusal show that
            // fillPlateauLevels drew nothing.
            MersenneTwister untouched = random;
            float levels[ PlateauLevelCount ] = {};
            uint32_t spacing = 99u;
            EXPECT_EQ( fillPlateauLevels( levels, &spacing, &random, p, c.height ), c.accepted ) << c.levels;
            EXPECT_EQ( spacing, c.spacing ) << c.levels;
            if( !c.accepted )
            {
                EXPECT_EQ( random.nextUint32(), untouched.nextUint32() ) << "no draw for refused levels";
            }
            else
            {
                // For example, with spacing 21 the 64th level must reach at least 63 × 21 = 1323.
                EXPECT_GE( levels[ 63 ], 63.0f * float( c.spacing ) );
            }
        }
        // A whole island with such parameters still generates, without plateaus.
        SmallIsland island;
        // This reaches the run through holder, which points at parameters.
        island.parameters.plateauLevels = 0;
        EXPECT_TRUE( island.run( 3u ) );
        EXPECT_GT( island.countVoxels( 1u ), 0u );
    }

    TEST( IslandGenerator, OfTwoLandingPadsTheLaterOneSurvivesAndCarriesTheSpawn )
    {
        SmallIsland island;
        // The pads come in list order with PadTemplateB second, and only that one is kept.
        island.addPlaceOnceProps( { PadTemplate, PadTemplateB } );
        ASSERT_TRUE( island.run( 11u ) );
        ASSERT_EQ( island.entities.count, 1u );
        const GeneratedEntity& pad = island.entities.pEntries[ 0 ];
        EXPECT_EQ( pad.templateCRC, PadTemplateB );
        Vector3 voxel{};
        // voxelIndex is a Morton code, and decoding it gives the pad's voxel to compare with the
        // spawn point.
        decodeVoxelMortonIndex( &voxel, pad.voxelIndex );
        // A template without walkable blocking voxels: the pad's own voxel.
        EXPECT_FLOAT_EQ( island.header.playerSpawnPosition.x, voxel.x );
        EXPECT_FLOAT_EQ( island.header.playerSpawnPosition.y, voxel.y );
        EXPECT_FLOAT_EQ( island.header.playerSpawnPosition.z, voxel.z );
    }

    // An island kept without a landing pad says so once, with where players arrive instead; one with a pad is quiet.
    TEST( IslandGenerator, AnIslandWithoutALandingPadWarnsOnce )
    {
        const std::string prefix = "[worldgeneration] The island of seed ";
        {
            test::TraceRecorder traces;
            SmallIsland island;
            ASSERT_TRUE( island.run( 11u ) );
            // Exactly one line carries this prefix. It gives the header's arrival point, 32.0
            // 128.0 32.0 on a 128-wide island.
            const std::vector< std::string > lines = traces.withPrefix( prefix );
            ASSERT_EQ( lines.size(), 1u );
            EXPECT_EQ( lines[ 0 ], prefix + "11 has no landing pad: players arrive at 32.0 128.0 32.0.\n" );
            // The line is also recorded at warning level.
            EXPECT_TRUE( traces.contains( TraceLevel_Warning, lines[ 0 ] ) );
        }
        {
            test::TraceRecorder traces;
            SmallIsland island;
            island.addPlaceOnceProps( { PadTemplate } );
            ASSERT_TRUE( island.run( 11u ) );
            ASSERT_EQ( island.entities.count, 1u );
            // With a pad placed, no line with the prefix appears at all.
            EXPECT_TRUE( traces.withPrefix( prefix ).empty() );
        }
    }

    TEST( IslandGenerator, PortalsTakeTheIslandsLinksAndAMissingPortalFailsTheRun )
    {
        SmallIsland island;
        island.input.portalTargets[ 0 ] = PortalTarget{ 2u, 5u, 0u, 0u, TargetTheme };
        // This link's fourth field is 1, which the loop expects to give UnlockedPortal; the other
        // link's 0 gives LockedPortal.
        island.input.portalTargets[ 1 ] = PortalTarget{ 3u, 6u, 0u, 1u, TargetTheme };
        island.input.portalTargetCount = 2u;
        island.addPlaceOnceProps( { PortalTemplate, PortalTemplate } );
        ASSERT_TRUE( island.run( 12u ) );
        ASSERT_EQ( island.entities.count, 2u );
        // A set, because which portal gets which link is not fixed; only the pairs (2, 5) and (3,
        // 6) are.
        std::set< std::pair< uint8_t, uint8_t > > targets;
        for( uint64_t i = 0u; i < 2u; ++i )
        {
            const GeneratedEntity& portal = island.entities.pEntries[ i ];
            // Cluster and island id come back through the creation parameters, read with the 0xee
            // default.
            const uint8_t cluster = island.readUint8( portal, CreationParameterField_ClusterId );
            const uint8_t target = island.readUint8( portal, CreationParameterField_IslandId );
            targets.insert( { cluster, target } );
            // The locked template for a locked target, the active one for a force-unlocked one.
            EXPECT_EQ( portal.templateCRC, cluster == 3u ? UnlockedPortal : LockedPortal );
        }
        EXPECT_EQ( targets, ( std::set< std::pair< uint8_t, uint8_t > >{ { 2u, 5u }, { 3u, 6u } } ) );

        SmallIsland missing;
        missing.input.portalTargets[ 0 ] = PortalTarget{ 2u, 5u, 0u, 0u, TargetTheme };
        missing.input.portalTargets[ 1 ] = PortalTarget{ 3u, 6u, 0u, 0u, TargetTheme };
        missing.input.portalTargetCount = 2u;
        missing.addPlaceOnceProps( { PortalTemplate } );
        // Two links but only one portal, so the run answers false.
        EXPECT_FALSE( missing.run( 12u ) );
    }

    TEST( IslandGenerator, AFailingRunIsRepeatedWithNewSeedsAtMostFourTimes )
    {
        // Seeds hands out 100, 101, 102 and so on through its context pointer, and counts each
        // call.
        struct Seeds
        {
            uint32_t next = 100u;
            uint32_t calls = 0u;
            static uint32_t draw( void* pContext )
            {
                Seeds* pSeeds = static_cast< Seeds* >( pContext );
                ++pSeeds->calls;
                return pSeeds->next++;
            }
        };
        SmallIsland failing;
        failing.input.portalTargets[ 0 ] = PortalTarget{ 2u, 5u, 0u, 0u, TargetTheme };
        failing.input.portalTargetCount = 1u;  // and no portal anywhere: every run fails
        Seeds seeds;
        bool succeeded = true;
        // Four failing runs draw 100, 101, 102 and 103. The call answers the last of these and
        // sets succeeded to false.
        EXPECT_EQ( generateIslandWorldWithRetries( &failing.input, &Seeds::draw, &seeds, &succeeded ), 103u );
        EXPECT_FALSE( succeeded );
        EXPECT_EQ( seeds.calls, 4u );
        EXPECT_EQ( failing.header.seed, 103u );  // the last run's island is the one that stays
        // Even the failed last run leaves its terrain in the chunks.
        EXPECT_GT( failing.countVoxels( 1u ), 0u );

        SmallIsland fine;
        Seeds once;
        // once starts again at 100. One successful run answers 100 after a single draw and sets
        // succeeded back to true.
        EXPECT_EQ( generateIslandWorldWithRetries( &fine.input, &Seeds::draw, &once, &succeeded ), 100u );
        EXPECT_TRUE( succeeded );
        EXPECT_EQ( once.calls, 1u );
    }

    TEST( IslandGenerator, SurplusPortalsAreDropped )
    {
        SmallIsland island;
        island.input.portalTargets[ 0 ] = PortalTarget{ 2u, 5u, 0u, 0u, TargetTheme };
        island.input.portalTargetCount = 1u;
        // Three portals for one link: the run still succeeds and keeps a single portal, carrying
        // island id 5.
        island.addPlaceOnceProps( { PortalTemplate, PortalTemplate, PortalTemplate } );
        ASSERT_TRUE( island.run( 13u ) );
        ASSERT_EQ( island.entities.count, 1u );
        EXPECT_EQ( island.readUint8( island.entities.pEntries[ 0 ], CreationParameterField_IslandId ), 5u );
    }

    TEST( IslandGenerator, LerpedSubIslandConfigFloorsTheCount )
    {
        const SubIslandConfig start{ 1u, 0.5f, 10.0f, 2.0f, 4.0f };
        const SubIslandConfig end{ 4u, 1.0f, 20.0f, 4.0f, 8.0f };
        // With t = 0.5 each float field lies halfway: 0.5 to 1.0 gives 0.75, 10 to 20 gives 15, 2
        // to 4 gives 3, and 4 to 8 gives 6.
        const SubIslandConfig half = lerpSubIslandConfig( start, end, 0.5f );
        EXPECT_EQ( half.subIslandCountMax, 2u );  // floor( 2.5 )
        EXPECT_FLOAT_EQ( half.subIslandCoveredAreaPercentage, 0.75f );
        EXPECT_FLOAT_EQ( half.subIslandVerticalVariance, 15.0f );
        EXPECT_FLOAT_EQ( half.subIslandHorizontalSeparationMin, 3.0f );
        EXPECT_FLOAT_EQ( half.subIslandHorizontalSeparationMax, 6.0f );
        // At t = 1 the count reaches the end value of 4.
        EXPECT_EQ( lerpSubIslandConfig( start, end, 1.0f ).subIslandCountMax, 4u );
    }

    namespace
    {
        // The capture target stays null outside the two dungeon tests, so a callback left set
        // records nothing.
        std::vector< std::string >* s_pCapturedTraces = nullptr;

        // Keeps only dungeon-placement failures, picked out by the substring, and drops every
        // other trace.
        void captureTrace( int32_t, int32_t, const char* pText, void* )
        {
            if( s_pCapturedTraces != nullptr && std::strstr( pText, "dungeon with max entrance radius" ) != nullptr )
            {
                s_pCapturedTraces->push_back( pText );
            }
        }
    }  // namespace

    TEST( IslandGenerator, TheDungeonsOfASubIslandAreTriedInTheirFixedOrder )
    {
        // Six definitions without entrances (none can be placed), told apart by their entrance radius.
        SmallIsland island;
        // The six definitions are listed in an order other than the one the traces must show.
        std::vector< DungeonDefinition > definitions( 6u );
        const struct
        {
            float radius;
            DistributionScheme scheme;
            bool prioritized;
            bool basement;
        } kinds[] = {
            { 3.0f, DistributionScheme_RandomOnSurface, false, false },  // other surface: step 6
            { 4.0f, DistributionScheme_UnderWater, false, false },       // under-water surface: step 8
            { 6.0f, DistributionScheme_UnderWater, false, true },        // under-water basement: step 7
            { 2.0f, DistributionScheme_IslandCenter, false, false },     // centre surface: step 3
            { 5.0f, DistributionScheme_Random, false, true },            // basement: step 2
            { 1.0f, DistributionScheme_RandomOnSurface, true, false },   // prioritised surface: step 1
        };
        for( size_t i = 0u; i < definitions.size(); ++i )
        {
            DungeonDefinition& definition = definitions[ i ];
            definition = {};
            definition.description = "order";
            // Each definition asks for exactly one instance with one chamber and one level of
            // recursion.
            definition.minInstanceCount = 1u;
            definition.maxInstanceCount = 1u;
            definition.distributionScheme = kinds[ i ].scheme;
            definition.maxEntranceRadius = kinds[ i ].radius;
            definition.prioritizeOverBasementDungeons = kinds[ i ].prioritized;
            definition.prioritizeAsBasementDungeon = kinds[ i ].basement;
            definition.maxChamberCount = 1u;
            definition.maxRecursionDepth = 1u;
        }
        island.input.node.dungeonsMandatory = { definitions.data(), uint32_t( definitions.size() ) };
        std::vector< std::string > traces;
        s_pCapturedTraces = &traces;
        // The callback and the capture pointer are set only around the run and cleared straight
        // after it.
        setTraceCallback( captureTrace, nullptr );
        EXPECT_TRUE( island.run( 21u ) );  // nothing guaranteed, so the run still succeeds
        setTraceCallback( nullptr, nullptr );
        s_pCapturedTraces = nullptr;
        // The radii must appear as 1, 5, 2, 3, 6, 4: prioritised surface, basement, centre
        // surface, other surface, under-water basement, under-water surface, whatever the order of
        // the definitions.
        const std::vector< std::string > expected = {
            "[worldgeneration] Couldn't place prioritized surface dungeon with max entrance radius 1.0 on subisland 0 "
            "[128x128 @ 64|64].\n",
            "[worldgeneration] Couldn't place basement dungeon with max entrance radius 5.0 on subisland 0 [128x128 @ "
            "64|64].\n",
            "[worldgeneration] Couldn't place surface dungeon with max entrance radius 2.0 on subisland 0 [128x128 @ "
            "64|64].\n",
            "[worldgeneration] Couldn't place surface dungeon with max entrance radius 3.0 on subisland 0 [128x128 @ "
            "64|64].\n",
            "[worldgeneration] Couldn't place under water basement dungeon with max entrance radius 6.0 on subisland 0 "
            "[128x128 @ 64|64].\n",
            "[worldgeneration] Couldn't place under water surface dungeon with max entrance radius 4.0 on subisland 0 "
            "[128x128 @ 64|64].\n",
        };
        EXPECT_EQ( traces, expected );
    }

    // A large island builds ring islets inside its sub-island's pass, before the sub-island's columns: the basement
    // dungeons are the sub-island's to place (an islet that took one would have its chambers filled by the land).
    TEST( IslandGenerator, BasementDungeonsAreTriedOnTheSubIslandNotOnItsRingIslets )
    {
        // Size 192, with the large-world and debris lists holding an entry that points at the same
        // parameters.
        SmallIsland island( 192u );
        IslandGenerationParametersEntry entry{ false, { &island.holder } };
        island.config.generationParametersLargeWorld = { &entry, 1u };
        island.config.generationParametersDebris = { &entry, 1u };
        std::vector< DungeonDefinition > definitions( 2u );
        for( DungeonDefinition& definition : definitions )
        {
            definition = {};
            definition.description = "basement";
            definition.minInstanceCount = 1u;
            definition.maxInstanceCount = 1u;
            definition.maxChamberCount = 1u;
            definition.maxRecursionDepth = 1u;
        }
        definitions[ 0 ].distributionScheme = DistributionScheme_Random;
        definitions[ 0 ].prioritizeAsBasementDungeon = true;
        definitions[ 0 ].maxEntranceRadius = 5.0f;
        definitions[ 1 ].distributionScheme = DistributionScheme_RandomOnSurface;
        definitions[ 1 ].maxEntranceRadius = 3.0f;
        island.input.node.dungeonsMandatory = { definitions.data(), uint32_t( definitions.size() ) };
        std::vector< std::string > traces;
        s_pCapturedTraces = &traces;
        setTraceCallback( captureTrace, nullptr );
        EXPECT_TRUE( island.run( 21u ) );
        setTraceCallback( nullptr, nullptr );
        s_pCapturedTraces = nullptr;
        // The text from the last '[' on, which is the sub-island's size and position, for example
        // "[128x128 @ 64|64].\n".
        const auto box = []( const std::string& trace ) { return trace.substr( trace.rfind( '[' ) ); };
        // The basement trace comes first and the surface trace second, as in the fixed order.
        ASSERT_EQ( 2u, traces.size() );
        EXPECT_NE( std::string::npos, traces[ 0 ].find( "basement dungeon with max entrance radius 5.0" ) ) << traces[ 0 ];
        EXPECT_NE( std::string::npos, traces[ 1 ].find( "surface dungeon with max entrance radius 3.0" ) ) << traces[ 1 ];
        // The same sub-island's box in both.
        EXPECT_EQ( box( traces[ 1 ] ), box( traces[ 0 ] ) );
    }

    TEST( IslandGenerator, APlacedLatecomerTakesItsOverrideLinkFromTheIslandsOwnGroup )
    {
        auto pState = std::make_unique< IslandGenerationState >();
        *pState = IslandGenerationState{};
        // Group 0 holds the island's own links, to islands 5 and 6, over entities 0 to the largest
        // uint64.
        PortalLinkGroup& own = pState->ring.groups[ 0 ];
        own.firstEntity = 0u;
        own.endEntity = ~uint64_t( 0u );
        own.links[ 0 ] = PortalTarget{ 2u, 5u, 0u, 0u, TargetTheme };
        own.links[ 1 ] = PortalTarget{ 3u, 6u, 0u, 0u, TargetTheme };
        own.linkCount = 2u;
        pState->ring.count = 1u;
        LatecomerDungeonDefinition latecomer{};
        latecomer.overridePortalTargetClusterId = 3u;
        latecomer.overridePortalTargetIslandId = 6u;
        // The latecomer covers entities 10 to 14 and overrides to cluster 3, island 6. That link
        // moves out of group 0 into a new group 1 with this range, and group 0 keeps only the link
        // to island 5.
        requeueRingEntry( pState.get(), latecomer, 10u, 14u );
        ASSERT_EQ( pState->ring.count, 2u );
        const PortalLinkGroup& group = pState->ring.groups[ 1 ];
        EXPECT_EQ( group.firstEntity, 10u );
        EXPECT_EQ( group.endEntity, 14u );
        ASSERT_EQ( group.linkCount, 1u );
        EXPECT_EQ( group.links[ 0 ].targetIslandId, 6u );
        ASSERT_EQ( own.linkCount, 1u );
        EXPECT_EQ( own.links[ 0 ].targetIslandId, 5u );

        // A latecomer whose target is none of the island's links leaves the ring as it is.
        latecomer.overridePortalTargetIslandId = 9u;
        // Island 9 matches none of group 0's links, so no group is added and no link is removed.
        requeueRingEntry( pState.get(), latecomer, 20u, 22u );
        EXPECT_EQ( pState->ring.count, 2u );
        EXPECT_EQ( own.linkCount, 1u );
    }

    TEST( IslandGenerator, PlantsThatWouldRotInRainWaterAreDroppedAndOthersKept )
    {
        SmallIsland island;
        const EntityCreationParameterConfig* pConfig = island.input.pCreationParameterConfig;
        // Appends straight into the entity list, setting the Morton voxel index and the position
        // parameter from the same point.
        const auto add = [ & ]( uint32_t templateCrc, const Vector3& position )
        {
            GeneratedEntity& entity = island.entities.pEntries[ island.entities.count++ ];
            entity = GeneratedEntity{};
            entity.templateCRC = templateCrc;
            entity.voxelIndex = encodeVoxelMortonIndex( position );
            CreationParameter::setVector3( &entity.creationParameter, CreationParameterField_Position, position,
                                           pConfig );
        };
        island.pFluid->setLevel( 10u, 20u, 10u, 127u );              // rain water
        island.pFluid->setLevel( 30u, 20u, 30u, 6u );                // a film below a tenth of a cell
        add( PlantTemplate, Vector3{ 10.0f, 20.0f, 10.0f, 0.0f } );  // in water: rots
        add( PlantTemplate, Vector3{ 20.0f, 20.0f, 20.0f, 0.0f } );  // dry: stays
        add( PadTemplate, Vector3{ 10.0f, 20.0f, 10.0f, 0.0f } );    // not a plant: stays in water
        add( PlantTemplate, Vector3{ 30.0f, 20.0f, 30.0f, 0.0f } );  // the film does not count
        add( 0x9999u, Vector3{ 40.0f, 20.0f, 40.0f, 0.0f } );        // unknown template: reported, kept
        add( DryPlantTemplate, Vector3{ 10.0f, 20.0f, 10.0f, 0.0f } );  // in water, not deleted for rotting
        // Only the rotting plant in water is removed. The other five keep their order, so the dry
        // plant at 20, 20, 20 moves to index 0.
        validateGeneratedProps( island.input );
        ASSERT_EQ( island.entities.count, 5u );
        EXPECT_EQ( island.entities.pEntries[ 0 ].templateCRC, PlantTemplate );
        EXPECT_EQ( island.entities.pEntries[ 0 ].voxelIndex, encodeVoxelMortonIndexInteger( 20u, 20u, 20u ) );
        EXPECT_EQ( island.entities.pEntries[ 1 ].templateCRC, PadTemplate );
        EXPECT_EQ( island.entities.pEntries[ 2 ].templateCRC, PlantTemplate );
        EXPECT_EQ( island.entities.pEntries[ 3 ].templateCRC, 0x9999u );
        EXPECT_EQ( island.entities.pEntries[ 4 ].templateCRC, DryPlantTemplate );
    }

    // The footprint that is tested against the fluid: a plant's whose grow configuration deletes it when it would
    // rot; none for a plant that is kept, for a template without a grow configuration or without a footprint.
    TEST( IslandGenerator, OnlyAPlantDeletedWhenRottingHasARottingFootprint )
    {
        FakeTemplates templates;
        const struct
        {
            const char* pName;
            uint32_t templateCrc;
            bool footprint;
        } cases[] = {
            { "rotting plant", PlantTemplate, true },
            { "plant kept when rotting", DryPlantTemplate, false },
            { "no grow configuration", PadTemplate, false },
            { "unknown template", 0x9999u, false },
        };
        for( const auto& c : cases )
        {
            // Compared by address: the rotting plant's footprint must be the member plantFootprint
            // itself.
            const BlockingConfig* pFootprint = templates.getRottingFootprint( c.templateCrc );
            EXPECT_EQ( pFootprint, c.footprint ? &templates.plantFootprint : nullptr ) << c.pName;
        }
        // A rotting plant without a world-blocking component has nothing to stand in fluid.
        EntityTemplate bare{};
        // Only the grow declaration, without a blocking declaration.
        bare.components = { templates.rottingPlant, 1u };
        EXPECT_EQ( findRottingFootprint( &bare ), nullptr );
        EXPECT_EQ( findRottingFootprint( nullptr ), nullptr );
        // Nor does one whose blocking lists no shape for its default index.
        WorldBlockingInitData empty{};
        // The rotting grow declaration beside a blocking component that lists no configs.
        ComponentDeclaration shapeless[ 2 ] = {
            templates.rottingPlant[ 0 ],
            { &empty, ComponentConfigList::WorldBlockingInitDataSignatureCrc, "World Blocking Component" } };
        bare.components = { shapeless, 2u };
        EXPECT_EQ( findRottingFootprint( &bare ), nullptr );
    }

    TEST( SpawnPosition, TheTopMiddleOfTheWalkableVoxelsWhateverTheQuarterTurn )
    {
        // Walkable voxels 3 x 1 x 3 around the pad's voxel and one marker above that does not count.
        std::vector< Vector3 > walkable;
        // Nine walkable voxels of type 251 at y 0, with x and z from -1 to 1. The type-245 marker
        // sits 5 above them.
        for( int x = -1; x <= 1; ++x )
        {
            for( int z = -1; z <= 1; ++z )
            {
                walkable.push_back( Vector3{ float( x ), 0.0f, float( z ), 0.0f } );
            }
        }
        const Vector3 marker{ 0.0f, 5.0f, 0.0f, 0.0f };
        BlockEntry entries[ 2 ] = {};
        entries[ 0 ].blockType = BlockTypeIds( 251 );
        entries[ 0 ].blocks = { walkable.data(), uint32_t( walkable.size() ) };
        entries[ 1 ].blockType = BlockTypeIds( 245 );
        entries[ 1 ].blocks = { const_cast< Vector3* >( &marker ), 1u };
        BlockingConfig shape{};
        shape.blockData = { entries, 2u };
        WorldBlockingInitData data{};
        data.commonInitData.blockingConfigs = { &shape, 1u };
        ComponentDeclaration component{ &data, ComponentConfigList::WorldBlockingInitDataSignatureCrc, "blocking" };
        EntityTemplate pad{};
        pad.components = { &component, 1u };

        const VoxelIndex index = encodeVoxelMortonIndexInteger( 40u, 20u, 50u );
        const Quaternion identity{ 0.0f, 0.0f, 0.0f, 1.0f };
        // A quarter turn about y, with both components near 0.7071. The 3 × 3 square maps onto
        // itself, so the spawn point must not move.
        const Quaternion quarter{ 0.0f, 0.70710678f, 0.0f, 0.70710678f };
        for( const Quaternion& q : { identity, quarter } )
        {
            // The square's centre is offset 0, so x and z land in the middle of voxel 40, 50, at
            // 40.5 and 50.5; the marker does not raise y.
            const Vector3 spawn = worldgeneration::determinePlayerSpawnPosition( &pad, index, q );
            EXPECT_NEAR( spawn.x, 40.5f, 1e-4f );
            EXPECT_NEAR( spawn.y, 21.0f, 1e-4f );  // the top face of the walkable layer
            EXPECT_NEAR( spawn.z, 50.5f, 1e-4f );
        }
        EntityTemplate bare{};
        // A template without components gives the pad's own voxel, at y 20.
        const Vector3 own = worldgeneration::determinePlayerSpawnPosition( &bare, index, identity );
        EXPECT_FLOAT_EQ( own.y, 20.0f );
        // With no template at all, y is 22, two above the voxel.
        const Vector3 guess = worldgeneration::determinePlayerSpawnPosition( nullptr, index, identity );
        EXPECT_FLOAT_EQ( guess.y, 22.0f );
    }
}  // namespace quor
