#pragma once

#include "base/sources/global/format_string.h"

namespace quor
{
    // A text that comes from outside the program (a player's name, a chat line, a path from the settings file),
    // formatted with "%k": every control byte is written as an escape ("\n", "\x1b"), and so are the C1 controls and
    // the characters that reorder bidirectional text ("\u202e"), so that the text can neither begin a trace line of
    // its own, send sequences to the operator's terminal, nor make a line read otherwise than it is. A byte that is
    // no part of well-formed UTF-8 (a stray or cut sequence, an over-long form) is written as "\xd5" too. A null
    // text is written as "".
    struct OutsideText
    {
        const char* pText;
    };

    void formatOutsideTextArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pText );
    QUOR_DECLARE_CUSTOM_FORMATTER( OutsideText, formatOutsideTextArgument );
}
