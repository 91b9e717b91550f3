#include "base/sources/global/debug_system.h"

#include <gtest/gtest.h>

// Every test program runs with the debug system up, as the server does after its first start-up step: without it
// the trace sink writes nothing.
int main( int argc, char** argv )
{
    testing::InitGoogleTest( &argc, argv );
    quor::initializeDebugSystem();
    const int result = RUN_ALL_TESTS();
    quor::shutdownDebugSystem();
    return result;
}
