#pragma once

#include "base/sources/global/error.h"

namespace quor
{
    class MemoryAllocator;

    // Registers the reflected types of every module whose records the game data holds, so that the compiler finds
    // the layouts of their resource types. False when a registration fails.
    bool registerContentReflectionTypes();

    // Compiles every "*.json" below the content folder (in the byte order of their paths, so that the package is the
    // same on every machine) into the package file and its section files in the section folder (which must exist).
    // A source that cannot be read or compiled is traced with its path and answered as an error.
    ErrorId buildContentPackage( MemoryAllocator* pAllocator, const char* pContentFolder, const char* pPackagePath,
                                 const char* pSectionFolder );
}
