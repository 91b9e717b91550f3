#pragma once

// Owns the "VX_Server" thread: the server is created, loaded and updated on it until it is told to stop. The runner
// is the only object the main thread and the server thread share; its mutex guards the flags, the server pointer
// and the settings copy.

#include "vx_server/sources/global/server_first_island.h"
#include "vx_island/sources/global/server_settings.h"

#include "base/sources/global/native_thread.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    struct EventNotifier;
    struct Server;

    constexpr uint64_t ServerLoopWaitNs = 100000000u;
    // A server on its own clock passes at least this often while it is busy and not settled (about the main
    // thread's frame, which drove it before).
    constexpr uint64_t ServerBusyPassPeriodNs = 16666667u;
    constexpr uint64_t ServerThreadStackSize = 0x40000u;
    constexpr int32_t ServerThreadPriority = 4;

    // What the application's start-up step sees of the server thread.
    enum ServerStartState : uint32_t
    {
        ServerStartState_Pending = 0u,
        ServerStartState_Loaded = 1u,
        // The load failed or the thread ended without loading: the start-up has failed.
        ServerStartState_Failed = 2u,
    };

    struct ServerRunner
    {
        Mutex mutex;  // "ServerSharedData"
        uint8_t loaded;
        uint8_t finished;
        uint8_t loadFailed;
        uint8_t suspendRequested;
        uint8_t suspended;
        uint8_t saveRequested;
        uint8_t saveDone;
        uint8_t homeland;     // a FirstIslandOutcome: what the server's start-up came to with its homeland island
        int32_t firstIsland;  // an IslandReference as four bytes; -1: none
        ServerSettings settings;
        Server* pServer;
        MemoryAllocator* pAllocator;
        NativeThread thread;
        std::atomic< uint64_t > currentTime;
        EventNotifier* pWakeEvent;
        // Set by the server thread after each pass while an island instance or a client slot is in use (or a stop,
        // save or suspend is under way) and the server runs on the main thread's clock: the main thread's clock then
        // wakes it every frame, as ever. An idle server sleeps its ServerLoopWaitNs unless a message or a request
        // wakes it.
        std::atomic< bool > busy;
        // Set before create: the server thread reads the clock itself and wakes for its islands' ticks
        // (getServerLoopWaitNs), so that the main thread need not run frames to drive it. Off, the server's time is
        // what the main thread last stored (a test's fake clock).
        uint8_t ownClock;

        void construct();
        bool create( MemoryAllocator* pRunnerAllocator, const ServerSettings& newSettings, IslandReference island );
        void destroy();

        bool isLoaded();
        // Loaded, failed or still loading, in one look under the mutex: a start-up step that polls only the loaded
        // flag would wait for ever on a server that failed.
        ServerStartState pollStart();
        bool hasLoadFailed();
        // Whether the homeland island made at start-up is stored yet (a FirstIslandOutcome): the server is ready
        // for players once it is.
        FirstIslandOutcome pollHomeland();
        bool isFinished();
        // Stores the main thread's clock; wakes the server thread only while it is busy.
        void setCurrentTime( uint64_t now );
        void requestSuspend();
        bool isSuspended();
        void resume();
        void requestSave();
        bool isSaveDone();

        static uint32_t threadMain( NativeThread* pThread );
    };

    // How long a server on its own clock rests after a pass at now: an idle server its ServerLoopWaitNs; a settled
    // one (every island playing, every client on one with nothing left to sync, isServerSettled) until its islands'
    // next tick at nextWakeTime; any other busy one until that tick or its ServerBusyPassPeriodNs, whichever comes
    // first. Whole milliseconds, rounded up: the wait runs in them, and a wake before the tick is due would pass for
    // nothing and wait again.
    uint64_t getServerLoopWaitNs( uint64_t now, uint64_t nextWakeTime, bool busy, bool settled );

    // Nothing but its islands' ticks gives the server work: it is not stopping and loads no templates, every island
    // in use is playing (entered, no injection running), and every client is logged in on the island it is bound
    // for, with its session info, player table, quest documents and character save game acknowledged. Messages
    // that need a pass wake it (the session signals its event), the islands' own two channels are taken at the
    // ticks.
    bool isServerSettled( const Server* pServer );

    IslandReference islandReferenceFromBytes( int32_t value );
    int32_t islandReferenceToBytes( IslandReference island );
}  // namespace quor
