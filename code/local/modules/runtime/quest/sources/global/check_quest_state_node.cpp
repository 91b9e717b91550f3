/*
 * Implements the "CheckQuestStatus" impact node. Each run reads the node's configuration and looks
 * up the quest's state, either in one quest context or across all of them, through the context's
 * quest handler. Once that state reaches the configured one, it finishes the impact with true. The
 * context id comes from the impact's source data, the bytes a starter passes as user data, as
 * IslandQuestServices::startImpact does. Registration either installs the handler and state setup
 * into a type the registry already holds, or registers a new type.
 */
#include "quest/sources/global/check_quest_state_node.h"

#include "quest/sources/global/quest_system.h"

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_nodes_rights.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Handed to registerType to receive the new type's slot; stays -1 when the type already
        // exists in the registry.
        ImpactNodeTypeSlot s_slot = -1;

        uint32_t keepConfiguration( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* )
        {
            // Copies the configuration's address, not its contents, into the node state; this is
            // why the state must hold at least sizeof( void* ) bytes.
            memcpy( pImpact->getNodeState( nodeIndex ), &pConfig, sizeof( pConfig ) );
            return ImpactNodeResult_Success;
        }

        // A single handler variant that accepts input of any data kind.
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &check_quest_state_impact_node::handleImpact } };

        void finishWithResult( Impact* pImpact, bool result )
        {
            pImpact->setUserResult( result );
            finishImpact( pImpact );
        }
    }  // namespace

    namespace check_quest_state_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            const auto* pConfig = getNodeConfig< CheckQuestStateImpactNodeConfig >( pImpact, nodeIndex );
            quest::Handler* pQuests = pContext->pQuestHandler;
            // With no quest handler the state stays 0 (Invalid), so the check then passes only for
            // a configured status of 0.
            uint32_t state = 0u;
            if( pConfig->checkAllQuestContexts )
            {
                state = pQuests != nullptr ? pQuests->getQuestStateOfContext( pConfig->questId, nullptr ) : 0u;
            }
            else
            {
                uint64_t size = 0u;
                const uint8_t* pUserData = pImpact->getSourceData( &size );
                if( pUserData == nullptr || size < sizeof( quest::ContextId ) )
                {
                    traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(),
                                   "[check_quest_state_impact_node] Failed to get UserData\n" );
                    failImpact( pImpact );
                    return;
                }
                quest::ContextId id{};
                // memcpy rather than a cast, since the source bytes carry no alignment guarantee
                // for ContextId.
                memcpy( &id, pUserData, sizeof( id ) );
                state = pQuests != nullptr ? pQuests->getQuestStateOfContext( pConfig->questId, &id ) : 0u;
            }
            // Compares the numeric state values: with status Finished (4), a quest at Finalized
            // (5) or Sleeping (6) also passes. A lower state on a repeating impact calls neither
            // finish nor fail, so the impact stays running and checks again.
            if( state >= pConfig->status )
            {
                finishWithResult( pImpact, true );
            }
            else if( pImpact->isOneShot() )
            {
                finishWithResult( pImpact, false );
            }
        }
    }  // namespace check_quest_state_impact_node

    bool registerCheckQuestStatusNode( NodeTypeRegistry* pRegistry )
    {
        // A negative index means the registry does not hold the type yet.
        const int64_t index = pRegistry->findTypeIndex( CheckQuestStateImpactNodeConfig::SignatureCrc );
        if( index < 0 )
        {
            // Any registerType result other than -2 counts as success.
            return pRegistry->registerType( &s_slot, sizeof( void* ), &keepConfiguration, nullptr, s_variants, 1u,
                                            CheckQuestStateImpactNodeConfig::SignatureCrc, "CheckQuestStatus" ) != -2;
        }
        // The type keeps its place in the server's list (its index is the same on every island).
        ImpactNodeType& type = pRegistry->pTypes[ index ];
        // Keeps a larger existing state size and only grows it enough to hold the configuration
        // pointer.
        type.stateBytes = type.stateBytes >= sizeof( void* ) ? type.stateBytes : sizeof( void* );
        type.init = &keepConfiguration;
        type.destroy = nullptr;
        type.pVariants = s_variants;
        type.variantCount = 1u;
        return true;
    }
}  // namespace quor
