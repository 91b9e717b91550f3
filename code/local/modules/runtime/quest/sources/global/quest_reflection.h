#pragma once

// Quests as content writes them: the definition with its reward and its entry tree, whose entries are records of
// their own layouts named by their type (a leaf carries its requirement impact inline).

#include "quest/sources/global/quest_definition.h"

#include "vx_impacts/sources/global/impact_node_reflection.h"
#include "vx_world/sources/global/recipe_data.h"

#include "dataschema/sources/global/reflection_declaration.h"

namespace quor
{
    QUOR_REFLECT_STRUCT( QuestReward, QUOR_MEMBER( xp ), QUOR_MEMBER( credits ), QUOR_MEMBER( turnInItems ),
                         QUOR_MEMBER( rewardItems ), QUOR_MEMBER( collectFromWholeInventory ),
                         QUOR_MEMBER( scaleWith ), QUOR_MEMBER( rewardCreditsScript ), QUOR_MEMBER( rewardXpScript ) );

    // The entry type is kept as a plain number: it chooses the record layout of the entry (Leaf 0, Sequence 1,
    // Selector 2, Parallel 3).
    QUOR_REFLECT_STRUCT( QuestEntry, QUOR_MEMBER_AS( type, &ReflectionType_uint32 ), QUOR_MEMBER( parentIndex ),
                         QUOR_MEMBER( nextSiblingIndex ), QUOR_MEMBER( childStartIndex ) );
    QUOR_REFLECT_STRUCT_WITH( QuestEntryLeaf, QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< QuestEntry >() ),
                              QUOR_MEMBER( requirementImpact ) );
    QUOR_REFLECT_STRUCT_WITH( QuestEntrySequence, QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< QuestEntry >() ) );
    QUOR_REFLECT_STRUCT_WITH( QuestEntrySelector, QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< QuestEntry >() ) );
    QUOR_REFLECT_STRUCT_WITH( QuestEntryParallel, QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< QuestEntry >() ) );

    QUOR_REFLECT_STRUCT( QuestBase, QUOR_MEMBER_AS( id, &ReflectionType_QuestId ), QUOR_MEMBER( crc ),
                         QUOR_MEMBER( location ), QUOR_MEMBER( reward ), QUOR_MEMBER( isHidden ),
                         QUOR_MEMBER( isMandatoryForFirstPortal ), QUOR_MEMBER( isTutorial ),
                         QUOR_MEMBER( isTutorialAchievement ), QUOR_MEMBER( hasQuestGiver ), QUOR_MEMBER( pDbgName ),
                         QUOR_MEMBER( questEntriesDbgData ) );
    QUOR_REFLECT_STRUCT_WITH( Quest, QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< QuestBase >() ),
                              QUOR_MEMBER( questEntries ), QUOR_MEMBER( questEntryOffsets ),
                              QUOR_MEMBER( checkImpact ), QUOR_MEMBER( activateImpact ),
                              QUOR_MEMBER( finalizeImpact ), QUOR_MEMBER( onLoadImpact ),
                              QUOR_MEMBER( isEventQuestForAchievement ), QUOR_MEMBER( isRestartable ) );

    // The entry layouts by entry type, for the content compiler's packed entry list.
    inline const ReflectionType* const* getQuestEntryTypes( uint32_t* pCount )
    {
        static const ReflectionType* const s_types[] = { getReflectionType< QuestEntryLeaf >(),
                                                         getReflectionType< QuestEntrySequence >(),
                                                         getReflectionType< QuestEntrySelector >(),
                                                         getReflectionType< QuestEntryParallel >() };
        *pCount = uint32_t( sizeof( s_types ) / sizeof( s_types[ 0 ] ) );
        return s_types;
    }
}  // namespace quor
