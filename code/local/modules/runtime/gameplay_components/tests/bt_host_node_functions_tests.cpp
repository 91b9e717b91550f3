#include "gameplay_components/sources/global/bt_host_node_functions.h"

#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/bt_host_contexts.h"
#include "behaviortree/sources/global/interaction.h"
#include "catalogue_test_world.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/bt_host_component.h"
#include "gameplay_components/sources/global/bt_host_parameters.h"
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

        template< typename T >
        T hostRecord()
        {
            T record{};
            record.crc = getReflectionType< T >()->signatureCrc;
            return record;
        }

        template< typename T, size_t N >
        T socketValue( const uint8_t ( &socket )[ N ] )
        {
            T value{};
            memcpy( &value, socket, sizeof( T ) );
            return value;
        }
        template< typename T, size_t N >
        void setSocket( uint8_t ( &socket )[ N ], T value )
        {
            memcpy( socket, &value, sizeof( T ) );
        }

        class TemplateCrcs final : public EntityConfigProvider
        {
          public:
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0x7e3a11u; }
        };

        // One host with the island's Basic BT Host table and a context as its update builds it.
        struct HostNodes
        {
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
                host.header.entityId = 21u;
                EXPECT_EQ( createBTHostComponent( &host.header, &config, nullptr ), 0 );
                context.base.crc = BasicBTHostContextCrc;
                context.pFunctions = &table;
                context.pComponent = &host;
                context.pEventSystem = &events.system;
                context.pEntityConfigProvider = &templates;
            }
            ~HostNodes() { destroyBTFunctionTable( &table, &allocator ); }

            BTNodeState call( HostFunction function, BTNodeParamBase* pRecord = nullptr )
            {
                return table.pEntries[ uint32_t( function ) ].function( &context.base, pRecord );
            }
        };
    }  // namespace

    TEST( BasicBTHostNodes, WaitRunsUntilItsTimerRanOutThenSucceedsOnce )
    {
        HostNodes nodes;
        auto zero = hostRecord< BTHostFloatParam >();
        // A wait of 0 still takes one evaluation.
        EXPECT_EQ( nodes.call( HostFunction::Wait, &zero ), BTNodeState_Running );
        EXPECT_EQ( nodes.call( HostFunction::Wait, &zero ), BTNodeState_Success );
        EXPECT_EQ( nodes.host.waitFlag, 0u );

        nodes.config.constFloat1 = 0.5f;
        auto configured = hostRecord< BTHostFloatParam >();
        configured.value = 9.0f;
        configured.constFloat = ConstFloat_f1;
        EXPECT_EQ( nodes.call( HostFunction::Wait, &configured ), BTNodeState_Running );
        EXPECT_FLOAT_EQ( nodes.host.waitTimer, 0.5f );
        EXPECT_EQ( nodes.call( HostFunction::Wait, &configured ), BTNodeState_Running );
        nodes.host.waitTimer = 0.0f;  // as the host update lowers it
        EXPECT_EQ( nodes.call( HostFunction::Wait, &configured ), BTNodeState_Success );

        // A record of another type is refused, not read beyond its end.
        auto wrong = hostRecord< BTHostStateParam >();
        EXPECT_EQ( nodes.call( HostFunction::Wait, &wrong ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::Wait, nullptr ), BTNodeState_Failed );
    }

    TEST( BasicBTHostNodes, WaitAndResetBTreeThroughTheHostUpdate )
    {
        // Root sequence: Wait(value 0.5) then SetState.
        HostNodes nodes;
        auto waitRecord = hostRecord< BTHostFloatParam >();
        waitRecord.value = 0.5f;
        auto stateRecord = hostRecord< BTHostStateParam >();
        stateRecord.state = 0xabcdu;
        std::vector< BTNodeParamBase* > params = { &waitRecord, &stateRecord };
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

        BTHostServices services{};
        services.pFunctions = &nodes.table;
        ComponentUpdateContext update{};
        update.pBTHosts = &services;
        update.pEventSystem = &nodes.events.system;
        update.dt = 0.25f;

        uint32_t ticks = 0u;
        while( socketValue< uint32_t >( nodes.host.socketStateCRC ) != 0xabcdu && ticks < 20u )
        {
            updateBTHost( &nodes.host, update );
            ++ticks;
        }
        // The update lowers the timer before the tree runs: set on tick 1, 0.25 left on tick 2, done on tick 3.
        EXPECT_EQ( ticks, 3u );
        EXPECT_EQ( nodes.host.pLiveRunningList, nullptr );

        // While the wait runs, its leaf is listed; ResetBTree empties the list and the timer.
        updateBTHost( &nodes.host, update );
        EXPECT_NE( nodes.host.runningList[ 0 ], BTRunningEntryFree );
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

        auto floatUp = hostRecord< BTHostModifyFloatSocketValueParam >();
        floatUp.socket = HostSocket::Socket_GenericFloat1;
        floatUp.modifier = FloatValueModifier_Increase;
        EXPECT_EQ( nodes.call( HostFunction::ModifySocketValue, &floatUp ), BTNodeState_Success );
        auto isOne = hostRecord< BTHostFloatSocketValueParam >();
        isOne.socket = HostSocket::Socket_GenericFloat1;
        isOne.value = 1.0f;
        EXPECT_EQ( nodes.call( HostFunction::IsSocketValue, &isOne ), BTNodeState_Success );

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
        auto isInt = hostRecord< BTHostIntConnectorValueParam >();
        isInt.connector = BasicBTHostComponent::Connector_GenericInt1;
        isInt.value = 7u;
        // Unbound: Failed.
        EXPECT_EQ( nodes.call( HostFunction::IsConnectorValue, &isInt ), BTNodeState_Failed );
        uint32_t connected = 7u;
        nodes.host.connectorGenericInt1 = ComponentConnector{ &connected, nullptr };
        EXPECT_EQ( nodes.call( HostFunction::IsConnectorValue, &isInt ), BTNodeState_Success );
        // The 16-bit value against the full 32-bit connected value.
        connected = 0x10007u;
        EXPECT_EQ( nodes.call( HostFunction::IsConnectorValue, &isInt ), BTNodeState_Failed );
        bool flag = true;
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
        EXPECT_EQ( nodes.call( HostFunction::IsConnectorValue, &isPosition ), BTNodeState_Failed );

        nodes.config.constInt1 = 42u;
        nodes.config.constFloat0 = 2.5f;
        nodes.config.constBool1 = true;
        auto constInt = hostRecord< BTHostConstIntValueParam >();
        constInt.constValue = BTHostConstValue_ConstInt1;
        constInt.value = 42u;
        EXPECT_EQ( nodes.call( HostFunction::IsConstValue, &constInt ), BTNodeState_Success );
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
        constBool.constValue = BTHostConstValue( 6u );
        EXPECT_EQ( nodes.call( HostFunction::IsConstValue, &constBool ), BTNodeState_Failed );

        auto state = hostRecord< BTHostStateParam >();
        state.state = 0x51u;
        EXPECT_EQ( nodes.call( HostFunction::IsState, &state ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::SetState, &state ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::IsState, &state ), BTNodeState_Success );
        EXPECT_EQ( socketValue< uint32_t >( nodes.host.socketStateCRC ), 0x51u );
    }

    TEST( BasicBTHostNodes, StandingStillFailsFirstAndThenHoldsWhileTheHostDoesNotMove )
    {
        HostNodes nodes;
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Failed );  // unbound
        Vector3 position{ 4.0f, 5.0f, 6.0f, 0.0f };
        nodes.host.connectorPosition = ComponentConnector{ &position, nullptr };
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Success );
        position.y = std::nextafter( 5.0f, 6.0f );
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::HandleStandStill ), BTNodeState_Success );
    }

    TEST( BasicBTHostNodes, GameplayEventsAreSentAndWaitedFor )
    {
        HostNodes nodes;
        GameplayEventHandler received;
        nodes.events.system.addHandler( &received );
        auto send = hostRecord< BTHostSendGameplayEventParam >();
        send.gameplayEventName = 0xbeefu;
        EXPECT_EQ( nodes.call( HostFunction::SendGameplayEvent, &send ), BTNodeState_Success );
        nodes.events.system.dispatchEvents();
        ASSERT_EQ( received.count, 1u );
        const GameplayEventData& sent = received.entries[ 0 ];
        EXPECT_EQ( sent.type, 0xbeefu );
        EXPECT_EQ( sent.zOrder, 0xFFFFFFFFu );
        EXPECT_EQ( sent.sourceEntityTemplateCRC, 0x7e3a11u );
        EXPECT_EQ( sent.targetEntityTemplateCRC, 0u );
        EXPECT_EQ( sent.sourceEntityId, 21u );
        EXPECT_EQ( sent.targetEntityId, InvalidEntityId );
        nodes.events.system.removeListener( &received );

        auto waitFor = hostRecord< BTHostWaitForGameplayEventParam >();
        waitFor.gameplayEventId = 0xbeefu;
        // No buffer yet: Running.
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Running );
        GameplayEventHandler buffer;
        nodes.host.pGameplayHandler = &buffer;
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Running );
        GameplayEventData other = test::makeGameplayEvent( 0xbeefu );
        other.targetEntityId = 5u;
        buffer.entries[ buffer.count++ ] = test::makeGameplayEvent( 0x1u );
        buffer.entries[ buffer.count++ ] = other;
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Success );
        waitFor.onlyReceiveEventsForMe = true;
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Running );
        other.targetEntityId = 21u;
        buffer.entries[ buffer.count++ ] = other;
        EXPECT_EQ( nodes.call( HostFunction::WaitForGameplayEvent, &waitFor ), BTNodeState_Success );
        nodes.host.pGameplayHandler = nullptr;
    }

    TEST( BasicBTHostNodes, DestroySelfPostsTheHostsDestroyEvent )
    {
        for( const bool dropLoot : { false, true } )
        {
            HostNodes nodes;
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
        world.component< ServerPlayerControlComponent >( player )->connectorPosition = { &playerPosition, nullptr };
        const auto handle = [ & ]() { return socketValue< InteractionHandle >( nodes.host.socketInteractionHandle ); };

        auto offer = hostRecord< BTHostOfferInteractionParam >();
        offer.type = 0x1a7eu;
        EXPECT_EQ( nodes.call( HostFunction::OfferInteraction, &offer ), BTNodeState_Failed );
        playerPosition.x = 2.0f;
        auto unknownType = offer;
        unknownType.type = 0x5eu;
        EXPECT_EQ( nodes.call( HostFunction::OfferInteraction, &unknownType ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::OfferInteraction, &offer ), BTNodeState_Success );
        ASSERT_LT( handle(), InvalidInteractionHandle );
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionInvalid ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionAccepted ), BTNodeState_Running );

        // Somebody accepted: the host records host and guest and runs the interaction.
        InteractionSlot* pSlot = pPool->findSlot( handle() );
        ASSERT_NE( pSlot, nullptr );
        pSlot->participants[ InteractionHostParticipant ].state = InteractionParticipantState_Accepted;
        pSlot->guest = player;
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionAccepted ), BTNodeState_Success );
        EXPECT_EQ( socketValue< uint16_t >( nodes.host.socketInteractionHostId ), 21u );
        EXPECT_EQ( socketValue< uint16_t >( nodes.host.socketInteractionGuestId ), player );
        EXPECT_EQ( pSlot->participants[ InteractionHostParticipant ].state, InteractionParticipantState_Running );
        EXPECT_EQ( nodes.call( HostFunction::FinalizeInteraction ), BTNodeState_Success );
        EXPECT_GE( handle(), InvalidInteractionHandle );
        EXPECT_EQ( socketValue< uint16_t >( nodes.host.socketInteractionGuestId ), InvalidEntityId );
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionInvalid ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionAccepted ), BTNodeState_Failed );

        // An exclusive offer waits for the previous one; a shared offer replaces it.
        EXPECT_EQ( nodes.call( HostFunction::OfferExclusiveInteraction, &offer ), BTNodeState_Success );
        const InteractionHandle exclusive = handle();
        EXPECT_EQ( nodes.call( HostFunction::OfferExclusiveInteraction, &offer ), BTNodeState_Failed );
        EXPECT_EQ( handle(), exclusive );
        EXPECT_EQ( nodes.call( HostFunction::IsExclusiveRunning ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::StopExclusiveInteraction ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::AbortInteraction ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::IsInteractionInvalid ), BTNodeState_Success );
        EXPECT_EQ( nodes.call( HostFunction::IsExclusiveRunning ), BTNodeState_Failed );

        // The player walks off before anyone accepted: the host withdraws its offer.
        EXPECT_EQ( nodes.call( HostFunction::OfferInteraction, &offer ), BTNodeState_Success );
        playerPosition.x = 5.0f;
        EXPECT_EQ( nodes.call( HostFunction::WaitForExclusiveAccept ), BTNodeState_Failed );
        EXPECT_GE( handle(), InvalidInteractionHandle );

        InteractionSystem::destroy( &nodes.allocator, pPool );
    }

    namespace
    {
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
        const EntityId first = world.add( test::CatalogueTriggerTemplate );
        world.add( test::CataloguePlayerTemplate );
        const EntityId second = world.add( test::CatalogueTriggerTemplate );
        world.add( test::CatalogueBaseTemplate );  // derived from the trigger template: not of it

        auto destroy = hostRecord< BTHostDestroyAllEntitiesOfTypeParam >();
        destroy.entityTemplateCrc = test::CatalogueTriggerTemplate;
        EXPECT_EQ( nodes.call( HostFunction::DestroyAllEntitiesOfType, &destroy ), BTNodeState_Success );
        EXPECT_EQ( despawner.destroyed, ( std::vector< EntityId >{ first, second } ) );

        // No enemies here: nothing to despawn, and a spawner that is none or no enemy is not an enemy.
        despawner.destroyed.clear();
        EXPECT_EQ( nodes.call( HostFunction::DestroyAllEnemies ), BTNodeState_Success );
        EXPECT_TRUE( despawner.destroyed.empty() );
        EXPECT_EQ( nodes.call( HostFunction::IsSpawnerEnemy ), BTNodeState_Failed );
        setSocket( nodes.host.slotSpawnerId, first );
        EXPECT_EQ( nodes.call( HostFunction::IsSpawnerEnemy ), BTNodeState_Failed );
    }

    TEST( BasicBTHostNodes, AContextOfAnotherKindIsRefused )
    {
        HostNodes nodes;
        nodes.context.base.crc = EnemyBTHostContextCrc;
        auto state = hostRecord< BTHostStateParam >();
        EXPECT_EQ( nodes.call( HostFunction::SetState, &state ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::DestroySelf ), BTNodeState_Failed );
        EXPECT_EQ( nodes.call( HostFunction::ResetBTree ), BTNodeState_Failed );
    }
}  // namespace quor
