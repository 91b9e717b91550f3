#include "file/sources/global/qfc_archive.h"

#include "base/sources/global/crc.h"
#include "file/sources/global/file_bytes_internal.h"

#include <cstring>

namespace quor
{
    namespace
    {
        using file::load32;
        using file::load64;

        // Where a hash would lie in a table of count evenly spread hashes.
        uint64_t guessQfcIndex( uint64_t hash, uint64_t count )
        {
            return uint64_t( ( static_cast< unsigned __int128 >( hash ) * count ) >> 64u );
        }
    }

    ErrorId parseQfcDirectory( QfcDirectoryView* pView, const void* pData, uint64_t size )
    {
        *pView = QfcDirectoryView{};
        const uint8_t* pBytes = static_cast< const uint8_t* >( pData );
        if( pBytes == nullptr || size < QfcHeaderSize || load32( pBytes ) != QfcMagic )
        {
            return ErrorId_CorruptData;
        }
        const uint64_t fileCount = load32( pBytes + 4u );
        const uint64_t blockCount = load32( pBytes + 8u );
        // Both counts are below 2^32, so the expected size cannot overflow.
        if( size != QfcHeaderSize + 24u * fileCount + 8u * blockCount )
        {
            return ErrorId_CorruptData;
        }
        pView->reserved = load64( pBytes + 16u );
        pView->pHashes = pBytes + QfcHashOffset;
        pView->fileCount = fileCount;
        pView->pEntries = pView->pHashes + 8u * fileCount;
        pView->pBlockOffsets = pView->pEntries + 16u * fileCount;
        pView->blockCount = blockCount;
        pView->hasAscendingHashes = true;
        pView->guessDistance = 0u;
        for( uint64_t index = 0u; index < fileCount; ++index )
        {
            const uint64_t hash = load64( pView->pHashes + 8u * index );
            if( index != 0u && load64( pView->pHashes + 8u * ( index - 1u ) ) >= hash )
            {
                pView->hasAscendingHashes = false;
                break;
            }
            const uint64_t guess = guessQfcIndex( hash, fileCount );
            const uint64_t distance = guess > index ? guess - index : index - guess;
            pView->guessDistance = distance > pView->guessDistance ? distance : pView->guessDistance;
        }
        return ErrorId_Ok;
    }

    int64_t findQfcFile( const QfcDirectoryView& view, const char* pRelativeName )
    {
        const uint64_t hash = computeStringCrc64( pRelativeName != nullptr ? pRelativeName : "" );
        uint64_t low = 0u;
        uint64_t high = view.fileCount;
        if( view.hasAscendingHashes )
        {
            // Path hashes spread evenly, so the hash's value says about where it lies; the directory's worst guess
            // bounds the range to search. With every hash different, the entry found there is the one entry a
            // search of the whole table finds.
            const uint64_t guess = guessQfcIndex( hash, view.fileCount );
            low = guess > view.guessDistance ? guess - view.guessDistance : 0u;
            high = view.fileCount - guess > view.guessDistance + 1u ? guess + view.guessDistance + 1u : view.fileCount;
        }
        // The side is chosen without a branch: which half holds the hash is unpredictable, a hit is not. Both
        // places the next step may probe are fetched while this one compares, so the steps do not wait for memory
        // one after the other.
        while( low < high )
        {
            const uint64_t middle = low + ( high - low ) / 2u;
            __builtin_prefetch( view.pHashes + 8u * ( low + ( middle - low ) / 2u ) );
            __builtin_prefetch( view.pHashes + 8u * ( middle + 1u + ( high - middle - 1u ) / 2u ) );
            const uint64_t value = load64( view.pHashes + 8u * middle );
            if( value == hash )
            {
                return int64_t( middle );
            }
            const bool below = value < hash;
            low = below ? middle + 1u : low;
            high = below ? high : middle;
        }
        return -1;
    }

    QfcFileEntry getQfcFileEntry( const QfcDirectoryView& view, uint64_t entryIndex )
    {
        QfcFileEntry entry{};
        if( entryIndex < view.fileCount )
        {
            memcpy( &entry, view.pEntries + 16u * entryIndex, sizeof( entry ) );
        }
        return entry;
    }

    Result< uint64_t > getQfcFileOffset( const QfcDirectoryView& view, uint64_t entryIndex )
    {
        const QfcFileEntry entry = getQfcFileEntry( view, entryIndex );
        if( entryIndex >= view.fileCount || entry.firstBlock >= view.blockCount )
        {
            return Result< uint64_t >::failure( ErrorId_CorruptData, 0u );
        }
        return Result< uint64_t >::success( load64( view.pBlockOffsets + 8u * entry.firstBlock ) );
    }
}
