#include "character/sources/global/character_data_transfer.h"

#include "base/sources/global/crc.h"

#include <algorithm>
#include <cstring>

namespace quor
{
    ErrorId CharacterDataTransfer::storePart( CharacterDataTransfer* pTransfer,
                                              const CharacterSaveGameMessage* pMessage )
    {
        if( pTransfer->hasSaveGame && pMessage->crc == pTransfer->crc )
        {
            return ErrorId_Ok;  // a late copy of a part of the save game already held
        }
        // The message comes from the client: everything that places bytes is checked before any byte moves.
        if( pMessage->size > CharacterSaveGameCapacity )
        {
            return ErrorId_InvalidValue;
        }
        const uint32_t partCount = getCharacterSaveGamePartCount( pMessage->size );
        if( pMessage->part >= partCount )
        {
            return ErrorId_InvalidValue;
        }
        const uint64_t offset = uint64_t( pMessage->part ) * CharacterSaveGamePartSize;
        const uint64_t room = std::min< uint64_t >( CharacterSaveGamePartSize, pMessage->size - offset );
        if( pMessage->dataLength > room )
        {
            return ErrorId_InvalidValue;
        }

        if( pTransfer->receivingSize != pMessage->size || pTransfer->receivingCrc != pMessage->crc )
        {
            pTransfer->receivingSize = pMessage->size;
            pTransfer->receivingCrc = pMessage->crc;
            pTransfer->receivedParts = 0u;
        }

        // Only the bytes the part carries: the rest of a message record is whatever its decoder left there.
        uint8_t* pPart = pTransfer->data + offset;
        memset( pPart, 0, CharacterSaveGamePartSize );
        memcpy( pPart, pMessage->data, pMessage->dataLength );
        pTransfer->receivedParts |= 1u << pMessage->part;

        static_assert( CharacterSaveGameMaximumPartCount < 32u, "one bit per part" );
        const uint32_t allParts = ( 1u << partCount ) - 1u;
        if( pTransfer->receivedParts == allParts && computeCrc32( pTransfer->data, pMessage->size ) == pMessage->crc )
        {
            pTransfer->size = pMessage->size;
            pTransfer->crc = pMessage->crc;
            pTransfer->hasSaveGame = true;
        }
        else if( pTransfer->hasSaveGame && computeCrc32( pTransfer->data, pTransfer->size ) != pTransfer->crc )
        {
            // A part of another save game has changed bytes of the one held: it is no longer whole, and sending
            // it on under its checksum would hand out damaged data. The parts received of the new one stay.
            pTransfer->size = 0u;
            pTransfer->crc = 0u;
            pTransfer->nextPart = 0u;
            pTransfer->hasSaveGame = false;
        }
        return ErrorId_Ok;
    }

    void CharacterDataTransfer::readNextPart( CharacterDataTransfer* pTransfer, CharacterSaveGameMessage* pMessage )
    {
        const uint64_t size = pTransfer->hasSaveGame ? pTransfer->size : 0u;
        uint32_t part = pTransfer->nextPart;
        if( uint64_t( part ) * CharacterSaveGamePartSize >= size )
        {
            part = 0u;  // the cursor of a longer save game held before: never a length below zero
        }
        const uint64_t offset = uint64_t( part ) * CharacterSaveGamePartSize;
        const uint32_t length = uint32_t( std::min< uint64_t >( CharacterSaveGamePartSize, size - offset ) );

        pMessage->size = uint32_t( size );
        pMessage->crc = pTransfer->hasSaveGame ? pTransfer->crc : 0u;
        pMessage->part = uint8_t( part );
        pMessage->dataLength = length;
        memcpy( pMessage->data, pTransfer->data + offset, length );
        memset( pMessage->data + length, 0, CharacterSaveGamePartSize - length );

        pTransfer->nextPart = offset + CharacterSaveGamePartSize < size ? uint8_t( part + 1u ) : 0u;
    }

    bool CharacterDataTransfer::setSaveGame( CharacterDataTransfer* pTransfer, const void* pData, uint64_t size )
    {
        if( size > CharacterSaveGameCapacity || ( pData == nullptr && size != 0u ) )
        {
            return false;
        }
        if( size != 0u )
        {
            memmove( pTransfer->data, pData, size );  // an empty save game may come without any bytes at all
        }
        memset( pTransfer->data + size, 0, CharacterSaveGameCapacity - size );
        pTransfer->size = size;
        pTransfer->crc = computeCrc32( pTransfer->data, size );
        pTransfer->nextPart = 0u;
        pTransfer->hasSaveGame = true;
        return true;
    }

    void CharacterDataTransfer::clear( CharacterDataTransfer* pTransfer )
    {
        pTransfer->size = 0u;
        pTransfer->crc = 0u;
        memset( pTransfer->data, 0, sizeof( pTransfer->data ) );
        pTransfer->nextPart = 0u;
        pTransfer->hasSaveGame = false;
        pTransfer->receivingSize = 0u;
        pTransfer->receivingCrc = 0u;
        pTransfer->receivedParts = 0u;
    }
}  // namespace quor
