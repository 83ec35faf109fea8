// Clang thread-safety annotations. Under clang with -Wthread-safety the compiler checks
// that guarded fields are touched only with their lock held; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define JEXX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define JEXX_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a capability).
#define CAPABILITY(x) JEXX_THREAD_ANNOTATION(capability(x))
// A guard object that holds a lock for its lifetime.
#define SCOPED_CAPABILITY JEXX_THREAD_ANNOTATION(scoped_lockable)
// A field that may be read or written only with the lock held.
#define GUARDED_BY(x) JEXX_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target may be touched only with the lock held.
#define PT_GUARDED_BY(x) JEXX_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller must hold the lock (or must not, for EXCLUDES).
#define REQUIRES(...) JEXX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) JEXX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Of two locks that are held together, the one named is taken after (or before) this one
// (checked by -Wthread-safety-beta).
#define ACQUIRED_BEFORE(...) JEXX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) JEXX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The function takes or gives back the lock.
#define ACQUIRE(...) JEXX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) JEXX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) JEXX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function returns only when the calling thread holds the lock.
#define ASSERT_CAPABILITY(x) JEXX_THREAD_ANNOTATION(assert_capability(x))
// The function returns the lock that guards something.
#define RETURN_CAPABILITY(x) JEXX_THREAD_ANNOTATION(lock_returned(x))
// The analysis cannot follow this function; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS JEXX_THREAD_ANNOTATION(no_thread_safety_analysis)
