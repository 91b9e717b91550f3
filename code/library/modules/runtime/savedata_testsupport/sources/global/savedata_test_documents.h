#pragma once

#include "base/sources/global/trace.h"
#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "savedata/sources/global/savedata_handler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace quor::test
{
    // A handler for custom states: documents written to memory and read back, no container involved.
    struct DocumentFixture
    {
        RecordingAllocator allocator;
        SaveDataHandler handler;

        DocumentFixture() { EXPECT_TRUE( handler.create( &allocator, nullptr ) ); }
        ~DocumentFixture() { handler.destroy(); }

        // Runs the writes against a fresh custom save state and answers the finished document.
        template< typename Writes >
        std::vector< uint8_t > write( Writes writes, bool compress = false )
        {
            SaveDataSaveState* pState = handler.openCustomSaveState();
            EXPECT_NE( nullptr, pState );
            if( pState == nullptr )
            {
                return {};
            }
            writes( pState );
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
        const bool written = ::write( descriptor, bytes.data(), bytes.size() ) == ssize_t( bytes.size() );
        close( descriptor );
        if( !written )
        {
            unlink( path );
            return "write failed";
        }
        const char* pSource = getenv( "QUOR_SOURCE_DIR" );
        const std::string script = std::string( pSource != nullptr ? pSource : "." ) +
                                   "/code/library/modules/runtime/bson/tests/data/bson_reader.py";
        std::string output = runProgram( { getPythonProgram(), script, path } );
        unlink( path );
        while( !output.empty() && output.back() == '\n' )
        {
            output.pop_back();
        }
        return output;
    }
}  // namespace quor::test
