#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quor::test
{
    // Everything the action writes to standard output: trace lines and formatted printing alike.
    inline std::string captureOutput( const std::function< void() >& action )
    {
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }
}
