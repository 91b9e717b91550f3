/*
 * Tests DirectoryWatch against real temporary folders. A fixture creates a watch with its own
 * notifier, and each test starts entries on folders, changes files with plain POSIX calls and
 * collects the resulting events. takeEvent returns ErrorId_TimeOut while an entry has nothing
 * queued, so takeChanges waits on the shared entry notifier between attempts. The events are
 * compared as ordered lists of kind and relative name. Further tests cover tracing, rejected
 * arguments, the limit on entries, releasing entries on destroy, and failing creation.
 */
#include "os/sources/global/directory_watch.h"

#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quor
{
    using test::TempFolder;
    using test::RecordingAllocator;

    namespace
    {
        // Long enough for any machine; the waits end as soon as the change arrives.
        constexpr uint64_t ChangeWaitNs = 30000000000ull;

        using Change = std::pair< uint32_t, std::string >;

        // The file is created with mode 0644 if missing and closed at once, so the watch sees an
        // addition but no write; a failed ASSERT here ends only this helper, not the test that
        // called it.
        void createEmptyFile( const std::string& path )
        {
            const int descriptor = ::open( path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644 );
            ASSERT_GE( descriptor, 0 );
            ::close( descriptor );
        }

        // There is no O_CREAT, so the file must already exist; O_APPEND adds the text at the end,
        // and a short or failed write fails the assertion.
        void appendText( const std::string& path, const char* pText )
        {
            const int descriptor = ::open( path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC );
            ASSERT_GE( descriptor, 0 );
            ASSERT_EQ( ssize_t( strlen( pText ) ), ::write( descriptor, pText, strlen( pText ) ) );
            ::close( descriptor );
        }

        // The watch's bookkeeping comes from m_allocator, and its description gets a separate
        // target allocator whose live blocks a test checks after stopping.
        class DirectoryWatchTest : public testing::Test
        {
          protected:
            void SetUp() override
            {
                // Two notifiers: one is given to the watch itself, the other to every entry
                // started through startWatching.
                m_pWatchNotifier = EventNotifier::create( &m_allocator, "Watch" ).value;
                m_pEntryNotifier = EventNotifier::create( &m_allocator, "Entry" ).value;
                // The 2 in the description caps the number of entries; BadRequests expects a third
                // concurrent start to fail.
                const Result< DirectoryWatch* > created = DirectoryWatch::create(
                    &m_allocator, DirectoryWatchDescription{ &m_targetAllocator, m_pWatchNotifier, 2u } );
                ASSERT_EQ( ErrorId_Ok, created.error );
                m_pWatch = created.value;
            }

            // The watch is destroyed first, since it and its entries still hold both notifiers.
            void TearDown() override
            {
                DirectoryWatch::destroy( &m_allocator, m_pWatch );
                EventNotifier::destroy( &m_allocator, m_pEntryNotifier );
                EventNotifier::destroy( &m_allocator, m_pWatchNotifier );
            }

            DirectoryWatchEntry* startWatching( const std::string& path, bool subfolders )
            {
                // Each entry is started with the value 1, which BadRequests shows must not be 0,
                // the label Test and the shared entry notifier; on failure the null value goes
                // back for the caller's ASSERT_NE.
                const Result< DirectoryWatchEntry* > started =
                    DirectoryWatch::startWatching( m_pWatch, path.c_str(), 1u, subfolders, "Test", m_pEntryNotifier );
                EXPECT_EQ( ErrorId_Ok, started.error );
                return started.value;
            }

            // Takes changes until the given number arrived (each wait ends when the entry's notifier is signalled).
            std::vector< Change > takeChanges( DirectoryWatchEntry* pEntry, size_t count )
            {
                std::vector< Change > changes;
                while( changes.size() < count )
                {
                    DirectoryWatchEvent event;
                    const ErrorId error = DirectoryWatch::takeEvent( &event, pEntry );
                    // TimeOut only means nothing is queued yet, so the loop waits up to
                    // ChangeWaitNs for the entry notifier and tries again.
                    if( error == ErrorId_TimeOut )
                    {
                        if( m_pEntryNotifier->wait( ChangeWaitNs ) != ErrorId_Ok )
                        {
                            // A wait that runs out ends the loop, so a missing event fails the
                            // test instead of hanging; the changes taken so far are still returned
                            // for comparison.
                            ADD_FAILURE() << "no change arrived after " << changes.size();
                            break;
                        }
                        continue;
                    }
                    EXPECT_EQ( ErrorId_Ok, error );
                    // Kind and name are stored as pairs so that a whole sequence compares in a
                    // single EXPECT_EQ.
                    changes.emplace_back( event.kind, event.name );
                }
                return changes;
            }

            RecordingAllocator m_allocator;
            RecordingAllocator m_targetAllocator;
            EventNotifier* m_pWatchNotifier = nullptr;
            EventNotifier* m_pEntryNotifier = nullptr;
            DirectoryWatch* m_pWatch = nullptr;
        };
    }

    TEST_F( DirectoryWatchTest, AddedRenamedAndRemovedFiles )
    {
        TempFolder folder;
        DirectoryWatchEntry* pEntry = startWatching( folder.path(), false );
        ASSERT_NE( nullptr, pEntry );
        DirectoryWatchEvent event;
        // Nothing has changed yet, so the first take times out right away.
        EXPECT_EQ( ErrorId_TimeOut, DirectoryWatch::takeEvent( &event, pEntry ) );

        // A rename produces two events, the old name and then the new one, so three file
        // operations yield four changes.
        createEmptyFile( folder / "a.txt" );
        ASSERT_EQ( ErrorId_Ok, moveNativeFile( ( folder / "a.txt" ).c_str(), ( folder / "b.txt" ).c_str() ) );
        ASSERT_EQ( ErrorId_Ok, deleteNativeFile( ( folder / "b.txt" ).c_str() ) );
        const std::vector< Change > expected = {
            { DirectoryWatchEventKind_Added, "a.txt" },
            { DirectoryWatchEventKind_RenamedOldName, "a.txt" },
            { DirectoryWatchEventKind_RenamedNewName, "b.txt" },
            { DirectoryWatchEventKind_Removed, "b.txt" },
        };
        EXPECT_EQ( expected, takeChanges( pEntry, expected.size() ) );
        // The watch's own notifier heard of the batches too. It is signalled once a whole batch is handled, after
        // the entry's notifier, so the changes can all be taken before it: wait for it.
        EXPECT_EQ( ErrorId_Ok, m_pWatchNotifier->wait( ChangeWaitNs ) );
        DirectoryWatch::stopWatching( m_pWatch, pEntry );
        // Stopping the entry returns every block the target allocator gave out.
        EXPECT_TRUE( m_targetAllocator.liveBlocks.empty() );
    }

    TEST_F( DirectoryWatchTest, RepeatedChangesStillQueuedAreDropped )
    {
        TempFolder folder;
        TempFolder markerFolder;
        createEmptyFile( folder / "log.txt" );
        // A folder path ending in a slash is accepted as well.
        DirectoryWatchEntry* pEntry = startWatching( folder.path() + "/", false );
        // The second folder acts as a marker: it is changed only after both writes to log.txt.
        DirectoryWatchEntry* pMarkerEntry = startWatching( markerFolder.path(), false );
        ASSERT_NE( nullptr, pEntry );
        ASSERT_NE( nullptr, pMarkerEntry );
        appendText( folder / "log.txt", "a" );
        appendText( folder / "log.txt", "b" );
        // Changes are handled in order: once the marker arrived, both writes were seen, and nothing was taken yet.
        createEmptyFile( markerFolder / "marker" );
        const std::vector< Change > marker = { { DirectoryWatchEventKind_Added, "marker" } };
        EXPECT_EQ( marker, takeChanges( pMarkerEntry, 1u ) );
        // The second append arrives while the first Modified event is still queued, so only one
        // event is kept.
        const std::vector< Change > once = { { DirectoryWatchEventKind_Modified, "log.txt" } };
        EXPECT_EQ( once, takeChanges( pEntry, 1u ) );
        DirectoryWatchEvent event;
        // Nothing more is queued after the single Modified event.
        EXPECT_EQ( ErrorId_TimeOut, DirectoryWatch::takeEvent( &event, pEntry ) );
    }

    TEST_F( DirectoryWatchTest, SubfoldersOldAndNew )
    {
        TempFolder folder;
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "old" ).c_str() ) );
        DirectoryWatchEntry* pEntry = startWatching( folder.path(), true );
        ASSERT_NE( nullptr, pEntry );

        // With subfolders on, a change inside a folder that already existed is named relative to
        // the watched folder, as old/x.
        createEmptyFile( folder / "old/x" );
        std::vector< Change > expected = { { DirectoryWatchEventKind_Added, "old/x" } };
        EXPECT_EQ( expected, takeChanges( pEntry, 1u ) );

        // A folder created after watching began is reported as added, and the later file inside it
        // is seen too, so new subfolders are watched as well.
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "new" ).c_str() ) );
        expected = { { DirectoryWatchEventKind_Added, "new" } };
        EXPECT_EQ( expected, takeChanges( pEntry, 1u ) );
        createEmptyFile( folder / "new/y" );
        expected = { { DirectoryWatchEventKind_Added, "new/y" } };
        EXPECT_EQ( expected, takeChanges( pEntry, 1u ) );
    }

    TEST_F( DirectoryWatchTest, WithoutSubfoldersOnlyTheFolderCounts )
    {
        TempFolder folder;
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "sub" ).c_str() ) );
        DirectoryWatchEntry* pEntry = startWatching( folder.path(), false );
        ASSERT_NE( nullptr, pEntry );
        // The file in sub is created first, so had it been reported it would come before seen and
        // the comparison would fail.
        createEmptyFile( folder / "sub/hidden" );
        createEmptyFile( folder / "seen" );
        const std::vector< Change > expected = { { DirectoryWatchEventKind_Added, "seen" } };
        EXPECT_EQ( expected, takeChanges( pEntry, 1u ) );
    }

    TEST_F( DirectoryWatchTest, TwoEntriesOnOneFolder )
    {
        TempFolder folder;
        // Two entries on the same folder each receive their own copy of every event.
        DirectoryWatchEntry* pFirst = startWatching( folder.path(), false );
        DirectoryWatchEntry* pSecond = startWatching( folder.path(), false );
        ASSERT_NE( nullptr, pFirst );
        ASSERT_NE( nullptr, pSecond );
        createEmptyFile( folder / "both" );
        const std::vector< Change > both = { { DirectoryWatchEventKind_Added, "both" } };
        EXPECT_EQ( both, takeChanges( pFirst, 1u ) );
        EXPECT_EQ( both, takeChanges( pSecond, 1u ) );

        // The folder stays watched for the entry that still wants it.
        DirectoryWatch::stopWatching( m_pWatch, pFirst );
        createEmptyFile( folder / "second" );
        const std::vector< Change > second = { { DirectoryWatchEventKind_Added, "second" } };
        EXPECT_EQ( second, takeChanges( pSecond, 1u ) );
    }

    TEST_F( DirectoryWatchTest, StartAndStopAreTraced )
    {
        TempFolder folder;
        testing::internal::CaptureStdout();
        DirectoryWatchEntry* pEntry = startWatching( folder.path(), false );
        DirectoryWatch::stopWatching( m_pWatch, pEntry );
        // The traced path ends in a slash even though folder.path() was passed without one.
        EXPECT_EQ( "[os] Start watching '" + folder.path() + "/'\n[os] Stop watching '" + folder.path() + "/'\n",
                   test::takeCapturedOutput() );
    }

    TEST_F( DirectoryWatchTest, BadRequests )
    {
        TempFolder folder;
        // An empty path, 0 for the value after the path, a missing folder and a 260-character name
        // each fail with their own error.
        EXPECT_EQ( ErrorId_InvalidArgument,
                   DirectoryWatch::startWatching( m_pWatch, "", 1u, false, "Test", nullptr ).error );
        EXPECT_EQ( ErrorId_InvalidArgument,
                   DirectoryWatch::startWatching( m_pWatch, folder.path().c_str(), 0u, false, "Test", nullptr ).error );
        EXPECT_EQ( ErrorId_FileNotFound,
                   DirectoryWatch::startWatching( m_pWatch, ( folder / "missing" ).c_str(), 1u, false, "Test", nullptr )
                       .error );
        const std::string tooLong = folder.path() + "/" + std::string( 260u, 'x' );
        EXPECT_EQ( ErrorId_PathTooLong,
                   DirectoryWatch::startWatching( m_pWatch, tooLong.c_str(), 1u, false, "Test", nullptr ).error );

        // Two entries fit; the failed starts gave theirs back.
        ASSERT_NE( nullptr, startWatching( folder.path(), false ) );
        ASSERT_NE( nullptr, startWatching( folder.path(), false ) );
        // A third entry goes over the limit of 2 and reports ErrorId_OutOfMemory.
        EXPECT_EQ( ErrorId_OutOfMemory,
                   DirectoryWatch::startWatching( m_pWatch, folder.path().c_str(), 1u, false, "Test", nullptr ).error );
        DirectoryWatchEvent event;
        // takeEvent rejects a null entry.
        EXPECT_EQ( ErrorId_InvalidArgument, DirectoryWatch::takeEvent( &event, nullptr ) );
    }

    // Destroying a watch that still has a folder watched must wake its thread and release the
    // entry; the output is searched for the wakeup line and the delete line.
    TEST( DirectoryWatch, DestroyReleasesWhatIsStillWatched )
    {
        TempFolder folder;
        RecordingAllocator allocator;
        RecordingAllocator target;
        testing::internal::CaptureStdout();
        const Result< DirectoryWatch* > created =
            DirectoryWatch::create( &allocator, DirectoryWatchDescription{ &target, nullptr, 1u } );
        ASSERT_EQ( ErrorId_Ok, created.error );
        EXPECT_EQ( "DirectoryWatchEntries", allocator.getLastName() );
        ASSERT_EQ(
            ErrorId_Ok,
            DirectoryWatch::startWatching( created.value, folder.path().c_str(), 1u, false, "Test", nullptr ).error );
        DirectoryWatch::destroy( &allocator, created.value );
        const std::string output = test::takeCapturedOutput();
        EXPECT_NE( std::string::npos, output.find( "[os] Wakeup DirWatchThread\n" ) ) << output;
        EXPECT_NE( std::string::npos, output.find( "[os] Delete me: \n" ) ) << output;
    }

    TEST( DirectoryWatch, CreateWithoutMemory )
    {
        RecordingAllocator allocator;
        RecordingAllocator target;
        // Every allocation is refused, so create reports OutOfMemory.
        allocator.refuse = true;
        EXPECT_EQ( ErrorId_OutOfMemory,
                   DirectoryWatch::create( &allocator, DirectoryWatchDescription{ &target, nullptr, 1u } ).error );
        // A null target allocator gives InvalidArgument even while allocations are refused, so the
        // arguments are checked before anything is allocated.
        EXPECT_EQ( ErrorId_InvalidArgument,
                   DirectoryWatch::create( &allocator, DirectoryWatchDescription{ nullptr, nullptr, 1u } ).error );
    }
}
