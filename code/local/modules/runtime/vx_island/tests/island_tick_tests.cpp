/*
 * Tests updateIsland, the island's per-frame tick, by pointing an IslandTickContext at recording
 * systems, a real EventSystem and copy handlers, then checking what the recorders saw. Each test
 * builds its own TickFixture and changes context fields, the settings mask or queued event
 * entries. It then calls run one or more times and compares the recorded steps, calls, credits,
 * drops, trades or messages with expected values. The respawn tests also create analyses and
 * respawn state from a RecordingAllocator, and destroy them only after the fixture that points at
 * them has gone out of scope.
 */
#include "vx_island/sources/global/island_tick.h"

#include "island_playing_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island/sources/global/island_fsm.h"
#include "vx_island/sources/global/enemy_respawn.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/shuffle_bag.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <gtest/gtest.h>

#include <memory>

namespace quor
{
    namespace
    {
        // Shared by all tests and never reset, so readings only grow. Each call adds 1000 before
        // returning, so successive calls give 1000, 2000, 3000 ns and so on.
        uint64_t s_clock = 0u;
        uint64_t fakeClock()
        {
            return s_clock += 1000u;
        }

        // An island tick over recording systems, a real event system and the tick's own state.
        struct TickFixture
        {
            // Supplies the event system's memory block below; the destructor hands the block back
            // to it.
            test::RecordingAllocator allocator;
            test::RecordingTickSystems systems;
            std::vector< ClientSlot > clients = test::makeClientSlots();
            IslandTickContext context;
            // The tick's persistent state is passed to every run. Values such as
            // respawnAnalysisIndex and the delayed-drop queue therefore carry over between runs of
            // one fixture.
            std::unique_ptr< IslandTickState > pState = std::make_unique< IslandTickState >();
            // The context reads the counter through a pointer, so the tick sees this member
            // directly.
            uint32_t tick = 100u;
            // Read by the tick through context.pSettingsMask on every run. Tests change it between
            // runs, and the next run picks up the new mask.
            uint32_t settings = 0u;
            // Must be declared after allocator: members initialize in declaration order, and this
            // initializer already calls allocator.allocate.
            MemoryRange block{ allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystemMemory" ),
                               EventSystemMemorySize };
            EventSystem events;
            QuestFinalizedEventCopyHandler questFinalized;
            EarnCreditsEventCopyHandler earnCredits;
            TradeItemEventCopyHandler trades;
            DayTimeState dayTime;

            // The context stores addresses of this fixture's own members, so a fixture has to stay
            // where it was built for as long as it is used.
            TickFixture()
            {
                // Fatal gtest assertions cannot be used in a constructor, so a failure here is
                // reported but construction goes on.
                EXPECT_TRUE( events.create( block ) );
                // Registers the three event types the tick or its handlers post: credit changes,
                // gameplay messages and completed quests. Tests that add handlers for these types
                // rely on this registration.
                EXPECT_TRUE( events.registerEventType< CreditsChangedEventData >( 8u, 8u ) );
                EXPECT_TRUE( events.registerEventType< ShowGameplayMessageEventData >( 256u, 256u ) );
                EXPECT_TRUE( events.registerEventType< QuestCompletedEventData >( 256u, 256u ) );
                context.pSystems = &systems;
                context.pEventSystem = &events;
                context.pSettingsMask = &settings;
                context.pTickCounter = &tick;
                context.pQuestFinalized = &questFinalized;
                context.pEarnCredits = &earnCredits;
                context.pTrades = &trades;
                context.pDayTime = &dayTime;
                // 512 wide, which the first test expects to map to size class 3.
                context.islandSize = IslandSize{ 512u, 256u, 512u };
                context.getTimeNs = &fakeClock;
            }
            // Unregisters the same three types before destroying the event system. It then frees
            // the memory range that destroy returns, which is the block allocated above.
            ~TickFixture()
            {
                events.unregisterEventType< CreditsChangedEventData >();
                events.unregisterEventType< ShowGameplayMessageEventData >();
                events.unregisterEventType< QuestCompletedEventData >();
                allocator.free( events.destroy().pData, 0u );
            }

            // Passes the fixture's client slots and state to one tick. The default step of 1/30 s
            // matches the cadence the respawn test uses for island time.
            void run( float dt = 1.0f / 30.0f ) { updateIsland( &context, pState.get(), clients.data(), dt ); }
        };

        // Records every delivered event type.
        class TypeRecorder final : public EventHandler
        {
          public:
            explicit TypeRecorder( uint32_t handledType ) : EventHandler( "TypeRecorder" ), type( handledType ) {}
            // Stores the type of each delivered event, so a test can count deliveries and check
            // what arrived.
            void handle( const EventHeader* pEvent ) override { received.push_back( pEvent->type ); }
            // Advertises the single type given at construction, so the event system can route that
            // type to this handler.
            void appendHandledEventTypes( EventTypeList* pList ) const override { pList->append( type ); }
            uint32_t type;
            std::vector< uint32_t > received;
        };
    }  // namespace

    // One default run must record steps 1 to 59 in order, and each driven system must run in its
    // assigned step.
    TEST( IslandTick, RunsItsFiftyNineStepsInOrderWithEachSystemInItsStep )
    {
        TickFixture fixture;
        fixture.run();
        const test::RecordingTickSystems& systems = fixture.systems;
        // ASSERT rather than EXPECT, because the loop below indexes all 59 entries.
        ASSERT_EQ( systems.steps.size(), 59u );
        for( uint32_t i = 0u; i < 59u; ++i )
        {
            EXPECT_EQ( systems.steps[ i ], i + 1u ) << i;
        }
        // Where each driven system runs.
        const struct
        {
            const char* pCall;
            uint32_t step;
        } cases[] = {
            { "updateWorldEvent", 3u },
            { "loadClientCharacters", 4u },
            { "copyPlayerSpawnToIslandData", 5u },
            { "simulateFluidStep", 7u },
            { "updateScriptLevels", 10u },
            { "components:DiscoverComponent", 14u },
            { "components:Basic BT Host", 28u },
            { "updateInteractions", 31u },
            { "components:ServerInteractionComponent", 31u },
            { "components:ServerPortalComponent", 38u },
            { "components:ServerFluidSourceComponent", 40u },
            { "components:ServerIslandMetaData", 41u },
            { "applyClientVisibility", 42u },
            { "processDestroyRequests", 43u },
            { "updateCollision", 45u },
            { "updateCombatActions", 46u },
            { "updateImpacts", 48u },
            { "components:ImpactComponent", 49u },
            { "components:ServerPlayerControlComponent", 51u },
            { "components:SendTransportBufferComponent", 54u },
            { "updateMetricsState", 55u },
            { "collectLuaGarbage", 56u },
            { "updateAnalyses", 57u },
            { "reportPerformance", 59u },
        };
        // Step 31 appears twice in the table: updateInteractions and the interaction component
        // share it.
        for( const auto& expected : cases )
        {
            const test::RecordedCall* pCall = systems.find( expected.pCall );
            // ASSERT, because the next line dereferences the found call.
            ASSERT_NE( pCall, nullptr ) << expected.pCall;
            EXPECT_EQ( pCall->step, expected.step ) << expected.pCall;
        }
        // Every component step but growing (no theme) walks its components once, in step order.
        std::vector< uint32_t > expectedComponents;
        // Builds the expected component-walk list from the step catalogue itself. The default
        // context has no theme, so the Grow step is left out.
        for( uint32_t step = 1u; step <= 59u; ++step )
        {
            if( isIslandTickComponentStep( IslandTickStep( step ) ) && step != IslandTickStep_Grow )
            {
                expectedComponents.push_back( step );
            }
        }
        EXPECT_EQ( systems.componentSteps, expectedComponents );
        EXPECT_EQ( systems.lastSizeClass, 3u );  // 512 wide: class 3
        EXPECT_EQ( systems.lastPlayerCount, 1u );
    }

    // With a theme loaded, every tick step is mapped to its component catalogue step. Consecutive
    // repeats are collapsed, and the result must be 1, 2, … ComponentTickStep_Count.
    TEST( IslandTick, RunsTheThirtySixComponentStepsOnceEachInTheCataloguesOrder )
    {
        TickFixture fixture;
        fixture.context.themeLoaded = true;
        fixture.run();
        // Each step of the tick belongs to one of the catalogue's steps (0: the island-level work before them); seen
        // in order, they make up steps 1 to 36, each once, without going back.
        std::vector< uint32_t > catalogueSteps;
        for( uint32_t step : fixture.systems.steps )
        {
            const uint32_t catalogueStep = getComponentTickStep( IslandTickStep( step ) );
            // Only consecutive duplicates are dropped. For example, tick steps mapping to 0, 1, 1,
            // 2 give {1, 2}, but 1, 2, 1 would give {1, 2, 1}. A catalogue step revisited later
            // would therefore push the size past the count and fail the check.
            if( catalogueStep != ComponentTickStep_None &&
                ( catalogueSteps.empty() || catalogueSteps.back() != catalogueStep ) )
            {
                catalogueSteps.push_back( catalogueStep );
            }
        }
        ASSERT_EQ( catalogueSteps.size(), uint32_t( ComponentTickStep_Count ) );
        for( uint32_t index = 0u; index < catalogueSteps.size(); ++index )
        {
            EXPECT_EQ( catalogueSteps[ index ], index + 1u ) << getComponentTickStepName( ComponentTickStep( index + 1u ) );
        }
        // The per-type updates: every type with a step has its update called once, in its step, and nothing else.
        std::vector< uint32_t > updated;
        // componentSteps holds tick steps. They are converted to catalogue steps so they can be
        // compared with the expected list below.
        for( uint32_t step : fixture.systems.componentSteps )
        {
            updated.push_back( getComponentTickStep( IslandTickStep( step ) ) );
        }
        std::vector< uint32_t > expected;
        for( uint32_t step = 1u; step <= ComponentTickStep_Count; ++step )
        {
            // A catalogue step is expected once if a component is found for it.
            // PlayerDebugSwitches is expected regardless of the lookup result.
            if( findComponentOfTickStep( ComponentTickStep( step ) ) != nullptr ||
                step == ComponentTickStep_PlayerDebugSwitches )
            {
                expected.push_back( step );
            }
        }
        EXPECT_EQ( updated, expected );
    }

    // The default context leaves out the grow component (see the first test); with themeLoaded set
    // it runs exactly once, in the Grow step.
    TEST( IslandTick, GrowsPlantsOnlyWithATheme )
    {
        TickFixture fixture;
        fixture.context.themeLoaded = true;
        fixture.run();
        EXPECT_EQ( fixture.systems.count( "components:ServerGrowComponent" ), 1u );
        EXPECT_EQ( fixture.systems.find( "components:ServerGrowComponent" )->step, uint32_t( IslandTickStep_Grow ) );
    }

    // The FSM gets a transition callback that always returns true. After one update it sits in
    // Start, so a stop request shows up as a pending transition.
    TEST( IslandTick, AnIslandWithoutPlayersAsksToStop )
    {
        ServerFsm fsm;
        createIslandFsm( &fsm, nullptr, []( void*, uint64_t, uint32_t, uint64_t, uint64_t, bool ) { return true; } );
        fsm.update( 0u );  // in Start now
        const test::TraceRecorder traces;
        TickFixture fixture;
        fixture.context.pFsm = &fsm;
        // A player is present, so the first run must not request a stop.
        fixture.systems.playersMask = 1u;
        fixture.run();
        EXPECT_EQ( fsm.pPendingTransition, nullptr );
        // Without client slots (kept by the server while it is made) nobody is looked for and nothing is asked.
        fixture.systems.playersMask = 0u;
        // A null client array with no players neither requests a stop nor calls
        // loadClientCharacters. The count below stays at the one call from the first run.
        updateIsland( &fixture.context, fixture.pState.get(), nullptr, 1.0f / 30.0f );
        EXPECT_EQ( fsm.pPendingTransition, nullptr );
        EXPECT_EQ( fixture.systems.count( "loadClientCharacters" ), 1u );
        // With clients given again and still no players, the tick asks the FSM to stop.
        fixture.run();
        ASSERT_NE( fsm.pPendingTransition, nullptr );
        EXPECT_EQ( fsm.pPendingTransition->condition, uint64_t( IslandFsmCondition_Stop ) );
    }

    // Each case sets a balance and an earning, runs once, and checks the saturated balance and the
    // change event that is posted.
    TEST( IslandTick, EarnedCreditsSaturateAndPostTheAddedPart )
    {
        const struct
        {
            uint32_t balance;
            uint32_t earned;
            uint32_t expectedBalance;
            uint32_t expectedChange;
        } cases[] = {
            { 0u, 5u, 5u, 5u },
            { 100u, 0u, 100u, 0u },
            { 0xFFFFFFF0u, 0x20u, 0xFFFFFFFFu, 0xFu },
            { 0xFFFFFFFFu, 1u, 0xFFFFFFFFu, 0u },
            { 1u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu },
        };
        for( const auto& c : cases )
        {
            TickFixture fixture;
            // Added for this iteration only. It is removed at the end of the iteration, so the
            // event system keeps no pointer to it after it goes out of scope.
            CreditsChangedEventCopyHandler changes;
            fixture.events.addHandler( &changes );
            // Entity 42 is the player's entity and maps to player 2. Entity 77 has no player
            // control, so its 1000 credits must neither change the balance nor post a second
            // event.
            fixture.systems.creditsEntity = 42u;
            fixture.systems.creditsPlayer = 2u;
            fixture.systems.credits = c.balance;
            // One earning of the player and one of an entity that has no player control.
            fixture.earnCredits.entries[ 0 ] = EarnCreditsEventData{ {}, 42u, c.earned };
            fixture.earnCredits.entries[ 1 ] = EarnCreditsEventData{ {}, 77u, 1000u };
            fixture.earnCredits.count = 2u;
            fixture.run();
            EXPECT_EQ( fixture.systems.credits, c.expectedBalance );
            // The tick empties the earn-credits queue after processing it, so entries are not
            // applied twice.
            EXPECT_EQ( fixture.earnCredits.count, 0u );
            ASSERT_EQ( changes.count, 1u );
            EXPECT_EQ( changes.entries[ 0 ].change, c.expectedChange );
            EXPECT_EQ( changes.entries[ 0 ].playerEntityId, 2u );
            EXPECT_TRUE( changes.entries[ 0 ].isPositiv );
            fixture.events.removeListener( &changes );
        }
    }

    // Five analyses are created, and only kinds 1 and 4 are marked complete. The tick looks at one
    // kind per run, plans only complete kinds, and wraps after the last.
    TEST( IslandTick, EnemyRespawnRotatesThroughTheKindsAndFreezesWhileDisabled )
    {
        test::RecordingAllocator allocator;
        IslandAnalysis* analyses[ 5 ] = {};
        for( uint32_t kind = 0u; kind < 5u; ++kind )
        {
            analyses[ kind ] = IslandAnalysis::create(
                &allocator, getIslandAnalysisConfig( IslandArea( kind ), IslandSize{ 128u, 128u, 128u } ), 0.75f );
            ASSERT_NE( analyses[ kind ], nullptr );
            // Only CaveFloor and RandomOnSurface have finished.
            analyses[ kind ]->state.analysisState =
                kind == 1u || kind == 4u ? IslandAnalysisState_Complete : IslandAnalysisState_RefineClusters;
        }
        MersenneTwister random;
        random.initDefault();
        EnemyRespawnState* pRespawn =
            EnemyRespawnState::create( &allocator, &random, IslandSize{ 128u, 128u, 128u }, 0.75f );
        ASSERT_NE( pRespawn, nullptr );
        {
            TickFixture fixture;
            fixture.context.pRespawn = pRespawn;
            for( uint32_t kind = 0u; kind < 5u; ++kind )
            {
                fixture.context.pAnalyses[ kind ] = analyses[ kind ];
            }
            fixture.pState->respawnAnalysisIndex = 0u;
            // Trace from index 0: runs see kinds 0, 1, 2, 3, 4, 0, 1. Only 1, 4 and 1 are planned,
            // and the index stops at 2.
            for( uint32_t i = 0u; i < 7u; ++i )
            {
                fixture.run();
            }
            EXPECT_EQ( fixture.systems.plannedKinds, ( std::vector< uint32_t >{ 1u, 4u, 1u } ) );
            EXPECT_EQ( fixture.pState->respawnAnalysisIndex, 2u );

            // While respawning is disabled the index does not move and nothing is planned. The
            // tick still records all 59 steps on each run, hence 11 × 59 after eleven runs.
            fixture.settings = SessionGameplaySettingsMask_DisableEnemyRespawning;
            for( uint32_t i = 0u; i < 4u; ++i )
            {
                fixture.run();
            }
            EXPECT_EQ( fixture.pState->respawnAnalysisIndex, 2u );
            EXPECT_EQ( fixture.systems.plannedKinds.size(), 3u );
            EXPECT_EQ( fixture.systems.steps.size(), 11u * 59u );  // the step itself still comes by

            fixture.settings = 0u;
            fixture.run();  // kinds 2, 3 and 4: resumed where it stopped
            fixture.run();
            fixture.run();
            EXPECT_EQ( fixture.systems.plannedKinds, ( std::vector< uint32_t >{ 1u, 4u, 1u, 4u } ) );
        }
        // Destroyed only after the fixture's block has closed, because the context pointed at this
        // state and at the analyses.
        EnemyRespawnState::destroy( pRespawn );
        for( IslandAnalysis* pAnalysis : analyses )
        {
            IslandAnalysis::destroy( &allocator, pAnalysis );
        }
    }

    namespace
    {
        // The island's systems with the real planning of the open ground: its spawner records the island time of
        // each respawn.
        class RespawnPlanningSystems final : public test::RecordingTickSystems
        {
          public:
            // Replaces entity creation for the respawn test. Only spawn-description creation does
            // anything: it records the island time at the moment of the spawn.
            class TimedSpawner final : public EntitySpawner
            {
              public:
                EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
                EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& ) override
                {
                    // pIslandTime must be set before the first spawn; bind does this.
                    spawnTimes.push_back( *pIslandTime );
                    // The id is taken after the push, so the first spawn gets 101, the second 102,
                    // and so on.
                    return EntityId( 100u + spawnTimes.size() );
                }
                void destroyEntity( EntityId, bool ) override {}
                const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId ) override
                {
                    *ppRecord = nullptr;
                    return nullptr;
                }
                const double* pIslandTime = nullptr;
                std::vector< double > spawnTimes;
            };

            // Records the call like the base class, then runs the real planner for that kind. It
            // uses one player at the position in player and treats the Night phase as night.
            void planEnemyRespawns( uint32_t kind, DayPhase phase ) override
            {
                test::RecordingTickSystems::planEnemyRespawns( kind, phase );
                // pAnalyses is indexed by kind and must be set before the tick runs; bind does
                // this.
                inputs.pAnalysis = pAnalyses[ kind ];
                inputs.pPlayerPositions = &player;
                inputs.playerCount = 1u;
                inputs.isNight = phase == DayPhase_Night;
                // Qualified, because an unqualified planEnemyRespawns inside this class would name
                // this member override rather than the free planner.
                quor::planEnemyRespawns( pRespawn, inputs, kind );
            }

            EnemyRespawnState* pRespawn = nullptr;
            IslandAnalysis* const* pAnalyses = nullptr;
            EnemyRespawnInputs inputs;
            Vector3 player{};
            TimedSpawner spawner;
        };
    }  // namespace

    // A player beside an open-ground cell that lacks its enemy keeps it closed for as long as it stays; once it has
    // left, the cell opens when the two minutes of island time that its last hold began with have run out, and
    // the island respawns the enemy then, not before.
    TEST( IslandTick, APlayerHoldsAnEnemyCellUntilTwoMinutesOfIslandTimeAfterItsHoldBegan )
    {
        // The same value appears in the spawn definition and in the pool below, which links the
        // one to the other.
        constexpr uint32_t PoolId = 0x5eed0001u;
        test::RecordingAllocator allocator;
        const IslandSize size{ 128u, 128u, 128u };
        IslandAnalysis* analyses[ EnemyRespawnKindCount ] = {};
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            analyses[ kind ] = IslandAnalysis::create( &allocator, getIslandAnalysisConfig( IslandArea( kind ), size ),
                                                       0.75f );
            ASSERT_NE( analyses[ kind ], nullptr );
            // Every kind is marked complete, so planning can reach the open-ground analysis on
            // whichever run its kind comes up.
            analyses[ kind ]->state.analysisState = IslandAnalysisState_Complete;
        }
        // The open ground's middle cell holds four positions around its centre.
        const Vector3 centre{ 64.0f, 40.0f, 64.0f, 0.0f };
        IslandAnalysisCluster* pCell = analyses[ IslandArea_BattleField ]->getCluster( 1u, 1u );
        pCell->position = centre;
        pCell->nodesCount = 4u;
        for( uint32_t node = 0u; node < 4u; ++node )
        {
            // node % 2 and node / 2 place the four nodes at x, z = (63, 63), (64, 63), (63, 64)
            // and (64, 64), all at height 40, surrounding the centre.
            pCell->nodes[ node ].zOrder = encodeVoxelMortonIndexInteger( 63u + node % 2u, 40u, 63u + node / 2u );
        }
        // The theme asks for one enemy of the pool there.
        EnemyPoolSpawnDefinition one{ PoolId, 1u, 1u };
        EnemySpawnDefinitionVariant variant{ { &one, 1u } };
        EnemyClusterSpawnDefinitionPool sized{ 1u, { &variant, 1u } };
        EnemyAreaSpawnDefinition openGround{ IslandArea_BattleField, { &sized, 1u }, false };
        IslandThemeLoader theme{};
        theme.areaSpawnDefinitions[ IslandArea_BattleField ] = &openGround;
        MersenneTwister random;
        random.initDefault();
        uint32_t templates[ 1 ] = { 0x5eed0002u };
        EntityPool pool{ PoolId, false, { templates, 1u } };
        // The bag draws from the single template. It is created with the test's allocator and
        // random generator and destroyed at the end of the test.
        EntityPoolBag bag{ &pool, ShuffleBagState::create( &allocator, &random, templates, 1u ) };
        // The tick's systems plan with the island's analyses, theme, pool and the respawn state.
        const auto bind = [ & ]( TickFixture* pFixture, RespawnPlanningSystems* pSystems, EnemyRespawnState* pState,
                                 const double* pIslandTime )
        {
            // Wires one systems object and one fixture to the shared analyses, theme, pool bag,
            // random generator and the given respawn state. Both blocks below therefore plan
            // against identical inputs.
            pSystems->spawner.pIslandTime = pIslandTime;
            pSystems->pRespawn = pState;
            pSystems->pAnalyses = analyses;
            pSystems->inputs.pSpawner = &pSystems->spawner;
            pSystems->inputs.pRandom = &random;
            pSystems->inputs.pIslandPools = &bag;
            pSystems->inputs.islandPoolCount = 1u;
            // Replaces the fixture's default recording systems, so the tick calls the planning
            // override above.
            pFixture->context.pSystems = pSystems;
            pFixture->context.pRespawn = pState;
            pFixture->context.pThemeLoader = &theme;
            for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
            {
                pFixture->context.pAnalyses[ kind ] = analyses[ kind ];
            }
        };
        EnemyRespawnState* pRespawn = EnemyRespawnState::create( &allocator, &random, size, 0.75f );
        ASSERT_NE( pRespawn, nullptr );
        {
            TickFixture fixture;
            RespawnPlanningSystems systems;
            double islandTime = 0.0;
            bind( &fixture, &systems, pRespawn, &islandTime );
            systems.player = Vector3{ centre.x + 20.0f, centre.y, centre.z, 0.0f };
            // Island time runs in ticks of 1/30 s; the tick's own records are dropped as they come.
            const auto runUntil = [ & ]( double end )
            {
                // About 3900 runs reach 130 s. Clearing the per-tick records keeps those vectors
                // from growing over thousands of ticks; spawnTimes is not cleared, so spawns are
                // kept.
                while( islandTime < end )
                {
                    fixture.run( 1.0f / 30.0f );
                    islandTime += 1.0 / 30.0;
                    systems.calls.clear();
                    systems.steps.clear();
                    systems.componentSteps.clear();
                    systems.plannedKinds.clear();
                }
            };
            // The player stands 20 units from the centre for 130 s: the cell stays closed, its hold renewed at 120 s.
            runUntil( 130.0 );
            EXPECT_TRUE( systems.spawner.spawnTimes.empty() );
            // It leaves: the renewed hold still has about 110 s to run.
            systems.player = Vector3{ centre.x + 40.0f, centre.y, centre.z, 0.0f };
            // The renewed hold ends at about 240 s, so the spawn must fall between 239.9 and 240.5
            // s of island time: not before the hold runs out, and within half a second after.
            runUntil( 245.0 );
            ASSERT_FALSE( systems.spawner.spawnTimes.empty() );
            EXPECT_GE( systems.spawner.spawnTimes[ 0 ], 240.0 - 0.1 );
            EXPECT_LE( systems.spawner.spawnTimes[ 0 ], 240.0 + 0.5 );
        }
        {
            // A player 22.5 units away does not hold the cell: its enemy comes at once.
            TickFixture fixture;
            RespawnPlanningSystems systems;
            double islandTime = 0.0;
            // Uses its own fresh respawn state, so no hold from the first block carries over.
            EnemyRespawnState* pFresh = EnemyRespawnState::create( &allocator, &random, size, 0.75f );
            ASSERT_NE( pFresh, nullptr );
            bind( &fixture, &systems, pFresh, &islandTime );
            systems.player = Vector3{ centre.x + 22.5f, centre.y, centre.z, 0.0f };
            // Five ticks are enough for one spawn when nothing holds the cell; exactly one enemy
            // is asked for.
            for( uint32_t tick = 0u; tick < 5u; ++tick )
            {
                fixture.run( 1.0f / 30.0f );
                islandTime += 1.0 / 30.0;
            }
            EXPECT_EQ( systems.spawner.spawnTimes.size(), 1u );
            EnemyRespawnState::destroy( pFresh );
        }
        EnemyRespawnState::destroy( pRespawn );
        // The bag was created from the test's allocator, so it is returned to the same allocator.
        ShuffleBagState::destroy( &allocator, bag.pBag );
        for( IslandAnalysis* pAnalysis : analyses )
        {
            IslandAnalysis::destroy( &allocator, pAnalysis );
        }
    }

    // Each case sets the settings mask and the theme lock, starts the day at 0.25, and runs one 18
    // s tick.
    TEST( IslandTick, DayTimeStandsStillUnderEitherLock )
    {
        const struct
        {
            uint32_t settings;
            bool themeLock;
            bool advances;
        } cases[] = {
            { 0u, false, true },
            { SessionGameplaySettingsMask_LockDownDayTime, false, false },
            { 0u, true, false },
            { SessionGameplaySettingsMask_DisableEnemyRespawning, false, true },
        };
        for( const auto& c : cases )
        {
            TickFixture fixture;
            fixture.settings = c.settings;
            fixture.context.themeLocksDayTime = c.themeLock;
            fixture.dayTime.setDayTime( 0.25f );
            // 18 s advancing 0.01 of a day implies a day of 1800 s, hence the expected 0.26.
            fixture.run( 18.0f );  // a hundredth of a day
            if( c.advances )
            {
                EXPECT_NEAR( fixture.dayTime.getDayTime(), 0.26f, 1e-5f );
            }
            else
            {
                EXPECT_EQ( fixture.dayTime.getDayTime(), 0.25f );
            }
        }
    }

    // Queues four drops with different delays, runs ticks of 0.03 s, and checks which fall due and
    // how the rest are packed.
    TEST( IslandTick, DelayedDropsFallDueInOrderAndTheRestMoveDown )
    {
        TickFixture fixture;
        const float delays[] = { 0.05f, 0.01f, 0.5f, 0.02f };
        for( uint16_t i = 0u; i < 4u; ++i )
        {
            PendingItemDrop drop{};
            drop.delay = delays[ i ];
            drop.request.droppingEntityId = uint16_t( 100u + i );
            ASSERT_TRUE( fixture.pState->addDelayedDrop( drop ) );
        }
        // After 0.03 s only the drops with delays 0.01 and 0.02 are due: entities 101 and 103, in
        // queue order. Entities 100 and 102 move down to slots 0 and 1 in their original order.
        fixture.run( 0.03f );
        EXPECT_EQ( fixture.systems.drops, ( std::vector< uint16_t >{ 101u, 103u } ) );
        ASSERT_EQ( fixture.pState->delayedDropCount, 2u );
        EXPECT_EQ( fixture.pState->delayedDrops[ 0 ].request.droppingEntityId, 100u );
        EXPECT_EQ( fixture.pState->delayedDrops[ 1 ].request.droppingEntityId, 102u );
        // Entity 100 had 0.05 s; after two ticks of 0.03 s it is due. Entity 102's 0.5 s still has
        // about 0.44 s left.
        fixture.run( 0.03f );
        EXPECT_EQ( fixture.systems.drops, ( std::vector< uint16_t >{ 101u, 103u, 100u } ) );
        EXPECT_EQ( fixture.systems.find( "spawnItemDrop" )->step, uint32_t( IslandTickStep_DelayedDrops ) );

        PendingItemDrop drop = {};
        // Adding to a full queue returns false rather than overwriting, so the loop ends with the
        // count at capacity.
        while( fixture.pState->addDelayedDrop( drop ) )
        {
        }
        EXPECT_EQ( fixture.pState->delayedDropCount, DelayedItemDropCapacity );
    }

    TEST( IslandTick, FluidsSeeOnlyPlayersWhoseEntityIsOnTheIsland )
    {
        TickFixture fixture;
        // Slots 0, 2 and 3 get handles. Bits 0 and 3 of entityMask give entities to slots 0 and 3
        // only.
        fixture.clients[ 0 ].handle = 0x100u;
        fixture.clients[ 2 ].handle = 0x102u;
        fixture.clients[ 3 ].handle = 0x103u;
        fixture.systems.entityMask = 1u | 8u;  // slot 2's entity does not exist here
        fixture.run();
        const FluidPlayerPositions& players = fixture.systems.lastFluidPlayers;
        EXPECT_EQ( players.present[ 0 ], 1u );
        EXPECT_EQ( players.present[ 1 ], 0u );  // free slot: not even asked
        EXPECT_EQ( players.present[ 2 ], 0u );
        EXPECT_EQ( players.present[ 3 ], 1u );
        EXPECT_EQ( players.position[ 3 ][ 0 ], 13u );
        // Three queries means each slot with a handle is asked for its position. Slot 2 is asked
        // but reported absent.
        EXPECT_EQ( fixture.systems.count( "getPlayerVoxelPosition" ), 3u );
    }

    TEST( IslandTick, AFinishedTutorialUnlocksTheAchievementForPlayersThatCompletedIt )
    {
        TickFixture fixture;
        const test::TraceRecorder traces;
        // Bits 1 and 3 mark the players in slots 1 and 3 as having completed the tutorial.
        fixture.systems.tutorialMask = 2u | 8u;
        // A finalized quest that was not a tutorial unlocks nothing but is still consumed, so the
        // count drops to 0.
        fixture.questFinalized.entries[ 0 ].wasTutorial = false;
        fixture.questFinalized.count = 1u;
        fixture.run();
        EXPECT_TRUE( fixture.systems.achievements.empty() );
        EXPECT_EQ( fixture.questFinalized.count, 0u );

        fixture.questFinalized.entries[ 0 ].wasTutorial = false;
        fixture.questFinalized.entries[ 1 ].wasTutorial = true;
        fixture.questFinalized.count = 2u;
        // One tutorial entry among two is enough to unlock one achievement for each marked player.
        // Each unlock writes one trace line.
        fixture.run();
        EXPECT_EQ( fixture.systems.achievements, ( std::vector< uint32_t >{ 1017u, 3017u } ) );
        EXPECT_EQ( traces.withPrefix( "Unlock Tutorial Achievement\n" ).size(), 2u );
    }

    TEST( IslandTick, TradesReachOnlyTargetsGivenWithoutSource )
    {
        TickFixture fixture;
        // Only this entry has 0xFFFFu in its first id field and a real value, 12, in its third.
        // Entry 1 has 5 in the first field and entry 2 has 0xFFFFu in the third. The recorder must
        // see only the value 1 from this entry, and the queue must be emptied.
        fixture.trades.entries[ 0 ] = TradeItemEventData{ {}, 0xFFFFu, 0u, 12u, 1u, 1u };
        fixture.trades.entries[ 1 ] = TradeItemEventData{ {}, 5u, 0u, 12u, 2u, 1u };
        fixture.trades.entries[ 2 ] = TradeItemEventData{ {}, 0xFFFFu, 0u, 0xFFFFu, 3u, 1u };
        fixture.trades.count = 3u;
        fixture.run();
        EXPECT_EQ( fixture.systems.trades, ( std::vector< uint32_t >{ 1u } ) );
        EXPECT_EQ( fixture.trades.count, 0u );
    }

    TEST( IslandTick, EventsPostedByImpactsAreHandledInTheSameTick )
    {
        TickFixture fixture;
        // Listens only for completed-quest events, which the recording systems post while the
        // impact step runs.
        TypeRecorder recorder( QuestCompletedEventData::SignatureCrc );
        fixture.events.addHandler( &recorder );
        fixture.systems.pPostDuringImpacts = &fixture.events;
        fixture.run();
        // Exactly one delivery after a single run shows the event was handled within the tick that
        // posted it, not deferred to the next.
        EXPECT_EQ( recorder.received.size(), 1u );
        fixture.events.removeListener( &recorder );
    }

    TEST( IslandTick, AnActivatedPortalEnablesNightEnemiesOnce )
    {
        test::RecordingAllocator allocator;
        MersenneTwister random;
        random.initDefault();
        EnemyRespawnState* pRespawn =
            EnemyRespawnState::create( &allocator, &random, IslandSize{ 128u, 128u, 128u }, 0.75f );
        ASSERT_NE( pRespawn, nullptr );
        {
            TickFixture fixture;
            ShowGameplayMessageEventCopyHandler messages;
            fixture.events.addHandler( &messages );
            fixture.context.pRespawn = pRespawn;
            // Night spawns start disabled, and the systems report night enemies as hidden, so
            // there is a state for the portal to switch on.
            pRespawn->nightSpawnsEnabled = 0u;
            fixture.systems.hidesNightEnemies = true;
            // Without an activated portal, no message is posted.
            fixture.run();
            EXPECT_EQ( messages.count, 0u );
            fixture.systems.portalActivated = true;
            // Two runs after activation still give exactly one message. The flag being set after
            // the first run keeps the second from posting again.
            fixture.run();
            fixture.run();
            ASSERT_EQ( messages.count, 1u );
            EXPECT_EQ( messages.entries[ 0 ].messageType, EnableDivizirodsMessageType );
            EXPECT_EQ( messages.entries[ 0 ].playerEntityId, 0xFFFFu );
            EXPECT_EQ( pRespawn->nightSpawnsEnabled, 1u );
            fixture.events.removeListener( &messages );
        }
        EnemyRespawnState::destroy( pRespawn );
    }
}  // namespace quor
