/*
 * Exercises ComponentTypeRegistry, which is created with an allocator and an optional list of
 * predeclared type keys, filled by registerType or addType, and released by destroy. registerType
 * writes each new index into a variable the caller owns and answers what that variable held
 * before. Because of this, one variable can be shared by several registries as long as each gives
 * the type the same index; a clash ends the process. The tests check the indices and capacities
 * that registration produces, predeclared positions, lookup by key and the growth rules. They also
 * cover a refusing allocator and when destroy resets the index variables.
 */
#include "entity/sources/global/component_type_registry.h"
#include "entity/sources/global/transport_buffer.h"

#include "entity_testsupport/sources/global/entity_test_support.h"

#include <gtest/gtest.h>

#include <array>

namespace quor
{
    namespace
    {
        // The island's predeclared list: send buffer, replication state, impact, mining, config.
        constexpr uint32_t IslandPredeclared[] = { 0xd27b8ea5u, 0x73597dcbu, 0x0e8fa603u, 0xed152c1eu, 0x228334e8u };

        // The shared types at the start of an island's registration order, then 44 stand-ins with the keys of the
        // server component types.
        constexpr uint32_t IslandTypeCrcs[ 51 ] = {
            0x0d928be9u, 0x1c603c1fu, 0x228334e8u, 0xd69ef783u, 0xebd9414au, 0xd27b8ea5u, 0x73597dcbu, 0x12cd8025u,
            0x0f25b60cu, 0xf77cb7a7u, 0x0e8fa603u, 0xc2117946u, 0xffc0bfa9u, 0x5e03e1d0u, 0xbfd084cfu, 0x82e20a7cu,
            0x8745f501u, 0x402efe81u, 0xa3cb76efu, 0x5bd632d8u, 0xda6f5e36u, 0x0ef3964bu, 0x1860a878u, 0x057c16eau,
            0x4cf7a248u, 0x72d8d486u, 0x020e2f2cu, 0x36596a07u, 0x4e7737bcu, 0xfa5f0620u, 0x8ea4c228u, 0x2aa34102u,
            0x8adc00fcu, 0xdfd76ec5u, 0xed152c1eu, 0xa0193ed7u, 0x3930ab99u, 0xf72814f0u, 0x3567e3dfu, 0xa2e1d645u,
            0x16f33d8fu, 0x74c28c8cu, 0x0e041a7eu, 0x63c51eb5u, 0x41270296u, 0x1b92a7eeu, 0x03767e61u, 0x17898df5u,
            0x86ad9e79u, 0x3ffbc7f5u, 0x0867abccu };

        // Holds one index variable per entry of IslandTypeCrcs, each starting unregistered. A
        // first registration into any registry therefore sees UnregisteredIndex as the previous
        // value. Reusing the same object for a second registry is what lets that registry answer
        // the indices already stored.
        struct IslandTypes
        {
            std::array< uint64_t, 51 > indexVariables;
            IslandTypes() { indexVariables.fill( ComponentTypeRegistry::UnregisteredIndex ); }

            // Registers all 51 types; answers what registerType answered for each.
            std::array< uint64_t, 51 > registerAll( ComponentTypeRegistry* pRegistry,
                                                    std::vector< uint64_t >* pCapacities = nullptr )
            {
                // previous[i] is what the variable held before type i was registered:
                // UnregisteredIndex for a reset variable, or the index a live registry already
                // gave it.
                std::array< uint64_t, 51 > previous{};
                for( uint32_t index = 0u; index < 51u; ++index )
                {
                    // Every type uses size 64 and no members or callbacks; only the key differs,
                    // so the order of IslandTypeCrcs alone decides each index.
                    previous[ index ] = pRegistry->registerType( &indexVariables[ index ], 64u, 0u, nullptr, 0u,
                                                                 nullptr, 0u, nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr, IslandTypeCrcs[ index ], "T" );
                    if( pCapacities != nullptr )
                    {
                        // Records the capacity right after each registration, so capacities[i] is
                        // the capacity once the type at index i is in.
                        pCapacities->push_back( pRegistry->capacity );
                    }
                }
                return previous;
            }
        };

        void saveCallback( ComponentHeader*, SaveDataStream*, ComponentContext* ) {}
        void loadCallback( ComponentHeader*, SaveDataStream*, ComponentContext*, uint32_t ) {}
    }

    TEST( ComponentTypeRegistry, IslandTypesTakeIndicesInOrderAndGrowTheCapacityInSteps )
    {
        test::RecordingAllocator allocator;
        ComponentTypeRegistry registry{};
        registry.create( &allocator, IslandPredeclared, 5u );
        // The starting capacity is 32 here, the same as with no predeclared list in
        // GrowRulesByStep.
        EXPECT_EQ( registry.capacity, 32u );
        IslandTypes types;
        std::vector< uint64_t > capacities;
        const std::array< uint64_t, 51 > previous = types.registerAll( &registry, &capacities );

        EXPECT_EQ( registry.count, 51u );
        // Growth goes in steps of 16: the type at index 31 still fits in 32, index 32 raises the
        // capacity to 48, index 47 still fits and index 48 raises it to 64.
        EXPECT_EQ( capacities[ 31 ], 32u );
        EXPECT_EQ( capacities[ 32 ], 48u );
        EXPECT_EQ( capacities[ 47 ], 48u );
        EXPECT_EQ( capacities[ 48 ], 64u );
        for( uint32_t index = 0u; index < 51u; ++index )
        {
            // A fresh variable answers UnregisteredIndex and afterwards holds the type's position
            // in registration order.
            EXPECT_EQ( previous[ index ], ComponentTypeRegistry::UnregisteredIndex );
            EXPECT_EQ( types.indexVariables[ index ], index );
            ASSERT_NE( registry.getType( index ), nullptr );
            EXPECT_EQ( registry.getType( index )->typeIndex, index );
            EXPECT_EQ( registry.getType( index )->typeCrc, IslandTypeCrcs[ index ] );
        }

        // Predeclared: send buffer 5, replication state 6, impact 10, mining 34, config 2; nothing else.
        const std::pair< uint32_t, uint64_t > predeclared[] = { { 5u, 0u }, { 6u, 1u }, { 10u, 2u }, { 34u, 3u },
                                                                { 2u, 4u } };
        // A type whose key is in IslandPredeclared gets that key's position in the list as
        // predeclaredIndex. IslandTypeCrcs[5] equals IslandPredeclared[0], so index 5 expects 0,
        // and index 2 matches the last entry, so it expects 4. The inner loop keeps the one
        // matching entry, or NotPredeclared if none matches.
        for( uint32_t index = 0u; index < 51u; ++index )
        {
            uint64_t expected = NotPredeclared;
            for( const auto& entry : predeclared )
            {
                expected = entry.first == index ? entry.second : expected;
            }
            EXPECT_EQ( registry.getType( index )->predeclaredIndex, expected ) << index;
        }
        // Type 0 is not predeclared, which pins NotPredeclared to 4294967295, the largest uint32_t
        // value.
        EXPECT_EQ( registry.getType( 0u )->predeclaredIndex, 4294967295u );

        // findTypeByNameHash looks types up by the key passed to registerType, so 0x2aa34102,
        // which is IslandTypeCrcs[31], answers type 31. A key no type was registered with answers
        // nullptr, and hasType answers false for it.
        ASSERT_NE( registry.findTypeByNameHash( 0x228334e8u ), nullptr );
        EXPECT_EQ( registry.findTypeByNameHash( 0x228334e8u )->typeIndex, 2u );
        EXPECT_EQ( registry.findTypeByNameHash( 0x2aa34102u )->typeIndex, 31u );
        EXPECT_EQ( registry.findTypeByNameHash( 0x0867abccu )->typeIndex, 50u );
        EXPECT_EQ( registry.findTypeByNameHash( 0x12345678u ), nullptr );
        EXPECT_TRUE( registry.hasType( 0x0867abccu ) );
        EXPECT_FALSE( registry.hasType( 0x12345678u ) );

        // A second island registers the same types in the same order and gets each type's index back.
        ComponentTypeRegistry second{};
        second.create( &allocator, IslandPredeclared, 5u );
        // The variables still hold 0 to 50 from the first registry, so each call answers the index
        // already stored. The same order gives each type that same index, so nothing clashes.
        const std::array< uint64_t, 51 > again = types.registerAll( &second );
        for( uint32_t index = 0u; index < 51u; ++index )
        {
            EXPECT_EQ( again[ index ], index );
        }
        second.destroy();
        registry.destroy();
        // destroy releases the descriptor storage, leaving capacity 0 and pDescriptors null.
        EXPECT_EQ( registry.capacity, 0u );
        EXPECT_EQ( registry.pDescriptors, nullptr );
    }

    TEST( ComponentTypeRegistry, GetTypePastTheCountTracesAndAnswersNone )
    {
        test::RecordingAllocator allocator;
        test::TestTypes types( &allocator, { 64u, 64u } );
        // pResult starts at a real descriptor so that the nullptr check proves getType wrote its
        // answer.
        const ComponentTypeDescriptor* pResult = &types.registry.pDescriptors[ 0 ];
        // Two types make indices 0 and 1 valid; index 2, equal to the count, is past the end and
        // prints the message captured here.
        const std::string output = test::captureOutput( [ & ] { pResult = types.registry.getType( 2u ); } );
        EXPECT_EQ( pResult, nullptr );
        EXPECT_EQ( output, "ComponentTypeRegistry::getType invalid type index.\n" );
    }

    TEST( ComponentTypeRegistry, SaveIsPassedBeforeLoadAndStoredAfterIt )
    {
        test::RecordingAllocator allocator;
        ComponentTypeRegistry registry{};
        registry.create( &allocator, nullptr, 0u );
        uint64_t typeIndex = ComponentTypeRegistry::UnregisteredIndex;
        // The descriptor keeps the caller's slot and socket arrays by pointer, as the equality
        // checks below show, so these arrays have to stay alive while the descriptor is used.
        const CreationParameterSlot slots[] = { makeCreationSlot( 40u, 8u, true ) };
        const ComponentMemberDescription sockets[] = { makeMemberEntry( 32u, ComponentAccessType_ReadWrite ) };
        // In the argument list the save callback comes before the load callback; the checks below
        // show they land in save and load respectively.
        registry.registerType( &typeIndex, 48u, 1u, sockets, 0u, nullptr, 1u, slots, nullptr, nullptr, nullptr,
                               &saveCallback, &loadCallback, 0xabcdu, "Saved" );
        const ComponentTypeDescriptor* pType = registry.getType( 0u );
        EXPECT_EQ( pType->save, &saveCallback );
        EXPECT_EQ( pType->load, &loadCallback );
        EXPECT_EQ( pType->componentSize, 48u );
        EXPECT_EQ( pType->pSockets, sockets );
        EXPECT_EQ( pType->creationParameterSlots, slots );
        EXPECT_STREQ( pType->pName, "Saved" );
        registry.destroy();
    }

    TEST( ComponentTypeRegistry, AddTypeCopiesADescriptorAndSetsItsIndices )
    {
        test::RecordingAllocator allocator;
        ComponentTypeRegistry registry{};
        registry.create( &allocator, IslandPredeclared, 5u );
        // The typeIndex of 77 in the copy is not kept: addType stores the descriptor at the next
        // position, 0, and rewrites typeIndex to it.
        ComponentTypeDescriptor descriptor{};
        descriptor.componentSize = 40u;
        descriptor.typeCrc = 0x0e8fa603u;
        descriptor.typeIndex = 77u;
        descriptor.pName = "Added";
        EXPECT_EQ( registry.addType( descriptor ), 0u );
        EXPECT_EQ( registry.getType( 0u )->typeIndex, 0u );
        // predeclaredIndex is filled in from the key: 0x0e8fa603 is IslandPredeclared[2].
        EXPECT_EQ( registry.getType( 0u )->predeclaredIndex, 2u );
        registry.destroy();
    }

    TEST( ComponentTypeRegistry, GrowRulesByStep )
    {
        test::RecordingAllocator allocator;
        struct Case
        {
            int64_t step;
            uint64_t capacityBefore;
            int64_t argument;
            bool succeeds;
            uint64_t capacityAfter;
        };
        // A negative argument asks for room for its magnitude in types, and the step decides how
        // that room is made. A positive step rounds up to a multiple of the step (33 becomes 48),
        // and -1 doubles (32 becomes 64). With -2 the capacity is multiplied by four as often as
        // needed: 32 to 128 is still below 200, so it goes on to 512. A step of 0 never grows, and
        // a request not above the current capacity (20 against 32) fails.
        const Case cases[] = {
            { 16, 32u, -33, true, 48u },   // rounded up to a multiple of the step
            { 16, 32u, -20, false, 32u },  // not above the current capacity
            { 0, 32u, -33, false, 32u },   // no step: no growth
            { -1, 32u, -33, true, 64u },   // doubling
            { -2, 32u, -200, true, 512u },  // four times per step
            { 16, 32u, 8, true, 8u },       // a non-negative argument is the capacity
        };
        for( const Case& entry : cases )
        {
            ComponentTypeRegistry registry{};
            registry.create( &allocator, nullptr, 0u );
            // growStep is set after create, so every case starts from the same capacity of 32 and
            // only the grow call sees the step.
            registry.growStep = entry.step;
            EXPECT_EQ( registry.capacity, entry.capacityBefore );
            // grow is called directly; a non-negative argument sets the capacity to that value,
            // even below the starting 32.
            EXPECT_EQ( ComponentTypeRegistry::grow( &registry, entry.argument ), entry.succeeds ) << entry.step;
            EXPECT_EQ( registry.capacity, entry.capacityAfter ) << entry.step;
            registry.destroy();
        }
    }

    TEST( ComponentTypeRegistry, WithoutMemoryNoDescriptorIsAdded )
    {
        test::RecordingAllocator allocator;
        // With refuse set the allocator gives no memory, so create keeps neither the allocator nor
        // any storage.
        allocator.refuse = true;
        ComponentTypeRegistry registry{};
        registry.create( &allocator, nullptr, 0u );
        EXPECT_EQ( registry.pAllocator, nullptr );
        EXPECT_EQ( registry.capacity, 0u );
        uint64_t typeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t previous = 0u;
        const std::string output = test::captureOutput( [ & ] {
            // Registration without storage fails without ending the process. It answers
            // UnregisteredIndex, leaves the variable as it was and prints a message naming the
            // type in quotes.
            previous = registry.registerType( &typeIndex, 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, 0x55u, "Lost" );
        } );
        EXPECT_EQ( previous, ComponentTypeRegistry::UnregisteredIndex );
        EXPECT_EQ( typeIndex, ComponentTypeRegistry::UnregisteredIndex );
        EXPECT_EQ( registry.count, 0u );
        EXPECT_NE( output.find( "'Lost'" ), std::string::npos );
        registry.destroy();

        // Growing fails when the 33rd type does not fit: the 32 before it stay as they were.
        test::RecordingAllocator limited;
        // failAfter 1 lets the first allocation succeed, which is the one create makes for 32
        // types, and refuses the growth the type at index 32 needs.
        limited.failAfter = 1;
        ComponentTypeRegistry full{};
        full.create( &limited, nullptr, 0u );
        IslandTypes types;
        test::captureOutput( [ & ] { types.registerAll( &full ); } );
        // count stays 32 although 51 registrations were attempted, so after the failed growth no
        // later type is added either.
        EXPECT_EQ( full.count, 32u );
        EXPECT_EQ( types.indexVariables[ 31 ], 31u );
        EXPECT_EQ( types.indexVariables[ 32 ], ComponentTypeRegistry::UnregisteredIndex );
        full.destroy();
    }

    TEST( ComponentTypeRegistryDeathTest, ATypeRegisteredUnderAnotherIndexEndsTheProcess )
    {
        // EXPECT_EXIT runs the block in a child process that must end with exit code 1; the
        // message is not checked.
        EXPECT_EXIT(
            {
                test::RecordingAllocator allocator;
                ComponentTypeRegistry registry{};
                registry.create( &allocator, nullptr, 0u );
                uint64_t first = ComponentTypeRegistry::UnregisteredIndex;
                uint64_t second = ComponentTypeRegistry::UnregisteredIndex;
                registry.registerType( &first, 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, 1u, "A" );
                registry.registerType( &second, 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, 2u, "B" );
                // A registered at index 0 cannot come again at index 2.
                registry.registerType( &first, 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, 1u, "A" );
            },
            testing::ExitedWithCode( 1 ), "" );
    }

    TEST( ComponentTypeRegistry, TheLastRegistryDestroyedLetsGoOfItsIndexVariables )
    {
        test::RecordingAllocator allocator;
        uint64_t first = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t second = ComponentTypeRegistry::UnregisteredIndex;
        // Registers a size-64 type with no members or callbacks and answers the variable's
        // previous value.
        const auto add = []( ComponentTypeRegistry* pRegistry, uint64_t* pVariable, uint32_t typeCrc )
        {
            return pRegistry->registerType( pVariable, 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, typeCrc, "T" );
        };
        ComponentTypeRegistry one{};
        one.create( &allocator, nullptr, 0u );
        add( &one, &first, 1u );
        add( &one, &second, 2u );
        ComponentTypeRegistry two{};
        two.create( &allocator, nullptr, 0u );
        // first already holds 0 from one, and two places the same type at its own index 0, so the
        // call answers 0 and two now also holds the variable.
        EXPECT_EQ( 0u, add( &two, &first, 1u ) );
        // The second registry still holds the first variable: it keeps its index; nothing holds the other.
        one.destroy();
        // Destroying a registry resets only the variables that no other live registry still holds.
        EXPECT_EQ( 0u, first );
        EXPECT_EQ( ComponentTypeRegistry::UnregisteredIndex, second );
        two.destroy();
        EXPECT_EQ( ComponentTypeRegistry::UnregisteredIndex, first );

        // A new registry may give the types other places.
        ComponentTypeRegistry other{};
        other.create( &allocator, nullptr, 0u );
        // Both variables were reset, so each call answers UnregisteredIndex and takes the next
        // index in this registry's order: second gets 0, first gets 1.
        EXPECT_EQ( ComponentTypeRegistry::UnregisteredIndex, add( &other, &second, 2u ) );
        EXPECT_EQ( ComponentTypeRegistry::UnregisteredIndex, add( &other, &first, 1u ) );
        EXPECT_EQ( 0u, second );
        EXPECT_EQ( 1u, first );
        other.destroy();
        // other was the last registry holding first, so its destruction resets it.
        EXPECT_EQ( ComponentTypeRegistry::UnregisteredIndex, first );
    }

    TEST( ComponentTypeRegistryDeathTest, AnotherIndexWhileALiveRegistryHoldsTheVariableEndsTheProcess )
    {
        // The process ends even though the two registries are separate, because the index variable
        // is shared between them.
        EXPECT_EXIT(
            {
                test::RecordingAllocator allocator;
                uint64_t first = ComponentTypeRegistry::UnregisteredIndex;
                uint64_t second = ComponentTypeRegistry::UnregisteredIndex;
                ComponentTypeRegistry one{};
                one.create( &allocator, nullptr, 0u );
                one.registerType( &first, 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 1u, "A" );
                ComponentTypeRegistry two{};
                two.create( &allocator, nullptr, 0u );
                two.registerType( &second, 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 2u, "B" );
                // A holds index 0 in the first registry; it cannot come at index 1 in the second.
                two.registerType( &first, 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 1u, "A" );
            },
            testing::ExitedWithCode( 1 ), "" );
    }

    TEST( ComponentTypeRegistry, EngineTypesRegisterWithTheirTableValues )
    {
        test::RecordingAllocator allocator;
        ComponentTypeRegistry registry{};
        // Creating with the island's predeclared list makes the send buffer, whose key is
        // IslandPredeclared[0], predeclared at 0.
        registry.create( &allocator, IslandPredeclared, 5u );
        // The index variables are process-wide; other tests may have run these before, always at index 0, 1, 2.
        registerSendTransportBufferComponent( &registry );
        registerReceiveTransportBufferComponent( &registry );
        registerInterpolatorComponent( &registry );
        // Each component's own getType answers the index its registration stored.
        EXPECT_EQ( SendTransportBufferComponent::getType(), 0u );
        EXPECT_EQ( ReceiveTransportBufferComponent::getType(), 1u );
        EXPECT_EQ( InterpolatorComponent::getType(), 2u );

        struct Row
        {
            const char* pName;
            uint32_t size;
            uint32_t sockets;
            uint32_t connectors;
            bool create;
            bool initialize;
            bool shutdown;
            uint32_t typeCrc;
        };
        // Each row gives one engine type's name, size, socket and connector counts, which
        // lifecycle callbacks are set, and its key, in registration order. None of these types has
        // save or load callbacks.
        const Row rows[] = {
            { "SendTransportBufferComponent", 592u, 0u, 0u, true, false, true, 0xd27b8ea5u },
            { "ReceiveTransportBufferComponent", 72u, 1u, 0u, true, false, true, 0x66dd53beu },
            { "InterpolatorComponent", 88u, 0u, 1u, true, true, true, 0x2109adb4u },
        };
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            const ComponentTypeDescriptor* pType = registry.getType( index );
            const Row& row = rows[ index ];
            EXPECT_STREQ( pType->pName, row.pName );
            EXPECT_EQ( pType->componentSize, row.size );
            EXPECT_EQ( pType->socketCount, row.sockets );
            EXPECT_EQ( pType->connectorCount, row.connectors );
            EXPECT_EQ( pType->create != nullptr, row.create );
            EXPECT_EQ( pType->initialize != nullptr, row.initialize );
            EXPECT_EQ( pType->shutdown != nullptr, row.shutdown );
            EXPECT_EQ( pType->load, nullptr );
            EXPECT_EQ( pType->save, nullptr );
            EXPECT_EQ( pType->typeCrc, row.typeCrc );
        }
        EXPECT_EQ( registry.getType( 0u )->predeclaredIndex, 0u );
        // The receive buffer's single socket is a read-only member at byte 56, and the
        // interpolator's single connector is also at byte 56.
        EXPECT_EQ( registry.getType( 1u )->pSockets[ 0 ].kind, ComponentMemberKind_Member );
        EXPECT_EQ( registry.getType( 1u )->pSockets[ 0 ].access, ComponentAccessType_Read );
        EXPECT_EQ( registry.getType( 1u )->pSockets[ 0 ].offset, 56u );
        EXPECT_EQ( registry.getType( 2u )->pConnectors[ 0 ].offset, 56u );
        registry.destroy();
    }
}
