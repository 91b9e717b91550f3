/*
 * Advances each quest giver's quest through the quest system every tick. Create keeps the init
 * data, and initialize resolves the quest; the update skips any giver that has not got that far.
 * An island quest has one record in the island's context, and a character quest has one record per
 * player slot found on the island. Each record's state picks the call. An invalid record, or one
 * whose preconditions failed, is offered. An available record is started if the proximity rule
 * allows it, and a finished record is finalized. QuestSystemStates reads the same system's states
 * for the quest triggers.
 */
#include "gameplay_components/sources/global/quest_giver_component.h"

#include "entity/sources/global/player_count.h"
#include "quest/sources/global/quest_system.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/server_component_types.h"
#include "quest/sources/global/island_quests.h"

#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/entity_template.h"

#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        // Used only in error messages; falls back to "UNKNOWN" without a template or debug name.
        const char* getGiverName( const ComponentHeader* pInstance )
        {
            const EntityTemplate* pTemplate = pInstance->pTemplate;
            return pTemplate != nullptr && pTemplate->pDbgName != nullptr ? pTemplate->pDbgName : "UNKNOWN";
        }

        // Kept squared and compared directly with activationDistance, so an activationDistance of
        // 25 admits a player 5 units away (5*5 = 25).
        float getSquaredDistance( const Vector3& a, const Vector3& b )
        {
            const float x = a.x - b.x;
            const float y = a.y - b.y;
            const float z = a.z - b.z;
            return x * x + y * y + z * z;
        }

        // The position of the player of the slot when it is on this island.
        const Vector3* findPlayerPosition( const ComponentUpdateContext& context, EntityId slot )
        {
            // The slot number is used as the entity id of the player's control component. A slot
            // with no such component or no bound position gives null.
            const ServerPlayerControlComponent* pPlayer =
                context.pEntitySystem->getComponent< ServerPlayerControlComponent >( slot );
            return pPlayer != nullptr ? static_cast< const Vector3* >( pPlayer->connectorPosition.get() ) : nullptr;
        }

        // Works on the single record in the island's context. A missing record is offered and then
        // looked up again; a failed offer ends this giver's update for the tick.
        void updateIslandQuest( quest::QuestSystem* pQuests, const Quest* pQuest, EntityId giver,
                                const Vector3& position, const QuestGiverComponent::InitData& config,
                                const ComponentUpdateContext& context )
        {
            const quest::ContextId island = getIslandQuestContext( context.island );
            const quest::QuestRuntimeData* pRecord = pQuests->findQuestRuntimeData( pQuest->id, island );
            if( pRecord == nullptr )
            {
                if( pQuests->offerQuest( pQuest->id, island, giver ) != ErrorId_Ok )
                {
                    return;
                }
                pRecord = pQuests->findQuestRuntimeData( pQuest->id, island );
            }
            if( pRecord == nullptr )
            {
                return;
            }
            // A record held by another giver is reassigned to this one, so each giver for the same
            // quest takes it over on its own update.
            if( pRecord->state != QuestState::Invalid && pRecord->giver != giver )
            {
                pQuests->assignQuestGiver( pQuest->id, giver, island.userData );
            }
            switch( pRecord->state )
            {
            // Offered again on every tick, so a quest whose preconditions failed is retried each
            // time.
            case QuestState::Invalid:
            case QuestState::PreconditionFailed:
                pQuests->offerQuest( pQuest->id, island, giver );
                break;
            case QuestState::Available:
            {
                // Without proximity activation it starts at once. Otherwise the loop stops at the
                // first slot whose player is within range.
                bool start = !config.activateByPlayerProximity;
                for( EntityId slot = 0u; slot < MaxPlayerCount && !start; ++slot )
                {
                    const Vector3* pPlayer = findPlayerPosition( context, slot );
                    // Inclusive here: a player exactly at the activation value starts the quest,
                    // while the character path needs strictly less.
                    start = pPlayer != nullptr && getSquaredDistance( *pPlayer, position ) <= config.activationDistance;
                }
                if( start )
                {
                    pQuests->startQuest( pQuest->id, island );
                }
                break;
            }
            case QuestState::Finished:
                // Finalized with no player, as the record belongs to the island and not to one
                // character.
                pQuests->finalizeQuest( pQuest->id, island, InvalidEntityId );
                break;
            default:
                break;
            }
        }

        // Repeats the same steps for each player slot present on the island, in that player's own
        // character context. A failed offer or lookup only skips that slot.
        void updateCharacterQuest( quest::QuestSystem* pQuests, const Quest* pQuest, EntityId giver,
                                   const Vector3& position, const QuestGiverComponent::InitData& config,
                                   const ComponentUpdateContext& context )
        {
            for( EntityId slot = 0u; slot < MaxPlayerCount; ++slot )
            {
                const Vector3* pPlayer = findPlayerPosition( context, slot );
                if( pPlayer == nullptr )
                {
                    continue;
                }
                const quest::ContextId character = getCharacterQuestContext( slot );
                const quest::QuestRuntimeData* pRecord = pQuests->findQuestRuntimeData( pQuest->id, character );
                if( pRecord == nullptr )
                {
                    if( pQuests->offerQuest( pQuest->id, character, giver ) != ErrorId_Ok )
                    {
                        continue;
                    }
                    pRecord = pQuests->findQuestRuntimeData( pQuest->id, character );
                    if( pRecord == nullptr )
                    {
                        continue;
                    }
                }
                switch( pRecord->state )
                {
                case QuestState::Invalid:
                case QuestState::PreconditionFailed:
                    pQuests->offerQuest( pQuest->id, character, giver );
                    break;
                case QuestState::Available:
                    // Only this slot's own player is measured, so each player starts their own
                    // copy by coming near.
                    if( !config.activateByPlayerProximity ||
                        getSquaredDistance( *pPlayer, position ) < config.activationDistance )
                    {
                        pQuests->startQuest( pQuest->id, character );
                    }
                    break;
                case QuestState::Finished:
                    // The reward goes to the player whose quest it is: finalizing without a player would pay its
                    // items to nobody.
                    pQuests->finalizeQuest( pQuest->id, character, slot );
                    break;
                case QuestState::Sleeping:
                    // A character quest that waits for its giver after a reload is resumed by it in the player's
                    // own context.
                    pQuests->assignQuestGiverInContext( pQuest->id, giver, character );
                    break;
                default:
                    break;
                }
            }
        }
    }  // namespace

    // Stores only the init data pointer. pQuest stays null until initialize, which makes the
    // update skip the giver.
    int32_t createQuestGiverComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        QuestGiverComponent* pGiver = reinterpret_cast< QuestGiverComponent* >( pInstance );
        pGiver->pInitData = static_cast< const QuestGiverComponent::InitData* >( pInitData );
        pGiver->pQuest = nullptr;
        return 0;
    }

    int32_t initializeQuestGiverComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        QuestGiverComponent* pGiver = reinterpret_cast< QuestGiverComponent* >( pInstance );
        if( !pGiver->connectorPosition.isBound() )
        {
            traceError( "[QuestGiverComponent] '%s' Position not connected\n", getGiverName( pInstance ) );
            return 1;
        }
        const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        quest::QuestSystem* pQuests =
            pIsland != nullptr && pIsland->pQuests != nullptr ? pIsland->pQuests->getQuestSystem() : nullptr;
        // Without init data, id 0 is looked up and, if unknown, reported as 0x00000000.
        const uint32_t questId = pGiver->pInitData != nullptr ? pGiver->pInitData->questId : 0u;
        const Quest* pQuest = pQuests != nullptr ? pQuests->findQuest( questId ) : nullptr;
        if( pQuest == nullptr )
        {
            traceError( "[QuestGiverComponent] '%s' Unknown quest 0x%08x\n", getGiverName( pInstance ), questId );
            return 1;
        }
        // A non-null pQuest is what lets the update process this giver.
        pGiver->pQuest = pQuest;
        return 0;
    }

    void updateQuestGiverComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        quest::QuestSystem* pQuests = context.pQuestSystem;
        // A range with no first chunk has no givers to visit.
        if( pQuests == nullptr || context.pEntitySystem == nullptr || range.pFirstChunk == nullptr )
        {
            return;
        }
        for( QuestGiverComponent* pGiver : range.as< QuestGiverComponent >() )
        {
            const Vector3* pPosition = static_cast< const Vector3* >( pGiver->connectorPosition.get() );
            // Skips a giver whose initialize failed or whose position is not available this tick.
            if( pGiver->pQuest == nullptr || pPosition == nullptr || pGiver->pInitData == nullptr )
            {
                continue;
            }
            // The pool may have been re-pointed since initialize: the definition is looked up again.
            const Quest* pQuest = pQuests->findQuest( pGiver->pInitData->questId );
            if( pQuest == nullptr )
            {
                continue;
            }
            const EntityId giver = pGiver->header.entityId;
            // A quest stored in any other location is not driven by givers.
            if( pQuest->location == QuestStateLocation_Island )
            {
                updateIslandQuest( pQuests, pQuest, giver, *pPosition, *pGiver->pInitData, context );
            }
            else if( pQuest->location == QuestStateLocation_Character )
            {
                updateCharacterQuest( pQuests, pQuest, giver, *pPosition, *pGiver->pInitData, context );
            }
        }
    }

    bool QuestSystemStates::getQuestState( quest::ContextId context, uint32_t questId, uint32_t* pState )
    {
        // False when there is no system or the quest is unknown, leaving pState untouched.
        if( m_pSystem == nullptr || m_pSystem->findQuest( questId ) == nullptr )
        {
            return false;
        }
        *pState = uint32_t( m_pSystem->getQuestState( questId, context, -1 ) );
        return true;
    }
}  // namespace quor
