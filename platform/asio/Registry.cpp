/*
 * Keeps a registry in process memory and serves it through functions shaped like the Windows
 * registry API. RegistryStore writes keys and values into three trees, two for the local machine
 * views and one for the current user, and the Reg functions read them. One mutex guards the nodes.
 * Open handles share ownership of their node, so a deleted key is marked rather than freed under a
 * handle, and later reads through it report ERROR_KEY_DELETED. A handle from RegOpenKeyExW has to
 * be given back with RegCloseKey.
 */
#include "platform/asio/Registry.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace lumentide::platform::registry
{
namespace
{
// Registry names compare without regard to letter case.
struct NameLess
{
    static char16_t fold(char16_t c)
    {
        return static_cast<char16_t>(juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(c)));
    }

    // The ordering behind the maps: the first differing folded unit decides, and after an equal
    // prefix the shorter name comes first. "ASIO" and "asio" are thus the same key, and "X" sorts
    // before "X Pro".
    bool operator()(const std::u16string& a, const std::u16string& b) const
    {
        const auto n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i)
        {
            const auto x = fold(a[i]);
            const auto y = fold(b[i]);
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

// Data is kept as raw bytes whatever its type; strings written by setString include their two-byte
// terminator.
struct Value
{
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

struct Node
{
    std::u16string name; // as created, for enumeration
    std::map<std::u16string, std::shared_ptr<Node>, NameLess> children;
    std::map<std::u16string, Value, NameLess> values;
    // Set once the key has left its tree. Handles can still hold the node, so reads test this
    // first.
    bool deleted = false;
};

// The state shared by the store and the Reg functions. The lock covers the nodes and also the root
// pointers, because clear() replaces them; the counter is atomic so that changeCount can read it
// without the lock.
struct Tree
{
    std::mutex lock;
    std::atomic<uint64_t> changes{0};
    std::shared_ptr<Node> localMachine64 = std::make_shared<Node>();
    std::shared_ptr<Node> localMachine32 = std::make_shared<Node>();
    std::shared_ptr<Node> currentUser = std::make_shared<Node>();

    std::shared_ptr<Node>& rootNode(Root root, View view)
    {
        // The current user has one tree for both views, so the view matters only for the local
        // machine.
        if (root == Root::currentUser)
            return currentUser;
        return view == View::view32 ? localMachine32 : localMachine64;
    }
};

Tree& tree()
{
    // Built on first use, so a call made during static initialisation elsewhere still finds it
    // ready.
    static Tree instance;
    return instance;
}

// Goes down the whole subtree, so that a handle open on a descendant sees the deletion too. The
// caller holds the tree lock.
void markDeleted(Node& node)
{
    node.deleted = true;
    for (auto& [name, child] : node.children)
        markDeleted(*child);
}

// Empty parts are skipped, so leading, trailing and doubled backslashes make no difference. An
// empty path gives no parts, which makes find return the node it started from.
std::vector<std::u16string> splitPath(const std::u16string& path)
{
    std::vector<std::u16string> parts;
    std::u16string part;
    for (const auto c : path)
    {
        if (c == u'\\')
        {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        }
        else
        {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::shared_ptr<Node> find(std::shared_ptr<Node> node, const std::u16string& path)
{
    for (const auto& part : splitPath(path))
    {
        const auto it = node->children.find(part);
        if (it == node->children.end())
            return nullptr;
        node = it->second;
    }
    return node;
}

std::shared_ptr<Node> findOrCreate(std::shared_ptr<Node> node, const std::u16string& path)
{
    for (const auto& part : splitPath(path))
    {
        // Indexing the map inserts a null child for a new name, which is then filled in. An
        // existing key keeps the spelling it was created with, even if the path uses another
        // letter case.
        auto& child = node->children[part];
        if (!child)
        {
            child = std::make_shared<Node>();
            child->name = part;
        }
        node = child;
    }
    return node;
}

std::vector<BYTE> stringBytes(const juce::String& text)
{
    const auto wide = toWide(text);
    // One unit more than the text, left zero as the terminator: "AB" takes 6 bytes.
    std::vector<BYTE> bytes((wide.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(bytes.data(), wide.data(), wide.size() * sizeof(WCHAR));
    return bytes;
}
} // namespace

// What an HKEY points to. The shared pointer keeps the node alive after its key is deleted, and
// access is the mask given at open, which readKey checks on later reads.
struct KeyHandle
{
    std::shared_ptr<Node> node; // null for the predefined roots
    Root root = Root::localMachine;
    REGSAM access = 0;
};

namespace
{
// These hold no node, so a root used directly is looked up anew each time and follows the fresh
// tree that clear() puts in place.
KeyHandle localMachineHandle{nullptr, Root::localMachine, KEY_READ};
KeyHandle currentUserHandle{nullptr, Root::currentUser, KEY_READ};

bool isPredefined(HKEY key) { return key == &localMachineHandle || key == &currentUserHandle; }

// The node a handle stands for; a predefined root used directly reads its default view.
std::shared_ptr<Node> nodeOf(HKEY key)
{
    return isPredefined(key) ? tree().rootNode(key->root, View::view64) : key->node;
}

// Runs a read on the key's node under the registry lock, after the access and deletion checks.
template <typename Read>
LSTATUS readKey(HKEY key, REGSAM needed, Read&& read)
{
    // Checked before deletion, so a handle without the right gets ERROR_ACCESS_DENIED even when
    // its key is gone.
    if ((key->access & needed) == 0)
        return ERROR_ACCESS_DENIED;
    auto& t = tree();
    // Held while the callback runs, so the node cannot change during the read. The callback must
    // not call another Reg function that locks, since the mutex is not recursive.
    std::lock_guard guard(t.lock);
    const auto node = nodeOf(key);
    if (node->deleted)
        return ERROR_KEY_DELETED;
    return read(*node);
}
} // namespace

const HKEY HKEY_LOCAL_MACHINE = &localMachineHandle;
const HKEY HKEY_CURRENT_USER = &currentUserHandle;

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD, REGSAM access, HKEY* result)
{
    if (key == nullptr || result == nullptr)
        return ERROR_INVALID_HANDLE;
    *result = nullptr;
    if ((access & KEY_WOW64_64KEY) != 0 && (access & KEY_WOW64_32KEY) != 0)
        return ERROR_INVALID_PARAMETER;

    auto& t = tree();
    std::lock_guard guard(t.lock);

    std::shared_ptr<Node> base;
    // The view flag takes effect only from a predefined root, where no flag means the 64-bit view.
    // An opened handle already points into one tree, and its sub-keys come from that same tree.
    if (isPredefined(key))
        base = t.rootNode(key->root, (access & KEY_WOW64_32KEY) != 0 ? View::view32 : View::view64);
    else
        base = key->node;
    if (base->deleted)
        return ERROR_KEY_DELETED;

    // A null or empty sub-key opens the base key again, which gives a second handle with its own
    // access mask.
    auto node = find(base, subKey != nullptr ? std::u16string(subKey) : std::u16string());
    if (node == nullptr)
        return ERROR_FILE_NOT_FOUND;

    *result = new KeyHandle{std::move(node), key->root, access};
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameChars, DWORD* reserved, WCHAR* className,
                      DWORD* classChars, void* lastWriteTime)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    // Class names and write times are not stored, so asking for them is refused instead of leaving
    // the outputs unset.
    if (name == nullptr || nameChars == nullptr || reserved != nullptr || className != nullptr || classChars != nullptr
        || lastWriteTime != nullptr)
        return ERROR_INVALID_PARAMETER;
    return readKey(key, KEY_ENUMERATE_SUB_KEYS,
                   [&](const Node& node)
                   {
                       if (index >= node.children.size())
                           return ERROR_NO_MORE_ITEMS;
                       // Sub-keys come in the map's order, by name without regard to case, not in
                       // order of creation. Adding or deleting a key between calls can shift the
                       // indexes.
                       auto it = node.children.begin();
                       std::advance(it, index);
                       const auto& childName = it->second->name;
                       // The count includes the terminator on the way in but not on the way out:
                       // "ASIO" needs room for 5 and reports 4. When the room is too small the
                       // count is left unchanged.
                       if (childName.size() + 1 > *nameChars)
                           return ERROR_MORE_DATA;

                       std::copy(childName.begin(), childName.end(), name);
                       name[childName.size()] = 0;
                       *nameChars = static_cast<DWORD>(childName.size());
                       return ERROR_SUCCESS;
                   });
}

LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataBytes)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if (reserved != nullptr || (data != nullptr && dataBytes == nullptr))
        return ERROR_INVALID_PARAMETER;
    return readKey(key, KEY_QUERY_VALUE,
                   [&](const Node& node)
                   {
                       // A null value name reads the value stored under the empty name.
                       const auto it =
                           node.values.find(valueName != nullptr ? std::u16string(valueName) : std::u16string());
                       if (it == node.values.end())
                           return ERROR_FILE_NOT_FOUND;

                       const auto& value = it->second;
                       if (type != nullptr)
                           *type = value.type;
                       // Type and size are each optional, so a caller can just test whether the
                       // value exists.
                       if (dataBytes == nullptr)
                           return ERROR_SUCCESS;

                       const auto size = static_cast<DWORD>(value.bytes.size());
                       if (data != nullptr)
                       {
                           // A buffer that is too small stays untouched, and the caller learns the
                           // size to retry with.
                           if (*dataBytes < size)
                           {
                               *dataBytes = size;
                               return ERROR_MORE_DATA;
                           }
                           std::copy(value.bytes.begin(), value.bytes.end(), data);
                       }
                       *dataBytes = size;
                       return ERROR_SUCCESS;
                   });
}

LSTATUS RegCloseKey(HKEY key)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    // The predefined handles are static objects, so closing one succeeds and frees nothing.
    if (!isPredefined(key))
        delete key;
    return ERROR_SUCCESS;
}

std::u16string toWide(const juce::String& text)
{
    // sizeInBytes counts the terminator, hence the one taken off below: "AB" is 6 bytes or 3
    // units, which leaves 2.
    const auto utf16 = text.toUTF16();
    // Code units, not code points: a surrogate pair takes two.
    const auto units = utf16.sizeInBytes() / sizeof(char16_t) - 1;
    return std::u16string(reinterpret_cast<const char16_t*>(utf16.getAddress()), units);
}

juce::String fromWide(const WCHAR* text, size_t maxUnits)
{
    if (text == nullptr)
        return {};
    // Stops at a zero or at maxUnits, whichever comes first, so a buffer without a terminator can
    // be converted too.
    size_t length = 0;
    while (length < maxUnits && text[length] != 0)
        ++length;
    using Unit = juce::CharPointer_UTF16::CharType;
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const Unit*>(text)),
                        juce::CharPointer_UTF16(reinterpret_cast<const Unit*>(text + length)));
}

void RegistryStore::clear()
{
    auto& t = tree();
    std::lock_guard guard(t.lock);
    ++t.changes;
    for (auto* node : {&t.localMachine64, &t.localMachine32, &t.currentUser})
    {
        // Marking has to come before the root is replaced: open handles then report a deleted key
        // instead of serving the old contents.
        markDeleted(**node);
        *node = std::make_shared<Node>();
    }
}

void RegistryStore::createKey(Root root, View view, const juce::String& path)
{
    auto& t = tree();
    std::lock_guard guard(t.lock);
    // Counted even when the path already exists and nothing is added.
    ++t.changes;
    findOrCreate(t.rootNode(root, view), toWide(path));
}

void RegistryStore::setValue(Root root, View view, const juce::String& path, const juce::String& valueName, DWORD type,
                             std::vector<BYTE> bytes)
{
    auto& t = tree();
    std::lock_guard guard(t.lock);
    ++t.changes;
    auto node = findOrCreate(t.rootNode(root, view), toWide(path));
    // Replaces an earlier value of that name together with its type. The bytes are stored as
    // given, with no terminator added.
    node->values[toWide(valueName)] = Value{type, std::move(bytes)};
}

void RegistryStore::setString(Root root, View view, const juce::String& path, const juce::String& valueName,
                              const juce::String& text)
{
    setValue(root, view, path, valueName, REG_SZ, stringBytes(text));
}

bool RegistryStore::deleteKey(Root root, View view, const juce::String& path)
{
    auto& t = tree();
    std::lock_guard guard(t.lock);
    auto parts = splitPath(toWide(path));
    // An empty path would name the root itself, which can be emptied by clear() but not deleted
    // here.
    if (parts.empty())
        return false;
    const auto leaf = parts.back();
    parts.pop_back();

    auto parent = t.rootNode(root, view);
    for (const auto& part : parts)
    {
        const auto it = parent->children.find(part);
        if (it == parent->children.end())
            return false;
        parent = it->second;
    }
    const auto it = parent->children.find(leaf);
    if (it == parent->children.end())
        return false;
    // Reached only when the key exists, so a failed deletion leaves the count alone. Marking
    // precedes the erase, which invalidates the iterator and can free the node.
    ++t.changes;
    markDeleted(*it->second);
    parent->children.erase(it);
    return true;
}

// Two equal readings mean that no write through the store was counted between them.
uint64_t RegistryStore::changeCount() const { return tree().changes.load(); }

void RegistryStore::addAsioDriver(Root root, View view, const juce::String& keyName, const juce::String& description,
                                  const juce::String& clsid)
{
    const auto path = juce::String(asioKeyPath) + "\\" + keyName;
    setString(root, view, path, "Description", description);
    // With an empty class id no CLSID value is written, so a new key made this way is left out by
    // the device scan.
    if (clsid.isNotEmpty())
        setString(root, view, path, "CLSID", clsid);
}

RegistryStore& store()
{
    static RegistryStore instance;
    return instance;
}
} // namespace lumentide::platform::registry
