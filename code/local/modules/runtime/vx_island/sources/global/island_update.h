#pragma once

// The parts of an island's update that do not need the island's world: turning wall-clock time into whole
// simulation ticks, deciding when the state machine runs, the per-update queue of the clients' states, and the
// request to stop an island that nobody is on any more.

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "vx_island/sources/global/island_fsm.h"
#include "vx_world_sync/sources/global/client_slot.h"

#include <cstdint>

namespace quor
{
    // The rate the clients are told at login.
    constexpr uint32_t SimulationTicksPerSecond = 30u;

    // The single-precision tick length widened to nanoseconds: 33,333,335, not 33,333,333; clients count with the
    // same value, so it must not be "corrected".
    uint64_t getIslandTickLengthNs();

    struct IslandTickAdvance
    {
        uint32_t ticks;                  // whole ticks due
        uint64_t nanosecondsToNextTick;  // 0 when the clock is saturated
    };

    // Adds the elapsed time to the clock (saturating at all ones) and takes the whole ticks out of it; the rest
    // carries over to the next update.
    IslandTickAdvance advanceIslandTickClock( uint64_t* pClock, uint64_t elapsedNs );

    // While the island loads, enters or leaves play the machine runs at every update; while it plays only when a
    // tick is due.
    // What every state handler of the island receives, passed through the machine's argument as a pointer.
    struct IslandFsmArgument
    {
        ClientSlot* pClients;
        float dt;  // seconds of all ticks due in this update
    };

    // Seconds of the given ticks; all due ticks are simulated together.
    float getIslandTicksDuration( uint32_t ticks );

    bool mustRunIslandStateMachine( const ServerFsm& fsm, uint32_t ticks );

    // EntityReplication input is taken only while the island plays and is not leaving play.
    bool acceptsEntityReplication( const ServerFsm& fsm );

    bool isClientOnIsland( const ClientSlot& client, IslandReference island );

    // Triggers Stop when no client with a player has this island as its current island, unless the machine is already
    // on its way out; answers whether it triggered.
    bool requestIslandStopWhenEmpty( ServerFsm* pFsm, const ClientSlot* pClients, uint32_t clientCount,
                                     IslandReference island );

    enum class ClientStateVerdict : uint32_t
    {
        Queued,
        Ignored,  // sender not logged in or logging out
        QueueFull,
        Malformed,
        InvalidInstance,  // no client part, or another instance's state
        NotOnIsland,
    };

    // The clients' decoded states of one update, kept in the order of their simulation time index (unsigned,
    // arrival order among equals). TState is the decoded state message; it provides resetOptionalFields(),
    // hasClientToServer, instanceNr and getSimulationTimeIndex().
    template< typename TState >
    struct ClientStateQueue
    {
        static constexpr uint32_t Capacity = 64u;

        struct Record
        {
            TState state;
            uint64_t playerSlot;  // 0..3
        };

        Record records[ Capacity ];
        uint32_t count;

        void reset() { count = 0u; }

        // Decodes one GameData message of the client into the queue. decode( TState* ) answers false for
        // malformed bytes; nothing is kept then.
        template< typename TDecode >
        ClientStateVerdict receive( const ClientSlot& client, uint32_t playerHandle, IslandReference island,
                                    uint8_t instanceNr, TDecode&& decode )
        {
            if( !client.has( ClientSlotFlags_LoggedIn ) || client.has( ClientSlotFlags_LoggingOut ) )
            {
                return ClientStateVerdict::Ignored;
            }
            const uint32_t slot = playerHandle & 3u;
            // A client that left (or never reached) this island must not steer a player here.
            if( !isClientOnIsland( client, island ) )
            {
                traceOutsideInput( TraceLevel_Warning,
                                   "[IslandServer::handleReceivedMsg] Dropping GameData Message from Client %u. Not on "
                                   "this island\n",
                                   slot );
                return ClientStateVerdict::NotOnIsland;
            }
            if( count >= Capacity )
            {
                traceOutsideInput( TraceLevel_Warning, "[Server::receiveNetworkMessages] Dropping Messages.\n" );
                return ClientStateVerdict::QueueFull;
            }
            Record& record = records[ count ];
            record.state.resetOptionalFields();
            if( !decode( &record.state ) )
            {
                return ClientStateVerdict::Malformed;
            }
            if( !record.state.hasClientToServer || record.state.instanceNr != instanceNr )
            {
                traceOutsideInput(
                    TraceLevel_Warning,
                    "[IslandServer::handleReceivedMsg] Dropping GameData Message from Client %u. Invalid "
                    "Instance\n",
                    slot );
                return ClientStateVerdict::InvalidInstance;
            }
            record.playerSlot = slot;
            ++count;
            insertLast();
            return ClientStateVerdict::Queued;
        }

      private:
        // The records before the new one are sorted: moving it down past larger keys only is an insertion sort
        // of the whole queue and keeps equal keys in arrival order.
        void insertLast()
        {
            uint32_t index = count - 1u;
            while( index > 0u && records[ index - 1u ].state.getSimulationTimeIndex() >
                                     records[ index ].state.getSimulationTimeIndex() )
            {
                const Record moved = records[ index ];
                records[ index ] = records[ index - 1u ];
                records[ index - 1u ] = moved;
                --index;
            }
        }
    };
}  // namespace quor
