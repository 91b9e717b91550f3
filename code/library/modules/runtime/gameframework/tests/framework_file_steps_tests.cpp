/*
 * Tests for the framework's file-system start-up steps, driven one step at a time: task system,
 * file system, the app and game-build mounts, the content package mount and the ini read, each
 * later shut down in reverse order. FileStepContext points every allocator slot of the context at
 * a recording allocator, so each test can end by checking that no block is left live. The package
 * step is checked with a main qfc archive alone, with a small qfc archive laid over it, with an
 * empty small archive and with a zip archive. When the package step fails, it must raise the
 * file-system fatal error and name the broken files. A last test checks how many task workers a
 * pool gets from the processor count and a limit.
 */
#include "gameframework/sources/global/game_framework.h"

#include "testsupport/sources/global/test_allocator.h"
#include "file/sources/global/file_system.h"
#include "file/sources/global/qfc_archive.h"
#include "file/tools/qfc_writer.h"
#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "gameframework/sources/global/fatal_error.h"
#include "gameframework/sources/global/framework_file_steps.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // A context whose file-system steps the test calls one by one, over the tests' allocator.
        struct FileStepContext
        {
            // Every allocator slot of the context points here, so getLiveCount reveals any block a
            // step left behind.
            test::RecordingAllocator allocator;
            // The native folder the context's temp path is parsed from; the tests read its files
            // back under /cache.
            test::TempFolder temp;
            // The native folder each test names as the game-build path; its files appear under
            // /gamebuild_path.
            test::TempFolder gamebuild;
            test::FakeApplication application;
            test::Arguments arguments{ { "program" } };
            std::unique_ptr< GameFramework > pContext = test::makeFramework();

            FileStepContext()
            {
                GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), "gf_files", &application );
                // Every slot is redirected, so no step allocates outside the recorder.
                for( MemoryAllocator*& pAllocator : pContext->pAllocators )
                {
                    pAllocator = &allocator;
                }
                pContext->tempPath.parse( temp.path().c_str(), true );
            }

            ~FileStepContext()
            {
                // The slots are cleared in the destructor body, which runs before the members are
                // destroyed, so the context is destroyed with no allocator set.
                for( MemoryAllocator*& pAllocator : pContext->pAllocators )
                {
                    pAllocator = nullptr;
                }
            }

            bool initialize( FrameworkStepId step )
            {
                // Returns true once the step has reached its end; tests expect false for a step
                // that fails.
                return test::initializeStepUntilDone( pContext.get(), step );
            }

            // Each shut-down must report success, including for steps that never ran (see
            // ShutDownsWithoutAFileSystemDoNothing).
            void shutdown( FrameworkStepId step ) { EXPECT_TRUE( GameFramework::shutdownStep( pContext.get(), step, true ) ); }

            std::string readWhole( const char* pPath )
            {
                // The read goes through the context's file system using the recording allocator,
                // so the buffer counts as live until it is freed below.
                const MemoryRangeResult read =
                    FileSystem::readWholeFileSync( GameFramework::getFileSystem( pContext.get() ), &allocator, pPath );
                if( !read.isOk() )
                {
                    return std::string( "<" ) + getErrorText( read.error ) + ">";
                }
                std::string text( static_cast< const char* >( read.value.pData ), read.value.size );
                // Freed with the same allocator, so the leak check at the end of each test stays
                // at zero.
                allocator.free( read.value.pData, 0u );
                return text;
            }
        };
    }

    TEST( FrameworkFileSteps, TheStepsMountTheFixedPathsAndTheShutDownsRemoveEverything )
    {
        test::TraceRecorder recorder;
        FileStepContext steps;
        test::writeTextFile( steps.temp / "cached.txt", "cached" );
        test::writeTextFile( steps.gamebuild / "data.txt", "game data" );
        // With no qfc or zip package named, the trace below shows /content aliasing /gamebuild and
        // /gamebuild aliasing /gamebuild_path, so files come straight from the native folder.
        steps.pContext->pContentPackageName = nullptr;
        steps.pContext->pZipPackageName = nullptr;
        steps.pContext->pGamebuildNativePath = steps.gamebuild.path().c_str();

        ASSERT_TRUE( steps.initialize( FrameworkStepId_TaskSystem ) );
        ASSERT_NE( nullptr, steps.pContext->pTaskSystem );
        ASSERT_TRUE( steps.initialize( FrameworkStepId_FileSystem ) );
        ASSERT_NE( nullptr, GameFramework::getFileSystem( steps.pContext.get() ) );
        ASSERT_TRUE( steps.initialize( FrameworkStepId_MountApp ) );
        ASSERT_TRUE( steps.initialize( FrameworkStepId_MountGamebuild ) );
        ASSERT_TRUE( steps.initialize( FrameworkStepId_MountPackage ) );
        ASSERT_TRUE( steps.initialize( FrameworkStepId_ReadIniVariables ) );

        // /cache reaches the temp folder, /gamebuild and /content reach the game-build folder
        // through their aliases, and /app reaches a native folder holding gameframework_tests.
        EXPECT_EQ( "cached", steps.readWhole( "/cache/cached.txt" ) );
        EXPECT_EQ( "game data", steps.readWhole( "/gamebuild_path/data.txt" ) );
        EXPECT_EQ( "game data", steps.readWhole( "/content/data.txt" ) );
        EXPECT_NE( "<file not found>", steps.readWhole( "/app/gameframework_tests" ) );

        // The steps traced the mount tree while starting up; each expected line names a mount, its
        // kind and its target.
        std::string tree;
        for( const test::TraceRecorder::Text& text : recorder.texts )
        {
            tree += text.text;
        }
        for( const char* pLine : { "+--\"shader\":  (#0) Alias -> '/rom/'", "+--\"content\":  (#0) Alias -> '/gamebuild/'",
                                   "+--\"gamebuild\":  (#0) Alias -> '/gamebuild_path/'", "+--\"app\":  (#0) Native -> '" } )
        {
            EXPECT_NE( std::string::npos, tree.find( pLine ) ) << pLine;
        }

        // Shut down in the reverse of start-up order.
        for( const FrameworkStepId step : { FrameworkStepId_MountPackage, FrameworkStepId_MountGamebuild,
                                            FrameworkStepId_MountApp, FrameworkStepId_FileSystem,
                                            FrameworkStepId_TaskSystem } )
        {
            steps.shutdown( step );
        }
        EXPECT_EQ( nullptr, GameFramework::getFileSystem( steps.pContext.get() ) );
        EXPECT_EQ( nullptr, steps.pContext->pTaskSystem );
        // Any block still live is named in the failure message.
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
    }

    namespace
    {
        // Also keeps the names of the blocks in the order they were freed.
        class FreeOrderAllocator : public test::RecordingAllocator
        {
          public:
            // The block's name is looked up before the base class frees it, while it is still
            // among the live blocks.
            void free( void* pMemory, uint32_t flags ) override
            {
                {
                    // The lock keeps concurrent frees from racing on the names list.
                    const std::lock_guard< std::mutex > lock( m_namesMutex );
                    const auto found = liveBlocks.find( pMemory );
                    freedNames.push_back( found != liveBlocks.end() ? found->second.name : "<unknown>" );
                }
                test::RecordingAllocator::free( pMemory, flags );
            }

            // Names in free order; a block not recorded as live is listed as "<unknown>".
            std::vector< std::string > freedNames;

          private:
            std::mutex m_namesMutex;
        };

        // Packs the files {relative name, content} into "<folder>/<name>.qfc_dir" and ".qfc_data".
        void writeQfcFixture( const test::TempFolder& folder, const std::string& name,
                              const std::vector< std::pair< std::string, std::string > >& files )
        {
            // A fresh source folder per call; the files are written there and then packed into the
            // target folder.
            test::TempFolder source;
            for( const auto& file : files )
            {
                // Nested names such as "data/main_only.txt" need their folders created first.
                std::filesystem::create_directories( std::filesystem::path( source / file.first ).parent_path() );
                test::writeTextFile( source / file.first, file.second );
            }
            // An ASSERT inside a void helper only returns from the helper; the calling test goes
            // on.
            ASSERT_EQ( ErrorId_Ok, writeQfcArchive( source.path().c_str(), ( folder / name ).c_str() ) );
        }

        // Concatenates every traced text so tests can search for lines and compare their
        // positions.
        std::string joinTexts( const test::TraceRecorder& recorder )
        {
            std::string joined;
            for( const test::TraceRecorder::Text& text : recorder.texts )
            {
                joined += text.text;
            }
            return joined;
        }

        // "/gamebuild_path" is the test's game-build folder, the package the named qfc pair or zip archive in it.
        void useGameBuildFolder( FileStepContext& steps, const char* pContentPackageName, const char* pZipPackageName )
        {
            steps.pContext->pContentPackageName = pContentPackageName;
            steps.pContext->pZipPackageName = pZipPackageName;
            steps.pContext->pGamebuildNativePath = steps.gamebuild.path().c_str();
        }

        // Brings the steps up to the package mount; true when the package step finished.
        bool mountUpToPackage( FileStepContext& steps )
        {
            // Each earlier step must finish. A failure there is reported with the step's id, and
            // the helper returns false.
            for( const FrameworkStepId step : { FrameworkStepId_TaskSystem, FrameworkStepId_FileSystem,
                                                FrameworkStepId_MountApp, FrameworkStepId_MountGamebuild } )
            {
                if( !steps.initialize( step ) )
                {
                    ADD_FAILURE() << "step " << int( step );
                    return false;
                }
            }
            // A package-step failure is not reported here, so tests can expect it to fail.
            return steps.initialize( FrameworkStepId_MountPackage );
        }

        void shutDownFromPackage( FileStepContext& steps )
        {
            // The reverse of mountUpToPackage's order; each shut-down must succeed even when its
            // step failed or never ran.
            for( const FrameworkStepId step : { FrameworkStepId_MountPackage, FrameworkStepId_MountGamebuild,
                                                FrameworkStepId_MountApp, FrameworkStepId_FileSystem,
                                                FrameworkStepId_TaskSystem } )
            {
                steps.shutdown( step );
            }
        }
    }

    TEST( FrameworkFileSteps, TheQfcPackageLaysTheSmallArchiveOverTheMainOneAndTakesThemDownInReverse )
    {
        test::TraceRecorder recorder;
        // Declared before steps, so it outlives the context whose slots are moved to it below.
        FreeOrderAllocator allocator;
        FileStepContext steps;
        // This replaces the slots FileStepContext set, so that frees are recorded in order;
        // readWhole still reads with the context's own recording allocator.
        for( MemoryAllocator*& pAllocator : steps.pContext->pAllocators )
        {
            pAllocator = &allocator;
        }
        writeQfcFixture( steps.gamebuild, "core",
                         { { "shared.txt", "from the main archive" }, { "data/main_only.txt", "main only" } } );
        // core_small holds only shared.txt, with different content, so the text read back shows
        // which archive answered.
        writeQfcFixture( steps.gamebuild, "core_small", { { "shared.txt", "from the small archive" } } );
        useGameBuildFolder( steps, "core", nullptr );

        ASSERT_TRUE( mountUpToPackage( steps ) );
        const GameFrameworkMounts& mounts = steps.pContext->mounts;
        // The main archive mount, the small package's memory file and the small archive over it
        // each hold a nonzero handle while mounted, and 0 after shut-down.
        EXPECT_NE( 0u, mounts.gamebuild );
        EXPECT_NE( 0u, mounts.smallPackageFile );
        EXPECT_NE( 0u, mounts.smallArchive );
        // The small package's data is held whole in memory, so its size equals the size of the
        // .qfc_data file.
        EXPECT_EQ( std::filesystem::file_size( steps.gamebuild / "core_small.qfc_data" ), mounts.smallPackage.size );
        // Kept so this block can be recognised among the frees at shut-down.
        const void* pSmallPackage = mounts.smallPackage.pData;

        // A file in both comes from the small archive, one only in the main archive from there.
        EXPECT_EQ( "from the small archive", steps.readWhole( "/gamebuild/shared.txt" ) );
        EXPECT_EQ( "from the small archive", steps.readWhole( "/content/shared.txt" ) );
        EXPECT_EQ( "main only", steps.readWhole( "/gamebuild/data/main_only.txt" ) );
        // A name found in neither archive is reported as not found.
        EXPECT_EQ( "<file not found>", steps.readWhole( "/gamebuild/missing.txt" ) );

        recorder.texts.clear();
        framework::traceMountTree( steps.pContext.get() );
        const std::string tree = joinTexts( recorder );
        // The mount tree must list the small archive above the main one.
        const size_t small = tree.find( "Archive -> '/gamebuild_path/core_small'" );
        const size_t main = tree.find( "Archive -> '/gamebuild_path/core'\n" );
        ASSERT_NE( std::string::npos, small ) << tree;
        ASSERT_NE( std::string::npos, main ) << tree;
        EXPECT_LT( small, main ) << tree;
        // The tree also names the small package's data file.
        EXPECT_NE( std::string::npos, tree.find( "core_small.qfc_data" ) ) << tree;

        // Small archive, its memory file, the memory, the main archive: each directory and the small package were
        // read whole from the game-build folder, so their frees show the order.
        allocator.freedNames.clear();
        // freed is not cleared here, so entries from this shut-down start at freedBefore.size(),
        // lining up index for index with the just-cleared freedNames.
        const std::vector< void* > freedBefore = allocator.freed;
        steps.shutdown( FrameworkStepId_MountPackage );
        EXPECT_EQ( 0u, mounts.gamebuild );
        EXPECT_EQ( 0u, mounts.smallPackageFile );
        EXPECT_EQ( 0u, mounts.smallArchive );
        EXPECT_EQ( nullptr, mounts.smallPackage.pData );
        std::vector< const void* > wholeFiles;
        for( size_t index = 0u; index < allocator.freedNames.size(); ++index )
        {
            // Only blocks read whole from the game-build folder count: the two directories and the
            // small package data.
            if( allocator.freedNames[ index ] == "NativeFileDev:WholeFile" )
            {
                wholeFiles.push_back( allocator.freed[ freedBefore.size() + index ] );
            }
        }
        ASSERT_EQ( 3u, wholeFiles.size() );
        // Matching the order above: the first whole-file free is the small archive's directory,
        // the second is the small package memory, and the third is the main archive's directory.
        EXPECT_NE( pSmallPackage, wholeFiles[ 0 ] );
        EXPECT_EQ( pSmallPackage, wholeFiles[ 1 ] );
        EXPECT_NE( pSmallPackage, wholeFiles[ 2 ] );
        // After the package step's shut-down, the small archive no longer answers.
        EXPECT_NE( "from the small archive", steps.readWhole( "/gamebuild/shared.txt" ) );

        for( const FrameworkStepId step : { FrameworkStepId_MountGamebuild, FrameworkStepId_MountApp,
                                            FrameworkStepId_FileSystem, FrameworkStepId_TaskSystem } )
        {
            steps.shutdown( step );
        }
        EXPECT_EQ( 0u, allocator.getLiveCount() ) << allocator.getFirstLiveName();
    }

    TEST( FrameworkFileSteps, WithoutASmallPackageTheMainArchiveServesAlone )
    {
        test::TraceRecorder recorder;
        FileStepContext steps;
        // No core_small files are written, so the package step must succeed on the main archive
        // alone.
        writeQfcFixture( steps.gamebuild, "core", { { "shared.txt", "from the main archive" } } );
        useGameBuildFolder( steps, "core", nullptr );

        ASSERT_TRUE( mountUpToPackage( steps ) );
        // A missing small package is not a fatal error.
        EXPECT_EQ( 0, steps.pContext->fatalErrorCode );
        const std::vector< std::string > lines = recorder.withPrefix( "[GameFramework] No small content package" );
        ASSERT_EQ( 1u, lines.size() );
        EXPECT_EQ( "[GameFramework] No small content package found\n", lines[ 0 ] );
        for( const test::TraceRecorder::Text& text : recorder.texts )
        {
            if( text.text == lines[ 0 ] )
            {
                // The missing small package is reported once, at info level.
                EXPECT_EQ( TraceLevel_Info, text.level );
            }
        }
        EXPECT_NE( 0u, steps.pContext->mounts.gamebuild );
        EXPECT_EQ( 0u, steps.pContext->mounts.smallPackageFile );
        EXPECT_EQ( 0u, steps.pContext->mounts.smallArchive );
        EXPECT_EQ( "from the main archive", steps.readWhole( "/gamebuild/shared.txt" ) );

        shutDownFromPackage( steps );
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
    }

    TEST( FrameworkFileSteps, AnEmptySmallArchiveIsMountedAndEveryFileComesFromTheMainOne )
    {
        // Its data file has no bytes at all: the memory file and the archive over it still mount.
        test::TraceRecorder recorder;
        FileStepContext steps;
        writeQfcFixture( steps.gamebuild, "core", { { "shared.txt", "from the main archive" } } );
        // An archive of no files; the check below confirms its .qfc_data is empty.
        writeQfcFixture( steps.gamebuild, "core_small", {} );
        ASSERT_EQ( 0u, std::filesystem::file_size( steps.gamebuild / "core_small.qfc_data" ) );
        useGameBuildFolder( steps, "core", nullptr );

        ASSERT_TRUE( mountUpToPackage( steps ) );
        // The archive over zero bytes still mounts and reports a size of 0.
        EXPECT_NE( 0u, steps.pContext->mounts.smallArchive );
        EXPECT_EQ( 0u, steps.pContext->mounts.smallPackage.size );
        EXPECT_EQ( "from the main archive", steps.readWhole( "/gamebuild/shared.txt" ) );
        shutDownFromPackage( steps );
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
    }

    TEST( FrameworkFileSteps, AGamebuildPackageThatCannotBeMountedIsFatalErrorNine )
    {
        struct Case
        {
            const char* pName;
            // Builds the game-build folder's files for the case before the steps run.
            std::function< void( const test::TempFolder& ) > prepare;
            std::string contentPackageName;
            const char* pError;
            const char* pArchive;  // the archive named on disk; null: none (its path does not fit)
        };
        const Case cases[] = {
            { "no main archive", []( const test::TempFolder& ) {}, "core", "file not found", "core" },
            { "main directory damaged",
              []( const test::TempFolder& folder )
              {
                  writeQfcFixture( folder, "core", { { "a.txt", "a" } } );
                  // A valid pair is written first, so only the directory is damaged.
                  test::writeTextFile( folder / "core.qfc_dir", "QFC0 but not a directory" );
              },
              "core", "corrupt data", "core" },
            // The small package's data is there, its directory is not: that is a broken game build, not a
            // missing small package.
            { "small directory missing",
              []( const test::TempFolder& folder )
              {
                  writeQfcFixture( folder, "core", { { "a.txt", "a" } } );
                  writeQfcFixture( folder, "core_small", { { "a.txt", "b" } } );
                  // The data file is present but the directory is removed.
                  std::filesystem::remove( folder / "core_small.qfc_dir" );
              },
              "core", "file not found", "core_small" },
            { "name too long", []( const test::TempFolder& ) {}, std::string( 300u, 'n' ), "path too long", nullptr },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            test::TraceRecorder recorder;
            // A fresh context per case, so leak counts and traces don't mix between cases.
            FileStepContext steps;
            entry.prepare( steps.gamebuild );
            useGameBuildFolder( steps, entry.contentPackageName.c_str(), nullptr );

            // The package step fails, so mountUpToPackage returns false without adding a failure
            // of its own.
            EXPECT_FALSE( mountUpToPackage( steps ) );
            EXPECT_EQ( GameFrameworkFatalError_FileSystem, steps.pContext->fatalErrorCode );
            EXPECT_TRUE( recorder.contains( std::string( "[GameFramework] Could not mount gamebuild, error: '" ) +
                                            entry.pError + "'\n" ) );
            // Which files of which installation, for the operator who has to put them back.
            const std::vector< std::string > named = recorder.withPrefix( "[GameFramework] The game build archive" );
            if( entry.pArchive == nullptr )
            {
                EXPECT_TRUE( named.empty() );
            }
            else
            {
                // The archive's native path without extension; the message names it and both of
                // its files.
                const std::string archive = steps.gamebuild / entry.pArchive;
                EXPECT_EQ( std::vector< std::string >{ "[GameFramework] The game build archive '" + archive +
                                                       "' (the files '" + archive + ".qfc_dir' and '" + archive +
                                                       ".qfc_data') is missing or damaged: " + entry.pError + "\n" },
                           named );
            }
            // Shut-downs release what exists, also after a step that never finished.
            shutDownFromPackage( steps );
            EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
        }
    }

    TEST( FrameworkFileSteps, AMountThatFailsOnTheWayIsReportedWithTheMountTree )
    {
        test::TraceRecorder recorder;
        FileStepContext steps;
        // No archive files are written, so the core package is missing.
        useGameBuildFolder( steps, "core", nullptr );
        EXPECT_FALSE( mountUpToPackage( steps ) );
        const std::string texts = joinTexts( recorder );
        const size_t error = texts.find( "[GameFramework] Could not mount gamebuild, error: 'file not found'\n" );
        ASSERT_NE( std::string::npos, error );
        // The tree is searched only from the error's position onward, so it must be traced after
        // the error line.
        EXPECT_NE( std::string::npos, texts.find( "+--\"gamebuild_path\":  (#0) Native -> '", error ) ) << texts;
        shutDownFromPackage( steps );
    }

    TEST( FrameworkFileSteps, APackageStepWithoutItsShutDownIsTakenDownWithTheGameBuildMounts )
    {
        // A quit while the step is being entered skips its shut-down; its archives hold files open below
        // "/gamebuild_path", whose unmount must not wait for them.
        for( const bool finished : { false, true } )
        {
            SCOPED_TRACE( finished ? "finished" : "first call only" );
            test::TraceRecorder recorder;
            FileStepContext steps;
            writeQfcFixture( steps.gamebuild, "core", { { "a.txt", "main" } } );
            writeQfcFixture( steps.gamebuild, "core_small", { { "a.txt", "small" } } );
            useGameBuildFolder( steps, "core", nullptr );
            for( const FrameworkStepId step : { FrameworkStepId_TaskSystem, FrameworkStepId_FileSystem,
                                                FrameworkStepId_MountApp, FrameworkStepId_MountGamebuild } )
            {
                ASSERT_TRUE( steps.initialize( step ) );
            }
            if( finished )
            {
                ASSERT_TRUE( steps.initialize( FrameworkStepId_MountPackage ) );
                EXPECT_EQ( "small", steps.readWhole( "/gamebuild/a.txt" ) );
            }
            else
            {
                // A single call that does not finish the step, so the step's shut-down is never
                // run.
                EXPECT_FALSE( GameFramework::initializeStep( steps.pContext.get(), FrameworkStepId_MountPackage, true ) );
            }
            // The package step is not shut down; shutting down MountGamebuild must take its
            // archives down as well, leaving no live blocks in either case.
            for( const FrameworkStepId step : { FrameworkStepId_MountGamebuild, FrameworkStepId_MountApp,
                                                FrameworkStepId_FileSystem, FrameworkStepId_TaskSystem } )
            {
                steps.shutdown( step );
            }
            EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
        }
    }

    TEST( FrameworkFileSteps, AZipPackageIsMountedAtGamebuildInsteadOfTheQfcArchive )
    {
        test::TraceRecorder recorder;
        FileStepContext steps;
        // Made by python3's zipfile: one deflated and one stored entry.
        const std::string zipPath = steps.gamebuild / "package.zip";
        // Needs python3 on the path; the script prints ok only after the archive is written.
        ASSERT_EQ( "ok\n",
                   test::runCommand( "python3 -c \"import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    z.writestr('Data/Deflated.txt', 'deflated ' * 100, zipfile.ZIP_DEFLATED)\n"
                                     "    z.writestr('stored.txt', 'stored', zipfile.ZIP_STORED)\n"
                                     "print('ok')\" '" +
                                     zipPath + "'" ) );
        // The zip name wins over the content package name, whose archive does not exist.
        useGameBuildFolder( steps, "core", "package.zip" );

        // The zip name is used and the missing core archive is never needed, so the step succeeds.
        ASSERT_TRUE( mountUpToPackage( steps ) );
        EXPECT_NE( 0u, steps.pContext->mounts.gamebuild );
        // A zip package mounts no small archive.
        EXPECT_EQ( 0u, steps.pContext->mounts.smallArchive );
        std::string deflated;
        for( int index = 0; index < 100; ++index )
        {
            deflated += "deflated ";
        }
        // The lowercase path finds "Data/Deflated.txt", and the deflated entry reads back
        // expanded.
        EXPECT_EQ( deflated, steps.readWhole( "/gamebuild/data/deflated.txt" ) );
        // /content reaches the stored entry through its alias of /gamebuild.
        EXPECT_EQ( "stored", steps.readWhole( "/content/stored.txt" ) );
        recorder.texts.clear();
        framework::traceMountTree( steps.pContext.get() );
        EXPECT_NE( std::string::npos,
                   joinTexts( recorder ).find( "+--\"gamebuild\":  (#0) Archive -> '/gamebuild_path/package.zip'\n" ) );

        steps.shutdown( FrameworkStepId_MountPackage );
        EXPECT_EQ( 0u, steps.pContext->mounts.gamebuild );
        // After the package shut-down the zip no longer serves /content.
        EXPECT_NE( "stored", steps.readWhole( "/content/stored.txt" ) );
        shutDownFromPackage( steps );
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
    }

    TEST( FrameworkFileSteps, AGamebuildMountThatFailsIsAFatalFileSystemError )
    {
        test::TraceRecorder recorder;
        FileStepContext steps;
        // A relative alias target for the game-build mount is rejected as an invalid argument.
        steps.pContext->pGamebuildAliasTarget = "relative/target";
        // Only the file system step runs before the game-build mount here.
        ASSERT_TRUE( steps.initialize( FrameworkStepId_FileSystem ) );
        EXPECT_FALSE( steps.initialize( FrameworkStepId_MountGamebuild ) );
        EXPECT_EQ( GameFrameworkFatalError_FileSystem, steps.pContext->fatalErrorCode );
        EXPECT_TRUE( recorder.contains( "[GameFramework] Could not mount gamebuild_path, error: 'invalid argument'\n" ) );
        // Shut-downs release what exists, also after a step that never finished.
        steps.shutdown( FrameworkStepId_MountGamebuild );
        // Shut-downs release whatever exists, including after a step that never finished.
        steps.shutdown( FrameworkStepId_FileSystem );
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
    }

    TEST( FrameworkFileSteps, ShutDownsWithoutAFileSystemDoNothing )
    {
        FileStepContext steps;
        // None of these steps ran; each shut-down still reports success and allocates nothing.
        for( const FrameworkStepId step : { FrameworkStepId_MountPackage, FrameworkStepId_MountGamebuild,
                                            FrameworkStepId_MountApp, FrameworkStepId_FileSystem } )
        {
            steps.shutdown( step );
        }
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() );
    }
}

namespace quor
{
    TEST( FrameworkFileSteps, TaskWorkersPerPoolFollowTheProcessorCountAndTheLimit )
    {
        struct Case
        {
            uint32_t processors;
            int32_t limit;
            uint32_t workers;
        };
        // With a limit of -1 the count follows the processors alone (1 gives 0, 2 gives 1, 3 gives
        // 1, 8 gives 6); limits of 2 and 0 cap the 6 that 8 processors give.
        const Case cases[] = { { 1u, -1, 0u }, { 2u, -1, 1u }, { 3u, -1, 1u }, { 8u, -1, 6u }, { 8u, 2, 2u }, { 8u, 0, 0u } };
        for( const Case& entry : cases )
        {
            // Each failure names the processor count and the limit.
            EXPECT_EQ( entry.workers, framework::getTaskWorkerCount( entry.processors, entry.limit ) )
                << entry.processors << " " << entry.limit;
        }
    }
}
