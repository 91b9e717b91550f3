#pragma once

// The game content's records that name their own layout, for the content tool that writes them and for the server
// that checks them when it loads them: one list, so that both read the data alike.

namespace quor
{
    struct ContentLayoutRules;

    // Fills the rules (after clearing them); false when one does not fit, which is a fault of this program.
    bool setGameContentLayoutRules( ContentLayoutRules* pRules );
    // The program's one copy, filled on first use; null when the rules do not fit.
    const ContentLayoutRules* getGameContentLayoutRules();
}  // namespace quor
