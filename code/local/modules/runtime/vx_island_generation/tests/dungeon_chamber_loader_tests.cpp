/*
 * Exercises the dungeon chamber loader against a real resource system. The fixture registers the
 * DUCH type, adds a package holding room0 to room3, and points five chamber definitions at room0
 * to room4, so room4's request is always refused. Tests pass chamber sources to the loader in two
 * ways: directly through loadDungeonChambers and startLoadDungeonChamber, or as game data records
 * through loadIslandDungeonChambers. They then read back the order of started loads through each
 * pending request's key. finishLoads is polled while pumpLoads drives the resource system, and
 * unloadDungeonChambers empties the state between cases and in TearDown.
 */
#include "vx_island_generation/sources/global/dungeon_chamber_loader.h"

#include "resource_testsupport/sources/global/resource_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/world_event_island_actions.h"
#include "vx_world/sources/global/world_event_spawner.h"
#include "vx_world_testsupport/sources/global/world_event_test_support.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Four chamber contents; the loader never reads them, so each is a bare root.
        const char* const ChamberPackage = R"({ "resources": [
            { "name": "room0", "type": "DUCH", "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "0" } ] },
            { "name": "room1", "type": "DUCH", "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "1" } ] },
            { "name": "room2", "type": "DUCH", "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "2" } ] },
            { "name": "room3", "type": "DUCH", "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "3" } ] } ] })";

        // Event actions stub: only event 17 has actions, taken from the vector each test fills.
        // For any other id the lookup reports failure, and the loader then adds nothing for the
        // event, as the case of event 18 below shows.
        struct EventActions final : WorldEventDungeonActions
        {
            WorldEventId knownEvent = 17u;
            std::vector< WorldEventDungeonAction > actions;
            bool findEventActions( WorldEventId eventId, const WorldEventDungeonAction** ppActions,
                                   uint64_t* pCount ) override
            {
                if( eventId != knownEvent )
                {
                    return false;
                }
                *ppActions = actions.data();
                *pCount = actions.size();
                return true;
            }
        };

        class DungeonChamberLoaderTest : public ResourceSystemFixture
        {
          protected:
            void SetUp() override
            {
                ResourceSystemFixture::SetUp();
                // The type is registered before the package is added, since every resource in the
                // package is of type DUCH.
                ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, fourcc( "DUCH" ), 0u, 0u ) );
                addPackage( ChamberPackage );
                for( uint32_t room = 0u; room < 5u; ++room )
                {
                    // room4 is in no package: its request is refused.
                    definitions[ room ].chamberReference =
                        makeKey( ( "room" + std::to_string( room ) ).c_str(), "DUCH" );
                    // pDefinitions holds the same five addresses, which is the form that
                    // startLoadDungeonChamber and the resource holders take.
                    pDefinitions[ room ] = &definitions[ room ];
                }
                // The state is built once per test with the stub as its event actions;
                // AnEmptyStateHasNothingToWaitFor counts exactly this one allocation.
                pState = DungeonChamberLoaderState::create( &allocator, pSystem, &events );
                ASSERT_NE( pState, nullptr );
            }

            void TearDown() override
            {
                // A failed ASSERT in SetUp can leave pState null, and then neither unload nor
                // destroy runs. Unloading comes first, so the state's loads are released before
                // its memory is.
                if( pState != nullptr )
                {
                    unloadDungeonChambers( pState, &pumpLoads, pSystem );
                    DungeonChamberLoaderState::destroy( &allocator, pState );
                }
                ResourceSystemFixture::TearDown();
            }

            // What the frame loop does between two polls (the update counts down the pause after a release), then
            // a wait for the next finished content load instead of a sleep.
            static void pumpLoads( void* pContext )
            {
                // The context is the resource system itself, as every unloadDungeonChambers call
                // here passes it; processFinishedLoads runs with the system's lock held.
                ResourceSystem* pResources = static_cast< ResourceSystem* >( pContext );
                ResourceSystem::update( pResources );
                pResources->lock.lock();
                ResourceSystem::processFinishedLoads( pResources, WaitForeverNs );
                pResources->lock.unlock();
            }

            // Builds a DungeonChamberDefinitionList from room indices. Each list's pointers live
            // in their own vector inside a std::list, whose elements never move when another is
            // appended, so every list handed out stays valid for the whole test.
            DungeonChamberDefinitionList list( std::initializer_list< uint32_t > rooms )
            {
                std::vector< const DungeonChamberDefinition* >& stored = lists.emplace_back();
                for( const uint32_t room : rooms )
                {
                    stored.push_back( pDefinitions[ room ] );
                }
                return DungeonChamberDefinitionList{ stored.data(), stored.size() };
            }

            // Maps each started load back to its room by comparing the request's key with the five
            // references. It dereferences pRequest, so it only works before finishLoads clears the
            // requests. A load matching no room adds nothing to the order.
            std::vector< uint32_t > loadedRoomOrder()
            {
                std::vector< uint32_t > order;
                for( uint64_t index = 0u; index < pState->count; ++index )
                {
                    const ResourceReference key = pState->loads[ index ].pRequest->key;
                    for( uint32_t room = 0u; room < 5u; ++room )
                    {
                        if( key == definitions[ room ].chamberReference )
                        {
                            order.push_back( room );
                        }
                    }
                }
                return order;
            }

            // Zero-initialised; SetUp fills in each chamberReference.
            DungeonChamberDefinition definitions[ 5 ] = {};
            const DungeonChamberDefinition* pDefinitions[ 5 ] = {};
            std::list< std::vector< const DungeonChamberDefinition* > > lists;
            EventActions events;
            // Null until SetUp creates it; TearDown checks this before unloading.
            DungeonChamberLoaderState* pState = nullptr;
        };
    }  // namespace

    TEST_F( DungeonChamberLoaderTest, AnEmptyStateHasNothingToWaitFor )
    {
        // With no loads started there is nothing pending, so finishLoads returns Ok at once,
        // without any pumping.
        EXPECT_EQ( pState->finishLoads(), ErrorId_Ok );
        EXPECT_EQ( pState->count, 0u );
        EXPECT_EQ( allocator.countRequests( "new:DungeonChamberLoaderState" ), 1u );
    }

    TEST_F( DungeonChamberLoaderTest, IslandChambersStartInTheirOrderAndCollectWithoutWaiting )
    {
        const DungeonChamberDefinitionList pools[] = { list( { 1u } ), list( { 2u, 3u } ) };
        const DungeonChamberDefinitionList special[] = { list( { 0u } ) };
        const DungeonChamberSources landingPad{ list( { 0u } ), false, {}, {}, nullptr, 0u, nullptr, 0u };
        // The flag in second place decides what is read beyond the entrances. Mandatory (true)
        // adds its basement chambers, corridors and pools. The portal (false) loads only its
        // entrance, not its chamber list {3}. Optional (false) still adds its special pool {0}.
        const DungeonChamberSources portal{ list( { 1u } ), false, list( { 3u } ), {}, nullptr, 0u, nullptr, 0u };
        const DungeonChamberSources mandatory{ list( { 2u, 4u } ), true, list( { 3u } ), list( { 0u } ),
                                               pools,              2u,   special,          1u };
        const DungeonChamberSources optional{ list( { 3u } ), false, {}, {}, nullptr, 0u, special, 1u };
        const DungeonChamberSources latecomer{ list( { 1u } ), false, {}, {}, nullptr, 0u, nullptr, 0u };
        const DungeonChamberSources injected{ list( { 2u } ), false, {}, {}, nullptr, 0u, nullptr, 0u };
        // The first and last actions each add room2. The second is not a start action and the
        // third is not an injection, so neither adds a chamber.
        events.actions = {
            { 1u, WorldEventInjectDungeonTypeId, &injected },
            { 2u, WorldEventInjectDungeonTypeId, &landingPad },  // not at the start
            { 3u, 0x12345678u, &landingPad },                     // another action
            { 3u, WorldEventInjectDungeonTypeId, &injected },
        };
        IslandDungeonChamberSources island{ &landingPad, &portal, { &mandatory, 1u }, { &optional, 1u },
                                            { &latecomer, 1u }, WorldEventStatusInfo{} };
        island.activeEvent.eventId = 17u;
        island.activeEvent.state = WorldEventState_Initialize;
        loadDungeonChambers( pState, island );

        // Fallbacks, mandatory (entrances, basement chambers, corridors, pools, special pools), optional, latecomer,
        // then the event's start actions; room4 is in no package and is skipped.
        const std::vector< uint32_t > expected = { 0u, 1u, 2u, 3u, 0u, 1u, 2u, 3u, 0u, 3u, 0u, 1u, 2u, 2u };
        // Traced: landing pad 0; portal 1; mandatory 2 (4 refused), 3, 0, pools 1, 2, 3, special
        // 0; optional 3 and special 0; latecomer 1; event 2 and 2. That makes fourteen loads.
        EXPECT_EQ( loadedRoomOrder(), expected );

        // finishLoads returns ErrorId_TimeOut while any load is still running. Each pump lets the
        // resource system finish more, and the loop ends on the first other result.
        ErrorId result = pState->finishLoads();
        while( result == ErrorId_TimeOut )
        {
            pumpLoads( pSystem );
            result = pState->finishLoads();
        }
        EXPECT_EQ( result, ErrorId_Ok );
        for( uint64_t index = 0u; index < pState->count; ++index )
        {
            // A finished entry has its request cleared and holds the resource.
            EXPECT_EQ( pState->loads[ index ].pRequest, nullptr );
            EXPECT_NE( pState->loads[ index ].pResource, nullptr );
        }
        // Entries 0 and 4 both name room0, from the landing pad and the mandatory corridor. They
        // stay two entries but resolve to the same resource.
        EXPECT_EQ( pState->loads[ 0 ].pResource, pState->loads[ 4 ].pResource );

        // Unloading empties the list and clears the freed slot, so the state can be used again.
        unloadDungeonChambers( pState, &pumpLoads, pSystem );
        EXPECT_EQ( pState->count, 0u );
        EXPECT_EQ( pState->loads[ 0 ].pResource, nullptr );
    }

    TEST_F( DungeonChamberLoaderTest, AWorldEventAddsChambersOnlyWhileItStarts )
    {
        const DungeonChamberSources injected{ list( { 2u } ), false, {}, {}, nullptr, 0u, nullptr, 0u };
        events.actions = { { 1u, WorldEventInjectDungeonTypeId, &injected } };
        struct Case
        {
            WorldEventId eventId;
            WorldEventState state;
            uint64_t loads;
        };
        const Case cases[] = {
            { 17u, WorldEventState_Initialize, 1u },
            { 17u, WorldEventState_Update, 0u },
            { InvalidWorldEventId, WorldEventState_Initialize, 0u },
            { 18u, WorldEventState_Initialize, 0u },  // no such event
        };
        for( const Case& entry : cases )
        {
            // Every source here is null or empty, so any counted load comes from the event. Only
            // event 17 in its Initialize state injects, giving one load of room2.
            IslandDungeonChamberSources island{};
            island.activeEvent.eventId = entry.eventId;
            island.activeEvent.state = entry.state;
            loadDungeonChambers( pState, island );
            EXPECT_EQ( pState->count, entry.loads ) << entry.eventId << " " << entry.state;
            // Resets count to zero before the next case.
            unloadDungeonChambers( pState, &pumpLoads, pSystem );
        }
    }

    TEST_F( DungeonChamberLoaderTest, The513thChamberIsRefusedWithATraceEachTime )
    {
        TraceRecorder recorder;
        for( uint32_t chamber = 0u; chamber < 512u; ++chamber )
        {
            // The rooms cycle through 0 to 3, all of them in the package, so each of the 512 calls
            // takes a slot.
            startLoadDungeonChamber( pState, pDefinitions[ chamber % 4u ] );
        }
        EXPECT_EQ( pState->count, 512u );
        EXPECT_TRUE( recorder.withPrefix( "[startLoadDungeonChamber]" ).empty() );
        // Both extra calls are refused: count stays at 512 and each call leaves one trace line.
        startLoadDungeonChamber( pState, pDefinitions[ 0 ] );
        startLoadDungeonChamber( pState, pDefinitions[ 1 ] );
        EXPECT_EQ( pState->count, 512u );
        const std::vector< std::string > lines = recorder.withPrefix( "[startLoadDungeonChamber]" );
        ASSERT_EQ( lines.size(), 2u );
        EXPECT_EQ( lines[ 0 ], "[startLoadDungeonChamber] Capacity for dungeon chamber load infos exceeded.\n" );

        // The same chambers may be asked for again; the list does not merge them.
        unloadDungeonChambers( pState, &pumpLoads, pSystem );
        EXPECT_EQ( pState->count, 0u );
        startLoadDungeonChamber( pState, pDefinitions[ 0 ] );
        startLoadDungeonChamber( pState, pDefinitions[ 0 ] );
        EXPECT_EQ( pState->count, 2u );
    }

    // The same limit where the game data's records name more chambers than an island can load.
    TEST_F( DungeonChamberLoaderTest, TheGameDatasChambersBeyondTheCapacityAreRefusedWithATraceEach )
    {
        const DungeonChamberDefinitionGenericResource holder{ pDefinitions[ 0 ] };
        // 514 handles all point at the holder of room0, two more than the capacity, so two trace
        // lines are expected.
        std::vector< DungeonChamberDefinitionResourceHandle > handles( 514u );
        for( DungeonChamberDefinitionResourceHandle& handle : handles )
        {
            handle.pResource = &holder;
        }
        ServerBundle bundle = {};
        bundle.fallbackLandingPadDungeon.dungeonEntrances =
            ds::DynamicArray< DungeonChamberDefinitionResourceHandle >{ handles.data(), uint32_t( handles.size() ) };
        TraceRecorder recorder;
        // No node, no spawner and an empty event status: only the bundle's landing pad entrances
        // are read.
        loadIslandDungeonChambers( pState, &allocator, &bundle, nullptr, nullptr, getEmptyWorldEventStatusInfo() );
        EXPECT_EQ( pState->count, 512u );
        const std::vector< std::string > lines = recorder.withPrefix( "[startLoadDungeonChamber]" );
        ASSERT_EQ( lines.size(), 2u );
        EXPECT_EQ( lines[ 1 ], "[startLoadDungeonChamber] Capacity for dungeon chamber load infos exceeded.\n" );
    }

    TEST_F( DungeonChamberLoaderTest, AnUnloadThatFailsIsTracedAndTheEntryDropped )
    {
        startLoadDungeonChamber( pState, pDefinitions[ 1 ] );
        unloadDungeonChambers( pState, &pumpLoads, pSystem );
        TraceRecorder recorder;
        // Slot 0 gets a hand-made entry with no pending request and a resource pointer to zeroed
        // bytes, which the resource system rejects with 'invalid argument'.
        uint8_t notAResource[ 16 ] = {};
        pState->loads[ 0 ] = DungeonChamberLoad{ nullptr, notAResource };
        pState->count = 1u;
        unloadDungeonChambers( pState, &pumpLoads, pSystem );
        // The failing entry is still removed, so count drops to 0 and TearDown's unload finds
        // nothing left.
        EXPECT_EQ( pState->count, 0u );
        EXPECT_TRUE( recorder.contains( "[unloadDungeonChambers] Could not unload dungeon ! error='invalid argument'\n" ) );
    }

    TEST_F( DungeonChamberLoaderTest, TheGameDatasDungeonsOfBundleNodeAndStartingEventLoadInTheirOrder )
    {
        // The records refer to chambers through holders, as loaded game data does.
        const DungeonChamberDefinitionGenericResource holders[ 5 ] = {
            { pDefinitions[ 0 ] }, { pDefinitions[ 1 ] }, { pDefinitions[ 2 ] }, { pDefinitions[ 3 ] }, { nullptr } };
        // handles[i] refers to holders[i], so each handle's index equals its room; handles[4] has
        // no record.
        DungeonChamberDefinitionResourceHandle handles[ 5 ] = {};
        for( uint32_t index = 0u; index < 5u; ++index )
        {
            handles[ index ].pResource = &holders[ index ];
        }
        using Handles = ds::DynamicArray< DungeonChamberDefinitionResourceHandle >;
        // pools[0] holds room3; pools[1] spans handles 0 and 1, so rooms 0 and 1.
        DungeonDeadEndChamberPool pools[ 2 ] = { { 1u, Handles{ &handles[ 3 ], 1u } }, { 1u, Handles{ &handles[ 0 ], 2u } } };
        DungeonBasementDefinition basement = {};
        basement.dungeonChambers = Handles{ &handles[ 2 ], 1u };
        basement.dungeonCorridors = Handles{ &handles[ 1 ], 1u };
        basement.dungeonDeadEndPools = ds::DynamicArray< DungeonDeadEndChamberPool >{ &pools[ 0 ], 1u };
        const DungeonBasementDefinitionGenericResource basementHolder{ &basement };

        ServerBundle bundle = {};
        bundle.fallbackLandingPadDungeon.dungeonEntrances = Handles{ &handles[ 0 ], 1u };
        // The portal's first entrance is a holder without a record.
        DungeonChamberDefinitionResourceHandle portalEntrances[ 2 ] = { handles[ 4 ], handles[ 2 ] };
        bundle.fallbackPortalDungeon.dungeonEntrances = Handles{ portalEntrances, 2u };
        DungeonDefinition mandatory[ 1 ] = {};
        mandatory[ 0 ].dungeonEntrances = Handles{ &handles[ 1 ], 1u };
        mandatory[ 0 ].dungeonBasement = DungeonBasementDefinitionGenericResourceHandle{ &basementHolder };
        mandatory[ 0 ].dungeonSpecialDeadEndPools = ds::DynamicArray< DungeonDeadEndChamberPool >{ &pools[ 1 ], 1u };
        DungeonDefinition optional[ 1 ] = {};
        optional[ 0 ].dungeonEntrances = Handles{ &handles[ 3 ], 1u };
        LatecomerDungeonDefinition latecomers[ 1 ] = {};
        latecomers[ 0 ].dungeonDefinition.dungeonEntrances = Handles{ &handles[ 2 ], 1u };
        IslandClusterNode node = {};
        node.dungeonsMandatory = ds::DynamicArrayHeader{ mandatory, 1u };
        node.dungeonsOptionalLargeWorld = ds::DynamicArrayHeader{ optional, 1u };
        node.latecomerDungeonsMandatory = ds::DynamicArrayHeader{ latecomers, 1u };

        // The event injects room1 at its start and room3 later; another action of the start is not a dungeon.
        WorldEventInjectDungeon atStart = {};
        atStart.typeId = WorldEventInjectDungeon::TypeId;
        atStart.affiliationMask = WorldEventAffiliation_Initialize;
        atStart.dungeonDefinition.dungeonEntrances = Handles{ &handles[ 1 ], 1u };
        WorldEventInjectDungeon later = atStart;
        // later differs from atStart only in its mask and its room. room3 never closes an expected
        // order, so only atStart counts while the event starts.
        later.affiliationMask = 2u;
        later.dungeonDefinition.dungeonEntrances = Handles{ &handles[ 3 ], 1u };
        WorldEventAction other = { 0x12345678u, WorldEventAffiliation_Initialize };
        test::PolymorphicBuilder actions;
        actions.add( atStart ).add( other ).add( later );
        WorldEventActionConfig config{ 0.0f, actions.build() };
        WorldEvent event = {};
        event.eventId = 23u;
        event.actionConfigs = ds::DynamicArray< WorldEventActionConfig >{ &config, 1u };
        const WorldEvent* pEvent = &event;
        // The spawner knows only event 23, which each case's status names; the loader looks the
        // event's actions up through it.
        WorldEventSpawner* pSpawner = WorldEventSpawner::create( &allocator, &pEvent, 1u, nullptr );
        ASSERT_NE( nullptr, pSpawner );

        struct Case
        {
            const char* name;
            const ServerBundle* pBundle;
            const IslandClusterNode* pNode;
            WorldEventState eventState;
            std::vector< uint32_t > rooms;
        };
        // In "all", the portal gives only room2 because its first holder has no record. The
        // running event drops the trailing 1. Without bundle or node, only the event's room1 is
        // left.
        const Case cases[] = {
            // Landing pad; portal; mandatory: entrance, basement chamber, corridor, basement pool, special pool
            // (two); optional; latecomer; the event's start.
            { "all", &bundle, &node, WorldEventState_Initialize, { 0u, 2u, 1u, 2u, 1u, 3u, 0u, 1u, 3u, 2u, 1u } },
            { "event running", &bundle, &node, WorldEventState_Update, { 0u, 2u, 1u, 2u, 1u, 3u, 0u, 1u, 3u, 2u } },
            { "no bundle or node", nullptr, nullptr, WorldEventState_Initialize, { 1u } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.name );
            // Each case starts from an empty status, then names event 23 with the case's state.
            WorldEventStatusInfo status = getEmptyWorldEventStatusInfo();
            status.eventId = 23u;
            status.state = entry.eventState;
            loadIslandDungeonChambers( pState, &allocator, entry.pBundle, entry.pNode, pSpawner, status );
            EXPECT_EQ( loadedRoomOrder(), entry.rooms );
            // Unloads between cases so that each order starts at slot 0.
            unloadDungeonChambers( pState, &pumpLoads, pSystem );
        }
        // The state's own event actions are kept for the next caller.
        EXPECT_EQ( pState->pWorldEvents, &events );
        // Three cases ran, and three scratch allocations were requested: one for each call of
        // loadIslandDungeonChambers here.
        EXPECT_EQ( allocator.countRequests( "new:DungeonChamberSourcesScratch" ), 3u );
        WorldEventSpawner::destroy( &allocator, pSpawner );
    }
}  // namespace quor::test
