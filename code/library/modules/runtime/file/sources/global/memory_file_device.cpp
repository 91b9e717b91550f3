/*
 * A device that serves one block of memory as a single read-only file named by its mount data.
 * Each command is carried out at once inside submitCommand, put on m_finished and announced
 * through the notifier. The "FileSystem" thread later takes the results oldest first with
 * takeFinishedCommand. A command can be canceled only while it still waits on m_finished.
 */
#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "file/sources/global/file_device.h"
#include "file/sources/global/file_system_internal.h"
#include "os/sources/global/event_notifier.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_time.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A null path, as in the handle forms, never matches; otherwise the whole path must equal
        // fileName exactly.
        bool nameMatches( const FileDeviceCommand* pCommand, const MemoryFileDeviceMountData* pMountData )
        {
            return pCommand->pPath != nullptr && isStringEqual( pCommand->pPath, pMountData->fileName );
        }

        // Path forms name the file; handle forms carry the memory file's device file.
        bool addressesFile( const FileDeviceCommand* pCommand, const MemoryFileDeviceMountData* pMountData )
        {
            return pCommand->pPath != nullptr ? nameMatches( pCommand, pMountData )
                                              : pCommand->deviceFile == MemoryFileDevice::DeviceFile;
        }

        ErrorId carryOut( FileDeviceCommand* pCommand )
        {
            const MemoryFileDeviceMountData* pMountData =
                static_cast< const MemoryFileDeviceMountData* >( pCommand->pMountData );
            // Adding FileDeviceKindOffset turns the device kind back into a FileCommandKind, so
            // the cases name command kinds.
            switch( pCommand->deviceKind + FileDeviceKindOffset )
            {
            case FileCommandKind_OpenFile:
                // The block can only be read, so every other access mode is refused before the
                // name is checked.
                if( pCommand->accessMode != FileAccessMode_Read )
                {
                    return ErrorId_NotSupported;
                }
                if( !nameMatches( pCommand, pMountData ) )
                {
                    return ErrorId_FileNotFound;
                }
                // There is only one file per mount, so one constant device file is enough; handle
                // forms are checked against it in addressesFile.
                pCommand->deviceFile = MemoryFileDevice::DeviceFile;
                return ErrorId_Ok;
            case FileCommandKind_ReadFile:
            {
                if( !addressesFile( pCommand, pMountData ) )
                {
                    return ErrorId_FileNotFound;
                }
                // An empty read succeeds before the end check, even at a position past the end.
                if( pCommand->bufferSize == 0u )
                {
                    return ErrorId_Ok;
                }
                // A read that starts at or past the end fails, for example position 100 of a
                // 100-byte block.
                if( pCommand->position >= pMountData->size )
                {
                    return ErrorId_EofReached;
                }
                // Clamps to what is left: for a 100-byte block, position 90 and a 32-byte buffer,
                // 10 bytes are left, so 10 are copied and bytesDone is 10.
                const uint64_t left = pMountData->size - pCommand->position;
                const uint64_t count = left < pCommand->bufferSize ? left : pCommand->bufferSize;
                memcpy( pCommand->pBuffer, static_cast< const uint8_t* >( pMountData->pBlock ) + pCommand->position, count );
                pCommand->bytesDone = count;
                return ErrorId_Ok;
            }
            // Opening took nothing, so closing has nothing to release.
            case FileCommandKind_CloseFile:
                return ErrorId_Ok;
            case FileCommandKind_GetFileStats:
                if( !addressesFile( pCommand, pMountData ) )
                {
                    return ErrorId_FileNotFound;
                }
                // A memory block has no modification time, so InvalidTimeSeconds is reported with
                // the block's size.
                pCommand->stats = FileStats{ uint64_t( InvalidTimeSeconds ), pMountData->size, false, true };
                return ErrorId_Ok;
            case FileCommandKind_ReadWholeFile:
            {
                if( !nameMatches( pCommand, pMountData ) )
                {
                    return ErrorId_FileNotFound;
                }
                // Allocates the block's size with alignment 16 from the command's allocator, even
                // when the size is zero; the caller owns the copy, unless cancelCommand frees it.
                void* pData = pCommand->pDataAllocator->allocate( pMountData->size, 16u, 0u, "MemoryFileDev:WholeFile" );
                if( pData == nullptr )
                {
                    return ErrorId_OutOfMemory;
                }
                // An empty block copies nothing.
                if( pMountData->size != 0u )
                {
                    memcpy( pData, pMountData->pBlock, pMountData->size );
                }
                pCommand->data = MemoryRange{ pData, pMountData->size };
                return ErrorId_Ok;
            }
            // Every other command kind is refused.
            default:
                return ErrorId_NotSupported;
            }
        }
    }

    // Hands over the notifier and clears it, so later submits still queue their results but signal
    // nothing.
    EventNotifier* MemoryFileDevice::takeNotifier()
    {
        EventNotifier* pNotifier = m_pNotifier;
        m_pNotifier = nullptr;
        return pNotifier;
    }

    void MemoryFileDevice::destroy( bool /*freeObject*/ )
    {
        // Part of the file system object; it holds nothing of its own.
    }

    void MemoryFileDevice::freeMountData( MemoryAllocator* pAllocator, void* pMountData )
    {
        MemoryAllocator::freeIfSet( pAllocator, pMountData );
    }

    void MemoryFileDevice::submitCommand( FileDeviceCommand* pCommand )
    {
        // The node is reset before it joins m_finished.
        pCommand->links = ListNode{};
        pCommand->error = carryOut( pCommand );
        m_finished.pushBack( &pCommand->links );
        // Announces the new result to the notifier's waiter.
        if( m_pNotifier != nullptr )
        {
            m_pNotifier->signal();
        }
    }

    // Oldest result first, since submitCommand appends at the back.
    FileDeviceCommand* MemoryFileDevice::takeFinishedCommand()
    {
        if( m_finished.isEmpty() )
        {
            return nullptr;
        }
        FileDeviceCommand* pCommand = file::toDeviceCommand( m_finished.pFirst );
        m_finished.remove( &pCommand->links );
        return pCommand;
    }

    ErrorId MemoryFileDevice::cancelCommand( FileDeviceCommand* pCommand )
    {
        // Only a result still waiting on m_finished can be canceled; once taken, the command is
        // answered NotFound.
        if( m_finished.find( &pCommand->links ) == nullptr )
        {
            return ErrorId_NotFound;
        }
        // A canceled whole-file read delivers nothing, so the copy made for it is freed here and
        // the range cleared.
        if( pCommand->error == ErrorId_Ok && pCommand->deviceKind + FileDeviceKindOffset == FileCommandKind_ReadWholeFile &&
            pCommand->data.pData != nullptr )
        {
            pCommand->pDataAllocator->free( pCommand->data.pData, 0u );
            pCommand->data = MemoryRange{};
        }
        pCommand->error = ErrorId_Canceled;
        return ErrorId_Ok;
    }

    ErrorId MemoryFileDevice::readWatchEvents( FileWatchEventArray* /*pEvents*/, uint64_t /*deviceFile*/ )
    {
        return ErrorId_NotSupported;
    }

    void MemoryFileDevice::printMountData( WriteStream* pStream, const void* pMountData )
    {
        const MemoryFileDeviceMountData* pData = static_cast< const MemoryFileDeviceMountData* >( pMountData );
        formatString( pStream, "%s: %zu", pData->fileName, pData->size );
    }
}
