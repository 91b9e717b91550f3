/*
 * Registers, as one table named "behaviortree", the reflection types that behavior-tree resources,
 * their records and their hosts use. It also checks at compile time that the reflected
 * player-control configuration still carries the component's type CRC.
 */
#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/player_control_init_data.h"

namespace quor
{
    // The build stops if the signature CRC of the reflected init data differs from
    // ServerPlayerControlComponent::TypeCrc.
    static_assert( getReflectionType< ServerPlayerControlComponent::InitData >()->signatureCrc ==
                   ServerPlayerControlComponent::TypeCrc );

    bool registerBehaviorTreeReflectionTypes()
    {
        // The resource type and the records trees hold; their members' types come with them.
        static const ReflectionType* const s_types[] = {
            getReflectionType< BehaviorTree >(),
            getReflectionType< BTDecoratorNot >(),
            getReflectionType< BTDecoratorRunning >(),
            getReflectionType< BTDecoratorSuccess >(),
            getReflectionType< BTDecoratorTerminateRunning >(),
            getReflectionType< BTDecoratorWaitForSuccess >(),
            getReflectionType< BTDecoratorFunction >(),
            getReflectionType< BTDecoratorCall >(),
            getReflectionType< BTNodeState >(),
            getReflectionType< BTNode >(),
            getReflectionType< BTContextBase >(),
            getReflectionType< BasicBTHostComponent::Functions >(),
            getReflectionType< EnemyBtFunctions >(),
            getReflectionType< playercontrol::PlayerControlBTFunctions >(),
            getReflectionType< BasicBTHostComponentInterfaceData >(),
            getReflectionType< EnemyBTHostComponentInterfaceData >(),
            getReflectionType< PlayerBTHostComponentInterfaceData >(),
            // Component configurations that name a tree (the enemy's is registered with the enemy's leaf records).
            getReflectionType< ServerPlayerControlComponent::InitData >(),
        };
        // The count is taken from the array itself, so adding a type to s_types needs no other
        // change. The table is handed over by address, and static storage keeps it and the array
        // valid after this call returns. The result is whatever registerReflectionTypeTable
        // reports.
        static const ReflectionTypeTable s_table = { "behaviortree", s_types,
                                                     sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
