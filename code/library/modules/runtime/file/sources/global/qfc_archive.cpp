#include "file/sources/global/qfc_archive.h"

#include "base/sources/global/crc.h"

#include <cstring>

namespace quor
{
    namespace
    {
        uint64_t load64( const uint8_t* pBytes )
        {
            uint64_t value;
            memcpy( &value, pBytes, sizeof( value ) );
            return value;
        }

        uint32_t load32( const uint8_t* pBytes )
        {
            uint32_t value;
            memcpy( &value, pBytes, sizeof( value ) );
            return value;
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
        return ErrorId_Ok;
    }

    int64_t findQfcFile( const QfcDirectoryView& view, const char* pRelativeName )
    {
        const uint64_t hash = computeStringCrc64( pRelativeName != nullptr ? pRelativeName : "" );
        uint64_t low = 0u;
        uint64_t high = view.fileCount;
        while( low < high )
        {
            const uint64_t middle = low + ( high - low ) / 2u;
            const uint64_t value = load64( view.pHashes + 8u * middle );
            if( value == hash )
            {
                return int64_t( middle );
            }
            if( value < hash )
            {
                low = middle + 1u;
            }
            else
            {
                high = middle;
            }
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
