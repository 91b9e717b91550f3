#pragma once

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quor::test
{
    // The name the protocol tests use for the shared test allocator.
    using JsonTestAllocator = RecordingAllocator;

    inline std::string getTestDataPath( const char* pFileName )
    {
        const char* pDirectory = std::getenv( "QUOR_TEST_DATA_DIR" );
        return std::string( pDirectory != nullptr ? pDirectory : "." ) + "/" + pFileName;
    }
}
