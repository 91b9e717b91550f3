#pragma once

namespace quor
{
    struct ResourceSystem;

    // The server's template resources are built against the EntityTemplate layout: "ETSR" and "ETCR" are registered
    // once more with its signature, in place of the format the generic type table gave them. Without a resource
    // system there is nothing to register. The game content's layout rules become the rules loaded data is checked
    // by. False, after an error trace, when the registration fails.
    bool registerServerEntityTemplateTypes( ResourceSystem* pSystem );
}
