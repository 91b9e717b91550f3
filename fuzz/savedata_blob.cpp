// Compressed blobs as they come from a container file: decoded with the program's dictionary.

#include "savedata_fuzz_support.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    SaveDataSystem* pSystem = fuzz::getFuzzSaveDataSystem();
    uint8_t* pCopy = static_cast< uint8_t* >( malloc( size != 0u ? size : 1u ) );
    if( size != 0u )
    {
        memcpy( pCopy, pData, size );
    }
    const SaveDataCompression::Decoded decoded = pSystem->compression.decompress( pCopy, size );
    if( decoded.error == ErrorId_Ok )
    {
        pSystem->pAllocator->free( decoded.pData, 0u );
    }
    free( pCopy );
    return 0;
}
