/*
 * Wires a node-type registry, a stack allocator, an impact system and a Lua state into one
 * ImpactContext, together with small in-memory accessors for entity impacts, inventories, items
 * and entity configuration. SetUp creates these in dependency order and fills the context before
 * creating the impact system. Only after that does it give the finder its system pointer and
 * publish the finder to Lua. Tests build descriptions with ImpactBuilder, start them with start,
 * drive them with run, and record posted events through EventCopies handlers attached with listen.
 * ChildProbe is a registered node type whose static counters show how a parent fed it. TearDown
 * destroys the system first and checks that the stack allocator is back at its base.
 */
#pragma once

// An island's impact set-up for node tests: the server's node types, the stack allocator, the impact system, the
// Lua state with the script classes, and small stand-ins of the island's services (entity impacts, inventories,
// items, entity configuration). Impacts are built node by node and the events the nodes post are recorded.

#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_types.h"
#include "vx_impacts/sources/global/impact_stack_allocator.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/lua_state.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "player_control/sources/global/inventory.h"
#include "vx_world/sources/global/server_bundle.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quor::test
{
    // A script as the content set holds one: its source text is its chunk, reached through a resource handle.
    struct NodeScript
    {
        // The chain is handle to resource to object, and the object's byte code is the source text
        // itself.
        explicit NodeScript( std::string text ) : source( std::move( text ) )
        {
            // pData points into the string's own buffer, so source must not be changed after
            // construction or the chunk pointer may dangle.
            object.byteCode.pData = reinterpret_cast< uint8_t* >( source.data() );
            object.byteCode.count = uint32_t( source.size() );
            object.sourceFilename = "node.lua";
            resource.pData = &object;
            handle.pResource = &resource;
        }
        // Copying is deleted because a copy's handle, resource and chunk pointers would still
        // refer to the original's members.
        NodeScript( const NodeScript& ) = delete;
        NodeScript& operator=( const NodeScript& ) = delete;

        std::string source;
        LuaObject object = {};
        LuaObjectGenericResource resource = {};
        LuaObjectGenericResourceHandle handle = {};
    };

    // Entities own impacts by id; the finder answers through the impact system.
    class NodeImpactFinder final : public ImpactFinder
    {
      public:
        // This must be set before any lookup; SetUp assigns it only after the system is created.
        ImpactSystem* pSystem = nullptr;
        // Tests fill this map. An entity that is not in it makes getEntityImpact return null.
        std::map< EntityId, impactsystem::ImpactId > entityImpacts;

        const Impact* getEntityImpact( EntityId id ) const override
        {
            const auto found = entityImpacts.find( id );
            return found != entityImpacts.end() ? pSystem->getConstImpact( found->second ) : nullptr;
        }
        Impact* getEntityImpact( EntityId id ) override
        {
            const auto found = entityImpacts.find( id );
            return found != entityImpacts.end() ? pSystem->getImpact( found->second ) : nullptr;
        }
        const Impact* getImpact( impactsystem::ImpactId id ) const override { return pSystem->getConstImpact( id ); }
        Impact* getImpact( impactsystem::ImpactId id ) override { return pSystem->getImpact( id ); }
        // This returns false when the entity owns no impact or when the system reports no value
        // for that name. pValue is written only through the system call.
        bool getEntityAttributeValue( float* pValue, EntityId id, uint32_t name ) override
        {
            Impact* pImpact = getEntityImpact( id );
            return pImpact != nullptr && pSystem->getAttributeValue( pValue, pImpact, name );
        }
        // Every attribute write is refused.
        bool setEntityAttributeValue( float, EntityId, uint32_t ) override { return false; }
        void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t crc,
                                         EntityId owner ) override
        {
            pSystem->collectImpactsOfOwnerByCrc( pList, crc, owner );
        }
        void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >* pList, uint32_t crc,
                                          EntityId target ) override
        {
            pSystem->collectImpactsOfTargetByCrc( pList, crc, target );
        }
        // No inventory or equipment slot ever has an impact here.
        Impact* getInventorySlotImpact( EntityId, uint32_t ) override { return nullptr; }
        Impact* getEquipmentSlotImpact( EntityId, uint32_t ) override { return nullptr; }
    };

    // The enumerator values double as indices into NodeTestItems::items.
    enum NodeTestItem : uint16_t
    {
        NodeTestItem_Ore = 0,    // stacks to 10
        NodeTestItem_Torch = 1,  // stacks to 99
        NodeTestItem_Lamp = 2,   // a prop
        NodeTestItem_Count = 3,
    };
    // This is the template of the prop that the lamp item's second spawn entry names.
    constexpr uint32_t LampTemplateCrc = 0x1a3b0001u;

    class NodeTestItems final : public ItemRegistryAccessor
    {
      public:
        NodeTestItems()
        {
            // The array is static so that the span stored in the lamp's spawnInfos stays valid
            // after the constructor returns. The first entry is an equipment entry and the second
            // is the prop with LampTemplateCrc.
            static const ItemSpawnInfo s_lamp[] = { { ItemSpawnInfoType_Equipment, 0u, 0u },
                                                    { ItemSpawnInfoType_Prop, LampTemplateCrc, 0u } };
            // Maximum stack sizes follow the enum order, so the lamp stacks to 5.
            const uint16_t maxStackSizes[ NodeTestItem_Count ] = { 10u, 99u, 5u };
            for( uint16_t item = 0u; item < NodeTestItem_Count; ++item )
            {
                items[ item ] = ServerItemInfo{};
                // Item ids are the base plus the index, so the torch is 0x17e00001.
                items[ item ].itemId = 0x17e00000u + item;
                items[ item ].maxStackSize = maxStackSizes[ item ];
            }
            items[ NodeTestItem_Lamp ].spawnInfos = { s_lamp, 2u };
        }

        uint32_t getItemCount() override { return NodeTestItem_Count; }
        uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
        {
            // The top bit of the index is masked off, so 0x8001 reads as 1, the torch. An index of
            // 3 or more yields a null item and an id of 0.
            const uint32_t index = itemIndex & 0x7fffu;
            *ppItem = index < NodeTestItem_Count ? &items[ index ] : nullptr;
            return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
        }
        void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
        {
            *pItemIndex = InvalidItemIndex;
            *ppItem = nullptr;
            // This is a linear scan with no early exit. With unique ids at most one entry matches;
            // if none matches, the outputs keep InvalidItemIndex and null.
            for( uint16_t index = 0u; index < NodeTestItem_Count; ++index )
            {
                if( items[ index ].itemId == itemId )
                {
                    *pItemIndex = index;
                    *ppItem = &items[ index ];
                }
            }
        }
        uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
        {
            const ServerItemInfo* pItem = nullptr;
            // Each non-const overload forwards to its const twin and casts the result back, so
            // both pairs share one lookup.
            const uint32_t id = static_cast< const NodeTestItems* >( this )->getItemByIndex( &pItem, itemIndex );
            *ppItem = const_cast< ServerItemInfo* >( pItem );
            return id;
        }
        void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
        {
            const ServerItemInfo* pItem = nullptr;
            static_cast< const NodeTestItems* >( this )->findItemById( pItemIndex, &pItem, itemId );
            *ppItem = const_cast< ServerItemInfo* >( pItem );
        }

        ServerItemInfo items[ NodeTestItem_Count ];
    };

    // A player inventory (entity 1): a backpack of 4 and an action bar of 2.
    class NodeInventories final : public InventoryAccessor
    {
      public:
        // initializeInventory reports the total slot count for a backpack of 4 and an action bar
        // of 2. The vector owns the stacks and pSlots points into it, so slots must not be resized
        // afterwards.
        NodeInventories()
        {
            uint32_t total = 0u;
            EXPECT_TRUE( initializeInventory( &inventory, &total, 4u, 2u, 0u, 0u, 0u, false ) );
            slots.assign( total, makeEmptyItemStack() );
            inventory.pSlots = slots.data();
            inventory.slotCount = total;
        }
        // Only entity 1 has an inventory; any other id gets null.
        const Inventory* findInventory( EntityId id ) const override { return id == 1u ? &inventory : nullptr; }
        Inventory* findInventory( EntityId id ) override { return id == 1u ? &inventory : nullptr; }

        Inventory inventory = {};
        std::vector< ItemStack > slots;
    };

    class NodeConfigs final : public EntityConfigProvider
    {
      public:
        // The default of 0xffff marks no selected slot, which is also what every position other
        // than 0 gets.
        uint16_t selectedSlot = 0xffffu;
        std::vector< uint32_t > registeredTypes;
        std::vector< std::pair< uint32_t, uint32_t > > liveComponents;  // {type, template}

        // Templates are derived from the id, so entity 2 has 0x7e000002.
        uint32_t getEntityTemplateCrc( EntityId id ) override { return 0x7e000000u + id; }
        uint16_t getPlayerSlotIndex( EntityId, uint32_t position ) override
        {
            return position == 0u ? selectedSlot : 0xffffu;
        }
        bool isComponentTypeRegistered( uint32_t type ) override
        {
            for( const uint32_t registered : registeredTypes )
            {
                if( registered == type )
                {
                    return true;
                }
            }
            return false;
        }
        // This is true only when some recorded pair matches both the type and the template.
        bool hasComponentOnTemplate( uint32_t type, uint32_t templateCrc ) override
        {
            for( const auto& component : liveComponents )
            {
                if( component.first == type && component.second == templateCrc )
                {
                    return true;
                }
            }
            return false;
        }
    };

    // Copies every event of its type with its source name.
    template< typename T >
    class EventCopies final : public EventHandler
    {
      public:
        EventCopies() : EventHandler( "EventCopies" ) {}
        void handle( const EventHeader* pEvent ) override
        {
            // The payload is copied by value, so T must be the exact data type of the events it
            // subscribes to. A missing source name is recorded as "(none)".
            events.push_back( *static_cast< const T* >( pEvent->pData ) );
            sources.push_back( pEvent->pSourceName != nullptr ? pEvent->pSourceName : "(none)" );
        }
        // The handler subscribes to T's signature only.
        void appendHandledEventTypes( EventTypeList* pList ) const override { pList->append( T::SignatureCrc ); }

        std::vector< T > events;
        std::vector< std::string > sources;
    };

    // Both sides get identity orientations. The source defaults to InvalidEntityId, so
    // single-target tests can name just the target.
    inline EntityInteractionData makeTargetElement( EntityId target, EntityId source = InvalidEntityId )
    {
        EntityInteractionData element = {};
        element.source.id = source;
        element.target.id = target;
        element.target.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        element.source.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        return element;
    }

    // The node records of the tests: the header first, then the members (the builder copies what follows it).
    template< typename Config >
    uint16_t addConfigNode( ImpactBuilder* pBuilder, uint16_t parent, uint32_t typeId, const Config& config )
    {
        // This skips the first 12 bytes of Config, taken as the record header, and passes the
        // rest. Config must therefore begin with a 12-byte header: a 20-byte config sends 8 bytes.
        return pBuilder->addNode( parent, typeId, reinterpret_cast< const uint8_t* >( &config ) + 12u,
                                  uint32_t( sizeof( Config ) - 12u ) );
    }

    // Counts its runs and the elements it got.
    struct ChildProbe
    {
        // These statics are shared by every test, so SetUp resets them.
        static constexpr uint32_t TypeId = 0x7e57c41du;
        static inline uint32_t runs = 0u;
        static inline uint64_t lastCount = 0u;
        static inline uint32_t lastKind = 0u;
        static inline std::vector< EntityId > lastTargets;
        // registerType writes the assigned slot here.
        static inline ImpactNodeTypeSlot slot = -1;

        static void handle( Impact*, ImpactContext*, uint32_t, const ImpactDataArray& input )
        {
            ++runs;
            lastCount = input.count;
            lastKind = input.elementType;
            lastTargets.clear();
            // Targets are collected only for entity interaction input. For other kinds the count
            // and kind are still recorded and lastTargets stays empty.
            if( input.elementType == EntityInteractionData::SignatureCrc )
            {
                for( uint64_t index = 0u; index < input.count; ++index )
                {
                    lastTargets.push_back(
                        static_cast< const EntityInteractionData* >( input.pElements )[ index ].target.id );
                }
            }
        }
        static void reset()
        {
            runs = 0u;
            lastCount = 0u;
            lastKind = 0u;
            lastTargets.clear();
        }
    };

    class NodeFixture : public ::testing::Test
    {
      protected:
        RecordingAllocator allocator;
        EventSystemFixture events;
        NodeTypeRegistry registry;
        ImpactStackAllocator stackAllocator;
        ImpactContext context;
        ImpactSystem system;
        LuaState lua;
        NodeImpactFinder finder;
        NodeTestItems items;
        NodeInventories inventories;
        NodeConfigs configs;

        void SetUp() override
        {
            // Resetting first keeps runs and targets from an earlier test out of this one.
            ChildProbe::reset();
            ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
            ASSERT_TRUE( LuaState::create( &lua, &allocator ) );
            ASSERT_TRUE( registry.create( &allocator ) );
            ASSERT_TRUE( registerServerNodeTypes( &registry ) );
            // The variant array is static so that it outlives the registration. ImpactDataKind_Any
            // lets the probe take any input kind.
            static const ImpactNodeHandlerVariant s_probe[] = { { ImpactDataKind_Any, &ChildProbe::handle } };
            // The probe has a 1-byte state and no init or destroy callbacks.
            registry.registerType( &ChildProbe::slot, 1u, nullptr, nullptr, s_probe, 1u, ChildProbe::TypeId,
                                   "ChildProbe" );
            // This is a 0x10000-byte (65536) buffer that nodes draw temporary memory from during
            // execution.
            ASSERT_TRUE( stackAllocator.create( &allocator, 0x10000u, 16u, "new:ImpactStackAllocator" ) );
            context.pRegistry = &registry;
            context.pStackAllocator = &stackAllocator;
            context.pLuaState = &lua;
            context.pEventSystem = &events.system;
            context.pImpactFinder = &finder;
            context.pInventoryAccessor = &inventories;
            context.pItemRegistryAccessor = &items;
            context.pEntityConfigProvider = &configs;
            // 1/30 means thirty ticks per second.
            context.secondsPerTick = 1.0f / 30.0f;
            // The system receives the context's address, so every context field is filled before
            // this call.
            ASSERT_TRUE( system.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry ) );
            finder.pSystem = &system;
            // The pointer is cast to the ImpactFinder base before being stored, so scripts that
            // read g_impactFinder get the interface pointer.
            lua_pushlightuserdata( lua.pState, static_cast< ImpactFinder* >( &finder ) );
            lua_setglobal( lua.pState, "g_impactFinder" );
        }
        void TearDown() override
        {
            // Destroying the system first lets its impacts end while Lua, the stack allocator and
            // the registry still exist.
            system.destroy();
            LuaState::destroy( &lua );
            // The stack's top must equal its base, meaning every node released what it took.
            EXPECT_EQ( stackAllocator.pTop, stackAllocator.pBuffer ) << "a node kept stack memory";
            stackAllocator.destroy( &allocator );
            registry.destroy();
        }

        impactsystem::ImpactId start( const ImpactDescription* pDescription, EntityId owner, EntityId target,
                                      const void* pUserData = nullptr, uint64_t userDataSize = 0u )
        {
            impactsystem::ImpactId id = impactsystem::InvalidImpactId;
            // If the start fails, the test is marked failed and the still-invalid id is returned.
            EXPECT_TRUE( system.startImpact( &id, owner, target, 9u, pDescription, impactsystem::InvalidImpactId, 0u,
                                             pUserData, userDataSize ) );
            return id;
        }
        uint32_t run( impactsystem::ImpactId id, const ImpactDataArray& input )
        {
            // This returns whatever executeImpact returns for the given input.
            return system.executeImpact( id, &input );
        }
        // The nodes' lines are traced once per entity and interval: a table of cases starts each case afresh.
        void forgetNodeLines( EntityId entity ) { forgetRateLimitedSource( &system.warnings, entity ); }
        template< typename T >
        void listen( EventCopies< T >* pCopies )
        {
            // The event system keeps the handler's address, so the EventCopies must outlive its
            // registration until stopListening.
            events.system.addHandler( pCopies );
        }
        template< typename T >
        void stopListening( EventCopies< T >* pCopies )
        {
            events.system.removeListener( pCopies );
        }
    };
}  // namespace quor::test
