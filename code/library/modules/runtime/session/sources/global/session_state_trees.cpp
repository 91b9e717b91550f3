#include "session/sources/global/session.h"

#include "base/sources/global/trace.h"

namespace quor
{
    bool Session::updateSessionStep( Session*, uint32_t, bool, bool )
    {
        QUOR_REPORT_NOT_IMPLEMENTED( "Session::updateSessionStep" );
        return true;
    }

    bool Session::updatePlayerSlot( Session*, uint32_t, uint32_t, bool, bool )
    {
        QUOR_REPORT_NOT_IMPLEMENTED( "Session::updatePlayerSlot" );
        return true;
    }
}
