#pragma once

// The loot records that content writes: the loot drop component's configuration (the content compiler writes a
// template's init data by the type its signature names) and the record a loot drop component saves.

#include "player_control/sources/global/item_controller.h"
#include "server_components/sources/global/server_component_reflection.h"

#include "dataschema/sources/global/reflection_declaration.h"
#include "dataschema/sources/global/math_reflection.h"

namespace quor
{
    // Saved with the entity under its own name.
    struct ServerLootDropSaveData
    {
        bool hasDroppedLoot;
    };
    QUOR_REFLECT_STRUCT( ServerLootDropSaveData, QUOR_MEMBER( hasDroppedLoot ) );

    QUOR_REFLECT_STRUCT( DropTable, QUOR_MEMBER_AS( dropTableCrc, &ReflectionType_crc32 ) );
    QUOR_REFLECT_STRUCT( LevelScaleDropTableEntry, QUOR_MEMBER( islandLevel ), QUOR_MEMBER( table ) );

    QUOR_REFLECT_SCOPE( ServerLootDropComponent );
    QUOR_REFLECT_STRUCT_WITH( ServerLootDropComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerLootDropComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerLootDropComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER_AS( dropTableCrc, &ReflectionType_crc32 ),
                              QUOR_MEMBER_AS( lootDropStyle, getReflectionType< LootDropStyle >() ),
                              QUOR_MEMBER( islandLevelScaleDropTables ), QUOR_MEMBER( workshopModeDropTable ),
                              QUOR_MEMBER( triggerManually ), QUOR_MEMBER( lootDropTableItemDuration ),
                              QUOR_MEMBER( lootDropAngleYRelativeRotation ), QUOR_MEMBER( lootDropAngleYDiversion ),
                              QUOR_MEMBER( saveHasDroppedLoot ), QUOR_MEMBER( offset ) );

    // Adds the module's table of reflected types (the application's registration step calls it).
    bool registerLootReflectionTypes();
}  // namespace quor
