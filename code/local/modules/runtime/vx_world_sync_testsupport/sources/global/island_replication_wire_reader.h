#pragma once

// A reader of the island's voxel and fluid messages written from their layouts alone, as a client would: fields in
// order, most significant bit first, repeated fields as a 16-bit count and the elements. It shares no code with the
// server's codec or fluid blob coder, so a test that rebuilds the island through it checks both.

#include <cstdint>
#include <cstring>
#include <vector>

namespace quor::test::wire
{
    struct BitReader
    {
        const std::vector< uint8_t >* pBytes;
        uint64_t position = 0u;
        bool failed = false;

        uint64_t read( uint32_t bits )
        {
            uint64_t value = 0u;
            for( uint32_t i = 0u; i < bits; ++i )
            {
                const uint64_t byte = position >> 3u;
                if( byte >= pBytes->size() )
                {
                    failed = true;
                    return 0u;
                }
                const uint32_t bit = ( ( *pBytes )[ byte ] >> ( 7u - ( position & 7u ) ) ) & 1u;
                value = ( value << 1u ) | bit;
                ++position;
            }
            return value;
        }
    };

    // A repeated byte field, then nothing but the padding to the next byte.
    inline bool readBytesToEnd( BitReader* pReader, std::vector< uint8_t >* pOut )
    {
        const uint32_t count = uint32_t( pReader->read( 16u ) );
        pOut->clear();
        for( uint32_t i = 0u; i < count && !pReader->failed; ++i )
        {
            pOut->push_back( uint8_t( pReader->read( 8u ) ) );
        }
        return !pReader->failed && pReader->pBytes->size() * 8u - pReader->position < 8u;
    }

    struct ChunkUpdate
    {
        uint32_t instanceNr, version, chunkId, loadedChunksCount, chunkLoadIndex, blobIndex, type;
        std::vector< uint8_t > data;
    };

    inline bool readChunkUpdate( ChunkUpdate* pOut, const std::vector< uint8_t >& bytes )
    {
        BitReader reader{ &bytes };
        pOut->instanceNr = uint32_t( reader.read( 8u ) );
        pOut->version = uint32_t( reader.read( 32u ) );
        pOut->chunkId = uint32_t( reader.read( 32u ) );
        pOut->loadedChunksCount = uint32_t( reader.read( 16u ) );
        pOut->chunkLoadIndex = uint32_t( reader.read( 16u ) );
        pOut->blobIndex = uint32_t( reader.read( 8u ) );
        pOut->type = uint32_t( reader.read( 2u ) );
        return readBytesToEnd( &reader, &pOut->data );
    }

    struct FluidBlob
    {
        uint32_t instanceNr, chunkId, chunkCrc, pendingCount, blobId;
        std::vector< uint8_t > data;
    };

    inline bool readFluidBlob( FluidBlob* pOut, const std::vector< uint8_t >& bytes )
    {
        BitReader reader{ &bytes };
        pOut->instanceNr = uint32_t( reader.read( 8u ) );
        pOut->chunkId = uint32_t( reader.read( 16u ) );
        pOut->chunkCrc = uint32_t( reader.read( 32u ) );
        pOut->pendingCount = uint32_t( reader.read( 16u ) );
        pOut->blobId = uint32_t( reader.read( 8u ) );
        return readBytesToEnd( &reader, &pOut->data );
    }

    // The 512 cells of a fluid blob (4 x 4 columns, x outer, z inner, 32 cells upward each). Answers 0 for the one
    // byte 0x00 (no cell holds fluid: every cell displaces), 1 for cells filled, -1 for damaged data.
    inline int decodeFluidCells( uint8_t ( &cells )[ 512 ], const std::vector< uint8_t >& data )
    {
        if( data.size() == 512u )
        {
            memcpy( cells, data.data(), 512u );
            return 1;
        }
        if( data.size() == 1u && data[ 0 ] == 0u )
        {
            return 0;
        }
        BitReader reader{ &data };
        if( reader.read( 1u ) != 1u )
        {
            return -1;
        }
        for( uint32_t column = 0u; column < 16u; ++column )
        {
            uint32_t k = 0u;
            while( k < 32u )
            {
                const uint32_t code = uint32_t( reader.read( 2u ) );
                if( code == 2u )
                {
                    cells[ column * 32u + k++ ] = uint8_t( reader.read( 7u ) );
                    continue;
                }
                const uint32_t length = uint32_t( reader.read( 5u ) ) + 1u;
                uint8_t value = code == 0u ? uint8_t( 0u ) : uint8_t( 127u );
                if( code == 3u )
                {
                    value = uint8_t( 128u + reader.read( 2u ) );
                }
                if( reader.failed || k + length > 32u )
                {
                    return -1;
                }
                memset( cells + column * 32u + k, value, length );
                k += length;
            }
        }
        return reader.failed ? -1 : 1;
    }

    struct BitWriter
    {
        std::vector< uint8_t > bytes;
        uint64_t position = 0u;

        void put( uint64_t value, uint32_t bits )
        {
            for( uint32_t i = bits; i-- > 0u; )
            {
                if( ( position >> 3u ) >= bytes.size() )
                {
                    bytes.push_back( 0u );
                }
                if( ( ( value >> i ) & 1u ) != 0u )
                {
                    bytes[ position >> 3u ] = uint8_t( bytes[ position >> 3u ] | ( 0x80u >> ( position & 7u ) ) );
                }
                ++position;
            }
        }
    };

    // Acks as {chunk, version or checksum}; a chunk ack carries the version first, a fluid ack the chunk first.
    inline std::vector< uint8_t > writeAcks( bool fluid, uint8_t instanceNr,
                                             const std::vector< std::pair< uint16_t, uint32_t > >& acks )
    {
        BitWriter writer;
        writer.put( instanceNr, 8u );
        writer.put( acks.size(), 16u );
        for( const auto& ack : acks )
        {
            if( fluid )
            {
                writer.put( ack.first, 16u );
                writer.put( ack.second, 32u );
            }
            else
            {
                writer.put( ack.second, 32u );
                writer.put( ack.first, 16u );
            }
        }
        return writer.bytes;
    }
}  // namespace quor::test::wire
