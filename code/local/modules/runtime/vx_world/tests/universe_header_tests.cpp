/*
 * Tests for UniverseHeader: how create fills a new header, how save and load carry it through a
 * save container, the field layout of the stored blob, the fallbacks applied on load, the
 * elapsed-time query, file-name formatting and erasing containers. The helpers in the anonymous
 * namespace open a fixture lock, call save or load inside it, and can pass the bool result out.
 * Loading always starts from resetForLoad, because a load that finds no blob leaves the prepared
 * header untouched.
 */
#include "vx_world/sources/global/universe_header.h"

#include "testsupport/sources/global/test_output.h"
#include "universe_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quor::test
{
    namespace
    {
        bool isZero( const Guid& guid )
        {
            // A value-initialised Guid serves as the reference, so the bytewise compare is true
            // only when every byte of the guid is zero.
            static const Guid s_zero = {};
            return memcmp( &guid, &s_zero, sizeof( guid ) ) == 0;
        }

        UniverseHeader makeHeader( UniverseSize size = UniverseSize_Large, GameplayMode mode = GameplayMode_Creative )
        {
            UniverseHeader header;
            // The arguments are universe 1, then 0, cluster 2 and island 3.
            // DocumentLayoutOfTheBlob later reads cluster 2 back.
            header.create( 1u, 0u, 2u, 3u, size, mode );
            return header;
        }

        UniverseHeader loadHeader( UniverseSaveFixture& fixture, bool* pResult = nullptr )
        {
            UniverseHeader loaded;
            // Load may leave fields as they are, for example when the blob is missing, so the
            // target is reset first to get a known starting state.
            loaded.resetForLoad();
            fixture.withLock(
                [ & ]( SaveDataContainerLock& lock )
                {
                    const bool result = loaded.load( &lock, 1u );
                    if( pResult != nullptr )
                    {
                        *pResult = result;
                    }
                } );
            return loaded;
        }

        void saveHeader( UniverseSaveFixture& fixture, UniverseHeader& header, bool played, bool modified,
                         const uint32_t* pSettings = nullptr, bool* pResult = nullptr )
        {
            fixture.withLock(
                [ & ]( SaveDataContainerLock& lock )
                {
                    // The settings pointer may be null. The played and modified flags decide which
                    // of the two save times get stamped.
                    const bool result = header.save( &lock, pSettings, played, modified );
                    if( pResult != nullptr )
                    {
                        *pResult = result;
                    }
                } );
        }
    }  // namespace

    TEST( UniverseHeader, CreateFillsAFreshHeader )
    {
        UniverseHeader header;
        // Filling the header with 0xab first means every field checked below must be written by
        // create itself and cannot pass just because memory happened to be zero.
        memset( &header, 0xab, sizeof( header ) );
        // The arguments set universe 2, cluster 1 and island 5, which the homeland and
        // lastVisitedIsland checks below read back.
        header.create( 2u, 0u, 1u, 5u, UniverseSize_Normal, GameplayMode_Adventure );
        EXPECT_EQ( header.universeId, 2u );
        EXPECT_EQ( header.data.name[ 0 ], '\0' );
        EXPECT_EQ( header.data.dayTime, 0.13f );
        for( const ForcedWorldEvent& forced : header.data.forcedWorldEvents )
        {
            // Unused forced-event slots carry 0xffffffff as their id rather than zero.
            EXPECT_EQ( forced.worldEventId, 0xffffffffu );
            EXPECT_FALSE( forced.spawned );
        }
        EXPECT_EQ( header.data.homeland.clusterId, 1u );
        EXPECT_EQ( header.data.homeland.islandId, 5u );
        EXPECT_EQ( header.data.lastVisitedIsland.islandId, 5u );
        EXPECT_FALSE( isZero( header.data.guid ) );
        // Even a high index in the history must be cleared, so the whole array is reset and not
        // only its first entries.
        EXPECT_EQ( header.data.worldEventHistory[ 63 ].eventId, 0u );
        EXPECT_FALSE( isSaveTimeSet( header.data.lastPlayedTime ) );
        EXPECT_FALSE( header.data.completedTutorialIslandMandatoryQuests );
    }

    TEST( UniverseHeader, RoundTripThroughASaveContainer )
    {
        UniverseSaveFixture fixture;
        UniverseHeader header = makeHeader( UniverseSize_XXLarge, GameplayMode_Workshop );
        copyBoundedName( header.data.name, sizeof( header.data.name ), NewUniverseName );
        header.data.dayTime = 0.625f;
        header.data.worldEventRarityCount[ 3 ] = 77u;
        header.data.worldEventHistory[ 5 ] = makeWorldEventStatusInfo( 9u, 10u, 20u, 3.5f, WorldEventState_Update, 2u );
        // Field by field: the bytes are compared below, and a whole-record assignment may bring padding along.
        header.data.forcedWorldEvents[ 1 ].worldEventId = 0x1234u;
        header.data.forcedWorldEvents[ 1 ].spawned = true;
        header.data.completedTutorialIslandMandatoryQuests = true;
        bool saved = false;
        // With played false and modified true, only lastModifiedTime is stamped.
        saveHeader( fixture, header, false, true, nullptr, &saved );
        EXPECT_TRUE( saved );
        EXPECT_FALSE( isSaveTimeSet( header.data.lastPlayedTime ) );
        EXPECT_TRUE( isSaveTimeSet( header.data.lastModifiedTime ) );
        // Because the header has never been played, no time is reported as passed.
        EXPECT_EQ( header.getPassedSecondsSinceLastPlayed(), 0u );

        fixture.withLock( [ & ]( SaveDataContainerLock& lock ) { EXPECT_TRUE( hasUniverseHeaderBlob( &lock, 1u ) ); } );
        bool loadedOk = false;
        const UniverseHeader loaded = loadHeader( fixture, &loadedOk );
        EXPECT_TRUE( loadedOk );
        EXPECT_EQ( loaded.universeId, 1u );
        // The whole data record must survive byte for byte, which is why the fields above were
        // assigned one at a time.
        EXPECT_EQ( memcmp( &loaded.data, &header.data, sizeof( header.data ) ), 0 );
        EXPECT_STREQ( loaded.data.name, "Zireziv Orazazize Deredare ( VOD )" );
    }

    // The document as other readers of the blob see it: the signature first, the arrays of bytes as binary
    // elements, enums by the first name of their value.
    TEST( UniverseHeader, DocumentLayoutOfTheBlob )
    {
        struct Case
        {
            UniverseSize size;
            GameplayMode mode;
            const char* pSizeName;
            const char* pModeName;
        };
        const Case cases[] = {
            { UniverseSize_Small, GameplayMode_Adventure, "Small", "Adventure" },
            { UniverseSize_XXLarge, GameplayMode_Workshop, "XXLarge", "Workshop" },
        };
        for( const Case& test : cases )
        {
            UniverseSaveFixture fixture;
            UniverseHeader header = makeHeader( test.size, test.mode );
            saveHeader( fixture, header, true, true );
            fixture.withLock(
                [ & ]( SaveDataContainerLock& lock )
                {
                    // The blob must also be found under an id assembled directly from a tag and a
                    // constant, without the helper used on the next line.
                    EXPECT_TRUE( lock.hasBlob( makeSaveBlobId( makeSaveBlobTag( 'U', 'S', 'H', 'D' ), 0x01ffffffu ) ) );
                    SaveDataLoadState* pState = lock.openLoadState( getUniverseHeaderBlobId( 1u ) );
                    ASSERT_NE( pState, nullptr );
                    ASSERT_TRUE( pState->enterObject( "UniverseHeaderData" ) );
                    uint32_t signature = 0u;
                    EXPECT_TRUE( pState->readUInt32( &signature, "dCRC" ) );
                    EXPECT_EQ( signature, 0xa7aa5274u );
                    // Calling readBinary with no buffer and zero capacity is used here to get the
                    // stored byte count, which must match the field size.
                    EXPECT_EQ( pState->readBinary( nullptr, 0u, "name" ), 128u );
                    EXPECT_EQ( pState->readBinary( nullptr, 0u, "worldEventRarityCount" ), 16u );
                    char text[ 32 ] = {};
                    EXPECT_TRUE( pState->readString( text, sizeof( text ), "universeSize" ) );
                    EXPECT_STREQ( text, test.pSizeName );
                    EXPECT_TRUE( pState->readString( text, sizeof( text ), "gameplayMode" ) );
                    EXPECT_STREQ( text, test.pModeName );
                    float dayTime = 0.0f;
                    EXPECT_TRUE( pState->readFloat( &dayTime, "dayTime" ) );
                    EXPECT_EQ( dayTime, 0.13f );
                    ASSERT_TRUE( pState->enterObject( "guid" ) );
                    EXPECT_EQ( pState->readBinary( nullptr, 0u, "data" ), 16u );
                    pState->leaveObject();
                    ASSERT_TRUE( pState->enterObject( "homeland" ) );
                    uint8_t clusterId = 0u;
                    EXPECT_TRUE( pState->readUInt8( &clusterId, "clusterId" ) );
                    // Cluster 2 comes from the third argument of makeHeader's create call.
                    EXPECT_EQ( clusterId, 2u );
                    pState->leaveObject();
                    uint32_t forcedCount = 0u;
                    ASSERT_TRUE( pState->enterArray( "forcedWorldEvents" ) );
                    // After enterArray the cursor is already on the first element, so the loop
                    // body runs before nextElement is asked for another. Five elements are
                    // counted, each still holding the unset id.
                    do
                    {
                        uint32_t id = 0u;
                        EXPECT_TRUE( pState->readUInt32( &id, "worldEventId" ) );
                        EXPECT_EQ( id, 0xffffffffu );
                        ++forcedCount;
                    } while( pState->nextElement() );
                    pState->leaveArray();
                    EXPECT_EQ( forcedCount, 5u );
                    pState->leaveObject();
                    EXPECT_FALSE( pState->hasError() );
                    lock.closeLoadState( pState );
                } );
        }
    }

    TEST( UniverseHeader, MissingBlobLeavesThePreparedHeader )
    {
        UniverseSaveFixture fixture;
        UniverseHeader prepared;
        prepared.resetForLoad();
        // A copy of the reset state is kept so the result of the load can be compared against it
        // byte for byte.
        UniverseHeader header = prepared;
        fixture.withLock(
            [ & ]( SaveDataContainerLock& lock )
            {
                EXPECT_FALSE( hasUniverseHeaderBlob( &lock, 1u ) );
                // A missing blob still counts as success and changes nothing.
                EXPECT_TRUE( header.load( &lock, 1u ) );
            } );
        EXPECT_EQ( memcmp( &header.data, &prepared.data, sizeof( prepared.data ) ), 0 );
        EXPECT_EQ( header.data.dayTime, 0.13f );
    }

    TEST( UniverseHeader, AnEmptyGuidIsReplacedAtEveryLoad )
    {
        UniverseSaveFixture fixture;
        UniverseHeader header = makeHeader();
        // The guid is zeroed before saving, so the blob holds an empty guid.
        memset( &header.data.guid, 0, sizeof( header.data.guid ) );
        saveHeader( fixture, header, true, true );
        const UniverseHeader first = loadHeader( fixture );
        // A fresh guid is made at each load and not written back to the blob, so two loads produce
        // different values.
        const UniverseHeader second = loadHeader( fixture );
        EXPECT_FALSE( isZero( first.data.guid ) );
        EXPECT_FALSE( isZero( second.data.guid ) );
        EXPECT_NE( memcmp( &first.data.guid, &second.data.guid, sizeof( Guid ) ), 0 );
    }

    TEST( UniverseHeader, AnUnsetModifiedTimeTakesThePlayedTime )
    {
        UniverseSaveFixture fixture;
        UniverseHeader header = makeHeader();
        header.data.lastPlayedTime = SaveTime{ 2024, 5, 6, 7, 8, 9, 1 };
        header.data.lastModifiedTime = SaveTime{ 0, 0, 0, 0, 0, 0, 0 };
        // Neither flag is set, so save stamps neither time. The unset modified time stays unset in
        // the blob, and load fills it from the played time.
        saveHeader( fixture, header, false, false );
        const UniverseHeader loaded = loadHeader( fixture );
        EXPECT_EQ( memcmp( &loaded.data.lastModifiedTime, &header.data.lastPlayedTime, sizeof( SaveTime ) ), 0 );
    }

    TEST( UniverseHeader, SavingDisabledWritesNothing )
    {
        UniverseSaveFixture fixture;
        UniverseHeader header = makeHeader();
        copyBoundedName( header.data.name, sizeof( header.data.name ), "first" );
        saveHeader( fixture, header, true, true );
        const SaveTime played = header.data.lastPlayedTime;
        copyBoundedName( header.data.name, sizeof( header.data.name ), "second" );
        // Clearing the played time shows whether the refused save still stamps it.
        header.data.lastPlayedTime = SaveTime{};
        // The flag is combined with another bit, so saving is blocked by the flag being present,
        // not by the mask equalling it exactly.
        const uint32_t settings = SessionGameplaySettingsMask_DisableSavingWorld | 2u;
        bool saved = true;
        saveHeader( fixture, header, true, true, &settings, &saved );
        EXPECT_FALSE( saved );
        EXPECT_FALSE( isSaveTimeSet( header.data.lastPlayedTime ) );  // not stamped either
        const UniverseHeader loaded = loadHeader( fixture );
        EXPECT_STREQ( loaded.data.name, "first" );
        // The blob still holds the first save, with its name and its stamped played time.
        EXPECT_EQ( memcmp( &loaded.data.lastPlayedTime, &played, sizeof( SaveTime ) ), 0 );
    }

    TEST( UniverseHeader, PassedSecondsSinceLastPlayed )
    {
        UniverseHeader header = makeHeader();
        EXPECT_EQ( header.getPassedSecondsSinceLastPlayed(), 0u );  // never played

        header.data.lastPlayedTime = SaveTime{ 2020, 1, 1, 12, 0, 0, 3 };
        const uint64_t passed = header.getPassedSecondsSinceLastPlayed();
        // Five years of 365 days is 157,680,000 seconds, which serves as a lower bound for a time
        // that far in the past.
        EXPECT_GT( passed, 5u * 365u * 86400u );

        // A clock set back passes no time.
        header.data.lastPlayedTime = SaveTime{ 2999, 1, 1, 12, 0, 0, 3 };
        EXPECT_EQ( header.getPassedSecondsSinceLastPlayed(), 0u );

        // Month 13 is invalid. The query logs the message checked below and returns 0.
        header.data.lastPlayedTime = SaveTime{ 2020, 13, 1, 12, 0, 0, 3 };
        const std::string output =
            captureOutput( [ & ] { EXPECT_EQ( header.getPassedSecondsSinceLastPlayed(), 0u ); } );
        EXPECT_NE( output.find( "[vx_world] UniverseHeader::getPassedSecondsSinceLastPlayed failed, because of invalid "
                                "lastPlayedTime.\n" ),
                   std::string::npos );
        header.data.lastPlayedTime = SaveTime{ 70000, 1, 1, 0, 0, 0, 0 };
        // A year this far out of range also yields 0.
        EXPECT_EQ( header.getPassedSecondsSinceLastPlayed(), 0u );
    }

    TEST( UniverseHeader, FileNameIsCutToTheCapacity )
    {
        char name[ 32 ];
        // The id is written as eight zero-padded lowercase hex digits between the prefix and the
        // extension.
        formatUniverseFileName( name, sizeof( name ), 0x2au );
        EXPECT_STREQ( name, "universe_0000002a.vxsave" );
        formatUniverseFileName( name, sizeof( name ), 0xdeadbeefu );
        EXPECT_STREQ( name, "universe_deadbeef.vxsave" );
        memset( name, 'x', sizeof( name ) );
        // With a capacity of 10, only "universe_" (9 characters) plus its terminator fit. Byte 10
        // keeps its 'x', which shows nothing was written past the capacity.
        formatUniverseFileName( name, 10u, 1u );
        EXPECT_STREQ( name, "universe_" );
        EXPECT_EQ( name[ 10 ], 'x' );
    }

    // A stored name must end inside its 128 bytes: one that does not is refused and the header stays as it was.
    TEST( UniverseHeader, ANameWithoutItsTerminatorIsRefused )
    {
        UniverseSaveFixture fixture;
        UniverseHeader header = makeHeader();
        // Filling all 128 bytes with 'A' leaves no room for a terminating zero in the stored name.
        memset( header.data.name, 'A', sizeof( header.data.name ) );
        saveHeader( fixture, header, true, true );
        UniverseHeader loaded;
        loaded.resetForLoad();
        bool result = true;
        const std::string output = captureOutput(
            [ & ]
            { fixture.withLock( [ & ]( SaveDataContainerLock& lock ) { result = loaded.load( &lock, 1u ); } ); } );
        EXPECT_FALSE( result );
        EXPECT_NE( output.find( "[vx_world] UniverseHeader: the stored name has no terminating zero" ),
                   std::string::npos );
        EXPECT_EQ( loaded.data.name[ 0 ], '\0' );
        // The refused load also leaves the guid zero as reset, so no replacement guid is made on
        // this path.
        EXPECT_TRUE( isZero( loaded.data.guid ) );
    }

    TEST( UniverseHeader, EraseContainersErasesTheUniverseAndTheListedIslands )
    {
        UniverseSaveFixture fixture;
        UniverseHeader header = makeHeader();
        saveHeader( fixture, header, true, true );
        // Saving the header must have created the universe's file before the erase.
        ASSERT_NE( fixture.file( fixture.universeId ), nullptr );
        SaveDataHandler handler;
        ASSERT_TRUE( handler.create( &fixture.allocator, fixture.pSystem ) );
        const IslandReference islands[] = { { 1u, 0u, 2u, 3u } };
        // The container id uses the same four values as the island reference above, so
        // eraseContainers targets this island's file.
        const SaveContainerId island = makeIslandContainerId( WorldTestUser, 1u, 0u, 2u, 3u, 0u );
        // Opening, flushing and closing the island container produces its file. settle() is called
        // between handler calls so each step is processed before the next one is issued.
        handler.openContainer( island, SaveContainerType_Island, false );
        fixture.settle();
        handler.flushContainer( island );
        fixture.settle();
        handler.closeContainer( island );
        fixture.settle();
        // One listed island is passed, and both the universe file and that island's file must be
        // gone afterwards.
        header.eraseContainers( &handler, islands, 1u, WorldTestUser );
        fixture.settle();
        EXPECT_EQ( fixture.file( fixture.universeId ), nullptr );
        EXPECT_EQ( fixture.file( island ), nullptr );
        handler.destroy();
    }
}  // namespace quor::test
