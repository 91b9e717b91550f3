/*
 * Exercises the island header: its blob id and tag, reset, writing and reading through a save
 * container, how load treats missing or unusable stored values, time-driven writes, the writeBlob
 * callback path, latecomer dungeon slots and seconds since the last save. makeHeader builds a
 * reset header on the heap for a reference, fill puts distinctive values into many members
 * including the last entries of arrays, and writeHeaderDocument stores a hand-made document that
 * carries only chosen members. Tests then call load or the writers through a lock from
 * WorldSaveFixture and compare members with reset or filled values.
 */
#include "vx_world/sources/global/island_header.h"

#include "testsupport/sources/global/test_output.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // The header is large: on the heap.
        std::unique_ptr< IslandHeader > makeHeader( IslandReference reference )
        {
            // The braces value-initialise the header before reset sets its defaults.
            std::unique_ptr< IslandHeader > pHeader( new IslandHeader{} );
            pHeader->reset();
            pHeader->islandReference = reference;
            return pHeader;
        }

        // Values sit in middle and last array entries so round trips cover whole arrays; the quest
        // buffer holds i * 13 truncated to a byte, giving 13, 26 and 39 at indices 1 to 3.
        void fill( IslandHeader* pHeader )
        {
            pHeader->generationVersion = 7u;
            pHeader->seed = 0x0123456789abcdefull;
            pHeader->themeCRC = 0xdeadbeefu;
            pHeader->islandSize = IslandSize{ 384u, 256u, 384u };
            pHeader->playerSpawnPosition = Vector3{ 10.5f, 60.0f, -2.25f, 0.0f };
            pHeader->playerSpawnOrientation = Quaternion{ 0.0f, 0.5f, 0.0f, 0.75f };
            pHeader->lastSaveTime = SaveTime{ 2026u, 12u, 13u, 7u, 30u, 15u, 0u };
            pHeader->enemyDiscoveryStates[ 4 ] = EnemyDiscoveryState{ 44u, 45u };
            pHeader->entityDiscoveryStates[ 7 ] = DiscoveryState{ 77u };
            pHeader->oreDiscoveryStates[ 3 ] = DiscoveryState{ 33u };
            pHeader->npcMapInfo[ 63 ] = NPCMapInfo{ LocaString{ 6363u }, true, false, true, true };
            pHeader->injectedLatecomerDungeonIds[ 31 ] = 0x31313131u;
            for( uint32_t i = 0u; i < QuestSaveDataBufferSize; ++i )
            {
                pHeader->questSaveData.buffer[ i ] = uint8_t( i * 13u );
            }
            pHeader->questSaveData.size = 5u;
        }

        // Writes a header document by hand: only the members the test names.
        template< typename Write >
        void writeHeaderDocument( WorldSaveFixture& f, Write write )
        {
            // Opens a save state under the header's blob id; the object name and signature CRC
            // come first so load treats the document as a header, then the caller writes its
            // members. A failing ASSERT returns from this helper only.
            SaveDataContainerLock lock = f.lock( f.universe );
            SaveDataSaveState* pState = lock.openSaveState( makeIslandHeaderBlobId( f.reference ) );
            ASSERT_NE( pState, nullptr );
            ASSERT_TRUE( pState->beginObject( "IslandHeaderData" ) );
            pState->writeUInt32( "dCRC", IslandHeaderData::SignatureCrc );
            write( pState );
            pState->endObject();
            ASSERT_TRUE( lock.closeSaveState( pState ) );
        }
    }  // namespace

    TEST( IslandHeader, BlobIdAndTag )
    {
        // Each of the four reference parts fills one byte of the blob index, first part highest:
        // 1, 2, 3, 4 gives 0x01020304.
        const SaveBlobId id = makeIslandHeaderBlobId( IslandReference{ 1u, 2u, 3u, 4u } );
        EXPECT_EQ( getSaveBlobIndex( id ), 0x01020304u );
        EXPECT_EQ( getSaveBlobTag( id ), getIslandHeaderBlobTag() );
        // The tag packs 'I' into the lowest byte through 'D' in the highest.
        EXPECT_EQ( getIslandHeaderBlobTag(), uint32_t( 'I' ) | uint32_t( 'L' ) << 8 | uint32_t( 'H' ) << 16 |
                                                 uint32_t( 'D' ) << 24 );
        EXPECT_TRUE( registerVxWorldReflectionTypes() );
    }

    // No makeHeader here: fill runs on a header that was never reset, and reset must then clear
    // it.
    TEST( IslandHeader, ResetEmptiesAllButTheVersionAndTheQuestBuffer )
    {
        std::unique_ptr< IslandHeader > pHeader( new IslandHeader{} );
        fill( pHeader.get() );
        pHeader->lastHeaderSaveTick = 99u;
        pHeader->reset();
        EXPECT_TRUE( isIslandReferenceNone( pHeader->islandReference ) );
        EXPECT_EQ( pHeader->lastHeaderSaveTick, 0u );
        EXPECT_EQ( pHeader->seed, 0u );
        EXPECT_EQ( pHeader->themeCRC, 0u );
        EXPECT_EQ( pHeader->islandSize.width, 128u );
        EXPECT_EQ( pHeader->islandSize.height, 128u );
        EXPECT_EQ( pHeader->islandSize.depth, 128u );
        EXPECT_EQ( pHeader->playerSpawnPosition.y, -1.0f );
        EXPECT_EQ( pHeader->playerSpawnOrientation.w, 1.0f );
        EXPECT_FALSE( isSaveTimeSet( pHeader->lastSaveTime ) );
        EXPECT_EQ( pHeader->enemyDiscoveryStates[ 4 ].elementTypeCRC, 0u );
        EXPECT_FALSE( pHeader->npcMapInfo[ 63 ].isValid );
        EXPECT_EQ( pHeader->injectedLatecomerDungeonIds[ 31 ], 0u );
        // Reset keeps generationVersion and the quest data, its size and bytes alike.
        EXPECT_EQ( pHeader->generationVersion, 7u );
        EXPECT_EQ( pHeader->questSaveData.size, 5u );
        EXPECT_EQ( pHeader->questSaveData.buffer[ 1 ], 13u );
    }

    // Round trip through the container written out to its file and reopened: first the stored
    // layout is checked member by member, then it is loaded into a fresh header.
    TEST( IslandHeader, WrittenAndReadBackThroughTheContainerFile )
    {
        WorldSaveFixture f;
        std::unique_ptr< IslandHeader > pHeader = makeHeader( f.reference );
        fill( pHeader.get() );
        {
            SaveDataContainerLock lock = f.lock( f.universe );
            EXPECT_FALSE( hasIslandHeaderBlob( &lock, f.reference ) );
            // ForcedSaveTime writes regardless of the interval.
            EXPECT_TRUE( pHeader->writeHeaderBlob( &lock, ForcedSaveTime ) );
            EXPECT_TRUE( hasIslandHeaderBlob( &lock, f.reference ) );
        }
        // The quest size is stored as 0, the buffer's bytes stay.
        EXPECT_EQ( pHeader->questSaveData.size, 0u );
        EXPECT_EQ( pHeader->questSaveData.buffer[ 2 ], 26u );
        EXPECT_EQ( pHeader->lastHeaderSaveTick, 0u );  // a forced write does not move it
        f.writeOutAndReopen();
        EXPECT_NE( f.file( f.universe ), nullptr );

        SaveDataContainerLock lock = f.lock( f.universe );
        // The document as the reflected writer lays it out.
        SaveDataLoadState* pState = lock.openLoadState( makeIslandHeaderBlobId( f.reference ) );
        ASSERT_NE( pState, nullptr );
        ASSERT_TRUE( pState->enterObject( "IslandHeaderData" ) );
        uint32_t signature = 0u;
        EXPECT_TRUE( pState->readUInt32( &signature, "dCRC" ) );
        EXPECT_EQ( signature, 0x65ce3173u );
        EXPECT_TRUE( pState->hasElement( "seed", BsonElementType_UInt64 ) );
        EXPECT_TRUE( pState->hasElement( "islandSize", BsonElementType_Document ) );
        EXPECT_TRUE( pState->hasElement( "npcMapInfo", BsonElementType_Array ) );
        // Reading binary with no buffer returns the stored length: 32 ids of 4 bytes each make 128
        // bytes.
        EXPECT_EQ( pState->readBinary( nullptr, 0u, "injectedLatecomerDungeonIds" ), 128u );
        ASSERT_TRUE( pState->enterObject( "playerSpawnPosition" ) );
        float z = 0.0f;
        EXPECT_TRUE( pState->readFloat( &z, "z" ) );
        EXPECT_EQ( z, -2.25f );
        pState->leaveObject();
        ASSERT_TRUE( pState->enterObject( "questSaveData" ) );
        // The quest buffer is stored whole, 8192 bytes, whatever its size member says.
        EXPECT_EQ( pState->readBinary( nullptr, 0u, "buffer" ), 8192u );
        pState->leaveObject();
        pState->leaveObject();
        lock.closeLoadState( pState );

        std::unique_ptr< IslandHeader > pRead = makeHeader( InvalidIslandReference );
        // generationVersion is cleared so the comparison shows it came from the blob; the written
        // header's quest size was already set to 0 by the write, so a loaded 0 matches it.
        pRead->generationVersion = 0u;
        EXPECT_TRUE( pRead->load( &lock, f.reference ) );
        EXPECT_TRUE( pRead->islandReference == f.reference );
        // Everything but the two members that are not data comes back as it was written.
        EXPECT_EQ( memcmp( static_cast< IslandHeaderData* >( pRead.get() ),
                           static_cast< IslandHeaderData* >( pHeader.get() ), sizeof( IslandHeaderData ) ),
                   0 );
    }

    // A missing blob still loads: load resets the header, sets the reference and returns true, so
    // the filled values are gone.
    TEST( IslandHeader, MissingBlobAndMissingMembersKeepTheResetValues )
    {
        WorldSaveFixture f;
        std::unique_ptr< IslandHeader > pHeader = makeHeader( InvalidIslandReference );
        {
            SaveDataContainerLock lock = f.lock( f.universe );
            fill( pHeader.get() );
            EXPECT_TRUE( pHeader->load( &lock, f.reference ) );
            EXPECT_TRUE( pHeader->islandReference == f.reference );
            EXPECT_EQ( pHeader->seed, 0u );
            EXPECT_EQ( pHeader->islandSize.width, 128u );
        }
        // A document with only themeCRC and a quest size: every other member takes its reset value
        // over what fill put there.
        writeHeaderDocument( f, []( SaveDataSaveState* pState ) {
            pState->writeUInt32( "themeCRC", 0xabcdu );
            ASSERT_TRUE( pState->beginObject( "questSaveData" ) );
            pState->writeUInt32( "size", 5u );
            pState->endObject();
        } );
        SaveDataContainerLock lock = f.lock( f.universe );
        fill( pHeader.get() );
        EXPECT_TRUE( pHeader->load( &lock, f.reference ) );
        EXPECT_EQ( pHeader->themeCRC, 0xabcdu );
        // No spawn point in the blob: (-1, -1, -1) marks an island without one.
        EXPECT_EQ( pHeader->playerSpawnPosition.x, -1.0f );
        EXPECT_EQ( pHeader->playerSpawnPosition.y, -1.0f );
        EXPECT_EQ( pHeader->playerSpawnPosition.z, -1.0f );
        EXPECT_EQ( pHeader->islandSize.depth, 128u );
        // A stored quest size of 5 loads as 5; the next write stores 0 and leaves the bytes.
        EXPECT_EQ( pHeader->questSaveData.size, 5u );
        EXPECT_TRUE( pHeader->writeHeaderBlob( &lock, ForcedSaveTime ) );
        EXPECT_EQ( pHeader->questSaveData.size, 0u );
        EXPECT_EQ( pHeader->questSaveData.buffer[ 3 ], 39u );
    }

    // Each case writes a seed of 77 plus one bad member; a refusal returns false and leaves the
    // header reset, while a dropped quest size or spawn point still loads.
    TEST( IslandHeader, ValuesFromDiskThatCannotBeUsedAreRefused )
    {
        struct Case
        {
            const char* pName;
            void ( *write )( SaveDataSaveState* );
            bool loaded;
            const char* pTrace;
        };
        const Case cases[] = {
            { "an island wider than the voxel space",
              []( SaveDataSaveState* pState ) {
                  pState->beginObject( "islandSize" );
                  pState->writeUInt32( "width", 4096u );
                  pState->writeUInt32( "height", 256u );
                  pState->writeUInt32( "depth", 1024u );
                  pState->endObject();
              },
              false, "[IslandHeader::load] Island 01020304 has the size 4096 x 256 x 1024, outside the voxel space.\n" },
            { "an island of no height",
              []( SaveDataSaveState* pState ) {
                  // Only height is stored; width and depth keep 128 from reset, and a height of 0
                  // is refused.
                  pState->beginObject( "islandSize" );
                  pState->writeUInt32( "height", 0u );
                  pState->endObject();
              },
              false, "outside the voxel space" },
            { "a quest size beyond the buffer",
              []( SaveDataSaveState* pState ) {
                  // 9000 is more than the buffer holds, so the size is dropped while the header
                  // still loads.
                  pState->beginObject( "questSaveData" );
                  pState->writeUInt32( "size", 9000u );
                  pState->endObject();
              },
              true, "[IslandHeader::load] Island 01020304 has a quest size of 9000 bytes; it is dropped.\n" },
            { "a spawn point that is not a number",
              []( SaveDataSaveState* pState ) {
                  pState->beginObject( "playerSpawnPosition" );
                  // A NaN x makes the spawn point unusable; the header still loads.
                  pState->writeFloat( "x", std::nanf( "" ) );
                  pState->endObject();
              },
              true, "[IslandHeader::load] Island 01020304 has no valid spawn point.\n" },
        };
        for( const Case& c : cases )
        {
            WorldSaveFixture f;
            writeHeaderDocument( f, [ & ]( SaveDataSaveState* pState ) {
                pState->writeUInt64( "seed", 77u );
                c.write( pState );
            } );
            SaveDataContainerLock lock = f.lock( f.universe );
            std::unique_ptr< IslandHeader > pHeader = makeHeader( InvalidIslandReference );
            bool loaded = false;
            // captureOutput collects what load prints; the trace names the island by its reference
            // in hex.
            const std::string output = captureOutput( [ & ] { loaded = pHeader->load( &lock, f.reference ); } );
            EXPECT_EQ( loaded, c.loaded ) << c.pName;
            EXPECT_NE( output.find( c.pTrace ), std::string::npos ) << c.pName << ": " << output;
            // In every case no unusable value is left in the header.
            EXPECT_TRUE( isIslandSizeValid( pHeader->islandSize ) ) << c.pName;
            EXPECT_LE( pHeader->questSaveData.size, QuestSaveDataBufferSize ) << c.pName;
            EXPECT_FALSE( std::isnan( pHeader->playerSpawnPosition.x ) ) << c.pName;
            EXPECT_EQ( pHeader->seed, c.loaded ? 77u : 0u ) << c.pName;  // a refused header stays reset
        }
    }

    // Loads into a filled header: a refused document leaves even generationVersion at 0 and the
    // quest buffer zeroed, though plain reset keeps both.
    TEST( IslandHeader, ARefusedHeaderKeepsNothingOfWhatItRead )
    {
        // Refused for its width; the quest size it carries is far beyond the buffer.
        WorldSaveFixture f;
        writeHeaderDocument( f, []( SaveDataSaveState* pState ) {
            pState->writeUInt32( "generationVersion", 9u );
            pState->writeUInt64( "seed", 77u );
            pState->beginObject( "islandSize" );
            pState->writeUInt32( "width", 30u );
            pState->endObject();
            ASSERT_TRUE( pState->beginObject( "questSaveData" ) );
            const std::vector< uint8_t > bytes( QuestSaveDataBufferSize, uint8_t( 0xabu ) );
            pState->writeBinary( "buffer", bytes.data(), bytes.size() );
            pState->writeUInt32( "size", 524288u );
            pState->endObject();
        } );
        SaveDataContainerLock lock = f.lock( f.universe );
        std::unique_ptr< IslandHeader > pHeader = makeHeader( InvalidIslandReference );
        fill( pHeader.get() );
        bool loaded = true;
        const std::string output = captureOutput( [ & ] { loaded = pHeader->load( &lock, f.reference ); } );
        EXPECT_FALSE( loaded );
        // Only width was stored; height and depth show the reset 128 in the trace.
        EXPECT_NE( output.find( "has the size 30 x 128 x 128, outside the voxel space" ), std::string::npos ) << output;
        EXPECT_TRUE( pHeader->islandReference == f.reference );
        EXPECT_EQ( pHeader->seed, 0u );
        EXPECT_EQ( pHeader->islandSize.width, 128u );
        EXPECT_EQ( pHeader->generationVersion, 0u );
        EXPECT_EQ( pHeader->questSaveData.size, 0u );
        const std::vector< uint8_t > empty( QuestSaveDataBufferSize, 0u );
        EXPECT_EQ( memcmp( pHeader->questSaveData.buffer, empty.data(), empty.size() ), 0 );
    }

    // A timed write happens only when now minus the last tick, as unsigned 32-bit arithmetic,
    // exceeds 18000, and it then moves the tick to now; ForcedSaveTime writes without moving it.
    TEST( IslandHeader, TimeDrivenWritesComeMoreThanTenMinutesApart )
    {
        struct Case
        {
            uint32_t lastTick;
            uint32_t now;
            bool written;
            uint32_t tickAfter;
        };
        // From 0xfffffff0 to 18000 the unsigned difference is 18016, past the interval.
        const Case cases[] = {
            { 0u, 10000u, false, 0u },  // after a forced save the tick is still 0
            { 0u, 18000u, false, 0u },
            { 0u, 18001u, true, 18001u },
            { 18001u, 36001u, false, 18001u },
            { 18001u, 36002u, true, 36002u },
            { 0xfffffff0u, 18000u, true, 18000u },  // unsigned difference across the wrap
            { 5u, ForcedSaveTime, true, 5u },
        };
        WorldSaveFixture f;
        std::unique_ptr< IslandHeader > pHeader = makeHeader( f.reference );
        SaveDataContainerLock lock = f.lock( f.universe );
        for( const Case& c : cases )
        {
            // Deleting the blob first makes hasIslandHeaderBlob reflect only this call.
            lock.deleteBlob( makeIslandHeaderBlobId( f.reference ) );
            pHeader->lastHeaderSaveTick = c.lastTick;
            EXPECT_EQ( pHeader->writeHeaderBlob( &lock, c.now ), c.written ) << c.now;
            EXPECT_EQ( hasIslandHeaderBlob( &lock, f.reference ), c.written ) << c.now;
            EXPECT_EQ( pHeader->lastHeaderSaveTick, c.tickAfter ) << c.now;
        }
    }

    // writeBlob takes the session settings mask and a callback: with saving disabled it returns
    // false; inside the interval it returns true with nothing written; otherwise the header is
    // written and the callback runs once.
    TEST( IslandHeader, TheWriterTheServerDoesNotCall )
    {
        WorldSaveFixture f;
        std::unique_ptr< IslandHeader > pHeader = makeHeader( f.reference );
        SaveDataContainerLock lock = f.lock( f.universe );
        uint32_t calls = 0u;
        const auto callback = []( void* pUserData, SaveDataContainerLock*, const uint32_t*, uint32_t ) {
            ++*static_cast< uint32_t* >( pUserData );
        };
        // A mask with saving disabled refuses even a forced time.
        const uint32_t noSaving = SessionGameplaySettingsMask_DisableSavingWorld;
        EXPECT_FALSE( pHeader->writeBlob( &lock, &noSaving, ForcedSaveTime, callback, &calls ) );
        EXPECT_TRUE( pHeader->writeBlob( &lock, nullptr, 100u, callback, &calls ) );  // inside the interval
        EXPECT_EQ( calls, 0u );
        EXPECT_FALSE( hasIslandHeaderBlob( &lock, f.reference ) );
        EXPECT_TRUE( pHeader->writeBlob( &lock, nullptr, 20000u, callback, &calls ) );
        EXPECT_EQ( calls, 1u );
        EXPECT_TRUE( hasIslandHeaderBlob( &lock, f.reference ) );
        EXPECT_EQ( pHeader->lastHeaderSaveTick, 20000u );
    }

    // addInjectedDungeonId takes the first zero slot of 32, and hasInjectedDungeonId searches
    // them.
    TEST( IslandHeader, LatecomerDungeonSlots )
    {
        std::unique_ptr< IslandHeader > pHeader = makeHeader( InvalidIslandReference );
        EXPECT_FALSE( pHeader->hasInjectedDungeonId( 0x1234u ) );
        pHeader->addInjectedDungeonId( 0x1234u );
        EXPECT_TRUE( pHeader->hasInjectedDungeonId( 0x1234u ) );
        EXPECT_EQ( pHeader->injectedLatecomerDungeonIds[ 0 ], 0x1234u );
        EXPECT_EQ( pHeader->injectedLatecomerDungeonIds[ 1 ], 0u );
        // A freed slot in the middle is taken first.
        for( uint32_t id = 1u; id < 32u; ++id )
        {
            pHeader->addInjectedDungeonId( 0x1000u + id );
        }
        // Clearing slot 7 by hand frees it, and the next id goes there.
        pHeader->injectedLatecomerDungeonIds[ 7 ] = 0u;
        pHeader->addInjectedDungeonId( 0x7777u );
        EXPECT_EQ( pHeader->injectedLatecomerDungeonIds[ 7 ], 0x7777u );
        // The 33rd id is dropped.
        pHeader->addInjectedDungeonId( 0x9999u );
        EXPECT_FALSE( pHeader->hasInjectedDungeonId( 0x9999u ) );
        // With all slots full, slot 31 still holds 0x1000 + 31.
        EXPECT_EQ( pHeader->injectedLatecomerDungeonIds[ 31 ], 0x101fu );
    }

    // An unset save time or one with an impossible month yields 0; the default argument measures
    // against the current clock.
    TEST( IslandHeader, SecondsSinceTheLastSave )
    {
        std::unique_ptr< IslandHeader > pHeader = makeHeader( InvalidIslandReference );
        const SaveTime now{ 2026u, 12u, 13u, 8u, 0u, 0u, 0u };
        EXPECT_EQ( pHeader->getPassedSecondsSinceLastSave( now ), 0u );  // never saved
        pHeader->lastSaveTime = SaveTime{ 2026u, 12u, 12u, 7u, 30u, 15u, 6u };
        // One day and half an hour minus 15 seconds: 86400 + 1800 - 15 = 88185.
        EXPECT_EQ( pHeader->getPassedSecondsSinceLastSave( now ), 86400u + 1800u - 15u );
        pHeader->lastSaveTime.month = 13u;  // from disk, not a calendar time
        EXPECT_EQ( pHeader->getPassedSecondsSinceLastSave( now ), 0u );
        pHeader->lastSaveTime = makeLocalSaveTime( getCurrentTimeSeconds() );
        // A time taken just now reads as under 5 seconds ago.
        EXPECT_LT( pHeader->getPassedSecondsSinceLastSave(), 5u );
    }
}  // namespace quor::test
