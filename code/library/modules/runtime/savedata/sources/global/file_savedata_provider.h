#pragma once

#include "file/sources/global/file_command.h"
#include "savedata/sources/global/savedata_provider.h"

#include <cstddef>

namespace quor
{
    struct FileSystem;

    // The storage of save containers in files of the virtual file system. Each user's save folder (the save folder
    // setting, with "guest" below it for a slot other than 0) is mounted at "/save_%u"; each container is a file
    // named by its key, written through a journal (the new image first) and a backup (the image before), and read
    // back from whichever holds a complete image after a crash.
    class FileSaveDataProvider : public SaveDataProvider
    {
    public:
        bool initialize( MemoryAllocator* pAllocator, const SaveDataProviderSettings& settings ) override;
        void shutdown( MemoryAllocator* pAllocator ) override;
        void update() override {}
        Result< SaveDataProviderUser* > openUser( UserHandle handle ) override;
        void closeUser( SaveDataProviderUser* pUser ) override;
        Result< SaveDataProviderOperation* > startOpenContainer( SaveDataProviderUser* pUser,
                                                                 const SaveDataProviderOpenArguments& arguments ) override;
        Result< SaveDataProviderOperation* > startCloseContainer( SaveDataProviderContainer* pContainer ) override;
        Result< SaveDataProviderOperation* > startReadData( SaveDataProviderContainer* pContainer,
                                                            const char* const* ppFileNames, uint32_t count,
                                                            const SaveContainerImageExpectation& expectation ) override;
        void freeReadData( SaveDataProviderReadData* pReadData ) override;
        Result< SaveDataProviderOperation* > startUpdateData( SaveDataProviderContainer* pContainer,
                                                              const SaveDataProviderUpdateEntry* pEntries,
                                                              uint32_t count ) override;
        ErrorId pollOperation( SaveDataProviderUser* pUser, SaveDataProviderOperation* pOperation,
                               SaveDataProviderOperationResult* pResult ) override;
        void releaseOperation( SaveDataProviderOperation* pOperation ) override;
        bool canAppendData() override { return true; }

        struct UserRecord
        {
            UserHandle handle;
        };

        MemoryAllocator* pAllocator = nullptr;
        SaveDataUserAccess* pUserAccess = nullptr;
        FileSystem* pFileSystem = nullptr;
        void* pTaskSystem = nullptr;
        UserRecord users[ LocalPlayerSlotCount ] = {};
        char* pFirstName = nullptr;
        char* pSecondName = nullptr;
    };

    // The native path of a container's main file in the save folder of the settings, for messages that name it.
    ErrorId formatSaveContainerNativePath( char* pBuffer, size_t capacity, const SaveContainerId& id );

    // Why a container could not be opened, for the operator: where a folder stands in the place of its file, journal
    // or backup, "is a directory" (for the file) or "'<path>' is a directory" (naming the journal or backup) instead
    // of the error's text, which says "no permission" for a folder opened as a file and sends the operator the
    // wrong way.
    struct SaveContainerFailureText
    {
        char text[ 300u ];
    };
    const char* describeSaveContainerFailure( SaveContainerFailureText* pText, const SaveContainerId& id, ErrorId error );

    // The provider the save-data system makes when it is given a file system.
    SaveDataProvider* createFileSaveDataProvider( MemoryAllocator* pAllocator, void* pUserData );

    namespace platform
    {
        // Makes the folder's entries (renames, new files) durable; ErrorId_Ok where the platform needs nothing.
        ErrorId syncNativeFolder( const char* pPath );
    }
}
