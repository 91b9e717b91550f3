#pragma once

// Which sanitizer the build runs under, for the platform code whose address ranges or stacks it changes. GCC names
// them with macros of its own, clang answers __has_feature.

#if defined( __has_feature )
#if __has_feature( address_sanitizer )
#define QUOR_ADDRESS_SANITIZER 1
#endif
#if __has_feature( thread_sanitizer )
#define QUOR_THREAD_SANITIZER 1
#endif
#endif
#if defined( __SANITIZE_ADDRESS__ ) && !defined( QUOR_ADDRESS_SANITIZER )
#define QUOR_ADDRESS_SANITIZER 1
#endif
#if defined( __SANITIZE_THREAD__ ) && !defined( QUOR_THREAD_SANITIZER )
#define QUOR_THREAD_SANITIZER 1
#endif
