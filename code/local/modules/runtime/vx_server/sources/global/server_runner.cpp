/*
 * Runs the server on its own thread and gives the main thread the means to start, poll, suspend,
 * save and stop it. The order is: construct, create, then Server::start, which resets the flags
 * and starts the thread. threadMain then allocates, inits and loads the server, runs update passes
 * until the server finishes, steps through shutdown and frees it. Server::stop only asks for the
 * stop, and destroy joins the thread. The flags and the server pointer change only under the
 * runner's mutex; currentTime and busy are atomics used without it. How long the loop rests
 * depends on ownClock, busy and isServerSettled.
 */
#include "vx_server/sources/global/server_runner.h"

#include "vx_server/sources/global/server.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/event_notifier.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace quor
{
    IslandReference islandReferenceFromBytes( int32_t value )
    {
        IslandReference island;
        // This is a byte copy, not a conversion: the int32 holds the reference's bytes unchanged,
        // and islandReferenceToBytes copies them out the same way.
        memcpy( &island, &value, sizeof( island ) );
        return island;
    }

    int32_t islandReferenceToBytes( IslandReference island )
    {
        int32_t value = 0;
        memcpy( &value, &island, sizeof( value ) );
        return value;
    }

    void ServerRunner::construct()
    {
        loaded = finished = loadFailed = 0u;
        suspendRequested = suspended = saveRequested = saveDone = 0u;
        homeland = FirstIslandOutcome_Pending;
        firstIsland = -1;
        settings = ServerSettings{};
        pServer = nullptr;
        pAllocator = nullptr;
        currentTime.store( 0u );
        pWakeEvent = nullptr;
        // busy starts true, so setCurrentTime signals the thread until the first pass stores its
        // own value.
        busy.store( true );
        ownClock = 0u;
    }

    bool ServerRunner::create( MemoryAllocator* pRunnerAllocator, const ServerSettings& newSettings,
                               IslandReference island )
    {
        pAllocator = pRunnerAllocator;
        // The mutex is held while the settings and island are stored and the thread is created, so
        // threadMain, which locks it first, never reads them half-written.
        mutex.create( "ServerSharedData" );
        mutex.lock();
        settings = newSettings;
        firstIsland = islandReferenceToBytes( island );
        // The wake event is borrowed from the messaging. With no messaging there is no event, and
        // the loop sleeps a fixed ServerLoopWaitNs.
        pWakeEvent = settings.pMessaging != nullptr ? settings.pMessaging->pWakeEvent : nullptr;
        const bool created = thread.create( pAllocator, "VX_Server", &ServerRunner::threadMain, ServerThreadPriority,
                                            ServerThreadStackSize, -1 );
        mutex.unlock();
        return created;
    }

    void ServerRunner::destroy()
    {
        if( pWakeEvent != nullptr )
        {
            // Signalling ends a rest in progress, so join does not wait it out.
            pWakeEvent->signal();
        }
        thread.join( pAllocator );
        mutex.destroy();
    }

    bool ServerRunner::isLoaded()
    {
        mutex.lock();
        const bool value = loaded != 0u;
        mutex.unlock();
        return value;
    }

    ServerStartState ServerRunner::pollStart()
    {
        mutex.lock();
        // Loaded wins; finished without loaded counts as failed, which covers a thread that ended
        // before loading; anything else is still pending.
        const ServerStartState state = loaded != 0u                           ? ServerStartState_Loaded
                                       : loadFailed != 0u || finished != 0u ? ServerStartState_Failed
                                                                            : ServerStartState_Pending;
        mutex.unlock();
        return state;
    }

    bool ServerRunner::hasLoadFailed()
    {
        mutex.lock();
        const bool value = loadFailed != 0u;
        mutex.unlock();
        return value;
    }

    FirstIslandOutcome ServerRunner::pollHomeland()
    {
        mutex.lock();
        const FirstIslandOutcome value = FirstIslandOutcome( homeland );
        mutex.unlock();
        return value;
    }

    bool ServerRunner::isFinished()
    {
        mutex.lock();
        const bool value = finished != 0u;
        mutex.unlock();
        return value;
    }

    void ServerRunner::setCurrentTime( uint64_t now )
    {
        currentTime.store( now );
        // An idle server is not woken by frames; it waits out its own ServerLoopWaitNs unless a
        // message or request signals it.
        if( pWakeEvent != nullptr && busy.load() )
        {
            pWakeEvent->signal();
        }
    }

    void ServerRunner::requestSuspend()
    {
        mutex.lock();
        suspendRequested = 1u;
        mutex.unlock();
        if( pWakeEvent != nullptr )
        {
            pWakeEvent->signal();
        }
    }

    bool ServerRunner::isSuspended()
    {
        mutex.lock();
        const bool value = suspended != 0u;
        mutex.unlock();
        return value;
    }

    void ServerRunner::resume()
    {
        mutex.lock();
        suspendRequested = 0u;
        suspended = 0u;
        mutex.unlock();
    }

    void ServerRunner::requestSave()
    {
        mutex.lock();
        // A save already pending is not restarted. saveDone stays cleared until the thread has run
        // forceSave.
        if( saveRequested == 0u )
        {
            saveRequested = 1u;
            saveDone = 0u;
        }
        mutex.unlock();
        if( pWakeEvent != nullptr )
        {
            pWakeEvent->signal();
        }
    }

    bool ServerRunner::isSaveDone()
    {
        mutex.lock();
        // With no request pending this reports done, including when no save was ever requested.
        const bool value = saveRequested == 0u || saveDone != 0u;
        mutex.unlock();
        return value;
    }

    namespace
    {
        // Busy means stopping, or any instance slot in use, or any client slot holding a handle.
        bool isServerBusy( const Server* pServer )
        {
            if( pServer->stopping != 0u )
            {
                return true;
            }
            for( const InstanceSlot& instance : pServer->instances )
            {
                if( instance.inUse != 0u )
                {
                    return true;
                }
            }
            for( const ClientSlot& client : pServer->clients )
            {
                if( client.handle != 0u )
                {
                    return true;
                }
            }
            return false;
        }
    }  // namespace

    // Example, busy and settled: now 1,000 and nextWakeTime 5,500,000 give 5,499,000, under the
    // 100 ms limit, rounded up to 6,000,000. If not settled and the tick is far off, the wait is
    // capped at 16,666,667 and rounds to 17,000,000. A tick already due gives 0.
    uint64_t getServerLoopWaitNs( uint64_t now, uint64_t nextWakeTime, bool busy, bool settled )
    {
        if( !busy )
        {
            return ServerLoopWaitNs;
        }
        uint64_t wait = nextWakeTime > now ? nextWakeTime - now : 0u;
        const uint64_t limit = settled ? ServerLoopWaitNs : ServerBusyPassPeriodNs;
        wait = wait < limit ? wait : limit;
        constexpr uint64_t Millisecond = 1000000u;
        // Rounds up to whole milliseconds, so the thread never wakes before the tick; an exact
        // multiple stays as it is.
        return ( wait + Millisecond - 1u ) / Millisecond * Millisecond;
    }

    bool isServerSettled( const Server* pServer )
    {
        if( pServer->stopping != 0u || pServer->templates.loadQueue.count != 0u ||
            pServer->firstIslandStartup.outcome == FirstIslandOutcome_Pending )
        {
            return false;
        }
        // If no instance is in use the server never counts as settled, even when nothing else is
        // pending.
        bool anyInstance = false;
        for( const InstanceSlot& instance : pServer->instances )
        {
            if( instance.inUse == 0u )
            {
                continue;
            }
            const ServerFsm* pFsm = instance.pIsland != nullptr ? instance.pIsland->getStateMachine() : nullptr;
            // A depth of zero is an empty state stack. A machine that must run now, or an island
            // whose injection thread runs, still needs passes of its own.
            if( pFsm == nullptr || pFsm->depth == 0u || mustRunIslandStateMachine( *pFsm, 0u ) ||
                instance.pIsland->isInjectionThreadRunning() )
            {
                return false;
            }
            anyInstance = true;
        }
        for( const ClientSlot& slot : pServer->clients )
        {
            if( slot.handle == 0u )
            {
                continue;
            }
            constexpr uint32_t Settled = ClientSlotFlags_LoggedIn | ClientSlotFlags_SessionInfoSent |
                                         ClientSlotFlags_SessionInfoAcked | ClientSlotFlags_ReadyForReplication;
            const CharacterDataTransfer& saveGame = slot.characterSaveGame;
            // All four flags are required. The current island must be the target and must be run
            // by an instance in use. The player table and both quest hashes must be acked. The
            // save game transfer must be between parts, and once it is complete, the CRC the
            // client reported must match it.
            if( ( slot.flags & Settled ) != Settled || slot.has( ClientSlotFlags_LoggingOut ) ||
                !( slot.currentIsland == slot.targetIsland ) ||
                !std::any_of( std::begin( pServer->instances.slots ), std::end( pServer->instances.slots ),
                              [ & ]( const InstanceSlot& instance )
                              { return instance.inUse != 0u && instance.island == slot.currentIsland; } ) ||
                slot.clientSyncDataAck != pServer->clients.syncDataHash ||
                slot.questAckedHash[ 0 ] != slot.questSentHash[ 0 ] ||
                slot.questAckedHash[ 1 ] != slot.questSentHash[ 1 ] || saveGame.nextPart != 0u ||
                ( saveGame.isComplete() && slot.clientSaveGameCrc != saveGame.crc ) )
            {
                return false;
            }
        }
        return anyInstance;
    }

    uint32_t ServerRunner::threadMain( NativeThread* pThread )
    {
        // pArgument is the runner handed to thread.start in Server::start.
        ServerRunner* pRunner = static_cast< ServerRunner* >( pThread->pArgument );

        // 1. The server, under the mutex.
        pRunner->mutex.lock();
        MemoryAllocator* pServerAllocator = pRunner->settings.pAllocator;
        // The server comes from the settings' allocator, not the runner's, and is freed with that
        // same allocator after shutdown.
        void* pMemory = pServerAllocator->allocate( sizeof( Server ), 8u, 0u, "new:Server" );
        Server* pServer = pMemory != nullptr ? new( pMemory ) Server() : nullptr;
        if( pServer != nullptr )
        {
            pServer->construct();
        }
        pRunner->pServer = pServer;
        // The settings are copied under the mutex, so the loop reads its copy without locking.
        const ServerSettings localSettings = pRunner->settings;
        const IslandReference island = islandReferenceFromBytes( pRunner->firstIsland );
        pRunner->mutex.unlock();

        // 2. - 3. Init and load; a server that could not even be allocated counts as a failed load.
        bool ok = false;
        if( pServer == nullptr )
        {
            traceError( "[Server::threadMain] The server could not be allocated.\n" );
        }
        else
        {
            pServer->init( localSettings );
            // A failed load sets loadFailed and skips the loop, going straight to shutdown.
            ok = pServer->load( island );
        }
        pRunner->mutex.lock();
        pRunner->loaded = ok ? 1u : 0u;
        pRunner->loadFailed = ok ? 0u : 1u;
        pRunner->mutex.unlock();

        // 4. The loop. Its own clock needs the wake event: without one nothing would end its rests early.
        const bool ownClock = pRunner->ownClock != 0u && pRunner->pWakeEvent != nullptr;
        uint8_t homeland = FirstIslandOutcome_Pending;
        while( ok && pServer->finished == 0u )
        {
            uint64_t now = ownClock ? getTimeNs() : pRunner->currentTime.load();
            // A clock reading of 0 is passed on as 1, so a pass never sees a zero time.
            now = now != 0u ? now : 1u;
            if( pThread->stopRequested.load() )
            {
                pRunner->mutex.lock();
                // beginShutdown runs only once, even though stopRequested stays set across passes;
                // it is told whether the server was suspended.
                if( pServer->stopping == 0u )
                {
                    pServer->beginShutdown( pRunner->suspended != 0u );
                }
                pRunner->mutex.unlock();
            }
            ServerMessaging* pMessaging = localSettings.pMessaging;
            if( pMessaging != nullptr )
            {
                pMessaging->beginSendBatch();
            }
            // By default the next wake is one loop wait away; update can only move it through
            // nextWakeTime.
            uint64_t nextWakeTime = now + ServerLoopWaitNs;
            pServer->update( now, &nextWakeTime );
            if( pMessaging != nullptr )
            {
                pMessaging->endSendBatch();
            }
            // The homeland outcome is copied into the runner only when it changes, so the mutex is
            // taken only then.
            if( pServer->firstIslandStartup.outcome != homeland )
            {
                homeland = pServer->firstIslandStartup.outcome;
                pRunner->mutex.lock();
                pRunner->homeland = homeland;
                pRunner->mutex.unlock();
            }

            pRunner->mutex.lock();
            // The requests are read in one look under the mutex. Suspend and save then run outside
            // it, so the main thread's polls do not block on them, and their flags are set
            // afterwards.
            const bool suspendPending = pRunner->suspendRequested != 0u && pRunner->suspended == 0u;
            const bool savePending = pRunner->saveRequested != 0u && pRunner->saveDone == 0u;
            pRunner->mutex.unlock();
            if( suspendPending )
            {
                pServer->suspend();
                pRunner->mutex.lock();
                pRunner->suspended = 1u;
                pRunner->mutex.unlock();
            }
            if( savePending )
            {
                pServer->forceSave();
                pRunner->mutex.lock();
                pRunner->saveRequested = 0u;
                // saveRequested is cleared together with setting saveDone, so isSaveDone reports
                // true either way.
                pRunner->saveDone = 1u;
                pRunner->mutex.unlock();
            }
            // Busy on the main thread's clock: its frames wake the thread, as they always did. On its own clock the
            // thread wakes for its islands' ticks (and while not settled, as often as the frames did). Idle: only
            // its messages, requests and the loop's own time-out do.
            const bool busy =
                suspendPending || savePending || pThread->stopRequested.load() || isServerBusy( pServer );
            // On its own clock busy is stored as false, so setCurrentTime never signals this
            // thread.
            pRunner->busy.store( busy && !ownClock );
            if( ownClock )
            {
                // Settled is only checked when no request is pending; a pending request makes the
                // wait use the shorter busy limit.
                const bool settled = busy && !suspendPending && !savePending && !pThread->stopRequested.load() &&
                                     isServerSettled( pServer );
                // The wait is measured from a fresh clock reading after the pass, not from now.
                pRunner->pWakeEvent->wait( getServerLoopWaitNs( getTimeNs(), nextWakeTime, busy, settled ) );
            }
            else if( pRunner->pWakeEvent != nullptr )
            {
                pRunner->pWakeEvent->wait( ServerLoopWaitNs );
            }
            else
            {
                // Without an event nothing cuts this sleep short: requests and stops are seen only
                // after it ends.
                thread::sleepNs( ServerLoopWaitNs );
            }
        }

        // 5. - 7. Shutdown.
        pRunner->mutex.lock();
        // pServer is cleared before shutdown begins, so the main thread no longer reaches a server
        // that is going away.
        pRunner->pServer = nullptr;
        pRunner->mutex.unlock();
        if( pServer != nullptr )
        {
            bool first = true;
            // shutdownStep is called once with first set, then repeated every millisecond until it
            // reports done.
            while( !pServer->shutdownStep( first ) )
            {
                first = false;
                thread::sleepNs( 1000000u );
            }
        }
        pRunner->mutex.lock();
        if( pServer != nullptr )
        {
            // The teardown mirrors the start: destruct, destructor, free, in reverse order of
            // allocate, placement new and construct.
            pServer->destruct();
            pServer->~Server();
            pServerAllocator->free( pServer, 0u );
        }
        // finished is set even when allocation failed, so pollStart and isFinished both see the
        // thread as ended.
        pRunner->finished = 1u;
        pRunner->mutex.unlock();
        return 0u;
    }

    void Server::start( ServerRunner* pRunner )
    {
        pRunner->mutex.lock();
        // The flags are reset, so a runner can be started again. currentTime gets a real time
        // before the first setCurrentTime.
        pRunner->loaded = pRunner->finished = pRunner->loadFailed = 0u;
        pRunner->homeland = FirstIslandOutcome_Pending;
        pRunner->suspendRequested = pRunner->suspended = 0u;
        pRunner->saveRequested = pRunner->saveDone = 0u;
        pRunner->currentTime.store( getTimeNs() );
        pRunner->mutex.unlock();
        traceInfo( "[Server::start]\n" );
        pRunner->thread.start( pRunner );
    }

    void Server::stop( ServerRunner* pRunner )
    {
        traceInfo( "[Server::stop]\n" );
        // This only asks for the stop. The loop sees the request on its next pass, begins
        // shutdown, and leaves once the server reports finished; the signal cuts short a rest in
        // progress.
        pRunner->thread.stopRequested.store( true );
        if( pRunner->pWakeEvent != nullptr )
        {
            pRunner->pWakeEvent->signal();
        }
    }
}  // namespace quor
