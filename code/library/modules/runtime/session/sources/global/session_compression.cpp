/*
 * Moves channel messages into and out of bit streams, either raw or compressed with zstd (with or
 * without a per-channel dictionary) or with snappy. A SessionCompression holds the zstd contexts
 * and one scratch buffer that sending and receiving share. The buffer's size is also the largest
 * message a receiver accepts. Sending compresses into the scratch buffer, then writes a flag bit
 * followed by whichever of the compressed or raw bytes is smaller. Receiving happens in two steps:
 * beginChannelPayload reads the flag, copies compressed bytes into the scratch buffer and reports
 * the message size so the caller can provide storage, then finishChannelPayload decompresses or
 * copies into that storage. Payloads carry no length of their own and run to the end of the
 * stream.
 */
#include "session/sources/global/session_channel.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <snappy-c.h>
#include <zstd.h>

#include <cstring>

namespace quor::session
{
    namespace
    {
        // Level for zstd compression without a dictionary, and the level whose parameters channel
        // dictionaries are built with.
        constexpr int CompressionLevel = 4;

        // zstd's memory comes from the session's allocator; zstd passes the allocator back as its opaque pointer.
        void* allocateForZstd( void* pOpaque, size_t size )
        {
            return static_cast< MemoryAllocator* >( pOpaque )->allocate( size, 16u, 0u, "SessionZstd" );
        }

        void freeForZstd( void* pOpaque, void* pAddress )
        {
            MemoryAllocator::freeIfSet( static_cast< MemoryAllocator* >( pOpaque ), pAddress );
        }

        // Both contexts made in createCompression take this, so all of zstd's internal memory
        // comes from and returns to pAllocator.
        ZSTD_customMem getZstdMemory( MemoryAllocator* pAllocator )
        {
            return ZSTD_customMem{ allocateForZstd, freeForZstd, pAllocator };
        }

        // Payload bytes follow a 25-bit message header (and maybe a flag bit), so they rarely start on a byte
        // boundary: whole bytes are shifted into place instead of being written bit field by bit field.
        void writeBytes( BitWriteStream* pWriter, const uint8_t* pBytes, uint32_t count )
        {
            if( count == 0u )
            {
                return;
            }
            // Slow path when the bytes would not fit or the stream has already overflowed: each
            // byte goes through writeBits, which leaves running out of room to the stream, and the
            // loop stops once the stream reports overflow.
            if( pWriter->hasOverflow() || pWriter->getRemainingBits() < uint64_t( count ) * 8u )
            {
                for( uint32_t index = 0u; index < count && !pWriter->hasOverflow(); ++index )
                {
                    pWriter->writeBits( pBytes[ index ], 8u );
                }
                return;
            }
            // Fast path: the whole range fits, so bytes go straight into the buffer at the current
            // bit position.
            uint8_t* pTarget = pWriter->pData + ( pWriter->bitPosition >> 3u );
            const uint32_t shift = uint32_t( pWriter->bitPosition & 7u );
            if( shift == 0u )
            {
                memcpy( pTarget, pBytes, count );
            }
            else
            {
                // The last byte of the range is only partly written (the room test above covers it).
                pTarget[ 0 ] = uint8_t( ( pTarget[ 0 ] & ( 0xffu << ( 8u - shift ) ) ) | ( pBytes[ 0 ] >> shift ) );
                // Example with shift 3: the first byte keeps its top 3 existing bits (mask 0xe0)
                // and takes pBytes[0] >> 3. Each middle byte joins the previous source byte's low
                // 3 bits, moved up by 5, with the current byte's top 5. pTarget[count] keeps its
                // low 5 bits (mask 0x1f) below the last source byte's low 3 bits.
                for( uint32_t index = 1u; index < count; ++index )
                {
                    pTarget[ index ] = uint8_t( ( pBytes[ index - 1u ] << ( 8u - shift ) ) | ( pBytes[ index ] >> shift ) );
                }
                pTarget[ count ] =
                    uint8_t( ( pTarget[ count ] & ( 0xffu >> shift ) ) | ( pBytes[ count - 1u ] << ( 8u - shift ) ) );
            }
            // The position is advanced by hand because these bytes bypassed writeBits.
            pWriter->bitPosition += uint64_t( count ) * 8u;
        }

        void readBytes( BitReadStream* pReader, uint8_t* pBytes, uint32_t count )
        {
            if( count == 0u )
            {
                return;
            }
            // Short reads fall back to readBits byte by byte, leaving whatever happens past the
            // end to the stream.
            if( pReader->getRemainingBits() < uint64_t( count ) * 8u )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    pBytes[ index ] = uint8_t( pReader->readBits( 8u ) );
                }
                return;
            }
            const uint8_t* pSource = pReader->pData + ( pReader->bitPosition >> 3u );
            const uint32_t shift = uint32_t( pReader->bitPosition & 7u );
            if( shift == 0u )
            {
                memcpy( pBytes, pSource, count );
            }
            else
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    // Example: at bit position 11, pSource is byte 1 and shift is 3, so each
                    // output byte is pSource[i] shifted up by 3 over the top 3 bits of pSource[i +
                    // 1]. The room test guarantees that pSource[count] holds the last bits needed.
                    pBytes[ index ] = uint8_t( ( pSource[ index ] << shift ) | ( pSource[ index + 1u ] >> ( 8u - shift ) ) );
                }
            }
            pReader->bitPosition += uint64_t( count ) * 8u;
        }

        // The compressed size, or 0 when compression failed or did not fit the scratch buffer.
        uint32_t compressIntoScratch( SessionCompression* pCompression, const SessionChannel* pChannel,
                                      const uint8_t* pMessage, uint32_t length )
        {
            // A zstd channel without a dictionary still compresses, with plain zstd at
            // CompressionLevel; finishChannelPayload makes the same choice on receive.
            if( pChannel->compressionKind == CompressionKind_ZstdDictionary )
            {
                const size_t result =
                    pChannel->pCompressionDictionary != nullptr
                        ? ZSTD_compress_usingCDict( pCompression->pCompressionContext, pCompression->pBuffer,
                                                    pCompression->bufferSize, pMessage, length,
                                                    pChannel->pCompressionDictionary )
                        : ZSTD_compressCCtx( pCompression->pCompressionContext, pCompression->pBuffer,
                                             pCompression->bufferSize, pMessage, length, CompressionLevel );
                return ZSTD_isError( result ) ? 0u : uint32_t( result );
            }
            // Snappy is tried only when its worst-case output fits the scratch buffer; answering 0
            // makes the caller send the message raw.
            if( snappy_max_compressed_length( length ) > pCompression->bufferSize )
            {
                return 0u;
            }
            // Goes in as the buffer capacity and comes out as the number of bytes produced.
            size_t compressedLength = pCompression->bufferSize;
            if( snappy_compress( reinterpret_cast< const char* >( pMessage ), length,
                                 reinterpret_cast< char* >( pCompression->pBuffer ), &compressedLength ) != SNAPPY_OK )
            {
                return 0u;
            }
            return uint32_t( compressedLength );
        }

        bool isCompressedKind( uint32_t kind )
        {
            // Only these two kinds put a flag bit before the payload; any other kind sends raw
            // bytes with no flag.
            return kind == CompressionKind_ZstdDictionary || kind == CompressionKind_Snappy;
        }

        // A received payload is outside input: its lines are limited per sender when the owner gave a table.
        template< typename... Args >
        void traceReceiveError( SessionCompression* pCompression, const char* pFormat, const Args&... args )
        {
            // With a warnings table, lines are limited using the owner's time and source; without
            // one, every line is traced.
            if( pCompression->pWarnings != nullptr )
            {
                traceRateLimited( pCompression->pWarnings, pCompression->warningTime, TraceLevel_Error,
                                  pCompression->warningSource, pFormat, args... );
            }
            else
            {
                traceError( pFormat, args... );
            }
        }

        // A size that no message of the session can have is refused before anything of that size is allocated:
        // the largest message any socket may allocate is the packet buffer's size, which the scratch buffer has.
        bool isClaimedSizeAcceptable( SessionCompression* pCompression, uint64_t claimed )
        {
            // Example: with a 1200-byte buffer, a claim of 1200 bytes passes, while a claim of
            // 5000 is traced and refused.
            if( claimed <= pCompression->bufferSize )
            {
                return true;
            }
            traceReceiveError(
                pCompression,
                "[session] Received message claims %u bytes, more than the largest message of %u bytes.\n", claimed,
                pCompression->bufferSize );
            return false;
        }
    }

    bool createCompression( SessionCompression* pCompression, MemoryAllocator* pAllocator, uint32_t bufferSize )
    {
        *pCompression = SessionCompression{};
        // The struct was emptied just before, so destroyCompression, when called after a partial
        // failure, frees only what was created.
        pCompression->pAllocator = pAllocator;
        pCompression->pCompressionContext = ZSTD_createCCtx_advanced( getZstdMemory( pAllocator ) );
        pCompression->pDecompressionContext = ZSTD_createDCtx_advanced( getZstdMemory( pAllocator ) );
        // This one buffer serves as the compression output, holds the copy of received compressed
        // bytes and bounds every received message size.
        pCompression->pBuffer = static_cast< uint8_t* >( pAllocator->allocate( bufferSize, 16u, 0u, "SessionDecompressionBuffer" ) );
        pCompression->bufferSize = bufferSize;
        if( pCompression->pCompressionContext == nullptr || pCompression->pDecompressionContext == nullptr ||
            pCompression->pBuffer == nullptr )
        {
            destroyCompression( pCompression );
            return false;
        }
        return true;
    }

    void destroyCompression( SessionCompression* pCompression )
    {
        ZSTD_freeCCtx( pCompression->pCompressionContext );
        ZSTD_freeDCtx( pCompression->pDecompressionContext );
        // A struct that was never created, or was already destroyed, has no allocator, so no
        // buffer is freed; the reset below leaves a second call nothing to free.
        if( pCompression->pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pCompression->pAllocator, pCompression->pBuffer );
        }
        *pCompression = SessionCompression{};
    }

    bool createChannelDictionaries( SessionChannel* pChannel, const uint8_t* pDictionary, uint64_t size,
                                    MemoryAllocator* pAllocator )
    {
        // Both are built in workspaces of our own: zstd's allocating constructors do not survive a failed
        // allocation, and the static forms leave the failure to us.
        const ZSTD_compressionParameters parameters = ZSTD_getCParams( CompressionLevel, 0u, 0u );
        // Sizes are for a dictionary referenced in place (ZSTD_dlm_byRef): the dictionary bytes
        // are not copied, so pDictionary must outlive both dictionaries.
        const size_t compressionSize = ZSTD_estimateCDictSize_advanced( size, parameters, ZSTD_dlm_byRef );
        const size_t decompressionSize = ZSTD_estimateDDictSize( size, ZSTD_dlm_byRef );
        void* pCompressionWorkspace = pAllocator->allocate( compressionSize, 16u, 0u, "SessionCompressionDictionary" );
        void* pDecompressionWorkspace = pAllocator->allocate( decompressionSize, 16u, 0u, "SessionDecompressionDictionary" );
        // Cleared first so the test below also catches a failed workspace allocation, where
        // neither init ran.
        pChannel->pCompressionDictionary = nullptr;
        pChannel->pDecompressionDictionary = nullptr;
        if( pCompressionWorkspace != nullptr && pDecompressionWorkspace != nullptr )
        {
            pChannel->pCompressionDictionary = const_cast< ZSTD_CDict* >( ZSTD_initStaticCDict(
                pCompressionWorkspace, compressionSize, pDictionary, size, ZSTD_dlm_byRef, ZSTD_dct_auto, parameters ) );
            pChannel->pDecompressionDictionary = const_cast< ZSTD_DDict* >( ZSTD_initStaticDDict(
                pDecompressionWorkspace, decompressionSize, pDictionary, size, ZSTD_dlm_byRef, ZSTD_dct_auto ) );
        }
        // Both or neither: on any failure, whichever workspace was allocated is released and both
        // pointers stay null.
        if( pChannel->pCompressionDictionary == nullptr || pChannel->pDecompressionDictionary == nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pCompressionWorkspace );
            MemoryAllocator::freeIfSet( pAllocator, pDecompressionWorkspace );
            pChannel->pCompressionDictionary = nullptr;
            pChannel->pDecompressionDictionary = nullptr;
            return false;
        }
        return true;
    }

    void destroyChannelDictionaries( SessionChannel* pChannel, MemoryAllocator* pAllocator )
    {
        // A static dictionary starts its workspace.
        MemoryAllocator::freeIfSet( pAllocator, pChannel->pCompressionDictionary );
        // pAllocator must be the allocator given to createChannelDictionaries, since the
        // dictionaries are freed as its blocks.
        MemoryAllocator::freeIfSet( pAllocator, pChannel->pDecompressionDictionary );
        pChannel->pCompressionDictionary = nullptr;
        pChannel->pDecompressionDictionary = nullptr;
    }

    uint32_t writeChannelPayload( BitWriteStream* pWriter, SessionCompression* pCompression,
                                  const SessionChannel* pChannel, const uint8_t* pMessage, uint32_t length )
    {
        if( isCompressedKind( pChannel->compressionKind ) )
        {
            const uint32_t compressedSize = compressIntoScratch( pCompression, pChannel, pMessage, length );
            // Example: a 300-byte message that compresses to 120 bytes writes flag 1 and 120 bytes
            // and returns 120. Compressing to 300 or more, or failing, writes flag 0 and the 300
            // raw bytes.
            const bool smaller = compressedSize != 0u && compressedSize < length;
            pWriter->writeBool( smaller );
            if( smaller )
            {
                writeBytes( pWriter, pCompression->pBuffer, compressedSize );
                return compressedSize;
            }
        }
        writeBytes( pWriter, pMessage, length );
        // The return value counts payload bytes only, not the flag bit.
        return length;
    }

    bool beginChannelPayload( BitReadStream* pReader, SessionCompression* pCompression,
                              const SessionChannel* pChannel, ChannelPayload* pPayload )
    {
        *pPayload = ChannelPayload{};
        // The flag is read only when a bit remains; an empty stream reads as an uncompressed
        // message of 0 bytes.
        if( isCompressedKind( pChannel->compressionKind ) && pReader->getRemainingBits() != 0u )
        {
            pPayload->compressed = uint32_t( pReader->readBits( 1u ) );
        }
        // No length is sent, so the payload is everything left. Example: 37 bits left after the
        // flag give 4 bytes.
        const uint64_t byteCount = pReader->getRemainingBits() / 8u;
        if( pPayload->compressed == 0u )
        {
            // Bits beyond the last whole byte carry nothing.
            pPayload->messageSize = uint32_t( byteCount );
            // A count too large for messageSize is refused.
            return byteCount <= 0xffffffffu;
        }
        // Compressed bytes must fit the scratch buffer they are copied into.
        if( byteCount > pCompression->bufferSize )
        {
            traceReceiveError( pCompression, "[session] Received message is greater as compression buffer(%d > %d).\n",
                               int64_t( byteCount ), int64_t( pCompression->bufferSize ) );
            return false;
        }
        pPayload->compressedSize = uint32_t( byteCount );
        // The compressed bytes stay in the scratch buffer until finishChannelPayload, so any
        // compression on the same SessionCompression in between would overwrite them.
        readBytes( pReader, pCompression->pBuffer, pPayload->compressedSize );
        if( pChannel->compressionKind == CompressionKind_ZstdDictionary )
        {
            const unsigned long long contentSize =
                ZSTD_getFrameContentSize( pCompression->pBuffer, pPayload->compressedSize );
            // Only frames that state their content size are accepted, because that size is what
            // the caller allocates.
            if( contentSize == ZSTD_CONTENTSIZE_UNKNOWN || contentSize == ZSTD_CONTENTSIZE_ERROR )
            {
                traceReceiveError( pCompression, "[session] ZSTD_getFrameContentSize failed.\n" );
                return false;
            }
            if( !isClaimedSizeAcceptable( pCompression, contentSize ) )
            {
                return false;
            }
            pPayload->messageSize = uint32_t( contentSize );
            return true;
        }
        // Snappy's length comes from the block's own header and is checked against the buffer size
        // just as zstd's is.
        size_t uncompressedLength = 0u;
        if( snappy_uncompressed_length( reinterpret_cast< const char* >( pCompression->pBuffer ),
                                        pPayload->compressedSize, &uncompressedLength ) != SNAPPY_OK )
        {
            traceReceiveError( pCompression, "[session] snappy::GetUncompressedLength failed.\n" );
            return false;
        }
        if( !isClaimedSizeAcceptable( pCompression, uncompressedLength ) )
        {
            return false;
        }
        pPayload->messageSize = uint32_t( uncompressedLength );
        return true;
    }

    bool finishChannelPayload( BitReadStream* pReader, SessionCompression* pCompression,
                               const SessionChannel* pChannel, const ChannelPayload* pPayload, uint8_t* pMessage )
    {
        // Uncompressed: the caller's buffer receives messageSize bytes straight from the stream,
        // which beginChannelPayload left positioned at them.
        if( pPayload->compressed == 0u )
        {
            readBytes( pReader, pMessage, pPayload->messageSize );
            return true;
        }
        if( pChannel->compressionKind == CompressionKind_ZstdDictionary )
        {
            // pMessage must hold messageSize bytes, and decompression is bounded to that size.
            const size_t result =
                pChannel->pDecompressionDictionary != nullptr
                    ? ZSTD_decompress_usingDDict( pCompression->pDecompressionContext, pMessage, pPayload->messageSize,
                                                  pCompression->pBuffer, pPayload->compressedSize,
                                                  pChannel->pDecompressionDictionary )
                    : ZSTD_decompressDCtx( pCompression->pDecompressionContext, pMessage, pPayload->messageSize,
                                           pCompression->pBuffer, pPayload->compressedSize );
            if( ZSTD_isError( result ) )
            {
                traceReceiveError( pCompression, "[session] Could not decompress message. Error: %s\n",
                                   ZSTD_getErrorName( result ) );
                return false;
            }
            // A frame that decodes to fewer bytes than its header stated is refused, so a partly
            // filled buffer is never passed off as a whole message.
            if( result != pPayload->messageSize )
            {
                traceReceiveError( pCompression, "[session] Could not decompress message. Error: %s\n",
                                   "content size mismatch" );
                return false;
            }
            return true;
        }
        // A block whose announced length is valid can still be damaged: its output is checked, not trusted.
        size_t length = pPayload->messageSize;
        if( snappy_uncompress( reinterpret_cast< const char* >( pCompression->pBuffer ), pPayload->compressedSize,
                               reinterpret_cast< char* >( pMessage ), &length ) != SNAPPY_OK ||
            length != pPayload->messageSize )
        {
            traceReceiveError( pCompression, "[session] Could not decompress message. Error: %s\n",
                               "invalid snappy block" );
            return false;
        }
        return true;
    }
}
