/*
 * Checks that the entity system writes a creation parameter's value into a component slot only
 * when the value fits that slot. A probe component type exposes byte slots of 1, 2, 4 and 16
 * bytes, each followed by guard bytes that its init callback fills with 0xa5. A one-template world
 * sends a configured field into one slot through an init step. After createEntity, a value that
 * fits must leave every guard intact and mark its field as applied. A value that does not fit must
 * yield no entity, an error message and a false result from checkTemplateCreationSteps, and the
 * last test pins the slot widths reported for the server's fields.
 */
#include "entity/sources/global/entity_system.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "test_component_types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    using namespace test;

    namespace
    {
        constexpr uint32_t ProbeTypeCrc = 0x11110010u;
        constexpr uint32_t ProbeTemplateCrc = 0x7e000010u;
        // This byte is written over every slot and guard, so any guard byte that differs from it
        // shows a write outside a slot.
        constexpr uint8_t Guard = 0xa5u;

        // Slots of 1, 2, 4 and 16 bytes, each followed by guard bytes that no parameter may reach.
        struct ProbeComponent
        {
            ComponentHeader header;
            uint8_t one[ 1u ];
            uint8_t guardOne[ 3u ];
            uint8_t two[ 2u ];
            uint8_t guardTwo[ 2u ];
            uint8_t four[ 4u ];
            uint8_t guardFour[ 4u ];
            uint8_t sixteen[ 16u ];
            uint8_t guardSixteen[ 16u ];
        };
        // Every member after the header is a byte array, so there is no padding. Putting the
        // sixteen-byte slot at 48 fixes the header at 32 bytes, and 48 bytes of slots and guards
        // follow it, 80 in all.
        static_assert( sizeof( ProbeComponent ) == 80u && offsetof( ProbeComponent, sixteen ) == 48u );

        enum ProbeSlot : uint8_t
        {
            ProbeSlot_One,
            ProbeSlot_Two,
            ProbeSlot_Four,
            ProbeSlot_Sixteen,
            ProbeSlot_Count
        };

        // The entries are listed in ProbeSlot order, and the init steps use those enum values as
        // slot numbers.
        const CreationParameterSlot s_probeSlots[ ProbeSlot_Count ] = {
            QUOR_CREATION_SLOT( ProbeComponent, one, false ),
            QUOR_CREATION_SLOT( ProbeComponent, two, false ),
            QUOR_CREATION_SLOT( ProbeComponent, four, false ),
            QUOR_CREATION_SLOT( ProbeComponent, sixteen, false ),
        };

        // Registered as the probe's init callback. It fills everything after the header, 48 bytes
        // of slots and guards, with Guard, so a write outside a slot can be spotted.
        int32_t fillGuards( ComponentHeader* pInstance, const void*, const EntityTemplate* )
        {
            ProbeComponent* pProbe = reinterpret_cast< ProbeComponent* >( pInstance );
            memset( pProbe->one, Guard, sizeof( ProbeComponent ) - sizeof( ComponentHeader ) );
            return 0;
        }

        // Only guards are checked, since slot contents are expected to change. Each guard's length
        // is picked by which array it is: 3, 2, 4 or 16 bytes.
        bool areGuardsWhole( const ProbeComponent* pProbe )
        {
            for( const uint8_t* pGuard : { pProbe->guardOne, pProbe->guardTwo, pProbe->guardFour,
                                           pProbe->guardSixteen } )
            {
                const uint8_t* pEnd = pGuard == pProbe->guardSixteen ? pGuard + 16u
                                      : pGuard == pProbe->guardFour  ? pGuard + 4u
                                      : pGuard == pProbe->guardTwo   ? pGuard + 2u
                                                                     : pGuard + 3u;
                for( const uint8_t* pByte = pGuard; pByte != pEnd; ++pByte )
                {
                    if( *pByte != Guard )
                    {
                        return false;
                    }
                }
            }
            return true;
        }

        // One configured field (Position, field 0) of the given value type.
        struct OneFieldConfig
        {
            EntityCreationParameterInfo info;
            EntityCreationParameterConfig config;

            // config points at this object's own info, so a copy would still point at the
            // original's info and the object has to stay where it was built. The first config
            // member has only bit 0 set, for the single field 0.
            OneFieldConfig( uint32_t valueType, uint32_t quantization, uint32_t bitCount )
                : info{ valueType, quantization, bitCount }, config{ 1u, { &info, 1u } }
            {
            }
        };

        struct ProbeWorld
        {
            RecordingAllocator typeAllocator;
            ComponentTypeRegistry types{};
            TestTypeIndices indices;
            uint64_t probeIndex = ComponentTypeRegistry::UnregisteredIndex;
            std::unique_ptr< EntityTestWorld > pWorld;

            // Builds a registry holding the shared test types plus the probe type with its four
            // slots and fillGuards. It then makes one template of a base and a probe component,
            // whose single init step sends Position into component 1, the probe, at the given
            // slot.
            ProbeWorld( uint8_t slot, const EntityCreationParameterConfig* pConfig )
            {
                types.create( &typeAllocator, nullptr, 0u );
                registerTestTypes( &types, &indices );
                types.registerType( &probeIndex, sizeof( ProbeComponent ), 0u, nullptr, 0u, nullptr, ProbeSlot_Count,
                                    s_probeSlots, &fillGuards, nullptr, nullptr, nullptr, nullptr, ProbeTypeCrc,
                                    "Probe" );
                TemplateSpec spec;
                spec.templateCrc = ProbeTemplateCrc;
                spec.name = "Probe";
                spec.components = { declare( BaseTypeCrc, "base" ), declare( ProbeTypeCrc, "probe" ) };
                spec.initSteps = { { CreationParameterField_Position, 1u, slot } };
                pWorld = std::make_unique< EntityTestWorld >( &types, std::vector< TemplateSpec >{ spec }, BaseTypeCrc,
                                                              nullptr, 0u, pConfig );
            }
            // The world is destroyed before the registry it was built from.
            ~ProbeWorld()
            {
                pWorld.reset();
                types.destroy();
            }
        };

        // Values wider than 8 bytes are written from this pattern; narrower ones from its first bytes.
        const float s_pattern[ 16 ] = { 1.0f, 2.0f, 3.0f, 0.0f };
    }

    TEST( CreationSlotBounds, AValueIsWrittenIntoItsSlotOnlyAndOneThatDoesNotFitMakesNoEntity )
    {
        struct Case
        {
            const char* pName;
            uint32_t valueType;
            uint32_t quantization;
            uint32_t bitCount;
            uint8_t slot;
            bool fits;
        };
        // A case fits when the value has a known width no larger than the slot. Narrower values
        // may go into wider slots (uint8 in 4) but never the other way round, and a 512-bit
        // matrix, 64 bytes, exceeds even the 16-byte slot.
        const Case cases[] = {
            { "uint8 in 1", ComponentValueType_Uint8, ComponentQuantizationType_None, 8u, ProbeSlot_One, true },
            { "bool in 1", ComponentValueType_Bool, ComponentQuantizationType_None, 1u, ProbeSlot_One, true },
            // A cluster id configured two bytes wide would spill into the island id behind it.
            { "uint16 in 1", ComponentValueType_Uint16, ComponentQuantizationType_None, 16u, ProbeSlot_One, false },
            { "uint16 in 2", ComponentValueType_Uint16, ComponentQuantizationType_None, 16u, ProbeSlot_Two, true },
            { "uint32 in 2", ComponentValueType_Uint32, ComponentQuantizationType_None, 32u, ProbeSlot_Two, false },
            { "float in 4", ComponentValueType_Float, ComponentQuantizationType_None, 32u, ProbeSlot_Four, true },
            { "uint8 in 4", ComponentValueType_Uint8, ComponentQuantizationType_None, 8u, ProbeSlot_Four, true },
            // A position into an eight-byte slot: the old layouts' fault.
            { "vector3 in 4", ComponentValueType_Vector3, ComponentQuantizationType_None, 96u, ProbeSlot_Four, false },
            { "vector3 in 16", ComponentValueType_Vector3, ComponentQuantizationType_None, 96u, ProbeSlot_Sixteen,
              true },
            { "quaternion in 16", ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 49u,
              ProbeSlot_Sixteen, true },
            { "matrix in 16", ComponentValueType_Matrix44, ComponentQuantizationType_None, 512u, ProbeSlot_Sixteen,
              false },
            // Values without a fixed width are never written.
            { "blob", ComponentValueType_Blob, ComponentQuantizationType_None, 8u, ProbeSlot_Sixteen, false },
            { "array", ComponentValueType_Array, ComponentQuantizationType_None, 8u, ProbeSlot_Sixteen, false },
            { "beyond the enum", 40u, ComponentQuantizationType_None, 8u, ProbeSlot_Sixteen, false },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            OneFieldConfig config( entry.valueType, entry.quantization, entry.bitCount );
            ProbeWorld world( entry.slot, &config.config );
            // The parameter's payload is filled by hand: the setters would refuse some of these types themselves.
            CreationParameter parameter{};
            // Only Position is marked present. The payload is copied from s_pattern, and size is
            // the bit width rounded up to bytes: 49 bits give 7, 96 give 12.
            parameter.creationMask = 1u << CreationParameterField_Position;
            memcpy( parameter.payload, s_pattern, sizeof( parameter.payload ) );
            parameter.size = uint16_t( ( entry.bitCount + 7u ) / 8u );
            EntityId id = InvalidEntityId;
            const std::string output = captureOutput(
                [ & ] { id = world.pWorld->entitySystem.createEntity( ProbeTemplateCrc, &parameter, 1u, true ); } );
            // The template check must agree with what creation actually did for the same slot and
            // value.
            EXPECT_EQ( world.pWorld->entitySystem.checkTemplateCreationSteps(
                           world.pWorld->getTemplate( ProbeTemplateCrc ) ),
                       entry.fits );
            if( !entry.fits )
            {
                // On refusal no entity is left alive, and the message names the entity and init
                // step 0 with parameter 0.
                EXPECT_EQ( id, InvalidEntityId );
                EXPECT_NE( output.find( "Creation Parameter Error:\n\tEntity " ), std::string::npos ) << output;
                EXPECT_NE( output.find( "Init step 0 (parameter 0, " ), std::string::npos ) << output;
                EXPECT_EQ( world.pWorld->entitySystem.liveEntityCount, 0u );
                continue;
            }
            ASSERT_NE( id, InvalidEntityId ) << output;
            const ProbeComponent* pProbe = world.pWorld->component< ProbeComponent >( id, 1u );
            EXPECT_TRUE( areGuardsWhole( pProbe ) );
            // Mask 1 records that Position, field 0, was applied.
            EXPECT_EQ( world.pWorld->entitySystem.getRecord( id )->appliedCreationMask, 1u );
        }
    }

    TEST( CreationSlotBounds, APayloadThatEndsBeforeItsFieldsLeavesThemUnwritten )
    {
        // Five present positions of 96 bits need 480 bits; the payload holds 416, so the fifth is cut off.
        EntityCreationParameterInfo infos[ 5 ];
        for( EntityCreationParameterInfo& info : infos )
        {
            info = { ComponentValueType_Vector3, ComponentQuantizationType_None, 96u };
        }
        // Mask 0x1f marks all five fields present, so their offsets run 0, 96, 192, 288 and 384.
        const EntityCreationParameterConfig config{ 0x1fu, { infos, 5u } };
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        types.create( &typeAllocator, nullptr, 0u );
        TestTypeIndices indices;
        registerTestTypes( &types, &indices );
        uint64_t probeIndex = ComponentTypeRegistry::UnregisteredIndex;
        types.registerType( &probeIndex, sizeof( ProbeComponent ), 0u, nullptr, 0u, nullptr, ProbeSlot_Count,
                            s_probeSlots, &fillGuards, nullptr, nullptr, nullptr, nullptr, ProbeTypeCrc, "Probe" );
        TemplateSpec spec;
        spec.templateCrc = ProbeTemplateCrc;
        spec.name = "Probe";
        spec.components = { declare( BaseTypeCrc, "base" ), declare( ProbeTypeCrc, "probe" ) };
        // Both steps target the sixteen-byte slot of component 1, field 3 first and then field 4,
        // so any write from field 4 would land on field 3's value.
        spec.initSteps = { { 3u, 1u, ProbeSlot_Sixteen }, { 4u, 1u, ProbeSlot_Sixteen } };
        {
            // The world lives in its own scope so that it is destroyed before the registry below.
            EntityTestWorld world( &types, { spec }, BaseTypeCrc, nullptr, 0u, &config );
            CreationParameter parameter{};
            parameter.creationMask = 0x1fu;
            // Every payload byte is 0x3f, so a written value shows that byte in the slot, and size
            // claims the full payload.
            memset( parameter.payload, 0x3f, sizeof( parameter.payload ) );
            parameter.size = CreationParameterPayload_Size;
            EntityId id = InvalidEntityId;
            captureOutput( [ & ] { id = world.entitySystem.createEntity( ProbeTemplateCrc, &parameter, 1u, true ); } );
            ASSERT_NE( id, InvalidEntityId );
            const ProbeComponent* pProbe = world.component< ProbeComponent >( id, 1u );
            EXPECT_TRUE( areGuardsWhole( pProbe ) );
            // Field 3 ends at bit 384 and is written; field 4 would end at 480: it counts as absent, and its first
            // coordinate, still inside the payload, is not written over field 3's value either.
            EXPECT_EQ( world.entitySystem.getRecord( id )->appliedCreationMask, 1u << 3u );
            const uint8_t expected[ 12 ] = { 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f };
            EXPECT_EQ( memcmp( pProbe->sixteen, expected, sizeof( expected ) ), 0 );
        }
        types.destroy();
    }

    TEST( CreationSlotBounds, EveryServerSlotHoldsTheValueTheServerGivesItsField )
    {
        // The layout tables pin this at compile time; the widths themselves are the ones the server sets.
        const std::pair< uint32_t, uint32_t > widths[] = {
            { CreationParameterField_Position, 16u },  { CreationParameterField_Orientation, 16u },
            { CreationParameterField_TargetPos, 16u }, { CreationParameterField_SpawnerId, 2u },
            { CreationParameterField_ItemIndex, 2u },  { CreationParameterField_ClusterId, 1u },
            { CreationParameterField_IslandId, 1u },   { CreationParameterField_SpawnerImpactId, 4u },
            { CreationParameterField_Age, 4u },        { CreationParameterField_IsSpawnedByWorldEvent, 1u },
        };
        // Widths are in bytes: 16 for positions and orientation, and 1 to 4 for the scalar fields.
        for( const auto& [ field, width ] : widths )
        {
            EXPECT_EQ( getCreationParameterValueSize( field ), width ) << field;
        }
    }
}
