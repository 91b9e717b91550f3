/*
 * Runs the worker side of the save-data system: each pass (runWorkerPass, driven by threadMain or
 * by the owner when manualWorker is set) takes at most one queued command, registers and releases
 * user slots, and moves every container of every slot through its states. A container goes Opening
 * to Open when its file is read, Open to Updating and back while an image or change record is
 * written, and Closing or Erasing to Closed or Erased, after which it is removed from its slot.
 * Provider operations are started and polled without blocking, and a failed read or write becomes
 * a player interaction whose answer decides between retry, erase and cancel. Clients share
 * container fields under the slot, blob and status mutexes and the atomic lock flag, and the
 * worker leaves a container alone while a client holds it. Each pass records in pass.wait how long
 * the thread may sleep, lowered for write-back delays that run out.
 */
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_image.h"
#include "savedata/sources/global/savedata_system.h"

#include <new>
#include <thread>

namespace quor
{
    namespace
    {
        // Poll interval while a provider operation runs or a removal waits for an unlock:
        // 5,000,000 ns, that is 5 ms.
        constexpr uint64_t WaitProviderOperationNs = 5000000u;
        // Poll interval while a player interaction is unanswered: 50 ms.
        constexpr uint64_t WaitInteractionNs = 50000000u;
        // A writeBackDelay of NeverDue means the delay never runs out: such a container is written
        // only by a flush, a flush-all, an export or its close, and gets no due time in the pass.
        constexpr uint64_t NeverDue = 0xffffffffffffffffull;
        // Change records are appended until they would outgrow the image (or this much, for a small container):
        // then the container is written whole again, so that a load never reads more than about twice the image
        // and the bytes written stay within about twice the changed blobs'.
        constexpr uint64_t MinimumChangeBudget = 256u * 1024u;

        // Sets state and target together and publishes the status clients read when they lock; the
        // state changes of the worker mostly go through here.
        void setState( SaveDataSystem* pSystem, SaveDataContainer* pContainer, uint32_t state, uint32_t target,
                       ErrorId status )
        {
            pContainer->state = state;
            pContainer->target = target;
            SaveDataSystem::setStatus( pSystem, pContainer, status );
        }

        // Ends the container without writing anything: its Closed state makes updateContainer
        // remove it, and the status stays pending (TimeOut) until removeContainer drops the entry
        // or replaces it with openFailure.
        void closeImmediately( SaveDataSystem* pSystem, SaveDataContainer* pContainer )
        {
            setState( pSystem, pContainer, SaveDataContainerState_Closed, SaveDataContainerTarget_Closed, ErrorId_TimeOut );
        }

        // A finished write or an empty close: the container becomes what the clients last asked for.
        void takeTargetAsState( SaveDataSystem* pSystem, SaveDataContainer* pContainer )
        {
            // Closed and Erased end the container, which updateContainer then removes in the same
            // pass; Open and KeepOpenWhileWriting both bring it back to Open with status Ok, so
            // locks succeed again.
            switch( pContainer->target )
            {
            case SaveDataContainerTarget_Closed:
                setState( pSystem, pContainer, SaveDataContainerState_Closed, SaveDataContainerTarget_Closed,
                          ErrorId_TimeOut );
                break;
            case SaveDataContainerTarget_Erased:
                setState( pSystem, pContainer, SaveDataContainerState_Erased, SaveDataContainerTarget_Erased,
                          ErrorId_TimeOut );
                break;
            default:
                setState( pSystem, pContainer, SaveDataContainerState_Open, SaveDataContainerTarget_Open, ErrorId_Ok );
                break;
            }
        }

        // The pointer is cleared so that later passes see no image in flight and hasChanges
        // decides alone whether to build another.
        void freePendingImage( SaveDataSystem* pSystem, SaveDataContainer* pContainer )
        {
            MemoryAllocator::freeIfSet( pSystem->pAllocator, pContainer->pPendingImage );
            pContainer->pPendingImage = nullptr;
            pContainer->pendingImageSize = 0u;
        }

        // Whether anything is waiting to be written, which makes the worker build an image once a
        // write mode applies.
        bool hasChanges( const SaveDataContainer* pContainer )
        {
            // A close that chose to give up its write reports nothing, so it moves on to Closed
            // without another attempt.
            if( pContainer->abandonWrites != 0u )
            {
                return false;
            }
            // Removals, dirty blobs and an image given up earlier each count as changes.
            if( pContainer->blobsRemoved != 0u || pContainer->dirtyCount != 0u || pContainer->unwritten != 0u )
            {
                return true;
            }
            // A closing container whose file holds change records is written whole once more: closed, its file is
            // one image again.
            return pContainer->target == SaveDataContainerTarget_Closed && pContainer->appendable != 0u &&
                   pContainer->fileSize > pContainer->fileImageSize;
        }

        // The pending image goes unwritten: its changes wait in memory for a later write, as before it was built.
        // The flush it answered is not asked again: the storage has just refused it, and the changes are written
        // after the write-back delay or with the next flush or close.
        void dropPendingImage( SaveDataSystem* pSystem, SaveDataContainer* pContainer )
        {
            // Set by buildContainerForWrite when there was nothing dirty, removed or unwritten, so
            // dropping the image only skips a rewrite of a file already complete.
            if( pContainer->pendingCompactionOnly != 0u )
            {
                // The file keeps its image and change records, complete: nothing is given up.
                freePendingImage( pSystem, pContainer );
                pContainer->appendable = 0u;
                return;
            }
            // The removals this image carried go back to the container under the blob mutex, where
            // clients also set the flag, so hasChanges sees them again and the next write is
            // whole.
            pContainer->blobMutex.lock();
            pContainer->blobsRemoved |= pContainer->imageRemovesBlobs;
            pContainer->blobMutex.unlock();
            freePendingImage( pSystem, pContainer );
            // Cleared so that the next write is a whole image, as after any failed write.
            pContainer->appendable = 0u;
            pContainer->unwritten = 1u;
            // Never 0: getDelayStart would return 0 and isDelayElapsed would treat that as "never
            // written", sending the given-up changes out again at once.
            pContainer->givenUpTime = pSystem->pass.now != 0u ? pSystem->pass.now : 1u;
            // The provider's cause of the failed write, or ErrorId_WriteError when none was
            // recorded.
            pContainer->lastWriteError = uint8_t( pContainer->writeCause != ErrorId_Ok ? pContainer->writeCause
                                                                                       : ErrorId_WriteError );
            // givenUp moving is what a client watching SaveDataWriteProgress waits for besides
            // written.
            pContainer->givenUpCount.fetch_add( 1u );
        }

        // Where the write-back delay counts from: the last write; after a failed one (last-write time 0) a new change
        // goes out at once, while the given-up changes alone wait from when they were given up.
        uint64_t getDelayStart( const SaveDataContainer* pContainer )
        {
            // Example: after a failed write lastWriteTime is 0, unwritten is 1 and nothing is
            // dirty, so the start is givenUpTime; with a delay of 10 s and changes given up at 100
            // s, the next write comes after 110 s. A new dirty blob makes it return 0, and
            // isDelayElapsed then answers true at once.
            if( pContainer->lastWriteTime != 0u || pContainer->unwritten == 0u || pContainer->dirtyCount != 0u )
            {
                return pContainer->lastWriteTime;
            }
            return pContainer->givenUpTime;
        }

        bool isDelayElapsed( const SaveDataSystem* pSystem, const SaveDataContainer* pContainer )
        {
            // NeverDue never elapses.
            if( pContainer->writeBackDelay == NeverDue )
            {
                return false;
            }
            const uint64_t since = getDelayStart( pContainer );
            // 0 means the container was never written (fresh from opening, or after a failed write
            // with new changes): the change goes out at once.
            if( since == 0u )
            {
                return true;
            }
            const uint64_t now = pSystem->pass.now;
            // A clock reading earlier than the start counts as no time elapsed, instead of
            // wrapping to a huge value.
            const uint64_t elapsed = now >= since ? now - since : 0u;
            // Strictly greater: with a delay of 1000 and a start of 5000, now = 6000 is not yet
            // due and 6001 is; updateContainer's due time adds 1 for the same reason.
            return elapsed > pContainer->writeBackDelay;
        }

        // A status entry with nothing behind it would answer 42 to every lock for ever.
        void removeOrphanStatus( SaveDataSystem* pSystem, const SaveContainerId& id )
        {
            // A container still behind the id keeps its entry, since its own status is reported
            // through it.
            SaveDataUserContainer* pSlot = SaveDataSystem::findSlot( pSystem, id.userHandle );
            if( pSlot != nullptr && SaveDataSystem::findContainer( pSlot, id.key ) != nullptr )
            {
                return;
            }
            // The status table is shared with clients, so lookup and removal happen under its
            // mutex.
            pSystem->statusMutex.lock();
            SaveDataContainerStatus* pStatus = pSystem->statuses.find( &id );
            if( pStatus != nullptr )
            {
                pSystem->statuses.remove( pStatus );
                pSystem->statusPool.free( pStatus );
            }
            pSystem->statusMutex.unlock();
        }

        // The slot of a command's user. Opening and erasing need the user's storage: a known user not registered
        // yet puts the command back (the worker registers the user at its next pass); any other drops it with its
        // status.
        SaveDataUserContainer* findCommandSlot( SaveDataSystem* pSystem, const SaveDataCommand* pCommand, bool* pPutBack )
        {
            // The worker looks the slot up by handle; a handle with no slot yet may still be
            // registered by updateUsers.
            SaveDataUserContainer* pSlot = SaveDataSystem::findSlot( pSystem, pCommand->id.userHandle );
            if( pSlot == nullptr )
            {
                // Handle 0 is never a user. updateUsers runs after the command in each pass, so a
                // put-back command finds the newly registered slot on the next pass.
                if( pCommand->id.userHandle != 0u && pSystem->pUserAccess->isUserHandleValid( pCommand->id.userHandle ) )
                {
                    *pPutBack = true;
                }
                else
                {
                    // No container can be made for this id, so its status entry goes and locks
                    // stop answering "pending" for it.
                    removeOrphanStatus( pSystem, pCommand->id );
                }
            }
            return pSlot;
        }

        SaveDataContainer* createContainer( SaveDataSystem* pSystem, SaveDataUserContainer* pSlot,
                                            const SaveContainerId& id, const SaveDataOpenArguments& arguments,
                                            uint32_t state, uint32_t target )
        {
            // A pool record, then value-initialisation with empty parentheses: pointers, counters,
            // lastWriteTime, stamps and appendable all start at zero, so the first change of a new
            // container is written without waiting for a delay.
            void* pMemory = pSystem->containerPool.allocate();
            if( pMemory == nullptr )
            {
                traceError( "[savedata] Could not create container %k: out of memory.\n", id.key );
                return nullptr;
            }
            SaveDataContainer* pContainer = new( pMemory ) SaveDataContainer();
            pContainer->key = id.key;
            pContainer->writeBackDelay = arguments.writeBackDelay;
            pContainer->readOnly = arguments.readOnly;
            pContainer->expectation = arguments.expectation;
            pContainer->pSlot = pSlot;
            pContainer->target = target;
            pContainer->state = state;
            // InvalidState until an export is asked for; processNextCommand sets TimeOut while one
            // runs.
            pContainer->exportResult = SaveDataExportResult{ ErrorId_InvalidState, nullptr, 0u };
            // The blob table starts with room for 64 entries; when the mutex or the table cannot
            // be made, the record is destroyed and returned to the pool before anything else
            // refers to it.
            if( !pContainer->blobMutex.create( "SaveDataContainerBlob" ) || !pContainer->blobs.create( pSystem->pAllocator, 64u ) )
            {
                pContainer->blobMutex.destroy();
                pContainer->~SaveDataContainer();
                pSystem->containerPool.free( pMemory );
                traceError( "[savedata] Could not create container %k: out of memory.\n", id.key );
                return nullptr;
            }

            // An existing entry is reused (such as one kept after a failed open), so a new open
            // replaces the old failure with a pending status.
            pSystem->statusMutex.lock();
            SaveDataContainerStatus* pStatus = pSystem->statuses.find( &id );
            if( pStatus == nullptr )
            {
                pStatus = static_cast< SaveDataContainerStatus* >( pSystem->statusPool.allocate() );
                // When no status record can be had the container is still created, with a null
                // pStatus.
                if( pStatus != nullptr )
                {
                    pStatus->id = id;
                    if( !pSystem->statuses.insert( pStatus ) )
                    {
                        pSystem->statusPool.free( pStatus );
                        pStatus = nullptr;
                    }
                }
            }
            if( pStatus != nullptr )
            {
                // TimeOut tells a locking client the container is still opening or erasing.
                pStatus->status = ErrorId_TimeOut;
            }
            pContainer->pStatus = pStatus;
            pSystem->statusMutex.unlock();

            // The container list and its count are shared with clients that look containers up, so
            // they change only under the slot mutex.
            pSlot->mutex.lock();
            pContainer->pPrevious = pSlot->pLast;
            if( pSlot->pLast != nullptr )
            {
                pSlot->pLast->pNext = pContainer;
            }
            else
            {
                pSlot->pFirst = pContainer;
            }
            pSlot->pLast = pContainer;
            ++pSlot->count;
            pSlot->mutex.unlock();
            return pContainer;
        }

        // False when a client locked the container since the worker looked at it: a waiting lock takes the
        // container mutex after it left the slot mutex, so a locked container must stay until it is unlocked.
        bool removeContainer( SaveDataSystem* pSystem, SaveDataContainer* pContainer )
        {
            // Unlinks and destroys a Closed or Erased container; returns true once the record is
            // back in the pool.
            SaveDataUserContainer* pSlot = pContainer->pSlot;
            pSlot->mutex.lock();
            // Clients set the flag under this same mutex, so once the check passes and the
            // container is unlinked before the mutex is released, no later lock can find it.
            if( pContainer->lockFlag.load() != 0u )
            {
                pSlot->mutex.unlock();
                return false;
            }
            if( pContainer->pPrevious != nullptr )
            {
                pContainer->pPrevious->pNext = pContainer->pNext;
            }
            else
            {
                pSlot->pFirst = pContainer->pNext;
            }
            if( pContainer->pNext != nullptr )
            {
                pContainer->pNext->pPrevious = pContainer->pPrevious;
            }
            else
            {
                pSlot->pLast = pContainer->pPrevious;
            }
            // A count of 0 lets updateUsers close the user's provider container and, when the user
            // is gone, release the slot.
            --pSlot->count;
            pSlot->mutex.unlock();

            // Whatever was changed and never reached the file is lost now: said loudly, and counted, so that the
            // program can end with a failure.
            const bool lost = pContainer->state == SaveDataContainerState_Closed &&
                              ( pContainer->unwritten != 0u || pContainer->dirtyCount != 0u ||
                                pContainer->blobsRemoved != 0u || pContainer->pPendingImage != nullptr );
            // Only a Closed container can lose changes here; an Erased one throws away its content
            // on purpose.
            if( lost )
            {
                char fileName[ SaveContainerFileNameCapacity ];
                writeSaveContainerFileName( fileName, pContainer->key );
                traceError( "[savedata] Container %k is closed without its last changes: they could not be written to "
                            "its file '%s'.\n",
                            pContainer->key, fileName );
                // Read by getUnwrittenContainerCount and handed out by destroy.
                pSystem->unwrittenContainers.fetch_add( 1u );
            }

            // Blobs are freed under the blob mutex, as every other change to the table is made.
            pContainer->blobMutex.lock();
            SaveDataSystem::freeAllBlobs( pSystem, pContainer );
            pContainer->blobMutex.unlock();

            pSystem->statusMutex.lock();
            if( pContainer->pStatus != nullptr )
            {
                // A container that could not be opened keeps its status: a lock answers why, not "not found".
                if( pContainer->hasBeenOpen == 0u && pContainer->openFailure != ErrorId_Ok &&
                    pContainer->state == SaveDataContainerState_Closed )
                {
                    // Kept with the open failure so that a later lock reports why the container
                    // could not be opened.
                    pContainer->pStatus->status = pContainer->openFailure;
                }
                else
                {
                    // Any other container takes its status with it, so a later lock finds neither
                    // container nor status.
                    pSystem->statuses.remove( pContainer->pStatus );
                    pSystem->statusPool.free( pContainer->pStatus );
                }
                pContainer->pStatus = nullptr;
            }
            pSystem->statusMutex.unlock();

            // An exported image never taken by a client is freed with the allocator the client
            // gave for it.
            if( pContainer->exportResult.status == ErrorId_Ok && pContainer->exportResult.pImage != nullptr )
            {
                pContainer->pExportAllocator->free( pContainer->exportResult.pImage, 0u );
            }
            freePendingImage( pSystem, pContainer );
            if( pContainer->pOperation != nullptr )
            {
                // An operation still pending is handed back to the provider.
                pSystem->pProvider->releaseOperation( pContainer->pOperation );
            }
            pContainer->blobMutex.destroy();
            pContainer->blobs.release();
            pContainer->~SaveDataContainer();
            pSystem->containerPool.free( pContainer );
            return true;
        }

    }

    // Works in steps across passes: nothing open answers Ok, a running operation is polled,
    // otherwise a close is started; each answer of TimeOut asks for another pass in 5 ms. Example:
    // an open still in flight when the last container goes is polled here, checkProviderResult
    // stores its provider container and answers TimeOut because the kind is not a close, and the
    // next call starts the close.
    ErrorId SaveDataUserContainer::startClose( SaveDataSystem* pSystem, SaveDataUserContainer* pSlot )
    {
        if( pSlot->pProviderContainer == nullptr && pSlot->pOperation == nullptr )
        {
            return ErrorId_Ok;
        }
        if( pSlot->pOperation != nullptr )
        {
            SaveDataProviderOperationResult result{};
            const ErrorId error = pSystem->pProvider->pollOperation( pSlot->pUser, pSlot->pOperation, &result );
            if( error == ErrorId_TimeOut )
            {
                pSystem->pass.wait = WaitProviderOperationNs;
                return ErrorId_TimeOut;
            }
            pSystem->pProvider->releaseOperation( pSlot->pOperation );
            pSlot->pOperation = nullptr;
            pSystem->pass.wait = 0u;
            // The slot's operation is released first, so a failed result leaves the slot free for
            // the next attempt.
            return SaveDataSystem::checkProviderResult( pSystem, pSlot, error, result,
                                                        SaveDataProviderOperationKind_CloseContainer );
        }
        const Result< SaveDataProviderOperation* > started =
            pSystem->pProvider->startCloseContainer( pSlot->pProviderContainer );
        // A close that could not be started leaves no operation; the next call tries again.
        if( started.error != ErrorId_Ok )
        {
            traceError( "[savedata] SaveDataProvider::startCloseContainer failed with error: %s\n", getErrorText( started.error ) );
        }
        else
        {
            pSlot->pOperation = started.value;
        }
        pSystem->pass.wait = WaitProviderOperationNs;
        return ErrorId_TimeOut;
    }

    // Runs passes until one reports the worker finished, sleeping between them for the pass's wait
    // or until woken.
    uint32_t SaveDataSystem::threadMain( NativeThread* pThread )
    {
        SaveDataSystem* pSystem = static_cast< SaveDataSystem* >( pThread->pArgument );
        for( ;; )
        {
            const SaveDataWorkerPassResult result = runWorkerPass( pSystem );
            if( result.finished )
            {
                break;
            }
            // Once stopping is asked, passes follow without sleeping so that containers close and
            // slots are released quickly.
            if( !pSystem->pass.stop )
            {
                pSystem->wakeUp.wait( result.wait );
            }
        }
        return 0u;
    }

    // Takes a snapshot of the stop and flush-all requests and the clock, then runs one command and
    // all slots; stopAllowed and flushDone start out true when asked for and are cleared by
    // whatever is still unfinished.
    SaveDataWorkerPassResult SaveDataSystem::runWorkerPass( SaveDataSystem* pSystem )
    {
        SaveDataWorkerPass& pass = pSystem->pass;
        pass.stop = pSystem->stop.load() ? 1u : 0u;
        pass.stopAllowed = pass.stop;
        // Bit 0 is the standing flush-all request; bit 1, set below together with it as 3, tells
        // the client it is done.
        pass.flushAll = ( pSystem->flushAllFlags.load() & 1u ) != 0u ? 1u : 0u;
        // Any container still writing or dirty clears this during the pass.
        pass.flushDone = pass.flushAll;
        pass.now = pSystem->getTime();
        // All ones: the thread sleeps until woken unless some step asks for an earlier pass.
        pass.wait = WaitForeverNs;
        pass.nextDueTime = 0u;

        // One command per pass; a command that was taken makes the next pass come at once.
        processNextCommand( pSystem );
        updateUsers( pSystem );
        if( pass.flushDone != 0u )
        {
            // Only while the request is still standing: a client that took the answer and cleared the flags during
            // this pass must not find a stale "done" at its next flush-all.
            uint32_t requested = 1u;
            // Moves the flags from exactly 1 to 3; if the client changed them meanwhile, the
            // exchange fails and leaves them as the client set them.
            pSystem->flushAllFlags.compare_exchange_strong( requested, 3u );
        }
        pSystem->pProvider->update();

        // A changed container whose write-back delay runs out needs a pass then, even if nothing else wakes us.
        if( pass.nextDueTime != 0u )
        {
            // Example: now 100, due 150: the thread sleeps at most 50 even when nothing else would
            // wake it.
            const uint64_t remaining = pass.nextDueTime > pass.now ? pass.nextDueTime - pass.now : 0u;
            if( remaining < pass.wait )
            {
                pass.wait = remaining;
            }
        }
        // Idle only when nothing asked for a pass; isIdle reads this.
        pSystem->idle.store( pass.wait == WaitForeverNs ? 1u : 0u );
        // Finished only when stopping was asked and no slot held a container, provider container
        // or operation.
        return SaveDataWorkerPassResult{ pass.stop != 0u && pass.stopAllowed != 0u, pass.wait };
    }

    // Takes the queue head under the command mutex and handles it without that mutex, so clients
    // can keep queuing meanwhile.
    void SaveDataSystem::processNextCommand( SaveDataSystem* pSystem )
    {
        pSystem->commandMutex.lock();
        SaveDataCommand* pCommand = pSystem->pCommandHead;
        if( pCommand != nullptr )
        {
            pSystem->pCommandHead = pCommand->pNext;
            if( pSystem->pCommandHead == nullptr )
            {
                pSystem->pCommandTail = nullptr;
            }
            --pSystem->commandCount;
        }
        pSystem->commandMutex.unlock();
        if( pCommand == nullptr )
        {
            return;
        }
        // More commands may be queued: the next pass comes at once.
        pSystem->pass.wait = 0u;

        bool putBack = false;
        bool dropped = true;  // the command ended without taking effect
        // The slot and container as they stand now; open and erase look them up again through
        // findCommandSlot.
        SaveDataUserContainer* pSlot = findSlot( pSystem, pCommand->id.userHandle );
        SaveDataContainer* pContainer = pSlot != nullptr ? findContainer( pSlot, pCommand->id.key ) : nullptr;
        switch( pCommand->kind )
        {
        case SaveDataCommandKind_Open:
            openContainer( pSystem, pCommand, &putBack );
            dropped = false;
            break;
        case SaveDataCommandKind_Flush:
            // A flush for an unknown user or container changes nothing, and its status is not
            // looked at.
            if( pSlot != nullptr )
            {
                if( pContainer != nullptr )
                {
                    pContainer->flushRequested = 1u;
                }
                else
                {
                    traceWarning( "[savedata] Can't update container %k, because it was not found.\n", pCommand->id.key );
                }
            }
            dropped = false;
            break;
        case SaveDataCommandKind_Close:
            // A close of nothing, or of a container already closing, takes no effect and may leave
            // an orphan status to remove.
            if( pSlot == nullptr || pContainer == nullptr || pContainer->target == SaveDataContainerTarget_Closed )
            {
                break;
            }
            dropped = false;
            // A container in the middle of a read or write is asked again on later passes, until
            // it is Open.
            if( pContainer->state == SaveDataContainerState_Opening || pContainer->state == SaveDataContainerState_Updating )
            {
                putBack = true;
            }
            else if( pContainer->state == SaveDataContainerState_Open )
            {
                // The close itself happens in updateContainer: the Closed target makes it write
                // its changes, then close.
                pContainer->target = SaveDataContainerTarget_Closed;
                setStatus( pSystem, pContainer, ErrorId_TimeOut );
            }
            break;
        case SaveDataCommandKind_Erase:
            eraseContainer( pSystem, pCommand, &putBack );
            dropped = false;
            break;
        case SaveDataCommandKind_Export:
            // Without a slot the export cannot run and is dropped.
            if( pSlot == nullptr )
            {
                break;
            }
            dropped = false;
            // A container not yet open is opened read-only with a never-running delay, and the
            // export command is put back, so a later pass finds it Open or Updating and asks for
            // the export.
            if( pContainer == nullptr || ( pContainer->state != SaveDataContainerState_Open &&
                                           pContainer->state != SaveDataContainerState_Updating ) )
            {
                SaveDataCommand openCommand = *pCommand;
                openCommand.kind = SaveDataCommandKind_Open;
                openCommand.openArguments = SaveDataOpenArguments{ 1u, NeverDue, {} };
                bool openPutBack = false;
                openContainer( pSystem, &openCommand, &openPutBack );
                putBack = true;
                break;
            }
            // One export at a time; a second request while one runs changes nothing.
            if( pContainer->exportRequested != 0u )
            {
                traceWarning( "[savedata] Previous export is still runnings of container %k is finish.\n", pContainer->key );
            }
            else
            {
                pContainer->exportRequested = 1u;
                pContainer->pExportAllocator = pCommand->pExportAllocator;
                // TimeOut tells a client polling the result that the export runs.
                pContainer->exportResult = SaveDataExportResult{ ErrorId_TimeOut, nullptr, 0u };
            }
            break;
        default:
            break;
        }

        // Only commands that took no effect look for an orphan status.
        if( dropped )
        {
            removeOrphanStatus( pSystem, pCommand->id );
        }
        pSystem->commandMutex.lock();
        // Put back at the head, so the same command is tried again before any that were queued
        // after it.
        if( putBack )
        {
            pCommand->pNext = pSystem->pCommandHead;
            pSystem->pCommandHead = pCommand;
            if( pSystem->pCommandTail == nullptr )
            {
                pSystem->pCommandTail = pCommand;
            }
            ++pSystem->commandCount;
        }
        else
        {
            pSystem->commandPool.free( pCommand );
        }
        pSystem->commandMutex.unlock();
    }

    // Opens a container, or revives one already present; the file is read later by
    // runProviderStep.
    void SaveDataSystem::openContainer( SaveDataSystem* pSystem, SaveDataCommand* pCommand, bool* pPutBack )
    {
        SaveDataUserContainer* pSlot = findCommandSlot( pSystem, pCommand, pPutBack );
        if( pSlot == nullptr )
        {
            return;
        }
        SaveDataContainer* pContainer = findContainer( pSlot, pCommand->id.key );
        if( pContainer != nullptr )
        {
            switch( pContainer->state )
            {
            // A container that has ended but not yet been removed (a client still holds it) must
            // go first; the open is tried again after its removal.
            case SaveDataContainerState_Closed:
            case SaveDataContainerState_Erased:
                *pPutBack = true;
                return;
            case SaveDataContainerState_Open:
                if( pContainer->target == SaveDataContainerTarget_Closed )
                {
                    // A close was asked for and not yet begun: the container simply stays open, and lockable.
                    pContainer->target = SaveDataContainerTarget_Open;
                    setStatus( pSystem, pContainer, ErrorId_Ok );
                }
                // Opening again withdraws an earlier decision to give up unwritten changes.
                pContainer->abandonWrites = 0u;
                return;
            // Opening, Updating, Closing and Erasing finish their step first; with the target
            // Open, takeTargetAsState then leaves them Open.
            default:
                pContainer->target = SaveDataContainerTarget_Open;
                pContainer->abandonWrites = 0u;
                return;
            }
        }
        // A new container starts Opening; its first provider step reads its file.
        if( createContainer( pSystem, pSlot, pCommand->id, pCommand->openArguments, SaveDataContainerState_Opening,
                             SaveDataContainerTarget_Open ) == nullptr )
        {
            // Without a container, the status entry would wait for ever.
            removeOrphanStatus( pSystem, pCommand->id );
        }
    }

    // Erases a container's file: deletes content in memory and has runProviderStep delete the
    // file, after which the container is removed.
    void SaveDataSystem::eraseContainer( SaveDataSystem* pSystem, SaveDataCommand* pCommand, bool* pPutBack )
    {
        SaveDataUserContainer* pSlot = findCommandSlot( pSystem, pCommand, pPutBack );
        if( pSlot == nullptr )
        {
            return;
        }
        SaveDataContainer* pContainer = findContainer( pSlot, pCommand->id.key );
        if( pContainer == nullptr )
        {
            // An unopened container is made only for the erase: in Erasing with the target Erased,
            // it deletes the file and is removed once Erased.
            if( createContainer( pSystem, pSlot, pCommand->id, SaveDataOpenArguments{ 0u, 0u, {} },
                                 SaveDataContainerState_Erasing, SaveDataContainerTarget_Erased ) == nullptr )
            {
                removeOrphanStatus( pSystem, pCommand->id );
            }
            return;
        }
        // Already being erased: a second erase changes nothing.
        if( pContainer->target == SaveDataContainerTarget_Erased )
        {
            return;
        }
        // A read, write or close in flight finishes first; the erase is tried again on later
        // passes.
        if( pContainer->state == SaveDataContainerState_Opening || pContainer->state == SaveDataContainerState_Updating ||
            pContainer->state == SaveDataContainerState_Closing )
        {
            *pPutBack = true;
            return;
        }
        // From here on the container only deletes its file; the status stays pending until it is
        // Erased.
        setState( pSystem, pContainer, SaveDataContainerState_Erasing, SaveDataContainerTarget_Erased, ErrorId_TimeOut );
        pContainer->blobMutex.lock();
        freeAllBlobs( pSystem, pContainer );
        pContainer->blobMutex.unlock();
        // Nothing of the old content is written any more.
        pContainer->blobsRemoved = 0u;
        // Neither a flush nor the pending image of the old content may be written over the delete.
        pContainer->flushRequested = 0u;
        freePendingImage( pSystem, pContainer );
    }

    // For each slot: registers a newly signed-in player, closes the containers of a player who
    // left or of a stopping worker, opens the slot's provider container and steps every container.
    void SaveDataSystem::updateUsers( SaveDataSystem* pSystem )
    {
        SaveDataWorkerPass& pass = pSystem->pass;
        UserHandle handles[ LocalPlayerSlotCount ] = {};
        // Each array position holds the handle of the player in that slot, or 0.
        pSystem->pUserAccess->getPlayerHandles( handles );
        for( uint32_t index = 0u; index < LocalPlayerSlotCount; ++index )
        {
            SaveDataUserContainer* pSlot = &pSystem->slots[ index ];
            // A handle counts only in the slot its low two bits name; any other is treated as no
            // player. Example: a handle ending in binary 01 counts in slot 1 only.
            const UserHandle playerHandle = getSaveDataSlotIndex( handles[ index ] ) == int32_t( index ) ? handles[ index ] : 0u;
            if( pSlot->handle == 0u )
            {
                // A stopping worker registers nobody: the slot would be released again in the same pass.
                if( playerHandle == 0u || pass.stop != 0u )
                {
                    continue;
                }
                // A user that cannot be opened is tried again next pass.
                const Result< SaveDataProviderUser* > user = pSystem->pProvider->openUser( playerHandle );
                if( user.error != ErrorId_Ok )
                {
                    continue;
                }
                pSystem->userMutex.lock();
                pSlot->handle = playerHandle;
                pSlot->pUser = user.value;
                // Set under the user mutex, so a client that finds the slot by handle also finds
                // its mutex ready.
                pSlot->mutex.create( "SaveDataUserContainer" );
                pSystem->userMutex.unlock();
            }
            // Anything still held keeps the worker running while it stops.
            if( pSlot->count != 0u || pSlot->pProviderContainer != nullptr || pSlot->pOperation != nullptr )
            {
                pass.stopAllowed = 0u;
            }
            // Stopping, or the player left or changed: every open container is asked to close,
            // which writes its changes first.
            if( pass.stop != 0u || playerHandle != pSlot->handle )
            {
                for( SaveDataContainer* pContainer = pSlot->pFirst; pContainer != nullptr; pContainer = pContainer->pNext )
                {
                    if( pContainer->state == SaveDataContainerState_Open )
                    {
                        pContainer->target = SaveDataContainerTarget_Closed;
                    }
                }
                // With no container left, the provider container is closed; while that is pending
                // the slot is left for the next pass, otherwise the user is closed and the slot
                // emptied for reuse.
                if( pSlot->count == 0u )
                {
                    if( SaveDataUserContainer::startClose( pSystem, pSlot ) == ErrorId_TimeOut )
                    {
                        continue;
                    }
                    pSystem->pProvider->closeUser( pSlot->pUser );
                    pSystem->userMutex.lock();
                    // Destroyed under the user mutex and only with no containers left, so no
                    // client can still be using it.
                    pSlot->mutex.destroy();
                    pSlot->handle = 0u;
                    pSlot->pUser = nullptr;
                    pSlot->pOperation = nullptr;
                    pSlot->pProviderContainer = nullptr;
                    pSystem->userMutex.unlock();
                    continue;
                }
            }

            for( SaveDataContainer* pContainer = pSlot->pFirst; pContainer != nullptr; pContainer = pContainer->pNext )
            {
                // Busy marks work that waits for a client's unlock: an export, an image to write,
                // or changes whose write is due now; updateContainer reads it when it finds the
                // container locked.
                bool busy = pContainer->exportRequested != 0u;
                if( pContainer->pPendingImage != nullptr )
                {
                    busy = true;
                }
                else if( hasChanges( pContainer ) )
                {
                    busy = pass.flushAll != 0u || pContainer->flushRequested != 0u || pContainer->exportRequested != 0u ||
                           pContainer->target == SaveDataContainerTarget_Closed || isDelayElapsed( pSystem, pContainer );
                }
                pContainer->busy = busy ? 1u : 0u;
            }

            // A live user with no containers: its provider container is closed and reopened when a
            // new container arrives.
            if( pSlot->count == 0u )
            {
                SaveDataUserContainer::startClose( pSystem, pSlot );
                continue;
            }

            // Containers can read and write only through the slot's provider container, and the
            // slot runs one operation of its own at a time.
            if( pSlot->pProviderContainer == nullptr || pSlot->pOperation != nullptr )
            {
                if( pSlot->pOperation != nullptr )
                {
                    SaveDataProviderOperationResult result{};
                    const ErrorId error = pSystem->pProvider->pollOperation( pSlot->pUser, pSlot->pOperation, &result );
                    if( error == ErrorId_TimeOut )
                    {
                        pass.wait = WaitProviderOperationNs;
                    }
                    else
                    {
                        pSystem->pProvider->releaseOperation( pSlot->pOperation );
                        pSlot->pOperation = nullptr;
                        pass.wait = 0u;
                        // A finished open stores the provider container; TimeOut here only means
                        // the result was of another kind.
                        const ErrorId checked = checkProviderResult( pSystem, pSlot, error, result,
                                                                     SaveDataProviderOperationKind_OpenContainer );
                        // A failed open ends every container of the slot, keeping the cause, so
                        // their locks report why.
                        if( checked != ErrorId_Ok && checked != ErrorId_TimeOut )
                        {
                            for( SaveDataContainer* pContainer = pSlot->pFirst; pContainer != nullptr;
                                 pContainer = pContainer->pNext )
                            {
                                traceError( "[savedata] Force close container %k, because open provider container "
                                            "failed with error %s.\n",
                                            pContainer->key, getErrorText( checked ) );
                                // The provider's cause when it gave one, otherwise the checked
                                // error.
                                pContainer->openFailure = result.cause != ErrorId_Ok ? result.cause : checked;
                                closeImmediately( pSystem, pContainer );
                            }
                        }
                    }
                }
                else
                {
                    // Started without a container name and with the provider argument from the
                    // settings.
                    const Result< SaveDataProviderOperation* > started = pSystem->pProvider->startOpenContainer(
                        pSlot->pUser, SaveDataProviderOpenArguments{ nullptr, pSystem->pProviderArgument } );
                    if( started.error != ErrorId_Ok )
                    {
                        traceError( "[savedata] SaveDataProvider::startOpenContainer failed with error: %s\n",
                                    getErrorText( started.error ) );
                    }
                    else
                    {
                        pSlot->pOperation = started.value;
                    }
                    // The start is polled, or tried again if it failed, in 5 ms.
                    pass.wait = WaitProviderOperationNs;
                }
            }

            for( SaveDataContainer* pContainer = pSlot->pFirst; pContainer != nullptr; )
            {
                // Taken before the step, since updateContainer may remove the container and free
                // its record.
                SaveDataContainer* pNext = pContainer->pNext;  // the container may remove itself
                updateContainer( pSystem, pContainer );
                pContainer = pNext;
            }
        }
    }

    // The call's own error wins over the result's; a success of an open or close updates the
    // slot's provider container. Only a result of the expected kind answers Ok, so an open
    // finishing where a close was expected sets the container and answers TimeOut.
    ErrorId SaveDataSystem::checkProviderResult( SaveDataSystem* /*pSystem*/, SaveDataUserContainer* pSlot,
                                                 ErrorId callError, const SaveDataProviderOperationResult& result,
                                                 uint32_t expectedKind )
    {
        const ErrorId error = callError != ErrorId_Ok ? callError : result.error;
        if( error != ErrorId_Ok )
        {
            traceError( "[savedata] provider operation of type %s failed with error %s\n",
                        getSaveDataProviderOperationKindName( result.kind ), getErrorText( error ) );
            return error;
        }
        if( result.kind == SaveDataProviderOperationKind_OpenContainer )
        {
            pSlot->pProviderContainer = static_cast< SaveDataProviderContainer* >( result.pValue );
        }
        else if( result.kind == SaveDataProviderOperationKind_CloseContainer )
        {
            pSlot->pProviderContainer = nullptr;
        }
        else
        {
            // Any other kind changes nothing and reads as still pending.
            return ErrorId_TimeOut;
        }
        return result.kind == expectedKind ? ErrorId_Ok : ErrorId_TimeOut;
    }

    // Skips a locked container, handles the answer of a pending interaction, decides whether and
    // how to build a write, runs its provider step and removes it once it has ended.
    void SaveDataSystem::updateContainer( SaveDataSystem* pSystem, SaveDataContainer* pContainer )
    {
        SaveDataWorkerPass& pass = pSystem->pass;
        // Announced before the look at the flag, so that an unlock after the look wakes the worker (an unlock before
        // it leaves the flag clear).
        pContainer->unlockAwaited.store( 1u );
        // Bit 0 of the flag is set while a client holds the lock.
        if( ( pContainer->lockFlag.load() & 1u ) != 0u )
        {
            // Work due while locked asks for another pass at once; the unlock also wakes the
            // worker through unlockAwaited.
            if( pContainer->busy != 0u )
            {
                pass.wait = 0u;
            }
            else if( pContainer->state == SaveDataContainerState_Closed ||
                     pContainer->state == SaveDataContainerState_Erased )
            {
                // Its removal waits for the unlock, which need not wake the worker.
                pass.wait = WaitProviderOperationNs;
            }
            return;
        }
        // Not locked: no unlock needs to wake the worker.
        pContainer->unlockAwaited.store( 0u );

        if( pContainer->interactionId != 0u )
        {
            pass.wait = WaitInteractionNs;
            uint32_t response = SaveDataInteractionResult_Ok;
            const ErrorId error = pSystem->pUserAccess->takePlayerInteractionResult( pContainer->interactionId, &response );
            // Unanswered: flush-all cannot be reported done, and the container waits for the
            // answer.
            if( error == ErrorId_TimeOut )
            {
                pass.flushDone = 0u;
                return;
            }
            // The interaction is used up whatever the answer.
            pContainer->interactionId = 0u;
            if( error != ErrorId_Ok )
            {
                traceError( "[savedata] Interaction for container %k failed with error %s. the container will be closed "
                            "immediately.\n",
                            pContainer->key, getErrorText( error ) );
                closeImmediately( pSystem, pContainer );
            }
            else
            {
                switch( pContainer->state )
                {
                case SaveDataContainerState_Opening:
                    // Erase after a failed read: the container opens empty.
                    if( response == SaveDataInteractionResult_Erase )
                    {
                        pContainer->blobMutex.lock();
                        freeAllBlobs( pSystem, pContainer );
                        pContainer->blobMutex.unlock();
                        pContainer->hasBeenOpen = 1u;
                        setState( pSystem, pContainer, SaveDataContainerState_Open, SaveDataContainerTarget_Open,
                                  ErrorId_Ok );
                    }
                    else if( response == SaveDataInteractionResult_Cancel )
                    {
                        setState( pSystem, pContainer, SaveDataContainerState_Closing, SaveDataContainerTarget_Closed,
                                  ErrorId_TimeOut );
                    }
                    break;
                case SaveDataContainerState_Updating:
                    // A retry keeps Updating and the pending image, so runProviderStep starts the
                    // same write again.
                    if( response == SaveDataInteractionResult_Cancel )
                    {
                        // The last-write time stays 0 from the failure: the next change is written at once, not
                        // held back a whole delay with the unwritten one.
                        setState( pSystem, pContainer, SaveDataContainerState_Open, SaveDataContainerTarget_Open,
                                  ErrorId_Ok );
                    }
                    break;
                case SaveDataContainerState_Closing:
                case SaveDataContainerState_Erasing:
                    // Cancel during a close or erase ends the container through Closing; a retry
                    // writes the pending image again.
                    if( response == SaveDataInteractionResult_Cancel )
                    {
                        setState( pSystem, pContainer, SaveDataContainerState_Closing, SaveDataContainerTarget_Closed,
                                  ErrorId_TimeOut );
                        // The close was asked whether to give up its write, and did: it ends without another try.
                        pContainer->abandonWrites = 1u;
                    }
                    break;
                default:
                    break;
                }
                // Every answer but Retry gives up the pending image. Example, cancel during a
                // close: the image is dropped and unwritten set, abandonWrites hides those
                // changes, the container closes, and removeContainer counts it as closed without
                // its changes.
                if( response != SaveDataInteractionResult_Retry && pContainer->pPendingImage != nullptr )
                {
                    dropPendingImage( pSystem, pContainer );
                }
            }
        }

        if( pContainer->state != SaveDataContainerState_Closed )
        {
            if( pContainer->pPendingImage != nullptr )
            {
                // The pending image is written by runProviderStep below, and a pass follows at
                // once.
                pass.wait = 0u;
            }
            else if( hasChanges( pContainer ) || pContainer->exportRequested != 0u )
            {
                // A close goes first, then an export, a flush-all, a flush and last the write-back
                // delay.
                uint32_t mode = SaveDataWriteMode_None;
                if( pContainer->target == SaveDataContainerTarget_Closed )
                {
                    mode = SaveDataWriteMode_Closing;
                }
                else if( pContainer->exportRequested != 0u )
                {
                    mode = SaveDataWriteMode_Export;
                }
                else if( pass.flushAll != 0u )
                {
                    mode = SaveDataWriteMode_FlushAll;
                }
                else if( pContainer->flushRequested != 0u )
                {
                    mode = SaveDataWriteMode_FlushRequested;
                }
                else if( isDelayElapsed( pSystem, pContainer ) )
                {
                    mode = SaveDataWriteMode_DelayElapsed;
                }
                if( mode != SaveDataWriteMode_None )
                {
                    // Nothing is built while the file is still being read.
                    if( pContainer->state != SaveDataContainerState_Opening )
                    {
                        buildContainerForWrite( pSystem, pContainer, mode );
                    }
                    pass.wait = 0u;
                }
                else if( pContainer->writeBackDelay != NeverDue )
                {
                    // The first moment isDelayElapsed's strict comparison holds; the earliest of
                    // all containers is kept for the pass's wait.
                    const uint64_t due = getDelayStart( pContainer ) + pContainer->writeBackDelay + 1u;
                    if( pass.nextDueTime == 0u || due < pass.nextDueTime )
                    {
                        pass.nextDueTime = due;
                    }
                }
            }
            else if( pContainer->target == SaveDataContainerTarget_Closed &&
                     pContainer->state == SaveDataContainerState_Open )
            {
                // A close with nothing to write: runProviderStep finds no image and takes the
                // target as state.
                setState( pSystem, pContainer, SaveDataContainerState_Closing, SaveDataContainerTarget_Closed,
                          ErrorId_TimeOut );
            }
            // Polls the running operation or starts the next one.
            runProviderStep( pSystem, pContainer );
        }

        if( pContainer->state == SaveDataContainerState_Closed || pContainer->state == SaveDataContainerState_Erased )
        {
            // A client locked it meanwhile: the removal is tried again in 5 ms, and flush-all is
            // not done yet.
            if( !removeContainer( pSystem, pContainer ) )
            {
                pass.wait = WaitProviderOperationNs;
                pass.flushDone = 0u;
            }
            return;
        }
        // Flush-all is done only when every remaining container is Open with no image pending and
        // no dirty blob.
        if( !( pContainer->state == SaveDataContainerState_Open && pContainer->pPendingImage == nullptr &&
               pContainer->dirtyCount == 0u ) )
        {
            pass.flushDone = 0u;
        }
    }

    // Compresses the dirty blobs, then builds either an export image for the client or the image
    // or change record to write, and moves the container to Updating or Closing. The stamps and
    // counts taken here tell the provider step what a success covers.
    void SaveDataSystem::buildContainerForWrite( SaveDataSystem* pSystem, SaveDataContainer* pContainer, uint32_t mode )
    {
        pContainer->blobMutex.lock();
        // Judged before the dirty list is drained.
        const bool compactionOnly =
            pContainer->dirtyCount == 0u && pContainer->blobsRemoved == 0u && pContainer->unwritten == 0u;
        while( pContainer->pFirstDirty != nullptr )
        {
            SaveDataBlob* pBlob = pContainer->pFirstDirty;
            // A false return ends this build; the blobs still on the dirty list keep the changes
            // for a later pass.
            if( !compressBlob( pSystem, pContainer, pBlob ) )
            {
                pContainer->blobMutex.unlock();
                return;
            }
            // Compressed blobs leave the dirty list; the client's lock may have taken the blob off already.
            unlinkDirtyBlob( pContainer, pBlob );
            // Lets other threads run between blobs.
            std::this_thread::yield();
        }

        // An export goes to the client's allocator and writes nothing.
        if( mode == SaveDataWriteMode_Export )
        {
            // The result is set before the mutex goes: a client may lock the container the moment it is free and
            // take the image.
            const SaveContainerImage image = buildContainerImage( pContainer->pExportAllocator, pContainer );
            pContainer->exportResult = image.pImage == nullptr
                                           ? SaveDataExportResult{ ErrorId_OutOfMemory, nullptr, 0u }
                                           : SaveDataExportResult{ ErrorId_Ok, image.pImage, image.size };
            pContainer->exportRequested = 0u;
            pContainer->blobMutex.unlock();
            if( image.pImage == nullptr )
            {
                traceError( "[savedata] Export of container %k failed.\n", pContainer->key );
            }
            return;
        }

        // The writes that follow the write-back delay (a playing island's continuous saving) put the changed blobs
        // of a container written before by this worker behind its image as a change record. The whole container is
        // written after a removal, when the records would outgrow their budget, for a flush (a checkpoint someone
        // asked for) and when it closes: the file is then one image again.
        const bool append = pContainer->appendable != 0u && pContainer->blobsRemoved == 0u &&
                            mode == SaveDataWriteMode_DelayElapsed && pSystem->pProvider->canAppendData();
        SaveContainerImage image{ nullptr, 0u };
        uint64_t link = 0u;
        // The record holds the blobs changed since writtenStamp and links to the last record or
        // image through fileLink.
        if( append )
        {
            const SaveContainerChangeRecord record = buildContainerChangeRecord(
                pSystem->pAllocator, pContainer, pContainer->writtenStamp, pContainer->fileLink );
            // Records may take the larger of the image size and 256 KiB. Example: an image of 100
            // KiB with 150 KiB of records already written allows a 10 KiB record (160 KiB at most
            // 256 KiB); an image of 1 MiB followed by 1 MiB of records makes any further record
            // too big.
            const uint64_t budget =
                pContainer->fileImageSize > MinimumChangeBudget ? pContainer->fileImageSize : MinimumChangeBudget;
            if( record.pRecord != nullptr && pContainer->fileSize - pContainer->fileImageSize + record.size <= budget )
            {
                image = SaveContainerImage{ record.pRecord, record.size };
                link = record.link;
            }
            else
            {
                // Too big, or not built: the whole image is written instead.
                MemoryAllocator::freeIfSet( pSystem->pAllocator, record.pRecord );
            }
        }
        pContainer->pendingIsAppend = image.pImage != nullptr ? 1u : 0u;
        pContainer->pendingCompactionOnly = compactionOnly ? 1u : 0u;
        if( image.pImage == nullptr )
        {
            image = buildContainerImage( pSystem->pAllocator, pContainer );
            // A whole image carries its own link, which the next change record points back to.
            link = image.pImage != nullptr ? getContainerImageLink( image.pImage ) : 0u;
        }
        if( image.pImage != nullptr )
        {
            // Changes from now on belong to the next write.
            pContainer->pendingStamp = pContainer->changeStamp++;
            pContainer->pendingLink = link;
            // The image carries these: what a client removes or a flush asks for while it is written must outlast it.
            pContainer->imageRemovesBlobs = pContainer->blobsRemoved;
            // On success writtenCount becomes this value, which clients compare with the change
            // count they noted.
            pContainer->imageChangeCount = pContainer->changeCount.load();
            pContainer->blobsRemoved = 0u;
            pContainer->flushRequested = 0u;
        }
        pContainer->blobMutex.unlock();
        // The changes stay, and a later pass tries the build again.
        if( image.pImage == nullptr )
        {
            traceError( "[savedata] Unable to build container.\n" );
            return;
        }
        pContainer->pPendingImage = image.pImage;
        pContainer->pendingImageSize = image.size;
        if( mode == SaveDataWriteMode_Closing )
        {
            // The target stays Closed; the status shows the close as pending.
            pContainer->state = SaveDataContainerState_Closing;
            setStatus( pSystem, pContainer, ErrorId_TimeOut );
        }
        else if( pContainer->state == SaveDataContainerState_Open )
        {
            // Until the write ends, a close command is put back; the success makes the container
            // Open again.
            pContainer->state = SaveDataContainerState_Updating;
            pContainer->target = SaveDataContainerTarget_KeepOpenWhileWriting;
        }
    }

    // Polls the container's running operation and applies its result, or starts the next operation
    // its state needs: a read when Opening, a write or append of the pending image when Updating
    // or Closing, a delete when Erasing.
    void SaveDataSystem::runProviderStep( SaveDataSystem* pSystem, SaveDataContainer* pContainer )
    {
        SaveDataWorkerPass& pass = pSystem->pass;
        SaveDataUserContainer* pSlot = pContainer->pSlot;
        if( pContainer->pOperation != nullptr )
        {
            SaveDataProviderOperationResult result{};
            const ErrorId pollError = pSystem->pProvider->pollOperation( pSlot->pUser, pContainer->pOperation, &result );
            if( pollError == ErrorId_TimeOut )
            {
                pass.wait = WaitProviderOperationNs;
                return;
            }
            pass.wait = 0u;
            pSystem->pProvider->releaseOperation( pContainer->pOperation );
            pContainer->pOperation = nullptr;
            // The poll error wins over the operation's own error.
            const ErrorId error = pollError != ErrorId_Ok ? pollError : result.error;
            if( result.kind == SaveDataProviderOperationKind_UpdateData )
            {
                if( error != ErrorId_Ok )
                {
                    // The poll error first, then the provider's cause, then the operation's error.
                    pContainer->writeCause = pollError != ErrorId_Ok                ? pollError
                                             : result.cause != ErrorId_Ok ? result.cause
                                                                          : error;
                    startContainerInteraction( pSystem, pContainer, SaveDataInteractionType_WriteError,
                                               SaveDataAllowed_RetryCancel );
                    // The next change goes out at once, and the next write is a whole image.
                    pContainer->lastWriteTime = 0u;
                    pContainer->appendable = 0u;
                    return;
                }
                // An append grows the file; a whole write makes it exactly the image.
                if( pContainer->pendingIsAppend != 0u )
                {
                    pContainer->fileSize += pContainer->pendingImageSize;
                }
                else
                {
                    pContainer->fileSize = pContainer->pendingImageSize;
                    pContainer->fileImageSize = pContainer->pendingImageSize;
                }
                pContainer->fileLink = pContainer->pendingLink;
                // Changes stamped after pendingStamp go into the next record.
                pContainer->writtenStamp = pContainer->pendingStamp + 1u;
                pContainer->appendable = 1u;
                pContainer->unwritten = 0u;
                pContainer->lastWriteError = ErrorId_Ok;
                pContainer->writtenCount.store( pContainer->imageChangeCount );
                pContainer->writeCause = ErrorId_Ok;
                switch( pContainer->state )
                {
                case SaveDataContainerState_Updating:
                    setState( pSystem, pContainer, SaveDataContainerState_Open, SaveDataContainerTarget_Open, ErrorId_Ok );
                    break;
                case SaveDataContainerState_Closing:
                case SaveDataContainerState_Erasing:
                    // An erase's delete also ends here; with no image pending, takeTargetAsState
                    // makes it Erased.
                    takeTargetAsState( pSystem, pContainer );
                    break;
                default:
                    traceError( "[savedata] invalid update state.\n" );
                    closeImmediately( pSystem, pContainer );
                    break;
                }
                // 0 would read as "never written": the next change would go out at once.
                pContainer->lastWriteTime = pass.now != 0u ? pass.now : 1u;
                freePendingImage( pSystem, pContainer );
                return;
            }
            if( result.kind == SaveDataProviderOperationKind_ReadData )
            {
                if( error != ErrorId_Ok )
                {
                    // The provider's cause when it gave one.
                    pContainer->openFailure = result.cause != ErrorId_Ok ? result.cause : error;
                    startContainerInteraction( pSystem, pContainer, SaveDataInteractionType_ReadError,
                                               SaveDataAllowed_RetryEraseCancel );
                    return;
                }
                SaveDataProviderReadData* pReadData = static_cast< SaveDataProviderReadData* >( result.pValue );
                ErrorId loadResult = ErrorId_NotFound;
                pContainer->blobMutex.lock();
                // Only the first entry is used; no entries leave NotFound, and the container opens
                // empty as for a new file.
                if( pReadData != nullptr && pReadData->count != 0u )
                {
                    const SaveDataProviderReadEntry& entry = pReadData->pEntries[ 0 ];
                    if( entry.error == ErrorId_Ok )
                    {
                        // Loaded under the blob mutex, since it fills the blob table.
                        const SaveContainerFileLoad loaded =
                            loadContainerFile( pSystem, pContainer, entry.pData, entry.size );
                        loadResult = loaded.error;
                        if( loaded.error == ErrorId_Ok && loaded.tailIgnored )
                        {
                            // Once per open, and only after a write was cut short.
                            traceWarning( "[savedata] Container %k is read without the last %llu bytes of its file: a "
                                          "save of its changes was cut short there.\n",
                                          pContainer->key, entry.size - loaded.usedSize );
                        }
                    }
                    else
                    {
                        loadResult = entry.error;
                    }
                }
                pContainer->blobMutex.unlock();
                pSystem->pProvider->freeReadData( pReadData );
                // Retry would read the same bytes again, so only erase or cancel are offered.
                if( loadResult == ErrorId_CorruptData || loadResult == ErrorId_OutOfMemory )
                {
                    pContainer->openFailure = loadResult;
                    startContainerInteraction( pSystem, pContainer, SaveDataInteractionType_ReadError,
                                               SaveDataAllowed_EraseCancel );
                    return;
                }
                // Any other error is traced, and the container still opens with what was loaded.
                if( loadResult != ErrorId_Ok && loadResult != ErrorId_NotFound )
                {
                    traceError( "[savedata] Failed to load blobs for container %k. error: %s\n", pContainer->key,
                                getErrorText( loadResult ) );
                }
                pContainer->hasBeenOpen = 1u;
                pContainer->openFailure = ErrorId_Ok;
                setState( pSystem, pContainer, SaveDataContainerState_Open, SaveDataContainerTarget_Open, ErrorId_Ok );
            }
            return;
        }

        // Needs the slot's provider container, and no slot operation running at the same time.
        if( pSlot->pOperation != nullptr || pSlot->pProviderContainer == nullptr )
        {
            return;
        }
        char fileName[ SaveContainerFileNameCapacity ];
        writeSaveContainerFileName( fileName, pContainer->key );
        // A null value means nothing was started, so the container keeps no operation.
        Result< SaveDataProviderOperation* > started{ ErrorId_Ok, nullptr };
        switch( pContainer->state )
        {
        case SaveDataContainerState_Opening:
        {
            const char* pName = fileName;
            // One file per container, named from its key, judged against its expectation.
            started = pSystem->pProvider->startReadData( pSlot->pProviderContainer, &pName, 1u,
                                                         pContainer->expectation );
            break;
        }
        case SaveDataContainerState_Updating:
        case SaveDataContainerState_Closing:
            if( pContainer->pPendingImage != nullptr )
            {
                // An append writes at the offset of the current file size, a whole write from 0.
                const SaveDataProviderUpdateEntry entry{
                    pContainer->pendingIsAppend != 0u ? SaveDataUpdateKind_Append : SaveDataUpdateKind_Write, fileName,
                    pContainer->pPendingImage, pContainer->pendingImageSize,
                    pContainer->pendingIsAppend != 0u ? pContainer->fileSize : 0u };
                started = pSystem->pProvider->startUpdateData( pSlot->pProviderContainer, &entry, 1u );
            }
            else if( pContainer->state == SaveDataContainerState_Updating )
            {
                // An Updating container with no image has nothing to write and returns to Open.
                setState( pSystem, pContainer, SaveDataContainerState_Open, SaveDataContainerTarget_Open, ErrorId_Ok );
            }
            else
            {
                // A close with nothing to write, or one that gave its write up, ends as its target
                // says.
                takeTargetAsState( pSystem, pContainer );
            }
            break;
        case SaveDataContainerState_Erasing:
        {
            // The erase deletes the container's file.
            const SaveDataProviderUpdateEntry entry{ SaveDataUpdateKind_Delete, fileName, nullptr, 0u, 0u };
            started = pSystem->pProvider->startUpdateData( pSlot->pProviderContainer, &entry, 1u );
            break;
        }
        default:
            break;
        }
        if( started.error != ErrorId_Ok )
        {
            // Tried again shortly; the provider could not even begin (out of memory).
            pass.wait = WaitProviderOperationNs;
        }
        else if( started.value != nullptr )
        {
            pContainer->pOperation = started.value;
            pass.wait = 0u;
        }
    }

    // Asks the player how to go on; at most one interaction per container, answered in
    // updateContainer.
    void SaveDataSystem::startContainerInteraction( SaveDataSystem* pSystem, SaveDataContainer* pContainer,
                                                    uint32_t type, uint32_t allowedResults )
    {
        if( pContainer->interactionId != 0u )
        {
            return;
        }
        // Attempt 0: the provider has retried the failed step as far as it was told to; asking again would only
        // repeat all of that.
        pContainer->interactionId =
            pSystem->pUserAccess->createPlayerInteraction( pContainer->pSlot->handle, type, allowedResults, 0u );
        // No interaction could be made: the container ends without writing.
        if( pContainer->interactionId == 0u )
        {
            traceError( "[savedata] Failed to start Interaction for container %k. the container will be closed "
                        "immediately.\n",
                        pContainer->key );
            closeImmediately( pSystem, pContainer );
        }
    }
}
