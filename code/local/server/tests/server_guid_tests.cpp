// The server's GUID in the server-data container: read back as written, and never taken from a blob that cannot be
// read or that holds the all-zero GUID.
#include "server/sources/global/dedicated_server_application.h"

#include "character/sources/global/character_document.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "savedata_testsupport/sources/global/savedata_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quor
{
    using namespace test;

    namespace
    {
        // Holds a save data handler with one server-data container, opened and settled in the
        // constructor so a test can lock it at once. The destructor destroys the handler.
        struct ServerDataFixture : SaveDataFixture
        {
            SaveDataHandler handler;
            SaveContainerId id = makeServerContainerId( 8u );

            ServerDataFixture()
            {
                EXPECT_TRUE( registerCharacterDocumentReflectionTypes() );
                EXPECT_TRUE( handler.create( &allocator, pSystem ) );
                handler.openContainer( id, SaveContainerType_ServerData, false );
                settle();
            }
            ~ServerDataFixture() { handler.destroy(); }
        };

        // Fills the GUID's bytes with first, first + 1, first + 2 and so on, wrapping past 0xff.
        // makeGuid(0x10) starts 0x10, 0x11 and differs from makeGuid(0x40), which starts 0x40,
        // 0x41.
        Guid makeGuid( uint8_t first )
        {
            Guid guid{};
            uint8_t bytes[ sizeof( Guid ) ];
            for( uint32_t index = 0u; index < sizeof( bytes ); ++index )
            {
                bytes[ index ] = uint8_t( first + index );
            }
            memcpy( &guid, bytes, sizeof( guid ) );
            return guid;
        }

        // A document with the GUID under another name.
        bool writeMisnamedGuid( SaveDataContainerLock* pLock )
        {
            // Writes a Guid under the name "OtherGuid" in the server-data blob, making a readable
            // document for the third refused case. The state is closed whenever it was opened, and
            // the result is true only if both the write and the close succeed.
            SaveDataSaveState* pState = pLock->openSaveState( ServerDataBlobId );
            Guid stored{};
            stored.data1 = 1u;
            const bool written = pState != nullptr && SaveData::writeReflectedStruct( pState, "OtherGuid", &stored, "DsGuid" );
            return pState != nullptr && pLock->closeSaveState( pState ) && written;
        }
    }  // namespace

    TEST( ServerGuid, IsReadBackAsWrittenUnderItsBlobKey )
    {
        ServerDataFixture fixture;
        SaveDataContainerLock lock = fixture.handler.lockContainer( fixture.id, true );
        ASSERT_TRUE( lock.isLocked() );

        // None stored: nothing is read, and that is no failure.
        Guid guid = makeGuid( 0x40u );
        EXPECT_FALSE( DedicatedServerApplication::hasServerDataBlob( &lock ) );
        EXPECT_TRUE( DedicatedServerApplication::loadServerGuid( &guid, &lock ) );
        EXPECT_TRUE( isGuidEqual( makeGuid( 0x40u ), guid ) );

        const Guid written = makeGuid( 0x10u );
        ASSERT_TRUE( DedicatedServerApplication::saveServerGuid( written, &lock ) );
        // saveServerGuid stores the document under blob tag DSDB with index 0.
        EXPECT_TRUE( lock.hasBlob( makeSaveBlobId( makeSaveBlobTag( 'D', 'S', 'D', 'B' ), 0u ) ) );
        Guid read{};
        EXPECT_TRUE( DedicatedServerApplication::loadServerGuid( &read, &lock ) );
        EXPECT_TRUE( isGuidEqual( written, read ) );
    }

    TEST( ServerGuid, ABlobThatCannotGiveAGuidIsRefused )
    {
        struct Case
        {
            const char* pName;
            void ( *store )( ServerDataFixture* pFixture, SaveDataContainerLock* pLock );
        };
        // Each case leaves a server-data blob that loadServerGuid must refuse. Each case gets its
        // own fixture, so no case sees another's blob.
        const Case cases[] = {
            { "bytes that are no document",
              []( ServerDataFixture* pFixture, SaveDataContainerLock* pLock )
              {
                  // The lock is dropped around the raw put of bytes that are not a document, and
                  // then taken again into the caller's lock.
                  pLock->unlock();
                  EXPECT_EQ( ErrorId_Ok, pFixture->put( pFixture->id, ServerDataBlobId, "no document at all" ) );
                  *pLock = pFixture->handler.lockContainer( pFixture->id, true );
              } },
            { "the all-zero GUID",
              []( ServerDataFixture*, SaveDataContainerLock* pLock )
              { EXPECT_TRUE( DedicatedServerApplication::saveServerGuid( getEmptyGuid(), pLock ) ); } },
            { "a document without the GUID",
              []( ServerDataFixture*, SaveDataContainerLock* pLock ) { EXPECT_TRUE( writeMisnamedGuid( pLock ) ); } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            ServerDataFixture fixture;
            SaveDataContainerLock lock = fixture.handler.lockContainer( fixture.id, true );
            ASSERT_TRUE( lock.isLocked() );
            entry.store( &fixture, &lock );
            // The first case replaces the lock, so this checks that every case hands it back held.
            ASSERT_TRUE( lock.isLocked() );
            EXPECT_TRUE( DedicatedServerApplication::hasServerDataBlob( &lock ) );
            Guid guid = makeGuid( 0x40u );
            // The blob exists, as checked just above, yet loading fails. This separates a refused
            // blob from the no-blob case, which succeeds.
            EXPECT_FALSE( DedicatedServerApplication::loadServerGuid( &guid, &lock ) );
            // The caller's GUID is left as it was.
            EXPECT_TRUE( isGuidEqual( makeGuid( 0x40u ), guid ) );
        }
    }
}  // namespace quor
