#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

// A client's character save game and the 512-byte parts in which it travels between the client and the server.

namespace quor
{
    struct SaveDataContainerLock;

    constexpr uint32_t CharacterSaveGamePartSize = 512u;
    constexpr uint32_t CharacterSaveGameMaximumPartCount = 20u;
    constexpr uint32_t CharacterSaveGameCapacity = CharacterSaveGamePartSize * CharacterSaveGameMaximumPartCount;
    static_assert( CharacterSaveGameCapacity == 10240u );

    // One part of a character save game as the login request and the character channel carry it.
    struct CharacterSaveGameMessage
    {
        uint32_t size;        // of the whole save game
        uint32_t crc;         // CRC-32 of the whole save game
        uint32_t dataLength;  // bytes of this part in data
        uint8_t data[ CharacterSaveGamePartSize ];
        uint8_t part;
    };

    // The number of parts that carry a save game of this size (0 for an empty one).
    constexpr uint32_t getCharacterSaveGamePartCount( uint64_t size )
    {
        return uint32_t( ( size + CharacterSaveGamePartSize - 1u ) / CharacterSaveGamePartSize );
    }

    // One client's character save game: put together from received parts, or cut into parts to send.
    struct CharacterDataTransfer
    {
        uint64_t size = 0u;  // valid bytes in data
        uint32_t crc = 0u;   // CRC-32 of the first size bytes
        // Bookkeeping of a container store; the server keeps no character in a container.
        uint32_t storedCrc = 0u;
        uint32_t storeTime = 0u;
        uint8_t data[ CharacterSaveGameCapacity ] = {};
        uint8_t nextPart = 0u;
        // Whether size, crc and data hold a complete save game. A flag of its own, because a CRC-32 of 0 is a
        // valid checksum and cannot also mean "nothing held".
        bool hasSaveGame = false;
        // The save game being received and which of its parts have arrived (bit = part index). It completes only
        // once every part has arrived: bytes already in data (zeros, or what an earlier save game left) that happen
        // to match its checksum were not sent for it.
        uint32_t receivingSize = 0u;
        uint32_t receivingCrc = 0u;
        uint32_t receivedParts = 0u;

        // Takes one received part. Ok when it was stored or belongs to the save game already held; a part that
        // cannot belong to any save game (a size above the capacity, an index at or past the part count of its
        // size, more bytes than a part holds or than its size leaves for it) is refused with InvalidValue and
        // changes nothing. A part of another save game than the one being received starts that one afresh. The
        // transfer becomes complete once every part of the save game has arrived and the CRC-32 of its bytes
        // matches.
        static ErrorId storePart( CharacterDataTransfer* pTransfer, const CharacterSaveGameMessage* pMessage );

        // Fills the message with the next part to send; the parts 0 .. count-1 of the held save game in a cycle.
        static void readNextPart( CharacterDataTransfer* pTransfer, CharacterSaveGameMessage* pMessage );

        // Replaces the held save game (the island server's new copy) and restarts the send cycle; false, and
        // nothing changed, when it does not fit or bytes are missing (null with a size). An empty one may be null.
        static bool setSaveGame( CharacterDataTransfer* pTransfer, const void* pData, uint64_t size );

        // The container store: the held save game as the "CHAR" blob of the index (storedCrc and storeTime
        // record what was stored), and back; false when nothing is held, the blob is missing or does not fit.
        static bool storeToContainer( CharacterDataTransfer* pTransfer, SaveDataContainerLock* pLock, uint32_t index,
                                      uint32_t storeTime );
        static bool loadFromContainer( CharacterDataTransfer* pTransfer, SaveDataContainerLock* pLock, uint32_t index );

        // Forgets the held save game and every received byte: a slot's next owner starts from nothing.
        static void clear( CharacterDataTransfer* pTransfer );

        bool isComplete() const { return hasSaveGame; }
    };
}  // namespace quor
