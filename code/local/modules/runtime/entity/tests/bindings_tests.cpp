/*
 * Tests for component bindings and transport buffers, run on a small world built from test
 * component types. `replicatedTemplate` builds one entity layout: a mover exposes sockets, a
 * follower reads them through local bindings, and a send buffer copies two of them into a 20-byte
 * image. Each `BindingWorld` owns its own type registry and entity world, so every test and every
 * error case starts from fresh storage. The tests cover connector reads, the per-tick copy, CRC
 * and tick stamp, and packing and unpacking of the image. They also check that any binding error
 * or missing creation parameter rolls the whole creation back.
 */
#include "entity/sources/global/entity_system.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "test_component_types.h"

#include "base/sources/global/crc.h"

#include <gtest/gtest.h>

namespace quor
{
    using namespace test;

    namespace
    {
        // Template CRC under which `replicatedTemplate` is registered and created.
        constexpr uint32_t ReplicatedCrc = 0x7e000001u;

        // Components: 0 base, 1 mover, 2 follower, 3 send buffer. Bindings: the follower's connectors to the mover's
        // position, speed and computed bit 3; the send buffer's connectors 0 and 1 to position and speed.
        TemplateSpec replicatedTemplate( std::vector< BindingInformation > extraBindings = {} )
        {
            TemplateSpec spec;
            spec.templateCrc = ReplicatedCrc;
            spec.name = "Replicated";
            spec.components = { declare( BaseTypeCrc, "base" ), declare( MoverTypeCrc, "mover" ),
                                declare( FollowerTypeCrc, "follower" ),
                                declare( SendTransportBufferComponent::TypeCrc, "send" ) };
            // Each entry reads as binding type, connector component, connector index, socket
            // component, socket index; the "index32" case below trips the 32-connector limit
            // through the third field.
            spec.bindings = { { BindingType_Local, 2u, 0u, 1u, 0u },
                              { BindingType_Local, 2u, 1u, 1u, 1u },
                              { BindingType_Local, 2u, 2u, 1u, 3u },
                              { BindingType_ServerToClient, 3u, 0u, 1u, 0u },
                              { BindingType_ServerToClient, 3u, 1u, 1u, 1u } };
            // Extra bindings go after the five base ones, so each error case is checked with the
            // whole valid set already bound.
            for( const BindingInformation& binding : extraBindings )
            {
                spec.bindings.push_back( binding );
            }
            // Position is a `Vector3` at byte 0 with RelativePos coding; speed is a raw 32-bit
            // float at byte 16. The packed total the tests expect is 51 + 32 = 83 bits.
            spec.descriptors = { describeValue( ComponentValueType_Vector3, 0u, ComponentQuantizationType_RelativePos ),
                                 describeValue( ComponentValueType_Float, 16u, ComponentQuantizationType_None, 32u ) };
            // 16 bytes for the `Vector3` plus 4 for the float.
            spec.bufferSize = 20u;
            // Makes the mover's item index a required creation parameter, so a creation without it
            // fails.
            spec.initSteps = { { CreationParameterField_ItemIndex, 1u, 1u } };
            return spec;
        }

        // The registry is filled before the world is built, because the world is constructed over
        // it.
        struct BindingWorld
        {
            RecordingAllocator typeAllocator;
            ComponentTypeRegistry types{};
            TestTypeIndices indices;
            std::unique_ptr< EntityTestWorld > pWorld;

            explicit BindingWorld( std::vector< TemplateSpec > specs )
            {
                types.create( &typeAllocator, nullptr, 0u );
                registerTestTypes( &types, &indices );
                pWorld = std::make_unique< EntityTestWorld >( &types, std::move( specs ), BaseTypeCrc );
            }
            // The world is dropped first so no entity outlives the registry it was created from.
            ~BindingWorld()
            {
                pWorld.reset();
                types.destroy();
            }

            // Creates one entity with the given item index and captures all printed output, so
            // error cases can match messages.
            EntityId create( uint32_t templateCrc, uint16_t itemIndex = 7u, std::string* pOutput = nullptr )
            {
                CreationParameter parameter{};
                CreationParameter::setItemIndex( &parameter, CreationParameterField_ItemIndex, itemIndex,
                                                 getDefaultCreationParameterConfig() );
                EntityId id = InvalidEntityId;
                // The creation's log is captured for every call and handed back only when
                // `pOutput` is given.
                const std::string output =
                    captureOutput( [ & ] { id = pWorld->entitySystem.createEntity( templateCrc, &parameter, 1u, true ); } );
                if( pOutput != nullptr )
                {
                    *pOutput = output;
                }
                return id;
            }
        };
    }

    TEST( Bindings, ConnectorsReadTheirSocketsAndComputedSocketsAreAskedEachTime )
    {
        BindingWorld world( { replicatedTemplate() } );
        const EntityId id = world.create( ReplicatedCrc );
        ASSERT_NE( id, InvalidEntityId );
        // Components are fetched by their index in the template: 1 is the mover, 2 the follower.
        MoverComponent* pMover = world.pWorld->component< MoverComponent >( id, 1u );
        FollowerComponent* pFollower = world.pWorld->component< FollowerComponent >( id, 2u );
        EXPECT_EQ( pFollower->target.get(), &pMover->position );
        EXPECT_EQ( pFollower->speed.get(), &pMover->speed );
        // The computed socket is evaluated on every `get()` from the mover's flags. Flags 0 gives
        // 0, and flags 8 (bit 3 set) gives 1 without re-binding.
        pMover->flags = 0u;
        EXPECT_EQ( *static_cast< const uint8_t* >( pFollower->bit3.get() ), 0u );
        pMover->flags = 8u;
        EXPECT_EQ( *static_cast< const uint8_t* >( pFollower->bit3.get() ), 1u );
        // A computed socket stores the owning component's header as its value pointer rather than
        // a field address.
        EXPECT_EQ( pFollower->bit3.pValue, &pMover->header );
        // The creation parameter reached the mover's required slot.
        EXPECT_EQ( pMover->itemIndex, 7u );
        // The mask records which creation fields were applied, one bit per field.
        EXPECT_EQ( world.pWorld->entitySystem.getRecord( id )->appliedCreationMask, 1u << CreationParameterField_ItemIndex );
    }

    TEST( Bindings, TheSendImageIsCopiedHashedAndStampedEveryTick )
    {
        BindingWorld world( { replicatedTemplate() } );
        const EntityId id = world.create( ReplicatedCrc );
        ASSERT_NE( id, InvalidEntityId );
        MoverComponent* pMover = world.pWorld->component< MoverComponent >( id, 1u );
        // Index 3 is the send buffer.
        SendTransportBufferComponent* pSend = world.pWorld->component< SendTransportBufferComponent >( id, 3u );
        ASSERT_NE( pSend->pBuffer, nullptr );
        EXPECT_EQ( pSend->bufferSize, 20u );
        // The bit count is fixed at creation from the description, before any tick has run.
        EXPECT_EQ( pSend->totalBitCount, 51u + 32u );
        // Exactly one image allocation is made for the send buffer.
        EXPECT_EQ( world.pWorld->allocator.countRequests( "SendTranspBufferComp" ), 1u );

        pMover->position = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
        pMover->speed = 4.5f;
        // Copies every active send buffer's bound values into its image and stamps tick 10.
        EntitySystem::copyBindingsToTransportBuffers( &world.pWorld->entitySystem.componentStorage, 10u );
        // The image reads as five floats: position x, y, z, w, then speed at float 4 (byte 16).
        float image[ 5 ];
        memcpy( image, pSend->pBuffer, sizeof( image ) );
        EXPECT_EQ( image[ 0 ], 1.0f );
        EXPECT_EQ( image[ 2 ], 3.0f );
        EXPECT_EQ( image[ 4 ], 4.5f );
        // The stamp is the CRC-32 of the whole 20-byte image.
        EXPECT_EQ( pSend->crc, computeCrc32( pSend->pBuffer, 20u ) );
        EXPECT_EQ( pSend->tick, 10u );
        const uint32_t firstCrc = pSend->crc;

        // Same values on a later tick: the hash is unchanged but the tick still advances.
        EntitySystem::copyBindingsToTransportBuffers( &world.pWorld->entitySystem.componentStorage, 11u );
        EXPECT_EQ( pSend->crc, firstCrc );
        EXPECT_EQ( pSend->tick, 11u );
        // Changing only the speed changes the hash.
        pMover->speed = 5.0f;
        EntitySystem::copyBindingsToTransportBuffers( &world.pWorld->entitySystem.componentStorage, 12u );
        EXPECT_NE( pSend->crc, firstCrc );

        // An inactive entity's image is left alone.
        world.pWorld->entitySystem.deactivateComponents( id );
        // The tick stays at 12 after deactivation, which shows the inactive buffer was skipped.
        EntitySystem::copyBindingsToTransportBuffers( &world.pWorld->entitySystem.componentStorage, 13u );
        EXPECT_EQ( pSend->tick, 12u );

        // The packed state of the image, read back into a receive-side image.
        uint8_t packed[ 16 ] = {};
        // 83 bits fit in 11 bytes, so the 16-byte buffer has room.
        BitWriteStream writer;
        writer.open( packed, sizeof( packed ) );
        const Vector3 reference = { 0.0f, 0.0f, 0.0f, 0.0f };
        // Both write and read report the number of bits they handled, and both equal the
        // description's total.
        EXPECT_EQ( ComponentInterpolation::writeEntityBindings( &writer, ValueImage{ pSend->pBuffer, 20u },
                                                                pSend->pDescription->descriptors, reference ),
                   83u );
        // A receive component built by hand over a local array, sharing the send side's
        // description.
        uint8_t received[ 20 ] = {};
        ReceiveTransportBufferComponent receive{};
        receive.pBuffer = received;
        receive.bufferSize = 20u;
        receive.pDescription = pSend->pDescription;
        EXPECT_EQ( TransportBuffer::readBindings( &receive, packed, sizeof( packed ), reference ), 83u );
        // Only the speed bytes are compared byte for byte; the position went through RelativePos
        // coding.
        EXPECT_EQ( memcmp( received + 16, pSend->pBuffer + 16, 4u ), 0 );
    }

    TEST( Bindings, AnEmptyDescriptionHasNoBitsAndItsImageIsHashedAsIs )
    {
        TemplateSpec spec;
        spec.templateCrc = 0x7e000002u;
        spec.name = "Empty";
        spec.components = { declare( BaseTypeCrc, "base" ), declare( SendTransportBufferComponent::TypeCrc, "send" ) };
        // A send buffer with no descriptors and an 8-byte image.
        spec.bufferSize = 8u;
        BindingWorld world( { spec } );
        CreationParameter none{};
        EntityId id = InvalidEntityId;
        captureOutput( [ & ] { id = world.pWorld->entitySystem.createEntity( 0x7e000002u, &none, 1u, true ); } );
        ASSERT_NE( id, InvalidEntityId );
        SendTransportBufferComponent* pSend = world.pWorld->component< SendTransportBufferComponent >( id, 1u );
        // No descriptors means no bits.
        EXPECT_EQ( pSend->totalBitCount, 0u );
        EntitySystem::copyBindingsToTransportBuffers( &world.pWorld->entitySystem.componentStorage, 3u );
        const uint8_t zeros[ 8 ] = {};
        // With nothing bound, the image stays zeroed and is still hashed over its full 8 bytes.
        EXPECT_EQ( pSend->crc, computeCrc32( zeros, 8u ) );
    }

    TEST( Bindings, BindingErrorsFailTheCreationAndRollItBack )
    {
        struct Case
        {
            const char* pName;
            BindingInformation binding;
            const char* pMessage;
        };
        // A null message means the creation must succeed; otherwise the message must appear in the
        // output and the creation must fail.
        const Case cases[] = {
            { "index31", { BindingType_ServerToClient, 3u, 31u, 1u, 2u }, nullptr },
            { "index32", { BindingType_ServerToClient, 3u, 32u, 1u, 2u },
              "[entitysystem] BindingType_ServerToClient  Connector Count Error\n" },
            { "notSend", { BindingType_ServerToClient, 2u, 0u, 1u, 1u },
              "[entitysystem] 'Replicated' BindingType_ServerToClient  Connector Error\n" },
            { "readOnlySocket", { BindingType_Local, 2u, 0u, 1u, 1u }, "Invalid Binding 'Replicated'\n" },
            { "socketIndex", { BindingType_Local, 2u, 1u, 1u, 9u },
              "[EntitySystem::getComponentSocketPointer] 'Replicated' socketIndex >= pType->socketCount\n" },
            { "connectorIndex", { BindingType_Local, 2u, 5u, 1u, 1u },
              "[entitysystem] 'Replicated' BindingType_Local Connector Def Error. Connectors specified in "
              "registerType()?\n" },
            { "clientFromServer", { BindingType_ClientFromServer, 2u, 7u, 1u, 0u },
              "[entitysystem] BindingType_ClientFromServer Error\n" },
            { "unknown", { 9u, 2u, 0u, 1u, 0u }, "[entitysystem] Unknown binding type\n" },
            // The image's 16-byte position would be copied out of the 4-byte speed each tick.
            { "narrowSocket", { BindingType_ServerToClient, 3u, 0u, 1u, 1u },
              "[entitysystem] 'Replicated' BindingType_ServerToClient socket 1 is narrower than the value 0 copies "
              "from it\n" },
            // A socket whose width is not known is bounded by the rest of its instance: the flags leave 12 bytes.
            { "restOfInstance", { BindingType_ServerToClient, 3u, 0u, 1u, 2u },
              "[entitysystem] 'Replicated' BindingType_ServerToClient socket 2 is narrower than the value 0 copies "
              "from it\n" },
            // A binding whose connector component does not exist is skipped.
            { "noConnectorComponent", { BindingType_Local, 200u, 0u, 1u, 0u }, nullptr },
        };
        // Each case gets a fresh world, so a half-done creation cannot leak into the next.
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            BindingWorld world( { replicatedTemplate( { entry.binding } ) } );
            std::string output;
            const EntityId id = world.create( ReplicatedCrc, 7u, &output );
            if( entry.pMessage == nullptr )
            {
                EXPECT_NE( id, InvalidEntityId );
                continue;
            }
            // The checks below confirm that a failed creation leaves no live entity and no
            // component of any type.
            EXPECT_EQ( id, InvalidEntityId );
            EXPECT_NE( output.find( entry.pMessage ), std::string::npos ) << output;
            EXPECT_EQ( world.pWorld->entitySystem.liveEntityCount, 0u );
            for( uint64_t typeIndex = 0u; typeIndex < world.types.count; ++typeIndex )
            {
                EXPECT_EQ( world.pWorld->entitySystem.componentStorage.getComponentCount( typeIndex ), 0u );
            }
            // The send image was given back.
            EXPECT_EQ( world.pWorld->allocator.countRequests( "SendTranspBufferComp" ), 1u );
        }
    }

    // Checks when a required creation parameter may be missing, depending on the bindings.
    TEST( Bindings, ARequiredParameterCanBeStoodInForByABoundConnector )
    {
        // The follower's spawner slot is required; its speed connector is bound, so it passes without a value.
        TemplateSpec spec = replicatedTemplate();
        // Adds the spawner id as a required parameter of component 2, the follower.
        spec.initSteps.push_back( { CreationParameterField_SpawnerId, 2u, 1u } );
        BindingWorld bound( { spec } );
        EXPECT_NE( bound.create( ReplicatedCrc ), InvalidEntityId );

        // Without the speed binding the same step fails.
        TemplateSpec unbound = spec;
        // Removes the second base binding, the follower's speed connector.
        unbound.bindings.erase( unbound.bindings.begin() + 1 );
        BindingWorld failing( { unbound } );
        std::string output;
        EXPECT_EQ( failing.create( ReplicatedCrc, 7u, &output ), InvalidEntityId );
        EXPECT_NE( output.find( "Creation Parameter Error:\n\tEntity 4 with Template: Replicated.\n\tComponent Follower "
                                "needs creation Parameter 2 or associated connector.\n" ),
                   std::string::npos )
            << output;

        // The mover's item index is required and has no connector.
        BindingWorld missing( { replicatedTemplate() } );
        CreationParameter none{};
        EntityId id = InvalidEntityId;
        // An empty parameter block, so the mover's required item index is never supplied.
        output = captureOutput( [ & ] { id = missing.pWorld->entitySystem.createEntity( ReplicatedCrc, &none, 1u, true ); } );
        EXPECT_EQ( id, InvalidEntityId );
        EXPECT_NE( output.find( "Creation Parameter Error:\n\tEntity 4 with Template: Replicated.\n\tComponent Mover needs "
                                "creation Parameter 4.\n" ),
                   std::string::npos )
            << output;
    }

    TEST( Bindings, DescriptorTextsNameTheirEnums )
    {
        EXPECT_STREQ( getComponentValueTypeName( ComponentValueType_Uint8 ), "ComponentValueType_Uint8" );
        EXPECT_STREQ( getComponentInterpolationTypeName( ComponentInterpolationType_Linear ),
                      "ComponentInterpolationType_Linear" );
        EXPECT_STREQ( getComponentQuantizationTypeName( ComponentQuantizationType_RelativePos ),
                      "ComponentQuantizationType_RelativePos" );
        // A value past the enum's range returns an error text instead of indexing out of bounds.
        EXPECT_STREQ( getComponentValueTypeName( 13u ), "<ERROR: type out of bounds>" );
    }
}
