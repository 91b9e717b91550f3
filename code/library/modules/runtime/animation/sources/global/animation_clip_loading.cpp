/*
 * Turns a finished clip load into a checked handle. A shared template polls the request without
 * waiting and reads the clip's address from the first word of the loaded record. It then validates
 * the clip against the bytes left in the resource section that contains it. The two public
 * functions differ only in clip type and validator, and they write the handle only on success.
 */
#include "animation/sources/global/animation_clip_loading.h"

#include "resource/sources/global/resource_package.h"
#include "resource/sources/global/resource_system.h"

namespace quor
{
    namespace
    {
        // The loaded runtime record starts with the clip's address; the clip must lie in one of the resource's
        // sections, and what is left of that section bounds the clip.
        template< typename Clip, typename Validate >
        ErrorId pollClipLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest, const void** ppResource,
                              Validate validate )
        {
            // A zero wait returns at once. A request that is still running, like any load failure,
            // passes out unchanged as the error.
            const Result< void* > waited = ResourceSystem::waitForResource( pSystem, pRequest, 0u );
            if( !waited.isOk() )
            {
                return waited.error;
            }
            const Clip* pClip = *static_cast< const Clip* const* >( waited.value );
            ResourceSectionBlocks sections;
            // The checks short-circuit in order. The sections are fetched only for a non-null
            // clip, and the validator runs only once the bytes left are known.
            if( pClip == nullptr ||
                ResourceSystem::getLoadedResourceSections( pSystem, waited.value, &sections ) != ErrorId_Ok ||
                validate( pClip, getResourceSectionBytesLeft( sections, pClip ) ) != ErrorId_Ok )
            {
                // The reference is dropped before refusing, so a corrupt clip leaves nothing for
                // the caller to release.
                ResourceSystem::releaseResourceReference( pSystem, waited.value );
                return ErrorId_CorruptData;
            }
            *ppResource = waited.value;
            return ErrorId_Ok;
        }
    }  // namespace

    ErrorId pollJointAnimationLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                    JointAnimationHandle* pHandle )
    {
        const void* pResource = nullptr;
        const ErrorId error = pollClipLoad< JointAnimation >( pSystem, pRequest, &pResource, &validateJointAnimation );
        if( error == ErrorId_Ok )
        {
            *pHandle = static_cast< JointAnimationHandle >( pResource );
        }
        return error;
    }

    ErrorId pollLveAnimationLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest, LveAnimationHandle* pHandle )
    {
        const void* pResource = nullptr;
        const ErrorId error = pollClipLoad< LveAnimation >( pSystem, pRequest, &pResource, &validateLveAnimation );
        if( error == ErrorId_Ok )
        {
            *pHandle = static_cast< LveAnimationHandle >( pResource );
        }
        return error;
    }
}  // namespace quor
