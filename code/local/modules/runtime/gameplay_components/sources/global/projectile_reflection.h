/*
 * Registers the projectile's content types with the reflection system so that stored records can
 * be read into them. Each flight pattern is registered with its own signature CRC and with the
 * reflection type of its parent. Together they form a tree rooted at FlightPatternBase.
 * Straight-line, homing and the ballistic base hang from the root. Plain ballistic and the arrow
 * and catapult launches hang from the ballistic base, and bouncing ball hangs from plain
 * ballistic. A record is matched by its CRC and carries every member its ancestors declare.
 * ProjectileInitData is the component's init data, holding the pattern array and the starting
 * pattern id.
 */
#pragma once

// A projectile's configuration as content writes it: its flight patterns, each a record of the type its own `type`
// names (packed back to back by the content tool, which also fills the offsets), the pattern used from the start
// and whether it posts its launch and bounce events.

#include "gameplay_components/sources/global/projectile_component.h"

#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/entity_reflection.h"
#include "vx_world/sources/global/game_data_handles.h"

namespace quor
{
    // Root of the tree, with no signature CRC of its own. The name is reflected as a string id,
    // the same form the init data uses for initialActiveConfigId.
    QUOR_REFLECT_STRUCT( FlightPatternBase, QUOR_MEMBER_AS( name, &ReflectionType_StringId ), QUOR_MEMBER( type ),
                         QUOR_MEMBER( forceOwnerShootDirection ) );
    // With HasDefault as the only flag, only the first number is used, as the default speed of 1.
    // Minimum and maximum are 0 and no range flag is set.
    QUOR_REFLECT_STRUCT_WITH( StraightLineFlightPattern,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = StraightLineFlightPattern::TypeCrc,
                                                   .pBaseType = getReflectionType< FlightPatternBase >() ),
                              QUOR_MEMBER_WITH( speed, ReflectionMemberFlag_HasDefault, 1.0f, 0.0f, 0.0f ) );
    QUOR_REFLECT_STRUCT_WITH( HomingFlightPattern,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = HomingFlightPattern::TypeCrc,
                                                   .pBaseType = getReflectionType< FlightPatternBase >() ),
                              QUOR_MEMBER_WITH( speed, ReflectionMemberFlag_HasDefault, 1.0f, 0.0f, 0.0f ),
                              QUOR_MEMBER( turnSpeed ), QUOR_MEMBER( targetOffset ) );
    // Read with the flags, the three numbers are default, minimum and maximum, so gravity defaults
    // to 9.81 within 0 to 64. Every pattern below this one inherits gravity and forceUpright.
    QUOR_REFLECT_STRUCT_WITH( BallisticFlightPatternBase,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = BallisticFlightPatternBase::TypeCrc,
                                                   .pBaseType = getReflectionType< FlightPatternBase >() ),
                              QUOR_MEMBER_WITH( gravity,
                                                ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum |
                                                    ReflectionMemberFlag_HasMaximum,
                                                9.81f, 0.0f, 64.0f ),
                              QUOR_MEMBER( forceUpright ) );
    // Angle defaults to 20 within -90 to 90. defaultSpeed of 12.5 and maxSpeed of 20 have defaults
    // only, with no range.
    QUOR_REFLECT_STRUCT_WITH( BallisticFlightPattern,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = BallisticFlightPattern::TypeCrc,
                                                   .pBaseType = getReflectionType< BallisticFlightPatternBase >() ),
                              QUOR_MEMBER_WITH( angle,
                                                ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum |
                                                    ReflectionMemberFlag_HasMaximum,
                                                20.0f, -90.0f, 90.0f ),
                              QUOR_MEMBER_WITH( defaultSpeed, ReflectionMemberFlag_HasDefault, 12.5f, 0.0f, 0.0f ),
                              QUOR_MEMBER_WITH( maxSpeed, ReflectionMemberFlag_HasDefault, 20.0f, 0.0f, 0.0f ) );
    // Third level of the tree, so a record holds every ballistic and base member plus these three.
    // Each of the three has a default and a range, for example restitution 0.5 within 0 to 1, and
    // velocityThreshold 2 within 0.1 to 10.
    QUOR_REFLECT_STRUCT_WITH( BouncingBallFlightPattern,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = BouncingBallFlightPattern::TypeCrc,
                                                   .pBaseType = getReflectionType< BallisticFlightPattern >() ),
                              QUOR_MEMBER_WITH( collisionRadius,
                                                ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum |
                                                    ReflectionMemberFlag_HasMaximum,
                                                0.25f, 0.0f, 0.4f ),
                              QUOR_MEMBER_WITH( restitution,
                                                ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum |
                                                    ReflectionMemberFlag_HasMaximum,
                                                0.5f, 0.0f, 1.0f ),
                              QUOR_MEMBER_WITH( velocityThreshold,
                                                ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum |
                                                    ReflectionMemberFlag_HasMaximum,
                                                2.0f, 0.1f, 10.0f ) );
    // Hangs from the ballistic base, not from plain ballistic, so it inherits gravity and
    // forceUpright but not angle or the ballistic speeds. Its single speed defaults to 20.
    QUOR_REFLECT_STRUCT_WITH( LaunchAsArrowPattern,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = LaunchAsArrowPattern::TypeCrc,
                                                   .pBaseType = getReflectionType< BallisticFlightPatternBase >() ),
                              QUOR_MEMBER_WITH( speed, ReflectionMemberFlag_HasDefault, 20.0f, 0.0f, 0.0f ) );
    // Declares its own angle with the same default and range as plain ballistic, since it does not
    // derive from it. Its speeds default to 12.5 and 50.5, against 12.5 and 20 for plain
    // ballistic.
    QUOR_REFLECT_STRUCT_WITH( LaunchAsCatapultPattern,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = LaunchAsCatapultPattern::TypeCrc,
                                                   .pBaseType = getReflectionType< BallisticFlightPatternBase >() ),
                              QUOR_MEMBER_WITH( angle,
                                                ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum |
                                                    ReflectionMemberFlag_HasMaximum,
                                                20.0f, -90.0f, 90.0f ),
                              QUOR_MEMBER_WITH( minSpeed, ReflectionMemberFlag_HasDefault, 12.5f, 0.0f, 0.0f ),
                              QUOR_MEMBER_WITH( maxSpeed, ReflectionMemberFlag_HasDefault, 50.5f, 0.0f, 0.0f ) );
    // Has no signature CRC or base type: it only pairs the packed pattern records with their
    // offsets.
    QUOR_REFLECT_STRUCT( FlightPatternArray, QUOR_MEMBER( list ), QUOR_MEMBER( offsets ) );

    // Signed with the component's TypeCrc rather than a CRC of its own. This record is therefore
    // the one matched for a ProjectileComponent's init data, and it is handled as a child of
    // EntityComponent.
    QUOR_REFLECT_STRUCT_WITH( ProjectileInitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ProjectileComponent::TypeCrc,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( config ), QUOR_MEMBER_AS( initialActiveConfigId, &ReflectionType_StringId ),
                              QUOR_MEMBER( sendEvents ) );
}  // namespace quor
