/*
 * Opens the stub's named POSIX semaphore, named by StubSemaphoreName with a leading "/", and posts
 * it once; an absent semaphore is ignored.
 */
#include "app/stub_semaphore.h"

#include <cstdlib>
#include <fcntl.h>
#include <semaphore.h>

std::string StubSemaphoreName()
{
    const char* env = std::getenv("DRIVER_STUB_SEMAPHORE");
    return (env && *env) ? env : "package_vantrel_semaphore";
}

bool ReleaseStubSemaphore()
{
    std::string name = "/" + StubSemaphoreName();
    sem_t* sem = sem_open(name.c_str(), 0);
    if (sem == SEM_FAILED)
        return true;
    sem_post(sem);
    sem_close(sem);
    return true;
}
