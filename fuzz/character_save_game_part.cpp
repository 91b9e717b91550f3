// Character save-game parts as clients send them: a run of part records stored into one transfer, each followed by
// the part the server would send back. Per record: size, crc, data length (u32 each), part index (u8), a flag byte
// (bit 0: replace crc by the CRC-32 of the transfer's bytes, so that completion is reached), then up to 512 bytes.

#include "character/sources/global/character_data_transfer.h"

#include "base/sources/global/crc.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
    uint32_t takeU32( const uint8_t*& pData, size_t& size )
    {
        uint32_t value = 0u;
        const size_t count = size < 4u ? size : 4u;
        memcpy( &value, pData, count );
        pData += count;
        size -= count;
        return value;
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    auto pTransfer = std::make_unique< CharacterDataTransfer >();
    while( size != 0u )
    {
        CharacterSaveGameMessage message;
        memset( &message, 0xa5, sizeof( message ) );
        message.size = takeU32( pData, size );
        message.crc = takeU32( pData, size );
        message.dataLength = takeU32( pData, size );
        message.part = size != 0u ? *pData++ : 0u;
        size -= size != 0u ? 1u : 0u;
        const uint8_t flags = size != 0u ? *pData++ : 0u;
        size -= size != 0u ? 1u : 0u;
        const size_t count = size < CharacterSaveGamePartSize ? size : CharacterSaveGamePartSize;
        memcpy( message.data, pData, count );
        pData += count;
        size -= count;
        if( ( flags & 1u ) != 0u && message.size <= CharacterSaveGameCapacity && message.part < 20u &&
            message.dataLength <= CharacterSaveGamePartSize )
        {
            uint8_t copy[ CharacterSaveGameCapacity ];
            memcpy( copy, pTransfer->data, sizeof( copy ) );
            memset( copy + message.part * CharacterSaveGamePartSize, 0, CharacterSaveGamePartSize );
            memcpy( copy + message.part * CharacterSaveGamePartSize, message.data, message.dataLength );
            message.crc = computeCrc32( copy, message.size );
        }

        const ErrorId error = CharacterDataTransfer::storePart( pTransfer.get(), &message );
        if( error != ErrorId_Ok && error != ErrorId_InvalidValue )
        {
            abort();
        }
        if( pTransfer->isComplete() && ( pTransfer->size > CharacterSaveGameCapacity ||
                                         computeCrc32( pTransfer->data, pTransfer->size ) != pTransfer->crc ) )
        {
            abort();
        }

        CharacterSaveGameMessage sent;
        CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
        if( sent.dataLength > CharacterSaveGamePartSize || sent.part >= CharacterSaveGameMaximumPartCount ||
            uint64_t( sent.part ) * CharacterSaveGamePartSize + sent.dataLength > sent.size )
        {
            abort();
        }
    }
    return 0;
}
