// qfc directory files: whatever the bytes, parsing answers a view or an error, and lookups through a parsed view
// never read outside the directory.
#include "file/sources/global/qfc_archive.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    quor::QfcDirectoryView view;
    if( quor::parseQfcDirectory( &view, pData, size ) != quor::ErrorId_Ok )
    {
        return 0;
    }
    for( const char* pName : { "", "a", "data/x.bin", "server_core.rip" } )
    {
        const int64_t index = quor::findQfcFile( view, pName );
        if( index >= 0 && uint64_t( index ) >= view.fileCount )
        {
            abort();
        }
    }
    for( uint64_t index = 0u; index < view.fileCount && index < 4096u; ++index )
    {
        const quor::Result< uint64_t > offset = quor::getQfcFileOffset( view, index );
        (void)offset;
    }
    return 0;
}
