#include "savedata_testsupport/sources/global/savedata_test_support.h"

#include <atomic>
#include <memory>
#include <thread>

namespace quor::test
{
    namespace
    {
        // Long enough for a loaded machine; only reached when a thread is stuck for good.
        constexpr uint64_t StuckNs = 30000000000ull;

        struct Signals
        {
            Event holding;     // the holder has the first container
            Event waiting;     // the waiting lock found the container held
            Event holderGo;    // the holder may take its second lock now
            Event holderDone;  // the holder has released both containers
            Event waiterDone;  // the waiting lock returned

            Signals()
            {
                holding.create( "holding", false );
                waiting.create( "waiting", false );
                holderGo.create( "holderGo", false );
                holderDone.create( "holderDone", false );
                waiterDone.create( "waiterDone", false );
            }
            ~Signals()
            {
                holding.destroy();
                waiting.destroy();
                holderGo.destroy();
                holderDone.destroy();
                waiterDone.destroy();
            }
        };

        void signalWaiting( SaveDataSystem*, const SaveContainerId&, void* pUserData )
        {
            static_cast< Signals* >( pUserData )->waiting.signal();
        }
    }

    // The holder of one container locks a second one of the same user (which takes the user and slot mutexes)
    // before it lets go of the first, while another thread waits for the first. The waiting lock must not sit on
    // those mutexes while it waits, or neither thread ever gets on.
    TEST( SaveDataLock, AWaitingLockLetsTheHolderTakeTheUserLocksBeforeItUnlocks )
    {
        for( const bool secondWaits : { true, false } )
        {
            SCOPED_TRACE( secondWaits ? "second lock waits" : "second lock does not wait" );
            // Owned by hand: when a thread is stuck, the fixture and the signals are left behind with it.
            std::unique_ptr< SaveDataFixture > pFixture( new SaveDataFixture );
            std::unique_ptr< Signals > pSignals( new Signals );
            SaveDataFixture& fixture = *pFixture;
            Signals& signals = *pSignals;
            const SaveContainerId first = makeId( 8u, 3u, 1u );
            const SaveContainerId second = makeId( 8u, 3u, 2u );
            fixture.open( first );
            fixture.open( second );
            fixture.pSystem->lockWaitHook = &signalWaiting;
            fixture.pSystem->pLockWaitHookData = &signals;

            std::atomic< int > holderFirst{ -1 };
            std::atomic< int > holderSecond{ -1 };
            std::atomic< int > waiterResult{ -1 };
            std::atomic< bool > waiterAfterHolder{ false };
            std::atomic< bool > holderReleased{ false };
            // A container mutex is released by the thread that took it: the holder locks and unlocks on its own.
            std::thread holder(
                [ & ]
                {
                    const SaveDataLockResult held = SaveDataSystem::lockContainer( fixture.pSystem, first, false );
                    holderFirst = held.error;
                    signals.holding.signal();
                    if( held.pToken == nullptr || !signals.holderGo.wait( StuckNs ) )
                    {
                        SaveDataSystem::unlockContainer( fixture.pSystem, held.pToken );
                        return;
                    }
                    const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, second, secondWaits );
                    holderSecond = lock.error;
                    SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
                    holderReleased = true;
                    SaveDataSystem::unlockContainer( fixture.pSystem, held.pToken );
                    signals.holderDone.signal();
                } );
            std::thread waiter(
                [ & ]
                {
                    if( !signals.holding.wait( StuckNs ) )
                    {
                        return;
                    }
                    const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, first, true );
                    waiterResult = lock.error;
                    waiterAfterHolder = holderReleased.load();
                    SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
                    signals.waiterDone.signal();
                } );

            const bool waiting = signals.waiting.wait( StuckNs );
            signals.holderGo.signal();
            const bool holderFinished = waiting && signals.holderDone.wait( StuckNs );
            const bool waiterFinished = holderFinished && signals.waiterDone.wait( StuckNs );
            if( !waiterFinished )
            {
                ADD_FAILURE() << "stuck: waiting " << waiting << ", holder finished " << holderFinished;
                waiter.detach();
                holder.detach();
                (void)pFixture.release();
                (void)pSignals.release();
                return;
            }
            waiter.join();
            holder.join();
            EXPECT_EQ( holderFirst.load(), ErrorId_Ok );
            EXPECT_EQ( holderSecond.load(), ErrorId_Ok );
            EXPECT_EQ( waiterResult.load(), ErrorId_Ok );
            EXPECT_TRUE( waiterAfterHolder.load() );
            // Both containers are free again.
            EXPECT_EQ( fixture.lockStatus( first ), ErrorId_Ok );
            EXPECT_EQ( fixture.lockStatus( second ), ErrorId_Ok );
        }
    }

    // The holder's own waiting lock nests (its mutex is re-entrant) instead of waiting for itself; the container
    // stays locked for everyone else, and for the worker, until the outermost unlock.
    TEST( SaveDataLock, TheHoldersOwnWaitingLockNestsUntilTheOutermostUnlock )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 3u, 1u );
        fixture.open( id );
        const auto lockedElsewhere = [ & ]
        {
            ErrorId error = ErrorId_Ok;
            std::thread other( [ & ] { error = fixture.lockStatus( id ); } );
            other.join();
            return error;
        };

        const SaveDataLockResult outer = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
        ASSERT_EQ( outer.error, ErrorId_Ok );
        const SaveDataLockResult inner = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
        ASSERT_EQ( inner.error, ErrorId_Ok );
        EXPECT_EQ( inner.pToken, outer.pToken );
        // The non-waiting form answers "in use" to the holder as before.
        EXPECT_EQ( SaveDataSystem::lockContainer( fixture.pSystem, id, false ).error, ErrorId_InUse );
        ASSERT_EQ( SaveDataSystem::updateContainerBlob( fixture.pSystem, inner.pToken, makeSaveBlobId( 1u, 1u ), "x", 1u ),
                   ErrorId_Ok );
        SaveDataSystem::unlockContainer( fixture.pSystem, inner.pToken );
        EXPECT_EQ( lockedElsewhere(), ErrorId_InUse );
        // The worker leaves the still locked container alone: its change is not written yet.
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        fixture.settle();
        EXPECT_EQ( fixture.file( id ), nullptr );

        SaveDataSystem::unlockContainer( fixture.pSystem, outer.pToken );
        EXPECT_EQ( lockedElsewhere(), ErrorId_Ok );
        fixture.settle();
        EXPECT_NE( fixture.file( id ), nullptr );
    }

    namespace
    {
        struct ExportReader
        {
            SaveContainerId id;
            std::thread reader;
            SaveDataExportResult seen{ ErrorId_InvalidArgument, nullptr, 0u };
        };

        // While the export compresses, another client starts to lock the container and take the image: it gets
        // the lock in the compression window or once the image is built.
        void startExportReader( SaveDataSystem* pSystem, SaveDataContainer* pContainer, SaveDataBlob*, void* pUserData )
        {
            ExportReader* pReader = static_cast< ExportReader* >( pUserData );
            if( pContainer->exportRequested == 0u || pReader->reader.joinable() )
            {
                return;
            }
            pReader->reader = std::thread(
                [ pSystem, pReader ]
                {
                    const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, pReader->id, true );
                    pReader->seen = SaveDataSystem::takeExportedImage( lock.pToken );
                    SaveDataSystem::unlockContainer( pSystem, lock.pToken );
                } );
        }
    }

    // The exported image is published under the container mutex: a client that locks during the export sees it
    // still running or finished, never half set.
    TEST( SaveDataLock, AClientLockingDuringAnExportSeesItRunningOrFinished )
    {
        ExportReader reader;
        reader.id = makeId( 8u, 4u, 1u );
        SaveDataFixture fixture( true, &startExportReader, &reader );
        fixture.open( reader.id );
        ASSERT_EQ( fixture.put( reader.id, makeSaveBlobId( 1u, 1u ), "exported" ), ErrorId_Ok );
        SaveDataSystem::requestExportContainer( fixture.pSystem, reader.id, &fixture.allocator );
        fixture.settle();
        ASSERT_TRUE( reader.reader.joinable() );
        reader.reader.join();

        SaveDataExportResult result = reader.seen;
        if( result.status == ErrorId_TimeOut )
        {
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, reader.id, true );
            result = SaveDataSystem::takeExportedImage( lock.pToken );
            SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
        }
        ASSERT_EQ( result.status, ErrorId_Ok );
        ASSERT_NE( result.pImage, nullptr );
        EXPECT_GT( result.size, 0u );
        fixture.allocator.free( result.pImage, 0u );
    }
}  // namespace quor::test
