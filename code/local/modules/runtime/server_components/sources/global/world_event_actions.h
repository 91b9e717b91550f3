#pragma once

#include <cstdint>

namespace quor
{
    // A world event's action, applied to an island: the reflected action record, the event's status record and the
    // island's context.
    using WorldEventActionFunction = void ( * )( const void* pAction, const void* pStatus, void* pIslandContext );

    struct WorldEventActionEntry
    {
        WorldEventActionFunction function;
        uint32_t key;  // signature CRC of the action's reflected struct
        uint32_t index;
        const char* pName;
    };

    // The actions an island's world events can take, by key.
    struct WorldEventActionRegistry
    {
        static constexpr uint32_t Capacity = 16u;
        static constexpr uint32_t UnregisteredIndex = 0xffffffffu;

        WorldEventActionEntry entries[ Capacity ];
        uint32_t count;

        // An entry with the same key keeps its place and is not replaced; its index is answered. An index variable
        // that already holds another index ends the process. UnregisteredIndex when the table is full.
        uint32_t registerAction( uint32_t* pIndexVariable, uint32_t key, WorldEventActionFunction function,
                                 const char* pName );
        const WorldEventActionEntry* findAction( uint32_t key ) const;
        // An empty registry.
        void clear();
        // Appends an entry for a key that is not there yet, without an index variable; false when the key is there
        // or the table is full.
        bool appendAction( uint32_t key, WorldEventActionFunction function, const char* pName );
        // Calls the first entry of the key; false when there is none.
        bool callAction( uint32_t key, const void* pAction, const void* pStatus, void* pIslandContext ) const;
        // The entry at the index, or null (with a trace) past the entries.
        const WorldEventActionEntry* getType( uint32_t index ) const;
    };
}
