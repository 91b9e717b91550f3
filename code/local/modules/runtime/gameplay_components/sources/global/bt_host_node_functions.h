#pragma once

// The Basic BT Host's node functions: offering and running interactions, timers, sockets, connectors, constants
// and its state, gameplay events, standing still, and despawning itself, the enemies or a template's entities. Each takes the Basic BT Host context (a context of another kind answers
// Failed) and its leaf's parameter record; a record of the wrong type answers Failed instead of being misread.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct BTFunctionTable;

    // Puts the functions of this file into a Basic BT Host table (the others keep what they have).
    void installBasicBTHostNodeFunctions( BTFunctionTable* pTable );
    // Creates the island's Basic BT Host table with the functions built so far; false when out of memory.
    bool createBasicBTHostFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator );
}  // namespace quor
