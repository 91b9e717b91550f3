/*
 * Keeps one process-wide record of the main thread's id and the platform's thread-naming function.
 * The first initializeMainThread call fills it and shutdownMainThread counts it down; the thread
 * functions read it.
 */
#include "base/sources/global/main_thread.h"

#include "base/sources/global/native_thread.h"

namespace quor
{
    namespace
    {
        MainThreadRecord s_mainThread = {};
    }

    void initializeMainThread()
    {
        // Only the first user fills the record; later calls just add to the count.
        if( s_mainThread.userCount++ == 0u )
        {
            s_mainThread.mainThreadId = thread::getCurrentThreadId();
            s_mainThread.setThreadDescription = thread::findSetThreadDescriptionFunction();
        }
    }

    void shutdownMainThread()
    {
        // Extra shut-down calls leave the count at zero, and the recorded fields are kept.
        if( s_mainThread.userCount != 0u )
        {
            --s_mainThread.userCount;
        }
    }

    const MainThreadRecord& getMainThreadRecord()
    {
        return s_mainThread;
    }

    namespace thread
    {
        bool isMainThreadInitialized()
        {
            return s_mainThread.userCount != 0u;
        }

        bool isMainThread()
        {
            return getCurrentThreadId() == s_mainThread.mainThreadId;
        }

        SetThreadDescriptionFunction getSetThreadDescriptionFunction()
        {
            return s_mainThread.setThreadDescription;
        }
    }
}
