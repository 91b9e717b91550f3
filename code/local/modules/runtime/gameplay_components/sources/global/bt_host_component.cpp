/*
 * Runs one behaviour tree per host component and manages the component's lifecycle around it.
 * Create puts the sockets, the running list and the node limits into their start state. Initialize
 * scans the tree for event-reading node functions and allocates and registers only the handlers
 * those functions need; shutdown unregisters and frees them. Save and load copy the socket values
 * that saveValueFlags selects. Each tick, updateBTHost builds a BasicBTHostContext from the update
 * context and the island services, evaluates the tree on a copy of the running list, then empties
 * the handlers' event buffers.
 */
#include "gameplay_components/sources/global/bt_host_component.h"

#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/bt_host_contexts.h"
#include "collision/sources/global/collision_event_handlers.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"

#include "base/sources/global/memory_allocator.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The same string is the entry name and the reflected type name in both save and load, so
        // the two sides stay matched only while they share this constant.
        constexpr const char* HostSaveDataName = "BTHostSaveData";
        // Value that createBTHostComponent writes into every entry of nodeLimits.
        constexpr float NodeLimitStart = 1e37f;

        // Sockets are raw byte arrays, so the value is copied out with memcpy and needs no
        // alignment; the static_assert rejects at compile time any T larger than the socket, and
        // bytes past sizeof(T) are ignored.
        template< typename T, size_t N >
        T readHostSocket( const uint8_t ( &socket )[ N ] )
        {
            static_assert( sizeof( T ) <= N );
            T value{};
            memcpy( &value, socket, sizeof( T ) );
            return value;
        }

        // Only the first sizeof(T) bytes are written; any trailing bytes of the socket keep their
        // old contents.
        template< typename T, size_t N >
        void writeHostSocket( uint8_t ( &socket )[ N ], T value )
        {
            static_assert( sizeof( T ) <= N );
            memcpy( socket, &value, sizeof( T ) );
        }

        // Null when the component has no InitData or the InitData names no tree; otherwise the
        // tree reference's data pointer, which can itself be null.
        const BehaviorTree* getHostTree( const BasicBTHostComponent* pHost )
        {
            const BasicBTHostComponent::InitData* pConfig = pHost->pInitData;
            return pConfig != nullptr && pConfig->btTree != nullptr ? pConfig->btTree->pData : nullptr;
        }

        // Unregisters the handler from its event system, frees it with the context's allocator,
        // and nulls the caller's pointer in every non-null case, so a second call on the same slot
        // does nothing.
        template< typename Handler >
        void releaseHostHandler( Handler** ppHandler, ComponentContext* pContext )
        {
            Handler* pHandler = *ppHandler;
            if( pHandler == nullptr )
            {
                return;
            }
            if( pHandler->pEventSystem != nullptr )
            {
                pHandler->pEventSystem->removeListener( pHandler );
            }
            if( pContext != nullptr && pContext->pAllocator != nullptr )
            {
                MemoryAllocator::deleteObject( pContext->pAllocator, pHandler );
            }
            *ppHandler = nullptr;
        }
    }  // namespace

    // Null while no BTHostLastEvents record exists or while no hit has been recorded in it.
    const HitEffectEventData* findBTHostLastHit( const BasicBTHostComponent* pHost )
    {
        return pHost->pLastEvents != nullptr && pHost->pLastEvents->hasHit ? &pHost->pLastEvents->lastHit : nullptr;
    }

    // Each node's functionIndex is read as a BasicBTHostComponent::Functions value, and a flag,
    // once set, stays set for the rest of the scan. For example, a tree whose only event node is
    // HandleWorldCollisions yields {false, false, true}. A null tree yields all false.
    BTHostEventNeeds findBTHostEventNeeds( const BehaviorTree* pTree )
    {
        BTHostEventNeeds needs{ false, false, false };
        if( pTree == nullptr )
        {
            return needs;
        }
        using Function = BasicBTHostComponent::Functions;
        for( uint32_t index = 0u; index < pTree->nodes.count; ++index )
        {
            const BehaviorTreeNode& node = pTree->nodes.pData[ index ];
            const Function function = Function( node.functionIndex );
            needs.hits = needs.hits || function == Function::HandleHits;
            needs.gameplay = needs.gameplay || function == Function::WaitForGameplayEvent;
            needs.collisions = needs.collisions || function == Function::HandleEntityCollisions ||
                               function == Function::HandleWorldCollisions;
        }
        return needs;
    }

    // Only resets state and stores the InitData pointer; nothing is allocated here, since the
    // handlers come later from initializeBTHostComponent.
    int32_t createBTHostComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        BasicBTHostComponent* pHost = reinterpret_cast< BasicBTHostComponent* >( pInstance );
        pHost->pInitData = static_cast< const BasicBTHostComponent::InitData* >( pInitData );
        writeHostSocket( pHost->slotSpawnerId, InvalidEntityId );
        // Every running entry starts free, so the first evaluate has no node left running.
        for( uint16_t& entry : pHost->runningList )
        {
            entry = BTRunningEntryFree;
        }
        writeHostSocket( pHost->socketGenericFloat0, 0.0f );
        writeHostSocket( pHost->socketGenericFloat1, 0.0f );
        writeHostSocket( pHost->socketGenericInt0, 0u );
        writeHostSocket( pHost->socketGenericInt1, 0u );
        writeHostSocket( pHost->socketGenericBool0, uint8_t( 0u ) );
        writeHostSocket( pHost->socketGenericBool1, uint8_t( 0u ) );
        writeHostSocket( pHost->socketGenericBool2, uint8_t( 0u ) );
        writeHostSocket( pHost->socketGenericBool3, uint8_t( 0u ) );
        writeHostSocket( pHost->socketInteractionHostId, InvalidEntityId );
        writeHostSocket( pHost->socketInteractionGuestId, InvalidEntityId );
        writeHostSocket( pHost->socketInteractionHandle, uint16_t( 0xFC00u ) );
        // The state socket starts at the configured startState, or at 0 when there is no InitData.
        writeHostSocket( pHost->socketStateCRC, pHost->pInitData != nullptr ? pHost->pInitData->startState : 0u );
        // updateBTHost skips a host whose active is 0.
        pHost->active = 1u;
        pHost->pCombatHandler = nullptr;
        pHost->pGameplayHandler = nullptr;
        pHost->pCollisionHandler = nullptr;
        pHost->waitTimer = 0.0f;
        pHost->waitFlag = 0u;
        // Non-null only while BehaviorTree::evaluate runs inside updateBTHost.
        pHost->pLiveRunningList = nullptr;
        pHost->pLastEvents = nullptr;
        for( float& limit : pHost->nodeLimits )
        {
            limit = NodeLimitStart;
        }
        return 0;
    }

    // Returns 0 on every path. Without an allocator nothing is created. Each handler is allocated
    // only while its pointer is still null, so a second call does not allocate again. A handler
    // created while no event system is available is kept but not registered.
    int32_t initializeBTHostComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        BasicBTHostComponent* pHost = reinterpret_cast< BasicBTHostComponent* >( pInstance );
        const BTHostEventNeeds needs = findBTHostEventNeeds( getHostTree( pHost ) );
        MemoryAllocator* pAllocator = pContext != nullptr ? pContext->pAllocator : nullptr;
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        EventSystem* pEvents = pIsland != nullptr ? pIsland->pEventSystem : nullptr;
        if( pAllocator == nullptr )
        {
            return 0;
        }
        const EntityId owner = pInstance->entityId;
        if( needs.hits && pHost->pCombatHandler == nullptr )
        {
            // Only a tree with a HandleHits node gets a combat handler, bound to the owning
            // entity.
            pHost->pCombatHandler = newObject< CombatEventHandler >( pAllocator, QUOR_NEW_NAME( CombatEventHandler ) );
            if( pHost->pCombatHandler != nullptr )
            {
                pHost->pCombatHandler->initialize( owner );
                if( pEvents != nullptr )
                {
                    pEvents->addHandler( pHost->pCombatHandler );
                }
            }
        }
        // One record serves both hits and collisions. Value-initializing it leaves hasHit and
        // hasContact false, so findBTHostLastHit returns null until a hit is stored.
        if( ( needs.hits || needs.collisions ) && pHost->pLastEvents == nullptr )
        {
            pHost->pLastEvents = newObject< BTHostLastEvents >( pAllocator, QUOR_NEW_NAME( BTHostLastEvents ) );
            if( pHost->pLastEvents != nullptr )
            {
                *pHost->pLastEvents = BTHostLastEvents{};
            }
        }
        if( needs.gameplay && pHost->pGameplayHandler == nullptr )
        {
            // Unlike the combat and collision handlers, this handler gets no initialize call and
            // no owner.
            pHost->pGameplayHandler =
                newObject< GameplayEventHandler >( pAllocator, GameplayEventHandlerAllocationName );
            if( pHost->pGameplayHandler != nullptr && pEvents != nullptr )
            {
                pEvents->addHandler( pHost->pGameplayHandler );
            }
        }
        if( needs.collisions && pHost->pCollisionHandler == nullptr )
        {
            pHost->pCollisionHandler =
                newObject< CollisionEventHandler >( pAllocator, QUOR_NEW_NAME( CollisionEventHandler ) );
            if( pHost->pCollisionHandler != nullptr )
            {
                // Bound to the owning entity, with InvalidEntityId passed as the second id.
                pHost->pCollisionHandler->initialize( owner, InvalidEntityId );
                if( pEvents != nullptr )
                {
                    pEvents->addHandler( pHost->pCollisionHandler );
                }
            }
        }
        return 0;
    }

    // The last-events record is freed only when the context has an allocator, but its pointer is
    // cleared in every case.
    void shutdownBTHostComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        BasicBTHostComponent* pHost = reinterpret_cast< BasicBTHostComponent* >( pInstance );
        releaseHostHandler( &pHost->pGameplayHandler, pContext );
        releaseHostHandler( &pHost->pCombatHandler, pContext );
        releaseHostHandler( &pHost->pCollisionHandler, pContext );
        if( pHost->pLastEvents != nullptr && pContext != nullptr && pContext->pAllocator != nullptr )
        {
            MemoryAllocator::deleteObject( pContext->pAllocator, pHost->pLastEvents );
        }
        pHost->pLastEvents = nullptr;
    }

    void saveBTHostComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        const BasicBTHostComponent* pHost = reinterpret_cast< const BasicBTHostComponent* >( pInstance );
        // With no InitData the flags are 0, and nothing is copied from the sockets.
        const uint32_t flags = pHost->pInitData != nullptr ? pHost->pInitData->saveValueConfiguration.saveValueFlags : 0u;
        // Zero-initialized, so every value not selected is written as zero. With only
        // BTHostSaveValues_Float0 set, the stored record holds the float0 socket and zeros
        // elsewhere.
        BTHostSaveData record{};
        if( ( flags & BTHostSaveValues_StateCrc ) != 0u )
        {
            record.stateCrc = readHostSocket< uint32_t >( pHost->socketStateCRC );
        }
        if( ( flags & BTHostSaveValues_Float0 ) != 0u )
        {
            record.float0 = readHostSocket< float >( pHost->socketGenericFloat0 );
        }
        if( ( flags & BTHostSaveValues_Float1 ) != 0u )
        {
            record.float1 = readHostSocket< float >( pHost->socketGenericFloat1 );
        }
        if( ( flags & BTHostSaveValues_Int0 ) != 0u )
        {
            record.uint0 = readHostSocket< uint32_t >( pHost->socketGenericInt0 );
        }
        if( ( flags & BTHostSaveValues_Int1 ) != 0u )
        {
            record.uint1 = readHostSocket< uint32_t >( pHost->socketGenericInt1 );
        }
        if( ( flags & BTHostSaveValues_Bool0 ) != 0u )
        {
            record.bool0 = readHostSocket< uint8_t >( pHost->socketGenericBool0 ) != 0u;
        }
        if( ( flags & BTHostSaveValues_Bool1 ) != 0u )
        {
            record.bool1 = readHostSocket< uint8_t >( pHost->socketGenericBool1 ) != 0u;
        }
        pStream->writeReflectedStruct( HostSaveDataName, &record, HostSaveDataName );
    }

    void loadBTHostComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*, uint32_t phase )
    {
        BasicBTHostComponent* pHost = reinterpret_cast< BasicBTHostComponent* >( pInstance );
        BTHostSaveData record{};
        // Only phase 0 reads anything; when the read fails the sockets stay as they are.
        if( phase != 0u || !pStream->readReflectedStruct( &record, HostSaveDataName, HostSaveDataName ) )
        {
            return;
        }
        // The flags come from the current configuration, not from the saved data, so a value that
        // is no longer selected is ignored on load.
        const uint32_t flags = pHost->pInitData != nullptr ? pHost->pInitData->saveValueConfiguration.saveValueFlags : 0u;
        if( ( flags & BTHostSaveValues_StateCrc ) != 0u )
        {
            writeHostSocket( pHost->socketStateCRC, record.stateCrc );
        }
        if( ( flags & BTHostSaveValues_Float0 ) != 0u )
        {
            writeHostSocket( pHost->socketGenericFloat0, record.float0 );
        }
        if( ( flags & BTHostSaveValues_Float1 ) != 0u )
        {
            writeHostSocket( pHost->socketGenericFloat1, record.float1 );
        }
        if( ( flags & BTHostSaveValues_Int0 ) != 0u )
        {
            writeHostSocket( pHost->socketGenericInt0, record.uint0 );
        }
        if( ( flags & BTHostSaveValues_Int1 ) != 0u )
        {
            writeHostSocket( pHost->socketGenericInt1, record.uint1 );
        }
        if( ( flags & BTHostSaveValues_Bool0 ) != 0u )
        {
            // The socket is always written as exactly 0 or 1.
            writeHostSocket( pHost->socketGenericBool0, uint8_t( record.bool0 ? 1u : 0u ) );
        }
        if( ( flags & BTHostSaveValues_Bool1 ) != 0u )
        {
            writeHostSocket( pHost->socketGenericBool1, uint8_t( record.bool1 ? 1u : 0u ) );
        }
    }

    // Runs one tick for one host, reading its tree and its services from the update context.
    void updateBTHost( BasicBTHostComponent* pHost, const ComponentUpdateContext& context )
    {
        if( pHost->active == 0u )
        {
            return;
        }
        // Clamped at zero: waitTimer 0.05 with dt 0.1 gives -0.05, which is stored as 0.
        const float remaining = pHost->waitTimer - context.dt;
        pHost->waitTimer = remaining > 0.0f ? remaining : 0.0f;
        const BehaviorTree* pTree = getHostTree( pHost );
        const BTHostServices* pServices = context.pBTHosts;
        // Without a tree, services or a function table the tree is skipped, but the handler
        // buffers below are still emptied.
        if( pTree != nullptr && pServices != nullptr && pServices->pFunctions != nullptr )
        {
            BasicBTHostContext hostContext{};
            // The crc tag lets node functions confirm that the context they receive is a
            // BasicBTHostContext before they cast it.
            hostContext.base.crc = BasicBTHostContextCrc;
            hostContext.pFunctions = pServices->pFunctions;
            hostContext.pComponent = pHost;
            hostContext.pEntitySystem = context.pEntitySystem;
            hostContext.pInteractions = pServices->pInteractions;
            hostContext.pSpawner = pServices->pSpawner;
            hostContext.pEventSystem = context.pEventSystem;
            hostContext.pCombatActions = pServices->pCombatActions;
            hostContext.pPositionProvider = pServices->pPositions;
            hostContext.pEntityConfigProvider = pServices->pEntityConfig;
            hostContext.pInventoryAccessor = pServices->pInventories;
            hostContext.pItemRegistryAccessor = pServices->pItems;
            hostContext.pDayTime = pServices->pDayTime;
            hostContext.timeStep = context.dt;
            hostContext.tick = context.tick;
            BTRunningList running;
            memcpy( running.entries, pHost->runningList, sizeof( running.entries ) );
            // ResetBTree frees the list the evaluator is working on, not the copy it writes back afterwards.
            pHost->pLiveRunningList = running.entries;
            BehaviorTree::evaluate( &running, &hostContext.base, pServices->pFunctions, pTree );
            // Cleared right away so the pointer never outlives the local copy it points at.
            pHost->pLiveRunningList = nullptr;
            memcpy( pHost->runningList, running.entries, sizeof( running.entries ) );
        }
        // Buffers are emptied after the tree has run, so the tree sees each batch of events in one
        // evaluation only.
        if( pHost->pCombatHandler != nullptr )
        {
            pHost->pCombatHandler->clearEvents();
        }
        if( pHost->pGameplayHandler != nullptr )
        {
            // This handler is emptied by zeroing its count.
            pHost->pGameplayHandler->count = 0u;
        }
        if( pHost->pCollisionHandler != nullptr )
        {
            pHost->pCollisionHandler->clearEvents();
        }
    }

    // Calls updateBTHost for each component in the range, in range order.
    void updateBTHostComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        for( BasicBTHostComponent* pHost : range.as< BasicBTHostComponent >() )
        {
            updateBTHost( pHost, context );
        }
    }
}  // namespace quor
