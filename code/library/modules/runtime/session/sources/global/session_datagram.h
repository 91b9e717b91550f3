#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    // The symmetric key every peer of a game shares; it seals and opens every session datagram.
    struct SessionKey
    {
        uint8_t bytes[ 32 ];
    };

    namespace session
    {
        constexpr uint32_t DatagramNonceSize = 24u;
        constexpr uint32_t DatagramTagSize = 16u;
        // Nonce and tag in front of the encrypted packet.
        constexpr uint32_t DatagramOverhead = DatagramNonceSize + DatagramTagSize;
        static_assert( DatagramOverhead == 40u );

        // Initialises the crypto library; false when it cannot be used. Safe to call more than once.
        bool initializeCrypto();

        // A key from exactly 64 hex digits (either case); ErrorId_InvalidArgument for anything else, and the
        // key is then left untouched.
        ErrorId parseSessionKey( SessionKey* pKey, const char* pText );

        // nonce (fresh random bytes) + tag + encrypted packet into pDatagram; answers the datagram size, or 0 when
        // the capacity is smaller than size + 40.
        uint32_t sealDatagram( uint8_t* pDatagram, uint32_t capacity, const uint8_t* pPacket, uint32_t size,
                               const SessionKey& key );
        // The same with a given nonce (tests and reproducible output).
        uint32_t sealDatagramWithNonce( uint8_t* pDatagram, uint32_t capacity, const uint8_t* pPacket, uint32_t size,
                                        const uint8_t* pNonce, const SessionKey& key );

        // Checks and decrypts a datagram into pPacket; the packet size, or an error: ErrorId_CorruptData for a
        // datagram shorter than 40 bytes or one that does not authenticate under the key, ErrorId_BufferTooSmall
        // when the packet would not fit the capacity.
        Result< uint32_t > openDatagram( uint8_t* pPacket, uint32_t capacity, const uint8_t* pDatagram, uint32_t size,
                                         const SessionKey& key );
    }
}
