#pragma once

#include "os/sources/global/native_file.h"

namespace quor
{
    // The one way a whole file is replaced, so that readers only ever see the old or the new contents and nobody
    // else's file is touched: the bytes go into a new file under a unique name beside the target, created
    // exclusively (never an existing file, never through a symbolic link) and with its final permissions; commit
    // syncs it, renames it over the target and syncs the folder. A failure at any point leaves the target as it was
    // and removes the temporary file. Two writers of one target never share a temporary file: the last commit wins.
    struct ReplacementFile
    {
        NativeFileWriteStream stream;
        char path[ NativePathCapacity ];
        char temporaryPath[ NativePathCapacity ];

        ReplacementFile();
        ~ReplacementFile();
        ReplacementFile( const ReplacementFile& ) = delete;
        ReplacementFile& operator=( const ReplacementFile& ) = delete;

        // ownerOnly: only the owner may ever read the new file (for files with secrets). False when the temporary
        // file cannot be created (the error is in stream.error, 49 for a path that leaves no room for the unique
        // suffix); nothing has been touched then.
        bool open( const char* pPath, bool ownerOnly );
        // Flushes, syncs, renames and syncs the folder.
        ErrorId commit();
        // Drops what was written; the target stays as it was.
        void discard();
    };
}
