#pragma once

#include <cstdint>

namespace quor
{
    // The bits of the session's gameplay settings word that the island's saving and island switching read.
    enum SessionGameplaySettingsMask : uint32_t
    {
        SessionGameplaySettingsMask_DisableIslandModification = 2u,
        SessionGameplaySettingsMask_DisablePortalUsage = 16u,
        SessionGameplaySettingsMask_DisableLoot = 64u,
        SessionGameplaySettingsMask_DisableGrowing = 512u,
        SessionGameplaySettingsMask_LockDownDayTime = 1024u,
        SessionGameplaySettingsMask_LockDownStartDayTime = 2048u,
        SessionGameplaySettingsMask_AlwaysScaleIslandLevelToPlayer = 8192u,
        SessionGameplaySettingsMask_DisableSavingWorld = 16384u,
        SessionGameplaySettingsMask_DisableEnemyRespawning = 32768u,
        SessionGameplaySettingsMask_DisableDeathPenalties = 0x40000u,
    };

    // A missing settings word has no bit set.
    inline bool hasSessionGameplaySetting( const uint32_t* pSettings, uint32_t bit )
    {
        return pSettings != nullptr && ( *pSettings & bit ) != 0u;
    }
}  // namespace quor
