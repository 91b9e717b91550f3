/*
 * Google Test fixtures that give each test a file system built over a RecordingAllocator, plus
 * helpers to mount, read and print it. FileSystemFixture creates the file system in SetUp and
 * destroys it in TearDown, then expects the allocator to hold no live blocks. Every helper that
 * allocates frees through that same allocator, so its results do not count as leaks.
 * TaskFileSystemFixture builds the same file system over a task system of its own, kept on a
 * separate allocator, and tears it down after the file system.
 */
#pragma once

#include "base/sources/global/memory_stream.h"
#include "file/sources/global/file_system.h"
#include "testsupport/sources/global/os_test_support.h"
#include "task/sources/global/task_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quor::test
{
    // A file system over the tests' recording allocator, destroyed (and checked for leaks) with the fixture.
    class FileSystemFixture : public ::testing::Test
    {
      protected:
        void SetUp() override { create( defaultDescription() ); }

        // The file system is destroyed before the leak check, so only blocks that outlive it are
        // reported; the first one's name is printed.
        void TearDown() override
        {
            if( pFileSystem != nullptr )
            {
                FileSystem::destroy( pFileSystem );
                pFileSystem = nullptr;
            }
            EXPECT_EQ( 0u, allocator.getLiveCount() ) << allocator.getFirstLiveName();
        }

        FileSystemDescription defaultDescription()
        {
            return FileSystemDescription{ &allocator, nullptr, nullptr, 64u, 128u, 32u, 64u, 32u, 64u, 4u };
        }

        // Any file system already there is destroyed first, so a test can call this again with
        // another description. ASSERT_EQ only leaves this function, so callers that go on should
        // check for a fatal failure.
        void create( const FileSystemDescription& description )
        {
            if( pFileSystem != nullptr )
            {
                FileSystem::destroy( pFileSystem );
            }
            const Result< FileSystem* > created = FileSystem::create( description );
            ASSERT_EQ( ErrorId_Ok, created.error );
            pFileSystem = created.value;
        }

        // The mount helpers use EXPECT so that a test keeps running after a failed mount; the
        // handle in the result is then returned as it came.
        MountHandle mountNative( const char* pMountPath, const std::string& folder )
        {
            const Result< MountHandle > mounted =
                FileSystem::mountNativeDirectorySync( pFileSystem, pMountPath, folder.c_str() );
            EXPECT_EQ( ErrorId_Ok, mounted.error ) << pMountPath;
            return mounted.value;
        }

        MountHandle mountMemory( const char* pMountPath, const char* pFileName, const std::string& block )
        {
            // The range points at the string's own storage, not at a copy.
            const Result< MountHandle > mounted = FileSystem::mountMemoryBlockSync(
                pFileSystem, pMountPath, pFileName, MemoryRange{ const_cast< char* >( block.data() ), block.size() } );
            EXPECT_EQ( ErrorId_Ok, mounted.error ) << pMountPath;
            return mounted.value;
        }

        MountHandle mountAlias( const char* pMountPath, const char* pTarget )
        {
            const Result< MountHandle > mounted = FileSystem::mountAliasSync( pFileSystem, pMountPath, pTarget );
            EXPECT_EQ( ErrorId_Ok, mounted.error ) << pMountPath;
            return mounted.value;
        }

        void unmount( MountHandle handle ) { EXPECT_EQ( ErrorId_Ok, FileSystem::unmountSync( pFileSystem, handle ) ); }

        // The whole file through ReadWholeFile, or the error's text in brackets.
        std::string readWhole( const char* pPath )
        {
            const MemoryRangeResult read = FileSystem::readWholeFileSync( pFileSystem, &allocator, pPath );
            if( !read.isOk() )
            {
                return std::string( "<" ) + getErrorText( read.error ) + ">";
            }
            std::string text( static_cast< const char* >( read.value.pData ), read.value.size );
            // The block came from this fixture's allocator and is freed there once copied into the
            // string, so TearDown's leak check stays clean.
            MemoryAllocator::freeIfSet( &allocator, read.value.pData );
            return text;
        }

        std::string printTree()
        {
            // A stream with no buffer of its own that allocates from the fixture's allocator; its
            // text is copied out before close.
            MemoryWriteStream stream( nullptr, 0u, &allocator, "tree" );
            FileSystem::printMountTree( &stream, pFileSystem );
            std::string text( reinterpret_cast< const char* >( stream.getData() ), stream.getWrittenSize() );
            stream.close();
            return text;
        }

        RecordingAllocator allocator;
        FileSystem* pFileSystem = nullptr;
        // Members are destroyed in reverse order after TearDown, so the temporary folder goes
        // first.
        TempFolder folder;
    };

    // The same over a task system of its own, on whose background thread archives mount; derived fixtures call
    // this SetUp first and stop when it failed.
    class TaskFileSystemFixture : public FileSystemFixture
    {
      protected:
        // This replaces the base SetUp rather than calling it, so only one file system is created,
        // and it holds pTaskSystem.
        void SetUp() override
        {
            TaskSystemConfig config{};
            config.stackSize = 65536u;
            config.maxQueuesPerWorker = 4u;
            config.backgroundTaskCapacity = 16u;
            pTaskSystem = TaskSystem::create( &taskAllocator, config );
            ASSERT_NE( nullptr, pTaskSystem );
            FileSystemDescription description = defaultDescription();
            description.pTaskSystem = pTaskSystem;
            create( description );
        }

        // The file system was created over the task system, so it is destroyed and leak-checked
        // first; the task system's blocks are on taskAllocator and never reach that check.
        void TearDown() override
        {
            FileSystemFixture::TearDown();
            TaskSystem::destroy( &taskAllocator, pTaskSystem );
        }

        RecordingAllocator taskAllocator;
        TaskSystem* pTaskSystem = nullptr;
    };

    // Packs two 64-bit values into the user data of a file command, for tests to match completions
    // with their commands.
    inline FileCommandUserData makeUserData( uint64_t first, uint64_t second )
    {
        return FileCommandUserData{ { first, second } };
    }
}
