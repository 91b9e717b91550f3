/*
 * Builds a save-data system for tests on an in-memory provider, a clock the test sets and a user
 * access whose interaction answers the test picks, and drives its worker by hand. A test calls
 * open to request a container and settle the worker, then uses put and get, each of which takes a
 * lock, acts on one blob and unlocks again. The provider the system creates is caught through a
 * global so the fixture can look at the files it holds. The destructor keeps running worker passes
 * until the system agrees to be destroyed.
 */
#pragma once

#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"
#include "savedata/sources/global/memory_savedata_provider.h"
#include "savedata/sources/global/savedata_compression.h"
#include "savedata/sources/global/savedata_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quor::test
{
    // The user system as the save-data system sees it: two player slots, known handles and interactions whose
    // answers the test chooses.
    class FakeUserAccess : public SaveDataUserAccess
    {
    public:
        // Copies both slot handles out of the atomics; the second slot starts at 0, so only one
        // local player is signed in until a test changes it.
        void getPlayerHandles( UserHandle ( &out )[ LocalPlayerSlotCount ] ) override
        {
            out[ 0 ] = handles[ 0 ];
            out[ 1 ] = handles[ 1 ];
        }
        bool isUserHandleValid( UserHandle handle ) override
        {
            // A handle listed in knownHandles is valid whatever it is, even 0; otherwise it must
            // be nonzero and sit in one of the two slots right now.
            for( UserHandle known : knownHandles )
            {
                if( known == handle )
                {
                    return true;
                }
            }
            return handle != 0u && ( handle == handles[ 0 ] || handle == handles[ 1 ] );
        }
        uint32_t createPlayerInteraction( UserHandle handle, uint32_t type, uint32_t allowed, uint32_t attempt ) override
        {
            // Every request is recorded, refused ones included, so tests can check type, allowed
            // and attempt afterwards.
            requests.push_back( Request{ handle, type, allowed, attempt } );
            // A refusal answers id 0; otherwise ids count up from 1, so the first accepted
            // interaction gets 1.
            return refuseInteractions ? 0u : ++lastId;
        }
        ErrorId takePlayerInteractionResult( uint32_t /*id*/, uint32_t* pResult ) override
        {
            // The id is ignored and every interaction gets the same answer: pending wins as a
            // time-out, then answerError, and only on success is pResult written.
            if( answerPending )
            {
                return ErrorId_TimeOut;
            }
            if( answerError != ErrorId_Ok )
            {
                return answerError;
            }
            *pResult = answer;
            return ErrorId_Ok;
        }

        struct Request
        {
            UserHandle handle;
            uint32_t type;
            uint32_t allowed;
            uint32_t attempt;
        };
        std::atomic< UserHandle > handles[ 2 ] = { 8u, 0u };  // the first local player's handle; the worker reads them
        std::vector< UserHandle > knownHandles;
        std::vector< Request > requests;
        bool refuseInteractions = false;
        bool answerPending = false;
        ErrorId answerError = ErrorId_Ok;
        uint32_t answer = SaveDataInteractionResult_Cancel;
        uint32_t lastId = 0u;
    };

    // The worker's clock in the tests.
    inline uint64_t s_fakeNow = 1000u;
    // The fixture resets the clock to 1000 on construction; tests move time by assigning
    // s_fakeNow.
    inline uint64_t getFakeTime() { return s_fakeNow; }

    inline MemorySaveDataProvider* s_lastMemoryProvider = nullptr;
    inline SaveDataProvider* createTestProvider( MemoryAllocator* pAllocator, void* )
    {
        // Only the latest provider is kept, which the fixture reads right after
        // SaveDataSystem::create.
        s_lastMemoryProvider = newObject< MemorySaveDataProvider >( pAllocator, "new:MemorySaveDataProvider" );
        return s_lastMemoryProvider;
    }

    // The key gets kind in byte 0 and the eight bytes of value, in host byte order, in bytes 8 to
    // 15; all other bytes stay zero. On a little-endian host makeId( 8, 2, 5 ) gives key byte 0 =
    // 2 and byte 8 = 5.
    inline SaveContainerId makeId( UserHandle user, uint8_t kind, uint64_t value )
    {
        SaveContainerId id{};
        id.userHandle = user;
        id.key.bytes[ 0 ] = kind;
        memcpy( id.key.bytes + 8, &value, 8u );
        return id;
    }

    inline std::string getDictionaryPath()
    {
        const char* pRoot = getenv( "QUOR_SOURCE_DIR" );
        return std::string( pRoot != nullptr ? pRoot : "." ) + "/data/dictionaries/SaveData.dict";
    }

    inline std::string makeTemporaryFolder()
    {
        char pattern[] = "/tmp/savedata_test_XXXXXX";
        const char* pFolder = mkdtemp( pattern );
        // When mkdtemp fails, /tmp itself is returned, so the caller still gets a usable path.
        return pFolder != nullptr ? std::string( pFolder ) : std::string( "/tmp" );
    }

    // A save-data system whose worker passes the test runs itself, against the in-memory provider, with the fake
    // clock and the program's dictionary.
    struct SaveDataFixture
    {
        RecordingAllocator allocator;
        FakeUserAccess users;
        SaveDataSystem* pSystem = nullptr;
        MemorySaveDataProvider* pProvider = nullptr;

        // withDictionary false leaves the system without a compression dictionary; pHook and
        // pHookData go unchanged into the compression window hook settings.
        explicit SaveDataFixture( bool withDictionary = true,
                                  void ( *pHook )( SaveDataSystem*, SaveDataContainer*, SaveDataBlob*, void* ) = nullptr,
                                  void* pHookData = nullptr )
        {
            s_fakeNow = 1000u;
            SaveDataSystemSettings settings{};
            settings.pFirstName = "first";
            settings.pSecondName = "program";
            settings.pUserAccess = &users;
            settings.createProvider = &createTestProvider;
            settings.getTime = &getFakeTime;
            settings.manualWorker = true;
            settings.compressionWindowHook = pHook;
            settings.pHookUserData = pHookData;
            pSystem = SaveDataSystem::create( &allocator, settings );
            pProvider = s_lastMemoryProvider;
            if( pSystem != nullptr && withDictionary )
            {
                SaveDataSystem::setCompressionDictionary( pSystem, getSaveDataDictionary(), getSaveDataDictionarySize() );
            }
        }

        ~SaveDataFixture()
        {
            if( pSystem != nullptr )
            {
                uint32_t passes = 0u;
                // destroy answers false while the worker still has users; each refusal is followed
                // by one worker pass, up to 1000 of them.
                while( !SaveDataSystem::destroy( &allocator, pSystem ) && passes < 1000u )
                {
                    SaveDataSystem::runWorkerPass( pSystem );
                    ++passes;
                }
                EXPECT_LT( passes, 1000u ) << "the worker never released its users";
            }
        }

        SaveDataWorkerPassResult pass() { return SaveDataSystem::runWorkerPass( pSystem ); }
        // Passes until the worker would sleep without a time-out (or at most limit passes).
        void settle( uint32_t limit = 100u )
        {
            for( uint32_t i = 0u; i < limit; ++i )
            {
                // WaitForeverNs means the worker has no timed work left; if limit passes go by
                // without it, settle just returns.
                if( pass().wait == WaitForeverNs )
                {
                    return;
                }
            }
        }

        ErrorId lockStatus( const SaveContainerId& id )
        {
            // The lock is taken only for its error code; a token that was granted is released at
            // once.
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, id, false );
            if( lock.pToken != nullptr )
            {
                SaveDataSystem::unlockContainer( pSystem, lock.pToken );
            }
            return lock.error;
        }

        SaveDataContainer* open( const SaveContainerId& id, uint64_t delay = 0u, uint8_t readOnly = 0u )
        {
            // After settling, the container is looked up directly in its slot's list, so a null
            // result means the open did not happen.
            SaveDataSystem::requestOpenContainer( pSystem, id, SaveDataOpenArguments{ readOnly, delay, {} } );
            settle();
            return findContainer( id );
        }

        SaveDataContainer* findContainer( const SaveContainerId& id )
        {
            // A handle that is in neither slot gives a negative index and no container.
            const int32_t slot = getSaveDataSlotIndex( id.userHandle );
            if( slot < 0 )
            {
                return nullptr;
            }
            for( SaveDataContainer* p = pSystem->slots[ slot ].pFirst; p != nullptr; p = p->pNext )
            {
                if( p->key == id.key )
                {
                    return p;
                }
            }
            return nullptr;
        }

        ErrorId put( const SaveContainerId& id, SaveBlobId key, const std::string& text )
        {
            // If the lock fails, its error is returned and the blob is left alone.
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, id, true );
            if( lock.pToken == nullptr )
            {
                return lock.error;
            }
            const ErrorId error =
                SaveDataSystem::updateContainerBlob( pSystem, lock.pToken, key, text.data(), text.size() );
            SaveDataSystem::unlockContainer( pSystem, lock.pToken );
            return error;
        }

        // An empty string comes back both when the lock fails and when the blob has no data;
        // pError, if given, tells the cases apart with the lock error or the blob's own error, and
        // the text is copied out before the unlock.
        std::string get( const SaveContainerId& id, SaveBlobId key, ErrorId* pError = nullptr )
        {
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, id, true );
            if( lock.pToken == nullptr )
            {
                if( pError != nullptr )
                {
                    *pError = lock.error;
                }
                return std::string();
            }
            const SaveDataBlobBytes bytes = SaveDataSystem::getContainerBlob( pSystem, lock.pToken, key );
            std::string text = bytes.pData != nullptr
                                   ? std::string( reinterpret_cast< const char* >( bytes.pData ), bytes.size )
                                   : std::string();
            if( pError != nullptr )
            {
                *pError = bytes.error;
            }
            SaveDataSystem::unlockContainer( pSystem, lock.pToken );
            return text;
        }

        const MemorySaveDataFile* file( const SaveContainerId& id )
        {
            char name[ SaveContainerFileNameCapacity ];
            writeSaveContainerFileName( name, id.key );
            // Files are kept per user index, the handle's low two bits, under a name built from
            // the key; handle 8 gives index 0.
            return pProvider->findFile( uint32_t( id.userHandle & 3u ), name );
        }
    };
}
