/*
 * Stores save data as files under a per-user native save folder and runs every request as a polled
 * state machine. Opening a container mounts that folder through a file command queue owned by the
 * container; reads, updates and the close each create an operation that issues file commands for
 * its entries. pollOperation drains the queue, hands each result to the operation whose address
 * and serial it carries, and reruns the state machine until it reaches State_Done. Each named file
 * has a main file, a '.journal' and a '.backup': a write goes to the journal and then rotates main
 * to backup and journal to main, while a read falls back from main to journal to backup and makes
 * a recovered image the main file again. A failed phase asks the player, through the user access,
 * to retry, erase or cancel, and a retry restarts that phase from its first step; closing a
 * container detaches the operations still listed on it.
 */
#include "savedata/sources/global/file_savedata_provider.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/outside_text.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_system.h"
#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_error.h"
#include "savedata/sources/global/savedata_image.h"
#include "savedata/sources/global/savedata_system.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Size of every path and name buffer here; a path that does not fit makes
        // formatStringToBuffer report an error, which setEntryPaths passes on as a failure.
        constexpr uint32_t PathCapacity = 260u;
        // Entry index written into the user data of a mount or unmount command; feedFileResult
        // tests for it before it treats the low word as an index into the entries.
        constexpr uint32_t NoEntry = 0xffffffffu;

        // The operation's phase, kept in SaveDataProviderOperation::state; failedState stores one
        // of these values, and a Retry answer assigns it straight back to state, so the values
        // double as resume points.
        enum OperationState : uint32_t
        {
            State_Mount = 0,
            State_MountWait = 1,
            State_Unmount = 2,
            State_UnmountWait = 3,
            State_Erase = 4,
            State_EraseDone = 5,
            State_Read = 6,
            State_ReadWait = 7,
            State_Update = 8,
            State_UpdateWait = 9,
            State_DeleteFiles = 10,
            State_DeleteWait = 11,
            State_Ask = 12,
            State_Answer = 13,
            State_Done = 14,
        };

        // The step of one entry; each entry moves through its own steps in advanceEntry
        // independently of the others. The four wait steps (ReadWait, WriteWait, DeleteWait,
        // PromoteWait) tell feedFileResult how to judge the command that is out, and nextStep
        // holds where to go when it succeeds.
        enum FileStep : uint32_t
        {
            // Read order: main, then journal, then backup; the first sound image ends the search.
            Step_ReadMain = 0,
            Step_ReadJournal = 1,
            Step_ReadBackup = 2,
            Step_ReadWait = 3,
            // Write order: WriteJournal, DeleteBackup, RenameMainToBackup, RenameJournalToMain.
            // The journal is complete before any rename starts, so a crash between steps leaves a
            // whole image under one of the three names.
            Step_WriteJournal = 4,
            Step_DeleteBackup = 5,
            Step_RenameMainToBackup = 6,
            Step_RenameJournalToMain = 7,
            Step_RenameBackupToMain = 8,
            Step_WriteWait = 10,
            // Delete order: main, backup, journal; used by a delete update and by
            // State_DeleteFiles after the player chose Erase on a failed read.
            Step_DeleteMain = 11,
            Step_DeleteBackupFile = 12,
            Step_DeleteJournal = 13,
            Step_DeleteWait = 14,
            // Resolved in advanceEntry without a command: it picks the next step of the rename
            // chain that can still leave a main file, based on issuingStep.
            Step_AfterFailure = 15,
            Step_Finished = 16,
            // After a read that found its image only in the journal: the interrupted write is finished first, so
            // that the next write, which begins by overwriting the journal, never destroys the only newest image.
            Step_DeleteUnsoundMain = 17,
            // Renames the journal to the main name; the last command of each recovery chain.
            Step_PromoteJournal = 18,
            // Wait step of the recovery chain: a failure there only traces a warning and ends the
            // entry, without recording an error, so the read still succeeds.
            Step_PromoteWait = 19,
            // A read that had to pass over the main file makes the image it found the main file again before any
            // write can rotate the damage into the backup: a damaged main file is first moved aside under a name that
            // says so (replacing one set aside before), an image from the backup is written to the journal, and the
            // journal becomes the main file.
            Step_DeleteOldDamaged = 20,
            Step_SetAsideDamagedMain = 21,
            Step_WriteRecovered = 22,
            // An append: the main file must still be at least as long as last written (nobody replaced or cut it),
            // then the bytes go in at that position. Nothing is renamed: the image before them stays as it is.
            Step_CheckMainForAppend = 23,
            Step_AppendMain = 24,
        };

        // What a read found under one of the three names of a container.
        enum FileFinding : uint8_t
        {
            // Zero, so the zeroed entries start as Missing; a read that answers
            // ErrorId_FileNotFound leaves it as it is.
            FileFinding_Missing = 0,
            FileFinding_Empty,    // no bytes, or zero bytes only: passed over like a missing file
            FileFinding_Damaged,  // bytes that are no sound image
            FileFinding_Sound,
        };
        // Index into findings, problems and s_readFileSuffixes. The read steps have the same
        // values (Step_ReadMain 0 to Step_ReadBackup 2), so issuingStep - Step_ReadMain gives the
        // file; for example Step_ReadBackup minus 0 is 2, the '.backup' suffix.
        enum ReadFile : uint32_t
        {
            ReadFile_Main = 0,
            ReadFile_Journal = 1,
            ReadFile_Backup = 2,
            ReadFile_Count = 3,
        };
        // Appended to a main path to form the other names; the main file itself has no suffix.
        const char* const s_readFileSuffixes[ ReadFile_Count ] = { "", ".journal", ".backup" };
        // What the system says of a folder opened as a file.
        const char* const FolderInFilePlaceText = "is a directory";

        // The first of a container's file, journal and backup where a folder stands, given the file's native path:
        // such a container can be neither read nor written, whatever is tried again.
        bool findFolderInFilePlace( char ( &path )[ PathCapacity ], const char* pMainPath )
        {
            // Checks the names in ReadFile order and stops at the first folder, leaving that name
            // in path. For a main path 'saves/level' it tries 'saves/level',
            // 'saves/level.journal', then 'saves/level.backup'.
            for( const char* pSuffix : s_readFileSuffixes )
            {
                // A name too long for the buffer is skipped instead of being reported.
                if( formatStringToBuffer( path, sizeof( path ), "%s%s", pMainPath, pSuffix ).error != ErrorId_Ok )
                {
                    continue;
                }
                const NativeFileAttributesResult attributes = getNativeFileAttributes( path );
                // An attribute lookup that fails, as for a missing name, counts as no folder.
                if( attributes.error == ErrorId_Ok && ( attributes.value & NativeFileAttribute_Directory ) != 0u )
                {
                    return true;
                }
            }
            return false;
        }
    }

    // Given out by openUser as a cast pointer to the provider's UserRecord; a handle of 0 marks
    // the slot as free.
    struct SaveDataProviderUser
    {
        UserHandle handle;
    };

    // One opened user storage: the mounted save folder and the command queue of its file commands. Every save
    // container of the user works through this one queue, so the operations that may have commands in it are listed
    // here: a finished command is handed to the operation that issued it, whichever operation is being polled.
    struct SaveDataProviderContainer
    {
        // Its handle selects the native folder (via the slot) and is part of the virtual mount
        // path.
        FileSaveDataProvider::UserRecord* pUser;
        void* pArgument;
        // Storage name from the open arguments, empty when none was given; it adds a subfolder to
        // both the native and the virtual path.
        char name[ PathCapacity ];
        // Mount point in the file system: '/save_<handle>' or '/save_<handle>/<name>'. Every entry
        // path is built beneath it.
        char virtualPath[ PathCapacity ];
        // Filled in by State_Mount on each mount attempt; also used for traces and for the folder
        // sync that makes renames durable.
        char nativePath[ PathCapacity ];
        // 0 while not mounted; State_Unmount then skips the unmount command and the container is
        // freed directly.
        MountHandle mountHandle;
        // Created by startOpenContainer and released only by freeContainer or by a failed open.
        FileCommandQueue* pQueue;
        // Head of a singly linked list through pNextOfContainer, newest first; findIssuer searches
        // it for each finished command.
        SaveDataProviderOperation* pFirstOperation;
        // Incremented by attachOperation; its value becomes the serial of the newly attached
        // operation.
        uint32_t lastSerial;
    };

    // One named file of a read or update operation, with its virtual paths, the bare names used as
    // rename targets, and the state of its own step machine.
    struct FileSaveDataEntry
    {
        // Current FileStep; Step_Finished ends the entry, and the operation's wait state checks
        // that every entry has reached it.
        uint32_t step;
        // Where startEntries restarts the entry, set by the start function for the operation's
        // kind; State_DeleteFiles changes it only for the duration of its delete.
        uint32_t firstStep;
        // Virtual paths under the container's mount point, used for every command that names a
        // file by path.
        char mainPath[ PathCapacity ];
        char journalPath[ PathCapacity ];
        char backupPath[ PathCapacity ];
        // Bare file names in the container folder: startRenameFile is given these as targets,
        // while its source is a full virtual path.
        char mainName[ SaveContainerFileNameCapacity + 8u ];
        char backupName[ SaveContainerFileNameCapacity + 8u ];
        char damagedPath[ PathCapacity ];
        char damagedName[ SaveContainerFileNameCapacity + 8u ];
        // Only the pointer is kept, and a Retry restarts the write from Step_WriteJournal and
        // reads it again, so the caller's bytes must stay valid until the operation is done.
        const void* pData;
        uint64_t size;
        uint64_t position;  // where an append goes
        // Step taken when the waiting command succeeds; set together with issuingStep when the
        // command is issued.
        uint32_t nextStep;
        // The step that issued the command now out (or the one whose start failed). feedFileResult
        // derives the file of a read from it, and Step_AfterFailure chooses its branch from it.
        uint32_t issuingStep;
        // Set by recordFileError on every failure, so it holds the entry's latest error; the
        // operation keeps the first one separately.
        ErrorId error;
        // True from issuing a command until its result is fed back; advanceEntry only issues while
        // it is false, so one entry never has two commands out.
        bool waiting;
        // A read's findings per file (ReadFile order), for the fall-back and for naming what is wrong.
        FileFinding findings[ ReadFile_Count ];
        SaveContainerImageProblem problems[ ReadFile_Count ];
        // The file a read took its image from when it passed over the main file, and that image: written back as
        // the main file before the read finishes.
        uint32_t recoveredFrom;
        // Same memory as the read result given to the read data by setReadEntry, so
        // Step_WriteRecovered writes from a buffer that the read data owns and frees.
        MemoryRange recovered;
    };

    // A running request: its phase, the player interaction it waits for, its file entries, and the
    // read data it builds. It sits in its container's list from creation until release or until
    // the container is freed.
    struct SaveDataProviderOperation
    {
        FileSaveDataProvider* pProvider;
        // Copied from errorToReport only when the operation reaches State_Done in pollOperation.
        ErrorId resultError;
        uint32_t kind;
        // The container for an open, the read data for a successful read; nulled when a failed
        // open frees its container.
        void* pResultValue;
        uint32_t state;
        // Set to null by freeContainer; pollOperation then stops draining the queue for this
        // operation.
        SaveDataProviderContainer* pContainer;
        // Commands issued and not yet fed back; feedFileResult decrements it but never below 0,
        // and a wait state returns while it is not 0.
        uint32_t pendingCommands;
        // First file error of the current phase, cleared by startEntries; when any entry recorded
        // one, the whole phase fails with it.
        ErrorId firstFileError;
        FileSaveDataEntry* pEntries;
        uint32_t entryCount;
        // State entered after an erase: State_Done by default, or the failed mount or unmount
        // state that the erase should retry.
        uint32_t continueAfterErase;
        // The error the operation will end with; Retry and Erase clear it, Cancel and a failed
        // interaction replace it.
        ErrorId errorToReport;
        // The phase that failed: where Retry resumes, and what askPlayer uses to choose the
        // prompt.
        uint32_t failedState;
        ErrorId cause;         // the error of the step that failed last
        uint32_t failures;     // failed steps so far: the attempt a retry would be
        // The failed step cannot pass by being tried again (a folder where a file belongs): asked as attempt 0.
        uint8_t lastingFailure;
        // Non-zero while a player prompt is open; pollOperation checks for its answer before
        // anything else.
        uint32_t interactionId;
        // Built anew by each State_Read attempt; handed to pResultValue on success, otherwise
        // freed on failure or release.
        SaveDataProviderReadData* pReadData;
        SaveContainerImageExpectation expectation;  // a read's: judged on every sound image it finds
        // In the container's list of operations; the serial tells a later operation at the same address apart.
        SaveDataProviderOperation* pNextOfContainer;
        uint32_t serial;
    };

    namespace
    {
        // Moves the operation to State_Ask with the error to show. failures counts every failure
        // across retries, and cause keeps the error even after a Retry clears errorToReport; for
        // example, a first failed read leaves failures at 1 and the player is asked with attempt
        // 1.
        void fail( SaveDataProviderOperation* pOperation, ErrorId error, uint32_t failedState )
        {
            pOperation->errorToReport = error;
            pOperation->cause = error;
            ++pOperation->failures;
            pOperation->failedState = failedState;
            pOperation->state = State_Ask;
        }

        // The user's native save folder: the setting, the storage's name below it when it has one, "guest" below
        // that for a slot other than 0.
        ErrorId composeNativeFolder( char* pPath, size_t capacity, UserHandle handle, const char* pName, bool trace )
        {
            SaveDataSettings settings = getSaveDataSettings();
            const char* pFolder = settings.saveFolder.getFullPath();
            // A folder setting that is unset or empty cannot hold any container; the trace is
            // skipped when formatSaveContainerNativePath asks only for a path.
            if( pFolder == nullptr || pFolder[ 0 ] == '\0' )
            {
                if( trace )
                {
                    traceError( "[savedata] Could not get save game folder!\n" );
                }
                return ErrorId_GenericError;
            }
            // Slot 0 writes into the folder itself; any other slot goes into a 'guest' subfolder.
            const bool guest = getSaveDataSlotIndex( handle ) != 0;
            const uint64_t length = strlen( pFolder );
            // Avoids a double slash: '/data/saves/' and '/data/saves' both lead to
            // '/data/saves/world'.
            const char* pSeparator = length != 0u && pFolder[ length - 1u ] == '/' ? "" : "/";
            FormatToBufferResult formatted{};
            if( pName[ 0 ] != '\0' )
            {
                // Example: folder '/data/saves', name 'world', slot 1 gives
                // '/data/saves/world/guest'; slot 0 gives '/data/saves/world'.
                formatted = formatStringToBuffer( pPath, capacity, guest ? "%s%s%s/guest" : "%s%s%s", pFolder,
                                                  pSeparator, pName );
            }
            else
            {
                // Without a name, slot 0 uses the setting exactly as given and slot 1 gives
                // '/data/saves/guest'.
                formatted = formatStringToBuffer( pPath, capacity, guest ? "%s%sguest" : "%s", pFolder, pSeparator );
            }
            return formatted.error;
        }

        ErrorId composeNativeFolder( char ( &path )[ PathCapacity ], const SaveDataProviderContainer* pContainer )
        {
            // Traces on failure, unlike the call from formatSaveContainerNativePath.
            return composeNativeFolder( path, sizeof( path ), pContainer->pUser->handle, pContainer->name, true );
        }

        // The issuing operation and the entry (NoEntry for a mount or unmount), with the operation's serial.
        FileCommandUserData makeUserData( SaveDataProviderOperation* pOperation, uint32_t entry )
        {
            FileCommandUserData data{};
            // The issuer's address, compared by findIssuer with the listed operations.
            data.words[ 0 ] = reinterpret_cast< uint64_t >( pOperation );
            // Serial in the high 32 bits, entry index in the low 32: serial 3 and entry 1 give
            // 0x0000000300000001, and a mount command carries 0xffffffff in the low word.
            data.words[ 1 ] = ( uint64_t( pOperation->serial ) << 32u ) | entry;
            return data;
        }

        void attachOperation( SaveDataProviderContainer* pContainer, SaveDataProviderOperation* pOperation )
        {
            // An operation created later at a released operation's address gets a new serial, so a
            // late result of the old one does not match it.
            pOperation->serial = ++pContainer->lastSerial;
            pOperation->pNextOfContainer = pContainer->pFirstOperation;
            pContainer->pFirstOperation = pOperation;
        }

        void detachOperation( SaveDataProviderContainer* pContainer, SaveDataProviderOperation* pOperation )
        {
            // Walks the links themselves so that the head and inner nodes are unlinked the same
            // way; nothing happens when the operation is not listed, as after freeContainer.
            for( SaveDataProviderOperation** ppLink = &pContainer->pFirstOperation; *ppLink != nullptr;
                 ppLink = &( *ppLink )->pNextOfContainer )
            {
                if( *ppLink == pOperation )
                {
                    *ppLink = pOperation->pNextOfContainer;
                    pOperation->pNextOfContainer = nullptr;
                    return;
                }
            }
        }

        // The listed operation that issued a finished command; null when it is gone.
        SaveDataProviderOperation* findIssuer( const SaveDataProviderContainer* pContainer, const FileCommandUserData& data )
        {
            for( SaveDataProviderOperation* pOperation = pContainer->pFirstOperation; pOperation != nullptr;
                 pOperation = pOperation->pNextOfContainer )
            {
                // Address and serial must both match; a result whose issuer was released finds
                // nothing, and pollOperation frees its buffer.
                if( reinterpret_cast< uint64_t >( pOperation ) == data.words[ 0 ] &&
                    pOperation->serial == uint32_t( data.words[ 1 ] >> 32u ) )
                {
                    return pOperation;
                }
            }
            return nullptr;
        }

        // The storage is gone: its queue and record; the operations still listed no longer work on it.
        void freeContainer( FileSaveDataProvider* pProvider, SaveDataProviderContainer* pContainer )
        {
            // The operations themselves are not freed: their owners still poll and release them,
            // and a null pContainer keeps them off the freed queue.
            for( SaveDataProviderOperation* pOperation = pContainer->pFirstOperation; pOperation != nullptr; )
            {
                SaveDataProviderOperation* pNext = pOperation->pNextOfContainer;
                pOperation->pNextOfContainer = nullptr;
                pOperation->pContainer = nullptr;
                pOperation = pNext;
            }
            FileSystem::releaseCommandQueue( pProvider->pFileSystem, pContainer->pQueue );
            MemoryAllocator::deleteObject( pProvider->pAllocator, pContainer );
        }

        // The entry keeps its latest error, the operation only the first one since its phase
        // started.
        void recordFileError( SaveDataProviderOperation* pOperation, FileSaveDataEntry* pEntry, ErrorId error )
        {
            pEntry->error = error;
            if( pOperation->firstFileError == ErrorId_Ok )
            {
                pOperation->firstFileError = error;
            }
        }

        // The read data has one slot per entry at the same index; a buffer set here belongs from
        // then on to the read data and is freed by freeReadData.
        void setReadEntry( SaveDataProviderOperation* pOperation, uint32_t index, ErrorId error, const MemoryRange& data )
        {
            SaveDataProviderReadEntry& entry = pOperation->pReadData->pEntries[ index ];
            entry = SaveDataProviderReadEntry{ error, static_cast< const uint8_t* >( data.pData ), data.size };
        }

        void traceRecoveryFailure( const SaveDataProviderOperation* pOperation, const FileSaveDataEntry* pEntry,
                                   ErrorId error, int32_t systemError );

        // Issues the command of the entry's step (or resolves a step without command) until it waits or ends.
        void advanceEntry( SaveDataProviderOperation* pOperation, uint32_t index )
        {
            // Resolved on each call, since feedFileResult and the wait states call this again for
            // every result and every poll.
            FileSaveDataEntry* pEntry = &pOperation->pEntries[ index ];
            FileCommandQueue* pQueue = pOperation->pContainer->pQueue;
            // The user data is the same for every command this entry issues, so the result comes
            // back to this entry of this operation.
            const FileCommandUserData userData = makeUserData( pOperation, index );
            while( !pEntry->waiting && pEntry->step != Step_Finished )
            {
                // Ok with no command: the cases that resolve a step without a command leave
                // through continue and never reach the checks below.
                Result< FileCommand* > started{ ErrorId_Ok, nullptr };
                // Defaults for a case that sets neither: next Step_Finished, and results judged as
                // a write step.
                uint32_t next = Step_Finished;
                uint32_t wait = Step_WriteWait;
                switch( pEntry->step )
                {
                case Step_ReadMain:
                    // The whole file is read into a buffer from the provider's allocator, which
                    // comes back in the result's data.
                    started = FileSystem::startReadWholeFile( pQueue, pOperation->pProvider->pAllocator, pEntry->mainPath, userData );
                    wait = Step_ReadWait;
                    break;
                case Step_ReadJournal:
                    started = FileSystem::startReadWholeFile( pQueue, pOperation->pProvider->pAllocator, pEntry->journalPath, userData );
                    wait = Step_ReadWait;
                    break;
                case Step_ReadBackup:
                    started = FileSystem::startReadWholeFile( pQueue, pOperation->pProvider->pAllocator, pEntry->backupPath, userData );
                    wait = Step_ReadWait;
                    break;
                case Step_WriteJournal:
                    // The whole image, flushed to disk before any rename can make it the main file.
                    started = FileSystem::startWriteFile( pQueue, pEntry->journalPath,
                                                          MemoryRange{ const_cast< void* >( pEntry->pData ), pEntry->size },
                                                          0u, FileWriteFlag_Replace | FileWriteFlag_CreateFolders | FileWriteFlag_Flush,
                                                          userData );
                    next = Step_DeleteBackup;
                    break;
                case Step_DeleteBackup:
                    started = FileSystem::startDeleteFile( pQueue, pEntry->backupPath, userData );
                    next = Step_RenameMainToBackup;
                    break;
                case Step_CheckMainForAppend:
                    started = FileSystem::startGetFileStats( pQueue, pEntry->mainPath, userData );
                    next = Step_AppendMain;
                    break;
                case Step_AppendMain:
                    // Flushed like the journal: the record counts once it is on disk.
                    started = FileSystem::startWriteFile( pQueue, pEntry->mainPath,
                                                          MemoryRange{ const_cast< void* >( pEntry->pData ), pEntry->size },
                                                          pEntry->position, FileWriteFlag_Flush, userData );
                    next = Step_Finished;
                    break;
                case Step_RenameMainToBackup:
                    // The target is a bare name, so the main file becomes '<name>.backup' in the
                    // same folder; the backup was deleted just before.
                    started = FileSystem::startRenameFile( pQueue, pEntry->mainPath, pEntry->backupName, userData );
                    next = Step_RenameJournalToMain;
                    break;
                case Step_RenameJournalToMain:
                    started = FileSystem::startRenameFile( pQueue, pEntry->journalPath, pEntry->mainName, userData );
                    next = Step_Finished;
                    break;
                case Step_RenameBackupToMain:
                    started = FileSystem::startRenameFile( pQueue, pEntry->backupPath, pEntry->mainName, userData );
                    next = Step_Finished;
                    break;
                case Step_DeleteMain:
                    started = FileSystem::startDeleteFile( pQueue, pEntry->mainPath, userData );
                    next = Step_DeleteBackupFile;
                    wait = Step_DeleteWait;
                    break;
                case Step_DeleteBackupFile:
                    started = FileSystem::startDeleteFile( pQueue, pEntry->backupPath, userData );
                    next = Step_DeleteJournal;
                    wait = Step_DeleteWait;
                    break;
                case Step_DeleteJournal:
                    started = FileSystem::startDeleteFile( pQueue, pEntry->journalPath, userData );
                    next = Step_Finished;
                    wait = Step_DeleteWait;
                    break;
                case Step_DeleteUnsoundMain:
                    started = FileSystem::startDeleteFile( pQueue, pEntry->mainPath, userData );
                    // After an empty main file is gone: an image from the journal only has to be
                    // renamed, while one from the backup is first written into the journal,
                    // leaving the backup as it is.
                    next = pEntry->recoveredFrom == ReadFile_Journal ? Step_PromoteJournal : Step_WriteRecovered;
                    wait = Step_PromoteWait;
                    break;
                case Step_DeleteOldDamaged:
                    started = FileSystem::startDeleteFile( pQueue, pEntry->damagedPath, userData );
                    next = Step_SetAsideDamagedMain;
                    wait = Step_PromoteWait;
                    break;
                case Step_SetAsideDamagedMain:
                    // Keeps the damaged bytes under '<name>.damaged' for inspection; the previous
                    // step removed an older file of that name so the rename has a free target.
                    started = FileSystem::startRenameFile( pQueue, pEntry->mainPath, pEntry->damagedName, userData );
                    next = pEntry->recoveredFrom == ReadFile_Journal ? Step_PromoteJournal : Step_WriteRecovered;
                    wait = Step_PromoteWait;
                    break;
                case Step_WriteRecovered:
                    // A torn journal beside the backup is replaced: the backup's image is the one to keep.
                    started = FileSystem::startWriteFile( pQueue, pEntry->journalPath, pEntry->recovered, 0u,
                                                          FileWriteFlag_Replace | FileWriteFlag_CreateFolders |
                                                              FileWriteFlag_Flush,
                                                          userData );
                    next = Step_PromoteJournal;
                    wait = Step_PromoteWait;
                    break;
                case Step_PromoteJournal:
                    started = FileSystem::startRenameFile( pQueue, pEntry->journalPath, pEntry->mainName, userData );
                    next = Step_Finished;
                    wait = Step_PromoteWait;
                    break;
                // Continues the chain as far as a main file can still result: a failed backup
                // delete still rotates main and journal, a failed main-to-backup rename still
                // tries journal-to-main, and a failed journal-to-main rename puts the backup back
                // as main. Anything else, including a failed journal write, append or read, ends
                // the entry. The error is already recorded, so the phase still fails and the
                // player is asked.
                case Step_AfterFailure:
                    // A failed step of the write sequence still leaves a main file where it can.
                    pEntry->step = pEntry->issuingStep == Step_DeleteBackup           ? Step_RenameMainToBackup
                                   : pEntry->issuingStep == Step_RenameMainToBackup    ? Step_RenameJournalToMain
                                   : pEntry->issuingStep == Step_RenameJournalToMain   ? Step_RenameBackupToMain
                                                                                       : Step_Finished;
                    pEntry->issuingStep = Step_AfterFailure;
                    continue;
                // A wait step or unknown value found while not waiting ends the entry rather than
                // looping.
                default:
                    pEntry->step = Step_Finished;
                    continue;
                }
                // A recovery command that cannot be started is not a failure of the read: the
                // image has already been handed to the read data.
                if( started.error != ErrorId_Ok && wait == Step_PromoteWait )
                {
                    // The image has been read; the next write begins from it.
                    traceRecoveryFailure( pOperation, pEntry, started.error, 0 );
                    pEntry->step = Step_Finished;
                    continue;
                }
                // The error is recorded so the phase fails; for a read step Step_AfterFailure ends
                // the entry straight away, since it only continues the rename chain.
                if( started.error != ErrorId_Ok )
                {
                    traceError( "[savedata] start next update file command failed with error %s.\n",
                                getErrorText( started.error ) );
                    recordFileError( pOperation, pEntry, started.error );
                    pEntry->issuingStep = pEntry->step;
                    pEntry->step = Step_AfterFailure;
                    continue;
                }
                if( started.value == nullptr )
                {
                    return;  // no command to be had now: issued again at the next poll
                }
                pEntry->nextStep = next;
                pEntry->issuingStep = pEntry->step;
                pEntry->step = wait;
                pEntry->waiting = true;
                ++pOperation->pendingCommands;
            }
        }

        // An empty range returns false, so a zero-length file and one of only zero bytes are both
        // judged FileFinding_Empty.
        bool hasNonZeroByte( const MemoryRange& data )
        {
            const uint8_t* pBytes = static_cast< const uint8_t* >( data.pData );
            for( uint64_t i = 0u; i < data.size; ++i )
            {
                if( pBytes[ i ] != 0u )
                {
                    return true;
                }
            }
            return false;
        }

        // The native path of one of an entry's files, for traces.
        void formatNativeFilePath( char ( &path )[ PathCapacity ], const SaveDataProviderOperation* pOperation,
                                   const FileSaveDataEntry* pEntry, uint32_t file )
        {
            // With the container freed the folder is empty, so the traced path starts at '/'.
            const char* pFolder = pOperation->pContainer != nullptr ? pOperation->pContainer->nativePath : "";
            const uint64_t length = strlen( pFolder );
            const char* pSeparator = length != 0u && pFolder[ length - 1u ] == '/' ? "" : "/";
            // A path that does not fit only shortens a trace, so its error is not checked.
            formatStringToBuffer( path, sizeof( path ), "%s%s%s%s", pFolder, pSeparator, pEntry->mainName,
                                  s_readFileSuffixes[ file ] );
        }

        // A folder where a file of an entry belongs is found before anything is read. The journal and backup are
        // read only when the main file is not sound: a folder in their place would let the container be played,
        // then fail every write of it, until its changes are lost at the close.
        bool refuseFolderInFilePlace( const SaveDataProviderOperation* pOperation )
        {
            // Every entry is checked before any command is issued; the first folder found refuses
            // the whole read.
            for( uint32_t i = 0u; i < pOperation->entryCount; ++i )
            {
                char mainPath[ PathCapacity ];
                char folder[ PathCapacity ];
                formatNativeFilePath( mainPath, pOperation, &pOperation->pEntries[ i ], ReadFile_Main );
                if( findFolderInFilePlace( folder, mainPath ) )
                {
                    traceError( "[savedata] Could not read '%k': %s\n", OutsideText{ folder }, FolderInFilePlaceText );
                    return true;
                }
            }
            return false;
        }

        // A failed file step, with the file's native path and the system's reason: what an operator needs to mend
        // it ("no space left on device", "read-only file system").
        void traceFileFailure( const SaveDataProviderOperation* pOperation, const FileSaveDataEntry* pEntry,
                               uint32_t step, ErrorId error, int32_t systemError )
        {
            SystemErrorText text;
            // The system's error code is preferred where given; advanceEntry passes 0 for commands
            // that never started.
            const char* pReason = describeSystemError( &text, systemError, error );
            char path[ PathCapacity ];
            char target[ PathCapacity ];
            switch( step )
            {
            case Step_ReadMain:
            case Step_ReadJournal:
            case Step_ReadBackup:
                // Read steps map directly onto ReadFile: Step_ReadJournal (1) names the '.journal'
                // file.
                formatNativeFilePath( path, pOperation, pEntry, step - Step_ReadMain );
                traceError( "[savedata] Could not read '%k': %s\n", OutsideText{ path }, pReason );
                break;
            case Step_WriteJournal:
                formatNativeFilePath( path, pOperation, pEntry, ReadFile_Journal );
                traceError( "[savedata] Could not write '%k': %s\n", OutsideText{ path }, pReason );
                break;
            case Step_CheckMainForAppend:
                formatNativeFilePath( path, pOperation, pEntry, ReadFile_Main );
                traceError( "[savedata] Could not append to '%k': it is not as it was last written (%s); the container "
                            "is written whole instead.\n",
                            OutsideText{ path }, pReason );
                break;
            case Step_AppendMain:
                formatNativeFilePath( path, pOperation, pEntry, ReadFile_Main );
                traceError( "[savedata] Could not append to '%k': %s\n", OutsideText{ path }, pReason );
                break;
            case Step_RenameMainToBackup:
            case Step_RenameJournalToMain:
            case Step_RenameBackupToMain:
                formatNativeFilePath( path, pOperation, pEntry,
                                      step == Step_RenameMainToBackup    ? ReadFile_Main
                                      : step == Step_RenameJournalToMain ? ReadFile_Journal
                                                                         : ReadFile_Backup );
                // The target of a rename: the backup for main-to-backup, otherwise the main file.
                formatNativeFilePath( target, pOperation, pEntry,
                                      step == Step_RenameMainToBackup ? ReadFile_Backup : ReadFile_Main );
                traceError( "[savedata] Could not rename '%k' to '%k': %s\n", OutsideText{ path },
                            OutsideText{ target }, pReason );
                break;
            default:
                // The delete steps: journal delete names the journal, either backup delete names
                // the backup, and the rest, such as Step_DeleteMain, name the main file.
                formatNativeFilePath( path, pOperation, pEntry,
                                      step == Step_DeleteJournal                                    ? ReadFile_Journal
                                      : step == Step_DeleteBackup || step == Step_DeleteBackupFile ? ReadFile_Backup
                                                                                                    : ReadFile_Main );
                traceError( "[savedata] Could not delete '%k': %s\n", OutsideText{ path }, pReason );
                break;
            }
        }

        // The image read could not be made the main file again: the read stands, and the next write replaces the
        // main file; until then a second fault could find no sound image, which the operator is told.
        void traceRecoveryFailure( const SaveDataProviderOperation* pOperation, const FileSaveDataEntry* pEntry,
                                   ErrorId error, int32_t systemError )
        {
            char mainPath[ PathCapacity ];
            char readPath[ PathCapacity ];
            formatNativeFilePath( mainPath, pOperation, pEntry, ReadFile_Main );
            // recoveredFrom is the journal or the backup, whichever the read took its image from.
            formatNativeFilePath( readPath, pOperation, pEntry, pEntry->recoveredFrom );
            SystemErrorText text;
            traceWarning( "[savedata] Could not make the image read from '%k' the container file '%k' again: %s\n",
                          OutsideText{ readPath }, OutsideText{ mainPath },
                          describeSystemError( &text, systemError, error ) );
        }

        // A read that found no sound image: names every file that was there and what is wrong with it. The answer
        // is ErrorId_CorruptData when the main file or the backup was damaged, ErrorId_NotFound (a new, empty
        // container) otherwise.
        ErrorId reportNoSoundImage( const SaveDataProviderOperation* pOperation, const FileSaveDataEntry* pEntry )
        {
            // A torn journal alone is the first write of a new container, cut short: nothing was saved yet.
            const bool damaged = pEntry->findings[ ReadFile_Main ] == FileFinding_Damaged ||
                                 pEntry->findings[ ReadFile_Backup ] == FileFinding_Damaged;
            // Each file gets at most one line. Example: main empty, journal missing, backup empty
            // gives only the warning for the empty main, since the backup warning requires a main
            // that is not also empty; main missing with only a damaged journal traces nothing and
            // answers ErrorId_NotFound.
            for( uint32_t file = 0u; file < ReadFile_Count; ++file )
            {
                char path[ PathCapacity ];
                formatNativeFilePath( path, pOperation, pEntry, file );
                // Damaged files are named only when the main file or backup is damaged; a damaged
                // journal is then named too.
                if( damaged && pEntry->findings[ file ] == FileFinding_Damaged )
                {
                    traceError( "[savedata] Container file '%k' %s.\n", OutsideText{ path },
                                getSaveContainerImageProblemText( pEntry->problems[ file ] ) );
                }
                else if( pEntry->findings[ file ] == FileFinding_Empty && file == ReadFile_Main && !damaged )
                {
                    traceWarning( "[savedata] Container file '%k' is empty; the container starts empty.\n",
                                  OutsideText{ path } );
                }
                else if( pEntry->findings[ file ] == FileFinding_Empty && file == ReadFile_Backup && !damaged &&
                         pEntry->findings[ ReadFile_Main ] != FileFinding_Empty )
                {
                    // A backup left empty (a disk that filled up, a copy that failed) is all there was: the world it
                    // held is gone, which must not pass for a container that was never written.
                    traceWarning( "[savedata] Container backup '%k' is empty and no other file of the container is "
                                  "there; the container starts empty.\n",
                                  OutsideText{ path } );
                }
            }
            if( damaged )
            {
                char path[ PathCapacity ];
                formatNativeFilePath( path, pOperation, pEntry, ReadFile_Main );
                traceError( "[savedata] No sound image of container '%k' is left in its file, journal or backup.\n",
                            OutsideText{ path } );
            }
            return damaged ? ErrorId_CorruptData : ErrorId_NotFound;
        }

        // A journal beside a sound main file is a write that a crash cut off before it renamed the journal: the main
        // file holds the last image that was written whole, and the journal is overwritten by the next write. Said,
        // so that the operator knows which image the container went on from.
        void traceUnfinishedJournal( const SaveDataProviderOperation* pOperation, const FileSaveDataEntry* pEntry )
        {
            char journalPath[ PathCapacity ];
            formatNativeFilePath( journalPath, pOperation, pEntry, ReadFile_Journal );
            // Only whether a journal exists is checked; its bytes are neither read nor judged.
            if( getNativeFileAttributes( journalPath ).error != ErrorId_Ok )
            {
                return;
            }
            char mainPath[ PathCapacity ];
            formatNativeFilePath( mainPath, pOperation, pEntry, ReadFile_Main );
            traceWarning( "[savedata] Container file '%k' is read as it was before its last write: the journal '%k' is "
                          "of a write that did not finish and is replaced by the container's next write.\n",
                          OutsideText{ mainPath }, OutsideText{ journalPath } );
        }

        // A read that found its image beside the main file: says so, naming both files, and gives the first step
        // that makes the image the main file again.
        uint32_t startRecovery( SaveDataProviderOperation* pOperation, FileSaveDataEntry* pEntry, uint32_t file,
                                const MemoryRange& image )
        {
            char mainPath[ PathCapacity ];
            char readPath[ PathCapacity ];
            formatNativeFilePath( mainPath, pOperation, pEntry, ReadFile_Main );
            formatNativeFilePath( readPath, pOperation, pEntry, file );
            // The main file's finding decides both the message and which cleanup the chain begins
            // with.
            const FileFinding main = FileFinding( pEntry->findings[ ReadFile_Main ] );
            const char* pState = main == FileFinding_Damaged
                                     ? getSaveContainerImageProblemText( pEntry->problems[ ReadFile_Main ] )
                                 : main == FileFinding_Empty ? "is empty"
                                                             : "is missing";
            traceWarning( "[savedata] Container file '%k' %s; the container is read from '%k' instead.\n",
                          OutsideText{ mainPath }, pState, OutsideText{ readPath } );
            if( main == FileFinding_Damaged )
            {
                traceWarning( "[savedata] The damaged container file '%k' is kept as '%k.damaged'.\n",
                              OutsideText{ mainPath }, OutsideText{ mainPath } );
            }
            pEntry->recoveredFrom = file;
            pEntry->recovered = image;
            const uint32_t write = file == ReadFile_Journal ? Step_PromoteJournal : Step_WriteRecovered;
            // Damaged main: delete an old '.damaged', set the main aside, then promote. Empty
            // main: delete it, then promote. Missing main: promote at once, by renaming the
            // journal or by writing the backup's image into the journal first. Example: main
            // missing, image from the backup gives Step_WriteRecovered, then Step_PromoteJournal.
            return main == FileFinding_Damaged ? Step_DeleteOldDamaged
                   : main == FileFinding_Empty ? Step_DeleteUnsoundMain
                                               : write;
        }

        // Applies one finished command to the operation that issued it: a mount or unmount result
        // changes the operation's state, and an entry's result decides that entry's next step,
        // which advanceEntry then issues. pollOperation calls it for whichever operation issued
        // the command, not only the one being polled.
        void feedFileResult( SaveDataProviderOperation* pOperation, const FileCommandResult& result )
        {
            MemoryAllocator* pAllocator = pOperation->pProvider->pAllocator;
            // Guards against counting below 0 if a result arrives that was not counted.
            if( pOperation->pendingCommands != 0u )
            {
                --pOperation->pendingCommands;
            }
            // The low word of the user data is the entry index, or NoEntry for a mount or unmount.
            const uint32_t index = uint32_t( result.userData.words[ 1 ] );
            if( index == NoEntry )
            {
                // A mount or unmount of the user's folder.
                if( pOperation->state == State_MountWait )
                {
                    if( result.error != ErrorId_Ok )
                    {
                        SystemErrorText text;
                        traceError( "[savedata] Could not open the save folder '%k': %s\n",
                                    OutsideText{ pOperation->pContainer->nativePath },
                                    describeSystemError( &text, result.systemError, result.error ) );
                        // With the mount failed, a Retry returns to State_Mount, which rebuilds
                        // the native path and mounts again.
                        pOperation->pContainer->mountHandle = 0u;
                        fail( pOperation, result.error, State_Mount );
                    }
                    else
                    {
                        pOperation->pContainer->mountHandle = result.handle;
                        pOperation->state = State_Done;
                    }
                }
                else if( pOperation->state == State_UnmountWait )
                {
                    if( result.error != ErrorId_Ok )
                    {
                        // The mount handle is kept, so a Retry sends the unmount again.
                        fail( pOperation, result.error, State_Unmount );
                    }
                    else
                    {
                        // The state machine releases the queue and the container next.
                        pOperation->pContainer->mountHandle = 0u;
                    }
                }
                return;
            }
            // An index beyond the entries is dropped; only the buffer it may carry is freed.
            if( index >= pOperation->entryCount )
            {
                MemoryAllocator::freeIfSet( pAllocator, result.data.pData );
                return;
            }
            FileSaveDataEntry* pEntry = &pOperation->pEntries[ index ];
            // Cleared before the switch so that advanceEntry, called at the end, can issue the
            // entry's next command.
            pEntry->waiting = false;
            switch( pEntry->step )
            {
            case Step_ReadWait:
            {
                // issuingStep is the read step that issued this command; subtracting Step_ReadMain
                // gives its ReadFile index.
                const uint32_t file = pEntry->issuingStep - Step_ReadMain;
                // ErrorId_FileNotFound passes through as a missing file; any other error stops
                // this entry without trying the journal or backup.
                if( result.error != ErrorId_Ok && result.error != ErrorId_FileNotFound )
                {
                    // A file that is there but cannot be read is not passed over: the player is asked.
                    MemoryAllocator::freeIfSet( pAllocator, result.data.pData );
                    traceFileFailure( pOperation, pEntry, pEntry->issuingStep, result.error, result.systemError );
                    recordFileError( pOperation, pEntry, result.error );
                    pEntry->step = Step_Finished;
                    break;
                }
                FileFinding finding = FileFinding_Missing;
                SaveContainerImageProblem problem = SaveContainerImageProblem_None;
                if( result.error == ErrorId_Ok )
                {
                    // All-zero data is not checked: it counts as empty, not as damaged.
                    problem = hasNonZeroByte( result.data ) ? checkContainerImage( result.data.pData, result.data.size )
                                                            : SaveContainerImageProblem_None;
                    const SaveContainerImageExpectation& expectation = pOperation->expectation;
                    // The caller's expectation is asked only about images that passed the format
                    // check; a refusal turns the image into a damaged one with the problem
                    // NotExpected.
                    if( problem == SaveContainerImageProblem_None && hasNonZeroByte( result.data ) &&
                        expectation.pAccepts != nullptr )
                    {
                        char path[ PathCapacity ];
                        formatNativeFilePath( path, pOperation, pEntry, file );
                        if( !expectation.pAccepts( expectation, static_cast< const uint8_t* >( result.data.pData ),
                                                   result.data.size, path ) )
                        {
                            problem = SaveContainerImageProblem_NotExpected;
                        }
                    }
                    // No non-zero byte means Empty; otherwise any problem means Damaged, and none
                    // means Sound.
                    finding = !hasNonZeroByte( result.data )              ? FileFinding_Empty
                              : problem != SaveContainerImageProblem_None ? FileFinding_Damaged
                                                                          : FileFinding_Sound;
                }
                pEntry->findings[ file ] = finding;
                pEntry->problems[ file ] = problem;
                if( finding == FileFinding_Sound )
                {
                    // The entry's read slot takes over the buffer, and with it the duty to free
                    // it.
                    setReadEntry( pOperation, uint32_t( index ), ErrorId_Ok, result.data );
                    if( file == ReadFile_Main )
                    {
                        // A sound main file may still have a journal left by a cut-off write; that
                        // is traced but not touched.
                        traceUnfinishedJournal( pOperation, pEntry );
                    }
                    // An image found elsewhere than the main file starts the recovery chain before
                    // the entry finishes.
                    pEntry->step = file == ReadFile_Main ? Step_Finished
                                                         : startRecovery( pOperation, pEntry, file, result.data );
                    break;
                }
                MemoryAllocator::freeIfSet( pAllocator, result.data.pData );
                // Falls back main to journal, journal to backup; only after the backup is the
                // search over.
                if( file != ReadFile_Backup )
                {
                    pEntry->step = file == ReadFile_Main ? Step_ReadJournal : Step_ReadBackup;
                    break;
                }
                // No sound image anywhere puts ErrorId_NotFound or ErrorId_CorruptData into the
                // entry's read slot, but records no file error, so the read operation still
                // succeeds and the caller sees the error per entry.
                setReadEntry( pOperation, uint32_t( index ), reportNoSoundImage( pOperation, pEntry ), MemoryRange{} );
                pEntry->step = Step_Finished;
                break;
            }
            case Step_PromoteWait:
                // A missing file is fine in the recovery chain: an old '.damaged' that does not
                // exist, for example.
                if( result.error == ErrorId_Ok || result.error == ErrorId_FileNotFound )
                {
                    pEntry->step = pEntry->nextStep;
                    if( pEntry->step == Step_Finished )
                    {
                        // Synced once the image is the main file again, so that the renames last.
                        platform::syncNativeFolder( pOperation->pContainer->nativePath );
                    }
                }
                else
                {
                    // The image has already been handed to the read data, so this only warns and
                    // ends the entry.
                    traceRecoveryFailure( pOperation, pEntry, result.error, result.systemError );
                    pEntry->step = Step_Finished;
                }
                break;
            case Step_WriteWait:
            {
                // On the first write of a new container there is no backup to delete and no main
                // file to rotate; both report ErrorId_FileNotFound and the chain goes on to rename
                // the journal to main.
                const bool missingIsFine = result.error == ErrorId_FileNotFound &&
                                           ( pEntry->issuingStep == Step_DeleteBackup ||
                                             pEntry->issuingStep == Step_RenameMainToBackup );
                ErrorId error = result.error;
                // The stats check passes only for an existing main file at least as long as the
                // append position: position 4096 with a file of 4000 bytes gives
                // ErrorId_InvalidState.
                if( error == ErrorId_Ok && pEntry->issuingStep == Step_CheckMainForAppend )
                {
                    // Shorter, or gone: the records before the position are not there to continue.
                    error = !result.stats.exists                   ? ErrorId_FileNotFound
                            : result.stats.size < pEntry->position ? ErrorId_InvalidState
                                                                   : ErrorId_Ok;
                }
                if( error == ErrorId_Ok || missingIsFine )
                {
                    pEntry->step = pEntry->nextStep;
                    // An append renames nothing, so only the rename chain syncs the folder.
                    if( pEntry->step == Step_Finished && pEntry->issuingStep != Step_AppendMain )
                    {
                        // The renames are durable only with the folder synced.
                        platform::syncNativeFolder( pOperation->pContainer->nativePath );
                    }
                }
                else
                {
                    traceFileFailure( pOperation, pEntry, pEntry->issuingStep, error, result.systemError );
                    recordFileError( pOperation, pEntry, error );
                    pEntry->step = Step_AfterFailure;
                }
                break;
            }
            // Missing files are fine for a delete; any other failure ends the entry and skips its
            // remaining deletes.
            case Step_DeleteWait:
                if( result.error == ErrorId_Ok || result.error == ErrorId_FileNotFound )
                {
                    pEntry->step = pEntry->nextStep;
                }
                else
                {
                    traceFileFailure( pOperation, pEntry, pEntry->issuingStep, result.error, result.systemError );
                    recordFileError( pOperation, pEntry, result.error );
                    pEntry->step = Step_Finished;
                }
                break;
            // A result for an entry that is not waiting in a known step only has its buffer freed.
            default:
                MemoryAllocator::freeIfSet( pAllocator, result.data.pData );
                break;
            }
            // Issues the entry's next command, or resolves steps without commands, until it waits
            // again or finishes.
            advanceEntry( pOperation, uint32_t( index ) );
        }

        // Starts every entry of a phase, from firstStep when restarting with their per-file read
        // state reset.
        void startEntries( SaveDataProviderOperation* pOperation, bool restart )
        {
            // A new attempt of the phase starts with no file error, so a failure of an earlier
            // attempt does not fail a retry that succeeds.
            pOperation->firstFileError = ErrorId_Ok;
            for( uint32_t i = 0u; i < pOperation->entryCount; ++i )
            {
                FileSaveDataEntry& entry = pOperation->pEntries[ i ];
                if( restart )
                {
                    entry.step = entry.firstStep;
                    entry.error = ErrorId_Ok;
                    entry.waiting = false;
                    for( uint32_t file = 0u; file < ReadFile_Count; ++file )
                    {
                        entry.findings[ file ] = FileFinding_Missing;
                        entry.problems[ file ] = SaveContainerImageProblem_None;
                    }
                }
                advanceEntry( pOperation, i );
            }
        }

        // Frees read data that the operation still owns; once handed to pResultValue the pointer
        // is null and nothing is freed.
        void freeReadDataOf( SaveDataProviderOperation* pOperation )
        {
            if( pOperation->pReadData != nullptr )
            {
                pOperation->pProvider->freeReadData( pOperation->pReadData );
                pOperation->pReadData = nullptr;
            }
        }

        // The player interaction for a failed phase: {type, allowed results}, or type 0 when none is asked.
        void askPlayer( SaveDataProviderOperation* pOperation )
        {
            const ErrorId error = pOperation->errorToReport;
            uint32_t type = SaveDataInteractionType_WriteError;
            uint32_t allowed = SaveDataAllowed_RetryCancel;
            switch( pOperation->failedState )
            {
            case State_Mount:
                // A user who is not signed in is not asked; the operation ends with that error.
                if( error == ErrorId_UserIsNotSignedIn )
                {
                    pOperation->state = State_Done;
                    return;
                }
                // Mount prompts: corrupt data offers retry or erase, a full disk retry or cancel,
                // any other error retry, erase or cancel.
                type = error == ErrorId_CorruptData ? SaveDataInteractionType_SaveGameCorrupt
                       : error == ErrorId_DiskFull  ? SaveDataInteractionType_NotEnoughSpace
                                                    : SaveDataInteractionType_CreateFailed;
                allowed = error == ErrorId_CorruptData ? SaveDataAllowed_RetryErase
                          : error == ErrorId_DiskFull  ? SaveDataAllowed_RetryCancel
                                                       : SaveDataAllowed_RetryEraseCancel;
                break;
            case State_Unmount:
                type = error == ErrorId_DiskFull ? SaveDataInteractionType_NotEnoughSpace : SaveDataInteractionType_WriteError;
                allowed = SaveDataAllowed_RetryErase;
                break;
            case State_Read:
                type = SaveDataInteractionType_ReadError;
                allowed = SaveDataAllowed_RetryEraseCancel;
                break;
            case State_Update:
                type = error == ErrorId_DiskFull ? SaveDataInteractionType_NotEnoughSpace : SaveDataInteractionType_WriteError;
                break;
            default:  // delete files
                type = SaveDataInteractionType_EraseFailed;
                break;
            }
            // A lasting failure is always reported as attempt 0, whatever failures says, since a
            // retry cannot change it.
            const uint32_t attempt = pOperation->lastingFailure != 0u ? 0u : pOperation->failures;
            const uint32_t id = pOperation->pProvider->pUserAccess != nullptr
                                    ? pOperation->pProvider->pUserAccess->createPlayerInteraction(
                                          pOperation->pContainer->pUser->handle, type, allowed, attempt )
                                    : 0u;
            // With no user access, or when no interaction is created, the operation ends as
            // canceled.
            if( id == 0u )
            {
                pOperation->errorToReport = ErrorId_Canceled;
                pOperation->state = State_Done;
                return;
            }
            pOperation->interactionId = id;
            pOperation->state = State_Answer;
        }

        // Applies the player's answer: Cancel ends the operation as canceled, Retry resumes at the
        // failed phase, and Erase on a failed mount, unmount or read clears the stored data before
        // going on.
        void answer( SaveDataProviderOperation* pOperation, uint32_t response )
        {
            const uint32_t failed = pOperation->failedState;
            if( response == SaveDataInteractionResult_Cancel )
            {
                pOperation->errorToReport = ErrorId_Canceled;
                pOperation->state = State_Done;
            }
            else if( response == SaveDataInteractionResult_Retry )
            {
                // A retry runs the whole phase again from its start state: the mount rebuilds the
                // native path, the read rebuilds its read data, the update restarts every entry
                // from firstStep.
                pOperation->errorToReport = ErrorId_Ok;
                pOperation->state = failed;
            }
            else if( response == SaveDataInteractionResult_Erase &&
                     ( failed == State_Mount || failed == State_Unmount || failed == State_Read ) )
            {
                pOperation->errorToReport = ErrorId_Ok;
                // A failed read erases only this operation's files and then reads again, so the
                // container opens empty; a failed mount or unmount erases the whole native folder
                // and then retries that state.
                if( failed == State_Read )
                {
                    pOperation->state = State_DeleteFiles;
                }
                else
                {
                    pOperation->continueAfterErase = failed;
                    pOperation->state = State_Erase;
                }
            }
            else
            {
                static constexpr const char* s_names[] = { "Retry", "Disable", "Erase", "DeviceSelection",
                                                           "Overwrite", "Cancel", "Ok" };
                traceError( "[savedata] Invalid interaction response: %s.\n", response < 7u ? s_names[ response ] : "Unknown" );
            }
        }

        // Runs states one after another until one has to wait.
        void runStateMachine( SaveDataProviderOperation* pOperation )
        {
            // Cached once; State_UnmountWait frees the container and returns at once, so it is not
            // used after that.
            SaveDataProviderContainer* pContainer = pOperation->pContainer;
            for( ;; )
            {
                switch( pOperation->state )
                {
                case State_Mount:
                {
                    // Rebuilt on every mount attempt, so a retry uses the current folder setting
                    // and slot.
                    ErrorId error = composeNativeFolder( pContainer->nativePath, pContainer );
                    if( error == ErrorId_Ok )
                    {
                        // Cleared so that the system error reported after a failed creation is the
                        // one it caused.
                        clearLastSystemError();
                        error = createNativeDirectoryRecursive( pContainer->nativePath );
                        if( error != ErrorId_Ok )
                        {
                            SystemErrorText text;
                            traceError( "[savedata] Could not create the save folder '%k': %s\n",
                                        OutsideText{ pContainer->nativePath },
                                        describeSystemError( &text, getLastSystemError(), error ) );
                        }
                    }
                    Result< FileCommand* > started{ error, nullptr };
                    if( error == ErrorId_Ok )
                    {
                        started = FileSystem::mountNativeDirectoryAsync( pContainer->pQueue, pContainer->virtualPath,
                                                                         pContainer->nativePath,
                                                                         makeUserData( pOperation, NoEntry ) );
                    }
                    // A missing command counts as ErrorId_OutOfMemory here, while advanceEntry
                    // waits for the next poll instead.
                    if( started.error != ErrorId_Ok || started.value == nullptr )
                    {
                        // break, not return: the loop goes on to State_Ask in the same call.
                        fail( pOperation, started.error != ErrorId_Ok ? started.error : ErrorId_OutOfMemory, State_Mount );
                        break;
                    }
                    ++pOperation->pendingCommands;
                    pOperation->state = State_MountWait;
                    return;
                }
                case State_Unmount:
                {
                    // Never mounted, or the mount already undone: no command is needed, and
                    // State_UnmountWait frees the container at once.
                    if( pContainer->mountHandle == 0u )
                    {
                        pOperation->state = State_UnmountWait;
                        break;
                    }
                    const Result< FileCommand* > started = FileSystem::startUnmount(
                        pContainer->pQueue, pContainer->mountHandle, makeUserData( pOperation, NoEntry ) );
                    if( started.error != ErrorId_Ok || started.value == nullptr )
                    {
                        fail( pOperation, started.error != ErrorId_Ok ? started.error : ErrorId_OutOfMemory, State_Unmount );
                        break;
                    }
                    ++pOperation->pendingCommands;
                    pOperation->state = State_UnmountWait;
                    return;
                }
                case State_MountWait:
                    return;
                case State_UnmountWait:
                    // Waits until the unmount result has been fed back, which clears the mount
                    // handle.
                    if( pOperation->pendingCommands != 0u )
                    {
                        return;
                    }
                    // Unmounted (or never mounted): the storage is gone.
                    freeContainer( pOperation->pProvider, pContainer );
                    pOperation->state = State_Done;
                    return;
                case State_Erase:
                {
                    // Deletes the storage's whole native folder, so every container file in it
                    // goes, not only this operation's files.
                    char folder[ PathCapacity ];
                    ErrorId error = composeNativeFolder( folder, pContainer );
                    if( error == ErrorId_Ok )
                    {
                        error = deleteNativeDirectory( folder );
                    }
                    pOperation->state = State_EraseDone;
                    // A folder that is already gone counts as erased.
                    if( error != ErrorId_Ok && error != ErrorId_FileNotFound )
                    {
                        // No interaction of its own: the operation ends with the erase's error.
                        pOperation->errorToReport = error;
                        pOperation->state = State_Done;
                    }
                    break;
                }
                case State_EraseDone:
                    // After an erase for a failed mount or unmount, that state runs again;
                    // mounting recreates the deleted folder.
                    pOperation->state = pOperation->continueAfterErase;
                    break;
                case State_Read:
                {
                    // Read data from an earlier attempt is discarded before a new one is built.
                    freeReadDataOf( pOperation );
                    // Reset per attempt, so a folder removed between tries is asked about with its
                    // real attempt count.
                    pOperation->lastingFailure = 0u;
                    if( refuseFolderInFilePlace( pOperation ) )
                    {
                        // What the system answers when a folder is opened as a file.
                        fail( pOperation, ErrorId_NoPermission, State_Read );
                        pOperation->lastingFailure = 1u;
                        break;
                    }
                    SaveDataProviderReadData* pReadData = newObject< SaveDataProviderReadData >(
                        pOperation->pProvider->pAllocator, QUOR_NEW_NAME( SaveDataProviderReadData ) );
                    SaveDataProviderReadEntry* pEntries = static_cast< SaveDataProviderReadEntry* >(
                        pOperation->pProvider->pAllocator->allocate(
                            sizeof( SaveDataProviderReadEntry ) * pOperation->entryCount, 16u, 0u,
                            QUOR_NEW_NAME( SaveDataProviderReadData ) ) );
                    if( pReadData == nullptr || pEntries == nullptr )
                    {
                        MemoryAllocator::freeIfSet( pOperation->pProvider->pAllocator, pReadData );
                        MemoryAllocator::freeIfSet( pOperation->pProvider->pAllocator, pEntries );
                        fail( pOperation, ErrorId_OutOfMemory, State_Read );
                        break;
                    }
                    *pReadData = SaveDataProviderReadData{ pEntries, pOperation->entryCount };
                    for( uint32_t i = 0u; i < pOperation->entryCount; ++i )
                    {
                        // Every slot starts as an error with no data, so an entry that never finds
                        // an image leaves nothing for freeReadData to free.
                        pEntries[ i ] = SaveDataProviderReadEntry{ ErrorId_GenericError, nullptr, 0u };
                    }
                    pOperation->pReadData = pReadData;
                    pOperation->state = State_ReadWait;
                    startEntries( pOperation, true );
                    break;
                }
                case State_ReadWait:
                case State_UpdateWait:
                case State_DeleteWait:
                {
                    // Entries that could not issue their command last time try again.
                    for( uint32_t i = 0u; i < pOperation->entryCount; ++i )
                    {
                        advanceEntry( pOperation, i );
                    }
                    // Results still out are fed back by pollOperation before this state runs
                    // again.
                    if( pOperation->pendingCommands != 0u )
                    {
                        return;
                    }
                    for( uint32_t i = 0u; i < pOperation->entryCount; ++i )
                    {
                        // An entry that is not finished, such as one still without a command to
                        // issue, keeps the phase waiting.
                        if( pOperation->pEntries[ i ].step != Step_Finished )
                        {
                            return;
                        }
                    }
                    const uint32_t state = pOperation->state;
                    // One file error fails the whole phase; a failed read gives up its partial
                    // read data, so a retry starts from nothing.
                    if( pOperation->firstFileError != ErrorId_Ok )
                    {
                        if( state == State_ReadWait )
                        {
                            freeReadDataOf( pOperation );
                        }
                        fail( pOperation, pOperation->firstFileError,
                              state == State_ReadWait ? State_Read : state == State_UpdateWait ? State_Update : State_DeleteFiles );
                        break;
                    }
                    if( state == State_ReadWait )
                    {
                        // The read data now belongs to the caller through the result; with
                        // pReadData null, releaseOperation does not free it.
                        pOperation->pResultValue = pOperation->pReadData;
                        pOperation->pReadData = nullptr;
                        pOperation->state = State_Done;
                    }
                    else if( state == State_UpdateWait )
                    {
                        pOperation->state = State_Done;
                    }
                    else
                    {
                        pOperation->state = State_Read;  // read again: the container then opens empty
                    }
                    break;
                }
                case State_Update:
                    // Each entry starts at the step chosen from its update kind: a journal write,
                    // an append check or a delete.
                    pOperation->state = State_UpdateWait;
                    startEntries( pOperation, true );
                    break;
                case State_DeleteFiles:
                    // The delete chain is started by swapping firstStep, and restoring it below
                    // keeps the later read starting from the main file.
                    for( uint32_t i = 0u; i < pOperation->entryCount; ++i )
                    {
                        pOperation->pEntries[ i ].firstStep = Step_DeleteMain;
                    }
                    pOperation->state = State_DeleteWait;
                    startEntries( pOperation, true );
                    // A later read starts each entry from the main file again.
                    for( uint32_t i = 0u; i < pOperation->entryCount; ++i )
                    {
                        pOperation->pEntries[ i ].firstStep = Step_ReadMain;
                    }
                    break;
                case State_Ask:
                    // askPlayer leaves either State_Answer, which waits for the player, or
                    // State_Done, which the next loop turn ends on.
                    askPlayer( pOperation );
                    if( pOperation->state == State_Answer )
                    {
                        return;
                    }
                    break;
                case State_Answer:
                    traceError( "[savedata] pInterectionResult in updateOperationErrorWait is nullptr. should not "
                                "happen more than 2 times.\n " );
                    return;
                // Covers State_Done: the operation has nothing more to run.
                default:
                    return;
                }
            }
        }

        // Allocates an operation in its start state, links it into the container's list, and gives
        // it zeroed entries; on any allocation failure nothing stays allocated or linked.
        SaveDataProviderOperation* createOperation( FileSaveDataProvider* pProvider, uint32_t kind, uint32_t state,
                                                    SaveDataProviderContainer* pContainer, uint32_t entryCount )
        {
            SaveDataProviderOperation* pOperation =
                newObject< SaveDataProviderOperation >( pProvider->pAllocator, "new:FileSaveDataOperation" );
            if( pOperation == nullptr )
            {
                return nullptr;
            }
            *pOperation = SaveDataProviderOperation{};
            pOperation->pProvider = pProvider;
            pOperation->resultError = ErrorId_Ok;
            pOperation->kind = kind;
            pOperation->state = state;
            pOperation->pContainer = pContainer;
            // Without an erase after a failed mount or unmount, an erase ends the operation.
            pOperation->continueAfterErase = State_Done;
            if( pContainer != nullptr )
            {
                attachOperation( pContainer, pOperation );
            }
            // Open and close operations pass 0 and have no entries.
            if( entryCount != 0u )
            {
                pOperation->pEntries = static_cast< FileSaveDataEntry* >( pProvider->pAllocator->allocate(
                    sizeof( FileSaveDataEntry ) * entryCount, 16u, AllocationFlag_Zero, "FileSaveDataEntry" ) );
                if( pOperation->pEntries == nullptr )
                {
                    if( pContainer != nullptr )
                    {
                        detachOperation( pContainer, pOperation );
                    }
                    pProvider->pAllocator->free( pOperation, 0u );
                    return nullptr;
                }
                memset( pOperation->pEntries, 0, sizeof( FileSaveDataEntry ) * entryCount );
                pOperation->entryCount = entryCount;
            }
            return pOperation;
        }

        // Fills an entry's paths and names from the container's mount point. Example: mount point
        // '/save_7/world' and name 'level' give '/save_7/world/level', '.journal', '.backup' and
        // '.damaged' paths, and the names 'level', 'level.backup' and 'level.damaged'. False when
        // any of them does not fit.
        bool setEntryPaths( FileSaveDataEntry* pEntry, const SaveDataProviderContainer* pContainer, const char* pName )
        {
            const FormatToBufferResult main =
                formatStringToBuffer( pEntry->mainPath, sizeof( pEntry->mainPath ), "%s/%s", pContainer->virtualPath, pName );
            const FormatToBufferResult journal = formatStringToBuffer(
                pEntry->journalPath, sizeof( pEntry->journalPath ), "%s/%s.journal", pContainer->virtualPath, pName );
            const FormatToBufferResult backup = formatStringToBuffer(
                pEntry->backupPath, sizeof( pEntry->backupPath ), "%s/%s.backup", pContainer->virtualPath, pName );
            const FormatToBufferResult mainName = formatStringToBuffer( pEntry->mainName, sizeof( pEntry->mainName ), "%s", pName );
            const FormatToBufferResult backupName =
                formatStringToBuffer( pEntry->backupName, sizeof( pEntry->backupName ), "%s.backup", pName );
            const FormatToBufferResult damaged = formatStringToBuffer(
                pEntry->damagedPath, sizeof( pEntry->damagedPath ), "%s/%s.damaged", pContainer->virtualPath, pName );
            const FormatToBufferResult damagedName =
                formatStringToBuffer( pEntry->damagedName, sizeof( pEntry->damagedName ), "%s.damaged", pName );
            return main.error == ErrorId_Ok && journal.error == ErrorId_Ok && backup.error == ErrorId_Ok &&
                   mainName.error == ErrorId_Ok && backupName.error == ErrorId_Ok && damaged.error == ErrorId_Ok &&
                   damagedName.error == ErrorId_Ok;
        }
    }

    // Native path of a container's main file, built from the user's folder for an empty storage
    // name and the file name written from the container key.
    ErrorId formatSaveContainerNativePath( char* pBuffer, size_t capacity, const SaveContainerId& id )
    {
        char folder[ PathCapacity ];
        const ErrorId error = composeNativeFolder( folder, sizeof( folder ), id.userHandle, "", false );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        char name[ SaveContainerFileNameCapacity ];
        // The file name comes from the key, not from a storage name.
        writeSaveContainerFileName( name, id.key );
        const uint64_t length = strlen( folder );
        const char* pSeparator = length != 0u && folder[ length - 1u ] == '/' ? "" : "/";
        return formatStringToBuffer( pBuffer, capacity, "%s%s%s", folder, pSeparator, name ).error;
    }

    // A failure text that names a folder standing where a container file belongs, or the plain
    // error text otherwise. The result may point into pText, which must outlive it.
    const char* describeSaveContainerFailure( SaveContainerFailureText* pText, const SaveContainerId& id, ErrorId error )
    {
        char mainPath[ PathCapacity ];
        char folder[ PathCapacity ];
        if( formatSaveContainerNativePath( mainPath, sizeof( mainPath ), id ) != ErrorId_Ok ||
            !findFolderInFilePlace( folder, mainPath ) )
        {
            return getErrorText( error );
        }
        // The main file itself is the folder: the bare text suffices; for the journal or backup
        // the folder's path is quoted in front of it.
        if( isStringEqual( folder, mainPath ) )
        {
            return FolderInFilePlaceText;
        }
        formatStringToBuffer( pText->text, sizeof( pText->text ), "'%k' %s", OutsideText{ folder },
                              FolderInFilePlaceText );
        return pText->text;
    }

    // The second argument is not used.
    SaveDataProvider* createFileSaveDataProvider( MemoryAllocator* pAllocator, void* )
    {
        return newObject< FileSaveDataProvider >( pAllocator, QUOR_NEW_NAME( FileSaveDataProvider ) );
    }

    // Keeps the settings' services and copies of the two names; false when there is no file system
    // or a copy could not be allocated.
    bool FileSaveDataProvider::initialize( MemoryAllocator* pMemoryAllocator, const SaveDataProviderSettings& settings )
    {
        pAllocator = pMemoryAllocator;
        pUserAccess = settings.pUserAccess;
        pFileSystem = static_cast< FileSystem* >( settings.pFileSystem );
        pTaskSystem = settings.pTaskSystem;
        // Two user slots, both free (handle 0).
        users[ 0 ] = UserRecord{ 0u };
        users[ 1 ] = UserRecord{ 0u };
        pFirstName = duplicateString( pAllocator, settings.pFirstName != nullptr ? settings.pFirstName : "" );
        pSecondName = duplicateString( pAllocator, settings.pSecondName != nullptr ? settings.pSecondName : "" );
        return pFileSystem != nullptr && pFirstName != nullptr && pSecondName != nullptr;
    }

    void FileSaveDataProvider::shutdown( MemoryAllocator* )
    {
        MemoryAllocator::freeIfSet( pAllocator, pFirstName );
        MemoryAllocator::freeIfSet( pAllocator, pSecondName );
        pFirstName = nullptr;
        pSecondName = nullptr;
        pFileSystem = nullptr;
        pUserAccess = nullptr;
        pTaskSystem = nullptr;
    }

    // Reserves the user's slot, from getSaveDataSlotIndex, for the handle; the returned pointer is
    // the slot's record itself.
    Result< SaveDataProviderUser* > FileSaveDataProvider::openUser( UserHandle handle )
    {
        const int32_t slot = getSaveDataSlotIndex( handle );
        // Handle 0 marks a free slot, so it cannot be opened; a negative slot means the handle has
        // no slot.
        if( handle == 0u || slot < 0 )
        {
            return Result< SaveDataProviderUser* >::failure( ErrorId_InvalidArgument );
        }
        // Only one open user per slot; a second open fails until closeUser frees the slot.
        if( users[ slot ].handle != 0u )
        {
            return Result< SaveDataProviderUser* >::failure( ErrorId_AlreadyExists );
        }
        users[ slot ].handle = handle;
        return Result< SaveDataProviderUser* >::success( reinterpret_cast< SaveDataProviderUser* >( &users[ slot ] ) );
    }

    // Frees the slot for the next openUser; containers opened for it are not touched here.
    void FileSaveDataProvider::closeUser( SaveDataProviderUser* pUser )
    {
        reinterpret_cast< UserRecord* >( pUser )->handle = 0u;
    }

    // Creates the container record and its own command queue, builds the virtual mount path and
    // starts the mount. On any failure before the operation exists, the queue and record are freed
    // again.
    Result< SaveDataProviderOperation* > FileSaveDataProvider::startOpenContainer(
        SaveDataProviderUser* pUser, const SaveDataProviderOpenArguments& arguments )
    {
        SaveDataProviderContainer* pContainer =
            newObject< SaveDataProviderContainer >( pAllocator, "new:FileSaveDataContainer" );
        if( pContainer == nullptr )
        {
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        *pContainer = SaveDataProviderContainer{};
        pContainer->pUser = reinterpret_cast< UserRecord* >( pUser );
        pContainer->pArgument = arguments.pArgument;
        // An absent name is stored as empty, so the container uses the user's folder itself.
        copyString( pContainer->name, sizeof( pContainer->name ), arguments.pName != nullptr ? arguments.pName : "" );
        const FileCommandQueueDescription description{ 1u, 128u, nullptr, nullptr, "FileSaveDataProvider" };
        const Result< FileCommandQueue* > queue = FileCommandQueue::create( pFileSystem, description );
        if( queue.error != ErrorId_Ok )
        {
            MemoryAllocator::deleteObject( pAllocator, pContainer );
            return Result< SaveDataProviderOperation* >::failure( queue.error );
        }
        pContainer->pQueue = queue.value;
        // Example: handle 5 with name 'world' gives '/save_5/world'; with no name, '/save_5'.
        const FormatToBufferResult formatted =
            pContainer->name[ 0 ] != '\0'
                ? formatStringToBuffer( pContainer->virtualPath, sizeof( pContainer->virtualPath ), "/save_%u/%s",
                                        pContainer->pUser->handle, pContainer->name )
                : formatStringToBuffer( pContainer->virtualPath, sizeof( pContainer->virtualPath ), "/save_%u",
                                        pContainer->pUser->handle );
        SaveDataProviderOperation* pOperation =
            formatted.error == ErrorId_Ok
                ? createOperation( this, SaveDataProviderOperationKind_OpenContainer, State_Mount, pContainer, 0u )
                : nullptr;
        // A failed path format or operation allocation both end here, reported by the format error
        // when there was one.
        if( pOperation == nullptr )
        {
            FileSystem::releaseCommandQueue( pFileSystem, pContainer->pQueue );
            MemoryAllocator::deleteObject( pAllocator, pContainer );
            return Result< SaveDataProviderOperation* >::failure( formatted.error != ErrorId_Ok ? formatted.error
                                                                                                : ErrorId_OutOfMemory );
        }
        pOperation->pResultValue = pContainer;
        // Runs the state machine once now, so the mount command is usually already out when the
        // caller starts polling.
        runStateMachine( pOperation );
        return Result< SaveDataProviderOperation* >::success( pOperation );
    }

    // Starts unmounting the container; once the unmount has finished, the state machine frees the
    // container and its queue.
    Result< SaveDataProviderOperation* > FileSaveDataProvider::startCloseContainer( SaveDataProviderContainer* pContainer )
    {
        SaveDataProviderOperation* pOperation =
            createOperation( this, SaveDataProviderOperationKind_CloseContainer, State_Unmount, pContainer, 0u );
        if( pOperation == nullptr )
        {
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        runStateMachine( pOperation );
        return Result< SaveDataProviderOperation* >::success( pOperation );
    }

    // One entry per file name, each read main first; the expectation judges every image that
    // passes the format check.
    Result< SaveDataProviderOperation* > FileSaveDataProvider::startReadData(
        SaveDataProviderContainer* pContainer, const char* const* ppFileNames, uint32_t count,
        const SaveContainerImageExpectation& expectation )
    {
        SaveDataProviderOperation* pOperation =
            createOperation( this, SaveDataProviderOperationKind_ReadData, State_Read, pContainer, count );
        if( pOperation == nullptr )
        {
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        // The expectation is copied into the operation, so it is used after this call returns.
        pOperation->expectation = expectation;
        for( uint32_t i = 0u; i < count; ++i )
        {
            // A name that makes any path too long releases the whole operation.
            if( !setEntryPaths( &pOperation->pEntries[ i ], pContainer, ppFileNames[ i ] ) )
            {
                releaseOperation( pOperation );
                return Result< SaveDataProviderOperation* >::failure( ErrorId_PathTooLong );
            }
            pOperation->pEntries[ i ].firstStep = Step_ReadMain;
        }
        runStateMachine( pOperation );
        return Result< SaveDataProviderOperation* >::success( pOperation );
    }

    // Frees each entry's image, then the entry array and the record; it takes null without effect.
    void FileSaveDataProvider::freeReadData( SaveDataProviderReadData* pReadData )
    {
        if( pReadData == nullptr )
        {
            return;
        }
        for( uint32_t i = 0u; i < pReadData->count; ++i )
        {
            MemoryAllocator::freeIfSet( pAllocator, pReadData->pEntries[ i ].pData );
        }
        // Freed after the loop: the loop reads the entries' data pointers from this array.
        pAllocator->free( pReadData->pEntries, 0u );
        pAllocator->free( pReadData, 0u );
    }

    // One entry per update, each starting at the step of its kind; the entries' bytes are used in
    // place, not copied here.
    Result< SaveDataProviderOperation* > FileSaveDataProvider::startUpdateData( SaveDataProviderContainer* pContainer,
                                                                                const SaveDataProviderUpdateEntry* pEntries,
                                                                                uint32_t count )
    {
        SaveDataProviderOperation* pOperation =
            createOperation( this, SaveDataProviderOperationKind_UpdateData, State_Update, pContainer, count );
        if( pOperation == nullptr )
        {
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        for( uint32_t i = 0u; i < count; ++i )
        {
            FileSaveDataEntry& entry = pOperation->pEntries[ i ];
            // An unknown kind and a path that does not fit are both reported as
            // ErrorId_InvalidArgument.
            if( pEntries[ i ].kind > SaveDataUpdateKind_Append || !setEntryPaths( &entry, pContainer, pEntries[ i ].pFileName ) )
            {
                releaseOperation( pOperation );
                return Result< SaveDataProviderOperation* >::failure( ErrorId_InvalidArgument );
            }
            // Write starts with the journal, Append with the check of the main file's length, and
            // the remaining kind deletes all three files.
            entry.firstStep = pEntries[ i ].kind == SaveDataUpdateKind_Write    ? Step_WriteJournal
                              : pEntries[ i ].kind == SaveDataUpdateKind_Append ? Step_CheckMainForAppend
                                                                                : Step_DeleteMain;
            // Position matters only for an append; the other kinds write whole or delete.
            entry.pData = pEntries[ i ].pData;
            entry.size = pEntries[ i ].size;
            entry.position = pEntries[ i ].position;
        }
        runStateMachine( pOperation );
        return Result< SaveDataProviderOperation* >::success( pOperation );
    }

    // Advances one operation: first a pending player answer, then every finished command on the
    // container's queue, then the state machine. ErrorId_TimeOut means not finished yet;
    // ErrorId_Ok means pResult has been filled.
    ErrorId FileSaveDataProvider::pollOperation( SaveDataProviderUser*, SaveDataProviderOperation* pOperation,
                                                 SaveDataProviderOperationResult* pResult )
    {
        if( pOperation->interactionId != 0u )
        {
            uint32_t response = SaveDataInteractionResult_Ok;
            // ErrorId_TimeOut means no answer yet; the operation returns at once without draining
            // its queue.
            const ErrorId error = pUserAccess->takePlayerInteractionResult( pOperation->interactionId, &response );
            if( error == ErrorId_TimeOut )
            {
                return ErrorId_TimeOut;
            }
            pOperation->interactionId = 0u;
            // An interaction that failed ends the operation with that error instead of acting on a
            // response.
            if( error != ErrorId_Ok )
            {
                traceError( "[savedata] Player interaction failed.\n" );
                pOperation->errorToReport = error;
                pOperation->state = State_Done;
            }
            else
            {
                answer( pOperation, response );
            }
        }
        // A closed container's queue is gone, so nothing is drained for an operation that lost it.
        if( pOperation->pendingCommands != 0u && pOperation->pContainer != nullptr )
        {
            SaveDataProviderContainer* pContainer = pOperation->pContainer;
            FileCommandResult result{};
            // Drains only while this operation still waits, so results of other operations that
            // arrive after it are left for a later poll.
            while( pOperation->pendingCommands != 0u &&
                   FileCommandQueue::waitForFinishedCommand( &result, pContainer->pQueue, 0u ) )
            {
                // The user's other containers share the queue: their results go to their own operations.
                SaveDataProviderOperation* pIssuer = findIssuer( pContainer, result.userData );
                // The issuer was released, or its container was reset; its result is dropped.
                if( pIssuer == nullptr )
                {
                    MemoryAllocator::freeIfSet( pAllocator, result.data.pData );  // its operation was released
                    continue;
                }
                // Feeding another operation's result also advances that operation's entries, even
                // though it is not the one polled.
                feedFileResult( pIssuer, result );
            }
            // Results still out: the state machine is not run until all have come back.
            if( pOperation->pendingCommands != 0u )
            {
                return ErrorId_TimeOut;
            }
        }
        runStateMachine( pOperation );
        if( pOperation->state != State_Done )
        {
            return ErrorId_TimeOut;
        }
        pOperation->resultError = pOperation->errorToReport;
        // A failed open leaves no container: its queue and record are freed and no container is
        // returned.
        if( pOperation->kind == SaveDataProviderOperationKind_OpenContainer && pOperation->resultError != ErrorId_Ok &&
            pOperation->pContainer != nullptr )
        {
            freeContainer( this, pOperation->pContainer );
            pOperation->pResultValue = nullptr;
        }
        // The result names what went wrong first: after a Retry that is then canceled, the answer
        // is ErrorId_Canceled and the cause is the file error that led to the prompt.
        const ErrorId cause = pOperation->resultError == ErrorId_Ok      ? ErrorId_Ok
                              : pOperation->cause != ErrorId_Ok ? pOperation->cause
                                                                : pOperation->resultError;
        *pResult = SaveDataProviderOperationResult{ pOperation->resultError, pOperation->kind, pOperation->pResultValue,
                                                    cause };
        return ErrorId_Ok;
    }

    // Frees an operation at any stage; null is ignored.
    void FileSaveDataProvider::releaseOperation( SaveDataProviderOperation* pOperation )
    {
        if( pOperation == nullptr )
        {
            return;
        }
        if( pOperation->pContainer != nullptr )
        {
            // Unlinked first, so a result of a command still out finds no issuer and only has its
            // buffer freed.
            detachOperation( pOperation->pContainer, pOperation );
        }
        // Read data not yet handed to the caller is freed with the operation.
        freeReadDataOf( pOperation );
        MemoryAllocator::freeIfSet( pAllocator, pOperation->pEntries );
        pAllocator->free( pOperation, 0u );
    }
}
