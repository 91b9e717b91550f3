/*
 * Seals session packets into authenticated, encrypted datagrams with libsodium's secretbox under a
 * 32-byte shared key, and opens them again. A datagram is the 24-byte nonce in clear, followed by
 * the 16-byte tag and the ciphertext, which comes to 40 bytes more than the packet. sealDatagram
 * draws a random nonce and hands off to sealDatagramWithNonce, and openDatagram reads the nonce
 * back from the front of the datagram. initializeCrypto must succeed before any of these runs, and
 * parseSessionKey turns 64 hex digits into the key.
 */
#include "session/sources/global/session_datagram.h"

#include <sodium.h>

#include <cstring>

namespace quor::session
{
    // These tie the header's sizes to libsodium's, so any mismatch fails the build.
    static_assert( crypto_secretbox_NONCEBYTES == DatagramNonceSize );
    static_assert( crypto_secretbox_MACBYTES == DatagramTagSize );
    static_assert( crypto_secretbox_KEYBYTES == sizeof( SessionKey::bytes ) );

    // sodium_init answers 1 when already initialised, which also counts as success here.
    bool initializeCrypto() { return sodium_init() >= 0; }

    namespace
    {
        int32_t getHexDigitValue( char character )
        {
            if( character >= '0' && character <= '9' )
            {
                return character - '0';
            }
            if( character >= 'a' && character <= 'f' )
            {
                return character - 'a' + 10;
            }
            if( character >= 'A' && character <= 'F' )
            {
                return character - 'A' + 10;
            }
            return -1;
        }
    }

    ErrorId parseSessionKey( SessionKey* pKey, const char* pText )
    {
        if( pText == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        SessionKey key;
        for( uint32_t index = 0u; index < sizeof( key.bytes ); ++index )
        {
            const char high = pText[ 2u * index ];
            const int32_t highValue = getHexDigitValue( high );
            // The low digit is read only after a valid high one, so a text that ends early stops
            // at its terminator and nothing past it is read.
            const int32_t lowValue = highValue < 0 ? -1 : getHexDigitValue( pText[ 2u * index + 1u ] );
            if( lowValue < 0 )
            {
                sodium_memzero( &key, sizeof( key ) );
                return ErrorId_InvalidArgument;
            }
            // Example: "a3" gives 10 * 16 + 3 = 163.
            key.bytes[ index ] = uint8_t( highValue * 16 + lowValue );
        }
        // Exactly 64 digits are allowed: a longer text fails here.
        if( pText[ 2u * sizeof( key.bytes ) ] != '\0' )
        {
            sodium_memzero( &key, sizeof( key ) );
            return ErrorId_InvalidArgument;
        }
        *pKey = key;
        // The key was built in a local so pKey stays untouched on failure, and that local copy is
        // wiped on every exit.
        sodium_memzero( &key, sizeof( key ) );
        return ErrorId_Ok;
    }

    uint32_t sealDatagramWithNonce( uint8_t* pDatagram, uint32_t capacity, const uint8_t* pPacket, uint32_t size,
                                    const uint8_t* pNonce, const SessionKey& key )
    {
        // Written as a subtraction so a huge size cannot wrap size + 40 past the check.
        if( capacity < DatagramOverhead || capacity - DatagramOverhead < size )
        {
            return 0u;
        }
        // memmove tolerates a nonce that overlaps pDatagram; the encryption then reads the nonce
        // from its place in the datagram.
        memmove( pDatagram, pNonce, DatagramNonceSize );
        if( crypto_secretbox_easy( pDatagram + DatagramNonceSize, pPacket, size, pDatagram, key.bytes ) != 0 )
        {
            return 0u;
        }
        // Example: a 100-byte packet gives a 140-byte datagram.
        return size + DatagramOverhead;
    }

    uint32_t sealDatagram( uint8_t* pDatagram, uint32_t capacity, const uint8_t* pPacket, uint32_t size,
                           const SessionKey& key )
    {
        uint8_t nonce[ DatagramNonceSize ];
        // A fresh random nonce for each datagram travels inside it, so the receiver needs only the
        // key.
        randombytes_buf( nonce, sizeof( nonce ) );
        return sealDatagramWithNonce( pDatagram, capacity, pPacket, size, nonce, key );
    }

    Result< uint32_t > openDatagram( uint8_t* pPacket, uint32_t capacity, const uint8_t* pDatagram, uint32_t size,
                                     const SessionKey& key )
    {
        // Checked before subtracting, so a short datagram cannot wrap packetSize.
        if( size < DatagramOverhead )
        {
            return Result< uint32_t >{ ErrorId_CorruptData, 0u };
        }
        const uint32_t packetSize = size - DatagramOverhead;
        if( packetSize > capacity )
        {
            return Result< uint32_t >{ ErrorId_BufferTooSmall, 0u };
        }
        // The tag and ciphertext are everything after the nonce; any change or a wrong key fails
        // authentication. Example: a 140-byte datagram opens to a 100-byte packet.
        if( crypto_secretbox_open_easy( pPacket, pDatagram + DatagramNonceSize, size - DatagramNonceSize, pDatagram,
                                        key.bytes ) != 0 )
        {
            return Result< uint32_t >{ ErrorId_CorruptData, 0u };
        }
        return Result< uint32_t >::success( packetSize );
    }
}
