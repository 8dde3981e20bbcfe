#include "platform/audio/CaptureDeviceTypes.h"

#include "platform/text/OutsideText.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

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

// The ALSA device names the framework lists for its input entries, with the device each opens.
std::map<juce::String, juce::String> alsaInputIds()
{
    std::map<juce::String, juce::String> ids{{"Default ALSA Input", "default"}, {"Pulseaudio input", "pulse"}};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) != 0)
        return ids;
    auto hint = [](const void* h, const char* what)
    {
        char* text = snd_device_name_get_hint(h, what);
        const auto value = decodeTextUpToNul(text);
        ::free(text);
        return value;
    };
    for (auto** h = hints; *h != nullptr; ++h)
    {
        const auto id = hint(*h, "NAME");
        auto name = hint(*h, "DESC").replace("\n", "; ");
        if (id.isEmpty() || hint(*h, "IOID") == "Output")
            continue;
        ids.emplace(name.isEmpty() ? id : name, id);
    }
    snd_device_name_free_hint(hints);
    return ids;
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

// The card is the kernel's loopback (snd-aloop): its capture side returns what was played into it.
bool isLoopbackCard(const juce::String& card)
{
    const int index = snd_card_get_index(card.toRawUTF8());
    snd_ctl_t* control = nullptr;
    if (index < 0 || snd_ctl_open(&control, ("hw:" + juce::String(index)).toRawUTF8(), SND_CTL_NONBLOCK) < 0)
        return false;
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    const bool loopback = snd_ctl_card_info(control, info) >= 0
                          && juce::String(snd_ctl_card_info_get_driver(info)).equalsIgnoreCase("Loopback");
    snd_ctl_close(control);
    return loopback;
}

// ALSA's "default" is the sound server's plugin rather than a card.
bool defaultIsServer()
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return false;
    const bool plugin = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG;
    snd_pcm_close(pcm);
    return plugin;
}
} // namespace

juce::StringArray microphoneInputNames(juce::AudioIODeviceType& type)
{
    juce::StringArray names;
    const bool alsa = type.getTypeName() == "ALSA";
    const auto ids = alsa ? alsaInputIds() : std::map<juce::String, juce::String>{};
    std::optional<bool> serverHearsMonitor; // asked once, when a server entry is listed
    for (const auto& name : type.getDeviceNames(true))
    {
        if (namesMonitor(name))
            continue;
        const auto found = ids.find(name);
        if (found != ids.end())
        {
            const auto& id = found->second;
            const auto card = alsaCard(id);
            if (card.isNotEmpty() && isLoopbackCard(card))
                continue;
            const bool server = id == "pulse" || id == "pipewire" || (id == "default" && defaultIsServer());
            if (server && !serverHearsMonitor.has_value())
                serverHearsMonitor = serverDefaultSource() == ServerSource::monitor;
            if (server && *serverHearsMonitor)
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
