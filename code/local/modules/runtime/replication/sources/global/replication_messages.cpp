/*
 * Rebuilds an entity's stored creation-parameter bits for one client, keeping only the fields the
 * client's mask selects, in field order and packed with no gaps. Bits are numbered from the most
 * significant bit of each byte. Both helpers treat any bit at or past the payload's capacity as
 * absent, so a configuration whose fields add up to more bits than the payload holds reads zeros
 * and writes nothing there.
 */
#include "replication/sources/global/replication_messages.h"

namespace quor
{
    namespace
    {
        uint32_t readPayloadBit( const uint8_t* pPayload, uint32_t bit )
        {
            // Bit 10, for example, lies in byte 10 >> 3 = 1 at shift 7 - 2 = 5, which is mask 0x20
            // of that byte.
            return bit < CreationParameter::PayloadBits ? ( pPayload[ bit >> 3u ] >> ( 7u - ( bit & 7u ) ) ) & 1u : 0u;
        }

        void writePayloadBit( uint8_t* pPayload, uint32_t bit, uint32_t value )
        {
            // Only ones are stored: the output was zeroed before the walk, so a zero bit needs no
            // write.
            if( bit < CreationParameter::PayloadBits && value != 0u )
            {
                pPayload[ bit >> 3u ] = uint8_t( pPayload[ bit >> 3u ] | ( 0x80u >> ( bit & 7u ) ) );
            }
        }
    }

    void filterCreationParameter( CreationParameter* pOut, uint32_t remoteMask, const uint8_t* pStoredPayload,
                                  uint32_t storedMask, const EntityCreationParameterConfig* pConfig )
    {
        *pOut = CreationParameter{};
        uint32_t readBit = 0u;
        uint32_t writtenBits = 0u;
        for( uint32_t field = 0u; field < CreationParameterField_Count; ++field )
        {
            const uint32_t fieldBit = 1u << field;
            if( ( storedMask & fieldBit ) == 0u )
            {
                continue;
            }
            // A field past the configuration's list counts as zero bits wide. It reads nothing
            // but, when sent, still sets its bit in the output mask with no payload behind it.
            const uint32_t bitCount = field < pConfig->infos.count ? pConfig->infos.pData[ field ].bitCount : 0u;
            const bool sent = ( remoteMask & fieldBit ) != 0u;
            for( uint32_t index = 0u; index < bitCount; ++index )
            {
                const uint32_t value = readPayloadBit( pStoredPayload, readBit + index );
                if( sent )
                {
                    writePayloadBit( pOut->payload, writtenBits + index, value );
                }
            }
            // The read position moves past every stored field, sent or not, because the stored
            // payload holds all of them in order.
            readBit += bitCount;
            if( sent )
            {
                writtenBits += bitCount;
                pOut->creationMask |= fieldBit;
            }
        }
        // Rounds up to whole bytes and is capped at the payload's capacity. For example, 13
        // written bits give a size of 2.
        const uint32_t usedBits = writtenBits < CreationParameter::PayloadBits ? writtenBits : CreationParameter::PayloadBits;
        pOut->size = uint16_t( ( usedBits + 7u ) / 8u );
    }
}  // namespace quor
