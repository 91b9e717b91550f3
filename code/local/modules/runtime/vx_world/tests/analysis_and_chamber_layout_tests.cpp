// The reflected layouts of the analysis records and the dungeon chamber records: the cluster is saved byte for byte
// and the chamber records come from resource packages, so the registered descriptions must match the structs.

#include "dataschema/sources/global/reflection.h"
#include "vx_world/sources/global/dungeon_chamber.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    TEST( AnalysisAndChamberLayouts, RegisteredDescriptionsMatchTheRecords )
    {
        // Registration must succeed before any lookup by name; the ASSERT ends the test so none of
        // the lookups below run after a failed registration.
        ASSERT_TRUE( registerVxWorldReflectionTypes() );
        struct Member
        {
            const char* pName;
            uint32_t offset;
        };
        struct Case
        {
            const char* pType;
            uint32_t size;
            uint32_t resourceType;  // 0: none
            std::vector< Member > members;
        };
        // Each case gives a type's size, its resource fourcc (0 when it is not loaded from a
        // package) and its members in registration order with byte offsets; for example,
        // IslandAnalysisCluster's nodes start at 32 and nodesCount sits at 544, so the nodes array
        // spans 512 bytes.
        const Case cases[] = {
            { "IslandAnalysisCluster", 560u, 0u,
              { { "position", 0u }, { "initialPosition", 16u }, { "nodes", 32u }, { "nodesCount", 544u } } },
            { "IslandAnalysisSavedStateConfig", 40u, 0u,
              { { "blobDataVersion", 0u },
                { "clusterCountX", 8u },
                { "clusterCountZ", 16u },
                { "analysisState", 24u },
                { "analysisIterationIndex", 32u } } },
            { "IslandAnalysisSavedStateBlob", 16u, 0u, { { "clusters", 0u } } },
            { "DungeonChamberDefinition", 48u, 0x44435544u /* "DUCD" */,
              { { "size", 0u }, { "doors", 16u }, { "chamberReference", 32u } } },
            { "DungeonDoor", 80u, 0u, { { "templateCRC", 0u }, { "localTransform", 16u } } },
            { "DungeonChamber", 48u, 0x48435544u /* "DUCH" */,
              { { "voxels", 0u }, { "fluidVolumes", 16u }, { "props", 32u } } },
            { "DungeonProp", 80u, 0u, { { "templateCRC", 0u }, { "localTransform", 16u } } },
        };
        for( const Case& entry : cases )
        {
            const ReflectionType* pType = findReflectionTypeByName( entry.pType );
            // This is an ASSERT because the checks below dereference pType; streaming the name
            // makes a failure report which case broke.
            ASSERT_NE( pType, nullptr ) << entry.pType;
            EXPECT_EQ( pType->size, entry.size ) << entry.pType;
            EXPECT_EQ( pType->resourceTypeFourcc, entry.resourceType ) << entry.pType;
            // Matching the member counts first keeps the entry.members index below in range.
            ASSERT_EQ( pType->memberCount, entry.members.size() ) << entry.pType;
            for( uint64_t index = 0u; index < pType->memberCount; ++index )
            {
                // Names are compared by position, so a reordered registration fails even when the
                // same names are present.
                EXPECT_STREQ( pType->pMembers[ index ].pName, entry.members[ index ].pName ) << entry.pType;
                EXPECT_EQ( pType->pMembers[ index ].offset, entry.members[ index ].offset ) << entry.pType;
            }
        }
        // The result is not null-checked here because the loop above already asserted that this
        // type exists.
        EXPECT_EQ( findReflectionTypeByName( "IslandAnalysisSavedStateBlob" )->signatureCrc, 0x2c2c17a8u );
        const ReflectionType* pArea = findReflectionTypeByName( "IslandArea" );
        ASSERT_NE( pArea, nullptr );
        // Asserting six values first keeps index 4 within pEnumValues.
        ASSERT_EQ( pArea->enumValueCount, 6u );
        EXPECT_STREQ( pArea->pEnumValues[ 4 ].pName, "RandomOnSurface" );
        const ReflectionType* pState = findReflectionTypeByName( "IslandAnalysisState" );
        ASSERT_NE( pState, nullptr );
        // The state enum is a 4-byte type with six registered values.
        EXPECT_EQ( pState->size, 4u );
        EXPECT_EQ( pState->enumValueCount, 6u );
    }
}  // namespace quor::test
