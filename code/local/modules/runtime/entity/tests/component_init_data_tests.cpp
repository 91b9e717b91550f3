// A loaded template's component init data is read in place by the create callbacks: it is checked by the reflected
// type that its signature names, over the bytes of the template's sections.
#include "entity/sources/global/entity_reflection.h"
#include "entity/sources/global/entity_template_resources.h"

#include "dataschema/sources/global/reflection.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

namespace quor
{
    // A record of another resource and the handle that refers to it, as game data holds them.
    struct InitDataProbeRecord
    {
        uint32_t value;
    };
    // The probe's pOther points at such a handle, and the tests judge that address: outside the
    // sections it fails unless a ResourceReferenceCheck accepts it.
    struct InitDataProbeHandle
    {
        const InitDataProbeRecord* pData;
    };
    // Built by placement new inside the fixture's section, so its own bytes and the label it
    // points to start out within the template's sections.
    struct InitDataProbe : EntityComponent
    {
        uint32_t count;
        float scale;
        const char* pLabel;
        const InitDataProbeHandle* pOther;
    };
    QUOR_REFLECT_STRUCT_WITH( InitDataProbeRecord,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = makeResourceType( 'P', 'R', 'B', 'R' ) ),
                              QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT( InitDataProbeHandle, QUOR_MEMBER( pData ) );
    // The signature equals ProbeSignature, which declaration 1 carries. pLabel is reflected as a
    // debug string, so its bytes are checked too, as the label-outside fault shows.
    QUOR_REFLECT_STRUCT_WITH( InitDataProbe,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x7e570001u,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( count ), QUOR_MEMBER( scale ),
                              QUOR_MEMBER_AS( pLabel, &ReflectionType_DbgString ), QUOR_MEMBER( pOther ) );

    namespace
    {
        constexpr uint32_t ProbeSignature = 0x7e570001u;
        // The section is 16-byte aligned and the probe sits 16 bytes in, so it meets its
        // alignment. Moving it to byte 20 is one of the faults.
        constexpr uint64_t ProbeOffset = 16u;
        // The label "probe" and its terminator take bytes 48 to 53, inside the 64-byte section.
        constexpr uint64_t LabelOffset = 48u;

        // Accepts one address as another resource's runtime data.
        bool isTheLoadedRecord( const void* pData, void* pContext ) { return pData == pContext; }

        // Builds a template of two component declarations whose init data lies in section 1.
        // Everything is in order until a test spoils one part.
        struct InitDataFixture
        {
            // Zeroed and 16-byte aligned, so offsets within it keep their alignment, and unset
            // bytes read as zero and null.
            alignas( 16 ) uint8_t section[ 64 ] = {};
            ComponentDeclaration declarations[ 2 ];
            EntityTemplate entityTemplate{};
            ResourceSectionBlocks sections{};
            InitDataProbe* pProbe;

            InitDataFixture()
            {
                // Static so the table and its array outlive the fixture that registers them. Each
                // new fixture registers them again and expects success.
                static const ReflectionType* const s_types[] = { getReflectionType< InitDataProbe >() };
                static const ReflectionTypeTable s_table = { "initdataprobe", s_types, 1u };
                EXPECT_TRUE( registerComponentSystemReflectionTypes() );
                EXPECT_TRUE( registerReflectionTypeTable( &s_table ) );
                pProbe = new( section + ProbeOffset ) InitDataProbe{};
                pProbe->count = 3u;
                pProbe->scale = 0.5f;
                memcpy( section + LabelOffset, "probe", 6u );
                pProbe->pLabel = reinterpret_cast< const char* >( section + LabelOffset );
                // This declaration has no init data and a signature no type has, yet the clean run
                // still passes.
                declarations[ 0 ] = ComponentDeclaration{ nullptr, 0xdead0000u, "without" };
                declarations[ 1 ] = ComponentDeclaration{ pProbe, ProbeSignature, "probe" };
                entityTemplate.templateCRC = 0x00c0ffeeu;
                entityTemplate.components.pData = declarations;
                entityTemplate.components.count = 2u;
                // Only block 1 is set; every other block stays null with size zero.
                sections.pMemory[ 1 ] = section;
                sections.size[ 1 ] = sizeof( section );
            }

            // Runs the check with printed messages captured into pOutput. A null pReferences
            // accepts no pointer outside the sections.
            bool check( std::string* pOutput, const ResourceReferenceCheck* pReferences = nullptr )
            {
                bool inside = false;
                *pOutput = test::captureOutput(
                    [ & ] { inside = areComponentInitDataInsideSections( &entityTemplate, sections, pReferences ); } );
                return inside;
            }
        };
    }

    TEST( ComponentInitData, IsCheckedAsTheTypeItsSignatureNames )
    {
        {
            // An unspoiled fixture passes and prints nothing.
            InitDataFixture f;
            std::string output;
            EXPECT_TRUE( f.check( &output ) ) << output;
            EXPECT_EQ( "", output );
        }
        // A handle on the stack, outside every section, used by the reference fault.
        const InitDataProbeHandle elsewhere{ nullptr };
        // Each fault spoils one part of a fresh fixture. The first fault shrinks section 1 to 16 +
        // 8 = 24 bytes, so only 8 of the probe's bytes, from offset 16, are inside.
        const struct
        {
            const char* pName;
            void ( *spoil )( InitDataFixture* pFixture, const InitDataProbeHandle* pElsewhere );
            const char* pExpected;
        } faults[] = {
            { "the section ends inside the init data",
              []( InitDataFixture* p, const InitDataProbeHandle* ) { p->sections.size[ 1 ] = ProbeOffset + 8u; },
              "reaches outside the template's sections" },
            { "the label lies outside",
              []( InitDataFixture* p, const InitDataProbeHandle* ) { p->pProbe->pLabel = "outside"; },
              "reaches outside the template's sections" },
            { "the init data is not at its alignment",
              []( InitDataFixture* p, const InitDataProbeHandle* ) {
                  // Four bytes off its 16-byte alignment. A misplaced start gets the same message
                  // as data out of bounds.
                  p->declarations[ 1 ].pInitData = p->section + ProbeOffset + 4u;
              },
              "reaches outside the template's sections" },
            { "a reference without a check must lie inside",
              []( InitDataFixture* p, const InitDataProbeHandle* pOther ) { p->pProbe->pOther = pOther; },
              "reaches outside the template's sections" },
            { "a type the program does not know",
              []( InitDataFixture* p, const InitDataProbeHandle* ) {
                  // The expected message names the declaration's index and name and prints the
                  // signature as eight hex digits.
                  p->declarations[ 1 ].initDataTypeSignatureCrc = 0x7e57ffffu;
              },
              "component 1 ('probe', type 0x7e57ffff) has init data of a type this program does not know" },
        };
        for( const auto& fault : faults )
        {
            SCOPED_TRACE( fault.pName );
            // A fresh fixture for each fault, so only that fault's spoil is seen.
            InitDataFixture f;
            fault.spoil( &f, &elsewhere );
            std::string output;
            EXPECT_FALSE( f.check( &output ) );
            // Every failure is prefixed with the registry tag and the template CRC set in the
            // fixture.
            EXPECT_NE( std::string::npos, output.find( "[EntityTemplateRegistry] Template 0x00c0ffee: " ) ) << output;
            EXPECT_NE( std::string::npos, output.find( fault.pExpected ) ) << output;
        }
    }

    // A reference to another resource points outside the template: it passes only as a loaded resource's data.
    TEST( ComponentInitData, AReferenceToAnotherResourceMustBeALoadedResourcesData )
    {
        InitDataFixture f;
        const InitDataProbeHandle loaded{ nullptr };
        // Equal in content to loaded but at another address; the callback compares addresses, so
        // this one is refused.
        const InitDataProbeHandle forged{ nullptr };
        // The context is a non-const void pointer, so the const handle's address is cast.
        ResourceReferenceCheck references{ &isTheLoadedRecord, const_cast< InitDataProbeHandle* >( &loaded ) };
        std::string output;
        f.pProbe->pOther = &loaded;
        EXPECT_TRUE( f.check( &output, &references ) ) << output;
        // The same fixture is checked again with only the reference changed.
        f.pProbe->pOther = &forged;
        EXPECT_FALSE( f.check( &output, &references ) );
        EXPECT_NE( std::string::npos, output.find( "reaches outside" ) ) << output;
    }
}  // namespace quor
