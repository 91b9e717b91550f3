/*
 * Runs one island as a server instance. initialize stores the settings and allocates four things:
 * a Lua block with its own named allocator, a component storage block sized by universe size, a
 * copy of the island state table and a chamber loader. The copied table is handed to the state
 * machine last. update turns elapsed time into ticks, runs the machine only when
 * mustRunIslandStateMachine allows it, and asks the machine to stop once no client is on the
 * island. handleFsmState acts only in the execute phase, and the loading states there report
 * failure. destroy releases everything initialize built.
 */
#include "vx_server/sources/global/island_server.h"

#include "base/sources/global/trace.h"
#include "vx_server/sources/global/dungeon_chamber_loader.h"
#include "vx_world/sources/global/universe_header.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The slot count that update passes along with pClients when it checks whether the island
        // has emptied.
        constexpr uint32_t ClientSlotCount = 4u;

        // The range is reset after the free so that it no longer names the released memory.
        void freeRange( MemoryAllocator* pAllocator, MemoryRange* pRange )
        {
            MemoryAllocator::freeIfSet( pAllocator, pRange->pData );
            *pRange = MemoryRange{};
        }
    }  // namespace

    // Maps a universe size to bytes: Normal 20 MiB, Large 60 MiB, XLarge 80 MiB and XXLarge 100
    // MiB. Every other value gets 15 MiB, including the Small size that initialize falls back to.
    uint64_t getComponentStorageSize( UniverseSize size )
    {
        constexpr uint64_t MiB = 0x100000u;
        switch( size )
        {
        case UniverseSize_Normal:
            return 20u * MiB;
        case UniverseSize_Large:
            return 60u * MiB;
        case UniverseSize_XLarge:
            return 80u * MiB;
        case UniverseSize_XXLarge:
            return 100u * MiB;
        default:
            return 15u * MiB;
        }
    }

    // Builds the state machine in its empty form, bound to this object. It gets its state records
    // only at the end of initialize.
    IslandServer::IslandServer()
    {
        createIslandFsm( &fsm, this, &IslandServer::handleFsmState );
    }

    // Each required allocation that fails calls destroy before returning false, so the fields
    // filled so far are released again. A failed tutorial quest allocation is tolerated.
    // fsm.create runs only after both the state table copy and the chamber loader exist.
    bool IslandServer::initialize( const ServerSettings& serverSettings, uint8_t instanceNumber,
                                   IslandReference reference, uint32_t mode )
    {
        settings = serverSettings;
        serverMode = mode;
        instanceNr = instanceNumber;
        island = reference;
        tickClock = 0u;
        tickCounter = 0u;
        bossEntity = 0xFFFFu;
        errorFlag = 0u;
        MemoryAllocator* pAllocator = settings.pAllocator;

        // Without storage the tutorial list simply stays empty.
        pTutorialQuests =
            static_cast< uint64_t* >( pAllocator->allocate( TutorialQuestCapacity * sizeof( uint64_t ), 8u, 0u, "" ) );
        tutorialQuestCount = 0u;

        // The Lua block is a fixed LuaBlockSize range taken from the main allocator. The named
        // allocator created next manages only that range.
        void* pLua = pAllocator->allocate( LuaBlockSize, 16u, 0u, "ServerLua" );
        if( pLua == nullptr )
        {
            destroy();
            return false;
        }
        luaBlock = MemoryRange{ pLua, LuaBlockSize };
        if( !createNamedMemoryAllocator( &luaAllocator, luaBlock, 0u, "ServerLuaAllocator" ) )
        {
            destroy();
            return false;
        }

        // Without a universe header the size is Small. getComponentStorageSize does not list
        // Small, so it answers 15 MiB.
        const UniverseSize size =
            settings.pUniverseHeader != nullptr ? settings.pUniverseHeader->data.universeSize : UniverseSize_Small;
        const uint64_t storageSize = getComponentStorageSize( size );
        void* pStorage = pAllocator->allocate( storageSize, 16u, 0u, "ServerComponentStorageMemoryBlock" );
        if( pStorage == nullptr )
        {
            destroy();
            return false;
        }
        componentStorage = MemoryRange{ pStorage, storageSize };

        // The island cannot run without its states or its chamber loads: a failure here fails the island.
        pStateRecords = static_cast< ServerFsmState* >(
            pAllocator->allocate( IslandFsmState_Count * sizeof( ServerFsmState ), 16u, 0u, "" ) );
        if( pStateRecords == nullptr )
        {
            destroy();
            return false;
        }
        // The records are copied, so the machine works on this island's own table rather than the
        // shared one. destroy frees this copy.
        memcpy( static_cast< void* >( pStateRecords ), getIslandFsmStates(),
                IslandFsmState_Count * sizeof( ServerFsmState ) );
        stateRecordCount = IslandFsmState_Count;
        pChamberLoader = DungeonChamberLoaderState::create( pAllocator, settings.pResourceSystem, nullptr );
        if( pChamberLoader == nullptr )
        {
            destroy();
            return false;
        }
        // Until this call fsm is the empty machine from the constructor. It now uses the copied
        // records and IslandFsmStackDepth as its stack depth.
        fsm.create( this, &IslandServer::handleFsmState, pStateRecords, stateRecordCount,
                    "IslandFSM: ", IslandFsmStackDepth );
        return true;
    }

    // Returns at once when the settings carry no allocator, which is the case for an object that
    // was never initialized. The generation run is abandoned and the injection thread joined
    // before any island memory is released.
    void IslandServer::destroy()
    {
        MemoryAllocator* pAllocator = settings.pAllocator;
        if( pAllocator == nullptr )
        {
            return;
        }
        generationRun.abandon( pAllocator );
        injection.join();
        if( pChamberLoader != nullptr )
        {
            DungeonChamberLoaderState::destroy( pAllocator, pChamberLoader );
            pChamberLoader = nullptr;
        }
        // The machine must not keep pointing at the records it is about to lose.
        createIslandFsm( &fsm, this, &IslandServer::handleFsmState );
        MemoryAllocator::freeIfSet( pAllocator, pStateRecords );
        pStateRecords = nullptr;
        stateRecordCount = 0u;
        // Leaks are reported only when the Lua allocator was actually created, which shows as its
        // region holding data.
        if( luaAllocator.region.pData != nullptr )
        {
            reportAllocatorLeaks( &luaAllocator );
        }
        freeRange( pAllocator, &luaBlock );
        MemoryAllocator::freeIfSet( pAllocator, pTutorialQuests );
        pTutorialQuests = nullptr;
        tutorialQuestCount = 0u;
        freeRange( pAllocator, &componentStorage );
    }

    // Static callback: pIsland is the IslandServer the machine was created with. Phases other than
    // execute return true at once. Start, InitDungeonEditor and UnloadContainer finish immediately
    // with Done. The four loading states trace and raise Failed. Error sets errorFlag and then
    // raises Done. Every path returns true.
    bool IslandServer::handleFsmState( void* pIsland, uint64_t state, uint32_t phase, uint64_t, uint64_t, bool )
    {
        IslandServer* pServer = static_cast< IslandServer* >( pIsland );
        if( phase != ServerFsmPhase_Execute )
        {
            return true;
        }
        switch( state )
        {
        case IslandFsmState_Start:
        case IslandFsmState_InitDungeonEditor:
        case IslandFsmState_UnloadContainer:
            pServer->fsm.triggerCondition( IslandFsmCondition_Done );
            break;
        case IslandFsmState_LoadIslandContainer:
        case IslandFsmState_LoadIslandHeader:
        case IslandFsmState_LoadIslandTheme:
        case IslandFsmState_LoadIslandGeneratorTheme:
            // Until loading exists an island cannot be served: it fails cleanly instead of playing an empty world.
            traceError( "%s(%i) : %s is not implemented\n", getSourcePath( __FILE__ ), int32_t( __LINE__ ),
                        pServer->fsm.pStates[ state ].pName );
            pServer->fsm.triggerCondition( IslandFsmCondition_Failed );
            break;
        case IslandFsmState_Error:
            traceError( "[Server] Critical Error.\n" );
            pServer->errorFlag = 1u;
            pServer->fsm.triggerCondition( IslandFsmCondition_Done );
            break;
        default:
            break;
        }
        return true;
    }

    // Returns -1 when the machine's stack is empty; otherwise returns the state on top of the
    // stack.
    int32_t IslandServer::getState()
    {
        return fsm.depth == 0u ? -1 : int32_t( fsm.getTop()->state );
    }

    // Gift info, when given, is copied whole before anything else, and pClients is kept for the
    // rest of the tick. tickCounter grows by the advanced ticks even when the machine does not
    // run. The report returns the ticks taken and the nanoseconds left until the next tick.
    IslandUpdateReport IslandServer::update( uint64_t elapsedNs, ClientSlot* pClients, const void* pGiftInfo )
    {
        if( pGiftInfo != nullptr )
        {
            memcpy( giftInfo, pGiftInfo, sizeof( giftInfo ) );
        }
        pCurrentClients = pClients;
        const IslandTickAdvance advance = advanceIslandTickClock( &tickClock, elapsedNs );
        const bool runStateMachine = mustRunIslandStateMachine( fsm, advance.ticks );
        tickCounter += advance.ticks;
        if( runStateMachine )
        {
            // The argument lives in this stack frame and its address travels as the machine's
            // 64-bit argument. It is therefore valid only while fsm.update runs.
            IslandFsmArgument argument{ pClients, getIslandTicksDuration( advance.ticks ) };
            fsm.update( uint64_t( reinterpret_cast< uintptr_t >( &argument ) ) );
        }
        if( pClients != nullptr )
        {
            // This check runs on every update that has clients, whether or not the machine ran
            // this time.
            requestIslandStopWhenEmpty( &fsm, pClients, ClientSlotCount, island );
        }
        return IslandUpdateReport{ advance.ticks, advance.nanosecondsToNextTick };
    }

    // Does nothing for any client index.
    void IslandServer::removePlayer( uint32_t ) {}

    void IslandServer::requestStop()
    {
        fsm.triggerCondition( IslandFsmCondition_Stop );
    }

    // Only traces; nothing is written.
    void IslandServer::forceSave()
    {
        traceError( "IslandServer::forceSave() is not implemented.\n" );
    }
}  // namespace quor
