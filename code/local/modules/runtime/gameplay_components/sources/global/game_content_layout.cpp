#include "gameplay_components/sources/global/game_content_layout.h"

#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/behavior_tree_loading.h"
#include "entity/sources/global/entity_reflection.h"
#include "enemy_behavior/sources/global/enemy_action_params.h"
#include "gameplay_components/sources/global/impact_component_reflection.h"
#include "gameplay_components/sources/global/projectile_reflection.h"
#include "quest/sources/global/quest_reflection.h"
#include "resource/sources/global/content_layout_rules.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/item_attack.h"

namespace quor
{
    bool setGameContentLayoutRules( ContentLayoutRules* pRules )
    {
        // The patterns a projectile flies: the base layers between them are no pattern of their own.
        static const ReflectionType* const s_flightPatterns[] = {
            getReflectionType< StraightLineFlightPattern >(), getReflectionType< HomingFlightPattern >(),
            getReflectionType< BallisticFlightPattern >(),    getReflectionType< BouncingBallFlightPattern >(),
            getReflectionType< LaunchAsArrowPattern >(),      getReflectionType< LaunchAsCatapultPattern >(),
        };
        // The ways an island theme distributes its props, packed in one byte block per spawn configuration.
        static const ReflectionType* const s_distributions[] = {
            getReflectionType< EntityPlaceOnceDistributionDefinition >(),
            getReflectionType< EntityQuantityDistributionDefinition >(),
            getReflectionType< EntityDensityDistributionDefinition >(),
        };
        pRules->clear();
        uint32_t questEntryTypeCount = 0u;
        const ReflectionType* const* questEntryTypes = getQuestEntryTypes( &questEntryTypeCount );
        uint32_t abortConditionTypeCount = 0u;
        const ReflectionType* const* abortConditionTypes = getEnemyAbortConditionTypes( &abortConditionTypeCount );
        // A component's init data has the layout of the reflected type its signature names; a tree's parameter
        // record, a sequence event, an impact's node and a collider shape name their own layouts; an enemy's generic
        // action ends on conditions whose kind chooses their layout; a quest's entry type chooses its layout (a leaf
        // holds its requirement impact).
        return pRules->setTypedPointer( getReflectionType< ComponentDeclaration >(), "pInitData",
                                        "initDataTypeSignatureCrc" ) &&
               addBehaviorTreeContentLayoutRules( pRules ) &&
               pRules->setSelfTypedPointeeKinds( getReflectionType< EnemyAbortCondition >(), "type", abortConditionTypes,
                                                 abortConditionTypeCount ) &&
               pRules->setPackedRecordTypes( getReflectionType< FlightPatternArray >(), "list", "offsets", "type",
                                             s_flightPatterns, uint32_t( sizeof( s_flightPatterns ) /
                                                                         sizeof( s_flightPatterns[ 0 ] ) ) ) &&
               pRules->setPackedRecordKinds( getReflectionType< Quest >(), "questEntries", "questEntryOffsets", "type",
                                             questEntryTypes, questEntryTypeCount ) &&
               pRules->setPackedRecordBlock( getReflectionType< EntityDistributionDefinitionList >(), "definitions",
                                             "offsets", getReflectionType< EntityDistributionDefinition >(),
                                             "distributionType", s_distributions,
                                             uint32_t( sizeof( s_distributions ) / sizeof( s_distributions[ 0 ] ) ) );
    }

    const ContentLayoutRules* getGameContentLayoutRules()
    {
        static ContentLayoutRules s_rules{};
        static const bool s_set = setGameContentLayoutRules( &s_rules );
        return s_set ? &s_rules : nullptr;
    }
}  // namespace quor
