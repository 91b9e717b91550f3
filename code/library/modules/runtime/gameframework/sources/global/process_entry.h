#pragma once

#include <cstdint>

namespace quor
{
    class GameApplication;

    // The program's entry: keeps the process on the first 16 processors of a larger machine, runs the framework
    // with the application under the crash guard and answers the exit code (0; 1 after a fatal error or a crash).
    // The program's main calls it with its own arguments.
    int32_t runProcessEntry( int32_t argumentCount, char** ppArguments, GameApplication* pApplication );

    // The processors the process keeps as a mask (bit i = processor i); 0 leaves the affinity alone.
    uint64_t selectProcessAffinityMask( uint32_t processorCount );

    // Display scaling of windows; a console program has none, so it answers false.
    bool setDpiAwareness();
}
