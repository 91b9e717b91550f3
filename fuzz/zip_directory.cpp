// Zip archives: whatever the bytes, reading the directory answers a directory or an error, and reading every entry
// through the entry stream ends with its bytes or an error, never touching memory outside the archive.
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "file/sources/global/zip_file_directory.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace
{
    class FuzzAllocator : public quor::MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t /*flags*/, const char* /*pName*/ ) override
        {
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            return std::aligned_alloc( blockAlignment, ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment );
        }
        void free( void* pMemory, uint32_t /*flags*/ ) override { std::free( pMemory ); }
    };
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    FuzzAllocator allocator;
    quor::MemoryReadStream archive( pData, size, "fuzz" );
    const quor::Result< quor::ZipFileDirectory* > created = quor::ZipFileDirectory::create( &allocator, &archive, size );
    if( !created.isOk() )
    {
        return 0;
    }
    quor::ZipFileDirectory* pDirectory = created.value;
    quor::MemoryReadStream resolveStream( pData, size, "fuzz" );
    if( quor::ZipFileDirectory::resolveDataOffsets( pDirectory, &resolveStream ) == quor::ErrorId_Ok )
    {
        for( uint64_t bucket = 0u; bucket <= pDirectory->bucketMask; ++bucket )
        {
            for( const quor::ZipDirectoryElement* pElement = pDirectory->ppBuckets[ bucket ]; pElement != nullptr;
                 pElement = pElement->pNext )
            {
                quor::MemoryReadStream entryArchive( pData, size, "fuzz" );
                quor::ZipFileReadStream stream( &entryArchive, pElement->entry );
                uint8_t buffer[ 512 ];
                // Bounded: a damaged size may claim gigabytes.
                for( int piece = 0; piece < 64 && stream.error == quor::ErrorId_Ok; ++piece )
                {
                    stream.readBytes( buffer, sizeof( buffer ) );
                }
            }
        }
    }
    quor::ZipFileDirectory::destroy( &allocator, pDirectory );
    return 0;
}
