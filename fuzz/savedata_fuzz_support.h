#pragma once

// What the save-data fuzz targets share: a plain heap allocator and a save-data system without worker thread and
// without users, with the program's dictionary set.

#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_system.h"

#include <cstdlib>

namespace quor::fuzz
{
    class HeapAllocator : public MemoryAllocator
    {
    public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t, const char* ) override
        {
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            const uint64_t rounded = ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment;
            return std::aligned_alloc( blockAlignment, rounded != 0u ? rounded : blockAlignment );
        }
        void free( void* pMemory, uint32_t ) override { std::free( pMemory ); }
    };

    class NoUsers : public SaveDataUserAccess
    {
    public:
        void getPlayerHandles( UserHandle ( &handles )[ 2 ] ) override { handles[ 0 ] = handles[ 1 ] = 0u; }
        bool isUserHandleValid( UserHandle ) override { return false; }
        uint32_t createPlayerInteraction( UserHandle, uint32_t, uint32_t, uint32_t ) override { return 0u; }
        ErrorId takePlayerInteractionResult( uint32_t, uint32_t* ) override { return ErrorId_Canceled; }
    };

    // Made once per process; the fuzzer calls the target many times.
    inline SaveDataSystem* getFuzzSaveDataSystem()
    {
        static HeapAllocator s_allocator;
        static NoUsers s_users;
        static SaveDataSystem* s_pSystem = []
        {
            setTraceLevel( TraceLevel_Fatal );
            SaveDataSystemSettings settings{};
            settings.pUserAccess = &s_users;
            settings.manualWorker = true;
            SaveDataSystem* pSystem = SaveDataSystem::create( &s_allocator, settings );
            SaveDataSystem::setCompressionDictionary( pSystem, getSaveDataDictionary(), getSaveDataDictionarySize() );
            return pSystem;
        }();
        return s_pSystem;
    }

    // A save-data handler without a save-data system, for targets that read documents from memory; made once per
    // process, null when it could not be made.
    inline SaveDataHandler* getFuzzSaveDataHandler()
    {
        static HeapAllocator s_allocator;
        static SaveDataHandler s_handler;
        static const bool s_created = []
        {
            setTraceLevel( TraceLevel_Fatal );
            return s_handler.create( &s_allocator, nullptr );
        }();
        return s_created ? &s_handler : nullptr;
    }
}
