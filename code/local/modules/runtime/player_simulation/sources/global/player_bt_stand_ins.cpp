// The player functions that the reaction and interaction work builds, standing in until it lands: starts answer
// Failed (no interaction ever begins), the rest do nothing and answer Success. The End stand-in removes its own
// stack entry, which the unwinding of the action stack relies on.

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

    BTNodeState setInterruptionReaction( PlayerControlBTContext&, const BTNodeParamBase* )
    {
        return BTNodeState_Success;
    }

    BTNodeState acceptInteraction( PlayerControlBTContext&, const BTNodeParamBase* )
    {
        reportStandIn< Functions::AcceptInteraction >( "AcceptInteraction" );
        return BTNodeState_Failed;
    }

    BTNodeState runInteraction( PlayerControlBTContext&, const BTNodeParamBase* )
    {
        reportStandIn< Functions::RunInteraction >( "RunInteraction" );
        return BTNodeState_Failed;
    }

    BTNodeState abortInteraction( PlayerControlBTContext& context, const BTNodeParamBase* )
    {
        PlayerActionStack::remove( context.pState, uint32_t( Functions::AbortInteraction ), nullptr );
        return BTNodeState_Success;
    }
}  // namespace quor::playerstandins
