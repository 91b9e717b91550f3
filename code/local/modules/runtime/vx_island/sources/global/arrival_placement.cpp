#include "vx_island/sources/global/arrival_placement.h"

#include <atomic>

namespace quor
{
    namespace
    {
        std::atomic< ArrivalPlacement > s_arrivalPlacement{ nullptr };
        std::atomic< ArrivalCompanion > s_arrivalCompanion{ nullptr };
    }

    void setArrivalPlacement( ArrivalPlacement placement ) { s_arrivalPlacement.store( placement ); }

    ArrivalPlacement getArrivalPlacement() { return s_arrivalPlacement.load(); }

    void setArrivalCompanion( ArrivalCompanion companion ) { s_arrivalCompanion.store( companion ); }

    ArrivalCompanion getArrivalCompanion() { return s_arrivalCompanion.load(); }
}  // namespace quor
