// The island's event system: posting 1,024 gameplay events and dispatching them to 4,096 listeners, against the event
// bus a user would write instead (a vector of queued events and a vector of std::function listeners); and finding an
// event type's box by a linear walk over the island's 29 boxes, against an unordered_map of the same boxes ("ratio"
// lines after the run).
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <unordered_map>
#include <vector>

namespace
{
    using namespace quor;

    constexpr uint32_t EventCount = 1024u;
    constexpr uint32_t ListenerCount = 4096u;  // the island's gameplay listener capacity; the benches also run 1

    // The work every listener does on both sides: fold the event into its sum.
    inline void consume( uint64_t* pSum, const GameplayEventData& event )
    {
        *pSum += event.type ^ event.sourceEntityId;
    }

    GameplayEventData makeEvent( uint32_t index )
    {
        GameplayEventData event{};
        // Wraps in 32-bit unsigned arithmetic; because the multiplier is odd, distinct indices
        // give distinct types.
        event.type = index * 2654435761u;
        event.zOrder = 0xffffffffu;
        // Indices stay below 1024, so the narrowing to 16 bits never drops bits here.
        event.sourceEntityId = uint16_t( index );
        event.targetEntityId = 0xffffu;
        return event;
    }

    class SummingHandler : public EventHandler
    {
      public:
        SummingHandler() : EventHandler( "Summing" ) {}
        void handle( const EventHeader* pEvent ) override
        {
            // The cast holds only because the handler lists a single payload type, the one
            // appended below.
            consume( &sum, *static_cast< const GameplayEventData* >( pEvent->pData ) );
        }
        void appendHandledEventTypes( EventTypeList* pList ) const override
        {
            pList->append( GameplayEventData::SignatureCrc );
        }
        uint64_t sum = 0u;
    };

    struct OurSetup
    {
        // Declared before system so the block exists when the constructor body hands it to create;
        // the destructor frees it only after destroy.
        void* pBlock = std::aligned_alloc( 16u, EventSystemMemorySize );
        EventSystem system;
        // Sized once in the initializer and never resized, so the handler addresses given to
        // addHandler stay valid for the setup's life.
        std::vector< SummingHandler > handlers;

        // The gameplay box takes the largest pool a handle can address, so that all 1,024 events fit one dispatch.
        explicit OurSetup( uint32_t listenerCount ) : handlers( listenerCount )
        {
            system.create( MemoryRange{ pBlock, EventSystemMemorySize } );
            // Capacity is always ListenerCount, even when the bench runs a single listener, so
            // both arguments share one pool size.
            system.registerEventType< GameplayEventData >( uint16_t( EventCount ), ListenerCount );
            for( SummingHandler& handler : handlers )
            {
                system.addHandler( &handler );
            }
        }
        // Teardown runs construction in reverse: listeners first, then the type, then the system,
        // and the block last because the system lives in it.
        ~OurSetup()
        {
            for( SummingHandler& handler : handlers )
            {
                system.removeListener( &handler );
            }
            system.unregisterEventType< GameplayEventData >();
            system.destroy();
            std::free( pBlock );
        }

        // The caller checks that dispatchEvents returns events times listeners, e.g. 1024 × 4096 =
        // 4,194,304, so its count is taken as handler calls made.
        uint64_t round()
        {
            for( uint32_t index = 0u; index < EventCount; ++index )
            {
                system.postEventData( makeEvent( index ), "Bench" );
            }
            return system.dispatchEvents();
        }
        // Handler sums keep growing across rounds; the total is only comparable with a peer that
        // ran the same number of rounds.
        uint64_t sum() const
        {
            uint64_t total = 0u;
            for( const SummingHandler& handler : handlers )
            {
                total += handler.sum;
            }
            return total;
        }
    };

    struct PeerSetup
    {
        std::vector< GameplayEventData > queue;
        std::vector< std::function< void( const GameplayEventData& ) > > listeners;
        // Each lambda captures a pointer into this vector; it is sized in the initializer and
        // never resized, so those pointers stay valid.
        std::vector< uint64_t > sums;

        explicit PeerSetup( uint32_t listenerCount ) : sums( listenerCount )
        {
            // With the reservation, and clear keeping capacity, the timed rounds push 1,024 events
            // without reallocating.
            queue.reserve( EventCount );
            for( uint32_t index = 0u; index < listenerCount; ++index )
            {
                uint64_t* pSum = &sums[ index ];
                listeners.emplace_back( [ pSum ]( const GameplayEventData& event ) { consume( pSum, event ); } );
            }
        }

        uint64_t round()
        {
            for( uint32_t index = 0u; index < EventCount; ++index )
            {
                queue.push_back( makeEvent( index ) );
            }
            // Counted the same way as the event system's return value, so the check before timing
            // can compare the two.
            uint64_t calls = 0u;
            for( const GameplayEventData& event : queue )
            {
                for( const auto& listener : listeners )
                {
                    listener( event );
                    ++calls;
                }
            }
            queue.clear();
            return calls;
        }
        uint64_t sum() const
        {
            uint64_t total = 0u;
            for( const uint64_t value : sums )
            {
                total += value;
            }
            return total;
        }
    };

    void BM_PostAndDispatch( benchmark::State& state )
    {
        // The listener count comes from the Arg values registered below: 4096 or 1.
        const uint32_t listeners = uint32_t( state.range( 0 ) );
        OurSetup ours( listeners );
        PeerSetup peer( listeners );
        // Both sides deliver every event to every listener and fold the same values.
        if( ours.round() != uint64_t( EventCount ) * listeners || peer.round() != uint64_t( EventCount ) * listeners ||
            ours.sum() != peer.sum() )
        {
            state.SkipWithError( "the event system and the peer disagree" );
            return;
        }
        for( auto _ : state )
        {
            // Every timed round posts and dispatches the full 1,024 events again.
            benchmark::DoNotOptimize( ours.round() );
        }
        // Reading the sums keeps the listeners' writes observable after timing.
        benchmark::DoNotOptimize( ours.sum() );
        // One item is one event delivered to one listener, so an iteration at 4096 listeners
        // counts 4,194,304 items.
        state.SetItemsProcessed( int64_t( state.iterations() ) * EventCount * listeners );
    }
    BENCHMARK( BM_PostAndDispatch )->Arg( ListenerCount )->Arg( 1 )->Unit( benchmark::kMicrosecond );

    void BM_PostAndDispatchStdFunction( benchmark::State& state )
    {
        const uint32_t listeners = uint32_t( state.range( 0 ) );
        // Agreement with the event system is checked in the bench above, not here.
        PeerSetup peer( listeners );
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( peer.round() );
        }
        benchmark::DoNotOptimize( peer.sum() );
        state.SetItemsProcessed( int64_t( state.iterations() ) * EventCount * listeners );
    }
    BENCHMARK( BM_PostAndDispatchStdFunction )->Arg( ListenerCount )->Arg( 1 )->Unit( benchmark::kMicrosecond );

    struct IslandBoxes
    {
        void* pBlock = std::aligned_alloc( 16u, EventSystemMemorySize );
        EventSystem system;
        std::vector< uint32_t > types;
        // Built from the same box pointers the system holds, so the map and the walk must return
        // identical pointers.
        std::unordered_map< uint32_t, EventBox* > map;

        IslandBoxes()
        {
            system.create( MemoryRange{ pBlock, EventSystemMemorySize } );
            registerIslandEventTypes( &system );
            // Reads the registered boxes straight from the system's list, in its order, so types
            // lists them in walk order.
            for( uint64_t index = 0u; index < system.boxes.count; ++index )
            {
                types.push_back( system.boxes.ppEntries[ index ]->type );
                // emplace keeps the first box if a type appeared twice; the check below would then
                // flag a mismatch.
                map.emplace( system.boxes.ppEntries[ index ]->type, system.boxes.ppEntries[ index ] );
            }
        }
        ~IslandBoxes()
        {
            unregisterIslandEventTypes( &system );
            system.destroy();
            std::free( pBlock );
        }
    };

    // Every type once per iteration, so the walk covers 1 to 29 boxes.
    void BM_FindEventType( benchmark::State& state )
    {
        IslandBoxes boxes;
        for( const uint32_t type : boxes.types )
        {
            // map.at throws on a missing key, which cannot happen since every type came from the
            // boxes themselves.
            if( boxes.system.findEventType( type ) != boxes.map.at( type ) )
            {
                state.SkipWithError( "the walk and the map disagree" );
                return;
            }
        }
        for( auto _ : state )
        {
            for( const uint32_t type : boxes.types )
            {
                benchmark::DoNotOptimize( boxes.system.findEventType( type ) );
            }
        }
        // One item is one lookup, so an iteration counts as many items as there are registered
        // types.
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( boxes.types.size() ) );
    }
    BENCHMARK( BM_FindEventType );

    void BM_FindEventTypeUnorderedMap( benchmark::State& state )
    {
        IslandBoxes boxes;
        for( auto _ : state )
        {
            for( const uint32_t type : boxes.types )
            {
                const auto found = boxes.map.find( type );
                // The null branch is never taken because every looked-up type is in the map.
                benchmark::DoNotOptimize( found != boxes.map.end() ? found->second : nullptr );
            }
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( boxes.types.size() ) );
    }
    BENCHMARK( BM_FindEventTypeUnorderedMap );

    // Names follow the benchmark library's name/argument form, so each line pairs the same
    // listener count on both sides.
    QUOR_BENCH_RATIO( "BM_PostAndDispatch/4096", "BM_PostAndDispatchStdFunction/4096" );
    QUOR_BENCH_RATIO( "BM_PostAndDispatch/1", "BM_PostAndDispatchStdFunction/1" );
    QUOR_BENCH_RATIO( "BM_FindEventType", "BM_FindEventTypeUnorderedMap" );
}  // namespace

QUOR_BENCH_MAIN();
