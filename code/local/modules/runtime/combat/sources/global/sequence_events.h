#pragma once

// The sequences that combat actions play: the records and the playback come from the impacts module (a sequence
// is impact data too); combat reads an action's sequence window by window with collectSequenceEventsInRange.

#include "vx_impacts/sources/global/sequence_playback.h"
