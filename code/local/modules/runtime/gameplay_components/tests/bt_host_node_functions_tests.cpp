/*
 * Tests the Basic BT Host's node functions by calling entries of the island's Basic BT Host
 * function table directly, with a hand-built context and typed parameter records. HostNodes owns
 * the table, an event system with the island event types, and one host (entity 21) created from a
 * config that tests keep editing after create. The context points at all of these. Each test then
 * plugs in only the providers it needs: positions, interactions, entities, a spawner, day time,
 * combat actions. Posted events are visible only after dispatchEvents, through copy handlers added
 * and removed around each check.
 */
#include "gameplay_components/sources/global/bt_host_node_functions.h"

#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/bt_host_contexts.h"
#include "behaviortree/sources/global/interaction.h"
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/bt_host_component.h"
#include "gameplay_components/sources/global/bt_host_parameters.h"
#include "component_core/sources/global/day_time_state.h"
#include "gameplay_components/sources/global/projectile_component.h"
#include "collision/sources/global/collision_event_handlers.h"
#include "combat/sources/global/combat_actions.h"
#include "server_components/sources/global/position_provider.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace quor
{
    namespace
    {
        using HostFunction = BasicBTHostComponent::Functions;
        using HostSocket = BasicBTHostComponent::Socket;

        // Stamps a record with the reflection signature CRC of its own type; the functions check
        // it before reading the record's fields.
        template< typename T >
        T hostRecord()
        {
            T record{};
            record.crc = getReflectionType< T >()->signatureCrc;
            return record;
        }

        // Reads the first sizeof( T ) bytes of a socket; memcpy avoids alignment and type-punning
        // issues.
        template< typename T, size_t N >
        T socketValue( const uint8_t ( &socket )[ N ] )
        {
            T value{};
            memcpy( &value, socket, sizeof( T ) );
            return value;
        }
        // Writes a value into the first sizeof( T ) bytes of a socket.
        template< typename T, size_t N >
        void setSocket( uint8_t ( &socket )[ N ], T value )
        {
            memcpy( socket, &value, sizeof( T ) );
        }

        // Entity configuration for the tests. Every entity reports one template CRC, which the
        // sent gameplay event must carry as its source template.
        class TemplateCrcs final : public EntityConfigProvider
        {
          public:
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0x7e3a11u; }
            // Entities 30 to 39 are enemies, the rest neutral; entity 35 may not be thrown back at.
            uint32_t getConfigComponentValue( EntityId id ) override
            {
                // Entities 30 to 39 are enemies; every other id, the host's 21 included, is
                // neutral.
                return id >= 30u && id < 40u ? uint32_t( Affiliation_Enemy ) : uint32_t( Affiliation_Neutral );
            }
            // Only entity 35 is refused as a target for a projectile launched from a hit.
            bool isAllowedAsLaunchFromHitTarget( EntityId id ) override { return id != 35u; }
        };

        // Entities with transforms, and boss markers of one type.
        class Places final : public PositionProvider
        {
          public:
            // One entity's transform in the test world.
            struct Place
            {
                EntityId id;
                Vector3 position;
                Quaternion orientation;
            };
            std::vector< Place > places;
            std::vector< EntityId > markers;  // of MarkerType_BossLootMarker

            // Linear search by id; an unknown id returns false and leaves the outputs alone.
            // pOrientation may be null when only the position is wanted.
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
            {
                for( const Place& place : places )
                {
                    if( place.id == id )
                    {
                        *pPosition = place.position;
                        if( pOrientation != nullptr )
                        {
                            *pOrientation = place.orientation;
                        }
                        return true;
                    }
                }
                return false;
            }
            // Nearest marker by squared distance. Ties keep the first marker listed, and no marker
            // with a transform gives InvalidEntityId.
            EntityId findNearestMarker( const Vector3& point, uint32_t type ) override
            {
                EntityId best = InvalidEntityId;
                float bestDistance = 0.0f;
                for( const EntityId marker : markers )
                {
                    Vector3 position{};
                    // For any type but MarkerType_BossLootMarker every marker is skipped, so such
                    // a request always finds none.
                    if( type != MarkerType_BossLootMarker || !getEntityTransform( &position, nullptr, marker, 0u ) )
                    {
                        continue;
                    }
                    const float dx = position.x - point.x;
                    const float dy = position.y - point.y;
                    const float dz = position.z - point.z;
                    const float distance = dx * dx + dy * dy + dz * dz;
                    if( best == InvalidEntityId || distance < bestDistance )
                    {
                        best = marker;
                        bestDistance = distance;
                    }
                }
                return best;
            }
        };

        // One host with the island's Basic BT Host table and a context as its update builds it.
        struct HostNodes
        {
            // The allocator backs the function table, which must be destroyed before the
            // allocator, as the destructor does.
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            BTFunctionTable table{};
            BasicBTHostComponent::InitData config{};
            BasicBTHostComponent host{};
            BasicBTHostContext context{};
            TemplateCrcs templates;

            HostNodes()
            {
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                EXPECT_TRUE( createBasicBTHostFunctionTable( &table, &allocator ) );
                // Entity 21 is the host id expected as source, owner and spawner in the checks
                // below.
                host.header.entityId = 21u;
                // config is a member, so tests can change constants, the tree or combat actions
                // after create and expect the functions to see them.
                EXPECT_EQ( createBTHostComponent( &host.header, &config, nullptr ), 0 );
                context.base.crc = BasicBTHostContextCrc;
                context.pFunctions = &table;
                context.pComponent = &host;
                context.pEventSystem = &events.system;
                context.pEntityConfigProvider = &templates;
            }
            // Releases the table through the allocator that created it.
            ~HostNodes() { destroyBTFunctionTable( &table, &allocator ); }

            // Calls the table entry at the function's enum index. The record defaults to null for
            // functions that take none.
            BTNodeState call( HostFunction function, BTNodeParamBase* pRecord = nullptr )
            {
                return table.pEntries[ uint32_t( function ) ].function( &context.base, pRecord );
            }
        };
    }  // namespace

    TEST( BasicBTHostNodes, WaitRunsUntilItsTimerRanOutThenSucceedsOnce )
    {
        HostNodes nodes;
        // A default record waits 0 seconds.
        auto zero = hostRecord< BTHostFloatParam >();
        // A wait of 0 still takes one evaluation.
        EXPECT_EQ( nodes.call( HostFunction::Wait, &zero ), BTNodeState_Running );
        // The second call succeeds and clears waitFlag, so the next Wait starts over.
        EXPECT_EQ( nodes.call( HostFunction::Wait, &zero ), BTNodeState_Success );
        EXPECT_EQ( nodes.host.waitFlag, 0u );

        // Set after create; constFloat = ConstFloat_f1 makes the wait take config.constFloat1
        // (0.5) instead of the record's 9.
        nodes.config.constFloat1 = 0.5f;
        auto configured = hostRecord< BTHostFloatParam >();
        configured.value = 9.0f;
        configured.constFloat = ConstFloat_f1;
        EXPECT_EQ( nodes.call( HostFunction::Wait, &configured ), BTNodeState_Running );
        EXPECT_FLOAT_EQ( nodes.host.waitTimer, 0.5f );
        // Still running: the function only sets the timer, and only the host update lowers it.
        EXPECT_EQ( nodes.call( HostFunction::Wait, &configured ), BTNodeState_Running );
        nodes.host.waitTimer = 0.0f;  // as the host update lowers it
        EXPECT_EQ( nodes.call( HostFunction::Wait, &configured ), BTNodeState_Success );

        // A record of another type is refused, not read beyond its end.
        auto wrong = hostRecord< BTHostStateParam >();
        // A record with another type's signature fails, and so does a null record.
        EXPECT_EQ( nodes.call( HostFunction::Wait, &wrong ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::Wait, nullptr ), BTNodeState_Failed );
    }

    TEST( BasicBTHostNodes, WaitAndResetBTreeThroughTheHostUpdate )
    {
        // Root sequence: Wait(value 0.5) then SetState.
        HostNodes nodes;
        // The sequence's two leaves name these records by index: 0 for the wait and 1 for
        // SetState.
        auto waitRecord = hostRecord< BTHostFloatParam >();
        waitRecord.value = 0.5f;
        auto stateRecord = hostRecord< BTHostStateParam >();
        stateRecord.state = 0xabcdu;
        std::vector< BTNodeParamBase* > params = { &waitRecord, &stateRecord };
        // Node 1 is the Wait leaf, using record 0 with sibling 2. Node 2 is the SetState leaf,
        // using record 1 and last in the sequence.
        std::vector< BehaviorTreeNode > treeNodes = {
            { BTNodeType_Sequence, 0u, 0xffffu, 0xffffu, 1u, 255u, 255u },
            { BTNodeType_Leaf, 0u, 0u, 2u, 0xffffu, 0u, uint8_t( HostFunction::Wait ) },
            { BTNodeType_Leaf, 0u, 0u, 0xffffu, 0xffffu, 1u, uint8_t( HostFunction::SetState ) },
        };
        BehaviorTree tree{};
        tree.nodes.pData = treeNodes.data();
        tree.nodes.count = uint32_t( treeNodes.size() );
        tree.params.pData = params.data();
        tree.params.count = uint32_t( params.size() );
        BehaviorTreeResource resource{};
        resource.pData = &tree;
        nodes.config.btTree = &resource;

        // The update finds the function table through the BT host services, and the Wait leaf
        // through the tree set in the config.
        BTHostServices services{};
        services.pFunctions = &nodes.table;
        ComponentUpdateContext update{};
        update.pBTHosts = &services;
        update.pEventSystem = &nodes.events.system;
        // With dt 0.25, a 0.5 wait needs two lowerings.
        update.dt = 0.25f;

        uint32_t ticks = 0u;
        // Updates until SetState has written 0xabcd into the state socket. It stops after 20 ticks
        // so a broken tree cannot loop forever.
        while( socketValue< uint32_t >( nodes.host.socketStateCRC ) != 0xabcdu && ticks < 20u )
        {
            updateBTHost( &nodes.host, update );
            ++ticks;
        }
        // The update lowers the timer before the tree runs: set on tick 1, 0.25 left on tick 2, done on tick 3.
        EXPECT_EQ( ticks, 3u );
        // Once the sequence has finished, no running list is live.
        EXPECT_EQ( nodes.host.pLiveRunningList, nullptr );

        // While the wait runs, its leaf is listed; ResetBTree empties the list and the timer.
        updateBTHost( &nodes.host, update );
        EXPECT_NE( nodes.host.runningList[ 0 ], BTRunningEntryFree );
        // ResetBTree is called directly, outside an update.
        EXPECT_EQ( nodes.call( HostFunction::ResetBTree ), BTNodeState_Success );
        for( const uint16_t entry : nodes.host.runningList )
        {
            EXPECT_EQ( entry, BTRunningEntryFree );
        }
        EXPECT_EQ( nodes.host.waitTimer, 0.0f );
        EXPECT_EQ( nodes.host.waitFlag, 0u );
    }

    TEST( BasicBTHostNodes, SocketsAreSetModifiedAndCompared )
    {
        HostNodes nodes;
        // Int sockets count on their low half only.
        setSocket( nodes.host.socketGenericInt0, 0x0001FFFFu );
        auto increase = hostRecord< BTHostModifyIntSocketValueParam >();
        increase.socket = HostSocket::Socket_GenericInt0;
        increase.modifier = IntValueModifier_Increase;
        EXPECT_EQ( nodes.call( HostFunction::ModifySocketValue, &increase ), BTNodeState_Success );
        EXPECT_EQ( socketValue< uint32_t >( nodes.host.socketGenericInt0 ), 0x00010000u );
        auto decrease = increase;
        decrease.modifier = IntValueModifier_Decrease;
        EXPECT_EQ( nodes.call( HostFunction::ModifySocketValue, &decrease ), BTNodeState_Success );
        EXPECT_EQ( socketValue< uint32_t >( nodes.host.socketGenericInt0 ), 0x0001FFFFu );

        // Float1 starts at 0 from create, and the check below finds 1.0, so one increase adds 1
        // here.
        auto floatUp = hostRecord< BTHostModifyFloatSocketValueParam >();
        floatUp.socket = HostSocket::Socket_GenericFloat1;
        floatUp.modifier = FloatValueModifier_Increase;
        EXPECT_EQ( nodes.call( HostFunction::ModifySocketValue, &floatUp ), BTNodeState_Success );
        auto isOne = hostRecord< BTHostFloatSocketValueParam >();
        isOne.socket = HostSocket::Socket_GenericFloat1;
        isOne.value = 1.0f;
        EXPECT_EQ( nodes.call( HostFunction::IsSocketValue, &isOne ), BTNodeState_Success );

        // Bool3 starts false, so a negate makes it true.
        auto negate = hostRecord< BTHostModifyBoolSocketValueParam >();
        negate.socket = HostSocket::Socket_GenericBool3;
        negate.modifier = BoolValueModifier_Negate;
        EXPECT_EQ( nodes.call( HostFunction::ModifySocketValue, &negate ), BTNodeState_Success );
        auto isTrue = hostRecord< BTHostBoolSocketValueParam >();
        isTrue.socket = HostSocket::Socket_GenericBool3;
        isTrue.value = true;
        EXPECT_EQ( nodes.call( HostFunction::IsSocketValue, &isTrue ), BTNodeState_Success );

        // A NaN is equal to nothing, itself included.
        auto setNaN = hostRecord< BTHostFloatSocketValueParam >();
        setNaN.socket = HostSocket::Socket_GenericFloat0;
        setNaN.value = std::numeric_limits< float >::quiet_NaN();
        EXPECT_EQ( nodes.call( HostFunction::SetSocketValue, &setNaN ), BTNodeState_Success );
        EXPECT_TRUE( std::isnan( socketValue< float >( nodes.host.socketGenericFloat0 ) ) );
        for( const float value : { 0.0f, 1.0f, std::numeric_limits< float >::quiet_NaN() } )
        {
            auto compare = setNaN;
            compare.value = value;
            EXPECT_EQ( nodes.call( HostFunction::IsSocketValue, &compare ), BTNodeState_Failed );
        }

        // A StringId record sets an int socket.
        auto setId = hostRecord< BTHostStringIdSocketValueParam >();
        // The StringId value is stored as all 32 bits, not just the low half that int modifiers
        // count on.
        setId.socket = HostSocket::Socket_GenericInt1;
        setId.value = 0x12345678u;
        EXPECT_EQ( nodes.call( HostFunction::SetSocketValue, &setId ), BTNodeState_Success );
        EXPECT_EQ( socketValue< uint32_t >( nodes.host.socketGenericInt1 ), 0x12345678u );

        // The interaction and state sockets are not generic: refused with a trace.
        const HostSocket refused[] = { HostSocket::Socket_InteractionHostId, HostSocket::Socket_StateCRC,
                                       HostSocket( 200u ) };
        for( const HostSocket socket : refused )
        {
            auto set = hostRecord< BTHostIntSocketValueParam >();
            set.socket = socket;
            EXPECT_EQ( nodes.call( HostFunction::SetSocketValue, &set ), BTNodeState_Failed );
            EXPECT_EQ( nodes.call( HostFunction::IsSocketValue, &set ), BTNodeState_Failed );
            auto modify = hostRecord< BTHostModifyIntSocketValueParam >();
            modify.socket = socket;
            EXPECT_EQ( nodes.call( HostFunction::ModifySocketValue, &modify ), BTNodeState_Failed );
        }
        // A record whose value type is not the socket's is refused and leaves the socket alone.
        auto mismatched = hostRecord< BTHostBoolSocketValueParam >();
        mismatched.socket = HostSocket::Socket_GenericInt1;
        mismatched.value = true;
        EXPECT_EQ( nodes.call( HostFunction::SetSocketValue, &mismatched ), BTNodeState_Failed );
        EXPECT_EQ( socketValue< uint32_t >( nodes.host.socketGenericInt1 ), 0x12345678u );
    }

    TEST( BasicBTHostNodes, ConnectorsConstantsAndStateAreCompared )
    {
        HostNodes nodes;
        // Int1 is compared against 7, first with no bound connector.
        auto isInt = hostRecord< BTHostIntConnectorValueParam >();
        isInt.connector = BasicBTHostComponent::Connector_GenericInt1;
        isInt.value = 7u;
        // Unbound: Failed.
        EXPECT_EQ( nodes.call( HostFunction::IsConnectorValue, &isInt ), BTNodeState_Failed );
        uint32_t connected = 7u;
        // The connector points at a local, so changes to connected are seen on the next call.
        nodes.host.connectorGenericInt1 = ComponentConnector{ &connected, nullptr };
        EXPECT_EQ( nodes.call( HostFunction::IsConnectorValue, &isInt ), BTNodeState_Success );
        // The 16-bit value against the full 32-bit connected value.
        connected = 0x10007u;
        // 0x10007 has 7 in its low half, but the full 32 bits are compared, so it fails.
        EXPECT_EQ( nodes.call( HostFunction::IsConnectorValue, &isInt ), BTNodeState_Failed );
        bool flag = true;
        // Bound to a local true, so the bool compare succeeds.
        nodes.host.connectorGenericBool0 = ComponentConnector{ &flag, nullptr };
        auto isBool = hostRecord< BTHostBoolConnectorValueParam >();
        isBool.connector = BasicBTHostComponent::Connector_GenericBool0;
        isBool.value = true;
        EXPECT_EQ( nodes.call( HostFunction::IsConnectorValue, &isBool ), BTNodeState_Success );
        // Position to Affiliation cannot be compared.
        Vector3 position{ 1.0f, 2.0f, 3.0f, 0.0f };
        nodes.host.connectorPosition = ComponentConnector{ &position, nullptr };
        auto isPosition = hostRecord< BTHostFloatConnectorValueParam >();
        isPosition.connector = BasicBTHostComponent::Connector_Position;
        // A float record against the position connector fails.
        EXPECT_EQ( nodes.call( HostFunction::IsConnectorValue, &isPosition ), BTNodeState_Failed );

        // Set after create; IsConstValue reads the current config.
        nodes.config.constInt1 = 42u;
        nodes.config.constFloat0 = 2.5f;
        nodes.config.constBool1 = true;
        auto constInt = hostRecord< BTHostConstIntValueParam >();
        constInt.constValue = BTHostConstValue_ConstInt1;
        constInt.value = 42u;
        EXPECT_EQ( nodes.call( HostFunction::IsConstValue, &constInt ), BTNodeState_Success );
        // ConstInt0 was never set, so it is 0 and differs from 42.
        constInt.constValue = BTHostConstValue_ConstInt0;
        EXPECT_EQ( nodes.call( HostFunction::IsConstValue, &constInt ), BTNodeState_Failed );
        auto constFloat = hostRecord< BTHostConstFloatValueParam >();
        constFloat.constValue = BTHostConstValue_ConstFloat0;
        constFloat.value = 2.5f;
        EXPECT_EQ( nodes.call( HostFunction::IsConstValue, &constFloat ), BTNodeState_Success );
        auto constBool = hostRecord< BTHostConstBoolValueParam >();
        constBool.constValue = BTHostConstValue_ConstBool1;
        constBool.value = true;
        EXPECT_EQ( nodes.call( HostFunction::IsConstValue, &constBool ), BTNodeState_Success );
        // An unknown constant selector fails instead of reading some other constant.
        constBool.constValue = BTHostConstValue( 6u );
        EXPECT_EQ( nodes.call( HostFunction::IsConstValue, &constBool ), BTNodeState_Failed );

        auto state = hostRecord< BTHostStateParam >();
        // The state socket starts from the config's startState, still default here, so IsState for
        // 0x51 fails until SetState writes it.
        state.state = 0x51u;
        EXPECT_EQ( nodes.call( HostFunction::IsState, &state ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::SetState, &state ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::IsState, &state ), BTNodeState_Success );
        EXPECT_EQ( socketValue< uint32_t >( nodes.host.socketStateCRC ), 0x51u );
    }

    TEST( BasicBTHostNodes, StandingStillFailsFirstAndThenHoldsWhileTheHostDoesNotMove )
    {
        HostNodes nodes;
        // With the position connector unbound, the function fails.
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Failed );  // unbound
        Vector3 position{ 4.0f, 5.0f, 6.0f, 0.0f };
        nodes.host.connectorPosition = ComponentConnector{ &position, nullptr };
        // The first bound call fails, and the next succeeds while the position stays the same.
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Success );
        // A one-step float change in y, the smallest possible, counts as moving: one failed call,
        // then success again.
        position.y = std::nextafter( 5.0f, 6.0f );
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Success );
    }

    TEST( BasicBTHostNodes, GameplayEventsAreSentAndWaitedFor )
    {
        HostNodes nodes;
        GameplayEventHandler received;
        // The handler sees the event only after dispatchEvents.
        nodes.events.system.addHandler( &received );
        auto send = hostRecord< BTHostSendGameplayEventParam >();
        send.gameplayEventName = 0xbeefu;
        EXPECT_EQ( nodes.call( HostFunction::SendGameplayEvent, &send ), BTNodeState_Success );
        nodes.events.system.dispatchEvents();
        ASSERT_EQ( received.count, 1u );
        const GameplayEventData& sent = received.entries[ 0 ];
        EXPECT_EQ( sent.type, 0xbeefu );
        // zOrder is all ones. The source template comes from TemplateCrcs, and there is no target
        // template or target entity.
        EXPECT_EQ( sent.zOrder, 0xFFFFFFFFu );
        EXPECT_EQ( sent.sourceEntityTemplateCRC, 0x7e3a11u );
        EXPECT_EQ( sent.targetEntityTemplateCRC, 0u );
        EXPECT_EQ( sent.sourceEntityId, 21u );
        EXPECT_EQ( sent.targetEntityId, InvalidEntityId );
        // The listener is removed before the local handler goes out of scope.
        nodes.events.system.removeListener( &received );

        auto waitFor = hostRecord< BTHostWaitForGameplayEventParam >();
        waitFor.gameplayEventId = 0xbeefu;
        // No buffer yet: Running.
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Running );
        // A local buffer becomes the host's gameplay handler, standing in for the one initialize
        // would make.
        GameplayEventHandler buffer;
        nodes.host.pGameplayHandler = &buffer;
        // An empty buffer keeps the node running.
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Running );
        GameplayEventData other = test::makeGameplayEvent( 0xbeefu );
        other.targetEntityId = 5u;
        // The 0x1 event is ignored. The 0xbeef event aimed at entity 5 is enough while events for
        // others are accepted.
        buffer.entries[ buffer.count++ ] = test::makeGameplayEvent( 0x1u );
        buffer.entries[ buffer.count++ ] = other;
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Success );
        // With onlyReceiveEventsForMe, the buffered event for entity 5 no longer counts. Adding
        // one aimed at 21 succeeds.
        waitFor.onlyReceiveEventsForMe = true;
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Running );
        other.targetEntityId = 21u;
        buffer.entries[ buffer.count++ ] = other;
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Success );
        // Cleared so the host does not keep a pointer to the local buffer.
        nodes.host.pGameplayHandler = nullptr;
    }

    TEST( BasicBTHostNodes, DestroySelfPostsTheHostsDestroyEvent )
    {
        // Runs once for each destroy function; each posts one destroy event for entity 21 whose
        // dropLoot matches the function.
        for( const bool dropLoot : { false, true } )
        {
            HostNodes nodes;
            // Copies up to 4 destroy events for checking after dispatch.
            EventCopyHandler< DestroyEventData, 4u > destroyed;
            nodes.events.system.addHandler( &destroyed );
            EXPECT_EQ( nodes.call( dropLoot ? HostFunction::DestroySelfAndDropLoot : HostFunction::DestroySelf ),
                       BTNodeState_Success );
            nodes.events.system.dispatchEvents();
            ASSERT_EQ( destroyed.count, 1u );
            EXPECT_EQ( destroyed.entries[ 0 ].entityId, 21u );
            EXPECT_EQ( destroyed.entries[ 0 ].dropLoot, dropLoot );
            nodes.events.system.removeListener( &destroyed );
        }
    }

    TEST( BasicBTHostNodes, InteractionsAreOfferedToNearPlayersAcceptedAndEnded )
    {
        HostNodes nodes;
        test::CatalogueWorld world;
        // The pool knows one interaction type, 0x1a7e; any other type is unknown to it.
        const uint32_t types[] = { 0x1a7eu };
        InteractionSystem* pPool =
            InteractionSystem::create( &nodes.allocator, InteractionSystemServices{ nullptr, nullptr, nullptr, types, 1u } );
        ASSERT_NE( pPool, nullptr );
        nodes.context.pInteractions = pPool;
        nodes.context.pEntitySystem = &world.entities();
        Vector3 hostPosition{ 0.0f, 0.0f, 0.0f, 0.0f };
        nodes.host.connectorPosition = ComponentConnector{ &hostPosition, nullptr };
        Vector3 playerPosition{ 3.0f, 0.0f, 0.0f, 0.0f };  // 9 is outside the default squared range 8
        const EntityId player = world.add( test::CataloguePlayerTemplate );
        // The player's position connector points at a local, so moving the local moves the player.
        world.component< ServerPlayerControlComponent >( player )->connectorPosition = { &playerPosition, nullptr };
        const auto handle = [ & ]() { return socketValue< InteractionHandle >( nodes.host.socketInteractionHandle ); };

        auto offer = hostRecord< BTHostOfferInteractionParam >();
        offer.type = 0x1a7eu;
        // With the player at x = 3, no one is in range, so the offer fails.
        EXPECT_EQ( nodes.call( HostFunction::OfferInteraction, &offer ), BTNodeState_Failed );
        playerPosition.x = 2.0f;
        auto unknownType = offer;
        unknownType.type = 0x5eu;
        // Even in range, a type the pool does not know fails.
        EXPECT_EQ( nodes.call( HostFunction::OfferInteraction, &unknownType ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::OfferInteraction, &offer ), BTNodeState_Success );
        // A handle below InvalidInteractionHandle is a live offer.
        ASSERT_LT( handle(), InvalidInteractionHandle );
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionInvalid ), BTNodeState_Failed );
        // An offer no one has accepted yet is valid and keeps IsInteractionAccepted running.
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionAccepted ), BTNodeState_Running );

        // Somebody accepted: the host records host and guest and runs the interaction.
        InteractionSlot* pSlot = pPool->findSlot( handle() );
        ASSERT_NE( pSlot, nullptr );
        // Acceptance is simulated by writing the pool's slot directly.
        pSlot->participants[ InteractionHostParticipant ].state = InteractionParticipantState_Accepted;
        pSlot->guest = player;
        // On acceptance, the host writes its own id (21) and the guest's into the sockets and
        // moves its participant to Running.
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionAccepted ), BTNodeState_Success );
        EXPECT_EQ( socketValue< uint16_t >( nodes.host.socketInteractionHostId ), 21u );
        EXPECT_EQ( socketValue< uint16_t >( nodes.host.socketInteractionGuestId ), player );
        EXPECT_EQ( pSlot->participants[ InteractionHostParticipant ].state, InteractionParticipantState_Running );
        // Finalize releases the handle (now at or above the invalid value) and clears the guest
        // socket.
        EXPECT_EQ( nodes.call( HostFunction::FinalizeInteraction ), BTNodeState_Success );
        EXPECT_GE( handle(), InvalidInteractionHandle );
        EXPECT_EQ( socketValue< uint16_t >( nodes.host.socketInteractionGuestId ), InvalidEntityId );
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionInvalid ), BTNodeState_Success );
        // With no interaction left, IsInteractionAccepted fails instead of running.
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionAccepted ), BTNodeState_Failed );

        // An exclusive offer waits for the previous one; a shared offer replaces it.
        EXPECT_EQ( nodes.call( HostFunction::OfferExclusiveInteraction, &offer ), BTNodeState_Success );
        const InteractionHandle exclusive = handle();
        // A second exclusive offer fails while the first exists and leaves its handle in the
        // socket.
        EXPECT_EQ( nodes.call( HostFunction::OfferExclusiveInteraction, &offer ), BTNodeState_Failed );
        EXPECT_EQ( handle(), exclusive );
        EXPECT_EQ( nodes.call( HostFunction::IsExclusiveRunning ), BTNodeState_Success );
        // The exclusive interaction is stopped and then aborted, after which the handle is invalid
        // and nothing exclusive runs.
        EXPECT_EQ( nodes.call( HostFunction::StopExclusiveInteraction ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::AbortInteraction ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionInvalid ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::IsExclusiveRunning ), BTNodeState_Failed );

        // The player walks off before anyone accepted: the host withdraws its offer.
        EXPECT_EQ( nodes.call( HostFunction::OfferInteraction, &offer ), BTNodeState_Success );
        playerPosition.x = 5.0f;
        // At x = 5 the squared distance is 25, so the wait fails and the offer's handle is
        // released.
        EXPECT_EQ( nodes.call( HostFunction::WaitForExclusiveAccept ), BTNodeState_Failed );
        EXPECT_GE( handle(), InvalidInteractionHandle );

        // The pool is destroyed through the same allocator that created it.
        InteractionSystem::destroy( &nodes.allocator, pPool );
    }

    namespace
    {
        // Only destroyEntity matters here; it records the ids, and every call must leave loot off.
        // The create calls return InvalidEntityId and the record lookup null.
        class RecordingDespawner final : public EntitySpawner
        {
          public:
            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& ) override
            {
                return InvalidEntityId;
            }
            void destroyEntity( EntityId id, bool dropLoot ) override
            {
                destroyed.push_back( id );
                EXPECT_FALSE( dropLoot );
            }
            const EntityRecord* getEntityRecord( const EntityRecord**, EntityId ) override { return nullptr; }
            std::vector< EntityId > destroyed;
        };
    }  // namespace

    TEST( BasicBTHostNodes, OtherEntitiesAreDespawnedByTemplateWithoutTheirLoot )
    {
        HostNodes nodes;
        test::CatalogueWorld world;
        RecordingDespawner despawner;
        nodes.context.pEntitySystem = &world.entities();
        nodes.context.pSpawner = &despawner;
        // Added in the order trigger, player, trigger, base.
        const EntityId first = world.add( test::CatalogueTriggerTemplate );
        world.add( test::CataloguePlayerTemplate );
        const EntityId second = world.add( test::CatalogueTriggerTemplate );
        world.add( test::CatalogueBaseTemplate );  // derived from the trigger template: not of it

        auto destroy = hostRecord< BTHostDestroyAllEntitiesOfTypeParam >();
        destroy.entityTemplateCrc = test::CatalogueTriggerTemplate;
        EXPECT_EQ( nodes.call( HostFunction::DestroyAllEntitiesOfType, &destroy ), BTNodeState_Success );
        // Exactly the two trigger entities, in the order they were added. Neither the player nor
        // the entity from the derived template is included.
        EXPECT_EQ( despawner.destroyed, ( std::vector< EntityId >{ first, second } ) );

        // No enemies here: nothing to despawn, and a spawner that is none or no enemy is not an enemy.
        despawner.destroyed.clear();
        // With no enemies in the world, the call succeeds and destroys nothing.
        EXPECT_EQ( nodes.call( HostFunction::DestroyAllEnemies ), BTNodeState_Success );
        EXPECT_TRUE( despawner.destroyed.empty() );
        // With the spawner slot at its default from create, the check fails.
        EXPECT_EQ( nodes.call( HostFunction::IsSpawnerEnemy ), BTNodeState_Failed );
        setSocket( nodes.host.slotSpawnerId, first );
        // With the spawner set to the first trigger entity, it still fails.
        EXPECT_EQ( nodes.call( HostFunction::IsSpawnerEnemy ), BTNodeState_Failed );
    }

    TEST( BasicBTHostNodes, AHandledHitSpawnsAtItsActorOrAtTheHost )
    {
        HostNodes nodes;
        Places places;
        nodes.context.pPositionProvider = &places;
        // A quarter turn about y, used to tell the actor's orientation from the host's identity
        // orientation.
        const Quaternion turned{ 0.0f, 0.7071068f, 0.0f, 0.7071068f };
        // Entity 12 is the actor of the first hit, placed at (5, 6, 7).
        places.places.push_back( { 12u, Vector3{ 5.0f, 6.0f, 7.0f, 0.0f }, turned } );
        Vector3 hostPosition{ 1.0f, 2.0f, 3.0f, 0.0f };
        Quaternion hostOrientation{ 0.0f, 0.0f, 0.0f, 1.0f };
        nodes.host.connectorPosition = { &hostPosition, nullptr };
        nodes.host.connectorOrientation = { &hostOrientation, nullptr };
        EventCopyHandler< SpawnEventData, 8u > spawned;
        nodes.events.system.addHandler( &spawned );

        auto atActor = hostRecord< BTHostSpawnEntityParam >();
        atActor.entityTemplateCrc = 0x5a11u;
        atActor.spawnPositionConfiguration = SpawnParameterConfiguration_LastHitActor;
        atActor.spawnOrientationConfiguration = SpawnParameterConfiguration_LastHitActor;
        atActor.spawnAffiliation = Affiliation_Enemy;
        // No hit handled yet: no actor to spawn at, and HandleHits has nothing to take.
        EXPECT_EQ( nodes.call( HostFunction::SpawnEntity, &atActor ), BTNodeState_Failed );
        CombatEventHandler hits;
        // A local ring owned by the host's entity 21, standing in for the one initialize would
        // make.
        hits.initialize( 21u );
        BTHostLastEvents last{};
        nodes.host.pCombatHandler = &hits;
        nodes.host.pLastEvents = &last;
        // An empty ring gives nothing to take, so HandleHits fails.
        EXPECT_EQ( nodes.call( HostFunction::HandleHits ), BTNodeState_Failed );

        // Two hits in the buffer: the first is kept.
        HitEffectEventData first{};
        first.targetId = 21u;
        first.impactOriginalSpawnerEntityId = 12u;
        HitEffectEventData second = first;
        second.impactOriginalSpawnerEntityId = 13u;
        // Two hits are written straight into the ring. HandleHits keeps the first, whose actor is
        // 12.
        hits.pRing[ hits.writeIndex++ ] = first;
        hits.pRing[ hits.writeIndex++ ] = second;
        EXPECT_EQ( nodes.call( HostFunction::HandleHits ), BTNodeState_Success );
        EXPECT_EQ( last.lastHit.impactOriginalSpawnerEntityId, 12u );

        // Spawns at entity 12's position and orientation, found through the position provider.
        EXPECT_EQ( nodes.call( HostFunction::SpawnEntity, &atActor ), BTNodeState_Success );
        auto atHost = atActor;
        atHost.spawnPositionConfiguration = SpawnParameterConfiguration_BTHost;
        atHost.spawnOrientationConfiguration = SpawnParameterConfiguration_BTHost;
        // Spawns at the host's own connectors: position (1, 2, 3) and identity orientation.
        EXPECT_EQ( nodes.call( HostFunction::SpawnEntity, &atHost ), BTNodeState_Success );
        // An actor without a transform, or an unbound connector, spawns nothing.
        last.lastHit.impactOriginalSpawnerEntityId = 99u;
        // Actor 99 has no transform, so no spawn event is posted.
        EXPECT_EQ( nodes.call( HostFunction::SpawnEntity, &atActor ), BTNodeState_Failed );
        nodes.host.connectorOrientation = {};
        // With the orientation connector cleared, a spawn at the host fails as well.
        EXPECT_EQ( nodes.call( HostFunction::SpawnEntity, &atHost ), BTNodeState_Failed );

        nodes.events.system.dispatchEvents();
        // Only the two successful calls posted spawn events, in call order.
        ASSERT_EQ( spawned.count, 2u );
        const SpawnEventData& actorSpawn = spawned.entries[ 0 ];
        EXPECT_EQ( actorSpawn.entityTemplate, 0x5a11u );
        EXPECT_EQ( actorSpawn.position.x, 5.0f );
        EXPECT_EQ( actorSpawn.orientation.y, turned.y );
        EXPECT_EQ( actorSpawn.spawner, 21u );
        EXPECT_EQ( actorSpawn.target, 21u );  // the hit's target
        EXPECT_EQ( actorSpawn.affiliation, uint32_t( Affiliation_Enemy ) );
        // Cluster and island ids are both 0xFF.
        EXPECT_EQ( actorSpawn.clusterId, 0xFFu );
        EXPECT_EQ( actorSpawn.islandId, 0xFFu );
        EXPECT_EQ( spawned.entries[ 1 ].position.z, 3.0f );
        EXPECT_EQ( spawned.entries[ 1 ].orientation.w, 1.0f );
        nodes.events.system.removeListener( &spawned );
        // Cleared so the host does not keep pointers to locals.
        nodes.host.pCombatHandler = nullptr;
        nodes.host.pLastEvents = nullptr;
    }

    TEST( BasicBTHostNodes, TheMarkerNearestTheOriginIsSpawnedAt )
    {
        HostNodes nodes;
        Places places;
        nodes.context.pPositionProvider = &places;
        EventCopyHandler< SpawnEventData, 4u > spawned;
        nodes.events.system.addHandler( &spawned );
        auto atMarker = hostRecord< BTHostSpawnEntityAtMarkerParam >();
        atMarker.entityTemplateCrc = 0x10u;
        atMarker.markerType = MarkerType_BossLootMarker;
        // No markers yet, so the call fails.
        EXPECT_EQ( nodes.call( HostFunction::SpawnEntityAtMarker, &atMarker ), BTNodeState_Failed );
        // Marker 50 is 30 from the origin (squared 900) and marker 51 is 4 away (squared 16), so
        // 51 is chosen.
        places.places.push_back( { 50u, Vector3{ 30.0f, 0.0f, 0.0f, 0.0f }, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } } );
        places.places.push_back( { 51u, Vector3{ 0.0f, 4.0f, 0.0f, 0.0f }, Quaternion{ 0.0f, 1.0f, 0.0f, 0.0f } } );
        places.markers = { 50u, 51u };
        EXPECT_EQ( nodes.call( HostFunction::SpawnEntityAtMarker, &atMarker ), BTNodeState_Success );
        atMarker.markerType = MarkerType_BossPortalMarker;
        // No marker of the portal type exists, so the call fails and posts nothing.
        EXPECT_EQ( nodes.call( HostFunction::SpawnEntityAtMarker, &atMarker ), BTNodeState_Failed );
        nodes.events.system.dispatchEvents();
        ASSERT_EQ( spawned.count, 1u );
        EXPECT_EQ( spawned.entries[ 0 ].position.y, 4.0f );
        EXPECT_EQ( spawned.entries[ 0 ].orientation.y, 1.0f );
        // A marker spawn has no spawner and is neutral.
        EXPECT_EQ( spawned.entries[ 0 ].spawner, InvalidEntityId );
        EXPECT_EQ( spawned.entries[ 0 ].affiliation, uint32_t( Affiliation_Neutral ) );
        nodes.events.system.removeListener( &spawned );
    }

    TEST( BasicBTHostNodes, ContactsWithEntitiesOfTheAffiliationOrWithTheWorldAreTaken )
    {
        HostNodes nodes;
        CollisionEventHandler contacts;
        // The ring belongs to host 21.
        contacts.initialize( 21u, InvalidEntityId );
        BTHostLastEvents last{};
        nodes.host.pCollisionHandler = &contacts;
        nodes.host.pLastEvents = &last;
        // Builds a contact of colliders a and b, with b's kind flags. The contact x tags each
        // record, so the check can tell which one was kept.
        const auto contact = []( uint32_t a, uint32_t b, uint32_t flagsOfB, float x ) {
            ContactEventData record{};
            record.colliderInfoA.id = a;
            record.colliderInfoB.id = b;
            record.colliderInfoB.flags.isA = flagsOfB;
            record.contactPoint.x = x;
            return record;
        };
        contacts.pRing[ contacts.writeIndex++ ] = contact( 21u, 3u, 0u, 1.0f );         // a neutral entity
        contacts.pRing[ contacts.writeIndex++ ] = contact( 7u, 31u, 0u, 2.0f );         // not the host's
        contacts.pRing[ contacts.writeIndex++ ] = contact( 21u, 0xFFFFu, 4u, 3.0f );    // no entity, no world kind
        contacts.pRing[ contacts.writeIndex++ ] = contact( 32u, 21u, 0u, 4.0f );        // an enemy, host second
        contacts.pRing[ contacts.writeIndex++ ] = contact( 21u, 0xFFFFu, 8u, 5.0f );    // static mesh
        contacts.pRing[ contacts.writeIndex++ ] = contact( 21u, 0xFFFFu, 1u, 6.0f );    // solid voxels

        struct Case
        {
            HostFunction function;
            Affiliation affiliation;
            BTNodeState result;
            float contactX;
        };
        // Run in order on the same ring. Neutral takes x 1 (entity 3). Enemy takes x 4 (entity 32,
        // host second), skipping x 2, which is between two others. World skips flag 4 and takes
        // the static mesh at x 5, not the voxels at x 6. Player finds nothing and fails.
        const Case cases[] = {
            { HostFunction::HandleEntityCollisions, Affiliation_Neutral, BTNodeState_Success, 1.0f },
            { HostFunction::HandleEntityCollisions, Affiliation_Enemy, BTNodeState_Success, 4.0f },
            { HostFunction::HandleWorldCollisions, Affiliation_Invalid, BTNodeState_Success, 5.0f },
            { HostFunction::HandleEntityCollisions, Affiliation_Player, BTNodeState_Failed, 5.0f },
        };
        // The enemy contact lists the host second; the other collider's affiliation counts, and the contact of two
        // others (an enemy among them) is not the host's.
        for( const Case& test : cases )
        {
            // Every case uses this one record type, and HandleWorldCollisions gets
            // Affiliation_Invalid.
            auto record = hostRecord< BTHandleEntityCollisionsParam >();
            record.affiliation = test.affiliation;
            EXPECT_EQ( nodes.call( test.function, &record ), test.result ) << int( test.affiliation );
            // A failed call leaves the last contact as it was, so the player case still reads 5.
            EXPECT_EQ( last.lastContact.contactPoint.x, test.contactX ) << int( test.affiliation );
        }
        // Without a buffer nothing is taken.
        nodes.host.pCollisionHandler = nullptr;
        // Even with last events present, no collision buffer means failure.
        EXPECT_EQ( nodes.call( HostFunction::HandleWorldCollisions ), BTNodeState_Failed );
        nodes.host.pLastEvents = nullptr;
    }

    TEST( BasicBTHostNodes, AdvanceDayTimeMovesTheIslandsDayByTheFraction )
    {
        HostNodes nodes;
        DayTimeState day{};
        auto advance = hostRecord< BTHostAdvanceDayTimeParam >();
        advance.dayTimeDelta = 0.25f;
        // With no day time in the context, the call fails.
        EXPECT_EQ( nodes.call( HostFunction::AdvanceDayTime, &advance ), BTNodeState_Failed );  // no day time
        nodes.context.pDayTime = &day;
        // 0.5 + 0.25 gives 0.75.
        day.startAt( 0.5f );
        EXPECT_EQ( nodes.call( HostFunction::AdvanceDayTime, &advance ), BTNodeState_Success );
        EXPECT_NEAR( day.dayTime, 0.75f, 1e-5f );
        // 0.9 + 0.25 = 1.15 wraps to 0.15.
        day.startAt( 0.9f );
        EXPECT_EQ( nodes.call( HostFunction::AdvanceDayTime, &advance ), BTNodeState_Success );
        EXPECT_NEAR( day.dayTime, 0.15f, 1e-5f );  // across midnight
    }

    TEST( BasicBTHostNodes, CombatActionsAreAddedByTheirIndexInTheConfiguration )
    {
        HostNodes nodes;
        test::RecordingAllocator allocator;
        CombatActions actions;
        // Created with its own recording allocator and released by destroy at the end.
        ASSERT_TRUE( actions.create( &allocator, nullptr, nullptr ) );
        nodes.context.pCombatActions = &actions;
        // The context tick becomes the added action's lastUpdateTimeIndex.
        nodes.context.tick = 40u;
        CombatActionConfig configs[ 2 ] = {};
        // Two configured actions, so valid indices are 0 and 1.
        nodes.config.combatActions = { configs, 2u };
        uint32_t impact = 0x2005u;
        nodes.host.connectorImpactId = { &impact, nullptr };
        auto record = hostRecord< BTHostCombatActionIndexParam >();
        record.index = 2u;
        // Index 2 is past the end, so the call fails and nothing is added.
        EXPECT_EQ( nodes.call( HostFunction::AddCombatAction, &record ), BTNodeState_Failed );
        EXPECT_EQ( actions.runningHead, NoCombatAction );
        record.index = 1u;
        EXPECT_EQ( nodes.call( HostFunction::AddCombatAction, &record ), BTNodeState_Success );
        ASSERT_NE( actions.runningHead, NoCombatAction );
        const CombatAction& added = actions.pActions[ actions.runningHead ];
        // The added action points at configs[ 1 ]. Its owner is the host, it has no target, and
        // its parent impact comes from the bound connector.
        EXPECT_EQ( added.pConfig, &configs[ 1 ] );
        EXPECT_EQ( added.owner, 21u );
        EXPECT_EQ( added.target, InvalidEntityId );
        EXPECT_EQ( added.parentImpactId, 0x2005u );
        EXPECT_EQ( added.lastUpdateTimeIndex, 40u );
        // Unbound, the impact is none.
        nodes.host.connectorImpactId = {};
        EXPECT_EQ( nodes.call( HostFunction::AddCombatAction, &record ), BTNodeState_Success );
        // With the connector unbound, the parent impact id is all ones.
        EXPECT_EQ( actions.pActions[ actions.runningHead ].parentImpactId, 0xFFFFFFFFu );
        actions.destroy();
    }

    TEST( BasicBTHostNodes, AProjectileHostThrowsBackAlongTheHitAndSwitchesPatterns )
    {
        HostNodes nodes;
        test::CatalogueWorld world;
        nodes.context.pEntitySystem = &world.entities();
        // This template's entity has a projectile component.
        const EntityId self = world.add( test::CatalogueEverythingTemplate );
        nodes.host.header.entityId = self;
        ProjectileComponent* pProjectile = world.component< ProjectileComponent >( self );
        ASSERT_NE( pProjectile, nullptr );
        Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
        // The projectile's orientation connector points at a local, so the launch's new
        // orientation can be read back.
        pProjectile->connectorOrientation = { &orientation, nullptr };

        // Nothing handled yet: nothing to throw back along.
        EXPECT_EQ( nodes.call( HostFunction::LaunchProjectileFromHit ), BTNodeState_Failed );
        BTHostLastEvents last{};
        nodes.host.pLastEvents = &last;
        last.hasHit = true;
        // The hit owner's orientation is a quarter turn about y, and the projectile should take it
        // on.
        last.lastHit.impactOwnerOrientation = Quaternion{ 0.0f, 0.7071068f, 0.0f, 0.7071068f };

        struct Case
        {
            EntityId attackTarget;
            EntityId expected;
        };
        // Target 3 is kept. The host itself, or the refused entity 35, becomes no target, yet the
        // launch still succeeds.
        const Case cases[] = {
            { 3u, 3u },
            { self, InvalidEntityId },  // never at itself
            { 35u, InvalidEntityId },   // its configuration refuses
        };
        for( const Case& test : cases )
        {
            last.lastHit.attackImpactTargetId = test.attackTarget;
            EXPECT_EQ( nodes.call( HostFunction::LaunchProjectileFromHit ), BTNodeState_Success );
            EXPECT_EQ( getProjectileParameters( pProjectile ).targetId, test.expected ) << test.attackTarget;
        }
        // The projectile now faces the hit owner's orientation.
        EXPECT_FLOAT_EQ( orientation.y, 0.7071068f );
        // The straight line flies along its new forward axis at its speed of 1.
        const Vector3 velocity = getProjectileState( pProjectile )->velocity;
        // The velocity has length 1 and no y part, since a turn about y keeps forward level.
        EXPECT_NEAR( velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z, 1.0f, 1e-4f );
        EXPECT_NEAR( velocity.y, 0.0f, 1e-6f );

        auto pattern = hostRecord< BTHostSetProjectileFlightPatternParam >();
        pattern.flightPatternConfigId = 0x71u;
        // Flight pattern config 0x71 is not known, so the call fails; 0x70 makes the world's
        // pattern active.
        EXPECT_EQ( nodes.call( HostFunction::SetProjectileFlightPattern, &pattern ), BTNodeState_Failed );
        pattern.flightPatternConfigId = 0x70u;
        EXPECT_EQ( nodes.call( HostFunction::SetProjectileFlightPattern, &pattern ), BTNodeState_Success );
        EXPECT_EQ( getProjectileState( pProjectile )->pActive, &world.projectilePattern );
        // A host without a projectile has none to steer.
        nodes.host.header.entityId = world.add( test::CatalogueTriggerTemplate );
        EXPECT_EQ( nodes.call( HostFunction::SetProjectileFlightPattern, &pattern ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::LaunchProjectileFromHit ), BTNodeState_Failed );
        // Cleared so no component keeps pointers to locals past the test.
        pProjectile->connectorOrientation = {};
        nodes.host.pLastEvents = nullptr;
    }

    TEST( BasicBTHostNodes, AContextOfAnotherKindIsRefused )
    {
        HostNodes nodes;
        // The context claims to be an enemy host's. Even SetState, DestroySelf and ResetBTree
        // refuse it.
        nodes.context.base.crc = EnemyBTHostContextCrc;
        auto state = hostRecord< BTHostStateParam >();
        EXPECT_EQ( nodes.call( HostFunction::SetState, &state ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::DestroySelf ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::ResetBTree ), BTNodeState_Failed );
    }
}  // namespace quor
