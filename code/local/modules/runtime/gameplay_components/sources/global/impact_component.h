#pragma once

// The impact component gives its entity an impact: it starts it (optionally under the impact of the entity's spawner
// or target, copying that one's attribute values), publishes its id and a selection of its attribute values, scales
// an enemy's health and damage with the number of players on the island, and keeps chosen attribute values in the
// entity's save.

#include "gameplay_components/sources/global/component_tick.h"
#include "vx_impacts/sources/global/attribute.h"
#include "vx_impacts/sources/global/impact_description.h"

#include <cstdint>

namespace quor
{
    class SaveDataStream;

    struct ImpactComponent::InitData : EntityComponent
    {
        ImpactDescription impactDescription;
        ImpactComponent::AttributeScalingMode attributeScalingMode;
        bool copyAttributes;
        bool copyImpactUserData;
        ImpactComponent::ParentImpact parentImpact;
        bool startSpawnImpact;
        ds::DynamicArray< AttributeDecleration > ignoreWhenCopyingAttributeValuesList;
        ds::DynamicArray< uint32_t > savedAttributeNameCrcs;
        ds::DynamicArray< uint32_t > sendAttributeNameCrcs;
        uint32_t sendAttributeValueCount;
    };

    // Attribute name ids the component reads or writes.
    constexpr uint32_t CharacterLevelAttribute = 0xd033a890u;  // "CharacterLevel"
    constexpr uint32_t DamageAttribute = 0x11c8546cu;          // "damage"
    constexpr uint32_t ScaledHealthAttribute = 0x7480b8deu;
    constexpr uint32_t CommonScalingFactorAttribute = 0xcf35320au;
    constexpr uint32_t HealthScalingFactorAttribute = 0x59357e3eu;
    constexpr uint32_t DamageScalingFactorAttribute = 0xc79476a3u;

    // The gameplay events the impact runs with once: after its start, and after its values were loaded.
    constexpr uint32_t ImpactStartedGameplayEvent = 0x2ecc4460u;
    constexpr uint32_t ImpactLoadedGameplayEvent = 0x02f21addu;

    // Entries of a saved value tree that a load takes at most.
    constexpr uint32_t ImpactSavedTreeCapacity = 16u;

    int32_t createImpactComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    int32_t initializeImpactComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t creationMask );
    void shutdownImpactComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    void saveImpactComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void loadImpactComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                              uint32_t phase );

    // Tick step CollisionEventsAndImpacts, after the impacts ran.
    void updateImpactComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // The health-type attribute and "damage" of the impact for the mode and the number of players, from its
    // "CharacterLevel"; nothing for mode None or an impact without a level.
    void scaleImpactAttributes( Impact* pImpact, ImpactComponent::AttributeScalingMode mode, uint32_t playerCount );
}  // namespace quor
