#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/native_thread.h"

#include <cstdint>

struct ZSTD_CCtx_s;
struct ZSTD_CDict_s;
struct ZSTD_DCtx_s;
struct ZSTD_DDict_s;

namespace quor
{
    class MemoryAllocator;
    struct SaveDataSystem;
    struct SaveDataContainer;
    struct SaveDataBlob;

    constexpr int32_t SaveDataCompressionLevel = 19;
    // A frame that announces more content than this is refused before anything is allocated for it: the size
    // comes from the file.
    constexpr uint64_t SaveDataMaximumBlobSize = 256u * 1024u * 1024u;

    // The zstd objects of the save-data system, all allocated from its allocator under "ZStd". Dictionaries are
    // loaded by reference: their bytes must outlive them.
    struct SaveDataCompression
    {
        MemoryAllocator* pAllocator;
        ZSTD_CCtx_s* pCompressionContext;
        ZSTD_CDict_s* pCompressionDictionary;
        ZSTD_DCtx_s* pDecompressionContext;
        ZSTD_DDict_s* pDecompressionDictionary;
        // Readers decode on their own threads; they share the one decompression context under this lock.
        Mutex decompressionMutex;

        bool create( MemoryAllocator* pZstdAllocator );
        void destroy();
        // Replaces both dictionaries; the contexts stay. False when a dictionary cannot be prepared.
        bool setDictionary( const void* pBytes, uint64_t size );

        // One frame at level 19 that records its content size and the dictionary's id; only the worker compresses.
        // The work buffer comes from the allocator; the error is zstd's code turned into ErrorId_CompressionError.
        struct Frame
        {
            ErrorId error;
            uint64_t zstdCode;  // zstd's error code when error is set by zstd, else 0
            uint8_t* pData;      // exact size, alignment 16, from the allocator
            uint64_t size;
        };
        uint64_t getCompressBound( uint64_t size ) const;
        // Compresses into pBuffer (capacity bytes); the result or a zstd error code (check isZstdError).
        uint64_t compressInto( void* pBuffer, uint64_t capacity, const void* pSource, uint64_t size );

        // Decodes a whole frame into a new allocation (alignment 16) of exactly the frame's content size.
        // ErrorId_DecompressionError when the frame is malformed, announces no or too large a content size, does
        // not decode to exactly that size, or the memory is not there.
        struct Decoded
        {
            ErrorId error;
            const char* pZstdError;  // zstd's text when zstd refused the frame, else null
            uint8_t* pData;
            uint64_t size;
        };
        Decoded decompress( const void* pFrame, uint64_t frameSize );
    };

    bool isZstdError( uint64_t code );
    const char* getZstdErrorText( uint64_t code );

    // The blob's current bytes become its compressed bytes (the worker, container mutex held; the mutex is released
    // around the zstd call). False when the blob stays dirty.
    bool compressBlob( SaveDataSystem* pSystem, SaveDataContainer* pContainer, SaveDataBlob* pBlob );
    // On success the decoded bytes become the blob's current bytes.
    ErrorId decompressBlob( SaveDataSystem* pSystem, SaveDataBlob* pBlob );

    // The program's 262,144-byte save-data dictionary, made by scripts/make-savedata-dictionary.
    const uint8_t* getSaveDataDictionary();
    uint64_t getSaveDataDictionarySize();
}
