/*
 * Exercises the content system: loading files named by the SHA-1 of their bytes into caller
 * buffers, loading whole files by path into memory the caller then owns, and the fixed pool of
 * loads in flight. Each ContentSystemTest runs against a native folder mounted at "/content", with
 * a system of capacity 4. Loads are started with loadBySha1 or loadByPath, and their results are
 * collected with pollLoad. A result hands back the caller's user value and buffer along with the
 * error. LinkedResourcesTest then checks mounting and unmounting the linked-resources archive on
 * the task file system.
 */
#include "resource/sources/global/content_system.h"

#include "file_testsupport/sources/global/file_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // A file system with a native folder at "/content" and a content system over it.
        class ContentSystemTest : public test::FileSystemFixture
        {
          protected:
            void SetUp() override
            {
                // The base SetUp must run first: it provides the file system and the temporary
                // folder that mountNative places at "/content".
                test::FileSystemFixture::SetUp();
                mountNative( "/content", folder.path() );
                // Four loads may be outstanding at once;
                // RefusesLoadsBeyondItsCapacityUntilOneIsPolled relies on exactly this number.
                createContent( 4u );
            }

            void TearDown() override
            {
                // The content system is destroyed before the base TearDown, while the file system
                // it was created over still exists.
                ContentSystem::destroy( &allocator, pContent );
                pContent = nullptr;
                test::FileSystemFixture::TearDown();
            }

            void createContent( uint64_t capacity )
            {
                // Any previous system is destroyed first, so createContent can be called again
                // with another capacity; on the first call pContent is still null.
                ContentSystem::destroy( &allocator, pContent );
                const Result< ContentSystem* > created =
                    ContentSystem::create( &allocator, ContentSystemDescription{ pFileSystem, "/content", capacity } );
                // ASSERT_EQ returns from this helper only; the calling test goes on unless it
                // checks for fatal failures itself.
                ASSERT_EQ( ErrorId_Ok, created.error );
                pContent = created.value;
            }

            // Stores text as a content file named by its SHA-1; answers the digest.
            Sha1Digest storeContent( const std::string& text )
            {
                Sha1Digest digest;
                Sha1::compute( &digest, text.data(), text.size() );
                // A 20-byte digest gives 40 hex digits, plus the terminating zero.
                char name[ 41 ];
                formatSha1HexText( name, sizeof( name ), digest );
                // The file lands in the native folder, so it appears under "/content" by the same
                // name, which is the name loadBySha1 looks for.
                test::writeTextFile( folder / name, text );
                return digest;
            }

            ContentLoadResult poll()
            {
                ContentLoadResult result = {};
                // Waits with no time limit. A false answer is recorded as a failure, and the
                // zero-initialized result is returned.
                EXPECT_TRUE( ContentSystem::pollLoad( &result, pContent, WaitForeverNs ) );
                return result;
            }

            ContentSystem* pContent = nullptr;
        };
    }

    TEST_F( ContentSystemTest, LoadsSectionsBySha1IntoTheCallersBuffer )
    {
        const Sha1Digest digest = storeContent( "section bytes" );
        char path[ 300 ];
        // 300 bytes leave room for the mount path, a separator and the 40 hex digits.
        ContentSystem::buildSha1Path( pContent, digest, path, sizeof( path ) );
        EXPECT_STREQ( "/content/95f6fc992a0972e7f37c0db74cd099ba8eb59cb6", path );  // python3 hashlib

        // The buffer is exactly 13 bytes, the length of "section bytes". The load fills it with no
        // terminating zero, which is why the text is compared through a std::string of explicit
        // length.
        char buffer[ 13 ] = {};
        const ContentUserValue value = { { 11u, 22u } };
        ASSERT_EQ( ErrorId_Ok,
                   ContentSystem::loadBySha1( pContent, digest, MemoryRange{ buffer, sizeof( buffer ) }, value ).error );
        const ContentLoadResult result = poll();
        EXPECT_EQ( ErrorId_Ok, result.error );
        // wholeFile is 0 for a load into the caller's buffer; LoadsWholeFilesByPath shows 1 for
        // loadByPath.
        EXPECT_EQ( 0u, result.wholeFile );
        EXPECT_EQ( 22u, result.userValue.words[ 1 ] );
        EXPECT_EQ( buffer, result.pData );
        EXPECT_EQ( sizeof( buffer ), result.size );
        EXPECT_EQ( "section bytes", std::string( buffer, sizeof( buffer ) ) );
        // Polling the result gives its record back to the pool, so no record stays in use.
        EXPECT_EQ( 0u, pContent->recordsInUse );
    }

    TEST_F( ContentSystemTest, ReportsFileErrorsWithTheUserValueAndChecksTheSize )
    {
        Sha1Digest missing;
        // Its digest names no file in the folder.
        Sha1::compute( &missing, "no such content" );
        char buffer[ 8 ];
        const ContentUserValue value = { { 7u, 9u } };
        ASSERT_EQ( ErrorId_Ok,
                   ContentSystem::loadBySha1( pContent, missing, MemoryRange{ buffer, sizeof( buffer ) }, value ).error );
        ContentLoadResult result = poll();
        // The failure arrives through pollLoad, not from loadBySha1. It still carries both user
        // words and the caller's buffer.
        EXPECT_EQ( ErrorId_FileNotFound, result.error );
        EXPECT_EQ( 7u, result.userValue.words[ 0 ] );
        EXPECT_EQ( 9u, result.userValue.words[ 1 ] );
        EXPECT_EQ( buffer, result.pData );

        // A section file shorter than its entry says is not a section.
        const Sha1Digest shortFile = storeContent( "short" );
        ASSERT_EQ( ErrorId_Ok,
                   ContentSystem::loadBySha1( pContent, shortFile, MemoryRange{ buffer, sizeof( buffer ) }, value ).error );
        // "short" is 5 bytes against an 8-byte buffer; a file whose size differs from the buffer's
        // is refused as corrupt.
        EXPECT_EQ( ErrorId_CorruptData, poll().error );

        // A null buffer is refused at once, without taking a record, so no poll follows.
        EXPECT_EQ( ErrorId_InvalidArgument,
                   ContentSystem::loadBySha1( pContent, shortFile, MemoryRange{ nullptr, 8u }, value ).error );
        // The two failed loads and the refused one leave no record behind.
        EXPECT_EQ( 0u, pContent->recordsInUse );
    }

    TEST_F( ContentSystemTest, LoadsWholeFilesByPath )
    {
        test::writeTextFile( folder / "server_core.rip", "package image" );
        // The file is read whole into memory from the allocator passed here; no caller buffer is
        // involved.
        ASSERT_EQ( ErrorId_Ok, ContentSystem::loadByPath( pContent, &allocator, "/content/server_core.rip",
                                                          ContentUserValue{ { 1u, 2u } } )
                                   .error );
        const ContentLoadResult result = poll();
        EXPECT_EQ( ErrorId_Ok, result.error );
        EXPECT_EQ( 1u, result.wholeFile );
        ASSERT_NE( nullptr, result.pData );
        EXPECT_EQ( "package image", std::string( static_cast< const char* >( result.pData ), result.size ) );
        // The result's memory belongs to the caller, so the test frees it on the same allocator
        // that loadByPath was given.
        MemoryAllocator::freeIfSet( &allocator, result.pData );  // the caller's now
    }

    TEST_F( ContentSystemTest, RefusesLoadsBeyondItsCapacityUntilOneIsPolled )
    {
        ContentLoadResult result;
        EXPECT_FALSE( ContentSystem::pollLoad( &result, pContent, 0u ) );  // nothing outstanding: at once

        const Sha1Digest digest = storeContent( "abcd" );
        // Five 4-byte buffers: one for each of the four records and one for the load that is
        // refused.
        std::vector< std::vector< char > > buffers( 5u, std::vector< char >( 4u ) );
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            ASSERT_EQ( ErrorId_Ok, ContentSystem::loadBySha1( pContent, digest, MemoryRange{ buffers[ index ].data(), 4u },
                                                              ContentUserValue{ { index, 0u } } )
                                       .error );
        }
        // With all four records taken, the fifth load fails synchronously with OutOfMemory.
        // loadByPath draws on the same records and is refused the same way.
        EXPECT_EQ( ErrorId_OutOfMemory, ContentSystem::loadBySha1( pContent, digest, MemoryRange{ buffers[ 4 ].data(), 4u },
                                                                   ContentUserValue{} )
                                            .error );
        EXPECT_EQ( ErrorId_OutOfMemory,
                   ContentSystem::loadByPath( pContent, &allocator, "/content/x", ContentUserValue{} ).error );
        // Collecting any one result frees its record, so the next load is accepted.
        EXPECT_EQ( ErrorId_Ok, poll().error );
        ASSERT_EQ( ErrorId_Ok, ContentSystem::loadBySha1( pContent, digest, MemoryRange{ buffers[ 4 ].data(), 4u },
                                                          ContentUserValue{ { 4u, 0u } } )
                                   .error );
        // Four results remain: three of the first batch and the load just started. Polling them
        // all leaves no load outstanding for TearDown.
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( ErrorId_Ok, poll().error );
        }
        // The load that had to wait for a record still filled its own buffer.
        EXPECT_EQ( "abcd", std::string( buffers[ 4 ].data(), 4u ) );
    }
}

#include "testsupport/sources/global/test_output.h"

namespace quor
{
    namespace
    {
        // Archives mount on the task system's background thread.
        class LinkedResourcesTest : public test::TaskFileSystemFixture
        {
        };
    }

    TEST_F( LinkedResourcesTest, MountsAnEmptyZipAtTheGivenPathAndUnmountsZipFirst )
    {
        ASSERT_EQ( ErrorId_Ok, ContentSystem::mountLinkedResources( pFileSystem, "/rom" ) );
        // printTree lists the mounted nodes; both the mount point and the archive node must appear
        // in it.
        const std::string tree = printTree();
        EXPECT_NE( std::string::npos, tree.find( "rom" ) ) << tree;
        EXPECT_NE( std::string::npos, tree.find( "linkedresourcespakfile" ) ) << tree;
        // The archive has no entries: nothing is found below it.
        EXPECT_EQ( "<file not found>", readWhole( "/rom/anything" ) );
        // Unmounting removes the archive node and frees its handles.
        EXPECT_EQ( ErrorId_Ok, ContentSystem::unmountLinkedResources( pFileSystem ) );
        const std::string after = printTree();
        EXPECT_EQ( std::string::npos, after.find( "linkedresourcespakfile" ) ) << after;
        // The handles are gone: a second unmount is refused with its trace.
        const std::string output =
            test::captureOutput( [ & ] { EXPECT_NE( ErrorId_Ok, ContentSystem::unmountLinkedResources( pFileSystem ) ); } );
        EXPECT_EQ( "Could not unmount LinkedResourcesPakFile\n", output );
    }
}
