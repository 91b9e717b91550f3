#pragma once

#include <cstdint>

namespace quor
{
    // Gives the calling thread a name that debuggers and system tools show.
    using SetThreadDescriptionFunction = void ( * )( const char* pName );

    // Process-wide and counted, not owned: the framework's first start-up step adds a user and its last shut-down
    // step removes one, both on the main thread, so the record needs no lock.
    struct MainThreadRecord
    {
        uint32_t userCount;
        uint32_t mainThreadId;
        SetThreadDescriptionFunction setThreadDescription;  // null when the platform has none
    };

    // The first user records the calling thread as the main thread and looks up the naming function.
    void initializeMainThread();
    void shutdownMainThread();
    const MainThreadRecord& getMainThreadRecord();

    namespace thread
    {
        bool isMainThreadInitialized();
        bool isMainThread();
        SetThreadDescriptionFunction getSetThreadDescriptionFunction();

        // Platform layer: the naming function of this platform, or null.
        SetThreadDescriptionFunction findSetThreadDescriptionFunction();
    }
}
