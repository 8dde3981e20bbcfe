#include "radio/RadioHostSession.h"

#include <exception>

namespace lumentide::app
{
RadioHostSession::~RadioHostSession()
{
    stop();
    // A thread still running here would outlive the session it reads for.
    if (sessionThread.joinable() || metadataThread.joinable())
        std::terminate();
}

void RadioHostSession::stop()
{
    running = false;
    if (sessionThread.joinable())
        sessionThread.join();
    if (metadataThread.joinable())
        metadataThread.join();
}
} // namespace lumentide::app
