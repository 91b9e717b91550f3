#pragma once

// The game's achievements as the client reports them to the platforms' achievement services. The server neither
// reads the table nor tracks achievement progress through it.

#include <cstdint>

namespace quor
{
    struct AchievementDefinition
    {
        uint32_t index;            // position in the table
        uint32_t target;           // the count that completes it; 1 for one-off deeds
        const char* name;          // "NN_words", NN = index + 1
        const char* description;   // shown to the player
        uint64_t id;               // equal to index
        const char* platformName;  // "ACHI_" and index + 1 in three digits
        uint32_t platformNumber;   // first numeric platform id
        uint32_t platformKey;      // second numeric platform id
        // The 18-character id on a further platform service; those ids are assigned by that service and are not
        // known here: empty.
        const char* platformId;
    };

    struct AchievementDefinitionTable
    {
        const uint32_t* pOrder;  // 0 to count - 1, ascending
        const AchievementDefinition* pDefinitions;
        uint32_t count;
    };

    constexpr uint32_t AchievementCount = 29u;

    const AchievementDefinitionTable& getAchievementDefinitions();
}  // namespace quor
