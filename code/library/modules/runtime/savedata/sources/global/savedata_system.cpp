/*
 * Runs the save-data system. Client threads queue open, close, erase, flush and export commands
 * for a worker, lock containers to read and change their blobs in memory, and read per-container
 * statuses kept under statusMutex. create builds the provider, mutexes, pools, status table,
 * wake-up event, optional worker thread and compression in that order, and tears everything down
 * on any failure. A container is locked by a flag claimed under the user and slot mutexes, then
 * its blob mutex. Unlock clears the flag, bumps unlockCount for waiting lockers and wakes the
 * worker when blobs changed. Changed blobs sit on the container's dirty list.
 */
#include "savedata/sources/global/savedata_system.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "savedata/sources/global/file_savedata_provider.h"
#include "savedata/sources/global/memory_savedata_provider.h"
#include "savedata/sources/global/savedata_image.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Copied whole in both directions under the settings mutex, so a reader never sees half of
        // an update.
        SaveDataSettings s_settings{};

        // Settings may be set before the system exists and are read by the provider on the worker's side.
        Mutex& getSettingsMutex()
        {
            static Mutex s_mutex;
            // As a function-local static, the mutex is created on first use, and C++ runs this
            // initialisation once even with concurrent first callers.
            static const bool s_created = s_mutex.create( "SaveDataSettings" );
            (void)s_created;
            return s_mutex;
        }

        // Files when there is a file system, else the in-memory store.
        SaveDataProvider* createDefaultProvider( MemoryAllocator* pAllocator, void* pFileSystem )
        {
            if( pFileSystem != nullptr )
            {
                // The file-system pointer only chooses this branch. The file provider is created
                // with nullptr and gets the file system through initialize's settings in create.
                return createFileSaveDataProvider( pAllocator, nullptr );
            }
            return newObject< MemorySaveDataProvider >( pAllocator, QUOR_NEW_NAME( MemorySaveDataProvider ) );
        }

        // What create set up but the thread and the compression, newest first; also after a create cut short.
        void releaseParts( SaveDataSystem* pSystem )
        {
            // This is the reverse of create's order: event, status table and mutex, pools, pool
            // mutex, command pool and mutex, user mutex, and last the provider. The provider is
            // shut down before it is deleted.
            pSystem->wakeUp.destroy();
            pSystem->statuses.release();
            pSystem->statusMutex.destroy();
            pSystem->statusPool.release();
            pSystem->containerPool.release();
            pSystem->blobPool.release();
            pSystem->poolMutex.destroy();
            pSystem->commandPool.release();
            pSystem->commandMutex.destroy();
            pSystem->userMutex.destroy();
            if( pSystem->pProvider != nullptr )
            {
                pSystem->pProvider->shutdown( pSystem->pAllocator );
                MemoryAllocator::deleteObject( pSystem->pAllocator, pSystem->pProvider );
            }
        }

        void queueCommand( SaveDataSystem* pSystem, uint32_t kind, const SaveContainerId& id,
                           const SaveDataOpenArguments* pArguments, MemoryAllocator* pExportAllocator )
        {
            pSystem->commandMutex.lock();
            // commandMutex guards the pool allocation together with the queue's head, tail and
            // count.
            SaveDataCommand* pCommand = static_cast< SaveDataCommand* >( pSystem->commandPool.allocate() );
            if( pCommand != nullptr )
            {
                pCommand->kind = kind;
                pCommand->id = id;
                if( pArguments != nullptr )
                {
                    pCommand->openArguments = *pArguments;
                }
                pCommand->pExportAllocator = pExportAllocator;
                pCommand->pNext = nullptr;
                // Commands are appended at the tail so they run in the order they were queued. An
                // empty queue has both head and tail null.
                if( pSystem->pCommandTail != nullptr )
                {
                    pSystem->pCommandTail->pNext = pCommand;
                }
                else
                {
                    pSystem->pCommandHead = pCommand;
                }
                pSystem->pCommandTail = pCommand;
                ++pSystem->commandCount;
            }
            pSystem->commandMutex.unlock();
            // The trace and the wake-up come after the mutex is released. A command that could not
            // be queued wakes nobody.
            if( pCommand == nullptr )
            {
                traceError( "[savedata] Could not queue a save data command: out of memory.\n" );
                return;
            }
            pSystem->wakeUp.signal();
        }

        // Creates the entry with ErrorId_TimeOut when missing; an existing one keeps its status unless forced.
        void touchStatus( SaveDataSystem* pSystem, const SaveContainerId& id, bool create, bool setTimeOut )
        {
            pSystem->statusMutex.lock();
            SaveDataContainerStatus* pStatus = pSystem->statuses.find( &id );
            // Missing with create: a new entry starts at TimeOut, and is returned to the pool if
            // the table insert fails. Present with setTimeOut (close, erase): reset to TimeOut.
            // Present with create and not Ok: reset as well. Present with create and already Ok:
            // unchanged, so a repeated open keeps the container lockable.
            if( pStatus == nullptr && create )
            {
                pStatus = static_cast< SaveDataContainerStatus* >( pSystem->statusPool.allocate() );
                if( pStatus != nullptr )
                {
                    pStatus->id = id;
                    pStatus->status = ErrorId_TimeOut;
                    if( !pSystem->statuses.insert( pStatus ) )
                    {
                        pSystem->statusPool.free( pStatus );
                    }
                }
            }
            else if( pStatus != nullptr && ( setTimeOut || ( create && pStatus->status != ErrorId_Ok ) ) )
            {
                // An open of a container whose last open failed starts afresh: the old failure no longer answers.
                pStatus->status = ErrorId_TimeOut;
            }
            pSystem->statusMutex.unlock();
        }

        // One lock attempt. The flag is claimed under the user and slot mutexes, which keeps the container in its
        // slot's list (the worker removes no container whose flag is set); the blob mutex is taken only after both
        // are released, so no thread ever holds a container's mutex while it waits for them, or the other way round.
        SaveDataLockResult claimContainer( SaveDataSystem* pSystem, const SaveContainerId& id, bool wait, uint32_t self )
        {
            // Mutex order is user first, then slot, never the reverse.
            pSystem->userMutex.lock();
            SaveDataUserContainer* pSlot = SaveDataSystem::findSlot( pSystem, id.userHandle );
            if( pSlot == nullptr )
            {
                pSystem->userMutex.unlock();
                return SaveDataLockResult{ ErrorId_UserIsNotSignedIn, nullptr };
            }
            pSlot->mutex.lock();
            SaveDataContainer* pContainer = SaveDataSystem::findContainer( pSlot, id.key );
            ErrorId error = ErrorId_Ok;
            bool nested = false;
            if( pContainer == nullptr )
            {
                error = ErrorId_NotFound;
            }
            else
            {
                // One compare-and-swap: two clients that try at once cannot both see the flag clear.
                uint32_t expected = 0u;
                if( pContainer->lockFlag.compare_exchange_strong( expected, 1u ) )
                {
                    pContainer->lockOwner.store( self );
                }
                else if( wait && pContainer->lockOwner.load() == self )
                {
                    // Re-entry needs both wait set and the calling thread recorded as owner.
                    // Without wait, the owning thread gets InUse like anyone else.
                    nested = true;
                }
                else
                {
                    error = ErrorId_InUse;
                }
            }
            pSlot->mutex.unlock();
            pSystem->userMutex.unlock();
            if( error != ErrorId_Ok )
            {
                return SaveDataLockResult{ error, nullptr };
            }
            // Only the worker (for a build) or a client finishing its unlock can hold the mutex now; neither waits
            // for anything this thread holds.
            pContainer->blobMutex.lock();
            if( nested )
            {
                // Counted so that each matching unlock releases only this inner level.
                ++pContainer->nestedLocks;
            }
            return SaveDataLockResult{ ErrorId_Ok, pContainer };
        }

        void appendDirty( SaveDataContainer* pContainer, SaveDataBlob* pBlob )
        {
            // An already queued blob keeps its place, so repeated updates of one blob count once
            // in dirtyCount.
            if( pBlob->inDirtyList != 0u )
            {
                return;
            }
            pBlob->pNextDirty = nullptr;
            pBlob->pPreviousDirty = pContainer->pLastDirty;
            if( pContainer->pLastDirty != nullptr )
            {
                pContainer->pLastDirty->pNextDirty = pBlob;
            }
            else
            {
                pContainer->pFirstDirty = pBlob;
            }
            pContainer->pLastDirty = pBlob;
            pBlob->inDirtyList = 1u;
            ++pContainer->dirtyCount;
        }

        // Takes a blob out of the table and the dirty list and releases it; a blob the worker is compressing right
        // now keeps its record (and the bytes zstd reads) until the worker is back.
        void removeBlob( SaveDataSystem* pSystem, SaveDataContainer* pContainer, SaveDataBlob* pBlob )
        {
            pContainer->blobs.remove( pBlob );
            SaveDataSystem::unlinkDirtyBlob( pContainer, pBlob );
            if( pBlob == pContainer->pBlobInCompression )
            {
                MemoryAllocator::freeIfSet( pSystem->pAllocator, pBlob->pCompressed );
                MemoryAllocator::freeIfSet( pSystem->pAllocator, pBlob->pCurrent );
                pBlob->pCompressed = nullptr;
                pBlob->compressedSize = 0u;
                pBlob->pCurrent = nullptr;
                pBlob->currentSize = 0u;
                pBlob->deletedDuringCompression = 1u;
                return;
            }
            SaveDataSystem::freeBlob( pSystem, pContainer, pBlob );
        }
    }

    const char* getSaveDataContainerStateName( uint32_t state )
    {
        static constexpr const char* s_names[] = { "Opening", "Open", "Updating", "Closing", "Closed", "Erasing",
                                                   "Erased" };
        // Valid states are 0 through 6. For example, state 4 gives "Closed", and 7 or more gives
        // "Unknown".
        return state < 7u ? s_names[ state ] : "Unknown";
    }

    void setSaveDataSettings( const SaveDataSettings& settings )
    {
        getSettingsMutex().lock();
        s_settings = settings;
        getSettingsMutex().unlock();
    }

    SaveDataSettings getSaveDataSettings()
    {
        getSettingsMutex().lock();
        SaveDataSettings copy = s_settings;
        getSettingsMutex().unlock();
        return copy;
    }

    SaveDataSystem* SaveDataSystem::create( MemoryAllocator* pAllocator, const SaveDataSystemSettings& settings )
    {
        // Both an allocator and a user-access object are required; without either, nothing is
        // allocated.
        if( pAllocator == nullptr || settings.pUserAccess == nullptr )
        {
            return nullptr;
        }
        void* pMemory = pAllocator->allocate( sizeof( SaveDataSystem ), alignof( SaveDataSystem ), 0u,
                                              QUOR_NEW_NAME( SaveDataSystem ) );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        // Zeroed before construction, so any member the constructor leaves alone reads as zero or
        // null.
        memset( pMemory, 0, sizeof( SaveDataSystem ) );
        SaveDataSystem* pSystem = new( pMemory ) SaveDataSystem();
        pSystem->pAllocator = pAllocator;
        pSystem->pUserAccess = settings.pUserAccess;
        pSystem->pProviderArgument = settings.pProviderArgument;
        // getTimeNs is the clock when the settings supply none.
        pSystem->getTime = settings.getTime != nullptr ? settings.getTime : &getTimeNs;
        pSystem->manualWorker = settings.manualWorker;
        pSystem->compressionWindowHook = settings.compressionWindowHook;
        pSystem->pHookUserData = settings.pHookUserData;

        bool ok = true;
        // A custom factory receives pProviderFactoryData. The default one receives pFileSystem,
        // which decides between files and memory.
        SaveDataProviderFactory factory = settings.createProvider != nullptr ? settings.createProvider : &createDefaultProvider;
        pSystem->pProvider = factory( pAllocator, settings.createProvider != nullptr ? settings.pProviderFactoryData
                                                                                     : settings.pFileSystem );
        const SaveDataProviderSettings providerSettings{ settings.pFirstName, settings.pSecondName,
                                                         settings.pUserAccess, settings.pFileSystem,
                                                         settings.pTaskSystem };
        // A provider that was made but failed to initialize is deleted without shutdown. ok stays
        // false, so every later step is skipped.
        if( pSystem->pProvider == nullptr || !pSystem->pProvider->initialize( pAllocator, providerSettings ) )
        {
            MemoryAllocator::deleteObject( pAllocator, pSystem->pProvider );
            pSystem->pProvider = nullptr;
            ok = false;
        }
        // The && chain stops at the first failure, so a failed user mutex skips the command mutex.
        ok = ok && pSystem->userMutex.create( "SaveDataUser" ) && pSystem->commandMutex.create( "SaveDataCommand" );
        if( ok )
        {
            pSystem->commandPool.create( pAllocator, sizeof( SaveDataCommand ), 16u );
            ok = pSystem->poolMutex.create( "SaveDataPool" );
        }
        if( ok )
        {
            pSystem->blobPool.create( pAllocator, sizeof( SaveDataBlob ), 64u );
            pSystem->containerPool.create( pAllocator, sizeof( SaveDataContainer ), 4u );
            pSystem->statusPool.create( pAllocator, sizeof( SaveDataContainerStatus ), 4u );
            ok = pSystem->statusMutex.create( "SaveDataConrainerStatuses" ) && pSystem->statuses.create( pAllocator, 4u ) &&
                 pSystem->wakeUp.create( "SaveDataWakeUp", false );
        }
        // With manualWorker set, no thread is created or started here.
        if( ok && !pSystem->manualWorker )
        {
            ok = pSystem->thread.create( pAllocator, "SaveData", &SaveDataSystem::threadMain, ThreadPriority_BelowNormal,
                                         0u, -1 );
        }
        // Compression is created after the thread exists but before it starts. A failure here
        // still has to join that thread below.
        ok = ok && pSystem->compression.create( pAllocator );
        if( !ok )
        {
            pSystem->stop.store( true );
            // pRecord is non-null only when the thread was created; otherwise there is nothing to
            // join.
            if( pSystem->thread.pRecord != nullptr )
            {
                pSystem->thread.stopRequested.store( true );
                pSystem->thread.join( pAllocator );
            }
            releaseParts( pSystem );
            pSystem->~SaveDataSystem();
            pAllocator->free( pSystem, 0u );
            return nullptr;
        }
        // The worker starts only once every part exists. threadStarted tells destroy whether to
        // join.
        if( !pSystem->manualWorker )
        {
            pSystem->thread.start( pSystem );
            pSystem->threadStarted = true;
        }
        return pSystem;
    }

    bool SaveDataSystem::destroy( MemoryAllocator* pAllocator, SaveDataSystem* pSystem, uint32_t* pUnwrittenContainers )
    {
        if( pSystem == nullptr )
        {
            return true;
        }
        // stop is set and the worker woken even when the call returns false below, so a refused
        // destroy leaves the system stopping.
        pSystem->stop.store( true );
        pSystem->wakeUp.signal();
        pSystem->userMutex.lock();
        // Destroy is refused while either slot holds a non-zero handle. The caller can release the
        // slots and call again.
        const bool slotsHeld = pSystem->slots[ 0 ].handle != 0u || pSystem->slots[ 1 ].handle != 0u;
        pSystem->userMutex.unlock();
        if( slotsHeld )
        {
            return false;
        }
        if( pSystem->threadStarted )
        {
            // The thread is joined before anything below is released, so the pools and mutexes
            // outlive the worker.
            pSystem->thread.stopRequested.store( true );
            pSystem->wakeUp.signal();
            pSystem->thread.join( pSystem->pAllocator );
        }
        // Commands that arrived after the worker ended, and containers of users never registered, go with the
        // pools; containers always belong to a slot, and both slots are free here.
        releaseParts( pSystem );
        pSystem->compression.destroy();
        if( pUnwrittenContainers != nullptr )
        {
            *pUnwrittenContainers = pSystem->unwrittenContainers.load();
        }
        pSystem->~SaveDataSystem();
        pAllocator->free( pSystem, 0u );
        return true;
    }

    bool SaveDataSystem::setCompressionDictionary( SaveDataSystem* pSystem, const void* pBytes, uint64_t size )
    {
        return pSystem->compression.setDictionary( pBytes, size );
    }

    SaveDataWriteProgress SaveDataSystem::getContainerWriteProgress( SaveDataContainer* pToken )
    {
        // These are four separate atomic loads, not one snapshot. A write that completes between
        // them can leave the counts out of step with each other.
        return SaveDataWriteProgress{ pToken->changeCount.load(), pToken->writtenCount.load(),
                                      pToken->givenUpCount.load(), ErrorId( pToken->lastWriteError.load() ) };
    }

    uint32_t SaveDataSystem::getUnwrittenContainerCount( SaveDataSystem* pSystem )
    {
        return pSystem->unwrittenContainers.load();
    }

    void SaveDataSystem::requestOpenContainer( SaveDataSystem* pSystem, const SaveContainerId& id,
                                               const SaveDataOpenArguments& arguments )
    {
        // The status is set before the command is queued, so a lock tried between the two already
        // sees TimeOut rather than an old Ok.
        touchStatus( pSystem, id, true, false );
        queueCommand( pSystem, SaveDataCommandKind_Open, id, &arguments, nullptr );
    }

    void SaveDataSystem::requestCloseContainer( SaveDataSystem* pSystem, const SaveContainerId& id )
    {
        // Close and erase force TimeOut even over Ok, so lockContainer refuses the container from
        // here on. No entry is created when none exists.
        touchStatus( pSystem, id, false, true );
        queueCommand( pSystem, SaveDataCommandKind_Close, id, nullptr, nullptr );
    }

    void SaveDataSystem::requestEraseContainer( SaveDataSystem* pSystem, const SaveContainerId& id )
    {
        touchStatus( pSystem, id, false, true );
        queueCommand( pSystem, SaveDataCommandKind_Erase, id, nullptr, nullptr );
    }

    void SaveDataSystem::requestFlushContainer( SaveDataSystem* pSystem, const SaveContainerId& id )
    {
        // The status is left as it is, so a flush never blocks locking.
        queueCommand( pSystem, SaveDataCommandKind_Flush, id, nullptr, nullptr );
    }

    void SaveDataSystem::requestExportContainer( SaveDataSystem* pSystem, const SaveContainerId& id,
                                                 MemoryAllocator* pImageAllocator )
    {
        // Export creates or resets the status the way an open does. The image allocator travels
        // with the command.
        touchStatus( pSystem, id, true, false );
        queueCommand( pSystem, SaveDataCommandKind_Export, id, nullptr, pImageAllocator );
    }

    SaveDataLockResult SaveDataSystem::lockContainer( SaveDataSystem* pSystem, const SaveContainerId& id, bool wait )
    {
        // Handle 0 names no user and returns InvalidArgument here, where findSlot would have given
        // UserIsNotSignedIn.
        if( id.userHandle == 0u )
        {
            return SaveDataLockResult{ ErrorId_InvalidArgument, nullptr };
        }
        pSystem->statusMutex.lock();
        const SaveDataContainerStatus* pStatus = pSystem->statuses.find( &id );
        // No entry counts as Ok. A pending open or close (TimeOut) or a failed one is returned as
        // the error without trying to claim.
        const ErrorId status = pStatus != nullptr ? pStatus->status : ErrorId_Ok;
        pSystem->statusMutex.unlock();
        if( status != ErrorId_Ok )
        {
            return SaveDataLockResult{ status, nullptr };
        }

        const uint32_t self = thread::getCurrentThreadId();
        for( ;; )
        {
            // Read before the attempt: an unlock that lands after a failed attempt then always ends the wait.
            uint64_t seenUnlocks = 0u;
            if( wait )
            {
                std::lock_guard< std::mutex > guard( pSystem->unlockMutex );
                seenUnlocks = pSystem->unlockCount;
            }
            const SaveDataLockResult result = claimContainer( pSystem, id, wait, self );
            // Without wait, every result returns at once; with wait, only InUse loops.
            if( !wait || result.error != ErrorId_InUse )
            {
                return result;
            }
            if( pSystem->lockWaitHook != nullptr )
            {
                pSystem->lockWaitHook( pSystem, id, pSystem->pLockWaitHookData );
            }
            std::unique_lock< std::mutex > guard( pSystem->unlockMutex );
            // Any unlock in the system ends the wait, not only this container's, and the claim is
            // then retried. Example: seenUnlocks is 5, an unlock of another container makes
            // unlockCount 6, the claim runs again, finds InUse and waits for 7.
            pSystem->unlocked.wait( guard, [ pSystem, seenUnlocks ] { return pSystem->unlockCount != seenUnlocks; } );
        }
    }

    void SaveDataSystem::unlockContainer( SaveDataSystem* pSystem, SaveDataContainer* pToken )
    {
        if( pToken == nullptr )
        {
            return;
        }
        // A non-zero count means this is an inner unlock by the owning thread.
        if( pToken->nestedLocks != 0u )
        {
            // An inner lock of the owner: the container stays locked until its outermost unlock.
            --pToken->nestedLocks;
            pToken->blobMutex.unlock();
            return;
        }
        // Blobs updated or removed under this lock: a removal leaves the dirty list empty, yet nothing but this wake
        // would make the worker schedule its write. Changes of earlier locks are known to the worker already: it
        // waits for their write-back delay, or for this unlock when it found the container locked (below). A lock
        // that only reads, taken on every server pass while a write waits for its delay, wakes nobody.
        const bool changed = pToken->updatedWhileLocked != 0u || pToken->removedWhileLocked != 0u;
        if( pToken->updatedWhileLocked != 0u || pToken->removedWhileLocked != 0u )
        {
            // Under the mutex: an image built after this unlock holds the change and carries this count.
            pToken->changeCount.fetch_add( 1u );
        }
        pToken->removedWhileLocked = 0u;
        pToken->updatedWhileLocked = 0u;
        // The flag is cleared while the mutex is still held: once the mutex is free the worker may remove the
        // container, and this thread must not touch it any more.
        pToken->lockOwner.store( 0u );
        pToken->lockFlag.store( 0u );
        // After the flag is cleared: a worker that set this before it found the flag set is seen here; one that sets
        // it later finds the flag clear.
        const bool awaited = pToken->unlockAwaited.exchange( 0u ) != 0u;
        pToken->blobMutex.unlock();
        {
            std::lock_guard< std::mutex > guard( pSystem->unlockMutex );
            // The count is raised under unlockMutex before notify_all. A waiter whose predicate
            // compares against the old count therefore cannot miss this unlock.
            ++pSystem->unlockCount;
        }
        pSystem->unlocked.notify_all();
        // The worker is woken only for changes or when it asked to be; an unlock after a lock that
        // only read wakes nobody but lockers.
        if( changed || awaited )
        {
            pSystem->wakeUp.signal();
        }
    }

    SaveDataBlobBytes SaveDataSystem::getContainerBlob( SaveDataSystem* pSystem, SaveDataContainer* pToken, SaveBlobId key )
    {
        // pToken comes from lockContainer. Plain bytes are preferred, then the copy being
        // compressed, and decompression happens only when neither exists. The returned pointer
        // belongs to the blob.
        SaveDataBlob* pBlob = pToken->blobs.find( &key );
        if( pBlob == nullptr )
        {
            return SaveDataBlobBytes{ ErrorId_NotFound, nullptr, 0u };
        }
        if( pBlob->pCurrent != nullptr )
        {
            return SaveDataBlobBytes{ ErrorId_Ok, pBlob->pCurrent, pBlob->currentSize };
        }
        if( pBlob->pInCompression != nullptr )
        {
            return SaveDataBlobBytes{ ErrorId_Ok, pBlob->pInCompression, pBlob->inCompressionSize };
        }
        // Any decompression failure returns DecompressionError with no bytes.
        if( decompressBlob( pSystem, pBlob ) != ErrorId_Ok )
        {
            return SaveDataBlobBytes{ ErrorId_DecompressionError, nullptr, 0u };
        }
        return SaveDataBlobBytes{ ErrorId_Ok, pBlob->pCurrent, pBlob->currentSize };
    }

    void SaveDataSystem::unlinkDirtyBlob( SaveDataContainer* pContainer, SaveDataBlob* pBlob )
    {
        if( pBlob->inDirtyList == 0u )
        {
            return;
        }
        // A null previous means the blob is the head, and a null next means it is the tail. Both
        // neighbours or ends are patched.
        if( pBlob->pPreviousDirty != nullptr )
        {
            pBlob->pPreviousDirty->pNextDirty = pBlob->pNextDirty;
        }
        else
        {
            pContainer->pFirstDirty = pBlob->pNextDirty;
        }
        if( pBlob->pNextDirty != nullptr )
        {
            pBlob->pNextDirty->pPreviousDirty = pBlob->pPreviousDirty;
        }
        else
        {
            pContainer->pLastDirty = pBlob->pPreviousDirty;
        }
        pBlob->pNextDirty = nullptr;
        pBlob->pPreviousDirty = nullptr;
        pBlob->inDirtyList = 0u;
        --pContainer->dirtyCount;
    }

    SaveDataUserContainer* SaveDataSystem::findSlot( SaveDataSystem* pSystem, UserHandle handle )
    {
        const int32_t slot = getSaveDataSlotIndex( handle );
        // The handle must map to a slot index and match the handle stored there. A handle whose
        // slot holds another user gives null.
        if( handle == 0u || slot < 0 || pSystem->slots[ slot ].handle != handle )
        {
            return nullptr;
        }
        return &pSystem->slots[ slot ];
    }

    SaveDataContainer* SaveDataSystem::findContainer( SaveDataUserContainer* pSlot, const SaveContainerKey& key )
    {
        // This is a linear walk of the slot's list; claimContainer calls it while holding the slot
        // mutex.
        for( SaveDataContainer* pContainer = pSlot->pFirst; pContainer != nullptr; pContainer = pContainer->pNext )
        {
            if( pContainer->key == key )
            {
                return pContainer;
            }
        }
        return nullptr;
    }

    SaveDataBlob* SaveDataSystem::takeBlobRecord( SaveDataSystem* pSystem )
    {
        // blobPool is touched only under poolMutex, here and in freeBlob.
        pSystem->poolMutex.lock();
        SaveDataBlob* pBlob = static_cast< SaveDataBlob* >( pSystem->blobPool.allocate() );
        pSystem->poolMutex.unlock();
        return pBlob;
    }

    void SaveDataSystem::freeBlob( SaveDataSystem* pSystem, SaveDataContainer* /*pContainer*/, SaveDataBlob* pBlob )
    {
        // All three byte buffers are freed before the record returns to the pool.
        MemoryAllocator::freeIfSet( pSystem->pAllocator, pBlob->pCompressed );
        MemoryAllocator::freeIfSet( pSystem->pAllocator, pBlob->pCurrent );
        MemoryAllocator::freeIfSet( pSystem->pAllocator, pBlob->pInCompression );
        pSystem->poolMutex.lock();
        pSystem->blobPool.free( pBlob );
        pSystem->poolMutex.unlock();
    }

    void SaveDataSystem::freeAllBlobs( SaveDataSystem* pSystem, SaveDataContainer* pContainer )
    {
        // Every blob goes through removeBlob, so one the worker is compressing keeps its record.
        pContainer->blobs.forEach( [ pSystem, pContainer ]( SaveDataBlob* pBlob )
                                   { removeBlob( pSystem, pContainer, pBlob ); } );
    }

    ErrorId SaveDataSystem::updateContainerBlob( SaveDataSystem* pSystem, SaveDataContainer* pToken, SaveBlobId key,
                                                 const void* pBytes, uint64_t size )
    {
        // A read-only container refuses before anything changes, so updatedWhileLocked stays
        // clear.
        if( pToken->readOnly != 0u )
        {
            traceError( "[savedata] Tried to update %08x:%k blob of a read only container.\n", getSaveBlobIndex( key ),
                        FormattedSaveBlobTag{ getSaveBlobTag( key ) } );
            return ErrorId_NoPermission;
        }
        // Set before the outcome is known, so even a failed update counts as a change at unlock
        // and wakes the worker.
        pToken->updatedWhileLocked = 1u;
        SaveDataBlob* pBlob = pToken->blobs.find( &key );
        if( pBlob != nullptr )
        {
            MemoryAllocator::freeIfSet( pSystem->pAllocator, pBlob->pCompressed );
            MemoryAllocator::freeIfSet( pSystem->pAllocator, pBlob->pCurrent );
            pBlob->pCompressed = nullptr;
            pBlob->compressedSize = 0u;
            pBlob->pCurrent = nullptr;
            pBlob->currentSize = 0u;
        }
        else
        {
            pBlob = takeBlobRecord( pSystem );
            if( pBlob == nullptr )
            {
                return ErrorId_OutOfMemory;
            }
            pBlob->id = key;
            if( !pToken->blobs.insert( pBlob ) )
            {
                freeBlob( pSystem, pToken, pBlob );
                return ErrorId_OutOfMemory;
            }
        }
        // A size of 0 still allocates 1 byte, so an empty blob gets a non-null pCurrent with
        // currentSize 0.
        uint8_t* pCopy = pBytes == nullptr ? nullptr
                                           : static_cast< uint8_t* >( pSystem->pAllocator->allocate(
                                                 size == 0u ? 1u : size, 16u, AllocationFlag_NoOutOfMemoryReport,
                                                 "SaveDataBlob" ) );
        if( pCopy == nullptr )
        {
            // The blob keeps no bytes; it is dropped rather than written empty.
            removeBlob( pSystem, pToken, pBlob );
            pToken->blobsRemoved = 1u;
            pToken->removedWhileLocked = 1u;
            return ErrorId_OutOfMemory;
        }
        memcpy( pCopy, pBytes, size );
        pBlob->pCurrent = pCopy;
        pBlob->currentSize = size;
        // Stamped with the container's current changeStamp, then queued once on the dirty list.
        pBlob->changeStamp = pToken->changeStamp;
        appendDirty( pToken, pBlob );
        return ErrorId_Ok;
    }

    void SaveDataSystem::deleteContainerBlob( SaveDataSystem* pSystem, SaveDataContainer* pToken, SaveBlobId key )
    {
        SaveDataBlob* pBlob = pToken->blobs.find( &key );
        if( pBlob == nullptr )
        {
            traceWarning( "[savedata] can't delete blob %08x:%k, because it was not found in container %k.\n",
                          getSaveBlobIndex( key ), FormattedSaveBlobTag{ getSaveBlobTag( key ) }, pToken->key );
            return;
        }
        // A missing key only warns. The removal flags are set only when a blob was actually
        // removed.
        removeBlob( pSystem, pToken, pBlob );
        pToken->blobsRemoved = 1u;
        pToken->removedWhileLocked = 1u;
    }

    void SaveDataSystem::clearContainerBlobs( SaveDataSystem* pSystem, SaveDataContainer* pToken )
    {
        freeAllBlobs( pSystem, pToken );
        // Set even when the container had no blobs, so unlock counts the clear as a change.
        pToken->blobsRemoved = 1u;
        pToken->removedWhileLocked = 1u;
    }

    bool SaveDataSystem::hasContainerBlob( SaveDataContainer* pToken, SaveBlobId key )
    {
        return pToken->blobs.find( &key ) != nullptr;
    }

    uint32_t SaveDataSystem::listContainerBlobKeys( SaveDataContainer* pToken, SaveBlobIdArray* pKeys )
    {
        pToken->blobs.forEach(
            [ pKeys ]( SaveDataBlob* pBlob )
            {
                // Ids are appended after any already in pKeys, and those past capacity are
                // dropped.
                if( pKeys != nullptr && pKeys->count < pKeys->capacity )
                {
                    pKeys->pIds[ pKeys->count++ ] = pBlob->id;
                }
            } );
        // Returns the total number of blobs, not the number copied. With capacity 4, count 0 and 6
        // blobs, 4 ids are stored and 6 is returned.
        return pToken->blobs.count;
    }

    uint32_t SaveDataSystem::listContainerBlobKeys( SaveDataContainer* pToken, SaveBlobIdArray* pKeys, SaveBlobTag tag )
    {
        uint32_t count = 0u;
        pToken->blobs.forEach(
            [ pKeys, tag, &count ]( SaveDataBlob* pBlob )
            {
                if( pBlob->getTag() != tag )
                {
                    return;
                }
                ++count;
                if( pKeys != nullptr && pKeys->count < pKeys->capacity )
                {
                    pKeys->pIds[ pKeys->count++ ] = pBlob->id;
                }
            } );
        // Only blobs carrying the tag are counted, and the count may again exceed what fit.
        return count;
    }

    ErrorId SaveDataSystem::importContainerImage( SaveDataSystem* pSystem, SaveDataContainer* pToken, const void* pImage,
                                                  uint64_t size )
    {
        // The flags are set only on success, so a failed import is not counted as a change at
        // unlock.
        const ErrorId error = loadContainerImage( pSystem, pToken, pImage, size );
        if( error == ErrorId_Ok )
        {
            pToken->blobsRemoved = 1u;
            pToken->removedWhileLocked = 1u;
        }
        return error;
    }

    SaveDataExportResult SaveDataSystem::takeExportedImage( SaveDataContainer* pToken )
    {
        const SaveDataExportResult result = pToken->exportResult;
        // A successful image is handed out once; later calls get InvalidState and null. A failed
        // result stays and is returned on every call.
        if( result.status == ErrorId_Ok )
        {
            pToken->exportResult = SaveDataExportResult{ ErrorId_InvalidState, nullptr, 0u };
        }
        return result;
    }

    bool SaveDataSystem::requestFlushAll( SaveDataSystem* pSystem )
    {
        // Sets bit 1 and reads the previous flags in one step. The worker is woken only while bit
        // 2 was clear, and the return reports whether bit 2 was set.
        const uint32_t flags = pSystem->flushAllFlags.fetch_or( 1u );
        if( ( flags & 2u ) == 0u )
        {
            pSystem->wakeUp.signal();
        }
        return ( flags & 2u ) != 0u;
    }

    void SaveDataSystem::clearFlushAll( SaveDataSystem* pSystem ) { pSystem->flushAllFlags.store( 0u ); }

    bool SaveDataSystem::isIdle( SaveDataSystem* pSystem ) { return pSystem->idle.load() != 0u; }

    void SaveDataSystem::setStatus( SaveDataSystem* pSystem, SaveDataContainer* pContainer, ErrorId status )
    {
        pSystem->statusMutex.lock();
        // Uses statusMutex, the same mutex lockContainer and touchStatus use. A container without
        // a status entry is left alone.
        if( pContainer->pStatus != nullptr )
        {
            pContainer->pStatus->status = status;
        }
        pSystem->statusMutex.unlock();
    }
}
