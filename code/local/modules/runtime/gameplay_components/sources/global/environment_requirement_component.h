#pragma once

// Environment requirements: cells round an entity that must hold given items (placed props or blocks) or stay empty.
// Once all are fulfilled the component reports it, may switch the placed props to their second blocking shape, and
// keeps the cells cleared when asked. Landing pads, portals and pacifiers clear the cells of their entity's
// requirement when they activate.

#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    // What an item places, as a requirement tests it.
    struct RequiredItemForm
    {
        bool placesProps;  // a SpawnInfoProp with at least one prop
        bool placesBlock;  // a SpawnInfoBlock
        uint8_t voxelType;  // of the block
    };

    class EnvironmentRequirementItems
    {
      public:
        // False for an item the registry does not know.
        virtual bool describeItem( uint32_t itemId, RequiredItemForm* pForm ) = 0;
        // Whether the template is the entity template of one of the item's placed props.
        virtual bool isPropOfItem( uint32_t itemId, uint32_t templateCrc ) = 0;

      protected:
        ~EnvironmentRequirementItems() = default;
    };

    // The gameplay event of a requirement that has just been met.
    constexpr uint32_t RequirementsMetGameplayEvent = 0x7da5ecc8u;

    // Clears the requirement cells of the entity's environment requirement, when it has one (a blocking entity in a
    // cell is destroyed without loot, any other voxel removed).
    void clearEntityRequirementCells( const ComponentUpdateContext& context, EntityId entity, const Vector3& position,
                                      const Quaternion& orientation );

    int32_t createEnvironmentRequirementComponent( ComponentHeader* pInstance, const void* pInitData,
                                                   const EntityTemplate* );
    // Builds the transform and the fulfilled flags (one per coordinate, all false); fails when they cannot be
    // allocated.
    int32_t initializeEnvironmentRequirementComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                                       uint32_t mask );
    void shutdownEnvironmentRequirementComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    void updateEnvironmentRequirement( ServerEnvironmentRequirementComponent* pComponent,
                                       const ComponentUpdateContext& context );
    void updateEnvironmentRequirementComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
