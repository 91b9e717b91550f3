#pragma once

// The qfc archive writer of the build's pack tool (and of tests that make archives); the runtime only reads them.

#include "base/sources/global/error.h"

namespace quor
{
    // Writes "<archive>.qfc_dir" and "<archive>.qfc_data" from every file below the folder, one block per file.
    ErrorId writeQfcArchive( const char* pFolder, const char* pArchivePath );
}
