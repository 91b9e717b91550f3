/*
 * Tests loading "IDRT" impact descriptions. A hand-built resident section and its pointer fixups
 * are turned into a package, loaded through the resource system, checked field by field and then
 * started in an ImpactSystem. The second test applies one fault per case to a fresh image. It
 * expects the load to fail with ErrorId_CorruptData and to record the trace that names that fault.
 * DescriptionImage owns the bytes and the fixup list, and toPackageJson turns both into the
 * package text that addPackage takes.
 */
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_description_resource.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "resource_testsupport/sources/global/resource_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // An "IDRT" resource as the content compiler lays it out: the initialization section holds the root's address,
        // the resident section (16-byte aligned) the description at 0, its debug name at 96, the node offsets at 112
        // and the node record block from 128 to the section's end: the root with one child.
        struct DescriptionImage
        {
            // These are byte offsets inside the resident section. The block starts at 128, so it
            // sits on the 16-byte boundary that the loader demands of node records.
            static constexpr uint32_t NameOffset = 96u;
            static constexpr uint32_t OffsetsOffset = 112u;
            static constexpr uint32_t BlockOffset = 128u;

            // The block holds node 0 at 0 and node 1 at 16, so the section ends right after the
            // second record: 128 + 16 + sizeof(ImpactBaseNode). Several break cases rely on
            // nothing following that record.
            std::vector< uint8_t > bytes = std::vector< uint8_t >( BlockOffset + 16u + sizeof( ImpactBaseNode ) );
            // [ section, target section, offset, target offset ]
            std::vector< std::array< uint32_t, 4 > > fixups = { { 0u, 1u, 0u, 0u },
                                                                { 1u, 1u, 72u, NameOffset },
                                                                { 1u, 1u, 32u, BlockOffset },
                                                                { 1u, 1u, 48u, OffsetsOffset } };

            // Bytes not written here stay zero from the vector's value-initialization.
            DescriptionImage()
            {
                // Both counts are 2, matching the two offsets and the two records written below.
                put< uint32_t >( 40u, 2u );  // nodes.count
                put< uint32_t >( 56u, 2u );  // nodeOffsets.count
                // impactCRC sits at 64, and the first test reads it back.
                put< uint32_t >( 64u, 0x1234u );
                // Copying seven bytes includes the terminating zero, which must lie inside the
                // section (see the debug-name case).
                std::memcpy( &bytes[ NameOffset ], "loaded", 7u );
                // These offsets are relative to the block start: node 0 at 0 and node 1 at 16.
                put< uint32_t >( OffsetsOffset, 0u );
                put< uint32_t >( OffsetsOffset + 4u, 16u );
                // The root has 0xffff as its parent and 1 in its last field, its link to the
                // child. The child names 0 as its parent, which the first test checks.
                put( BlockOffset, ImpactBaseNode{ ImpactBaseNode::SignatureCrc, 0xffffu, 0xffffu, 1u } );
                put( BlockOffset + 16u, ImpactBaseNode{ ImpactBaseNode::SignatureCrc, 0u, 0xffffu, 0xffffu } );
            }

            template< typename T >
            void put( uint32_t offset, const T& value )
            {
                // This is a raw copy in host byte order, and offset + sizeof(T) must lie within
                // bytes.
                std::memcpy( &bytes[ offset ], &value, sizeof( value ) );
            }

            std::string toPackageJson() const
            {
                // Each byte becomes two lowercase hex digits, so 0x34 gives "34". The
                // three-character buffer holds both digits and the zero.
                std::string hex;
                for( const uint8_t byte : bytes )
                {
                    char digits[ 3 ];
                    std::snprintf( digits, sizeof( digits ), "%02x", byte );
                    hex += digits;
                }
                // The fixups are joined as nested arrays, for example "[ 0, 1, 0, 0 ], [ 1, 1, 72,
                // 96 ]".
                std::string fixupList;
                for( const auto& fixup : fixups )
                {
                    fixupList += ( fixupList.empty() ? "[ " : ", [ " ) + std::to_string( fixup[ 0 ] ) + ", " +
                                 std::to_string( fixup[ 1 ] ) + ", " + std::to_string( fixup[ 2 ] ) + ", " +
                                 std::to_string( fixup[ 3 ] ) + " ]";
                }
                // Section 0 is kind 3, eight zero bytes that only the first fixup fills with the
                // root's address. Section 1 has alignmentShift 4, meaning 1 << 4 = 16-byte
                // alignment, and its content format is the description's signature CRC.
                return R"({ "resources": [ { "name": "impact", "type": "IDRT", "contentFormat": )" +
                       std::to_string( ImpactDescription::SignatureCrc ) + R"(, "sections": [
                    { "kind": 3, "zeros": 8, "pointerFixups": [ )" +
                       fixupList + R"( ] },
                    { "kind": 0, "alignmentShift": 4, "hex": ")" +
                       hex + R"(" } ] } ] })";
            }
        };

        class ImpactDescriptionResourceTest : public test::ResourceSystemFixture
        {
          protected:
            void SetUp() override
            {
                test::ResourceSystemFixture::SetUp();
                // Every test here needs the IDRT type registered before it adds a package.
                ASSERT_EQ( ErrorId_Ok, registerImpactDescriptionResourceType( pSystem ) );
            }
        };
    }  // namespace

    TEST_F( ImpactDescriptionResourceTest, ASoundDescriptionLoadsAndRuns )
    {
        addPackage( DescriptionImage().toPackageJson() );
        const Result< void* > loaded = load( "impact", "IDRT" );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        // The loaded value points at the slot that the first fixup filled with the root's address,
        // so it is dereferenced once.
        const ImpactDescription* pDescription = *static_cast< const ImpactDescription* const* >( loaded.value );
        ASSERT_NE( pDescription, nullptr );
        EXPECT_STREQ( pDescription->pDbgName, "loaded" );
        EXPECT_EQ( pDescription->impactCRC, 0x1234u );
        ASSERT_EQ( pDescription->nodesDescription.nodes.count, 2u );
        // getImpactNode reaches node 1 through the offsets table, so this checks both offset 16
        // and the record written there.
        EXPECT_EQ( getImpactNode( pDescription->nodesDescription, 1u )->parentIndex, 0u );

        test::RecordingAllocator impactAllocator;
        NodeTypeRegistry registry;
        ImpactContext context;
        ImpactSystem system;
        // The registry must exist and know the base node type before the system starts an impact
        // whose records carry the base node signature.
        ASSERT_TRUE( registry.create( &impactAllocator ) );
        registry.registerBaseNode();
        context.pRegistry = &registry;
        ASSERT_TRUE( system.create( &impactAllocator, 0x10000u, &context, &registry ) );
        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        EXPECT_TRUE( system.startImpact( &id, 1u, 2u, 3u, pDescription, impactsystem::InvalidImpactId, 0xffffffffu,
                                         nullptr, 0u ) );
        system.update();
        // A single update is enough to move the started impact into the running state.
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Running ) );
        // The system goes before the registry it was created with. The resource reference is
        // released only after nothing uses the description any more.
        system.destroy();
        registry.destroy();
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
    }

    // Each fault is refused at the load with a trace naming it; nothing of the resource is handed out.
    TEST_F( ImpactDescriptionResourceTest, ABrokenDescriptionIsRefusedAtTheLoad )
    {
        // Each case names a fault, breaks a fresh image to produce it, and gives the exact trace
        // the load must record.
        const struct
        {
            const char* pCase;
            std::function< void( DescriptionImage* ) > breakIt;
            const char* pTrace;
        } cases[] = {
            { "a node header that runs past the end of the block",
              []( DescriptionImage* pImage ) { pImage->put< uint32_t >( DescriptionImage::OffsetsOffset + 4u, 20u ); },
              "[ImpactSystem] Impact description 'loaded' refused: node offset outside the node block.\n" },
            { "a node offset far past the block",
              []( DescriptionImage* pImage ) { pImage->put< uint32_t >( DescriptionImage::OffsetsOffset + 4u, 4096u ); },
              "[ImpactSystem] Impact description 'loaded' refused: node offset outside the node block.\n" },
            { "a link beyond the node count",
              []( DescriptionImage* pImage ) {
                  // Byte 8 of the child record is a link. Setting it to 5 points past the node
                  // count of 2.
                  pImage->put< uint16_t >( DescriptionImage::BlockOffset + 16u + 8u, 5u );
              },
              "[ImpactSystem] Impact description 'loaded' refused: node link beyond the node count.\n" },
            { "a child that leads back to the root",
              []( DescriptionImage* pImage ) {
                  // Pointing the same link at 0 makes the walk from the root meet the root a
                  // second time.
                  pImage->put< uint16_t >( DescriptionImage::BlockOffset + 16u + 8u, 0u );
              },
              "[ImpactSystem] Impact description 'loaded' refused: node reached twice (a cycle in the links).\n" },
            { "node records in the initialization section, which goes after the load",
              []( DescriptionImage* pImage ) { pImage->fixups[ 2 ] = { 1u, 0u, 32u, 0u }; },
              "[ImpactSystem] Impact description 'loaded' refused: its node records lie outside the resource or off "
              "a 16-byte boundary.\n" },
            { "node records off a 16-byte boundary",
              []( DescriptionImage* pImage ) { pImage->fixups[ 2 ] = { 1u, 1u, 32u, DescriptionImage::BlockOffset + 4u }; },
              "[ImpactSystem] Impact description 'loaded' refused: its node records lie outside the resource or off "
              "a 16-byte boundary.\n" },
            { "node offsets that run past the section",
              []( DescriptionImage* pImage ) {
                  // Sixteen four-byte offsets starting at 112 need bytes up to 176, which is
                  // beyond the section's end.
                  pImage->put< uint32_t >( 40u, 16u );
                  pImage->put< uint32_t >( 56u, 16u );
              },
              "[ImpactSystem] Impact description 'loaded' refused: its node offsets lie outside the resource.\n" },
            // Each node record is read as the type it names, also when no program loaded its layout rules.
            { "a node whose type names a record larger than what is left of the section",
              []( DescriptionImage* pImage ) {
                  // Only the signature changes. The record is then read as that larger type and
                  // would reach past the end of the section.
                  pImage->put< uint32_t >( DescriptionImage::BlockOffset + 16u, 0x72677608u );  // a modifier
              },
              "[ImpactSystem] Impact description 'loaded' refused: a node's record is of no known type or reaches "
              "outside the resource.\n" },
            { "a node of no known type",
              []( DescriptionImage* pImage ) {
                  pImage->put< uint32_t >( DescriptionImage::BlockOffset + 16u, 0x7e5700u );
              },
              "[ImpactSystem] Impact description 'loaded' refused: a node's record is of no known type or reaches "
              "outside the resource.\n" },
            { "a one-shot flag that is no bool",
              []( DescriptionImage* pImage ) { pImage->bytes[ 80 ] = 2u; },
              "[ImpactSystem] Impact description 'loaded' refused: its one-shot flag is neither true nor false.\n" },
            { "a debug name without its zero before the section's end",
              []( DescriptionImage* pImage ) {
                  // The section's last byte becomes nonzero and the name pointer is aimed at it,
                  // so no zero follows before the end. The trace then falls back to UNKNOWN_IMPACT
                  // in place of the name.
                  pImage->bytes.back() = 'A';  // padding after the last header
                  pImage->fixups[ 1 ] = { 1u, 1u, 72u, uint32_t( pImage->bytes.size() - 1u ) };
              },
              "[ImpactSystem] Impact description 'UNKNOWN_IMPACT' refused: its debug name lies outside the "
              "resource.\n" },
            { "attribute descriptions outside the resource",
              []( DescriptionImage* pImage ) {
                  // This declares one attribute description at 24 and aims its pointer at 16 to
                  // the node block.
                  pImage->put< uint32_t >( 24u, 1u );
                  pImage->fixups.push_back( { 1u, 1u, 16u, DescriptionImage::BlockOffset } );
              },
              "[ImpactSystem] Impact description 'loaded' refused: its attribute descriptions lie outside the "
              "resource.\n" },
        };
        for( const auto& c : cases )
        {
            SCOPED_TRACE( c.pCase );
            DescriptionImage image;
            c.breakIt( &image );
            // Each case starts from an empty resource system, so the type has to be registered
            // again before its package is added.
            destroySystem();
            createSystem( 0u );
            ASSERT_EQ( ErrorId_Ok, registerImpactDescriptionResourceType( pSystem ) );
            addPackage( image.toPackageJson() );
            // The recorder is created before the load so that it captures the refusal trace.
            test::TraceRecorder recorder;
            const Result< void* > loaded = load( "impact", "IDRT" );
            EXPECT_EQ( ErrorId_CorruptData, loaded.error );
            // On failure, the first recorded trace is printed to show what was emitted instead.
            EXPECT_TRUE( recorder.contains( c.pTrace ) ) << ( recorder.texts.empty() ? "" : recorder.texts[ 0 ].text );
        }
    }
}  // namespace quor
