// Island theme resources ("SIST") from untrusted bytes, as the resource system hands them over: the first two bytes
// give the length of the resident section, which follows; the rest is the initialization section (data, fix-ups,
// trailer). A theme that passes the check the island's theme loader makes when the resource is loaded (every array
// and text inside, each record of a packed distribution block whole as the distribution its type names, by the game
// content's layout rules) is taken apart as the loader takes it for an island, and every record of its packed
// blocks is read whole.
#include "base/sources/global/random.h"
#include "support/fuzz_allocator.h"
#include "support/fuzz_resource_sections.h"
#include "support/fuzz_server_content.h"
#include "vx_world/sources/global/island_theme_loader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    // A theme refers to other resources (its generation parameters); here they resolve to nothing.
    constexpr uint32_t DependencyCount = 8u;
    fuzz::FuzzResourceSections resource;
    if( !resource.load( pData, size, DependencyCount ) )
    {
        return 0;
    }
    fuzz::loadServerContent();
    const ServerIslandTheme* pTheme = static_cast< const ServerIslandTheme* >( resource.pRoot );
    if( !isIslandThemeInsideSections( pTheme, resource.sections, nullptr ) )
    {
        return 0;
    }

    uint64_t sum = 0u;
    const auto readWhole = [ &sum ]( const void* pRecord, uint64_t recordSize ) {
        for( uint64_t offset = 0u; pRecord != nullptr && offset < recordSize; ++offset )
        {
            sum += static_cast< const uint8_t* >( pRecord )[ offset ];
        }
    };
    // Every packed record, at the size of the distribution its type names.
    for( const ds::DynamicArray< PropSpawnConfig >* pConfigs : { &pTheme->propSpawnConfigs, &pTheme->ambiencePropSpawnConfigs } )
    {
        for( uint32_t config = 0u; pConfigs->pData != nullptr && config < pConfigs->count; ++config )
        {
            const EntityDistributionDefinitionList& list = pConfigs->pData[ config ].spawnDefinitions;
            for( uint32_t index = 0u; index < list.offsets.count; ++index )
            {
                const EntityDistributionDefinition* pDefinition = list.getDefinition( index );
                if( pDefinition == nullptr )
                {
                    continue;
                }
                const uint64_t recordSize =
                    pDefinition->distributionType == EntityQuantityDistributionDefinitionSignatureCrc
                        ? sizeof( EntityQuantityDistributionDefinition )
                    : pDefinition->distributionType == EntityDensityDistributionDefinitionSignatureCrc
                        ? sizeof( EntityDensityDistributionDefinition )
                        : sizeof( EntityDistributionDefinition );
                readWhole( pDefinition, recordSize );
                const ds::DynamicArray< TemplateCRC >& templates = pDefinition->entityPool.entityTemplates;
                for( uint32_t entry = 0u; templates.pData != nullptr && entry < templates.count; ++entry )
                {
                    sum += templates.pData[ entry ];
                }
            }
        }
    }

    // The island's view of it, for each template the theme may serve: pools, area and night definitions, props
    // with their bags; everything given back again.
    fuzz::FuzzAllocator allocator;
    MersenneTwister random{};
    random.seed( uint32_t( size ) );
    for( uint32_t templateId = 0u; templateId < uint32_t( IslandTemplateId_Count ); ++templateId )
    {
        IslandThemeLoader loader{};
        loader.init( &allocator, nullptr, nullptr, &random, 0u, IslandTemplateId( templateId ) );
        loader.extractTheme( pTheme );
        for( uint32_t index = 0u; index < loader.propCount; ++index )
        {
            sum += loader.propDefinitions[ index ].pDefinition->distributionType;
        }
        for( uint32_t index = 0u; index < loader.enemyPoolCount; ++index )
        {
            sum += loader.enemyPools[ index ].pPool->poolId;
        }
        sum += loader.propTemplateCount + loader.ambiencePropCount;
        loader.unloadTheme();
    }
    // Keeps the reads.
    asm volatile( "" : : "r"( sum ) : "memory" );
    return 0;
}
