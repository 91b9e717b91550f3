#pragma once

#include "os/sources/global/native_file.h"

namespace quor
{
    // Writes a whole file so that readers only ever see the old or the new contents: the bytes go into
    // "<path>.tmp" beside the target, which commit flushes to disk and renames over the target. A failure at any
    // point leaves the target as it was and removes the temporary file.
    struct ReplacementFile
    {
        NativeFileWriteStream stream;
        char path[ NativePathCapacity ];
        char temporaryPath[ NativePathCapacity ];

        ReplacementFile();
        ~ReplacementFile();
        ReplacementFile( const ReplacementFile& ) = delete;
        ReplacementFile& operator=( const ReplacementFile& ) = delete;

        // False when the temporary file cannot be created (the error is in stream.error, or 49 for a path that
        // leaves no room for the suffix); nothing has been touched then.
        bool open( const char* pPath );
        // Flushes, syncs and renames. ownerOnly restricts the new file to its owner (for files with secrets).
        ErrorId commit( bool ownerOnly );
        // Drops what was written; the target stays as it was.
        void discard();
    };
}
