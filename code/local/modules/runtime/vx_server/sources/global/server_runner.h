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
        // save or suspend is under way): the main thread's clock then wakes it every frame, as ever. An idle server
        // sleeps its ServerLoopWaitNs unless a message or a request wakes it.
        std::atomic< bool > busy;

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

    IslandReference islandReferenceFromBytes( int32_t value );
    int32_t islandReferenceToBytes( IslandReference island );
}  // namespace quor
