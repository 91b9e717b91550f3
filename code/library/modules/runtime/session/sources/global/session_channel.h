#pragma once

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/rate_limited_warnings.h"

#include <cstdint>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;
struct ZSTD_CDict_s;
struct ZSTD_DDict_s;

namespace quor
{
    class MemoryAllocator;

    enum SessionChannelFlag : uint32_t
    {
        SessionChannelFlag_ReportAcknowledge = 1u,  // acknowledgements are reported to the sending socket
        SessionChannelFlag_Reliable = 2u,           // messages are kept and resent until acknowledged
    };

    enum CompressionKind : uint32_t
    {
        CompressionKind_None = 0u,
        CompressionKind_ZstdDictionary = 1u,
        CompressionKind_Snappy = 2u,
    };

    // A game channel as the game describes it; the session copies these into its channel table.
    struct ProtocolChannelDefinition
    {
        const char* pName;
        uint32_t compressionKind;
        const uint8_t* pDictionary;
        uint64_t dictionarySize;
        uint32_t flags;
    };

    struct ProtocolChannelDefinitions
    {
        const ProtocolChannelDefinition* pDefinitions;
        uint32_t count;
        uint32_t stride;  // bytes from one definition to the next
    };

    constexpr uint32_t SessionSystemChannelCount = 5u;

    struct SessionChannel
    {
        uint32_t flags;
        char name[ 128 ];
        uint32_t compressionKind;
        ZSTD_CDict_s* pCompressionDictionary;
        ZSTD_DDict_s* pDecompressionDictionary;
    };

    // What compressing and decompressing channel payloads needs: one context each way and one scratch buffer, all
    // made once with the session.
    struct SessionCompression
    {
        ZSTD_CCtx_s* pCompressionContext;
        ZSTD_DCtx_s* pDecompressionContext;
        uint8_t* pBuffer;
        uint32_t bufferSize;
        MemoryAllocator* pAllocator;
        // Where the traces of received payloads go: rate-limited per sender when the owner sets a table (the
        // session, with the clock and the peer of the datagram at hand), plain otherwise (tests, tools).
        RateLimitedWarnings* pWarnings;
        uint64_t warningTime;
        uint64_t warningSource;
    };

    // A received payload after its flag bit (and, when compressed, its compressed bytes in the scratch buffer): how
    // large the message is and where its bytes come from.
    struct ChannelPayload
    {
        uint32_t compressed;      // 1: the bytes in the scratch buffer are compressed
        uint32_t compressedSize;  // bytes in the scratch buffer
        uint32_t messageSize;     // bytes of the message once filled in
    };

    namespace session
    {
        // Contexts from the allocator (zstd's memory included) and a scratch buffer of bufferSize bytes.
        bool createCompression( SessionCompression* pCompression, MemoryAllocator* pAllocator, uint32_t bufferSize );
        void destroyCompression( SessionCompression* pCompression );

        // Digests a channel's dictionary for level 4 compression and for decompression, referencing the bytes in
        // place (they must outlive the channel), in memory of the allocator. False when either cannot be made.
        bool createChannelDictionaries( SessionChannel* pChannel, const uint8_t* pDictionary, uint64_t size,
                                        MemoryAllocator* pAllocator );
        void destroyChannelDictionaries( SessionChannel* pChannel, MemoryAllocator* pAllocator );

        // Writes a message as a channel payload: raw on an uncompressed channel; on a compressed one a flag bit
        // and the compressed form when it is strictly smaller, else the flag 0 and the raw bytes. Answers the bytes
        // written after the flag.
        uint32_t writeChannelPayload( BitWriteStream* pWriter, SessionCompression* pCompression,
                                      const SessionChannel* pChannel, const uint8_t* pMessage, uint32_t length );

        // Reads the flag and, for a compressed payload, its bytes into the scratch buffer and the message size
        // they announce. False (with its trace) when the payload cannot be a message of this channel: also when the
        // size announced is more than any message of the session can hold (the scratch buffer's size), which is
        // checked before anything of that size is allocated.
        bool beginChannelPayload( BitReadStream* pReader, SessionCompression* pCompression,
                                  const SessionChannel* pChannel, ChannelPayload* pPayload );
        // Fills the message of pPayload->messageSize bytes; false when a compressed payload does not decompress to
        // exactly the size it announced.
        bool finishChannelPayload( BitReadStream* pReader, SessionCompression* pCompression,
                                   const SessionChannel* pChannel, const ChannelPayload* pPayload, uint8_t* pMessage );
    }
}
