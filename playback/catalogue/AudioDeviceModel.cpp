/*
 * Builds the list of outputs a user can choose from, out of the active endpoints and the ASIO
 * drivers, and keeps one of them selected. refresh() does the work: it scans endpoints, gathers
 * drivers from the registry and then the framework, matches drivers to endpoints, sorts, and swaps
 * both lists in under deviceLock, repairing a selection that is gone. The timer goes through
 * refreshIfChanged(), which skips the scan while the change token stays the same. Listeners get a
 * change message, sent after the lock is released.
 */
#include "playback/catalogue/AudioDeviceModel.h"

#include "playback/catalogue/OutputClassification.h"
#include "platform/asio/AsioDeviceType.h"
#include "platform/asio/Registry.h"
#include "platform/audio/AudioSystem.h"
#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/text/OutsideText.h"

#include <algorithm>
#include <memory>

namespace lumentide::ui
{
namespace audio = platform::audio;
namespace reg = platform::registry;

using OutputDevice = AudioDeviceModel::OutputDevice;
using DeviceList = std::vector<OutputDevice>;

namespace
{
constexpr const char* unnamedEndpointName = "Unnamed Windows audio endpoint";
constexpr const char* asioRoute = "ASIO driver";
constexpr const char* asioIdPrefix = "asio:";
constexpr const char* hostListedNote = "Discovered directly by JUCE ASIO host";
constexpr const char* matchedNotePrefix = "Matched active endpoint: ";
constexpr reg::DWORD registryNameChars = 512;

juce::File selectedOutputFile()
{
    // lumentideDataFolder() creates the folder, so reading creates it as well as writing does.
    return platform::lumentideDataFolder().getChildFile("audio-output.txt");
}

juce::String loadSelectedOutputId()
{
    const auto file = selectedOutputFile();
    // No path, no file and a file over the size bound all read as no saved choice, which refresh()
    // then replaces with a fallback.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile()
        || !platform::withinSizeBound(file, AudioDeviceModel::maxSelectionFileBytes))
        return {};
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    // An id is UTF-8 text; anything else names no output and is replaced, but only once kept aside.
    platform::noteFileRead(file, platform::isCleanUtf8Text(bytes));
    return platform::decodeFileText({static_cast<const char*>(bytes.getData()), bytes.getSize()}).trim();
}

void saveSelectedOutputId(const juce::String& id)
{
    // The id alone, no line end; a failed write keeps the choice in memory only. A file that held no
    // id is kept aside first.
    platform::replaceFileText(selectedOutputFile(), id, platform::LineEnds::crlf);
}

juce::String toJuce(const std::wstring& text) { return juce::String(text.c_str()); }

// The text of a REG_SZ or REG_EXPAND_SZ value (not expanded), up to its first NUL; anything else
// gives the empty string.
juce::String readRegistryString(reg::HKEY key, const reg::WCHAR* valueName)
{
    reg::DWORD type = reg::REG_NONE;
    reg::DWORD size = 0;
    // The first call passes no buffer and only asks for the type and the size in bytes.
    if (reg::RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != reg::ERROR_SUCCESS)
        return {};
    // Text is made of two-byte units, so a size of 0 or 1 cannot hold even one.
    if ((type != reg::REG_SZ && type != reg::REG_EXPAND_SZ) || size <= 1)
        return {};

    // One unit more than the data holds, zero-filled, so the text always ends in a NUL.
    std::vector<reg::WCHAR> buffer(size / 2 + 1, 0);
    // For a value of 10 bytes the buffer has 10 / 2 + 1 = 6 units, and the call is allowed 10
    // bytes, so the sixth unit stays zero.
    reg::DWORD bytes = size;
    if (reg::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<reg::BYTE*>(buffer.data()), &bytes)
        != reg::ERROR_SUCCESS)
        return {};
    return reg::fromWide(buffer.data(), buffer.size());
}

// A failure to get the enumerator or the endpoints gives an empty list, not an error; the visible
// list is then empty too, since drivers have nothing to match.
DeviceList scanEndpoints()
{
    DeviceList endpoints;
    std::unique_ptr<audio::DeviceEnumerator> enumerator;
    if (audio::failed(audio::createDeviceEnumerator(enumerator)) || enumerator == nullptr)
        return endpoints;

    juce::String defaultId;
    std::unique_ptr<audio::Device> defaultDevice;
    // A machine without a default endpoint is no failure: defaultId stays empty and the scan goes
    // on.
    if (audio::succeeded(enumerator->getDefaultAudioEndpoint(audio::Role::multimedia, defaultDevice)))
        defaultId = endpointIdOf(defaultDevice.get());

    std::vector<std::unique_ptr<audio::Device>> items;
    if (audio::failed(enumerator->enumerateActiveRenderEndpoints(items)))
        return endpoints;

    endpoints.reserve(items.size());
    for (const auto& item : items)
    {
        if (item == nullptr)
            continue;
        OutputDevice entry;
        entry.id = endpointIdOf(item.get());
        // Without a default endpoint nothing is flagged, even an endpoint whose id is empty too.
        entry.isSystemDefault = defaultId.isNotEmpty() && entry.id == defaultId;
        entry.isActive = true;
        entry.hostConfirmed = true;

        std::wstring text;
        if (audio::succeeded(item->getFriendlyName(text)))
            entry.name = toJuce(text);
        text.clear();
        if (audio::succeeded(item->getInterfaceFriendlyName(text)))
            entry.description = toJuce(text);
        // Filled in before the classification below, which reads the name.
        if (entry.name.isEmpty())
            entry.name = unnamedEndpointName;

        entry.kind = classifyOutputKind(entry.name, entry.description);
        entry.route = routeLabelFor(entry.kind, entry.name, entry.description);
        entry.reachable = true;
        endpoints.push_back(std::move(entry));
    }
    return endpoints;
}

// Two registrations count as one driver when their ids agree, whatever the case, or when they
// share a CLSID. An empty CLSID matches nothing, or the drivers without one would all collapse
// into the first.
bool listsDriver(const DeviceList& list, const juce::String& id, const juce::String& clsid)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const OutputDevice& entry) {
                           return entry.id.equalsIgnoreCase(id)
                                  || (clsid.isNotEmpty() && entry.asioClsid.equalsIgnoreCase(clsid));
                       });
}

// A driver as a scan finds it, before any endpoint is matched to it.
OutputDevice driverEntry(const juce::String& driverName, const juce::String& displayName,
                         const juce::String& virtualTestText)
{
    OutputDevice entry;
    entry.id = asioIdPrefix + driverName;
    entry.name = displayName;
    entry.description = driverName;
    entry.kind = classifyOutputKind(displayName, driverName);
    entry.route = asioRoute;
    entry.asioDriverName = driverName;
    entry.isAsio = true;
    entry.isRegisteredDriver = true;
    entry.isVirtual = isVirtualAsioDriver(virtualTestText);
    return entry;
}

void appendRegistryAsioDrivers(DeviceList& list, reg::HKEY root, reg::REGSAM view)
{
    reg::HKEY asioKey = nullptr;
    // The driver subkeys below are opened with the same access, view included, so each is read
    // from the view it was listed in.
    const auto access = reg::KEY_READ | view;
    if (reg::RegOpenKeyExW(root, reg::toWide(reg::asioKeyPath).c_str(), 0, access, &asioKey) != reg::ERROR_SUCCESS)
        return;

    for (reg::DWORD index = 0;; ++index)
    {
        reg::WCHAR name[registryNameChars] = {};
        // Goes in as the room in the buffer and comes back as the length of the name, so it has to
        // be set again for each key.
        reg::DWORD nameChars = registryNameChars;
        const auto status = reg::RegEnumKeyExW(asioKey, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (status == reg::ERROR_NO_MORE_ITEMS)
            break;
        if (status != reg::ERROR_SUCCESS)
            continue;

        const auto keyName = reg::fromWide(name, nameChars);
        juce::String description;
        juce::String clsid;
        reg::HKEY driverKey = nullptr;
        // A subkey that does not open still gives an entry, under its key name and without a
        // CLSID.
        if (reg::RegOpenKeyExW(asioKey, name, 0, access, &driverKey) == reg::ERROR_SUCCESS)
        {
            description = readRegistryString(driverKey, u"Description");
            clsid = readRegistryString(driverKey, u"CLSID");
            reg::RegCloseKey(driverKey);
        }

        const auto displayName = description.isNotEmpty() ? description : keyName;
        // The first registration found wins; the other views and roots often repeat it.
        if (listsDriver(list, asioIdPrefix + keyName, clsid))
            continue;

        // The virtual test gets both texts, since the description may say what the key name does
        // not, or the reverse.
        auto entry = driverEntry(keyName, displayName, displayName + " " + keyName);
        entry.asioClsid = clsid;
        list.push_back(std::move(entry));
    }
    reg::RegCloseKey(asioKey);
}

void appendFrameworkAsioDrivers(DeviceList& list)
{
    std::unique_ptr<juce::AudioIODeviceType> type(platform::asio::createAsioDeviceType());
    if (type == nullptr)
        return;
    type->scanForDevices();
    const auto names = type->getDeviceNames(false);
    // names is a list of its own, so the device type can go before the names are used.
    type.reset();

    for (const auto& listed : names)
    {
        if (listed.trim().isEmpty())
            continue;

        // The framework may list a driver by either of its names: a registry key "Foo" with the
        // description "Foo USB" is found as "foo" and as "Foo USB". Such a driver is confirmed in
        // place and not listed twice.
        const auto known = std::find_if(list.begin(), list.end(),
                                        [&](const OutputDevice& entry)
                                        {
                                            return entry.asioDriverName.equalsIgnoreCase(listed)
                                                   || entry.name.equalsIgnoreCase(listed)
                                                   || entry.description.equalsIgnoreCase(listed);
                                        });
        if (known != list.end())
        {
            known->hostConfirmed = true;
            known->reachable = true;
            continue;
        }

        // The registry scans did not find this one, so the framework's name serves as id, display
        // name and virtual test text alike.
        auto entry = driverEntry(listed, listed, listed);
        entry.note = hostListedNote;
        entry.hostConfirmed = true;
        entry.reachable = true;
        list.push_back(std::move(entry));
    }
}

// The endpoints, then every non-virtual driver that fits one of them well enough, dressed as that
// endpoint.
DeviceList matchDriversToEndpoints(const DeviceList& endpoints, const DeviceList& drivers)
{
    auto visible = endpoints;
    for (const auto& driver : drivers)
    {
        // Left out of the visible list only; the full driver list still holds it.
        if (driver.isVirtual)
            continue;

        const OutputDevice* best = nullptr;
        int bestScore = 0;
        for (const auto& endpoint : endpoints)
        {
            const auto score = scoreEndpointMatch(endpoint, driver);
            // The first endpoint is taken whatever its score, later ones only when strictly
            // better: scores of 40, 70 and 70 pick the second. Endpoints are not used up, so two
            // drivers can be matched to the same one.
            if (best == nullptr || score > bestScore)
            {
                best = &endpoint;
                bestScore = score;
            }
        }
        if (best == nullptr || bestScore < minimumMatchScore)
            continue;

        // Works on a copy, so the full driver list keeps the driver's own description and note.
        // The id and name remain the driver's in the copy as well.
        auto matched = driver;
        matched.description = best->name;
        matched.kind = best->kind;
        matched.spareText1 = best->spareText1;
        matched.route = asioRoute;
        matched.note = matchedNotePrefix + best->name;
        // The endpoint and its driver are then both flagged as default, which is what lets
        // fallbackChoice() prefer the driver.
        matched.isSystemDefault = best->isSystemDefault;
        matched.isActive = true;
        matched.hostConfirmed = true;
        matched.reachable = true;

        const auto duplicate =
            std::any_of(visible.begin(), visible.end(),
                        [&](const OutputDevice& entry) { return entry.id.equalsIgnoreCase(matched.id); });
        if (!duplicate)
            visible.push_back(std::move(matched));
    }
    return visible;
}

void sortVisible(DeviceList& list)
{
    // ASIO drivers on the default endpoint come first, then other ASIO drivers, the default
    // endpoint and the remaining endpoints, each group by name. Entries that tie keep their scan
    // order, so an unchanged scan gives the same sequence and listsChanged(), which compares place
    // by place, sees no change.
    std::stable_sort(list.begin(), list.end(),
                     [](const OutputDevice& a, const OutputDevice& b)
                     {
                         if (a.isAsio != b.isAsio)
                             return a.isAsio;
                         if (a.isSystemDefault != b.isSystemDefault)
                             return a.isSystemDefault;
                         return a.name.compareIgnoreCase(b.name) < 0;
                     });
}

void sortDrivers(DeviceList& list)
{
    // Real drivers come before virtual ones, each group by name without regard to case.
    std::stable_sort(list.begin(), list.end(),
                     [](const OutputDevice& a, const OutputDevice& b)
                     {
                         if (a.isVirtual != b.isVirtual)
                             return !a.isVirtual;
                         return a.name.compareIgnoreCase(b.name) < 0;
                     });
}

// Only what the views show counts as a change; kind, note and the other texts and flags do not.
bool sameListing(const OutputDevice& a, const OutputDevice& b)
{
    return a.id == b.id && a.name == b.name && a.description == b.description && a.route == b.route
           && a.asioDriverName == b.asioDriverName && a.isSystemDefault == b.isSystemDefault && a.isActive == b.isActive
           && a.reachable == b.reachable;
}

// The visible lists are compared entry by entry, so a new order is a change as well; of the
// drivers only the count is compared.
bool listsChanged(const DeviceList& oldVisible, const DeviceList& newVisible, size_t oldDriverCount,
                  size_t newDriverCount)
{
    // The sizes must be compared first: std::equal reads as many entries from the new list as the
    // old one has, and would run past the end of a shorter one.
    return oldVisible.size() != newVisible.size() || oldDriverCount != newDriverCount
           || !std::equal(oldVisible.begin(), oldVisible.end(), newVisible.begin(), sameListing);
}

// The result points into the list, so it must be used before the list is changed or replaced. Ids
// are compared with their case here, unlike in the duplicate checks of the scan.
const OutputDevice* findById(const DeviceList& list, const juce::String& id)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const OutputDevice& entry) { return entry.id == id; });
    return it != list.end() ? &*it : nullptr;
}

// The fallback when the saved choice is not listed: an ASIO driver on the default endpoint, the
// default endpoint, the first entry; null when the list is empty.
const OutputDevice* fallbackChoice(const DeviceList& list, bool asioMustBeActive)
{
    // matchDriversToEndpoints() marks each driver it lists as active, so on the visible list both
    // values of asioMustBeActive lead to the same entry.
    for (const auto& entry : list)
        if (entry.isAsio && entry.isSystemDefault && (entry.isActive || !asioMustBeActive))
            return &entry;
    for (const auto& entry : list)
        if (entry.isSystemDefault)
            return &entry;
    return list.empty() ? nullptr : &list.front();
}
} // namespace

AudioDeviceModel::AudioDeviceModel()
{
    // Loaded before the first refresh(), which would otherwise find no selection and save a
    // fallback over the user's choice.
    selectedId = loadSelectedOutputId();
    refresh();
    startTimer(rescanIntervalMs);
}

// Stopped while the members that a rescan works on are still alive.
AudioDeviceModel::~AudioDeviceModel() { stopTimer(); }

std::vector<OutputDevice> AudioDeviceModel::getDevices() const
{
    // The caller gets a copy made under the lock and can go on reading it while a rescan replaces
    // the list.
    const juce::ScopedLock guard(deviceLock);
    return devices;
}

std::vector<OutputDevice> AudioDeviceModel::getAsioDrivers() const
{
    const juce::ScopedLock guard(deviceLock);
    return asioDrivers;
}

OutputDevice AudioDeviceModel::getSelectedDevice() const
{
    const juce::ScopedLock guard(deviceLock);
    return selected;
}

// Copies the entry for selectedId into selected, with deviceLock held by the caller. It leaves
// selectedId alone, so selectDevice() and refresh() settle the id first; with an empty list,
// selected becomes a default-made device.
void AudioDeviceModel::findSelected()
{
    if (const auto* saved = findById(devices, selectedId))
        selected = *saved;
    else if (const auto* fallback = fallbackChoice(devices, false))
        selected = *fallback;
    else
        selected = {};
}

juce::String AudioDeviceModel::selectedDeviceId() const
{
    const juce::ScopedLock guard(deviceLock);
    return selectedId;
}

void AudioDeviceModel::selectDevice(const juce::String& id)
{
    {
        const juce::ScopedLock guard(deviceLock);
        // An id that is not listed, such as one removed by a rescan since the view was drawn,
        // changes nothing and sends no message.
        if (findById(devices, id) == nullptr)
            return;
        selectedId = id;
        findSelected();
        // Written with the lock held, so the file takes choices in the same order as selectedId
        // does.
        saveSelectedOutputId(selectedId);
    }
    sendChangeMessage();
}

namespace
{
std::string scanToken()
{
    auto token = audio::deviceChangeToken();
    if (token.empty())
        return {};
    // A device token "7" and a registry count of 3 give "7|registry 3", so a change on either side
    // alters the token.
    return token + "|registry " + std::to_string(reg::store().changeCount());
}
} // namespace

void AudioDeviceModel::refreshIfChanged()
{
    const auto token = scanToken();
    // An empty token cannot show that nothing changed, so it leads to a full scan at every tick.
    if (!token.empty() && token == scannedToken)
        return;
    refresh();
}

void AudioDeviceModel::refresh()
{
    // Taken before the scan, so a change during it shows at the next tick.
    scannedToken = scanToken();
    const auto com = audio::comInitialize(audio::Apartment::singleThreaded);
    // S_FALSE means COM was already initialised on this thread; that call counts too and needs its
    // own uninitialise. After any other result there is nothing to undo, and the scan goes on
    // regardless.
    const bool comReady = com == audio::S_OK || com == audio::S_FALSE;

    const auto endpoints = scanEndpoints();
    audio::refreshAsioDrivers(); // cards plugged in or removed since the last scan

    DeviceList drivers;
    // The order decides which registration is kept when several name the same driver: the 64-bit
    // view before the 32-bit one, and the machine's before the user's. A view of 0 asks for the
    // process's default.
    const std::pair<reg::REGSAM, reg::HKEY> registryScans[] = {
        {reg::KEY_WOW64_64KEY, reg::HKEY_LOCAL_MACHINE},
        {reg::KEY_WOW64_64KEY, reg::HKEY_CURRENT_USER},
        {reg::KEY_WOW64_32KEY, reg::HKEY_LOCAL_MACHINE},
        {reg::KEY_WOW64_32KEY, reg::HKEY_CURRENT_USER},
        {0, reg::HKEY_LOCAL_MACHINE},
        {0, reg::HKEY_CURRENT_USER},
    };
    for (const auto& [view, root] : registryScans)
        appendRegistryAsioDrivers(drivers, root, view);
    // Has to follow the registry scans, so that it confirms the drivers they found and adds only
    // those they missed.
    appendFrameworkAsioDrivers(drivers);

    // The enumerator and devices were locals of scanEndpoints() and are gone by now, as they must
    // be before COM is let go.
    if (comReady)
        audio::comUninitialize();

    auto visible = matchDriversToEndpoints(endpoints, drivers);
    sortVisible(visible);
    sortDrivers(drivers);

    bool changed = false;
    {
        const juce::ScopedLock guard(deviceLock);
        // Compared before the moves below, which replace the old lists and empty the new ones.
        changed = listsChanged(devices, visible, asioDrivers.size(), drivers.size());
        devices = std::move(visible);
        asioDrivers = std::move(drivers);

        if (findById(devices, selectedId) == nullptr)
        {
            // A repair is a change; an empty list that stays without a selection is not, or the
            // views would hear from an output-less machine every 1250 ms.
            const auto* choice = fallbackChoice(devices, true);
            const auto repaired = choice != nullptr ? choice->id : juce::String();
            changed = changed || repaired != selectedId;
            selectedId = repaired;
            // An empty id is not written, so the file keeps its last id while no output is listed.
            if (selectedId.isNotEmpty())
                saveSelectedOutputId(selectedId);
        }
        // Runs even if the id is still listed, since the entry behind it may have a new name or
        // new flags.
        findSelected();
    }
    if (changed)
        sendChangeMessage();
}

void AudioDeviceModel::timerCallback() { refreshIfChanged(); }
} // namespace lumentide::ui
