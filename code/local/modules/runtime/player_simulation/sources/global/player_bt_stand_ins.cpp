// The player functions that the attack, death, hit and beam-end work builds, standing in until it lands:
// conditions and starts answer Failed (no attack or death ever begins), the rest do nothing and answer Success. The End stand-ins remove their own stack entry, which the unwinding of the action stack relies on.

#include "player_simulation/sources/global/player_bt_functions.h"

#include "base/sources/global/trace.h"

#include <atomic>

namespace quor::playerstandins
{
    namespace
    {
        using Functions = playercontrol::PlayerControlBTFunctions;

        template< Functions Function >
        void reportStandIn( const char* pName )
        {
            static std::atomic< bool > s_reported{ false };
            if( !s_reported.exchange( true, std::memory_order_relaxed ) )
            {
                traceInfo( "%s(%i) : player function %s is a stand-in that does nothing\n", __FILE__,
                           int32_t( __LINE__ ), pName );
            }
        }
    }  // namespace

    BTNodeState startAttack( PlayerControlBTContext&, const BTNodeParamBase* )
    {
        reportStandIn< Functions::StartAttack >( "StartAttack" );
        return BTNodeState_Failed;
    }

    BTNodeState isDead( PlayerControlBTContext&, const BTNodeParamBase* )
    {
        return BTNodeState_Failed;
    }

    BTNodeState startDeath( PlayerControlBTContext&, const BTNodeParamBase* )
    {
        reportStandIn< Functions::StartDeath >( "StartDeath" );
        return BTNodeState_Failed;
    }

    BTNodeState runDeath( PlayerControlBTContext&, const BTNodeParamBase* )
    {
        reportStandIn< Functions::RunDeath >( "RunDeath" );
        return BTNodeState_Success;
    }

    BTNodeState endDeath( PlayerControlBTContext& context, const BTNodeParamBase* )
    {
        PlayerActionStack::remove( context.pState, uint32_t( Functions::EndDeath ), nullptr );
        return BTNodeState_Success;
    }

    BTNodeState handleHits( PlayerControlBTContext&, const BTNodeParamBase* )
    {
        return BTNodeState_Success;
    }

    BTNodeState endBeamOut( PlayerControlBTContext&, const BTNodeParamBase* )
    {
        reportStandIn< Functions::EndBeamOut >( "EndBeamOut" );
        return BTNodeState_Success;
    }
}  // namespace quor::playerstandins
