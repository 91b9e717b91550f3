/*
 * Carries commands from the main thread to the session thread, and session state back as two
 * alternating snapshot blocks. postSessionCommand puts commands into a ring under commandLock, and
 * processCommands on the session thread drains that ring. publishSnapshot rebuilds the staging
 * snapshot under snapshotLock, counts a publication and wakes the main thread when the outline
 * changed. updateFromMainThread copies the staging into the free block and flips currentSnapshot.
 * A block is rewritten only while no SnapshotReader pins it. Commands posted through
 * postFromMainThread set awaitedCommand, which holds back flips until the session has processed
 * that command, while the shown block keeps busy set. Session keys are wiped from every command
 * copy with sodium_memzero.
 */
#include "session/sources/global/session_internal.h"

#include "base/sources/global/trace.h"
#include "os/sources/global/event_notifier.h"

#include <sodium.h>

#include <cstring>

namespace quor
{
    namespace session
    {
        SnapshotReader::SnapshotReader( SessionSystem* pSessionSystem ) : pSystem( pSessionSystem ), index( 0u )
        {
            // Counting oneself on a block only protects it when the block is still current afterwards: otherwise
            // the main thread may already be rewriting it, so count again on the new current block.
            for( ;; )
            {
                // Example: the reader loads 0 and counts on block 0. If the main thread meanwhile
                // stored 1, the reader uncounts block 0 and retries on block 1.
                index = pSystem->currentSnapshot.load();
                pSystem->readerCounts[ index ].fetch_add( 1 );
                if( pSystem->currentSnapshot.load() == index )
                {
                    return;
                }
                pSystem->readerCounts[ index ].fetch_sub( 1 );
            }
        }

        // Releases the pin on the block counted in the constructor, so the main thread may write
        // it again.
        SnapshotReader::~SnapshotReader() { pSystem->readerCounts[ index ].fetch_sub( 1 ); }

        void clearSnapshot( SessionSnapshot* pSnapshot )
        {
            // The round-trip field is then set to all ones, the value publishSnapshot gives empty
            // machine slots.
            memset( static_cast< void* >( pSnapshot ), 0, sizeof( *pSnapshot ) );
            for( SessionMachineInfo& machine : pSnapshot->machines )
            {
                machine.averageRoundTripNs = ~uint64_t( 0u );
            }
        }
    }

    namespace
    {
        // Shows the free block when nobody reads it and the awaited command is reflected. False when the flip
        // had to be skipped because a reader still held the free block.
        bool flipSnapshot( SessionSystem* pSystem, const SessionSnapshot* pSource, bool markBusy )
        {
            const uint32_t current = pSystem->currentSnapshot.load();
            // The two blocks alternate, so the free block is the other index: 0 and 1 swap by XOR.
            const uint32_t freeIndex = current ^ 1u;
            // A reader that pinned this block before the last flip would see a torn copy if it
            // were overwritten now.
            if( pSystem->readerCounts[ freeIndex ].load() != 0 )
            {
                traceError( "[session] Session data %u is still in use.\n", freeIndex );
                return false;
            }
            SessionSnapshot* pTarget = &pSystem->snapshots[ freeIndex ];
            *pTarget = *pSource;
            if( markBusy )
            {
                pTarget->status.busy = 1u;
            }
            // While the awaited command is not reflected, the block is written but not shown.
            // Readers keep the busy-marked block, and true is still answered because no reader
            // blocked the write.
            if( pSystem->awaitedCommand != 0u && pTarget->processedCommandCount < pSystem->awaitedCommand )
            {
                traceInfo( "[session] Command the session is waiting for is not yet processed. current: %u, waiting: %u\n",
                           pTarget->processedCommandCount, pSystem->awaitedCommand );
                return true;
            }
            // The wait ends once a snapshot counts the awaited command. Example: awaitedCommand 3
            // and a snapshot with 3 processed commands → flip and reset.
            pSystem->awaitedCommand = 0u;
            pSystem->currentSnapshot.store( freeIndex );
            return true;
        }

        // Main thread: the current block copied with busy set, so that a command posted now shows at once.
        void refreshSnapshot( SessionSystem* pSystem )
        {
            // The pinned block is the current one, so the free block (its index ^ 1) can only be
            // held by an older reader.
            const session::SnapshotReader reader( pSystem );
            const SessionSnapshot copy = reader.get();
            const uint32_t freeIndex = reader.index ^ 1u;
            if( pSystem->readerCounts[ freeIndex ].load() != 0 )
            {
                traceError( "[session] Session data %u is still in use.\n", freeIndex );
                return;
            }
            SessionSnapshot* pTarget = &pSystem->snapshots[ freeIndex ];
            *pTarget = copy;
            pTarget->status.busy = 1u;
            if( pSystem->awaitedCommand != 0u && pTarget->processedCommandCount < pSystem->awaitedCommand )
            {
                traceInfo( "[session] Command the session is waiting for is not yet processed. current: %u, waiting: %u\n",
                           pTarget->processedCommandCount, pSystem->awaitedCommand );
                return;
            }
            pSystem->awaitedCommand = 0u;
            pSystem->currentSnapshot.store( freeIndex );
        }

        uint32_t postFromMainThread( SessionSystem* pSystem, const SessionCommand& command )
        {
            // Refreshing first shows busy before the command is posted, so the main thread never
            // sees a pre-command snapshot without busy.
            refreshSnapshot( pSystem );
            const uint32_t number = session_internal::postSessionCommand( &pSystem->session, command );
            // A refused command (0) leaves any earlier wait in place.
            if( number != 0u )
            {
                pSystem->awaitedCommand = number;
            }
            return number;
        }
    }

    uint32_t session_internal::postSessionCommand( Session* s, const SessionCommand& command )
    {
        s->commandLock.lock();
        // A full ring would overwrite commands that are still pending: refuse the new one instead.
        if( s->commandWriteIndex - s->commandReadIndex >= SessionCommandRingSize )
        {
            s->commandLock.unlock();
            traceError( "[session] Command queue is full. Command of type %u dropped.\n", command.kind );
            return 0u;
        }
        // The slot is the write index modulo the ring size.
        s->pCommands[ s->commandWriteIndex % SessionCommandRingSize ] = command;
        ++s->commandWriteIndex;
        s->commandLock.unlock();
        // Signalling after unlocking wakes the session thread without making it wait for the lock.
        if( s->pEvent != nullptr )
        {
            s->pEvent->signal();
        }
        // Numbers commands from 1 in posting order, keeping 0 free for a dropped command.
        // processCommands counts taken commands the same way, so number N is reflected once
        // processedCommandCount reaches N.
        return s->postedCommandCount.fetch_add( 1u ) + 1u;
    }

    // Leave is handled as a transition to the lobby, and it goes through postFromMainThread so the
    // snapshot shows busy until it is processed.
    uint32_t Session::postShutdownCommand( SessionSystem* pSystem )
    {
        SessionCommand command{};
        command.kind = SessionCommandType_Leave;
        return postFromMainThread( pSystem, command );
    }

    uint32_t Session::postCommand( SessionSystem* pSystem, const SessionHostParameters& parameters )
    {
        SessionCommand command{};
        command.kind = SessionCommandType_StartHosting;
        command.networkType = parameters.networkType;
        command.visibility = parameters.visibility;
        command.gameParameters = parameters.gameParameters;
        command.sessionKey = parameters.sessionKey;
        const uint32_t number = postFromMainThread( pSystem, command );
        // Only the local copy is wiped here; the ring's copy is wiped when processCommands takes
        // it.
        sodium_memzero( &command.sessionKey, sizeof( command.sessionKey ) );
        return number;
    }

    uint32_t Session::postUpdateGameParameters( SessionSystem* pSystem, const GameParameters& parameters )
    {
        SessionCommand command{};
        command.kind = SessionCommandType_UpdateGameParameters;
        command.newGameParameters = parameters;
        // Posted directly: no refresh and no awaited number, so these neither set busy nor hold
        // back flips. The same holds for postKickMachine and postSetValue.
        return session_internal::postSessionCommand( &pSystem->session, command );
    }

    uint32_t Session::postKickMachine( SessionSystem* pSystem, uint32_t machineHandle )
    {
        SessionCommand command{};
        command.kind = SessionCommandType_KickMachine;
        command.machineHandle = machineHandle;
        return session_internal::postSessionCommand( &pSystem->session, command );
    }

    uint32_t Session::postSetValue( SessionSystem* pSystem, uint64_t value )
    {
        SessionCommand command{};
        command.kind = SessionCommandType_SetValue;
        command.value = value;
        return session_internal::postSessionCommand( &pSystem->session, command );
    }

    void session_internal::processCommands( Session* s )
    {
        // The lock is held only to take one command, so handlers such as registerSocket or
        // kickMachine run without blocking posters.
        for( ;; )
        {
            s->commandLock.lock();
            if( s->commandReadIndex == s->commandWriteIndex )
            {
                s->commandLock.unlock();
                return;
            }
            SessionCommand command = s->pCommands[ s->commandReadIndex % SessionCommandRingSize ];
            // The ring keeps no copy of a key once it is taken.
            sodium_memzero( &s->pCommands[ s->commandReadIndex % SessionCommandRingSize ].sessionKey, sizeof( SessionKey ) );
            ++s->commandReadIndex;
            s->commandLock.unlock();
            // Counted before handling, so refused and unknown commands still advance
            // processedCommandCount and release an awaiting main thread.
            ++s->processedCommandCount;
            switch( command.kind )
            {
            case SessionCommandType_StartHosting:
                // A StartHosting that arrives during a transition is dropped, not deferred.
                if( s->tree.currentState < 0 )
                {
                    traceWarning( "[session] Can't start a new transition while an old one is still running.\n" );
                    break;
                }
                // Types 0 and 2 are refused with a trace. Only SessionNetworkType_LAN starts
                // Host_Lan; any other accepted type records the fields without a transition.
                if( command.networkType == 0u || command.networkType == 2u )
                {
                    traceError( "unsupported area!" );
                    break;
                }
                if( command.networkType == SessionNetworkType_LAN )
                {
                    s->tree.startTransition( SessionState_Host_Lan );
                }
                s->networkType = command.networkType;
                s->role = SessionRole_Host;
                s->visibility = command.visibility;
                s->gameParameters = command.gameParameters;
                s->key = command.sessionKey;
                break;
            case SessionCommandType_UpdateGameParameters:
                s->gameParameters = command.newGameParameters;
                // The LAN game info follows the new parameters only when a LAN object exists.
                if( s->networkType == SessionNetworkType_LAN && s->pLan != nullptr )
                {
                    s->pLan->updateGameInfo( s->gameParameters );
                }
                break;
            case SessionCommandType_KickMachine:
                kickMachine( s, command.machineHandle );
                break;
            case SessionCommandType_Leave:
                s->tree.startTransition( SessionState_Lobby );
                break;
            case SessionCommandType_SetValue:
                s->storedValue = command.value;
                break;
            case SessionCommandType_RegisterSocket:
                registerSocket( s, command.pRegisterSocket );
                break;
            case SessionCommandType_UnregisterSocket:
                unregisterSocket( s, command.pUnregisterSocket );
                break;
            default:
                break;
            }
            // The local copy is wiped on every iteration, so no key remains on the stack.
            sodium_memzero( &command.sessionKey, sizeof( command.sessionKey ) );
        }
    }

    namespace
    {
        // What the main thread and the server act on in a snapshot; the traffic figures change every second and
        // wait for the next frame.
        struct SnapshotOutline
        {
            uint32_t processedCommandCount;
            uint32_t role;
            uint32_t networkType;
            // inGame is in bit 0 and busy in bit 8.
            uint32_t flags;
            uint32_t playerCount;
            uint32_t machineCount;
            uint32_t hostMachineHandle;
            uint32_t localMachineHandle;
            uint32_t playerHandles[ SessionPlayerSlotCount ];
            uint32_t machineTypes[ SessionPlayerSlotCount ];
            uint32_t machineHandles[ SessionMachineSlotCount ];

            // Copies only handles, machine types and status fields; traffic, round trips and names
            // are left out of the comparison.
            explicit SnapshotOutline( const SessionSnapshot& snapshot )
                : processedCommandCount( snapshot.processedCommandCount ), role( snapshot.status.role ),
                  networkType( snapshot.status.networkType ),
                  flags( uint32_t( snapshot.status.inGame ) | uint32_t( snapshot.status.busy ) << 8u ),
                  playerCount( snapshot.status.playerCount ), machineCount( snapshot.status.machineCount ),
                  hostMachineHandle( snapshot.status.hostMachineHandle ),
                  localMachineHandle( snapshot.status.localMachineHandle ), playerHandles{}, machineTypes{},
                  machineHandles{}
            {
                for( uint32_t slot = 0u; slot < SessionPlayerSlotCount; ++slot )
                {
                    playerHandles[ slot ] = snapshot.players[ slot ].playerHandle;
                    machineTypes[ slot ] = snapshot.players[ slot ].machineType;
                }
                for( uint32_t slot = 0u; slot < SessionMachineSlotCount; ++slot )
                {
                    machineHandles[ slot ] = snapshot.machines[ slot ].machineHandle;
                }
            }

            bool operator==( const SnapshotOutline& other ) const
            {
                // A byte comparison is valid only without padding, which the static_assert below
                // ties to 21 four-byte fields; changing any field or slot count breaks that
                // assert.
                return memcmp( this, &other, sizeof( *this ) ) == 0;
            }
        };
        static_assert( sizeof( SnapshotOutline ) == 21u * 4u, "compared as bytes: no padding" );
    }  // namespace

    void session_internal::publishSnapshot( Session* s )
    {
        s->snapshotLock.lock();
        // The outline before rebuilding is compared with the one after, to decide whether to wake
        // the main thread.
        const SnapshotOutline before( s->staging );
        SessionSnapshot* pSnapshot = &s->staging;
        pSnapshot->processedCommandCount = s->processedCommandCount;
        SessionStatus& status = pSnapshot->status;
        status.role = s->role;
        status.networkType = s->networkType;
        status.inGame = Session::isInGame( s ) ? 1u : 0u;
        // Busy while a state tree is defined and a transition runs.
        status.busy = s->tree.pDefinition != nullptr && s->tree.currentState < 0 ? 1u : 0u;
        status.playerCount = s->playerCount;
        status.machineCount = s->machineCount;
        status.hostMachineHandle = s->hostMachineHandle;
        status.localMachineHandle = s->localMachineHandle;
        status.gameParameters = s->gameParameters;
        for( uint32_t slot = 0u; slot < SessionPlayerSlotCount; ++slot )
        {
            const SessionPlayerSlot& player = s->players[ slot ];
            SessionPlayerInfo& info = pSnapshot->players[ slot ];
            // Each slot is cleared first, so a freed slot shows nothing from its last occupant.
            memset( static_cast< void* >( &info ), 0, sizeof( info ) );
            if( player.handle == 0u )
            {
                continue;
            }
            info.playerHandle = player.handle;
            info.userHandle = player.userHandle;
            info.machineHandle = player.machineHandle;
            info.machineType = player.machineType;
            memcpy( info.displayName, player.displayName, sizeof( info.displayName ) );
            // The last byte is forced to a terminator, whatever the copied name held.
            info.displayName[ sizeof( info.displayName ) - 1u ] = '\0';
        }
        for( uint32_t slot = 0u; slot < SessionMachineSlotCount; ++slot )
        {
            const SessionMachineSlot& machine = s->machines[ slot ];
            SessionMachineInfo& info = pSnapshot->machines[ slot ];
            memset( static_cast< void* >( &info ), 0, sizeof( info ) );
            info.averageRoundTripNs = ~uint64_t( 0u );
            if( machine.handle == 0u )
            {
                continue;
            }
            info.machineHandle = machine.handle;
            info.local = machine.local;
            info.maximumReceivedBitsPerSecond = machine.maximumReceivedBitsPerSecond;
            info.averageReceivedBitsPerSecond = machine.averageReceivedBitsPerSecond;
            info.maximumSentBitsPerSecond = machine.maximumSentBitsPerSecond;
            info.averageSentBitsPerSecond = machine.averageSentBitsPerSecond;
            info.maximumIncomingBitsPerSecond = machine.maximumPeerBitsPerSecond;
            info.averageIncomingBitsPerSecond = machine.averagePeerBitsPerSecond;
            uint64_t sum = 0u;
            // Averages the newest roundTripCount samples of a 10-entry ring. Example: start 8 and
            // count 3 read samples 8, 9 and 0. The sum saturates at the maximum instead of
            // wrapping.
            for( uint32_t sample = 0u; sample < machine.roundTripCount; ++sample )
            {
                const uint64_t value = machine.roundTripSamples[ ( machine.roundTripStart + sample ) % 10u ];
                sum = sum > ~uint64_t( 0u ) - value ? ~uint64_t( 0u ) : sum + value;
            }
            // An occupied machine without samples reports 0, unlike the all-ones of an empty slot.
            info.averageRoundTripNs = machine.roundTripCount != 0u ? sum / machine.roundTripCount : 0u;
            // Scaled by 8 and truncated: a sendRate of 1.5 gives 12.
            info.sendRate = uint64_t( machine.sendRate * 8.0f );
            info.playerHandles[ 0 ] = machine.players[ 0 ];
            info.playerHandles[ 1 ] = machine.players[ 1 ];
            info.playerCount = machine.playerCount;
        }
        // Every publication is counted, so the main thread copies traffic changes too. Only
        // outline changes wake it early.
        s->publicationCounter.fetch_add( 1u );
        const bool changed = !( SnapshotOutline( s->staging ) == before );
        s->snapshotLock.unlock();
        // A main thread that rests between frames takes the change at once.
        if( changed && s->pMainEvent != nullptr )
        {
            s->pMainEvent->signal();
        }
    }

    void Session::waitFromMainThread( SessionSystem* pSystem, uint64_t timeoutNs )
    {
        // Waits on the main event until timeout or until publishSnapshot signals it; without an
        // event it sleeps for the whole timeout.
        EventNotifier* pEvent = pSystem != nullptr ? pSystem->session.pMainEvent : nullptr;
        if( pEvent != nullptr )
        {
            pEvent->wait( timeoutNs );
        }
        else
        {
            thread::sleepNs( timeoutNs );
        }
    }

    void Session::updateFromMainThread( SessionSystem* pSystem, float elapsedSeconds )
    {
        // Example: 0.016 s adds 16,000,000 ns.
        pSystem->mainClock += uint64_t( double( elapsedSeconds ) * 1e9 );
        Session* s = &pSystem->session;
        if( s->publicationCounter.load() != 0u )
        {
            const uint32_t freeIndex = pSystem->currentSnapshot.load() ^ 1u;
            // A pinned free block skips this frame entirely, LAN update included. The counter
            // stays set, so the next frame retries.
            if( pSystem->readerCounts[ freeIndex ].load() != 0 )
            {
                traceError( "[session] Session data %u is still in use.\n", freeIndex );
                return;
            }
            s->snapshotLock.lock();
            const SessionSnapshot staging = s->staging;
            // Reset under the same lock as the copy, so a later publication sets it again and is
            // not lost.
            s->publicationCounter.store( 0u );
            s->snapshotLock.unlock();
            flipSnapshot( pSystem, &staging, false );
        }
        if( pSystem->pLan != nullptr )
        {
            pSystem->pLan->update( pSystem->mainClock );
        }
    }

    void Session::getSessionInfo( SessionStatus* pStatus, SessionSystem* pSystem )
    {
        const session::SnapshotReader reader( pSystem );
        *pStatus = reader.get().status;
    }

    ErrorId Session::getPlayerInfo( SessionPlayerInfo* pInfo, SessionSystem* pSystem, uint32_t playerHandle )
    {
        const session::SnapshotReader reader( pSystem );
        // The low two bits of a handle select the slot. A zero handle, or a slot now holding
        // another handle, gives NotFound.
        const SessionPlayerInfo& info = reader.get().players[ playerHandle & 3u ];
        if( playerHandle == 0u || info.playerHandle != playerHandle )
        {
            return ErrorId_NotFound;
        }
        *pInfo = info;
        return ErrorId_Ok;
    }

    ErrorId Session::getMachineInfo( SessionMachineInfo* pInfo, SessionSystem* pSystem, uint32_t machineHandle )
    {
        // The low three bits select the machine slot, checked against the slot count before the
        // snapshot is read.
        const uint32_t slot = machineHandle & 7u;
        if( machineHandle == 0u || slot >= SessionMachineSlotCount )
        {
            return ErrorId_NotFound;
        }
        const session::SnapshotReader reader( pSystem );
        const SessionMachineInfo& info = reader.get().machines[ slot ];
        if( info.machineHandle != machineHandle )
        {
            return ErrorId_NotFound;
        }
        *pInfo = info;
        return ErrorId_Ok;
    }

    uint32_t Session::getPlayerHandles( uint32_t* pHandles, uint32_t capacity, SessionSystem* pSystem )
    {
        // Answers the total number of occupied slots but writes at most capacity handles, so a
        // call with capacity 0 sizes the array.
        const session::SnapshotReader reader( pSystem );
        uint32_t count = 0u;
        for( const SessionPlayerInfo& player : reader.get().players )
        {
            if( player.playerHandle != 0u )
            {
                if( count < capacity )
                {
                    pHandles[ count ] = player.playerHandle;
                }
                ++count;
            }
        }
        return count;
    }

    uint32_t Session::getMachineHandles( uint32_t* pHandles, uint32_t capacity, SessionSystem* pSystem )
    {
        // Same contract as getPlayerHandles for machine slots.
        const session::SnapshotReader reader( pSystem );
        uint32_t count = 0u;
        for( const SessionMachineInfo& machine : reader.get().machines )
        {
            if( machine.machineHandle != 0u )
            {
                if( count < capacity )
                {
                    pHandles[ count ] = machine.machineHandle;
                }
                ++count;
            }
        }
        return count;
    }
}
