#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/file_path.h"
#include "base/sources/global/native_thread.h"
#include "savedata/sources/global/savedata_compression.h"
#include "savedata/sources/global/savedata_provider.h"
#include "savedata/sources/global/savedata_tables.h"
#include "savedata/sources/global/savedata_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quor
{
    class MemoryAllocator;

    struct SaveDataOpenArguments
    {
        uint8_t readOnly;          // a read-only container refuses blob updates
        uint64_t writeBackDelay;   // ns; the least time between two ordinary writes
        SaveContainerImageExpectation expectation;  // judged on every read of its file
    };

    enum SaveDataContainerState : uint32_t
    {
        SaveDataContainerState_Opening = 0,
        SaveDataContainerState_Open = 1,
        SaveDataContainerState_Updating = 2,
        SaveDataContainerState_Closing = 3,
        SaveDataContainerState_Closed = 4,
        SaveDataContainerState_Erasing = 5,
        SaveDataContainerState_Erased = 6,
    };
    // "Opening", "Open", "Updating", "Closing", "Closed", "Erasing", "Erased".
    const char* getSaveDataContainerStateName( uint32_t state );

    // What the clients last asked of a container.
    enum SaveDataContainerTarget : uint32_t
    {
        SaveDataContainerTarget_Open = 1,
        SaveDataContainerTarget_KeepOpenWhileWriting = 2,
        SaveDataContainerTarget_Closed = 4,
        SaveDataContainerTarget_Erased = 6,
    };

    enum SaveDataCommandKind : uint32_t
    {
        SaveDataCommandKind_Open = 0,
        SaveDataCommandKind_Flush = 1,
        SaveDataCommandKind_Close = 2,
        SaveDataCommandKind_Erase = 3,
        SaveDataCommandKind_Export = 4,
    };

    enum SaveDataWriteMode : uint32_t
    {
        SaveDataWriteMode_None = 0,
        SaveDataWriteMode_DelayElapsed = 1,
        SaveDataWriteMode_FlushRequested = 2,
        SaveDataWriteMode_Closing = 3,
        SaveDataWriteMode_FlushAll = 4,
        SaveDataWriteMode_Export = 5,
    };

    struct SaveDataBlob
    {
        static constexpr uint64_t KeySize = 8u;

        SaveDataBlob* pNextInTable;
        SaveDataBlob* pNextDirty;
        SaveDataBlob* pPreviousDirty;
        uint8_t inDirtyList;
        // Set when a client deleted the blob while the worker compressed it: the worker frees the record when the
        // compression returns, instead of writing into a released record.
        uint8_t deletedDuringCompression;
        SaveBlobId id;  // index in the low, tag in the high 32 bits
        uint8_t* pCompressed;
        uint64_t compressedSize;
        uint8_t* pInCompression;
        uint64_t inCompressionSize;
        uint8_t* pCurrent;
        uint64_t currentSize;
        // The container's change stamp when a client last changed the blob: a change record carries the blobs
        // changed since the last write that reached the file.
        uint64_t changeStamp;

        const void* getKey() const { return &id; }
        uint32_t getIndex() const { return getSaveBlobIndex( id ); }
        SaveBlobTag getTag() const { return getSaveBlobTag( id ); }
    };

    struct SaveDataContainerStatus
    {
        static constexpr uint64_t KeySize = sizeof( SaveContainerId );

        SaveContainerId id;
        SaveDataContainerStatus* pNextInTable;
        ErrorId status;

        const void* getKey() const { return &id; }
    };

    struct SaveDataExportResult
    {
        ErrorId status;  // ErrorId_InvalidState until asked for, ErrorId_TimeOut while it runs
        uint8_t* pImage;
        uint64_t size;
    };

    // How far the writes of a container have come. changes counts the client locks that left changes behind;
    // written is the value of changes that the last successful write covered; givenUp counts the writes that were
    // given up unwritten, lastError holds the cause of the last of them (0 once a write succeeds). Whoever wants to
    // know whether what it put into a container is on disk notes changes after its change, then waits until
    // written reaches it (counted modulo 2^32) or givenUp moves.
    struct SaveDataWriteProgress
    {
        uint32_t changes;
        uint32_t written;
        uint32_t givenUp;
        ErrorId lastError;
    };

    struct SaveDataUserContainer;

    struct SaveDataContainer
    {
        SaveDataContainer* pNext;
        SaveDataContainer* pPrevious;
        SaveContainerKey key;
        uint64_t writeBackDelay;
        uint8_t readOnly;
        SaveContainerImageExpectation expectation;
        uint32_t state;
        uint32_t target;
        SaveDataUserContainer* pSlot;
        uint32_t interactionId;
        SaveDataContainerStatus* pStatus;
        // Set (compare-and-swap, under the slot mutex) by the client that owns the lock, before it takes the blob
        // mutex; the worker skips a container while it is set and never removes it then.
        std::atomic< uint32_t > lockFlag;
        // The thread that holds the lock, 0 when none: its own waiting lock nests instead of waiting for itself.
        std::atomic< uint32_t > lockOwner;
        uint32_t nestedLocks;  // further waiting locks of the owner; only the owner touches it, under the blob mutex
        uint64_t lastWriteTime;
        // When the changes of a failed write were given up (kept as unwritten): alone they wait a write-back delay
        // from then, so that a storage that refuses every write is not asked again at every pass.
        uint64_t givenUpTime;
        SaveDataProviderOperation* pOperation;
        Mutex blobMutex;
        SaveDataHashTable< SaveDataBlob > blobs;
        SaveDataBlob* pFirstDirty;
        SaveDataBlob* pLastDirty;
        // Changed by clients under the container mutex, read by the worker's pass without it.
        std::atomic< uint32_t > dirtyCount;
        uint8_t flushRequested;
        std::atomic< uint8_t > blobsRemoved;
        uint8_t removedWhileLocked;  // blobs removed under the client lock now held: the unlock wakes the worker
        uint8_t updatedWhileLocked;  // blobs updated under the client lock now held: the unlock counts a change
        // Set by the worker before it looks at the lock flag and finds it set (work that waits for the unlock); the
        // unlock takes it and wakes the worker. Dirty blobs of earlier locks need no wake of their own: the worker
        // knows them and waits for their write-back delay.
        std::atomic< uint8_t > unlockAwaited;
        uint8_t busy;
        uint8_t* pPendingImage;
        uint64_t pendingImageSize;
        // The removals the pending image answers; they count again if it is dropped unwritten.
        uint8_t imageRemovesBlobs;
        // Changes that were in an image given up unwritten: they count as changes until a write succeeds.
        std::atomic< uint8_t > unwritten;
        // Why the last write was given up (the failed step's error), 0 after a write that succeeded.
        std::atomic< uint8_t > lastWriteError;
        // The counts of SaveDataWriteProgress; the image carries the change count it was built at.
        std::atomic< uint32_t > changeCount;
        std::atomic< uint32_t > writtenCount;
        std::atomic< uint32_t > givenUpCount;
        uint32_t imageChangeCount;
        ErrorId writeCause;      // the cause of the failed write the pending interaction is about
        uint8_t abandonWrites;   // a close whose write was given up: it closes without trying again
        uint8_t hasBeenOpen;     // the container was read (or made empty) once
        ErrorId openFailure;     // why it could not be opened; its status keeps it after the container is gone
        uint8_t exportRequested;
        MemoryAllocator* pExportAllocator;
        SaveDataExportResult exportResult;
        SaveDataBlob* pBlobInCompression;
        // The file and the changes appended to it. A change to a blob takes the current change stamp; every write
        // moves the stamp on, and one that succeeds makes changes from its stamp on the next record's. While
        // appendable is set the main file holds exactly fileSize bytes that this worker wrote: the image (of
        // fileImageSize bytes) and change records ending with the link fileLink; a write may append a record of the
        // blobs changed since instead of writing the whole container. Opening, a removal, a failed write and a close
        // make the next write whole.
        uint64_t changeStamp;
        uint64_t writtenStamp;
        uint64_t pendingStamp;
        uint64_t fileSize;
        uint64_t fileImageSize;
        uint64_t fileLink;
        uint64_t pendingLink;
        uint8_t appendable;
        uint8_t pendingIsAppend;
        // The pending image only makes one image of a file that holds every change already (a close): given up, it
        // loses nothing.
        uint8_t pendingCompactionOnly;
    };

    struct SaveDataUserContainer
    {
        UserHandle handle;
        SaveDataProviderUser* pUser;
        SaveDataProviderOperation* pOperation;
        SaveDataProviderContainer* pProviderContainer;
        Mutex mutex;
        SaveDataContainer* pFirst;
        SaveDataContainer* pLast;
        uint32_t count;

        // Closes the user's storage: 0 when nothing is open any more, ErrorId_TimeOut while a close runs.
        static ErrorId startClose( SaveDataSystem* pSystem, SaveDataUserContainer* pSlot );
    };

    struct SaveDataCommand
    {
        SaveDataCommand* pNext;
        uint32_t kind;
        SaveContainerId id;
        SaveDataOpenArguments openArguments;
        MemoryAllocator* pExportAllocator;
    };

    // The record of one worker pass.
    struct SaveDataWorkerPass
    {
        uint8_t stop;
        uint8_t stopAllowed;
        uint8_t flushAll;
        uint8_t flushDone;
        uint64_t now;
        uint64_t wait;  // the value stored last is used; all ones sleeps until woken
        uint64_t nextDueTime;  // earliest end of a write-back delay of a changed container, 0 when none
    };

    using SaveDataClockFunction = uint64_t ( * )();
    using SaveDataProviderFactory = SaveDataProvider* ( * )( MemoryAllocator* pAllocator, void* pUserData );

    struct SaveDataSystemSettings
    {
        const char* pFirstName;
        const char* pSecondName;
        void* pProviderArgument;
        SaveDataUserAccess* pUserAccess;
        void* pFileSystem;
        void* pTaskSystem;
        // The storage; null makes the default provider.
        SaveDataProviderFactory createProvider;
        void* pProviderFactoryData;
        // The monotonic clock in ns; null takes getTimeNs.
        SaveDataClockFunction getTime;
        // No worker thread: the owner runs the passes itself (SaveDataSystem::runWorkerPass).
        bool manualWorker;
        // Called on the worker while a blob's compression runs without the container mutex; lets tests act in that
        // window. Null in the program.
        void ( *compressionWindowHook )( SaveDataSystem* pSystem, SaveDataContainer* pContainer, SaveDataBlob* pBlob,
                                         void* pUserData );
        void* pHookUserData;
    };

    struct SaveDataLockResult
    {
        ErrorId error;
        SaveDataContainer* pToken;  // null on failure
    };

    struct SaveDataBlobBytes
    {
        ErrorId error;
        const uint8_t* pData;
        uint64_t size;
    };

    struct SaveBlobIdArray
    {
        SaveBlobId* pIds;
        uint32_t count;
        uint32_t capacity;
    };

    struct SaveDataWorkerPassResult
    {
        bool finished;   // the worker was asked to stop and holds nothing any more
        uint64_t wait;   // how long the thread sleeps after this pass
    };

    struct SaveDataSystem
    {
        MemoryAllocator* pAllocator;
        SaveDataUserAccess* pUserAccess;
        SaveDataProvider* pProvider;
        void* pProviderArgument;
        NativeThread thread;
        Event wakeUp;
        std::atomic< bool > stop;
        std::atomic< uint32_t > idle;
        std::atomic< uint32_t > flushAllFlags;
        Mutex userMutex;
        SaveDataUserContainer slots[ LocalPlayerSlotCount ];
        Mutex commandMutex;
        SaveDataCommand* pCommandHead;
        SaveDataCommand* pCommandTail;
        uint32_t commandCount;
        SaveDataRecordPool commandPool;
        Mutex poolMutex;
        SaveDataRecordPool blobPool;
        SaveDataRecordPool containerPool;
        Mutex statusMutex;
        SaveDataHashTable< SaveDataContainerStatus > statuses;
        SaveDataRecordPool statusPool;
        SaveDataCompression compression;
        SaveDataClockFunction getTime;
        bool manualWorker;
        bool threadStarted;
        void ( *compressionWindowHook )( SaveDataSystem* pSystem, SaveDataContainer* pContainer, SaveDataBlob* pBlob,
                                         void* pUserData );
        void* pHookUserData;
        SaveDataWorkerPass pass;
        // Waiting locks sleep here while they hold no other lock; every unlock counts up and wakes them.
        std::mutex unlockMutex;
        std::condition_variable unlocked;
        uint64_t unlockCount;
        // Called on a waiting lock's thread when it finds the container held and starts to wait; lets tests act
        // then. Null in the program.
        void ( *lockWaitHook )( SaveDataSystem* pSystem, const SaveContainerId& id, void* pUserData );
        void* pLockWaitHookData;
        std::atomic< uint32_t > unwrittenContainers;

        // Lifecycle.
        static SaveDataSystem* create( MemoryAllocator* pAllocator, const SaveDataSystemSettings& settings );
        // False (call again) while a user slot is held; the worker releases them once their containers are closed.
        // When it answers true and pUnwrittenContainers is given, that receives getUnwrittenContainerCount's final
        // value.
        static bool destroy( MemoryAllocator* pAllocator, SaveDataSystem* pSystem,
                             uint32_t* pUnwrittenContainers = nullptr );
        static bool setCompressionDictionary( SaveDataSystem* pSystem, const void* pBytes, uint64_t size );

        // Requests: any thread, no result; clients learn the outcome by locking.
        static void requestOpenContainer( SaveDataSystem* pSystem, const SaveContainerId& id,
                                          const SaveDataOpenArguments& arguments );
        static void requestCloseContainer( SaveDataSystem* pSystem, const SaveContainerId& id );
        static void requestEraseContainer( SaveDataSystem* pSystem, const SaveContainerId& id );
        static void requestFlushContainer( SaveDataSystem* pSystem, const SaveContainerId& id );
        static void requestExportContainer( SaveDataSystem* pSystem, const SaveContainerId& id,
                                            MemoryAllocator* pImageAllocator );

        // The waiting form sleeps while another client holds the container, holding no lock of its own meanwhile:
        // a holder may take the user and slot mutexes (locking a second container, say) before it unlocks. A
        // container removed meanwhile answers what a fresh attempt would (28, or 60 once the user is gone).
        static SaveDataLockResult lockContainer( SaveDataSystem* pSystem, const SaveContainerId& id, bool wait );
        static void unlockContainer( SaveDataSystem* pSystem, SaveDataContainer* pToken );

        // Only while the lock of the token is held.
        static SaveDataBlobBytes getContainerBlob( SaveDataSystem* pSystem, SaveDataContainer* pToken, SaveBlobId key );
        static ErrorId updateContainerBlob( SaveDataSystem* pSystem, SaveDataContainer* pToken, SaveBlobId key,
                                            const void* pBytes, uint64_t size );
        static void deleteContainerBlob( SaveDataSystem* pSystem, SaveDataContainer* pToken, SaveBlobId key );
        static void clearContainerBlobs( SaveDataSystem* pSystem, SaveDataContainer* pToken );
        static bool hasContainerBlob( SaveDataContainer* pToken, SaveBlobId key );
        static uint32_t listContainerBlobKeys( SaveDataContainer* pToken, SaveBlobIdArray* pKeys );
        static uint32_t listContainerBlobKeys( SaveDataContainer* pToken, SaveBlobIdArray* pKeys, SaveBlobTag tag );

        static ErrorId importContainerImage( SaveDataSystem* pSystem, SaveDataContainer* pToken, const void* pImage,
                                             uint64_t size );
        static SaveDataExportResult takeExportedImage( SaveDataContainer* pToken );
        // How far the container's writes have come; only while the lock is held.
        static SaveDataWriteProgress getContainerWriteProgress( SaveDataContainer* pToken );
        // Containers that were closed with changes that could never be written; counted for the whole lifetime.
        static uint32_t getUnwrittenContainerCount( SaveDataSystem* pSystem );

        static bool requestFlushAll( SaveDataSystem* pSystem );
        static void clearFlushAll( SaveDataSystem* pSystem );
        static bool isIdle( SaveDataSystem* pSystem );

        // The worker.
        static SaveDataWorkerPassResult runWorkerPass( SaveDataSystem* pSystem );
        static uint32_t threadMain( NativeThread* pThread );
        static void processNextCommand( SaveDataSystem* pSystem );
        static void openContainer( SaveDataSystem* pSystem, SaveDataCommand* pCommand, bool* pPutBack );
        static void eraseContainer( SaveDataSystem* pSystem, SaveDataCommand* pCommand, bool* pPutBack );
        static void updateUsers( SaveDataSystem* pSystem );
        static void updateContainer( SaveDataSystem* pSystem, SaveDataContainer* pContainer );
        static void buildContainerForWrite( SaveDataSystem* pSystem, SaveDataContainer* pContainer, uint32_t mode );
        static void runProviderStep( SaveDataSystem* pSystem, SaveDataContainer* pContainer );
        static void startContainerInteraction( SaveDataSystem* pSystem, SaveDataContainer* pContainer, uint32_t type,
                                               uint32_t allowedResults );
        static ErrorId checkProviderResult( SaveDataSystem* pSystem, SaveDataUserContainer* pSlot, ErrorId callError,
                                            const SaveDataProviderOperationResult& result, uint32_t expectedKind );

        // Internal helpers shared by the client side and the worker.
        static void freeBlob( SaveDataSystem* pSystem, SaveDataContainer* pContainer, SaveDataBlob* pBlob );
        static void freeAllBlobs( SaveDataSystem* pSystem, SaveDataContainer* pContainer );
        static SaveDataBlob* takeBlobRecord( SaveDataSystem* pSystem );
        static void setStatus( SaveDataSystem* pSystem, SaveDataContainer* pContainer, ErrorId status );
        // The slot that holds a handle now, or null; callers hold the user mutex.
        static SaveDataUserContainer* findSlot( SaveDataSystem* pSystem, UserHandle handle );
        static SaveDataContainer* findContainer( SaveDataUserContainer* pSlot, const SaveContainerKey& key );
        // Takes a blob off its container's dirty list; nothing for a blob not on it. Under the blob mutex.
        static void unlinkDirtyBlob( SaveDataContainer* pContainer, SaveDataBlob* pBlob );
    };

    // The save folder every provider mounts below; empty until set.
    struct SaveDataSettings
    {
        FilePath saveFolder;
    };
    void setSaveDataSettings( const SaveDataSettings& settings );
    // A copy of the current settings.
    SaveDataSettings getSaveDataSettings();

    // The user slot of a handle (bits 0-1), or -1 for a slot the save-data system does not have.
    inline int32_t getSaveDataSlotIndex( UserHandle handle )
    {
        const uint32_t slot = handle & 3u;
        return slot < LocalPlayerSlotCount ? int32_t( slot ) : -1;
    }
}
