/*
 * Tests that entity template resources load from a test package through the resource system and
 * can be used to build entities. A fixture registers the component system's reflection types, a
 * table holding the recorder's init data, the registry list's generic resource type and the
 * template resource types, and then adds the package. Most tests load the registry list, build an
 * EntityTemplateRegistry over a ResourceSystemTemplateSource, and pump ResourceSystem::update
 * together with loadTemplateResources until templates arrive, because the loads finish on other
 * threads. Other tests check reflected layouts, format registration, refused resources and bool
 * bytes. Each fixture test then waits for the resource system to be left with a known number of
 * loaded resources, so anything leaked shows up as a failure.
 */
#include "entity/sources/global/entity_reflection.h"
#include "entity/sources/global/entity_template_resources.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "test_component_types.h"

#include "dataschema/sources/global/generic_resource_types.h"
#include "dataschema/sources/global/reflection.h"
#include "resource_testsupport/sources/global/resource_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace quor
{
    // The recorder's init data as the test package lays it out, so that a loaded template's init data is checked.
    QUOR_REFLECT_SCOPE( test );
    // The signature is set to RecorderTypeCrc, the same value that the packaged recorder component
    // carries as its initDataTypeSignatureCrc (checked in the registry test). pTag is reflected as
    // DbgString rather than as its plain pointer type.
    QUOR_REFLECT_STRUCT_WITH( test::RecorderInitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = test::RecorderTypeCrc,
                                                   .pScope = &ReflectionScope_test ),
                              QUOR_MEMBER( failCreate ), QUOR_MEMBER( failInitialize ),
                              QUOR_MEMBER_AS( pTag, &ReflectionType_DbgString ) );

    // Flags as init data holds them: single and in an array.
    struct FlagProbe
    {
        // Four bytes at offset 0. Any byte pattern is a valid value here, which the bool test uses
        // as its accepted control case.
        uint32_t count;
        // At offset 4, right after count.
        bool enabled;
        // At offsets 5 to 7, so the struct is eight bytes with an alignment of four.
        bool options[ 3 ];
    };
    // Reflected only so that the bool check in the last test has a small struct mixing bools and a
    // non-bool member.
    QUOR_REFLECT_STRUCT( FlagProbe, QUOR_MEMBER( count ), QUOR_MEMBER( enabled ), QUOR_MEMBER( options ) );

    using namespace test;

    namespace
    {
        // Expected as the type code in the registry list's first ResourceReference, next to the
        // CRC of the resource name.
        constexpr uint32_t EntityTemplateServerTypeCode = 0x52535445u;  // "ETSR"

        // The package the tests load: written by data/make_entity_template_package.py from the content format
        // alone, turned into a package by the project's package writer.
        std::string readPackageDescription()
        {
            // When the variable is unset the check records a failure but does not stop the test,
            // and the read then falls back to the current directory.
            const char* pDirectory = getenv( "QUOR_TEST_DATA_DIR" );
            EXPECT_NE( nullptr, pDirectory );
            return readTextFile( std::string( pDirectory != nullptr ? pDirectory : "." ) +
                                 "/entity_template_package.json" );
        }

        // Returns the lookup result unchanged, null included; the missing member is reported as
        // Type::member. Callers that can meet null must test for it, as the layout loop does.
        const ReflectionMember* member( const ReflectionType* pType, const char* pName )
        {
            const ReflectionMember* pMember = findReflectionMember( pType, pName );
            EXPECT_NE( nullptr, pMember ) << pType->pFullName << "::" << pName;
            return pMember;
        }

        // One hash serves both as a template's CRC (for example "test_mover") and as a resource
        // key's name part (for example "test_mover.etsr").
        uint32_t crc( const char* pText ) { return computeStringCrc32( pText ); }

        // Fixture holding a resource system with the package loaded. It also tracks the registry
        // list resource when a test loads one, so that TearDown can release it.
        class EntityTemplateResourceTest : public ResourceSystemFixture
        {
          protected:
            // The order matters: the base fixture comes first because it provides pSystem.
            // Reflection types are registered next, then the resource types, and the package is
            // added last, once every type code it uses has a registration.
            void SetUp() override
            {
                ResourceSystemFixture::SetUp();
                ASSERT_TRUE( registerComponentSystemReflectionTypes() );
                // The array and the table are static, so what a pointer is registered for outlives
                // SetUp and every test that runs after it.
                static const ReflectionType* const s_types[] = { getReflectionType< RecorderInitData >() };
                static const ReflectionTypeTable s_table = { "entitytests", s_types, 1u };
                ASSERT_TRUE( registerReflectionTypeTable( &s_table ) );
                // ETRR is registered as a generic type whose content format is the registry data
                // struct's signature, so the list loads as plain reflected data.
                ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType(
                                           pSystem, EntityTemplateRegistryResourceType,
                                           getReflectionType< EntityTemplateRegistryData >()->signatureCrc, 0u ) );
                // This registers the template codes with their own formats; the format-replacement
                // test shows that this overrides a generic registration of the same codes.
                ASSERT_EQ( ErrorId_Ok, registerEntityTemplateResourceTypes( pSystem ) );
                addPackage( readPackageDescription(), "templates.rip" );
            }

            void TearDown() override
            {
                // pRegistryData is set only after a successful load, so it is the flag for whether
                // a reference is held.
                if( pRegistryData != nullptr )
                {
                    // This must run before the base TearDown, while pSystem still exists.
                    ResourceSystem::releaseResourceReference( pSystem, pRegistryResource );
                }
                ResourceSystemFixture::TearDown();
            }

            void loadRegistryData()
            {
                // The registry list is requested by name and by type code.
                const Result< void* > loaded = load( "server_entity_templates", "ETRR" );
                ASSERT_EQ( ErrorId_Ok, loaded.error );
                pRegistryResource = loaded.value;
                // The loaded value holds a pointer to the list data, so it is dereferenced once.
                // The raw handle is kept because a release takes the handle, not the data.
                pRegistryData = *static_cast< const EntityTemplateRegistryData* const* >( loaded.value );
                ASSERT_NE( nullptr, pRegistryData );
            }

            // Drives registry and resource system until the condition holds (the loads run on the content
            // system's threads); false after a generous time. Traces of the retried failures are captured.
            template< typename Condition >
            bool driveUntil( EntityTemplateRegistry* pRegistry, Condition condition, std::string* pOutput = nullptr )
            {
                // This timeout only bounds a hung test; a normal run meets the condition long
                // before it.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
                bool reached = false;
                // All output of the loop is captured, which keeps expected failure traces off the
                // test log. It is handed back only when the caller asks for it.
                const std::string output = captureOutput( [ & ] {
                    // The condition is tested before each pass, so no update runs if it already
                    // holds. reached keeps the last test, so a timeout returns false.
                    while( !( reached = condition() ) && std::chrono::steady_clock::now() < deadline )
                    {
                        // Advances the resource system's loads. The registry pass below polls them
                        // and moves finished ones out of its queue.
                        ResourceSystem::update( pSystem );
                        pRegistry->loadTemplateResources( 1000000u );
                        // Gives the content system's loader threads a chance to run between
                        // passes.
                        std::this_thread::yield();
                    }
                } );
                if( pOutput != nullptr )
                {
                    *pOutput += output;
                }
                return reached;
            }

            uint64_t countLoaded()
            {
                // Only the count is used; the entries themselves are a scratch buffer of sixteen.
                LoadedResourceInfo lines[ 16 ];
                return ResourceSystem::listLoadedResources( pSystem, lines, 16u, 0u, 0u );
            }

            // Runs the resource system until its queued releases and cancelled loads are done and the given number
            // of resources is left; false after a generous time.
            bool settle( uint64_t loadedCount )
            {
                // The same generous bound as driveUntil.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
                bool settled = false;
                captureOutput( [ & ] {
                    // Both checks must hold on the same pass: an idle system with extra resources,
                    // or the right count with work still queued, keeps the loop going.
                    while( !( settled = ResourceSystem::isIdle( pSystem ) && countLoaded() == loadedCount ) &&
                           std::chrono::steady_clock::now() < deadline )
                    {
                        ResourceSystem::update( pSystem );
                        std::this_thread::yield();
                    }
                } );
                return settled;
            }

            // The handle the list was loaded through, needed for its release in TearDown.
            void* pRegistryResource = nullptr;
            // The list read out of that resource; null until loadRegistryData succeeds.
            const EntityTemplateRegistryData* pRegistryData = nullptr;
        };
    }

    // Checks that the reflected records match the layouts the package is read as, in size,
    // alignment, member count and member offsets. For EntityTemplate, array members are sixteen
    // bytes apart (components at 16, connectors at 32), networkDataDescription at 80 spans 24
    // bytes up to 104, and the eight-byte pDbgName at 104 ends the struct at 112.
    TEST( ComponentSystemReflection, RecordsDescribeTheStructsThatPackagesAreReadAs )
    {
        // Must come before any lookup by name or hash.
        ASSERT_TRUE( registerComponentSystemReflectionTypes() );
        struct Row
        {
            const char* pTypeName;
            uint64_t size;
            uint64_t alignment;
            std::vector< std::pair< const char*, uint32_t > > members;
        };
        const Row rows[] = {
            { "EntityTemplate", 112u, 8u,
              { { "localCreationMask", 0u }, { "remoteCreationMask", 4u }, { "templateCRC", 8u }, { "components", 16u },
                { "connectors", 32u }, { "initSteps", 48u }, { "templateHierarchy", 64u },
                { "networkDataDescription", 80u }, { "pDbgName", 104u } } },
            { "ComponentDeclaration", 24u, 8u,
              { { "pInitData", 0u }, { "initDataTypeSignatureCrc", 8u }, { "instanceName", 16u } } },
            { "BindingInformation", 8u, 4u,
              { { "type", 0u }, { "connectorComponentIndex", 4u }, { "connectorIndex", 5u },
                { "socketComponentIndex", 6u }, { "socketIndex", 7u } } },
            { "InitStep", 3u, 1u, { { "paramField", 0u }, { "componentIndex", 1u }, { "socketIndex", 2u } } },
            { "TransportBuffer::Description", 24u, 8u,
              { { "descriptors", 0u }, { "bufferSize", 16u }, { "hasInterpolationData", 20u } } },
            { "BindingDescriptor", 32u, 8u,
              { { "type", 0u }, { "quantization", 4u }, { "interpolationType", 12u }, { "bufferOffset", 16u },
                { "blobSize", 18u }, { "interpolationIndex", 20u }, { "pSocketName", 24u } } },
            { "ComponentQuantizationInfo", 8u, 4u, { { "type", 0u }, { "bitCount", 4u }, { "shift", 6u } } },
            { "TemplateResourceLink", 12u, 4u, { { "templateCRC", 0u }, { "resourceRef", 4u } } },
            { "EntityTemplateRegistryData", 16u, 8u, { { "entityTemplates", 0u } } },
            { "EntityCreationParameterConfig", 24u, 8u, { { "validFields", 0u }, { "infos", 8u } } },
            { "EntityCreationParameterInfo", 12u, 4u,
              { { "valueType", 0u }, { "quantizationType", 4u }, { "bitCount", 8u } } },
        };
        // The member count is compared as well, so a reflected member missing from a row fails
        // even when every listed offset matches.
        for( const Row& row : rows )
        {
            const ReflectionType* pType = findReflectionTypeByName( row.pTypeName );
            ASSERT_NE( nullptr, pType ) << row.pTypeName;
            EXPECT_EQ( row.size, pType->size ) << row.pTypeName;
            EXPECT_EQ( row.alignment, pType->alignment ) << row.pTypeName;
            EXPECT_EQ( row.members.size(), pType->memberCount ) << row.pTypeName;
            for( const auto& [ pName, offset ] : row.members )
            {
                const ReflectionMember* pMember = member( pType, pName );
                // member() has already recorded a missing member; skipping here avoids
                // dereferencing null.
                if( pMember != nullptr )
                {
                    EXPECT_EQ( offset, pMember->offset ) << row.pTypeName << "::" << pName;
                }
            }
        }

        // Member types as the content format names them.
        const ReflectionType* pTemplate = findReflectionTypeByHash( 0x1FB4F31Du );
        // The hash lookup must resolve to EntityTemplate.
        ASSERT_NE( nullptr, pTemplate );
        EXPECT_STREQ( "EntityTemplate", pTemplate->pFullName );
        // Member types must carry the names the content format uses (TemplateCRC, DbgString,
        // arrays written as Name[]) and not the C++ spellings.
        EXPECT_STREQ( "TemplateCRC", member( pTemplate, "templateCRC" )->pType->pFullName );
        EXPECT_STREQ( "ComponentDeclaration[]", member( pTemplate, "components" )->pType->pFullName );
        EXPECT_STREQ( "TemplateCRC[]", member( pTemplate, "templateHierarchy" )->pType->pFullName );
        EXPECT_STREQ( "TransportBuffer::Description", member( pTemplate, "networkDataDescription" )->pType->pFullName );
        EXPECT_STREQ( "DbgString", member( pTemplate, "pDbgName" )->pType->pFullName );
        // A nested type is found by its scoped full name. Its pName holds only the last part, and
        // the enclosing name sits on pScope.
        const ReflectionType* pDescription = findReflectionTypeByName( "TransportBuffer::Description" );
        ASSERT_NE( nullptr, pDescription );
        EXPECT_STREQ( "Description", pDescription->pName );
        ASSERT_NE( nullptr, pDescription->pScope );
        EXPECT_STREQ( "TransportBuffer", pDescription->pScope->pName );
        EXPECT_STREQ( "ResourceReference",
                      member( findReflectionTypeByName( "TemplateResourceLink" ), "resourceRef" )->pType->pFullName );
        const ReflectionType* pBinding = findReflectionTypeByName( "BindingInformation" );
        EXPECT_STREQ( "BindingType", member( pBinding, "type" )->pType->pFullName );
        // Enum value names are looked up by numeric value, either through a member's type or by
        // the enum's type name.
        EXPECT_STREQ( "Local", getEnumValueName( member( pBinding, "type" )->pType, 0 ) );
        EXPECT_STREQ( "ServerToClient", getEnumValueName( member( pBinding, "type" )->pType, 1 ) );
        EXPECT_STREQ( "RelativePos", getEnumValueNameByTypeName( "ComponentQuantizationType", 3 ) );
        EXPECT_STREQ( "Invalid", getEnumValueNameByTypeName( "EntityTemplateCRC", 0 ) );

        // Signatures from the texts of the layout, computed independently (python3 zlib.crc32).
        EXPECT_EQ( 0x30fad546u, findReflectionTypeByName( "InitStep" )->signatureCrc );  // "struct InitStep{uint8 ..."
        // Pinned to a fixed value, so any change to the registry data's layout text shows up here.
        EXPECT_EQ( 0x6605d152u, getReflectionType< EntityTemplateRegistryData >()->signatureCrc );
    }

    // Checks that each template-related fourcc finds its reflected type and that the type maps
    // back to the same fourcc.
    TEST( ComponentSystemReflection, TemplateResourceTypesAreTheGenericTablesEntries )
    {
        ASSERT_TRUE( registerComponentSystemReflectionTypes() );
        struct Row
        {
            const char* pCode;
            const char* pTypeName;
        };
        const Row rows[] = { { "ETSR", "EntityTemplateServer" }, { "ETCR", "EntityTemplateClient" },
                             { "ETBR", "EntityTemplateBase" }, { "ETRR", "EntityTemplateRegistryData" },
                             { "ECPC", "EntityCreationParameterConfig" } };
        for( const Row& row : rows )
        {
            // Looking up by code and converting back must round-trip, for example "ETSR" to
            // EntityTemplateServer and back to "ETSR".
            const ReflectionType* pType = findResourceReflectionType( fourcc( row.pCode ) );
            ASSERT_NE( nullptr, pType ) << row.pCode;
            EXPECT_STREQ( row.pTypeName, pType->pFullName );
            EXPECT_EQ( fourcc( row.pCode ), getResourceTypeFourcc( pType ) ) << row.pCode;
        }
        // The three template types have the EntityTemplate layout, as a base without members of their own.
        for( const char* pName : { "EntityTemplateServer", "EntityTemplateClient", "EntityTemplateBase" } )
        {
            // Each of the three uses EntityTemplate as its base, with no members of its own and
            // the same 112-byte size, so data of any of them reads as an EntityTemplate.
            const ReflectionType* pType = findReflectionTypeByName( pName );
            ASSERT_NE( nullptr, pType );
            EXPECT_EQ( getReflectionType< EntityTemplate >(), pType->pBaseType ) << pName;
            EXPECT_EQ( 0u, pType->memberCount ) << pName;
            EXPECT_EQ( 112u, pType->size ) << pName;
            // Their own signatures differ from the one template resources are built against.
            EXPECT_NE( EntityTemplateSignatureCrc, pType->signatureCrc ) << pName;
        }
    }

    // First registers the three template codes the generic way, each against its own type's
    // signature. Loading test_mover then fails as incompatible, because the package holds it in
    // the template format. Registering the template types afterwards switches the formats, and the
    // same load succeeds.
    TEST_F( EntityTemplateResourceTest, RegisteringTheTemplateTypesReplacesTheGenericTablesFormat )
    {
        // As the generic type table registers them: each with its own type's signature.
        for( const char* pCode : { "ETSR", "ETCR", "ETBR" } )
        {
            // Each fourcc is registered with the signature of its own reflected type, which the
            // previous test shows differs from the template signature.
            ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType(
                                       pSystem, fourcc( pCode ), findResourceReflectionType( fourcc( pCode ) )->signatureCrc,
                                       0u ) );
        }
        std::string output;
        Result< void* > loaded{};
        // Output is captured so the expected mismatch trace can be checked instead of reaching the
        // log.
        output = captureOutput( [ & ] { loaded = load( "test_mover.etsr", "ETSR" ); } );
        EXPECT_EQ( ErrorId_IncompatibleData, loaded.error );
        EXPECT_NE( std::string::npos, output.find( "Content format type mismatch" ) ) << output;

        // Registered again over the generic entries made above.
        ASSERT_EQ( ErrorId_Ok, registerEntityTemplateResourceTypes( pSystem ) );
        const uint32_t formats[] = { ResourceSystem::findRegistration( pSystem, fourcc( "ETSR" ) )->contentFormat,
                                     ResourceSystem::findRegistration( pSystem, fourcc( "ETCR" ) )->contentFormat,
                                     ResourceSystem::findRegistration( pSystem, fourcc( "ETBR" ) )->contentFormat };
        // Server and client templates share one format, the value that the first test's hash
        // lookup resolves to EntityTemplate, while the base template keeps its own type's
        // signature.
        EXPECT_EQ( 0x1FB4F31Du, formats[ 0 ] );
        EXPECT_EQ( 0x1FB4F31Du, formats[ 1 ] );
        EXPECT_EQ( getReflectionType< EntityTemplateBase >()->signatureCrc, formats[ 2 ] );
        EXPECT_EQ( 0u, ResourceSystem::findRegistration( pSystem, fourcc( "ETSR" ) )->flags );
        // Each loaded template resource has an eight-byte runtime part. The loaded value is read
        // as an EntityTemplateResource whose pTemplate points at the template.
        EXPECT_EQ( 8u, ResourceSystem::findRegistration( pSystem, fourcc( "ETSR" ) )->runtimeSize );

        loaded = load( "test_mover.etsr", "ETSR" );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        const EntityTemplate* pTemplate = static_cast< const EntityTemplateResource* >( loaded.value )->pTemplate;
        ASSERT_NE( nullptr, pTemplate );
        EXPECT_STREQ( "test_mover", pTemplate->pDbgName );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
        // Nothing may stay loaded once the only reference is released.
        EXPECT_TRUE( settle( 0u ) );
    }

    // Loads the registry list and builds a registry from it. Two of the four templates load; a
    // stale one and an entry that points at a non-template stay queued and are traced on each try.
    // The test then checks the mover's data field by field and shows that destroying the registry
    // releases its templates.
    TEST_F( EntityTemplateResourceTest, PinnedRegistryLoadsEveryTemplateOfItsPackageThroughTheResourceSystem )
    {
        loadRegistryData();
        // The list holds four entries. The first links test_mover's template CRC to the resource
        // key formed from "test_mover.etsr" and the ETSR type code.
        ASSERT_EQ( 4u, pRegistryData->entityTemplates.count );
        EXPECT_EQ( crc( "test_mover" ), pRegistryData->entityTemplates.pData[ 0 ].templateCRC );
        EXPECT_EQ( ( ResourceReference{ crc( "test_mover.etsr" ), EntityTemplateServerTypeCode } ),
                   pRegistryData->entityTemplates.pData[ 0 ].resourceRef );

        ResourceSystemTemplateSource source( pSystem );
        ReleasePolicy policy;
        EntityTemplateRegistry registry{};
        // The registry reads the list and a release policy, and loads through the resource-system
        // source.
        ASSERT_TRUE( registry.create( &allocator, { pRegistryData, &policy, true }, &source ) );
        // Every listed template is queued at creation, before any load has run.
        EXPECT_EQ( 4u, registry.loadQueue.count );

        std::string output;
        ASSERT_TRUE( driveUntil(
            &registry,
            [ & ] {
                // Only two entries can ever load, so the wait names exactly those; waiting for all
                // four would only end at the timeout.
                return registry.getTemplateData( crc( "test_mover" ) ) != nullptr &&
                       registry.getTemplateData( crc( "test_client_marker" ) ) != nullptr;
            },
            &output ) );
        // Loaded data is taken out of the load queue; what cannot load stays queued and is traced on every try.
        EXPECT_EQ( 2u, registry.loadQueue.count );
        EXPECT_EQ( nullptr, registry.getTemplateData( crc( "test_stale" ) ) );
        EXPECT_EQ( nullptr, registry.getTemplateData( crc( "test_not_a_template" ) ) );
        const auto hex = []( uint32_t value ) {
            char text[ 16 ];
            snprintf( text, sizeof( text ), "0x%08x", value );
            return std::string( text );
        };
        // Two more passes make sure the refused loads have been retried, and traced, inside
        // captured output.
        for( int update = 0; update < 2; ++update )
        {
            output += captureOutput( [ & ] { registry.loadTemplateResources( 1000000u ); } );
        }
        // The stale template's format is refused when its load starts.
        EXPECT_NE( std::string::npos,
                   output.find( "Could not start load resource " + hex( crc( "test_stale.etsr" ) ) + "!" ) )
            << output;
        // The failing fourth entry is traced with the CRC of server_entity_templates, the registry
        // list resource.
        EXPECT_NE( std::string::npos,
                   output.find( "Could not start load resource " + hex( crc( "server_entity_templates" ) ) + "!" ) )
            << output;

        // The template as the package holds it.
        const EntityTemplate* pTemplate = registry.getTemplateData( crc( "test_mover" ) );
        EXPECT_EQ( 0x11u, pTemplate->localCreationMask );
        EXPECT_EQ( 0x01u, pTemplate->remoteCreationMask );
        EXPECT_EQ( crc( "test_mover" ), pTemplate->templateCRC );
        EXPECT_STREQ( "test_mover", registry.getTemplateName( crc( "test_mover" ) ) );
        ASSERT_EQ( 4u, pTemplate->components.count );
        // Components are checked in package order: index 1 is the mover and index 3 the send
        // component, which the bindings and the entity test rely on.
        const uint32_t types[] = { BaseTypeCrc, MoverTypeCrc, RecorderTypeCrc, SendTransportBufferComponent::TypeCrc };
        const char* const names[] = { "base", "mover", "recorder", "send" };
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( types[ index ], pTemplate->components.pData[ index ].initDataTypeSignatureCrc );
            EXPECT_STREQ( names[ index ], pTemplate->components.pData[ index ].instanceName );
        }
        // The mover is packaged without init data, so its pointer is null rather than pointing at
        // an empty block.
        EXPECT_EQ( nullptr, pTemplate->components.pData[ 1 ].pInitData );
        const RecorderInitData* pInitData =
            static_cast< const RecorderInitData* >( pTemplate->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pInitData );
        EXPECT_EQ( 0, pInitData->failCreate );
        // pTag is read as a string from the loaded data, using the DbgString member type from the
        // reflection at the top of this file.
        EXPECT_STREQ( "packaged", pInitData->pTag );
        ASSERT_EQ( 1u, pTemplate->connectors.count );
        const BindingInformation& binding = pTemplate->connectors.pData[ 0 ];
        // The one binding goes from component 3 (send), connector 0, to component 1 (mover),
        // socket 0.
        EXPECT_EQ( uint32_t( BindingType_ServerToClient ), binding.type );
        EXPECT_EQ( 3u, binding.connectorComponentIndex );
        EXPECT_EQ( 0u, binding.connectorIndex );
        EXPECT_EQ( 1u, binding.socketComponentIndex );
        EXPECT_EQ( 0u, binding.socketIndex );
        ASSERT_EQ( 1u, pTemplate->initSteps.count );
        // The one init step routes the item index parameter into component 1, socket 1; the entity
        // test sees it arrive as the mover's itemIndex.
        EXPECT_EQ( uint8_t( CreationParameterField_ItemIndex ), pTemplate->initSteps.pData[ 0 ].paramField );
        EXPECT_EQ( 1u, pTemplate->initSteps.pData[ 0 ].componentIndex );
        EXPECT_EQ( 1u, pTemplate->initSteps.pData[ 0 ].socketIndex );
        // test_movable is in the mover's templateHierarchy, and it counts only when the third
        // argument is true.
        EXPECT_TRUE( EntityTemplate::isOfTemplate( pTemplate, crc( "test_movable" ), true ) );
        EXPECT_FALSE( EntityTemplate::isOfTemplate( pTemplate, crc( "test_movable" ), false ) );
        const TransportBufferDescription& description = pTemplate->networkDataDescription;
        ASSERT_EQ( 1u, description.descriptors.count );
        const BindingDescriptor& descriptor = description.descriptors.pData[ 0 ];
        EXPECT_EQ( uint32_t( ComponentValueType_Vector3 ), descriptor.type );
        EXPECT_EQ( uint32_t( ComponentQuantizationType_RelativePos ), descriptor.quantization.type );
        EXPECT_EQ( uint32_t( ComponentInterpolationType_Linear ), descriptor.interpolationType );
        EXPECT_EQ( 0u, descriptor.bufferOffset );
        // The descriptor has no interpolation slot of its own, even though the description reports
        // interpolation data.
        EXPECT_EQ( InvalidInterpolationIndex, descriptor.interpolationIndex );
        EXPECT_STREQ( "position", descriptor.pSocketName );
        EXPECT_EQ( 16u, description.bufferSize );
        EXPECT_TRUE( description.hasInterpolationData );

        // A client template with empty lists and an empty name.
        const EntityTemplate* pMarker = registry.getTemplateData( crc( "test_client_marker" ) );
        EXPECT_EQ( 1u, pMarker->components.count );
        EXPECT_EQ( 0u, pMarker->connectors.count );
        EXPECT_EQ( 0u, pMarker->templateHierarchy.count );
        EXPECT_STREQ( "test_client_marker", pMarker->pDbgName );

        // Destroying the registry releases the loaded templates through the resource system.
        EXPECT_EQ( 3u, countLoaded() );
        bool destroyed = false;
        captureOutput( [ & ] {
            // destroy() returns false while releases are still pending, so it is retried with
            // updates in between; the 100 attempts bound the loop.
            for( int step = 0; step < 100 && !destroyed; ++step )
            {
                destroyed = registry.destroy();
                ResourceSystem::update( pSystem );
            }
        } );
        ASSERT_TRUE( destroyed );
        EXPECT_TRUE( settle( 1u ) );  // the registry list itself is left
    }

    // Builds an entity system over the registry once test_mover has loaded, creates an entity from
    // that template and checks that the packaged init data, init step and binding all reach the
    // components.
    TEST_F( EntityTemplateResourceTest, EntitiesAreMadeFromTemplatesLoadedFromThePackage )
    {
        loadRegistryData();
        // Cleared so that the first entry comes from this test's component creation.
        getCallbackLog().clear();
        ResourceSystemTemplateSource source( pSystem );
        ReleasePolicy policy;
        EntityTemplateRegistry registry{};
        ASSERT_TRUE( registry.create( &allocator, { pRegistryData, &policy, true }, &source ) );
        ASSERT_TRUE( driveUntil( &registry, [ & ] { return registry.getTemplateData( crc( "test_mover" ) ) != nullptr; } ) );

        // Registers the test component types, which the entity system needs to build the
        // template's components.
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        types.create( &typeAllocator, nullptr, 0u );
        TestTypeIndices indices;
        registerTestTypes( &types, &indices );
        // One MiB of component memory, handed to the entity system below.
        ComponentBlock block( 1024u * 1024u );
        ComponentContext context{};
        context.pAllocator = &allocator;
        EntitySystemParameters parameters{};
        parameters.pAllocator = &allocator;
        parameters.pComponentTypeRegistry = &types;
        parameters.pTemplateRegistry = &registry;
        parameters.dataStreamSize = 4096u;
        // Component 0 of test_mover has type BaseTypeCrc, matching this setting.
        parameters.baseComponentTypeCrc = BaseTypeCrc;
        parameters.pCreationParameterConfig = getDefaultCreationParameterConfig();
        parameters.pComponentContext = &context;
        parameters.pStorageName = "S";
        parameters.pIdPools = getServerIdPools();
        parameters.idPoolCount = 4u;
        parameters.pComponentMemory = block.pData;
        parameters.componentMemorySize = block.size;
        EntitySystem entities{};
        ASSERT_TRUE( EntityTestWorld::captureOutputQuietly( [ & ] { return entities.create( parameters ); } ) );

        CreationParameter parameter{};
        // Item index 321 is placed in the parameter's ItemIndex field using the default layout,
        // the same one the entity system is configured with.
        CreationParameter::setItemIndex( &parameter, CreationParameterField_ItemIndex, 321u,
                                         getDefaultCreationParameterConfig() );
        EntityId id = InvalidEntityId;
        // Creates the entity from the template CRC with one creation parameter.
        captureOutput( [ & ] { id = entities.createEntity( crc( "test_mover" ), &parameter, 1u, true ); } );
        ASSERT_NE( InvalidEntityId, id );
        EXPECT_TRUE( entities.entityExistsWithTemplate( id, crc( "test_mover" ) ) );
        EXPECT_STREQ( "test_mover", entities.getEntityTemplateName( id ) );

        const EntityRecord* pRecord = entities.getRecord( id );
        ASSERT_EQ( 4u, pRecord->componentCount );
        // Index 1 is the mover, following the packaged component order.
        MoverComponent* pMover = reinterpret_cast< MoverComponent* >( pRecord->ppComponents[ 1 ] );
        EXPECT_EQ( 321u, pMover->itemIndex );  // routed by the packaged init step
        const RecorderComponent* pRecorder = reinterpret_cast< const RecorderComponent* >( pRecord->ppComponents[ 2 ] );
        EXPECT_STREQ( "packaged", pRecorder->pInitData->pTag );
        ASSERT_FALSE( getCallbackLog().empty() );
        // The recorder logs its create callback with the packaged tag.
        EXPECT_EQ( "create:packaged", getCallbackLog().front() );

        // The packaged ServerToClient binding feeds the send image with the mover's position.
        SendTransportBufferComponent* pSend = reinterpret_cast< SendTransportBufferComponent* >( pRecord->ppComponents[ 3 ] );
        // The send component points at the description inside the loaded template, not at a copy
        // of it.
        EXPECT_EQ( &registry.getTemplateData( crc( "test_mover" ) )->networkDataDescription, pSend->pDescription );
        ASSERT_EQ( 16u, pSend->bufferSize );
        pMover->position = Vector3{ 1.5f, -2.0f, 40.0f, 0.0f };
        SendTransportBufferComponent::copyBindings( pSend, 9u );
        float copied[ 3 ];
        // The first three floats sit at buffer offset 0, where the descriptor places the position.
        memcpy( copied, pSend->pBuffer, sizeof( copied ) );
        EXPECT_EQ( 1.5f, copied[ 0 ] );
        EXPECT_EQ( -2.0f, copied[ 1 ] );
        EXPECT_EQ( 40.0f, copied[ 2 ] );

        // The entity system was given the registry, so it is destroyed before the registry, which
        // is then retried until its releases are done.
        captureOutput( [ & ] {
            entities.destroyEntity( id );
            entities.destroy();
            while( !registry.destroy() )
            {
                ResourceSystem::update( pSystem );
            }
        } );
        // Only the registry list is left; TearDown releases it.
        EXPECT_TRUE( settle( 1u ) );
        // Destroyed after the entity system that used these types.
        types.destroy();
    }

    // Exercises the source directly: it refuses a non-template key up front, loads a client
    // template step by step, releases it, and cancels a load.
    TEST_F( EntityTemplateResourceTest, SourceRefusesResourcesThatAreNoTemplates )
    {
        ResourceSystemTemplateSource source( pSystem );
        uint64_t request = EntityTemplateRegistry::NoLoadRequest;
        std::string output = captureOutput( [ & ] {
            EXPECT_EQ( ErrorId_IncompatibleData,
                       source.requestLoad( makeKey( "server_entity_templates", "ETRR" ), &request ) );
        } );
        // The refusal comes before any load starts, so no request number is handed out.
        EXPECT_EQ( EntityTemplateRegistry::NoLoadRequest, request );
        EXPECT_NE( std::string::npos, output.find( "is no entity template" ) ) << output;

        // A template resource through the standalone load step, then released and cancelled requests.
        const EntityTemplateResource* pData = nullptr;
        // TimeOut means the load is still running; the same request variable is passed back each
        // time so that the step continues that load.
        ErrorId error = ErrorId_TimeOut;
        const ResourceReference key = makeKey( "test_client_marker.etcr", "ETCR" );
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
        while( error == ErrorId_TimeOut && std::chrono::steady_clock::now() < deadline )
        {
            error = loadSingleTemplateResource( &pData, &request, key, &source );
            ResourceSystem::update( pSystem );
            std::this_thread::yield();
        }
        ASSERT_EQ( ErrorId_Ok, error );
        // A finished load resets the request, so the variable can be reused for the next load.
        EXPECT_EQ( EntityTemplateRegistry::NoLoadRequest, request );
        ASSERT_NE( nullptr, pData );
        EXPECT_STREQ( "test_client_marker", pData->pTemplate->pDbgName );
        EXPECT_EQ( ErrorId_Ok, source.releaseResource( pData ) );

        // A real request is started so that it can be cancelled.
        ASSERT_EQ( ErrorId_Ok, source.requestLoad( makeKey( "test_mover.etsr", "ETSR" ), &request ) );
        captureOutput( [ & ] { EXPECT_EQ( ErrorId_Ok, source.cancelLoad( request ) ); } );
        // Polling after a cancel reports the cancel and not a result.
        EXPECT_EQ( ErrorId_Canceled, source.pollLoad( request, &pData ) );
        // The resource system frees the cancelled request when its queued command comes up.
        EXPECT_TRUE( settle( 0u ) );
        // Releasing null is rejected as an argument error.
        EXPECT_EQ( ErrorId_InvalidArgument, source.releaseResource( nullptr ) );
    }

    // Loads test_mover through a source with no check, with a check against the server layout, and
    // with a check against a layout that widens the item index. Only the last is refused, with a
    // trace that names the template, the step and the parameter, and nothing stays loaded
    // afterwards.
    TEST_F( EntityTemplateResourceTest, TemplatesWhoseInitStepsDoNotFitTheirSlotsAreRefusedByName )
    {
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        types.create( &typeAllocator, nullptr, 0u );
        TestTypeIndices indices;
        registerTestTypes( &types, &indices );
        // The packaged mover routes the item index into its two-byte slot: it fits the server's layout, and a
        // layout that makes the field a position (sixteen bytes) makes the same template unusable.
        const EntityCreationParameterConfig* pDefault = getDefaultCreationParameterConfig();
        // The copy below assumes ItemIndex lies within the default table and that the table fits
        // the eight local slots.
        ASSERT_GT( pDefault->infos.count, uint64_t( CreationParameterField_ItemIndex ) );
        EntityCreationParameterInfo wide[ 8 ] = {};
        ASSERT_LE( pDefault->infos.count, 8u );
        for( uint64_t index = 0u; index < pDefault->infos.count; ++index )
        {
            wide[ index ] = pDefault->infos.pData[ index ];
        }
        // Only the item index entry changes: a Vector3 with no quantization and 96 bits.
        wide[ CreationParameterField_ItemIndex ] = { ComponentValueType_Vector3, ComponentQuantizationType_None, 96u };
        // Keeps the default validFields and entry count, so the two layouts differ only in that
        // one field.
        const EntityCreationParameterConfig wideConfig{ pDefault->validFields, { wide, pDefault->infos.count } };

        struct Case
        {
            const char* pName;
            const EntityCreationParameterConfig* pConfig;
            bool checked;
            ErrorId expected;
        };
        const Case cases[] = {
            { "no check", &wideConfig, false, ErrorId_Ok },
            { "server layout", pDefault, true, ErrorId_Ok },
            { "wide item index", &wideConfig, true, ErrorId_CorruptData },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            // A fresh source for each case keeps a check set in one case from carrying into the
            // next.
            ResourceSystemTemplateSource source( pSystem );
            if( entry.checked )
            {
                // Without this call the wide layout is never consulted, which is why the "no
                // check" case passes.
                source.setCreationStepCheck( &types, entry.pConfig );
            }
            const EntityTemplateResource* pData = nullptr;
            uint64_t request = EntityTemplateRegistry::NoLoadRequest;
            ErrorId error = ErrorId_TimeOut;
            const std::string output = captureOutput( [ & ] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
                while( error == ErrorId_TimeOut && std::chrono::steady_clock::now() < deadline )
                {
                    error = loadSingleTemplateResource( &pData, &request, makeKey( "test_mover.etsr", "ETSR" ),
                                                        &source );
                    ResourceSystem::update( pSystem );
                    std::this_thread::yield();
                }
            } );
            EXPECT_EQ( entry.expected, error ) << output;
            if( entry.expected == ErrorId_Ok )
            {
                ASSERT_NE( nullptr, pData );
                // An accepted load must not trace a refusal.
                EXPECT_EQ( std::string::npos, output.find( "is refused" ) ) << output;
                EXPECT_EQ( ErrorId_Ok, source.releaseResource( pData ) );
            }
            else
            {
                EXPECT_EQ( nullptr, pData );
                char expected[ 160 ];
                // The expected trace for the refused case: the template name and CRC, init step 0,
                // the ItemIndex field and sixteen bytes.
                snprintf( expected, sizeof( expected ),
                          "[entitysystem] Template 'test_mover' (0x%08x) is refused: init step 0 (parameter %u, 16 "
                          "bytes) gives a creation parameter a slot narrower than its value.\n",
                          crc( "test_mover" ), uint32_t( CreationParameterField_ItemIndex ) );
                EXPECT_NE( std::string::npos, output.find( expected ) ) << output;
            }
            // A refused template is released again: nothing of it stays loaded.
            EXPECT_TRUE( settle( 0u ) );
        }
        types.destroy();
    }

    // Three damaged server templates are each refused as corrupt, traced and released. A good
    // client template then shows that the range check passes in-range data and rejects a section
    // cut short, a null value and a misaligned start.
    TEST_F( EntityTemplateResourceTest, TemplatesThatReachOutsideTheirSectionsAreRefusedAndReleased )
    {
        ResourceSystemTemplateSource source( pSystem );
        const char* const names[] = { "test_broken_count.etsr", "test_dangling_name.etsr", "test_unterminated.etsr" };
        for( const char* pName : names )
        {
            SCOPED_TRACE( pName );
            const EntityTemplateResource* pData = nullptr;
            uint64_t request = EntityTemplateRegistry::NoLoadRequest;
            ErrorId error = ErrorId_TimeOut;
            const std::string output = captureOutput( [ & ] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
                while( error == ErrorId_TimeOut && std::chrono::steady_clock::now() < deadline )
                {
                    error = loadSingleTemplateResource( &pData, &request, makeKey( pName, "ETSR" ), &source );
                    ResourceSystem::update( pSystem );
                    std::this_thread::yield();
                }
            } );
            // Corrupt data ends the load; the loop never sees a success.
            EXPECT_EQ( ErrorId_CorruptData, error );
            EXPECT_EQ( nullptr, pData );
            char expected[ 96 ];
            snprintf( expected, sizeof( expected ), "Template resource 0x%08x reaches outside its sections", crc( pName ) );
            EXPECT_NE( std::string::npos, output.find( expected ) ) << output;
            EXPECT_TRUE( settle( 0u ) );
        }

        // The same data in range passes: the check follows the layout, not the names.
        const Result< void* > loaded = load( "test_client_marker.etcr", "ETCR" );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        ResourceSectionBlocks sections;
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::getLoadedResourceSections( pSystem, loaded.value, &sections ) );
        // Section 1 holds the template data that pTemplate points into.
        EXPECT_EQ( nullptr, sections.pMemory[ 0 ] );  // the initialization section is gone
        ASSERT_NE( nullptr, sections.pMemory[ 1 ] );
        const EntityTemplate* pTemplate = static_cast< const EntityTemplateResource* >( loaded.value )->pTemplate;
        EXPECT_TRUE( isReflectedValueInsideSections( getReflectionType< EntityTemplate >(), pTemplate, sections ) );
        // One byte less of the section cuts off the name's terminating zero.
        ResourceSectionBlocks shorter = sections;
        shorter.size[ 1 ] -= 1u;
        EXPECT_FALSE( isReflectedValueInsideSections( getReflectionType< EntityTemplate >(), pTemplate, shorter ) );
        // A null value is refused outright.
        EXPECT_FALSE( isReflectedValueInsideSections( getReflectionType< EntityTemplate >(), nullptr, sections ) );
        // A template that does not start at its type's alignment cannot be read in place.
        EXPECT_FALSE( isReflectedValueInsideSections( getReflectionType< EntityTemplate >(),
                                                      reinterpret_cast< const uint8_t* >( pTemplate ) + 4u, sections ) );
        // The template pointer is not a resource handle, so the section lookup rejects it.
        EXPECT_EQ( ErrorId_InvalidArgument,
                   ResourceSystem::getLoadedResourceSections( pSystem, pTemplate, &sections ) );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
        EXPECT_TRUE( settle( 0u ) );
    }

    // Builds a one-section FlagProbe in a zeroed buffer and sets one byte per case: bool bytes
    // other than 0 or 1 are refused, whether single or in an array, while the same byte in the
    // uint32 member is accepted.
    TEST( TemplateValueCheck, BoolsHoldZeroOrOne )
    {
        // Read in place as C++ bools: a bool holds no other byte.
        struct Case
        {
            size_t offset;
            uint8_t byte;
            bool accepted;
        };
        const Case cases[] = {
            { offsetof( FlagProbe, enabled ), 1u, true },
            { offsetof( FlagProbe, enabled ), 2u, false },
            { offsetof( FlagProbe, enabled ), 101u, false },
            { offsetof( FlagProbe, options ) + 2u, 0xffu, false },
            { offsetof( FlagProbe, count ), 0xffu, true },
        };
        for( const Case& c : cases )
        {
            // Aligned for FlagProbe and zeroed, so that only the byte written for the case can
            // make the value invalid.
            alignas( FlagProbe ) uint8_t section[ sizeof( FlagProbe ) ] = {};
            section[ c.offset ] = c.byte;
            ResourceSectionBlocks sections{};
            // The whole buffer is section 0, so the range check itself always passes and only the
            // byte values decide the result.
            sections.pMemory[ 0 ] = section;
            sections.size[ 0 ] = sizeof( section );
            EXPECT_EQ( c.accepted, isReflectedValueInsideSections( getReflectionType< FlagProbe >(), section, sections ) )
                << c.offset << " " << unsigned( c.byte );
        }
    }
}
