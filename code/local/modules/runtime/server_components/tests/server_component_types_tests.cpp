/*
 * Checks the server's component type registrations against a written-out table and exercises the
 * accessors of their computed sockets. Each test makes a registry, fills indices 0 to 6 with seven
 * shared types so that the server's own types begin at 7, and calls registerServerComponentTypes.
 * It then reads descriptors by index, or binds connectors into raw instance bytes and reads
 * sockets through their accessors. The world event action registry is tested at the end, including
 * the registration that ends the process.
 */
#include "server_components/sources/global/server_component_types.h"
#include "server_components/sources/global/world_event_actions.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    namespace
    {
        // The seven shared types at indices 0 to 6, with stand-ins of the right keys (their own code is elsewhere).
        void registerSharedStandIns( ComponentTypeRegistry* pRegistry, uint64_t* pVariables )
        {
            // Keys only. Each type is registered with 64 bytes, no tables and no callbacks, under
            // the name "shared".
            const uint32_t keys[ 7 ] = { 0x0d928be9u, 0x1c603c1fu, 0x228334e8u, 0xd69ef783u,
                                         0xebd9414au, 0xd27b8ea5u, 0x73597dcbu };
            for( uint32_t index = 0u; index < 7u; ++index )
            {
                // Set here because callers pass arrays that are left uninitialised.
                pVariables[ index ] = ComponentTypeRegistry::UnregisteredIndex;
                pRegistry->registerType( &pVariables[ index ], 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, keys[ index ], "shared" );
            }
        }

        struct Row
        {
            uint32_t index;
            const char* pName;
            uint32_t size;
            uint32_t sockets;
            uint32_t connectors;
            uint32_t slots;
            const char* pCallbacks;
            uint32_t typeCrc;
        };

        // The registration table, written out again as the reference for the generated registrations.
        const Row s_rows[ 44 ] = {
            { 7u, "ServerPlayerControlComponent", 4672u, 11u, 4u, 0u, "CISLV", 0x12cd8025u },
            { 8u, "ServerInventorySpawnerComponent", 112u, 0u, 3u, 0u, "CIS", 0x0f25b60cu },
            { 9u, "EnemyServerControlComponent", 3280u, 11u, 3u, 4u, "CIS", 0xf77cb7a7u },
            { 10u, "ImpactComponent", 96u, 2u, 0u, 5u, "CISLV", 0x0e8fa603u },
            { 11u, "HistoryBufferComponent", 64u, 0u, 2u, 0u, "IS", 0xc2117946u },
            // Save and load keep the active configuration over a restart.
            { 12u, "World Blocking Component", 112u, 2u, 1u, 2u, "CISLV", 0xffc0bfa9u },
            { 13u, "ServerInventoryComponent", 72u, 2u, 0u, 1u, "CISLV", 0x5e03e1d0u },
            { 14u, "ServerLootDropComponent", 128u, 1u, 4u, 1u, "CILV", 0xbfd084cfu },
            { 15u, "ServerInteractionComponent", 72u, 2u, 1u, 1u, "CISLV", 0x82e20a7cu },
            { 16u, "ServerLootEntityComponent", 88u, 3u, 2u, 4u, "CI", 0x8745f501u },
            { 17u, "ServerNotComponent", 56u, 1u, 1u, 0u, "", 0x402efe81u },
            { 18u, "ServerAndComponent", 72u, 1u, 2u, 0u, "", 0xa3cb76efu },
            { 19u, "ServerOrComponent", 72u, 1u, 2u, 0u, "", 0x5bd632d8u },
            { 20u, "ServerIsValueComponent", 64u, 2u, 1u, 0u, "C", 0xda6f5e36u },
            { 21u, "ServerMapCRCComponent", 80u, 2u, 2u, 0u, "C", 0x0ef3964bu },
            { 22u, "ServerCraftingComponent", 168u, 4u, 6u, 2u, "CLV", 0x1860a878u },
            { 23u, "ServerUnlockIslandComponent", 40u, 0u, 0u, 2u, "I", 0x057c16eau },
            { 24u, "ServerSwitchIslandComponent", 144u, 0u, 1u, 4u, "CI", 0x4cf7a248u },
            { 25u, "ServerReplaceByVoxelsComponent", 96u, 0u, 1u, 2u, "C", 0x72d8d486u },
            { 26u, "ServerPortalComponent", 224u, 1u, 2u, 4u, "CI", 0x020e2f2cu },
            { 27u, "ServerGrowComponent", 64u, 0u, 0u, 1u, "CILV", 0x36596a07u },
            { 28u, "ServerFluidSourceComponent", 96u, 0u, 0u, 2u, "CI", 0x4e7737bcu },
            { 29u, "ServerIslandMetaData", 56u, 0u, 1u, 0u, "C", 0xfa5f0620u },
            { 30u, "ServerEventSpawnerComponent", 80u, 0u, 2u, 0u, "CS", 0x8ea4c228u },
            { 31u, "Basic BT Host", 640u, 12u, 11u, 1u, "CISLV", 0x2aa34102u },
            { 32u, "ProjectileComponent", 144u, 0u, 2u, 6u, "CI", 0x8adc00fcu },
            { 33u, "ServerMarkerComponent", 72u, 0u, 2u, 0u, "C", 0xdfd76ec5u },
            { 34u, "ServerMiningComponent", 96u, 1u, 1u, 2u, "CIS", 0xed152c1eu },
            { 35u, "ServerLandingPadComponent", 192u, 2u, 2u, 2u, "CILV", 0xa0193ed7u },
            { 36u, "ServerForestComponent", 32u, 0u, 0u, 0u, "IS", 0x3930ab99u },
            { 37u, "LifeTimeComponent", 144u, 2u, 0u, 0u, "C", 0xf72814f0u },
            { 38u, "TalentLineComponent", 136u, 2u, 3u, 0u, "CISLV", 0x3567e3dfu },
            { 39u, "SpawnerComponent", 192u, 0u, 3u, 2u, "CIS", 0xa2e1d645u },
            { 40u, "FlagsToBoolsComponent", 64u, 16u, 1u, 0u, "", 0x16f33d8fu },
            { 41u, "SqrTriggerComponent", 64u, 1u, 1u, 0u, "C", 0x74c28c8cu },
            { 42u, "ServerEnvironmentRequirementComponent", 240u, 2u, 1u, 2u, "CIS", 0x0e041a7eu },
            { 43u, "QuestGiverComponent", 64u, 1u, 1u, 0u, "CI", 0x63c51eb5u },
            { 44u, "NPCControlComponent", 264u, 2u, 5u, 0u, "CISLV", 0x41270296u },
            { 45u, "ServerPacifyComponent", 224u, 2u, 1u, 2u, "CISLV", 0x1b92a7eeu },
            { 46u, "ServerQuestTriggerComponent", 48u, 1u, 0u, 0u, "C", 0x03767e61u },
            { 47u, "QuestComponent", 32u, 0u, 0u, 0u, "LV", 0x17898df5u },
            { 48u, "PlayerInventoryComponent", 128u, 0u, 1u, 0u, "CISLV", 0x86ad9e79u },
            { 49u, "ServerGiftingComponent", 104u, 0u, 2u, 0u, "C", 0x3ffbc7f5u },
            { 50u, "DiscoverComponent", 64u, 1u, 1u, 0u, "CLV", 0x0867abccu },
        };

        // The shared stand-ins and the server's types in a registry of their own.
        struct RegisteredServerTypes
        {
            // Declared before the registry, so it is built first and destroyed after it.
            test::RecordingAllocator allocator;
            ComponentTypeRegistry registry{};
            uint64_t shared[ 7 ] = {};

            // The shared types are registered first, so the server's types take indices 7 onward,
            // as in s_rows.
            RegisteredServerTypes()
            {
                registry.create( &allocator, nullptr, 0u );
                registerSharedStandIns( &registry, shared );
                EXPECT_TRUE( registerServerComponentTypes( &registry ) );
            }
            // destroy releases the registry's storage while the allocator member is still alive.
            ~RegisteredServerTypes() { registry.destroy(); }
        };

        // The positions in this list are the predeclared indices. ImpactComponent's key sits at 2
        // and ServerMiningComponent's at 3, which the expectation below checks. The other keys
        // appear in the shared list, which s_rows does not cover.
        constexpr uint32_t IslandPredeclared[] = { 0xd27b8ea5u, 0x73597dcbu, 0x0e8fa603u, 0xed152c1eu, 0x228334e8u };
    }

    // Walks every row of s_rows against the descriptor at its index, then checks single entries
    // marked specially and a second registration.
    TEST( ServerComponentTypes, RegisterInTableOrderWithTheirTables )
    {
        test::RecordingAllocator allocator;
        ComponentTypeRegistry registry{};
        // Made with the predeclared list, unlike the other tests.
        registry.create( &allocator, IslandPredeclared, 5u );
        uint64_t shared[ 7 ];
        registerSharedStandIns( &registry, shared );
        EXPECT_TRUE( registerServerComponentTypes( &registry ) );
        // 7 shared types plus the 44 rows, at indices 7 through 50.
        ASSERT_EQ( registry.count, 51u );
        EXPECT_EQ( registry.capacity, 64u );
        for( const Row& row : s_rows )
        {
            // Each failure names the row it came from.
            SCOPED_TRACE( row.pName );
            const ComponentTypeDescriptor* pType = registry.getType( row.index );
            EXPECT_STREQ( pType->pName, row.pName );
            EXPECT_EQ( pType->componentSize, row.size );
            EXPECT_EQ( pType->socketCount, row.sockets );
            EXPECT_EQ( pType->connectorCount, row.connectors );
            EXPECT_EQ( pType->creationParameterCount, row.slots );
            // Copied so that each callback letter can be searched with find.
            const std::string callbacks = row.pCallbacks;
            EXPECT_EQ( pType->create != nullptr, callbacks.find( 'C' ) != std::string::npos );
            EXPECT_EQ( pType->initialize != nullptr, callbacks.find( 'I' ) != std::string::npos );
            EXPECT_EQ( pType->shutdown != nullptr, callbacks.find( 'S' ) != std::string::npos );
            EXPECT_EQ( pType->load != nullptr, callbacks.find( 'L' ) != std::string::npos );
            EXPECT_EQ( pType->save != nullptr, callbacks.find( 'V' ) != std::string::npos );
            EXPECT_EQ( pType->typeCrc, row.typeCrc );
            // The info table starts at the first server type: ServerPlayerControlComponent, at
            // index 7, is entry 0.
            EXPECT_EQ( getServerComponentTypeInfos()[ row.index - 7u ].typeCrc, row.typeCrc );
            // Every table entry lies inside the instance; slots name no connector.
            for( uint32_t index = 0u; index < pType->connectorCount; ++index )
            {
                EXPECT_EQ( pType->pConnectors[ index ].kind, ComponentMemberKind_Member );
                EXPECT_LE( pType->pConnectors[ index ].offset + 16u, pType->componentSize );
                EXPECT_GE( pType->pConnectors[ index ].offset, 32u );
            }
            for( uint32_t index = 0u; index < pType->socketCount; ++index )
            {
                // Only Member sockets have an offset to check; Computed sockets produce their
                // value through the accessor.
                if( pType->pSockets[ index ].kind == ComponentMemberKind_Member )
                {
                    EXPECT_LT( pType->pSockets[ index ].offset, pType->componentSize );
                    EXPECT_GE( pType->pSockets[ index ].offset, 32u );
                }
            }
            for( uint32_t index = 0u; index < pType->creationParameterCount; ++index )
            {
                // Slots write component fields directly, and none of them goes through a
                // connector.
                EXPECT_EQ( pType->creationParameterSlots[ index ].connectorOffset, NoCreationConnector );
                EXPECT_LT( pType->creationParameterSlots[ index ].fieldOffset, pType->componentSize );
            }
            // The expected value is the position in IslandPredeclared: 2 for ImpactComponent's key
            // and 3 for ServerMiningComponent's. Every other row is NotPredeclared.
            const uint64_t expectedPredeclared =
                row.typeCrc == 0x0e8fa603u ? 2u : ( row.typeCrc == 0xed152c1eu ? 3u : NotPredeclared );
            EXPECT_EQ( pType->predeclaredIndex, expectedPredeclared );
        }
        // Name-hash lookup reaches the same descriptor, and the hash equals the typeCrc column: 31
        // for Basic BT Host.
        EXPECT_EQ( registry.findTypeByNameHash( 0x2aa34102u )->typeIndex, 31u );
        EXPECT_STREQ( registry.findTypeByNameHash( 0x0867abccu )->pName, "DiscoverComponent" );
        // The type's own getType reports the index that registration assigned.
        EXPECT_EQ( BasicBTHostComponent::getType(), 31u );

        // Entries marked ReadWrite and Computed, and the required slots.
        const ComponentTypeDescriptor* pBlocking = registry.getType( 12u );
        // The blocking state socket is computed and may be written through.
        EXPECT_EQ( pBlocking->pSockets[ WorldBlockingComponent::Socket_WorldBlockingState ].kind,
                   ComponentMemberKind_Computed );
        EXPECT_EQ( pBlocking->pSockets[ WorldBlockingComponent::Socket_WorldBlockingState ].access,
                   ComponentAccessType_ReadWrite );
        const ComponentTypeDescriptor* pLoot = registry.getType( 16u );
        // ItemIndex must be given at creation, while SpawnerId may be left out.
        EXPECT_EQ( pLoot->creationParameterSlots[ ServerLootEntityComponent::CreationParam_ItemIndex ].required, 1u );
        EXPECT_EQ( pLoot->creationParameterSlots[ ServerLootEntityComponent::CreationParam_SpawnerId ].required, 0u );
        EXPECT_EQ( registry.getType( 7u )->pConnectors[ ServerPlayerControlComponent::Connector_Position ].access,
                   ComponentAccessType_ReadWrite );
        EXPECT_EQ( ProjectileComponent::CreationParam_TargetPos, 5u );

        // A second island gets the same indices.
        ComponentTypeRegistry second{};
        // A second registry shares the allocator and the shared array. The helper resets the
        // shared variables, and registration is expected to succeed again.
        second.create( &allocator, IslandPredeclared, 5u );
        registerSharedStandIns( &second, shared );
        EXPECT_TRUE( registerServerComponentTypes( &second ) );
        second.destroy();
        // Both registries are destroyed before the allocator leaves scope.
        registry.destroy();
    }

    TEST( ServerComponentTypes, FlagsToBoolsSocketsReadBitsOfTheirInputWhenAsked )
    {
        test::RecordingAllocator allocator;
        ComponentTypeRegistry registry{};
        registry.create( &allocator, nullptr, 0u );
        uint64_t shared[ 7 ];
        registerSharedStandIns( &registry, shared );
        registerServerComponentTypes( &registry );
        const ComponentTypeDescriptor* pType = registry.getType( FlagsToBoolsComponent::getType() );
        // 64 bytes, FlagsToBoolsComponent's size in the table.
        alignas( 16 ) uint8_t instance[ 64 ] = {};
        // Bit 9 is set, so socket 9 should read 1 and its neighbour, socket 8, should read 0.
        uint32_t flags = 1u << 9u;
        // With no accessor, the connector points straight at flags.
        ComponentConnector input{ &flags, nullptr };
        // The connector is copied into raw bytes at connector 0's offset, because the instance
        // here is only a byte array.
        memcpy( instance + pType->pConnectors[ 0 ].offset, &input, sizeof( input ) );
        const ComponentHeader* pInstance = reinterpret_cast< const ComponentHeader* >( instance );
        EXPECT_EQ( *static_cast< const uint8_t* >( pType->pSockets[ 9 ].accessor( pInstance ) ), 1u );
        EXPECT_EQ( *static_cast< const uint8_t* >( pType->pSockets[ 8 ].accessor( pInstance ) ), 0u );
        // Changed without rebinding, and the next read sees the change: the socket reads through
        // the connector on each call rather than from a stored copy.
        flags = 0u;
        EXPECT_EQ( *static_cast< const uint8_t* >( pType->pSockets[ 9 ].accessor( pInstance ) ), 0u );
        registry.destroy();
    }

    // A connector bound to WorldBlockingState reaches the blocking component itself (its first field); the
    // player control's computed sockets read zeros before its gameplay component made them.
    TEST( ServerComponentTypes, WorldBlockingStateIsTheComponentAndUnmadePlayerSocketsReadZero )
    {
        // A registry made without a predeclared list.
        RegisteredServerTypes types;
        const ComponentTypeRegistry& registry = types.registry;
        const ComponentTypeDescriptor* pBlocking = registry.getType( WorldBlockingComponent::getType() );
        alignas( 16 ) uint8_t blocking[ WorldBlockingComponent::ComponentSize ] = {};
        const ComponentHeader* pInstance = reinterpret_cast< const ComponentHeader* >( blocking );
        const ComponentMemberDescription& state = pBlocking->pSockets[ WorldBlockingComponent::Socket_WorldBlockingState ];
        ASSERT_EQ( state.kind, ComponentMemberKind_Computed );
        // The accessor answers the instance itself, so a connector bound with it hands back the
        // whole blocking component.
        EXPECT_EQ( state.accessor( pInstance ), pInstance );
        const ComponentConnector connector{ pInstance, state.accessor };
        EXPECT_EQ( connector.get(), pInstance );

        const ComponentTypeDescriptor* pPlayer = registry.getType( ServerPlayerControlComponent::getType() );
        // Static storage gives a zeroed buffer of the player component's full size outside the
        // stack frame.
        alignas( 16 ) static uint8_t player[ ServerPlayerControlComponent::ComponentSize ] = {};
        for( const uint32_t socket :
             { uint32_t( ServerPlayerControlComponent::Socket_RightHandSlot ),
               uint32_t( ServerPlayerControlComponent::Socket_Credits ),
               uint32_t( ServerPlayerControlComponent::Socket_RemoteEmoteType ) } )
        {
            // Each socket must hand back an address even though nothing has filled the component.
            const void* pValue = pPlayer->pSockets[ socket ].accessor( reinterpret_cast< const ComponentHeader* >( player ) );
            ASSERT_NE( pValue, nullptr ) << socket;
            // Preset to 1 so that a zero can only have come from the socket.
            uint32_t value = 1u;
            memcpy( &value, pValue, sizeof( value ) );
            EXPECT_EQ( value, 0u ) << socket;
        }
    }

    // The logic components compute their outputs from what their connectors read when asked.
    TEST( ServerComponentTypes, LogicSocketsComputeTheirOutputsFromTheirInputs )
    {
        test::RecordingAllocator allocator;
        ComponentTypeRegistry registry{};
        registry.create( &allocator, nullptr, 0u );
        uint64_t shared[ 7 ];
        registerSharedStandIns( &registry, shared );
        registerServerComponentTypes( &registry );
        // Runs a socket's accessor on raw instance bytes.
        const auto read = [ & ]( uint64_t type, uint32_t socket, const void* pInstance )
        {
            const ComponentTypeDescriptor* pType = registry.getType( type );
            return pType->pSockets[ socket ].accessor( static_cast< const ComponentHeader* >( pInstance ) );
        };
        // Writes a connector with no accessor, pointing at pValue, at the connector's offset
        // inside the instance.
        const auto bind = [ & ]( uint64_t type, uint32_t connector, uint8_t* pInstance, const void* pValue )
        {
            const ComponentConnector input{ pValue, nullptr };
            memcpy( pInstance + registry.getType( type )->pConnectors[ connector ].offset, &input, sizeof( input ) );
        };

        // Not, And, Or over every pair of input bytes (a nonzero byte is true, whatever its value).
        const uint8_t values[] = { 0u, 1u, 2u };
        for( const uint8_t a : values )
        {
            // The instance sizes match the Not, And and Or rows of s_rows: 56 and 72 bytes.
            alignas( 16 ) uint8_t notInstance[ 56 ] = {};
            bind( ServerNotComponent::getType(), ServerNotComponent::Connector_Value, notInstance, &a );
            EXPECT_EQ( *static_cast< const uint8_t* >(
                           read( ServerNotComponent::getType(), ServerNotComponent::Socket_NotValue, notInstance ) ),
                       a == 0u ? 1u : 0u );
            for( const uint8_t b : values )
            {
                alignas( 16 ) uint8_t andInstance[ 72 ] = {};
                alignas( 16 ) uint8_t orInstance[ 72 ] = {};
                bind( ServerAndComponent::getType(), ServerAndComponent::Connector_ValueA, andInstance, &a );
                bind( ServerAndComponent::getType(), ServerAndComponent::Connector_ValueB, andInstance, &b );
                bind( ServerOrComponent::getType(), ServerOrComponent::Connector_ValueA, orInstance, &a );
                bind( ServerOrComponent::getType(), ServerOrComponent::Connector_ValueB, orInstance, &b );
                EXPECT_EQ( *static_cast< const uint8_t* >(
                               read( ServerAndComponent::getType(), ServerAndComponent::Socket_AndValue, andInstance ) ),
                           a != 0u && b != 0u ? 1u : 0u );
                EXPECT_EQ( *static_cast< const uint8_t* >(
                               read( ServerOrComponent::getType(), ServerOrComponent::Socket_OrValue, orInstance ) ),
                           a != 0u || b != 0u ? 1u : 0u );
            }
        }

        // 0x8001: the first and the last flag.
        alignas( 16 ) uint8_t flagsInstance[ 64 ] = {};
        // Bits 0 and 15 are set, so only sockets 0 and 15 read 1.
        const uint16_t flags = 0x8001u;
        bind( FlagsToBoolsComponent::getType(), FlagsToBoolsComponent::Connector_FlagsInput, flagsInstance, &flags );
        for( uint32_t socket = 0u; socket < 16u; ++socket )
        {
            EXPECT_EQ( *static_cast< const uint8_t* >( read( FlagsToBoolsComponent::getType(), socket, flagsInstance ) ),
                       socket == 0u || socket == 15u ? 1u : 0u )
                << socket;
        }

        // The map {A: 10, B: 20} with default index 1.
        const ServerMapCRCComponent::Pair pairs[] = { { 0xaau, 10u }, { 0xbbu, 20u } };
        struct MapCase
        {
            uint32_t key;
            uint8_t boolInput;
            uint32_t color;
            uint16_t flags;
        };
        // Color follows the matched pair, or the default pair 1 for the unknown key, whatever the
        // bool input is. Flags are 1 for pair A and 2 for pair B or the default when the bool
        // input is exactly 1. An input of 0 or of 2 gives 0, unlike the logic components above,
        // where 2 counts as true.
        const MapCase cases[] = { { 0xaau, 1u, 10u, 1u }, { 0xbbu, 1u, 20u, 2u }, { 0xccu, 1u, 20u, 2u },
                                  { 0xaau, 0u, 10u, 0u }, { 0xbbu, 2u, 20u, 0u } };
        for( const MapCase& entry : cases )
        {
            // The component struct itself serves as the instance, and bind writes into its bytes.
            alignas( 16 ) ServerMapCRCComponent map = {};
            map.pPairs = pairs;
            map.pairCount = 2u;
            map.defaultIndex = 1u;
            uint8_t* pBytes = reinterpret_cast< uint8_t* >( &map );
            bind( ServerMapCRCComponent::getType(), ServerMapCRCComponent::Connector_CRCInput, pBytes, &entry.key );
            bind( ServerMapCRCComponent::getType(), ServerMapCRCComponent::Connector_BoolInput, pBytes,
                  &entry.boolInput );
            EXPECT_EQ( *static_cast< const uint32_t* >(
                           read( ServerMapCRCComponent::getType(), ServerMapCRCComponent::Socket_ColorOutput, &map ) ),
                       entry.color );
            EXPECT_EQ( *static_cast< const uint16_t* >(
                           read( ServerMapCRCComponent::getType(), ServerMapCRCComponent::Socket_FlagsOutput, &map ) ),
                       entry.flags );
        }
        // A default index past the pairs answers 0 rather than reading beyond them.
        alignas( 16 ) ServerMapCRCComponent outside = {};
        outside.pPairs = pairs;
        outside.pairCount = 2u;
        // 7 lies past the two pairs.
        outside.defaultIndex = 7u;
        const uint32_t unknown = 0x1234u;
        bind( ServerMapCRCComponent::getType(), ServerMapCRCComponent::Connector_CRCInput,
              reinterpret_cast< uint8_t* >( &outside ), &unknown );
        EXPECT_EQ( *static_cast< const uint32_t* >(
                       read( ServerMapCRCComponent::getType(), ServerMapCRCComponent::Socket_ColorOutput, &outside ) ),
                   0u );

        // IsValue / IsNotValue against the configured value; without a configuration the value compared with is 0.
        const ServerIsValueComponent::InitData isSeven{ {}, 7u };
        struct IsValueCase
        {
            const ServerIsValueComponent::InitData* pConfig;
            uint32_t value;
            uint8_t isValue;
        };
        // With a configured 7, only 7 matches; without init data, only 0 matches.
        const IsValueCase isValueCases[] = { { &isSeven, 7u, 1u }, { &isSeven, 8u, 0u }, { &isSeven, 0u, 0u },
                                             { nullptr, 0u, 1u }, { nullptr, 7u, 0u } };
        for( const IsValueCase& entry : isValueCases )
        {
            alignas( 16 ) ServerIsValueComponent isValue = {};
            // Null in two of the cases, which the socket compares as a configured 0.
            isValue.pInitData = entry.pConfig;
            uint8_t* pBytes = reinterpret_cast< uint8_t* >( &isValue );
            bind( ServerIsValueComponent::getType(), ServerIsValueComponent::Connector_Value, pBytes, &entry.value );
            EXPECT_EQ( *static_cast< const uint8_t* >(
                           read( ServerIsValueComponent::getType(), ServerIsValueComponent::Socket_IsValue, pBytes ) ),
                       entry.isValue )
                << entry.value;
            // IsNotValue is checked as the complement of IsValue in every case.
            EXPECT_EQ( *static_cast< const uint8_t* >( read( ServerIsValueComponent::getType(),
                                                             ServerIsValueComponent::Socket_IsNotValue, pBytes ) ),
                       1u - entry.isValue )
                << entry.value;
        }
        // Released before the allocator leaves scope.
        registry.destroy();
    }

    TEST( WorldEventActions, AKeyThatIsThereKeepsItsEntryAndIndicesPastTheEntriesAreRefused )
    {
        // Value-initialised, so count starts at 0.
        WorldEventActionRegistry registry{};
        uint32_t first = WorldEventActionRegistry::UnregisteredIndex;
        uint32_t second = WorldEventActionRegistry::UnregisteredIndex;
        // The first key registered takes index 0.
        EXPECT_EQ( registry.registerAction( &first, 0x1bbfbef5u, nullptr, "DespawnEntities" ), 0u );
        // The same key again reuses index 0, and the first name stays, as the next line checks.
        EXPECT_EQ( registry.registerAction( &second, 0x1bbfbef5u, nullptr, "Other" ), 0u );
        EXPECT_STREQ( registry.getType( 0u )->pName, "DespawnEntities" );
        // There is only one entry, so index 1 is past the end and answers null with a trace.
        EXPECT_EQ( registry.getType( 1u ), nullptr );
        EXPECT_FALSE( registry.appendAction( 0x1bbfbef5u, nullptr, "Again" ) );
        int calls = 0;
        // The action increments the int passed as island context, which callAction hands through
        // unchanged.
        EXPECT_TRUE( registry.appendAction( 0x55u, []( const void*, const void*, void* pContext ) { ++*static_cast< int* >( pContext ); }, "Count" ) );
        // The appended entry gets index 1, its position in the table.
        EXPECT_EQ( registry.getType( 1u )->index, 1u );
        EXPECT_TRUE( registry.callAction( 0x55u, nullptr, nullptr, &calls ) );
        // An unknown key answers false and leaves the counter at 1.
        EXPECT_FALSE( registry.callAction( 0x56u, nullptr, nullptr, &calls ) );
        EXPECT_EQ( calls, 1 );
        registry.clear();
        EXPECT_EQ( registry.count, 0u );
    }

    TEST( WorldEventActionsDeathTest, AnIndexVariableHoldingAnotherIndexEndsTheProcess )
    {
        // The empty registry gives the key index 0, which differs from the 5 already held, so
        // registration ends the process with exit code 1. Its output is not checked.
        EXPECT_EXIT(
            {
                WorldEventActionRegistry registry{};
                uint32_t variable = 5u;
                registry.registerAction( &variable, 0x1234u, nullptr, "Moved" );
            },
            testing::ExitedWithCode( 1 ), "" );
    }
}
