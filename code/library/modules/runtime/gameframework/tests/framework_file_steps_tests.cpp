#include "gameframework/sources/global/game_framework.h"

#include "base/sources/global/timer.h"
#include "base/tests/test_allocator.h"
#include "file/sources/global/file_system.h"
#include "framework_test_support.h"
#include "gameframework/sources/global/fatal_error.h"
#include "os/tests/os_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        // A context whose file-system steps the test calls one by one, over the tests' allocator.
        struct FileStepContext
        {
            test::RecordingAllocator allocator;
            test::TempFolder temp;
            test::TempFolder gamebuild;
            test::FakeApplication application;
            test::Arguments arguments{ { "program" } };
            std::unique_ptr< GameFramework > pContext = test::makeFramework();

            FileStepContext()
            {
                GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), "gf_files", &application );
                for( MemoryAllocator*& pAllocator : pContext->pAllocators )
                {
                    pAllocator = &allocator;
                }
                pContext->tempPath.parse( temp.path().c_str(), true );
            }

            ~FileStepContext()
            {
                for( MemoryAllocator*& pAllocator : pContext->pAllocators )
                {
                    pAllocator = nullptr;
                }
            }

            // Called again until done, as the frame loop does; a step waiting for a command gets it well within
            // the limit.
            bool initialize( FrameworkStepId step )
            {
                const uint64_t deadline = getTimeNs() + 30000000000ull;
                for( bool first = true; getTimeNs() < deadline; first = false )
                {
                    if( !first )
                    {
                        std::this_thread::yield();
                    }
                    if( GameFramework::initializeStep( pContext.get(), step, first ) )
                    {
                        return true;
                    }
                    if( pContext->fatalErrorCode != 0 )
                    {
                        return false;
                    }
                }
                return false;
            }

            void shutdown( FrameworkStepId step ) { EXPECT_TRUE( GameFramework::shutdownStep( pContext.get(), step, true ) ); }

            std::string readWhole( const char* pPath )
            {
                const MemoryRangeResult read =
                    FileSystem::readWholeFileSync( GameFramework::getFileSystem( pContext.get() ), &allocator, pPath );
                if( !read.isOk() )
                {
                    return std::string( "<" ) + getErrorText( read.error ) + ">";
                }
                std::string text( static_cast< const char* >( read.value.pData ), read.value.size );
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
        steps.pContext->pContentPackageName = nullptr;
        steps.pContext->pZipPackageName = nullptr;
        steps.pContext->pGamebuildNativePath = steps.gamebuild.path().c_str();

        ASSERT_TRUE( steps.initialize( FrameworkStepId_FileSystem ) );
        ASSERT_NE( nullptr, GameFramework::getFileSystem( steps.pContext.get() ) );
        ASSERT_TRUE( steps.initialize( FrameworkStepId_MountApp ) );
        ASSERT_TRUE( steps.initialize( FrameworkStepId_MountGamebuild ) );
        ASSERT_TRUE( steps.initialize( FrameworkStepId_MountPackage ) );
        ASSERT_TRUE( steps.initialize( FrameworkStepId_ReadIniVariables ) );

        EXPECT_EQ( "cached", steps.readWhole( "/cache/cached.txt" ) );
        EXPECT_EQ( "game data", steps.readWhole( "/gamebuild_path/data.txt" ) );
        EXPECT_EQ( "game data", steps.readWhole( "/content/data.txt" ) );
        EXPECT_NE( "<file not found>", steps.readWhole( "/app/gameframework_tests" ) );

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

        for( const FrameworkStepId step : { FrameworkStepId_MountPackage, FrameworkStepId_MountGamebuild,
                                            FrameworkStepId_MountApp, FrameworkStepId_FileSystem } )
        {
            steps.shutdown( step );
        }
        EXPECT_EQ( nullptr, GameFramework::getFileSystem( steps.pContext.get() ) );
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
    }

    TEST( FrameworkFileSteps, AGamebuildMountThatFailsIsAFatalFileSystemError )
    {
        test::TraceRecorder recorder;
        FileStepContext steps;
        steps.pContext->pGamebuildAliasTarget = "relative/target";
        ASSERT_TRUE( steps.initialize( FrameworkStepId_FileSystem ) );
        EXPECT_FALSE( steps.initialize( FrameworkStepId_MountGamebuild ) );
        EXPECT_EQ( GameFrameworkFatalError_FileSystem, steps.pContext->fatalErrorCode );
        EXPECT_TRUE( recorder.contains( "[GameFramework] Could not mount gamebuild_path, error: 'invalid argument'\n" ) );
        // Shut-downs release what exists, also after a step that never finished.
        steps.shutdown( FrameworkStepId_MountGamebuild );
        steps.shutdown( FrameworkStepId_FileSystem );
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
    }

    TEST( FrameworkFileSteps, ShutDownsWithoutAFileSystemDoNothing )
    {
        FileStepContext steps;
        for( const FrameworkStepId step : { FrameworkStepId_MountPackage, FrameworkStepId_MountGamebuild,
                                            FrameworkStepId_MountApp, FrameworkStepId_FileSystem } )
        {
            steps.shutdown( step );
        }
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() );
    }
}
