/*
 * Creates, drives and tears down the LAN system that hosts, joins and leaves LAN games. A
 * LanSystem holds one state tree (Initialized at the root, Host and Client below it) and one
 * smaller tree per local user. Calls such as hostGame, joinGame and leaveGame only record
 * parameters and start a transition under the mutex. update then runs the exit or entry steps of
 * that transition through runStep, one update after another, and also polls the search socket,
 * error prompts, peers and client messages. Game packets do not pass through update; they go
 * straight to and from the notifier's queues, so they need a running notifier. destroy must be
 * called repeatedly until it returns true.
 */
#include "lan/sources/global/lan_system_internal.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/os_time.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Parent index of each LanState: Initialized is the root, and Host and Client both hang
        // below it, so switching between Host and Client passes back through Initialized.
        constexpr int32_t s_lanParents[] = { -1, 0, 0 };
        // Entry order of the Host state's steps. runStep undoes them when the state is left.
        constexpr uint64_t s_hostSteps[] = { LanStepId_CreateServer, LanStepId_HostGame, LanStepId_AddLocalUsers,
                                             LanStepId_ConnectToPeers };
        // A client joins first and adds local users only after WaitForSessionData has seen room
        // data from the host.
        constexpr uint64_t s_clientSteps[] = { LanStepId_CreateClient, LanStepId_JoinGame, LanStepId_WaitForSessionData,
                                               LanStepId_AddLocalUsers, LanStepId_ConnectToPeers };
        // Indexed by state: Initialized has no steps, then come the Host and Client lists with
        // their counts.
        constexpr StateStepList s_lanStepLists[] = { { nullptr, 0u }, { s_hostSteps, 4u }, { s_clientSteps, 5u } };
        constexpr StateTreeDefinition s_lanTreeDefinition = { s_lanParents, 3u, s_lanStepLists };
        constexpr const char* s_lanStateNames[] = { "Initialized", "Host", "Client" };
        // Indexed by step id, since getState reads s_lanStepNames[ stepId ]. The order must
        // therefore follow the LanStepId values.
        constexpr const char* s_lanStepNames[] = { "CreateClient",       "CreateServer",  "JoinGame",      "HostGame",
                                                   "WaitForSessionData", "AddLocalUsers", "ConnectToPeers" };
        constexpr StateTreeTraceInfo s_lanTraceInfo = { "LanSystem", s_lanStateNames, s_lanStepNames };

        // The user tree is a chain: SignedOut, then SignedIn, then InGame. Reaching InGame
        // therefore always runs SignedIn's Initialize step first.
        constexpr int32_t s_userParents[] = { -1, 0, 1 };
        constexpr uint64_t s_signedInSteps[] = { LanLocalUserStepId_Initialize };
        constexpr uint64_t s_inGameSteps[] = { LanLocalUserStepId_JoinGame };
        constexpr StateStepList s_userStepLists[] = { { nullptr, 0u }, { s_signedInSteps, 1u }, { s_inGameSteps, 1u } };
        constexpr StateTreeDefinition s_userTreeDefinition = { s_userParents, 3u, s_userStepLists };
        constexpr const char* s_userStateNames[] = { "SignedOut", "SignedIn", "InGame" };
        constexpr const char* s_userStepNames[] = { "Initialize", "JoinGame" };
        constexpr StateTreeTraceInfo s_userTraceInfo = { "LanLocalUser", s_userStateNames, s_userStepNames };

        // Puts a local user slot back to "no user". A target state of -1 means no pending or error
        // transition.
        void resetLocalUser( LanLocalUser* pUser )
        {
            pUser->userHandle = 0u;
            pUser->playerId = LanPlayerId::makeInvalid();
            pUser->errorInteraction = 0u;
            pUser->errorTargetState = -1;
            pUser->pendingUserHandle = 0u;
            pUser->pendingTargetState = -1;
        }

        // Counterpart of the placement new in create: runs the destructor by hand, then returns
        // the memory to the same allocator.
        void releaseObject( LanSystem* pSystem, MemoryAllocator* pAllocator )
        {
            pSystem->~LanSystem();
            pAllocator->free( pSystem, 0u );
        }
    }

    const char* LanSystem::getStateName( uint32_t state )
    {
        // Out-of-range values, including -1 cast to uint32_t, give an empty string.
        return state < 3u ? s_lanStateNames[ state ] : "";
    }

    Result< LanSystem* > LanSystem::create( MemoryAllocator* pAllocator, const LanCreateParameters& parameters )
    {
        // Allocates raw memory and constructs the object in place with placement new, so it must
        // be freed through releaseObject.
        void* pMemory = pAllocator->allocate( sizeof( LanSystem ), 8u, 0u, "new:T" );
        if( pMemory == nullptr )
        {
            return Result< LanSystem* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        LanSystem* pSystem = new( pMemory ) LanSystem();
        pSystem->pAllocator = pAllocator;
        pSystem->pUserSystem = parameters.pUserSystem;
        pSystem->creationWord = parameters.word;
        pSystem->serverAddress = parameters.serverAddress;
        copyString( pSystem->serverName, sizeof( pSystem->serverName ),
                    parameters.pServerName != nullptr ? parameters.pServerName : "" );
        // No session data yet, no pending error target and no open sockets. searchWantedCount
        // starts at -1.
        pSystem->sessionStateId = LanNoSessionStateId;
        pSystem->errorTargetState = -1;
        pSystem->gameSocket.handle = InvalidSocketHandle;
        pSystem->searchSocket.handle = InvalidSocketHandle;
        pSystem->searchWantedCount = -1;
        pSystem->warnings = RateLimitedWarnings{};
        pSystem->warnings.pTag = "[lan]";
        pSystem->warnings.nameSource = nameLanWarningSource;
        // Every local user starts empty and the room starts cleared before anything else can read
        // them.
        for( LanLocalUser& user : pSystem->localUsers )
        {
            resetLocalUser( &user );
        }
        lan_internal::clearRoom( pSystem );

        // If any of the mutex, the message allocator or the notifier fails, all three are released
        // and WinSock is stopped again. This keeps each startWinSock paired with a stopWinSock.
        startWinSock();
        if( !pSystem->mutex.create( "LanMutex" ) || !pSystem->messageAllocator.create( pAllocator ) ||
            !pSystem->notifier.initialize() )
        {
            pSystem->notifier.release();
            pSystem->messageAllocator.destroy();
            pSystem->mutex.destroy();
            stopWinSock();
            releaseObject( pSystem, pAllocator );
            traceError( "[lan] Could not create message allocator.\n" );
            return Result< LanSystem* >::failure( ErrorId_Internal, nullptr );
        }

        // The trees are created only after the allocator and notifier exist. The failure path
        // below therefore has to destroy them too.
        pSystem->tree.create( &s_lanTreeDefinition );
        pSystem->tree.setTraceInfo( &s_lanTraceInfo );
        for( LanLocalUser& user : pSystem->localUsers )
        {
            user.tree.create( &s_userTreeDefinition );
            user.tree.setTraceInfo( &s_userTraceInfo );
        }

        // The search socket is non-blocking, so update can drain it without stalling. Broadcast
        // lets search requests reach every machine on the subnet.
        ErrorId result = createSocket( &pSystem->searchSocket, pAllocator, &pSystem->messageAllocator,
                                       SocketFlags_NonBlocking | SocketFlags_Broadcast );
        if( result != ErrorId_Ok )
        {
            traceError( "[lan] Couldn't create sockets for search.\n" );
            // Every socket-creation failure is reported as ErrorId_GenericError. A bind or address
            // failure keeps its own error code.
            result = ErrorId_GenericError;
        }
        else
        {
            NetworkAddress local = getEmptyNetworkAddress();
            // Port 0 lets the system pick a free port on the configured interface.
            // getSocketAddress then reads back the port that was actually bound.
            result = bindSocket( &pSystem->searchSocket, NetworkAddress{ pSystem->serverAddress.ip4Address, 0u } );
            if( result == ErrorId_Ok )
            {
                result = getSocketAddress( &local, &pSystem->searchSocket );
            }
            if( result != ErrorId_Ok )
            {
                traceError( "[lan][search] Could not bind socket. error='%s'\n", getErrorText( result ) );
                closeSocket( &pSystem->searchSocket );
            }
            else
            {
                // searchPort holds the bound port.
                pSystem->searchPort = local.port;
                traceVerbose( "[lan][search] Listen address is %k.\n", local );
            }
        }
        // Unwinds everything built so far, in reverse order of creation, before the object is
        // freed.
        if( result != ErrorId_Ok )
        {
            pSystem->tree.destroy();
            for( LanLocalUser& user : pSystem->localUsers )
            {
                user.tree.destroy();
            }
            pSystem->notifier.release();
            pSystem->messageAllocator.destroy();
            pSystem->mutex.destroy();
            stopWinSock();
            releaseObject( pSystem, pAllocator );
            traceError( "[lan] Could not create lan platform.\n" );
            return Result< LanSystem* >::failure( result, nullptr );
        }
        return Result< LanSystem* >::success( pSystem );
    }

    // Returns false and starts the needed transitions while anything is still active. The caller
    // keeps calling update and destroy until this returns true; only then is the object freed.
    bool LanSystem::destroy( LanSystem* pSystem )
    {
        pSystem->mutex.lock();
        bool waiting = false;
        for( LanLocalUser& user : pSystem->localUsers )
        {
            // A user in mid-transition (currentState -1) blocks teardown. So does a settled user
            // that is not yet SignedOut, which is sent there.
            if( user.tree.currentState == -1 )
            {
                waiting = true;
            }
            else if( user.tree.currentState != LanLocalUserState_SignedOut )
            {
                user.tree.startTransition( LanLocalUserState_SignedOut );
                waiting = true;
            }
        }
        // The system tree is moved to Initialized only once every user is signed out. Its exit
        // steps therefore run after all users have left the game.
        if( !waiting )
        {
            if( pSystem->tree.currentState == -1 )
            {
                waiting = true;
            }
            else if( pSystem->tree.currentState != LanState_Initialized )
            {
                pSystem->tree.startTransition( LanState_Initialized );
                waiting = true;
            }
        }
        pSystem->mutex.unlock();
        if( waiting )
        {
            return false;
        }

        // Past this point every tree is settled at its root, and teardown runs without the mutex.
        closeSocket( &pSystem->searchSocket );
        pSystem->tree.destroy();
        for( LanLocalUser& user : pSystem->localUsers )
        {
            user.tree.destroy();
        }
        // Normally stopped by the exit of CreateServer or CreateClient already.
        if( pSystem->notifier.isRunning() )
        {
            pSystem->notifier.shutdown( pSystem->pAllocator );
        }
        closeSocket( &pSystem->gameSocket );
        pSystem->messageAllocator.destroy();
        pSystem->notifier.release();
        pSystem->mutex.destroy();
        stopWinSock();
        releaseObject( pSystem, pSystem->pAllocator );
        return true;
    }

    // A settled tree matches only its current state. A tree in transition matches its target state
    // and any state it still reports as active.
    bool lan_internal::isInOrEntering( const LanSystem* pSystem, uint32_t state )
    {
        const StateTree& tree = pSystem->tree;
        if( tree.currentState != -1 )
        {
            return uint32_t( tree.currentState ) == state;
        }
        return uint32_t( tree.transition.targetState ) == state || tree.isStateActive( int32_t( state ) );
    }

    // During a transition, both the target and the state being left count. Host exit steps
    // therefore still see a host, for example when ConnectToPeers sends CloseSession.
    bool LanSystem::isHost( const LanSystem* pSystem )
    {
        const StateTree& tree = pSystem->tree;
        if( tree.currentState != -1 )
        {
            return tree.currentState == LanState_Host;
        }
        return tree.transition.targetState == LanState_Host || tree.transition.fromState == LanState_Host;
    }

    // Empties the room. Each slot is zeroed and then gets LanNoPeerIndex, so a cleared slot does
    // not point at peer 0.
    void lan_internal::clearRoom( LanSystem* pSystem )
    {
        LanSessionInfo& room = pSystem->room;
        room.maxSlots = 0u;
        room.playerCount = 0u;
        room.hostPlayerId = LanPlayerId::makeInvalid();
        for( LanRoomSlot& slot : room.slots )
        {
            memset( &slot, 0, sizeof( slot ) );
            slot.peerIndex = LanNoPeerIndex;
        }
        memset( &room.gameParameters, 0, sizeof( room.gameParameters ) );
        room.maxPacketSize = 0u;
    }

    // Returns the slot index, or LanRoomSlotCount when the id is not found. equals needs both ids
    // to be valid, so empty slots and invalid ids never match.
    uint32_t lan_internal::findRoomPlayer( const LanSystem* pSystem, const LanPlayerId& id )
    {
        for( uint32_t index = 0u; index < LanRoomSlotCount; ++index )
        {
            if( LanPlayerId::equals( pSystem->room.slots[ index ].playerId, id ) )
            {
                return index;
            }
        }
        return LanRoomSlotCount;
    }

    // Sends a protocol message through the notifier's send queue. It returns false, and nothing is
    // sent, when no game socket is running or no message could be allocated.
    bool lan_internal::queueProtocolMessage( LanSystem* pSystem, const LanProtocolMessage& message,
                                             const NetworkAddress& address )
    {
        if( !pSystem->notifier.isRunning() )
        {
            return false;
        }
        // Protocol messages need no game payload, so the size is 0; the record is copied into the
        // pooled body.
        LanMessage* pMessage = LanSystem::allocateMessage( &pSystem->messageAllocator, LanMessageKind_Protocol, 0u );
        if( pMessage == nullptr )
        {
            return false;
        }
        *pMessage->pProtocol = message;
        pMessage->address = address;
        pSystem->notifier.queueMessage( pMessage );
        return true;
    }

    // Only one error prompt is open at a time. The first error creates it and records the state to
    // fall back to.
    void lan_internal::reportError( LanSystem* pSystem, PlayerInteractionType kind, int32_t targetState )
    {
        // Without a user system, errorInteraction stays 0. Each later error is then treated as a
        // first error again.
        if( pSystem->errorInteraction == 0u )
        {
            const PlayerInteractionRequest request = { 0u, kind, 0u, 0u, 64u };
            pSystem->errorInteraction =
                pSystem->pUserSystem != nullptr ? UserSystem::createPlayerInteraction( pSystem->pUserSystem, request ) : 0u;
            pSystem->errorTargetState = targetState;
            if( targetState != -1 )
            {
                pSystem->tree.startTransition( targetState );
            }
            return;
        }
        // While a prompt is open, a lower-numbered target wins. For example, a pending target of
        // Client (2) is replaced by Initialized (0) and that transition starts at once.
        if( targetState < pSystem->errorTargetState )
        {
            pSystem->errorTargetState = targetState;
            pSystem->tree.startTransition( targetState );
        }
    }

    // Stops the game socket together with its notifier. It also forgets the session state id, so a
    // later WaitForSessionData waits for fresh data.
    void lan_internal::stopGameSocket( LanSystem* pSystem )
    {
        if( pSystem->notifier.isRunning() )
        {
            pSystem->notifier.shutdown( pSystem->pAllocator );
        }
        LanSystem::closeSocket( &pSystem->gameSocket );
        pSystem->sessionStateId = LanNoSessionStateId;
    }

    // Runs one step of the active transition. down means the step is being entered and false means
    // it is being undone. A true result lets update advance to the next step; false makes the step
    // run again on the next update.
    bool lan_internal::runStep( LanSystem* pSystem, uint64_t stepId, bool down, bool firstCall )
    {
        switch( stepId )
        {
        case LanStepId_CreateClient:
            if( down )
            {
                return startClient( pSystem );
            }
            stopGameSocket( pSystem );
            return true;
        case LanStepId_CreateServer:
            if( down )
            {
                return startServer( pSystem );
            }
            stopGameSocket( pSystem );
            return true;
        case LanStepId_JoinGame:
            if( down )
            {
                return joinGameByHandle( pSystem, firstCall );
            }
            // On the first exit call, the room's owners are sent one leave request and the room is
            // cleared. Returning false means one update passes before this step finishes.
            if( firstCall )
            {
                UserHandle owners[ LanRoomSlotCount ];
                uint32_t ownerCount = 0u;
                for( const LanRoomSlot& slot : pSystem->room.slots )
                {
                    // Collects the user handles of valid slots whose handle is non-zero.
                    if( slot.playerId.isValid && slot.userHandle != 0u )
                    {
                        owners[ ownerCount++ ] = slot.userHandle;
                    }
                }
                if( ownerCount != 0u )
                {
                    sendLeaveRequest( pSystem, owners, ownerCount );
                }
                pSystem->joinResponseReceived = false;
                clearRoom( pSystem );
                return false;
            }
            return true;
        case LanStepId_HostGame:
            if( down )
            {
                // The server id is the CRC-32 of the current time in seconds, so each hosting gets
                // a fresh id.
                const int64_t seconds = getTimeSeconds( getCurrentTimeSeconds() );
                pSystem->serverId = computeCrc32( &seconds, sizeof( seconds ) );
                pSystem->visible = pSystem->hostParameters.visible;
                // The room is built from the parameters stored by hostGame. It starts empty, and
                // AddLocalUsers fills it later.
                pSystem->room.maxSlots = pSystem->hostParameters.maxSlots;
                pSystem->room.playerCount = 0u;
                pSystem->room.gameParameters = pSystem->hostParameters.gameParameters;
                pSystem->room.maxPacketSize = LanMaxPacketSize;
                return true;
            }
            clearRoom( pSystem );
            return true;
        case LanStepId_WaitForSessionData:
            // On entry this waits until sessionStateId is no longer LanNoSessionStateId. Leaving
            // needs no work.
            return !down || pSystem->sessionStateId != LanNoSessionStateId;
        case LanStepId_AddLocalUsers:
            if( down )
            {
                return addLocalUsers( pSystem );
            }
            else
            {
                // Users that are InGame are sent back to SignedIn. The step is done only when no
                // user is in mid-transition or InGame.
                bool done = true;
                for( LanLocalUser& user : pSystem->localUsers )
                {
                    if( user.tree.currentState == -1 )
                    {
                        done = false;
                    }
                    else if( user.tree.currentState == LanLocalUserState_InGame )
                    {
                        user.tree.startTransition( LanLocalUserState_SignedIn );
                        done = false;
                    }
                }
                return done;
            }
        case LanStepId_ConnectToPeers:
        {
            const bool host = LanSystem::isHost( pSystem );
            if( down )
            {
                // The host waits for no one. A client needs its host to be a connected peer.
                if( host )
                {
                    return true;
                }
                const uint16_t peer = pSystem->notifier.findPeer( pSystem->hostAddress );
                // A missing or lost host peer aborts the join. reportError starts a transition to
                // Initialized, which stops update's step loop.
                if( peer == LanNoPeerIndex || pSystem->notifier.isPeerLost( peer ) )
                {
                    traceError( "[lan][client] Couldn't add host as peer.\n" );
                    reportError( pSystem, PlayerInteractionType_JoinGameFailed, LanState_Initialized );
                    return false;
                }
                return pSystem->notifier.isPeerConnected( peer );
            }
            // On its first exit call, the host sends CloseSession to every connected peer and
            // returns false. This gives those messages one update before the peers are removed on
            // the next call.
            if( host && firstCall )
            {
                for( uint16_t index = 0u; index < LanMaxPeerCount; ++index )
                {
                    NetworkAddress address;
                    if( pSystem->notifier.isPeerConnected( index ) && pSystem->notifier.getPeerAddress( &address, index ) )
                    {
                        queueProtocolMessage( pSystem, makeLanProtocolMessage( LanProtocolMessageType_CloseSession ),
                                              address );
                        traceVerbose( "[lan][server] Sent close session to %k.\n", address );
                    }
                }
                return false;
            }
            // Clients, and the host on later calls, drop all peers if the notifier is still up.
            if( pSystem->notifier.isRunning() )
            {
                pSystem->notifier.removeAllPeers();
            }
            return true;
        }
        default:
            return true;
        }
    }

    // Runs everything that must happen on the main thread, all under the mutex. The state id and
    // tree state are captured first so a change can be signalled at the end.
    void LanSystem::update( LanSystem* pSystem, uint64_t now )
    {
        pSystem->mutex.lock();
        const uint32_t stateIdBefore = pSystem->sessionStateId;
        const int32_t stateBefore = pSystem->tree.currentState;
        pSystem->now = now;
        pSystem->searchNow = now;
        flushRateLimitedWarnings( &pSystem->warnings, now );

        if( pSystem->searchRunning )
        {
            // If the clock reads earlier than the search start time, elapsed counts as 0 instead
            // of wrapping to a huge value.
            const uint64_t elapsed = now >= pSystem->searchStartTime ? now - pSystem->searchStartTime : 0u;
            if( elapsed > LanSearchDurationNs )
            {
                lan_internal::endSearch( pSystem );
            }
        }

        if( lan_internal::isSocketOpen( &pSystem->searchSocket ) )
        {
            // Bounded per update: a sender that never stops must not hold the main thread in this loop.
            for( uint32_t count = 0u; count < LanMaxSearchDatagramsPerUpdate; ++count )
            {
                const Result< LanMessage* > received =
                    receiveDatagram( &pSystem->searchSocket, 0u, &pSystem->warnings, pSystem->now );
                if( !received.isOk() )
                {
                    // A malformed datagram is dropped (and traced); only an empty socket ends the loop.
                    if( received.error == ErrorId_CorruptData || received.error == ErrorId_OutOfMemory )
                    {
                        continue;
                    }
                    break;
                }
                lan_internal::handleSearchSocket( pSystem, received.value, received.value->address );
                freeMessage( &pSystem->messageAllocator, received.value );
            }
        }

        // Polls the open error prompt. ErrorId_TimeOut means there is no answer yet. An answer
        // moves to the recorded target, and any other error falls back to Initialized.
        if( pSystem->errorInteraction != 0u && pSystem->pUserSystem != nullptr )
        {
            PlayerInteractionAnswer answer = {};
            const ErrorId error =
                UserSystem::takePlayerInteractionResult( pSystem->pUserSystem, pSystem->errorInteraction, &answer );
            if( error != ErrorId_TimeOut )
            {
                const int32_t target = error == ErrorId_Ok ? pSystem->errorTargetState : int32_t( LanState_Initialized );
                if( target != -1 )
                {
                    pSystem->tree.startTransition( target );
                }
                pSystem->errorInteraction = 0u;
                pSystem->errorTargetState = -1;
            }
        }

        // Advances as many steps as finish in this update. The loop stops at a step that is not
        // done, or when the step started a new transition and so changed transitionCount.
        for( ;; )
        {
            StateTreeTransition* pTransition = pSystem->tree.getActiveTransition();
            if( pTransition == nullptr )
            {
                break;
            }
            const uint64_t transitionCount = pTransition->transitionCount;
            // Moving to a higher-numbered state along the path means entering it, so the steps run
            // down.
            const bool down = pTransition->nextState > pTransition->pathState;
            const bool done =
                lan_internal::runStep( pSystem, pTransition->stepId, down, pTransition->stepCallCount == 1u );
            if( !done || pSystem->tree.transition.transitionCount != transitionCount )
            {
                break;
            }
            pSystem->tree.advanceStep();
        }

        lan_internal::updateLocalUsers( pSystem );

        if( pSystem->notifier.isRunning() )
        {
            pSystem->notifier.updatePeerTimeouts( now );
        }

        // A client watches only peer 0. If it is lost, the session fails; otherwise every queued
        // protocol message is handled and freed.
        if( lan_internal::isInOrEntering( pSystem, LanState_Client ) && pSystem->notifier.isRunning() )
        {
            if( pSystem->notifier.isPeerLost( 0u ) )
            {
                lan_internal::reportError( pSystem, PlayerInteractionType_SessionFailed, LanState_Initialized );
            }
            else
            {
                for( LanMessage* pMessage = pSystem->notifier.takeProtocolMessage(); pMessage != nullptr;
                     pMessage = pSystem->notifier.takeProtocolMessage() )
                {
                    lan_internal::handleClientMessage( pSystem, *pMessage->pProtocol, pMessage->address );
                    freeMessage( &pSystem->messageAllocator, pMessage );
                }
            }
        }

        lan_internal::updateServer( pSystem );
        // The session reads the room and the state; a session that sleeps between its updates learns of a change
        // at once.
        if( pSystem->sessionStateId != stateIdBefore || pSystem->tree.currentState != stateBefore )
        {
            pSystem->notifier.signalReceiveNotifier();
        }
        pSystem->mutex.unlock();
    }

    // Only stores the parameters and requests Host; update builds the room in HostGame. At most
    // LocalPlayerSlotCount users are kept.
    void LanSystem::hostGame( LanSystem* pSystem, const LanHostParameters& parameters )
    {
        pSystem->mutex.lock();
        pSystem->hostParameters.gameParameters = parameters.gameParameters;
        pSystem->hostParameters.maxSlots = parameters.maxSlots;
        pSystem->hostParameters.visible = parameters.visible;
        pSystem->hostParameters.userCount = 0u;
        for( uint64_t i = 0u; i < parameters.userCount && i < LocalPlayerSlotCount; ++i )
        {
            pSystem->hostParameters.users[ i ] = parameters.users[ i ];
            pSystem->hostParameters.userCount = i + 1u;
        }
        pSystem->tree.startTransition( LanState_Host );
        pSystem->mutex.unlock();
    }

    // Stores the game to join and up to LocalPlayerSlotCount users, then requests Client. The
    // steps that run on later updates do the joining.
    void LanSystem::joinGame( LanSystem* pSystem, const LanJoinParameters& parameters )
    {
        pSystem->mutex.lock();
        pSystem->joinParameters.gameHandle = parameters.gameHandle;
        pSystem->joinParameters.userCount = 0u;
        for( uint64_t i = 0u; i < parameters.userCount && i < LocalPlayerSlotCount; ++i )
        {
            pSystem->joinParameters.users[ i ] = parameters.users[ i ];
            pSystem->joinParameters.userCount = i + 1u;
        }
        pSystem->tree.startTransition( LanState_Client );
        pSystem->mutex.unlock();
    }

    // Requests the root state. The exit steps of Host or Client then leave the room and close the
    // socket over the next updates.
    void LanSystem::leaveGame( LanSystem* pSystem )
    {
        pSystem->mutex.lock();
        pSystem->tree.startTransition( LanState_Initialized );
        pSystem->mutex.unlock();
    }

    void LanSystem::setVisibility( LanSystem* pSystem, bool isVisible )
    {
        pSystem->mutex.lock();
        if( isHost( pSystem ) )
        {
            pSystem->visible = isVisible;
        }
        else
        {
            traceError( "[lan] Just the host can change the game visibility.\n" );
        }
        pSystem->mutex.unlock();
    }

    // Only the host may update the game info. It also bumps sessionStateId, so the room gets a new
    // state id.
    void LanSystem::updateGameInfo( LanSystem* pSystem, const GameParameters& parameters )
    {
        pSystem->mutex.lock();
        if( isHost( pSystem ) )
        {
            pSystem->room.gameParameters = parameters;
            pSystem->sessionStateId += 1u;
        }
        else
        {
            traceError( "[lan] Just the host can update the game info.\n" );
        }
        pSystem->mutex.unlock();
    }

    // When settled, this reports the state with targetState -1 and no step name. During a
    // transition it reports the highest-numbered active state, the target and the name of the
    // current step.
    LanStateInfo LanSystem::getState( LanSystem* pSystem )
    {
        pSystem->mutex.lock();
        LanStateInfo info = { LanState_Initialized, -1, nullptr };
        const StateTree& tree = pSystem->tree;
        if( tree.currentState != -1 )
        {
            info.state = uint32_t( tree.currentState );
        }
        else
        {
            for( uint32_t state = 0u; state < 3u; ++state )
            {
                if( tree.isStateActive( int32_t( state ) ) )
                {
                    info.state = state;
                }
            }
            info.targetState = tree.transition.targetState;
            info.pStepName = tree.transition.stepId < 7u ? s_lanStepNames[ tree.transition.stepId ] : nullptr;
        }
        pSystem->mutex.unlock();
        return info;
    }

    // Copies the room only while in or entering Host or Client. Otherwise *pInfo is left untouched
    // and false is returned.
    bool LanSystem::getSessionInfo( LanSystem* pSystem, LanSessionInfo* pInfo )
    {
        pSystem->mutex.lock();
        const bool inGame = lan_internal::isInOrEntering( pSystem, LanState_Host ) ||
                            lan_internal::isInOrEntering( pSystem, LanState_Client );
        if( inGame )
        {
            *pInfo = pSystem->room;
        }
        pSystem->mutex.unlock();
        return inGame;
    }

    void LanSystem::setProtocolNotifier( LanSystem* pSystem, EventNotifier* pNotifier )
    {
        pSystem->notifier.setProtocolNotifier( pNotifier );
    }

    // Zeroes the join deadline of the player's slot. An id that matches no slot changes nothing.
    void LanSystem::confirmSessionJoin( LanSystem* pSystem, const LanPlayerId& playerId )
    {
        pSystem->mutex.lock();
        const uint32_t index = lan_internal::findRoomPlayer( pSystem, playerId );
        if( index != LanRoomSlotCount )
        {
            pSystem->room.slots[ index ].joinDeadline = 0u;
        }
        pSystem->mutex.unlock();
    }

    // The packet starts empty (length 0) with the requested capacity. Its message must later be
    // sent or freed.
    bool LanSystem::allocatePacket( LanSystem* pSystem, uint16_t size, LanGamePacket* pPacket )
    {
        LanMessage* pMessage = allocateMessage( &pSystem->messageAllocator, LanMessageKind_Game, size );
        if( pMessage == nullptr )
        {
            return false;
        }
        *pPacket = LanGamePacket{ pMessage, pMessage->pPayload, size, 0u };
        return true;
    }

    // Always takes over the packet's message. It is queued on success and freed on every early
    // exit, so the caller must not free it afterwards.
    void LanSystem::sendGameMessage( LanSystem* pSystem, const LanGamePacket& packet, uint16_t peerIndex,
                                     bool wakeSender )
    {
        LanMessage* pMessage = packet.pMessage;
        if( !pSystem->notifier.isRunning() )
        {
            traceError( "[lan] Can't send message while not in a game.\n" );
            freeMessage( &pSystem->messageAllocator, pMessage );
            return;
        }
        // The payload never claims more than the message holds.
        pMessage->size = packet.length <= packet.capacity ? packet.length : packet.capacity;
        if( !pSystem->notifier.getPeerAddress( &pMessage->address, peerIndex ) )
        {
            traceError( "[lan] Unable to get network address for peer %i.\n", int32_t( peerIndex ) );
            freeMessage( &pSystem->messageAllocator, pMessage );
            return;
        }
        // An empty packet is dropped instead of being sent.
        if( pMessage->size == 0u )
        {
            freeMessage( &pSystem->messageAllocator, pMessage );
            return;
        }
        pSystem->notifier.queueMessage( pMessage, wakeSender );
    }

    void LanSystem::wakeGameSender( LanSystem* pSystem )
    {
        if( pSystem->notifier.isRunning() )
        {
            pSystem->notifier.wakeSender();
        }
    }

    // Waits up to timeoutNs for a game message. Errors such as a timeout are passed back
    // unchanged.
    ErrorId LanSystem::receiveGameMessage( LanSystem* pSystem, const LanReceiveRegistration* /*pRegistration*/,
                                           uint64_t timeoutNs, LanReceivedPacket* pPacket )
    {
        if( !pSystem->notifier.isRunning() )
        {
            traceInfo( "[lan] Can't receive messages while not in a game.\n" );
            return ErrorId_InvalidState;
        }
        const Result< LanMessage* > taken = pSystem->notifier.takeGameMessage( timeoutNs );
        if( !taken.isOk() )
        {
            return taken.error;
        }
        // The peer index is looked up from the sender's address, so it can be LanNoPeerIndex for
        // an unknown sender. The caller must free the packet's message.
        LanMessage* pMessage = taken.value;
        *pPacket = LanReceivedPacket{ pMessage, pMessage->pPayload, pMessage->size,
                                      pSystem->notifier.findPeer( pMessage->address ) };
        return ErrorId_Ok;
    }

    void LanSystem::freeMessage( LanSystem* pSystem, const LanReceivedPacket& packet )
    {
        freeMessage( &pSystem->messageAllocator, packet.pMessage );
    }

    void LanSystem::freeMessage( LanSystem* pSystem, const LanGamePacket& packet )
    {
        freeMessage( &pSystem->messageAllocator, packet.pMessage );
    }

    // Only one receive registration exists. A second call fails with ErrorId_InUse until
    // clearReceiveNotifier is called.
    Result< LanReceiveRegistration* > LanSystem::setReceiveNotifier( LanSystem* pSystem, EventNotifier* pNotifier )
    {
        LanReceiveRegistration& registration = pSystem->receiveRegistration;
        if( registration.registered )
        {
            return Result< LanReceiveRegistration* >::failure( ErrorId_InUse, nullptr );
        }
        registration.registered = true;
        registration.pNotifier = pNotifier;
        pSystem->notifier.setReceiveNotifier( pNotifier );
        return Result< LanReceiveRegistration* >::success( &registration );
    }

    void LanSystem::clearReceiveNotifier( LanSystem* pSystem, LanReceiveRegistration* pRegistration )
    {
        // A null registration is ignored. Any other pointer clears the single registration and
        // detaches the notifier.
        if( pRegistration == nullptr )
        {
            return;
        }
        pRegistration->registered = false;
        pRegistration->pNotifier = nullptr;
        pSystem->notifier.setReceiveNotifier( nullptr );
    }
}
