/*
 * Loads behaviour trees end to end as packaged resources. PackedTree lays out a tree, its nodes,
 * parameter pointers and records as raw section bytes with pointer fix-ups, then describes them as
 * a package entry. The fixture registers the BTDA type under the BehaviorTree reflection
 * signature, adds one good and two broken trees, and polls pollBehaviorTreeLoad while driving
 * ResourceSystem::update. Each load is checked against the host's function table. The good tree is
 * evaluated straight from loaded memory and released; the broken ones are refused with one
 * warning, and settle confirms that nothing stays loaded.
 */
#include "behaviortree/sources/global/behavior_tree_loading.h"

#include "behaviortree/tests/bt_test_trees.h"
#include "resource_testsupport/sources/global/resource_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        // One tree as a package holds it: section 1 with the tree, its nodes, the parameter pointers and the
        // records, laid out byte by byte (little-endian, 8-byte pointers, arrays as {pointer, u32 count}); every
        // pointer a fix-up into section 1, and the 8 bytes of section 0 pointing at the tree.
        struct PackedTree
        {
            // The contents of section 1: sized once by the constructor, then written in place.
            std::vector< uint8_t > bytes;
            // The first fix-up is the 8-byte pointer in section 0 that leads to the tree at offset
            // 0 of section 1; the constructor appends the pointers inside section 1.
            std::vector< std::vector< uint32_t > > fixups = { { 0u, 1u, 0u, 0u } };

            // Copies the raw bytes of value to offset. memcpy needs no alignment at the
            // destination, but bytes must already reach offset + sizeof(T).
            template< typename T >
            void put( size_t offset, T value )
            {
                std::memcpy( bytes.data() + offset, &value, sizeof( value ) );
            }

            PackedTree( const std::vector< BehaviorTreeNode >& nodes, const std::vector< std::vector< uint8_t > >& records )
            {
                // The tree header fills bytes 0 to 39: the node array's pointer at 8 and count at
                // 16, the parameter array's pointer at 24 and count at 32. Nodes therefore start
                // at 40.
                const size_t nodesOffset = 40u;
                // Nodes take 16 bytes each, and the pointer array is rounded up to 8. With four
                // nodes, 40 + 64 = 104 is already a multiple of 8, so the pointers start at 104.
                const size_t paramsOffset = ( nodesOffset + 16u * nodes.size() + 7u ) & ~size_t( 7u );
                size_t end = paramsOffset + 8u * records.size();
                std::vector< size_t > recordOffsets;
                for( const std::vector< uint8_t >& record : records )
                {
                    // Each record starts on a 4-byte boundary after the one before. With a single
                    // pointer at 104, the record starts at 112.
                    end = ( end + 3u ) & ~size_t( 3u );
                    recordOffsets.push_back( end );
                    end += record.size();
                }
                // Zero-fills the whole section, so unwritten bytes stay 0, among them the header's
                // first 8 and each node's bytes 4 to 7.
                bytes.assign( end, 0u );
                put( 16u, uint32_t( nodes.size() ) );
                put( 32u, uint32_t( records.size() ) );
                fixups.push_back( { 1u, 1u, 8u, uint32_t( nodesOffset ) } );
                for( size_t index = 0u; index < nodes.size(); ++index )
                {
                    const BehaviorTreeNode& node = nodes[ index ];
                    const size_t at = nodesOffset + 16u * index;
                    // Per node: the type as 32 bits at 0, parent at 8, next sibling at 10, child
                    // at 12, then the parameter and function indices at 14 and 15.
                    put( at, uint32_t( node.type ) );
                    put( at + 8u, node.parentIndex );
                    put( at + 10u, node.nextSiblingIndex );
                    put( at + 12u, node.childStartIndex );
                    put( at + 14u, node.parameterIndex );
                    put( at + 15u, node.functionIndex );
                }
                // Without records, the parameter pointer gets no fix-up and stays null, with a
                // zero count.
                if( !records.empty() )
                {
                    fixups.push_back( { 1u, 1u, 24u, uint32_t( paramsOffset ) } );
                }
                for( size_t index = 0u; index < records.size(); ++index )
                {
                    std::memcpy( bytes.data() + recordOffsets[ index ], records[ index ].data(), records[ index ].size() );
                    // Each slot of the pointer array is fixed up to point at its own record.
                    fixups.push_back( { 1u, 1u, uint32_t( paramsOffset + 8u * index ), uint32_t( recordOffsets[ index ] ) } );
                }
            }

            std::string describe( const char* pName ) const
            {
                // contentFormat carries the same BehaviorTree signature CRC that SetUp registers
                // for the BTDA type.
                std::string text = std::string( "{\"name\":\"" ) + pName + "\",\"type\":\"BTDA\",\"contentFormat\":" +
                                   std::to_string( getReflectionType< BehaviorTree >()->signatureCrc ) +
                                   ",\"sections\":[{\"kind\":3,\"zeros\":8,\"pointerFixups\":[";
                // Emits each fix-up as a JSON array of its four numbers, with a comma before every
                // array but the first.
                for( size_t index = 0u; index < fixups.size(); ++index )
                {
                    text += ( index != 0u ? ",[" : "[" ) + std::to_string( fixups[ index ][ 0 ] ) + "," +
                            std::to_string( fixups[ index ][ 1 ] ) + "," + std::to_string( fixups[ index ][ 2 ] ) + "," +
                            std::to_string( fixups[ index ][ 3 ] ) + "]";
                }
                // Section 1 follows as hex, two lowercase digits per byte.
                text += "]},{\"kind\":0,\"alignmentShift\":4,\"hex\":\"";
                static const char s_digits[] = "0123456789abcdef";
                for( const uint8_t byte : bytes )
                {
                    // High nibble first: the byte 0x2a becomes 2a.
                    text += s_digits[ byte >> 4u ];
                    text += s_digits[ byte & 15u ];
                }
                return text + "\"}]}";
            }
        };

        // The record's raw bytes, padding included, as section 1 will hold them.
        std::vector< uint8_t > functionRecord()
        {
            BTDecoratorFunction record = test::makeFunctionRecord();
            std::vector< uint8_t > bytes( sizeof( record ) );
            std::memcpy( bytes.data(), &record, sizeof( record ) );
            return bytes;
        }

        // 0 Sequence: 1 leaf, 2 Function decorator (3 leaf).
        std::vector< BehaviorTreeNode > functionTree( uint8_t leafFunction )
        {
            // 255 marks no parameter or function. Node 2 is typed Not but carries parameter 0, the
            // Function record, and function 5; leaf 1 takes the function under test and leaf 3
            // takes function 1.
            return { BehaviorTreeNode{ BTNodeType_Sequence, 0u, 0u, 0xffffu, 1u, 255u, 255u },
                     BehaviorTreeNode{ BTNodeType_Leaf, 0u, 0u, 2u, 0xffffu, 255u, leafFunction },
                     BehaviorTreeNode{ BTNodeType_DecoratorNot, 0u, 0u, 0xffffu, 3u, 0u, 5u },
                     BehaviorTreeNode{ BTNodeType_Leaf, 0u, 2u, 0xffffu, 0xffffu, 255u, 1u } };
        }

        // Every test starts with the BTDA type registered and the three-tree package added, and
        // loads are checked against functions.table.
        class BehaviorTreeResourceTest : public test::ResourceSystemFixture
        {
          protected:
            void SetUp() override
            {
                test::ResourceSystemFixture::SetUp();
                // Registered first so that loads can read parameter records as the type their
                // signature names.
                ASSERT_TRUE( registerBehaviorTreeReflectionTypes() );
                ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType(
                                           pSystem, BehaviorTreeResourceType,
                                           getReflectionType< BehaviorTree >()->signatureCrc, 0u ) );
                const PackedTree valid( functionTree( 1u ), { functionRecord() } );
                // Leaf 1 names function 200, past the scripted table, so the load-time check
                // against the host's table must refuse it.
                const PackedTree pastTable( functionTree( 200u ), { functionRecord() } );
                // The Function record cut to its first 8 bytes at the section's end.
                std::vector< uint8_t > shortRecord = functionRecord();
                // As the last thing in section 1, the shortened record ends exactly at the
                // section's end.
                shortRecord.resize( 8u );
                const PackedTree shortened( functionTree( 1u ), { shortRecord } );
                addPackage( "{\"resources\":[" + valid.describe( "valid.btda" ) + "," +
                            pastTable.describe( "past_table.btda" ) + "," + shortened.describe( "short_record.btda" ) +
                            "]}" );
            }

            // Polls the load to its end, driving the resource system (its loads run on the content threads).
            ErrorId loadTree( const char* pName, BehaviorTreeResourceHandle* pHandle )
            {
                // Requests by name and the BTDA type; a failed request is returned as it is, with
                // no polling.
                const Result< ResourceLoadRequest* > request =
                    ResourceSystem::requestLoad( pSystem, test::makeKey( pName, "BTDA" ) );
                if( !request.isOk() )
                {
                    return request.error;
                }
                // TimeOut means the load is still in progress. The loop polls until any other
                // answer arrives or 60 seconds pass, and then TimeOut is returned.
                ErrorId error = ErrorId_TimeOut;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
                while( error == ErrorId_TimeOut && std::chrono::steady_clock::now() < deadline )
                {
                    // The tests expect Ok to come with the handle set, and a refusal to leave it
                    // null.
                    error = pollBehaviorTreeLoad( pSystem, request.value, functions.table, pHandle );
                    ResourceSystem::update( pSystem );
                    std::this_thread::yield();
                }
                return error;
            }

            // Drives updates until the system is idle with exactly loadedCount resources loaded.
            // It gives false after 60 seconds, so a leaked resource fails the test instead of
            // hanging it.
            bool settle( uint64_t loadedCount )
            {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
                while( std::chrono::steady_clock::now() < deadline )
                {
                    ResourceSystem::update( pSystem );
                    if( ResourceSystem::isIdle( pSystem ) && ResourceSystem::getLoadedResourceCount( pSystem ) == loadedCount )
                    {
                        return true;
                    }
                    std::this_thread::yield();
                }
                return false;
            }

            // The host function table that loads are checked against and that evaluations call
            // into.
            test::ScriptedTable functions;
        };
    }  // namespace

    TEST_F( BehaviorTreeResourceTest, ALoadedTreeIsCheckedAgainstTheHostsTableAndEvaluated )
    {
        BehaviorTreeResourceHandle handle = nullptr;
        ASSERT_EQ( ErrorId_Ok, loadTree( "valid.btda", &handle ) );
        ASSERT_NE( nullptr, handle );
        // The evaluator writes the Function record's call fields into the loaded data.
        test::ScriptedContext context;
        // Leaf 1 succeeds; leaf 3 also names function 1 and gets its second value, Running.
        context.script( 1, { BTNodeState_Success, BTNodeState_Running } );
        // Function 5 belongs to the decorator: Check and Enter succeed, and PostUpdate answers
        // Running.
        context.script( 5, { BTNodeState_Success, BTNodeState_Success, BTNodeState_Running } );
        BTRunningList running;
        // Leaf 1 succeeds and the Function decorator runs over leaf 3, so the Sequence runs. The
        // tree is read in place from handle->pData.
        EXPECT_EQ( BTNodeState_Running, BehaviorTree::evaluate( &running, &context.base, &functions.table, handle->pData ) );
        EXPECT_EQ( ( std::vector< std::string >{ "f1", "f5 Check 1", "f5 Enter 1", "f1", "f5 PostUpdate 3" } ), context.log );
        // Releasing the only reference must unload the tree; settle(0) waits for the loaded count
        // to fall back to zero.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, const_cast< BehaviorTreeResource* >( handle ) ) );
        EXPECT_TRUE( settle( 0u ) );
    }

    TEST_F( BehaviorTreeResourceTest, BadTreesAreRefusedAndReleased )
    {
        // Both broken trees package without trouble and fail only at the load-time check.
        for( const char* pName : { "past_table.btda", "short_record.btda" } )
        {
            SCOPED_TRACE( pName );
            test::TraceRecorder traces;
            BehaviorTreeResourceHandle handle = nullptr;
            // Each refusal gives CorruptData and no handle, with one warning, and leaves nothing
            // loaded.
            EXPECT_EQ( ErrorId_CorruptData, loadTree( pName, &handle ) );
            EXPECT_EQ( nullptr, handle );
            EXPECT_EQ( 1u, traces.withPrefix( "[behaviortree] " ).size() );
            EXPECT_TRUE( settle( 0u ) );
        }
    }
}  // namespace quor
