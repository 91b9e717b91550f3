#pragma once

#include "base/sources/global/error.h"

namespace quor
{
    class MemoryAllocator;

    // Reads the JSON package description at pDescriptionPath, writes the package to pPackagePath and each content
    // file, named by the 40 hexadecimal digits of its SHA-1, into pContentFolder (which must exist).
    ErrorId writeResourcePackageFiles( MemoryAllocator* pAllocator, const char* pDescriptionPath,
                                       const char* pPackagePath, const char* pContentFolder );
}
