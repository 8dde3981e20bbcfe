#include "playback/WasapiDuplexEngine.h"

// The DSD-to-PCM conversion is not part of this build yet, so a DSD file cannot get its PCM view
// here. This file goes away when the conversion lands (the view then belongs with the render path).
namespace lumentide::app
{
bool WasapiDuplexEngine::buildDsdProcessingView(std::wstring& error)
{
    error.clear();
    const auto current = loadedSource();
    if (current == nullptr || !current->hasDsdPayload)
    {
        error = L"Lumentide DSD processing view: nessun file DSD caricato.";
        return false;
    }
    return hasPcmView();
}
} // namespace lumentide::app
