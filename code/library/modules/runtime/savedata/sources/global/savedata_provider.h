#pragma once

#include "base/sources/global/error.h"
#include "savedata/sources/global/savedata_types.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // What the save-data system needs of the user system: the handles of the two player slots, whether a handle is
    // still known, and player interactions for failed storage steps. The framework hands in the user system behind
    // this interface, so that this module does not depend on the framework that creates it.
    class SaveDataUserAccess
    {
    public:
        virtual ~SaveDataUserAccess() = default;
        virtual void getPlayerHandles( UserHandle ( &handles )[ LocalPlayerSlotCount ] ) = 0;
        virtual bool isUserHandleValid( UserHandle handle ) = 0;
        // The interaction id, 0 when none could be created. attempt: how many times in a row the failed step has
        // failed (1 at its first failure); 0 where trying again cannot help: a retry would only run again steps
        // that have already given up, or what failed stays as it is (a folder where a file belongs).
        virtual uint32_t createPlayerInteraction( UserHandle handle, uint32_t type, uint32_t allowedResults,
                                                  uint32_t attempt ) = 0;
        // ErrorId_TimeOut while unanswered; otherwise its error (ErrorId_Canceled for a canceled one) and, on 0, the
        // chosen result. The id is gone afterwards.
        virtual ErrorId takePlayerInteractionResult( uint32_t id, uint32_t* pResult ) = 0;
    };

    // The interaction types and results the save-data system asks with (the user system's numbers).
    enum SaveDataInteractionType : uint32_t
    {
        SaveDataInteractionType_SaveGameCorrupt = 15,
        SaveDataInteractionType_EraseFailed = 16,
        SaveDataInteractionType_NotEnoughSpace = 17,
        SaveDataInteractionType_CreateFailed = 18,
        SaveDataInteractionType_ReadError = 19,
        SaveDataInteractionType_WriteError = 20,
    };
    enum SaveDataInteractionResult : uint32_t
    {
        SaveDataInteractionResult_Retry = 0,
        SaveDataInteractionResult_Disable = 1,
        SaveDataInteractionResult_Erase = 2,
        SaveDataInteractionResult_DeviceSelection = 3,
        SaveDataInteractionResult_Overwrite = 4,
        SaveDataInteractionResult_Cancel = 5,
        SaveDataInteractionResult_Ok = 6,
    };
    constexpr uint32_t SaveDataAllowed_RetryCancel = 33u;
    constexpr uint32_t SaveDataAllowed_EraseCancel = 36u;
    constexpr uint32_t SaveDataAllowed_RetryEraseCancel = 37u;
    constexpr uint32_t SaveDataAllowed_RetryErase = 5u;

    // Opaque records of a provider.
    struct SaveDataProviderUser;
    struct SaveDataProviderContainer;
    struct SaveDataProviderOperation;

    struct SaveDataProviderSettings
    {
        const char* pFirstName;
        const char* pSecondName;  // the program's name
        SaveDataUserAccess* pUserAccess;
        void* pFileSystem;
        void* pTaskSystem;
    };

    struct SaveDataProviderOpenArguments
    {
        const char* pName;  // empty or null in the server
        void* pArgument;
    };

    enum SaveDataProviderOperationKind : uint32_t
    {
        SaveDataProviderOperationKind_OpenContainer = 0,
        SaveDataProviderOperationKind_CloseContainer = 1,
        SaveDataProviderOperationKind_UpdateData = 2,
        SaveDataProviderOperationKind_ReadData = 3,
    };
    const char* getSaveDataProviderOperationKindName( uint32_t kind );

    // One entry per file name of a read: ErrorId_GenericError until the file is read, ErrorId_NotFound when no file
    // of that name exists, ErrorId_CorruptData when every image of it is damaged (each named in the trace).
    struct SaveDataProviderReadEntry
    {
        ErrorId error;
        const uint8_t* pData;
        uint64_t size;
    };
    struct SaveDataProviderReadData
    {
        SaveDataProviderReadEntry* pEntries;
        uint32_t count;
    };

    enum SaveDataUpdateKind : uint32_t
    {
        SaveDataUpdateKind_Write = 0,
        SaveDataUpdateKind_Delete = 1,
        // The bytes go into the existing main file at the position (its size as last written), nothing else of it
        // changes: only for a provider that answers canAppendData.
        SaveDataUpdateKind_Append = 2,
    };
    // The bytes stay the caller's until the operation is released.
    struct SaveDataProviderUpdateEntry
    {
        uint32_t kind;
        const char* pFileName;
        const void* pData;
        uint64_t size;
        uint64_t position;  // where an append goes
    };

    struct SaveDataProviderOperationResult
    {
        ErrorId error;
        uint32_t kind;
        void* pValue;  // OpenContainer: the SaveDataProviderContainer; ReadData: the SaveDataProviderReadData
        // Why a failed operation failed: the error of its failed step, where error only says that the player
        // canceled; 0 when it did not fail.
        ErrorId cause;
    };

    // The storage behind the save-data system. Every call comes from the worker thread. Start functions return an
    // operation that the worker polls until it answers something other than ErrorId_TimeOut, then releases.
    class SaveDataProvider
    {
    public:
        virtual ~SaveDataProvider() = default;
        virtual bool initialize( MemoryAllocator* pAllocator, const SaveDataProviderSettings& settings ) = 0;
        virtual void shutdown( MemoryAllocator* pAllocator ) = 0;
        virtual void update() = 0;
        virtual Result< SaveDataProviderUser* > openUser( UserHandle handle ) = 0;
        virtual void closeUser( SaveDataProviderUser* pUser ) = 0;
        virtual Result< SaveDataProviderOperation* > startOpenContainer( SaveDataProviderUser* pUser,
                                                                         const SaveDataProviderOpenArguments& arguments ) = 0;
        virtual Result< SaveDataProviderOperation* > startCloseContainer( SaveDataProviderContainer* pContainer ) = 0;
        // Each file's image is also judged by the expectation (a refused one is passed over like a damaged one).
        virtual Result< SaveDataProviderOperation* > startReadData(
            SaveDataProviderContainer* pContainer, const char* const* ppFileNames, uint32_t count,
            const SaveContainerImageExpectation& expectation ) = 0;
        virtual void freeReadData( SaveDataProviderReadData* pReadData ) = 0;
        virtual Result< SaveDataProviderOperation* > startUpdateData( SaveDataProviderContainer* pContainer,
                                                                      const SaveDataProviderUpdateEntry* pEntries,
                                                                      uint32_t count ) = 0;
        virtual ErrorId pollOperation( SaveDataProviderUser* pUser, SaveDataProviderOperation* pOperation,
                                       SaveDataProviderOperationResult* pResult ) = 0;
        virtual void releaseOperation( SaveDataProviderOperation* pOperation ) = 0;
        virtual bool isStorageLimited() { return false; }
        // Whether updates may append to a file (SaveDataUpdateKind_Append).
        virtual bool canAppendData() { return false; }
    };
}
