#include "playback/WasapiDuplexEngine.h"

// The file decoders are not part of this build yet. This file goes away when they land.
namespace lumentide::app
{
bool WasapiDuplexEngine::loadThroughCodecCore(const std::wstring&, std::wstring& error)
{
    error = L"Lumentide Codec Core ha restituito un flusso audio non valido.";
    return false;
}

bool WasapiDuplexEngine::openStreamingSource(const std::wstring&, std::wstring& error)
{
    error = L"Lumentide Codec Core ha restituito un flusso audio non valido.";
    return false;
}

bool WasapiDuplexEngine::swapStreamingSource(const std::wstring&, std::wstring& error)
{
    error.clear();
    return false;
}
} // namespace lumentide::app
