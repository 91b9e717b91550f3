/*
 * Tests the per-tick island save over a real save-data system, and the handler that turns
 * save-relevant events into chunk marks and player-store requests. SavingFixture builds a header
 * and an IslandHandler with one edited chunk, then wires IslandSaving to that world, the save-data
 * handler, the universe and island containers and a settings mask. The tests drive runSaveStep,
 * writeUniverseState, lockIslandContainer and forceSave, then check the `saving` flag, the
 * progress, the kept errors and which blobs ended up in which container. countingSleep and its
 * three globals replace the forced save's wait, so a test can unlock a held container after a
 * chosen number of waits.
 */
#include "vx_island/sources/global/island_saving.h"

#include "eventsystem/sources/global/event_data.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // Returns one constant time value, so anything the island stamps from its clock is the
        // same on every run.
        TimeValue fixedClock()
        {
            return TimeValue{ 1765612800 };
        }

        // A playing island's saving over the real save-data system: header, chunk storage with one edited chunk.
        struct SavingFixture : test::WorldSaveFixture
        {
            // The handler gets this header's raw pointer in init, so the header must outlive
            // `world`; the destructor releases `world` first, and `pHeader`, declared first, is
            // destroyed last.
            std::unique_ptr< IslandHeader > pHeader{ new IslandHeader{} };
            IslandHandler world;
            IslandSaving saving;
            // Read by the saving through pSaveData's neighbour pSettingsMask; tests set mask bits
            // here before a save to disable island modification or world saving.
            uint32_t settings = 0u;
            // The one chunk every test edits and then looks for as a chunk blob; its index is
            // derived from the voxel index built from 1, 1, 1.
            ChunkIndex edited = getChunkIndex( encodeVoxelMortonIndexInteger( 1u, 1u, 1u ) );

            SavingFixture()
            {
                // Resets first, so every header field not set below starts from the header's
                // defaults.
                pHeader->reset();
                pHeader->islandReference = reference;
                pHeader->islandSize = IslandSize{ 128u, 128u, 128u };
                pHeader->seed = 7u;
                // `allocator`, `reference`, `universe`, `island`, `handler` and `lock` are not
                // declared here and come from test::WorldSaveFixture.
                EXPECT_TRUE( world.init( &allocator, pHeader.get(), nullptr ) );
                world.getCurrentTime = &fixedClock;
                // The chunk is edited before the saving is wired, so the very first save already
                // has one changed chunk to write.
                edit( 5u );
                // The saving holds only pointers and container ids, all owned by the fixture or
                // its base.
                saving.pIslandWorld = &world;
                saving.pSaveData = &handler;
                saving.universeContainer = universe;
                saving.islandContainer = island;
                saving.pSettingsMask = &settings;
            }
            ~SavingFixture() { world.release(); }

            // Writes `value` into the first voxel of the edited chunk, creating the chunk if
            // needed, so each call leaves the chunk changed again.
            void edit( uint8_t value )
            {
                ChunkRecord* pRecord = world.chunks.getOrCreateChunk( edited );
                // ASSERT_NE in a void helper returns only from this helper on failure, not from
                // the calling test.
                ASSERT_NE( pRecord, nullptr );
                pRecord->voxels[ 0 ] = value;
                pRecord->getChecksum();
            }
            bool hasBlob( const SaveContainerId& id, SaveBlobId blob )
            {
                // The container is locked only for the check and unlocked when `held` leaves
                // scope, so a test that holds the same lock must release it first.
                SaveDataContainerLock held = lock( id );
                return held.hasBlob( blob );
            }
            void clearIslandBlobs()
            {
                SaveDataContainerLock held = lock( island );
                held.clearBlobs();
            }
        };

        // State for countingSleep, shared by every test that installs it; each such test resets
        // s_sleeps and the release pointer before use.
        uint32_t s_sleeps = 0u;
        SaveDataContainerLock* s_pReleaseAfterSleeps = nullptr;
        uint32_t s_releaseAt = 0u;
        void countingSleep( uint64_t durationNs )
        {
            // Every wait of the forced save is expected to be 1 ms, that is 1,000,000 ns.
            EXPECT_EQ( durationNs, 1000000u );
            ++s_sleeps;
            // With s_releaseAt = 3, the third sleep unlocks the held container, so the retry that
            // follows finds it free.
            if( s_pReleaseAfterSleeps != nullptr && s_sleeps == s_releaseAt )
            {
                s_pReleaseAfterSleeps->unlock();
            }
        }
    }  // namespace

    TEST( IslandSaving, EachTickStartsASaveOrAdvancesTheRunningOneByOneStep )
    {
        SavingFixture f;
        const SaveBlobId headerBlob = makeIslandHeaderBlobId( f.reference );
        // A single step at tick 20000 both starts the save and writes the header blob into the
        // universe container.
        f.saving.runSaveStep( 20000u );  // past the header interval: the header is written at the start
        EXPECT_EQ( f.saving.saving, 1u );
        EXPECT_TRUE( f.hasBlob( f.universe, headerBlob ) );
        // writeUniverseState refuses to start a save while `saving` is 1.
        EXPECT_FALSE( f.saving.writeUniverseState( 20001u ) );  // one save at a time
        uint32_t ticks = 0u;
        // Capped at 100 ticks, so a save that never ends fails the test instead of hanging it.
        while( f.saving.saving != 0u && ticks < 100u )
        {
            f.saving.runSaveStep( 20001u + ticks );
            ++ticks;
        }
        EXPECT_EQ( f.saving.saving, 0u );
        // More than one tick was needed, which shows each tick advances the save by one step only.
        EXPECT_GT( ticks, 1u );
        EXPECT_TRUE( f.hasBlob( f.island, makeChunkBlobId( f.edited ) ) );
        // The next tick starts the next save.
        f.saving.runSaveStep( 30000u );
        EXPECT_EQ( f.saving.saving, 1u );
    }

    // While the island plays (one save step and one worker pass per tick on a fake clock, as each tick's unlock
    // wakes the worker), a changed chunk reaches the disk within its save interval, a pass over the island's records
    // and the island container's write-back delay: changed right after the island loaded, and right after the
    // chunk's last write, the worst moment.
    TEST( IslandSaving, AChunkChangedWhileTheIslandPlaysIsOnDiskWithinTheBound )
    {
        SavingFixture f;
        // Nanoseconds per island tick.
        constexpr uint64_t TickNs = 1000000000u / IslandTicksPerSecond;
        // Integer division truncates, so the +1 rounds the write-back delay up to whole ticks. For
        // example, a delay of 2.5 ticks gives 2 + 1 = 3.
        const uint32_t DelayTicks = uint32_t( getSaveContainerWriteBackDelay( SaveContainerType_Island ) / TickNs ) + 1u;
        // The few records of this island take a handful of ticks per pass; the write itself a few worker passes.
        const uint32_t BoundTicks = ChunkSaveIntervalTicks + DelayTicks + 30u;
        EXPECT_LT( BoundTicks, IslandTicksPerSecond * 25u );  // what the README promises

        uint32_t tick = 0u;
        const auto play = [ & ]
        {
            ++tick;
            // test::s_fakeNow is the clock the container's write-back delay is measured on, so the
            // delay elapses only as ticks are played.
            test::s_fakeNow += TickNs;
            f.saving.runSaveStep( tick );
            f.pass();
        };
        // The ticks from a change until the change is on disk; 0 when it never got there.
        const auto ticksUntilOnDisk = [ & ]( uint8_t value ) -> uint32_t
        {
            const uint32_t changedAt = tick;
            f.edit( value );
            // The chunk's lastSaveTick changes when a save step puts it into the container; this
            // is the value to compare against.
            const uint32_t writtenBefore = f.world.chunks.findChunk( f.edited )->lastSaveTick;
            uint32_t target = 0u;
            bool inContainer = false;
            // Gives up after four times the bound and returns 0, which the callers' EXPECT_GT then
            // reports.
            while( tick - changedAt < 4u * BoundTicks )
            {
                play();
                SaveDataContainerLock held = f.lock( f.island );
                const SaveDataWriteProgress progress = held.getWriteProgress();
                // Once the chunk is in the container, `target` is the container's change count at
                // that moment; the chunk is on disk when `written` reaches it.
                if( !inContainer && f.world.chunks.findChunk( f.edited )->lastSaveTick != writtenBefore )
                {
                    inContainer = true;
                    target = progress.changes;
                }
                else if( inContainer && int32_t( progress.written - target ) >= 0 )
                {
                    return tick - changedAt;
                }
            }
            return 0u;
        };

        // The fixture changed the chunk as the island loaded.
        const uint32_t afterLoad = ticksUntilOnDisk( 5u );
        // Zero would mean the change never reached the disk within the search window.
        EXPECT_GT( afterLoad, 0u );
        EXPECT_LE( afterLoad, BoundTicks );
        // Changed again the moment after the chunk's next write: the chunk waits for its interval, then the
        // container for its delay.
        f.edit( 6u );
        const uint32_t writtenBefore = f.world.chunks.findChunk( f.edited )->lastSaveTick;
        // Plays until the chunk's next write, bounded by ten times the bound, so the next edit
        // lands just after a write.
        while( f.world.chunks.findChunk( f.edited )->lastSaveTick == writtenBefore && tick < 10u * BoundTicks )
        {
            play();
        }
        const uint32_t afterWrite = ticksUntilOnDisk( 7u );
        // Changed just after a write, the chunk cannot be saved before its interval passes; the
        // 20-tick slack allows for where within the tick the write fell.
        EXPECT_GT( afterWrite, ChunkSaveIntervalTicks - 20u );
        EXPECT_LE( afterWrite, BoundTicks );
    }

    TEST( IslandSaving, AForcedSaveRestartsARunningSaveFromTheHeader )
    {
        SavingFixture f;
        ASSERT_TRUE( f.saving.writeUniverseState( 5u ) );
        // False here means the island container step did not finish the save.
        EXPECT_FALSE( f.saving.lockIslandContainer() );  // the chunks step runs
        // Unlike an ordinary time, ForcedSaveTime is accepted even while a save runs.
        EXPECT_TRUE( f.saving.writeUniverseState( ForcedSaveTime ) );
        // After the forced call, the progress carries the forced time and stands at the chunks
        // step.
        EXPECT_EQ( f.saving.progress.now, ForcedSaveTime );
        EXPECT_EQ( f.saving.progress.state, uint32_t( IslandSaveStep_Chunks ) );
        // forceSave runs the save to its end, so `saving` is back to 0 and the edited chunk's blob
        // exists.
        EXPECT_EQ( f.saving.forceSave(), ErrorId_Ok );
        EXPECT_EQ( f.saving.saving, 0u );
        EXPECT_TRUE( f.hasBlob( f.island, makeChunkBlobId( f.edited ) ) );
    }

    // A save step that fails ends the save but leaves its error: the island's exit must not report it as stored.
    TEST( IslandSaving, AFailedSaveStepEndsTheSaveWithItsErrorKept )
    {
        // The recorder is created before the fixture, so it also captures the fixture's traces.
        const test::TraceRecorder traces;
        SavingFixture f;
        ASSERT_TRUE( f.saving.writeUniverseState( 5u ) );
        // Injects a failure into the running save's progress, as if a step had failed.
        f.saving.progress.error = ErrorId_NoPermission;
        // The lock itself succeeded, so lastIslandLockError stays Ok while the step's error moves
        // into lastIslandSaveError.
        EXPECT_TRUE( f.saving.lockIslandContainer() );
        EXPECT_EQ( f.saving.saving, 0u );
        EXPECT_EQ( f.saving.lastIslandLockError, ErrorId_Ok );
        EXPECT_EQ( f.saving.lastIslandSaveError, ErrorId_NoPermission );
        EXPECT_EQ( 1u, traces.withPrefix( "[islandserver] save of island world failed with error: " ).size() );
        // The next save that completes clears it.
        ASSERT_TRUE( f.saving.writeUniverseState( ForcedSaveTime ) );
        // A forced save that completes resets the kept save error to Ok.
        EXPECT_EQ( f.saving.forceSave(), ErrorId_Ok );
        EXPECT_EQ( f.saving.lastIslandSaveError, ErrorId_Ok );
    }

    TEST( IslandSaving, IslandsThatMayNotBeChangedAreNeverSaved )
    {
        // Covers both ways an island can be forbidden from changing: the node's flag, or the
        // session setting bit.
        const struct
        {
            bool nodeForbids;
            uint32_t settings;
        } cases[] = { { true, 0u }, { false, SessionGameplaySettingsMask_DisableIslandModification } };
        for( const auto& c : cases )
        {
            SavingFixture f;
            f.saving.modificationForbidden = c.nodeForbids;
            f.settings = c.settings;
            EXPECT_FALSE( f.saving.writeUniverseState( 5u ) );
            // Even the forced time cannot start a save here, and forceSave reports Ok with nothing
            // written to either container.
            EXPECT_FALSE( f.saving.writeUniverseState( ForcedSaveTime ) );
            EXPECT_EQ( f.saving.forceSave(), ErrorId_Ok );
            EXPECT_EQ( f.saving.saving, 0u );
            EXPECT_FALSE( f.hasBlob( f.island, makeChunkBlobId( f.edited ) ) );
            EXPECT_FALSE( f.hasBlob( f.universe, makeIslandHeaderBlobId( f.reference ) ) );
        }
    }

    TEST( IslandSaving, ABusyIslandContainerKeepsTheSaveRunningUntilItFrees )
    {
        SavingFixture f;
        const test::TraceRecorder traces;
        ASSERT_TRUE( f.saving.writeUniverseState( 5u ) );
        {
            // The island container is held only inside this block, so every step within it fails
            // to lock.
            SaveDataContainerLock held = f.lock( f.island );
            for( uint32_t tick = 0u; tick < 3u; ++tick )
            {
                f.saving.runSaveStep( 6u + tick );
                // A failed lock neither ends the save nor starts it over; the save waits for the
                // container.
                EXPECT_EQ( f.saving.saving, 1u );  // neither ended nor restarted
            }
        }
        // One "in use" trace for each of the three ticks.
        EXPECT_EQ( traces.withPrefix( "[islandserver] lock of island container failed with error: in use\n" ).size(),
                   3u );
        // With the lock released at the end of the block, forceSave can finish the waiting save.
        EXPECT_EQ( f.saving.forceSave(), ErrorId_Ok );
        EXPECT_EQ( f.saving.saving, 0u );
    }

    TEST( IslandSaving, ABusyUniverseContainerStartsNoSave )
    {
        SavingFixture f;
        const test::TraceRecorder traces;
        // Held until the end of the test, so the save cannot lock the universe container to start.
        SaveDataContainerLock held = f.lock( f.universe );
        EXPECT_FALSE( f.saving.writeUniverseState( 5u ) );
        EXPECT_EQ( f.saving.saving, 0u );
        EXPECT_TRUE( traces.contains( "[islandserver] lock of universe container failed with error: in use\n" ) );
    }

    TEST( IslandSaving, TheForcedSaveWaitsABoundedTimeForTheIslandContainer )
    {
        // Freed while the forced save waits: the save completes.
        {
            SavingFixture f;
            const test::TraceRecorder traces;
            SaveDataContainerLock held = f.lock( f.island );
            s_sleeps = 0u;
            // The third wait unlocks this lock, letting the forced save's next attempt succeed.
            s_pReleaseAfterSleeps = &held;
            s_releaseAt = 3u;
            f.saving.sleep = &countingSleep;
            EXPECT_EQ( f.saving.forceSave(), ErrorId_Ok );
            // Exactly three waits happened before the container became free.
            EXPECT_EQ( s_sleeps, 3u );
            EXPECT_TRUE( f.hasBlob( f.island, makeChunkBlobId( f.edited ) ) );
            EXPECT_TRUE( traces.contains( "[IslandServer::forceSave] Save world\n" ) );
        }
        // Never freed: it gives up after the limit with an error instead of hanging the server thread.
        {
            SavingFixture f;
            const test::TraceRecorder traces;
            SaveDataContainerLock held = f.lock( f.island );
            s_sleeps = 0u;
            s_pReleaseAfterSleeps = nullptr;
            f.saving.sleep = &countingSleep;
            // With a limit of 4 and the lock never released, there are four waits, then
            // ErrorId_InUse.
            f.saving.forcedSaveRetryLimit = 4u;
            EXPECT_EQ( f.saving.forceSave(), ErrorId_InUse );
            EXPECT_EQ( s_sleeps, 4u );
            EXPECT_TRUE( traces.contains(
                "[IslandServer::forceSave] island container stayed in use, the save is incomplete\n" ) );
            // Unlocked first, because hasBlob locks the island container itself.
            held.unlock();
            EXPECT_FALSE( f.hasBlob( f.island, makeChunkBlobId( f.edited ) ) );
        }
        // Clears the global, so it does not keep pointing at a lock that no longer exists.
        s_pReleaseAfterSleeps = nullptr;
    }

    namespace
    {
        // Records, in call order, every entity id the handler asks to have its chunk marked.
        class RecordingMarker final : public EntityChunkMarker
        {
          public:
            void markChunkAtEntityChanged( uint16_t entityId ) override { marked.push_back( entityId ); }
            std::vector< uint16_t > marked;
        };
    }  // namespace

    TEST( ServerSaveEventHandler, MarksTheChunksOfChangedEntitiesAndStoresPlayers )
    {
        test::RecordingAllocator allocator;
        MemoryRange block{ allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystemMemory" ),
                           EventSystemMemorySize };
        EventSystem events;
        ASSERT_TRUE( events.create( block ) );
        ASSERT_TRUE( events.registerEventType< MarkAsDirtyForSaveEventData >( 256u, 256u ) );
        ASSERT_TRUE( events.registerEventType< InventorySlotChangedEventData >( 256u, 256u ) );
        ASSERT_TRUE( events.registerEventType< GameplayEventData >( 256u, 256u ) );
        RecordingMarker marker;
        // Four store flags, of which only slots 0 and 2 get a pointer; slot 1 stays unwired.
        uint8_t storeRequested[ 4 ] = {};
        ServerSaveEventHandler handler;
        handler.pMarker = &marker;
        handler.pStoreRequested[ 0 ] = &storeRequested[ 0 ];
        handler.pStoreRequested[ 2 ] = &storeRequested[ 2 ];
        events.addHandler( &handler );

        MarkAsDirtyForSaveEventData dirty = {};
        dirty.entityId = 40u;
        events.postEventData( dirty, "test" );
        dirty.entityId = 2u;  // a player with a client record
        events.postEventData( dirty, "test" );
        dirty.entityId = 1u;  // a player without one: nothing
        events.postEventData( dirty, "test" );
        // An inventory slot change for entity 41, which is expected among the marked entities.
        events.postEventData( InventorySlotChangedEventData{ {}, 41u, 3u }, "test" );
        GameplayEventData gameplay = {};
        // A gameplay event type the handler treats as changing saved state; entity 42 is expected
        // to be marked.
        gameplay.type = 0x34d8d241u;
        gameplay.sourceEntityId = 42u;
        events.postEventData( gameplay, "test" );
        gameplay.type = 0x12345678u;  // not one that changes saved state
        gameplay.sourceEntityId = 43u;
        events.postEventData( gameplay, "test" );
        // Delivers everything posted; the marked ids come out in post order.
        events.dispatchEvents();

        // The player entities 2 and 1 and the unrelated event from 43 mark no chunk.
        EXPECT_EQ( marker.marked, ( std::vector< uint16_t >{ 40u, 41u, 42u } ) );
        // Only slot 2, the player with a wired flag, gets a store request.
        EXPECT_EQ( storeRequested[ 2 ], 1u );
        EXPECT_EQ( storeRequested[ 0 ], 0u );
        EXPECT_EQ( storeRequested[ 1 ], 0u );

        events.removeListener( &handler );
        events.unregisterEventType< MarkAsDirtyForSaveEventData >();
        events.unregisterEventType< InventorySlotChangedEventData >();
        events.unregisterEventType< GameplayEventData >();
        allocator.free( events.destroy().pData, 0u );
    }
}  // namespace quor

namespace quor
{
    TEST( IslandSaving, WithSavingTheWorldOffChunksAreStillSavedButNotTheHeader )
    {
        SavingFixture f;
        // With world saving disabled by the settings bit, forceSave still succeeds and writes
        // chunks but not the header.
        f.settings = SessionGameplaySettingsMask_DisableSavingWorld;
        EXPECT_EQ( f.saving.forceSave(), ErrorId_Ok );
        EXPECT_TRUE( f.hasBlob( f.island, makeChunkBlobId( f.edited ) ) );
        EXPECT_FALSE( f.hasBlob( f.universe, makeIslandHeaderBlobId( f.reference ) ) );
    }
}  // namespace quor
