/*
 * Provides a test double of a server island instance and a factory that makes, owns and tracks
 * such islands. The factory's create either returns its preset nextResult and makes nothing, or
 * builds an island standing in Playing at step 6 or in LoadIslandHeader, keeps it in its islands
 * vector and logs "create N". Each island owns a real event system: update dispatches it, and
 * postTravel posts travel events into it, so handlers added through addEventHandler see them on
 * the next update. Calls from the server go to the shared CallLog, and the remaining state is
 * public for tests to set and read.
 */
#pragma once

// An island instance as island switching, logout and chat see it: a state machine whose stack the test sets, a tick
// count, the travel schedule of each client record, a real event system for the travel handler, and a record of
// what the server asked of it. The factory hands such islands to Server::startInstance.

#include "server_test_support.h"

#include "eventsystem/sources/global/event_copy_handler.h"
#include "testsupport/sources/global/test_output.h"
#include "vx_island/sources/global/island_fsm.h"

#include <atomic>
#include <memory>

namespace quor::test
{
    class SwitchingIsland final : public ServerIslandInstance
    {
      public:
        SwitchingIsland( CallLog* pLog, MemoryAllocator* pAllocator, uint8_t number, IslandReference where )
            : instanceNr( number ), island( where ), m_pLog( pLog ), m_pAllocator( pAllocator )
        {
            // Zeroes the whole machine so its depth starts at 0 and getState reports -1 until
            // setPlaying or setState gives it a stack.
            memset( static_cast< void* >( &fsm ), 0, sizeof( fsm ) );
            for( IslandTravelSchedule& schedule : schedules )
            {
                // Every client record starts with no travel scheduled: an invalid reference and
                // IslandTravelNone in both travel fields.
                schedule = IslandTravelSchedule{ 0u, InvalidIslandReference, 0u, IslandTravelNone, IslandTravelNone };
            }
            // The destructor, update and addEventHandler all check hasEvents, so an event system
            // that failed to create is never dispatched or destroyed.
            hasEvents = createIslandEventSystem( &events, pAllocator );
            EXPECT_TRUE( hasEvents );
        }

        ~SwitchingIsland()
        {
            if( hasEvents )
            {
                destroyIslandEventSystem( &events, m_pAllocator );
            }
        }

        // The machine stands in Playing at that step and phase (the only entry of its stack).
        void setPlaying( uint64_t step, uint32_t phase = ServerFsmPhase_Enter )
        {
            // Replaces the whole stack with one entry, whatever depth the machine had before.
            fsm.depth = 1u;
            fsm.stack[ 0 ] = ServerFsmStackEntry{ IslandFsmState_Playing, phase, step, false };
        }
        void setState( uint64_t state )
        {
            // Any state given here stands in its Execute phase at step 0.
            fsm.depth = 1u;
            fsm.stack[ 0 ] = ServerFsmStackEntry{ state, ServerFsmPhase_Execute, 0u, false };
        }

        // ServerIslandInstance
        int32_t getState() override { return fsm.depth == 0u ? -1 : int32_t( fsm.getTop()->state ); }
        // Keeps the server's client array pointer, advances ticks by ticksPerUpdate, then
        // dispatches pending events, so a travel request posted before this call reaches its
        // handlers during this pass.
        IslandUpdateReport update( uint64_t, ClientSlot* pClients, const void* ) override
        {
            pLastClients = pClients;
            ticks += ticksPerUpdate;
            if( hasEvents )
            {
                events.dispatchEvents();
            }
            return IslandUpdateReport{ ticksPerUpdate, 33333333u };
        }
        void removePlayer( uint32_t clientIndex ) override { log( "removePlayer " + std::to_string( clientIndex ) ); }
        void requestStop() override { log( "requestStop" ); }
        void forceSave() override {}
        const ServerFsm* getStateMachine() override { return &fsm; }
        bool isInjectionThreadRunning() override { return injectionRunning.load( std::memory_order_acquire ); }
        bool hasErrorFlag() override { return errorFlag; }
        ErrorId getContainerError() override { return containerError; }
        uint32_t getTickCount() override { return ticks; }
        IslandTravelSchedule* getTravelSchedule( uint32_t clientIndex ) override
        {
            // Only four client records exist: index 3 returns the last schedule, index 4 or more
            // returns null.
            return clientIndex < 4u ? &schedules[ clientIndex ] : nullptr;
        }
        void addClient( uint32_t clientIndex, const ClientSlot& ) override
        {
            // Registration reads what the injection thread writes.
            registeredEntityCount = injectedEntityCount;
            log( "addClient " + std::to_string( clientIndex ) );
        }
        void storePlayerEntity( uint32_t clientIndex, CharacterDataTransfer* ) override
        {
            log( "storePlayerEntity " + std::to_string( clientIndex ) );
        }
        // With no event system the handler is refused without a log entry, so the server sees the
        // failure.
        bool addEventHandler( EventHandler* pHandler ) override
        {
            if( !hasEvents )
            {
                return false;
            }
            events.addHandler( pHandler );
            log( "addEventHandler" );
            return true;
        }
        void sendGameplayEvent( const GameplayEventData& event ) override { gameplayEvents.push_back( event ); }
        bool hasPlanetRecord() override { return planetBound; }
        // Acknowledgements are only logged with their channel, client and byte count; the payload
        // is never read and the call always succeeds.
        bool receiveReplicationAcks( uint32_t channel, const uint8_t*, uint64_t size, uint32_t clientIndex ) override
        {
            log( "receiveReplicationAcks " + std::to_string( channel ) + " client " + std::to_string( clientIndex ) +
                 " bytes " + std::to_string( size ) );
            return true;
        }

        // Posts a travel request as gameplay code on the island does.
        void postTravel( uint8_t clientIndex, IslandReference target, uint32_t device )
        {
            EventHeader* pHeader = nullptr;
            // ASSERT_TRUE returns from this void method on failure, so pHeader is never
            // dereferenced when posting fails.
            ASSERT_TRUE( events.postTravelEvent( &pHeader, "Portal" ) );
            TravelEventData* pData = static_cast< TravelEventData* >( pHeader->pData );
            pData->planetId = target.planetId;
            pData->clusterId = target.clusterId;
            pData->islandId = target.islandId;
            // The travelling player is named by the client index, which is also the index of its
            // travel schedule.
            pData->triggeredPlayerId = clientIndex;
            pData->device = device;
        }

        uint8_t instanceNr;
        IslandReference island;
        ServerFsm fsm;
        EventSystem events;
        bool hasEvents = false;
        // Atomic because it is read with acquire ordering by isInjectionThreadRunning while a test
        // may set it from another thread.
        std::atomic< bool > injectionRunning{ false };
        bool errorFlag = false;
        ErrorId containerError = ErrorId_Ok;
        bool planetBound = true;
        uint32_t ticks = 0u;
        uint32_t ticksPerUpdate = 1u;
        // Points into the server's array rather than holding a copy, so it shows that array's
        // current contents.
        const ClientSlot* pLastClients = nullptr;  // what the last update was given
        // Island state the injection thread changes (plain memory, as the island's entities are).
        uint32_t injectedEntityCount = 0u;
        uint32_t registeredEntityCount = 0u;
        IslandTravelSchedule schedules[ 4 ];
        std::vector< GameplayEventData > gameplayEvents;

      private:
        // Prefixes each call with the instance number, for example "island 2: removePlayer 1".
        void log( const std::string& call ) { m_pLog->add( "island " + std::to_string( instanceNr ) + ": " + call ); }

        CallLog* m_pLog;
        MemoryAllocator* m_pAllocator;
    };

    class SwitchingIslandFactory final : public ServerIslandFactory
    {
      public:
        SwitchingIslandFactory( CallLog* pLog, MemoryAllocator* pAllocator ) : m_pLog( pLog ), m_pAllocator( pAllocator ) {}

        // The out pointer is cleared first so a refused creation leaves no island behind for the
        // caller.
        IslandCreateResult create( ServerIslandInstance** ppIsland, const ServerSettings&, uint8_t instanceNr,
                                   IslandReference island, uint32_t, const IslandCreateInputs& ) override
        {
            *ppIsland = nullptr;
            // nextResult is not reset here, so every later create fails the same way until the
            // test sets Created again.
            if( nextResult != IslandCreateResult::Created )
            {
                return nextResult;
            }
            // The factory owns each island; the pointer handed to the server stays valid until
            // destroy erases it.
            islands.push_back( std::make_unique< SwitchingIsland >( m_pLog, m_pAllocator, instanceNr, island ) );
            if( startReady )
            {
                islands.back()->setPlaying( 6u );
            }
            else
            {
                islands.back()->setState( IslandFsmState_LoadIslandHeader );
            }
            *ppIsland = islands.back().get();
            m_pLog->add( "create " + std::to_string( instanceNr ) );
            return IslandCreateResult::Created;
        }
        void destroy( ServerIslandInstance* pIsland, const ServerSettings& ) override
        {
            for( auto it = islands.begin(); it != islands.end(); ++it )
            {
                if( it->get() == pIsland )
                {
                    m_pLog->add( "destroy " + std::to_string( ( *it )->instanceNr ) );
                    // Erasing the unique_ptr destroys the island and its event system; the method
                    // returns at once because the iterator is invalid afterwards.
                    islands.erase( it );
                    return;
                }
            }
            // A pointer this factory did not make records a non-fatal failure and leaves the list
            // untouched.
            ADD_FAILURE() << "destroy of an island this factory did not make";
        }

        // The island of that reference, null when none runs.
        SwitchingIsland* find( IslandReference island )
        {
            // Linear search that returns the first match, so of two islands with the same
            // reference only the earlier one is found.
            for( auto& pIsland : islands )
            {
                if( pIsland->island == island )
                {
                    return pIsland.get();
                }
            }
            return nullptr;
        }

        // Consulted on every create; any value but Created makes create return it with a null
        // island.
        IslandCreateResult nextResult = IslandCreateResult::Created;
        bool startReady = true;  // new islands stand in Playing at step 6
        std::vector< std::unique_ptr< SwitchingIsland > > islands;

      private:
        CallLog* m_pLog;
        MemoryAllocator* m_pAllocator;
    };
}  // namespace quor::test
