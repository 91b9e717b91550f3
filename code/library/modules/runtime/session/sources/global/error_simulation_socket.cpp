/*
 * Simulates an unreliable network over a fixed array of packet slots: send may drop a packet,
 * delay it by a random lag or store it twice, and receive hands packets back once their delivery
 * time is reached. Behaviour comes from two states in the settings; once the current one has
 * lasted its minimum time, each send may flip to the other with that state's switch probability.
 * update advances the socket's own clock, restarts the sequence counter and refills the receive
 * budget that limits bandwidth. Named presets fill the settings, and a new socket starts with
 * defaults.
 */
#include "session/sources/global/error_simulation_socket.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Arguments follow the field order: drop, minimum lag, maximum lag, duplication, switch
        // probability, minimum seconds in state, bandwidth.
        constexpr ErrorSimulationStateSettings state( float drop, uint32_t minimumLag, uint32_t maximumLag,
                                                      float duplication, float switchProbability, float minimumSeconds,
                                                      uint32_t bandwidth )
        {
            return ErrorSimulationStateSettings{ drop, minimumLag, maximumLag, duplication, switchProbability,
                                                 minimumSeconds, bandwidth };
        }

        struct Preset
        {
            const char* pName;
            ErrorSimulationSettings settings;
        };

        // Presets that list one state use it for both.
        constexpr Preset s_presets[ ErrorSimulationPresetCount ] = {
            { "No error simulation", { { state( 0.0f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.0f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "10% packet loss", { { state( 0.1f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.1f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "25% packet loss", { { state( 0.25f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.25f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "50% packet loss", { { state( 0.5f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.5f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "80% packet loss", { { state( 0.8f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.8f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "6% packet loss 150ms lag",
              { { state( 0.06f, 100u, 200u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.15f, 150u, 800u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "60ms lag only", { { state( 0.0f, 60u, 60u, 0.0f, 0.0f, 0.0f, 0u ), state( 0.0f, 60u, 60u, 0.0f, 0.0f, 0.0f, 0u ) } } },
            { "150ms lag only", { { state( 0.0f, 150u, 150u, 0.0f, 0.0f, 0.0f, 0u ), state( 0.0f, 150u, 150u, 0.0f, 0.0f, 0.0f, 0u ) } } },
            { "250ms lag only", { { state( 0.0f, 250u, 250u, 0.0f, 0.0f, 0.0f, 0u ), state( 0.0f, 250u, 250u, 0.0f, 0.0f, 0.0f, 0u ) } } },
            { "500ms lag only", { { state( 0.0f, 500u, 500u, 0.0f, 0.0f, 0.0f, 0u ), state( 0.0f, 500u, 500u, 0.0f, 0.0f, 0.0f, 0u ) } } },
            { "60ms lag & 10% packet loss",
              { { state( 0.1f, 60u, 60u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.1f, 60u, 60u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "150ms lag & 25% packet loss",
              { { state( 0.25f, 150u, 150u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.25f, 150u, 150u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "250ms lag & 50% packet loss",
              { { state( 0.5f, 250u, 250u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.5f, 250u, 250u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "500ms lag & 80% packet loss",
              { { state( 0.8f, 500u, 500u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.8f, 500u, 500u, 0.0f, 0.0f, 10.0f, 0u ) } } },
            { "Duplication only", { { state( 0.0f, 0u, 0u, 0.1f, 0.0f, 0.0f, 0u ), state( 0.0f, 0u, 0u, 0.1f, 0.0f, 0.0f, 0u ) } } },
            { "Minimum working",
              { { state( 0.1f, 100u, 100u, 0.0f, 0.01f, 0.0f, 256u ), state( 0.2f, 100u, 100u, 0.0f, 0.1f, 0.0f, 128u ) } } },
            { "Bad", { { state( 0.01f, 30u, 50u, 0.0f, 0.01f, 0.0f, 512u ), state( 0.1f, 50u, 100u, 0.0f, 0.2f, 0.0f, 256u ) } } },
            { "Typical",
              { { state( 0.01f, 10u, 50u, 0.0f, 0.01f, 0.0f, 1024u ), state( 0.1f, 150u, 200u, 0.0f, 0.2f, 0.0f, 256u ) } } },
            { "Good", { { state( 0.0f, 5u, 15u, 0.0f, 0.01f, 0.0f, 2048u ), state( 0.01f, 15u, 30u, 0.0f, 0.2f, 0.0f, 512u ) } } },
            { "Strict limits test",
              { { state( 0.1f, 100u, 100u, 0.0f, 0.0f, 0.0f, 64u ), state( 0.1f, 100u, 100u, 0.0f, 0.0f, 0.0f, 64u ) } } },
        };

        // As state 0 never switches, a new socket passes every packet on at once.
        constexpr ErrorSimulationSettings s_defaultSettings = {
            { state( 0.0f, 0u, 0u, 0.0f, 0.0f, 10.0f, 0u ), state( 0.75f, 50u, 800u, 0.05f, 0.6f, 2.0f, 0u ) } };

        // A bandwidth limit counts units of 128 bytes per second, so a limit of 256 allows 32768
        // bytes per second.
        constexpr double BandwidthUnitBytes = 128.0;
        // Each update refills at most a tenth of a second's worth of bytes, however long the step
        // was.
        constexpr double MaximumRefillSeconds = 0.1;
    }

    void getErrorSimulationPreset( ErrorSimulationSettings* pSettings, int32_t id )
    {
        // An invalid id leaves *pSettings untouched.
        if( id < 0 || uint32_t( id ) >= ErrorSimulationPresetCount )
        {
            traceError( "[online] invalid error simulation preset id %i!\n", id );
            return;
        }
        *pSettings = s_presets[ id ].settings;
    }

    const char* getErrorSimulationPresetName( int32_t id )
    {
        return id < 0 || uint32_t( id ) >= ErrorSimulationPresetCount ? nullptr : s_presets[ id ].pName;
    }

    ErrorSimSocket* createErrorSimulationSocket( MemoryAllocator* pAllocator, uint32_t packetCount, uint32_t seed )
    {
        // The packet slots are allocated separately; with a packet count of 0 there are none and
        // every sent packet is lost.
        ErrorSimSocket* pSocket = newObject< ErrorSimSocket >( pAllocator, "new:T" );
        if( pSocket == nullptr )
        {
            return nullptr;
        }
        pSocket->pAllocator = pAllocator;
        pSocket->packetCount = packetCount;
        pSocket->pPackets = nullptr;
        if( packetCount != 0u )
        {
            pSocket->pPackets = static_cast< ErrorSimPacket* >(
                pAllocator->allocate( uint64_t( packetCount ) * sizeof( ErrorSimPacket ), 16u, 0u, "ErrorSimSocket:Packets" ) );
            if( pSocket->pPackets == nullptr )
            {
                // The half-built socket is freed so a failed create leaves nothing allocated.
                MemoryAllocator::deleteObject( pAllocator, pSocket );
                return nullptr;
            }
        }
        // clear marks every slot free, which makes the fresh memory safe to scan.
        pSocket->clear();
        pSocket->settings = s_defaultSettings;
        if( seed == 0u )
        {
            // A zero seed asks for the low 32 bits of the clock, forced nonzero; the seed is
            // traced so a run can be repeated with it.
            seed = uint32_t( getTimeNs() );
            seed = seed == 0u ? 1u : seed;
        }
        traceInfo( "[network] createErrorSimulationSocket() random seed is 0x%08X\n", seed );
        pSocket->random.initDefault();
        pSocket->random.seed( seed );
        pSocket->currentState = 0u;
        pSocket->timeInState = 0u;
        pSocket->lastSendTime = 0u;
        pSocket->currentTime = 0u;
        pSocket->hasSent = false;
        pSocket->packetCounter = 0u;
        pSocket->receiveBudget = 0.0;
        return pSocket;
    }

    void destroyErrorSimulationSocket( ErrorSimSocket* pSocket )
    {
        if( pSocket == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pSocket->pAllocator;
        MemoryAllocator::freeIfSet( pAllocator, pSocket->pPackets );
        MemoryAllocator::deleteObject( pAllocator, pSocket );
    }

    // Dividing by 2^32 maps the draw into [0, 1), so a probability of 1 always wins the comparison
    // and 0 never does.
    double ErrorSimSocket::drawProbability() { return double( random.nextUint32() ) * ( 1.0 / 4294967296.0 ); }

    uint32_t ErrorSimSocket::drawLag( const ErrorSimulationStateSettings& lagState )
    {
        // A maximum at or below the minimum gives a fixed lag of the minimum.
        if( lagState.maximumLagMs <= lagState.minimumLagMs )
        {
            return lagState.minimumLagMs;
        }
        // The range is inclusive: 50 to 800 ms gives 751 values. Draws at or above limit are
        // thrown away so that draw % range favours no value.
        const uint32_t range = lagState.maximumLagMs - lagState.minimumLagMs + 1u;
        const uint32_t limit = 0xffffffffu - 0xffffffffu % range;
        uint32_t draw = random.nextUint32();
        while( draw >= limit )
        {
            draw = random.nextUint32();
        }
        return lagState.minimumLagMs + draw % range;
    }

    void ErrorSimSocket::store( uint32_t peer, const void* pData, uint64_t size, uint32_t lagMs )
    {
        // The sequence number is used up even if every slot is full, in which case the packet is
        // silently lost.
        const uint32_t sequence = packetCounter++;
        for( uint32_t index = 0u; index < packetCount; ++index )
        {
            ErrorSimPacket* pPacket = &pPackets[ index ];
            if( pPacket->size == 0u )
            {
                pPacket->peer = peer;
                pPacket->deliveryTime = currentTime + uint64_t( lagMs ) * NanosecondsPerMillisecond;
                pPacket->size = size;
                pPacket->sequenceNumber = sequence;
                memcpy( pPacket->payload, pData, size_t( size ) );
                return;
            }
        }
    }

    ErrorId ErrorSimSocket::send( uint32_t peer, const void* pData, uint64_t size )
    {
        // A slot holds 1,500 bytes; a larger payload would run over it, an empty one would look like a free slot.
        if( size == 0u || size > ErrorSimPacket::PayloadCapacity )
        {
            traceError( "[network] error simulation socket refuses a payload of %u bytes (1 to %u)\n", size,
                        ErrorSimPacket::PayloadCapacity );
            return ErrorId_InvalidArgument;
        }
        // timeInState grows by the clock time between consecutive sends and saturates at the
        // largest uint64; the first send adds nothing.
        if( hasSent && currentTime >= lastSendTime )
        {
            const uint64_t elapsed = currentTime - lastSendTime;
            timeInState = timeInState > ~uint64_t( 0u ) - elapsed ? ~uint64_t( 0u ) : timeInState + elapsed;
        }
        lastSendTime = currentTime;
        hasSent = true;

        const ErrorSimulationStateSettings& before = settings.states[ currentState ];
        // The minimum time must be strictly exceeded, and a state with switch probability 0 is
        // never left; XOR with 1 flips between the two states.
        if( before.switchProbability > 0.0f &&
            double( timeInState ) / double( NanosecondsPerSecond ) > double( before.minimumSecondsInState ) )
        {
            if( double( before.switchProbability ) > drawProbability() )
            {
                currentState ^= 1u;
                timeInState = 0u;
            }
        }

        // Drop, lag and duplication all come from the state after the possible switch; a dropped
        // packet still reports success.
        const ErrorSimulationStateSettings& current = settings.states[ currentState ];
        if( double( current.dropProbability ) > drawProbability() )
        {
            return ErrorId_Ok;
        }
        const uint32_t lag = drawLag( current );
        const bool duplicate = double( current.duplicationProbability ) > drawProbability();
        // The copy's lag is drawn on its own, so it may arrive before or after the original.
        const uint32_t secondLag = duplicate ? drawLag( current ) : 0u;
        store( peer, pData, size, lag );
        if( duplicate )
        {
            store( peer, pData, size, secondLag );
        }
        return ErrorId_Ok;
    }

    int64_t ErrorSimSocket::findDuePacket() const
    {
        int64_t best = -1;
        for( uint32_t index = 0u; index < packetCount; ++index )
        {
            const ErrorSimPacket& packet = pPackets[ index ];
            if( packet.size == 0u || packet.deliveryTime > currentTime )
            {
                continue;
            }
            // The earliest delivery time wins; ties go to the lower sequence number, that is, the
            // earlier send since the last update.
            if( best < 0 || packet.deliveryTime < pPackets[ best ].deliveryTime ||
                ( packet.deliveryTime == pPackets[ best ].deliveryTime &&
                  packet.sequenceNumber < pPackets[ best ].sequenceNumber ) )
            {
                best = int64_t( index );
            }
        }
        // Under a bandwidth limit, a best packet larger than the budget blocks all others, even
        // smaller due ones: with a budget of 1000 and a best packet of 1200 bytes, nothing is
        // returned.
        if( best >= 0 && settings.states[ currentState ].bandwidthLimit != 0u &&
            double( pPackets[ best ].size ) > receiveBudget )
        {
            return -1;
        }
        return best;
    }

    // Peeking neither frees the slot nor charges the budget.
    const uint8_t* ErrorSimSocket::peek( uint32_t* pPeer, uint64_t* pSize ) const
    {
        const int64_t index = findDuePacket();
        if( index < 0 )
        {
            return nullptr;
        }
        *pPeer = pPackets[ index ].peer;
        *pSize = pPackets[ index ].size;
        return pPackets[ index ].payload;
    }

    const uint8_t* ErrorSimSocket::receive( uint32_t* pPeer, uint64_t* pSize )
    {
        const int64_t index = findDuePacket();
        if( index < 0 )
        {
            return nullptr;
        }
        ErrorSimPacket* pPacket = &pPackets[ index ];
        *pPeer = pPacket->peer;
        *pSize = pPacket->size;
        // The budget is charged even without a limit; update then resets it to 0.
        receiveBudget -= double( pPacket->size );
        // A size of 0 frees the slot; the returned payload stays readable until a later send
        // reuses it.
        pPacket->size = 0u;
        return pPacket->payload;
    }

    void ErrorSimSocket::update( uint64_t elapsedNs )
    {
        currentTime += elapsedNs;
        // Sequence numbers restart each update, so they only order packets stored within one step.
        packetCounter = 0u;
        const uint32_t limit = settings.states[ currentState ].bandwidthLimit;
        if( limit == 0u )
        {
            receiveBudget = 0.0;
            return;
        }
        const double seconds = double( elapsedNs ) / double( NanosecondsPerSecond );
        const double maximum = double( limit ) * BandwidthUnitBytes;
        // With a limit of 256 and a 16 ms step, 0.016 × 32768 ≈ 524 bytes are added, and the
        // budget never exceeds one second's worth.
        const double refilled =
            receiveBudget + ( seconds < MaximumRefillSeconds ? seconds : MaximumRefillSeconds ) * maximum;
        receiveBudget = refilled < maximum ? refilled : maximum;
    }

    // Only the slots are freed; clock, state and budget keep their values.
    void ErrorSimSocket::clear()
    {
        for( uint32_t index = 0u; index < packetCount; ++index )
        {
            pPackets[ index ].size = 0u;
        }
    }
}
