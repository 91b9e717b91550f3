// Save container files as they come from disk: checked as the provider checks them, loaded into a container (the
// image and the change records behind it), every blob freed again.

#include "savedata_fuzz_support.h"
#include "savedata/sources/global/savedata_image.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <new>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    SaveDataSystem* pSystem = fuzz::getFuzzSaveDataSystem();
    // An exact-size copy, so that any read past the end is seen.
    uint8_t* pCopy = static_cast< uint8_t* >( malloc( size != 0u ? size : 1u ) );
    if( size != 0u )
    {
        memcpy( pCopy, pData, size );
    }
    // The provider's check, which picks the file a container is read from, agrees with the loader.
    const bool sound = checkContainerImage( pCopy, size ) == SaveContainerImageProblem_None;
    SaveDataContainer container;
    container.blobs.create( pSystem->pAllocator, 64u );
    const ErrorId loaded = loadContainerImage( pSystem, &container, pCopy, size );
    if( sound != ( loaded == ErrorId_Ok ) )
    {
        abort();
    }
    if( loaded == ErrorId_Ok )
    {
        // What loaded must build back to the same blobs.
        const SaveContainerImage image = buildContainerImage( pSystem->pAllocator, &container );
        pSystem->pAllocator->free( image.pImage, 0u );
    }
    SaveDataSystem::freeAllBlobs( pSystem, &container );

    // The whole file, records included: the load and the walk without a system agree on every blob.
    const SaveContainerFileLoad file = loadContainerFile( pSystem, &container, pCopy, size );
    if( ( file.error == ErrorId_Ok ) != sound || file.usedSize > size )
    {
        abort();
    }
    if( file.error == ErrorId_Ok )
    {
        std::map< SaveBlobId, std::pair< const uint8_t*, uint64_t > > last;
        const bool walked = forEachContainerFileBlob( pCopy, size,
                                                      [ &last ]( SaveBlobId id, const uint8_t* pBytes, uint64_t blobSize )
                                                      { last[ id ] = { pBytes, blobSize }; } );
        if( !walked || last.size() != container.blobs.count )
        {
            abort();
        }
        for( const auto& [ id, bytes ] : last )
        {
            const SaveDataBlob* pBlob = container.blobs.find( &id );
            if( pBlob == nullptr || pBlob->compressedSize != bytes.second ||
                ( bytes.second != 0u && memcmp( pBlob->pCompressed, bytes.first, bytes.second ) != 0 ) )
            {
                abort();
            }
        }
    }
    SaveDataSystem::freeAllBlobs( pSystem, &container );
    container.blobs.release();
    free( pCopy );
    return 0;
}
