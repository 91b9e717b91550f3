#pragma once

// The node types every island registers, in one fixed order: the position in the list is the registry index on
// every island. The node types whose behaviour belongs to the node families not built yet are registered with
// their records and the do-nothing callbacks of impact_node_standins.h.

#include "vx_impacts/sources/global/node_type_registry.h"

#include <cstdint>

namespace quor
{
    struct EnemyAreaSpawnDefinition;

    constexpr uint32_t ServerNodeTypeCount = 80u;

    // BaseNode, then the other 79 types in their order; false when the registry could not take one.
    bool registerServerNodeTypes( NodeTypeRegistry* pRegistry );
    // The slot of the type at a position of the list (the index it received, -1 before).
    const ImpactNodeTypeSlot* getServerNodeTypeSlot( uint32_t position );

    // The replacement enemy spawn definitions that live impacts put in place (at most 5); the island's respawn
    // planning reads them. Holds pointers into loaded descriptions only.
    struct EnemySpawnReplacements
    {
        static constexpr uint64_t Capacity = 5u;

        const EnemyAreaSpawnDefinition* pEntries[ Capacity ] = {};
        uint64_t count = 0u;

        // False when all five places are taken.
        bool add( const EnemyAreaSpawnDefinition* pDefinition );
        // The last entry moves into the place; false when the list does not hold it.
        bool remove( const EnemyAreaSpawnDefinition* pDefinition );
    };
}  // namespace quor
