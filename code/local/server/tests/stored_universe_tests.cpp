// What the start-up finds of a universe in its container: none, a header it reads, or one it cannot read, which must
// never pass for an empty universe (that would be replaced by a new one).
#include "server/sources/global/dedicated_server_application.h"

#include "savedata_testsupport/sources/global/savedata_test_support.h"
#include "vx_world/sources/global/universe_header.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    using namespace test;

    // One row per outcome the read can report; each row gets its own fixture and handler, so
    // nothing stored by one row reaches the next.
    TEST( StoredUniverse, IsMissingLoadedOrUnreadable )
    {
        struct Case
        {
            const char* pName;
            // Fills the freshly opened container before the read; the "none" row stores nothing,
            // so the container stays empty.
            void ( *store )( SaveDataFixture* pFixture, const SaveContainerId& id, SaveDataHandler* pHandler );
            // What readUniverseHeader must return for what the row stored.
            StoredUniverse expected;
        };
        const Case cases[] = {
            { "none", []( SaveDataFixture*, const SaveContainerId&, SaveDataHandler* ) {}, StoredUniverse_Missing },
            { "a header",
              []( SaveDataFixture*, const SaveContainerId& id, SaveDataHandler* pHandler )
              {
                  UniverseHeader header{};
                  header.create( 2u, 0u, 1u, 3u, UniverseSize_Large, GameplayMode_Creative );
                  copyString( header.data.name, sizeof( header.data.name ), "Stored" );
                  // The header is saved through a lock taken on the same container id that the
                  // read below locks.
                  SaveDataContainerLock lock = pHandler->lockContainer( id, true );
                  const uint32_t settings = 0u;
                  EXPECT_TRUE( header.save( &lock, &settings, true, true ) );
              },
              StoredUniverse_Loaded },
            { "bytes that are no document",
              []( SaveDataFixture* pFixture, const SaveContainerId& id, SaveDataHandler* )
              { EXPECT_EQ( ErrorId_Ok, pFixture->put( id, getUniverseHeaderBlobId( 2u ), "no header at all" ) ); },
              StoredUniverse_Unreadable },
        };
        // A failed registration stops the test before any row runs.
        ASSERT_TRUE( registerVxWorldReflectionTypes() );
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            SaveDataFixture fixture;
            SaveDataHandler handler;
            ASSERT_TRUE( handler.create( &fixture.allocator, fixture.pSystem ) );
            const SaveContainerId id = makeUniverseContainerId( 8u, 2u, 0u );
            handler.openContainer( id, SaveContainerType_Universe, false );
            // The open is settled before the row writes into the container.
            fixture.settle();
            entry.store( &fixture, id, &handler );

            UniverseHeader header{};
            // The header starts reset and named "Kept", so the rows that do not load can show that
            // the read left the caller's header untouched.
            header.resetForLoad();
            copyString( header.data.name, sizeof( header.data.name ), "Kept" );
            SaveDataContainerLock lock = handler.lockContainer( id, true );
            ASSERT_TRUE( lock.isLocked() );
            // The read is asked for universe 2, the id the stored blob was put under in both
            // storing rows.
            EXPECT_EQ( entry.expected, DedicatedServerApplication::readUniverseHeader( &header, &lock, 2u ) );
            // A load must carry over what the "a header" row saved: the name, id 2, Creative mode
            // and homeland island 3.
            if( entry.expected == StoredUniverse_Loaded )
            {
                EXPECT_STREQ( "Stored", header.data.name );
                EXPECT_EQ( 2u, header.universeId );
                EXPECT_EQ( GameplayMode_Creative, header.data.gameplayMode );
                EXPECT_EQ( 3u, header.data.homeland.islandId );
            }
            else
            {
                EXPECT_STREQ( "Kept", header.data.name );
            }
            // The lock is released before the handler is destroyed, and both before the next row
            // builds its own.
            lock.unlock();
            handler.destroy();
        }
    }
}  // namespace quor
