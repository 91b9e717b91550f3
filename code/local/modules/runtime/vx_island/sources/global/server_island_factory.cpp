/*
 * Builds and tears down the island servers through one function-local factory. create takes a
 * 16-byte-aligned block from the settings' allocator and constructs an IslandServer in it. It then
 * initializes the server, installs its live-island parts and world generator, and hands it out. A
 * failed initialize and destroy both free the server the same way: destroy, then the destructor,
 * then free.
 */
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/live_island.h"

#include "base/sources/global/memory_allocator.h"

#include <new>

namespace quor
{
    namespace
    {
        class IslandServerFactory final : public ServerIslandFactory
        {
          public:
            IslandCreateResult create( ServerIslandInstance** ppIsland, const ServerSettings& settings,
                                       uint8_t instanceNr, IslandReference island, uint32_t serverKind,
                                       const IslandCreateInputs& inputs ) override
            {
                *ppIsland = nullptr;
                void* pMemory =
                    settings.pAllocator->allocate( sizeof( IslandServer ), 16u, 0u, QUOR_NEW_NAME( IslandServer ) );
                if( pMemory == nullptr )
                {
                    return IslandCreateResult::AllocationFailed;
                }
                // Placement new on raw allocator memory, so release must run the destructor by
                // hand before freeing the block.
                IslandServer* pServer = new( pMemory ) IslandServer();
                if( !pServer->initialize( settings, instanceNr, island, inputs.pTemplates, inputs.pCustomizations,
                                          inputs.pPlanets, inputs.planetCount, inputs.pMetrics, inputs.dayTime,
                                          serverKind ) )
                {
                    release( pServer, settings.pAllocator );
                    return IslandCreateResult::InitializeFailed;
                }
                // Reached only after a successful initialize; a server that failed is released
                // without these parts.
                installLiveIslandParts( pServer );
                pServer->pWorldGenerator = settings.pWorldGenerator;
                *ppIsland = pServer;
                return IslandCreateResult::Created;
            }

            void destroy( ServerIslandInstance* pIsland, const ServerSettings& settings ) override
            {
                // Every island this factory hands out is an IslandServer.
                release( static_cast< IslandServer* >( pIsland ), settings.pAllocator );
            }

          private:
            static void release( IslandServer* pServer, MemoryAllocator* pAllocator )
            {
                pServer->destroy();
                pServer->~IslandServer();
                pAllocator->free( pServer, 0u );
            }
        };
    }  // namespace

    ServerIslandFactory* getDefaultServerIslandFactory()
    {
        // Constructed on first call; every caller shares this one factory, which has no fields.
        static IslandServerFactory s_factory;
        return &s_factory;
    }
}  // namespace quor
