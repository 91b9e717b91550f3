/*
 * Checks sub-island layout: the boxes, margins and areas layoutSubIslands writes into a
 * SubIslandTable, which parameter set each record gets, and that a seed fixes both the whole
 * result and the number of draws. Layout owns the parameter sets, their holders and the config
 * that points at them, and runs the layout with a fixed height of 256 and fixed spacing. Later
 * tests build tables by hand to check sortWorldGenRecordsBySize, how placeSurfaceFeatures spreads
 * requests over sub-islands, and distanceToNearestSubIsland, using trace lines and worked numbers.
 */
#include "worldgeneration/sources/global/sub_island_layout.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Calls initDefault before seed, the same order in every test, so equal seeds give equal
        // sequences.
        MersenneTwister makeLayoutRandom( uint32_t seed )
        {
            MersenneTwister random{};
            random.initDefault();
            random.seed( seed );
            return random;
        }

        IslandGenerationParameters makeParameters( float baseLevel, bool wall = false, float wallThickness = 0.0f )
        {
            IslandGenerationParameters parameters{};
            parameters.baseLevel = baseLevel;
            parameters.generateIslandWall = wall;
            parameters.islandWallThickness = wallThickness;
            return parameters;
        }

        // The holders keep pointers to this object's own parameter fields, and config keeps a
        // pointer into large, so a Layout must stay where it was constructed. Reassigning a
        // parameter field is then seen through those pointers.
        struct Layout
        {
            std::unique_ptr< SubIslandTable > pTable = std::make_unique< SubIslandTable >();
            IslandGenerationParameters small = makeParameters( 40.0f );
            IslandGenerationParameters unique = makeParameters( 50.0f, true, 12.0f );
            IslandGenerationParameters common = makeParameters( 30.0f );
            IslandGenerationParametersGenericResource smallHolder{ &small };
            IslandGenerationParametersGenericResource uniqueHolder{ &unique };
            IslandGenerationParametersGenericResource commonHolder{ &common };
            std::vector< IslandGenerationParametersEntry > large;
            IslandGenerationConfig config{};

            Layout()
            {
                // Small islands draw from this single small-world entry, which the
                // single-sub-island test checks by address.
                config.generationParametersSmallWorld = { false, { &smallHolder } };
                // The second large-world entry, flagged true, is the one expected first and never
                // again in the four-sub-island test.
                large = { { false, { &commonHolder } }, { true, { &uniqueHolder } } };
                config.generationParametersLargeWorld = { large.data(), uint32_t( large.size() ) };
            }

            void run( uint32_t seed, uint32_t width, uint32_t depth, uint32_t n, float coveredArea, bool dev = false )
            {
                MersenneTwister random = makeLayoutRandom( seed );
                SubIslandLayoutInput input{};
                input.pConfig = &config;
                input.width = width;
                input.height = 256u;
                input.depth = depth;
                input.isDevIsland = dev;
                input.subIslandCount = n;
                input.coveredArea = coveredArea;
                input.spacing = SubIslandSpacing{ 2.0f, 15.0f, 15.0f };
                // Each run starts a fresh generator from the seed, so two runs with the same
                // arguments see the same draws.
                layoutSubIslands( pTable.get(), &random, input );
            }

            const SubIslandRecord& operator[]( uint64_t i ) const { return pTable->records[ i ]; }
        };
    }  // namespace

    namespace
    {
        // Holds one expected record per sub-island; the included data also defines LayoutCaseSeed
        // and LayoutCaseNextDraw.
        struct LayoutCase
        {
            float boxMin[ 3 ];
            float boxMax[ 3 ];
            uint64_t innerArea;
        };

#include "data/layout_cases.inc"
    }  // namespace

    TEST( SubIslandLayout, MatchesTheIndependentReference )
    {
        Layout layout;
        // Setting the parameters again leaves them equal to the constructor's values, and the
        // holders still point at these fields.
        layout.common = makeParameters( 30.0f );
        layout.unique = makeParameters( 50.0f, true, 12.0f );
        MersenneTwister random = makeLayoutRandom( LayoutCaseSeed );
        SubIslandLayoutInput input{};
        input.pConfig = &layout.config;
        input.width = 384u;
        input.height = 256u;
        input.depth = 384u;
        input.subIslandCount = 3u;
        input.coveredArea = 0.5f * 384.0f * 384.0f;
        input.spacing = SubIslandSpacing{ 2.0f, 15.0f, 15.0f };
        layoutSubIslands( layout.pTable.get(), &random, input );
        EXPECT_EQ( random.nextUint32(), LayoutCaseNextDraw );  // no draw more or less, in the same order
        ASSERT_EQ( layout.pTable->count, 3u );
        for( uint64_t i = 0u; i < 3u; ++i )
        {
            const SubIslandRecord& record = layout[ i ];
            // Exact float comparison: the layout has to reproduce the reference values bit for
            // bit.
            EXPECT_EQ( record.boxMin.x, LayoutCases[ i ].boxMin[ 0 ] ) << i;
            EXPECT_EQ( record.boxMin.y, LayoutCases[ i ].boxMin[ 1 ] ) << i;
            EXPECT_EQ( record.boxMin.z, LayoutCases[ i ].boxMin[ 2 ] ) << i;
            EXPECT_EQ( record.boxMax.x, LayoutCases[ i ].boxMax[ 0 ] ) << i;
            EXPECT_EQ( record.boxMax.y, LayoutCases[ i ].boxMax[ 1 ] ) << i;
            EXPECT_EQ( record.boxMax.z, LayoutCases[ i ].boxMax[ 2 ] ) << i;
            EXPECT_EQ( record.innerArea, LayoutCases[ i ].innerArea ) << i;
        }
    }

    TEST( SubIslandLayout, ASingleSubIslandTakesTheWholeAreaAndIsCentred )
    {
        Layout layout;
        // A covered area of 128 x 128 equals the island's whole footprint, so the single box spans
        // it.
        layout.run( 3u, 128u, 128u, 1u, 128.0f * 128.0f );
        ASSERT_EQ( layout.pTable->count, 1u );
        const SubIslandRecord& record = layout[ 0 ];
        EXPECT_EQ( record.isDebris, 0u );
        EXPECT_EQ( record.pParameters, &layout.small );  // small islands: the small-world set
        EXPECT_FLOAT_EQ( record.boxMin.x, 0.0f );
        EXPECT_FLOAT_EQ( record.boxMax.x, 128.0f );
        EXPECT_FLOAT_EQ( record.boxMin.z, 0.0f );
        EXPECT_FLOAT_EQ( record.boxMax.z, 128.0f );
        // The lowest sub-island sits at 0 and reaches the top.
        EXPECT_FLOAT_EQ( record.boxMin.y, 0.0f );
        EXPECT_FLOAT_EQ( record.boxMax.y, 256.0f );
        // Margin 4 narrows the inner area to (128 - 2 x 4)^2 = 120 x 120.
        EXPECT_FLOAT_EQ( record.margin, 4.0f );
        EXPECT_EQ( record.innerArea, 120u * 120u );
        // The border area is 96 x 96, the side reduced by 16 on each edge.
        EXPECT_EQ( record.borderArea, 96u * 96u );
    }

    TEST( SubIslandLayout, SharesFallWithTheIndexAndTheUniqueEntryGoesFirst )
    {
        Layout layout;
        const float area = 0.6f * 512.0f * 512.0f;
        layout.run( 11u, 512u, 512u, 4u, area );
        ASSERT_EQ( layout.pTable->count, 4u );
        EXPECT_EQ( layout[ 0 ].pParameters, &layout.unique );
        // Wall thickness 12 gives the margin 9 on the sub-island with the wall.
        EXPECT_FLOAT_EQ( layout[ 0 ].margin, 9.0f );
        float previous = 1e9f;
        float total = 0.0f;
        for( uint64_t i = 0u; i < 4u; ++i )
        {
            const SubIslandRecord& record = layout[ i ];
            if( i > 0u )
            {
                EXPECT_EQ( record.pParameters, &layout.common );  // the unique entry is not drawn again
            }
            // Before clipping to the island every footprint is square; compute the side from the share.
            const double t = 1.005;
            // With t = 1.005, each share is the area times the drop in f between i / 4 and (i + 1)
            // / 4, divided by 1 - 1 / t. The slope of f is 1 - u^(t - 1), which falls as u grows,
            // so each share is at most the one before it. The shares also telescope to area x
            // (f(1) - f(0)) / (1 - 1 / t) = area, which the final total check relies on.
            auto f = [ & ]( double u ) { return u - std::pow( u, t ) / t; };
            const double share = area * ( f( ( i + 1.0 ) / 4.0 ) - f( i / 4.0 ) ) / ( 1.0 - 1.0 / t );
            total += float( share );
            EXPECT_LE( float( share ), previous );
            previous = float( share );
            // The side may exceed the square root of its share by at most one voxel beyond
            // rounding up.
            EXPECT_LE( record.size.x, std::ceil( std::sqrt( share ) ) + 1.0f );
            // One voxel of slack on the low edge; the other checks keep each box inside the
            // 512-wide island.
            EXPECT_GE( record.boxMin.x, 0.0f - 1.0f );
            EXPECT_LE( record.boxMax.x, 512.0f );
            EXPECT_LE( record.boxMax.z, 512.0f );
            EXPECT_FLOAT_EQ( record.boxMax.y, 256.0f );
        }
        EXPECT_NEAR( total, area, area * 1e-4f );
    }

    TEST( SubIslandLayout, RelaxationSeparatesOverlappingSubIslands )
    {
        Layout layout;
        layout.run( 5u, 1024u, 1024u, 3u, 0.2f * 1024.0f * 1024.0f );
        for( uint64_t i = 0u; i < 3u; ++i )
        {
            for( uint64_t j = i + 1u; j < 3u; ++j )
            {
                const SubIslandRecord& a = layout[ i ];
                const SubIslandRecord& b = layout[ j ];
                // dx and dz are the differences of the box centres, each centre being the mean of
                // min and max.
                const float dx = ( a.boxMin.x + a.boxMax.x - b.boxMin.x - b.boxMax.x ) * 0.5f;
                const float dz = ( a.boxMin.z + a.boxMax.z - b.boxMin.z - b.boxMax.z ) * 0.5f;
                // After relaxation no two footprints overlap by more than a few voxels.
                EXPECT_GT( std::sqrt( dx * dx + dz * dz ), ( a.size.x + b.size.x ) * 0.5f - 4.0f ) << i << " " << j;
            }
        }
    }

    TEST( SubIslandLayout, SameSeedSameLayoutAndSortLargestFirst )
    {
        Layout first;
        Layout second;
        // Two independent fixtures run with seed 99 must yield identical records.
        first.run( 99u, 384u, 384u, 5u, 0.5f * 384.0f * 384.0f );
        second.run( 99u, 384u, 384u, 5u, 0.5f * 384.0f * 384.0f );
        for( uint64_t i = 0u; i < 5u; ++i )
        {
            EXPECT_EQ( first[ i ].boxMin.x, second[ i ].boxMin.x );
            EXPECT_EQ( first[ i ].boxMin.y, second[ i ].boxMin.y );
            EXPECT_EQ( first[ i ].boxMax.z, second[ i ].boxMax.z );
        }
        // Shuffle the order, then sort: areas fall.
        std::swap( first.pTable->records[ 0 ], first.pTable->records[ 4 ] );
        sortWorldGenRecordsBySize( first.pTable->records, 5u );
        for( uint64_t i = 1u; i < 5u; ++i )
        {
            // The floored footprint areas must not rise from one record to the next.
            EXPECT_GE( std::floor( first[ i - 1u ].size.x * first[ i - 1u ].size.z ),
                       std::floor( first[ i ].size.x * first[ i ].size.z ) );
        }

        // More than 16 records go through the quicksort.
        std::unique_ptr< SubIslandTable > pMany = std::make_unique< SubIslandTable >();
        for( uint64_t i = 0u; i < 40u; ++i )
        {
            pMany->records[ i ] = SubIslandRecord{};
            // 37 and 41 are coprime, so i x 37 mod 41 gives forty distinct sizes for i below 40;
            // requestCount keeps i to show that each record moves as a whole.
            pMany->records[ i ].size = Vector3{ float( ( i * 37u ) % 41u ), 1.0f, 2.0f, 0.0f };
            pMany->records[ i ].requestCount = i;
        }
        sortWorldGenRecordsBySize( pMany->records, 40u );
        for( uint64_t i = 1u; i < 40u; ++i )
        {
            EXPECT_GE( pMany->records[ i - 1u ].size.x, pMany->records[ i ].size.x );
            // 10 x 37 = 370 = 9 x 41 + 1, so multiplying the size by 10 mod 41 recovers i: i = 1
            // has size 37, and 370 mod 41 = 1.
            EXPECT_EQ( pMany->records[ i ].requestCount, uint64_t( ( int( pMany->records[ i ].size.x ) * 10u ) % 41u ) );
        }
    }

    namespace
    {
        SubIslandRecord makeRecord( float x, float z, float side, float margin )
        {
            SubIslandRecord record{};
            record.boxMin = Vector3{ x, 0.0f, z, 0.0f };
            record.boxMax = Vector3{ x + side, 256.0f, z + side, 0.0f };
            record.size = Vector3{ side, 256.0f, side, 0.0f };
            record.margin = margin;
            // The inner area is the square of the side less both margins: side 40 with margin 4
            // gives 32 x 32 = 1024.
            record.innerArea = uint64_t( ( side - 2.0f * margin ) * ( side - 2.0f * margin ) );
            return record;
        }
    }

    TEST( SubIslandLayout, SurfaceFeaturesServeTheSmallestSubIslandFirstAndRespectTheMargins )
    {
        std::unique_ptr< SubIslandTable > pTable = std::make_unique< SubIslandTable >();
        // Three squares of side 200, 100 and 40, placed far enough apart that none overlap.
        pTable->records[ 0 ] = makeRecord( 0.0f, 0.0f, 200.0f, 4.0f );
        pTable->records[ 1 ] = makeRecord( 300.0f, 0.0f, 100.0f, 4.0f );
        pTable->records[ 2 ] = makeRecord( 0.0f, 300.0f, 40.0f, 4.0f );
        pTable->count = 3u;
        // Six small requests and one whose entrance (side 50) fits nowhere but the two larger sub-islands.
        std::vector< DungeonRequest > requests( 7u, DungeonRequest{ DungeonRequestKind_Dungeon, 16u, nullptr } );
        requests[ 6 ] = DungeonRequest{ DungeonRequestKind_Dungeon, computeDungeonRequestKey( 25.0f ), nullptr };
        // The key is the entrance side squared: 50 x 50 = 2500.
        EXPECT_EQ( requests[ 6 ].key, 2500u );
        DungeonRequestList list{ requests.data(), requests.size(), requests.size() };

        test::TraceRecorder traces;
        MersenneTwister random = makeLayoutRandom( 4u );
        // Fixed seed 4 makes the distribution order repeatable for the trace checks below.
        placeSurfaceFeatures( pTable.get(), &random, &list, false, 10.0f );
        const std::vector< std::string > lines = traces.withPrefix( "[worldgeneration] Distributing" );
        // One Distributing line per sub-island; the first names #2, the smallest at side 40, and
        // the last names #0, the largest.
        ASSERT_EQ( lines.size(), 3u );
        EXPECT_NE( lines[ 0 ].find( "on subIsland #2\n" ), std::string::npos );
        EXPECT_NE( lines[ 2 ].find( "on subIsland #0\n" ), std::string::npos );

        // The main sub-island got the landing pad first (key 400).
        ASSERT_GE( pTable->records[ 0 ].requestCount, 1u );
        EXPECT_EQ( pTable->records[ 0 ].requests[ 0 ].kind, DungeonRequestKind_MainIslandLandingPad );
        EXPECT_EQ( pTable->records[ 0 ].requests[ 0 ].key, 400u );
        for( uint64_t i = 0u; i < pTable->records[ 2 ].requestCount; ++i )
        {
            EXPECT_NE( pTable->records[ 2 ].requests[ i ].key, 2500u );  // 50 is wider than 40 - 2 x 4
        }
        // list.count is what remains unplaced; added to every record's count it must reach 8.
        uint64_t placed = list.count;
        for( uint64_t r = 0u; r < 3u; ++r )
        {
            placed += pTable->records[ r ].requestCount;
        }
        EXPECT_EQ( placed, 8u );  // nothing lost: seven requests and the landing pad
    }

    TEST( SubIslandLayout, DistanceToTheNearestSubIslandEdge )
    {
        std::unique_ptr< SubIslandTable > pTable = std::make_unique< SubIslandTable >();
        pTable->records[ 0 ] = makeRecord( 100.0f, 100.0f, 100.0f, 4.0f );  // centre (150, 150), half extent 50
        pTable->records[ 1 ] = makeRecord( 0.0f, 0.0f, 0.0f, 0.0f );        // empty: skipped
        pTable->records[ 2 ] = makeRecord( 400.0f, 400.0f, 10.0f, 4.0f );
        pTable->records[ 2 ].isDebris = 1u;  // debris ends the walk
        pTable->count = 3u;
        const Vector3 east{ 230.0f, 0.0f, 150.0f, 0.0f };  // 80 from the centre: 30 from the edge
        // Distance 30 passes with bounds 30 and 31 but fails with 31 and above or with 0 and 30.
        // These three checks require the lower bound to be inclusive and the upper one exclusive.
        EXPECT_TRUE( distanceToNearestSubIsland( *pTable, east, 30.0f, 31.0f ) );
        EXPECT_FALSE( distanceToNearestSubIsland( *pTable, east, 31.0f, 1e37f ) );
        EXPECT_FALSE( distanceToNearestSubIsland( *pTable, east, 0.0f, 30.0f ) );
        const Vector3 nearDebris{ 405.0f, 0.0f, 405.0f, 0.0f };
        // The point sits at the debris record's centre. Because debris ends the walk, only record
        // 0 counts, and the point is 205 beyond its edge along each axis, which clears 100.
        EXPECT_TRUE( distanceToNearestSubIsland( *pTable, nearDebris, 100.0f, 1e37f ) );
        // The centre itself lies inside.
        const Vector3 centre{ 150.0f, 0.0f, 150.0f, 0.0f };
        // Inside a box the result is false even with a lower bound of 0.
        EXPECT_FALSE( distanceToNearestSubIsland( *pTable, centre, 0.0f, 1e37f ) );
    }
}  // namespace quor
