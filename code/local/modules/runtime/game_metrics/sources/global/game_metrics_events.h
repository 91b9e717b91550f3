/*
 * Declares the payload structs of the game's metrics events and the enums they carry, then
 * describes each to the reflection system. All but two structs derive from MetricsEventBase,
 * either directly or through one of the intermediate bases (hit, mission, performance, in-game
 * performance, pregame universe). Each reflection entry gives a signatureCrc, a parent through
 * pBaseType and the struct's own members in declaration order. Consumers such as
 * AchievementEventHandler compare an event's type with a struct's signatureCrc before casting a
 * MetricsEventBase pointer to that struct, so a struct's layout and its reflection entry must
 * change together.
 */
#pragma once

#include "dataschema/sources/global/guid_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "metrics/sources/global/metrics_events.h"
#include "player_control/sources/global/equipment_slot.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstdint>

// The game's metrics events beside those of the analytics upload (metrics_events.h), with the enums only they use.
// GUIDs, universe sizes and gameplay modes are the world's own types. The server raises the first group; the game
// client raises the ones after MetricsEventGameEnded (see metrics_client_events.h).

namespace quor
{
    // The cause stored in MetricsEventPlayerDied. The int32_t backing fixes its size inside the
    // event layout.
    enum PlayerDeathCause : int32_t
    {
        PlayerDeathCause_Pitfall = 0,
        PlayerDeathCause_Enemy = 1,
    };

    // The attribute raised in MetricsEventAttributeLevelUp. Values 0 to 5 are each given a display
    // name by the reflection below.
    enum AttributeType : int32_t
    {
        AttributeType_Constitution = 0,
        AttributeType_Strength = 1,
        AttributeType_Wisdom = 2,
        AttributeType_Intelligence = 3,
        AttributeType_Agility = 4,
        AttributeType_Dexterity = 5,
    };

    // Carried by every hit event. The achievement handler treats a hit as damage only for Normal,
    // Increased and Decreased; all other values, mining ones included, are ignored there.
    enum DamageEffectiveness : int32_t
    {
        DamageEffectiveness_Normal = 0,
        DamageEffectiveness_Heal = 1,
        DamageEffectiveness_Immunity = 2,
        DamageEffectiveness_Missed = 3,
        DamageEffectiveness_Increased = 4,
        DamageEffectiveness_Decreased = 5,
        DamageEffectiveness_MiningNormal = 6,
        DamageEffectiveness_MiningIncreased = 7,
        DamageEffectiveness_MiningDecreased = 8,
        DamageEffectiveness_UnMineable = 9,
        DamageEffectiveness_ManaLoss = 10,
        DamageEffectiveness_ManaGain = 11,
        DamageEffectiveness_CheatDeath = 12,
        // Equals the number of values before it (0 to 12), and the reflection also gives it the
        // name "Count".
        DamageEffectiveness_Count = 13,
    };

    // Where the game ended, stored in MetricsEventGameEnded.endLocation.
    enum MetricsGameEndLocation : int32_t
    {
        MetricsGameEndLocation_Titlescreen = 0,
        MetricsGameEndLocation_Ingame_UI = 1,
        MetricsGameEndLocation_Unknown = 2,
    };

    // The visibility carried by MetricsEventUniversePublished.
    enum MetricsWorkshopVisibility : int32_t
    {
        MetricsWorkshopVisibility_Public = 0,
        MetricsWorkshopVisibility_Friends = 1,
        MetricsWorkshopVisibility_Private = 2,
    };

    // The creationMethod of MetricsEventIslandCreated. The reflection below gives a name only to
    // Copy.
    enum IslandCreationMethod : int32_t
    {
        IslandCreationMethod_None = 0,
        IslandCreationMethod_Copy = 1,
    };


    // Shared payload of MetricsEventPlayerHit and MetricsEventEnemyHit, neither of which adds
    // fields. A pointer to either can therefore be read through this base, as the achievement
    // handler does after matching the enemy-hit type. The name and type fields hold pointers to
    // text, not the text itself.
    struct MetricsEventHitBase : MetricsEventBase
    {
        uint16_t entityId;
        uint32_t entityTemplate;
        const char* entityName;
        uint32_t itemId;
        const char* itemName;
        const char* itemType;
        // Must be above zero, together with an accepted effectiveness, for the achievement handler
        // to count the hit.
        float damage;
        DamageEffectiveness damageEffectiveness;
        float pushbackValue;
        bool isCrit;
    };

    // Shared by MetricsEventMissionStarted and MetricsEventMissionCompleted, which add nothing, so
    // the two events differ only in their reflected signatureCrc.
    struct MetricsEventMissionBase : MetricsEventBase
    {
        bool isTutorial;
        bool isEventQuest;
        uint32_t missionID;
        const char* missionName;
    };

    // Root of the performance events: MetricsEventServerPerformance derives from it directly, and
    // the client and island-server ones derive from it through MetricsEventIngamePerformanceBase.
    struct MetricsEventPerformanceBase : MetricsEventBase
    {
        float frameTimeAvg;
        float frameTimeStdDev;
    };

    // Adds the entity count and island size that only in-game performance reports have. The entity
    // count is uint16_t, so it holds 0 to 65535.
    struct MetricsEventIngamePerformanceBase : MetricsEventPerformanceBase
    {
        uint16_t entityCount;
        UniverseSize islandSize;
    };

    // Identifies the universe for the pregame events: universe created, deleted and published, and
    // island created and deleted all derive from it.
    struct MetricsEventPregameUniverseBase : MetricsEventBase
    {
        Guid universeGuid;
        UniverseSize universeSize;
        GameplayMode gameplayMode;
    };

    struct MetricsEventAchievementFulfilled : MetricsEventBase
    {
        uint32_t achievementId;
    };

    struct MetricsEventCraftingstationUpgradeStarted : MetricsEventBase
    {
        uint32_t recipeId;
    };

    struct MetricsEventItemCraftingStarted : MetricsEventBase
    {
        uint32_t recipeId;
        uint32_t itemId;
        uint16_t itemCount;
    };

    // Has no fields of its own; the event's type alone says that a portal was used.
    struct MetricsEventPortalUsed : MetricsEventBase
    {
    };

    // Unlike MetricsEventItemCraftingStarted, this event also carries the item's name and type as
    // text pointers.
    struct MetricsEventItemCrafted : MetricsEventBase
    {
        uint32_t recipeId;
        uint32_t itemId;
        const char* itemName;
        const char* itemType;
        uint16_t itemCount;
    };

    struct MetricsEventPlayerDied : MetricsEventBase
    {
        PlayerDeathCause causeOfDeath;
        uint16_t entityId;
        uint32_t entityTemplate;
        const char* entityName;
    };

    // The planet, cluster and island ids are single bytes, so each lies in 0 to 255;
    // MetricsEventIslandUnlocked uses the same triple.
    struct MetricsEventLevelChanged : MetricsEventBase
    {
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
    };

    struct MetricsEventPlayerLeftIsland : MetricsEventBase
    {
        float timeSpentOnLevel;
    };

    struct MetricsEventIslandUnlocked : MetricsEventBase
    {
        uint8_t unlockedPlanetId;
        uint8_t unlockedClusterId;
        uint8_t unlockedIslandId;
    };

    struct MetricsEventMissionStarted : MetricsEventMissionBase
    {
    };

    struct MetricsEventMissionCompleted : MetricsEventMissionBase
    {
    };

    // talentName is a 16-byte buffer held inside the event, unlike the pointer names elsewhere. A
    // name of 16 or more characters leaves no room for a terminator.
    struct MetricsEventTalentSelected : MetricsEventBase
    {
        uint8_t talentLevel;
        uint8_t talentSelection;
        char talentName[ 16 ];
    };

    struct MetricsEventAttributeLevelUp : MetricsEventBase
    {
        AttributeType attributeType;
    };

    // Same layout as MetricsEventVoxelPlaced; the two are told apart only by their signatureCrc.
    struct MetricsEventVoxelMined : MetricsEventBase
    {
        uint8_t voxelType;
        const char* voxelName;
    };

    struct MetricsEventVoxelPlaced : MetricsEventBase
    {
        uint8_t voxelType;
        const char* voxelName;
    };

    // Same layout as MetricsEventPropPlaced; only the reflected signatureCrc separates them.
    struct MetricsEventPropMined : MetricsEventBase
    {
        uint32_t entityTemplate;
        const char* entityName;
    };

    struct MetricsEventPropPlaced : MetricsEventBase
    {
        uint32_t entityTemplate;
        const char* entityName;
    };

    // Extends the single-voxel event with counts. Its reflection names MetricsEventVoxelMined as
    // parent, so the voxel fields are described there rather than repeated. Both counts are
    // uint16_t, capping them at 65535.
    struct MetricsEventVoxelsMined : MetricsEventVoxelMined
    {
        uint16_t minedCount;
        uint16_t itemCount;
    };

    struct MetricsEventVoxelsPlaced : MetricsEventVoxelPlaced
    {
        uint16_t placedCount;
        uint16_t itemCount;
    };

    // Like MetricsEventVoxelsMined, this adds uint16_t counts on top of the single-prop event that
    // is its C++ and reflection parent.
    struct MetricsEventPropsMined : MetricsEventPropMined
    {
        uint16_t minedCount;
        uint16_t itemCount;
    };

    struct MetricsEventPropsPlaced : MetricsEventPropPlaced
    {
        uint16_t placedCount;
        uint16_t itemCount;
    };

    // Same layout as MetricsEventEquipmentUnequipped; the slot type is reflected in this header
    // even though it is declared elsewhere.
    struct MetricsEventEquipmentEquipped : MetricsEventBase
    {
        EquipmentSlotType equipmentSlotType;
        uint32_t itemId;
        const char* itemName;
        const char* itemType;
    };

    struct MetricsEventEquipmentUnequipped : MetricsEventBase
    {
        EquipmentSlotType equipmentSlotType;
        uint32_t itemId;
        const char* itemName;
        const char* itemType;
    };

    // No fields beyond the hit base; only its signatureCrc distinguishes it from
    // MetricsEventEnemyHit.
    struct MetricsEventPlayerHit : MetricsEventHitBase
    {
    };

    // The type the achievement handler subscribes to for per-player hit flags.
    struct MetricsEventEnemyHit : MetricsEventHitBase
    {
    };

    // The achievement handler reads entityTemplate from this event and compares it with the boss
    // and minion templates.
    struct MetricsEventEnemyKilled : MetricsEventBase
    {
        uint16_t entityId;
        uint32_t entityTemplate;
        const char* entityName;
        bool isUnique;
    };

    // A separate kill event with per-kill hit statistics. It derives from MetricsEventBase, not
    // from MetricsEventEnemyKilled, so code that casts to MetricsEventEnemyKilled must not accept
    // it. Hit and crit counts are uint8_t, so each holds 0 to 255.
    struct MetricsEventEnemyKilled2 : MetricsEventBase
    {
        uint16_t entityId;
        uint32_t entityTemplate;
        const char* entityName;
        uint8_t hitsDealt;
        uint8_t critsDealt;
        float damageDealt;
        uint8_t hitsReceived;
        uint8_t critsReceived;
        float damageReceived;
        uint32_t itemId;
        const char* itemName;
        const char* itemType;
    };

    struct MetricsEventPlayerJoined : MetricsEventBase
    {
        bool hasLocalGuest;
    };

    struct MetricsEventPlayerLeft : MetricsEventBase
    {
        float timeSpentInGame;
    };

    // Marks a multiplayer session's start; isDedicatedServer tells dedicated hosting apart from
    // the other case.
    struct MetricsEventMultiplayerGameStarted : MetricsEventBase
    {
        bool isDedicatedServer;
    };

    struct MetricsEventMultiplayerGameEnded : MetricsEventBase
    {
    };

    // Three phase times of server start-up as unsigned 32-bit values; their unit is not stated
    // here.
    struct MetricsEventServerLoadingTime : MetricsEventBase
    {
        uint32_t loadResourcesTime;
        uint32_t createSessionTime;
        uint32_t loadUniverseTime;
    };

    // One time per island loading step, declared and reflected in the same order.
    struct MetricsEventIslandServerLoadingTime : MetricsEventBase
    {
        UniverseSize islandSize;
        uint32_t loadingIslandHeaderTime;
        uint32_t loadingIslandThemeTime;
        uint32_t generateIslandTime;
        uint32_t playOnEnterTime;
        uint32_t createVoxelFluidTime;
        uint32_t loadingIslandTime;
        uint32_t vaporizeFluidTime;
        uint32_t growSimulationTime;
        uint32_t islandAnalysisTime;
        uint32_t step10Time;
        uint32_t saveWorldTime;
    };

    // Adds island-server and player counts as single bytes, so each is 0 to 255, to the frame-time
    // fields of the base.
    struct MetricsEventServerPerformance : MetricsEventPerformanceBase
    {
        uint8_t islandServerCount;
        uint8_t playerCount;
    };

    // The island-server report of in-game performance, adding a one-byte player count.
    struct MetricsEventIslandServerPerformance : MetricsEventIngamePerformanceBase
    {
        uint8_t playerCount;
    };

    struct MetricsEventGameEnded : MetricsEventBase
    {
        MetricsGameEndLocation endLocation;
    };

    // characterName is a 128-byte inline buffer, the largest text field in these events. The
    // appearance choices are plain uint32_t values and characterID is a Guid.
    struct MetricsEventCharacterCreated : MetricsEventBase
    {
        char characterName[ 128 ];
        int32_t characterGender;
        uint32_t characterClass;
        uint32_t characterHairModel;
        uint32_t characterBeardModel;
        uint32_t characterEarModel;
        uint32_t characterEyeShapeTexture;
        uint32_t characterPupilTexture;
        uint32_t characterMouthTexture;
        uint32_t characterVoicePack;
        Guid characterID;
    };

    // No fields of its own; the pregame base carries the universe's guid, size and mode.
    struct MetricsEventUniverseCreated : MetricsEventPregameUniverseBase
    {
    };

    struct MetricsEventUniverseDeleted : MetricsEventPregameUniverseBase
    {
    };

    // Adds the workshop visibility chosen when the universe was published.
    struct MetricsEventUniversePublished : MetricsEventPregameUniverseBase
    {
        MetricsWorkshopVisibility workshopVisibility;
    };

    // Adds the island's position triple and size to the universe fields. theme is a pointer to
    // text, terrain a raw int32_t and creationMethod an IslandCreationMethod.
    struct MetricsEventIslandCreated : MetricsEventPregameUniverseBase
    {
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
        UniverseSize islandSize;
        const char* theme;
        int32_t terrain;
        IslandCreationMethod creationMethod;
    };

    // Carries the same position triple as MetricsEventIslandCreated, but none of its other fields.
    struct MetricsEventIslandDeleted : MetricsEventPregameUniverseBase
    {
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
    };

    // option is a pointer, whereas action is an inline 32-byte buffer.
    struct MetricsEventOptions : MetricsEventBase
    {
        const char* option;
        char action[ 32 ];
    };

    // Carries nothing, not even a type.
    struct MetricsEventServerIslandLoadPerformance
    {
        // The single byte gives the struct a member; its reflection entry lists no members and no
        // parent.
        uint8_t unused;
    };

    // Carries nothing, not even a type.
    struct MetricsEventClientIslandLoadPerformance
    {
        uint8_t unused;
    };

    // The client's in-game performance report, adding whether a local guest plays.
    struct MetricsEventClientPerformance : MetricsEventIngamePerformanceBase
    {
        bool hasLocalGuest;
    };

    // One time per client loading step, declared and reflected in the same order, after the island
    // size.
    struct MetricsEventClientLoadingTime : MetricsEventBase
    {
        UniverseSize islandSize;
        uint32_t loadResourcesTime;
        uint32_t loginTime;
        uint32_t waitForServerDataTime;
        uint32_t loadingIslandTime;
        uint32_t initPlayTime;
        uint32_t loadingFluidTime;
        uint32_t loadingWorldTime;
        uint32_t loadingIslandThemeTime;
        uint32_t loadingEntityTemplatesTime;
        uint32_t voxelWorldLightingTime;
    };

    // Has no fields of its own; its type alone carries the information.
    struct MetricsEventNewPlayer : MetricsEventBase
    {
    };

    // clientVersion holds 8 bytes and userLocale holds 6, both inline, so longer text cannot fit
    // with a terminator.
    struct MetricsEventGameStarted : MetricsEventBase
    {
        char clientVersion[ 8 ];
        char userLocale[ 6 ];
    };

    // Mixes inline buffers of 64, 256, 32, 7 and 3 bytes with operatingSystem, which is a pointer.
    struct MetricsEventClientDevice : MetricsEventBase
    {
        char deviceName[ 64 ];
        char hardwareVersion2[ 256 ];
        const char* operatingSystem;
        char operatingSystemVersion[ 32 ];
        char timezoneOffset[ 7 ];
        char userLanguage[ 3 ];
    };
    // QUOR_REFLECT_ENUM pairs each listed value with its display name. Only the values listed for
    // an enum get a name.
    QUOR_REFLECT_ENUM( PlayerDeathCause, QUOR_ENUM_NAMED_VALUE( "Pitfall", PlayerDeathCause_Pitfall ), QUOR_ENUM_NAMED_VALUE( "Enemy", PlayerDeathCause_Enemy ) );
    QUOR_REFLECT_ENUM( AttributeType, QUOR_ENUM_NAMED_VALUE( "Constitution", AttributeType_Constitution ), QUOR_ENUM_NAMED_VALUE( "Strength", AttributeType_Strength ), QUOR_ENUM_NAMED_VALUE( "Wisdom", AttributeType_Wisdom ), QUOR_ENUM_NAMED_VALUE( "Intelligence", AttributeType_Intelligence ), QUOR_ENUM_NAMED_VALUE( "Agility", AttributeType_Agility ), QUOR_ENUM_NAMED_VALUE( "Dexterity", AttributeType_Dexterity ) );
    // EquipmentSlotType is reflected here because the equip and unequip events carry it.
    QUOR_REFLECT_ENUM( EquipmentSlotType, QUOR_ENUM_NAMED_VALUE( "HandRight", EquipmentSlotType_HandRight ), QUOR_ENUM_NAMED_VALUE( "Head", EquipmentSlotType_Head ), QUOR_ENUM_NAMED_VALUE( "Torso", EquipmentSlotType_Torso ), QUOR_ENUM_NAMED_VALUE( "Arms", EquipmentSlotType_Arms ), QUOR_ENUM_NAMED_VALUE( "Legs", EquipmentSlotType_Legs ), QUOR_ENUM_NAMED_VALUE( "Cape", EquipmentSlotType_Cape ), QUOR_ENUM_NAMED_VALUE( "RingRight", EquipmentSlotType_RingRight ), QUOR_ENUM_NAMED_VALUE( "RingLeft", EquipmentSlotType_RingLeft ), QUOR_ENUM_NAMED_VALUE( "DirectUse", EquipmentSlotType_DirectUse ), QUOR_ENUM_NAMED_VALUE( "Count", EquipmentSlotType_Count ) );
    // All fourteen values are named, Count included.
    QUOR_REFLECT_ENUM( DamageEffectiveness, QUOR_ENUM_NAMED_VALUE( "Normal", DamageEffectiveness_Normal ), QUOR_ENUM_NAMED_VALUE( "Heal", DamageEffectiveness_Heal ), QUOR_ENUM_NAMED_VALUE( "Immunity", DamageEffectiveness_Immunity ), QUOR_ENUM_NAMED_VALUE( "Missed", DamageEffectiveness_Missed ), QUOR_ENUM_NAMED_VALUE( "Increased", DamageEffectiveness_Increased ), QUOR_ENUM_NAMED_VALUE( "Decreased", DamageEffectiveness_Decreased ), QUOR_ENUM_NAMED_VALUE( "MiningNormal", DamageEffectiveness_MiningNormal ), QUOR_ENUM_NAMED_VALUE( "MiningIncreased", DamageEffectiveness_MiningIncreased ), QUOR_ENUM_NAMED_VALUE( "MiningDecreased", DamageEffectiveness_MiningDecreased ), QUOR_ENUM_NAMED_VALUE( "UnMineable", DamageEffectiveness_UnMineable ), QUOR_ENUM_NAMED_VALUE( "ManaLoss", DamageEffectiveness_ManaLoss ), QUOR_ENUM_NAMED_VALUE( "ManaGain", DamageEffectiveness_ManaGain ), QUOR_ENUM_NAMED_VALUE( "CheatDeath", DamageEffectiveness_CheatDeath ), QUOR_ENUM_NAMED_VALUE( "Count", DamageEffectiveness_Count ) );
    QUOR_REFLECT_ENUM( MetricsGameEndLocation, QUOR_ENUM_NAMED_VALUE( "Titlescreen", MetricsGameEndLocation_Titlescreen ), QUOR_ENUM_NAMED_VALUE( "Ingame_UI", MetricsGameEndLocation_Ingame_UI ), QUOR_ENUM_NAMED_VALUE( "Unknown", MetricsGameEndLocation_Unknown ) );
    QUOR_REFLECT_ENUM( MetricsWorkshopVisibility, QUOR_ENUM_NAMED_VALUE( "Public", MetricsWorkshopVisibility_Public ), QUOR_ENUM_NAMED_VALUE( "Friends", MetricsWorkshopVisibility_Friends ), QUOR_ENUM_NAMED_VALUE( "Private", MetricsWorkshopVisibility_Private ) );
    // None (0) is not listed, so only Copy has a reflected name.
    QUOR_REFLECT_ENUM( IslandCreationMethod, QUOR_ENUM_NAMED_VALUE( "Copy", IslandCreationMethod_Copy ) );
    // signatureCrc is the value an event's type is compared with, pBaseType names the reflected
    // parent matching the C++ base, and QUOR_MEMBER lists the struct's own fields in declaration
    // order.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventHitBase,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x2e5e2800u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( entityId ), QUOR_MEMBER( entityTemplate ), QUOR_MEMBER( entityName ), QUOR_MEMBER( itemId ), QUOR_MEMBER( itemName ), QUOR_MEMBER( itemType ), QUOR_MEMBER( damage ), QUOR_MEMBER( damageEffectiveness ), QUOR_MEMBER( pushbackValue ), QUOR_MEMBER( isCrit ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventMissionBase,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xd2474cf7u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( isTutorial ), QUOR_MEMBER( isEventQuest ), QUOR_MEMBER( missionID ), QUOR_MEMBER( missionName ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPerformanceBase,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x68979f39u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( frameTimeAvg ), QUOR_MEMBER( frameTimeStdDev ) );
    // Chains to MetricsEventPerformanceBase, so the client and island-server performance events
    // sit three levels below MetricsEventBase.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventIngamePerformanceBase,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xda1733e7u, .pBaseType = getReflectionType< MetricsEventPerformanceBase >() ),
                              QUOR_MEMBER( entityCount ), QUOR_MEMBER( islandSize ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPregameUniverseBase,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x7011a08fu, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( universeGuid ), QUOR_MEMBER( universeSize ), QUOR_MEMBER( gameplayMode ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventAchievementFulfilled,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xe9b0f1b0u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( achievementId ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventCraftingstationUpgradeStarted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x50aae88du, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( recipeId ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventItemCraftingStarted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x0d2828fau, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( recipeId ), QUOR_MEMBER( itemId ), QUOR_MEMBER( itemCount ) );
    // Reflected with a parent but no members, matching the empty struct.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPortalUsed,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x86d8db05u, .pBaseType = getReflectionType< MetricsEventBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventItemCrafted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x109812aau, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( recipeId ), QUOR_MEMBER( itemId ), QUOR_MEMBER( itemName ), QUOR_MEMBER( itemType ), QUOR_MEMBER( itemCount ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPlayerDied,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x078d7856u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( causeOfDeath ), QUOR_MEMBER( entityId ), QUOR_MEMBER( entityTemplate ), QUOR_MEMBER( entityName ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventLevelChanged,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x67b59d15u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( planetId ), QUOR_MEMBER( clusterId ), QUOR_MEMBER( islandId ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPlayerLeftIsland,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xe02d4526u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( timeSpentOnLevel ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventIslandUnlocked,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x4b80e4d4u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( unlockedPlanetId ), QUOR_MEMBER( unlockedClusterId ), QUOR_MEMBER( unlockedIslandId ) );
    // Neither mission event lists members; the mission base described above holds them all.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventMissionStarted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xe9e2a920u, .pBaseType = getReflectionType< MetricsEventMissionBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventMissionCompleted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xb6b269eau, .pBaseType = getReflectionType< MetricsEventMissionBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventTalentSelected,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x7608d713u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( talentLevel ), QUOR_MEMBER( talentSelection ), QUOR_MEMBER( talentName ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventAttributeLevelUp,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xd2c7c991u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( attributeType ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventVoxelMined,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xdd736212u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( voxelType ), QUOR_MEMBER( voxelName ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventVoxelPlaced,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xb467501au, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( voxelType ), QUOR_MEMBER( voxelName ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPropMined,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x51b708b7u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( entityTemplate ), QUOR_MEMBER( entityName ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPropPlaced,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x06fa543eu, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( entityTemplate ), QUOR_MEMBER( entityName ) );
    // The parent is MetricsEventVoxelMined rather than MetricsEventBase, following the C++
    // inheritance.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventVoxelsMined,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x4b575711u, .pBaseType = getReflectionType< MetricsEventVoxelMined >() ),
                              QUOR_MEMBER( minedCount ), QUOR_MEMBER( itemCount ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventVoxelsPlaced,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x5906ca04u, .pBaseType = getReflectionType< MetricsEventVoxelPlaced >() ),
                              QUOR_MEMBER( placedCount ), QUOR_MEMBER( itemCount ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPropsMined,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x756d464fu, .pBaseType = getReflectionType< MetricsEventPropMined >() ),
                              QUOR_MEMBER( minedCount ), QUOR_MEMBER( itemCount ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPropsPlaced,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x9f20630du, .pBaseType = getReflectionType< MetricsEventPropPlaced >() ),
                              QUOR_MEMBER( placedCount ), QUOR_MEMBER( itemCount ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventEquipmentEquipped,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x937bb5b4u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( equipmentSlotType ), QUOR_MEMBER( itemId ), QUOR_MEMBER( itemName ), QUOR_MEMBER( itemType ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventEquipmentUnequipped,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x6b398aeau, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( equipmentSlotType ), QUOR_MEMBER( itemId ), QUOR_MEMBER( itemName ), QUOR_MEMBER( itemType ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPlayerHit,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x10528b3cu, .pBaseType = getReflectionType< MetricsEventHitBase >() ) );
    // The signatureCrc here is what the achievement handler's enemy-hit check compares with
    // pEvent->type.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventEnemyHit,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x59186d48u, .pBaseType = getReflectionType< MetricsEventHitBase >() ) );
    // The achievement handler's kill check compares pEvent->type with this signatureCrc before
    // reading entityTemplate.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventEnemyKilled,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x96e0355bu, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( entityId ), QUOR_MEMBER( entityTemplate ), QUOR_MEMBER( entityName ), QUOR_MEMBER( isUnique ) );
    // Reflects every field of the second kill event, in declaration order.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventEnemyKilled2,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x1122a566u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( entityId ), QUOR_MEMBER( entityTemplate ), QUOR_MEMBER( entityName ), QUOR_MEMBER( hitsDealt ), QUOR_MEMBER( critsDealt ), QUOR_MEMBER( damageDealt ), QUOR_MEMBER( hitsReceived ), QUOR_MEMBER( critsReceived ), QUOR_MEMBER( damageReceived ), QUOR_MEMBER( itemId ), QUOR_MEMBER( itemName ), QUOR_MEMBER( itemType ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPlayerJoined,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x9230751eu, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( hasLocalGuest ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventPlayerLeft,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x089c8748u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( timeSpentInGame ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventMultiplayerGameStarted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x22414c56u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( isDedicatedServer ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventMultiplayerGameEnded,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x987e2977u, .pBaseType = getReflectionType< MetricsEventBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventServerLoadingTime,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x9bba8004u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( loadResourcesTime ), QUOR_MEMBER( createSessionTime ), QUOR_MEMBER( loadUniverseTime ) );
    // Lists the island size first, then each loading-step time in declaration order.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventIslandServerLoadingTime,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xcf69d9f3u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( islandSize ), QUOR_MEMBER( loadingIslandHeaderTime ), QUOR_MEMBER( loadingIslandThemeTime ), QUOR_MEMBER( generateIslandTime ), QUOR_MEMBER( playOnEnterTime ), QUOR_MEMBER( createVoxelFluidTime ), QUOR_MEMBER( loadingIslandTime ), QUOR_MEMBER( vaporizeFluidTime ), QUOR_MEMBER( growSimulationTime ), QUOR_MEMBER( islandAnalysisTime ), QUOR_MEMBER( step10Time ), QUOR_MEMBER( saveWorldTime ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventServerPerformance,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xe12836b5u, .pBaseType = getReflectionType< MetricsEventPerformanceBase >() ),
                              QUOR_MEMBER( islandServerCount ), QUOR_MEMBER( playerCount ) );
    // The parent is the in-game performance base, which in turn chains to the performance base.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventIslandServerPerformance,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xee8a96eeu, .pBaseType = getReflectionType< MetricsEventIngamePerformanceBase >() ),
                              QUOR_MEMBER( playerCount ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventGameEnded,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x73229618u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( endLocation ) );
    // Reflects the inline name buffer, the appearance choices and the Guid, in declaration order.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventCharacterCreated,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xbcda41c1u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( characterName ), QUOR_MEMBER( characterGender ), QUOR_MEMBER( characterClass ), QUOR_MEMBER( characterHairModel ), QUOR_MEMBER( characterBeardModel ), QUOR_MEMBER( characterEarModel ), QUOR_MEMBER( characterEyeShapeTexture ), QUOR_MEMBER( characterPupilTexture ), QUOR_MEMBER( characterMouthTexture ), QUOR_MEMBER( characterVoicePack ), QUOR_MEMBER( characterID ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventUniverseCreated,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xa6a34ec8u, .pBaseType = getReflectionType< MetricsEventPregameUniverseBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventUniverseDeleted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x6a76a52fu, .pBaseType = getReflectionType< MetricsEventPregameUniverseBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventUniversePublished,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x08e89292u, .pBaseType = getReflectionType< MetricsEventPregameUniverseBase >() ),
                              QUOR_MEMBER( workshopVisibility ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventIslandCreated,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xc6bac174u, .pBaseType = getReflectionType< MetricsEventPregameUniverseBase >() ),
                              QUOR_MEMBER( planetId ), QUOR_MEMBER( clusterId ), QUOR_MEMBER( islandId ), QUOR_MEMBER( islandSize ), QUOR_MEMBER( theme ), QUOR_MEMBER( terrain ), QUOR_MEMBER( creationMethod ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventIslandDeleted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x22f810ecu, .pBaseType = getReflectionType< MetricsEventPregameUniverseBase >() ),
                              QUOR_MEMBER( planetId ), QUOR_MEMBER( clusterId ), QUOR_MEMBER( islandId ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventOptions,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xf7b04b91u, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( option ), QUOR_MEMBER( action ) );
    // Neither load-performance struct is given a parent or members, matching their lack of a
    // MetricsEventBase base.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventServerIslandLoadPerformance, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xedca8d17u ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventClientIslandLoadPerformance, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xddf72ecau ) );
    // Chains to MetricsEventIngamePerformanceBase, like the island-server report, and adds only
    // hasLocalGuest.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventClientPerformance,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x6daa225fu, .pBaseType = getReflectionType< MetricsEventIngamePerformanceBase >() ),
                              QUOR_MEMBER( hasLocalGuest ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventClientLoadingTime,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x6263b5fcu, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( islandSize ), QUOR_MEMBER( loadResourcesTime ), QUOR_MEMBER( loginTime ), QUOR_MEMBER( waitForServerDataTime ), QUOR_MEMBER( loadingIslandTime ), QUOR_MEMBER( initPlayTime ), QUOR_MEMBER( loadingFluidTime ), QUOR_MEMBER( loadingWorldTime ), QUOR_MEMBER( loadingIslandThemeTime ), QUOR_MEMBER( loadingEntityTemplatesTime ), QUOR_MEMBER( voxelWorldLightingTime ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventNewPlayer,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x61ced9c9u, .pBaseType = getReflectionType< MetricsEventBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventGameStarted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x19d8d85du, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( clientVersion ), QUOR_MEMBER( userLocale ) );
    // Reflects the device text fields, the inline buffers and the operatingSystem pointer alike,
    // in declaration order.
    QUOR_REFLECT_STRUCT_WITH( MetricsEventClientDevice,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x1c9cba1cu, .pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( deviceName ), QUOR_MEMBER( hardwareVersion2 ), QUOR_MEMBER( operatingSystem ), QUOR_MEMBER( operatingSystemVersion ), QUOR_MEMBER( timezoneOffset ), QUOR_MEMBER( userLanguage ) );

    // Registers the game's metrics event types and those of the analytics upload (a module's registration
    // function).
    bool registerGameMetricsReflectionTypes();
}  // namespace quor
