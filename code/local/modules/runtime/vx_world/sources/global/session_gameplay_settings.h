#pragma once

#include <cstdint>

namespace quor
{
    // The bits of the session's gameplay settings word.
    enum SessionGameplaySettingsMask : uint32_t
    {
        SessionGameplaySettingsMask_EverythingIsMinable = 1u,
        SessionGameplaySettingsMask_DisableIslandModification = 2u,
        SessionGameplaySettingsMask_AllowFlyMode = 4u,
        SessionGameplaySettingsMask_IgnoreItemConsumption = 8u,
        SessionGameplaySettingsMask_DisablePortalUsage = 16u,
        SessionGameplaySettingsMask_IgnoreMiningTime = 32u,
        SessionGameplaySettingsMask_DisableLoot = 64u,
        SessionGameplaySettingsMask_GodMode = 128u,
        SessionGameplaySettingsMask_InfiniteMana = 256u,
        SessionGameplaySettingsMask_DisableGrowing = 512u,
        SessionGameplaySettingsMask_LockDownDayTime = 1024u,
        SessionGameplaySettingsMask_LockDownStartDayTime = 2048u,
        SessionGameplaySettingsMask_UseWorkshopModeDropTables = 4096u,
        SessionGameplaySettingsMask_AlwaysScaleIslandLevelToPlayer = 8192u,
        SessionGameplaySettingsMask_DisableSavingWorld = 16384u,
        SessionGameplaySettingsMask_DisableEnemyRespawning = 32768u,
        SessionGameplaySettingsMask_DisableSpawners = 65536u,
        SessionGameplaySettingsMask_DisablePersonalPets = 131072u,
        SessionGameplaySettingsMask_DisableDeathPenalties = 262144u,
    };

    // A missing settings word has no bit set.
    inline bool hasSessionGameplaySetting( const uint32_t* pSettings, uint32_t bit )
    {
        return pSettings != nullptr && ( *pSettings & bit ) != 0u;
    }
}  // namespace quor
