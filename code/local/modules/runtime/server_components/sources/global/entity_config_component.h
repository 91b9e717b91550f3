#pragma once

// The "Config Component" as far as the server's target search reads it: the entity's configuration (whether enemies
// may target it, what kind of creature it is) and its current affiliation. The gameplay component that owns the rest
// of it replaces this registration with its own under the same key.

#include "entity/sources/global/component_type_registry.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    enum Affiliation : int32_t
    {
        Affiliation_Invalid = -1,
        Affiliation_Player = 0,
        Affiliation_Neutral = 1,
        Affiliation_Enemy = 2,
    };

    // The game data's holder of a loaded impact description (the world model declares it); content names the
    // description, the resource system points the reference at its holder.
    struct ImpactDescriptionGenericResource;

    // What a host's configuration says of the interactions it offers: who is near, who may take them, where the
    // taking player stands, and how far the day moves on when one is taken.
    struct InteractionData
    {
        float sqrInteractionRange = 8.0f;
        // Run once for a player taking the interaction (the player as owner, the host as target); its user result
        // says whether the player may. Null: anyone may take it.
        const ImpactDescriptionGenericResource* checkImpact = nullptr;
        float interactionExitDelayTime = 0.0f;           // seconds before the exit mask applies
        Vector3 interactionPositionOffset = {};          // from the host, turned with the player's pose
        float interactionOrientationOffset = 0.0f;       // degrees about the up axis
        uint32_t interactionAnimationStateName = 0u;     // a name id; 0: the player is not placed
        float interactionTimeForwardLength = 0.0f;       // fraction of a day
        float interactionTimeForwardLerpDuration = 0.0f;  // seconds
    };

    struct EntityConfigComponent
    {
        static constexpr uint32_t TypeCrc = 0x228334e8u;
        static constexpr const char* pName = "Config Component";

        struct InitData : EntityComponent
        {
            bool targetableByEnemies;
            bool isDivizirod;
            bool isEnemy;
            uint32_t affiliation;  // Affiliation at creation
            // What the island's providers read, by role.
            Vector3 offset = {};     // from the entity's position, turned with it
            Vector3 direction = {};  // the entity's facing before its orientation
            uint32_t value = 0u;
            uint32_t word = 0u;
            float floatValue = 0.0f;
            uint8_t byteValue = 0u;
            uint8_t flagMask = 0u;         // tested against the entity's current flag byte ...
            uint8_t flagTestEnabled = 0u;  // ... when this is set
            uint8_t flag1 = 0u;
            uint8_t flag2 = 0u;
            bool saved = false;  // the entity is stored with the chunk it stands in
            const void* pPointerValue = nullptr;
            const uint32_t* pList = nullptr;
            uint64_t listCount = 0u;
            InteractionData interactionData = {};
            // Whether a projectile thrown back out of a hit may fly at this entity.
            bool isAllowedAsLaunchFromHitTarget = true;
            // Whether a player's soft lock may take the entity as the focus target of an attack.
            bool isFocusTargetable = false;
            // Whether the players' hits on the entity count in the island's hit statistics (per enemy and player).
            bool trackHitStatistics = false;
            // The CRC of the entity's element (its damage school); 0 none. The island's enemy discovery list
            // shows it beside the enemy's name.
            uint32_t elementTypeCRC = 0u;
        };

        enum CreationParam : uint32_t
        {
            CreationParam_Affiliation = 0,
            CreationParam_Count = 1,
        };

        ComponentHeader header;
        const InitData* pInitData;
        uint32_t affiliation;     // Affiliation, current
        ComponentConnector flags;  // the entity's current flag byte (uint8); unbound: none

        static uint64_t getType();
        static int32_t create( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    };
    static_assert( offsetof( EntityConfigComponent, pInitData ) == 32u &&
                   offsetof( EntityConfigComponent, affiliation ) == 40u &&
                   offsetof( EntityConfigComponent, flags ) == 48u );

    // The registered type index of the "Config Component".
    uint64_t getConfigComponentTypeId();
    uint64_t registerEntityConfigComponent( ComponentTypeRegistry* pRegistry );
}
