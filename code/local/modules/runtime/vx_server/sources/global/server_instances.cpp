/*
 * Keeps the server's fixed array of island instance slots. It finds a slot by island, by instance
 * number or by readiness to take registrations. Islands are created and destroyed through a
 * factory that construct sets, so construct must run before create. create fills a free slot the
 * caller has already found and gives it the next number from a counter that wraps.
 */
#include "vx_server/sources/global/server_instances.h"

#include "vx_island/sources/global/island_fsm.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/server_fsm.h"

#include "base/sources/global/trace.h"

namespace quor
{
    // The travel handler uses the slot's own inline entries and is bound to no event system until
    // one is set.
    void InstanceSlot::resetTravelRequests()
    {
        travelRequests.pEntries = travelRequests.entries;
        travelRequests.count = 0u;
        travelRequests.capacity = TravelEventCopyHandler::Capacity;
        travelRequests.pEventSystem = nullptr;
    }

    void ServerInstances::construct()
    {
        for( InstanceSlot& instance : slots )
        {
            instance.set( 0u, 0u, InvalidIslandReference, nullptr );
        }
        pIslandFactory = getDefaultServerIslandFactory();
        nextInstanceNr = 0u;
    }

    InstanceSlot* ServerInstances::findInstanceByIsland( IslandReference island )
    {
        // An incomplete reference never matches. Any other reference returns the first slot
        // holding that island, whether or not the slot is in use.
        if( isIslandReferenceIncomplete( island ) )
        {
            return nullptr;
        }
        for( InstanceSlot& instance : slots )
        {
            if( instance.island == island )
            {
                return &instance;
            }
        }
        return nullptr;
    }

    InstanceSlot* ServerInstances::findInstanceByNumber( uint8_t instanceNr, IslandReference island )
    {
        for( InstanceSlot& instance : slots )
        {
            // Both the number and the island must match on a slot in use, so a number reused after
            // wrapping does not find another island.
            if( instance.inUse != 0u && instance.instanceNr == instanceNr && instance.island == island )
            {
                return &instance;
            }
        }
        return nullptr;
    }

    InstanceSlot* ServerInstances::findReadyInstance( IslandReference island )
    {
        InstanceSlot* pInstance = findInstanceByIsland( island );
        // A ready slot is in use, has an island, and has Playing somewhere on its state machine's
        // stack.
        if( pInstance == nullptr || pInstance->inUse == 0u || pInstance->pIsland == nullptr )
        {
            return nullptr;
        }
        const ServerFsm* pFsm = pInstance->pIsland->getStateMachine();
        if( pFsm == nullptr || !pFsm->isOnStack( IslandFsmState_Playing ) )
        {
            return nullptr;
        }
        const ServerFsmStackEntry* pTop = pFsm->getTop();
        // When Playing is on top, the island is not ready before its SaveHandler step or while it
        // exits. When another state sits above Playing, this check passes.
        if( pTop->state == IslandFsmState_Playing &&
            ( pTop->step < IslandPlayingStep_SaveHandler || pTop->phase == ServerFsmPhase_Exit ) )
        {
            return nullptr;
        }
        // The injection thread still changes the island's entities and events: nothing may be registered with them
        // until it is done.
        return pInstance->pIsland->isInjectionThreadRunning() ? nullptr : pInstance;
    }

    uint32_t ServerInstances::countInUse() const
    {
        uint32_t count = 0u;
        for( const InstanceSlot& instance : slots )
        {
            count += instance.inUse != 0u ? 1u : 0u;
        }
        return count;
    }

    uint8_t ServerInstances::takeInstanceNumber()
    {
        const uint8_t number = nextInstanceNr;
        // For example, after ServerLastInstanceNumber the next number is 0.
        nextInstanceNr = number >= ServerLastInstanceNumber ? 0u : uint8_t( number + 1u );
        return number;
    }

    IslandCreateResult ServerInstances::create( InstanceSlot* pFree, const ServerSettings& settings,
                                                IslandReference island, uint32_t serverKind,
                                                const IslandCreateInputs& inputs )
    {
        ServerIslandInstance* pIsland = nullptr;
        // The factory gets nextInstanceNr before takeInstanceNumber hands the same number to the
        // slot. A number is used up only on success.
        const IslandCreateResult result =
            pIslandFactory->create( &pIsland, settings, nextInstanceNr, island, serverKind, inputs );
        if( result != IslandCreateResult::Created || pIsland == nullptr )
        {
            // A factory that reports Created but gives no island is reported as InitializeFailed,
            // and the slot stays free.
            return result == IslandCreateResult::Created ? IslandCreateResult::InitializeFailed : result;
        }
        pFree->set( 1u, takeInstanceNumber(), island, pIsland );
        pFree->resetTravelRequests();
        return IslandCreateResult::Created;
    }

    void ServerInstances::destroy( InstanceSlot* pInstance, const ServerSettings& settings )
    {
        // The island's event system goes with the island: the travel handler must be bound again to the next one.
        pInstance->travelRequests.pEventSystem = nullptr;
        pInstance->travelRequests.count = 0u;
        if( pInstance->pIsland != nullptr )
        {
            pIslandFactory->destroy( pInstance->pIsland, settings );
        }
        // A destroyed slot's number becomes 0xff, while construct leaves it at 0.
        pInstance->set( 0u, 0xffu, InvalidIslandReference, nullptr );
    }
}  // namespace quor
