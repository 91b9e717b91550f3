// The planet map data of a client's state message over a planet the server loaded: the document goes out as it is
// and is rebuilt when the planet changes.
#include "server_test_support.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/xx_hash.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world_sync_testsupport/sources/global/world_state_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace quor
{
    // Checks, over a server fixture with a loaded universe, what a client's world state carries
    // about the planet map. The planet's island state document goes into the message as a 32-bit
    // xxHash of the whole document plus at most its first 64 bytes, and a changed planet gives a
    // new document and hash. Applying a planet map selection points the record at the island's
    // cached header, at a header read from the universe container, or at nothing. A newer home
    // island choice moves the universe's homeland only to an unlocked island the universe holds,
    // and each refusal is traced.
    TEST( WorldState, PlanetStreamIsRebuiltWhenThePlanetChanges )
    {
        test::ServerFixture server;
        server.writeUniverse( GameplayMode_Adventure );
        ASSERT_TRUE( server.initAndLoad() );
        PlanetRecord* pPlanet = server.pServer->findPlanetRecord( server.firstIsland );
        ASSERT_NE( nullptr, pPlanet );
        // Writes the planet's client island states into a buffer of ClientIslandStateBufferSize
        // bytes and cuts it to the size the writer reports, so documents can be compared byte for
        // byte.
        auto currentDocument = [ & ]
        {
            std::vector< uint8_t > document( ClientIslandStateBufferSize );
            uint64_t size = 0u;
            EXPECT_TRUE( writeClientIslandStates( pPlanet->getPlanet(), &size, document.data(), document.size(),
                                                  &server.handler ) );
            document.resize( size );
            return document;
        };

        test::WorldStateFixture f;
        f.island.pSaveDataHandler = &server.handler;
        f.record.bindPlanetRecord( pPlanet );
        const std::vector< uint8_t > first = currentDocument();
        ASSERT_FALSE( first.empty() );
        // build() fills the state message from the bound planet record; only its planet part is
        // checked here.
        const IslandStateProtocolData& data = f.build().selectedPlanetIslandStateData;
        EXPECT_EQ( computeXxHash32( first.data(), first.size() ), data.hash );
        // Only a prefix goes in the message: a 200-byte document gives dataCount 64, a 40-byte one
        // gives 40.
        ASSERT_EQ( std::min< uint64_t >( first.size(), 64u ), data.dataCount );
        EXPECT_EQ( 0, memcmp( first.data(), data.data, data.dataCount ) );

        // Unchanged planet: the same document goes on; a changed one is rebuilt.
        EXPECT_EQ( computeXxHash32( first.data(), first.size() ), f.build().selectedPlanetIslandStateData.hash );
        // An active world event on one island changes the planet's state, so the next document
        // must differ and the later build must carry the new hash, not the one from the first
        // build.
        pPlanet->getPlanet()->setIslandActiveEvent(
            makeWorldEventStatusInfo( 7u, 10u, 20u, 1.0f, WorldEventState_Update, 0u ), 2u, 3u );
        const std::vector< uint8_t > second = currentDocument();
        ASSERT_NE( first, second );
        EXPECT_EQ( computeXxHash32( second.data(), second.size() ), f.build().selectedPlanetIslandStateData.hash );
        // The planet stream holds the full length of the rebuilt document, not only the 64-byte
        // prefix.
        EXPECT_EQ( second.size(), f.record.planetStream.length );
    }
}  // namespace quor

namespace quor
{
    namespace
    {
        // Builds an input that selects an island of planet 0 and carries a home island choice with
        // its version; the header CRC is a fixed value the record must copy.
        PlayerInput makeSelectionInput( uint8_t clusterId, uint8_t islandId, uint16_t homeVersion,
                                        IslandReference home )
        {
            PlayerInput input{};
            input.planetHeaderCRC = 0xC0FFEEu;
            input.hasPlanetMapSelection = 1u;
            input.planetMapSelection.planetId = 0u;
            input.planetMapSelection.clusterId = clusterId;
            input.planetMapSelection.islandId = islandId;
            input.planetMapSelection.selectHomeIslandAction = { home, homeVersion };
            return input;
        }
    }  // namespace

    TEST( WorldState, ASelectedIslandShowsItsHeaderFromTheIslandOrTheUniverseContainer )
    {
        test::ServerFixture server;
        server.writeUniverse( GameplayMode_Adventure );
        ASSERT_TRUE( server.initAndLoad() );
        // Island 4 of cluster 2 gets a header blob with a seed that tells it apart; the scope ends
        // the lock so the selections below can lock the container themselves.
        const IslandReference stored{ 1u, 0u, 2u, 4u };
        {
            auto pHeader = std::make_unique< IslandHeader >();
            pHeader->reset();
            pHeader->islandReference = stored;
            pHeader->seed = 4242u;
            SaveDataContainerLock lock = server.lock( server.universe );
            ASSERT_TRUE( pHeader->writeHeaderBlob( &lock, ForcedSaveTime ) );
        }
        // Stands for the header of the record's own island; the cases below treat island 3 of
        // cluster 2 as that island.
        auto pOwn = std::make_unique< IslandHeader >();
        pOwn->reset();
        pOwn->islandReference = server.firstIsland;

        // The warnings are rate limited, which the locked-container case below relies on.
        RateLimitedWarnings warnings = { "[test]", {}, 0u };
        const PlanetMapSelectionServices services = { &server.pServer->universe, server.pServer->planetRecords,
                                                      server.pServer->planetRecordCount, &server.handler,
                                                      server.universe, &warnings, 0u, 0u, true };
        test::WorldStateFixture f;
        f.record.pCachedHeader = pOwn.get();

        // Without a selection the record takes the header CRC and nothing is selected.
        PlayerInput input = makeSelectionInput( 2u, 4u, 0u, InvalidIslandReference );
        // Clearing the flag while the other selection fields stay set shows they are ignored
        // without it.
        input.hasPlanetMapSelection = 0u;
        applyPlanetMapSelection( &f.record, input, services );
        EXPECT_EQ( 0xC0FFEEu, f.record.planetHeaderCRC );
        EXPECT_EQ( 0u, f.record.selectionActive );
        EXPECT_EQ( nullptr, f.record.pSelectedIsland );

        // The island's own header is taken as it is; another island is read from the universe container, a missing
        // blob gives an empty header of that island.
        const struct
        {
            uint8_t islandId;
            const IslandHeader* pExpected;
            uint64_t seed;
        } cases[] = { { 3u, pOwn.get(), 0u }, { 4u, &f.record.selectedHeaderBuffer, 4242u },
                      { 5u, &f.record.selectedHeaderBuffer, 0u }, { 3u, pOwn.get(), 0u } };
        // The cases run in order on one record: after islands 4 and 5 are read into the shared
        // buffer, selecting 3 again must go back to the cached header rather than keep the buffer.
        for( const auto& c : cases )
        {
            applyPlanetMapSelection( &f.record, makeSelectionInput( 2u, c.islandId, 0u, InvalidIslandReference ),
                                     services );
            EXPECT_EQ( 1u, f.record.selectionActive );
            ASSERT_EQ( c.pExpected, f.record.pSelectedIsland ) << int( c.islandId );
            EXPECT_EQ( c.islandId, f.record.pSelectedIsland->islandReference.islandId );
            EXPECT_EQ( c.seed, f.record.pSelectedIsland->seed ) << int( c.islandId );
        }

        // The container locked elsewhere: traced (once within the interval), and the selection stays.
        test::TraceRecorder traces;
        {
            // While this lock is held both selections fail to lock the container; the record keeps
            // the island-3 selection of the last case, and the second failure falls within the
            // warning interval, so one trace line is expected.
            SaveDataContainerLock held = server.lock( server.universe );
            applyPlanetMapSelection( &f.record, makeSelectionInput( 2u, 4u, 0u, InvalidIslandReference ), services );
            applyPlanetMapSelection( &f.record, makeSelectionInput( 2u, 5u, 0u, InvalidIslandReference ), services );
        }
        EXPECT_EQ( pOwn.get(), f.record.pSelectedIsland );
        EXPECT_EQ( 1u, traces.withPrefix( "[SelectedIslandHeader::setSelection] lock failed with error: " ).size() );
    }

    TEST( WorldState, ANewerHomeIslandChoiceIsTakenWhenTheUniverseHoldsThatIsland )
    {
        test::ServerFixture server;
        server.writeUniverse( GameplayMode_Adventure );
        ASSERT_TRUE( server.initAndLoad() );
        RateLimitedWarnings warnings = { "[test]", {}, 0u };
        const PlanetMapSelectionServices services = { &server.pServer->universe, server.pServer->planetRecords,
                                                      server.pServer->planetRecordCount, &server.handler,
                                                      server.universe, &warnings, 0u, 0u, true };
        test::WorldStateFixture f;
        IslandNodeId& homeland = server.pServer->universe.data.homeland;
        // The homeland starts at island 3 of cluster 2 on planet 0; in the cases only its island
        // id moves.
        homeland = IslandNodeId{ 0u, 2u, 3u };
        // Islands 3 to 5 of the cluster are unlocked (island 4 is locked for one case below).
        IslandState* pStates[ 3 ] = {};
        for( uint8_t island = 3u; island <= 5u; ++island )
        {
            // States come from planet record 0; pStates[1] is island 4, the one the locked-island
            // case locks.
            pStates[ island - 3u ] = server.pServer->planetRecords[ 0 ].findIslandState( 2u, island );
            ASSERT_NE( nullptr, pStates[ island - 3u ] ) << int( island );
            pStates[ island - 3u ]->isUnlocked = true;
        }

        // Byte 0 of the choice is not read: the home island is always of this universe.
        const struct
        {
            const char* pCase;
            uint16_t version;
            IslandReference choice;
            uint8_t selectedIsland;
            uint8_t expectedIsland;  // of planet 0, cluster 2
            uint16_t expectedVersion;
        } cases[] = {
            { "newer, held by the planet", 1u, { 9u, 0u, 2u, 4u }, 3u, 4u, 1u },
            { "same version", 1u, { 1u, 0u, 2u, 5u }, 3u, 4u, 1u },
            { "newer, an island the cluster lacks", 2u, { 1u, 0u, 2u, 9u }, 3u, 4u, 2u },
            { "newer, a cluster the planet lacks", 3u, { 1u, 0u, 7u, 3u }, 3u, 4u, 3u },
            { "newer, a planet the universe lacks", 4u, { 1u, 6u, 2u, 3u }, 3u, 4u, 4u },
            { "older", 2u, { 1u, 0u, 2u, 5u }, 3u, 4u, 4u },
            { "newer, but no island selected", 9u, { 1u, 0u, 2u, 5u }, 0xFFu, 4u, 4u },
            { "newer again", 5u, { 1u, 0u, 2u, 5u }, 3u, 5u, 5u },
            { "newer, a locked island", 6u, { 1u, 0u, 2u, 4u }, 3u, 5u, 6u },
            { "newer, from a group that may not change the universe", 7u, { 1u, 0u, 2u, 4u }, 3u, 5u, 7u },
        };
        test::TraceRecorder traces;
        for( const auto& c : cases )
        {
            // Each case works on its own copy of the services, so one case's group and client
            // settings do not carry into the next.
            PlanetMapSelectionServices used = services;
            used.mayChooseHomeIsland = c.version != 7u;
            used.clientSource = c.version;  // each case its own client: every refusal is said
            // Island 4 is unlocked again after the version-6 case, so only that case sees it
            // locked.
            pStates[ 1 ]->isUnlocked = c.version != 6u;
            applyPlanetMapSelection( &f.record, makeSelectionInput( 2u, c.selectedIsland, c.version, c.choice ), used );
            EXPECT_EQ( 0u, homeland.planetId ) << c.pCase;
            EXPECT_EQ( 2u, homeland.clusterId ) << c.pCase;
            EXPECT_EQ( c.expectedIsland, homeland.islandId ) << c.pCase;
            // The record keeps the newest version it has seen even when the choice is refused: the
            // missing island 9 still leaves 2, and the older case keeps 4. With no island selected
            // (0xFF) the choice is not looked at, so the version stays 4 although 9 was sent.
            EXPECT_EQ( c.expectedVersion, f.record.lastHomeIslandVersion ) << c.pCase;
        }
        // Each refusal is said with its reason: the three the universe lacks and the locked island, and the group's.
        const auto saying = [ & ]( const char* pReason )
        {
            uint32_t count = 0u;
            for( const std::string& line : traces.withPrefix( "[WorldState] Home island 0x" ) )
            {
                count += line.find( pReason ) != std::string::npos ? 1u : 0u;
            }
            return count;
        };
        // The missing island, cluster and planet and the locked island give the four; the group
        // case gives the one below.
        EXPECT_EQ( 4u, saying( "refused: no unlocked island of the universe\n" ) );
        EXPECT_EQ( 1u, saying( "refused: the client's group may not change the universe\n" ) );
        // Five lines in all: the same-version, older and no-selection cases are ignored without a
        // trace.
        EXPECT_EQ( 5u, traces.withPrefix( "[WorldState] Home island 0x" ).size() );
    }
}  // namespace quor
