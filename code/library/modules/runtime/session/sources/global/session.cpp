/*
 * Builds the session, runs its worker thread and tears it down again. Two state trees are defined
 * as static tables: one for the session (lobby, host or client, and their LAN states) and one for
 * each player slot. create allocates every table, queue, pool, codec and channel, binds the trees
 * and, unless updates are manual, starts the thread. threadMain then calls Session::update each
 * period and rests on the session event when there is no work. Teardown is incremental: release
 * returns false while the thread is still stopping, and Session::destroy passes that on, so the
 * caller calls again until both the session and an owned LAN are gone.
 */
#include "session/sources/global/session_internal.h"
#include "session/sources/global/session_lan_system.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/event_notifier.h"

#include <sodium.h>

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Parallel per-state tables of the session tree, all in the same state order: the parent
        // of each state (-1 for the root), the steps run in it, and the trace names. Host and
        // Client prepare the game; their LAN children host or join and then join the players.
        // Every child has a higher state number than its parent.
        const int32_t s_sessionParents[] = { -1, SessionState_Lobby, SessionState_Host, SessionState_Lobby, SessionState_Client };
        const uint64_t s_prepareSteps[] = { SessionStep_PrepareGame };
        const uint64_t s_hostLanSteps[] = { SessionStep_HostLan, SessionStep_JoinPlayers };
        const uint64_t s_joinLanSteps[] = { SessionStep_JoinLan, SessionStep_JoinPlayers };
        const StateStepList s_sessionSteps[] = {
            { nullptr, 0u }, { s_prepareSteps, 1u }, { s_hostLanSteps, 2u }, { s_prepareSteps, 1u }, { s_joinLanSteps, 2u } };
        const StateTreeDefinition s_sessionTree = { s_sessionParents, 5u, s_sessionSteps };
        const char* const s_sessionStateNames[] = { "Lobby", "Host", "Host_Lan", "Client", "Client_Lan" };
        const char* const s_sessionStepNames[] = { "PrepareGame", "HostLan", "JoinLan", "JoinPlayers" };
        const StateTreeTraceInfo s_sessionTraceInfo = { "Session", s_sessionStateNames, s_sessionStepNames };

        // The player-slot tree in the same form. A Local or Remote slot is reserved first; its
        // in-session child then either connects and joins the game or waits for the remote join.
        const int32_t s_playerParents[] = { -1, SessionPlayerState_Free, SessionPlayerState_Local, SessionPlayerState_Free,
                                            SessionPlayerState_Remote };
        const uint64_t s_reserveSteps[] = { SessionPlayerStep_Reserve };
        const uint64_t s_localSteps[] = { SessionPlayerStep_ConnectLocalToGame, SessionPlayerStep_JoinGame };
        const uint64_t s_remoteSteps[] = { SessionPlayerStep_WaitForJoin };
        const StateStepList s_playerSteps[] = {
            { nullptr, 0u }, { s_reserveSteps, 1u }, { s_localSteps, 2u }, { s_reserveSteps, 1u }, { s_remoteSteps, 1u } };
        const StateTreeDefinition s_playerTree = { s_playerParents, 5u, s_playerSteps };
        const char* const s_playerStateNames[] = { "Free", "Local", "Local_InSession", "Remote", "Remote_InSession" };
        const char* const s_playerStepNames[] = { "Reserve", "ConnectLocalToGame", "JoinGame", "WaitForJoin" };
        const StateTreeTraceInfo s_playerTraceInfo = { "SessionPlayer", s_playerStateNames, s_playerStepNames };

        // Bytes of one socket table, one entry per channel; each player and machine slot owns two
        // tables.
        constexpr uint32_t SocketTableSize = SessionChannelCount * sizeof( SessionSocketTableEntry );

        // A definition that fails its checks leaves the tree without one, so that every transition request fails.
        bool bindTree( StateTree* pTree, const StateTreeDefinition* pDefinition, const StateTreeTraceInfo* pTraceInfo )
        {
            if( !pTree->create( pDefinition ) )
            {
                *pTree = StateTree{};
                return false;
            }
            pTree->setTraceInfo( pTraceInfo );
            return true;
        }

        // A negative current state means a transition is under way. A tree left without a
        // definition never counts as moving.
        bool isTreeInTransition( const StateTree& tree ) { return tree.pDefinition != nullptr && tree.currentState < 0; }

        // Calls the due steps of a tree until one is not done. A step that moves its own tree stops the session
        // tree for this update; a player-slot tree goes on with the step now due, at most a bounded number of times,
        // so that a step that keeps redirecting cannot hold the thread.
        template< typename StepFunction >
        void runTree( StateTree* pTree, bool stopOnRedirect, StepFunction step )
        {
            for( uint32_t round = 0u; round < 256u; ++round )
            {
                StateTreeTransition* pTransition = pTree->getActiveTransition();
                if( pTransition == nullptr )
                {
                    return;
                }
                // The count is read before the step, so that a step which starts another
                // transition can be noticed. Only an unchanged count lets the tree advance past
                // the finished step.
                const uint64_t transitionCount = pTransition->transitionCount;
                // The direction test compares state numbers, which works because every child in
                // both tables is numbered above its parent.
                const bool entering = pTransition->nextState > pTransition->pathState;
                const bool done = step( uint32_t( pTransition->stepId ), entering, pTransition->stepCallCount == 1u );
                if( !done )
                {
                    return;
                }
                if( pTree->transition.transitionCount == transitionCount )
                {
                    pTree->advanceStep();
                }
                else if( stopOnRedirect )
                {
                    return;
                }
            }
        }

        void freeSocketTables( MemoryAllocator* pAllocator, SessionSocketTableEntry** ppTables )
        {
            // Both pointers are left null, so a later call finds nothing to free.
            for( uint32_t table = 0u; table < 2u; ++table )
            {
                MemoryAllocator::freeIfSet( pAllocator, ppTables[ table ] );
                ppTables[ table ] = nullptr;
            }
        }

        bool allocateSocketTables( MemoryAllocator* pAllocator, SessionSocketTableEntry** ppTables )
        {
            // Stops at the first failure and keeps what it got. The caller's failure path frees
            // both tables of every slot through freeSocketTables.
            for( uint32_t table = 0u; table < 2u; ++table )
            {
                ppTables[ table ] = static_cast< SessionSocketTableEntry* >(
                    pAllocator->allocate( SocketTableSize, 16u, AllocationFlag_Zero, "SessionSocketTable" ) );
                if( ppTables[ table ] == nullptr )
                {
                    return false;
                }
            }
            return true;
        }

        void resetMachineSlot( SessionMachineSlot* pMachine )
        {
            // The socket tables outlive a reset: their pointers are saved, the slot is destroyed,
            // zeroed and rebuilt, and the pointers are put back. The sentinel peer index and
            // machine id, the initial send rate and the initial token bucket then mark the slot as
            // unused.
            SessionSocketTableEntry* pTables[ 2 ] = { pMachine->pSocketTables[ 0 ], pMachine->pSocketTables[ 1 ] };
            pMachine->~SessionMachineSlot();
            memset( static_cast< void* >( pMachine ), 0, sizeof( *pMachine ) );
            new( pMachine ) SessionMachineSlot();
            pMachine->peerIndex = 255u;
            pMachine->machineId = 0xffffffffu;
            pMachine->sendRate = float( SessionInitialTokenBucket );
            pMachine->tokenBucket.store( int32_t( SessionInitialTokenBucket ) );
            pMachine->pSocketTables[ 0 ] = pTables[ 0 ];
            pMachine->pSocketTables[ 1 ] = pTables[ 1 ];
        }

        const ProtocolChannelDefinition* getDefinition( const ProtocolChannelDefinitions& definitions, uint32_t index )
        {
            // A stride of 0 means the definitions are packed. Any other stride lets them sit
            // inside larger records: with a stride of 48, the third definition starts at byte 96.
            const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( definitions.pDefinitions );
            const uint32_t stride = definitions.stride != 0u ? definitions.stride : uint32_t( sizeof( ProtocolChannelDefinition ) );
            return reinterpret_cast< const ProtocolChannelDefinition* >( pBytes + uint64_t( stride ) * index );
        }

        void copyName( char* pTarget, uint64_t capacity, const char* pSource )
        {
            // Copies at most capacity-1 characters and always terminates, so a long name is cut;
            // capacity must be at least 1. A null source gives an empty name.
            if( pSource == nullptr )
            {
                pTarget[ 0 ] = '\0';
                return;
            }
            const size_t length = strnlen( pSource, capacity - 1u );
            memcpy( pTarget, pSource, length );
            pTarget[ length ] = '\0';
        }

        void initializeSocket( SessionSocket* pSocket )
        {
            pSocket->kind = SessionSocketKind_Free;
            pSocket->target = 0xffffu;
        }
    }

    const StateTreeDefinition& getSessionTreeDefinition() { return s_sessionTree; }
    const StateTreeDefinition& getSessionPlayerTreeDefinition() { return s_playerTree; }

    ErrorId session_internal::create( Session* pSession, MemoryAllocator* pAllocator,
                                      const SessionCreateParameters& parameters, SessionLan* pLan )
    {
        Session* s = pSession;
        s->pAllocator = pAllocator;
        s->pUserSystem = parameters.pUserSystem;
        s->pLan = pLan;
        s->hostMachineHandle = 0u;
        s->localMachineHandle = 0u;
        s->gameChannelCount = parameters.channelDefinitions.count;
        s->packetBufferSize = parameters.packetBufferSize;
        s->storedValue = ~uint64_t( 0u );
        s->peerWarnings = RateLimitedWarnings{};
        s->peerWarnings.pTag = "[session]";
        s->peerWarnings.nameSource = nameLanWarningSource;
        // The slots are reset before any step can fail, so release() finds them consistent.
        for( uint32_t slot = 0u; slot < SessionMachineSlotCount; ++slot )
        {
            resetMachineSlot( &s->machines[ slot ] );
        }
        // Everything below is released by release(), which only needs to find the allocator set.
        const auto fail = [ s ]( ErrorId error ) {
            // threadFinished is set so that release(), which waits only on a started thread that
            // has not finished, runs to the end at once.
            s->threadFinished.store( 1u );
            release( s );
            return error;
        };

        if( !session::initializeCrypto() )
        {
            return fail( ErrorId_Internal );
        }
        // The local machine id is filled with random bytes from libsodium, which initializeCrypto
        // has just readied.
        randombytes_buf( &s->localMachineId, sizeof( s->localMachineId ) );

        // A failure to create the session event is not handled here. It is reported below, where
        // the thread that waits on it would be created.
        const Result< EventNotifier* > event = EventNotifier::create( pAllocator, "SessionEvent" );
        s->pEvent = event.isOk() ? event.value : nullptr;
        // Without it the main thread rests its whole frame: nothing fails for it.
        const Result< EventNotifier* > mainEvent = EventNotifier::create( pAllocator, "SessionMainThread" );
        s->pMainEvent = mainEvent.isOk() ? mainEvent.value : nullptr;
        // The LAN gets the main-thread notifier only when both exist; release() detaches it again
        // before destroying it.
        if( s->pLan != nullptr && s->pMainEvent != nullptr )
        {
            s->pLan->setMainThreadNotifier( s->pMainEvent );
        }
        s->snapshotLock.create( "SessionData" );

        s->pCommands = static_cast< SessionCommand* >( pAllocator->allocate(
            SessionCommandRingSize * sizeof( SessionCommand ), 64u, AllocationFlag_Zero, "SessionCommands" ) );
        if( s->pCommands == nullptr )
        {
            return fail( ErrorId_Internal );
        }
        s->commandLock.create( "BoundedSPSCQueue" );

        if( !bindTree( &s->tree, &s_sessionTree, &s_sessionTraceInfo ) )
        {
            return fail( ErrorId_Internal );
        }

        // System channels come first; game channels follow from index SessionSystemChannelCount.
        s->channelCount = SessionSystemChannelCount + s->gameChannelCount;
        s->pChannels = static_cast< SessionChannel* >(
            pAllocator->allocate( uint64_t( s->channelCount ) * sizeof( SessionChannel ), 16u, AllocationFlag_Zero, "SessionChannels" ) );
        if( s->pChannels == nullptr )
        {
            return fail( ErrorId_Internal );
        }

        s->messageAllocatorLock.create( "SessionMessageAllocator" );
        // Not zeroed: this block only backs the message allocator created over it.
        s->pMessageMemory = pAllocator->allocate( parameters.messageMemorySize, 16u, 0u, "SessionMessageAllocator" );
        if( s->pMessageMemory == nullptr ||
            !s->messageAllocator.create( makeMemoryRange( s->pMessageMemory, parameters.messageMemorySize ), "SessionMessageAllocator" ) )
        {
            return fail( ErrorId_Internal );
        }
        s->messageBytesInUse = 0u;

        s->socketLock.create( "SessionSocketMutex" );
        s->socketCount = SessionSocketCount;
        s->pSockets = static_cast< SessionSocket* >(
            pAllocator->allocate( SessionSocketCount * sizeof( SessionSocket ), 16u, AllocationFlag_Zero, "SessionSockets" ) );
        s->ppWorkingSockets = static_cast< SessionSocket** >( pAllocator->allocate(
            SessionSocketCount * sizeof( SessionSocket* ), 8u, AllocationFlag_Zero, "SessionWorkingSockets" ) );
        s->pPendingPacketMemory = pAllocator->allocate( SessionPendingPacketCount * sizeof( SessionPendingPacket ), 8u, 0u,
                                                        "PendingPacketsPool" );
        if( s->pSockets == nullptr || s->ppWorkingSockets == nullptr || s->pPendingPacketMemory == nullptr )
        {
            return fail( ErrorId_Internal );
        }
        // Sockets are constructed in place and marked free; their locks are created further down.
        for( uint32_t index = 0u; index < SessionSocketCount; ++index )
        {
            new( &s->pSockets[ index ] ) SessionSocket();
            initializeSocket( &s->pSockets[ index ] );
        }
        s->workingSocketCapacity = SessionSocketCount;
        s->pendingPacketPool.create( makeMemoryRange( s->pPendingPacketMemory, SessionPendingPacketCount * sizeof( SessionPendingPacket ) ),
                                     sizeof( SessionPendingPacket ) );

        // The thread is created here but started only at the end, once everything it uses exists.
        if( s->pEvent == nullptr || !s->thread.create( pAllocator, "Session", &session_internal::threadMain,
                                                       ThreadPriority_AboveNormal, 0u, -1 ) )
        {
            return fail( ErrorId_Internal );
        }

        // Each player slot needs its tree and its two socket tables. A failed table allocation is
        // reported as out of memory, unlike the other failures.
        for( uint32_t slot = 0u; slot < SessionPlayerSlotCount; ++slot )
        {
            if( !bindTree( &s->players[ slot ].tree, &s_playerTree, &s_playerTraceInfo ) )
            {
                return fail( ErrorId_Internal );
            }
            if( !allocateSocketTables( pAllocator, s->players[ slot ].pSocketTables ) )
            {
                return fail( ErrorId_OutOfMemory );
            }
        }
        for( uint32_t slot = 0u; slot < SessionMachineSlotCount; ++slot )
        {
            if( !allocateSocketTables( pAllocator, s->machines[ slot ].pSocketTables ) )
            {
                return fail( ErrorId_OutOfMemory );
            }
        }

        // Encoder and decoder share the buffer size, channel count and message maximum, because
        // the header layout and the length field depend on them; a peer must use equal values.
        s->pEncoder = session::packet_protocol::createEncoder( s->packetBufferSize, SessionWireChannelCount,
                                                               SessionMaximumPacketMessages, SessionMaximumAcknowledges, pAllocator );
        s->pDecoder = session::packet_protocol::createDecoder( s->packetBufferSize, SessionWireChannelCount,
                                                               SessionMaximumPacketMessages, pAllocator );
        if( s->pEncoder == nullptr || s->pDecoder == nullptr )
        {
            return fail( ErrorId_Internal );
        }

        // One name per system channel, in channel order. Ping only reports acknowledgements, while
        // the others are sent reliably.
        const char* const systemNames[] = { "Ping", "BandwidthStats", "JoinGame", "KickPeer", "SessionInformation" };
        for( uint32_t channel = 0u; channel < SessionSystemChannelCount; ++channel )
        {
            copyName( s->pChannels[ channel ].name, sizeof( s->pChannels[ channel ].name ), systemNames[ channel ] );
            s->pChannels[ channel ].flags = channel == 0u ? SessionChannelFlag_ReportAcknowledge : SessionChannelFlag_Reliable;
        }

        if( !session::createCompression( &s->compression, pAllocator, s->packetBufferSize ) )
        {
            return fail( ErrorId_Internal );
        }
        s->compression.pWarnings = &s->peerWarnings;
        // Game channels take their flags, name and compression kind from the caller's definitions.
        // Dictionaries are created only for a definition that supplies one.
        for( uint32_t game = 0u; game < s->gameChannelCount; ++game )
        {
            const ProtocolChannelDefinition* pDefinition = getDefinition( parameters.channelDefinitions, game );
            SessionChannel* pChannel = &s->pChannels[ SessionSystemChannelCount + game ];
            pChannel->flags = pDefinition->flags;
            copyName( pChannel->name, sizeof( pChannel->name ), pDefinition->pName );
            pChannel->compressionKind = pDefinition->compressionKind;
            if( pDefinition->pDictionary != nullptr &&
                !session::createChannelDictionaries( pChannel, pDefinition->pDictionary, pDefinition->dictionarySize, pAllocator ) )
            {
                return fail( ErrorId_Internal );
            }
        }

        for( uint32_t index = 0u; index < SessionSocketCount; ++index )
        {
            SessionSocket* pSocket = &s->pSockets[ index ];
            pSocket->sendQueue.lock.create( "SPSCQueue" );
            pSocket->receiveQueue.lock.create( "SPSCQueue" );
            pSocket->acknowledgeLock.create( "SocketAcknowledge" );
        }

        // With manualUpdate the thread is never started, and the caller must drive Session::update
        // itself. release() then neither requests a stop nor waits for a thread.
        s->threadFinished.store( 0u );
        if( !parameters.manualUpdate )
        {
            s->thread.start( s );
            s->threadStarted = true;
        }
        return ErrorId_Ok;
    }

    // An elapsed time of all ones, or one of at least a full period, leaves no wait. Otherwise the
    // rest of the period is waited: if the period were 10 ms, an update of 3 ms would wait 7 ms.
    uint64_t session_internal::getWaitAfterUpdate( uint64_t updateNs )
    {
        if( updateNs == ~uint64_t( 0u ) || updateNs >= SessionUpdatePeriodNs )
        {
            return 0u;
        }
        return SessionUpdatePeriodNs - updateNs;
    }

    // Returns 0 while there is work: a moving session tree, posted commands not yet processed, an
    // occupied player slot in transition, a machine with acknowledgements to send, or a socket
    // with queued or held-back messages. Otherwise it waits until the earliest deadline among
    // these: the idle cap, the next resend of a retained copy, the give-up time of the in-flight
    // list's head, and, when a remote machine exists, the next whole second.
    uint64_t session_internal::getIdleWait( const Session* s )
    {
        const auto inTransition = []( const StateTree& tree )
        { return tree.pDefinition != nullptr && tree.currentState < 0; };
        if( inTransition( s->tree ) || s->postedCommandCount.load() != s->processedCommandCount )
        {
            return 0u;
        }
        for( const SessionPlayerSlot& player : s->players )
        {
            if( player.handle != 0u && inTransition( player.tree ) )
            {
                return 0u;
            }
        }
        bool remoteMachine = false;
        for( const SessionMachineSlot& machine : s->machines )
        {
            if( machine.handle != 0u && machine.acknowledgeCount != 0u )
            {
                return 0u;
            }
            remoteMachine = remoteMachine || ( machine.handle != 0u && machine.local == 0u );
        }
        uint64_t due = s->clock + SessionIdleWaitNs;
        // The sockets this thread registered, through the tables it owns: a socket's record is taken by other threads
        // under the socket lock, and one not yet registered has its command pending (work, above).
        bool queued = false;
        const auto lookAt = [ & ]( const SessionSocketTableEntry* pTable )
        {
            for( uint32_t channel = 0u; pTable != nullptr && channel < SessionChannelCount; ++channel )
            {
                const SessionSocket* pSocket = pTable[ channel ].pSending;
                if( pSocket == nullptr )
                {
                    continue;
                }
                queued = queued || pSocket->queuedCount.load() != 0u || pSocket->pHeldBack != nullptr;
                for( const SessionResendCopy* pCopy = pSocket->pResendHead; pCopy != nullptr; pCopy = pCopy->pNext )
                {
                    // Each retained copy is due again one resend interval after it was last sent.
                    const uint64_t resend = pCopy->lastSendTime + SessionResendIntervalNs;
                    due = resend < due ? resend : due;
                }
            }
        };
        for( const SessionPlayerSlot& player : s->players )
        {
            if( player.handle != 0u )
            {
                lookAt( player.pSocketTables[ 0 ] );
                lookAt( player.pSocketTables[ 1 ] );
            }
        }
        for( const SessionMachineSlot& machine : s->machines )
        {
            if( machine.handle != 0u )
            {
                lookAt( machine.pSocketTables[ 0 ] );
                lookAt( machine.pSocketTables[ 1 ] );
            }
        }
        if( queued )
        {
            return 0u;
        }
        if( s->pInFlightHead != nullptr )
        {
            const uint64_t giveUp = s->pInFlightHead->timeSent + SessionPendingPacketLifetimeNs;
            due = giveUp < due ? giveUp : due;
        }
        if( remoteMachine )
        {
            // The statistics and the bandwidth report of each new second.
            const uint64_t second = ( s->clock / 1000000000u + 1u ) * 1000000000u;
            due = second < due ? second : due;
        }
        // A deadline already passed gives 0, so no wait.
        return due > s->clock ? due - s->clock : 0u;
    }

    // Runs until a stop is requested and the session has wound down. The first request sends the
    // session tree to the lobby and every occupied player slot to Free. Updates then continue
    // until no players remain and the session tree has settled. threadFinished, set on exit, is
    // what release() polls.
    uint32_t session_internal::threadMain( NativeThread* pThread )
    {
        Session* s = static_cast< Session* >( pThread->pArgument );
        Timer timer;
        timer.start();
        bool stopping = false;
        for( ;; )
        {
            if( pThread->stopRequested.load() )
            {
                if( !stopping )
                {
                    stopping = true;
                    s->tree.startTransition( SessionState_Lobby );
                    for( SessionPlayerSlot& player : s->players )
                    {
                        if( player.handle != 0u )
                        {
                            player.tree.startTransition( SessionPlayerState_Free );
                        }
                    }
                    s->shutdownStarted = 1u;
                }
                if( s->playerCount == 0u && !isTreeInTransition( s->tree ) )
                {
                    break;
                }
            }
            // restart() gives the time since the previous update, which advances the session
            // clock.
            Session::update( s, timer.restart() );
            // The wait is the rest of the update period. When the thread is idle, it can be
            // lengthened to the idle wait but never shortened, and it is not lengthened once a
            // stop is requested.
            uint64_t wait = getWaitAfterUpdate( timer.getElapsedTime() );
            if( wait != 0u && !pThread->stopRequested.load() )
            {
                // Announced before the look for work: a message queued after the look sees the flag and wakes the
                // thread; one queued before it is found.
                s->idleWaiting.store( 1u );
                const uint64_t idle = getIdleWait( s );
                wait = idle > wait ? idle : wait;
            }
            if( wait == 0u )
            {
                // No wait only yields the thread.
                thread::sleepNs( 0u );
            }
            else
            {
                // The wait ends early when the event is signalled, as release() does when it asks
                // the thread to stop.
                s->pEvent->wait( wait );
            }
            s->idleWaiting.store( 0u );
        }
        s->threadFinished.store( 1u );
        return 0u;
    }

    void Session::update( Session* s, uint64_t elapsedNs )
    {
        // The update's datagrams (one per machine and more) wake the LAN's sending thread once, at its end.
        if( s->pLan != nullptr )
        {
            s->pLan->beginSendBatch();
        }
        // The clock advances first, so every later step sees this update's time. The snapshot is
        // published last, after all of this update's changes.
        s->clock += elapsedNs;
        session_internal::processCommands( s );
        // The session tree stops on a redirect, so a step that starts another transition resumes
        // in the next update.
        runTree( &s->tree, true,
                 [ s ]( uint32_t stepId, bool entering, bool firstCall )
                 { return session_internal::updateSessionStep( s, stepId, entering, firstCall ); } );
        session_internal::updateNetwork( s );
        session_internal::syncWithLanGame( s );
        if( s->networkType == SessionNetworkType_LAN && s->pLan != nullptr )
        {
            // The session counts as in a game, or heading into one, when it is settled in Host or
            // Client or moving to any state but Lobby. The LAN counts as in a game when settled
            // (negative target) in its host or client state, or when moving to one of them. If the
            // session wants a game that the LAN no longer supports, the session goes back to the
            // lobby.
            const bool inGameOrJoining =
                isInGame( s ) || ( isTreeInTransition( s->tree ) && s->tree.transition.targetState != SessionState_Lobby );
            const SessionLanStateInfo lan = s->pLan->getState();
            const bool lanInGame = ( lan.targetState < 0 && ( lan.state == SessionLanState_Host || lan.state == SessionLanState_Client ) ) ||
                                   lan.targetState == int32_t( SessionLanState_Host ) ||
                                   lan.targetState == int32_t( SessionLanState_Client );
            if( inGameOrJoining && !lanInGame )
            {
                traceError( "[session] Leave game, because of lost LAN connection.\n" );
                s->tree.startTransition( SessionState_Lobby );
            }
        }
        for( uint32_t slot = 0u; slot < SessionPlayerSlotCount; ++slot )
        {
            SessionPlayerSlot* pPlayer = &s->players[ slot ];
            // Only occupied slots in transition run. A player step that redirects is followed
            // within the same update.
            if( pPlayer->handle != 0u && isTreeInTransition( pPlayer->tree ) )
            {
                runTree( &pPlayer->tree, false,
                         [ s, slot ]( uint32_t stepId, bool entering, bool firstCall )
                         { return session_internal::updatePlayerSlot( s, slot, stepId, entering, firstCall ); } );
            }
        }
        session_internal::updateBandwidth( s, elapsedNs );
        session_internal::publishSnapshot( s );
        if( s->pLan != nullptr )
        {
            s->pLan->endSendBatch();
        }
    }

    bool Session::isInGame( const Session* s )
    {
        // In a game only when no transition is running and the Host or Client state is active.
        return !isTreeInTransition( s->tree ) &&
               ( s->tree.isStateActive( SessionState_Host ) || s->tree.isStateActive( SessionState_Client ) );
    }

    void Session::receiveDatagram( Session* s, const uint8_t* pDatagram, uint32_t size, uint16_t peerIndex )
    {
        session_internal::receivePacket( s, pDatagram, size, peerIndex, peerIndex );
    }

    bool Session::receiveSystemMessage( Session* s, BitReadStream* pReader, uint32_t messageType, uint16_t peerIndex )
    {
        return session_internal::handleSystemMessage( s, pReader, messageType, peerIndex );
    }

    bool session_internal::release( Session* s )
    {
        // Returns true at once for a session already released, marked by a null allocator. With a
        // started thread, it requests a stop, wakes the thread and returns false until the thread
        // has finished; the caller then calls again, and only then is anything freed. It also
        // serves a partly created session, since each resource is checked or freed only if set.
        if( s->pAllocator == nullptr )
        {
            return true;
        }
        if( s->threadStarted )
        {
            s->thread.stopRequested.store( true );
            if( s->pEvent != nullptr )
            {
                s->pEvent->signal();
            }
            if( s->threadFinished.load() == 0u )
            {
                return false;
            }
        }
        MemoryAllocator* pAllocator = s->pAllocator;
        if( s->pChannels != nullptr )
        {
            for( uint32_t channel = 0u; channel < s->channelCount; ++channel )
            {
                session::destroyChannelDictionaries( &s->pChannels[ channel ], pAllocator );
            }
        }
        // By this point the thread has finished or was never started.
        s->thread.join( pAllocator );
        s->threadStarted = false;
        session::destroyCompression( &s->compression );

        // Messages still queued or retained go back before their memory does.
        if( s->pSockets != nullptr )
        {
            for( uint32_t index = 0u; index < s->socketCount; ++index )
            {
                if( s->pSockets[ index ].kind != SessionSocketKind_Free )
                {
                    unregisterSocket( s, &s->pSockets[ index ] );
                }
            }
        }
        for( uint32_t slot = 0u; slot < SessionPlayerSlotCount; ++slot )
        {
            SessionPlayerSlot* pPlayer = &s->players[ slot ];
            // A tree not back in Free (or, for the session, Lobby) is traced, then cleared
            // regardless.
            if( pPlayer->tree.pDefinition != nullptr && pPlayer->tree.currentState != SessionPlayerState_Free )
            {
                traceError( "State Tree was not finished completely!\n" );
            }
            pPlayer->tree = StateTree{};
            freeSocketTables( pAllocator, pPlayer->pSocketTables );
        }
        if( s->tree.pDefinition != nullptr && s->tree.currentState != SessionState_Lobby )
        {
            traceError( "State Tree was not finished completely!\n" );
        }
        s->tree = StateTree{};
        for( uint32_t slot = 0u; slot < SessionMachineSlotCount; ++slot )
        {
            freeSocketTables( pAllocator, s->machines[ slot ].pSocketTables );
            // The machine's acknowledgement buffer is freed together with its tables.
            MemoryAllocator::freeIfSet( pAllocator, s->machines[ slot ].pAcknowledges );
            s->machines[ slot ].pAcknowledges = nullptr;
        }
        if( s->pSockets != nullptr )
        {
            for( uint32_t index = 0u; index < s->socketCount; ++index )
            {
                // Socket locks are destroyed and destructors run only after every socket was
                // unregistered above.
                SessionSocket* pSocket = &s->pSockets[ index ];
                pSocket->sendQueue.lock.destroy();
                pSocket->receiveQueue.lock.destroy();
                pSocket->acknowledgeLock.destroy();
                pSocket->~SessionSocket();
            }
        }
        session::packet_protocol::destroyEncoder( s->pEncoder );
        session::packet_protocol::destroyDecoder( s->pDecoder );
        s->pEncoder = nullptr;
        s->pDecoder = nullptr;
        s->messageAllocatorLock.destroy();
        // The message allocator is destroyed only when create got far enough to build it.
        if( s->messageAllocator.pHeap != nullptr )
        {
            s->messageAllocator.destroy();
        }
        MemoryAllocator::freeIfSet( pAllocator, s->pMessageMemory );
        MemoryAllocator::freeIfSet( pAllocator, s->pSockets );
        MemoryAllocator::freeIfSet( pAllocator, s->ppWorkingSockets );
        MemoryAllocator::freeIfSet( pAllocator, s->pPendingPacketMemory );
        MemoryAllocator::freeIfSet( pAllocator, s->pChannels );
        MemoryAllocator::freeIfSet( pAllocator, s->pCommands );
        s->pMessageMemory = nullptr;
        s->pSockets = nullptr;
        s->ppWorkingSockets = nullptr;
        s->pPendingPacketMemory = nullptr;
        s->pChannels = nullptr;
        s->pCommands = nullptr;
        s->pInFlightHead = nullptr;
        s->pInFlightTail = nullptr;
        s->socketLock.destroy();
        s->commandLock.destroy();
        s->snapshotLock.destroy();
        if( s->pEvent != nullptr )
        {
            EventNotifier::destroy( pAllocator, s->pEvent );
            s->pEvent = nullptr;
        }
        if( s->pMainEvent != nullptr )
        {
            if( s->pLan != nullptr )
            {
                // The LAN is detached from the notifier before the notifier is destroyed, so the
                // LAN no longer holds the pointer.
                s->pLan->setMainThreadNotifier( nullptr );
            }
            EventNotifier::destroy( pAllocator, s->pMainEvent );
            s->pMainEvent = nullptr;
        }
        // The session key is wiped with sodium_memzero, which the compiler may not drop as a dead
        // store.
        sodium_memzero( &s->key, sizeof( s->key ) );
        // A null allocator marks the session as released for any later call.
        s->pAllocator = nullptr;
        s->pUserSystem = nullptr;
        s->pLan = nullptr;
        return true;
    }

    Result< SessionSystem* > createSessionSystem( MemoryAllocator* pAllocator, const SessionCreateParameters& parameters )
    {
        // Uses the caller's LAN when one is given. Otherwise it creates a LanSystem with a wrapper
        // and records the wrapper in pOwnedLan, which marks it for destruction with the system.
        SessionSystem* pSystem = newObject< SessionSystem >( pAllocator, "new:T" );
        if( pSystem == nullptr )
        {
            return Result< SessionSystem* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        pSystem->pAllocator = pAllocator;
        pSystem->pUserSystem = parameters.pUserSystem;
        pSystem->pLan = parameters.pLan;
        if( pSystem->pLan == nullptr )
        {
            LanCreateParameters lanParameters{};
            lanParameters.pUserSystem = parameters.pUserSystem;
            lanParameters.word = parameters.reserved;
            lanParameters.serverAddress = parameters.serverAddress;
            lanParameters.pServerName = parameters.pServerName;
            const Result< LanSystem* > lan = LanSystem::create( pAllocator, lanParameters );
            if( !lan.isOk() )
            {
                MemoryAllocator::deleteObject( pAllocator, pSystem );
                return Result< SessionSystem* >::failure( lan.error, nullptr );
            }
            LanSystemSessionLan* pLan = newObject< LanSystemSessionLan >( pAllocator, QUOR_NEW_NAME( LanSystemSessionLan ), lan.value );
            if( pLan == nullptr )
            {
                // LanSystem destruction may take several calls, so it is updated with the current
                // time until it completes.
                while( !LanSystem::destroy( lan.value ) )
                {
                    LanSystem::update( lan.value, getTimeNs() );
                }
                MemoryAllocator::deleteObject( pAllocator, pSystem );
                return Result< SessionSystem* >::failure( ErrorId_OutOfMemory, nullptr );
            }
            pSystem->pLan = pLan;
            pSystem->pOwnedLan = pLan;
        }
        for( SessionSnapshot& snapshot : pSystem->snapshots )
        {
            session::clearSnapshot( &snapshot );
        }
        session::clearSnapshot( &pSystem->session.staging );
        // On failure, create() has already released what it allocated, so only the owned LAN and
        // the system remain to free.
        const ErrorId error = session_internal::create( &pSystem->session, pAllocator, parameters, pSystem->pLan );
        if( error != ErrorId_Ok )
        {
            if( pSystem->pOwnedLan != nullptr )
            {
                while( !pSystem->pOwnedLan->destroy() )
                {
                    pSystem->pOwnedLan->update( getTimeNs() );
                }
                MemoryAllocator::deleteObject( pAllocator, pSystem->pOwnedLan );
            }
            MemoryAllocator::deleteObject( pAllocator, pSystem );
            return Result< SessionSystem* >::failure( error, nullptr );
        }
        return Result< SessionSystem* >::success( pSystem );
    }

    bool Session::destroy( MemoryAllocator* pAllocator, SessionSystem* pSystem )
    {
        // Returns false while either the session thread or an owned LAN is still shutting down,
        // and the caller calls again. A repeated call finds the session already released and goes
        // on to the LAN. The LAN is updated with the main clock on each call, so its shutdown
        // keeps advancing.
        if( pSystem->pLan != nullptr )
        {
            pSystem->pLan->update( pSystem->mainClock );
        }
        if( !session_internal::release( &pSystem->session ) )
        {
            return false;
        }
        if( pSystem->pOwnedLan != nullptr )
        {
            if( !pSystem->pOwnedLan->destroy() )
            {
                return false;
            }
            MemoryAllocator::deleteObject( pAllocator, pSystem->pOwnedLan );
            pSystem->pOwnedLan = nullptr;
        }
        pSystem->pLan = nullptr;
        MemoryAllocator::deleteObject( pAllocator, pSystem );
        return true;
    }
}
