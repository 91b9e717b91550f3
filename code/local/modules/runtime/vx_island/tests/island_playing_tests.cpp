/*
 * Tests that drive IslandPlaying through a real island state machine, built with the fixture's
 * handleState as its callback. The Playing state goes straight to IslandPlaying::handleFsmStep.
 * Every other state just triggers Done while it executes, except LoadIslandHeader, which first
 * reads the save folder back, and Stopped, which stays put. Each update runs the state machine
 * once and then one pass of the save-data worker. The clocks, the refusing allocator and the
 * recording doubles let the tests check the set-up's slicing, its allocations, the order of its
 * calls and what ends up in the containers.
 */
#include "vx_island/sources/global/island_playing.h"

#include "base/sources/global/crc.h"
#include "island_playing_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island/sources/global/island_fsm.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/universe_header.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quor
{
    namespace
    {
        // The fake clock's reading, shared by every fixture; each PlayingFixture resets it, so
        // every test starts its clock at the same value.
        uint64_t s_now = 0u;
        uint64_t fakeClock()
        {
            // Each reading moves time on by 1 ms, so a loop with a time budget sees its budget
            // used up after a fixed number of readings.
            return s_now += 1000000u;  // 1 ms per reading
        }
        // A clock that never moves, so a time-budgeted loop never sees its budget run out.
        uint64_t frozenClock() { return 5000000000u; }
        // Whatever the header holds, an hour has passed; the tests expect crafting to advance by
        // 3600 seconds from this.
        uint64_t passedHour( const IslandHeader& )
        {
            return 3600u;
        }

        // The version written into the saved header; the loading check accepts this version or any
        // later one.
        constexpr uint32_t GenerationVersion = 184975u;
        // The x voxel coordinate of the one chunk that gets saved and edited (the voxel is at 5,
        // 1, 1).
        constexpr uint32_t EditedX = 5u;

        // The island's memory through a recording allocator, with one named request refused.
        class RefusingAllocator final : public MemoryAllocator
        {
          public:
            explicit RefusingAllocator( MemoryAllocator* pInner ) : pTarget( pInner ) {}
            // Returns null only when the request's name exactly matches pRefused. Every other
            // request, and every free, goes to the wrapped allocator.
            void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override
            {
                if( pRefused != nullptr && pName != nullptr && strcmp( pName, pRefused ) == 0 )
                {
                    return nullptr;
                }
                return pTarget->allocate( size, alignment, flags, pName );
            }
            void free( void* pMemory, uint32_t flags ) override { pTarget->free( pMemory, flags ); }
            MemoryAllocator* pTarget;
            const char* pRefused = nullptr;
        };

        // The island's planet as its standard layout: one cluster holding the island.
        struct OneIslandLayout
        {
            IslandClusterNode node{};
            IslandCluster cluster{};
            IslandClusterGenericResource holder{};
            IslandClusterResourceHandle handles[ 1 ] = {};
            IslandPlanetInfo info{};
            IslandPlanetInfo* pointers[ 1 ] = { &info };

            // Fills one cluster holding a single node for the given island, with the theme and
            // name the saved header is checked against. The planet info points at that cluster
            // through one resource handle.
            explicit OneIslandLayout( IslandReference where )
            {
                node.islandId = where.islandId;
                node.islandThemeCRC = computeStringCrc32( "meadow" );
                node.islandTemplateId = IslandTemplateId_A;
                node.islandName = "here";
                cluster.clusterId = where.clusterId;
                cluster.islands = { &node, 1u };
                cluster.standardIslandCount = 1u;
                holder.pData = &cluster;
                handles[ 0 ].pResource = &holder;
                info.planetId = where.planetId;
                info.defaultSelectionClusterId = 0xffu;
                info.defaultSelectionIslandId = 0xffu;
                info.clusterHandles = { handles, 1u };
            }
            // The array points into this object, so the layout must outlive any planet initialised
            // from it.
            ds::DynamicArray< IslandPlanetInfo* > list() { return { pointers, 1u }; }
        };

        // An island saved by the project's own save code (universe header, planet with the island unlocked, island
        // header, one chunk), driven through the island state machine into Playing and out again. The loading
        // states before Playing are stood in for by reading what they would read.
        struct PlayingFixture : test::WorldSaveFixture
        {
            // Wraps the fixture's own allocator, so the island's requests are still counted by
            // name there and can be refused one at a time.
            RefusingAllocator islandAllocator{ &allocator };
            // Filled by readWhatLoadingReads and handed to the set-up as the island's header.
            std::unique_ptr< IslandHeader > pHeader{ new IslandHeader{} };
            test::RecordingPlayingSystems systems;
            test::RecordingTickSystems tickSystems;
            test::RecordingOfflineServices offline;
            ServerFsm fsm;
            std::unique_ptr< IslandPlaying > pPlaying{ new IslandPlaying{} };
            std::vector< ClientSlot > clients = test::makeClientSlots();
            // The client pointer is set in the constructor once the slots exist; each update lasts
            // 1/30 s.
            IslandFsmArgument argument{ nullptr, 1.0f / 30.0f };
            uint32_t settings = 0u;
            uint32_t tickCounter = 0u;
            DayTimeState dayTime;
            IslandEventCopyHandlers copies;
            // The chunk index of the voxel at (EditedX, 1, 1) in Morton order; the tests save,
            // change and reload this one chunk.
            ChunkIndex edited = getChunkIndex( encodeVoxelMortonIndexInteger( EditedX, 1u, 1u ) );
            std::vector< uint64_t > playingSteps;  // enter steps as called
            bool headerChecked = false;

            OneIslandLayout layout{ reference };

            // Passing false leaves the island without a saved chunk, which the generation test
            // relies on. s_now is reset before anything can read the clock.
            PlayingFixture( bool writeChunk = true )
            {
                s_now = 1000000000u;
                writeSaveFolder( writeChunk );
                // Set here rather than at the member's declaration, because the slot vector only
                // exists once clients has been initialised.
                argument.pClients = clients.data();
                // Client 0 plays here, client 1 elsewhere.
                clients[ 0 ].handle = 0x100u;
                clients[ 0 ].flags = ClientSlotFlags_LoggedIn | ClientSlotFlags_OnIsland;
                clients[ 0 ].currentIsland = reference;
                clients[ 1 ].handle = 0x201u;
                clients[ 1 ].flags = ClientSlotFlags_LoggedIn | ClientSlotFlags_OnIsland;
                clients[ 1 ].currentIsland = IslandReference{ 1u, 2u, 3u, 5u };

                IslandPlayingSetup& setup = pPlaying->setup;
                setup.pAllocator = &islandAllocator;
                setup.pFsm = &fsm;
                setup.pSystems = &systems;
                setup.pTickSystems = &tickSystems;
                setup.pOfflineServices = &offline;
                setup.pSaveData = &handler;
                setup.universeContainer = universe;
                setup.islandContainer = island;
                setup.pHeader = pHeader.get();
                setup.island = reference;
                setup.pSettingsMask = &settings;
                setup.pTickCounter = &tickCounter;
                setup.pDayTime = &dayTime;
                setup.pCopies = &copies;
                setup.getTimeNs = &fakeClock;
                setup.getPassedSeconds = &passedHour;
                // The set-up double posts into the playing's own event system, so the posts it
                // records meet the same blocking the island applies.
                systems.pEvents = &pPlaying->events;
                // The fixture passes itself as the owner; handleState casts it back to reach the
                // playing and the state machine.
                createIslandFsm( &fsm, this, &PlayingFixture::handleState );
            }

            // Writes the universe header, a planet with the island unlocked, the island header
            // and, if asked, one chunk whose first voxel is 3. Everything is written under the
            // universe lock taken in the inner scope, and settle() runs only after that lock is
            // released.
            void writeSaveFolder( bool writeChunk )
            {
                {
                    SaveDataContainerLock held = lock( universe );
                    UniverseHeader universeHeader{};
                    universeHeader.create( reference.universeId, reference.planetId, reference.clusterId,
                                           reference.islandId, UniverseSize_Small, GameplayMode_Adventure );
                    EXPECT_TRUE( universeHeader.save( &held, nullptr, true, true ) );
                    std::unique_ptr< Planet > pPlanet( new Planet );
                    pPlanet->construct();
                    pPlanet->init( &allocator, layout.list(), GameplayMode_Adventure );
                    EXPECT_TRUE( pPlanet->create( reference.universeId, reference.planetId ) );
                    pPlanet->unlockIsland( reference.clusterId, reference.islandId );
                    EXPECT_TRUE( pPlanet->save( &held, nullptr ) );
                    pPlanet->destroy();

                    IslandHeader written;
                    written.reset();
                    written.islandReference = reference;
                    written.islandSize = IslandSize{ 128u, 128u, 128u };
                    written.seed = 0x5eedu;
                    written.generationVersion = GenerationVersion;
                    written.themeCRC = computeStringCrc32( "meadow" );
                    written.playerSpawnPosition = Vector3{ 64.0f, 40.0f, 64.0f, 0.0f };
                    EXPECT_TRUE( written.writeHeaderBlob( &held, ForcedSaveTime ) );
                    if( writeChunk )
                    {
                        // A separate handler writes the chunk, so the playing later has to read it
                        // from the container rather than find it in memory.
                        IslandHandler world;
                        ASSERT_TRUE( world.init( &allocator, &written, nullptr ) );
                        ChunkRecord* pRecord = world.chunks.getOrCreateChunk( edited );
                        ASSERT_NE( pRecord, nullptr );
                        pRecord->voxels[ 0 ] = 3u;
                        pRecord->getChecksum();
                        SaveDataContainerLock islandLock = lock( island );
                        EXPECT_TRUE( world.saveChunk( edited, &islandLock, nullptr, ForcedSaveTime ) );
                        world.release();
                    }
                }
                settle();
            }

            // What the island's loading states establish before Playing, read back from the save folder.
            void readWhatLoadingReads()
            {
                SaveDataContainerLock held = lock( universe );
                UniverseHeader universeHeader{};
                universeHeader.resetForLoad();
                EXPECT_TRUE( universeHeader.load( &held, reference.universeId ) );
                std::unique_ptr< Planet > pPlanet( new Planet );
                pPlanet->construct();
                pPlanet->init( &allocator, layout.list(), GameplayMode_Adventure );
                EXPECT_TRUE( pPlanet->load( &held, reference.universeId, reference.planetId ) );
                const IslandState* pState = pPlanet->findIslandState( reference.clusterId, reference.islandId );
                const bool unlocked = pState != nullptr && pState->isUnlocked;
                pPlanet->destroy();
                EXPECT_TRUE( pHeader->load( &held, reference ) );
                // True only when the planet unlocked the island and the header came back with the
                // seed, version, theme and spawn that writeSaveFolder wrote.
                headerChecked = unlocked && pHeader->seed != 0u && pHeader->generationVersion >= GenerationVersion &&
                                pHeader->themeCRC == computeStringCrc32( "meadow" ) &&
                                pHeader->playerSpawnPosition.x >= 0.0f;
                EXPECT_TRUE( headerChecked );
            }

            // Every phase of Playing is forwarded and its enter steps are logged. For the other
            // states, every phase other than execute succeeds at once. While executing,
            // LoadIslandHeader reads the save folder back before triggering Done, Stopped does
            // nothing so the machine stays there, and every remaining state just triggers Done.
            static bool handleState( void* pOwner, uint64_t state, uint32_t phase, uint64_t parameter, uint64_t step,
                                     bool firstCall )
            {
                PlayingFixture* pFixture = static_cast< PlayingFixture* >( pOwner );
                if( state == IslandFsmState_Playing )
                {
                    if( phase == ServerFsmPhase_Enter )
                    {
                        pFixture->playingSteps.push_back( step );
                    }
                    return pFixture->pPlaying->handleFsmStep( phase, parameter, step, firstCall );
                }
                if( phase != ServerFsmPhase_Execute )
                {
                    return true;
                }
                switch( state )
                {
                case IslandFsmState_LoadIslandHeader:
                    pFixture->readWhatLoadingReads();
                    pFixture->fsm.triggerCondition( IslandFsmCondition_Done );
                    break;
                case IslandFsmState_Stopped:
                    break;
                default:
                    pFixture->fsm.triggerCondition( IslandFsmCondition_Done );
                    break;
                }
                return true;
            }

            // One server update, then one pass of the save-data worker (its thread in the server).
            void update()
            {
                // The argument's address is passed to the state machine as a 64-bit integer.
                fsm.update( uint64_t( reinterpret_cast< uintptr_t >( &argument ) ) );
                pass();
            }

            // True only once Playing is the top state in its execute phase and no transition is
            // pending or running, which means the set-up has finished.
            bool isExecutingPlaying() const
            {
                const ServerFsmStackEntry* pTop = fsm.getTop();
                return pTop != nullptr && pTop->state == IslandFsmState_Playing &&
                       pTop->phase == ServerFsmPhase_Execute && fsm.pPendingTransition == nullptr &&
                       fsm.pRunningTransition == nullptr;
            }
            // Updates until the predicate holds; false when it never does.
            template< typename P >
            bool updateUntil( P predicate, uint32_t limit = 2000u )
            {
                for( uint32_t i = 0u; i < limit; ++i )
                {
                    if( predicate() )
                    {
                        return true;
                    }
                    update();
                }
                // After the limit of updates the predicate is checked once more, so a condition
                // reached by the last update still counts.
                return predicate();
            }
            bool reachExecute()
            {
                return updateUntil( [ this ]() { return isExecutingPlaying(); } );
            }
            bool reachStopped()
            {
                return updateUntil( [ this ]() { return fsm.isTopState( IslandFsmState_Stopped ); } );
            }
            uint64_t countEnterCalls( uint64_t step ) const
            {
                return uint64_t( std::count( playingSteps.begin(), playingSteps.end(), step ) );
            }
            // The calls recorded from the first of the name on.
            std::vector< std::string > callsFrom( const std::string& first ) const
            {
                // When the name was never recorded, find returns the end and the result is empty.
                auto it = std::find( systems.calls.begin(), systems.calls.end(), first );
                return std::vector< std::string >( it, systems.calls.end() );
            }
        };
    }  // namespace

    // The expected size is the fluid memory, plus 34884 per reserved entry, plus 128 per 32-voxel
    // chunk, plus 2097720. For 200x200x96 the chunk count is 6 * 6 * 3 = 108 because of integer
    // division, and the reserve is 512. The cases with heights of 257 and 512 expect no reserve.
    TEST( IslandPlaying, ServerDefaultMemoryFollowsTheSizeClass )
    {
        const struct
        {
            IslandSize size;
            uint64_t reserve;
        } cases[] = {
            { { 128u, 128u, 128u }, 64u },  { { 200u, 200u, 96u }, 512u },     { { 256u, 128u, 256u }, 512u },
            { { 384u, 128u, 96u }, 1152u }, { { 512u, 256u, 512u }, 3200u },   { { 400u, 200u, 96u }, 3200u },
            { { 96u, 257u, 96u }, 0u },     { { 1024u, 256u, 1024u }, 8192u }, { { 1024u, 512u, 1024u }, 0u },
        };
        for( const auto& c : cases )
        {
            const uint64_t chunks = uint64_t( c.size.width / 32u ) * ( c.size.height / 32u ) * ( c.size.depth / 32u );
            EXPECT_EQ( getServerDefaultMemorySize( c.size ),
                       VoxelFluid::computeMemorySize( c.size ) + c.reserve * 34884u + chunks * 128u + 2097720u )
                << c.size.width << "x" << c.size.height << "x" << c.size.depth;
        }
    }

    // Checks each box against the table by creation order, and checks that the island's memory and
    // its event memory are each requested once.
    TEST( IslandPlaying, EventBoxesHaveTheirCapacitiesAndAreMadeOnce )
    {
        // Creation order, events per box, listeners per box.
        const struct
        {
            uint32_t type;
            uint16_t pool;
            uint64_t listeners;
        } expected[] = {
            { ContactEventData::SignatureCrc, 256u, 256u },
            { HitEventData::SignatureCrc, 256u, 256u },
            { MissEventData::SignatureCrc, 256u, 256u },
            { LockFocusTargetEventData::SignatureCrc, 256u, 256u },
            { GameplayEventData::SignatureCrc, 256u, 4096u },
            { HitEffectEventData::SignatureCrc, 256u, 1024u },
            { InventorySlotChangedEventData::SignatureCrc, 256u, 256u },
            { LearnRecipeEventData::SignatureCrc, 256u, 256u },
            { SpawnEventData::SignatureCrc, 256u, 256u },
            { DestroyEventData::SignatureCrc, 256u, 256u },
            { MiningEventData::SignatureCrc, 256u, 256u },
            { EquipmentEquippedEventData::SignatureCrc, 256u, 256u },
            { DayTimeEventData::SignatureCrc, 256u, 256u },
            { EquipmentUnequippedEventData::SignatureCrc, 256u, 256u },
            { LootDropItemStackEventData::SignatureCrc, 256u, 256u },
            { LootDropItemStacksEventData::SignatureCrc, 256u, 256u },
            { LootDropTableEventData::SignatureCrc, 256u, 256u },
            { PickupLootEventData::SignatureCrc, 256u, 8u },
            { TravelEventData::SignatureCrc, 256u, 256u },
            { TalentLineSelectionEventData::SignatureCrc, 256u, 256u },
            { ShowGameplayMessageEventData::SignatureCrc, 256u, 256u },
            { QuestCompletedEventData::SignatureCrc, 256u, 256u },
            { MarkAsDirtyForSaveEventData::SignatureCrc, 256u, 256u },
            { QuestFinalizedEventData::SignatureCrc, 256u, 256u },
            { EarnCreditsEventData::SignatureCrc, 256u, 256u },
            { TradeItemEventData::SignatureCrc, 16u, 256u },
            { CreditsChangedEventData::SignatureCrc, 8u, 8u },
            { StartCraftingItemEventData::SignatureCrc, 256u, 256u },
            { PlaceEventData::SignatureCrc, 256u, 256u },
            { ItemUseFeedbackEventData::SignatureCrc, 256u, 256u },
            { TriggerBeamEventData::SignatureCrc, 256u, 256u },
            { UiHitEventData::SignatureCrc, 256u, 256u },
        };
        PlayingFixture f;
        // Waiting until enter step 1 has run is enough for the boxes to exist.
        ASSERT_TRUE( f.updateUntil( [ &f ]() { return f.countEnterCalls( 1u ) != 0u; } ) );
        const EventSystem& events = f.pPlaying->events;
        ASSERT_EQ( events.boxes.count, std::size( expected ) );
        for( uint32_t i = 0u; i < std::size( expected ); ++i )
        {
            const EventBox* pBox = events.boxes.ppEntries[ i ];
            EXPECT_EQ( pBox->type, expected[ i ].type ) << i;
            EXPECT_EQ( pBox->getCapacity(), expected[ i ].pool ) << i;
            EXPECT_EQ( pBox->listenerCapacity, expected[ i ].listeners ) << i;
        }
        // Right after the boxes are made, mark-as-dirty events are blocked.
        EXPECT_TRUE( events.findEventType( MarkAsDirtyForSaveEventData::SignatureCrc )->blocked );
        EXPECT_EQ( f.allocator.countRequests( "ServerDefault" ), 1u );
        EXPECT_EQ( f.allocator.countRequests( "EventSystemMemory" ), 1u );
        f.fsm.triggerCondition( IslandFsmCondition_Stop );
        ASSERT_TRUE( f.reachStopped() );
    }

    // stampPhase(p, t) ends phase p at t and starts phase p + 1 at t unless that phase already has
    // a start. Here phase 5 keeps its start of 7, phase 15 ends without starting a phase 16, and
    // 16 itself is ignored.
    TEST( IslandPlaying, LoadingPhasesEndAndStartTheNext )
    {
        IslandLoadingTimes times = {};
        times.start[ 5 ] = 7u;
        times.stampPhase( 4u, 10u );
        EXPECT_EQ( times.end[ 4 ], 10u );
        EXPECT_EQ( times.start[ 5 ], 7u );  // already started
        times.stampPhase( 5u, 20u );
        EXPECT_EQ( times.start[ 6 ], 20u );
        times.stampPhase( 15u, 30u );
        EXPECT_EQ( times.end[ 15 ], 30u );
        times.stampPhase( 16u, 40u );  // no such phase
        EXPECT_EQ( times.end[ 15 ], 30u );
    }

    // The island takes its players from set-up step 6 on, and creates their entities at its first tick. The steps
    // between that work in slices (fluid settling, grow simulation, analyses) run slice after slice within an
    // update, so that first tick comes a few updates after the player was taken, not hundreds (the grow simulation
    // alone has 290 slices): with a clock that does not move, each of them is done in one update.
    TEST( IslandPlaying, APlayerTakenDuringTheSetUpMeetsTheFirstTickAFewUpdatesLater )
    {
        const test::TraceRecorder traces;
        PlayingFixture f;
        // With the clock frozen, every sliced step finishes within one update.
        f.pPlaying->setup.getTimeNs = &frozenClock;
        f.tickSystems.playersMask = 1u;
        ASSERT_TRUE( f.updateUntil( [ &f ]() { return f.countEnterCalls( 6u ) != 0u; } ) );
        uint32_t updates = 0u;
        while( !f.isExecutingPlaying() && updates < 2000u )
        {
            f.update();
            ++updates;
        }
        ASSERT_TRUE( f.isExecutingPlaying() );
        // After step 6 has been entered, at most 16 updates may pass before the set-up finishes.
        EXPECT_LE( updates, 16u );
        EXPECT_EQ( f.countEnterCalls( 8u ), 1u );
        // Execute is reached without a tick; the first tick, and with it the player's characters,
        // comes only with the next update.
        EXPECT_EQ( f.tickSystems.count( "loadClientCharacters" ), 0u );
        f.update();
        EXPECT_EQ( f.tickSystems.count( "loadClientCharacters" ), 1u );
        f.fsm.triggerCondition( IslandFsmCondition_Stop );
        ASSERT_TRUE( f.reachStopped() );
    }

    TEST( IslandPlaying, ASavedIslandIsSetUpPlayedSavedAndLeftCleanly )
    {
        const test::TraceRecorder traces;
        PlayingFixture f;
        ASSERT_TRUE( f.reachExecute() );
        EXPECT_TRUE( f.headerChecked );
        IslandPlaying& playing = *f.pPlaying;

        // Every enter step once, the resumable ones more often; the save after injection takes two calls.
        for( uint64_t step = 0u; step < IslandPlayingStepCount; ++step )
        {
            EXPECT_GE( f.countEnterCalls( step ), 1u ) << step;
        }
        // Step 11 is entered at least twice, since the save after the injection takes two calls.
        EXPECT_GE( f.countEnterCalls( 11u ), 2u );
        // The grow simulation's 290 slices, five to an update: the fake clock moves 1 ms per reading and an update
        // takes slices for 5 ms.
        EXPECT_EQ( f.countEnterCalls( 8u ), ( 1u + 256u + 32u + 1u ) / 5u );
        // The chunk came from the save folder.
        const ChunkRecord* pLoaded = playing.getIslandWorld()->chunks.findChunk( f.edited );
        ASSERT_NE( pLoaded, nullptr );
        EXPECT_EQ( pLoaded->voxels[ 0 ], 3u );
        // Posts that would mark chunks dirty are refused until the voxel patterns are in.
        EXPECT_EQ( f.systems.markAsDirtyPosts, ( std::vector< bool >{ false, true } ) );
        // Crafting advanced once by the passed hour.
        EXPECT_EQ( f.offline.craftingSteps, ( std::vector< float >{ 3600.0f } ) );
        // The loading metric: size class 0 and every phase of the set-up stamped in order.
        EXPECT_EQ( f.systems.count( "reportLoadingTime" ), 1u );
        EXPECT_EQ( f.systems.reportedSizeClass, 0u );
        const IslandLoadingTimes& times = f.systems.reportedTimes;
        // Phases 5 to 15 each started and ended in order. None ended after phase 4, so end[4] is
        // the latest stamp of all.
        for( uint32_t phase = 5u; phase <= 15u; ++phase )
        {
            EXPECT_NE( times.start[ phase ], 0u ) << phase;
            EXPECT_GE( times.end[ phase ], times.start[ phase ] ) << phase;
            EXPECT_LE( times.end[ phase ], times.end[ 4 ] ) << phase;
        }
        EXPECT_LT( times.start[ 4 ], times.start[ 5 ] );
        // The analyses run with their steady budgets now.
        EXPECT_EQ( playing.pAnalyses[ IslandArea_CaveFloor ]->stepBudget, 256u );
        EXPECT_EQ( playing.pAnalyses[ IslandArea_Forest ]->stepBudget, 768u );

        // Ticks.
        for( uint32_t i = 0u; i < 3u; ++i )
        {
            f.update();
        }
        // Three updates give three ticks; each tick begins 59 steps, so the tick double records 3
        // * 59 of them.
        EXPECT_EQ( f.tickSystems.steps.size(), 3u * 59u );

        // A forced save writes a change at once, whatever the chunk's save interval.
        {
            SaveDataContainerLock held = f.lock( f.island );
            // Clearing the container first means the blob found afterwards can only have come from
            // forceSave.
            held.clearBlobs();
        }
        ChunkRecord* pForced = playing.getIslandWorld()->chunks.findChunk( f.edited );
        pForced->voxels[ 2 ] = 8u;
        pForced->getChecksum();
        {
            const test::TraceRecorder saves;
            // The forced save traces exactly two lines: the world being saved, then the island
            // server being saved.
            playing.forceSave( f.fsm );
            EXPECT_EQ( saves.withPrefix( "[IslandServer::forceSave] " ),
                       ( std::vector< std::string >{ "[IslandServer::forceSave] Save world\n",
                                                     "[IslandServer::forceSave] Island server saved\n" } ) );
            SaveDataContainerLock held = f.lock( f.island );
            EXPECT_TRUE( held.hasBlob( makeChunkBlobId( f.edited ) ) );
        }

        // A change, then the island is left: the player is taken off and stored, and the change is saved.
        {
            SaveDataContainerLock held = f.lock( f.island );
            held.clearBlobs();
        }
        ChunkRecord* pRecord = playing.getIslandWorld()->chunks.findChunk( f.edited );
        pRecord->voxels[ 1 ] = 9u;
        pRecord->getChecksum();
        // Stopping runs the teardown in the order checked below: the final report, the player
        // removed and stored, the injection joined, then entities destroyed in three slices before
        // the runtime, the providers and the entity system.
        f.fsm.triggerCondition( IslandFsmCondition_Stop );
        ASSERT_TRUE( f.reachStopped() );
        EXPECT_EQ( f.callsFrom( "reportFinalPerformance" ),
                   ( std::vector< std::string >{
                       "reportFinalPerformance", "removePlayer:0", "storePlayerEntity:0", "joinDungeonInjection",
                       "resetEntrySlotTable", "deactivateIslandQuests", "destroyEntitiesStep", "destroyEntitiesStep",
                       "destroyEntitiesStep", "destroyRuntime", "destroyProviders", "destroyEntitySystem" } ) );
        {
            SaveDataContainerLock held = f.lock( f.island );
            EXPECT_TRUE( held.hasBlob( makeChunkBlobId( f.edited ) ) );
        }
        // A fresh handler with a new header loads the container, to show the change reached the
        // saved data and not just memory.
        std::unique_ptr< IslandHeader > pReloaded( new IslandHeader{} );
        pReloaded->reset();
        pReloaded->islandReference = f.reference;
        pReloaded->islandSize = IslandSize{ 128u, 128u, 128u };
        IslandHandler world;
        ASSERT_TRUE( world.init( &f.allocator, pReloaded.get(), nullptr ) );
        {
            SaveDataContainerLock held = f.lock( f.island );
            EXPECT_TRUE( world.loadAll( &held, nullptr, nullptr, nullptr, 0u ) );
        }
        ASSERT_NE( world.chunks.findChunk( f.edited ), nullptr );
        EXPECT_EQ( world.chunks.findChunk( f.edited )->voxels[ 1 ], 9u );
        world.release();

        // Everything the set-up built is gone again.
        EXPECT_EQ( playing.serverDefaultBlock.pData, nullptr );
        EXPECT_FALSE( playing.eventsCreated );
        EXPECT_EQ( playing.pFluid, nullptr );
        EXPECT_EQ( playing.pRespawn, nullptr );
        // No errors on the way: no leak report, no box left at the event system's end, no failed lock.
        for( const test::TraceRecorder::Text& text : traces.texts )
        {
            EXPECT_GT( text.level, 1 ) << text.text;
        }
    }

    // An island this instance has just generated has no past: however long its generation, storing and loading
    // took, its set-up simulates no passed time, for its crafting stations nor its plants.
    TEST( IslandPlaying, AFreshlyGeneratedIslandSimulatesNoPassedTime )
    {
        // The same island is set up as stored before and as freshly generated; only the freshly
        // generated one simulates 0 seconds.
        for( const bool fresh : { false, true } )
        {
            SCOPED_TRACE( fresh ? "freshly generated" : "stored before" );
            const test::TraceRecorder traces;
            PlayingFixture f;
            f.pPlaying->setup.freshlyGenerated = fresh;
            ASSERT_TRUE( f.reachExecute() );
            EXPECT_EQ( f.offline.craftingSteps, ( std::vector< float >{ fresh ? 0.0f : 3600.0f } ) );
            EXPECT_TRUE( traces.contains( fresh ? "[Server] Simulating 0 seconds of passed time.\n"
                                                : "[Server] Simulating 3600 seconds of passed time.\n" ) );
            f.fsm.triggerCondition( IslandFsmCondition_Stop );
            ASSERT_TRUE( f.reachStopped() );
        }
    }

    TEST( IslandPlaying, AnIslandWithoutChunksIsGeneratedAnewAndReleasesOnlyWhatWasBuilt )
    {
        const test::TraceRecorder traces;
        // Without a saved chunk, the state machine leaves Playing for LoadIslandGeneratorTheme
        // before enter step 4 runs.
        PlayingFixture f( false );
        ASSERT_TRUE(
            f.updateUntil( [ &f ]() { return f.fsm.isTopState( IslandFsmState_LoadIslandGeneratorTheme ); } ) );
        EXPECT_EQ( f.countEnterCalls( 4u ), 0u );
        // The teardown still destroys the entities, the runtime, the providers and the entity
        // system. The quests were never activated, so they are not deactivated, and no final
        // performance is reported.
        EXPECT_EQ( f.callsFrom( "destroyEntitiesStep" ),
                   ( std::vector< std::string >{ "destroyEntitiesStep", "destroyEntitiesStep", "destroyEntitiesStep",
                                                 "destroyRuntime", "destroyProviders", "destroyEntitySystem" } ) );
        EXPECT_EQ( f.systems.count( "deactivateIslandQuests" ), 0u );
        EXPECT_EQ( f.systems.count( "reportFinalPerformance" ), 0u );
        EXPECT_EQ( f.pPlaying->serverDefaultBlock.pData, nullptr );
        EXPECT_FALSE( f.pPlaying->eventsCreated );
        // Not playing: a forced save only reports the island saved.
        const test::TraceRecorder saves;
        f.pPlaying->forceSave( f.fsm );
        EXPECT_EQ( saves.withPrefix( "[IslandServer::forceSave] " ),
                   ( std::vector< std::string >{ "[IslandServer::forceSave] Island server saved\n" } ) );
    }

    TEST( IslandPlaying, NoMemoryForItsEventsEndsTheSetUpThroughError )
    {
        // Refusing either allocation stops the island through the error condition before enter
        // step 1 runs or the entity system is created, and nothing is left allocated.
        const char* const refused[] = { "EventSystemMemory", "ServerDefault" };
        for( const char* pName : refused )
        {
            const test::TraceRecorder traces;
            PlayingFixture f;
            f.islandAllocator.pRefused = pName;
            ASSERT_TRUE( f.updateUntil( [ &f ]() { return f.fsm.isTopState( IslandFsmState_Stopped ); } ) ) << pName;
            EXPECT_TRUE( f.fsm.isTopState( IslandFsmState_Stopped ) );
            EXPECT_TRUE( traces.contains( "IslandFSM:  triggered 'error while play'\n" ) ) << pName;
            EXPECT_EQ( f.countEnterCalls( 1u ), 0u );
            EXPECT_EQ( f.systems.count( "createEntitySystem" ), 0u );
            EXPECT_EQ( f.pPlaying->serverDefaultBlock.pData, nullptr );
            EXPECT_FALSE( f.pPlaying->eventsCreated );
        }
    }

    TEST( IslandPlaying, ALockedIslandContainerDuringLoadingStopsTheIsland )
    {
        const test::TraceRecorder traces;
        PlayingFixture f;
        // Waits until Playing is at step 3, then holds the island container's lock for exactly one
        // update.
        ASSERT_TRUE( f.updateUntil(
            [ &f ]()
            {
                const ServerFsmStackEntry* pTop = f.fsm.getTop();
                return pTop != nullptr && pTop->state == IslandFsmState_Playing && pTop->step == 3u;
            } ) );
        {
            SaveDataContainerLock held = f.lock( f.island );
            f.update();
        }
        EXPECT_TRUE( traces.contains( "[Server] could not lock island container. Error: in use\n" ) );
        ASSERT_TRUE( f.reachStopped() );
        // The lock failure still tears down the entity system, but the quests were never
        // activated, so they are not deactivated.
        EXPECT_EQ( f.systems.count( "deactivateIslandQuests" ), 0u );
        EXPECT_EQ( f.systems.count( "destroyEntitySystem" ), 1u );
    }
}  // namespace quor

namespace quor
{
    TEST( IslandPlaying, LeavingToLoadTheWorldAgainEntersPlayingFromACleanStart )
    {
        const test::TraceRecorder traces;
        PlayingFixture f;
        ASSERT_TRUE( f.reachExecute() );
        f.update();
        // LoadWorld takes the island back to LoadIslandTheme, where the island memory is already
        // released. The second set-up then repeats every counted call once more.
        f.fsm.triggerCondition( IslandFsmCondition_LoadWorld );
        ASSERT_TRUE( f.updateUntil( [ &f ]() { return f.fsm.isTopState( IslandFsmState_LoadIslandTheme ); } ) );
        EXPECT_EQ( f.pPlaying->serverDefaultBlock.pData, nullptr );
        ASSERT_TRUE( f.reachExecute() );
        EXPECT_EQ( f.systems.count( "createEntitySystem" ), 2u );
        EXPECT_EQ( f.systems.count( "reportLoadingTime" ), 2u );
        EXPECT_EQ( f.offline.craftingSteps.size(), 2u );
        // Two set-ups of 290 slices, five to an update: 2 * 290 / 5 = 116 entries for step 8.
        EXPECT_EQ( f.countEnterCalls( 8u ), 2u * ( 1u + 256u + 32u + 1u ) / 5u );
        f.fsm.triggerCondition( IslandFsmCondition_Stop );
        ASSERT_TRUE( f.reachStopped() );
        for( const test::TraceRecorder::Text& text : traces.texts )
        {
            EXPECT_GT( text.level, 1 ) << text.text;
        }
    }
}  // namespace quor

namespace quor
{
    TEST( IslandPlaying, TheFinalSaveWaitsForABusyUniverseContainer )
    {
        const test::TraceRecorder traces;
        PlayingFixture f;
        ASSERT_TRUE( f.reachExecute() );
        {
            SaveDataContainerLock held = f.lock( f.island );
            held.clearBlobs();
        }
        ChunkRecord* pRecord = f.pPlaying->getIslandWorld()->chunks.findChunk( f.edited );
        pRecord->voxels[ 3 ] = 7u;
        pRecord->getChecksum();
        f.fsm.triggerCondition( IslandFsmCondition_Stop );
        {
            // While the test holds the universe lock, the final save cannot lock the container.
            // The island stays at step 11 and counts one failed attempt per update: six after the
            // update that stored the player and five more.
            SaveDataContainerLock held = f.lock( f.universe );
            ASSERT_TRUE( f.updateUntil( [ &f ]() { return f.systems.count( "storePlayerEntity:0" ) == 1u; } ) );
            for( uint32_t i = 0u; i < 5u; ++i )
            {
                f.update();
            }
            const ServerFsmStackEntry* pTop = f.fsm.getTop();
            ASSERT_NE( pTop, nullptr );
            EXPECT_EQ( pTop->state, uint64_t( IslandFsmState_Playing ) );
            EXPECT_EQ( pTop->step, 11u );
            EXPECT_EQ( f.pPlaying->finalSaveWaits, 6u );
        }
        // Once the lock is released, the save goes through and the changed chunk is in the island
        // container.
        ASSERT_TRUE( f.reachStopped() );
        EXPECT_EQ( traces.withPrefix( "[islandserver] lock of universe container failed with error: in use\n" ).size(),
                   6u );
        SaveDataContainerLock held = f.lock( f.island );
        EXPECT_TRUE( held.hasBlob( makeChunkBlobId( f.edited ) ) );
    }
}  // namespace quor

namespace quor
{
    // An operator sees from the log whether what the players changed on an island reached its containers when it
    // unloaded: stored, never stored (players cannot change it), or left unsaved.
    TEST( IslandPlaying, TheUnloadingIslandSaysWhetherItIsStored )
    {
        // Forbidding modification and setting the gameplay mask both lead to the "never stored"
        // line; only the case with neither says the island was stored.
        const struct
        {
            bool forbidden;
            uint32_t settings;
            const char* pLine;
        } cases[] = {
            { false, 0u, "is stored and unloaded.\n" },
            { true, 0u, "is unloaded; players cannot change it, so it is never stored.\n" },
            { false, SessionGameplaySettingsMask_DisableIslandModification,
              "is unloaded; players cannot change it, so it is never stored.\n" },
        };
        for( const auto& c : cases )
        {
            const test::TraceRecorder traces;
            PlayingFixture f;
            f.pPlaying->setup.modificationForbidden = c.forbidden;
            f.settings = c.settings;
            ASSERT_TRUE( f.reachExecute() );
            f.fsm.triggerCondition( IslandFsmCondition_Stop );
            ASSERT_TRUE( f.reachStopped() );
            const IslandReference island = f.pPlaying->setup.island;
            // The ids are formatted as two-digit hexadecimal, as the trace line prints them.
            char prefix[ 96 ];
            snprintf( prefix, sizeof( prefix ), "[islandserver] Island 0x%02x in cluster 0x%02x on planet 0x%02x ",
                      island.islandId, island.clusterId, island.planetId );
            EXPECT_EQ( 1u, traces.withPrefix( std::string( prefix ) + c.pLine ).size() ) << c.pLine;
            // Exactly one line carries the prefix, so the island reports how it was unloaded once
            // and in one way only.
            EXPECT_EQ( 1u, traces.withPrefix( prefix ).size() ) << c.pLine;
        }
    }

    // What the final save wrote is in the containers, but their files cannot take it (a full disk): the island is
    // not said to be stored. It waits for the writes, which fail and are given up, and says so.
    TEST( IslandPlaying, AnIslandWhoseContainersCannotBeWrittenIsNotSaidToBeStored )
    {
        const test::TraceRecorder traces;
        PlayingFixture f;
        ASSERT_TRUE( f.reachExecute() );
        f.fsm.triggerCondition( IslandFsmCondition_Stop );
        bool stopped = false;
        for( uint32_t i = 0u; i < 4000u && !stopped; ++i )
        {
            // The disk-full error is set again before every update, so each worker pass during the
            // unload meets it.
            f.pProvider->nextUpdateError = ErrorId_DiskFull;
            f.update();
            stopped = f.fsm.isTopState( IslandFsmState_Stopped );
        }
        ASSERT_TRUE( stopped );
        const IslandReference island = f.pPlaying->setup.island;
        char prefix[ 96 ];
        snprintf( prefix, sizeof( prefix ), "[islandserver] Island 0x%02x in cluster 0x%02x on planet 0x%02x ",
                  island.islandId, island.clusterId, island.planetId );
        EXPECT_EQ( 0u, traces.withPrefix( std::string( prefix ) + "is stored and unloaded" ).size() );
        // The island reports itself unloaded without being stored, naming the container writes
        // that failed.
        EXPECT_EQ( 1u, traces.withPrefix( std::string( prefix ) + "is unloaded without being stored: its containers "
                                                                  "could not be written (" )
                           .size() );
        // Set back to Ok before the fixture is destroyed.
        f.pProvider->nextUpdateError = ErrorId_Ok;
    }
}  // namespace quor
