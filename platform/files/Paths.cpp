#include "platform/files/Paths.h"

#include "platform/text/OutsideText.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace lumentide::platform::paths
{
bool isSeparator(juce::juce_wchar c) { return c == '/' || c == '\\'; }

namespace
{
template <typename Text>
size_t lastSeparator(const Text& path)
{
    const auto slash = path.find_last_of(typename Text::value_type('/'));
    const auto backslash = path.find_last_of(typename Text::value_type('\\'));
    if (slash == Text::npos)
        return backslash;
    if (backslash == Text::npos)
        return slash;
    return std::max(slash, backslash);
}

int lastSeparatorIndex(const juce::String& path)
{
    return juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
}

bool underMountOfSmbKind(const juce::String& path)
{
    if (!path.startsWithChar('/'))
        return false;
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line))
    {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        fields >> device >> mountPoint >> type;
        if (type != "cifs" && type != "smb3" && type != "smbfs")
            continue;
        const auto point = decodeName(mountPoint);
        if (path == point || path.startsWith(point.endsWithChar('/') ? point : point + "/"))
            return true;
    }
    return false;
}
} // namespace

juce::String fileName(const juce::String& path) { return path.substring(lastSeparatorIndex(path) + 1); }

std::wstring fileName(const std::wstring& path)
{
    const auto at = lastSeparator(path);
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

juce::String extension(const juce::String& path)
{
    const auto name = fileName(path);
    const auto dot = name.lastIndexOfChar('.');
    return dot < 0 ? juce::String() : name.substring(dot);
}

std::wstring extension(const std::wstring& path)
{
    const auto name = fileName(path);
    const auto dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

juce::String lowerExtension(const juce::String& path) { return extension(path).toLowerCase(); }

std::wstring lowerExtension(const std::wstring& path)
{
    auto ext = extension(path);
    for (auto& c : ext)
        c = static_cast<wchar_t>(juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(c)));
    return ext;
}

juce::String fileStem(const juce::String& path)
{
    const auto name = fileName(path);
    const auto dot = name.lastIndexOfChar('.');
    return dot < 0 ? name : name.substring(0, dot);
}

juce::String parentPath(const juce::String& path)
{
    const auto at = lastSeparatorIndex(path);
    return at < 0 ? juce::String() : path.substring(0, at);
}

bool isNetworkPath(const juce::String& path)
{
    if (path.length() >= 2 && isSeparator(path[0]) && isSeparator(path[1]))
        return true;
    if (path.contains("/gvfs/smb-share:"))
        return true;
    return underMountOfSmbKind(path);
}

bool equalsIgnoreCase(const juce::String& a, const juce::String& b) { return a.equalsIgnoreCase(b); }

juce::String withDotStepsFollowed(const juce::String& path)
{
    const auto bytes = path.toStdString();
    std::vector<std::string_view> steps;
    for (size_t from = 0; from <= bytes.size();)
    {
        const size_t to = std::min(bytes.find('/', from), bytes.size());
        const std::string_view step(bytes.data() + from, to - from);
        if (step == "..")
        {
            if (!steps.empty())
                steps.pop_back();
        }
        else if (!step.empty() && step != ".")
            steps.push_back(step);
        from = to + 1;
    }
    std::string followed;
    followed.reserve(bytes.size() + 1);
    for (const auto step : steps)
        followed.append("/").append(step);
    return followed.empty() ? juce::String("/") : decodeName(followed);
}

std::string toUtf8(const std::wstring& text) { return juce::String(text.c_str()).toStdString(); }

std::wstring toWide(const juce::String& text) { return text.toWideCharPointer(); }
} // namespace lumentide::platform::paths
