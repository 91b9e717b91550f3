// Packs every file below a folder into the qfc archive pair "<archive>.qfc_dir" and "<archive>.qfc_data".
//
//   qfc_pack <folder> <archive path without extension>
#include "base/sources/global/error.h"
#include "file/tools/qfc_writer.h"

#include <cstdio>

int main( int argumentCount, char** ppArguments )
{
    if( argumentCount != 3 )
    {
        fprintf( stderr, "usage: qfc_pack <folder> <archive path without extension>\n" );
        return 2;
    }
    const quor::ErrorId error = quor::writeQfcArchive( ppArguments[ 1 ], ppArguments[ 2 ] );
    if( error != quor::ErrorId_Ok )
    {
        fprintf( stderr, "qfc_pack: %s\n", quor::getErrorText( error ) );
        return 1;
    }
    return 0;
}
