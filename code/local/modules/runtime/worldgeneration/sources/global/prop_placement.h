#pragma once

// Props of a sub-island (trees, rocks, plants, ambience objects): positions by the spawn definition's scheme, away
// from the rim when asked, checked against the voxels with each template's blocking shape, stamped into the world
// and listed for creation with the island.

#include "base/sources/global/random.h"
#include "entity/sources/global/creation_parameter.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_index.h"
#include "worldgeneration/sources/global/island_generator_service.h"
#include "worldgeneration/sources/global/generation_parameters.h"
#include "worldgeneration/sources/global/terrain_context.h"

#include <cstdint>

namespace quor
{
    struct BlockingConfig;
    struct EntityTemplate;
    struct EntityTemplateRegistry;
    class VoxelFluid;


    // The signatures of the distribution kinds of a spawn definition.
    constexpr uint32_t PlaceOnceDistributionSignature = 0x2336e537u;
    constexpr uint32_t QuantityDistributionSignature = 0xd8e9a009u;
    constexpr uint32_t DensityDistributionSignature = 0xe1b3c0deu;

    // One prop spawn definition of the island theme, as placement reads it.
    struct PropSpawnDefinition
    {
        const uint32_t* pTemplateCrcs;  // the entity pool's templates
        uint32_t templateCount;
        DistributionScheme distributionScheme;
        bool avoidIslandBorders;
        bool avoidSubterrain;
        uint32_t distributionType;  // one of the signatures above; any other places nothing
        uint32_t minCount;          // quantity
        uint32_t maxCount;
        float minDensity;           // density, per 100 voxels of footprint area
        float maxDensity;
    };

    // How placement finds a template's data.
    class PropTemplateLookup
    {
      public:
        virtual const EntityTemplate* getTemplateData( uint32_t templateCrc ) const = 0;

      protected:
        ~PropTemplateLookup() = default;
    };

    // The lookup over the island's template registry.
    class RegistryPropTemplateLookup final : public PropTemplateLookup
    {
      public:
        explicit RegistryPropTemplateLookup( const EntityTemplateRegistry* pRegistry ) : m_pRegistry( pRegistry ) {}
        const EntityTemplate* getTemplateData( uint32_t templateCrc ) const override;

      private:
        const EntityTemplateRegistry* m_pRegistry;
    };

    struct PropPlacementInput
    {
        const PropTemplateLookup* pTemplates;
        const EntityCreationParameterConfig* pCreationParameterConfig;
        float islandLevel;
    };

    constexpr float PropRimDistance = 28.0f;
    constexpr float PropMinimumAge = 120.0f * 60.0f;
    constexpr float PropMaximumAge = 600.0f * 60.0f;

    // Places the definition's props on the sub-island; answers how many were placed.
    uint64_t placeProps( GeneratedEntityList* pEntities, const TerrainContext& context, MersenneTwister* pRandom,
                         const PropSpawnDefinition& definition, const PropPlacementInput& input );

    // Whether an entity of the template that the island destroys when its shape is overridden (and that makes no
    // room) will find the default shape of one of its world-blocking components taken in the generated world when
    // the island starts it: such an entity is left out of the island rather than destroyed at its first start.
    bool isGeneratedPropOverridden( const ChunkHandler* pChunks, const EntityTemplate* pTemplate, const Vector3& position,
                                    const Quaternion& orientation );

    // Writes the default shape of each world-blocking component of the template at the position.
    void stampTemplateBlockingShapes( const TerrainContext& context, const EntityTemplate* pTemplate,
                                      const Vector3& position, const Quaternion& orientation, uint8_t updateHeightMap );

    // The default blocking shape of the template's first world-blocking component that has one; none without.
    const BlockingConfig* findTemplateBlockingShape( const EntityTemplate* pTemplate );

    // How much of a footprint stands in fluid: 0 below a tenth, rising to 1 when every point is full.
    float computeVoxelCoverage( const VoxelFluid* pFluid, const BlockingConfig& footprint, const Vector3& position,
                                const Quaternion& orientation );
}  // namespace quor
