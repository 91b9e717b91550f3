/*
 * Exercises resource deposit placement on a small terrain fixture. Whole rules go through
 * placeResourceDeposits and placeSubIslandDeposits, and single bubbles, blobs and sedimentary
 * veins go through their own entry points. Each test builds a fresh fixture whose chunks, context
 * and MersenneTwister every call in that test shares, so the order of calls decides which draws
 * each call gets. Results are checked three ways: the returned count against the fixture's count
 * of that block type, a height-limited count against the same number, and a copy of the generator
 * taken before a call against the one after it. The last test drives the live-chunk getter through
 * a fake island that records each callback.
 */
#include "worldgeneration/sources/global/resource_deposits.h"

#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world/sources/global/chunk_storage.h"

#include "worldgeneration_testsupport/sources/global/terrain_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Block types passed as the white list in every placement here; the tests use 0 for empty
        // voxels, 1 for terrain and 3 for a foreign block.
        const uint8_t TerrainAndAir[] = { 0u, 1u, 3u };
        const DepositWhiteList WhiteList{ TerrainAndAir, 3u };
        // An empty do-not-override set, so no type is shielded; the vein test's set holding 1 is
        // the contrast.
        const DoNotOverrideSet NothingProtected{};

        // Takes both generators by value, so drawing from them leaves the callers' copies where
        // they were; two equal pairs of outputs are read as equal state.
        bool sameState( MersenneTwister a, MersenneTwister b )
        {
            return a.nextUint32() == b.nextUint32() && a.nextUint32() == b.nextUint32();
        }

        // Counts one block type over the fixture's x and z span [FixtureMin, FixtureMax) and
        // heights [minY, maxY). When the result equals the total count, no block of that type lies
        // outside that slab.
        uint64_t countInBox( const test::TerrainFixture& fixture, uint8_t type, uint32_t minY, uint32_t maxY )
        {
            uint64_t total = 0u;
            for( uint32_t x = test::FixtureMin; x < test::FixtureMax; ++x )
            {
                for( uint32_t z = test::FixtureMin; z < test::FixtureMax; ++z )
                {
                    for( uint32_t y = minY; y < maxY; ++y )
                    {
                        total += fixture.get( x, y, z ) == type ? 1u : 0u;
                    }
                }
            }
            return total;
        }
    }  // namespace

    TEST( ResourceDeposits, AnEmptyRangePlacesNothingAndDrawsNothing )
    {
        test::TerrainFixture fixture;
        const MersenneTwister before = fixture.random;
        // From the bottom of the crust (55) up to the top of the lower mantle (40): empty.
        const DepositRule rule{ EarthMantle_Lower, EarthMantle_EarthsCrust, DepositShape_Bubble, 10u, 4u, 8u };
        EXPECT_EQ( placeResourceDeposits( fixture.context, &fixture.random, rule, 9u, 1u, WhiteList, NothingProtected ), 0u );
        // Equal state means the empty range returns before drawing any number.
        EXPECT_TRUE( sameState( before, fixture.random ) );
        // A rate of 0 is the second early exit; only its count is checked.
        const DepositRule noRate{ EarthMantle_EarthsCrust, EarthMantle_Lower, DepositShape_Bubble, 0u, 4u, 8u };
        EXPECT_EQ( placeResourceDeposits( fixture.context, &fixture.random, noRate, 9u, 1u, WhiteList, NothingProtected ),
                   0u );
    }

    TEST( ResourceDeposits, BubblesReplaceOnlyTerrainAndMeetTheTarget )
    {
        test::TerrainFixture fixture;
        fixture.chunks.set( 60u, 50u, 60u, 3u );  // a foreign block in the way
        const DepositRule rule{ EarthMantle_EarthsCrust, EarthMantle_Upper, DepositShape_Bubble, 2000u, 4u, 12u };
        // Only a lower bound is checked below, so a run that passes the target by part of a blob
        // still passes.
        const uint64_t placed =
            placeResourceDeposits( fixture.context, &fixture.random, rule, 9u, 0u, WhiteList, NothingProtected );
        // Target: (55 - 40) x 96 x 96 / 2000 = 69 blocks.
        EXPECT_GE( placed, 69u );
        EXPECT_EQ( fixture.count( 9u ), placed );
        // Type 3 stays in place although it appears in the white list passed above.
        EXPECT_EQ( fixture.get( 60u, 50u, 60u ), 3u );
        EXPECT_EQ( countInBox( fixture, 9u, 37u, 60u ), placed );  // the range and a blob's reach below it
    }

    TEST( ResourceDeposits, ProtectedTerrainIsNeverReplacedAndFailuresAreTraced )
    {
        test::TerrainFixture fixture;
        // Terrain type 1 carries a single rule set with mask 0 and no rules, and is built with the
        // flag true where the ore has false.
        const DepositRuleSet noSets[] = { { 0u, nullptr, 0u } };
        const DepositBlockType terrain{ 1u, true, noSets, 1u };
        const DepositRule rule{ EarthMantle_Upper, EarthMantle_Upper, DepositShape_Bubble, 500u, 4u, 8u };
        // Mask 1 << 3 = 8 has only bit 3 set, matching template 3 in the first call; template 4 in
        // the second call falls outside it.
        const DepositRuleSet oreSets[] = { { 1u << 3u, &rule, 1u } };
        const DepositBlockType ore{ 9u, false, oreSets, 1u };
        // The recorder collects trace lines emitted while it lives, and withPrefix filters them
        // below.
        test::TraceRecorder traces;
        const uint64_t placed = placeSubIslandDeposits( fixture.context, &fixture.random, 3u, { &terrain, 1u },
                                                        { &ore, 1u }, WhiteList );
        // Nothing is placed, and the two trace lines below give the cause: no start position in
        // earth mantle 1, then an abort at 0 of 276 blocks.
        EXPECT_EQ( placed, 0u );
        EXPECT_EQ( fixture.count( 9u ), 0u );
        const std::vector< std::string > initially = traces.withPrefix( "Couldn't place resource deposit" );
        ASSERT_EQ( initially.size(), 1u );
        EXPECT_EQ( initially[ 0 ], "Couldn't place resource deposit (9) initially in earth mantle 1.\n" );
        const std::vector< std::string > aborted = traces.withPrefix( "Aborted resource deposit" );
        ASSERT_EQ( aborted.size(), 1u );
        EXPECT_EQ( aborted[ 0 ], "Aborted resource deposit (9) placement after 0 of 276 blocks.\n" );

        // A template outside the masks places nothing and draws nothing.
        const MersenneTwister before = fixture.random;
        EXPECT_EQ( placeSubIslandDeposits( fixture.context, &fixture.random, 4u, { &terrain, 1u }, { &ore, 1u },
                                           WhiteList ),
                   0u );
        // Unchanged state shows the template check happens before any draw.
        EXPECT_TRUE( sameState( before, fixture.random ) );
    }

    TEST( ResourceDeposits, CaveProtrusionsAlsoFillEmptyVoxels )
    {
        test::TerrainFixture fixture;
        // A cave: a hollow slab in the upper mantle.
        for( uint32_t x = 30u; x < 100u; ++x )
        {
            for( uint32_t z = 30u; z < 100u; ++z )
            {
                for( uint32_t y = 45u; y < 49u; ++y )
                {
                    // Writing type 0 hollows out x and z 30 to 99 over heights 45 to 48, a slab
                    // four voxels high.
                    fixture.chunks.set( x, y, z, 0u );
                }
            }
        }
        uint8_t mask[ DepositBlobMaskSize ] = {};
        // Builds the blob on a copy of the generator, so the fixture's own state is not advanced
        // for the placement below.
        MersenneTwister blobRandom = fixture.random;
        // Limit 6 is under 8, which sixteen shrink rounds may not reach, so only the bound of 125
        // is checked.
        EXPECT_LE( buildDepositBlob( mask, &blobRandom, 6u ), 125u );

        const DoNotOverrideSet protectNothing{};
        uint64_t count = 0u;
        const DepositRule rule{ EarthMantle_Upper, EarthMantle_Upper, DepositShape_CaveProtrusions, 100u, 8u, 8u };
        // The count comes back through the first argument rather than as the return value.
        placeBubbleDeposit( &count, fixture.context, &fixture.random, DistributionScheme_Random, EarthMantle_Upper,
                            EarthMantle_Upper, 8u, rule, 11u, WhiteList, protectNothing );
        EXPECT_LE( count, 8u );
        // Type 11 appears only from this call, so the fixture count must equal the reported count.
        EXPECT_EQ( fixture.count( 11u ), count );
    }

    TEST( ResourceDeposits, BlobsShrinkToTheLimitAndTakeOneNoiseOfDraws )
    {
        MersenneTwister random{};
        random.initDefault();
        random.seed( 3u );
        // expected is advanced by NoiseCreateDrawCount draws, because every blob build, whatever
        // its limit, must consume exactly that many.
        MersenneTwister expected = random;
        for( uint32_t i = 0u; i < NoiseCreateDrawCount; ++i )
        {
            expected.nextUint32();
        }
        const uint64_t limits[] = { 1u, 8u, 20u, 125u };
        for( const uint64_t limit : limits )
        {
            uint8_t mask[ DepositBlobMaskSize ];
            // Starting from all ones shows that the builder writes every byte and clears the top
            // three bits of each.
            std::memset( mask, 0xff, sizeof( mask ) );
            MersenneTwister copy = random;
            const uint64_t count = buildDepositBlob( mask, &copy, limit );
            uint64_t bits = 0u;
            for( const uint8_t byte : mask )
            {
                // 0xe0 covers bits 5 to 7, so only the low five bits of a byte may hold cells.
                EXPECT_EQ( byte & 0xe0u, 0u );
                bits += uint64_t( std::popcount( byte ) );
            }
            // The return value must equal the number of set bits over the whole mask.
            EXPECT_EQ( bits, count );
            EXPECT_TRUE( count <= limit || limit < 8u ) << limit;  // 16 rounds may not get below a tiny limit
            EXPECT_TRUE( sameState( copy, expected ) );
            if( count > 0u )
            {
                EXPECT_NE( mask[ 2 * 5 + 2 ] & ( 1u << 2 ), 0u );  // the centre is the last cell to go
            }
        }
    }

    TEST( ResourceDeposits, VeinsAndLayersReplaceTerrainOnlyInTheirRange )
    {
        test::TerrainFixture fixture;
        fixture.chunks.set( 50u, 30u, 50u, 3u );
        Noise a;
        Noise b;
        // Both noises draw from the fixture's generator, so the veins that follow start from the
        // state after them.
        Noise::create( &a, &fixture.random );
        Noise::create( &b, &fixture.random );
        uint64_t veins = 0u;
        for( uint32_t i = 0u; i < 30u; ++i )
        {
            // Thirty veins in the lower mantle share the two noises; their counts add up to the
            // total checked below.
            veins += placeSedimentVein( fixture.context, &fixture.random, EarthMantle_Lower, EarthMantle_Lower, a, b, 12u,
                                        NothingProtected );
        }
        EXPECT_EQ( fixture.count( 12u ), veins );
        EXPECT_EQ( countInBox( fixture, 12u, 19u, 40u ), veins );  // the lower mantle: 20 to 40, veins 1-2 thick

        DoNotOverrideSet protectTerrain{};
        // With type 1 protected the vein places nothing, so terrain is all it replaces in this
        // fixture.
        protectTerrain.add( 1u );
        EXPECT_EQ( placeSedimentVein( fixture.context, &fixture.random, EarthMantle_Lower, EarthMantle_Lower, a, b, 12u,
                                      protectTerrain ),
                   0u );

        // An ore layer is not counted among the overlapping layers: it still gets a bounded thickness.
        const DepositRule layer{ EarthMantle_Upper, EarthMantle_Lower, DepositShape_SedimentLayer, 1000u, 0u, 0u };
        const uint64_t layered =
            placeResourceDeposits( fixture.context, &fixture.random, layer, 13u, 0u, WhiteList, NothingProtected );
        // The layer must place something, leave the foreign block at (50, 30, 50) alone and stay
        // below height 60.
        EXPECT_GT( layered, 0u );
        EXPECT_EQ( fixture.count( 13u ), layered );
        EXPECT_EQ( fixture.get( 50u, 30u, 50u ), 3u );
        EXPECT_EQ( countInBox( fixture, 13u, 60u, 128u ), 0u );
    }

    namespace
    {
        // Stands in for a live island: returns the given chunk handler and records each reset,
        // each load and each blob class in call order.
        struct FakeLiveIsland final : LiveIslandChunks
        {
            ChunkHandler* pChunks = nullptr;
            std::vector< ChunkIndex > reset;
            std::vector< ChunkIndex > loaded;
            std::vector< uint8_t > classes;

            ChunkHandler* getChunkHandler() override { return pChunks; }
            void resetChunkReplication( ChunkIndex chunk ) override { reset.push_back( chunk ); }
            void setChunkBlobClass( ChunkIndex, uint32_t blob, uint8_t blobClass ) override
            {
                // Blob indices must arrive as 0, 1, 2 and so on, so each index equals the number
                // of classes recorded so far.
                EXPECT_EQ( blob, classes.size() );
                classes.push_back( blobClass );
            }
            void loadChunk( ChunkIndex chunk ) override { loaded.push_back( chunk ); }
        };
    }  // namespace

    TEST( ResourceDeposits, TheLiveChunkGetterClassifiesTheBlobs )
    {
        test::ChunkFixture chunks( IslandSize{ 64u, 64u, 64u } );
        // Blob 0 (offsets 0..511) all terrain, blob 1 mixed, the rest empty.
        const ChunkIndex chunk = getChunkIndex( encodeVoxelMortonIndexInteger( 32u, 0u, 0u ) );
        ChunkRecord* pRecord = chunks.chunks.getOrCreateChunk( chunk );
        ASSERT_NE( pRecord, nullptr );
        std::memset( pRecord->voxels, 1, 512u );
        // Offset 700 falls in blob 1 (offsets 512 to 1023), leaving that blob partly filled.
        pRecord->voxels[ 700 ] = 4u;
        FakeLiveIsland island;
        island.pChunks = &chunks.chunks;
        getOrCreateIslandChunk( &island, chunk );
        ASSERT_EQ( island.classes.size(), ChunkBlobCount );
        // Expected classes: 1 for a full blob, 2 for a mixed one and 0 for an empty one.
        EXPECT_EQ( island.classes[ 0 ], 1u );
        EXPECT_EQ( island.classes[ 1 ], 2u );
        EXPECT_EQ( island.classes[ 63 ], 0u );
        // The getter resets replication and loads the chunk once each, with its own index.
        EXPECT_EQ( island.reset, std::vector< ChunkIndex >{ chunk } );
        EXPECT_EQ( island.loaded, std::vector< ChunkIndex >{ chunk } );

        // Outside the island box: traced, nothing else happens; past the index map: nothing at all.
        test::TraceRecorder traces;
        FakeLiveIsland outside;
        outside.pChunks = &chunks.chunks;
        // x = 96 lies past the island's width of 64, so only the trace line appears.
        getOrCreateIslandChunk( &outside, getChunkIndex( encodeVoxelMortonIndexInteger( 96u, 0u, 0u ) ) );
        // An index past ChunkIndexCount produces no trace, since exactly one matching line is
        // expected.
        getOrCreateIslandChunk( &outside, ChunkIndexCount + 5u );
        EXPECT_TRUE( outside.loaded.empty() );
        EXPECT_TRUE( outside.classes.empty() );
        ASSERT_EQ( traces.withPrefix( "[getNewChunk::load] New Chunk is out of Box" ).size(), 1u );
        EXPECT_EQ( traces.withPrefix( "[getNewChunk::load]" )[ 0 ], "[getNewChunk::load] New Chunk is out of Box 96 0 0\n" );
    }
}  // namespace quor
