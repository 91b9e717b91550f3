#pragma once

// The zip part of the archive devices, used by the shared archive code only.

#include "file/sources/global/file_archive.h"
#include "task/sources/global/task_system.h"

namespace quor::zip
{
    bool createSlots( FileArchive* pArchive );
    void releaseArchive( FileArchive* pArchive );
    uint8_t readDirectoryTask( void* pArgument );
    uint8_t unmountTask( void* pArgument );
    void serveCommand( FileArchive* pArchive, FileCommand* pCommand );
    // True when no request waits or runs: only then may the unmount start.
    bool isIdle( const FileArchive* pArchive );
    // Ends the slots' streams before the unmount task runs.
    void clearSlots( FileArchive* pArchive );
    void updateMounted( FileArchive* pArchive );
    void completeRead( FileArchive* pArchive, ZipReadSlot* pSlot, const FileCommandResult& result );
    void cancelSlots( FileArchive* pArchive );
    bool hasReadsInFlight( const FileArchive* pArchive );
}
