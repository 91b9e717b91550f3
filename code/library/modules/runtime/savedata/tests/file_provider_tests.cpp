#include "file/sources/global/file_system.h"
#include "savedata/sources/global/file_savedata_provider.h"
#include "savedata/sources/global/savedata_image.h"
#include "savedata_testsupport/sources/global/savedata_test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quor::test
{
    namespace
    {
        constexpr SaveBlobId Blob = makeSaveBlobId( makeSaveBlobTag( 'U', 'S', 'H', 'D' ), 0u );
        const char* const FileName = "0300000000000000";

        void removeFolder( const std::string& folder )
        {
            runCommand( "rm -rf '" + folder + "'" );
        }

        bool fileExists( const std::string& path )
        {
            struct stat info;
            return stat( path.c_str(), &info ) == 0;
        }

        // The save-data system on the file provider over a real file system, with test-driven worker passes.
        struct FileFixture
        {
            RecordingAllocator allocator;
            FakeUserAccess users;
            FileSystem* pFileSystem = nullptr;
            SaveDataSystem* pSystem = nullptr;
            std::string folder;

            // Without the dictionary a fixture is made in a fraction of the time (preparing it is most of the cost):
            // for the kill tests, which make two fixtures per kill.
            explicit FileFixture( const std::string& saveFolder, bool setFolder = true, bool withDictionary = true )
                : folder( saveFolder )
            {
                const Result< FileSystem* > created = FileSystem::create(
                    FileSystemDescription{ &allocator, nullptr, nullptr, 64u, 128u, 32u, 64u, 32u, 64u, 4u } );
                pFileSystem = created.value;
                SaveDataSettings settings{};
                settings.saveFolder.parse( setFolder ? folder.c_str() : nullptr, true );
                setSaveDataSettings( settings );
                SaveDataSystemSettings systemSettings{};
                systemSettings.pFirstName = "first";
                systemSettings.pSecondName = "program";
                systemSettings.pUserAccess = &users;
                systemSettings.pFileSystem = pFileSystem;
                systemSettings.getTime = &getFakeTime;
                systemSettings.manualWorker = true;
                pSystem = SaveDataSystem::create( &allocator, systemSettings );
                if( withDictionary )
                {
                    SaveDataSystem::setCompressionDictionary( pSystem, getSaveDataDictionary(),
                                                              getSaveDataDictionarySize() );
                }
            }

            ~FileFixture()
            {
                // The file system's thread finishes what the worker handed it; a deadline only against a hang (a
                // pass count would be a time limit that a loaded machine runs out of).
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 300 );
                while( !SaveDataSystem::destroy( &allocator, pSystem ) && std::chrono::steady_clock::now() < deadline )
                {
                    SaveDataSystem::runWorkerPass( pSystem );
                    std::this_thread::yield();
                }
                FileSystem::destroy( pFileSystem );
                setSaveDataSettings( SaveDataSettings{} );
            }

            // Passes until the worker sleeps without time-out (the file system's thread works meanwhile), with a
            // deadline only against a hang.
            void settle()
            {
                if( !settleWithin( -1, std::chrono::seconds( 300 ) ) )
                {
                    ADD_FAILURE() << "the worker did not settle";
                }
            }

            bool settleWithin( int passes, std::chrono::seconds limit = std::chrono::seconds( 300 ) )
            {
                const auto deadline = std::chrono::steady_clock::now() + limit;
                for( int i = 0; ( passes < 0 || i < passes ) && std::chrono::steady_clock::now() < deadline; ++i )
                {
                    if( SaveDataSystem::runWorkerPass( pSystem ).wait == WaitForeverNs )
                    {
                        return true;
                    }
                    std::this_thread::yield();
                }
                return false;
            }

            ErrorId open( const SaveContainerId& id )
            {
                SaveDataSystem::requestOpenContainer( pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
                settle();
                const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, id, false );
                SaveDataSystem::unlockContainer( pSystem, lock.pToken );
                return lock.error;
            }

            void write( const SaveContainerId& id, const std::string& text )
            {
                const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, id, true );
                ASSERT_EQ( lock.error, ErrorId_Ok );
                SaveDataSystem::updateContainerBlob( pSystem, lock.pToken, Blob, text.data(), text.size() );
                SaveDataSystem::unlockContainer( pSystem, lock.pToken );
                SaveDataSystem::requestFlushContainer( pSystem, id );
                settle();
            }

            // The blob's text, "<none>" when the container has no such blob, "<error N>" when it cannot be locked.
            std::string read( const SaveContainerId& id )
            {
                const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, id, true );
                if( lock.pToken == nullptr )
                {
                    return "<error " + std::to_string( lock.error ) + ">";
                }
                const SaveDataBlobBytes bytes = SaveDataSystem::getContainerBlob( pSystem, lock.pToken, Blob );
                std::string text = bytes.error == ErrorId_Ok
                                       ? std::string( reinterpret_cast< const char* >( bytes.pData ), bytes.size )
                                       : "<none>";
                SaveDataSystem::unlockContainer( pSystem, lock.pToken );
                return text;
            }
        };

        // The images of two versions as the provider writes them, kept for building crash states.
        struct TwoImages
        {
            std::vector< uint8_t > first;
            std::vector< uint8_t > second;
        };

        TwoImages makeImages( const std::string& folder )
        {
            TwoImages images;
            FileFixture fixture( folder );
            const SaveContainerId id = makeId( 8u, 3u, 0u );
            EXPECT_EQ( fixture.open( id ), ErrorId_Ok );
            fixture.write( id, "version one" );
            images.first = readFile( folder + "/" + FileName );
            s_fakeNow += 1u;
            fixture.write( id, "version two" );
            images.second = readFile( folder + "/" + FileName );
            return images;
        }
    }

    TEST( FileSaveDataProvider, FirstWriteLeavesOnlyTheMainFileAndTheSecondKeepsABackup )
    {
        const std::string folder = makeTemporaryFolder();
        {
            FileFixture fixture( folder );
            const SaveContainerId id = makeId( 8u, 3u, 0u );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            fixture.write( id, "version one" );
            EXPECT_TRUE( fileExists( folder + "/" + FileName ) );
            EXPECT_FALSE( fileExists( folder + "/" + FileName + ".backup" ) );
            EXPECT_FALSE( fileExists( folder + "/" + FileName + ".journal" ) );
            const std::vector< uint8_t > first = readFile( folder + "/" + FileName );
            EXPECT_EQ( checkContainerImage( first.data(), first.size() ), SaveContainerImageProblem_None );

            s_fakeNow += 1u;
            fixture.write( id, "version two" );
            EXPECT_EQ( readFile( folder + "/" + FileName + ".backup" ), first );
            EXPECT_FALSE( fileExists( folder + "/" + FileName + ".journal" ) );
            EXPECT_EQ( fixture.read( id ), "version two" );
        }
        {
            FileFixture reopened( folder );
            const SaveContainerId id = makeId( 8u, 3u, 0u );
            ASSERT_EQ( reopened.open( id ), ErrorId_Ok );
            EXPECT_EQ( reopened.read( id ), "version two" );
        }
        removeFolder( folder );
    }

    // For every point at which a crash can stop the write sequence (and for damaged, empty or missing files), the
    // files left behind open with the newest complete image. An image found anywhere but in the main file is made the
    // main file again at once, with a warning that names both files: the next write rotates the main file into the
    // backup, which must never receive the damage, and begins by overwriting the journal. A damaged main file is kept
    // aside as ".damaged". With no sound image left the container is refused, naming what is wrong.
    TEST( FileSaveDataProvider, EveryCrashStateOpensTheNewestCompleteImage )
    {
        const std::string imagesFolder = makeTemporaryFolder();
        const TwoImages images = makeImages( imagesFolder );
        removeFolder( imagesFolder );
        ASSERT_FALSE( images.first.empty() );
        std::vector< uint8_t > torn( images.second.begin(), images.second.begin() + int64_t( images.second.size() / 2u ) );
        std::vector< uint8_t > flipped = images.second;
        flipped.back() ^= 0x10u;
        const std::vector< uint8_t > zeros( images.first.size(), 0u );
        const std::vector< uint8_t > none;
        const char* const Missing = "is missing; the container is read from '";
        const char* const Empty = "is empty; the container is read from '";
        const char* const Unfinished = "' is of a write that did not finish and is replaced by the container's next "
                                       "write.\n";
        struct Case
        {
            const char* pName;
            const std::vector< uint8_t >* pMain;
            const std::vector< uint8_t >* pJournal;
            const std::vector< uint8_t >* pBackup;
            const char* pExpected;
            const std::vector< uint8_t >* pMainAfter;     // what the main file holds after the open
            const char* pTrace;                           // a line the open must trace, or null for none at all
            const std::vector< uint8_t >* pDamagedAfter;  // what is kept as ".damaged", or null for no such file
        };
        const Case cases[] = {
            { "main only", &images.first, nullptr, nullptr, "version one", &images.first, nullptr, nullptr },
            { "journal only", nullptr, &images.second, nullptr, "version two", &images.second, Missing, nullptr },
            { "backup only", nullptr, nullptr, &images.first, "version one", &images.first, Missing, nullptr },
            { "during the journal write", &images.first, &torn, &images.first, "version one", &images.first,
              Unfinished, nullptr },
            { "after the journal write", &images.first, &images.second, &images.first, "version one", &images.first,
              Unfinished, nullptr },
            { "after deleting the backup", &images.first, &images.second, nullptr, "version one", &images.first,
              Unfinished, nullptr },
            { "after renaming main to backup", nullptr, &images.second, &images.first, "version two", &images.second,
              Missing, nullptr },
            { "after renaming the journal", &images.second, nullptr, &images.first, "version two", &images.second,
              nullptr, nullptr },
            { "empty main", &none, &images.second, nullptr, "version two", &images.second, Empty, nullptr },
            { "all-zero main", &zeros, nullptr, &images.first, "version one", &images.first, Empty, nullptr },
            { "torn journal over a backup", nullptr, &torn, &images.first, "version one", &images.first, Missing,
              nullptr },
            { "only a torn journal: not yet saved", nullptr, &torn, nullptr, "<none>", nullptr, nullptr, nullptr },
            { "nothing", nullptr, nullptr, nullptr, "<none>", nullptr, nullptr, nullptr },
            { "only an empty backup", nullptr, nullptr, &none, "<none>", nullptr,
              "Container backup '", nullptr },
            { "damaged main over a backup", &flipped, nullptr, &images.first, "version one", &images.first,
              "has damaged blob data (checksum mismatch); the container is read from '", &flipped },
            { "truncated main over a backup", &torn, nullptr, &images.first, "version one", &images.first,
              "is cut short: its blobs run past the end of the file; the container is read from '", &torn },
            { "damaged main beside a journal", &flipped, &images.first, nullptr, "version one", &images.first,
              "; the container is read from '", &flipped },
            { "damaged main alone", &flipped, nullptr, nullptr, "<error 6>", &flipped,
              "has damaged blob data (checksum mismatch).\n", nullptr },
            { "damaged main and backup", &torn, &torn, &flipped, "<error 6>", &torn, "No sound image of container '",
              nullptr },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            const std::string folder = makeTemporaryFolder();
            const std::string base = folder + "/" + FileName;
            if( c.pMain != nullptr )
            {
                writeFile( base, c.pMain->data(), c.pMain->size() );
            }
            if( c.pJournal != nullptr )
            {
                writeFile( base + ".journal", c.pJournal->data(), c.pJournal->size() );
            }
            if( c.pBackup != nullptr )
            {
                writeFile( base + ".backup", c.pBackup->data(), c.pBackup->size() );
            }
            {
                FileFixture fixture( folder );
                const SaveContainerId id = makeId( 8u, 3u, 0u );
                std::string output;
                std::string read;
                output = captureOutput(
                    [ & ]
                    {
                        fixture.open( id );
                        read = fixture.read( id );
                    } );
                EXPECT_EQ( read, c.pExpected );
                if( c.pTrace == nullptr )
                {
                    EXPECT_EQ( output, "" );
                    EXPECT_TRUE( fixture.users.requests.empty() ) << "no interaction was needed";
                }
                else
                {
                    EXPECT_NE( output.find( c.pTrace ), std::string::npos ) << output;
                    EXPECT_NE( output.find( "'" + base ), std::string::npos ) << "the file is named: " << output;
                }
                if( c.pMainAfter != nullptr )
                {
                    EXPECT_EQ( readFile( base ), *c.pMainAfter );
                }
                else
                {
                    EXPECT_FALSE( fileExists( base ) );
                }
                if( c.pDamagedAfter != nullptr )
                {
                    EXPECT_EQ( readFile( base + ".damaged" ), *c.pDamagedAfter );
                    EXPECT_NE( output.find( "' is kept as '" + base + ".damaged'.\n" ), std::string::npos )
                        << output;
                }
                else
                {
                    EXPECT_FALSE( fileExists( base + ".damaged" ) );
                }
                if( c.pBackup != nullptr )
                {
                    EXPECT_EQ( readFile( base + ".backup" ), *c.pBackup ) << "a read leaves the backup alone";
                }
                if( c.pMainAfter != nullptr && c.pMainAfter != c.pMain && c.pMainAfter != c.pJournal )
                {
                    EXPECT_FALSE( fileExists( base + ".journal" ) ) << "the image was written back through the journal";
                }
                if( c.pMainAfter == c.pJournal && c.pJournal != nullptr && c.pMain != c.pJournal )
                {
                    EXPECT_FALSE( fileExists( base + ".journal" ) ) << "the journal was made the main file";
                }
            }
            removeFolder( folder );
        }
    }

    // After a recovery the next write rotates the sound image into the backup, never the damage: a second fault in
    // the main file before the following start still finds a sound image beside it.
    TEST( FileSaveDataProvider, AWriteAfterARecoveryKeepsASoundBackup )
    {
        const std::string imagesFolder = makeTemporaryFolder();
        const TwoImages images = makeImages( imagesFolder );
        removeFolder( imagesFolder );
        std::vector< uint8_t > torn( images.second.begin(), images.second.begin() + int64_t( images.second.size() / 2u ) );
        std::vector< uint8_t > flipped = images.second;
        flipped[ flipped.size() / 2u ] ^= 0x01u;
        const std::vector< uint8_t > none;
        struct Case
        {
            const char* pName;
            const std::vector< uint8_t >* pMain;  // null: no main file
        };
        const Case cases[] = {
            { "bit-flipped main", &flipped },
            { "truncated main", &torn },
            { "empty main", &none },
            { "no main", nullptr },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            const std::string folder = makeTemporaryFolder();
            const std::string base = folder + "/" + FileName;
            if( c.pMain != nullptr )
            {
                writeFile( base, c.pMain->data(), c.pMain->size() );
            }
            writeFile( base + ".backup", images.first.data(), images.first.size() );
            const SaveContainerId id = makeId( 8u, 3u, 0u );
            {
                FileFixture fixture( folder );
                captureOutput( [ & ] { EXPECT_EQ( fixture.open( id ), ErrorId_Ok ); } );
                ASSERT_EQ( fixture.read( id ), "version one" );
                s_fakeNow += 1u;
                fixture.write( id, "version three" );
            }
            const std::vector< uint8_t > backup = readFile( base + ".backup" );
            EXPECT_EQ( checkContainerImage( backup.data(), backup.size() ), SaveContainerImageProblem_None );
            EXPECT_EQ( backup, images.first );
            // The second fault: the main file is damaged again.
            writeFile( base, torn.data(), torn.size() );
            {
                FileFixture fixture( folder );
                captureOutput( [ & ] { fixture.open( id ); } );
                EXPECT_EQ( fixture.read( id ), "version one" );
            }
            removeFolder( folder );
        }
    }

    // A container read from its journal (a writer died between its two renames) whose next write dies while it
    // writes the journal: the image read last is still there, not the backup's older one.
    TEST( FileSaveDataProvider, AWriteKilledAfterAReadFromTheJournalKeepsTheImageRead )
    {
        const std::string imagesFolder = makeTemporaryFolder();
        const TwoImages images = makeImages( imagesFolder );
        removeFolder( imagesFolder );
        const std::string folder = makeTemporaryFolder();
        const std::string base = folder + "/" + FileName;
        writeFile( base + ".journal", images.second.data(), images.second.size() );
        writeFile( base + ".backup", images.first.data(), images.first.size() );
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        {
            FileFixture fixture( folder );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            ASSERT_EQ( fixture.read( id ), "version two" );
        }
        // What a kill in the middle of the next journal write leaves behind.
        writeFile( base + ".journal", images.second.data(), images.second.size() / 3u );
        {
            FileFixture fixture( folder );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            EXPECT_EQ( fixture.read( id ), "version two" );
        }
        removeFolder( folder );
    }

    TEST( FileSaveDataProvider, AGuestUsesTheGuestFolder )
    {
        const std::string folder = makeTemporaryFolder();
        {
            FileFixture fixture( folder );
            fixture.users.handles[ 1 ] = 9u;  // slot 1
            const SaveContainerId id = makeId( 9u, 3u, 0u );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            fixture.write( id, "guest data" );
        }
        EXPECT_TRUE( fileExists( folder + "/guest/" + FileName ) );
        EXPECT_FALSE( fileExists( folder + "/" + FileName ) );
        removeFolder( folder );
    }

    TEST( FileSaveDataProvider, WithoutASaveFolderTheStorageCannotBeOpened )
    {
        FileFixture fixture( "", false );
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        fixture.users.refuseInteractions = true;
        ErrorId error = ErrorId_Ok;
        const std::string output = captureOutput( [ & ] { error = fixture.open( id ); } );
        EXPECT_NE( output.find( "[savedata] Could not get save game folder!\n" ), std::string::npos ) << output;
        EXPECT_EQ( error, ErrorId_GenericError );  // force-closed and removed: the lock answers why
    }

    TEST( FileSaveDataProvider, EraseDeletesTheThreeFiles )
    {
        const std::string folder = makeTemporaryFolder();
        {
            FileFixture fixture( folder );
            const SaveContainerId id = makeId( 8u, 3u, 0u );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            fixture.write( id, "one" );
            s_fakeNow += 1u;
            fixture.write( id, "two" );
            writeFile( folder + "/" + FileName + ".journal", "x", 1u );
            SaveDataSystem::requestEraseContainer( fixture.pSystem, id );
            fixture.settle();
            EXPECT_EQ( fixture.read( id ), "<error 28>" );
        }
        EXPECT_FALSE( fileExists( folder + "/" + FileName ) );
        EXPECT_FALSE( fileExists( folder + "/" + FileName + ".backup" ) );
        EXPECT_FALSE( fileExists( folder + "/" + FileName + ".journal" ) );
        removeFolder( folder );
    }

    // A folder where the container's file, journal or backup belongs is found when the container is opened, also
    // beside a sound file: the container stays closed (a write of it could never succeed), the folder is named once,
    // and the question is asked as one that trying again cannot answer. Anything else that fails the read (a link
    // that loops) is still tried again. The operator's reason names the folder.
    TEST( FileSaveDataProvider, AFolderInThePlaceOfAContainerFileIsRefusedAtTheOpen )
    {
        struct Case
        {
            const char* pName;
            const char* pSuffix;  // the folder's, or null for a link loop at the file
            bool written;         // a sound file is there
            const char* pReason;  // describeSaveContainerFailure's, with <folder> for the folder's path
        };
        const Case cases[] = {
            { "the file", "", false, "is a directory" },
            { "the journal", ".journal", true, "'<folder>' is a directory" },
            { "the backup", ".backup", true, "'<folder>' is a directory" },
            { "a link loop at the file", nullptr, false, "generic error" },
        };
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            const std::string folder = makeTemporaryFolder();
            const std::string base = folder + "/" + FileName;
            if( c.written )
            {
                FileFixture fixture( folder );
                ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
                fixture.write( id, "sound" );
            }
            const std::vector< uint8_t > before = c.written ? readFile( base ) : std::vector< uint8_t >{};
            const std::string inTheWay = base + ( c.pSuffix != nullptr ? c.pSuffix : "" );
            if( c.pSuffix != nullptr )
            {
                ASSERT_EQ( mkdir( inTheWay.c_str(), 0700 ), 0 );
            }
            else
            {
                ASSERT_EQ( symlink( FileName, base.c_str() ), 0 );
            }
            {
                FileFixture fixture( folder );
                ErrorId error = ErrorId_Ok;
                const std::string output = captureOutput( [ & ] { error = fixture.open( id ); } );
                EXPECT_NE( error, ErrorId_Ok );
                const std::string line = "[savedata] Could not read '" + inTheWay + "': ";
                const size_t at = output.find( line );
                ASSERT_NE( at, std::string::npos ) << output;
                EXPECT_EQ( output.find( line, at + 1u ), std::string::npos ) << "said once: " << output;
                ASSERT_FALSE( fixture.users.requests.empty() );
                const bool folderInTheWay = c.pSuffix != nullptr;
                EXPECT_EQ( fixture.users.requests[ 0 ].type, uint32_t( SaveDataInteractionType_ReadError ) );
                EXPECT_EQ( fixture.users.requests[ 0 ].attempt, folderInTheWay ? 0u : 1u )
                    << "a folder stays a folder however often the read is tried again";

                std::string reason = c.pReason;
                const size_t mark = reason.find( "<folder>" );
                if( mark != std::string::npos )
                {
                    reason.replace( mark, strlen( "<folder>" ), inTheWay );
                }
                SaveContainerFailureText text;
                EXPECT_EQ( std::string( describeSaveContainerFailure( &text, id, error ) ), reason );
            }
            if( c.written )
            {
                EXPECT_EQ( readFile( base ), before ) << "nothing was written";
            }
            removeFolder( folder );
        }
    }

    namespace
    {
        constexpr SaveBlobId BulkBlob = makeSaveBlobId( makeSaveBlobTag( 'B', 'U', 'L', 'K' ), 1u );

        // What one container should hold: blob id -> bytes.
        using Contents = std::map< SaveBlobId, std::string >;

        // The container's blobs, all of them, or an entry under key 0 naming why it could not be locked.
        Contents readContents( SaveDataSystem* pSystem, const SaveContainerId& id )
        {
            Contents contents;
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, id, true );
            if( lock.pToken == nullptr )
            {
                contents[ 0u ] = "<error " + std::to_string( lock.error ) + ">";
                return contents;
            }
            SaveBlobId keys[ 8 ];
            SaveBlobIdArray list{ keys, 0u, 8u };
            const uint32_t count = SaveDataSystem::listContainerBlobKeys( lock.pToken, &list );
            for( uint32_t i = 0u; i < count && i < list.count; ++i )
            {
                const SaveDataBlobBytes bytes = SaveDataSystem::getContainerBlob( pSystem, lock.pToken, keys[ i ] );
                contents[ keys[ i ] ] = bytes.error == ErrorId_Ok
                                            ? std::string( reinterpret_cast< const char* >( bytes.pData ), bytes.size )
                                            : "<blob error " + std::to_string( bytes.error ) + ">";
            }
            SaveDataSystem::unlockContainer( pSystem, lock.pToken );
            return contents;
        }

        // A blob of the given size that tells its container and round apart from every other one; part of it is
        // random so that the compressed images differ in size too.
        std::string makeBulk( std::mt19937& random, uint32_t container, uint32_t round, uint32_t size )
        {
            std::string bytes = "container " + std::to_string( container ) + " round " + std::to_string( round ) + ":";
            bytes.resize( std::max< size_t >( size, bytes.size() ), char( 'a' + ( container * 7u + round ) % 26u ) );
            for( size_t i = bytes.size() / 2u; i < bytes.size(); ++i )
            {
                bytes[ i ] = char( random() );
            }
            return bytes;
        }
    }

    // Containers of one user opened, changed, written, erased and closed together, so that the file commands of
    // their operations finish interleaved in the user's one command queue: every container keeps its own content
    // and no storage failure is reported.
    TEST( FileSaveDataProvider, ContainersOfOneUserWorkingTogetherKeepTheirOwnContent )
    {
        constexpr uint32_t ContainerCount = 4u;
        constexpr uint32_t Rounds = 24u;
        const std::string folder = makeTemporaryFolder();
        std::mt19937 random( 37u );
        SaveContainerId ids[ ContainerCount ];
        Contents expected[ ContainerCount ];
        for( uint32_t k = 0u; k < ContainerCount; ++k )
        {
            ids[ k ] = makeId( 8u, uint8_t( 3u + k ), k == 1u ? 0u : 0x100u + k );
        }
        {
            FileFixture fixture( folder );
            for( uint32_t round = 0u; round < Rounds; ++round )
            {
                SCOPED_TRACE( "round " + std::to_string( round ) );
                for( const SaveContainerId& id : ids )
                {
                    SaveDataSystem::requestOpenContainer( fixture.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
                }
                fixture.settle();
                for( uint32_t k = 0u; k < ContainerCount; ++k )
                {
                    ASSERT_EQ( readContents( fixture.pSystem, ids[ k ] ), expected[ k ] ) << "container " << k;
                }

                // Sizes from a few bytes to some hundred kilobytes, so that the writes end in varying order.
                for( uint32_t k = 0u; k < ContainerCount; ++k )
                {
                    const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, ids[ k ], true );
                    ASSERT_EQ( lock.error, ErrorId_Ok );
                    const std::string marker = "container " + std::to_string( k ) + " in round " + std::to_string( round );
                    ASSERT_EQ( SaveDataSystem::updateContainerBlob( fixture.pSystem, lock.pToken, Blob, marker.data(),
                                                                    marker.size() ),
                               ErrorId_Ok );
                    expected[ k ][ Blob ] = marker;
                    if( ( round + k ) % 5u == 4u )
                    {
                        SaveDataSystem::deleteContainerBlob( fixture.pSystem, lock.pToken, BulkBlob );
                        expected[ k ].erase( BulkBlob );
                    }
                    else
                    {
                        const uint32_t size = random() % 4u == 0u ? random() % 64u : random() % 300000u;
                        const std::string bulk = makeBulk( random, k, round, size );
                        ASSERT_EQ( SaveDataSystem::updateContainerBlob( fixture.pSystem, lock.pToken, BulkBlob,
                                                                        bulk.data(), bulk.size() ),
                                   ErrorId_Ok );
                        expected[ k ][ BulkBlob ] = bulk;
                    }
                    SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
                }
                if( round % 2u == 0u )
                {
                    s_fakeNow += 1u;  // every write-back delay ends: all containers start their writes in one pass
                }
                else
                {
                    for( const SaveContainerId& id : ids )
                    {
                        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
                    }
                }
                fixture.settle();
                for( uint32_t k = 0u; k < ContainerCount; ++k )
                {
                    ASSERT_EQ( readContents( fixture.pSystem, ids[ k ] ), expected[ k ] ) << "container " << k;
                }

                // Some rounds leave changes to the closing writes, some erase a container while the others close.
                if( round % 3u == 2u )
                {
                    for( uint32_t k = 0u; k < ContainerCount; ++k )
                    {
                        const std::string marker = "closing " + std::to_string( k ) + " " + std::to_string( round );
                        const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, ids[ k ], true );
                        ASSERT_EQ( lock.error, ErrorId_Ok );
                        SaveDataSystem::updateContainerBlob( fixture.pSystem, lock.pToken, Blob, marker.data(), marker.size() );
                        SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
                        expected[ k ][ Blob ] = marker;
                    }
                }
                if( round % 4u == 3u )
                {
                    const uint32_t erased = ( round / 4u ) % ContainerCount;
                    SaveDataSystem::requestEraseContainer( fixture.pSystem, ids[ erased ] );
                    expected[ erased ].clear();
                }
                for( const SaveContainerId& id : ids )
                {
                    SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
                }
                fixture.settle();
                ASSERT_TRUE( fixture.users.requests.empty() ) << "a storage failure was reported: type "
                                                              << fixture.users.requests.front().type;
            }
        }
        {
            FileFixture reopened( folder );
            for( const SaveContainerId& id : ids )
            {
                SaveDataSystem::requestOpenContainer( reopened.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
            }
            reopened.settle();
            for( uint32_t k = 0u; k < ContainerCount; ++k )
            {
                EXPECT_EQ( readContents( reopened.pSystem, ids[ k ] ), expected[ k ] ) << "container " << k;
            }
            EXPECT_TRUE( reopened.users.requests.empty() );
        }
        removeFolder( folder );
    }

    namespace
    {
        // The containers of the kill tests: the first one alone, or several of one user written at once.
        SaveContainerId crashContainer( uint32_t k ) { return makeId( 8u, 3u, k ); }

        // Version n of container k: it names both and has a length and filling of its own.
        std::string crashVersion( uint32_t k, uint64_t number )
        {
            char text[ 64 ];
            snprintf( text, sizeof( text ), "version %08llu of %u ", static_cast< unsigned long long >( number ), k );
            // Long enough that the journal write takes several blocks.
            return std::string( text ) + std::string( 6000u + k * 2500u + uint32_t( number % 7u ) * 300u,
                                                      char( 'a' + ( number + k ) % 26u ) );
        }

        // The version number a container holds, 0 for none; the text must be a complete version of that container.
        uint64_t crashVersionOf( const std::string& text, uint32_t k )
        {
            if( text == "<none>" || text.rfind( "version ", 0 ) != 0u || text.size() < 16u )
            {
                return text == "<none>" ? 0u : ~uint64_t( 0u );
            }
            const uint64_t number = std::stoull( text.substr( 8u, 8u ) );
            return text == crashVersion( k, number ) ? number : ~uint64_t( 0u );
        }

        void openTogether( FileFixture& fixture, uint32_t count )
        {
            for( uint32_t k = 0u; k < count; ++k )
            {
                SaveDataSystem::requestOpenContainer( fixture.pSystem, crashContainer( k ), SaveDataOpenArguments{ 0u, 0u, {} } );
            }
            fixture.settle();
        }

        // The writer the kill tests kill: writes numbered versions of its containers for ever, all of them at once,
        // and reports each version finished in every container on stdout. Flushed, each version is written whole;
        // written as the write-back delay runs out, it is appended as a change record.
        void runCrashWriter( const char* pFolder, uint32_t containers, bool append )
        {
            FileFixture fixture( pFolder, true, false );
            openTogether( fixture, containers );
            uint64_t number = 0u;
            for( uint32_t k = 0u; k < containers; ++k )
            {
                const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, crashContainer( k ), false );
                ASSERT_EQ( lock.error, ErrorId_Ok );
                SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
                const uint64_t held = crashVersionOf( fixture.read( crashContainer( k ) ), k );
                number = held != ~uint64_t( 0u ) ? std::max( number, held ) : number;
            }
            for( ;; )
            {
                ++number;
                s_fakeNow += 1u;
                for( uint32_t k = 0u; k < containers; ++k )
                {
                    const std::string text = crashVersion( k, number );
                    const SaveDataLockResult lock =
                        SaveDataSystem::lockContainer( fixture.pSystem, crashContainer( k ), true );
                    ASSERT_EQ( lock.error, ErrorId_Ok );
                    SaveDataSystem::updateContainerBlob( fixture.pSystem, lock.pToken, Blob, text.data(), text.size() );
                    SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
                }
                for( uint32_t k = 0u; k < containers && !append; ++k )
                {
                    SaveDataSystem::requestFlushContainer( fixture.pSystem, crashContainer( k ) );
                }
                // A version is reported only once its write has truly ended: on a slow disk under load the
                // flush can outlast any fixed number of passes, and the killer counts on every reported line.
                fixture.settleWithin( -1 );
                const std::string line = std::to_string( number ) + "\n";
                if( write( STDOUT_FILENO, line.data(), line.size() ) < 0 )
                {
                    return;
                }
            }
        }

        bool isSingleThreaded()
        {
            std::ifstream status( "/proc/self/status" );
            std::string line;
            while( std::getline( status, line ) )
            {
                if( line.rfind( "Threads:", 0u ) == 0u )
                {
                    return std::atoi( line.c_str() + 8u ) == 1;
                }
            }
            return false;
        }

        // Kills a writer of the given number of containers at random moments, many times: every container opens with
        // the version the writer completed last or the one it was writing, complete and its own. The kills stop after
        // the budget of time, so that a busy machine makes the test shorter, never a time-out.
        void killWritersAndCheck( uint32_t containers, int kills, std::chrono::seconds budget, bool append = false )
        {
            const std::string folder = makeTemporaryFolder();
            char executable[ 4096 ];
            const ssize_t length = readlink( "/proc/self/exe", executable, sizeof( executable ) - 1u );
            ASSERT_GT( length, 0 );
            executable[ length ] = '\0';
            std::mt19937 random( 2024u + containers );
            std::vector< uint64_t > held( containers, 0u );  // what each container held when the writer started
            // A process without other threads forks the writer straight away, which is several times cheaper than a
            // new test program; one with threads (tests run before it left some) cannot fork safely and execs.
            const bool forkOnly = isSingleThreaded();
            const std::string containerText = std::to_string( containers );
            const auto start = std::chrono::steady_clock::now();
            int kill = 0;
            for( ; kill < kills && std::chrono::steady_clock::now() - start < budget; ++kill )
            {
                int pipeEnds[ 2 ];
                ASSERT_EQ( pipe( pipeEnds ), 0 );
                const pid_t child = fork();
                if( child == 0 )
                {
                    dup2( pipeEnds[ 1 ], STDOUT_FILENO );
                    close( pipeEnds[ 0 ] );
                    if( forkOnly )
                    {
                        runCrashWriter( folder.c_str(), containers, append );
                        _exit( 0 );
                    }
                    setenv( "QUOR_SAVEDATA_CRASH_FOLDER", folder.c_str(), 1 );
                    setenv( "QUOR_SAVEDATA_CRASH_CONTAINERS", containerText.c_str(), 1 );
                    setenv( "QUOR_SAVEDATA_CRASH_APPEND", append ? "1" : "0", 1 );
                    execl( executable, executable, "--gtest_filter=FileSaveDataProviderCrash.ChildWriter",
                           static_cast< char* >( nullptr ) );
                    _exit( 127 );
                }
                close( pipeEnds[ 1 ] );
                // Kill after a random number of finished versions (0 to 2): the child is then in the middle of its
                // next write sequence, at a point that varies with the scheduler.
                const uint32_t wanted = random() % 3u;
                uint32_t seen = 0u;
                uint64_t reported = 0u;
                std::string pending;
                char buffer[ 256 ];
                const auto takeLines = [ & ]
                {
                    size_t newline;
                    while( ( newline = pending.find( '\n' ) ) != std::string::npos )
                    {
                        const std::string number = pending.substr( 0u, newline );
                        pending.erase( 0u, newline + 1u );
                        if( number.find_first_not_of( "0123456789" ) == std::string::npos && !number.empty() )
                        {
                            reported = std::stoull( number );
                            ++seen;
                        }
                    }
                };
                while( seen < wanted )
                {
                    const ssize_t count = read( pipeEnds[ 0 ], buffer, sizeof( buffer ) );
                    if( count <= 0 )
                    {
                        break;
                    }
                    pending.append( buffer, size_t( count ) );
                    takeLines();
                }
                ::kill( child, SIGKILL );
                int status = 0;
                waitpid( child, &status, 0 );
                // Versions the child finished before it died may still sit in the pipe.
                for( ;; )
                {
                    const ssize_t count = read( pipeEnds[ 0 ], buffer, sizeof( buffer ) );
                    if( count <= 0 )
                    {
                        break;
                    }
                    pending.append( buffer, size_t( count ) );
                }
                takeLines();
                close( pipeEnds[ 0 ] );

                // The child went on from the newest version any container held; each container now holds the last
                // version reported (or, with none reported, what it held before) or the one after it.
                const uint64_t first = *std::max_element( held.begin(), held.end() ) + 1u;
                FileFixture fixture( folder, true, false );
                openTogether( fixture, containers );
                ASSERT_TRUE( fixture.users.requests.empty() ) << "kill " << kill << ": a file was damaged";
                for( uint32_t k = 0u; k < containers; ++k )
                {
                    const std::string text = fixture.read( crashContainer( k ) );
                    const uint64_t number = crashVersionOf( text, k );
                    ASSERT_NE( number, ~uint64_t( 0u ) ) << "kill " << kill << ", container " << k << ": torn or "
                                                         << "foreign content " << text.substr( 0u, 24u );
                    const uint64_t older = reported != 0u ? reported : held[ k ];
                    const uint64_t newer = reported != 0u ? reported + 1u : first;
                    EXPECT_TRUE( number == older || number == newer )
                        << "kill " << kill << ", container " << k << ": read " << number << ", expected " << older
                        << " or " << newer;
                    held[ k ] = number;
                }
            }
            // How many kills the budget allowed, for whoever reads the run's output.
            testing::Test::RecordProperty( "kills", kill );
            printf( "%d kills of a writer of %u container(s)\n", kill, containers );
            removeFolder( folder );
        }
    }

    // The child side of the kill tests, run by the exec'd test program when the killing one has threads of its own.
    TEST( FileSaveDataProviderCrash, ChildWriter )
    {
        const char* pFolder = getenv( "QUOR_SAVEDATA_CRASH_FOLDER" );
        if( pFolder == nullptr )
        {
            GTEST_SKIP() << "run by the kill test only";
        }
        const char* pCount = getenv( "QUOR_SAVEDATA_CRASH_CONTAINERS" );
        const char* pAppend = getenv( "QUOR_SAVEDATA_CRASH_APPEND" );
        runCrashWriter( pFolder, pCount != nullptr ? uint32_t( std::clamp( atoi( pCount ), 1, 8 ) ) : 1u,
                        pAppend != nullptr && pAppend[ 0 ] == '1' );
    }

    // A writer killed with SIGKILL at random moments: every time, the container opens with a version the writer
    // completed or the one it was writing, never a torn or mixed image.
    TEST( FileSaveDataProviderCrash, KilledWriterLeavesACompleteImage )
    {
        killWritersAndCheck( 1u, 200, std::chrono::seconds( 150 ) );
    }

    // The same with three containers of one user written at once: each of them, on its own, holds the version
    // completed last or the one being written, and never another container's content.
    TEST( FileSaveDataProviderCrash, KilledWriterOfSeveralContainersLeavesEachACompleteImage )
    {
        killWritersAndCheck( 3u, 60, std::chrono::seconds( 150 ) );
    }

    // The same for a writer whose versions are appended as change records behind the image: a kill in the middle
    // of an append leaves the version before it.
    TEST( FileSaveDataProviderCrash, KilledAppendingWriterLeavesTheLastOrTheNextVersion )
    {
        killWritersAndCheck( 2u, 120, std::chrono::seconds( 120 ), true );
    }
}

namespace quor::test
{
    namespace
    {
        // Every blob of the container, compared with what it should hold: "" when they agree, else the keys that
        // differ (the blobs are too long to print).
        std::string compareContents( SaveDataSystem* pSystem, const SaveContainerId& id, const Contents& expected )
        {
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, id, true );
            if( lock.pToken == nullptr )
            {
                return "<error " + std::to_string( lock.error ) + ">";
            }
            std::vector< SaveBlobId > keys( 1024u );
            SaveBlobIdArray list{ keys.data(), 0u, uint32_t( keys.size() ) };
            SaveDataSystem::listContainerBlobKeys( lock.pToken, &list );
            std::string difference;
            if( list.count != expected.size() )
            {
                difference += std::to_string( list.count ) + " blobs instead of " + std::to_string( expected.size() ) + "; ";
            }
            for( uint32_t i = 0u; i < list.count; ++i )
            {
                const SaveDataBlobBytes bytes = SaveDataSystem::getContainerBlob( pSystem, lock.pToken, keys[ i ] );
                const auto found = expected.find( keys[ i ] );
                if( bytes.error != ErrorId_Ok || found == expected.end() ||
                    found->second != std::string( reinterpret_cast< const char* >( bytes.pData ), bytes.size ) )
                {
                    difference += "blob " + std::to_string( getSaveBlobIndex( keys[ i ] ) ) + " differs; ";
                }
            }
            SaveDataSystem::unlockContainer( pSystem, lock.pToken );
            return difference;
        }

        // What another save-data system finds in the folder's container, as a start would: "" when it holds the
        // expected blobs.
        std::string compareReopened( const std::string& folder, const SaveContainerId& id, const Contents& expected )
        {
            FileFixture reopened( folder, true, false );
            if( reopened.open( id ) != ErrorId_Ok )
            {
                return "the container does not open";
            }
            return compareContents( reopened.pSystem, id, expected );
        }

        uint64_t bytesWrittenTo( FileSystem* pFileSystem )
        {
            FileSystemStatistics statistics{};
            FileSystem::copyStatistics( &statistics, pFileSystem );
            return statistics.devices[ FileDeviceStatisticsIndex_Native ].bytesWritten;
        }

        // Bytes that zstd cannot shrink: a blob's compressed size is about its own.
        std::string randomText( std::mt19937& random, size_t size )
        {
            std::string text( size, '\0' );
            for( char& c : text )
            {
                c = char( random() & 0xffu );
            }
            return text;
        }

        void putBlobs( FileFixture& fixture, const SaveContainerId& id, const Contents& blobs )
        {
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
            ASSERT_EQ( lock.error, ErrorId_Ok );
            for( const auto& [ key, text ] : blobs )
            {
                SaveDataSystem::updateContainerBlob( fixture.pSystem, lock.pToken, key, text.data(), text.size() );
            }
            SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
        }

        // The write-back delay (0 for the fixture's containers) runs out: the worker writes on its own, as a playing
        // island's container is written.
        void writeAfterTheDelay( FileFixture& fixture )
        {
            s_fakeNow += 1u;
            fixture.settle();
        }

        constexpr SaveBlobTag ChunkTag = makeSaveBlobTag( 'C', 'H', 'N', 'K' );
    }

    // A container written whole once and then changed a blob or two at a time: each write after the delay costs the
    // changed blobs' bytes, not the container's, and a load after each one (by another save-data system, as a start
    // would) holds every change. A flush writes it whole again, and so does the close, which leaves one image.
    TEST( FileSaveDataProvider, WritesAfterTheDelayCostTheChangedBlobsAndEveryLoadHoldsTheLatest )
    {
        const std::string folder = makeTemporaryFolder();
        const std::string base = folder + "/" + FileName;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        std::mt19937 random( 133u );
        Contents expected;
        constexpr uint32_t BlobCount = 48u;
        constexpr size_t BlobSize = 2000u;
        for( uint32_t i = 0u; i < BlobCount; ++i )
        {
            expected[ makeSaveBlobId( ChunkTag, i ) ] = randomText( random, BlobSize );
        }
        {
            FileFixture fixture( folder, true, false );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            putBlobs( fixture, id, expected );
            writeAfterTheDelay( fixture );
            const uint64_t imageSize = readFile( base ).size();
            ASSERT_GT( imageSize, BlobCount * BlobSize );
            for( uint32_t round = 0u; round < 8u; ++round )
            {
                SCOPED_TRACE( round );
                Contents changed;
                for( uint32_t k = 0u; k <= round % 3u; ++k )
                {
                    changed[ makeSaveBlobId( ChunkTag, uint32_t( random() % BlobCount ) ) ] = randomText( random, BlobSize );
                }
                for( const auto& [ key, text ] : changed )
                {
                    expected[ key ] = text;
                }
                putBlobs( fixture, id, changed );
                const uint64_t before = bytesWrittenTo( fixture.pFileSystem );
                writeAfterTheDelay( fixture );
                const uint64_t written = bytesWrittenTo( fixture.pFileSystem ) - before;
                // The blobs (zstd adds a few bytes to bytes it cannot shrink), their table entries and the record's
                // header.
                EXPECT_GE( written, changed.size() * BlobSize );
                EXPECT_LE( written, changed.size() * ( BlobSize + 32u + SaveContainerImageEntrySize ) +
                                        SaveContainerChangeHeaderSize );
                EXPECT_FALSE( fileExists( base + ".journal" ) );
                EXPECT_FALSE( fileExists( base + ".backup" ) ) << "nothing was renamed";
                ASSERT_EQ( compareContents( fixture.pSystem, id, expected ), "" );

                ASSERT_EQ( compareReopened( folder, id, expected ), "" );
            }
            EXPECT_GT( readFile( base ).size(), imageSize ) << "the changes are behind the image";

            // A flush is a checkpoint: the container goes out whole, through the journal, and the old file with its
            // changes becomes the backup.
            const std::vector< uint8_t > withChanges = readFile( base );
            Contents flushed{ { makeSaveBlobId( ChunkTag, 0u ), "flushed" } };
            expected[ makeSaveBlobId( ChunkTag, 0u ) ] = "flushed";
            putBlobs( fixture, id, flushed );
            SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
            fixture.settle();
            EXPECT_EQ( readFile( base + ".backup" ), withChanges );
            const std::vector< uint8_t > flushedFile = readFile( base );
            EXPECT_EQ( checkContainerImage( flushedFile.data(), flushedFile.size() ), SaveContainerImageProblem_None );
            EXPECT_EQ( detail::getContainerImageEnd( flushedFile.data(), flushedFile.size() ), flushedFile.size() );

            // More changes, then the close: the file is one image again, holding all of them.
            Contents last{ { makeSaveBlobId( ChunkTag, 1u ), "before the close" } };
            expected[ makeSaveBlobId( ChunkTag, 1u ) ] = "before the close";
            putBlobs( fixture, id, last );
            writeAfterTheDelay( fixture );
            EXPECT_GT( readFile( base ).size(), flushedFile.size() );
            SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
            fixture.settle();
            const std::vector< uint8_t > closed = readFile( base );
            EXPECT_EQ( detail::getContainerImageEnd( closed.data(), closed.size() ), closed.size() )
                << "the close writes the container whole";
        }
        EXPECT_EQ( compareReopened( folder, id, expected ), "" );
        removeFolder( folder );
    }

    // Appended changes stay within a budget of the image's size: past it the container is written whole, and the
    // bytes written stay within a small multiple of the changed blobs' however long the container keeps changing.
    TEST( FileSaveDataProvider, AppendedChangesAreWrittenWholeOnceTheyOutgrowTheImage )
    {
        const std::string folder = makeTemporaryFolder();
        const std::string base = folder + "/" + FileName;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        std::mt19937 random( 7u );
        Contents expected;
        constexpr uint32_t BlobCount = 16u;
        constexpr size_t BlobSize = 24000u;  // an image of 375 KiB: above the least budget
        for( uint32_t i = 0u; i < BlobCount; ++i )
        {
            expected[ makeSaveBlobId( ChunkTag, i ) ] = randomText( random, BlobSize );
        }
        {
            FileFixture fixture( folder, true, false );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            putBlobs( fixture, id, expected );
            writeAfterTheDelay( fixture );
            const uint64_t imageSize = readFile( base ).size();
            const uint64_t start = bytesWrittenTo( fixture.pFileSystem );
            uint64_t changedBytes = 0u;
            uint32_t wholeWrites = 0u;
            for( uint32_t round = 0u; round < 40u; ++round )
            {
                Contents changed{ { makeSaveBlobId( ChunkTag, round % BlobCount ), randomText( random, BlobSize ) } };
                expected.insert_or_assign( changed.begin()->first, changed.begin()->second );
                changedBytes += BlobSize;
                putBlobs( fixture, id, changed );
                writeAfterTheDelay( fixture );
                const uint64_t size = readFile( base ).size();
                ASSERT_LE( size, 2u * imageSize + BlobSize + 128u ) << "round " << round;
                wholeWrites += size < imageSize + BlobSize ? 1u : 0u;
            }
            EXPECT_GE( wholeWrites, 2u );
            const uint64_t written = bytesWrittenTo( fixture.pFileSystem ) - start;
            EXPECT_LE( written, 3u * changedBytes ) << "whole writes are rare";
            EXPECT_EQ( compareContents( fixture.pSystem, id, expected ), "" );
        }
        EXPECT_EQ( compareReopened( folder, id, expected ), "" );
        removeFolder( folder );
    }

    // A crash in the middle of an append leaves its record cut short: the container opens with the changes before it
    // (with a warning naming the bytes passed over), whatever the point of the cut, and so it does with a record
    // whose bytes were damaged. Bytes after a sound record do no harm. The next write after such an open is whole.
    TEST( FileSaveDataProvider, AnAppendCutShortOpensWithTheChangesBeforeIt )
    {
        const std::string imagesFolder = makeTemporaryFolder();
        const std::string imagesBase = imagesFolder + "/" + FileName;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        std::mt19937 random( 11u );
        const Contents first{ { Blob, "first" }, { makeSaveBlobId( ChunkTag, 1u ), randomText( random, 300u ) } };
        const Contents second{ { Blob, "second" }, { makeSaveBlobId( ChunkTag, 1u ), first.at( makeSaveBlobId( ChunkTag, 1u ) ) } };
        std::vector< uint8_t > image;
        std::vector< uint8_t > appended;
        {
            FileFixture fixture( imagesFolder, true, false );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            putBlobs( fixture, id, first );
            writeAfterTheDelay( fixture );
            image = readFile( imagesBase );
            putBlobs( fixture, id, Contents{ { Blob, "second" } } );
            writeAfterTheDelay( fixture );
            appended = readFile( imagesBase );
        }
        removeFolder( imagesFolder );
        ASSERT_GT( appended.size(), image.size() + SaveContainerChangeHeaderSize );

        struct Case
        {
            std::string name;
            std::vector< uint8_t > main;
            const Contents* pExpected;
            bool warned;
        };
        std::vector< Case > cases;
        for( uint64_t cut = image.size() + 1u; cut < appended.size(); cut += cut < image.size() + 20u ? 1u : 7u )
        {
            cases.push_back( Case{ "cut at " + std::to_string( cut ),
                                   std::vector< uint8_t >( appended.begin(), appended.begin() + int64_t( cut ) ), &first,
                                   true } );
        }
        for( uint64_t at = image.size(); at < appended.size(); at += 5u )
        {
            std::vector< uint8_t > damaged = appended;
            damaged[ at ] ^= 0x40u;
            cases.push_back( Case{ "damaged at " + std::to_string( at ), damaged, &first, true } );
        }
        std::vector< uint8_t > trailing = appended;
        trailing.insert( trailing.end(), appended.begin() + int64_t( image.size() ), appended.end() - 3 );
        cases.push_back( Case{ "the start of the same record again behind it", trailing, &second, true } );
        cases.push_back( Case{ "complete", appended, &second, false } );
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.name );
            const std::string folder = makeTemporaryFolder();
            const std::string base = folder + "/" + FileName;
            writeFile( base, c.main.data(), c.main.size() );
            {
                FileFixture fixture( folder, true, false );
                std::string difference;
                const std::string output = captureOutput(
                    [ & ]
                    {
                        fixture.open( id );
                        difference = compareContents( fixture.pSystem, id, *c.pExpected );
                    } );
                EXPECT_EQ( difference, "" );
                EXPECT_TRUE( fixture.users.requests.empty() );
                EXPECT_EQ( output.find( "is read without the last" ) != std::string::npos, c.warned ) << output;

                // Written whole from what was read: the passed-over bytes are gone for good.
                putBlobs( fixture, id, Contents{ { Blob, "third" } } );
                writeAfterTheDelay( fixture );
                const std::vector< uint8_t > rewritten = readFile( base );
                EXPECT_EQ( detail::getContainerImageEnd( rewritten.data(), rewritten.size() ), rewritten.size() );
            }
            Contents third = *c.pExpected;
            third[ Blob ] = "third";
            EXPECT_EQ( compareReopened( folder, id, third ), "" );
            removeFolder( folder );
        }
    }

    // A blob removed since the last write cannot be said by a record: the container is written whole.
    TEST( FileSaveDataProvider, ARemovalWritesTheContainerWhole )
    {
        const std::string folder = makeTemporaryFolder();
        const std::string base = folder + "/" + FileName;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        {
            FileFixture fixture( folder, true, false );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            putBlobs( fixture, id, Contents{ { Blob, "kept" }, { BulkBlob, "removed" } } );
            writeAfterTheDelay( fixture );
            putBlobs( fixture, id, Contents{ { Blob, "kept, changed" } } );
            writeAfterTheDelay( fixture );
            EXPECT_FALSE( fileExists( base + ".backup" ) );
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
            ASSERT_EQ( lock.error, ErrorId_Ok );
            SaveDataSystem::deleteContainerBlob( fixture.pSystem, lock.pToken, BulkBlob );
            SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
            writeAfterTheDelay( fixture );
            EXPECT_TRUE( fileExists( base + ".backup" ) ) << "written through the journal";
            const std::vector< uint8_t > file = readFile( base );
            EXPECT_EQ( detail::getContainerImageEnd( file.data(), file.size() ), file.size() );
        }
        EXPECT_EQ( compareReopened( folder, id, ( Contents{ { Blob, "kept, changed" } } ) ), "" );
        removeFolder( folder );
    }

    // A close writes a file with change records whole once more; when that write fails, the file still holds every
    // change (image and records, complete): the container closes without being counted as unwritten, and opens with
    // all of it.
    TEST( FileSaveDataProvider, AFailedWholeWriteAtTheCloseLosesNothing )
    {
        const std::string folder = makeTemporaryFolder();
        const std::string base = folder + "/" + FileName;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        const Contents expected{ { Blob, "changed" }, { BulkBlob, "kept" } };
        {
            FileFixture fixture( folder, true, false );
            ASSERT_EQ( fixture.open( id ), ErrorId_Ok );
            putBlobs( fixture, id, Contents{ { Blob, "first" }, { BulkBlob, "kept" } } );
            writeAfterTheDelay( fixture );
            putBlobs( fixture, id, Contents{ { Blob, "changed" } } );
            writeAfterTheDelay( fixture );
            const std::vector< uint8_t > withChanges = readFile( base );
            ASSERT_LT( detail::getContainerImageEnd( withChanges.data(), withChanges.size() ), withChanges.size() );
            // The journal cannot be written: a folder stands in its place.
            ASSERT_EQ( mkdir( ( base + ".journal" ).c_str(), 0700 ), 0 );
            const std::string output = captureOutput(
                [ & ]
                {
                    SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
                    fixture.settle();
                } );
            EXPECT_NE( output.find( "Could not write '" + base + ".journal'" ), std::string::npos ) << output;
            EXPECT_EQ( output.find( "is closed without its last changes" ), std::string::npos ) << output;
            EXPECT_EQ( SaveDataSystem::getUnwrittenContainerCount( fixture.pSystem ), 0u );
            EXPECT_EQ( readFile( base ), withChanges );
            rmdir( ( base + ".journal" ).c_str() );
        }
        EXPECT_EQ( compareReopened( folder, id, expected ), "" );
        removeFolder( folder );
    }
}
