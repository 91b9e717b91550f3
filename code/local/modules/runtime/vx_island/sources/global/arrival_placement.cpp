#include "vx_island/sources/global/arrival_placement.h"

#include <atomic>

namespace quor
{
    namespace
    {
        std::atomic< ArrivalPlacement > s_arrivalPlacement{ nullptr };
    }

    void setArrivalPlacement( ArrivalPlacement placement ) { s_arrivalPlacement.store( placement ); }

    ArrivalPlacement getArrivalPlacement() { return s_arrivalPlacement.load(); }
}  // namespace quor
