// The Win32 lock and thread functions over POSIX threads, so that common code needs only one set of names.
#pragma once

#include <pthread.h>
#include <unistd.h>

using CRITICAL_SECTION = pthread_mutex_t;

inline int InitializeCriticalSection(CRITICAL_SECTION* lock)
{
    return pthread_mutex_init(lock, nullptr);
}

inline int DeleteCriticalSection(CRITICAL_SECTION* lock)
{
    return pthread_mutex_destroy(lock);
}

inline int EnterCriticalSection(CRITICAL_SECTION* lock)
{
    return pthread_mutex_lock(lock);
}

inline int LeaveCriticalSection(CRITICAL_SECTION* lock)
{
    return pthread_mutex_unlock(lock);
}

// The identifier is 0 when no thread could be started.
inline pthread_t CreateThread(void* (*routine)(void*), void* argument, pthread_t& identifier)
{
    if (pthread_create(&identifier, nullptr, routine, argument) != 0)
        identifier = 0;
    return identifier;
}

[[noreturn]] inline void ExitThread(void* result)
{
    pthread_exit(result);
}

inline void Sleep(unsigned milliseconds)
{
    usleep(milliseconds * 1000);
}
