#pragma once

// Loads of the two clip resources. The samplers trust a clip's blocks, masks and keys, so a loaded clip is checked
// against the section that holds it before anyone may sample it.

#include "animation/sources/global/joint_animation.h"
#include "animation/sources/global/lve_animation.h"

#include "base/sources/global/error.h"

namespace quor
{
    struct ResourceSystem;
    struct ResourceLoadRequest;

    // Waits without time for a "JANM" load request: 42 while it runs. A loaded clip that fails validateJointAnimation
    // against the rest of its section is released again and refused with 6; any other failure ends the request. On
    // 0 the handle holds the resource, which the caller releases through the resource system.
    ErrorId pollJointAnimationLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                    JointAnimationHandle* pHandle );
    // The same for a "LANM" load request and validateLveAnimation.
    ErrorId pollLveAnimationLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest, LveAnimationHandle* pHandle );
}  // namespace quor
