// File paths from arbitrary texts: the input's zero bytes split it into up to three texts, which are parsed,
// combined, made relative and taken apart. Every path text is bounded by its record's buffers.

#include "base/sources/global/file_path.h"
#include "base/sources/global/string_utilities.h"
#include "support/fuzz_text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    const std::vector< std::vector< char > > texts = fuzz::splitTexts( pData, size, 3u );
    const char* pFirst = texts[ 0 ].data();
    const char* pSecond = texts.size() > 1u ? texts[ 1 ].data() : "";
    const char* pThird = texts.size() > 2u ? texts[ 2 ].data() : "";

    for( const bool isDirectory : { false, true } )
    {
        FilePath path( pFirst, isDirectory );
        path.getFullPath();
        path.getDirectoryPath();
        path.getFileName();
        path.getLastDirectoryComponent();
        path.buildDirectoryPath();
        path.buildLastDirectoryComponent();
        path.isAbsolute();
        path.setExtension( pSecond );
        path.setBaseName( pThird );
        path.appendDirectory( pSecond );
        path.lowerCasePath();
        path.buildFullPath();
        path.setFileName( pThird );
        path.getFullPath();
    }
    FilePath combined;
    combined.combine( pFirst, pSecond, pThird[ 0 ] == '/' );
    combined.getFullPath();
    FilePath relative;
    relative.makeRelative( pFirst, pSecond );
    relative.getFullPath();

    StringRange ranges[ 8 ];
    StringRangeArray components = { ranges, 0u, 8u, nullptr };
    splitPathComponents( &components, pFirst );
    PathRecord record;
    record.set( pFirst );
    record.isEqual( pSecond );
    record.removeTrailingComponents( size != 0u ? pData[ 0 ] % 8u : 1u );
    return 0;
}
