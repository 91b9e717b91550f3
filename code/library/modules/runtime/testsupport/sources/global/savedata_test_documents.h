/*
 * Test helpers for save data documents. DocumentFixture owns a recording allocator and a
 * SaveDataHandler, turns a lambda of writes into finished document bytes, and runs a lambda of
 * reads over such bytes through custom save and load states. describeDocument hands the bytes to
 * an external python reader through temporary files and returns what it printed.
 * DocumentTraceRecorder is the trace callback while it lives and keeps each level and text.
 */
#pragma once

#include "base/sources/global/trace.h"
#include "testsupport/sources/global/test_allocator.h"
#include "savedata/sources/global/savedata_handler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quor::test
{
    // A handler for custom states: documents written to memory and read back, no container involved.
    struct DocumentFixture
    {
        // Declared before the handler, so it is built first and destroyed last. Its destructor
        // fails the test for any block still live, so the handler must have released everything by
        // then.
        RecordingAllocator allocator;
        SaveDataHandler handler;

        DocumentFixture() { EXPECT_TRUE( handler.create( &allocator, nullptr ) ); }
        // Destroying the handler here, before the allocator member ends, lets it return its blocks
        // while the allocator can still check them.
        ~DocumentFixture() { handler.destroy(); }

        // Runs the writes against a fresh custom save state and answers the finished document.
        template< typename Writes >
        std::vector< uint8_t > write( Writes writes, bool compress = false )
        {
            SaveDataSaveState* pState = handler.openCustomSaveState();
            EXPECT_NE( nullptr, pState );
            if( pState == nullptr )
            {
                // An empty vector on a failed open, already reported by the expectation above.
                return {};
            }
            writes( pState );
            // The document is allocated from the fixture's allocator, so it is copied into the
            // vector and then freed there; without the free the allocator's destructor would
            // report a leaked block.
            const SaveDataBytes bytes = handler.closeCustomSaveState( pState, &allocator, compress );
            std::vector< uint8_t > result( bytes.pData, bytes.pData + bytes.size );
            if( bytes.pData != nullptr )
            {
                allocator.free( const_cast< uint8_t* >( bytes.pData ), 0u );
            }
            return result;
        }

        // Runs the reads against a custom load state over the bytes; false when it cannot be opened.
        template< typename Reads >
        bool read( const std::vector< uint8_t >& bytes, Reads reads )
        {
            // The load state reads from the vector's storage, and it is closed before this
            // function returns.
            SaveDataLoadState* pState = handler.openCustomLoadState( bytes.data(), bytes.size() );
            if( pState == nullptr )
            {
                return false;
            }
            reads( pState );
            handler.closeCustomLoadState( pState );
            return true;
        }
    };

    // The document as the independent python reader of the bson tests prints it (compact JSON), or "error ...".
    inline std::string describeDocument( const std::vector< uint8_t >& bytes )
    {
        char path[] = "/tmp/savedata_document_XXXXXX";
        const int descriptor = mkstemp( path );
        if( descriptor < 0 )
        {
            return "no temporary file";
        }
        // A short write counts as a failure, so a partial document never reaches the reader.
        const bool written = ::write( descriptor, bytes.data(), bytes.size() ) == ssize_t( bytes.size() );
        close( descriptor );
        if( !written )
        {
            unlink( path );
            return "write failed";
        }
        // posix_spawn rather than popen: forking a sanitized test process copies its huge mappings first.
        const char* pSource = getenv( "QUOR_SOURCE_DIR" );
        // Without QUOR_SOURCE_DIR the script path is taken relative to the current folder.
        const std::string script = std::string( pSource != nullptr ? pSource : "." ) +
                                   "/code/library/modules/runtime/bson/tests/data/bson_reader.py";
        const std::string outputPath = std::string( path ) + ".out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init( &actions );
        // Only standard output goes to the .out file; the child's standard error is not captured.
        posix_spawn_file_actions_addopen( &actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600 );
        char* arguments[] = { const_cast< char* >( "python3" ), const_cast< char* >( script.c_str() ), path, nullptr };
        pid_t child = 0;
        std::string output;
        // The exit status is not examined. The answer is whatever the reader printed, or an empty
        // string when the spawn fails.
        if( posix_spawnp( &child, "python3", &actions, nullptr, arguments, environ ) == 0 )
        {
            int status = 0;
            waitpid( child, &status, 0 );
            std::ifstream file( outputPath, std::ios::binary );
            output.assign( std::istreambuf_iterator< char >( file ), std::istreambuf_iterator< char >() );
        }
        posix_spawn_file_actions_destroy( &actions );
        unlink( outputPath.c_str() );
        unlink( path );
        // Trailing newlines are dropped so that the text compares equal to an expected JSON
        // literal.
        while( !output.empty() && output.back() == '\n' )
        {
            output.pop_back();
        }
        return output;
    }

    // Every trace text while it lives, whatever its level.
    class DocumentTraceRecorder
    {
      public:
        // The callback keeps this pointer, which is why copying is deleted and the destructor
        // unregisters it.
        DocumentTraceRecorder() { setTraceCallback( &DocumentTraceRecorder::receive, this ); }
        ~DocumentTraceRecorder() { setTraceCallback( nullptr, nullptr ); }
        DocumentTraceRecorder( const DocumentTraceRecorder& ) = delete;
        DocumentTraceRecorder& operator=( const DocumentTraceRecorder& ) = delete;

        std::vector< std::pair< int32_t, std::string > > texts;

        bool contains( int32_t level, const std::string& text ) const
        {
            for( const auto& entry : texts )
            {
                // Both level and text must match exactly; the same text traced at another level
                // does not count.
                if( entry.first == level && entry.second == text )
                {
                    return true;
                }
            }
            return false;
        }

      private:
        static void receive( int32_t level, int32_t, const char* pText, void* pUserData )
        {
            static_cast< DocumentTraceRecorder* >( pUserData )->texts.emplace_back( level, pText );
        }
    };
}  // namespace quor::test
