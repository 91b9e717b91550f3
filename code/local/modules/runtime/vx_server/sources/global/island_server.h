#pragma once

// One loaded island: its state machine, its memory and the update the server drives it with.

#include "base/sources/global/locked_tlsf_allocator.h"
#include "vx_server/sources/global/island_fsm.h"
#include "vx_server/sources/global/island_generation_run.h"
#include "vx_server/sources/global/island_injection_thread.h"
#include "vx_server/sources/global/island_update.h"
#include "vx_server/sources/global/server_services.h"
#include "vx_server/sources/global/server_settings.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstdint>

namespace quor
{
    struct DungeonChamberLoaderState;

    // Bytes of the component storage block by universe size.
    uint64_t getComponentStorageSize( UniverseSize size );

    struct IslandServer final : ServerIslandInstance
    {
        static constexpr uint64_t LuaBlockSize = 0x100000u;
        static constexpr uint32_t TutorialQuestCapacity = 64u;

        ServerFsmState* pStateRecords = nullptr;
        uint64_t stateRecordCount = 0u;
        ServerFsm fsm = {};
        ServerSettings settings = {};
        uint8_t errorFlag = 0u;
        uint8_t giftInfo[ 48 ] = {};
        LockedTlsfAllocator luaAllocator;
        MemoryRange luaBlock = {};
        MemoryRange componentStorage = {};
        ClientSlot* pCurrentClients = nullptr;
        uint8_t instanceNr = 0u;
        uint64_t tickClock = 0u;
        uint32_t tickCounter = 0u;
        IslandReference island = InvalidIslandReference;
        DungeonChamberLoaderState* pChamberLoader = nullptr;
        uint16_t bossEntity = 0xFFFFu;
        uint64_t* pTutorialQuests = nullptr;
        uint32_t tutorialQuestCount = 0u;
        uint32_t serverMode = 0u;

        // Island generation ("GenerateIsland") and the Playing set-up's injection thread ("InitStep10"); both
        // threads are joined before the island goes away.
        IslandWorldGenerator* pWorldGenerator = nullptr;
        IslandGenerationRun generationRun;
        IslandInjection injection;

        IslandServer();
        ~IslandServer() = default;
        IslandServer( const IslandServer& ) = delete;
        IslandServer& operator=( const IslandServer& ) = delete;

        // False when memory the island cannot run without is short; what was built is released again, so the
        // caller only frees the object.
        bool initialize( const ServerSettings& serverSettings, uint8_t instanceNumber, IslandReference reference,
                         uint32_t mode );
        // Releases everything initialize and the state machine left; safe after a failed initialize.
        void destroy();

        static bool handleFsmState( void* pIsland, uint64_t state, uint32_t phase, uint64_t argument, uint64_t step,
                                    bool firstCall );

        // ServerIslandInstance
        int32_t getState() override;
        IslandUpdateReport update( uint64_t elapsedNs, ClientSlot* pClients, const void* pGiftInfo ) override;
        void removePlayer( uint32_t clientIndex ) override;
        void requestStop() override;
        void forceSave() override;
    };
}  // namespace quor
