#include "platform/audio/CaptureDeviceTypes.h"
#include "platform/text/OutsideText.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace lumentide::platform::audio
{
namespace
{
std::vector<CaptureDeviceTypeFactory> testTypes;
bool frameworkTypes = true;
// A source name or description that says it monitors an output.
bool namesMonitor(const juce::String& name)
{
    const auto lower = name.trim().toLowerCase();
    return lower.startsWith("monitor of ") || lower.endsWith(".monitor");
}

// What the sound server (PulseAudio, or PipeWire through its PulseAudio service) says about its
// default source.
enum class ServerSource
{
    none, // no server answered
    microphone,
    monitor // a monitor of one of its outputs, or no source at all
};

struct ServerQuery
{
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);

    ServerQuery()
    {
        if (loop != nullptr)
            context = pa_context_new(pa_mainloop_get_api(loop), "Lumentide");
    }
    ~ServerQuery()
    {
        if (context != nullptr)
        {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop != nullptr)
            pa_mainloop_free(loop);
    }

    // Runs the loop until the condition holds; false once the second is over or the server is gone.
    template <typename Condition>
    bool runUntil(Condition done)
    {
        while (!done())
        {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED
                || std::chrono::steady_clock::now() >= deadline)
                return false;
            if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    bool finish(pa_operation* operation)
    {
        if (operation == nullptr)
            return false;
        const bool done = runUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        pa_operation_unref(operation);
        return done;
    }
};

ServerSource serverDefaultSource()
{
    ServerQuery query;
    if (query.context == nullptr || pa_context_connect(query.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || !query.runUntil([&] { return pa_context_get_state(query.context) == PA_CONTEXT_READY; }))
        return ServerSource::none;

    std::string name;
    auto onServer = [](pa_context*, const pa_server_info* info, void* data)
    {
        if (info != nullptr && info->default_source_name != nullptr)
            *static_cast<std::string*>(data) = info->default_source_name;
    };
    if (!query.finish(pa_context_get_server_info(query.context, onServer, &name)))
        return ServerSource::none;

    struct Found
    {
        bool any = false, monitor = false;
    } found;
    auto onSource = [](pa_context*, const pa_source_info* info, int, void* data)
    {
        if (info == nullptr)
            return;
        auto& f = *static_cast<Found*>(data);
        f.any = true;
        f.monitor = info->monitor_of_sink != PA_INVALID_INDEX || (info->name != nullptr && namesMonitor(info->name))
                    || (info->description != nullptr && namesMonitor(info->description));
    };
    if (!name.empty()
        && !query.finish(pa_context_get_source_info_by_name(query.context, name.c_str(), onSource, &found)))
        return ServerSource::none;
    return found.any && !found.monitor ? ServerSource::microphone : ServerSource::monitor;
}

// The ALSA device names the framework lists for its input entries, with the device each opens. The
// framework takes the hints' descriptions as names, numbers names that repeat, and adds "default"
// and "pulse" under names of its own when the hints leave them out.
std::map<juce::String, juce::String> alsaInputIds()
{
    juce::StringArray names, ids;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0)
    {
        auto hint = [](const void* h, const char* what)
        {
            char* text = snd_device_name_get_hint(h, what);
            const auto value = decodeNameUpToNul(text);
            ::free(text);
            return value;
        };
        for (auto** h = hints; *h != nullptr; ++h)
        {
            const auto id = hint(*h, "NAME");
            if (id.isEmpty() || id.startsWith("default:") || id.startsWith("sysdefault:") || id.startsWith("plughw:")
                || id == "null" || id.startsWith("dmix") || hint(*h, "IOID") == "Output")
                continue;
            const auto name = hint(*h, "DESC").replace("\n", "; ");
            names.add(name.isEmpty() ? id : name);
            ids.add(id);
        }
        snd_device_name_free_hint(hints);
    }
    names.appendNumbersToDuplicates(false, true);
    std::map<juce::String, juce::String> result{{"Default ALSA Input", "default"}, {"Pulseaudio input", "pulse"}};
    for (int i = 0; i < names.size(); ++i)
        result[names[i]] = ids[i];
    return result;
}

// The card an ALSA device name names ("hw:1,0", "dsnoop:CARD=Loopback,DEV=1"), or empty.
juce::String alsaCard(const juce::String& id)
{
    if (id.contains("CARD="))
        return id.fromFirstOccurrenceOf("CARD=", false, false).upToFirstOccurrenceOf(",", false, false);
    if (id.startsWith("hw:") || id.startsWith("plughw:"))
        return id.fromFirstOccurrenceOf(":", false, false).upToFirstOccurrenceOf(",", false, false);
    return {};
}

// The card's device an ALSA device name names ("DEV=1", "hw:0,1"); the card's first otherwise.
int alsaDevice(const juce::String& id)
{
    if (id.contains("DEV="))
        return id.fromFirstOccurrenceOf("DEV=", false, false).getIntValue();
    if ((id.startsWith("hw:") || id.startsWith("plughw:")) && id.contains(","))
        return id.fromFirstOccurrenceOf(",", false, false).getIntValue();
    return 0;
}

// The card has a capture side on that device and is not the kernel's loopback (snd-aloop), whose
// capture side returns what was played into it.
bool cardCaptures(int index, int device)
{
    snd_ctl_t* control = nullptr;
    if (index < 0 || snd_ctl_open(&control, ("hw:" + juce::String(index)).toRawUTF8(), SND_CTL_NONBLOCK) < 0)
        return false;
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    snd_pcm_info_t* pcm = nullptr;
    snd_pcm_info_alloca(&pcm);
    snd_pcm_info_set_device(pcm, static_cast<unsigned>(std::max(0, device)));
    snd_pcm_info_set_subdevice(pcm, 0);
    snd_pcm_info_set_stream(pcm, SND_PCM_STREAM_CAPTURE);
    const bool captures = snd_ctl_card_info(control, info) >= 0
                          && !juce::String(snd_ctl_card_info_get_driver(info)).equalsIgnoreCase("Loopback")
                          && snd_ctl_pcm_info(control, pcm) >= 0;
    snd_ctl_close(control);
    return captures;
}

// What an ALSA input entry records from.
enum class InputKind
{
    nothing, // a plug-in that converts or forwards, a server that is not running, no device at all
    card,    // a card's capture device
    server   // the sound server's default source
};

InputKind alsaInputKind(const juce::String& id)
{
    if (id == "pulse" || id == "pipewire" || id.startsWith("pulse:") || id.startsWith("pipewire:"))
        return InputKind::server;
    if (const auto card = alsaCard(id); card.isNotEmpty())
        return cardCaptures(snd_card_get_index(card.toRawUTF8()), alsaDevice(id)) ? InputKind::card
                                                                                  : InputKind::nothing;
    if (id != "default")
        return InputKind::nothing;
    // "default" is the sound server's plug-in while one runs, else a card's, else nothing.
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return InputKind::nothing;
    auto kind = InputKind::nothing;
    snd_pcm_info_t* info = nullptr;
    snd_pcm_info_alloca(&info);
    if (snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG)
        kind = InputKind::server;
    else if (snd_pcm_info(pcm, info) >= 0 && cardCaptures(snd_pcm_info_get_card(info), snd_pcm_info_get_device(info)))
        kind = InputKind::card;
    snd_pcm_close(pcm);
    return kind;
}
} // namespace

juce::StringArray microphoneInputNames(juce::AudioIODeviceType& type)
{
    juce::StringArray names;
    const bool alsa = type.getTypeName() == "ALSA";
    const auto ids = alsa ? alsaInputIds() : std::map<juce::String, juce::String>{};
    std::optional<bool> serverHasMicrophone; // asked once, when a server entry is listed
    for (const auto& name : type.getDeviceNames(true))
    {
        if (namesMonitor(name))
            continue;
        // An entry ALSA's hints do not name is not one of the framework's: it is judged by its name.
        if (const auto found = ids.find(name); alsa && found != ids.end())
        {
            const auto kind = alsaInputKind(found->second);
            if (kind == InputKind::nothing)
                continue;
            if (kind == InputKind::server && !serverHasMicrophone.has_value())
                serverHasMicrophone = serverDefaultSource() == ServerSource::microphone;
            if (kind == InputKind::server && !*serverHasMicrophone)
                continue;
        }
        names.add(name);
    }
    return names;
}

void addCaptureDeviceTypes(juce::AudioDeviceManager& manager)
{
    juce::OwnedArray<juce::AudioIODeviceType> types;
    for (const auto& factory : testTypes)
        if (auto type = factory())
            types.add(type.release());
    if (frameworkTypes)
        manager.createAudioDeviceTypes(types);
    for (auto* type : types)
        manager.addAudioDeviceType(std::unique_ptr<juce::AudioIODeviceType>(type));
    types.clear(false);
}

void setCaptureDeviceTypesForTesting(std::vector<CaptureDeviceTypeFactory> factories, bool withFrameworkTypes)
{
    testTypes = std::move(factories);
    frameworkTypes = withFrameworkTypes || testTypes.empty();
}
} // namespace lumentide::platform::audio
