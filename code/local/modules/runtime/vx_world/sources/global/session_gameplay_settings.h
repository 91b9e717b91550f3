/*
 * Session gameplay settings are single-bit flags packed into one 32-bit word, with a namespace of
 * short-named constants for the same bits and a helper that tests bits in an optional word.
 * Callers pass a pointer to the settings word, and a null pointer reads as every setting off.
 */
#pragma once

#include <cstdint>

namespace quor
{
    // The bits of the session's gameplay settings word.
    enum SessionGameplaySettingsMask : uint32_t
    {
        // Each value is a distinct power of two, from 2^0 up to 2^18, so settings combine with |
        // and are tested with &. Nineteen bits are used, which leaves bits 19 to 31 free for new
        // settings.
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

    // The same bits by their short names, for code that reads one setting.
    namespace SessionGameplaySetting
    {
        // These are plain uint32_t constants with the same values as the enum, so a caller can
        // write SessionGameplaySetting::GodMode and pass it straight to hasSessionGameplaySetting.
        constexpr uint32_t EverythingIsMinable = SessionGameplaySettingsMask_EverythingIsMinable;
        constexpr uint32_t DisableIslandModification = SessionGameplaySettingsMask_DisableIslandModification;
        constexpr uint32_t AllowFlyMode = SessionGameplaySettingsMask_AllowFlyMode;
        constexpr uint32_t IgnoreItemConsumption = SessionGameplaySettingsMask_IgnoreItemConsumption;
        constexpr uint32_t DisablePortalUsage = SessionGameplaySettingsMask_DisablePortalUsage;
        constexpr uint32_t IgnoreMiningTime = SessionGameplaySettingsMask_IgnoreMiningTime;
        constexpr uint32_t DisableLoot = SessionGameplaySettingsMask_DisableLoot;
        constexpr uint32_t GodMode = SessionGameplaySettingsMask_GodMode;
        constexpr uint32_t InfiniteMana = SessionGameplaySettingsMask_InfiniteMana;
        constexpr uint32_t DisableGrowing = SessionGameplaySettingsMask_DisableGrowing;
        constexpr uint32_t LockDownDayTime = SessionGameplaySettingsMask_LockDownDayTime;
        constexpr uint32_t LockDownStartDayTime = SessionGameplaySettingsMask_LockDownStartDayTime;
        constexpr uint32_t UseWorkshopModeDropTables = SessionGameplaySettingsMask_UseWorkshopModeDropTables;
        constexpr uint32_t AlwaysScaleIslandLevelToPlayer = SessionGameplaySettingsMask_AlwaysScaleIslandLevelToPlayer;
        constexpr uint32_t DisableSavingWorld = SessionGameplaySettingsMask_DisableSavingWorld;
        constexpr uint32_t DisableEnemyRespawning = SessionGameplaySettingsMask_DisableEnemyRespawning;
        constexpr uint32_t DisableSpawners = SessionGameplaySettingsMask_DisableSpawners;
        constexpr uint32_t DisablePersonalPets = SessionGameplaySettingsMask_DisablePersonalPets;
        constexpr uint32_t DisableDeathPenalties = SessionGameplaySettingsMask_DisableDeathPenalties;
    }  // namespace SessionGameplaySetting

    // A missing settings word has no bit set.
    inline bool hasSessionGameplaySetting( const uint32_t* pSettings, uint32_t bit )
    {
        // With a mask of several bits this answers true when any one of them is set, not all. For
        // example, GodMode | InfiniteMana (384) against a word of 128 gives true. A bit of 0
        // always gives false.
        return pSettings != nullptr && ( *pSettings & bit ) != 0u;
    }
}  // namespace quor
