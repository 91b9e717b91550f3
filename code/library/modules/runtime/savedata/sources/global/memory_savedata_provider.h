#pragma once

#include "savedata/sources/global/savedata_provider.h"

namespace quor
{
    struct MemorySaveDataFile
    {
        uint32_t folder;  // the user's slot: 0 the primary user, 1 the guest folder
        char name[ SaveContainerFileNameCapacity ];
        uint8_t* pData;
        uint64_t size;
    };

    // A storage provider that keeps container files in memory for the lifetime of the provider: the save-data
    // system runs against it where no file system is wanted. Files outlive the close of a user's storage, as they
    // would on disk. Tests reach its files and can make operations fail or take several polls.
    class MemorySaveDataProvider : public SaveDataProvider
    {
    public:
        static constexpr uint32_t FileCapacity = 256u;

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

        // The stored file of a folder, or null.
        const MemorySaveDataFile* findFile( uint32_t folder, const char* pName ) const;
        // Replaces (or with null data removes) a file, as a damaged or older disk would hold it.
        bool storeFile( uint32_t folder, const char* pName, const void* pData, uint64_t size );
        uint32_t getFileCount() const;

        // Test hooks: the next operation of the kind finishes with this error (0: none), and every operation
        // answers ErrorId_TimeOut this many polls before it finishes.
        ErrorId nextReadError = ErrorId_Ok;
        ErrorId nextUpdateError = ErrorId_Ok;
        ErrorId nextOpenError = ErrorId_Ok;
        uint32_t pollsBeforeDone = 0u;
        uint32_t writeCount = 0u;
        uint32_t readCount = 0u;

    private:
        struct User
        {
            UserHandle handle;
        };

        SaveDataProviderOperation* createOperation( uint32_t kind );
        MemorySaveDataFile* findFileRecord( uint32_t folder, const char* pName );

        MemoryAllocator* m_pAllocator = nullptr;
        User m_users[ LocalPlayerSlotCount ] = {};
        MemorySaveDataFile m_files[ FileCapacity ] = {};
    };
}
