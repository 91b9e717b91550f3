/*
 * Decodes an LZ-style block of literals and back-references into a caller's buffer. BlockDecoder
 * holds the cursors and the tag-bit state. Tag bits come one at a time from tag bytes, and a new
 * tag byte is read from the same input as literal and offset bytes whenever the previous one is
 * used up. decompressBlock copies the first byte as a literal, then branches on the tag prefixes
 * 0, 10, 110 and 111. It stops when a short match with offset zero ends the block or when an error
 * is set. The first error sticks, later writes and copies are skipped, and the byte count produced
 * so far is returned with that error.
 */
#include "base/sources/global/block_decompressor.h"

namespace quor
{
    namespace
    {
        struct BlockDecoder
        {
            const uint8_t* pInput;
            uint64_t inputSize;
            uint64_t inputPosition;
            uint8_t* pOutput;
            uint64_t outputCapacity;
            uint64_t outputPosition;
            // Holds the unused tag bits with the next one at bit 7; tagBitsLeft counts them.
            uint32_t tag;
            uint32_t tagBitsLeft;
            ErrorId error;

            // A read past the input's end records the error once and delivers zeros, which end the loops below.
            uint8_t readByte()
            {
                if( inputPosition >= inputSize )
                {
                    fail( ErrorId_CorruptData );
                    return 0u;
                }
                return pInput[ inputPosition++ ];
            }

            uint32_t readBit()
            {
                // A new tag byte is read only when all eight bits of the previous one are spent.
                // Its place in the input therefore depends on when the decoder next needs a bit.
                if( tagBitsLeft == 0u )
                {
                    tag = readByte();
                    tagBitsLeft = 8u;
                }
                --tagBitsLeft;
                const uint32_t bit = ( tag >> 7u ) & 1u;
                tag = ( tag << 1u ) & 0xffu;
                return bit;
            }

            // Value bits each followed by a continuation bit, after an implicit leading one; at least 2.
            uint64_t readGamma()
            {
                // Example: bits 1 (value), 1 (continue), 0 (value), 0 (stop) give 1, then 3, then
                // 6. The smallest result is 2, from value bit 0 followed by stop bit 0.
                uint64_t value = 1u;
                do
                {
                    value = 2u * value + readBit();
                    // Longer than any buffer could be: only a corrupt block gets here.
                    if( value > ( uint64_t( 1u ) << 40u ) )
                    {
                        fail( ErrorId_CorruptData );
                        return 0u;
                    }
                } while( readBit() != 0u && error == ErrorId_Ok );
                return value;
            }

            void writeByte( uint8_t value )
            {
                if( error != ErrorId_Ok )
                {
                    return;
                }
                // Output is written only below outputCapacity; the first byte that does not fit
                // sets BufferTooSmall.
                if( outputPosition >= outputCapacity )
                {
                    fail( ErrorId_BufferTooSmall );
                    return;
                }
                pOutput[ outputPosition++ ] = value;
            }

            // Byte by byte, so that a match may overlap the bytes it produces.
            void copyMatch( uint64_t offset, uint64_t length )
            {
                if( error != ErrorId_Ok )
                {
                    return;
                }
                // An offset must point into bytes already produced. Offset 0 also catches a
                // repeated offset used before any match has set lastOffset.
                if( offset == 0u || offset > outputPosition )
                {
                    fail( ErrorId_CorruptData );
                    return;
                }
                // outputPosition never exceeds outputCapacity, so this subtraction cannot wrap. A
                // match that is too long writes none of its bytes.
                if( length > outputCapacity - outputPosition )
                {
                    fail( ErrorId_BufferTooSmall );
                    return;
                }
                for( uint64_t i = 0u; i < length; ++i )
                {
                    // Example: offset 1 with length 4 after the byte 'a' reads each byte just
                    // written and yields aaaa.
                    pOutput[ outputPosition ] = pOutput[ outputPosition - offset ];
                    ++outputPosition;
                }
            }

            void fail( ErrorId newError )
            {
                // Only the first error is kept, so a later zero-delivering read cannot replace the
                // real cause.
                if( error == ErrorId_Ok )
                {
                    error = newError;
                }
            }
        };
    }

    Result< uint64_t > decompressBlock( const void* pSource, uint64_t sourceSize, void* pDestination,
                                        uint64_t destinationCapacity )
    {
        BlockDecoder decoder = { static_cast< const uint8_t* >( pSource ), sourceSize, 0u,
                                 static_cast< uint8_t* >( pDestination ), destinationCapacity, 0u, 0u, 0u, ErrorId_Ok };
        // A null source fails even with size 0. A null destination passes only with capacity 0,
        // and then any output byte fails with BufferTooSmall.
        if( pSource == nullptr || ( pDestination == nullptr && destinationCapacity != 0u ) )
        {
            return Result< uint64_t >::failure( ErrorId_InvalidArgument );
        }
        uint64_t lastOffset = 0u;
        bool lastWasMatch = false;
        // The first byte is a literal with no tag bit; an empty source fails here with
        // CorruptData.
        decoder.writeByte( decoder.readByte() );
        while( decoder.error == ErrorId_Ok )
        {
            // Prefix 0: one literal byte.
            if( decoder.readBit() == 0u )
            {
                decoder.writeByte( decoder.readByte() );
                lastWasMatch = false;
            }
            else if( decoder.readBit() == 0u )
            {
                // Long match, or with the gamma number 2 right after a literal a repeat of the last offset.
                const uint64_t high = decoder.readGamma();
                // Gamma 2 means a repeat only right after a literal. The copy reuses lastOffset
                // with a gamma-coded length and leaves lastOffset unchanged.
                if( !lastWasMatch && high == 2u )
                {
                    decoder.copyMatch( lastOffset, decoder.readGamma() );
                }
                else
                {
                    // After a literal, gamma 2 is taken by the repeat case, so 3 is subtracted
                    // instead of 2. Example: after a literal, high 4 with byte 0x10 gives (4 - 3)
                    // * 256 + 16 = 272.
                    const uint64_t offset = ( high - ( lastWasMatch ? 2u : 3u ) ) * 256u + decoder.readByte();
                    uint64_t length = decoder.readGamma();
                    // Far and very near offsets get longer lengths. With gamma 2, offset 40000
                    // copies 4 bytes, offset 100 copies 4 and offset 272 copies 2.
                    if( offset >= 1280u )
                    {
                        length += 1u;
                    }
                    if( offset >= 32000u )
                    {
                        length += 1u;
                    }
                    if( offset < 128u )
                    {
                        length += 2u;
                    }
                    decoder.copyMatch( offset, length );
                    lastOffset = offset;
                }
                lastWasMatch = true;
            }
            else if( decoder.readBit() == 0u )
            {
                // Prefix 110: the top seven bits of the byte give the offset and the low bit picks
                // length 2 or 3. Byte 0x0B copies 3 bytes from 5 back.
                const uint32_t code = decoder.readByte();
                const uint64_t offset = code >> 1u;
                if( offset == 0u )
                {
                    // Offset 0 is the end marker, and the block ends successfully with the bytes
                    // produced so far.
                    break;
                }
                decoder.copyMatch( offset, 2u + ( code & 1u ) );
                lastOffset = offset;
                lastWasMatch = true;
            }
            else
            {
                // Prefix 111: four more tag bits form an offset from 0 to 15, most significant
                // first.
                uint64_t offset = 0u;
                for( uint32_t bit = 0u; bit < 4u; ++bit )
                {
                    offset = 2u * offset + decoder.readBit();
                }
                if( offset == 0u )
                {
                    // Offset 0 emits a zero byte instead of a copy.
                    decoder.writeByte( 0u );
                }
                else
                {
                    decoder.copyMatch( offset, 1u );
                }
                lastWasMatch = false;
            }
        }
        if( decoder.error != ErrorId_Ok )
        {
            // A failure still carries the number of bytes written before the error.
            return Result< uint64_t >::failure( decoder.error, decoder.outputPosition );
        }
        return Result< uint64_t >::success( decoder.outputPosition );
    }
}
