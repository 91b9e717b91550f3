#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/sha1.h"
#include "base/sources/global/string_range.h"
#include "base/sources/global/text_buffer.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // One content file of a built package: the bytes of a section, named by their SHA-1.
    struct ResourcePackageContentFile
    {
        Sha1Digest digest;
        uint64_t offset;  // into ResourcePackageBuild::content
        uint64_t size;
    };

    // A package built from a description: the package image and the content files its sections name (each
    // content once, however many sections share it).
    struct ResourcePackageBuild
    {
        TextBuffer image;
        TextBuffer content;
        TextBuffer files;  // ResourcePackageContentFile records
        uint64_t fileCount;

        void construct();
        void destroy();
        const ResourcePackageContentFile& getFile( uint64_t index ) const
        {
            return reinterpret_cast< const ResourcePackageContentFile* >( files.pData )[ index ];
        }
        const uint8_t* getFileData( uint64_t index ) const { return content.pData + getFile( index ).offset; }
    };

    // Builds a package from its JSON description:
    //   { "resources": [ { "name": "alpha", "type": "CSRB", "contentFormat": 4660, "id": <optional, else CRC-32 of
    //     the name>, "dependencies": [ { "name": "beta", "type": "TEMP" } or { "id": 1234, "type": "TEMP" } ],
    //     "sections": [ { "kind": 3, "alignmentShift": 3, "text": "..." | "hex": "00ff" | "zeros": 16,
    //       "size": <optional stored size, else the content's>,
    //       "pointerFixups": [ [ section, targetSection, offset, targetOffset ] ],
    //       "referenceFixups": [ [ section, dependencyIndex, offset ] ], "initData": true } ] } ] }
    // A section with fix-ups or "initData" gets the initialization-data layout: its content, padding to 4, the
    // pointer fix-ups, the reference fix-ups and the 12-byte trailer. Resources are sorted by id (stable). A
    // description that does not have this shape answers 38 "parse error" after a trace naming the problem.
    ErrorId buildResourcePackageFromJson( ResourcePackageBuild* pBuild, MemoryAllocator* pAllocator,
                                          StringRange description );

    // Writes the package image to pPackagePath and each content file, named by the 40 hexadecimal digits of its
    // SHA-1, into pContentFolder (which must exist). The first error is traced with the path and answered.
    ErrorId writeResourcePackageBuildFiles( const ResourcePackageBuild& build, const char* pPackagePath,
                                            const char* pContentFolder );
}
