/*
 * Tests SaveDataHandler on top of the save-data system. The areas covered are container id
 * builders, write-back delays by container type, container locks and their states, and save and
 * load states. The states write and read BSON documents through a lock or as free-standing custom
 * bytes. The tests also cover the snappy-compressed form, failure paths that must still return
 * states to their pools, export and import, and flushAll. HandlerFixture adds a handler to
 * SaveDataFixture. Requests such as open, flush, close and export take effect only when settle
 * runs the worker passes, so tests settle before checking their results. writeSample and
 * checkSample form a pair, and time moves only through s_fakeNow.
 */
#include "savedata/sources/global/savedata_handler.h"

#include "savedata_testsupport/sources/global/savedata_test_support.h"
#include "testsupport/sources/global/test_bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quor::test
{
    namespace
    {
        // One second in the units of the write-back delays and s_fakeNow, 10^9 per second.
        constexpr uint64_t Second = 1000000000u;
        // The one blob id most tests save, load and delete; it joins a tag with an index.
        constexpr SaveBlobId HeaderBlob = makeSaveBlobId( SaveBlobTag_UniverseHeader, 0x01ffffffu );

        // A handler over the fixture's save-data system (worker passes run by the test).
        struct HandlerFixture : SaveDataFixture
        {
            // Created in the constructor over the fixture's allocator and system. It is destroyed
            // in the derived destructor, which runs before the base fixture is torn down.
            SaveDataHandler handler;

            // EXPECT rather than ASSERT, because a constructor cannot return early.
            HandlerFixture() { EXPECT_TRUE( handler.create( &allocator, pSystem ) ); }
            ~HandlerFixture() { handler.destroy(); }

            // Opens universe container 8/1/0 and settles, so the container can be locked on
            // return. Calling it again after a close reopens the same id, which the round-trip
            // test relies on.
            SaveContainerId openUniverse()
            {
                const SaveContainerId id = makeUniverseContainerId( 8u, 1u, 0u );
                handler.openContainer( id, SaveContainerType_Universe, false );
                settle();
                return id;
            }
        };

        // Writes every kind of element the save states know, nested objects and an array of objects among them.
        void writeSample( SaveDataSaveState* pState )
        {
            // Each write must succeed; checkSample reads these members in the same order with the
            // same names and values.
            EXPECT_TRUE( pState->writeBool( "bool", true ) );
            EXPECT_TRUE( pState->writeFloat( "float", 1.5f ) );
            EXPECT_TRUE( pState->writeInt8( "i8", -8 ) );
            EXPECT_TRUE( pState->writeUInt8( "u8", 200u ) );
            EXPECT_TRUE( pState->writeInt16( "i16", -1600 ) );
            EXPECT_TRUE( pState->writeUInt16( "u16", 60000u ) );
            EXPECT_TRUE( pState->writeInt32( "i32", -320000 ) );
            EXPECT_TRUE( pState->writeUInt32( "u32", 0xfedcba98u ) );
            EXPECT_TRUE( pState->writeInt64( "i64", -6400000000ll ) );
            EXPECT_TRUE( pState->writeUInt64( "u64", 0xfedcba9876543210ull ) );
            EXPECT_TRUE( pState->writeString( "text", "hello" ) );
            const uint8_t bytes[ 6 ] = { 1u, 2u, 3u, 4u, 5u, 6u };
            EXPECT_TRUE( pState->writeBinary( "blob", bytes, sizeof( bytes ) ) );
            EXPECT_TRUE( pState->beginObject( "inner" ) );
            EXPECT_TRUE( pState->writeInt32( "depth", 1 ) );
            EXPECT_TRUE( pState->beginObject( "deeper" ) );
            EXPECT_TRUE( pState->writeInt32( "depth", 2 ) );
            pState->endObject();
            pState->endObject();
            EXPECT_TRUE( pState->beginArray( "list" ) );
            for( int32_t i = 0; i < 3; ++i )
            {
                // Array elements are objects with empty names, and each holds one member called
                // "index" with the values 0, 10 and 20.
                EXPECT_TRUE( pState->beginObject( "" ) );
                EXPECT_TRUE( pState->writeInt32( "index", i * 10 ) );
                pState->endObject();
            }
            pState->endArray();
            // An empty array is written on purpose; checkSample expects entering it to fail
            // without setting an error.
            EXPECT_TRUE( pState->beginArray( "empty" ) );
            pState->endArray();
            // The error flag is checked once after the whole sequence, since any failed write
            // would have left it set.
            EXPECT_FALSE( pState->hasError() );
        }

        void checkSample( SaveDataLoadState* pState )
        {
            // Each output starts at a value that differs from the stored one, so a read that
            // returns true without writing is caught.
            bool flag = false;
            float number = 0.0f;
            int8_t i8 = 0;
            uint8_t u8 = 0u;
            int16_t i16 = 0;
            uint16_t u16 = 0u;
            int32_t i32 = 0;
            uint32_t u32 = 0u;
            int64_t i64 = 0;
            uint64_t u64 = 0u;
            EXPECT_TRUE( pState->readBool( &flag, "bool" ) );
            EXPECT_TRUE( flag );
            EXPECT_TRUE( pState->readFloat( &number, "float" ) );
            EXPECT_EQ( number, 1.5f );
            EXPECT_TRUE( pState->readInt8( &i8, "i8" ) );
            EXPECT_EQ( i8, -8 );
            EXPECT_TRUE( pState->readUInt8( &u8, "u8" ) );
            EXPECT_EQ( u8, 200u );
            EXPECT_TRUE( pState->readInt16( &i16, "i16" ) );
            EXPECT_EQ( i16, -1600 );
            EXPECT_TRUE( pState->readUInt16( &u16, "u16" ) );
            EXPECT_EQ( u16, 60000u );
            EXPECT_TRUE( pState->readInt32( &i32, "i32" ) );
            EXPECT_EQ( i32, -320000 );
            EXPECT_TRUE( pState->readUInt32( &u32, "u32" ) );
            EXPECT_EQ( u32, 0xfedcba98u );
            EXPECT_TRUE( pState->readInt64( &i64, "i64" ) );
            EXPECT_EQ( i64, -6400000000ll );
            EXPECT_TRUE( pState->readUInt64( &u64, "u64" ) );
            EXPECT_EQ( u64, 0xfedcba9876543210ull );
            char text[ 16 ] = {};
            EXPECT_TRUE( pState->readString( text, sizeof( text ), "text" ) );
            EXPECT_STREQ( text, "hello" );
            uint8_t bytes[ 8 ] = {};
            // readBinary returns the stored length, 6, even though the buffer holds 8.
            EXPECT_EQ( pState->readBinary( bytes, sizeof( bytes ), "blob" ), 6u );
            EXPECT_EQ( bytes[ 5 ], 6u );

            EXPECT_TRUE( pState->enterObject( "inner" ) );
            EXPECT_TRUE( pState->readInt32( &i32, "depth" ) );
            EXPECT_EQ( i32, 1 );
            // Objects nest: each enterObject needs its own leaveObject, and the two leaves bring
            // the state back to the root.
            EXPECT_TRUE( pState->enterObject( "deeper" ) );
            EXPECT_TRUE( pState->readInt32( &i32, "depth" ) );
            EXPECT_EQ( i32, 2 );
            EXPECT_TRUE( pState->leaveObject() );
            EXPECT_TRUE( pState->leaveObject() );

            std::vector< int32_t > indices;
            // enterArray lands on the first element. The do-while reads before calling
            // nextElement, which returns false after the last element, so the three reads give 0,
            // 10 and 20.
            ASSERT_TRUE( pState->enterArray( "list" ) );
            do
            {
                int32_t index = -1;
                EXPECT_TRUE( pState->readInt32( &index, "index" ) );
                indices.push_back( index );
            } while( pState->nextElement() );
            EXPECT_TRUE( pState->leaveArray() );
            EXPECT_EQ( indices, ( std::vector< int32_t >{ 0, 10, 20 } ) );
            // Back on the root after the array.
            EXPECT_TRUE( pState->hasElement( "u64", BsonElementType_UInt64 ) );
            // An empty array cannot be entered, and this refusal does not count as an error.
            EXPECT_FALSE( pState->enterArray( "empty" ) );
            EXPECT_FALSE( pState->hasError() );
        }
    }  // namespace

    TEST( SaveContainerIds, BuildersFillTheTwentyBytesByKind )
    {
        struct Row
        {
            const char* pName;
            SaveContainerId id;
            const char* pHex;  // user handle (little-endian) and the 16 key bytes
        };
        const Row rows[] = {
            { "universe", makeUniverseContainerId( 8u, 2u, 0u ),
              "08000000"
              "03000000"
              "00000002"
              "0000000000000000" },
            { "island", makeIslandContainerId( 8u, 1u, 2u, 3u, 4u, 0x1122334455667788ull ),
              "08000000"
              "04000000"
              "01020304"
              "8877665544332211" },
            { "server data", makeServerContainerId( 12u ),
              "0c000000"
              "05000000"
              "00000000"
              "0000000000000000" },
            { "kind 0", makeEmptyKindContainerId( 8u, 5u ),
              "08000000"
              "00000000"
              "00000000"
              "0500000000000000" },
            { "kind 6", makeOtherContainerId( 8u, 0x04030201u, 1u ),
              "08000000"
              "06000000"
              "01020304"
              "0100000000000000" },
            { "numbered", makeNumberedContainerId( 8u, 3u, 0u ),
              "08000000"
              "04000000"
              "00000000"
              "0000000000000000" },
            { "swapped", makeSwappedContainerId( 8u, 4u, 0x01020304u, 0x0102030405060708ull ),
              "08000000"
              "04000000"
              "01020304"
              "0102030405060708" },
        };
        for( const Row& row : rows )
        {
            // Compares each id's raw bytes as hex, so the byte order of every field is fixed by
            // the table.
            EXPECT_EQ( test::toHex( &row.id, sizeof( row.id ) ), row.pHex ) << row.pName;
        }
        // For the island row, built from the bytes 1, 2, 3, 4 and the value 0x1122334455667788,
        // the layout reports the fourth kind byte as 4 and gives back the 64-bit value unchanged.
        const SaveContainerKeyLayout layout = getSaveContainerKeyLayout( rows[ 1 ].id );
        EXPECT_EQ( layout.kind, SaveContainerKind_Island );
        EXPECT_EQ( layout.kindBytes[ 3 ], 4u );
        EXPECT_EQ( layout.kindValue, 0x1122334455667788ull );
    }

    TEST( SaveDataHandler, WriteBackDelayFollowsTheContainerType )
    {
        // Delays for types 0 to 7, in order; types 6 and 7 have no delay.
        const uint64_t expected[] = { 60u * Second,  120u * Second, 60u * Second, 10u * Second,
                                      300u * Second, 10u * Second,  0u,           0u };
        for( uint32_t type = 0u; type < 8u; ++type )
        {
            EXPECT_EQ( getSaveContainerWriteBackDelay( type ), expected[ type ] ) << type;
        }
        // A type outside the table also gets a delay of 0.
        EXPECT_EQ( getSaveContainerWriteBackDelay( 0xffffffffu ), 0u );

        // The delay reaches the container, where it holds changed blobs back until it has passed.
        HandlerFixture fixture;
        const SaveContainerId island = makeIslandContainerId( 8u, 1u, 0u, 0u, 7u, 0u );
        fixture.handler.openContainer( island, SaveContainerType_Island, false );
        const SaveContainerId other = makeOtherContainerId( 8u, 0u, 9u );
        // Type 6 is passed as a bare number; per the table its container gets a delay of 0.
        fixture.handler.openContainer( other, 6u, false );
        fixture.settle();
        ASSERT_NE( fixture.findContainer( island ), nullptr );
        EXPECT_EQ( fixture.findContainer( island )->writeBackDelay, 10u * Second );
        EXPECT_EQ( fixture.findContainer( other )->writeBackDelay, 0u );

        // The first put is settled before the write count is recorded, so the baseline already
        // includes whatever that put caused.
        ASSERT_EQ( fixture.put( island, HeaderBlob, "first" ), ErrorId_Ok );
        fixture.settle();
        const uint32_t written = fixture.pProvider->writeCount;
        ASSERT_EQ( fixture.put( island, HeaderBlob, "second" ), ErrorId_Ok );
        // 9 s is still inside the island's 10 s delay, so the changed blob is held back and the
        // write count stays the same.
        s_fakeNow += 9u * Second;
        fixture.settle();
        EXPECT_EQ( fixture.pProvider->writeCount, written );
        // 9 s plus 2 s makes 11 s, past the 10 s delay, so exactly one more write happens.
        s_fakeNow += 2u * Second;
        fixture.settle();
        EXPECT_EQ( fixture.pProvider->writeCount, written + 1u );
    }

    TEST( SaveDataHandler, LockSequenceOpeningInUseFreeAndClosed )
    {
        HandlerFixture fixture;
        const SaveContainerId id = makeUniverseContainerId( 8u, 1u, 0u );
        // Opening a different container first shows that locking an id never opened gives NotFound
        // even when other containers are open.
        fixture.handler.openContainer( makeServerContainerId( 8u ), SaveContainerType_ServerData, false );
        fixture.settle();
        EXPECT_EQ( fixture.handler.lockContainer( id, false ).error, ErrorId_NotFound );

        fixture.handler.openContainer( id, SaveContainerType_Universe, false );
        {
            // Still being opened: the caller tries again on its next update.
            SaveDataContainerLock pending = fixture.handler.lockContainer( id, false );
            // The open has not been settled yet, so the lock reports TimeOut and holds nothing.
            EXPECT_EQ( pending.error, ErrorId_TimeOut );
            EXPECT_FALSE( pending.isLocked() );
        }
        fixture.settle();
        {
            SaveDataContainerLock lock = fixture.handler.lockContainer( id, false );
            ASSERT_EQ( lock.error, ErrorId_Ok );
            EXPECT_TRUE( lock.isLocked() );
            // A second lock on a container that is already locked gives InUse.
            EXPECT_EQ( fixture.handler.lockContainer( id, false ).error, ErrorId_InUse );
            lock.unlock();
            // After unlock, the lock object reports InvalidState, so it cannot be used again.
            EXPECT_EQ( lock.error, ErrorId_InvalidState );
            EXPECT_FALSE( lock.isLocked() );
            SaveDataContainerLock again = fixture.handler.lockContainer( id, false );
            EXPECT_EQ( again.error, ErrorId_Ok );
            // Going out of scope unlocks.
        }
        // Succeeds only because the lock named again was released by its destructor.
        EXPECT_EQ( fixture.handler.lockContainer( id, false ).error, ErrorId_Ok );

        // A lock that moved on leaves nothing locked behind.
        SaveDataContainerLock first = fixture.handler.lockContainer( id, false );
        // A moved-from lock no longer holds the container; only the target of the move does.
        SaveDataContainerLock second = std::move( first );
        EXPECT_FALSE( first.isLocked() );
        EXPECT_TRUE( second.isLocked() );
        second.unlock();

        // The close takes effect at settle, after which the id is unknown again.
        fixture.handler.closeContainer( id );
        fixture.settle();
        EXPECT_EQ( fixture.handler.lockContainer( id, false ).error, ErrorId_NotFound );
    }

    TEST( SaveDataHandler, DocumentRoundTripThroughAContainerAndItsFile )
    {
        HandlerFixture fixture;
        const SaveContainerId id = fixture.openUniverse();
        {
            SaveDataContainerLock lock = fixture.handler.lockContainer( id, false );
            ASSERT_TRUE( lock.isLocked() );
            // No blob exists before the first save, and closeSaveState is what stores the document
            // as the blob.
            EXPECT_FALSE( lock.hasBlob( HeaderBlob ) );
            SaveDataSaveState* pSave = lock.openSaveState( HeaderBlob );
            ASSERT_NE( pSave, nullptr );
            writeSample( pSave );
            EXPECT_TRUE( lock.closeSaveState( pSave ) );
            EXPECT_TRUE( lock.hasBlob( HeaderBlob ) );
        }
        // Written out, closed, opened again: the document comes back from the container file.
        fixture.handler.flushContainer( id );
        fixture.settle();
        fixture.handler.closeContainer( id );
        fixture.settle();
        // The provider must hold a file for the id after the close, so the reopen reads the
        // document from that file.
        ASSERT_NE( fixture.file( id ), nullptr );
        fixture.openUniverse();
        SaveDataContainerLock lock = fixture.handler.lockContainer( id, false );
        ASSERT_TRUE( lock.isLocked() );
        SaveDataLoadState* pLoad = lock.openLoadState( HeaderBlob );
        ASSERT_NE( pLoad, nullptr );
        EXPECT_EQ( pLoad->blobId, HeaderBlob );
        EXPECT_NE( pLoad->getBlobData().pData, nullptr );
        checkSample( pLoad );
        lock.closeLoadState( pLoad );

        // Opening a load state on a blob that does not exist returns null rather than an empty
        // state.
        EXPECT_EQ( lock.openLoadState( makeSaveBlobId( SaveBlobTag_PlanetHeader, 1u ) ), nullptr );
        SaveBlobId keys[ 4 ] = {};
        SaveBlobIdArray list{ keys, 0u, 4u };
        // listBlobKeys counts only keys with the given tag: 1 for the universe header and 0 for
        // the planet header tag.
        EXPECT_EQ( lock.listBlobKeys( &list, SaveBlobTag_UniverseHeader ), 1u );
        EXPECT_EQ( lock.listBlobKeys( &list, SaveBlobTag_PlanetHeader ), 0u );
        lock.deleteBlob( HeaderBlob );
        EXPECT_FALSE( lock.hasBlob( HeaderBlob ) );
    }

    TEST( SaveDataHandler, ReadsOfMissingAndMistypedMembers )
    {
        HandlerFixture fixture;
        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        ASSERT_NE( pSave, nullptr );
        EXPECT_TRUE( pSave->writeInt32( "signed", -5 ) );
        EXPECT_TRUE( pSave->writeString( "text", "abcdefgh" ) );
        // The returned bytes come from the fixture's allocator and belong to the caller, which
        // frees them at the end.
        const SaveDataBytes bytes = fixture.handler.closeCustomSaveState( pSave, &fixture.allocator, false );
        ASSERT_NE( bytes.pData, nullptr );

        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( bytes.pData, bytes.size );
        ASSERT_NE( pLoad, nullptr );
        uint32_t unsignedValue = 77u;
        // Another element type reads as 0 and still counts as found.
        EXPECT_TRUE( pLoad->readUInt32( &unsignedValue, "signed" ) );
        EXPECT_EQ( unsignedValue, 0u );
        int32_t missing = 42;
        // A failed read leaves the output untouched, so missing keeps 42.
        EXPECT_FALSE( pLoad->readInt32( &missing, "absent" ) );
        EXPECT_EQ( missing, 42 );
        // SaveDataAnyElementType matches any type, while a specific type must match exactly: Int32
        // matches and UInt32 does not.
        EXPECT_TRUE( pLoad->hasElement( "signed", SaveDataAnyElementType ) );
        EXPECT_TRUE( pLoad->hasElement( "signed", BsonElementType_Int32 ) );
        EXPECT_FALSE( pLoad->hasElement( "signed", BsonElementType_UInt32 ) );
        // Texts are cut to the buffer and stay terminated; binary reads answer the stored length.
        char shortText[ 4 ];
        EXPECT_TRUE( pLoad->readString( shortText, sizeof( shortText ), "text" ) );
        EXPECT_STREQ( shortText, "abc" );
        uint8_t buffer[ 4 ];
        // The member holds a string, so readBinary finds no binary data and returns 0.
        EXPECT_EQ( pLoad->readBinary( buffer, sizeof( buffer ), "text" ), 0u );
        // Entering a scalar succeeds; nothing is found inside it.
        EXPECT_TRUE( pLoad->enterObject( "signed" ) );
        EXPECT_FALSE( pLoad->readInt32( &missing, "signed" ) );
        EXPECT_TRUE( pLoad->leaveObject() );
        // None of the failed reads above set the state's error.
        EXPECT_FALSE( pLoad->hasError() );
        fixture.handler.closeCustomLoadState( pLoad );
        fixture.allocator.free( const_cast< uint8_t* >( bytes.pData ), 0u );
    }

    TEST( SaveDataHandler, EmptyDocumentAndLeavingTooOften )
    {
        HandlerFixture fixture;
        // An empty document of five bytes; loading it gives a state on the root with no members.
        const uint8_t empty[ 5 ] = { 5u, 0u, 0u, 0u, 0u };
        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( empty, sizeof( empty ) );
        ASSERT_NE( pLoad, nullptr );
        // The current element starts at 0, the root.
        EXPECT_EQ( pLoad->getCurrentElement(), 0 );
        bool flag = true;
        // Failed lookups in the empty document all return false and still leave the error unset.
        EXPECT_FALSE( pLoad->readBool( &flag, "anything" ) );
        EXPECT_FALSE( pLoad->enterObject( "anything" ) );
        EXPECT_FALSE( pLoad->enterArray( "anything" ) );
        EXPECT_FALSE( pLoad->hasError() );
        // Leaving the root is the first call that sets an error, InvalidState.
        EXPECT_FALSE( pLoad->leaveObject() );
        EXPECT_EQ( pLoad->getError(), ErrorId_InvalidState );
        fixture.handler.closeCustomLoadState( pLoad );

        // Closed through a container lock, the state's error is traced with the blob's index and tag.
        const SaveContainerId id = fixture.openUniverse();
        // Built with an explicit length so the zero bytes survive inside the std::string.
        ASSERT_EQ( fixture.put( id, HeaderBlob, std::string( reinterpret_cast< const char* >( empty ), 5u ) ),
                   ErrorId_Ok );
        SaveDataContainerLock lock = fixture.handler.lockContainer( id, false );
        SaveDataLoadState* pBlob = lock.openLoadState( HeaderBlob );
        ASSERT_NE( pBlob, nullptr );
        // The load state gets the same InvalidState error through leaveArray, and closeLoadState
        // then prints it.
        EXPECT_FALSE( pBlob->leaveArray() );
        const std::string output = captureOutput( [ & ] { lock.closeLoadState( pBlob ); } );
        EXPECT_EQ( output, "Failed to Load 01ffffff:44485355 with 'invalid state'\n" );
    }

    TEST( SaveDataHandler, BrokenBlobsGiveNoLoadState )
    {
        HandlerFixture fixture;
        // The four inputs are an empty buffer, three bytes, a value cut short and a document with
        // no terminator; each must be refused.
        const std::vector< std::vector< uint8_t > > broken = {
            {},
            { 5u, 0u, 0u },
            { 9u, 0u, 0u, 0u, 0x10u, 'a', 0u, 1u, 0u },  // cut inside a value
            { 5u, 0u, 0u, 0u, 1u },                      // no terminator
        };
        for( const std::vector< uint8_t >& bytes : broken )
        {
            EXPECT_EQ( fixture.handler.openCustomLoadState( bytes.data(), bytes.size() ), nullptr ) << bytes.size();
        }
        // Every refused state went back to its pool: one block serves them all.
        EXPECT_EQ( fixture.handler.loadStatePool.arena.blockCount, 1u );
    }

    TEST( SaveDataHandler, FailedCloseStillReturnsTheStateToItsPool )
    {
        HandlerFixture fixture;
        const SaveContainerId id = fixture.openUniverse();
        SaveDataContainerLock lock = fixture.handler.lockContainer( id, false );
        ASSERT_TRUE( lock.isLocked() );
        // The same failure runs ten times on one lock, and the pool must still use a single block
        // afterwards.
        for( int32_t round = 0; round < 10; ++round )
        {
            SaveDataSaveState* pSave = lock.openSaveState( HeaderBlob );
            ASSERT_NE( pSave, nullptr );
            pSave->endObject();  // nothing begun: the writer fails
            // After the writer has failed, later writes and begins are refused too.
            EXPECT_FALSE( pSave->writeInt32( "late", 1 ) );
            EXPECT_FALSE( pSave->beginObject( "late" ) );
            // The failed close returns false and prints the writer error followed by the finalize
            // failure.
            std::string output = captureOutput( [ & ] { EXPECT_FALSE( lock.closeSaveState( pSave ) ); } );
            EXPECT_EQ( output, "[SaveData::finalize] BSON Writer has error: 'invalid state'\n"
                               "[savedata] finalize of SaveDataSaveState failed.\n" );
        }
        EXPECT_EQ( fixture.handler.saveStatePool.arena.blockCount, 1u );
        // The container kept no blob of the refused saves.
        EXPECT_FALSE( lock.hasBlob( HeaderBlob ) );
    }

    TEST( SaveDataHandler, WriteThatFailsTheTargetBecomesTheStateError )
    {
        HandlerFixture fixture;
        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        ASSERT_NE( pSave, nullptr );
        // A binary length of 0x80000000 is refused: the write returns false and the state's error
        // becomes InvalidArgument.
        EXPECT_FALSE( pSave->writeBinary( "huge", "", 0x80000000ull ) );
        EXPECT_EQ( pSave->getError(), ErrorId_InvalidArgument );
        pSave->setError( ErrorId_InvalidValue );
        EXPECT_EQ( pSave->getError(), ErrorId_InvalidArgument );  // the first stays
        // The state's own error does not stop the document.
        const SaveDataBytes saved = fixture.handler.closeCustomSaveState( pSave, &fixture.allocator, false );
        ASSERT_NE( saved.pData, nullptr );
        fixture.allocator.free( const_cast< uint8_t* >( saved.pData ), 0u );

        // A writer's own failure (a begun element that gets no value) ends in the state's error too.
        pSave = fixture.handler.openCustomSaveState();
        // Calls the writer directly so that an element is begun and ended with no value, which
        // leaves the writer in error.
        pSave->writer.beginElement( "open", BsonElementType_Int32 );
        pSave->writer.endElement();
        EXPECT_FALSE( pSave->writeBool( "after", true ) );
        const std::string output = captureOutput(
            [ & ]
            {
                // Because the failure is the writer's own, the close returns no bytes and prints a
                // message starting with the finalize prefix.
                const SaveDataBytes bytes = fixture.handler.closeCustomSaveState( pSave, &fixture.allocator, false );
                EXPECT_EQ( bytes.pData, nullptr );
            } );
        EXPECT_NE( output.find( "[SaveData::finalize] BSON Writer has error" ), std::string::npos );
    }

    TEST( SaveDataHandler, CustomSaveCompressesOnlyWhenThatIsShorter )
    {
        HandlerFixture fixture;
        // Repetitive: the snappy form is much shorter.
        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        // 200 members that differ only in their numbered names and all hold 7; the repetition is
        // what makes the snappy form shorter.
        for( int32_t i = 0; i < 200; ++i )
        {
            pSave->writeUInt32( ( "member" + std::to_string( i ) ).c_str(), 7u );
        }
        const SaveDataBytes compressed = fixture.handler.closeCustomSaveState( pSave, &fixture.allocator, true );
        ASSERT_NE( compressed.pData, nullptr );
        ASSERT_GT( compressed.size, 4u );
        // A compressed result starts with the four bytes "SNPY", followed by the snappy data.
        EXPECT_EQ( memcmp( compressed.pData, "SNPY", 4u ), 0 );

        pSave = fixture.handler.openCustomSaveState();
        for( int32_t i = 0; i < 200; ++i )
        {
            pSave->writeUInt32( ( "member" + std::to_string( i ) ).c_str(), 7u );
        }
        const SaveDataBytes plain = fixture.handler.closeCustomSaveState( pSave, &fixture.allocator, false );
        ASSERT_NE( plain.pData, nullptr );
        // The same document closed without compression is longer than the compressed form.
        EXPECT_LT( compressed.size, plain.size );

        // An independent snappy decoder gives back the plain document.
        const std::string folder = makeTemporaryFolder();
        // The "SNPY" prefix is dropped, so the file holds only the snappy data that python's
        // snappy module reads.
        writeFile( folder + "/compressed", compressed.pData + 4, compressed.size - 4u );
        const std::string unpacked =
            runCommand( "/usr/bin/python3 -c \"import snappy,sys; sys.stdout.write(snappy.uncompress(open('" + folder +
                        "/compressed','rb').read()).hex())\"" );
        EXPECT_EQ( unpacked, test::toHex( plain.pData, plain.size ) );

        // Both forms load.
        for( const SaveDataBytes& form : { compressed, plain } )
        {
            SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( form.pData, form.size );
            ASSERT_NE( pLoad, nullptr );
            uint32_t value = 0u;
            EXPECT_TRUE( pLoad->readUInt32( &value, "member199" ) );
            EXPECT_EQ( value, 7u );
            fixture.handler.closeCustomLoadState( pLoad );
        }
        fixture.allocator.free( const_cast< uint8_t* >( compressed.pData ), 0u );
        fixture.allocator.free( const_cast< uint8_t* >( plain.pData ), 0u );

        // A small document: its snappy form is not shorter, so the plain one comes back despite compress.
        pSave = fixture.handler.openCustomSaveState();
        pSave->writeBool( "b", true );
        const SaveDataBytes small = fixture.handler.closeCustomSaveState( pSave, &fixture.allocator, true );
        ASSERT_NE( small.pData, nullptr );
        // Even though compression was asked for, the result equals the plain bytes and carries no
        // "SNPY" prefix.
        EXPECT_EQ( test::toHex( small.pData, small.size ), "090000000862000100" );
        fixture.allocator.free( const_cast< uint8_t* >( small.pData ), 0u );
        std::remove( ( folder + "/compressed" ).c_str() );
        rmdir( folder.c_str() );
    }

    TEST( SaveDataHandler, SnappyBlobMadeByAnIndependentEncoderLoads )
    {
        HandlerFixture fixture;
        // {"k": UInt32 0x01020304} as a document, compressed by python's snappy module.
        const std::string document = "0c000000"
                                     "14"
                                     "6b00"
                                     "04030201"
                                     "00";
        // Python's snappy module compresses the hex document, and the test then adds the "SNPY"
        // prefix itself.
        const std::string compressedHex =
            runCommand( "/usr/bin/python3 -c \"import snappy,sys; sys.stdout.write(snappy.compress(bytes.fromhex('" +
                        document + "')).hex())\"" );
        ASSERT_FALSE( compressedHex.empty() );
        std::vector< uint8_t > blob = { 'S', 'N', 'P', 'Y' };
        const std::vector< uint8_t > compressed = test::fromHex( compressedHex );
        blob.insert( blob.end(), compressed.begin(), compressed.end() );
        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( blob.data(), blob.size() );
        ASSERT_NE( pLoad, nullptr );
        uint32_t value = 0u;
        EXPECT_TRUE( pLoad->readUInt32( &value, "k" ) );
        EXPECT_EQ( value, 0x01020304u );
        // getBlobData reports the size of the bytes that were passed in, not the size after
        // unpacking.
        EXPECT_EQ( pLoad->getBlobData().size, blob.size() );
        fixture.handler.closeCustomLoadState( pLoad );
    }

    TEST( SaveDataHandler, MalformedSnappyBlobsAreRefusedWithoutTrustingTheirLength )
    {
        HandlerFixture fixture;
        struct Row
        {
            const char* pName;
            std::vector< uint8_t > bytes;
        };
        const Row rows[] = {
            { "prefix only", { 'S', 'N', 'P', 'Y' } },
            // A length varint of 2^35-1: far above any document; nothing of that size may be asked for.
            { "huge length", { 'S', 'N', 'P', 'Y', 0xffu, 0xffu, 0xffu, 0xffu, 0x7fu, 0x00u } },
            { "length above the bound", { 'S', 'N', 'P', 'Y', 0x81u, 0x80u, 0x80u, 0x81u, 0x01u, 0x00u } },
            { "unterminated length", { 'S', 'N', 'P', 'Y', 0x80u, 0x80u } },
            // Claims 20 bytes, delivers a literal of 4.
            { "short data", { 'S', 'N', 'P', 'Y', 20u, 0x0cu, 'a', 'b', 'c', 'd' } },
            // A copy that reaches back before the start.
            { "copy before start", { 'S', 'N', 'P', 'Y', 8u, 0x0du, 0x10u } },
            // Unpacks fine, but what comes out is no document.
            { "not a document", { 'S', 'N', 'P', 'Y', 4u, 0x0cu, 'a', 'b', 'c', 'd' } },
            // Claims 2^28-1 bytes within the bound, with no data at all.
            { "claim without data", { 'S', 'N', 'P', 'Y', 0xffu, 0xffu, 0xffu, 0x7fu } },
            // Claims 1,000 bytes; a literal and one long copy expand to 65 at most.
            { "claim above what the data holds", { 'S', 'N', 'P', 'Y', 0xe8u, 0x07u, 0x00u, 'a', 0xfeu, 0x01u, 0x00u } },
        };
        for( const Row& row : rows )
        {
            // Only allocations made by this row's open call are checked, from the index recorded
            // before it onward.
            const uint64_t before = fixture.allocator.allocations.size();
            EXPECT_EQ( fixture.handler.openCustomLoadState( row.bytes.data(), row.bytes.size() ), nullptr )
                << row.pName;
            for( uint64_t i = before; i < fixture.allocator.allocations.size(); ++i )
            {
                // No allocation may exceed the uncompressed maximum, whatever length a row claims.
                EXPECT_LE( fixture.allocator.allocations[ i ].size, SaveDataMaximumUncompressedSize ) << row.pName;
                // Nothing is allocated for a claim that the data cannot hold.
                if( fixture.allocator.allocations[ i ].name == "SaveDataLoadState::snappy" )
                {
                    // The unpack buffer stays within 1024 bytes, even for rows that claim up to
                    // 2^28-1 bytes.
                    EXPECT_LE( fixture.allocator.allocations[ i ].size, 1024u ) << row.pName;
                }
            }
        }
        // The unpacking itself answers "compression error" for the bad ones.
        const SaveData::UnpackedBytes unpacked =
            SaveData::unpackSnappyBlob( &fixture.allocator, rows[ 1 ].bytes.data(), rows[ 1 ].bytes.size() );
        EXPECT_EQ( unpacked.error, ErrorId_CompressionError );
        EXPECT_EQ( unpacked.pOwned, nullptr );
    }

    TEST( SaveDataHandler, FinishIntoACallerBufferReportsTheNeededLength )
    {
        HandlerFixture fixture;
        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        pSave->writeString( "name", "a character" );
        uint8_t small[ 8 ];
        memset( small, 0xee, sizeof( small ) );
        // When the 8-byte buffer is too small, the call returns the length needed and still fills
        // the buffer with the first bytes of the document.
        const uint64_t needed = fixture.handler.finishCustomSaveState( pSave, small, sizeof( small ), false );
        EXPECT_GT( needed, sizeof( small ) );
        EXPECT_EQ( small[ 0 ], uint8_t( needed ) );  // the first bytes of the document, its length first

        pSave = fixture.handler.openCustomSaveState();
        pSave->writeString( "name", "a character" );
        std::vector< uint8_t > buffer( 10240u );
        // Compression is asked for here, yet the length equals the plain length, so the plain form
        // is written because the snappy form is not shorter.
        const uint64_t length = fixture.handler.finishCustomSaveState( pSave, buffer.data(), buffer.size(), true );
        EXPECT_EQ( length, needed );
        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( buffer.data(), length );
        ASSERT_NE( pLoad, nullptr );
        char name[ 32 ] = {};
        EXPECT_TRUE( pLoad->readString( name, sizeof( name ), "name" ) );
        EXPECT_STREQ( name, "a character" );
        fixture.handler.closeCustomLoadState( pLoad );
    }

    TEST( SaveDataHandler, RawBytesReplaceTheDocument )
    {
        HandlerFixture fixture;
        const SaveContainerId id = fixture.openUniverse();
        SaveDataContainerLock lock = fixture.handler.lockContainer( id, false );
        const SaveBlobId character = makeSaveBlobId( SaveBlobTag_Character, 3u );
        SaveDataSaveState* pSave = lock.openSaveState( character );
        // writeRawBytes replaces everything written before it, so the blob holds exactly the four
        // bytes "raw!" and not the "ignored" member.
        pSave->writeInt32( "ignored", 1 );
        pSave->writeRawBytes( "raw!", 4u );
        EXPECT_TRUE( lock.closeSaveState( pSave ) );
        // Reads the blob through the system with the lock's token, without going through a load
        // state.
        const SaveDataBlobBytes bytes = SaveDataSystem::getContainerBlob( fixture.pSystem, lock.pToken, character );
        ASSERT_EQ( bytes.error, ErrorId_Ok );
        EXPECT_EQ( std::string( reinterpret_cast< const char* >( bytes.pData ), bytes.size ), "raw!" );
    }

    TEST( SaveDataHandler, CopyObjectAndArrayFromALoadState )
    {
        HandlerFixture fixture;
        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        writeSample( pSave );
        const SaveDataBytes source = fixture.handler.closeCustomSaveState( pSave, &fixture.allocator, false );
        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( source.pData, source.size );
        ASSERT_NE( pLoad, nullptr );

        pSave = fixture.handler.openCustomSaveState();
        // Copies the "inner" object together with its nested "deeper" object, and then the "list"
        // array.
        EXPECT_TRUE( pSave->copyObjectFrom( pLoad, "inner" ) );
        EXPECT_TRUE( pSave->copyArrayFrom( pLoad, "list" ) );
        // Copying fails when the member has the other kind, such as the array "list" copied as an
        // object, or when the member is absent.
        EXPECT_FALSE( pSave->copyObjectFrom( pLoad, "list" ) );
        EXPECT_FALSE( pSave->copyArrayFrom( pLoad, "absent" ) );
        const SaveDataBytes copy = fixture.handler.closeCustomSaveState( pSave, &fixture.allocator, false );
        // The load state is closed only after the copy's bytes have been taken.
        fixture.handler.closeCustomLoadState( pLoad );

        pLoad = fixture.handler.openCustomLoadState( copy.pData, copy.size );
        ASSERT_NE( pLoad, nullptr );
        int32_t value = 0;
        ASSERT_TRUE( pLoad->enterObject( "inner" ) );
        ASSERT_TRUE( pLoad->enterObject( "deeper" ) );
        EXPECT_TRUE( pLoad->readInt32( &value, "depth" ) );
        EXPECT_EQ( value, 2 );
        pLoad->leaveObject();
        pLoad->leaveObject();
        ASSERT_TRUE( pLoad->enterArray( "list" ) );
        // Two moves from the first element reach the third, whose index is 20; one more move
        // returns false.
        ASSERT_TRUE( pLoad->nextElement() );
        ASSERT_TRUE( pLoad->nextElement() );
        EXPECT_TRUE( pLoad->readInt32( &value, "index" ) );
        EXPECT_EQ( value, 20 );
        EXPECT_FALSE( pLoad->nextElement() );
        EXPECT_TRUE( pLoad->leaveArray() );
        fixture.handler.closeCustomLoadState( pLoad );
        fixture.allocator.free( const_cast< uint8_t* >( source.pData ), 0u );
        fixture.allocator.free( const_cast< uint8_t* >( copy.pData ), 0u );
    }

    TEST( SaveDataHandler, NestingDeeperThanTheStackIsRefused )
    {
        HandlerFixture fixture;
        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        // The document holds one empty object named "a".
        pSave->beginObject( "a" );
        pSave->endObject();
        const SaveDataBytes bytes = fixture.handler.closeCustomSaveState( pSave, &fixture.allocator, false );
        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( bytes.pData, bytes.size );
        ASSERT_NE( pLoad, nullptr );
        // Entering a scalar or an empty object over and over: the stack ends, nothing is written past it.
        uint32_t entered = 0u;
        ASSERT_TRUE( pLoad->enterObject( "a" ) );
        pLoad->leaveObject();
        for( uint32_t i = 0u; i < 100u; ++i )
        {
            // Setting current back to 0 keeps the state on the root without leaving the object, so
            // each successful enter grows the stack by one.
            pLoad->current = 0;  // stay on the root so that "a" is always found
            if( pLoad->enterObject( "a" ) )
            {
                ++entered;
            }
        }
        // Exactly SaveDataLoadStateStackSize enters succeed, and the first refused one sets
        // CapacityExceeded.
        EXPECT_EQ( entered, SaveDataLoadStateStackSize );
        EXPECT_EQ( pLoad->getError(), ErrorId_CapacityExceeded );
        fixture.handler.closeCustomLoadState( pLoad );
        fixture.allocator.free( const_cast< uint8_t* >( bytes.pData ), 0u );
    }

    TEST( SaveDataHandler, OutOfMemoryGivesNoState )
    {
        RecordingAllocator allocator;
        SaveDataHandler handler;
        // The handler is created without a system; custom states do not need one.
        ASSERT_TRUE( handler.create( &allocator, nullptr ) );
        // While refuse is set, every allocation fails, and both open calls must return null.
        allocator.refuse = true;
        const uint8_t empty[ 5 ] = { 5u, 0u, 0u, 0u, 0u };
        EXPECT_EQ( handler.openCustomLoadState( empty, sizeof( empty ) ), nullptr );
        EXPECT_EQ( handler.openCustomSaveState(), nullptr );
        // Allocations are allowed again before destroy.
        allocator.refuse = false;
        handler.destroy();
    }
}  // namespace quor::test

namespace quor::test
{
    TEST( SaveDataHandler, ExportAndImportMoveAContainersBlobs )
    {
        HandlerFixture fixture;
        const SaveContainerId id = fixture.openUniverse();
        ASSERT_EQ( fixture.put( id, HeaderBlob, "header" ), ErrorId_Ok );
        // The export runs in the worker, so its result can be taken through a lock only after
        // settle.
        fixture.handler.exportContainer( id, &fixture.allocator );
        fixture.settle();
        SaveDataExportResult image{};
        {
            SaveDataContainerLock lock = fixture.handler.lockContainer( id, false );
            ASSERT_TRUE( lock.isLocked() );
            image = lock.takeExportResult();
            ASSERT_EQ( image.status, ErrorId_Ok );
        }
        const SaveContainerId copy = makeUniverseContainerId( 8u, 2u, 0u );
        fixture.handler.openContainer( copy, SaveContainerType_Universe, false );
        fixture.settle();
        {
            SaveDataContainerLock lock = fixture.handler.lockContainer( copy, false );
            ASSERT_TRUE( lock.isLocked() );
            // The image from the first container is imported into a second universe container,
            // after which it holds the header blob.
            EXPECT_EQ( lock.importImage( image.pImage, image.size ), ErrorId_Ok );
            EXPECT_TRUE( lock.hasBlob( HeaderBlob ) );
            SaveBlobId keys[ 2 ] = {};
            SaveBlobIdArray list{ keys, 0u, 2u };
            // listAllBlobKeys counts every key whatever its tag; here the count is 1.
            EXPECT_EQ( lock.listAllBlobKeys( &list ), 1u );
            lock.clearBlobs();
            EXPECT_FALSE( lock.hasBlob( HeaderBlob ) );
        }
        // The export image belongs to the caller and goes back to the fixture's allocator.
        fixture.allocator.free( image.pImage, 0u );

        // A lock that failed forwards nothing.
        SaveDataContainerLock failed = fixture.handler.lockContainer( makeUniverseContainerId( 8u, 9u, 0u ), false );
        EXPECT_FALSE( failed.hasBlob( HeaderBlob ) );
        EXPECT_EQ( failed.importImage( image.pImage, 0u ), ErrorId_InvalidState );
        EXPECT_EQ( failed.openLoadState( HeaderBlob ), nullptr );
        EXPECT_EQ( failed.takeExportResult().status, ErrorId_InvalidState );
    }

    TEST( SaveDataHandler, FlushAllReturnsOnceTheWorkerHasWrittenEverything )
    {
        HandlerFixture fixture;
        const SaveContainerId id = fixture.openUniverse();
        ASSERT_EQ( fixture.put( id, HeaderBlob, "header" ), ErrorId_Ok );
        fixture.settle();
        ASSERT_EQ( fixture.put( id, HeaderBlob, "changed" ), ErrorId_Ok );  // held back by the 60 s delay
        const uint32_t written = fixture.pProvider->writeCount;
        // The worker's passes on a thread of their own, as the "SaveData" thread would run them.
        std::atomic< bool > stop{ false };
        // The worker thread keeps running passes until flushAll has returned and stop is set.
        std::thread worker(
            [ & ]
            {
                while( !stop.load() )
                {
                    fixture.pass();
                    std::this_thread::yield();
                }
            } );
        // flushAll blocks until the worker has written the change held back by the delay.
        fixture.handler.flushAll();
        stop.store( true );
        worker.join();
        // Exactly one write: the held-back change.
        EXPECT_EQ( fixture.pProvider->writeCount, written + 1u );
        // No flush-all flags are left set once flushAll has returned.
        EXPECT_EQ( fixture.pSystem->flushAllFlags.load(), 0u );
        // A further settle finds nothing left to do, so the handler is idle and no second write
        // happens.
        fixture.settle();
        EXPECT_TRUE( fixture.handler.isIdle() );
        EXPECT_EQ( fixture.pProvider->writeCount, written + 1u );
    }
}  // namespace quor::test
