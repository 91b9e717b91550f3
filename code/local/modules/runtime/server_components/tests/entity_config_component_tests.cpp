/*
 * Checks that an entity's affiliation creation parameter, when it is given, replaces the
 * affiliation from its template's init data, and that the configured value stays when it is not
 * given. A registry holding the config component backs a test world with one template. That
 * template's init step routes the parameter field into the component's affiliation slot, and two
 * entities are then created from it.
 */
#include "server_components/sources/global/entity_config_component.h"

#include "entity_testsupport/sources/global/entity_test_world.h"

#include <gtest/gtest.h>

namespace quor
{
    TEST( EntityConfigComponent, AGivenAffiliationReplacesTheConfiguredOne )
    {
        // Creation parameters up to Affiliation, each a 16-bit value past the transform.
        const EntityCreationParameterInfo infos[] = {
            { ComponentValueType_Vector3, ComponentQuantizationType_Position, 96u },
            { ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 49u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
            { ComponentValueType_Uint16, ComponentQuantizationType_None, 16u },
        };
        // Nine parameter infos, matching the list above.
        const EntityCreationParameterConfig config = { 0u, { infos, 9u } };

        test::RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        types.create( &typeAllocator, nullptr, 0u );
        registerEntityConfigComponent( &types );
        EntityConfigComponent::InitData initData{};
        // The configured value: the case without a parameter must read it back.
        initData.affiliation = 3u;
        test::TemplateSpec spec;
        spec.templateCrc = 0x7c000001u;
        spec.name = "Configured";
        spec.components = { test::declare( EntityConfigComponent::TypeCrc, "config", &initData ) };
        // Routes the creation field Affiliation into the component's CreationParam_Affiliation
        // slot.
        spec.initSteps = {
            { CreationParameterField_Affiliation, 0u, EntityConfigComponent::CreationParam_Affiliation } };
        {
            std::vector< test::TemplateSpec > specs{ spec };
            test::EntityTestWorld world( &types, std::move( specs ), EntitySystem::NoBaseComponentType, nullptr, 0u,
                                         &config );
            ASSERT_TRUE( world.created );
            const struct
            {
                bool given;
                uint32_t affiliation;
            } cases[] = { { false, 3u }, { true, 5u } };
            for( const auto& c : cases )
            {
                // Zeroed on each round. When it is left unset it is still passed as one parameter,
                // and it must not change the configured 3.
                CreationParameter parameter{};
                if( c.given )
                {
                    CreationParameter::setUint16( &parameter, CreationParameterField_Affiliation, 5u, &config );
                }
                const EntityId id = world.entitySystem.createEntity( spec.templateCrc, &parameter, 1u, true );
                ASSERT_NE( id, InvalidEntityId ) << c.given;
                const EntityConfigComponent* pConfig = reinterpret_cast< const EntityConfigComponent* >(
                    world.entitySystem.findComponent( EntityConfigComponent::getType(), id ) );
                ASSERT_NE( pConfig, nullptr );
                // The component points at the test's own init data rather than at a copy.
                EXPECT_EQ( pConfig->pInitData, &initData );
                EXPECT_EQ( pConfig->affiliation, c.affiliation ) << c.given;
            }
        }
        // The inner braces end the world before the registry it uses is destroyed.
        types.destroy();
    }
}  // namespace quor
