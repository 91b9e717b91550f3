/*
 * Checks at compile time that the reflected server component types still match their components,
 * then gathers them into one table named "servercomponents" and hands it to the reflection
 * registry. The static_asserts tie two init data signatures to their component's TypeCrc and fix
 * the sizes of the spawner types, so a mismatch stops the build.
 */
#include "server_components/sources/global/server_component_reflection.h"

namespace quor
{
    // A template's init data is matched to its component by this signature, so the CRC given in
    // the reflection declaration and the component's TypeCrc must stay equal; only the inventory
    // and crafting components are checked this way.
    static_assert( getReflectionType< ServerInventoryComponent::InitData >()->signatureCrc ==
                   ServerInventoryComponent::TypeCrc );
    static_assert( getReflectionType< ServerCraftingComponent::InitData >()->signatureCrc ==
                   ServerCraftingComponent::TypeCrc );

    // Fixed layouts: 16 bytes for the spawner's init data, 32 bytes aligned to 16 for the
    // inventory spawner's, and 32 bytes for an event spawner's SpawnData. Adding, removing or
    // resizing a member of these structs fails the build here.
    static_assert( getReflectionType< SpawnerComponent::InitData >()->size == 16u &&
                   getReflectionType< ServerInventorySpawnerComponent::InitData >()->size == 32u &&
                   getReflectionType< ServerInventorySpawnerComponent::InitData >()->alignment == 16u &&
                   getReflectionType< ServerEventSpawnerComponent::SpawnData >()->size == 32u );

    // Returns what registerReflectionTypeTable returns for the table. The array and the table are
    // function statics built on the first call, so every call passes the same table address.
    bool registerServerComponentReflectionTypes()
    {
        // Each entry type listed here comes right before the struct that holds it. A reflected
        // type is in the module's table only when it is listed here.
        static const ReflectionType* const s_types[] = {
            getReflectionType< ServerInventoryComponent::InitData >(),
            getReflectionType< ServerCraftingComponent::InitData >(),
            getReflectionType< LifeTimeComponent::InitData >(),
            getReflectionType< ServerFluidSourceComponent::InitData >(),
            getReflectionType< ServerGrowComponent::InitData >(),
            getReflectionType< ServerReplaceByVoxelsComponent::VoxelEntry >(),
            getReflectionType< ServerReplaceByVoxelsComponent::InitData >(),
            getReflectionType< ServerIsValueComponent::InitData >(),
            getReflectionType< ServerMapCRCComponent::MapEntry >(),
            getReflectionType< ServerMapCRCComponent::InitData >(),
            getReflectionType< QuestGiverComponent::InitData >(),
            getReflectionType< NPCControlComponent::ShopSlots >(),
            getReflectionType< NPCControlComponent::RelocationInfo >(),
            getReflectionType< NPCControlComponent::InitData >(),
            getReflectionType< ServerLandingPadComponent::VoxelEntry >(),
            getReflectionType< ServerLandingPadComponent::InitData >(),
            getReflectionType< ServerPortalComponent::InitData >(),
            getReflectionType< ServerSwitchIslandComponent::InitData >(),
            getReflectionType< ServerPacifyComponent::InitData >(),
            getReflectionType< ServerEnvironmentRequirementComponent::BaseEnvironmentRequirementEntry >(),
            getReflectionType< ServerEnvironmentRequirementComponent::ServerEnvironmentRequirementEntry >(),
            getReflectionType< ServerEnvironmentRequirementComponent::InitData >(),
            getReflectionType< DiscoverComponent::InitData >(),
            getReflectionType< SpawnerComponent::InitData >(),
            getReflectionType< ServerInventorySpawnerComponent::InitData >(),
            getReflectionType< ServerEventSpawnerComponent::SpawnData >(),
            getReflectionType< ServerEventSpawnerComponent::EventData >(),
            getReflectionType< ServerEventSpawnerComponent::InitData >(),
            getReflectionType< ServerInteractionComponent::InitData >(),
            getReflectionType< BTHostSaveValueConfiguration >(),
            getReflectionType< BTHostSaveData >(),
            getReflectionType< TalentSelection >(),
            getReflectionType< TalentLineComponent::SaveData >(),
        };
        // The count is taken from the array (33 entries), so adding a type needs only a new line
        // in the list.
        static const ReflectionTypeTable s_table = { "servercomponents", s_types,
                                                     sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}
