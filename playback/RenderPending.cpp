#include "playback/WasapiDuplexEngine.h"

// The render path is not part of this build yet. This file goes away when it lands.
namespace lumentide::app
{
MeterSnapshot WasapiDuplexEngine::meterSnapshot() const
{
    return {};
}

std::vector<float> WasapiDuplexEngine::levelOverview() const
{
    const auto s = loadedSource();
    return s != nullptr ? s->overview : std::vector<float>();
}

bool WasapiDuplexEngine::buildDsdProcessingView(std::wstring& error)
{
    error.clear();
    return false;
}
} // namespace lumentide::app
