#pragma once

// The "Config Component" as far as the server's target search reads it: the entity's configuration (whether enemies
// may target it, what kind of creature it is) and its current affiliation. The gameplay component that owns the rest
// of it replaces this registration with its own under the same key.

#include "entity/sources/global/component_type_registry.h"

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
        };

        ComponentHeader header;
        const InitData* pInitData;
        uint32_t affiliation;  // Affiliation, current

        static uint64_t getType();
        static int32_t create( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    };
    static_assert( offsetof( EntityConfigComponent, pInitData ) == 32u &&
                   offsetof( EntityConfigComponent, affiliation ) == 40u );

    // The registered type index of the "Config Component".
    uint64_t getConfigComponentTypeId();
    uint64_t registerEntityConfigComponent( ComponentTypeRegistry* pRegistry );
}
