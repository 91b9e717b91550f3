#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/random.h"

#include <cstdint>

// A debugging aid that stands between a sender and a datagram transport and makes the network worse on purpose:
// it drops, delays and duplicates packets and limits the receive bandwidth, following a two-state model (a good
// state and a bad state, with random switching between them).
namespace quor
{
    class MemoryAllocator;

    struct ErrorSimulationStateSettings
    {
        float dropProbability;         // 0-1
        uint32_t minimumLagMs;
        uint32_t maximumLagMs;
        float duplicationProbability;  // 0-1
        float switchProbability;       // chance per send to switch to the other state
        float minimumSecondsInState;   // before a switch is tried
        uint32_t bandwidthLimit;       // units of 128 bytes per second; 0 = none
    };
    static_assert( sizeof( ErrorSimulationStateSettings ) == 28u );

    // State 0 (good), then state 1 (bad).
    struct ErrorSimulationSettings
    {
        ErrorSimulationStateSettings states[ 2 ];
    };
    static_assert( sizeof( ErrorSimulationSettings ) == 56u );

    constexpr uint32_t ErrorSimulationPresetCount = 20u;
    // Fills the settings from preset id 0-19; another id is traced and leaves the settings as they are.
    void getErrorSimulationPreset( ErrorSimulationSettings* pSettings, int32_t id );
    // The preset's name; null for another id.
    const char* getErrorSimulationPresetName( int32_t id );

    struct ErrorSimPacket
    {
        static constexpr uint64_t PayloadCapacity = 1500u;

        uint32_t peer;
        uint8_t payload[ PayloadCapacity ];
        uint64_t size;  // 0: free slot
        uint64_t deliveryTime;  // ns of the socket's clock
        uint32_t sequenceNumber;
    };
    static_assert( sizeof( ErrorSimPacket ) == 1528u );
    static_assert( __builtin_offsetof( ErrorSimPacket, size ) == 1504u );
    static_assert( __builtin_offsetof( ErrorSimPacket, deliveryTime ) == 1512u );
    static_assert( __builtin_offsetof( ErrorSimPacket, sequenceNumber ) == 1520u );

    struct ErrorSimSocket
    {
        MemoryAllocator* pAllocator;
        ErrorSimPacket* pPackets;
        uint32_t packetCount;
        ErrorSimulationSettings settings;
        MwcRandom random;
        uint32_t currentState;  // 0 or 1
        uint64_t timeInState;   // ns, saturating
        uint64_t lastSendTime;
        uint64_t currentTime;   // advanced by update
        bool hasSent;
        uint32_t packetCounter;  // restarted at every update
        double receiveBudget;    // bytes

        // Copies the payload into a free slot for each copy that survives. Payloads of more than 1,500 bytes (the
        // slot's size) and empty ones are refused with ErrorId_InvalidArgument; a copy without a free slot is lost.
        ErrorId send( uint32_t peer, const void* pData, uint64_t size );
        // The payload of the due packet, or null; the packet stays.
        const uint8_t* peek( uint32_t* pPeer, uint64_t* pSize ) const;
        // Takes the due packet (its slot is freed) and charges its size to the receive budget. The payload stays
        // readable until the next send.
        const uint8_t* receive( uint32_t* pPeer, uint64_t* pSize );
        void update( uint64_t elapsedNs );
        void clear();

      private:
        int64_t findDuePacket() const;
        double drawProbability();
        uint32_t drawLag( const ErrorSimulationStateSettings& state );
        void store( uint32_t peer, const void* pData, uint64_t size, uint32_t lagMs );
    };

    // A seed of 0 takes one from the clock (and traces it). Null when out of memory.
    ErrorSimSocket* createErrorSimulationSocket( MemoryAllocator* pAllocator, uint32_t packetCount, uint32_t seed );
    void destroyErrorSimulationSocket( ErrorSimSocket* pSocket );
}
