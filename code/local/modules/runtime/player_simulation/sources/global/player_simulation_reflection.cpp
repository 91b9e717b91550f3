/*
 * Registers the player simulation's reflected enums and behaviour-tree parameter records as one
 * named table, so that data naming these types can be resolved through reflection. The table holds
 * three enums and sixteen parameter records; types used only as members are registered along with
 * the record that contains them.
 */
#include "player_simulation/sources/global/player_bt_parameters.h"

namespace quor
{
    // The array and the table are function-local statics, built on the first call and reused on
    // every later call.
    bool registerPlayerSimulationReflectionTypes()
    {
        // Members' types come with their records.
        static const ReflectionType* const s_types[] = {
            getReflectionType< GameInputId >(),
            getReflectionType< InterruptionReaction >(),
            getReflectionType< BeamType >(),
            getReflectionType< PlayerRespawnTargetType >(),
            getReflectionType< PlayerInterruptionMaskParam >(),
            getReflectionType< PlayerInteractionInterruptionMaskParam >(),
            getReflectionType< PlayerGameInputParam >(),
            getReflectionType< PlayerActionParam >(),
            getReflectionType< PlayerLeapParam >(),
            getReflectionType< PlayerRocketJumpParam >(),
            getReflectionType< PlayerSpecialAttackTypeParam >(),
            getReflectionType< PlayerInterruptionReactionParam >(),
            getReflectionType< PlayerAnyGameInputIdPressedParam >(),
            getReflectionType< PlayerIsBeamActionTriggeredParam >(),
            getReflectionType< PlayerEvadeParam >(),
            getReflectionType< PlayerRespawnParam >(),
            getReflectionType< PlayerSpawnParam >(),
            getReflectionType< PlayerWaitParam >(),
            getReflectionType< PlayerEmoteParam >(),
        };
        // The entry count comes from the array's size, so adding a type to the list is enough.
        static const ReflectionTypeTable s_table = { "player_simulation", s_types,
                                                     sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        // Answers whatever the reflection registry answers for this table.
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
