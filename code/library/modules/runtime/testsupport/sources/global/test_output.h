#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quor::test
{
    inline bool contains( const std::string& text, const std::string& part )
    {
        return text.find( part ) != std::string::npos;
    }

    // Everything the action writes to standard output: trace lines and formatted printing alike.
    inline std::string captureOutput( const std::function< void() >& action )
    {
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }
}

#ifndef QUOR_TEST_HAS_LINE_INFO
#define QUOR_TEST_HAS_LINE_INFO 0
#endif

// Ends a test that reads the files, lines and function names of code addresses as skipped when the build carries
// no debug line information (an optimised build without -g): the call stack then only holds addresses.
#define QUOR_SKIP_WITHOUT_LINE_INFO()                                                                                \
    if( !QUOR_TEST_HAS_LINE_INFO )                                                                                   \
    GTEST_SKIP() << "this build carries no debug line information, so code addresses cannot be resolved to names"

