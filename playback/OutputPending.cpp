#include "playback/HResultText.h"
#include "playback/WasapiDuplexEngine.h"

// The device output is not part of this build yet: opening reports that no output is available.
// This file goes away when the output lands.
namespace lumentide::app
{
bool WasapiDuplexEngine::openOutput(std::wstring& error)
{
    constexpr int32_t elementNotFound = static_cast<int32_t>(0x80070490);
    error = hresultText(L"Nessuna uscita audio predefinita disponibile", elementNotFound);
    return false;
}

void WasapiDuplexEngine::releaseOutput() {}
void WasapiDuplexEngine::signalRenderEvent() {}
void WasapiDuplexEngine::startAnalyzerThread() {}
void WasapiDuplexEngine::startRenderThread() {}
} // namespace lumentide::app
