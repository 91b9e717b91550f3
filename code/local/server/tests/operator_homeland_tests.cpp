#include "program_test_fixtures.h"
#include "stored_island_header.h"

#include "base/sources/global/crc.h"
#include "savedata/sources/global/savedata_image.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <system_error>

// The homeland island of a new universe as an operator meets it through the shipped program: "ready" is said once the
// homeland is stored and unloaded with its files written, so that whatever comes at once after the line (a reader of
// the files, a stop, a player) finds nothing of the start-up still going on, and a disk too small for those files
// ends the start-up before the line; a player who came earlier and stays on it does not hold the line back; an island
// file of another island size is handled as a damaged file.

namespace quor
{
    namespace
    {
        using test::contains;

        const char* const StoredAndUnloaded =
            "[server] Homeland island 0x00 in cluster 0x00 is stored and unloaded until a player arrives.\n";

        // The loopback address of the test, a password for the users' group, and the universe's size.
        void writeHomelandSettings( ProgramFolder& program, const std::string& address, const char* pSize )
        {
            program.m_useTestSessionAddress = false;
            const std::string port = address.substr( address.find( ':' ) + 1u );
            test::writeTextFile( program.path( "server_config.json" ),
                                 std::string( "{ \"basicServerData\": { \"name\": \"Homeland\", \"ipv4\": "
                                              "\"127.0.0.1\", \"port\": " ) +
                                     port + " }, \"universeSize\": \"" + pSize +
                                     "\", \"users\": { \"credentials\": { \"password\": \"arrival-secret\" }, "
                                     "\"canLogin\": true, \"canModifyWorld\": true } }" );
        }

        // The trace after the first ready line.
        std::string afterReady( const std::string& output )
        {
            const size_t at = output.find( ServerReady );
            return at == std::string::npos ? std::string() : output.substr( at + strlen( ServerReady ) );
        }

        // Whether a journal (a write in progress or cut off) lies anywhere in the save folder.
        bool hasJournal( const ProgramFolder& program )
        {
            std::error_code error;
            for( const auto& entry : std::filesystem::recursive_directory_iterator( program.path( "savedata" ), error ) )
            {
                if( entry.path().extension() == ".journal" )
                {
                    return true;
                }
            }
            return false;
        }

        enum class AtOnce
        {
            ReadTheFiles,
            Stop,
            Join,
        };
        struct ReadyCase
        {
            const char* pName;
            AtOnce action;
        };
        void PrintTo( const ReadyCase& entry, std::ostream* pStream )
        {
            *pStream << entry.pName;
        }
        class HomelandReadyTable : public ::testing::TestWithParam< ReadyCase >
        {
        };
    }  // namespace

    // What an operator or a player does at once after "ready" on a first start: the homeland's files are complete
    // and hold its header, a stop unloads no island, and a player arriving loads the stored island rather than
    // waiting for the homeland's first unload.
    INSTANTIATE_TEST_SUITE_P( HomelandReady, HomelandReadyTable,
                              ::testing::Values( ReadyCase{ "ReadTheFiles", AtOnce::ReadTheFiles },
                                                 ReadyCase{ "Stop", AtOnce::Stop },
                                                 ReadyCase{ "Join", AtOnce::Join } ),
                              []( const ::testing::TestParamInfo< ReadyCase >& info )
                              { return std::string( info.param.pName ); } );

    TEST_P( HomelandReadyTable, WhatComesAtOnceAfterReadyFindsTheHomelandStoredAndUnloaded )
    {
        const ReadyCase& entry = GetParam();
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        writeHomelandSettings( program, address, "Small" );
        ASSERT_TRUE( program.start( "" ) );
        ASSERT_TRUE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
        switch( entry.action )
        {
        case AtOnce::ReadTheFiles:
        {
            EXPECT_FALSE( hasJournal( program ) );
            const std::unique_ptr< IslandHeader > pHeader = readStoredIslandHeader( program );
            ASSERT_NE( nullptr, pHeader ) << program.output();
            EXPECT_EQ( 128u, pHeader->islandSize.width );
            ASSERT_TRUE( program.sendSignal( SIGINT ) );
            ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
            break;
        }
        case AtOnce::Stop:
        {
            ASSERT_TRUE( program.sendSignal( SIGINT ) );
            ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
            // No island was left to unload.
            const std::string after = afterReady( program.output() );
            EXPECT_FALSE( contains( after, "IslandFSM" ) ) << after;
            EXPECT_TRUE( contains( after, "Bye\n" ) ) << after;
            break;
        }
        case AtOnce::Join:
        {
            SessionKey key{};
            ASSERT_EQ( ErrorId_Ok, session::parseSessionKey( &key, DefaultSessionKeyText ) );
            ProgramPlayer player( key, "Lander", makeNewCharacter( "Ayla" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            ASSERT_TRUE( waitUntil( player, [ & ] { return player.ownEntityCreated; } ) ) << program.output();
            ASSERT_TRUE( stopAndConfirm( program, player ) );
            // Loaded for the player from what was stored, not kept from the start-up's unload.
            const std::string after = afterReady( program.output() );
            EXPECT_FALSE( contains( after, StoredAndUnloaded ) ) << after;
            EXPECT_TRUE( contains( after, "[Server] Loaded island 0x00 in cluster 0x00" ) ) << after;
            break;
        }
        }
        const std::string output = program.output();
        EXPECT_TRUE( containsInOrder( output, { std::string( HomelandPrefix ) + "on planet 0x00 is generated and stored",
                                                StoredAndUnloaded, ServerReady } ) )
            << output;
        EXPECT_EQ( 1u, countOccurrences( output, StoredAndUnloaded ) ) << output;
    }

    namespace
    {
        const char* const HomelandFile = "savedata/0400000000000000";

        // A save folder on a small disk of its own, gone with the test; none where the test may not mount one.
        class SmallDisk
        {
          public:
            SmallDisk( const std::string& folder, uint32_t kibibytes ) : m_folder( folder )
            {
                std::filesystem::create_directories( folder );
                const std::string options = "size=" + std::to_string( kibibytes ) + "k";
                m_mounted = mount( "tmpfs", folder.c_str(), "tmpfs", 0u, options.c_str() ) == 0;
                m_error = m_mounted ? 0 : errno;
            }
            ~SmallDisk()
            {
                if( m_mounted )
                {
                    umount2( m_folder.c_str(), MNT_DETACH );
                }
            }
            bool isMounted() const { return m_mounted; }
            std::string why() const { return strerror( m_error ); }

          private:
            std::string m_folder;
            bool m_mounted = false;
            int m_error = 0;
        };

        struct DiskCase
        {
            const char* pName;
            const char* pSize;
            uint32_t kibibytes;
        };
        void PrintTo( const DiskCase& entry, std::ostream* pStream )
        {
            *pStream << entry.pName;
        }
        class HomelandDiskTable : public ::testing::TestWithParam< DiskCase >
        {
        };
    }  // namespace

    // A disk that takes the space check (256 KiB) and the homeland's first store but not the files its unload writes
    // again: the start-up ends before "ready", with exit code 1, instead of announcing a server that cannot write its
    // journal a moment later. Large is the smallest size whose island (about 215 KB) and the image its unload writes
    // beside it do not fit where the space check does. (Needs a small tmpfs: skipped where the test may not mount
    // one.)
    INSTANTIATE_TEST_SUITE_P( HomelandDisk, HomelandDiskTable,
                              ::testing::Values( DiskCase{ "LargeOn320KiB", "Large", 320u } ),
                              []( const ::testing::TestParamInfo< DiskCase >& info )
                              { return std::string( info.param.pName ); } );

    TEST_P( HomelandDiskTable, ADiskTooSmallForTheHomelandEndsTheStartUpBeforeReady )
    {
        const DiskCase& entry = GetParam();
        ProgramFolder program( Build::Shipped );
        const SmallDisk disk( program.path( "savedata" ), entry.kibibytes );
        if( !disk.isMounted() )
        {
            GTEST_SKIP() << "no small disk can be mounted here: " << disk.why();
        }
        writeHomelandSettings( program, test::getTestSessionAddress(), entry.pSize );
        ASSERT_TRUE( program.start( "" ) );
        // Ready or ended, whichever comes first.
        EXPECT_FALSE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
        program.sendSignal( SIGINT );
        EXPECT_EQ( 1, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string output = program.output();
        EXPECT_TRUE( containsInOrder( output, { std::string( HomelandPrefix ) + "on planet 0x00 is generated and stored",
                                                "its files could not be written when it was unloaded",
                                                ServerNotReady, "Bye\n" } ) )
            << output;
    }

    // A player who comes while the homeland of a new universe is still being made, and stays on it: the server says it
    // is ready once the homeland is stored, while the player plays there, not only once the player has left; a stop
    // then writes the island the player played on whole. Large, so that the player surely comes before the homeland is
    // stored and unloaded: the port answers half a second after the start, the player is in some seconds later, and
    // the island takes several times as long.
    TEST( HomelandEarlyPlayer, TheServerIsReadyWhileAPlayerWhoCameFirstStaysOnTheHomeland )
    {
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        writeHomelandSettings( program, address, "Large" );
        // Served: the port answers, the homeland is being made.
        ASSERT_TRUE( startReady( program, "" ) );
        SessionKey key{};
        ASSERT_EQ( ErrorId_Ok, session::parseSessionKey( &key, DefaultSessionKeyText ) );
        ProgramPlayer player( key, "Lander", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        ASSERT_TRUE( waitUntil( player,
                                [ & ] { return player.ownEntityCreated && contains( program.output(), ServerReady ); } ) )
            << program.output();
        // Still served after the line: the player plays on the homeland all the while.
        const uint32_t statesAtReady = player.worldStates;
        ASSERT_TRUE( waitUntil( player, [ & ] { return player.worldStates > statesAtReady; } ) ) << program.output();
        const std::string output = program.output();
        EXPECT_TRUE( containsInOrder( output, { "[Server] Welcome Ayla\n", ServerReady } ) ) << output;
        EXPECT_TRUE( containsInOrder( output, { std::string( HomelandPrefix ) + "on planet 0x00 is generated and stored",
                                                ServerReady } ) )
            << output;
        EXPECT_FALSE( contains( output, StoredAndUnloaded ) ) << output;
        ASSERT_TRUE( stopAndConfirm( program, player ) );
        EXPECT_EQ( 1u, countOccurrences( program.output(), ServerReady ) ) << program.output();
        EXPECT_FALSE( hasJournal( program ) );
        const std::vector< uint8_t > image = readBytes( program.path( HomelandFile ) );
        EXPECT_EQ( SaveContainerImageProblem_None, checkContainerImage( image.data(), image.size() ) );
        const std::unique_ptr< IslandHeader > pHeader = readStoredIslandHeader( program );
        ASSERT_NE( nullptr, pHeader ) << program.output();
        EXPECT_EQ( 384u, pHeader->islandSize.width );
    }

    namespace
    {
        // The island file with its first chunk moved outside the box of a Small island (128 voxels a side): what the
        // file of a larger island holds there.
        std::vector< uint8_t > makeForeignIslandFile( std::vector< uint8_t > image )
        {
            ChunkIndex outside = 0u;
            while( decodeVoxelMortonIndexInteger( getChunkFirstVoxel( outside ) ).x < 128u )
            {
                ++outside;
            }
            SaveContainerImageHeader header{};
            EXPECT_GE( image.size(), sizeof( header ) );
            memcpy( &header, image.data(), sizeof( header ) );
            const uint32_t chunkTag = getChunkBlobTag();
            bool moved = false;
            for( uint32_t i = 0u; i < header.blobCount && !moved; ++i )
            {
                SaveContainerImageEntry entry{};
                uint8_t* pEntry = image.data() + SaveContainerImageHeaderSize + SaveContainerImageEntrySize * i;
                memcpy( &entry, pEntry, sizeof( entry ) );
                if( entry.tag == chunkTag )
                {
                    entry.index = outside;
                    memcpy( pEntry, &entry, sizeof( entry ) );
                    moved = true;
                }
            }
            EXPECT_TRUE( moved );
            header.tableCrc = computeCrc64( image.data() + SaveContainerImageHeaderSize,
                                            SaveContainerImageEntrySize * header.blobCount );
            memcpy( image.data(), &header, sizeof( header ) );
            EXPECT_EQ( SaveContainerImageProblem_None, checkContainerImage( image.data(), image.size() ) );
            return image;
        }

        struct ForeignCase
        {
            const char* pName;
            bool withBackup;
        };
        void PrintTo( const ForeignCase& entry, std::ostream* pStream )
        {
            *pStream << entry.pName;
        }
        class ForeignIslandFileTable : public ::testing::TestWithParam< ForeignCase >
        {
        };
    }  // namespace

    // An island file that holds chunks outside the box the universe records for the island (the file of a larger
    // island restored over it) is named with both sizes and handled as a damaged file: read from its sound backup
    // and kept as ".damaged", or, without a backup, left as it is and the start-up ended; never played and written
    // back cut.
    INSTANTIATE_TEST_SUITE_P( ForeignIslandFile, ForeignIslandFileTable,
                              ::testing::Values( ForeignCase{ "WithABackup", true },
                                                 ForeignCase{ "WithoutABackup", false } ),
                              []( const ::testing::TestParamInfo< ForeignCase >& info )
                              { return std::string( info.param.pName ); } );

    TEST_P( ForeignIslandFileTable, AnIslandFileOfAnotherSizeIsHandledAsADamagedFile )
    {
        const ForeignCase& entry = GetParam();
        ProgramFolder program( Build::Shipped );
        writeHomelandSettings( program, test::getTestSessionAddress(), "Small" );
        ASSERT_TRUE( program.start( "" ) );
        ASSERT_TRUE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
        ASSERT_TRUE( program.sendSignal( SIGINT ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();

        const std::string main = program.path( HomelandFile );
        const std::vector< uint8_t > sound = readBytes( main );
        const std::vector< uint8_t > foreign = makeForeignIslandFile( sound );
        removeOlderImages( main );
        writeBytes( main, foreign );
        if( entry.withBackup )
        {
            writeBytes( main + ".backup", sound );
        }
        std::filesystem::remove( program.path( "stdout.txt" ) );
        ASSERT_TRUE( program.start( "" ) );
        // Its chunks reach 160 voxels along x, one chunk beyond the box.
        const std::string sizes = "[IslandHandler] The island file '" + main +
                                  "' holds chunks of an island of at least 160 x ";
        const std::string record = "but the universe records this island as 128 x 128 x 128: the file is not this "
                                   "island's.\n";
        if( entry.withBackup )
        {
            ASSERT_TRUE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
            ASSERT_TRUE( program.sendSignal( SIGINT ) );
            ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
            const std::string output = program.output();
            EXPECT_TRUE( containsInOrder( output, { sizes, record, "[savedata] The damaged container file '" + main +
                                                               "' is kept as '" + main + ".damaged'.\n",
                                                    "is stored (seed ", ServerReady } ) )
                << output;
            EXPECT_EQ( foreign, readBytes( main + ".damaged" ) );
            EXPECT_EQ( SaveContainerImageProblem_None, checkContainerImage( readBytes( main ).data(),
                                                                            readBytes( main ).size() ) );
        }
        else
        {
            // Ready or ended, whichever comes first.
            EXPECT_FALSE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
            program.sendSignal( SIGINT );
            EXPECT_EQ( 1, program.waitForExit( ProgramTimeout ) ) << program.output();
            const std::string output = program.output();
            EXPECT_TRUE( containsInOrder( output, { sizes, record, ServerNotReady } ) ) << output;
            EXPECT_FALSE( contains( output, ServerReady ) ) << output;
            EXPECT_EQ( foreign, readBytes( main ) );
        }
        EXPECT_EQ( 1u, countOccurrences( program.output(), "[IslandHandler] The island file '" ) ) << program.output();
        EXPECT_FALSE( contains( program.output(), "Ignoring Chunk" ) ) << program.output();
    }
}  // namespace quor
