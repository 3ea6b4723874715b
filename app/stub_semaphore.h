// The handshake with the stub: a named semaphore that the stub waits on, released once.
#pragma once

#include <string>

// The semaphore's name: "package_vantrel_semaphore", or the value of the environment variable
// DRIVER_STUB_SEMAPHORE when set (tests run several stubs at once).
std::string StubSemaphoreName();

// Opens the existing semaphore and posts it once. A missing semaphore is silent. Always true.
bool ReleaseStubSemaphore();
