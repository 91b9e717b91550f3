/*
 * Wraps zstd for the save-data system: one compression context, one decompression context and an
 * optional pair of dictionaries, all allocated through the system's allocator by way of
 * custom-memory callbacks. compressBlob moves a blob's current bytes aside and releases the
 * container's blob mutex around the zstd call, so clients can keep updating or deleting the blob.
 * It then relocks and settles the race by looking at what changed in the meantime. decompressBlob
 * decodes a blob's compressed frame into a fresh block that becomes its current bytes. create
 * builds the contexts with no dictionary, and destroy frees whatever exists, including after a
 * partly failed create.
 */
#include "savedata/sources/global/savedata_compression.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_system.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>

namespace quor
{
    namespace
    {
        // zstd's allocation callback. The opaque pointer is the MemoryAllocator that
        // getCustomMemory put there. Blocks are 16-aligned and tagged "ZStd", and the allocator's
        // own out-of-memory report is suppressed, so zstd simply receives null and fails its call.
        void* allocateForZstd( void* pOpaque, size_t size )
        {
            return static_cast< MemoryAllocator* >( pOpaque )->allocate( size, 16u, AllocationFlag_NoOutOfMemoryReport,
                                                                         "ZStd" );
        }

        // zstd's free callback. zstd gives no size, so 0 is passed on, and a null address never
        // reaches the allocator.
        void freeForZstd( void* pOpaque, void* pAddress )
        {
            if( pAddress != nullptr )
            {
                static_cast< MemoryAllocator* >( pOpaque )->free( pAddress, 0u );
            }
        }

        // Every context and dictionary in this file is created with this bundle, so all zstd
        // memory comes and goes through the one allocator.
        ZSTD_customMem getCustomMemory( MemoryAllocator* pAllocator )
        {
            return ZSTD_customMem{ &allocateForZstd, &freeForZstd, pAllocator };
        }
    }

    // Results of compressInto are size_t codes widened to uint64_t; narrowing back restores zstd's
    // error range before asking zstd about it.
    bool isZstdError( uint64_t code ) { return ZSTD_isError( size_t( code ) ) != 0u; }
    const char* getZstdErrorText( uint64_t code ) { return ZSTD_getErrorName( size_t( code ) ); }

    bool SaveDataCompression::create( MemoryAllocator* pZstdAllocator )
    {
        pAllocator = pZstdAllocator;
        // Both dictionary pointers are set to null before setDictionary runs, because
        // setDictionary frees whatever they hold first.
        pCompressionContext = ZSTD_createCCtx_advanced( getCustomMemory( pAllocator ) );
        pDecompressionContext = ZSTD_createDCtx_advanced( getCustomMemory( pAllocator ) );
        pCompressionDictionary = nullptr;
        pDecompressionDictionary = nullptr;
        // Any failed step unwinds through destroy; zstd's free functions accept null, so a context
        // that was never created costs nothing there.
        if( pCompressionContext == nullptr || pDecompressionContext == nullptr ||
            !decompressionMutex.create( "SaveDataDecompression" ) || !setDictionary( nullptr, 0u ) )
        {
            destroy();
            return false;
        }
        return true;
    }

    // Also unwinds a failed create. The fields are nulled afterwards so that a later destroy or
    // setDictionary frees nothing twice.
    void SaveDataCompression::destroy()
    {
        ZSTD_freeCDict( pCompressionDictionary );
        ZSTD_freeDDict( pDecompressionDictionary );
        ZSTD_freeCCtx( pCompressionContext );
        ZSTD_freeDCtx( pDecompressionContext );
        pCompressionDictionary = nullptr;
        pDecompressionDictionary = nullptr;
        pCompressionContext = nullptr;
        pDecompressionContext = nullptr;
        decompressionMutex.destroy();
    }

    // The old dictionaries are freed before anything else. A failed or empty call therefore leaves
    // no compression dictionary, and compressInto falls back to plain frames.
    bool SaveDataCompression::setDictionary( const void* pBytes, uint64_t size )
    {
        ZSTD_freeCDict( pCompressionDictionary );
        ZSTD_freeDDict( pDecompressionDictionary );
        pCompressionDictionary = nullptr;
        pDecompressionDictionary = nullptr;
        if( pBytes == nullptr || size == 0u )
        {
            // No dictionary: frames are plain level-19 frames (zstd's dictionary builder also fails badly when
            // memory runs out, so nothing is prepared that is not needed).
            return true;
        }
        // These are the compression parameters for level 19, with the source size unknown (0) and
        // this dictionary's size as the hint.
        const ZSTD_compressionParameters parameters = ZSTD_getCParams( SaveDataCompressionLevel, 0u, size );
        pCompressionDictionary = ZSTD_createCDict_advanced( pBytes, size, ZSTD_dlm_byRef, ZSTD_dct_auto, parameters,
                                                            getCustomMemory( pAllocator ) );
        pDecompressionDictionary =
            ZSTD_createDDict_advanced( pBytes, size, ZSTD_dlm_byRef, ZSTD_dct_auto, getCustomMemory( pAllocator ) );
        // If only one of the two dictionaries is built, the call reports false, but the built one
        // stays set until the next setDictionary or destroy.
        return pCompressionDictionary != nullptr && pDecompressionDictionary != nullptr;
    }

    uint64_t SaveDataCompression::getCompressBound( uint64_t size ) const { return ZSTD_compressBound( size_t( size ) ); }

    // The path depends only on whether a compression dictionary is loaded. The return value may be
    // a zstd error code, which compressBlob tests with isZstdError.
    uint64_t SaveDataCompression::compressInto( void* pBuffer, uint64_t capacity, const void* pSource, uint64_t size )
    {
        // The dictionary's parameters fix level 19; content size and dictionary id go into the frame header.
        if( pCompressionDictionary == nullptr )
        {
            return ZSTD_compressCCtx( pCompressionContext, pBuffer, size_t( capacity ), pSource, size_t( size ),
                                      SaveDataCompressionLevel );
        }
        return ZSTD_compress_usingCDict( pCompressionContext, pBuffer, size_t( capacity ), pSource, size_t( size ),
                                         pCompressionDictionary );
    }

    SaveDataCompression::Decoded SaveDataCompression::decompress( const void* pFrame, uint64_t frameSize )
    {
        // The result starts as a failure, so each early return only fills in the text.
        Decoded decoded{ ErrorId_DecompressionError, nullptr, nullptr, 0u };
        // A blob is exactly one whole frame; zstd would take empty input or trailing bytes as more frames.
        const size_t frameLength = ZSTD_findFrameCompressedSize( pFrame, size_t( frameSize ) );
        // Example: a frame whose data ends after 100 bytes, passed with frameSize 120, gives
        // frameLength 100 ≠ 120 and is refused as "not one whole frame".
        if( pFrame == nullptr || ZSTD_isError( frameLength ) || frameLength != frameSize )
        {
            decoded.pZstdError = ZSTD_isError( frameLength ) ? ZSTD_getErrorName( frameLength ) : "not one whole frame";
            return decoded;
        }
        unsigned long long contentSize = ZSTD_getFrameContentSize( pFrame, size_t( frameSize ) );
        if( contentSize == ZSTD_CONTENTSIZE_UNKNOWN || contentSize == ZSTD_CONTENTSIZE_ERROR )
        {
            // An unknown or unreadable content size becomes 0, which gives an output capacity of
            // 0. Such a frame decodes only if it holds nothing; any content fails as a zstd error
            // or as a size mismatch.
            contentSize = 0u;
        }
        // Example: a header announcing 300 MiB exceeds the 256 MiB limit and is refused here,
        // before any allocation.
        if( contentSize > SaveDataMaximumBlobSize )
        {
            decoded.pZstdError = "frame content size too large";
            return decoded;
        }
        // An empty blob still gets its own block, so that a decoded blob always has bytes to point at.
        uint8_t* pBuffer = static_cast< uint8_t* >( pAllocator->allocate(
            contentSize == 0u ? 1u : contentSize, 16u, AllocationFlag_NoOutOfMemoryReport, "SaveDataBlob" ) );
        if( pBuffer == nullptr )
        {
            return decoded;
        }
        // Only the decode itself is under the lock. The checks and the allocation above run in
        // parallel across readers.
        decompressionMutex.lock();
        const size_t result =
            pDecompressionDictionary != nullptr
                ? ZSTD_decompress_usingDDict( pDecompressionContext, pBuffer, size_t( contentSize ), pFrame,
                                              size_t( frameSize ), pDecompressionDictionary )
                : ZSTD_decompressDCtx( pDecompressionContext, pBuffer, size_t( contentSize ), pFrame, size_t( frameSize ) );
        decompressionMutex.unlock();
        // The decoded length must equal the announced size exactly. On any mismatch the buffer is
        // freed here, so nothing reaches the blob.
        if( ZSTD_isError( result ) || result != contentSize )
        {
            decoded.pZstdError = ZSTD_isError( result ) ? ZSTD_getErrorName( result ) : "content size mismatch";
            pAllocator->free( pBuffer, 0u );
            return decoded;
        }
        // pData now belongs to the caller; decompressBlob hands it to the blob.
        decoded = Decoded{ ErrorId_Ok, nullptr, pBuffer, contentSize };
        return decoded;
    }

    // Worker side of compression. The caller holds the container's blobMutex on entry and on
    // return, but the mutex is released while zstd runs. A true result means the blob now holds
    // only its compressed form; false leaves current bytes in place, so the blob stays dirty.
    bool compressBlob( SaveDataSystem* pSystem, SaveDataContainer* pContainer, SaveDataBlob* pBlob )
    {
        MemoryAllocator* pAllocator = pSystem->pAllocator;
        // The source bytes move to pInCompression and pCurrent is cleared. An update that arrives
        // while the mutex is released therefore shows up as a non-null pCurrent afterwards.
        pBlob->pInCompression = pBlob->pCurrent;
        pBlob->inCompressionSize = pBlob->currentSize;
        pBlob->pCurrent = nullptr;
        pBlob->currentSize = 0u;

        const uint64_t bound = pSystem->compression.getCompressBound( pBlob->inCompressionSize );
        uint8_t* pWork =
            static_cast< uint8_t* >( pAllocator->allocate( bound, 16u, AllocationFlag_NoOutOfMemoryReport, "SaveDataBlob" ) );
        // moveBack undoes the move, so the blob keeps its uncompressed bytes as current after a
        // failure.
        auto moveBack = [ pBlob ]()
        {
            pBlob->pCurrent = pBlob->pInCompression;
            pBlob->currentSize = pBlob->inCompressionSize;
            pBlob->pInCompression = nullptr;
            pBlob->inCompressionSize = 0u;
        };
        // Example: an out-of-memory for the bound-sized work buffer leaves the blob exactly as it
        // was found.
        if( pWork == nullptr )
        {
            traceError( "[savedata] could not compress block, because of out of memory. size: %u\n", bound );
            moveBack();
            return false;
        }

        // Marking the blob as in compression lets a client deletion set deletedDuringCompression
        // instead of freeing the record under the worker.
        pContainer->pBlobInCompression = pBlob;
        pContainer->blobMutex.unlock();
        if( pSystem->compressionWindowHook != nullptr )
        {
            // The hook runs inside the unlocked window, before zstd starts.
            pSystem->compressionWindowHook( pSystem, pContainer, pBlob, pSystem->pHookUserData );
        }
        const uint64_t result =
            pSystem->compression.compressInto( pWork, bound, pBlob->pInCompression, pBlob->inCompressionSize );
        // The mutex is locked again before the deletion and update flags below are read.
        pContainer->blobMutex.lock();
        pContainer->pBlobInCompression = nullptr;

        if( pBlob->deletedDuringCompression != 0u )
        {
            // A client deleted the blob meanwhile; the record was kept for us and is released here.
            pAllocator->free( pWork, 0u );
            SaveDataSystem::freeBlob( pSystem, pContainer, pBlob );
            return false;
        }
        // A client stored new bytes during the window. Those newer bytes win, the stale source is
        // dropped, and false keeps the blob dirty so it is compressed again later.
        if( pBlob->pCurrent != nullptr )
        {
            traceWarning( "[savedata] data updated during compression. blob: %08x:%k\n", pBlob->getIndex(),
                          FormattedSaveBlobTag{ pBlob->getTag() } );
            pAllocator->free( pWork, 0u );
            pAllocator->free( pBlob->pInCompression, 0u );
            pBlob->pInCompression = nullptr;
            pBlob->inCompressionSize = 0u;
            return false;
        }
        // moveBack runs before the work buffer is freed, and the two are independent, so the blob
        // gets its source back intact.
        if( isZstdError( result ) )
        {
            traceError( "[savedata] compression of blob %08x:%k return an error: %s\n", pBlob->getIndex(),
                        FormattedSaveBlobTag{ pBlob->getTag() }, getZstdErrorText( result ) );
            moveBack();
            pAllocator->free( pWork, 0u );
            return false;
        }
        // The result is copied into an exact-size block, so the bound-sized work buffer is not
        // kept with the blob.
        uint8_t* pCompressed =
            static_cast< uint8_t* >( pAllocator->allocate( result, 16u, AllocationFlag_NoOutOfMemoryReport, "SaveDataBlob" ) );
        if( pCompressed == nullptr )
        {
            traceError( "[savedata] could not allocate compressed data. size: %u\n", result );
            moveBack();
            pAllocator->free( pWork, 0u );
            return false;
        }
        memcpy( pCompressed, pWork, result );
        // Any earlier compressed form of the blob is replaced.
        MemoryAllocator::freeIfSet( pAllocator, pBlob->pCompressed );
        pBlob->pCompressed = pCompressed;
        pBlob->compressedSize = result;
        pAllocator->free( pWork, 0u );
        // The uncompressed source is freed. From here on, decompressBlob is the way back to
        // current bytes.
        pAllocator->free( pBlob->pInCompression, 0u );
        pBlob->pInCompression = nullptr;
        pBlob->inCompressionSize = 0u;
        return true;
    }

    // On failure the blob is left untouched, including its current bytes. Only a zstd refusal is
    // traced; an allocation failure returns the same error silently.
    ErrorId decompressBlob( SaveDataSystem* pSystem, SaveDataBlob* pBlob )
    {
        const SaveDataCompression::Decoded decoded =
            pSystem->compression.decompress( pBlob->pCompressed, pBlob->compressedSize );
        if( decoded.error != ErrorId_Ok )
        {
            if( decoded.pZstdError != nullptr )
            {
                traceError( "[savedata] decompression of blob %08x:%08x return an error: %s\n", pBlob->getIndex(),
                            pBlob->getTag(), decoded.pZstdError );
            }
            return ErrorId_DecompressionError;
        }
        // Any current bytes the blob still had are replaced by the decoded copy; the compressed
        // form stays as it is.
        MemoryAllocator::freeIfSet( pSystem->pAllocator, pBlob->pCurrent );
        pBlob->pCurrent = decoded.pData;
        pBlob->currentSize = decoded.size;
        return ErrorId_Ok;
    }
}
